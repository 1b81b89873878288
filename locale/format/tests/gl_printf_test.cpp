/* The printf-style engine on its own terms: the forms this library writes
** differently from C, directives and their errors, the capacity rules with
** the local work buffers, allocation failures, characters that do not
** encode, and the wide entry points; in the shipped en_us contexts. */
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cstdarg>
#include <cstring>
#include <thread>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "locale/core/gl_ctype.h"
#include "locale/core/gl_ext.h"
#include "locale/core/gl_nav.h"
#include "locale/core/tests/gl_test_util.h"
#include "locale/format/tests/gl_fmt_test_util.h"

namespace
{

using glfmt::mbs;
using glfmt::Out;

GlLocale *cp1252()
{
    return glfmt::en_us_cp1252();
}

GlLocale *utf8()
{
    return glfmt::en_us_utf8();
}

/* Both shipped en_us contexts: one single-byte, one multibyte. */
std::vector<GlLocale *> both()
{
    return {cp1252(), utf8()};
}

// One format and its expected text. The call is a plain function pointer, so the lambdas in the
// table capture nothing and take the context as their argument, which lets the same row run in
// each context.
struct Form {
    const char *name;
    Out (*call)(GlLocale *loc);
    const char *text;
};

const double INF = HUGE_VAL;

// Several rows pin forms that are easy to break. A width on %s also cuts, so "%5s" of eight
// letters leaves five. %c takes a string and writes its first character. %ld reads 32 bits, and
// %lld is needed for 64. %q writes base 4: 7 is 1 * 4 + 3, hence 13. In "%#08x" the zeros come
// before the prefix, four of them and then 0xff. A negative star width counts as no width, and a
// negative star precision as no precision.
const Form FORMS[] = {
    {"empty format", [](GlLocale *l) { return mbs(l, 16, ""); }, ""},
    {"%5s cuts", [](GlLocale *l) { return mbs(l, 16, "%5s", "abcdefgh"); }, "abcde"},
    {"%-5s pads", [](GlLocale *l) { return mbs(l, 16, "%-5s|", "ab"); }, "ab   |"},
    {"%.3s", [](GlLocale *l) { return mbs(l, 16, "%.3s", "abcdef"); }, "abc"},
    {"%10.3s", [](GlLocale *l) { return mbs(l, 16, "%10.3s", "abcdef"); }, "       abc"},
    {"%05s", [](GlLocale *l) { return mbs(l, 16, "%05s", "ab"); }, "000ab"},
    {"%ls", [](GlLocale *l) { return mbs(l, 16, "%ls|%3ls", glfmt::wide("wide").data(), glfmt::wide("w").data()); }, "wide|  w"},
    {"two ints", [](GlLocale *l) { return mbs(l, 16, "%d %d", -1, 2); }, "-1 2"},
    {"justified", [](GlLocale *l) { return mbs(l, 16, "%-3d|%3d", 1, 2); }, "1  |  2"},
    {"%lld", [](GlLocale *l) { return mbs(l, 32, "%lld|%d", static_cast<long long>(-9000000000LL), 5); }, "-9000000000|5"},
    {"%ld is 32 bits", [](GlLocale *l) { return mbs(l, 32, "%ld|%lu|%d", -5, 4294967295u, 7); }, "-5|4294967295|7"},
    {"%hd of 65535", [](GlLocale *l) { return mbs(l, 16, "%hd", 65535); }, "-1"},
    {"%hhu of 257", [](GlLocale *l) { return mbs(l, 16, "%hhu", 257); }, "1"},
    {"%Hd %Lld", [](GlLocale *l) { return mbs(l, 32, "%Hd %Lld", 65535, static_cast<long long>(1) << 40); }, "-1 1099511627776"},
    {"%b", [](GlLocale *l) { return mbs(l, 16, "%b %b", 5, -5); }, "101 -101"},
    {"%q", [](GlLocale *l) { return mbs(l, 16, "%q", 7); }, "13"},
    {"%p", [](GlLocale *l) { return mbs(l, 32, "%p", reinterpret_cast<void *>(0xabcdef)); }, "0000000000ABCDEF"},
    {"%20p", [](GlLocale *l) { return mbs(l, 32, "%20p", reinterpret_cast<void *>(0xff)); }, "000000000000000000FF"},
    {"%8f Inf", [](GlLocale *l) { return mbs(l, 16, "%8f", INF); }, "     Inf"},
    {"%-8f Inf", [](GlLocale *l) { return mbs(l, 16, "%-8f|", INF); }, "Inf     |"},
    {"-Inf", [](GlLocale *l) { return mbs(l, 16, "%8f|%e", -INF, -INF); }, "-Inf|-Inf"},
    {"NaN", [](GlLocale *l) { return mbs(l, 16, "%5g|%f", std::nan(""), -std::nan("")); }, "  NaN|NaN"},
    {"%#o", [](GlLocale *l) { return mbs(l, 16, "%#o %#o", 8, 0); }, "010 00"},
    {"%#08x", [](GlLocale *l) { return mbs(l, 16, "%#08x", 255); }, "00000xff"},
    {"%#X", [](GlLocale *l) { return mbs(l, 16, "%#X %#x", 255, 0); }, "0XFF 0x0"},
    {"zero value, precision 0", [](GlLocale *l) { return mbs(l, 16, "%.0d|%.d", 0, 0); }, "0|0"},
    {"0 pads with a precision", [](GlLocale *l) { return mbs(l, 16, "%08.3d", -5); }, "-0000005"},
    {"+ on unsigned", [](GlLocale *l) { return mbs(l, 16, "%+u|% x", 5, 255); }, "+5| ff"},
    {"%%", [](GlLocale *l) { return mbs(l, 16, "100%%"); }, "100%"},
    {"* width and precision", [](GlLocale *l) { return mbs(l, 16, "%*.*d|", 6, 4, 42); }, "  0042|"},
    {"negative * width", [](GlLocale *l) { return mbs(l, 16, "%*d|", -6, 42); }, "42|"},
    {"negative * precision", [](GlLocale *l) { return mbs(l, 32, "%.*f|%.*s|%.*d", -5, 3.14, -1, "whole", -2, 7); }, "3.140000|whole|7"},
    {"%c", [](GlLocale *l) { return mbs(l, 16, "%c|%3c|%-3c|%03c", "xyz", "a", "b", "c"); }, "x|  a|b  |00c"},
    {"%lc", [](GlLocale *l) { return mbs(l, 16, "%lc%2lc", static_cast<uint32_t>('A'), static_cast<uint32_t>('B')); }, "A B"},
    {"1.5 e", [](GlLocale *l) { return mbs(l, 32, "%e|%e", 1.5, 1e100); }, "1.500000e+00|1.000000e+100"},
    {"%'.2f rounds up", [](GlLocale *l) { return mbs(l, 32, "%'.2f|%'.2f", 999.996, 9999999.996); }, "1,000.00|10,000,000.00"},
    {"%'d", [](GlLocale *l) { return mbs(l, 64, "%'d|%'lld", -1234567, static_cast<long long>(INT64_MIN)); }, "-1,234,567|-9,223,372,036,854,775,808"},
    {"' other styles", [](GlLocale *l) { return mbs(l, 32, "%'g|%'x", 1234567.0, 0x123456); }, "1.23457e+06|123,456"},
};

class Forms : public ::testing::TestWithParam<Form> {};

TEST_P(Forms, WriteTheirText)
{
    const Form &f = GetParam();
    // Each form must read the same in a single-byte and in a multibyte context, since the two may
    // take different paths through the engine.
    for (GlLocale *loc : both()) {
        Out o = f.call(loc);
        EXPECT_EQ(o.text, f.text) << f.name;
        EXPECT_EQ(o.result, static_cast<int32_t>(strlen(f.text))) << f.name;
        // A successful call must leave no error behind, not just return the right length.
        EXPECT_EQ(o.error, 0) << f.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Printf, Forms, ::testing::ValuesIn(FORMS), [](const ::testing::TestParamInfo<Form> &i) {
    // The rows are named by index because their own names hold characters such as % and spaces,
    // which a test name may not contain. The row's name is printed with each failed check instead.
    return "form" + std::to_string(i.index);
});

/* Multibyte characters: a character argument, strings measured in columns,
** a full-width character taking two. */
TEST(Printf, MultibyteCharactersAndColumns)
{
    const char *e_acute = "\xC3\xA9";
    const char *zhong = "\xE4\xB8\xAD"; /* two columns */
    // Width is counted in columns: the two-column character in a field of 3 gets one space, and in
    // the field of 5 below it gets three.
    EXPECT_EQ(mbs(utf8(), 32, "%c|%3c", e_acute, zhong).text, std::string(e_acute) + "| " + zhong);
    EXPECT_EQ(mbs(utf8(), 32, "%5s|", zhong).text, std::string("   ") + zhong + "|");
    EXPECT_EQ(mbs(utf8(), 32, "%-4s|", "\xC3\xA9t\xC3\xA9").text, "\xC3\xA9t\xC3\xA9 |");
    // The precision takes two characters, which are three bytes because the accented letter needs
    // two. The return value counts the bytes.
    Out o = mbs(utf8(), 32, "%.2s", "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(o.text, "\xC3\xA9t");
    EXPECT_EQ(o.result, 3) << "bytes written";
    /* In code page 1252 the same letter is one byte. */
    EXPECT_EQ(mbs(cp1252(), 32, "%c|%3s", "\xE9", "\xE9").text, "\xE9|  \xE9");
}

// One call that must fail and the number it must leave in the error cell. The numbers are written
// as literals, so a change to the library's constants would show up here.
struct ErrorCase {
    const char *name;
    Out (*call)(GlLocale *loc);
    int32_t error;
};

// The rows fall into four groups. 45 is a directive whose width, precision or position cannot be
// read; 4294967297 is 2^32 + 1 and would turn into width 1 if the digits were allowed to wrap. 15
// is a format that ends before a conversion letter, unless a length modifier was read, which gives
// 22 like an unknown letter or a null or empty argument that cannot be written. 14 is a double
// wider than 99 columns.
const ErrorCase ERRORS[] = {
    {"%.-1d", [](GlLocale *l) { return mbs(l, 32, "%.-1d", 1); }, 45},
    {"%.!d", [](GlLocale *l) { return mbs(l, 32, "%.!d", 1); }, 45},
    {"%5 at the end", [](GlLocale *l) { return mbs(l, 32, "ab%5"); }, 15},
    {"% at the end", [](GlLocale *l) { return mbs(l, 32, "ab%"); }, 15},
    {"%5. at the end", [](GlLocale *l) { return mbs(l, 32, "%5."); }, 15},
    {"%k", [](GlLocale *l) { return mbs(l, 32, "%k", 1); }, 22},
    {"%5%", [](GlLocale *l) { return mbs(l, 32, "%5%"); }, 22},
    {"%l at the end", [](GlLocale *l) { return mbs(l, 32, "%l"); }, 22},
    {"%hh at the end", [](GlLocale *l) { return mbs(l, 32, "%hh"); }, 22},
    {"positional", [](GlLocale *l) { return mbs(l, 32, "%1$d", 1); }, 45},
    {"width beyond 32 bits", [](GlLocale *l) { return mbs(l, 32, "%4294967297d", 1); }, 45},
    {"precision beyond 32 bits", [](GlLocale *l) { return mbs(l, 32, "%.2147483648d", 1); }, 45},
    {"%c of an empty string", [](GlLocale *l) { return mbs(l, 32, "%c", ""); }, 22},
    {"%c of null", [](GlLocale *l) { return mbs(l, 32, "%c", static_cast<const char *>(nullptr)); }, 22},
    {"%s of null", [](GlLocale *l) { return mbs(l, 32, "%s", static_cast<const char *>(nullptr)); }, 22},
    {"%ls of null", [](GlLocale *l) { return mbs(l, 32, "%ls", static_cast<const gl_wchar_t *>(nullptr)); }, 22},
    {"%5s of null", [](GlLocale *l) { return mbs(l, 32, "ab%5s", static_cast<const char *>(nullptr)); }, 22},
    {"double width 100", [](GlLocale *l) { return mbs(l, 256, "%100f", 1.0); }, 14},
    {"Inf width 100", [](GlLocale *l) { return mbs(l, 256, "%100f", INF); }, 14},
};

class Errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, FailWithTheirNumber)
{
    const ErrorCase &c = GetParam();
    for (GlLocale *loc : both()) {
        Out o = c.call(loc);
        // The text is not checked here, as some rows write literal characters before they fail.
        EXPECT_EQ(o.result, -1) << c.name;
        EXPECT_EQ(o.error, c.error) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Printf, Errors, ::testing::ValuesIn(ERRORS), [](const ::testing::TestParamInfo<ErrorCase> &i) {
    return "error" + std::to_string(i.index);
});

// The accepted side of the limit whose refused side, width 100, is in the table above: 91 spaces
// and the 8 characters of 1.000000.
TEST(Printf, DoubleWidth99IsAccepted)
{
    Out o = mbs(cp1252(), 256, "%99f", 1.0);
    EXPECT_EQ(o.result, 99);
    EXPECT_EQ(o.text, std::string(91, ' ') + "1.000000");
}

/* ---- capacity ---- */

struct Fit {
    const char *name;
    Out (*call)(GlLocale *loc, int32_t capacity);
    const char *full;    /* the whole text */
    const char *partial; /* what a capacity one short leaves */
};

// The partial texts show which fields are written whole or not at all. Integers, strings and
// characters leave nothing of themselves when they do not fit, so only the literal text before
// them remains. Literal text and doubles, Inf included, go out character by character and stop one
// character short.
const Fit FITS[] = {
    {"plain", [](GlLocale *l, int32_t c) { return mbs(l, c, "abcdef"); }, "abcdef", "abcde"},
    {"%%", [](GlLocale *l, int32_t c) { return mbs(l, c, "ab%%"); }, "ab%", "ab"},
    {"integer", [](GlLocale *l, int32_t c) { return mbs(l, c, "ab%'7d", 12345); }, "ab 12,345", "ab"},
    {"hex", [](GlLocale *l, int32_t c) { return mbs(l, c, "<%#x", 255); }, "<0xff", "<"},
    {"double", [](GlLocale *l, int32_t c) { return mbs(l, c, "ab%'.2f", -1234.5); }, "ab-1,234.50", "ab-1,234.5"},
    {"exponent", [](GlLocale *l, int32_t c) { return mbs(l, c, "%e", 1.5); }, "1.500000e+00", "1.500000e+0"},
    {"Inf", [](GlLocale *l, int32_t c) { return mbs(l, c, "%5f", INF); }, "  Inf", "  In"},
    {"string", [](GlLocale *l, int32_t c) { return mbs(l, c, "ab%-4s", "xy"); }, "abxy  ", "ab"},
    {"character", [](GlLocale *l, int32_t c) { return mbs(l, c, "ab%3c", "x"); }, "ab  x", "ab"},
};

class Capacity : public ::testing::TestWithParam<Fit> {};

TEST_P(Capacity, ExactFitAndOneShort)
{
    const Fit &f = GetParam();
    int32_t n = static_cast<int32_t>(strlen(f.full));
    for (GlLocale *loc : both()) {
        Out exact = f.call(loc, n + 1);
        EXPECT_EQ(exact.result, n) << f.name;
        EXPECT_EQ(exact.text, f.full) << f.name;
        // With a capacity of n the last byte goes to the terminator, so the call fails, yet the
        // buffer still holds a terminated prefix.
        Out shorter = f.call(loc, n);
        EXPECT_EQ(shorter.result, -1) << f.name;
        EXPECT_EQ(shorter.error, GL_E2BIG) << f.name;
        EXPECT_EQ(shorter.text, f.partial) << f.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Printf, Capacity, ::testing::ValuesIn(FITS), [](const ::testing::TestParamInfo<Fit> &i) {
    return "fit" + std::to_string(i.index);
});

TEST(Printf, CapacityZeroWritesNothingAndOneOnlyTheTerminator)
{
    for (GlLocale *loc : both()) {
        // The filler shows which bytes a call touched, since the calls below are expected to leave
        // some of them alone.
        char buf[4] = {'x', 'x', 'x', 'x'};
        loc->error_cell = 0;
        EXPECT_EQ(gl_mbsprintf(loc, buf, 0, "abc"), -1);
        EXPECT_EQ(loc->error_cell, GL_E2BIG);
        EXPECT_EQ(buf[0], 'x') << "nothing written";
        // Even an empty result fails here: it still needs one place for its terminator, and a
        // negative capacity gives none.
        EXPECT_EQ(gl_mbsprintf(loc, buf, -5, ""), -1);
        EXPECT_EQ(buf[0], 'x');
        EXPECT_EQ(gl_mbsprintf(loc, buf, 1, ""), 0);
        EXPECT_EQ(buf[0], 0);
        buf[0] = 'x';
        // Capacity 1 has room for the terminator alone. The call fails for want of room for the
        // letter, but the buffer becomes an empty string and the byte after it stays as it was.
        EXPECT_EQ(gl_mbsprintf(loc, buf, 1, "a"), -1);
        EXPECT_EQ(buf[0], 0) << "the terminator of the empty prefix";
        EXPECT_EQ(buf[1], 'x');
        // The wide function keeps the same two rules, with capacity counted in wide characters.
        gl_wchar_t w[2] = {7, 7};
        EXPECT_EQ(gl_wcsprintf(loc, w, 0, glfmt::wide("a").data()), -1);
        EXPECT_EQ(w[0], 7u);
        EXPECT_EQ(gl_wcsprintf(loc, w, 1, glfmt::wide("a").data()), -1);
        EXPECT_EQ(w[0], 0u);
    }
}

TEST(Printf, ResultFittingInCharactersButNotInBytes)
{
    /* Three characters fit a capacity of 4 characters; their 6 bytes do not. */
    Out o = mbs(utf8(), 4, "%s", "\xC3\xA9\xC3\xA9\xC3\xA9");
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.error, GL_E2BIG);
    // Capacity 4 leaves 3 bytes for text. One letter takes 2 and a second would need 4, so the
    // output stops after the first and never splits a character.
    EXPECT_EQ(o.text, "\xC3\xA9");
    // Six bytes and the terminator make 7, the smallest capacity that works.
    Out fits = mbs(utf8(), 7, "%s", "\xC3\xA9\xC3\xA9\xC3\xA9");
    EXPECT_EQ(fits.result, 6);
}

/* Formats, results and string arguments on both sides of the local buffers
** (32 and 128 wide characters); the sanitizers catch any overrun. */
TEST(Printf, LengthsAroundTheLocalBuffers)
{
    for (GlLocale *loc : both()) {
        // Both the format, n - 2 letters and the two of %s, and the argument are n characters
        // long, so the loop takes each of them across the 32-character buffer from 28 to 36.
        for (int n = 28; n <= 36; n++) {
            std::string fmt(static_cast<size_t>(n - 2), 'f');
            fmt += "%s";
            std::string arg(static_cast<size_t>(n), 's');
            Out o = mbs(loc, 200, fmt.c_str(), arg.c_str());
            EXPECT_EQ(o.text, std::string(static_cast<size_t>(n - 2), 'f') + arg) << n;
            /* A string longer than the local buffer, cut by a precision. */
            Out cut = mbs(loc, 200, "%.3s|%-40s|", arg.c_str(), arg.c_str());
            EXPECT_EQ(cut.text, "sss|" + arg + std::string(static_cast<size_t>(40 - n), ' ') + "|") << n;
        }
        // The text of 130 characters needs a capacity of 131, so only the last round succeeds. As
        // a %s argument it is written whole or not at all; as the format itself it leaves the
        // first cap - 1 characters.
        for (int cap = 125; cap <= 131; cap++) {
            std::string text(130, 'r');
            Out o = mbs(loc, cap, "%s", text.c_str());
            EXPECT_EQ(o.result, cap > 130 ? 130 : -1) << cap;
            EXPECT_EQ(o.text, text.substr(0, static_cast<size_t>(cap > 130 ? 130 : 0))) << cap;
            Out lit = mbs(loc, cap, text.c_str());
            EXPECT_EQ(lit.text, text.substr(0, static_cast<size_t>(cap - 1 < 130 ? cap - 1 : 130))) << cap;
        }
    }
}

/* The allocation hook decides about every heap work buffer. */
size_t g_last_request = 0;
// Refuses each request and notes its size. The size is kept in a global because the hook is a
// plain function pointer with no place for state of its own.
void *failing_malloc(size_t size)
{
    g_last_request = size;
    return nullptr;
}

TEST(Printf, WorkBuffersBeyondTheLocalOnesComeFromTheHook)
{
    std::vector<GlLocale *> locs = both(); /* loaded before allocations fail */
    gltest::HookGuard hooks;
    int32_t cell = 0;
    ASSERT_EQ(gl_setextfunc(&cell, GL_EXT_MALLOC, reinterpret_cast<gl_extfunc_t>(failing_malloc)), 0);
    for (GlLocale *loc : locs) {
        char buf[256];
        /* A result longer than the local buffer asks for capacity + 1
        ** characters, without overflow at the largest capacity. */
        g_last_request = 0;
        loc->error_cell = 0;
        // 128 digits and a terminator do not fit the local 128 characters, so the engine has to
        // ask for heap memory. The capacity claims far more than buf holds, which does no harm
        // here because the refused request ends the call.
        EXPECT_EQ(gl_mbsprintf(loc, buf, INT32_MAX, "%0128d", 7), -1);
        EXPECT_EQ(loc->error_cell, GL_ENOMEM);
        // The sum must be made in 64 bits: INT32_MAX + 1 overflows a 32-bit int. At 4 bytes for
        // each wide character the request is 2^31 * 4 = 8589934592 bytes.
        EXPECT_EQ(g_last_request, (static_cast<size_t>(INT32_MAX) + 1) * 4);
        Out result = mbs(loc, 200, "%0128d", 7);
        EXPECT_EQ(result.error, GL_ENOMEM);
        // The same rule at a small capacity: 200 + 1 characters of 4 bytes, 804 in all.
        EXPECT_EQ(g_last_request, 201u * 4);

        /* Results that fit the local buffer take nothing, whatever the capacity. */
        g_last_request = 0;
        // 127 digits and the terminator fill the local buffer exactly, so no memory is asked for,
        // even at the largest capacity.
        EXPECT_EQ(gl_mbsprintf(loc, buf, INT32_MAX, "%0127d", 7), 127);
        EXPECT_EQ(mbs(loc, 128, "%0127d", 7).result, 127);
        // The counter was cleared before the two calls above, so a single request from either
        // would show here.
        EXPECT_EQ(g_last_request, 0u);
        /* Ending with another error before the local buffer is full. */
        EXPECT_EQ(mbs(loc, 1000, "%s%k", "abc").error, GL_EBADCONV);

        // A format of 30 characters still works in the local buffer and one of 31 goes to the
        // heap. Dropping the first letter with substr(1) gives the longest format that succeeds
        // while the hook refuses.
        std::string long_format(31, 'f');
        EXPECT_EQ(mbs(loc, 100, long_format.c_str()).error, GL_ENOMEM);
        EXPECT_EQ(mbs(loc, 100, long_format.substr(1).c_str()).result, 30);

        // String arguments have the same limit as formats, 30 characters without the heap.
        std::string arg(31, 's');
        EXPECT_EQ(mbs(loc, 100, "%s", arg.c_str()).error, GL_ENOMEM);
        EXPECT_EQ(mbs(loc, 100, "%s", arg.substr(1).c_str()).result, 30);
    }
}

TEST(Printf, CharacterThatDoesNotEncode)
{
    // The value has no encoding in UTF-8. The characters before it are kept and the call returns
    // -1.
    Out o = mbs(utf8(), 32, "ab%lc", 0xFFFFFFFFu);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.error, GL_EILSEQ);
    EXPECT_EQ(o.text, "ab");
    /* The wide engine writes it as it is. */
    gl_wchar_t w[8];
    EXPECT_EQ(gl_wcsprintf(utf8(), w, 8, glfmt::wide("%lc").data(), 0xFFFFFFFFu), 1);
    EXPECT_EQ(w[0], 0xFFFFFFFFu);
}

TEST(Printf, WideEntryPoints)
{
    GlLocale *loc = utf8();
    gl_wchar_t w[64];
    // The field widths add up to 4 + 1 + 1 + 1 + 3 = 10 wide characters; the accented letter
    // counts once although its argument has two bytes. 2.25 is exact in binary and lies halfway,
    // so it rounds to the even digit, 2.2.
    EXPECT_EQ(gl_wcsprintf(loc, w, 64, glfmt::wide("%-4d|%s|%.1f").data(), 12, "\xC3\xA9", 2.25), 10);
    std::vector<gl_wchar_t> want = glfmt::wide("12  ||2.2");
    // The letter goes at index 5, after the four-column number and the first bar. It is inserted
    // by value because the expected text is built from ASCII.
    want.insert(want.begin() + 5, 0xC3A9); /* the library's wide value of e acute */
    // Eleven elements are compared, so the terminator after the ten characters is checked as well.
    EXPECT_EQ(std::vector<gl_wchar_t>(w, w + 11), want);
    // The width 5 is smaller than the 8 characters of 1.23e+04 and does not cut them, unlike the
    // width of a string.
    EXPECT_EQ(gl_wcsfnum(loc, w, 64, glfmt::wide("%5.2e").data(), 12345.0), 8);
    EXPECT_EQ(gl_wcsfnum(loc, w, 5, glfmt::wide("abcdef").data()), -1);
    EXPECT_EQ(loc->error_cell, GL_E2BIG);
    // Capacity 5 keeps four letters and the terminator, and the comparison covers all five
    // elements.
    EXPECT_EQ(std::vector<gl_wchar_t>(w, w + 5), glfmt::wide("abcd"));
    char b[16];
    EXPECT_EQ(gl_mbsfnum(loc, b, 16, "%.*e", 2, 0.5), 8);
    EXPECT_STREQ(b, "5.00e-01");
}

TEST(Printf, NullArgumentsOfTheCall)
{
    GlLocale *loc = cp1252();
    char b[8];
    gl_wchar_t w[8];
    loc->error_cell = 0;
    EXPECT_EQ(gl_mbsprintf(loc, nullptr, 8, "a"), -1);
    // A null buffer is reported in the context's error cell under the same number as a bad
    // conversion.
    EXPECT_EQ(loc->error_cell, GL_EBADCONV);
    EXPECT_EQ(gl_mbsprintf(loc, b, 8, nullptr), -1);
    EXPECT_EQ(gl_wcsprintf(loc, w, 8, nullptr), -1);
    // With no context there is no error cell to write to, so the return value is the only sign of
    // failure.
    EXPECT_EQ(gl_mbsprintf(nullptr, b, 8, "a"), -1);
    // This context stands for an earlier failure to allocate. The call must fail without changing
    // the error the context already carries.
    EXPECT_EQ(gl_mbsprintf(GL_STATIC_NOMEM, b, 8, "a"), -1);
    EXPECT_EQ(GL_STATIC_NOMEM->error_cell, GL_ENOMEM) << "a static context is left alone";
}

/* ---- doubles: whole texts whatever the precision ---- */

TEST(Printf, LongDoubleTextsAreWholeAndMatchTheHost)
{
    glfmt::HostLocale host("C");
    struct Big {
        const char *format;
        double value;
    };
    // The values stretch both ends of a double: 1e300 has 301 digits before the point, and 5e-324
    // has its first digit far behind it. The two %g rows differ in the # flag, which keeps the
    // trailing zeros: with it 2.0 fills the precision, without it the text is just "2" and the
    // bar.
    const Big cases[] = {
        {"%.300f", 1e300}, {"%f", DBL_MAX},      {"%.1100f", 5e-324}, {"%.1500f", 0.1}, {"%.900e", 1.0 / 3},
        {"%#.1200g", 2.0}, {"%-.1200g|", 2.0},   {"%.1100f", -DBL_MAX}, {"%'.400f", 1e300},
    };
    for (const Big &c : cases) {
        std::vector<char> buf(4096);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        Out want = host.print(c.format, c.value);
#pragma GCC diagnostic pop
        // The separators make the two texts differ, so only the lengths are compared. Of 301
        // digits the first stands alone and the other 300 form 100 groups, each with a separator
        // before it.
        if (std::string(c.format).find('\'') != std::string::npos) {
            /* No separators in the host's C locale: count ours. */
            Out got = mbs(cp1252(), 4096, c.format, c.value);
            EXPECT_EQ(got.result, want.result + 100) << c.format << ": 301 digits take 100 separators";
            continue;
        }
        Out got = mbs(cp1252(), 4096, c.format, c.value);
        EXPECT_EQ(got.result, want.result) << c.format;
        EXPECT_EQ(got.text, want.text) << c.format;
        /* Bounded by the capacity only: the text up to it, then 14. */
        if (want.result < 200) continue;
        // The same text at capacity 200 must give exactly its first 199 characters. Results
        // shorter than 200 fit and have nothing to cut, so the line above passes them over.
        Out cut = mbs(utf8(), 200, c.format, c.value);
        EXPECT_EQ(cut.result, -1) << c.format;
        EXPECT_EQ(cut.error, GL_E2BIG) << c.format;
        EXPECT_EQ(cut.text, want.text.substr(0, 199)) << c.format;
    }
    /* A precision far beyond any double's digits is bounded by the capacity. */
    Out huge = mbs(cp1252(), 64, "%.2000000000f", 1.0);
    EXPECT_EQ(huge.error, GL_E2BIG);
    // Two characters of "1." and 61 zeros make 63, with the last place left for the terminator.
    // The writer stops at the capacity and does not work through the two thousand million digits
    // asked for.
    EXPECT_EQ(huge.text, "1." + std::string(61, '0'));
}

/* ---- the directive parser on its own ---- */

TEST(FmtDirective, WithoutAnArgumentList)
{
    GlLocale *loc = cp1252();
    // The directive's text after the percent sign and what the parser must report. The consumed
    // count is how far the format pointer moves; on success it stops at the first character the
    // parser does not take, which is usually the conversion letter.
    struct Case {
        const char *text;
        int32_t rc, just, width, precision;
        gl_wchar_t pad;
        uint32_t flags;
        size_t consumed;
    };
    // A 7 or a '*' in the expected values means the parser left that output as the caller set it.
    // In "-05d" the minus wins: the 0 is read but the pad is a space. In "0-5d" the flags end at
    // the 0, so the parser stops before the minus with one character consumed. A lone point gives
    // precision 0. Without an argument list a star width is only flagged, with the width left
    // alone, while a star precision fails.
    const Case cases[] = {
        {"-5d", 0, -1, 5, -1, ' ', GL_FF_LEFT, 2},
        {"05.2f", 0, 0, 5, 2, '0', GL_FF_ZERO, 4},
        {"-05d", 0, -1, 5, -1, ' ', GL_FF_LEFT, 3},
        {"0-5d", 0, 0, 0, -1, '0', GL_FF_ZERO, 1},
        {"'+ #12.d", 0, 7, 12, 0, '*', GL_FF_GROUP | GL_FF_PLUS | GL_FF_SPACE | GL_FF_ALT, 7},
        {"*d", 0, 7, 0, -1, '*', GL_FF_STAR, 1},
        {"3.*d", -1, 7, 3, -1, '*', 0, 0},
        {"12$d", -1, 7, 0, -1, '*', 0, 0},
        {"12d", 0, 7, 12, -1, '*', 0, 2},
    };
    for (const Case &c : cases) {
        std::vector<gl_wchar_t> w = glfmt::wide(c.text);
        const gl_wchar_t *f = w.data();
        // Odd starting values, so that an output the parser sets can be told from one it leaves
        // untouched. The position starts at 9 and has to come back as 0.
        int32_t just = 7, width = 0, precision = -1, position = 9;
        gl_wchar_t pad = '*';
        uint32_t flags = 0;
        loc->error_cell = 0;
        int32_t rc = gl_fmt_directive(loc, &f, &just, &pad, &width, &precision, &flags, &position, nullptr);
        EXPECT_EQ(rc, c.rc) << c.text;
        // After a failure only the return value and the error are checked; what the outputs hold
        // then is not pinned down.
        if (rc != 0) {
            EXPECT_EQ(loc->error_cell, GL_EBADDIR) << c.text;
            continue;
        }
        EXPECT_EQ(just, c.just) << c.text;
        EXPECT_EQ(pad, c.pad) << c.text;
        EXPECT_EQ(width, c.width) << c.text;
        EXPECT_EQ(precision, c.precision) << c.text;
        EXPECT_EQ(flags, c.flags) << c.text;
        EXPECT_EQ(static_cast<size_t>(f - w.data()), c.consumed) << c.text;
        EXPECT_EQ(position, 0) << c.text;
    }
}

} // namespace

namespace
{

/* The engines only read the context: threads formatting into their own
** buffers on one context get what one thread alone gets. */
TEST(Printf, ThreadsShareOneContext)
{
    for (GlLocale *loc : both()) {
        char alone[128];
        // The directives cover a string, a grouped integer, a double, a cut string and a prefixed
        // number, so that the threads meet in several field writers at once.
        const char *format = "%s|%'-9d|%.3e|%10.4s|%#x";
        // The reference text is made before any thread starts and is only read afterwards. It must
        // be a success, or the threads would be compared with a failed call.
        ASSERT_GT(gl_mbsprintf(loc, alone, sizeof alone, format, "name", 1234567, 2.5, "abcdefgh", 255), 0);
        std::vector<std::thread> threads;
        // The threads count differences in an atomic, and the check is made once after they have
        // ended.
        std::atomic<int> mismatches{0};
        for (int t = 0; t < 4; t++)
            threads.emplace_back([&]() {
                char out[128];
                for (int i = 0; i < 500; i++) {
                    gl_mbsprintf(loc, out, sizeof out, format, "name", 1234567, 2.5, "abcdefgh", 255);
                    if (strcmp(out, alone) != 0) mismatches++;
                }
            });
        // The threads use this round's locals by reference, so they must all be joined before the
        // buffer and counter go out of scope.
        for (std::thread &t : threads) t.join();
        EXPECT_EQ(mismatches.load(), 0);
    }
}

} // namespace

namespace
{

/* One call of the engine behind gl_mbsprintf, with or without its byte
** shortcut. */
int32_t call_engine(bool general, GlLocale *loc, char *out, int32_t capacity, const char *format, ...)
{
    va_list args;
    // An argument list can be walked only once, so each engine run goes through a call of its own
    // and starts a new list. The two engines take the same parameters and differ only in which one
    // is chosen.
    va_start(args, format);
    int32_t r = general ? gl_mbsprintf_general(loc, out, capacity, format, args)
                        : gl_mbsprintf_core(loc, out, capacity, format, args);
    va_end(args);
    return r;
}

/* Both ways on the same call: the same return, the same bytes in the whole
** buffer (filled beforehand) and the same error cell. Every capacity from
** 1 to a little past the result, then a large one. */
template <typename... A> void same_both_ways(GlLocale *loc, const char *name, const char *format, A... args)
{
    char probe[600];
    // The general engine at full room gives the length that decides which capacities are worth
    // trying.
    int32_t full = call_engine(true, loc, probe, sizeof probe, format, args...);
    // A result of 5 characters is tried at capacities 1 to 8 and then at 600, which covers the
    // failing sizes, the exact fit and a little slack. A call that fails even with 600 bytes has
    // no length to go by and is tried at 1 to 40 instead.
    int32_t top = full >= 0 ? full + 3 : 40;
    for (int32_t cap = 1; cap <= top + 1; cap++) {
        int32_t c = cap > top ? static_cast<int32_t>(sizeof probe) : cap;
        char fast[600], slow[600];
        // Both buffers get the same filler, so bytes that neither engine touches compare equal and
        // a stray write by one of them shows.
        memset(fast, 0xa5, sizeof fast);
        memset(slow, 0xa5, sizeof slow);
        *_gl_ext_errno(loc) = 12345;
        // The error cell is set to 12345 before each run. An engine that leaves the cell alone is
        // thereby told from one that writes an error or clears it.
        int32_t rf = call_engine(false, loc, fast, c, format, args...);
        int32_t ef = *_gl_ext_errno(loc);
        *_gl_ext_errno(loc) = 12345;
        int32_t rs = call_engine(true, loc, slow, c, format, args...);
        int32_t es = *_gl_ext_errno(loc);
        EXPECT_EQ(rf, rs) << name << " capacity " << c;
        EXPECT_EQ(ef, es) << name << " capacity " << c;
        // All 600 bytes are compared, not just the text, so writes behind the terminator or past
        // the capacity count as a difference too.
        EXPECT_EQ(memcmp(fast, slow, sizeof fast), 0) << name << " capacity " << c;
    }
}

} // namespace

/* The byte shortcut against the wide walk in every shipped context these
** tests load (single-byte, UTF-8 of several territories, the two Japanese
** code sets): plain formats, every flag and width the shortcut takes and
** the ones it leaves, the length modifiers, strings with bytes that are
** not characters of their own (cut and invalid sequences among them), a
** format ending inside a directive, and results around the capacity. */
TEST(Printf, ByteShortcutMatchesTheWideWalk)
{
    // Bytes that mean different things in each code set: two accented letters in UTF-8, a sequence
    // that lacks its second byte, a byte that UTF-8 never uses, and a single-byte accented letter.
    // In a single-byte context they are separate bytes, while a multibyte one has to decode or
    // reject them.
    const char *lo = "\xC3\xA9t\xC3\xA9";
    const char *cut = "ab\xC3";
    const char *bad = "a\xFF" "b";
    const char *high = "caf\xE9";
    const std::string longer(300, 'x');
    const std::string longest(700, 'y');
    for (GlLocale *loc : {glfmt::en_us_cp1252(), glfmt::en_us_utf8(), glfmt::en_in_utf8(), glfmt::he_il_utf8(),
                          glfmt::ar_sa_utf8(), glfmt::en_us_8859(), glfmt::ja_jp_ujis(), glfmt::ja_jp_sjis()}) {
        same_both_ways(loc, "plain", "plain text");
        same_both_ways(loc, "empty", "");
        same_both_ways(loc, "%%", "100%% sure %d%%", 5);
        // The values differ in length, so the grouping flag meets numbers with and without
        // separators. The smallest int is written as a difference because 2147483648 does not fit
        // an int.
        for (int32_t v : {0, 7, -42, 1234, 12345, 123456, -1234567, 12345678, 2147483647, -2147483647 - 1, -1}) {
            same_both_ways(loc, "%d", "%d", v);
            same_both_ways(loc, "%i|%5d|%-5d|%05d", "%i|%5d|%-5d|%05d", v, v, v, v);
            same_both_ways(loc, "%.3d|%8.3d|%-8.3d|%08.3d|%.0d", "%.3d|%8.3d|%-8.3d|%08.3d|%.0d", v, v, v, v, v);
            same_both_ways(loc, "%u %x %X", "%u %x %X", v, v, v);
            same_both_ways(loc, "%#x %+d % d %'d", "%#x %+d % d %'d", v, v, v, v);
            same_both_ways(loc, "%hd %hhd %hu %ld %Hd", "%hd %hhd %hu %ld %Hd", v, v, v, v, v);
            // The order of the flags matters: after the minus a 0 is still a flag, but a 0 ends
            // the flags, so the minus in the second directive is no longer one and both engines
            // must stop at the same place.
            same_both_ways(loc, "%-05d|%0-5d|%--5d", "%-05d|%0-5d|%--5d", v, v, v);
            same_both_ways(loc, "%*d %o %b", "%*d %o %b", 6, v, v, v);
            same_both_ways(loc, "%'d|%'12d|%-'12d|%'012d|%''d", "%'d|%'12d|%-'12d|%'012d|%''d", v, v, v, v, v);
            same_both_ways(loc, "%'-5d|%-'05d|%'.8d|%'u|%'i|%'x", "%'-5d|%-'05d|%'.8d|%'u|%'i|%'x", v, v, v, v, v, v);
            // The quote comes after the 0 that ends the flags. What counts is that both engines
            // treat it alike, return and error included.
            same_both_ways(loc, "%0'5d|%'s", "%0'5d|%'s", v, "ab");
        }
        // The ends of the 64-bit range, zero, -1 and 2^40, which is lost if only the low 32 bits
        // are read.
        for (long long v : {0LL, -1LL, 9223372036854775807LL, -9223372036854775807LL - 1, 1099511627776LL})
            same_both_ways(loc, "%lld %llx %20lld %-20llX| %Lld", "%lld %llx %20lld %-20llX| %Lld", v, v, v, v, v);
        for (long long v : {0LL, -1LL, 9223372036854775807LL, -9223372036854775807LL - 1, 1099511627776LL})
            same_both_ways(loc, "%'lld %'30lld", "%'lld %'30lld", v, v);
        for (const char *s : {"", "a", "abcdef", lo, cut, bad, high}) {
            same_both_ways(loc, "%s", "[%s]", s);
            same_both_ways(loc, "%8s|%-8s|%08s|%.2s|%8.2s|%3s", "%8s|%-8s|%08s|%.2s|%8.2s|%3s", s, s, s, s, s, s);
            // Precision 0 takes no characters from the string, whether it is spelled with a digit
            // or not.
            same_both_ways(loc, "%.s %.0s", "%.s %.0s", s, s);
            same_both_ways(loc, "%hs", "%hs", s);
        }
        same_both_ways(loc, "%s null", "%s", static_cast<const char *>(nullptr));
        // 300 characters are more than the local 128 hold but fit the 600-byte buffers, so
        // capacities up to 303 are tried and then 600.
        same_both_ways(loc, "long %s", "%s", longer.c_str());
        // 700 characters fit none of the capacities used here, so this compares the failing
        // results of both engines.
        same_both_ways(loc, "past the local room", "%s", longest.c_str());
        same_both_ways(loc, "format of high bytes", "caf\xE9 %d", 1);
        same_both_ways(loc, "format with a cut sequence", "%d \xC3", 1);
        // The formats here and in the next three lines end at different points of a directive, so
        // the shortcut must report the same error as the general walk wherever it stops.
        same_both_ways(loc, "ends after %", "abc%");
        same_both_ways(loc, "ends after %l", "abc%l");
        same_both_ways(loc, "ends after %.", "abc%.");
        same_both_ways(loc, "ends after %5", "%5");
        same_both_ways(loc, "positional", "%1$d", 3);
        // The wide fields do not fit even 600 bytes, and the number with eleven digits does not
        // fit 32 bits. Both engines must refuse them in the same way.
        same_both_ways(loc, "huge width", "%99999d", 3);
        same_both_ways(loc, "width of 4 digits", "%1000d", 3);
        same_both_ways(loc, "precision past 32 bits", "%.99999999999d", 3);
        same_both_ways(loc, "bad precision", "%.-3d", 3);
        same_both_ways(loc, "unknown conversion", "%k", 3);
        same_both_ways(loc, "mixed", "item %s: %5d at %.2f (0x%08x)\n", "bolt", 42, 3.5, 255);
        same_both_ways(loc, "%c", "%c|%3c", "a", "b");
        // The list holds both zeros, both infinities, a NaN and values with very large and very
        // small exponents, so signs, special texts and long digit strings are all compared.
        for (double v : {0.0, -0.0, 3.5, -1234.5678, 1e300, -1e-300, HUGE_VAL, -HUGE_VAL, static_cast<double>(NAN), 123456789.125}) {
            same_both_ways(loc, "%f %e %g %E %G", "%f %e %g %E %G", v, v, v, v, v);
            same_both_ways(loc, "%12.3f|%-12.2e|%012.4g|%.0f|%.f", "%12.3f|%-12.2e|%012.4g|%.0f|%.f", v, v, v, v, v);
            same_both_ways(loc, "%Lf %lf %+f %'f %#g", "%Lf %lf %+f %'f %#g", v, v, v, v, v);
            same_both_ways(loc, "%99f", "%99f", v);
            // For 1e300 this is 301 digits, the point and 60 decimals, 362 characters, well past
            // the local buffer.
            same_both_ways(loc, "%.60f", "%.60f", v);
        }
    }
}

/* The ASCII column widths and digits a context keeps from its finishing
** are the ones the library's own rules give (gl_wcwidth, a character that
** does not print counting one column in a field; the digit class by the
** table's root, else the class look-up), in every shipped context these
** tests load; a context whose character type is freed or emptied forgets
** them, so that its fields ask its tables again. */
TEST(Printf, KeptAsciiWidthsAreTheWidthRule)
{
    for (GlLocale *loc : {glfmt::en_us_cp1252(), glfmt::en_us_utf8(), glfmt::en_in_utf8(), glfmt::he_il_utf8(),
                          glfmt::ar_sa_utf8(), glfmt::en_us_8859(), glfmt::ja_jp_ujis(), glfmt::ja_jp_sjis(),
                          glfmt::th_th_thai620()}) {
        // Without the flag the kept widths have no meaning, so the rest of the round would compare
        // values that were never filled in.
        ASSERT_EQ(loc->ascii_widths_ready, 1) << loc->cs_name[0];
        bool narrow = true;
        for (gl_wchar_t wc = 0; wc < 128; wc++) {
            // The look-up may set an error in the shared context. The cell is put back so that
            // later tests find it as it was.
            int32_t saved = *_gl_ext_errno(loc);
            int32_t w = gl_wcwidth(loc, wc);
            *_gl_ext_errno(loc) = saved;
            // A width of 0 or below, as for control characters, counts as one column in a field.
            int32_t want = w <= 0 ? 1 : w;
            EXPECT_EQ(loc->ascii_widths[wc], want) << loc->cs_name[0] << " character " << wc;
            if (want != 1) narrow = false;
        }
        // The short flag must agree with the table: it holds only when all 128 characters are one
        // column wide.
        EXPECT_EQ(loc->ascii_narrow != 0, narrow) << loc->cs_name[0];
        /* The kept digits: the table's root, else the class look-up. */
        for (gl_wchar_t d = 0; d < 10; d++) {
            int32_t saved = *_gl_ext_errno(loc);
            int32_t cls = gl_ascii_class(loc, '0' + d);
            // A negative class means the table gives no answer for the character, and the general
            // class look-up decides instead.
            bool digit = cls >= 0 ? (cls & GL_CLASS_DIGIT) != 0 : _gl_im_iswctype(loc, '0' + d, GL_CLASS_DIGIT) != 0;
            *_gl_ext_errno(loc) = saved;
            // Bit d of the mask stands for the digit d, so bit 0 belongs to '0' and bit 9 to '9'.
            EXPECT_EQ(((loc->ascii_digits >> d) & 1) != 0, digit) << loc->cs_name[0] << " digit " << d;
        }
    }
    // A context of the test's own, because the calls below take its character type apart and would
    // spoil a shared one.
    gllc::Ctx owner = gllc::null_context();
    GlLocale *loc = owner.get();
    ASSERT_NE(loc, nullptr);
    gl_free_category(loc, GL_CTYPE);
    EXPECT_EQ(loc->ascii_widths_ready, 0);
    // The emptied character type must not bring the kept widths back to life, so the flag is
    // checked again after this step.
    gl_make_null_category(loc, GL_CTYPE);
    EXPECT_EQ(loc->ascii_widths_ready, 0);
}
