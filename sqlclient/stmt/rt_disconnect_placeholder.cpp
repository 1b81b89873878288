/*
** PLACEHOLDER until DISCONNECT is built: both forms only clear the calling
** thread's current connection (with its pending mark); nothing is sent or
** closed, no record is unlinked or freed and the sqlca is left as it is.
** The result is the thread's SQLCODE.
*/
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_reply.h"

int32_t rt_disconnect_current_st(rt_sql_state_t *state)
{
    if (state == nullptr) return 0;
    rt_conn_make_current(nullptr, state);
    return state->sqlcode != nullptr ? *state->sqlcode : 0;
}

int32_t rt_disconnect_st(int32_t, const char *, int32_t, int32_t, rt_sql_state_t *state)
{
    return rt_disconnect_current_st(state);
}
