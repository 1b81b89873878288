/* Tests of collation over the locale objects the product ships and over
** small objects read by the locale object reader: the method each locale
** gets, the fast method against the general method and the sort keys on
** large random samples in every shipped single-byte locale, keys against
** the compare in the multibyte ones, and the reader's ignore and
** equivalence lists against what the compare makes of those characters. */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "locale/core/gl_collate.h"
#include "locale/core/gl_lcobject.h"
#include "locale/core/gl_thai.h"
#include "locale/core/tests/gl_coll_fixture.h"
#include "locale/core/tests/gl_lcobject_util.h"

namespace
{

using glcoll::show;
using glcoll::sign;

/* The context's sort key through its own method. */
std::string method_key(GlLocale *loc, const std::string &s)
{
    int n = loc->xfrm(loc, nullptr, s.c_str(), 0);
    if (n < 0) return "<error>";
    std::string k(static_cast<size_t>(n) + 1, '\0');
    loc->xfrm(loc, k.data(), s.c_str(), n + 1);
    k.resize(static_cast<size_t>(n));
    return k;
}

/* Every pair of the sample: the context's compare method, the general
** method and the keys agree; returns the number of pairs the method found
** unequal, so a test can see that the sample means something. */
int expect_agreement(GlLocale *loc, const std::vector<std::string> &strings)
{
    std::vector<std::string> keys;
    for (const auto &s : strings)
        keys.push_back(method_key(loc, s));
    int failures = 0, unequal = 0;
    for (size_t i = 0; i < strings.size() && failures < 5; i++) {
        for (size_t j = 0; j < strings.size() && failures < 5; j++) {
            const std::string &a = strings[i], &b = strings[j];
            int m = sign(loc->fcoll(loc, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                    static_cast<int32_t>(b.size())));
            int t = sign(loc->coll(loc, a.c_str(), b.c_str()));
            int g = sign(_qrv_gl_im_mbfscoll(loc, a.data(), static_cast<int32_t>(a.size()),
                                             b.data(), static_cast<int32_t>(b.size())));
            int k = sign(keys[i].compare(keys[j]));
            if (m != g || t != g || k != g) {
                ADD_FAILURE() << show(a) << " vs " << show(b) << ": method " << m << ", terminated "
                              << t << ", general " << g << ", keys " << k;
                failures++;
            }
            unequal += m != 0;
        }
    }
    return unequal;
}

gllc::Loaded load_shipped(const std::string &file)
{
    gllc::Loaded l = gllc::load_whole(gllc::shipped(file));
    EXPECT_EQ(l.read, 0) << file << ": " << l.error;
    EXPECT_EQ(l.finish, 0) << file;
    return l;
}

/* Letters often, every other byte now and then. */
std::vector<std::string> single_byte_alphabet(const std::string &extra)
{
    std::vector<std::string> a;
    for (int rep = 0; rep < 3; rep++)
        for (const char *letters : {"aeiostAEIOST", "bcdnrxzBCDNRXZ"})
            for (const char *p = letters; *p != 0; p++)
                a.emplace_back(1, *p);
    for (int b = 1; b < 256; b++)
        a.emplace_back(1, static_cast<char>(b));
    for (char c : extra)
        for (int rep = 0; rep < 4; rep++)
            a.emplace_back(1, c);
    return a;
}

struct SingleByteCase {
    const char *file;
    std::string extra; /* bytes drawn more often: expansions, accents, blanks */
};

class ShippedSingleByte : public ::testing::TestWithParam<SingleByteCase>
{
};

TEST_P(ShippedSingleByte, FastMethodGeneralMethodAndKeysAgree)
{
    gllc::Loaded l = load_shipped(GetParam().file);
    GlLocale *loc = l.ctx.get();
    ASSERT_EQ(loc->single_byte, 1);
    ASSERT_GT(loc->expansion_count, 0);
    ASSERT_EQ(loc->element_count, 0);
    EXPECT_EQ(_gl_coll_fast_fits(loc), 1);
    EXPECT_EQ(loc->fcoll, _qrv_gl_is_mbfscoll_exp);
    EXPECT_EQ(loc->coll, _gl_is_mbscoll_exp);
    EXPECT_EQ(loc->xfrm, gl_full_mbsxfrm);
    auto strings = glcoll::sample(single_byte_alphabet(GetParam().extra), 420, 8, 21);
    /* Short strings over fewer letters tie often at the first levels. */
    auto ties = glcoll::sample(glcoll::units(GetParam().extra + "aAsS -"), 160, 4, 22);
    strings.insert(strings.end(), ties.begin(), ties.end());
    EXPECT_GT(expect_agreement(loc, strings), 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, ShippedSingleByte,
    ::testing::Values(SingleByteCase{"en_us/0333.lco", "\xDF\xE6\xC6\xE9\xC9\xE8\xA0\xAD\x01"},
                      SingleByteCase{"en_us/04e4.lco",
                                     "\xDF\xE6\x9C\x8C\x99\x85\xE9\xC9\xA0\xAD\x01"},
                      SingleByteCase{"default.lco", "\xDF\xE6\x9C\x99\x85"}));

TEST(ShippedCollation, EnglishOrder)
{
    gllc::Loaded l = load_shipped("en_us/0333.lco");
    GlLocale *loc = l.ctx.get();
    /* Accents, then case, come after the letters; the sharp s sorts as ss
    ** with an accent-like difference of its own. */
    const std::vector<std::string> sorted = {"a",
                                             "A",
                                             "\xE1",
                                             "ab",
                                             "resume",
                                             "Resume",
                                             "r\xE9sum\xE9",
                                             "strasse",
                                             "Strasse",
                                             "stra\xDF"
                                             "e",
                                             "strat"};
    for (size_t i = 0; i + 1 < sorted.size(); i++) {
        SCOPED_TRACE(show(sorted[i]) + " < " + show(sorted[i + 1]));
        EXPECT_LT(loc->coll(loc, sorted[i].c_str(), sorted[i + 1].c_str()), 0);
        EXPECT_LT(method_key(loc, sorted[i]), method_key(loc, sorted[i + 1]));
    }
}

/* UTF-8 is multibyte: the general method serves, and keys agree with it. */
TEST(ShippedCollation, Utf8KeysAgreeWithTheCompare)
{
    gllc::Loaded l = load_shipped("en_us/e01c.lco");
    GlLocale *loc = l.ctx.get();
    EXPECT_EQ(loc->fcoll, _qrv_gl_im_mbfscoll);
    std::vector<std::string> alphabet = {"a",
                                         "e",
                                         "s",
                                         "A",
                                         "S",
                                         " ",
                                         "-",
                                         "\xC3\xA9",
                                         "\xC3\x89",
                                         "\xC3\x9F",
                                         "\xC3\xA6",
                                         "\xC5\x93",
                                         "\xE2\x84\xA2",
                                         "\xE4\xB8\x80",
                                         "\xF0\x9F\x98\x80",
                                         "\x01"};
    auto strings = glcoll::sample(alphabet, 260, 6, 23);
    EXPECT_GT(expect_agreement(loc, strings), 1000);
}

/* The Japanese objects sort in code order: the compare orders characters
** by value, and so do the keys. */
TEST(ShippedCollation, JapaneseCodeOrder)
{
    struct Case {
        const char *file;
        std::vector<std::string> alphabet;
    } cases[] = {{"ja_jp/03a4.lco",
                  {"a", "Z", "\xB1", "\xDF", "\x82\xA0", "\x88\x9F", "\xE0\x40", "\x81\x40"}},
                 {"ja_jp/e007.lco",
                  {"a", "Z", "\x8E\xB1", "\xA4\xA2", "\xB0\xA1", "\x8F\xB0\xA9", "\xA1\xA1"}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        gllc::Loaded l = load_shipped(c.file);
        GlLocale *loc = l.ctx.get();
        EXPECT_EQ(loc->code_order, 1);
        EXPECT_EQ(loc->fcoll, _qrv_gl_im_mbfscoll);
        auto strings = glcoll::sample(c.alphabet, 200, 5, 24);
        EXPECT_GT(expect_agreement(loc, strings), 1000);
    }
}

TEST(ShippedCollation, ThaiLocaleUsesTheThaiRules)
{
    gllc::Loaded l = load_shipped("th_th/e01d.lco");
    GlLocale *loc = l.ctx.get();
    EXPECT_EQ(loc->coll_kind, 2);
    EXPECT_EQ(loc->coll, _gl_thaismocoll);
    EXPECT_EQ(loc->fcoll, _qrv_gl_thaismoncoll);
    EXPECT_EQ(loc->xfrm, _gl_thaismoxfrm);
    /* ขา, ข่า, ข้า, เขา, ไข่ in TIS-620. */
    const std::vector<std::string> sorted = {"\xA2\xD2", "\xA2\xE8\xD2", "\xA2\xE9\xD2",
                                             "\xE0\xA2\xD2", "\xE4\xA2\xE8"};
    for (size_t i = 0; i + 1 < sorted.size(); i++) {
        SCOPED_TRACE(show(sorted[i]));
        EXPECT_LT(loc->coll(loc, sorted[i].c_str(), sorted[i + 1].c_str()), 0);
        EXPECT_LT(_gl_im_mbscoll(loc, sorted[i].c_str(), sorted[i + 1].c_str()), 0);
        EXPECT_LT(method_key(loc, sorted[i]), method_key(loc, sorted[i + 1]));
        EXPECT_EQ(method_key(loc, sorted[i]), glcoll::key(loc, sorted[i]));
    }
}

/* ---- the reader's lists against the compare ---- */

std::string wide_chars(const std::string &s)
{
    std::string out = gllc::hex(static_cast<uint32_t>(s.size()), 1);
    for (unsigned char c : s)
        out += gllc::hex(c, 8);
    return out + "\n";
}

/* Three levels. Positions: 0 every other byte; 1 'a' and 2 'b' weigh the
** same (a class); 3 'c'; 4 '-' and 5 '\'' ignored at every level; 6 'd'
** weighs as the expansion "ae"; 7 'e'; 8 'x'; 9 the element "ch", equal to
** 'c' (so it joins c's class); 10 'y' and 11 'z' weigh the same. */
gllc::Loaded lists_object(int32_t level2_flag)
{
    std::string rows = "800280028002\n"  /* 0 */
                       "000300020002\n"  /* a */
                       "000300020002\n"  /* b */
                       "000400020002\n"  /* c */
                       "000100010001\n"  /* - */
                       "000100010001\n"  /* ' */
                       "400040000003\n"  /* d: ae, ae, own */
                       "000500020002\n"  /* e */
                       "000600020002\n"  /* x */
                       "000400020002\n"  /* ch */
                       "000700030002\n"  /* y */
                       "000700030002\n"; /* z */
    std::string flags = "0001" + gllc::hex(static_cast<uint32_t>(level2_flag), 4) + "0001";
    gllc::Obj o;
    o.collate = "as_specified\n" +
                gllc::table_text({{"a", 1},
                                  {"b", 2},
                                  {"c", 3},
                                  {"-", 4},
                                  {"'", 5},
                                  {"d", 6},
                                  {"e", 7},
                                  {"x", 8},
                                  {"y", 10},
                                  {"z", 11}}) +
                "0\n11 3 1 1 7\n" + flags + "\n" + "2" + gllc::hex(9, 4) + gllc::hex('c', 8) +
                gllc::hex('h', 8) + "\n" + wide_chars("ae") + rows;
    gllc::Loaded l = gllc::load_whole(o.str());
    EXPECT_EQ(l.read, 0) << l.error;
    EXPECT_EQ(l.finish, 0);
    return l;
}

TEST(ShippedCollation, IgnoreAndEquivalenceListsAgreeWithTheCompare)
{
    for (int32_t flag : {1, 2}) {
        SCOPED_TRACE(flag);
        gllc::Loaded l = lists_object(flag);
        GlLocale *loc = l.ctx.get();
        ASSERT_NE(loc->ignore_list, nullptr);
        ASSERT_NE(loc->equiv_list, nullptr);
        std::vector<std::string> ignored;
        for (char **p = loc->ignore_list; *p != nullptr; p++)
            ignored.push_back(gllc::text_of(*p));
        EXPECT_NE(std::find(ignored.begin(), ignored.end(), "-"), ignored.end());
        EXPECT_NE(std::find(ignored.begin(), ignored.end(), "'"), ignored.end());
        /* An ignored character changes nothing, wherever it stands. */
        for (const auto &ig : ignored) {
            for (const std::string &s : {std::string("axe"), std::string("chez")}) {
                std::string with = ig + s + ig + ig;
                SCOPED_TRACE(show(with));
                EXPECT_EQ(loc->coll(loc, with.c_str(), s.c_str()), 0);
                EXPECT_EQ(_gl_im_mbscoll(loc, with.c_str(), s.c_str()), 0);
                EXPECT_EQ(method_key(loc, with), method_key(loc, s));
            }
        }
        /* Members of a class compare equal to its representative, alone
        ** and inside words. */
        int pairs = 0;
        for (const GlEquivPair *p = loc->equiv_list; p->member != nullptr; p++, pairs++) {
            std::string m = gllc::text_of(p->member), r = gllc::text_of(p->representative);
            SCOPED_TRACE(show(m) + " ~ " + show(r));
            EXPECT_EQ(loc->coll(loc, m.c_str(), r.c_str()), 0);
            EXPECT_EQ(_gl_im_mbscoll(loc, ("x" + m + "e").c_str(), ("x" + r + "e").c_str()), 0);
            EXPECT_EQ(method_key(loc, m), method_key(loc, r));
        }
        EXPECT_GE(pairs, 3); /* a-b, c-ch, y-z */
        /* Not equal: the expansion against the letters written out differs
        ** at level 3 only. */
        EXPECT_GT(loc->coll(loc, "d", "ae"), 0);
        EXPECT_LT(loc->coll(loc, "d", "ax"), 0);
    }
}

/* A locale object whose expansion has more characters than the fast
** methods hold keeps the general methods; one of seven gets the fast
** expansion methods. */
TEST(ShippedCollation, LongExpansionKeepsTheGeneralMethods)
{
    for (const std::string expansion : {"abcdefg", "abcdefgh"}) {
        SCOPED_TRACE(expansion);
        std::vector<std::pair<std::string, uint16_t>> positions;
        std::string rows = "8002\n"; /* 0: every other byte */
        for (char c = 'a'; c <= 'h'; c++) {
            positions.emplace_back(std::string(1, c), static_cast<uint16_t>(c - 'a' + 1));
            rows += gllc::hex(static_cast<uint32_t>(c - 'a' + 3), 4) + "\n";
        }
        positions.emplace_back("1", 9);
        rows += "4000\n";
        gllc::Obj o;
        o.collate = "as_specified\n" + gllc::table_text(positions) + "0\n9 1 0 1 10\n0001\n" +
                    wide_chars(expansion) + rows;
        gllc::Loaded l = gllc::load_whole(o.str());
        ASSERT_EQ(l.read, 0) << l.error;
        ASSERT_EQ(l.finish, 0);
        GlLocale *loc = l.ctx.get();
        bool fits = expansion.size() <= 7;
        EXPECT_EQ(loc->fcoll, fits ? _qrv_gl_is_mbfscoll_exp : _qrv_gl_im_mbfscoll);
        EXPECT_EQ(loc->coll, fits ? _gl_is_mbscoll_exp : _gl_im_mbscoll);
        EXPECT_EQ(loc->coll(loc, "1", expansion.c_str()), 0);
        EXPECT_LT(loc->coll(loc, "1", (expansion + "a").c_str()), 0);
        EXPECT_EQ(method_key(loc, "1"), method_key(loc, expansion));
    }
}

} // namespace
