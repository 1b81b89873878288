/*
** Placeholder for the statement layer's deferred replies, until the
** statement layer exists: no connection can be made yet, so no connection
** ever defers a reply (rt_conn_deferred_pending answers 0), switching the
** deferral does nothing and sqli_read_reply reads nothing and returns 0.
*/
#include "sqlclient/core/rt_core_calls.h"

int32_t rt_conn_deferred_pending(struct rt_connection_t *conn)
{
    (void)conn;
    return 0;
}

void rt_conn_set_deferral(struct rt_connection_t *conn, int32_t on)
{
    (void)conn;
    (void)on;
}

int32_t sqli_read_reply(void *reply_context, int32_t mode, rt_sql_state_t *state)
{
    (void)reply_context;
    (void)mode;
    (void)state;
    return 0;
}
