/*
** Hand-built collation data for the collation tests: a description of
** positions, per-level weights, expansions and collating elements, put
** into a context's collation fields the way the collation section's reader
** builds them (byte expansion tables, element start flags, largest weight);
** random strings over an alphabet; and the sign of a comparison.
*/
#ifndef LOCALE_CORE_TESTS_GL_COLL_FIXTURE_H
#define LOCALE_CORE_TESTS_GL_COLL_FIXTURE_H

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "locale/core/gl_collate.h"
#include "locale/core/tests/gl_locale_fixture.h"

namespace glcoll
{

using Weights = std::array<uint16_t, GL_MAX_LEVELS>;

struct Coll {
    int32_t levels = 1;
    std::array<uint32_t, GL_MAX_LEVELS> flags{1, 1, 1, 1, 1, 1, 1, 1};
    std::vector<Weights> positions;
    std::map<gl_wchar_t, uint16_t> chars; /* character (wide value) -> position */
    std::vector<std::vector<gl_wchar_t>> expansions;
    std::vector<std::pair<std::vector<gl_wchar_t>, uint16_t>> elements;

    /* A new position with the given weights; its number. */
    uint16_t position(Weights w)
    {
        positions.push_back(w);
        return static_cast<uint16_t>(positions.size() - 1);
    }
    /* A character at a new position of its own. */
    uint16_t add(gl_wchar_t c, Weights w)
    {
        uint16_t p = position(w);
        chars[c] = p;
        return p;
    }
    uint16_t expansion(const std::string &s)
    {
        expansions.emplace_back(s.begin(), s.end());
        for (auto &c : expansions.back())
            c &= 0xFF;
        return static_cast<uint16_t>(GL_COLL_EXPANSION | (expansions.size() - 1));
    }
    uint16_t element(const std::string &s, Weights w)
    {
        std::vector<gl_wchar_t> cs(s.begin(), s.end());
        for (auto &c : cs)
            c &= 0xFF;
        uint16_t p = position(w);
        elements.emplace_back(cs, p);
        return p;
    }
};

inline MbKey key_of(gl_wchar_t wc, int32_t min_len)
{
    MbKey k{};
    int32_t len = wc > 0xFFFFFF ? 4 : wc > 0xFFFF ? 3 : wc > 0xFF ? 2 : 1;
    if (len < min_len) len = min_len;
    k.len = static_cast<uint32_t>(len);
    for (int32_t i = 0; i < len; i++)
        k.bytes[i] = static_cast<uint8_t>(wc >> (8 * (len - 1 - i)));
    return k;
}

/* Puts c into the context's (empty) collation category as a load would. */
inline void install(GlLocale *loc, const Coll &c, int32_t min_len = 1)
{
    using glfix::zeroed;
    mbt_free(loc->coll_table);
    loc->coll_table = mbt_create(2, 0, nullptr);
    for (const auto &[wc, p] : c.chars) {
        MbKey k = key_of(wc, min_len);
        mbt_insert(loc->coll_table, &k, &p);
    }
    loc->coll_kind = 1;
    loc->level_count = c.levels;
    loc->last_position = static_cast<int32_t>(c.positions.size()) - 1;
    int32_t largest = 0;
    for (int32_t l = 0; l < c.levels; l++) {
        loc->level_flags[l] = c.flags[l];
        loc->weights[l] = zeroed<uint16_t>(c.positions.size());
        for (size_t p = 0; p < c.positions.size(); p++) {
            uint16_t w = c.positions[p][l];
            loc->weights[l][p] = w;
            bool expansion = (w & 0xC000) == GL_COLL_EXPANSION;
            if (!expansion && (w & GL_COLL_VALUE) > largest) largest = w & GL_COLL_VALUE;
        }
    }
    loc->largest_weight = largest;
    double factor = 1;
    loc->expansion_count = static_cast<int32_t>(c.expansions.size());
    if (!c.expansions.empty()) {
        loc->expansions = zeroed<GlCollExpansion>(c.expansions.size());
        for (size_t i = 0; i < c.expansions.size(); i++) {
            auto n = c.expansions[i].size();
            loc->expansions[i].count = static_cast<int32_t>(n);
            loc->expansions[i].chars = zeroed<gl_wchar_t>(n);
            memcpy(loc->expansions[i].chars, c.expansions[i].data(), n * sizeof(gl_wchar_t));
            factor = std::max(factor, static_cast<double>(n));
        }
    }
    loc->element_count = static_cast<int32_t>(c.elements.size());
    if (!c.elements.empty()) {
        loc->elements = zeroed<GlCollElement>(c.elements.size());
        loc->element_start = zeroed<int32_t>(256);
        for (size_t i = 0; i < c.elements.size(); i++) {
            const auto &[cs, p] = c.elements[i];
            loc->elements[i].count = static_cast<int32_t>(cs.size());
            loc->elements[i].chars = zeroed<gl_wchar_t>(cs.size());
            memcpy(loc->elements[i].chars, cs.data(), cs.size() * sizeof(gl_wchar_t));
            loc->elements[i].position = p;
            if (cs[0] < 256) loc->element_start[cs[0]] = 1;
            factor = std::max(factor, static_cast<double>(cs.size()));
        }
    }
    loc->coll_factor = factor;
    for (int32_t l = 0; l < c.levels; l++) {
        loc->byte_expansions[l] = zeroed<GlCollExpansion *>(256);
        for (int32_t b = 0; b < 256; b++) {
            auto it = c.chars.find(static_cast<gl_wchar_t>(b));
            if (it == c.chars.end()) continue;
            uint16_t w = c.positions[it->second][l];
            if ((w & 0xC000) == GL_COLL_EXPANSION)
                loc->byte_expansions[l][b] = &loc->expansions[w & 0x3FFF];
        }
    }
}

inline int sign(int v)
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

/* Random strings of 0 to max_len units drawn from the alphabet (each unit
** a byte sequence). */
inline std::vector<std::string> sample(const std::vector<std::string> &alphabet, size_t count,
                                       size_t max_len, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> len(0, max_len);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::vector<std::string> out;
    for (size_t i = 0; i < count; i++) {
        std::string s;
        size_t n = len(rng);
        for (size_t k = 0; k < n; k++)
            s += alphabet[pick(rng)];
        out.push_back(s);
    }
    return out;
}

/* Every byte of the string as one alphabet unit. */
inline std::vector<std::string> units(const std::string &bytes)
{
    std::vector<std::string> v;
    for (char c : bytes)
        v.emplace_back(1, c);
    return v;
}

/* The sort key of a multibyte string through the context's general path. */
inline std::string key(GlLocale *loc, const std::string &s)
{
    int32_t n = gl_full_mbsxfrm(loc, nullptr, s.c_str(), 0);
    if (n < 0) return "<error>";
    std::string k(static_cast<size_t>(n) + 1, '\0');
    int32_t m = gl_full_mbsxfrm(loc, k.data(), s.c_str(), n + 1);
    if (m != n) return "<changed>";
    k.resize(static_cast<size_t>(n));
    return k;
}

/* Readable form of a byte string for failure messages. */
inline std::string show(const std::string &s)
{
    std::string r;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            r += static_cast<char>(c);
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02X", c);
            r += buf;
        }
    }
    return r;
}

} // namespace glcoll

#endif
