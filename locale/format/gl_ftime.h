/*
** Date and time formatting by the locale: the caller's time record copied
** into the engines' working record and back, the multibyte and wide entry
** points, the interval form, and the engine over wide formats with its
** measuring mode (the largest text a format can produce, which the
** format-size queries report). The E and O directives are written by the
** era code (gl_era.h); the engine hands them over.
**
** The engine core and its multibyte front end are declared in
** locale/core/gl_query.h, where the format-size queries use them.
*/
#ifndef LOCALE_FORMAT_GL_FTIME_H
#define LOCALE_FORMAT_GL_FTIME_H

#include <cstdint>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_query.h"
#include "locale/format/gl_ftime_fields.h"
#include "locale/format/gl_numfield.h"

/* Engine modes. */
#define GL_FTIME_INTERVAL 0 /* %d takes any day up to 99, 0 and below included */
#define GL_FTIME_ORDINARY 1

/* Sub-formats (%c %x %X %r and the era formats) nest at most this deep. */
#define GL_FTIME_MAX_DEPTH 8

/* Error numbers of the time engine beyond the field range errors. */
#define GL_ETIMEFMT 15    /* the format is null */
#define GL_EFRACTION 23   /* fraction outside 0 to 999999 */
#define GL_ENOCALENDAR 50 /* the locale's calendar has no conversion */

extern "C" {

/* Copies the caller's record into a working record, month into its name
** month (callers pass the record's own month). */
void gl_time_to_engine(const GlTime *time, int32_t month, GlCalTime *work);

/* Copies a working record back into a caller's record, without the name
** month. */
void gl_time_from_engine(const GlCalTime *work, GlTime *time);

/* Formats time (a Gregorian record, left as it is) with the multibyte
** format into out, size bytes. The bytes written without the terminator;
** 0 on failure (the error in the context's cell, out untouched) or when
** the result is empty; -1 when the format does not convert to wide
** characters. A result that needs more than size bytes fails with 14 even
** when it would fit in characters. A null context or a static one gives 0
** without a report; a null out or time gives 0 with 22. */
int32_t gl_mbsftime(GlLocale *loc, char *out, int32_t size, const char *format, const GlTime *time);

/* The same in the interval form: %d writes any day up to 99, 0 and
** negative ones included (with their sign). */
int32_t gl_mbsfinterval(GlLocale *loc, char *out, int32_t size, const char *format,
                        const GlTime *time);

/* The wide form: size counts wide characters with the terminator. The
** characters written, terminated; 0 on failure (what was written stays,
** unterminated). An empty format writes the terminator and gives 0. */
int32_t gl_wcsftime(GlLocale *loc, gl_wchar_t *out, int32_t size, const gl_wchar_t *format,
                    const GlTime *time);

/* Runs a sub-format of the locale (%c %x %X %r, an era format) on the
** record already in the engine's calendar: written at the cursor, or, with
** chars or bytes given, measured into them. A null or empty format does
** nothing. 0; -1 with the error in the context's cell: the sub-format's
** own, or 22 when sub-formats nest deeper than GL_FTIME_MAX_DEPTH. */
int32_t gl_ftime_run_sub(GlLocale *loc, const gl_wchar_t *format, GlOutCursor *cur, GlCalTime *work,
                         int32_t *chars, int32_t *bytes);

/* The largest field a name directive writes with width (display columns)
** and precision (display-width limit when above 0) over the multibyte
** names (count of them, null entries skipped): the most characters
** (bytes in a single-byte context) added to *chars and the most bytes to
** *bytes, either counter may be null. Padding is counted in pad
** characters. */
void gl_ftime_measure_names(GlLocale *loc, const char *const *names, int32_t count, int32_t width,
                            int32_t precision, gl_wchar_t pad, int32_t *chars, int32_t *bytes);

/* Adds the largest number field to the counters given: digits at most,
** zero-filled to precision (the default already applied), width columns,
** and the numeric negative sign when the value can be negative. */
void gl_ftime_measure_number(GlLocale *loc, int32_t width, int32_t precision, int32_t digits,
                             int32_t can_be_negative, int32_t *chars, int32_t *bytes);

/* Adds n (clamped to INT32_MAX) to the counter when it is given. */
void gl_ftime_add_measure(int32_t *counter, int64_t n);

} /* extern "C" */

#endif
