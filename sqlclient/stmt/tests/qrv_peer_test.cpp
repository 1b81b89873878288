/*
** The public entries against the scripted loopback peer, for the bytes on
** the wire: the stream entries writing and reading on the current
** connection's stream, the fetch-buffer size stored through its address
** entry carried by the next FETCH request, and a by-reference entry called
** from the program's break callback while a by-reference FETCH waits for
** its reply (the peer sends the reply only from inside the callback).
*/
#include <gtest/gtest.h>

#include "sqlclient/stmt/tests/sqli_peer.h"

#include "sqlclient/stmt/qrv_api.h"

#include <cstring>
#include <string>

#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/rt_fetch.h"

namespace
{

using namespace sqlitest;

const std::string END = s16(12);

class QrvPeer : public SqliCurrent
{
  protected:
    rt_statement_t *c = nullptr;

    void TearDown() override
    {
        *qrv_fetch_buf_size() = 4096;
        if (c != nullptr) rt_stmt_unlink(&c, state);
        SqliCurrent::TearDown();
    }

    /* An open cursor "fc" (statement id 7) of one INTEGER column. */
    void cursor(int32_t bufsize)
    {
        c = rt_stmt_locate_st(1, "fc", 0, state);
        ASSERT_NE(c, nullptr);
        c->stmt_type = 2;
        c->stmt_id = 7;
        c->stmt_flags |= RT_STMT_OPEN | RT_STMT_HAS_STATEMENT;
        rt_colrec_t *recs = static_cast<rt_colrec_t *>(rt_colrecs_new(nullptr, 1));
        ASSERT_NE(recs, nullptr);
        recs[0].type = 2;
        recs[0].length = 4;
        recs[0].col_offset = 0;
        c->stmt_coldesc = recs;
        c->stmt_ncols = 1;
        c->stmt_rowlen = 4;
        c->stmt_bufsize = bufsize;
        c->stmt_buf = bufsize > 0 ? static_cast<uint8_t *>(malloc((size_t)bufsize)) : nullptr;
        c->stmt_bufpos = c->stmt_buf;
    }
};

std::string int_row(int32_t v) { return s16(14) + s16(0) + s16(4) + s32(v); }
std::string done(int32_t rows) { return s16(15) + s16(0) + s32(rows) + s32(0) + s32(0); }

/* The put entries write the stream routines' bytes; flush sends them. */
TEST_F(QrvPeer, StreamEntriesWriteGoldenBytes)
{
    EXPECT_EQ(qrv_sqli_put_short(-2), 0);
    EXPECT_EQ(qrv_sqli_put_ushort(0xFFFE), 0);
    EXPECT_EQ(qrv_sqli_put_long(0x01020304), 0);
    EXPECT_EQ(qrv_sqli_put_padded("abc", 3), 0);
    EXPECT_EQ(qrv_sqli_put_bytes("xy", 2), 0);
    EXPECT_EQ(qrv_sqli_flush(), 0);
    expect_sent(bytes({0xFF, 0xFE, 0xFF, 0xFE, 1, 2, 3, 4, 'a', 'b', 'c', 0, 'x', 'y'}));
    EXPECT_EQ(state->byref_switch, 0);
}

/* The get entries return what they read; the others 0. */
TEST_F(QrvPeer, StreamEntriesRead)
{
    ASSERT_TRUE(peer.send(s16(-3) + s32(70000) + "pq" + bytes({'r', 0}) + s16(1) + s16(2) + "zz" + s16(9)));
    EXPECT_EQ(qrv_sqli_get_short(), -3);
    EXPECT_EQ(qrv_sqli_get_long(), 70000);
    char buf[4] = {};
    EXPECT_EQ(qrv_sqli_get_padded(buf, 3), 0);
    EXPECT_EQ(std::string(buf, 3), "pqr");
    EXPECT_EQ(qrv_sqli_skip_shorts(2), 0);
    EXPECT_EQ(qrv_sqli_skip(2), 0);
    EXPECT_EQ(qrv_sqli_get_short(), 9);
}

/* 20000 stored through the address entry is the size the next message 9
** carries (a cursor whose buffer size is chosen at its first FETCH). */
TEST_F(QrvPeer, FetchBufferSizeEntryReachesTheRequest)
{
    int16_t *size = qrv_fetch_buf_size();
    ASSERT_EQ(size, qrv_fetch_buf_size());
    *size = 20000;
    memset(conn->caps, 0, sizeof conn->caps);
    conn->caps[0] = 0x80;
    conn->optofc = 1;
    state->flags |= RT_SF_DEFERRED_PREPARE;
    ASSERT_NO_FATAL_FAILURE(cursor(0));
    c->stmt_open_state = 3;
    int32_t v = 0;
    sqlvar var{};
    var.sqltype = HOST_INT;
    var.sqllen = 4;
    var.sqlvalue = reinterpret_cast<char *>(&v);
    sqlda into{};
    into.sqld = 1;
    into.sqlvarp = &var;
    ASSERT_TRUE(peer.send(done(0) + END));
    EXPECT_EQ(rt_fetch_request(c, &into, 0, 0, nullptr, state), 100);
    std::string want = s16(4) + s16(7) + s16(9) + s16(20000) + END;
    EXPECT_EQ(client_sent(want.size()), want);
    EXPECT_EQ(c->stmt_bufsize, 20000);
    state->flags &= ~RT_SF_DEFERRED_PREPARE;
    conn->optofc = 0;
}

/* What the break callback saw, and the peer it releases. */
LoopbackPeer *g_peer = nullptr;
std::string g_reply;
int32_t g_calls = 0, g_flag_inside = -1, g_flag_after = -1, g_date = 0;

int32_t on_break(int32_t status)
{
    if (status != 1) return 0;
    g_calls++;
    g_flag_inside = rt_sql_state()->byref_switch;
    qrv_hostref_date_today(&g_date);
    g_flag_after = rt_sql_state()->byref_switch;
    EXPECT_TRUE(g_peer->send(g_reply));
    return 0;
}

/* The callback's by-reference entry leaves the outer FETCH's flag set, and
** the row still reaches the by-reference receiver. */
TEST_F(QrvPeer, ByReferenceEntryInsideTheBreakCallback)
{
    memset(conn->caps, 0, sizeof conn->caps);
    ASSERT_NO_FATAL_FAILURE(cursor(4096));
    g_peer = &peer;
    g_reply = int_row(-2) + done(1) + END;
    g_calls = 0;
    ASSERT_EQ(qrv_set_break_callback(1000, on_break), 0) << rt_sqlca()->sqlerrm;

    int32_t one = 1, zero = 0, next = RT_FETCH_NEXT, t230 = 230, l4 = 4;
    uint8_t be[4] = {};
    qrv_hostref_outputs_begin(&one);
    ASSERT_EQ(qrv_hostref_bind_output_noind(&t230, be, &l4), 0);
    std::string name = "fc", blank = "  ";
    int32_t nl = 2, bl = 2;
    EXPECT_EQ(qrv_hostref_fetch(name.data(), &one, &zero, &next, &zero, &zero, blank.data(), &nl, &bl), 0)
        << rt_sqlca()->sqlerrm;
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_flag_inside, 1);
    EXPECT_EQ(g_flag_after, 1) << "the outer FETCH's mode stays";
    int32_t today = 0;
    date_today(&today);
    EXPECT_EQ(g_date, today);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(be), 4), std::string("\xFF\xFF\xFF\xFE", 4));
    EXPECT_EQ(state->byref_switch, 0);
    std::string want = s16(4) + s16(7) + s16(9) + s16(4096) + END;
    EXPECT_EQ(client_sent(want.size()), want);
    EXPECT_EQ(qrv_set_break_callback(-1, nullptr), 0);
    g_peer = nullptr;
}

} // namespace
