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

/* Month, day and year of a day in the locale's calendar. 0 or an error. */
int32_t date_to_calendar_mdy(int32_t day, date_mdy_t *out);
}

#endif
