/*
** INT8 and 8-byte integers: the stored bytes, the integer conversions,
** arithmetic on random and boundary operands against 128-bit integers,
** comparison, the text tables in and out (with the guard bytes after a
** field the text exactly fills), DECIMAL and floating point.
*/
#include "sqlclient/types/rt_int8.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dec_text.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value.h"
#include "sqlclient/types/tests/dec_text.h"
#include "sqlclient/types/tests/types_child.h"

namespace {

// Builds test operands through int8_set_long8, so sign and magnitude are split by the library and
// not by hand in each test.
qrv_int8_t i8(int64_t v)
{
    qrv_int8_t r;
    int8_set_long8(v, &r);
    return r;
}

// Uses EXPECT because a fatal ASSERT cannot return from a function that has a result; a failed
// conversion is reported and the caller goes on with whatever x holds.
int64_t as64(const qrv_int8_t &v)
{
    int64_t x = 0;
    EXPECT_EQ(int8_as_long8(&v, &x), 0);
    return x;
}

// INT8 keeps a sign and a magnitude, so the range is symmetric: the lowest value is -MAX8, not
// INT64_MIN.
const int64_t MAX8 = INT64_MAX;

} // namespace

TEST(Int8, StoredBytes)
{
    // The stored form is two sign bytes, then the low word and the high word, each with its high
    // byte first. 4294967296 is 2^32, so its low word is 0 and its high word is 1. NULL is ten
    // zero bytes.
    struct Case {
        int64_t v;
        const char *hex;
    } cases[] = {{-1, "FF FF 00 00 00 01 00 00 00 00"},
                 {4294967296LL, "00 01 00 00 00 00 00 00 00 01"},
                 {INT8_LONG8_NULL, "00 00 00 00 00 00 00 00 00 00"},
                 {MAX8, "00 01 FF FF FF FF 7F FF FF FF"}};
    for (const auto &c : cases) {
        // back starts with a sign of 9, which none of the cases has, so a load that skipped the
        // sign would be noticed.
        qrv_int8_t v = i8(c.v), back = {1, 1, 9};
        uint8_t b[10];
        int8_store(&v, b);
        EXPECT_EQ(dectest::hex(b, 10), c.hex) << c.v;
        int8_load(b, &back);
        EXPECT_TRUE(back.low == v.low && back.high == v.high && back.sign == v.sign) << c.v;
    }
    uint8_t b8[8];
    // The plain 8-byte form is two's complement with the high byte first, so -2 ends in FE. It has
    // no separate sign field, unlike the INT8 form above.
    st_long8_be(-2, b8);
    EXPECT_EQ(dectest::hex(b8, 8), "FF FF FF FF FF FF FF FE");
    int64_t x = 0;
    ld_long8_be(&x, b8);
    EXPECT_EQ(x, -2);
}

TEST(Int8, IntegerConversions)
{
    int32_t l = 0;
    qrv_int8_t v = i8(2147483647);
    EXPECT_EQ(int8_to_long(&v, &l), 0);
    EXPECT_EQ(l, 2147483647);
    // One above INT32_MAX. The 7 put into l beforehand shows whether a failed conversion writes to
    // its output.
    v = i8(2147483648LL);
    l = 7;
    EXPECT_EQ(int8_to_long(&v, &l), -1284);
    EXPECT_EQ(l, 7) << "untouched on failure";
    int32_t s = 0;
    // -32768 would read as NULL in a short, so it is refused as out of range and -32767 is the
    // lowest number that converts. A NULL INT8, on the other hand, does become -32768.
    v = i8(-32768);
    EXPECT_EQ(int8_to_smallint(&v, &s), -1214);
    v = i8(-32767);
    EXPECT_EQ(int8_to_smallint(&v, &s), 0);
    EXPECT_EQ(s, -32767);
    int8_set_null(&v);
    EXPECT_EQ(int8_to_smallint(&v, &s), 0);
    EXPECT_EQ(s, -32768);
    EXPECT_EQ(int8_to_long(&v, &l), 0);
    EXPECT_EQ(l, INT32_MIN);
    // In the other direction the short and long NULL patterns become an INT8 with sign 0, the mark
    // of NULL.
    EXPECT_EQ(int8_from_long(INT32_MIN, &v), 0);
    EXPECT_EQ(v.sign, 0);
    EXPECT_EQ(int8_from_short(-32768, &v), 0);
    EXPECT_EQ(v.sign, 0);
    EXPECT_EQ(int8_from_short(-5, &v), 0);
    EXPECT_EQ(as64(v), -5);
    // A high word of 0x80000000 makes the magnitude 2^63, one more than a signed 8-byte integer
    // can hold.
    qrv_int8_t bad = {0, 0x80000000u, 1};
    int64_t x = 0;
    EXPECT_EQ(int8_as_long8(&bad, &x), -1284);
    int16_t h = 0;
    EXPECT_EQ(long8_to_short(32768, &h), -1214);
    EXPECT_EQ(long8_to_short(INT8_LONG8_NULL, &h), 0);
    EXPECT_EQ(h, -32768);
    // This fits 32 bits, but it is the NULL pattern of a long, so it counts as out of range like
    // -32768 for a short.
    EXPECT_EQ(long8_to_long(-2147483648LL, &l), -1284);
    EXPECT_EQ(long8_from_long(INT32_MIN, &x), 0);
    EXPECT_EQ(x, INT8_LONG8_NULL);
    EXPECT_EQ(long8_from_short(-32768, &x), 0);
    EXPECT_EQ(x, INT8_LONG8_NULL);
}

/* Every operation against the exact 128-bit result: -1284 exactly when the
** true result leaves +-(2^63 - 1), and then the out value is untouched. */
TEST(Int8, ArithmeticAgainst128Bit)
{
    // The fixed seed gives the same operands on each run, so a failure can be repeated.
    std::mt19937_64 rng(48);
    // 3037000499 squared is 9223372030926249001, which still fits, and 3037000500 squared is
    // 9223372037000250000, which does not, so the pair straddles the overflow limit of
    // multiplication.
    std::vector<int64_t> edge = {0, 1, -1, 2, -2, MAX8, -MAX8, MAX8 - 1, -MAX8 + 1, 3037000499LL, 3037000500LL,
                                 -3037000500LL, 4294967296LL, 7, -7};
    // The first 300 rounds combine boundary values. After that a random shift of 0 to 62 bits
    // spreads the operands over small and large magnitudes, where unshifted numbers would nearly
    // always overflow a product. INT64_MIN becomes 0, because it lies outside the range and cannot
    // be negated.
    auto pick = [&](int i) -> int64_t {
        if (i < 300) return edge[rng() % edge.size()];
        int64_t v = (int64_t)(rng() >> (rng() % 63));
        if (v == INT64_MIN) v = 0;
        return rng() & 1 ? -v : v;
    };
    const __int128 lim = MAX8;
    for (int i = 0; i < 20000; i++) {
        int64_t a = pick(i), b = pick(i);
        qrv_int8_t A = i8(a), B = i8(b), out;
        // The expected results are computed in 128 bits, where even the product of two 63-bit
        // magnitudes cannot overflow.
        struct {
            int32_t (*fn)(const qrv_int8_t *, const qrv_int8_t *, qrv_int8_t *);
            __int128 want;
        } ops[] = {{int8_add, (__int128)a + b}, {int8_sub, (__int128)a - b}, {int8_mul, (__int128)a * b}};
        for (auto &op : ops) {
            // The output is set again before each operation, so a leftover result cannot pass for
            // an untouched one.
            out = i8(12345);
            int32_t rc = op.fn(&A, &B, &out);
            if (op.want > lim || op.want < -lim) {
                EXPECT_EQ(rc, -1284) << a << " " << b;
                EXPECT_EQ(as64(out), 12345);
            } else {
                ASSERT_EQ(rc, 0) << a << " " << b;
                EXPECT_EQ((__int128)as64(out), op.want);
            }
        }
        // Quotient and remainder follow the C++ rule, rounding toward zero, so the built-in
        // operators give the expected values. Division by zero returns -1202.
        qrv_int8_t q, r;
        int32_t rc = int8_div_rem(&A, &B, &q, &r);
        if (b == 0) {
            EXPECT_EQ(rc, -1202);
        } else {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(as64(q), a / b);
            EXPECT_EQ(as64(r), a % b);
        }
        int32_t c = int8_compare(&A, &B);
        EXPECT_EQ(c, a < b ? -1 : a > b ? 1 : 0);
    }
}

TEST(Int8, ArithmeticEdges)
{
    // 7 / -2 gives -3 with remainder 1, since -2 * -3 + 1 = 7; the remainder takes the sign of the
    // dividend. Rounding down would give -4 and -1.
    qrv_int8_t a = i8(7), b = i8(-2), q, r, n;
    ASSERT_EQ(int8_div_rem(&a, &b, &q, &r), 0);
    EXPECT_EQ(as64(q), -3);
    EXPECT_EQ(as64(r), 1);
    a = i8(-7), b = i8(2);
    ASSERT_EQ(int8_div_rem(&a, &b, &q, &r), 0);
    EXPECT_EQ(as64(q), -3);
    EXPECT_EQ(as64(r), -1);
    // At the top of the range the increment goes back to 1 with a return of 0, where an addition
    // would report overflow.
    a = i8(MAX8);
    ASSERT_EQ(int8_increment(&a, &q), 0);
    EXPECT_EQ(as64(q), 1) << "the sequence wraps";
    // Incrementing NULL reports it with -2, but adding to NULL returns 0 and shows it in the
    // result's sign alone.
    int8_set_null(&n);
    EXPECT_EQ(int8_increment(&n, &q), -2);
    EXPECT_EQ(q.sign, 0);
    EXPECT_EQ(int8_add(&n, &a, &q), 0);
    EXPECT_EQ(q.sign, 0);
    // For two negative numbers the larger magnitude is the smaller value, so the magnitude
    // comparison has to be turned round.
    a = i8(-5), b = i8(3);
    EXPECT_EQ(int8_compare(&a, &b), -1);
    b = i8(-3);
    EXPECT_EQ(int8_compare(&a, &b), -1);
    // -2 means that the comparison has no answer because of NULL. The nulls-first form gives a
    // full order for sorting instead: NULL sorts below -3 and equals another NULL.
    EXPECT_EQ(int8_compare(&n, &b), -2);
    EXPECT_EQ(int8_compare_nulls_first(&n, &b), -1);
    EXPECT_EQ(int8_compare_nulls_first(&b, &n), 1);
    EXPECT_EQ(int8_compare_nulls_first(&n, &n), 0);
    // Zero must carry sign 1, since sign 0 would turn it into NULL.
    qrv_int8_t z = i8(0);
    EXPECT_EQ(int8_is_zero(&z), 1);
    EXPECT_EQ(int8_is_zero(&n), 0);
    EXPECT_EQ(z.sign, 1);
}

TEST(Int8, TextIn)
{
    // Commas are skipped wherever they stand, a fraction is cut off, and the exponent applies
    // before the cut: 1.5e1 is 15 and 5e-3 is 0. Text without digits is NULL, not an error. A bad
    // hex digit gives -1284, the range code, while bad decimal text and a signed hex number give
    // -1213.
    struct Case {
        const char *text;
        int32_t rc;
        int64_t v;
    } cases[] = {{"  -00012  ", 0, -12},
                 {"1,234", 0, 1234},
                 {"1,2,3,4", 0, 1234},
                 {"12.9", 0, 12},
                 {"1.5e1", 0, 15},
                 {"15e1", 0, 150},
                 {"5e-3", 0, 0},
                 {"0.5", 0, 0},
                 {"1e19", -1284, 0},
                 {"1e2147483647", -1284, 0},
                 {"0x7fffffffffffffff", 0, MAX8},
                 {"0x8000000000000000", -1284, 0},
                 {"0x1g", -1284, 0},
                 {"-0x10", -1213, 0},
                 {"12345678901234567890123456", -1284, 0},
                 {"   ", 0, INT8_LONG8_NULL},
                 {"-", 0, INT8_LONG8_NULL},
                 {"0", 0, 0},
                 {"-000", 0, 0},
                 {"9223372036854775807", 0, MAX8},
                 {"9223372036854775808", -1284, 0},
                 {"1.2.3", -1213, 0},
                 {"12a", -1213, 0},
                 {"1ex", -1213, 0},
                 {"", 0, INT8_LONG8_NULL}};
    typestest::in_child({}, [&] {
        for (const auto &c : cases) {
            int64_t v = 0;
            EXPECT_EQ(int8_parse_text(c.text, -1, &v), c.rc) << c.text;
            // The number is compared after success alone, since v is not expected to hold anything
            // useful after an error.
            if (c.rc == 0) { EXPECT_EQ(v, c.v) << c.text; }
        }
        int64_t v = 0;
        // A length of -1 reads up to the terminator; 3 stops after "123".
        EXPECT_EQ(int8_parse_text("12345", 3, &v), 0);
        EXPECT_EQ(v, 123) << "the length ends the text";
        EXPECT_EQ(int8_parse_text(nullptr, -1, &v), -1213);
    });
}

TEST(Int8, TextOut)
{
    // Radix 16 prints the two's complement bits as 16 digits with leading zeros, so -255 ends in
    // ff01. Radix 7 still gives decimal text.
    struct Case {
        int64_t v;
        int32_t radix;
        const char *text;
    } cases[] = {{-255, 16, "0xffffffffffffff01"}, {255, 16, "0x00000000000000ff"}, {0, 16, "0x0000000000000000"},
                 {0, 10, "0"}, {-MAX8, 10, "-9223372036854775807"}, {42, 7, "42"}};
    for (const auto &c : cases) {
        char out[32];
        ASSERT_EQ(long8_to_text(c.v, out, (int32_t)sizeof out, c.radix), 0);
        EXPECT_STREQ(out, c.text);
    }
    // A number that does not fit fills the field with stars as well as returning -1207. The fifth
    // byte lies outside the field and must stay '#'.
    char f[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
    EXPECT_EQ(long8_to_text(12345, f, 4, 10), -1207);
    EXPECT_EQ(std::string(f, 5), "****#");
    /* The text exactly as long as the field: no terminator past it. */
    char g[8];
    memset(g, '#', sizeof g);
    ASSERT_EQ(long8_to_text(12345, g, 5, 10), 0);
    EXPECT_EQ(std::string(g, 8), "12345###");
    memset(g, '#', sizeof g);
    ASSERT_EQ(long8_to_text(1234, g, 5, 10), 0);
    EXPECT_EQ(std::string(g, 8), std::string("1234\0###", 8));
    // NULL becomes blanks over the full field, without a terminator.
    memset(g, '#', sizeof g);
    ASSERT_EQ(long8_to_text(INT8_LONG8_NULL, g, 5, 10), 0);
    EXPECT_EQ(std::string(g, 8), "     ###");
    // int8_to_text pads with blanks up to the field length and adds no terminator, where
    // long8_to_text ended a short number with one.
    qrv_int8_t v = i8(-42);
    memset(g, '#', sizeof g);
    ASSERT_EQ(int8_to_text(&v, g, 6), 0);
    EXPECT_EQ(std::string(g, 8), "-42   ##");
    v = i8(123456);
    memset(g, '#', sizeof g);
    ASSERT_EQ(int8_to_text(&v, g, 6), 0);
    EXPECT_EQ(std::string(g, 8), "123456##");
}

TEST(Int8, Decimal)
{
    typestest::in_child({}, [] {
        // The copy shows that cutting the fraction does not alter the caller's decimal.
        dec_t d = dectest::dec("12.99"), keep = d;
        qrv_int8_t v;
        ASSERT_EQ(int8_from_dec(&d, &v), 0);
        EXPECT_EQ(as64(v), 12);
        EXPECT_EQ(memcmp(&d, &keep, sizeof d), 0);
        // Cutting -0.5 leaves zero, which must come out with sign 1 and not as a negative zero.
        d = dectest::dec("-0.5");
        ASSERT_EQ(int8_from_dec(&d, &v), 0);
        EXPECT_EQ(as64(v), 0);
        EXPECT_EQ(v.sign, 1);
        d = dectest::dec("-9223372036854775807");
        ASSERT_EQ(int8_from_dec(&d, &v), 0);
        EXPECT_EQ(as64(v), -MAX8);
        // Cutting the fraction would give MAX8, yet the decimal is already above the limit and is
        // refused.
        d = dectest::dec("9223372036854775807.5");
        EXPECT_EQ(int8_from_dec(&d, &v), -1284);
        d = dectest::dec("123456789012345678901");
        EXPECT_EQ(int8_from_dec(&d, &v), -1284);
        int64_t x = 0;
        d = dectest::dec("99999999999999999999");
        EXPECT_EQ(long8_from_dec(&d, &x), -1284);
        d = dectest::dec("-1234.5");
        ASSERT_EQ(long8_from_dec(&d, &x), 0);
        EXPECT_EQ(x, -1234);
        // The two integer forms must give equal decimals, and the text and the way back have to
        // match over the whole range, including both ends.
        for (int64_t w : std::vector<int64_t>{0, 1, -1, 100, MAX8, -MAX8, 1234567890123LL}) {
            dec_t a, b;
            ASSERT_EQ(long8_to_dec(w, &a), 0);
            qrv_int8_t vv = i8(w);
            ASSERT_EQ(int8_to_dec(&vv, &b), 0);
            EXPECT_EQ(dec_compare(&a, &b), 0) << w;
            EXPECT_EQ(dectest::text_of(a), std::to_string(w));
            ASSERT_EQ(long8_from_dec(&a, &x), 0);
            EXPECT_EQ(x, w);
        }
        // A NULL INT8 becomes a NULL decimal, which is marked by sign -1 and not by 0.
        qrv_int8_t n;
        int8_set_null(&n);
        ASSERT_EQ(int8_to_dec(&n, &d), 0);
        EXPECT_EQ(d.sign, -1);
    });
}

TEST(Int8, FloatingPoint)
{
    typestest::in_child({}, [] {
        qrv_int8_t v;
        ASSERT_EQ(int8_from_double(3.9, &v), 0);
        EXPECT_EQ(as64(v), 3);
        ASSERT_EQ(int8_from_double(-0.5, &v), 0);
        EXPECT_EQ(as64(v), 0);
        EXPECT_EQ(v.sign, 1);
        EXPECT_EQ(int8_from_double(INFINITY, &v), -1223);
        double d = 0;
        v = i8(-123);
        ASSERT_EQ(int8_to_double(&v, &d), 0);
        EXPECT_EQ(d, -123.0);
        // A double has 53 bits of precision, so MAX8 is rounded to 2^63 and the literal in the
        // check rounds the same way.
        v = i8(MAX8);
        ASSERT_EQ(int8_to_double(&v, &d), 0) << "through number text";
        EXPECT_EQ(d, 9223372036854775807.0);
        float f = 0;
        ASSERT_EQ(int8_to_float(&v, &f), 0);
        EXPECT_EQ(f, 9223372036854775807.0f);
        int64_t x = 0;
        // 2^63 is one above the range. -2^63 would fit an int64_t but lies below -MAX8, so it is
        // refused too.
        EXPECT_EQ(long8_from_double(9223372036854775808.0, &x), -1284);
        EXPECT_EQ(long8_from_double(-9223372036854775808.0, &x), -1284);
        ASSERT_EQ(long8_from_double(-1.5, &x), 0);
        EXPECT_EQ(x, -1);
        // A double with each bit set is the NULL pattern. It is a NaN, so it has to be recognised
        // by its bits, as a NaN never compares equal.
        double fnull;
        memset(&fnull, 0xff, sizeof fnull);
        ASSERT_EQ(long8_from_double(fnull, &x), 0);
        EXPECT_EQ(x, INT8_LONG8_NULL);
        // Widening this float NULL to double does not give the double pattern, because the added
        // low fraction bits are zero. The from_float functions therefore have to recognise the
        // widened form.
        float snull;
        memset(&snull, 0xff, sizeof snull);
        ASSERT_EQ(long8_from_float((double)snull, &x), 0);
        EXPECT_EQ(x, INT8_LONG8_NULL);
        ASSERT_EQ(int8_from_float((double)snull, &v), 0);
        EXPECT_EQ(v.sign, 0);
    });
}

/* A NULL operand makes a NULL INT8 typed value without reaching the
** typed-value accessor. */
TEST(Int8, RemainderOfTypedValuesWithNull)
{
    rt_value_t a = {}, b = {}, out = {};
    a.type = b.type = SQL_INT8;
    // One NULL operand is enough. The result is NULL inside the INT8 itself, by sign 0, while the
    // indicator of the typed value stays 0, so a caller that looks at the indicator alone would
    // miss it.
    a.indicator = -1;
    ASSERT_EQ(value_int8_remainder(&a, &b, &out), 0);
    EXPECT_EQ(out.type, SQL_INT8);
    EXPECT_EQ(out.indicator, 0);
    qrv_int8_t r;
    memcpy(&r, out.v.bytes, sizeof r);
    EXPECT_EQ(r.sign, 0);
}
