/*
** Cursors: DECLARE records a cursor on a text or on a prepared statement
** and sends nothing; OPEN sends the text (1, 22 or 111, 49) when the
** cursor has no server statement yet, then names it (4, 3), sends its
** values (5) and opens it (6 or 87), or, on an OPTOFC connection, only
** records the OPEN for the first FETCH; CLOSE (4, 10) and FREE (4, 11)
** end it on the server, or only locally when the server closed or freed it
** already.
**
** What is distrusted: every reply may give the connection up, which frees
** the connection's statement entries; after a reply a cursor (and its
** partner, found again through the cursor) is touched only while the
** registry still lists it. An auto-free CLOSE frees entries, so walks over
** the list start again from its head.
*/
#include "sqlclient/stmt/rt_cursor.h"

#include <cstdlib>
#include <cstring>

#include "sqlclient/complex/rt_blob.h"
#include "sqlclient/complex/rt_collstmt.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_rowsize.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/rt_static.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_values.h"
#include "sqlclient/stmt/stmt_scan.h"

namespace
{

// Failure codes for set_code. The calls then return result_of(state), so the caller sees the same
// negative number that stands in the sqlca.
constexpr int32_t E_NOMEM = -406;
constexpr int32_t E_NO_STMT = -404;
constexpr int32_t E_NOT_PREPARED = -481;
constexpr int32_t E_OUTPUT_LIST = -424;
constexpr int32_t E_COLL_SCROLL = -1828;
constexpr int32_t E_INSERT_USING = -416;
constexpr int32_t E_NO_DESCRIPTOR = -469;
constexpr int32_t E_DEFERRED_AGAIN = -586;
constexpr int32_t E_NOT_OPEN = -259;
constexpr int32_t E_AUTOFREE_PREPARED = -276;
constexpr int32_t E_NO_FREE = -258;

// One request is put together from several of these codes, with their ids, names and values
// between them, and is followed by one read_reply. The order of the put calls is therefore the
// order on the wire.
constexpr int32_t MSG_COMMAND_TEXT_DESCRIBE = 22;
constexpr int32_t MSG_PLAN = 49;
constexpr int32_t MSG_VALUES = 5;
constexpr int32_t MSG_OPEN = 6;
constexpr int32_t MSG_CLOSE = 10;
constexpr int32_t MSG_RELEASE = 11;
constexpr int32_t MSG_SCROLL = 24;
constexpr int32_t MSG_HOLD = 43;
constexpr int32_t MSG_OPEN_VARIANT = 87;
constexpr int32_t MSG_AUTOFREE = 108;
constexpr int32_t MSG_DEFERRED_DESCRIBE = 111;

// The part of a caller's kind_bits that is stored in stmt_flags or refused for collection cursors;
// other bits passed in are masked away.
constexpr int32_t KIND_BITS = RT_CURSOR_SCROLL | RT_CURSOR_HOLD;

void set_code(rt_sql_state_t *state, int32_t code) { rt_state_set_code(state, code); }

int32_t result_of(const rt_sql_state_t *state) { return rt_state_result(state); }

// To be asked after each reply before a cursor is touched again, since reading a reply can free
// the entry the pointer leads to.
bool listed(const rt_statement_t *stmt, rt_sql_state_t *state) { return rt_stmt_listed(stmt, state); }

/* Clears the sqlca as every cursor call begins: false (the call returns
** SQLCODE) when that fails or a lost connection is still reported. */
bool begin_call(rt_sql_state_t *state)
{
    // Tested before the clear, which would otherwise wipe the lost-connection code before the
    // caller had seen it.
    if (rt_is_lost_connection(result_of(state))) return false;
    if (rt_clear_sqlca(state) != 0) return false;
    state->sqlca->sqlerrd[2] = 0;
    return true;
}

// True while the prepared statement a cursor is linked to still has its PREPARE outstanding. A
// null partner gives false, so OPEN can pass stmt_link unchecked.
bool deferred_pending(const rt_statement_t *partner)
{
    return partner != nullptr && (partner->stmt_flags & RT_STMT_LINKED) != 0 &&
           (partner->stmt_flags & RT_STMT_DEFERRED_PREPARE) != 0;
}

/* The cursor is opened with auto-free: its own choice, else the thread's. */
bool opens_autofree(const rt_statement_t *cursor, const rt_sql_state_t *state)
{
    // The cursor's own bits are looked at first and the thread's setting counts only when neither
    // is set: a cursor with RT_STMT_AUTOFREE_OFF stays without auto-free even on a thread that has
    // RT_SF_AUTOFREE_ON.
    if (cursor->stmt_flags & RT_STMT_AUTOFREE_ON) return true;
    if (cursor->stmt_flags & RT_STMT_AUTOFREE_OFF) return false;
    return (state->flags & RT_SF_AUTOFREE_ON) != 0;
}

bool server_autofree(const rt_sql_state_t *state) { return rt_conn_cap(state, 0, 0x40 | 0x10) != 0; }

/* The kind of the registry entry holding stmt: 0 cursor, 1 statement. */
int32_t entry_kind(const rt_statement_t *stmt, rt_sql_state_t *state)
{
    // The subtraction below is valid only for a block embedded in a registry entry, so an unlisted
    // block must leave here. It counts as kind 0, a cursor.
    if (!listed(stmt, state)) return 0;
    const rt_stmt_entry_t *e = reinterpret_cast<const rt_stmt_entry_t *>(reinterpret_cast<const char *>(stmt) -
                                                                         offsetof(rt_stmt_entry_t, stmt));
    return e->stmt_kind;
}

/* The default input list of a cursor as a list header. */
sqlda *default_inputs(rt_statement_t *cursor, sqlda *room)
{
    // The header is written into the caller's room and borrows the array given at DECLARE, so the
    // result is good only as long as both live. Without declared inputs the answer is null, which
    // OPEN treats as a count of 0.
    if (cursor->stmt_nin <= 0 || cursor->stmt_inlist == nullptr) return nullptr;
    memset(room, 0, sizeof *room);
    room->sqld = cursor->stmt_nin;
    room->sqlvarp = static_cast<sqlvar *>(cursor->stmt_inlist);
    return room;
}

// Ends the cursor on the client without a message. Pointer and count of the value descriptors are
// reset together, so the freed array cannot be reached again through the cursor.
void local_close(rt_statement_t *cursor)
{
    cursor->stmt_flags &= ~RT_STMT_OPEN;
    rt_coldesc_free(static_cast<sqlvar *>(cursor->stmt_valdesc), cursor->stmt_nvaldesc);
    cursor->stmt_valdesc = nullptr;
    cursor->stmt_flags &= ~(RT_STMT_VALDESC_SENT | RT_STMT_STATIC_RUN | RT_STMT_VALDESC_KEPT);
    cursor->stmt_nvaldesc = 0;
}

/* Reads the reply into the cursor; false when the reply freed it. */
bool read_reply(rt_statement_t *cursor, int32_t defer, rt_sql_state_t *state)
{
    // A block that was not in the registry beforehand cannot be judged by its absence afterwards.
    // Only the change from listed to not listed counts as freed; an unlisted cursor gives true.
    bool was = listed(cursor, state);
    sqli_read_reply(cursor, defer, state);
    return !was || listed(cursor, state);
}

/* The rows an insert cursor holds go out as their own request. */
int32_t send_buffered_rows(rt_statement_t *cursor, bool *sent, rt_sql_state_t *state)
{
    *sent = false;
    // A negative result is an error, 0 means that no rows were held and nothing was sent, and a
    // positive one means that a request is under way whose reply has to be read here. *sent tells
    // the caller about the last case, also when the reply then brings an error.
    int32_t n = rt_put_send_rows(cursor, state);
    if (n < 0) return n;
    if (n == 0) return 0;
    *sent = true;
    if (!read_reply(cursor, 0, state)) return -1;
    return rt_state_sqlcode(state) < 0 ? rt_state_sqlcode(state) : 0;
}

void free_saved_open(rt_statement_t *cursor)
{
    // A recorded OPEN keeps either copied values or the name of a descriptor. Both are dropped, so
    // callers need not know which form was used.
    rt_open_values_free(cursor);
    free(cursor->stmt_open_descname);
    cursor->stmt_open_descname = nullptr;
}

} // namespace

/* ---- DECLARE ---- */

int32_t rt_cursor_declare(int32_t version, rt_statement_t *cursor, const char *name, rt_statement_t *prepared,
                          int32_t kind_bits, int32_t coll_flag)
{
    (void)version;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return rt_cursor_declare_st(cursor, name, prepared, kind_bits, coll_flag, state);
}

// Builds the cursor from the prepared statement's text through rt_stmt_build_cursor, then links
// the two when the statement has no cursor yet. Nothing about the new cursor is sent, though
// releasing an earlier use of the same block may talk to the server.
int32_t rt_cursor_declare_st(rt_statement_t *cursor, const char *name, rt_statement_t *prepared, int32_t kind_bits,
                             int32_t coll_flag, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    // Either sign of a collection cursor, the flag or a prepared statement already marked so,
    // leads to the client-side code. Scroll and hold are refused before that with -1828.
    if (coll_flag != 0 || (prepared != nullptr && prepared->stmt_coll == 1)) {
        if (rt_clear_sqlca(state) != 0) return result_of(state);
        if (kind_bits & KIND_BITS) {
            set_code(state, E_COLL_SCROLL);
            return result_of(state);
        }
        return rt_coll_cursor_declare_stmt(cursor, name, prepared, state);
    }
    // A null cursor with -406 pending means that memory had already run out, and that code is
    // passed on as it is. Otherwise it would be overwritten by -404 and the real cause lost.
    if (cursor == nullptr) {
        if (result_of(state) != E_NOMEM) {
            rt_clear_sqlca(state);
            set_code(state, E_NO_STMT);
        }
        return result_of(state);
    }
    if (rt_clear_sqlca(state) != 0) return result_of(state);
    // The block still stands for an earlier server statement (an id and a known type), so that one
    // is released first. The release reads a reply, hence the listing test before the block is
    // used again.
    if (cursor->stmt_id != -1 && cursor->stmt_type != 0) {
        rt_stmt_release(cursor, state);
        if (!listed(cursor, state) || rt_state_sqlcode(state) < 0) return result_of(state);
    }
    if (prepared == nullptr || prepared->stmt_text == nullptr) {
        set_code(state, E_NOT_PREPARED);
        return result_of(state);
    }
    if (prepared->stmt_flags & RT_STMT_OUTPUT_LIST) {
        set_code(state, E_OUTPUT_LIST);
        return result_of(state);
    }
    // The builder takes the address because it may free the entry and find a new one under the
    // same name. From here on u is the cursor, and the parameter may no longer be valid.
    rt_statement_t *u = cursor;
    int32_t rc = rt_stmt_build_cursor(&u, name, prepared->stmt_text, nullptr, nullptr, kind_bits, nullptr, nullptr,
                                      nullptr, -1, 0, state);
    if (rc != 0 || u == nullptr) return result_of(state);
    // In XA a formatID of -1 marks the null XID, so it counts here as no transaction branch, just
    // like a missing xid.
    const rt_xid_t *xid = state->xa_current;
    bool no_xid = xid == nullptr || xid->formatID == -1;
    // A prepared statement has one partner at most. A second cursor declared on it finds
    // RT_STMT_LINKED set, gets no stmt_link here and works from its own text. The link is set in
    // both directions, and only the statement carries the LINKED bit.
    if ((prepared->stmt_flags & RT_STMT_LINKED) == 0 && (rt_conn_cap(state, 6, 0x10) || no_xid)) {
        prepared->stmt_link = u;
        prepared->stmt_flags |= RT_STMT_LINKED;
        rt_stmt_share_desc(u, prepared, state->back);
        // The statement loses those auto-free and closed bits that the cursor does not have. If
        // the cursor has only AUTOFREE_ON and the statement has AUTOFREE_ON and CLOSED, the
        // statement keeps the first and loses the second. Bits are not added to it here.
        int32_t drop = (RT_STMT_AUTOFREE_ON | RT_STMT_AUTOFREE_OFF | RT_STMT_AUTOFREE | RT_STMT_CLOSED) &
                       ~u->stmt_flags;
        prepared->stmt_flags &= ~drop;
        u->stmt_link = prepared;
    }
    // Marks the cursor as made from a prepared statement. A later DECLARE on it then frees the
    // entry instead of closing it, and CLOSE does not release it on the release_on_close path.
    u->stmt_flags |= RT_STMT_HAS_STATEMENT;
    return result_of(state);
}

int32_t rt_cursor_declare_text(int32_t version, rt_statement_t **cursor, const char *name,
                               const char *const *pieces, sqlda *in_list, sqlda *out_list, int32_t kind_bits,
                               void *coll_values, void *coll_columns, void *coll_position, int32_t stmt_type,
                               void *coll_value, int32_t coll_flag)
{
    (void)version;
    (void)coll_value;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return rt_stmt_build_cursor(cursor, name, pieces, in_list, out_list, kind_bits, coll_values, coll_columns,
                                coll_position, stmt_type, coll_flag, state);
}

// Common end of both DECLARE forms. It first gets rid of what an earlier use of the block left on
// the server, then stores lists, text and kind bits. *cursor is changed when the old entry had to
// be freed and looked up again.
int32_t rt_stmt_build_cursor(rt_statement_t **cursor, const char *name, const char *const *pieces, sqlda *in_list,
                             sqlda *out_list, int32_t kind_bits, void *coll_values, void *coll_columns,
                             void *coll_position, int32_t stmt_type, int32_t coll_flag, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (rt_clear_sqlca(state) != 0) return result_of(state);
    state->sqlca->sqlerrd[2] = 0;
    rt_statement_t *u = cursor != nullptr ? *cursor : nullptr;
    if (coll_flag != 0) {
        if (kind_bits & KIND_BITS) {
            set_code(state, E_COLL_SCROLL);
            return result_of(state);
        }
        return rt_coll_cursor_declare(u, name, pieces, in_list, out_list, coll_values, coll_columns, stmt_type,
                                      coll_position, state);
    }
    if (u == nullptr) {
        set_code(state, E_NO_STMT);
        return result_of(state);
    }
    // An id together with a known type means that the block was used before. A cursor from a
    // prepared statement is freed and located anew; one with another text or kind is closed. An
    // entry not yet declared, with the same text and kind, passes through and keeps its server
    // statement.
    if (u->stmt_id != -1 && u->stmt_type != 0) {
        int32_t flags = u->stmt_flags;
        if ((flags & RT_STMT_DECLARED) && (flags & RT_STMT_HAS_STATEMENT)) {
            /* The entry goes; its name is found again with the kind it had,
            ** so that OPEN and FETCH (cursor lookups) find the new one. */
            int32_t kind = entry_kind(u, state);
            /* The entry's own (resolved) name, looked up as it is. */
            const char *src = u->stmt_name != nullptr ? u->stmt_name : name;
            // The copy is needed because the free below can release the entry, and the name with
            // it, before the lookup uses it.
            char *again = src != nullptr ? strdup(src) : nullptr;
            if (src != nullptr && again == nullptr) {
                set_code(state, E_NOMEM);
                return result_of(state);
            }
            int32_t rc = rt_cursor_free_st(u, state);
            if (rc != 0) {
                free(again);
                return rc;
            }
            // The lookup result goes to the caller through *cursor, a null one as well, so that
            // the pointer to the freed entry is not used again.
            u = again != nullptr ? rt_stmt_locate_st(1, again, kind | RT_LOCATE_EXACT | RT_LOCATE_HOSTVAR, state)
                                 : nullptr;
            free(again);
            *cursor = u;
            if (u == nullptr) {
                if (rt_state_sqlcode(state) == 0) set_code(state, E_NO_STMT);
                return result_of(state);
            }
        } else if (rt_strvec_differ(u->stmt_text, pieces) || ((flags & RT_STMT_DECLARED) && !(flags & RT_STMT_HAS_STATEMENT)) ||
                   (flags & KIND_BITS) != (kind_bits & KIND_BITS)) {
            int32_t rc = rt_cursor_close_st(u, state);
            if (rc != 0) return rc;
            if (!listed(u, state) && u->stmt_name != nullptr) return result_of(state);
        }
    }
    // Type 0 is a block that has not been used yet. A listed one gets only type and id reset, so
    // that what the registry keeps in it survives; an unlisted one is initialised as a whole. An
    // id of -1 makes OPEN send the text.
    if (u->stmt_type == 0) {
        if (listed(u, state)) {
            u->stmt_type = -1;
            u->stmt_id = -1;
        } else {
            rt_stmt_block_init(u, state->back);
        }
    }
    // Only the count and the array pointer are kept, not a copy. The sqlvar array has to stay
    // alive until the OPEN that reads it through default_inputs, while the sqlda header may go
    // earlier.
    u->stmt_nin = in_list != nullptr ? in_list->sqld : 0;
    u->stmt_inlist = in_list != nullptr ? in_list->sqlvarp : nullptr;
    u->stmt_nout = out_list != nullptr ? out_list->sqld : 0;
    u->stmt_outlist = out_list != nullptr ? out_list->sqlvarp : nullptr;
    for (sqlvar *first : {static_cast<sqlvar *>(u->stmt_inlist), static_cast<sqlvar *>(u->stmt_outlist)})
        if (first != nullptr && (first->sqlvflags & RT_SQLVAR_RUNTIME_OWNED)) first->sqlvflags |= RT_SQLVAR_KEPT;
    // Stands before the flags are changed, so running out of memory does not newly mark the block
    // as declared.
    if (rt_stmt_set_text(pieces, u) != 0) {
        set_code(state, E_NOMEM);
        return result_of(state);
    }
    // Cleared before being set, so a cursor declared again without SCROLL or HOLD does not inherit
    // the bit from its earlier declaration.
    u->stmt_flags &= ~KIND_BITS;
    u->stmt_flags |= (kind_bits & KIND_BITS) | RT_STMT_DECLARED;
    // A reserved word as cursor name is only a warning: the DECLARE stays good and SQLCODE is not
    // changed here. sqlwarn[0] is set along with sqlwarn[5] because programs look at the first
    // flag to learn whether any other is set.
    if (sqli_ansiwarn_unset.load(std::memory_order_relaxed) == 0 && name != nullptr && ansi_reserved_word(name)) {
        state->sqlca->sqlwarn[0] = 'W';
        state->sqlca->sqlwarn[5] = 'W';
        rt_diag_add_warning_code(5, state->back);
    }
    if (rt_state_sqlcode(state) == 0) rt_diag_record(state);
    return result_of(state);
}

/* ---- OPEN ---- */

int32_t rt_cursor_open(int32_t version, rt_statement_t *cursor, sqlda *in_list, const char *in_desc,
                       struct rt_value_t *in_values, int32_t mode, int32_t variant)
{
    (void)version;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return rt_cursor_open_st(cursor, in_list, in_desc, in_values, mode, variant, state);
}

// Works in stages: settle a deferred PREPARE of the partner, choose the input list, send the text
// if there is no server statement, then either record the OPEN or compose id, name, values and
// open code. With OPTOFC it runs twice for one opening: the first call records, and the call with
// RT_OPEN_BY_FETCH sends.
int32_t rt_cursor_open_st(rt_statement_t *u, sqlda *in_list, const char *in_desc, struct rt_value_t *in_values,
                          int32_t mode, int32_t variant, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (u == nullptr) return result_of(state);
    // Left over from the previous opening. If it stayed set, CLOSE would take the new opening for
    // one that the server had already ended and send nothing.
    u->stmt_flags &= ~RT_STMT_SERVER_CLOSED;
    rt_statement_t *p = u->stmt_link;
    // True for an OPEN that is going to be recorded only, so neither a deferred PREPARE nor, as a
    // rule, the text is sent for it. When the FETCH comes back with stmt_open_state at 1, d is
    // false and the messages go out.
    bool d = rt_optofc_holds(u, state) && u->stmt_open_state == 0;

    if (u->stmt_coll == 1) {
        /* A collection cursor runs on the client, or is refused. */
        if (rt_check_coll_value(u, in_list) == 1) return rt_coll_cursor_open(u, in_list, in_desc, state);
        return result_of(state);
    }
    if (deferred_pending(p) && !d) {
        // The partner already has a server statement, so the cursor takes over its id.
        // RT_STMT_OWN_ID lets the id be put into the open request although the partner still
        // counts as deferred.
        if (p->stmt_flags & RT_STMT_HAS_STATEMENT) {
            u->stmt_id = p->stmt_id;
            u->stmt_flags |= RT_STMT_OWN_ID;
        } else {
            const char *text = p->stmt_text != nullptr ? p->stmt_text[0] : nullptr;
            if (text == nullptr) {
                rt_clear_sqlca(state);
                set_code(state, E_NO_STMT);
                return result_of(state);
            }
            // The PREPARE that was put off happens now, as a nested call with its own replies. The
            // cursor is therefore checked against the registry before its fields are written.
            if (rt_prepare_text(p, text, state) != 0) return result_of(state);
            if (!listed(u, state)) return result_of(state);
            if ((state->flags & RT_SF_DEFERRED_PREPARE) == 0) u->stmt_coll = 0;
            u->stmt_type = p->stmt_type;
            // Still pending means that no real id is known. The value 0 instead of -1 keeps the
            // text from being sent a second time below, and the id is left out of the open request
            // while RT_STMT_OWN_ID is clear.
            if (deferred_pending(p)) {
                u->stmt_id = 0;
                p->stmt_id = 0;
            }
        }
    }

    // Stands after the nested PREPARE so that codes left by it do not count as results of this
    // OPEN.
    if (rt_clear_sqlca(state) != 0) return result_of(state);
    state->sqlca->sqlerrd[2] = 0;
    rt_connection_t *conn = state->connection;

    // An auto-free cursor already read to its end is not opened again: it is ended locally without
    // a request, and the caller gets -1 with -404 in the sqlca.
    if (server_autofree(state) && rt_optofc_holds(u, state) && opens_autofree(u, state) &&
        (u->stmt_flags & RT_STMT_OPEN) && (u->stmt_flags & RT_STMT_END_OF_ROWS)) {
        rt_cursor_autofree_local(state, u);
        set_code(state, E_NO_STMT);
        return -1;
    }
    if (u->stmt_text == nullptr) {
        set_code(state, E_NO_STMT);
        u->stmt_flags &= ~(RT_STMT_OPEN | RT_STMT_END_OF_ROWS);
        return result_of(state);
    }

    // Backs the header that default_inputs builds. It is declared at this level because list may
    // point to it until the function returns.
    sqlda room;
    sqlda *list = nullptr;
    // The order of choice is a named descriptor, then the caller's list, then the list given at
    // DECLARE. An unknown descriptor name is an error and does not fall back to the others.
    if (in_desc != nullptr) {
        list = static_cast<sqlda *>(rt_descr_name_find(in_desc, state));
        if (list == nullptr) {
            set_code(state, E_NO_DESCRIPTOR);
            return result_of(state);
        }
    } else {
        list = in_list != nullptr ? in_list : default_inputs(u, &room);
    }
    int32_t count = list != nullptr ? list->sqld : 0;
    sqlvar *vars = list != nullptr ? list->sqlvarp : nullptr;
    u->stmt_flags &= ~RT_STMT_SCROLL_RESTORED;

    // Remembers that the text went out with code 111. The open request then leaves out the
    // statement id.
    bool put111 = false;
    // Without RT_STMT_HAS_STATEMENT or with an id this is false. As an id of -1 with d false
    // already sends the text, it makes a difference only for an OPEN that would otherwise just be
    // recorded: inside an XA association the text is sent at once.
    bool xa_text = !rt_conn_cap(state, 6, 0x10) && state->xa_assoc != 0 && (u->stmt_flags & RT_STMT_HAS_STATEMENT) &&
                   u->stmt_id == -1;
    if ((!d && u->stmt_id == -1) || xa_text) {
        u->stmt_flags &= ~RT_STMT_OPEN_NO_NAME;
        if (rt_ensure_connection(nullptr, state) != 0 || state->connection == nullptr) return result_of(state);
        conn = state->connection;
        // The inputs are checked before the first put, so a bad value ends the call without a
        // half-built request.
        if (rt_check_char_inputs(vars, in_values, count, state) != 0) return result_of(state);
        if (sqli_put_command_text(u->stmt_text, rt_stmt_marker_count(u->stmt_text), state) != 0) {
            u->stmt_flags &= ~(RT_STMT_OPEN | RT_STMT_END_OF_ROWS);
            // The caller relies on SQLCODE, so a failed put that left it at 0 is given -1 and
            // cannot pass for a successful OPEN.
            if (rt_state_sqlcode(state) == 0) set_code(state, -1);
            return result_of(state);
        }
        put111 = rt_conn_cap(state, 0, 0x2 | 0x4) &&
                 ((state->flags & RT_SF_DEFERRED_PREPARE) != 0 || deferred_pending(p));
        sqli_put_code(put111 ? MSG_DEFERRED_DESCRIBE : MSG_COMMAND_TEXT_DESCRIBE, state);
        sqli_put_code(MSG_PLAN, state);
        // With deferred prepare and no OPTOFC the reply is not read yet: text and open travel in
        // the same request. In the other cases the reply is read now. -586 is let through, as it
        // is after the open itself.
        bool keep = (state->flags & RT_SF_DEFERRED_PREPARE) != 0 && !rt_optofc_holds(u, state);
        if (!keep) {
            if (!read_reply(u, 0, state)) return result_of(state);
            int32_t code = rt_state_sqlcode(state);
            if (code < 0 && code != E_DEFERRED_AGAIN) {
                u->stmt_flags &= ~(RT_STMT_OPEN | RT_STMT_END_OF_ROWS);
                return result_of(state);
            }
        }
    }

    // Insert cursors take no values at OPEN. The test follows the text exchange because a freshly
    // declared cursor may still have type -1 before it.
    if (u->stmt_type == 6 && mode == RT_OPEN_USING) {
        set_code(state, E_INSERT_USING);
        return result_of(state);
    }

    if (rt_optofc_holds(u, state)) {
        // A second plain OPEN of a cursor recorded or open is refused with -586 on such a
        // connection. On others it goes on and replaces the record.
        if (u->stmt_open_state != 0 && mode != RT_OPEN_BY_FETCH && conn != nullptr && conn->sqlwarn2) {
            set_code(state, E_DEFERRED_AGAIN);
            return -1;
        }
        // State 0 records the OPEN, and so does a plain OPEN in another state. Only a non-zero
        // state together with RT_OPEN_BY_FETCH passes on to the code that sends.
        if (u->stmt_open_state == 0 || mode != RT_OPEN_BY_FETCH) {
            /* The OPEN waits for the first FETCH, which sends it with its
            ** own request. */
            if (in_desc != nullptr) {
                // For a descriptor only its name is kept, not its values. A list is copied
                // instead, because the program may change its host variables before the first
                // FETCH.
                free(u->stmt_open_descname);
                u->stmt_open_descname = strdup(in_desc);
                if (u->stmt_open_descname == nullptr) {
                    set_code(state, E_NOMEM);
                    return result_of(state);
                }
            } else if (rt_open_values_save(u, list, 0, state) != 0) {
                return -1;
            }
            if (variant) u->stmt_flags |= RT_STMT_OPEN_VARIANT;
            else u->stmt_flags &= ~RT_STMT_OPEN_VARIANT;
            u->stmt_open_state = 1;
            rt_diag_record(state);
            return 0;
        }
    }

    // The connection may have been set up only by this call, so conn is read again from the state.
    // The input check is repeated since the earlier one runs only when the text is sent.
    if (rt_ensure_connection(nullptr, state) != 0 || state->connection == nullptr) return result_of(state);
    conn = state->connection;
    if (rt_check_char_inputs(vars, in_values, count, state) != 0) return result_of(state);

    // Opening an insert cursor that is still open first sends the rows it holds, as a request of
    // their own, before anything of the new opening is put.
    if (u->stmt_type == 6 && (u->stmt_flags & RT_STMT_OPEN)) {
        bool sent = false;
        if (send_buffered_rows(u, &sent, state) != 0) return result_of(state);
        if (!listed(u, state) && sent) return result_of(state);
    }
    // Left out in two cases: the text went with code 111, or the partner's PREPARE is still
    // pending and the cursor has not received an id of its own.
    if (!put111 && !(deferred_pending(p) && (u->stmt_flags & RT_STMT_OWN_ID) == 0))
        sqli_put_stmt_id(u->stmt_id, state);
    if (u->stmt_name != nullptr && (u->stmt_flags & RT_STMT_OPEN_NO_NAME) == 0)
        sqli_put_cursor_name(u->stmt_name, state);
    if (u->stmt_flags & RT_STMT_SCROLL) sqli_put_code(MSG_SCROLL, state);
    if (u->stmt_flags & RT_STMT_HOLD) sqli_put_code(MSG_HOLD, state);
    // Values come first, and row count, fetch positions and buffer position are reset only once
    // they were accepted. Blob contents follow the values they belong to. Insert cursors skip all
    // of this.
    if (u->stmt_type != 6) {
        int32_t rc = 0;
        if (count > 0) rc = sqli_put_bind_values(MSG_VALUES, list, in_values, state);
        if (rc == 0) {
            u->stmt_rows = 0;
            u->stmt_fetchpos[0] = 0;
            u->stmt_fetchpos[1] = 0;
            u->stmt_bufpos = u->stmt_buf;
            if (count > 0) rc = rt_blob_send_inputs(list, nullptr, state);
        }
        // Part of the request has been put already, so its reply is still read to keep client and
        // server in step. The auto-free bit is saved before that, and rc is reported only when the
        // reply brought no code of its own.
        if (rc != 0) {
            if (conn->sqlwarn2) sqli_put_code(MSG_RELEASE, state);
            bool af = (u->stmt_flags & RT_STMT_AUTOFREE) != 0;
            if (!read_reply(u, rt_optmsg_defer_value(), state)) return result_of(state);
            if (result_of(state) == E_AUTOFREE_PREPARED && af) rt_cursor_autofree_local(state, u);
            if (rt_state_sqlcode(state) == 0) set_code(state, rc);
            return result_of(state);
        }
    }
    // Has to precede the open code in the same request. The partner is marked as well, because the
    // server frees the prepared statement together with the cursor at CLOSE.
    if (server_autofree(state) && u->stmt_type != 6 && opens_autofree(u, state)) {
        sqli_put_code(MSG_AUTOFREE, state);
        u->stmt_flags |= RT_STMT_AUTOFREE;
        if (p != nullptr) p->stmt_flags |= RT_STMT_AUTOFREE;
    }
    // Code 87 needs both the capability and a caller asking for the variant; otherwise the plain 6
    // is sent and the wish is dropped without an error.
    sqli_put_code(rt_conn_cap(state, 0, 0x80) && variant ? MSG_OPEN_VARIANT : MSG_OPEN, state);

    // When the FETCH sends the OPEN on an OPTOFC connection, the reply is left for the FETCH to
    // read after adding its own messages. The code below then sees no server answer and marks the
    // cursor open in advance.
    if (!(mode == RT_OPEN_BY_FETCH && conn->optofc)) {
        if (!read_reply(u, deferred_pending(p) ? 0 : rt_optmsg_defer_value(), state)) return result_of(state);
    }
    int32_t code = rt_state_sqlcode(state);
    if (rt_is_lost_connection(code)) return result_of(state);
    // -586 does not count as a failed opening: the cursor is marked open below while the code
    // stays in the sqlca for the caller.
    if (code < 0 && code != E_DEFERRED_AGAIN) {
        u->stmt_flags &= ~(RT_STMT_OPEN | RT_STMT_END_OF_ROWS);
        if (code == E_AUTOFREE_PREPARED && (u->stmt_flags & RT_STMT_AUTOFREE)) rt_cursor_autofree_local(state, u);
        return result_of(state);
    }
    u->stmt_flags &= ~RT_STMT_END_OF_ROWS;
    u->stmt_flags |= RT_STMT_OPEN | RT_STMT_OWN_ID;
    if (code == 0) rt_diag_record(state);
    if (state->connection != nullptr && state->connection->savepoints != nullptr && u->stmt_name != nullptr)
        rt_savepoint_add_cursor(u->stmt_name);
    return result_of(state);
}

/* ---- CLOSE ---- */

int32_t rt_cursor_close(int32_t version, rt_statement_t *cursor)
{
    (void)version;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return rt_cursor_close_st(cursor, state);
}

// Decides whether the server has to be told. Cursors it closed already are ended here, the others
// go through rt_cursor_close_core, and an OPEN merely recorded is forgotten first.
int32_t rt_cursor_close_st(rt_statement_t *u, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (u == nullptr || !begin_call(state)) return result_of(state);
    if (u->stmt_coll == 1) {
        if (u->stmt_flags & RT_STMT_PREPARED) {
            rt_diag_record(state);
            return result_of(state);
        }
        return rt_coll_cursor_close(u, state);
    }
    if (u->stmt_text == nullptr && (u->stmt_flags & RT_STMT_HAS_STATEMENT) == 0) {
        set_code(state, E_NO_STMT);
        return result_of(state);
    }
    rt_connection_t *conn = state->connection;
    // Only connections with sqlwarn2 report -259. Elsewhere closing a cursor that is not open goes
    // on as usual. A recorded OPEN (state 1) counts as open, although the flag is not set yet.
    if (conn != nullptr && conn->sqlwarn2 && (u->stmt_flags & RT_STMT_OPEN) == 0 && u->stmt_open_state != 1) {
        set_code(state, E_NOT_OPEN);
        return result_of(state);
    }
    // The server closed the cursor by itself, so no message is sent. Scroll cursors are excepted
    // and take the normal way. An auto-free cursor is also removed locally here.
    if (rt_optofc_holds(u, state) && (u->stmt_flags & RT_STMT_SERVER_CLOSED) && !(u->stmt_flags & RT_STMT_SCROLL)) {
        free_saved_open(u);
        if (u->stmt_open_state == 1) {
            u->stmt_open_state = 0;
        } else {
            u->stmt_flags &= ~RT_STMT_OPEN;
            u->stmt_open_state = 0;
            if (u->stmt_flags & RT_STMT_AUTOFREE) rt_cursor_autofree_local(state, u);
        }
        rt_diag_record(state);
        return result_of(state);
    }
    /* An OPEN that never reached the server is only forgotten. */
    if (u->stmt_open_state == 1) free_saved_open(u);
    u->stmt_open_state = 0;
    // Read before the close because an auto-free CLOSE can free u; the return that depends on it
    // must not look into the entry.
    bool autofree = (u->stmt_flags & RT_STMT_AUTOFREE) != 0;
    rt_cursor_close_core(u, 0, state);
    rt_diag_record(state);
    if (autofree) return result_of(state);
    if (rt_is_lost_connection(result_of(state))) return result_of(state);
    if (!listed(u, state) && u->stmt_name != nullptr) return result_of(state);
    // Both partners are marked. FREE reads this bit together with RT_STMT_AUTOFREE to see that no
    // release has to be sent any more.
    u->stmt_flags |= RT_STMT_CLOSED;
    if (u->stmt_link != nullptr) u->stmt_link->stmt_flags |= RT_STMT_CLOSED;
    return result_of(state);
}

// Shared by CLOSE (release 0) and FREE (release 1). It sends what is needed, reads the reply and
// does the local clean-up. An id of -1 means that the server knows nothing of the cursor, so only
// local_close runs. The caller has to clear the sqlca beforehand.
int32_t rt_cursor_close_core(rt_statement_t *u, int32_t release, rt_sql_state_t *state)
{
    if (state == nullptr || u == nullptr) return -1;
    if (u->stmt_id != -1) {
        rt_connection_t *conn = state->connection;
        bool rows_sent = false;
        if (u->stmt_type == 6 || u->stmt_type == 56) {
            /* Every insert cursor, EXECUTE PROCEDURE ones and those without
            ** columns too, sends the rows it holds first. */
            state->sqlca->sqlerrd[2] = 0;
            if (send_buffered_rows(u, &rows_sent, state) != 0) return result_of(state);
            if (rows_sent && !listed(u, state)) return result_of(state);
        }
        rt_statement_t *p = u->stmt_link;
        // The server has already closed the cursor at this point. CLOSE then only clears the open
        // bit, and FREE sends a release unless auto-free or a partner makes it needless.
        if (conn != nullptr && conn->optofc && rt_conn_cap(state, 0, 0x80) && u->stmt_type != 6 &&
            (u->stmt_flags & RT_STMT_SERVER_CLOSED) && !(u->stmt_flags & RT_STMT_SCROLL)) {
            if (!release) {
                u->stmt_flags &= ~RT_STMT_OPEN;
                if (u->stmt_flags & RT_STMT_AUTOFREE) rt_cursor_autofree_local(state, u);
                return result_of(state);
            }
            if (u->stmt_flags & RT_STMT_AUTOFREE) {
                rt_cursor_autofree_local(state, u);
                return result_of(state);
            }
            // With a partner the server statement belongs to the prepared statement too, so it is
            // not released along with the cursor.
            if (p == nullptr) {
                sqli_put_stmt_id(u->stmt_id, state);
                sqli_put_code(MSG_RELEASE, state);
                if (!read_reply(u, rt_optmsg_defer_value(), state)) return result_of(state);
            }
        } else {
            // After a rows request the id is not put again and the close code follows directly.
            if (!rows_sent) {
                if (rt_ensure_connection(nullptr, state) != 0 || state->connection == nullptr)
                    return result_of(state);
                conn = state->connection;
                sqli_put_stmt_id(u->stmt_id, state);
            }
            sqli_put_code(MSG_CLOSE, state);
            if (u->stmt_flags & RT_STMT_AUTOFREE) {
                /* The server frees the cursor (and its statement) itself. */
                if (!read_reply(u, rt_optmsg_defer_value(), state)) return result_of(state);
                if (listed(u, state) || u->stmt_name == nullptr) rt_cursor_autofree_local(state, u);
                return result_of(state);
            }
            // The requests differ by case. FREE of an open cursor without partner sends id, 10,
            // id, 11 and reads one reply. A plain CLOSE sends id, 10. With release_on_close and no
            // prepared statement behind the cursor, CLOSE sends id, 10, 11 and resets the block,
            // so the next OPEN starts afresh.
            if (release && p == nullptr) {
                sqli_put_stmt_id(u->stmt_id, state);
                sqli_put_code(MSG_RELEASE, state);
            } else if (!release && conn->release_on_close && (u->stmt_flags & RT_STMT_HAS_STATEMENT) == 0) {
                sqli_put_code(MSG_RELEASE, state);
                rt_stmt_reset(u, state);
            }
            if (!read_reply(u, rt_optmsg_defer_value(), state)) return result_of(state);
        }
    }
    local_close(u);
    return result_of(state);
}

/* ---- FREE ---- */

int32_t rt_cursor_free(int32_t version, rt_statement_t *stmt)
{
    (void)version;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return rt_cursor_free_st(stmt, state);
}

// Serves cursors and prepared statements alike. First the server side is ended as far as still
// needed, then the registry entry goes. What is needed after a reply is copied beforehand, since
// each reply may remove the entry.
int32_t rt_cursor_free_st(rt_statement_t *s, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (s == nullptr || !begin_call(state)) return result_of(state);
    // Such an entry is only taken off the list; no request is sent for it.
    if (s->stmt_flags & RT_STMT_FREE_LOCAL) {
        rt_stmt_unlink(&s, state);
        return result_of(state);
    }
    if (s->stmt_coll == 1) return rt_coll_cursor_free(s, state);

    // Room for 128 characters and the NUL. Trailing blanks are cut, so a stored name of "c1" and
    // three blanks shrinks from 5 to 2 characters and becomes "c1". The copy is used for the XA
    // copies at the end, when the entry's own name may be gone.
    char name[129] = "";
    if (s->stmt_name != nullptr) {
        size_t n = strnlen(s->stmt_name, 128);
        while (n > 0 && s->stmt_name[n - 1] == ' ') n--;
        memcpy(name, s->stmt_name, n);
        name[n] = '\0';
    }
    bool named = s->stmt_name != nullptr;
    bool was_listed = listed(s, state);
    // A snapshot on purpose: closing changes stmt_flags, while the decisions below depend on the
    // bits as they were at the start of the call.
    int32_t flags = s->stmt_flags;
    bool autofree_seen = false;
    // A prepared statement with a cursor linked to it sends nothing here; only the local part
    // further down applies to it.
    if ((flags & RT_STMT_LINKED) == 0) {
        if (flags & RT_STMT_OPEN) {
            if (s->stmt_text != nullptr || (flags & RT_STMT_HAS_STATEMENT)) {
                bool af = (flags & RT_STMT_AUTOFREE) != 0;
                bool gone = af && rt_optofc_holds(s, state) && (flags & RT_STMT_SERVER_CLOSED) &&
                            !(flags & RT_STMT_SCROLL);
                if (!gone) rt_cursor_close_core(s, 1, state);
                if (af) autofree_seen = true;
            }
        } else if (s->stmt_id != -1 && s->stmt_link == nullptr) {
            bool dbstmt = s->stmt_type == 1 || s->stmt_type == 38;
            // Types 1 and 38 are released only when RT_STMT_HAS_STATEMENT is set and
            // RT_STMT_OWN_ID is not. Type 1 without a prepared statement sends nothing, while type
            // 2 is not held back by this test.
            bool skip_db = dbstmt && !((flags & RT_STMT_HAS_STATEMENT) && !(flags & RT_STMT_OWN_ID));
            bool freed_at_close = (flags & RT_STMT_AUTOFREE) && (flags & RT_STMT_CLOSED);
            if (!skip_db && !freed_at_close) {
                sqli_put_stmt_id(s->stmt_id, state);
                sqli_put_code(MSG_RELEASE, state);
                read_reply(s, rt_optmsg_defer_value(), state);
            }
        }
    }
    if (rt_is_lost_connection(result_of(state))) return result_of(state);
    // The reply has already removed the entry, so the work is done and s must not be read any
    // more.
    if (was_listed && !listed(s, state)) {
        if (rt_state_sqlcode(state) == 0) rt_diag_record(state);
        return result_of(state);
    }
    bool xa_prepared = (flags & RT_STMT_PREPARED) && rt_xa_reprepare_rules(state);
    // With auto-free the closing also took care of the entry, so the unlinking below is skipped.
    if (autofree_seen) {
        if (rt_state_sqlcode(state) == 0) rt_diag_record(state);
        return result_of(state);
    }
    // On -258 the entry is kept as it is. With other codes, errors included, it is dropped, so a
    // failed release does not leave a name behind that can no longer be used.
    if (named && rt_state_sqlcode(state) != E_NO_FREE) {
        rt_coldesc_free(static_cast<sqlvar *>(s->stmt_valdesc), s->stmt_nvaldesc);
        s->stmt_valdesc = nullptr;
        s->stmt_nvaldesc = 0;
        if (!xa_prepared) rt_stmt_unlink(&s, state);
    }
    if (rt_state_sqlcode(state) == 0) rt_diag_record(state);
    // The unlink above was skipped for these statements. A listed one that was not prepared again
    // is simply unlinked; otherwise the copies under the saved name are retired first.
    if (xa_prepared && s != nullptr) {
        if (listed(s, state) && !(s->stmt_flags & RT_STMT_XA_REPREPARED)) {
            rt_stmt_unlink(&s, state);
        } else {
            // Taken before the copies are retired, so the decision rests on the state at that
            // moment. With none of the three bits set the entry stays.
            int32_t had = s->stmt_flags & (RT_STMT_XA_COPY | RT_STMT_XA_REPREPARED | RT_STMT_XA_RETIRED);
            rt_stmt_retire_xa_copies(name, state->back);
            if (had != 0) rt_stmt_unlink(&s, state);
        }
    }
    return result_of(state);
}

/* ---- closing every cursor, auto-free switches ---- */

void rt_close_all_cursors(rt_sql_state_t *state)
{
    if (state == nullptr) return;
    /* An auto-free CLOSE frees the cursor and its statement, which may be
    ** the next entry: the walk starts again from the head after each CLOSE.
    ** Each CLOSE clears the cursor's open bit, so the walk ends. */
    for (;;) {
        rt_stmt_entry_t **head = rt_conn_stmt_list(state);
        if (head == nullptr) return;
        rt_stmt_entry_t *e = *head;
        while (e != nullptr && !(e->stmt_kind == 0 && (e->stmt.stmt_flags & RT_STMT_OPEN))) e = e->next;
        if (e == nullptr) return;
        rt_statement_t *u = &e->stmt;
        rt_cursor_close_st(u, state);
        // CLOSE can return early, for instance on a lost connection, without clearing the open
        // bit. Clearing it here keeps the walk from finding the same cursor forever.
        if (listed(u, state)) u->stmt_flags &= ~(RT_STMT_OPEN | RT_STMT_OWN_ID);
    }
}

int32_t rt_autofree_set(int32_t version, rt_statement_t *stmt, int32_t mode)
{
    (void)version;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return RT_ENOSTATE;
    return rt_autofree_set_st(stmt, mode, state);
}

// Modes 2 and 3 switch auto-free on and off for the thread and ignore s. Mode 0 switches it on for
// the statement, and other modes switch it off. The on and off bits replace each other, so this
// call does not leave both set.
int32_t rt_autofree_set_st(rt_statement_t *s, int32_t mode, rt_sql_state_t *state)
{
    if (state == nullptr) return RT_ENOSTATE;
    if (rt_clear_sqlca(state) != 0) return result_of(state);
    if (mode == 2) {
        state->flags = (uint16_t)((state->flags | RT_SF_AUTOFREE_ON) & ~RT_SF_AUTOFREE_OFF);
    } else if (mode == 3) {
        state->flags = (uint16_t)((state->flags | RT_SF_AUTOFREE_OFF) & ~RT_SF_AUTOFREE_ON);
    } else {
        if (s == nullptr || (s->stmt_text == nullptr && (s->stmt_flags & RT_STMT_HAS_STATEMENT) == 0)) {
            set_code(state, E_NO_STMT);
            return result_of(state);
        }
        // Too late to switch once this bit is set: the call answers -276 and changes neither
        // partner.
        if (s->stmt_flags & RT_STMT_PREPARED) {
            set_code(state, E_AUTOFREE_PREPARED);
            return result_of(state);
        }
        int32_t on = mode == 0 ? RT_STMT_AUTOFREE_ON : RT_STMT_AUTOFREE_OFF;
        int32_t off = mode == 0 ? RT_STMT_AUTOFREE_OFF : RT_STMT_AUTOFREE_ON;
        // The partner gets the same choice because auto-free ends cursor and prepared statement
        // together. A missing link is skipped.
        for (rt_statement_t *t : {s, s->stmt_link}) {
            if (t == nullptr) continue;
            t->stmt_flags = (t->stmt_flags | on) & ~off;
        }
    }
    if (rt_state_sqlcode(state) == 0) rt_diag_record(state);
    return result_of(state);
}

/* ---- the saved values of a deferred OPEN ---- */

int32_t rt_is_char_type(int32_t type)
{
    // Only the low byte is the type; higher bits are ignored. 269 is 256 + 13, so it is taken as
    // 13 and gives 1.
    switch (type & 0xFF) {
    case 0: case 13: case 15: case 16: case 100: case 109: case 114: case 116: return 1;
    default: return 0;
    }
}

void rt_open_values_free(rt_statement_t *cursor)
{
    if (cursor == nullptr) return;
    // One free is enough, since rt_open_values_save puts header, entries, indicators, values and
    // names into a single block.
    free(cursor->stmt_open_values);
    cursor->stmt_open_values = nullptr;
}

namespace
{

/* Bytes of one saved value: -1 when saved as NULL. */
int64_t saved_value_size(const sqlvar *v)
{
    // A positive sqllen decides through rt_host_var_size. Without one a character value is
    // measured with its NUL, so "abc" takes 4 bytes, and other types cannot be measured and are
    // saved as NULL. Both passes of rt_open_values_save use this function, so they agree on the
    // space.
    if (v->sqlvalue == nullptr) return -1;
    if (v->sqllen > 0) {
        int32_t n = rt_host_var_size(v->sqltype, v->sqllen);
        return n > 0 ? n : -1;
    }
    if (rt_is_char_type(v->sqltype)) return (int64_t)strlen(v->sqlvalue) + 1;
    return -1;
}

// Rounds up to the next multiple of 8: 0 stays 0, 1 becomes 8, 13 becomes 16.
int64_t round8(int64_t n) { return (n + 7) & ~(int64_t)7; }

int64_t text_size(const char *t) { return t != nullptr ? (int64_t)strlen(t) + 1 : 0; }

// Copies the text with its NUL and moves *at behind it. There is no bound check, so the space must
// have been counted with text_size before; both treat a null text as taking no room.
char *put_text(char **at, const char *t)
{
    if (t == nullptr) return nullptr;
    size_t n = strlen(t) + 1;
    memcpy(*at, t, n);
    char *r = *at;
    *at += n;
    return r;
}

} // namespace

// Makes a deep copy of an input list for the later FETCH. One pass adds up the space, a second
// fills it, and both must count the same items in the same way or the copy would run past the
// block.
int32_t rt_open_values_save(rt_statement_t *cursor, const sqlda *list, int32_t with_name, rt_sql_state_t *state)
{
    if (cursor == nullptr) return -1;
    // The old copy goes first, so after a failure the cursor has no saved values rather than
    // outdated ones.
    rt_open_values_free(cursor);
    // A null or empty list gives n = 0 and still stores a header with no entries.
    int32_t n = list != nullptr && list->sqlvarp != nullptr && list->sqld > 0 ? list->sqld : 0;
    /* One allocation: header, entries, indicators, then values and names. */
    int64_t head = round8(sizeof(sqlda));
    // Each part is rounded so that the next begins at a multiple of 8: three indicators take 6
    // bytes and occupy 8.
    int64_t total = head + round8((int64_t)n * (int64_t)sizeof(sqlvar)) + round8((int64_t)n * 2);
    for (int32_t i = 0; i < n; i++) {
        const sqlvar *v = &list->sqlvarp[i];
        int64_t sz = saved_value_size(v);
        if (sz > 0) total += round8(sz);
        total += text_size(v->sqlname) + text_size(v->sqlextname) + text_size(v->sqlextowner);
        // The sum is kept in 64 bits and given up once it passes INT32_MAX. No allocation is tried
        // then, and the call fails with -406 as for missing memory.
        if (total > INT32_MAX) break;
    }
    // Zeroed memory matters: fields not copied below, and sqlvalue of entries saved as NULL, stay
    // null.
    uint8_t *block = total <= INT32_MAX ? static_cast<uint8_t *>(calloc(1, (size_t)total)) : nullptr;
    if (block == nullptr) {
        set_code(state, E_NOMEM);
        return -1;
    }
    sqlda *copy = reinterpret_cast<sqlda *>(block);
    sqlvar *vars = reinterpret_cast<sqlvar *>(block + head);
    int16_t *inds = reinterpret_cast<int16_t *>(block + head + round8((int64_t)n * (int64_t)sizeof(sqlvar)));
    char *at = reinterpret_cast<char *>(inds) + round8((int64_t)n * 2);
    copy->sqld = (int16_t)n;
    copy->sqldalloc = (int16_t)n;
    copy->sqlvarp = n > 0 ? vars : nullptr;
    if (with_name && list != nullptr) memcpy(copy->sqldname, list->sqldname, sizeof copy->sqldname);
    for (int32_t i = 0; i < n; i++) {
        const sqlvar *v = &list->sqlvarp[i];
        sqlvar *c = &vars[i];
        c->sqltype = v->sqltype;
        c->sqllen = v->sqllen;
        c->sqlindtype = v->sqlindtype;
        c->sqlindlen = v->sqlindlen;
        // Each entry gets an indicator inside the block, even when the program supplied none; it
        // then starts at 0, meaning not null.
        c->sqlnull = &inds[i];
        inds[i] = v->sqlnull != nullptr ? *v->sqlnull : 0;
        int64_t sz = saved_value_size(v);
        if (sz > 0) {
            memcpy(at, v->sqlvalue, (size_t)sz);
            c->sqlvalue = at;
            at += round8(sz);
        } else {
            // No value could be saved, so the indicator says NULL whatever the program's own
            // indicator held.
            inds[i] = -1;
        }
        c->sqlname = put_text(&at, v->sqlname);
        c->sqlextname = put_text(&at, v->sqlextname);
        c->sqlextowner = put_text(&at, v->sqlextowner);
        c->sqlextnamelen = v->sqlextnamelen;
        c->sqlextownerlen = v->sqlextownerlen;
        c->sqlextid = v->sqlextid;
    }
    // The cursor owns the block from here on, and rt_open_values_free gives it back.
    cursor->stmt_open_values = copy;
    return 0;
}
