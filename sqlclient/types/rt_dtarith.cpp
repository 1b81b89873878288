/*
** DATETIME and INTERVAL arithmetic. An INTERVAL is turned into a count of
** its end field's units (an integer, plus the fraction of a second after
** the point when it ends at a FRACTION), computed on, and split back into
** fields; DATETIME arithmetic walks the fields from the last one with a
** carry and hands day counts to the DATE calendar, so month lengths and
** leap years are decided in one place.
**
** The biggest count an INTERVAL can hold (nine digits of days in seconds,
** about 8.7e13, with five fraction digits) fits a 64-bit integer, so the
** splitting is done on integers; DECIMAL is used where a count meets a
** caller's number.
*/
#include "sqlclient/types/rt_dtarith.h"

#include <cstring>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_dtime_deps.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_valop.h"
#include "sqlclient/types/rt_valop_deps.h"

namespace {

/* A qualifier's pair layout: start s, end e, first-field width w and pairs
** fp, packed pairs np. Fields are numbered by code; a fraction pair k
** (1-based) counts as code 10 + 2k, so FRACTION(1) and (2) end at 12,
** (3) and (4) at 14, (5) at 16. */
struct layout_t {
    int32_t s, e, w, fp, np;
};

/* Checks q for the type (interval 1: INTERVAL, 0: DATETIME) and fills L.
** 0 or -1268 (left in the conversion status). */
int32_t layout_of(int32_t q, int32_t interval, layout_t *L)
{
    uint8_t probe[DTIME_PAIRS];
    dec_t zero;
    dec_set_null(&zero);
    if (rt_qualifier_check(interval, q) != 0 || dtime_unpack_digits(&zero, q, probe) != 0) {
        rt_set_conv_error(DT_E_BADQUAL);
        return DT_E_BADQUAL;
    }
    int32_t d = (q >> 8) & 0xff, s = (q >> 4) & 0xf, e = q & 0xf;
    L->s = s;
    L->e = e;
    L->w = s == TU_FRAC ? 0 : d + s - e;
    if (!interval && s != TU_FRAC && L->w != (s == TU_YEAR ? 4 : 2)) {
        rt_set_conv_error(DT_E_BADQUAL);
        return DT_E_BADQUAL;
    }
    L->fp = (L->w + 1) / 2;
    L->np = (d + (e & 1) + 1) / 2;
    return 0;
}

/* The end raised to the position of its last pair. */
inline int32_t even_end(int32_t e) { return (e & 1) ? e + 1 : e; }

/* Pair index of field f (after the start, or any pair of a FRACTION-first
** layout). */
inline int32_t index_of(const layout_t &L, int32_t f)
{
    return L.s == TU_FRAC ? (f - TU_FRAC) / 2 : L.fp + (f - L.s) / 2 - 1;
}

/* The first field read as one number. */
int64_t first_field(const layout_t &L, const uint8_t *p)
{
    if (L.s == TU_FRAC) return p[0];
    int64_t v = 0;
    for (int32_t i = 0; i < L.fp; i++) v = v * 100 + p[i];
    return v;
}

/* Field f's value: the whole first field at the start, a pair after it. */
inline int64_t field_value(const layout_t &L, const uint8_t *p, int32_t f)
{
    return f == L.s ? first_field(L, p) : p[index_of(L, f)];
}

/* The factor that carries field f into the field before it. */
inline int32_t carry_factor(int32_t f)
{
    switch (f) {
    case TU_MONTH: return 12;
    case TU_HOUR: return 24;
    case TU_MINUTE: case TU_SECOND: return 60;
    default: return 100;
    }
}

/* A unit count: whole units and up to three fraction pairs. */
struct units_t {
    int64_t whole;
    uint8_t frac[3];
    int32_t nfrac;
};

/* The INTERVAL's pairs as a count of the units of field end (which may be
** finer or coarser than the layout's own end). */
units_t count_units(const layout_t &L, const uint8_t *p, int32_t end)
{
    units_t u = {0, {0, 0, 0}, 0};
    if (L.s != TU_FRAC) {
        u.whole = first_field(L, p);
        int32_t last = end < TU_SECOND ? end : TU_SECOND;
        for (int32_t f = L.s + 2; f <= last; f += 2)
            u.whole = u.whole * carry_factor(f) + (f <= L.e ? p[index_of(L, f)] : 0);
    }
    if (end > TU_SECOND) {
        u.nfrac = (end - 9) / 2;
        int32_t have = L.e > TU_SECOND ? (even_end(L.e) - 10) / 2 : 0;
        for (int32_t k = 0; k < u.nfrac; k++) {
            int32_t f = TU_SECOND + 2 * (k + 1);
            u.frac[k] = k < have && f >= (L.s == TU_FRAC ? TU_FRAC : 0) ? p[index_of(L, f)] : 0;
        }
    }
    return u;
}

/* Splits u into the layout's pairs. 0 or -1265 (the first field overflows). */
int32_t split_units(const layout_t &L, units_t u, uint8_t *p)
{
    memset(p, 0, DTIME_PAIRS);
    if (L.e > TU_SECOND) {
        int32_t n = (even_end(L.e) - 10) / 2;
        for (int32_t k = 0; k < n && k < u.nfrac; k++) p[index_of(L, TU_SECOND + 2 * (k + 1))] = u.frac[k];
    }
    if (L.s == TU_FRAC) return 0;
    int64_t v = u.whole;
    int32_t last = L.e < TU_SECOND ? L.e : TU_SECOND;
    for (int32_t f = last; f > L.s && v != 0; f -= 2) {
        p[index_of(L, f)] = (uint8_t)(v % carry_factor(f));
        v /= carry_factor(f);
    }
    int64_t limit = 1;
    for (int32_t i = 0; i < L.w; i++) limit *= 10;
    if (v >= limit || v > INT32_MAX) return DT_E_FIRSTOVER;
    for (int32_t i = L.fp - 1; i >= 0; i--) {
        p[i] = (uint8_t)(v % 100);
        v /= 100;
    }
    return 0;
}

/* A DECIMAL count as units (magnitude; truncated to three fraction
** pairs). -1265 when the whole part is beyond any INTERVAL. */
int32_t units_from_dec(const dec_t *d, units_t *u)
{
    *u = {0, {0, 0, 0}, 3};
    if (d->ndigits == 0) return 0;
    if (d->exponent > 9) return DT_E_FIRSTOVER;
    for (int32_t i = 0; i < d->ndigits; i++) {
        int32_t place = d->exponent - 1 - i; /* 0: units pair, -1: first fraction pair */
        if (place >= 0) {
            int64_t scale = 1;
            for (int32_t k = 0; k < place; k++) scale *= 100;
            u->whole += d->digits[i] * scale;
        } else if (-place <= 3) {
            u->frac[-place - 1] = d->digits[i];
        }
    }
    return 0;
}

/* dec_build makes every zero positive; a span written as '-0' keeps its
** sign so that it comes back as it went in. */
inline void keep_sign(dec_t *d, int32_t sign)
{
    if (sign == 0 && d->sign == 1 && d->ndigits == 0) d->sign = 0;
}

/* Units as a DECIMAL with sign. */
int32_t units_to_dec(const units_t &u, int32_t sign, dec_t *out)
{
    uint8_t pairs[16];
    int32_t n = 0;
    uint8_t rev[10];
    int32_t nw = 0;
    for (int64_t v = u.whole; v != 0; v /= 100) rev[nw++] = (uint8_t)(v % 100);
    for (int32_t i = nw - 1; i >= 0; i--) pairs[n++] = rev[i];
    for (int32_t k = 0; k < u.nfrac; k++) pairs[n++] = u.frac[k];
    int32_t rc = dec_build(out, sign, nw, pairs, n);
    keep_sign(out, sign);
    return rc;
}

/* Converts in (layout A) to the layout B, whose qualifier is qb: the count
** of A's units at B's end, split into B. 0, -1266 or -1265. */
int32_t extend_checked(const dec_t *in, const layout_t &A, dec_t *out, const layout_t &B, int32_t qb, int32_t qa)
{
    if (in->sign == DEC_NULL_SIGN) {
        dec_set_null(out);
        return 0;
    }
    uint8_t p[DTIME_PAIRS];
    dtime_unpack_digits(in, qa, p);
    bool ym_a = A.s <= TU_MONTH, ym_b = B.s <= TU_MONTH;
    if (ym_a != ym_b || B.e < A.s) return DT_E_QUALMIX;
    units_t u = count_units(A, p, B.e);
    int32_t sign = in->sign;
    if (split_units(B, u, p) != 0) return DT_E_FIRSTOVER;
    int32_t rc = dtime_pack_digits(out, qb, p, sign);
    if (rc == 0) keep_sign(out, sign);
    return rc;
}

/* Fails with code: NULL result, code in the conversion status. */
int32_t fail_null(dec_t *out, int32_t code)
{
    dec_set_null(out);
    rt_set_conv_error(code);
    return code;
}

/* The month's length; with no year in the value February has 29 days. */
int32_t month_days(int32_t month, int32_t year, bool has_year)
{
    static const int8_t k_len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    if (month == 2) return !has_year || date_is_leap_year(year) ? 29 : 28;
    return k_len[month - 1];
}

/* The walk of DATETIME plus INTERVAL on checked layouts; p holds the
** DATETIME's pairs and is updated. 0 or a code. */
int32_t add_walk(const layout_t &A, int32_t qa, uint8_t *p, const layout_t &B, const uint8_t *ip, int32_t neg)
{
    if (B.e > A.e || (B.s < A.s && B.s != TU_SECOND)) return DT_E_QUALMIX;
    int32_t be = even_end(B.e);
    int64_t carry = 0;
    for (int32_t f = be; f >= A.s; f -= 2) {
        int64_t v = f == B.s ? first_field(B, ip) : f > B.s ? ip[index_of(B, f)] : 0;
        if (neg) v = -v;
        if (f == TU_DAY && A.s < TU_DAY) {
            dec_t cur;
            int32_t rc = dtime_pack_digits(&cur, qa, p, 1);
            int32_t day = 0;
            if (rc == 0) rc = dtime_to_date(&cur, qa, &day);
            if (rc != 0) return rc;
            int64_t nd = (int64_t)day + v + carry;
            date_mdy_t mdy;
            /* Any day number the calendar cannot place is out of the
            ** DATE range, whatever code the calendar gives for it. */
            if (nd < INT32_MIN + 1 || nd > INT32_MAX || date_to_mdy((int32_t)nd, &mdy) != 0 || mdy.year < 1 ||
                mdy.year > 9999)
                return DATE_E_YEAR;
            p[index_of(A, TU_DAY)] = (uint8_t)mdy.day;
            if (A.s == TU_MONTH) {
                int32_t y_before = 0;
                date_mdy_t was;
                if (date_to_mdy(day, &was) == 0) y_before = was.year;
                if (mdy.year != y_before) return DT_E_BADDTIME;
                p[0] = (uint8_t)mdy.month;
            } else {
                p[2] = (uint8_t)mdy.month;
                p[0] = (uint8_t)(mdy.year / 100);
                p[1] = (uint8_t)(mdy.year % 100);
            }
            return 0;
        }
        if (f == TU_DAY && A.s == TU_DAY) {
            int64_t x = first_field(A, p) + v + carry;
            carry = 0;
            if (x < 1 || x > 31) return DT_E_BADDTIME;
            p[0] = (uint8_t)x;
            continue;
        }
        if (f == TU_YEAR) {
            int64_t x = first_field(A, p) + v + carry;
            carry = 0;
            if (x < 1 || x > 9999) return DT_E_BADDTIME;
            p[0] = (uint8_t)(x / 100);
            p[1] = (uint8_t)(x % 100);
            continue;
        }
        int32_t factor = carry_factor(f);
        int64_t x = field_value(A, p, f) + v + carry;
        carry = 0;
        if (x < 0 || (f == TU_MONTH ? x > 12 : x >= factor)) {
            carry = x / factor;
            x %= factor;
            if (x < 0) {
                x += factor;
                carry--;
            }
        }
        if (f == TU_MONTH && x == 0) {
            x = 12;
            carry--;
        }
        p[f == A.s ? (A.s == TU_FRAC ? 0 : A.fp - 1) : index_of(A, f)] = (uint8_t)x;
    }
    if (carry != 0) return DT_E_BADDTIME;
    return 0;
}

} // namespace

int32_t dec_divmod_small(dec_t *d, int32_t divisor, int32_t *rem)
{
    *rem = 0;
    if (divisor < 1 || divisor > 10000) return DEC_E_DIVZERO;
    if (d->sign == DEC_NULL_SIGN || d->ndigits == 0 || d->exponent <= 0) {
        if (d->sign != DEC_NULL_SIGN) dec_build(d, 1, 0, nullptr, 0);
        return 0;
    }
    /* A whole number has at most 16 pairs before the point; more would
    ** not be a value dec_build made. */
    int32_t n = d->exponent > DEC_MAX_PAIRS ? DEC_MAX_PAIRS : d->exponent;
    uint8_t q[DEC_MAX_PAIRS];
    int32_t r = 0;
    for (int32_t i = 0; i < n; i++) {
        int32_t cur = r * 100 + (i < d->ndigits ? d->digits[i] : 0);
        q[i] = (uint8_t)(cur / divisor);
        r = cur % divisor;
    }
    *rem = r;
    int32_t sign = d->sign;
    dec_build(d, sign, n, q, n);
    return 0;
}

void intv_to_units(const dec_t *in, int32_t q, dec_t *out)
{
    layout_t L;
    if (in->sign == DEC_NULL_SIGN || layout_of(q, 1, &L) != 0) {
        dec_set_null(out);
        return;
    }
    uint8_t p[DTIME_PAIRS];
    dtime_unpack_digits(in, q, p);
    units_to_dec(count_units(L, p, L.e), in->sign, out);
}

void intv_from_units(const dec_t *count, dec_t *out, int32_t q)
{
    layout_t L;
    if (layout_of(q, 1, &L) != 0) {
        dec_set_null(out);
        return;
    }
    if (count->sign == DEC_NULL_SIGN) {
        dec_set_null(out);
        return;
    }
    units_t u;
    uint8_t p[DTIME_PAIRS];
    if (units_from_dec(count, &u) != 0 || split_units(L, u, p) != 0) {
        fail_null(out, DT_E_FIRSTOVER);
        return;
    }
    int32_t rc = dtime_pack_digits(out, q, p, count->sign);
    if (rc != 0) fail_null(out, rc);
    else keep_sign(out, count->sign);
}

int32_t rt_interval_extend(const dec_t *in, int32_t q_in, dec_t *out, int32_t q_out)
{
    rt_set_conv_error(0);
    layout_t A, B;
    if (layout_of(q_in, 1, &A) != 0 || layout_of(q_out, 1, &B) != 0) return rt_get_conv_error();
    if (q_in == q_out) {
        dec_copy(in, out);
        return 0;
    }
    int32_t rc = extend_checked(in, A, out, B, q_out, q_in);
    if (rc != 0) fail_null(out, rc);
    return rt_get_conv_error();
}

int32_t rt_dtime_add_interval(const dec_t *dt, int32_t q_dt, const dec_t *iv, int32_t q_iv, dec_t *out)
{
    layout_t A, B;
    if (layout_of(q_dt, 0, &A) != 0 || layout_of(q_iv, 1, &B) != 0) return DT_E_BADQUAL;
    if (dt->sign == DEC_NULL_SIGN || iv->sign == DEC_NULL_SIGN) {
        dec_set_null(out);
        return 0;
    }
    uint8_t p[DTIME_PAIRS], ip[DTIME_PAIRS];
    dtime_unpack_digits(dt, q_dt, p);
    dtime_unpack_digits(iv, q_iv, ip);
    int32_t rc = add_walk(A, q_dt, p, B, ip, iv->sign == 0);
    /* A year-month span lands on a day that may not exist in the new month:
    ** the day is cut to the month's end, as people count months. */
    if (rc == 0 && B.s <= TU_MONTH && A.s <= TU_DAY && A.e >= TU_DAY) {
        int32_t di = index_of(A, TU_DAY);
        if (p[di] < 1) return DT_E_BADDTIME;
        bool has_year = A.s == TU_YEAR;
        int32_t month = A.s == TU_YEAR ? p[2] : p[0];
        int32_t len = month_days(month, has_year ? p[0] * 100 + p[1] : 0, has_year);
        if (len < 28) rc = DT_E_BADDTIME;
        else if (p[di] > len) p[di] = (uint8_t)len;
    }
    if (rc == 0) rc = dtime_pack_digits(out, q_dt, p, 1);
    if (rc != 0) dec_set_null(out);
    return rc;
}

int32_t rt_dtime_sub_dtime(const dec_t *left, int32_t ql, const dec_t *right, int32_t qr, dec_t *out, int32_t qc)
{
    layout_t A, R;
    if (layout_of(ql, 0, &A) != 0 || layout_of(qr, 0, &R) != 0) return DT_E_BADQUAL;
    if (left->sign == DEC_NULL_SIGN || right->sign == DEC_NULL_SIGN) {
        dec_set_null(out);
        return 0;
    }
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return -406;
    dec_t r;
    int32_t rc = rt_dtime_extend_state(right, qr, &r, ql, block);
    if (rc != 0) return fail_null(out, rc);
    uint8_t lp[DTIME_PAIRS], rp[DTIME_PAIRS], d[DTIME_PAIRS] = {0};
    dtime_unpack_digits(left, ql, lp);
    dtime_unpack_digits(&r, ql, rp);
    int32_t cmp = memcmp(lp, rp, (size_t)A.np);
    const uint8_t *big = cmp >= 0 ? lp : rp, *small = cmp >= 0 ? rp : lp;
    const dec_t *big_dec = cmp >= 0 ? left : &r, *small_dec = cmp >= 0 ? &r : left;
    int32_t e = even_end(A.e), borrow = 0;
    int32_t stop = A.s <= TU_MONTH && A.e >= TU_DAY ? TU_DAY + 2 : A.s;
    int32_t f = e;
    for (; f >= stop && f > A.s; f -= 2) {
        if (A.s <= TU_MONTH && f == TU_MONTH && A.e < TU_DAY) break;
        int32_t i = index_of(A, f);
        int32_t x = big[i] - small[i] + borrow;
        borrow = 0;
        while (x < 0) {
            x += carry_factor(f);
            borrow--;
        }
        d[i] = (uint8_t)x;
    }
    if (A.s <= TU_MONTH && A.e >= TU_DAY) {
        int32_t db = 0, ds = 0;
        rc = dtime_to_date(big_dec, ql, &db);
        if (rc == 0) rc = dtime_to_date(small_dec, ql, &ds);
        if (rc != 0) return fail_null(out, rc);
        int64_t days = (int64_t)db - ds + borrow;
        for (int32_t i = index_of(A, TU_DAY); i >= 0; i--) {
            d[i] = (uint8_t)(days % 100);
            days /= 100;
        }
    } else if (A.s <= TU_MONTH) {
        /* MONTH, then the low year pair, then the century pair. */
        if (A.e >= TU_MONTH) {
            int32_t i = A.s == TU_YEAR ? 2 : 0;
            int32_t x = big[i] - small[i] + borrow;
            borrow = 0;
            while (x < 0) x += 12, borrow--;
            d[i] = (uint8_t)x;
        }
        if (A.s == TU_YEAR) {
            int32_t x = big[1] - small[1] + borrow;
            borrow = 0;
            while (x < 0) x += 100, borrow--;
            d[1] = (uint8_t)x;
            d[0] = (uint8_t)(big[0] - small[0] + borrow);
        }
    } else {
        /* The first field: never below zero, the larger value minus the
        ** smaller. */
        int64_t x = first_field(A, big) - first_field(A, small) + borrow;
        for (int32_t i = (A.s == TU_FRAC ? 0 : A.fp - 1); i >= 0; i--) {
            d[i] = (uint8_t)(x % 100);
            x /= 100;
        }
    }
    rc = dtime_pack_digits(out, qc, d, cmp >= 0 ? 1 : 0);
    if (rc != 0) return fail_null(out, rc);
    return 0;
}

int32_t intv_extend(const intrvl_t *in, intrvl_t *out)
{
    return rt_interval_extend(&in->dt_value, in->dt_qualifier, &out->dt_value, out->dt_qualifier);
}

int32_t dtime_add_intv(const dtime_t *dt, const intrvl_t *iv, dtime_t *out)
{
    out->dt_qualifier = dt->dt_qualifier;
    return rt_dtime_add_interval(&dt->dt_value, dt->dt_qualifier, &iv->dt_value, iv->dt_qualifier, &out->dt_value);
}

int32_t dtime_sub_intv(const dtime_t *dt, const intrvl_t *iv, dtime_t *out)
{
    intrvl_t neg = *iv;
    if (neg.dt_value.sign != DEC_NULL_SIGN) neg.dt_value.sign = neg.dt_value.sign ? 0 : 1;
    return dtime_add_intv(dt, &neg, out);
}

int32_t dtime_subtract(const dtime_t *left, const dtime_t *right, intrvl_t *out)
{
    int32_t qc = rt_dtime_result_qualifier(left->dt_qualifier, right->dt_qualifier, OP_SUB, SQL_DATETIME,
                                           SQL_DATETIME);
    dec_t span;
    int32_t rc = rt_dtime_sub_dtime(&left->dt_value, left->dt_qualifier, &right->dt_value, right->dt_qualifier,
                                    &span, qc);
    if (rc != 0) {
        dec_set_null(&out->dt_value);
        return rc;
    }
    return rt_interval_extend(&span, qc, &out->dt_value, out->dt_qualifier);
}

namespace {

/* iv times or divided by n into out (the shared body of the two). */
int32_t intv_scale(const intrvl_t *iv, const dec_t *n, intrvl_t *out, int32_t divide)
{
    layout_t A, B;
    if (layout_of(iv->dt_qualifier, 1, &A) != 0 || layout_of(out->dt_qualifier, 1, &B) != 0)
        return DT_E_BADQUAL;
    int32_t q = out->dt_qualifier;
    dec_t v, count;
    int32_t rc = rt_interval_extend(&iv->dt_value, iv->dt_qualifier, &v, q);
    if (rc != 0) return rc;
    intv_to_units(&v, q, &count);
    rc = divide ? dec_div(&count, n, &count) : dec_mul(&count, n, &count);
    if (rc != 0) return rc;
    int32_t work = divide ? q : rt_dtime_result_qualifier(q, 0, OP_MUL, SQL_INTERVAL, SQL_FLOAT);
    rt_set_conv_error(0);
    dec_t w;
    intv_from_units(&count, &w, work);
    rc = rt_get_conv_error();
    if (rc != 0) return rc;
    return rt_interval_extend(&w, work, &out->dt_value, q);
}

} // namespace

int32_t intv_mul_dec(const intrvl_t *iv, const dec_t *factor, intrvl_t *out) { return intv_scale(iv, factor, out, 0); }

int32_t intv_div_dec(const intrvl_t *iv, const dec_t *divisor, intrvl_t *out) { return intv_scale(iv, divisor, out, 1); }

namespace {

/* The double forms: both qualifiers checked, the number made a DECIMAL. */
int32_t intv_scale_double(const intrvl_t *iv, double x, intrvl_t *out, int32_t divide)
{
    layout_t A;
    if (layout_of(iv->dt_qualifier, 1, &A) != 0 || layout_of(out->dt_qualifier, 1, &A) != 0) return DT_E_BADQUAL;
    dec_t n;
    int32_t rc = dec_from_double(x, &n);
    return rc != 0 ? rc : intv_scale(iv, &n, out, divide);
}

} // namespace

int32_t intv_mul_double(const intrvl_t *iv, double factor, intrvl_t *out)
{
    return intv_scale_double(iv, factor, out, 0);
}

int32_t intv_div_double(const intrvl_t *iv, double divisor, intrvl_t *out)
{
    return intv_scale_double(iv, divisor, out, 1);
}

int32_t intv_div_intv(const intrvl_t *left, const intrvl_t *right, double *out)
{
    int32_t rc = rt_locale_ready();
    if (rc != 0) return rc;
    layout_t A, B;
    if (layout_of(left->dt_qualifier, 1, &A) != 0 || layout_of(right->dt_qualifier, 1, &B) != 0)
        return DT_E_BADQUAL;
    dec_t a, b;
    if (left->dt_qualifier == right->dt_qualifier) {
        intv_to_units(&left->dt_value, left->dt_qualifier, &a);
        intv_to_units(&right->dt_value, right->dt_qualifier, &b);
    } else {
        int32_t ql = left->dt_qualifier, qr = right->dt_qualifier;
        int32_t s = A.s < B.s ? A.s : B.s, e = A.e > B.e ? A.e : B.e;
        int32_t w = A.s < B.s ? A.w : B.w;
        int32_t qc = s == TU_FRAC ? TU_QUAL(e - 10, s, e) : TU_QUAL(w + e - s, s, e);
        layout_t C;
        if ((A.s <= TU_MONTH) != (B.s <= TU_MONTH) || layout_of(qc, 1, &C) != 0) return DT_E_BADQUAL;
        dec_t ca, cb;
        rc = rt_interval_extend(&left->dt_value, ql, &ca, qc);
        if (rc == 0) rc = rt_interval_extend(&right->dt_value, qr, &cb, qc);
        if (rc != 0) return rc;
        intv_to_units(&ca, qc, &a);
        intv_to_units(&cb, qc, &b);
    }
    if (a.sign == DEC_NULL_SIGN || b.sign == DEC_NULL_SIGN) return 0;
    rc = dec_div(&a, &b, &a);
    if (rc != 0) return rc;
    return dec_to_double(&a, out);
}
