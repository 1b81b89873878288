/*
** PLACEHOLDER until insert cursors are built: rt_put_row_room grows the
** per-row length table (rt_putlens_grow) when its entries are used up but
** never the row buffer: it answers "no room" only for a row that does not
** fit the buffer as it stands (-403) or when the table cannot grow (-406),
** and says so in the sqlcode, so a row is never dropped in silence.
** rt_put_send_rows puts nothing and answers 0: no row is buffered before
** PUT exists.
*/
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_vardesc.h"

namespace
{

int32_t no_room(rt_sql_state_t *state, int32_t code)
{
    if (state != nullptr && state->back != nullptr &&
        (state->sqlca == nullptr || state->sqlca->sqlcode >= 0 || code == -406))
        rt_set_sqlcode(code, state->back);
    return -1;
}

} // namespace

int32_t rt_put_row_room(rt_statement_t *stmt, int32_t n, rt_sql_state_t *state)
{
    if (stmt == nullptr || stmt->stmt_buf == nullptr || n < 0 || stmt->stmt_bufpos < stmt->stmt_buf)
        return no_room(state, -403);
    int64_t used = stmt->stmt_bufpos - stmt->stmt_buf;
    if (used + n > stmt->stmt_bufsize) return no_room(state, -403);
    const int32_t *lens = stmt->stmt_putlens;
    if (lens == nullptr || lens[RT_PUTLENS_LAST] + 1 < 0) return no_room(state, -403);
    if (lens[RT_PUTLENS_LAST] + 1 > lens[RT_PUTLENS_CAPACITY]) {
        int32_t rc = rt_putlens_grow(stmt, state);
        if (rc != 0) return no_room(state, -406);
        lens = stmt->stmt_putlens;
        if (lens == nullptr || lens[RT_PUTLENS_LAST] + 1 > lens[RT_PUTLENS_CAPACITY]) return no_room(state, -406);
    }
    return 0;
}

int32_t rt_put_send_rows(rt_statement_t *, rt_sql_state_t *) { return 0; }
