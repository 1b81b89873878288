/*
** DECIMAL values: the normal-form constructor, the packed stored form and
** its base-100 complement, comparison, rounding and truncation to decimal
** places, the precision and scale a value needs, validation, and the
** conversions between dec_t and integers, float and double. The double
** conversions go through the locale's number text so that a value reads
** back the way it is written.
*/
#include "sqlclient/types/rt_dec.h"

#include <cmath>
#include <cstring>

#include "locale/core/gl_ext.h"
#include "locale/format/gl_printf.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/types/rt_conventions.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value_deps.h"

namespace {

/* ndigits of a record clamped to the digit array, so that a record a
** program filled badly is never read past its pairs. */
inline int32_t pairs_in_use(const dec_t *d)
{
    int32_t n = d->ndigits;
    return n < 0 ? 0 : (n > DEC_MAX_PAIRS ? DEC_MAX_PAIRS : n);
}

inline void set_zero(dec_t *d)
{
    d->exponent = DEC_MIN_EXP;
    d->sign = 1;
    d->ndigits = 0;
}

/* Places beyond these act alike on every value (nothing changes, or the
** value becomes zero); the clamp keeps the arithmetic on them in range. */
inline int32_t clamp_places(int32_t places) { return places < -400 ? -400 : (places > 400 ? 400 : places); }

/* Floor and ceiling of places / 2. */
inline int32_t half_floor(int32_t places) { return places >= 0 ? places / 2 : -((-places + 1) / 2); }
inline int32_t half_ceil(int32_t places) { return places >= 0 ? (places + 1) / 2 : -(-places / 2); }

} // namespace

int32_t dec_build(dec_t *out, int32_t sign, int32_t exponent, const uint8_t *pairs, int32_t count)
{
    if (sign == DEC_NULL_SIGN) {
        dec_set_null(out);
        return 0;
    }
    int32_t first = 0, end = count > 0 ? count : 0;
    while (end > 0 && pairs[end - 1] == 0) end--;
    while (first < end && pairs[first] == 0) {
        first++;
        exponent--;
    }
    if (first == end) {
        set_zero(out);
        return 0;
    }
    /* Work on a copy: pairs may be out's own digits. */
    uint8_t buf[DEC_MAX_PAIRS];
    int32_t n = end - first;
    if (n > DEC_MAX_PAIRS) {
        memcpy(buf, pairs + first, DEC_MAX_PAIRS);
        if (pairs[first + DEC_MAX_PAIRS] >= 50) {
            int32_t i = DEC_MAX_PAIRS - 1;
            while (i >= 0 && buf[i] == 99) buf[i--] = 0;
            if (i >= 0) {
                buf[i]++;
            } else {
                buf[0] = 1;
                exponent++;
            }
        }
        n = DEC_MAX_PAIRS;
        while (n > 0 && buf[n - 1] == 0) n--;
    } else {
        memcpy(buf, pairs + first, (size_t)n);
    }
    memcpy(out->digits, buf, (size_t)n);
    out->ndigits = (int16_t)n;
    out->sign = (int16_t)(sign == 0 ? 0 : 1);
    if (exponent < DEC_MIN_EXP) {
        out->exponent = DEC_MIN_EXP;
        return DEC_E_UNDERFLOW;
    }
    if (exponent > DEC_MAX_EXP) {
        out->exponent = DEC_MAX_EXP;
        return DEC_E_OVERFLOW;
    }
    out->exponent = (int16_t)exponent;
    return 0;
}

int32_t dec_load(const uint8_t *bytes, int32_t n, dec_t *out)
{
    /* A head byte alone is a value without digit pairs: zero, as our own
    ** writers send a zero (its digit count + 1 bytes) and as the test
    ** server reads it. Only a head byte with the top bit set is taken so;
    ** 0x00 alone is half of a NULL and a complemented (negative) head
    ** with no digits is no writer's form: both are refused. */
    if (n == 1 && (bytes[0] & 0x80) != 0) {
        set_zero(out);
        return 0;
    }
    if (n < 2) {
        dec_set_null(out);
        return DEC_E_BADFORM;
    }
    if (bytes[0] == 0 && bytes[1] == 0) {
        dec_set_null(out);
        return 0;
    }
    if (n > DEC_STORED_MAX) n = DEC_STORED_MAX;
    uint8_t digits[DEC_STORED_MAX - 1];
    int32_t count = n - 1;
    if (count <= DEC_MAX_PAIRS) {
        /* Every pair fits the record, so no rounding: the normal form is
        ** made here in one pass, as dec_build makes it. A complemented
        ** (negative) image keeps its trailing zeros where they were. */
        const uint8_t *src = bytes + 1;
        int32_t end = 0;
        for (int32_t i = 0; i < count; i++) {
            uint8_t b = src[i];
            if (b > 99) {
                dec_set_null(out);
                return DEC_E_BADFORM;
            }
            if (b != 0) end = i + 1;
        }
        if (end == 0) {
            set_zero(out);
            return 0;
        }
        int32_t sign = (bytes[0] & 0x80) ? 1 : 0;
        int32_t exponent = sign ? (bytes[0] & 0x7f) - 64 : (127 - bytes[0]) - 64;
        if (sign) {
            memcpy(digits, src, (size_t)end);
        } else {
            for (int32_t i = 0; i < end - 1; i++) digits[i] = (uint8_t)(99 - src[i]);
            digits[end - 1] = (uint8_t)(100 - src[end - 1]);
        }
        int32_t first = 0;
        while (digits[first] == 0) first++; /* digits[end - 1] is not 0 */
        int32_t nd = end - first;
        memcpy(out->digits, digits + first, (size_t)nd);
        out->ndigits = (int16_t)nd;
        out->sign = (int16_t)sign;
        exponent -= first;
        if (exponent < DEC_MIN_EXP) {
            out->exponent = DEC_MIN_EXP;
            return DEC_E_UNDERFLOW;
        }
        out->exponent = (int16_t)exponent; /* at most 63 */
        return 0;
    }
    for (int32_t i = 0; i < count; i++) {
        if (bytes[1 + i] > 99) {
            dec_set_null(out);
            return DEC_E_BADFORM;
        }
        digits[i] = bytes[1 + i];
    }
    int32_t sign, exponent;
    if (bytes[0] & 0x80) {
        sign = 1;
        exponent = (bytes[0] & 0x7f) - 64;
    } else {
        sign = 0;
        exponent = (127 - bytes[0]) - 64;
        dec_complement(digits, count);
    }
    return dec_build(out, sign, exponent, digits, count);
}

int32_t dec_store(const dec_t *value, uint8_t *bytes, int32_t n)
{
    if (n <= 0) return 0;
    if (value->sign == DEC_NULL_SIGN) {
        memset(bytes, 0, (size_t)n);
        return 0;
    }
    int32_t nd = pairs_in_use(value);
    int32_t room = n - 1;
    int32_t head = (value->exponent + 64) & 0x7f;
    int32_t copy = nd < room ? nd : room;
    memcpy(bytes + 1, value->digits, (size_t)copy);
    if (room > copy) memset(bytes + 1 + copy, 0, (size_t)(room - copy));
    if (nd > room && room > 0 && value->digits[room] >= 50) {
        int32_t i = room;
        while (i >= 1 && bytes[i] == 99) bytes[i--] = 0;
        if (i >= 1) {
            bytes[i]++;
        } else if (head < 127) {
            bytes[1] = 1;
            head++;
        } else {
            /* No exponent 64: the nearest value the form holds. */
            memset(bytes + 1, 99, (size_t)room);
        }
    }
    if (value->sign != 0 || nd == 0) {
        bytes[0] = (uint8_t)(head | 0x80);
    } else {
        dec_complement(bytes + 1, room);
        bytes[0] = (uint8_t)(127 - head);
        /* Exponent byte 0 and a complemented first pair 0 is the NULL
        ** form: a value must never be taken for NULL. */
        if (bytes[0] == 0 && room > 0 && bytes[1] == 0) return DEC_E_OVERFLOW;
    }
    return 0;
}

void dec_complement(uint8_t *bytes, int32_t count)
{
    int32_t i = count - 1;
    while (i >= 0 && bytes[i] == 0) i--;
    if (i < 0) return;
    bytes[i] = (uint8_t)(100 - bytes[i]);
    for (i--; i >= 0; i--) bytes[i] = (uint8_t)(99 - bytes[i]);
}

void dec_copy(const dec_t *from, dec_t *to) { memmove(to, from, sizeof *to); }

int32_t dec_compare(const dec_t *a, const dec_t *b)
{
    if (a->sign == DEC_NULL_SIGN || b->sign == DEC_NULL_SIGN) return -2;
    if (a->sign != b->sign) return a->sign == 1 ? 1 : -1;
    int32_t na = pairs_in_use(a), nb = pairs_in_use(b);
    int32_t mag;
    if (na == 0) mag = nb == 0 ? 0 : -1;
    else if (nb == 0) mag = 1;
    else if (a->exponent != b->exponent) mag = a->exponent < b->exponent ? -1 : 1;
    else {
        int32_t n = na < nb ? na : nb;
        int c = memcmp(a->digits, b->digits, (size_t)n);
        if (c != 0) mag = c < 0 ? -1 : 1;
        else mag = na == nb ? 0 : (na < nb ? -1 : 1);
    }
    return a->sign == 1 ? mag : -mag;
}

int32_t dec_is_zero(const dec_t *d) { return d->ndigits <= 0 && d->exponent == DEC_MIN_EXP ? 1 : 0; }

int32_t dec_is_valid(const dec_t *d)
{
    if (d == nullptr) return -1;
    if (d->sign == DEC_NULL_SIGN) return 0;
    if (d->sign != 0 && d->sign != 1) return -1;
    if (d->exponent < DEC_MIN_EXP || d->exponent > DEC_MAX_EXP) return -1;
    if (d->ndigits < 0 || d->ndigits > DEC_MAX_PAIRS) return -1;
    if (d->ndigits == 0 && d->exponent != DEC_MIN_EXP) return -1;
    for (int32_t i = 0; i < d->ndigits; i++)
        if (d->digits[i] > 99) return -1;
    return 0;
}

void dec_round(dec_t *d, int32_t places)
{
    if (d->sign == DEC_NULL_SIGN) return;
    places = clamp_places(places);
    if (places >= (d->ndigits - d->exponent) * 2) return;
    /* The half unit may lie below the exponent range (a value near the
    ** bottom rounded far right): the addition only uses its distance from
    ** the value's first pair. */
    dec_t half;
    half.sign = d->sign;
    half.exponent = (int16_t)-half_floor(places);
    half.ndigits = 1;
    half.digits[0] = (places & 1) ? 5 : 50;
    dec_add(d, &half, d);
    dec_trunc(d, places);
}

void dec_trunc(dec_t *d, int32_t places)
{
    if (d->sign == DEC_NULL_SIGN) return;
    places = clamp_places(places);
    int32_t nd = pairs_in_use(d);
    int32_t keep = d->exponent + half_ceil(places);
    if (keep > nd) return;
    if (keep > 0 && (places & 1)) {
        d->digits[keep - 1] = (uint8_t)(d->digits[keep - 1] / 10 * 10);
        if (d->digits[keep - 1] == 0) keep--;
    }
    while (keep > 0 && d->digits[keep - 1] == 0) keep--;
    if (keep <= 0) set_zero(d);
    else d->ndigits = (int16_t)keep;
}

int32_t dec_precision_scale_raw(const dec_t *d)
{
    int32_t nd = pairs_in_use(d);
    if (d->sign == DEC_NULL_SIGN || nd == 0) return 0;
    int32_t scale = (nd - d->exponent) * 2;
    int32_t prec = nd * 2;
    if (d->digits[nd - 1] % 10 == 0) {
        prec--;
        scale--;
    }
    if (d->digits[0] < 10) prec--;
    if (scale < 0) {
        prec -= scale;
        scale = 0;
    }
    return (prec << 8) + scale;
}

int32_t dec_precision_scale(const dec_t *d)
{
    int32_t w = dec_precision_scale_raw(d);
    int32_t prec = w >> 8, scale = w & 0xff;
    if (prec < scale) prec = scale;
    return (prec << 8) + scale;
}

int32_t dec_from_long(int32_t v, dec_t *out)
{
    if (v == INT32_MIN) {
        dec_set_null(out);
        return 0;
    }
    uint32_t m = v < 0 ? (uint32_t)-(int64_t)v : (uint32_t)v;
    uint8_t pairs[5];
    for (int32_t i = 4; i >= 0; i--) {
        pairs[i] = (uint8_t)(m % 100);
        m /= 100;
    }
    return dec_build(out, v < 0 ? 0 : 1, 5, pairs, 5);
}

int32_t dec_from_short(int32_t v, dec_t *out)
{
    if (v == INT16_MIN) {
        dec_set_null(out);
        return 0;
    }
    return dec_from_long(v, out);
}

int32_t dec_to_long(const dec_t *d, int32_t *out)
{
    if (d->sign == DEC_NULL_SIGN) {
        *out = INT32_MIN;
        return 0;
    }
    int32_t e = d->exponent;
    if (e > 5) return DEC_E_OVERFLOW;
    int32_t nd = pairs_in_use(d);
    int64_t m = 0;
    for (int32_t i = 0; i < e; i++) m = m * 100 + (i < nd ? d->digits[i] : 0);
    if (e == 5 && (m > INT32_MAX || (m == INT32_MAX && nd > 5))) return DEC_E_OVERFLOW;
    *out = (int32_t)(d->sign == 0 ? -m : m);
    return 0;
}

int32_t dec_to_short(const dec_t *d, int32_t *out)
{
    if (d->sign == DEC_NULL_SIGN) {
        *out = INT16_MIN;
        return 0;
    }
    int32_t v = 0;
    if (dec_to_long(d, &v) != 0 || v < -32767 || v > 32767) return DEC_E_OVERFLOW;
    *out = v;
    return 0;
}

char *dec_pairs_to_ascii(const uint8_t *pairs, int32_t count, char *out)
{
    for (int32_t i = 0; i < count; i++) {
        *out++ = (char)('0' + pairs[i] / 10);
        *out++ = (char)('0' + pairs[i] % 10);
    }
    *out = '\0';
    return out;
}

namespace {

/* Appends the exponent of the double text: 'E', the sign, then "1" and the
** value less 100 when it is 100 or more, then two digits. */
char *put_exponent(char *p, int32_t x)
{
    *p++ = 'E';
    if (x < 0) {
        *p++ = '-';
        x = -x;
    }
    if (x >= 100) {
        *p++ = '1';
        x -= 100;
    }
    *p++ = (char)('0' + x / 10);
    *p++ = (char)('0' + x % 10);
    *p = '\0';
    return p;
}

} // namespace

int32_t dec_to_double(const dec_t *d, double *out)
{
    if (d->sign == DEC_NULL_SIGN) {
        memset(out, 0xff, sizeof *out);
        return 0;
    }
    int32_t rc = rt_locale_ready();
    if (rc != 0) return rc;
    dbmoney_load();
    const rt_conventions_t *conv = rt_thread_locale_state()->money.conventions;
    const char *point = conv != nullptr && conv->decimal_point[0] != '\0' ? conv->decimal_point : ".";
    /* '-', 32 digits, a point of at most 7 bytes, "0" and "E-128". */
    char text[64];
    char *p = text;
    int32_t nd = pairs_in_use(d), e = d->exponent;
    if (d->sign == 0) *p++ = '-';
    if (e > 0 && e < nd) {
        p = dec_pairs_to_ascii(d->digits, e, p);
        for (const char *q = point; *q != '\0'; q++) *p++ = *q;
        p = dec_pairs_to_ascii(d->digits + e, nd - e, p);
    } else if (e >= nd) {
        p = dec_pairs_to_ascii(d->digits, nd, p);
        if (nd == 0) *p++ = '0';
        if (e != nd) p = put_exponent(p, 2 * (e - nd));
    } else {
        *p++ = '0';
        for (const char *q = point; *q != '\0'; q++) *p++ = *q;
        p = dec_pairs_to_ascii(d->digits, nd, p);
        if (e != 0) p = put_exponent(p, 2 * e);
    }
    *p = '\0';
    return text_to_double(text, out);
}

int32_t dec_to_float(const dec_t *d, float *out)
{
    double x = 0;
    int32_t rc = dec_to_double(d, &x);
    if (d->sign == DEC_NULL_SIGN) {
        memset(out, 0xff, sizeof *out);
        return rc;
    }
    *out = (float)x;
    return rc;
}

int32_t dec_from_double_digits(double x, dec_t *out, int32_t digits)
{
    int32_t rc = rt_locale_ready();
    if (rc != 0) return rc;
    bool is_null;
    if (digits > 9) {
        uint8_t all[8];
        memset(all, 0xff, sizeof all);
        is_null = memcmp(&x, all, sizeof x) == 0;
    } else {
        float fnull;
        memset(&fnull, 0xff, sizeof fnull);
        double widened = (double)fnull;
        is_null = memcmp(&x, &widened, sizeof x) == 0;
    }
    if (is_null) {
        dec_set_null(out);
        return 0;
    }
    if (!std::isfinite(x)) return DEC_E_DOUBLE;
    if (x == 0) {
        set_zero(out);
        return 0;
    }
    GlLocale *ctx = rt_thread_locale()->context;
    char text[33];
    if (gl_mbsprintf(ctx, text, (int32_t)sizeof text, "%.*e", digits - 1, x) <= 0) return DEC_E_DOUBLE;
    dbmoney_load();
    const rt_conventions_t *conv = rt_thread_locale_state()->money.conventions;
    /* The point DBMONEY gave may be longer than the locale's: room for the
    ** text with each of its bytes grown to a whole character. */
    char replaced[sizeof text * 4];
    const char *number = text;
    if (conv != nullptr && (conv->decimal_point_len != conv->locale_decimal_point_len ||
                            memcmp(conv->decimal_point, conv->locale_decimal_point,
                                   (size_t)conv->decimal_point_len) != 0)) {
        if (number_text_replace_point(text, conv->locale_decimal_point, conv->locale_decimal_point_len,
                                      conv->decimal_point, conv->decimal_point_len, replaced,
                                      (int32_t)sizeof replaced) != 0)
            return DEC_E_DOUBLE;
        number = replaced;
    }
    rc = dec_from_text(number, (int32_t)strlen(number), out);
    if (rc >= 0) return rc;
    int32_t *cell = _gl_ext_errno(ctx);
    if (cell != nullptr) *cell = 9;
    return DEC_E_DOUBLE;
}

int32_t use_prec_16_state(rt_thread_block_t *block)
{
    if (block == nullptr || block->general == nullptr) return 0;
    rt_general_block_t *g = block->general;
    /* The block is the calling thread's own: no other thread writes it. */
    if ((g->flags & RT_GF_PREC16_READ) == 0) {
        const char *v = rt_getenv("QRV_USE_PREC_16", 195);
        g->flags |= RT_GF_PREC16_READ;
        if (v != nullptr && strcmp(v, "1") == 0) g->flags |= RT_GF_PREC16_ON;
    }
    return (g->flags & RT_GF_PREC16_ON) != 0 ? 1 : 0;
}

int32_t use_prec_16(void) { return use_prec_16_state(rt_thread_state()); }

int32_t dec_from_double(double x, dec_t *out) { return dec_from_double_digits(x, out, use_prec_16() ? 16 : 17); }

int32_t dec_from_float(double x, dec_t *out) { return dec_from_double_digits(x, out, use_prec_16() ? 8 : 9); }
