/*
** Tests of DECIMAL values: the normal-form constructor, the stored form
** (byte examples, every column size, refused fields, random round trips),
** comparison, rounding, truncation, precision and scale, the integer
** conversions and their bounds, validation, the NULL cases of the double
** conversions and the per-thread QRV_USE_PREC_16 switch.
*/
#include "sqlclient/types/rt_dec.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/tests/dec_text.h"
#include "sqlclient/types/tests/types_child.h"

using dectest::dec;
using dectest::hex;
using dectest::text_of;

TEST(RtDec, BuildNormalFormRoundingAndRange)
{
    dec_t d;
    /* 17 pairs 12 99 .. 99 50: the 17th rounds up through the 99s. */
    std::vector<uint8_t> p(17, 99);
    p[0] = 12;
    p[16] = 50;
    EXPECT_EQ(dec_build(&d, 1, 3, p.data(), 17), 0);
    EXPECT_EQ(d.ndigits, 1);
    EXPECT_EQ(d.digits[0], 13);
    EXPECT_EQ(d.exponent, 3);
    /* sixteen 99 and a 50: the single pair 01, exponent raised. */
    std::fill(p.begin(), p.end(), 99);
    p[16] = 50;
    EXPECT_EQ(dec_build(&d, 0, 3, p.data(), 17), 0);
    EXPECT_EQ(d.ndigits, 1);
    EXPECT_EQ(d.digits[0], 1);
    EXPECT_EQ(d.exponent, 4);
    EXPECT_EQ(d.sign, 0);
    /* A 17th pair of 49 is dropped. */
    p[16] = 49;
    EXPECT_EQ(dec_build(&d, 1, 0, p.data(), 17), 0);
    EXPECT_EQ(d.ndigits, 16);
    /* Zero pairs at both ends go; leading ones lower the exponent. */
    uint8_t q[] = {0, 0, 5, 0, 7, 0, 0};
    EXPECT_EQ(dec_build(&d, 1, 4, q, 7), 0);
    EXPECT_EQ(text_of(d), "500.07");
    EXPECT_EQ(d.exponent, 2);
    EXPECT_EQ(d.ndigits, 3);
    uint8_t z[] = {0, 0, 0};
    EXPECT_EQ(dec_build(&d, 0, 9, z, 3), 0);
    EXPECT_EQ(d.exponent, -64);
    EXPECT_EQ(d.sign, 1) << "no negative zero";
    EXPECT_EQ(d.ndigits, 0);
    EXPECT_EQ(dec_build(&d, -1, 9, q, 7), 0);
    EXPECT_EQ(d.sign, -1);
    EXPECT_EQ(d.exponent, 0);
    EXPECT_EQ(d.ndigits, 0);
    /* Out of range: pinned with the pairs kept. */
    uint8_t one[] = {42};
    EXPECT_EQ(dec_build(&d, 1, 64, one, 1), DEC_E_OVERFLOW);
    EXPECT_EQ(d.exponent, 63);
    EXPECT_EQ(d.digits[0], 42);
    EXPECT_EQ(dec_build(&d, 1, -65, one, 1), DEC_E_UNDERFLOW);
    EXPECT_EQ(d.exponent, -64);
    EXPECT_EQ(d.ndigits, 1);
    /* The pairs may be the output's own. */
    d = dec("12.34");
    EXPECT_EQ(dec_build(&d, 1, 1, d.digits, d.ndigits), 0);
    EXPECT_EQ(text_of(d), "12.34");
}

/* The stored-form byte examples and sizes. */
TEST(RtDec, StoredFormExamples)
{
    struct Case {
        const char *value;
        int32_t n;
        const char *bytes;
    } cases[] = {
        {"123.45", 4, "C2 01 17 2D"}, {"-123.45", 4, "3D 62 4C 37"}, {"0.05", 3, "C0 05 00"},
        {"-0.05", 3, "3F 5F 00"},     {"-1", 4, "3E 63 00 00"},     {"0", 4, "80 00 00 00"},
        {"0.125", 2, "C0 0D"},        {"-0.125", 2, "3F 57"},       {"NULL", 3, "00 00 00"},
        {"99.995", 3, "C2 01 00"},    {"-99.995", 3, "3D 63 00"},
    };
    for (const Case &c : cases) {
        uint8_t b[DEC_STORED_MAX];
        dec_t d = dec(c.value);
        dec_store(&d, b, c.n);
        EXPECT_EQ(hex(b, c.n), c.bytes) << c.value;
    }
    EXPECT_EQ(dec_stored_len(0x0502), 4);
    EXPECT_EQ(dec_stored_len(0x1002), 9);
    EXPECT_EQ(dec_stored_len(0x10FF), 10);
    EXPECT_EQ(dec_stored_len(0x2000), 17);
    EXPECT_EQ(dec_stored_len(0x20FF), 18);
    /* Reading: NULL by the first two bytes, zero from 80 00. */
    dec_t d;
    const uint8_t null_form[] = {0x00, 0x00, 0x45, 0x12};
    EXPECT_EQ(dec_load(null_form, 4, &d), 0);
    EXPECT_EQ(d.sign, -1);
    const uint8_t zero_form[] = {0x80, 0x00, 0x00};
    EXPECT_EQ(dec_load(zero_form, 3, &d), 0);
    EXPECT_EQ(text_of(d), "0");
    const uint8_t neg[] = {0x3D, 0x62, 0x4C, 0x37};
    EXPECT_EQ(dec_load(neg, 4, &d), 0);
    EXPECT_EQ(text_of(d), "-123.45");
    /* Leading zero pairs under exponent byte 0x80 read back pinned. */
    const uint8_t pinned[] = {0x80, 0x00, 0x07};
    EXPECT_EQ(dec_load(pinned, 3, &d), DEC_E_UNDERFLOW);
    EXPECT_EQ(d.exponent, -64);
    EXPECT_EQ(d.digits[0], 7);
}

/* A rounding carry out of exponent 63 keeps the exponent and stores the
** largest magnitude the field holds. */
TEST(RtDec, StoreCarryAtTopExponent)
{
    dec_t d;
    std::vector<uint8_t> p(16, 99);
    ASSERT_EQ(dec_build(&d, 1, 63, p.data(), 16), 0);
    uint8_t b[6];
    EXPECT_EQ(dec_store(&d, b, 6), 0);
    EXPECT_EQ(hex(b, 6), "FF 63 63 63 63 63");
    dec_t back;
    EXPECT_EQ(dec_load(b, 6, &back), 0);
    EXPECT_EQ(back.exponent, 63);
    EXPECT_EQ(back.ndigits, 5);
    /* The negative value's complement would begin 00 00, which every
    ** reader takes for NULL: refused with -1200, never stored as NULL. */
    d.sign = 0;
    EXPECT_EQ(dec_store(&d, b, 6), DEC_E_OVERFLOW);
    /* One exponent lower, the carry raises the exponent as usual. */
    d.sign = 1;
    d.exponent = 62;
    dec_store(&d, b, 6);
    EXPECT_EQ(hex(b, 6), "FF 01 00 00 00 00");
}

/* The one place where a value's form meets the NULL form: negative, at
** exponent 63, first pair 99 and more pairs after it. It is refused with
** -1200; each neighbour (first pair 98, exponent 62, a single pair 99, the
** positive value) is stored and read back as itself. */
TEST(RtDec, StoreRefusesTheFormOfNull)
{
    struct Case {
        int32_t sign, exponent;
        std::vector<uint8_t> pairs;
        int32_t rc;
    } const cases[] = {
        {0, 63, {99, 1}, DEC_E_OVERFLOW},
        {0, 63, {99, 0, 0, 7}, DEC_E_OVERFLOW},
        {0, 63, {98, 1}, 0},
        {0, 62, {99, 1}, 0},
        {0, 63, {99}, 0},
        {1, 63, {99, 1}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "sign " << c.sign << " exponent " << c.exponent << " pairs "
                                        << c.pairs.size() << " first " << (int)c.pairs[0]);
        dec_t d;
        ASSERT_EQ(dec_build(&d, c.sign, c.exponent, c.pairs.data(), (int32_t)c.pairs.size()), 0);
        for (int32_t n : {6, DEC_STORED_MAX}) {
            std::vector<uint8_t> b((size_t)n, 0xEE);
            EXPECT_EQ(dec_store(&d, b.data(), n), c.rc) << n;
            if (c.rc != 0) continue;
            dec_t back;
            ASSERT_EQ(dec_load(b.data(), n, &back), 0);
            EXPECT_NE(back.sign, DEC_NULL_SIGN);
            EXPECT_EQ(text_of(back), text_of(d));
        }
    }
}

/* Fields no valid value has: too short, or a digit byte above 99. */
/* What each field reads as: refused (-1219, a NULL record), NULL, or a
** value (its text). A head byte alone with its top bit set is a value
** without pairs, zero (0x80 is how a zero is sent: its digit count + 1
** bytes); a lone 0x00 (half a NULL) and a lone complemented head are no
** writer's form and are refused, as are empty fields and pairs over 99. */
TEST(RtDec, LoadRefusesMalformedFields)
{
    const char *const kRefused = "refused";
    const char *const kNull = "NULL";
    struct Case {
        std::vector<uint8_t> bytes;
        const char *want;
    } cases[] = {
        {{}, kRefused},
        {{0x80}, "0"},                    /* a zero sent as its head byte alone */
        {{0xC1}, "0"},                    /* a head of another exponent, no pairs */
        {{0xFF}, "0"},
        {{0x00}, kRefused},               /* half of a NULL */
        {{0x7F}, kRefused},               /* a complemented head, no pairs */
        {{0x3E}, kRefused},
        {{0xC1, 100}, kRefused},
        {{0xC1, 0x05, 0xFF}, kRefused},
        {{0x3E, 0x63, 0x64}, kRefused},   /* complemented bytes too */
        {{0x00, 0x00, 0xFF}, kNull},      /* NULL whatever follows */
        {{0x00, 0x00}, kNull},
        {{0x80, 0x00}, "0"},
        {{0xC1, 99, 99}, "99.99"},
        {{0x3E, 0x00, 0x01}, "-99.99"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(hex(c.bytes.data(), (int32_t)c.bytes.size()));
        dec_t d;
        memset(&d, 0x33, sizeof d);
        /* An exact-size heap copy, so that a read past it is caught. */
        std::unique_ptr<uint8_t[]> buf(new uint8_t[c.bytes.size() + 1]);
        if (!c.bytes.empty()) memcpy(buf.get(), c.bytes.data(), c.bytes.size());
        int32_t rc = dec_load(buf.get(), (int32_t)c.bytes.size(), &d);
        EXPECT_EQ(dec_is_valid(&d), 0);
        if (c.want == kRefused) {
            EXPECT_EQ(rc, DEC_E_BADFORM);
            EXPECT_EQ(d.sign, -1);
            EXPECT_EQ(d.ndigits, 0);
            EXPECT_EQ(d.exponent, 0);
        } else if (c.want == kNull) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(d.sign, -1);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(text_of(d), c.want);
            if (std::string(c.want) == "0") {
                /* the normal form of zero, as every other zero reads */
                EXPECT_EQ(d.sign, 1);
                EXPECT_EQ(d.ndigits, 0);
                EXPECT_EQ(d.exponent, -64);
            }
        }
    }
    /* Negative lengths too. */
    dec_t d;
    uint8_t b[2] = {0xC1, 1};
    EXPECT_EQ(dec_load(b, -3, &d), DEC_E_BADFORM);
    EXPECT_EQ(dec_load(b, 0, &d), DEC_E_BADFORM);
}

/* Random fields of every size read as the normal form of their pairs
** (complemented when the head byte's top bit is clear), the whole record
** alike, including the digit bytes past the count and a pinned exponent. */
TEST(RtDec, LoadMakesTheNormalFormOfEveryField)
{
    std::mt19937_64 rng(90210);
    for (int iter = 0; iter < 20000; iter++) {
        int32_t n = 2 + (int32_t)(rng() % (DEC_STORED_MAX - 1));
        uint8_t b[DEC_STORED_MAX];
        b[0] = (uint8_t)(rng() % 256);
        for (int32_t i = 1; i < n; i++) {
            /* many zero pairs, 99s and 1s: leading and trailing runs */
            uint64_t r = rng() % 8;
            b[i] = (uint8_t)(r < 3 ? 0 : r == 3 ? 99 : r == 4 ? 1 : rng() % 100);
        }
        if (b[0] == 0 && b[1] == 0) b[1] = 1;
        uint8_t pairs[DEC_STORED_MAX - 1];
        memcpy(pairs, b + 1, (size_t)n - 1);
        int32_t sign = (b[0] & 0x80) ? 1 : 0;
        int32_t exp = sign ? (b[0] & 0x7f) - 64 : (127 - b[0]) - 64;
        if (!sign) dec_complement(pairs, n - 1);
        dec_t want, got;
        memset(&want, 0x5A, sizeof want);
        memset(&got, 0x5A, sizeof got);
        int32_t want_rc = dec_build(&want, sign, exp, pairs, n - 1);
        std::unique_ptr<uint8_t[]> exact(new uint8_t[(size_t)n]);
        memcpy(exact.get(), b, (size_t)n);
        ASSERT_EQ(dec_load(exact.get(), n, &got), want_rc) << hex(b, n);
        ASSERT_EQ(memcmp(&want, &got, sizeof want), 0) << hex(b, n);
    }
}

/* Every column size: a value with more pairs than the column rounds half
** away from zero into it and reads back as that rounding; random values
** round-trip exactly through an 18-byte field. */
TEST(RtDec, StoreLoadRoundTrips)
{
    std::mt19937_64 rng(4711);
    for (int32_t prec = 1; prec <= 32; prec++) {
        for (int32_t scale : {0, prec / 2, prec, (int32_t)DEC_FLOATING_SCALE}) {
            int32_t w = (prec << 8) | scale;
            int32_t n = dec_stored_len(w);
            ASSERT_LE(n, DEC_STORED_MAX);
            for (int iter = 0; iter < 50; iter++) {
                uint8_t pairs[16];
                int32_t nd = 1 + (int32_t)(rng() % 16);
                for (int32_t i = 0; i < nd; i++) pairs[i] = (uint8_t)(rng() % 100);
                pairs[0] = (uint8_t)(1 + rng() % 99);
                dec_t d;
                int32_t exp = (int32_t)(rng() % 100) - 40;
                int32_t sign = (int32_t)(rng() & 1);
                ASSERT_EQ(dec_build(&d, sign, exp, pairs, nd), 0);
                uint8_t b[DEC_STORED_MAX];
                dec_store(&d, b, n);
                dec_t back;
                ASSERT_EQ(dec_load(b, n, &back), 0) << hex(b, n);
                dec_t want = d;
                if (d.ndigits > n - 1) {
                    /* The magnitude rounded at the last byte. */
                    dec_t mag = d;
                    mag.sign = 1;
                    dec_round(&mag, 2 * (n - 1 - d.exponent));
                    mag.sign = d.sign;
                    want = mag;
                }
                EXPECT_EQ(text_of(back), text_of(want)) << prec << "," << scale << " " << hex(b, n);
            }
        }
    }
    /* A negative value of the largest exponent whose first pair is 99 and
    ** that has more pairs stores as 00 00, the NULL form: the stored form
    ** has no room for it. The random values below keep clear of it; this
    ** is what it does. */
    {
        uint8_t twin[2] = {99, 1};
        dec_t d, back;
        ASSERT_EQ(dec_build(&d, 0, 63, twin, 2), 0);
        uint8_t b[DEC_STORED_MAX];
        dec_store(&d, b, DEC_STORED_MAX);
        EXPECT_EQ(hex(b, 3), "00 00 63");
        ASSERT_EQ(dec_load(b, DEC_STORED_MAX, &back), 0);
        EXPECT_EQ(back.sign, DEC_NULL_SIGN);
    }
    /* The draws are made one per statement, so that every compiler makes
    ** the same values from the seed. */
    auto draw = [&](uint8_t *pairs, int32_t nd, dec_t *out) {
        int32_t sign = (int32_t)(rng() & 1);
        int32_t exp = (int32_t)(rng() % 128) - 64;
        if (sign == 0 && exp == 63 && pairs[0] == 99) pairs[0] = 98;
        return dec_build(out, sign, exp, pairs, nd);
    };
    for (int iter = 0; iter < 2000; iter++) {
        uint8_t pairs[16];
        int32_t nd = 1 + (int32_t)(rng() % 16);
        for (int32_t i = 0; i < nd; i++) pairs[i] = (uint8_t)(rng() % 100);
        pairs[0] = (uint8_t)(1 + rng() % 99);
        dec_t d, back;
        ASSERT_EQ(draw(pairs, nd, &d), 0);
        uint8_t b[DEC_STORED_MAX];
        dec_store(&d, b, DEC_STORED_MAX);
        ASSERT_EQ(dec_load(b, DEC_STORED_MAX, &back), 0);
        EXPECT_EQ(memcmp(&d, &back, 6 + (size_t)d.ndigits), 0) << text_of(d) << " " << text_of(back);
        /* The stored bytes order like the values. */
        dec_t e;
        uint8_t c[DEC_STORED_MAX];
        pairs[nd - 1] = (uint8_t)(rng() % 100);
        ASSERT_EQ(draw(pairs, nd, &e), 0);
        dec_store(&e, c, DEC_STORED_MAX);
        int32_t by_bytes = memcmp(b, c, DEC_STORED_MAX);
        by_bytes = by_bytes < 0 ? -1 : by_bytes > 0;
        EXPECT_EQ(dec_compare(&d, &e), by_bytes) << text_of(d) << " " << text_of(e);
    }
}

TEST(RtDec, ComplementIsItsOwnInverse)
{
    uint8_t b[] = {1, 23, 45, 0, 0};
    dec_complement(b, 5);
    EXPECT_EQ(hex(b, 5), "62 4C 37 00 00");
    dec_complement(b, 5);
    EXPECT_EQ(hex(b, 5), "01 17 2D 00 00");
    uint8_t zeros[3] = {0, 0, 0};
    dec_complement(zeros, 3);
    EXPECT_EQ(hex(zeros, 3), "00 00 00");
}

TEST(RtDec, CompareRoundTruncPrecision)
{
    struct Cmp {
        const char *a, *b;
        int32_t r;
    } cmps[] = {{"1.5", "1.50", 0}, {"-2", "-10", 1}, {"NULL", "1", -2}, {"1", "NULL", -2}, {"0", "-0.01", 1},
                {"0", "0", 0},      {"0.01", "0", 1}, {"-3", "2", -1},    {"12.3", "12.31", -1}, {"100", "99.99", 1}};
    for (const Cmp &c : cmps) {
        dec_t a = dec(c.a), b = dec(c.b);
        EXPECT_EQ(dec_compare(&a, &b), c.r) << c.a << " " << c.b;
    }
    struct Rnd {
        const char *v;
        int32_t places;
        const char *round, *trunc;
    } rnds[] = {{"2.5", 0, "3", "2"},        {"-2.5", 0, "-3", "-2"},  {"0.125", 2, "0.13", "0.12"},
                {"1234", -2, "1200", "1200"}, {"1250", -2, "1300", "1200"}, {"9.99", 1, "10", "9.9"},
                {"0.004", 2, "0", "0"},       {"0.005", 2, "0.01", "0"}, {"-0.004", 2, "0", "0"},
                {"5", -1, "10", "0"},         {"12.345", 5, "12.345", "12.345"}, {"NULL", 1, "NULL", "NULL"},
                {"0", 3, "0", "0"},           {"99.5", 0, "100", "99"}, {"-45", -1, "-50", "-40"}};
    for (const Rnd &r : rnds) {
        dec_t a = dec(r.v), b = dec(r.v);
        dec_round(&a, r.places);
        dec_trunc(&b, r.places);
        EXPECT_EQ(text_of(a), r.round) << r.v << " " << r.places;
        EXPECT_EQ(text_of(b), r.trunc) << r.v << " " << r.places;
    }
    dec_t t = dec("0.004");
    dec_trunc(&t, 2);
    EXPECT_EQ(t.sign, 1);
    EXPECT_EQ(t.exponent, -64);
    struct Ps {
        const char *v;
        int32_t ps, raw;
    } pss[] = {{"1200", 0x0400, 0x0400}, {"0.05", 0x0202, 0x0102}, {"123.4", 0x0401, 0x0401},
               {"0", 0, 0},              {"NULL", 0, 0},          {"1.5", 0x0201, 0x0201}};
    for (const Ps &p : pss) {
        dec_t a = dec(p.v);
        EXPECT_EQ(dec_precision_scale(&a), p.ps) << p.v;
        EXPECT_EQ(dec_precision_scale_raw(&a), p.raw) << p.v;
    }
    dec_t z = dec("0");
    EXPECT_EQ(dec_is_zero(&z), 1);
    dec_t one = dec("1");
    EXPECT_EQ(dec_is_zero(&one), 0);
}

TEST(RtDec, IntegerConversionsAndBounds)
{
    struct ToInt {
        int32_t (*fn)(const dec_t *, int32_t *);
        const char *v;
        int32_t rc, out;
    } cases[] = {
        {dec_to_long, "2147483647", 0, 2147483647},    {dec_to_long, "2147483648", -1200, 0},
        {dec_to_long, "2147483647.5", -1200, 0},       {dec_to_long, "-2147483647.9", -1200, 0},
        {dec_to_long, "2147483646.9", 0, 2147483646},  {dec_to_long, "-0.5", 0, 0},
        {dec_to_long, "-2147483647", 0, -2147483647},  {dec_to_long, "123456789012", -1200, 0},
        {dec_to_long, "0", 0, 0},                      {dec_to_long, "NULL", 0, INT32_MIN},
        {dec_to_long, "-12.99", 0, -12},               {dec_to_short, "32767", 0, 32767},
        {dec_to_short, "32768", -1200, 0},             {dec_to_short, "-32768", -1200, 0},
        {dec_to_short, "-32767", 0, -32767},           {dec_to_short, "NULL", 0, -32768},
        {dec_to_short, "99999999999", -1200, 0},
    };
    for (const ToInt &c : cases) {
        dec_t d = dec(c.v);
        int32_t out = 0;
        EXPECT_EQ(c.fn(&d, &out), c.rc) << c.v;
        if (c.rc == 0) {
            EXPECT_EQ(out, c.out) << c.v;
        }
    }
    dec_t d;
    EXPECT_EQ(dec_from_long(INT32_MIN, &d), 0);
    EXPECT_EQ(d.sign, -1);
    EXPECT_EQ(dec_from_short(-32768, &d), 0);
    EXPECT_EQ(d.sign, -1);
    EXPECT_EQ(dec_from_long(0, &d), 0);
    EXPECT_EQ(text_of(d), "0");
    EXPECT_EQ(d.sign, 1);
    for (int32_t v : {1, -1, 100, 2147483647, -2147483647, 1200, -99, 32767}) {
        int32_t back = 0;
        ASSERT_EQ(dec_from_long(v, &d), 0);
        EXPECT_EQ(text_of(d), std::to_string(v));
        EXPECT_EQ(dec_to_long(&d, &back), 0);
        EXPECT_EQ(back, v);
    }
    EXPECT_EQ(dec_from_short(-32767, &d), 0);
    EXPECT_EQ(text_of(d), "-32767");
}

TEST(RtDec, ValidityAndAscii)
{
    dec_t d = dec("12.5");
    EXPECT_EQ(dec_is_valid(&d), 0);
    EXPECT_EQ(dec_is_valid(nullptr), -1);
    dec_t bad = d;
    bad.sign = 2;
    EXPECT_EQ(dec_is_valid(&bad), -1);
    bad = d;
    bad.exponent = 64;
    EXPECT_EQ(dec_is_valid(&bad), -1);
    bad = d;
    bad.ndigits = 17;
    EXPECT_EQ(dec_is_valid(&bad), -1);
    bad = d;
    bad.digits[1] = 100;
    EXPECT_EQ(dec_is_valid(&bad), -1);
    bad = d;
    bad.ndigits = 0;
    EXPECT_EQ(dec_is_valid(&bad), -1) << "no pairs needs exponent -64";
    bad.exponent = -64;
    EXPECT_EQ(dec_is_valid(&bad), 0);
    bad.sign = -1;
    bad.exponent = 99;
    EXPECT_EQ(dec_is_valid(&bad), 0) << "a NULL is valid whatever else it holds";
    char out[8];
    uint8_t pairs[] = {1, 20, 99};
    char *end = dec_pairs_to_ascii(pairs, 3, out);
    EXPECT_STREQ(out, "012099");
    EXPECT_EQ(end, out + 6);
    EXPECT_EQ(*end, '\0');
}

/* The double conversions' NULL cases; their text paths wait for the
** number readers. */
TEST(RtDec, DoubleConversionNulls)
{
    typestest::in_child({}, [] {
        dec_t n;
        dec_set_null(&n);
        double x = 0;
        EXPECT_EQ(dec_to_double(&n, &x), 0);
        uint8_t ff[8];
        memset(ff, 0xff, 8);
        EXPECT_EQ(memcmp(&x, ff, 8), 0);
        float f = 0;
        EXPECT_EQ(dec_to_float(&n, &f), 0);
        EXPECT_EQ(memcmp(&f, ff, 4), 0);
        dec_t d = dec("5");
        double nul;
        memcpy(&nul, ff, 8);
        EXPECT_EQ(dec_from_double(nul, &d), 0);
        EXPECT_EQ(d.sign, -1);
        float fnul;
        memcpy(&fnul, ff, 4);
        d = dec("5");
        EXPECT_EQ(dec_from_float((double)fnul, &d), 0);
        EXPECT_EQ(d.sign, -1);
        EXPECT_EQ(dec_from_double(0.0, &d), 0);
        EXPECT_EQ(text_of(d), "0");
        EXPECT_EQ(dec_from_double(HUGE_VAL, &d), DEC_E_DOUBLE);
        EXPECT_EQ(dec_from_double(NAN, &d), DEC_E_DOUBLE);
    });
}

TEST(RtDec, UsePrec16PerThread)
{
    struct {
        const char *value;
        int32_t on;
    } cases[] = {{"1", 1}, {"1 ", 0}, {"01", 0}, {"0", 0}};
    for (const auto &c : cases) {
        typestest::in_child({{"QRV_USE_PREC_16", c.value}}, [&] {
            EXPECT_EQ(use_prec_16() != 0, c.on != 0) << c.value;
            setenv("QRV_USE_PREC_16", c.on ? "0" : "1", 1);
            EXPECT_EQ(use_prec_16() != 0, c.on != 0) << "read once per thread";
            int32_t other = -1;
            std::thread t([&] { other = use_prec_16(); });
            t.join();
            EXPECT_EQ(other != 0, c.on == 0) << "another thread reads it itself";
        });
    }
    typestest::in_child({}, [] { EXPECT_EQ(use_prec_16(), 0); });
    EXPECT_EQ(use_prec_16_state(nullptr), 0);
}
