/*
** PREPARE, EXECUTE and EXECUTE IMMEDIATE. PREPARE sends a text (2), asks
** for its description (22, or 111 under deferred prepare) and its
** execution plan (49); EXECUTE names the statement (4), sends its values
** (5) and runs it (7). Under the thread's deferred-prepare bit a PREPARE
** is only recorded and goes out in the same request as the statement's
** first EXECUTE or OPEN.
**
** What is distrusted: every reply may give the connection up, which frees
** the connection's statement entries with it; after a reply a statement is
** touched only while the registry still lists it. Values are counted
** against the text's parameter markers before anything is sent.
*/
#include "sqlclient/stmt/rt_prepare.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "locale/core/gl_ctype.h"
#include "sqlclient/complex/rt_blob.h"
#include "sqlclient/complex/rt_collstmt.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_names.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_serverlist.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/rt_static.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_values.h"
#include "sqlclient/types/rt_nls.h"

/* The program writes it through rt_optmsg_defer_address; every thread
** reads it with relaxed loads. */
int16_t rt_optmsg_defer = 0;

namespace
{

constexpr int32_t E_NOMEM = -406;
// This code means there is no statement entry to work on, while -410 means an entry exists that
// the server holds no statement for.
constexpr int32_t E_NO_STMT = -404;
constexpr int32_t E_NOT_PREPARED = -410;
constexpr int32_t E_BAD_NAME = -481;
constexpr int32_t E_CURSOR_DECLARED = -765;
constexpr int32_t E_NO_DESCRIPTOR = -469;
constexpr int32_t E_MARKERS = -254;
constexpr int32_t ENV_DELIMIDENT = 122;

constexpr int32_t MSG_PREPARE_TEXT_DESCRIBE = 22;
constexpr int32_t MSG_PLAN = 49;
constexpr int32_t MSG_VALUES = 5;
constexpr int32_t MSG_EXECUTE = 7;
constexpr int32_t MSG_RELEASE = 11;
constexpr int32_t MSG_DEFERRED_DESCRIBE = 111;

void set_code(rt_sql_state_t *state, int32_t code) { rt_state_set_code(state, code); }

int32_t result_of(const rt_sql_state_t *state) { return rt_state_result(state); }

bool deferred_bit(const rt_sql_state_t *state) { return (state->flags & RT_SF_DEFERRED_PREPARE) != 0; }

/* A fresh object becomes initialised. A listed entry keeps its name and
** what the registry gave it (an XA copy's text); a free-standing object is
** initialised whole. */
void init_fresh(rt_statement_t *stmt, rt_sql_state_t *state)
{
    // A type of 0 marks memory that was only zero-filled. Both ways out below are meant to leave
    // another type, so an object in use passes through here unchanged.
    if (stmt->stmt_type != 0) return;
    if (rt_stmt_still_listed(stmt, state)) {
        stmt->stmt_type = -1;
        stmt->stmt_id = -1;
        return;
    }
    rt_stmt_block_init(stmt, state->back);
}

// rt_execute_core asks this after a successful run to decide whether rt_execute_db_updates is due.
// A type added here without a branch of its own there would still drop every statement of the
// connection, since 13 alone is spared.
bool database_level(int32_t type) { return type == 1 || type == 12 || type == 13 || type == 31 || type == 38; }

} // namespace

int32_t rt_execute_db_updates(int32_t type, rt_sql_state_t *state)
{
    // The redirect comes first and the connection is read after it, so the updates land on the
    // connection then in force. A refused redirect returns before any flag has changed.
    if (state->redirect_pending != 0) {
        int32_t rc = rt_follow_redirect(state);
        if (rc != 0) return rc;
    }
    rt_connection_t *conn = state->connection;
    if (conn == nullptr) return result_of(state);
    const char *w = state->sqlca->sqlwarn;
    // Type 13 clears sqlwarn2 and keeps the statements. Type 31 drops them, clears sqlwarn2 and
    // db_open, and leaves sqlwarn7 alone. Types 1, 12 and 38 take both flags from the sqlca, drop
    // the statements and set db_open.
    if (type != 13) {
        if (type != 31) {
            conn->sqlwarn2 = w[2] == 'W';
            conn->sqlwarn7 = w[7] == 'W';
        }
        // This drops the statement that was just executed along with the others, so a caller may
        // touch its handle afterwards only if the registry still lists it.
        rt_conn_stmts_drop(state);
    }
    if (type == 13 || type == 31) conn->sqlwarn2 = 0;
    rt_set_db_mode_global(conn->sqlwarn2);
    if (type == 1 || type == 12 || type == 38) {
        conn->db_open = 1;
        if (rt_conn_is_implicit_default()) {
            conn->sqlwarn1 = w[1] == 'W';
            conn->sqlwarn2 = w[2] == 'W';
            conn->sqlwarn3 = w[3] == 'W';
            conn->sqlwarn4 = w[4] == 'W';
            conn->sqlwarn6 = w[6] == 'W';
            conn->sqlwarn7 = w[7] == 'W';
        }
        // This runs after the flags were copied, so without the capability bit sqlwarn4 ends as 1
        // whatever the server's warning said, and the program sees the 'W' in its own sqlca too.
        if ((conn->caps[0] & 0x80) == 0) {
            conn->sqlwarn4 = 1;
            state->sqlca->sqlwarn[4] = 'W';
        }
        rt_set_db_mode_global(conn->sqlwarn2);
        // The capability bit wins over the warning flag: with bit 0x10 set the mode is 1 even if
        // sqlwarn4 is set; with it clear, sqlwarn4 gives 2 and its absence 0. The stream and the
        // float format get the same value so that they agree.
        int32_t mode = (conn->caps[1] & 0x10) != 0 ? 1 : conn->sqlwarn4 ? 2 : 0;
        if (conn->stream != nullptr) conn->stream->data_mode = mode;
        rt_set_float_format(mode, state->back);
    }
    if (type == 31) conn->db_open = 0;
    return result_of(state);
}

/* ---- shared helpers ---- */

int32_t rt_state_sqlcode(const rt_sql_state_t *state)
{
    // The steps in these calls test this code to decide whether to go on, while rt_state_result
    // reads the cell handed back to the program. Missing state reads as 0, the same as success, so
    // callers check for it separately.
    return state != nullptr && state->sqlca != nullptr ? state->sqlca->sqlcode : 0;
}

int32_t rt_state_result(const rt_sql_state_t *state)
{
    return state != nullptr && state->sqlcode != nullptr ? *state->sqlcode : 0;
}

void rt_state_set_code(rt_sql_state_t *state, int32_t code)
{
    if (state != nullptr && state->back != nullptr) rt_set_sqlcode(code, state->back);
}

bool rt_stmt_listed(const rt_statement_t *stmt, rt_sql_state_t *state)
{
    return stmt != nullptr && rt_stmt_still_listed(stmt, state) != 0;
}

int32_t rt_is_lost_connection(int32_t code)
{
    // The skipped-request code -25594 is not in this list, so it does not count as a lost
    // connection.
    return code == -25587 || code == -25586 || code == -25583 || code == -25582 || code == -25580;
}

int32_t rt_conn_cap(const rt_sql_state_t *state, int32_t b, int32_t mask)
{
    // The range check keeps the index within bytes 0 to 15. A mask of several bits is met by any
    // one of them: mask 0x2 | 0x4 holds for a byte of 0x04.
    if (state == nullptr || state->connection == nullptr || b < 0 || b > 15) return 0;
    return (state->connection->caps[b] & mask) != 0;
}

int32_t rt_optofc_holds(const rt_statement_t *stmt, const rt_sql_state_t *state)
{
    if (state == nullptr || state->connection == nullptr || stmt == nullptr) return 0;
    return state->connection->optofc != 0 && (state->connection->caps[0] & 0x80) != 0 && stmt->stmt_type != 6;
}

int32_t rt_xa_reprepare_rules(const rt_sql_state_t *state)
{
    // Either bit of byte 2 turns the rules off. With no connection rt_conn_cap answers 0, so the
    // association alone turns them on.
    return state != nullptr && state->xa_assoc != 0 && !rt_conn_cap(state, 2, 0x80 | 0x40);
}

int16_t *rt_optmsg_defer_address(void) { return &rt_optmsg_defer; }

// The value is a lone switch that orders no other data, so a relaxed load is enough; a thread may
// notice a change a little late.
int32_t rt_optmsg_defer_value(void) { return __atomic_load_n(&rt_optmsg_defer, __ATOMIC_RELAXED); }

/* ---- the deferred-prepare switch ---- */

int32_t rt_deferred_prepare_set(int32_t mode)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return RT_ENOSTATE;
    return rt_deferred_prepare_set_st(mode, state);
}

int32_t rt_deferred_prepare_set_st(int32_t mode, rt_sql_state_t *state)
{
    if (rt_clear_sqlca(state) != 0) return result_of(state);
    // Clearing the bit does not alter a statement that already carries RT_STMT_DEFERRED_PREPARE,
    // because rt_prepare_text honours the statement's own flag as well.
    if (mode == 1) state->flags |= RT_SF_DEFERRED_PREPARE;
    else if (mode == 0) state->flags &= ~RT_SF_DEFERRED_PREPARE;
    rt_diag_record(state);
    return result_of(state);
}

/* ---- statement kind ---- */

int32_t rt_stmt_kind(const char *text)
{
    if (text == nullptr) return -1;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
    /* The class table's first entry stands for end of file. */
    while (*p != 0 && (ascii_class_table[*p + 1] & ASCII_SPACE) != 0) p++;
    /* The first word runs to the first blank, so a tab or a newline after
    ** it does not end it; at most 79 bytes are taken. */
    char word[80];
    // "  SELECT a" gives 2, but "select" followed directly by a tab and "a" is taken as one word
    // and gives -1. A word of 80 bytes or more also gives -1 instead of being cut, so a long word
    // cannot match by its beginning.
    size_t n = 0;
    while (p[n] != 0 && p[n] != ' ') {
        if (n >= sizeof word - 1) return -1;
        word[n] = (char)p[n];
        n++;
    }
    word[n] = '\0';
    rt_downshift(word);
    if (strcmp(word, "select") == 0) return 2;
    if (strcmp(word, "insert") == 0) return 6;
    if (strcmp(word, "execute") == 0) return 56;
    // This says the word is none of the three, not that the text is faulty: "update" ends here
    // too.
    return -1;
}

/* ---- PREPARE ---- */

rt_statement_t *rt_prepare(int32_t version, const char *name, const char *text, void *coll_values, void *coll_columns,
                           int32_t kind, void *coll_position, int32_t coll_flag)
{
    (void)version;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return nullptr;
    return rt_prepare_st(name, text, coll_values, coll_columns, kind, coll_position, coll_flag, state);
}

rt_statement_t *rt_prepare_st(const char *name, const char *text, void *coll_values, void *coll_columns,
                              int32_t kind, void *coll_position, int32_t coll_flag, rt_sql_state_t *state)
{
    if (state == nullptr) return nullptr;
    rt_dbnls_init_state(state->back);
    if (rt_clear_sqlca(state) != 0) return nullptr;
    rt_connection_t *conn = state->connection;
    // Only whether DELIMIDENT is set counts, not its value. An existing connection's setting is
    // used before the environment's, so a later change of the environment does not alter how names
    // are judged on that connection.
    const char *delim = conn != nullptr ? conn->delimident : rt_getenv("DELIMIDENT", ENV_DELIMIDENT);
    char checked[RT_IDENT_MAX + 1];
    if (rt_ident_check(name, delim != nullptr, checked) != 0) {
        set_code(state, E_BAD_NAME);
        return nullptr;
    }
    // Deferred prepare shares the client-side path with collection statements, so nothing is sent
    // from here. With coll_flag 0 the caller's kind is ignored and the first word of the text
    // decides, as no describe reply has told the type.
    if (coll_flag != 0 || deferred_bit(state)) {
        int32_t k = coll_flag == 0 ? rt_stmt_kind(text) : kind;
        return rt_coll_prepare(checked, text, coll_values, coll_columns, k, coll_position, state);
    }
    /* With a connection the lookup judges the name by the same DELIMIDENT
    ** (the connection's), so it need not check it again; without one, it
    ** may connect and take the new connection's. */
    rt_statement_t *stmt = rt_stmt_locate_st(1, checked, conn != nullptr ? 1 | RT_LOCATE_CHECKED : 1, state);
    // The general code is set only when the lookup left none, so that a more exact reason, such as
    // a failed connect, survives.
    if (stmt == nullptr) {
        if (rt_state_sqlcode(state) == 0) set_code(state, E_NO_STMT);
        return nullptr;
    }
    // The entry was recorded while the bit was set, but the bit is now clear. Left in place, the
    // flag would make rt_prepare_text defer again, and the old text would be kept for the new
    // statement, because that function stores a text only where there is none.
    if (stmt->stmt_flags & RT_STMT_DEFERRED_PREPARE) {
        rt_strvec_free(stmt->stmt_text);
        stmt->stmt_text = nullptr;
        stmt->stmt_flags &= ~RT_STMT_DEFERRED_PREPARE;
    }
    // Any nonzero code gives null, since after a failure the entry may already be freed.
    return rt_prepare_text(stmt, text, state) == 0 ? stmt : nullptr;
}

int32_t rt_prepare_text(rt_statement_t *stmt, const char *text, rt_sql_state_t *state)
{
    if (state == nullptr) return RT_ENOSTATE;
    if (rt_clear_sqlca(state) != 0) return result_of(state);
    state->sqlca->sqlerrd[2] = 0;
    if (stmt == nullptr) {
        set_code(state, E_NO_STMT);
        return result_of(state);
    }
    init_fresh(stmt, state);
    if (rt_ensure_connection(nullptr, state) != 0 || state->connection == nullptr) return result_of(state);

    if (stmt->stmt_id != -1) {
        if (stmt->stmt_flags & RT_STMT_DEFERRED_PREPARE) {
            rt_strvec_free(stmt->stmt_text);
            stmt->stmt_text = nullptr;
        } else {
            // Whether the entry was listed is noted before the release, because a free-standing
            // object is not listed at any time. Only a change from listed to unlisted means that
            // the memory is gone.
            bool listed = rt_stmt_still_listed(stmt, state) != 0;
            rt_stmt_release(stmt, state);
            if (listed && !rt_stmt_still_listed(stmt, state)) return result_of(state);
            // An error from the release stays in the sqlca: the next test then sends nothing, and
            // a negative code leads to the unlink at the end.
            if (rt_state_sqlcode(state) == 0) stmt->stmt_type = -1;
        }
    }

    bool deferred = deferred_bit(state) || (stmt->stmt_flags & RT_STMT_DEFERRED_PREPARE) != 0;
    if (rt_state_sqlcode(state) == 0 && sqli_put_prepare_text(text, state) == 0) {
        // A statement recorded earlier already holds its text and keeps it. EXECUTE needs the
        // stored text to count the parameter markers and to prepare the statement again.
        if (stmt->stmt_text == nullptr) {
            const char *pieces[2] = {text, nullptr};
            if (rt_stmt_set_text(pieces, stmt) != 0) set_code(state, E_NOMEM);
        }
        // The capability only picks the describe code. A server without it gets 22 even under
        // deferred prepare, and reading the reply still waits.
        bool deferred_describe = deferred && rt_conn_cap(state, 0, 0x2 | 0x4);
        sqli_put_code(deferred_describe ? MSG_DEFERRED_DESCRIBE : MSG_PREPARE_TEXT_DESCRIBE, state);
        sqli_put_code(MSG_PLAN, state);
        if (!deferred) {
            bool listed = rt_stmt_still_listed(stmt, state) != 0;
            sqli_read_reply(stmt, 0, state);
            /* A reply that gave the connection up freed the entry. */
            if (listed && !rt_stmt_still_listed(stmt, state)) return result_of(state);
        }
    }
    // Positive codes count as success. Under deferred prepare no reply has been read yet, so these
    // flags then say only that the text was put in the send buffer, not that the server accepted
    // it.
    if (rt_state_sqlcode(state) >= 0) {
        stmt->stmt_flags |= RT_STMT_PREPARED | RT_STMT_HAS_STATEMENT;
    } else if (state->connection != nullptr) {
        // The entry is freed here, so the caller's handle is dead after a negative result. Without
        // a connection there is nothing to unlink, as its entries went with it.
        rt_stmt_unlink(&stmt, state);
    }
    return result_of(state);
}

/* ---- EXECUTE ---- */

int32_t rt_execute(int32_t version, rt_statement_t *stmt, sqlda *in_list, const char *in_desc,
                   struct rt_value_t *in_values, sqlda *out_list, const char *out_desc, void *ignored,
                   int32_t ind_required)
{
    (void)version;
    (void)ignored;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return rt_execute_st(stmt, in_list, in_desc, in_values, out_list, out_desc, ind_required, state);
}

int32_t rt_execute_using(rt_statement_t *stmt, int32_t count, sqlvar *vars, sqlda *in_list,
                         struct rt_value_t *in_values)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    sqlda temp;
    // Given vars or typed values take the place of in_list. With typed values alone the entries
    // are null and sqld still carries the count for the marker check. The count is stored in 16
    // bits, so it must not exceed 32767.
    if (vars != nullptr || in_values != nullptr) {
        memset(&temp, 0, sizeof temp);
        temp.sqld = (int16_t)count;
        temp.sqlvarp = vars;
        in_list = &temp;
    }
    return rt_execute_st(stmt, in_list, nullptr, in_values, nullptr, nullptr, 0, state);
}

int32_t rt_execute_st(rt_statement_t *stmt, sqlda *in_list, const char *in_desc, struct rt_value_t *in_values,
                      sqlda *out_list, const char *out_desc, int32_t ind_required, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (stmt == nullptr) return result_of(state);
    int32_t flags = stmt->stmt_flags;
    bool xa = rt_xa_reprepare_rules(state) && (flags & (RT_STMT_XA_COPY | RT_STMT_XA_SUSPENDED)) != 0;
    bool deferred = (flags & RT_STMT_DEFERRED_PREPARE) != 0;

    // A client-side statement runs without the server, and only an answer of 1 from the check lets
    // it run. Under deferred or XA rules it goes on to the prepare below and becomes a server
    // statement.
    if (stmt->stmt_coll == 1 && !deferred && !xa) {
        int32_t r = rt_check_coll_value(stmt, in_list);
        if (r == 1) return rt_coll_execute(stmt, in_list, in_desc, out_list, out_desc, state);
        return result_of(state);
    }

    // The recorded text goes out here at the first EXECUTE. A successful rt_prepare_text sets
    // RT_STMT_HAS_STATEMENT, so later calls pass this block by unless the statement is suspended.
    if ((deferred || xa || stmt->stmt_coll == 1) &&
        ((flags & RT_STMT_HAS_STATEMENT) == 0 || (flags & RT_STMT_XA_SUSPENDED) != 0)) {
        if (stmt->stmt_text == nullptr || stmt->stmt_text[0] == nullptr) {
            rt_clear_sqlca(state);
            set_code(state, E_NOT_PREPARED);
            return result_of(state);
        }
        // rt_prepare_text may free the statement's own text, or the whole entry, while working
        // from the text it was given, so it gets a copy.
        char *copy = strdup(stmt->stmt_text[0]);
        if (copy == nullptr) {
            set_code(state, E_NOMEM);
            return result_of(state);
        }
        if (xa && (flags & RT_STMT_XA_COPY) != 0) {
            rt_strvec_free(stmt->stmt_text);
            stmt->stmt_text = nullptr;
        }
        int32_t rc = rt_prepare_text(stmt, copy, state);
        free(copy);
        // The entry may have been freed by the failed prepare, so nothing but the state is read
        // from here on.
        if (rc != 0) return result_of(state);
        if (stmt->stmt_flags & RT_STMT_XA_SUSPENDED) {
            stmt->stmt_flags &= ~(RT_STMT_XA_SUSPENDED | RT_STMT_DEFERRED_PREPARE);
        } else if (xa) {
            // This mark makes the check by name further down apply to the statement.
            stmt->stmt_flags |= RT_STMT_XA_REPREPARED;
            stmt->stmt_flags &= ~RT_STMT_XA_COPY;
        }
        stmt->stmt_coll = 0;
        deferred = (stmt->stmt_flags & RT_STMT_DEFERRED_PREPARE) != 0;
        xa = false;
        /* A re-prepare done now: nothing further to prepare below. */
        flags = stmt->stmt_flags;
        // Under deferred prepare an id of -1 is normal at this point, since the reply that brings
        // it is read after the EXECUTE has been added to the request.
        if (stmt->stmt_id == -1 && !deferred) {
            /* Prepared with a reply that named no statement. */
            rt_stmt_unlink(&stmt, state);
            set_code(state, E_NOT_PREPARED);
            return result_of(state);
        }
    }

    if (rt_clear_sqlca(state) != 0) return result_of(state);
    if (stmt->stmt_id == -1 && !deferred && !xa) {
        rt_stmt_unlink(&stmt, state);
        set_code(state, E_NOT_PREPARED);
        return result_of(state);
    }
    if (flags & RT_STMT_LINKED) {
        set_code(state, E_CURSOR_DECLARED);
        return result_of(state);
    }
    // For a copy prepared again under XA rules the link to a cursor is looked up by name as well,
    // not by the statement's own flag alone.
    if ((flags & RT_STMT_XA_REPREPARED) != 0 && rt_stmt_name_linked(stmt, state)) {
        set_code(state, E_CURSOR_DECLARED);
        return result_of(state);
    }

    if (stmt->stmt_type == RT_TYPE_SELECT || stmt->stmt_type == RT_TYPE_EXECUTE_PROC)
        return rt_execute_into(stmt, in_list, in_desc, in_values, out_list, out_desc, ind_required, state);

    bool listed = rt_stmt_still_listed(stmt, state) != 0;
    int32_t rc = rt_execute_core(stmt, in_list, in_desc, in_values, 0, state);
    // The core may have dropped every statement, as after a database-level one, so the flag is
    // written only if the entry survived or was not listed to begin with.
    if ((out_list != nullptr || out_desc != nullptr) && rc == 0 && (!listed || rt_stmt_still_listed(stmt, state)))
        stmt->stmt_flags |= RT_STMT_OUTPUT_LIST;
    /* -25594 (the connection layer skipped the request) is returned like
    ** any other code: the program decides what to do about it. */
    return rc;
}

int32_t rt_execute_core(rt_statement_t *stmt, sqlda *in_list, const char *in_desc, struct rt_value_t *in_values,
                        int32_t immediate, rt_sql_state_t *state)
{
    if (state == nullptr || stmt == nullptr) return -1;
    // The type is copied now because the statement may be gone by the time the database-level test
    // needs it.
    int32_t type = stmt->stmt_type;
    // Cursors are dealt with before the COMMIT or ROLLBACK is put in the buffer; if that fails,
    // the transaction's end is not sent.
    if (type == RT_TYPE_COMMIT || type == RT_TYPE_ROLLBACK) {
        if (rt_txn_end_cursors(type, state) != 0) return result_of(state);
    }
    if (type == 1 || type == 12 || type == 38) rt_mark_nonansi_stmt(state);
    else if (type == 19) rt_mark_revoke_stmt(state);
    if (rt_ensure_connection(nullptr, state) != 0 || state->connection == nullptr) return result_of(state);

    sqlda *list = nullptr;
    if (!immediate) {
        if (in_desc != nullptr) {
            list = static_cast<sqlda *>(rt_descr_name_find(in_desc, state));
            if (list == nullptr) {
                set_code(state, E_NO_DESCRIPTOR);
                return result_of(state);
            }
        } else {
            list = in_list;
        }
        int32_t count = list != nullptr ? list->sqld : 0;
        int32_t markers = rt_stmt_marker_count(stmt->stmt_text);
        // A text with two markers and a list of one value stops here with -254. A marker count of
        // 0 is not compared, so values given for a text without markers pass this test.
        if (markers > 0 && markers != count) {
            set_code(state, E_MARKERS);
            return result_of(state);
        }
        // This is the last check before the first code of the EXECUTE is put, so a refusal leaves
        // no half-built EXECUTE in the send buffer.
        if (rt_check_char_inputs(list != nullptr ? list->sqlvarp : nullptr, in_values, count, state) != 0)
            return result_of(state);
    }

    bool deferred = (stmt->stmt_flags & RT_STMT_DEFERRED_PREPARE) != 0;
    // Normally the request is 4 with the id, 5, 7. When the PREPARE is still in the buffer there
    // is no id to name, and the codes simply follow it: 2, 111, 49, 5, 7.
    if (!(deferred && stmt->stmt_id == -1)) sqli_put_stmt_id(stmt->stmt_id, state);
    bool listed = rt_stmt_still_listed(stmt, state) != 0;
    if (!immediate) {
        int32_t rc = 0;
        if (list != nullptr && list->sqld > 0) rc = sqli_put_bind_values(MSG_VALUES, list, in_values, state);
        if (rc == 0 && list != nullptr && list->sqld > 0) rc = rt_blob_send_inputs(list, nullptr, state);
        // The request has already been begun, so its reply is read before returning to bring both
        // sides back in step. Code 7 was not put, so the statement does not run. The local error
        // is reported only if the reply left no code.
        if (rc != 0) {
            sqli_read_reply(stmt, 0, state);
            if (rt_state_sqlcode(state) == 0) set_code(state, rc);
            return result_of(state);
        }
    }
    sqli_put_code(MSG_EXECUTE, state);
    if (immediate) {
        // The release travels in the same request, as nobody can name this statement again. Its
        // reply is read at once because the statement object is the caller's local and does not
        // outlive the call.
        sqli_put_code(MSG_RELEASE, state);
        sqli_read_reply(stmt, 0, state);
    } else {
        // If the reply is left for a later request, the code returned from here does not yet tell
        // how this EXECUTE ended.
        sqli_read_reply(stmt, rt_optmsg_defer_value(), state);
    }
    if (listed && !rt_stmt_still_listed(stmt, state)) return result_of(state);
    if (rt_state_sqlcode(state) >= 0 && database_level(type)) return rt_execute_db_updates(type, state);
    return result_of(state);
}

/* ---- EXECUTE IMMEDIATE ---- */

int32_t rt_execute_immediate(const char *text)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return rt_execute_immediate_st(text, state);
}

int32_t rt_execute_immediate_st(const char *text, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (rt_clear_sqlca(state) != 0) return result_of(state);
    state->sqlca->sqlerrd[2] = 0;
    /* A statement object on no list: its describe reply fills it, and it
    ** is emptied on every way out. */
    rt_statement_t temp;
    // As this object is not in the registry, the core's test for a freed entry does not apply to
    // it, and it stays valid through a lost connection.
    memset(&temp, 0, sizeof temp);
    temp.stmt_type = -1;
    temp.stmt_id = -1;
    if (rt_ensure_connection(nullptr, state) == 0 && state->connection != nullptr &&
        sqli_put_prepare_text(text, state) == 0) {
        // With the capability everything takes one round trip: 2, 111, 49, 7, 11. The flag on
        // temp, together with its id of -1, makes rt_execute_core leave out code 4. Otherwise
        // there are two: 2, 22, 49, then 4 with the id, 7, 11.
        if (deferred_bit(state) && rt_conn_cap(state, 0, 0x2 | 0x4)) {
            sqli_put_code(MSG_DEFERRED_DESCRIBE, state);
            sqli_put_code(MSG_PLAN, state);
            temp.stmt_flags |= RT_STMT_DEFERRED_PREPARE;
        } else {
            /* Without the deferred describe the id must be known before the
            ** statement is named, so the reply is read now. */
            sqli_put_code(MSG_PREPARE_TEXT_DESCRIBE, state);
            sqli_put_code(MSG_PLAN, state);
            sqli_read_reply(&temp, 0, state);
        }
        // Clearing here keeps warnings of the prepare step out of the result, so the program sees
        // the codes of the execution alone.
        if (rt_state_sqlcode(state) >= 0 && rt_clear_sqlca(state) == 0) {
            state->sqlca->sqlerrd[2] = 0;
            temp.stmt_flags |= RT_STMT_HAS_STATEMENT;
            rt_execute_core(&temp, nullptr, nullptr, nullptr, 1, state);
        }
    }
    // Success and each failure after the object was set up meet here. The result is read from the
    // state, so emptying the object does not lose it.
    rt_stmt_reset(&temp, state);
    rt_strvec_free(temp.stmt_text);
    return result_of(state);
}
