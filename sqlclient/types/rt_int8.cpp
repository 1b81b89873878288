/*
** INT8 and 8-byte integers: the stored form, conversions, arithmetic with
** overflow detection, comparison and text. Arithmetic works on the 64-bit
** value of each operand so that the overflow tests are the plain two's
** complement ones; results go back through int8_set_long8. The text parser
** works on a fixed copy of at most 25 bytes.
*/
#include "sqlclient/types/rt_int8.h"

#include <cmath>
#include <cstring>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_conventions.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dec_text.h"
#include "sqlclient/types/rt_numtext.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value.h"
#include "sqlclient/types/rt_value_as.h"
#include "sqlclient/types/rt_value_deps.h"
#include "sqlclient/types/stored_form.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Sign 1, not 0: a sign of 0 would make the value NULL.
void set_zero(qrv_int8_t *out)
{
    out->low = 0;
    out->high = 0;
    out->sign = 1;
}

} // namespace

void st_long8_be(int64_t value, void *bytes) { st_long8_be2(value, bytes); }

void ld_long8_be(int64_t *out, const void *bytes) { *out = ld_long8_be2(bytes); }

// Ten bytes: the sign first, its high byte before its low one, then the low half at 2 and the high
// half at 6. The sign goes through uint16_t, so -1 is stored as ff ff and int8_load gets -1 back.
void int8_store(const qrv_int8_t *v, uint8_t *bytes)
{
    bytes[0] = (uint8_t)((uint16_t)v->sign >> 8);
    bytes[1] = (uint8_t)v->sign;
    st_int4_be((int32_t)v->low, bytes + 2);
    st_int4_be((int32_t)v->high, bytes + 6);
}

void int8_load(const uint8_t *bytes, qrv_int8_t *out)
{
    out->sign = (int16_t)(uint16_t)(bytes[0] << 8 | bytes[1]);
    out->low = (uint32_t)ld_int4_be(bytes + 2);
    out->high = (uint32_t)ld_int4_be(bytes + 6);
}

void int8_copy(const qrv_int8_t *from, qrv_int8_t *to) { *to = *from; }

void int8_set_null(qrv_int8_t *v)
{
    v->low = 0;
    v->high = 0;
    v->sign = 0;
}

int32_t int8_is_null(const qrv_int8_t *v) { return v->sign == 0 ? 1 : 0; }

// The NULL pattern must be taken out before the sign is split off. Other values become sign and
// magnitude: -4294967301 gives sign -1, high 1, low 5. Zero gets sign 1.
int32_t int8_set_long8(int64_t v, qrv_int8_t *out)
{
    if (v == INT8_LONG8_NULL) {
        int8_set_null(out);
        return 0;
    }
    uint64_t m = v < 0 ? (uint64_t)-v : (uint64_t)v;
    out->low = (uint32_t)m;
    out->high = (uint32_t)(m >> 32);
    out->sign = v < 0 ? -1 : 1;
    return 0;
}

int32_t int8_from_long8(int64_t v, qrv_int8_t *out) { return int8_set_long8(v, out); }
int32_t int8_from_long8_2(int64_t v, qrv_int8_t *out) { return int8_set_long8(v, out); }

int32_t int8_as_long8(const qrv_int8_t *v, int64_t *out)
{
    if (v->sign == 0) {
        *out = INT8_LONG8_NULL;
        return 0;
    }
    // A magnitude with the top bit set is refused, so results lie within plus or minus 2^63 - 1.
    // The arithmetic below relies on that range.
    if ((v->high & 0x80000000u) != 0) return INT8_E_RANGE;
    int64_t m = (int64_t)((uint64_t)v->high << 32 | v->low);
    *out = v->sign == -1 ? -m : m;
    return 0;
}

int32_t int8_to_long8(const qrv_int8_t *v, int64_t *out) { return int8_as_long8(v, out); }
int32_t int8_to_long8_2(const qrv_int8_t *v, int64_t *out) { return int8_as_long8(v, out); }

int32_t int8_from_long(int32_t v, qrv_int8_t *out)
{
    // INT32_MIN stands for NULL in a 4-byte integer, as -32768 does in a 2-byte one; int8_to_long
    // and int8_to_smallint write the same patterns back.
    if (v == INT32_MIN) {
        int8_set_null(out);
        return 0;
    }
    return int8_set_long8(v, out);
}

int32_t int8_from_short(int32_t v, qrv_int8_t *out)
{
    if (v == -32768) {
        int8_set_null(out);
        return 0;
    }
    return int8_from_long(v, out);
}

int32_t int8_to_long(const qrv_int8_t *v, int32_t *out)
{
    if (v->sign == 0) {
        *out = INT32_MIN;
        return 0;
    }
    // The magnitude may be at most 2147483647 for either sign. -2147483648 is refused, as it would
    // read as NULL.
    if (v->high != 0 || v->low >= 0x80000000u) return INT8_E_RANGE;
    *out = v->sign == -1 ? -(int32_t)v->low : (int32_t)v->low;
    return 0;
}

int32_t int8_to_long_2(const qrv_int8_t *v, int32_t *out) { return int8_to_long(v, out); }

int32_t int8_to_smallint(const qrv_int8_t *v, int32_t *out)
{
    if (v->sign == 0) {
        *out = -32768;
        return 0;
    }
    int32_t l = 0;
    // A failure of int8_to_long is reported as INT8_E_SMALL too, so callers see one code for out
    // of range, be the value 40000 or 2^40.
    if (int8_to_long(v, &l) != 0 || l < -32767 || l > 32767) return INT8_E_SMALL;
    *out = l;
    return 0;
}

int32_t int8_to_short(const qrv_int8_t *v, int16_t *out)
{
    int32_t s = 0;
    int32_t rc = int8_to_smallint(v, &s);
    if (rc == 0) *out = (int16_t)s;
    return rc;
}

int32_t int8_low_half(const qrv_int8_t *v, int32_t *out)
{
    *out = v->sign == 0 ? INT32_MIN : (int32_t)v->low;
    return 0;
}

int32_t int8_high_half(const qrv_int8_t *v, int32_t *out)
{
    *out = v->sign == 0 ? INT32_MIN : (int32_t)v->high;
    return 0;
}

int32_t long8_to_short(int64_t v, int16_t *out)
{
    if (v == INT8_LONG8_NULL) {
        *out = -32768;
        return 0;
    }
    if (v < -32767 || v > 32767) return INT8_E_SMALL;
    *out = (int16_t)v;
    return 0;
}

// The argument is cut to 16 bits first, so a short that arrives as 65535 counts as -1.
int32_t long8_from_short(int32_t v, int64_t *out)
{
    *out = (int16_t)v == -32768 ? INT8_LONG8_NULL : (int64_t)(int16_t)v;
    return 0;
}

int32_t long8_to_long(int64_t v, int32_t *out)
{
    if (v == INT8_LONG8_NULL) {
        *out = INT32_MIN;
        return 0;
    }
    if (v < -2147483647 || v > 2147483647) return INT8_E_RANGE;
    *out = (int32_t)v;
    return 0;
}

int32_t long8_from_long(int32_t v, int64_t *out)
{
    *out = v == INT32_MIN ? INT8_LONG8_NULL : (int64_t)v;
    return 0;
}

/* ---- arithmetic ---- */

namespace {

/* Both operands as 64-bit values; 1 when either is NULL (out set NULL). */
int32_t operands(const qrv_int8_t *a, const qrv_int8_t *b, int64_t *x, int64_t *y, qrv_int8_t *out, bool *is_null)
{
    *is_null = false;
    // A NULL operand is not an error: out becomes NULL, the return is 0 and is_null tells the
    // caller to stop. x and y are then not set.
    if (a->sign == 0 || b->sign == 0) {
        int8_set_null(out);
        *is_null = true;
        return 0;
    }
    int32_t rc = int8_as_long8(a, x);
    if (rc == 0) rc = int8_as_long8(b, y);
    return rc;
}

} // namespace

int32_t int8_add_core(const qrv_int8_t *a, const qrv_int8_t *b, qrv_int8_t *out, int32_t check)
{
    int64_t x = 0, y = 0;
    bool is_null;
    int32_t rc = operands(a, b, &x, &y, out, &is_null);
    if (rc != 0 || is_null) return rc;
    // Added as unsigned, where wrapping is defined; signed overflow would be undefined.
    int64_t s = (int64_t)((uint64_t)x + (uint64_t)y);
    // Overflow shows when both operands have one sign and the sum the other: 9223372036854775807 +
    // 1 wraps to -2^63. A sum of exactly -2^63 is refused in its own right, since its magnitude
    // does not fit what int8_as_long8 accepts. With check 0 no test is made.
    if (check && ((((x < 0) == (y < 0)) && ((s < 0) != (x < 0))) || s == INT64_MIN)) return INT8_E_RANGE;
    return int8_set_long8(s, out);
}

int32_t int8_sub_core(const qrv_int8_t *a, const qrv_int8_t *b, qrv_int8_t *out, int32_t check)
{
    int64_t x = 0, y = 0;
    bool is_null;
    int32_t rc = operands(a, b, &x, &y, out, &is_null);
    if (rc != 0 || is_null) return rc;
    int64_t d = (int64_t)((uint64_t)x - (uint64_t)y);
    // A difference can overflow only when the operands' signs differ, and then its sign turns away
    // from that of x.
    if (check && ((((x < 0) != (y < 0)) && ((d < 0) != (x < 0))) || d == INT64_MIN)) return INT8_E_RANGE;
    return int8_set_long8(d, out);
}

int32_t int8_mul_core(const qrv_int8_t *a, const qrv_int8_t *b, qrv_int8_t *out, int32_t check)
{
    int64_t x = 0, y = 0;
    bool is_null;
    int32_t rc = operands(a, b, &x, &y, out, &is_null);
    if (rc != 0 || is_null) return rc;
    // Example for the test below: 4 times 2^62 wraps to 0, and 0 / 4 is not 2^62. The comparison
    // with INT64_MIN stands first, so INT64_MIN / -1 is not reached.
    int64_t p = (int64_t)((uint64_t)x * (uint64_t)y);
    /* The division test is exact here: neither operand is -2^63, so p / x
    ** cannot trap. */
    if (check && (p == INT64_MIN || (x != 0 && y != 0 && p / x != y))) return INT8_E_RANGE;
    return int8_set_long8(p, out);
}

int32_t int8_add(const qrv_int8_t *a, const qrv_int8_t *b, qrv_int8_t *out) { return int8_add_core(a, b, out, 1); }
int32_t int8_sub(const qrv_int8_t *a, const qrv_int8_t *b, qrv_int8_t *out) { return int8_sub_core(a, b, out, 1); }
int32_t int8_mul(const qrv_int8_t *a, const qrv_int8_t *b, qrv_int8_t *out) { return int8_mul_core(a, b, out, 1); }

int32_t int8_div_rem(const qrv_int8_t *a, const qrv_int8_t *b, qrv_int8_t *quot, qrv_int8_t *rem)
{
    if (a->sign == 0 || b->sign == 0) {
        int8_set_null(quot);
        if (rem != nullptr) int8_set_null(rem);
        return 0;
    }
    int64_t x = 0, y = 0;
    int32_t rc = int8_as_long8(a, &x);
    if (rc == 0) rc = int8_as_long8(b, &y);
    if (rc != 0) return rc;
    if (y == 0) return INT8_E_DIVZERO;
    // Division cuts toward zero and the remainder takes the sign of a: -7 by 2 gives -3 and -1.
    // Both results come from local copies, so quot or rem may be the same object as a or b.
    int64_t q = x / y;
    if (rem != nullptr) int8_set_long8(x - q * y, rem);
    return int8_set_long8(q, quot);
}

int32_t int8_div(const qrv_int8_t *a, const qrv_int8_t *b, qrv_int8_t *out) { return int8_div_rem(a, b, out, nullptr); }

int32_t int8_increment(const qrv_int8_t *a, qrv_int8_t *out)
{
    if (a->sign == 0) {
        int8_set_null(out);
        return -2;
    }
    qrv_int8_t one = {1, 0, 1};
    // Past the largest value the count starts again at 1. A NULL input returned -2 above, which
    // sets it apart from this case.
    if (int8_add(a, &one, out) == INT8_E_RANGE) int8_set_long8(1, out);
    return 0;
}

int32_t value_int8_remainder(const rt_value_t *a, const rt_value_t *b, rt_value_t *out)
{
    qrv_int8_t x, y, q, r;
    out->type = SQL_INT8;
    out->indicator = 0;
    if (a->indicator < 0 || b->indicator < 0) {
        int8_set_null(&r);
        memcpy(out->v.bytes, &r, sizeof r);
        return 0;
    }
    int32_t rc = value_as_int8(a, &x);
    if (rc == 0) rc = value_as_int8(b, &y);
    if (rc != 0) return rc;
    // The zero divisor is caught here to give -647; int8_div_rem would answer INT8_E_DIVZERO.
    // int8_set_null leaves both halves 0 as well, so the sign must be tested to let a NULL divisor
    // through.
    if (y.sign != 0 && y.low == 0 && y.high == 0) return -647;
    rc = int8_div_rem(&x, &y, &q, &r);
    if (rc == 0) memcpy(out->v.bytes, &r, sizeof r);
    return rc;
}

/* ---- comparison ---- */

int32_t int8_magnitude_compare(const qrv_int8_t *a, const qrv_int8_t *b)
{
    if (a->high != b->high) return a->high > b->high ? 1 : -1;
    if (a->low != b->low) return a->low > b->low ? 1 : -1;
    return 0;
}

int32_t int8_compare(const qrv_int8_t *a, const qrv_int8_t *b)
{
    if (a->sign == 0 || b->sign == 0) return -2;
    if (a->sign == -1 && b->sign == 1) return -1;
    if (a->sign == 1 && b->sign == -1) return 1;
    int32_t m = int8_magnitude_compare(a, b);
    // For two negatives the larger magnitude is the smaller value: -3 against -5 has magnitude
    // order -1 and result 1.
    return a->sign == -1 ? -m : m;
}

// Two NULLs are equal and a NULL comes before a number, so the -2 that int8_compare gives for NULL
// cannot come out and the result can serve as a sort order.
int32_t int8_compare_nulls_first(const qrv_int8_t *a, const qrv_int8_t *b)
{
    if (a->sign == 0) return b->sign == 0 ? 0 : -1;
    if (b->sign == 0) return 1;
    return int8_compare(a, b);
}

int32_t int8_is_zero(const qrv_int8_t *v) { return v->sign != 0 && v->low == 0 && v->high == 0 ? 1 : 0; }

/* ---- text ---- */

int32_t int8_parse_text(const char *text, int32_t len, int64_t *out)
{
    // A null pointer is an error, while text of length 0 is NULL. A negative len means the text
    // ends at its NUL.
    if (text == nullptr) return INT8_E_TEXT;
    size_t n = len < 0 ? strlen(text) : strnlen(text, (size_t)len);
    if (n == 0) {
        *out = INT8_LONG8_NULL;
        return 0;
    }
    /* The conventions only matter for decimal text; a locale that cannot
    ** be readied leaves '.' and no separator. */
    const rt_conventions_t *conv = nullptr;
    if (rt_locale_ready() == 0 && dbmoney_load() >= 0) conv = rt_thread_locale_state()->money.conventions;
    const char *p = text, *end = text + n;
    while (p < end && is_space(*p)) p++;
    // The prefix is looked for before a sign is read, so hex text takes no sign.
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        while (end > p && is_space(end[-1])) end--;
        /* The digits after the prefix, at most 16 significant ones. */
        uint64_t v = 0;
        const char *q = p + 2;
        if (q == end) return INT8_E_RANGE;
        for (; q < end; q++) {
            int d;
            if (*q >= '0' && *q <= '9') d = *q - '0';
            else if (*q >= 'a' && *q <= 'f') d = *q - 'a' + 10;
            else if (*q >= 'A' && *q <= 'F') d = *q - 'A' + 10;
            else return INT8_E_RANGE;
            // Tested before multiplying, so v cannot wrap. 0x7fffffffffffffff passes; for
            // 0x8000000000000000 v is 2^59 at the last digit and the limit is 2^59 - 1, so it is
            // refused.
            if (v > (0x7fffffffffffffffull - (uint64_t)d) / 16) return INT8_E_RANGE;
            v = v * 16 + (uint64_t)d;
        }
        *out = (int64_t)v;
        return 0;
    }
    bool negative = false, zero_seen = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    // Leading zeros go first so that they do not use up the 25 bytes allowed below. zero_seen
    // keeps "000", which is 0, apart from blanks or a bare sign, which give NULL.
    while (p < end && *p == '0') {
        p++;
        zero_seen = true;
    }
    if (p == end) {
        *out = zero_seen ? 0 : INT8_LONG8_NULL;
        return 0;
    }
    while (end > p && is_space(end[-1])) end--;
    if (end - p > 25) return INT8_E_RANGE;
    char copy[26];
    size_t m = (size_t)(end - p);
    memcpy(copy, p, m);
    copy[m] = '\0';
    int64_t exponent = 0;
    // The exponent is cut off by a NUL and read on its own: "12e3" leaves "12" and 3.
    for (size_t i = 0; i < m; i++) {
        if (copy[i] == 'e' || copy[i] == 'E') {
            copy[i] = '\0';
            if (text_to_long(copy + i + 1, &exponent) != 0) return INT8_E_TEXT;
            m = i;
            break;
        }
    }
    /* Separators go wherever they stand, then at most one point. */
    const char *sep = conv != nullptr ? conv->thousands_sep : "";
    size_t sep_len = conv != nullptr ? (size_t)conv->thousands_sep_len : 0;
    const char *point = conv != nullptr && conv->decimal_point_len > 0 ? conv->decimal_point : ".";
    size_t point_len = conv != nullptr && conv->decimal_point_len > 0 ? (size_t)conv->decimal_point_len : 1;
    char digits[26];
    size_t nd = 0, int_digits = 0;
    bool point_seen = false;
    for (size_t i = 0; i < m;) {
        // Separators are tried before the point, and both by length since the conventions may give
        // more than one byte. int_digits notes how many digits stand before the point: "1,234.5"
        // with ',' as separator and '.' as point leaves digits 12345 and int_digits 4.
        if (sep_len > 0 && i + sep_len <= m && memcmp(copy + i, sep, sep_len) == 0) {
            i += sep_len;
        } else if (i + point_len <= m && memcmp(copy + i, point, point_len) == 0) {
            if (point_seen) return INT8_E_TEXT;
            point_seen = true;
            int_digits = nd;
            i += point_len;
        } else if (copy[i] >= '0' && copy[i] <= '9') {
            digits[nd++] = copy[i++];
        } else {
            return INT8_E_TEXT;
        }
    }
    if (!point_seen) int_digits = nd;
    /* The exponent may be near the INTEGER bounds: keep the sum 64-bit. */
    int64_t e = (int64_t)int_digits + exponent;
    // e is the number of digits left of the point once the exponent is applied. "1.25e1" has
    // digits 125 and int_digits 1, so e is 2 and the result 12: the fraction is cut, not rounded.
    // The largest value has 19 digits, and with e at 0 or below the magnitude is under 1.
    if (e > 19) return INT8_E_RANGE;
    if (e <= 0) {
        *out = 0;
        return 0;
    }
    uint64_t v = 0;
    // Positions after the last digit count as 0, so "12e3" with e = 5 gives 12000. The limit is
    // tested before each step, as in the hex loop.
    for (int64_t i = 0; i < e; i++) {
        int d = (size_t)i < nd ? digits[i] - '0' : 0;
        if (v > (0x7fffffffffffffffull - (uint64_t)d) / 10) return INT8_E_RANGE;
        v = v * 10 + (uint64_t)d;
    }
    *out = negative ? -(int64_t)v : (int64_t)v;
    return 0;
}

int32_t int8_from_text(const char *text, int32_t len, qrv_int8_t *out)
{
    int64_t v = 0;
    int32_t rc = int8_parse_text(text, len, &v);
    if (rc == 0) int8_set_long8(v, out);
    return rc;
}

int32_t long8_to_text(int64_t v, char *out, int32_t width, int32_t radix)
{
    if (radix != 16) radix = 10;
    if (v == INT8_LONG8_NULL) {
        if (width > 0) memset(out, ' ', (size_t)width);
        return 0;
    }
    char text[24];
    int32_t n = 0;
    if (radix == 16) {
        static const char hexd[] = "0123456789abcdef";
        // Hex shows the two's complement bits in 16 digits, so -1 is 0xffffffffffffffff and 1 has
        // 15 leading zeros.
        uint64_t u = (uint64_t)v;
        text[n++] = '0';
        text[n++] = 'x';
        for (int shift = 60; shift >= 0; shift -= 4) text[n++] = hexd[(u >> shift) & 0xf];
    } else {
        // Negated as unsigned, which is defined for each int64_t. Digits come out last first and
        // are turned round; the do loop runs once for 0, so it prints as "0".
        uint64_t u = v < 0 ? (uint64_t)0 - (uint64_t)v : (uint64_t)v;
        char rev[20];
        int32_t k = 0;
        do {
            rev[k++] = (char)('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (v < 0) text[n++] = '-';
        while (k > 0) text[n++] = rev[--k];
    }
    text[n] = '\0';
    if (width <= 0) return 0;
    if (n > width) {
        memset(out, '*', (size_t)width);
        return INT8_E_WIDTH;
    }
    /* The terminator only when the field has room for it. */
    memcpy(out, text, (size_t)(n < width ? n + 1 : n));
    return 0;
}

int32_t int8_to_cstring_radix(const qrv_int8_t *v, char *out, int32_t width, int32_t radix)
{
    int64_t x = 0;
    int32_t rc = int8_as_long8(v, &x);
    if (rc != 0) return rc;
    return long8_to_text(x, out, width, radix);
}

int32_t int8_to_cstring(const qrv_int8_t *v, char *out, int32_t width) { return int8_to_cstring_radix(v, out, width, 10); }

int32_t int8_to_text_radix(const qrv_int8_t *v, char *out, int32_t width, int32_t radix)
{
    int32_t rc = int8_to_cstring_radix(v, out, width, radix);
    if (rc == 0 && v->sign != 0 && width > 0) {
        // Blanks replace the NUL and what follows it, so the field has no terminator. strnlen is
        // needed since a text of exactly width bytes has none to find.
        size_t n = strnlen(out, (size_t)width);
        memset(out + n, ' ', (size_t)width - n);
    }
    return rc;
}

int32_t int8_to_text(const qrv_int8_t *v, char *out, int32_t width) { return int8_to_text_radix(v, out, width, 10); }

/* ---- DECIMAL ---- */

int32_t int8_to_dec(const qrv_int8_t *v, dec_t *out)
{
    if (v->sign == 0) {
        dec_set_null(out);
        return 0;
    }
    char text[25];
    int32_t rc = int8_to_cstring(v, text, (int32_t)sizeof text);
    if (rc != 0) return rc;
    return dec_from_text(text, (int32_t)strlen(text), out);
}

int32_t int8_to_dec_2(const qrv_int8_t *v, dec_t *out) { return int8_to_dec(v, out); }

int32_t int8_from_dec(const dec_t *d, qrv_int8_t *out)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return -406;
    if (d->sign == DEC_NULL_SIGN) {
        int8_set_null(out);
        return 0;
    }
    // The exponent counts base-100 pairs before the point. Ten pairs are 19 or 20 digits, where
    // the value may or may not fit, so that case alone is compared with the limit; more pairs
    // cannot fit.
    if (d->exponent > 10) return INT8_E_RANGE;
    if (d->exponent == 10) {
        qrv_int8_t bound;
        dec_t limit;
        int8_set_long8(d->sign == 0 ? -INT64_MAX : INT64_MAX, &bound);
        int32_t rc = int8_to_dec(&bound, &limit);
        if (rc != 0) return rc;
        int32_t c = dec_compare(d, &limit);
        if ((d->sign == 1 && c > 0) || (d->sign == 0 && c < 0)) return INT8_E_RANGE;
    }
    dec_t copy = *d;
    if (copy.exponent <= 0) {
        set_zero(out);
        return 0;
    }
    // Pairs after the point are dropped, which cuts toward zero: 12.75 has pairs 12 and 75 with
    // exponent 1 and becomes 12.
    if (copy.ndigits > copy.exponent) copy.ndigits = copy.exponent;
    char field[26];
    int32_t rc = dec_to_text_state(&copy, field, 25, 0, block);
    if (rc != 0) return rc;
    field[25] = '\0';
    return int8_from_text(field, 24, out);
}

int32_t long8_to_dec(int64_t v, dec_t *out)
{
    if (v == INT8_LONG8_NULL) {
        dec_set_null(out);
        return 0;
    }
    uint64_t m = v < 0 ? (uint64_t)0 - (uint64_t)v : (uint64_t)v;
    uint8_t pairs[10];
    int32_t n = 0;
    uint8_t rev[10];
    // 12345 gives pairs 45, 23, 1, turned round to 1, 23, 45. Ten entries are enough for the 19
    // digits of 2^63. For a whole number the exponent and the pair count are both n.
    while (m != 0) {
        rev[n++] = (uint8_t)(m % 100);
        m /= 100;
    }
    for (int32_t i = 0; i < n; i++) pairs[i] = rev[n - 1 - i];
    return dec_build(out, v < 0 ? 0 : 1, n, pairs, n);
}

int32_t long8_from_dec(const dec_t *d, int64_t *out)
{
    if (d->sign == DEC_NULL_SIGN) {
        *out = INT8_LONG8_NULL;
        return 0;
    }
    if (d->exponent > 10) return INT8_E_RANGE;
    if (d->exponent == 10) {
        static const uint8_t max_pairs[10] = {9, 22, 33, 72, 3, 68, 54, 77, 58, 7};
        uint8_t first[10];
        // Missing pairs count as 0, so both arrays have ten bytes with the highest pair first and
        // memcmp orders them as numbers. Fraction pairs take no part.
        for (int i = 0; i < 10; i++) first[i] = i < d->ndigits ? d->digits[i] : 0;
        if (memcmp(first, max_pairs, sizeof first) > 0) return INT8_E_RANGE;
    }
    int64_t v = 0;
    for (int32_t i = 0; i < d->exponent; i++) v = v * 100 + (i < d->ndigits ? d->digits[i] : 0);
    *out = d->sign == 0 ? -v : v;
    return 0;
}

/* ---- floating point ---- */

int32_t int8_from_double_state(double x, qrv_int8_t *out, rt_thread_block_t *block)
{
    if (block == nullptr) return -406;
    if (!std::isfinite(x)) return INT8_E_DOUBLE;
    double a = std::fabs(x);
    // Below 2^31 the cast is enough and cuts the fraction. -0.5 has m = 0 and so sign 1, which
    // avoids a negative zero.
    if (a < 2147483648.0) {
        uint64_t m = (uint64_t)a;
        out->low = (uint32_t)m;
        out->high = 0;
        out->sign = x < 0 && m != 0 ? -1 : 1;
        return 0;
    }
    set_zero(out);
    char text[40];
    int32_t rc = float_text_whole(x, text, (int32_t)sizeof text, block);
    if (rc != 0) return rc;
    rc = int8_from_text(text, -1, out);
    if (rc == 0 && x < 0) out->sign = -1;
    return rc;
}

int32_t int8_from_double(double x, qrv_int8_t *out) { return int8_from_double_state(x, out, rt_thread_state()); }

namespace {
bool is_smallfloat_null(double x)
{
    float f;
    memset(&f, 0xff, sizeof f);
    // The caller's float arrives widened to double, so the pattern is widened in the same way. It
    // is compared by bytes because a NaN is not equal to itself.
    double w = (double)f;
    return memcmp(&w, &x, sizeof x) == 0;
}
} // namespace

int32_t int8_from_float(double x, qrv_int8_t *out)
{
    if (is_smallfloat_null(x)) {
        int8_set_null(out);
        return 0;
    }
    return int8_from_double(x, out);
}

int32_t int8_to_double(const qrv_int8_t *v, double *out)
{
    if (v->sign == 0) {
        memset(out, 0xff, sizeof *out);
        return 0;
    }
    if (v->high == 0 && v->low < 0x80000000u) {
        *out = v->sign == -1 ? -(double)v->low : (double)v->low;
        return 0;
    }
    char text[25];
    int32_t rc = int8_to_cstring(v, text, (int32_t)sizeof text);
    if (rc != 0) return rc;
    return text_to_double(text, out);
}

int32_t int8_to_float(const qrv_int8_t *v, float *out)
{
    if (v->sign == 0) {
        memset(out, 0xff, sizeof *out);
        return 0;
    }
    double x = 0;
    if (int8_to_double(v, &x) != 0) return INT8_E_FLOAT;
    // Zero is settled here because the lower limit below would refuse it.
    if (x == 0) {
        *out = 0.0f;
        return 0;
    }
    double a = std::fabs(x);
    if (a > 3.4028234663852886e38 || a < 1.401298464324817e-45) return INT8_E_FLOAT;
    *out = (float)x;
    return 0;
}

int32_t long8_to_double(int64_t v, double *out)
{
    if (v == INT8_LONG8_NULL) memset(out, 0xff, sizeof *out);
    else *out = (double)v;
    return 0;
}

int32_t long8_to_float(int64_t v, float *out)
{
    if (v == INT8_LONG8_NULL) memset(out, 0xff, sizeof *out);
    else *out = (float)(double)v;
    return 0;
}

int32_t long8_from_double(double x, int64_t *out)
{
    uint8_t all[8];
    memset(all, 0xff, sizeof all);
    if (memcmp(&x, all, sizeof x) == 0 || std::isnan(x)) {
        *out = INT8_LONG8_NULL;
        return 0;
    }
    // 2^63 is exact as a double, and with >= both it and -2^63 are refused, as is infinity. The
    // cast below is defined only for values inside the range.
    if (std::fabs(x) >= 9223372036854775808.0) return INT8_E_RANGE;
    *out = (int64_t)x;
    return 0;
}

int32_t long8_from_float(double x, int64_t *out)
{
    if (is_smallfloat_null(x)) {
        *out = INT8_LONG8_NULL;
        return 0;
    }
    return long8_from_double(x, out);
}
