/*
** The describe readers over what a server sends: replies 8 and 125 through
** the reply loop. The first five bytes of an input choose the reply code,
** capability bytes 0, 6 and 7, the varchar flag, the statement's type and
** flags and whether it is one side of a pair (the reply then goes into the
** partner, which the statement shares); the rest is the receive buffer (an
** exact-size heap copy) after the code. Checks: no read outside the input,
** every name offset inside the name table and its name terminated there,
** the row buffer at least the row length, the row map's capacity and bits
** consistent with the buffer, the pair's shared pointers the same. Every
** accepted description then goes through DESCRIBE's builders (new sqlda
** blocks in modes 0 and 2, and from the input description): every pointer
** of a block lies inside it and every name ends inside it.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_util.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_describe.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_stream.h"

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

/* The described state of one statement is sound. */
static void check_described(const rt_statement_t *st, const rt_stmt_rowmap_t *map)
{
    const rt_colrec_t *recs = static_cast<const rt_colrec_t *>(st->stmt_coldesc);
    if (recs != nullptr) {
        check(rt_colrecs_count(recs) == st->stmt_ncols);
        check(st->stmt_colnames != nullptr);
    }
    for (int32_t i = 0; recs != nullptr && i < st->stmt_ncols; i++) {
        /* The name is terminated: strlen stops inside the allocation
        ** (AddressSanitizer watches the read). */
        const char *name = static_cast<const char *>(st->stmt_colnames) + recs[i].name_offset;
        check(recs[i].name_offset >= 0);
        (void)strlen(name);
        check(recs[i].col_offset >= 0 && recs[i].length >= 0);
        if (recs[i].type_name != nullptr) check((int32_t)strlen(recs[i].type_name) == recs[i].typename_len);
    }
    check(st->stmt_rowlen >= 0);
    /* A statement without columns keeps its buffer with size 0. */
    if (st->stmt_buf != nullptr && st->stmt_bufsize > 0) {
        check(st->stmt_bufsize >= st->stmt_rowlen);
        check(st->stmt_bufpos == st->stmt_buf);
        st->stmt_buf[st->stmt_bufsize - 1] = 0; /* the buffer has its size */
    }
    if (st->stmt_type == 6) check(st->stmt_rows >= 0 && st->stmt_rows <= 32767);
    if (map != nullptr && map->bits != nullptr) {
        check(map->capacity >= 0);
        map->bits[map->capacity / 8] = 0; /* capacity / 8 + 1 bytes */
    }
    const sqlda *in = static_cast<const sqlda *>(st->stmt_indesc);
    if (in != nullptr) {
        check(in->sqld > 0);
        for (int32_t i = 0; i < in->sqld; i++) {
            if (in->sqlvarp[i].sqlextname != nullptr)
                check((int32_t)strlen(in->sqlvarp[i].sqlextname) == in->sqlvarp[i].sqlextnamelen);
        }
    }
}

/* p lies in [lo, hi) and its text ends there. */
static void check_inside(const char *p, const char *lo, const char *hi)
{
    if (p == nullptr) return;
    check(p >= lo && p < hi);
    const void *end = memchr(p, 0, (size_t)(hi - p));
    check(end != nullptr);
}

/* A new block from the builders: its entries and texts inside it. The
** block's size is what its parts need: header, entries, texts. */
static void check_block(const sqlda *da, int32_t rc)
{
    if (rc != 0 || da == nullptr) return;
    check(da->sqld >= 0 && da->sqld == da->sqldalloc);
    const char *lo = reinterpret_cast<const char *>(da);
    size_t size = (sizeof(sqlda) + 7) / 8 * 8 + (size_t)da->sqld * sizeof(sqlvar);
    for (int32_t i = 0; i < da->sqld; i++) {
        const sqlvar *v = &da->sqlvarp[i];
        for (const char *t : {v->sqlname, v->sqlextname, v->sqlextowner})
            if (t != nullptr) size += strlen(t) + 1;
    }
    const char *hi = lo + size;
    if (da->sqld == 0) {
        check(da->sqlvarp == nullptr);
        return;
    }
    check(reinterpret_cast<const char *>(da->sqlvarp) > lo &&
          reinterpret_cast<const char *>(da->sqlvarp + da->sqld) <= hi);
    for (int32_t i = 0; i < da->sqld; i++) {
        const sqlvar *v = &da->sqlvarp[i];
        check(v->sqlvalue == nullptr && v->sqlnull == nullptr);
        for (const char *t : {v->sqlname, v->sqlextname, v->sqlextowner}) check_inside(t, lo, hi);
        if (v->sqlextname != nullptr) check((int32_t)strlen(v->sqlextname) == v->sqlextnamelen);
    }
}

static void check_builders(rt_statement_t *st, rt_sql_state_t *state)
{
    for (int32_t mode : {RT_DESCRIBE_ALL, RT_DESCRIBE_OUTPUT}) {
        sqlda *da = nullptr;
        int32_t rc = rt_desc_build_sqlda(st, &da, mode, state);
        check_block(da, rc);
        free(da);
    }
    sqlda *in = nullptr;
    int32_t rc = rt_indesc_build_sqlda(st, &in, state);
    check_block(in, rc);
    free(in);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 5 || size > 1 << 20 || conn == nullptr) return 0;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return 0;
    const uint8_t mode = data[0], cap0 = data[1], cap6 = data[2], cap7 = data[3], kind = data[4];
    data += 5;
    size -= 5;

    /* The code, then the rest of the message. */
    uint8_t *msg = static_cast<uint8_t *>(malloc(size + 2));
    if (msg == nullptr) return 0;
    int code = (mode & 1) ? SQLI_REPLY_INPUT_DESCRIBE : SQLI_REPLY_DESCRIBE;
    msg[0] = 0;
    msg[1] = (uint8_t)code;
    if (size > 0) memcpy(msg + 2, data, size);

    rt_conn_make_current(nullptr, state);
    rt_clear_sqlca(state);
    sqli_stream_t *s = conn->stream;
    uint8_t *copy = fuzzutil::sqli_feed(s, msg, size + 2);
    free(msg);
    if (copy == nullptr) return 0;
    memset(conn->caps, 0, sizeof conn->caps);
    conn->caps[0] = cap0;
    conn->caps[2] = (mode & 0x02) ? 0x20 : 0;
    conn->caps[6] = cap6;
    conn->caps[7] = cap7;
    conn->varchar_pad = (mode & 0x04) ? 1 : 0;
    conn->optmsg = 0;

    rt_stmt_entry_t entries[2];
    memset(entries, 0, sizeof entries);
    rt_statement_t *st = &entries[0].stmt, *partner = &entries[1].stmt;
    entries[0].next = &entries[1];
    conn->stmt_list = (mode & 0x08) ? &entries[0] : nullptr;
    st->stmt_flags = (kind & 0x80) ? RT_STMT_NO_COLUMNS : 0;
    if (kind & 0x40) st->stmt_flags |= RT_STMT_STATIC_RUN;
    /* An old description that the reply replaces. */
    st->stmt_buf = static_cast<uint8_t *>(malloc(8));
    st->stmt_bufpos = st->stmt_buf;
    st->stmt_bufsize = 8;
    st->stmt_coldesc = rt_colrecs_new(nullptr, 2);
    st->stmt_ncols = 2;
    st->stmt_colnames = calloc(1, 4);
    if (mode & 0x10) {
        /* A pair: the reply goes into the partner, the statement shares it. */
        st->stmt_link = partner;
        partner->stmt_link = st;
        partner->stmt_flags = RT_STMT_LINKED | RT_STMT_DEFERRED_PREPARE;
        partner->stmt_coldesc = st->stmt_coldesc;
        partner->stmt_ncols = 2;
        partner->stmt_buf = st->stmt_buf;
        partner->stmt_colnames = st->stmt_colnames;
    }
    rt_conn_make_current(conn, state);

    sqli_read_reply(st, 0, state);

    bool alive = state->connection == conn;
    if (alive) {
        check_described(st, conn->stmt_list != nullptr ? &entries[0].rowmap : nullptr);
        check_builders(st, state);
        if (mode & 0x10) {
            check_described(partner, conn->stmt_list != nullptr ? &entries[1].rowmap : nullptr);
            if (st->stmt_link == partner) check(st->stmt_coldesc == partner->stmt_coldesc);
        }
    }
    check(s->recv_count >= 0 && s->recv_count <= (int32_t)size + 2);

    /* Each side lets go of what it holds; shared pointers go once. */
    rt_stmt_reset(st, state);
    rt_stmt_reset(partner, state);
    for (rt_stmt_entry_t &e : entries) free(e.rowmap.bits);
    conn->stmt_list = nullptr;
    rt_conn_make_current(nullptr, state);
    fuzzutil::sqli_unfeed(s, copy);
    return 0;
}
