/*
** The collation section. A locale with rules gets four levels of weights
** derived from ICU's collation of the characters it ranks: the primary,
** secondary and tertiary levels as ICU orders single characters, with the
** characters that ICU sorts as several letters (a sharp s as "ss", an
** ellipsis as three full stops) written as expansions at the levels where
** that holds, and a last level on which every character weighs the same
** and ties are broken by the character's code, so that no two different
** strings collate equal. Characters the locale does not rank follow all
** ranked ones, in code order. A locale without rules collates in code-set
** order; the Thai locale names the library's Thai rules.
*/
#include <algorithm>
#include <array>
#include <set>

#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>

#include "locale/core/gl_mbtable.h"
#include "tools/gen_locales/gen_locales.h"

namespace genlc {

namespace {

constexpr int LEVELS = 4;
constexpr uint16_t IGNORED = 1;
constexpr uint16_t EXPANSION = 0x4000;
constexpr uint16_t WITH_CODE = 0x8000;
constexpr uint16_t WEIGHT_MASK = 0x3FFF;
/* The fast single-byte methods read at most 7 characters of an expansion. */
constexpr size_t EXPANSION_MAX = 7;

struct CollatorDeleter {
    void operator()(UCollator *c) const { ucol_close(c); }
};
using Collator = std::unique_ptr<UCollator, CollatorDeleter>;

Collator open_collator(const std::string &locale, UColAttributeValue strength)
{
    UErrorCode st = U_ZERO_ERROR;
    Collator c(ucol_open(locale.c_str(), &st));
    if (U_FAILURE(st)) fail("no collation for " + locale + ": " + u_errorName(st));
    ucol_setStrength(c.get(), strength);
    return c;
}

std::string sort_key(const UCollator *c, const icu::UnicodeString &s)
{
    uint8_t buf[512];
    int32_t n = ucol_getSortKey(c, s.getBuffer(), s.length(), buf, sizeof buf);
    if (n <= 0 || n > static_cast<int32_t>(sizeof buf)) fail("a sort key does not fit");
    return std::string(reinterpret_cast<char *>(buf), static_cast<size_t>(n - 1));
}

/* One character that the locale ranks. */
struct Ranked {
    uint32_t wide;
    int32_t cp;
    int pos;
    std::string level[3];        /* ICU's primary, secondary, tertiary key parts */
    std::string key2;            /* the whole secondary-strength key */
    std::string key3;            /* the whole tertiary-strength key */
    std::vector<uint16_t> prim;  /* ICU's primary weights, in order */
    int expansion = -1;
};

void describe(Ranked &r, const UCollator *c3, const UCollator *c2)
{
    icu::UnicodeString s(r.cp);
    r.key3 = sort_key(c3, s);
    r.key2 = sort_key(c2, s);
    size_t a = r.key3.find('\x01');
    size_t b = a == std::string::npos ? a : r.key3.find('\x01', a + 1);
    if (b == std::string::npos) fail("unexpected sort key form");
    r.level[0] = r.key3.substr(0, a);
    r.level[1] = r.key3.substr(a + 1, b - a - 1);
    r.level[2] = r.key3.substr(b + 1);

    UErrorCode st = U_ZERO_ERROR;
    UCollationElements *e = ucol_openElements(c3, s.getBuffer(), s.length(), &st);
    if (U_FAILURE(st)) fail("no collation elements");
    for (;;) {
        int32_t ce = ucol_next(e, &st);
        if (U_FAILURE(st)) fail("collation elements failed");
        if (ce == UCOL_NULLORDER) break;
        uint16_t p = static_cast<uint16_t>(ucol_primaryOrder(ce));
        if (p != 0) r.prim.push_back(p);
    }
    ucol_closeElements(e);
}

/* Finds characters whose primary weights, one after the other, make up
** those of c: at least two and at most EXPANSION_MAX of them. Candidates are
** tried plainest first, and one per distinct primary sequence. */
bool split(const std::vector<Ranked> &all, const std::vector<int> &order, const Ranked &c, size_t at,
           std::vector<int> &seq)
{
    if (at == c.prim.size()) return seq.size() >= 2;
    if (seq.size() == EXPANSION_MAX) return false;
    std::set<std::vector<uint16_t>> tried;
    for (int x : order) {
        const Ranked &r = all[x];
        if (&r == &c || r.expansion >= 0 || r.prim.empty() || r.prim.size() > c.prim.size() - at) continue;
        if (!std::equal(r.prim.begin(), r.prim.end(), c.prim.begin() + static_cast<long>(at))) continue;
        if (!tried.insert(r.prim).second) continue;
        seq.push_back(x);
        if (split(all, order, c, at + r.prim.size(), seq)) return true;
        seq.pop_back();
    }
    return false;
}

using Row = std::array<uint16_t, LEVELS>;

struct Weights {
    int last_pos = 0;
    std::vector<Row> rows;
    std::vector<std::vector<uint32_t>> expansions;
    uint16_t largest = 2;
};

Weights build_weights(const LocaleDef &def, std::vector<Ranked> &ranked, int last_pos, bool tail)
{
    Collator c3 = open_collator(def.icu_locale, UCOL_TERTIARY);
    Collator c2 = open_collator(def.icu_locale, UCOL_SECONDARY);
    for (Ranked &r : ranked) describe(r, c3.get(), c2.get());

    std::vector<int> order(ranked.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return ranked[a].key3 < ranked[b].key3; });

    Weights w;
    w.last_pos = last_pos;
    std::vector<int> by_length = order;
    std::stable_sort(by_length.begin(), by_length.end(),
                     [&](int a, int b) { return ranked[a].prim.size() < ranked[b].prim.size(); });
    std::vector<bool> expands_secondary(ranked.size(), false);
    for (int i : by_length) {
        Ranked &r = ranked[i];
        if (r.prim.size() < 2) continue;
        std::vector<int> seq;
        if (!split(ranked, order, r, 0, seq)) continue;
        r.expansion = static_cast<int>(w.expansions.size());
        std::vector<uint32_t> chars;
        icu::UnicodeString text;
        for (int x : seq) {
            chars.push_back(ranked[x].wide);
            text.append(static_cast<UChar32>(ranked[x].cp));
        }
        w.expansions.push_back(chars);
        expands_secondary[i] = sort_key(c2.get(), text) == r.key2;
    }
    if (w.expansions.size() > WEIGHT_MASK) fail("too many expansions");

    /* Ranks from 2 of the distinct key parts of each level, in ICU's order. */
    std::map<std::string, uint16_t> rank[3];
    for (int l = 0; l < 3; l++) {
        for (const Ranked &r : ranked)
            if (!r.level[l].empty() && !(l == 0 && r.expansion >= 0)) rank[l][r.level[l]] = 0;
        uint16_t next = 2;
        for (auto &kv : rank[l]) {
            if (next > WEIGHT_MASK) fail("too many weights");
            kv.second = next++;
        }
    }
    auto plain = [&](int l, const std::string &part) { return part.empty() ? IGNORED : rank[l].at(part); };

    w.rows.assign(static_cast<size_t>(last_pos) + 1, Row{IGNORED, IGNORED, IGNORED, WITH_CODE | 2});
    for (size_t i = 0; i < ranked.size(); i++) {
        const Ranked &r = ranked[i];
        Row &row = w.rows.at(static_cast<size_t>(r.pos));
        uint16_t ref = static_cast<uint16_t>(EXPANSION | r.expansion);
        row[0] = r.expansion >= 0 ? ref : plain(0, r.level[0]);
        row[1] = expands_secondary[i] ? ref : plain(1, r.level[1]);
        row[2] = plain(2, r.level[2]);
    }
    if (tail) {
        /* Characters the locale does not rank: after every ranked one, by code. */
        uint16_t common[3] = {2, 2, 2};
        for (const Ranked &r : ranked)
            if (r.cp == 'a')
                for (int l = 1; l < 3; l++) common[l] = plain(l, r.level[l]);
        if (rank[0].size() + 2 > WEIGHT_MASK) fail("too many weights");
        w.rows[0] = Row{static_cast<uint16_t>(WITH_CODE | (rank[0].size() + 2)), common[1], common[2], WITH_CODE | 2};
    }
    for (const Row &row : w.rows)
        for (uint16_t v : row)
            if (v != IGNORED && !(v & EXPANSION)) w.largest = std::max<uint16_t>(w.largest, v & WEIGHT_MASK);
    return w;
}

/* The code points that the locale ranks: every character of a single-byte
** code set, else the characters of the repertoire's code sets. */
std::set<int32_t> repertoire(const LocaleDef &def, const CodeSet &cs)
{
    std::set<int32_t> cps;
    if (cs.single_byte()) {
        for (const CsChar &c : cs.chars())
            if (c.cp >= 0) cps.insert(c.cp);
        return cps;
    }
    if (def.repertoire.empty()) fail("a multibyte locale with a collation table needs a repertoire");
    for (const std::string &conv : def.repertoire) {
        CodeSet other(conv);
        for (const CsChar &c : other.chars())
            if (c.cp >= 0) cps.insert(c.cp);
    }
    return cps;
}

void write_table_section(FILE *f, const LocaleDef &def, CodeSet &cs)
{
    std::set<int32_t> cps = repertoire(def, cs);
    std::vector<Ranked> ranked;
    Table table = new_table();
    int next_pos = 1;
    for (const CsChar &c : cs.chars()) {
        int pos = 0;
        if (cs.single_byte()) {
            pos = static_cast<int>(c.wide);
        } else if (cps.count(c.cp) != 0) {
            if (next_pos > 0xFFFF) fail("too many weight positions");
            pos = next_pos++;
        }
        if (c.cp >= 0 && cps.count(c.cp) != 0) {
            Ranked r;
            r.wide = c.wide;
            r.cp = c.cp;
            r.pos = pos;
            ranked.push_back(r);
        }
        table_insert(table.get(), c, static_cast<uint16_t>(pos));
    }
    int last_pos = cs.single_byte() ? 255 : next_pos - 1;
    Weights w = build_weights(def, ranked, last_pos, !cs.single_byte());

    fprintf(f, "as_specified\n");
    write_table(f, table.get(), cs);
    fprintf(f, "0\n");
    fprintf(f, "%d %d %d %zu %u\n", w.last_pos, LEVELS, 0, w.expansions.size(), w.largest);
    for (int l = 0; l < LEVELS; l++) fprintf(f, "%04x", 1);
    fprintf(f, "\n");
    for (const auto &e : w.expansions) {
        fprintf(f, "%zx", e.size());
        for (uint32_t c : e) fprintf(f, "%08x", c);
        fprintf(f, "\n");
    }
    for (const Row &row : w.rows) {
        for (uint16_t v : row) fprintf(f, "%04x", v);
        fprintf(f, "\n");
    }
}

/* Code-set order: every character at one weight position whose single
** weight breaks ties by the character's code. */
void write_codeset_section(FILE *f, CodeSet &cs)
{
    Table table = new_table();
    for (const CsChar &c : cs.chars()) table_insert(table.get(), c, 0);
    fprintf(f, "as_specified\n");
    write_table(f, table.get(), cs);
    fprintf(f, "1\n");
    fprintf(f, "0 1 0 0 2\n");
    fprintf(f, "0001\n");
    fprintf(f, " %04x\n", WITH_CODE | 2);
}

} // namespace

void write_collate(FILE *f, const LocaleDef &def, CodeSet &cs)
{
    fprintf(f, "### LC_COLLATE\n");
    switch (def.coll) {
    case CollKind::thai:
        if (!cs.single_byte()) fail("the Thai rules need a single-byte code set");
        fprintf(f, "thai_smo\n");
        break;
    case CollKind::codeset:
        write_codeset_section(f, cs);
        break;
    case CollKind::table:
        write_table_section(f, def, cs);
        break;
    }
}

} // namespace genlc
