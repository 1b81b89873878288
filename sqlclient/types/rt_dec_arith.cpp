/*
** DECIMAL arithmetic on base-100 digit pairs: addition and subtraction in
** a window of at most 17 pairs below the larger operand's first pair;
** the sum runs eight pairs to a 64-bit word; multiplication and long
** division take the pair strings four pairs to a limb (base 10^8, in 64-bit
** words), which gives the same pairs in a sixteenth of the steps. Work
** areas are fixed local arrays; every result leaves through
** dec_build, which rounds half up at the 17th significant pair and pins the
** exponent. The result record may be either operand.
*/
#include "sqlclient/types/rt_dec.h"

#include <cstring>

namespace {

constexpr int32_t k_window = DEC_MAX_PAIRS + 1;

inline int32_t pairs_in_use(const dec_t *d)
{
    int32_t n = d->ndigits;
    return n < 0 ? 0 : (n > DEC_MAX_PAIRS ? DEC_MAX_PAIRS : n);
}

inline bool either_null(const dec_t *a, const dec_t *b, dec_t *out)
{
    if (a->sign != DEC_NULL_SIGN && b->sign != DEC_NULL_SIGN) return false;
    dec_set_null(out);
    return true;
}

/* Compares magnitudes: <0, 0, >0. */
int32_t compare_magnitude(const dec_t *a, const dec_t *b)
{
    int32_t na = pairs_in_use(a), nb = pairs_in_use(b);
    if (na == 0) return nb == 0 ? 0 : -1;
    if (nb == 0) return 1;
    if (a->exponent != b->exponent) return a->exponent < b->exponent ? -1 : 1;
    int32_t n = na < nb ? na : nb;
    int c = memcmp(a->digits, b->digits, (size_t)n);
    if (c != 0) return c;
    return na - nb;
}

} // namespace

namespace {

/* The pair-by-pair sum or difference: the form for records whose pairs
** are not all below 100 (out of the form a valid record has). */
[[gnu::noinline]] int32_t add_core_general(const dec_t *large, const dec_t *small, dec_t *out, int32_t subtract)
{
    int32_t nl = pairs_in_use(large), ns = pairs_in_use(small);
    int32_t d = large->exponent - small->exponent;
    int32_t width = ns + d > nl ? ns + d : nl;
    if (width > k_window) width = k_window;
    uint8_t work[k_window + 1];
    memset(work, 0, sizeof work);
    memcpy(work + 1, large->digits, (size_t)nl);
    /* Pairs of small that fall inside the window; a small operand whose
    ** first pair lies above large's (only a record out of normal form) is
    ** cut at the window's top as well. */
    int32_t m = width - d < ns ? width - d : ns;
    int32_t k_first = d < 0 ? -d : 0;
    int32_t carry = 0;
    for (int32_t k = m - 1; k >= k_first; k--) {
        int32_t pos = d + 1 + k;
        int32_t v = subtract ? work[pos] - small->digits[k] + carry : work[pos] + small->digits[k] + carry;
        carry = 0;
        while (v >= 100) {
            v -= 100;
            carry++;
        }
        while (v < 0) {
            v += 100;
            carry--;
        }
        work[pos] = (uint8_t)v;
        if (k == k_first && carry != 0) {
            /* Move the final carry or borrow left. */
            int32_t i = pos - 1;
            if (carry > 0) {
                while (i > 0 && work[i] == 99) work[i--] = 0;
                work[i]++;
            } else {
                while (i > 0 && work[i] == 0) work[i--] = 99;
                work[i]--;
            }
        }
    }
    return dec_build(out, large->sign, large->exponent + 1, work, width + 1);
}

/* Eight pairs as one word, the first pair in the top byte, so that a carry
** or borrow between pairs runs as the word's own carry does. */
inline uint64_t load_word(const uint8_t *p)
{
    return (uint64_t)p[0] << 56 | (uint64_t)p[1] << 48 | (uint64_t)p[2] << 40 | (uint64_t)p[3] << 32 |
           (uint64_t)p[4] << 24 | (uint64_t)p[5] << 16 | (uint64_t)p[6] << 8 | p[7];
}

inline void store_word(uint8_t *p, uint64_t v)
{
    for (int i = 7; i >= 0; i--, v >>= 8) p[i] = (uint8_t)v;
}

constexpr uint64_t k_ones = 0x0101010101010101ULL;

/* Non-zero when some byte of w is above 99. */
inline uint64_t above_99(uint64_t w)
{
    return (((w & (0x7f * k_ones)) + 0x1c * k_ones) | w) & (0x80 * k_ones);
}

/* The first n pairs (0..16) of a record's digits as a 128-bit number, the
** first pair in the top byte, the pairs past n zero. */
inline unsigned __int128 pairs_value(const uint8_t *digits, int32_t n)
{
    uint64_t hi, lo;
    memcpy(&hi, digits, 8);
    memcpy(&lo, digits + 8, 8);
    unsigned __int128 v = (unsigned __int128)__builtin_bswap64(hi) << 64 | __builtin_bswap64(lo);
    if (n == 0) return 0;
    return v & (~(unsigned __int128)0 << (8 * (DEC_MAX_PAIRS - n)));
}

/* The window of the sum (three words of eight pairs each: six zero pairs,
** the carry pair, then the window's pairs) and small's pairs that fall in
** it at their places, laid out in memory: the form for a small operand
** whose exponent is above the larger one's (a record out of normal form,
** with leading zero pairs). */
constexpr int32_t k_window_pad = 6;

[[gnu::noinline]] void load_window_misplaced(const dec_t *large, const dec_t *small, int32_t nl, int32_t ns, int32_t d,
                                             int32_t width, uint64_t *x, uint64_t *y)
{
    int32_t m = width - d < ns ? width - d : ns;
    int32_t k_first = d < 0 ? -d : 0;
    uint8_t lw[24], sw[24];
    memset(lw, 0, sizeof lw);
    memset(sw, 0, sizeof sw);
    memcpy(lw + k_window_pad + 1, large->digits, (size_t)nl);
    if (m > k_first) memcpy(sw + k_window_pad + 1 + d + k_first, small->digits + k_first, (size_t)(m - k_first));
    for (int w = 0; w < 3; w++) {
        x[w] = load_word(lw + 8 * w);
        y[w] = load_word(sw + 8 * w);
    }
}

} // namespace

int32_t dec_add_core(const dec_t *large, const dec_t *small, dec_t *out, int32_t subtract)
{
    int32_t nl = pairs_in_use(large), ns = pairs_in_use(small);
    int32_t d = large->exponent - small->exponent;
    int32_t width = ns + d > nl ? ns + d : nl;
    if (width > k_window) width = k_window;
    uint64_t x[3], y[3];
    if (d >= 0) {
        /* The window's words made in registers from the operands' own
        ** bytes: no byte copies into zeroed areas, whose words the
        ** processor could not then read without waiting for each store. */
        unsigned __int128 l = pairs_value(large->digits, nl), s = pairs_value(small->digits, ns);
        x[0] = (uint64_t)(l >> 120);
        x[1] = (uint64_t)(l >> 56);
        x[2] = (uint64_t)l << 8;
        if (d == 0) {
            y[0] = (uint64_t)(s >> 120);
            y[1] = (uint64_t)(s >> 56);
            y[2] = (uint64_t)s << 8;
        } else {
            /* Pairs that fall below the window's last are shifted out. */
            int32_t shift = 8 * (d - 1);
            unsigned __int128 t = shift < 128 ? s >> shift : 0;
            y[0] = 0;
            y[1] = (uint64_t)(t >> 64);
            y[2] = (uint64_t)t;
        }
    } else {
        load_window_misplaced(large, small, nl, ns, d, width, x, y);
    }
    if (above_99(x[0]) | above_99(x[1]) | above_99(x[2]) | above_99(y[0]) | above_99(y[1]) | above_99(y[2]))
        return add_core_general(large, small, out, subtract);
    /* Base 100 in base-256 bytes: for a sum, each byte of x is raised by 156
    ** so that a pair sum of 100 or more carries out of its byte; for a
    ** difference a borrow out of a byte takes 256 where 100 is due. Either
    ** way the bytes that carried (sum: did not carry) are then 156 too
    ** high, and no lower than 156, so that taking it off crosses no byte. */
    uint8_t lw[24];
    uint64_t carry = 0;
    for (int w = 2; w >= 0; w--) {
        uint64_t a = x[w], b = y[w], r, out_bit;
        if (subtract) {
            unsigned __int128 t = (unsigned __int128)a - b - carry;
            r = (uint64_t)t;
            out_bit = (uint64_t)(t >> 64) & 1;
            uint64_t borrowed = (((a ^ b ^ r) >> 8) & k_ones) | out_bit << 56;
            r -= borrowed * 156;
        } else {
            a += 156 * k_ones;
            unsigned __int128 t = (unsigned __int128)a + b + carry;
            r = (uint64_t)t;
            out_bit = (uint64_t)(t >> 64);
            uint64_t carried = (((a ^ b ^ r) >> 8) & k_ones) | out_bit << 56;
            r -= (k_ones & ~carried) * 156;
        }
        carry = out_bit;
        store_word(lw + 8 * w, r);
    }
    return dec_build(out, large->sign, large->exponent + 1, lw + k_window_pad, width + 1);
}

int32_t dec_add(const dec_t *a, const dec_t *b, dec_t *out)
{
    if (either_null(a, b, out)) return 0;
    const dec_t *l = a, *s = b;
    if (compare_magnitude(a, b) < 0) {
        l = b;
        s = a;
    }
    /* dec_add_core reads both operands before it writes out, and dec_build
    ** works from its own copy, so out may alias either (a copy here would
    ** only make the core's loads wait for the copy's stores). */
    return dec_add_core(l, s, out, a->sign != b->sign ? 1 : 0);
}

int32_t dec_sub(const dec_t *a, const dec_t *b, dec_t *out)
{
    if (either_null(a, b, out)) return 0;
    dec_t neg = *b;
    neg.sign = (int16_t)(b->sign == 0 ? 1 : 0);
    return dec_add(a, &neg, out);
}

namespace {

constexpr uint64_t k_base = 100000000; /* four pairs per limb */

/* count pairs followed by zeros_after zero pairs, with zero pairs in front
** up to a multiple of four, as base-10^8 limbs, most significant first;
** returns the number of limbs (at most 9: count + zeros_after <= 36). */
int32_t pairs_to_limbs(const uint8_t *pairs, int32_t count, int32_t zeros_after, uint64_t *limbs)
{
    int32_t total = count + zeros_after;
    int32_t n = (total + 3) / 4;
    uint8_t padded[36];
    memset(padded, 0, (size_t)(4 * n));
    memcpy(padded + 4 * n - total, pairs, (size_t)count);
    for (int32_t i = 0; i < n; i++) {
        const uint8_t *p = padded + 4 * i;
        limbs[i] = (uint64_t)((uint32_t)p[0] * 1000000u + (uint32_t)p[1] * 10000u + (uint32_t)p[2] * 100u + p[3]);
    }
    return n;
}

/* One limb below 10^8 as its four pairs. */
inline void limb_to_pairs(uint64_t limb, uint8_t *out)
{
    uint32_t v = (uint32_t)limb, hi = v / 10000, lo = v % 10000;
    out[0] = (uint8_t)(hi / 100);
    out[1] = (uint8_t)(hi % 100);
    out[2] = (uint8_t)(lo / 100);
    out[3] = (uint8_t)(lo % 100);
}

} // namespace

int32_t dec_mul(const dec_t *a, const dec_t *b, dec_t *out)
{
    if (either_null(a, b, out)) return 0;
    int32_t na = pairs_in_use(a), nb = pairs_in_use(b);
    /* The product of the pair strings, four pairs to a limb: columns of at
    ** most four products below 10^16 each sum in 64 bits. */
    uint64_t la[DEC_MAX_PAIRS / 4], lb[DEC_MAX_PAIRS / 4];
    int32_t ma = pairs_to_limbs(a->digits, na, 0, la);
    int32_t mb = pairs_to_limbs(b->digits, nb, 0, lb);
    uint64_t col[DEC_MAX_PAIRS / 2];
    memset(col, 0, sizeof col);
    for (int32_t i = 0; i < ma; i++) {
        uint64_t ai = la[i];
        if (ai == 0) continue;
        for (int32_t j = 0; j < mb; j++) col[i + j + 1] += ai * lb[j];
    }
    /* Carry (col[0] takes only the last one), lay the limbs out as pairs
    ** and keep the last na + nb: the product is below 100^(na + nb), so
    ** any pair before them is zero. */
    uint8_t work[2 * DEC_MAX_PAIRS];
    int32_t nl = ma + mb;
    uint64_t carry = 0;
    for (int32_t k = nl - 1; k >= 0; k--) {
        uint64_t v = col[k] + carry;
        carry = v / k_base;
        limb_to_pairs(v % k_base, work + 4 * k);
    }
    int32_t np = na + nb;
    int32_t sign = a->sign == b->sign ? 1 : 0;
    return dec_build(out, sign, a->exponent + b->exponent, work + 4 * nl - np, np);
}

int32_t dec_div(const dec_t *a, const dec_t *b, dec_t *out)
{
    if (either_null(a, b, out)) return 0;
    int32_t na = pairs_in_use(a), nb = pairs_in_use(b);
    /* A divisor out of normal form loses its leading zero pairs first. */
    int32_t lead = 0;
    while (lead < nb && b->digits[lead] == 0) lead++;
    if (lead == nb) {
        out->exponent = DEC_MIN_EXP;
        out->sign = 1;
        out->ndigits = 0;
        return DEC_E_DIVZERO;
    }
    const uint8_t *bd = b->digits + lead;
    nb -= lead;
    int32_t bexp = b->exponent - lead;
    int32_t sign = a->sign == b->sign ? 1 : 0;
    int32_t exponent = a->exponent - bexp + 1;

    /* The eighteen quotient pairs are floor(A x 100^(17 + nb - na) / B)
    ** for the pair strings A and B: the long division of the pairs, done
    ** here four pairs at a time (normalised, so that each trial quotient is
    ** at most two too large). */
    constexpr int32_t k_quot = DEC_MAX_PAIRS + 2;
    uint64_t v[DEC_MAX_PAIRS / 4];
    uint64_t u[(DEC_MAX_PAIRS + k_quot + 3) / 4 + 1];
    int32_t n = pairs_to_limbs(bd, nb, 0, v);
    int32_t lim = pairs_to_limbs(a->digits, na, k_quot - 1 + nb - na, u + 1);
    u[0] = 0;
    int32_t m = lim - n; /* quotient limbs: m + 1 */
    uint64_t q[(DEC_MAX_PAIRS + k_quot + 3) / 4];
    uint64_t f = k_base / (v[0] + 1);
    if (f > 1) {
        uint64_t carry = 0;
        for (int32_t i = n - 1; i >= 0; i--) {
            uint64_t t = v[i] * f + carry;
            v[i] = t % k_base;
            carry = t / k_base;
        }
        carry = 0;
        for (int32_t i = lim; i >= 0; i--) {
            uint64_t t = u[i] * f + carry;
            u[i] = t % k_base;
            carry = t / k_base;
        }
    }
    /* The trial quotient of two limbs by the divisor's first: a product by
    ** its reciprocal in double precision is within one of the floor (the
    ** quotient is below 2 x 10^8, its error below 10^-7), and one step
    ** either way makes it exact, without a hardware division per limb. */
    const double inv = 1.0 / (double)v[0];
    const int64_t v0 = (int64_t)v[0];
    for (int32_t j = 0; j <= m; j++) {
        uint64_t num = u[j] * k_base + u[j + 1];
        int64_t qe = (int64_t)((double)num * inv);
        int64_t re = (int64_t)num - qe * v0;
        if (re < 0) {
            qe--;
            re += v0;
        } else if (re >= v0) {
            qe++;
            re -= v0;
        }
        uint64_t qhat = (uint64_t)qe, rhat = (uint64_t)re;
        while (qhat >= k_base || (n > 1 && qhat * v[1] > rhat * k_base + u[j + 2])) {
            qhat--;
            rhat += v[0];
            if (rhat >= k_base) break;
        }
        /* u - qhat x v, limb by limb: an offset of base^2 keeps each step's
        ** value non-negative (qhat x limb < base^2), so that one unsigned
        ** division gives both the limb and the borrow. */
        uint64_t borrow = 0;
        for (int32_t k = n - 1; k >= 0; k--) {
            uint64_t y = u[j + 1 + k] + k_base * k_base - qhat * v[k] - borrow;
            u[j + 1 + k] = y % k_base;
            borrow = k_base - y / k_base;
        }
        int64_t top = (int64_t)u[j] - (int64_t)borrow;
        if (top < 0) {
            /* One too large: add the divisor back. */
            qhat--;
            uint64_t up = 0;
            for (int32_t k = n - 1; k >= 0; k--) {
                uint64_t t = u[j + 1 + k] + v[k] + up;
                u[j + 1 + k] = t % k_base;
                up = t / k_base;
            }
            top += (int64_t)up;
        }
        u[j] = (uint64_t)top;
        q[j] = qhat;
    }
    /* The quotient's last eighteen pairs (any before them are zero). */
    uint8_t qp[4 * ((DEC_MAX_PAIRS + k_quot + 3) / 4)];
    for (int32_t j = 0; j <= m; j++) limb_to_pairs(q[j], qp + 4 * j);
    int32_t qpairs = 4 * (m + 1);
    uint8_t quot[k_quot];
    int32_t skip = qpairs - k_quot;
    if (skip >= 0) {
        memcpy(quot, qp + skip, k_quot);
    } else {
        memset(quot, 0, (size_t)-skip);
        memcpy(quot - skip, qp, (size_t)qpairs);
    }
    return dec_build(out, sign, exponent, quot, k_quot);
}
