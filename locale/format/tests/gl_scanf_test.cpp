/* The scanf-style engine: one table against the host C library's sscanf
** for the forms that mean the same (results, stored values, and where the
** input stops, shown by a trailing %s), one for this library's own forms,
** and one of malformed and limit inputs. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_nav.h"
#include "locale/core/tests/gl_test_util.h"
#include "locale/format/gl_numconv.h"
#include "locale/format/gl_scanf.h"
#include "locale/format/tests/gl_fmt_test_util.h"
#include "testsupport/trv_cat.h"

namespace
{

/* One place an argument is stored. */
union Slot {
    int32_t i;
    int16_t h;
    double d;
    uint32_t w;
    char s[512];
    gl_wchar_t ws[128];
};

struct Slots {
    Slot v[4];
    Slots() { memset(v, 0x55, sizeof v); }
};

/* kinds: one letter per assigned argument: i int32, h int16, d double,
** s string, c one byte, w wide string, l one wide character. */
std::string describe(const Slots &s, const std::string &kinds)
{
    std::string out;
    for (size_t k = 0; k < kinds.size(); k++) {
        const Slot &x = s.v[k];
        switch (kinds[k]) {
        case 'i': out += std::to_string(x.i); break;
        case 'h': out += std::to_string(x.h); break;
        case 'd': {
            char buf[64];
            snprintf(buf, sizeof buf, "%a", x.d);
            out += buf;
            break;
        }
        case 's': out += trvtest::cat("\"", std::string(x.s, strnlen(x.s, sizeof x.s)), "\""); break;
        case 'c': out += trvtest::cat("'", x.s[0], "'"); break;
        case 'w': {
            /* A wide string of ASCII characters, as text. */
            out += "L\"";
            for (size_t i = 0; i < 128 && x.ws[i] != 0; i++)
                out += x.ws[i] < 128 ? static_cast<char>(x.ws[i]) : '?';
            out += "\"";
            break;
        }
        case 'l': out += trvtest::cat("L'", x.w, "'"); break;
        default: break;
        }
        out += " ";
    }
    return out;
}

struct HostCase {
    const char *ours;
    const char *host;
    const char *input;
    const char *kinds;
};

const HostCase HOST_CASES[] = {
    {"%d %s", "%d %s", "12 abc", "is"},
    {"%d%s", "%d%s", "12abc", "is"},
    {"%d%s", "%d%s", "-42;", "is"},
    {"%d%s", "%d%s", "+7rest", "is"},
    {"%d%s", "%d%s", "   8 nine", "is"},
    {"%hd%s", "%hd%s", "-32768x", "hs"},
    {"%hd%s", "%hd%s", "32767x", "hs"},
    {"%hu%s", "%hu%s", "65535x", "hs"},
    {"%u%s", "%u%s", "4294967295 z", "is"},
    {"%u%s", "%u%s", "0 z", "is"},
    {"%o%s", "%o%s", "0777 z", "is"},
    {"%o%s", "%o%s", "778", "is"},
    {"%x%s", "%x%s", "0x1Fg", "is"},
    {"%x%s", "%x%s", "ffffffff.", "is"},
    {"%X%s", "%X%s", "Ab z", "is"},
    {"%3d%s", "%3d%s", "12345", "is"},
    {"%1d%s", "%1d%s", "12345", "is"},
    {"%5s%s", "%5s%s", "abcdefgh", "ss"},
    {"%*d %d", "%*d %d", "1 2", "i"},
    {"%*s %s", "%*s %s", "abc def", "s"},
    {"%d,%d", "%d,%d", "1,2", "ii"},
    {"%d %d", "%d %d", "1  \t  2", "ii"},
    {"%d%%%d", "%d%%%d", "5%6", "ii"},
    {"%s", "%s", "   abc", "s"},
    {"%f%s", "%lf%s", "1.5x", "ds"},
    {"%f%s", "%lf%s", "-0.000001e-3 z", "ds"},
    {"%e%s", "%le%s", "-1.5e3 z", "ds"},
    {"%g%s", "%lg%s", "1e-5;", "ds"},
    {"%E%s", "%lE%s", "2.5E+2;", "ds"},
    {"%G%s", "%lG%s", "6.02214076E23;", "ds"},
    {"%f%s", "%lf%s", ".5.5", "ds"},
    {"%3f%s", "%3lf%s", "1.2345", "ds"},
    {"%4f%s", "%4lf%s", "-1.2345", "ds"},
    {"%c%c", " %c %c", "a b", "cc"},
    {"%c%s", " %c%s", "xyz", "cs"},
    {"%d %f %s", "%d %lf %s", "3 2.5 word", "ids"},
    {"%d:%d:%d", "%d:%d:%d", "23:59:07", "iii"},
    {"%2d%2d%s", "%2d%2d%s", "123456", "iis"},
    {"%d %*f %s", "%d %*lf %s", "1 2.5 three", "is"},
    /* l reads 32 bits for integers, as long is on the target. */
    {"%ld%s", "%d%s", "-123x", "is"},
    {"%lu%s", "%u%s", "4000000000x", "is"},
    {"%lx%s", "%x%s", "DEADbeefx", "is"},
    {"%ls %s", "%ls %s", "wide narrow", "ws"},
    {"%3ls%s", "%3ls%s", "abcdef", "ws"},
    {"%lc%s", " %lc%s", "  zq", "ls"},
    {"%*c%s", " %*c%s", "zq", "s"},
    {"%*hd%s", "%*hd%s", "12345x", "s"},
};

TEST(Scanf, AgreesWithTheHostWhereTheFormsMeanTheSame)
{
    for (GlLocale *loc : {glfmt::en_us_utf8(), glfmt::en_us_cp1252()}) {
        for (const HostCase &c : HOST_CASES) {
            Slots a, b;
            loc->error_cell = 0;
            int ro = gl_mbsscanf(loc, c.input, c.ours, &a.v[0], &a.v[1], &a.v[2], &a.v[3]);
            int rh = sscanf(c.input, c.host, &b.v[0], &b.v[1], &b.v[2], &b.v[3]);
            EXPECT_EQ(ro, rh) << c.ours << " on \"" << c.input << "\"";
            std::string k(c.kinds);
            EXPECT_EQ(describe(a, k.substr(0, rh > 0 ? rh : 0)), describe(b, k.substr(0, rh > 0 ? rh : 0)))
                << c.ours << " on \"" << c.input << "\"";
            EXPECT_EQ(loc->error_cell, 0) << c.ours << " on \"" << c.input << "\"";
        }
    }
}

/* Text as a wide string of one value per byte (ASCII only). */
std::vector<gl_wchar_t> W(const std::string &s)
{
    return glfmt::wide(s);
}

TEST(Scanf, OwnForms)
{
    GlLocale *loc = glfmt::en_us_utf8();
    Slots s;
    EXPECT_EQ(gl_mbsscanf(loc, "101", "%b", &s.v[0]), 1);
    EXPECT_EQ(s.v[0].i, 5);
    EXPECT_EQ(gl_mbsscanf(loc, "101", "%q", &s.v[0]), 1);
    EXPECT_EQ(s.v[0].i, 17);
    /* %i is base 10. */
    EXPECT_EQ(gl_mbsscanf(loc, "0x10", "%i%s", &s.v[0], &s.v[1]), 2);
    EXPECT_EQ(s.v[0].i, 0);
    EXPECT_STREQ(s.v[1].s, "x10");
    EXPECT_EQ(gl_mbsscanf(loc, "010", "%i", &s.v[0]), 1);
    EXPECT_EQ(s.v[0].i, 10);
    /* A precision asks for that many characters, blanks making up the rest. */
    EXPECT_EQ(gl_mbsscanf(loc, "123   ", "%.6d", &s.v[0]), 1);
    EXPECT_EQ(s.v[0].i, 123);
    EXPECT_EQ(gl_mbsscanf(loc, "123   ", "%.7d", &s.v[0]), 0);
    EXPECT_EQ(gl_mbsscanf(loc, "12  |", "%.4d|%s", &s.v[0], &s.v[1]), 1);
    EXPECT_EQ(gl_mbsscanf(loc, "12  |x", "%.4d|%s", &s.v[0], &s.v[1]), 2);
    EXPECT_EQ(gl_mbsscanf(loc, "123   ", "%.*d", 6, &s.v[0]), 1);
    EXPECT_EQ(gl_mbsscanf(loc, "1.5  x", "%.5f%s", &s.v[0], &s.v[1]), 2);
    EXPECT_EQ(s.v[0].d, 1.5);
    EXPECT_STREQ(s.v[1].s, "x");
    loc->error_cell = 0;
    EXPECT_EQ(gl_mbsscanf(loc, "1.5 x", "%.5f%s", &s.v[0], &s.v[1]), 0);
    EXPECT_EQ(loc->error_cell, GL_EBADDIR);
    /* The '-' flag reads without skipping white space. */
    EXPECT_EQ(gl_mbsscanf(loc, " 1.5", "%-f", &s.v[0]), 0);
    EXPECT_EQ(gl_mbsscanf(loc, "1.5", "%-f", &s.v[0]), 1);
    EXPECT_EQ(gl_mbsscanf(loc, "1.5", "%f", &s.v[0]), 1);
    EXPECT_EQ(s.v[0].d, 1.5);
    /* An exponent marker without digits stays in the input. */
    EXPECT_EQ(gl_mbsscanf(loc, "3.25e", "%lf%s", &s.v[0], &s.v[1]), 2);
    EXPECT_EQ(s.v[0].d, 3.25);
    EXPECT_STREQ(s.v[1].s, "e");
    /* c with a width is a string, and terminated. */
    EXPECT_EQ(gl_mbsscanf(loc, "abcd", "%2c%s", &s.v[0], &s.v[1]), 2);
    EXPECT_STREQ(s.v[0].s, "ab");
    EXPECT_STREQ(s.v[1].s, "cd");
    EXPECT_EQ(gl_mbsscanf(loc, "ab cd", "%5c", &s.v[0]), 1);
    EXPECT_STREQ(s.v[0].s, "ab");
    /* c skips white space like the other conversions. */
    EXPECT_EQ(gl_mbsscanf(loc, "  q", "%c", &s.v[0]), 1);
    EXPECT_EQ(s.v[0].s[0], 'q');
    /* Grouping for doubles. */
    EXPECT_EQ(gl_mbsscanf(loc, "1,234.5", "%'f", &s.v[0]), 1);
    EXPECT_EQ(s.v[0].d, 1234.5);
    /* A width of w takes characters while their columns add up to w. */
    EXPECT_EQ(gl_mbsscanf(loc, "12345", "%3d%d", &s.v[0], &s.v[1]), 2);
    EXPECT_EQ(s.v[0].i, 123);
    EXPECT_EQ(s.v[1].i, 45);
    EXPECT_EQ(gl_mbsscanf(loc, "ff ", "%4x", &s.v[0]), 1);
    EXPECT_EQ(s.v[0].i, 255);
    EXPECT_EQ(gl_mbsscanf(loc, "-0x1fz", "%5x%s", &s.v[0], &s.v[1]), 2);
    EXPECT_EQ(s.v[0].i, -31);
    EXPECT_STREQ(s.v[1].s, "z");
    /* A double with a width moves past what the number used. */
    EXPECT_EQ(gl_mbsscanf(loc, "1.5 abc", "%5f%s", &s.v[0], &s.v[1]), 2);
    EXPECT_EQ(s.v[0].d, 1.5);
    EXPECT_STREQ(s.v[1].s, "abc");
    /* '+' with a width; blanks after the number within the width. */
    EXPECT_EQ(gl_mbsscanf(loc, "+12|", "%3d|", &s.v[0]), 1);
    EXPECT_EQ(s.v[0].i, 12);
    EXPECT_EQ(gl_mbsscanf(loc, "1 |", "%3d|%s", &s.v[0], &s.v[1]), 1);
    EXPECT_EQ(gl_mbsscanf(loc, "-", "%3d", &s.v[0]), 0);
    /* Wide forms and characters of several bytes. */
    EXPECT_EQ(gl_mbsscanf(loc, "\xC3\xA9t\xC3\xA9", "%lc%c%ls", &s.v[0], &s.v[1], &s.v[2]), 3);
    EXPECT_EQ(s.v[0].w, 0xC3A9u);
    EXPECT_EQ(s.v[1].s[0], 't');
    EXPECT_EQ(s.v[2].ws[0], 0xC3A9u);
    EXPECT_EQ(s.v[2].ws[1], 0u);
    EXPECT_EQ(gl_mbsscanf(loc, "\xC3\xA9", "%c", &s.v[0]), 1);
    EXPECT_EQ(std::string(s.v[0].s, 2), "\xC3\xA9");
    /* The wide entry points. */
    std::vector<gl_wchar_t> in = W("7 seven"), fmt = W("%d %s");
    EXPECT_EQ(gl_wcsscanf(loc, in.data(), fmt.data(), &s.v[0], &s.v[1]), 2);
    EXPECT_EQ(s.v[0].i, 7);
    EXPECT_STREQ(s.v[1].s, "seven");
    EXPECT_EQ(gl_wcspnum(loc, in.data(), fmt.data(), &s.v[0], &s.v[1]), 2);
    double d = 0;
    EXPECT_EQ(gl_mbspnum(loc, "-2.5e-3", "%lf", &d), 1);
    EXPECT_EQ(d, -2.5e-3);
}

TEST(Scanf, LocaleSignsAndPoint)
{
    gllc::Ctx ctx = glfmt::utf8_fixture(glfmt::numeric_section("\xC2\xB7", "\xE2\x80\x99", {3, 0}, "(+", "(-"));
    GlLocale *loc = ctx.get();
    Slots s;
    EXPECT_EQ(gl_mbsscanf(loc, "(-5 -6", "%d %d", &s.v[0], &s.v[1]), 2);
    EXPECT_EQ(s.v[0].i, -5);
    EXPECT_EQ(s.v[1].i, -6);
    EXPECT_EQ(gl_mbsscanf(loc, "(-12", "%4d", &s.v[0]), 1);
    EXPECT_EQ(s.v[0].i, -12);
    EXPECT_EQ(gl_mbsscanf(loc, "(-2\xC2\xB7" "5", "%f", &s.v[0]), 1);
    EXPECT_EQ(s.v[0].d, -2.5);
    EXPECT_EQ(gl_mbsscanf(loc, "1\xE2\x80\x99" "234\xE2\x80\x99" "567\xC2\xB7" "5", "%'f", &s.v[0]), 1);
    EXPECT_EQ(s.v[0].d, 1234567.5);
    /* What the printf-style engine writes with grouping reads back. */
    char text[64];
    ASSERT_GT(gl_mbsprintf(loc, text, sizeof text, "%'.2f", -98765432.25), 0);
    EXPECT_EQ(gl_mbsscanf(loc, text, "%'f", &s.v[0]), 1) << text;
    EXPECT_EQ(s.v[0].d, -98765432.25) << text;
}

struct BadCase {
    const char *format;
    const char *input;
    int result;
    int32_t error;
    const char *kinds;
    const char *stored; /* describe() of what was stored */
};

const BadCase BAD_CASES[] = {
    /* Values outside the stored type: the nearest limit, 6, and the item counts. */
    {"%d", "4294967297", 1, 6, "i", "2147483647 "},
    {"%d", "-4294967297", 1, 6, "i", "-2147483648 "},
    {"%d", "2147483648", 1, 6, "i", "2147483647 "},
    {"%d", "-2147483648", 1, 0, "i", "-2147483648 "},
    {"%d", "99999999999999999999999", 1, 6, "i", "2147483647 "},
    {"%hd", "70000", 1, 6, "h", "32767 "},
    {"%hd", "-32769", 1, 6, "h", "-32768 "},
    {"%hu", "65536", 1, 6, "h", "-1 "},
    {"%u", "4294967296", 1, 6, "i", "-1 "},
    {"%x", "100000000", 1, 6, "i", "-1 "},
    {"%x", "-80000001", 1, 6, "i", "-2147483648 "},
    {"%f", "1e999", 1, 6, "d", "inf "},
    {"%f", "1e-320", 1, 6, "d", "0x0.00000000007e8p-1022 "},
    /* An error of an earlier field is put back after a later numeric one. */
    {"%d %d", "99999999999 5", 2, 6, "ii", "2147483647 5 "},
    /* No number. */
    {"%d", "--5", 0, 0, "", ""},
    {"%d", "-+5", 0, 0, "", ""},
    {"%d", "- 5", 0, 0, "", ""},
    {"%d", "x", 0, 0, "", ""},
    {"%u", "-12", -1, 22, "", ""},
    {"%f", ".", 0, 0, "", ""},
    /* The end of the input. */
    {"%d%%", "5", 1, 0, "i", "5 "},
    {"%d%c", "5", 1, 0, "i", "5 "},
    {"%d %s", "5  ", 1, 0, "i", "5 "},
    {"%d", "", 0, 0, "", ""},
    {"%s", "", 0, 0, "", ""},
    {"%c", "", 0, 0, "", ""},
    {"", "", 0, 0, "", ""},
    /* Malformed formats. */
    {"x", "y", -1, 22, "", ""},
    {"%d,", "1;", -1, 22, "i", "1 "},
    {"%d,", "1", -1, 22, "i", "1 "},
    {"%k", "1", -1, 22, "", ""},
    {"%n", "1", -1, 22, "", ""},
    {"%5", "1", -1, 15, "", ""},
    {"%h", "1", -1, 15, "", ""},
    {"%.-1d", "1", -1, 45, "", ""},
    {"%1$d", "1", -1, 45, "", ""},
    {"%2.1c", "ab", -1, 22, "", ""},
};

TEST(Scanf, MalformedAndLimits)
{
    GlLocale *loc = glfmt::en_us_utf8();
    for (const BadCase &c : BAD_CASES) {
        Slots s;
        loc->error_cell = 0;
        int r = gl_mbsscanf(loc, c.input, c.format, &s.v[0], &s.v[1], &s.v[2], &s.v[3]);
        EXPECT_EQ(r, c.result) << c.format << " on \"" << c.input << "\"";
        EXPECT_EQ(loc->error_cell, c.error) << c.format << " on \"" << c.input << "\"";
        EXPECT_EQ(describe(s, c.kinds), c.stored) << c.format << " on \"" << c.input << "\"";
    }
}

TEST(Scanf, LongInputsAndFormatsGoThroughTheHeap)
{
    GlLocale *loc = glfmt::en_us_utf8();
    Slots s;
    for (size_t n : {126u, 127u, 128u, 129u, 255u, 256u, 257u, 400u}) {
        std::string word(n, 'w');
        EXPECT_EQ(gl_mbsscanf(loc, word.c_str(), "%s", &s.v[0]), 1) << n;
        EXPECT_EQ(std::string(s.v[0].s), word);
        std::string spaced = trvtest::cat("12", std::string(n, ' '), "\xC3\xA9t\xC3\xA9");
        EXPECT_EQ(gl_mbsscanf(loc, spaced.c_str(), "%d %s", &s.v[0], &s.v[1]), 2) << n;
        EXPECT_EQ(s.v[0].i, 12);
        EXPECT_STREQ(s.v[1].s, "\xC3\xA9t\xC3\xA9");
        /* A number of that many digits: 7 past 254 characters. */
        std::string digits = std::string(n - 1, '0') + "9";
        loc->error_cell = 0;
        int r = gl_mbsscanf(loc, digits.c_str(), "%d", &s.v[0]);
        if (n <= 254) {
            EXPECT_EQ(r, 1) << n;
            EXPECT_EQ(s.v[0].i, 9);
        } else {
            EXPECT_EQ(r, 0) << n;
            EXPECT_EQ(loc->error_cell, GL_EINVAL) << n;
        }
        /* A width field over the local digit buffer. */
        std::string fmt = trvtest::cat("%", n, "d");
        EXPECT_EQ(gl_mbsscanf(loc, "77", fmt.c_str(), &s.v[0]), 1);
        EXPECT_EQ(s.v[0].i, 77);
        fmt = trvtest::cat("%", n, "f");
        EXPECT_EQ(gl_mbsscanf(loc, "7.5", fmt.c_str(), &s.v[0]), 1);
        EXPECT_EQ(s.v[0].d, 7.5);
    }
    /* A short number before a long text. */
    std::string tail = trvtest::cat("12 ", std::string(300, 'x'));
    EXPECT_EQ(gl_mbsscanf(loc, tail.c_str(), "%d", &s.v[0]), 1);
    EXPECT_EQ(s.v[0].i, 12);
    /* A format over the local buffer of 32 characters. */
    std::string fmt = trvtest::cat("%d", std::string(40, ' '), "%s");
    EXPECT_EQ(gl_mbsscanf(loc, "4 four", fmt.c_str(), &s.v[0], &s.v[1]), 2);
    EXPECT_STREQ(s.v[1].s, "four");
    /* Input and format that do not convert. */
    EXPECT_EQ(gl_mbsscanf(loc, "\xFF", "%s", &s.v[0]), -1);
    EXPECT_EQ(gl_mbsscanf(loc, "x", "%s\xFF", &s.v[0]), -1);
    /* A null context, input or format. */
    EXPECT_EQ(gl_mbsscanf(nullptr, "1", "%d", &s.v[0]), -1);
    loc->error_cell = 0;
    EXPECT_EQ(gl_mbsscanf(loc, nullptr, "%d", &s.v[0]), -1);
    EXPECT_EQ(loc->error_cell, GL_EBADCONV);
}

void *failing_malloc(size_t)
{
    return nullptr;
}

TEST(Scanf, WorkBuffersBeyondTheLocalOnesComeFromTheHook)
{
    GlLocale *loc = glfmt::en_us_utf8();
    std::string input(200, '7');
    std::string format = trvtest::cat("%d", std::string(40, ' '));
    std::vector<gl_wchar_t> dbl = W("1.25");
    gltest::HookGuard hooks;
    int32_t cell = 0;
    ASSERT_EQ(gl_setextfunc(&cell, GL_EXT_MALLOC, reinterpret_cast<gl_extfunc_t>(failing_malloc)), 0);
    Slots s;
    loc->error_cell = 0;
    EXPECT_EQ(gl_mbsscanf(loc, input.c_str(), "%s", &s.v[0]), -1);
    EXPECT_EQ(loc->error_cell, GL_ENOMEM);
    loc->error_cell = 0;
    EXPECT_EQ(gl_mbsscanf(loc, "5", format.c_str(), &s.v[0]), -1);
    EXPECT_EQ(loc->error_cell, GL_ENOMEM);
    /* A width field beyond the local digit buffer. */
    std::vector<gl_wchar_t> in = W(std::string(70, '1')), fmt = W("%70d");
    EXPECT_EQ(gl_wcsscanf(loc, in.data(), fmt.data(), &s.v[0]), -1);
    EXPECT_EQ(loc->error_cell, GL_ENOMEM);
    std::vector<gl_wchar_t> dfmt = W("%100f");
    EXPECT_EQ(gl_wcsscanf(loc, dbl.data(), dfmt.data(), &s.v[0]), 1); /* 5 characters: local */
    /* Shorter ones take nothing. */
    EXPECT_EQ(gl_mbsscanf(loc, "12 ab", "%d %s", &s.v[0], &s.v[1]), 2);
    /* A long fraction for the double conversion. */
    std::string frac = trvtest::cat("1.", std::string(600, '5'));
    std::vector<gl_wchar_t> fw = W(frac);
    std::vector<gl_wchar_t> ffmt = W("%f");
    EXPECT_EQ(gl_wcsscanf(loc, fw.data(), ffmt.data(), &s.v[0]), -1);
    EXPECT_EQ(loc->error_cell, GL_ENOMEM);
}

TEST(Scanf, StringCharacterThatDoesNotEncode)
{
    GlLocale *loc = glfmt::en_us_utf8();
    Slots s;
    const gl_wchar_t in[] = {'5', ' ', 'a', 0xFFFFFFFFu, 'b', 0};
    std::vector<gl_wchar_t> fmt = W("%d %s");
    EXPECT_EQ(gl_wcsscanf(loc, in, fmt.data(), &s.v[0], &s.v[1]), 1);
    EXPECT_EQ(loc->error_cell, GL_EILSEQ);
    EXPECT_STREQ(s.v[1].s, "a"); /* terminated where it stopped */
    const gl_wchar_t bad[] = {0xFFFFFFFFu, 0};
    fmt = W("%c");
    EXPECT_EQ(gl_wcsscanf(loc, bad, fmt.data(), &s.v[0]), 0);
    EXPECT_EQ(loc->error_cell, GL_EILSEQ);
    /* The wide form stores it as it is. */
    fmt = W("%d %ls");
    EXPECT_EQ(gl_wcsscanf(loc, in, fmt.data(), &s.v[0], &s.v[1]), 2);
    EXPECT_EQ(s.v[1].ws[1], 0xFFFFFFFFu);
}

TEST(Scanf, WidthsAreDisplayColumns)
{
    GlLocale *loc = glfmt::en_us_utf8();
    /* U+4E00, two columns where the locale says so. */
    const char *cjk = "\xE4\xB8\x80";
    if (gl_wcwidth(loc, 0xE4B880) != 2) GTEST_SKIP() << "no wide characters in this locale";
    std::string two = std::string(cjk) + cjk + "a";
    Slots s;
    EXPECT_EQ(gl_mbsscanf(loc, two.c_str(), "%3s%s", &s.v[0], &s.v[1]), 2);
    EXPECT_EQ(std::string(s.v[0].s), cjk);
    EXPECT_EQ(std::string(s.v[1].s), std::string(cjk) + "a");
    EXPECT_EQ(gl_mbsscanf(loc, two.c_str(), "%4s%s", &s.v[0], &s.v[1]), 2);
    EXPECT_EQ(std::string(s.v[0].s), std::string(cjk) + cjk);
    EXPECT_EQ(std::string(s.v[1].s), "a");
    /* A width narrower than the first character reads nothing: the scan ends. */
    EXPECT_EQ(gl_mbsscanf(loc, two.c_str(), "%1s", &s.v[0]), 0);
}

TEST(ScanField, IntegerAndDoubleReaders)
{
    GlLocale *loc = glfmt::en_us_utf8();
    std::vector<gl_wchar_t> t = W("  -42  x");
    const gl_wchar_t *p = t.data() + 2;
    uint64_t v = 0;
    int32_t neg = 0;
    EXPECT_EQ(gl_scan_integer(loc, &v, &neg, 10, &p, 0, -1), 0);
    EXPECT_EQ(v, 42u);
    EXPECT_EQ(neg, 1);
    EXPECT_EQ(p - t.data(), 5);
    /* Width: leading white space counts, and blanks after the number. */
    p = t.data();
    EXPECT_EQ(gl_scan_integer(loc, &v, &neg, 10, &p, 7, -1), 0);
    EXPECT_EQ(v, 42u);
    EXPECT_EQ(p - t.data(), 7);
    /* The 32-bit reader: past 32 bits is the largest value with 6. */
    std::vector<gl_wchar_t> big = W("4294967297");
    p = big.data();
    uint32_t v32 = 0;
    loc->error_cell = 0;
    EXPECT_EQ(gl_scan_integer32(loc, &v32, &neg, 10, &p, 0, -1), 0);
    EXPECT_EQ(v32, UINT32_MAX);
    EXPECT_EQ(loc->error_cell, GL_EOVERFLOW);
    p = big.data();
    loc->error_cell = 0;
    EXPECT_EQ(gl_scan_integer(loc, &v, &neg, 10, &p, 0, -1), 0);
    EXPECT_EQ(v, 4294967297u);
    EXPECT_EQ(loc->error_cell, 0);
    std::vector<gl_wchar_t> dt = W("2.5e1 ");
    const gl_wchar_t *q = dt.data();
    double d = 0;
    EXPECT_EQ(gl_scan_double(loc, &d, &q, 0, 6, 0), 0);
    EXPECT_EQ(d, 25.0);
    EXPECT_EQ(q - dt.data(), 6);
    std::vector<gl_wchar_t> sp = W(" 1");
    q = sp.data();
    EXPECT_EQ(gl_scan_double(loc, &d, &q, 0, -1, 0), -1);
}

} // namespace
