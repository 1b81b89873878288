/*
** The runtime's local-time conversion: the standard library's localtime,
** serialised by the runtime's time mutex (rt_localtime_mutex), so that
** every subsystem may convert times from any thread; and the runtime's
** two readings of the clock, every current time the runtime uses.
*/
#ifndef SQLCLIENT_TYPES_RT_LOCALTIME_H
#define SQLCLIENT_TYPES_RT_LOCALTIME_H

#include <cstdint>
#include <ctime>

/* Converts *t (seconds since 1970) to local time into *out; returns out,
** or null when an argument is null, the mutex cannot be taken or the
** conversion fails. Initialises the runtime when needed. */
struct tm *rt_localtime(const int64_t *t, struct tm *out);

/* A millisecond clock reading: seconds since 1970 and the milliseconds
** of the current second (0 to 999). */
typedef struct rt_timeb_t {
    int64_t time;
    int32_t millitm;
} rt_timeb_t;

/* The standard library's current time with milliseconds into *out: 0, or
** -1 when the clock cannot be read (*out is then zero) or out is null. */
int32_t rt_ftime(rt_timeb_t *out);
/* The standard library's current time in seconds since 1970 (-1 when the
** clock cannot be read). */
int64_t rt_time_now(void);

#endif
