/*
** XA transaction branches: the start, end, prepare, commit, rollback,
** forget and recover entries, the query of a branch by its XID, the
** rollback at a thread's end, and the bookkeeping of which branch the
** thread works for and which cursor entries wait, set aside, for a
** suspended branch.
**
** Distrusts the transaction manager's XIDs (lengths out of range are
** XAER_INVAL before anything is sent) and its recover arguments; a reply
** that loses the connection ends in XAER_RMFAIL with the association
** dropped, never in the end of the process.
*/
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sqlclient/complex/rt_xa.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/sqli_reply.h"

namespace
{

constexpr int32_t MSG_XA_ROLLBACK = 65;
constexpr int32_t MSG_XA_COMMIT = 67;
constexpr int32_t MSG_XA_END = 68;
constexpr int32_t MSG_XA_FORGET = 69;
constexpr int32_t MSG_XA_PREPARE = 70;
constexpr int32_t MSG_XA_START = 72;
constexpr int32_t E_NOMEM = -406;
constexpr int32_t E_NOT_OPEN = -459;
constexpr int32_t E_GONE = -457;
constexpr int32_t QUERY_OUTSIDE = 13;
constexpr int32_t QUERY_FAILED = 14;
/* Statement flags of branch copies, and of retired ones. */
constexpr int32_t BRANCH_COPIES = RT_STMT_XA_COPY | RT_STMT_XA_REPREPARED | RT_STMT_XA_RETIRED;

int32_t sqlcode_of(const rt_sql_state_t *state) { return state->sqlcode != nullptr ? *state->sqlcode : 0; }

bool xid_null(const rt_xid_t *x) { return x == nullptr || x->formatID == -1; }

/* Two ids name one branch; two null ids count as one here. */
bool same_branch(const rt_xid_t *a, const rt_xid_t *b)
{
    if (xid_null(a) || xid_null(b)) return xid_null(a) && xid_null(b);
    return rt_xid_equal(a, b) != 0;
}

/* The server keeps prepared statements across branches itself. */
bool server_keeps_statements(const rt_sql_state_t *state) { return rt_conn_cap(state, 2, 0x80 | 0x40) != 0; }

/* The connection is gone under the request: a protocol error or the
** server's end. */
bool connection_lost(const rt_sql_state_t *state)
{
    int32_t c = sqlcode_of(state);
    return c == E_GONE || c == SQLI_E_PROTOCOL;
}

/* What every branch entry checks first: thread state, the association,
** the session. 0 and *out the state, or the XA result. In the end entry a
** sqlca that cannot be cleared and a closed session drop the association. */
int32_t prologue(rt_sql_state_t **out, bool is_end)
{
    rt_sql_state_t *state = rt_sql_state();
    *out = state;
    if (state == nullptr) return XAER_RMFAIL;
    if (rt_clear_sqlca(state) != 0) {
        if (is_end) rt_xa_check_rmfail(XAER_RMFAIL, state);
        return XAER_RMFAIL;
    }
    if (state->xa_assoc == 0) return XAER_PROTO;
    if (rt_session_is_open(state->back) == 0) {
        rt_set_sqlcode(E_NOT_OPEN, state->back);
        if (is_end) rt_xa_check_rmfail(XAER_RMFAIL, state);
        return XAER_RMFAIL;
    }
    return 0;
}

/* One request with an XID and its reply: the server's result, or
** XAER_RMFAIL when the request could not be written or the reply failed. */
int32_t xid_request(int32_t code, const rt_xid_t *xid, int32_t rmid, int32_t flags, rt_sql_state_t *state)
{
    int32_t r = XAER_RMFAIL;
    if (sqli_put_xa_xid_request(code, xid, rmid, flags, state) != 0) {
        rt_xa_drop_association(state);
        return XAER_RMFAIL;
    }
    rt_xa_read_reply(&r, state);
    return r;
}

/* Prepare, commit, rollback, forget once their flags were checked. */
int32_t finish_request(int32_t code, rt_xid_t *xid, int32_t rmid, int32_t flags, rt_sql_state_t *state)
{
    int32_t r = xid_request(code, xid, rmid, flags, state);
    /* A lost server leaves the outcome to recovery: the association goes
    ** and the transaction manager hears XAER_RMFAIL. */
    if (code != MSG_XA_FORGET && connection_lost(state)) r = XAER_RMFAIL;
    rt_xa_check_rmfail(r, state);
    return r;
}

void append(rt_stmt_entry_t **list, rt_stmt_entry_t *chain)
{
    while (*list != nullptr) list = &(*list)->next;
    *list = chain;
}

/* Frees the listed entries that match, one at a time: every free may send
** a request whose reply changes the list. */
template <class Match>
void free_entries(rt_sql_state_t *state, Match match)
{
    std::vector<rt_statement_t *> victims;
    rt_stmt_entry_t **list = rt_conn_stmt_list(state);
    if (list == nullptr) return;
    for (rt_stmt_entry_t *e = *list; e != nullptr; e = e->next)
        if (match(e)) victims.push_back(&e->stmt);
    for (rt_statement_t *stmt : victims)
        if (rt_stmt_still_listed(stmt, state)) rt_cursor_free_st(stmt, state);
}

/* The tests' stand-in for calloc (rt_xa_branch_alloc_hook_set); null is
** calloc itself. */
std::atomic<void *(*)(size_t, size_t)> branch_calloc{nullptr};

void *branch_alloc(size_t count, size_t size)
{
    void *(*hook)(size_t, size_t) = branch_calloc.load(std::memory_order_relaxed);
    return hook != nullptr ? hook(count, size) : calloc(count, size);
}

} // namespace

void rt_xa_branch_alloc_hook_set(void *(*hook)(size_t count, size_t size))
{
    branch_calloc.store(hook, std::memory_order_relaxed);
}

int32_t rt_xid_valid(const rt_xid_t *x)
{
    if (x == nullptr || x->formatID == -1) return 0;
    return x->gtrid_length >= 1 && x->gtrid_length <= RT_XID_PART_MAX && x->bqual_length >= 0 &&
           x->bqual_length <= RT_XID_PART_MAX;
}

int32_t rt_xa_branch_suspend(const rt_xid_t *xid, int32_t flags, rt_sql_state_t *state)
{
    rt_stmt_entry_t **link = rt_conn_stmt_list(state);
    if (link == nullptr) return 0;
    const rt_xid_t *current = rt_xa_current_xid(state);
    bool reprepare = !server_keeps_statements(state) && (flags & TMJOIN) != 0;
    rt_xa_branch_t *node = nullptr;
    rt_stmt_entry_t **tail = nullptr;
    while (*link != nullptr) {
        rt_stmt_entry_t *e = *link;
        if (e->stmt_kind == 1) {
            if (reprepare && e->stmt_xid != nullptr && same_branch(e->stmt_xid, current) && !xid_null(current)) {
                e->stmt.stmt_id = -1;
                e->stmt.stmt_flags &= ~(RT_STMT_HAS_STATEMENT | RT_STMT_DEFERRED_PREPARE);
                e->stmt.stmt_flags |= RT_STMT_XA_SUSPENDED;
            }
            link = &e->next;
            continue;
        }
        if (node == nullptr) {
            node = static_cast<rt_xa_branch_t *>(branch_alloc(1, sizeof *node));
            if (node == nullptr) {
                rt_set_sqlcode(E_NOMEM, state->back);
                return -1;
            }
            if (xid != nullptr) node->xid = *xid;
            else node->xid.formatID = -1;
            tail = &node->entries;
            node->next = static_cast<rt_xa_branch_t *>(state->xa_branches);
            state->xa_branches = node;
        }
        *link = e->next;
        e->next = nullptr;
        *tail = e;
        tail = &e->next;
    }
    return 0;
}

int32_t rt_xa_branch_resume(const rt_xid_t *xid, rt_sql_state_t *state)
{
    auto **link = reinterpret_cast<rt_xa_branch_t **>(&state->xa_branches);
    for (; *link != nullptr; link = &(*link)->next) {
        rt_xa_branch_t *node = *link;
        if (!same_branch(&node->xid, xid)) continue;
        *link = node->next;
        rt_stmt_entry_t **list = rt_conn_stmt_list(state);
        if (list != nullptr) {
            append(list, node->entries);
        } else {
            /* no list to give them to: they stay set aside */
            node->next = static_cast<rt_xa_branch_t *>(state->xa_branches);
            state->xa_branches = node;
            return 0;
        }
        free(node);
        return 0;
    }
    return 0;
}

void rt_xa_branch_free_statements(const rt_xid_t *xid, int32_t mask, rt_sql_state_t *state)
{
    free_entries(state, [&](const rt_stmt_entry_t *e) {
        if (e->stmt_kind != 1 || (e->stmt.stmt_flags & mask) == 0) return false;
        return xid_null(xid) ? xid_null(e->stmt_xid) : (e->stmt_xid != nullptr && same_branch(e->stmt_xid, xid));
    });
}

void rt_xa_free_cursor_entries(rt_sql_state_t *state)
{
    free_entries(state, [](const rt_stmt_entry_t *e) { return e->stmt_kind == 0; });
}

int32_t rt_xa_start(rt_xid_t *xid, int32_t rmid, int32_t flags)
{
    rt_sql_state_t *state = nullptr;
    if (int32_t r = prologue(&state, false); r != 0) return r;
    if ((flags & ~(TMJOIN | TMRESUME | TMNOWAIT | TMASYNC)) != 0) return XAER_INVAL;
    if ((flags & TMJOIN) && (flags & TMRESUME)) return XAER_INVAL;
    if ((flags & TMNOWAIT) && (flags & TMASYNC)) return XAER_INVAL;
    if (flags & TMASYNC) return XAER_ASYNC;
    if (!rt_xid_valid(xid)) return XAER_INVAL;
    rt_xid_t *current = rt_xa_current_xid(state);
    rt_xid_t previous = *current;

    int32_t r = xid_request(MSG_XA_START, xid, rmid, flags, state);
    if ((r == XA_OK || r == XA_RBOTHER) && state->xa_assoc != 0) {
        *current = *xid;
        if (rt_xa_branch_suspend(&previous, flags, state) != 0) {
            /* The new branch cannot stay with the thread gone from it: it
            ** ends failed, and the previous one is taken up again. */
            int32_t ignored = 0;
            if (sqli_put_xa_xid_request(MSG_XA_END, xid, SQLI_XA_RMID(state), TMFAIL, state) == 0)
                rt_xa_read_reply(&ignored, state);
            if (!xid_null(&previous) &&
                sqli_put_xa_xid_request(MSG_XA_START, &previous, SQLI_XA_RMID(state), TMRESUME, state) == 0)
                rt_xa_read_reply(&ignored, state);
            *current = previous;
            r = XAER_RMERR;
        } else if (flags & TMRESUME) {
            rt_xa_branch_resume(xid, state);
        }
    }
    rt_xa_check_rmfail(r, state);
    return r;
}

int32_t rt_xa_end(rt_xid_t *xid, int32_t rmid, int32_t flags)
{
    rt_sql_state_t *state = nullptr;
    if (int32_t r = prologue(&state, true); r != 0) return r;
    int32_t kind = flags & (TMSUSPEND | TMSUCCESS | TMFAIL);
    if ((flags & ~(TMSUSPEND | TMSUCCESS | TMFAIL | TMASYNC | TMMIGRATE)) != 0) return XAER_INVAL;
    if (kind != TMSUSPEND && kind != TMSUCCESS && kind != TMFAIL) return XAER_INVAL;
    if (flags & TMMIGRATE) return kind == TMSUSPEND ? XAER_PROTO : XAER_INVAL;
    if (flags & TMASYNC) return XAER_ASYNC;
    if (!rt_xid_valid(xid)) return XAER_INVAL;
    int32_t assoc_rmid = SQLI_XA_RMID(state);
    rt_xid_t *current = rt_xa_current_xid(state);
    rt_xid_t other = *current;
    bool switched = false;

    if (!same_branch(xid, current)) {
        if (!xid_null(current)) {
            int32_t r = rt_xa_end(&other, assoc_rmid, TMSUSPEND);
            if (r != XA_OK) {
                if (state->xa_assoc != 0) {
                    *current = other;
                    SQLI_XA_RMID(state) = assoc_rmid;
                }
                return r;
            }
            switched = true;
        }
        int32_t r = rt_xa_start(xid, assoc_rmid, TMRESUME);
        if (r != XA_OK) return r;
        rt_clear_sqlca(state);
    }
    if (flags & (TMSUCCESS | TMFAIL)) {
        rt_close_all_cursors(state);
        rt_xa_free_cursor_entries(state);
    }
    if (!server_keeps_statements(state)) rt_xa_branch_free_statements(xid, BRANCH_COPIES, state);

    int32_t r = xid_request(MSG_XA_END, xid, rmid, flags, state);
    if (r == XA_OK && (flags & TMSUSPEND) && state->xa_assoc != 0) {
        if (rt_xa_branch_suspend(xid, flags, state) != 0) {
            int32_t ignored = 0;
            if (sqli_put_xa_xid_request(MSG_XA_START, xid, SQLI_XA_RMID(state), TMRESUME, state) == 0)
                rt_xa_read_reply(&ignored, state);
            return XAER_RMERR;
        }
    }
    if (r == XA_OK && (flags & TMSUCCESS) && switched && state->xa_assoc != 0) {
        current->formatID = -1;
        int32_t back = rt_xa_start(&other, assoc_rmid, TMRESUME);
        if (back != XA_OK) return back;
        rt_xa_check_rmfail(XA_OK, state);
        return XA_OK;
    }
    current->formatID = -1;
    if (state->xa_assoc != 0) {
        rt_xa_branch_resume(current, state);
        if (!server_keeps_statements(state)) rt_xa_branch_free_statements(current, RT_STMT_XA_RETIRED, state);
    }
    rt_xa_check_rmfail(r, state);
    return r;
}

int32_t rt_xa_prepare(rt_xid_t *xid, int32_t rmid, int32_t flags)
{
    rt_sql_state_t *state = nullptr;
    if (int32_t r = prologue(&state, false); r != 0) return r;
    if ((flags & ~TMASYNC) != 0) return XAER_INVAL;
    if (flags & TMASYNC) return XAER_ASYNC;
    if (!rt_xid_valid(xid)) return XAER_INVAL;
    return finish_request(MSG_XA_PREPARE, xid, rmid, 0, state);
}

int32_t rt_xa_commit(rt_xid_t *xid, int32_t rmid, int32_t flags)
{
    rt_sql_state_t *state = nullptr;
    if (int32_t r = prologue(&state, false); r != 0) return r;
    if ((flags & ~(TMNOWAIT | TMONEPHASE | TMASYNC)) != 0) return XAER_INVAL;
    if (flags & TMASYNC) return XAER_ASYNC;
    if (!rt_xid_valid(xid)) return XAER_INVAL;
    return finish_request(MSG_XA_COMMIT, xid, rmid, flags, state);
}

int32_t rt_xa_rollback(rt_xid_t *xid, int32_t rmid, int32_t flags)
{
    rt_sql_state_t *state = nullptr;
    if (int32_t r = prologue(&state, false); r != 0) return r;
    if ((flags & ~TMASYNC) != 0) return XAER_INVAL;
    if (flags & TMASYNC) return XAER_ASYNC;
    if (!rt_xid_valid(xid)) return XAER_INVAL;
    return finish_request(MSG_XA_ROLLBACK, xid, rmid, 0, state);
}

int32_t rt_xa_forget(rt_xid_t *xid, int32_t rmid, int32_t flags)
{
    rt_sql_state_t *state = nullptr;
    if (int32_t r = prologue(&state, false); r != 0) return r;
    if ((flags & ~TMASYNC) != 0) return XAER_INVAL;
    if (flags & TMASYNC) return XAER_ASYNC;
    if (!rt_xid_valid(xid)) return XAER_INVAL;
    return finish_request(MSG_XA_FORGET, xid, rmid, 0, state);
}

int32_t rt_xa_recover(rt_xid_t *xids, int32_t count, int32_t rmid, int32_t flags)
{
    rt_sql_state_t *state = nullptr;
    if (int32_t r = prologue(&state, false); r != 0) return r;
    if ((flags & ~(TMSTARTRSCAN | TMENDRSCAN)) != 0) return XAER_INVAL;
    if (count < 0 || (xids == nullptr && count > 0)) return XAER_INVAL;
    int32_t r = XAER_RMFAIL;
    if (sqli_put_xa_recover(count, rmid, flags, state) != 0) {
        rt_xa_drop_association(state);
    } else {
        rt_xa_read_recover_reply(xids, count, &r, state);
    }
    if (connection_lost(state)) {
        state->xa_assoc = 0;
        r = XAER_RMFAIL;
    }
    rt_xa_check_rmfail(r, state);
    return r;
}

int32_t rt_xa_query_xid(rt_xid_t *xid)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr || rt_clear_sqlca(state) != 0) return QUERY_FAILED;
    if (state->xa_assoc == 0) return QUERY_OUTSIDE;
    if (rt_session_is_open(state->back) == 0) {
        rt_set_sqlcode(E_NOT_OPEN, state->back);
        return QUERY_FAILED;
    }
    if (!rt_xid_valid(xid)) return QUERY_FAILED;
    int32_t r = QUERY_FAILED;
    if (sqli_put_xa_query(xid, state) == 0) rt_xa_read_query_reply(&r, state);
    return r;
}

int32_t rt_xa_thread_end_rollback(rt_sql_state_t *state)
{
    if (state == nullptr) return XAER_RMFAIL;
    if (rt_session_is_open(state->back) == 0) {
        rt_set_sqlcode(E_NOT_OPEN, state->back);
        return XAER_RMFAIL;
    }
    rt_xid_t *current = rt_xa_current_xid(state);
    int32_t r = XAER_RMFAIL;
    if (sqli_put_xa_xid_request(MSG_XA_ROLLBACK, current, SQLI_XA_RMID(state), 0, state) == 0)
        rt_xa_read_reply(&r, state);
    if (connection_lost(state)) return XAER_RMFAIL;
    rt_xa_check_rmfail(r, state);
    return r;
}
