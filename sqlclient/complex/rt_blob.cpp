/*
** BYTE and TEXT transfer over the SQLI stream: the request of a fetched
** value by its 56-byte descriptor and the pieces that answer it (message
** 39, the empty piece ending the value), the array exchange of an array
** FETCH (message 92 and its requests), and the pieces of input values sent
** after a request (message 41; 40 gives a value up).
**
** Distrusted: everything the server sends. A descriptor's size (last -
** first + 1) must be a 32-bit count; a piece length is signed and never
** read past; chunks are at most the piece buffer; replies out of place end
** as protocol errors, after which the connection is given up. A receiver
** that cannot take a piece has the rest of the value skipped so that the
** stream stays in step. Fetched rows are walked within each row's own end:
** a column image whose length (from the server's bytes) runs past it is
** -1219, never a read outside the fetch buffer. The program's locators are
** distrusted as rt_file.cpp says.
*/
#include "sqlclient/complex/rt_blob.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "locale/core/gl_cvconv.h"
#include "locale/core/gl_cvo.h"
#include "locale/core/gl_ext.h"
#include "sqlclient/core/rt_blobdesc.h"
#include "sqlclient/core/rt_files.h"
#include "sqlclient/core/rt_hostvar.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_rowsize.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "sqlclient/stmt/sqli_values.h"
#include "sqlclient/types/rt_types.h"

#define CODE_ERROR 13
#define CODE_CLOSED 10
#define CODE_REQUEST 38
#define CODE_GIVE_UP 40
#define CODE_COUNT 41
#define CODE_ARRAY 92
#define E_NOMEM (-406)
#define E_CUT_IMAGE (-1219)

namespace
{

sqli_stream_t *stream_of(rt_sql_state_t *state)
{
    rt_connection_t *c = state != nullptr ? state->connection : nullptr;
    return c != nullptr ? c->stream : nullptr;
}

void set_code(rt_sql_state_t *state, int32_t code)
{
    if (state != nullptr && state->back != nullptr) rt_set_sqlcode(code, state->back);
}

int32_t sqlcode_of(rt_sql_state_t *state)
{
    rt_sqlca_t *ca = state != nullptr ? state->sqlca : nullptr;
    return ca != nullptr ? ca->sqlcode : 0;
}

bool is_text_conversion_off() { return sqli_dbapicode_active != 0; }

/* The thread's converter for TEXT of coltype in the direction asked. */
CvoConverter *text_converter(int32_t coltype, bool to_db)
{
    if (coltype != 12 || is_text_conversion_off()) return nullptr;
    rt_locale_state_t *ls = rt_thread_locale_state();
    if (ls == nullptr) return nullptr;
    return to_db ? ls->client_to_db : ls->db_to_client;
}

/* One conversion call over in[0..inlen): the bytes used, or -1 for text
** that is not of the source code set. *full: the output filled before the
** input ended; *tail: the bytes left are an incomplete last character. */
int32_t convert_run(CvoConverter *cv, const char *in, int32_t inlen, char *out, int32_t room, int32_t *outlen,
                    bool *full, bool *tail)
{
    *full = false;
    *tail = false;
    const char *ip = in;
    int32_t il = inlen;
    char *op = out;
    int32_t orm = room;
    int32_t subst = 0;
    int32_t r = inlen > 0 ? gl_miconv(cv, &ip, &il, &op, &orm, &subst) : 0;
    *outlen = (int32_t)(op - out);
    int32_t used = inlen - il;
    if (r == 0) return inlen;
    int32_t err = _gl_get_error(cv);
    if (err == GL_E2BIG && used > 0) {
        *full = true;
        return used;
    }
    if (err == GL_EINVAL && il <= RT_BLOB_CARRY_MAX) {
        *tail = true;
        return used;
    }
    return -1;
}

} // namespace

int32_t rt_blob_buffers_ensure(rt_sql_state_t *state)
{
    if (state == nullptr) return E_NOMEM;
    if (state->buf1 == nullptr) state->buf1 = malloc(RT_BLOB_PIECE_BUFFER);
    if (state->buf2 == nullptr) state->buf2 = malloc(RT_BLOB_CONV_BUFFER);
    return state->buf1 != nullptr && state->buf2 != nullptr ? 0 : E_NOMEM;
}

int32_t rt_blob_convert_chunk(CvoConverter *cv, const char *src, int32_t len, char *dst, int32_t *outlen,
                              char *carry, int32_t *carrylen)
{
    if (outlen != nullptr) *outlen = 0;
    if (cv == nullptr || dst == nullptr || outlen == nullptr || carry == nullptr || carrylen == nullptr || len < 0 ||
        (src == nullptr && len > 0) || *carrylen < 0 || *carrylen > RT_BLOB_CARRY_MAX)
        return -1;
    char in[RT_BLOB_CARRY_MAX + RT_BLOB_PIECE_BUFFER];
    int32_t c = *carrylen;
    int32_t take = len > RT_BLOB_PIECE_BUFFER ? RT_BLOB_PIECE_BUFFER : len;
    memcpy(in, carry, (size_t)c);
    if (take > 0) memcpy(in + c, src, (size_t)take);
    bool full = false, tail = false;
    int32_t used = convert_run(cv, in, c + take, dst, RT_BLOB_CONV_BUFFER, outlen, &full, &tail);
    if (used < 0) return -1;
    int32_t rest = c + take - used;
    if (full) {
        /* what the output could not take: the carry's rest stays carried,
        ** the chunk's rest is the caller's to pass again */
        if (used < c) {
            memmove(carry, carry + used, (size_t)(c - used));
            *carrylen = c - used;
            return 0;
        }
        *carrylen = 0;
        return used - c;
    }
    if (tail) {
        memmove(carry, in + used, (size_t)rest);
        *carrylen = rest;
        return take;
    }
    *carrylen = 0;
    return take;
}

/* ================= receiving ================= */

namespace
{

/* Where received bytes go: a locator, or a file descriptor. */
struct sink_t {
    loc_t *loc;
    int32_t fd;
    int32_t failure; /* the write's code once one failed */
};

int32_t sink_write(sink_t *k, const char *p, int32_t n, rt_sql_state_t *state)
{
    if (n <= 0) return 0;
    if (k->loc != nullptr) {
        if (blob_loc_write(k->loc, p, n, state->back) != 0) {
            k->failure = k->loc->last_status != 0 ? k->loc->last_status : -1;
            return -1;
        }
        return 0;
    }
    int32_t rc = rt_file_write(k->fd, p, n);
    if (rc != 0) k->failure = rc;
    return rc;
}

/* value_size bookkeeping of a receiving locator: the raw bytes announced
** and not yet written, plus those written. */
void grow_size(sink_t *k, int64_t by)
{
    if (k->loc == nullptr || k->loc->value_size == -1) return;
    int64_t v = (int64_t)k->loc->value_size + by;
    k->loc->value_size = v < 0 || v > INT32_MAX ? -1 : (int32_t)v;
}

/* How the pieces of one value are read. */
struct receive_t {
    sink_t sink;
    CvoConverter *cv;
    bool dbapi;
    char carry[RT_BLOB_CARRY_MAX];
    int32_t carrylen;
};

/* One chunk of n bytes at p, translated or converted and written. 0, -1
** when the write failed (k->failure), -2 for text that does not convert. */
int32_t take_chunk(receive_t *r, const char *p, int32_t n, rt_sql_state_t *state)
{
    if (r->dbapi) {
        if (rt_state_buffer_grow((int64_t)n + 1, state) != 0) {
            r->sink.failure = E_NOMEM;
            return -1;
        }
        char *scratch = static_cast<char *>(state->buf3);
        sqli_dbapicode_from_db(p, scratch, n);
        return sink_write(&r->sink, scratch, n, state);
    }
    if (r->cv == nullptr) return sink_write(&r->sink, p, n, state);
    char *conv = static_cast<char *>(state->buf2);
    int32_t pos = 0;
    while (pos < n) {
        int32_t out = 0;
        int32_t before = r->carrylen;
        int32_t used = rt_blob_convert_chunk(r->cv, p + pos, n - pos, conv, &out, r->carry, &r->carrylen);
        if (used < 0) return -2;
        grow_size(&r->sink, (int64_t)out - (used + before - r->carrylen));
        pos += used;
        if (sink_write(&r->sink, conv, out, state) != 0) return -1;
        if (used == 0 && out == 0) return -2; /* no progress: not text */
    }
    return 0;
}

/* A protocol error: the connection is given up; -1. */
int32_t protocol(rt_sql_state_t *state, int32_t code)
{
    sqli_protocol_error(state, code);
    return -1;
}

/* Ends a receive whose write failed: the rest of the piece (left bytes
** and the pad) and the value's other pieces are dropped. 0 when the
** stream is still in step. */
int32_t skip_rest(int32_t left, sqli_stream_t *s)
{
    /* a chunk read in full took the pad with it; a rest of odd length
    ** is followed by it (the skip rounds up to even) */
    if (left > 0 && sqli_skip(left, s) != 0) return -1;
    return sqli_skip_blocks(1, s);
}

/* A program's memory receiver of at least SQLI_BULK_MIN bytes takes its
** pieces around the processor's caches. A buffer the runtime allocated for
** the value is stored through the caches: its pages are new, and storing
** around them would cost more than it saves. */

bool bulk_receiver(const loc_t *loc)
{
    return (loc->mem_flags & LOC_ALLOC) == 0 && loc->mem_size >= SQLI_BULK_MIN;
}

/* The room left in a memory locator's buffer when the bytes pass into it
** unchanged; 0 when they are translated or converted, or go elsewhere. */
int64_t buffer_room(const receive_t *r)
{
    const loc_t *loc = r->sink.loc;
    if (loc == nullptr || loc->kind != LOC_MEMORY || r->cv != nullptr || r->dbapi) return 0;
    if (loc->mem_buffer == nullptr || loc->mem_size <= 0 || loc->mem_cursor < loc->mem_buffer ||
        loc->mem_cursor > loc->mem_buffer + loc->mem_size)
        return 0;
    return (loc->mem_buffer + loc->mem_size) - loc->mem_cursor;
}

/* The bytes a piece may be read straight into a memory locator: what
** blob_loc_write would take of it without a failure; 0 when the bytes are
** translated or converted, or go elsewhere. */
int64_t direct_room(const receive_t *r)
{
    int64_t room = buffer_room(r);
    const loc_t *loc = r->sink.loc;
    if (room > 0 && loc->value_size != -1)
        room = std::min<int64_t>(room, (int64_t)loc->value_size - loc->bytes_moved);
    return room;
}

/* The pieces that lie whole in the receive buffer, copied straight into a
** memory locator in one pass (sqli_get_blob_pieces) where each would have
** gone there directly (direct_room): the locator's cursor, bytes moved and
** value_size stand as after taking them one at a time. */
void take_whole_pieces(receive_t *r, sqli_stream_t *s)
{
    int64_t room = buffer_room(r);
    loc_t *loc = r->sink.loc;
    if (room <= 0) return;
    if (loc->value_size != -1) {
        /* each piece grows value_size by its length before direct_room
        ** measures it: the buffer's room decides, while the size already
        ** owed is not negative and the grown size stays a 32-bit count */
        if ((int64_t)loc->value_size - loc->bytes_moved < 0) return;
        room = std::min<int64_t>(room, (int64_t)INT32_MAX - loc->value_size);
    }
    int64_t got = sqli_get_blob_pieces(loc->mem_cursor, room, bulk_receiver(loc), s);
    if (got <= 0) return;
    grow_size(&r->sink, got);
    loc->mem_cursor += got;
    loc->bytes_moved += (int32_t)got;
}

/* read_pieces without the ordering of the stores at the end. */
int32_t read_piece_run(receive_t *r, rt_sql_state_t *state, sqli_stream_t *s)
{
    char *chunk = static_cast<char *>(state->buf1);
    for (;;) {
        take_whole_pieces(r, s);
        int32_t d = sqli_get_short(s);
        if (d < 0) return protocol(state, SQLI_CODE_BLOB_PIECE);
        if (d == 0) return 0;
        grow_size(&r->sink, d);
        int32_t left = d;
        if (direct_room(r) >= d) {
            /* bytes that pass unchanged into memory that holds them go
            ** straight there: one copy less */
            loc_t *loc = r->sink.loc;
            int32_t rc = bulk_receiver(loc) ? sqli_get_padded_bulk(loc->mem_cursor, d, s)
                                            : sqli_get_padded(loc->mem_cursor, d, s);
            if (rc != 0) return -1;
            loc->mem_cursor += d;
            loc->bytes_moved += d;
            left = 0;
        }
        while (left > 0) {
            int32_t take = left > RT_BLOB_PIECE_BUFFER ? RT_BLOB_PIECE_BUFFER : left;
            /* the pad after an odd piece comes with its last chunk */
            if (sqli_get_padded(chunk, take, s) != 0) return -1;
            left -= take;
            int32_t rc = take_chunk(r, chunk, take, state);
            if (rc == -2) return protocol(state, SQLI_CODE_BLOB_PIECE);
            if (rc != 0) {
                if (skip_rest(left, s) != 0) return protocol(state, SQLI_CODE_BLOB_PIECE);
                return 1;
            }
        }
        int32_t code = sqli_get_short(s);
        if (code != SQLI_CODE_BLOB_PIECE) return protocol(state, code);
    }
}

/* Reads the pieces of one value, the code 39 of the first already read.
** 0 at the empty piece; 1 after a write failure (the value's pieces
** skipped); -1 after a protocol error (recorded, connection given up) or a
** lost connection. */
int32_t read_pieces(receive_t *r, rt_sql_state_t *state, sqli_stream_t *s)
{
    int32_t rc = read_piece_run(r, state, s);
    /* pieces stored around the caches are in memory before the caller
    ** hands the buffer on */
    sqli_bulk_end();
    return rc;
}

/* The size a descriptor names, or -1 when it is not a 32-bit count. */
int64_t desc_size(const blob_desc_t *bd)
{
    int64_t n = (int64_t)bd->f32a[2] - (int64_t)bd->f32a[1] + 1;
    return n < 0 || n > INT32_MAX ? -1 : n;
}

int32_t desc_flags(const blob_desc_t *bd) { return (uint16_t)bd->f16b[3]; }

/* The locator as a fetched value leaves it before its bytes arrive. */
void prepare_locator(loc_t *loc, int32_t coltype, const blob_desc_t *bd)
{
    loc->last_status = 0;
    loc->blob_type = coltype;
    loc->value_size = 0;
    if (desc_flags(bd) & 0x10) loc->open_flags |= LOC_BUFSIZE_ACCEPT;
    loc->null_ind = (desc_flags(bd) & BLOB_FLAG_NULL) ? -1 : 0;
}

void setup_conversion(receive_t *r, int32_t coltype)
{
    r->cv = text_converter(coltype, false);
    r->dbapi = coltype == 12 && is_text_conversion_off();
    r->carrylen = 0;
}

/* The thread's result before a receive: a value cut because its receiver
** was full is a success (indicator 1), so the locator's -451 goes again. */
struct result_t {
    int32_t code;
    char sqlstate[6];
};

result_t result_save(rt_sql_state_t *state)
{
    result_t r;
    memset(&r, 0, sizeof r);
    r.code = state->sqlca != nullptr ? state->sqlca->sqlcode : 0;
    if (state->sqlstate != nullptr) memcpy(r.sqlstate, state->sqlstate, sizeof r.sqlstate);
    return r;
}

void result_restore(const result_t &r, rt_sql_state_t *state)
{
    if (state->sqlca != nullptr) state->sqlca->sqlcode = r.code;
    if (state->sqlcode != nullptr) *state->sqlcode = r.code;
    if (state->sqlstate != nullptr) memcpy(state->sqlstate, r.sqlstate, sizeof r.sqlstate);
}

/* The replies after a value's last piece: 10 any number of times, then
** 12, or 13 (read) and 12. 0, 1 when an error came, -1 protocol error. */
int32_t read_value_end(rt_statement_t *stmt, rt_sql_state_t *state, sqli_stream_t *s)
{
    int32_t code = sqli_get_short(s);
    while (code == CODE_CLOSED) {
        if (stmt != nullptr) rt_cursor_mark_server_closed(stmt);
        code = sqli_get_short(s);
    }
    if (code == SQLI_CODE_END) return 0;
    if (code == CODE_ERROR) {
        rt_statement_t scratch;
        memset(&scratch, 0, sizeof scratch);
        if (sqli_read_error(stmt != nullptr ? stmt : &scratch, state) != 0) return -1;
        code = sqli_get_short(s);
        if (code != SQLI_CODE_END) return protocol(state, code);
        return 1;
    }
    return protocol(state, code);
}

/* A 13 where a piece should be: the error read, then 12. 0 when both came,
** -1 otherwise. */
int32_t read_error_then_end(rt_statement_t *stmt, rt_sql_state_t *state, sqli_stream_t *s)
{
    rt_statement_t scratch;
    memset(&scratch, 0, sizeof scratch);
    if (sqli_read_error(stmt != nullptr ? stmt : &scratch, state) != 0) return -1;
    int32_t code = sqli_get_short(s);
    if (code != SQLI_CODE_END) return protocol(state, code);
    return 0;
}

bool still_connected(rt_sql_state_t *state, rt_connection_t *conn)
{
    return state->connection == conn && conn != nullptr && conn->stream != nullptr;
}

/* Closes the sink: 0 or -1. */
int32_t sink_close(sink_t *k, rt_sql_state_t *state)
{
    if (k->loc != nullptr) return blob_loc_close(k->loc, state->back) == 0 ? 0 : -1;
    return rt_file_close(k->fd) == 0 ? 0 : -1;
}

/* Ends the sink of a value given up on any failure path: closed as usual
** while the connection stands; once it was given up, the descriptors the
** runtime opened (a named file's, a file of rt_blob_receive_file) are still
** closed, so that no failure leaves one open (a long-running client would
** run out of them), while the program's own receivers are left alone. */
void sink_abandon(sink_t *k, rt_sql_state_t *state, rt_connection_t *conn)
{
    if (still_connected(state, conn)) sink_close(k, state);
    else if (k->loc != nullptr && k->loc->kind == LOC_FILE_NAME) blob_loc_close(k->loc, state->back);
    else if (k->loc == nullptr) rt_file_close(k->fd);
}

/* Step 7 of a single value: the reply read up to its end. */
int32_t receive_single(receive_t *r, int32_t *indicator, rt_statement_t *stmt, rt_sql_state_t *state)
{
    rt_connection_t *conn = state->connection;
    sqli_stream_t *s = conn->stream;
    result_t before = result_save(state);
    int32_t code = sqli_get_short(s);
    if (code == CODE_ERROR) {
        int32_t rc = read_error_then_end(stmt, state, s);
        state->busy = 0;
        if (rc == 0) sink_close(&r->sink, state);
        else sink_abandon(&r->sink, state, conn);
        return -1;
    }
    if (code != SQLI_CODE_BLOB_PIECE) {
        if (conn->optmsg == 0) {
            state->busy = 0;
            sink_close(&r->sink, state);
            return protocol(state, code);
        }
        /* replies of an earlier deferred request come first */
        rt_statement_t scratch;
        memset(&scratch, 0, sizeof scratch);
        while (code != SQLI_CODE_BLOB_PIECE) {
            int32_t rc = sqli_reply_dispatch(stmt != nullptr ? stmt : &scratch, code, state);
            if (rc != 0 || !still_connected(state, conn)) {
                state->busy = 0;
                if (r->sink.loc != nullptr) blob_loc_close(r->sink.loc, state->back);
                else if (r->sink.fd >= 0) rt_file_close(r->sink.fd);
                return -1;
            }
            code = sqli_get_short(s);
        }
    }
    int32_t rc = read_pieces(r, state, s);
    state->busy = 0;
    if (rc < 0) {
        sink_abandon(&r->sink, state, conn);
        return -1;
    }
    if (rc == 1) {
        int32_t failure = r->sink.failure;
        sink_close(&r->sink, state);
        int32_t end = read_value_end(stmt, state, s);
        if (end < 0) return -1;
        if (failure == -451 && r->sink.loc != nullptr) {
            if (end == 0) result_restore(before, state);
            *indicator = 1;
            return 0;
        }
        return -1;
    }
    /* the bytes of an incomplete last character are dropped */
    int32_t end = read_value_end(stmt, state, s);
    if (end < 0) {
        sink_abandon(&r->sink, state, conn);
        return -1;
    }
    return sink_close(&r->sink, state);
}

int32_t put_request(int32_t stmt_id, const blob_desc_t *bd, rt_sql_state_t *state, sqli_stream_t *s)
{
    if (sqli_put_stmt_id(stmt_id, state) != 0) return -1;
    if (sqli_put_short(CODE_REQUEST, s) != 0 || sqli_put_blobdesc(bd, s) != 0) return -1;
    return sqli_send_end(state, s);
}

} // namespace

int32_t rt_blob_request(const uint8_t *desc, int32_t desclen, rt_sql_state_t *state)
{
    sqli_stream_t *s = stream_of(state);
    if (s == nullptr) return -1;
    if (desclen != BLOB_DESC_WIRE_SIZE || desc == nullptr) return protocol(state, 0);
    blob_desc_t bd;
    blob_desc_decode(&bd, desc);
    if (sqli_put_short(CODE_REQUEST, s) != 0 || sqli_put_blobdesc(&bd, s) != 0) return -1;
    return 0;
}

int32_t rt_blob_receive_locator(const uint8_t *desc, int32_t coltype, int32_t desclen, loc_t *loc,
                                int32_t *indicator, rt_sql_state_t *state, rt_statement_t *stmt)
{
    int32_t ind_local = 0;
    if (indicator == nullptr) indicator = &ind_local;
    *indicator = 0;
    sqli_stream_t *s = stream_of(state);
    if (s == nullptr || loc == nullptr) return -1;
    if (desclen != BLOB_DESC_WIRE_SIZE || desc == nullptr) return protocol(state, 0);
    blob_desc_t bd;
    blob_desc_decode(&bd, desc);
    bool is_null = (desc_flags(&bd) & BLOB_FLAG_NULL) != 0;
    int64_t size = is_null ? 0 : desc_size(&bd);
    if (size < 0) return protocol(state, 0);
    prepare_locator(loc, coltype, &bd);
    if (is_null) {
        *indicator = -1;
        if (loc->kind != LOC_FILE_NAME) return 0;
        if (blob_loc_open(loc, LOC_WONLY, 0, state->back) != 0) return -1;
        return blob_loc_close(loc, state->back) == 0 ? 0 : -1;
    }
    if (blob_loc_open(loc, LOC_WONLY, (int32_t)size, state->back) != 0) return -1;
    if (rt_blob_buffers_ensure(state) != 0) {
        blob_loc_close(loc, state->back);
        set_code(state, E_NOMEM);
        return -1;
    }
    if (put_request(stmt != nullptr ? stmt->stmt_id : -1, &bd, state, s) != 0) {
        state->busy = 0;
        blob_loc_close(loc, state->back);
        return -1;
    }
    receive_t r;
    memset(&r, 0, sizeof r);
    r.sink.loc = loc;
    r.sink.fd = -1;
    setup_conversion(&r, coltype);
    return receive_single(&r, indicator, stmt, state);
}

int32_t rt_blob_receive_file(const uint8_t *desc, int32_t desclen, const char *name, int32_t namelen,
                             int32_t *indicator, int32_t coltype, rt_sql_state_t *state, rt_statement_t *stmt)
{
    int32_t ind_local = 0;
    if (indicator == nullptr) indicator = &ind_local;
    *indicator = 0;
    sqli_stream_t *s = stream_of(state);
    if (s == nullptr) return -1;
    if (desclen != BLOB_DESC_WIRE_SIZE || desc == nullptr) return protocol(state, 0);
    size_t n = namelen > 0 ? (size_t)namelen : (name != nullptr ? strnlen(name, RT_FILE_NAME_MAX + 1) : 0);
    if (name == nullptr || n > RT_FILE_NAME_MAX) {
        set_code(state, -466);
        return -1;
    }
    char path[RT_FILE_NAME_MAX + 1];
    memcpy(path, name, n);
    path[n] = '\0';
    blob_desc_t bd;
    blob_desc_decode(&bd, desc);
    bool is_null = (desc_flags(&bd) & BLOB_FLAG_NULL) != 0;
    if (!is_null && desc_size(&bd) < 0) return protocol(state, 0);
    int32_t fd = rt_file_open(path, 0);
    if (fd < 0) return -1;
    if (is_null) {
        *indicator = -1;
        return rt_file_close(fd) == 0 ? 0 : -1;
    }
    if (rt_blob_buffers_ensure(state) != 0) {
        rt_file_close(fd);
        set_code(state, E_NOMEM);
        return -1;
    }
    if (put_request(stmt != nullptr ? stmt->stmt_id : -1, &bd, state, s) != 0) {
        state->busy = 0;
        rt_file_close(fd);
        return -1;
    }
    receive_t r;
    memset(&r, 0, sizeof r);
    r.sink.loc = nullptr;
    r.sink.fd = fd;
    setup_conversion(&r, coltype);
    int32_t rc = receive_single(&r, indicator, stmt, state);
    if (rc == 0 && r.sink.failure != 0) return -1; /* a file that takes no more */
    return rc;
}

int32_t rt_blob_receive_next(const uint8_t *desc, int32_t coltype, int32_t desclen, loc_t *loc,
                             int32_t *indicator, int32_t *nodata, rt_sql_state_t *state)
{
    int32_t ind_local = 0, nodata_local = 0;
    if (indicator == nullptr) indicator = &ind_local;
    if (nodata == nullptr) nodata = &nodata_local;
    *indicator = 0;
    *nodata = 0;
    sqli_stream_t *s = stream_of(state);
    if (s == nullptr || loc == nullptr) return -1;
    if (desclen != BLOB_DESC_WIRE_SIZE || desc == nullptr) return protocol(state, 0);
    blob_desc_t bd;
    blob_desc_decode(&bd, desc);
    if (desc_flags(&bd) & BLOB_FLAG_NULL) {
        *indicator = -1;
        *nodata = 1;
        if (loc->kind != LOC_FILE_NAME) return 0;
        if (blob_loc_open(loc, LOC_WONLY, 0, state->back) != 0) return -1;
        return blob_loc_close(loc, state->back) == 0 ? 0 : -1;
    }
    int64_t size = desc_size(&bd);
    if (size < 0) return protocol(state, 0);
    /* the value was asked for: a receiver that cannot open has its value
    ** skipped so that the next one is read in step */
    bool opened = blob_loc_open(loc, LOC_WONLY, (int32_t)size, state->back) == 0;
    if (!opened || rt_blob_buffers_ensure(state) != 0) {
        if (opened) blob_loc_close(loc, state->back);
        if (sqli_get_short(s) != SQLI_CODE_BLOB_PIECE) return protocol(state, 0);
        int32_t d = sqli_get_short(s);
        if (d < 0) return protocol(state, 0);
        if (d > 0 && skip_rest(d, s) != 0) return protocol(state, 0);
        return -1;
    }
    rt_connection_t *conn = state->connection;
    sink_t sink = {loc, -1, 0};
    int32_t code = sqli_get_short(s);
    if (code == CODE_ERROR) {
        int32_t rc = read_error_then_end(nullptr, state, s);
        if (rc != 0) {
            sink_abandon(&sink, state, conn);
            return -1;
        }
        blob_loc_close(loc, state->back);
        int32_t sc = sqlcode_of(state);
        return sc != 0 ? sc : -1;
    }
    if (code != SQLI_CODE_BLOB_PIECE) {
        blob_loc_close(loc, state->back);
        return protocol(state, code);
    }
    receive_t r;
    memset(&r, 0, sizeof r);
    r.sink.loc = loc;
    r.sink.fd = -1;
    setup_conversion(&r, coltype);
    result_t before = result_save(state);
    int32_t rc = read_pieces(&r, state, s);
    if (rc < 0) {
        sink_abandon(&r.sink, state, conn);
        return -1;
    }
    int32_t failure = r.sink.failure;
    int32_t closed = blob_loc_close(loc, state->back);
    if (rc == 1) {
        if (failure == -451) {
            result_restore(before, state);
            *indicator = 1;
            return 0;
        }
        return -1;
    }
    return closed == 0 ? 0 : -1;
}

/* ================= array fetch ================= */

namespace
{

uint32_t be32(const uint8_t *p) { return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]; }

bool compact_varchar(rt_sql_state_t *state)
{
    if (state == nullptr) return false;
    if (state->flags & RT_SF_NO_PAD_VARCHAR) return true;
    return state->connection != nullptr && state->connection->varchar_pad != 0;
}

/* The column records a row walk may use: at most as many as were made. */
int32_t walk_columns(const rt_statement_t *stmt)
{
    if (stmt->stmt_coldesc == nullptr || stmt->stmt_ncols <= 0) return 0;
    int32_t made = rt_colrecs_count(stmt->stmt_coldesc);
    return stmt->stmt_ncols < made ? stmt->stmt_ncols : made;
}

/* Walks the column images of the row [row, end): for each BYTE or TEXT
** column calls fn(column, type, image). 0, or -1219 for an image that runs
** past the row (or a negative length). */
template <typename F> int32_t walk_row(const rt_statement_t *stmt, const uint8_t *row, const uint8_t *end, bool compact, F fn)
{
    const rt_colrec_t *recs = static_cast<const rt_colrec_t *>(stmt->stmt_coldesc);
    int32_t ncols = walk_columns(stmt);
    const uint8_t *p = row;
    for (int32_t c = 0; c < ncols; c++) {
        int32_t t = recs[c].type & 0xFF;
        int64_t room = end - p;
        int64_t n;
        if ((t == 13 || t == 16) && compact) {
            if (room < 1) return E_CUT_IMAGE;
            n = (int64_t)p[0] + 1;
        } else if (t >= 19 && t <= 23) {
            if (room < 4) return E_CUT_IMAGE;
            n = (int64_t)(int32_t)be32(p);
            if (n < 0) return E_CUT_IMAGE;
            n += 4;
        } else if (t == 40 || t == 41 || t == 43 || t == 45) {
            if (room < 5) return E_CUT_IMAGE;
            n = (int64_t)(int32_t)be32(p + 1);
            if (n < 0) return E_CUT_IMAGE;
            n += 5;
        } else {
            n = rt_stored_length(t, recs[c].length);
        }
        if (n < 0 || n > room) return E_CUT_IMAGE;
        if (t == 11 || t == 12) fn(c, t, p);
        p += n;
    }
    return 0;
}

/* The length of buffered row index (from the row-length table or the fixed
** length), or -1. */
int64_t row_length(const rt_statement_t *stmt, int32_t index)
{
    if (stmt->stmt_rowlens_mode == 0) return stmt->stmt_rowlen;
    const int32_t *t = stmt->stmt_putlens;
    if (t == nullptr || index < 0 || index > t[RT_PUTLENS_CAPACITY]) return -1;
    return t[RT_PUTLENS_FIRST + index];
}

/* The row at start with its table index: its end within the buffer, or
** null. */
const uint8_t *row_end(const rt_statement_t *stmt, const uint8_t *start, int32_t index)
{
    if (stmt->stmt_buf == nullptr || start < stmt->stmt_buf) return nullptr;
    int64_t len = row_length(stmt, index);
    int64_t left = (stmt->stmt_buf + stmt->stmt_bufsize) - start;
    if (len < 0 || len > left) return nullptr;
    return start + len;
}

/* The index of the row under the row pointer in the row-length table. */
int32_t current_index(const rt_statement_t *stmt)
{
    if (stmt->stmt_rowlens_mode == 0 || stmt->stmt_putlens == nullptr) return 0;
    return stmt->stmt_putlens[RT_PUTLENS_LAST];
}

bool locator_receiver(const sqlvar *v)
{
    int32_t t = v->sqltype & 0xFF;
    return t == 11 || t == 12 || t == HOST_LOCATOR;
}

/* The receiver checks of the array exchange: 0 or the code. */
int32_t check_receiver(const sqlvar *v)
{
    if (v->sqlvalue == nullptr) return -402;
    int32_t t = v->sqltype & 0xFF;
    if (t != 11 && t != 12 && t != HOST_LOCATOR && t != HOST_LOB_STRING) return -608;
    if (t == HOST_LOB_STRING) return -999;
    return 0;
}

int32_t element_size(const sqlvar *v)
{
    int32_t n = rt_host_var_size(v->sqltype & 0xFF, v->sqllen);
    return n > 0 ? n : (int32_t)sizeof(loc_t);
}

/* The rows of the last decode on this thread: the indicators of the
** BYTE/TEXT receivers then point at the last row's slot, and the receive
** of row k stores into slot k, that many slots back. */
thread_local int32_t t_decoded_rows = 0;

/* Stores ind into the indicator slot of row k of v. */
void store_row_indicator(sqlvar *v, int32_t ind, int32_t k)
{
    int32_t back = t_decoded_rows - 1 - k;
    if (back < 0) back = 0;
    if (v->sqlnull != nullptr) {
        v->sqlnull[-back] = (int16_t)ind;
    } else if (v->sqlindvalue != nullptr) {
        int32_t step = rt_host_var_size(v->sqlindtype, v->sqlindlen);
        if (step <= 0) back = 0;
        rt_indicator_store(ind, v->sqlindtype, v->sqlindvalue - (int64_t)back * step, v->sqlindlen);
    }
}

void receivers_of(int32_t *count, sqlvar **vars, sqlda *receivers)
{
    if (receivers != nullptr) {
        *count = receivers->sqld;
        *vars = receivers->sqlvarp;
    }
    if (*vars == nullptr) *count = 0;
}

} // namespace

int32_t rt_fetch_decode_blob_columns(rt_statement_t *stmt, sqlda *receivers, int32_t n)
{
    if (stmt == nullptr || n <= 0) return 0;
    rt_sql_state_t *state = rt_sql_state();
    bool compact = compact_varchar(state);
    int32_t count = 0;
    sqlvar *vars = nullptr;
    receivers_of(&count, &vars, receivers);
    /* every row measured first: a cut image is found before anything is
    ** asked or prepared */
    const uint8_t *row = stmt->stmt_buf;
    for (int32_t i = 0; i < n; i++) {
        const uint8_t *end = row_end(stmt, row, i);
        int32_t rc = end == nullptr ? E_CUT_IMAGE : walk_row(stmt, row, end, compact, [](int32_t, int32_t, const uint8_t *) {});
        if (rc != 0) {
            set_code(state, E_CUT_IMAGE);
            return -1;
        }
        row = end;
    }
    int32_t h = 0;
    t_decoded_rows = n;
    row = stmt->stmt_buf;
    for (int32_t i = 0; i < n; i++) {
        const uint8_t *end = row_end(stmt, row, i);
        walk_row(stmt, row, end, compact, [&](int32_t c, int32_t t, const uint8_t *image) {
            blob_desc_t bd;
            blob_desc_decode(&bd, image);
            bool is_null = (desc_flags(&bd) & BLOB_FLAG_NULL) != 0;
            if (!is_null) h++;
            if (c >= count) return;
            sqlvar *v = &vars[c];
            /* only a locator array is written; other receivers are refused
            ** when the values are asked for */
            if (v->sqlvalue != nullptr && locator_receiver(v)) {
                loc_t *loc = reinterpret_cast<loc_t *>(v->sqlvalue + (int64_t)i * element_size(v));
                prepare_locator(loc, t, &bd);
            }
            if (i > 0) {
                if (v->sqlnull != nullptr) {
                    v->sqlnull++;
                } else if (v->sqlindvalue != nullptr) {
                    int32_t step = rt_host_var_size(v->sqlindtype, v->sqlindlen);
                    if (step > 0) v->sqlindvalue += step;
                }
            }
            int32_t ind = is_null ? -1 : 0;
            if (v->sqlnull != nullptr)
                *v->sqlnull = (int16_t)ind;
            else if (v->sqlindvalue != nullptr)
                rt_indicator_store(ind, v->sqlindtype, v->sqlindvalue, v->sqlindlen);
        });
        row = end;
    }
    return h;
}

int32_t rt_fetch_request_blobs(rt_statement_t *stmt, int32_t count, sqlvar *vars, sqlda *receivers,
                               rt_sql_state_t *state)
{
    if (stmt == nullptr || state == nullptr) return -1;
    receivers_of(&count, &vars, receivers);
    const uint8_t *row = stmt->stmt_bufpos;
    const uint8_t *end = row_end(stmt, row, current_index(stmt));
    int32_t result = 0;
    int32_t rc = end == nullptr ? E_CUT_IMAGE : walk_row(stmt, row, end, compact_varchar(state), [&](int32_t c, int32_t, const uint8_t *image) {
        if (result != 0) return;
        if (c >= count) return;
        int32_t bad = check_receiver(&vars[c]);
        if (bad != 0) {
            set_code(state, bad);
            result = bad;
            return;
        }
        blob_desc_t bd;
        blob_desc_decode(&bd, image);
        if (desc_flags(&bd) & BLOB_FLAG_NULL) return;
        if (rt_blob_request(image, BLOB_DESC_WIRE_SIZE, state) != 0) result = -1;
    });
    if (rc != 0) {
        set_code(state, rc);
        return rc;
    }
    return result;
}

int32_t rt_fetch_receive_blobs(rt_statement_t *stmt, int32_t count, sqlvar *vars, sqlda *receivers,
                               int32_t indicator_required, int32_t row_index, rt_sql_state_t *state)
{
    if (stmt == nullptr || state == nullptr) return -1;
    receivers_of(&count, &vars, receivers);
    const uint8_t *row = stmt->stmt_bufpos;
    const uint8_t *end = row_end(stmt, row, current_index(stmt));
    int32_t read = 0;
    int32_t result = 0;
    bool done = false;
    int32_t rc = end == nullptr ? E_CUT_IMAGE : walk_row(stmt, row, end, compact_varchar(state), [&](int32_t c, int32_t t, const uint8_t *image) {
        if (done || c >= count) return;
        sqlvar *v = &vars[c];
        int32_t bad = check_receiver(v);
        if (bad != 0) {
            set_code(state, bad);
            result = bad;
            done = true;
            return;
        }
        if (row_index > 0) v->sqlvalue += element_size(v);
        loc_t *loc = reinterpret_cast<loc_t *>(v->sqlvalue);
        int32_t ind = 0, nodata = 0;
        int32_t r = rt_blob_receive_next(image, t, BLOB_DESC_WIRE_SIZE, loc, &ind, &nodata, state);
        if (r != 0) {
            result = r < -1 ? r : read;
            done = true;
            return;
        }
        if (ind > 0) {
            rt_sqlca_t *ca = state->sqlca;
            if (ca != nullptr) {
                ca->sqlwarn[1] = 'W';
                ca->sqlwarn[0] = 'W';
            }
            rt_diag_add_warning_code(1, state->back);
        }
        if (v->sqlnull != nullptr || v->sqlindvalue != nullptr)
            store_row_indicator(v, ind, row_index);
        else if (indicator_required && ind < 0)
            set_code(state, -467);
        if (!nodata) read++;
    });
    if (rc != 0) {
        set_code(state, rc);
        return rc;
    }
    return done ? result : read;
}

int32_t rt_fetch_end_reply(rt_sql_state_t *state, rt_statement_t *stmt)
{
    sqli_stream_t *s = stream_of(state);
    if (s == nullptr) return -1;
    state->busy = 0;
    return read_value_end(stmt, state, s) < 0 ? -1 : 0;
}

/* ================= sending ================= */

namespace
{

/* Where the bytes of a sent value come from. */
struct source_t {
    loc_t *loc;
    int32_t fd;
};

/* The next bytes: 0, or -1 (the read failed). */
int32_t source_read(source_t *src, char *buf, int32_t len, int32_t *got, rt_sql_state_t *state)
{
    *got = 0;
    if (src->loc != nullptr) return blob_loc_read(src->loc, buf, len, got, state->back) == 0 ? 0 : -1;
    return rt_file_read(src->fd, buf, len, got) == 0 ? 0 : -1;
}

/* The piece header of n bytes into frame[0..4). */
void piece_header(char *frame, int32_t n)
{
    frame[0] = 0;
    frame[1] = SQLI_CODE_BLOB_PIECE;
    frame[2] = (char)((n >> 8) & 0xFF);
    frame[3] = (char)(n & 0xFF);
}

int32_t put_piece(char *frame, int32_t n, sqli_stream_t *s)
{
    piece_header(frame, n);
    return sqli_put_padded(frame, n + 4, s);
}

/* The pieces of a memory locator's bytes, put from its buffer (one copy,
** into the stream's buffer), and the empty piece: 0, -1 a read failure,
** -2 the stream failed. The buffer is taken in spans of many pieces: a
** memory locator's span is cut only by the value's end, so the pieces are
** those of one read per piece (1,024 bytes each, the last one shorter),
** without the read's and the puts' cost for each. */
int32_t send_memory_pieces(loc_t *loc, rt_sql_state_t *state, sqli_stream_t *s)
{
    const int32_t span = RT_BLOB_PIECE_DATA * 64;
    for (;;) {
        const char *at = nullptr;
        int32_t n = 0;
        if (blob_loc_read_span(loc, span, &at, &n, state->back) != 0) return -1;
        if (n < 0 || n > span) return -1;
        if (n == 0) {
            char header[4];
            piece_header(header, 0);
            return sqli_put_bytes(header, 4, s) != 0 ? -2 : 0;
        }
        if (sqli_put_blob_pieces(at, n, RT_BLOB_PIECE_DATA, s) != 0) return -2;
    }
}

/* The pieces of one value and the empty piece. 0, -1 a read or
** conversion failure, -2 the stream failed. */
int32_t send_pieces(source_t *src, CvoConverter *cv, rt_sql_state_t *state, sqli_stream_t *s)
{
    char *piece = static_cast<char *>(state->buf1);
    if (cv == nullptr && src->loc != nullptr && src->loc->kind == LOC_MEMORY) return send_memory_pieces(src->loc, state, s);
    if (cv == nullptr) {
        for (;;) {
            int32_t n = 0;
            if (source_read(src, piece + 4, RT_BLOB_PIECE_DATA, &n, state) != 0) return -1;
            if (n < 0 || n > RT_BLOB_PIECE_DATA) return -1;
            if (put_piece(piece, n, s) != 0) return -2;
            if (n == 0) return 0;
        }
    }
    /* piece + 4 holds the raw bytes not yet converted (the carry first) */
    char *conv = static_cast<char *>(state->buf2);
    char *raw = piece + 4;
    int32_t pend = 0;
    for (;;) {
        int32_t n = 0;
        bool ended = false;
        if (pend <= RT_BLOB_CARRY_MAX) {
            if (source_read(src, raw + pend, RT_BLOB_PIECE_DATA - pend, &n, state) != 0) return -1;
            if (n < 0 || n > RT_BLOB_PIECE_DATA - pend) return -1;
            ended = n == 0;
            pend += n;
        }
        if (ended) {
            /* an incomplete last character is dropped with the value's end */
            return put_piece(conv, 0, s) != 0 ? -2 : 0;
        }
        int32_t out = 0;
        bool full = false, tail = false;
        int32_t used = convert_run(cv, raw, pend, conv + 4, RT_BLOB_CONV_BUFFER - 4, &out, &full, &tail);
        if (used < 0) return -1;
        memmove(raw, raw + used, (size_t)(pend - used));
        pend -= used;
        if (tail && pend > RT_BLOB_CARRY_MAX) return -1;
        if (out > 0 && put_piece(conv, out, s) != 0) return -2;
    }
}

/* Message 40: the value is given up. */
void give_up(sqli_stream_t *s) { sqli_put_short(CODE_GIVE_UP, s); }

/* The data of one input entry when it has some to send: 0 (sent or
** skipped), or the failure. *sent 1 when it was sent. */
int32_t send_entry(const sqlvar *v, rt_sql_state_t *state, int32_t *sent)
{
    *sent = 0;
    int32_t host = v->sqltype & 0xFF;
    int32_t c = sql_type_to_ctype(host);
    if (c != HOST_LOCATOR && c != HOST_LOB_STRING) return 0;
    if (v->sqlvalue == nullptr) return 0;
    int16_t ind = 0;
    bool has_ind = false;
    if (v->sqlnull != nullptr) {
        ind = *v->sqlnull;
        has_ind = true;
    } else if (v->sqlindvalue != nullptr) {
        rt_indicator_read(v->sqlindtype, v->sqlindvalue, v->sqlindlen, &ind, state->back);
        has_ind = true;
    }
    /* exactly the value encoder's rule for counting these values (a
    ** locator whose null_ind is -1 is NULL unless an indicator above 0 says
    ** otherwise), so that message 41's count is what follows it */
    if (has_ind && ind < 0) return 0;
    if ((!has_ind || ind == 0) && is_null_value(c, v->sqlvalue) != 0) return 0;
    *sent = 1;
    if (c == HOST_LOCATOR) return rt_blob_send_locator(reinterpret_cast<loc_t *>(v->sqlvalue), state);
    /* a file name says nothing of the column: its bytes go as they are */
    return rt_blob_send_file(v->sqlvalue, v->sqllen > 0 ? v->sqllen : 0, host, state);
}

int32_t send_entries(int32_t count, const sqlvar *vars, rt_sql_state_t *state)
{
    for (int32_t i = 0; i < count; i++) {
        int32_t sent = 0;
        int32_t rc = send_entry(&vars[i], state, &sent);
        if (rc != 0) return rc;
    }
    return 0;
}

} // namespace

int32_t rt_blob_send_locator(loc_t *loc, rt_sql_state_t *state)
{
    sqli_stream_t *s = stream_of(state);
    if (s == nullptr || loc == nullptr) return -1;
    if (rt_blob_buffers_ensure(state) != 0) return E_NOMEM;
    if (blob_loc_open(loc, LOC_RONLY, 0, state->back) != 0) {
        give_up(s);
        return loc->last_status != 0 ? loc->last_status : -1;
    }
    if ((loc->kind == LOC_FILE_NAME || loc->kind == LOC_FILE_OPEN) && (loc->open_flags & LOC_USEALL))
        loc->value_size = -1;
    source_t src = {loc, -1};
    int32_t rc = send_pieces(&src, text_converter(loc->blob_type, true), state, s);
    if (rc != 0) {
        give_up(s);
        blob_loc_close(loc, state->back);
        return rc == -2 ? -1 : -454;
    }
    if (blob_loc_close(loc, state->back) != 0) {
        give_up(s);
        return -453;
    }
    return sqli_flush(s) == 0 ? 0 : -1;
}

int32_t rt_blob_send_file(const char *name, int32_t namelen, int32_t coltype, rt_sql_state_t *state)
{
    sqli_stream_t *s = stream_of(state);
    if (s == nullptr) return -1;
    size_t n = namelen > 0 ? (size_t)namelen : (name != nullptr ? strnlen(name, RT_FILE_NAME_MAX + 1) : 0);
    if (name == nullptr || n > RT_FILE_NAME_MAX) {
        give_up(s);
        return -461;
    }
    if (rt_blob_buffers_ensure(state) != 0) return E_NOMEM;
    char path[RT_FILE_NAME_MAX + 1];
    memcpy(path, name, n);
    path[n] = '\0';
    int32_t fd = rt_file_open(path, 1);
    if (fd < 0) {
        give_up(s);
        return -461;
    }
    source_t src = {nullptr, fd};
    int32_t rc = send_pieces(&src, text_converter(coltype, true), state, s);
    if (rc != 0) {
        give_up(s);
        rt_file_close(fd);
        return rc == -2 ? -1 : -463;
    }
    if (rt_file_close(fd) != 0) {
        give_up(s);
        return -462;
    }
    return sqli_flush(s) == 0 ? 0 : -1;
}

int32_t rt_blob_send_inputs(const sqlda *inputs, const sqlda *receivers, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    int32_t count = SQLI_BLOB_INPUTS(state);
    if (count <= 0) return 0;
    sqli_stream_t *s = stream_of(state);
    if (s == nullptr) return -1;
    if (sqli_put_short(CODE_COUNT, s) != 0 || sqli_put_short(count, s) != 0) return -1;
    state->busy = 1;
    const sqlda *list = receivers != nullptr ? receivers : inputs;
    int32_t rc = rt_blob_buffers_ensure(state);
    if (rc == 0 && list != nullptr && list->sqlvarp != nullptr) rc = send_entries(list->sqld, list->sqlvarp, state);
    state->busy = 0;
    return rc;
}

int32_t rt_blob_send_value(int32_t count, const sqlvar *values, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (rt_blob_buffers_ensure(state) != 0) return E_NOMEM;
    if (values == nullptr || count <= 0) return 0;
    state->busy = 1;
    int32_t rc = send_entries(count, values, state);
    state->busy = 0;
    return rc;
}
