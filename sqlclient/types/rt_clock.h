/*
** The client runtime's clock and century rule: the current local date and
** time as a DATETIME, a fixed current time per thread, the DBTODAY setting
** that moves a thread's clock, today's DATE that follows the moved clock,
** a time value as a DATETIME and the DBCENTURY rule for two-digit years.
** (rt_dtime_now and the century calls are declared in rt_dtime_deps.h.)
*/
#ifndef SQLCLIENT_TYPES_RT_CLOCK_H
#define SQLCLIENT_TYPES_RT_CLOCK_H

#include <cstdint>

#include "sqlclient/types/rt_dtime.h"

struct rt_general_block_t;
struct rt_thread_block_t;

/* Where the clock keeps its per-thread state in the general block's first
** work area (the DATE cells take bytes 0 to 11). */
#define RT_WORK_FIXED_NOW 16      /* const dec_t *: the fixed current time */
#define RT_WORK_DBTODAY_OFFSET 24 /* intrvl_t DAY(9) TO SECOND */
#define TU_DAY9_TO_SECOND 0x0F4A

extern "C" {

/* The pointer (a DATETIME YEAR TO FRACTION(5), kept by the caller while in
** use) becomes the thread's current time; null returns to the clock.
** Without thread state nothing happens. */
void rt_set_fixed_now(const dec_t *now);
void rt_set_fixed_now_state(const dec_t *now, struct rt_thread_block_t *block);
/* The current time in value's qualifier (an invalid one is replaced by
** YEAR TO FRACTION(3)): dtime_extend's result. */
int32_t dtime_current(dtime_t *value);
/* Evaluates DBTODAY for the thread once: the general block, or null
** without thread state. */
struct rt_general_block_t *rt_dbtoday_setup(void);
struct rt_general_block_t *rt_dbtoday_setup_state(struct rt_thread_block_t *block);
/* Recomputes today's DATE from the moved clock into both today cells. */
void rt_today_refresh(void);
void rt_today_refresh_state(struct rt_thread_block_t *block);
/* The local time of t (seconds since 1970) as a DATETIME under q, which
** must start at YEAR: 0, or -1268 (q refused, out untouched). When local
** time cannot be had, out is NULL and 0 is returned. */
int32_t rt_dtime_from_time(int64_t t, int32_t q, dec_t *out);
/* Makes sure the process-wide DBCENTURY letter is read. */
void rt_dbcentury(void);
}

#endif
