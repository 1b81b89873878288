/*
** FETCH over what a server sends: a describe reply and a batch of row
** replies as the reply readers take them, then FETCH's delivery from the
** buffered rows (sequential, array, scroll moves) into receivers the input
** picks. Input:
**   8 bytes    capability bytes 0 to 7 of the connection
**   1 byte     options: 0x01 the connection's varchar flag, 0x02 the
**              no-padding setting (QRV_PAD_VARCHAR 0), 0x04 rows with
**              lengths of their own, 0x08 array fetch, 0x10 scroll cursor,
**              0x20 indicator required, 0x40 a second batch of rows read
**              after the first one was delivered, 0x80 the row map missing
**              (the thread's row-map-missing flag instead)
**   1 byte     array size (array fetch)
**   1 byte n   receivers, then 3 bytes each: host type (its code less 100),
**              length (character types), indicator kind (0 none, 1 sqlnull,
**              2 a separate INTEGER indicator)
**   1 byte m   scroll moves, then 2 bytes each: direction, signed position
**   the rest   the server's bytes: the describe reply (8 ... 12), then the
**              rows (14 ..., 15 / 25, 12), a second batch with 0x40
** The server's bytes are an exact-size heap copy and so is every receiver
** (each element, indicator and array of them); the rows FETCH delivers from
** are moved into an exact-size heap copy of the bytes the reply stored.
** Checks: nothing read outside the copy of the rows or written outside a
** receiver (the sanitizer watches), every result the thread's sqlcode, the
** row pointer inside the received bytes while rows are left and rows left
** never negative, and after an array fetch every receiver pointer where
** the program put it.
**
** Seeds: describe and row replies recorded from the test server's core
** (tlseeds, fuzz/make_corpus.sh).
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_rowsize.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "sqlclient/stmt/sqli_vardesc.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_types.h"

static rt_connection_t *conn;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    conn = rt_conn_new(nullptr, "fuzz", nullptr, 0, nullptr);
    unsetenv("FET_BUF_SIZE");
    unsetenv("BIG_FET_BUF_SIZE");
    return conn != nullptr ? 0 : 1;
}

static void check(bool ok)
{
    if (!ok) abort();
}

/* The receivers: each value, indicator and array an exact-size heap block. */
struct Receivers {
    std::vector<sqlvar> vars;
    std::vector<void *> blocks;
    /* where the program put each pointer */
    std::vector<char *> values, inds;
    std::vector<int16_t *> nulls;
    sqlda da{};

    ~Receivers()
    {
        for (void *b : blocks) free(b);
    }
    void *block(size_t n)
    {
        void *b = calloc(1, n > 0 ? n : 1);
        if (b != nullptr) blocks.push_back(b);
        return b;
    }
};

/* The host types whose variables are plain memory (no locator, collection
** or pointer the program would have to set up). */
static bool plain_host_type(int t)
{
    switch (t) {
    case HOST_CHAR: case HOST_SHORT: case HOST_INT: case HOST_LONG: case HOST_FLOAT: case HOST_DOUBLE:
    case HOST_DECIMAL: case HOST_FIXCHAR: case HOST_STRING: case HOST_DATE: case HOST_MONEY: case HOST_DATETIME:
    case HOST_VARCHAR: case HOST_INTERVAL: case HOST_INT8: case HOST_BOOLEAN: case HOST_BIGINT:
        return true;
    default:
        return false;
    }
}

static bool character_type(int t) { return t == HOST_CHAR || t == HOST_FIXCHAR || t == HOST_STRING || t == HOST_VARCHAR; }

/* Builds n receivers from the input, each element count elements long. */
static bool make_receivers(fuzzutil::Input &in, int n, int count, Receivers *r)
{
    r->vars.assign((size_t)n, sqlvar{});
    for (int i = 0; i < n; i++) {
        int t = HOST_FIRST + in.byte() % HOST_COUNT;
        int len = in.byte();
        int ind = in.byte() % 3;
        if (!plain_host_type(t)) t = HOST_CHAR;
        sqlvar &v = r->vars[(size_t)i];
        v.sqltype = (int16_t)t;
        v.sqllen = character_type(t) ? (len > 0 ? len : 1) : rt_host_var_size(t, len);
        int32_t elem = rt_host_var_size(t, v.sqllen);
        if (elem <= 0) elem = v.sqllen > 0 ? v.sqllen : 1;
        v.sqlvalue = static_cast<char *>(r->block((size_t)elem * (size_t)count));
        if (v.sqlvalue == nullptr) return false;
        if (ind == 1) {
            v.sqlnull = static_cast<int16_t *>(r->block(sizeof(int16_t) * (size_t)count));
            if (v.sqlnull == nullptr) return false;
        } else if (ind == 2) {
            v.sqlindtype = HOST_INT;
            v.sqlindlen = 4;
            v.sqlindvalue = static_cast<char *>(r->block(4 * (size_t)count));
            if (v.sqlindvalue == nullptr) return false;
        }
        r->values.push_back(v.sqlvalue);
        r->nulls.push_back(v.sqlnull);
        r->inds.push_back(v.sqlindvalue);
    }
    r->da.sqld = (int16_t)n;
    r->da.sqlvarp = n > 0 ? r->vars.data() : nullptr;
    return true;
}

/* A DATETIME or INTERVAL receiver takes the qualifier of the column it
** faces, as a program declares it: in sqllen and in each element; past the
** columns it keeps the memory size as its length. */
static void set_qualifiers(const rt_statement_t *st, Receivers &r, int count)
{
    const rt_colrec_t *cols = static_cast<const rt_colrec_t *>(st->stmt_coldesc);
    for (size_t i = 0; cols != nullptr && i < r.vars.size() && (int32_t)i < st->stmt_ncols; i++) {
        sqlvar &v = r.vars[i];
        if (v.sqltype != HOST_DATETIME && v.sqltype != HOST_INTERVAL) continue;
        for (int k = 0; k < count; k++) {
            /* dtime_t and intrvl_t both begin with their qualifier */
            int16_t q = (int16_t)cols[i].length;
            memcpy(v.sqlvalue + (size_t)k * sizeof(dtime_t), &q, sizeof q);
        }
        v.sqllen = cols[i].length;
    }
}

/* The rows the reply stored move into an exact-size heap copy of the
** bytes, so that a read past them is caught. */
static bool exact_rows(rt_statement_t *st)
{
    if (st->stmt_buf == nullptr || st->stmt_recv_end == nullptr || st->stmt_recv_end < st->stmt_buf ||
        st->stmt_recv_end > st->stmt_buf + st->stmt_bufsize)
        return false;
    size_t n = (size_t)(st->stmt_recv_end - st->stmt_buf);
    uint8_t *copy = static_cast<uint8_t *>(malloc(n > 0 ? n : 1));
    if (copy == nullptr) return false;
    memcpy(copy, st->stmt_buf, n);
    free(st->stmt_buf);
    st->stmt_buf = copy;
    st->stmt_bufpos = copy;
    st->stmt_recv_end = copy + n;
    st->stmt_rowend = nullptr;
    st->stmt_bufsize = (int32_t)n;
    return true;
}

/* The reply loop of sqli_read_reply without its sending of 12 (the stream
** has no association to send on): each code through the readers up to 12. */
static void read_reply(rt_statement_t *st, rt_sql_state_t *state)
{
    sqli_stream_t *s = conn->stream;
    for (int k = 0; k < 1 << 20; k++) {
        int32_t code = sqli_get_short(s);
        int32_t rc = sqli_reply_dispatch(st, code, state);
        if (rc == -1 || code == 12 || code == 56 || state->connection != conn) break;
    }
    state->busy = 0;
}

/* One batch of rows read as FETCH's request reads it: the buffer emptied,
** the reply read, the row pointer back at the start. */
static void read_rows(rt_statement_t *st, rt_stmt_rowmap_t *map, rt_sql_state_t *state)
{
    st->stmt_rows = 0;
    st->stmt_bufpos = st->stmt_buf;
    st->stmt_recv_end = nullptr;
    if (st->stmt_rowlens_mode != 0 && st->stmt_putlens == nullptr && rt_putlens_grow(st, state) != 0) return;
    if (st->stmt_putlens != nullptr) {
        st->stmt_putlens[RT_PUTLENS_LAST] = -1;
        st->stmt_putlens[RT_PUTLENS_TOTAL] = 0;
    }
    if (map != nullptr) {
        map->next = 0;
        map->initialised = 0;
    }
    read_reply(st, state);
    if (st->stmt_rows > 0) rt_fetch_rewind(st);
}

/* The state of the buffer after a FETCH is sound. */
static void check_buffer(const rt_statement_t *st)
{
    check(st->stmt_rows >= 0);
    if (st->stmt_rows == 0) return;
    check(st->stmt_buf != nullptr && st->stmt_bufpos != nullptr);
    check(st->stmt_bufpos >= st->stmt_buf && st->stmt_bufpos <= st->stmt_buf + st->stmt_bufsize);
    if (st->stmt_recv_end != nullptr) check(st->stmt_bufpos <= st->stmt_recv_end);
}

/* One FETCH: its result is the thread's sqlcode; after an array fetch the
** receivers' pointers are where the program put them. */
static int32_t fetch_once(rt_statement_t *st, Receivers &r, rt_fetch_spec_t *spec, bool array, rt_sql_state_t *state)
{
    int32_t rc = rt_cursor_fetch_st(0, st, nullptr, &r.da, nullptr, spec, state);
    rt_sqlca_t *ca = rt_sqlca();
    if (state->connection == conn && ca != nullptr) check(rc == ca->sqlcode || rc == -1);
    if (state->connection == conn) check_buffer(st);
    if (array) {
        for (size_t i = 0; i < r.vars.size(); i++) {
            check(r.vars[i].sqlvalue == r.values[i]);
            check(r.vars[i].sqlnull == r.nulls[i]);
            check(r.vars[i].sqlindvalue == r.inds[i]);
        }
    }
    return rc;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 12 || size > 1 << 20 || conn == nullptr) return 0;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return 0;
    fuzzutil::Input in(data, size);
    uint8_t caps[8];
    for (uint8_t &c : caps) c = in.byte();
    const uint8_t opts = in.byte();
    const int array = in.byte();
    const int n = in.byte() % 33;
    Receivers r;
    const int count = (opts & 0x08) && array > 0 ? array : 1;
    if (!make_receivers(in, n, count, &r)) return 0;
    struct Move {
        int direction, position;
    };
    std::vector<Move> moves(in.byte() % 17);
    for (Move &m : moves) {
        m.direction = in.byte() % 9;
        m.position = (int8_t)in.byte();
    }

    rt_conn_make_current(nullptr, state);
    rt_clear_sqlca(state);
    sqli_stream_t *s = conn->stream;
    uint8_t *copy = fuzzutil::sqli_feed(s, in.rest(), in.left());
    if (copy == nullptr) return 0;
    memset(conn->caps, 0, sizeof conn->caps);
    memcpy(conn->caps, caps, sizeof caps);
    conn->varchar_pad = (opts & 0x01) ? 1 : 0;
    conn->optmsg = 0;
    conn->optofc = 0;
    if (opts & 0x02) state->flags |= RT_SF_NO_PAD_VARCHAR;
    else state->flags &= ~RT_SF_NO_PAD_VARCHAR;
    if (opts & 0x80) state->flags |= RT_SF_ROWMAP_MISSING;
    else state->flags &= ~RT_SF_ROWMAP_MISSING;
    rt_fetch_array_size_set((opts & 0x08) ? (int16_t)array : 0);

    rt_stmt_entry_t entry;
    memset(&entry, 0, sizeof entry);
    entry.stmt_kind = 0;
    rt_statement_t *st = &entry.stmt;
    st->stmt_id = -1;
    conn->stmt_list = (opts & 0x80) ? nullptr : &entry;
    rt_conn_make_current(conn, state);

    /* the describe, then the rows */
    read_reply(st, state);
    bool alive = state->connection == conn;
    rt_sqlca_t *ca = rt_sqlca();
    if (alive && ca != nullptr && ca->sqlcode == 0 && st->stmt_type == 2 && st->stmt_ncols > 0) {
        /* off the connection's list the statement has no row map */
        rt_stmt_rowmap_t *map = (opts & 0x80) ? nullptr : &entry.rowmap;
        st->stmt_flags |= RT_STMT_OPEN | ((opts & 0x10) ? RT_STMT_SCROLL : 0);
        if (opts & 0x04) st->stmt_rowlens_mode = 1;
        set_qualifiers(st, r, count);
        for (int batch = 0; batch < ((opts & 0x40) ? 2 : 1) && state->connection == conn; batch++) {
            rt_clear_sqlca(state);
            read_rows(st, map, state);
            if (state->connection != conn || st->stmt_rows <= 0 || !exact_rows(st)) break;
            rt_fetch_spec_t spec{};
            spec.direction = RT_FETCH_NEXT;
            spec.ind_required = (opts & 0x20) ? 1 : 0;
            if (opts & 0x10) {
                /* scroll moves; one that needs a request fails in the send */
                for (const Move &m : moves) {
                    spec.direction = m.direction;
                    spec.position = m.position;
                    fetch_once(st, r, &spec, false, state);
                    if (state->connection != conn) break;
                }
            } else {
                /* the buffered rows, then the end mark's 100 without a
                ** request; a FETCH that would ask the server is not made */
                for (int k = 0; k < 4096 && state->connection == conn; k++) {
                    bool buffered = st->stmt_rows > 0;
                    if (!buffered && (st->stmt_flags & RT_STMT_END_OF_ROWS) == 0) break;
                    int32_t rc = fetch_once(st, r, &spec, (opts & 0x08) != 0, state);
                    if (!buffered || rc < 0) break;
                }
            }
        }
    }

    /* the statement lets go of what the replies gave it */
    if (state->connection != conn) rt_conn_make_current(conn, state);
    rt_stmt_reset(st, state);
    free(entry.rowmap.bits);
    entry.rowmap.bits = nullptr;
    conn->stmt_list = nullptr;
    rt_fetch_array_size_set(0);
    state->flags &= ~(RT_SF_NO_PAD_VARCHAR | RT_SF_ROWMAP_MISSING);
    rt_conn_make_current(nullptr, state);
    fuzzutil::sqli_unfeed(s, copy);
    return 0;
}
