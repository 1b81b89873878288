/*
** Protocol negotiation, the connect-time exchanges and the server
** information query (see sqli_negotiate.h).
**
** From the negotiation on, every part of the client that writes or reads a
** message tests capability bits, never version numbers: this file is the
** one place that turns what the server said about itself into those bits.
** The server is not trusted: lengths are read unsigned and bounded by the
** room they are copied into, the rest is read and dropped, and a lost
** connection (which reads as 0xFF bytes) is never taken for an answer.
*/
#include "sqlclient/stmt/sqli_negotiate.h"

#include <cstdio>
#include <cstring>

#include "oslib/os_string.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "sqlclient/stmt/sqlidebug.h"

/* What the client can do, sent at level 316 (capability bytes 0 to 7). */
static const uint8_t client_caps[8] = {0xff, 0xfe, 0x9f, 0xfe, 0x74, 0xaa, 0x72, 0x93};

/* Bits of the capability bytes that this file reads. */
#define CAP0_FULL_PROTOCOL 0x80 /* byte 0: server information, orderly close */
#define CAP1_FLOAT_BIG_ENDIAN 0x10
#define CAP1_VARCHAR_PAD 0x04
#define CAP5_PAD_BY_ENV 0x80    /* QRV_PAD_VARCHAR may clear the padding flag */

#define E_NO_CONNECTION (-1803)

/* ---- the tables ---- */

/* Levels 301 to 315: a level takes the bits of its row and of every row
** below it, but 302 and 309 take nothing at all. */
static const struct {
    uint32_t level;
    int byte;
    uint8_t bits;
} level_rows[] = {
    {315, 4, 0x20}, {314, 4, 0x40}, {313, 4, 0x80}, {312, 3, 0x01}, {311, 3, 0x02},
    {310, 2, 0x80}, {308, 1, 0x02}, {307, 1, 0x04}, {306, 1, 0x08}, {305, 1, 0x10},
    {304, 1, 0x20}, {303, 1, 0x80}, {301, 0, 0xbc},
};

static void add_level_bits(uint8_t *caps, uint32_t level)
{
    if (level < 301 || level > 315 || level == 302 || level == 309) return;
    for (const auto &row : level_rows)
        if (row.level <= level) caps[row.byte] |= row.bits;
}

/* The version-text thresholds, first match wins. false: the text is below
** "6.00", a release too old to negotiate with: no settings follow. */
static bool add_version_bits(uint8_t *caps, const char *v)
{
    bool release7 = str_compare(v, "7.z") < 0;
    if (str_compare(v, "9.03") >= 0) {
        caps[0] |= 0xb8;
    } else if (str_compare(v, "9.02") >= 0) {
        caps[0] |= 0xb0;
    } else if (str_compare(v, "9.00") >= 0) {
        caps[0] |= 0xa0;
    } else if (str_compare(v, "8.40") >= 0) {
        caps[1] |= RT_CAP1_LONG_IDENTS;
        caps[2] |= 0x60;
        caps[0] |= 0x80;
    } else if (str_compare(v, "8.31") >= 0) {
        caps[2] |= 0x40;
        caps[0] |= 0x80;
    } else if (str_compare(v, "7.30") >= 0 && release7) {
        caps[1] |= 0x40;
        caps[0] |= 0xc2;
    } else if (str_compare(v, "7.23") >= 0 && release7) {
        caps[0] |= 0xc2;
    } else if (str_compare(v, "7.22") >= 0 && release7) {
        caps[0] |= 0xc0;
    } else if (str_compare(v, "6.00") < 0) {
        return false;
    } else {
        caps[0] |= 0x80;
    }
    return true;
}

void sqli_version_trim(char *text)
{
    if (text == nullptr) return;
    size_t len = strlen(text);
    bool dotted = text[0] == '.' || (len > 1 && text[1] == '.') || (len > 2 && text[2] == '.');
    if (!dotted) {
        size_t drop = len < 2 ? len : 2;
        memmove(text, text + drop, len - drop + 1);
    }
    char *first = strchr(text, '.');
    char *second = first != nullptr ? strchr(first + 1, '.') : nullptr;
    if (second != nullptr) *second = '\0';
}

void sqli_level_version_text(uint32_t level, char *buffer)
{
    if (buffer == nullptr) return;
    snprintf(buffer, SQLI_VERSION_SIZE, "9.%04u", level);
}

/* ---- reading server bytes ---- */

/* Reads a run of n bytes and its pad, keeping the first min(n, cap) in
** dst; the rest is read and dropped. 0, or -1 when the connection failed
** (what was not received reads as 0xFF). */
static int32_t get_kept(void *dst, uint32_t cap, uint32_t n, sqli_stream_t *s)
{
    uint32_t keep = n < cap ? n : cap;
    int32_t rc = keep > 0 ? sqli_get_bytes(dst, (int32_t)keep, s) : 0;
    uint32_t rest = n - keep + (n & 1);
    uint8_t sink[128];
    while (rest > 0) {
        uint32_t take = rest < sizeof sink ? rest : (uint32_t)sizeof sink;
        if (sqli_get_bytes(sink, (int32_t)take, s) != 0) rc = -1;
        rest -= take;
    }
    return rc;
}

/* A 16-bit code (signed) into *code. false, with *code -1, when the
** connection failed while it was read: a server may send 0xFFFF itself. */
static bool get_code(int32_t *code, sqli_stream_t *s)
{
    uint8_t b[2];
    if (sqli_get_bytes(b, 2, s) != 0) {
        *code = -1;
        return false;
    }
    *code = (int16_t)(uint16_t)(b[0] << 8 | b[1]);
    return true;
}

/* ---- negotiation ---- */

void sqli_trace_level(uint32_t level, rt_sql_state_t *state)
{
    if (sqlidebug_mode.load(std::memory_order_relaxed) == 0) return;
    uint32_t shown = level < SQLI_LEVEL_CAPS_EXCHANGE ? level : SQLI_LEVEL_CAPS_EXCHANGE;
    uint8_t record[4] = {0, SQLI_MSG_TRACE_LEVEL, (uint8_t)(shown >> 8), (uint8_t)(shown & 0xFF)};
    sqli_stream_t *s = sqli_state_stream(state);
    rt_session_block_t *identity = nullptr;
    if (s != nullptr)
        identity = s->trace_id;
    else if (state != nullptr && state->back != nullptr)
        identity = state->back->session;
    sqlidebug_trace_out(record, 4, identity, s);
    sqlidebug_level.store((int16_t)shown, std::memory_order_relaxed);
}

static void send_code(int32_t code, sqli_stream_t *s)
{
    sqli_put_short(code, s);
    sqli_put_short(SQLI_CODE_END, s);
    sqli_flush(s);
}

/* A reply of the form want, a 16-bit count n, n bytes (up to cap kept in
** dst), 12. 0, or -1 after a code the client did not expect (given to
** sqli_protocol_error). */
static int32_t read_counted_reply(rt_sql_state_t *state, int32_t want, void *dst, uint32_t cap, sqli_stream_t *s)
{
    int32_t code = sqli_get_short(s);
    if (code == want) {
        uint32_t n = (uint32_t)sqli_get_ushort(s);
        get_kept(dst, cap, n, s);
        code = sqli_get_short(s);
        if (code == SQLI_CODE_END) return 0;
    }
    sqli_protocol_error(state, code);
    return -1;
}

/* Level 316: the client's bytes go out, the server's (up to 16 kept) come
** back. 0 or -1. */
static int32_t exchange_caps(rt_sql_state_t *state, uint8_t *caps, sqli_stream_t *s)
{
    if (state->back != nullptr) rt_session_set_open(1, state->back);
    sqli_put_short(SQLI_MSG_CAPS, s);
    sqli_put_short((int32_t)sizeof client_caps, s);
    sqli_put_bytes(client_caps, (int32_t)sizeof client_caps, s);
    sqli_put_short(SQLI_CODE_END, s);
    sqli_flush(s);
    return read_counted_reply(state, SQLI_MSG_CAPS, caps, 16, s);
}

/* Level 0: the server's version text (at most 8 characters), trimmed, into
** version. 0 or -1. */
static int32_t ask_version(rt_sql_state_t *state, char *version, sqli_stream_t *s)
{
    send_code(SQLI_MSG_VERSION, s);
    memset(version, 0, SQLI_VERSION_SIZE);
    if (read_counted_reply(state, SQLI_MSG_VERSION, version, SQLI_VERSION_SIZE - 1, s) != 0) return -1;
    sqli_version_trim(version);
    return 0;
}

/* What the bits switch for the thread, the stream and the connection. */
static void apply_settings(rt_sql_state_t *state, const uint8_t *caps, rt_connection_t *conn, sqli_stream_t *s)
{
    if ((caps[1] & RT_CAP1_LONG_IDENTS) != 0 && state->back != nullptr) rt_set_long_identifiers(state->back);
    int32_t mode = 0;
    if ((caps[1] & CAP1_FLOAT_BIG_ENDIAN) != 0)
        mode = 1;
    else if (conn->sqlwarn4 != 0)
        mode = 2;
    s->data_mode = mode;
    if (state->back != nullptr) rt_set_float_format(mode, state->back);
    conn->varchar_pad = (caps[1] & CAP1_VARCHAR_PAD) != 0 ? 1 : 0;
    if ((caps[5] & CAP5_PAD_BY_ENV) != 0 && rt_getenv("QRV_PAD_VARCHAR", RT_ENV_QRV_PAD_VARCHAR) != nullptr)
        conn->varchar_pad = 0;
}

int32_t sqli_negotiate_version(rt_sql_state_t *state, uint8_t *caps, uint32_t level)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr || caps == nullptr) return -1;
    rt_connection_t *conn = state->connection;

    if (level != 0) sqli_trace_level(level, state);
    if (level == SQLI_LEVEL_CAPS_EXCHANGE) {
        if (exchange_caps(state, caps, s) != 0) return -1;
        apply_settings(state, caps, conn, s);
        return 0;
    }

    char version[SQLI_VERSION_SIZE];
    if (level != 0)
        sqli_level_version_text(level, version);
    else if (ask_version(state, version, s) != 0)
        return -1;
    memcpy(conn->version, version, SQLI_VERSION_SIZE);
    conn->version[SQLI_VERSION_SIZE - 1] = '\0';
    add_level_bits(caps, level);
    if (!add_version_bits(caps, version)) return 0;
    apply_settings(state, caps, conn, s);
    return 0;
}

/* ---- the connect-time exchanges ---- */

/* Reads a line of at most cap - 1 characters into buf; the line end is
** dropped when strip is set. false at the end of the file or on an error. */
static bool read_line(FILE *f, char *buf, int cap, bool strip)
{
    if (fgets(buf, cap, f) == nullptr) return false;
    size_t len = strlen(buf);
    if (strip && len > 0 && buf[len - 1] == '\n') buf[len - 1] = '\0';
    return true;
}

int32_t sqli_auth_file_exchange(rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    int32_t rc = -1;
    FILE *in = nullptr, *out = nullptr;
    char request[SQLI_EXCHANGE_NAME_MAX + 1];
    char target[SQLI_EXCHANGE_NAME_MAX];
    char contents[256];
    uint32_t n;

    send_code(SQLI_MSG_EXCHANGE_OPEN, s);
    if (sqli_get_short(s) != SQLI_MSG_EXCHANGE_REQUEST) goto done;
    n = (uint32_t)sqli_get_ushort(s);
    if (n > SQLI_EXCHANGE_NAME_MAX) goto done;
    if (sqli_get_padded(request, (int32_t)n, s) != 0) goto done;
    request[n] = '\0';

    in = fopen(request, "r");
    if (in == nullptr) goto done;
    if (!read_line(in, target, (int)sizeof target, true) || !read_line(in, contents, (int)sizeof contents, false))
        goto done;
    fclose(in);
    in = nullptr;
    if (sqli_get_short(s) != SQLI_CODE_END) goto done;

    out = fopen(target, "w");
    if (out == nullptr) goto done;
    if (fputs(contents, out) < 0) goto done;
    {
        int closed = fclose(out);
        out = nullptr;
        if (closed != 0) goto done;
    }

    sqli_put_short(SQLI_MSG_EXCHANGE_ANSWER, s);
    if (sqli_put_counted(target, (int32_t)strlen(target), s) != 0) goto done;
    sqli_put_short(SQLI_CODE_END, s);
    sqli_flush(s);
    if (sqli_get_short(s) != SQLI_MSG_EXCHANGE_DONE) goto done;
    if (sqli_get_short(s) != SQLI_CODE_END) goto done;
    rc = 0;
done:
    if (in != nullptr) fclose(in);
    if (out != nullptr) fclose(out);
    return rc;
}

int32_t sqli_auth_callback_exchange(rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    sqli_auth_callback_t callback = reinterpret_cast<sqli_auth_callback_t>(state->state_callback);
    char prompt[SQLI_EXCHANGE_PROMPT_MAX + 1];
    char answer[SQLI_EXCHANGE_ANSWER_SIZE];

    send_code(SQLI_MSG_EXCHANGE_OPEN, s);
    /* Each round reads at least one code; a lost connection reads as -1,
    ** which ends the loop below. */
    for (;;) {
        int32_t code = sqli_get_short(s);
        if (code == SQLI_MSG_EXCHANGE_DONE) {
            sqli_get_short(s);
            return 0;
        }
        if (code != SQLI_MSG_EXCHANGE_REQUEST) {
            sqli_get_short(s);
            send_code(SQLI_MSG_BYE, s);
            return -1;
        }
        int32_t kind = sqli_get_short(s);
        uint32_t n = (uint32_t)sqli_get_ushort(s);
        if (n > SQLI_EXCHANGE_PROMPT_MAX) return -1;
        if (sqli_get_padded(prompt, (int32_t)n, s) != 0) return -1;
        prompt[n] = '\0';
        sqli_get_short(s);
        if (callback == nullptr) return -1;
        memset(answer, 0, sizeof answer);
        if (callback(prompt, answer, kind) != 0) return -1;
        if (kind == 1 || kind == 2) {
            /* a callback that filled the whole buffer has its last byte cut */
            answer[sizeof answer - 1] = '\0';
            sqli_put_short(SQLI_MSG_EXCHANGE_ANSWER, s);
            sqli_put_counted(answer, (int32_t)strlen(answer), s);
            sqli_put_short(SQLI_CODE_END, s);
            sqli_flush(s);
        }
    }
}

/* ---- server information ---- */

int32_t sqli_put_server_info_request(int32_t with_item, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    int32_t rc = sqli_put_short(SQLI_MSG_SERVER_INFO, s);
    if (rc == 0 && with_item != 0) {
        rc = sqli_put_short(1, s);
        if (rc == 0) rc = sqli_put_short(0, s);
    }
    if (rc == 0) rc = sqli_put_short(0, s);
    if (rc == 0) rc = sqli_flush(s);
    return rc;
}

/* ORs the 32-bit words of an item of n bytes into *flags. 0 or -1. */
static int32_t get_flag_words(uint32_t *flags, uint32_t n, sqli_stream_t *s)
{
    for (uint32_t i = 0; i < n / 4; i++) {
        uint8_t w[4];
        if (sqli_get_bytes(w, 4, s) != 0) return -1;
        *flags |= (uint32_t)w[0] << 24 | (uint32_t)w[1] << 16 | (uint32_t)w[2] << 8 | w[3];
    }
    return get_kept(nullptr, 0, n % 4, s);
}

int32_t sqli_server_info_st(rt_server_info_t *out, rt_sql_state_t *state)
{
    if (out == nullptr) return -1;
    memset(out, 0, sizeof *out);
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr || (state->connection->caps[0] & CAP0_FULL_PROTOCOL) == 0) return -1;
    sqli_put_server_info_request(1, state);
    int32_t code = sqli_get_short(s);
    if (code != SQLI_MSG_SERVER_INFO) {
        sqli_protocol_error(state, code);
        return -1;
    }
    /* Each item consumes at least its four header bytes, and a lost
    ** connection ends the loop, so it ends with the server's bytes. */
    for (;;) {
        int32_t kind;
        if (!get_code(&kind, s)) return -1; /* a lost connection is no end of the list */
        if (kind <= 0) return 0;
        uint32_t n = (uint32_t)sqli_get_ushort(s);
        int32_t rc = 0;
        if (kind == 2 && n >= 4) {
            out->value = sqli_get_long(s);
            rc = get_kept(out->text, SQLI_SERVER_INFO_TEXT - 1, n - 4, s);
            out->text[SQLI_SERVER_INFO_TEXT - 1] = '\0';
        } else if (kind == 2) {
            get_kept(nullptr, 0, n, s);
            sqli_protocol_error(state, 0);
            return -1;
        } else if (kind == 3) {
            rc = get_flag_words(&out->flags_a, n, s);
        } else if (kind == 4) {
            rc = get_flag_words(&out->flags_b, n, s);
        } else {
            rc = get_kept(nullptr, 0, n, s);
        }
        if (rc != 0) return -1;
    }
}

int32_t sqli_server_info_unchecked(rt_server_info_t *out) { return sqli_server_info_st(out, rt_sql_state()); }

int32_t sqli_server_info(rt_server_info_t *out)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr || state->connection == nullptr) {
        if (out != nullptr) memset(out, 0, sizeof *out);
        rt_set_error(E_NO_CONNECTION);
        return -1;
    }
    return sqli_server_info_st(out, state);
}

/* ---- accessors ---- */

const char *rt_current_version_text(void)
{
    rt_connection_t *conn = rt_current_conn();
    return conn != nullptr ? conn->version : nullptr;
}

int32_t rt_conn_caps_code(void)
{
    rt_connection_t *conn = rt_current_conn();
    if (conn == nullptr) return -1;
    return (conn->caps[0] & RT_CAP0_LONG_ROWS) != 0 ? 9 : 0;
}
