/*
** DECIMAL text: the parser (sign strings, thousands separators with their
** grouping check, exponents, hexadecimal integers), fixed-point text in a
** blank-filled field with an exponent form as fallback and '*' fill,
** digit strings with a decimal-point position, and conversions driven by
** printf- and scanf-style formats. Text follows the calling thread's
** conventions record, or the built-in one (decimal point ".") in the
** neutral variants. Digit strings handed out by pointer live in the
** thread's digit scratch area until its next digit conversion.
*/
#ifndef SQLCLIENT_TYPES_RT_DEC_TEXT_H
#define SQLCLIENT_TYPES_RT_DEC_TEXT_H

#include <cstdint>

#include "sqlclient/types/rt_value_deps.h"

struct dec_t;
struct rt_conventions_t;
struct rt_thread_block_t;

extern "C" {

/* len bytes of text (a NUL before ends it) into out. Blank text: NULL and
** 0. Errors set out to zero: -1213 not a number, -1200/-1201 an exponent
** beyond range, -406 no memory for a long text's copy; a value beyond the
** exponent range without an exponent is pinned by dec_build (-1200/-1201).
** dec_from_text (the thread's conventions) is declared in rt_value_deps.h. */
int32_t dec_from_text_neutral(const char *text, int32_t len, struct dec_t *out);
int32_t dec_parse_text(const char *text, int32_t len, struct dec_t *out, const struct rt_conventions_t *conv);
/* dec_parse_text without its shortcut for plain texts (blanks, a one-byte
** sign, digits, one one-byte point): every text through the general reader.
** Same results; kept for the tests and the fuzz harness that hold the two
** side by side. */
int32_t dec_parse_text_general(const char *text, int32_t len, struct dec_t *out,
                               const struct rt_conventions_t *conv);
/* Non-zero when the integer part of text (after any sign) is grouped as
** the conventions say. */
int32_t dec_check_grouping(const char *text, const struct rt_conventions_t *conv);
/* An optionally signed decimal integer; none reads as 0. The magnitude
** saturates at 999999999. Returns the position after it. */
const char *text_read_exponent(const char *text, int32_t *out);
/* Hexadecimal digits into a wrapping 32-bit integer, then blanks and the
** end or a newline: 0, else -1. */
int32_t text_read_hex(const char *text, int32_t *out);
/* ASCII digits into base-100 pairs (odd: the first digit alone); at most
** 16 pairs, the rest dropped. Returns the pair count. */
int32_t digits_pack_pairs(const char *digits, uint8_t *pairs, int32_t odd);

/* Fixed-point text into a blank-filled field of width bytes (no NUL);
** places < 0 asks for the value's own decimals. 0; -1 for a negative
** width or a value that fits no form ('*' fill); -406 without a thread
** state; the client locale's failure code. */
int32_t dec_to_text(const struct dec_t *value, char *field, int32_t width, int32_t places);
int32_t dec_to_text_neutral(const struct dec_t *value, char *field, int32_t width, int32_t places);
int32_t dec_to_text_state(const struct dec_t *value, char *field, int32_t width, int32_t places,
                          struct rt_thread_block_t *block);
int32_t dec_format_fixed(const struct dec_t *value, char *field, int32_t width, int32_t places,
                         struct rt_thread_block_t *owner, const struct rt_conventions_t *conv);
/* The exponent form d.ddde+XX; 0, or 1 when the field is too narrow. */
int32_t dec_format_exponent(const struct dec_t *value, char *field, int32_t width, int32_t dp, int32_t neg,
                            struct rt_thread_block_t *owner, const struct rt_conventions_t *conv);
int32_t dec_format_exponent_state(const struct dec_t *value, char *field, int32_t width, int32_t dp, int32_t neg,
                                  struct rt_thread_block_t *owner, const struct rt_conventions_t *conv);
/* As dec_to_text with the locale's negative sign string, which a value
** that shows as zero keeps; used for FLOAT text. */
int32_t dec_to_text_locale_sign(const struct dec_t *value, char *field, int32_t width, int32_t places);
int32_t dec_format_locale_sign(const struct dec_t *value, char *field, int32_t width, int32_t places,
                               struct rt_thread_block_t *block);

/* Digit strings: mode 0 count significant digits, mode 1 count digits
** after the point, mode 2 as 1 but never fewer than one digit. *dp is the
** number of digits before the point, *neg 1 for a negative value. The
** pointer forms return the thread's scratch area or null. */
char *dec_to_digits(const struct dec_t *value, int32_t count, int32_t *dp, int32_t *neg);
char *dec_to_digits_frac(const struct dec_t *value, int32_t count, int32_t *dp, int32_t *neg);
char *dec_to_digits_mode(const struct dec_t *value, int32_t count, int32_t *dp, int32_t *neg, int32_t mode);
char *dec_to_digits_state(const struct dec_t *value, int32_t count, int32_t *dp, int32_t *neg, int32_t mode,
                          struct rt_thread_block_t *block);
char *dec_digits_core(const struct dec_t *value, int32_t count, int32_t *dp, int32_t *neg, int32_t mode,
                      struct rt_thread_block_t *owner);
/* The same into buffer (size bytes with the NUL): 0, -1 invalid record,
** -1273 too small or no memory, -406 without a thread state. */
int32_t dec_to_digits_buf(const struct dec_t *value, int32_t count, int32_t *dp, int32_t *neg, char *buffer,
                          int32_t size);
int32_t dec_to_digits_frac_buf(const struct dec_t *value, int32_t count, int32_t *dp, int32_t *neg, char *buffer,
                               int32_t size);
int32_t dec_to_digits_mode_buf(const struct dec_t *value, int32_t count, int32_t *dp, int32_t *neg, int32_t mode,
                               char *buffer, int32_t size);
int32_t dec_digits_buf_core(const struct dec_t *value, int32_t count, int32_t *dp, int32_t *neg, int32_t mode,
                            char *buffer, int32_t size, struct rt_thread_block_t *block);

/* 1 floating conversion (eEfgG), 2 integer (XbdioqUx), 0 other or none,
** -1 more than one conversion. */
int32_t number_format_kind(const char *format);
/* Through a scanf-style format (or dec_from_text without one): 0 or -1. */
int32_t dec_from_text_format(struct dec_t *out, const char *text, const char *format);
/* Through a printf-style format (or dec_to_text without one, blanks cut
** and a NUL written): 0, -1 or -406. */
int32_t dec_to_text_format(char *buffer, int32_t size, const struct dec_t *value, const char *format);
}

#endif
