/*
** The protocol negotiation's readers over what a server sends. The first
** two bytes of an input choose the entry (the capability exchange of level
** 316, the version text of level 0, the callback exchange, the server
** information query) and capability byte 5 and the sqlwarn4 flag; the rest
** is the receive buffer (an exact-size heap copy). The stream has no
** association: sends fail and once the bytes run out the rest reads as
** 0xFF, as after a lost connection. The file exchange is left out: it opens
** and writes files the server names. Checks: no read outside the buffer, no
** capability byte written past the 16 (guard bytes), the version text and
** the server information text terminated inside their fields, every prompt
** handed to the callback terminated within 512 bytes, the data mode one of
** 0, 1, 2.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_util.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_negotiate.h"
#include "sqlclient/stmt/sqli_stream.h"

static rt_connection_t *conn;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    conn = rt_conn_new(nullptr, "fuzz", nullptr, 0, nullptr);
    return conn != nullptr ? 0 : 1;
}

static void check(bool ok)
{
    if (!ok) abort();
}

static int32_t answer(const char *prompt, char *out, int32_t kind)
{
    check(strlen(prompt) <= SQLI_EXCHANGE_PROMPT_MAX);
    if (kind == 7) return 1;
    /* The prompt back as the answer, cut to the answer buffer. */
    size_t n = strlen(prompt);
    if (n >= SQLI_EXCHANGE_ANSWER_SIZE) n = SQLI_EXCHANGE_ANSWER_SIZE - 1;
    memcpy(out, prompt, n);
    out[n] = 0;
    return 0;
}

enum { GUARD = 16 };

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 2 || size > 1 << 20 || conn == nullptr) return 0;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return 0;
    const uint8_t mode = data[0], opts = data[1];
    data += 2;
    size -= 2;

    rt_conn_make_current(nullptr, state);
    rt_clear_sqlca(state);
    sqli_stream_t *s = conn->stream;
    uint8_t *copy = fuzzutil::sqli_feed(s, data, size);
    if (copy == nullptr) return 0;
    memset(conn->caps, 0, sizeof conn->caps);
    memset(conn->version, 0x5A, sizeof conn->version);
    conn->sqlwarn4 = (opts & 1) != 0 ? 1 : 0;
    rt_conn_make_current(conn, state);
    state->state_callback = (opts & 2) != 0 ? nullptr : reinterpret_cast<void *>(&answer);

    uint8_t caps[16 + GUARD];
    memset(caps, 0xA5, sizeof caps);
    memset(caps, 0, 16);
    caps[5] = opts & 0x80;
    rt_server_info_t info;
    int32_t rc = 0;
    switch (mode & 3) {
    case 0: rc = sqli_negotiate_version(state, caps, 316); break;
    case 1: rc = sqli_negotiate_version(state, caps, 0); break;
    case 2: rc = sqli_auth_callback_exchange(state); break;
    default:
        conn->caps[0] = 0x80;
        rc = sqli_server_info_st(&info, state);
        check(memchr(info.text, '\0', sizeof info.text) != nullptr);
        break;
    }
    check(rc == 0 || rc == -1);
    for (int i = 16; i < 16 + GUARD; i++) check(caps[i] == 0xA5);
    if ((mode & 3) == 1 && rc == 0) check(memchr(conn->version, '\0', sizeof conn->version) != nullptr);
    check(s->data_mode == 0 || s->data_mode == 1 || s->data_mode == 2);
    check(s->recv_count >= 0 && s->recv_count <= (int32_t)size);
    check(memchr(rt_sqlca()->sqlerrm, '\0', sizeof rt_sqlca()->sqlerrm) != nullptr);

    state->state_callback = nullptr;
    rt_conn_make_current(nullptr, state);
    fuzzutil::sqli_unfeed(s, copy);
    return 0;
}
