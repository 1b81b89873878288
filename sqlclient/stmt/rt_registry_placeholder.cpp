/*
** PLACEHOLDER until the statement registry and insert cursors are built.
** rt_stmt_rowmap finds the statement's entry on the current connection's
** list by address (nothing else of the registry exists: no entry is ever
** made here). rt_stmt_share_desc copies the described fields of the source
** into the target and shares no row map. rt_put_row_room grows nothing: it
** answers "room" only when the per-row length table has a free entry and
** the row fits the row buffer as it stands.
*/
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_reply.h"

rt_stmt_rowmap_t *rt_stmt_rowmap(rt_statement_t *stmt, rt_sql_state_t *state)
{
    if (stmt == nullptr || state == nullptr || state->connection == nullptr) return nullptr;
    /* The list is finite; the bound only guards against a corrupted link. */
    rt_stmt_entry_t *e = static_cast<rt_stmt_entry_t *>(state->connection->stmt_list);
    for (int32_t i = 0; e != nullptr && i < 1000000; i++, e = e->next)
        if (&e->stmt == stmt) return &e->rowmap;
    return nullptr;
}

void rt_stmt_share_desc(rt_statement_t *target, rt_statement_t *source, rt_thread_block_t *)
{
    if (target == nullptr || source == nullptr || target == source) return;
    target->stmt_type = source->stmt_type;
    target->stmt_id = source->stmt_id;
    target->stmt_rowlen = source->stmt_rowlen;
    target->stmt_ncols = source->stmt_ncols;
    target->stmt_coldesc = source->stmt_coldesc;
    target->stmt_bufsize = source->stmt_bufsize;
    target->stmt_rows = source->stmt_rows;
    target->stmt_buf = source->stmt_buf;
    target->stmt_bufpos = source->stmt_bufpos;
    target->stmt_colnames = source->stmt_colnames;
    target->stmt_rowlens_mode = source->stmt_rowlens_mode;
}

int32_t rt_put_row_room(rt_statement_t *stmt, int32_t n, rt_sql_state_t *)
{
    if (stmt == nullptr || stmt->stmt_putlens == nullptr || stmt->stmt_buf == nullptr || n < 0) return -1;
    const int32_t *lens = stmt->stmt_putlens;
    if (lens[RT_PUTLENS_LAST] + 1 < 0 || lens[RT_PUTLENS_LAST] + 1 > lens[RT_PUTLENS_CAPACITY]) return -1;
    if (stmt->stmt_bufpos < stmt->stmt_buf) return -1;
    int64_t used = stmt->stmt_bufpos - stmt->stmt_buf;
    return used + n <= stmt->stmt_bufsize ? 0 : -1;
}
