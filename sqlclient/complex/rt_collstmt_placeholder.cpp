/*
** PLACEHOLDER until statements on collection variables are built.
** rt_coll_cursor_detach does nothing (no statement is attached to a
** collection variable yet). rt_coll_prepare records a deferred PREPARE of
** an ordinary statement (text, 0x80000, the kind, no server id) and
** refuses a collection PREPARE with -1285; rt_check_coll_value answers -1
** with -1817; every other collection entry (PUT and FLUSH of a collection
** cursor among them) refuses with -1285 and changes
** nothing.
*/
#include "sqlclient/complex/rt_collstmt.h"

#include <cstdlib>

#include "sqlclient/core/rt_sqlca.h"

namespace
{

constexpr int32_t E_NOT_BUILT = -1285;

int32_t refuse(rt_sql_state_t *state)
{
    if (state != nullptr) rt_set_sqlcode(E_NOT_BUILT, state->back);
    return E_NOT_BUILT;
}

} // namespace

void rt_coll_cursor_detach(rt_statement_t *stmt) { (void)stmt; }

rt_statement_t *rt_coll_prepare(const char *name, const char *text, void *, void *, int32_t kind, void *,
                                rt_sql_state_t *state)
{
    if (state == nullptr) return nullptr;
    rt_clear_sqlca(state);
    rt_statement_t *stmt = rt_stmt_locate_st(1, name, 1, state);
    if (stmt == nullptr) {
        if (state->sqlca != nullptr && state->sqlca->sqlcode == 0) rt_set_sqlcode(-404, state->back);
        return nullptr;
    }
    if (stmt->stmt_flags & RT_STMT_DEFERRED_PREPARE) {
        rt_strvec_free(stmt->stmt_text);
        stmt->stmt_text = nullptr;
        stmt->stmt_flags &= ~RT_STMT_DEFERRED_PREPARE;
    }
    if (stmt->stmt_id != -1) {
        /* The release may read a reply that gives the connection up. */
        rt_stmt_release(stmt, state);
        if (!rt_stmt_still_listed(stmt, state)) return nullptr;
    }
    /* A listed entry keeps its name: only the type marks it initialised. */
    if (stmt->stmt_type == 0) stmt->stmt_type = -1;
    if ((state->flags & RT_SF_DEFERRED_PREPARE) == 0) {
        refuse(state);
        return nullptr;
    }
    const char *pieces[2] = {text != nullptr ? text : "", nullptr};
    rt_strvec_free(stmt->stmt_text);
    stmt->stmt_text = nullptr;
    if (rt_stmt_set_text(pieces, stmt) != 0) {
        rt_set_sqlcode(-406, state->back);
        return nullptr;
    }
    stmt->stmt_flags |= RT_STMT_DEFERRED_PREPARE;
    stmt->stmt_type = (int16_t)kind;
    stmt->stmt_id = -1;
    return stmt;
}

int32_t rt_check_coll_value(rt_statement_t *, const sqlda *)
{
    rt_set_error(-1817);
    return -1;
}

int32_t rt_coll_execute(rt_statement_t *, sqlda *, const char *, rt_sql_state_t *state) { return refuse(state); }

int32_t rt_coll_cursor_declare(rt_statement_t *, const char *, const char *const *, sqlda *, sqlda *, void *, void *,
                               int32_t, void *, rt_sql_state_t *state)
{
    return refuse(state);
}

int32_t rt_coll_cursor_declare_stmt(rt_statement_t *, const char *, rt_statement_t *, rt_sql_state_t *state)
{
    return refuse(state);
}

int32_t rt_coll_cursor_open(rt_statement_t *, sqlda *, const char *, rt_sql_state_t *state) { return refuse(state); }

int32_t rt_coll_cursor_close(rt_statement_t *, rt_sql_state_t *state) { return refuse(state); }

int32_t rt_coll_cursor_free(rt_statement_t *, rt_sql_state_t *state) { return refuse(state); }

int32_t rt_coll_describe(rt_statement_t *, sqlda **, const char *, rt_sql_state_t *state) { return refuse(state); }

int32_t rt_coll_cursor_put(rt_statement_t *, sqlda *, rt_sql_state_t *state) { return refuse(state); }

int32_t rt_coll_cursor_flush(rt_statement_t *, rt_sql_state_t *state) { return refuse(state); }

int32_t rt_coll_execute_kind(int32_t, sqlvar *, void *, void *, rt_statement_t *, int32_t, void *,
                             rt_sql_state_t *state)
{
    return refuse(state);
}

int32_t rt_coll_select_into(sqlvar *, int32_t, sqlvar *, void *, rt_sql_state_t *state) { return refuse(state); }

int32_t rt_coll_cursor_fetch(rt_statement_t *, sqlda *, const char *, rt_sql_state_t *state) { return refuse(state); }
