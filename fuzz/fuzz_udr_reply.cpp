/*
** The routine replies (101, 103, 104, in any order, with errors and any
** other code between them) read as the reply of one routine exchange into
** output entries that the input picks.
**
** Input: byte 0 capability byte 0 (0x10 wide description entries, 0x20
** extended headers), byte 1 capability byte 1 (0x20 long identifiers),
** byte 2 bit 0x01 the short-form flag, bit 0x02 a description record,
** byte 3 the entry count (0 to 3), then three bytes per entry: its kind,
** its buffer (0 none, else an exact-size buffer of that many bytes) and
** its sqllen; the rest is the server's bytes. The stream has no
** association (sends fail).
**
** Checks: nothing written past an entry's buffer (exact-size heap buffers
** under the sanitizer), every value consumed or a protocol error, a
** description's lists as long as their counts say.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/rt_udr.h"
#include "sqlclient/complex/rt_vardesc.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"

static rt_connection_t *conn;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    conn = rt_conn_new(nullptr, "fuzz", nullptr, 0, nullptr);
    return conn != nullptr ? 0 : 1;
}

static void check(bool ok)
{
    if (!ok) abort();
}

/* Entry kinds: the host or SQL type of the entry. */
static const int16_t kKinds[] = {HOST_CHAR, SQL_VARCHAR, SQL_LVARCHAR, SQL_INTEGER, SQL_SMALLINT,
                                 SQL_INT8,  SQL_BIGINT,  SQL_FLOAT,    SQL_DECIMAL, HOST_VARBIN,
                                 SQL_SET,   SQL_ROW};

struct Entry {
    void *buffer = nullptr;  /* ours */
    var_desc_t *desc = nullptr;
    coll_desc_t *coll = nullptr;
    int16_t ind = 0;
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 4 || size > 1 << 20 || conn == nullptr) return 0;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return 0;
    fuzzutil::Input in(data, size);
    uint8_t cap0 = in.byte(), cap1 = in.byte(), opts = in.byte();
    int32_t count = in.byte() % 4;
    std::vector<sqlvar> vars((size_t)count + 1);
    std::vector<Entry> entries((size_t)count + 1);
    for (int32_t i = 0; i < count; i++) {
        sqlvar &v = vars[(size_t)i];
        Entry &e = entries[(size_t)i];
        memset(&v, 0, sizeof v);
        int16_t kind = kKinds[in.byte() % (sizeof kKinds / sizeof kKinds[0])];
        uint8_t room = in.byte();
        uint8_t len = in.byte();
        v.sqltype = kind;
        v.sqlnull = &e.ind;
        if (kind == HOST_VARBIN) {
            e.desc = static_cast<var_desc_t *>(calloc(1, sizeof(var_desc_t)));
            if (e.desc == nullptr) return 0;
            if (room == 0) {
                e.desc->flags = VAR_RTALLOC;
            } else {
                e.buffer = malloc(room);
                e.desc->buffer = static_cast<char *>(e.buffer);
                e.desc->capacity = room;
            }
            v.sqlvalue = reinterpret_cast<char *>(e.desc);
            v.sqllen = (int32_t)sizeof(var_desc_t);
            if (len & 1) {
                v.sqlextname = const_cast<char *>("qrv_lo_spec");
                v.sqlextnamelen = 11;
            }
        } else if (kind == SQL_SET || kind == SQL_ROW) {
            e.coll = static_cast<coll_desc_t *>(calloc(1, sizeof(coll_desc_t)));
            if (e.coll == nullptr) return 0;
            v.sqlvalue = reinterpret_cast<char *>(e.coll);
            v.sqllen = (int32_t)sizeof(coll_desc_t);
        } else {
            int32_t fixed = kind == SQL_INTEGER    ? 4
                            : kind == SQL_SMALLINT ? 2
                            : kind == SQL_INT8     ? (int32_t)sizeof(qrv_int8_t)
                            : kind == SQL_BIGINT || kind == SQL_FLOAT ? 8
                            : kind == SQL_DECIMAL                     ? (int32_t)sizeof(dec_t)
                                                                      : 0;
            int32_t n = fixed != 0 ? fixed : room;
            if (room != 0) {
                e.buffer = malloc((size_t)n);
                v.sqlvalue = static_cast<char *>(e.buffer);
            }
            /* a buffer's length is its size; without one, 0 asks the
            ** reader to make one */
            v.sqllen = kind == SQL_DECIMAL ? 0x1002 : (room == 0 && (len & 0x80)) ? 0 : n;
        }
    }

    rt_conn_make_current(nullptr, state);
    rt_clear_sqlca(state);
    sqli_stream_t *s = conn->stream;
    uint8_t *copy = fuzzutil::sqli_feed(s, in.rest(), in.left());
    if (copy != nullptr) {
        memset(conn->caps, 0, sizeof conn->caps);
        conn->caps[0] = cap0;
        conn->caps[1] = cap1;
        conn->optmsg = 0;
        rt_conn_make_current(conn, state);

        rt_statement_t ctx;
        memset(&ctx, 0, sizeof ctx);
        ctx.stmt_nout = (int16_t)count;
        ctx.stmt_outlist = count > 0 ? vars.data() : nullptr;
        rt_udr_info_t info;
        memset(&info, 0, sizeof info);
        rt_udr_pending_t pending;
        memset(&pending, 0, sizeof pending);
        pending.short_form = (int16_t)(opts & 1);
        if (opts & 2) pending.info = &info;
        rt_udr_read_exchange(&ctx, &pending, state);
        if (info.list1_count > 0) check(info.list1 != nullptr && info.list1_bytes != nullptr);
        if (info.list2_count > 0) check(info.list2 != nullptr && info.list2_bytes != nullptr);
        /* touch every stored entry: the sanitizer sees a short array */
        for (uint16_t i = 0; i < info.list1_count; i++) check(info.list1[i].p_short >= INT16_MIN);
        for (uint16_t i = 0; i < info.list2_count; i++) check(info.list2[i].p_short >= INT16_MIN);
        rt_udr_info_release(&info);
        state->busy = 0;
        rt_conn_make_current(nullptr, state);
        fuzzutil::sqli_unfeed(s, copy);
    }

    for (int32_t i = 0; i < count; i++) {
        sqlvar &v = vars[(size_t)i];
        Entry &e = entries[(size_t)i];
        if (e.desc != nullptr) {
            if (e.desc->buffer != e.buffer) free(e.desc->buffer);
            free(e.desc);
        } else if (e.coll != nullptr) {
            coll_desc_reset(e.coll);
            free(e.coll);
        } else if (v.sqlvalue != nullptr && v.sqlvalue != e.buffer) {
            /* made by the reader */
            if (sql_type_from_ctype(v.sqltype) == SQL_UDTVAR) {
                var_desc_t *d = reinterpret_cast<var_desc_t *>(v.sqlvalue);
                free(d->buffer);
            }
            free(v.sqlvalue);
        }
        free(e.buffer);
    }
    return 0;
}
