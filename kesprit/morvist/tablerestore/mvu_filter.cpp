/*
** Filter expressions of the table-level restore. A tree comes from the
** command file and may be arbitrarily deep (a chain of thousands of ANDs):
** binding, evaluation and freeing walk it with an explicit stack, never
** the C stack. Values come from the insert SQLDA of a restored row: text
** is read up to the value's length (never past it), a column index outside
** the SQLDA is an error, and a text that is no number is refused rather
** than read as 0.
*/
#include "kesprit/morvist/tablerestore/mvu_filter.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "genlib/rdatefmt.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_handle.h"
#include "kesprit/morvist/tablerestore/mvu_roz.h"
#include "oslib/os_string.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_dtarith.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_nls.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value_deps.h"

namespace {

// Maps, evaluates and frees filter trees whose leaves compare a column with a constant. Nodes are
// built first; MVU_MapFilter then puts the column on the left of each comparison and stores its
// index, which MVU_ProcessFilter uses to pick the value out of the row's SQLDA, so mapping has to
// come before evaluation. A comparison looks up a kind from the two type codes, converts both
// values to that kind with the sqlvar_to_ functions and orders them. Conversions return 0, or -1
// with a code in the status. A comparison without an answer, such as one with a null operand,
// counts as no match.
constexpr int X = -1;

/* Comparison kinds of left types 0 to 18 against right types 0 to 18. */
const int8_t k_kind[19][19] = {
    /* 0 CHAR */ {0, 5, 5, 3, 5, 5, 5, 7, 5, X, 10, X, X, 0, X, 0, 0, 17, 17},
    /* 1 SMALLINT */ {5, 5, 5, 3, 5, 5, X, 5, X, X, 5, X, X, 5, X, 0, 0, 17, 17},
    /* 2 INTEGER */ {1, 1, 2, 3, 5, 5, 2, X, 5, X, X, X, X, 0, 0, 0, 17, 17, X},
    /* 3 FLOAT */ {3, 3, 3, 3, 3, 3, 3, X, 3, X, -2, X, 3, X, 3, 0, 17, 17, X},
    /* 4 SMALLFLOAT */ {5, 5, 5, 3, 5, 5, 5, X, 5, X, X, X, X, 5, X, 5, 0, 17, 17},
    /* 5 DECIMAL */ {5, 5, 5, 3, 5, 5, X, 5, X, X, X, X, 5, 5, X, 5, 0, 17, 17},
    /* 6 SERIAL */ {2, 2, 2, 3, 5, 5, 2, X, 5, X, X, X, X, 2, X, 2, 0, 17, 17},
    /* 7 DATE */ {7, X, X, X, X, X, X, 2, -2, 10, X, X, X, X, 7, X, X, X, X},
    /* 8 MONEY */ {5, 5, 5, 3, 5, 5, X, 5, X, X, X, X, X, 5, X, 5, X, 17, 17},
    /* 9 */ {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
    /* 10 DATETIME */ {10, X, X, X, X, X, X, X, X, X, 10, X, X, 10, X, 10, 10, X, X},
    /* 11 BYTE */ {X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X},
    /* 12 TEXT */ {X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X},
    /* 13 VARCHAR */ {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, X, X, 0, 14, X, X, 17, 17},
    /* 14 INTERVAL */ {14, X, X, X, X, X, X, X, X, X, X, X, X, 14, X, X, X, X, X},
    /* 15 NCHAR */ {X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, 17, 17},
    /* 16 NVARCHAR */ {X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, 17, 17},
    /* 17 INT8 */ {17, 17, 17, 17, 17, 17, 17, X, 17, X, X, X, X, 17, X, 17, 17, 17, 17},
    /* 18 SERIAL8 */ {17, 17, 17, 17, 17, 17, 17, X, 17, X, X, X, X, 17, X, 17, 17, 17, 17},
};
// BOOLEAN lies beyond the 19 by 19 table, so it has its own row, indexed by the other side's type.
// 45 selects the comparison through sqlvar_to_boolean, X refuses the pair.
const int8_t k_bool_row[19] = {45, 45, 45, 45, 45, 45, 45, X, X, X, X, X, X, 45, X, 45, 45, 45, 45};
// The same for BIGINT and BIGSERIAL: 52 selects the comparison through sqlvar_to_bigint.
const int8_t k_bigint_row[19] = {52, 52, 52, 52, 52, 52, 52, X, 52, X, X, X, X, 52, X, 52, 52, 52, 52};

/* The boolean or bigint row for the other side's type. */
int32_t row_kind(const int8_t *row, int32_t other, int32_t self)
{
    // Both rows have 19 entries, so only codes up to 18 may index them; the higher codes are
    // picked out one by one below.
    if (other <= 18) return row[other];
    // Callers test for a kind below 0, so -2 refuses the pair just as -1 does.
    if (other == 20) return -2;
    if (other == 24) return 0;
    // The caller passes 52 as self for BIGSERIAL too. BIGSERIAL against BIGSERIAL therefore
    // arrives as self 52 and other 53 and gives kind 52, which the second half of this test
    // allows.
    if (other == self || (self == 52 && other == 53)) return self;
    return -1;
}

// Keeps the type code and drops the bits above it: 0x102 is handled as type 2. Type tests on a raw
// sqltype must go through this, or a value with extra bits set matches no case.
int32_t low(int32_t type) { return type & 0xff; }

// The types MATCHES and LIKE accept on both sides. The conversions from text below take only CHAR
// and VARCHAR, so this test is not a substitute for theirs.
bool is_char(int32_t t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_NCHAR || t == SQL_NVARCHAR; }

// A value without an indicator counts as not null; only a negative indicator makes it null.
bool is_null(const sqlvar *v) { return v->sqlnull != nullptr && *v->sqlnull < 0; }

/* The value's text, read up to its length or its first NUL. */
std::string text_of(const sqlvar *v)
{
    // A missing buffer or a length of 0 or less gives an empty string. The number conversions
    // refuse that as MVU_E_NOTNUMBER, while sqlvar_to_boolean reads it as false.
    if (v->sqlvalue == nullptr || v->sqllen <= 0) return std::string();
    // strnlen stops at sqllen, so a value that fills its buffer without a NUL is not read beyond
    // it.
    return std::string(v->sqlvalue, strnlen(v->sqlvalue, static_cast<size_t>(v->sqllen)));
}

/* The text without leading and trailing blanks. */
std::string trimmed(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    // For a text of blanks only, both searches return npos, and substr with that start would
    // throw. For "  12 " a is 2 and b is 3, so two characters are taken from index 2.
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

/* A whole decimal integer of text into *out: 0, -1213 not a number,
** -1215 out of range. */
int32_t parse_integer(const std::string &text, int64_t lo, int64_t hi, int64_t *out)
{
    std::string t = trimmed(text);
    if (t.empty()) return MVU_E_NOTNUMBER;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number look out of range.
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(t.c_str(), &end, 10);
    // The whole text has to be used up: "12x" stops at index 2 of 3 and is refused, as is "1 2".
    if (end != t.c_str() + t.size()) return MVU_E_NOTNUMBER;
    // On overflow strtoll returns the nearest limit, so only errno tells that from a real limit
    // value. The bounds serve the narrower callers: 3000000000 fits 64 bits but is refused when hi
    // is INT32_MAX.
    if (errno == ERANGE || v < lo || v > hi) return MVU_E_RANGE;
    *out = v;
    return 0;
}

// sqlvalue is a plain char pointer with no promise of alignment, so this reader and the four after
// it copy the bytes instead of casting the pointer. They test neither the pointer nor the
// indicator; that is up to the caller.
int32_t i16(const sqlvar *v)
{
    int16_t x;
    memcpy(&x, v->sqlvalue, sizeof x);
    return x;
}
// SERIAL and DATE are read with this too, as their values have the same four-byte form.
int32_t i32(const sqlvar *v)
{
    int32_t x;
    memcpy(&x, v->sqlvalue, sizeof x);
    return x;
}
int64_t i64(const sqlvar *v)
{
    int64_t x;
    memcpy(&x, v->sqlvalue, sizeof x);
    return x;
}
double f64(const sqlvar *v)
{
    double x;
    memcpy(&x, v->sqlvalue, sizeof x);
    return x;
}
// Widening a float to double is exact, so SMALLFLOAT can share the double code.
double f32(const sqlvar *v)
{
    float x;
    memcpy(&x, v->sqlvalue, sizeof x);
    return x;
}

// Lets a conversion set its code and leave in one return statement.
int fail_status(int32_t *status, int32_t code)
{
    *status = code;
    return -1;
}

/* A double truncated into [lo, hi]: 0 or -1215. */
int32_t from_double(double d, int64_t lo, int64_t hi, int64_t *out)
{
    // Written as a negated "in range" so that a NaN, which fails both comparisons, ends as
    // MVU_E_RANGE and does not reach the cast. The cast drops the fraction: 7.9 becomes 7 and -7.9
    // becomes -7.
    if (!(d >= static_cast<double>(lo) && d <= static_cast<double>(hi))) return MVU_E_RANGE;
    *out = static_cast<int64_t>(d);
    return 0;
}

/* A 64-bit integer of the numeric types; 1 when the type is one of them
** (code in *rc), 0 when it is not. */
int integer_value(const sqlvar *v, int64_t *out, int32_t *rc)
{
    *rc = 0;
    // The return value and *rc answer different questions: 1 with a nonzero *rc means the type
    // belongs here but the value does not fit. DECIMAL, INT8 and text return 0, and the caller
    // tries another way.
    switch (low(v->sqltype)) {
    case SQL_SMALLINT: *out = i16(v); return 1;
    case SQL_INTEGER:
    case SQL_SERIAL:
    case SQL_DATE: *out = i32(v); return 1;
    case SQL_BIGINT:
    case SQL_BIGSERIAL: *out = i64(v); return 1;
    case SQL_FLOAT: *rc = from_double(f64(v), INT64_MIN, INT64_MAX, out); return 1;
    case SQL_SMALLFLOAT: *rc = from_double(f32(v), INT64_MIN, INT64_MAX, out); return 1;
    // Any nonzero byte becomes 1, so two true values with different bytes still compare equal.
    case SQL_BOOLEAN: *out = v->sqlvalue[0] != 0 ? 1 : 0; return 1;
    default: return 0;
    }
}

} // namespace

// Gives the kind for compare_as, or a negative number when the types cannot be compared. The left
// type chooses the row, so swapping the sides can change the kind: INTEGER against SMALLINT is
// kind 1 (32-bit), SMALLINT against INTEGER is kind 5 (decimal).
int32_t mvu_compare_kind(int32_t left_type, int32_t right_type)
{
    int32_t l = low(left_type), r = low(right_type);
    // Codes above 25 are settled here and do not reach the table. BOOLEAN against BIGINT ends as
    // -1, since neither row_kind test accepts that pair.
    if (l > 25 || r > 25) {
        if (l == SQL_BOOLEAN) return row_kind(k_bool_row, r, l);
        if (r == SQL_BOOLEAN) return row_kind(k_bool_row, l, r);
        if (l == SQL_BIGINT || l == SQL_BIGSERIAL) return row_kind(k_bigint_row, r, SQL_BIGINT);
        if (r == SQL_BIGINT || r == SQL_BIGSERIAL) return row_kind(k_bigint_row, l, SQL_BIGINT);
        return -1;
    }
    // Left codes 19 to 25 can only meet a right type 24, and then as character data (kind 0).
    if (l >= 19) return r == 24 ? 0 : -1;
    if (r == 24) return 0;
    if (r == 23 && (l == 2 || l == 3 || l == 7)) return 0;
    // With this test both codes are between 0 and 18, as low() cannot give a negative number, and
    // they may index the table.
    if (r >= 19) return -1;
    return k_kind[l][r];
}

// Converts to 32 bits for kinds 1, 2 and 6. Text is parsed, the types known to integer_value are
// range-checked, and what is left goes through a decimal. A failure is written as a message,
// stored in *status and returned as -1.
int sqlvar_to_long(const sqlvar *v, int32_t *out, int32_t *status)
{
    *status = 0;
    int64_t x = 0;
    int32_t rc = 0;
    int32_t t = low(v->sqltype);
    if (t == SQL_CHAR || t == SQL_VARCHAR) {
        rc = parse_integer(text_of(v), INT32_MIN, INT32_MAX, &x);
    } else if (integer_value(v, &x, &rc)) {
        // integer_value delivers 64 bits, so a BIGINT of 5000000000 has to be refused here before
        // the cast would cut it down.
        if (rc == 0 && (x < INT32_MIN || x > INT32_MAX)) rc = MVU_E_RANGE;
    } else if (t == SQL_DATETIME || t == SQL_BYTE || t == SQL_TEXT || t == SQL_INTERVAL) {
        rc = -1;
    } else {
        dec_t d;
        // A failed sqlvar_to_decimal leaves its own code in rc, which is kept. If only dec_to_long
        // fails, rc is still 0 and becomes MVU_E_RANGE, so a failure cannot leave with status 0.
        if (sqlvar_to_decimal(v, &d, &rc) != 0 || dec_to_long(&d, out) != 0) {
            if (rc == 0) rc = MVU_E_RANGE;
            MSGW(MSG_ERROR, "Unable to convert type(%d) to decimal (%d).", t, rc);
            return fail_status(status, rc);
        }
        MVU_DBG(DBG_HIGH | DBG_EVAL, "Value of long %d", *out);
        return 0;
    }
    if (rc != 0) {
        MSGW(MSG_ERROR, "Unable to convert type(%d) to decimal (%d).", t, rc);
        return fail_status(status, rc);
    }
    *out = static_cast<int32_t>(x);
    MVU_DBG(DBG_HIGH | DBG_EVAL, "Value of long %d", *out);
    return 0;
}

// Converts to 64 bits for kinds 52 and 53. INT8 and SERIAL8 need a branch of their own, because
// their values are a structure and not a plain 64-bit integer.
int sqlvar_to_bigint(const sqlvar *v, int64_t *out, int32_t *status)
{
    *status = 0;
    int32_t rc = 0;
    int32_t t = low(v->sqltype);
    // The lower bound passed for text is one above INT64_MIN: "-9223372036854775807" converts,
    // "-9223372036854775808" is out of range.
    if (t == SQL_CHAR || t == SQL_VARCHAR) {
        /* All 64 bits of the text (a 32-bit read would wrap). */
        rc = parse_integer(text_of(v), INT64_MIN + 1, INT64_MAX, out);
    } else if (integer_value(v, out, &rc)) {
    } else if (t == SQL_INT8 || t == SQL_SERIAL8) {
        qrv_int8_t i8;
        memcpy(&i8, v->sqlvalue, sizeof i8);
        if (int8_to_long8_2(&i8, out) != 0) rc = MVU_E_RANGE;
    } else if (t == SQL_DATETIME || t == SQL_BYTE || t == SQL_TEXT || t == SQL_INTERVAL) {
        rc = -1;
    } else {
        dec_t d;
        // Either step failing is reported as MVU_E_RANGE here; the code from the decimal
        // conversion is not passed on.
        if (sqlvar_to_decimal(v, &d, &rc) != 0 || long8_from_dec(&d, out) != 0) rc = MVU_E_RANGE;
    }
    if (rc != 0) {
        MSGW(MSG_ERROR, "Unable to convert type(%d) to decimal (%d).", t, rc);
        return fail_status(status, rc);
    }
    MVU_DBG(DBG_HIGH | DBG_EVAL, "Value of bigint %lld", static_cast<long long>(*out));
    return 0;
}

// Converts to double for kind 3. The integer types cannot fail here, so they return straight from
// the switch; the others break to the shared message at the end with their code in rc.
int sqlvar_to_double(const sqlvar *v, double *out, int32_t *status)
{
    *status = 0;
    int32_t t = low(v->sqltype);
    int32_t rc = 0;
    switch (t) {
    case SQL_CHAR:
    case SQL_VARCHAR: {
        std::string s = trimmed(text_of(v));
        char *end = nullptr;
        *out = strtod(s.c_str(), &end);
        // strtod must use the whole trimmed text, as in parse_integer. It also accepts "inf" and
        // "nan" and gives infinity for "1e999"; those pass this test and are caught by the finite
        // check as MVU_E_RANGE.
        if (s.empty() || end != s.c_str() + s.size()) rc = MVU_E_NOTNUMBER;
        else if (!std::isfinite(*out)) rc = MVU_E_RANGE;
        if (rc != 0) {
            MSGW(MSG_ERROR, "Unable to convert[%s] type(%s-%d) to double (%d).", s.c_str(), sql_type_name(t), t, rc);
            return fail_status(status, rc);
        }
        return 0;
    }
    case SQL_SMALLINT: *out = i16(v); return 0;
    case SQL_INTEGER:
    case SQL_SERIAL:
    case SQL_DATE: *out = i32(v); return 0;
    // A double holds 53 bits exactly, so a larger BIGINT is rounded: 9007199254740993 becomes
    // 9007199254740992.
    case SQL_BIGINT:
    case SQL_BIGSERIAL: *out = static_cast<double>(i64(v)); return 0;
    case SQL_FLOAT: *out = f64(v); return 0;
    case SQL_SMALLFLOAT: *out = f32(v); return 0;
    case SQL_DECIMAL:
    case SQL_MONEY: {
        dec_t d;
        memcpy(&d, v->sqlvalue, sizeof d);
        rc = dec_to_double(&d, out);
        if (rc == 0) return 0;
        break;
    }
    default: rc = -1; break;
    }
    MSGW(MSG_ERROR, "Unable to convert type(%s-%d) to double (%d).", sql_type_name(t), t, rc);
    return fail_status(status, rc);
}

// Converts to dec_t for kinds 4, 5 and 8, and is the middle step for the integer and boolean
// conversions of types they do not read themselves. A type without a case here is therefore
// refused for those callers as well.
int sqlvar_to_decimal(const sqlvar *v, dec_t *out, int32_t *status)
{
    *status = 0;
    int32_t t = low(v->sqltype);
    int32_t rc = 0;
    switch (t) {
    case SQL_CHAR:
    case SQL_VARCHAR: {
        std::string s = trimmed(text_of(v));
        // An empty text is settled before the library call, so that it gets the same code as in
        // the other number conversions.
        rc = s.empty() ? MVU_E_NOTNUMBER : dec_from_text(s.c_str(), static_cast<int32_t>(s.size()), out);
        if (rc != 0) {
            MSGW(MSG_ERROR, "Unable to convert[%s] type(%s-%d) to decimal (%d).", s.c_str(), sql_type_name(t), t, rc);
            return fail_status(status, rc);
        }
        return 0;
    }
    case SQL_SMALLINT: rc = dec_from_long(i16(v), out); break;
    case SQL_INTEGER:
    case SQL_SERIAL:
    case SQL_DATE: rc = dec_from_long(i32(v), out); break;
    case SQL_FLOAT: rc = dec_from_double(f64(v), out); break;
    case SQL_SMALLFLOAT: rc = dec_from_float(f32(v), out); break;
    case SQL_BIGINT:
    case SQL_BIGSERIAL: rc = long8_to_dec(i64(v), out); break;
    // Both types hold a dec_t in the value buffer, so the bytes are copied as they are.
    case SQL_DECIMAL:
    case SQL_MONEY: memcpy(out, v->sqlvalue, sizeof *out); break;
    default: rc = -1; break;
    }
    if (rc != 0) {
        MSGW(MSG_ERROR, "Unable to convert type(%s-%d) to decimal (%d).", sql_type_name(t), t, rc);
        return fail_status(status, rc);
    }
    return 0;
}

// Converts to the INT8 structure for kinds 17 and 18. Both sides have to be brought into that form
// because int8_compare works on it and not on a plain integer.
int sqlvar_to_int8(const sqlvar *v, qrv_int8_t *out, int32_t *status)
{
    *status = 0;
    int32_t t = low(v->sqltype);
    int32_t rc = 0;
    switch (t) {
    case SQL_CHAR:
    case SQL_VARCHAR: {
        std::string s = trimmed(text_of(v));
        rc = s.empty() ? MVU_E_NOTNUMBER : int8_from_text(s.c_str(), static_cast<int32_t>(s.size()), out);
        if (rc != 0) {
            MSGW(MSG_ERROR, "Unable to convert[%s] type(%s-%d) to int8 (%d).", s.c_str(), sql_type_name(t), t, rc);
            return fail_status(status, rc);
        }
        return 0;
    }
    case SQL_SMALLINT: rc = int8_from_long(i16(v), out); break;
    case SQL_INTEGER:
    case SQL_SERIAL:
    case SQL_DATE: rc = int8_from_long(i32(v), out); break;
    case SQL_FLOAT: rc = int8_from_double(f64(v), out); break;
    case SQL_SMALLFLOAT: rc = int8_from_float(f32(v), out); break;
    case SQL_DECIMAL:
    case SQL_MONEY: {
        dec_t d;
        memcpy(&d, v->sqlvalue, sizeof d);
        rc = int8_from_dec(&d, out);
        break;
    }
    case SQL_BIGINT:
    case SQL_BIGSERIAL: rc = int8_from_long8(i64(v), out); break;
    case SQL_INT8:
    case SQL_SERIAL8: memcpy(out, v->sqlvalue, sizeof *out); break;
    default: rc = -1; break;
    }
    if (rc != 0) {
        MSGW(MSG_ERROR, "Unable to convert type(%s-%d) to int8 (%d).", sql_type_name(t), t, rc);
        return fail_status(status, rc);
    }
    return 0;
}

// Converts to 0 or 1 for kind 45. Numbers are true when nonzero.
int sqlvar_to_boolean(const sqlvar *v, int32_t *out, int32_t *status)
{
    *status = 0;
    int32_t t = low(v->sqltype);
    int64_t x = 0;
    int32_t rc = 0;
    if (t == SQL_CHAR || t == SQL_VARCHAR) {
        // Only the first character counts and blanks are not trimmed: "true" and "T" give 1, while
        // "f", "1", " t" and an empty text give 0. No text is refused here, unlike in the number
        // conversions.
        std::string s = text_of(v);
        *out = !s.empty() && (s[0] == 't' || s[0] == 'T') ? 1 : 0;
    } else if (integer_value(v, &x, &rc)) {
        *out = x != 0 ? 1 : 0;
    } else if (t == SQL_DATETIME || t == SQL_BYTE || t == SQL_TEXT || t == SQL_INTERVAL) {
        rc = -1;
    } else {
        dec_t d;
        int32_t l = 0;
        // Keeps the decimal conversion's own code if there is one and uses MVU_E_RANGE when only
        // dec_to_long failed.
        if (sqlvar_to_decimal(v, &d, &rc) != 0 || dec_to_long(&d, &l) != 0) rc = rc != 0 ? rc : MVU_E_RANGE;
        *out = l != 0 ? 1 : 0;
    }
    if (rc != 0) {
        MSGW(MSG_ERROR, "Unable to convert type(%d) to boolean (%d).", t, rc);
        return fail_status(status, rc);
    }
    MVU_DBG(DBG_HIGH | DBG_EVAL, "Value of boolean %d", *out);
    return 0;
}

// Converts to a day number for kind 7. FLOAT and DECIMAL are left out on purpose of the type list,
// so they end as -1 and are not truncated to a day.
int sqlvar_to_date(const sqlvar *v, int32_t *out, int32_t *status)
{
    *status = 0;
    int32_t t = low(v->sqltype);
    int32_t rc = 0;
    int64_t x = 0;
    if (t == SQL_CHAR || t == SQL_VARCHAR) {
        std::string s = trimmed(text_of(v));
        // "today" in any case is looked up at each conversion, so a constant "today" is worked out
        // when the tree is mapped and again for each row compared.
        if (str_compare_nocase(s.c_str(), "today") == 0) date_today(out);
        else rc = date_from_text(s.c_str(), out);
    } else if (t == SQL_SMALLINT || t == SQL_INTEGER || t == SQL_SERIAL || t == SQL_DATE || t == SQL_BIGINT ||
               t == SQL_BIGSERIAL) {
        // The return value can be ignored, since integer_value handles each type listed in this
        // branch. The test after it matters for BIGINT and BIGSERIAL, which can exceed a 32-bit
        // day number.
        integer_value(v, &x, &rc);
        if (x < INT32_MIN || x > INT32_MAX) rc = MVU_E_RANGE;
        *out = static_cast<int32_t>(x);
    } else if (t == SQL_DATETIME) {
        dtime_t d;
        memcpy(&d, v->sqlvalue, sizeof d);
        rc = dtime_to_date(&d.dt_value, d.dt_qualifier, out);
    } else {
        rc = -1;
    }
    if (rc != 0) {
        MSGW(MSG_ERROR, "Unable to convert type(%d) to date (%d).", t, rc);
        return fail_status(status, rc);
    }
    MVU_DBG(DBG_HIGH | DBG_EVAL, "Convert type(%d) to date (%ld).", t, static_cast<long>(*out));
    return 0;
}

// The caller must set out->dt_qualifier first: it is an input here and tells which fields the
// result is to have. compare_as and bind_comparison do so.
int sqlvar_to_datetime(const sqlvar *v, dtime_t *out, int32_t *status)
{
    *status = 0;
    int32_t t = low(v->sqltype);
    int32_t rc = 0;
    if (t == SQL_CHAR || t == SQL_VARCHAR) {
        std::string s = trimmed(text_of(v));
        rc = rt_datetime_from_text(s.c_str(), &out->dt_value, out->dt_qualifier);
    } else if (t == SQL_DATE) {
        rc = dtime_from_date(i32(v), &out->dt_value, out->dt_qualifier);
    } else if (t == SQL_DATETIME) {
        // Copied to an aligned local, then extended from the value's own qualifier to the one in
        // out.
        dtime_t d;
        memcpy(&d, v->sqlvalue, sizeof d);
        rc = dtime_extend(&d, out);
    } else {
        rc = -1;
    }
    if (rc != 0) {
        MSGW(MSG_ERROR, "Unable to convert type(%d) to datetime (%d).", t, rc);
        return fail_status(status, rc);
    }
    return 0;
}

// As with sqlvar_to_datetime, out->dt_qualifier is an input that the caller sets before the call.
// Only text and INTERVAL values convert.
int sqlvar_to_interval(const sqlvar *v, intrvl_t *out, int32_t *status)
{
    *status = 0;
    int32_t t = low(v->sqltype);
    int32_t rc = 0;
    if (t == SQL_CHAR || t == SQL_VARCHAR) {
        std::string s = trimmed(text_of(v));
        rc = rt_interval_from_text(s.c_str(), &out->dt_value, out->dt_qualifier);
        if (rc != 0) {
            MSGW(MSG_ERROR, "Unable to convert[%s] type(%d) to interval (%d).", s.c_str(), t, rc);
            return fail_status(status, rc);
        }
        return 0;
    }
    if (t == SQL_INTERVAL) {
        intrvl_t iv;
        memcpy(&iv, v->sqlvalue, sizeof iv);
        rc = intv_extend(&iv, out);
    } else {
        rc = -1;
    }
    if (rc != 0) {
        MSGW(MSG_ERROR, "Unable to convert type(%d) to interval (%d).", t, rc);
        return fail_status(status, rc);
    }
    return 0;
}

namespace {

/* The DATETIME qualifier a value stands for in a kind-10 comparison: its
** own for a DATETIME, YEAR TO DAY for a DATE, none (-1) otherwise. */
int32_t datetime_qualifier(const sqlvar *v)
{
    int32_t t = low(v->sqltype);
    // For a DATETIME sqllen carries the qualifier, not a byte count. The mask keeps the result
    // from being negative, which common_qualifier would take for "none".
    if (t == SQL_DATETIME) return v->sqllen & 0xffff;
    if (t == SQL_DATE) return TU_YEAR_TO_DAY;
    return -1;
}

// Gives the narrowest qualifier that covers both: the earlier start and the later end. A qualifier
// holds the digit count above bit 7, the start field in bits 4 to 7 and the end field in bits 0 to
// 3. With TU_YEAR as 0, 0x0804 and 0x066a give start 0, end 10 and 14 digits, so 0x0e0a.
int32_t common_qualifier(int32_t a, int32_t b)
{
    // A side without a qualifier, such as text, takes the other side's.
    if (a < 0) return b;
    if (b < 0) return a;
    int32_t start = std::min((a >> 4) & 0xf, (b >> 4) & 0xf), end = std::max(a & 0xf, b & 0xf);
    // A leading year has four digits, any other leading field two.
    int32_t width = start == TU_YEAR ? 4 : 2;
    return ((end - start + width) << 8) | (start << 4) | end;
}

template <typename T> int32_t order(T a, T b) { return a < b ? -1 : a > b ? 1 : 0; }

/* The character comparison of kind 0: *cmp, or -1 with the status. */
int compare_chars(const sqlvar *l, const sqlvar *r, int32_t *cmp, int32_t *status)
{
    // Both texts are cut at their first NUL or their length before collation. Whatever size of
    // result the collation gives is reduced to -1, 0 or 1 at the end.
    std::string a = text_of(l), b = text_of(r);
    GlLocale *ctx = mvu_locale_context();
    *status = 0;
    if (mvu_locale_single_byte(ctx)) {
        *cmp = rt_nls_compare_chars(ctx, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                    static_cast<int32_t>(b.size()), status);
    } else {
        int32_t la = trimmed_length(a.data(), static_cast<int32_t>(a.size()));
        // Empty sides are settled without the collation call: a left side of trimmed length 0
        // equals only an empty right side and is less than any other, and a non-empty left side is
        // greater than an empty right one.
        if (la == 0) *cmp = b.empty() ? 0 : -1;
        else if (b.empty()) *cmp = 1;
        else *cmp = rt_nls_compare_chars(ctx, a.data(), la, b.data(), static_cast<int32_t>(b.size()), status);
        MVU_DBG(DBG_HIGH | DBG_EVAL, "ROZ compare  status %d", *status);
    }
    if (*status != 0) {
        MSGW(MSG_ERROR, "Unable to compare character strings %d.", *status);
        return -1;
    }
    *cmp = order(*cmp, 0);
    return 0;
}

/* Converts both values to kind and compares them: 0 with *cmp, 1 when a
** conversion failed (written), -1 when the values cannot be compared. */
int compare_as(int32_t kind, const sqlvar *l, const sqlvar *r, int32_t *cmp, int32_t *status)
{
    // Holds the right side's code apart from *status, as each conversion starts by clearing the
    // status it is given.
    int32_t s2 = 0;
    switch (kind) {
    // A failed collation gives -1, which stops the evaluation; a failed conversion in the other
    // kinds gives 1 and only means no match.
    case 0: return compare_chars(l, r, cmp, status) == 0 ? 0 : -1;
    case 1:
    case 2:
    case 6: {
        int32_t a, b;
        int32_t lt = low(l->sqltype), rt = low(r->sqltype);
        if ((lt == SQL_INTEGER || lt == SQL_SERIAL) && (rt == SQL_INTEGER || rt == SQL_SERIAL)) {
            /* The common case read directly. */
            *cmp = order(i32(l), i32(r));
            return 0;
        }
        if (sqlvar_to_long(l, &a, status) != 0 || sqlvar_to_long(r, &b, &s2) != 0) break;
        *cmp = order(a, b);
        return 0;
    }
    case 3: {
        double a, b;
        if (sqlvar_to_double(l, &a, status) != 0 || sqlvar_to_double(r, &b, &s2) != 0) break;
        *cmp = order(a, b);
        return 0;
    }
    // Comparing as decimals keeps fractions: SMALLINT 2 against DECIMAL 2.5 is less, where a
    // 32-bit conversion could not hold the .5.
    case 4:
    case 5:
    case 8: {
        dec_t a, b;
        if (sqlvar_to_decimal(l, &a, status) != 0 || sqlvar_to_decimal(r, &b, &s2) != 0) break;
        *cmp = dec_compare(&a, &b);
        return 0;
    }
    case 7: {
        int32_t a, b;
        if (sqlvar_to_date(l, &a, status) != 0 || sqlvar_to_date(r, &b, &s2) != 0) break;
        *cmp = order(a, b);
        return 0;
    }
    case 10: {
        dtime_t a{}, b{};
        // Both sides need the same qualifier before converting, because dec_compare sees only the
        // digits. A DATE against a YEAR TO SECOND value is therefore brought to YEAR TO SECOND
        // first.
        a.dt_qualifier = b.dt_qualifier =
            static_cast<int16_t>(common_qualifier(datetime_qualifier(l), datetime_qualifier(r)));
        if (sqlvar_to_datetime(l, &a, status) != 0 || sqlvar_to_datetime(r, &b, &s2) != 0) break;
        *cmp = dec_compare(&a.dt_value, &b.dt_value);
        return 0;
    }
    case 14: {
        intrvl_t a{}, b{};
        // The qualifier comes from the side that is an INTERVAL, and text on the other side is
        // read with it. Between two intervals the right one is extended to the left one's
        // qualifier.
        int32_t q = low(l->sqltype) == SQL_INTERVAL ? l->sqllen : r->sqllen;
        a.dt_qualifier = b.dt_qualifier = static_cast<int16_t>(q);
        if (sqlvar_to_interval(l, &a, status) != 0 || sqlvar_to_interval(r, &b, &s2) != 0) break;
        *cmp = dec_compare(&a.dt_value, &b.dt_value);
        return 0;
    }
    case 17:
    case 18: {
        qrv_int8_t a, b;
        if (sqlvar_to_int8(l, &a, status) != 0 || sqlvar_to_int8(r, &b, &s2) != 0) break;
        *cmp = int8_compare(&a, &b);
        return 0;
    }
    // Tells only equal from unequal: *cmp is 1 for any unequal pair, whichever side is true.
    case 45: {
        int32_t a, b;
        if (sqlvar_to_boolean(l, &a, status) != 0 || sqlvar_to_boolean(r, &b, &s2) != 0) break;
        *cmp = a == b ? 0 : 1;
        return 0;
    }
    case 52:
    case 53: {
        int64_t a, b;
        if (sqlvar_to_bigint(l, &a, status) != 0 || sqlvar_to_bigint(r, &b, &s2) != 0) break;
        *cmp = order(a, b);
        return 0;
    }
    // The table also holds kinds without a branch here, such as 9 or 13; they end as values that
    // cannot be compared.
    default: return -1;
    }
    // If the left conversion failed, its code stands and the right one was not tried. If not, s2
    // holds the right side's code.
    if (*status == 0) *status = s2;
    return 1;
}

// Writing the value also clears the indicator. mvu_excmp_sqlvar sets it to 1 beforehand, so a
// result that did not pass through here stays marked as having no answer.
void set_result(sqlvar *result, int32_t value)
{
    result->sqlvalue[0] = static_cast<char>(value);
    *result->sqlnull = 0;
}

} // namespace

// Compares two values into a BOOLEAN result that the caller supplies with storage for value and
// indicator. There are three outcomes: 0 with indicator 0 is an answer; 0 with indicator 1 is no
// answer, from a null operand or a value that does not convert; -1 means the two cannot be
// compared at all.
int mvu_excmp_sqlvar(const sqlvar *left, int32_t op, const sqlvar *right, sqlvar *result, int32_t *status)
{
    *status = 0;
    if (result == nullptr || low(result->sqltype) != SQL_BOOLEAN || result->sqlvalue == nullptr ||
        result->sqlnull == nullptr) {
        MSGW(MSG_ERROR, "Result variable not properly set");
        return -1;
    }
    *result->sqlnull = 1;
    int32_t lt = low(left->sqltype), rt = low(right->sqltype);
    // Has to come before the general null test, which would leave IS NULL on a null value without
    // an answer. One side must be the SQL_NULL marker; the other is the value being asked about.
    if (op == MVU_OP_ISNULL || op == MVU_OP_NOTNULL) {
        if (lt != SQL_NULL && rt != SQL_NULL) {
            MSGW(MSG_ERROR, "Comparing NULLS types ( %d %s , %d %s ) ", lt, sql_type_name(lt), rt, sql_type_name(rt));
            MSGW(MSG_ERROR, "Unable to compare nulls");
            return -1;
        }
        const sqlvar *other = lt == SQL_NULL ? right : left;
        bool null = is_null(other);
        set_result(result, op == MVU_OP_ISNULL ? null : !null);
        return 0;
    }
    // A null operand leaves the indicator at 1 whatever the operator, so c <> 5 does not match a
    // row where c is null.
    if (is_null(left) || is_null(right)) {
        MVU_DBG(DBG_HIGH | DBG_EVAL, "Operator %s  compare means %d  status %d result %d", mvu_op_name(op), 0, 0, -1);
        return 0;
    }
    if (op == MVU_OP_MATCH || op == MVU_OP_NMATCH || op == MVU_OP_LIKE || op == MVU_OP_NLIKE) {
        if (!is_char(lt) || !is_char(rt)) {
            *status = MVU_E_TYPES;
            MSGW(MSG_ERROR, "Comparing types ( %d %s , %d %s ) ", lt, sql_type_name(lt), rt, sql_type_name(rt));
            return -1;
        }
        if (right->sqlvflags & MVU_SQLVAR_TERMINATED) {
            /* A constant of ours: its text is terminated at its length. */
            set_result(result, mvu_match_op_trimmed(left->sqlvalue, left->sqllen, right->sqlvalue, right->sqllen, op));
            return 0;
        }
        // A pattern without the flag may lack a terminator, so it is copied; the copy ends with a
        // NUL at its own length.
        std::string pattern = text_of(right);
        set_result(result, mvu_match_op_trimmed(left->sqlvalue, left->sqllen, pattern.c_str(),
                                                static_cast<int32_t>(pattern.size()), op));
        return 0;
    }
    int32_t kind = mvu_compare_kind(left->sqltype, right->sqltype);
    if (kind < 0) {
        *status = -1;
        MSGW(MSG_ERROR, "Error determining comparision type.");
        return -1;
    }
    int32_t cmp = 0;
    int rc = compare_as(kind, left, right, &cmp, status);
    if (rc < 0) return -1;
    if (rc > 0) return 0; /* a value that does not convert matches nothing */
    int32_t r = 0;
    // The six relational operators are all read off the one three-way result: for 3 against 5 cmp
    // is -1, so NE, LE and LT give 1 and EQ, GE and GT give 0.
    switch (op) {
    case MVU_OP_EQ: r = cmp == 0; break;
    case MVU_OP_NE: r = cmp != 0; break;
    case MVU_OP_LE: r = cmp <= 0; break;
    case MVU_OP_LT: r = cmp < 0; break;
    case MVU_OP_GE: r = cmp >= 0; break;
    case MVU_OP_GT: r = cmp > 0; break;
    default:
        MSGW(MSG_ERROR, "Error determining comparision type.");
        return -1;
    }
    set_result(result, r);
    MVU_DBG(DBG_HIGH | DBG_EVAL, "Operator %s  compare means %d  status %d result %d", mvu_op_name(op), cmp,
            *status, r);
    return 0;
}

namespace {

/* Frees a constant's record and its own storage. */
void free_constant(sqlvar *v)
{
    // Nodes other than constants and columns hold neither record, so null is common here. The
    // value buffer goes to free(), which means a text taken over by MVU_CreateConstant must have
    // come from malloc.
    if (v == nullptr) return;
    free(v->sqlvalue);
    free(v->sqlnull);
    free(v);
}

// Relies on the relational operators being numbered without a gap for others between MVU_OP_EQ and
// MVU_OP_GT; eval_leaf uses the same range.
bool is_comparison(int32_t op)
{
    return (op >= MVU_OP_EQ && op <= MVU_OP_GT) || op == MVU_OP_MATCH || op == MVU_OP_NMATCH || op == MVU_OP_LIKE ||
           op == MVU_OP_NLIKE || op == MVU_OP_ISNULL || op == MVU_OP_NOTNULL;
}

/* The operator with its operands swapped (5 < c is c > 5); -1 when it
** has no mirror. */
int32_t mirrored(int32_t op)
{
    switch (op) {
    case MVU_OP_EQ:
    case MVU_OP_NE:
    case MVU_OP_ISNULL:
    case MVU_OP_NOTNULL: return op;
    case MVU_OP_LT: return MVU_OP_GT;
    case MVU_OP_GT: return MVU_OP_LT;
    case MVU_OP_LE: return MVU_OP_GE;
    case MVU_OP_GE: return MVU_OP_LE;
    // The pattern operators end here, since they need the pattern on the right: a constant LIKE a
    // column is refused.
    default: return -1;
    }
}

// Writes the one message shared by the shape errors and returns -1, so that callers can return its
// result directly.
int refuse_shape()
{
    MSGW(MSG_ERROR, "Filtered condition must compare a column with a constant");
    return -1;
}

/* Binds one comparison node (column on the left after mirroring) and
** checks its kind and constant against the mapped source column. */
int bind_comparison(mvu_handle_t *h, mvu_filter_node_t *n)
{
    mvu_filter_node_t *l = n->left, *r = n->right;
    if (l == nullptr || r == nullptr) return refuse_shape();
    // The node is rewritten in place, because eval_leaf and the checks below expect the column on
    // the left and the constant on the right. Operator and operands must change together: swapping
    // 5 < c without turning < into > would reverse its meaning.
    if (l->op == MVU_OP_CONS && r->op == MVU_OP_COL) {
        int32_t m = mirrored(n->op);
        // Tested before anything is changed, so a refused node keeps its form.
        if (m < 0) return refuse_shape();
        n->op = m;
        n->left = r;
        n->right = l;
        l = n->left;
        r = n->right;
    }
    if (l->op != MVU_OP_COL || r->op != MVU_OP_CONS || l->column == nullptr || r->value == nullptr)
        return refuse_shape();
    std::string name = text_of(l->column);
    MVU_DBG(DBG_LOW | DBG_EVAL, "Filtered column \"%s\"", name.c_str());
    // The index is a position in ah_colmap, and eval_leaf uses it unchanged on the row's SQLDA, so
    // both must list the columns in the same order. Names are compared without regard to case, and
    // the first of several equal names wins.
    l->colindex = -1;
    for (int32_t k = 0; k < h->ah_colmapsize; k++)
        if (str_compare_nocase(h->ah_colmap[k].src_name, name.c_str()) == 0) {
            l->colindex = k;
            break;
        }
    if (l->colindex < 0) {
        MSGW(MSG_ERROR, "Filtered column \"%s\" must be in SELECT list", name.c_str());
        return -1;
    }
    mvu_column_t *src = nullptr;
    if (MVU_GetColumnByNumber(h->ah_srctab, static_cast<int32_t>(h->ah_colmap[l->colindex].src_colno), &src) != 0)
        return 0; /* no description: the row's own type decides */
    int32_t ct = low(src->type), kt = low(r->value->sqltype);
    if (n->op == MVU_OP_ISNULL || n->op == MVU_OP_NOTNULL) {
        // mvu_excmp_sqlvar answers a null test only against the SQL_NULL marker, so any other
        // constant is refused now and not at the first row.
        if (kt != SQL_NULL) return refuse_shape();
        return 0;
    }
    if (n->op == MVU_OP_MATCH || n->op == MVU_OP_NMATCH || n->op == MVU_OP_LIKE || n->op == MVU_OP_NLIKE) {
        if (!is_char(ct) || !is_char(kt)) {
            MSGW(MSG_ERROR, "Comparing types ( %d %s , %d %s ) ", ct, sql_type_name(ct), kt, sql_type_name(kt));
            return -1;
        }
        return 0;
    }
    // Uses the type from the column's description; for each row the kind is looked up again from
    // the type in the SQLDA.
    int32_t kind = mvu_compare_kind(ct, kt);
    if (kind < 0) {
        MSGW(MSG_ERROR, "Error determining comparision type.");
        return -1;
    }
    /* The constant must convert to the kind (checked once, here). */
    int32_t status = 0, i = 0;
    int64_t b = 0;
    double d = 0;
    dec_t dec;
    qrv_int8_t i8;
    int rc = 0;
    // The converted values are thrown away, only success counts. Kind 0 has nothing to convert and
    // passes through the default.
    switch (kind) {
    case 1: case 2: case 6: rc = sqlvar_to_long(r->value, &i, &status); break;
    case 3: rc = sqlvar_to_double(r->value, &d, &status); break;
    case 4: case 5: case 8: rc = sqlvar_to_decimal(r->value, &dec, &status); break;
    case 7: rc = sqlvar_to_date(r->value, &i, &status); break;
    case 17: case 18: rc = sqlvar_to_int8(r->value, &i8, &status); break;
    case 45: rc = sqlvar_to_boolean(r->value, &i, &status); break;
    case 52: case 53: rc = sqlvar_to_bigint(r->value, &b, &status); break;
    case 10: {
        dtime_t dt{};
        // The same rule as kind 10 in compare_as, with the column's described length standing in
        // for the row value's sqllen.
        dt.dt_qualifier = static_cast<int16_t>(
            common_qualifier(ct == SQL_DATETIME ? src->length & 0xffff : ct == SQL_DATE ? TU_YEAR_TO_DAY : -1,
                             datetime_qualifier(r->value)));
        rc = sqlvar_to_datetime(r->value, &dt, &status);
        break;
    }
    case 14: {
        intrvl_t iv{};
        iv.dt_qualifier = static_cast<int16_t>(ct == SQL_INTERVAL ? src->length : r->value->sqllen);
        rc = sqlvar_to_interval(r->value, &iv, &status);
        break;
    }
    default: break;
    }
    return rc == 0 ? 0 : -1;
}

} // namespace

// Makes a node that holds the given pointers without copying them; mvu_filter_free releases them
// with the tree. The operator decides which arguments are kept: a constant takes value, a column
// takes column, the rest take left and right, and the other arguments are ignored. On failure *out
// is null and the arguments still belong to the caller.
int MVU_CreateExpressionNode(mvu_filter_node_t **out, int32_t op, sqlvar *column, sqlvar *value,
                             mvu_filter_node_t *left, mvu_filter_node_t *right)
{
    *out = nullptr;
    // The zeroed memory matters: freeing and the shape tests rely on unused pointers, next among
    // them, being null.
    mvu_filter_node_t *n = static_cast<mvu_filter_node_t *>(calloc(1, sizeof(mvu_filter_node_t)));
    if (n == nullptr) {
        MSGW(MSG_ERROR, "Out of memory");
        return -1;
    }
    n->op = op;
    // Marks the column as not mapped; eval_leaf returns an error for a negative index.
    n->colindex = -1;
    if (op == MVU_OP_CONS) n->value = value;
    else if (op == MVU_OP_COL) n->column = column;
    else {
        n->left = left;
        n->right = right;
    }
    MVU_DBG(DBG_LOW | DBG_EVAL, "op %s col %p val %p left %p right %p", mvu_op_name(op), static_cast<void *>(column),
            static_cast<void *>(value), static_cast<void *>(left), static_cast<void *>(right));
    *out = n;
    return 0;
}

// Builds a value record with its own indicator. What source points to depends on the type: for
// SQL_CHAR it is the text itself, which the record takes over; for SQL_DECIMAL it is a double; for
// the other types with storage it is the value in its stored form, which is copied.
int MVU_CreateConstant(sqlvar **out, int32_t type, const void *source)
{
    *out = nullptr;
    sqlvar *v = static_cast<sqlvar *>(calloc(1, sizeof(sqlvar)));
    int16_t *ind = static_cast<int16_t *>(calloc(1, sizeof(int16_t)));
    if (v == nullptr || ind == nullptr) {
        free(v);
        free(ind);
        MSGW(MSG_ERROR, "Out of memory");
        return -1;
    }
    v->sqltype = static_cast<int16_t>(type);
    v->sqlnull = ind;
    v->sqlindtype = SQL_SMALLINT;
    v->sqlindlen = 2;
    size_t size = 0;
    switch (type) {
    case SQL_CHAR:
        // The pointer is kept and not copied, and free_constant later frees it, so the caller must
        // not free it or pass a literal. A null text gets length 0 and no MVU_SQLVAR_TERMINATED
        // flag.
        v->sqlvalue = static_cast<char *>(const_cast<void *>(source));
        v->sqllen = v->sqlvalue != nullptr ? static_cast<int32_t>(strlen(v->sqlvalue)) : 0;
        if (v->sqlvalue != nullptr) v->sqlvflags |= MVU_SQLVAR_TERMINATED;
        break;
    case SQL_INTEGER:
    case SQL_DATE: size = 4; break;
    case SQL_DECIMAL: size = sizeof(dec_t); break;
    // Has no storage at all; the negative indicator is what makes is_null true.
    case SQL_NULL:
        *ind = -1;
        break;
    case SQL_DATETIME: size = sizeof(dtime_t); break;
    case SQL_INT8: size = sizeof(qrv_int8_t); break;
    case SQL_BIGINT: size = 8; break;
    default:
        MSGW(MSG_ERROR, "Invalid SQL data type %d", type);
        // No value storage exists at this point, so the indicator and the record are all there is
        // to free.
        free(ind);
        free(v);
        return -1;
    }
    if (size > 0) {
        v->sqlvalue = static_cast<char *>(calloc(1, size));
        // A missing source takes the same way out as failed memory, before anything is read from
        // it.
        if (v->sqlvalue == nullptr || source == nullptr) {
            free_constant(v);
            MSGW(MSG_ERROR, "Out of memory");
            return -1;
        }
        if (type == SQL_DECIMAL) {
            dec_t *d = reinterpret_cast<dec_t *>(v->sqlvalue);
            if (dec_from_double(*static_cast<const double *>(source), d) != 0) {
                free_constant(v);
                MSGW(MSG_ERROR, "Double to decimal conversion error");
                return -1;
            }
            // For a DECIMAL sqllen holds precision and scale, not the byte size.
            v->sqllen = dec_precision_scale(d);
        } else if (type == SQL_DATETIME) {
            memcpy(v->sqlvalue, source, size);
            // The qualifier goes into sqllen, where datetime_qualifier looks for it.
            v->sqllen = reinterpret_cast<dtime_t *>(v->sqlvalue)->dt_qualifier;
        } else {
            memcpy(v->sqlvalue, source, size);
            v->sqllen = type == SQL_INT8 ? 12 : static_cast<int32_t>(size);
        }
    }
    *out = v;
    return 0;
}

// On success the node owns the constant. If the node cannot be made, the constant is released
// here, as nothing else points to it.
int MVU_CreateConstantNode(mvu_filter_node_t **out, int32_t type, const void *source)
{
    *out = nullptr;
    sqlvar *v = nullptr;
    if (MVU_CreateConstant(&v, type, source) != 0) return -1;
    if (MVU_CreateExpressionNode(out, MVU_OP_CONS, nullptr, v, nullptr, nullptr) != 0) {
        free_constant(v);
        return -1;
    }
    return 0;
}

// The name is wrapped as an SQL_CHAR constant and hung on the node's column field, so it follows
// the same rule: the node takes over the text and frees it with the tree. bind_comparison reads it
// back through text_of.
int MVU_CreateColumnNode(mvu_filter_node_t **out, char *name)
{
    *out = nullptr;
    sqlvar *v = nullptr;
    if (MVU_CreateConstant(&v, SQL_CHAR, name) != 0) return -1;
    if (MVU_CreateExpressionNode(out, MVU_OP_COL, v, nullptr, nullptr, nullptr) != 0) {
        free_constant(v);
        return -1;
    }
    return 0;
}

// Checks a tree and binds its columns; a null tree succeeds. It stops at the first failure, so
// after -1 some comparisons may already be bound or mirrored and the tree must not be evaluated.
int MVU_MapFilter(mvu_handle_t *h, mvu_filter_node_t *tree)
{
    MVU_DBG(DBG_LOW | DBG_EVAL, "MVU_MapFilter( %p )", static_cast<void *>(tree));
    std::vector<mvu_filter_node_t *> stack;
    if (tree != nullptr) stack.push_back(tree);
    while (!stack.empty()) {
        mvu_filter_node_t *n = stack.back();
        stack.pop_back();
        if (n->op == MVU_OP_AND || n->op == MVU_OP_OR) {
            if (n->left == nullptr || n->right == nullptr) return refuse_shape();
            // The right child is pushed first so that the left one is popped first, and errors are
            // reported in reading order.
            stack.push_back(n->right);
            stack.push_back(n->left);
        } else if (is_comparison(n->op)) {
            if (bind_comparison(h, n) != 0) {
                MVU_DBG(DBG_LOW | DBG_EVAL, "MVU_MapFilter() FUNCFAIL");
                return -1;
            }
        } else {
            // A bare column or constant cannot be a condition and is refused, as is any other
            // operator.
            return refuse_shape();
        }
    }
    MVU_DBG(DBG_LOW | DBG_EVAL, "MVU_MapFilter() FUNCSUCC");
    return 0;
}

namespace {

/* A stack in a local area of 32 entries that moves to the heap beyond. */
template <typename T> struct small_stack {
    // Entries 0 to 31 live here and the later ones in heap, so heap holds n - 32 entries once n is
    // above 32.
    T local[32];
    std::vector<T> heap;
    size_t n = 0;
    bool empty() const { return n == 0; }
    // Entry 33 is heap[0]. The stack must not be empty.
    T &back() { return n <= 32 ? local[n - 1] : heap[n - 1 - 32]; }
    void push_back(const T &v)
    {
        // Tests n before it grows: with 32 entries stored, the next one goes to the heap.
        if (n < 32) local[n] = v;
        else heap.push_back(v);
        n++;
    }
    void pop_back()
    {
        // Tests n before it shrinks, the mirror of push_back: going from 33 to 32 drops the heap
        // entry, going from 32 to 31 leaves the heap alone.
        if (n > 32) heap.pop_back();
        n--;
    }
};

/* What one evaluation of a tree works with: the handle, whether the
** per-comparison debug lines are off (then the common comparisons are
** decided inline), and the BOOLEAN result value the comparisons fill,
** made only when a comparison is not decided inline (it is evaluated for
** every restored row). */
struct eval_ctx {
    mvu_handle_t *h;
    bool quiet;
    bool result_made = false;
    char boolval = 0;
    // Starts as "no answer"; eval_leaf accepts only an indicator of exactly 0.
    int16_t boolind = 1;
    sqlvar result;

    sqlvar *boolean_result()
    {
        if (!result_made) {
            result = sqlvar{};
            result.sqltype = SQL_BOOLEAN;
            // The record points into this same object, so an eval_ctx must be passed by reference;
            // a copy would have its result write into the first one.
            result.sqlvalue = &boolval;
            result.sqlnull = &boolind;
            result_made = true;
        }
        return &result;
    }
};

/* Nesting the evaluation follows on the C stack before it goes on with an
** explicit stack (a command file may nest conditions thousands deep). */
constexpr int k_eval_depth = 48;

/* One node that is not AND or OR: 0 with *m, or -1. A column compared
** with a constant is compared on the row; anything else matches nothing.
** With the debug lines off, an INTEGER or SERIAL against an INTEGER or
** SERIAL constant and a MATCHES or LIKE of a character value against a
** constant of ours are decided here, exactly as mvu_excmp_sqlvar decides
** them (neither writes anything on these paths). */
int eval_leaf(eval_ctx &ctx, const mvu_filter_node_t *n, uint8_t *m)
{
    *m = 0;
    if (n->left == nullptr || n->right == nullptr || n->left->op != MVU_OP_COL || n->right->op != MVU_OP_CONS)
        return 0;
    int32_t idx = n->left->colindex;
    const sqlda *da = ctx.h->ah_sqlda;
    // An index outside the SQLDA, including the -1 of a column that was not mapped, is an error
    // and not a mismatch, so the row is not silently dropped.
    if (da == nullptr || idx < 0 || idx >= da->sqld || da->sqlvarp == nullptr) return -1;
    const sqlvar *l = &da->sqlvarp[idx];
    const sqlvar *r = n->right->value;
    // The short cuts skip the debug lines of mvu_excmp_sqlvar, so with those on the full path has
    // to be taken.
    if (ctx.quiet && r != nullptr) {
        int32_t lt = low(l->sqltype), rt = low(r->sqltype);
        int32_t op = n->op;
        if (op >= MVU_OP_EQ && op <= MVU_OP_GT && (lt == SQL_INTEGER || lt == SQL_SERIAL) &&
            (rt == SQL_INTEGER || rt == SQL_SERIAL)) {
            // *m is already 0, the same outcome as a null operand has on the full path.
            if (is_null(l) || is_null(r)) return 0;
            int32_t a = i32(l), b = i32(r);
            bool v = false;
            switch (op) {
            case MVU_OP_EQ: v = a == b; break;
            case MVU_OP_NE: v = a != b; break;
            case MVU_OP_LE: v = a <= b; break;
            case MVU_OP_LT: v = a < b; break;
            case MVU_OP_GE: v = a >= b; break;
            // The range test above leaves only MVU_OP_GT for the default.
            default: v = a > b; break;
            }
            *m = v ? 1 : 0;
            return 0;
        }
        // Without the flag the pattern must first be copied, which only the full path does.
        if ((op == MVU_OP_MATCH || op == MVU_OP_NMATCH || op == MVU_OP_LIKE || op == MVU_OP_NLIKE) && is_char(lt) &&
            is_char(rt) && (r->sqlvflags & MVU_SQLVAR_TERMINATED)) {
            if (is_null(l) || is_null(r)) return 0;
            *m = mvu_match_op_trimmed(l->sqlvalue, l->sqllen, r->sqlvalue, r->sqllen, op) != 0 ? 1 : 0;
            return 0;
        }
    }
    int32_t status = 0;
    // No answer and false both end as 0. That loses nothing, because mapping admits only AND, OR
    // and comparisons: with no NOT in a tree, an unknown could not turn into a match later.
    if (mvu_excmp_sqlvar(l, n->op, r, ctx.boolean_result(), &status) != 0) return -1;
    *m = ctx.boolind == 0 && ctx.boolval != 0 ? 1 : 0;
    MVU_DBG(DBG_HIGH | DBG_EVAL, "Match %d Status %d", *m, status);
    return 0;
}

/* The tree evaluated with an explicit stack, post-order: a node is visited
** twice, the second time with both children's results on the result
** stack. Both sides of AND and OR are always evaluated, left first. */
int eval_stacked(eval_ctx &ctx, const mvu_filter_node_t *tree, uint8_t *out)
{
    struct frame {
        const mvu_filter_node_t *node;
        bool expanded;
    };
    small_stack<frame> stack;
    small_stack<uint8_t> results;
    stack.push_back({tree, false});
    while (!stack.empty()) {
        frame f = stack.back();
        stack.pop_back();
        const mvu_filter_node_t *n = f.node;
        if (n->op == MVU_OP_AND || n->op == MVU_OP_OR) {
            if (n->left == nullptr || n->right == nullptr) return -1;
            if (!f.expanded) {
                // Pushed in reverse: the left child is popped first, then the right, and then this
                // node again with both results waiting.
                stack.push_back({n, true});
                stack.push_back({n->right, false});
                stack.push_back({n->left, false});
                continue;
            }
            // The right side was evaluated last, so its result is on top. For (p AND q) OR s with
            // 1, 0 and 1, the results 1 and 0 become 0, then s adds 1, and OR leaves a single 1.
            uint8_t b = results.back();
            results.pop_back();
            uint8_t a = results.back();
            results.pop_back();
            results.push_back(n->op == MVU_OP_AND ? (a && b) : (a || b));
            continue;
        }
        uint8_t m = 0;
        if (eval_leaf(ctx, n, &m) != 0) return -1;
        results.push_back(m);
    }
    *out = results.empty() ? 0 : results.back();
    return 0;
}

/* The same evaluation, in the same order, on the C stack while the tree is
** shallow; deeper subtrees go to eval_stacked. */
int eval_node(eval_ctx &ctx, const mvu_filter_node_t *n, int depth, uint8_t *out)
{
    if (n->op != MVU_OP_AND && n->op != MVU_OP_OR) return eval_leaf(ctx, n, out);
    // Recursion is thus limited to 48 levels. eval_stacked finishes the whole subtree without
    // coming back here.
    if (depth >= k_eval_depth) return eval_stacked(ctx, n, out);
    if (n->left == nullptr || n->right == nullptr) return -1;
    uint8_t a = 0, b = 0;
    if (eval_node(ctx, n->left, depth + 1, &a) != 0) return -1;
    // Evaluated even when the left side already decides the result, so an error on the right is
    // reported at any depth just as eval_stacked reports it.
    if (eval_node(ctx, n->right, depth + 1, &b) != 0) return -1;
    *out = n->op == MVU_OP_AND ? (a && b) : (a || b);
    return 0;
}

} // namespace

// Decides whether the current row in the handle's SQLDA passes the filter. Without a tree each row
// matches. On -1 *match is 0, so the caller has to check the return value to tell an error from a
// mismatch.
int MVU_ProcessFilter(mvu_handle_t *h, mvu_filter_node_t *tree, int *match)
{
    *match = tree == nullptr ? 1 : 0;
    if (tree == nullptr) return 0;
    eval_ctx ctx;
    ctx.h = h;
    // Asked once per row here instead of once per comparison.
    ctx.quiet = !mvu_debug_on(DBG_HIGH | DBG_EVAL);
    uint8_t m = 0;
    if (eval_node(ctx, tree, 0, &m) != 0) return -1;
    *match = m;
    return 0;
}

// Frees the nodes, their next chains and the constants and column names they own. Each node may be
// reachable by one path only, since a shared one would be freed twice.
void mvu_filter_free(mvu_filter_node_t *tree)
{
    std::vector<mvu_filter_node_t *> stack;
    if (tree != nullptr) stack.push_back(tree);
    while (!stack.empty()) {
        mvu_filter_node_t *n = stack.back();
        stack.pop_back();
        // The links are saved on the stack before the node is freed, as they cannot be read
        // afterwards.
        if (n->left != nullptr) stack.push_back(n->left);
        if (n->right != nullptr) stack.push_back(n->right);
        if (n->next != nullptr) stack.push_back(n->next);
        free_constant(n->column);
        free_constant(n->value);
        free(n);
    }
}
