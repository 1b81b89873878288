/*
** Float, money and localised number text: doubles written as FLOAT and
** SMALLFLOAT text (fixed-point through DECIMAL, exponent form at the
** extremes), printf- and scanf-style conversions of doubles through the
** locale library, money text between the plain form and the DBMONEY
** symbols with the monetary separators, and the rewriters that move number
** text between the plain form ('.' as the point, no thousands separators)
** and the thread's conventions.
**
** text_to_double_format and number_text_replace_point are declared with the
** other value-type dependencies in rt_value_deps.h; money_text_strip in
** rt_dtime_deps.h.
*/
#ifndef SQLCLIENT_TYPES_RT_FLOATTEXT_H
#define SQLCLIENT_TYPES_RT_FLOATTEXT_H

#include <cstdint>

#include "sqlclient/types/rt_dtime_deps.h"
#include "sqlclient/types/rt_value_deps.h"

struct dec_t;
struct rt_thread_block_t;

extern "C" {

/* x as FLOAT (double_flag 1, 17 significant digits) or SMALLFLOAT (0, 9
** digits) text in buf of n bytes (at most n - 1 characters and a NUL).
** Magnitudes below 1e-130 (zero included) or above 1e124 take the exponent
** form, narrowed to fit or all '*' when even no digit after the point fits.
** Returns buf, or null with the error in the thread's conversion status
** (-406 without a thread state, -1207 without room, the DECIMAL error). */
char *double_to_text(double x, char *buf, int32_t n, int32_t double_flag);
char *double_to_text_state(double x, char *buf, int32_t n, int32_t double_flag, struct rt_thread_block_t *block);
/* x right-aligned in n - 1 characters (exponent form with the default
** precision at the extremes, 17 digits otherwise); the first non-blank
** character of buf, or null. A text that does not fit is all '*'. */
char *double_to_text_width(double x, char *buf, int32_t n);
/* x through a printf-style format (null: "%G") into buf of size bytes in
** the conventions in use. 0; -415 a format that is not one e, f, g, E or G
** conversion or produced nothing; -1207 text longer than size - 1; -1273
** the rewritten point does not fit; the locale's failure code. */
int32_t double_to_text_format(char *buf, int32_t size, double x, const char *format);
/* 0 when format has exactly one conversion and it is e, f, g, E or G;
** else -1. */
int32_t float_format_check(const char *format);
/* 0 when format has at most one conversion; else -1. */
int32_t money_format_check(const char *format);
/* Bytes money_text_decorate may write for a plain text of len bytes, NUL
** included. */
int32_t money_text_decorated_max(int32_t len);
/* Plain number text with the front symbol before it, the back symbol after
** it and the separators made monetary, into buf (at least
** money_text_decorated_max(strlen(text)) bytes). Returns the end (the NUL). */
char *money_text_decorate(const char *text, char *buf);
/* As money_text_strip with the output bounded to size bytes: the end, or
** null when the output would not fit (out then holds a terminated prefix). */
char *money_text_strip_bounded(const char *text, int32_t length, char *out, int32_t size);
/* Lengths in bytes of the DBMONEY front and back symbols. */
int32_t dbmoney_front_length(void);
int32_t dbmoney_back_length(void);
/* Plain number text (text, rewritten in place, capacity bytes besides its
** NUL) with '.' made the thread's decimal point. With truncate set, a
** result that does not fit is cut at its decimal point. 0; -1273 no fit;
** -406 no memory. */
int32_t number_text_localize(char *text, int32_t capacity, int32_t truncate);
/* Text in the thread's conventions made plain into buf (limit bytes with
** its NUL): decimal point to '.', thousands separators dropped. 0 or
** -1273. */
int32_t rt_number_text_to_plain(const char *text, char *buf, int32_t limit);
/* Money text (format null: symbols and separators as the conventions say)
** into out. 0, or -1 with the locale library's error cell set (9 not a
** number or a stripped text over 96 bytes, 14 out of range, 22 bad format). */
int32_t money_from_text_format(struct dec_t *out, const char *text, const char *format);
/* value as money text into buf of size bytes (format null: DBMONEY symbols
** and the monetary fraction digits, at most 80 characters). 0; -406 no
** thread state; -1 with the error cell set (9 conversion, 14 no room, 22
** bad format). */
int32_t money_to_text_format(char *buf, int32_t size, const struct dec_t *value, const char *format);
}

#endif
