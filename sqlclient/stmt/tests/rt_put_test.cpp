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

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/tests/coll_images.h"
#include "sqlclient/complex/tests/loc_make.h"

#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_put.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dec_text.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"
#include "testsupport/trv_test.h"
#include "testsupport/test_db_open.h"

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
    /* A cursor "name" declared on a prepared INSERT (an insert cursor) or
    ** SELECT and opened. */
    rt_statement_t *open_cursor(const char *name, const char *text)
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
    /* The bytes of the first column of the query's first row ("<none>"
    ** without a row, "<null>" for NULL). */
    std::string value(const char *query)
    {
        sqlite3 *db = nullptr;
        EXPECT_EQ(test_db_open(dbfile.c_str(), &db), SQLITE_OK);
        sqlite3_stmt *q = nullptr;
        std::string v = "<none>";
        if (sqlite3_prepare_v2(db, query, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW) {
            const void *b = sqlite3_column_blob(q, 0);
            v = b == nullptr && sqlite3_column_type(q, 0) == SQLITE_NULL
                    ? std::string("<null>")
                    : std::string(static_cast<const char *>(b), (size_t)sqlite3_column_bytes(q, 0));
        }
        sqlite3_finalize(q);
        sqlite3_close(db);
        return v;
    }
    int64_t count(const char *query)
    {
        sqlite3 *db = nullptr;
        EXPECT_EQ(test_db_open(dbfile.c_str(), &db), SQLITE_OK);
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

/* A value entry of type, length and data. */
sqlvar value_of(int32_t type, int32_t len, void *data)
{
    sqlvar v;
    memset(&v, 0, sizeof v);
    v.sqltype = (int16_t)type;
    v.sqllen = len;
    v.sqlvalue = static_cast<char *>(data);
    return v;
}

/* The three sample rows of the eight basic types: PUT, FLUSH (rows sent
** are counted), the rows read back. */
TEST_P(PutServer, SampleRowsPutFlushedAndClosed)
{
    ASSERT_NO_FATAL_FAILURE(connect("p1"));
    ASSERT_NO_FATAL_FAILURE(exec("create table t (a integer not null, b smallint, c char(32), d varchar(64), "
                                 "e decimal(16,2), f float, g date, h int8)"));
    rt_statement_t *c = open_cursor("c", "insert into t values (?, ?, ?, ?, ?, ?, ?, ?)");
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

    /* each row as SQLite holds it */
    EXPECT_EQ(count("select count(*) from t where a = 1 and b = -7 and c = 'hello' and d = 'variable' and "
                    "e || '' = '1234.50' and f = 2.25 and h = 5000000000"),
              1);
    EXPECT_EQ(count("select count(*) from t where a = 2 and b is null and c is null and d is null and e is null and "
                    "f is null and g is null and h is null"),
              1);
    std::string third = "select count(*) from t where a = 3 and c = '" + std::string(32, 'x') + "' and d = '" +
                        std::string(64, 'y') + "' and e is null and h is null";
    EXPECT_EQ(count(third.c_str()), 1);
    EXPECT_EQ(count("select count(*) from t where a = 4 and c = 'hello'"), 1);
}

/* 100,000 rows in batches of every form (fixed rows, rows with lengths of
** their own, rows without columns) inside one transaction, committed. */
TEST_P(PutServer, HundredThousandRowsInBatchesCommitted)
{
    ASSERT_NO_FATAL_FAILURE(connect("p2"));
    /* 60,000 + 20,000 + 20,000 rows, whatever the forms the server takes */
    ASSERT_NO_FATAL_FAILURE(exec("create table f (a integer, b char(10))"));
    ASSERT_NO_FATAL_FAILURE(exec("create table l (a integer, b lvarchar)"));
    ASSERT_NO_FATAL_FAILURE(exec("create table n (a integer)"));
    ASSERT_NO_FATAL_FAILURE(exec("begin work"));
    rt_statement_t *cf = open_cursor("cf", "insert into f values (?, ?)");
    rt_statement_t *cl = open_cursor("cl", "insert into l values (?, ?)");
    rt_statement_t *cn = open_cursor("cn", "insert into n values (7)");
    ASSERT_TRUE(cf != nullptr && cl != nullptr && cn != nullptr);
    EXPECT_EQ(cf->stmt_rowlens_mode, 0);
    /* new records describe the LVARCHAR column as an opaque type (rows of
    ** lengths of their own); old ones by its own code, a fixed slot */
    bool old_records = std::string(GetParam().hex).rfind("80", 0) == 0;
    EXPECT_EQ(cl->stmt_rowlens_mode != 0, !old_records);
    EXPECT_EQ(cn->stmt_ncols, 0);
    int64_t a = 0;
    char b[64];
    int16_t ind = 0;
    sqlvar v[2];
    memset(v, 0, sizeof v);
    v[0].sqltype = HOST_LONG;
    v[0].sqllen = 8;
    v[0].sqlvalue = reinterpret_cast<char *>(&a);
    v[1].sqltype = HOST_CHAR;
    v[1].sqllen = (int32_t)sizeof b;
    v[1].sqlvalue = b;
    v[1].sqlnull = &ind;
    sqlda in = list_of(v, 2);
    for (a = 0; a < 60000; a++) {
        snprintf(b, sizeof b, "f%lld", (long long)a);
        ind = a % 10 == 0 ? -1 : 0;
        ASSERT_EQ(rt_cursor_put_st(cf, &in, nullptr, state), 0) << a << " " << rt_sqlca()->sqlerrm;
    }
    /* an LVARCHAR host text, in its own item form */
    v[1].sqltype = HOST_LVARCHAR;
    /* rows with lengths of their own: message 133 under the default
    ** bytes; under the old ones the LVARCHAR column lies in fixed slots of
    ** the row length, sent as 17 with the fixed form's 32-bit count (byte 2
    ** bit 0x20) */
    const int64_t lrows = 20000;
    for (a = 0; a < lrows; a++) {
        snprintf(b, sizeof b, "lvarchar value %d of varying length %.*s", (int)(a % 100000), (int)(a % 20), "xxxxxxxxxxxxxxxxxxxx");
        ind = a % 10 == 3 ? -1 : 0;
        ASSERT_EQ(rt_cursor_put_st(cl, &in, nullptr, state), 0) << a << " " << rt_sqlca()->sqlerrm;
    }
    for (int i = 0; i < 20000; i++) ASSERT_EQ(rt_cursor_put_st(cn, nullptr, nullptr, state), 0) << i;
    EXPECT_EQ(rt_cursor_flush_st(cf, state), 0);
    EXPECT_EQ(rt_cursor_close_st(cl, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rt_cursor_close_st(cn, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rt_cursor_close_st(cf, state), 0);
    ASSERT_NO_FATAL_FAILURE(exec("commit work"));
    EXPECT_EQ(count("select count(*) from f"), 60000);
    EXPECT_EQ(count("select count(*) from f where b is null"), 6000);
    EXPECT_EQ(count("select sum(a) from f"), 60000LL * 59999 / 2);
    EXPECT_EQ(count("select count(*) from f where b = 'f59999'"), 1);
    EXPECT_EQ(count("select count(*) from l"), lrows);
    EXPECT_EQ(count("select count(*) from l where b = 'lvarchar value 19999 of varying length xxxxxxxxxxxxxxxxxxx'"), 1);
    EXPECT_EQ(count("select count(*) from l where b is null"), 2000);
    EXPECT_EQ(count("select count(*) from n where a = 7"), 20000);
}

/* The errors of PUT against the server, and rows without columns sent by
** FLUSH and by CLOSE. */
TEST_P(PutServer, ErrorsAndRowsWithoutColumns)
{
    ASSERT_NO_FATAL_FAILURE(connect("p3"));
    ASSERT_NO_FATAL_FAILURE(exec("create table t (a integer, b char(4))"));
    rt_statement_t *c = open_cursor("c", "insert into t values (?, ?)");
    ASSERT_NE(c, nullptr);
    int32_t a = 1;
    int16_t ind = 1;
    sqlvar v[2];
    memset(v, 0, sizeof v);
    v[0].sqltype = SQL_INTEGER;
    v[0].sqllen = 4;
    v[0].sqlvalue = reinterpret_cast<char *>(&a);
    v[1].sqltype = HOST_CHAR;
    v[1].sqllen = 5;
    v[1].sqlnull = &ind;
    sqlda in = list_of(v, 2);
    EXPECT_EQ(rt_cursor_put_st(c, &in, nullptr, state), -419) << "no data, indicator 1";
    ind = -1;
    EXPECT_EQ(rt_cursor_put_st(c, &in, nullptr, state), 0);
    /* a read-only text: nothing is ever written into the program's value */
    ind = 0;
    v[1].sqlvalue = const_cast<char *>("abc");
    v[1].sqllen = 4;
    EXPECT_EQ(rt_cursor_put_st(c, &in, nullptr, state), 0);
    /* an empty list: the two rows go, then -418 with their count */
    sqlda empty{};
    EXPECT_EQ(rt_cursor_put_st(c, &empty, nullptr, state), -418);
    EXPECT_EQ(rt_sqlca()->sqlerrd[2], 2);
    EXPECT_EQ(count("select count(*) from t"), 2);
    EXPECT_EQ(count("select count(*) from t where b = 'abc'"), 1);
    EXPECT_EQ(rt_cursor_close_st(c, state), 0);
    EXPECT_EQ(rt_cursor_put_st(c, &in, nullptr, state), -413);
    EXPECT_EQ(rt_cursor_flush_st(c, state), -422);

    /* a SELECT cursor takes no rows */
    rt_statement_t *p = rt_prepare_st("sel", "select a from t", nullptr, nullptr, -1, nullptr, 0, state);
    ASSERT_NE(p, nullptr);
    rt_statement_t *s = rt_stmt_locate_st(1, "s", 0, state);
    ASSERT_EQ(rt_cursor_declare_st(s, "s", p, 0, 0, state), 0);
    ASSERT_EQ(rt_cursor_open_st(s, nullptr, nullptr, nullptr, 0, 0, state), 0);
    EXPECT_EQ(rt_cursor_put_st(s, &in, nullptr, state), -488);
    EXPECT_EQ(rt_cursor_flush_st(s, state), -417);
    EXPECT_EQ(rt_cursor_close_st(s, state), 0);

    /* five rows without columns: FLUSH sends them; five more: CLOSE does */
    rt_statement_t *n = open_cursor("n", "insert into t values (9, 'n')");
    ASSERT_NE(n, nullptr);
    for (int i = 0; i < 5; i++) ASSERT_EQ(rt_cursor_put_st(n, nullptr, nullptr, state), 0);
    EXPECT_EQ(count("select count(*) from t where a = 9"), 0);
    EXPECT_EQ(rt_cursor_flush_st(n, state), 0);
    EXPECT_EQ(rt_sqlca()->sqlerrd[2], 5);
    EXPECT_EQ(count("select count(*) from t where a = 9"), 5);
    for (int i = 0; i < 5; i++) ASSERT_EQ(rt_cursor_put_st(n, nullptr, nullptr, state), 0);
    EXPECT_EQ(rt_cursor_close_st(n, state), 0);
    EXPECT_EQ(count("select count(*) from t where a = 9"), 10);
}

/* BYTE and TEXT values PUT from memory locators: each row goes with its
** values' pieces after it; what SQLite holds is the program's bytes. The
** entries hold the locators either as the locator's host type or, as a
** described insert gives them, as SQL types BYTE and TEXT. FETCH reads
** them back, a row at a time and as one array FETCH. */
TEST_P(PutServer, ByteAndTextValuesArePut)
{
    ASSERT_NO_FATAL_FAILURE(connect("p4"));
    ASSERT_NO_FATAL_FAILURE(exec("create table bt (a integer, b byte, c text)"));
    rt_statement_t *c = open_cursor("c", "insert into bt values (?, ?, ?)");
    ASSERT_NE(c, nullptr);
    std::string bytes(3000, '\0');
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (char)(i * 13 + 1);
    bytes[0] = '\0';
    std::string text = "a TEXT value ";
    for (int i = 0; i < 200; i++) text += "of some length ";
    struct Case {
        int32_t a;
        const std::string *b;   /* null: NULL */
        const std::string *c;
        bool described;         /* SQL types 11 and 12 instead of the locator's */
    } cases[] = {{1, &bytes, &text, false}, {2, nullptr, &text, false}, {3, &bytes, nullptr, false},
                 {4, &bytes, &text, true},  {5, nullptr, &text, true},  {6, &bytes, nullptr, true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.a);
        int32_t a = k.a;
        std::string b = k.b != nullptr ? *k.b : std::string(), t = k.c != nullptr ? *k.c : std::string();
        loc_t lb = locmake::memory((int32_t)b.size(), b.data(), 11), lt = locmake::memory((int32_t)t.size(), t.data(), 12);
        lb.value_size = (int32_t)b.size();
        lt.value_size = (int32_t)t.size();
        if (k.b == nullptr) lb.null_ind = -1;
        if (k.c == nullptr) lt.null_ind = -1;
        sqlvar v[3] = {value_of(SQL_INTEGER, 4, &a),
                       value_of(k.described ? (int)SQL_BYTE : (int)HOST_LOCATOR, k.described ? 56 : (int32_t)sizeof(loc_t), &lb),
                       value_of(k.described ? (int)SQL_TEXT : (int)HOST_LOCATOR, k.described ? 56 : (int32_t)sizeof(loc_t), &lt)};
        sqlda in = list_of(v, 3);
        EXPECT_EQ(rt_cursor_put_st(c, &in, nullptr, state), 0) << rt_sqlca()->sqlerrm << listener.err();
    }
    EXPECT_EQ(rt_cursor_close_st(c, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(count("select count(*) from bt"), 6);
    for (int base : {0, 3}) {
        SCOPED_TRACE(base);
        auto where = [&](int a) { return " from bt where a = " + std::to_string(base + a); };
        EXPECT_EQ(value(("select b" + where(1)).c_str()), bytes);
        EXPECT_EQ(value(("select c" + where(1)).c_str()), text);
        EXPECT_EQ(value(("select b" + where(2)).c_str()), "<null>");
        EXPECT_EQ(value(("select c" + where(2)).c_str()), text);
        EXPECT_EQ(value(("select b" + where(3)).c_str()), bytes);
        EXPECT_EQ(value(("select c" + where(3)).c_str()), "<null>");
    }

    /* and the client reads them back into memory locators the runtime
    ** allocates: a row a FETCH (a request per value that is not NULL), and
    ** all six rows in one array FETCH (the values asked for together) */
    struct ArraySizeBack {
        ~ArraySizeBack() { rt_fetch_array_size_set(0); }
    } array_size_back;
    for (int16_t array : {0, 8}) {
        SCOPED_TRACE(array);
        rt_fetch_array_size_set(array);
        rt_statement_t *r = open_cursor(array > 0 ? "ra" : "r1", "select a, b, c from bt order by a");
        ASSERT_NE(r, nullptr);
        size_t slots = array > 0 ? (size_t)array : 1;
        std::vector<int32_t> a(slots, 0);
        std::vector<int16_t> ib(slots, 0), ic(slots, 0);
        std::vector<loc_t> lb(slots), lt(slots);
        int row = 1;
        while (row <= 6) {
            for (size_t i = 0; i < slots; i++) {
                lb[i] = locmake::memory(-1, nullptr, 11);
                lt[i] = locmake::memory(-1, nullptr, 12);
            }
            sqlvar v[3] = {value_of(HOST_INT, 4, a.data()), value_of(HOST_LOCATOR, (int32_t)sizeof(loc_t), lb.data()),
                           value_of(HOST_LOCATOR, (int32_t)sizeof(loc_t), lt.data())};
            v[1].sqlnull = ib.data();
            v[2].sqlnull = ic.data();
            sqlda out = list_of(v, 3);
            rt_fetch_spec_t spec = {0, RT_FETCH_NEXT, 0};
            ASSERT_EQ(rt_cursor_fetch_st(0, r, nullptr, &out, nullptr, &spec, state), 0)
                << rt_sqlca()->sqlerrm << listener.err();
            int got = array > 0 ? rt_sqlca()->sqlerrd[2] : 1;
            ASSERT_EQ(got, array > 0 ? 6 : 1);
            for (int i = 0; i < got; i++, row++) {
                SCOPED_TRACE(row);
                EXPECT_EQ(a[(size_t)i], row);
                int k = (row - 1) % 3 + 1; /* the case of cases[] */
                const loc_t &b = lb[(size_t)i], &t = lt[(size_t)i];
                EXPECT_EQ(ib[(size_t)i], k == 2 ? -1 : 0);
                EXPECT_EQ(ic[(size_t)i], k == 3 ? -1 : 0);
                if (k != 2) { EXPECT_EQ(std::string(b.mem_buffer, (size_t)b.value_size), bytes); }
                if (k != 3) { EXPECT_EQ(std::string(t.mem_buffer, (size_t)t.value_size), text); }
            }
            for (size_t i = 0; i < slots; i++) {
                if (lb[i].mem_flags & LOC_ALLOC) free(lb[i].mem_buffer);
                if (lt[i].mem_flags & LOC_ALLOC) free(lt[i].mem_buffer);
            }
        }
        sqlvar v[3] = {value_of(HOST_INT, 4, a.data()), value_of(HOST_LOCATOR, (int32_t)sizeof(loc_t), lb.data()),
                       value_of(HOST_LOCATOR, (int32_t)sizeof(loc_t), lt.data())};
        sqlda out = list_of(v, 3);
        rt_fetch_spec_t spec = {0, RT_FETCH_NEXT, 0};
        EXPECT_EQ(rt_cursor_fetch_st(0, r, nullptr, &out, nullptr, &spec, state), 100);
        EXPECT_EQ(rt_cursor_close_st(r, state), 0) << rt_sqlca()->sqlerrm;
    }
}

/* Fixed rows of 4 bytes in a put buffer that holds 250,000 of them: a
** batch is still at most 32,767 rows, whatever width the count has on the
** wire (byte 2 bit 0x20, set in both capability sets, makes it 32 bits). */
TEST_P(PutServer, FixedRowsGoAtMost32767ABatch)
{
    trvtest::EnvVar big{"BIG_FET_BUF_SIZE", "1000000"};
    ASSERT_NO_FATAL_FAILURE(connect("p5"));
    ASSERT_NO_FATAL_FAILURE(exec("create table w (a integer)"));
    rt_statement_t *c = open_cursor("c", "insert into w values (?)");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->stmt_rowlen, 4);
    ASSERT_GE(c->stmt_bufsize, 1000000);
    EXPECT_EQ(c->stmt_rows, 32767);
    size_t puts_before = listener.count("request 17\n");
    int32_t a = 0;
    sqlvar v = value_of(SQL_INTEGER, 4, &a);
    sqlda in = list_of(&v, 1);
    for (a = 1; a <= 70000; a++) {
        ASSERT_EQ(rt_cursor_put_st(c, &in, nullptr, state), 0) << a << " " << rt_sqlca()->sqlerrm;
        if (a == 32766 || a == 65533) {
            EXPECT_EQ(count("select count(*) from w"), a - 32766) << "the batch is not full yet";
        } else if (a == 32767 || a == 65534) {
            EXPECT_EQ(count("select count(*) from w"), a) << "a full batch went";
            EXPECT_EQ(rt_sqlca()->sqlerrd[2], 32767);
        }
    }
    EXPECT_EQ(rt_cursor_flush_st(c, state), 0);
    EXPECT_EQ(rt_sqlca()->sqlerrd[2], 70000 - 65534);
    EXPECT_EQ(count("select count(*) from w"), 70000);
    EXPECT_EQ(count("select sum(a) from w"), 70000LL * 70001 / 2);
    EXPECT_TRUE(listener.wait_count("request 17\n", puts_before + 3));
    EXPECT_EQ(listener.count("request 17\n"), puts_before + 3) << "three batches";
    EXPECT_EQ(rt_cursor_close_st(c, state), 0);
}

/* A value's type changed between two PUTs of the same cursor: -1820 with
** new value records (the first PUT's types are kept), the rows before it
** sent. */
/* Cases that exist only under the new column records: old records keep
** no value types and describe no values, so these run for new records
** alone (not instantiated for old ones). */
class PutServerNewRecords : public PutServer
{
};

TEST_P(PutServerNewRecords, ChangedValueTypeBetweenPuts)
{
    ASSERT_NO_FATAL_FAILURE(connect("p6"));
    ASSERT_NO_FATAL_FAILURE(exec("create table k (a integer, b lvarchar)"));
    rt_statement_t *c = open_cursor("c", "insert into k values (?, ?)");
    ASSERT_NE(c, nullptr);
    int32_t a = 1;
    char b[16] = "first";
    sqlvar v[2] = {value_of(SQL_INTEGER, 4, &a), value_of(HOST_LVARCHAR, (int32_t)sizeof b, b)};
    sqlda in = list_of(v, 2);
    ASSERT_EQ(rt_cursor_put_st(c, &in, nullptr, state), 0) << rt_sqlca()->sqlerrm;
    a = 2;
    strcpy(b, "second");
    v[1].sqltype = HOST_CHAR;
    EXPECT_EQ(rt_cursor_put_st(c, &in, nullptr, state), -1820);
    EXPECT_EQ(rt_sqlca()->sqlerrd[2], 1) << "the row before it went";
    EXPECT_EQ(count("select count(*) from k where a = 1 and b = 'first'"), 1);
    EXPECT_EQ(count("select count(*) from k"), 1);
    v[1].sqltype = HOST_LVARCHAR;
    a = 3;
    EXPECT_EQ(rt_cursor_put_st(c, &in, nullptr, state), 0) << "the kept types still take a value of their own";
    EXPECT_EQ(rt_cursor_close_st(c, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(count("select count(*) from k where a = 3 and b = 'second'"), 1);
    EXPECT_EQ(count("select count(*) from k"), 2);
}

/* Columns of fixed images (a fixed row length in the describe reply), but
** a value whose image carries its own length (an LVARCHAR host text into
** CHAR): the values' description of the first PUT gives the rows lengths
** of their own. The rows wait in the buffer and leave whole, in one batch
** at FLUSH, counted; before, the count of free slots went on as the count
** of rows held (the 32,767 slots of this buffer sent every row alone). */
TEST_P(PutServerNewRecords, RowsGivenOwnLengthsByTheirValuesWaitAndArriveWhole)
{
    trvtest::EnvVar big{"BIG_FET_BUF_SIZE", "1000000"};
    ASSERT_NO_FATAL_FAILURE(connect("p10"));
    ASSERT_NO_FATAL_FAILURE(exec("create table o (a integer, b char(12))"));
    rt_statement_t *c = open_cursor("c", "insert into o values (?, ?)");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->stmt_rowlens_mode, 0) << "the describe reply gives fixed rows";
    int32_t a = 0;
    char b[16];
    sqlvar v[2] = {value_of(SQL_INTEGER, 4, &a), value_of(HOST_LVARCHAR, (int32_t)sizeof b, b)};
    sqlda in = list_of(v, 2);
    const int32_t rows = 300;
    for (a = 1; a <= rows; a++) {
        /* At most "row 300xxxx": the text fits (checked, as g++ cannot bound a). */
        ASSERT_LT(snprintf(b, sizeof b, "row %d%.*s", (int)a, (int)(a % 5), "xxxxx"), (int)sizeof b);
        ASSERT_EQ(rt_cursor_put_st(c, &in, nullptr, state), 0) << a << " " << rt_sqlca()->sqlerrm << listener.err();
        ASSERT_NE(c->stmt_rowlens_mode, 0);
    }
    EXPECT_EQ(count("select count(*) from o"), 0) << "the rows wait in the put buffer";
    EXPECT_EQ(rt_put_buffered_rows(c), rows);
    EXPECT_EQ(rt_cursor_flush_st(c, state), 0) << rt_sqlca()->sqlerrm << listener.err();
    EXPECT_EQ(rt_sqlca()->sqlerrd[2], rows);
    EXPECT_EQ(count("select count(*) from o"), rows);
    for (int32_t k : {1, 2, 150, 299, 300}) {
        snprintf(b, sizeof b, "row %d%.*s", (int)k, (int)(k % 5), "xxxxx");
        std::string q = "select b from o where a = " + std::to_string(k);
        EXPECT_EQ(value(q.c_str()), b) << k;
    }
    EXPECT_EQ(count("select count(distinct a) from o"), rows);
    EXPECT_EQ(rt_cursor_close_st(c, state), 0) << rt_sqlca()->sqlerrm;
}

/* Zero and negative-zero INTERVAL values, DATETIME values whose fields
** are all zero, and a DECIMAL zero, next to values that are not zero: each
** goes in through EXECUTE of a prepared INSERT and through an insert
** cursor, is read back by FETCH into a host variable of its column's
** qualifier and, as SQLite holds it, by sqlite3. (A value whose digits are
** all zero has no digit pairs: its wire form still carries one.) */
TEST_P(PutServer, ZeroTimeValuesThroughExecutePutAndFetch)
{
    ASSERT_NO_FATAL_FAILURE(connect("p8"));
    struct Case {
        const char *column;
        int32_t host;     /* HOST_INTERVAL, HOST_DATETIME or HOST_DECIMAL */
        int32_t qual;
        const char *text; /* the value as the program writes it */
        const char *stored;
    } cases[] = {
        {"interval day(2) to second", HOST_INTERVAL, TU_QUAL(8, TU_DAY, TU_SECOND), "0 00:00:00", "00 00:00:00"},
        {"interval day(2) to second", HOST_INTERVAL, TU_QUAL(8, TU_DAY, TU_SECOND), "-0 00:00:00", "00 00:00:00"},
        {"interval day(2) to second", HOST_INTERVAL, TU_QUAL(8, TU_DAY, TU_SECOND), "1 00:00:00", "01 00:00:00"},
        {"interval day(2) to second", HOST_INTERVAL, TU_QUAL(8, TU_DAY, TU_SECOND), "-1 00:00:00", "-01 00:00:00"},
        {"interval year(4) to month", HOST_INTERVAL, TU_QUAL(6, TU_YEAR, TU_MONTH), "0-00", "0000-00"},
        {"interval year(4) to month", HOST_INTERVAL, TU_QUAL(6, TU_YEAR, TU_MONTH), "-0-00", "0000-00"},
        {"interval year(4) to month", HOST_INTERVAL, TU_QUAL(6, TU_YEAR, TU_MONTH), "0-01", "0000-01"},
        {"interval hour(2) to minute", HOST_INTERVAL, TU_QUAL(4, TU_HOUR, TU_MINUTE), "0:00", "00:00"},
        {"interval second(2) to fraction(3)", HOST_INTERVAL, TU_QUAL(5, TU_SECOND, TU_F3), "-0.000", "00.000"},
        {"interval second(2) to fraction(3)", HOST_INTERVAL, TU_QUAL(5, TU_SECOND, TU_F3), "0.001", "00.001"},
        {"datetime hour to second", HOST_DATETIME, TU_QUAL(6, TU_HOUR, TU_SECOND), "00:00:00", "00:00:00"},
        {"datetime hour to second", HOST_DATETIME, TU_QUAL(6, TU_HOUR, TU_SECOND), "00:00:01", "00:00:01"},
        {"datetime hour to fraction(3)", HOST_DATETIME, TU_QUAL(9, TU_HOUR, TU_F3), "00:00:00.000", "00:00:00.000"},
        {"datetime minute to minute", HOST_DATETIME, TU_QUAL(2, TU_MINUTE, TU_MINUTE), "00", "00"},
        {"decimal(8,2)", HOST_DECIMAL, 0, "0", "0.00"},
        {"decimal(8,2)", HOST_DECIMAL, 0, "-0.00", "0.00"},
    };
    std::string columns;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
        columns += ", v" + std::to_string(i) + " " + cases[i].column;
    ASSERT_NO_FATAL_FAILURE(exec(("create table z (k integer" + columns + ")").c_str()));
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const Case &k = cases[i];
        SCOPED_TRACE(std::string(k.column) + " " + k.text);
        std::string col = "v" + std::to_string(i);
        dtime_t dt{};
        dec_t dec{};
        void *data = k.host == HOST_DECIMAL ? static_cast<void *>(&dec) : static_cast<void *>(&dt);
        /* a DATETIME or INTERVAL variable's length is its qualifier */
        int32_t len = k.host == HOST_DECIMAL ? (int32_t)sizeof dec : k.qual;
        dt.dt_qualifier = (int16_t)k.qual;
        if (k.host == HOST_INTERVAL) {
            ASSERT_EQ(rt_interval_from_text(k.text, &dt.dt_value, k.qual), 0);
        } else if (k.host == HOST_DATETIME) {
            ASSERT_EQ(rt_datetime_from_text(k.text, &dt.dt_value, k.qual), 0);
        } else {
            ASSERT_EQ(dec_from_text_neutral(k.text, (int32_t)strlen(k.text), &dec), 0);
        }
        int32_t key = (int32_t)i * 2 + 1;
        sqlvar v[2] = {value_of(SQL_INTEGER, 4, &key), value_of(k.host, len, data)};
        sqlda in = list_of(v, 2);
        /* EXECUTE */
        std::string text = "insert into z (k, " + col + ") values (?, ?)";
        std::string pname = "zx" + std::to_string(i);
        rt_statement_t *x = rt_prepare_st(pname.c_str(), text.c_str(), nullptr, nullptr, -1, nullptr, 0, state);
        ASSERT_NE(x, nullptr) << rt_sqlca()->sqlerrm;
        EXPECT_EQ(rt_execute_st(x, &in, nullptr, nullptr, nullptr, nullptr, 0, state), 0)
            << rt_sqlca()->sqlerrm << listener.err();
        /* PUT */
        key++;
        std::string cname = "zc" + std::to_string(i);
        rt_statement_t *c = open_cursor(cname.c_str(), text.c_str());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(rt_cursor_put_st(c, &in, nullptr, state), 0) << rt_sqlca()->sqlerrm;
        EXPECT_EQ(rt_cursor_close_st(c, state), 0) << rt_sqlca()->sqlerrm << listener.err();
        /* as SQLite holds them */
        for (int32_t at : {key - 1, key}) {
            std::string q = "select " + col + " from z where k = " + std::to_string(at);
            EXPECT_EQ(value(q.c_str()), k.stored) << "row " << at;
        }
        /* FETCH, into a variable of the column's qualifier */
        std::string sname = "zf" + std::to_string(i);
        std::string sel = "select " + col + " from z where k >= " + std::to_string(key - 1) + " and k <= " +
                          std::to_string(key) + " order by k";
        rt_statement_t *r = open_cursor(sname.c_str(), sel.c_str());
        ASSERT_NE(r, nullptr);
        for (int row = 0; row < 3; row++) {
            dtime_t got{};
            dec_t gdec{};
            got.dt_qualifier = (int16_t)k.qual;
            int16_t ind = 7;
            sqlvar o = value_of(k.host, len, k.host == HOST_DECIMAL ? static_cast<void *>(&gdec) : static_cast<void *>(&got));
            o.sqlnull = &ind;
            sqlda out = list_of(&o, 1);
            rt_fetch_spec_t spec = {0, RT_FETCH_NEXT, 0};
            int32_t rc = rt_cursor_fetch_st(0, r, nullptr, &out, nullptr, &spec, state);
            if (row == 2) {
                EXPECT_EQ(rc, 100);
                break;
            }
            ASSERT_EQ(rc, 0) << rt_sqlca()->sqlerrm;
            EXPECT_EQ(ind, 0);
            if (k.host == HOST_DECIMAL) {
                double d = 1;
                EXPECT_EQ(dec_to_double(&gdec, &d), 0);
                EXPECT_EQ(d, 0.0);
            } else {
                /* the value the stored text stands for (a negative zero is zero) */
                dec_t want{};
                ASSERT_EQ(k.host == HOST_INTERVAL ? rt_interval_from_text(k.stored, &want, k.qual)
                                                  : rt_datetime_from_text(k.stored, &want, k.qual),
                          0);
                EXPECT_EQ(dec_compare(&got.dt_value, &want), 0) << "row " << row;
            }
        }
        EXPECT_EQ(rt_cursor_close_st(r, state), 0);
    }
}

/* An empty text and NULL are two values: from every character host type
** (with an indicator of 0, and with -1) into every character column type,
** through EXECUTE and through an insert cursor, read back by FETCH (the
** indicator) and as SQLite holds them. */
TEST_P(PutServer, EmptyTextAndNullStayApart)
{
    ASSERT_NO_FATAL_FAILURE(connect("p9"));
    const char *columns[] = {"char(8)", "nchar(8)", "varchar(8)", "nvarchar(8)", "lvarchar"};
    const int32_t hosts[] = {HOST_CHAR, HOST_STRING, HOST_VARCHAR, HOST_LVARCHAR, HOST_FIXCHAR};
    std::string cols;
    for (size_t c = 0; c < 5; c++) cols += ", v" + std::to_string(c) + " " + columns[c];
    ASSERT_NO_FATAL_FAILURE(exec(("create table e (k integer" + cols + ")").c_str()));
    int32_t key = 0;
    for (size_t c = 0; c < 5; c++) {
        std::string col = "v" + std::to_string(c);
        std::string text = "insert into e (k, " + col + ") values (?, ?)";
        std::string pname = "ex" + std::to_string(c);
        rt_statement_t *x = rt_prepare_st(pname.c_str(), text.c_str(), nullptr, nullptr, -1, nullptr, 0, state);
        ASSERT_NE(x, nullptr) << rt_sqlca()->sqlerrm;
        for (int32_t host : hosts) {
            /* a cursor per host type: new records keep the first PUT's types */
            std::string cname = "ec" + std::to_string(c) + "_" + std::to_string(host);
            rt_statement_t *cur = open_cursor(cname.c_str(), text.c_str());
            ASSERT_NE(cur, nullptr);
            for (int16_t ind : {0, -1}) {
                for (bool put : {false, true}) {
                    SCOPED_TRACE(std::string(columns[c]) + " host " + std::to_string(host) + " indicator " +
                                 std::to_string(ind) + (put ? " PUT" : " EXECUTE"));
                    char empty[8] = "";
                    int16_t indv = ind;
                    int32_t k = ++key;
                    /* an empty fixed-length text is one of blanks */
                    if (host == HOST_FIXCHAR) memset(empty, ' ', 4);
                    sqlvar v[2] = {value_of(SQL_INTEGER, 4, &k),
                                   value_of(host, host == HOST_FIXCHAR ? 4 : (int32_t)sizeof empty, empty)};
                    v[1].sqlnull = &indv;
                    sqlda in = list_of(v, 2);
                    if (put) {
                        ASSERT_EQ(rt_cursor_put_st(cur, &in, nullptr, state), 0) << rt_sqlca()->sqlerrm;
                        ASSERT_EQ(rt_cursor_flush_st(cur, state), 0) << rt_sqlca()->sqlerrm << listener.err();
                    } else {
                        ASSERT_EQ(rt_execute_st(x, &in, nullptr, nullptr, nullptr, nullptr, 0, state), 0)
                            << rt_sqlca()->sqlerrm << listener.err();
                    }
                    std::string q = "select " + col + " from e where k = " + std::to_string(k);
                    /* a fixed text of blanks keeps them where a column keeps blanks */
                    bool blanks = host == HOST_FIXCHAR && c >= 2;
                    EXPECT_EQ(value(q.c_str()), ind < 0 ? "<null>" : blanks ? "    " : "");
                    /* FETCH into a text with an indicator */
                    std::string sel = "select " + col + " from e where k = " + std::to_string(k);
                    std::string sname = "ef" + std::to_string(k);
                    rt_statement_t *r = open_cursor(sname.c_str(), sel.c_str());
                    ASSERT_NE(r, nullptr);
                    char got[16] = "x";
                    int16_t gind = 7;
                    sqlvar o = value_of(HOST_CHAR, (int32_t)sizeof got, got);
                    o.sqlnull = &gind;
                    sqlda out = list_of(&o, 1);
                    rt_fetch_spec_t spec = {0, RT_FETCH_NEXT, 0};
                    ASSERT_EQ(rt_cursor_fetch_st(0, r, nullptr, &out, nullptr, &spec, state), 0) << rt_sqlca()->sqlerrm;
                    EXPECT_EQ(gind, ind < 0 ? -1 : 0);
                    if (ind >= 0) {
                        EXPECT_EQ(std::string(got).find_first_not_of(' '), std::string::npos) << got;
                    }
                    EXPECT_EQ(rt_cursor_close_st(r, state), 0);
                    EXPECT_EQ(rt_cursor_free_st(r, state), 0);
                }
            }
            EXPECT_EQ(rt_cursor_close_st(cur, state), 0) << rt_sqlca()->sqlerrm;
            EXPECT_EQ(rt_cursor_free_st(cur, state), 0);
        }
    }
}

/* An LVARCHAR column takes a text from every character host type through
** an insert cursor (the batch sent at CLOSE) and through EXECUTE, and gives
** it back by FETCH into a CHAR variable (blank-padded) and into a STRING;
** SQLite holds the program's bytes. Under old records the column is
** described as an LVARCHAR (no extended id to name it by), so both ways
** hold there too. */
TEST_P(PutServer, LvarcharColumnFromAndIntoCharVariables)
{
    ASSERT_NO_FATAL_FAILURE(connect("lv"));
    ASSERT_NO_FATAL_FAILURE(exec("create table lv (k integer, b lvarchar, c integer)"));
    const char *text = "insert into lv (k, b, c) values (?, ?, ?)";
    rt_statement_t *x = rt_prepare_st("lvx", text, nullptr, nullptr, -1, nullptr, 0, state);
    ASSERT_NE(x, nullptr) << rt_sqlca()->sqlerrm;
    const int32_t hosts[] = {HOST_CHAR, HOST_STRING, HOST_VARCHAR, HOST_FIXCHAR, HOST_LVARCHAR};
    int32_t key = 0;
    for (bool put : {true, false}) {
        for (int32_t host : hosts) {
            SCOPED_TRACE(std::string(put ? "PUT" : "EXECUTE") + " host " + std::to_string(host));
            rt_statement_t *cur = nullptr;
            if (put) {
                std::string cname = "lvc" + std::to_string(host);
                cur = open_cursor(cname.c_str(), text);
                ASSERT_NE(cur, nullptr);
            }
            int32_t first = key + 1;
            for (int i = 0; i < 3; i++) {
                int32_t k = ++key, after = 1000 + k;
                char value[32];
                snprintf(value, sizeof value, "text %d", k);
                sqlvar v[3] = {value_of(SQL_INTEGER, 4, &k),
                               value_of(host, host == HOST_FIXCHAR ? (int32_t)strlen(value) : (int32_t)sizeof value,
                                        value),
                               value_of(SQL_INTEGER, 4, &after)};
                sqlda in = list_of(v, 3);
                if (put)
                    ASSERT_EQ(rt_cursor_put_st(cur, &in, nullptr, state), 0) << rt_sqlca()->sqlerrm;
                else
                    ASSERT_EQ(rt_execute_st(x, &in, nullptr, nullptr, nullptr, nullptr, 0, state), 0)
                        << rt_sqlca()->sqlerrm << listener.err();
            }
            if (put) {
                ASSERT_EQ(rt_cursor_close_st(cur, state), 0) << rt_sqlca()->sqlerrm << listener.err();
                EXPECT_EQ(rt_cursor_free_st(cur, state), 0);
            }
            for (int32_t k = first; k <= key; k++) {
                std::string want = "text " + std::to_string(k);
                std::string q = "select b from lv where k = " + std::to_string(k);
                EXPECT_EQ(value(q.c_str()), want);
                q = "select c from lv where k = " + std::to_string(k);
                EXPECT_EQ(count(q.c_str()), 1000 + k);
            }
        }
    }
    /* FETCH into CHAR (blank-padded), with the column after it, and a NULL;
    ** then into a STRING */
    ASSERT_NO_FATAL_FAILURE(exec("insert into lv (k) values (0)"));
    rt_statement_t *r = open_cursor("lvf", "select b, c from lv order by k");
    ASSERT_NE(r, nullptr);
    for (int32_t k = 0; k <= key; k++) {
        SCOPED_TRACE("row " + std::to_string(k));
        char got[16];
        int16_t gind = 7;
        int32_t c = 0;
        sqlvar o[2] = {value_of(HOST_CHAR, (int32_t)sizeof got, got), value_of(HOST_INT, 4, &c)};
        o[0].sqlnull = &gind;
        sqlda out = list_of(o, 2);
        rt_fetch_spec_t spec = {0, RT_FETCH_NEXT, 0};
        ASSERT_EQ(rt_cursor_fetch_st(0, r, nullptr, &out, nullptr, &spec, state), 0) << rt_sqlca()->sqlerrm;
        if (k == 0) {
            EXPECT_EQ(gind, -1);
            continue;
        }
        std::string want = "text " + std::to_string(k);
        EXPECT_EQ(gind, 0);
        EXPECT_EQ(std::string(got), want + std::string(sizeof got - 1 - want.size(), ' '));
        EXPECT_EQ(c, 1000 + k);
    }
    EXPECT_EQ(rt_cursor_close_st(r, state), 0);
    EXPECT_EQ(rt_cursor_free_st(r, state), 0);
    rt_statement_t *r2 = open_cursor("lvs", "select b from lv where k = 1");
    ASSERT_NE(r2, nullptr);
    char str[16] = "x";
    sqlvar o = value_of(HOST_STRING, (int32_t)sizeof str, str);
    sqlda out = list_of(&o, 1);
    rt_fetch_spec_t spec = {0, RT_FETCH_NEXT, 0};
    ASSERT_EQ(rt_cursor_fetch_st(0, r2, nullptr, &out, nullptr, &spec, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(std::string(str), "text 1");
    EXPECT_EQ(rt_cursor_close_st(r2, state), 0);
    EXPECT_EQ(rt_cursor_free_st(r2, state), 0);
}

/* A BOOLEAN column takes true, false and a NULL (by its indicator, and by
** the variable's NULL pattern) from a BOOLEAN host variable through an
** insert cursor, under either column records (old records describe the
** column as the fixed opaque word 41); SQLite holds 1, 0 and NULL, with the
** column after it whole. FETCH into a BOOLEAN variable gives them back;
** the test server describes a selected BOOLEAN column in new records only,
** so under old records the SELECT is refused at PREPARE. */
TEST_P(PutServer, BooleanColumnFromAndIntoBooleanVariable)
{
    ASSERT_NO_FATAL_FAILURE(connect("bo"));
    ASSERT_NO_FATAL_FAILURE(exec("create table bo (k integer, b boolean, c integer)"));
    rt_statement_t *cur = open_cursor("boc", "insert into bo (k, b, c) values (?, ?, ?)");
    ASSERT_NE(cur, nullptr);
    struct Row {
        char b;
        int16_t ind;
    } rows[] = {{1, 0}, {0, 0}, {1, -1}, {(char)0xff, 0}, {0, 0}};
    int32_t k = 0;
    for (Row &r : rows) {
        k++;
        int32_t after = 1000 + k;
        sqlvar v[3] = {value_of(SQL_INTEGER, 4, &k), value_of(HOST_BOOLEAN, 1, &r.b), value_of(SQL_INTEGER, 4, &after)};
        v[1].sqlnull = &r.ind;
        sqlda in = list_of(v, 3);
        ASSERT_EQ(rt_cursor_put_st(cur, &in, nullptr, state), 0) << k << " " << rt_sqlca()->sqlerrm;
    }
    ASSERT_EQ(rt_cursor_close_st(cur, state), 0) << rt_sqlca()->sqlerrm << listener.err();
    EXPECT_EQ(rt_cursor_free_st(cur, state), 0);
    EXPECT_EQ(count("select count(*) from bo where k = 1 and b = 1 and c = 1001"), 1);
    EXPECT_EQ(count("select count(*) from bo where k = 2 and b = 0 and c = 1002"), 1);
    EXPECT_EQ(count("select count(*) from bo where k in (3, 4) and b is null and c = 1000 + k"), 2);
    EXPECT_EQ(count("select count(*) from bo where k = 5 and b = 0 and c = 1005"), 1);

    if (std::string(GetParam().hex).rfind("80", 0) == 0) {
        EXPECT_EQ(rt_prepare_st("bof_p", "select b, c from bo", nullptr, nullptr, -1, nullptr, 0, state), nullptr);
        EXPECT_EQ(sqlcode(), -554);
        EXPECT_NE(std::string(rt_sqlca()->sqlerrm).find("only in new records"), std::string::npos)
            << rt_sqlca()->sqlerrm;
        return;
    }
    rt_statement_t *r = open_cursor("bof", "select b, c from bo order by k");
    ASSERT_NE(r, nullptr);
    for (int32_t i = 0; i < 5; i++) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        char got = 7;
        int16_t gind = 7;
        int32_t c = 0;
        sqlvar o[2] = {value_of(HOST_BOOLEAN, 1, &got), value_of(HOST_INT, 4, &c)};
        o[0].sqlnull = &gind;
        sqlda out = list_of(o, 2);
        rt_fetch_spec_t spec = {0, RT_FETCH_NEXT, 0};
        ASSERT_EQ(rt_cursor_fetch_st(0, r, nullptr, &out, nullptr, &spec, state), 0) << rt_sqlca()->sqlerrm;
        bool null = i == 2 || i == 3;
        EXPECT_EQ(gind, null ? -1 : 0);
        if (!null) {
            EXPECT_EQ(got, i == 0 ? 1 : 0);
        }
        EXPECT_EQ(c, 1001 + i);
    }
    EXPECT_EQ(rt_cursor_close_st(r, state), 0);
    EXPECT_EQ(rt_cursor_free_st(r, state), 0);
}

/* A text in read-only memory that ends inside a multibyte character (UTF-8
** client and database): the partial character goes as a blank from a copy,
** the program's bytes are never written nor read past their length (the
** page after them is not readable). The client locale is readied once per
** process: the case runs in a process whose first set-up was its own. */
class PutServerUtf8 : public PutServer
{
  public:
    /* set before the fixture's set-up makes the thread's locale state */
    trvtest::EnvVar client{"CLIENT_LOCALE", "en_US.utf8"};
    trvtest::EnvVar dbloc{"DB_LOCALE", "en_US.utf8"};

    void read_only_text_cut();
};

TEST_P(PutServerUtf8, ReadOnlyTextCutInsideACharacter)
{
    trvtest::ChildResult r = trvtest::run_in_new_process([this] {
        read_only_text_cut();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

void PutServerUtf8::read_only_text_cut()
{
    ASSERT_NO_FATAL_FAILURE(connect("p7"));
    ASSERT_NO_FATAL_FAILURE(exec("create table m (a integer, c char(8))"));
    rt_statement_t *c = open_cursor("c", "insert into m values (?, ?)");
    ASSERT_NE(c, nullptr);
    long page = sysconf(_SC_PAGESIZE);
    char *map = static_cast<char *>(mmap(nullptr, (size_t)page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(map, MAP_FAILED);
    /* "ab", a whole two-byte character, then the first byte of another */
    const char text[] = "ab\xc3\xa9\xc3";
    char *at = map + page - 5;
    memcpy(at, text, 5);
    ASSERT_EQ(mprotect(map, (size_t)page, PROT_READ), 0);
    ASSERT_EQ(mprotect(map + page, (size_t)page, PROT_NONE), 0);
    int32_t a = 1;
    sqlvar v[2] = {value_of(SQL_INTEGER, 4, &a), value_of(HOST_FIXCHAR, 5, at)};
    sqlda in = list_of(v, 2);
    EXPECT_EQ(rt_cursor_put_st(c, &in, nullptr, state), 0) << rt_sqlca()->sqlerrm;
    rt_locale_state_t *ls = rt_thread_locale_state();
    ASSERT_TRUE(ls != nullptr && ls->client_context != nullptr);
    EXPECT_EQ(rt_context_single_byte(ls->client_context), 0) << "a multibyte client locale";
    EXPECT_EQ(rt_cursor_close_st(c, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(memcmp(at, text, 5), 0);
    EXPECT_EQ(value("select c from m where a = 1"), "ab\xc3\xa9");
    munmap(map, (size_t)page * 2);
}

/* ---- golden bytes through the scripted peer ---- */

const std::string END = s16(12);
std::string done_reply(int32_t rows) { return s16(15) + s16(0) + s32(rows) + s32(0) + s32(0); }

/* An open insert cursor (id 4) made by hand over the peer's connection:
** columns a INTEGER and b CHAR(3) (fixed rows of 7 bytes), or a INTEGER
** and b LVARCHAR (rows with lengths of their own). */
class PutWire : public SqliCurrent
{
  protected:
    rt_colrec_t cols[2];
    int32_t a = 0;
    char b[8] = "";
    sqlvar v[2];
    sqlda list{};

    void SetUp() override
    {
        SqliCurrent::SetUp();
        memset(cols, 0, sizeof cols);
        memset(v, 0, sizeof v);
        v[0].sqltype = HOST_INT;
        v[0].sqllen = 4;
        v[0].sqlvalue = reinterpret_cast<char *>(&a);
        v[1].sqltype = HOST_CHAR;
        v[1].sqllen = (int32_t)sizeof b;
        v[1].sqlvalue = b;
        list.sqld = 2;
        list.sqlvarp = v;
        stmt.stmt_type = 6;
        stmt.stmt_id = 4;
        stmt.stmt_flags = RT_STMT_DECLARED | RT_STMT_OPEN | RT_STMT_HAS_STATEMENT;
        stmt.stmt_ncols = 2;
        stmt.stmt_coldesc = cols;
        cols[0].type = SQL_INTEGER;
        cols[0].length = 4;
    }
    void TearDown() override
    {
        free(stmt.stmt_buf);
        free(stmt.stmt_putlens);
        stmt.stmt_coldesc = nullptr;
        SqliCurrent::TearDown();
    }
    /* Fixed rows: an exact-size buffer of slots rows of rowlen bytes. */
    void fixed(int32_t rowlen, int32_t slots, int32_t charlen = 3)
    {
        cols[1].type = SQL_CHAR;
        cols[1].length = charlen;
        stmt.stmt_rowlen = rowlen;
        stmt.stmt_bufsize = rowlen * slots;
        stmt.stmt_buf = static_cast<uint8_t *>(malloc((size_t)stmt.stmt_bufsize));
        stmt.stmt_bufpos = stmt.stmt_buf;
        stmt.stmt_rows = slots;
    }
    void with_lengths()
    {
        cols[1].type = SQL_LVARCHAR;
        cols[1].length = 2048;
        stmt.stmt_rowlen = 0;
        stmt.stmt_rowlens_mode = 1;
    }
    int32_t put(int32_t av, const char *bv)
    {
        a = av;
        snprintf(b, sizeof b, "%s", bv);
        return rt_put_row(&stmt, &list, nullptr, state);
    }
};

std::string row7(int32_t a, const char *b) { return s32(a) + std::string(b, 3) + std::string(1, '\0'); }

TEST_F(PutWire, FixedRowsLeaveAsOneMessage17WhenTheSlotsAreFull)
{
    fixed(7, 2);
    EXPECT_EQ(put(1, "abc"), 0);
    EXPECT_EQ(stmt.stmt_rows, 1);
    /* the reply of the batch waits in the socket before it is asked for */
    ASSERT_TRUE(peer.send(done_reply(2) + END));
    EXPECT_EQ(put(2, "de"), 0);
    EXPECT_EQ(rt_sqlca()->sqlerrd[2], 2);
    std::string want = s16(4) + s16(4) + s16(17) + s16(7) + s16(2) + row7(1, "abc") + row7(2, "de ") + END;
    EXPECT_EQ(client_sent(want.size()), want);
    EXPECT_EQ(stmt.stmt_rows, 2) << "the slots are free again";
    EXPECT_EQ(stmt.stmt_bufpos, stmt.stmt_buf);
}

TEST_F(PutWire, FlushSendsWhatIsBufferedAndNothingWhenEmpty)
{
    fixed(7, 4);
    conn->caps[0] |= 0x08;
    conn->caps[2] |= 0x20;
    EXPECT_EQ(put(1, "abc"), 0);
    ASSERT_TRUE(peer.send(done_reply(1) + END));
    EXPECT_EQ(rt_cursor_flush_st(&stmt, state), 0);
    EXPECT_EQ(rt_sqlca()->sqlerrd[2], 1);
    std::string want = s16(4) + s16(4) + s16(17) + s32(7) + s32(1) + row7(1, "abc") + END;
    EXPECT_EQ(client_sent(want.size()), want);
    /* nothing buffered: nothing sent (the next bytes are the next batch) */
    EXPECT_EQ(rt_cursor_flush_st(&stmt, state), 0);
    EXPECT_EQ(put(2, "x"), 0);
    ASSERT_TRUE(peer.send(done_reply(1) + END));
    EXPECT_EQ(rt_cursor_flush_st(&stmt, state), 0);
    want = s16(4) + s16(4) + s16(17) + s32(7) + s32(1) + row7(2, "x  ") + END;
    EXPECT_EQ(client_sent(want.size()), want);
}

TEST_F(PutWire, RowsWithLengthsGoPerRowOrAs133)
{
    with_lengths();
    EXPECT_EQ(put(1, "ab"), 0);
    EXPECT_EQ(put(2, "xyz"), 0);
    EXPECT_EQ(stmt.stmt_rows, 2);
    ASSERT_NE(stmt.stmt_putlens, nullptr);
    EXPECT_EQ(stmt.stmt_putlens[RT_PUTLENS_LAST], 1);
    EXPECT_EQ(stmt.stmt_putlens[RT_PUTLENS_TOTAL], 11 + 12);
    std::string r1 = s32(1) + bytes({0}) + s32(2) + "ab";
    std::string r2 = s32(2) + bytes({0}) + s32(3) + "xyz";
    ASSERT_TRUE(peer.send(done_reply(2) + END));
    EXPECT_EQ(rt_cursor_flush_st(&stmt, state), 0);
    std::string want = s16(4) + s16(4) + s16(17) + s16(11) + s16(1) + padded(r1) + s16(17) + s16(12) + s16(1) +
                       padded(r2) + END;
    EXPECT_EQ(client_sent(want.size()), want);
    EXPECT_EQ(stmt.stmt_putlens[RT_PUTLENS_LAST], -1);
    EXPECT_EQ(stmt.stmt_rows, 0);

    conn->caps[5] |= 0x02;
    EXPECT_EQ(put(3, "q"), 0);
    ASSERT_TRUE(peer.send(done_reply(1) + END));
    EXPECT_EQ(rt_cursor_flush_st(&stmt, state), 0);
    std::string r3 = s32(3) + bytes({0}) + s32(1) + "q";
    want = s16(4) + s16(4) + s16(133) + s16(1) + s32(10) + padded(r3) + END;
    EXPECT_EQ(client_sent(want.size()), want);
}

/* A describe reply whose row length is shorter than its columns: -403,
** nothing written outside the exact-size buffer. */
TEST_F(PutWire, RowLengthShorterThanTheColumnsIsRefused)
{
    fixed(5, 1);
    EXPECT_EQ(put(1, "abc"), -403);
    free(stmt.stmt_buf);
    fixed(0, 0);
    EXPECT_EQ(put(1, "abc"), -403);
}

/* The columns' stored lengths are kept from one PUT to the next: a column
** that grows past the row length between two PUTs is refused as on the
** first PUT (the buffered row goes first), and one that shrinks back is
** taken again. */
TEST_F(PutWire, ColumnsChangedBetweenPutsAreMeasuredAgain)
{
    fixed(7, 4);
    EXPECT_EQ(put(1, "abc"), 0);
    cols[1].length = 4; /* 4 + 4 bytes in 7 */
    ASSERT_TRUE(peer.send(done_reply(1) + END));
    EXPECT_EQ(put(2, "abc"), -403);
    std::string want = s16(4) + s16(4) + s16(17) + s16(7) + s16(1) + row7(1, "abc") + END;
    EXPECT_EQ(client_sent(want.size()), want);
    cols[1].length = 3;
    EXPECT_EQ(put(3, "xy"), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(stmt.stmt_buf), 7), row7(3, "xy ").substr(0, 7));
}

/* A collection value PUT into a SET column goes in the row as the value
** image EXECUTE sends (names 18 bytes wide on this connection), with the
** edit left in its change log merged first; a NULL by its indicator goes
** in the fixed NULL shape. The row-length table counts each row's bytes. */
TEST_F(PutWire, CollectionValueGoesAsItsImage)
{
    with_lengths();
    cols[1].type = SQL_SET;
    cols[1].length = 0;
    colltest::Type set{{{0, SQL_SET}, {1, SQL_INTEGER | SQL_FLAG_NOTNULL, 4}}};
    const std::string img = colltest::image(set, false, true, colltest::ints({1, 2}));
    coll_desc_t d = {};
    ASSERT_EQ(coll_typeinfo_decode(reinterpret_cast<const uint8_t *>(img.data()), (int32_t)img.size(), &d, 1, 0, 0,
                                   nullptr),
              0);
    const uint8_t three[4] = {0, 0, 0, 3};
    ASSERT_EQ(qrv_coll_insert(&d, three, 4, 0), 0);
    ASSERT_NE(d.cl_log, nullptr);
    v[1].sqltype = HOST_COLLECTION;
    v[1].sqllen = (int32_t)sizeof d;
    v[1].sqlvalue = reinterpret_cast<char *>(&d);
    a = 1;
    EXPECT_EQ(rt_put_row(&stmt, &list, nullptr, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(d.cl_log, nullptr);
    int16_t null = -1;
    v[1].sqlnull = &null;
    a = 2;
    EXPECT_EQ(rt_put_row(&stmt, &list, nullptr, state), 0) << rt_sqlca()->sqlerrm;
    std::string r1 = s32(1) + colltest::image(set, false, true, colltest::ints({1, 2, 3}));
    /* no type, one zero entry of 84 bytes, handle, data length 0, flags 4 */
    std::string r2 = s32(2) + s32(122) + std::string(4 + 2 + 18 + 2 + 84 + 4 + 4, '\0') + s32(4);
    ASSERT_EQ(stmt.stmt_putlens[RT_PUTLENS_LAST], 1);
    EXPECT_EQ(stmt.stmt_putlens[RT_PUTLENS_FIRST], (int32_t)r1.size());
    EXPECT_EQ(stmt.stmt_putlens[RT_PUTLENS_FIRST + 1], (int32_t)r2.size());
    EXPECT_EQ(stmt.stmt_putlens[RT_PUTLENS_TOTAL], (int32_t)(r1.size() + r2.size()));
    EXPECT_EQ(stmt.stmt_rows, 2);
    ASSERT_TRUE(peer.send(done_reply(2) + END));
    EXPECT_EQ(rt_cursor_flush_st(&stmt, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rt_sqlca()->sqlerrd[2], 2);
    std::string want = s16(4) + s16(4) + s16(17) + s16((int)r1.size()) + s16(1) + padded(r1) + s16(17) +
                       s16((int)r2.size()) + s16(1) + padded(r2) + END;
    EXPECT_EQ(client_sent(want.size()), want);
    coll_desc_reset(&d);
}

TEST_F(PutWire, ValueWithoutDataMustBeNull)
{
    fixed(7, 4);
    int16_t ind = 1;
    v[1].sqlvalue = nullptr;
    v[1].sqlnull = &ind;
    EXPECT_EQ(rt_put_row(&stmt, &list, nullptr, state), -419);
    ind = 0;
    EXPECT_EQ(rt_put_row(&stmt, &list, nullptr, state), -419);
    ind = -1;
    EXPECT_EQ(rt_put_row(&stmt, &list, nullptr, state), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(stmt.stmt_buf) + 4, 3), std::string("\0  ", 3));
}

/* A FLOAT or SMALLFLOAT value that is not finite is refused before any
** value of the row is packed, even when a later value would be refused
** too; a NULL (by its indicator or by its pattern) is not refused. */
TEST_F(PutWire, FloatsThatAreNotFiniteAreRefusedBeforePacking)
{
    cols[0].type = SQL_FLOAT;
    cols[0].length = 8;
    fixed(11, 8);
    double dv = 0;
    float fv = 0;
    int16_t ind = 0;
    v[0].sqltype = HOST_DOUBLE;
    v[0].sqllen = 8;
    v[0].sqlvalue = reinterpret_cast<char *>(&dv);
    v[0].sqlnull = &ind;
    snprintf(b, sizeof b, "ab");
    struct Case {
        int host;
        double value;
        bool ones; /* the NULL pattern */
        int16_t ind;
        bool char_without_data;
        int32_t want;
    } cases[] = {
        {HOST_DOUBLE, INFINITY, false, 0, false, -1223},  {HOST_DOUBLE, -INFINITY, false, 1, false, -1223},
        {HOST_DOUBLE, NAN, false, 0, false, -1223},       {HOST_DOUBLE, INFINITY, false, 0, true, -1223},
        {HOST_FLOAT, INFINITY, false, 0, false, -1222},   {HOST_FLOAT, NAN, false, 0, true, -1222},
        {HOST_DOUBLE, 1.5, false, 0, true, -419},         {HOST_DOUBLE, INFINITY, false, -1, false, 0},
        {HOST_DOUBLE, 0, true, 0, false, 0},              {HOST_FLOAT, 0, true, 0, false, 0},
        {HOST_DOUBLE, 1.5, false, 0, false, 0},
    };
    int32_t rows = 0;
    for (const Case &c : cases) {
        v[0].sqltype = (int16_t)c.host;
        v[0].sqlvalue = c.host == HOST_DOUBLE ? reinterpret_cast<char *>(&dv) : reinterpret_cast<char *>(&fv);
        dv = c.value;
        fv = (float)c.value;
        if (c.ones) {
            memset(&dv, 0xFF, sizeof dv);
            memset(&fv, 0xFF, sizeof fv);
        }
        ind = c.ind;
        v[1].sqlvalue = c.char_without_data ? nullptr : b;
        std::string where = std::to_string(c.host) + " " + std::to_string(c.value) + " ind " + std::to_string(c.ind);
        EXPECT_EQ(rt_put_row(&stmt, &list, nullptr, state), c.want) << where;
        if (c.want == 0) rows++;
        EXPECT_EQ(stmt.stmt_bufpos - stmt.stmt_buf, 11 * rows) << where;
    }
    /* the NULL images of both types in the FLOAT column, then 1.5 */
    EXPECT_EQ(std::string(reinterpret_cast<char *>(stmt.stmt_buf) + 11, 8), std::string(8, '\xff'));
    EXPECT_EQ(rows, 4);
}

/* The put buffer's growth: whole granules, a refused growth keeps every
** row, a paired statement follows. */
void *refuse_growth(void *, size_t) { return nullptr; }

TEST_F(PutWire, BufferGrowsInGranulesAndKeepsRowsWhenRefused)
{
    with_lengths();
    EXPECT_EQ(rt_put_buffer_grow(&stmt, 1500, state), 0);
    EXPECT_EQ(stmt.stmt_bufsize, 2056);
    EXPECT_EQ(put(1, "ab"), 0);
    EXPECT_EQ(put(2, "cd"), 0);
    uint8_t *buf = stmt.stmt_buf;
    rt_statement_t partner;
    memset(&partner, 0, sizeof partner);
    partner.stmt_buf = stmt.stmt_buf;
    partner.stmt_bufsize = stmt.stmt_bufsize;
    partner.stmt_bufpos = stmt.stmt_buf + 5;
    stmt.stmt_link = &partner;

    rt_put_alloc_hook_set(refuse_growth);
    EXPECT_EQ(rt_put_buffer_grow(&stmt, 5000, state), -1);
    rt_put_alloc_hook_set(nullptr);
    EXPECT_EQ(rt_sqlca()->sqlcode, -406);
    EXPECT_EQ(stmt.stmt_buf, buf);
    EXPECT_EQ(stmt.stmt_bufsize, 2056);
    EXPECT_EQ(stmt.stmt_putlens[RT_PUTLENS_LAST], 1);
    EXPECT_EQ(partner.stmt_buf, buf);
    EXPECT_EQ(rt_put_buffer_grow(&stmt, (int64_t)INT32_MAX, state), -1) << "past 2^31 - 1";
    EXPECT_EQ(stmt.stmt_bufsize, 2056);

    /* an allowed growth: the partner takes the buffer and its offset */
    EXPECT_EQ(rt_put_buffer_grow(&stmt, 5000, state), 0);
    EXPECT_EQ(stmt.stmt_bufsize, 5 * 1028) << "22 + 5000 bytes in whole granules";
    EXPECT_EQ(partner.stmt_buf, stmt.stmt_buf);
    EXPECT_EQ(partner.stmt_bufsize, stmt.stmt_bufsize);
    EXPECT_EQ(partner.stmt_bufpos, stmt.stmt_buf + 5);
    EXPECT_EQ(stmt.stmt_bufpos, stmt.stmt_buf + 22);
    stmt.stmt_link = nullptr;

    /* the rows kept through the refusal still leave */
    ASSERT_TRUE(peer.send(done_reply(2) + END));
    EXPECT_EQ(rt_cursor_flush_st(&stmt, state), 0);
    std::string r1 = s32(1) + bytes({0}) + s32(2) + "ab";
    std::string r2 = s32(2) + bytes({0}) + s32(2) + "cd";
    std::string want = s16(4) + s16(4) + s16(17) + s16(11) + s16(1) + padded(r1) + s16(17) + s16(11) + s16(1) +
                       padded(r2) + END;
    EXPECT_EQ(client_sent(want.size()), want);
}

TEST_F(PutWire, CursorWithoutColumnsCountsRowsAndSendsAtTheBatchSize)
{
    stmt.stmt_ncols = 0;
    stmt.stmt_type = 56;
    for (int i = 0; i < 32766; i++) ASSERT_EQ(rt_put_row(&stmt, nullptr, nullptr, state), 0);
    EXPECT_EQ(stmt.stmt_rows, 32766);
    ASSERT_TRUE(peer.send(done_reply(32767) + END));
    EXPECT_EQ(rt_put_row(&stmt, nullptr, nullptr, state), 0);
    std::string want = s16(4) + s16(4) + s16(17) + s16(0) + s16(32767) + END;
    EXPECT_EQ(client_sent(want.size()), want);
    EXPECT_EQ(stmt.stmt_rows, 0);
    /* five rows: FLUSH sends them */
    for (int i = 0; i < 5; i++) ASSERT_EQ(rt_put_row(&stmt, nullptr, nullptr, state), 0);
    ASSERT_TRUE(peer.send(done_reply(5) + END));
    EXPECT_EQ(rt_cursor_flush_st(&stmt, state), 0);
    want = s16(4) + s16(4) + s16(17) + s16(0) + s16(5) + END;
    EXPECT_EQ(client_sent(want.size()), want);
}

TEST_F(PutWire, EmptyValueListFlushesThenRefuses)
{
    fixed(7, 4);
    EXPECT_EQ(put(1, "a"), 0);
    EXPECT_EQ(put(2, "b"), 0);
    ASSERT_TRUE(peer.send(done_reply(2) + END));
    sqlda empty{};
    EXPECT_EQ(rt_put_row(&stmt, &empty, nullptr, state), -418);
    EXPECT_EQ(rt_sqlca()->sqlerrd[2], 2);
    std::string want = s16(4) + s16(4) + s16(17) + s16(7) + s16(2) + row7(1, "a  ") + row7(2, "b  ") + END;
    EXPECT_EQ(client_sent(want.size()), want);
}

TEST_F(PutWire, StateErrorsOfPutAndFlush)
{
    fixed(7, 4);
    EXPECT_EQ(rt_put_row(nullptr, &list, nullptr, state), -414);
    stmt.stmt_flags &= ~RT_STMT_OPEN;
    EXPECT_EQ(rt_put_row(&stmt, &list, nullptr, state), -413);
    EXPECT_EQ(rt_cursor_flush_st(&stmt, state), -422);
    stmt.stmt_type = 2;
    stmt.stmt_open_state = 1;
    EXPECT_EQ(rt_put_row(&stmt, &list, nullptr, state), -488);
    stmt.stmt_flags |= RT_STMT_OPEN;
    EXPECT_EQ(rt_put_row(&stmt, &list, nullptr, state), -488);
    EXPECT_EQ(rt_cursor_flush_st(&stmt, state), -417);
    stmt.stmt_flags &= ~RT_STMT_HAS_STATEMENT;
    EXPECT_EQ(rt_cursor_flush_st(&stmt, state), -404);
    stmt.stmt_type = 6;
    stmt.stmt_flags |= RT_STMT_HAS_STATEMENT;
    conn->caps[0] |= 0x20;
    list.sqld = 1;
    EXPECT_EQ(rt_put_row(&stmt, &list, nullptr, state), -254);
    list.sqld = 2;
    EXPECT_EQ(rt_cursor_put_st(&stmt, nullptr, "nosuch", state), -469);
    int64_t blob = 0;
    v[1].sqltype = HOST_LOB_STRING;
    v[1].sqlvalue = reinterpret_cast<char *>(&blob);
    conn->caps[0] &= ~0x20;
    EXPECT_EQ(rt_put_row(&stmt, &list, nullptr, state), -608);
}

TEST_F(PutWire, LastSerialValues)
{
    qrv_int8_t v8;
    int8_from_long8(77, &v8);
    memcpy(state->stmt_area12a, &v8, sizeof v8);
    state->stmt_q0 = -5;
    qrv_int8_t got;
    rt_last_int8_get(&got);
    int64_t g = 0;
    EXPECT_EQ(int8_to_long8(&got, &g), 0);
    EXPECT_EQ(g, 77);
    int64_t b = 0;
    rt_last_bigint_get(&b);
    EXPECT_EQ(b, -5);
    rt_last_bigint_get(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Caps, PutServerUtf8,
                         ::testing::Values(CapsCase{"NewRecordsLongLengths", "EA7AA00024225603"},
                                           CapsCase{"OldRecordsShortLengths", "8030200000000000"}),
                         [](const ::testing::TestParamInfo<CapsCase> &i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Caps, PutServer,
                         ::testing::Values(CapsCase{"NewRecordsLongLengths", "EA7AA00024225603"},
                                           CapsCase{"OldRecordsShortLengths", "8030200000000000"}),
                         [](const ::testing::TestParamInfo<CapsCase> &i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Caps, PutServerNewRecords,
                         ::testing::Values(CapsCase{"NewRecordsLongLengths", "EA7AA00024225603"}),
                         [](const ::testing::TestParamInfo<CapsCase> &i) { return std::string(i.param.name); });

} // namespace
