/*
** The simplest request messages of the SQLI protocol: lengths whose width
** follows the server's capability, code-only messages, the statement id,
** ROLLBACK WORK, FETCH, savepoints, handle release and the list encoders. They
** write through the SQLI stream of the thread's current connection and
** never convert text: savepoint names and list words go as they are.
*/
#include "sqlclient/stmt/sqli_request.h"

#include <cstring>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/sqli_stream.h"

sqli_stream_t *sqli_state_stream(rt_sql_state_t *state)
{
    if (state == nullptr || state->connection == nullptr) return nullptr;
    return state->connection->stream;
}

static bool long_lengths(const uint8_t *caps) { return caps != nullptr && (caps[7] & SQLI_CAP7_LONG_LENGTH) != 0; }

int32_t sqli_put_length(rt_sql_state_t *state, const uint8_t *caps, int32_t length)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr || length < 0) return -1;
    if (long_lengths(caps)) return sqli_put_long(length, s);
    /* a length cut to 16 bits would desynchronise the server's reading */
    if (length > 0xFFFF) return -1;
    return sqli_put_ushort((uint32_t)length, s);
}

int32_t sqli_get_length(rt_sql_state_t *state, const uint8_t *caps)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    return long_lengths(caps) ? sqli_get_long(s) : sqli_get_ushort(s);
}

int32_t sqli_put_code(int32_t code, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    return sqli_put_short(code, s);
}

/* A code followed by one i16 field. */
static int32_t put_code_short(int32_t code, int32_t value, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr || sqli_put_short(code, s) != 0) return -1;
    return sqli_put_short(value, s);
}

int32_t sqli_put_stmt_id(int32_t id, rt_sql_state_t *state) { return put_code_short(4, id, state); }

int32_t sqli_put_rollback(rt_sql_state_t *state) { return put_code_short(20, 0, state); }

/* A code and a name as a counted string; nothing written for a name the
** 16-bit count cannot carry. */
static int32_t put_code_name(int32_t code, const char *name, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    if (name == nullptr) name = "";
    size_t n = strlen(name);
    if (n > 0xFFFF) return -1;
    if (sqli_put_short(code, s) != 0) return -1;
    return sqli_put_counted(name, (int32_t)n, s);
}

int32_t sqli_put_savepoint(const char *name, int32_t option, rt_sql_state_t *state)
{
    if (put_code_name(137, name, state) != 0) return -1;
    return sqli_put_short(option, sqli_state_stream(state));
}

int32_t sqli_put_release_savepoint(const char *name, rt_sql_state_t *state)
{
    return put_code_name(138, name, state);
}

int32_t sqli_put_rollback_to(const char *name, rt_sql_state_t *state) { return put_code_name(139, name, state); }

/* The fetch buffer size: i32 on a connection that takes large buffers, else
** i16; a size the short form cannot carry writes nothing. */
static bool wide_fetch_size(const uint8_t *caps) { return (caps[2] & 0x20) != 0 || (caps[7] & 0x01) != 0; }

static bool fetch_size_fits(int32_t size, const uint8_t *caps)
{
    return size >= 0 && (wide_fetch_size(caps) || size <= 0xFFFF);
}

static int32_t put_fetch_size(int32_t size, const uint8_t *caps, sqli_stream_t *s)
{
    return wide_fetch_size(caps) ? sqli_put_long(size, s) : sqli_put_ushort((uint32_t)size, s);
}

int32_t sqli_put_fetch(int32_t size, rt_sql_state_t *state, int32_t array_size)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    const uint8_t *caps = state->connection->caps;
    if (!fetch_size_fits(size, caps)) return -1;
    if (sqli_put_short(9, s) != 0 || put_fetch_size(size, caps, s) != 0) return -1;
    if ((caps[1] & 0xC0) == 0) return 0;
    return sqli_put_short(array_size >= 0 ? array_size : rt_fetch_array_size_get(), s);
}

int32_t sqli_put_scroll_fetch(int32_t direction, int32_t position, int32_t size, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    const uint8_t *caps = state->connection->caps;
    if (!fetch_size_fits(size, caps)) return -1;
    if (sqli_put_short(23, s) != 0 || sqli_put_short(direction, s) != 0 || sqli_put_long(position, s) != 0)
        return -1;
    return put_fetch_size(size, caps, s);
}

int32_t sqli_put_free_handle(int32_t handle, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr || sqli_put_short(105, s) != 0) return -1;
    return sqli_put_long(handle, s);
}

int32_t sqli_put_string_list(const char *const *list, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    for (const char *const *p = list; p != nullptr && *p != nullptr; p++) {
        size_t n = strlen(*p);
        if (n > 0xFFFF || sqli_put_counted(*p, (int32_t)n, s) != 0) return -1;
    }
    return sqli_put_short(0, s);
}

int32_t sqli_put_name_list_request(int32_t value, const char *const *list, rt_sql_state_t *state)
{
    for (const char *const *p = list; p != nullptr && *p != nullptr; p++)
        if (strlen(*p) > 0xFFFF) return -1;
    if (put_code_short(32, value, state) != 0) return -1;
    return sqli_put_string_list(list, state);
}

int32_t sqli_put_word_list(const char *const *list, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    size_t total = 0;
    int32_t words = 0;
    for (const char *const *p = list; p != nullptr && *p != nullptr; p++, words++) {
        total += strlen(*p) + (words > 0 ? 1 : 0);
        if (total > 0xFFFF) return -1;
    }
    if (sqli_put_ushort((uint32_t)total, s) != 0) return -1;
    for (int32_t i = 0; i < words; i++) {
        if (i > 0 && sqli_put_bytes(" ", 1, s) != 0) return -1;
        if (sqli_put_bytes(list[i], (int32_t)strlen(list[i]), s) != 0) return -1;
    }
    return (total & 1) != 0 ? sqli_put_pad(s) : 0;
}
