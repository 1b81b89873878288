/*
** Collection and row host variables: their allocation from a type
** description the program supplies (long form, or the short form with
** 18-byte names), their release (locally, or through the server when the
** server holds the value under a handle), their type text, and the checks
** the send side runs on collection and row host values.
**
** Descriptions come from the program: they are read only up to their
** closing entry, and short-form names are taken at most 18 bytes, whether
** or not they carry a terminator. A variable with open collection cursors
** is never released, also not on the server.
*/
#include <cstdlib>
#include <cstring>

#include "sqlclient/complex/rt_collstmt.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_values.h"
#include "sqlclient/types/rt_types.h"

namespace
{

constexpr int32_t E_NOMEM = -406;
constexpr int32_t E_LONG_IDENT = -253;
constexpr int32_t E_NO_DESC = -1814;
constexpr int32_t E_NO_TYPE = -1815;
constexpr int32_t E_TYPE_51 = -22559;
constexpr uint32_t TI_NAMED = 0x1000;

void set_code(rt_sql_state_t *state, int32_t code)
{
    if (state != nullptr) rt_set_sqlcode(code, state->back);
}

int32_t sqlcode_of(rt_sql_state_t *state)
{
    return state != nullptr && state->sqlca != nullptr ? state->sqlca->sqlcode : 0;
}

/* Clears the sqlca as every entry does: false (sqlcode kept) while a
** request of the thread is still outstanding. */
bool begin_call(rt_sql_state_t *state)
{
    if (state == nullptr) return true;
    if (rt_clear_sqlca(state) != 0) return false;
    if (state->sqlca != nullptr) state->sqlca->sqlerrd[2] = 0;
    return true;
}

bool is_coll_type(int32_t sqltype)
{
    int32_t t = sql_type_from_ctype(sqltype & 0xFF);
    return t >= SQL_SET && t <= SQL_COLLECTION;
}

/* The checks' first step for host value v: 1 when it is a collection or
** row value with a descriptor (*d set), 0 when there is nothing more to
** check, else -1814 (no descriptor and its indicator missing or not -1). */
int32_t coll_value_of(const sqlvar *v, const coll_desc_t **d)
{
    if (!is_coll_type(v->sqltype)) return 0;
    *d = reinterpret_cast<const coll_desc_t *>(v->sqlvalue);
    if (*d != nullptr) return 1;
    return v->sqlnull != nullptr && *v->sqlnull == -1 ? 0 : E_NO_DESC;
}

void copy_short_name(char *to, const char *from)
{
    if (from[0] == '\0') return;
    size_t n = strnlen(from, 18);
    memcpy(to, from, n);
    to[n] = '\0';
}

} // namespace

int32_t rt_coll_alloc(int32_t unused, coll_desc_t **out, const coll_typeinfo_entry_t *desc, rt_sql_state_t *state)
{
    (void)unused;
    if (!begin_call(state)) return sqlcode_of(state);
    int32_t count = 0;
    if (desc != nullptr)
        while (desc[count].seqno != 0 && count < INT16_MAX) count++;
    coll_desc_t *d = static_cast<coll_desc_t *>(calloc(1, sizeof(coll_desc_t)));
    if (d == nullptr) {
        set_code(state, E_NOMEM);
        return sqlcode_of(state);
    }
    if (desc != nullptr) {
        coll_typeinfo_t *ti = coll_typeinfo_alloc(count);
        if (ti == nullptr) {
            free(d);
            set_code(state, E_NOMEM);
            return sqlcode_of(state);
        }
        if (count > 0) memcpy(ti->ti_entries, desc, (size_t)count * sizeof(coll_typeinfo_entry_t));
        ti->ti_count = (int16_t)count;
        coll_desc_init(d, ti, 1, nullptr, 0);
        d->cl_flags |= COLL_OWN_TYPEINFO;
    }
    if (state != nullptr) rt_diag_record(state);
    if (out != nullptr) {
        *out = d;
    } else {
        coll_desc_reset(d);
        free(d);
    }
    return sqlcode_of(state);
}

int32_t rt_coll_alloc_api(int32_t unused, coll_desc_t **out, const coll_typeinfo_entry_t *desc)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return rt_coll_alloc(unused, out, desc, state);
}

int32_t rt_coll_alloc_entry(coll_desc_t **out, const coll_typeinfo_short_entry_t *desc)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    if (desc == nullptr) return rt_coll_alloc(0, out, nullptr, state);
    if (rt_clear_sqlca(state) != 0) return sqlcode_of(state);
    int32_t count = 1;
    while (desc[count - 1].seqno != 0 && count < INT16_MAX) count++;
    coll_typeinfo_entry_t *longs = static_cast<coll_typeinfo_entry_t *>(calloc((size_t)count, sizeof *longs));
    if (longs == nullptr) {
        set_code(state, E_NOMEM);
        return sqlcode_of(state);
    }
    for (int32_t i = 0; i < count; i++) {
        const coll_typeinfo_short_entry_t &s = desc[i];
        coll_typeinfo_entry_t &l = longs[i];
        l.seqno = s.seqno;
        l.level_no = s.level_no;
        l.parent_no = s.parent_no;
        l.fieldnmlen = s.fieldnmlen;
        copy_short_name(l.fieldname, s.fieldname);
        l.field_no = s.field_no;
        l.type = s.type;
        l.length = s.length;
        l.xid = s.xid;
        l.flags = s.flags;
        l.xtype_nm_len = s.xtype_nm_len;
        copy_short_name(l.xtype_name, s.xtype_name);
        l.xtype_owner_len = s.xtype_owner_len;
        copy_short_name(l.xtype_owner_name, s.xtype_owner_name);
        l.align = s.align;
        l.srctype = s.srctype;
    }
    int32_t rc = rt_coll_alloc(0, out, longs, state);
    free(longs);
    return rc;
}

int32_t rt_coll_release_handle(coll_desc_t *desc, rt_sql_state_t *state)
{
    if (desc == nullptr || desc->cl_handle == 0) return 0;
    if (state == nullptr) return -1;
    sqli_put_free_handle(desc->cl_handle, state);
    sqli_read_reply(nullptr, 0, state);
    return sqlcode_of(state);
}

int32_t rt_coll_free(coll_desc_t **desc, rt_sql_state_t *state)
{
    if (!begin_call(state)) return sqlcode_of(state);
    if (desc == nullptr || *desc == nullptr) {
        if (state != nullptr) rt_diag_record(state);
        return 0;
    }
    coll_desc_t *d = *desc;
    /* Checked before anything is sent: a value under an open cursor stays
    ** whole, on the server too. */
    int32_t rc = d->cl_curs != nullptr ? COLL_E_ATTACHED : 0;
    if (rc == 0 && d->cl_handle != 0) {
        if (state == nullptr) return -1;
        rc = rt_coll_release_handle(d, state);
        if (rc == 0) d->cl_handle = 0;
    }
    if (rc == 0) rc = coll_desc_reset(d);
    if (rc != 0) {
        set_code(state, rc);
        return rc;
    }
    free(d);
    *desc = nullptr;
    if (state != nullptr) rt_diag_record(state);
    return sqlcode_of(state);
}

int32_t rt_coll_free_entry(coll_desc_t **desc)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return rt_coll_free(desc, state);
}

char *rt_coll_type_text(const sqlvar *var, rt_sql_state_t *state)
{
    (void)state;
    if (var == nullptr || var->sqlvalue == nullptr) return nullptr;
    const coll_desc_t *d = reinterpret_cast<const coll_desc_t *>(var->sqlvalue);
    const coll_typeinfo_t *ti = d->cl_typeinfo != nullptr ? d->cl_typeinfo : d->cl_svr_typeinfo;
    if (ti == nullptr || ti->ti_count <= 0) return nullptr;
    const coll_typeinfo_entry_t &e0 = ti->ti_entries[0];
    if ((uint16_t)e0.type & TI_NAMED) {
        size_t n = strnlen(e0.xtype_name, COLL_NAME_MAX);
        char *s = static_cast<char *>(malloc(n + 1));
        if (s == nullptr) return nullptr;
        memcpy(s, e0.xtype_name, n);
        s[n] = '\0';
        return s;
    }
    char *text = nullptr;
    if (coll_typeinfo_text_ex(ti, 1, &text, 1) != 0) {
        free(text);
        return nullptr;
    }
    return text;
}

int32_t rt_coll_card_isnull(const coll_desc_t *desc, int32_t *isnull)
{
    if (desc == nullptr) return E_NO_DESC;
    if (isnull != nullptr) *isnull = (desc->cl_flags & COLL_ISNULL) ? 1 : 0;
    return desc->cl_cardinality;
}

int32_t rt_coll_check_short_idents(int32_t count, const sqlvar *vars, rt_sql_state_t *state)
{
    for (int32_t i = 0; vars != nullptr && i < count; i++) {
        const sqlvar *v = &vars[i];
        const coll_desc_t *d = nullptr;
        int32_t rc = coll_value_of(v, &d);
        if (rc < 0) {
            set_code(state, rc);
            return rc;
        }
        if (rc == 0) continue;
        const coll_typeinfo_t *ti = coll_typeinfo_of(d);
        for (int32_t k = 0; ti != nullptr && k < ti->ti_count; k++) {
            const coll_typeinfo_entry_t &e = ti->ti_entries[k];
            if (e.fieldnmlen > 18 || e.xtype_nm_len > 18 || e.xtype_owner_len > 8) {
                set_code(state, E_LONG_IDENT);
                return E_LONG_IDENT;
            }
        }
    }
    return 0;
}

int32_t rt_coll_check_values(int32_t count, const sqlvar *vars, rt_sql_state_t *state)
{
    for (int32_t i = 0; vars != nullptr && i < count; i++) {
        const sqlvar *v = &vars[i];
        if ((v->sqltype & 0xFF) == 51) {
            set_code(state, E_TYPE_51);
            return E_TYPE_51;
        }
        const coll_desc_t *d = nullptr;
        int32_t rc = coll_value_of(v, &d);
        if (rc < 0) {
            set_code(state, rc);
            return rc;
        }
        if (rc == 0) continue;
        if (d->cl_typed == 0 && d->cl_typeinfo == nullptr && d->cl_svr_typeinfo == nullptr) {
            set_code(state, E_NO_TYPE);
            return E_NO_TYPE;
        }
    }
    return 0;
}
