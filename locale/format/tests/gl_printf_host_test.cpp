/* The printf-style engine against the host C library's snprintf on the
** same values: every integer and double conversion with the flags, widths
** and precisions where the two agree by definition, in the shipped en_us
** contexts against the "C" locale; the grouping flag in the shipped
** en_us.utf8 and en_in.utf8 against the host's en_US.UTF-8 and en_IN.UTF-8.
** The forms where this library writes otherwise on purpose are listed in
** skip() and tested with their own texts in gl_printf_test.cpp. */
#include <gtest/gtest.h>

#include <locale.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "locale/format/tests/gl_fmt_test_util.h"

namespace
{

using glfmt::HostLocale;
using glfmt::Out;

/* Flag sets written in an order both read alike: '0' last, since this
** library's parser ends the flags at '0'. */
std::vector<std::string> flag_sets()
{
    const char flags[] = {'-', '+', ' ', '#', '0'};
    std::vector<std::string> out;
    for (int mask = 0; mask < 32; mask++) {
        std::string s;
        for (int i = 0; i < 5; i++)
            if ((mask & (1 << i)) != 0) s += flags[i];
        out.push_back(s);
    }
    return out;
}

const char *const WIDTHS[] = {"", "1", "7", "20"};
const char *const PRECISIONS[] = {"", ".", ".0", ".1", ".5", ".20"};

struct IntCase {
    const char *modifier;
    int64_t value; /* passed as the modifier's type */
};

/* Values at the 8-, 16-, 32- and 64-bit limits, and small ones. */
const IntCase INT_CASES[] = {
    {"hh", 0},          {"hh", 1},          {"hh", -1},         {"hh", 127},         {"hh", -128},
    {"hh", 255},        {"h", 32767},       {"h", -32768},      {"h", 65535},        {"h", 42},
    {"", 0},            {"", 7},            {"", -7},           {"", 1234567},       {"", INT32_MAX},
    {"", INT32_MIN},    {"", -1},           {"ll", 0},          {"ll", INT64_MAX},   {"ll", INT64_MIN},
    {"ll", -1},         {"ll", 4294967296}, {"ll", -123456789012345},
};

bool has(const std::string &s, char c)
{
    return s.find(c) != std::string::npos;
}

/* Forms where this library's fields differ from C's by design. */
bool skip_int(const std::string &flags, const std::string &prec, char conv, int64_t value, bool zero_after_cast)
{
    bool is_unsigned = conv == 'u' || conv == 'o' || conv == 'x' || conv == 'X';
    if (is_unsigned && (has(flags, '+') || has(flags, ' '))) return true; /* the sign is written */
    if (has(flags, '0') && !prec.empty()) return true;                   /* '0' pads with a precision */
    if (has(flags, '#') && (conv == 'o' || conv == 'x' || conv == 'X') && zero_after_cast) return true; /* 00, 0x0 */
    if ((prec == "." || prec == ".0") && zero_after_cast) return true;   /* 0 is the digit "0" */
    if (has(flags, '#') && has(flags, '0') && (conv == 'x' || conv == 'X')) return true; /* 00000xff */
    (void)value;
    return false;
}

Out ours_int(GlLocale *loc, const std::string &fmt, const char *modifier, int64_t v)
{
    std::string m = modifier;
    if (m == "ll") return glfmt::mbs(loc, 256, fmt.c_str(), static_cast<long long>(v));
    return glfmt::mbs(loc, 256, fmt.c_str(), static_cast<int>(v));
}

Out host_int(HostLocale &host, const std::string &fmt, const char *modifier, int64_t v)
{
    std::string m = modifier;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (m == "ll") return host.print(fmt.c_str(), static_cast<long long>(v));
    return host.print(fmt.c_str(), static_cast<int>(v));
#pragma GCC diagnostic pop
}

/* The value the conversion sees after the modifier's cast is 0. */
bool zero_after(const char *modifier, int64_t v)
{
    std::string m = modifier;
    if (m == "hh") return static_cast<uint8_t>(v) == 0;
    if (m == "h") return static_cast<uint16_t>(v) == 0;
    if (m == "") return static_cast<uint32_t>(v) == 0;
    return v == 0;
}

void compare_integers(GlLocale *loc, const char *name)
{
    HostLocale host("C");
    ASSERT_TRUE(host.ok());
    int failures = 0, compared = 0;
    for (const std::string &flags : flag_sets())
        for (const char *width : WIDTHS)
            for (const char *prec : PRECISIONS)
                for (char conv : std::string("diuoxX"))
                    for (const IntCase &c : INT_CASES) {
                        if (skip_int(flags, prec, conv, c.value, zero_after(c.modifier, c.value))) continue;
                        std::string fmt = "[%" + flags + width + prec + c.modifier + conv + "]";
                        Out want = host_int(host, fmt, c.modifier, c.value);
                        Out got = ours_int(loc, fmt, c.modifier, c.value);
                        compared++;
                        if (got.result != want.result || got.text != want.text) {
                            if (++failures <= 20)
                                ADD_FAILURE() << name << " " << fmt << " of " << c.value << ": ours " << got
                                              << ", host " << want;
                        }
                    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(compared, 20000);
}

TEST(PrintfAgainstHost, IntegersSingleByte)
{
    compare_integers(glfmt::en_us_cp1252(), "en_us.cp1252");
}

TEST(PrintfAgainstHost, IntegersUtf8)
{
    compare_integers(glfmt::en_us_utf8(), "en_us.utf8");
}

const double DOUBLES[] = {
    0.0,      -0.0,     0.5,       1.5,       2.5,      -2.5,          0.125,     0.375,
    1e-310,   5e-324,   DBL_MAX,   -DBL_MAX,  1e21,     999.996,       9999999.996, -9999999.996,
    123.456,  -0.001,   0.0001,    0.00001,   1e15,     123456789.0,   1e100,     9.5,
    0.05,     99.95,    1e-5,      3.14159265358979,
};

void compare_doubles(GlLocale *loc, const char *name)
{
    HostLocale host("C");
    ASSERT_TRUE(host.ok());
    const char *const precs[] = {"", ".", ".0", ".1", ".2", ".6", ".17", ".20"};
    int failures = 0, compared = 0;
    for (const std::string &flags : flag_sets())
        for (const char *width : WIDTHS)
            for (const char *prec : precs)
                for (char conv : std::string("eEfgG"))
                    for (double v : DOUBLES) {
                        /* The host drops the zero that '#' keeps when rounding
                        ** carries into a new digit: %#.2g of 99.95 gives 1.e+02
                        ** there, 1.0e+02 as C defines it (and here). */
                        if (v == 99.95 && has(flags, '#') && (conv == 'g' || conv == 'G')) continue;
                        std::string fmt = "[%" + flags + width + prec + conv + "]";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
                        Out want = host.print(fmt.c_str(), v);
#pragma GCC diagnostic pop
                        Out got = glfmt::mbs(loc, 512, fmt.c_str(), v);
                        compared++;
                        if (got.result != want.result || got.text != want.text) {
                            if (++failures <= 20)
                                ADD_FAILURE() << name << " " << fmt << " of " << v << ": ours " << got
                                              << ", host " << want;
                        }
                    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(compared, 20000);
}

TEST(PrintfAgainstHost, DoublesSingleByte)
{
    compare_doubles(glfmt::en_us_cp1252(), "en_us.cp1252");
}

TEST(PrintfAgainstHost, DoublesUtf8)
{
    compare_doubles(glfmt::en_us_utf8(), "en_us.utf8");
}

/* The grouping flag: decimal integers and 'f', where both group. */
void compare_grouping(GlLocale *loc, const char *host_name)
{
    HostLocale host(host_name);
    ASSERT_TRUE(host.ok());
    const char *const int_flags[] = {"'", "'-", "'+", "' ", "'0"};
    const char *const widths[] = {"", "5", "12", "20"};
    const int64_t ints[] = {0, 7, 123, 1234, 12345, 123456, 1234567, 12345678, -1234567, INT32_MAX, INT32_MIN,
                            INT64_MAX, INT64_MIN, 100000, -999};
    int failures = 0;
    for (const char *fl : int_flags)
        for (const char *w : widths)
            for (const char *conv : {"d", "i", "lld", "u", "llu"})
                for (int64_t v : ints) {
                    std::string c = conv;
                    bool ll = c.size() > 1;
                    if (!ll && (v > UINT32_MAX || v < INT32_MIN)) continue;
                    if ((c.back() == 'u') && (std::string(fl).find_first_of("+ ") != std::string::npos)) continue;
                    std::string fmt = std::string("[%") + fl + w + conv + "]";
                    Out want = host_int(host, fmt, ll ? "ll" : "", v);
                    Out got = ours_int(loc, fmt, ll ? "ll" : "", v);
                    if (got.result != want.result || got.text != want.text)
                        if (++failures <= 20)
                            ADD_FAILURE() << host_name << " " << fmt << " of " << v << ": ours " << got
                                          << ", host " << want;
                }
    const char *const dbl_flags[] = {"'", "'-", "'+", "' ", "'0", "'#"};
    const char *const precs[] = {"", ".0", ".2", ".3"};
    const double dbls[] = {0.0,      0.5,        999.5,         999.996,    9999999.996, 1234567.891,
                           -1234567.891, 12345678901.25, 1e15,  -0.0,       100000.0,    DBL_MAX,
                           1e21,     123.0};
    for (const char *fl : dbl_flags)
        for (const char *w : widths)
            for (const char *p : precs)
                for (double v : dbls) {
                    std::string fmt = std::string("[%") + fl + w + p + "f]";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
                    Out want = host.print(fmt.c_str(), v);
#pragma GCC diagnostic pop
                    Out got = glfmt::mbs(loc, 1024, fmt.c_str(), v);
                    if (got.result != want.result || got.text != want.text)
                        if (++failures <= 20)
                            ADD_FAILURE() << host_name << " " << fmt << " of " << v << ": ours " << got
                                          << ", host " << want;
                }
    EXPECT_EQ(failures, 0);
}

TEST(PrintfAgainstHost, GroupingEnUs)
{
    compare_grouping(glfmt::en_us_utf8(), "en_US.UTF-8");
}

TEST(PrintfAgainstHost, GroupingEnIn)
{
    compare_grouping(glfmt::en_in_utf8(), "en_IN.UTF-8");
}

/* The sample of the grouping the Indian locale is shipped for. */
TEST(PrintfAgainstHost, EnInGroupsThreeThenTwo)
{
    EXPECT_EQ(glfmt::mbs(glfmt::en_in_utf8(), 64, "%'d", 1234567).text, "12,34,567");
    EXPECT_EQ(glfmt::mbs(glfmt::en_in_utf8(), 64, "%'.2f", 9999999.996).text, "1,00,00,000.00");
}

} // namespace
