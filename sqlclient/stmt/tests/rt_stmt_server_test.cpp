/*
** PREPARE, EXECUTE, EXECUTE IMMEDIATE, the cursor calls and DESCRIBE
** against the built test server (SQLite underneath) over loopback TCP,
** with new and old column records: tables made with EXECUTE IMMEDIATE,
** INSERTs prepared and executed with values of every basic type and read
** back with SQLite itself, cursors through their lifecycles, DESCRIBE into
** new areas and into a named descriptor area, and a syntax error that
** frees the statement.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "sqlclient/stmt/tests/sqli_server_fixture.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "oslib/nt_security.h"
#include "registry/reg_layer.h"
#include "sqlclient/core/rt_conncalls.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_describe.h"
#include "sqlclient/stmt/rt_disconnect.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/rt_sysdesc.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_values.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"
#include "testsupport/listener_child.h"
#include "testsupport/server_security.h"
#include "testsupport/test_db_open.h"

namespace
{

using namespace sqlitest;

/* The same world as the describe and value tests against the server. */
class StmtServer : public SqliServer
{
};

void connect_ok(StmtServer *t)
{
    rt_connect(0, RT_CONNECT_NAMED, (std::string("@") + kServer).c_str(), "c", nullptr, 0);
    ASSERT_EQ(t->sqlcode(), 0) << rt_sqlca()->sqlerrm << t->listener.out() << t->listener.err();
}

rt_statement_t *prepare(const char *name, const char *text, rt_sql_state_t *state)
{
    return rt_prepare_st(name, text, nullptr, nullptr, -1, nullptr, 0, state);
}

TEST_P(StmtServer, PrepareExecuteAndDescribe)
{
    ASSERT_NO_FATAL_FAILURE(connect_ok(this));
    ASSERT_EQ(rt_execute_immediate_st("create database s5 with log", state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(state->connection->db_open, 1);
    ASSERT_EQ(rt_execute_immediate_st("create table t (a integer not null, b smallint, c char(32), "
                                      "d varchar(64), e decimal(16,2), f float, g date, h int8)",
                                      state),
              0)
        << rt_sqlca()->sqlerrm;

    rt_statement_t *ins = prepare("ins", "insert into t values (?, ?, ?, ?, ?, ?, ?, ?)", state);
    ASSERT_NE(ins, nullptr) << sqlcode() << rt_sqlca()->sqlerrm;
    EXPECT_EQ(ins->stmt_type, 6);

    /* DESCRIBE of the INSERT: its type in SQLCODE, one entry per marker. */
    sqlda *da = nullptr;
    EXPECT_EQ(rt_describe_st(ins, &da, nullptr, state), 6);
    ASSERT_NE(da, nullptr);
    ASSERT_EQ(da->sqld, 8);
    EXPECT_EQ(da->sqlvarp[0].sqltype & 0xFF, 2);
    EXPECT_EQ(da->sqlvarp[2].sqllen, 32);
    EXPECT_STREQ(da->sqlvarp[3].sqlname, "d");
    free(da);
    da = nullptr;
    EXPECT_EQ(rt_describe_output_st(ins, &da, nullptr, state), 6);
    ASSERT_NE(da, nullptr);
    EXPECT_EQ(da->sqld, 0);
    free(da);
    da = nullptr;
    int32_t rc = rt_describe_request(ins, &da, nullptr, state);
    if (state->connection->caps[4] & 0x20) {
        EXPECT_EQ(rc, 6) << rt_sqlca()->sqlerrm;
        ASSERT_NE(da, nullptr);
        EXPECT_EQ(da->sqld, 8);
        EXPECT_EQ(da->sqlvarp[4].sqltype & 0xFF, 5);
        free(da);
    } else {
        EXPECT_EQ(rc, -22558);
    }

    /* EXECUTE with a full row, a row of NULLs, long texts. */
    HostRow rows[3];
    ASSERT_NO_FATAL_FAILURE(sample_rows(rows));
    for (HostRow &row : rows) {
        sqlvar v[8];
        row.bind(v);
        sqlda in{};
        in.sqld = 8;
        in.sqlvarp = v;
        EXPECT_EQ(rt_execute_st(ins, &in, nullptr, nullptr, nullptr, nullptr, 0, state), 0)
            << row.a << " " << rt_sqlca()->sqlerrm << listener.err();
        EXPECT_EQ(rt_sqlca()->sqlerrd[2], 1);
    }
    EXPECT_EQ(rt_cursor_free_st(ins, state), 0);

    sqlite3 *db = nullptr;
    ASSERT_EQ(test_db_open((data.path() + "/s5.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt *q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select a, b, c, d, e, f, g, h from t order by a", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), 1);
    EXPECT_EQ(sqlite3_column_int(q, 1), -7);
    EXPECT_STREQ((const char *)sqlite3_column_text(q, 2), "hello");
    EXPECT_STREQ((const char *)sqlite3_column_text(q, 3), "variable");
    EXPECT_STREQ((const char *)sqlite3_column_text(q, 4), "1234.50");
    EXPECT_DOUBLE_EQ(sqlite3_column_double(q, 5), 2.25);
    EXPECT_EQ(sqlite3_column_int64(q, 7), 5000000000LL);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), 2);
    for (int i = 1; i < 8; i++) EXPECT_EQ(sqlite3_column_type(q, i), SQLITE_NULL) << i;
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(std::string((const char *)sqlite3_column_text(q, 2)), std::string(32, 'x'));
    EXPECT_EQ(std::string((const char *)sqlite3_column_text(q, 3)), std::string(64, 'y'));
    EXPECT_EQ(sqlite3_step(q), SQLITE_DONE);
    sqlite3_finalize(q);
    sqlite3_close(db);

    /* DESCRIBE of a SELECT: names, types and NOT NULL. */
    rt_statement_t *sel = prepare("sel", "select a, c, e from t", state);
    ASSERT_NE(sel, nullptr) << rt_sqlca()->sqlerrm;
    da = nullptr;
    EXPECT_EQ(rt_describe_st(sel, &da, nullptr, state), 0);
    ASSERT_NE(da, nullptr);
    ASSERT_EQ(da->sqld, 3);
    EXPECT_STREQ(da->sqlvarp[0].sqlname, "a");
    EXPECT_EQ(da->sqlvarp[0].sqlvflags & 0x100, 0x100);
    EXPECT_STREQ(da->sqlvarp[1].sqlname, "c");
    EXPECT_EQ(da->sqlvarp[1].sqltype & 0xFF, 0);
    EXPECT_EQ(da->sqlvarp[2].sqltype & 0xFF, 5);
    free(da);

    /* A named descriptor area (ALLOCATE DESCRIPTOR) of three entries: the
    ** three columns with value buffers; described twice (the old names and
    ** buffers freed, the leak checker watches); a four-column SELECT gives
    ** -479 and leaves it as it was. */
    ASSERT_EQ(rt_descr_allocate_st("area", 3, state->back), 0) << sqlcode();
    sqlda *area = static_cast<sqlda *>(rt_descr_name_find("area", state));
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(rt_describe_st(sel, nullptr, "area", state), 0) << sqlcode();
    EXPECT_EQ(area->sqld, 3);
    EXPECT_STREQ(area->sqlvarp[0].sqlname, "a");
    EXPECT_TRUE(area->sqlvarp[0].sqlvflags & 0x4);
    EXPECT_EQ(area->sqlvarp[0].sqltype & 0x100, 0x100) << "NOT NULL in the type";
    EXPECT_NE(area->sqlvarp[2].sqlvalue, nullptr);
    EXPECT_TRUE(area->sqlvarp[2].sqlvflags & 0x1);
    EXPECT_EQ(rt_describe_st(sel, nullptr, "area", state), 0);
    EXPECT_STREQ(area->sqlvarp[1].sqlname, "c");
    char *kept_value = area->sqlvarp[2].sqlvalue;
    rt_statement_t *four = prepare("four", "select a, b, c, d from t", state);
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(rt_describe_st(four, nullptr, "area", state), -479);
    EXPECT_EQ(area->sqld, 3);
    EXPECT_STREQ(area->sqlvarp[2].sqlname, "e");
    EXPECT_EQ(area->sqlvarp[2].sqlvalue, kept_value);
    EXPECT_EQ(rt_describe_st(four, nullptr, "nosuch", state), -469);
    EXPECT_EQ(rt_descr_deallocate_st("area", state->back), 0);
}

TEST_P(StmtServer, CursorLifecycles)
{
    ASSERT_NO_FATAL_FAILURE(connect_ok(this));
    ASSERT_EQ(rt_execute_immediate_st("create database s5c with log", state), 0) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(rt_execute_immediate_st("create table t (a integer, b char(8))", state), 0);
    ASSERT_EQ(rt_execute_immediate_st("insert into t values (1, 'one')", state), 0);

    /* On a prepared statement: declare, open, close, open again, free the
    ** cursor, then the statement. */
    rt_statement_t *p = prepare("p", "select a, b from t", state);
    ASSERT_NE(p, nullptr) << rt_sqlca()->sqlerrm;
    rt_statement_t *c = rt_stmt_locate_st(1, "c", 0, state);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(rt_cursor_declare_st(c, "c", p, 0, 0, state), 0);
    EXPECT_EQ(rt_cursor_open_st(c, nullptr, nullptr, nullptr, 0, 0, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_TRUE(c->stmt_flags & RT_STMT_OPEN);
    EXPECT_EQ(rt_cursor_close_st(c, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rt_cursor_open_st(c, nullptr, nullptr, nullptr, 0, 0, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rt_cursor_free_st(c, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rt_cursor_free_st(p, state), 0) << rt_sqlca()->sqlerrm;

    /* On a text, scroll and hold: open, reopen, close, free. */
    rt_statement_t *t = rt_stmt_locate_st(1, "tc", 0, state);
    const char *pieces[2] = {"select a from t where a > ?", nullptr};
    int32_t v = 0;
    sqlvar var{};
    var.sqltype = 2;
    var.sqllen = 4;
    var.sqlvalue = reinterpret_cast<char *>(&v);
    sqlda in{};
    in.sqld = 1;
    in.sqlvarp = &var;
    EXPECT_EQ(rt_stmt_build_cursor(&t, "tc", pieces, &in, nullptr, RT_CURSOR_SCROLL | RT_CURSOR_HOLD, nullptr,
                                   nullptr, nullptr, -1, 0, state),
              0);
    EXPECT_EQ(rt_cursor_open_st(t, nullptr, nullptr, nullptr, 0, 0, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rt_cursor_open_st(t, &in, nullptr, nullptr, 1, 0, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rt_cursor_close_st(t, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rt_cursor_free_st(t, state), 0) << rt_sqlca()->sqlerrm;

    /* A syntax error frees the entry; EXECUTE of the name is then -410. */
    EXPECT_EQ(prepare("bad", "selec nothing", state), nullptr);
    EXPECT_LT(sqlcode(), 0);
    rt_statement_t *gone = rt_stmt_locate_st(1, "bad", 1, state);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(rt_execute_st(gone, nullptr, nullptr, nullptr, nullptr, nullptr, 0, state), -410);
}

/* sqlerrd[5], the rowid of the row an INSERT put in last, is a 32-bit
** field: a rowid past 2^31 - 1 comes back as 0 (none known) with a line
** in the server's log, never cut to another row's number (2^32 + 1 would
** read as 1); an INSERT of no rows reports none either. The rowids are
** placed with SQLite itself: the next INSERT takes the largest plus one. */
TEST_P(StmtServer, RowidPastThirtyTwoBitsIsReportedAsNone)
{
    ASSERT_NO_FATAL_FAILURE(connect_ok(this));
    ASSERT_EQ(rt_execute_immediate_st("create database s5r", state), 0) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(rt_execute_immediate_st("create table t (a integer)", state), 0) << rt_sqlca()->sqlerrm;
    const struct {
        int64_t placed;     /* the largest rowid before the INSERT; 0: none placed */
        const char *insert;
        int32_t rows;
        int32_t reported;
        const char *logged; /* the log's line, or null */
    } cases[] = {
        {2147483646, "insert into t values (1)", 1, 2147483647, nullptr},
        {0, "insert into t values (2)", 1, 0, "  rowid 2147483648 not reported"},
        {4294967296, "insert into t values (3)", 1, 0, "  rowid 4294967297 not reported"},
        {0, "insert into t select a from t where a < 0", 0, 0, nullptr},
    };
    for (const auto &c : cases) {
        if (c.placed != 0) {
            sqlite3 *db = nullptr;
            ASSERT_EQ(test_db_open((data.path() + "/s5r.db").c_str(), &db), SQLITE_OK);
            std::string sql = "INSERT INTO t(rowid, a) VALUES (" + std::to_string(c.placed) + ", 0)";
            EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
            sqlite3_close(db);
        }
        ASSERT_EQ(rt_execute_immediate_st(c.insert, state), 0) << c.insert << ": " << rt_sqlca()->sqlerrm;
        EXPECT_EQ(rt_sqlca()->sqlerrd[2], c.rows) << c.insert;
        EXPECT_EQ(rt_sqlca()->sqlerrd[5], c.reported) << c.insert;
        if (c.logged != nullptr) {
            EXPECT_TRUE(listener.wait_for(c.logged)) << c.logged << "\n" << listener.out();
        }
    }
    /* the lines came in order after each reply: no other rowid was logged */
    std::string log = listener.out();
    size_t lines = 0;
    for (size_t at = log.find("not reported"); at != std::string::npos; at = log.find("not reported", at + 1))
        lines++;
    EXPECT_EQ(lines, 2u) << log;
}

INSTANTIATE_TEST_SUITE_P(Caps, StmtServer,
                         ::testing::Values(CapsCase{"NewRecordsLongLengths", "EA7AA00024225603"},
                                           CapsCase{"OldRecordsShortLengths", "8030200000000000"}),
                         [](const ::testing::TestParamInfo<CapsCase> &i) { return std::string(i.param.name); });

} // namespace
