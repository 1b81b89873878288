/*
** PLACEHOLDER until CONNECT is built: rt_connect tries no connection at all.
** With a client state for the calling thread it records sqlcode -908 (no
** server answered) in the thread's sqlca through the runtime's setter;
** without one it does nothing. So the restore utility's start-up probe
** always finds no server. rt_ensure_connection returns a negative SQLCODE
** as it is, 0 when the thread has a current connection, and otherwise opens
** the implicit default one through rt_connect (which finds no server).
*/
#include "sqlclient/stmt/rt_connect.h"

#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/stmt/rt_session.h"

int32_t rt_connect(int32_t, int32_t, const char *, const char *, const struct rt_credentials_t *,
                   int32_t)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return 0;
    rt_clear_sqlca(state);
    rt_set_error(-908);
    return -908;
}

int32_t rt_ensure_connection(void *, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    int32_t code = state->sqlcode != nullptr ? *state->sqlcode : 0;
    if (code < 0) return code;
    if (state->connection != nullptr) return 0;
    rt_connect(0, 4, nullptr, nullptr, nullptr, 0);
    return state->sqlcode != nullptr ? *state->sqlcode : 0;
}
