/*
** Number formatting with picture masks ('$$$,$$&.&&', '((##,###.##)'):
** the mask engine over a typed value and its three entry points for a
** 32-bit integer, a double and a DECIMAL. Digits, fill characters,
** separators, signs and the DBMONEY currency symbols come from the calling
** thread's locale state. The result never exceeds RT_NUMFMT_OUT_MAX bytes
** and its terminator.
*/
#ifndef SQLCLIENT_TYPES_RT_NUMFMT_H
#define SQLCLIENT_TYPES_RT_NUMFMT_H

#include <cstdint>

#include "sqlclient/types/rt_value.h"

struct dec_t;

/* Longest mask, in bytes. */
#define RT_NUMFMT_MASK_MAX 80
/* Longest result, in bytes, without its terminator: a caller's buffer of
** RT_NUMFMT_OUT_MAX + 1 bytes holds every result. */
#define RT_NUMFMT_OUT_MAX 81
/* A mask too long, or one whose result would be longer than
** RT_NUMFMT_OUT_MAX (long currency symbols, multibyte separators). */
#define RT_NUMFMT_E_MASK (-1217)

extern "C" {

/* Formats value with mask into buffer (the result and a terminator; the
** result is never longer than RT_NUMFMT_OUT_MAX bytes and, with a
** single-byte locale and symbols, never longer than the mask). A NULL value
** gives as many blanks as the mask has bytes; a value too large for its
** mask gives as many '*' as the result would have had bytes. Returns 0;
** -1217 for a mask longer than 80 bytes, a result that would not fit, or a
** null value, mask or buffer; -1273 when the rounded digits do not fit;
** -406 without thread state; a conversion error of the value (-1213 for
** text that is no number, ...). On an error the buffer is left as it was. */
int32_t rt_format_number(const rt_value_t *value, const char *mask, char *buffer);

/* The three entry points ready the thread's locale first (its negative
** result is returned), wrap the number in a typed value and format it with
** rt_format_number. Their NULL patterns give a NULL value: the integer
** -2147483648, a double of all one bits, a DECIMAL of sign -1. */
int32_t long_to_text_mask(int32_t value, const char *mask, char *buffer);
int32_t double_to_text_mask(double value, const char *mask, char *buffer);
/* value may not be null (-1217). */
int32_t dec_to_text_mask(const struct dec_t *value, const char *mask, char *buffer);
}

#endif
