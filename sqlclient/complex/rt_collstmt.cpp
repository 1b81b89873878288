/*
** Statements and cursors on collection and row host variables: PREPARE,
** DECLARE, OPEN, CLOSE, FLUSH, FREE, DESCRIBE, the placeholder
** substitution of the value list, and the reading of elements (FETCH and
** the singleton SELECT) into output host values. Nothing here is sent to
** the server: the statement walks the variable through the collection
** core.
**
** Value lists, column lists and output lists are the program's: every
** walk stops at a list's closing item, names are read at most one slot
** wide, and an output is stored only at an index below the output count.
*/
#include <cstdlib>
#include <cstring>

#include "sqlclient/complex/rt_collstmt.h"
#include "sqlclient/complex/rt_collstmt_int.h"
#include "sqlclient/core/rt_hostvar.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_fetchconv.h"
#include "sqlclient/stmt/rt_sysdesc.h"
#include "sqlclient/types/rt_stored.h"
#include "sqlclient/types/rt_types.h"

namespace
{

using namespace collstmt;

constexpr int32_t E_NO_STMT = -404;
constexpr int32_t E_NOMEM = -406;
constexpr int32_t E_NOT_PREPARED_DESC = -410;
constexpr int32_t E_NOT_OPEN = -259;
constexpr int32_t E_FLUSH_NOT_INSERT = -417;
constexpr int32_t E_NO_USING = -418;
constexpr int32_t E_FLUSH_NOT_OPEN = -422;
constexpr int32_t E_NO_DESCRIPTOR = -469;
constexpr int32_t E_DESC_SMALL = -479;
constexpr int32_t E_NOT_PREPARED = -481;
constexpr int32_t E_NO_DESC = -1814;
constexpr int32_t E_NO_TYPE = -1815;
constexpr int32_t E_NO_FIELD = -1816;
constexpr int32_t E_NOT_COLL = -1817;
// Bounds the walk over a value list that has no closing item.
constexpr int32_t MAX_ITEMS = 32767;

// False means that clearing failed; the caller then returns the code already in the state.
bool begin_call(rt_sql_state_t *state)
{
    if (rt_clear_sqlca(state) != 0) return false;
    if (state->sqlca != nullptr) state->sqlca->sqlerrd[2] = 0;
    return true;
}

// Keeps a code set earlier in the call: the diagnostic is recorded only while sqlcode is still 0.
// rt_coll_cursor_free relies on this to report a failed close after finishing its cleanup.
int32_t done(rt_sql_state_t *state)
{
    if (sqlcode_of(state) == 0) rt_diag_record(state);
    return sqlcode_of(state);
}

/* A listed entry is initialised without losing its name and text. */
void reinit(rt_statement_t *stmt)
{
    // Acts only on an entry whose type is 0, which is why rt_coll_prepare zeroes the type after a
    // release. An id of -1 marks the entry as not prepared.
    if (stmt->stmt_type == 0) {
        stmt->stmt_type = -1;
        stmt->stmt_id = -1;
    }
}

// Lengths are compared first, so memcmp reads no more than COLL_NAME_MAX bytes of the entry.
bool name_matches(const coll_typeinfo_entry_t &e, const char *name, int32_t len)
{
    return e.fieldnmlen == len && len <= COLL_NAME_MAX && memcmp(e.fieldname, name, (size_t)len) == 0;
}

/* The entry index that name i addresses at most at max_level (or exactly
** at level when exact), or -1. */
int32_t find_field(const coll_typeinfo_t *ti, const char *name, int32_t len, int32_t level, bool exact)
{
    // Entries are tried in description order, so the first match wins when a name occurs more than
    // once.
    for (int32_t k = 0; k < ti->ti_count; k++) {
        const coll_typeinfo_entry_t &e = ti->ti_entries[k];
        if ((exact ? e.level_no == level : e.level_no <= level) && name_matches(e, name, len)) return k;
    }
    return -1;
}

/* The values of a named system descriptor area, or null. */
sqlda *named_area(const char *name, rt_sql_state_t *state)
{
    return static_cast<sqlda *>(rt_descr_name_find(name, state));
}

/* Checks a using value as the collection variable: 0 with *out, or the
** code. */
int32_t coll_var_of(const sqlvar *v, coll_desc_t **out)
{
    int32_t t = mapped(v->sqltype);
    if (t != SQL_COLLECTION && t != SQL_ROW) return E_NOT_COLL;
    coll_desc_t *d = reinterpret_cast<coll_desc_t *>(v->sqlvalue);
    if (d == nullptr) return E_NO_DESC;
    // A variable without a type description is refused here, because stepping and describing both
    // depend on it. *out is written only on success.
    if (coll_typeinfo_of(d) == nullptr) return E_NO_TYPE;
    *out = d;
    return 0;
}

/* Takes the position record off the variable of an open cursor. */
int32_t close_position(rt_statement_t *c)
{
    // The cursor is marked closed before the detach, so it counts as closed even if the detach
    // fails. stmt_coll_var is kept, which lets a cursor declared with its variable be opened again
    // without a new USING list.
    c->stmt_flags &= ~RT_STMT_OPEN;
    c->stmt_open_state = 0;
    c->stmt_coll_current = nullptr;
    // OPEN sets the flag on the linked prepared statement too, so it is taken back here.
    if (c->stmt_link != nullptr && (c->stmt_link->stmt_flags & RT_STMT_LINKED))
        c->stmt_link->stmt_flags &= ~RT_STMT_OPEN;
    coll_desc_t *var = static_cast<coll_desc_t *>(c->stmt_coll_var);
    if (var == nullptr) return 0;
    return coll_cursor_detach(var, &c->stmt_coll_cursor) == 0 ? 0 : COLL_E_ATTACHED;
}

} // namespace

/* ---- value lists ---- */

int32_t rt_coll_values_end(const coll_value_item_t *values, const coll_value_item_t **end)
{
    // The closing item has kind, length and data all zero; an item with just one or two of them
    // zero still belongs to the list. The count leaves the closing item out, and *end points at
    // it.
    int32_t n = 0;
    if (values != nullptr)
        while (n < MAX_ITEMS && !(values[n].kind == 0 && values[n].length == 0 && values[n].data == nullptr)) n++;
    if (end != nullptr) *end = values != nullptr ? values + n : nullptr;
    return n;
}

int32_t rt_coll_values_count(const coll_value_item_t *values, const coll_value_item_t *end)
{
    // Separators are skipped: value, separator, value counts as 2.
    int32_t n = 0;
    for (const coll_value_item_t *p = values; p != nullptr && p < end; p++)
        if (p->kind != COLL_ITEM_FIELDSEP && p->kind != COLL_ITEM_VALSEP) n++;
    return n;
}

int32_t rt_coll_values_copy(const coll_value_item_t *values, coll_value_item_t **out)
{
    *out = nullptr;
    // One item more than the list holds: calloc leaves it zero, and that makes it the closing item
    // of the copy. A null list therefore becomes a list with just the closing item. The copy is
    // shallow, so data pointers still refer to the original storage.
    int32_t n = rt_coll_values_end(values, nullptr) + 1;
    coll_value_item_t *c = static_cast<coll_value_item_t *>(calloc((size_t)n, sizeof *c));
    if (c == nullptr) return E_NOMEM;
    if (values != nullptr) memcpy(c, values, (size_t)(n - 1) * sizeof *c);
    *out = c;
    return 0;
}

int32_t rt_coll_values_template(const coll_value_item_t *values, coll_value_item_t **out)
{
    return rt_coll_values_copy(values, out);
}

int32_t rt_coll_bind_placeholders(int32_t count, const sqlvar *vars, coll_value_item_t *values, int32_t kind,
                                  coll_value_item_t **tmpl)
{
    int32_t n = rt_coll_values_end(values, nullptr);
    // The template must be taken before the first bind, since binding overwrites the kind of each
    // placeholder in values. Later opens find the placeholders through the template and can bind
    // new values in the same places.
    if (*tmpl == nullptr && rt_coll_values_template(values, tmpl) != 0) {
        rt_set_error(E_NOMEM);
        return -1;
    }
    // With no values given, the list stays as it is and the placeholders are not counted.
    if (count <= 0) return 0;
    int32_t places = 0, used = 0;
    for (int32_t i = 0; i < n; i++) {
        if ((*tmpl)[i].kind != COLL_ITEM_PLACE) continue;
        places++;
        // The loop goes on after the values run out, so that places ends up as the full number of
        // placeholders for the comparison below.
        if (used >= count || vars == nullptr) continue;
        const sqlvar *v = &vars[used++];
        // Only the pointer is taken, so the program's storage must stay valid for as long as the
        // list is used.
        values[i].data = v->sqlvalue;
        values[i].kind = (int16_t)((v->sqltype & 0xFF) == 123 ? 123 : mapped(v->sqltype));
        values[i].length = (int16_t)(v->sqllen & 0xFFFF);
        values[i].form = 0;
    }
    // The mismatch shows only after the loop, so some values may already be bound when this fails.
    // With three placeholders and two values, places is 3 and count 2: kind 6 reports -236, other
    // kinds -505.
    if (places != count) {
        rt_set_error(kind == 6 ? -236 : -505);
        return -1;
    }
    return 0;
}

/* ---- statements and cursors ---- */

int32_t rt_check_coll_value(rt_statement_t *stmt, const sqlda *values)
{
    // Where the first value comes from depends on the statement: one with a prepared statement
    // behind it takes it from the values passed in, otherwise the input list recorded at DECLARE
    // is used. If neither supplies a value, the result is -1817.
    const sqlvar *first = nullptr;
    if (stmt != nullptr && (stmt->stmt_flags & RT_STMT_HAS_STATEMENT)) {
        if (values != nullptr && values->sqld > 0) first = values->sqlvarp;
    } else if (stmt != nullptr && stmt->stmt_nin > 0) {
        first = static_cast<const sqlvar *>(stmt->stmt_inlist);
    }
    if (first != nullptr) {
        int32_t t = first->sqltype;
        if (((t & 0xFF) >= 19 && (t & 0xFF) <= 23) || ((t & 0x7F) == 118 && (t & 0x8000)) || (t & 0x7F) == 123)
            return 1;
    }
    rt_set_error(E_NOT_COLL);
    return -1;
}

rt_statement_t *rt_coll_prepare(const char *name, const char *text, void *values, void *columns, int32_t kind,
                                void *position, rt_sql_state_t *state)
{
    if (state == nullptr) return nullptr;
    rt_clear_sqlca(state);
    rt_statement_t *stmt = rt_stmt_locate_st(1, name, 1, state);
    if (stmt == nullptr) {
        // A code already set by the lookup is kept; -404 is only the fallback.
        if (sqlcode_of(state) == 0) fail(state, E_NO_STMT);
        return nullptr;
    }
    // Drops the text saved by an earlier deferred prepare of the same name, so that it cannot be
    // prepared in place of the new one.
    if (stmt->stmt_flags & RT_STMT_DEFERRED_PREPARE) {
        rt_strvec_free(stmt->stmt_text);
        stmt->stmt_text = nullptr;
        stmt->stmt_flags &= ~RT_STMT_DEFERRED_PREPARE;
    }
    if (stmt->stmt_id != -1) {
        // An open collection cursor has a position record attached to the program's variable. It
        // has to come off before the entry is released.
        if (stmt->stmt_coll == 1) rt_coll_cursor_detach(stmt);
        /* The release may read a reply that gives the connection up. */
        rt_stmt_release(stmt, state);
        // The entry may have gone with the connection, so stmt must not be touched again unless it
        // is still listed.
        if (!rt_stmt_still_listed(stmt, state)) return nullptr;
        // Makes reinit below treat the entry as new and set type and id back to -1.
        stmt->stmt_type = 0;
    }
    reinit(stmt);
    const char *pieces[2] = {text != nullptr ? text : "", nullptr};
    rt_strvec_free(stmt->stmt_text);
    stmt->stmt_text = nullptr;
    /* Only an ordinary statement is deferred: a collection statement (it
    ** comes with its value list) sends nothing, so nothing is saved. */
    if (values == nullptr && (state->flags & RT_SF_DEFERRED_PREPARE) != 0) {
        if (rt_stmt_set_text(pieces, stmt) != 0) {
            fail(state, E_NOMEM);
            return nullptr;
        }
        stmt->stmt_flags |= RT_STMT_DEFERRED_PREPARE;
        stmt->stmt_type = (int16_t)kind;
        // The id stays -1 while the prepare is pending, so rt_coll_describe still treats the
        // statement as not prepared.
        stmt->stmt_id = -1;
        return stmt;
    }
    stmt->stmt_coll = 1;
    if (rt_stmt_set_text(pieces, stmt) != 0) {
        fail(state, E_NOMEM);
        return nullptr;
    }
    stmt->stmt_flags |= RT_STMT_PREPARED | RT_STMT_HAS_STATEMENT;
    stmt->stmt_type = (int16_t)kind;
    // Any id other than -1 counts as prepared. No server assigns one here, so 0 is used.
    stmt->stmt_id = 0;
    free(stmt->stmt_coll_values);
    free(stmt->stmt_coll_template);
    // A template left from the previous text would point binding at the wrong items, because
    // rt_coll_bind_placeholders builds a new one only when this is null.
    stmt->stmt_coll_template = nullptr;
    coll_value_item_t *copy = nullptr;
    if (rt_coll_values_copy(static_cast<const coll_value_item_t *>(values), &copy) != 0) fail(state, E_NOMEM);
    // Stored even when the copy failed: it is null then, which replaces the pointer freed above.
    stmt->stmt_coll_values = copy;
    // The column list is kept by pointer, not copied, so it has to outlive the statement. The
    // position is read now, and later changes to the program's variable have no effect.
    stmt->stmt_coll_columns = columns;
    stmt->stmt_coll_position = position != nullptr ? *static_cast<const int32_t *>(position) : 0;
    if (sqlcode_of(state) == 0) rt_diag_record(state);
    return stmt;
}

namespace
{

/* DECLARE's common part (step 3 and 4). */
int32_t declare_common(rt_statement_t *c, const char *const *pieces, sqlda *in_list, sqlda *out_list, void *values,
                       void *columns, int32_t kind, int32_t position, rt_sql_state_t *state)
{
    reinit(c);
    c->stmt_coll = 1;
    // The counts and arrays of both lists are remembered for an OPEN or FETCH that brings no list
    // of its own. The arrays are not copied and must stay valid until then.
    c->stmt_nin = in_list != nullptr ? in_list->sqld : 0;
    c->stmt_inlist = in_list != nullptr ? in_list->sqlvarp : nullptr;
    c->stmt_nout = out_list != nullptr ? out_list->sqld : 0;
    c->stmt_outlist = out_list != nullptr ? out_list->sqlvarp : nullptr;
    c->stmt_flags |= RT_STMT_DECLARED;
    c->stmt_type = (int16_t)kind;
    c->stmt_id = 0;
    // The old list is freed before the new one is copied, so values must not be the cursor's own
    // list. Setting the pointer to null keeps the early error returns from leaving a freed pointer
    // behind.
    free(c->stmt_coll_values);
    c->stmt_coll_values = nullptr;
    free(c->stmt_coll_template);
    c->stmt_coll_template = nullptr;
    coll_value_item_t *copy = nullptr;
    if (rt_coll_values_copy(static_cast<const coll_value_item_t *>(values), &copy) != 0) return fail(state, E_NOMEM);
    c->stmt_coll_values = copy;
    c->stmt_coll_columns = columns;
    c->stmt_coll_position = position;
    rt_strvec_free(c->stmt_text);
    c->stmt_text = nullptr;
    static const char *const empty[1] = {nullptr};
    if (rt_stmt_set_text(pieces != nullptr ? pieces : empty, c) != 0) return fail(state, E_NOMEM);
    if (c->stmt_nin > 0 && c->stmt_inlist != nullptr) {
        coll_desc_t *var = nullptr;
        int32_t rc = coll_var_of(static_cast<const sqlvar *>(c->stmt_inlist), &var);
        if (rc != 0) return fail(state, rc);
        // An open cursor keeps its present variable, because close_position detaches the position
        // record from whatever stmt_coll_var points at.
        if (c->stmt_open_state != 1) c->stmt_coll_var = var;
    }
    return 0;
}

} // namespace

int32_t rt_coll_cursor_declare(rt_statement_t *cursor, const char *name, const char *const *pieces, sqlda *in_list,
                               sqlda *out_list, void *values, void *columns, int32_t kind, void *position,
                               rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (cursor == nullptr) return fail(state, E_NO_STMT);
    if (cursor->stmt_flags & (RT_STMT_DECLARED | RT_STMT_HAS_STATEMENT)) {
        // Both flags together mean the cursor was declared on a prepared statement. It is freed,
        // and since that can unlink the entry, the cursor is looked up again by name before being
        // used.
        if ((cursor->stmt_flags & RT_STMT_DECLARED) && (cursor->stmt_flags & RT_STMT_HAS_STATEMENT)) {
            if (rt_coll_cursor_free(cursor, state) != 0) return sqlcode_of(state);
            cursor = rt_stmt_locate_st(1, name, 0, state);
            if (cursor == nullptr) return fail(state, E_NO_STMT);
        } else if (rt_strvec_differ(cursor->stmt_text, pieces) != 0) {
            return rt_coll_cursor_close(cursor, state);
        }
    }
    int32_t pos = position != nullptr ? *static_cast<const int32_t *>(position) : 0;
    if (declare_common(cursor, pieces, in_list, out_list, values, columns, kind, pos, state) != 0)
        return sqlcode_of(state);
    return done(state);
}

int32_t rt_coll_cursor_declare_stmt(rt_statement_t *cursor, const char *name, rt_statement_t *prepared,
                                    rt_sql_state_t *state)
{
    (void)name;
    if (state == nullptr) return -1;
    if (prepared == nullptr || prepared->stmt_text == nullptr) return fail(state, E_NOT_PREPARED);
    if (cursor == nullptr) return fail(state, E_NO_STMT);
    if (cursor->stmt_flags & (RT_STMT_DECLARED | RT_STMT_HAS_STATEMENT)) {
        // The position has to be closed while the flags, the link and the variable are still in
        // place; the lines below clear the flags and reset the entry.
        if (cursor->stmt_open_state == 1) close_position(cursor);
        // The two ends of a link are told apart by RT_STMT_LINKED: the prepared statement carries
        // it, the cursor does not. A cursor declared again thus releases its statement, which can
        // then be linked to another cursor.
        if ((cursor->stmt_flags & RT_STMT_LINKED) == 0 && cursor->stmt_link != nullptr) {
            rt_statement_t *p = cursor->stmt_link;
            p->stmt_link = nullptr;
            p->stmt_flags &= ~RT_STMT_LINKED;
        }
        cursor->stmt_flags = 0;
        rt_strvec_free(cursor->stmt_text);
        cursor->stmt_text = nullptr;
        rt_stmt_reset(cursor, state);
    }
    // No lists are passed, since the variable arrives with OPEN's USING. The value list is copied,
    // so binding values for this cursor leaves the prepared statement's own list unchanged.
    if (declare_common(cursor, prepared->stmt_text, nullptr, nullptr, prepared->stmt_coll_values,
                       prepared->stmt_coll_columns, prepared->stmt_type, prepared->stmt_coll_position, state) != 0)
        return sqlcode_of(state);
    // A prepared statement links to one cursor at a time. A further cursor on it still works from
    // its own copies, but without the link and the shared description.
    if ((prepared->stmt_flags & RT_STMT_LINKED) == 0) {
        prepared->stmt_link = cursor;
        prepared->stmt_flags |= RT_STMT_LINKED;
        rt_stmt_share_desc_public(cursor, prepared);
        cursor->stmt_link = prepared;
    }
    cursor->stmt_id = 0;
    // From here on OPEN insists on a USING list whose first value is the collection variable.
    cursor->stmt_flags |= RT_STMT_HAS_STATEMENT;
    return done(state);
}

int32_t rt_coll_cursor_open(rt_statement_t *cursor, sqlda *in_list, const char *in_desc, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (!begin_call(state)) return sqlcode_of(state);
    if (cursor == nullptr || cursor->stmt_type == 0) return fail(state, E_NO_STMT);
    int32_t count = 0;
    sqlvar *vars = nullptr;
    // The source of the values is chosen in this order: named descriptor area, sqlda argument,
    // then the list recorded at DECLARE.
    if (in_desc != nullptr) {
        sqlda *area = named_area(in_desc, state);
        if (area == nullptr) return fail(state, E_NO_DESCRIPTOR);
        count = area->sqld;
        vars = area->sqlvarp;
    } else if (in_list != nullptr) {
        count = in_list->sqld;
        vars = in_list->sqlvarp;
    } else {
        count = cursor->stmt_nin;
        vars = static_cast<sqlvar *>(cursor->stmt_inlist);
    }
    cursor->stmt_flags &= ~RT_STMT_SCROLL_RESTORED;
    coll_desc_t *var = static_cast<coll_desc_t *>(cursor->stmt_coll_var);
    if (cursor->stmt_flags & RT_STMT_HAS_STATEMENT) {
        if (count <= 0 || vars == nullptr) return fail(state, E_NO_USING);
        // The first value is the collection variable and the rest fill the placeholders: three
        // values in USING leave two to bind.
        int32_t rc = coll_var_of(&vars[0], &var);
        if (rc != 0) return fail(state, rc);
        // Type 2 skips the binding. On failure the bind has already recorded its own error, so the
        // code is just read back from the state.
        if (cursor->stmt_type != 2 &&
            rt_coll_bind_placeholders(count - 1, vars + 1, static_cast<coll_value_item_t *>(cursor->stmt_coll_values),
                                      cursor->stmt_type,
                                      reinterpret_cast<coll_value_item_t **>(&cursor->stmt_coll_template)) != 0)
            return sqlcode_of(state);
    }
    if (cursor->stmt_open_state == 1) {
        /* Opening an open cursor fails as its record's second attach does;
        ** the cursor stays open as it was. */
        coll_desc_t *cur_var = static_cast<coll_desc_t *>(cursor->stmt_coll_var);
        return fail(state, cur_var != nullptr ? coll_cursor_attach(cur_var, &cursor->stmt_coll_cursor) : E_NOT_COLL);
    }
    cursor->stmt_rows = 0;
    cursor->stmt_fetchpos[0] = cursor->stmt_fetchpos[1] = 0;
    cursor->stmt_bufpos = cursor->stmt_buf;
    if (var == nullptr) return fail(state, E_NOT_COLL);
    // Nothing marks the cursor open until the attach has succeeded, so a failed attach leaves it
    // closed.
    int32_t rc = coll_cursor_attach(var, &cursor->stmt_coll_cursor);
    if (rc != 0) return fail(state, rc);
    // FETCH and CLOSE work through this pointer, so it must be the same variable the record was
    // attached to.
    cursor->stmt_coll_var = var;
    cursor->stmt_coll_current = nullptr;
    cursor->stmt_flags |= RT_STMT_OPEN | RT_STMT_OWN_ID;
    cursor->stmt_open_state = 1;
    // The linked prepared statement mirrors the open flag and the variable, so that a DESCRIBE
    // through it finds the type.
    rt_statement_t *p = cursor->stmt_link;
    if (p != nullptr && (p->stmt_flags & RT_STMT_LINKED)) {
        p->stmt_flags |= RT_STMT_OPEN;
        p->stmt_coll_var = var;
    }
    cursor->stmt_flags &= ~RT_STMT_END_OF_ROWS;
    return done(state);
}

int32_t rt_coll_cursor_close(rt_statement_t *cursor, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (cursor == nullptr || (cursor->stmt_flags & (RT_STMT_HAS_STATEMENT | RT_STMT_DECLARED)) == 0)
        return fail(state, E_NO_STMT);
    if (cursor->stmt_open_state != 1) return fail(state, E_NOT_OPEN);
    // Even when this returns an error the cursor is closed afterwards, so a second CLOSE reports
    // -259.
    int32_t rc = close_position(cursor);
    if (rc != 0) return fail(state, rc);
    return done(state);
}

int32_t rt_coll_cursor_flush(rt_statement_t *cursor, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (cursor == nullptr || (cursor->stmt_flags & RT_STMT_HAS_STATEMENT) == 0) return fail(state, E_NO_STMT);
    if (cursor->stmt_open_state != 1) return fail(state, E_FLUSH_NOT_OPEN);
    // With the id at -1 the type is not checked; otherwise only type 6 may be flushed.
    if (cursor->stmt_id != -1 && cursor->stmt_type != 6) return fail(state, E_FLUSH_NOT_INSERT);
    /* PUT changed the variable already: nothing waits here. */
    return done(state);
}

int32_t rt_coll_cursor_free(rt_statement_t *stmt, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (stmt == nullptr) return fail(state, E_NO_STMT);
    // A failed close is recorded but does not stop the release; done() below then returns that
    // code.
    if (stmt->stmt_open_state == 1) {
        int32_t rc = close_position(stmt);
        if (rc != 0) fail(state, rc);
    }
    // A statement still linked to a cursor is not reset here, and neither is one that was never
    // prepared.
    if ((stmt->stmt_flags & RT_STMT_LINKED) == 0 && stmt->stmt_id != -1) rt_stmt_reset(stmt, state);
    free(stmt->stmt_coll_template);
    stmt->stmt_coll_template = nullptr;
    stmt->stmt_coll_current = nullptr;
    // The code is read before the unlink, after which stmt may no longer exist. Callers must not
    // use their pointer either, and look the cursor up by name again.
    int32_t code = done(state);
    if (stmt->stmt_name != nullptr) rt_stmt_unlink(&stmt, state);
    return code;
}

// Quiet counterpart of rt_coll_cursor_free for an entry that lives on: it reports nothing, ignores
// the result of the close, and leaves the value list and the column list in place.
void rt_coll_cursor_detach(rt_statement_t *stmt)
{
    if (stmt == nullptr) return;
    free(stmt->stmt_coll_template);
    stmt->stmt_coll_template = nullptr;
    stmt->stmt_coll_current = nullptr;
    if (stmt->stmt_open_state == 1) close_position(stmt);
}

/* ---- DESCRIBE ---- */

int32_t rt_coll_sqlvar_from_entry(const coll_typeinfo_entry_t *e, sqlvar *v, int32_t named, rt_thread_block_t *block)
{
    // With bit 0x400 set, the type is chosen by the second byte of the length: a length of 0x0800
    // gives 4, and 0x1000 gives 3.
    int32_t t = e->type;
    int32_t type;
    if (t & 0x400)
        type = ((e->length >> 8) & 0xFF) == 0x08 ? 4 : 3;
    else
        type = t & 0xFF;
    // At most one of these three bits is carried over, the first that matches: an entry with both
    // 0x4000 and 0x2000 keeps just 0x4000. Bits 0x1000 and 0x100 are copied independently below.
    if (t & 0x4000)
        type |= 0x4000;
    else if (t & 0x2000)
        type |= 0x2000;
    else if (t & 0x800)
        type |= 0x800;
    type |= t & 0x1000;
    type |= t & 0x100;
    v->sqltype = (int16_t)type;
    v->sqllen = e->length;
    v->sqlextid = (int32_t)e->xid;
    v->sqlextnamelen = e->xtype_nm_len;
    v->sqlextownerlen = e->xtype_owner_len;
    v->sqlsrctype = (int16_t)(e->srctype & 0xFFFF);
    // For a plain sqlda the names point into the type description, so they are valid only as long
    // as it lives and must not be freed through the sqlda.
    if (!named) {
        v->sqlname = const_cast<char *>(e->fieldname);
        v->sqlextname = const_cast<char *>(e->xtype_name);
        v->sqlextowner = const_cast<char *>(e->xtype_owner_name);
        return 0;
    }
    // A named area outlives the call and gets its own copies. Each row pairs a slot with its
    // ownership bit, which tells whether the old string may be freed.
    struct {
        char **slot;
        const char *from;
        int32_t len;
        int32_t bit;
    } names[3] = {{&v->sqlname, e->fieldname, e->fieldnmlen, RT_SD_OWN_NAME},
                  {&v->sqlextname, e->xtype_name, e->xtype_nm_len, RT_SD_OWN_EXTNAME},
                  {&v->sqlextowner, e->xtype_owner_name, e->xtype_owner_len, RT_SD_OWN_EXTOWNER}};
    for (auto &n : names) {
        if (n.len <= 0) continue;
        int32_t len = n.len > COLL_NAME_MAX ? COLL_NAME_MAX : n.len;
        char *copy = static_cast<char *>(malloc((size_t)len + 1));
        // Names copied before this failure already have their ownership bit set, so they stay with
        // the descriptor and are not lost.
        if (copy == nullptr) return E_NOMEM;
        memcpy(copy, n.from, (size_t)len);
        copy[len] = '\0';
        // The old string goes only after the new copy exists, and only if the descriptor owns it.
        if (v->sqlvflags & n.bit) free(*n.slot);
        *n.slot = copy;
        v->sqlvflags |= n.bit;
    }
    // The previous value is released before a buffer for the new type is attached.
    descr_item_free_value(v, block);
    int32_t low = t & 0xFF;
    // Entries with bit 0x2000, and type 43 without a positive length, get no buffer here.
    if ((t & 0x2000) == 0 && !(low == 43 && e->length <= 0)) {
        void *buf = nullptr;
        int32_t len = e->length;
        // Type 43 is given one byte beyond its length, so a length of 100 asks for 101.
        if ((t & 0x2000) || low == 43) len++;
        int32_t rc = descr_item_alloc_value(&buf, type, len, v->sqlsrctype);
        if (rc != 0) return rc;
        v->sqlvalue = static_cast<char *>(buf);
        v->sqlvflags |= RT_SD_OWN_VALUE;
    }
    return 0;
}

int32_t rt_coll_describe_columns(const coll_typeinfo_t *ti, const void *columns, sqlda *out, int32_t named,
                                 rt_thread_block_t *block)
{
    // The caller must provide at least this many slots in out, since the loop does not check;
    // rt_coll_describe sizes the area for it.
    int32_t names = rt_coll_column_count(columns);
    int32_t level = is_row_ti(ti) ? 1 : 2;
    for (int32_t i = 0; i < names; i++) {
        int32_t len = 0;
        const char *nm = column_name(columns, i, &len);
        // Not an exact match: an entry at this level or above will do, so in a collection the
        // element entry at level 1 can be named as well as the fields at level 2.
        int32_t k = find_field(ti, nm, len, level, false);
        if (k < 0) return E_NO_FIELD;
        int32_t rc = rt_coll_sqlvar_from_entry(&ti->ti_entries[k], &out->sqlvarp[i], named, block);
        if (rc != 0) return rc;
    }
    // Set after the loop, so an unknown name leaves the previous count in place.
    out->sqld = (int16_t)names;
    return 0;
}

int32_t rt_coll_describe_elements(const coll_typeinfo_t *ti, sqlda *out, int32_t named, rt_thread_block_t *block)
{
    // Entry 0 is the variable itself. For a collection of rows, entry 1 is the row as a whole, so
    // the description starts with its first field at entry 2.
    int32_t start = 1;
    if (ti->ti_count > 2 && (ti->ti_entries[1].type & 0xFF) == SQL_ROW && (ti->ti_entries[0].type & 0xFF) != SQL_ROW)
        start = 2;
    int32_t n = 0;
    for (int32_t k = start; k < ti->ti_count; k++) {
        // Entries at another level describe the inside of a nested field and get no slot of their
        // own. n therefore advances separately from k, and the slots are filled without gaps.
        if (ti->ti_entries[k].level_no != ti->ti_entries[start].level_no) continue;
        int32_t rc = rt_coll_sqlvar_from_entry(&ti->ti_entries[k], &out->sqlvarp[n], named, block);
        if (rc != 0) return rc;
        n++;
    }
    out->sqld = (int16_t)n;
    return 0;
}

int32_t rt_coll_describe(rt_statement_t *cursor, sqlda **out, const char *descname, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (cursor == nullptr) return fail(state, E_NO_STMT);
    if (cursor->stmt_id == -1) return fail(state, E_NOT_PREPARED_DESC);
    // The type is read from the variable attached at OPEN, so a cursor that is not open has
    // nothing to describe.
    if ((cursor->stmt_flags & RT_STMT_OPEN) == 0 && cursor->stmt_open_state != 1) return fail(state, E_NOT_OPEN);
    const coll_desc_t *var = static_cast<const coll_desc_t *>(cursor->stmt_coll_var);
    const coll_typeinfo_t *ti = var != nullptr ? coll_typeinfo_of(var) : nullptr;
    if (ti == nullptr) return fail(state, E_NO_TYPE);
    /* Names may repeat: a column list can ask for more entries than the
    ** description has. */
    int32_t need = ti->ti_count;
    int32_t names = rt_coll_column_count(cursor->stmt_coll_columns);
    // For a description of 3 entries and a list of 5 names, need is 5.
    if (names > need) need = names;
    sqlda *area = nullptr;
    int32_t named = 0;
    if (descname != nullptr) {
        area = named_area(descname, state);
        if (area == nullptr) return fail(state, E_NO_DESCRIPTOR);
        // A named area is never enlarged here: it must have been allocated with enough slots, or
        // the call ends with -479.
        if (area->sqldalloc < need) return fail(state, E_DESC_SMALL);
        named = 1;
    } else {
        if (out == nullptr) return fail(state, E_NOMEM);
        // Header and slots share one block, the slots starting right behind the header, so freeing
        // the sqlda releases both. The caller owns it, and *out is set before the describing
        // starts, so it also holds the block when a later step fails.
        area = static_cast<sqlda *>(calloc(1, sizeof(sqlda) + (size_t)(need > 0 ? need : 1) * sizeof(sqlvar)));
        if (area == nullptr) return fail(state, E_NOMEM);
        area->sqlvarp = reinterpret_cast<sqlvar *>(area + 1);
        area->sqldalloc = (int16_t)need;
        *out = area;
    }
    int32_t rc = cursor->stmt_coll_columns != nullptr
                     ? rt_coll_describe_columns(ti, cursor->stmt_coll_columns, area, named, state->back)
                     : rt_coll_describe_elements(ti, area, named, state->back);
    if (rc != 0) return fail(state, rc);
    return done(state);
}
