/*
** Placeholder for the runtime's clock and century rule until they are
** built: rt_dtime_now reads the real local clock with milliseconds (no
** DBTODAY offset, no fixed current time); the century of a two-digit year
** is always the current one (no DBCENTURY: every letter counts as 'R').
*/
#include <ctime>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_dtime_deps.h"
#include "sqlclient/types/rt_localtime.h"

void rt_dtime_now_state(dec_t *out, rt_thread_block_t *block)
{
    if (block == nullptr) return;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t secs = (int64_t)ts.tv_sec;
    int32_t ms = (int32_t)(ts.tv_nsec / 1000000);
    struct tm tmv;
    if (rt_localtime(&secs, &tmv) == nullptr) return;
    uint8_t pairs[DTIME_PAIRS] = {(uint8_t)(tmv.tm_year / 100 + 19), (uint8_t)(tmv.tm_year % 100),
                                  (uint8_t)(tmv.tm_mon + 1),         (uint8_t)tmv.tm_mday,
                                  (uint8_t)tmv.tm_hour,              (uint8_t)tmv.tm_min,
                                  (uint8_t)(tmv.tm_sec > 59 ? 59 : tmv.tm_sec),
                                  (uint8_t)(ms / 10),                (uint8_t)(ms % 10 * 10),
                                  0};
    dtime_pack_digits(out, TU_YEAR_TO_F5, pairs, 1);
}

void rt_dtime_now(dec_t *out) { rt_dtime_now_state(out, rt_thread_state()); }

int32_t rt_dbcentury_letter(void) { return 'R'; }

int32_t rt_century_of_letter(int32_t, int32_t, int32_t, int32_t)
{
    int64_t now = (int64_t)time(nullptr);
    struct tm tmv;
    if (rt_localtime(&now, &tmv) == nullptr) return -1218;
    return (tmv.tm_year + 1900) / 100;
}

int32_t rt_century_of(int32_t month, int32_t day, int32_t year)
{
    return rt_century_of_letter(month, day, year, 0);
}
