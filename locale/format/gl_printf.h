/*
** The locale library's printf-style formatting: the engine over wide
** characters, its multibyte front end, the entry points callers use, the
** directive parser that the scanning, money and time engines share, and the
** wide-to-multibyte copy of a result.
*/
#ifndef LOCALE_FORMAT_GL_PRINTF_H
#define LOCALE_FORMAT_GL_PRINTF_H

#include <cstdarg>
#include <cstdint>

#include "locale/core/gl_locale.h"

/* Error numbers of the formatting engines beyond those of gl_ext.h. */
#define GL_EFMTEND 15  /* the format ends inside a directive */
#define GL_EBADCONV 22 /* an unknown conversion, or a null argument */
#define GL_EBADDIR 45  /* a malformed precision or width, a positional directive */

/* Local work buffers of the engines, in wide characters. */
#define GL_PRINTF_LOCAL_FORMAT 32
#define GL_PRINTF_LOCAL_RESULT 128

extern "C" {

/* Formats into out (capacity wide characters, terminator included; at most
** capacity - 1 characters and the terminator are written) under the
** context's conventions. The number of characters written without the
** terminator; -1 with the context's cell set: GL_E2BIG (14) the output is
** full (what was written before stays, terminated) or a capacity below 1
** (nothing written); GL_EFMTEND (15); GL_EBADCONV (22) an unknown
** conversion letter, a format ending after a length modifier, a null
** output, format or string argument; GL_EBADDIR (45); GL_ENOMEM (3);
** GL_EILSEQ (1); GL_ERANGE (9). gl_wcsfnum is the same call. */
int32_t gl_wcsprintf(GlLocale *loc, gl_wchar_t *out, int32_t capacity, const gl_wchar_t *format, ...);
int32_t gl_wcsfnum(GlLocale *loc, gl_wchar_t *out, int32_t capacity, const gl_wchar_t *format, ...);

/* The same with a multibyte format into capacity bytes: the bytes written
** without the terminator, or -1 (also GL_EILSEQ for a result character that
** does not encode, GL_E2BIG for a result that fits in characters but not in
** bytes). */
int32_t gl_mbsprintf(GlLocale *loc, char *out, int32_t capacity, const char *format, ...);
int32_t gl_mbsfnum(GlLocale *loc, char *out, int32_t capacity, const char *format, ...);

/* The engines behind the entry points, taking the argument list. */
int32_t gl_wcsprintf_core(GlLocale *loc, gl_wchar_t *out, int32_t capacity, const gl_wchar_t *format,
                          va_list args);
int32_t gl_mbsprintf_core(GlLocale *loc, char *out, int32_t capacity, const char *format, va_list args);
/* gl_mbsprintf_core without its byte shortcut (plain formats of %d %i %u
** %x %X %s %e %f %g %E %G in contexts whose bytes involved are characters
** of their own): every call through the wide walk. Same results, errors
** and bytes; kept for the tests that hold the two side by side. */
int32_t gl_mbsprintf_general(GlLocale *loc, char *out, int32_t capacity, const char *format, va_list args);

/* Parses one directive from *format, which stands after its '%', and
** leaves *format on the length modifier or conversion letter. Flags,
** width and precision go to *flags (in/out: GL_FF_ARGS says that args may
** be read), *width and *precision (-1: none); *just becomes -1 with the '-'
** flag and 0 with '0', *pad ' ' or '0' accordingly (both untouched
** otherwise). A '*' takes the next int from args when GL_FF_ARGS is set
** (a '*' width otherwise sets GL_FF_STAR; a negative '*' precision means
** none). position (may be null) receives 0: positional directives are
** refused. 0, or -1 with the cell set: GL_EFMTEND the format ends in the
** directive; GL_EBADDIR a positional directive, a precision that is no
** '*', digit or letter, a '*' precision without an argument list, a width
** or precision beyond 32 bits. */
int32_t gl_fmt_directive(GlLocale *loc, const gl_wchar_t **format, int32_t *just, gl_wchar_t *pad,
                         int32_t *width, int32_t *precision, uint32_t *flags, int32_t *position,
                         va_list *args);

/* Writes the wide string in as multibyte characters of the context into
** out (size bytes), terminated: the bytes written without the terminator;
** -1 with GL_EILSEQ (a character that does not encode) or GL_E2BIG (the
** characters and the terminator do not fit: what fits stays, terminated
** when the terminator fits). */
int32_t _gl_get_mbstring(GlLocale *loc, char *out, const gl_wchar_t *in, int32_t size);

} /* extern "C" */

#endif
