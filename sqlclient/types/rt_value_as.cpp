/*
** Value accessors: which source types each target type accepts and which
** conversion each takes (direct, through the DECIMAL form, or by parsing
** text), the range errors, and the NULL results. The conversions
** themselves belong to the DECIMAL, INT8, DATE and DATETIME files.
**
** Character text is not NUL-terminated in a value; the text readers get a
** terminated copy, on the stack when it is short.
*/
#include "sqlclient/types/rt_value_as.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_dtime_deps.h"
#include "sqlclient/types/rt_floattext.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value_deps.h"

namespace {

// Longest stretch of MONEY text read; as_decimal ignores bytes past it. Its plain buffer is 16
// bytes larger because a replacement separator can be longer than the one it replaces.
constexpr int32_t k_money_text_max = 80;

// Only the low byte holds the SQL type code, so higher bits in type must not reach the comparisons
// below.
inline int32_t type_of(const rt_value_t *v) { return v->type & 0xff; }
inline bool is_null(const rt_value_t *v) { return v->indicator < 0; }

bool is_char(int32_t t)
{
    return t == SQL_CHAR || t == SQL_NCHAR || t == SQL_VARCHAR || t == SQL_NVARCHAR || t == SQL_LVARCHAR;
}
// These four share v.i32. DATE counts as an integer here, so the numeric accessors read it as its
// day number.
bool is_int32(int32_t t) { return t == SQL_SMALLINT || t == SQL_INTEGER || t == SQL_SERIAL || t == SQL_DATE; }
bool is_int8(int32_t t) { return t == SQL_INT8 || t == SQL_SERIAL8; }
bool is_bigint(int32_t t) { return t == SQL_BIGINT || t == SQL_BIGSERIAL; }
bool is_blob(int32_t t) { return t == SQL_BYTE || t == SQL_TEXT; }
// BOOLEAN belongs here because its value sits behind the text pointer, not in a number field.
bool is_opaque(int32_t t) { return t == SQL_BOOLEAN || t == SQL_UDTVAR || t == SQL_UDTFIXED; }
/* Why the integer and DATE accessors refuse a type outright: -608 for
** BYTE and TEXT, -1260 for BOOLEAN and the opaque types; else 0. */
int32_t refused(int32_t t) { return is_blob(t) ? VAL_E_BLOB : is_opaque(t) ? VAL_E_NOCONV : 0; }

/* A value's text, NUL-terminated: in the short area when it fits, else
** allocated (freed with the copy). */
struct text_copy_t {
    // Holds up to 39 bytes and the NUL; copy_text sends a text of 40 bytes or more to the heap.
    char small[40];
    char *heap = nullptr;
    const char *text = "";
    text_copy_t() = default;
    // Copying is forbidden because text may point into the object's own small area, and two copies
    // would free the same heap block.
    text_copy_t(const text_copy_t &) = delete;
    text_copy_t &operator=(const text_copy_t &) = delete;
    ~text_copy_t() { free(heap); }
};

/* 0, or -406 when the copy cannot be allocated. */
int32_t copy_text(const rt_value_t *v, text_copy_t *c)
{
    int32_t n = v->v.text.length;
    // A missing pointer or a length of 0 or less counts as empty text and succeeds; the text
    // reader called next decides whether empty is an error.
    if (v->v.text.data == nullptr || n <= 0) {
        c->text = "";
        return 0;
    }
    char *dst = c->small;
    if ((size_t)n >= sizeof c->small) {
        c->heap = static_cast<char *>(malloc((size_t)n + 1));
        if (c->heap == nullptr) return -406;
        dst = c->heap;
    }
    memcpy(dst, v->v.text.data, (size_t)n);
    dst[n] = '\0';
    c->text = dst;
    return 0;
}

// Copies the decimal out of the byte storage, so conversions work on a local and cannot change the
// caller's value.
inline dec_t dec_of(const rt_value_t *v)
{
    dec_t d;
    memcpy(&d, v->v.bytes, sizeof d);
    return d;
}

inline qrv_int8_t int8_of(const rt_value_t *v)
{
    qrv_int8_t x;
    memcpy(&x, v->v.bytes, sizeof x);
    return x;
}

// Records the code and hands it back. Accessors that return a value write "return fail(code), X":
// the comma drops the code and returns X, so the caller learns the reason only from the thread's
// status.
inline int32_t fail(int32_t code)
{
    rt_set_conv_error(code);
    return code;
}

/* The DECIMAL reading shared by value_as_decimal and value_as_money. */
int32_t as_decimal(const rt_value_t *v, dec_t *out, bool money)
{
    rt_set_conv_error(0);
    int32_t t = type_of(v), rc = 0;
    // Tested before NULL, so even a NULL BYTE or TEXT reports -608.
    if (is_blob(t)) {
        dec_set_null(out);
        return fail(VAL_E_BLOB);
    }
    if (is_null(v)) {
        dec_set_null(out);
        return 0;
    }
    if (is_char(t)) {
        if (v->v.text.data == nullptr) return 0;
        // Plain text keeps the error code of dec_from_text; the MONEY branch turns a failure of
        // either of its steps into -1213.
        if (!money) {
            rc = dec_from_text(v->v.text.data, v->v.text.length, out);
        } else {
            char plain[k_money_text_max + 16];
            int32_t n = v->v.text.length < k_money_text_max ? v->v.text.length : k_money_text_max;
            /* Separators made the ones in use may be longer than the
            ** monetary ones they replace: the plain text is bounded too. */
            char *end = money_text_strip_bounded(v->v.text.data, n < 0 ? 0 : n, plain, (int32_t)sizeof plain);
            rc = end == nullptr || dec_from_text(plain, (int32_t)(end - plain), out) != 0 ? -1213 : 0;
        }
    } else if (t == SQL_SMALLINT) {
        // SMALLINT has to be tested before is_int32, which accepts it too, or it would take the
        // 32-bit conversion.
        rc = dec_from_short(v->v.i32, out);
    } else if (is_int32(t)) {
        rc = dec_from_long(v->v.i32, out);
    } else if (t == SQL_FLOAT) {
        rc = dec_from_double(v->v.f64, out);
    } else if (t == SQL_SMALLFLOAT) {
        rc = dec_from_float(v->v.f32, out);
    } else if (t == SQL_DECIMAL || t == SQL_MONEY) {
        *out = dec_of(v);
    } else if (is_int8(t)) {
        qrv_int8_t x = int8_of(v);
        rc = int8_to_dec(&x, out);
    } else if (is_bigint(t)) {
        rc = long8_to_dec(v->v.i64, out);
    } else {
        dec_set_null(out);
        rc = VAL_E_NOCONV;
    }
    // Written only on failure; success leaves the status as it was cleared or as the conversion
    // left it.
    if (rc != 0) rt_set_conv_error(rc);
    return rc;
}

} // namespace

extern "C" {

int32_t value_as_smallint(const rt_value_t *value)
{
    rt_set_conv_error(0);
    int32_t t = type_of(value);
    if (is_blob(t)) return fail(VAL_E_BLOB), -32768;
    if (t == SQL_SMALLINT) {
        if (is_null(value)) return -32768;
        // -32768 stands for NULL in the result, so a non-NULL value holding it is reported as out
        // of range, though still returned.
        if (value->v.i32 == -32768) rt_set_conv_error(-1214);
        return value->v.i32;
    }
    if (is_opaque(t)) return fail(VAL_E_NOCONV), -32768;
    int32_t r = value_as_int(value);
    // INT32_MIN means NULL or a failure. The status value_as_int left is kept: 0 for a plain NULL,
    // a code otherwise.
    if (r == INT32_MIN) return -32768;
    // The number comes back whole: INTEGER 40000 returns 40000 with -1214. The lower bound is
    // -32767 because -32768 is the NULL.
    if (r < -32767 || r > 32767) rt_set_conv_error(-1214);
    return r;
}

int32_t value_as_int(const rt_value_t *value)
{
    rt_set_conv_error(0);
    int32_t t = type_of(value);
    // Comes before the NULL test, so a NULL BOOLEAN or opaque value gives -1260 and not a plain
    // NULL.
    if (int32_t why = refused(t)) return fail(why), INT32_MIN;
    if (is_null(value)) return INT32_MIN;
    if (is_int32(t)) {
        // INT32_MIN is the NULL result, so finding it in a non-NULL value is a range error. A
        // SMALLINT is exempt.
        if (t != SQL_SMALLINT && value->v.i32 == INT32_MIN) rt_set_conv_error(-1215);
        return value->v.i32;
    }
    int32_t r = INT32_MIN;
    if (is_int8(t)) {
        qrv_int8_t x = int8_of(value);
        if (int8_to_long(&x, &r) != 0) return fail(-1215), INT32_MIN;
        return r;
    }
    if (is_bigint(t)) {
        int64_t x = value->v.i64;
        // The lower bound is exclusive because INT32_MIN itself is reserved for NULL.
        if (x <= INT32_MIN || x > INT32_MAX) rt_set_conv_error(-1215);
        // Returns the low 32 bits even when out of range: 4294967301 gives 5 with -1215. Callers
        // must look at the status, since the result alone can seem valid.
        return (int32_t)(uint32_t)(uint64_t)x;
    }
    dec_t d;
    // Character, floating and DECIMAL sources go through DECIMAL. Types it has no rule for, such
    // as DATETIME and INTERVAL, fail there with -1260, and that status stands.
    if (value_as_decimal(value, &d) != 0) return INT32_MIN;
    if (dec_to_long(&d, &r) != 0) return fail(-1215), INT32_MIN;
    return r;
}

int64_t value_as_bigint(const rt_value_t *value)
{
    rt_set_conv_error(0);
    int32_t t = type_of(value);
    if (int32_t why = refused(t)) return fail(why), INT64_MIN;
    if (is_null(value)) return INT64_MIN;
    // Widening to 64 bits loses nothing, so no range check is made.
    if (is_int32(t)) return value->v.i32;
    if (is_bigint(t)) return value->v.i64;
    int64_t r = INT64_MIN;
    if (is_int8(t)) {
        qrv_int8_t x = int8_of(value);
        if (int8_to_long8(&x, &r) != 0) return fail(-1215), INT64_MIN;
        return r;
    }
    dec_t d;
    if (value_as_decimal(value, &d) != 0) return INT64_MIN;
    if (long8_from_dec(&d, &r) != 0) return fail(-1215), INT64_MIN;
    return r;
}

int32_t value_as_int8(const rt_value_t *value, qrv_int8_t *out)
{
    rt_thread_block_t *block = rt_thread_state();
    // Checked first because errors are recorded in this block; without it the return code is the
    // only report.
    if (block == nullptr) return -406;
    rt_set_conv_error_state(0, block);
    // Made NULL before the early exits, so the BYTE/TEXT and NULL returns below leave a defined
    // result.
    int8_set_null(out);
    int32_t t = type_of(value), rc = 0;
    if (is_blob(t)) return fail(VAL_E_BLOB);
    // Opaque types are not refused before this point: a NULL BOOLEAN gives a NULL INT8 and 0, a
    // non-NULL one falls to -1260 at the end of the chain.
    if (is_null(value)) return 0;
    if (is_char(t)) {
        text_copy_t c;
        rc = copy_text(value, &c);
        if (rc == 0) rc = int8_from_text(c.text, -1, out);
    } else if (t == SQL_SMALLINT) {
        rc = int8_from_short(value->v.i32, out);
    } else if (is_int32(t)) {
        rc = int8_from_long(value->v.i32, out);
    } else if (t == SQL_FLOAT) {
        rc = int8_from_double_state(value->v.f64, out, block);
    } else if (t == SQL_SMALLFLOAT) {
        rc = int8_from_float(value->v.f32, out);
    } else if (t == SQL_DECIMAL || t == SQL_MONEY) {
        dec_t d = dec_of(value);
        rc = int8_from_dec(&d, out);
    } else if (is_int8(t)) {
        *out = int8_of(value);
    } else if (is_bigint(t)) {
        rc = int8_from_long8(value->v.i64, out);
    } else {
        rc = VAL_E_NOCONV;
    }
    if (rc != 0) {
        // A failed conversion may have written part of the result, so it is made NULL again.
        int8_set_null(out);
        rt_set_conv_error_state(rc, block);
    }
    return rc;
}

double value_as_double(const rt_value_t *value)
{
    rt_set_conv_error(0);
    int32_t t = type_of(value), rc = 0;
    double x = 0.0;
    // The indicator is not consulted here; a NULL value would be converted from whatever its
    // storage holds.
    if (is_blob(t)) return fail(VAL_E_BLOB), 0.0;
    if (is_char(t)) {
        text_copy_t c;
        rc = copy_text(value, &c);
        if (rc == 0) rc = text_to_double(c.text, &x);
    } else if (is_int32(t)) {
        x = value->v.i32;
    } else if (t == SQL_FLOAT) {
        x = value->v.f64;
    } else if (t == SQL_SMALLFLOAT) {
        x = value->v.f32;
    } else if (t == SQL_DECIMAL || t == SQL_MONEY) {
        dec_t d = dec_of(value);
        rc = dec_to_double(&d, &x);
    } else if (is_int8(t)) {
        qrv_int8_t v8 = int8_of(value);
        rc = int8_to_double(&v8, &x);
    } else if (is_bigint(t)) {
        // A double holds integers exactly only up to 2^53; 9007199254740993 becomes
        // 9007199254740992, with no error.
        x = (double)value->v.i64;
    } else {
        rc = VAL_E_NOCONV;
    }
    if (rc != 0) {
        rt_set_conv_error(rc);
        // Drops anything the reader left in x. Only the status tells this 0.0 from a real zero.
        return 0.0;
    }
    return x;
}

double value_as_double_null(const rt_value_t *value, int16_t *is_null_out)
{
    bool blank = false;
    if (!is_null(value) && is_char(type_of(value))) {
        // Starts true, so text with no pointer or no bytes counts as blank; one byte other than a
        // space clears it.
        blank = true;
        for (int32_t i = 0; value->v.text.data != nullptr && i < value->v.text.length; i++)
            if (value->v.text.data[i] != ' ') blank = false;
    }
    if (is_null(value) || blank) {
        // This path skips value_as_double, which would otherwise clear an earlier error.
        rt_set_conv_error(0);
        *is_null_out = 1;
        return 0.0;
    }
    *is_null_out = 0;
    // The null flag is already 0 here and stays 0 if the conversion fails, so callers need the
    // status as well.
    return value_as_double(value);
}

int32_t value_as_decimal(const rt_value_t *value, dec_t *out) { return as_decimal(value, out, false); }

int32_t value_as_money(const rt_value_t *value, dec_t *out) { return as_decimal(value, out, true); }

int32_t value_as_date(const rt_value_t *value)
{
    rt_set_conv_error(0);
    int32_t t = type_of(value), day = INT32_MIN, rc = 0;
    if (int32_t why = refused(t)) return fail(why), INT32_MIN;
    if (is_null(value)) return INT32_MIN;
    if (is_char(t)) {
        text_copy_t c;
        rc = copy_text(value, &c);
        if (rc == 0) {
            /* "today" in any case, with the blanks a CHAR column pads
            ** with; anything else through the date format in force. */
            size_t n = strlen(c.text);
            while (n > 0 && c.text[n - 1] == ' ') n--;
            // Only trailing blanks are dropped for this test: "TODAY  " matches, " today" does
            // not. date_from_text gets the copy with its blanks still in place.
            if (n == 5 && strncasecmp(c.text, "today", 5) == 0) {
                if (rt_thread_state() == nullptr) rc = -406;
                else date_today(&day);
            } else {
                rc = date_from_text(c.text, &day);
            }
        }
        if (rc != 0) return fail(rc), INT32_MIN;
    } else if (t == SQL_DATETIME) {
        dec_t d = dec_of(value);
        // For a DATETIME, encoded_length is the qualifier that says which fields the digits stand
        // for.
        rc = dtime_to_date(&d, value->encoded_length, &day);
        if (rc != 0) return fail(rc), INT32_MIN;
    } else {
        // Any other type is read as a number of days. The status is tested, not the result,
        // because value_as_int can return an ordinary-looking number with -1215.
        day = value_as_int(value);
        if (rt_get_conv_error() != 0) return INT32_MIN;
    }
    // INT32_MIN is the NULL day, not a date before DATE_MIN, so it passes without an error.
    if (day != INT32_MIN && (day < DATE_MIN || day > DATE_MAX)) return fail(DATE_E_RANGE), INT32_MIN;
    return day;
}

int32_t value_as_datetime(const rt_value_t *value, dtime_t *out, int32_t q)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return 0;
    rt_set_conv_error_state(0, block);
    // A q of 0 takes encoded_length whatever the source type, so it suits a value whose
    // encoded_length is a qualifier.
    if (q == 0) q = value->encoded_length;
    out->dt_qualifier = (int16_t)q;
    // With the qualifier set and the value NULL, each early return below leaves a complete NULL
    // DATETIME under q.
    dec_set_null(&out->dt_value);
    int32_t t = type_of(value), rc = 0;
    if (is_blob(t)) return fail(VAL_E_BLOB), q;
    if (is_null(value)) return q;
    if (is_char(t)) {
        text_copy_t c;
        rc = copy_text(value, &c);
        if (rc == 0) rc = rt_datetime_from_text_state(c.text, &out->dt_value, q, block);
    } else if (t == SQL_DATE) {
        rc = dtime_from_date(value->v.i32, &out->dt_value, q);
    } else if (t == SQL_DATETIME) {
        dec_t d = dec_of(value);
        int32_t own = value->encoded_length;
        // Both qualifiers are checked before the digits are validated under their own, and only
        // then are the digits extended to q. The first failure skips the rest and gives the code.
        rc = rt_qualifier_check(0, q);
        if (rc == 0) rc = rt_qualifier_check(0, own);
        if (rc == 0) rc = rt_dtime_validate(&d, own, 1);
        if (rc == 0) rc = rt_dtime_extend_state(&d, own, &out->dt_value, q, block);
    } else {
        rc = VAL_E_NOCONV;
    }
    if (rc != 0) {
        dec_set_null(&out->dt_value);
        rt_set_conv_error_state(rc, block);
    }
    // q is returned after a failure too; the error shows only in the status and the NULL value.
    return q;
}

int32_t value_as_interval(const rt_value_t *value, intrvl_t *out, int32_t q)
{
    rt_set_conv_error(0);
    if (q == 0) q = value->encoded_length;
    out->dt_qualifier = (int16_t)q;
    dec_set_null(&out->dt_value);
    int32_t t = type_of(value), rc = 0;
    if (is_blob(t)) return fail(VAL_E_BLOB), q;
    if (is_null(value)) return q;
    if (is_char(t)) {
        text_copy_t c;
        rc = copy_text(value, &c);
        if (rc == 0) rc = rt_interval_from_text(c.text, &out->dt_value, q);
    } else if (t == SQL_DECIMAL) {
        // The decimal is taken as it is: its digits are not checked or scaled against q. MONEY is
        // not accepted here, unlike in the numeric accessors.
        out->dt_value = dec_of(value);
    } else if (t == SQL_INTERVAL) {
        dec_t d = dec_of(value);
        int32_t own = value->encoded_length;
        // The same sequence as for DATETIME, with 1 as the first argument to select INTERVAL
        // qualifiers.
        rc = rt_qualifier_check(1, q);
        if (rc == 0) rc = rt_qualifier_check(1, own);
        if (rc == 0) rc = rt_dtime_validate(&d, own, 0);
        if (rc == 0) rc = rt_interval_extend(&d, own, &out->dt_value, q);
    } else {
        rc = VAL_E_NOCONV;
    }
    if (rc != 0) {
        dec_set_null(&out->dt_value);
        rt_set_conv_error(rc);
    }
    return q;
}

int32_t value_as_boolean(const rt_value_t *value, uint8_t *out)
{
    rt_set_conv_error(0);
    *out = 0xff;
    int32_t t = type_of(value);
    if (is_blob(t)) return fail(VAL_E_BLOB);
    if (is_null(value)) return 0;
    const char *p = value->v.text.data;
    // Only text of exactly one byte is considered, so "true" or a blank-padded "T " ends in -1260.
    if (is_char(t) && p != nullptr && value->v.text.length == 1) {
        if (p[0] == 'T' || p[0] == 't') *out = 1;
        else if (p[0] == 'F' || p[0] == 'f') *out = 0;
        else return fail(VAL_E_NOCONV);
        return 0;
    }
    // A BOOLEAN byte other than 0 or 1, or one with no pointer, falls through to the error below.
    if (t == SQL_BOOLEAN && p != nullptr && ((uint8_t)p[0] == 0 || (uint8_t)p[0] == 1)) {
        *out = (uint8_t)p[0];
        return 0;
    }
    return fail(VAL_E_NOCONV);
}

int32_t value_as_mdy(const rt_value_t *value, int16_t *month, int16_t *day, int16_t *year)
{
    *month = *day = *year = 0;
    // Neither the type nor the indicator is looked at, so callers must pass a DATETIME.
    dec_t d = dec_of(value), ymd;
    uint8_t p[4];
    if (rt_dtime_extend(&d, value->encoded_length, &ymd, TU_YEAR_TO_DAY) != 0) return 0;
    // The four pairs are century, year, month and day: 2024-03-15 gives 20, 24, 3, 15, and the
    // year is 20 * 100 + 24.
    if (dtime_to_digit_pairs(&ymd, TU_YEAR_TO_DAY, p) != 0) return 0;
    *year = (int16_t)(p[0] * 100 + p[1]);
    *month = p[2];
    *day = p[3];
    return 0;
}

int32_t dtime_to_digit_pairs(const dec_t *value, int32_t q, uint8_t *out)
{
    // Unpacked into a full-size scratch area first, because out need only have room for the pairs
    // q calls for: with 8 digits and an even end code, (8 + 0 + 1) / 2 = 4 bytes.
    uint8_t pairs[DTIME_PAIRS];
    int32_t rc = dtime_unpack_digits(value, q, pairs);
    if (rc != 0) return rc;
    /* Exactly the qualifier's pairs, however many the decimal has. */
    memcpy(out, pairs, (size_t)((((q >> 8) & 0xff) + (q & 1) + 1) / 2));
    return 0;
}

int32_t dec_fit_precision(dec_t *d, int32_t target)
{
    int32_t P = (target >> 8) & 0xff, S = target & 0xff;
    int32_t ps = dec_precision_scale_raw(d);
    int32_t p = (ps >> 8) & 0xff, s = ps & 0xff;
    if (S == DEC_FLOATING_SCALE) {
        // Drops the p - P surplus digits from the scale: 1234.567 (p 7, s 3) with P 5 rounds to 3
        // + 5 - 7 = 1 place, 1234.6. The place count goes negative when the integer part alone
        // exceeds P.
        if (p > P) dec_round(d, s + P - p);
        return 0;
    }
    if (s > S) {
        dec_round(d, S);
        // Rounding can carry into a new integer digit, so the precision is read again: 99.96 at P
        // 3, S 1 becomes 100.0, whose 3 integer digits exceed the 2 allowed.
        ps = dec_precision_scale(d);
        p = (ps >> 8) & 0xff;
        s = ps & 0xff;
    } else if (p < s) {
        // A small fraction can have fewer significant digits than decimal places, such as p 1 and
        // s 3 for 0.001; raising p makes that 0 integer digits, not -2.
        p = s;
    }
    // Compares integer digits with the room for them: 1234.5 has 4 and DECIMAL(5,2) leaves 3, so
    // -1. If S was exceeded, d has already been rounded by then.
    return p - s > P - S ? -1 : 0;
}

int32_t double_is_finite(double x) { return std::isfinite(x) ? 1 : 0; }

double value_text_as_double(const rt_value_t *value)
{
    rt_set_conv_error(0);
    dec_t d;
    double x = 0.0;
    const char *p = value->v.text.data;
    // Reads the storage as text without checking type or indicator, so callers must pass a
    // character value. A missing pointer is handed over as empty text of length 0.
    if (dec_from_text(p != nullptr ? p : "", p != nullptr ? value->v.text.length : 0, &d) != 0)
        return fail(-1213), 0.0;
    // The converter's own code is replaced by -1223, so callers see just two errors: unreadable
    // text, or a DECIMAL that does not convert to a double.
    if (dec_to_double(&d, &x) != 0) return fail(-1223), 0.0;
    return x;
}
}
