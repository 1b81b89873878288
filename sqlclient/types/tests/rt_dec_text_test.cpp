/*
** DECIMAL text: the parser's edge cases under crafted conventions (point
** '.', separator ',', grouping 3 then 0, 3 then 3, 3 then -1, and two-byte
** UTF-8 point and separator), the non-strict separator switch changed
** between calls, long texts, random values through text and back and
** against an exact reference made with GMP, the fixed-point width table,
** the exponent form with its rounding carry, digit strings and the
** format-driven conversions.
*/
#include "sqlclient/types/rt_dec_text.h"

#include <cstdlib>
#include <cstring>
#include <gmpxx.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/types/rt_conventions.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/tests/dec_text.h"
#include "sqlclient/types/tests/types_child.h"
#include "testsupport/trv_cat.h"

namespace {

rt_conventions_t make_conv(const char *point, const char *sep, const char *grouping)
{
    rt_conventions_t c = {};
    strcpy(c.decimal_point, point);
    c.decimal_point_len = (int32_t)strlen(point);
    strcpy(c.thousands_sep, sep);
    c.thousands_sep_len = (int32_t)strlen(sep);
    memcpy(c.grouping, grouping, strlen(grouping));
    strcpy(c.positive_sign, "+");
    strcpy(c.negative_sign, "-");
    return c;
}

std::string parse(const char *text, const rt_conventions_t &c, int32_t *rc)
{
    dec_t d;
    *rc = dec_parse_text(text, (int32_t)strlen(text), &d, &c);
    return dectest::text_of(d);
}

std::string field(const dec_t &d, int32_t width, int32_t places, int32_t *rc)
{
    char f[64];
    *rc = dec_to_text(&d, f, width, places);
    return std::string(f, (size_t)width);
}

/* The exact value of a DECIMAL as a GMP rational. */
mpq_class exact(const dec_t &d)
{
    mpz_class m = 0;
    for (int i = 0; i < d.ndigits; i++) m = m * 100 + d.digits[i];
    mpq_class q(m);
    int32_t e = d.exponent - d.ndigits;
    mpz_class p;
    mpz_ui_pow_ui(p.get_mpz_t(), 100, (unsigned long)std::abs(e));
    if (e >= 0) q *= p;
    else q /= p;
    q.canonicalize();
    return d.sign == 0 ? -q : q;
}

/* The exact value of plain decimal text ("-12.345e-7"). */
mpq_class exact_text(const std::string &t)
{
    size_t epos = t.find_first_of("eE");
    std::string mant = t.substr(0, epos);
    long ex = epos == std::string::npos ? 0 : std::stol(t.substr(epos + 1));
    size_t point = mant.find('.');
    if (point != std::string::npos) {
        ex -= (long)(mant.size() - point - 1);
        mant.erase(point, 1);
    }
    mpq_class q(mpz_class(mant, 10));
    mpz_class p;
    mpz_ui_pow_ui(p.get_mpz_t(), 10, (unsigned long)std::labs(ex));
    if (ex >= 0) q *= p;
    else q /= p;
    q.canonicalize();
    return q;
}

} // namespace

TEST(DecText, ParserTable)
{
    typestest::in_child({}, [] {
        rt_conventions_t c = make_conv(".", ",", "\3\0");
        struct Case {
            const char *text;
            int32_t rc;
            const char *value;
        } cases[] = {{"  -1,234.5  ", 0, "-1234.5"},
                     {"1,23", -1213, "0"},
                     {"1,234,567", 0, "1234567"},
                     {"12,34", -1213, "0"},
                     {"1,2", -1213, "0"},
                     {"1.2.3", -1213, "0"},
                     {"12abc", -1213, "0"},
                     {"    ", 0, "NULL"},
                     {".", 0, "0"},
                     {"0x1F", 0, "31"},
                     {"-0x10", 0, "-16"},
                     {"0x80000000", 0, "NULL"},
                     {"0x1G", -1213, "0"},
                     {"1e125", 0, nullptr}, /* its 126 digits are checked below */
                     {"1e126", -1200, "0"},
                     {"1e-132", -1201, "0"},
                     {"1e4294967296", -1200, "0"},
                     {"1e-4294967296", -1201, "0"},
                     {"1e99999999999999999999", -1200, "0"},
                     {"5e", 0, "5"},
                     {"5e+", 0, "5"},
                     {"12\nxyz", 0, "12"},
                     {"12 3", -1213, "0"},
                     {"1,234.5,6", -1213, "0"},
                     {"+7", 0, "7"},
                     {"x", -1213, "0"},
                     {"0.00012", 0, "0.00012"},
                     {"000123.4500", 0, "123.45"}};
        for (const auto &k : cases) {
            int32_t rc = 0;
            std::string v = parse(k.text, c, &rc);
            EXPECT_EQ(rc, k.rc) << k.text;
            if (k.value != nullptr) { EXPECT_EQ(v, k.value) << k.text; }
        }
        int32_t rc = 0;
        EXPECT_EQ(parse("1e125", c, &rc), trvtest::cat("1", std::string(125, '0')));
        /* 40 digits: the first 32 kept, the rest zeros, no rounding. */
        std::string forty = "1234567890123456789012345678901299999999";
        EXPECT_EQ(parse(forty.c_str(), c, &rc), trvtest::cat("12345678901234567890123456789012", std::string(8, '0')));
        EXPECT_EQ(rc, 0);
        /* Beyond the range without an exponent: pinned by the builder. */
        std::string huge = trvtest::cat("1", std::string(130, '0'));
        parse(huge.c_str(), c, &rc);
        EXPECT_EQ(rc, -1200);
        /* Long texts are copied whole. */
        std::string longtext = "   " + std::string(50, '0') + "42.5" + std::string(30, ' ');
        EXPECT_EQ(parse(longtext.c_str(), c, &rc), "42.5");
        EXPECT_EQ(rc, 0);
    });
}

TEST(DecText, GroupingVariantsAndStrictSwitch)
{
    typestest::in_child({}, [] {
        rt_conventions_t c33 = make_conv(".", ",", "\3\3");
        rt_conventions_t cm1 = make_conv(".", ",", "\3\xff");
        int32_t rc = 0;
        EXPECT_EQ(parse("1,234,567", c33, &rc), "1234567");
        EXPECT_EQ(rc, 0);
        parse("1,234", c33, &rc);
        EXPECT_EQ(rc, -1213) << "the second size is not exceeded and a separator was met";
        parse("1,234", cm1, &rc);
        EXPECT_EQ(rc, -1213) << "no further grouping: what remains must be separators";
        EXPECT_EQ(parse("1234", cm1, &rc), "1234");
        EXPECT_EQ(rc, 0);
        rt_conventions_t c30 = make_conv(".", ",", "\3\0");
        parse("1,23", c30, &rc);
        EXPECT_EQ(rc, -1213);
        setenv("QRV_NOT_STRICT_THOUS_SEP", "1", 1);
        EXPECT_EQ(parse("1,23", c30, &rc), "123");
        EXPECT_EQ(rc, 0);
        setenv("QRV_NOT_STRICT_THOUS_SEP", "0", 1);
        parse("1,23", c30, &rc);
        EXPECT_EQ(rc, -1213) << "looked up on every call";
        /* A two-byte point (U+00B7) and a two-byte separator (U+00A0). */
        rt_conventions_t u = make_conv("\xc2\xb7", "\xc2\xa0", "\3\0");
        EXPECT_EQ(parse("-1\xc2\xa0" "234\xc2\xb7" "5", u, &rc), "-1234.5");
        EXPECT_EQ(rc, 0);
        parse("12\xc2\xa0" "34", u, &rc);
        EXPECT_EQ(rc, -1213);
        EXPECT_EQ(parse("\xc2\xb7" "25", u, &rc), "0.25");
        parse("1.5", u, &rc);
        EXPECT_EQ(rc, -1213) << "'.' is not this locale's point";
    });
}

TEST(DecText, FixedWidthTable)
{
    typestest::in_child({}, [] {
        struct Case {
            const char *value;
            int32_t width, places, rc;
            const char *text;
        } cases[] = {{"1234.5", 8, 2, 0, "1234.50 "},   {"1234.5", 6, 2, 0, "1234.5"},
                     {"1234.5", 5, 2, 0, "1235 "},      {"1234.5", 4, 2, 0, "1235"},
                     {"1234.5", 3, 2, -1, "***"},       {"-0.001", 6, 2, 0, "0.00  "},
                     {"-0.005", 6, 2, 0, "-0.01 "},     {"12", 6, -1, 0, "12.0  "},
                     {"0.5", 6, -1, 0, "0.5   "},       {"1200", 8, -1, 0, "1200.0  "},
                     {"0", 4, -1, 0, "0.0 "},           {"-5", 4, 0, 0, "-5  "},
                     {"-0.000012345", 10, -1, 0, "-1.235e-05"},
                     {"999.99", 6, 1, 0, "1000.0"},     {"NULL", 5, 2, 0, "     "}};
        for (const auto &k : cases) {
            int32_t rc = 0;
            EXPECT_EQ(field(dectest::dec(k.value), k.width, k.places, &rc), k.text) << k.value << " " << k.width;
            EXPECT_EQ(rc, k.rc) << k.value << " " << k.width;
        }
        char f[4];
        dec_t one = dectest::dec("1");
        EXPECT_EQ(dec_to_text(&one, f, 0, 2), -1);
        EXPECT_EQ(dec_to_text(&one, f, -1, 2), -1);
    });
}

/* A carry into a new leading digit that makes the exponent 100 takes its
** third exponent character from the mantissa digits: the text stays in the
** field. */
TEST(DecText, ExponentFormCarry)
{
    typestest::in_child({}, [] {
        dec_t d;
        /* 9.9999e99: the exponent 99 has two digits until rounding makes
        ** the value 1e100. */
        ASSERT_EQ(dectest::dec_of("99.999", &d, 49), 0);
        for (int32_t width = 6; width <= 8; width++) {
            char f[16];
            memset(f, '#', sizeof f);
            int32_t rc = dec_to_text(&d, f, width, 0);
            std::string s(f, (size_t)width);
            EXPECT_EQ(rc, 0) << width;
            EXPECT_EQ(f[width], '#') << "nothing past the field";
            EXPECT_EQ(s.substr(0, 5), "1e100") << s;
        }
        ASSERT_EQ(dectest::dec_of("9.5", &d, -50), 0); /* 9.5e-100 */
        char f[16];
        int32_t rc = dec_to_text(&d, f, 8, -1);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(std::string(f, 8), "9.5e-100");
    });
}

/* Random values of 1 to 32 digits: text and back gives the value, and
** both directions agree with the exact reference. */
TEST(DecText, RandomRoundTripsAgainstExactReference)
{
    typestest::in_child({}, [] {
        std::mt19937_64 rng(32);
        for (int i = 0; i < 3000; i++) {
            int nd = 1 + (int)(rng() % 32);
            std::string digits;
            for (int k = 0; k < nd; k++) digits += (char)('0' + rng() % 10);
            if (digits[0] == '0') digits[0] = '7';
            int shift = (int)(rng() % 61) - 30;
            std::string text = (rng() & 1 ? "-" : "") + digits + "e" + std::to_string(shift - nd / 2);
            dec_t d;
            int32_t rc = dec_from_text(text.c_str(), (int32_t)text.size(), &d);
            ASSERT_EQ(rc, 0) << text;
            /* Digits are kept from the first pair on: 32 when the
            ** integer digit count is even, 31 when it is odd. */
            int e10 = nd + shift - nd / 2;
            int keep = e10 % 2 != 0 ? 31 : 32;
            std::string kept = text;
            if (nd > keep) {
                std::string cut = digits.substr(0, (size_t)keep);
                kept = (text[0] == '-' ? "-" : "") + cut + "e" + std::to_string(shift - nd / 2 + (nd - keep));
            }
            EXPECT_EQ(exact(d), exact_text(kept)) << text;
            char f[80];
            ASSERT_EQ(dec_to_text(&d, f, 79, -1), 0) << text;
            f[79] = '\0';
            dec_t back;
            ASSERT_EQ(dec_from_text(f, 79, &back), 0) << f;
            EXPECT_EQ(dec_compare(&d, &back), 0) << text << " -> " << f;
            std::string shown(f);
            shown.erase(shown.find_last_not_of(' ') + 1);
            EXPECT_EQ(exact_text(shown), exact(d)) << shown;
        }
    });
}

TEST(DecText, DigitStrings)
{
    typestest::in_child({}, [] {
        dec_t d = dectest::dec("123.456");
        int32_t dp = 0, neg = 0;
        const char *s = dec_to_digits(&d, 4, &dp, &neg);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, "1235");
        EXPECT_EQ(dp, 3);
        s = dec_to_digits_frac(&d, 1, &dp, &neg);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, "1235");
        EXPECT_EQ(dp, 3);
        d = dectest::dec("0.0004");
        EXPECT_EQ(dec_to_digits_frac(&d, 2, &dp, &neg), nullptr);
        char buf[16] = "x";
        EXPECT_EQ(dec_to_digits_frac_buf(&d, 2, &dp, &neg, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "");
        d = dectest::dec("0");
        s = dec_to_digits(&d, 5, &dp, &neg);
        EXPECT_STREQ(s, "00000");
        EXPECT_EQ(dp, 0);
        d = dectest::dec("-99.96");
        ASSERT_EQ(dec_to_digits_buf(&d, 3, &dp, &neg, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "100");
        EXPECT_EQ(dp, 3);
        EXPECT_EQ(neg, 1);
        EXPECT_EQ(dec_to_digits_buf(&d, 20, &dp, &neg, buf, sizeof buf), -1273);
        dec_t bad = d;
        bad.digits[0] = 150;
        EXPECT_EQ(dec_to_digits_buf(&bad, 3, &dp, &neg, buf, sizeof buf), -1);
        /* A request larger than the area grows it. */
        d = dectest::dec("1.5");
        s = dec_to_digits(&d, 500, &dp, &neg);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(strlen(s), 500u);
    });
}

TEST(DecText, FormatDriven)
{
    typestest::in_child({}, [] {
        EXPECT_EQ(number_format_kind("%.2f"), 1);
        EXPECT_EQ(number_format_kind("%5d"), 2);
        EXPECT_EQ(number_format_kind("%s"), 0);
        EXPECT_EQ(number_format_kind("%f and %f"), -1);
        EXPECT_EQ(number_format_kind("100%% %e %%"), 1);
        EXPECT_EQ(number_format_kind("plain"), 0);
        dec_t d = dectest::dec("40000");
        char buf[32];
        EXPECT_EQ(dec_to_text_format(buf, sizeof buf, &d, "%d"), -1);
        d = dectest::dec("1.25");
        ASSERT_EQ(dec_to_text_format(buf, sizeof buf, &d, "%.1f"), 0);
        EXPECT_STREQ(buf, "1.2");
        ASSERT_EQ(dec_to_text_format(buf, sizeof buf, &d, nullptr), 0);
        EXPECT_STREQ(buf, "1.25");
        dec_t out;
        ASSERT_EQ(dec_from_text_format(&out, "12.5", "%f"), 0);
        EXPECT_EQ(dectest::text_of(out), "12.5");
        ASSERT_EQ(dec_from_text_format(&out, "-32768", "%d"), 0);
        EXPECT_EQ(out.sign, -1) << "the SMALLINT NULL";
        EXPECT_EQ(dec_from_text_format(&out, "abc", "%s"), -1);
        ASSERT_EQ(dec_from_text_format(&out, " 7.5 ", nullptr), 0);
        EXPECT_EQ(dectest::text_of(out), "7.5");
    });
}

/* The FLOAT text variant: the locale's negative sign even on a value that
** shows as zero, and places past the last non-zero digit left as NULs. */
TEST(DecText, LocaleSignVariant)
{
    typestest::in_child({}, [] {
        char f[8];
        memset(f, '#', sizeof f);
        dec_t d = dectest::dec("-0.001");
        ASSERT_EQ(dec_to_text_locale_sign(&d, f, 6, 2), 0);
        EXPECT_EQ(std::string(f, 7), "-0.00 #");
        memset(f, '#', sizeof f);
        d = dectest::dec("0.5");
        ASSERT_EQ(dec_to_text_locale_sign(&d, f, 6, 3), 0);
        EXPECT_EQ(std::string(f, 7), std::string("0.5\0\0 #", 7));
        memset(f, '#', sizeof f);
        d = dectest::dec("-12.25");
        ASSERT_EQ(dec_to_text_locale_sign(&d, f, 7, 2), 0);
        EXPECT_EQ(std::string(f, 8), "-12.25 #");
    });
}

/* The shortcut for plain texts against the general reader: the same status
** and the same value (every byte of it) for a table of texts under several
** conventions (fallback, '.' with ',', ',' with '.', no positive sign, a
** two-byte point and separator, a two-byte sign), then for random texts
** over the bytes that matter. Each text is handed as an exact-size heap
** copy without a terminator, so a read past its length is caught. */
TEST(DecText, PlainShortcutMatchesGeneralReader)
{
    typestest::in_child({}, [] {
        std::vector<rt_conventions_t> convs;
        convs.push_back(make_conv(".", "", ""));
        convs.push_back(make_conv(".", ",", "\3\0"));
        convs.push_back(make_conv(",", ".", "\3\3"));
        rt_conventions_t nopos = make_conv(".", ",", "\3\0");
        nopos.positive_sign[0] = '\0';
        convs.push_back(nopos);
        convs.push_back(make_conv("\xc2\xb7", "\xc2\xa0", "\3\0"));
        rt_conventions_t longsign = make_conv(".", "", "");
        strcpy(longsign.negative_sign, "\xe2\x88\x92");
        convs.push_back(longsign);
        rt_conventions_t blanksep = make_conv(",", " ", "\3\0");
        convs.push_back(blanksep);

        auto same = [](const std::string &t, const rt_conventions_t *c) {
            char *exact = static_cast<char *>(malloc(t.size() > 0 ? t.size() : 1));
            memcpy(exact, t.data(), t.size());
            dec_t fast, slow;
            memset(&fast, 0xa5, sizeof fast);
            memset(&slow, 0xa5, sizeof slow);
            int32_t rf = dec_parse_text(exact, (int32_t)t.size(), &fast, c);
            int32_t rs = dec_parse_text_general(exact, (int32_t)t.size(), &slow, c);
            free(exact);
            EXPECT_EQ(rf, rs) << "text [" << t << "]";
            EXPECT_EQ(memcmp(&fast, &slow, sizeof fast), 0) << "text [" << t << "]";
        };

        const std::string table[] = {"0", "7", "-7", "+7", "  12  ", "12.", ".5", "-.5", ".", "-", "+", "-.",
                               "00000.000", "0.0001", "-0000123.4500", "1..2", "1.2.3", "12 3", "- 5",
                               "0x1F", "0X", "1e5", "1E-3", "12\n", "1,234", "1,234.5", "1.234,5", "abc",
                               "12a", "+-1", "--1", "  -  ", "1234567890123456789012345678901234567890",
                               "0.00000000000000000000000000000000000000001234",
                               "99999999999999999999999999999999.5", "9999999999999999999999999999999999",
                               trvtest::cat("1", std::string(300, '0')), trvtest::cat("0.", std::string(300, '0'), "1"),
                               "-1\xc2\xb7" "5", "\xe2\x88\x92" "3.5", "12\xc2", "\xff\xfe", "1 234,5"};
        std::vector<const rt_conventions_t *> each = {nullptr};
        for (const auto &c : convs) each.push_back(&c);
        for (const auto *c : each) {
            for (const std::string &t : table) {
                same(t, c);
                /* Cut at every length, the end of the text in the middle of
                ** a sign, a point or a digit run. */
                for (size_t k = 0; k < t.size() && k < 48; k++) same(t.substr(0, k), c);
            }
            /* A NUL inside the length ends the text. */
            same(std::string("12\0" "34", 5), c);
            same(std::string("", 0), c);
        }
        std::mt19937 rng(20261213);
        const char alphabet[] = "0123456789000.,- +eEx\n\xc2\xb7";
        for (int i = 0; i < 20000; i++) {
            std::string t;
            size_t n = rng() % 24;
            for (size_t k = 0; k < n; k++) t += alphabet[rng() % (sizeof alphabet - 1)];
            same(t, i % 2 == 0 ? &convs[i / 2 % convs.size()] : nullptr);
        }
    });
}
