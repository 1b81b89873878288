/*
** The replies of large-object data transfer and the client file requests:
** a write reply or a read reply of request 97 read into a buffer of exactly
** the length asked for, or a run of reply-98 file operations served as
** inside a large-object operation that names a client file.
**
** Input: byte 0 the mode (0 write reply, 1 read reply, 2 file requests),
** byte 1 capability byte 1 (0x02 long pieces and partial counts), byte 2
** capability byte 5 (0x20 INT8 lengths), bytes 3 and 4 the length asked
** for (read); the rest is the server's bytes. File names cannot leave the
** harness's work directory, its current directory: every '/' and '\' byte
** of the server's bytes is rewritten (lengths kept). The stream has no
** association (sends fail).
**
** Checks: nothing written past the buffer (exact-size heap buffer under
** the sanitizer), a read never reports more than was asked for.
*/
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "sqlclient/complex/rt_lo.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_lofile.h"
#include "sqlclient/stmt/sqli_stream.h"

static rt_connection_t *conn;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    conn = rt_conn_new(nullptr, "fuzz", nullptr, 0, nullptr);
    return conn != nullptr && chdir(fuzzutil::temp_dir().c_str()) == 0 ? 0 : 1;
}

static void check(bool ok)
{
    if (!ok) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 5 || size > 1 << 20 || conn == nullptr) return 0;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return 0;
    uint8_t mode = data[0] % 3, cap1 = data[1], cap5 = data[2];
    int32_t length = data[3] | (data[4] << 8);
    std::vector<uint8_t> bytes(data + 5, data + size);
    for (uint8_t &b : bytes)
        if (b == '/' || b == '\\') b = '_';

    rt_conn_make_current(nullptr, state);
    rt_clear_sqlca(state);
    sqli_stream_t *s = conn->stream;
    uint8_t *copy = fuzzutil::sqli_feed(s, bytes.data(), bytes.size());
    if (copy == nullptr) return 0;
    memset(conn->caps, 0, sizeof conn->caps);
    conn->caps[1] = cap1;
    conn->caps[5] = cap5;
    conn->optmsg = 0;
    rt_conn_make_current(conn, state);

    if (mode == 0) {
        int32_t err = 0;
        int32_t n = rt_lo_write_data(state, "data", 4, &err);
        check(n >= -1 || (cap1 & 0x02) != 0);
    } else if (mode == 1) {
        char *buf = static_cast<char *>(malloc(length > 0 ? (size_t)length : 1));
        if (buf != nullptr) {
            int32_t n = rt_lo_read_reply(state, buf, length);
            check(n <= length);
            free(buf);
        }
    } else {
        fuzzutil::empty_dir(fuzzutil::temp_dir());
        rt_lo_file_operation_enter();
        for (int i = 0; i < 64 && state->connection != nullptr; i++) {
            int32_t code = sqli_get_short(s);
            if (code != 98) break;
            if (sqli_read_lo_file_request(state) != 0) break;
        }
        rt_lo_file_operation_leave();
    }
    state->busy = 0;
    rt_conn_make_current(nullptr, state);
    fuzzutil::sqli_unfeed(s, copy);
    return 0;
}
