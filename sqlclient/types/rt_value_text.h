/*
** A typed value rendered as character text into a field of a given width
** (left-justified or right-justified numbers and dates, blank fill,
** asterisks when the text does not fit), the FLOAT and SMALLFLOAT text
** precisions that govern how many decimals float text shows, and the
** per-thread VARCHAR blank fill switch.
*/
#ifndef SQLCLIENT_TYPES_RT_VALUE_TEXT_H
#define SQLCLIENT_TYPES_RT_VALUE_TEXT_H

#include <cstdint>

#include "sqlclient/types/rt_value.h"

struct rt_thread_block_t;

extern "C" {
/* Process-wide decimals of FLOAT text (initially 16) and of SMALLFLOAT
** text (initially -1: the FLOAT one applies). Programs may change them
** through their addresses; they are read without a lock. */
extern int32_t rt_float_text_precision;
extern int32_t rt_smallfloat_text_precision;

/* Renders value into out. width 0: the whole text and a NUL (out large
** enough); width above 0: exactly width bytes, no NUL (a VARCHAR or
** NVARCHAR shorter than the width gets a single NUL instead of blanks when
** the blank fill is off). left non-zero left-justifies numbers and dates.
** 0 or a negative error: -1207 the text is wider than the field (filled
** with '*'), -1260 no text form, -1223 a non-finite FLOAT, the type
** conversions' errors (nothing written); -406 without client state. A
** DATE value's text length field receives the length of its text. */
int32_t value_to_text(const rt_value_t *value, char *out, int32_t width, int32_t left);
/* As value_to_text, with a FLOAT written by the double-to-text conversion
** (17 significant digits) instead of under the FLOAT text precision. */
int32_t value_float_to_text(const rt_value_t *value, char *out, int32_t width, int32_t left);
/* The stored form bytes of a column (type, length as value_from_stored
** takes them) rendered as value_to_text does. */
int32_t stored_to_text(const void *bytes, int32_t type, int32_t length, char *out, int32_t width, int32_t left);
/* The thread's VARCHAR blank fill switch: 1 (fill with blanks) unless
** QRV_PAD_VARCHAR begins with "0" when the general block first asks; 1
** without a general block. */
int32_t rt_pad_varchar_state(struct rt_thread_block_t *block);
}

#endif
