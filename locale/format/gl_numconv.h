/*
** The locale library's number conversions: text to 32-bit long, 32-bit
** unsigned long, unsigned 64-bit and double with the context's signs,
** thousands separator and grouping and decimal point; 32-bit integers to
** text with optional separators; the multibyte twins of each; and the
** library's own 64-bit text-to-integer conversion. The scanf-style and
** monetary engines read their numbers here.
*/
#ifndef LOCALE_FORMAT_GL_NUMCONV_H
#define LOCALE_FORMAT_GL_NUMCONV_H

#include <cstdint>

#include "locale/core/gl_locale.h"

/* Error numbers of the number conversions beyond those of gl_ext.h. */
#define GL_EOVERFLOW 6 /* a number out of range (multibyte forms, scanning) */
#define GL_ENOPOINT 46 /* nothing to convert around a decimal point or exponent */

/* Longest number text the integer conversions take, and the work size of
** the conversions in wide characters. */
#define GL_NUMCONV_TEXT 256

extern "C" {

/* Text to a 32-bit signed value in base (0, 2 to 36): white space (the
** context's space class) skipped, then the numeric negative or positive
** sign, or '-' or '+', then the digits. *end (may be null) is set just
** after the characters used, or to text when nothing converts. Overflow
** gives 2147483647 or -2147483648 with errno ERANGE; a bad base errno
** EINVAL. With grouping the digits must carry the context's thousands
** separator as its grouping says: 2147483647 with GL_EINVAL (7) when they
** do not, or when the grouped number takes 256 characters or more. A
** number of more than 255 characters without grouping is GL_E2BIG (14) and
** its first 255 are converted. A second sign after the sign is no number. */
int32_t gl_wcstol(GlLocale *loc, const gl_wchar_t *text, gl_wchar_t **end, int32_t base,
                  int32_t grouping);

/* As gl_wcstol, for a 32-bit unsigned value: no locale signs ('-' negates
** in 32 bits, as strtoul does); overflow gives 4294967295 with ERANGE; a
** number of more than 254 characters, or bad grouping, 2147483647 with
** GL_EINVAL. */
uint32_t gl_wcstoul(GlLocale *loc, const gl_wchar_t *text, gl_wchar_t **end, int32_t base,
                    int32_t grouping);

/* As gl_wcstoul, for an unsigned 64-bit value read by gl_strtoull_ascii;
** errors give all bits set with GL_EINVAL. */
uint64_t gl_wcstoull(GlLocale *loc, const gl_wchar_t *text, gl_wchar_t **end, int32_t base,
                     int32_t grouping);

/* The library's own 64-bit conversion of ASCII text: white space skipped,
** '-' or '+', base 0 (10 after a sign, 16 after "0x", 8 after "0", else
** 10) or 2 to 36 (16 skips "0x"); digits 0-9, a-z, A-Z. errno EINVAL for a
** base outside 0 to 36 (result 0) or no digit; ERANGE for a value beyond
** 64 bits (the largest value, or 1 after '-'; the digits are used all the
** same). The result is negated after '-'. *end (may be null) after the
** digits, or s when there are none. */
uint64_t gl_strtoull_ascii(const char *s, char **end, int32_t base);

/* The multibyte twins: the text is converted whole to wide characters, the
** wide function runs, and *end is mapped back character by character (null
** when end is absent). gl_mbstol: an empty text gives 2147483647 with
** GL_EOVERFLOW (6), as does an overflow of either sign; a text with no
** number 2147483647 without an error. gl_mbstoul: 4294967295 in the same
** cases. A text that does not convert gives the same value with the
** conversion's error. */
int32_t gl_mbstol(GlLocale *loc, const char *text, char **end, int32_t base, int32_t grouping);
uint32_t gl_mbstoul(GlLocale *loc, const char *text, char **end, int32_t base, int32_t grouping);

/* A 32-bit value as text into out (size wide characters, terminator
** included) in base 2 to 36: '-' and the magnitude's digits, letters in
** upper case; with grouping the context's separators between the groups.
** A base outside 2 to 36, or a text that does not fit, empties the output
** (when size is at least 1) and gives 0; otherwise the characters written
** plus one without grouping, 0 with it. GL_E2BIG when the grouped text
** passes 255 characters (output emptied). */
int32_t gl_ltowcs(GlLocale *loc, gl_wchar_t *out, int32_t size, int32_t value, int32_t base,
                  int32_t grouping);
int32_t gl_ultowcs(GlLocale *loc, gl_wchar_t *out, int32_t size, uint32_t value, int32_t base,
                   int32_t grouping);

/* The same into size bytes of multibyte characters: the wide text is made
** in 256 characters and written by the context's wide-to-multibyte
** function, whose result this is (-1 for a character that does not
** encode). An empty wide text writes the empty string. */
int32_t gl_ltombs(GlLocale *loc, char *out, int32_t size, int32_t value, int32_t base,
                  int32_t grouping);
int32_t gl_ultombs(GlLocale *loc, char *out, int32_t size, uint32_t value, int32_t base,
                   int32_t grouping);

/* Text to double: white space skipped; the negative sign (monetary or
** numeric) or the positive sign, or '-' or '+'; the integer part (ASCII
** digits, at most 256; with grouping digits and thousands separators, at
** most 254 characters, as the grouping says); the decimal point (monetary
** or numeric) and fraction digits; an exponent marker with its digits when
** a digit follows. The digits are converted whole, whatever their number,
** independently of the host's locale. *end (may be null) after the
** characters used; text and 0 when there is no number. GL_EINVAL (7): bad
** grouping, an integer part over the limit (result 0, *end text); 46: a
** decimal point or exponent with no digit to convert. errno ERANGE on
** overflow or underflow (the value is strtod's). */
double gl_wcstod(GlLocale *loc, const gl_wchar_t *text, gl_wchar_t **end, int32_t grouping);
double gl_wcstod_num_mon(GlLocale *loc, const gl_wchar_t *text, gl_wchar_t **end, int32_t grouping,
                         int32_t monetary);

/* The multibyte twin of gl_wcstod: an empty text gives 2147483647.0 with
** GL_EOVERFLOW (6), a text with no number 2147483647.0 without an error;
** an overflow 2147483647.0 with 6; an underflow its value with 6. */
double gl_mbstod(GlLocale *loc, const char *text, char **end, int32_t grouping);

} /* extern "C" */

/* A class test (GL_CLASS_* mask) of one wide character under the context
** that leaves the context's error cell as it was: the byte table, the
** table's ASCII entries, the class functions, or the C rules for a context
** without character data. */
bool gl_fmt_has_class(GlLocale *loc, gl_wchar_t wc, int32_t mask);

#endif
