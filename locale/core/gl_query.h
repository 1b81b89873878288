/*
** Questions asked of a loaded locale context without changing it: the
** texts of the numbered locale items (the library's nl_langinfo), the
** localeconv record, the largest output of a time format, the code set's
** largest and smallest character width, and the static version texts; and
** the calendar table that names the time category's calendars.
*/
#ifndef LOCALE_CORE_GL_QUERY_H
#define LOCALE_CORE_GL_QUERY_H

#include <cstdint>

#include "locale/core/gl_locale.h"

/* Locale items: 0 date and time format, 1-7 day names (Sunday first), 8-14
** abbreviated day names, 15-34 month names, 35-54 abbreviated month names,
** 55 decimal point, 56 thousands separator, 57-58 messages texts 3 and 4,
** 59 currency symbol, 60 code-set name of LC_NUMERIC, 61 date format, 62
** time format, 63 12-hour time format, 64 AM, 65 PM, 66 joined era text,
** 67-69 era date, date and time, time formats, 70 joined alternative
** digits, 71-72 messages texts 1 and 2, 73 calendar name. */
#define GL_ITEM_LAST 73

/* A row of the calendar table: the name as a time section writes it (with
** its newline), its wide twin and its number. */
struct GlCalendar {
    const char *name;
    const gl_wchar_t *wname;
    int32_t number;
};

/* The version texts. */
#define GL_VERSION_TEXT "rozlib-6.00.FC7"
#define GL_CM_VERSION_TEXT "3"
#define GL_LC_VERSION_TEXT "11"
#define GL_CV_VERSION_TEXT "9"

extern "C" {

/* The four rows: "gregorian\n" 1, "hebrew\n" 2, "islamic\n" 3, "arabic\n" 4. */
extern const GlCalendar gl_calendar_table[4];
/* The row of a calendar number, or null. */
const GlCalendar *gl_calendar_by_number(int32_t number);

/* The item's text (a view into the context or static), or null: for a null
** context, an item outside 0..73 (no error), a text the context does not
** hold, or a name past its list's count (GL_ERANGE). */
const char *gl_nl_langinfo(GlLocale *loc, int32_t item);
const gl_wchar_t *gl_wc_nl_langinfo(GlLocale *loc, int32_t item);

/* The context's localeconv record, valid while the context lives; null for
** a null context. */
GlLconv *gl_localeconv(GlLocale *loc);

/* The largest output of the time format (mode 1, the ordinary form) in
** bytes, or in wide characters, terminator not counted; -1 for another mode
** or a format that does not convert to wide characters. */
int32_t gl_mbsfmtexpand(GlLocale *loc, int32_t mode, const char *format);
int32_t gl_wcsfmtexpand(GlLocale *loc, int32_t mode, const gl_wchar_t *format);

/* The code set's longest and shortest character in bytes (the shortest is
** also the terminator's width). */
int32_t gl_mb_loc_max(GlLocale *loc);
int32_t gl_mb_loc_min(GlLocale *loc);

const char *gl_version(void);
const char *gl_cm_version(void);
const char *gl_lc_version(void);
const char *gl_cv_version(void);

/* The time formatting engine's front ends (kept with time formatting):
** with a character or byte counter given they measure the format's largest
** output on the working record instead of writing. -1 from the multibyte
** one: the format does not convert. */
int32_t gl_mbsftime_core(GlLocale *loc, char *out, int32_t size, const char *format,
                         GlCalTime *work, int32_t *chars, int32_t *bytes, int32_t mode);
int32_t gl_wcsftime_core(GlLocale *loc, gl_wchar_t *out, int32_t size, const gl_wchar_t *format,
                         GlCalTime *work, int32_t *chars, int32_t *bytes, int32_t mode);

} /* extern "C" */

#endif
