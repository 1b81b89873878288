/*
** SET CONNECTION, DISCONNECT and the end of a thread's session.
**
** A thread moves between its connections with SET CONNECTION, puts its
** current one aside with DORMANT and ends connections with DISCONNECT.
** Before a connection made without the concurrent-transaction option is
** left, the server is asked (message 84) whether a transaction is still
** open on it. Ending a connection closes its association in the connection
** layer (orderly: message 56 and a release; or an abort) and frees the
** record.
**
** Claims. A record in exclusive-use mode is current in one thread at a
** time; its in-use mark says some thread holds it. Every path here that
** claims a record for its own work drops the claim again when the work
** fails, so that no record stays claimed by nobody, and DISCONNECT ALL
** never frees a record another thread holds: it claims every record
** before it closes any.
**
** Locking. rt_conn_list_mutex (recursive) guards the list, the default
** connection, the state and the in-use marks. SET CONNECTION and a single
** DISCONNECT release it around the leave check; DISCONNECT ALL keeps it
** from its first check to its last free, so that nobody claims or frees a
** record between its checks and its closes. A leave check that meets a
** protocol error may disconnect the record it asked about (the reply
** reader gives the connection up); callers therefore look a record up in
** the list again (conn_known) before they touch it after a failed check.
**
** The stream. Before an association ends, the stream gives back the
** receive buffer it holds and forgets the send buffer, which lies in the
** association; after it ended the stream forgets the association handle.
** Nothing is then read from, sent into or freed into an ended association.
*/
#include "sqlclient/stmt/rt_disconnect.h"

#include <cstring>

#include "asf/al/asfapi.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "sqlclient/stmt/sqlidebug.h"

std::atomic<rt_xa_end_fn> rt_xa_end_callback{nullptr};

namespace
{

constexpr int32_t E_IN_XA = -701;
constexpr int32_t E_TX_OPEN = -1800;
constexpr int32_t E_TX_OPEN_LEAVE = -1801;
constexpr int32_t E_NO_CONNECTION = -1803;
constexpr int32_t E_EMPTY_NAME = -1805;
constexpr int32_t E_NOTHING_CONNECTED = -1807;
constexpr int32_t E_CLOSE_FAILED = -1810;
constexpr int32_t E_BAD_CALL = -1812;
constexpr int32_t E_NOT_CURRENT = -1813;

constexpr int32_t MSG_LEAVE_CHECK = 84;
constexpr int32_t MSG_BYE = 56;
constexpr int32_t MSG_ROLLBACK = 20;
constexpr int32_t STMT_ROLLBACK = 36;

/* Capability byte 0 bit 0x80: the server answers messages 84 and 56. */
constexpr uint8_t CAP0_SESSION_END = 0x80;

/* Abort flags of the connection layer by close mode. */
constexpr int32_t ABORT_FLAGS_NOW = 0x18000;
constexpr int32_t ABORT_FLAGS_USUAL = 0x8000;

constexpr size_t TRACE_TARGET_MAX = 1024;
const char TAPE_DEFAULT_NAME[] = "__NULL_VORSEL__";

int32_t sqlcode_of(const rt_sql_state_t *state)
{
    return state != nullptr && state->sqlcode != nullptr ? *state->sqlcode : 0;
}

int32_t fail(int32_t code, rt_sql_state_t *state)
{
    rt_set_error(code);
    return sqlcode_of(state);
}

bool is_lost_connection(int32_t code)
{
    return code == -25587 || code == -25586 || code == -25583 || code == -25582 || code == -25580;
}

/* Whether conn is still a record of the process (listed or the default);
** the caller holds the list mutex. */
bool conn_known(const rt_connection_t *conn)
{
    if (conn == nullptr) return false;
    if (conn == rt_default_conn) return true;
    for (const rt_connection_t *c = rt_conn_list; c != nullptr; c = c->next)
        if (c == conn) return true;
    return false;
}

/* The records DISCONNECT ALL works on, in its order: the default
** connection, then each listed one (a listed default only once). */
template <class Fn> void for_each_record(Fn fn)
{
    if (rt_default_conn != nullptr && !fn(rt_default_conn)) return;
    for (rt_connection_t *c = rt_conn_list; c != nullptr; c = c->next)
        if (c != rt_default_conn && !fn(c)) return;
}

int32_t abort_flags(int32_t mode)
{
    if (mode == 2) return 0;
    if (mode == 3) return ABORT_FLAGS_NOW;
    return ABORT_FLAGS_USUAL;
}

/* Request 10 on assoc; status keeps the layer's answer. */
int32_t abort_request(asf_assoc *assoc, int32_t mode, AsfStatus *status)
{
    sqli_status_init(status, assoc);
    AsfRequest req;
    req_init(ASF_REQ_ABORT, &req);
    req.p.value.value = abort_flags(mode);
    return asf_request(status, &req);
}

/* The stream lets go of what the association lent it: the receive buffer
** goes back (only to a live association), the send buffer, which lies in
** the association, is forgotten, and puts are refused until a reset. */
void stream_let_go(sqli_stream_t *s)
{
    if (s->recv_buf != nullptr && asf_assoc_valid(s->status.ascid)) {
        AsfStatus status;
        sqli_status_init(&status, s->status.ascid);
        AsfRequest req;
        req_init(ASF_REQ_RELBUF, &req);
        req.p.buffer.buf = s->recv_buf;
        asf_request(&status, &req);
    }
    s->recv_buf = nullptr;
    s->recv_data = nullptr;
    s->recv_cursor = nullptr;
    s->recv_block_start = nullptr;
    s->recv_count = 0;
    s->send_buf = nullptr;
    s->send_data = nullptr;
    s->send_cursor = nullptr;
    s->send_start = nullptr;
    s->send_room = 0;
    s->puts_refused = 1;
}

/* After a failed release or abort: a stream whose association still lives
** takes its send buffer back; otherwise it forgets the handle. */
void stream_after_failure(sqli_stream_t *s)
{
    if (asf_assoc_valid(s->status.ascid))
        sqli_stream_reset(s);
    else
        s->status.ascid = nullptr;
}

/* What a closed connection no longer has: its database mode, data mode and
** the warning flags that go with an open database, its statements and its
** savepoints. conn must be the thread's current connection. */
void drop_connection_state(rt_connection_t *conn, rt_sql_state_t *state)
{
    conn->sqlwarn2 = 0;
    rt_set_db_mode_global(0);
    if (conn->stream != nullptr) conn->stream->data_mode = 0;
    if (state->back != nullptr) rt_set_float_format(0, state->back);
    conn->sqlwarn4 = 0;
    conn->sqlwarn7 = 0;
    /* the entries set aside for XA branches are the connection's too */
    rt_conn_branches_return(state);
    rt_conn_stmts_drop(state);
    rt_conn_savepoints_free();
}

/* The statements and savepoints of a record whose close failed, freed
** before the record is: made current for it, then the previous one again. */
void drop_parts_of(rt_connection_t *conn, rt_sql_state_t *state)
{
    rt_connection_t *prev = state->connection;
    rt_conn_make_current(conn, state);
    rt_conn_branches_return(state);
    rt_conn_stmts_drop(state);
    rt_conn_savepoints_free();
    if (prev != conn) rt_conn_make_current(prev, state);
}

/* Drops a claim this thread took on conn for its own work, when conn is
** still a record and not the thread's current connection. List mutex held. */
void drop_own_claim(rt_connection_t *conn, rt_sql_state_t *state)
{
    if (conn != state->connection && conn_known(conn)) rt_conn_release_busy(conn);
}

/* rt_conn_check_disconnect; *claimed tells whether the claim this call took
** is still held when it returns. */
int32_t check_disconnect(rt_connection_t *conn, int32_t is_default, rt_sql_state_t *state,
                         bool *claimed)
{
    *claimed = false;
    if (conn != state->connection) {
        if (rt_conn_take_busy(conn) != 0) return -1;
        *claimed = true;
    }
    if (is_default != 0)
        rt_set_diag_conn_names(nullptr, nullptr, state);
    else
        rt_set_diag_conn_names(conn->server_name, conn->name, state);
    int32_t rc = 0;
    /* A connection left without the option had no open transaction when
    ** it was left: only the current one and those made with it are asked. */
    if (conn == state->connection || conn->concurrent_tx == 1)
        rc = rt_conn_check_leave(conn, E_TX_OPEN, state) != 0 ? -1 : 0;
    if (*claimed && state->connection != nullptr && state->connection != conn) {
        if (conn_known(conn)) rt_conn_release_busy(conn);
        *claimed = false;
    }
    return rc;
}

/* Drops the claims DISCONNECT ALL took: on the first `taken` records of its
** order that are not the thread's current one (before), then on the record
** whose check failed when its claim is still held. List mutex held. */
void drop_all_claims(int32_t taken, rt_connection_t *before, rt_connection_t *failed,
                     bool failed_claimed, rt_sql_state_t *state)
{
    int32_t left = taken;
    for_each_record([&](rt_connection_t *c) {
        if (left <= 0) return false;
        if (c == before || c == failed) return true;
        rt_conn_release_busy(c);
        left--;
        return true;
    });
    if (failed_claimed) drop_own_claim(failed, state);
}

/* DISCONNECT ALL's orderly check of every record: 0, or -1 with nothing
** claimed by it any more. List mutex held. */
int32_t check_all(rt_sql_state_t *state)
{
    rt_connection_t *before = state->connection;
    rt_connection_t *failed = nullptr;
    bool failed_claimed = false;
    int32_t taken = 0;
    for_each_record([&](rt_connection_t *c) {
        bool claimed = false;
        if (check_disconnect(c, c == rt_default_conn ? 1 : 0, state, &claimed) != 0) {
            failed = c;
            failed_claimed = claimed;
            return false;
        }
        if (c != before) taken++;
        return true;
    });
    if (failed == nullptr) return 0;
    drop_all_claims(taken, before, failed, failed_claimed, state);
    return -1;
}

/* DISCONNECT ALL by abort: every record but the thread's current one is
** claimed first; -1 (with -1802, nothing claimed by it any more) when
** another thread holds one. List mutex held. */
int32_t claim_all(rt_sql_state_t *state)
{
    rt_connection_t *before = state->connection;
    bool refused = false;
    int32_t taken = 0;
    for_each_record([&](rt_connection_t *c) {
        if (c == before) return true;
        if (rt_conn_take_busy(c) != 0) {
            refused = true;
            return false;
        }
        taken++;
        return true;
    });
    if (!refused) return 0;
    drop_all_claims(taken, before, nullptr, false, state);
    return -1;
}

/* Closes and frees one record of DISCONNECT ALL; true when its close
** failed. List mutex held. */
bool close_and_free(rt_connection_t *conn, int32_t mode, rt_sql_state_t *state)
{
    bool failed = rt_conn_close(conn, mode, state) != 0;
    if (failed) drop_parts_of(conn, state);
    if (conn == state->connection) rt_conn_make_current(nullptr, state);
    if (conn == rt_default_conn) {
        rt_default_conn_kind = 0;
        rt_default_conn = nullptr;
    }
    rt_conn_free(conn);
    return failed;
}

/* The end every successful single DISCONNECT shares; the list mutex is
** held and, with release_mutex, released here (kind 4 keeps the caller's). */
void disconnect_end(int32_t kind, const char *name, const char *target, bool release_mutex,
                    rt_sql_state_t *state)
{
    rt_connection_t *cur = state->connection;
    if (cur == nullptr && rt_default_conn == nullptr && rt_conn_list == nullptr) rt_conn_state = 0;
    if (release_mutex) rt_conn_list_unlock();
    if (cur == nullptr && state->back != nullptr) rt_session_set_open(0, state->back);
    if (cur != nullptr)
        rt_set_diag_conn_names(cur->server_name, cur->name, state);
    else
        rt_set_diag_conn_names(nullptr, nullptr, state);
    rt_diag_record(state);
    sqlca_set_warnings(0x10, state);
    if (sqlidebug_mode.load(std::memory_order_relaxed) != 0) sqlidebug_trace_event(2, target, name, kind);
}

/* DISCONNECT of the default connection (kinds 1 and 4); the list mutex is
** held. 0 or -1 with the sqlca set. */
int32_t disconnect_default(int32_t mode, rt_sql_state_t *state)
{
    rt_connection_t *conn = rt_default_conn;
    if (conn == nullptr) {
        rt_set_error(E_NO_CONNECTION);
        return -1;
    }
    if (conn != state->connection && rt_conn_take_busy(conn) != 0) return -1;
    if (rt_conn_disconnect_one(conn, mode, state) != 0) return -1;
    if (conn == state->connection) rt_conn_make_current(nullptr, state);
    /* A default that is also listed (a tape-tool connect) leaves the list
    ** too: no listed pointer may outlive the record. */
    if (rt_conn_unlink(conn) != 0) {
        rt_default_conn = nullptr;
        rt_conn_free(conn);
    }
    return 0;
}

} // namespace

/* ---- the leave check ---- */

int32_t rt_conn_check_leave(rt_connection_t *conn, int32_t error, rt_sql_state_t *state)
{
    if (conn == nullptr || state == nullptr) return -1;
    if (conn->exclusive == 1 && conn->in_use == 0) {
        rt_set_error(E_BAD_CALL);
        return -1;
    }
    if ((conn->caps[0] & CAP0_SESSION_END) == 0) {
        if (conn->db_open == 0) return 0;
        if (error != 0) rt_set_error(error);
        return -1;
    }
    rt_connection_t *prev = state->connection;
    rt_conn_make_current(conn, state);
    sqli_stream_t *s = conn->stream;
    /* A question that could not be sent has no answer to wait for. */
    int32_t code = -1;
    if (sqli_put_short(MSG_LEAVE_CHECK, s) == 0 && sqli_send_end(state, s) == 0) code = sqli_get_short(s);
    state->busy = 0;

    int32_t result;
    if (code == SQLI_REPLY_ERROR) {
        /* The server's error is the answer: no transaction to keep. The
        ** reply still ends with 12. */
        result = sqli_read_reply_end(code, state) == SQLI_REPLY_END ? 0 : -1;
    } else if (code != MSG_LEAVE_CHECK) {
        if (is_lost_connection(sqlcode_of(state)) && prev != nullptr && prev != conn)
            rt_conn_release_busy(prev);
        sqli_protocol_error(state, code);
        /* conn is given up (disconnected, maybe freed). On a lost link the
        ** thread stays without a connection, as the claim of the previous
        ** one was dropped; otherwise it gets the previous one back. */
        if (!is_lost_connection(sqlcode_of(state)) && prev != conn && prev != nullptr)
            rt_conn_make_current(prev, state);
        return -1;
    } else {
        result = sqli_get_short(s);
        if (result != 0 && error != 0) rt_set_error(error);
        /* A reply whose end fails gave the connection up: the caller must
        ** not go on with it. */
        if (sqli_read_reply_end(sqli_get_short(s), state) != SQLI_REPLY_END) result = -1;
    }
    if (prev != conn) rt_conn_make_current(prev, state);
    return result;
}

/* ---- SET CONNECTION ---- */

int32_t rt_set_connection_st(int32_t kind, const char *name, int32_t dormant, rt_sql_state_t *state)
{
    if (state == nullptr) return 0;
    if (rt_clear_sqlca(state) != 0) return sqlcode_of(state);
    if (state->xa_assoc != 0) return fail(E_IN_XA, state);
    rt_mark_connect_stmt(state);
    if (kind != RT_SETCONN_NAMED && kind != RT_SETCONN_DEFAULT && kind != RT_SETCONN_CURRENT)
        return fail(E_BAD_CALL, state);
    if (rt_conn_list_lock() != 0) return sqlcode_of(state);

    rt_connection_t *target = nullptr;
    int32_t code = 0;
    if (kind == RT_SETCONN_NAMED) {
        if (name == nullptr || name[0] == '\0')
            code = E_EMPTY_NAME;
        else if ((target = rt_conn_find(name)) == nullptr)
            code = E_NO_CONNECTION;
    } else if (kind == RT_SETCONN_DEFAULT) {
        if ((target = rt_default_conn) == nullptr) code = E_NO_CONNECTION;
    } else if ((target = state->connection) == nullptr) {
        code = E_NO_CONNECTION;
    }
    rt_connection_t *cur = state->connection;
    if (code == 0 && dormant != 0 && target != cur) code = E_NOT_CURRENT;
    if (code != 0) {
        rt_conn_list_unlock();
        return fail(code, state);
    }

    if (dormant != 0) {
        if (target->concurrent_tx == 0) {
            if (rt_conn_list_unlock() != 0) return sqlcode_of(state);
            if (rt_conn_check_leave(target, E_TX_OPEN, state) != 0) return sqlcode_of(state);
            if (rt_conn_list_lock() != 0) return sqlcode_of(state);
        }
        rt_conn_release_busy(target);
        rt_conn_make_current(nullptr, state);
        rt_conn_list_unlock();
        rt_diag_record(state);
        sqlca_set_warnings(0, state);
        return sqlcode_of(state);
    }

    rt_thread_block_t *block = state->back;
    void *locale_before = block != nullptr ? block->locale : nullptr;
    if (cur != nullptr && cur->concurrent_tx == 0) {
        rt_thread_locale_set(static_cast<rt_locale_handle_t *>(target->locale_state));
        bool claimed = false;
        if (target != cur) {
            if (rt_conn_take_busy(target) != 0) {
                if (block != nullptr) block->locale = locale_before;
                rt_conn_list_unlock();
                return sqlcode_of(state);
            }
            claimed = true;
        }
        if (rt_conn_list_unlock() != 0) {
            if (block != nullptr) block->locale = locale_before;
            return sqlcode_of(state);
        }
        int32_t open = rt_conn_check_leave(cur, E_TX_OPEN_LEAVE, state);
        int32_t locked = rt_conn_list_lock();
        if (open != 0 || locked != 0) {
            /* Nothing changes: the claim goes, the locale comes back. */
            if (claimed) drop_own_claim(target, state);
            if (block != nullptr) block->locale = locale_before;
            if (locked == 0) rt_conn_list_unlock();
            return sqlcode_of(state);
        }
    } else {
        if (target != cur && rt_conn_take_busy(target) != 0) {
            rt_conn_list_unlock();
            return sqlcode_of(state);
        }
        rt_thread_locale_set(static_cast<rt_locale_handle_t *>(target->locale_state));
    }

    if (cur != nullptr && cur != target) rt_conn_release_busy(cur);
    rt_conn_list_unlock();
    rt_conn_make_current(target, state);
    if (kind == RT_SETCONN_NAMED)
        rt_set_diag_conn_names(target->server_name, target->name, state);
    else
        rt_set_diag_conn_names(nullptr, nullptr, state);
    rt_diag_record(state);
    int32_t bits = 0x10;
    if (target->sqlwarn1 != 0) bits |= 0x01;
    if (target->sqlwarn2 != 0) bits |= 0x02;
    if (target->sqlwarn3 != 0) bits |= 0x04;
    if (target->sqlwarn4 != 0) bits |= 0x08;
    if (target->sqlwarn6 != 0) bits |= 0x20;
    if (target->sqlwarn7 != 0) bits |= 0x40;
    sqlca_set_warnings(bits, state);
    rt_set_db_mode_global(target->sqlwarn2);
    if (block != nullptr && target->stream != nullptr) rt_set_float_format(target->stream->data_mode, block);
    if (sqlidebug_mode.load(std::memory_order_relaxed) != 0) sqlidebug_trace_event(1, target->target, name, kind);
    return sqlcode_of(state);
}

int32_t rt_set_connection(int32_t kind, const char *name, int32_t dormant)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return 0;
    return rt_set_connection_st(kind, name, dormant, state);
}

/* ---- the association requests ---- */

int32_t rt_conn_release(asf_assoc *assoc, rt_sql_state_t *state)
{
    AsfStatus status;
    sqli_status_init(&status, assoc);
    AsfRequest req;
    req_init(ASF_REQ_DISCONNECT, &req);
    if (asf_request(&status, &req) == 0) return 0;
    rt_set_error_text(sqli_status_code(&status), status.oserr, status.errstr,
                      state != nullptr ? state->back : nullptr);
    /* The release's failure is what the caller learns; the abort only
    ** makes sure the association ends. */
    if (asf_assoc_valid(assoc)) {
        AsfStatus abort_status;
        abort_request(assoc, 1, &abort_status);
    }
    return -1;
}

int32_t rt_conn_abort(asf_assoc *assoc, int32_t mode, rt_sql_state_t *state)
{
    AsfStatus status;
    if (abort_request(assoc, mode, &status) == 0) return 0;
    rt_set_error_text(sqli_status_code(&status), status.oserr, status.errstr,
                      state != nullptr ? state->back : nullptr);
    return -1;
}

/* ---- closing and DISCONNECT ---- */

int32_t rt_conn_close(rt_connection_t *conn, int32_t mode, rt_sql_state_t *state)
{
    if (conn == nullptr || state == nullptr || conn->stream == nullptr) return -1;
    rt_connection_t *prev = state->connection;
    rt_conn_make_current(conn, state);
    sqli_stream_t *s = conn->stream;
    asf_assoc *assoc = s->status.ascid;
    int32_t rc;
    if (mode == 0) {
        /* The server's answer to 56 is read and not looked at. */
        if ((conn->caps[0] & CAP0_SESSION_END) != 0 && sqli_put_short(MSG_BYE, s) == 0 && sqli_flush(s) == 0)
            sqli_get_short(s);
        stream_let_go(s);
        rc = rt_conn_release(assoc, state);
        if (rc == 0) rt_clear_sqlca(state);
    } else {
        stream_let_go(s);
        rc = rt_conn_abort(assoc, mode, state);
    }
    if (rc != 0) {
        stream_after_failure(s);
        if (prev != conn) rt_conn_make_current(prev, state);
        return -1;
    }
    s->status.ascid = nullptr;
    drop_connection_state(conn, state);
    if (prev != conn) rt_conn_make_current(prev, state);
    return 0;
}

int32_t rt_conn_disconnect_one(rt_connection_t *conn, int32_t mode, rt_sql_state_t *state)
{
    if (conn == nullptr || state == nullptr) return -1;
    if (mode == 0) {
        if (rt_conn_list_unlock() != 0) return -1;
        int32_t open = rt_conn_check_leave(conn, E_TX_OPEN, state);
        if (rt_conn_list_lock() != 0) return -1;
        if (open != 0) {
            drop_own_claim(conn, state);
            return -1;
        }
    }
    if (rt_conn_close(conn, mode, state) != 0) {
        if (conn != state->connection) rt_conn_release_busy(conn);
        return -1;
    }
    return 0;
}

int32_t rt_conn_check_disconnect(rt_connection_t *conn, int32_t is_default, rt_sql_state_t *state)
{
    if (conn == nullptr || state == nullptr) return -1;
    bool claimed = false;
    return check_disconnect(conn, is_default, state, &claimed);
}

int32_t rt_disconnect_all_st(int32_t mode, rt_sql_state_t *state)
{
    if (state == nullptr) return 0;
    if (rt_conn_list_lock() != 0) return sqlcode_of(state);
    if (rt_conn_list == nullptr && rt_default_conn == nullptr && state->connection == nullptr) {
        rt_conn_list_unlock();
        return mode == 0 ? fail(E_NOTHING_CONNECTED, state) : sqlcode_of(state);
    }
    if ((mode == 0 ? check_all(state) : claim_all(state)) != 0) {
        rt_conn_list_unlock();
        return sqlcode_of(state);
    }
    bool close_failed = false;
    while (rt_conn_list != nullptr) {
        rt_connection_t *conn = rt_conn_list;
        rt_conn_list = conn->next;
        rt_set_diag_conn_names(conn->server_name, conn->name, state);
        if (close_and_free(conn, mode, state)) close_failed = true;
    }
    if (rt_default_conn != nullptr) {
        rt_set_diag_conn_names(nullptr, nullptr, state);
        if (close_and_free(rt_default_conn, mode, state)) close_failed = true;
    }
    rt_conn_list = nullptr;
    rt_default_conn = nullptr;
    rt_default_conn_kind = 0;
    rt_conn_make_current(nullptr, state);
    rt_conn_state = 0;
    /* A later orderly close clears the sqlca: the failure is set last. */
    if (close_failed) rt_set_error(E_CLOSE_FAILED);
    rt_conn_list_unlock();
    return sqlcode_of(state);
}

int32_t rt_disconnect_st(int32_t kind, const char *name, int32_t close_mode, int32_t no_clear,
                         rt_sql_state_t *state)
{
    if (state == nullptr) return 0;
    if (no_clear == 0 && rt_clear_sqlca(state) != 0) return sqlcode_of(state);
    if (state->xa_assoc != 0) return fail(E_IN_XA, state);
    if (kind < RT_DISC_NAMED || kind > RT_DISC_TAPE) return fail(E_BAD_CALL, state);

    if (kind == RT_DISC_ALL) {
        rt_disconnect_all_st(close_mode, state);
        if (state->connection == nullptr && state->back != nullptr) rt_session_set_open(0, state->back);
        if (sqlcode_of(state) >= 0) {
            rt_set_diag_conn_names(nullptr, nullptr, state);
            rt_diag_record(state);
            sqlca_set_warnings(0x10, state);
            if (sqlidebug_mode.load(std::memory_order_relaxed) != 0) sqlidebug_trace_event(2, "", name, kind);
        }
        return sqlcode_of(state);
    }

    if ((kind == RT_DISC_NAMED || kind == RT_DISC_TAPE) && name != nullptr && name[0] == '\0')
        return fail(E_EMPTY_NAME, state);
    if (kind == RT_DISC_NAMED && name == nullptr) return fail(E_EMPTY_NAME, state);
    if (kind == RT_DISC_CURRENT && state->connection == nullptr) return fail(E_NO_CONNECTION, state);

    bool locked = kind != RT_DISC_IMPLICIT;
    if (locked && rt_conn_list_lock() != 0) return sqlcode_of(state);
    char target[TRACE_TARGET_MAX + 1] = "";
    int32_t rc = 0;
    if (kind == RT_DISC_CURRENT) {
        rt_connection_t *conn = state->connection;
        rc = rt_conn_disconnect_one(conn, close_mode, state);
        if (rc == 0) {
            rt_conn_make_current(nullptr, state);
            if (rt_conn_unlink(conn) != 0) {
                if (conn == rt_default_conn) {
                    rt_default_conn = nullptr;
                    rt_conn_free(conn);
                } else {
                    rc = -1;
                    rt_set_error(E_BAD_CALL);
                }
            }
        }
    } else if (kind == RT_DISC_DEFAULT || kind == RT_DISC_IMPLICIT) {
        rc = disconnect_default(close_mode, state);
    } else {
        const char *key = name != nullptr ? name : TAPE_DEFAULT_NAME;
        rt_connection_t *conn = rt_conn_find(key);
        if (conn == nullptr) {
            rc = -1;
            rt_set_error(E_NO_CONNECTION);
        } else if (conn != state->connection && rt_conn_take_busy(conn) != 0) {
            rc = -1;
        } else {
            if (conn->target != nullptr) {
                strncpy(target, conn->target, TRACE_TARGET_MAX);
                target[TRACE_TARGET_MAX] = '\0';
            }
            rc = rt_conn_disconnect_one(conn, close_mode, state);
            if (rc == 0) {
                if (conn == state->connection) rt_conn_make_current(nullptr, state);
                if (rt_conn_unlink(conn) != 0) {
                    rc = -1;
                    rt_set_error(E_BAD_CALL);
                }
            }
        }
    }
    if (rc != 0) {
        if (locked) rt_conn_list_unlock();
        return sqlcode_of(state);
    }
    disconnect_end(kind, name, target, locked, state);
    return sqlcode_of(state);
}

int32_t rt_disconnect_current_st(rt_sql_state_t *state)
{
    return rt_disconnect_st(RT_DISC_CURRENT, nullptr, 1, 1, state);
}

/* ---- the end of a thread ---- */

int32_t rt_rollback_current(rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    rt_clear_sqlca(state);
    if (rt_txn_end_cursors(STMT_ROLLBACK, state) != 0) return sqlcode_of(state);
    if (rt_ensure_connection(nullptr, state) != 0) return sqlcode_of(state);
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return sqlcode_of(state);
    if (sqli_put_short(MSG_ROLLBACK, s) == 0 && sqli_put_short(0, s) == 0) sqli_read_reply(nullptr, 0, state);
    if (sqlcode_of(state) == 0) rt_diag_record(state);
    return sqlcode_of(state);
}

void rt_conn_thread_detach(rt_sql_state_t *state)
{
    if (state == nullptr || state->connection == nullptr) return;
    rt_connection_t *conn = state->connection;
    if (conn->concurrent_tx == 0 && rt_conn_check_leave(conn, 0, state) != 0) {
        rt_xa_end_fn on_end = rt_xa_end_callback.load(std::memory_order_acquire);
        if (state->xa_assoc != 0 && on_end != nullptr)
            on_end(state);
        else
            rt_rollback_current(state);
    }
    /* The check or the rollback may have given the connection up. */
    conn = state->connection;
    bool locked = rt_conn_list_lock() == 0;
    if (conn != nullptr) {
        /* The stream must not point into the state that is going away; it
        ** is fixed before the claim goes, while nobody else may take it. */
        sqli_stream_t *s = conn->stream;
        if (s != nullptr) {
            if (s->pending == &state->busy) s->pending = nullptr;
            if (state->back != nullptr && s->trace_id == state->back->session) s->trace_id = nullptr;
        }
        rt_conn_release_busy(conn);
    }
    if (locked) rt_conn_list_unlock();
    rt_conn_make_current(nullptr, state);
}
