/*
** Reading DATE text typed by people, by field order: the strict numeric
** short form ('03072024'), the field scanner (month and era names, loose
** separators) and the components of a date in the locale's calendar.
**
** The field order is three codes (1 day, 2 month, 3 year). Mode
** DATE_MODE_DBDATE reads under the date set-up, DATE_MODE_MASK with a
** caller's mask. The _century forms take a per-call century letter for
** two-digit years (0: DBCENTURY's).
*/
#ifndef TREVASK_SQLCLIENT_TYPES_RT_DATEFIELDS_H
#define TREVASK_SQLCLIENT_TYPES_RT_DATEFIELDS_H

#include <cstdint>

#include "sqlclient/types/rt_date.h"

extern "C" {

enum { DATE_MODE_DBDATE = 0, DATE_MODE_MASK = 1 };

int32_t date_parse_numeric(int32_t *out, const int32_t order[3], const char *text, int32_t mode);
int32_t date_parse_numeric_century(int32_t *out, const int32_t order[3], const char *text, int32_t mode,
                                   int32_t letter);

int32_t date_parse_fields(int32_t *out, const int32_t order[3], int32_t year_mode, int32_t era_kind,
                          const char *text, date_mdy_t *mdy, int32_t components_only, int32_t mode);
int32_t date_parse_fields_century(int32_t *out, const int32_t order[3], int32_t year_mode, int32_t era_kind,
                                  const char *text, date_mdy_t *mdy, int32_t components_only, int32_t mode,
                                  int32_t letter);

int32_t date_parse_fields_or_today(int32_t *out, const int32_t order[3], int32_t year_mode, int32_t era_kind,
                                   const char *text, int32_t mode);
int32_t date_parse_fields_or_today_century(int32_t *out, const int32_t order[3], int32_t year_mode,
                                           int32_t era_kind, const char *text, int32_t mode, int32_t letter);

/* The field scanners, from pos up to the text's terminator. Field index
** 0..2 is the field's position in the order; *marker is the separator
** marker of the parse (0 at its start; 1 after the second field when a
** separator preceded it; -1 once the third field broke the rule that both
** separators are present or both absent). 0 found, -1 not found.
** date_scan_digits: up to max_digits digits; era_flag is set when an era
** name found after skipped text precedes the digits.
** date_scan_month: a month by number ("%m") or by the locale's full or
** abbreviated name ("%B", "%b"; *by_name 1).
** date_scan_era: the next era name anywhere after pos (names B, then A);
** *skipped 1 when it does not start at pos. */
int32_t date_scan_digits(const char *pos, int32_t max_digits, const char **start, int32_t *count, int32_t *value,
                         int32_t *marker, int32_t era_flag, int32_t field, int32_t mode);
int32_t date_scan_month(const char *pos, const char **start, int32_t *count, const char **directive, int32_t *value,
                        int32_t *by_name, int32_t *marker, int32_t field, int32_t mode);
int32_t date_scan_era(const char *pos, const char **start, int32_t *length, int32_t era_kind, int32_t negative,
                      int32_t *skipped);

/* Month, day and year of a day in the locale's calendar: read back from
** the day formatted under the format in force (era years as the era
** counts them, negative before its start). Without a field order (GL_DATE
** or the locale's own format) the calendar's month, day and year counted
** from its epoch. 0 or an error. */
int32_t date_to_calendar_mdy(int32_t day, date_mdy_t *out);
}

#endif
