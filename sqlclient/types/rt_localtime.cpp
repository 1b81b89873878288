/*
** Local-time conversion under the runtime's time mutex: the standard
** library's localtime keeps its result in one shared record, which is
** copied out before the mutex is released. The mutex is a process-wide
** standard mutex until the runtime's own mutexes exist.
*/
#include "sqlclient/types/rt_localtime.h"

#include <mutex>

static std::mutex g_localtime_mutex;

struct tm *rt_localtime(const int64_t *t, struct tm *out)
{
    if (t == nullptr || out == nullptr) return nullptr;
    std::time_t tt = (std::time_t)*t;
    std::lock_guard<std::mutex> g(g_localtime_mutex);
    struct tm *r = std::localtime(&tt);
    if (r == nullptr) return nullptr;
    *out = *r;
    return out;
}
