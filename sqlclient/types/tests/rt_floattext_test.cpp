/*
** Tests of float, money and localised number text: doubles written as
** FLOAT text and read back through the C library and the locale-aware
** reader (also with ',' as the point from DBMONEY), the exponent form's
** narrowing with its sign counted, the format checks, money text with its
** symbols and separators, and the rewriters' bounds. Outputs go into heap
** buffers of the exact size allowed, so the sanitizer build catches any
** write past them. Each case runs in a child process, as the conventions
** load once per process.
*/
#include "sqlclient/types/rt_floattext.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "locale/core/gl_ext.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_conventions.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dec_text.h"
#include "sqlclient/types/rt_value_as.h"
#include "sqlclient/types/tests/value_make.h"
#include "sqlclient/types/tests/types_child.h"

namespace {

/* double_to_text into a heap buffer of exactly n bytes. */
std::string to_text(double x, int32_t n, int32_t flag = 1, int32_t *err = nullptr)
{
    std::unique_ptr<char[]> buf(new char[(size_t)n]);
    char *r = double_to_text(x, buf.get(), n, flag);
    if (err != nullptr) *err = rt_get_conv_error();
    if (r == nullptr) return "(null)";
    EXPECT_EQ(r, buf.get());
    EXPECT_LT(strlen(r), (size_t)n);
    return r;
}

int32_t cell() { return *_gl_ext_errno(rt_thread_locale()->context); }

rt_conventions_t *conv() { return rt_thread_locale_state()->money.conventions; }

const std::map<std::string, std::string> k_comma = {{"DBMONEY", "DM,Euro"}};

} // namespace

TEST(FloatText, DoubleToTextRows)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        const struct {
            double x;
            int32_t n;
            const char *text;
        } rows[] = {
            {0.0, 20, "0.000000000000e+00"}, /* zero is below 1e-130 */
            {0.0, 30, "0.000000000000000e+00"},
            {1e125, 10, "1.00e+125"},
            {1e125, 7, "******"},
            {-1e125, 10, "-1.0e+125"},
            {1e-200, 9, "1.0e-200"},
            {1234.5, 20, "1234.5"},
            {-0.25, 20, "-0.25"},
            /* The negative zero's '-' is counted: one digit less than +0. */
            {-0.0, 20, "-0.00000000000e+00"},
            {0.0, 8, "0e+00"},
            {-0.0, 8, "*******"},
            {-0.0, 9, "-0e+00"},
            {1.0, 1, "(null)"}, /* no room for any digit */
        };
        for (const auto &r : rows) {
            SCOPED_TRACE(std::to_string(r.x) + " in " + std::to_string(r.n));
            EXPECT_EQ(to_text(r.x, r.n), r.text);
        }
    });
}

/* The right-aligned form hands back its first non-blank character; an
** exponent text wider than the field is all '*'. */
TEST(FloatText, DoubleToTextWidth)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        const struct {
            double x;
            int32_t n;
            const char *text;
        } rows[] = {{1e125, 14, "1.000000e+125"}, {1e125, 13, "************"}, {-1e-200, 20, "-1.000000e-200"},
                    {1234.5, 12, "1234.5"}};
        for (const auto &r : rows) {
            std::unique_ptr<char[]> buf(new char[(size_t)r.n]);
            const char *t = double_to_text_width(r.x, buf.get(), r.n);
            ASSERT_NE(t, nullptr) << r.text;
            EXPECT_STREQ(t, r.text);
            EXPECT_GE(t, buf.get());
        }
    });
}

/* No width writes past the buffer or returns text longer than it. */
TEST(FloatText, DoubleToTextEveryWidth)
{
    typestest::in_child({}, [] {
        const double xs[] = {0.0, -0.0, 1e125, -1e125, 1e-300, -1e-300, DBL_MAX, -DBL_MAX, DBL_TRUE_MIN, 123.456,
                             -9.87654321e-100, 1e100};
        for (double x : xs) {
            for (int32_t n = 1; n < 40; n++) {
                SCOPED_TRACE(std::to_string(n));
                std::string t = to_text(x, n);
                if (t != "(null)") {
                    EXPECT_LE(t.size(), (size_t)n - 1);
                }
            }
        }
    });
}

/* Random doubles within the DECIMAL range come back unchanged through the
** C library and the locale-aware reader; floats with the float flag too;
** beyond the range the text carries 16 significant digits. */
TEST(FloatText, RoundTrips)
{
    for (bool comma : {false, true}) {
        typestest::in_child(comma ? k_comma : std::map<std::string, std::string>{}, [comma] {
            ASSERT_EQ(rt_locale_ready(), 0);
            std::mt19937_64 rng(comma ? 7 : 11);
            std::uniform_real_distribution<double> exp10(-130.0, 124.0), mant(1.0, 10.0);
            for (int i = 0; i < 3000; i++) {
                double x = mant(rng) * std::pow(10.0, exp10(rng));
                if (x < 1e-130 || x > 1e124) continue;
                if (i % 2 != 0) x = -x;
                std::string t = to_text(x, 200);
                ASSERT_NE(t, "(null)") << x;
                if (!comma) {
                    EXPECT_EQ(strtod(t.c_str(), nullptr), x) << t;
                } else {
                    EXPECT_EQ(t.find('.'), std::string::npos) << t;
                }
                double back = 0;
                ASSERT_EQ(text_to_double_format(&back, t.c_str(), "%e"), 0) << t;
                EXPECT_EQ(back, x) << t;
            }
            std::uniform_real_distribution<double> fexp(-37.0, 38.0);
            for (int i = 0; i < 1000; i++) {
                float f = (float)(mant(rng) * std::pow(10.0, fexp(rng)));
                if (!std::isfinite(f) || f < 1.2e-37f) continue;
                std::string t = to_text((double)f, 80, 0);
                ASSERT_NE(t, "(null)") << f;
                double back = 0;
                ASSERT_EQ(text_to_double_format(&back, t.c_str(), "%e"), 0) << t;
                EXPECT_EQ((float)back, f) << t;
            }
            for (double x : {1e-131, 1e-300, 1.2345678901234567e125, -DBL_MAX, 4.9e-324}) {
                std::string t = to_text(x, 40);
                char want[40];
                snprintf(want, sizeof want, "%.15e", x);
                std::string w = want;
                if (comma) w[w.find('.')] = ',';
                EXPECT_EQ(t, w);
            }
        });
    }
}

TEST(FloatText, DecimalPointInUse)
{
    typestest::in_child(k_comma, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        EXPECT_EQ(to_text(1234.5, 20), "1234,5");
        EXPECT_EQ(to_text(1e125, 10), "1,00e+125");
        char buf[16];
        EXPECT_EQ(double_to_text_format(buf, sizeof buf, 1.5, "%.2f"), 0);
        EXPECT_STREQ(buf, "1,50");
        char plain[16];
        EXPECT_EQ(rt_number_text_to_plain("1.234,5", plain, 7), 0);
        EXPECT_STREQ(plain, "1234.5");
        EXPECT_EQ(rt_number_text_to_plain("1.234,5", plain, 6), -1273);
        EXPECT_STREQ(plain, "1234.") << "what was written stays, terminated";

        /* The readers and writers built on these: a double becomes a
        ** DECIMAL through text in the point in use, and character text is
        ** read as money with its DBMONEY symbols. */
        dec_t d;
        ASSERT_EQ(dec_from_double(2.5, &d), 0);
        char field[8];
        ASSERT_EQ(dec_to_text(&d, field, 7, 2), 0);
        EXPECT_EQ(std::string(field, 7), "2,50   ");
        rt_value_t v = valtest::v_text("  DM1.234,5Euro");
        ASSERT_EQ(value_as_money(&v, &d), 0);
        double x = 0;
        ASSERT_EQ(dec_to_double(&d, &x), 0);
        EXPECT_EQ(x, 1234.5);
    });
}

TEST(FloatText, TextToDoubleRows)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        const struct {
            const char *text, *format;
            int32_t rc;
            double v;
        } rows[] = {
            {"0x10", "%e", 0, 16},
            {"0xffffffff", "%e", 0, 4294967295.0},
            {"0x00000000ffffffff", "%e", 0, 4294967295.0},
            /* Read as the unsigned 32-bit value it is on the target. */
            {"0x100000000", "%e", -1213, 0},
            {"0xg", "%e", -1213, 0},
            {"1e", "%e", -1213, 0},
            {"1e+", "%e", -1213, 0},
            {"-1.5e-3", "%e", 0, -0.0015},
            {"+2.5E+2", "%e", 0, 250},
            {" 7 ", "%e", 0, 7},
            {"1.2.3", "%e", -1213, 0},
            {"1.5x", "%e", -1213, 0},
            {"-+1", "%e", -1213, 0},
            {"1-e5", "%e", -1213, 0},
            {"1e5-", "%e", -1213, 0},
            {"1e--5", "%e", -1213, 0},
            /* Nothing but blanks after the number, no point after the
            ** exponent, the exponent's sign right after its letter. */
            {"1 2", "%e", -1213, 0},
            {"1e5-3", "%e", -1213, 0},
            {"1e5.3", "%e", -1213, 0},
            {"1e 5", "%e", -1213, 0},
            {"  -3e2\n", "%e", 0, -300},
            {"abc", "%e", -1213, 0},
            {"2.5", nullptr, 0, 2.5},
            {"1e999", nullptr, -1213, 0},
        };
        for (const auto &r : rows) {
            SCOPED_TRACE(r.text);
            double v = 99;
            EXPECT_EQ(text_to_double_format(&v, r.text, r.format), r.rc);
            EXPECT_EQ(v, r.rc == 0 ? r.v : 99);
        }
        double v = 99;
        EXPECT_EQ(text_to_double_format(&v, "1e999", nullptr), -1213);
        EXPECT_EQ(cell(), 9);
        EXPECT_EQ(text_to_double_format(&v, "   ", "%e"), 0);
        uint8_t all[8];
        memset(all, 0xff, sizeof all);
        EXPECT_EQ(memcmp(&v, all, sizeof v), 0) << "blank text is the FLOAT NULL";
    });
    typestest::in_child(k_comma, [] {
        double v = 99;
        EXPECT_EQ(text_to_double_format(&v, "1,5", "%e"), 0);
        EXPECT_EQ(v, 1.5);
        EXPECT_EQ(text_to_double_format(&v, "-2,5e1", "%e"), 0);
        EXPECT_EQ(v, -25);
        EXPECT_EQ(text_to_double_format(&v, "1.5", "%e"), -1213) << "'.' separates thousands here";
        /* A long text takes a work buffer of its own size. */
        std::string long_text = "1,25" + std::string(600, ' ');
        EXPECT_EQ(text_to_double_format(&v, long_text.c_str(), "%e"), 0);
        EXPECT_EQ(v, 1.25);
    });
}

TEST(FloatText, FormatChecks)
{
    const struct {
        const char *format;
        int32_t flt, money;
    } rows[] = {{"%e", 0, 0},     {"%10.3f", 0, 0}, {"%ld", -1, 0},     {"%f %f", -1, -1},
                {"abc", -1, 0},   {"100%% %g", 0, 0}, {"%n", -1, 0},     {"%n %n", -1, -1},
                {"%-+ #'12.4lG", 0, 0}, {"%", -1, 0}, {"%%", -1, 0},    {"%le%%", 0, 0}};
    for (const auto &r : rows) {
        EXPECT_EQ(float_format_check(r.format), r.flt) << r.format;
        EXPECT_EQ(money_format_check(r.format), r.money) << r.format;
    }
}

TEST(FloatText, DoubleToTextFormat)
{
    typestest::in_child({}, [] {
        char buf[16];
        EXPECT_EQ(double_to_text_format(buf, sizeof buf, 1.5, nullptr), 0);
        EXPECT_STREQ(buf, "1.5");
        EXPECT_EQ(double_to_text_format(buf, sizeof buf, 1.5, "%d"), -415);
        EXPECT_EQ(double_to_text_format(buf, 8, 1.5, "%f"), -1207) << "1.500000 needs 9 bytes";
        EXPECT_EQ(double_to_text_format(buf, sizeof buf, 1.5, "%.3e"), 0);
        EXPECT_STREQ(buf, "1.500e+00");
    });
}

TEST(FloatText, MoneyDecorateAndStrip)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        ASSERT_GE(dbmoney_load(), 0);
        rt_conventions_t *c = conv();
        strcpy(c->mon_decimal_point, ",");
        strcpy(c->mon_thousands_sep, ".");
        EXPECT_EQ(dbmoney_front_length(), 1);
        EXPECT_EQ(dbmoney_back_length(), 0);
        std::vector<char> out((size_t)money_text_decorated_max(8));
        EXPECT_STREQ(money_text_decorate("1,234.50", out.data()), "");
        EXPECT_STREQ(out.data(), "$1.234,50");
        char *end = money_text_strip("$1.234,50", 9, out.data());
        EXPECT_STREQ(out.data(), "1,234.50");
        EXPECT_EQ(end, out.data() + 8);
        money_text_strip("   ", 3, out.data());
        EXPECT_STREQ(out.data(), "");
        /* The length bounds the read: no terminator needed. */
        std::unique_ptr<char[]> exact(new char[4]);
        memcpy(exact.get(), " $12", 4);
        money_text_strip(exact.get(), 4, out.data());
        EXPECT_STREQ(out.data(), "12");
        char small[5];
        EXPECT_EQ(money_text_strip_bounded("$1.234,50", 9, small, sizeof small), nullptr);
        EXPECT_STREQ(small, "1,23");
    });
    typestest::in_child(k_comma, [] {
        char out[200];
        money_text_decorate("-1234,5", out);
        EXPECT_STREQ(out, "DM-1234,5Euro");
        money_text_strip("  DM-1.234,5Euro", 16, out);
        EXPECT_STREQ(out, "-1.234,5");
        money_text_strip("D12", 3, out);
        EXPECT_STREQ(out, "12") << "the front symbol is skipped as far as it matches";
    });
}

TEST(FloatText, MoneyTextFormats)
{
    typestest::in_child(k_comma, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        dec_t d;
        EXPECT_EQ(money_from_text_format(&d, "DM1.234,56Euro", nullptr), 0);
        double x = 0;
        ASSERT_EQ(dec_to_double(&d, &x), 0);
        EXPECT_EQ(x, 1234.56);
        /* The stripped text is bounded by its 96-byte buffer. */
        std::string long_text = "DM" + std::string(95, '1') + "Euro";
        EXPECT_EQ(money_from_text_format(&d, long_text.c_str(), nullptr), 0);
        long_text = "DM" + std::string(96, '1') + "Euro";
        EXPECT_EQ(money_from_text_format(&d, long_text.c_str(), nullptr), -1);
        EXPECT_EQ(cell(), 9);
        EXPECT_EQ(money_from_text_format(&d, "DM1e999", nullptr), -1);
        EXPECT_EQ(cell(), 14);
        EXPECT_EQ(money_from_text_format(&d, "DMabc", nullptr), -1);
        EXPECT_EQ(cell(), 9);
        EXPECT_EQ(money_from_text_format(&d, "1", "%n %n"), -1);
        EXPECT_EQ(cell(), 22);

        ASSERT_EQ(dec_from_double(1234.5, &d), 0);
        char buf[40];
        EXPECT_EQ(money_to_text_format(buf, sizeof buf, &d, nullptr), 0);
        EXPECT_STREQ(buf, "DM1234,50Euro");
        std::unique_ptr<char[]> exact(new char[14]);
        EXPECT_EQ(money_to_text_format(exact.get(), 14, &d, nullptr), 0) << "width 14 - 2 - 4 - 1 holds 1234,50";
        EXPECT_STREQ(exact.get(), "DM1234,50Euro");
        EXPECT_EQ(money_to_text_format(exact.get(), 8, &d, nullptr), -1);
        EXPECT_EQ(cell(), 9);
        EXPECT_EQ(money_to_text_format(exact.get(), 0, &d, nullptr), -1) << "no room at all";
        EXPECT_EQ(money_to_text_format(buf, sizeof buf, &d, "%n %n"), -1);
        EXPECT_EQ(cell(), 22);
    });
}

TEST(FloatText, Rewriters)
{
    typestest::in_child({{"DBMONEY", ","}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        /* Exact fit, one byte short, source longer than the limit. */
        std::unique_ptr<char[]> four(new char[4]);
        EXPECT_EQ(number_text_replace_point("1.5", ".", 1, ",", 1, four.get(), 4), 0);
        EXPECT_STREQ(four.get(), "1,5");
        EXPECT_EQ(number_text_replace_point("1.25", ".", 1, ",", 1, four.get(), 4), -1273);
        EXPECT_STREQ(four.get(), "1,2");
        EXPECT_EQ(number_text_replace_point("1.5", ".", 1, "<>", 2, four.get(), 4), -1273);
        EXPECT_EQ(number_text_replace_point("x", ".", 1, ",", 1, four.get(), 0), -1273);

        char text[16] = "12.5";
        EXPECT_EQ(number_text_localize(text, 15, 0), 0);
        EXPECT_STREQ(text, "12,5");
        strcpy(text, "12.5");
        EXPECT_EQ(number_text_localize(text, 3, 0), -1273);
        EXPECT_STREQ(text, "12.5") << "unchanged without truncation";
        EXPECT_EQ(number_text_localize(text, 3, 1), 0);
        EXPECT_STREQ(text, "12") << "cut at the point";
        strcpy(text, "125");
        EXPECT_EQ(number_text_localize(text, 2, 1), -1273);
        std::string big(2000, '7');
        big[1000] = '.';
        std::vector<char> room(big.begin(), big.end());
        room.resize(2001);
        EXPECT_EQ(number_text_localize(room.data(), 2000, 0), 0);
        EXPECT_EQ(room[1000], ',');
    });
    typestest::in_child({}, [] {
        char text[8] = "1.5";
        EXPECT_EQ(number_text_localize(text, 7, 0), 0) << "'.' in use: nothing to do";
        EXPECT_STREQ(text, "1.5");
    });
}

/* MONEY from character text: the separators put in are the ones in use,
** which may be longer than the monetary ones they replace. A text full of
** separators then grows past its own length; it is refused, never written
** past the plain text's room. */
TEST(FloatText, MoneyTextWhoseSeparatorsGrow)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        ASSERT_GE(dbmoney_load(), 0);
        rt_conventions_t *c = conv();
        strcpy(c->mon_decimal_point, ",");
        c->mon_decimal_point_len = 1;
        strcpy(c->mon_thousands_sep, ".");
        c->mon_thousands_sep_len = 1;
        strcpy(c->thousands_sep, "_______");
        c->thousands_sep_len = 7;
        std::string text = "$";
        while (text.size() < 78) text += "1.";
        text += "1";
        rt_value_t v = valtest::v_text(text.c_str());
        dec_t out;
        EXPECT_EQ(value_as_money(&v, &out), -1213);
        rt_value_t plain = valtest::v_text("$12.5");
        strcpy(c->mon_decimal_point, ".");
        c->mon_decimal_point_len = 1;
        strcpy(c->mon_thousands_sep, ",");
        ASSERT_EQ(value_as_money(&plain, &out), 0);
    });
}
