/*
** PLACEHOLDER until insert cursors are built: rt_put_row_room grows
** nothing: it answers "room" only when the per-row length table has a free
** entry and the row fits the row buffer as it stands. rt_put_send_rows
** puts nothing and answers 0: no row is buffered before PUT exists.
*/
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_reply.h"

int32_t rt_put_row_room(rt_statement_t *stmt, int32_t n, rt_sql_state_t *)
{
    if (stmt == nullptr || stmt->stmt_putlens == nullptr || stmt->stmt_buf == nullptr || n < 0) return -1;
    const int32_t *lens = stmt->stmt_putlens;
    if (lens[RT_PUTLENS_LAST] + 1 < 0 || lens[RT_PUTLENS_LAST] + 1 > lens[RT_PUTLENS_CAPACITY]) return -1;
    if (stmt->stmt_bufpos < stmt->stmt_buf) return -1;
    int64_t used = stmt->stmt_bufpos - stmt->stmt_buf;
    return used + n <= stmt->stmt_bufsize ? 0 : -1;
}

int32_t rt_put_send_rows(rt_statement_t *, rt_sql_state_t *) { return 0; }
