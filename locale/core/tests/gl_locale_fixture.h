/*
** Hand-built locale contexts for the tests of contexts, conversions,
** keyword trees and queries: character-type tables of a single-byte code
** set, an EUC-like code set with 1- to 4-byte characters, a subset of UTF-8
** and a code set of 2-byte characters only, and a context whose six
** categories are filled as a locale object load would fill them.
*/
#ifndef LOCALE_CORE_TESTS_GL_LOCALE_FIXTURE_H
#define LOCALE_CORE_TESTS_GL_LOCALE_FIXTURE_H

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbwc.h"

namespace glfix
{

/* Class bits of the hand-built tables. */
constexpr uint16_t UPPER = 0x1 | 0x4 | 0x80 | 0x100;
constexpr uint16_t LOWER = 0x2 | 0x4 | 0x80 | 0x100;
constexpr uint16_t DIGIT = 0x8 | 0x80 | 0x100;
constexpr uint16_t SPACE = 0x10 | 0x100 | 0x400;
constexpr uint16_t IDEO = 0x4 | 0x80 | 0x100 | 0x800;
constexpr uint16_t OTHER = 0x80 | 0x100;

using Range = std::pair<int, int>;

/* Inserts every byte sequence of the product of the first n ranges, from
** depth on, with cls. The ranges sit in an array of a key's four bytes, so
** every depth below four reads inside it, whatever n is. */
inline void add_from(MbTable *t, const Range (&ranges)[4], size_t n, uint16_t cls, MbKey key, size_t depth)
{
    if (depth >= n || depth >= sizeof key.bytes) {
        key.len = static_cast<uint32_t>(depth);
        mbt_insert(t, &key, &cls);
        return;
    }
    for (int b = ranges[depth].first; b <= ranges[depth].second; b++) {
        key.bytes[depth] = static_cast<uint8_t>(b);
        add_from(t, ranges, n, cls, key, depth + 1);
    }
}

/* Inserts every byte sequence of the product of the ranges with cls. */
inline void add(MbTable *t, const std::vector<Range> &ranges, uint16_t cls)
{
    /* A key holds at most four bytes: more ranges are a fault of the test. */
    Range fixed[4] = {};
    if (ranges.size() > sizeof fixed / sizeof fixed[0]) abort();
    for (size_t i = 0; i < ranges.size(); i++) fixed[i] = ranges[i];
    add_from(t, fixed, ranges.size(), cls, MbKey{}, 0);
}

/* ASCII with its classes: controls, blank, digits, letters, the rest. */
inline void add_ascii(MbTable *t)
{
    add(t, {{0x00, 0x1F}}, 0x20);
    add(t, {{' ', ' '}}, SPACE);
    add(t, {{'!', '/'}}, OTHER);
    add(t, {{'0', '9'}}, DIGIT);
    add(t, {{':', '@'}}, OTHER);
    add(t, {{'A', 'Z'}}, UPPER);
    add(t, {{'[', '`'}}, OTHER);
    add(t, {{'a', 'z'}}, LOWER);
    add(t, {{'{', 0x7F}}, OTHER);
}

inline MbTable *new_table()
{
    return mbt_create(2, 0, nullptr);
}

/* Single-byte: ASCII and A0-FF; 80-9F are not characters. */
inline MbTable *latin_table()
{
    MbTable *t = new_table();
    add_ascii(t);
    add(t, {{0xA0, 0xBF}}, OTHER);
    add(t, {{0xC0, 0xDE}}, UPPER);
    add(t, {{0xDF, 0xFF}}, LOWER);
    return t;
}

/* EUC-like: ASCII; 8E + A1-DF; A1-A4 + A1-FE; 8F + A1-A2 + A1-FE; and a
** four-byte range 90 + 30-31 + 81-FE + 30-39. */
inline MbTable *euc_table()
{
    MbTable *t = new_table();
    add_ascii(t);
    add(t, {{0x8E, 0x8E}, {0xA1, 0xDF}}, OTHER);
    add(t, {{0xA1, 0xA4}, {0xA1, 0xFE}}, IDEO);
    add(t, {{0x8F, 0x8F}, {0xA1, 0xA2}, {0xA1, 0xFE}}, IDEO);
    add(t, {{0x90, 0x90}, {0x30, 0x31}, {0x81, 0xFE}, {0x30, 0x39}}, IDEO);
    return t;
}

/* UTF-8, in part: ASCII, C2-DF + 80-BF, E2 + 80-BF + 80-BF, F0 9D + 80-BF + 80-BF. */
inline MbTable *utf8_table()
{
    MbTable *t = new_table();
    add_ascii(t);
    add(t, {{0xC2, 0xDF}, {0x80, 0xBF}}, LOWER);
    add(t, {{0xE2, 0xE2}, {0x80, 0xBF}, {0x80, 0xBF}}, OTHER);
    add(t, {{0xF0, 0xF0}, {0x9D, 0x9D}, {0x80, 0xBF}, {0x80, 0xBF}}, OTHER);
    return t;
}

/* Every character two bytes: 00 + 00-FF and 4E + 00-FF. */
inline MbTable *wide2_table()
{
    MbTable *t = new_table();
    add(t, {{0x00, 0x00}, {0x00, 0xFF}}, OTHER);
    add(t, {{0x00, 0x00}, {'a', 'z'}}, LOWER);
    add(t, {{0x4E, 0x4E}, {0x00, 0xFF}}, IDEO);
    return t;
}

template <typename T> T *zeroed(size_t n)
{
    auto *p = static_cast<T *>(gl_mem_alloc(n * sizeof(T)));
    memset(static_cast<void *>(p), 0, n * sizeof(T));
    return p;
}

struct LocaleDeleter {
    void operator()(GlLocale *loc) const { gl_free_locale(loc); }
};
using Ctx = std::unique_ptr<GlLocale, LocaleDeleter>;

/* A null context whose character-type category holds the table t (owned
** from now on), named cs, finished as a load would finish it: single-byte
** flag, string methods and, for a single-byte table, the byte lower map. */
inline Ctx ctype_context(MbTable *t, const char *cs = "test")
{
    GlLocale *loc = nullptr;
    gl_create_null_locale_4(&loc);
    gl_free_category(loc, GL_CTYPE);
    loc->ctype = t;
    /* Case pairs of the letters: ASCII, and the Latin ones of a single-byte
    ** table. */
    loc->case_table = new_table();
    bool latin_letters = mbt_max_key(t) == 1;
    loc->case_pairs = zeroed<GlCasePair>(1 + 26 + (latin_letters ? 31 : 0));
    uint16_t index = 1;
    auto pair = [&](int up, int low) {
        loc->case_pairs[index] = {static_cast<gl_wchar_t>(up), static_cast<gl_wchar_t>(low)};
        MbKey k{};
        k.len = 1;
        k.bytes[0] = static_cast<uint8_t>(up);
        mbt_insert(loc->case_table, &k, &index);
        k.bytes[0] = static_cast<uint8_t>(low);
        mbt_insert(loc->case_table, &k, &index);
        index++;
    };
    for (int c = 'A'; c <= 'Z'; c++)
        pair(c, c + 0x20);
    if (latin_letters)
        for (int c = 0xC0; c <= 0xDE; c++)
            pair(c, c + 0x20);
    snprintf(loc->cs_name[0], GL_CS_SLOT, "%s", cs);
    snprintf(loc->spec[0], GL_SPEC_SLOT, "%s.lco", cs);
    loc->single_byte = mbt_max_key(t) == 1 ? 1 : 0;
    loc->mbstowcs = loc->single_byte ? _gl_is_mbstowcs : _gl_im_mbstowcs;
    loc->mbfstowcfs = loc->single_byte ? _qrv_gl_is_mbfstowcfs : _qrv_gl_im_mbfstowcfs;
    if (loc->single_byte) {
        loc->lower_map = static_cast<uint8_t *>(gl_mem_alloc(256));
        loc->upper_map = static_cast<uint8_t *>(gl_mem_alloc(256));
        for (int b = 0; b < 256; b++) {
            bool up = (b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE);
            bool low = (b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE);
            loc->lower_map[b] = static_cast<uint8_t>(up ? b + 0x20 : b);
            loc->upper_map[b] = static_cast<uint8_t>(low ? b - 0x20 : b);
        }
    }
    gl_widen_names(loc);
    return Ctx(loc);
}

/* Calls fn with every key of the table and its 16-bit value. */
template <typename Fn>
void for_each_key(const MbTable *t, const MbNode *node, Fn fn, MbKey key = {}, uint32_t depth = 0)
{
    if (node == nullptr || node->state_map == nullptr || depth >= MBT_MAX_KEY) return;
    for (int b = 0; b < 256; b++) {
        key.bytes[depth] = static_cast<uint8_t>(b);
        key.len = depth + 1;
        if (node->state_map[b] == MBT_END) {
            const uint8_t *slot = node->value_page != nullptr
                                      ? node->value_page + (static_cast<size_t>(b) << t->slot_shift)
                                      : t->default_value;
            uint16_t v = 0;
            memcpy(&v, slot, sizeof v);
            fn(key, v);
        } else if (node->state_map[b] == MBT_INNER) {
            for_each_key(t, &node->children[node->child_index[b]], fn, key, depth + 1);
        }
    }
}

/* What loading and finishing add for the class and case functions: a case
** table that holds every character of the character-type table (case index
** 0 where the character has no pair), and in a single-byte context the byte
** class table. */
inline void finish_ctype(GlLocale *loc)
{
    for_each_key(loc->ctype, &loc->ctype->root, [&](const MbKey &k, uint16_t) {
        if (mbt_find(loc->case_table, &k) == nullptr) {
            uint16_t none = 0;
            mbt_insert(loc->case_table, &k, &none);
        }
    });
    if (loc->single_byte) {
        gl_mem_free(loc->class_table);
        loc->class_table = zeroed<uint16_t>(256);
        for (int b = 0; b < 256; b++) {
            MbKey k{};
            k.len = 1;
            k.bytes[0] = static_cast<uint8_t>(b);
            const void *v = mbt_find(loc->ctype, &k);
            if (v != nullptr) memcpy(&loc->class_table[b], v, sizeof(uint16_t));
        }
    }
}

/* Names the locale's own class number number. */
inline void add_class_name(GlLocale *loc, int32_t number, const char *name)
{
    auto *names = zeroed<GlClassName>(static_cast<size_t>(loc->class_count) + 1);
    if (loc->class_count > 0)
        memcpy(names, loc->class_names, sizeof(GlClassName) * loc->class_count);
    gl_mem_free(loc->class_names);
    names[loc->class_count] = {number, nullptr};
    loc->class_names = names;
    auto *copy = static_cast<char *>(gl_mem_alloc(strlen(name) + 4));
    memcpy(copy, name, strlen(name));
    memset(copy + strlen(name), 0, 4);
    loc->class_names[loc->class_count++].name = copy;
}

/* A multibyte text held by a context: the bytes and four NUL bytes. */
inline char *text(const std::string &s)
{
    auto *p = static_cast<char *>(gl_mem_alloc(s.size() + 4));
    memcpy(p, s.data(), s.size());
    memset(p + s.size(), 0, 4);
    return p;
}

/* A wide text whose values are the bytes of s (single-byte code sets). */
inline gl_wchar_t *wtext(const std::string &s)
{
    auto *p = static_cast<gl_wchar_t *>(gl_mem_alloc((s.size() + 1) * sizeof(gl_wchar_t)));
    for (size_t i = 0; i < s.size(); i++)
        p[i] = static_cast<uint8_t>(s[i]);
    p[s.size()] = 0;
    return p;
}

/* The wide string of an ASCII text. */
inline std::vector<gl_wchar_t> wide(const std::string &s)
{
    std::vector<gl_wchar_t> w(s.begin(), s.end());
    for (auto &c : w)
        c &= 0xFF;
    w.push_back(0);
    return w;
}

inline std::string str(const char *s)
{
    return s != nullptr ? s : "(null)";
}

inline std::string str(const gl_wchar_t *w)
{
    if (w == nullptr) return "(null)";
    std::string s;
    for (; *w != 0; w++)
        s.push_back(*w < 0x80 ? static_cast<char>(*w) : '?');
    return s;
}

inline const char *const month_names[12] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
inline const char *const day_names[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};

/* Fills categories 3 to 7 of a single-byte context as a load of the locale
** object "full.lco" of code set "8859-1" would. */
inline void fill_categories(GlLocale *loc)
{
    loc->class_count = 1;
    loc->class_names = zeroed<GlClassName>(1);
    loc->class_names[0] = {0, text("full_width")};
    loc->case_factor = 2.0;

    /* Collation: two levels, three positions, one element, one expansion. */
    mbt_free(loc->coll_table);
    loc->coll_table = new_table();
    add(loc->coll_table, {{'a', 'c'}}, 1);
    loc->level_count = 2;
    loc->last_position = 2;
    loc->largest_weight = 9;
    for (int l = 0; l < 2; l++) {
        loc->level_flags[l] = 1;
        loc->weights[l] = zeroed<uint16_t>(3);
        loc->byte_expansions[l] = zeroed<GlCollExpansion *>(256);
    }
    loc->element_count = 1;
    loc->elements = zeroed<GlCollElement>(1);
    loc->elements[0] = {2, zeroed<gl_wchar_t>(2), 2};
    loc->expansion_count = 1;
    loc->expansions = zeroed<GlCollExpansion>(1);
    loc->expansions[0] = {3, zeroed<gl_wchar_t>(3)};
    loc->byte_expansions[0][(unsigned char)'b'] = &loc->expansions[0];
    loc->element_start = zeroed<int32_t>(256);
    loc->coll_kind = 1;
    loc->coll_factor = 3.0;
    loc->ignore_list = zeroed<char *>(2);
    loc->ignore_list[0] = text("-");
    loc->equiv_list = zeroed<GlEquivPair>(4);
    char *rep1 = text("c");
    char *rep2 = text("z");
    loc->equiv_list[0] = {text("a"), rep1};
    loc->equiv_list[1] = {text("b"), rep1};
    loc->equiv_list[2] = {text("y"), rep2};

    GlCatTexts &t = loc->texts;
    t.decimal_point = text(",");
    t.wdecimal_point = wtext(",");
    t.thousands_sep = text(".");
    t.wthousands_sep = wtext(".");
    t.grouping[0] = 2;
    t.grouping[1] = 3;
    t.grouping[2] = 3;
    t.num_positive_sign = text("+");
    t.wnum_positive_sign = wtext("+");
    t.num_negative_sign = text("-");
    t.wnum_negative_sign = wtext("-");

    t.int_curr_symbol = text("EUR ");
    t.wint_curr_symbol = wtext("EUR ");
    t.currency_symbol = text("E");
    t.wcurrency_symbol = wtext("E");
    t.mon_decimal_point = text(",");
    t.wmon_decimal_point = wtext(",");
    t.mon_thousands_sep = text(" ");
    t.wmon_thousands_sep = wtext(" ");
    t.mon_grouping[0] = 1;
    t.mon_grouping[1] = 3;
    t.positive_sign = text("");
    t.wpositive_sign = wtext("");
    t.negative_sign = text("-");
    t.wnegative_sign = wtext("-");
    const int32_t numbers[GL_MON_NUMBERS] = {2, 2, 0, 1, 0, 1, GL_MON_UNSET, -1};
    memcpy(t.mon_numbers, numbers, sizeof numbers);

    for (int i = 0; i < 4; i++) {
        std::string m = "message " + std::to_string(i + 1);
        t.messages[i] = {text(m), wtext(m)};
    }

    GlTimePart &tp = loc->time;
    tp.calendar = 1;
    for (int i = 0; i < 7; i++) {
        std::string ab(day_names[i], 3);
        tp.abday[i] = text(ab);
        tp.wabday[i] = wtext(ab);
        tp.day[i] = text(day_names[i]);
        tp.wday[i] = wtext(day_names[i]);
    }
    tp.mon_count = tp.abmon_count = 12;
    tp.mon = zeroed<char *>(12);
    tp.wmon = zeroed<gl_wchar_t *>(12);
    tp.abmon = zeroed<char *>(12);
    tp.wabmon = zeroed<gl_wchar_t *>(12);
    for (int i = 0; i < 12; i++) {
        std::string ab(month_names[i], 3);
        tp.mon[i] = text(month_names[i]);
        tp.wmon[i] = wtext(month_names[i]);
        tp.abmon[i] = text(ab);
        tp.wabmon[i] = wtext(ab);
        gl_wkeytree_add(loc, &tp.trees[GL_TREE_MON], month_names[i], i);
        gl_wkeytree_add(loc, &tp.trees[GL_TREE_ABMON], ab.c_str(), i);
    }
    tp.am = text("AM");
    tp.pm = text("PM");
    tp.wam = wtext("AM");
    tp.wpm = wtext("PM");
    gl_wkeytree_add(loc, &tp.trees[GL_TREE_AMPM], "AM", 0);
    gl_wkeytree_add(loc, &tp.trees[GL_TREE_AMPM], "PM", 1);
    tp.alt_digit_count = 3;
    tp.alt_digits = zeroed<char *>(3);
    tp.walt_digits = zeroed<gl_wchar_t *>(3);
    const char *alt[3] = {"zero", "one", "two"};
    for (int i = 0; i < 3; i++) {
        tp.alt_digits[i] = text(alt[i]);
        tp.walt_digits[i] = wtext(alt[i]);
    }
    const char *formats[GL_FORMATS] = {"%d.%m.%Y", "%a %d %b %Y %T", "%H:%M:%S", "%I:%M:%S %p",
                                       "%EC%Ey",   "%EC%Ey %T",      "%EH"};
    for (int i = 0; i < GL_FORMATS; i++) {
        tp.formats[i] = text(formats[i]);
        tp.wformats[i] = wtext(formats[i]);
    }
    tp.era_count = 2;
    tp.era_texts = zeroed<char *>(2);
    tp.era_texts[0] = text("+:1:1989/01/08:+*:Heisei:H:%EC%Ey");
    tp.era_texts[1] = text("+:1:1926/12/25:1989/01/07:Showa:S:%EC%Ey");
    tp.eras = zeroed<GlEra *>(2);
    for (int i = 0; i < 2; i++) {
        tp.eras[i] = zeroed<GlEra>(1);
        tp.eras[i]->direction = 1;
        tp.eras[i]->name = text(i == 0 ? "Heisei" : "Showa");
        tp.eras[i]->name2 = text(i == 0 ? "H" : "S");
        tp.eras[i]->format = text("%EC%Ey");
        tp.eras[i]->wformat = wtext("%EC%Ey");
        gl_wkeytree_add(loc, &tp.trees[GL_TREE_ERA], tp.eras[i]->name, i);
    }
    tp.era_joined = text(
        std::string("+:1:1989/01/08:+*:Heisei:H:%EC%Ey\n+:1:1926/12/25:1989/01/07:Showa:S:%EC%Ey"));
    tp.wera_joined = wtext("eras");
    tp.alt_joined = text("zero\none\ntwo");
    tp.walt_joined = wtext("zero\none\ntwo");

    for (int c = 0; c < GL_NCATEGORIES; c++) {
        snprintf(loc->cs_name[c], GL_CS_SLOT, "%s", "8859-1");
        snprintf(loc->spec[c], GL_SPEC_SLOT, "%s", "full.lco");
    }
    gl_widen_names(loc);
    _gl_lconv_numeric(loc);
    _gl_lconv_monetary(loc);
}

/* A single-byte context with every category filled. */
inline Ctx full_context()
{
    Ctx ctx = ctype_context(latin_table(), "8859-1");
    fill_categories(ctx.get());
    return ctx;
}

} // namespace glfix

#endif
