/*
** FETCH of sequential cursors: the bytes of the requests (4, 9 with a 16-
** and a 32-bit size, with and without the array size, chained mode, the
** array BYTE/TEXT exchange 92, 4, 38) against the scripted loopback peer,
** and the cursor's life against the built test server (SQLite underneath):
** rows served from the buffer without traffic, the buffer size of
** FET_BUF_SIZE, the array fetch and its lowered size, the refusals, an
** OPTOFC OPEN carried out by the first FETCH, receivers put back after a
** failed array fetch, a failed array-buffer allocation, and rows with
** lengths of their own. Also two threads fetching while a third changes the
** array size (run under ThreadSanitizer).
*/
#include <gtest/gtest.h>

#include "sqlclient/stmt/tests/sqli_server_fixture.h"

#include <atomic>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/core/rt_blobdesc.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/sqli_describe.h"

namespace
{

using namespace sqlitest;

const std::string END = s16(12);

/* The array size at its start value again when the case ends. */
struct ArraySize {
    explicit ArraySize(int16_t v) { rt_fetch_array_size_set(v); }
    ~ArraySize() { rt_fetch_array_size_set(0); }
};

/* One INTEGER receiver (with an indicator), or an array of them. */
struct IntInto {
    std::vector<int32_t> a;
    std::vector<int16_t> ind;
    sqlvar v{};
    sqlda da{};
    explicit IntInto(size_t n = 1) : a(n, -99), ind(n, -99)
    {
        v.sqltype = HOST_INT;
        v.sqllen = 4;
        v.sqlvalue = reinterpret_cast<char *>(a.data());
        v.sqlnull = ind.data();
        da.sqld = 1;
        da.sqlvarp = &v;
        da.sqldalloc = 1;
    }
};

/* Four rows' receivers of an INTEGER and a BYTE column (memory locators);
** the locators' buffers are freed with it. */
struct IntAndByteInto {
    int32_t ints[4] = {};
    int16_t int_inds[4] = {};
    loc_t locs[4];
    int16_t inds[4] = {};
    sqlvar vars[2] = {};
    sqlda area{};
    IntAndByteInto()
    {
        memset(locs, 0, sizeof locs);
        for (loc_t &l : locs) {
            l.kind = LOC_MEMORY;
            l.mem_size = -1;
        }
        vars[0].sqltype = HOST_INT;
        vars[0].sqllen = 4;
        vars[0].sqlvalue = reinterpret_cast<char *>(ints);
        vars[0].sqlnull = int_inds;
        vars[1].sqltype = 11;
        vars[1].sqllen = sizeof(loc_t);
        vars[1].sqlvalue = reinterpret_cast<char *>(locs);
        vars[1].sqlnull = inds;
        area.sqld = 2;
        area.sqlvarp = vars;
    }
    ~IntAndByteInto()
    {
        for (loc_t &l : locs)
            if (l.kind == LOC_MEMORY && (l.mem_flags & LOC_ALLOC)) free(l.mem_buffer);
    }
    IntAndByteInto(const IntAndByteInto &) = delete;
    IntAndByteInto &operator=(const IntAndByteInto &) = delete;
};

/* ================= golden bytes through the scripted peer ================= */

class FetchPeer : public SqliCurrent
{
  protected:
    rt_statement_t *c = nullptr;

    void TearDown() override
    {
        if (c != nullptr) rt_stmt_unlink(&c, state);
        SqliCurrent::TearDown();
    }

    /* An open cursor (statement id 7) of INTEGER columns, described with
    ** rows of 4 * ncols bytes and a buffer of bufsize. */
    void cursor(int32_t ncols = 1, int32_t bufsize = 4096, int32_t flags = 0)
    {
        c = rt_stmt_locate_st(1, "fc", 0, state);
        ASSERT_NE(c, nullptr);
        c->stmt_type = 2;
        c->stmt_id = 7;
        c->stmt_flags |= RT_STMT_OPEN | RT_STMT_HAS_STATEMENT | flags;
        rt_colrec_t *recs = static_cast<rt_colrec_t *>(rt_colrecs_new(nullptr, ncols));
        ASSERT_NE(recs, nullptr);
        for (int i = 0; i < ncols; i++) {
            recs[i].type = 2;
            recs[i].length = 4;
            recs[i].col_offset = 4 * i;
        }
        c->stmt_coldesc = recs;
        c->stmt_ncols = (int16_t)ncols;
        c->stmt_rowlen = 4 * ncols;
        c->stmt_bufsize = bufsize;
        c->stmt_buf = bufsize > 0 ? static_cast<uint8_t *>(malloc((size_t)bufsize)) : nullptr;
        c->stmt_bufpos = c->stmt_buf;
    }
    /* The open cursor's columns become an INTEGER and a BYTE descriptor
    ** (rows of 60 bytes). */
    void int_and_byte_columns()
    {
    rt_colrec_t *recs = static_cast<rt_colrec_t *>(rt_colrecs_new(c->stmt_coldesc, 2));
    ASSERT_NE(recs, nullptr);
    recs[0].type = 2;
    recs[0].length = 4;
    recs[1].type = 11;
    recs[1].length = 56;
    recs[1].col_offset = 4;
    c->stmt_coldesc = recs;
    c->stmt_ncols = 2;
    c->stmt_rowlen = 60;
    }
    int32_t fetch(sqlda *into, int32_t direction = RT_FETCH_NEXT, int32_t position = 0)
    {
        rt_fetch_spec_t spec = {position, direction, 0};
        return rt_cursor_fetch_st(0, c, nullptr, into, nullptr, &spec, state);
    }
};

std::string int_row(int32_t v) { return s16(14) + s16(0) + s16(4) + s32(v); }
std::string done(int32_t rows) { return s16(15) + s16(0) + s32(rows) + s32(0) + s32(0); }

/* Message 9 in its forms: the size in 16 or 32 bits, the array size after
** it for servers that take one (an array fetch's buffer size is the array
** size times the row length). */
TEST_F(FetchPeer, FetchRequestForms)
{
    struct Case {
        const char *name;
        int byte;
        int bit;
        int16_t array;
        std::string request;
    } cases[] = {
        {"16-bit size", 0, 0, 0, s16(4) + s16(7) + s16(9) + s16(4096) + END},
        {"32-bit size for byte 2 bit 0x20", 2, 0x20, 0, s16(4) + s16(7) + s16(9) + s32(4096) + END},
        {"32-bit size for byte 7 bit 0x01", 7, 0x01, 0, s16(4) + s16(7) + s16(9) + s32(4096) + END},
        {"array size 0 for byte 1 bit 0x40", 1, 0x40, 0, s16(4) + s16(7) + s16(9) + s16(4096) + s16(0) + END},
        {"array size 3 for byte 1 bit 0x80", 1, 0x80, 3, s16(4) + s16(7) + s16(9) + s16(12) + s16(3) + END},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        memset(conn->caps, 0, sizeof conn->caps);
        if (k.bit != 0) conn->caps[k.byte] = (uint8_t)k.bit;
        ArraySize size(k.array);
        ASSERT_NO_FATAL_FAILURE(cursor());
        IntInto into(3);
        ASSERT_TRUE(peer.send(int_row(41) + int_row(42) + done(2) + END));
        EXPECT_EQ(fetch(&into.da), 0) << rt_sqlca()->sqlerrm;
        EXPECT_EQ(client_sent(k.request.size()), k.request);
        EXPECT_EQ(into.a[0], 41);
        if (k.array > 0) {
            EXPECT_EQ(into.a[1], 42);
            EXPECT_EQ(rt_sqlca()->sqlerrd[2], 2);
            EXPECT_EQ(c->stmt_bufsize, 12);
        } else {
            EXPECT_EQ(c->stmt_rows, 1);
            EXPECT_EQ(fetch(&into.da), 0);
            EXPECT_EQ(into.a[0], 42);
        }
        /* the receivers are where the program put them */
        EXPECT_EQ(into.v.sqlvalue, reinterpret_cast<char *>(into.a.data()));
        EXPECT_EQ(into.v.sqlnull, into.ind.data());
        EXPECT_EQ(fetch(&into.da), 100);
        rt_stmt_unlink(&c, state);
    }
}

/* Chained mode (deferred prepare and OPTOFC): no 4 while the OPEN is
** carried out with this FETCH (state 2), 4 once it was (state 3); a buffer
** size still 0 is chosen at the first fetch. */
TEST_F(FetchPeer, ChainedMode)
{
    memset(conn->caps, 0, sizeof conn->caps);
    conn->caps[0] = 0x80;
    conn->optofc = 1;
    state->flags |= RT_SF_DEFERRED_PREPARE;
    struct Case {
        int16_t open_state;
        std::string request;
    } cases[] = {
        {2, s16(9) + s16(4096) + END},
        {3, s16(4) + s16(7) + s16(9) + s16(4096) + END},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.open_state);
        ASSERT_NO_FATAL_FAILURE(cursor(1, 0));
        c->stmt_open_state = k.open_state;
        IntInto into;
        ASSERT_TRUE(peer.send(done(0) + END));
        EXPECT_EQ(rt_fetch_request(c, &into.da, 0, 0, nullptr, state), 100);
        EXPECT_EQ(client_sent(k.request.size()), k.request);
        EXPECT_EQ(c->stmt_bufsize, 4096);
        rt_stmt_unlink(&c, state);
    }
    state->flags &= ~RT_SF_DEFERRED_PREPARE;
    conn->optofc = 0;
}

/* A scroll request: 4, id, 23, direction, position, size; the rows that
** come from the wanted row, reply 25 giving its number. */
TEST_F(FetchPeer, ScrollRequestBytes)
{
    memset(conn->caps, 0, sizeof conn->caps);
    ASSERT_NO_FATAL_FAILURE(cursor(1, 4096, RT_STMT_SCROLL));
    IntInto into;
    ASSERT_TRUE(peer.send(int_row(80) + int_row(90) + s16(25) + s32(8) + END));
    EXPECT_EQ(fetch(&into.da, RT_FETCH_ABSOLUTE, 8), 0) << rt_sqlca()->sqlerrm;
    std::string want = s16(4) + s16(7) + s16(23) + s16(6) + s32(8) + s16(4096) + END;
    EXPECT_EQ(client_sent(want.size()), want);
    EXPECT_EQ(into.a[0], 80);
    EXPECT_EQ(c->stmt_fetchpos[0], 8);
    EXPECT_EQ(c->stmt_fetchpos[1], 9);
    /* the next row from the buffer */
    EXPECT_EQ(fetch(&into.da, RT_FETCH_RELATIVE, 1), 0);
    EXPECT_EQ(into.a[0], 90);
    /* the 32-bit size */
    conn->caps[7] = 0x01;
    ASSERT_TRUE(peer.send(done(0) + END));
    EXPECT_EQ(fetch(&into.da, RT_FETCH_LAST), 100);
    want = s16(4) + s16(7) + s16(23) + s16(4) + s32(0) + s32(4096) + END;
    EXPECT_EQ(client_sent(want.size()), want);
    /* the cursor kept its place: the previous row from the old buffer */
    EXPECT_EQ(fetch(&into.da, RT_FETCH_CURRENT), 0);
    EXPECT_EQ(into.a[0], 90);
    EXPECT_EQ(fetch(&into.da, RT_FETCH_PREVIOUS), 0);
    EXPECT_EQ(into.a[0], 80);
}

/* A descriptor image of a BYTE value of n bytes (flags 1: NULL). */
std::string blob_desc(int64_t n, int flags = 0)
{ return blob_desc_image(n, flags); }

/* The array fetch of four rows of INTEGER and BYTE (row 2 NULL): the rows,
** then 92 with the three values asked for, 4, id and a 38 per value; the
** values land in their locators and every receiver is put back. */
TEST_F(FetchPeer, ArrayByteExchange)
{
    memset(conn->caps, 0, sizeof conn->caps);
    conn->caps[1] = 0x40;
    ArraySize size(4);
    ASSERT_NO_FATAL_FAILURE(cursor(1, 4096));
    ASSERT_NO_FATAL_FAILURE(int_and_byte_columns());

    IntAndByteInto r;

    std::string rows;
    for (int i = 0; i < 4; i++) rows += s16(14) + s16(0) + s16(60) + s32(10 + i) + blob_desc(3 + i, i == 2 ? 1 : 0);
    std::string values;
    for (int i = 0; i < 4; i++)
        if (i != 2) values += s16(39) + s16(3 + i) + padded(std::string((size_t)(3 + i), (char)('a' + i))) + s16(39) + s16(0);
    ASSERT_TRUE(peer.send(rows + done(4) + END + values + END));
    EXPECT_EQ(fetch(&r.area), 0) << rt_sqlca()->sqlerrm;

    std::string want = s16(4) + s16(7) + s16(9) + s16(240) + s16(4) + END;
    want += s16(92) + s16(3) + s16(4) + s16(7);
    for (int i = 0; i < 4; i++)
        if (i != 2) want += s16(38) + blob_desc(3 + i);
    want += END;
    EXPECT_EQ(client_sent(want.size()), want);
    EXPECT_EQ(rt_sqlca()->sqlerrd[2], 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(r.ints[i], 10 + i) << i;
        EXPECT_EQ(r.inds[i], i == 2 ? -1 : 0) << i;
        if (i == 2) continue;
        ASSERT_EQ(r.locs[i].value_size, 3 + i) << i;
        EXPECT_EQ(std::string(r.locs[i].mem_buffer, (size_t)(3 + i)), std::string((size_t)(3 + i), (char)('a' + i)));
    }
    EXPECT_EQ(r.vars[0].sqlvalue, reinterpret_cast<char *>(r.ints));
    EXPECT_EQ(r.vars[0].sqlnull, r.int_inds);
    EXPECT_EQ(r.vars[1].sqlvalue, reinterpret_cast<char *>(r.locs));
    EXPECT_EQ(r.vars[1].sqlnull, r.inds);
}

/* The array buffer is sized only for a row length of 1 .. 32767: for 0, a
** negative length or one above 32767 the buffer, its size and the array
** size stay as they are (no division by a length of 0, no buffer below one
** row, no array size lowered to 0). */
TEST_F(FetchPeer, ArraySizingSkippedForRowLengthsOutOfRange)
{
    memset(conn->caps, 0, sizeof conn->caps);
    conn->caps[1] = 0x80;
    for (int32_t rowlen : {0, -4, 32768, 40000}) {
        SCOPED_TRACE("row length " + std::to_string(rowlen));
        ArraySize size(3);
        ASSERT_NO_FATAL_FAILURE(cursor(1, 4096));
        c->stmt_rowlen = rowlen;
        uint8_t *buf = c->stmt_buf;
        IntInto into(3);
        ASSERT_TRUE(peer.send(done(0) + END));
        EXPECT_EQ(fetch(&into.da), 100) << rt_sqlca()->sqlerrm;
        std::string want = s16(4) + s16(7) + s16(9) + s16(4096) + s16(3) + END;
        EXPECT_EQ(client_sent(want.size()), want);
        EXPECT_EQ(c->stmt_buf, buf);
        EXPECT_EQ(c->stmt_bufsize, 4096);
        EXPECT_EQ(rt_fetch_array_size_get(), 3);
        EXPECT_EQ(into.v.sqlvalue, reinterpret_cast<char *>(into.a.data()));
        rt_stmt_unlink(&c, state);
    }
}

/* A buffered row whose BYTE descriptor is cut (a row with a length of its
** own shorter than its columns) ends an array FETCH with -1219 before the
** BYTE/TEXT exchange: no message 92 goes out, the receivers' pointers are
** where the program put them, and the connection serves the next request. */
TEST_F(FetchPeer, CutImageEndsArrayFetchBeforeTheExchange)
{
    memset(conn->caps, 0, sizeof conn->caps);
    conn->caps[1] = 0x40;
    ArraySize size(4);
    ASSERT_NO_FATAL_FAILURE(cursor(1, 4096));
    ASSERT_NO_FATAL_FAILURE(int_and_byte_columns());
    c->stmt_rowlens_mode = 1;

    IntAndByteInto r;

    std::string rows;
    for (int i = 0; i < 4; i++) {
        std::string row = s32(10 + i) + blob_desc(3 + i, 0);
        if (i == 2) row.resize(30); /* the descriptor cut after 26 bytes */
        rows += s16(14) + s16(0) + s16((int)row.size()) + row;
    }
    ASSERT_TRUE(peer.send(rows + done(4) + END));
    EXPECT_EQ(fetch(&r.area), -1219);
    std::string want = s16(4) + s16(7) + s16(9) + s16(240) + s16(4) + END;
    EXPECT_EQ(client_sent(want.size()), want);
    EXPECT_EQ(r.vars[0].sqlvalue, reinterpret_cast<char *>(r.ints));
    EXPECT_EQ(r.vars[0].sqlnull, r.int_inds);
    EXPECT_EQ(r.vars[1].sqlvalue, reinterpret_cast<char *>(r.locs));
    EXPECT_EQ(r.vars[1].sqlnull, r.inds);

    /* nothing else went out: the next request is the next thing sent */
    IntInto into;
    rt_stmt_unlink(&c, state);
    ASSERT_NO_FATAL_FAILURE(cursor());
    rt_fetch_array_size_set(0);
    ASSERT_TRUE(peer.send(int_row(5) + done(1) + END));
    EXPECT_EQ(fetch(&into.da), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(into.a[0], 5);
    std::string next = s16(4) + s16(7) + s16(9) + s16(4096) + s16(0) + END;
    EXPECT_EQ(client_sent(next.size()), next);
}

/* Rows read past their received bytes or a bad row-length table: -403 and
** an empty buffer, no later FETCH serving bytes from a wrong place. */
TEST_F(FetchPeer, BadRowWalks)
{
    memset(conn->caps, 0, sizeof conn->caps);
    struct Case {
        const char *name;
        int32_t bad_entry;
    } cases[] = {{"negative entry", -1}, {"entry past the received bytes", 5000}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_NO_FATAL_FAILURE(cursor());
        c->stmt_rowlens_mode = 1;
        IntInto into;
        ASSERT_TRUE(peer.send(int_row(1) + int_row(2) + int_row(3) + done(3) + END));
        EXPECT_EQ(fetch(&into.da), 0) << rt_sqlca()->sqlerrm;
        EXPECT_EQ(into.a[0], 1);
        ASSERT_NE(c->stmt_putlens, nullptr);
        EXPECT_EQ(c->stmt_putlens[RT_PUTLENS_FIRST + 1], 4);
        c->stmt_putlens[RT_PUTLENS_FIRST + 1] = k.bad_entry;
        EXPECT_EQ(fetch(&into.da), -403);
        EXPECT_EQ(c->stmt_rows, 0);
        EXPECT_EQ(fetch(&into.da), 100);
        rt_stmt_unlink(&c, state);
    }
    /* a fixed row length that is not positive */
    ASSERT_NO_FATAL_FAILURE(cursor());
    IntInto into;
    ASSERT_TRUE(peer.send(int_row(1) + int_row(2) + done(2) + END));
    EXPECT_EQ(fetch(&into.da), 0);
    c->stmt_rowlen = 0;
    EXPECT_EQ(fetch(&into.da), -403);
    EXPECT_EQ(c->stmt_rows, 0);
}

/* An array receiver whose element size is not positive: -486 before any
** row is used. */
TEST_F(FetchPeer, ArrayElementSizeNotPositive)
{
    memset(conn->caps, 0, sizeof conn->caps);
    ArraySize size(2);
    ASSERT_NO_FATAL_FAILURE(cursor());
    char text[8] = {};
    sqlvar v{};
    v.sqltype = HOST_CHAR;
    v.sqllen = 0;
    v.sqlvalue = text;
    sqlda da{};
    da.sqld = 1;
    da.sqlvarp = &v;
    ASSERT_TRUE(peer.send(int_row(1) + int_row(2) + done(2) + END));
    EXPECT_EQ(fetch(&da), -486);
    EXPECT_EQ(c->stmt_rows, 2);
    EXPECT_EQ(v.sqlvalue, text);
}

/* Rows the server flags with a row-level warning raise sqlwarn4 when they
** are delivered; rows past the map's capacity read as unmarked. */
TEST_F(FetchPeer, RowMapMarksAndItsBound)
{
    memset(conn->caps, 0, sizeof conn->caps);
    ASSERT_NO_FATAL_FAILURE(cursor());
    rt_stmt_rowmap_t *map = rt_stmt_rowmap(c, state);
    ASSERT_NE(map, nullptr);
    map->capacity = 8;
    map->bits = static_cast<uint8_t *>(calloc(2, 1));
    std::string rows;
    for (int i = 0; i < 20; i++) rows += s16(14) + s16(i == 3 ? 0x100 : 0) + s16(4) + s32(i);
    ASSERT_TRUE(peer.send(rows + done(20) + END));
    IntInto into;
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(fetch(&into.da), 0) << i << " " << rt_sqlca()->sqlerrm;
        EXPECT_EQ(into.a[0], i);
        EXPECT_EQ(rt_sqlca()->sqlwarn[4], i == 3 ? 'W' : ' ') << i;
    }
    EXPECT_EQ(fetch(&into.da), 100);
}

/* ================= against the test server ================= */

class FetchServer : public SqliServer
{
  protected:
    void connect_db(const char *db)
    {
        rt_connect(0, RT_CONNECT_NAMED, (std::string("@") + kServer).c_str(), "c", nullptr, 0);
        ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out() << listener.err();
        ASSERT_EQ(rt_execute_immediate_st((std::string("create database ") + db).c_str(), state), 0)
            << rt_sqlca()->sqlerrm;
    }
    void exec(const std::string &sql)
    {
        ASSERT_EQ(rt_execute_immediate_st(sql.c_str(), state), 0) << sql << ": " << rt_sqlca()->sqlerrm;
    }
    /* Rows 1 .. n of (a integer, b char(width)). */
    void table(const char *name, int n, int width)
    {
        ASSERT_NO_FATAL_FAILURE(
            exec(std::string("create table ") + name + " (a integer, b char(" + std::to_string(width) + "))"));
        for (int i = 1; i <= n; i++)
            ASSERT_NO_FATAL_FAILURE(exec(std::string("insert into ") + name + " values (" + std::to_string(i) +
                                         ", 'r" + std::to_string(i) + "')"));
    }
    rt_statement_t *open(const char *name, const char *text, int32_t kind = 0)
    {
        rt_statement_t *cur = rt_stmt_locate_st(1, name, 0, state);
        EXPECT_NE(cur, nullptr);
        const char *pieces[2] = {text, nullptr};
        EXPECT_EQ(rt_stmt_build_cursor(&cur, name, pieces, nullptr, nullptr, kind, nullptr, nullptr, nullptr, -1, 0,
                                       state),
                  0);
        EXPECT_EQ(rt_cursor_open_st(cur, nullptr, nullptr, nullptr, 0, 0, state), 0) << rt_sqlca()->sqlerrm;
        return cur;
    }
    int32_t fetch(rt_statement_t *cur, sqlda *into, int32_t direction = RT_FETCH_NEXT, int32_t position = 0)
    {
        rt_fetch_spec_t spec = {position, direction, 0};
        return rt_cursor_fetch_st(0, cur, nullptr, into, nullptr, &spec, state);
    }
};

/* Three rows come in one request; FETCH 2 and 3 and both 100s need no
** server: it is gone after the first FETCH. */
TEST_P(FetchServer, ThreeRowsThenNoMoreWithoutTraffic)
{
    ASSERT_NO_FATAL_FAILURE(connect_db("f3"));
    ASSERT_NO_FATAL_FAILURE(table("t", 3, 8));
    rt_statement_t *cur = open("c3", "select a from t order by a");
    ASSERT_NE(cur, nullptr);
    IntInto into;
    ASSERT_EQ(fetch(cur, &into.da), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(into.a[0], 1);
    EXPECT_EQ(cur->stmt_rows, 2);
    EXPECT_TRUE(cur->stmt_flags & RT_STMT_END_OF_ROWS);
    EXPECT_EQ(listener.stop(), 0);
    EXPECT_EQ(fetch(cur, &into.da), 0);
    EXPECT_EQ(into.a[0], 2);
    EXPECT_EQ(fetch(cur, &into.da), 0);
    EXPECT_EQ(into.a[0], 3);
    EXPECT_EQ(fetch(cur, &into.da), 100);
    EXPECT_EQ(fetch(cur, &into.da), 100);
    EXPECT_EQ(into.a[0], 3);
}

/* FETCH after FETCH into receivers the program changes in between: other
** host types and lengths in the same descriptor area, another area, then
** the first receivers again. Each row reads as a first row into what the
** receivers are at that FETCH. */
TEST_P(FetchServer, ReceiversChangedBetweenFetches)
{
    ASSERT_NO_FATAL_FAILURE(connect_db("fc"));
    ASSERT_NO_FATAL_FAILURE(table("t", 6, 8));
    rt_statement_t *cur = open("cc", "select a, b from t order by a");
    ASSERT_NE(cur, nullptr);
    int32_t a = 0;
    int64_t along = 0;
    double adouble = 0;
    char b[16];
    int16_t ind[2] = {0, 0};
    sqlvar v[2] = {};
    sqlda da{};
    da.sqld = 2;
    da.sqlvarp = v;
    da.sqldalloc = 2;
    auto receivers = [&](int type0, char *value0, int32_t len0, int type1, int32_t len1) {
        v[0].sqltype = (int16_t)type0;
        v[0].sqllen = len0;
        v[0].sqlvalue = value0;
        v[0].sqlnull = &ind[0];
        v[1].sqltype = (int16_t)type1;
        v[1].sqllen = len1;
        v[1].sqlvalue = b;
        v[1].sqlnull = &ind[1];
        memset(b, '#', sizeof b);
    };
    receivers(HOST_INT, reinterpret_cast<char *>(&a), 4, HOST_CHAR, 9);
    ASSERT_EQ(fetch(cur, &da), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(a, 1);
    EXPECT_STREQ(b, "r1      ");
    ASSERT_EQ(fetch(cur, &da), 0);
    EXPECT_EQ(a, 2);
    EXPECT_STREQ(b, "r2      ");

    /* the same area, other types and a shorter text receiver */
    receivers(HOST_DOUBLE, reinterpret_cast<char *>(&adouble), 8, HOST_CHAR, 3);
    ASSERT_EQ(fetch(cur, &da), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(adouble, 3.0);
    EXPECT_STREQ(b, "r3");
    EXPECT_EQ(ind[1], 8);
    EXPECT_EQ(rt_sqlca()->sqlwarn[1], 'W');
    receivers(HOST_LONG, reinterpret_cast<char *>(&along), 8, HOST_CHAR, 9);
    ASSERT_EQ(fetch(cur, &da), 0);
    EXPECT_EQ(along, 4);
    EXPECT_STREQ(b, "r4      ");
    EXPECT_EQ(ind[1], 0);

    /* another area */
    int16_t s = 0;
    char fixed[8];
    int16_t ind2[2] = {7, 7};
    sqlvar w[2] = {};
    w[0].sqltype = HOST_SHORT;
    w[0].sqllen = 2;
    w[0].sqlvalue = reinterpret_cast<char *>(&s);
    w[0].sqlnull = &ind2[0];
    w[1].sqltype = HOST_FIXCHAR;
    w[1].sqllen = 8;
    w[1].sqlvalue = fixed;
    w[1].sqlnull = &ind2[1];
    sqlda other{};
    other.sqld = 2;
    other.sqlvarp = w;
    other.sqldalloc = 2;
    ASSERT_EQ(fetch(cur, &other), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(s, 5);
    EXPECT_EQ(std::string(fixed, 8), "r5      ");
    EXPECT_EQ(ind2[0], 0);
    EXPECT_EQ(ind2[1], 0);

    /* the first receivers again */
    receivers(HOST_INT, reinterpret_cast<char *>(&a), 4, HOST_CHAR, 9);
    ASSERT_EQ(fetch(cur, &da), 0);
    EXPECT_EQ(a, 6);
    EXPECT_STREQ(b, "r6      ");
    EXPECT_EQ(fetch(cur, &da), 100);
}

/* The refusals: direction other than next on a sequential cursor (-482),
** a cursor not open (-400), a statement that is no SELECT (-488), a
** descriptor name that names nothing (-469). */
TEST_P(FetchServer, Refusals)
{
    ASSERT_NO_FATAL_FAILURE(connect_db("fr"));
    ASSERT_NO_FATAL_FAILURE(table("t", 2, 8));
    rt_statement_t *cur = open("cr", "select a from t");
    ASSERT_NE(cur, nullptr);
    IntInto into;
    EXPECT_EQ(fetch(cur, &into.da, RT_FETCH_FIRST), -482);
    rt_fetch_spec_t spec = {0, RT_FETCH_NEXT, 0};
    EXPECT_EQ(rt_cursor_fetch_st(0, cur, nullptr, nullptr, "nosuch", &spec, state), -469);
    ASSERT_EQ(rt_cursor_close_st(cur, state), 0);
    EXPECT_EQ(fetch(cur, &into.da), -400);
    rt_statement_t *ins = rt_prepare_st("pi", "insert into t values (5, 'x')", nullptr, nullptr, -1, nullptr, 0, state);
    ASSERT_NE(ins, nullptr) << rt_sqlca()->sqlerrm;
    ins->stmt_flags |= RT_STMT_OPEN;
    EXPECT_EQ(fetch(ins, &into.da), -488);
    ins->stmt_flags &= ~RT_STMT_OPEN;
    /* the scalar entry: one-off areas around the lists */
    rt_statement_t *again = open("cr2", "select a from t order by a");
    EXPECT_EQ(rt_cursor_fetch_args(again, 1, &into.v, nullptr, RT_FETCH_NEXT, 0, 0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(into.a[0], 1);
}

/* An array size of 100 with 500-byte rows asks for 32767 bytes and lowers
** the array size to 65 for every later FETCH. */
TEST_P(FetchServer, ArraySizeLowered)
{
    ASSERT_NO_FATAL_FAILURE(connect_db("fa"));
    ASSERT_NO_FATAL_FAILURE(table("t", 140, 496));
    ArraySize size(100);
    rt_statement_t *cur = open("ca", "select a, b from t order by a");
    ASSERT_NE(cur, nullptr);
    EXPECT_EQ(cur->stmt_rowlen, 500);
    std::vector<int32_t> a(100, 0);
    std::vector<char> b(100 * 497, 0);
    sqlvar v[2] = {};
    v[0].sqltype = HOST_INT;
    v[0].sqllen = 4;
    v[0].sqlvalue = reinterpret_cast<char *>(a.data());
    v[1].sqltype = HOST_CHAR;
    v[1].sqllen = 497;
    v[1].sqlvalue = b.data();
    sqlda da{};
    da.sqld = 2;
    da.sqlvarp = v;
    ASSERT_EQ(fetch(cur, &da), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rt_fetch_array_size, 65);
    EXPECT_EQ(cur->stmt_bufsize, 32767);
    EXPECT_EQ(rt_sqlca()->sqlerrd[2], 65);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[64], 65);
    EXPECT_EQ(std::string(&b[64 * 497], 3), "r65");
    EXPECT_EQ(v[0].sqlvalue, reinterpret_cast<char *>(a.data()));
    EXPECT_EQ(v[1].sqlvalue, b.data());
    ASSERT_EQ(fetch(cur, &da), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rt_sqlca()->sqlerrd[2], 65);
    EXPECT_EQ(a[0], 66);
    EXPECT_EQ(rt_fetch_array_size, 65);
    ASSERT_EQ(fetch(cur, &da), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rt_sqlca()->sqlerrd[2], 10);
    EXPECT_EQ(a[9], 140);
    EXPECT_EQ(fetch(cur, &da), 100);
    EXPECT_EQ(rt_sqlca()->sqlerrd[2], 0);
}

/* An array fetch that fails on its third row (a value too large for the
** SMALLINT receiver) leaves every receiver pointer where the program put
** it. */
TEST_P(FetchServer, FailedArrayFetchKeepsReceivers)
{
    ASSERT_NO_FATAL_FAILURE(connect_db("fe"));
    ASSERT_NO_FATAL_FAILURE(exec("create table t (a integer, b integer)"));
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (1, 10)"));
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (2, 20)"));
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (3, 100000)"));
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (4, 40)"));
    ArraySize size(10);
    rt_statement_t *cur = open("ce", "select a, b from t order by a");
    ASSERT_NE(cur, nullptr);
    int32_t a[10] = {};
    int16_t b[10] = {};
    int16_t ai[10] = {}, bi[10] = {};
    sqlvar v[2] = {};
    v[0].sqltype = HOST_INT;
    v[0].sqllen = 4;
    v[0].sqlvalue = reinterpret_cast<char *>(a);
    v[0].sqlnull = ai;
    v[1].sqltype = HOST_SHORT;
    v[1].sqllen = 2;
    v[1].sqlvalue = reinterpret_cast<char *>(b);
    v[1].sqlnull = bi;
    sqlda da{};
    da.sqld = 2;
    da.sqlvarp = v;
    EXPECT_LT(fetch(cur, &da), 0);
    EXPECT_EQ(a[1], 2);
    EXPECT_EQ(b[1], 20);
    EXPECT_EQ(v[0].sqlvalue, reinterpret_cast<char *>(a));
    EXPECT_EQ(v[0].sqlnull, ai);
    EXPECT_EQ(v[1].sqlvalue, reinterpret_cast<char *>(b));
    EXPECT_EQ(v[1].sqlnull, bi);
}

void *no_memory(size_t) { return nullptr; }

/* The array buffer cannot be had: -406 and no buffer left behind in the
** cursor or its prepared statement; the next FETCH makes one. */
TEST_P(FetchServer, ArrayBufferAllocationFailure)
{
    ASSERT_NO_FATAL_FAILURE(connect_db("fm"));
    ASSERT_NO_FATAL_FAILURE(table("t", 30, 496));
    rt_statement_t *p = rt_prepare_st("pm", "select a from t order by a", nullptr, nullptr, -1, nullptr, 0, state);
    ASSERT_NE(p, nullptr) << rt_sqlca()->sqlerrm;
    rt_statement_t *cur = rt_stmt_locate_st(1, "cm", 0, state);
    ASSERT_EQ(rt_cursor_declare_st(cur, "cm", p, 0, 0, state), 0);
    ASSERT_EQ(rt_cursor_open_st(cur, nullptr, nullptr, nullptr, 0, 0, state), 0) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(cur->stmt_rowlen, 4);
    ArraySize size(2000);
    IntInto into(2000);
    rt_fetch_alloc_hook_set(no_memory);
    EXPECT_EQ(fetch(cur, &into.da), -406);
    rt_fetch_alloc_hook_set(nullptr);
    EXPECT_EQ(cur->stmt_buf, nullptr);
    EXPECT_EQ(cur->stmt_bufpos, nullptr);
    if (cur->stmt_link != nullptr) {
        EXPECT_EQ(cur->stmt_link->stmt_buf, nullptr);
    }
    EXPECT_EQ(into.v.sqlvalue, reinterpret_cast<char *>(into.a.data()));
    ASSERT_EQ(fetch(cur, &into.da), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rt_sqlca()->sqlerrd[2], 30);
    EXPECT_EQ(into.a[29], 30);
    EXPECT_EQ(cur->stmt_bufsize, 8000);
}

/* 25 rows with lengths of their own (an LVARCHAR column) come in one
** batch: the length table grows and every row arrives. (Under old records
** the column is fixed-length and the rows come in slots; own-length rows
** under old records are VarcharFormFollowsPadSetting's, unpadded.) */
TEST_P(FetchServer, RowsWithOwnLengthsAllArrive)
{
    ASSERT_NO_FATAL_FAILURE(connect_db("fl"));
    ASSERT_NO_FATAL_FAILURE(exec("create table t (a integer, b lvarchar(300))"));
    for (int i = 1; i <= 25; i++)
        ASSERT_NO_FATAL_FAILURE(
            exec("insert into t values (" + std::to_string(i) + ", '" + std::string((size_t)i, 'x') + "')"));
    rt_statement_t *cur = open("cl", "select a, b from t order by a");
    ASSERT_NE(cur, nullptr);
    /* old records describe the LVARCHAR column by its own code, which is
    ** counted as fixed-length: rows of the row length, several batches */
    bool old_records = std::string(GetParam().hex).rfind("80", 0) == 0;
    EXPECT_EQ(cur->stmt_rowlens_mode != 0, !old_records);
    IntInto into;
    int n = 0;
    int32_t rc;
    while ((rc = fetch(cur, &into.da)) == 0) {
        n++;
        EXPECT_EQ(into.a[0], n);
        if (n == 1 && !old_records) {
            EXPECT_EQ(cur->stmt_rows, 24) << "all rows in one batch";
        }
    }
    EXPECT_EQ(rc, 100) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(n, 25);
}

/* OPTOFC: OPEN sends nothing; the first FETCH carries it out with its own
** request. */
TEST_P(FetchServer, OptofcOpenAtFirstFetch)
{
    trvtest::EnvVar optofc{"OPTOFC", "1"};
    ASSERT_NO_FATAL_FAILURE(connect_db("fo"));
    ASSERT_NO_FATAL_FAILURE(table("t", 3, 8));
    ASSERT_EQ(state->connection->optofc, 1);
    rt_statement_t *cur = open("co", "select a from t order by a");
    ASSERT_NE(cur, nullptr);
    EXPECT_EQ(cur->stmt_open_state, 1);
    EXPECT_FALSE(cur->stmt_flags & RT_STMT_OPEN);
    IntInto into;
    ASSERT_EQ(fetch(cur, &into.da), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(into.a[0], 1);
    EXPECT_TRUE(cur->stmt_flags & RT_STMT_OPEN);
    ASSERT_EQ(fetch(cur, &into.da), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(into.a[0], 2);
    EXPECT_EQ(cur->stmt_open_state, 3);
}

/* QRV_PAD_VARCHAR: under 0 the client reads VARCHAR values by their
** length byte and leaves them unfilled in a CHAR receiver; under 1 (and
** without the setting) they come padded and land blank-filled. The server
** follows the setting its connect request carries, so rows of different
** lengths step right and the column after the VARCHAR reads its own value.
** Each setting runs in a thread of its own, which reads it when its state
** is made. */
TEST_P(FetchServer, VarcharFormFollowsPadSetting)
{
    ASSERT_NO_FATAL_FAILURE(connect_db("fv"));
    ASSERT_NO_FATAL_FAILURE(exec("create table t (a integer, v varchar(10), n integer)"));
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (1, 'abc', 7)"));
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (2, 'abcdefghij', 8)"));
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (3, NULL, 9)"));
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (4, '', 10)"));
    ASSERT_EQ(rt_disconnect(RT_DISC_ALL, nullptr, 0, 0), 0);
    struct Row {
        std::string v;
        int16_t ind;
        int32_t n;
    };
    const std::string blanks(10, ' ');
    const std::vector<Row> unpadded = {{"abc", 0, 7}, {"abcdefghij", 0, 8}, {"", -1, 9}, {"", 0, 10}};
    const std::vector<Row> padded = {
        {"abc" + blanks.substr(3), 0, 7}, {"abcdefghij", 0, 8}, {"", -1, 9}, {blanks, 0, 10}};
    const struct {
        const char *setting;
        const std::vector<Row> *want;
    } cases[] = {{"0", &unpadded}, {"1", &padded}, {nullptr, &padded}};
    for (const auto &c : cases) {
        trvtest::EnvVar pad{"QRV_PAD_VARCHAR", c.setting};
        std::vector<Row> got;
        std::string failure;
        int32_t last = 0;
        std::thread([&] {
            if (rt_thread_state() == nullptr) return;
            rt_sql_state_t *st = rt_sql_state();
            rt_connect(0, RT_CONNECT_NAMED, (std::string("@") + kServer).c_str(), "pv", nullptr, 0);
            if (rt_sqlca()->sqlcode != 0 || rt_execute_immediate_st("database fv", st) != 0) {
                failure = rt_sqlca()->sqlerrm;
                return;
            }
            rt_statement_t *cur = rt_stmt_locate_st(1, "cv", 0, st);
            const char *pieces[2] = {"select v, n from t order by a", nullptr};
            if (rt_stmt_build_cursor(&cur, "cv", pieces, nullptr, nullptr, 0, nullptr, nullptr, nullptr, -1, 0, st) !=
                    0 ||
                rt_cursor_open_st(cur, nullptr, nullptr, nullptr, 0, 0, st) != 0) {
                failure = rt_sqlca()->sqlerrm;
                return;
            }
            char v[11];
            int32_t n = 0;
            int16_t ind[2] = {0, 0};
            sqlvar vars[2] = {};
            vars[0].sqltype = HOST_CHAR;
            vars[0].sqllen = sizeof v;
            vars[0].sqlvalue = v;
            vars[0].sqlnull = &ind[0];
            vars[1].sqltype = HOST_INT;
            vars[1].sqllen = 4;
            vars[1].sqlvalue = reinterpret_cast<char *>(&n);
            vars[1].sqlnull = &ind[1];
            sqlda into{};
            into.sqld = 2;
            into.sqlvarp = vars;
            rt_fetch_spec_t spec = {0, RT_FETCH_NEXT, 0};
            for (int i = 0; i < 10; i++) {
                memset(v, 'Z', sizeof v);
                n = -99;
                last = rt_cursor_fetch_st(0, cur, nullptr, &into, nullptr, &spec, st);
                if (last != 0) break;
                got.push_back({std::string(v, strnlen(v, sizeof v)), ind[0], n});
            }
            if (last != 100) failure = rt_sqlca()->sqlerrm;
            rt_cursor_close_st(cur, st);
            rt_disconnect(RT_DISC_ALL, nullptr, 0, 0);
        }).join();
        const char *name = c.setting != nullptr ? c.setting : "unset";
        EXPECT_EQ(last, 100) << name << ": " << failure;
        ASSERT_EQ(got.size(), c.want->size()) << name;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].v, (*c.want)[i].v) << name << " row " << i;
            EXPECT_EQ(got[i].ind, (*c.want)[i].ind) << name << " row " << i;
            EXPECT_EQ(got[i].n, (*c.want)[i].n) << name << " row " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Caps, FetchServer,
                         ::testing::Values(CapsCase{"NewRecordsLongLengths", "EA7AA00024225603"},
                                           CapsCase{"OldRecordsShortLengths", "8030200000000000"}),
                         [](const ::testing::TestParamInfo<CapsCase> &i) { return std::string(i.param.name); });

/* FET_BUF_SIZE 100000: 32767 bytes without capability byte 7 bit 0x01,
** 100000 with it. */
class FetchBufferSize : public FetchServer
{
};

TEST_P(FetchBufferSize, FetBufSize)
{
    trvtest::EnvVar fet{"FET_BUF_SIZE", "100000"};
    bool big = GetParam().hex[15] == '3';
    ASSERT_NO_FATAL_FAILURE(connect_db("fb"));
    ASSERT_NO_FATAL_FAILURE(table("t", 120, 996));
    rt_statement_t *cur = open("cb", "select a, b from t order by a");
    ASSERT_NE(cur, nullptr);
    EXPECT_EQ(cur->stmt_rowlen, 1000);
    IntInto into;
    ASSERT_EQ(fetch(cur, &into.da), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(cur->stmt_bufsize, big ? 100000 : 32767);
    EXPECT_EQ(cur->stmt_rows + 1, big ? 100 : 32);
    int n = 1;
    while (fetch(cur, &into.da) == 0) n++;
    EXPECT_EQ(sqlcode(), 100);
    EXPECT_EQ(n, 120);
}

INSTANTIATE_TEST_SUITE_P(Caps, FetchBufferSize,
                         ::testing::Values(CapsCase{"Byte7Bit01", "EA7AA00024225603"},
                                           CapsCase{"NoByte7Bit01", "EA7AA00024225602"}),
                         [](const ::testing::TestParamInfo<CapsCase> &i) { return std::string(i.param.name); });

/* A server that takes no array size fills the buffer: an array fetch into
** LVARCHAR receivers delivers the array size and leaves the rest buffered;
** into others it is -1831. */
class FetchNoArraySize : public FetchServer
{
};

TEST_P(FetchNoArraySize, ArrayLeavesRowsBuffered)
{
    ASSERT_NO_FATAL_FAILURE(connect_db("fn"));
    ASSERT_NO_FATAL_FAILURE(exec("create table t (b lvarchar(300))"));
    for (int i = 1; i <= 10; i++)
        ASSERT_NO_FATAL_FAILURE(exec("insert into t values ('v" + std::to_string(i) + "')"));
    ArraySize size(3);
    rt_statement_t *cur = open("cn", "select b from t order by b");
    ASSERT_NE(cur, nullptr);
    char text[3][40] = {};
    sqlvar v{};
    v.sqltype = 119;
    v.sqllen = 40;
    v.sqlvalue = &text[0][0];
    sqlda da{};
    da.sqld = 1;
    da.sqlvarp = &v;
    ASSERT_EQ(fetch(cur, &da), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rt_sqlca()->sqlerrd[2], 3);
    EXPECT_EQ(cur->stmt_rows, 7);
    EXPECT_STREQ(text[0], "v1");
    EXPECT_STREQ(text[2], "v2");
    ASSERT_EQ(fetch(cur, &da), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(cur->stmt_rows, 4);
    EXPECT_STREQ(text[0], "v3");
    EXPECT_EQ(v.sqlvalue, &text[0][0]);

    /* the same rows behind an INTEGER receiver: -1831, receivers kept */
    ASSERT_NO_FATAL_FAILURE(exec("create table u (a integer, b lvarchar(300))"));
    for (int i = 1; i <= 5; i++)
        ASSERT_NO_FATAL_FAILURE(exec("insert into u values (" + std::to_string(i) + ", 'w')"));
    rt_statement_t *other = open("cu", "select a, b from u");
    IntInto into(3);
    sqlvar two[2] = {into.v, v};
    sqlda both{};
    both.sqld = 2;
    both.sqlvarp = two;
    EXPECT_EQ(fetch(other, &both), -1831);
    EXPECT_EQ(two[0].sqlvalue, reinterpret_cast<char *>(into.a.data()));
}

INSTANTIATE_TEST_SUITE_P(Caps, FetchNoArraySize, ::testing::Values(CapsCase{"NoArraySize", "EA3AA00024225603"}),
                         [](const ::testing::TestParamInfo<CapsCase> &i) { return std::string(i.param.name); });

/* Two threads fetch on their own connections while a third stores new
** array sizes: every FETCH reads the size once; results are known codes. */
TEST_P(FetchServer, ThreadsFetchWhileArraySizeChanges)
{
    ASSERT_NO_FATAL_FAILURE(connect_db("ft"));
    ASSERT_NO_FATAL_FAILURE(table("t", 40, 8));
    ASSERT_EQ(rt_disconnect(RT_DISC_ALL, nullptr, 0, 0), 0);
    std::atomic<bool> stop{false};
    std::latch started(3);
    std::atomic<int> bad{0};
    auto fetcher = [&](int id) {
        ASSERT_NE(rt_thread_state(), nullptr);
        rt_sql_state_t *st = rt_sql_state();
        std::string name = "t" + std::to_string(id);
        rt_connect(0, RT_CONNECT_NAMED, (std::string("@") + kServer).c_str(), name.c_str(), nullptr, 0);
        if (rt_sqlca()->sqlcode != 0 || rt_execute_immediate_st("database ft", st) != 0) {
            bad++;
            started.count_down();
            return;
        }
        started.arrive_and_wait();
        for (int round = 0; round < 5; round++) {
            rt_statement_t *cur = rt_stmt_locate_st(1, "ct", 0, st);
            const char *pieces[2] = {"select a from t", nullptr};
            if (rt_stmt_build_cursor(&cur, "ct", pieces, nullptr, nullptr, 0, nullptr, nullptr, nullptr, -1, 0, st) !=
                    0 ||
                rt_cursor_open_st(cur, nullptr, nullptr, nullptr, 0, 0, st) != 0) {
                bad++;
                break;
            }
            IntInto into(16);
            rt_fetch_spec_t spec = {0, RT_FETCH_NEXT, 0};
            int32_t rc;
            while ((rc = rt_cursor_fetch_st(0, cur, nullptr, &into.da, nullptr, &spec, st)) == 0) {
            }
            if (rc != 100 && rc != -1831) bad++;
            if (into.v.sqlvalue != reinterpret_cast<char *>(into.a.data())) bad++;
            rt_cursor_close_st(cur, st);
        }
        rt_disconnect(RT_DISC_ALL, nullptr, 0, 0);
    };
    std::thread t1(fetcher, 1), t2(fetcher, 2);
    std::thread setter([&] {
        started.arrive_and_wait();
        const int16_t sizes[] = {0, 1, 4, 16, 3, 0};
        for (int i = 0; !stop.load(); i++) rt_fetch_array_size_set(sizes[i % 6]);
    });
    t1.join();
    t2.join();
    stop = true;
    setter.join();
    rt_fetch_array_size_set(0);
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
