/*
** DECIMAL arithmetic against an exact reference computed with GMP's
** integers. The reference applies the rules the arithmetic promises: the
** smaller addend cut to the 17-pair window below the larger one's first
** pair, results rounded half up at the 17th significant pair (16 pairs
** kept), exponents pinned at 63 and -64 with -1200 and -1201, division by
** zero -1202 with a zero result, NULL operands giving NULL. Operands are
** random, of every precision from 1 to 32 digits, both signs, exponents over
** the whole range and at its edges, with zero and NULL among them; any
** difference is a fault.
*/
#include <gmpxx.h>

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/tests/dec_text.h"

using dectest::text_of;

namespace {

/* A value as sign, integer M and power z: (-1)^(sign 0) x M x 100^z. */
struct Exact {
    int null = 0;
    int sign = 1;
    mpz_class m = 0;
    long z = 0;
};

mpz_class pow100(long k)
{
    mpz_class r;
    mpz_ui_pow_ui(r.get_mpz_t(), 100, (unsigned long)k);
    return r;
}

long pairs_of(const mpz_class &m) { return m == 0 ? 0 : (long)((mpz_sizeinbase(m.get_mpz_t(), 10) + 1) / 2); }

/* mpz_sizeinbase may overstate by one: count exactly. */
long pair_count(const mpz_class &m)
{
    long n = pairs_of(m);
    while (n > 0 && m < pow100(n - 1)) n--;
    while (m >= pow100(n)) n++;
    return n;
}

Exact exact_of(const dec_t &d)
{
    Exact e;
    if (d.sign == -1) {
        e.null = 1;
        return e;
    }
    e.sign = d.sign;
    for (int i = 0; i < d.ndigits; i++) e.m = e.m * 100 + d.digits[i];
    e.z = d.exponent - d.ndigits;
    return e;
}

/* The record the rules give for an exact value: 16 pairs rounded half up,
** trailing zero pairs dropped, exponent pinned. */
dec_t record_of(const Exact &x, int32_t *rc)
{
    dec_t d;
    *rc = 0;
    if (x.null) {
        dec_set_null(&d);
        return d;
    }
    mpz_class m = x.m;
    long z = x.z;
    if (m == 0) {
        d.exponent = -64;
        d.sign = 1;
        d.ndigits = 0;
        return d;
    }
    long np = pair_count(m);
    if (np > 16) {
        long drop = np - 16;
        mpz_class unit = pow100(drop);
        mpz_class q = m / unit, r = m % unit;
        if (2 * r >= unit) q += 1;
        m = q;
        z += drop;
    }
    while (m % 100 == 0) {
        m /= 100;
        z++;
    }
    np = pair_count(m);
    long e = z + np;
    d.sign = (int16_t)x.sign;
    d.ndigits = (int16_t)np;
    for (long i = np - 1; i >= 0; i--) {
        d.digits[i] = (uint8_t)mpz_class(m % 100).get_ui();
        m /= 100;
    }
    if (e > 63) {
        e = 63;
        *rc = DEC_E_OVERFLOW;
    } else if (e < -64) {
        e = -64;
        *rc = DEC_E_UNDERFLOW;
    }
    d.exponent = (int16_t)e;
    return d;
}

int cmp_mag(const Exact &a, const Exact &b)
{
    long zmin = std::min(a.z, b.z);
    mpz_class x = a.m * pow100(a.z - zmin), y = b.m * pow100(b.z - zmin);
    return cmp(x, y) < 0 ? -1 : (cmp(x, y) > 0 ? 1 : 0);
}

Exact ref_add(const dec_t &da, const dec_t &db, bool subtract)
{
    Exact a = exact_of(da), b = exact_of(db), r;
    if (a.null || b.null) {
        r.null = 1;
        return r;
    }
    if (subtract) b.sign = b.sign ? 0 : 1;
    bool swap = cmp_mag(a, b) < 0;
    Exact l = swap ? b : a, s = swap ? a : b;
    if (l.m != 0 && s.m != 0) {
        long top = l.z + pair_count(l.m);   /* the larger one's exponent */
        long unit = top - 17;               /* lowest pair the window keeps */
        if (s.z < unit) {
            s.m /= pow100(unit - s.z);
            s.z = unit;
        }
    }
    long zmin = std::min(l.z, s.z);
    mpz_class x = l.m * pow100(l.z - zmin), y = s.m * pow100(s.z - zmin);
    r.sign = l.sign;
    r.m = l.sign == s.sign ? mpz_class(x + y) : mpz_class(x - y);
    r.z = zmin;
    return r;
}

Exact ref_mul(const dec_t &da, const dec_t &db)
{
    Exact a = exact_of(da), b = exact_of(db), r;
    if (a.null || b.null) {
        r.null = 1;
        return r;
    }
    r.sign = a.sign == b.sign ? 1 : 0;
    r.m = a.m * b.m;
    r.z = a.z + b.z;
    return r;
}

Exact ref_div(const dec_t &da, const dec_t &db, int32_t *zero_div)
{
    Exact a = exact_of(da), b = exact_of(db), r;
    *zero_div = 0;
    if (a.null || b.null) {
        r.null = 1;
        return r;
    }
    if (b.m == 0) {
        *zero_div = 1;
        return r;
    }
    const long k = 40;
    r.sign = a.sign == b.sign ? 1 : 0;
    r.m = a.m * pow100(k) / b.m;
    r.z = a.z - b.z - k;
    return r;
}

/* Round (half away from zero) or truncate to places decimals. */
Exact ref_places(const dec_t &dv, int32_t places, bool round)
{
    Exact v = exact_of(dv);
    if (v.null) return v;
    long p10 = 2 * v.z + places; /* value x 10^places = m x 10^p10 */
    if (p10 >= 0) return v;
    mpz_class unit;
    mpz_ui_pow_ui(unit.get_mpz_t(), 10, (unsigned long)-p10);
    mpz_class q = v.m / unit, r = v.m % unit;
    if (round && 2 * r >= unit) q += 1;
    /* q x 10^-places as m x 100^z. */
    Exact out;
    out.sign = v.sign;
    if (places & 1) {
        out.m = q * 10;
        out.z = -((long)places + 1) / 2;
    } else {
        out.m = q;
        out.z = -(long)places / 2;
    }
    return out;
}

class Operands {
public:
    explicit Operands(uint64_t seed) : rng_(seed) {}

    /* A value of exactly digits significant decimal digits, the given sign,
    ** and base-100 exponent exp. */
    dec_t make(int digits, int sign, int exp)
    {
        std::string s(1, (char)('1' + rng_() % 9));
        for (int i = 1; i < digits; i++) s += (char)('0' + rng_() % 10);
        if (rng_() & 1) s += '0'; /* odd placement: the digits straddle pairs */
        if (s.size() % 2) s = "0" + s;
        uint8_t pairs[17];
        int n = 0;
        for (size_t i = 0; i < s.size() && n < 17; i += 2) pairs[n++] = (uint8_t)((s[i] - '0') * 10 + (s[i + 1] - '0'));
        dec_t d;
        dec_build(&d, sign, exp, pairs, n);
        return d;
    }

    int exponent()
    {
        static const int edges[] = {-64, -63, -62, 61, 62, 63, 0, 1, -1};
        switch (rng_() % 4) {
        case 0: return edges[rng_() % 9];
        case 1: return (int)(rng_() % 128) - 64;
        default: return (int)(rng_() % 21) - 10;
        }
    }

    dec_t any(int digits)
    {
        uint64_t k = rng_() % 40;
        dec_t d;
        if (k == 0) {
            dec_set_null(&d);
            return d;
        }
        if (k == 1) {
            dec_from_long(0, &d);
            return d;
        }
        return make(digits, (int)(rng_() & 1), exponent());
    }

    /* A second operand near the first (same or neighbouring exponent) so
    ** that additions cancel and carry. */
    dec_t near(const dec_t &a, int digits)
    {
        if (a.sign == -1 || a.ndigits == 0 || rng_() % 3 == 0) return any(digits);
        int e = a.exponent + (int)(rng_() % 3) - 1;
        if (e > 63) e = 63;
        if (e < -64) e = -64;
        dec_t b = make(digits, (int)(rng_() & 1), e);
        if (rng_() % 4 == 0 && b.ndigits > 0) {
            /* Share the first pairs so that subtraction cancels them. */
            int n = std::min<int>(a.ndigits, b.ndigits);
            memcpy(b.digits, a.digits, (size_t)(n > 1 ? n - 1 : n));
            b.exponent = a.exponent;
        }
        return b;
    }

    /* A divisor whose two leading pairs understate it most (01 00 or 01 01
    ** followed by large pairs), so that the trial quotient overshoots. */
    dec_t low_lead()
    {
        uint8_t pairs[16];
        int n = 3 + (int)(rng_() % 14);
        pairs[0] = 1;
        pairs[1] = (uint8_t)(rng_() % 2);
        for (int i = 2; i < n; i++) pairs[i] = (uint8_t)(90 + rng_() % 10);
        dec_t d;
        dec_build(&d, (int)(rng_() & 1), (int)(rng_() % 21) - 10, pairs, n);
        return d;
    }

    int digits() { return 1 + (int)(rng_() % 32); }
    int places() { return (int)(rng_() % 60) - 20; }
    uint64_t bit() { return rng_() & 1; }

private:
    std::mt19937_64 rng_;
};

std::string show(const dec_t &d, int32_t rc) { return text_of(d) + " (exp " + std::to_string(d.exponent) + ", rc " + std::to_string(rc) + ")"; }

bool same(const dec_t &x, const dec_t &y)
{
    if (x.sign != y.sign || x.exponent != y.exponent || x.ndigits != y.ndigits) return false;
    return x.sign == -1 || memcmp(x.digits, y.digits, (size_t)x.ndigits) == 0;
}

using BinOp = int32_t (*)(const dec_t *, const dec_t *, dec_t *);

/* Runs op three ways (separate result, result in a, result in b) and checks
** all against want. */
void check(BinOp op, const char *name, const dec_t &a, const dec_t &b, const dec_t &want, int32_t want_rc)
{
    dec_t out, ca = a, cb = b;
    int32_t rc = op(&a, &b, &out);
    int32_t rc_a = op(&ca, &b, &ca);
    int32_t rc_b = op(&a, &cb, &cb);
    ASSERT_TRUE(same(out, want) && rc == want_rc)
        << name << "(" << text_of(a) << " [e" << a.exponent << "], " << text_of(b) << " [e" << b.exponent
        << "]) = " << show(out, rc) << ", want " << show(want, want_rc);
    ASSERT_TRUE(same(ca, want) && rc_a == want_rc) << name << " into the first operand";
    ASSERT_TRUE(same(cb, want) && rc_b == want_rc) << name << " into the second operand";
}

} // namespace

TEST(RtDecReference, ArithmeticAgainstExactReference)
{
    Operands gen(20261212);
    for (int da = 1; da <= 32; da++) {
        for (int iter = 0; iter < 400; iter++) {
            dec_t a = gen.any(da);
            dec_t b = gen.near(a, gen.digits());
            if (iter % 4 == 3) b = gen.low_lead();
            else if (gen.bit()) std::swap(a, b);
            int32_t rc;
            dec_t want = record_of(ref_add(a, b, false), &rc);
            check(dec_add, "add", a, b, want, rc);
            want = record_of(ref_add(a, b, true), &rc);
            check(dec_sub, "sub", a, b, want, rc);
            want = record_of(ref_mul(a, b), &rc);
            check(dec_mul, "mul", a, b, want, rc);
            int32_t zero_div = 0;
            Exact q = ref_div(a, b, &zero_div);
            want = record_of(q, &rc);
            if (zero_div) rc = DEC_E_DIVZERO;
            check(dec_div, "div", a, b, want, rc);
            if (HasFatalFailure()) return;

            /* Comparison, exact. */
            Exact ea = exact_of(a), eb = exact_of(b);
            int32_t want_cmp;
            if (ea.null || eb.null) want_cmp = -2;
            else {
                mpz_class x = ea.m, y = eb.m;
                long zmin = std::min(ea.z, eb.z);
                x *= pow100(ea.z - zmin);
                y *= pow100(eb.z - zmin);
                if (ea.sign == 0) x = -x;
                if (eb.sign == 0) y = -y;
                want_cmp = cmp(x, y) < 0 ? -1 : (cmp(x, y) > 0 ? 1 : 0);
            }
            ASSERT_EQ(dec_compare(&a, &b), want_cmp) << text_of(a) << " vs " << text_of(b);

            /* Rounding and truncation away from the exponent edges, where
            ** the result stays in range. */
            if (a.sign != -1 && a.exponent > -56 && a.exponent < 56) {
                int32_t places = gen.places();
                dec_t r = a, t = a;
                dec_round(&r, places);
                dec_trunc(&t, places);
                int32_t rc_r, rc_t;
                dec_t want_r = record_of(ref_places(a, places, true), &rc_r);
                dec_t want_t = record_of(ref_places(a, places, false), &rc_t);
                ASSERT_TRUE(same(r, want_r)) << "round(" << text_of(a) << ", " << places << ") = " << text_of(r)
                                             << ", want " << text_of(want_r);
                ASSERT_TRUE(same(t, want_t)) << "trunc(" << text_of(a) << ", " << places << ") = " << text_of(t)
                                             << ", want " << text_of(want_t);
            }
        }
    }
}

/* Operands made of the extreme pairs (99, 50, 49, 01, 00) in every place of
** 1 to 16 pairs: the long division's trial quotients that are one or two
** too large or too small, the add-back step, products whose every column
** carries, and divisors of every length against the limbs of four pairs. */
TEST(RtDecReference, ExtremePairsAgainstExactReference)
{
    static const uint8_t extremes[] = {99, 50, 49, 1, 0};
    std::mt19937_64 rng(69);
    std::vector<dec_t> values;
    for (int n = 1; n <= DEC_MAX_PAIRS; n++) {
        for (int k = 0; k < 24; k++) {
            uint8_t pairs[DEC_MAX_PAIRS];
            for (int i = 0; i < n; i++) pairs[i] = extremes[rng() % 5];
            if (k < 5) std::fill(pairs, pairs + n, extremes[k]); /* all one pair */
            if (pairs[0] == 0) pairs[0] = 1;
            dec_t d;
            dec_build(&d, (int32_t)(rng() & 1), (int32_t)(rng() % 9) - 4, pairs, n);
            values.push_back(d);
        }
    }
    for (size_t i = 0; i < values.size(); i++) {
        for (size_t j = i % 7; j < values.size(); j += 7) {
            const dec_t &a = values[i], &b = values[j];
            int32_t rc;
            dec_t want = record_of(ref_mul(a, b), &rc);
            check(dec_mul, "mul", a, b, want, rc);
            int32_t zero_div = 0;
            want = record_of(ref_div(a, b, &zero_div), &rc);
            if (zero_div) rc = DEC_E_DIVZERO;
            check(dec_div, "div", a, b, want, rc);
            want = record_of(ref_add(a, b, false), &rc);
            check(dec_add, "add", a, b, want, rc);
            want = record_of(ref_add(a, b, true), &rc);
            check(dec_sub, "sub", a, b, want, rc);
            if (HasFatalFailure()) return;
        }
    }
}

/* The arithmetic's edge cases (carries, signs, rounding at the last digit,
** division by zero, NULL, a product of 64 digits), through the same
** reference. */
TEST(RtDecReference, EdgeCasesOfTheArithmetic)
{
    using dectest::dec;
    struct Case {
        char op;
        const char *a, *b, *want;
        int32_t rc;
    } cases[] = {
        {'+', "0.5", "0.5", "1", 0},
        {'+', "99.99", "0.01", "100", 0},
        {'+', "5", "-5", "0", 0},
        {'+', "-5", "3", "-2", 0},
        {'-', "3", "5", "-2", 0},
        {'-', "1", "0.001", "0.999", 0},
        {'/', "1", "3", "0.33333333333333333333333333333333", 0},
        {'/', "2", "3", "0.66666666666666666666666666666667", 0},
        {'/', "-1", "3", "-0.33333333333333333333333333333333", 0},
        {'/', "1", "0", "0", DEC_E_DIVZERO},
        {'/', "0", "5", "0", 0},
        {'+', "NULL", "1", "NULL", 0},
        {'*', "1", "NULL", "NULL", 0},
        {'/', "NULL", "0", "NULL", 0},
        {'*', "12345678901234567890123456789012", "98765432109876543210987654321098",
         "1219326311370217952261850327338600000000000000000000000000000000", 0},
    };
    for (const Case &c : cases) {
        dec_t a = dec(c.a), b = dec(c.b), out;
        int32_t rc = c.op == '+' ? dec_add(&a, &b, &out)
                     : c.op == '-' ? dec_sub(&a, &b, &out)
                     : c.op == '*' ? dec_mul(&a, &b, &out)
                                   : dec_div(&a, &b, &out);
        EXPECT_EQ(text_of(out), c.want) << c.a << " " << c.op << " " << c.b;
        EXPECT_EQ(rc, c.rc) << c.a << " " << c.op << " " << c.b;
    }
    dec_t z;
    dec_t a = dec("5"), b = dec("-5");
    dec_add(&a, &b, &z);
    EXPECT_EQ(z.sign, 1);
    /* An addend 1e40 times smaller is lost both ways. */
    dec_t one = dec("1"), tiny, out;
    dectest::dec_of("1", &tiny, -20);
    dec_add(&one, &tiny, &out);
    EXPECT_EQ(text_of(out), "1");
    dec_sub(&one, &tiny, &out);
    EXPECT_EQ(text_of(out), "1");
    /* 99 x 100^62 x 100 overflows; 100^-60 x 100^-10 underflows. */
    dec_t big, hundred = dec("100"), small1, small2;
    dectest::dec_of("99", &big, 62);
    EXPECT_EQ(dec_mul(&big, &hundred, &out), DEC_E_OVERFLOW);
    EXPECT_EQ(out.exponent, 63);
    dectest::dec_of("1", &small1, -60);
    dectest::dec_of("1", &small2, -10);
    EXPECT_EQ(dec_mul(&small1, &small2, &out), DEC_E_UNDERFLOW);
    EXPECT_EQ(out.exponent, -64);
}
