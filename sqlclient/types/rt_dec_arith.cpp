/*
** DECIMAL arithmetic on base-100 digit pairs: addition and subtraction in
** a window of at most 17 pairs below the larger operand's first pair,
** schoolbook multiplication, and long division with a two-pair trial
** divisor. Work areas are fixed local arrays; every result leaves through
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

int32_t dec_mul(const dec_t *a, const dec_t *b, dec_t *out)
{
    if (either_null(a, b, out)) return 0;
    int32_t na = pairs_in_use(a), nb = pairs_in_use(b);
    /* Columns in base 100 accumulate in 32-bit sums (at most 16 products
    ** of 99 x 99 each) and carry once at the end. */
    uint32_t col[2 * DEC_MAX_PAIRS];
    memset(col, 0, sizeof col);
    for (int32_t i = 0; i < na; i++) {
        uint32_t ai = a->digits[i];
        if (ai == 0) continue;
        for (int32_t j = 0; j < nb; j++) col[i + j + 1] += ai * b->digits[j];
    }
    uint8_t work[2 * DEC_MAX_PAIRS];
    uint32_t carry = 0;
    for (int32_t k = na + nb - 1; k >= 0; k--) {
        uint32_t v = col[k] + carry;
        work[k] = (uint8_t)(v % 100);
        carry = v / 100;
    }
    int32_t sign = a->sign == b->sign ? 1 : 0;
    return dec_build(out, sign, a->exponent + b->exponent, work, na + nb);
}

int32_t dec_div(const dec_t *a, const dec_t *b, dec_t *out)
{
    if (either_null(a, b, out)) return 0;
    int32_t na = pairs_in_use(a), nb = pairs_in_use(b);
    /* A divisor out of normal form loses its leading zero pairs first, so
    ** that the trial divisor is never 0. */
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

    constexpr int32_t k_quot = DEC_MAX_PAIRS + 2;
    int32_t r[2 * DEC_MAX_PAIRS + 2];
    memset(r, 0, sizeof r);
    for (int32_t i = 0; i < na; i++) r[1 + i] = a->digits[i];
    int32_t dv[DEC_MAX_PAIRS + 1];
    dv[0] = 0;
    for (int32_t i = 0; i < nb; i++) dv[1 + i] = bd[i];
    int32_t t = nb > 1 ? bd[0] * 100 + bd[1] : bd[0] * 100;
    uint8_t quot[k_quot];
    for (int32_t i = 0; i < k_quot; i++) {
        int32_t q = (r[i] * 10000 + r[i + 1] * 100 + r[i + 2]) / t;
        if (q == 0) {
            quot[i] = 0;
            continue;
        }
        int32_t c = 0;
        for (int32_t k = nb; k >= 0; k--) {
            int32_t v = r[i + k] - dv[k] * q + c;
            c = v >= 0 ? v / 100 : -((-v + 99) / 100);
            r[i + k] = v - c * 100;
        }
        /* The trial quotient can be too large (by at most two without a
        ** normalised divisor): add the divisor back until the borrow is
        ** repaid. */
        while (c < 0) {
            q--;
            int32_t up = 0;
            for (int32_t k = nb; k >= 0; k--) {
                int32_t v = r[i + k] + dv[k] + up;
                up = v / 100;
                r[i + k] = v % 100;
            }
            c += up;
        }
        quot[i] = (uint8_t)q;
    }
    int32_t sign = a->sign == b->sign ? 1 : 0;
    return dec_build(out, sign, a->exponent - bexp + 1, quot, k_quot);
}
