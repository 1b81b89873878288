/*
** PLACEHOLDER until SET CONNECTION, DISCONNECT and thread end are built:
** rt_disconnect_st and rt_disconnect_current_st only clear the calling
** thread's current connection (with its pending mark); nothing is sent or
** closed, no record is unlinked or freed and the sqlca is left as it is;
** the result is the thread's SQLCODE. rt_set_connection looks the record
** up (kind 1: the default connection, else by name), records -1803 when
** there is none and otherwise makes it the thread's current connection,
** claiming it (-1802 when another thread holds it) and releasing the one
** left -- no leave check, no locale switch, no warnings.
** rt_conn_thread_detach leaves the ending thread's current connection as
** it is (records are never freed by a thread's end anyway).
*/
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_session.h"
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

int32_t rt_set_connection(int32_t kind, const char *name, int32_t dormant)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return 0;
    rt_clear_sqlca(state);
    if (rt_conn_list_lock() != 0) return *state->sqlcode;
    rt_connection_t *conn = kind == 1 ? rt_default_conn : (name != nullptr ? rt_conn_find(name) : nullptr);
    int32_t code = 0;
    if (conn == nullptr) {
        code = -1803;
    } else if (conn != state->connection) {
        if (rt_conn_take_busy(conn) == 0) { /* a refusal (-1802) is recorded by the claim */
            if (state->connection != nullptr) rt_conn_release_busy(state->connection);
            rt_conn_make_current(dormant != 0 ? nullptr : conn, state);
            if (dormant != 0) rt_conn_release_busy(conn);
        }
    }
    rt_conn_list_unlock();
    if (code != 0) rt_set_error(code);
    return *state->sqlcode;
}

void rt_conn_thread_detach(rt_sql_state_t *state) { (void)state; }
