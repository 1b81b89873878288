/*
** PLACEHOLDER until the statement registry and the transaction statements
** are built: no statement entry is ever made, so rt_conn_stmts_drop has
** nothing to free, and rt_txn_end_cursors has no open cursor to end and
** answers 0.
*/
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_stmt.h"

void rt_conn_stmts_drop(rt_sql_state_t *state) { (void)state; }

int32_t rt_txn_end_cursors(int32_t type, rt_sql_state_t *state)
{
    (void)type;
    (void)state;
    return 0;
}
