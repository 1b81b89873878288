/*
** The smaller services of the time category: copies of the locale's time
** lists for callers that build their own formats or parsers, the locale's
** formats by item number, the era count, the rules that give a two-digit
** year its century, today's date with a process-wide override, and the
** Gregorian day number and leap-year rule shared with the time parser.
*/
#ifndef LOCALE_FORMAT_GL_TIMEINFO_H
#define LOCALE_FORMAT_GL_TIMEINFO_H

#include <cstddef>
#include <cstdint>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_locale.h"

typedef void *(*GlTimeAllocFn)(size_t size);
typedef void (*GlTimeReleaseFn)(void *block);

extern "C" {

/* Copies time list item (1 day names, 2 abbreviated day names, 3 month
** names, 4 abbreviated month names, 5 era names, 6 second era names, 7
** alternative digits, 8 AM and PM) into *list, an array of *count strings,
** every block from alloc (null: gl_mem_alloc); a missing text is a null
** entry. release frees blocks of alloc (null: gl_mem_free when alloc is
** null too). 0; -1 with the outputs untouched for an item outside 1 to 8
** or a null context; -1 with *list null and *count 0 for an empty list
** (items 3, 4, 7; items 5 and 6 without eras), or when a block is not
** given: then everything made is released and the error is 2. */
int32_t gl_mbstimeinfo_ext(GlLocale *loc, int32_t item, char ***list, int32_t *count, GlTimeAllocFn alloc,
                           GlTimeReleaseFn release);

/* gl_mbstimeinfo_ext with the library's allocator; free each entry and
** then the array with gl_mem_free. */
int32_t gl_mbstimeinfo(GlLocale *loc, int32_t item, char ***list, int32_t *count);

/* The context's multibyte format of item 0 (d_t_fmt), 61 (d_fmt), 62
** (t_fmt), 63 (t_fmt_ampm), 67 (era_d_fmt), 68 (era_d_t_fmt) or 69
** (era_t_fmt), not a copy; an empty static text for any other item, a
** missing format or a null context. */
const char *gl_get_ltime_fmts(GlLocale *loc, int32_t item);

/* The era count; -1 for a null context. */
int32_t gl_get_era_count(const GlLocale *loc);

/* The century of a two-digit year (a year of 100 or more gives its own
** century) for month, day and year under rule 'C' (closest), 'F' (future),
** 'P' (past) or 'R' (current; any other letter likewise, with the
** candidates still checked). today's month, day and year, when all
** non-zero, stand for today; else today is gl_today. Mode 2 counts years
** from 1911. A context whose calendar is not Gregorian gives its fixed
** century. -1 with error 27, 30 or 31 when today or a candidate date is
** not a valid date. */
int32_t gl_getcenturyloc_internal(GlLocale *loc, int32_t month, int32_t day, int32_t year, int32_t tmonth,
                                  int32_t tday, int32_t tyear, int32_t rule, int32_t mode);
int32_t gl_getcentury(GlLocale *loc, int32_t month, int32_t day, int32_t year, int32_t rule);
int32_t gl_getcenturyloc(GlLocale *loc, int32_t month, int32_t day, int32_t year, int32_t rule, int32_t mode);
int32_t gl_getcentury_internal(GlLocale *loc, int32_t month, int32_t day, int32_t year, int32_t tmonth,
                               int32_t tday, int32_t tyear, int32_t rule);

/* Switches today's-date override on with the low 16 bits of day, month and
** year; 0. Safe against concurrent readers: they see one date or the
** other. */
int32_t gl_set_current_time(int32_t day, int32_t month, int32_t year);
/* Switches the override off and clears it; 0. */
int32_t gl_reset_time(void);

/* 1 for a Gregorian leap year, else 0. */
int32_t gl_is_leap_year(int32_t year);

/* The day number of a Gregorian date (1 January 1900 is 1; number mod 7 is
** the weekday, Sunday 0); 0/0/0 gives INT32_MIN. 0; -1 with error 31 (year
** outside 1 to 9999), 30 (month) or 27 (day) in the context. */
int32_t gl_day_number(GlLocale *loc, const GlCurrDate *date, int32_t *number);

/* Today's date from the date hook, or the override when it is on. */
void gl_today(GlCurrDate *date);

} /* extern "C" */

#endif
