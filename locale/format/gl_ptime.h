/*
** Date and time parsing by the locale: the strptime-like reader that takes
** a date, a time or both out of text with the same directive language the
** formatter writes (names, alternative digits, eras, the %F and %i forms),
** completes two-digit years with a century rule, converts dates of the
** locale's calendar back to Gregorian, checks the result and only then
** writes the caller's record.
*/
#ifndef LOCALE_FORMAT_GL_PTIME_H
#define LOCALE_FORMAT_GL_PTIME_H

#include <cstdint>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_locale.h"

/* What the text gave: the bits of GlPtimeState::flags. */
#define GL_PT_FRACTION 0x1
#define GL_PT_SEC 0x2
#define GL_PT_MIN 0x4
#define GL_PT_HOUR12 0x8
#define GL_PT_AMPM 0x10
#define GL_PT_HOUR24 0x20
#define GL_PT_MDAY 0x40
#define GL_PT_WDAY 0x80
#define GL_PT_YDAY 0x100
#define GL_PT_MON 0x200
#define GL_PT_NAME_MON 0x400
#define GL_PT_ERA 0x800
#define GL_PT_ERA_YEAR 0x1000
#define GL_PT_CENTURY 0x2000
#define GL_PT_YEAR2 0x4000
#define GL_PT_YEAR 0x8000

/* Year forms and clock forms of the state. */
#define GL_PT_YEAR_FULL 1
#define GL_PT_YEAR_CENTURY 2
#define GL_PT_YEAR_ERA 3
#define GL_PT_CLOCK_24 1
#define GL_PT_CLOCK_12 2

/* Error numbers of the parser beyond those of the formatter. */
#define GL_EFRACDIGITS 33 /* %F or %iF without enough digits */
#define GL_ENOSEC 34
#define GL_ENOMIN 35
#define GL_ENOHOUR 36
#define GL_ENOMDAY 37
#define GL_ENOWDAY 38 /* also a weekday that contradicts the date */
#define GL_ENOMON 40
#define GL_ENOPTEXT 46 /* a literal, white space or AM/PM text not found */
#define GL_ENOFRACPOINT 47
#define GL_ENOMONNAME 48

/* The parse state of one call; zeroed at its start. */
struct GlPtimeState {
    int32_t era; /* index in the era list */
    int32_t era_year;
    int32_t century;
    int32_t year2; /* two-digit year */
    int32_t year;  /* full year minus 1900 */
    int32_t hour12;
    int32_t ampm; /* 0 AM, 1 PM */
    int32_t hour24;
    int32_t min;
    int32_t sec;
    int32_t fraction; /* millionths */
    int32_t yday;     /* 0 based */
    int32_t mday;
    int32_t wday;       /* Sunday 0 */
    int32_t mon;        /* 0 based */
    int32_t name_mon;   /* index of the month name read */
    int32_t year_form;  /* GL_PT_YEAR_* or 0 */
    int32_t clock_form; /* GL_PT_CLOCK_* or 0 */
    int32_t flags;      /* GL_PT_* */
};

extern "C" {

/* Reads input as format says into *time under the century rule ('C', 'F',
** 'P', 'R'; another value takes the current century). The position just
** after the text read (text left over is not an error), or null with the
** error in the context's cell: 15 null format, 22 a null input or record
** or unknown directive, the field errors 24 to 48 (gl_ptime.h,
** gl_ftime_fields.h); a failed calendar conversion gives null without a
** number of its own. *time is written only on success; what the text did
** not give keeps the caller's values. A null or static context gives null. */
const char *gl_mbsptime(GlLocale *loc, const char *input, const char *format, GlTime *time,
                        int32_t rule);

/* The same with today's date given (all zero: the real today). */
const char *gl_mbsptime_internal(GlLocale *loc, const char *input, const char *format, GlTime *time,
                                 const GlCurrDate *today, int32_t rule);

/* The wide forms. */
const gl_wchar_t *gl_wcsptime(GlLocale *loc, const gl_wchar_t *input, const gl_wchar_t *format,
                              GlTime *time, int32_t rule);
const gl_wchar_t *gl_wcsptime_internal(GlLocale *loc, const gl_wchar_t *input,
                                       const gl_wchar_t *format, GlTime *time,
                                       const GlCurrDate *today, int32_t rule);

/* The walk of format over input into *state (not cleared here), sub-formats
** included; the end steps run when the format ends (an era year without
** an era takes the era of today's date, gl_today). The position after what
** was read, or null with the error in the cell (none of its own for a null
** sub-format). Sub-formats nest at most GL_FTIME_MAX_DEPTH deep (then 22). */
const gl_wchar_t *gl_wcsptime_core(GlLocale *loc, const gl_wchar_t *input, const gl_wchar_t *format,
                                   GlPtimeState *state, int32_t rule);

} /* extern "C" */

#endif
