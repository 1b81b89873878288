/*
** Contexts for the tests of classes, case mapping, navigation and widths,
** built on the hand-built locale fixture: a single-byte context with its
** byte tables, and an EUC-like multibyte context with a two-column class,
** a multibyte blank, two-byte letters with case pairs, a case pair of
** characters of different lengths and a two-byte control character.
*/
#ifndef LOCALE_CORE_TESTS_GL_CLASS_FIXTURE_H
#define LOCALE_CORE_TESTS_GL_CLASS_FIXTURE_H

#include <algorithm>
#include <initializer_list>

#include "locale/core/gl_ctype.h"
#include "locale/core/tests/gl_locale_fixture.h"

namespace glfix
{

constexpr uint16_t FULL = 0x800; /* the locale's class 0, "full_width" */
constexpr uint16_t TAB = 0x10 | 0x20 | 0x400;
constexpr uint16_t CNTRL = 0x20;

inline void set_class(MbTable *t, std::initializer_list<uint8_t> bytes, uint16_t cls)
{
    MbKey k{};
    k.len = static_cast<uint32_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), k.bytes);
    mbt_insert(t, &k, &cls);
}

/* Adds case pairs (upper, lower) after the ones the context has. */
inline void add_pairs(GlLocale *loc, const std::vector<std::pair<gl_wchar_t, gl_wchar_t>> &pairs)
{
    /* The fixture's pairs run from index 1; count them by the table. */
    uint16_t used = 0;
    for_each_key(loc->case_table, &loc->case_table->root,
                 [&](const MbKey &, uint16_t v) { used = v > used ? v : used; });
    auto *grown = zeroed<GlCasePair>(used + 1u + pairs.size());
    memcpy(grown, loc->case_pairs, sizeof(GlCasePair) * (used + 1u));
    gl_mem_free(loc->case_pairs);
    loc->case_pairs = grown;
    int min_len = mbt_min_key(loc->ctype);
    auto key_of = [min_len](gl_wchar_t wc) {
        MbKey k{};
        int len = wc > 0xFFFF ? 3 : wc > 0xFF ? 2 : 1;
        if (len < min_len) len = min_len;
        k.len = static_cast<uint32_t>(len);
        for (int i = 0; i < len; i++)
            k.bytes[i] = static_cast<uint8_t>(wc >> (8 * (len - 1 - i)));
        return k;
    };
    for (const auto &[up, low] : pairs) {
        uint16_t index = ++used;
        loc->case_pairs[index] = {up, low};
        MbKey ku = key_of(up), kl = key_of(low);
        mbt_insert(loc->case_table, &ku, &index);
        mbt_insert(loc->case_table, &kl, &index);
    }
}

/* Latin single-byte context; the tab is blank, space and cntrl. */
inline Ctx sb_context()
{
    MbTable *t = latin_table();
    set_class(t, {'\t'}, TAB);
    Ctx ctx = ctype_context(t, "8859-1");
    finish_ctype(ctx.get());
    ctx->case_factor = 1.0;
    return ctx;
}

/* EUC-like context:
**   A1A1          ideographic space: blank, space, print, full_width
**   A1A2..        ideographs (full_width)
**   A3C1-A3DA     full-width capitals, pairs with A3E1-A3FA
**   8EA1          a two-byte control character
**   8EB1 / 8FA1B1 a lower-case letter whose capital is three bytes long
*/
inline Ctx mb_context()
{
    MbTable *t = euc_table();
    set_class(t, {'\t'}, TAB);
    set_class(t, {0xA1, 0xA1}, SPACE | FULL);
    add(t, {{0xA3, 0xA3}, {0xC1, 0xDA}}, UPPER | FULL);
    add(t, {{0xA3, 0xA3}, {0xE1, 0xFA}}, LOWER | FULL);
    set_class(t, {0x8E, 0xA1}, CNTRL);
    set_class(t, {0x8E, 0xB1}, LOWER);
    set_class(t, {0x8F, 0xA1, 0xB1}, UPPER);
    Ctx ctx = ctype_context(t, "euc");
    add_class_name(ctx.get(), 0, "full_width");
    std::vector<std::pair<gl_wchar_t, gl_wchar_t>> pairs;
    for (gl_wchar_t c = 0xA3C1; c <= 0xA3DA; c++)
        pairs.push_back({c, c + 0x20});
    pairs.push_back({0x8FA1B1, 0x8EB1});
    add_pairs(ctx.get(), pairs);
    finish_ctype(ctx.get());
    ctx->case_factor = 1.5;
    return ctx;
}

} // namespace glfix

#endif
