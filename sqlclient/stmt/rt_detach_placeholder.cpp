/*
** Placeholder for the statement layer's calls made when a thread's client
** state is released, until that layer exists: no connection or SQLIDEBUG
** trace can be open yet, so there is nothing to drop or close.
*/
#include "sqlclient/core/rt_core_calls.h"

void rt_conn_thread_detach(rt_sql_state_t *state) { (void)state; }

int32_t sqlidebug_close(rt_session_block_t *session)
{
    (void)session;
    return 0;
}
