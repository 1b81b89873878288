/* Tests of collation by weights over hand-built collation data: the fast
** single-byte methods against the general method and both against the
** sort keys on large random samples, multi-level ties, ignored characters,
** backward levels, expansions, collating elements, the key's digits, code
** order, and the length and error rules. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "locale/core/gl_collate.h"
#include "locale/core/gl_string.h"
#include "locale/core/gl_thai.h"
#include "locale/core/tests/gl_coll_fixture.h"

namespace
{

using glcoll::Coll;
using glcoll::key;
using glcoll::show;
using glcoll::sign;
using glfix::Ctx;

constexpr uint16_t TIE = 0x8002; /* weight 2, ties broken by code */

struct LatinOptions {
    bool expansions = false;
    bool elements = false;
    uint32_t level2_flag = 1;
};

/* A four-level Latin collation: letters by base letter, then accent, then
** case, then code; controls and the apostrophe ignored but at level 4, the
** hyphen weighed from level 3; optionally the sharp s and ae as expansions
** at levels 1 and 2, "ch" and "ll" as elements, a backward level 2. */
Coll latin(const LatinOptions &o)
{
    Coll c;
    c.levels = 4;
    c.flags[1] = o.level2_flag;
    for (int b = 0; b < 0x20; b++)
        c.add(b, {1, 1, 1, TIE});
    c.add(' ', {2, 2, 2, TIE});
    for (int d = 0; d < 10; d++)
        c.add('0' + d, {static_cast<uint16_t>(3 + d), 2, 2, TIE});
    c.add('\'', {1, 1, 1, TIE});
    c.add('-', {1, 1, 3, TIE});
    auto base = [](char letter) { return static_cast<uint16_t>(20 + 2 * (letter - 'a')); };
    for (char l = 'a'; l <= 'z'; l++) {
        c.add(l, {base(l), 2, 2, TIE});
        c.add(l - 0x20, {base(l), 2, 3, TIE});
    }
    c.add(0xE9, {base('e'), 3, 2, TIE}); /* e acute */
    c.add(0xC9, {base('e'), 3, 3, TIE}); /* E acute */
    c.add(0xE8, {base('e'), 4, 2, TIE}); /* e grave */
    if (o.expansions) {
        uint16_t ss = c.expansion("ss");
        uint16_t ae = c.expansion("ae");
        c.add(0xDF, {ss, ss, 4, TIE});
        c.add(0xE6, {ae, ae, 4, TIE});
    } else {
        c.add(0xDF, {static_cast<uint16_t>(base('z') + 2), 2, 2, TIE});
        c.add(0xE6, {static_cast<uint16_t>(base('z') + 4), 2, 2, TIE});
    }
    if (o.elements) {
        c.element("ch", {static_cast<uint16_t>(base('c') + 1), 2, 2, 3});
        c.element("ll", {static_cast<uint16_t>(base('l') + 1), 2, 2, 4});
    }
    return c;
}

Ctx latin_context(const LatinOptions &o)
{
    Ctx ctx = glfix::ctype_context(glfix::latin_table(), "8859-1");
    glcoll::install(ctx.get(), latin(o));
    return ctx;
}

typedef int (*Counted)(GlLocale *, const char *, int32_t, const char *, int32_t);

int general(GlLocale *loc, const std::string &a, const std::string &b)
{
    return _qrv_gl_im_mbfscoll(loc, a.data(), static_cast<int32_t>(a.size()), b.data(),
                               static_cast<int32_t>(b.size()));
}

/* Over every pair of the sample: the fast method and the general method
** give the same sign, and the sort keys order the pair the same way. */
void expect_agreement(GlLocale *loc, Counted fast, const std::vector<std::string> &strings)
{
    std::vector<std::string> keys;
    for (const auto &s : strings)
        keys.push_back(key(loc, s));
    int failures = 0;
    for (size_t i = 0; i < strings.size() && failures < 5; i++) {
        for (size_t j = 0; j < strings.size() && failures < 5; j++) {
            const std::string &a = strings[i], &b = strings[j];
            int g = sign(general(loc, a, b));
            int k = sign(keys[i].compare(keys[j]));
            int f = fast != nullptr ? sign(fast(loc, a.c_str(), -1, b.c_str(), -1)) : g;
            if (f != g || k != g) {
                ADD_FAILURE() << show(a) << " vs " << show(b) << ": fast " << f << ", general " << g
                              << ", keys " << k;
                failures++;
            }
        }
    }
}

const std::string latin_bytes = "aAbcCdhHlLsSeE\xE9\xC9\xE8z -'\x01"
                                "0\xDF\xE6";

TEST(GlCollate, FastExpansionMethodAgreesWithGeneralAndKeys)
{
    Ctx ctx = latin_context({.expansions = true});
    auto strings = glcoll::sample(glcoll::units(latin_bytes), 320, 7, 1);
    expect_agreement(ctx.get(), _qrv_gl_is_mbfscoll_exp, strings);
}

TEST(GlCollate, FastBytewiseMethodAgreesForwardAndBackward)
{
    auto strings = glcoll::sample(glcoll::units(latin_bytes.substr(0, 22)), 320, 7, 2);
    for (uint32_t flag : {1u, 2u}) {
        SCOPED_TRACE(flag);
        Ctx ctx = latin_context({.level2_flag = flag});
        expect_agreement(ctx.get(), _qrv_gl_is_mbfscoll_back, strings);
    }
}

TEST(GlCollate, FastElementMethodsAgreeWithGeneralAndKeys)
{
    auto strings = glcoll::sample(glcoll::units(latin_bytes), 320, 7, 3);
    Ctx elem = latin_context({.elements = true});
    expect_agreement(elem.get(), _qrv_gl_is_mbfscoll_elem, strings);
    Ctx both = latin_context({.expansions = true, .elements = true});
    expect_agreement(both.get(), _qrv_gl_is_mbfscoll_exp_elem, strings);
}

TEST(GlCollate, GeneralMethodAndKeysAgreeWithBackwardLevelExpansionsAndElements)
{
    Ctx ctx = latin_context({.expansions = true, .elements = true, .level2_flag = 2});
    auto strings = glcoll::sample(glcoll::units(latin_bytes), 320, 7, 4);
    expect_agreement(ctx.get(), nullptr, strings);
}

TEST(GlCollate, TerminatedFormsMatchCountedForms)
{
    Ctx ctx = latin_context({.expansions = true, .elements = true});
    GlLocale *loc = ctx.get();
    struct Pair {
        int (*terminated)(GlLocale *, const char *, const char *);
        Counted counted;
    } pairs[] = {{_gl_im_mbscoll, _qrv_gl_im_mbfscoll},
                 {_gl_is_mbscoll_back, _qrv_gl_is_mbfscoll_back},
                 {_gl_is_mbscoll_exp, _qrv_gl_is_mbfscoll_exp},
                 {_gl_is_mbscoll_elem, _qrv_gl_is_mbfscoll_elem},
                 {_gl_is_mbscoll_exp_elem, _qrv_gl_is_mbfscoll_exp_elem}};
    auto strings = glcoll::sample(glcoll::units(latin_bytes), 60, 6, 5);
    for (const auto &p : pairs)
        for (const auto &a : strings)
            for (const auto &b : strings)
                ASSERT_EQ(sign(p.terminated(loc, a.c_str(), b.c_str())),
                          sign(p.counted(loc, a.c_str(), -1, b.c_str(), -1)))
                    << show(a) << " vs " << show(b);
}

/* Strings in the order the four levels give them. */
TEST(GlCollate, MultiLevelTiesAreBrokenLevelByLevel)
{
    Ctx ctx = latin_context({.expansions = true});
    GlLocale *loc = ctx.get();
    const std::vector<std::string> sorted = {"",
                                             "\x01",
                                             "\x01\x01",
                                             "'",
                                             "cote",
                                             "co-te",
                                             "Cote",
                                             "cot\xE9",
                                             "cot\xC9",
                                             "Cot\xE9",
                                             "cot\xE8",
                                             "coter",
                                             "strasse",
                                             "stra\xDF"
                                             "e",
                                             "Strasse",
                                             "zz"};
    std::vector<std::string> keys;
    for (const auto &s : sorted)
        keys.push_back(key(loc, s));
    for (size_t i = 0; i + 1 < sorted.size(); i++) {
        SCOPED_TRACE(show(sorted[i]) + " < " + show(sorted[i + 1]));
        EXPECT_EQ(general(loc, sorted[i], sorted[i + 1]), -1);
        EXPECT_EQ(general(loc, sorted[i + 1], sorted[i]), 1);
        EXPECT_EQ(_gl_is_mbscoll_exp(loc, sorted[i].c_str(), sorted[i + 1].c_str()), -1);
        EXPECT_LT(keys[i], keys[i + 1]);
    }
    for (const auto &s : sorted)
        EXPECT_EQ(general(loc, s, s), 0);
}

TEST(GlCollate, IgnoredCharactersCountOnlyWhereTheyHaveWeights)
{
    Ctx ctx = latin_context({});
    GlLocale *loc = ctx.get();
    /* The hyphen is ignored at levels 1 and 2 and weighed at level 3: the
    ** keys agree up to the second level separator. */
    std::string k1 = key(loc, "coop"), k2 = key(loc, "co-op");
    size_t sep = k1.find('\x01', k1.find('\x01') + 1);
    ASSERT_NE(sep, std::string::npos);
    EXPECT_EQ(k1.substr(0, sep + 1), k2.substr(0, sep + 1));
    EXPECT_NE(k1, k2);
    EXPECT_EQ(general(loc, "coop", "co-op"), -1);
    EXPECT_EQ(_qrv_gl_is_mbfscoll_back(loc, "coop", -1, "co-op", -1), -1);

    /* A four-level locale has no character ignored everywhere; a
    ** three-level one ignores the controls and the apostrophe outright. */
    Coll c = latin({});
    c.levels = 3;
    Ctx three = glfix::ctype_context(glfix::latin_table(), "8859-1");
    glcoll::install(three.get(), c);
    for (const char *s : {"", "\x01", "'", "\x01'\x02"}) {
        EXPECT_EQ(general(three.get(), s, ""), 0) << show(s);
        EXPECT_EQ(_qrv_gl_is_mbfscoll_back(three.get(), s, -1, "", -1), 0) << show(s);
        /* Keys: the empty string's is empty; any other holds the level
        ** separators, so keys of ignored characters only tie with each
        ** other and follow the empty string's. */
        if (*s != 0) {
            EXPECT_EQ(key(three.get(), s), "\x01\x01") << show(s);
        }
    }
    EXPECT_EQ(key(three.get(), ""), "");
    EXPECT_EQ(general(three.get(), "it's", "its"), 0);
    EXPECT_EQ(general(three.get(), "", "a"), -1);
    EXPECT_EQ(general(three.get(), "\x01", "a"), -1);
}

TEST(GlCollate, BackwardLevelIsComparedFromTheEnd)
{
    Ctx ctx = latin_context({.level2_flag = 2});
    GlLocale *loc = ctx.get();
    /* Equal at level 1; at level 2 the accents differ in the first and in
    ** the last letter, and the last decides. */
    const char *a = "\xE9t\xE8"; /* acute ... grave */
    const char *b = "\xE8t\xE9"; /* grave ... acute */
    EXPECT_EQ(_qrv_gl_is_mbfscoll_back(loc, a, -1, b, -1), 1);
    EXPECT_EQ(_gl_im_mbscoll(loc, a, b), 1);
    EXPECT_GT(key(loc, a), key(loc, b));
    Ctx fwd = latin_context({});
    EXPECT_EQ(_gl_im_mbscoll(fwd.get(), a, b), -1);
    EXPECT_EQ(_gl_is_mbscoll_back(fwd.get(), a, b), -1);
}

TEST(GlCollate, ExpansionWeighsAsTheExpandedCharacters)
{
    Ctx ctx = latin_context({.expansions = true});
    GlLocale *loc = ctx.get();
    /* Equal to "ss" at levels 1 and 2, after it at level 3. */
    EXPECT_EQ(_qrv_gl_is_mbfscoll_exp(loc, "\xDF", -1, "ss", -1), 1);
    EXPECT_EQ(_gl_im_mbscoll(loc, "\xDF", "ss"), 1);
    EXPECT_EQ(_gl_im_mbscoll(loc, "\xDF", "st"), -1);
    EXPECT_EQ(_gl_im_mbscoll(loc, "\xDF", "sS"), 1);
    std::string ks = key(loc, "\xDF"), kss = key(loc, "ss");
    size_t sep = ks.find('\x01', ks.find('\x01') + 1);
    EXPECT_EQ(ks.substr(0, sep + 1), kss.substr(0, sep + 1));
    EXPECT_GT(ks, kss);
    /* Written out, the expansion compares equal to the expanded letters
    ** at the levels where it is one. */
    Coll two = latin({.expansions = true});
    two.levels = 2;
    Ctx lv2 = glfix::ctype_context(glfix::latin_table(), "8859-1");
    glcoll::install(lv2.get(), two);
    EXPECT_EQ(_qrv_gl_is_mbfscoll_exp(lv2.get(),
                                      "stra\xDF"
                                      "e",
                                      -1, "strasse", -1),
              0);
    EXPECT_EQ(_gl_im_mbscoll(lv2.get(), "\xE6on", "aeon"), 0);
    EXPECT_EQ(key(lv2.get(), "\xE6on"), key(lv2.get(), "aeon"));
}

TEST(GlCollate, FirstElementInTableOrderWinsNotTheLongest)
{
    Coll c;
    for (char l = 'a'; l <= 'z'; l++)
        c.add(l, {static_cast<uint16_t>(10 + 2 * (l - 'a'))});
    c.element("ch", {15}); /* between c (14) and d (16) */
    c.element("chs", {100});
    Ctx ctx = glfix::ctype_context(glfix::latin_table(), "8859-1");
    glcoll::install(ctx.get(), c);
    GlLocale *loc = ctx.get();
    /* "chs" is ch + s, not the element chs. */
    EXPECT_EQ(_gl_im_mbscoll(loc, "chs", "chz"), -1);
    EXPECT_EQ(_gl_is_mbscoll_elem(loc, "chs", "chz"), -1);
    EXPECT_LT(key(loc, "chs"), key(loc, "chz"));
    /* ch sorts after every c-word and before d. */
    for (const char *before : {"c", "cz", "czz"}) {
        EXPECT_EQ(_gl_im_mbscoll(loc, before, "ch"), -1) << before;
        EXPECT_EQ(_gl_is_mbscoll_elem(loc, before, "cha"), -1) << before;
    }
    EXPECT_EQ(_gl_im_mbscoll(loc, "chz", "d"), -1);
    EXPECT_EQ(_gl_is_mbscoll_elem(loc, "chz", "d"), -1);
    /* A counted string that ends inside an element holds only its c. */
    EXPECT_EQ(_qrv_gl_is_mbfscoll_elem(loc, "ch", 1, "c", 1), 0);
    EXPECT_EQ(_qrv_gl_im_mbfscoll(loc, "ch", 1, "c", 1), 0);
}

TEST(GlCollate, KeyDigitsFollowTheLargestWeight)
{
    Coll c;
    c.add('a', {2});
    c.add('b', {300});
    c.add('c', {TIE});
    Ctx ctx = glfix::ctype_context(glfix::latin_table(), "8859-1");
    glcoll::install(ctx.get(), c);
    EXPECT_EQ(ctx->largest_weight, 300);
    EXPECT_EQ(key(ctx.get(), "a"), std::string("\x02\x02", 2));
    EXPECT_EQ(key(ctx.get(), "b"), std::string("\x03\x2E", 2));
    EXPECT_EQ(key(ctx.get(), "ab"), std::string("\x02\x02\x03\x2E", 4));
    /* A weight with the code bit is followed by the code, two digits
    ** against 255: 'c' is 0x63 = 99. */
    EXPECT_EQ(key(ctx.get(), "c"), std::string("\x02\x02\x02\x65", 4));
}

TEST(GlCollate, KeyOutputSizes)
{
    Ctx ctx = latin_context({});
    GlLocale *loc = ctx.get();
    std::string full = key(loc, "Abc");
    int32_t n = static_cast<int32_t>(full.size());
    ASSERT_GT(n, 4);
    char buf[64];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(gl_full_mbsxfrm(loc, buf, "Abc", 0), n);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(gl_full_mbsxfrm(loc, buf, "Abc", 3), n);
    EXPECT_EQ(std::string(buf, 3), full.substr(0, 3));
    EXPECT_EQ(buf[3], 'x');
    EXPECT_EQ(gl_full_mbsxfrm(loc, buf, "Abc", n), n); /* no room for the 0 */
    EXPECT_EQ(buf[n], 'x');
    EXPECT_EQ(gl_full_mbsxfrm(loc, buf, "Abc", n + 1), n);
    EXPECT_EQ(buf[n], '\0');
    EXPECT_EQ(std::string(buf), full);
    /* The empty string: a 0 when there is room. */
    buf[0] = 'x';
    EXPECT_EQ(gl_full_mbsxfrm(loc, buf, "", 1), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(gl_full_mbsxfrm(loc, nullptr, "", 0), 0);
    /* The wide form gives the same key. */
    auto w = glfix::wide("Abc");
    char wbuf[64];
    EXPECT_EQ(gl_wcsxfrm(loc, wbuf, w.data(), sizeof wbuf), n);
    EXPECT_EQ(std::string(wbuf), full);
}

TEST(GlCollate, ControlCodesKeepTheirOrderInKeys)
{
    /* Codes 0 and 1 sort before 2 in the comparison; so they do in keys. */
    Ctx ctx = latin_context({});
    GlLocale *loc = ctx.get();
    std::string s0("a\x00", 2), s1("a\x01", 2), s2("a\x02", 2);
    EXPECT_EQ(general(loc, s0, s1), -1);
    EXPECT_EQ(general(loc, s1, s2), -1);
    EXPECT_EQ(_qrv_gl_is_mbfscoll_back(loc, s0.data(), 2, s1.data(), 2), -1);
    std::vector<gl_wchar_t> w0 = {'a', 0}, w1 = {'a', 1};
    EXPECT_EQ(_qrv_gl_full_wcscoll(loc, w0.data(), 2, w1.data(), 2), -1);
    EXPECT_LT(key(loc, "a\x01"), key(loc, "a\x02"));
    EXPECT_LT(key(loc, "a\x01"), key(loc, "a\x1F"));
    std::string k = key(loc, "a\x01");
    for (unsigned char b : k)
        EXPECT_GE(b, 1);
}

TEST(GlCollate, CharacterOutsideTheCollationTableEndsTheString)
{
    Ctx ctx = latin_context({});
    GlLocale *loc = ctx.get();
    /* 0x80 is not in the table: "ab\x80z" weighs as "ab". */
    loc->error_cell = 0;
    EXPECT_EQ(_gl_im_mbscoll(loc, "ab\x80z", "ab"), 0);
    EXPECT_EQ(loc->error_cell, GL_EILSEQ);
    loc->error_cell = 0;
    EXPECT_EQ(_gl_is_mbscoll_back(loc, "ab\x80z", "ab"), 0);
    EXPECT_EQ(loc->error_cell, GL_EILSEQ);
    EXPECT_EQ(_gl_is_mbscoll_back(loc, "ab\x80z", "abc"), -1);
    EXPECT_EQ(key(loc, "ab\x80z"), key(loc, "ab"));
}

TEST(GlCollate, LengthRulesAndNullStrings)
{
    Ctx ctx = latin_context({.expansions = true});
    GlLocale *loc = ctx.get();
    Counted all[] = {_qrv_gl_im_mbfscoll,          _qrv_gl_is_mbfscoll_back,
                     _qrv_gl_is_mbfscoll_exp,      _qrv_gl_is_mbfscoll_elem,
                     _qrv_gl_is_mbfscoll_exp_elem, _qrv_gl_thaismoncoll};
    for (Counted f : all) {
        loc->error_cell = 0;
        EXPECT_EQ(f(loc, "a", -1, "b", 1), 0);
        EXPECT_EQ(loc->error_cell, GL_ELENMODE);
        loc->error_cell = 0;
        EXPECT_EQ(f(loc, "a", 1, "b", -1), 0);
        EXPECT_EQ(loc->error_cell, GL_ELENMODE);
        loc->error_cell = 0;
        EXPECT_EQ(f(loc, "a", -2, "b", -2), 0);
        EXPECT_EQ(loc->error_cell, GL_ERANGE);
        loc->error_cell = 0;
        EXPECT_EQ(f(loc, nullptr, -1, "b", -1), 0);
        EXPECT_EQ(loc->error_cell, GL_ENULLARG);
        /* Counted lengths cut the strings. */
        loc->error_cell = 0;
        EXPECT_EQ(f(loc, "abc", 2, "abd", 2), 0);
        EXPECT_EQ(f(loc, "abc", 0, "xyz", 0), 0);
        EXPECT_LT(f(loc, "abc", 2, "abc", 3), 0);
        EXPECT_EQ(loc->error_cell, 0);
    }
    auto w = glfix::wide("ab");
    loc->error_cell = 0;
    EXPECT_EQ(_qrv_gl_full_wcscoll(loc, w.data(), -1, w.data(), 2), 0);
    EXPECT_EQ(loc->error_cell, GL_ELENMODE);
    EXPECT_EQ(_qrv_gl_full_wcscoll(loc, nullptr, -1, w.data(), -1), 0);
    EXPECT_EQ(loc->error_cell, GL_ENULLARG);
    EXPECT_EQ(gl_wcsxfrm(loc, nullptr, nullptr, 0), -1);
    EXPECT_EQ(gl_full_mbsxfrm(loc, nullptr, nullptr, 0), -1);
    auto a = glfix::wide("ab"), b = glfix::wide("ac");
    EXPECT_EQ(gl_full_wcscoll(loc, a.data(), b.data()), -1);
    EXPECT_EQ(_qrv_gl_full_wcscoll(loc, a.data(), 1, b.data(), 1), 0);
}

TEST(GlCollate, LongStringsUseTheHeap)
{
    Ctx ctx = latin_context({.expansions = true, .elements = true, .level2_flag = 2});
    GlLocale *loc = ctx.get();
    std::string a(300, 'a'), b(300, 'a');
    a += "ch\xDF";
    b += "ch\xDF"
         "a";
    EXPECT_EQ(general(loc, a, b), -1);
    EXPECT_EQ(_gl_im_mbscoll(loc, b.c_str(), a.c_str()), 1);
    EXPECT_LT(key(loc, a), key(loc, b));
}

/* Expansions of more than seven characters are beyond the fast methods:
** the locale does not fit them, and a fast method that meets one leaves
** the strings to the general method rather than cut the expansion. */
TEST(GlCollate, LongExpansionGoesToTheGeneralMethod)
{
    Coll c;
    for (char l = 'a'; l <= 'z'; l++)
        c.add(l, {static_cast<uint16_t>(10 + l - 'a')});
    uint16_t seven = c.expansion("abcdefg");
    uint16_t eight = c.expansion("abcdefgh");
    c.add('1', {seven});
    Ctx fits = glfix::ctype_context(glfix::latin_table(), "8859-1");
    glcoll::install(fits.get(), c);
    EXPECT_EQ(_gl_coll_fast_fits(fits.get()), 1);
    EXPECT_EQ(_gl_is_mbscoll_exp(fits.get(), "1", "abcdefg"), 0);

    c.add('2', {eight});
    Ctx too_long = glfix::ctype_context(glfix::latin_table(), "8859-1");
    glcoll::install(too_long.get(), c);
    GlLocale *loc = too_long.get();
    EXPECT_EQ(_gl_coll_fast_fits(loc), 0);
    EXPECT_EQ(_gl_is_mbscoll_exp(loc, "2", "abcdefgh"), 0);
    EXPECT_EQ(_gl_is_mbscoll_exp(loc, "2", "abcdefg"), 1);
    EXPECT_EQ(_gl_is_mbscoll_exp_elem(loc, "x2", "xabcdefgg"), 1);
    EXPECT_EQ(_gl_im_mbscoll(loc, "2", "abcdefgh"), 0);
    auto strings = glcoll::sample(glcoll::units("12abgh"), 120, 4, 6);
    expect_agreement(loc, _qrv_gl_is_mbfscoll_exp, strings);
}

TEST(GlCollate, NestedAndCyclicExpansions)
{
    Coll c;
    for (char l = 'a'; l <= 'z'; l++)
        c.add(l, {static_cast<uint16_t>(10 + l - 'a')});
    uint16_t inner = c.expansion("xy");
    c.add('3', {inner});
    uint16_t outer = c.expansion("3z"); /* an expansion holding one */
    c.add('4', {outer});
    /* 5 expands to "a6" and 6 to "5": a cycle in the data. */
    uint16_t e5 = c.expansion("a6");
    uint16_t e6 = c.expansion("5");
    c.add('5', {e5});
    c.add('6', {e6});
    Ctx ctx = glfix::ctype_context(glfix::latin_table(), "8859-1");
    glcoll::install(ctx.get(), c);
    GlLocale *loc = ctx.get();
    /* An expansion character that expands again is replaced by its own
    ** expansion; the fast method hands such strings to the general one. */
    EXPECT_EQ(_gl_im_mbscoll(loc, "3", "xy"), 0);
    EXPECT_EQ(_gl_im_mbscoll(loc, "4", "xyz"), 0);
    EXPECT_EQ(_gl_is_mbscoll_exp(loc, "4", "xyz"), 0);
    EXPECT_EQ(_gl_is_mbscoll_exp(loc, "4", "xy"), 1);
    EXPECT_EQ(key(loc, "4"), key(loc, "xyz"));
    /* A cycle ends: the comparison and the key return. */
    int r = _gl_im_mbscoll(loc, "5b", "5c");
    EXPECT_EQ(r, _gl_is_mbscoll_exp(loc, "5b", "5c"));
    EXPECT_EQ(sign(key(loc, "5b").compare(key(loc, "5c"))), r);
    auto strings = glcoll::sample(glcoll::units("3456axyz"), 100, 4, 7);
    expect_agreement(loc, _qrv_gl_is_mbfscoll_exp, strings);
}

/* A weight with both the expansion and the code bit is a weight with
** code, in every method, as the reader's byte expansion tables have it. */
TEST(GlCollate, WeightWithBothBitsIsAWeightWithCode)
{
    Coll c;
    for (char l = 'a'; l <= 'z'; l++)
        c.add(l, {static_cast<uint16_t>(10 + l - 'a')});
    c.expansion("zz");
    c.add('1', {0xC000 | 20}); /* weight 20 (as k), then the code */
    c.add('2', {0xC000 | 20});
    Ctx ctx = glfix::ctype_context(glfix::latin_table(), "8859-1");
    glcoll::install(ctx.get(), c);
    GlLocale *loc = ctx.get();
    EXPECT_EQ(loc->byte_expansions[0][(uint8_t)'1'], nullptr);
    for (Counted f : {_qrv_gl_im_mbfscoll, _qrv_gl_is_mbfscoll_exp, _qrv_gl_is_mbfscoll_back}) {
        EXPECT_EQ(f(loc, "1", -1, "2", -1), -1);
        EXPECT_EQ(f(loc, "1", -1, "j", -1), 1);
        EXPECT_EQ(f(loc, "1", -1, "l", -1), -1);
    }
    EXPECT_LT(key(loc, "1"), key(loc, "2"));
    EXPECT_LT(key(loc, "j"), key(loc, "1"));
}

/* An EUC-like multibyte code set: letters, two-byte characters with
** weights, a three-byte one, and characters sharing one position with
** ties broken by code. */
Ctx multibyte_context(bool code_order)
{
    Ctx ctx = glfix::ctype_context(glfix::euc_table(), "euc");
    Coll c;
    c.levels = 2;
    for (char l = 'a'; l <= 'z'; l++) {
        c.add(l, {static_cast<uint16_t>(10 + 2 * (l - 'a')), 2});
        c.add(l - 0x20, {static_cast<uint16_t>(10 + 2 * (l - 'a')), 3});
    }
    c.add(0xA1A1, {11, 2}); /* between a and b */
    c.add(0xA1A2, {11, 3});
    uint16_t shared = c.position({100, TIE});
    c.chars[0xA2A1] = shared;
    c.chars[0xA2A2] = shared;
    c.chars[0x8FA1A1] = shared;
    c.chars[0x8EA1] = shared;
    uint16_t ab = c.expansion("ab");
    c.add(0xA3A1, {ab, 4});
    glcoll::install(ctx.get(), c);
    ctx->code_order = code_order ? 1 : 0;
    return ctx;
}

const std::vector<std::string> mb_units = {
    "a",        "b",       "A", "z", "\xA1\xA1", "\xA1\xA2", "\xA2\xA1", "\xA2\xA2", "\x8F\xA1\xA1",
    "\x8E\xA1", "\xA3\xA1"};

TEST(GlCollate, MultibyteGeneralMethodAgreesWithKeys)
{
    Ctx ctx = multibyte_context(false);
    GlLocale *loc = ctx.get();
    EXPECT_EQ(_gl_im_mbscoll(loc, "a\xA1\xA1", "ab"), -1);
    EXPECT_EQ(_gl_im_mbscoll(loc, "\xA3\xA1", "ab"), 1);
    /* Same position: the codes decide, as wide values. */
    EXPECT_EQ(_gl_im_mbscoll(loc, "\xA2\xA2", "\x8F\xA1\xA1"), -1);
    EXPECT_EQ(_gl_im_mbscoll(loc, "\x8E\xA1", "\xA2\xA1"), -1);
    auto strings = glcoll::sample(mb_units, 250, 5, 8);
    expect_agreement(loc, nullptr, strings);
    /* An invalid string. */
    loc->error_cell = 0;
    EXPECT_EQ(_gl_im_mbscoll(loc, "a\xA1", "a"), 0);
    EXPECT_EQ(loc->error_cell, GL_EILSEQ);
    EXPECT_EQ(gl_full_mbsxfrm(loc, nullptr, "a\xA1", 0), -1);
}

TEST(GlCollate, CodeOrderComparesCodePointsAndKeysAgree)
{
    Ctx ctx = multibyte_context(true);
    GlLocale *loc = ctx.get();
    /* A three-byte character is the larger value, though its first byte is
    ** the smaller. */
    EXPECT_LT(_gl_im_mbscoll(loc, "\xA1\xA1", "\x8F\xA1\xA1"), 0);
    EXPECT_LT(_gl_im_mbscoll(loc, "z", "\x8E\xA1"), 0);
    EXPECT_LT(_qrv_gl_im_mbfscoll(loc, "ab", 1, "ab", 2), 0);
    EXPECT_LT(key(loc, "\xA1\xA1"), key(loc, "\x8F\xA1\xA1"));
    auto strings = glcoll::sample(mb_units, 250, 5, 9);
    expect_agreement(loc, nullptr, strings);

    /* Single-byte: the key is the string itself. */
    Ctx sb = latin_context({});
    sb->code_order = 1;
    EXPECT_EQ(key(sb.get(), "Zab"), "Zab");
    EXPECT_LT(_gl_im_mbscoll(sb.get(), "Z", "a"), 0);
    char small[2];
    EXPECT_EQ(gl_full_mbsxfrm(sb.get(), small, "Zab", 2), 3);
    EXPECT_EQ(std::string(small, 2), "Za");
}

TEST(GlCollate, CodePointCompareOfCountedWideStrings)
{
    gl_wchar_t a[] = {1, 2, 3, 4, 5};
    gl_wchar_t b[] = {1, 2, 3, 0xFFFFFFFF};
    EXPECT_EQ(_qrv_gl_wcfscmp(a, 3, a, 5), -2);
    EXPECT_EQ(_qrv_gl_wcfscmp(a, 4, b, 4), -1);
    EXPECT_EQ(_qrv_gl_wcfscmp(b, 4, a, 5), 1);
    EXPECT_EQ(_qrv_gl_wcfscmp(a, 0, b, 0), 0);
}

TEST(GlCollate, NoLevelsMeansEverythingIsEqual)
{
    Ctx ctx = glfix::ctype_context(glfix::latin_table(), "8859-1");
    GlLocale *loc = ctx.get();
    EXPECT_EQ(_gl_im_mbscoll(loc, "a", "b"), 0);
    EXPECT_EQ(_gl_is_mbscoll_back(loc, "a", "b"), 0);
    EXPECT_EQ(gl_full_mbsxfrm(loc, nullptr, "abc", 0), 0);
}

} // namespace
