/*
** PLACEHOLDER until the statement layer and the connection layer are built:
** rt_connect tries no connection at all. With a client state for the calling
** thread it records sqlcode -908 (no server answered) in the thread's sqlca
** through the runtime's setter; without one it does nothing. So the restore
** utility's start-up probe always finds no server.
*/
#include "sqlclient/stmt/rt_connect.h"

#include "sqlclient/core/rt_core_calls.h"

int32_t rt_connect(int32_t, int32_t, const char *, const char *, const struct rt_credentials_t *,
                   int32_t)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return 0;
    rt_clear_sqlca(state);
    rt_set_error(-908);
    return -908;
}
