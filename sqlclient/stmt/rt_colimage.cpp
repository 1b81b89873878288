/*
** Column images of host values (see rt_colimage.h). An insert cursor keeps
** whole rows in the stored form fetched rows arrive in: big-endian numbers,
** blank-padded CHAR, a length byte before VARCHAR, the variable-length item
** (flag, 4-byte length, bytes) for LVARCHAR, BOOLEAN and opaque types, each
** type's NULL pattern. The common pairs of host type and column type are
** written here directly; every other pair goes through a typed value and
** the runtime's general conversion into a scratch image first, which is
** measured and then copied.
**
** What is distrusted: the program's values and the room left. A text is
** read up to its terminator but never past a positive declared length; a
** negative length of a fixed opaque value or of a variable-data descriptor
** is -415; every image is measured against the room before it is written;
** the program's variables are never written.
*/
#include "sqlclient/stmt/rt_colimage.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/rt_lo.h"
#include "sqlclient/complex/rt_varlen.h"
#include "sqlclient/core/rt_hostvar.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_put.h"
#include "sqlclient/stmt/rt_rowsize.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_host.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_stored.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value_as.h"
#include "sqlclient/types/stored_form.h"

namespace
{

constexpr int32_t E_NO_DATA = -419;
constexpr int32_t LVARCHAR_SHORT = 2048;
constexpr int32_t LVARCHAR_LONG = 32739;

void be16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
void be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}
void be64(uint8_t *p, uint64_t v)
{
    be32(p, (uint32_t)(v >> 32));
    be32(p + 4, (uint32_t)v);
}
uint32_t ld32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

rt_thread_block_t *block_of(rt_sql_state_t *state) { return state != nullptr ? state->back : rt_thread_state(); }

void set_code(rt_sql_state_t *state, int32_t code)
{
    rt_thread_block_t *b = block_of(state);
    if (b != nullptr) rt_set_sqlcode(code, b);
}

/* The insert cursor's failure routine: the buffered rows go first, then
** the code; -1. */
int32_t fail(rt_statement_t *stmt, int32_t code, rt_sql_state_t *state)
{
    if (stmt != nullptr && state != nullptr) rt_put_flush_pending(stmt, code, state);
    return -1;
}

bool varchar_flag(const rt_sql_state_t *state)
{
    return state != nullptr && state->connection != nullptr && state->connection->varchar_pad != 0;
}

int32_t lvarchar_limit(const rt_sql_state_t *state)
{
    return state != nullptr && state->connection != nullptr && (state->connection->caps[4] & 0x04) != 0
               ? LVARCHAR_LONG
               : LVARCHAR_SHORT;
}

int32_t float_order(const rt_sql_state_t *state)
{
    if (state == nullptr || state->connection == nullptr || state->connection->stream == nullptr) return 0;
    return state->connection->stream->data_mode == 1 ? FLOAT_ORDER_MSB_FIRST : 0;
}

/* The length of a host text: declared bytes for a fixed text, else up to
** its terminator but never past a positive declared length. */
int32_t text_length(const char *text, int32_t host, int32_t sqllen)
{
    if (text == nullptr) return 0;
    if (host == HOST_FIXCHAR) return sqllen > 0 ? sqllen : 0;
    size_t bound = sqllen > 0 ? (size_t)sqllen : (size_t)INT32_MAX;
    return (int32_t)strnlen(text, bound);
}

bool null_decided_by_value(int32_t host)
{
    return !(host == HOST_CHAR || host == HOST_FIXCHAR || host == HOST_STRING || host == HOST_VARCHAR ||
             host == HOST_LVARCHAR);
}

/* The value's NULL-ness by its indicator, else its NULL pattern. *no_data
** is set for a value without data that is not NULL. */
[[gnu::always_inline]] inline bool value_is_null(const sqlvar *var, int32_t code, rt_sql_state_t *state, bool *no_data)
{
    *no_data = false;
    bool have = false;
    int16_t ind = 0;
    if (var->sqlnull != nullptr) {
        ind = *var->sqlnull;
        have = true;
    } else if (var->sqlindvalue != nullptr) {
        rt_indicator_read(var->sqlindtype, var->sqlindvalue, var->sqlindlen, &ind, block_of(state));
        have = true;
    }
    if (have && ind < 0) return true;
    if (var->sqlvalue == nullptr) {
        *no_data = true;
        return false;
    }
    if (have && ind > 0) return false;
    if (!have || null_decided_by_value(code)) return is_null_value(code, var->sqlvalue) != 0;
    return false;
}

/* The stored size of a fixed column image, or -1 for the self-sized ones. */
int32_t fixed_size(int32_t c, int32_t collen)
{
    switch (c) {
    case SQL_LVARCHAR: case SQL_BOOLEAN: case SQL_UDTVAR: case SQL_UDTFIXED:
    case SQL_SET: case SQL_MULTISET: case SQL_LIST: case SQL_ROW: case SQL_COLLECTION:
        return -1;
    default: return value_stored_size(c, collen);
    }
}

/* Cuts a text to fit m bytes in whole characters: 0 with *kept, or the
** sqlcode of a refusal. */
int32_t cut(const char *text, int32_t n, int32_t m, int32_t *kept, rt_sql_state_t *state)
{
    if (m < 0) m = 0;
    if (n <= m) {
        *kept = n;
        return 0;
    }
    int32_t rc = rt_mb_truncate_length(text, n, m, kept, state);
    if (rc != 0) return rc;
    if (*kept > m) *kept = m;
    if (*kept < 0) *kept = 0;
    return 0;
}

enum Outcome { DONE, GENERIC, FAILED };

/* Writes a direct pair's image. On FAILED *code holds the result. (Inlined
** into both callers: the row packer's loop calls it for every value.) */
[[gnu::always_inline]] inline Outcome direct_image(rt_statement_t *stmt, const sqlvar *var, int32_t host, int32_t c, int32_t collen, bool null,
                     uint8_t *dst, int64_t room, rt_sql_state_t *state, int32_t *used, int32_t *code)
{
    const char *data = var->sqlvalue;
    auto too_small = [&](int64_t need) {
        if (need <= room) return false;
        set_code(state, RT_E_IMAGE_ROOM);
        *code = -1;
        return true;
    };

    switch (c) {
    case SQL_CHAR: case SQL_NCHAR: {
        if (collen < 0 || too_small(collen)) return collen < 0 ? GENERIC : FAILED;
        if (null) {
            if (collen > 0) {
                dst[0] = 0;
                memset(dst + 1, ' ', (size_t)collen - 1);
            }
        } else {
            int32_t n = text_length(data, host, var->sqllen), kept = 0;
            int32_t rc = cut(data, n, collen, &kept, state);
            if (rc != 0) {
                *code = rc;
                return FAILED;
            }
            memcpy(dst, data, (size_t)kept);
            memset(dst + kept, ' ', (size_t)(collen - kept));
        }
        *used = collen;
        return DONE;
    }
    case SQL_SMALLINT: {
        if (too_small(2)) return FAILED;
        int32_t v = INT16_MIN;
        if (!null) {
            if (host == HOST_SHORT) {
                int16_t x;
                memcpy(&x, data, 2);
                v = x;
            } else {
                int32_t x;
                memcpy(&x, data, 4);
                /* A 4-byte value that a SMALLINT cannot hold is left to the
                ** general conversion, which reports it. */
                if (x < -32767 || x > 32767) return GENERIC;
                v = x;
            }
        }
        be16(dst, (uint32_t)v);
        *used = 2;
        return DONE;
    }
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE: {
        if (too_small(4)) return FAILED;
        int32_t v = INT32_MIN;
        if (!null) {
            if (host == HOST_LONG) {
                int64_t x;
                memcpy(&x, data, 8);
                if (x <= INT32_MIN || x > INT32_MAX) return GENERIC;
                v = (int32_t)x;
            } else if (host == HOST_SHORT) {
                int16_t x;
                memcpy(&x, data, 2);
                v = x;
            } else {
                memcpy(&v, data, 4);
            }
        }
        be32(dst, (uint32_t)v);
        *used = 4;
        return DONE;
    }
    case SQL_FLOAT: {
        if (too_small(8)) return FAILED;
        double v = 0;
        if (!null) memcpy(&v, data, 8);
        st_double_or_null_ord(v, dst, null ? 1 : 0, float_order(state));
        *used = 8;
        return DONE;
    }
    case SQL_SMALLFLOAT: {
        if (too_small(4)) return FAILED;
        float v = 0;
        if (!null) memcpy(&v, data, 4);
        st_float_or_null_ord(v, dst, null ? 1 : 0, float_order(state));
        *used = 4;
        return DONE;
    }
    case SQL_DECIMAL: case SQL_MONEY: {
        int32_t size = fixed_size(c, collen);
        if (size <= 0 || too_small(size)) return size <= 0 ? GENERIC : FAILED;
        if (null) {
            memset(dst, 0, (size_t)size);
        } else {
            dec_t d;
            memcpy(&d, data, sizeof d);
            if (d.ndigits < 0 || d.ndigits > DEC_MAX_PAIRS) {
                *code = fail(stmt, RT_E_HOSTVAR_TYPE, state);
                return FAILED;
            }
            if (d.sign == DEC_NULL_SIGN) {
                memset(dst, 0, (size_t)size);
            } else {
                if (dec_fit_precision(&d, collen) != 0) {
                    set_code(state, RT_E_DEC_FIT);
                    *code = RT_E_DEC_FIT;
                    return FAILED;
                }
                if (dec_store(&d, dst, size) != 0) {
                    /* Its form would read as NULL: refused. */
                    set_code(state, DEC_E_OVERFLOW);
                    *code = DEC_E_OVERFLOW;
                    return FAILED;
                }
            }
        }
        *used = size;
        return DONE;
    }
    case SQL_VARCHAR: case SQL_NVARCHAR: {
        bool vflag = varchar_flag(state);
        int32_t max = collen & 0xff;
        if (null) {
            int32_t n = vflag ? 2 : 1 + max;
            if (too_small(n)) return FAILED;
            memset(dst, 0, (size_t)n);
            dst[0] = 1;
            *used = n;
            return DONE;
        }
        int32_t n = text_length(data, host, var->sqllen), kept = 0;
        int32_t rc = cut(data, n, max, &kept, state);
        if (rc != 0) {
            *code = rc;
            return FAILED;
        }
        int32_t total = vflag ? 1 + kept : 1 + max;
        if (too_small(total)) return FAILED;
        dst[0] = (uint8_t)kept;
        memcpy(dst + 1, data, (size_t)kept);
        if (total > 1 + kept) memset(dst + 1 + kept, 0, (size_t)(total - 1 - kept));
        *used = total;
        return DONE;
    }
    case SQL_INT8: case SQL_SERIAL8: {
        if (too_small(INT8_STORED_LEN)) return FAILED;
        qrv_int8_t v;
        if (null) int8_set_null(&v);
        else memcpy(&v, data, sizeof v);
        int8_store(&v, dst);
        *used = INT8_STORED_LEN;
        return DONE;
    }
    case SQL_BIGINT: case SQL_BIGSERIAL: {
        if (too_small(8)) return FAILED;
        int64_t v = INT64_MIN;
        if (!null) memcpy(&v, data, 8);
        be64(dst, (uint64_t)v);
        *used = 8;
        return DONE;
    }
    case SQL_UDTFIXED: case SQL_UDTVAR: case SQL_LVARCHAR: case SQL_BOOLEAN: {
        const void *bytes = data;
        int64_t len = 0;
        if (!null) {
            if (c == SQL_BOOLEAN) {
                len = 1;
            } else if (c == SQL_UDTVAR || host == HOST_LVARCHAR_PTR) {
                const rt_var_desc_t *vd = reinterpret_cast<const rt_var_desc_t *>(data);
                if (vd->used < 0 || (vd->used > 0 && vd->buffer == nullptr)) {
                    *code = fail(stmt, RT_E_HOSTVAR_TYPE, state);
                    return FAILED;
                }
                bytes = vd->buffer;
                len = vd->used;
            } else if (c == SQL_UDTFIXED) {
                if (var->sqllen < 0) {
                    *code = fail(stmt, RT_E_HOSTVAR_TYPE, state);
                    return FAILED;
                }
                len = var->sqllen;
            } else {
                len = text_length(data, host, var->sqllen);
            }
            if (c == SQL_LVARCHAR) {
                int32_t kept = 0;
                int32_t rc = cut(static_cast<const char *>(bytes), (int32_t)len, lvarchar_limit(state), &kept, state);
                if (rc != 0) {
                    *code = rc;
                    return FAILED;
                }
                len = kept;
            }
        }
        if (too_small(RT_VARLEN_HEADER + len)) return FAILED;
        rt_pack_varlen(dst, bytes, (int32_t)len, null ? 1 : 0);
        *used = RT_VARLEN_HEADER + (int32_t)len;
        return DONE;
    }
    default: return GENERIC;
    }
}

/* The descriptor a collection or row host value goes as: its own, or for a
** NULL (by its indicator or its own mark) one in the fixed NULL shape,
** made in none. Null for a value without data that is not NULL. */
coll_desc_t *coll_of(const sqlvar *var, int32_t host, rt_sql_state_t *state, coll_desc_t *none)
{
    bool no_data = false;
    bool null = value_is_null(var, host, state, &no_data);
    if (no_data) return nullptr;
    if (!null) return reinterpret_cast<coll_desc_t *>(var->sqlvalue);
    memset(none, 0, sizeof *none);
    none->cl_flags = COLL_ISNULL;
    return none;
}

/* A collection or row value into a collection or ROW column: the value
** image EXECUTE sends (coll_value_image), measured before it is written.
** Which kind of value a column takes is the server's to say, as for
** EXECUTE. */
int32_t coll_image(rt_statement_t *stmt, const sqlvar *var, int32_t host, uint8_t *dst, int64_t room,
                   rt_sql_state_t *state, int32_t *used)
{
    coll_desc_t none;
    coll_desc_t *d = coll_of(var, host, state, &none);
    if (d == nullptr) {
        set_code(state, E_NO_DATA);
        return E_NO_DATA;
    }
    int32_t long_ids = rt_lo_long_idents(state);
    int32_t n = 0;
    int32_t rc = coll_value_image(d, long_ids, nullptr, 0, &n);
    if (rc == 0 && n > room) {
        set_code(state, RT_E_IMAGE_ROOM);
        return -1;
    }
    if (rc == 0) rc = coll_value_image(d, long_ids, dst, room, &n);
    if (rc != 0) return fail(stmt, rc, state);
    *used = n;
    return 0;
}

bool is_self_sized(int32_t t) { return t == 40 || t == 41 || t == 43 || t == 45 || (t >= 19 && t <= 23); }

/* The type the general conversion stores a value of type s as, for a
** column of type c (the opaque and LVARCHAR rules of the column image). */
int32_t stored_as(int32_t c, int32_t s)
{
    bool vs = s == 40 || s == 41 || s == 43 || s == 45;
    bool vc = c == 40 || c == 41 || c == 43 || c == 45;
    if (!vs && !vc) return c;
    if (c == 40 || c == 41 || c == 45) return c == s ? c : s;
    if (c == 43) return (s <= 18 || s == 42 || s == 51 || s == 52 || s == 53) ? c : s;
    return (s == 40 || s == 41 || s == 45) ? s : c;
}

/* The general conversion into a scratch image, measured and copied. */
int32_t generic_image(rt_statement_t *stmt, rt_value_t *value, int32_t sqllen, uint8_t *dst, int64_t room,
                      int32_t coltype, int32_t collen, rt_sql_state_t *state, const rt_image_decl_t *decl,
                      int32_t *used)
{
    int32_t c = coltype & 0xff;
    int32_t s = value->type & 0xff;
    bool varlen = c == 40 || c == 41 || c == 43 || c == 45 || s == 40 || s == 41 || s == 43 || s == 45;
    if ((c >= 19 && c <= 23) || (s >= 19 && s <= 23)) return fail(stmt, RT_E_HOSTVAR_TYPE, state);
    /* The scratch image holds whatever the conversion may write: the
    ** column's size, a VARCHAR of 255 bytes, a value stored in its own
    ** type at the length it gives. */
    int64_t cap = fixed_size(c, collen);
    if (cap < 256 + 8) cap = 256 + 8;
    if (s == 0 || s == 13 || s == 15 || s == 16) {
        if (value->v.text.length > cap) cap = value->v.text.length;
        if (sqllen > cap) cap = sqllen;
    }
    if (varlen) {
        int64_t n = LVARCHAR_LONG;
        if (collen > n) n = collen;
        if ((s == 0 || s == 13 || s == 15 || s == 16 || s == 40 || s == 41 || s == 43) &&
            value->v.text.length > n)
            n = value->v.text.length;
        cap = RT_VARLEN_HEADER + n + 8;
    }
    if (fixed_size(c, collen) < 0 && !varlen) return fail(stmt, RT_E_HOSTVAR_TYPE, state);
    if (cap > INT32_MAX - 16) return fail(stmt, RT_E_HOSTVAR_TYPE, state);
    uint8_t small[512];
    size_t alloc = (size_t)cap + 16;
    uint8_t *scratch = alloc <= sizeof small ? small : static_cast<uint8_t *>(malloc(alloc));
    if (scratch == nullptr) {
        set_code(state, -406);
        return -406;
    }
    memset(scratch, 0, alloc);
    rt_image_decl_t none = {0, 0, 0};
    if (decl == nullptr) decl = &none;
    int32_t rc = rt_value_to_column_image(value, scratch, coltype, collen, decl->use_declared, decl->declared_type,
                                          decl->declared_length, sqllen, state);
    int32_t result = 0;
    if (rc != 0) {
        result = fail(stmt, rc, state);
    } else {
        /* The image is measured by the type it was stored as. */
        int32_t as = stored_as(c, s);
        int32_t n;
        if (as == c || is_self_sized(as)) {
            n = rt_image_length(as, collen, scratch, cap, varchar_flag(state) ? 1 : 0);
        } else {
            /* stored as the value's own type, with the length the value
            ** gave it */
            int32_t word = 0;
            bool text = s == 0 || s == 13 || s == 15 || s == 16;
            bool padded = varchar_flag(state) && (s == 13 || s == 16);
            int32_t chars = !text ? value->encoded_length
                            : padded ? (value->indicator < 0 ? 1 : value->v.text.length)
                                     : sqllen;
            n = rt_type_storage_length(decl->use_declared, decl->declared_type, s, decl->declared_length, chars,
                                       value->encoded_length, &word);
            if ((s == 13 || s == 16) && varchar_flag(state)) n = 1 + scratch[0];
        }
        if (n < 0 || n > cap) {
            result = fail(stmt, RT_E_HOSTVAR_TYPE, state);
        } else if (n > room) {
            set_code(state, RT_E_IMAGE_ROOM);
            result = -1;
        } else {
            memcpy(dst, scratch, (size_t)n);
            *used = n;
        }
    }
    if (scratch != small) free(scratch);
    return result;
}

} // namespace

int32_t rt_image_length(int32_t coltype, int32_t collen, const uint8_t *image, int64_t held, int32_t varchar_flag)
{
    int32_t c = coltype & 0xff;
    if (c >= 19 && c <= 23) {
        if (held < 4) return -1;
        uint32_t n = ld32(image);
        return n > (uint32_t)(INT32_MAX - 4) || 4 + (int64_t)n > held ? -1 : 4 + (int32_t)n;
    }
    if (c == 40 || c == 41 || c == 43 || c == 45) {
        if (held < RT_VARLEN_HEADER) return -1;
        uint32_t n = ld32(image + 1);
        return n > (uint32_t)(INT32_MAX - 5) || 5 + (int64_t)n > held ? -1 : 5 + (int32_t)n;
    }
    if ((c == 13 || c == 16) && varchar_flag) {
        if (held < 1) return -1;
        return 1 + image[0] > held ? -1 : 1 + image[0];
    }
    int32_t n = rt_stored_length(c, collen);
    return n > held ? -1 : n;
}

int32_t rt_put_value_image(rt_statement_t *stmt, const sqlvar *var, uint8_t *dst, int64_t room, int32_t coltype,
                           int32_t collen, rt_sql_state_t *state, const rt_image_decl_t *decl, int32_t *used)
{
    *used = 0;
    if (var == nullptr || dst == nullptr || room < 0) return fail(stmt, RT_E_HOSTVAR_TYPE, state);
    int32_t t = var->sqltype & 0xff;
    int32_t c = coltype & 0xff;
    int32_t host = -1;
    bool direct = false;
    if (t < RT_HOSTREF_FIRST) {
        if (t >= SQL_TYPE_COUNT) {
            if (t < HOST_FIRST || t > HOST_LAST) return fail(stmt, RT_E_HOSTVAR_TYPE, state);
            host = t;
            direct = ctype_to_sql_map[t - HOST_FIRST] == c;
        } else {
            host = sql_type_to_ctype(t);
            direct = t == c;
        }
    }
    /* Collection and row values go into collection and row columns only,
    ** and only such values go there. */
    int32_t s = host >= 0 ? sql_type_from_ctype(host) : -1;
    if (sql_is_collection(c) || sql_is_collection(s)) {
        if (!sql_is_collection(c) || !sql_is_collection(s)) return fail(stmt, RT_E_HOSTVAR_TYPE, state);
        return coll_image(stmt, var, host, dst, room, state, used);
    }
    if (direct) {
        bool no_data = false;
        bool null = value_is_null(var, host, state, &no_data);
        if (no_data) {
            set_code(state, E_NO_DATA);
            return E_NO_DATA;
        }
        int32_t code = 0;
        Outcome o = direct_image(stmt, var, host, c, collen, null, dst, room, state, used, &code);
        if (o == DONE) return 0;
        if (o == FAILED) return code;
    }
    rt_hostvar_t hv = rt_hostvar_of(var);
    rt_value_t value;
    memset(&value, 0, sizeof value);
    if (rt_hostvar_get_value(&hv, &value, block_of(state)) != 0) return fail(stmt, RT_E_HOSTVAR_TYPE, state);
    /* The NULL decision is the image's own, made as for a direct pair: an
    ** empty text whose indicator is 0 is an empty value, not the NULL the
    ** typed value takes it for by its first byte. */
    if (value.indicator < 0 && host >= 0 && !null_decided_by_value(host)) {
        bool no_data = false;
        if (!value_is_null(var, host, state, &no_data) && !no_data) {
            value.indicator = 0;
            value.v.text.data = var->sqlvalue;
            value.v.text.length = 0;
        }
    }
    return generic_image(stmt, &value, var->sqllen, dst, room, coltype, collen, state, decl, used);
}

int64_t rt_put_coll_image_length(const sqlvar *var, rt_sql_state_t *state)
{
    int32_t t = var->sqltype & 0xff;
    int32_t host = t < SQL_TYPE_COUNT ? sql_type_to_ctype(t) : t;
    coll_desc_t none;
    coll_desc_t *d = coll_of(var, host, state, &none);
    int32_t n = 0;
    if (d == nullptr || coll_value_image(d, rt_lo_long_idents(state), nullptr, 0, &n) != 0) return -1;
    return n;
}

bool rt_put_text_host(int32_t t)
{
    return t == 0 || t == 13 || t == 15 || t == 16 || t == HOST_CHAR || t == HOST_FIXCHAR || t == HOST_STRING ||
           t == HOST_VARCHAR || t == HOST_LVARCHAR;
}

int32_t rt_put_plain_images(rt_statement_t *stmt, const sqlvar *vars, const rt_colrec_t *cols, int32_t n,
                            bool texts_as_is, uint8_t **pos, uint8_t *end, rt_sql_state_t *state, int32_t *failed)
{
    *failed = 0;
    int32_t i = 0;
    for (; i < n; i++) {
        const sqlvar *var = &vars[i];
        int32_t t = var->sqltype & 0xff;
        int32_t c = cols[i].type & 0xff;
        /* the host type and the direct test of rt_put_value_image */
        int32_t host;
        if (t >= SQL_TYPE_COUNT) {
            if (t < HOST_FIRST || t > HOST_LAST || ctype_to_sql_map[t - HOST_FIRST] != c) break;
            host = t;
        } else {
            if (t != c) break;
            host = sql_type_to_ctype(t);
        }
        /* what the row packer looks at before the image: a value without
        ** data, an indicator read through its type, a locator, a text it
        ** would work on in a copy */
        if (var->sqlvalue == nullptr || (var->sqlnull == nullptr && var->sqlindvalue != nullptr)) break;
        if (host == HOST_LOCATOR || host == HOST_LOB_STRING) break;
        if (!texts_as_is && rt_put_text_host(t)) break;
        bool no_data = false;
        bool null = value_is_null(var, host, state, &no_data);
        int32_t used = 0, code = 0;
        Outcome o = direct_image(stmt, var, host, c, cols[i].length, null, *pos, end - *pos, state, &used, &code);
        if (o == GENERIC) break;
        if (o == FAILED) {
            *failed = code;
            break;
        }
        *pos += used;
    }
    return i;
}

int32_t rt_put_typed_image(rt_statement_t *stmt, rt_value_t *value, uint8_t *dst, int64_t room, int32_t coltype,
                           int32_t collen, rt_sql_state_t *state, const rt_image_decl_t *decl, int32_t *used)
{
    *used = 0;
    if (value == nullptr || dst == nullptr || room < 0) return fail(stmt, RT_E_HOSTVAR_TYPE, state);
    int32_t s = value->type & 0xff;
    int32_t len = (s == 0 || s == 13 || s == 15 || s == 16 || s == 43) ? value->v.text.length : 0;
    return generic_image(stmt, value, len, dst, room, coltype, collen, state, decl, used);
}

int32_t rt_hostvar_to_stored(const void *hostvar, int32_t host_type, int32_t host_length, const int16_t *ind,
                             void *dst, int32_t coltype, int32_t collen, int32_t null_to_empty)
{
    /* An error left by an earlier call is not this call's result. */
    rt_set_conv_error(0);
    rt_value_t value;
    int32_t rc = host_to_value(hostvar, host_type, &value, host_length, ind);
    if (rc == 0) {
        int32_t t = host_type & 0xff;
        if (null_to_empty && value.indicator < 0 && (t == 0 || t == 13 || t == 15 || t == 16)) {
            value.indicator = 0;
            value.v.text.data = const_cast<char *>("");
            value.v.text.length = 0;
        }
        rc = value_to_stored(&value, dst, coltype, collen);
    }
    if (rc != 0 && rt_get_conv_error() == 0) rt_set_conv_error(rc < 0 ? rc : -1);
    int32_t result = rt_get_conv_error();
    rt_thread_block_t *b = rt_thread_state();
    if (b != nullptr) rt_set_sqlcode(result, b);
    return result;
}

int32_t rt_convert_any_api(const void *src, int32_t src_type, int32_t src_len, void *dst, int32_t dst_type,
                           int32_t dst_len)
{
    rt_thread_block_t *b = rt_thread_state();
    if (b == nullptr) return -1;
    return rt_convert_any(src, src_type, src_len, dst, dst_type, dst_len, b);
}

void rt_set_sqlcode_minus400(int32_t n)
{
    rt_thread_block_t *b = rt_thread_state();
    if (b == nullptr) return;
    int64_t code = (int64_t)n - 400;
    if (code < INT32_MIN) code = INT32_MIN;
    rt_set_sqlcode((int32_t)code, b);
}
