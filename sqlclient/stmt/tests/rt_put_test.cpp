/*
** Insert cursors against the built test server (SQLite underneath) over
** loopback TCP, with new and old column records: rows PUT in batches of
** every form (fixed rows, rows with lengths of their own, rows without
** columns), FLUSH and CLOSE sending what is buffered, the errors of PUT and
** FLUSH, and the rows read back with SQLite itself from the server's
** database file.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "sqlclient/stmt/tests/sqli_server_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_put.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"
#include "testsupport/trv_test.h"

namespace
{

using namespace sqlitest;

class PutServer : public SqliServer
{
  public:
    void connect(const char *db)
    {
        rt_connect(0, RT_CONNECT_NAMED, (std::string("@") + kServer).c_str(), "c", nullptr, 0);
        ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.err();
        ASSERT_EQ(rt_execute_immediate_st((std::string("create database ") + db + " with log").c_str(), state), 0)
            << rt_sqlca()->sqlerrm;
        dbfile = data.path() + "/" + db + ".db";
    }
    void exec(const char *text)
    {
        ASSERT_EQ(rt_execute_immediate_st(text, state), 0) << text << " " << rt_sqlca()->sqlerrm;
    }
    /* An insert cursor "name" declared on a prepared INSERT and opened. */
    rt_statement_t *insert_cursor(const char *name, const char *text)
    {
        std::string pname = std::string(name) + "_p";
        rt_statement_t *p = rt_prepare_st(pname.c_str(), text, nullptr, nullptr, -1, nullptr, 0, state);
        EXPECT_NE(p, nullptr) << rt_sqlca()->sqlerrm;
        if (p == nullptr) return nullptr;
        rt_statement_t *c = rt_stmt_locate_st(1, name, 0, state);
        EXPECT_NE(c, nullptr);
        if (c == nullptr) return nullptr;
        EXPECT_EQ(rt_cursor_declare_st(c, name, p, 0, 0, state), 0) << rt_sqlca()->sqlerrm;
        EXPECT_EQ(rt_cursor_open_st(c, nullptr, nullptr, nullptr, 0, 0, state), 0) << rt_sqlca()->sqlerrm;
        return c;
    }
    int64_t count(const char *query)
    {
        sqlite3 *db = nullptr;
        EXPECT_EQ(sqlite3_open(dbfile.c_str(), &db), SQLITE_OK);
        sqlite3_stmt *q = nullptr;
        int64_t n = -1;
        if (sqlite3_prepare_v2(db, query, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
            n = sqlite3_column_int64(q, 0);
        else
            ADD_FAILURE() << sqlite3_errmsg(db);
        sqlite3_finalize(q);
        sqlite3_close(db);
        return n;
    }
    std::string dbfile;
};

sqlda list_of(sqlvar *v, int n)
{
    sqlda d{};
    d.sqld = (int16_t)n;
    d.sqlvarp = v;
    d.sqldalloc = (int16_t)n;
    return d;
}

/* The three sample rows of the eight basic types: PUT, FLUSH (rows sent
** are counted), the rows read back. */
TEST_P(PutServer, SampleRowsPutFlushedAndClosed)
{
    ASSERT_NO_FATAL_FAILURE(connect("p1"));
    ASSERT_NO_FATAL_FAILURE(exec("create table t (a integer not null, b smallint, c char(32), d varchar(64), "
                                 "e decimal(16,2), f float, g date, h int8)"));
    rt_statement_t *c = insert_cursor("c", "insert into t values (?, ?, ?, ?, ?, ?, ?, ?)");
    ASSERT_NE(c, nullptr);
    HostRow rows[3];
    ASSERT_NO_FATAL_FAILURE(sample_rows(rows));
    for (HostRow &row : rows) {
        sqlvar v[8];
        row.bind(v);
        sqlda in = list_of(v, 8);
        EXPECT_EQ(rt_cursor_put_st(c, &in, nullptr, state), 0) << row.a << " " << rt_sqlca()->sqlerrm;
    }
    EXPECT_EQ(count("select count(*) from t"), 0) << "the rows wait in the put buffer";
    EXPECT_EQ(rt_cursor_flush_st(c, state), 0) << rt_sqlca()->sqlerrm << listener.err();
    EXPECT_EQ(rt_sqlca()->sqlerrd[2], 3);
    EXPECT_EQ(count("select count(*) from t"), 3);
    /* FLUSH with nothing buffered sends nothing and returns 0. */
    EXPECT_EQ(rt_cursor_flush_st(c, state), 0);
    EXPECT_EQ(rt_sqlca()->sqlerrd[2], 0);
    /* One more row, sent by CLOSE. */
    sqlvar v[8];
    rows[0].a = 4;
    rows[0].bind(v);
    sqlda in = list_of(v, 8);
    EXPECT_EQ(rt_cursor_put_st(c, &in, nullptr, state), 0);
    EXPECT_EQ(rt_cursor_close_st(c, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(count("select count(*) from t"), 4);

    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(dbfile.c_str(), &db), SQLITE_OK);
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
    EXPECT_EQ(sqlite3_column_type(q, 4), SQLITE_NULL);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), 4);
    sqlite3_finalize(q);
    sqlite3_close(db);
}

INSTANTIATE_TEST_SUITE_P(Caps, PutServer,
                         ::testing::Values(CapsCase{"NewRecordsLongLengths", "EA7AA00024225603"},
                                           CapsCase{"OldRecordsShortLengths", "8030200000000000"}),
                         [](const ::testing::TestParamInfo<CapsCase> &i) { return std::string(i.param.name); });

} // namespace
