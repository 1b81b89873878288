/*
** DATE values: the signed 32-bit day number (day 1 is 1 January 1900,
** NULL 0x80000000), the proleptic Gregorian calendar from year 1 to 9999,
** today's date per thread (a fixed today, the DBTODAY clock, or the
** system clock recomputed at most once per 900-second slot), and the
** DBDATE setting turned into the internal date mask.
*/
#ifndef SQLCLIENT_TYPES_RT_DATE_H
#define SQLCLIENT_TYPES_RT_DATE_H

#include <cstdint>

struct rt_thread_block_t;

typedef struct date_mdy_t {
    int16_t month;
    int16_t day;
    int16_t year;
} date_mdy_t;

#define DATE_NULL INT32_MIN
#define DATE_MIN (-693594)
#define DATE_MAX 2958464
#define DATE_E_YEAR (-1204)
#define DATE_E_MONTH (-1205)
#define DATE_E_DAY (-1206)
#define DATE_E_RANGE (-1210)
#define DATE_E_DBDATE (-1212)

/* General-block flag bits of today: 0x1 fixed today; 0x2, 0x4 (clock in
** force) and 0x8 are the DBTODAY states. */
#define RT_GF_TODAY_FIXED 0x1
#define RT_GF_DBTODAY_2 0x2
#define RT_GF_DBTODAY_CLOCK 0x4
#define RT_GF_DBTODAY_8 0x8

/* Offsets of the today cells in the general block's first work area. */
#define RT_WORK_TODAY 0
#define RT_WORK_DBTODAY 4
#define RT_WORK_CLOCK_SLOT 8

extern "C" {
int32_t date_is_leap_year(int32_t year);
/* 0 Sunday .. 6 Saturday; NULL gives 0. */
int32_t date_weekday(int32_t day);
/* 0 (NULL gives 0/0/0) or -1210 (fields 0). */
int32_t date_to_mdy(int32_t day, date_mdy_t *out);
/* 0, -1204 year, -1205 month, -1206 day (or all zero under
** QRV_NOZEROMDY=1), -406 without a thread state. All zero: NULL DATE. */
int32_t date_from_mdy(const date_mdy_t *mdy, int32_t *out);
int32_t date_from_mdy_state(const date_mdy_t *mdy, int32_t *out, struct rt_thread_block_t *block);
/* Today's day number, also written to *out; NULL DATE when the local
** time cannot be had. Without a thread state 0 and nothing written. */
int32_t date_today(int32_t *out);
int32_t date_today_state(int32_t *out, struct rt_thread_block_t *block);
/* Fixes today (day) or, with null, returns to the clock. */
void date_set_today(const int32_t *day);
void date_set_today_state(const int32_t *day, struct rt_thread_block_t *block);
/* Builds the process-wide mask from DBDATE: 0 or -1212. */
int32_t dbdate_parse(void);
/* Copies the mask (parsing first while none is built) into buf[12]. */
void dbdate_mask(char *buf);
/* A DBDATE value from the regional short-date order into buf[6]: buf, or
** null. */
char *dbdate_from_regional(char *buf);
/* Helpers of dbdate_parse. */
int32_t dbdate_validate(const char *value);
int32_t dbdate_separator_position(const char *value);
int32_t dbdate_separator_of(const char *value);
int32_t dbdate_era_suffix(const char *value);
/* Test hook: forget the built mask so that the next use parses again. */
void dbdate_reset(void);
}

#endif
