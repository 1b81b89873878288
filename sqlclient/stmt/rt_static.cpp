/*
** Static statements and singleton results. A static statement carries its
** own text and a cache slot the caller keeps (type and server id): the
** first run sends the text, later runs only the id, unless the
** connection's release-on-close switch makes every run send the text and
** release the statement. SELECT ... INTO and EXECUTE PROCEDURE ... INTO
** ask for exactly one row (16 or 59) and unpack it into the output values.
** The character-input check refuses a text without its terminator before
** anything is sent.
**
** What is distrusted: the caller's values (a character value is searched
** for its terminator only within its declared length, a NULL value is not
** read at all), the slot (a type of 0 means nothing is known of the id),
** and every reply, which may give the connection up and free a listed
** statement: after a reply a listed statement is touched only while the
** registry still lists it.
*/
#include "sqlclient/stmt/rt_static.h"

#include <cstdlib>
#include <cstring>

#include "sqlclient/complex/rt_blob.h"
#include "sqlclient/complex/rt_collstmt.h"
#include "sqlclient/core/rt_hostvar.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_describe.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/rt_txn.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_values.h"
#include "sqlclient/stmt/sqli_vardesc.h"
#include "sqlclient/types/rt_value.h"

namespace
{

constexpr int32_t E_NOT_PREPARED = -410;
constexpr int32_t E_NO_DESCRIPTOR = -469;
// Both codes come from rt_exec_procedure_into_st when a run leaves the column-count warning: -685
// when the statement has fewer columns than there are outputs, -684 in the other cases.
constexpr int32_t E_COLUMN_COUNT = -684;
constexpr int32_t E_FEWER_COLUMNS = -685;
constexpr int32_t NOT_FOUND = 100;

constexpr int32_t MSG_CLOSE = 10;
constexpr int32_t MSG_SINGLETON = 16;
constexpr int32_t MSG_CANCEL = 40;
constexpr int32_t MSG_PROC_INTO = 59;

/* The host-variable description of singleton outputs (message 100):
** write, received values, check; with a system descriptor area the
** character lengths are taken as they are. */
constexpr int32_t VARDESC_OUTPUTS = SQLI_VD_WRITE | SQLI_VD_RECEIVE | SQLI_VD_CHECK;

// A static run writes its messages in a fixed order: the text with 22, or the kept id alone; then
// 5 if there are values, the blob inputs, 7, and 11 when the statement is to be released. One
// reply is read for all of them.
constexpr int32_t MSG_VALUES = 5;
constexpr int32_t MSG_EXECUTE = 7;
constexpr int32_t MSG_RELEASE = 11;
constexpr int32_t MSG_DESCRIBE = 22;

/* The flag of a temporary statement object of a static run. */
constexpr int32_t STMT_STATIC_TEMP = 0x200;

void set_code(rt_sql_state_t *state, int32_t code) { rt_state_set_code(state, code); }

int32_t result_of(const rt_sql_state_t *state) { return rt_state_result(state); }

int32_t sqlcode_of(const rt_sql_state_t *state) { return rt_state_sqlcode(state); }

// The null test matters after a reply, which may have given the connection up: slot_store still
// asks for the switch then, and gets false.
bool release_switch(const rt_sql_state_t *state)
{
    return state->connection != nullptr && state->connection->release_on_close != 0;
}

/* Statements whose run the server does not keep to be named again. */
bool keeps_no_statement(int32_t type) { return type == 1 || type == 12 || type == 31 || type == 38; }

// The types of keeps_no_statement and 13 besides: a statement of type 13 is released like any
// other under the switch, but its run is still followed by rt_execute_db_updates.
bool database_level(int32_t type) { return type == 1 || type == 12 || type == 13 || type == 31 || type == 38; }

bool char_host_type(int32_t type) { return type == 100 || type == 109 || type == 114; }

/* A statement object on no list for one run: type and id as given. */
void temp_init(rt_statement_t *temp, int32_t type, int32_t id)
{
    // Zeroing first leaves every pointer null, so a run that ends before anything was sent can
    // still go through temp_free.
    memset(temp, 0, sizeof *temp);
    // Callers pass -1 for an unknown type, not 0, because rt_singleton_begin takes 0 to mean an
    // object that has not been set up yet.
    temp->stmt_type = (int16_t)type;
    temp->stmt_id = (int16_t)id;
    temp->stmt_flags = STMT_STATIC_TEMP;
}

void temp_free(rt_statement_t *temp, rt_sql_state_t *state)
{
    rt_stmt_reset(temp, state);
    rt_strvec_free(temp->stmt_text);
    temp->stmt_text = nullptr;
}

/* The slot takes what the run reported; under the switch no id is kept. */
void slot_store(rt_stmt_slot_t *slot, const rt_statement_t *temp, const rt_sql_state_t *state)
{
    // The type is kept even when the id is not. A reply giving type 6 and id 9 leaves {6, 9}, and
    // the next run sends only id 9; under the switch it leaves {6, -1}, so the next run sends the
    // text again but already knows the type.
    slot->type = temp->stmt_type;
    slot->id = release_switch(state) ? (int16_t)-1 : temp->stmt_id;
}

} // namespace

/* ---- character inputs ---- */

int32_t rt_check_char_inputs(sqlvar *vars, struct rt_value_t *values, int32_t count, rt_sql_state_t *state)
{
    // The check depends on the connection's sqlwarn2 and passes everything when there is no
    // connection, so callers must have the connection established before they call it.
    if (state == nullptr || state->connection == nullptr || state->connection->sqlwarn2 == 0) return 0;
    for (int32_t i = 0; i < count; i++) {
        const char *data = nullptr;
        int32_t length = 0;
        if (vars != nullptr) {
            const sqlvar *v = &vars[i];
            // Only the low byte is compared, since flags sit above it. An entry that was never set
            // has sqltype -1, which gives 255 here and is skipped by the next test.
            int32_t type = v->sqltype & 0xFF;
            if (type >= 200) continue;
            int16_t ind = 0;
            // The plain indicator takes precedence over the typed one; with neither present ind
            // stays 0 and the value counts as not NULL.
            if (v->sqlnull != nullptr) ind = *v->sqlnull;
            else if (v->sqlindvalue != nullptr)
                rt_indicator_read(v->sqlindtype, v->sqlindvalue, v->sqlindlen, &ind, state->back);
            /* A NULL is not sent as text: the values after it are checked. */
            if (ind < 0) continue;
            if (!char_host_type(type)) continue;
            data = v->sqlvalue;
            length = v->sqllen;
        } else if (values != nullptr) {
            // The typed records are looked at only when there is no sqlvar array; their type is
            // compared whole, without masking flags off.
            const rt_value_t *r = &values[i];
            if (!char_host_type(r->type) || r->indicator < 0) continue;
            data = r->v.text.data;
            length = r->v.text.length;
        } else {
            break;
        }
        // The search covers at most the declared length, and a length of 0 or less is not
        // searched. The first failure ends the loop. Callers use the -1 only to stop; what they
        // return is read from the state.
        if (length > 0 && rt_str_terminated_st(data, length, state->back) != 0) return -1;
    }
    return 0;
}

int32_t rt_check_char_inputs_public(sqlvar *vars, struct rt_value_t *values, int32_t count)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    // The return value is dropped on purpose: the caller gets the code recorded in the state.
    rt_check_char_inputs(vars, values, count, state);
    return result_of(state);
}

/* ---- static statements ---- */

int32_t rt_execute_static(int32_t version, rt_stmt_slot_t *slot, const char *const *pieces, int32_t count,
                          sqlvar *vars, struct rt_value_t *values, void *coll_values, void *coll_columns,
                          void *coll_position, int32_t kind, int32_t kind2, int32_t coll_flag)
{
    (void)version;
    (void)kind2;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return rt_execute_static_st(slot, pieces, count, vars, values, coll_values, coll_columns, coll_position, kind,
                                coll_flag, state);
}

int32_t rt_execute_static_st(rt_stmt_slot_t *slot, const char *const *pieces, int32_t count, sqlvar *vars,
                             struct rt_value_t *values, void *coll_values, void *coll_columns, void *coll_position,
                             int32_t kind, int32_t coll_flag, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (rt_clear_sqlca(state) != 0) return result_of(state);
    state->sqlca->sqlerrd[2] = 0;
    // Collection statements leave here before the slot, the text or the connection is looked at,
    // so the slot stays as it was.
    if (coll_flag != 0)
        return rt_coll_execute_kind(count, vars, coll_values, coll_columns, nullptr, kind, coll_position, state);
    // A caller without a slot gets a local one: the run then needs the text, and whatever
    // slot_store writes is lost on return.
    rt_stmt_slot_t none = {0, -1};
    if (slot == nullptr) slot = &none;
    // An id without a type is not believed: {0, 12} is treated as {0, -1} and the text is sent.
    if (slot->type == 0) slot->id = -1;
    int32_t prior_type = slot->type;
    if (count < 0) count = 0;

    // With neither an id nor a first piece of text there is nothing to run, and this is settled
    // before a connection is opened.
    if (slot->id == -1 && (pieces == nullptr || pieces[0] == nullptr)) {
        set_code(state, E_NOT_PREPARED);
        return result_of(state);
    }
    // This has to come before the character check, which reads a switch of the connection and
    // would pass every value without one.
    if (rt_ensure_connection(nullptr, state) != 0 || state->connection == nullptr) return result_of(state);
    if (rt_check_char_inputs(vars, values, count, state) != 0) return result_of(state);

    rt_statement_t temp;
    temp_init(&temp, prior_type != 0 ? prior_type : -1, slot->id);
    if (slot->id == -1) {
        if (sqli_put_command_text(pieces, count, state) != 0) {
            // Makes sure that a failed write which recorded no code is not reported as success. No
            // reply is read here and the slot keeps its old content.
            if (sqlcode_of(state) == 0) set_code(state, -1);
            return result_of(state);
        }
        if (!(state->connection->optmsg != 0 && rt_optmsg_defer_value() == 1)) sqli_put_code(MSG_DESCRIBE, state);
    } else {
        sqli_put_stmt_id(slot->id, state);
    }

    sqlda list;
    memset(&list, 0, sizeof list);
    // The header only points at the caller's array, nothing is copied. sqld has 16 bits, so count
    // must not exceed 32767.
    list.sqld = (int16_t)count;
    list.sqlvarp = vars;
    // The test uses the type known before the run, because 11 is written before the reply that
    // reports the type is read.
    bool release = release_switch(state) && !keeps_no_statement(prior_type);
    int32_t rc = 0;
    if (count > 0) rc = sqli_put_bind_values(MSG_VALUES, &list, values, state);
    // The text or id has already been written, so the request is ended and its reply read before
    // returning; otherwise the next request would find this reply waiting. The slot is stored too,
    // since the reply may have reported a type and id. The failure's own code is set last, so that
    // nothing the reply or the cleanup records replaces it.
    if (rc != 0) {
        if (release) sqli_put_code(MSG_RELEASE, state);
        sqli_read_reply(&temp, rt_optmsg_defer_value(), state);
        slot_store(slot, &temp, state);
        temp_free(&temp, state);
        set_code(state, rc);
        return result_of(state);
    }
    if (count > 0) rc = rt_blob_send_inputs(&list, nullptr, state);
    if (rc != 0) {
        sqli_read_reply(&temp, 0, state);
        slot_store(slot, &temp, state);
        temp_free(&temp, state);
        set_code(state, rc);
        return result_of(state);
    }
    sqli_put_code(MSG_EXECUTE, state);
    // Written in the same request as the execute, so the id is of no use once the reply is in;
    // this is why slot_store then records -1.
    if (release) sqli_put_code(MSG_RELEASE, state);
    sqli_read_reply(&temp, rt_optmsg_defer_value(), state);
    slot_store(slot, &temp, state);
    // Copied out first, because temp_free resets the object that holds it.
    int32_t type = temp.stmt_type;
    temp_free(&temp, state);
    // This goes by the type the reply reported, not the one in the slot beforehand, so a first run
    // is handled too. Warnings and 100 count as success here.
    if (sqlcode_of(state) >= 0 && database_level(type)) rt_execute_db_updates(type, state);
    return result_of(state);
}

/* ---- singleton results ---- */

namespace
{

bool deferred_pending(const rt_statement_t *stmt) { return (stmt->stmt_flags & RT_STMT_DEFERRED_PREPARE) != 0; }

/* The release that ends a singleton request: 11 under the switch, else
** 10 (the statement stays known to the server). */
void put_release(int32_t release, rt_sql_state_t *state)
{
    // With release 0 nothing is written and the statement stays open for its owner, as
    // rt_execute_into and rt_select_into_values need for a prepared statement.
    if (release != 0) sqli_put_code(release_switch(state) ? MSG_RELEASE : MSG_CLOSE, state);
}

/* Reads the reply into stmt: false when the reply freed a listed stmt
** (it is not to be touched again); *rc the reader's result. */
bool read_into(rt_statement_t *stmt, int32_t defer, rt_sql_state_t *state, int32_t *rc)
{
    // Listing is noted before the read because a temporary object is on no list at all: its
    // absence afterwards must not be mistaken for having been freed.
    bool was = rt_stmt_listed(stmt, state);
    *rc = sqli_read_reply(stmt, defer, state);
    return !was || rt_stmt_listed(stmt, state);
}

/* After a singleton reply: the row pointer back at the buffer start, and
** the row's end where the reply stopped storing (the one row's bytes). */
void rewind_row(rt_statement_t *stmt)
{
    // The end must be taken before the next line moves stmt_bufpos back. If the buffer starts at
    // offset 0 and the reply stored 40 bytes, the row end becomes 40 and the position 0. Without a
    // row the end is null.
    stmt->stmt_rowend = stmt->stmt_rows > 0 ? stmt->stmt_bufpos : nullptr;
    stmt->stmt_bufpos = stmt->stmt_buf;
}

/* The row-length table is emptied (rows of their own lengths). */
void putlens_empty(rt_statement_t *stmt)
{
    int32_t *lens = stmt->stmt_putlens;
    if (lens == nullptr) return;
    int32_t capacity = lens[RT_PUTLENS_CAPACITY];
    // One entry more than the capacity is cleared: a capacity of 4 clears 5 entries. The
    // last-entry index then becomes -1, meaning that no row is recorded.
    if (capacity > 0) memset(lens + RT_PUTLENS_FIRST, 0, (size_t)(capacity + 1) * sizeof(int32_t));
    lens[RT_PUTLENS_TOTAL] = 0;
    lens[RT_PUTLENS_LAST] = -1;
}

/* On servers that take it the output values are described (100) before
** the row is asked for. 0, or the failure's code after the request was
** ended and its reply read. */
int32_t describe_outputs(rt_statement_t *stmt, int32_t out_count, sqlvar *out_vars, int32_t sysdesc,
                         int32_t release, rt_sql_state_t *state)
{
    // A server without this capability is no failure: the request simply goes on without the
    // description.
    if (!rt_conn_cap(state, 0, 0x20)) return 0;
    if (stmt->stmt_id == -1) stmt->stmt_flags |= RT_STMT_STATIC_RUN;
    // A pending deferred prepare gets no description here; for a system descriptor area
    // unpack_outputs runs DESCRIBE once the row is in.
    if (deferred_pending(stmt)) return 0;
    int32_t no_message = 0;
    int32_t flags = VARDESC_OUTPUTS | (sysdesc ? SQLI_VD_FULL_CHAR : 0);
    int32_t rc = sqli_put_var_description(stmt, out_count, out_vars, flags, &no_message, state);
    if (rc == 0) return 0;
    // Cleared before the reply is read, because the reply may free the statement and it is not
    // touched after that. For the same reason the result of read_into can be ignored below.
    stmt->stmt_flags &= ~RT_STMT_STATIC_RUN;
    put_release(release, state);
    int32_t rrc = 0;
    read_into(stmt, 0, state, &rrc);
    set_code(state, rc);
    return rc;
}

/* The row at the buffer start into the outputs. Under a pending deferred
** prepare the system descriptor area is described first; the sqlca that
** DESCRIBE leaves (the statement type in SQLCODE) gives way to the run's. */
void unpack_outputs(rt_statement_t *stmt, int32_t out_count, sqlvar *out_vars, int32_t sysdesc,
                    const char *descname, int32_t ind_required, rt_sql_state_t *state)
{
    if (sysdesc && deferred_pending(stmt)) {
        rt_sqlca_t kept = *state->sqlca;
        int32_t rc = rt_describe_st(stmt, nullptr, descname, state);
        // On failure the sqlca is not put back, so the caller sees the code DESCRIBE left, and no
        // output is written.
        if (rc < 0) return;
        *state->sqlca = kept;
        // SQLCODE is also kept outside the sqlca, and both must show the run's code again.
        if (state->sqlcode != nullptr) *state->sqlcode = kept.sqlcode;
        // Looked up again because the caller read the count and entries before DESCRIBE ran. If
        // the name is not found, the caller's values stay in use.
        sqlda *area = static_cast<sqlda *>(rt_descr_name_find(descname, state));
        if (area != nullptr) {
            out_count = area->sqld;
            out_vars = area->sqlvarp;
        }
    }
    int32_t flags = (sysdesc ? RT_UNPACK_SYSDESC : 0) | (ind_required ? RT_UNPACK_IND_REQUIRED : 0);
    rt_fetch_unpack_row(stmt, out_count, out_vars, nullptr, flags, state);
}

} // namespace

// Writes the first part of a singleton request, the text or id and the input values, and clears
// what an earlier run left in the row buffer fields. On 0 the request is still open: the caller
// adds 16 or 59 and reads the reply. On a failure the caller must write nothing more and must not
// touch stmt, which a reply may have freed. list points into vars, so vars must outlive it.
int32_t rt_singleton_begin(rt_statement_t *stmt, const char *const *pieces, int32_t count, sqlda *list,
                           struct rt_value_t *values, sqlvar *vars, rt_sql_state_t *state, int32_t release)
{
    if (state == nullptr) return -1;
    if (rt_clear_sqlca(state) != 0) return result_of(state);
    if (count < 0) count = 0;
    memset(list, 0, sizeof *list);
    list->sqld = (int16_t)count;
    list->sqlvarp = vars;
    if (stmt->stmt_type == 0) {
        // A listed object only has its type and id marked unknown; one on no list is initialised
        // as a whole.
        if (rt_stmt_listed(stmt, state)) {
            stmt->stmt_type = -1;
            stmt->stmt_id = -1;
        } else {
            rt_stmt_block_init(stmt, state->back);
        }
    }
    bool deferred = deferred_pending(stmt);
    if (deferred || stmt->stmt_id != -1) {
        if (rt_ensure_connection(nullptr, state) != 0 || state->connection == nullptr) return result_of(state);
        if (rt_check_char_inputs(vars, values, count, state) != 0) return result_of(state);
        // A deferred statement without an id gets neither text nor id written here; one that
        // already has an id is named by it like any other.
        if (!(deferred && stmt->stmt_id == -1)) sqli_put_stmt_id(stmt->stmt_id, state);
    } else {
        if (pieces == nullptr || pieces[0] == nullptr) {
            set_code(state, E_NOT_PREPARED);
            return result_of(state);
        }
        if (rt_ensure_connection(nullptr, state) != 0 || state->connection == nullptr) return result_of(state);
        if (rt_check_char_inputs(vars, values, count, state) != 0) return result_of(state);
        if (sqli_put_command_text(pieces, count, state) != 0) {
            if (sqlcode_of(state) == 0) set_code(state, -1);
            return result_of(state);
        }
        sqli_put_code(MSG_DESCRIBE, state);
    }
    int32_t rc = count > 0 ? sqli_put_bind_values(MSG_VALUES, list, values, state) : 0;
    if (rc != 0) {
        put_release(release, state);
        int32_t rrc = 0;
        read_into(stmt, 0, state, &rrc);
        set_code(state, rc);
        return result_of(state);
    }
    // Reset before the reply is read, so that the row tests afterwards see only what this request
    // brought.
    stmt->stmt_rows = 0;
    stmt->stmt_bufpos = stmt->stmt_buf;
    stmt->stmt_rowend = nullptr;
    /* The row of this request is the table's only entry. */
    putlens_empty(stmt);
    return 0;
}

int32_t rt_singleton_select(rt_statement_t *stmt, const char *const *pieces, int32_t count, sqlvar *vars,
                            int32_t out_count, sqlvar *out_vars, struct rt_value_t *values, int32_t ind_required,
                            int32_t release, rt_sql_state_t *state, int32_t sysdesc, const char *descname)
{
    if (state == nullptr) return -1;
    if (stmt == nullptr) return result_of(state);
    sqlda list;
    if (rt_singleton_begin(stmt, pieces, count, &list, values, vars, state, release) != 0) return result_of(state);
    if (describe_outputs(stmt, out_count, out_vars, sysdesc, release, state) != 0) return result_of(state);
    sqli_put_code(MSG_SINGLETON, state);
    put_release(release, state);
    int32_t rrc = 0;
    bool kept = read_into(stmt, 0, state, &rrc);
    int32_t code = result_of(state);
    // When the reply freed the statement, none of its fields may be read, so this return has to
    // come before rewind_row.
    if (rrc != 0 || !kept || code == -25587 || code == -25582) return sqlcode_of(state);
    rewind_row(stmt);
    bool row = stmt->stmt_rows > 0;
    if (sqlcode_of(state) >= 0 && (stmt->stmt_flags & RT_STMT_END_OF_ROWS) != 0) {
        rt_connection_t *conn = state->connection;
        // For types other than 3, the end of rows without a stored row gives 100. Type 3 gives 100
        // only on a connection with sqlwarn2 set and when sqlerrd[2] is 0 or less. The connection
        // is tested for null because the reply may have given it up.
        bool none = stmt->stmt_type != 3
                        ? !row
                        : conn != nullptr && conn->sqlwarn2 != 0 && state->sqlca->sqlerrd[2] <= 0;
        if (none) set_code(state, NOT_FOUND);
    }
    // Only a SQLCODE of exactly 0 fills the outputs; after a warning code or 100 they keep their
    // old values.
    if (row && sqlcode_of(state) == 0) {
        unpack_outputs(stmt, out_count, out_vars, sysdesc, descname, ind_required, state);
        stmt->stmt_flags &= ~RT_STMT_STATIC_RUN;
    }
    // The request carried 11 in this case, so the server no longer knows the id and the local
    // object is reset to match.
    if (release != 0 && release_switch(state)) rt_stmt_reset(stmt, state);
    return result_of(state);
}

int32_t rt_select_into_static(int32_t version, void *ignored, const char *const *pieces, int32_t count,
                              sqlvar *vars, int32_t out_count, sqlvar *out_vars, int32_t ind_required,
                              void *ignored2, void *coll_data, int32_t coll_flag)
{
    (void)version;
    (void)ignored;
    (void)ignored2;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return rt_select_into_static_st(pieces, count, vars, out_count, out_vars, ind_required, coll_data, coll_flag,
                                    state);
}

int32_t rt_select_into_static_st(const char *const *pieces, int32_t count, sqlvar *vars, int32_t out_count,
                                 sqlvar *out_vars, int32_t ind_required, void *coll_data, int32_t coll_flag,
                                 rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (coll_flag != 0)
        return rt_coll_select_into(static_cast<sqlvar *>(coll_data), out_count, out_vars, nullptr, state);
    rt_statement_t temp;
    temp_init(&temp, -1, -1);
    // release is 1 because nobody could close the temporary object's statement later. The return
    // value is dropped; the code is read from the state after the cleanup.
    rt_singleton_select(&temp, pieces, count, vars, out_count, out_vars, nullptr, ind_required, 1, state, 0,
                        nullptr);
    temp_free(&temp, state);
    return result_of(state);
}

int32_t rt_select_into_values(rt_statement_t *stmt, const char *const *pieces, int32_t count,
                              struct rt_value_t *values, int32_t out_count, sqlvar *out_vars)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    // Inputs come as typed records instead of sqlvar entries, and release 0 leaves the caller's
    // statement open.
    return rt_singleton_select(stmt, pieces, count, nullptr, out_count, out_vars, values, 0, 0, state, 0, nullptr);
}

int32_t rt_exec_procedure_into(int32_t version, rt_statement_t *stmt, const char *const *pieces, int32_t count,
                               sqlvar *vars, int32_t out_count, sqlvar *out_vars, int32_t sysdesc,
                               int32_t ind_required, int32_t release)
{
    (void)version;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return rt_exec_procedure_into_st(stmt, pieces, count, vars, out_count, out_vars, sysdesc, ind_required, release,
                                     state);
}

int32_t rt_exec_procedure_into_static(int32_t version, rt_statement_t *stmt, const char *const *pieces,
                                      int32_t count, sqlvar *vars, int32_t out_count, sqlvar *out_vars,
                                      int32_t sysdesc, int32_t ind_required, int32_t release)
{
    (void)version;
    (void)stmt;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    // The statement passed in is ignored: the run works on a local object, which starts without an
    // id and so always needs the text.
    rt_statement_t temp;
    temp_init(&temp, -1, -1);
    rt_exec_procedure_into_st(&temp, pieces, count, vars, out_count, out_vars, sysdesc, ind_required, release,
                              state);
    temp_free(&temp, state);
    return result_of(state);
}

int32_t rt_exec_procedure_into_plain(int32_t version, rt_statement_t *stmt, const char *const *pieces,
                                     int32_t count, sqlvar *vars, int32_t out_count, sqlvar *out_vars,
                                     int32_t ind_required, int32_t release)
{
    return rt_exec_procedure_into(version, stmt, pieces, count, vars, out_count, out_vars, 0, ind_required,
                                  release);
}

int32_t rt_exec_procedure_into_st(rt_statement_t *stmt, const char *const *pieces, int32_t count, sqlvar *vars,
                                  int32_t out_count, sqlvar *out_vars, int32_t sysdesc, int32_t ind_required,
                                  int32_t release, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (stmt == nullptr) return result_of(state);
    sqlda list;
    if (rt_singleton_begin(stmt, pieces, count, &list, nullptr, vars, state, release) != 0) return result_of(state);
    /* A warning the routine's column count raises is told apart from one
    ** that was there before. */
    char set_aside = 0;
    if (state->sqlca->sqlwarn[3] == 'W') {
        set_aside = 'W';
        state->sqlca->sqlwarn[3] = 0;
    }
    int32_t rc = list.sqld > 0 ? rt_blob_send_inputs(&list, nullptr, state) : 0;
    if (rc != 0) {
        // Once sending the blob inputs has failed, the request is ended with 40 instead of a
        // release, and its reply is read before the failure's code is set.
        sqli_put_code(MSG_CANCEL, state);
        int32_t rrc = 0;
        read_into(stmt, 0, state, &rrc);
        set_code(state, rc);
        return result_of(state);
    }
    if (describe_outputs(stmt, out_count, out_vars, sysdesc, release, state) != 0) return result_of(state);
    sqli_put_code(MSG_PROC_INTO, state);
    put_release(release, state);
    int32_t rrc = 0;
    bool kept = read_into(stmt, 0, state, &rrc);
    int32_t code = result_of(state);
    if (!kept || code == -25587 || code == -25582) return result_of(state);
    rewind_row(stmt);
    // rt_singleton_begin left this index at -1; the single row that arrived is entry 0 of the
    // table.
    if (stmt->stmt_rowlens_mode != 0 && stmt->stmt_putlens != nullptr && stmt->stmt_rows > 0)
        stmt->stmt_putlens[RT_PUTLENS_LAST] = 0;
    bool row = stmt->stmt_rows > 0;
    // Unlike the SELECT path, a positive SQLCODE does not keep the row from being unpacked; only a
    // reader failure or a negative code does.
    if (row && rrc == 0 && sqlcode_of(state) >= 0) {
        unpack_outputs(stmt, out_count, out_vars, sysdesc, nullptr, ind_required, state);
        stmt->stmt_flags &= ~RT_STMT_STATIC_RUN;
    }
    if (sqlcode_of(state) >= 0 && (stmt->stmt_flags & RT_STMT_END_OF_ROWS) != 0 && !row) set_code(state, NOT_FOUND);
    if (state->sqlca->sqlwarn[3] == 'W') {
        // The column-count warning becomes an error: the sqlca is cleared and the code set afresh.
        // With 3 outputs, 2 columns give -685 and 4 columns give -684. The row has been unpacked
        // by now, so outputs may already hold values although the call fails.
        rt_clear_sqlca(state);
        set_code(state, stmt->stmt_ncols < out_count ? E_FEWER_COLUMNS : E_COLUMN_COUNT);
    }
    // The earlier warning returns only if its place is still empty.
    if (set_aside != 0 && state->sqlca->sqlwarn[3] == 0) state->sqlca->sqlwarn[3] = set_aside;
    if (release != 0 && release_switch(state)) rt_stmt_reset(stmt, state);
    return result_of(state);
}

/* ---- EXECUTE of a prepared SELECT or EXECUTE PROCEDURE ---- */

int32_t rt_execute_into(rt_statement_t *stmt, sqlda *in_list, const char *in_desc, struct rt_value_t *in_values,
                        sqlda *out_list, const char *out_desc, int32_t ind_required, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (stmt == nullptr) return result_of(state);
    sqlda room;
    sqlda *in = nullptr;
    // Inputs are taken from the first source given: the named descriptor area, the caller's list,
    // then the list the statement itself keeps. With none of them the statement runs without
    // inputs.
    if (in_desc != nullptr) {
        in = static_cast<sqlda *>(rt_descr_name_find(in_desc, state));
        if (in == nullptr) {
            set_code(state, E_NO_DESCRIPTOR);
            return result_of(state);
        }
    } else if (in_list != nullptr) {
        in = in_list;
    } else if (stmt->stmt_nin > 0 && stmt->stmt_inlist != nullptr) {
        // A header on the stack is put over the statement's own array, valid for this call only;
        // the array still belongs to the statement.
        memset(&room, 0, sizeof room);
        room.sqld = stmt->stmt_nin;
        room.sqlvarp = static_cast<sqlvar *>(stmt->stmt_inlist);
        in = &room;
    }
    sqlda *out = out_list;
    int32_t sysdesc = 0;
    if (out_desc != nullptr) {
        out = static_cast<sqlda *>(rt_descr_name_find(out_desc, state));
        if (out == nullptr) {
            set_code(state, E_NO_DESCRIPTOR);
            return result_of(state);
        }
        sysdesc = 1;
    }
    int32_t count = in != nullptr ? in->sqld : 0;
    sqlvar *vars = in != nullptr ? in->sqlvarp : nullptr;
    int32_t out_count = out != nullptr ? out->sqld : 0;
    sqlvar *out_vars = out != nullptr ? out->sqlvarp : nullptr;
    // Noted before the run, since afterwards a missing entry could not be told from a statement
    // that was never listed.
    bool listed = rt_stmt_listed(stmt, state);
    const char *const *text = stmt->stmt_text;
    // A SELECT goes out as 16 and a statement with outputs as 59; without outputs a plain execute
    // is enough. Both singleton calls pass release 0, so the prepared statement can be executed
    // again.
    if (stmt->stmt_type == RT_TYPE_SELECT)
        rt_singleton_select(stmt, text, count, vars, out_count, out_vars, in_values, ind_required, 0, state, sysdesc,
                            out_desc);
    else if (out_count <= 0)
        rt_execute_core(stmt, in, nullptr, in_values, 0, state);
    else
        rt_exec_procedure_into_st(stmt, text, count, vars, out_count, out_vars, sysdesc, ind_required, 0, state);
    int32_t code = result_of(state);
    // After a lost connection the function returns without looking at the statement again.
    if (rt_is_lost_connection(code)) return code;
    // A statement that was listed before and is not now has been freed by the reply. Otherwise the
    // row lengths of this run are wiped so that they are not taken for rows of a later one.
    if (!listed || rt_stmt_listed(stmt, state)) putlens_empty(stmt);
    return sqlcode_of(state);
}
