/* Tests of the stored value forms: the exact bytes each load and store
   reads and writes. */
#include "sqlclient/types/stored_form.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Copies n bytes into a vector so that EXPECT_EQ compares a field as a whole. At least n bytes
// must be readable at p; some tests pass one more than the field's size to take in the guard byte
// behind it.
Bytes bytes_of(const void *p, size_t n)
{
    const auto *b = static_cast<const unsigned char *>(p);
    return Bytes(b, b + n);
}

// NaN compares unequal even to itself, so the tests compare such doubles by their 64 bits.
uint64_t bits_of(double d)
{
    return std::bit_cast<uint64_t>(d);
}

TEST(Int4Be, LoadAndStoreVectors)
{
    // Each row is used in both directions: stored must load as value, and value must store as
    // exactly those bytes.
    struct {
        Bytes stored;
        int32_t value;
    } cases[] = {
        {{0x80, 0x00, 0x00, 0x00}, INT32_MIN}, /* the INTEGER NULL */
        {{0xff, 0xff, 0xff, 0xfe}, -2},
        {{0x00, 0x00, 0x00, 0x01}, 1},
        {{0x12, 0x34, 0x56, 0x78}, 0x12345678},
        {{0x7f, 0xff, 0xff, 0xff}, INT32_MAX},
        {{0xff, 0xff, 0xff, 0xff}, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ld_int4_be(c.stored.data()), c.value);
        // The four-byte slot lies between two 0xaa guards, so a store that starts early or runs
        // long changes out[0] or out[5].
        unsigned char out[6] = {0xaa, 0, 0, 0, 0, 0xaa};
        st_int4_be(c.value, out + 1);
        EXPECT_EQ(bytes_of(out + 1, 4), c.stored) << c.value;
        EXPECT_EQ(out[0], 0xaa);
        EXPECT_EQ(out[5], 0xaa);
    }
}

TEST(Int4Be, LoadsFromUnalignedBytes)
{
    // The number starts three bytes in. A load that rounded the address down to buf would see 00
    // 00 00 01 and return 1.
    unsigned char buf[7] = {0, 0, 0, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(ld_int4_be(buf + 3), 0x01020304);
}

TEST(Long8Be2, LoadAndStoreVectors)
{
    // The last row sets only bit 31. Joining two 32-bit halves with a sign-extended low half would
    // turn it into 0xffffffff80000000, a negative number.
    struct {
        Bytes stored;
        int64_t value;
    } cases[] = {
        {{0x80, 0, 0, 0, 0, 0, 0, 0}, INT64_MIN},
        {{0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, INT64_MAX},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}, -2},
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 0x0102030405060708LL},
        {{0, 0, 0, 0, 0x80, 0, 0, 0}, 0x80000000LL},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ld_long8_be2(c.stored.data()), c.value);
        unsigned char out[8];
        st_long8_be2(c.value, out);
        EXPECT_EQ(bytes_of(out, 8), c.stored) << c.value;
    }
}

TEST(ShortHost, WritesLowSixteenBitsInHostOrder)
{
    unsigned char out[3] = {0, 0, 0xaa};
    st_short_host(0x12345678, out);
    uint16_t v;
    // Reading back through a host uint16_t makes the check independent of byte order: 0x12345678
    // keeps its low half, 0x5678. The -1 below gives ff ff in either order, so its bytes can be
    // checked directly.
    std::memcpy(&v, out, 2);
    EXPECT_EQ(v, 0x5678);
    EXPECT_EQ(out[2], 0xaa);
    st_short_host(-1, out);
    EXPECT_EQ(out[0], 0xff);
    EXPECT_EQ(out[1], 0xff);
}

TEST(FloatOrder, FlagOneIsMostSignificantFirstAnyOtherIsHostOrder)
{
    // The host-order bytes are written out literally, here and in the FloatOrNull tests, so a
    // big-endian build must stop at this line.
    static_assert(std::endian::native == std::endian::little, "vectors below assume a little-endian host");
    // Orders 2 and -1 show that only the exact value 1 selects most significant first; a plain
    // nonzero test would fail those rows. The number 1.0 is 0x3f800000 as a single and
    // 0x3ff0000000000000 as a double.
    struct {
        int32_t order;
        Bytes single;
        Bytes dbl;
    } cases[] = {
        {1, {0x3f, 0x80, 0x00, 0x00}, {0x3f, 0xf0, 0, 0, 0, 0, 0, 0}},
        {0, {0x00, 0x00, 0x80, 0x3f}, {0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
        {2, {0x00, 0x00, 0x80, 0x3f}, {0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
        {-1, {0x00, 0x00, 0x80, 0x3f}, {0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
    };
    for (const auto &c : cases) {
        unsigned char f[4], d[8];
        st_float_ord(1.0, f, c.order);
        st_double_ord(1.0, d, c.order);
        EXPECT_EQ(bytes_of(f, 4), c.single) << "order " << c.order;
        EXPECT_EQ(bytes_of(d, 8), c.dbl) << "order " << c.order;
        EXPECT_EQ(ld_float_ord(c.single.data(), c.order), 1.0);
        EXPECT_EQ(ld_double_ord(c.dbl.data(), c.order), 1.0);
    }
    unsigned char f[4], d[8];
    // -2.5 is exact in a single, so the four-byte round trip can be compared for equality. Its
    // pattern 0xc0200000 is stored as 00 00 20 c0.
    st_float(-2.5, f);
    st_double(-2.5, d);
    EXPECT_EQ(ld_float(f), -2.5);
    EXPECT_EQ(ld_double(d), -2.5);
    EXPECT_EQ(bytes_of(f, 4), (Bytes{0x00, 0x00, 0x20, 0xc0}));
}

TEST(FloatOrder, BitPatternsPassThroughUnchanged)
{
    /* A NaN payload and the NULL pattern survive a double round trip in
       either order. */
    const Bytes patterns[] = {
        {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
        {0x7f, 0xf0, 0, 0, 0, 0, 0, 0}, /* +infinity, most significant first */
        {0x7f, 0xf4, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc},
    };
    // The third pattern, read most significant first, is a signalling NaN. Arithmetic on it would
    // typically set the quiet bit and turn f4 into fc, so the value has to travel as plain bits.
    for (const Bytes &p : patterns) {
        for (int32_t order : {0, 1}) {
            unsigned char out[8];
            st_double_ord(ld_double_ord(p.data(), order), out, order);
            EXPECT_EQ(bytes_of(out, 8), p) << "order " << order;
        }
    }
}

TEST(FloatOrNull, LoadsReportTheNullPattern)
{
    const unsigned char null4[4] = {0xff, 0xff, 0xff, 0xff};
    const unsigned char almost4[4] = {0xff, 0xff, 0xff, 0xfe};
    const unsigned char one4_msb[4] = {0x3f, 0x80, 0x00, 0x00};
    // 7 is neither of the two results, so a load that leaves the flag unwritten is caught. It is
    // set again before each checked call for the same reason.
    int16_t flag = 7;

    double v = ld_float_or_null(null4, &flag);
    EXPECT_EQ(flag, 1);
    // The result is the eight-byte all-ones pattern, not the widened single: widening 0xffffffff
    // would give 0xffffffffe0000000.
    EXPECT_EQ(bits_of(v), UINT64_MAX); /* the all-ones pattern */
    flag = 7;
    v = ld_float_or_null_ord(null4, &flag, 1);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(bits_of(v), UINT64_MAX);

    flag = 7;
    v = ld_float_or_null(almost4, &flag);
    EXPECT_EQ(flag, 0);
    // In host order these bytes are 0xfeffffff, about -1.7e38, an ordinary number although only
    // one byte differs from NULL. Most significant first they would be a NaN, and the isfinite
    // check would not hold.
    float host_value;
    std::memcpy(&host_value, almost4, 4);
    EXPECT_EQ(v, (double)host_value);
    EXPECT_TRUE(std::isfinite(v));

    flag = 7;
    EXPECT_EQ(ld_float_or_null_ord(one4_msb, &flag, 1), 1.0);
    EXPECT_EQ(flag, 0);

    const unsigned char null8[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    // Half of the pattern must not count as NULL, so a check of only the first or the last four
    // bytes fails in one of the two orders.
    const unsigned char half8[8] = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
    flag = 7;
    v = ld_double_or_null(null8, &flag);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(bits_of(v), UINT64_MAX); /* still the loaded bytes */
    flag = 7;
    v = ld_double_or_null_ord(half8, &flag, 1);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(bits_of(v), 0xffffffff00000000ULL);
    flag = 7;
    v = ld_double_or_null(half8, &flag);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(bits_of(v), 0x00000000ffffffffULL);
    /* The flag pointer may be left out. */
    EXPECT_EQ(bits_of(ld_double_or_null(null8, nullptr)), UINT64_MAX);
}

TEST(FloatOrNull, StoresWriteThePatternOrTheNumber)
{
    // Each buffer is one byte longer than its field; the zero left in that byte shows that the
    // pattern stops at the field's end.
    unsigned char f[5], d[9];

    std::memset(f, 0, sizeof f);
    st_float_or_null(1.0, f, 1);
    EXPECT_EQ(bytes_of(f, 5), (Bytes{0xff, 0xff, 0xff, 0xff, 0x00}));
    st_float_or_null(1.0, f, 0);
    EXPECT_EQ(bytes_of(f, 4), (Bytes{0x00, 0x00, 0x80, 0x3f}));
    // The NULL flag comes before the order: 0, 1 means a number, most significant first. Swapping
    // the two would still compile.
    st_float_or_null_ord(1.0, f, 0, 1);
    EXPECT_EQ(bytes_of(f, 4), (Bytes{0x3f, 0x80, 0x00, 0x00}));
    st_float_or_null_ord(1.0, f, 1, 1);
    EXPECT_EQ(bytes_of(f, 4), (Bytes{0xff, 0xff, 0xff, 0xff}));

    std::memset(d, 0, sizeof d);
    st_double_or_null(1.0, d, 1);
    EXPECT_EQ(bytes_of(d, 9), (Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00}));
    st_double_or_null(1.0, d, 0);
    EXPECT_EQ(bytes_of(d, 8), (Bytes{0, 0, 0, 0, 0, 0, 0xf0, 0x3f}));
    st_double_or_null_ord(1.0, d, 0, 1);
    EXPECT_EQ(bytes_of(d, 8), (Bytes{0x3f, 0xf0, 0, 0, 0, 0, 0, 0}));
    st_double_or_null_ord(1.0, d, 1, 0);
    // Parentheses are needed: Bytes(8, 0xff) is eight bytes of 0xff, while braces would make the
    // two bytes 08 ff.
    EXPECT_EQ(bytes_of(d, 8), Bytes(8, 0xff));
}

TEST(FixChar, StoreFillsWithBlanksWithoutTerminator)
{
    struct {
        const char *text;
        int32_t len;
        std::string expect;
    } cases[] = {
        {"ab", 5, "ab   "},
        {nullptr, 5, "     "},
        {"abcdef", 4, "abcd"}, /* cut */
        {"", 3, "   "},
        {"abc", 3, "abc"},
        {"abc", 0, ""},
    };
    for (const auto &c : cases) {
        // The '#' behind the field must survive, which also proves that no NUL is added. A new row
        // needs a len of at most 7 to leave room for that guard.
        char buf[8];
        std::memset(buf, '#', sizeof buf);
        st_fixchar(c.text, buf, c.len);
        EXPECT_EQ(std::string(buf, c.expect.size()), c.expect);
        EXPECT_EQ(buf[c.expect.size()], '#') << "wrote past the field";
    }
}

TEST(FixChar, LoadDropsTrailingBlanks)
{
    struct {
        std::string field;
        std::string expect;
    } cases[] = {
        {"ab  ", "ab"},
        {"    ", ""},
        {" a b ", " a b"},
        {"abcd", "abcd"},
        {"", ""},
    };
    for (const auto &c : cases) {
        char out[8];
        // The '#' fill makes EXPECT_STREQ depend on the terminator that the load itself writes.
        std::memset(out, '#', sizeof out);
        ld_fixchar(c.field.data(), (int32_t)c.field.size(), out);
        EXPECT_STREQ(out, c.expect.c_str()) << "'" << c.field << "'";

        /* In place: the field's own buffer becomes the string. */
        char inplace[8];
        // The buffer needs one byte more than the field: "abcd" has no blank to drop, so its NUL
        // lands at index 4, on the '#'.
        std::memcpy(inplace, c.field.data(), c.field.size());
        inplace[c.field.size()] = '#';
        ld_fixchar(inplace, (int32_t)c.field.size(), inplace);
        EXPECT_STREQ(inplace, c.expect.c_str()) << "in place '" << c.field << "'";
    }
}

TEST(VarChar, LoadTakesTheSmallerOfLengthByteAndMaximum)
{
    // The length byte says 10 but eleven letters follow, so a maximum of 11 must still stop before
    // 'k', and a maximum of 4 must cut at "abcd".
    const unsigned char field[12] = {10, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k'};
    char out[16];
    ld_varchar(field, 4, out);
    EXPECT_STREQ(out, "abcd");
    ld_varchar(field, 11, out);
    EXPECT_STREQ(out, "abcdefghij");
    ld_varchar(field, 0, out);
    EXPECT_STREQ(out, "");
    const unsigned char high[3] = {0xc8, 'x', 'y'}; /* length 200 read unsigned */
    ld_varchar(high, 2, out);
    EXPECT_STREQ(out, "xy");
    // The one counted byte is itself a NUL, so the NULL form loads as an empty string.
    const unsigned char null_form[2] = {1, 0};
    ld_varchar(null_form, 4, out);
    EXPECT_EQ(out[0], '\0');
}

TEST(VarChar, StoreWritesLengthByteThenTextAndBlanks)
{
    // n counts the data bytes only; the whole field takes 1 + n bytes.
    struct {
        const char *text;
        int32_t n;
        Bytes expect;
    } cases[] = {
        {"ab", 4, {2, 'a', 'b', ' ', ' '}},
        {"abcd", 4, {4, 'a', 'b', 'c', 'd'}},
        {"", 2, {0, ' ', ' '}},
        {nullptr, 4, {1, 0}},      /* the NULL form; the rest untouched */
        {nullptr, 0, {1}},         /* no data byte to write */
        {"abcdef", 3, {3, 'a', 'b', 'c'}}, /* a longer text is cut to the field */
    };
    for (const auto &c : cases) {
        unsigned char buf[8];
        std::memset(buf, '#', sizeof buf);
        st_varchar(c.text, buf, c.n);
        EXPECT_EQ(bytes_of(buf, c.expect.size()), c.expect) << (c.text ? c.text : "(null)");
        // For the NULL row with n 4 this index is 2, still inside the field, so the check also
        // proves that the remaining data bytes are untouched.
        EXPECT_EQ(buf[c.expect.size()], '#') << "wrote past the field";
    }
}

TEST(VarChar, StoreCutsAtTheLengthByteLimit)
{
    // One byte can count to 255 at most, and 300 would wrap to 44. The text therefore fills
    // indexes 1 to 255, and blanks fill 256 to 300.
    std::string text(300, 'x');
    std::vector<unsigned char> field(1 + 300, 0);
    st_varchar(text.c_str(), field.data(), 300);
    EXPECT_EQ(field[0], 255);
    EXPECT_EQ(field[255], 'x');
    EXPECT_EQ(field[256], ' ');
    EXPECT_EQ(field[300], ' ');
}

TEST(ByteCompare, UnsignedOrderAndNonPositiveCounts)
{
    // The first two rows would swap results if bytes were compared as signed. The result must be
    // exactly -1, 0 or 1, which is stricter than memcmp's sign. A count of -5 must not reach a
    // size_t, where it would become huge.
    struct {
        Bytes a;
        Bytes b;
        int32_t n;
        int expect;
    } cases[] = {
        {{0x7f}, {0x80}, 1, -1},
        {{0x80}, {0x7f}, 1, 1},
        {{0x01, 0x02}, {0x01, 0x02}, 2, 0},
        {{0x01, 0x03}, {0x01, 0x02}, 2, 1},
        {{0x01, 0x00}, {0x01, 0xff}, 2, -1},
        {{0x01, 0x00}, {0x01, 0xff}, 1, 0},
        {{0x01}, {0x02}, 0, 0},
        {{0x01}, {0x02}, -5, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(byte_compare(c.a.data(), c.b.data(), c.n), c.expect) << "n " << c.n;
    /* Nothing is read when n is 0 or less. */
    EXPECT_EQ(byte_compare(nullptr, nullptr, 0), 0);
}

} // namespace
