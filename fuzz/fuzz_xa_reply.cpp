/*
** The replies of the XA requests and the open string. Byte 0 of an input
** chooses: 0 the reply of one XA request (73 after any number of 99s, 13,
** 12, other codes), 1 a recover reply into an array of byte 1's size
** (0 to 15 XIDs, an exact-size heap array) with that count, 2 the reply of
** the query request, 3 and 4 the rest of the input as an open string read
** in a single-byte and a UTF-8 locale into five heap buffers of exactly
** 257 bytes. The rest is the server's bytes (an exact-size heap copy; the
** stream has no association, sends fail and once the bytes run out the
** rest reads as 0xFF, as after a lost connection).
**
** Checks: a request's result within 16 bits (the server's) or XAER_RMFAIL;
** recover's result at most the count asked for or XAER_RMFAIL, every XID
** stored with lengths in range; the open string's results 0, -3 or -5
** with every buffer terminated inside its 257 bytes; nothing written past
** a buffer (the sanitizer).
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_util.h"
#include "locale/core/gl_create.h"
#include "sqlclient/complex/rt_xa.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_stream.h"

static rt_connection_t *conn;
static GlLocale *utf8;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    conn = rt_conn_new(nullptr, "fuzz", nullptr, 0, nullptr);
    if (rt_thread_state() == nullptr) return 1;
    int32_t flags[RT_CAT_COUNT] = {};
    if (rt_locale_create(&utf8, "en_US.utf8", flags) != 0) utf8 = nullptr;
    return conn != nullptr ? 0 : 1;
}

static void check(bool ok)
{
    if (!ok) abort();
}

static void open_string(const uint8_t *data, size_t size, bool in_utf8)
{
    if (in_utf8 && utf8 == nullptr) return;
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, strnlen(text.c_str(), text.size()));
    char *b[5];
    for (auto &p : b) {
        p = static_cast<char *>(malloc(RT_XA_VALUE_SIZE));
        if (p == nullptr) abort();
    }
    rt_locale_handle_t *h = rt_thread_locale();
    GlLocale *saved = h->context;
    h->context = in_utf8 ? utf8 : nullptr;
    int32_t found = 0;
    int32_t rc = rt_xa_parse_open_string(text.c_str(), b[0], b[1], b[2], b[3], b[4], &found);
    h->context = saved;
    check(rc == 0 || rc == XAER_RMERR || rc == XAER_INVAL);
    if (rc == 0)
        for (char *p : b) check(memchr(p, '\0', RT_XA_VALUE_SIZE) != nullptr);
    check(found == 0 || found == 1);
    for (char *p : b) free(p);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 2 || size > 1 << 18 || conn == nullptr) return 0;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return 0;
    const uint8_t mode = data[0] % 5, param = data[1];
    data += 2;
    size -= 2;
    if (mode >= 3) {
        open_string(data, size, mode == 4);
        return 0;
    }

    rt_conn_make_current(nullptr, state);
    rt_clear_sqlca(state);
    sqli_stream_t *s = conn->stream;
    uint8_t *copy = fuzzutil::sqli_feed(s, data, size);
    if (copy == nullptr) return 0;
    memset(conn->caps, 0, sizeof conn->caps);
    conn->optmsg = 0;
    conn->stmt_list = nullptr;
    rt_conn_make_current(conn, state);
    state->xa_assoc = 1;
    SQLI_XA_RMID(state) = 1;
    SQLI_XA_BYNAME(state) = 0;

    int32_t result = 0;
    if (mode == 0) {
        rt_xa_read_reply(&result, state);
        check(result == XAER_RMFAIL || (result >= -32768 && result <= 32767));
    } else if (mode == 1) {
        int32_t count = param % 16;
        rt_xid_t *xids = count > 0 ? static_cast<rt_xid_t *>(malloc(sizeof(rt_xid_t) * (size_t)count)) : nullptr;
        if (count > 0 && xids == nullptr) abort();
        rt_xa_read_recover_reply(xids, count, &result, state);
        check(result == XAER_RMFAIL || (result >= 0 && result <= count));
        for (int32_t i = 0; i < result; i++)
            check(xids[i].gtrid_length >= 1 && xids[i].gtrid_length <= 64 && xids[i].bqual_length >= 0 &&
                  xids[i].bqual_length <= 64);
        free(xids);
    } else {
        rt_xa_read_query_reply(&result, state);
        check(result >= -32768 && result <= 32767);
    }
    rt_xa_drop_association(state);
    rt_conn_make_current(nullptr, state);
    conn->stmt_list = nullptr;
    fuzzutil::sqli_unfeed(s, copy);
    return 0;
}
