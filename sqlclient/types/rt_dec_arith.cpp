/*
** DECIMAL arithmetic on base-100 digit pairs: addition and subtraction in
** a window of at most 17 pairs below the larger operand's first pair;
** multiplication and long division of the pair strings two pairs to a limb
** (base 10000), which gives the same pairs in a quarter of the steps. Work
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

int32_t dec_add_core(const dec_t *large, const dec_t *small, dec_t *out, int32_t subtract)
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

int32_t dec_add(const dec_t *a, const dec_t *b, dec_t *out)
{
    if (either_null(a, b, out)) return 0;
    const dec_t *l = a, *s = b;
    if (compare_magnitude(a, b) < 0) {
        l = b;
        s = a;
    }
    /* dec_add_core reads both operands before it writes out, and dec_build
    ** works from its own copy, so out may alias either. */
    dec_t lc = *l, sc = *s;
    return dec_add_core(&lc, &sc, out, a->sign != b->sign ? 1 : 0);
}

int32_t dec_sub(const dec_t *a, const dec_t *b, dec_t *out)
{
    if (either_null(a, b, out)) return 0;
    dec_t neg = *b;
    neg.sign = (int16_t)(b->sign == 0 ? 1 : 0);
    return dec_add(a, &neg, out);
}

namespace {

constexpr uint32_t k_base = 10000; /* two pairs per limb */

/* count pairs, with one zero pair in front when count is odd, as base-10000
** limbs, most significant first; returns the number of limbs. */
int32_t pairs_to_limbs(const uint8_t *pairs, int32_t count, int32_t zeros_after, uint32_t *limbs)
{
    int32_t total = count + zeros_after;
    int32_t n = (total + 1) / 2;
    uint32_t *l = limbs;
    int32_t i = 0;
    if (total & 1) {
        *l++ = count > 0 ? pairs[0] : 0;
        i = 1;
    }
    for (; i + 1 < count; i += 2) *l++ = (uint32_t)pairs[i] * 100 + pairs[i + 1];
    if (i < count) {
        *l++ = (uint32_t)pairs[i] * 100;
        i += 2;
    }
    while (l < limbs + n) *l++ = 0;
    return n;
}

} // namespace

int32_t dec_mul(const dec_t *a, const dec_t *b, dec_t *out)
{
    if (either_null(a, b, out)) return 0;
    int32_t na = pairs_in_use(a), nb = pairs_in_use(b);
    /* The product of the pair strings, two pairs to a limb: columns of at
    ** most eight products below 10^8 each sum in 32 bits. */
    uint32_t la[DEC_MAX_PAIRS / 2], lb[DEC_MAX_PAIRS / 2];
    int32_t ma = pairs_to_limbs(a->digits, na, 0, la);
    int32_t mb = pairs_to_limbs(b->digits, nb, 0, lb);
    uint32_t col[DEC_MAX_PAIRS];
    memset(col, 0, sizeof col);
    for (int32_t i = 0; i < ma; i++) {
        uint32_t ai = la[i];
        if (ai == 0) continue;
        for (int32_t j = 0; j < mb; j++) col[i + j + 1] += ai * lb[j];
    }
    /* Carry, and lay the limbs out as the last na + nb pairs. */
    uint8_t work[2 * DEC_MAX_PAIRS];
    int32_t np = na + nb;
    uint32_t carry = 0;
    int32_t w = np - 1;
    for (int32_t k = ma + mb - 1; k >= 0 && w >= 0; k--) {
        uint32_t v = col[k] + carry;
        carry = v / k_base;
        v %= k_base;
        work[w--] = (uint8_t)(v % 100);
        if (w >= 0) work[w--] = (uint8_t)(v / 100);
    }
    while (w >= 0) work[w--] = 0;
    int32_t sign = a->sign == b->sign ? 1 : 0;
    return dec_build(out, sign, a->exponent + b->exponent, work, np);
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
    ** here two pairs at a time (normalised, so that each trial quotient is
    ** at most two too large). */
    constexpr int32_t k_quot = DEC_MAX_PAIRS + 2;
    uint32_t v[DEC_MAX_PAIRS / 2 + 1];
    uint32_t u[(DEC_MAX_PAIRS + k_quot) / 2 + 2];
    int32_t n = pairs_to_limbs(bd, nb, 0, v);
    int32_t lim = pairs_to_limbs(a->digits, na, k_quot - 1 + nb - na, u + 1);
    u[0] = 0;
    int32_t m = lim - n; /* quotient limbs: m + 1 */
    uint32_t q[k_quot / 2 + 2];
    uint32_t f = k_base / (v[0] + 1);
    if (f > 1) {
        uint32_t carry = 0;
        for (int32_t i = n - 1; i >= 0; i--) {
            uint32_t t = v[i] * f + carry;
            v[i] = t % k_base;
            carry = t / k_base;
        }
        carry = 0;
        for (int32_t i = lim; i >= 0; i--) {
            uint32_t t = u[i] * f + carry;
            u[i] = t % k_base;
            carry = t / k_base;
        }
    }
    for (int32_t j = 0; j <= m; j++) {
        uint64_t num = (uint64_t)u[j] * k_base + u[j + 1];
        uint64_t qhat = num / v[0], rhat = num % v[0];
        while (qhat >= k_base || (n > 1 && qhat * v[1] > rhat * k_base + u[j + 2])) {
            qhat--;
            rhat += v[0];
            if (rhat >= k_base) break;
        }
        /* u - qhat x v, limb by limb: an offset of base^2 keeps each step's
        ** value non-negative (qhat x limb < base^2), so that one unsigned
        ** division gives both the limb and the borrow. */
        uint32_t q32 = (uint32_t)qhat, borrow = 0;
        for (int32_t k = n - 1; k >= 0; k--) {
            uint32_t y = u[j + 1 + k] + k_base * k_base - q32 * v[k] - borrow;
            u[j + 1 + k] = y % k_base;
            borrow = k_base - y / k_base;
        }
        int64_t top = (int64_t)u[j] - borrow;
        if (top < 0) {
            /* One too large: add the divisor back. */
            qhat--;
            uint32_t up = 0;
            for (int32_t k = n - 1; k >= 0; k--) {
                uint32_t t = u[j + 1 + k] + v[k] + up;
                u[j + 1 + k] = t % k_base;
                up = t / k_base;
            }
            top += up;
        }
        u[j] = (uint32_t)top;
        q[j] = (uint32_t)qhat;
    }
    /* The quotient's last eighteen pairs (any before them are zero). */
    uint8_t quot[k_quot];
    int32_t qpairs = 2 * (m + 1);
    for (int32_t i = 0; i < k_quot; i++) {
        int32_t pi = qpairs - k_quot + i; /* pair index in the quotient */
        if (pi < 0) {
            quot[i] = 0;
            continue;
        }
        uint32_t limb = q[pi / 2];
        quot[i] = (uint8_t)((pi & 1) ? limb % 100 : limb / 100);
    }
    return dec_build(out, sign, exponent, quot, k_quot);
}
