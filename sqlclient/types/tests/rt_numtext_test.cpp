/*
** Text to number: the SMALLINT and INTEGER parsers' tables, the
** digit-by-digit double parser's table, its agreement with strtod on
** random texts and a fraction of 400 digits, and the DECIMAL to and from
** double conversions that now read real number text.
*/
#include "sqlclient/types/rt_numtext.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>

#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_value_deps.h"
#include "sqlclient/types/tests/dec_text.h"
#include "sqlclient/types/tests/types_child.h"

TEST(TextToNumber, ShortAndLong)
{
    struct Case {
        const char *text;
        int32_t rc;
        int64_t v;
    } shorts[] = {{"32767", 0, 32767},  {"-32767", 0, -32767}, {"32768", -1214, 0}, {"-32768", -1214, 0},
                  {"   ", 0, -32768},   {"+12", 0, 12},        {"12 x", 0, 12},     {"12\nx", 0, 12},
                  {"12x", -1213, 0},    {"-", -1213, 0},       {"", 0, -32768},     {"  7", 0, 7}},
      longs[] = {{"2147483647", 0, 2147483647}, {"-2147483647", 0, -2147483647}, {"2147483648", -1215, 0},
                 {"000000000012", 0, 12},       {" ", 0, -2147483648LL},         {"99999999999", -1215, 0},
                 {"1.5", -1213, 0}};
    for (const auto &c : shorts) {
        int32_t v = 99;
        EXPECT_EQ(text_to_short(c.text, &v), c.rc) << c.text;
        EXPECT_EQ(v, c.rc == 0 ? c.v : 99) << c.text;
    }
    for (const auto &c : longs) {
        int64_t v = 99;
        EXPECT_EQ(text_to_long(c.text, &v), c.rc) << c.text;
        EXPECT_EQ(v, c.rc == 0 ? c.v : 99) << c.text;
    }
}

TEST(TextToNumber, DoublePlainTable)
{
    typestest::in_child({}, [] {
        struct Case {
            const char *text;
            int32_t rc;
            double v;
        } cases[] = {{"1.50", 0, 1.5},     {".5", 0, 0.5},        {"1e3", 0, 1000},       {"-2.25", 0, -2.25},
                     {"1e309", -1223, 0},  {"1e ", -1223, 0},     {"1ex", -1216, 0},      {"x", -1213, 0},
                     {"1.5x", -1213, 0},   {"0x10", 0, 16},       {"-0x10", 0, -16},      {"0.000125", 0, 0.000125},
                     {"12 junk", 0, 12}};
        for (const auto &c : cases) {
            double v = 99;
            EXPECT_EQ(text_to_double_plain(c.text, &v), c.rc) << c.text;
            if (c.rc == 0) { EXPECT_EQ(v, c.v) << c.text; }
        }
        double v = 0;
        ASSERT_EQ(text_to_double_plain("   ", &v), 0);
        uint8_t all[8];
        memset(all, 0xff, sizeof all);
        EXPECT_EQ(memcmp(&v, all, 8), 0) << "blank text is the FLOAT NULL";
        /* Hex wraps to 32 bits: 0x80000000 is the INTEGER NULL with either
        ** sign, and a '-' must not turn the FLOAT NULL into another NaN. */
        for (const char *t : {"0x80000000", "-0x0000080000000"}) {
            v = 0;
            ASSERT_EQ(text_to_double_plain(t, &v), 0) << t;
            EXPECT_EQ(memcmp(&v, all, 8), 0) << t << " gives the FLOAT NULL";
        }
    });
}

/* Within a few units in the last place of strtod; never infinity as a
** success. */
TEST(TextToNumber, DoublePlainAgainstStrtod)
{
    typestest::in_child({}, [] {
        std::mt19937 rng(4812);
        for (int i = 0; i < 3000; i++) {
            std::string t = std::to_string(rng() % 1000000);
            t += ".";
            int frac = (int)(rng() % 25);
            for (int k = 0; k < frac; k++) t += (char)('0' + rng() % 10);
            /* Appended apart: g++ 12 at -O2 reports a false overlap
            ** (-Wrestrict) in std::string's operator+ of a literal and a
            ** temporary string. */
            t += 'e';
            t += std::to_string((int)(rng() % 200) - 100);
            double mine = 0, ref = strtod(t.c_str(), nullptr);
            ASSERT_EQ(text_to_double_plain(t.c_str(), &mine), 0) << t;
            EXPECT_LE(std::fabs(mine - ref), 8 * std::fabs(std::nextafter(ref, INFINITY) - ref)) << t;
        }
        /* 400 significant digits of fraction. */
        std::string t = "1.";
        for (int k = 0; k < 400; k++) t += (char)('1' + k % 9);
        double v = 0;
        ASSERT_EQ(text_to_double_plain(t.c_str(), &v), 0);
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_NEAR(v, strtod(t.c_str(), nullptr), 1e-15);
        std::string big(400, '9');
        EXPECT_EQ(text_to_double_plain(big.c_str(), &v), -1223);
        std::string edge(1, '1'); /* built apart for the same false -Wrestrict */
        edge += std::string(308, '0') + ".9";
        int32_t rc = text_to_double_plain(edge.c_str(), &v);
        EXPECT_TRUE(rc == 0 || rc == -1223);
        if (rc == 0) { EXPECT_TRUE(std::isfinite(v)); }
    });
}

TEST(TextToNumber, DecimalDoubleConversions)
{
    typestest::in_child({}, [] {
        dec_t d;
        ASSERT_EQ(dec_from_double(0.1, &d), 0);
        EXPECT_EQ(dectest::text_of(d), "0.10000000000000001");
        setenv("QRV_USE_PREC_16", "1", 1);
        std::thread([] {
            dec_t e;
            ASSERT_EQ(dec_from_double(0.1, &e), 0);
            EXPECT_EQ(dectest::text_of(e), "0.1") << "16 digits";
        }).join();
        unsetenv("QRV_USE_PREC_16");
        std::mt19937_64 rng(120);
        for (int i = 0; i < 2000; i++) {
            double x;
            uint64_t bits = rng();
            memcpy(&x, &bits, sizeof x);
            if (!std::isfinite(x) || std::fabs(x) > 1e120 || std::fabs(x) < 1e-120) continue;
            ASSERT_EQ(dec_from_double(x, &d), 0) << x;
            double back = 0;
            ASSERT_EQ(dec_to_double(&d, &back), 0);
            EXPECT_EQ(back, x) << "17 digits give the double back";
        }
        double fnull;
        memset(&fnull, 0xff, sizeof fnull);
        ASSERT_EQ(dec_from_double(fnull, &d), 0);
        EXPECT_EQ(d.sign, -1);
        double out = 0;
        ASSERT_EQ(dec_to_double(&d, &out), 0);
        EXPECT_EQ(memcmp(&out, &fnull, 8), 0);
        float f = 0, fn;
        memset(&fn, 0xff, sizeof fn);
        ASSERT_EQ(dec_from_float((double)fn, &d), 0);
        EXPECT_EQ(d.sign, -1);
        ASSERT_EQ(dec_to_float(&d, &f), 0);
        EXPECT_EQ(memcmp(&f, &fn, 4), 0);
    });
}

/* Locale-aware double text: the whole text must be a number (blanks may
** follow); "abc" or "1.5x" is -1213 and leaves the output alone. */
TEST(TextToNumber, DoubleTextMustBeANumber)
{
    typestest::in_child({}, [] {
        const struct {
            const char *text;
            int32_t rc;
            double v;
        } cases[] = {{"1.5", 0, 1.5}, {" 2.25  ", 0, 2.25}, {"-3e2\n", 0, -300}, {"abc", -1213, 0},
                     {"1.5x", -1213, 0}, {"1.5 x", -1213, 0}, {"-", -1213, 0}};
        for (const auto &c : cases) {
            double v = 99;
            EXPECT_EQ(text_to_double(c.text, &v), c.rc) << c.text;
            EXPECT_EQ(v, c.rc == 0 ? c.v : 99) << c.text;
        }
    });
}
