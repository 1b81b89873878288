/* Tests of the runtime's small routines: the string vector, the multibyte
** measures in a single-byte context, the packed form of typed values, the
** integer-text parsers and the zeroed blocks of rt_zeroed_alloc. */
#include "sqlclient/core/rt_util.h"
#include "testsupport/trv_cat.h"
#include "testsupport/trv_test.h"

#include <climits>
#include <cstring>
#include <cstdlib>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Strings get their index in order of adding, so the loop counter doubles as the expected result.
// Indexes 0 to 15 fill the first capacity of 16; the 17th string lands at 16 and moves the
// capacity to 32.
TEST(RtStrvec, GrowsBySixteen)
{
    rt_strvec_t *v = rt_strvec_new();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->capacity, 16);
    for (int i = 0; i < 16; i++) EXPECT_EQ(rt_strvec_add(v, trvtest::cat("s", i).c_str()), i);
    EXPECT_EQ(rt_strvec_add(v, "s16"), 16);
    EXPECT_EQ(v->capacity, 32);
    EXPECT_EQ(rt_strvec_find(v, "s7"), 7);
    EXPECT_EQ(rt_strvec_find(v, "s99"), -1);
    EXPECT_EQ(rt_strvec_find(v, nullptr), -1);
    // A duplicate is stored under a new index, not merged with the old one, and the search still
    // answers 7 rather than 17.
    EXPECT_EQ(rt_strvec_add(v, "s7"), 17);
    EXPECT_EQ(rt_strvec_find(v, "s7"), 7) << "the first equal string";
    EXPECT_EQ(rt_strvec_add(v, nullptr), -1);
    rt_strvec_destroy(v);
    rt_strvec_destroy(nullptr);
}

/* calloc's answer: every byte 0 also in a block just freed with other
** bytes in it (the thread's cache hands it out again), on either side of
** the 1 KB bound; null for a product past the address space. */
TEST(RtZeroedAlloc, ClearedBlocksAndOverflow)
{
    const struct {
        size_t count, size;
    } cases[] = {{1, 368}, {3, 64}, {1, 1}, {1, 1024}, {1, 1025}, {2, 4096}};
    for (const auto &c : cases) {
        size_t n = c.count * c.size;
        unsigned char *dirty = static_cast<unsigned char *>(malloc(n));
        ASSERT_NE(dirty, nullptr);
        memset(dirty, 0xA5, n);
        free(dirty);
        unsigned char *p = static_cast<unsigned char *>(rt_zeroed_alloc(c.count, c.size));
        ASSERT_NE(p, nullptr) << n;
        size_t nonzero = 0;
        for (size_t i = 0; i < n; i++) nonzero += p[i] != 0;
        EXPECT_EQ(nonzero, 0u) << n;
        free(p);
    }
    // On a 64-bit platform the plain product is 2 to the power 64, which wraps to 0, so an
    // unchecked multiplication would ask for an empty block. Both argument orders are tried, as
    // either factor may be the large one.
    EXPECT_EQ(rt_zeroed_alloc(SIZE_MAX / 2 + 1, 2), nullptr);
    EXPECT_EQ(rt_zeroed_alloc(2, SIZE_MAX / 2 + 1), nullptr);
    // A zero count may give null or a block; the only demand is that free accepts the answer.
    free(rt_zeroed_alloc(0, 16));
}

TEST(RtMb, SingleByteMeasures)
{
    EXPECT_EQ(rt_mb_fit_width("abcdef", 4, nullptr), 4);
    EXPECT_EQ(rt_mb_fit_width("abcdef", 10, nullptr), 6);
    EXPECT_EQ(rt_mb_fit_width("ab\tcd", 10, nullptr), 2) << "a character that does not print ends the run";
    EXPECT_EQ(rt_mb_fit_width("", 4, nullptr), 0);
    EXPECT_EQ(rt_mb_fit_width("abc", 0, nullptr), 0);
    EXPECT_EQ(rt_has_8bit("plain"), 0);
    EXPECT_EQ(rt_has_8bit("caf\xe9"), 1);
    EXPECT_EQ(rt_has_8bit(nullptr), 0);
    EXPECT_EQ(rt_mb_count_chars(nullptr, "abc", 2), 2);
    EXPECT_EQ(rt_mb_count_chars(nullptr, "abc", 10), 3) << "the NUL ends the count";
    char out[4] = {};
    int32_t len = -1;
    // The literal's escape ends before x, which is no hex digit. The result must be 0xE9 as an
    // unsigned number; a signed char widened directly would give 0xFFFFFFE9.
    EXPECT_EQ(rt_mb_take_char(nullptr, "\xe9x", out, &len), 0xE9u);
    EXPECT_EQ(len, 1);
    EXPECT_EQ(out[0], '\xe9');
    EXPECT_EQ(rt_mb_take_char(nullptr, "", out, &len), 0u);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(rt_mb_prefix_bytes(nullptr, "abcdef", 4), 4);
    EXPECT_EQ(rt_mb_prefix_bytes(nullptr, "ab", 4), 2);
}

TEST(RtMb, WideTrim)
{
    const uint32_t two[] = {'a', 'b', 32, 32, 32, 0};
    const uint32_t blanks[] = {32, 32, 32, 0};
    EXPECT_EQ(rt_wcs_trim_len(two, 100), 2);
    EXPECT_EQ(rt_wcs_trim_len(blanks, 100), 0);
    // The limit is applied as well as the terminator: with 1 only the 'a' is looked at, so the
    // blanks behind it play no part.
    EXPECT_EQ(rt_wcs_trim_len(two, 1), 1);
    EXPECT_EQ(rt_wcs_trim_len(two, 0), 0);
}

// Zeroing the whole value first leaves the indicator at 0, which packs as not null. The value
// borrows data, so the caller's bytes must outlive it.
rt_value_t text_value(int16_t type, const char *data, int32_t len, uint16_t align, uint16_t flags = 0)
{
    rt_value_t v;
    memset(&v, 0, sizeof v);
    v.type = type;
    v.v.text.data = const_cast<char *>(data);
    v.v.text.length = len;
    v.v.text.align = align;
    v.v.text.flags = flags;
    return v;
}

// Buffer alignment of 16 makes at the only source of misalignment. The 0xAA fill keeps unwritten
// bytes from passing as zeros; at + n must stay within 64.
std::vector<uint8_t> pack(const rt_value_t &v, size_t at, size_t n)
{
    alignas(16) uint8_t buf[64];
    memset(buf, 0xAA, sizeof buf);
    rt_pack_value(&v, buf + at);
    return std::vector<uint8_t>(buf + at, buf + at + n);
}

// In the length-carrying form two big-endian bytes count all that follows: "xyz" gives 0, 4, then
// null flag 0 and three characters. A null value stops after its flag, giving 0, 1, 1.
TEST(RtPack, PackedValues)
{
    rt_value_t chr = text_value(0, "xyz", 3, 1);
    EXPECT_EQ(pack(chr, 0, 6), (std::vector<uint8_t>{0, 4, 0, 'x', 'y', 'z'}));
    chr.indicator = -1;
    EXPECT_EQ(pack(chr, 0, 3), (std::vector<uint8_t>{0, 1, 1}));
    /* Alignment 4 counted on the output's address: at offset 1 the value
    ** starts at offset 4 of the buffer (3 bytes in). */
    rt_value_t al = text_value(40, "\x01\x02", 2, 4);
    alignas(16) uint8_t buf[16] = {};
    EXPECT_EQ(rt_pack_offset(&al, buf + 1), 3);
    EXPECT_EQ(pack(al, 1, 5), (std::vector<uint8_t>{0, 3, 0, 1, 2}));
    // From offset 0 the length and flag take 3 bytes, so one zero pad byte brings the data to
    // offset 4. The pad is counted: flag 1 + pad 1 + data 2 = 4.
    EXPECT_EQ(rt_pack_offset(&al, buf), 4);
    EXPECT_EQ(pack(al, 0, 6), (std::vector<uint8_t>{0, 4, 0, 0, 1, 2}));
    /* Fixed-size user-defined types and marked rows have no length part. */
    rt_value_t fixed = text_value(41, "\x07\x08", 2, 2);
    EXPECT_EQ(rt_pack_offset(&fixed, buf), 2);
    EXPECT_EQ(pack(fixed, 0, 4), (std::vector<uint8_t>{0, 0, 7, 8}));
    fixed.indicator = -1;
    EXPECT_EQ(pack(fixed, 0, 1), (std::vector<uint8_t>{1}));
    rt_value_t row = text_value(22, "r", 1, 1, RT_TEXT_NO_LENGTH);
    EXPECT_EQ(pack(row, 0, 2), (std::vector<uint8_t>{0, 'r'}));
    row.v.text.flags = 0;
    EXPECT_EQ(pack(row, 0, 4), (std::vector<uint8_t>{0, 2, 0, 'r'}));
}

// Blank text succeeds with INT32_MIN, so that number is kept apart and "-2147483648" is refused as
// out of range. A number must end at white space or the end of the text; on failure the cursor
// stays at its start.
TEST(RtParse, Integers)
{
    struct Case {
        const char *text;
        int32_t rc;
        int32_t value;
        int32_t consumed; /* cursor offset afterwards */
    };
    const Case cases[] = {
        {"  -42 x", 0, -42, 5},
        {"12x", RT_E_BADNUM, 0, 0},
        {"2147483648", RT_E_INTRANGE, 0, 0},
        {"-2147483648", RT_E_INTRANGE, 0, 0},
        {"2147483647", 0, INT32_MAX, 10},
        {"+7\t", 0, 7, 2},
        {"   ", 0, INT32_MIN, 3},
        {"", 0, INT32_MIN, 0},
        {"-", RT_E_BADNUM, 0, 0},
        {" x1", RT_E_BADNUM, 0, 0},
    };
    for (const Case &c : cases) {
        const char *cursor = c.text;
        int32_t out = 12345;
        EXPECT_EQ(rt_parse_int(&cursor, &out), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(out, c.value) << c.text;
        }
        EXPECT_EQ(cursor - c.text, c.consumed) << c.text;
    }
    const char *t = "ab -3";
    EXPECT_EQ(rt_skip_to_number(&t), 0);
    EXPECT_STREQ(t, "-3");
    const char *none = "abc";
    EXPECT_EQ(rt_skip_to_number(&none), RT_E_BADNUM);
    EXPECT_STREQ(none, "abc");
}

} // namespace
