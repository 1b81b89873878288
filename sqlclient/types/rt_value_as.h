/*
** Value accessors: a typed value (rt_value_t) of any type read as one
** particular type (SMALLINT, INTEGER, BIGINT, INT8, double, DECIMAL,
** MONEY, DATE, DATETIME, INTERVAL, BOOLEAN), each with its own rule for
** which source types convert and how, its range errors and its NULL
** result; and the small helpers that go with them (DATETIME digit pairs,
** fitting a DECIMAL to a precision, finiteness of a double).
**
** Every accessor first clears the thread's conversion error and leaves
** its own there (rt_get_conv_error). NULL is the value's negative
** indicator. BYTE and TEXT give -608, a type with no rule -1260.
*/
#ifndef SQLCLIENT_TYPES_RT_VALUE_AS_H
#define SQLCLIENT_TYPES_RT_VALUE_AS_H

#include <cstdint>

#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_value.h"

struct qrv_int8_t;

#define VAL_E_BLOB (-608)
#define VAL_E_NOCONV (-1260)

extern "C" {

/* A 32-bit int meant for 16 bits: NULL -32768; out of range -1214 with
** the value returned unchanged. */
int32_t value_as_smallint(const rt_value_t *value);
/* NULL 0x80000000; -1215 out of range. */
int32_t value_as_int(const rt_value_t *value);
/* NULL 0x8000000000000000; -1215 out of range. */
int64_t value_as_bigint(const rt_value_t *value);
/* 0 or the error; NULL (and every failure) gives sign 0. -406 without
** thread state or memory for a text copy. */
int32_t value_as_int8(const rt_value_t *value, struct qrv_int8_t *out);
/* Callers check NULL first; 0.0 on failure. */
double value_as_double(const rt_value_t *value);
/* *is_null 1 and 0.0 for NULL or empty or blank character text. */
double value_as_double_null(const rt_value_t *value, int16_t *is_null);
/* 0 or the error; NULL gives a NULL decimal. Character text without a
** pointer leaves out untouched. MONEY text is made plain first. */
int32_t value_as_decimal(const rt_value_t *value, dec_t *out);
int32_t value_as_money(const rt_value_t *value, dec_t *out);
/* Day number; NULL 0x80000000; -1210 outside the DATE range. */
int32_t value_as_date(const rt_value_t *value);
/* The value under q (0: its own qualifier) into out, whose qualifier is
** set to q; returns q. Without thread state 0 and out untouched. */
int32_t value_as_datetime(const rt_value_t *value, dtime_t *out, int32_t q);
int32_t value_as_interval(const rt_value_t *value, intrvl_t *out, int32_t q);
/* One byte: 1, 0, or 0xff for NULL and failures. 0 or the error. */
int32_t value_as_boolean(const rt_value_t *value, uint8_t *out);
/* A DATETIME's month, day and year (0, 0, 0 when it cannot be extended
** to YEAR TO DAY). Always 0. */
int32_t value_as_mdy(const rt_value_t *value, int16_t *month, int16_t *day, int16_t *year);
/* The decimal's digits as q's (d + (q & 1) + 1) / 2 pairs into out, no
** more. 0 or -1268 (nothing written). */
int32_t dtime_to_digit_pairs(const dec_t *value, int32_t q, uint8_t *out);
/* Rounds d in place to the target (P << 8) | S (S 255: P significant
** digits); -1 when the integer part does not fit, else 0. */
int32_t dec_fit_precision(dec_t *d, int32_t target);
/* 1 unless x is NaN or infinite. */
int32_t double_is_finite(double x);
/* Character text through DECIMAL to double: -1213 (text), -1223. */
double value_text_as_double(const rt_value_t *value);
}

#endif
