/*
** Reading and dispatching the server's replies (see sqli_reply.h).
**
** The reply of a request is a run of messages, each a 16-bit code and its
** fields, ended by code 12 (or 56 when the server ends the connection).
** Everything read from the wire is distrusted: lengths are taken unsigned,
** copied only within the room of their destination, and what does not fit
** is read and dropped so that the stream stays in step with the server.
** After a protocol error nothing more is read: the connection is gone.
*/
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/rt_put.h"

#include <cstdlib>
#include <cstring>

#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_csconv.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "sqlclient/types/rt_int8.h"

std::atomic<int32_t> sqli_ansiwarn_unset{0};

/* Rows of the known-variable table that this module reads. */
enum { ENV_DBANSIWARN = 81, ENV_QRV_PAD_VARCHAR = 187 };

/* The long error text: the first 499 bytes are kept. */
#define LONG_TEXT_KEEP (SQLI_LONG_TEXT_SIZE - 1)
/* sqlerrm keeps 71 bytes and its terminator. */
#define SQLERRM_KEEP 71
/* A database name is converted through this much scratch. */
#define NAME_SCRATCH 528

/* Capability bits read here. */
#define CAP0_KEEPS_DB 0x80     /* byte 0: the database stays open across 56 */
#define CAP6_BIGINT_SERIAL 0x02

/* ---- small helpers ---- */

static uint8_t *caps_of(rt_sql_state_t *state)
{
    return state != nullptr && state->connection != nullptr ? state->connection->caps : nullptr;
}

static int32_t sqlcode_of(rt_sql_state_t *state)
{
    return state != nullptr && state->sqlca != nullptr ? state->sqlca->sqlcode : 0;
}

static int32_t thread_sqlcode(rt_sql_state_t *state)
{
    return state != nullptr && state->sqlcode != nullptr ? *state->sqlcode : 0;
}

/* Reads and drops exactly n bytes (no pad is added). 0 or -1. */
static int32_t drop_bytes(int64_t n, sqli_stream_t *s)
{
    uint8_t sink[512];
    while (n > 0) {
        int32_t take = n > (int64_t)sizeof sink ? (int32_t)sizeof sink : (int32_t)n;
        if (sqli_get_bytes(sink, take, s) != 0) return -1;
        n -= take;
    }
    return 0;
}

CvoConverter *sqli_incoming_converter(void)
{
    if (sqli_dbapicode_active != 0) return nullptr;
    rt_locale_state_t *ls = rt_thread_locale_state();
    return ls != nullptr ? ls->db_to_client : nullptr;
}

/* A text of len bytes in buf (room for capacity bytes and a terminator),
** converted in place when a converter applies, then terminated. */
static void convert_in_place(char *buf, int32_t len, int32_t capacity)
{
    CvoConverter *cv = sqli_incoming_converter();
    if (cv != nullptr && len > 0) {
        int32_t n = len, truncated = 0;
        int32_t written = rt_cs_convert_bounded(cv, buf, &n, capacity, &truncated);
        if (written >= 0 && written <= capacity) len = written;
    }
    buf[len] = '\0';
}

static void raise_warning_flags(rt_sqlca_t *ca, int32_t bits)
{
    ca->sqlwarn[0] = 'W';
    for (int i = 0; i < 7; i++)
        if (bits & (1 << i)) ca->sqlwarn[i + 1] = 'W';
}

char *sqli_long_text(rt_sql_state_t *state)
{
    if (state == nullptr) return nullptr;
    /* the caller writes it now (the error reply's text) or reads it */
    if (state->scratch_state == RT_SCRATCH_ZERO) state->scratch_state = RT_SCRATCH_MAYBE_WRITTEN;
    return reinterpret_cast<char *>(state->stmt_scratch);
}

static_assert(sizeof(((rt_sql_state_t *)nullptr)->stmt_scratch) >= SQLI_LONG_TEXT_SIZE, "long text room");
static_assert(sizeof(((rt_sql_state_t *)nullptr)->stmt_area12a) >= sizeof(qrv_int8_t), "INT8 cell room");
static_assert(sizeof(((rt_sql_state_t *)nullptr)->stmt_area128) >= 128, "XA name room");

void sqli_serial_values(rt_sql_state_t *state, qrv_int8_t *int8_out, int64_t *bigint_out)
{
    if (state == nullptr) return;
    if (int8_out != nullptr) memcpy(int8_out, state->stmt_area12a, sizeof *int8_out);
    if (bigint_out != nullptr) *bigint_out = state->stmt_q0;
}

/* ---- deferral ---- */

int32_t rt_conn_deferred_pending(rt_connection_t *conn)
{
    if (conn == nullptr || conn->optmsg == 0 || conn->stream == nullptr) return 0;
    const sqli_stream_t *s = conn->stream;
    return s->send_start != nullptr && s->send_cursor > s->send_start ? 1 : 0;
}

void rt_conn_set_deferral(rt_connection_t *conn, int32_t on)
{
    if (conn != nullptr) conn->optmsg = (int16_t)(on != 0);
}

/* ---- warnings ---- */

void sqlca_set_warnings(int32_t bits, rt_sql_state_t *state)
{
    if (state == nullptr || state->sqlca == nullptr) return;
    if (SQLI_ANSIWARN_REREAD(state) != 0) {
        SQLI_ANSIWARN_REREAD(state) = 0;
        sqli_ansiwarn_unset = rt_getenv("DBANSIWARN", ENV_DBANSIWARN) == nullptr ? 1 : 0;
    }
    if (sqli_ansiwarn_unset != 0) bits &= ~0x10;
    bits &= 0x7F;
    if (bits == 0) return;
    rt_diag_add_warnings(bits, state);
    raise_warning_flags(state->sqlca, bits);
}

void sqlca_set_warnings_api(int32_t bits)
{
    sqlca_set_warnings(bits, rt_sql_state());
}

void rt_ansiwarn_on(void)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return;
    SQLI_ANSIWARN_REREAD(state) = 0;
    sqli_ansiwarn_unset = 0;
}

/* ---- protocol error and the end of a reply ---- */

/* Message 56 alone, sent at once: the client's answer to the server's end. */
static void answer_bye(rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return;
    if (sqli_put_short(SQLI_REPLY_BYE, s) == 0) sqli_flush(s);
}

int32_t sqli_protocol_error(rt_sql_state_t *state, int32_t code)
{
    if (state == nullptr) return -1;
    if (code == SQLI_REPLY_BYE)
        answer_bye(state);
    else if (sqlcode_of(state) >= 0)
        rt_state_set_code(state, SQLI_E_PROTOCOL);
    state->busy = 0;

    int32_t rc;
    int32_t lost = thread_sqlcode(state);
    if (SQLI_XA_FLAG(state) != 0 && (lost == -25587 || lost == -25582 || lost == -25580)) {
        SQLI_XA_FLAG(state) = 0;
        SQLI_XA_RMID(state) = -1;
        char *name = SQLI_XA_NAME(state);
        name[127] = '\0';
        if (SQLI_XA_BYNAME(state) != 0 && name[0] != '\0')
            rc = rt_disconnect_st(0, name, 1, 1, state);
        else
            rc = rt_disconnect_current_st(state);
    } else {
        rc = rt_disconnect_current_st(state);
    }
    if (code == SQLI_REPLY_BYE) {
        rt_state_set_code(state, SQLI_E_SERVER_GONE);
        return SQLI_E_SERVER_GONE;
    }
    return rc;
}

/* The server ends the connection inside a reply: the client answers, the
** database is no longer open unless the server keeps it, and the
** connection is given up with the lost-connection code, so that no caller
** takes the cut-off reply for a success. */
static int32_t server_ends(rt_sql_state_t *state)
{
    rt_connection_t *conn = state->connection;
    if (conn != nullptr && (conn->caps[0] & CAP0_KEEPS_DB) == 0) conn->db_open = 0;
    return sqli_protocol_error(state, SQLI_REPLY_BYE);
}

int32_t sqli_read_reply_end(int32_t code, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    /* Each error consumes at least its code and fields; a lost connection
    ** reads as code -1, so the loop ends with the stream. */
    while (code == SQLI_REPLY_ERROR) {
        if (sqli_read_error(nullptr, state) != 0 && state->connection == nullptr) return -1;
        code = sqli_get_short(s);
    }
    if (code == SQLI_REPLY_END) return SQLI_REPLY_END;
    if (code == SQLI_REPLY_BYE) return server_ends(state);
    return sqli_protocol_error(state, code);
}

int32_t sqli_send_end_read(rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    sqli_send_end(state, s);
    int32_t code = sqli_get_short(s);
    state->busy = 0;
    return sqli_read_reply_end(code, state);
}

/* ---- reading a reply ---- */

int32_t sqli_read_reply(rt_statement_t *stmt, int32_t defer, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    rt_statement_t scratch;
    if (stmt == nullptr) {
        memset(&scratch, 0, sizeof scratch);
        stmt = &scratch;
    }
    if (state->connection->optmsg != 0 && defer == 1) return 0;
    sqli_send_end(state, s);
    if (sqlcode_of(state) == SQLI_E_LAYER_SKIP) {
        state->busy = 0;
        return 0;
    }
    int32_t rc;
    for (;;) {
        int32_t code = sqli_get_short(s);
        state->busy = 0;
        if (code == SQLI_REPLY_ROW) {
            /* the batch's rows, most of a fetch reply: as the dispatch reads them */
            sqli_read_row(stmt, state);
            rc = state->connection == nullptr ? -1 : 0;
        } else {
            rc = sqli_reply_dispatch(stmt, code, state);
        }
        if (rc == -1 || code == SQLI_REPLY_END || code == SQLI_REPLY_BYE) break;
    }
    state->busy = 0;
    return rc;
}

/* The describe replies go into the partner when the statement shares the
** description of a prepared statement that is not described yet. */
static int32_t describe_into(rt_statement_t *stmt, rt_sql_state_t *state,
                             int32_t (*reader)(rt_statement_t *, rt_sql_state_t *))
{
    rt_statement_t *partner = stmt->stmt_link;
    if (partner != nullptr && (partner->stmt_flags & RT_STMT_LINKED) != 0 &&
        ((state->flags & RT_SF_DEFERRED_PREPARE) != 0 || (partner->stmt_flags & RT_STMT_DEFERRED_PREPARE) != 0)) {
        int32_t rc = reader(partner, state);
        /* After a protocol error the connection and its statements are gone. */
        if (rc == 0 && state->connection != nullptr) rt_stmt_share_desc(stmt, partner, state->back);
        return rc;
    }
    return reader(stmt, state);
}

/* Code 12: an insert cursor's rows go into sqlerrd[2], then the first
** result of the call is put back. */
static void reply_end(rt_statement_t *stmt, rt_sql_state_t *state)
{
    if (stmt->stmt_type == 6 && stmt->stmt_rowlens_mode > 0 && stmt->stmt_rows_accum != 0) {
        rt_first_result_rows(state, stmt->stmt_rows_accum);
        stmt->stmt_rows_accum = 0;
    }
    rt_first_result_restore(state);
}

int32_t sqli_reply_dispatch(rt_statement_t *stmt, int32_t code, rt_sql_state_t *state)
{
    if (state == nullptr || stmt == nullptr) return -1;
    switch (code) {
    case SQLI_REPLY_DESCRIBE: describe_into(stmt, state, sqli_read_describe); break;
    case SQLI_REPLY_INPUT_DESCRIBE: describe_into(stmt, state, sqli_read_input_describe); break;
    case SQLI_REPLY_SERVER_CLOSED: rt_cursor_mark_server_closed(stmt); break;
    case SQLI_REPLY_END: reply_end(stmt, state); break;
    case SQLI_REPLY_ERROR: sqli_read_error(stmt, state); break;
    case SQLI_REPLY_ROW: sqli_read_row(stmt, state); break;
    case SQLI_REPLY_DONE: sqli_read_done(stmt, state); break;
    case SQLI_REPLY_ERROR_ROWS: sqli_read_error_rows(stmt, state); break;
    case SQLI_REPLY_ROW_BASE: sqli_read_row_base(stmt, state); break;
    case SQLI_REPLY_55: sqli_read_reply55(state); break;
    case SQLI_REPLY_BYE: server_ends(state); return -1;
    case SQLI_REPLY_REDIRECT: sqli_read_redirect(state); break;
    case SQLI_REPLY_SERIAL8: sqli_read_serial8(state); break;
    case SQLI_REPLY_FILE_REQUEST: sqli_read_lo_file_request(state); break;
    case SQLI_REPLY_99: sqli_read_reply99(state); break;
    case SQLI_REPLY_UDR_HANDLE: rt_udr_read_handle(stmt, state); break;
    case SQLI_REPLY_UDR_VALUES: rt_udr_read_values(stmt, state); break;
    case SQLI_REPLY_UDR_INFO: rt_udr_read_info(stmt, state); break;
    default:
        sqli_protocol_error(state, code);
        state->busy = 0;
        return -1;
    }
    /* Only a reader that gave the connection up ends the reading: one whose
    ** stream failed inside its message leaves the rest reading as 0xFF, and
    ** the next code (-1) is the protocol error that gives the connection up. */
    return state->connection == nullptr ? -1 : 0;
}

/* ---- the readers ---- */

void rt_cursor_mark_server_closed(rt_statement_t *stmt)
{
    if (stmt != nullptr) stmt->stmt_flags |= RT_STMT_SERVER_CLOSED;
}

/* The message text of an error reply: n bytes and the pad. The first 499
** are kept as the long text and the first 71 in sqlerrm, each converted in
** place within its room; the rest is dropped. */
static int32_t read_error_text(rt_sql_state_t *state, sqli_stream_t *s)
{
    int32_t n = sqli_get_ushort(s);
    char *text = sqli_long_text(state);
    int32_t keep = n < LONG_TEXT_KEEP ? n : LONG_TEXT_KEEP;
    if (sqli_get_bytes(text, keep, s) != 0) {
        text[0] = '\0';
        return -1;
    }
    int32_t rc = drop_bytes((int64_t)(n - keep) + (n & 1), s);
    char *errm = state->sqlca->sqlerrm;
    int32_t short_len = keep < SQLERRM_KEEP ? keep : SQLERRM_KEEP;
    memcpy(errm, text, (size_t)short_len);
    convert_in_place(errm, short_len, SQLERRM_KEEP);
    convert_in_place(text, keep, LONG_TEXT_KEEP);
    return rc;
}

/* The server's SQLSTATE and its text for the diagnostics area. */
static int32_t read_server_state(rt_sql_state_t *state, sqli_stream_t *s)
{
    char sqlstate[6];
    if (sqli_get_bytes(sqlstate, 6, s) != 0) return -1;
    sqlstate[5] = '\0';
    int32_t m = sqli_get_ushort(s);
    if (m < 0) return -1;
    if (m == 0) {
        char buf[SQLI_LONG_TEXT_SIZE];
        int32_t len = 0;
        if (msg_error_text(-1824, buf, (int32_t)sizeof buf, &len) != 0) len = 0;
        if (len < 0 || len >= (int32_t)sizeof buf) len = (int32_t)strnlen(buf, sizeof buf - 1);
        buf[len] = '\0';
        rt_diag_add_server_error(sqlstate, len, buf);
        return 0;
    }
    char *text = static_cast<char *>(malloc((size_t)m + 1));
    if (text == nullptr) {
        int32_t rc = drop_bytes((int64_t)m + (m & 1), s);
        rt_state_set_code(state, RT_ENOSTATE);
        return rc;
    }
    int32_t rc = sqli_get_padded(text, m, s);
    if (rc == 0) {
        text[m] = '\0';
        rt_diag_add_server_error(sqlstate, m, text);
    }
    free(text);
    return rc;
}

int32_t sqli_read_error(rt_statement_t *stmt, rt_sql_state_t *state)
{
    (void)stmt;
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr || state->sqlca == nullptr) return -1;
    int32_t code = sqli_get_short(s);
    const uint8_t *caps = caps_of(state);
    if (code == -619) {
        /* A notice the client does not record: its fields are dropped. */
        sqli_get_short(s);
        sqli_get_length(state, caps);
        int32_t n = sqli_get_ushort(s);
        return n < 0 ? -1 : sqli_skip(n, s);
    }
    int32_t isam = sqli_get_short(s);
    int32_t offset = sqli_get_length(state, caps);
    state->sqlca->sqlerrd[1] = isam;
    state->sqlca->sqlerrd[4] = offset;
    if (code != -368 && read_error_text(state, s) != 0) return -1;
    if (code != 0)
        rt_state_set_code(state, code);
    else if (!rt_state_cap(state, 0, RT_CAP0_LONG_ROWS))
        rt_state_set_code(state, SQLI_E_NO_SQLCODE);
    int32_t now = thread_sqlcode(state);
    if (now == 0 || now == -937) return read_server_state(state, s);
    return 0;
}

int32_t sqli_read_error_rows(rt_statement_t *stmt, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr || state->sqlca == nullptr) return -1;
    state->sqlca->sqlerrd[2] = sqli_get_long(s);
    return sqli_read_error(stmt, state);
}

static bool insert_with_row_lengths(const rt_statement_t *stmt)
{
    return stmt != nullptr && stmt->stmt_type == 6 && stmt->stmt_rowlens_mode > 0;
}

int32_t sqli_read_done(rt_statement_t *stmt, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr || state->sqlca == nullptr) return -1;
    int32_t bits = sqli_get_ushort(s);
    rt_diag_record(state);
    sqlca_set_warnings(bits, state);
    int32_t rows = sqli_get_long(s);
    if (insert_with_row_lengths(stmt))
        stmt->stmt_rows_accum = (int32_t)((uint32_t)stmt->stmt_rows_accum + (uint32_t)rows);
    else
        state->sqlca->sqlerrd[2] = rows;
    state->sqlca->sqlerrd[5] = sqli_get_long(s);
    state->sqlca->sqlerrd[1] = sqli_get_long(s);
    if (stmt != nullptr) stmt->stmt_flags |= RT_STMT_END_OF_ROWS;
    if (bits & 0x100) {
        strncpy(state->sqlca->sqlerrm, "IGNORE", sizeof state->sqlca->sqlerrm);
    }
    return 0;
}

/* Marks buffered row r of the statement in its row map. */
static void mark_row(rt_statement_t *stmt, rt_sql_state_t *state, bool *counted)
{
    rt_stmt_rowmap_t *map = rt_stmt_rowmap(stmt, state);
    if (map == nullptr) {
        if (state->flags & RT_SF_ROWMAP_MISSING) {
            state->sqlca->sqlwarn[0] = 'W';
            state->sqlca->sqlwarn[4] = 'W';
        } else {
            rt_state_set_code(state, SQLI_E_ROWMAP);
            *counted = false;
        }
        return;
    }
    int32_t r = stmt->stmt_rows;
    if (map->bits == nullptr || map->capacity <= 0 || r < 0 || r >= map->capacity) {
        rt_state_set_code(state, SQLI_E_ROWMAP);
        return;
    }
    if (map->initialised == 0) {
        memset(map->bits, 0, (size_t)map->capacity / 8 + 1);
        map->initialised = 1;
    }
    map->bits[r / 8] = (uint8_t)(map->bits[r / 8] | (1u << (r % 8)));
    map->next++;
}

/* Bytes of a row with its own length read between two growths of the
** row buffer. */
constexpr int64_t ROW_PIECE = 64 * 1024;

/* Room left in the row buffer, or -1 when the position is outside it. */
static int64_t row_room(const rt_statement_t *stmt)
{
    if (stmt->stmt_buf == nullptr || stmt->stmt_bufsize <= 0 || stmt->stmt_bufpos < stmt->stmt_buf) return -1;
    int64_t used = stmt->stmt_bufpos - stmt->stmt_buf;
    if (used > stmt->stmt_bufsize) return -1;
    return (int64_t)stmt->stmt_bufsize - used;
}

int32_t sqli_read_row(rt_statement_t *stmt, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr || stmt == nullptr || state->sqlca == nullptr) return -1;
    bool long_rows = rt_state_cap(state, 0, RT_CAP0_LONG_ROWS);
    int32_t flags;
    int64_t len;
    const uint8_t *h = s->recv_cursor;
    if (h != nullptr && s->recv_count >= (long_rows ? 6 : 4)) {
        /* the header lies in the receive buffer, as it does for most rows:
        ** read as the stream's fixed-size reads take it */
        flags = (h[0] << 8) | h[1];
        len = long_rows ? (int64_t)(int32_t)(((uint32_t)h[2] << 24) | ((uint32_t)h[3] << 16) | ((uint32_t)h[4] << 8) | h[5])
                        : (int64_t)((h[2] << 8) | h[3]);
        int32_t used = long_rows ? 6 : 4;
        s->recv_cursor += used;
        s->recv_count -= used;
    } else {
        flags = sqli_get_ushort(s);
        len = long_rows ? (int64_t)sqli_get_long(s) : (int64_t)sqli_get_ushort(s);
    }
    if (flags & ~0x100) raise_warning_flags(state->sqlca, flags);
    if (len < 0) {
        /* No length a row can have (and what a lost connection reads as). */
        sqli_protocol_error(state, SQLI_REPLY_ROW);
        return -1;
    }
    int64_t wire = len + (len & 1);

    if (stmt->stmt_buf == nullptr) {
        /* Nowhere to put it: the code says why (-406 stays when the buffer
        ** could not be had) and the row is read past. */
        if (sqlcode_of(state) != RT_ENOSTATE) rt_state_set_code(state, SQLI_E_ROWMAP);
        return drop_bytes(wire, s);
    }
    if (len != stmt->stmt_rowlen && stmt->stmt_rowlens_mode == 0 &&
        rt_getenv("QRV_PAD_VARCHAR", ENV_QRV_PAD_VARCHAR) == nullptr) {
        rt_state_set_code(state, SQLI_E_ROW_LENGTH);
        return drop_bytes(wire, s);
    }
    int32_t *lens = stmt->stmt_putlens;
    if (stmt->stmt_rowlens_mode > 0) {
        /* A row with its own length: the buffer grows as the row's bytes
        ** arrive, never ahead of them, so a length the peer declares but
        ** does not send costs no more memory than the bytes that came. */
        if (lens == nullptr) return drop_bytes(wire, s);
        int64_t got = 0;
        while (got < len) {
            int64_t step = len - got < ROW_PIECE ? len - got : ROW_PIECE;
            if (rt_put_buffer_grow(stmt, got + step, state) != 0 || step > row_room(stmt) - got)
                return drop_bytes(wire - got, s);
            if (sqli_get_bytes(stmt->stmt_bufpos + got, (int32_t)step, s) != 0) return -1;
            got += step;
        }
        if ((len & 1) != 0 && drop_bytes(1, s) != 0) return -1;
        lens = stmt->stmt_putlens;
        if (lens == nullptr || lens[RT_PUTLENS_LAST] + 1 < 0 ||
            lens[RT_PUTLENS_LAST] + 1 > lens[RT_PUTLENS_CAPACITY])
            return 0;
    } else {
        if (len > row_room(stmt)) {
            rt_state_set_code(state, SQLI_E_ROW_LENGTH);
            return drop_bytes(wire, s);
        }
        if (s->recv_cursor != nullptr && s->recv_count >= wire) {
            /* the whole row (and its pad byte) is in the receive buffer,
            ** as it is for most rows of a batch: taken as sqli_get_padded
            ** takes it, without its calls */
            memcpy(stmt->stmt_bufpos, s->recv_cursor, (size_t)len);
            s->recv_cursor += wire;
            s->recv_count -= (int32_t)wire;
            s->status.timeout = -1;
        } else if (sqli_get_padded(stmt->stmt_bufpos, (int32_t)len, s) != 0) {
            return -1;
        }
    }

    bool counted = true;
    if (flags & 0x100) mark_row(stmt, state, &counted);
    if (counted) {
        /* The length table follows the rows kept: a row not counted leaves
        ** no entry behind. */
        if (stmt->stmt_rowlens_mode > 0) {
            int32_t at = lens[RT_PUTLENS_LAST] + 1;
            lens[RT_PUTLENS_LAST] = at;
            lens[RT_PUTLENS_FIRST + at] = (int32_t)len;
            lens[RT_PUTLENS_TOTAL] = (int32_t)((uint32_t)lens[RT_PUTLENS_TOTAL] + (uint32_t)len);
        }
        stmt->stmt_rows++;
        stmt->stmt_bufpos += len;
        stmt->stmt_flags &= ~RT_STMT_END_OF_ROWS;
    }
    return 0;
}

int32_t sqli_read_row_base(rt_statement_t *stmt, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr || stmt == nullptr) return -1;
    int32_t first = sqli_get_long(s);
    stmt->stmt_flags &= ~RT_STMT_SCROLL_RESTORED;
    if (stmt->stmt_rows != 0) {
        stmt->stmt_fetchpos[0] = first;
        stmt->stmt_fetchpos[1] = (int32_t)((uint32_t)first + (uint32_t)stmt->stmt_rows - 1u);
    }
    return 0;
}

int32_t sqli_read_reply55(rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr || state->sqlca == nullptr) return -1;
    state->sqlca->sqlerrd[0] = sqli_get_long(s);
    state->sqlca->sqlerrd[3] = sqli_get_long(s);
    return 0;
}

int32_t sqli_read_serial8(rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    qrv_int8_t v;
    memset(&v, 0, sizeof v);
    int32_t rc = sqli_get_int8(&v, s);
    memcpy(state->stmt_area12a, &v, sizeof v);
    if (rt_state_cap(state, 6, CAP6_BIGINT_SERIAL)) {
        int64_t b = 0;
        if (sqli_get_bigint(&b, s) != 0) rc = -1;
        state->stmt_q0 = b;
    }
    return rc;
}

int32_t sqli_read_reply99(rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    for (int i = 0; i < 3; i++) state->connection->reply99[i] = (int16_t)sqli_get_short(s);
    return 0;
}

/* ---- the database-list reply ---- */

/* Stores name (len bytes) and suffix as the next list entry when the list
** and the text area have room: true when stored. */
static bool store_name(const char *name, int32_t len, int32_t *count, char **names, int32_t max, char **area,
                       int32_t *space, const char *suffix)
{
    int64_t suffix_len = suffix != nullptr ? (int64_t)strlen(suffix) : 0;
    int64_t need = (int64_t)len + suffix_len + 1;
    if (len <= 0 || *count >= max || need >= *space) return false;
    char *at = *area;
    memcpy(at, name, (size_t)len);
    if (suffix_len > 0) memcpy(at + len, suffix, (size_t)suffix_len);
    at[len + suffix_len] = '\0';
    names[*count] = at;
    (*count)++;
    *area = at + need;
    *space -= (int32_t)need;
    return true;
}

int32_t sqli_read_name_list(int32_t *count, char **names, int32_t max, char **area, int32_t *space,
                            const char *suffix, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr || count == nullptr || area == nullptr || space == nullptr) return -1;
    if (names == nullptr || *area == nullptr) max = 0;
    CvoConverter *cv = sqli_incoming_converter();
    /* Each name consumes at least its length; the stream ends the loop. */
    for (;;) {
        int32_t n = sqli_get_ushort(s);
        if (n == 0) return 0;
        if (n == 0xFFFF || n < 0) {
            sqli_protocol_error(state, n);
            return -1;
        }
        int64_t wire = (int64_t)n + (n & 1);
        if (cv == nullptr) {
            /* As received: the room is checked on the length sent. */
            int64_t need = (int64_t)n + (suffix != nullptr ? (int64_t)strlen(suffix) : 0) + 1;
            if (*count < max && need < *space) {
                if (sqli_get_padded(*area, n, s) != 0) return -1;
                store_name(*area, n, count, names, max, area, space, suffix);
            } else if (drop_bytes(wire, s) != 0) {
                return -1;
            }
            continue;
        }
        if (n >= NAME_SCRATCH) {
            if (drop_bytes(wire, s) != 0) return -1;
            continue;
        }
        char raw[NAME_SCRATCH];
        if (sqli_get_padded(raw, n, s) != 0) return -1;
        /* The room is checked on the name as it will be stored. */
        char converted[NAME_SCRATCH * 4];
        int32_t in = n, truncated = 0;
        int32_t out = rt_cs_convert(cv, raw, &in, converted, (int32_t)sizeof converted, &truncated);
        if (out <= 0 || truncated != 0) continue;
        store_name(converted, out, count, names, max, area, space, suffix);
    }
}

int32_t sqli_read_dblist_tail(rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    state->busy = 0;
    int32_t code = sqli_get_short(s);
    if (code == SQLI_REPLY_SERIAL8) {
        if (sqli_read_serial8(state) != 0) return sqli_protocol_error(state, -1);
        code = sqli_get_short(s);
    }
    int32_t rc;
    switch (code) {
    case SQLI_REPLY_ERROR: rc = sqli_read_error(nullptr, state); break;
    case SQLI_REPLY_DONE: rc = sqli_read_done(nullptr, state); break;
    case SQLI_REPLY_ERROR_ROWS: rc = sqli_read_error_rows(nullptr, state); break;
    default: return sqli_protocol_error(state, code);
    }
    if (rc != 0 && state->connection == nullptr) return -1;
    code = sqli_get_short(s);
    if (code == SQLI_REPLY_55) {
        sqli_read_reply55(state);
        code = sqli_get_short(s);
    }
    return sqli_read_reply_end(code, state);
}

int32_t sqli_read_dblist(int32_t *count, char **names, int32_t max, char **area, int32_t *space,
                         const char *suffix, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    sqli_send_end(state, s);
    int32_t code = sqli_get_short(s);
    state->busy = 0;
    bool ending = false;
    switch (code) {
    case SQLI_REPLY_ERROR:
        if (sqli_read_error(nullptr, state) != 0 && state->connection == nullptr) return -1;
        break;
    case SQLI_REPLY_NAMES_BYE: ending = true; [[fallthrough]];
    case SQLI_REPLY_NAMES:
        if (sqli_read_name_list(count, names, max, area, space, suffix, state) != 0) return -1;
        break;
    default: return sqli_protocol_error(state, code);
    }
    code = sqli_get_short(s);
    if (code == SQLI_REPLY_END && !ending) return SQLI_REPLY_END;
    if (code == SQLI_REPLY_BYE || ending) {
        answer_bye(state);
        return sqli_read_dblist_tail(state);
    }
    return sqli_protocol_error(state, code);
}
