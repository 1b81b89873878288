/*
** Pieces that the time formatting engine, the time parser and the era and
** alternative-digit directives share: the error numbers of time fields,
** the table of name maxima that measuring mode reads, the writer of a name
** field (day and month names, AM/PM, era names) and the two tests that
** decide whether a context's E and O modifiers take effect.
*/
#ifndef LOCALE_FORMAT_GL_FTIME_FIELDS_H
#define LOCALE_FORMAT_GL_FTIME_FIELDS_H

#include <cstdint>

#include "locale/core/gl_locale.h"
#include "locale/format/gl_numfield.h"

/* Error numbers of time fields. */
#define GL_ESECOND 24    /* seconds outside 0 to 60 */
#define GL_EMINUTE 25    /* minutes outside 0 to 59 */
#define GL_EHOUR 26      /* hours outside 0 to 23 */
#define GL_EMDAY 27      /* day of the month out of range */
#define GL_EWDAY 28      /* weekday outside 0 to 6 */
#define GL_EYDAY 29      /* day of the year outside 0 to 365 */
#define GL_EMONTH 30     /* month out of range */
#define GL_EYEAR 31      /* year out of range */
#define GL_EYEARFIELD 41 /* %Y could not be written */
#define GL_ENOERA 42     /* no era of the name holds the date of an era year */

/* Indexes of the time lists (the time-information item minus one). */
enum {
    GL_TL_DAY,
    GL_TL_ABDAY,
    GL_TL_MON,
    GL_TL_ABMON,
    GL_TL_ERA,
    GL_TL_ERA2,
    GL_TL_ALT_DIGITS,
    GL_TL_AMPM,
    GL_TIME_LISTS
};

/* The longest entry of each time list, in characters (bytes in a
** single-byte context) and in bytes without the terminator, and the digit
** count of the largest 32-bit signed integer. */
struct GlNameMaxima {
    int32_t chars[GL_TIME_LISTS];
    int32_t bytes[GL_TIME_LISTS];
    int32_t digits;
};

extern "C" {

/* Fills the table from the context's time lists; a list that cannot be had
** counts as 0. The context's error cell is left as it was. */
void gl_time_name_maxima(GlLocale *loc, GlNameMaxima *max);

/* 1 when the context's E modifiers take effect: a positive era count and
** parsed eras; else 0 (null context included). */
int32_t gl_time_has_eras(const GlLocale *loc);

/* The largest day of the year (0 based) of the context's calendar: 384
** in the Hebrew calendar, whose leap years can have 385 days; else 365. */
int32_t gl_time_yday_max(const GlLocale *loc);

/* 1 when the context's O modifiers take effect: at least two alternative
** digits with wide forms; else 0. */
int32_t gl_time_has_alt_digits(const GlLocale *loc);

/* Writes a multibyte name (a context's text; null or empty writes nothing
** but padding) as a field at the cursor: a precision above 0 limits its
** display width (trailing characters dropped), width (display columns)
** is reached with pad characters, before the name or after it when
** justification is -1. 0; -1 with GL_E2BIG (cursor unchanged), GL_EILSEQ
** (the name does not convert) or GL_ENOMEM. */
int32_t gl_ftime_put_name(GlLocale *loc, GlOutCursor *cur, const char *name, int32_t width, int32_t precision,
                          int32_t justification, gl_wchar_t pad);

/* The same for a wide name. */
int32_t gl_ftime_put_wname(GlLocale *loc, GlOutCursor *cur, const gl_wchar_t *name, int32_t width,
                           int32_t precision, int32_t justification, gl_wchar_t pad);

} /* extern "C" */

#endif
