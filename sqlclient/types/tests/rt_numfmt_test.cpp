/*
** Tests of the number masks: a table of masks and values run under four
** sets of conventions (the default '.' and ',' with '$' in front; DBMONEY
** with ',' as the decimal point and '.' as the separator, with long front
** and back symbols, and with a back symbol only), '#' and '&' masks against
** the C library's fixed-point text, the monetary separators of MONEY
** values, NULLs of every entry point, errors, and results that would
** outgrow the output (multibyte separators, long symbols) refused without
** a byte written past the caller's 82 bytes. Each set of conventions runs
** in a child process of its own, since a locale state loads them once.
*/
#include "sqlclient/types/rt_numfmt.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/types/rt_conventions.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/tests/dec_text.h"
#include "sqlclient/types/tests/types_child.h"
#include "sqlclient/types/tests/value_make.h"
#include "testsupport/trv_cat.h"

namespace {

/* The caller's buffer of RT_NUMFMT_OUT_MAX + 1 bytes, on the heap so that
** a byte written past it is caught by the sanitizer build. */
struct Buffer {
    std::unique_ptr<char[]> bytes{new char[RT_NUMFMT_OUT_MAX + 1]};
    Buffer() { memset(bytes.get(), 'x', RT_NUMFMT_OUT_MAX + 1); }
    char *get() { return bytes.get(); }
    std::string text() const { return std::string(bytes.get()); }
};

/* The value is DECIMAL text ("NULL" for a NULL). In expected, '.' stands
** for the decimal point, ',' for the thousands separator, '$' for the
** front symbol and '@' for the back symbol of the conventions in force. */
struct MaskCase {
    const char *value;
    const char *mask;
    const char *expected;
};

const MaskCase k_masks[] = {
    {"1234.5", "#,###.##", "1,234.50"},
    {"1234.5", "###,###.##", "  1,234.50"},
    {"1234.5", "***,***.**", "**1,234.50"},
    {"1234.5", "&&&,&&&.&&", "001,234.50"},
    {"-1234.5", "-#,###.##", "-1,234.50"},
    {"-1234.5", "---,---.--", " -1,234.50"},
    {"-1234.5", "((#,###.##)", " (1,234.50)"},
    {"1234.5", "((#,###.##)", "  1,234.50 "},
    {"1234.5", "$$$,$$$.$$", " $1,234.50"},
    {"1234.5", "$$$$$.$$", "$1234.50"},
    {"1234.5", "$##,###.##", "$ 1,234.50"},
    {"-5", "+++", " -5"},
    {"5", "+++", " +5"},
    {"1234.5", "<<<<<<<.<<", "1234.50"},
    {"12345", "##,###", "12,345"},
    {"12345", "#,###", "*****"},
    {"0.5", "##.##", "  .50"},
    {"0.5", "&&.&&", "00.50"},
    {"1.005", "#.##", "1.01"},
    {"-1.005", "-#.##", "-1.01"},
    {"NULL", "###.##", "      "},
    {"1", "", ""},
    /* Beyond the table above. */
    {"12.5", "###.##@", " 12.50@"},
    {"-12.5", "-$###.##@", "-$ 12.50@"},
    {"12.5", "-$###.##@", " $ 12.50@"},
    /* A sign after the point is a digit position; its symbol then finds
    ** no place and the result is stars. */
    {"12.5", "##.##-", "******"},
    {"123456", "$$$$$", "*****"},        /* the floating run filled by digits */
    {"1234", "-###", "****"},            /* the sign has no place left */
    {"-7", "###", "  7"},                /* a mask without a sign drops it */
    {"0", "###", "   "},
    {"0", "##&", "  0"},
    {"0.004", "#.##", " .00"},
    {"0.005", "&.&&", "0.01"},
    {"0.0005", "&.&&", "0.00"},
    {"-0.001", "-&.&&", "-0.00"}, /* the sign of the value, not of its rounding */
    {"9.995", "##.##", "10.00"},
    {"1234567", "#,###,###", "1,234,567"},
    {"1234567", "&,&&&,&&&,&&&", "00001,234,567"},
    {"42", "Total: ###!", "Total:  42!"},
    {"3.14159", "#.####", "3.1416"},
    {"3.7", "###", "  4"},
    {"2.5", "##", " 3"},
    {"-2.5", "--#", " -3"},
    {"-2.5", "-##", "- 3"},
    /* Two points: rounded to the positions after the first, laid out
    ** after the last; the other point is printed where it stands. */
    {"1.25", "##.#.##", "  .1.25"},
};

/* The conventions a child checks the table under. */
struct Conventions {
    const char *dbmoney; /* null: unset */
    const char *point, *separator, *front, *back;
};

const Conventions k_conventions[] = {
    {nullptr, ".", ",", "$", " "},
    {"DM,Euro", ",", ".", "DM", "Euro"},
    {"$,", ",", ".", "$", " "},
    {".USD", ".", ",", " ", "USD"},
};

std::string expand(const char *pattern, const Conventions &c)
{
    std::string out;
    for (const char *p = pattern; *p != '\0'; p++) {
        switch (*p) {
        case '.': out += c.point; break;
        case ',': out += c.separator; break;
        case '$': out += c.front; break;
        case '@': out += c.back; break;
        default: out += *p; break;
        }
    }
    return out;
}

int32_t format_text(const char *value, const char *mask, Buffer &buf)
{
    rt_value_t v = valtest::v_dec(value);
    if (strcmp(value, "NULL") == 0) v.indicator = -1;
    return rt_format_number(&v, mask, buf.get());
}

std::string format_ok(const char *value, const char *mask)
{
    Buffer buf;
    int32_t rc = format_text(value, mask, buf);
    EXPECT_EQ(rc, 0) << value << " " << mask;
    return rc == 0 ? buf.text() : std::string("<") + std::to_string(rc) + ">";
}

rt_conventions_t *conv() { return rt_thread_locale_state()->money.conventions; }

} // namespace

TEST(RtNumfmt, MaskTableUnderEachConventions)
{
    for (const Conventions &c : k_conventions) {
        std::map<std::string, std::string> env;
        if (c.dbmoney != nullptr) env["DBMONEY"] = c.dbmoney;
        typestest::in_child(env, [&] {
            ASSERT_EQ(rt_locale_ready(), 0);
            for (const MaskCase &m : k_masks)
                EXPECT_EQ(format_ok(m.value, m.mask), expand(m.expected, c))
                    << "DBMONEY " << (c.dbmoney ? c.dbmoney : "unset") << ", " << m.value << " with '" << m.mask
                    << "'";
        });
    }
}

TEST(RtNumfmt, MaskLengthLimits)
{
    typestest::in_child({}, [] {
        std::string mask80(80, '#'), mask81(81, '#');
        EXPECT_EQ(format_ok("7", mask80.c_str()), std::string(79, ' ') + "7");
        Buffer buf;
        EXPECT_EQ(format_text("7", mask81.c_str(), buf), RT_NUMFMT_E_MASK);
        EXPECT_EQ(buf.get()[0], 'x') << "nothing written on an error";
        /* Even a NULL value refuses the mask before making its blanks. */
        EXPECT_EQ(format_text("NULL", mask81.c_str(), buf), RT_NUMFMT_E_MASK);
        rt_value_t v = valtest::v_dec("1");
        EXPECT_EQ(rt_format_number(nullptr, "#", buf.get()), RT_NUMFMT_E_MASK);
        EXPECT_EQ(rt_format_number(&v, nullptr, buf.get()), RT_NUMFMT_E_MASK);
        EXPECT_EQ(rt_format_number(&v, "#", nullptr), RT_NUMFMT_E_MASK);
    });
}

/* '#' masks with a floating '-' against "%*.*f", '&' masks against
** "%0*.*f", for values exact at the mask's precision, through DECIMAL and
** double; integers through the 32-bit entry point. */
TEST(RtNumfmt, DigitMasksAgreeWithFixedPoint)
{
    typestest::in_child({}, [] {
        std::mt19937 rng(20261212);
        for (int round = 0; round < 400; round++) {
            int32_t places = (int32_t)(rng() % 5);
            int64_t m = (int64_t)(rng() % 1000000000u);
            bool negative = m != 0 && rng() % 3 == 0;
            double scale = std::pow(10.0, places);
            double x = (negative ? -1 : 1) * (double)m / scale;
            /* The DECIMAL text of m / 10^places, exactly. */
            std::string digits = std::to_string(m);
            if ((int32_t)digits.size() <= places) digits.insert(0, (size_t)(places + 1 - digits.size()), '0');
            std::string text = trvtest::cat(negative ? "-" : "", digits);
            if (places > 0) text.insert(text.size() - (size_t)places, 1, '.');

            std::string frac = places > 0 ? trvtest::cat(".", std::string((size_t)places, '#')) : "";
            std::string hash = std::string(12, '-') + "&" + frac;
            char want[64];
            snprintf(want, sizeof want, "%*.*f", (int)hash.size(), places, x);
            EXPECT_EQ(format_ok(text.c_str(), hash.c_str()), want) << text;
            Buffer buf;
            ASSERT_EQ(double_to_text_mask(x, hash.c_str(), buf.get()), 0);
            EXPECT_EQ(buf.text(), want) << "double " << text;

            std::string amp =
                std::string(12, '&') + (places > 0 ? trvtest::cat(".", std::string((size_t)places, '&')) : "");
            snprintf(want, sizeof want, "%0*.*f", (int)amp.size(), places, std::fabs(x));
            EXPECT_EQ(format_ok(text.c_str() + (negative ? 1 : 0), amp.c_str()), want) << text;
        }
        for (int round = 0; round < 200; round++) {
            int32_t x = (int32_t)rng();
            if (x == INT32_MIN) continue;
            char want[32];
            snprintf(want, sizeof want, "%*d", 12, x);
            Buffer buf;
            ASSERT_EQ(long_to_text_mask(x, "-----------&", buf.get()), 0);
            EXPECT_EQ(buf.text(), want);
        }
    });
}

TEST(RtNumfmt, EntryPointsAndNullPatterns)
{
    typestest::in_child({}, [] {
        Buffer buf;
        ASSERT_EQ(long_to_text_mask(-1234, "-#,###", buf.get()), 0);
        EXPECT_EQ(buf.text(), "-1,234");
        ASSERT_EQ(long_to_text_mask(INT32_MIN, "-#,###", buf.get()), 0);
        EXPECT_EQ(buf.text(), "      ");
        double all_ones;
        memset(&all_ones, 0xff, sizeof all_ones);
        ASSERT_EQ(double_to_text_mask(all_ones, "##.##", buf.get()), 0);
        EXPECT_EQ(buf.text(), "     ");
        ASSERT_EQ(double_to_text_mask(-0.25, "-&.&&", buf.get()), 0);
        EXPECT_EQ(buf.text(), "-0.25");
        dec_t d = dectest::dec("1.005");
        ASSERT_EQ(dec_to_text_mask(&d, "&.&&", buf.get()), 0);
        EXPECT_EQ(buf.text(), "1.01");
        dec_set_null(&d);
        ASSERT_EQ(dec_to_text_mask(&d, "&.&&", buf.get()), 0);
        EXPECT_EQ(buf.text(), "    ");
        EXPECT_EQ(dec_to_text_mask(nullptr, "&", buf.get()), RT_NUMFMT_E_MASK);
    });
}

TEST(RtNumfmt, ValuesOfOtherTypes)
{
    typestest::in_child({}, [] {
        Buffer buf;
        rt_value_t v = valtest::v_text("  12.5");
        ASSERT_EQ(rt_format_number(&v, "##.##", buf.get()), 0);
        EXPECT_EQ(buf.text(), "12.50");
        v = valtest::v_text("abc");
        memset(buf.get(), 'x', RT_NUMFMT_OUT_MAX + 1);
        EXPECT_EQ(rt_format_number(&v, "##.##", buf.get()), -1213);
        EXPECT_EQ(buf.get()[0], 'x');
        v = valtest::v_int(-42, SQL_SMALLINT);
        ASSERT_EQ(rt_format_number(&v, "((##)", buf.get()), 0);
        EXPECT_EQ(buf.text(), " (42)");
        v = valtest::v_big(1234567890123LL);
        ASSERT_EQ(rt_format_number(&v, "#,###,###,###,###", buf.get()), 0);
        EXPECT_EQ(buf.text(), "1,234,567,890,123");
        v = valtest::v_null(SQL_INTEGER);
        ASSERT_EQ(rt_format_number(&v, "#", buf.get()), 0);
        EXPECT_EQ(buf.text(), " ");
    });
}

/* MONEY values, and masks with '$' or '@', take the monetary separators;
** other values the numeric ones. */
TEST(RtNumfmt, MonetarySeparatorsForMoney)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        ASSERT_GE(dbmoney_load(), 0);
        rt_conventions_t *c = conv();
        ASSERT_NE(c, nullptr);
        strcpy(c->mon_decimal_point, ":");
        c->mon_decimal_point_len = 1;
        strcpy(c->mon_thousands_sep, "'");
        c->mon_thousands_sep_len = 1;
        EXPECT_EQ(format_ok("1234.5", "#,###.##"), "1,234.50");
        EXPECT_EQ(format_ok("1234.5", "$#,###.##"), "$1'234:50");
        EXPECT_EQ(format_ok("1234.5", "#,###.##@"), "1'234:50 ");
        Buffer buf;
        rt_value_t money = valtest::v_dec("1234.5", SQL_MONEY);
        ASSERT_EQ(rt_format_number(&money, "#,###.##", buf.get()), 0);
        EXPECT_EQ(buf.text(), "1'234:50");
        /* An empty monetary separator falls back to the numeric one; an
        ** empty numeric one becomes a blank. */
        c->mon_thousands_sep[0] = '\0';
        c->mon_thousands_sep_len = 0;
        c->decimal_point[0] = '\0';
        c->decimal_point_len = 0;
        EXPECT_EQ(format_ok("1234.5", "$#,###.##"), "$1,234:50");
        EXPECT_EQ(format_ok("1234.5", "#,###.##"), "1,234 50");
    });
}

TEST(RtNumfmt, DigitsThatDoNotFit)
{
    typestest::in_child({}, [] {
        Buffer buf;
        std::string mask = "#." + std::string(60, '#');
        EXPECT_EQ(format_text("1234567890123456789012345678901", mask.c_str(), buf), -1273);
        EXPECT_EQ(buf.get()[0], 'x');
        /* The same digits with fewer places fit and overflow the mask. */
        EXPECT_EQ(format_ok("1234567890123456789012345678901", "###.##"), "******");
    });
}

/* Multibyte separators and long symbols: what fits is written whole; what
** would outgrow the output is refused with nothing written, in a buffer of
** exactly RT_NUMFMT_OUT_MAX + 1 bytes. */
TEST(RtNumfmt, OutputLongerThanItsBound)
{
    const char *nnbsp = "\xE2\x80\xAF"; /* a three-byte separator */
    typestest::in_child({{"CLIENT_LOCALE", "en_US.utf8"}}, [&] {
        ASSERT_EQ(rt_locale_ready(), 0);
        ASSERT_GE(dbmoney_load(), 0);
        rt_conventions_t *c = conv();
        ASSERT_NE(c, nullptr);
        strcpy(c->thousands_sep, nnbsp);
        c->thousands_sep_len = 3;
        EXPECT_EQ(format_ok("1234.5", "#,###.##"), std::string("1") + nnbsp + "234.50");
        std::string mask;
        for (int i = 0; i < 20; i++) mask += ",###";
        mask = "#" + mask.substr(1);
        ASSERT_EQ(mask.size(), 80u);
        /* 32 digits bring 10 separators of 3 bytes: 100 bytes of output. */
        Buffer buf;
        EXPECT_EQ(format_text("12345678901234567890123456789012", mask.c_str(), buf), RT_NUMFMT_E_MASK);
        EXPECT_EQ(buf.get()[0], 'x');
        /* Three digits need no separator: 80 bytes. Four need one, two
        ** bytes more than the bound; a mask a byte shorter fits exactly. */
        EXPECT_EQ(format_ok("123", mask.c_str()), std::string(77, ' ') + "123");
        EXPECT_EQ(format_text("1234", mask.c_str(), buf), RT_NUMFMT_E_MASK);
        std::string exact = format_ok("1234", mask.substr(1).c_str());
        EXPECT_EQ(exact.size(), (size_t)RT_NUMFMT_OUT_MAX);
        EXPECT_EQ(exact.substr(exact.size() - 7), std::string("1") + nnbsp + "234");
        /* A multibyte literal is copied whole, even where its bytes would
        ** not be a mask character on their own. */
        EXPECT_EQ(format_ok("5", "\xE2\x82\xAC##"), "\xE2\x82\xAC 5");
    });
    typestest::in_child({{"DBMONEY", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd"}}, [] {
        const std::string front = "ABCDEFGHIJKLMNOPQRSTUVWXYZab";
        EXPECT_EQ(format_ok("1234.5", "$$$$$.$$"), front + "1234c50");
        EXPECT_EQ(format_ok("1234.5", "$$$$$.$$@"), front + "1234c50d");
        std::string mask = "$" + std::string(79, '#');
        Buffer buf;
        EXPECT_EQ(format_text("1", mask.c_str(), buf), RT_NUMFMT_E_MASK);
        EXPECT_EQ(buf.get()[0], 'x');
        /* 53 mask bytes and 28 of the symbol: exactly the bound. */
        mask = "$" + std::string(53, '#');
        std::string out = format_ok("1", mask.c_str());
        EXPECT_EQ(out.size(), (size_t)RT_NUMFMT_OUT_MAX);
        EXPECT_EQ(out.substr(0, 28), front);
        mask = "$" + std::string(54, '#');
        EXPECT_EQ(format_text("1", mask.c_str(), buf), RT_NUMFMT_E_MASK);
        /* A run of stars as long as the output would have been. */
        EXPECT_EQ(format_ok("123456", "$$$$$"), "*****");
    });
}

/* In a code set whose trail bytes include '@' (0x40), a character ending in
** that byte is a literal, not the back symbol's floating position, and does
** not turn the mask into a currency mask. */
TEST(RtNumfmt, MultibyteLiteralsInShiftJis)
{
    typestest::in_child({{"CLIENT_LOCALE", "ja_JP.sjis-s"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        ASSERT_EQ(rt_context_single_byte(rt_thread_locale_context()), 0);
        const std::string space = "\x81\x40"; /* the ideographic space */
        EXPECT_EQ(format_ok("12", ("###" + space).c_str()), " 12" + space);
        EXPECT_EQ(format_ok("-12", ("--#" + space + "#").c_str()), " -1" + space + "2");
        /* Nor does it make the mask a currency mask. */
        ASSERT_GE(dbmoney_load(), 0);
        strcpy(conv()->mon_decimal_point, ":");
        conv()->mon_decimal_point_len = 1;
        EXPECT_EQ(format_ok("1.5", ("#.#" + space).c_str()), "1.5" + space);
        EXPECT_EQ(format_ok("1.5", "$#.#"), std::string(rt_thread_locale_state()->money.front_symbol) + "1:5");
        /* A lead byte with nothing after it stands alone. */
        EXPECT_EQ(format_ok("7", "##\x83"), " 7\x83");
    });
}
