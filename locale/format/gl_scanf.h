/*
** The locale library's scanf-style parsing: the engine over wide input and
** a wide format, its multibyte front end, the entry points callers use, and
** the integer and double field readers that the time parser shares. Numbers
** follow the context's numeric signs, separator and decimal point; widths
** are counted in display columns.
*/
#ifndef LOCALE_FORMAT_GL_SCANF_H
#define LOCALE_FORMAT_GL_SCANF_H

#include <cstdarg>
#include <cstdint>

#include "locale/core/gl_locale.h"

/* Local work buffers of the multibyte front end, in wide characters. */
#define GL_SCANF_LOCAL_INPUT 128
#define GL_SCANF_LOCAL_FORMAT 32
/* Local work buffer of an integer field with a width. */
#define GL_SCANF_LOCAL_DIGITS 64

extern "C" {

/* Reads values out of input as format says, storing through the pointer
** arguments that follow (d i b o q x X u: int32_t, or int16_t with h;
** e E f g G: double; s: char buffer, or gl_wchar_t buffer with l; c: one
** multibyte character, or one gl_wchar_t with l). The context's cell is
** cleared first. The number of items assigned; -1 with the cell set for a
** literal that does not match, an unknown conversion, %c with a width and
** a precision, a negative number for u (GL_EBADCONV, 22), a format ending
** inside a directive (15), a bad precision (45), no memory (3). A field
** that fails ends the scan with the count so far; a value outside its
** stored type stores the nearest limit with 6 and counts. gl_wcspnum is the
** same call. */
int32_t gl_wcsscanf(GlLocale *loc, const gl_wchar_t *input, const gl_wchar_t *format, ...);
int32_t gl_wcspnum(GlLocale *loc, const gl_wchar_t *input, const gl_wchar_t *format, ...);

/* The same over multibyte input and format, converted whole to wide first
** (the cell is not cleared first); -1 when either does not convert. */
int32_t gl_mbsscanf(GlLocale *loc, const char *input, const char *format, ...);
int32_t gl_mbspnum(GlLocale *loc, const char *input, const char *format, ...);

/* The engines behind the entry points, taking the argument list. */
int32_t gl_wcsscanf_core(GlLocale *loc, const gl_wchar_t *input, const gl_wchar_t *format,
                         va_list args);
int32_t gl_mbsscanf_core(GlLocale *loc, const char *input, const char *format, va_list args);

/* Reads an integer field at *pos in base: the sign ('-' or the numeric
** negative sign; '+' with a width) sets *negative, the digits give *value.
** A width (display columns, 0 none) bounds the field, white space before
** and after included; a precision (-1 none) asks for that many characters,
** blanks after the number making up the rest. *pos advances past the
** field. 0; -1 when there is no number, a second sign, an error from the
** conversion, a precision not reached (the cell then holds what failed, or
** 3 for no memory). A value beyond 64 bits is the largest value with 6.
** gl_scan_integer32 is the same for 32 bits (4294967295 with 6 beyond). */
int32_t gl_scan_integer(GlLocale *loc, uint64_t *value, int32_t *negative, int32_t base,
                        const gl_wchar_t **pos, int32_t width, int32_t precision);
int32_t gl_scan_integer32(GlLocale *loc, uint32_t *value, int32_t *negative, int32_t base,
                          const gl_wchar_t **pos, int32_t width, int32_t precision);

/* Reads a double field at *pos: white space at its start fails; with a
** width only the characters within it (display columns) are read; flags
** GL_FF_GROUP reads the thousands separators. A precision asks for that
** many characters, white space after the number making up the rest (45
** when it does not). *pos advances past what was used. 0; -1 (cell
** cleared) when nothing converts or the conversion reports an error; an
** overflow or underflow sets 6 and succeeds. */
int32_t gl_scan_double(GlLocale *loc, double *value, const gl_wchar_t **pos, int32_t width,
                       int32_t precision, uint32_t flags);

} /* extern "C" */

#endif
