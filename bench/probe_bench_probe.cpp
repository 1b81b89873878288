/*
** The probe side of probe_bench: one connect as trevask's start-up probe
** makes it, in a process that has done nothing else but what trevask does
** before its probe that the connect needs: the security layer (which knows
** the current user, whom the connect names) and the client locale. Kept
** apart from the host's socket headers, which must not meet the platform
** stand-in's.
*/
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "oslib/nt_security.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_locale_check.h"
#include "sqlclient/stmt/rt_connect.h"

/* Connects once to "@" VIZURURISERVER (connect kind 0, nothing else
** given). *ms: the time of the rt_connect call alone; *sqlcode: the
** thread's sqlcode after it. 0, or -1 when the security layer or the
** client locale cannot be set up (nothing measured). */
int probe_once(double *ms, int32_t *sqlcode)
{
    if (security_init() != 0 || rt_client_locale_check() == -1) return -1;
    const char *server = getenv("VIZURURISERVER");
    char target[130];
    snprintf(target, sizeof target, "@%s", server != nullptr ? server : "");
    auto t0 = std::chrono::steady_clock::now();
    rt_connect(1, RT_CONNECT_NAMED, target, nullptr, nullptr, 0);
    auto t1 = std::chrono::steady_clock::now();
    rt_sqlca_t *ca = rt_sqlca();
    *sqlcode = ca != nullptr ? ca->sqlcode : 0;
    *ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    return 0;
}
