/*
** Operators over typed values: the result-type rule, the result precision
** rule, comparison and the four arithmetic operations with negation.
**
** The result type is chosen from the operation classes of the two types
** (a bit set per type), so that one table decides every pair: character
** and national character compare as text, any DATETIME, MONEY, INTERVAL or
** DATE operand decides the family, FLOAT wins while the arithmetic mode is
** 0, and integers of any width combine into DECIMAL. Each operation then
** converts both operands to that type through the accessors and checks the
** conversion status after each one, so a value of a type the accessor
** refuses ends with the accessor's error and never with a made-up result.
**
** Every operation reads both operands completely before it writes the
** result, since callers may pass an operand as the result.
*/
#include "sqlclient/types/rt_valop.h"

#include <cmath>
#include <cstring>

#include "oslib/os_string.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_nls.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value_as.h"
#include "sqlclient/types/rt_valop_deps.h"
#include "sqlclient/types/stored_form.h"

namespace {

/* The largest FLOAT result the operators hand back is below this (a
** rounded form of the largest double, kept for its tradition). */
const double k_float_limit = 1.79769313486231e308;
// Scale byte of a precision word that means "no fixed scale". Because number_word passes the low
// byte through, a DECIMAL word ending in 0xff is treated as floating without further checks.
const int32_t k_floating = 0xff;
const int32_t k_date_qual = TU_YEAR_TO_DAY;

inline int32_t low(int32_t code) { return code & 0xff; }
// Only a negative indicator means NULL here. A FLOAT with a non-negative indicator can still read
// as NULL, which compare_as learns from value_as_double_null.
inline bool is_null(const rt_value_t *v) { return v->indicator < 0; }
// Most accessors return the converted value itself, so their failure shows up only in the thread's
// conversion status.
inline int32_t conv_status(rt_thread_block_t *block) { return rt_get_conv_error_state(block); }

// A DATETIME or INTERVAL word packs the total digit count in bits 8-15, the start field in bits
// 4-7 and the end field in bits 0-3. 0x0804 is 8 digits from field 0 to field 4. Each step between
// field codes stands for one digit, so digits - (end - start) gives the digits of the first field,
// here 4.
inline int32_t q_digits(int32_t q) { return (q >> 8) & 0xff; }
inline int32_t q_start(int32_t q) { return (q >> 4) & 0xf; }
inline int32_t q_end(int32_t q) { return q & 0xf; }

bool is_comparison(int32_t op) { return op >= OP_EQ && op <= OP_GT; }

// Expects a code already reduced by low(); flag bits above the low byte would make every test
// fail.
bool is_text_type(int32_t t)
{
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_NCHAR || t == SQL_NVARCHAR || t == SQL_LVARCHAR;
}

// Copies the stored bytes without converting, so the value must already hold a dec_t. The copy
// also avoids reading the byte array through a pointer of another type.
dec_t dec_in(const rt_value_t *v)
{
    dec_t d;
    memcpy(&d, v->v.bytes, sizeof d);
    return d;
}

void dec_out(rt_value_t *v, const dec_t &d) { memcpy(v->v.bytes, &d, sizeof d); }

/* Writes the result's type, indicator and precision word. */
void set_result(rt_value_t *r, int32_t type, int32_t indicator, int32_t word)
{
    // These writes destroy an operand when it doubles as the result, so the callers work out type,
    // word and value first.
    r->type = (int16_t)type;
    r->indicator = (int16_t)indicator;
    r->encoded_length = (int16_t)word;
}

/* Precision and scale of one side of a numeric result. */
void number_word(int32_t type, int32_t word, int32_t *p, int32_t *s)
{
    // Text takes part in arithmetic as a 16-digit floating number, the same as FLOAT; its own word
    // is a length and says nothing about digits.
    int32_t cls = sql_type_op_class_of(type);
    if ((cls & (OPC_CHAR | OPC_NCHAR)) != 0 || low(type) == SQL_FLOAT) {
        *p = 16;
        *s = k_floating;
    } else if (low(type) == SQL_SMALLFLOAT) {
        *p = 8;
        *s = k_floating;
    } else {
        *p = (word >> 8) & 0xff;
        *s = word & 0xff;
    }
}

// Works on integer digits (precision - scale) and scale separately, then joins them. For words
// 0x0802 and 0x0603 the integer digits are 6 and 3: addition gives 7 + 3 digits, 0x0a03;
// multiplication gives 9 + 5 = 14, raised to 16, 0x1005; division gives 14, raised to 16 and
// floating, 0x10ff.
int32_t number_qualifier(int32_t wa, int32_t wb, int32_t op, int32_t ta, int32_t tb)
{
    int32_t p1, s1, p2, s2, p, s;
    number_word(ta, wa, &p1, &s1);
    number_word(tb, wb, &p2, &s2);
    if (op == OP_DIV) {
        p = p1 + p2 < 32 ? p1 + p2 : 32;
        s = k_floating;
    } else {
        // One floating side makes the whole result floating. A floating side counts all its digits
        // as integer digits, so FLOAT + 0x0802 gives max(16, 6) + 1 = 17 digits, 0x11ff.
        bool floating = s1 == k_floating || s2 == k_floating;
        int32_t i1, i2;
        if (floating) {
            i1 = s1 == k_floating ? p1 : p1 - s1;
            i2 = s2 == k_floating ? p2 : p2 - s2;
            // Zero scales keep 255 out of the sums below; the floating mark is put back after the
            // capping.
            s1 = s2 = 0;
        } else {
            i1 = p1 - s1;
            i2 = p2 - s2;
        }
        /* A word whose scale exceeds its precision has no integer digits. */
        if (i1 < 0) i1 = 0;
        if (i2 < 0) i2 = 0;
        if (op == OP_ADD || op == OP_SUB) {
            // The extra digit holds the carry of an addition.
            p = (i1 > i2 ? i1 : i2) + 1;
            s = s1 > s2 ? s1 : s2;
        } else if (op == OP_MUL) {
            p = i1 + i2;
            s = s1 + s2;
        } else {
            // Any other operator, negation and comparisons included, keeps the left side's digits
            // and scale.
            p = i1;
            s = s1;
        }
        if (p > 32) p = 32;
        if (s != 0) {
            // Integer digits have priority and the scale gets what is left of 32. With 30 integer
            // digits and scale 10 the scale is cut to 2, the precision becomes 32, and the next
            // test then turns the word into a floating one.
            if (s > 32 - p) s = 32 - p;
            p += s;
            if (p >= 32 || s == 0) s = k_floating;
        }
        if (floating) s = k_floating;
    }
    // A product or quotient with a fraction keeps at least 16 digits. An integer product is left
    // as it is: 0x0400 times 0x0300 gives 0x0700.
    if ((op == OP_MUL || op == OP_DIV) && p < 16 && s != 0) p = 16;
    return (p << 8) | s;
}

/* The common qualifier of two INTERVALs being compared. */
int32_t interval_compare_qualifier(int32_t p, int32_t q)
{
    int32_t sp = q_start(p), sq = q_start(q);
    // The side that starts at the larger unit (the smaller code) supplies the width of the first
    // field; on equal starts the side with the wider first field does. 0x0546 against 0x0668 takes
    // start 4 and first width 5 - 2 = 3 from the left and end 8 from the right, giving 4 + 3 = 7
    // digits, 0x0748.
    int32_t lead = sp < sq ? p : sq < sp ? q : (q_digits(p) - (q_end(p) - sp) >= q_digits(q) - (q_end(q) - sq) ? p : q);
    int32_t s = sp < sq ? sp : sq;
    int32_t first = q_digits(lead) - (q_end(lead) - q_start(lead));
    int32_t e = q_end(p) > q_end(q) ? q_end(p) : q_end(q);
    return (((e - s) + first) << 8) | (s << 4) | e;
}

/* ---- comparison ---- */

/* The truth of c for op. */
int32_t truth_of(int32_t op, int32_t c)
{
    switch (op) {
    case OP_EQ: return c == 0;
    case OP_NE: return c != 0;
    case OP_LE: return c <= 0;
    case OP_LT: return c < 0;
    case OP_GE: return c >= 0;
    case OP_GT: return c > 0;
    // An operator outside the six is answered as OP_NE.
    default: return c != 0;
    }
}

inline int32_t sign3(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; }

// A null pointer or a length of zero or less becomes the empty string, so the comparison functions
// get a valid pointer in each case.
const char *text_of(const rt_value_t *v, int32_t *len)
{
    *len = v->v.text.data != nullptr && v->v.text.length > 0 ? v->v.text.length : 0;
    return v->v.text.data != nullptr ? v->v.text.data : "";
}

/* v as a DATETIME (t DATETIME) or INTERVAL under q: its digits into out;
** 0 or the conversion's error. */
int32_t as_time(int32_t t, const rt_value_t *v, int32_t q, dec_t *out, rt_thread_block_t *block)
{
    // t is the type of the comparison and not of v, so a DATE or text operand is converted here as
    // well. The digits in out may be used only when the return value is 0.
    if (t == SQL_DATETIME) {
        dtime_t d;
        value_as_datetime(v, &d, q);
        *out = d.dt_value;
    } else {
        intrvl_t i;
        value_as_interval(v, &i, q);
        *out = i.dt_value;
    }
    return conv_status(block);
}

/* The order of two values in type t into *c; 0 or an error. *null_result
** is set when a FLOAT side reads as NULL; *all_false when the national
** character comparison meets an undecodable character. */
int32_t compare_as(int32_t t, const rt_value_t *l, const rt_value_t *r, int32_t *c, bool *null_result,
                   bool *all_false, rt_thread_block_t *block)
{
    int32_t rc = 0;
    *c = 0;
    // t comes from value_result_type with OP_EQ. The flags are only ever set here, so the caller
    // must start them as false.
    switch (t) {
    case SQL_CHAR: {
        int32_t nl, nr;
        const char *a = text_of(l, &nl), *b = text_of(r, &nr);
        int d = str_compare_padded(a, nl, b, nr);
        *c = d < 0 ? -1 : d > 0 ? 1 : 0;
        return 0;
    }
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_SERIAL:
    case SQL_DATE: {
        // One accessor serves both sides, so both are read in the comparison type.
        int32_t (*as)(const rt_value_t *) = t == SQL_SMALLINT ? value_as_smallint : t == SQL_DATE ? value_as_date : value_as_int;
        int32_t a = as(l);
        // Returning before the right side is converted means the left side's error is the one
        // reported when both would fail.
        if ((rc = conv_status(block)) != 0) return rc;
        int32_t b = as(r);
        if ((rc = conv_status(block)) != 0) return rc;
        *c = a < b ? -1 : a > b ? 1 : 0;
        return 0;
    }
    case SQL_FLOAT:
    case SQL_SMALLFLOAT: {
        int16_t na = 0, nb = 0;
        double a = value_as_double_null(l, &na);
        if ((rc = conv_status(block)) != 0) return rc;
        double b = value_as_double_null(r, &nb);
        if ((rc = conv_status(block)) != 0) return rc;
        // Tested after both conversions, so a conversion error on the right is reported even when
        // the left reads as NULL.
        if (na != 0 || nb != 0) {
            *null_result = true;
            return 0;
        }
        if (t == SQL_FLOAT) {
            *c = sign3(a, b);
        } else {
            /* The right side goes through the SMALLFLOAT stored form. */
            float fa = (float)a, fb;
            uint8_t stored[sizeof(float)];
            st_float(b, stored);
            memcpy(&fb, stored, sizeof fb);
            *c = sign3(fa, fb);
        }
        return 0;
    }
    case SQL_DECIMAL:
    case SQL_MONEY: {
        dec_t a, b;
        rc = t == SQL_DECIMAL ? value_as_decimal(l, &a) : value_as_money(l, &a);
        // The decimal accessors report through their return value as well as the thread status,
        // and either one stops the comparison.
        if (rc == 0) rc = conv_status(block);
        if (rc != 0) return rc;
        rc = t == SQL_DECIMAL ? value_as_decimal(r, &b) : value_as_money(r, &b);
        if (rc == 0) rc = conv_status(block);
        if (rc != 0) return rc;
        *c = dec_compare(&a, &b);
        return 0;
    }
    case SQL_DATETIME:
    case SQL_INTERVAL: {
        // OP_EQ selects the comparison branch of the qualifier rule, which yields a range covering
        // both sides. When only one side is DATETIME or INTERVAL, as with a text partner, that
        // side's qualifier is used for both.
        int32_t q = rt_dtime_result_qualifier(l->encoded_length, r->encoded_length, OP_EQ, l->type, r->type);
        // Months have no fixed number of days, so a range running from year or month into days or
        // finer has no defined order for INTERVALs. A DATETIME is a point in time and may span
        // such a range.
        if (t == SQL_INTERVAL && q_start(q) <= TU_MONTH && q_end(q) > TU_MONTH) return VALOP_E_BADTYPE;
        /* Both sides laid out under one qualifier compare digit by digit. */
        dec_t a, b;
        if ((rc = as_time(t, l, q, &a, block)) != 0) return rc;
        if ((rc = as_time(t, r, q, &b, block)) != 0) return rc;
        *c = dec_compare(&a, &b);
        return 0;
    }
    case SQL_NCHAR: {
        /* Without a readied locale the texts compare as blank-padded bytes. */
        GlLocale *ctx = rt_thread_locale()->context;
        // The context is fetched again because readying the locale may have set it. If it is still
        // null, the null is passed on and selects the byte comparison.
        if (ctx == nullptr && rt_locale_ready() == 0) ctx = rt_thread_locale()->context;
        int32_t nl, nr, status = 0;
        const char *a = text_of(l, &nl), *b = text_of(r, &nr);
        int32_t d = rt_nls_compare_chars(ctx, a, nl, b, nr, &status);
        // This is not an error: value_compare then stores a non-NULL 0 for each of the six
        // operators, OP_NE included.
        if (status == RT_E_NLSCHAR) {
            *all_false = true;
            return 0;
        }
        if (status != 0) {
            // The locale's error comes back in a local variable, so it is copied to the thread's
            // status, where the accessors' errors are found too.
            rt_set_conv_error_state(status, block);
            return status;
        }
        *c = d < 0 ? -1 : d > 0 ? 1 : 0;
        return 0;
    }
    case SQL_INT8:
    case SQL_SERIAL8: {
        qrv_int8_t a, b;
        // This accessor's return value is its error code, so the thread status is not consulted.
        if ((rc = value_as_int8(l, &a)) != 0) return rc;
        if ((rc = value_as_int8(r, &b)) != 0) return rc;
        *c = int8_compare(&a, &b);
        return 0;
    }
    case SQL_BIGINT:
    case SQL_BIGSERIAL: {
        int64_t a = value_as_bigint(l);
        if ((rc = conv_status(block)) != 0) return rc;
        int64_t b = value_as_bigint(r);
        if ((rc = conv_status(block)) != 0) return rc;
        *c = a < b ? -1 : a > b ? 1 : 0;
        return 0;
    }
    // None of the types value_result_type returns ends up here.
    default: return 0;
    }
}

/* ---- arithmetic ---- */

struct arith_t {
    int32_t op;
    // Not const, because text_to_nul may shorten the length in a caller's operand during division.
    rt_value_t *left, *right;
    // r_type is a starting value: arith_date may change it to INTEGER, and arith stores whatever
    // it holds after the operation.
    int32_t r_type, q;
    rt_thread_block_t *block;
};

/* What an operation computed: its code and the result's storage. */
struct outcome_t {
    // With write left true, a non-zero rc still makes arith overwrite the result, as a NULL of the
    // result type.
    int32_t rc = 0;
    rt_value_t value = {};
    bool write = true; /* false: return rc with the result untouched */
};

outcome_t arith_float(const arith_t &a)
{
    outcome_t o;
    double x, y, z = 0.0;
    if (a.op == OP_DIV) {
        // The divisor is converted and tested first, so a zero divisor is reported even when the
        // dividend could not be converted.
        y = value_as_double(a.right);
        if ((o.rc = conv_status(a.block)) != 0) return o;
        if (y == 0.0) {
            o.rc = VALOP_E_DIVZERO;
            o.value.v.f64 = 0.0;
            return o;
        }
        x = value_as_double(a.left);
        if ((o.rc = conv_status(a.block)) != 0) return o;
        z = x / y;
    } else {
        x = value_as_double(a.left);
        if ((o.rc = conv_status(a.block)) != 0) return o;
        y = value_as_double(a.right);
        if ((o.rc = conv_status(a.block)) != 0) return o;
        z = a.op == OP_ADD ? x + y : a.op == OP_SUB ? x - y : x * y;
    }
    // An infinite result also meets this test. Leaving write false keeps the result record as it
    // was, which matters when it is one of the operands.
    if (std::fabs(z) >= k_float_limit) {
        o.rc = VALOP_E_OVERFLOW;
        o.write = false;
        return o;
    }
    o.value.v.f64 = z;
    return o;
}

/* Shortens a character divisor or dividend to its NUL-terminated text. */
void text_to_nul(rt_value_t *v)
{
    // Changes the caller's record. Text "12" followed by a NUL and blanks with length 5 becomes
    // length 2. With a length of zero or less the data must be NUL-terminated, since strlen then
    // finds the end.
    if (!is_text_type(low(v->type)) || v->v.text.data == nullptr) return;
    int32_t n = v->v.text.length;
    if (n <= 0) {
        v->v.text.length = (int32_t)strlen(v->v.text.data);
    } else if (const void *nul = memchr(v->v.text.data, '\0', (size_t)n)) {
        v->v.text.length = (int32_t)((const char *)nul - v->v.text.data);
    }
}

int32_t operand_decimal(const rt_value_t *v, int32_t r_type, dec_t *out, rt_thread_block_t *block)
{
    int32_t t = low(v->type);
    // DECIMAL and MONEY are taken as stored, whichever of the two the result is; r_type only picks
    // the accessor for the other types.
    if (t == SQL_DECIMAL || t == SQL_MONEY) {
        *out = dec_in(v);
        return 0;
    }
    int32_t rc = r_type == SQL_MONEY ? value_as_money(v, out) : value_as_decimal(v, out);
    return rc != 0 ? rc : conv_status(block);
}

outcome_t arith_decimal(const arith_t &a)
{
    outcome_t o;
    if (a.op == OP_DIV) {
        text_to_nul(a.left);
        text_to_nul(a.right);
    }
    dec_t x, y, z;
    // Gives z a defined value, so the copy into the outcome is sound even if the operation fails
    // without writing it.
    dec_set_null(&z);
    if ((o.rc = operand_decimal(a.left, a.r_type, &x, a.block)) != 0) return o;
    if ((o.rc = operand_decimal(a.right, a.r_type, &y, a.block)) != 0) return o;
    switch (a.op) {
    case OP_ADD: o.rc = dec_add(&x, &y, &z); break;
    case OP_SUB: o.rc = dec_sub(&x, &y, &z); break;
    case OP_MUL: o.rc = dec_mul(&x, &y, &z); break;
    default: o.rc = dec_div(&x, &y, &z); break;
    }
    /* Fitting the product or quotient to its word only rounds; a value
    ** whose integer part does not fit is kept as computed. */
    if (o.rc == 0 && (a.op == OP_MUL || a.op == OP_DIV)) dec_fit_precision(&z, a.q);
    dec_out(&o.value, z);
    return o;
}

outcome_t arith_date(arith_t &a)
{
    outcome_t o;
    int32_t x = value_as_date(a.left);
    if ((o.rc = conv_status(a.block)) != 0) return o;
    int32_t y = value_as_date(a.right);
    if ((o.rc = conv_status(a.block)) != 0) return o;
    // Sums, differences and products of two 32-bit numbers fit in 64 bits, so the range check
    // below sees the true value.
    int64_t z;
    switch (a.op) {
    case OP_ADD: z = (int64_t)x + y; break;
    case OP_SUB:
        z = (int64_t)x - y;
        // Two dates, or a date and a text, differ by a number of days; a date less a number is
        // again a date. DATE 100 - DATE 30 gives INTEGER 70, while DATE 100 - INTEGER 30 gives
        // DATE 70.
        if (((sql_type_op_class_of(a.left->type) | sql_type_op_class_of(a.right->type)) & ~(OPC_CHAR | OPC_DATE)) == 0)
            a.r_type = SQL_INTEGER;
        break;
    case OP_MUL: z = (int64_t)x * y; break;
    default:
        // Set before the zero test so that the NULL left by a division by zero is typed INTEGER
        // like a normal quotient.
        a.r_type = SQL_INTEGER;
        if (y == 0) {
            o.rc = VALOP_E_DIVZERO;
            o.value.v.i32 = 0;
            return o;
        }
        // The division truncates toward zero, so -7 / 2 gives -3.
        z = (int64_t)x / y;
        break;
    }
    /* A day number is 32 bits and 0x80000000 is its NULL: anything else
    ** would come back as another day or as NULL. */
    if (z > INT32_MAX || z <= INT32_MIN) {
        o.rc = VALOP_E_DATERANGE;
        return o;
    }
    o.value.v.i32 = (int32_t)z;
    return o;
}

outcome_t arith_datetime(const arith_t &a)
{
    outcome_t o;
    if (a.op == OP_MUL || a.op == OP_DIV) {
        o.rc = VALOP_E_NOTYPE;
        return o;
    }
    const rt_value_t *dt = a.left, *iv = a.right;
    int32_t lt = low(a.left->type);
    // Addition accepts the span on either side, so INTERVAL + DATETIME is swapped. Subtraction is
    // never swapped: the left side is the moment.
    if (a.op == OP_ADD && lt != SQL_DATETIME && lt != SQL_DATE) dt = a.right, iv = a.left;
    dtime_t d;
    intrvl_t i;
    // The moment is laid out under the result's qualifier, which is year to day for a DATE, while
    // the span keeps its own qualifier.
    value_as_datetime(dt, &d, a.q);
    if ((o.rc = conv_status(a.block)) != 0) return o;
    value_as_interval(iv, &i, iv->encoded_length);
    if ((o.rc = conv_status(a.block)) != 0) return o;
    // Subtraction is done as addition of the span with its sign flipped. A NULL keeps its special
    // sign value, which flipping would turn into a number.
    if (a.op == OP_SUB && i.dt_value.sign != DEC_NULL_SIGN) i.dt_value.sign = i.dt_value.sign == 0 ? 1 : 0;
    dec_t z;
    o.rc = rt_dtime_add_interval(&d.dt_value, a.q, &i.dt_value, i.dt_qualifier, &z);
    dec_out(&o.value, z);
    return o;
}

/* An INTERVAL operand as a count of a.q's end-field units, any other
** operand as a DECIMAL factor. */
int32_t interval_operand(const arith_t &a, const rt_value_t *v, bool as_interval, dec_t *out)
{
    if (!as_interval) {
        int32_t rc = value_as_decimal(v, out);
        return rc != 0 ? rc : conv_status(a.block);
    }
    intrvl_t i;
    value_as_interval(v, &i, a.q);
    if (int32_t rc = conv_status(a.block)) return rc;
    intv_to_units(&i.dt_value, a.q, out);
    return 0;
}

outcome_t arith_interval(const arith_t &a)
{
    outcome_t o;
    // rc_ is the operation class of the right operand, not a return code.
    int32_t lc = sql_type_op_class_of(a.left->type), rc_ = sql_type_op_class_of(a.right->type);
    const int32_t both_times = OPC_DATE | OPC_DATETIME;
    dec_t z;
    // Two points in time give a span. At least one of them is a DATETIME here, since DATE - DATE
    // is typed DATE and handled by arith_date.
    if (a.op == OP_SUB && (lc & both_times) != 0 && (rc_ & both_times) != 0) {
        dtime_t x, y;
        // A DATE's encoded_length is not a qualifier, so the year-to-day one stands in for it.
        int32_t ql = low(a.left->type) == SQL_DATE ? k_date_qual : a.left->encoded_length;
        int32_t qr = low(a.right->type) == SQL_DATE ? k_date_qual : a.right->encoded_length;
        value_as_datetime(a.left, &x, ql);
        if ((o.rc = conv_status(a.block)) != 0) return o;
        value_as_datetime(a.right, &y, qr);
        if ((o.rc = conv_status(a.block)) != 0) return o;
        o.rc = rt_dtime_sub_dtime(&x.dt_value, ql, &y.dt_value, qr, &z, a.q);
        dec_out(&o.value, z);
        return o;
    }
    /* + and -: both sides are spans. *: whichever side is an INTERVAL.
    ** /: the left one is the span, the right a factor. */
    bool l_iv = true, r_iv = true;
    if (a.op == OP_MUL) {
        l_iv = (lc & OPC_INTERVAL) != 0;
        r_iv = (rc_ & OPC_INTERVAL) != 0;
    } else if (a.op == OP_DIV) {
        r_iv = false;
    }
    dec_t x, y;
    if ((o.rc = interval_operand(a, a.left, l_iv, &x)) != 0) return o;
    if ((o.rc = interval_operand(a, a.right, r_iv, &y)) != 0) return o;
    dec_t count;
    switch (a.op) {
    case OP_ADD: o.rc = dec_add(&x, &y, &count); break;
    case OP_SUB: o.rc = dec_sub(&x, &y, &count); break;
    case OP_MUL: o.rc = dec_mul(&x, &y, &count); break;
    default: o.rc = dec_div(&x, &y, &count); break;
    }
    if (o.rc != 0) return o;
    // intv_from_units reports only through the thread status; clearing it first ensures that the
    // status read afterwards belongs to this call.
    rt_set_conv_error_state(0, a.block);
    intv_from_units(&count, &z, a.q);
    o.rc = conv_status(a.block);
    dec_out(&o.value, z);
    return o;
}

int32_t arith(int32_t op, rt_value_t *left, rt_value_t *right, rt_value_t *result)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return VALOP_E_NOTHREAD;
    // Type and precision word are fixed before anything is written, because result may be left or
    // right.
    arith_t a = {op, left, right, value_result_type(left->type, right->type, op, block),
                 rt_dtime_result_qualifier(left->encoded_length, right->encoded_length, op, left->type, right->type),
                 block};
    // NULL is settled before the operation is checked, so a NULL DATETIME times a number returns 0
    // with a NULL result and not VALOP_E_NOTYPE.
    if (is_null(left) || is_null(right)) {
        set_result(result, a.r_type, -1, a.q);
        return 0;
    }
    outcome_t o;
    switch (a.r_type) {
    case SQL_FLOAT: o = arith_float(a); break;
    case SQL_DECIMAL:
    case SQL_MONEY: o = arith_decimal(a); break;
    case SQL_DATE: o = arith_date(a); break;
    case SQL_DATETIME: o = arith_datetime(a); break;
    case SQL_INTERVAL: o = arith_interval(a); break;
    default: o.rc = VALOP_E_NOTYPE; break;
    }
    if (!o.write) return o.rc;
    // Copies the whole value whatever its type; after a failure the indicator set below marks
    // these bytes as NULL.
    memcpy(&result->v, &o.value.v, sizeof result->v);
    /* A failed operation leaves no value behind that could be taken for
    ** a result. */
    set_result(result, a.r_type, o.rc != 0 ? -1 : 0, a.q);
    return o.rc;
}

} // namespace

int32_t sql_type_op_class_of(int32_t code)
{
    int32_t t = low(code);
    // Class 0 shares no bit with any family, so in value_result_type such a type adds nothing to
    // the choice.
    return t < SQL_TYPE_COUNT ? sql_type_op_class[t] : 0;
}

// The tests run in order of priority and the first match wins, so moving one changes the type of
// mixed pairs. DATETIME comes before MONEY, then INTERVAL, DATE, the float types and the exact
// numbers.
int32_t value_result_type(int32_t a, int32_t b, int32_t op, rt_thread_block_t *block)
{
    int32_t ca = sql_type_op_class_of(a), cb = sql_type_op_class_of(b), f = ca | cb;
    int32_t mode = block != nullptr && block->general != nullptr ? block->general->arith_mode : 0;
    bool arith_op = op == OP_ADD || op == OP_SUB || op == OP_MUL || op == OP_DIV;
    // Text compares as text only against text. CHAR against INTEGER falls through to DECIMAL, and
    // CHAR against DATE is compared as DATE. FLOAT is settled here too, so it takes precedence
    // over the date and money families in comparisons and does not depend on the arithmetic mode.
    if (op == OP_EQ) {
        if ((ca & cb & OPC_CHAR) != 0) return SQL_CHAR;
        if ((ca & cb & OPC_NCHAR) != 0 || f == (OPC_NCHAR | OPC_CHAR)) return SQL_NCHAR;
        if ((f & OPC_FLOAT) != 0) return (f & OPC_SMALLFLOAT) != 0 ? SQL_SMALLFLOAT : SQL_FLOAT;
    }
    if ((f & OPC_DATETIME) != 0) {
        const int32_t times = OPC_DATE | OPC_DATETIME;
        return op == OP_SUB && (ca & times) != 0 && (cb & times) != 0 ? SQL_INTERVAL : SQL_DATETIME;
    }
    // MONEY divided by MONEY is a plain ratio and loses the currency type; MONEY divided by a
    // number stays MONEY.
    if ((f & OPC_MONEY) != 0) return op == OP_DIV && ca == OPC_MONEY && cb == OPC_MONEY ? SQL_DECIMAL : SQL_MONEY;
    if ((f & OPC_INTERVAL) != 0) return (f & OPC_DATE) != 0 ? SQL_DATETIME : SQL_INTERVAL;
    if ((f & OPC_DATE) != 0) return SQL_DATE;
    // With a non-zero mode this block is skipped, and FLOAT + INTEGER is computed as DECIMAL.
    if (mode == 0) {
        if ((f & OPC_SMALLFLOAT) != 0 && op == OP_NEG) return SQL_SMALLFLOAT;
        if ((f & (OPC_FLOAT | OPC_SMALLFLOAT)) != 0) return SQL_FLOAT;
    }
    // Even two SMALLINTs are added as DECIMAL. The lines below are therefore reached only by
    // comparisons and negation.
    if (arith_op) return SQL_DECIMAL;
    if ((f & (OPC_CHAR | OPC_DECIMAL | OPC_NCHAR)) != 0) return SQL_DECIMAL;
    if ((f & OPC_FLOAT) != 0) return SQL_FLOAT;
    if ((f & OPC_INT8) != 0) return SQL_INT8;
    if ((f & OPC_INTEGER) != 0) return SQL_INTEGER;
    if ((f & OPC_BIGINT) != 0) return SQL_BIGINT;
    return SQL_SMALLINT;
}

int32_t value_result_type_entry(int32_t a, int32_t b, int32_t op)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return VALOP_E_NOTHREAD;
    return value_result_type(a, b, op, block);
}

int32_t value_pair_precision(const rt_value_t *a, const rt_value_t *b)
{
    int32_t t = low(a->type);
    return t == SQL_DATETIME || t == SQL_INTERVAL ? a->encoded_length : b->encoded_length;
}

int32_t rt_dtime_result_qualifier(int32_t p, int32_t q, int32_t op, int32_t type_a, int32_t type_b)
{
    int32_t ta = low(type_a), tb = low(type_b);
    // The words come from signed 16-bit fields, so one with its top bit set arrives sign-extended;
    // the mask removes the extension before a word is returned as it is.
    p &= 0xffff;
    q &= 0xffff;
    auto timed = [](int32_t t) { return t == SQL_DATETIME || t == SQL_INTERVAL; };
    // Beside a DATETIME or INTERVAL, a DATE acts as a year-to-day DATETIME. Two DATEs match
    // neither line and end in the numeric rule.
    if (ta == SQL_DATE && timed(tb)) ta = SQL_DATETIME, p = k_date_qual;
    if (tb == SQL_DATE && timed(ta)) tb = SQL_DATETIME, q = k_date_qual;
    if (ta == SQL_DATETIME) {
        if (tb == SQL_DATETIME && op == OP_SUB) {
            // A difference that reaches days or finer is counted in days, as months vary in
            // length. The digit count is kept, so 0x0804 leaves all 8 digits to the day field. A
            // year-to-month difference keeps its qualifier.
            if (q_end(p) > 3 && q_start(p) < 4) return (q_digits(p) << 8) | (TU_DAY << 4) | q_end(p);
            return p;
        }
        if (tb == SQL_DATETIME && is_comparison(op)) {
            // The range runs from the earlier start to the later end, with 4 digits for a leading
            // year and 2 for any other leading field. 0x0804 and 0x0468 give start 0, end 8 and 8
            // + 4 = 12 digits, 0x0c08.
            int32_t s = q_start(p) < q_start(q) ? q_start(p) : q_start(q);
            int32_t e = q_end(p) > q_end(q) ? q_end(p) : q_end(q);
            return (((e - s) + (s == 0 ? 4 : 2)) << 8) | (s << 4) | e;
        }
        return p;
    }
    if (tb == SQL_DATETIME) return q;
    if (ta == SQL_INTERVAL) {
        if (tb == SQL_INTERVAL && is_comparison(op)) return interval_compare_qualifier(p, q);
        if (op == OP_MUL) {
            // A product can outgrow the operand's first field, so that field is widened to 9
            // digits: 0x0546 becomes 2 + 9 = 11 digits, 0x0b46. A start below seconds is moved up
            // to seconds to have a field that can grow.
            int32_t s = q_start(p) < TU_SECOND ? q_start(p) : TU_SECOND;
            return (((q_end(p) - s) + 9) << 8) | (s << 4) | q_end(p);
        }
        return p;
    }
    if (tb == SQL_INTERVAL) return q;
    return number_qualifier(p, q, op, type_a, type_b);
}

int32_t value_compare(int32_t op, rt_value_t *left, rt_value_t *right, rt_value_t *result, rt_thread_block_t *block)
{
    // Gives a separate result a defined type and value in case of an error return. An operand used
    // as the result must not be touched yet, as its type and value are still needed.
    if (result != left && result != right) {
        result->type = SQL_SMALLINT;
        result->v.i32 = 0;
    }
    if (op == OP_MATCHES || op == OP_NOT_MATCHES || op == OP_LIKE || op == OP_NOT_LIKE)
        return value_match_st(op, left, right, result, block);
    bool null_result = is_null(left) || is_null(right), all_false = false;
    int32_t c = 0;
    if (!null_result) {
        // OP_EQ is passed for all six operators, so a pair is compared in the same type whichever
        // operator is asked for.
        int32_t t = value_result_type(left->type, right->type, OP_EQ, block);
        int32_t rc = compare_as(t, left, right, &c, &null_result, &all_false, block);
        // On this path the result's indicator is not written, so callers must test the return code
        // before reading it.
        if (rc != 0) return rc;
    }
    result->type = SQL_SMALLINT;
    // NULL and the undecodable-character case both store 0; only the indicator tells them apart.
    result->v.i32 = null_result || all_false ? 0 : truth_of(op, c);
    result->indicator = null_result ? -1 : 0;
    return 0;
}

int32_t value_compare_entry(int32_t op, rt_value_t *left, rt_value_t *right, rt_value_t *result)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return VALOP_E_NOTHREAD;
    return value_compare(op, left, right, result, block);
}

int32_t value_add(rt_value_t *left, rt_value_t *right, rt_value_t *result) { return arith(OP_ADD, left, right, result); }
int32_t value_sub(rt_value_t *left, rt_value_t *right, rt_value_t *result) { return arith(OP_SUB, left, right, result); }
int32_t value_mul(rt_value_t *left, rt_value_t *right, rt_value_t *result) { return arith(OP_MUL, left, right, result); }
int32_t value_div(rt_value_t *left, rt_value_t *right, rt_value_t *result) { return arith(OP_DIV, left, right, result); }

int32_t value_neg(rt_value_t *operand, rt_value_t *result)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return VALOP_E_NOTHREAD;
    // The operand's type is passed for both sides, so the pair rule serves a single operand. Text
    // is negated as DECIMAL.
    int32_t t = low(operand->type), r_type = value_result_type(t, t, OP_NEG, block);
    int32_t word = operand->encoded_length, rc = 0;
    if (is_null(operand)) {
        set_result(result, r_type, -1, word);
        return 0;
    }
    rt_value_t out = {};
    switch (r_type) {
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_SERIAL: {
        /* The conversion's status stays for the caller to read; a type the
        ** accessor refuses outright is an error all the same. */
        int32_t x = r_type == SQL_SMALLINT ? value_as_smallint(operand) : value_as_int(operand);
        // Unsigned subtraction wraps where a signed negation of the smallest value would be
        // undefined; that value comes back unchanged.
        out.v.i32 = (int32_t)(0u - (uint32_t)x);
        // A type of class 0 falls through value_result_type to SMALLINT, so refused types arrive
        // in this case and their error has to be picked up here.
        if (sql_type_op_class_of(t) == 0) rc = conv_status(block);
        break;
    }
    case SQL_FLOAT: out.v.f64 = -value_as_double(operand); break;
    case SQL_SMALLFLOAT: out.v.f32 = (float)-value_as_double(operand); break;
    case SQL_DECIMAL:
    case SQL_MONEY: {
        dec_t d;
        rc = r_type == SQL_MONEY ? value_as_money(operand, &d) : value_as_decimal(operand, &d);
        if (rc == 0) rc = conv_status(block);
        // Zero keeps its sign, so no negative zero is produced, and a NULL stays NULL.
        if (rc == 0 && d.sign != DEC_NULL_SIGN && !dec_is_zero(&d)) d.sign = d.sign == 0 ? 1 : 0;
        dec_out(&out, d);
        break;
    }
    case SQL_DATE: {
        int32_t day = value_as_date(operand);
        rc = conv_status(block);
        // A negated day number is no date, so the result is retyped INTEGER.
        out.v.i32 = (int32_t)(0u - (uint32_t)day);
        r_type = SQL_INTEGER;
        break;
    }
    case SQL_INTERVAL: {
        // The stored digits are used directly, because this case is reached only when the operand
        // itself has the INTERVAL class.
        dec_t d = dec_in(operand);
        if (d.sign != DEC_NULL_SIGN) d.sign = d.sign == 0 ? 1 : 0;
        dec_out(&out, d);
        break;
    }
    case SQL_INT8:
    case SQL_SERIAL8: {
        qrv_int8_t i;
        rc = value_as_int8(operand, &i);
        if (rc == 0 && !int8_is_zero(&i)) i.sign = (int16_t)-i.sign;
        memcpy(out.v.bytes, &i, sizeof i);
        break;
    }
    case SQL_BIGINT:
    case SQL_BIGSERIAL: out.v.i64 = (int64_t)(0ull - (uint64_t)value_as_bigint(operand)); break;
    // DATETIME is the type that ends here, and it returns before the result is written.
    default: return VALOP_E_BADTYPE;
    }
    // The operand has been read completely by now, so negating a value in place works.
    memcpy(&result->v, &out.v, sizeof result->v);
    set_result(result, r_type, rc != 0 ? -1 : 0, word);
    return rc;
}
