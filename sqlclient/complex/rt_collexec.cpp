/*
** Changing collection and row variables: EXECUTE of a prepared statement
** on a variable, PUT on a collection insert cursor, the static execution
** of a statement handed over with its values, and what INSERT, UPDATE and
** DELETE do to the variable's elements.
**
** The value lists are never changed by a call: the host values'
** indicators are applied to a copy made for the call. A cursor that
** stands on no element (nothing fetched, past the end, its element
** deleted) changes nothing and gives 100. Column lists are read one slot
** wide, and a statement on rows without a column list counts as one of no
** names.
*/
#include <cstdlib>
#include <cstring>

#include "sqlclient/complex/rt_collstmt.h"
#include "sqlclient/complex/rt_collstmt_int.h"
#include "sqlclient/core/rt_hostvar.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/types/rt_types.h"

namespace
{

using namespace collstmt;

// The helpers return these codes bare as negative numbers, and the entry points that take an
// rt_sql_state_t hand them to fail. The positive 100 travels the same way but means that nothing
// was changed, so the update functions turn it into 0.
constexpr int32_t E_VALUES = -236;
constexpr int32_t E_VALUES_OTHER = -505;
constexpr int32_t E_NO_STMT = -404;
constexpr int32_t E_NOMEM = -406;
constexpr int32_t E_PUT_NOT_OPEN = -413;
constexpr int32_t E_PUT_NO_CURSOR = -414;
constexpr int32_t E_NO_USING = -418;
constexpr int32_t E_NO_DESCRIPTOR = -469;
constexpr int32_t E_PUT_NOT_INSERT = -488;
constexpr int32_t E_NO_DESC = -1814;
constexpr int32_t E_NO_TYPE = -1815;
constexpr int32_t E_NO_FIELD = -1816;
constexpr int32_t E_NOT_COLL = -1817;
constexpr int32_t E_ROW_VAR = -1825;

/* Field of name at level `level` of ti: its entry index and its rank
** (1-based) among the entries of that level; -1 when none. */
int32_t field_rank(const coll_typeinfo_t *ti, const char *name, int32_t len, int32_t level, int32_t *entry)
{
    // Only entries at the wanted level count towards the rank, while k runs over nested ones too.
    // With levels 0, 1, 2, 1 the last entry has rank 2 at level 1 but index 3. Callers need both:
    // the index finds the field's type, the rank is the position given to coll_update_at.
    int32_t rank = 0;
    for (int32_t k = 0; k < ti->ti_count; k++) {
        const coll_typeinfo_entry_t &e = ti->ti_entries[k];
        if (e.level_no != level) continue;
        rank++;
        // The name is matched byte for byte, so case matters. Comparing the lengths first keeps
        // memcmp within the stored name and stops a prefix from matching.
        if (e.fieldnmlen == len && memcmp(e.fieldname, name, (size_t)len) == 0) {
            *entry = k;
            return rank;
        }
    }
    return -1;
}

/* Room for a nested element, 8-aligned. */
struct room_t {
    // These 48 bytes hold what coll_put_into_element writes. At an 8-aligned address coll_elem_pad
    // gives 8, so the form word lies at 8, the hash at 12 and the image pointer at 16, and the
    // element ends at 24.
    uint64_t words[6];
    uint8_t *at() { return reinterpret_cast<uint8_t *>(words); }
};

// Disposes of the helper descriptor that rt_coll_value_element may hand back. A null one is
// accepted, so callers run this on their error paths as well.
void free_tmp(coll_desc_t **tmp)
{
    if (*tmp == nullptr) return;
    coll_desc_reset(*tmp);
    free(*tmp);
    *tmp = nullptr;
}

/* Whether the cursor stands on an element it fetched. */
bool on_element(rt_statement_t *cursor)
{
    // rt_coll_execute_kind clears stmt_coll_current after a delete at the cursor, so a second
    // delete or update without a new fetch stops here and gives 100.
    if (cursor->stmt_coll_current == nullptr || cursor->stmt_open_state != 1) return false;
    if (cursor->stmt_coll_cursor.cur_flags & COLL_CUR_DELETED) return false;
    uint8_t *d = nullptr;
    int32_t l = 0;
    // The element itself is not wanted, only whether the cursor can still read one.
    return coll_cursor_read(&cursor->stmt_coll_cursor, &d, &l) == 0;
}

} // namespace

// Ties each host variable to its list items by address: an item belongs to the variable when its
// data pointer equals sqlvalue. The items are changed in place, so callers pass the copy made for
// the call.
void rt_coll_apply_indicators(int32_t count, const sqlvar *vars, coll_value_item_t *values)
{
    int32_t n = rt_coll_values_end(values, nullptr);
    for (int32_t i = 0; vars != nullptr && i < count; i++) {
        const sqlvar *v = &vars[i];
        int16_t ind = 0;
        bool has = false;
        // The short indicator sqlnull wins over the typed one in sqlindvalue. A variable with
        // neither leaves its items untouched, which differs from having an indicator of 0.
        if (v->sqlnull != nullptr) {
            ind = *v->sqlnull;
            has = true;
        } else if (v->sqlindvalue != nullptr) {
            rt_indicator_read_api(v->sqlindtype, v->sqlindvalue, v->sqlindlen, &ind);
            has = true;
        }
        if (!has || v->sqlvalue == nullptr) continue;
        // The search goes on after a match, so a variable used for several values marks each of
        // its matching items.
        for (int32_t k = 0; k < n; k++) {
            coll_value_item_t &it = values[k];
            if (it.data != v->sqlvalue || it.kind < 0) continue;
            if (it.kind >= SQL_SET && it.kind <= SQL_ROW && it.form != 0) continue;
            if (it.kind < SQL_SET && it.form == 1) continue;
            // Only -1 makes the value NULL. Any other indicator, positive ones included, keeps the
            // value as it is.
            if (ind == -1) {
                it.kind = COLL_ITEM_NULL;
                it.length = 0;
                it.qualifier = 0;
            } else {
                // The type sits in the low byte and higher bits may carry flags: a kind of 0x10D
                // gives 13 and takes the qualifier.
                int32_t low = it.kind & 0xFF;
                if (low == 0 || low == 13 || low == 15 || low == 16) it.qualifier |= COLL_ITEM_KEEP_EMPTY;
            }
        }
    }
}

// Without a column list the values are matched to the type entries in order; with one they are
// matched by name. Only the first way uses position. Validation comes before building, so a list
// that fails it does not reach the variable.
int32_t rt_coll_insert(coll_desc_t *var, const void *columns, coll_value_item_t *values, int32_t position)
{
    const coll_typeinfo_t *ti = coll_typeinfo_of(var);
    if (ti == nullptr || ti->ti_count < 1) return E_NO_TYPE;
    bool row = is_row_ti(ti);
    const coll_value_item_t *end = nullptr;
    int32_t n = rt_coll_values_end(values, &end);
    if (columns == nullptr) {
        if (!row && ti->ti_count < 2) return E_NO_TYPE;
        // A row's values are checked from entry 0 over the whole description. For a collection,
        // entry 0 is the collection itself and entry 1 its element, so the check starts at 1 with
        // one entry fewer: a description of 2 entries leaves 1.
        const coll_typeinfo_entry_t *g = row ? &ti->ti_entries[0] : &ti->ti_entries[1];
        int32_t rc = rt_coll_values_validate(g, values, nullptr, end, ti->ti_count - (row ? 0 : 1), 0);
        if (rc != 0) return rc;
        return rt_coll_values_build(var, var, values, nullptr, end, position, row ? 1 : 0);
    }
    int32_t rc = rt_coll_columns_validate(columns, &ti->ti_entries[0], ti->ti_count, values, end);
    if (rc != 0) return rc;
    return rt_coll_insert_columns(columns, var, var, values, n, row ? 1 : 0);
}

namespace
{

/* The row element elem with the named fields replaced by the values, as a
** nested element at room (*len bytes); *row keeps the working row, whose
** image the element refers to, until the caller resets it. */
int32_t row_element_new(coll_desc_t *var, const uint8_t *elem, const void *columns, coll_value_item_t *values,
                        room_t *room, int32_t *elem_len, coll_desc_t *row, coll_typeinfo_t **sub)
{
    const coll_value_item_t *end = nullptr;
    int32_t n = rt_coll_values_end(values, &end);
    /* Without a column list the statement names no field: its values
    ** outnumber the names. */
    if (columns == nullptr) return rt_coll_values_count(values, values + n) > 0 ? E_VALUES : 100;
    // The extracted row type is allocated for the caller, who frees *sub even when a later step
    // fails.
    int32_t rc = coll_typeinfo_extract(var, sub, 0);
    if (rc != 0) return rc;
    memset(row, 0, sizeof *row);
    coll_desc_init(row, *sub, var->cl_typed, nullptr, 0);
    // Loading the old element first is what lets fields not named in the statement keep their
    // values.
    rc = qrv_coll_put_col(row, elem);
    if (rc == 0 && var->cl_typed)
        rc = rt_coll_columns_validate(columns, &(*sub)->ti_entries[0], (*sub)->ti_count, values, end);
    coll_convert_t *chain = nullptr;
    // p runs through the values in step with the column names and is not reset between fields, so
    // each turn has to leave it past the value it dealt with.
    const coll_value_item_t *p = values;
    for (int32_t i = 0; rc == 0 && i < rt_coll_column_count(columns); i++) {
        int32_t len = 0, entry = -1;
        const char *nm = column_name(columns, i, &len);
        int32_t rank = field_rank(*sub, nm, len, 1, &entry);
        room_t fr;
        uint8_t *e = nullptr;
        int32_t elen = 0;
        coll_desc_t *tmp = nullptr;
        if (rank < 0) {
            /* A name with no field is passed over with its value. */
            while (p < end && (p->kind == COLL_ITEM_FIELDSEP || p->kind == COLL_ITEM_VALSEP)) p++;
            // Stepping over the unmatched value keeps names and values paired. With names x, b and
            // values 5, 7, where x is no field, 5 is skipped and b gets 7.
            p = rt_coll_value_span(p, end);
            continue;
        }
        rc = rt_coll_value_element(*sub, entry, &p, end, row->cl_typed, &chain, fr.at(), &e, &elen, &tmp);
        if (rc == 0) rc = coll_update_at(row, rank, e, elen);
        free_tmp(&tmp);
    }
    rt_coll_convert_list_free(&chain);
    // Field changes may still be in the row's log. Building the image here lets a failure keep its
    // own code, whereas any failure of coll_put_into_element comes back as E_NOMEM.
    if (rc == 0) rc = coll_build_image(row);
    if (rc == 0 && coll_put_into_element(row, room->at()) != 0) rc = E_NOMEM;
    // The length counts the bytes in room, not those of the image: 3 for a null element, else the
    // pad, 8 bytes of form and hash and an 8-byte pointer, 24 in all with a pad of 8. The
    // element's own L counts the image instead: 8 + 40 + 6 = 54 for an image of 40 bytes.
    if (rc == 0) *elem_len = room->at()[2] == 1 ? 3 : coll_elem_pad(room->at()) + 16;
    return rc;
}

} // namespace

// Replaces the element under cur with a copy in which the named fields have new values. The copy
// is made in a working row, so var changes only in the one coll_update call, after all fields were
// converted.
int32_t rt_coll_row_element_update(coll_desc_t *var, const uint8_t *elem, coll_cursor_t *cur, const void *columns,
                                   coll_value_item_t *values)
{
    room_t room;
    int32_t len = 0;
    coll_desc_t row;
    // row_element_new can return before it has set up the row, and the reset below runs on every
    // path, so the descriptor must be zeroed here.
    memset(&row, 0, sizeof row);
    coll_typeinfo_t *sub = nullptr;
    int32_t rc = row_element_new(var, elem, columns, values, &room, &len, &row, &sub);
    if (rc == 0) rc = coll_update(var, cur, room.at(), len);
    // The new element points at the row's image, so the row may be reset only once coll_update has
    // taken the element.
    coll_desc_reset(&row);
    free(sub);
    return rc == 100 ? 0 : rc;
}

// Changes fields of a variable that is itself a row, through coll_update_at with the field's rank
// as position. Unlike row_element_new, a name that matches no field is an error here.
int32_t rt_coll_row_update(coll_desc_t *var, const void *columns, coll_value_item_t *values)
{
    const coll_typeinfo_t *ti = coll_typeinfo_of(var);
    if (ti == nullptr) return E_NO_TYPE;
    const coll_value_item_t *end = nullptr;
    int32_t n = rt_coll_values_end(values, &end);
    if (columns == nullptr) return rt_coll_values_count(values, values + n) > 0 ? E_VALUES : 0;
    rt_coll_values_separate_fields(values, n);
    int32_t rc = 0;
    // ti may be the server's description when the variable is untyped. The column check runs only
    // if cl_typeinfo is set; otherwise field_rank alone catches unknown names.
    if (var->cl_typeinfo != nullptr)
        rc = rt_coll_columns_validate(columns, &ti->ti_entries[0], ti->ti_count, values, end);
    if (rc != 0) return rc;
    coll_convert_t *chain = nullptr;
    const coll_value_item_t *p = values;
    for (int32_t i = 0; rc == 0 && i < rt_coll_column_count(columns); i++) {
        int32_t len = 0, entry = -1;
        const char *nm = column_name(columns, i, &len);
        int32_t rank = field_rank(ti, nm, len, 1, &entry);
        if (rank < 0) {
            rc = E_NO_FIELD;
            break;
        }
        room_t room;
        uint8_t *e = nullptr;
        int32_t elen = 0;
        coll_desc_t *tmp = nullptr;
        rc = rt_coll_value_element(ti, entry, &p, end, var->cl_typed, &chain, room.at(), &e, &elen, &tmp);
        if (rc == 0) rc = coll_update_at(var, rank, e, elen);
        free_tmp(&tmp);
    }
    rt_coll_convert_list_free(&chain);
    // A 100 from a field update ends the loop but is no failure, so the image is still built.
    if (rc == 0 || rc == 100) rc = coll_build_image(var);
    return rc == 100 ? 0 : rc;
}

// For ROW elements the current element is read back and only the named fields are replaced. For
// other types one value replaces the whole element and the column list is not looked at.
int32_t rt_coll_update_current(coll_desc_t *var, const void *columns, coll_value_item_t *values,
                               rt_statement_t *cursor)
{
    const coll_typeinfo_t *ti = coll_typeinfo_of(var);
    if (ti == nullptr || ti->ti_count < 2) return E_NO_TYPE;
    coll_cursor_t *cur = &cursor->stmt_coll_cursor;
    const coll_value_item_t *end = nullptr;
    rt_coll_values_end(values, &end);
    int32_t t = ti->ti_entries[1].type & 0xFF;
    int32_t rc;
    if (t == SQL_ROW) {
        uint8_t *d = nullptr;
        int32_t l = 0;
        rc = coll_cursor_read(cur, &d, &l);
        if (rc == 0) rc = rt_coll_row_element_update(var, d, cur, columns, values);
    } else {
        coll_convert_t *chain = nullptr;
        room_t room;
        uint8_t *e = nullptr;
        int32_t elen = 0;
        coll_desc_t *tmp = nullptr;
        const coll_value_item_t *p = values;
        rc = rt_coll_value_element(ti, 1, &p, end, var->cl_typed, &chain, room.at(), &e, &elen, &tmp);
        if (rc == 0) rc = coll_update(var, cur, e, elen);
        free_tmp(&tmp);
        rt_coll_convert_list_free(&chain);
    }
    return rc == 100 ? 0 : rc;
}

int32_t rt_coll_update_all(coll_desc_t *var, const void *columns, coll_value_item_t *values)
{
    const coll_typeinfo_t *ti = coll_typeinfo_of(var);
    if (ti == nullptr) return E_NO_TYPE;
    bool row = is_row_ti(ti);
    // A variable that is not NULL but has no image, log or elements has nothing to update, so the
    // values are inserted as its first content. A NULL variable does not take this way.
    if (var->cl_data == nullptr && var->cl_log == nullptr && var->cl_cardinality == 0 &&
        (var->cl_flags & COLL_ISNULL) == 0) {
        // For elements that are collections the column list is dropped, so the values are matched
        // by type order. ROW elements keep it, because their fields can be named.
        bool coll_elem = ti->ti_count > 1 && (ti->ti_entries[1].type & 0xFF) >= SQL_SET &&
                         (ti->ti_entries[1].type & 0xFF) <= SQL_LIST;
        return rt_coll_insert(var, coll_elem ? nullptr : columns, values, 0);
    }
    if (row) return rt_coll_row_update(var, columns, values);
    if (ti->ti_count < 2) return E_NO_TYPE;
    const coll_value_item_t *end = nullptr;
    rt_coll_values_end(values, &end);
    int32_t t = ti->ti_entries[1].type & 0xFF;
    int32_t rc = 0;
    coll_convert_t *chain = nullptr;
    room_t room;
    uint8_t *e = nullptr;
    int32_t elen = 0;
    coll_desc_t *tmp = nullptr;
    const coll_value_item_t *p = values;
    // The count is taken once, before any change, and elements are then addressed by number from 1
    // to count.
    int32_t count = var->cl_cardinality;
    if (t == SQL_ROW) {
        // Each turn reads the old element through a cursor of its own and starts again at the head
        // of the value list, so every row gets the same new fields while keeping its others.
        for (int32_t n = 1; rc == 0 && n <= count; n++) {
            coll_cursor_t cur;
            rc = coll_cursor_attach(var, &cur);
            if (rc != 0) break;
            rc = coll_seek(var, &cur, n);
            uint8_t *d = nullptr;
            int32_t l = 0;
            if (rc == 0) rc = coll_cursor_read(&cur, &d, &l);
            coll_desc_t row;
            memset(&row, 0, sizeof row);
            coll_typeinfo_t *sub = nullptr;
            room_t rr;
            int32_t rl = 0;
            if (rc == 0) rc = row_element_new(var, d, columns, values, &rr, &rl, &row, &sub);
            // The cursor is needed only to read the old element. It is detached on failure too,
            // before its storage goes out of scope, and the update then goes by number.
            coll_cursor_detach(var, &cur);
            if (rc == 0) rc = coll_update_at(var, n, rr.at(), rl);
            // rr points into the working row's image, so the reset has to follow the update.
            coll_desc_reset(&row);
            free(sub);
        }
    } else {
        // The value is converted once and the same element is stored at every position.
        rc = rt_coll_value_element(ti, 1, &p, end, var->cl_typed, &chain, room.at(), &e, &elen, &tmp);
        if (rc == 0 && (ti->ti_entries[0].type & 0xFF) == SQL_SET && !(t >= SQL_SET && t <= SQL_COLLECTION)) {
            /* A SET holds each value once: it ends with the one element. */
            rc = coll_delete(var, nullptr, 1);
            // Updating the SET {1, 2, 3} to 7 leaves {7}, while a LIST goes through the loop below
            // and becomes {7, 7, 7}.
            if (rc == 0) rc = qrv_coll_insert(var, e, elen, 0);
        } else {
            for (int32_t n = 1; rc == 0 && n <= count; n++) rc = coll_update_at(var, n, e, elen);
        }
    }
    if (rc == 0 || rc == 100) rc = coll_build_image(var);
    free_tmp(&tmp);
    rt_coll_convert_list_free(&chain);
    return rc == 100 ? 0 : rc;
}

// Runs one statement kind: 6 inserts, 7 and 8 update and delete at the cursor, 32 deletes all
// elements and 33 updates all. The variables come as an optional leading number, the collection or
// row, then the host values.
int32_t rt_coll_execute_kind(int32_t count, sqlvar *vars, void *values, void *columns, rt_statement_t *cursor,
                             int32_t kind, void *position, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (count <= 0 || vars == nullptr) return fail(state, E_NOT_COLL);
    int32_t first = 0;
    int32_t t0 = mapped(vars[0].sqltype);
    // A leading number moves the variable to vars[1]. Its value is not read here, as the insert
    // position comes through the position argument.
    if (t0 == SQL_SMALLINT || t0 == SQL_INTEGER || t0 == 52) first = 1;
    if (first >= count) return fail(state, E_NOT_COLL);
    coll_desc_t *var = reinterpret_cast<coll_desc_t *>(vars[first].sqlvalue);
    if (var == nullptr) return fail(state, E_NO_DESC);
    /* The indicators go into a copy: the program's and the statement's
    ** lists stay as they are for the next run. */
    coll_value_item_t *list = nullptr;
    if (rt_coll_values_copy(static_cast<const coll_value_item_t *>(values), &list) != 0)
        return fail(state, E_NOMEM);
    // Only the variables behind the collection supply values. With 4 variables and a leading
    // number, first is 1, so 4 - 1 - 1 = 2 remain, starting at vars[2].
    rt_coll_apply_indicators(count - first - 1, vars + first + 1, list);
    const coll_typeinfo_t *ti = coll_typeinfo_of(var);
    bool row = ti != nullptr && is_row_ti(ti);
    int32_t pos = position != nullptr ? *static_cast<const int32_t *>(position) : 0;
    int32_t rc = 0;
    switch (kind) {
    case 6:
        rc = row ? E_ROW_VAR : rt_coll_insert(var, columns, list, pos);
        break;
    case 7:
        if (cursor == nullptr)
            rc = E_NO_STMT;
        else if (!on_element(cursor))
            rc = 100;
        else
            rc = rt_coll_update_current(static_cast<coll_desc_t *>(cursor->stmt_coll_var), columns, list, cursor);
        break;
    case 8:
        if (row)
            rc = E_ROW_VAR;
        else if (cursor == nullptr)
            rc = E_NO_STMT;
        else if (!on_element(cursor))
            rc = 100;
        else {
            // Like the update at the cursor, this works on the variable the cursor was opened for,
            // not on the one in vars.
            rc = coll_delete(static_cast<coll_desc_t *>(cursor->stmt_coll_var), &cursor->stmt_coll_cursor, 0);
            // Leaves the cursor on no element, so that on_element refuses it until a current
            // element is set again.
            if (rc == 0) cursor->stmt_coll_current = nullptr;
        }
        break;
    case 32:
        if (row) {
            rc = E_ROW_VAR;
        } else {
            // The delete of all elements gets a position record of its own, detached again whether
            // or not the delete worked.
            coll_cursor_t fresh;
            rc = coll_cursor_attach(var, &fresh);
            if (rc == 0) {
                rc = coll_delete(var, &fresh, 1);
                coll_cursor_detach(var, &fresh);
            }
        }
        break;
    case 33:
        rc = rt_coll_update_all(var, columns, list);
        // Too many values are reported as -505 when all elements are updated, but stay -236 for an
        // insert or an update at the cursor.
        if (rc == E_VALUES) rc = E_VALUES_OTHER;
        break;
    default:
        break;
    }
    free(list);
    if (rc != 0) return fail(state, rc);
    rt_diag_record(state);
    return sqlcode_of(state);
}

// Resolves the descriptors, binds the host values and passes the work on: type 2 goes to
// rt_coll_select_into, the only user of the output list, and the changing kinds to
// rt_coll_execute_kind.
int32_t rt_coll_execute(rt_statement_t *stmt, sqlda *in_list, const char *in_desc, sqlda *out_list,
                        const char *out_desc, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (rt_clear_sqlca(state) != 0) return sqlcode_of(state);
    if (state->sqlca != nullptr) state->sqlca->sqlerrd[2] = 0;
    if (stmt == nullptr || stmt->stmt_type == 0) return fail(state, E_NO_STMT);
    if (in_list == nullptr) return fail(state, E_NO_USING);
    sqlda *using_vals = in_list;
    if (in_desc != nullptr) {
        // A named descriptor takes the place of the list passed in.
        using_vals = static_cast<sqlda *>(rt_descr_name_find(in_desc, state));
        if (using_vals == nullptr) return fail(state, E_NO_DESCRIPTOR);
    }
    if (out_desc != nullptr) {
        out_list = static_cast<sqlda *>(rt_descr_name_find(out_desc, state));
        if (out_list == nullptr) return fail(state, E_NO_DESCRIPTOR);
    }
    if (using_vals->sqld <= 0 || using_vals->sqlvarp == nullptr) return fail(state, E_NOT_COLL);
    if (stmt->stmt_type == 2)
        return rt_coll_select_into(&using_vals->sqlvarp[0], out_list != nullptr ? out_list->sqld : 0,
                                   out_list != nullptr ? out_list->sqlvarp : nullptr, stmt->stmt_coll_columns, state);
    /* UPDATE and DELETE at a cursor need the cursor that EXECUTE has not. */
    if (stmt->stmt_type == 7 || stmt->stmt_type == 8) return fail(state, E_NO_STMT);
    auto *values = static_cast<coll_value_item_t *>(stmt->stmt_coll_values);
    // The first variable is the collection, so binding starts at the second. No fail call follows
    // an error here: the binding is relied on to have recorded it in state.
    if (using_vals->sqld > 1 &&
        rt_coll_bind_placeholders(using_vals->sqld - 1, using_vals->sqlvarp + 1, values, stmt->stmt_type,
                                  reinterpret_cast<coll_value_item_t **>(&stmt->stmt_coll_template)) != 0)
        return sqlcode_of(state);
    int32_t pos = stmt->stmt_coll_position;
    return rt_coll_execute_kind(using_vals->sqld, using_vals->sqlvarp, values, stmt->stmt_coll_columns, nullptr,
                                stmt->stmt_type, &pos, state);
}

// Inserts one set of values into the variable of an open insert cursor. The variable comes from
// the cursor, so vars holds host values from its first entry on and the indicators are applied
// without an offset.
int32_t rt_coll_cursor_put(rt_statement_t *cursor, sqlda *values, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (rt_clear_sqlca(state) != 0) return sqlcode_of(state);
    if (state->sqlca != nullptr) state->sqlca->sqlerrd[2] = 0;
    if (cursor == nullptr) return fail(state, E_PUT_NO_CURSOR);
    if (cursor->stmt_open_state != 1) return fail(state, E_PUT_NOT_OPEN);
    if (cursor->stmt_type != 6) return fail(state, E_PUT_NOT_INSERT);
    int32_t count = 0;
    sqlvar *vars = nullptr;
    // Values given with the call win over the input list kept with the cursor.
    if (values != nullptr && values->sqld > 0) {
        count = values->sqld;
        vars = values->sqlvarp;
    } else if (cursor->stmt_nin > 0) {
        count = cursor->stmt_nin;
        vars = static_cast<sqlvar *>(cursor->stmt_inlist);
    }
    if (count <= 0 || vars == nullptr) return fail(state, E_NO_USING);
    auto *list = static_cast<coll_value_item_t *>(cursor->stmt_coll_values);
    if ((cursor->stmt_flags & RT_STMT_HAS_STATEMENT) &&
        rt_coll_bind_placeholders(count, vars, list, 6,
                                  reinterpret_cast<coll_value_item_t **>(&cursor->stmt_coll_template)) != 0)
        return sqlcode_of(state);
    coll_value_item_t *call = nullptr;
    if (rt_coll_values_copy(list, &call) != 0) return fail(state, E_NOMEM);
    rt_coll_apply_indicators(count, vars, call);
    // Position 0 is passed, so a PUT names no place for the new element.
    int32_t rc = rt_coll_insert(static_cast<coll_desc_t *>(cursor->stmt_coll_var), cursor->stmt_coll_columns, call, 0);
    free(call);
    // Only negative results are failures here; rt_coll_execute_kind, by contrast, also reports a
    // positive 100 through fail.
    if (rc < 0) return fail(state, rc);
    rt_diag_record(state);
    return sqlcode_of(state);
}
