/*
** Local-time conversion under the runtime's time mutex: the standard
** library's localtime keeps its result in one shared record, which is
** copied out before the mutex is released. The runtime is initialised on
** first use, so that callers below it (the OS layer's time stamps) need not
** do it themselves.
*/
#include "sqlclient/types/rt_localtime.h"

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
