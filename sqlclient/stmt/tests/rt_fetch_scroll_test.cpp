/*
** The scroll fetch: moves served from a buffer of ten rows without traffic
** and the moves that ask the server (against the scripted loopback peer,
** where an unexpected request would find no reply), a request that finds
** no row keeping the old buffer, a failed request after rows arrived, a
** relative move past 2^31 - 1; and the seven directions against the built
** test server with fixed and variable-length rows.
*/
#include <gtest/gtest.h>

#include "sqlclient/stmt/tests/sqli_server_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/sqli_vardesc.h"

namespace
{

using namespace sqlitest;

const std::string END = s16(12);

std::string int_row(int32_t v) { return s16(14) + s16(0) + s16(4) + s32(v); }
std::string done(int32_t rows) { return s16(15) + s16(0) + s32(rows) + s32(0) + s32(0); }
std::string first_row(int32_t n) { return s16(25) + s32(n); }
std::string scroll(int dir, int32_t pos) { return s16(4) + s16(7) + s16(23) + s16(dir) + s32(pos) + s16(4096) + END; }

class ScrollPeer : public SqliCurrent
{
  protected:
    rt_statement_t *c = nullptr;

    void TearDown() override
    {
        if (c != nullptr) rt_stmt_unlink(&c, state);
        SqliCurrent::TearDown();
    }
    int32_t value = -1;
    int16_t ind = 0;
    sqlvar v{};
    sqlda da{};

    void SetUp() override
    {
        SqliCurrent::SetUp();
        memset(conn->caps, 0, sizeof conn->caps);
        v.sqltype = HOST_INT;
        v.sqllen = 4;
        v.sqlvalue = reinterpret_cast<char *>(&value);
        v.sqlnull = &ind;
        da.sqld = 1;
        da.sqlvarp = &v;
        c = rt_stmt_locate_st(1, "sc", 0, state);
        ASSERT_NE(c, nullptr);
        c->stmt_type = 2;
        c->stmt_id = 7;
        c->stmt_flags |= RT_STMT_OPEN | RT_STMT_HAS_STATEMENT | RT_STMT_SCROLL;
        rt_colrec_t *recs = static_cast<rt_colrec_t *>(rt_colrecs_new(nullptr, 1));
        ASSERT_NE(recs, nullptr);
        recs[0].type = 2;
        recs[0].length = 4;
        c->stmt_coldesc = recs;
        c->stmt_ncols = 1;
        c->stmt_rowlen = 4;
        c->stmt_bufsize = 4096;
        c->stmt_buf = static_cast<uint8_t *>(malloc(4096));
        c->stmt_bufpos = c->stmt_buf;
    }
    /* FETCH in direction dir: the sqlcode; value holds the row. */
    int32_t fetch(int32_t dir, int32_t pos = 0)
    {
        value = -1;
        rt_fetch_spec_t spec = {pos, dir, 0};
        return rt_cursor_fetch_st(0, c, nullptr, &da, nullptr, &spec, state);
    }
    /* Rows first .. first + n - 1 (values the row numbers), reply 25. */
    static std::string rows(int32_t first, int32_t n, bool end)
    {
        std::string r;
        for (int32_t i = 0; i < n; i++) r += int_row(first + i);
        r += first_row(first);
        if (end) r += done(n);
        return r + END;
    }
};

/* The moves of the ten-row buffer: previous, absolute 8, relative -8 and
** absolute 0 cost nothing; last always asks. */
TEST_F(ScrollPeer, TenRowBuffer)
{
    EXPECT_EQ(fetch(RT_FETCH_CURRENT), -423) << "no row fetched yet";
    ASSERT_TRUE(peer.send(rows(1, 10, false)));
    for (int i = 1; i <= 5; i++) {
        ASSERT_EQ(fetch(RT_FETCH_NEXT), 0) << rt_sqlca()->sqlerrm;
        EXPECT_EQ(value, i);
    }
    EXPECT_EQ(client_sent(scroll(1, 0).size()), scroll(1, 0));
    EXPECT_EQ(fetch(RT_FETCH_PREVIOUS), 0);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(fetch(RT_FETCH_ABSOLUTE, 8), 0);
    EXPECT_EQ(value, 8);
    EXPECT_EQ(fetch(RT_FETCH_RELATIVE, -8), 100);
    EXPECT_EQ(fetch(RT_FETCH_ABSOLUTE, 0), 100);
    EXPECT_EQ(fetch(RT_FETCH_CURRENT), 0);
    EXPECT_EQ(value, 8);
    EXPECT_EQ(fetch(RT_FETCH_FIRST), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(fetch(RT_FETCH_RELATIVE, 9), 0);
    EXPECT_EQ(value, 10);
    EXPECT_EQ(fetch(RT_FETCH_RELATIVE, 0), 0);
    EXPECT_EQ(value, 10);
    /* past 2^31 - 1 from the current row: no request */
    EXPECT_EQ(fetch(RT_FETCH_RELATIVE, INT32_MAX), 100);
    EXPECT_EQ(fetch(RT_FETCH_PREVIOUS), 0);
    EXPECT_EQ(value, 9);

    ASSERT_TRUE(peer.send(rows(20, 1, true)));
    EXPECT_EQ(fetch(RT_FETCH_LAST), 0);
    EXPECT_EQ(value, 20);
    EXPECT_EQ(client_sent(scroll(4, 0).size()), scroll(4, 0));
    ASSERT_TRUE(peer.send(rows(20, 1, true)));
    EXPECT_EQ(fetch(RT_FETCH_LAST), 0) << "last is never served from the buffer";
    EXPECT_EQ(client_sent(scroll(4, 0).size()), scroll(4, 0));

    /* a request that finds no row keeps the buffer and the position */
    ASSERT_TRUE(peer.send(done(0) + END));
    EXPECT_EQ(fetch(RT_FETCH_ABSOLUTE, 25), 100);
    EXPECT_EQ(client_sent(scroll(6, 25).size()), scroll(6, 25));
    EXPECT_EQ(fetch(RT_FETCH_CURRENT), 0);
    EXPECT_EQ(value, 20);
}

/* Rows arrived, then the request failed: the old rows are overwritten, so
** nothing is served from the buffer any more. */
TEST_F(ScrollPeer, FailedRequestAfterTwoRows)
{
    ASSERT_TRUE(peer.send(rows(1, 5, false)));
    ASSERT_EQ(fetch(RT_FETCH_NEXT), 0);
    ASSERT_EQ(fetch(RT_FETCH_NEXT), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(client_sent(scroll(1, 0).size()), scroll(1, 0));
    std::string error = s16(13) + s16((uint16_t)-244) + s16(0) + s16(0) + counted("");
    ASSERT_TRUE(peer.send(int_row(40) + int_row(41) + error + END));
    EXPECT_EQ(fetch(RT_FETCH_ABSOLUTE, 40), -244);
    EXPECT_EQ(client_sent(scroll(6, 40).size()), scroll(6, 40));
    EXPECT_EQ(c->stmt_rows, 0);
    EXPECT_EQ(c->stmt_fetchpos[0], 0);
    EXPECT_EQ(fetch(RT_FETCH_CURRENT), -423);
    EXPECT_NE(value, 40);

    /* without a row before the failure the old buffer serves on */
    ASSERT_TRUE(peer.send(rows(1, 5, false)));
    ASSERT_EQ(fetch(RT_FETCH_FIRST), 0);
    EXPECT_EQ(client_sent(scroll(6, 1).size()), scroll(6, 1));
    ASSERT_EQ(fetch(RT_FETCH_NEXT), 0);
    ASSERT_TRUE(peer.send(error + END));
    EXPECT_EQ(fetch(RT_FETCH_LAST), -244);
    EXPECT_EQ(client_sent(scroll(4, 0).size()), scroll(4, 0));
    EXPECT_EQ(fetch(RT_FETCH_CURRENT), 0);
    EXPECT_EQ(value, 2);
}

/* A scroll request whose new row-length table cannot be made: -406 before
** anything is sent, and the old rows, their table and the position serve
** on; the next request is the next thing that goes out. */
void *no_table(void *, size_t) { return nullptr; }

TEST_F(ScrollPeer, LengthTableWithoutMemory)
{
    c->stmt_rowlens_mode = 1;
    ASSERT_TRUE(peer.send(rows(1, 5, false)));
    ASSERT_EQ(fetch(RT_FETCH_NEXT), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(value, 1);
    EXPECT_EQ(client_sent(scroll(1, 0).size()), scroll(1, 0));
    ASSERT_NE(c->stmt_putlens, nullptr);
    const int32_t *table = c->stmt_putlens;

    rt_putlens_alloc_hook_set(no_table);
    int32_t code = fetch(RT_FETCH_ABSOLUTE, 40);
    rt_putlens_alloc_hook_set(nullptr);
    EXPECT_EQ(code, -406);
    EXPECT_EQ(c->stmt_putlens, table);
    EXPECT_EQ(c->stmt_rows, 4) << "the rows after the current one are still there";
    EXPECT_EQ(fetch(RT_FETCH_CURRENT), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(fetch(RT_FETCH_NEXT), 0);
    EXPECT_EQ(value, 2);

    ASSERT_TRUE(peer.send(rows(40, 1, true)));
    EXPECT_EQ(fetch(RT_FETCH_ABSOLUTE, 40), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(value, 40);
    EXPECT_EQ(client_sent(scroll(6, 40).size()), scroll(6, 40));
}

/* Rows of different lengths under the no-padding setting: the next and the
** current row come from the buffer, a move backward is asked of the
** server (rows without a kept length cannot be stepped over backward). */
TEST_F(ScrollPeer, NoPaddingRowsMoveBackwardByRequest)
{
    /* The thread reads QRV_PAD_VARCHAR once into its block: the 0 of this
    ** case is forgotten at its end, so that the later cases of the same
    ** process read their own setting. */
    struct ForgetPadWord {
        ~ForgetPadWord()
        {
            rt_thread_block_t *b = rt_thread_state();
            if (b != nullptr && b->general != nullptr) b->general->last_word = -1;
        }
    } forget_pad;
    trvtest::EnvVar pad{"QRV_PAD_VARCHAR", "0"};
    state->flags |= RT_SF_NO_PAD_VARCHAR;
    rt_colrec_t *recs = static_cast<rt_colrec_t *>(c->stmt_coldesc);
    recs[0].type = 13;
    recs[0].length = 20;
    c->stmt_rowlen = 21;
    char text[21] = {};
    v.sqltype = HOST_CHAR;
    v.sqllen = sizeof text;
    v.sqlvalue = text;
    auto row = [](const std::string &t) {
        std::string image = std::string(1, (char)t.size()) + t;
        return s16(14) + s16(0) + s16((int)image.size()) + padded(image);
    };
    ASSERT_TRUE(peer.send(row("a") + row("bbb") + row("cc") + first_row(1) + END));
    const char *want[] = {"a", "bbb", "cc"};
    for (const char *w : want) {
        ASSERT_EQ(fetch(RT_FETCH_NEXT), 0) << rt_sqlca()->sqlerrm;
        EXPECT_STREQ(text, w);
    }
    EXPECT_EQ(client_sent(scroll(1, 0).size()), scroll(1, 0));
    EXPECT_EQ(fetch(RT_FETCH_CURRENT), 0);
    EXPECT_STREQ(text, "cc");
    ASSERT_TRUE(peer.send(row("bbb") + row("cc") + first_row(2) + done(2) + END));
    EXPECT_EQ(fetch(RT_FETCH_PREVIOUS), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(client_sent(scroll(2, 0).size()), scroll(2, 0));
    EXPECT_STREQ(text, "bbb");
    EXPECT_EQ(fetch(RT_FETCH_ABSOLUTE, 3), 0) << "the next row: from the buffer";
    EXPECT_STREQ(text, "cc");
    state->flags &= ~RT_SF_NO_PAD_VARCHAR;
}

/* The same moves against the server, with rows of a fixed length (ten to a
** buffer) and with lengths of their own. */
class ScrollServer : public SqliServer
{
  protected:
    int32_t value = -1;
    sqlvar v{};
    sqlda da{};

    void SetUp() override
    {
        SqliServer::SetUp();
        v.sqltype = HOST_INT;
        v.sqllen = 4;
        v.sqlvalue = reinterpret_cast<char *>(&value);
        da.sqld = 1;
        da.sqlvarp = &v;
    }
    void exec(const std::string &sql)
    {
        ASSERT_EQ(rt_execute_immediate_st(sql.c_str(), state), 0) << sql << ": " << rt_sqlca()->sqlerrm;
    }
    int32_t fetch(rt_statement_t *cur, int32_t dir, int32_t pos = 0)
    {
        value = -1;
        rt_fetch_spec_t spec = {pos, dir, 0};
        return rt_cursor_fetch_st(0, cur, nullptr, &da, nullptr, &spec, state);
    }
};

TEST_P(ScrollServer, SevenDirections)
{
    rt_connect(0, RT_CONNECT_NAMED, (std::string("@") + kServer).c_str(), "c", nullptr, 0);
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out() << listener.err();
    ASSERT_NO_FATAL_FAILURE(exec("create database fs"));
    struct Case {
        const char *name;
        const char *column;
        int32_t rows_per_buffer;
    } cases[] = {{"fixed", "char(396)", 10}, {"own lengths", "lvarchar(300)", 0}};
    bool new_records = std::string(GetParam().hex).rfind("80", 0) != 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        if (k.rows_per_buffer == 0 && !new_records) continue; /* LVARCHAR needs new records */
        ASSERT_NO_FATAL_FAILURE(exec(std::string("create table t (a integer, b ") + k.column + ")"));
        for (int i = 1; i <= 20; i++)
            ASSERT_NO_FATAL_FAILURE(
                exec("insert into t values (" + std::to_string(i) + ", '" + std::string((size_t)(i * 7), 'z') + "')"));
        rt_statement_t *cur = rt_stmt_locate_st(1, "sc", 0, state);
        const char *pieces[2] = {"select a, b from t order by a", nullptr};
        ASSERT_EQ(rt_stmt_build_cursor(&cur, "sc", pieces, nullptr, nullptr, RT_CURSOR_SCROLL, nullptr, nullptr,
                                       nullptr, -1, 0, state),
                  0);
        ASSERT_EQ(rt_cursor_open_st(cur, nullptr, nullptr, nullptr, 0, 0, state), 0) << rt_sqlca()->sqlerrm;
        EXPECT_EQ(fetch(cur, RT_FETCH_CURRENT), -423);
        for (int i = 1; i <= 5; i++) {
            ASSERT_EQ(fetch(cur, RT_FETCH_NEXT), 0) << rt_sqlca()->sqlerrm;
            EXPECT_EQ(value, i);
        }
        if (k.rows_per_buffer != 0) {
            EXPECT_EQ(cur->stmt_fetchpos[1], k.rows_per_buffer);
        } else {
            EXPECT_NE(cur->stmt_rowlens_mode, 0);
        }
        EXPECT_EQ(fetch(cur, RT_FETCH_PREVIOUS), 0);
        EXPECT_EQ(value, 4);
        EXPECT_EQ(fetch(cur, RT_FETCH_ABSOLUTE, 8), 0);
        EXPECT_EQ(value, 8);
        EXPECT_EQ(fetch(cur, RT_FETCH_RELATIVE, -8), 100);
        EXPECT_EQ(fetch(cur, RT_FETCH_RELATIVE, -2), 0);
        EXPECT_EQ(value, 6);
        EXPECT_EQ(fetch(cur, RT_FETCH_ABSOLUTE, 0), 100);
        EXPECT_EQ(fetch(cur, RT_FETCH_LAST), 0) << rt_sqlca()->sqlerrm;
        EXPECT_EQ(value, 20);
        EXPECT_EQ(fetch(cur, RT_FETCH_ABSOLUTE, 30), 100);
        EXPECT_EQ(fetch(cur, RT_FETCH_CURRENT), 0);
        EXPECT_EQ(value, 20);
        EXPECT_EQ(fetch(cur, RT_FETCH_PREVIOUS), 0) << rt_sqlca()->sqlerrm;
        EXPECT_EQ(value, 19);
        EXPECT_EQ(fetch(cur, RT_FETCH_FIRST), 0) << rt_sqlca()->sqlerrm;
        EXPECT_EQ(value, 1);
        EXPECT_EQ(fetch(cur, RT_FETCH_RELATIVE, 12), 0) << rt_sqlca()->sqlerrm;
        EXPECT_EQ(value, 13);
        EXPECT_EQ(fetch(cur, RT_FETCH_ABSOLUTE, 12), 0) << rt_sqlca()->sqlerrm;
        EXPECT_EQ(value, 12);
        ASSERT_EQ(rt_cursor_close_st(cur, state), 0);
        ASSERT_EQ(rt_cursor_free_st(cur, state), 0);
        ASSERT_NO_FATAL_FAILURE(exec("drop table t"));
    }
}

INSTANTIATE_TEST_SUITE_P(Caps, ScrollServer,
                         ::testing::Values(CapsCase{"NewRecordsLongLengths", "EA7AA00024225603"},
                                           CapsCase{"OldRecordsShortLengths", "8030200000000000"}),
                         [](const ::testing::TestParamInfo<CapsCase> &i) { return std::string(i.param.name); });

} // namespace
