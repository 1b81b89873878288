/*
** Input values on the wire (see sqli_values.h).
**
** Values come from the program (host variables) and from value records; the
** lengths they carry are distrusted: a character array is measured within
** its declared length, a variable-length descriptor within its size, and
** anything that does not fit its length field is cut (on a character
** boundary) or refused before a byte is written. Each message is built in
** scratch memory and handed to the stream in one piece; a values message
** (5, 33) is built straight behind the stream's send cursor when the send
** buffer has the room, and the cursor moves past it only once it is whole,
** so a value that fails leaves no byte of it behind either way.
*/
#include "sqlclient/stmt/sqli_values.h"

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "sqlclient/core/rt_blobdesc.h"
#include "sqlclient/core/rt_csconv.h"
#include "sqlclient/core/rt_hostvar.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_prepare.h"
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
#define E_NOMEM (-406)

/* ---- the scratch message ---- */

typedef sqli_scratch_t venc_t;

static void venc_free(venc_t *e)
{
    free(e->data);
    e->data = nullptr;
    e->len = e->cap = 0;
}

static bool unborrow(venc_t *e, int64_t n);

static inline bool room(venc_t *e, int64_t n)
{
    if (e->error != 0) return false;
    if (e->len + n <= e->cap) return true;
    if (e->borrowed) return unborrow(e, n);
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
    venc_t e = {nullptr, 0, 0, 0, 0, nullptr, 0};
    uint8_t *kept = nullptr; /* its own memory while e borrows the send buffer */
    int64_t kept_cap = 0;
    ~scratch_owner_t() { free(e.borrowed ? kept : e.data); }
};
static thread_local scratch_owner_t t_scratch_owner;
#define t_scratch (t_scratch_owner.e)

/* Lets the thread's scratch message e be written straight behind the send
** cursor of s, in the room the send buffer has; nothing in s moves until
** borrow_end. False (e unchanged) when s takes no puts. */
static bool borrow(venc_t *e, sqli_stream_t *s)
{
    if (e != &t_scratch || e->borrowed || e->len != 0 || s == nullptr || s->puts_refused != 0 ||
        s->send_cursor == nullptr || s->send_room <= 0)
        return false;
    t_scratch_owner.kept = e->data;
    t_scratch_owner.kept_cap = e->cap;
    e->data = s->send_cursor;
    e->cap = s->send_room;
    e->borrowed = 1;
    return true;
}

/* The message outgrew the send buffer's room: what is written so far moves
** into the scratch memory, which takes the rest. */
static bool unborrow(venc_t *e, int64_t n)
{
    uint8_t *from = e->data;
    e->data = t_scratch_owner.kept;
    e->cap = t_scratch_owner.kept_cap;
    e->borrowed = 0;
    t_scratch_owner.kept = nullptr;
    t_scratch_owner.kept_cap = 0;
    if (!room(e, n)) return false;
    if (e->len > 0) memcpy(e->data, from, (size_t)e->len);
    return true;
}

/* Ends a borrow: with keep, the cursor of s moves past the message's bytes;
** without, they stay unsent room. e has its own memory again. */
static void borrow_end(venc_t *e, sqli_stream_t *s, bool keep)
{
    if (!e->borrowed) return;
    if (keep) {
        s->send_cursor += e->len;
        s->send_room -= (int32_t)e->len;
    }
    e->data = t_scratch_owner.kept;
    e->cap = t_scratch_owner.kept_cap;
    e->borrowed = 0;
    e->len = 0;
    t_scratch_owner.kept = nullptr;
    t_scratch_owner.kept_cap = 0;
}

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

static int32_t sqlcode_of(rt_sql_state_t *state)
{
    return state != nullptr && state->sqlca != nullptr ? state->sqlca->sqlcode : 0;
}

static bool float_as_decimal(rt_sql_state_t *state)
{
    rt_connection_t *c = conn_of(state);
    return c != nullptr && c->sqlwarn4 != 0;
}

/* Whether a value of this wire type carries owner and type names, on a
** connection whose capability byte 0 has the names bit (names_cap). */
static bool carries_names_by(int32_t wire, bool names_cap)
{
    return names_cap && (!sqli_builtin_type(wire & 0xFF) || (wire & 0x800) != 0);
}
static bool carries_names(int32_t wire, rt_sql_state_t *state)
{
    return carries_names_by(wire, rt_state_cap(state, 0, CAP0_NAMES));
}

/* The float byte order of the stream of state (its data mode). */
static int32_t float_order_of(rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    return s != nullptr && s->data_mode == 1 ? FLOAT_ORDER_MSB_FIRST : 0;
}

/* What every value of one message shares, looked up once a message. */
struct venc_ctx_t {
    bool names;    /* capability byte 0 bit 0x20: names after the type */
    bool dfloat;   /* FLOAT and SMALLFLOAT go as DECIMAL */
    int32_t order; /* the float byte order */
};

static venc_ctx_t ctx_of(rt_sql_state_t *state)
{
    venc_ctx_t cx;
    cx.names = rt_state_cap(state, 0, CAP0_NAMES);
    cx.dfloat = float_as_decimal(state);
    cx.order = float_order_of(state);
    return cx;
}

/* Unchecked big-endian stores into room already taken. */
static inline void st16(uint8_t *o, int32_t v)
{
    o[0] = (uint8_t)(v >> 8);
    o[1] = (uint8_t)v;
}
static inline void st32(uint8_t *o, int32_t v)
{
    uint32_t u = (uint32_t)v;
    o[0] = (uint8_t)(u >> 24);
    o[1] = (uint8_t)(u >> 16);
    o[2] = (uint8_t)(u >> 8);
    o[3] = (uint8_t)u;
}

/* ---- texts ---- */

/* The converter of texts into the database code set (null when the code
** sets need none), looked up once a message. */
static CvoConverter *to_db_of(venc_t *e)
{
    if (!e->ctx_ready) {
        rt_locale_state_t *ls = rt_thread_locale_state();
        e->to_db = ls != nullptr ? ls->client_to_db : nullptr;
        e->ctx_ready = 1;
    }
    return e->to_db;
}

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
    to_db_of(e);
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
        if (c != nullptr && c->sqlwarn2 != 0) rt_state_set_code(state, SQLI_E_CHAR_TOO_LONG);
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

/* Per host or SQL type code below 200, looked up once (the encoders ask
** for every value): its SQL type (-1 for none) and two marks. */
#define HT_COLL_CHECKED 0x01  /* collection, row, type 51: the collection checks look at it */
#define HT_FLOAT_CHECKED 0x02 /* FLOAT, SMALLFLOAT: the float check looks at it */
#define HT_BLOB 0x04          /* counted as a large-object input when not NULL */
#define HT_QUICK 0x08         /* a host type the quick loop of a list writes (enc_quick) */
struct host_table_t {
    int16_t t[RT_HOSTREF_FIRST];
    uint8_t marks[RT_HOSTREF_FIRST];
    host_table_t()
    {
        for (int32_t i = 0; i < RT_HOSTREF_FIRST; i++) {
            int32_t sql = sql_type_from_ctype(i);
            t[i] = (int16_t)sql;
            int32_t c = sql_type_to_ctype(i);
            marks[i] = 0;
            if ((sql >= SQL_SET && sql <= SQL_COLLECTION) || i == 51) marks[i] |= HT_COLL_CHECKED;
            if (sql == SQL_FLOAT || sql == SQL_SMALLFLOAT) marks[i] |= HT_FLOAT_CHECKED;
            if (c == HOST_LOB_STRING || c == HOST_LOCATOR) marks[i] |= HT_BLOB;
        }
        for (int32_t h : {HOST_CHAR, HOST_FIXCHAR, HOST_STRING, HOST_VARCHAR, HOST_SHORT, HOST_INT, HOST_DATE,
                          HOST_FLOAT, HOST_DOUBLE, HOST_DECIMAL, HOST_MONEY, HOST_INT8})
            marks[h] |= HT_QUICK;
    }
};
/* Built at start-up from constant tables of the type module. */
static const host_table_t g_host_table;
static inline const host_table_t &host_table(void) { return g_host_table; }

static int32_t sql_type_of(int32_t host)
{
    return host >= 0 && host < RT_HOSTREF_FIRST ? host_table().t[host] : -1;
}

/* The wire type of a value of SQL type t given as type_word (extid: its
** extended id), FLOAT and SMALLFLOAT as DECIMAL with dfloat. */
static inline int32_t wire_of(int32_t t, int32_t type_word, int32_t extid, bool dfloat)
{
    int32_t w = t;
    if ((t == SQL_FLOAT || t == SQL_SMALLFLOAT) && dfloat) w = SQL_DECIMAL;
    else if (t == SQL_UDTVAR || t == SQL_UDTFIXED)
        w = extid == 3 ? SQL_IMPEXP : extid == 4 ? SQL_IMPEXPBIN : extid == 1 ? SQL_LVARCHAR : SQL_SENDRECV;
    else if (t >= SQL_SET && t <= SQL_COLLECTION)
        w = SQL_SENDRECV;
    if (type_word & 0x8000) w |= 0x8000;
    return w;
}

static int32_t wire_type_of(int32_t type_word, int32_t extid, rt_sql_state_t *state, int16_t *wire)
{
    int32_t t = sql_type_of(type_word & 0xFF);
    int32_t w = wire_of(t, type_word, extid, float_as_decimal(state));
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
    if (dec_store(d, b, n) != 0) {
        /* A value whose form reads as NULL is refused, not sent. */
        if (e->error == 0) e->error = DEC_E_OVERFLOW;
        return;
    }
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
static void enc_float(venc_t *e, double x, int32_t t, bool as_decimal, int32_t prec, int32_t order)
{
    if (as_decimal) {
        dec_t d;
        if (dec_from_double(x, &d) != 0) dec_set_null(&d);
        put16(e, dec_precision_scale_raw(&d));
        enc_decimal(e, &d);
        return;
    }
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

/* is_null_value(host, p) for the host types of the common values, without
** the call (the encoders ask it of every value); every other code goes to
** is_null_value. The answers are the same for every code and every byte
** pattern. */
static inline bool own_null(int32_t host, const char *p)
{
    switch (host) {
    case HOST_CHAR:
    case HOST_FIXCHAR:
    case HOST_STRING:
    case HOST_VARCHAR:
        return p[0] == 0;
    case HOST_SHORT: {
        int16_t x;
        memcpy(&x, p, 2);
        return x == INT16_MIN;
    }
    case HOST_INT:
    case HOST_DATE: {
        int32_t x;
        memcpy(&x, p, 4);
        return x == INT32_MIN;
    }
    case HOST_FLOAT: {
        uint32_t x;
        memcpy(&x, p, 4);
        return x == UINT32_MAX;
    }
    case HOST_DOUBLE: {
        uint64_t x;
        memcpy(&x, p, 8);
        return x == UINT64_MAX;
    }
    case HOST_DECIMAL:
    case HOST_MONEY:
        return reinterpret_cast<const dec_t *>(p)->sign == DEC_NULL_SIGN;
    case HOST_INT8: {
        int16_t sign;
        memcpy(&sign, p + offsetof(qrv_int8_t, sign), 2);
        return sign == 0;
    }
    case HOST_BIGINT: {
        int64_t x;
        memcpy(&x, p, 8);
        return x == INT64_MIN;
    }
    default:
        return is_null_value(host, p) != 0;
    }
}

static bool indicator_null(int32_t host, const sqlvar *v, const int16_t *ind)
{
    if (ind != nullptr) {
        if (*ind < 0) return true;
        if (*ind > 0) return false;
        if (host == HOST_CHAR || host == HOST_FIXCHAR || host == HOST_STRING || host == HOST_VARCHAR ||
            host == HOST_LVARCHAR)
            return false;
    }
    return v->sqlvalue != nullptr && own_null(host, v->sqlvalue);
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
    ** merge: it goes in the image's fixed NULL shape. Measured (the log
    ** merged) first, then written into the room made for it. */
    int32_t long_ids = rt_state_cap(state, 1, RT_CAP1_LONG_IDENTS) ? 1 : 0;
    int32_t size = 0;
    int32_t rc = coll_value_image(d, long_ids, nullptr, 0, &size);
    if (rc != 0) return rc;
    bool pad = ((size - 4) & 1) != 0;
    if (!room(e, (int64_t)size + (pad ? 1 : 0))) return e->error;
    rc = coll_value_image(d, long_ids, e->data + e->len, size, &size);
    if (rc != 0) return rc;
    e->len += size;
    if (pad) {
        uint8_t z = 0;
        put(e, &z, 1);
    }
    return 0;
}

/* The common values without names, not NULL, in one step each: type, NULL
** flag and the value behind them, written in one piece of room. 1 when
** written, 0 when the value takes the general way (nothing written), or
** the error. */
[[gnu::always_inline]] static inline int32_t enc_plain_value(venc_t *e, sqlvar *v, bool is_null, const venc_ctx_t &cx)
{
    if (is_null) return 0;
    int32_t host = v->sqltype & 0xFF;
    int32_t t = sql_type_of(host);
    int32_t wire = wire_of(t, v->sqltype, v->sqlextid, cx.dfloat);
    if (carries_names_by(wire, cx.names)) return 0;
    const char *p = v->sqlvalue;
    uint8_t *o;
    switch (t) {
    case SQL_CHAR:
    case SQL_NCHAR:
    case SQL_VARCHAR:
    case SQL_NVARCHAR: {
        /* Unconverted texts within the CHAR limit go as they are. */
        int32_t n = char_length(host, v);
        if (n > SQLI_CHAR_LIMIT || sqli_dbapicode_active != 0 || to_db_of(e) != nullptr) return 0;
        if (!room(e, (int64_t)n + 9)) return e->error;
        o = e->data + e->len;
        st16(o, wire);
        st16(o + 2, 0);
        st16(o + 4, 0);
        st16(o + 6, n);
        memcpy(o + 8, p, (size_t)n);
        if (n & 1) o[8 + n++] = 0;
        e->len += 8 + n;
        return 1;
    }
    case SQL_SMALLINT: {
        int16_t x;
        memcpy(&x, p, 2);
        if (!room(e, 8)) return e->error;
        o = e->data + e->len;
        st16(o, wire);
        st16(o + 2, 0);
        st16(o + 4, 0x0500);
        st16(o + 6, x);
        e->len += 8;
        return 1;
    }
    case SQL_INTEGER:
    case SQL_SERIAL:
    case SQL_DATE: {
        if (host == HOST_LONG) return 0;
        int32_t x;
        memcpy(&x, p, 4);
        if (!room(e, 10)) return e->error;
        o = e->data + e->len;
        st16(o, wire);
        st16(o + 2, 0);
        st16(o + 4, 0x0A00);
        st32(o + 6, x);
        e->len += 10;
        return 1;
    }
    case SQL_FLOAT:
    case SQL_SMALLFLOAT: {
        if (cx.dfloat) return 0;
        if (!room(e, 14)) return e->error;
        o = e->data + e->len;
        st16(o, wire);
        st16(o + 2, 0);
        st16(o + 4, 0);
        if (t == SQL_FLOAT) {
            double x;
            memcpy(&x, p, 8);
            st_double_ord(x, o + 6, cx.order);
            e->len += 14;
        } else {
            float f;
            memcpy(&f, p, 4);
            st_float_ord(f, o + 6, cx.order);
            e->len += 10;
        }
        return 1;
    }
    case SQL_DECIMAL:
    case SQL_MONEY: {
        dec_t *d = reinterpret_cast<dec_t *>(v->sqlvalue);
        dec_sanitise(d);
        int32_t n = d->ndigits + 1;
        if (n < 1 || n > SQLI_DECIMAL_MAX) return 0;
        if (!room(e, (int64_t)n + 9)) return e->error;
        o = e->data + e->len;
        st16(o, wire);
        st16(o + 2, 0);
        st16(o + 4, dec_precision_scale_raw(d));
        st16(o + 6, n);
        if (dec_store(d, o + 8, n) != 0) return e->error = DEC_E_OVERFLOW;
        if (n & 1) o[8 + n++] = 0;
        e->len += 8 + n;
        return 1;
    }
    case SQL_INT8:
    case SQL_SERIAL8: {
        qrv_int8_t x;
        memcpy(&x, p, sizeof x);
        if (!room(e, 16)) return e->error;
        o = e->data + e->len;
        st16(o, wire);
        st16(o + 2, 0);
        st16(o + 4, 0x1300);
        int8_store(&x, o + 6);
        e->len += 16;
        return 1;
    }
    default:
        return 0;
    }
}

/* One host variable into e the general way (after enc_plain_value
** declined it), is_null telling whether it goes as NULL; cx is the
** message's. 0 or the error (set as sqlcode). */
static int32_t enc_hostvar_as(venc_t *e, sqlvar *v, bool is_null, const venc_ctx_t &cx, rt_sql_state_t *state)
{
    int32_t host = v->sqltype & 0xFF;
    int32_t t = sql_type_of(host);
    int32_t wire = wire_of(t, v->sqltype, v->sqlextid, cx.dfloat);
    bool names = carries_names_by(wire, cx.names);
    put16(e, wire);
    if (names) {
        int32_t rc = enc_names(e, v, t, state);
        if (rc != 0) return rc;
    }
    if (is_null) {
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
        enc_float(e, x, t, cx.dfloat, 0, cx.order);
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

/* One host variable into e (ind: its indicator or null). 0 or the error. */
static int32_t enc_hostvar(venc_t *e, sqlvar *v, const int16_t *ind, rt_sql_state_t *state)
{
    bool is_null = indicator_null(v->sqltype & 0xFF, v, ind) || v->sqlvalue == nullptr;
    venc_ctx_t cx = ctx_of(state);
    int32_t done = enc_plain_value(e, v, is_null, cx);
    if (done != 0) return done < 0 ? done : 0;
    return enc_hostvar_as(e, v, is_null, cx, state);
}

/* The lists' quick loop (on unless a test turned it off). */
static int32_t g_quick_on = 1;

void sqli_values_quick_set(int32_t on) { __atomic_store_n(&g_quick_on, on != 0 ? 1 : 0, __ATOMIC_RELAXED); }

/* The count and the n host variables of vars into e as enc_bind writes
** them, in one pass that works each value out from its host type alone,
** for lists of the common host types: 1 when the list is written; 0 when a
** value needs the general way (a host type without the HT_QUICK mark, an
** indicator of its own type, no data, a text to convert or past the CHAR
** limit, a DECIMAL no stored form holds, a float in the decimal-float mode
** or one the float check refuses), e then to be cut back by the caller; or
** the error of the room. It runs before the checks of the list, and so
** changes nothing but e: a list it declines goes through the checks and
** the general loop from the start. A value is written with the bytes
** enc_plain_value writes for it, a NULL with those enc_hostvar_as writes
** (the NULL test as indicator_null makes it; these types carry no names,
** their wire types being built in). */
static int32_t enc_quick(venc_t *e, const sqlvar *vars, int32_t n, const venc_ctx_t &cx)
{
    if (!room(e, 2)) return e->error;
    st16(e->data + e->len, n);
    e->len += 2;
    const host_table_t &ht = host_table();
    int32_t texts_plain = -1; /* texts go unconverted: worked out at the first text */
    for (int32_t i = 0; i < n; i++) {
        const sqlvar *v = &vars[i];
        int32_t host = v->sqltype & 0xFF;
        const char *p = v->sqlvalue;
        const int16_t *ind = v->sqlnull;
        if (host >= RT_HOSTREF_FIRST || (ht.marks[host] & HT_QUICK) == 0 || p == nullptr ||
            (ind == nullptr && v->sqlindvalue != nullptr))
            return 0;
        int32_t wire = ht.t[host] | (v->sqltype & 0x8000);
        /* the NULL test of a type whose own NULL form is own: the
        ** indicator when there is one (0 leaves it to the form) */
        auto null_by = [ind](bool own) { return ind != nullptr ? (*ind < 0 || (*ind == 0 && own)) : own; };
        uint8_t *o;
        switch (host) {
        case HOST_CHAR:
        case HOST_FIXCHAR:
        case HOST_STRING:
        case HOST_VARCHAR: {
            /* a text's indicator 0 says not NULL */
            if (ind != nullptr ? *ind < 0 : p[0] == 0) break;
            int32_t len = char_length(host, v);
            if (texts_plain < 0) texts_plain = sqli_dbapicode_active == 0 && to_db_of(e) == nullptr ? 1 : 0;
            if (len > SQLI_CHAR_LIMIT || texts_plain == 0) return 0;
            if (!room(e, (int64_t)len + 9)) return e->error;
            o = e->data + e->len;
            st16(o, wire);
            st16(o + 2, 0);
            st16(o + 4, 0);
            st16(o + 6, len);
            memcpy(o + 8, p, (size_t)len);
            if (len & 1) o[8 + len++] = 0;
            e->len += 8 + len;
            continue;
        }
        case HOST_SHORT: {
            int16_t x;
            memcpy(&x, p, 2);
            if (null_by(x == INT16_MIN)) break;
            if (!room(e, 8)) return e->error;
            o = e->data + e->len;
            st16(o, wire);
            st16(o + 2, 0);
            st16(o + 4, 0x0500);
            st16(o + 6, x);
            e->len += 8;
            continue;
        }
        case HOST_INT:
        case HOST_DATE: {
            int32_t x;
            memcpy(&x, p, 4);
            if (null_by(x == INT32_MIN)) break;
            if (!room(e, 10)) return e->error;
            o = e->data + e->len;
            st16(o, wire);
            st16(o + 2, 0);
            st16(o + 4, 0x0A00);
            st32(o + 6, x);
            e->len += 10;
            continue;
        }
        case HOST_FLOAT:
        case HOST_DOUBLE: {
            bool dbl = host == HOST_DOUBLE;
            if (cx.dfloat) return 0;
            bool own = own_null(host, p);
            double x;
            if (dbl) {
                memcpy(&x, p, 8);
            } else {
                float f;
                memcpy(&f, p, 4);
                x = f;
            }
            /* what sqli_check_float_values refuses goes the general way,
            ** which refuses it before a byte is written */
            if (!(ind != nullptr && *ind == -1) && !own && !double_is_finite(x)) return 0;
            if (null_by(own)) break;
            if (!room(e, dbl ? 14 : 10)) return e->error;
            o = e->data + e->len;
            st16(o, wire);
            st16(o + 2, 0);
            st16(o + 4, 0);
            if (dbl)
                st_double_ord(x, o + 6, cx.order);
            else
                st_float_ord(x, o + 6, cx.order);
            e->len += dbl ? 14 : 10;
            continue;
        }
        case HOST_DECIMAL:
        case HOST_MONEY: {
            const dec_t *d = reinterpret_cast<const dec_t *>(p);
            if (null_by(d->sign == DEC_NULL_SIGN)) break;
            int32_t len = d->ndigits + 1;
            /* one dec_sanitise would change: the general way changes it */
            if (d->ndigits < 0 || d->ndigits > DEC_MAX_PAIRS || len > SQLI_DECIMAL_MAX) return 0;
            if (!room(e, (int64_t)len + 9)) return e->error;
            o = e->data + e->len;
            st16(o, wire);
            st16(o + 2, 0);
            st16(o + 4, dec_precision_scale_raw(d));
            st16(o + 6, len);
            if (dec_store(d, o + 8, len) != 0) return e->error = DEC_E_OVERFLOW;
            if (len & 1) o[8 + len++] = 0;
            e->len += 8 + len;
            continue;
        }
        case HOST_INT8: {
            qrv_int8_t x;
            memcpy(&x, p, sizeof x);
            if (null_by(x.sign == 0)) break;
            if (!room(e, 16)) return e->error;
            o = e->data + e->len;
            st16(o, wire);
            st16(o + 2, 0);
            st16(o + 4, 0x1300);
            int8_store(&x, o + 6);
            e->len += 16;
            continue;
        }
        default:
            return 0;
        }
        /* NULL */
        if (!room(e, 6)) return e->error;
        o = e->data + e->len;
        st16(o, wire);
        st16(o + 2, -1);
        st16(o + 4, 0);
        e->len += 6;
    }
    return 1;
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
    if (rc != 0) rt_state_set_code(state, rc);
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
        enc_float(e, x, t, dfloat != 0, v->encoded_length, float_order_of(state));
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
    if (rc != 0) rt_state_set_code(state, rc);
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
        if (own_null(host, v->sqlvalue)) continue;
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
            rt_state_set_code(state, code);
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

/* host below RT_HOSTREF_FIRST. */
static bool counts_as_blob(int32_t host, const void *data, bool is_null)
{
    if ((host_table().marks[host] & HT_BLOB) == 0 || is_null || data == nullptr) return false;
    return !is_null_value(sql_type_to_ctype(host), data);
}

/* The body of a values message into e: count and values. 0 or the error. */
static int32_t enc_bind(venc_t *e, const sqlda *list, rt_value_t *records, rt_sql_state_t *state,
                        int32_t *blob_count)
{
    int32_t n = list != nullptr ? list->sqld : 0;
    sqlvar *vars = list != nullptr ? list->sqlvarp : nullptr;
    put16(e, n);
    const venc_ctx_t cx = ctx_of(state);
    bool dfloat = cx.dfloat;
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
                bool is_null = indicator_null(host, v, indp);
                state->busy = 1;
                rc = enc_plain_value(e, v, is_null || v->sqlvalue == nullptr, cx);
                if (rc == 0) rc = enc_hostvar_as(e, v, is_null || v->sqlvalue == nullptr, cx, state);
                else if (rc > 0) rc = 0;
                state->busy = 0;
                if (counts_as_blob(host, v->sqlvalue, is_null)) (*blob_count)++;
            }
        }
        if (rc != 0) return rc;
        if (e->error != 0) return e->error;
    }
    return 0;
}

static int32_t *blob_count_of(rt_sql_state_t *state) { return &SQLI_BLOB_INPUTS(state); }

/* The marks HT_COLL_CHECKED and HT_FLOAT_CHECKED of the n values (a
** reference type counts as both), and in *first_float the first value with
** the float mark: a check finds nothing to refuse in values without its
** mark, so it skips them. */
static uint8_t checked_marks(int32_t n, const sqlvar *vars, int32_t *first_float)
{
    const host_table_t &ht = host_table();
    uint8_t m = 0;
    *first_float = n;
    for (int32_t i = 0; i < n; i++) {
        int32_t host = vars[i].sqltype & 0xFF;
        uint8_t mi = host >= RT_HOSTREF_FIRST ? (uint8_t)(HT_COLL_CHECKED | HT_FLOAT_CHECKED) : ht.marks[host];
        if ((mi & HT_FLOAT_CHECKED) != 0 && *first_float == n) *first_float = i;
        m |= mi;
    }
    return m;
}

/* What put_list answers when its quick loop declined the list. */
#define QUICK_DECLINED INT32_MIN

/* Message code (5, 33 with value) of the list or the records into the
** stream: the quick loop with quick (QUICK_DECLINED when it declines the
** list, nothing written), else the list's checks and the general loop. */
static int32_t put_list(int32_t code, int32_t value, const sqlda *list, rt_value_t *records, rt_sql_state_t *state,
                        bool quick)
{
    sqlvar *vars = list != nullptr ? list->sqlvarp : nullptr;
    int32_t n = list != nullptr ? list->sqld : 0;
    if (!quick && n > 0 && vars != nullptr) {
        int32_t first_float = n;
        uint8_t marks = checked_marks(n, vars, &first_float);
        int32_t rc = 0;
        if ((marks & HT_COLL_CHECKED) != 0) {
            if (!rt_state_cap(state, 1, RT_CAP1_LONG_IDENTS)) rc = rt_coll_check_short_idents(n, vars, state);
            if (rc == 0) rc = rt_coll_check_values(n, vars, state);
        }
        if (rc == 0 && first_float < n) rc = sqli_check_float_values(n - first_float, &vars[first_float], state);
        if (rc != 0) return rc;
    }
    venc_t *e = scratch_take();
    sqli_stream_t *s = sqli_state_stream(state);
    borrow(e, s);
    if (code == 5 && room(e, 2)) {
        st16(e->data + e->len, 5);
        e->len += 2;
    }
    if (code == 33) {
        put16(e, 33);
        put16(e, value);
    }
    int32_t blobs = 0;
    int32_t rc;
    if (quick) {
        state->busy = 1;
        rc = enc_quick(e, vars, n, ctx_of(state));
        state->busy = 0;
        if (rc == 0 && e->error == 0) {
            borrow_end(e, s, false);
            scratch_give_back(e);
            return QUICK_DECLINED;
        }
        if (rc == 1) rc = 0;
    } else {
        rc = enc_bind(e, list, records, state, &blobs);
    }
    if (rc == 0 && e->error != 0) rc = e->error;
    if (rc != 0) {
        borrow_end(e, s, false);
        rt_state_set_code(state, rc);
        scratch_give_back(e);
        return rc;
    }
    *blob_count_of(state) = blobs;
    int32_t sent = 0;
    if (e->borrowed)
        borrow_end(e, s, true);
    else
        sent = venc_flush(e, state);
    scratch_give_back(e);
    if (sent != 0) return sqlcode_of(state) != 0 ? sqlcode_of(state) : -1;
    return sqlcode_of(state);
}

static int32_t put_bind(int32_t code, int32_t value, const sqlda *list, rt_value_t *records, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    *blob_count_of(state) = 0;
    sqlvar *vars = list != nullptr ? list->sqlvarp : nullptr;
    if (vars != nullptr && !rt_state_cap(state, 4, RT_CAP4_LVARCHAR_SIZES)) {
        int32_t h = vars[0].sqltype & 0x7F;
        if ((h == 118 || h == 123) && vars[0].sqlextname != nullptr) {
            sqli_strip_lvarchar_size(&vars[0].sqlextname);
            vars[0].sqlextnamelen = (int16_t)strlen(vars[0].sqlextname);
        }
    }
    int32_t n = list != nullptr ? list->sqld : 0;
    if (n <= 0 && code == 5) return 0;
    /* host variables: the quick loop first, the general way when it
    ** declines the list */
    if (n > 0 && vars != nullptr && __atomic_load_n(&g_quick_on, __ATOMIC_RELAXED) != 0) {
        int32_t rc = put_list(code, value, list, records, state, true);
        if (rc != QUICK_DECLINED) return rc;
    }
    return put_list(code, value, list, records, state, false);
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
