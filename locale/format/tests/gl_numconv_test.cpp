/* The number conversions: text to integer against the host C library's
** strtol, strtoul (in their 32-bit meaning) and strtoull, text to double
** against strtod in the "C" locale on generated decimal texts, the limits
** on the length of a number, grouping in the shipped en_us and en_in
** contexts and in fixtures with two-character signs and a multibyte point
** and separator, and integer to text. */
#include <gtest/gtest.h>

#include <locale.h>

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "locale/core/gl_ctype.h"
#include "locale/format/gl_numconv.h"
#include "locale/format/tests/gl_fmt_test_util.h"
#include "testsupport/trv_cat.h"

namespace
{

using glfmt::wide;

/* One integer conversion's outcome. */
struct IntOut {
    // A gl_wcstol result is sign-extended to 64 bits before it is stored, so -7 is held as 2^64 -
    // 7 and one unsigned field serves all three conversions.
    uint64_t value = 0;
    int64_t end = 0; /* characters from the text's start */
    // Set when errno is ERANGE after the call, or, in host(), when the value does not fit in 32
    // bits.
    bool range = false;
    // The locale's error_cell after the call. host() leaves it 0, so comparing a whole IntOut with
    // the host's also demands that the locale reported no error.
    int32_t error = 0;
};

bool operator==(const IntOut &a, const IntOut &b)
{
    return a.value == b.value && a.end == b.end && a.range == b.range && a.error == b.error;
}

std::ostream &operator<<(std::ostream &os, const IntOut &o)
{
    return os << "{value " << o.value << ", end " << o.end << ", range " << o.range << ", error " << o.error << "}";
}

enum Fn { LONG, ULONG, ULLONG };

// Runs one of the wide conversions on a widened copy of the text. Both error channels, errno and
// the locale's error_cell, are cleared first, because a value left by an earlier call would
// otherwise be read as this call's result.
IntOut ours(GlLocale *loc, Fn fn, const std::string &text, int base, int grouping = 0)
{
    std::vector<gl_wchar_t> w = wide(text);
    gl_wchar_t *end = nullptr;
    loc->error_cell = 0;
    errno = 0;
    IntOut o;
    // The step through int64_t sign-extends the 32-bit result, as host() does, so that equal
    // negative results compare equal.
    if (fn == LONG)
        o.value = static_cast<uint64_t>(static_cast<int64_t>(gl_wcstol(loc, w.data(), &end, base, grouping)));
    else if (fn == ULONG)
        o.value = gl_wcstoul(loc, w.data(), &end, base, grouping);
    else
        o.value = gl_wcstoull(loc, w.data(), &end, base, grouping);
    o.range = errno == ERANGE;
    // The end pointer points into w, which dies with this function, so only the offset is handed
    // back.
    o.end = end - w.data();
    o.error = loc->error_cell;
    return o;
}

/* The host's conversions with the meaning they have where long is 32 bits. */
IntOut host(Fn fn, const std::string &text, int base)
{
    const char *s = text.c_str();
    char *e = nullptr;
    IntOut o;
    errno = 0;
    if (fn == LONG) {
        // Converts in 64 bits and clamps afterwards, because long may be 64 bits wide on the host.
        // A text beyond 64 bits comes back as the 64-bit limit with ERANGE and is then clamped
        // again to the 32-bit one.
        long long v = strtoll(s, &e, base);
        o.range = errno == ERANGE;
        if (v > INT32_MAX) {
            v = INT32_MAX;
            o.range = true;
        } else if (v < INT32_MIN) {
            v = INT32_MIN;
            o.range = true;
        }
        o.value = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
    } else if (fn == ULONG) {
        unsigned long long v = strtoull(s, &e, base);
        o.range = errno == ERANGE;
        // strtoull accepts a '-' and returns the negated value, so the sign has to be found in the
        // text itself, behind the leading white space.
        const char *p = s;
        while (isspace(static_cast<unsigned char>(*p))) p++;
        if (!o.range && e != s) {
            // The range is judged on the magnitude, before negation. "-4294967295" has magnitude
            // 4294967295, which fits, and its low 32 bits give 1; "-4294967296" does not fit and
            // becomes UINT32_MAX with the range flag.
            unsigned long long mag = *p == '-' ? 0 - v : v;
            o.range = mag > UINT32_MAX;
        }
        o.value = o.range ? UINT32_MAX : static_cast<uint32_t>(v);
    } else {
        o.value = strtoull(s, &e, base);
        o.range = errno == ERANGE;
    }
    o.end = e - s;
    return o;
}

std::string in_base(unsigned long long v, int base)
{
    // A 64-bit value needs at most 64 digits, in base 2. to_chars writes lower-case letters and no
    // terminating null, hence the string is built up to r.ptr.
    char buf[80];
    auto r = std::to_chars(buf, buf + sizeof buf, v, base);
    return std::string(buf, r.ptr);
}

/* Number texts around the 32- and 64-bit limits in each base, with and
** without signs, prefixes, white space and text after them. */
std::vector<std::pair<std::string, int>> integer_texts()
{
    // The values lie on and next to the signed and unsigned limits of 32 and 64 bits, where a
    // clamp, a wrap and a plain conversion give different results.
    const unsigned long long values[] = {0,          1,          7,          35,         1234567,
                                         0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF, 0x100000000,
                                         0x100000001, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000, UINT64_MAX};
    std::vector<std::pair<std::string, int>> out;
    for (int base = 2; base <= 36; base++) {
        for (unsigned long long v : values) {
            std::string d = in_base(v, base);
            // The text after the digits should end the number, except that "Z" is itself a digit
            // in base 36 and so makes the number one digit longer there.
            for (const char *sign : {"", "-", "+"})
                for (const char *after : {"", " 9", ";x", "Z"})
                    out.emplace_back(std::string("  ") + sign + d + after, base);
        }
        out.emplace_back(std::string(30, '1'), base); /* beyond 64 bits in every base */
    }
    // Prefixes with and without digits, doubled signs and the exact limits in decimal. The base
    // changes the meaning: "017" is 15 in bases 0 and 8, 17 in base 10 and 23 in base 16.
    for (const char *t : {"0x1F", "0X1f", "0x", "0xg", "017", "08", "0", "-017", "+0x10", " 42", "\t-42",
                          "", "-", "+", "--5", "-+5", "+-5", "- 5", "abc", "99999999999999999999",
                          "-2147483648", "-2147483649", "2147483647", "2147483648", "4294967295", "4294967296",
                          "-4294967295", "-4294967296", "18446744073709551615", "18446744073709551616"})
        for (int base : {0, 8, 10, 16})
            out.emplace_back(t, base);
    return out;
}

// Drives every generated text through the three conversions. The two 32-bit ones must agree with
// the host in value, end, range and error cell; the 64-bit one is compared field by field, without
// its error cell.
TEST(NumConv, IntegersMatchTheHostInTheir32BitMeaning)
{
    GlLocale *loc = glfmt::en_us_utf8();
    ASSERT_NE(loc, nullptr);
    for (const auto &[text, base] : integer_texts()) {
        EXPECT_EQ(ours(loc, LONG, text, base), host(LONG, text, base)) << "wcstol \"" << text << "\" base " << base;
        EXPECT_EQ(ours(loc, ULONG, text, base), host(ULONG, text, base)) << "wcstoul \"" << text << "\" " << base;
        /* The own 64-bit conversion reads base 10 after a sign in base 0
        ** and gives 1 for a negative overflow: tested on their own. */
        bool sign = text.find_first_of("+-") != std::string::npos;
        IntOut h = host(ULLONG, text, base);
        // The search for a sign covers the whole text, not just its start. Signed texts are left
        // out here only in base 0 or when the host reports a range error; the rest, such as "-1"
        // in base 10, are still compared.
        if ((sign && base == 0) || (sign && h.range)) continue;
        IntOut o = ours(loc, ULLONG, text, base);
        if (o.end == 0) o.error = 0, h.end = 0; /* no number: ours says EINVAL too */
        EXPECT_EQ(o.value, h.value) << "wcstoull \"" << text << "\" " << base;
        EXPECT_EQ(o.end, h.end) << "wcstoull \"" << text << "\" " << base;
        EXPECT_EQ(o.range, h.range) << "wcstoull \"" << text << "\" " << base;
    }
}

TEST(NumConv, TimeParserFieldsKeepTheir32BitMeaning)
{
    /* 4294967297 is no day 1: it is out of range in 32 bits. */
    GlLocale *loc = glfmt::en_us_utf8();
    // 4294967297 is 2^32 + 1, so cutting it to 32 bits would give a plausible 1. The conversion
    // has to clamp and report the range instead.
    IntOut o = ours(loc, ULONG, "4294967297", 10);
    EXPECT_EQ(o.value, UINT32_MAX);
    EXPECT_TRUE(o.range);
    o = ours(loc, LONG, "4294967297", 10);
    EXPECT_EQ(o.value, static_cast<uint64_t>(INT32_MAX));
    EXPECT_TRUE(o.range);
    o = ours(loc, LONG, "-4294967297", 10);
    // Casting back to int64_t undoes the sign extension made in ours().
    EXPECT_EQ(static_cast<int64_t>(o.value), INT32_MIN);
    EXPECT_TRUE(o.range);
}

TEST(NumConv, OwnConversion)
{
    // Here err is the expected errno: gl_strtoull_ascii takes no locale, so there is no error cell
    // to look at.
    struct Case {
        const char *text;
        int base;
        uint64_t value;
        int64_t end;
        int err;
    };
    // "-0x1F" in base 0 reads only "-0" and stops at the x, hence end 2. A negative overflow
    // yields 1 because the clamped UINT64_MAX is negated modulo 2^64, while "-1" gives UINT64_MAX
    // without any error. The base 36 "zz" is 35 * 36 + 35 = 1295.
    const Case cases[] = {
        {"0x1F", 0, 31, 4, 0},
        {"-0x1F", 0, 0, 2, 0}, /* base 10 after a sign */
        {"017", 0, 15, 3, 0},
        {"0x1F", 16, 31, 4, 0},
        {"1F", 16, 31, 2, 0},
        {"-1", 10, UINT64_MAX, 2, 0},
        {"18446744073709551615", 10, UINT64_MAX, 20, 0},
        {"18446744073709551616", 10, UINT64_MAX, 20, ERANGE}, /* no wrap to 0 */
        {"99999999999999999999999x", 10, UINT64_MAX, 23, ERANGE},
        {"-99999999999999999999999", 10, 1, 24, ERANGE},
        {"", 10, 0, 0, EINVAL},
        {"zz", 10, 0, 0, EINVAL},
        {"12", 37, 0, 0, EINVAL},
        {"12", -1, 0, 0, EINVAL},
        {"zz", 36, 35 * 36 + 35, 2, 0},
    };
    for (const Case &c : cases) {
        char *end = nullptr;
        errno = 0;
        uint64_t v = gl_strtoull_ascii(c.text, &end, c.base);
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(end - c.text, c.end) << c.text;
        EXPECT_EQ(errno, c.err) << c.text;
    }
}

// Base 0 is missing from the list because it is valid and means that the prefix decides. The wide
// forms answer a bad base with 0, no progress and an untouched error cell; gl_mbstol answers with
// INT32_MAX and EINVAL in errno.
TEST(NumConv, BasesOutsideTheRangeConvertNothing)
{
    GlLocale *loc = glfmt::en_us_utf8();
    for (int base : {-1, 1, 37, 100})
        for (Fn fn : {LONG, ULONG, ULLONG}) {
            IntOut o = ours(loc, fn, "12", base);
            EXPECT_EQ(o.value, 0u) << base;
            EXPECT_EQ(o.end, 0) << base;
            EXPECT_EQ(o.error, 0) << base;
        }
    char *end = nullptr;
    const char *t = "12";
    errno = 0;
    EXPECT_EQ(gl_mbstol(loc, t, &end, 37, 0), INT32_MAX);
    EXPECT_EQ(end, t);
    EXPECT_EQ(errno, EINVAL);
}

TEST(NumConv, LimitsCountTheNumberNotTheTextAfterIt)
{
    GlLocale *loc = glfmt::en_us_utf8();
    // The tail alone is longer than the length limits, so a conversion that measured the whole
    // text would reject even "12".
    std::string tail = trvtest::cat(" ", std::string(300, 'x'));
    for (Fn fn : {LONG, ULONG, ULLONG}) {
        IntOut o = ours(loc, fn, "12" + tail, 10);
        EXPECT_EQ(o.value, 12u);
        EXPECT_EQ(o.end, 2);
        EXPECT_EQ(o.error, 0);
    }
    // Builds a number of exactly n characters whose value is always 7. It cannot overflow, so the
    // length alone decides the outcome.
    auto number = [](size_t n) { return std::string(n - 1, '0') + "7"; };
    /* gl_wcstoul and gl_wcstoull: more than 254 characters is 7. */
    EXPECT_EQ(ours(loc, ULONG, number(254), 10), (IntOut{7, 254, false, 0}));
    // On a number that is too long gl_wcstoul gives 2147483647, not UINT32_MAX, and the end stays
    // at the start of the text.
    EXPECT_EQ(ours(loc, ULONG, number(255), 10), (IntOut{2147483647, 0, false, GL_EINVAL}));
    EXPECT_EQ(ours(loc, ULLONG, number(254), 10), (IntOut{7, 254, false, 0}));
    EXPECT_EQ(ours(loc, ULLONG, number(255), 10), (IntOut{UINT64_MAX, 0, false, GL_EINVAL}));
    EXPECT_EQ(ours(loc, ULLONG, number(256) + tail, 10), (IntOut{UINT64_MAX, 0, false, GL_EINVAL}));
    /* gl_wcstol: 255 are converted; beyond, 14 and the first 255 stand. */
    EXPECT_EQ(ours(loc, LONG, number(255), 10), (IntOut{7, 255, false, 0}));
    // The first 255 characters are all zeros and the 7 is the 256th, so the value is 0 and the end
    // is 255.
    EXPECT_EQ(ours(loc, LONG, number(256), 10), (IntOut{0, 255, false, GL_E2BIG}));
    std::string ones(256, '1');
    // The 255 ones that are kept overflow 32 bits by themselves, so the clamp with ERANGE and
    // GL_E2BIG in the error cell appear together.
    IntOut o = ours(loc, LONG, ones, 10);
    EXPECT_EQ(o.value, static_cast<uint64_t>(INT32_MAX));
    EXPECT_TRUE(o.range);
    EXPECT_EQ(o.error, GL_E2BIG);
}

TEST(NumConv, GroupingInShippedLocales)
{
    GlLocale *us = glfmt::en_us_utf8();
    GlLocale *in = glfmt::en_in_utf8();
    GlLocale *cp = glfmt::en_us_cp1252();
    struct Case {
        GlLocale *loc;
        const char *text;
        uint64_t value;
        int64_t end;
        int32_t error;
    };
    // With grouping on, separators must stand where the locale wants them: "123" is one valid
    // group, but "1234" lacks its separator and is refused. A trailing separator is not consumed,
    // so "1,234," ends at 5. en_in wants three digits at the right and then pairs. A correctly
    // grouped number that is too large is clamped and consumed whole, without an error in the
    // cell.
    const Case cases[] = {
        {us, "1,234,567", 1234567, 9, 0},
        {cp, "1,234,567", 1234567, 9, 0},
        {us, "-1,234,567 rest", static_cast<uint64_t>(-1234567), 10, 0},
        {us, "1,234,", 1234, 5, 0},
        {us, "123", 123, 3, 0},
        {us, "1,23,456", INT32_MAX, 0, GL_EINVAL},
        {us, "1234", INT32_MAX, 0, GL_EINVAL},
        {us, "12,34,567", INT32_MAX, 0, GL_EINVAL},
        {in, "12,34,567", 1234567, 9, 0},
        {in, "1,00,00,000", 10000000, 11, 0},
        {in, "1,234,567", INT32_MAX, 0, GL_EINVAL},
        {us, "2,147,483,648", INT32_MAX, 13, 0},
    };
    for (const Case &c : cases) {
        IntOut o = ours(c.loc, LONG, c.text, 10, 1);
        EXPECT_EQ(o.value, c.value) << c.text;
        EXPECT_EQ(o.end, c.end) << c.text;
        EXPECT_EQ(o.error, c.error) << c.text;
    }
    EXPECT_EQ(ours(us, ULONG, "4,294,967,295", 10, 1), (IntOut{UINT32_MAX, 13, false, 0}));
    // 20 digits and 6 separators make the end 26.
    EXPECT_EQ(ours(us, ULLONG, "18,446,744,073,709,551,615", 10, 1), (IntOut{UINT64_MAX, 26, false, 0}));
    EXPECT_EQ(ours(us, ULLONG, "1,2", 10, 1), (IntOut{UINT64_MAX, 0, false, GL_EINVAL}));
    /* A grouped number of 256 characters or more is 7. */
    std::string big = "1";
    while (big.size() < 256) big += ",000";
    // The loop adds four characters at a time to the first one and stops at 1 + 64 * 4 = 257.
    EXPECT_EQ(ours(us, LONG, big, 10, 1).error, GL_EINVAL);
}

/* A fixture with two-character signs, a multibyte decimal point and
** separator, and grouping 3;0 (the size before the last 0 repeats). */
gllc::Ctx odd_fixture()
{
    // The point takes two bytes and the separator three, so byte counts and character counts
    // differ in every text that holds one of them.
    return glfmt::utf8_fixture(glfmt::numeric_section("\xC2\xB7", "\xE2\x80\x99", {3, 0}, "(+", "(-"));
}

// Round trip: what the two writers produce with grouping must be read back by gl_mbstol to the
// same value, with the end on the terminating null. Fixed texts then cover the signs, separator
// and point one by one.
TEST(NumConv, FixtureSignsSeparatorAndGroupingReadBack)
{
    gllc::Ctx ctx = odd_fixture();
    GlLocale *loc = ctx.get();
    ASSERT_NE(loc, nullptr);
    // 999999 fills two whole groups, where a separator wrongly put in front of the first digit
    // would show; 7 and -7 need no separator at all.
    for (int32_t v : {0, 7, -7, 1234, -1234567, 999999, INT32_MAX, INT32_MIN + 1}) {
        /* Written by the printf-style engine, read back. */
        char text[64];
        ASSERT_GE(gl_mbsprintf(loc, text, sizeof text, "%'d", v), 0) << v;
        char *end = nullptr;
        loc->error_cell = 0;
        EXPECT_EQ(gl_mbstol(loc, text, &end, 10, 1), v) << text;
        EXPECT_EQ(loc->error_cell, 0) << text;
        EXPECT_EQ(end, text + strlen(text)) << text;
        /* Written by gl_ltombs, read back. */
        ASSERT_GT(gl_ltombs(loc, text, sizeof text, v, 10, 1), 0);
        if (v < 0) {
            /* gl_ltombs writes '-', which the conversion takes as well. */
            EXPECT_EQ(text[0], '-');
        }
        EXPECT_EQ(gl_mbstol(loc, text, &end, 10, 1), v) << text;
        EXPECT_EQ(end, text + strlen(text)) << text;
    }
    char *end = nullptr;
    loc->error_cell = 0;
    // The literals are split because a hex escape takes in all hex digits that follow it:
    // "\x99234" would be read as one escape.
    EXPECT_EQ(gl_mbstol(loc, "1\xE2\x80\x99" "234\xE2\x80\x99" "567", &end, 10, 1), 1234567);
    EXPECT_EQ(gl_mbstol(loc, "(-5", &end, 10, 0), -5);
    EXPECT_EQ(gl_mbstol(loc, "(+5", &end, 10, 0), 5);
    /* A second sign after the locale's sign is no number. */
    const char *t = "(--5";
    loc->error_cell = 0;
    // INT32_MAX is also a valid result, so a caller recognizes a text without a number by the end
    // pointer, which is still at the start.
    EXPECT_EQ(gl_mbstol(loc, t, &end, 10, 0), INT32_MAX);
    EXPECT_EQ(end, t);
    EXPECT_EQ(loc->error_cell, 0);
    errno = 0;
    EXPECT_EQ(gl_mbstod(loc, "(-1\xE2\x80\x99" "234\xC2\xB7" "5", &end, 1), -1234.5);
    EXPECT_EQ(gl_mbstod(loc, "1\xC2\xB7" "25", &end, 0), 1.25);
    EXPECT_EQ(gl_mbstod(loc, "1.25", &end, 0), 1.0); /* '.' is not this locale's point */
}

TEST(NumConv, MultibyteForms)
{
    GlLocale *loc = glfmt::en_us_utf8();
    char *end = nullptr;
    const char *empty = "";
    loc->error_cell = 0;
    // An empty text and a text without a number both give INT32_MAX. Only the error cell tells
    // them apart: GL_EOVERFLOW for the empty text, 0 for "abc".
    EXPECT_EQ(gl_mbstol(loc, empty, &end, 10, 0), INT32_MAX);
    EXPECT_EQ(loc->error_cell, GL_EOVERFLOW);
    loc->error_cell = 0;
    const char *none = "abc";
    EXPECT_EQ(gl_mbstol(loc, none, &end, 10, 0), INT32_MAX);
    EXPECT_EQ(loc->error_cell, 0);
    EXPECT_EQ(end, none);
    loc->error_cell = 0;
    EXPECT_EQ(gl_mbstol(loc, "-99999999999", &end, 10, 0), INT32_MAX); /* kept: both signs */
    EXPECT_EQ(loc->error_cell, GL_EOVERFLOW);
    loc->error_cell = 0;
    EXPECT_EQ(gl_mbstoul(loc, "99999999999", &end, 10, 0), UINT32_MAX);
    EXPECT_EQ(loc->error_cell, GL_EOVERFLOW);
    loc->error_cell = 0;
    EXPECT_EQ(gl_mbstoul(loc, "", &end, 10, 0), UINT32_MAX);
    EXPECT_EQ(loc->error_cell, GL_EOVERFLOW);
    loc->error_cell = 0;
    EXPECT_EQ(gl_mbstoul(loc, "x", &end, 10, 0), UINT32_MAX);
    EXPECT_EQ(loc->error_cell, 0);
    /* The end is mapped back over multibyte characters. */
    const char *t = "  42\xC3\xA9\xC3\xA9";
    EXPECT_EQ(gl_mbstol(loc, t, &end, 10, 0), 42);
    // Four bytes are consumed, two blanks and two digits; the two-byte letters after them must not
    // shift the end.
    EXPECT_EQ(end, t + 4);
    const char *u = "\xE2\x80\x83" "7x"; /* an em space: white space of the locale */
    // The character is given as its three UTF-8 bytes packed into one integer. The check runs only
    // where the locale classes it as white space.
    if (gl_fmt_has_class(loc, 0xE28083, GL_CLASS_SPACE)) {
        EXPECT_EQ(gl_mbstol(loc, u, &end, 10, 0), 7);
        EXPECT_EQ(end, u + 4);
    }
    /* The whole text is converted, however long: the wide limits decide. */
    std::string long_text = trvtest::cat("12", std::string(400, ' '), "\xC3\xA9");
    EXPECT_EQ(gl_mbstol(loc, long_text.c_str(), &end, 10, 0), 12);
    EXPECT_EQ(end, long_text.c_str() + 2);
    std::string long_number = std::string(300, '0') + "5";
    loc->error_cell = 0;
    // 301 digits exceed the 254-character limit of the wide conversion, which reaches the caller
    // here as GL_EINVAL together with UINT32_MAX.
    EXPECT_EQ(gl_mbstoul(loc, long_number.c_str(), &end, 10, 0), UINT32_MAX);
    EXPECT_EQ(loc->error_cell, GL_EINVAL);
    std::string long_double = trvtest::cat("1.", std::string(400, '5'), "\xC3\xA9");
    loc->error_cell = 0;
    double d = gl_mbstod(loc, long_double.c_str(), &end, 0);
    EXPECT_EQ(d, strtod(long_double.c_str(), nullptr));
    // "1." and 400 fives are 402 bytes, all of them part of the number.
    EXPECT_EQ(end, long_double.c_str() + 402);
    /* A single-byte context steps over bytes. */
    GlLocale *cp = glfmt::en_us_cp1252();
    const char *b = "\xE9 12";
    EXPECT_EQ(gl_mbstol(cp, b + 1, &end, 10, 0), 12);
    EXPECT_EQ(end, b + 4);
}

/* Doubles. */
struct DblOut {
    double value = 0;
    int64_t end = 0;
    bool range = false;
    int32_t error = 0;
};

// The counterpart of ours() for doubles: it clears both error channels, converts a widened copy
// and returns the end as an offset.
DblOut ours_d(GlLocale *loc, const std::string &text, int grouping = 0)
{
    std::vector<gl_wchar_t> w = wide(text);
    gl_wchar_t *end = nullptr;
    loc->error_cell = 0;
    errno = 0;
    DblOut o;
    o.value = gl_wcstod(loc, w.data(), &end, grouping);
    o.range = errno == ERANGE;
    o.end = end - w.data();
    o.error = loc->error_cell;
    return o;
}

DblOut host_d(const std::string &text)
{
    // Created once and kept for the whole run. With strtod_l the reference values do not depend on
    // the locale the process has set.
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char *e = nullptr;
    errno = 0;
    DblOut o;
    o.value = strtod_l(text.c_str(), &e, c);
    o.range = errno == ERANGE;
    o.end = e - text.c_str();
    return o;
}

bool same_bits(double a, double b)
{
    // Compares the bytes because == holds 0 and -0 equal, and the sign of zero must survive in
    // texts such as "-0" and "-1e-400".
    return memcmp(&a, &b, sizeof a) == 0;
}

std::vector<std::string> double_texts()
{
    // The fixed seed makes each run test the same texts, so a failure can be repeated.
    std::mt19937 rng(20261212);
    auto digits = [&](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; i++) s += static_cast<char>('0' + rng() % 10);
        return s;
    };
    // Many of these sit on rounding borders. 9007199254740993 is 2^53 + 1, halfway between two
    // doubles, and goes to the even one, 9007199254740992. 2.4703282292062327e-324 is just under
    // half the smallest subnormal and becomes 0, while the next text, ending in 8, rounds up to
    // it.
    std::vector<std::string> out = {
        "0", "-0", "1.5e3", "1.5e", "1.e5", ".5", "-.5", "5.", "00012.5000", "1e-400", "-1e-400", "1e400",
        "-1e400", "4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
        "2.2250738585072011e-308", "2.2250738585072014e-308", "1.7976931348623157e308",
        "1.7976931348623158e308", "1.797693134862315807e308", "9007199254740993", "9007199254740992.5",
        "1.00000000000000011102230246251565404236316680908203125",
        "1.00000000000000011102230246251565404236316680908203124999", "0.1", "123456789012345678901234567890",
        "1E+10", "1e+", "1e-", "3.14xyz", " \t 2.5", "+7", "1.5E-2 rest",
    };
    for (int i = 0; i < 150; i++) {
        // Between 1 and 256 integer digits, as a longer integer part is refused with GL_EINVAL and
        // could not match strtod.
        std::string s = digits(1 + rng() % 256);
        if (rng() % 2) s += trvtest::cat(".", digits(rng() % 1000 + 1));
        if (rng() % 2) s += trvtest::cat("e", static_cast<int>(rng() % 801) - 400);
        if (rng() % 3 == 0) s = "-" + s;
        out.push_back(s);
    }
    /* Integer parts of exactly 256 digits; long fractions of small numbers. */
    out.push_back(digits(256));
    out.push_back(trvtest::cat("0.", std::string(320, '0'), digits(1000)));
    // At most 200 digits scaled by 10^-600 stay below 1e-400, so the result underflows to 0
    // although the digits alone are a large number.
    out.push_back(digits(200) + "e-600");
    return out;
}

TEST(NumConv, DoublesMatchStrtodBitForBit)
{
    GlLocale *loc = glfmt::en_us_utf8();
    for (const std::string &t : double_texts()) {
        DblOut o = ours_d(loc, t);
        DblOut h = host_d(t);
        EXPECT_TRUE(same_bits(o.value, h.value)) << t << ": " << o.value << " vs " << h.value;
        EXPECT_EQ(o.end, h.end) << t;
        EXPECT_EQ(o.range, h.range) << t;
        EXPECT_EQ(o.error, 0) << t;
        /* The multibyte form: the same bits, ERANGE as 6 (an overflow
        ** gives 2147483647.0). */
        char *end = nullptr;
        loc->error_cell = 0;
        double m = gl_mbstod(loc, t.c_str(), &end, 0);
        // Only overflow replaces the value. An underflow also sets the range flag, but its tiny or
        // zero result must come through bit for bit.
        if (h.range && std::isinf(h.value))
            EXPECT_EQ(m, 2147483647.0) << t;
        else
            EXPECT_TRUE(same_bits(m, h.value)) << t;
        EXPECT_EQ(loc->error_cell, h.range ? GL_EOVERFLOW : 0) << t;
        EXPECT_EQ(end - t.c_str(), h.end) << t;
    }
}

TEST(NumConv, DoubleForms)
{
    GlLocale *loc = glfmt::en_us_utf8();
    struct Case {
        const char *text;
        double value;
        int64_t end;
        int32_t error;
    };
    // A point or exponent without digits is reported as GL_ENOPOINT, but a lone sign, an empty
    // text or a letter such as "x" is no error. In "1.5e" the exponent has no digits, so the
    // number ends before the e.
    const Case cases[] = {
        {".", 0, 0, GL_ENOPOINT},  {"+.", 0, 0, GL_ENOPOINT}, {"e5", 0, 0, GL_ENOPOINT},
        {"-", 0, 0, 0},            {"1.5e", 1.5, 3, 0},      {"1.5e3", 1500, 5, 0},
        {"  -42", -42, 5, 0},      {"", 0, 0, 0},            {"x", 0, 0, 0},
    };
    for (const Case &c : cases) {
        DblOut o = ours_d(loc, c.text);
        EXPECT_EQ(o.value, c.value) << c.text;
        EXPECT_EQ(o.end, c.end) << c.text;
        EXPECT_EQ(o.error, c.error) << c.text;
    }
    /* An integer part beyond 256 digits is 7: 1 and 300 zeros is no 1e255. */
    DblOut o = ours_d(loc, trvtest::cat("1", std::string(300, '0')));
    EXPECT_EQ(o.value, 0);
    EXPECT_EQ(o.end, 0);
    EXPECT_EQ(o.error, GL_EINVAL);
    o = ours_d(loc, trvtest::cat("1", std::string(256, '0')));
    EXPECT_EQ(o.error, GL_EINVAL);
    // 1 and 255 zeros are exactly 256 digits, the longest integer part that is still converted.
    o = ours_d(loc, trvtest::cat("1", std::string(255, '0')));
    EXPECT_EQ(o.value, 1e255);
    EXPECT_EQ(o.error, 0);
    /* Grouping. */
    EXPECT_EQ(ours_d(loc, "1,234,567.25e2", 1).value, 123456725.0);
    EXPECT_EQ(ours_d(loc, "1,234,567.25e2", 1).end, 14);
    EXPECT_EQ(ours_d(loc, "1,234", 0).value, 1.0);
    // Grouping is checked up to the decimal point, and the last group, "34", has two digits where
    // en_us wants three.
    EXPECT_EQ(ours_d(loc, "12,34.5", 1).error, GL_EINVAL);
    EXPECT_EQ(ours_d(glfmt::en_in_utf8(), "12,34,567.5", 1).value, 1234567.5);
    std::string grouped = "1";
    while (grouped.size() < 250) grouped += ",000";
    EXPECT_EQ(ours_d(loc, grouped, 1).error, 0); /* 253 characters */
    // 253 characters are the leading 1 and 63 groups of three zeros, hence 10^189.
    EXPECT_EQ(ours_d(loc, grouped, 1).value, 1e189);
    grouped += ",000";
    EXPECT_EQ(ours_d(loc, grouped, 1).error, GL_EINVAL); /* 257 characters */
    /* Multibyte: an empty text and a text without a number. */
    char *end = nullptr;
    loc->error_cell = 0;
    EXPECT_EQ(gl_mbstod(loc, "", &end, 0), 2147483647.0);
    EXPECT_EQ(loc->error_cell, GL_EOVERFLOW);
    loc->error_cell = 0;
    EXPECT_EQ(gl_mbstod(loc, "abc", &end, 0), 2147483647.0);
    EXPECT_EQ(loc->error_cell, 0);
    /* Monetary conventions: en_us has '.' and ',' there too. */
    std::vector<gl_wchar_t> w = wide("-1,234.5");
    gl_wchar_t *wend = nullptr;
    EXPECT_EQ(gl_wcstod_num_mon(loc, w.data(), &wend, 1, 1), -1234.5);
    EXPECT_EQ(wend - w.data(), 8);
}

/* Integer to text. */
std::string narrow(const gl_wchar_t *w)
{
    std::string s;
    for (; *w != 0; w++) s += static_cast<char>(*w);
    return s;
}

TEST(NumConv, IntegerToText)
{
    GlLocale *loc = glfmt::en_us_utf8();
    // Base 37 is one past the last valid base and must leave an empty text.
    for (int base = 2; base <= 37; base++) {
        for (int32_t v : {0, 1, -1, 35, -1234, INT32_MAX, INT32_MIN}) {
            gl_wchar_t out[64];
            // A mark in the first place, so that the check for base 37 sees whether the function
            // really wrote the terminator.
            out[0] = 'x';
            int32_t r = gl_ltowcs(loc, out, 64, v, base, 0);
            if (base > 36) {
                EXPECT_EQ(out[0], 0u);
                continue;
            }
            // Negates in 64 bits, because the magnitude of INT32_MIN, 2147483648, has no int32_t
            // form.
            uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
            std::string want = trvtest::cat(v < 0 ? "-" : "", in_base(mag, base));
            // The conversions write upper-case digits, whereas in_base() gives lower-case ones.
            for (char &c : want) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(narrow(out), want) << v << " base " << base;
            // Without grouping gl_ltowcs counts the terminator in its result; gl_ltombs below does
            // not, so the same text gives exact there as exact - 1.
            EXPECT_EQ(r, static_cast<int32_t>(want.size()) + 1);
            /* Exact size, and one short: emptied. */
            int32_t exact = static_cast<int32_t>(want.size()) + 1;
            EXPECT_EQ(gl_ltowcs(loc, out, exact, v, base, 0), exact);
            EXPECT_EQ(narrow(out), want);
            gl_ltowcs(loc, out, exact - 1, v, base, 0);
            EXPECT_EQ(narrow(out), "");
            char mb[64];
            EXPECT_EQ(gl_ltombs(loc, mb, exact, v, base, 0), exact - 1);
            EXPECT_EQ(std::string(mb), want);
            memset(mb, 'x', sizeof mb);
            gl_ltombs(loc, mb, exact - 1, v, base, 0);
            EXPECT_EQ(std::string(mb), "");
        }
        gl_wchar_t out[64];
        gl_ultowcs(loc, out, 64, UINT32_MAX, base, 0);
        if (base <= 36) {
            std::string s = in_base(UINT32_MAX, base);
            for (char &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(narrow(out), s);
        }
    }
    gl_wchar_t out[16];
    /* -1234 in 3 characters is no -1: the output is emptied. */
    gl_ltowcs(loc, out, 3, -1234, 10, 0);
    EXPECT_EQ(narrow(out), "");
    /* Grouping: separators between the groups, never before the sign. */
    EXPECT_EQ(gl_ltowcs(loc, out, 7, -1234, 10, 1), 0);
    EXPECT_EQ(narrow(out), "-1,234");
    gl_ltowcs(loc, out, 6, -1234, 10, 1);
    EXPECT_EQ(narrow(out), "");
    // Six digits fill both groups, which is where a separator could slip in between the sign and
    // the first digit.
    gl_ltowcs(loc, out, 16, -123456, 10, 1);
    EXPECT_EQ(narrow(out), "-123,456");
    gl_ltowcs(glfmt::en_in_utf8(), out, 16, 1234567, 10, 1);
    EXPECT_EQ(narrow(out), "12,34,567");
    gl_ultowcs(loc, out, 16, 4294967295u, 10, 1);
    EXPECT_EQ(narrow(out), "4,294,967,295");
    char mb[16];
    EXPECT_EQ(gl_ltombs(loc, mb, 7, -1234, 10, 1), 6);
    EXPECT_EQ(std::string(mb), "-1,234");
    gl_ltombs(loc, mb, 6, -1234, 10, 1);
    EXPECT_EQ(std::string(mb), "");
    EXPECT_EQ(gl_ultombs(loc, mb, 16, 1234567u, 10, 1), 9);
    EXPECT_EQ(std::string(mb), "1,234,567");
    /* A multibyte separator counts its bytes. */
    gllc::Ctx ctx = odd_fixture();
    char mb2[32];
    // 7 digits and 2 separators of 3 bytes are 13 bytes, so 14 is the smallest buffer that also
    // holds the terminator. With 13 the output is emptied and the result is 0.
    EXPECT_EQ(gl_ltombs(ctx.get(), mb2, 14, 1234567, 10, 1), 13);
    EXPECT_EQ(std::string(mb2), "1\xE2\x80\x99" "234\xE2\x80\x99" "567");
    EXPECT_EQ(gl_ltombs(ctx.get(), mb2, 13, 1234567, 10, 1), 0);
    EXPECT_EQ(std::string(mb2), "");
}

} // namespace
