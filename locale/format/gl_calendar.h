/*
** Calendar conversion of the time engines: dates enter and leave the
** library in the Gregorian calendar, and a locale whose time category
** names the Hebrew (arithmetic, with its postponement rules) or the
** Islamic (tabular, 30-year cycle, Thursday epoch) calendar has its dates
** converted on the way. Also the fixed centuries of two-digit years in
** those calendars, and the Gregorian weekday and day of the year.
**
** Records are GlCalTime: the year field is the year minus 1900 in every
** calendar; in the Hebrew calendar mon is the month's ordinal in its year
** from Tishri and name_mon the index of its name (Adar 5, Adar I 12,
** Adar II 13).
*/
#ifndef LOCALE_FORMAT_GL_CALENDAR_H
#define LOCALE_FORMAT_GL_CALENDAR_H

#include <cstdint>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_locale.h"

extern "C" {

/* Converts a Gregorian record into the context's calendar: calendar 1
** copies it, 2 and 3 convert. 0, or -1: a date the conversion refuses
** (output cleared), or any other calendar (output untouched). No error
** number is set. */
int32_t gl_cal_gregorian_to_local(const GlLocale *loc, const GlCalTime *in, GlCalTime *out);

/* The other way round: a record of the context's calendar to Gregorian. */
int32_t gl_cal_local_to_gregorian(const GlLocale *loc, const GlCalTime *in, GlCalTime *out);

/* The century that two-digit years of the context's calendar take: 57
** (Hebrew), 14 (Islamic), 0 otherwise. month, day and year are not used. */
int32_t gl_alt_getcentury(const GlLocale *loc, int32_t month, int32_t day, int32_t year);

/* The four conversions. Each copies fraction, time of day, the
** daylight-saving flag and the reserved fields, and sets day, month, name
** month, year, weekday and day of the year. 0; -1 with the output cleared
** for a date out of the conversion's range, a month outside its year, or
** a day outside 1 to 31; -1 with only the copied fields set when a local
** record gives neither month nor name month (both -1).
** Ranges: Gregorian 1 January 1 to 23 February 10000 for the Hebrew
** calendar, 18 Tevet 3761 to the end of 14213 back; Gregorian 18 July 622
** to 20 October 10323 for the Islamic calendar, years 1 to 9999 back. A
** local day past its month's end runs on into the next days. */
int32_t gl_cal_greg_to_hebrew(const GlCalTime *in, GlCalTime *out);
int32_t gl_cal_hebrew_to_greg(const GlCalTime *in, GlCalTime *out);
int32_t gl_cal_greg_to_islamic(const GlCalTime *in, GlCalTime *out);
int32_t gl_cal_islamic_to_greg(const GlCalTime *in, GlCalTime *out);

/* The day number of 1 Tishri of the Hebrew year a + 3744 (a >= 0). Day
** numbers of the conversions count from an epoch where the difference of
** two new years is the length of a year. */
int32_t gl_hebrew_new_year(int32_t a);

/* Weekday (Sunday 0) of the Islamic day (1 based), month (0 to 11) and
** year (from 1). */
int32_t gl_islamic_weekday(int32_t day, int32_t month, int32_t year);

/* Weekday (Sunday 0) and 0-based day of the year of the Gregorian day (1
** based), month (0 to 11) and full year (from 1). */
int32_t gl_greg_weekday(int32_t day, int32_t month, int32_t year);
int32_t gl_greg_yday(int32_t day, int32_t month, int32_t year);

} /* extern "C" */

#endif
