/*
** Amounts of money written and read by the locale's monetary conventions:
** currency symbols, monetary point, separator and grouping, the signs,
** fraction digits and the placement of sign and symbol. One table of
** piece orders serves both directions. The engines work on wide
** characters; the multibyte entry points convert. The client runtime
** formats MONEY and DECIMAL values with gl_mbsfmon and reads them back
** with gl_mbspmon.
*/
#ifndef LOCALE_FORMAT_GL_MONEY_H
#define LOCALE_FORMAT_GL_MONEY_H

#include <cstdarg>
#include <cstdint>

#include "locale/core/gl_locale.h"

/* Codes of a piece order. */
#define GL_MON_END 0
#define GL_MON_OPEN 1  /* "(" */
#define GL_MON_CURR 2  /* the currency symbol */
#define GL_MON_NUM 3   /* the number */
#define GL_MON_SIGN 4  /* the sign string */
#define GL_MON_SPACE 5 /* one space */
#define GL_MON_CLOSE 6 /* ")" */
#define GL_MON_ORDER_LEN 7

/* The longest text one directive writes, in wide characters. */
#define GL_MON_PIECE_MAX 255

/* Error numbers of the money engines beyond those of gl_ext.h. */
#define GL_EMONLETTER 20 /* a conversion letter other than 'i' or 'n' */

extern "C" {

/* Formats amounts into out (capacity wide characters, terminator
** included): each directive ("%" flags = ^ + ( ! -, width, '#' left
** precision, '.' right precision, 'i' or 'n') takes one double. The
** characters written without the terminator; -1 with the cell set:
** GL_E2BIG (14) the output is full (what was written stays, terminated),
** a directive's text past GL_MON_PIECE_MAX characters, or a capacity below
** 1; GL_EMONLETTER (20); GL_EBADCONV (22) a null output or format, or a
** sign position, symbol placement or space rule outside the piece-order
** table; GL_ERANGE (9) a value that is not finite; GL_ENOMEM (3).
** Unspecified monetary numbers (2147483647, or 127) take 2 fraction
** digits and the placement currency first, no space, sign first. */
int32_t gl_wcsfmon(GlLocale *loc, gl_wchar_t *out, int32_t capacity, const gl_wchar_t *format, ...);
int32_t gl_wcsfmon_core(GlLocale *loc, gl_wchar_t *out, int32_t capacity, const gl_wchar_t *format,
                        va_list args);

/* The same with a multibyte format into capacity bytes: the bytes written
** without the terminator, or -1 (also GL_EILSEQ for a character that does
** not encode, GL_E2BIG for a text that fits in characters but not in
** bytes). */
int32_t gl_mbsfmon(GlLocale *loc, char *out, int32_t capacity, const char *format, ...);

/* Reads amounts from input by format: white space in the format skips
** white space in both; "%%" takes any one character; another character
** must match; a directive (flag ' groups, '-' or '0' keeps leading white
** space, a width bounds the input in display columns, 'i' or 'n') stores
** one double through the next double *. The position after the last
** character used; null with the cell set: GL_EBADCONV (22) a literal that
** does not match, "%%" at the end of the input, a bad letter, a format
** ending in a directive, a piece order outside the table, a null input or
** format; GL_ERANGE (9) no amount; GL_ENOMEM (3). When no directive order
** matches but the positive one does without its sign, the value is
** stored and the parse ends there. */
const gl_wchar_t *gl_wcspmon(GlLocale *loc, const gl_wchar_t *input, const gl_wchar_t *format, ...);
const gl_wchar_t *gl_wcspmon_core(GlLocale *loc, const gl_wchar_t *input, const gl_wchar_t *format,
                                  va_list args);

/* The multibyte form: the returned pointer is into input, as many
** characters on as the wide parse used. */
const char *gl_mbspmon(GlLocale *loc, const char *input, const char *format, ...);

/* The piece order for cs_precedes (0 or 1), sign_posn (0 to 4) and
** sep_by_space (0 to 2) into order (GL_MON_ORDER_LEN codes, ended by
** GL_MON_END). 0; -1 with the order empty for any other value. */
int32_t gl_mon_layout(int32_t *order, int32_t cs_precedes, int32_t sign_posn, int32_t sep_by_space);

/* Matches text against an order with the given sign and currency symbol
** (multibyte strings of the context; either may be empty or null), the
** number read in monetary mode, grouped when grouping is set. 1 with
** *value and *end (after the last character used) when the order matched
** with a number; 0 otherwise. */
int32_t gl_mon_match_layout(GlLocale *loc, const int32_t *order, const gl_wchar_t *text,
                            const char *sign, const char *currency, int32_t grouping, double *value,
                            const gl_wchar_t **end);

/* The number of characters of the multibyte string mb when the wide text
** begins with them (0 for an empty or null mb), else -1 (also when mb
** does not convert; the cell is left as it was). */
int32_t _gl_compare_wc_to_mb(GlLocale *loc, const gl_wchar_t *text, const char *mb);

} /* extern "C" */

#endif
