/* Tests of the token readers and the small shared routines. */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "locale/core/gl_read.h"
#include "locale/core/tests/gl_test_util.h"
#include "testsupport/trv_test.h"

namespace {

using gltest::HookGuard;
using gltest::TextStream;

// The rest is checked along with the value, because a reader that takes one character too many
// spoils the next token of its caller.
struct IntCase {
    const char *input;
    int32_t value;
    const char *rest;
};

TEST(GlRead, ReadInt)
{
    HookGuard g;
    const std::string d45 = "123456789012345678901234567890123456789012345";
    // A leading blank and a sign are consumed even when no digit follows, so "-x" leaves "x" and
    // the sign is lost to the caller. Values beyond the range are clamped and do not wrap.
    const std::vector<IntCase> cases = {
        {" -12x", -12, "x"},
        {"007\n", 7, "\n"},
        {"+5 6", 5, " 6"},
        {"  9", 0, " 9"}, /* only one blank is skipped */
        {"42", 42, ""},
        {"2147483647;", INT32_MAX, ";"},
        {"-2147483648;", INT32_MIN, ";"},
        {"99999999999", INT32_MAX, ""}, /* beyond 32 bits: the nearest limit */
        {"-99999999999", INT32_MIN, ""},
        /* A character that starts no number stays for the caller. */
        {"x1", 0, "x1"},
        {" ;", 0, ";"},
        {"", 0, ""},
        {"-x", 0, "x"},
    };
    for (const IntCase &c : cases) {
        TextStream s(c.input);
        EXPECT_EQ(gl_read_int(s.get()), c.value) << c.input;
        EXPECT_EQ(s.rest(), c.rest) << c.input;
    }
    /* 45 digits: the first 40 count, all 45 are consumed. */
    TextStream s(d45 + "z");
    // The forty digits kept are still far beyond 32 bits, so the result is clamped. The surplus
    // digits must be consumed too, or the next read would take them for a new number.
    EXPECT_EQ(gl_read_int(s.get()), INT32_MAX);
    EXPECT_EQ(s.rest(), "z");
    TextStream small(std::string(44, '0') + "12|");
    EXPECT_EQ(gl_read_int(small.get()), 0); /* the 12 lies beyond the 40 kept */
    EXPECT_EQ(small.rest(), "|");
}

TEST(GlRead, ReadHex)
{
    HookGuard g;
    {
        // Ten digits are asked for, but a 32-bit result holds eight, so the reader stops there and
        // leaves "89".
        TextStream s("0123456789");
        EXPECT_EQ(gl_read_hex(s.get(), 10), 0x01234567u);
        EXPECT_EQ(s.rest(), "89");
    }
    {
        // Lower-case digits count as well: e4 is 14 * 16 + 4 = 228.
        TextStream s("00e4 ");
        EXPECT_EQ(gl_read_hex(s.get(), 4), 228u);
        EXPECT_EQ(s.rest(), " ");
    }
    {
        // A character that is no hex digit counts as 0 and is still consumed, unlike in
        // gl_read_int, which leaves it.
        TextStream s("0g!");
        EXPECT_EQ(gl_read_hex(s.get(), 2), 0u);
        EXPECT_EQ(s.rest(), "!");
    }
    {
        // The byte reader takes two digits and the digit reader one, in either case. At the end of
        // input the answer is 0, which a caller cannot tell from a digit 0.
        TextStream s("FfAa");
        EXPECT_EQ(gl_read_hex_byte(s.get()), 0xFF);
        EXPECT_EQ(gl_read_hex_digit(s.get()), 10);
        EXPECT_EQ(gl_read_hex_digit(s.get()), 10);
        EXPECT_EQ(gl_read_hex_digit(s.get()), 0); /* end of input */
    }
    {
        // A negative count reads nothing.
        TextStream s("abc");
        EXPECT_EQ(gl_read_hex(s.get(), -3), 0u);
        EXPECT_EQ(s.rest(), "abc");
    }
}

TEST(GlRead, ReadReal)
{
    HookGuard g;
    {
        TextStream s("1.5e3;");
        EXPECT_DOUBLE_EQ(gl_read_real(s.get()), 1500.0);
        EXPECT_EQ(s.rest(), ";");
    }
    {
        // gl_read_int would skip this blank. Here the caller has to skip it first, or gets 0 with
        // the input untouched.
        TextStream s(" 2.5");
        EXPECT_DOUBLE_EQ(gl_read_real(s.get()), 0.0); /* no blank is skipped */
        EXPECT_EQ(s.rest(), " 2.5");
    }
    {
        /* At most 80 characters are read, the rest stays. */
        TextStream s("1" + std::string(79, '0') + "77");
        // The 1 and its 79 zeros fill the limit exactly, which gives 1e79. Without the limit the
        // two sevens would join the number.
        EXPECT_DOUBLE_EQ(gl_read_real(s.get()), 1e79);
        EXPECT_EQ(s.rest(), "77");
    }
    {
        TextStream s("-0.25");
        EXPECT_DOUBLE_EQ(gl_read_real(s.get()), -0.25);
        EXPECT_EQ(s.rest(), "");
    }
}

TEST(GlRead, ReadWord)
{
    HookGuard g;
    char buf[8];
    {
        // A size of 4 has room for three characters and the terminator. The word goes on after
        // them, so the result is -1, and the remainder stays in the stream.
        TextStream s("abcdef");
        EXPECT_EQ(gl_read_word(buf, 4, s.get()), -1);
        EXPECT_STREQ(buf, "abc");
        EXPECT_EQ(s.rest(), "def");
    }
    {
        // 0 means that white space ended the word within the room given. That white space is left
        // unread.
        TextStream s("ab cd");
        EXPECT_EQ(gl_read_word(buf, 4, s.get()), 0);
        EXPECT_STREQ(buf, "ab");
        EXPECT_EQ(s.rest(), " cd");
    }
    {
        // The end of input also gives -1 although the whole word is in the buffer, so the result
        // alone does not tell this case from a word that is too long.
        TextStream s("ab");
        EXPECT_EQ(gl_read_word(buf, 4, s.get()), -1);
        EXPECT_STREQ(buf, "ab");
    }
    {
        /* A size that leaves no room is refused without writing. */
        TextStream s("ab");
        // Five bytes, so that the terminator is copied too. A size of 1 differs from 0 and below:
        // it has room for the terminator, so the buffer becomes empty, but still no character is
        // read.
        memcpy(buf, "keep", 5);
        EXPECT_EQ(gl_read_word(buf, 0, s.get()), -1);
        EXPECT_EQ(gl_read_word(buf, -5, s.get()), -1);
        EXPECT_STREQ(buf, "keep");
        EXPECT_EQ(gl_read_word(buf, 1, s.get()), -1);
        EXPECT_STREQ(buf, "");
        EXPECT_EQ(s.rest(), "ab");
    }
}

TEST(GlRead, SpacesBlanksAndNewlines)
{
    HookGuard g;
    {
        TextStream s(" \t\n\r x");
        gl_skip_space(s.get());
        EXPECT_EQ(s.rest(), "x");
    }
    {
        // One blank at most is taken, and the tab in the next block does not count as one.
        // gl_skip_space is the routine that takes a whole run of any white space.
        TextStream s("  x");
        gl_skip_blank(s.get());
        EXPECT_EQ(s.rest(), " x");
    }
    {
        TextStream s("\tx");
        gl_skip_blank(s.get());
        EXPECT_EQ(s.rest(), "\tx");
    }
    {
        // The second call finds x, answers 0 and must put it back.
        TextStream s("\nx");
        EXPECT_EQ(gl_read_newline(s.get()), 1);
        EXPECT_EQ(gl_read_newline(s.get()), 0);
        EXPECT_EQ(s.rest(), "x");
    }
    {
        // At the end of input the two skipping routines only have to return and not loop.
        TextStream s("");
        EXPECT_EQ(gl_read_newline(s.get()), 0);
        gl_skip_space(s.get());
        gl_skip_blank(s.get());
    }
}

// A counter at file level, because the hook is a plain function pointer and can carry no state of
// its own.
int n_fgetc;
int counting_fgetc(FILE *f)
{
    n_fgetc++;
    // Passes the call on, so that the reader under test still gets the real characters.
    return gl_ext_fgetc(f);
}

TEST(GlRead, ReadersGoThroughTheHookTable)
{
    HookGuard g;
    int32_t cell = 0;
    gl_setextfunc(&cell, GL_EXT_FGETC, reinterpret_cast<gl_extfunc_t>(counting_fgetc));
    n_fgetc = 0;
    TextStream s("12 ");
    EXPECT_EQ(gl_read_int(s.get()), 12);
    // Two digits and the blank that ends the number make three calls. It is a lower bound, so the
    // reader may look at a character more than once.
    EXPECT_GE(n_fgetc, 3);
}

TEST(GlRead, LineRoutines)
{
    // A line counts as complete only if it ends in a newline, so the empty text and null count as
    // truncated too.
    EXPECT_EQ(gl_line_truncated("abc\n"), 0);
    EXPECT_EQ(gl_line_truncated("abc"), 1);
    EXPECT_EQ(gl_line_truncated(""), 1);
    EXPECT_EQ(gl_line_truncated(nullptr), 1);

    // An array and not a literal, because the newline is cut off in place. The result is 0 when
    // one was removed and 1 when there was none.
    char a[] = "abc\n";
    EXPECT_EQ(gl_chop_newline(a), 0);
    EXPECT_STREQ(a, "abc");
    EXPECT_EQ(gl_chop_newline(a), 1);
    EXPECT_STREQ(a, "abc");
    char e[] = "";
    EXPECT_EQ(gl_chop_newline(e), 1);
}

TEST(GlRead, DigitCount)
{
    struct Case {
        int32_t value, base, digits;
    };
    // The sign is not counted, and 0 has one digit. INT32_MIN is here because its negative does
    // not fit in 32 bits, and base 1 because dividing by 1 never reaches 0.
    for (const Case &c : std::vector<Case>{{0, 10, 1},
                                           {9, 10, 1},
                                           {10, 10, 2},
                                           {99, 10, 2},
                                           {-100, 10, 3},
                                           {-9, 10, 1},
                                           {255, 16, 2},
                                           {256, 16, 3},
                                           {INT32_MAX, 10, 10},
                                           {INT32_MIN, 10, 10},
                                           {5, 1, 1}}) {
        EXPECT_EQ(gl_digit_count(c.value, c.base), c.digits) << c.value << " base " << c.base;
    }
    // The same bits taken as a signed value would be -1 and count one digit.
    EXPECT_EQ(gl_digit_count_u(UINT32_MAX, 10), 10);
    EXPECT_EQ(gl_digit_count_u(UINT32_MAX, 16), 8);
    EXPECT_EQ(gl_digit_count_u(0, 10), 1);
}

TEST(GlRead, AllSpaceUsesTheAsciiClassTable)
{
    EXPECT_EQ(gl_str_all_space(" \t\n\r\v\f"), 1);
    EXPECT_EQ(gl_str_all_space(""), 1);
    EXPECT_EQ(gl_str_all_space(" a"), 0);
    EXPECT_EQ(gl_str_all_space(" \xFF"), 0);  /* reads the end-of-file entry */
    EXPECT_EQ(gl_str_all_space(" \xA0"), 0);
    /* The table is the authority: a set published with another entry
    ** changes the answer. */
    const GlByteTables *saved = gl_byte_tables();
    // The change is made in a copy, so the set in use stays as it was and can be published again
    // below.
    GlByteTables other = *saved;
    // Entries are shifted by one to make room for the end-of-file entry at index 0, so byte 0xA0
    // is found at 161.
    other.class_table[1 + 0xA0] = 0x08;
    ASSERT_NE(gl_byte_tables_publish(&other), nullptr);
    EXPECT_EQ(gl_str_all_space(" \xA0"), 1);
    // This also puts the original tables back. They are shared by the whole process, and later
    // tests would otherwise see 0xA0 as a space.
    EXPECT_EQ(gl_byte_tables_publish(saved), saved) << "equal contents: the same set again";
    EXPECT_EQ(gl_str_all_space(" \xA0"), 0);
}

TEST(GlRead, AssertFailPrintsAndExits)
{
    // Run in a child because the routine ends its process. If it returned instead, the status
    // would be 0 and the check below would fail.
    trvtest::ChildResult r = trvtest::run_in_child([] {
        gl_assert_fail("mbtab.c", 1234);
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Assert in mbtab.c at line 1234 failed.\n");
}

TEST(GlRead, Powers)
{
    EXPECT_EQ(gl_int_power(3, 4), 81);
    EXPECT_EQ(gl_int_power(-2, 3), -8);
    EXPECT_EQ(gl_int_power(7, 0), 1);
    // Integer powers with an exponent below 1 give 1, whereas the real version below takes the
    // reciprocal for a negative one.
    EXPECT_EQ(gl_int_power(2, -1), 1);
    EXPECT_EQ(gl_int_power(2, 31), INT32_MIN); /* 32-bit wrap, no overflow trap */
    EXPECT_DOUBLE_EQ(gl_real_power(2.0, 10), 1024.0);
    EXPECT_DOUBLE_EQ(gl_real_power(2.0, -2), 0.25);
    EXPECT_DOUBLE_EQ(gl_real_power(10.0, 0), 1.0);
}

/* A counted byte string: 32-bit length in host order, then the bytes. */
std::vector<unsigned char> counted(std::vector<unsigned char> bytes)
{
    // The length counts the bytes after it and not its own four.
    int32_t n = static_cast<int32_t>(bytes.size());
    /* Made at its whole size: g++ 12 -O3 took the insert after the length
    ** for a copy past the length's four bytes (-Warray-bounds). */
    std::vector<unsigned char> s(sizeof n + bytes.size());
    memcpy(s.data(), &n, sizeof n);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) memcpy(s.data() + sizeof n, bytes.data(), bytes.size());
    return s;
}

TEST(GlRead, CountedByteStrings)
{
    struct Case {
        std::vector<unsigned char> in;
        int32_t add;
        std::vector<unsigned char> out;
    };
    // The first byte is the most significant and the length never changes. For example 00 00 10
    // plus 0x1F0 is 0x200, stored as 00 02 00. A carry or borrow past the first byte is lost.
    const std::vector<Case> cases = {
        {{0x00, 0xFF}, 1, {0x01, 0x00}},          /* carry */
        {{0x01, 0x00}, -1, {0x00, 0xFF}},         /* borrow */
        {{0xFF, 0xFF}, 1, {0x00, 0x00}},          /* carry out of the first byte dropped */
        {{0x00, 0x00}, -1, {0xFF, 0xFF}},
        {{0x00, 0x00, 0x10}, 0x1F0, {0x00, 0x02, 0x00}},
        {{0x12, 0x34}, 0x10000, {0x12, 0x34}},    /* beyond the length: dropped */
        {{0x80, 0x00, 0x00, 0x00}, INT32_MIN, {0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case &c : cases) {
        auto src = counted(c.in);
        // Filled with a value that no expected result contains, so a length or byte that was not
        // written shows up in the comparison.
        std::vector<unsigned char> dst(src.size(), 0xEE);
        ASSERT_EQ(gl_cbytes_add(src.data(), c.add, dst.data()), 0);
        EXPECT_EQ(dst, counted(c.out)) << "add " << c.add;
    }
    auto a = counted({1, 2, 3});
    // The temporary strings live until the end of the whole expression, so their data pointers are
    // good for the call. The {1, 2} case shows that an equal beginning is not enough: the lengths
    // must match too.
    EXPECT_EQ(gl_cbytes_equal(a.data(), counted({1, 2, 3}).data()), 1);
    EXPECT_EQ(gl_cbytes_equal(a.data(), counted({1, 2, 4}).data()), 0);
    EXPECT_EQ(gl_cbytes_equal(a.data(), counted({1, 2}).data()), 0);
    // Most significant byte first: 1 * 65536 + 2 * 256 + 3 = 66051.
    EXPECT_EQ(gl_cbytes_to_uint(a.data()), 0x010203u);
    EXPECT_EQ(gl_cbytes_to_uint(counted({}).data()), 0u);

    auto bad = counted({});
    // The length is overwritten with -1, which has to be refused before it is used as a count.
    int32_t neg = -1;
    memcpy(bad.data(), &neg, sizeof neg);
    EXPECT_EQ(gl_cbytes_add(bad.data(), 1, a.data()), -1);
}

} // namespace
