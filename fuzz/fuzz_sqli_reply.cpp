/*
** The reply readers over what a server sends. The first five bytes of an
** input choose the entry (the reply loop into a statement, the end of a
** reply read by hand, the database-list reply, its tail), the capability
** bits, the statement's row length, per-row lengths, the row-map flag and
** QRV_PAD_VARCHAR; the rest is the receive buffer (an exact-size heap
** copy). The stream has no association: sends fail and once the bytes run
** out the rest reads as 0xFF, as after a lost connection. Checks: no read
** outside the buffer, no row written past the row buffer (guard bytes),
** the row position, counters and per-row length table consistent, names
** only inside the text area and terminated, the error texts terminated
** inside their fields, a redirection (reply 86) pending only with its
** texts whole (each at most a 16-bit count long).
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_util.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/sqli_reply.h"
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

enum { ROWBUF = 96, GUARD = 16, NAMES = 4, AREA = 48 };

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 5 || size > 1 << 20 || conn == nullptr) return 0;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return 0;
    const uint8_t mode = data[0], cap0 = data[1], capx = data[2], rowlen = data[3], opts = data[4];
    data += 5;
    size -= 5;

    rt_conn_make_current(nullptr, state);
    rt_clear_sqlca(state);
    state->redirect_pending = 0;
    sqli_stream_t *s = conn->stream;
    uint8_t *copy = fuzzutil::sqli_feed(s, data, size);
    if (copy == nullptr) return 0;
    memset(conn->caps, 0, sizeof conn->caps);
    conn->caps[0] = cap0;
    conn->caps[6] = capx & 0x0F;
    conn->caps[7] = capx >> 4;
    conn->optmsg = 0;
    rt_conn_make_current(conn, state);
    if (opts & 0x04)
        state->flags |= RT_SF_ROWMAP_MISSING;
    else
        state->flags &= ~RT_SF_ROWMAP_MISSING;
    if (opts & 0x08)
        setenv("QRV_PAD_VARCHAR", "1", 1);
    else
        unsetenv("QRV_PAD_VARCHAR");

    /* Heap memory: a describe reply replaces (and frees) the row buffer
    ** and the row map's bits. */
    uint8_t *rowbuf = static_cast<uint8_t *>(malloc(ROWBUF + GUARD));
    uint8_t *bits = static_cast<uint8_t *>(malloc(3));
    if (rowbuf == nullptr || bits == nullptr) {
        free(rowbuf);
        free(bits);
        fuzzutil::sqli_unfeed(s, copy);
        return 0;
    }
    memset(rowbuf, 0xA5, ROWBUF + GUARD);
    memset(bits, 0xFF, 3);
    /* With the row map (0x02) the statement is a real entry of the
    ** connection's list, made and freed by the runtime as a program's are
    ** (a reply that drops the list frees it); without, a plain statement
    ** object on no list. */
    rt_statement_t plain;
    memset(&plain, 0, sizeof plain);
    rt_statement_t *st = &plain;
    if (opts & 0x02) {
        st = rt_stmt_locate_st(0, "fuzz_reply", 1, state);
        if (st == nullptr) {
            free(rowbuf);
            free(bits);
            rt_conn_make_current(nullptr, state);
            fuzzutil::sqli_unfeed(s, copy);
            return 0;
        }
        rt_clear_sqlca(state);
    }
    st->stmt_buf = (opts & 0x10) ? nullptr : rowbuf;
    st->stmt_bufpos = st->stmt_buf;
    st->stmt_bufsize = (opts & 0x10) ? 0 : ROWBUF;
    st->stmt_rowlen = rowlen;
    /* The row-length table is heap memory: the room check grows it. */
    int32_t *lens = static_cast<int32_t *>(calloc(3 + 6, sizeof(int32_t)));
    if (lens == nullptr) {
        free(rowbuf);
        free(bits);
        rt_conn_stmts_drop(state);
        rt_conn_make_current(nullptr, state);
        fuzzutil::sqli_unfeed(s, copy);
        return 0;
    }
    lens[RT_PUTLENS_LAST] = -1;
    lens[RT_PUTLENS_CAPACITY] = 5;
    if (opts & 0x01) {
        st->stmt_type = 6;
        st->stmt_rowlens_mode = 1;
        st->stmt_putlens = lens;
    }
    if (opts & 0x02) {
        rt_stmt_rowmap_t *map = rt_stmt_rowmap(st, state);
        map->bits = bits;
        map->capacity = 16;
    }

    char *names[NAMES];
    char area[AREA + GUARD];
    memset(area, 0x5A, sizeof area);
    char *at = area;
    int32_t space = AREA, count = 0;

    switch (mode & 3) {
    case 0: sqli_read_reply(st, 0, state); break;
    case 1: sqli_read_reply_end(12 + (mode >> 2 & 1), state); break;
    case 2: sqli_read_dblist(&count, names, (mode >> 2) % (NAMES + 1), &at, &space, (mode & 0x10) ? "@x" : "", state); break;
    default: sqli_read_dblist_tail(state); break;
    }

    /* A describe reply gave the statement a buffer of its own size (rows
    ** that followed it lie in it) and freed the one it had: a buffer that
    ** is no longer ours, whatever its size, is never looked at again. A
    ** freed block does not come back at once under the sanitizer's
    ** quarantine, so a changed pointer means a replaced buffer. */
    bool replaced = (opts & 0x10) ? st->stmt_buf != nullptr : st->stmt_buf != rowbuf;
    bool described = replaced || st->stmt_bufsize >= 4096 || (st->stmt_buf == nullptr && (opts & 0x10) == 0);
    /* A later reply of the same stream may have emptied the described
    ** buffer again (its size 0: it holds no row and takes none). */
    if (described && st->stmt_buf != nullptr && st->stmt_bufsize > 0)
        check(st->stmt_bufsize >= st->stmt_rowlen && st->stmt_bufpos >= st->stmt_buf &&
              st->stmt_bufpos <= st->stmt_buf + st->stmt_bufsize);
    if (!described) {
        for (int i = ROWBUF; i < ROWBUF + GUARD; i++) check(rowbuf[i] == 0xA5);
        if (st->stmt_buf != nullptr) check(st->stmt_bufpos >= rowbuf && st->stmt_bufpos <= rowbuf + ROWBUF);
    }
    check(st->stmt_rows >= 0);
    if (opts & 0x01) lens = st->stmt_putlens;
    if ((opts & 0x01) && !described) {
        check(lens[0] >= -1 && lens[0] <= lens[2]);
        int64_t total = 0;
        for (int i = 0; i <= lens[0]; i++) total += lens[3 + i];
        check(total == lens[1]);
        if (st->stmt_buf != nullptr) check(st->stmt_bufpos - rowbuf == total);
    }
    for (int i = AREA; i < AREA + GUARD; i++) check((uint8_t)area[i] == 0x5A);
    check(count >= 0 && count <= NAMES && space >= 0 && space <= AREA);
    check(at - area == AREA - space);
    for (int32_t i = 0; i < count; i++) {
        check(names[i] >= area && names[i] < area + AREA);
        check(memchr(names[i], '\0', (size_t)(area + AREA - names[i])) != nullptr);
    }
    rt_sqlca_t *ca = rt_sqlca();
    check(memchr(ca->sqlerrm, '\0', sizeof ca->sqlerrm) != nullptr);
    check(memchr(sqli_long_text(state), '\0', SQLI_LONG_TEXT_SIZE) != nullptr);
    check(s->recv_count >= 0 && s->recv_count <= (int32_t)size);
    if (state->redirect_pending != 0) {
        const rt_redirect_t &rd = state->redirect;
        for (const char *t : {rd.server, rd.database, rd.text3, rd.text4})
            check(t == nullptr || strlen(t) <= 0xFFFF);
        check(rd.null1 == nullptr && rd.null2 == nullptr);
    }

    rt_conn_make_current(conn, state);
    /* The row buffer, the bits and the length table are the statement's
    ** now (the originals or what a describe put in their place): an entry
    ** gives them back with the connection's list, a plain statement here. */
    if (opts & 0x10) free(rowbuf);
    if (opts & 0x02) {
        if (!(opts & 0x01)) free(lens);
    } else {
        free(st->stmt_buf);
        free(bits);
        free(lens);
        rt_colrecs_free(st->stmt_coldesc, 0, 1);
        free(st->stmt_colnames);
        free(st->stmt_colnames_cv);
        rt_inputdesc_free(st);
    }
    rt_conn_stmts_drop(state);
    check(conn->stmt_list == nullptr);
    rt_conn_make_current(nullptr, state);
    fuzzutil::sqli_unfeed(s, copy);
    return 0;
}
