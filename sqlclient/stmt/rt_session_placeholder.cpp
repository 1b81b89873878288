/*
** PLACEHOLDER until CONNECT, SET CONNECTION and the server lists are built:
** rt_ensure_connection returns a negative SQLCODE as it is, 0 when the
** thread has a current connection, and otherwise opens the implicit
** default one through rt_connect (itself a placeholder that finds no
** server); rt_set_connection looks the record up (kind 1: the default
** connection, else by name), records -1803 when there is none and
** otherwise makes it the thread's current connection, claiming it (-1802
** when another thread holds it) and releasing the one left -- no leave
** check, no locale switch, no warnings; rt_dblist_all_servers lists
** nothing (count untouched, 0).
*/
#include "sqlclient/stmt/rt_session.h"

#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_connect.h"

int32_t rt_ensure_connection(void *, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    int32_t code = state->sqlcode != nullptr ? *state->sqlcode : 0;
    if (code < 0) return code;
    if (state->connection != nullptr) return 0;
    rt_connect(0, 4, nullptr, nullptr, nullptr, 0);
    return state->sqlcode != nullptr ? *state->sqlcode : 0;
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

int32_t rt_dblist_all_servers(int32_t *, char **, int32_t, char *, int32_t, rt_sql_state_t *)
{
    return 0;
}
