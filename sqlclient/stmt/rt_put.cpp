/*
** Insert cursors: PUT, the put buffer, batches and FLUSH (see rt_put.h).
**
** What is distrusted: the describe reply that shaped the put buffer (its
** row length against the columns it describes), the program's values and
** the sizes that come of them. A fixed-length row is written only into a
** whole slot inside the buffer and only when the columns' stored lengths
** fit the row length; a row with lengths of its own is sized in 64 bits
** as an upper bound of its images and every image is checked against the
** room left before it is written. Row counts never divide by a row length
** that is not positive. Every reply may give the connection up, which
** frees the cursor: after a reply the cursor is touched only while the
** registry still lists it (or it never was listed).
*/
#include "sqlclient/stmt/rt_put.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "locale/core/gl_mbwc.h"
#include "sqlclient/complex/rt_blob.h"
#include "sqlclient/complex/rt_collstmt.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/core/rt_blobdesc.h"
#include "sqlclient/core/rt_csconv.h"
#include "sqlclient/core/rt_hostvar.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_colimage.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_fetchconv.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_rowsize.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_rows.h"
#include "sqlclient/stmt/sqli_values.h"
#include "sqlclient/stmt/sqli_vardesc.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value.h"

namespace
{

constexpr int32_t E_NO_CURSOR = -414;
constexpr int32_t E_NOT_OPEN = -413;
constexpr int32_t E_NOT_INSERT = -488;
constexpr int32_t E_NO_VALUES = -418;
constexpr int32_t E_NO_DATA = -419;
constexpr int32_t E_COUNT = -254;
constexpr int32_t E_BLOB_COLUMN = -608;
constexpr int32_t E_ROW_LENGTH = -403;
constexpr int32_t E_NOMEM = -406;
constexpr int32_t E_NO_STMT = -404;
constexpr int32_t E_FLUSH_CLOSED = -422;
constexpr int32_t E_FLUSH_TYPE = -417;
constexpr int32_t E_NO_DESCRIPTOR = -469;
constexpr int32_t E_CONVERT = -23103;
constexpr int32_t E_COLL_DESC = -1814;
constexpr int32_t E_KEPT_TYPE = -1820;

constexpr int32_t BLOB_DESC_SIZE = 56;

void set_code(rt_sql_state_t *state, int32_t code) { rt_state_set_code(state, code); }
int32_t result_of(const rt_sql_state_t *state) { return rt_state_result(state); }
int32_t sqlcode_of(const rt_sql_state_t *state) { return rt_state_sqlcode(state); }

bool is_insert(const rt_statement_t *u) { return u->stmt_type == 6 || u->stmt_type == 56; }
bool own_lengths(const rt_statement_t *u) { return u->stmt_ncols > 0 && u->stmt_rowlens_mode != 0; }

bool is_varlen_type(int32_t t) { return t == 40 || t == 41 || t == 43 || t == 45; }
/* The SQL type a host or SQL type code stands for, -1 for none. */
int32_t sql_of(int32_t t)
{
    if (t >= 0 && t < SQL_TYPE_COUNT) return t;
    if (t >= HOST_FIRST && t <= HOST_LAST) return ctype_to_sql_map[t - HOST_FIRST];
    return -1;
}

/* Reads a reply into the cursor; false when the reply freed it. */
bool read_reply(rt_statement_t *cursor, int32_t defer, rt_sql_state_t *state)
{
    bool was = rt_stmt_listed(cursor, state);
    sqli_read_reply(cursor, defer, state);
    return !was || rt_stmt_listed(cursor, state);
}

/* Sends the buffered rows as one request and reads its reply. *sent gets
** the rows sent; false when the reply freed the cursor. */
bool send_batch(rt_statement_t *cursor, int32_t defer, rt_sql_state_t *state, int64_t *sent)
{
    *sent = 0;
    int32_t n = rt_put_send_rows(cursor, state);
    if (n <= 0) {
        if (n < 0 && sqlcode_of(state) == 0) set_code(state, n < -1 ? n : E_ROW_LENGTH);
        return true;
    }
    *sent = n;
    return read_reply(cursor, defer, state);
}

rt_colrec_t *columns(const rt_statement_t *u) { return static_cast<rt_colrec_t *>(u->stmt_coldesc); }

/* The image parameters a column hands on to the general conversion. */
rt_image_decl_t decl_of(const rt_colrec_t *col)
{
    rt_image_decl_t d = {0, 0, 0};
    if (col->col_flags & RT_COL_DISTINCT) {
        d.use_declared = 1;
        d.declared_type = col->src_type;
        d.declared_length = col->src_length;
    }
    return d;
}

/* The NULL-ness of a value by its indicator alone: -1 NULL, 1 not NULL, 0
** no indicator (or 0). */
int32_t indicator_sign(const sqlvar *v, rt_sql_state_t *state)
{
    int16_t ind = 0;
    if (v->sqlnull != nullptr) ind = *v->sqlnull;
    else if (v->sqlindvalue != nullptr) rt_indicator_read(v->sqlindtype, v->sqlindvalue, v->sqlindlen, &ind, state->back);
    else return 0;
    return ind < 0 ? -1 : ind > 0 ? 1 : 0;
}

/* The stored lengths of the columns of a fixed-length row, in 64 bits.
** Asked at every PUT: the sum is kept per thread with the column records
** it was made of (up to kSumColumns of them) and made again when any of
** them differs. */
constexpr int32_t kSumColumns = 64;
struct ColumnsSum {
    int32_t n = -1;
    uint64_t key[kSumColumns]; /* a record's type and length in one word */
    int64_t sum = 0;
};
thread_local ColumnsSum t_columns_sum;

uint64_t column_key(const rt_colrec_t &c) { return (uint64_t)(uint16_t)c.type << 32 | (uint32_t)c.length; }

int64_t fixed_columns_length(const rt_statement_t *u)
{
    const rt_colrec_t *cols = columns(u);
    int32_t n = cols != nullptr && u->stmt_ncols > 0 ? u->stmt_ncols : 0;
    ColumnsSum &k = t_columns_sum;
    if (n <= kSumColumns && k.n == n) {
        /* every record compared, without a branch a column */
        uint64_t diff = 0;
        for (int32_t i = 0; i < n; i++) diff |= k.key[i] ^ column_key(cols[i]);
        if (diff == 0) return k.sum;
    }
    int64_t sum = 0;
    for (int32_t i = 0; i < n; i++) sum += rt_stored_length(cols[i].type, cols[i].length);
    if (n <= kSumColumns) {
        k.n = n;
        for (int32_t i = 0; i < n; i++) k.key[i] = column_key(cols[i]);
        k.sum = sum;
    }
    return sum;
}

/* What the checks before packing look at, by the low byte of a value's
** type: bit 0x01 a collection or row value or type 51 (the collection
** checks), bit 0x02 a FLOAT and 0x04 a SMALLFLOAT (the float check). Values
** of neither kind pass those checks untouched, so a row of none of them
** skips them. */
uint8_t value_check_kind(int32_t sqltype)
{
    static const struct table_t {
        uint8_t k[256];
        table_t()
        {
            for (int32_t t = 0; t < 256; t++) {
                int32_t s = sql_type_from_ctype(t);
                k[t] = (uint8_t)(((s >= SQL_SET && s <= SQL_COLLECTION) || t == 51 ? 0x01 : 0) |
                                 (s == SQL_FLOAT ? 0x02 : 0) | (s == SQL_SMALLFLOAT ? 0x04 : 0));
            }
        }
    } table;
    return table.k[sqltype & 0xFF];
}

/* Whether the float check may refuse value v of kind k (0x02 FLOAT, 0x04
** SMALLFLOAT): it refuses only a value that is not finite, and the NULL
** patterns of both types are not finite either, so a finite value passes
** it whatever its indicator. */
bool float_doubtful(const sqlvar *v, uint8_t k)
{
    if (v->sqlvalue == nullptr) return false;
    double x;
    if (k & 0x02) {
        memcpy(&x, v->sqlvalue, 8);
    } else {
        float f;
        memcpy(&f, v->sqlvalue, 4);
        x = f;
    }
    return !std::isfinite(x);
}

/* Whether every text goes into its image as the program holds it: no
** converter, and no partial character to blank (a single-byte code set or
** none); ready_text then leaves each one as it is. */
bool texts_as_is(rt_locale_state_t *ls)
{
    if (ls == nullptr) return true;
    if (ls->client_to_db != nullptr) return false;
    return ls->client_context == nullptr || rt_context_single_byte(ls->client_context);
}

/* The client-side text of a character value, ready for its image: the
** converted text when a converter is in force, else the program's text
** with a trailing partial character blanked, in a copy. The program's
** variable is never written. */
struct CharCopy {
    char *text = nullptr;
    ~CharCopy() { free(text); }
};

/* Whether the last left bytes at s (1 to 3) begin a character that more
** bytes would complete. Never reads past them: they are tried in a local
** copy followed by the trail bytes of the multibyte code sets (UTF-8's
** continuation, EUC's, SJIS's low trail, GB18030's four-byte pattern). */
bool begins_a_character(GlLocale *ctx, const char *s, int32_t left)
{
    static const unsigned char kFills[][3] = {
        {0x80, 0x80, 0x80}, {0xA1, 0xA1, 0xA1}, {0x40, 0x40, 0x40}, {0x30, 0x81, 0x30}};
    for (const unsigned char *fill : kFills) {
        char probe[4];
        memcpy(probe, s, (size_t)left);
        for (int32_t k = left; k < 4; k++) probe[k] = (char)fill[k - left < 3 ? k - left : 2];
        if (gl_full_mblen(ctx, probe, 4) > left) return true;
    }
    return false;
}

int32_t partial_tail(const char *text, int32_t n, rt_locale_state_t *ls)
{
    GlLocale *ctx = ls != nullptr ? ls->client_context : nullptr;
    if (ctx == nullptr || rt_context_single_byte(ctx) || n <= 0) return 0;
    int32_t at = 0;
    while (at < n) {
        int32_t room = n - at < 4 ? n - at : 4;
        int32_t len = gl_full_mblen(ctx, text + at, room);
        if (len <= 0) {
            /* an incomplete character at the very end is blanked; any
            ** other invalid byte is left to the server */
            if (n - at < 4 && begins_a_character(ctx, text + at, n - at)) return n - at;
            len = 1;
        }
        at += len;
    }
    return 0;
}

int32_t ready_text(sqlvar *v, CharCopy *copy, rt_statement_t *cursor, rt_locale_state_t *ls, rt_sql_state_t *state)
{
    int32_t t = v->sqltype & 0xff;
    if (v->sqlvalue == nullptr) return 0;
    int32_t n;
    if (t == HOST_FIXCHAR) n = v->sqllen > 0 ? v->sqllen : 0;
    else n = (int32_t)strnlen(v->sqlvalue, v->sqllen > 0 ? (size_t)v->sqllen : (size_t)INT32_MAX);
    CvoConverter *cv = ls != nullptr ? ls->client_to_db : nullptr;
    if (cv != nullptr && n > 0) {
        int32_t len = n;
        char *out = nullptr;
        int32_t w = rt_cs_convert_alloc(cv, v->sqlvalue, &len, &out);
        if (w < 0 || out == nullptr) {
            free(out);
            rt_put_flush_pending(cursor, E_CONVERT, state);
            return E_CONVERT;
        }
        char *z = static_cast<char *>(realloc(out, (size_t)w + 1));
        if (z == nullptr) {
            free(out);
            rt_put_flush_pending(cursor, E_NOMEM, state);
            return E_NOMEM;
        }
        z[w] = '\0';
        copy->text = z;
        v->sqlvalue = z;
        v->sqllen = t == HOST_FIXCHAR ? w : w + 1;
        return 0;
    }
    int32_t tail = partial_tail(v->sqlvalue, n, ls);
    if (tail == 0) return 0;
    copy->text = static_cast<char *>(malloc((size_t)n + 1));
    if (copy->text == nullptr) {
        rt_put_flush_pending(cursor, E_NOMEM, state);
        return E_NOMEM;
    }
    memcpy(copy->text, v->sqlvalue, (size_t)n);
    memset(copy->text + n - tail, ' ', (size_t)tail);
    copy->text[n] = '\0';
    v->sqlvalue = copy->text;
    v->sqllen = t == HOST_FIXCHAR ? n : n + 1;
    return 0;
}

/* The 56-byte descriptor of a BYTE or TEXT value; *counted when its data
** follows the rows. */
void blob_image(const sqlvar *v, uint8_t *dst, rt_sql_state_t *state, bool *counted)
{
    /* An SQLDA entry of SQL type BYTE or TEXT holds a locator, as one of
    ** the locator's host type does. */
    int32_t t = sql_type_to_ctype(v->sqltype & 0xff);
    blob_desc_t d;
    memset(&d, 0, sizeof d);
    bool null = indicator_sign(v, state) < 0;
    const loc_t *loc = t == HOST_LOCATOR ? reinterpret_cast<const loc_t *>(v->sqlvalue) : nullptr;
    if (!null && loc != nullptr && loc->null_ind == -1) null = true;
    if (null) d.f16b[3] |= BLOB_FLAG_NULL;
    if (loc != nullptr && (loc->open_flags & 0x20)) d.f16b[3] |= 0x10;
    blob_desc_encode(&d, dst);
    *counted = !null;
}

/* The values' description, made at the first PUT, may give the rows
** lengths of their own where the describe reply made them fixed (a value
** whose image carries its own length, an LVARCHAR host text into a CHAR
** column): from then on `stmt_rows` counts the rows in the length table,
** no longer the free slots, and the position is the end of the bytes the
** table accounts for. (The description is made before the cursor's first
** row, so no fixed row is in the buffer.) */
void own_lengths_from_now(rt_statement_t *u)
{
    const int32_t *t = u->stmt_putlens;
    bool held = t != nullptr && t[RT_PUTLENS_LAST] >= 0;
    u->stmt_rows = held ? t[RT_PUTLENS_LAST] + 1 : 0;
    int64_t total = held ? (uint32_t)t[RT_PUTLENS_TOTAL] : 0;
    if (u->stmt_buf != nullptr) u->stmt_bufpos = u->stmt_buf + (total <= u->stmt_bufsize ? total : 0);
}

/* The row packer's answer to a column image that failed: a row that ran
** out of room sends the rows before it; the sqlcode, or -403. */
int32_t image_failed(rt_statement_t *u, rt_sql_state_t *state)
{
    if (sqlcode_of(state) == E_ROW_LENGTH) rt_put_flush_pending(u, E_ROW_LENGTH, state);
    return sqlcode_of(state) < 0 ? sqlcode_of(state) : E_ROW_LENGTH;
}

} // namespace

/* ---- buffered rows ---- */

int64_t rt_put_buffered_rows(const rt_statement_t *u)
{
    if (u == nullptr) return 0;
    if (u->stmt_ncols <= 0) return u->stmt_rows > 0 ? u->stmt_rows : 0;
    if (u->stmt_rowlens_mode != 0) {
        const int32_t *t = u->stmt_putlens;
        return t != nullptr && t[RT_PUTLENS_LAST] >= 0 ? (int64_t)t[RT_PUTLENS_LAST] + 1 : 0;
    }
    if (u->stmt_rowlen <= 0 || u->stmt_buf == nullptr || u->stmt_bufpos == nullptr || u->stmt_bufpos < u->stmt_buf)
        return 0;
    return (u->stmt_bufpos - u->stmt_buf) / u->stmt_rowlen;
}

int32_t rt_put_send_rows(rt_statement_t *u, rt_sql_state_t *state)
{
    if (u == nullptr || state == nullptr) return -1;
    int64_t n = rt_put_buffered_rows(u);
    if (n <= 0) return 0;
    if (rt_ensure_connection(nullptr, state) != 0 || state->connection == nullptr) {
        int32_t code = sqlcode_of(state);
        return code < 0 ? code : -1;
    }
    if (sqli_put_stmt_id(u->stmt_id, state) != 0) return -1;
    if (rt_conn_cap(state, 0, 0x20) && u->stmt_ncols > 0 && (u->stmt_flags & RT_STMT_VALDESC_SENT) == 0) {
        if (u->stmt_nvaldesc > 0 && u->stmt_valdesc != nullptr) {
            int32_t nothing = 0;
            int32_t rc = sqli_put_var_description(u, u->stmt_nvaldesc, static_cast<sqlvar *>(u->stmt_valdesc),
                                                  SQLI_VD_WRITE | SQLI_VD_RECORDED, &nothing, state);
            if (rc != 0) return rc < 0 ? rc : -1;
        }
        u->stmt_flags |= RT_STMT_VALDESC_SENT;
    }
    int32_t rc = sqli_put_rows(u, state);
    if (rc != 0) return rc < 0 ? rc : -1;
    u->stmt_bufpos = u->stmt_buf;
    if (u->stmt_ncols <= 0) {
        u->stmt_rows = 0;
    } else if (u->stmt_rowlens_mode != 0) {
        int32_t *t = u->stmt_putlens;
        if (t != nullptr) {
            for (int32_t i = 0; i <= t[RT_PUTLENS_LAST] && i <= t[RT_PUTLENS_CAPACITY]; i++) t[RT_PUTLENS_FIRST + i] = 0;
            t[RT_PUTLENS_LAST] = -1;
            t[RT_PUTLENS_TOTAL] = 0;
        }
        u->stmt_rows = 0;
    } else {
        int64_t slots = u->stmt_rowlen > 0 ? u->stmt_bufsize / u->stmt_rowlen : 0;
        u->stmt_rows = (int32_t)(slots > RT_PUT_BATCH_MAX ? RT_PUT_BATCH_MAX : slots);
    }
    return (int32_t)n;
}

int32_t rt_put_flush_pending(rt_statement_t *u, int32_t code, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    int64_t n = rt_put_buffered_rows(u);
    if (n > 0) {
        int64_t sent = 0;
        if (!send_batch(u, rt_optmsg_defer_value(), state, &sent)) return result_of(state);
    }
    if (sqlcode_of(state) >= 0) {
        if (code != 0) set_code(state, code);
        if (n > 0 && state->sqlca != nullptr) state->sqlca->sqlerrd[2] = (int32_t)n;
    }
    return result_of(state);
}

/* ---- the put buffer ---- */

namespace
{
void *(*put_realloc)(void *, size_t) = nullptr;
}

void rt_put_alloc_hook_set(void *(*hook)(void *block, size_t size)) { put_realloc = hook; }

int32_t rt_put_buffer_grow(rt_statement_t *u, int64_t bytes, rt_sql_state_t *state)
{
    if (u == nullptr || bytes < 0) {
        set_code(state, E_NOMEM);
        return -1;
    }
    if (rt_putlens_grow(u, state) != 0) {
        set_code(state, E_NOMEM);
        return -1;
    }
    int64_t total = (uint32_t)u->stmt_putlens[RT_PUTLENS_TOTAL];
    int64_t needed = total + bytes;
    if (u->stmt_buf != nullptr && u->stmt_bufsize >= needed) return 0;
    /* At least twice the old size, so that rows arriving one by one do
    ** not copy the whole buffer each time; in whole granules. */
    int64_t want = needed;
    if (u->stmt_buf != nullptr && u->stmt_bufsize > 0 && 2 * (int64_t)u->stmt_bufsize > want &&
        2 * (int64_t)u->stmt_bufsize <= INT32_MAX - RT_PUT_GRANULE)
        want = 2 * (int64_t)u->stmt_bufsize;
    int64_t size = (want + RT_PUT_GRANULE - 1) / RT_PUT_GRANULE * RT_PUT_GRANULE;
    if (size <= 0) size = RT_PUT_GRANULE;
    if (size > INT32_MAX) {
        set_code(state, E_NOMEM);
        return -1;
    }
    uint8_t *old = u->stmt_buf;
    int64_t old_size = old != nullptr && u->stmt_bufsize > 0 ? u->stmt_bufsize : 0;
    rt_statement_t *p = u->stmt_link;
    bool shared = old != nullptr && p != nullptr && p->stmt_buf == old;
    int64_t p_off = shared && p->stmt_bufpos >= old && p->stmt_bufpos <= old + old_size ? p->stmt_bufpos - old : 0;
    uint8_t *buf = static_cast<uint8_t *>(put_realloc != nullptr ? put_realloc(old, (size_t)size) : realloc(old, (size_t)size));
    if (buf == nullptr) {
        /* The old buffer and every row in it stay, for FLUSH or CLOSE. */
        set_code(state, E_NOMEM);
        return -1;
    }
    /* The new part is not cleared: every row is written whole before it is
    ** counted, and only counted rows are read or sent. A row length from the
    ** wire may ask for a large buffer that its bytes never fill; clearing
    ** it would touch every page. */
    u->stmt_buf = buf;
    u->stmt_bufsize = (int32_t)size;
    u->stmt_bufpos = buf + (total <= size ? total : 0);
    if (shared) {
        p->stmt_buf = buf;
        p->stmt_bufsize = (int32_t)size;
        p->stmt_bufpos = buf + p_off;
    }
    return 0;
}

int32_t rt_char_value_length(const sqlvar *v, int32_t type)
{
    if (v == nullptr || v->sqlvalue == nullptr) return 0;
    int32_t t = type & 0xff;
    if (t == HOST_FIXCHAR) return v->sqllen > 0 ? v->sqllen : 0;
    size_t bound = v->sqllen > 0 ? (size_t)v->sqllen : (size_t)INT32_MAX - 1;
    return (int32_t)strnlen(v->sqlvalue, bound) + 1;
}

int32_t rt_put_row_size(rt_statement_t *u, int32_t count, sqlvar *vars, rt_value_t *values, int32_t *flushed,
                        rt_sql_state_t *state)
{
    if (flushed != nullptr) *flushed = 0;
    const rt_colrec_t *cols = columns(u);
    if (cols == nullptr) {
        set_code(state, E_ROW_LENGTH);
        return -1;
    }
    bool vflag = state->connection != nullptr && state->connection->varchar_pad != 0;
    rt_locale_state_t *ls = rt_thread_locale_state();
    CvoConverter *cv = ls != nullptr ? ls->client_to_db : nullptr;
    int64_t size = 0;
    for (int32_t i = 0; i < u->stmt_ncols; i++) {
        int32_t ct = cols[i].type & 0xff;
        int32_t collen = cols[i].length;
        int32_t vt = -1;
        int64_t vlen = 0, coll = -1;
        bool null = false, is_char = false;
        if (values != nullptr && i < count) {
            rt_value_t *v = &values[i];
            vt = v->type & 0xff;
            null = v->indicator < 0;
            is_char = vt == 0 || vt == 13 || vt == 15 || vt == 16 || vt == 43 || vt == 40 || vt == 41;
            if (is_char) vlen = v->v.text.length > 0 ? (int64_t)v->v.text.length + 1 : 1;
        } else if (vars != nullptr && i < count) {
            sqlvar *v = &vars[i];
            vt = v->sqltype & 0xff;
            if (vt == HOST_COLLECTION || vt == HOST_ROW || (vt >= 19 && vt <= 23)) {
                /* without a descriptor only as NULL by its indicator, as
                ** the value check takes it (rt_coll_check_values) */
                if (v->sqlvalue == nullptr && indicator_sign(v, state) >= 0) {
                    set_code(state, E_COLL_DESC);
                    return -1;
                }
                /* the image it will go as, measured as it is written */
                coll = rt_put_coll_image_length(v, state);
            }
            null = indicator_sign(v, state) < 0;
            is_char = rt_put_text_host(vt);
            if (is_char) {
                vlen = rt_char_value_length(v, vt);
                if (cv != nullptr) vlen = rt_cs_expanded_length(cv, (int32_t)vlen);
            } else if (vt == HOST_FIXBIN || vt == 41) {
                vlen = v->sqllen > 0 ? v->sqllen : 0;
            } else if ((vt == HOST_VARBIN || vt == HOST_LVARCHAR_PTR || vt == 40) && v->sqlvalue != nullptr) {
                const rt_var_desc_t *vd = reinterpret_cast<const rt_var_desc_t *>(v->sqlvalue);
                vlen = vd->used > 0 ? vd->used : 0;
            } else if (vt == HOST_BOOLEAN) {
                vlen = 1;
            }
        }
        int32_t vs = sql_of(vt);
        int64_t bound;
        if (is_varlen_type(ct) || is_varlen_type(vs)) {
            /* the item's header and the value; a converted value gets the
            ** room of a number's text */
            bound = 5 + (is_char && vlen > 0 ? vlen : 0) + (is_char ? 80 : 80 + vlen);
            if (ct == 41 && collen > 0) bound += collen;
        } else if (ct == 13 || ct == 16) {
            int64_t w = sql_type_width(ct, collen) + 1 + (null ? 1 : 0);
            int64_t image = 2 + (collen & 0xff);
            bound = vflag && w > image ? w : image;
        } else if (ct >= 19 && ct <= 23) {
            bound = coll >= 0 ? coll : 4 + 80 + vlen;
        } else {
            bound = rt_stored_length(ct, collen);
        }
        size += bound;
    }
    int32_t *t = u->stmt_putlens;
    int64_t stored = t != nullptr ? (uint32_t)t[RT_PUTLENS_TOTAL] : 0;
    int64_t rows = rt_put_buffered_rows(u);
    if (rows > 0 && (stored + size > u->stmt_bufsize || rows >= RT_PUT_BATCH_MAX)) {
        int64_t sent = 0;
        if (!send_batch(u, 0, state, &sent)) return -1;
        if (sqlcode_of(state) < 0) return -1;
        if (flushed != nullptr && state->sqlca != nullptr) *flushed = state->sqlca->sqlerrd[2];
    }
    return rt_put_buffer_grow(u, size, state);
}

/* ---- packing a row ---- */

int32_t rt_put_pack_row(rt_statement_t *u, int32_t count, sqlvar *vars, rt_value_t *values, int32_t check,
                        rt_sql_state_t *state)
{
    bool lengths = own_lengths(u);
    int32_t flushed = 0;
    const rt_colrec_t *cols = columns(u);
    if (cols == nullptr || (!lengths && u->stmt_buf == nullptr)) {
        rt_put_flush_pending(u, cols == nullptr ? E_ROW_LENGTH : E_NOMEM, state);
        return sqlcode_of(state);
    }
    if (lengths) {
        if (count > 0 && rt_put_row_size(u, count, vars, values, &flushed, state) != 0) return sqlcode_of(state);
    } else {
        /* A row length shorter than the columns (or none) is the describe
        ** reply's fault: nothing is written past a slot. */
        if (u->stmt_rowlen <= 0 || fixed_columns_length(u) > u->stmt_rowlen) {
            rt_put_flush_pending(u, E_ROW_LENGTH, state);
            return sqlcode_of(state);
        }
        int64_t at = u->stmt_bufpos != nullptr ? u->stmt_bufpos - u->stmt_buf : -1;
        if (at < 0 || at + u->stmt_rowlen > u->stmt_bufsize || u->stmt_rows <= 0) {
            if (rt_put_buffered_rows(u) > 0) {
                int64_t sent = 0;
                if (!send_batch(u, 0, state, &sent) || sqlcode_of(state) < 0) return sqlcode_of(state);
                flushed = state->sqlca->sqlerrd[2];
                at = u->stmt_bufpos - u->stmt_buf;
            }
            if (at < 0 || at + u->stmt_rowlen > u->stmt_bufsize) {
                set_code(state, E_ROW_LENGTH);
                return sqlcode_of(state);
            }
            if (u->stmt_rows <= 0) u->stmt_rows = 1;
        }
    }
    if (vars != nullptr && values == nullptr) {
        int32_t rc = 0;
        uint8_t kinds = 0;
        bool doubtful = false;
        for (int32_t i = 0; i < count; i++) {
            uint8_t k = value_check_kind(vars[i].sqltype);
            kinds |= k;
            if ((k & 0x06) && !doubtful) doubtful = float_doubtful(&vars[i], k);
        }
        if (kinds & 0x01) {
            if (!rt_conn_cap(state, 1, 0x20)) rc = rt_coll_check_short_idents(count, vars, state);
            if (rc == 0) rc = rt_coll_check_values(count, vars, state);
        }
        /* rows whose floats are all finite pass the float check */
        if (rc == 0 && doubtful) rc = sqli_check_float_values(count, vars, state);
        if (rc != 0) {
            if (sqlcode_of(state) == 0) set_code(state, rc);
            return sqlcode_of(state);
        }
    }

    uint8_t *start = u->stmt_bufpos;
    uint8_t *end = lengths ? u->stmt_buf + u->stmt_bufsize : start + u->stmt_rowlen;
    uint8_t *pos = start;
    const sqlvar *kept = (u->stmt_flags & RT_STMT_VALDESC_KEPT) ? static_cast<const sqlvar *>(u->stmt_valdesc) : nullptr;
    int32_t nkept = kept != nullptr ? u->stmt_nvaldesc : 0;
    int32_t n = u->stmt_ncols;
    if (kept != nullptr && nkept < n) n = nkept;
    int32_t blobs = 0;
    int32_t i = 0;
    rt_locale_state_t *ls = vars != nullptr && values == nullptr ? rt_thread_locale_state() : nullptr;
    if (vars != nullptr && values == nullptr && kept == nullptr) {
        /* the plain values at once, the rest below from the first other */
        int32_t failed = 0;
        i = rt_put_plain_images(u, vars, cols, n < count ? n : count, texts_as_is(ls), &pos, end, state, &failed);
        if (failed != 0) return image_failed(u, state);
    }
    for (; i < n; i++) {
        const rt_colrec_t *col = &cols[i];
        rt_image_decl_t decl = decl_of(col);
        int32_t used = 0;
        if (i >= count || (vars == nullptr && values == nullptr)) {
            rt_put_flush_pending(u, E_NO_VALUES, state);
            return sqlcode_of(state);
        }
        if (values != nullptr) {
            if (rt_put_typed_image(u, &values[i], pos, end - pos, col->type, col->length, state, &decl, &used) != 0)
                return sqlcode_of(state) < 0 ? sqlcode_of(state) : E_ROW_LENGTH;
            pos += used;
            continue;
        }
        /* a character value is worked on in a copy (its text may be
        ** replaced for the image); the others are read where they are */
        int32_t t = vars[i].sqltype & 0xff;
        bool char_host = rt_put_text_host(t);
        sqlvar local;
        if (char_host) local = vars[i];
        const sqlvar &v = char_host ? local : vars[i];
        /* A value without data must be NULL. */
        if (v.sqlvalue == nullptr && indicator_sign(&v, state) >= 0) {
            rt_put_flush_pending(u, E_NO_DATA, state);
            return sqlcode_of(state);
        }
        if (kept != nullptr && kept[i].sqlindtype == 1 && char_host && v.sqllen == 0 && v.sqlvalue != nullptr)
            local.sqllen = (int32_t)strlen(v.sqlvalue) + 1;
        if (check && kept != nullptr) {
            int16_t wire = 0;
            sqli_send_wire_type(&v, state, &wire, nullptr);
            if (rt_recv_type_same(&v, &kept[i], wire) != 0) {
                rt_put_flush_pending(u, E_KEPT_TYPE, state);
                return sqlcode_of(state);
            }
        }
        /* A described BYTE or TEXT value (SQL type 11 or 12) is a locator:
        ** its descriptor goes in the row and its data after the row, as the
        ** data sender (rt_blob_send_value) takes it. */
        int32_t h = t < SQL_TYPE_COUNT ? sql_type_to_ctype(t) : t; /* a host type stands for itself here */
        if (h == HOST_LOCATOR || h == HOST_LOB_STRING) {
            int32_t ct = col->type & 0xff;
            if (ct != SQL_BYTE && ct != SQL_TEXT) {
                rt_put_flush_pending(u, E_BLOB_COLUMN, state);
                return sqlcode_of(state);
            }
            if (end - pos < BLOB_DESC_SIZE) {
                rt_put_flush_pending(u, E_ROW_LENGTH, state);
                return sqlcode_of(state);
            }
            bool counted = false;
            blob_image(&v, pos, state, &counted);
            if (counted) blobs++;
            pos += BLOB_DESC_SIZE;
            continue;
        }
        CharCopy copy;
        if (char_host && indicator_sign(&v, state) >= 0) {
            if (ready_text(&local, &copy, u, ls, state) != 0) return sqlcode_of(state);
        }
        if (rt_put_value_image(u, &v, pos, end - pos, col->type, col->length, state, &decl, &used) != 0)
            return image_failed(u, state);
        pos += used;
    }

    if (lengths) {
        int32_t *t = u->stmt_putlens;
        int32_t len = (int32_t)(pos - start);
        int32_t at = t[RT_PUTLENS_LAST] + 1;
        t[RT_PUTLENS_FIRST + at] = len;
        t[RT_PUTLENS_LAST] = at;
        t[RT_PUTLENS_TOTAL] = (int32_t)((uint32_t)t[RT_PUTLENS_TOTAL] + (uint32_t)len);
        u->stmt_rows++;
        u->stmt_bufpos = pos;
    } else {
        if (pos < end) memset(pos, 0, (size_t)(end - pos));
        u->stmt_bufpos = end;
        u->stmt_rows--;
    }

    bool due = blobs > 0 || (!lengths && u->stmt_rows <= 0) || (lengths && u->stmt_rows >= RT_PUT_BATCH_MAX);
    if (!due) return 0;
    int32_t sent = rt_put_send_rows(u, state);
    if (sent < 0) {
        if (sqlcode_of(state) == 0) set_code(state, sent < -1 ? sent : E_ROW_LENGTH);
        return sqlcode_of(state);
    }
    int32_t blob_rc = 0;
    if (blobs > 0) blob_rc = rt_blob_send_value(count, vars, state);
    if (!read_reply(u, 0, state)) return sqlcode_of(state);
    if (blob_rc != 0) {
        rt_clear_sqlca(state);
        rt_put_flush_pending(u, blob_rc, state);
        return sqlcode_of(state);
    }
    if (state->sqlca != nullptr && sqlcode_of(state) >= 0) state->sqlca->sqlerrd[2] += flushed;
    return sqlcode_of(state) < 0 ? sqlcode_of(state) : 0;
}

/* ---- PUT ---- */

int32_t rt_put_row(rt_statement_t *u, sqlda *list, rt_value_t *values, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (rt_clear_sqlca(state) != 0) return result_of(state);
    state->sqlca->sqlerrd[2] = 0;
    if (u == nullptr) {
        set_code(state, E_NO_CURSOR);
        return result_of(state);
    }
    if ((u->stmt_flags & RT_STMT_OPEN) == 0) {
        set_code(state, is_insert(u) || u->stmt_open_state != 1 ? E_NOT_OPEN : E_NOT_INSERT);
        return result_of(state);
    }
    if (!is_insert(u)) {
        set_code(state, E_NOT_INSERT);
        return result_of(state);
    }
    int32_t count = 0;
    sqlvar *vars = nullptr;
    if (list != nullptr && list->sqld > 0) {
        count = list->sqld;
        vars = list->sqlvarp;
    } else if (values == nullptr && u->stmt_nin > 0 && u->stmt_inlist != nullptr) {
        count = u->stmt_nin;
        vars = static_cast<sqlvar *>(u->stmt_inlist);
    }
    if (values != nullptr && count > 0) vars = nullptr;
    if (values != nullptr && count <= 0) values = nullptr;

    if (u->stmt_ncols <= 0) {
        /* Rows without data: only counted, sent a full batch at a time. */
        u->stmt_rows = u->stmt_rows > 0 ? u->stmt_rows + 1 : 1;
        if (u->stmt_rows >= RT_PUT_BATCH_MAX) {
            int64_t sent = 0;
            send_batch(u, 0, state, &sent);
        }
        return result_of(state);
    }
    if (count <= 0) {
        rt_put_flush_pending(u, E_NO_VALUES, state);
        return result_of(state);
    }
    int32_t check = 0;
    if (rt_conn_cap(state, 0, 0x20)) {
        if (count != u->stmt_ncols) {
            rt_put_flush_pending(u, E_COUNT, state);
            return result_of(state);
        }
        if (vars != nullptr && (u->stmt_flags & RT_STMT_VALDESC_KEPT) == 0) {
            /* kept, not sent yet (flags 0x1A) */
            bool fixed = u->stmt_rowlens_mode == 0;
            int32_t rc = rt_fetch_save_output_types(u, state, count, vars,
                                                    SQLI_VD_RECORDED | SQLI_VD_RECORD | SQLI_VD_CHECK);
            if (fixed && u->stmt_rowlens_mode != 0) own_lengths_from_now(u);
            if (rc != 0) {
                if (sqlcode_of(state) == 0) set_code(state, rc);
                return result_of(state);
            }
        }
        check = vars != nullptr ? 1 : 0;
    }
    rt_put_pack_row(u, count, vars, values, check, state);
    return result_of(state);
}

int32_t rt_cursor_put_st(rt_statement_t *u, sqlda *list, const char *descname, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (u == nullptr || u->stmt_coll == 1) return rt_coll_cursor_put(u, list, state);
    if (descname != nullptr) {
        sqlda *area = static_cast<sqlda *>(rt_descr_name_find(descname, state));
        if (area == nullptr) {
            if (rt_clear_sqlca(state) != 0) return result_of(state);
            set_code(state, E_NO_DESCRIPTOR);
            return result_of(state);
        }
        list = area;
    }
    return rt_put_row(u, list, nullptr, state);
}

int32_t rt_cursor_put(int32_t version, rt_statement_t *cursor, sqlda *list, const char *descname)
{
    (void)version;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return rt_cursor_put_st(cursor, list, descname, state);
}

int32_t rt_cursor_put_values(rt_statement_t *cursor, int32_t count, sqlvar *vars, sqlda *list, rt_value_t *values)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    sqlda room;
    if (list == nullptr || values != nullptr) {
        memset(&room, 0, sizeof room);
        room.sqld = (int16_t)(count > 0 && count <= INT16_MAX ? count : 0);
        room.sqldalloc = room.sqld;
        room.sqlvarp = vars;
        list = &room;
    }
    return rt_put_row(cursor, list, values, state);
}

/* ---- FLUSH ---- */

int32_t rt_cursor_flush_st(rt_statement_t *u, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (u == nullptr || rt_clear_sqlca(state) != 0) return result_of(state);
    state->sqlca->sqlerrd[2] = 0;
    if (u->stmt_coll == 1) return rt_coll_cursor_flush(u, state);
    if (u->stmt_text == nullptr && (u->stmt_flags & RT_STMT_HAS_STATEMENT) == 0) {
        set_code(state, E_NO_STMT);
        return result_of(state);
    }
    if ((u->stmt_flags & RT_STMT_OPEN) == 0) {
        set_code(state, E_FLUSH_CLOSED);
        return result_of(state);
    }
    if (u->stmt_id != -1) {
        if (!is_insert(u)) {
            set_code(state, E_FLUSH_TYPE);
            return result_of(state);
        }
        if (rt_put_buffered_rows(u) > 0) {
            int64_t sent = 0;
            send_batch(u, 0, state, &sent);
        }
    }
    return result_of(state);
}

int32_t rt_cursor_flush(int32_t version, rt_statement_t *cursor)
{
    (void)version;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return rt_cursor_flush_st(cursor, state);
}

/* ---- the last serial values ---- */

void rt_last_int8_get(qrv_int8_t *out)
{
    if (out == nullptr) return;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return;
    memcpy(out, state->stmt_area12a, sizeof *out);
}

void rt_last_bigint_get(int64_t *out)
{
    if (out == nullptr) return;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return;
    *out = state->stmt_q0;
}
