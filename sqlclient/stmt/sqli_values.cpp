/*
** Input values on the wire (see sqli_values.h).
**
** Values come from the program (host variables) and from value records; the
** lengths they carry are distrusted: a character array is measured within
** its declared length, a variable-length descriptor within its size, and
** anything that does not fit its length field is cut (on a character
** boundary) or refused before a byte is written. Each message is built in
** scratch memory and handed to the stream in one piece.
*/
#include "sqlclient/stmt/sqli_values.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "sqlclient/core/rt_blobdesc.h"
#include "sqlclient/core/rt_csconv.h"
#include "sqlclient/core/rt_hostvar.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value_as.h"
#include "sqlclient/types/stored_form.h"

#define CAP0_NAMES 0x20
#define CAP1_LONG_IDENTS 0x20
#define CAP4_LVARCHAR_SIZES 0x04
#define E_NOMEM (-406)

/* ---- the scratch message ---- */

typedef sqli_scratch_t venc_t;

static void venc_free(venc_t *e)
{
    free(e->data);
    e->data = nullptr;
    e->len = e->cap = 0;
}

static bool room(venc_t *e, int64_t n)
{
    if (e->error != 0) return false;
    if (e->len + n <= e->cap) return true;
    int64_t cap = e->cap > 0 ? e->cap : 256;
    while (cap < e->len + n) cap *= 2;
    void *p = realloc(e->data, (size_t)cap);
    if (p == nullptr) {
        e->error = E_NOMEM;
        return false;
    }
    e->data = static_cast<uint8_t *>(p);
    e->cap = cap;
    return true;
}
static void put(venc_t *e, const void *b, int64_t n)
{
    if (n > 0 && room(e, n)) {
        memcpy(e->data + e->len, b, (size_t)n);
        e->len += n;
    }
}
static void put16(venc_t *e, int32_t v)
{
    uint8_t b[2] = {(uint8_t)(v >> 8), (uint8_t)v};
    put(e, b, 2);
}
static void put32(venc_t *e, int32_t v)
{
    uint32_t u = (uint32_t)v;
    uint8_t b[4] = {(uint8_t)(u >> 24), (uint8_t)(u >> 16), (uint8_t)(u >> 8), (uint8_t)u};
    put(e, b, 4);
}
static void put_padded(venc_t *e, const void *b, int64_t n)
{
    put(e, b, n);
    if (n & 1) {
        uint8_t z = 0;
        put(e, &z, 1);
    }
}

/* The thread's scratch message of the encoders here: its memory is kept
** between messages (up to 1 MB), so that a message costs no allocation.
** No encoder here calls another while it holds it. */
struct scratch_owner_t {
    venc_t e = {nullptr, 0, 0, 0, 0, nullptr};
    ~scratch_owner_t() { free(e.data); }
};
static thread_local scratch_owner_t t_scratch_owner;
#define t_scratch (t_scratch_owner.e)

static venc_t *scratch_take(void)
{
    t_scratch.len = 0;
    t_scratch.error = 0;
    t_scratch.ctx_ready = 0;
    return &t_scratch;
}

static void scratch_give_back(venc_t *e)
{
    if (e == &t_scratch && e->cap <= (1 << 20)) {
        e->len = 0;
        return;
    }
    free(e->data);
    e->data = nullptr;
    e->len = e->cap = 0;
}

/* Hands the scratch message to the stream: 0 or -1. */
static int32_t venc_flush(venc_t *e, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    int32_t rc = 0;
    int64_t at = 0;
    while (rc == 0 && at < e->len) {
        int64_t n = e->len - at > INT32_MAX ? INT32_MAX : e->len - at;
        rc = sqli_put_bytes(e->data + at, (int32_t)n, s);
        at += n;
    }
    return rc;
}

/* ---- helpers ---- */

static rt_connection_t *conn_of(rt_sql_state_t *state) { return state != nullptr ? state->connection : nullptr; }

static bool cap(rt_sql_state_t *state, int byte, uint8_t bit)
{
    rt_connection_t *c = conn_of(state);
    return c != nullptr && (c->caps[byte] & bit) != 0;
}

static void set_code(rt_sql_state_t *state, int32_t code)
{
    if (state != nullptr && state->back != nullptr) rt_set_sqlcode(code, state->back);
}

static int32_t sqlcode_of(rt_sql_state_t *state)
{
    return state != nullptr && state->sqlca != nullptr ? state->sqlca->sqlcode : 0;
}

static bool float_as_decimal(rt_sql_state_t *state)
{
    rt_connection_t *c = conn_of(state);
    return c != nullptr && c->sqlwarn4 != 0;
}

/* Whether a value of this wire type carries owner and type names. */
static bool carries_names(int32_t wire, rt_sql_state_t *state)
{
    return cap(state, 0, CAP0_NAMES) && (!sqli_builtin_type(wire & 0xFF) || (wire & 0x800) != 0);
}

/* ---- texts ---- */

/* The text converted to the database code set into enc: i16 or i32 length,
** the bytes and pad (as sqli_put_text_value lays them out). */
static int32_t enc_text(venc_t *e, const char *bytes, int32_t len, bool len_flag, bool flag32, bool char_flag,
                        rt_sql_state_t *state)
{
    if (len < 0 || (len > 0 && bytes == nullptr)) len = 0;
    int32_t rc = 0;
    const char *out = bytes;
    int32_t n = len;
    char *scratch = nullptr;
    rt_cs_buffer_t cb = {0, nullptr};
    if (!e->ctx_ready) {
        rt_locale_state_t *ls = rt_thread_locale_state();
        e->to_db = ls != nullptr ? ls->client_to_db : nullptr;
        e->ctx_ready = 1;
    }
    if (n > 0 && sqli_dbapicode_active != 0) {
        scratch = static_cast<char *>(malloc((size_t)n + 1));
        if (scratch == nullptr) {
            e->error = E_NOMEM;
            return E_NOMEM;
        }
        sqli_dbapicode_to_db(bytes, scratch, n);
        out = scratch;
    } else if (n > 0 && e->to_db != nullptr) {
        int32_t in = n;
        int32_t w = rt_cs_convert_into(e->to_db, bytes, &in, &cb);
        if (w < 0) {
            int32_t le = rt_get_locale_error();
            rc = le < 0 ? le : -23113;
        } else {
            out = cb.data;
            n = w;
        }
    }
    if (char_flag && n > SQLI_CHAR_LIMIT) {
        int32_t keep = SQLI_CHAR_LIMIT;
        rt_mb_truncate_length(out, n, SQLI_CHAR_LIMIT, &keep, state);
        if (keep < 0 || keep > SQLI_CHAR_LIMIT) keep = SQLI_CHAR_LIMIT;
        rt_connection_t *c = conn_of(state);
        if (c != nullptr && c->sqlwarn2 != 0) set_code(state, SQLI_E_CHAR_TOO_LONG);
        n = keep;
    }
    if (!flag32 && n > 65535) n = 65535;
    if (!len_flag) {
        put16(e, n);
        put_padded(e, out, n);
    } else {
        if (flag32)
            put32(e, n);
        else
            put16(e, n);
        if (n != 0) put_padded(e, out, n);
    }
    free(scratch);
    free(cb.data);
    return rc;
}

int32_t sqli_put_text_value(const char *bytes, int32_t len, int32_t len_flag, int32_t flag32,
                            rt_sql_state_t *state, int32_t char_flag)
{
    venc_t *e = scratch_take();
    int32_t rc = enc_text(e, bytes, len, len_flag != 0, flag32 != 0, char_flag != 0, state);
    if (e->error != 0) rc = e->error;
    else if (venc_flush(e, state) != 0 && rc == 0) rc = -1;
    scratch_give_back(e);
    return rc;
}

/* ---- wire type ---- */

/* The SQL type of each host or SQL type code below 200 (-1 for none),
** looked up once: the encoders ask it for every value. */
static int32_t sql_type_of(int32_t host)
{
    static const struct table_t {
        int16_t t[RT_HOSTREF_FIRST];
        table_t()
        {
            for (int32_t i = 0; i < RT_HOSTREF_FIRST; i++) t[i] = (int16_t)sql_type_from_ctype(i);
        }
    } table;
    return host >= 0 && host < RT_HOSTREF_FIRST ? table.t[host] : -1;
}

static int32_t wire_type_of(int32_t type_word, int32_t extid, rt_sql_state_t *state, int16_t *wire)
{
    int32_t host = type_word & 0xFF;
    int32_t t = sql_type_of(host);
    int32_t w = t;
    if ((t == SQL_FLOAT || t == SQL_SMALLFLOAT) && float_as_decimal(state)) w = SQL_DECIMAL;
    else if (t == SQL_UDTVAR || t == SQL_UDTFIXED)
        w = extid == 3 ? SQL_IMPEXP : extid == 4 ? SQL_IMPEXPBIN : extid == 1 ? SQL_LVARCHAR : SQL_SENDRECV;
    else if (t >= SQL_SET && t <= SQL_COLLECTION)
        w = SQL_SENDRECV;
    if (type_word & 0x8000) w |= 0x8000;
    if (wire != nullptr) *wire = (int16_t)w;
    return t;
}

int32_t sqli_put_wire_type(int32_t type_word, const void *data, int16_t *wire, int32_t write, int32_t extid,
                           rt_sql_state_t *state)
{
    (void)data;
    int16_t w = 0;
    int32_t t = wire_type_of(type_word, extid, state, &w);
    if (wire != nullptr) *wire = w;
    if (write) {
        sqli_stream_t *s = sqli_state_stream(state);
        if (s != nullptr) sqli_put_short(w, s);
    }
    return t;
}

/* ---- decimals ---- */

static void enc_decimal(venc_t *e, const dec_t *d)
{
    uint8_t b[SQLI_DECIMAL_MAX];
    int32_t n = d->ndigits + 1;
    dec_store(d, b, n);
    put16(e, n);
    put_padded(e, b, n);
}

/* A DECIMAL that no stored form holds becomes the NULL DECIMAL. */
static void dec_sanitise(dec_t *d)
{
    if (d->ndigits < 0 || d->ndigits > DEC_MAX_PAIRS) dec_set_null(d);
}

/* The 10-byte INT8 form and the 8-byte BIGINT of the value at p. */
static void enc_int8(venc_t *e, const void *p)
{
    qrv_int8_t x;
    memcpy(&x, p, sizeof x);
    uint8_t b[10];
    int8_store(&x, b);
    put(e, b, 10);
}

static void enc_bigint(venc_t *e, const void *p)
{
    int64_t x;
    memcpy(&x, p, 8);
    uint8_t b[8];
    st_long8_be(x, b);
    put(e, b, 8);
}

/* A FLOAT or SMALLFLOAT: in the decimal-float mode the DECIMAL made of it
** with its own precision word, else prec and the value in the stream's data
** mode. */
static void enc_float(venc_t *e, double x, int32_t t, bool as_decimal, int32_t prec, rt_sql_state_t *state)
{
    if (as_decimal) {
        dec_t d;
        if (dec_from_double(x, &d) != 0) dec_set_null(&d);
        put16(e, dec_precision_scale_raw(&d));
        enc_decimal(e, &d);
        return;
    }
    sqli_stream_t *s = sqli_state_stream(state);
    int32_t order = s != nullptr && s->data_mode == 1 ? FLOAT_ORDER_MSB_FIRST : 0;
    uint8_t b[8];
    put16(e, prec);
    if (t == SQL_FLOAT) {
        st_double_ord(x, b, order);
        put(e, b, 8);
    } else {
        st_float_ord(x, b, order);
        put(e, b, 4);
    }
}

/* ---- host variables ---- */

static bool indicator_null(int32_t host, const sqlvar *v, const int16_t *ind)
{
    if (ind != nullptr) {
        if (*ind < 0) return true;
        if (*ind > 0) return false;
        if (host == HOST_CHAR || host == HOST_FIXCHAR || host == HOST_STRING || host == HOST_VARCHAR ||
            host == HOST_LVARCHAR)
            return false;
    }
    return v->sqlvalue != nullptr && is_null_value(host, v->sqlvalue) != 0;
}

/* The bytes of a character value: a host array is measured within its
** declared length. */
static int32_t char_length(int32_t host, const sqlvar *v)
{
    const char *p = v->sqlvalue;
    if (p == nullptr) return 0;
    if (host == HOST_FIXCHAR) return v->sqllen > 0 ? v->sqllen : 0;
    if (host == HOST_STRING || v->sqllen <= 0) return (int32_t)strlen(p);
    return (int32_t)strnlen(p, (size_t)v->sqllen);
}

static int32_t enc_names(venc_t *e, const sqlvar *v, int32_t t, rt_sql_state_t *state)
{
    int32_t rc = enc_text(e, v->sqlextowner, v->sqlextowner != nullptr ? v->sqlextownerlen : 0, false, false, false,
                          state);
    const char *name = v->sqlextname;
    int32_t name_len = v->sqlextname != nullptr ? v->sqlextnamelen : 0;
    char *owned = nullptr;
    if (name == nullptr) {
        if (t >= SQL_SET && t <= SQL_COLLECTION) {
            owned = rt_coll_type_text(v, state);
            name = owned;
            name_len = owned != nullptr ? (int32_t)strlen(owned) : 0;
        } else if ((t == SQL_UDTVAR || t == SQL_UDTFIXED) && (v->sqlextid == 10 || v->sqlextid == 11)) {
            name = v->sqlextid == 10 ? "blob" : "clob";
            name_len = 4;
        }
    }
    int32_t rc2 = enc_text(e, name, name_len, false, false, false, state);
    free(owned);
    return rc != 0 ? rc : rc2;
}

/* A collection or row host variable's value image into e: edits made
** through its change log are merged into its image first, then the image
** goes as it does in a row (length word, type description with names
** 128 or 18 bytes wide by the connection's identifiers, handle, data
** length, flags, data), with a pad byte after an odd length. The image's
** size is computed from the descriptor before a byte is written. 0 or the
** collection error. */
static int32_t enc_collection(venc_t *e, coll_desc_t *d, rt_sql_state_t *state)
{
    /* A value marked NULL that its indicator calls not NULL has no log to
    ** merge: it goes in the image's fixed NULL shape. */
    int32_t rc = (d->cl_flags & COLL_ISNULL) != 0 ? 0 : coll_build_image(d);
    if (rc != 0) return rc;
    int32_t long_ids = cap(state, 1, CAP1_LONG_IDENTS) ? 1 : 0;
    int32_t size = coll_image_size(d, long_ids);
    if (size < 4) return COLL_E_IMAGE;
    bool pad = ((size - 4) & 1) != 0;
    if (!room(e, (int64_t)size + (pad ? 1 : 0))) return e->error;
    rc = rt_row_header_build(d, e->data + e->len, size, long_ids);
    if (rc != 0) return rc;
    e->len += size;
    if (pad) {
        uint8_t z = 0;
        put(e, &z, 1);
    }
    return 0;
}

/* One host variable into e. 0 or the error (set as sqlcode). */
static int32_t enc_hostvar(venc_t *e, sqlvar *v, const int16_t *ind, rt_sql_state_t *state)
{
    int32_t host = v->sqltype & 0xFF;
    int16_t wire = 0;
    int32_t t = wire_type_of(v->sqltype, v->sqlextid, state, &wire);
    put16(e, wire);
    if (carries_names(wire, state)) {
        int32_t rc = enc_names(e, v, t, state);
        if (rc != 0) return rc;
    }
    if (indicator_null(host, v, ind) || v->sqlvalue == nullptr) {
        put16(e, -1);
        put16(e, 0);
        return 0;
    }
    put16(e, 0);
    char *p = v->sqlvalue;
    int32_t rc = 0;
    switch (t) {
    case SQL_CHAR:
    case SQL_NCHAR:
    case SQL_VARCHAR:
    case SQL_NVARCHAR:
        put16(e, 0);
        rc = enc_text(e, p, char_length(host, v), false, false, true, state);
        break;
    case SQL_SMALLINT: {
        int16_t x;
        memcpy(&x, p, 2);
        put16(e, 0x0500);
        put16(e, x);
        break;
    }
    case SQL_INTEGER:
    case SQL_SERIAL:
    case SQL_DATE: {
        int32_t x;
        if (host == HOST_LONG) {
            /* An 8-byte host integer: one the INTEGER cannot hold is refused. */
            int64_t w;
            memcpy(&w, p, 8);
            if (w < INT32_MIN || w > INT32_MAX) return SQLI_E_INT_RANGE;
            x = (int32_t)w;
        } else {
            memcpy(&x, p, 4);
        }
        put16(e, 0x0A00);
        put32(e, x);
        break;
    }
    case SQL_FLOAT:
    case SQL_SMALLFLOAT: {
        double x;
        if (t == SQL_FLOAT) {
            memcpy(&x, p, 8);
        } else {
            float f;
            memcpy(&f, p, 4);
            x = f;
        }
        enc_float(e, x, t, float_as_decimal(state), 0, state);
        break;
    }
    case SQL_DECIMAL:
    case SQL_MONEY: {
        dec_t *d = reinterpret_cast<dec_t *>(p);
        dec_sanitise(d);
        put16(e, dec_precision_scale_raw(d));
        enc_decimal(e, d);
        break;
    }
    case SQL_DATETIME:
    case SQL_INTERVAL: {
        dtime_t *d = reinterpret_cast<dtime_t *>(p);
        dec_sanitise(&d->dt_value);
        put16(e, d->dt_qualifier);
        enc_decimal(e, &d->dt_value);
        break;
    }
    case SQL_BYTE:
    case SQL_TEXT: {
        blob_desc_t bd;
        memset(&bd, 0, sizeof bd);
        uint8_t b[56];
        blob_desc_encode(&bd, b);
        put16(e, 0);
        put(e, b, 56);
        break;
    }
    case SQL_INT8:
    case SQL_SERIAL8:
        put16(e, 0x1300);
        enc_int8(e, p);
        break;
    case SQL_BIGINT:
    case SQL_BIGSERIAL:
        put16(e, 0x1300);
        enc_bigint(e, p);
        break;
    case SQL_UDTVAR: {
        const rt_var_desc_t *d = reinterpret_cast<const rt_var_desc_t *>(p);
        if (d->used < 0 || d->used > d->capacity || (d->used > 0 && d->buffer == nullptr)) return SQLI_E_BAD_HOSTVAR;
        put16(e, 0);
        put32(e, d->used);
        put_padded(e, d->buffer, d->used);
        break;
    }
    case SQL_UDTFIXED:
        if (v->sqllen < 0) return SQLI_E_BAD_HOSTVAR;
        put16(e, 0);
        put32(e, v->sqllen);
        put_padded(e, p, v->sqllen);
        break;
    case SQL_LVARCHAR: {
        const char *text = p;
        int32_t n;
        if (v->sqllen == 0) {
            const rt_var_desc_t *d = reinterpret_cast<const rt_var_desc_t *>(p);
            text = d->buffer;
            n = text != nullptr ? (int32_t)strnlen(text, d->capacity > 0 ? (size_t)d->capacity : 0) : 0;
        } else if (v->sqllen == 1) {
            n = 1;
        } else {
            n = v->sqllen > 0 ? (int32_t)strnlen(p, (size_t)v->sqllen) : (int32_t)strlen(p);
        }
        put16(e, 0);
        rc = enc_text(e, text, n, true, true, false, state);
        break;
    }
    case SQL_BOOLEAN:
        put16(e, 0);
        put32(e, 1);
        put_padded(e, p, 1);
        break;
    case SQL_SET:
    case SQL_MULTISET:
    case SQL_LIST:
    case SQL_ROW:
    case SQL_COLLECTION:
        put16(e, 0);
        rc = enc_collection(e, reinterpret_cast<coll_desc_t *>(p), state);
        break;
    default:
        put16(e, 0);
        break;
    }
    return rc;
}

int32_t sqli_put_hostvar(sqlvar *var, int32_t type, const int16_t *indicator, rt_sql_state_t *state)
{
    if (var == nullptr) return -1;
    (void)type;
    venc_t *e = scratch_take();
    if (state != nullptr) state->busy = 1;
    int32_t rc = enc_hostvar(e, var, indicator, state);
    if (state != nullptr) state->busy = 0;
    if (rc == 0 && e->error != 0) rc = e->error;
    if (rc != 0) set_code(state, rc);
    else if (venc_flush(e, state) != 0) rc = -1;
    scratch_give_back(e);
    return rc;
}

/* ---- value records ---- */

static int32_t enc_value_record(venc_t *e, rt_value_t *v, int32_t dfloat, rt_sql_state_t *state)
{
    int32_t t = v->type & 0xFF;
    int32_t wire = t;
    if (t == SQL_UDTFIXED && v->xid == 5) wire = t = SQL_BOOLEAN;
    if (dfloat && (t == SQL_FLOAT || t == SQL_SMALLFLOAT)) wire = SQL_DECIMAL;
    /* Bit 0x8000 rides on the mapped type, as for a host variable. */
    if (v->type & 0x8000) wire |= 0x8000;
    put16(e, wire);
    if (carries_names(wire, state)) {
        put16(e, 0);
        put16(e, 0);
    }
    put16(e, v->indicator);
    if (v->indicator < 0) {
        put16(e, v->encoded_length);
        return 0;
    }
    int32_t rc = 0;
    switch (t) {
    case SQL_CHAR:
    case SQL_NCHAR:
    case SQL_VARCHAR:
    case SQL_NVARCHAR:
        put16(e, v->encoded_length);
        rc = enc_text(e, v->v.text.data, v->v.text.length, false, false, true, state);
        break;
    case SQL_LVARCHAR:
        put16(e, v->encoded_length);
        rc = enc_text(e, v->v.text.data, v->v.text.length, true, true, false, state);
        break;
    case SQL_SMALLINT:
        put16(e, v->encoded_length);
        put16(e, v->v.i32);
        break;
    case SQL_INTEGER:
    case SQL_SERIAL:
    case SQL_DATE:
        put16(e, v->encoded_length);
        put32(e, v->v.i32);
        break;
    case SQL_FLOAT:
    case SQL_SMALLFLOAT: {
        double x = t == SQL_FLOAT ? v->v.f64 : (double)v->v.f32;
        enc_float(e, x, t, dfloat != 0, v->encoded_length, state);
        break;
    }
    case SQL_DECIMAL:
    case SQL_MONEY:
    case SQL_DATETIME:
    case SQL_INTERVAL: {
        dec_t d;
        memcpy(&d, v->v.bytes, sizeof d);
        dec_sanitise(&d);
        put16(e, v->encoded_length);
        enc_decimal(e, &d);
        break;
    }
    case SQL_INT8:
    case SQL_SERIAL8:
        put16(e, v->encoded_length);
        enc_int8(e, v->v.bytes);
        break;
    case SQL_BIGINT:
    case SQL_BIGSERIAL:
        put16(e, v->encoded_length);
        enc_bigint(e, &v->v.i64);
        break;
    case SQL_BOOLEAN:
        put16(e, v->encoded_length);
        put32(e, 1);
        put_padded(e, v->v.bytes, 1);
        break;
    case SQL_UDTVAR:
    case SQL_UDTFIXED:
        put16(e, v->encoded_length);
        if (v->v.text.length < 0 || (v->v.text.length > 0 && v->v.text.data == nullptr)) return SQLI_E_BAD_HOSTVAR;
        put32(e, v->v.text.length);
        put_padded(e, v->v.text.data, v->v.text.length);
        break;
    default:
        put16(e, v->encoded_length);
        break;
    }
    return rc;
}

int32_t sqli_put_value_record(rt_value_t *value, int32_t dfloat, rt_sql_state_t *state)
{
    if (value == nullptr) return -1;
    venc_t *e = scratch_take();
    int32_t rc = enc_value_record(e, value, dfloat, state);
    if (rc == 0 && e->error != 0) rc = e->error;
    if (rc != 0) set_code(state, rc);
    else if (venc_flush(e, state) != 0) rc = -1;
    scratch_give_back(e);
    return rc;
}

int32_t sqli_put_value(rt_value_t *value, int32_t dfloat, rt_sql_state_t *state)
{
    return sqli_put_value_record(value, dfloat, state);
}

/* ---- checks ---- */

int32_t sqli_check_float_values(int32_t count, const sqlvar *vars, rt_sql_state_t *state)
{
    for (int32_t i = 0; vars != nullptr && i < count; i++) {
        const sqlvar *v = &vars[i];
        int32_t host = v->sqltype & 0xFF;
        int32_t t = sql_type_of(host);
        if ((t != SQL_FLOAT && t != SQL_SMALLFLOAT) || v->sqlvalue == nullptr) continue;
        if (v->sqlnull != nullptr && *v->sqlnull == -1) continue;
        if (is_null_value(host, v->sqlvalue)) continue;
        double x;
        if (t == SQL_FLOAT) {
            memcpy(&x, v->sqlvalue, 8);
        } else {
            float f;
            memcpy(&f, v->sqlvalue, 4);
            x = f;
        }
        if (!double_is_finite(x)) {
            int32_t code = t == SQL_SMALLFLOAT ? SQLI_E_SMALLFLOAT_VALUE : SQLI_E_FLOAT_VALUE;
            set_code(state, code);
            return code;
        }
    }
    return 0;
}

/* ASCII case-blind search of "lvarchar" in text from position at. */
static const char *find_lvarchar(const char *text, const char *at)
{
    static const char word[] = "lvarchar";
    for (const char *p = at; *p != '\0'; p++) {
        size_t k = 0;
        while (k < 8 && p[k] != '\0' && (p[k] | 0x20) == word[k] && ((p[k] >= 'A' && p[k] <= 'Z') || (p[k] >= 'a' && p[k] <= 'z')))
            k++;
        if (k == 8) return p;
    }
    (void)text;
    return nullptr;
}

static bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void sqli_strip_lvarchar_size(char **name)
{
    if (name == nullptr || *name == nullptr) return;
    char *text = *name;
    const char *from = text;
    for (;;) {
        const char *hit = find_lvarchar(text, from);
        if (hit == nullptr) return;
        char *after = const_cast<char *>(hit) + 8;
        const char *q = after;
        while (blank(*q)) q++;
        if (*q != '(') return;
        q++;
        while (blank(*q) || (*q >= '0' && *q <= '9')) q++;
        if (*q != ')') return;
        q++;
        memmove(after, q, strlen(q) + 1);
        from = after;
    }
}

int32_t sqli_type_supported(const uint8_t *caps, int32_t type_word, int32_t extid)
{
    if (caps == nullptr) return 0;
    auto bit = [caps](int b) { return (caps[b / 8] & (0x80 >> (b % 8))) != 0; };
    int32_t t = type_word & 0xFF;
    bool ok;
    if ((t >= 0 && t <= 16) || t == 42) {
        ok = true;
    } else if (t == 17 || t == 18) {
        ok = bit(2);
    } else if (t == 40 || t == 41) {
        int32_t id = extid;
        if (id >= 2048) id = (type_word & 0x2000) ? 1 : (type_word & 0x4000) ? 5 : id;
        ok = bit(53) && (id == 1 || id == 5);
    } else if (t == 52 || t == 53) {
        ok = bit(54);
    } else {
        ok = false;
    }
    if (ok && ((type_word & 0x800) || (type_word & 0x2000) || ((type_word & 0x4000) && (t == 40 || t == 41))))
        ok = (caps[6] & 0x04) != 0;
    return ok ? 1 : 0;
}

/* ---- message 5 ---- */

static bool counts_as_blob(int32_t host, const void *data, bool is_null)
{
    int32_t c = sql_type_to_ctype(host);
    return (c == HOST_LOB_STRING || c == HOST_LOCATOR) && !is_null && data != nullptr && !is_null_value(c, data);
}

/* The body of a values message into e: count and values. 0 or the error. */
static int32_t enc_bind(venc_t *e, const sqlda *list, rt_value_t *records, rt_sql_state_t *state,
                        int32_t *blob_count)
{
    int32_t n = list != nullptr ? list->sqld : 0;
    sqlvar *vars = list != nullptr ? list->sqlvarp : nullptr;
    put16(e, n);
    bool dfloat = float_as_decimal(state);
    for (int32_t i = 0; i < n; i++) {
        int32_t rc = 0;
        if (vars == nullptr) {
            if (records == nullptr) return -1;
            rt_value_t *r = &records[i];
            rc = enc_value_record(e, r, dfloat, state);
            int32_t c = sql_type_to_ctype(r->type & 0xFF);
            if ((c == HOST_LOB_STRING || c == HOST_LOCATOR) && r->indicator == 0 && !is_null_value(c, r->v.bytes))
                (*blob_count)++;
        } else {
            sqlvar *v = &vars[i];
            int32_t host = v->sqltype & 0xFF;
            if (host >= RT_HOSTREF_FIRST) {
                rt_hostvar_t hv = {v->sqltype, v->sqllen, v->sqlvalue, v->sqlnull, v->sqlindtype, v->sqlindlen,
                                   v->sqlindvalue};
                rt_value_t val;
                memset(&val, 0, sizeof val);
                rc = rt_hostvar_get_value(&hv, &val, state->back);
                if (rc == 0) rc = enc_value_record(e, &val, dfloat, state);
            } else {
                int16_t ind = 0;
                const int16_t *indp = v->sqlnull;
                if (indp == nullptr && v->sqlindvalue != nullptr) {
                    rt_indicator_read(v->sqlindtype, v->sqlindvalue, v->sqlindlen, &ind, state->back);
                    indp = &ind;
                }
                state->busy = 1;
                rc = enc_hostvar(e, v, indp, state);
                state->busy = 0;
                if (counts_as_blob(host, v->sqlvalue, indicator_null(host, v, indp))) (*blob_count)++;
            }
        }
        if (rc != 0) return rc;
        if (e->error != 0) return e->error;
    }
    return 0;
}

static int32_t *blob_count_of(rt_sql_state_t *state) { return &SQLI_BLOB_INPUTS(state); }

static int32_t put_bind(int32_t code, int32_t value, const sqlda *list, rt_value_t *records, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    *blob_count_of(state) = 0;
    sqlvar *vars = list != nullptr ? list->sqlvarp : nullptr;
    if (vars != nullptr && !cap(state, 4, CAP4_LVARCHAR_SIZES)) {
        int32_t h = vars[0].sqltype & 0x7F;
        if ((h == 118 || h == 123) && vars[0].sqlextname != nullptr) {
            sqli_strip_lvarchar_size(&vars[0].sqlextname);
            vars[0].sqlextnamelen = (int16_t)strlen(vars[0].sqlextname);
        }
    }
    int32_t n = list != nullptr ? list->sqld : 0;
    if (n <= 0 && code == 5) return 0;
    if (n > 0 && vars != nullptr) {
        int32_t rc = 0;
        if (!cap(state, 1, CAP1_LONG_IDENTS)) rc = rt_coll_check_short_idents(n, vars, state);
        if (rc == 0) rc = rt_coll_check_values(n, vars, state);
        if (rc == 0) rc = sqli_check_float_values(n, vars, state);
        if (rc != 0) return rc;
    }
    venc_t *e = scratch_take();
    if (code == 5) put16(e, 5);
    if (code == 33) {
        put16(e, 33);
        put16(e, value);
    }
    int32_t blobs = 0;
    int32_t rc = enc_bind(e, list, records, state, &blobs);
    if (rc == 0 && e->error != 0) rc = e->error;
    if (rc != 0) {
        set_code(state, rc);
        scratch_give_back(e);
        return rc;
    }
    *blob_count_of(state) = blobs;
    int32_t sent = venc_flush(e, state);
    scratch_give_back(e);
    if (sent != 0) return sqlcode_of(state) != 0 ? sqlcode_of(state) : -1;
    return sqlcode_of(state);
}

int32_t sqli_put_bind_values(int32_t code, const sqlda *list, rt_value_t *records, rt_sql_state_t *state)
{
    return put_bind(code == 5 ? 5 : 0, 0, list, records, state);
}

int32_t sqli_put_values_request(int32_t value, int32_t count, rt_value_t *records, rt_sql_state_t *state)
{
    sqlda list;
    memset(&list, 0, sizeof list);
    list.sqld = (int16_t)(count > 0 ? count : 0);
    return put_bind(33, value, &list, records, state);
}

void sqli_scratch_short(sqli_scratch_t *e, int32_t value) { put16(e, value); }
void sqli_scratch_long(sqli_scratch_t *e, int32_t value) { put32(e, value); }
int32_t sqli_scratch_text(sqli_scratch_t *e, const char *bytes, int32_t len, rt_sql_state_t *state)
{
    return enc_text(e, bytes, len, false, false, false, state);
}
int32_t sqli_scratch_send(sqli_scratch_t *e, rt_sql_state_t *state)
{
    return e->error != 0 ? -1 : venc_flush(e, state);
}
void sqli_scratch_free(sqli_scratch_t *e) { venc_free(e); }
int32_t sqli_wire_type_of(int32_t type_word, int32_t extid, rt_sql_state_t *state, int16_t *wire)
{
    return wire_type_of(type_word, extid, state, wire);
}

int32_t sqli_put_vardata(const rt_var_desc_t *desc, rt_sql_state_t *state)
{
    if (desc == nullptr || desc->used < 0 || desc->used > desc->capacity || (desc->used > 0 && desc->buffer == nullptr))
        return SQLI_E_BAD_HOSTVAR;
    venc_t *e = scratch_take();
    put32(e, desc->used);
    put_padded(e, desc->buffer, desc->used);
    int32_t rc = e->error != 0 ? e->error : venc_flush(e, state);
    scratch_give_back(e);
    return rc;
}
