/*
** System descriptor areas (see rt_sysdesc.h): ALLOCATE, DEALLOCATE, GET and
** SET DESCRIPTOR over areas kept by name in the thread's SQL state, and
** the value buffers their entries own.
**
** Distrusted: everything the program hands in. Counts are bounded by the
** 16-bit fields that hold them (the area's size is computed in 64 bits),
** names by their 128-character limit, item lists end at their end mark
** and nowhere else, and every host variable is read and written only
** through the conversion layer with the length the item gives. A value of
** an LVARCHAR kind is taken for a var_desc_t only when the entry says it
** holds one (RT_SD_VARDESC, or a buffer made as one here); a plain text
** buffer is never read as pointers.
*/
#include "sqlclient/stmt/rt_sysdesc.h"

#include <cstdlib>
#include <cstring>

#include "oslib/os_string.h"
#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/complex/rt_vardesc.h"
#include "sqlclient/core/rt_hostvar.h"
#include "sqlclient/core/rt_names.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_types.h"

namespace
{

constexpr int32_t E_NOMEM = -406;
constexpr int32_t E_BAD_PREC = -366;
constexpr int32_t E_NO_AREA = -469;
constexpr int32_t E_BAD_COUNT = -470;
constexpr int32_t E_NO_NAME = -471;
constexpr int32_t E_BAD_INDEX = -472;
constexpr int32_t E_NO_STANDARD = -473;
constexpr int32_t E_BAD_ITEM = -474;
constexpr int32_t E_NULL_NO_IND = -475;
constexpr int32_t E_NO_LENGTH = -476;
constexpr int32_t E_NAME_SHORT = -477;
constexpr int32_t E_NO_TYPE = -478;
constexpr int32_t E_NAME_USED = -480;
constexpr int32_t E_NAME_LONG = -483;
constexpr int32_t E_NO_SIZE = -486;
constexpr int32_t E_VARCHAR_LEN = -650;

constexpr int32_t NAME_MAX = 128;

/* Item codes. */
enum {
    IT_TYPE = 1, IT_LENGTH, IT_PRECISION, IT_NULLABLE, IT_INDICATOR, IT_DATA, IT_NAME, IT_SCALE,
    IT_IND_LENGTH, IT_IND_TYPE, IT_IND_DATA, IT_EXTID, IT_EXTNAME, IT_EXTNAME_LEN, IT_OWNER_LEN,
    IT_OWNER, IT_SRCTYPE, IT_SRCID
};

int32_t low(int32_t t) { return t & 0xff; }

bool lvarchar_kind(int32_t t) { return t == SQL_LVARCHAR || t == HOST_LVARCHAR || t == HOST_LVARCHAR_PTR; }

bool char_kind(int32_t t)
{
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_NCHAR || t == SQL_NVARCHAR || t == SQL_LVARCHAR;
}

/* The SQL type a value buffer holds for an entry's sqltype. */
int32_t value_type(int32_t sqltype, int32_t srctype)
{
    int32_t l = low(sqltype);
    if ((sqltype & 0x4000) && (l == SQL_UDTVAR || l == SQL_UDTFIXED)) return SQL_BOOLEAN;
    if (sqltype & 0x2000) return SQL_LVARCHAR;
    if ((sqltype & SQL_FLAG_XID) && srctype != 0) return srctype;
    return l;
}

bool vardesc_type(int32_t t) { return t == SQL_UDTVAR || t == HOST_VARBIN; }

/* Whether the entry's value is a var_desc_t: one made as such by
** descr_item_alloc_value, or an LVARCHAR kind marked as holding one. A
** plain LVARCHAR text buffer is not. */
bool holds_vardesc(const sqlvar *e)
{
    if (vardesc_type(value_type((uint16_t)e->sqltype, e->sqlsrctype))) return true;
    return lvarchar_kind(low((uint16_t)e->sqltype)) && (e->sqlvflags & RT_SD_VARDESC) != 0;
}

/* Frees a buffer made by descr_item_alloc_value for that type. */
void free_buffer(void *buf, int32_t sqltype, int32_t srctype)
{
    if (buf != nullptr && vardesc_type(value_type(sqltype, srctype))) {
        var_desc_t *d = static_cast<var_desc_t *>(buf);
        rt_var_free_data(&d);
    }
    free(buf);
}

int32_t sqlcode(const rt_sql_state_t *st) { return st->sqlca->sqlcode; }

/* Records code unless an error is already recorded (a conversion records
** its own); a success appends the diagnostics record. The SQLCODE. */
int32_t op_end(rt_sql_state_t *st, rt_thread_block_t *block, int32_t code)
{
    if (sqlcode(st) != 0) return sqlcode(st);
    if (code != 0) rt_set_sqlcode(code, block);
    else rt_diag_record(st);
    return sqlcode(st);
}

rt_thread_block_t *calling_block()
{
    rt_thread_block_t *b = rt_thread_state();
    return b != nullptr && b->sql_state != nullptr ? b : nullptr;
}

/* The name's length without trailing blanks, bounded one past the limit. */
int32_t name_length(const char *name)
{
    if (name == nullptr) return 0;
    size_t n = strnlen(name, 4096);
    return trimmed_length(name, (int32_t)n);
}

rt_sysdesc_t *find_area(const char *name, rt_sql_state_t *st)
{
    if (name == nullptr) return nullptr;
    return static_cast<rt_sysdesc_t *>(rt_descr_name_find(name, st));
}

void free_owned(sqlvar *e, rt_thread_block_t *block)
{
    descr_item_free_value(e, block);
    if (e->sqlvflags & RT_SD_OWN_INDVALUE) free_buffer(e->sqlindvalue, (uint16_t)e->sqlindtype, 0);
    if (e->sqlvflags & RT_SD_OWN_NAME) free(e->sqlname);
    if (e->sqlvflags & RT_SD_OWN_EXTOWNER) free(e->sqlextowner);
    if (e->sqlvflags & RT_SD_OWN_EXTNAME) free(e->sqlextname);
    e->sqlindvalue = e->sqlname = e->sqlextowner = e->sqlextname = nullptr;
    e->sqlvflags &= ~(RT_SD_OWN_INDVALUE | RT_SD_OWN_NAME | RT_SD_OWN_EXTOWNER | RT_SD_OWN_EXTNAME);
}

/* Stores a number into an item's variable as a 32-bit (or 16-bit)
** integer: 0 or the conversion's error (recorded by it). */
int32_t put_int(int32_t v, const descr_item_t *it, rt_thread_block_t *block)
{
    return rt_convert_any(&v, HOST_INT, 4, it->host_addr, it->host_type, it->host_len, block);
}

int32_t put_short(int32_t v, const descr_item_t *it, rt_thread_block_t *block)
{
    int16_t s = (int16_t)v;
    return rt_convert_any(&s, HOST_SHORT, 2, it->host_addr, it->host_type, it->host_len, block);
}

int32_t get_int(const descr_item_t *it, int32_t *out, rt_thread_block_t *block)
{
    *out = 0;
    return rt_convert_any(it->host_addr, it->host_type, it->host_len, out, HOST_INT, 4, block);
}

int32_t get_short(const descr_item_t *it, int32_t *out, rt_thread_block_t *block)
{
    int16_t s = 0;
    int32_t rc = rt_convert_any(it->host_addr, it->host_type, it->host_len, &s, HOST_SHORT, 2, block);
    *out = s;
    return rc;
}

/* Standard SQL descriptor numbering: -1 for a code that has none. */
int32_t to_standard(int32_t t)
{
    switch (t) {
    case SQL_CHAR: return 1;
    case SQL_SMALLINT: return 5;
    case SQL_INTEGER: return 4;
    case SQL_FLOAT: return 6;
    case SQL_DECIMAL: return 3;
    default: return -1;
    }
}

int32_t from_standard(int32_t t)
{
    switch (t) {
    case 1: return SQL_CHAR;
    case 3: return SQL_DECIMAL;
    case 4: return SQL_INTEGER;
    case 5: return SQL_SMALLINT;
    case 6: return SQL_FLOAT;
    default: return -1;
    }
}

/* The type item of GET: the low byte with the extended-type bits. */
int32_t type_item(int16_t sqltype) { return sqltype == -1 ? -1 : ((uint16_t)sqltype & (0xff | 0x7800)); }

/* The start of GET and SET: the named area, with the index (or the COUNT
** form's first item) checked. Null when the call ends here with *result. */
sqlda *item_op_begin(rt_thread_block_t *block, const char *name, int32_t index, const descr_item_t *items,
                     rt_sql_state_t **stp, int32_t *result)
{
    rt_sql_state_t *st = rt_call_begin(block, result);
    *stp = st;
    if (st == nullptr) return nullptr;
    rt_sysdesc_t *area = find_area(name, st);
    if (area == nullptr) {
        *result = op_end(st, block, E_NO_AREA);
        return nullptr;
    }
    sqlda *a = &area->sd_area;
    bool bad = items == nullptr || (index == -1 ? items[0].item != 0 : (index < 1 || index > a->sqldalloc));
    if (bad) {
        *result = op_end(st, block, E_BAD_INDEX);
        return nullptr;
    }
    return a;
}

/* GET of one item into its variable. A value cut to fit the variable
** leaves its full length in *cut (kept at its largest over the list). */
void get_item(const sqlvar *e, const descr_item_t *it, int32_t standard, int16_t *cut, rt_thread_block_t *block)
{
    int16_t ind = 0;
    int32_t t = low((uint16_t)e->sqltype);
    bool decimal = t == SQL_DECIMAL || t == SQL_MONEY;
    switch (it->item) {
    case IT_TYPE:
    case IT_IND_TYPE: {
        int32_t v = it->item == IT_TYPE ? type_item(e->sqltype) : e->sqlindtype;
        int32_t mapped = standard ? to_standard(v) : v;
        /* An unmapped value is still given to the program. */
        put_int(mapped != -1 ? mapped : v, it, block);
        if (standard && mapped == -1 && block->sql_state->sqlca->sqlcode == 0)
            rt_set_sqlcode(E_NO_STANDARD, block);
        break;
    }
    case IT_LENGTH: {
        int32_t len = e->sqllen;
        if (len == 0 && e->sqlvalue != nullptr && (lvarchar_kind(t) || t == SQL_UDTVAR || t == HOST_VARBIN) &&
            holds_vardesc(e))
            len = reinterpret_cast<const var_desc_t *>(e->sqlvalue)->used;
        put_int(len, it, block);
        break;
    }
    case IT_PRECISION: put_int(decimal ? (e->sqllen >> 8) & 0xff : 0, it, block); break;
    case IT_NULLABLE: put_int((e->sqltype & SQL_FLAG_NOTNULL) ? 0 : 1, it, block); break;
    case IT_INDICATOR: put_short(e->sqlnull != nullptr ? *e->sqlnull : 0, it, block); break;
    case IT_DATA: {
        /* An LVARCHAR value held in a var_desc_t is read through it, never
        ** as the text of its fields. */
        int32_t from = lvarchar_kind(t) && holds_vardesc(e) ? HOST_LVARCHAR_PTR : t;
        rt_convert_any_ind(e->sqlvalue, from, e->sqllen, it->host_addr, low(it->host_type), it->host_len, &ind,
                           block);
        if (ind > *cut) *cut = ind;
        break;
    }
    case IT_NAME: descr_text_to_host(e->sqlname, it, block); break;
    case IT_SCALE: put_int(decimal ? e->sqllen & 0xff : 0, it, block); break;
    case IT_IND_LENGTH: put_short(e->sqlindlen, it, block); break;
    case IT_IND_DATA:
        rt_convert_any_ind(e->sqlindvalue, e->sqlindtype, e->sqlindlen, it->host_addr, it->host_type, it->host_len,
                           &ind, block);
        if (ind > *cut) *cut = ind;
        break;
    case IT_EXTID: put_int(e->sqlextid, it, block); break;
    case IT_EXTNAME: descr_text_to_host(e->sqlextname, it, block); break;
    case IT_EXTNAME_LEN: put_short(e->sqlextnamelen, it, block); break;
    case IT_OWNER_LEN: put_short(e->sqlextownerlen, it, block); break;
    case IT_OWNER: descr_text_to_host(e->sqlextowner, it, block); break;
    case IT_SRCTYPE: put_short(e->sqlsrctype, it, block); break;
    case IT_SRCID: put_int(e->sqlsrcid, it, block); break;
    default: rt_set_sqlcode(E_BAD_ITEM, block); break;
    }
}

/* What the items of one SET asked for. */
struct SetNotes {
    bool type_given = false;
    int32_t type = -1;            /* the noted type */
    bool len_given = false;
    int32_t len = 0;
    bool prec_given = false;
    int32_t prec = 0;
    bool scale_given = false;
    int32_t scale = 0;
    int32_t notnull = 0;          /* the NOT NULL bit asked for */
    bool ind_given = false;       /* item 5 */
    const descr_item_t *data = nullptr;
    const descr_item_t *ind_data = nullptr;
    bool indtype_given = false;
    int32_t old_indtype = -1;     /* the entry's indicator type before */
    bool indlen_given = false;
    int32_t indlen = 0;
    bool extname_set = false, extname_len_given = false;
    bool owner_set = false, owner_len_given = false;
};

/* An owned copy of the item's text replaces *field (bit says it is ours). */
int32_t set_text(char **field, int32_t bit, sqlvar *e, const descr_item_t *it, rt_sql_state_t *st)
{
    char *copy = nullptr;
    int32_t rc = descr_text_from_host(&copy, it, st);
    if (rc != 0) return rc;
    if (e->sqlvflags & bit) free(*field);
    *field = copy;
    e->sqlvflags |= bit;
    return 0;
}

/* SET of one item: 0 or the code (already recorded unless it is returned
** by a check of this function). */
int32_t set_item(sqlvar *e, const descr_item_t *it, int32_t standard, SetNotes &n, rt_sql_state_t *st)
{
    rt_thread_block_t *block = st->back;
    int32_t v = 0;
    int32_t rc = 0;
    switch (it->item) {
    case IT_TYPE:
    case IT_IND_TYPE:
        if ((rc = get_int(it, &v, block)) != 0) return rc;
        if (standard) {
            v = from_standard(v);
            if (v == -1) return E_NO_STANDARD;
        }
        if (it->item == IT_TYPE) {
            e->sqltype = (int16_t)v;
            n.type_given = true;
            n.type = v;
        } else {
            e->sqlindtype = (int16_t)v;
            n.indtype_given = true;
        }
        return 0;
    case IT_LENGTH:
        if ((rc = get_int(it, &v, block)) != 0) return rc;
        n.len_given = true;
        n.len = v;
        if (v != -1) e->sqlvflags &= ~RT_SD_LEN_FROM_DATA;
        return 0;
    case IT_PRECISION:
        if ((rc = get_int(it, &v, block)) != 0) return rc;
        n.prec_given = true;
        n.prec = v;
        return 0;
    case IT_NULLABLE:
        if ((rc = get_int(it, &v, block)) != 0) return rc;
        n.notnull = v == 0 ? SQL_FLAG_NOTNULL : 0;
        return 0;
    case IT_INDICATOR:
        if ((rc = get_short(it, &v, block)) != 0) return rc;
        if (e->sqlnull != nullptr) *e->sqlnull = (int16_t)v;
        n.ind_given = true;
        return 0;
    case IT_DATA:
        n.data = it;
        if (low(it->host_type) == HOST_LVARCHAR_PTR) e->sqlvflags |= RT_SD_VARDESC;
        return 0;
    case IT_NAME: return set_text(&e->sqlname, RT_SD_OWN_NAME, e, it, st);
    case IT_SCALE:
        if ((rc = get_int(it, &v, block)) != 0) return rc;
        n.scale_given = true;
        n.scale = v;
        return 0;
    case IT_IND_LENGTH:
        if ((rc = get_int(it, &v, block)) != 0) return rc;
        n.indlen_given = true;
        n.indlen = v;
        return 0;
    case IT_IND_DATA: n.ind_data = it; return 0;
    case IT_EXTID:
        if ((rc = get_int(it, &v, block)) != 0) return rc;
        e->sqlextid = v;
        return 0;
    case IT_EXTNAME:
        if ((rc = set_text(&e->sqlextname, RT_SD_OWN_EXTNAME, e, it, st)) != 0) return rc;
        n.extname_set = true;
        return 0;
    case IT_EXTNAME_LEN:
        if ((rc = get_short(it, &v, block)) != 0) return rc;
        e->sqlextnamelen = (int16_t)v;
        n.extname_len_given = true;
        return 0;
    case IT_OWNER_LEN:
        if ((rc = get_short(it, &v, block)) != 0) return rc;
        e->sqlextownerlen = (int16_t)v;
        n.owner_len_given = true;
        return 0;
    case IT_OWNER:
        if ((rc = set_text(&e->sqlextowner, RT_SD_OWN_EXTOWNER, e, it, st)) != 0) return rc;
        n.owner_set = true;
        return 0;
    case IT_SRCTYPE:
        if ((rc = get_short(it, &v, block)) != 0) return rc;
        e->sqlsrctype = (int16_t)v;
        return 0;
    case IT_SRCID:
        if ((rc = get_int(it, &v, block)) != 0) return rc;
        e->sqlsrcid = v;
        return 0;
    default: return E_BAD_ITEM;
    }
}

/* The length a DATA or indicator DATA item brings for a character entry:
** its host length, less the terminator of a plain host variable. */
int32_t length_from_item(const descr_item_t *it) { return it->host_len - (it->host_type < 200 ? 1 : 0); }

/* The data item converted into the entry's value. */
int32_t store_data(sqlvar *e, const SetNotes &n, int32_t type, bool varchar256, rt_sql_state_t *st)
{
    rt_thread_block_t *block = st->back;
    const descr_item_t *it = n.data;
    if (lvarchar_kind(low(type)) || lvarchar_kind(low(it->host_type))) {
        /* The program's own value is handed over. */
        descr_item_free_value(e, block);
        e->sqlvalue = static_cast<char *>(it->host_addr);
        if (it->host_len == 0) e->sqllen = 0;
    } else {
        int32_t vt = value_type(type, e->sqlsrctype);
        if (varchar256) e->sqllen = 256;
        int32_t h = low(it->host_type);
        if ((h == HOST_DATETIME || h == HOST_INTERVAL) && it->host_len != 0) {
            if (it->host_addr == nullptr || it->host_len < 0) return E_NO_SIZE;
            char text[256];
            size_t k = strnlen(static_cast<const char *>(it->host_addr), (size_t)it->host_len);
            if (k >= sizeof text) k = sizeof text - 1;
            memcpy(text, it->host_addr, k);
            text[k] = '\0';
            dtime_t rec;
            memset(&rec, 0, sizeof rec);
            rec.dt_qualifier = it->qualifier;
            int32_t rc = h == HOST_DATETIME ? dtime_from_text_ctx(text, &rec, block)
                                            : intv_from_text(text, reinterpret_cast<intrvl_t *>(&rec));
            if (rc != 0) return rc;
            if (rt_convert_any(&rec, h, it->qualifier, e->sqlvalue, vt, e->sqllen, block) != 0)
                return sqlcode(st);
        } else {
            /* A character entry of length n holds n characters: the
            ** conversion is given room for them and the terminator (the
            ** buffer has length + 1 bytes). A VARCHAR raised to 256 holds
            ** its 255. */
            int32_t len = e->sqllen;
            bool text_kind = vt == SQL_CHAR || vt == SQL_NCHAR || vt == SQL_VARCHAR || vt == SQL_NVARCHAR;
            if (text_kind && !varchar256) len++;
            int16_t cut = 0;
            if (rt_convert_any_ind(it->host_addr, it->host_type, it->host_len, e->sqlvalue, vt, len, &cut, block) !=
                0)
                return sqlcode(st);
            if (cut > 0) {
                /* A longer value is cut to the entry's length, never
                ** silently: warning 1 and the full length as the indicator. */
                if (st->sqlca != nullptr) st->sqlca->sqlwarn[1] = st->sqlca->sqlwarn[0] = 'W';
                rt_diag_add_warning_code(1, block);
                if (e->sqlnull != nullptr) *e->sqlnull = cut;
                return 0;
            }
        }
    }
    if (!n.ind_given && e->sqlnull != nullptr) *e->sqlnull = 0;
    return 0;
}

/* Steps after the item list of SET: the lengths, the checks, the buffers
** and the values. 0 or the code. */
int32_t set_finish(sqlvar *e, SetNotes &n, int16_t old_sqltype, rt_sql_state_t *st)
{
    rt_thread_block_t *block = st->back;
    int32_t old_type = old_sqltype == -1 ? -1 : low((uint16_t)old_sqltype);
    int32_t type = n.type_given ? n.type : old_type;
    if (n.type_given && char_kind(low(n.type)) && !n.len_given) return E_NO_LENGTH;
    if (n.indtype_given && char_kind(low(e->sqlindtype)) && !n.indlen_given) return E_NO_LENGTH;

    bool varchar256 = false;
    if (low(type) == SQL_VARCHAR && n.len_given && n.len > 255) {
        if (n.len > 256) return E_VARCHAR_LEN;
        n.len = 255;
        varchar256 = true;
    }

    bool len_positive = n.len_given && n.len > 0;
    if (n.data != nullptr && !len_positive && char_kind(low(type))) {
        if (e->sqllen == 0 || (e->sqlvflags & RT_SD_LEN_FROM_DATA)) {
            e->sqllen = length_from_item(n.data);
            e->sqlvflags &= ~RT_SD_LEN_FROM_DATA;
        }
    } else if (n.len_given && n.len != -1) {
        e->sqllen = n.len;
    }
    if (n.ind_data != nullptr && !(n.indlen_given && n.indlen > 0) && char_kind(low(e->sqlindtype)))
        e->sqlindlen = (int16_t)length_from_item(n.ind_data);
    else if (n.indlen_given && n.indlen != -1)
        e->sqlindlen = (int16_t)n.indlen;

    if (type == SQL_DECIMAL || type == SQL_MONEY) {
        if (n.scale_given) {
            if (n.scale < 0 || (!n.prec_given && n.scale > 32 && n.scale != 255)) return E_BAD_PREC;
            e->sqllen = (e->sqllen & 0xff00) + n.scale;
        }
        if (n.prec_given) {
            if (n.prec < 1 || n.prec > 32 || (n.scale_given && n.scale != 255 && n.prec < n.scale))
                return E_BAD_PREC;
            e->sqllen = (n.prec << 8) | (e->sqllen & 0xff);
        }
    }
    if (e->sqltype == -1) return E_NO_TYPE;

    int16_t new_type = (int16_t)(e->sqltype | n.notnull);
    /* The old value is released by the type it was made for. */
    if (old_type != -1 && low((uint16_t)new_type) != old_type) e->sqltype = old_sqltype;
    descr_item_free_value(e, block);
    e->sqltype = new_type;

    if (!lvarchar_kind(low(type)) && !(type & 0x2000)) {
        void *buf = nullptr;
        int32_t rc = descr_item_alloc_value(&buf, type, varchar256 ? 256 : e->sqllen, e->sqlsrctype);
        if (rc != 0) return rc;
        e->sqlvalue = static_cast<char *>(buf);
        e->sqlvflags |= RT_SD_OWN_VALUE;
    }
    if (n.indtype_given) {
        /* The old buffer was made for the indicator type before this SET. */
        if (e->sqlvflags & RT_SD_OWN_INDVALUE) free_buffer(e->sqlindvalue, n.old_indtype, 0);
        e->sqlindvalue = nullptr;
        e->sqlvflags &= ~RT_SD_OWN_INDVALUE;
        void *buf = nullptr;
        int32_t rc = descr_item_alloc_value(&buf, e->sqlindtype, e->sqlindlen, 0);
        if (rc != 0) return rc;
        e->sqlindvalue = static_cast<char *>(buf);
        e->sqlindvalue[0] = 0;
        e->sqlvflags |= RT_SD_OWN_INDVALUE;
    }
    if (n.ind_data != nullptr) {
        int32_t len = e->sqlindlen;
        if (!(n.indlen_given && n.indlen > 0) && e->sqlindtype == SQL_CHAR) len++;
        if (rt_convert_any(n.ind_data->host_addr, n.ind_data->host_type, n.ind_data->host_len, e->sqlindvalue,
                           e->sqlindtype, len, block) != 0)
            return sqlcode(st);
    }
    if (n.data != nullptr) {
        int32_t rc = store_data(e, n, type, varchar256, st);
        if (rc != 0) return rc;
    }
    if (n.extname_set && !n.extname_len_given && e->sqlextname != nullptr)
        e->sqlextnamelen = (int16_t)strnlen(e->sqlextname, 0x7fff);
    if (n.owner_set && !n.owner_len_given && e->sqlextowner != nullptr)
        e->sqlextownerlen = (int16_t)strnlen(e->sqlextowner, 0x7fff);
    return 0;
}

} // namespace

/* ---- value buffers ---- */

int32_t descr_item_alloc_value(void **out, int32_t sqltype, int32_t length, int32_t srctype)
{
    int32_t t = value_type(sqltype, srctype);
    if (vardesc_type(t)) {
        var_desc_t *d = nullptr;
        if (rt_var_alloc(&d) != 0) return E_NOMEM;
        *out = d;
        return 0;
    }
    int32_t size = sql_type_mem_size(t, length);
    if (size <= 0) return E_NO_SIZE;
    size_t bytes = length > size ? (size_t)length + 1 : (size_t)size;
    void *buf = calloc(bytes, 1);
    if (buf == nullptr) return E_NOMEM;
    *out = buf;
    return 0;
}

void descr_item_free_value(sqlvar *e, rt_thread_block_t *block)
{
    if (e == nullptr || e->sqlvalue == nullptr || !(e->sqlvflags & RT_SD_OWN_VALUE)) return;
    int32_t t = value_type((uint16_t)e->sqltype, e->sqlsrctype);
    if (holds_vardesc(e)) {
        var_desc_t *d = reinterpret_cast<var_desc_t *>(e->sqlvalue);
        rt_var_free_data(&d);
        free(d);
    } else if (t >= SQL_SET && t <= SQL_COLLECTION) {
        coll_desc_t *c = reinterpret_cast<coll_desc_t *>(e->sqlvalue);
        rt_coll_free(&c, block != nullptr ? block->sql_state : nullptr);
        if (c != nullptr) return; /* still in use: kept, with its bit */
    } else if (t == SQL_BYTE || t == SQL_TEXT) {
        /* The locator, and the memory buffer the runtime made for it; a
        ** buffer or file the program gave stays the program's. */
        loc_t *loc = reinterpret_cast<loc_t *>(e->sqlvalue);
        if (loc->kind == LOC_MEMORY && (loc->mem_flags & LOC_ALLOC)) free(loc->mem_buffer);
        free(loc);
    } else {
        free(e->sqlvalue);
    }
    e->sqlvalue = nullptr;
    e->sqlvflags &= ~RT_SD_OWN_VALUE;
}

void descr_item_free_value_cur(sqlvar *e)
{
    rt_thread_block_t *b = calling_block();
    if (b != nullptr) descr_item_free_value(e, b);
}

/* ---- texts ---- */

int32_t descr_text_to_host(const char *text, const descr_item_t *item, rt_thread_block_t *block)
{
    if (text == nullptr) text = "";
    int32_t len = (int32_t)strnlen(text, 0x7fffffff);
    int32_t rc = 0;
    if (item->host_len < len) {
        rt_set_sqlcode(E_NAME_SHORT, block);
        rc = E_NAME_SHORT;
    }
    int32_t c = rt_convert_any(text, HOST_CHAR, len, item->host_addr, item->host_type, item->host_len, block);
    return c != 0 ? c : rc;
}

int32_t descr_text_from_host(char **out, const descr_item_t *item, rt_sql_state_t *st)
{
    int32_t len = item->host_len > 0 ? item->host_len : 0;
    char *buf = static_cast<char *>(calloc((size_t)len + 1, 1));
    if (buf == nullptr) {
        rt_set_sqlcode(E_NOMEM, st->back);
        return sqlcode(st);
    }
    if (rt_convert_any(item->host_addr, item->host_type, item->host_len, buf, HOST_CHAR, len + 1, st->back) != 0) {
        free(buf);
        return sqlcode(st);
    }
    *out = buf;
    return 0;
}

int32_t descr_items_widen(const descr_item_short_t *list, descr_item_t **out, int32_t count_hint)
{
    (void)count_hint;
    if (list == nullptr) return 0;
    size_t count = 0;
    while (list[count].item != 0 || list[count].host_type != 0) count++;
    auto *wide = static_cast<descr_item_t *>(calloc(count + 1, sizeof(descr_item_t)));
    if (wide == nullptr) {
        rt_set_error(E_NOMEM);
        return -1;
    }
    for (size_t i = 0; i < count; i++) {
        wide[i].host_addr = list[i].host_addr;
        wide[i].item = list[i].item;
        wide[i].host_type = list[i].host_type;
        wide[i].host_len = list[i].host_len;
        wide[i].qualifier = list[i].qualifier;
    }
    *out = wide;
    return 0;
}

/* ---- the four operations ---- */

int32_t rt_descr_allocate_st(const char *name, int32_t count, rt_thread_block_t *block)
{
    int32_t early;
    rt_sql_state_t *st = rt_call_begin(block, &early);
    if (st == nullptr) return early;
    if (count <= 0 || count > RT_SYSDESC_MAX) return op_end(st, block, E_BAD_COUNT);
    int32_t n = name_length(name);
    if (n == 0) return op_end(st, block, E_NO_NAME);
    if (n > NAME_MAX) return op_end(st, block, E_NAME_LONG);
    if (find_area(name, st) != nullptr) return op_end(st, block, E_NAME_USED);

    uint64_t size = sizeof(rt_sysdesc_t) + (uint64_t)count * (sizeof(sqlvar) + sizeof(int16_t));
    auto *area = static_cast<rt_sysdesc_t *>(calloc(1, (size_t)size));
    if (area == nullptr) return op_end(st, block, E_NOMEM);
    char shortened[NAME_MAX + 1];
    memcpy(shortened, name, (size_t)n);
    shortened[n] = '\0';
    rt_name_shorten(shortened, (int32_t)sizeof shortened, 1);
    snprintf(area->sd_area.sqldname, SQLDA_NAME_SIZE, "%.*s", (int)(SQLDA_NAME_SIZE - 1), shortened);
    if (!rt_descr_name_add(name, (int32_t)strlen(name), area, st)) {
        free(area);
        return op_end(st, block, E_NOMEM);
    }
    auto *entries = reinterpret_cast<sqlvar *>(area + 1);
    auto *slots = reinterpret_cast<int16_t *>(entries + count);
    area->sd_area.sqld = area->sd_area.sqldalloc = (int16_t)count;
    area->sd_area.sqlvarp = entries;
    for (int32_t i = 0; i < count; i++) {
        entries[i].sqltype = -1;
        entries[i].sqlindtype = -1;
        slots[i] = -1;
        entries[i].sqlnull = &slots[i];
    }
    return op_end(st, block, 0);
}

int32_t rt_descr_allocate(const char *name, int32_t count)
{
    rt_thread_block_t *b = calling_block();
    return b != nullptr ? rt_descr_allocate_st(name, count, b) : -1;
}

int32_t rt_descr_deallocate_st(const char *name, rt_thread_block_t *block)
{
    int32_t early;
    rt_sql_state_t *st = rt_call_begin(block, &early);
    if (st == nullptr) return early;
    if (name_length(name) == 0) return op_end(st, block, E_NO_NAME);
    auto *area = static_cast<rt_sysdesc_t *>(rt_descr_name_remove(name, st));
    if (area == nullptr) return op_end(st, block, E_NO_AREA);
    for (int32_t i = 0; i < area->sd_area.sqldalloc; i++) free_owned(&area->sd_area.sqlvarp[i], block);
    free(area);
    return op_end(st, block, 0);
}

int32_t rt_descr_deallocate(const char *name)
{
    rt_thread_block_t *b = calling_block();
    return b != nullptr ? rt_descr_deallocate_st(name, b) : -1;
}

int32_t rt_descr_get_st(int32_t unused, const char *name, int32_t index, descr_item_t *items, int32_t standard,
                        rt_thread_block_t *block)
{
    (void)unused;
    rt_sql_state_t *st;
    int32_t result;
    sqlda *a = item_op_begin(block, name, index, items, &st, &result);
    if (a == nullptr) return result;
    if (index == -1) {
        put_short(a->sqld, &items[0], block);
        return op_end(st, block, 0);
    }
    const sqlvar *e = &a->sqlvarp[index - 1];
    bool data = false, ind = false;
    int16_t cut = 0;
    for (const descr_item_t *it = items; it->item != 0 && sqlcode(st) == 0; it++) {
        data = data || it->item == IT_DATA;
        ind = ind || it->item == IT_INDICATOR;
        get_item(e, it, standard, &cut, block);
    }
    if (sqlcode(st) == 0 && cut > 0) {
        /* A value cut to fit its variable is never cut silently, as a
        ** FETCH into a short variable: warning 1, and the full length in
        ** every INDICATOR item of the same GET, before or after the DATA. */
        if (st->sqlca != nullptr) st->sqlca->sqlwarn[1] = st->sqlca->sqlwarn[0] = 'W';
        rt_diag_add_warning_code(1, block);
        for (const descr_item_t *it = items; it->item != 0; it++)
            if (it->item == IT_INDICATOR) put_short(cut, it, block);
    }
    if (sqlcode(st) == 0 && data && !ind && e->sqlnull != nullptr && *e->sqlnull == -1)
        return op_end(st, block, E_NULL_NO_IND);
    return op_end(st, block, 0);
}

int32_t rt_descr_get(int32_t unused, const char *name, int32_t index, descr_item_t *items, int32_t standard)
{
    rt_thread_block_t *b = calling_block();
    return b != nullptr ? rt_descr_get_st(unused, name, index, items, standard, b) : -1;
}

int32_t rt_descr_set_st(int32_t unused, const char *name, int32_t index, descr_item_t *items, int32_t standard,
                        rt_thread_block_t *block)
{
    (void)unused;
    rt_sql_state_t *st;
    int32_t result;
    sqlda *a = item_op_begin(block, name, index, items, &st, &result);
    if (a == nullptr) return result;
    if (index == -1) {
        int32_t v = 0;
        if (get_int(&items[0], &v, block) != 0) return sqlcode(st);
        if (v < 1 || v > a->sqldalloc) return op_end(st, block, E_BAD_INDEX);
        a->sqld = (int16_t)v;
        return op_end(st, block, 0);
    }
    sqlvar *e = &a->sqlvarp[index - 1];
    int16_t old_sqltype = e->sqltype;
    SetNotes n;
    n.notnull = e->sqltype != -1 ? (e->sqltype & SQL_FLAG_NOTNULL) : 0;
    n.old_indtype = (uint16_t)e->sqlindtype;
    for (const descr_item_t *it = items; it->host_type != 0; it++) {
        int32_t rc = set_item(e, it, standard, n, st);
        if (rc == 0 && sqlcode(st) != 0) return sqlcode(st);
        if (rc != 0) return op_end(st, block, rc);
    }
    return op_end(st, block, set_finish(e, n, old_sqltype, st));
}

int32_t rt_descr_set(int32_t unused, const char *name, int32_t index, descr_item_t *items, int32_t standard)
{
    rt_thread_block_t *b = calling_block();
    return b != nullptr ? rt_descr_set_st(unused, name, index, items, standard, b) : -1;
}
