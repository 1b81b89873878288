/*
** Placeholder for the statement layer's call made when a thread's client
** state is released, until disconnect and thread end are built: the ending
** thread's current connection is left as it is (records are never freed by
** a thread's end anyway).
*/
#include "sqlclient/core/rt_core_calls.h"

void rt_conn_thread_detach(rt_sql_state_t *state) { (void)state; }
