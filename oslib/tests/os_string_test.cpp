/* Tests of the OS layer's byte and string routines. */
#include "oslib/os_string.h"
#include "locale/core/tests/gl_class_fixture.h"
#include "sqlclient/core/rt_locale.h"

#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// The seed fixes the whole sequence, so a failing case fails again with the same bytes. One
// generator call is spent per byte and only its low eight bits are kept.
std::vector<unsigned char> random_bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<unsigned char> v(n);
    for (auto &b : v)
        b = (unsigned char)gen();
    return v;
}

struct OverlapCase {
    int32_t len;
    int32_t shift; /* destination minus source */
};

void PrintTo(const OverlapCase &c, std::ostream *os)
{
    *os << "len " << c.len << " shift " << c.shift;
}

class BlockCopyOverlap : public ::testing::TestWithParam<OverlapCase> {};

// The expected result is built by going through a separate vector, which no overlap can disturb.
// The whole area is compared, not just the destination, so a write before or after the target
// range fails the test as well.
TEST_P(BlockCopyOverlap, EqualsCopyThroughIntermediateBuffer)
{
    const OverlapCase c = GetParam();
    const int32_t margin = c.shift < 0 ? -c.shift : c.shift;
    // The margin on both sides lets the destination move either way and still leaves 8 untouched
    // bytes at each end. For len 10000 and shift -4096 the total is 10000 + 8192 + 16 = 18208, the
    // source starts at 4104 and the destination at 8. With shift +4096 the destination ends at
    // 18200, again 8 short of the end.
    const size_t total = (size_t)c.len + 2 * (size_t)margin + 16;
    std::vector<unsigned char> area = random_bytes(total, (unsigned)(c.len * 31 + c.shift));
    std::vector<unsigned char> expect = area;

    unsigned char *src = area.data() + margin + 8;
    unsigned char *dst = src + c.shift;
    std::vector<unsigned char> through(src, src + c.len);
    std::memcpy(expect.data() + (dst - area.data()), through.data(), through.size());

    block_copy(src, dst, c.len);
    EXPECT_EQ(area, expect);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, BlockCopyOverlap,
    ::testing::Values(OverlapCase{10000, 1}, OverlapCase{10000, -1}, OverlapCase{10000, 4096},
                      OverlapCase{10000, -4096}, OverlapCase{10000, 9999}, OverlapCase{10000, -9999},
                      OverlapCase{4095, 1}, OverlapCase{4095, -1}, OverlapCase{4096, 1},
                      OverlapCase{4096, -1}, OverlapCase{4097, 1}, OverlapCase{4097, -1},
                      OverlapCase{8191, 3}, OverlapCase{8192, -3}, OverlapCase{8193, 4095},
                      OverlapCase{8193, -4097}, OverlapCase{2, 1}, OverlapCase{2, -1},
                      OverlapCase{100, 0}),
    [](const ::testing::TestParamInfo<OverlapCase> &info) {
        // Test names may hold only letters, digits and underscores, so the sign is written as a
        // word: {4095, -1} becomes "len4095_down1" and {100, 0} becomes "len100_up0". Two cases
        // with the same length and shift would get the same name, which the framework refuses.
        const OverlapCase &c = info.param;
        return "len" + std::to_string(c.len) + (c.shift < 0 ? "_down" : "_up") +
               std::to_string(c.shift < 0 ? -c.shift : c.shift);
    });

TEST(BlockCopy, UpByOneRepeatsNoByte)
{
    // The pattern repeats every 251 bytes, which divides no power of two, so a piece copied from
    // the wrong block of such a size does not match by chance. Offset 4096, for example, holds 80
    // and not 0. A plain upward byte copy would spread the 0 of the first byte over the whole
    // area.
    std::vector<unsigned char> area(10001);
    for (size_t i = 0; i < area.size(); i++)
        area[i] = (unsigned char)(i % 251);
    block_copy(area.data(), area.data() + 1, 10000);
    EXPECT_EQ(area[0], 0);
    for (size_t i = 1; i < area.size(); i++)
        ASSERT_EQ(area[i], (unsigned char)((i - 1) % 251)) << "at " << i;
}

TEST(BlockCopy, DisjointAndAdjacentAreas)
{
    // The two halves meet at offset 10000 without sharing a byte, so memcpy is allowed for the
    // expected copy.
    std::vector<unsigned char> area = random_bytes(20000, 7);
    std::vector<unsigned char> expect = area;
    std::memcpy(expect.data() + 10000, expect.data(), 10000);
    block_copy(area.data(), area.data() + 10000, 10000); /* areas touch */
    EXPECT_EQ(area, expect);
}

TEST(BlockCopy, NullPointersAndNonPositiveLengthsCopyNothing)
{
    // Neither array has a terminator, so the result is compared through a string of explicit
    // length 4. INT32_MIN is included because its negation does not fit in 32 bits.
    char src[4] = {'a', 'b', 'c', 'd'};
    char dst[4] = {'w', 'x', 'y', 'z'};
    block_copy(nullptr, dst, 4);
    block_copy(src, nullptr, 4);
    block_copy(src, dst, 0);
    block_copy(src, dst, -1);
    block_copy(src, dst, INT32_MIN);
    EXPECT_EQ(std::string(dst, 4), "wxyz");
}

TEST(BlockCopyBytewise, CopiesUpwardSoAHigherDestinationRepeatsTheFirstByte)
{
    char buf[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    // Each step reads the byte the previous step has just written: buf[1] takes 'a' from buf[0],
    // buf[2] takes it from buf[1], and so on up to buf[6]. Six bytes are written, so the 'h' in
    // buf[7] stays. block_copy differs here, since it keeps the source contents when the areas
    // overlap.
    block_copy_bytewise(buf, buf + 1, 6);
    EXPECT_EQ(std::string(buf, 8), "aaaaaaah");
    char dst[3] = {'x', 'y', 'z'};
    // Only the two counted bytes are written and no terminator is added, so the 'z' survives.
    block_copy_bytewise("ab", dst, 2);
    EXPECT_EQ(std::string(dst, 3), "abz");
    block_copy_bytewise("qq", dst, -2);
    block_copy_bytewise(nullptr, dst, 2);
    EXPECT_EQ(std::string(dst, 3), "abz");
}

TEST(MemFill, FillsAndIgnoresNull)
{
    // The 'x' after the four filled bytes is a guard that shows whether the fill stops at its
    // length.
    char buf[5] = {0, 0, 0, 0, 'x'};
    mem_fill(buf, 4, '-');
    EXPECT_EQ(std::string(buf, 5), "----x");
    mem_fill(buf, -3, '+');
    mem_fill(nullptr, 4, '+');
    EXPECT_EQ(std::string(buf, 5), "----x");
}

TEST(MemAllEqual, ComparesBytesAsSignedCharacters)
{
    const unsigned char high[3] = {0xff, 0xff, 0xff};
    const unsigned char mixed[3] = {0x80, 0x80, 0x7f};
    struct {
        const void *bytes;
        int32_t len;
        int value;
        int expect;
    } cases[] = {
        {high, 3, -1, 1},    /* 0xff reads as -1 */
        {high, 3, 0xff, 0},  /* never as 255 */
        {mixed, 2, -128, 1}, /* 0x80 reads as -128 */
        {mixed, 3, -128, 0},
        {"aaa", 3, 'a', 1},
        {"aab", 3, 'a', 0},
        {"zzz", 0, 'a', 1},  /* nothing to compare counts as all */
        {"zzz", -5, 'a', 1},
        {nullptr, 3, 'a', 0},
        {nullptr, 0, 'a', 0},
    };
    // A null pointer answers 0 even with length 0, while a real pointer with length 0 or less
    // answers 1, so the null check takes precedence over the length.
    for (const auto &c : cases)
        EXPECT_EQ(mem_all_equal(c.bytes, c.len, c.value), c.expect) << "len " << c.len << " value " << c.value;
}

TEST(StrCopy, AppendCopyAndNullRules)
{
    // The source comes first and the destination second, the reverse of strcpy. A null source
    // means different things to the two calls: the append leaves the text as it is, the copy
    // empties it. A null destination is accepted by both and nothing is written.
    char buf[16] = "ab";
    str_append("cd", buf);
    EXPECT_STREQ(buf, "abcd");
    str_append(nullptr, buf);
    str_append("x", nullptr);
    EXPECT_STREQ(buf, "abcd");
    str_copy("xyz", buf);
    EXPECT_STREQ(buf, "xyz");
    str_copy(nullptr, buf);
    EXPECT_STREQ(buf, "");
    str_copy("x", nullptr);
}

// The bound n is the size of the destination with the terminator included, so n 4 keeps three
// characters and n 1 keeps none. The return value is the destination itself.
TEST(StrCopyBounded, CutsAndAlwaysTerminatesAtNMinusOne)
{
    struct {
        const char *src;
        int32_t n;
        const char *expect;
    } cases[] = {
        {"abcdef", 4, "abc"},
        {"abc", 4, "abc"},
        {"abcd", 4, "abc"},
        {"ab", 8, "ab"},
        {"abcdef", 1, ""},
        {"", 4, ""},
    };
    for (const auto &c : cases) {
        char buf[12];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(str_copy_bounded(c.src, buf, c.n), buf);
        EXPECT_STREQ(buf, c.expect) << c.src << " n " << c.n;
        // The last byte of the bound is zero even when the source is much shorter: with "ab" and n
        // 8 the text ends at buf[2], yet buf[7] has changed from '#' to zero. A caller must
        // therefore own all n bytes, not just the length of the text.
        EXPECT_EQ(buf[c.n - 1], '\0');
        EXPECT_EQ(buf[c.n], '#') << "wrote past n";
    }
}

TEST(StrLength, PlainBoundedAndNull)
{
    EXPECT_EQ(str_length("abc"), 3);
    EXPECT_EQ(str_length(""), 0);
    EXPECT_EQ(str_length(nullptr), 0);
    EXPECT_EQ(str_length_bounded("abcdef", 4), 4);
    EXPECT_EQ(str_length_bounded("ab", 4), 2);
    EXPECT_EQ(str_length_bounded(nullptr, 4), 0);
    EXPECT_EQ(str_length_bounded("ab", 0), 0);
    // There is no zero byte in this array, so the limit alone has to stop the scan.
    const char unterminated[3] = {'x', 'y', 'z'};
    EXPECT_EQ(str_length_bounded(unterminated, 3), 3); /* reads no further */
}

TEST(StrFindChar, SignedValuesZeroAndNull)
{
    // The literal is split after \xe9 because a hex escape takes every hex digit that follows, and
    // 'c' and 'd' are hex digits.
    const char s[] = "ab\xe9" "cd";
    struct {
        int value;
        int expect_index; /* -1: none */
    } cases[] = {
        {'a', 0}, {'c', 3}, {'z', -1},
        {(signed char)0xe9, 2}, /* the byte 0xe9 is found as -23 */
        {0xe9, -1},             /* and not as 233 */
        {0, -1},                /* the terminator is never found */
    };
    for (const auto &c : cases) {
        char *p = str_find_char(s, c.value);
        if (c.expect_index < 0)
            EXPECT_EQ(p, nullptr) << c.value;
        else
            EXPECT_EQ(p, s + c.expect_index) << c.value;
    }
    EXPECT_EQ(str_find_char(nullptr, 'a'), nullptr);
}

struct CompareCase {
    const char *a;
    const char *b;
    int expect;
};

// The answers are exactly -1, 0 or 1, not just a sign. A null against a text gives -1 whichever
// side it is on, so the result is no consistent sort order once nulls can occur.
TEST(StrCompare, NullRulesAndUnsignedOrder)
{
    const CompareCase cases[] = {
        {"abc", nullptr, -1}, {nullptr, "abc", -1}, {nullptr, nullptr, 0},
        {"ab", "abc", -1},    {"abc", "ab", 1},     {"abc", "abc", 0},
        {"", "", 0},          {"\x80", "a", 1},     {"a", "\x80", -1},
        {"abd", "abc", 1},    {"ABC", "abc", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(str_compare(c.a, c.b), c.expect)
            << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
}

// The '[' row fixes the direction of the folding. Folding to upper case would turn 'a' into 0x41,
// which is below 0x5b, and the answer would be 1 instead of -1.
TEST(StrCompareNocase, FoldsOnlyAsciiLetters)
{
    const CompareCase cases[] = {
        {"ABC", "abd", -1}, {"abc", "ABC", 0},   {"Abc", "aBd", -1}, {"b", "A", 1},
        {"ab", "AB", 0},    {"ab", "ABC", -1},   {nullptr, "a", -1}, {"a", nullptr, -1},
        {nullptr, nullptr, 0},
        {"[", "a", -1},       /* '[' is 0x5b and stays below 'a' after folding */
        {"\xc9", "\xe9", -1}, /* bytes above ASCII are not folded */
    };
    for (const auto &c : cases)
        EXPECT_EQ(str_compare_nocase(c.a, c.b), c.expect)
            << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
}

// The comparison ends at the first blank or at the end of the text, so "ABC XYZ" equals "ABC DEF".
// Any difference gives -1 in both directions, as "AB" and "ABC" show when swapped, so the result
// tells equal from unequal but gives no order.
TEST(StrCompareToBlank, ComparesFirstWords)
{
    struct {
        const char *a;
        const char *b;
        int32_t n;
        int expect;
    } cases[] = {
        {"ABC", "ABC DEF", 10, 0},
        {"ABC DEF", "ABC", 10, 0},
        {"ABC XYZ", "ABC DEF", 10, 0},
        {"AB", "ABC", 10, -1},
        {"ABC", "AB", 10, -1},
        {"ABX", "ABC", 10, -1},
        {"ABX", "ABC", 2, 0}, /* n used up before the difference */
        {"ABC", "ABCD", 3, 0},
        {"", " ", 5, 0},
        {"x", "y", 0, 0},
        {nullptr, nullptr, 3, 0},
        {nullptr, "a", 3, -1},
        {"a", nullptr, 3, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(str_compare_to_blank(c.a, c.b, c.n), c.expect)
            << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)") << " n " << c.n;
}

// The shorter field is compared as if it were filled up with blanks. "AB" against "AB\t" thus sets
// 0x20 against 0x09 in the third place and gives 1. Two nulls of length 0 are equal, but a null
// against a text is -1 on either side, so swapping the arguments does not always flip the sign.
TEST(StrComparePadded, BlankPaddedFields)
{
    struct {
        const char *a;
        int32_t alen;
        const char *b;
        int32_t blen;
        int expect;
    } cases[] = {
        {"AB", 2, "AB  ", 4, 0},
        {"AB  ", 4, "AB", 2, 0},
        {"AB", 2, "AB C", 4, -1},
        {"AB C", 4, "AB", 2, 1},
        {"AB\t", 3, "AB", 2, -1}, /* a tab is below the blank */
        {"AB", 2, "AB\t", 3, 1},
        {"AB", 2, "AC", 2, -1},
        {"AB", 2, "AB", 2, 0},
        {"A\x80", 2, "A\x7f", 2, 1}, /* unsigned bytes */
        {"AB", 2, "AB \xff", 4, -1},  /* a byte above the blank as unsigned */
        {"ABZ", 2, "ABC", 2, 0},      /* only the given lengths count */
        {"", 0, "   ", 3, 0},
        {nullptr, 0, nullptr, 0, 0},
        {nullptr, 0, "A", 1, -1},
        {"A", 1, nullptr, 0, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(str_compare_padded(c.a, c.alen, c.b, c.blen), c.expect)
            << (c.a ? c.a : "(null)") << "/" << c.alen << " vs " << (c.b ? c.b : "(null)") << "/" << c.blen;
}

// The count starts at the given length and not at a terminator: "ab  " with length 3 looks at one
// of the two blanks and still gives 2. Only trailing blanks go, so the leading one in " a " is
// counted, and a tab ends the walk back. Null fields and lengths of 0 or less give 0.
TEST(TrimmedLength, CountsBackOverBlanksOnly)
{
    struct {
        const char *field;
        int32_t len;
        int32_t expect;
    } cases[] = {
        {"ab  ", 4, 2}, {"    ", 4, 0}, {"ab", 2, 2},   {" a ", 3, 2},
        {"a \t", 3, 3}, {"ab  ", 3, 2}, {"ab  ", 0, 0}, {"ab", -4, 0},
        {nullptr, 4, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(trimmed_length(c.field, c.len), c.expect) << (c.field ? c.field : "(null)") << " " << c.len;
        /* Without a client locale of multibyte characters the locale form
           answers the same. */
        EXPECT_EQ(trimmed_length_locale(c.field, c.len), c.expect);
    }
}

TEST(TrimmedLengthLocale, MultibyteClientLocaleMeasuresWholeCharacters)
{
    rt_locale_state_t *state = rt_thread_locale();
    ASSERT_NE(state, nullptr);
    // The thread's locale state is kept by value because the test changes it in place. It must be
    // put back before the function returns: the context pointer set below comes from the local
    // euc, and later tests on this thread would otherwise measure with it.
    const rt_locale_state_t saved = *state;
    /* An EUC-like client locale whose two-byte ideographic space A1A1 is a
       blank. */
    glfix::Ctx euc = glfix::mb_context();
    state->context = euc.get();
    state->single_byte = 0;
    // In the fifth row 2 letters, a two-byte blank, one plain blank and another two-byte blank
    // make up the 7 bytes, and all but the letters are dropped. A1A2 is a character but not a
    // blank, so only the plain blank after it goes.
    struct {
        const char *field;
        int32_t len;
        int32_t expect;
    } cases[] = {
        {"ab  ", 4, 2},
        {"ab  ", 3, 2}, /* counted, not terminated */
        {"    ", 4, 0},
        {"ab", 0, 0},
        {"ab\xA1\xA1 \xA1\xA1", 7, 2},  /* multibyte blanks are trailing blanks too */
        {"\xA1\xA1" "ab", 4, 4},          /* a leading one counts */
        {"\xA1\xA2 ", 3, 2},
        {"ab\xA1\xA2", 3, 3}, /* cut inside a character: the byte measure */
    };
    for (const auto &c : cases)
        EXPECT_EQ(trimmed_length_locale(c.field, c.len), c.expect) << c.field << " " << c.len;
    // The multibyte context stays in place and only the flag changes, so the flag alone switches
    // to the byte measure: A1A1 now counts as two ordinary bytes and the answer is 4, not 2.
    state->single_byte = 1;
    EXPECT_EQ(trimmed_length_locale("ab\xA1\xA1", 4), 4) << "a single-byte locale measures bytes";
    *state = saved;
}

// A length of -1 stands for the whole string and 0 changes nothing. With a positive length the
// walk back starts at byte len - 1, and the terminator goes after the last non-blank, which also
// drops what lay beyond the length: "ab  cd  " with 4 becomes "ab". If that starting byte is no
// blank, nothing is written, so the text after it stays.
TEST(StrTrimTrailing, EndsAfterLastNonBlank)
{
    struct {
        const char *in;
        int32_t len;
        const char *expect;
    } cases[] = {
        {"ab  ", -1, "ab"},
        {"ab  cd  ", 4, "ab"},
        {"ab  cd  ", 6, "ab  cd  "}, /* byte 5 is not a blank: untouched */
        {"    ", -1, ""},
        {"abc", -1, "abc"},
        {"ab  ", 0, "ab  "},
        {" a ", 3, " a"},
    };
    for (const auto &c : cases) {
        // The routine writes into its argument, so each literal is first copied to a writable
        // buffer.
        char buf[16];
        std::strcpy(buf, c.in);
        str_trim_trailing(buf, c.len);
        EXPECT_STREQ(buf, c.expect) << c.in << " " << c.len;
    }
    str_trim_trailing(nullptr, 4);
}

} // namespace
