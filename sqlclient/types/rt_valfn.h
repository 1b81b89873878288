/*
** The boolean side of the typed value operators and the DATE and DATETIME
** value functions of expression evaluation: the truth of a value of any
** type, three-valued AND, OR and NOT over SMALLINT truth values, IS NULL and
** IS NOT NULL, conversion to DATE, EXTEND, a number as an INTERVAL,
** CURRENT, a DATETIME from a time in seconds, DAY, MONTH, YEAR, WEEKDAY and
** MDY; and three small helpers of the evaluator (signed byte comparison,
** the n-th node of a linked list).
**
** A truth value is a SMALLINT whose 32-bit storage holds 0 or 1; a NULL
** truth value has indicator -1. The operator codes are rt_valop.h's.
** Conversion failures of the accessors are left in the calling thread's
** conversion status (rt_get_conv_error) unless a function says it returns
** them.
*/
#ifndef SQLCLIENT_TYPES_RT_VALFN_H
#define SQLCLIENT_TYPES_RT_VALFN_H

#include <cstdint>

#include "sqlclient/types/rt_value.h"

struct rt_thread_block_t;

/* The flag of a type code that marks a value read as BOOLEAN. */
#define SQL_FLAG_BOOLEAN_LIKE 0x4000
/* The extended type id of BOOLEAN as a user-defined type. */
#define SQL_XID_BOOLEAN 5

extern "C" {

/* Turns value in place into a SMALLINT truth value (indicator kept):
** character text true unless its first byte is a digit and it reads as the
** integer 0; FLOAT and SMALLFLOAT not 0.0 (NaN true); DECIMAL, MONEY,
** DATETIME and INTERVAL not zero; INT8, BIGINT and their serials not 0;
** BOOLEAN its byte; SMALLINT, INTEGER, SERIAL, DATE not 0. Any other type
** (BYTE, TEXT, collections, other user-defined types) becomes false with
** -1260 in the conversion status. A NULL value becomes a NULL 0. */
void value_is_true(rt_value_t *value);

/* Three-valued AND / OR of left and right into result (a SMALLINT, value 1
** or 0, indicator -1 when the outcome is unknown). Both operands are left
** as SMALLINT truth values. result may be an operand. Returns 0. */
int32_t value_and(rt_value_t *left, rt_value_t *right, rt_value_t *result);
int32_t value_or(rt_value_t *left, rt_value_t *right, rt_value_t *result);
/* NOT operand into result (NULL stays NULL); the operand is left as a
** truth value. Returns 0. */
int32_t value_not(rt_value_t *operand, rt_value_t *result);
/* IS NULL (op 27) or IS NOT NULL (op 28) of operand into result, a
** non-NULL SMALLINT; any other op gives 0. Returns 0. */
int32_t value_null_test(rt_value_t *operand, rt_value_t *result, int32_t op);

/* operand as a DATE into result (NULL when the day number is the NULL
** date). Returns the conversion status: 0, -1210 out of range, the text
** reader's error, -1260 for a type with no DATE reading. */
int32_t value_to_date(const rt_value_t *operand, rt_value_t *result);

/* EXTEND(operand, qualifier) into result, a DATETIME whose encoded_length
** is the qualifier held in q->v.i32 (also when NULL). 0 or the
** conversion's error; -406 without thread state (value_extend_st takes
** the calling thread's block). */
int32_t value_extend(const rt_value_t *operand, const rt_value_t *q, rt_value_t *result);
int32_t value_extend_st(const rt_value_t *operand, const rt_value_t *q, rt_value_t *result,
                        struct rt_thread_block_t *block);

/* The number operand, counted in the end field's units of the qualifier
** in q->v.i32, as an INTERVAL into result. A start field finer than SECOND
** becomes SECOND (FRACTION TO FRACTION(3) is SECOND(n) TO FRACTION(3)).
** -406 without thread state, the DECIMAL conversion's error, else 0 (an
** INTERVAL that does not fit leaves a NULL result and its error in the
** conversion status). */
int32_t value_to_interval(const rt_value_t *operand, const rt_value_t *q, rt_value_t *result);

/* CURRENT into result: YEAR TO FRACTION(3) when q is null, else extended to
** the qualifier in q->v.i32. 0 or the extension's error; -406 without
** thread state. */
int32_t value_current(const rt_value_t *q, rt_value_t *result);

/* The local time of t (seconds since 1970) as a DATETIME under q (which
** must start at YEAR) into result. 0 or -1268 (result NULL). */
int32_t value_datetime_from_time(int64_t t, int32_t q, rt_value_t *result);

/* DAY (op 69), MONTH (70) or YEAR (71) of operand into result, a SMALLINT
** (encoded_length 0x0400 for YEAR, 0x0200 else, also when NULL). A
** DATETIME that does not start at YEAR is first extended to YEAR TO DAY
** from the current date; any other type is read as a DATE. Outside the
** plain Gregorian calendar without eras the locale's calendar gives the
** parts. 0 or the DATE conversion's or calendar's error (result NULL). */
int32_t value_date_part(int32_t op, const rt_value_t *operand, rt_value_t *result);

/* WEEKDAY of operand into result: SMALLINT 0 Sunday .. 6 Saturday. -406
** without thread state, else the conversion status (result NULL when the
** operand reads as no date). */
int32_t value_weekday(const rt_value_t *operand, rt_value_t *result);

/* MDY(month, day, year) into result, a DATE; any NULL operand gives the
** NULL date. In the plain calendar from the numbers; otherwise the three
** are written in the date format's field order (month, day, year when it
** has none) and read as DATE text, so eras apply. 0, or the failure with
** result untouched. */
int32_t value_mdy(const rt_value_t *month, const rt_value_t *day, const rt_value_t *year, rt_value_t *result);

/* 1 when a and b are equal (char_eq) / differ (char_ne) as signed bytes,
** else 0; char_diff: a - b as signed bytes. */
int32_t char_eq(int32_t a, int32_t b);
int32_t char_ne(int32_t a, int32_t b);
int32_t char_diff(int32_t a, int32_t b);

/* A node of a singly linked list whose first member is its link. */
typedef struct rt_list_link_t {
    struct rt_list_link_t *next;
} rt_list_link_t;

/* The node count links after first (count 0 or less: first); null when the
** list ends before that, or when first is null. */
rt_list_link_t *list_nth(int32_t count, rt_list_link_t *first);
}

#endif
