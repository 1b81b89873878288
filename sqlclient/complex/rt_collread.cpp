/*
** Reading collection and row host variables: FETCH from a collection
** cursor and the singleton SELECT from a variable, which store one element
** (a scalar, a row field by field, or a nested value whole) into the
** program's output host values.
**
** The outputs and the column list are the program's: a selected field is
** stored only at an output index below the output count, names are read
** one slot wide, and the walk stops at the last entry of the type
** description. A walk that runs out of fields before every output is
** filled succeeds and leaves the remaining outputs as they were.
*/
#include <cstdlib>
#include <cstring>

#include "sqlclient/complex/rt_collstmt.h"
#include "sqlclient/complex/rt_collstmt_int.h"
#include "sqlclient/core/rt_hostvar.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_fetchconv.h"
#include "sqlclient/types/rt_stored.h"
#include "sqlclient/types/rt_types.h"

namespace
{

using namespace collstmt;

// These codes reach the program as negative values. The walks below also pass around a positive
// 100 for "no more elements or fields", so callers here test rc < 0 where 100 must not count as an
// error.
constexpr int32_t E_NO_DESCRIPTOR = -469;
constexpr int32_t E_FETCH_NOT_OPEN = -400;
constexpr int32_t E_NO_STORAGE = -402;
constexpr int32_t E_MANY_ROWS = -284;
constexpr int32_t E_NO_DESC = -1814;
constexpr int32_t E_NO_TYPE = -1815;
constexpr int32_t E_NO_FIELD = -1816;
constexpr int32_t E_NOT_COLL = -1817;
constexpr int32_t E_KIND = -1818;
// Bounds the search of a column list when no empty slot ends it sooner.
constexpr int32_t MAX_NAMES = 32767;

/* One walk's shared state. */
struct walk_t {
    // Null when no column list was given: fields are then taken in order, one per output.
    const void *columns;
    int32_t out_count;
    sqlvar *outs;
    int32_t index;   /* the output index, -1 before the first */
    // Counts outputs stored, which is not the same as index: with a column list, index jumps to
    // the slot of the matching name while this grows by one. walk_row stops once it reaches
    // out_count.
    int32_t filled;
    // Nonzero when the outputs come from a named descriptor area. deliver_scalar then lends
    // character outputs one extra byte of length during the conversion.
    int32_t named;
    rt_sql_state_t *state;
};

// sqlnull wins when both pointers are set, and it takes the plain 16-bit value; sqlindvalue goes
// through a typed store. With neither pointer the indicator is dropped silently.
void store_indicator(const sqlvar *out, int16_t ind)
{
    if (out->sqlnull != nullptr)
        *out->sqlnull = ind;
    else if (out->sqlindvalue != nullptr)
        rt_indicator_store(ind, out->sqlindtype, out->sqlindvalue, out->sqlindlen);
}

/* A nested value whole into a collection or row host variable: field n of
** var (0: its element). */
int32_t deliver_nested(sqlvar *out, coll_desc_t *var, int32_t n, const uint8_t *elem)
{
    coll_desc_t *od = reinterpret_cast<coll_desc_t *>(out->sqlvalue);
    if (od == nullptr) return E_NO_DESC;
    // Runs until the output variable has a type description attached. Later deliveries into the
    // same variable find cl_svr_typeinfo set and go straight to the put.
    if (od->cl_svr_typeinfo == nullptr) {
        coll_typeinfo_t *ext = nullptr;
        int32_t rc = coll_typeinfo_extract(var, &ext, n);
        if (rc != 0) {
            free(ext);
            return rc;
        }
        // A variable that already has its own type keeps it and only gains the extracted one
        // beside it, provided the two are compatible; otherwise the result is -1818. One without a
        // type is reset and initialised from the extracted description. Either way od takes
        // ownership of ext through COLL_OWN_TYPEINFO, so ext must not be freed after that.
        if (od->cl_typeinfo != nullptr) {
            if (rt_rowdesc_compatible(od->cl_typeinfo, ext) != 0) {
                free(ext);
                return E_KIND;
            }
            od->cl_svr_typeinfo = ext;
            od->cl_flags |= COLL_OWN_TYPEINFO;
        } else {
            rc = coll_desc_reset(od);
            if (rc != 0) {
                free(ext);
                return rc;
            }
            coll_desc_init(od, ext, var->cl_typed, nullptr, 0);
            od->cl_svr_typeinfo = ext;
            od->cl_flags |= COLL_OWN_TYPEINFO;
        }
    }
    // The put has to come before the indicator, because COLL_ISNULL is read back from od to tell
    // whether the value just stored was null.
    int32_t rc = qrv_coll_put_col(od, elem);
    if (rc != 0) return rc;
    store_indicator(out, (od->cl_flags & COLL_ISNULL) ? -1 : 0);
    return 0;
}

// Looks at the mapped type as well as the low byte of the raw type, since a host type may be
// recognisable by either one.
bool is_lvarchar_out(int32_t sqltype)
{
    int32_t low = sqltype & 0xFF;
    return mapped(sqltype) == 43 || low == 119 || low == 124;
}

/* A scalar of entry e (stored bytes data, len) into out. */
int32_t deliver_scalar(const coll_typeinfo_entry_t *e, const uint8_t *data, int32_t len, sqlvar *out, int32_t named,
                       rt_sql_state_t *state)
{
    (void)len;
    rt_value_t v;
    memset(&v, 0, sizeof v);
    // The mask strips the flag bits above the low byte, so the conversion sees the bare type code.
    int32_t rc = value_from_stored(data, e->type & 0xFF, e->length, &v);
    if (rc != 0) return rc;
    // Storage is created only when unpack_mark is set and the output passes is_lvarchar_out;
    // otherwise a null sqlvalue gives -402. The new buffer and its size stay on the output, so a
    // later delivery does not come here again unless sqlvalue is cleared.
    if (out->sqlvalue == nullptr) {
        if (state->unpack_mark == 0 || !is_lvarchar_out(out->sqltype)) return E_NO_STORAGE;
        // Text needs its length plus the terminator, so 20 bytes of text ask for 21. Other types
        // get a fixed 128 bytes for their converted form.
        int32_t need = (v.type == 13 || v.type == 43 || v.type == 0 || v.type == 40 || v.type == 41)
                           ? v.v.text.length + 1
                           : 128;
        void *buf = rt_buffer_ensure(nullptr, 0, need);
        if (buf == nullptr) return -406;
        out->sqlvalue = static_cast<char *>(buf);
        out->sqllen = need;
    }
    int32_t out_t = mapped(out->sqltype);
    // The source type is bent towards the output type before converting. The order matters: a 40
    // that has just become 41 is tested again below and may end up as 45.
    if (v.type == 40 && out_t == 43) v.type = 43;
    if (v.type == 40 && out_t == 41) v.type = 41;
    if (v.type == 41 && (((out->sqltype & 0xFF) == 108 && out->sqllen == 1) || (out->sqltype & 0xFF) == 45 ||
                         (out->sqltype & 0xFF) == 122))
        v.type = 45;
    int32_t low = out->sqltype & 0xFF;
    int16_t ind = 0;
    // This pair is copied here directly, without rt_value_to_hostvar, so that truncation can be
    // reported through the indicator while the call still returns 0.
    if (v.type == 13 && (low == 13 || low == 114)) {
        char *dst = out->sqlvalue;
        if (v.indicator < 0 || v.v.text.data == nullptr) {
            dst[0] = '\0';
            ind = -1;
        } else {
            // sqllen includes the terminator. With sqllen 11 and a 25-byte value, room is 10: ten
            // bytes are copied, dst[10] becomes the terminator and the indicator gets 25, the
            // untruncated length. Lengths above 32767 are reported as 32767.
            int32_t room = out->sqllen > 0 ? out->sqllen - 1 : e->length;
            int32_t n = v.v.text.length;
            if (n > room) {
                ind = (int16_t)(n > 32767 ? 32767 : n);
                n = room > 0 ? room : 0;
            }
            memcpy(dst, v.v.text.data, (size_t)n);
            dst[n] = '\0';
        }
        store_indicator(out, ind);
        return 0;
    }
    // The extra byte must be added before rt_hostvar_of reads the length, and taken off again
    // before the rc test, so that a failed conversion does not leave the descriptor's length
    // changed.
    bool widen = named && (low == 0 || low == 13 || low == 15 || low == 16);
    if (widen) out->sqllen++;
    rt_hostvar_t hv = rt_hostvar_of(out);
    rc = rt_value_to_hostvar(&v, &hv, &ind, state->back);
    if (widen) out->sqllen--;
    if (rc != 0) return rc;
    store_indicator(out, ind);
    return 0;
}

/* Selects the field of entry e for the next output: true with w->index
** set, false when not selected or past the outputs. */
bool select_field(walk_t *w, const coll_typeinfo_entry_t *e)
{
    // The clamp keeps the name comparison within COLL_NAME_MAX bytes whatever length the entry
    // claims.
    int32_t len = e->fieldnmlen > COLL_NAME_MAX ? COLL_NAME_MAX : e->fieldnmlen;
    // Without a column list this advances w->index even past the last output, which is why the
    // range is checked afterwards. With the list (b, a), the entry named a gets index 1.
    if (rt_coll_column_index(e->fieldname, len, w->columns, &w->index) == 0) return false;
    return w->index >= 0 && w->index < w->out_count;
}

// Declared ahead because walk_row_element calls it and is defined first.
int32_t walk_row(walk_t *w, coll_desc_t *var, coll_cursor_t *cur, const coll_typeinfo_t *ti, uint8_t *data,
                 int32_t len);

/* The element of a collection whose elements are rows, field by field. */
int32_t walk_row_element(walk_t *w, coll_desc_t *var, const uint8_t *elem)
{
    // Unpacks the element through a temporary row variable: the element's type is extracted, the
    // packed row is put into the temporary, and walk_row then steps over its fields as it would
    // for a row host variable.
    coll_typeinfo_t *sub = nullptr;
    int32_t rc = coll_typeinfo_extract(var, &sub, 0);
    if (rc != 0) {
        free(sub);
        return rc;
    }
    coll_desc_t row;
    memset(&row, 0, sizeof row);
    coll_desc_init(&row, sub, var->cl_typed, nullptr, 0);
    coll_cursor_t wc;
    rc = coll_cursor_attach(&row, &wc);
    if (rc == 0) {
        rc = qrv_coll_put_col(&row, elem);
        uint8_t *d = nullptr;
        int32_t l = 0;
        if (rc == 0) rc = qrv_coll_next(&row, &wc, &d, &l);
        if (rc == 0) rc = walk_row(w, &row, &wc, sub, d, l);
        // 100 means the row had fewer fields than there were outputs, which counts as success.
        if (rc == 100) rc = 0;
        coll_cursor_detach(&row, &wc);
    }
    // Teardown runs in reverse: the cursor is detached first, then the row is reset, and sub is
    // freed last because the row was initialised from it and walk_row reads it.
    coll_desc_reset(&row);
    free(sub);
    return rc;
}

/* The fields of a row variable: data is the first field's. */
int32_t walk_row(walk_t *w, coll_desc_t *var, coll_cursor_t *cur, const coll_typeinfo_t *ti, uint8_t *data,
                 int32_t len)
{
    // field counts top-level fields from 1 and is what deliver_nested passes to the type
    // extraction, whereas k indexes entries. For fields a, b (a collection with one entry below
    // it) and c, k runs 1, 2, 4 while field runs 1, 2, 3.
    int32_t field = 1;
    for (int32_t k = 1; k < ti->ti_count;) {
        const coll_typeinfo_entry_t *e = &ti->ti_entries[k];
        if (select_field(w, e)) {
            sqlvar *out = &w->outs[w->index];
            int32_t rc = sql_is_collection(e->type) ? deliver_nested(out, var, field, data)
                                             : deliver_scalar(e, data, len, out, w->named, w->state);
            if (rc != 0) return rc;
            w->filled++;
        }
        // Entries with a deeper level describe the inside of the field just handled. They are
        // skipped because the cursor moves once per top-level field.
        int32_t lv = e->level_no;
        k++;
        while (k < ti->ti_count && ti->ti_entries[k].level_no > lv) k++;
        // Tested before the cursor moves, so no step is spent once the outputs are full or the
        // description has ended.
        if (w->filled >= w->out_count || k >= ti->ti_count) return 0;
        /* A null pointer asks for the field where it lies (a pointer
        ** would have it copied over the previous field). */
        data = nullptr;
        int32_t rc = qrv_coll_next(var, cur, &data, &len);
        if (rc != 0) return rc;
        field++;
    }
    return 0;
}

} // namespace

// Returns 1 when the field is selected and 0 when not; on 0 *index is unchanged. A null list
// selects each field in turn by incrementing *index, so callers start it at -1 to make the first
// field land at 0.
int32_t rt_coll_column_index(const char *name, int32_t len, const void *columns, int32_t *index)
{
    if (columns == nullptr) {
        (*index)++;
        return 1;
    }
    if (len <= 0) return 0;
    const char *c = static_cast<const char *>(columns);
    for (int32_t i = 0; i < MAX_NAMES && c[(size_t)i * COLL_COLUMN_SLOT] != '\0'; i++) {
        int32_t n = 0;
        const char *nm = column_name(columns, i, &n);
        // The match is byte for byte and case-sensitive. If a name appears twice in the list, the
        // first slot wins.
        if (n == len && memcmp(nm, name, (size_t)n) == 0) {
            *index = i;
            return 1;
        }
    }
    return 0;
}

// Returns 0 for a null list as well as for one whose first slot is empty.
int32_t rt_coll_column_count(const void *columns)
{
    if (columns == nullptr) return 0;
    const char *c = static_cast<const char *>(columns);
    int32_t n = 0;
    while (n < MAX_NAMES && c[(size_t)n * COLL_COLUMN_SLOT] != '\0') n++;
    return n;
}

int32_t rt_coll_element_to_hostvars(coll_desc_t *var, coll_cursor_t *cur, uint8_t *elem, int32_t len,
                                    const void *columns, int32_t out_count, sqlvar *outs, int32_t *index,
                                    int32_t row_var, int32_t named, rt_sql_state_t *state)
{
    const coll_typeinfo_t *ti = coll_typeinfo_of(var);
    // Entry 0 describes the variable itself and entry 1 its first field or its element, so fewer
    // than two entries leave nothing to read.
    if (ti == nullptr || ti->ti_count < 2) return E_NO_TYPE;
    walk_t w{columns, out_count, outs, *index, 0, named, state};
    int32_t rc = 0;
    const coll_typeinfo_entry_t *e = &ti->ti_entries[1];
    // With no outputs the call succeeds and the element is simply passed over; the caller has
    // already moved the cursor.
    if (out_count <= 0 || outs == nullptr) {
        rc = 0;
    } else if (row_var) {
        rc = walk_row(&w, var, cur, ti, elem, len);
    } else if ((e->type & 0xFF) == SQL_ROW && mapped(outs[0].sqltype) != SQL_ROW) {
        rc = walk_row_element(&w, var, elem);
    } else if ((e->type & 0xFF) == SQL_ROW) {
        // A row element into a row host variable goes over whole. The column list and the output
        // index play no part here.
        rc = deliver_nested(&outs[0], var, 0, elem);
    } else if (select_field(&w, e)) {
        rc = sql_is_collection(e->type) ? deliver_nested(&outs[w.index], var, 0, elem)
                                 : deliver_scalar(e, elem, len, &outs[w.index], named, state);
    }
    *index = w.index;
    /* Running out of fields before every output is filled is no error. */
    return rc == 100 ? 0 : rc;
}

int32_t rt_coll_fetch_element(coll_desc_t *var, coll_cursor_t *cur, uint8_t *elem, int32_t len, const void *columns,
                              int32_t out_count, sqlvar *outs, int32_t named, rt_sql_state_t *state)
{
    const coll_typeinfo_t *ti = coll_typeinfo_of(var);
    if (ti == nullptr) return E_NO_TYPE;
    bool row_var = is_row_ti(ti);
    // Every listed name is checked before anything is stored, so an unknown name gives -1816 with
    // the outputs untouched.
    if (columns != nullptr) {
        // A row variable's fields sit at level 1. In a collection level 1 is the element itself,
        // so the fields of a row element sit at level 2.
        int32_t level = row_var ? 1 : 2;
        for (int32_t i = 0; i < rt_coll_column_count(columns); i++) {
            int32_t n = 0;
            const char *nm = column_name(columns, i, &n);
            bool found = false;
            for (int32_t k = 0; k < ti->ti_count && !found; k++) {
                const coll_typeinfo_entry_t &en = ti->ti_entries[k];
                found = en.level_no == level && en.fieldnmlen == n && memcmp(en.fieldname, nm, (size_t)n) == 0;
            }
            if (!found) return E_NO_FIELD;
        }
    }
    int32_t index = -1;
    return rt_coll_element_to_hostvars(var, cur, elem, len, columns, out_count, outs, &index, row_var ? 1 : 0, named,
                                       state);
}

int32_t rt_coll_cursor_fetch(rt_statement_t *cursor, sqlda *out, const char *descname, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (cursor == nullptr || cursor->stmt_open_state != 1) return fail(state, E_FETCH_NOT_OPEN);
    coll_desc_t *var = static_cast<coll_desc_t *>(cursor->stmt_coll_var);
    int32_t count = 0;
    sqlvar *outs = nullptr;
    int32_t named = 0;
    // A descriptor name takes precedence over the sqlda argument, and without either the output
    // list recorded at DECLARE is used.
    if (descname != nullptr) {
        sqlda *area = static_cast<sqlda *>(rt_descr_name_find(descname, state));
        if (area == nullptr) return fail(state, E_NO_DESCRIPTOR);
        count = area->sqld;
        outs = area->sqlvarp;
        named = 1;
    } else if (out != nullptr) {
        count = out->sqld;
        outs = out->sqlvarp;
    } else {
        count = cursor->stmt_nout;
        outs = static_cast<sqlvar *>(cursor->stmt_outlist);
    }
    /* The cursor moves only once the outputs are known: a FETCH into an
    ** area that does not exist loses no element. */
    uint8_t *elem = nullptr;
    int32_t len = 0;
    int32_t step = qrv_coll_next(var, &cursor->stmt_coll_cursor, &elem, &len);
    // Cleared when the step fails, so that no pointer to an earlier element stays behind as the
    // current one.
    cursor->stmt_coll_current = step == 0 ? elem : nullptr;
    if (step != 0) return fail(state, step);
    // A failure here comes after the step, and the cursor is not moved back: the next FETCH
    // continues with the following element.
    int32_t rc =
        rt_coll_fetch_element(var, &cursor->stmt_coll_cursor, elem, len, cursor->stmt_coll_columns, count, outs,
                              named, state);
    if (rc < 0) return fail(state, rc);
    rt_diag_record(state);
    return sqlcode_of(state);
}

int32_t rt_coll_select_into(sqlvar *coll_value, int32_t out_count, sqlvar *out_vars, void *columns,
                            rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (rt_clear_sqlca(state) != 0) return sqlcode_of(state);
    if (state->sqlca != nullptr) state->sqlca->sqlerrd[2] = 0;
    if (coll_value == nullptr) return fail(state, E_NOT_COLL);
    int32_t t = mapped(coll_value->sqltype);
    if (t != SQL_COLLECTION && t != SQL_ROW) return fail(state, E_NOT_COLL);
    coll_desc_t *var = reinterpret_cast<coll_desc_t *>(coll_value->sqlvalue);
    if (var == nullptr) return fail(state, E_NO_DESC);
    coll_cursor_t cur;
    // The cursor lives on this function's stack, so once attached it must be detached on every
    // path. That is why the branches below record their result and fall through to the detach
    // instead of returning.
    int32_t rc = coll_cursor_attach(var, &cur);
    if (rc != 0) return fail(state, rc);
    uint8_t *elem = nullptr;
    int32_t len = 0;
    rc = qrv_coll_next(var, &cur, &elem, &len);
    if (rc != 0) {
        fail(state, rc);
    } else {
        rc = rt_coll_fetch_element(var, &cur, elem, len, columns, out_count, out_vars, 0, state);
        if (rc < 0) {
            fail(state, rc);
        } else if (is_row_ti(coll_typeinfo_of(var))) {
            rt_diag_record(state);
        } else {
            uint8_t *next = nullptr;
            int32_t nlen = 0;
            // Success needs this second step to report 100. If it finds another element the result
            // is -284, although the outputs already hold the first one.
            rc = qrv_coll_next(var, &cur, &next, &nlen);
            if (rc == 0)
                fail(state, E_MANY_ROWS);
            else if (rc == 100)
                rt_diag_record(state);
            else
                fail(state, rc);
        }
    }
    coll_cursor_detach(var, &cur);
    return sqlcode_of(state);
}
