/*
** Transactions and database statements. Each call sends one short request
** and reads its reply; around it the runtime keeps its own state in step:
** at the end of a transaction insert cursors send (COMMIT) or drop
** (ROLLBACK) their buffered rows and every open cursor but hold cursors is
** closed; the connection's savepoint list follows the savepoint
** statements; DATABASE and CLOSE DATABASE drop every statement of the
** connection.
**
** What is distrusted: any reply may give the connection up, which frees
** its statement entries and its savepoints with it. Walks over the
** statement list therefore note the entries to handle before the first
** request and touch each one only while the registry still lists it; a
** savepoint is looked up again by name after every reply instead of being
** kept in hand. Row counts use a row length only when it is positive.
*/
#include "sqlclient/stmt/rt_txn.h"

#include <cstdlib>
#include <cstring>

#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_serverlist.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"

namespace
{

/* A request the encoder refused without recording why (a name too long
** for its message). */
constexpr int32_t E_NOT_SENT = -1;
constexpr int32_t E_NOMEM = -406;
constexpr int32_t E_XA = -701;
constexpr int32_t E_NOT_TERMINATED = -766;
constexpr int32_t E_NO_BEGIN_FORM = -1830;
constexpr int32_t E_RELEASE_UNKNOWN = -26075;
constexpr int32_t E_SAVEPOINT_UNKNOWN = -26076;

constexpr int32_t MSG_RELEASE = 11;
constexpr int32_t MSG_COMMIT = 19;
constexpr int32_t MSG_DESCRIBE = 22;
constexpr int32_t MSG_EXECUTE = 7;
constexpr int32_t MSG_BEGIN = 35;
constexpr int32_t MSG_CLOSE_DATABASE = 37;
constexpr int32_t MSG_BEGIN_SECOND = 115;

constexpr int32_t BATCH_ROWS_MAX = 32767;

void set_code(rt_sql_state_t *state, int32_t code) { rt_state_set_code(state, code); }

int32_t result_of(const rt_sql_state_t *state) { return rt_state_result(state); }

int32_t sqlcode_of(const rt_sql_state_t *state) { return rt_state_sqlcode(state); }

/* The common start of every statement here: the sqlca cleared and a
** connection there. False when the call is to return SQLCODE now. */
bool begin_call(rt_sql_state_t *state)
{
    if (rt_clear_sqlca(state) != 0) return false;
    return rt_ensure_connection(nullptr, state) == 0 && state->connection != nullptr;
}

/* Ends the request and reads its reply into a statement object of its
** own (the reply of these requests names no statement of the program). */
void read_reply(int32_t defer, rt_sql_state_t *state)
{
    rt_statement_t temp;
    memset(&temp, 0, sizeof temp);
    temp.stmt_type = -1;
    temp.stmt_id = -1;
    sqli_read_reply(&temp, defer, state);
    rt_stmt_reset(&temp, state);
    rt_strvec_free(temp.stmt_text);
}

/* A cursor whose buffered rows go at COMMIT and are dropped at ROLLBACK:
** an INSERT cursor, or an EXECUTE PROCEDURE cursor without columns (whose
** PUTs are counted in stmt_rows). An EXECUTE PROCEDURE cursor with columns
** holds fetched rows, which are not the server's to receive. */
bool holds_put_rows(const rt_statement_t *u)
{
    if (u->stmt_type == RT_TYPE_INSERT) return true;
    return u->stmt_type == RT_TYPE_EXECUTE_PROC && u->stmt_ncols == 0;
}

/* The buffered rows of an insert cursor are dropped: the put buffer is
** empty again, as after a batch was sent. */
void drop_put_rows(rt_statement_t *u, const rt_sql_state_t *state)
{
    u->stmt_bufpos = u->stmt_buf;
    if (u->stmt_putlens != nullptr) {
        int32_t *lens = u->stmt_putlens;
        int32_t capacity = lens[RT_PUTLENS_CAPACITY];
        if (capacity > 0) memset(lens + RT_PUTLENS_FIRST, 0, (size_t)(capacity + 1) * sizeof(int32_t));
        lens[RT_PUTLENS_TOTAL] = 0;
        lens[RT_PUTLENS_LAST] = -1;
    }
    if (u->stmt_rowlens_mode == 0 && u->stmt_ncols > 0 && u->stmt_rowlen > 0 && u->stmt_bufsize > 0) {
        int32_t slots = u->stmt_bufsize / u->stmt_rowlen;
        if (slots > BATCH_ROWS_MAX && rt_conn_cap(state, 2, 0x20)) slots = BATCH_ROWS_MAX;
        u->stmt_rows = slots;
    } else {
        u->stmt_rows = 0;
    }
}

/* The open entries of the current connection's list, in list order, as a
** malloc'd array (*count of them); null with *count 0 when there are none
** or memory runs out (*failed then). With by_chain only the first open
** entry of each name in the savepoint chain from first is noted. */
rt_statement_t **note_open_entries(rt_sql_state_t *state, bool by_chain, const rt_savepoint_cursor_t *first,
                                   int32_t *count, bool *failed)
{
    *count = 0;
    *failed = false;
    rt_stmt_entry_t **head = rt_conn_stmt_list(state);
    if (head == nullptr) return nullptr;
    size_t n = 0;
    for (rt_stmt_entry_t *e = *head; e != nullptr; e = e->next)
        if (e->stmt.stmt_flags & RT_STMT_OPEN) n++;
    if (n == 0 || (by_chain && first == nullptr)) return nullptr;
    auto **list = static_cast<rt_statement_t **>(malloc(n * sizeof(rt_statement_t *)));
    if (list == nullptr) {
        *failed = true;
        return nullptr;
    }
    size_t k = 0;
    if (!by_chain) {
        for (rt_stmt_entry_t *e = *head; e != nullptr; e = e->next)
            if (e->stmt.stmt_flags & RT_STMT_OPEN) list[k++] = &e->stmt;
    } else {
        for (const rt_savepoint_cursor_t *c = first; c != nullptr && k < n; c = c->next) {
            if (c->name == nullptr) continue;
            for (rt_stmt_entry_t *e = *head; e != nullptr; e = e->next) {
                if ((e->stmt.stmt_flags & RT_STMT_OPEN) == 0 || e->stmt.stmt_name == nullptr) continue;
                if (strcmp(e->stmt.stmt_name, c->name) != 0) continue;
                bool seen = false;
                for (size_t i = 0; i < k; i++) seen = seen || list[i] == &e->stmt;
                if (!seen) list[k++] = &e->stmt;
                break;
            }
        }
    }
    *count = (int32_t)k;
    return list;
}

/* The entry is still one of the connection's and still open. */
bool still_open(const rt_statement_t *u, rt_sql_state_t *state)
{
    return rt_stmt_listed(u, state) && (u->stmt_flags & RT_STMT_OPEN) != 0;
}

/* Removes savepoint sp (not the only way to the chain's head: the next
** savepoint takes the head over when sp is the oldest) and frees it. */
void savepoint_remove(rt_connection_t *conn, rt_savepoint_t *sp)
{
    if (sp->prev == nullptr) {
        rt_savepoint_t *next = sp->next;
        rt_savepoint_cursor_t *stop = next != nullptr ? next->first_cursor : nullptr;
        rt_savepoint_cursor_t *c = sp->first_cursor;
        while (c != nullptr && c != stop) {
            rt_savepoint_cursor_t *after = c->next;
            free(c->name);
            free(c);
            c = after;
        }
        if (next != nullptr) next->prev = nullptr;
        conn->savepoints = next;
    } else {
        sp->prev->next = sp->next;
        if (sp->next != nullptr) sp->next->prev = sp->prev;
    }
    free(sp->name);
    free(sp);
}

/* The start of a savepoint statement: the sqlca cleared, a connection
** there, no XA association (-701) and, when unknown is given, a savepoint
** of that name (else unknown is set). False when the call is to return
** SQLCODE now. */
bool savepoint_start(const char *name, int32_t unknown, rt_sql_state_t *state)
{
    if (!begin_call(state)) return false;
    if (state->xa_assoc != 0) {
        set_code(state, E_XA);
        return false;
    }
    if (unknown != 0 && rt_savepoint_find(name) == nullptr) {
        set_code(state, unknown);
        return false;
    }
    return true;
}

/* COMMIT (19) or ROLLBACK (20, 0) after the cursors' end of transaction;
** the savepoints go when the server accepts it. */
int32_t txn_end(int32_t type, rt_sql_state_t *state)
{
    if (rt_clear_sqlca(state) != 0) return result_of(state);
    if (rt_txn_end_cursors(type, state) != 0) return result_of(state);
    if (rt_ensure_connection(nullptr, state) != 0 || state->connection == nullptr) return result_of(state);
    if (type == RT_TYPE_COMMIT) sqli_put_code(MSG_COMMIT, state);
    else sqli_put_rollback(state);
    read_reply(0, state);
    if (sqlcode_of(state) == 0) {
        rt_conn_savepoints_free();
        rt_diag_record(state);
    }
    return result_of(state);
}

/* ROLLBACK TO SAVEPOINT after the XA and name checks. */
int32_t rollback_to(const char *name, rt_sql_state_t *state)
{
    if (rt_savepoint_cursors_end(name, state) != 0) return result_of(state);
    if (rt_ensure_connection(nullptr, state) != 0 || state->connection == nullptr) return result_of(state);
    if (sqli_put_rollback_to(name, state) != 0) {
        if (sqlcode_of(state) == 0) set_code(state, E_NOT_SENT);
        return result_of(state);
    }
    read_reply(0, state);
    rt_savepoint_t *sp = rt_savepoint_find(name);
    if (sp != nullptr) rt_savepoint_rollback_to(sp);
    if (sqlcode_of(state) == 0) rt_diag_record(state);
    return result_of(state);
}

} // namespace

/* ---- the end of a transaction for the cursors ---- */

int32_t rt_txn_end_cursors(int32_t type, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    int32_t n = 0;
    bool failed = false;
    rt_statement_t **open = note_open_entries(state, false, nullptr, &n, &failed);
    if (failed) {
        set_code(state, E_NOMEM);
        return -1;
    }
    int32_t rc = 0;
    for (int32_t i = 0; i < n && rc == 0; i++) {
        rt_statement_t *u = open[i];
        if (!still_open(u, state)) continue;
        if (holds_put_rows(u)) {
            if (type == RT_TYPE_COMMIT) {
                int32_t sent = rt_put_send_rows(u, state);
                if (sent > 0) sqli_read_reply(u, rt_optmsg_defer_value(), state);
                if (sent < 0 || sqlcode_of(state) < 0) {
                    rc = -1;
                    break;
                }
                if (!still_open(u, state)) continue;
            } else {
                drop_put_rows(u, state);
            }
        }
        if ((u->stmt_flags & RT_STMT_HOLD) == 0) {
            rt_cursor_close_st(u, state);
            rc = result_of(state);
        }
    }
    free(open);
    return rc != 0 ? rc : result_of(state);
}

int32_t rt_savepoint_cursors_end(const char *name, rt_sql_state_t *state)
{
    if (state == nullptr || state->connection == nullptr) return 0;
    rt_savepoint_t *sp = rt_savepoint_find(name);
    if (sp == nullptr) {
        set_code(state, E_SAVEPOINT_UNKNOWN);
        return E_SAVEPOINT_UNKNOWN;
    }
    int32_t n = 0;
    bool failed = false;
    rt_statement_t **open = note_open_entries(state, true, sp->first_cursor, &n, &failed);
    if (failed) {
        set_code(state, E_NOMEM);
        return E_NOMEM;
    }
    int32_t rc = 0;
    for (int32_t i = 0; i < n && rc == 0; i++) {
        rt_statement_t *u = open[i];
        if (!still_open(u, state)) continue;
        if (holds_put_rows(u)) drop_put_rows(u, state);
        if ((u->stmt_flags & RT_STMT_HOLD) == 0) {
            rt_cursor_close_st(u, state);
            rc = result_of(state);
        }
    }
    free(open);
    return rc;
}

/* ---- BEGIN, COMMIT, ROLLBACK ---- */

int32_t rt_begin_work(int32_t form)
{
    if (rt_thread_state() == nullptr) return -1;
    return rt_begin_work_st(form, rt_sql_state());
}

int32_t rt_begin_work_st(int32_t form, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (!begin_call(state)) return result_of(state);
    if (form != 0) {
        sqli_put_code(MSG_BEGIN, state);
    } else if (rt_conn_cap(state, 1, 0x8)) {
        sqli_put_code(MSG_BEGIN_SECOND, state);
    } else {
        set_code(state, E_NO_BEGIN_FORM);
        return -1;
    }
    read_reply(rt_optmsg_defer_value(), state);
    if (sqlcode_of(state) == 0) rt_diag_record(state);
    return result_of(state);
}

int32_t rt_begin_work_plain(void)
{
    if (rt_thread_state() == nullptr) return -1;
    return rt_begin_work_plain_st(rt_sql_state());
}

int32_t rt_begin_work_plain_st(rt_sql_state_t *state) { return rt_begin_work_st(1, state); }

int32_t rt_commit_work(void)
{
    if (rt_thread_state() == nullptr) return -1;
    return rt_commit_work_st(rt_sql_state());
}

int32_t rt_commit_work_st(rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    return txn_end(RT_TYPE_COMMIT, state);
}

int32_t rt_rollback_work(void)
{
    if (rt_thread_state() == nullptr) return -1;
    return rt_rollback_work_st(rt_sql_state());
}

int32_t rt_rollback_work_st(rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    return txn_end(RT_TYPE_ROLLBACK, state);
}

/* ---- savepoints ---- */

int32_t rt_savepoint(const char *name, int32_t option)
{
    if (rt_thread_state() == nullptr) return -1;
    return rt_savepoint_st(name, option, rt_sql_state());
}

int32_t rt_savepoint_st(const char *name, int32_t option, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (!savepoint_start(name, 0, state)) return result_of(state);
    if (name == nullptr) name = "";
    if (sqli_put_savepoint(name, option, state) != 0) {
        /* A name the message cannot carry never reaches the server. */
        if (sqlcode_of(state) == 0) set_code(state, E_NOT_SENT);
        return result_of(state);
    }
    read_reply(rt_optmsg_defer_value(), state);
    if (sqlcode_of(state) != 0 || state->connection == nullptr) return result_of(state);
    rt_connection_t *conn = state->connection;
    if (option == 0 && conn->savepoints != nullptr) {
        rt_savepoint_t *old = rt_savepoint_find(name);
        if (old != nullptr) savepoint_remove(conn, old);
    }
    if (rt_savepoint_add(name) != 0) {
        set_code(state, E_NOMEM);
        return result_of(state);
    }
    rt_diag_record(state);
    return result_of(state);
}

int32_t rt_rollback_to_savepoint(const char *name)
{
    if (rt_thread_state() == nullptr) return -1;
    return rt_rollback_to_savepoint_st(name, rt_sql_state());
}

int32_t rt_rollback_to_savepoint_st(const char *name, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (!savepoint_start(name, E_SAVEPOINT_UNKNOWN, state)) return result_of(state);
    return rollback_to(name, state);
}

int32_t rt_release_savepoint(const char *name)
{
    if (rt_thread_state() == nullptr) return -1;
    return rt_release_savepoint_st(name, rt_sql_state());
}

int32_t rt_release_savepoint_st(const char *name, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (!savepoint_start(name, E_RELEASE_UNKNOWN, state)) return result_of(state);
    if (sqli_put_release_savepoint(name, state) != 0) {
        if (sqlcode_of(state) == 0) set_code(state, E_NOT_SENT);
        return result_of(state);
    }
    read_reply(rt_optmsg_defer_value(), state);
    rt_savepoint_t *sp = rt_savepoint_find(name);
    if (sp != nullptr) rt_savepoint_release_from(sp);
    if (sqlcode_of(state) == 0) rt_diag_record(state);
    return result_of(state);
}

int32_t rt_rollback_to_last_savepoint(void)
{
    if (rt_thread_state() == nullptr) return -1;
    return rt_rollback_to_last_savepoint_st(rt_sql_state());
}

int32_t rt_rollback_to_last_savepoint_st(rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (rt_clear_sqlca(state) != 0 || sqlcode_of(state) != 0) return result_of(state);
    rt_connection_t *conn = state->connection;
    rt_savepoint_t *newest = conn != nullptr ? conn->savepoints : nullptr;
    while (newest != nullptr && newest->next != nullptr) newest = newest->next;
    if (newest == nullptr || newest->name == nullptr) {
        set_code(state, E_SAVEPOINT_UNKNOWN);
        return result_of(state);
    }
    /* The name is read again after replies that may free the savepoints. */
    char *name = strdup(newest->name);
    if (name == nullptr) {
        set_code(state, E_NOMEM);
        return result_of(state);
    }
    int32_t rc = rt_rollback_to_savepoint_st(name, state);
    free(name);
    return rc;
}

/* ---- DATABASE and CLOSE DATABASE ---- */

int32_t rt_database_open(const char *name, int32_t mode)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    if (rt_clear_sqlca(state) != 0) return result_of(state);
    rt_mark_nonansi_stmt(state);
    if (rt_ensure_connection(nullptr, state) != 0 || state->connection == nullptr) return result_of(state);
    if (sqli_put_database(name != nullptr ? name : "", mode, state) != 0) {
        if (sqlcode_of(state) == 0) set_code(state, E_NOT_SENT);
        return result_of(state);
    }
    read_reply(rt_optmsg_defer_value(), state);
    if (sqlcode_of(state) < 0) return result_of(state);
    if (state->redirect_pending != 0 && rt_follow_redirect(state) != 0) return result_of(state);
    rt_connection_t *conn = state->connection;
    if (conn == nullptr) return result_of(state);
    const char *w = state->sqlca->sqlwarn;
    conn->sqlwarn2 = w[2] == 'W';
    conn->sqlwarn7 = w[7] == 'W';
    rt_set_db_mode_global(conn->sqlwarn2);
    int32_t data_mode = (conn->caps[1] & 0x10) != 0 ? 1 : conn->sqlwarn4 != 0 ? 2 : 0;
    if (conn->stream != nullptr) conn->stream->data_mode = data_mode;
    rt_set_float_format(data_mode, state->back);
    rt_conn_stmts_drop(state);
    conn->db_open = 1;
    return result_of(state);
}

int32_t rt_database_close(void)
{
    if (rt_thread_state() == nullptr) return -1;
    return rt_database_close_st(rt_sql_state());
}

int32_t rt_database_close_st(rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (!begin_call(state)) return sqlcode_of(state);
    rt_close_all_cursors(state);
    if (state->connection == nullptr) return sqlcode_of(state);
    sqli_put_code(MSG_CLOSE_DATABASE, state);
    read_reply(rt_optmsg_defer_value(), state);
    /* Whatever the server said: the statements of the connection belong
    ** to the database it had open. */
    rt_conn_stmts_drop(state);
    if (state->connection != nullptr) state->connection->db_open = 0;
    return sqlcode_of(state);
}

/* ---- a statement from a file ---- */

int32_t rt_execute_file(const char *filename)
{
    if (rt_thread_state() == nullptr) return -1;
    return rt_execute_file_st(filename, rt_sql_state());
}

int32_t rt_execute_file_st(const char *filename, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (!begin_call(state)) return sqlcode_of(state);
    int32_t rc = sqli_put_file_text(filename, state);
    if (rc != 0) {
        /* After a failed conversion or close the encoder has put message
        ** 40 (behind the text for a failed close): the request is ended and
        ** its reply read, so that nothing of it rides on the next one. */
        if (rc == -462 || rc == -463) {
            read_reply(0, state);
            set_code(state, rc);
        } else if (sqlcode_of(state) == 0) {
            set_code(state, rc < 0 ? rc : E_NOT_SENT);
        }
        return sqlcode_of(state);
    }
    sqli_put_code(MSG_DESCRIBE, state);
    sqli_put_code(MSG_EXECUTE, state);
    if (state->connection->release_on_close) sqli_put_code(MSG_RELEASE, state);
    read_reply(rt_optmsg_defer_value(), state);
    return sqlcode_of(state);
}

/* ---- terminated strings ---- */

int32_t rt_str_terminated(const char *buffer, int32_t length)
{
    if (length <= 0) return 0;
    if (buffer == nullptr) return -1;
    return memchr(buffer, '\0', (size_t)length) != nullptr ? 0 : -1;
}

int32_t rt_str_terminated_st(const char *buffer, int32_t length, rt_thread_block_t *thread)
{
    if (rt_str_terminated(buffer, length) == 0) return 0;
    if (thread != nullptr) rt_set_sqlcode(E_NOT_TERMINATED, thread);
    return -1;
}
