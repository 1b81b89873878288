/*
** PLACEHOLDER until the transaction statements are built:
** rt_txn_end_cursors has no open cursor to end (no cursor is ever opened
** yet) and answers 0.
*/
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_stmt.h"

int32_t rt_txn_end_cursors(int32_t type, rt_sql_state_t *state)
{
    (void)type;
    (void)state;
    return 0;
}
