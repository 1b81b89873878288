/*
** The input-value encoder and the describe readers against the built test
** server (SQLite underneath) over loopback TCP, with both column-record
** forms and both length widths: PREPARE of an INSERT and a SELECT over the
** basic types described into column records, DESCRIBE INPUT (124, 125),
** EXECUTE with values of every basic type written by sqli_put_bind_values
** and read back with SQLite itself, and message 100 ahead of a FETCH whose
** rows arrive in the row buffer the describe sized.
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
#include "sqlclient/stmt/rt_disconnect.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_values.h"
#include "sqlclient/stmt/sqli_vardesc.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"
#include "testsupport/listener_child.h"
#include "testsupport/server_security.h"
#include "testsupport/test_db_open.h"

namespace
{

using namespace sqlitest;

TEST_P(SqliServer, PrepareExecuteFetch)
{
    rt_connect(0, RT_CONNECT_NAMED, (std::string("@") + kServer).c_str(), "c", nullptr, 0);
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out() << listener.err();
    ASSERT_NO_FATAL_FAILURE(run("create database s3 with log"));
    ASSERT_NO_FATAL_FAILURE(run("create table t (a integer not null, b smallint, c char(32), d varchar(64), "
                                "e decimal(16,2), f float, g date, h int8)"));

    /* PREPARE of the INSERT: the describe names one column per marker. */
    ASSERT_EQ(sqli_put_prepare_text("insert into t values (?, ?, ?, ?, ?, ?, ?, ?)", state), 0);
    sqli_put_code(22, state);
    sqli_put_code(49, state);
    ASSERT_EQ(reply(), 0);
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(stmt.stmt_type, 6);
    ASSERT_EQ(stmt.stmt_ncols, 8);
    int want_types[8] = {2, 1, 0, 13, 5, 3, 7, 17};
    for (int i = 0; i < 8; i++) EXPECT_EQ(col(i)->type, want_types[i]) << i;
    EXPECT_EQ(col(2)->length, 32);
    EXPECT_EQ(col(3)->length, 64);
    EXPECT_EQ(name(3), "d");
    int16_t id = stmt.stmt_id;

    /* DESCRIBE INPUT: the input description. */
    sqli_put_stmt_id(id, state);
    sqli_put_code(124, state);
    ASSERT_EQ(reply(), 0);
    sqlda *in = static_cast<sqlda *>(stmt.stmt_indesc);
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->sqld, 8);
    EXPECT_EQ(in->sqlvarp[4].sqltype, 5);

    /* EXECUTE with values: a full row, a row of NULLs, a long text. */
    HostRow rows[3];
    ASSERT_NO_FATAL_FAILURE(sample_rows(rows));
    for (HostRow &row : rows) {
        sqlvar v[8];
        row.bind(v);
        sqlda da{};
        da.sqld = 8;
        da.sqlvarp = v;
        sqli_put_stmt_id(id, state);
        ASSERT_EQ(sqli_put_bind_values(5, &da, nullptr, state), 0);
        sqli_put_code(7, state);
        ASSERT_EQ(reply(), 0);
        EXPECT_EQ(sqlcode(), 0) << row.a << " " << rt_sqlca()->sqlerrm << listener.err();
        EXPECT_EQ(rt_sqlca()->sqlerrd[2], 1);
    }
    sqli_put_stmt_id(id, state);
    sqli_put_code(11, state);
    ASSERT_EQ(reply(), 0);

    /* The rows as SQLite holds them. */
    sqlite3 *db = nullptr;
    ASSERT_EQ(test_db_open((data.path() + "/s3.db").c_str(), &db), SQLITE_OK);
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
    EXPECT_EQ(sqlite3_step(q), SQLITE_DONE);
    sqlite3_finalize(q);
    sqlite3_close(db);

    /* PREPARE of a SELECT: names and a row buffer; message 100 (three
    ** variables for eight columns) ahead of OPEN and FETCH. */
    rt_stmt_reset(&stmt, state);
    memset(&stmt, 0, sizeof stmt);
    ASSERT_EQ(sqli_put_prepare_text("select a, c, h from t order by a", state), 0);
    sqli_put_code(22, state);
    sqli_put_code(49, state);
    ASSERT_EQ(reply(), 0);
    ASSERT_EQ(stmt.stmt_type, 2);
    ASSERT_EQ(stmt.stmt_ncols, 3);
    EXPECT_EQ(name(0), "a");
    EXPECT_EQ(name(1), "c");
    EXPECT_EQ(name(2), "h");
    EXPECT_EQ(stmt.stmt_rowlen, 4 + 32 + 10);
    EXPECT_EQ(col(0)->col_flags & RT_COL_NULLABLE, 0) << "NOT NULL";
    EXPECT_EQ(col(1)->col_flags & RT_COL_NULLABLE, RT_COL_NULLABLE);
    EXPECT_EQ(stmt.stmt_bufsize, 4096);
    ASSERT_NE(stmt.stmt_buf, nullptr);
    char cbuf[40];
    int32_t ia = 0;
    qrv_int8_t ih;
    sqlvar outv[3] = {};
    outv[0].sqltype = HOST_INT, outv[0].sqllen = 4, outv[0].sqlvalue = (char *)&ia;
    outv[1].sqltype = HOST_LVARCHAR, outv[1].sqllen = 40, outv[1].sqlvalue = cbuf;
    outv[2].sqltype = HOST_INT8, outv[2].sqllen = 10, outv[2].sqlvalue = (char *)&ih;
    int32_t none = 0;
    sqli_put_stmt_id(stmt.stmt_id, state);
    bool new_form = (state->connection->caps[0] & 0x20) != 0;
    if (new_form) {
        ASSERT_EQ(sqli_put_var_description(&stmt, 3, outv, 0x1D, &none, state), 0);
        EXPECT_EQ(none, 0) << "an LVARCHAR receiver for a CHAR column is said";
        EXPECT_EQ(stmt.stmt_nvaldesc, 3);
    }
    sqli_put_code(6, state);
    ASSERT_EQ(sqli_put_fetch(stmt.stmt_bufsize, state), 0);
    ASSERT_EQ(reply(), 0);
    EXPECT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.err();
    ASSERT_GE(stmt.stmt_bufpos - stmt.stmt_buf, (long)stmt.stmt_rowlen) << "rows in the buffer the describe sized";
    const uint8_t *r0 = stmt.stmt_buf;
    EXPECT_EQ((r0[0] << 24) | (r0[1] << 16) | (r0[2] << 8) | r0[3], 1);
    EXPECT_EQ(std::string((const char *)r0 + 4, 5), "hello");
    EXPECT_EQ(listener.stop(), 0) << listener.err();
}

INSTANTIATE_TEST_SUITE_P(Caps, SqliServer,
                         ::testing::Values(CapsCase{"NewRecordsLongLengths", "EA7AA00024225603"},
                                           CapsCase{"OldRecordsShortLengths", "8030200000000000"}),
                         [](const ::testing::TestParamInfo<CapsCase> &i) { return std::string(i.param.name); });

} // namespace
