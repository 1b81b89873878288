/*
** PLACEHOLDER (temporary) for the connect and disconnect steps that the
** server lists and the redirection call, until those are built: the
** connection layer counts as initialised, every open finds no server
** (-908), the names query, activation and release fail with -1812, an
** abort and the environment list do nothing.
*/
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_disconnect.h"

int32_t rt_asf_init(rt_sql_state_t *) { return 0; }

int32_t rt_conn_open_request(struct rt_connection_t *, const rt_redirect_t *, int32_t, rt_sql_state_t *state,
                             int32_t)
{
    rt_set_error_text(-908, 0, nullptr, state->back);
    return -1;
}

int32_t rt_conn_query_names(struct asf_assoc *, char **, char **, char *, rt_sql_state_t *state)
{
    rt_set_error_text(-1812, 0, nullptr, state->back);
    return -1;
}

int32_t rt_conn_activate(struct rt_connection_t *, rt_sql_state_t *state)
{
    rt_set_error_text(-1812, 0, nullptr, state->back);
    return -1812;
}

int32_t rt_conn_send_env(struct rt_connection_t *, rt_sql_state_t *) { return 0; }

int32_t rt_conn_release(struct asf_assoc *, rt_sql_state_t *state)
{
    rt_set_error_text(-1812, 0, nullptr, state->back);
    return -1;
}

int32_t rt_conn_abort(struct asf_assoc *, int32_t, rt_sql_state_t *) { return 0; }
