/*
** Local-time conversion under the runtime's time mutex: the standard
** library's localtime keeps its result in one shared record, which is
** copied out before the mutex is released. The runtime is initialised on
** first use, so that callers below it (the OS layer's time stamps) need not
** do it themselves.
*/
#include "sqlclient/types/rt_localtime.h"

#include <cstring>

#include "oslib/os_thread.h"
#include "sqlclient/core/rt_thread.h"

struct tm *rt_localtime(const int64_t *t, struct tm *out)
{
    if (t == nullptr || out == nullptr) return nullptr;
    rt_library_init();
    if (rt_localtime_mutex == nullptr || rt_mutex_lock(rt_localtime_mutex) != 0) return nullptr;
    std::time_t tt = (std::time_t)*t;
    struct tm *r = std::localtime(&tt);
    if (r != nullptr) *out = *r;
    rt_mutex_unlock(rt_localtime_mutex);
    return r != nullptr ? out : nullptr;
}

int32_t rt_ftime(rt_timeb_t *out)
{
    if (out == nullptr) return -1;
    memset(out, 0, sizeof *out);
    struct timespec ts;
    if (timespec_get(&ts, TIME_UTC) != TIME_UTC) return -1;
    out->time = (int64_t)ts.tv_sec;
    out->millitm = (int32_t)(ts.tv_nsec / 1000000);
    return 0;
}

/* Both readings come from one clock. The host's time() may be served by a
** coarser clock that lags the precise one by up to a tick, so a reading in
** seconds taken after a millisecond reading could name an earlier second. */
int64_t rt_time_now(void)
{
    struct timespec ts;
    if (timespec_get(&ts, TIME_UTC) != TIME_UTC) return -1;
    return (int64_t)ts.tv_sec;
}
