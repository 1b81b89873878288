/*
** The reply to the owner-name request (code 109) over what a server sends:
** the input is the receive buffer (an exact-size heap copy) of a stream
** without association, so sends fail and once the bytes run out the rest
** reads as 0xFF, as after a lost connection. Checks: no read outside the
** buffer, the name NUL-terminated inside its 129 bytes (guard bytes after
** it untouched), an empty name whenever the reply was refused.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_util.h"
#include "sqlclient/core/rt_conncalls.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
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

enum { GUARD = 16 };

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size > 1 << 20 || conn == nullptr) return 0;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return 0;
    rt_conn_make_current(nullptr, state);
    rt_clear_sqlca(state);
    sqli_stream_t *s = conn->stream;
    uint8_t *copy = fuzzutil::sqli_feed(s, data, size);
    if (copy == nullptr) return 0;
    conn->caps[0] = 0x20;
    rt_conn_make_current(conn, state);

    static char buf[RT_OWNER_NAME_SIZE + GUARD];
    memset(buf, 0xA5, sizeof buf);
    int32_t rc = rt_owner_name_read(buf, state);
    check(memchr(buf, '\0', RT_OWNER_NAME_SIZE) != nullptr);
    for (int i = RT_OWNER_NAME_SIZE; i < RT_OWNER_NAME_SIZE + GUARD; i++) check((uint8_t)buf[i] == 0xA5);
    if (rc != 0) check(buf[0] == '\0');

    rt_conn_make_current(nullptr, state);
    fuzzutil::sqli_unfeed(s, copy);
    return 0;
}
