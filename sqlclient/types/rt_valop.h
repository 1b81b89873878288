/*
** Operators over typed values (rt_value_t): the operator codes, the rule
** that picks the type in which two values are compared or combined, the
** precision word of a result, the six comparisons (MATCHES and LIKE are
** handed to the pattern predicates), and addition, subtraction,
** multiplication, division and negation across the numeric, DATE,
** DATETIME and INTERVAL types.
**
** Operands are converted through the value accessors (rt_value_as.h), so
** every conversion error arrives here through the thread's conversion
** status. The records are the caller's; the result may be one of the
** operands (everything is read before the result is written). Nothing
** here keeps state of its own.
*/
#ifndef SQLCLIENT_TYPES_RT_VALOP_H
#define SQLCLIENT_TYPES_RT_VALOP_H

#include <cstdint>

#include "sqlclient/types/rt_value.h"

struct rt_thread_block_t;

/* Operator codes, shared with the truth-value functions and the pattern
** predicates. */
enum {
    OP_NEG = 26, OP_IS_NULL = 27, OP_IS_NOT_NULL = 28,
    OP_EQ = 46, OP_NE = 47, OP_LE = 48, OP_LT = 49, OP_GE = 50, OP_GT = 51,
    OP_MATCHES = 52, OP_NOT_MATCHES = 53, OP_LIKE = 56, OP_NOT_LIKE = 57,
    OP_ADD = 58, OP_SUB = 59, OP_MUL = 60, OP_DIV = 61,
    OP_DAY = 69, OP_MONTH = 70, OP_YEAR = 71
};

/* Errors of the operators (the accessors' own pass through unchanged). */
#define VALOP_E_NOTHREAD (-406)
#define VALOP_E_DIVZERO (-1202)
#define VALOP_E_DATERANGE (-1210)
#define VALOP_E_OVERFLOW (-1223)
#define VALOP_E_NOTYPE (-1260)   /* * or / with a DATETIME result */
#define VALOP_E_BADTYPE (-1266)  /* negation of an unsupported type; mixed INTERVAL qualifiers */

extern "C" {

/* The type code (low byte) in which values of types a and b are combined
** by op, or compared (every comparison passes OP_EQ). block supplies the
** arithmetic mode (FLOAT arithmetic done in DECIMAL while non-zero); a null
** block counts as mode 0. */
int32_t value_result_type(int32_t a, int32_t b, int32_t op, struct rt_thread_block_t *block);
/* The same for the calling thread; -406 without thread state. */
int32_t value_result_type_entry(int32_t a, int32_t b, int32_t op);
/* The operation class of the code's low byte; 0 for codes past the table. */
int32_t sql_type_op_class_of(int32_t code);
/* The precision word that goes with a pair: the first value's
** encoded_length when its type is DATETIME or INTERVAL, else the second's. */
int32_t value_pair_precision(const rt_value_t *a, const rt_value_t *b);
/* The encoded_length of the result of a op b, from their encoded_length
** words p and q and their type codes. A DATETIME or INTERVAL result gets a
** qualifier, a number a (precision << 8) | scale word (scale 255:
** floating). */
int32_t rt_dtime_result_qualifier(int32_t p, int32_t q, int32_t op, int32_t type_a, int32_t type_b);

/* Compares left and right by op (46..51; 52, 53, 56, 57 go to the pattern
** predicates) into result, a SMALLINT truth value 1 or 0, NULL when an
** operand is NULL. 0, or an accessor's error, -1266 for INTERVALs whose
** common qualifier mixes year-month and day-time fields, or the locale's
** comparison error. block must be the calling thread's. */
int32_t value_compare(int32_t op, rt_value_t *left, rt_value_t *right, rt_value_t *result,
                      struct rt_thread_block_t *block);
/* The same for the calling thread; -406 without thread state. */
int32_t value_compare_entry(int32_t op, rt_value_t *left, rt_value_t *right, rt_value_t *result);

/* left op right into result, typed by value_result_type with the precision
** word of rt_dtime_result_qualifier; a NULL operand gives a NULL result.
** 0 or an error: -406 without thread state, -1202 division by zero, -1210
** a DATE product beyond 32 bits, -1223 a FLOAT result too large (result
** untouched), -1260 * or / on DATETIME, an accessor's error, or the DECIMAL
** or DATETIME operation's. Any failure but -1223 leaves a NULL result of
** the result type. value_div may shorten a character operand's length to
** its NUL-terminated text. */
int32_t value_add(rt_value_t *left, rt_value_t *right, rt_value_t *result);
int32_t value_sub(rt_value_t *left, rt_value_t *right, rt_value_t *result);
int32_t value_mul(rt_value_t *left, rt_value_t *right, rt_value_t *result);
int32_t value_div(rt_value_t *left, rt_value_t *right, rt_value_t *result);
/* -operand into result (type from value_result_type with OP_NEG; DATE
** gives INTEGER). 0, -406, -1266 for a type without negation (result
** untouched), or the DATE, DECIMAL, MONEY or INT8 conversion's error, or
** the accessor's error for a type it refuses outright (result NULL). The
** SMALLINT, INTEGER, float and BIGINT conversions leave their range errors
** in the conversion status only. */
int32_t value_neg(rt_value_t *operand, rt_value_t *result);
}

#endif
