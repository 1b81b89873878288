/*
** The runtime's local-time conversion: the standard library's localtime,
** serialised by the runtime's time mutex (rt_localtime_mutex), so that
** every subsystem may convert times from any thread.
*/
#ifndef SQLCLIENT_TYPES_RT_LOCALTIME_H
#define SQLCLIENT_TYPES_RT_LOCALTIME_H

#include <cstdint>
#include <ctime>

/* Converts *t (seconds since 1970) to local time into *out; returns out,
** or null when an argument is null, the mutex cannot be taken or the
** conversion fails. Initialises the runtime when needed. */
struct tm *rt_localtime(const int64_t *t, struct tm *out);

#endif
