/*
** Collection host variables against the built test server (SQLite
** underneath) over loopback TCP: a LIST column stored as the image written
** from a plain model, fetched into a collection variable, changed by
** statements on the variable (INSERT at a position, PUT through an insert
** cursor, UPDATE and DELETE at a cursor, UPDATE of all), and the image the
** variable writes compared with the model's image of the expected value,
** byte for byte. Nothing of the statements on the variable reaches the
** server: the server's log of requests is the same before and after. The
** changed variable is then inserted back as an input value, and the image
** the server stored is read with SQLite itself.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "sqlclient/stmt/tests/sqli_server_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include "sqlclient/complex/rt_collstmt.h"
#include "sqlclient/complex/tests/coll_images.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_put.h"
#include "testsupport/test_db_open.h"

namespace
{

using namespace sqlitest;

class CollServer : public SqliServer
{
  public:
    std::string dbfile;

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
    /* Stores a blob into the server's database with SQLite itself. */
    void store(const char *statement, const std::string &blob)
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(test_db_open(dbfile.c_str(), &db), SQLITE_OK);
        sqlite3_stmt *q = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, statement, -1, &q, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_bind_blob(q, 1, blob.data(), (int)blob.size(), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(q), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(q);
        sqlite3_close(db);
    }
    /* The stored bytes of one column as SQLite holds them. */
    std::string stored(const char *query)
    {
        sqlite3 *db = nullptr;
        EXPECT_EQ(test_db_open(dbfile.c_str(), &db), SQLITE_OK);
        sqlite3_stmt *q = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(db, query, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
            out.assign((const char *)sqlite3_column_blob(q, 0), (size_t)sqlite3_column_bytes(q, 0));
        else
            ADD_FAILURE() << sqlite3_errmsg(db);
        sqlite3_finalize(q);
        sqlite3_close(db);
        return out;
    }
};

sqlvar coll_var(coll_desc_t *d)
{
    sqlvar v;
    memset(&v, 0, sizeof v);
    v.sqltype = HOST_COLLECTION;
    v.sqllen = (int32_t)sizeof(coll_desc_t);
    v.sqlvalue = reinterpret_cast<char *>(d);
    return v;
}
sqlvar int_var(int32_t *p)
{
    sqlvar v;
    memset(&v, 0, sizeof v);
    v.sqltype = HOST_INT;
    v.sqllen = 4;
    v.sqlvalue = reinterpret_cast<char *>(p);
    return v;
}
coll_value_item_t item(int16_t kind, void *data = nullptr, int16_t length = 0)
{
    coll_value_item_t i;
    memset(&i, 0, sizeof i);
    i.kind = kind;
    i.data = data;
    i.length = length;
    return i;
}

TEST_P(CollServer, RoundTripThroughVariableStatements)
{
    ASSERT_NO_FATAL_FAILURE(connect("colls"));
    ASSERT_NO_FATAL_FAILURE(exec("create table t (id integer, l list(integer not null))"));

    /* Row 1 holds LIST{1, 2, 3}, written from the model. */
    colltest::Type model{{{0, SQL_LIST}, {1, SQL_INTEGER | SQL_FLAG_NOTNULL, 4}}};
    ASSERT_NO_FATAL_FAILURE(
        store("insert into t (id, l) values (1, ?)", colltest::image(model, true, true, colltest::ints({1, 2, 3}))));
    EXPECT_EQ(stored("select l from t where id = 1"), colltest::image(model, true, true, colltest::ints({1, 2, 3})));
    int32_t pos = 0;

    /* Fetched back into an untyped variable. */
    coll_desc_t *got = nullptr;
    ASSERT_EQ(rt_coll_alloc(0, &got, nullptr, state), 0);
    rt_statement_t *sel = rt_prepare_st("sel", "select l from t where id = 1", nullptr, nullptr, -1, nullptr, 0, state);
    ASSERT_NE(sel, nullptr) << rt_sqlca()->sqlerrm;
    sqlvar out = coll_var(got);
    sqlda out_list{1, &out, {}, 1, nullptr, nullptr};
    ASSERT_EQ(rt_execute_st(sel, nullptr, nullptr, nullptr, &out_list, nullptr, 0, state), 0) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(got->cl_cardinality, 3);

    /* Statements on the variable: 9 at position 2 -> 1 9 2 3; PUT 7 ->
    ** 1 9 2 3 7; UPDATE at a cursor on the first -> 4 9 2 3 7; DELETE at
    ** the cursor on the second -> 4 2 3 7. */
    sqlvar gv = coll_var(got);
    int32_t nine = 9, four = 4, seven = 7;
    std::vector<coll_value_item_t> one9{item(2, &nine, 4), item(0)};
    pos = 2;
    ASSERT_EQ(rt_coll_execute_kind(1, &gv, one9.data(), nullptr, nullptr, 6, &pos, state), 0);

    std::vector<coll_value_item_t> place{item(-3), item(0)};
    rt_statement_t *pins = rt_coll_prepare("pins", "insert into table(:g) values (?)", place.data(), nullptr, 6,
                                           nullptr, state);
    ASSERT_NE(pins, nullptr);
    rt_statement_t *pc = rt_stmt_locate_st(1, "pcur", 0, state);
    ASSERT_EQ(rt_coll_cursor_declare_stmt(pc, "pcur", pins, state), 0);
    std::vector<sqlvar> open_vals{coll_var(got), int_var(&seven)};
    sqlda open_list{2, open_vals.data(), {}, 2, nullptr, nullptr};
    ASSERT_EQ(rt_coll_cursor_open(pc, &open_list, nullptr, state), 0);
    sqlvar pv = int_var(&seven);
    sqlda put_list{1, &pv, {}, 1, nullptr, nullptr};
    ASSERT_EQ(rt_coll_cursor_put(pc, &put_list, state), 0);
    rt_clear_sqlca(state);
    ASSERT_EQ(rt_coll_cursor_close(pc, state), 0);

    std::vector<coll_value_item_t> none{item(0)};
    sqlvar cv = coll_var(got);
    sqlda using_list{1, &cv, {}, 1, nullptr, nullptr};
    rt_statement_t *cur = rt_stmt_locate_st(1, "scur", 0, state);
    ASSERT_EQ(rt_coll_cursor_declare(cur, "scur", nullptr, &using_list, nullptr, none.data(), nullptr, 2, nullptr,
                                     state),
              0);
    ASSERT_EQ(rt_coll_cursor_open(cur, nullptr, nullptr, state), 0);
    int32_t x = 0;
    sqlvar xo = int_var(&x);
    sqlda xl{1, &xo, {}, 1, nullptr, nullptr};
    rt_clear_sqlca(state);
    ASSERT_EQ(rt_coll_cursor_fetch(cur, &xl, nullptr, state), 0);
    std::vector<coll_value_item_t> one4{item(2, &four, 4), item(0)};
    ASSERT_EQ(rt_coll_execute_kind(1, &gv, one4.data(), nullptr, cur, 7, nullptr, state), 0);
    rt_clear_sqlca(state);
    ASSERT_EQ(rt_coll_cursor_fetch(cur, &xl, nullptr, state), 0);
    EXPECT_EQ(x, 9);
    ASSERT_EQ(rt_coll_execute_kind(1, &gv, none.data(), nullptr, cur, 8, nullptr, state), 0);
    rt_clear_sqlca(state);
    ASSERT_EQ(rt_coll_cursor_close(cur, state), 0);

    /* UPDATE of all: every element becomes 5. */
    int32_t five = 5;
    std::vector<coll_value_item_t> one5{item(2, &five, 4), item(0)};
    /* The image the variable writes, byte for byte: its flags word carries
    ** only what the wire form defines (0 for a value that is not NULL), never
    ** the descriptor's ownership or hash bits. */
    auto written = [&](coll_desc_t *d) {
        if (d->cl_log != nullptr) {
            EXPECT_EQ(coll_build_image(d), 0);
        }
        int32_t n = coll_image_size(d, 1);
        std::string out((size_t)(n > 0 ? n : 0), '\0');
        EXPECT_EQ(rt_row_header_build(d, reinterpret_cast<uint8_t *>(out.data()), n, 1), 0);
        return out;
    };
    EXPECT_EQ(written(got), colltest::image(model, true, true, colltest::ints({4, 2, 3, 7})));
    ASSERT_EQ(rt_coll_execute_kind(1, &gv, one5.data(), nullptr, nullptr, 33, nullptr, state), 0);
    EXPECT_EQ(written(got), colltest::image(model, true, true, colltest::ints({5, 5, 5, 5})));

    for (rt_statement_t *s : {cur, pc, pins}) {
        rt_clear_sqlca(state);
        EXPECT_EQ(rt_coll_cursor_free(s, state), 0);
    }
    /* The statements on the variable sent nothing: the connection still
    ** answers the next request in step. */
    EXPECT_EQ(stored("select l from t where id = 1"), colltest::image(model, true, true, colltest::ints({1, 2, 3})));

    /* The changed variable inserted back as an input value: the server
    ** stores the image it was sent, which is the model's image of the
    ** expected value, flags word 0 although the variable owns its data and
    ** type description. A further edit left in
    ** the change log (3 appended) is merged before the image goes. */
    const uint8_t three[4] = {0, 0, 0, 3};
    ASSERT_EQ(qrv_coll_insert(got, three, 4, 0), 0);
    ASSERT_NE(got->cl_log, nullptr);
    rt_clear_sqlca(state);
    rt_statement_t *ins =
        rt_prepare_st("ins", "insert into t (id, l) values (2, ?)", nullptr, nullptr, -1, nullptr, 0, state);
    ASSERT_NE(ins, nullptr) << rt_sqlca()->sqlerrm;
    sqlvar iv = coll_var(got);
    sqlda in_list{1, &iv, {}, 1, nullptr, nullptr};
    ASSERT_EQ(rt_execute_st(ins, &in_list, nullptr, nullptr, nullptr, nullptr, 0, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rt_sqlca()->sqlerrd[2], 1);
    EXPECT_EQ(got->cl_log, nullptr);
    EXPECT_EQ(stored("select l from t where id = 2"),
              colltest::image(model, true, true, colltest::ints({5, 5, 5, 5, 3})));
    EXPECT_NE(got->cl_flags & (COLL_OWN_TYPEINFO | COLL_OWN_DATA), 0u);

    /* And read back through the server into a fresh variable. */
    coll_desc_t *back = nullptr;
    ASSERT_EQ(rt_coll_alloc(0, &back, nullptr, state), 0);
    rt_statement_t *sel2 =
        rt_prepare_st("sel2", "select l from t where id = 2", nullptr, nullptr, -1, nullptr, 0, state);
    ASSERT_NE(sel2, nullptr) << rt_sqlca()->sqlerrm;
    sqlvar bo = coll_var(back);
    sqlda back_list{1, &bo, {}, 1, nullptr, nullptr};
    ASSERT_EQ(rt_execute_st(sel2, nullptr, nullptr, nullptr, &back_list, nullptr, 0, state), 0)
        << rt_sqlca()->sqlerrm;
    EXPECT_EQ(written(back), colltest::image(model, true, true, colltest::ints({5, 5, 5, 5, 3})));

    /* A NULL collection by its indicator is stored as the column's NULL. */
    int16_t minus = -1;
    iv.sqlnull = &minus;
    rt_clear_sqlca(state);
    rt_statement_t *ins3 =
        rt_prepare_st("ins3", "insert into t (id, l) values (3, ?)", nullptr, nullptr, -1, nullptr, 0, state);
    ASSERT_NE(ins3, nullptr) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(rt_execute_st(ins3, &in_list, nullptr, nullptr, nullptr, nullptr, 0, state), 0) << rt_sqlca()->sqlerrm;
    int16_t back_ind = 0;
    bo.sqlnull = &back_ind;
    rt_clear_sqlca(state);
    rt_statement_t *sel3 =
        rt_prepare_st("sel3", "select l from t where id = 3", nullptr, nullptr, -1, nullptr, 0, state);
    ASSERT_NE(sel3, nullptr) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(rt_execute_st(sel3, nullptr, nullptr, nullptr, &back_list, nullptr, 0, state), 0)
        << rt_sqlca()->sqlerrm;
    EXPECT_EQ(back_ind, -1);

    EXPECT_EQ(rt_coll_free(&back, state), 0);
    EXPECT_EQ(rt_coll_free(&got, state), 0);
    rt_clear_sqlca(state);
    ASSERT_EQ(rt_execute_immediate_st("delete from t", state), 0) << rt_sqlca()->sqlerrm;
}

sqlvar char_var(int16_t type, char *buf, int32_t len, int16_t *ind)
{
    sqlvar v;
    memset(&v, 0, sizeof v);
    v.sqltype = type;
    v.sqllen = len;
    v.sqlvalue = buf;
    v.sqlnull = ind;
    return v;
}

/* Collection and row columns fetched into character receivers, through a
** singleton SELECT and a cursor: the values' text, in the receivers' own
** forms (blank-padded for CHAR, not for VARCHAR), cut to the receiver; a
** NULL by its indicator. An LVARCHAR holding a value's text, fetched into
** a collection variable named by its type, comes as that value. */
TEST_P(CollServer, CharacterReceiversGetTheText)
{
    ASSERT_NO_FATAL_FAILURE(connect("collchar"));
    ASSERT_NO_FATAL_FAILURE(exec("create table t (id integer, l list(integer not null), r row(a integer, b varchar(10)),"
                                 " s set(char(5) not null), v lvarchar(100))"));
    ASSERT_NO_FATAL_FAILURE(exec("insert into t (id, v) values (1, 'LIST{4, 5,6}')"));
    ASSERT_NO_FATAL_FAILURE(exec("insert into t (id) values (2)"));
    colltest::Type list{{{0, SQL_LIST}, {1, SQL_INTEGER | SQL_FLAG_NOTNULL, 4}}};
    colltest::Type row{{{0, SQL_ROW}, {1, SQL_INTEGER, 4, "a"}, {1, SQL_VARCHAR, 10, "b"}}};
    colltest::Type set{{{0, SQL_SET}, {1, SQL_CHAR | SQL_FLAG_NOTNULL, 5}}};
    ASSERT_NO_FATAL_FAILURE(
        store("update t set l = ? where id = 1", colltest::image(list, true, true, colltest::ints({1, 2, 3}))));
    /* fields as variable-size elements, the offset table last */
    std::string fields = colltest::w32(7) + std::string("\x03x'y", 4) + colltest::w32(0xFFFFFFFF) + colltest::w32(4) +
                         colltest::w32(0);
    ASSERT_NO_FATAL_FAILURE(store("update t set r = ? where id = 1", colltest::image(row, true, true, fields)));
    ASSERT_NO_FATAL_FAILURE(store("update t set s = ? where id = 1", colltest::image(set, true, true, "ab   cde  ")));

    char l[32], r[20], st[9];
    int16_t li = 9, ri = 9, si = 9;
    std::vector<sqlvar> outs{char_var(HOST_CHAR, l, 32, &li), char_var(HOST_VARCHAR, r, 20, &ri),
                             char_var(HOST_CHAR, st, 9, &si)};
    sqlda into{3, outs.data(), {}, 3, nullptr, nullptr};
    rt_statement_t *sel = rt_prepare_st("selc", "select l, r, s from t where id = 1", nullptr, nullptr, -1, nullptr, 0, state);
    ASSERT_NE(sel, nullptr) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(rt_execute_st(sel, nullptr, nullptr, nullptr, &into, nullptr, 0, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(std::string(l), "LIST{1,2,3}" + std::string(20, ' '));
    EXPECT_EQ(std::string(r), "ROW(7,'x''y')");
    EXPECT_EQ(std::string(st), "SET{'ab'");
    EXPECT_EQ(li, 0);
    EXPECT_EQ(ri, 0);

    /* A cursor over both rows: the text, then the NULLs. */
    rt_clear_sqlca(state);
    rt_statement_t *p = rt_prepare_st("pc", "select l, r, s from t order by id", nullptr, nullptr, -1, nullptr, 0, state);
    ASSERT_NE(p, nullptr) << rt_sqlca()->sqlerrm;
    rt_statement_t *cur = rt_stmt_locate_st(1, "cc", 0, state);
    ASSERT_EQ(rt_cursor_declare_st(cur, "cc", p, 0, 0, state), 0);
    ASSERT_EQ(rt_cursor_open_st(cur, nullptr, nullptr, nullptr, 0, 0, state), 0) << rt_sqlca()->sqlerrm;
    rt_fetch_spec_t next = {0, RT_FETCH_NEXT, 0};
    ASSERT_EQ(rt_cursor_fetch_st(0, cur, nullptr, &into, nullptr, &next, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(std::string(r), "ROW(7,'x''y')");
    EXPECT_EQ(std::string(l), "LIST{1,2,3}" + std::string(20, ' '));
    ASSERT_EQ(rt_cursor_fetch_st(0, cur, nullptr, &into, nullptr, &next, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(li, -1);
    EXPECT_EQ(ri, -1);
    EXPECT_EQ(si, -1);
    EXPECT_EQ(rt_cursor_fetch_st(0, cur, nullptr, &into, nullptr, &next, state), 100);
    EXPECT_EQ(rt_cursor_close_st(cur, state), 0);

    /* LVARCHAR text into a collection variable named by its type. */
    coll_desc_t *got = nullptr;
    ASSERT_EQ(rt_coll_alloc(0, &got, nullptr, state), 0);
    char type_name[] = "list(integer not null)";
    sqlvar cv = coll_var(got);
    cv.sqlextname = type_name;
    cv.sqlextnamelen = (int16_t)strlen(type_name);
    sqlda cv_list{1, &cv, {}, 1, nullptr, nullptr};
    rt_clear_sqlca(state);
    rt_statement_t *selv = rt_prepare_st("selv", "select v from t where id = 1", nullptr, nullptr, -1, nullptr, 0, state);
    ASSERT_NE(selv, nullptr) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(rt_execute_st(selv, nullptr, nullptr, nullptr, &cv_list, nullptr, 0, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(got->cl_cardinality, 3);
    ASSERT_EQ(got->cl_datalen, 12);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(got->cl_data), 12), colltest::ints({4, 5, 6}));

    /* A text that is no LIST of INTEGER: refused, the connection in step. */
    ASSERT_NO_FATAL_FAILURE(exec("update t set v = 'LIST{4, x}' where id = 1"));
    rt_clear_sqlca(state);
    EXPECT_EQ(rt_execute_st(selv, nullptr, nullptr, nullptr, &cv_list, nullptr, 0, state), -1260);
    rt_clear_sqlca(state);
    ASSERT_NO_FATAL_FAILURE(exec("delete from t"));
    EXPECT_EQ(rt_coll_free(&got, state), 0);
}

/* A SET fetched from the server equals the same SET built here by
** statements on a typed variable, in another order, though the image it
** came in says its hash is current (flags 0x100, as a peer that keeps that
** mark in the image sends it): the image carries no hash, so a received
** value's hash is computed here, as an equal value's built here is. A SET
** with one element other is unequal. */
TEST_P(CollServer, ReceivedValueEqualsOneBuiltHere)
{
    ASSERT_NO_FATAL_FAILURE(connect("collhash"));
    ASSERT_NO_FATAL_FAILURE(exec("create table t (id integer, s set(integer not null))"));
    colltest::Type model{{{0, SQL_SET}, {1, SQL_INTEGER | SQL_FLAG_NOTNULL, 4}}};
    ASSERT_NO_FATAL_FAILURE(
        store("insert into t (id, s) values (1, ?)", colltest::image(model, true, true, colltest::ints({1, 2, 4}), 0x100)));
    ASSERT_NO_FATAL_FAILURE(
        store("insert into t (id, s) values (2, ?)", colltest::image(model, true, true, colltest::ints({1, 2, 5}), 0x100)));

    coll_desc_t *got[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(rt_coll_alloc(0, &got[i], nullptr, state), 0);
        std::string q = "select s from t where id = " + std::to_string(i + 1);
        std::string name = "sel" + std::to_string(i);
        rt_statement_t *sel = rt_prepare_st(name.c_str(), q.c_str(), nullptr, nullptr, -1, nullptr, 0, state);
        ASSERT_NE(sel, nullptr) << rt_sqlca()->sqlerrm;
        sqlvar out = coll_var(got[i]);
        sqlda out_list{1, &out, {}, 1, nullptr, nullptr};
        ASSERT_EQ(rt_execute_st(sel, nullptr, nullptr, nullptr, &out_list, nullptr, 0, state), 0)
            << rt_sqlca()->sqlerrm;
        ASSERT_EQ(got[i]->cl_cardinality, 3);
    }

    /* SET{4, 1, 2} made here (its hash, the XOR of its words, is not 0):
    ** a typed variable and three INSERTs */
    std::vector<coll_typeinfo_entry_t> decl(3);
    memset(decl.data(), 0, decl.size() * sizeof decl[0]);
    decl[0].seqno = 1;
    decl[0].type = SQL_SET;
    decl[1].seqno = 2;
    decl[1].level_no = 1;
    decl[1].type = SQL_INTEGER | SQL_FLAG_NOTNULL;
    decl[1].length = 4;
    coll_desc_t *here = nullptr;
    ASSERT_EQ(rt_coll_alloc(0, &here, decl.data(), state), 0);
    sqlvar hv = coll_var(here);
    for (int32_t x : {4, 1, 2}) {
        int32_t v = x, pos = 0;
        std::vector<coll_value_item_t> one{item(2, &v, 4), item(0)};
        rt_clear_sqlca(state);
        ASSERT_EQ(rt_coll_execute_kind(1, &hv, one.data(), nullptr, nullptr, 6, &pos, state), 0)
            << rt_sqlca()->sqlerrm;
    }
    ASSERT_EQ(here->cl_cardinality, 3);

    EXPECT_EQ(coll_equal(got[0], here), 0);
    EXPECT_EQ(coll_equal(here, got[0]), 0);
    EXPECT_NE(coll_equal(got[1], here), 0);
    EXPECT_NE(coll_equal(got[0], got[1]), 0);

    for (coll_desc_t *d : {got[0], got[1], here}) {
        coll_desc_t *p = d;
        rt_clear_sqlca(state);
        EXPECT_EQ(rt_coll_free(&p, state), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Caps, CollServer,
                         ::testing::Values(CapsCase{"NewRecordsLongLengths", "EA7AA00024225603"}),
                         [](const ::testing::TestParamInfo<CapsCase> &i) { return std::string(i.param.name); });

/* Collection and row values through an insert cursor, with long and
** short identifiers. */
class CollServerPut : public CollServer
{
};

/* SET, LIST, MULTISET and ROW values PUT row by row go in the insert
** buffer as the value images EXECUTE sends: rows leave in several batches
** before the FLUSH (each image is about a kilobyte with long identifiers),
** FLUSH sends the rest and CLOSE one more row. A NULL by its indicator (with
** or without a descriptor) and a value marked NULL are stored as the
** column's NULL; an edit left in a
** value's change log is merged before the image goes. SQLite holds each
** image byte for byte, and FETCH gives the values back. */
TEST_P(CollServerPut, CollectionAndRowValuesThroughTheInsertBuffer)
{
    ASSERT_NO_FATAL_FAILURE(connect("collput"));
    ASSERT_NO_FATAL_FAILURE(exec("create table t (id integer, s set(integer not null), l list(integer not null), "
                                 "m multiset(integer not null), r row(a integer, b integer))"));
    const bool long_ids = (state->connection->caps[1] & 0x20) != 0;
    const colltest::Type set{{{0, SQL_SET}, {1, SQL_INTEGER | SQL_FLAG_NOTNULL, 4}}};
    const colltest::Type list{{{0, SQL_LIST}, {1, SQL_INTEGER | SQL_FLAG_NOTNULL, 4}}};
    const colltest::Type mset{{{0, SQL_MULTISET}, {1, SQL_INTEGER | SQL_FLAG_NOTNULL, 4}}};
    const colltest::Type row{{{0, SQL_ROW}, {1, SQL_INTEGER, 4, "a"}, {1, SQL_INTEGER, 4, "b"}}};
    auto row_data = [](int32_t a, int32_t b) {
        colltest::VarImage v;
        v.add(colltest::ints({a}));
        v.add(colltest::ints({b}));
        return v.finish();
    };
    /* What row k holds: s NULL by its indicator every fifth row, l marked
    ** NULL every seventh, row 3's l with 99 appended through its log. */
    auto s_null = [](int32_t k) { return k % 5 == 0; };
    auto l_null = [](int32_t k) { return k % 7 == 0; };
    auto s_of = [](int32_t k) { return colltest::ints({k, k + 1}); };
    auto l_of = [](int32_t k) { return k == 3 ? colltest::ints({3, 6, 9, 99}) : colltest::ints({k, 2 * k, 3 * k}); };
    auto m_of = [](int32_t k) { return colltest::ints({k, k}); };

    auto decode = [&](const std::string &img, coll_desc_t *d) {
        ASSERT_EQ(coll_typeinfo_decode(reinterpret_cast<const uint8_t *>(img.data()), (int32_t)img.size(), d, 1, 1, 0,
                                       nullptr),
                  0);
    };
    rt_statement_t *p = rt_prepare_st("ins_p", "insert into t (id, s, l, m, r) values (?, ?, ?, ?, ?)", nullptr,
                                      nullptr, -1, nullptr, 0, state);
    ASSERT_NE(p, nullptr) << rt_sqlca()->sqlerrm;
    rt_statement_t *c = rt_stmt_locate_st(1, "ins", 0, state);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(rt_cursor_declare_st(c, "ins", p, 0, 0, state), 0) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(rt_cursor_open_st(c, nullptr, nullptr, nullptr, 0, 0, state), 0) << rt_sqlca()->sqlerrm;

    constexpr int32_t kRows = 41;
    int64_t sent_before_flush = -1;
    for (int32_t k = 1; k <= kRows; k++) {
        SCOPED_TRACE("row " + std::to_string(k));
        coll_desc_t ds = {}, dl = {}, dm = {}, dr = {};
        ASSERT_NO_FATAL_FAILURE(decode(colltest::image(set, true, true, s_of(k)), &ds));
        if (l_null(k))
            ASSERT_NO_FATAL_FAILURE(decode(colltest::image(list, true, true, "", 0x80000000u), &dl));
        else if (k == 3)
            ASSERT_NO_FATAL_FAILURE(decode(colltest::image(list, true, true, colltest::ints({3, 6, 9})), &dl));
        else
            ASSERT_NO_FATAL_FAILURE(decode(colltest::image(list, true, true, l_of(k)), &dl));
        if (k == 3) {
            const uint8_t more[4] = {0, 0, 0, 99};
            ASSERT_EQ(qrv_coll_insert(&dl, more, 4, 0), 0);
            ASSERT_NE(dl.cl_log, nullptr);
        }
        ASSERT_NO_FATAL_FAILURE(decode(colltest::image(mset, true, true, m_of(k)), &dm));
        ASSERT_NO_FATAL_FAILURE(decode(colltest::image(row, true, true, row_data(k, -k)), &dr));
        int32_t id = k;
        int16_t s_ind = s_null(k) ? -1 : 0;
        sqlvar v[5] = {int_var(&id), coll_var(&ds), coll_var(&dl), coll_var(&dm), coll_var(&dr)};
        v[1].sqlnull = &s_ind;
        /* every tenth row's NULL without a descriptor at all, as EXECUTE
        ** takes it: the indicator alone says NULL */
        if (k % 10 == 0) v[1].sqlvalue = nullptr;
        v[4].sqltype = HOST_ROW;
        sqlda in{5, v, {}, 5, nullptr, nullptr};
        rt_clear_sqlca(state);
        EXPECT_EQ(rt_cursor_put_st(c, &in, nullptr, state), 0) << rt_sqlca()->sqlerrm << listener.err();
        for (coll_desc_t *d : {&ds, &dl, &dm, &dr}) coll_desc_reset(d);
        if (k == kRows - 1) {
            sent_before_flush = std::stoll(stored("select count(*) from t"));
            /* the rest by FLUSH */
            rt_clear_sqlca(state);
            EXPECT_EQ(rt_cursor_flush_st(c, state), 0) << rt_sqlca()->sqlerrm << listener.err();
            EXPECT_EQ(rt_sqlca()->sqlerrd[2], kRows - 1 - sent_before_flush);
            EXPECT_EQ(stored("select count(*) from t"), std::to_string(kRows - 1));
        }
    }
    /* more than one batch left before the FLUSH, and the FLUSH had rows */
    EXPECT_GT(sent_before_flush, 1);
    EXPECT_LT(sent_before_flush, kRows - 1);
    rt_clear_sqlca(state);
    EXPECT_EQ(rt_cursor_close_st(c, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(stored("select count(*) from t"), std::to_string(kRows));

    /* each image as SQLite holds it */
    for (int32_t k = 1; k <= kRows; k++) {
        SCOPED_TRACE("stored row " + std::to_string(k));
        std::string at = " from t where id = " + std::to_string(k);
        std::string q = "select count(*)" + at + " and s is null";
        EXPECT_EQ(stored(q.c_str()), s_null(k) ? "1" : "0");
        q = "select count(*)" + at + " and l is null";
        EXPECT_EQ(stored(q.c_str()), l_null(k) ? "1" : "0");
        if (!s_null(k)) {
            EXPECT_EQ(stored(("select s" + at).c_str()), colltest::image(set, long_ids, true, s_of(k)));
        }
        if (!l_null(k)) {
            EXPECT_EQ(stored(("select l" + at).c_str()), colltest::image(list, long_ids, true, l_of(k)));
        }
        EXPECT_EQ(stored(("select m" + at).c_str()), colltest::image(mset, long_ids, true, m_of(k)));
        EXPECT_EQ(stored(("select r" + at).c_str()), colltest::image(row, long_ids, true, row_data(k, -k)));
    }

    /* and by FETCH into collection and row variables */
    rt_statement_t *sp = rt_prepare_st("sel_p", "select id, s, l, m, r from t order by id", nullptr, nullptr, -1,
                                       nullptr, 0, state);
    ASSERT_NE(sp, nullptr) << rt_sqlca()->sqlerrm;
    rt_statement_t *cur = rt_stmt_locate_st(1, "sel", 0, state);
    ASSERT_EQ(rt_cursor_declare_st(cur, "sel", sp, 0, 0, state), 0);
    ASSERT_EQ(rt_cursor_open_st(cur, nullptr, nullptr, nullptr, 0, 0, state), 0) << rt_sqlca()->sqlerrm;
    coll_desc_t *got[4] = {nullptr, nullptr, nullptr, nullptr};
    for (coll_desc_t *&g : got) ASSERT_EQ(rt_coll_alloc(0, &g, nullptr, state), 0);
    int32_t id = 0;
    int16_t ind[4] = {};
    sqlvar out[5] = {int_var(&id), coll_var(got[0]), coll_var(got[1]), coll_var(got[2]), coll_var(got[3])};
    out[4].sqltype = HOST_ROW;
    for (int i = 0; i < 4; i++) out[i + 1].sqlnull = &ind[i];
    sqlda into{5, out, {}, 5, nullptr, nullptr};
    auto written = [&](coll_desc_t *d) {
        int32_t n = coll_image_size(d, long_ids ? 1 : 0);
        std::string o((size_t)(n > 0 ? n : 0), '\0');
        EXPECT_EQ(rt_row_header_build(d, reinterpret_cast<uint8_t *>(o.data()), n, long_ids ? 1 : 0), 0);
        return o;
    };
    rt_fetch_spec_t next = {0, RT_FETCH_NEXT, 0};
    for (int32_t k = 1; k <= kRows; k++) {
        SCOPED_TRACE("fetched row " + std::to_string(k));
        rt_clear_sqlca(state);
        ASSERT_EQ(rt_cursor_fetch_st(0, cur, nullptr, &into, nullptr, &next, state), 0) << rt_sqlca()->sqlerrm;
        EXPECT_EQ(id, k);
        EXPECT_EQ(ind[0], s_null(k) ? -1 : 0);
        EXPECT_EQ(ind[1], l_null(k) ? -1 : 0);
        if (!s_null(k)) {
            EXPECT_EQ(written(got[0]), colltest::image(set, long_ids, true, s_of(k)));
        }
        if (!l_null(k)) {
            EXPECT_EQ(written(got[1]), colltest::image(list, long_ids, true, l_of(k)));
        }
        EXPECT_EQ(written(got[2]), colltest::image(mset, long_ids, true, m_of(k)));
        EXPECT_EQ(written(got[3]), colltest::image(row, long_ids, true, row_data(k, -k)));
    }
    rt_clear_sqlca(state);
    EXPECT_EQ(rt_cursor_fetch_st(0, cur, nullptr, &into, nullptr, &next, state), 100);
    EXPECT_EQ(rt_cursor_close_st(cur, state), 0);
    for (coll_desc_t *&g : got) EXPECT_EQ(rt_coll_free(&g, state), 0);
}

INSTANTIATE_TEST_SUITE_P(Caps, CollServerPut,
                         ::testing::Values(CapsCase{"NewRecordsLongLengths", "EA7AA00024225603"},
                                           CapsCase{"NewRecordsShortIdentifiers", "EA5AA00024225603"}),
                         [](const ::testing::TestParamInfo<CapsCase> &i) { return std::string(i.param.name); });

/* The bytes of a server before extended types: its column records carry
** no extended id and its rows no lengths of their own, which a value image
** of varying size needs, and its input values no type names. */
class CollServerOld : public CollServer
{
};

/* A SELECT of a LIST column is refused at PREPARE (-554), and a LIST input
** value, which goes without its type name, is refused by the server after
** it has read the whole image: the connection stays in step and answers
** the next statement. */
TEST_P(CollServerOld, CollectionColumnsNeedNewRecords)
{
    ASSERT_NO_FATAL_FAILURE(connect("collsold"));
    ASSERT_NO_FATAL_FAILURE(exec("create table t (id integer, l list(integer not null))"));
    rt_statement_t *sel = rt_prepare_st("sel", "select l from t", nullptr, nullptr, -1, nullptr, 0, state);
    EXPECT_EQ(sel, nullptr);
    EXPECT_EQ(sqlcode(), -554);
    EXPECT_NE(std::string(rt_sqlca()->sqlerrm).find("only in new records"), std::string::npos)
        << rt_sqlca()->sqlerrm;

    colltest::Type model{{{0, SQL_LIST}, {1, SQL_INTEGER | SQL_FLAG_NOTNULL, 4}}};
    const std::string img = colltest::image(model, true, true, colltest::ints({1, 2}));
    coll_desc_t d = {};
    ASSERT_EQ(coll_typeinfo_decode(reinterpret_cast<const uint8_t *>(img.data()), (int32_t)img.size(), &d, 1, 1, 0,
                                   nullptr),
              0);
    rt_clear_sqlca(state);
    rt_statement_t *ins =
        rt_prepare_st("ins", "insert into t (id, l) values (1, ?)", nullptr, nullptr, -1, nullptr, 0, state);
    ASSERT_NE(ins, nullptr) << rt_sqlca()->sqlerrm;
    sqlvar iv = coll_var(&d);
    sqlda in_list{1, &iv, {}, 1, nullptr, nullptr};
    EXPECT_EQ(rt_execute_st(ins, &in_list, nullptr, nullptr, nullptr, nullptr, 0, state), -201);
    coll_desc_reset(&d);

    rt_clear_sqlca(state);
    ASSERT_NO_FATAL_FAILURE(exec("insert into t (id) values (2)"));
    EXPECT_EQ(stored("select count(*) || ':' || max(id) from t"), "1:2");
}

INSTANTIATE_TEST_SUITE_P(Caps, CollServerOld,
                         ::testing::Values(CapsCase{"OldRecordsShortLengths", "8030200000000000"}),
                         [](const ::testing::TestParamInfo<CapsCase> &i) { return std::string(i.param.name); });

/* A connection without long identifiers (capability byte 1 bit 0x20
** clear): collection and row images carry 18-byte names. */
class CollServerShortIds : public CollServer
{
};

/* The buffered PUT of an insert cursor checks a row value's names as the
** statement path does: a field or type name over 18 bytes, or an owner
** over 8, fails that PUT with -253 before anything of the row is buffered
** (FLUSH then sends no row, and the cursor takes the next PUT). The value
** whose names are at those limits is taken by the statement path and
** stored. */
TEST_P(CollServerShortIds, LongIdentifiersRefusedAtBufferedPut)
{
    ASSERT_NO_FATAL_FAILURE(connect("collshort"));
    /* a field name of 18 bytes, the most a short identifier holds */
    ASSERT_NO_FATAL_FAILURE(exec("create table r (id integer, v row(aaaaaaaaaaaaaaaaaa integer, b integer))"));
    const char *text = "insert into r (id, v) values (?, ?)";
    rt_statement_t *p = rt_prepare_st("ins_p", text, nullptr, nullptr, -1, nullptr, 0, state);
    ASSERT_NE(p, nullptr) << rt_sqlca()->sqlerrm;
    rt_statement_t *c = rt_stmt_locate_st(1, "ins", 0, state);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(rt_cursor_declare_st(c, "ins", p, 0, 0, state), 0) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(rt_cursor_open_st(c, nullptr, nullptr, nullptr, 0, 0, state), 0) << rt_sqlca()->sqlerrm;

    colltest::VarImage data;
    data.add(colltest::ints({7}));
    data.add(colltest::ints({8}));
    struct Case {
        const char *what;
        size_t field, type, owner;
    } cases[] = {
        {"field name of 19", 19, 0, 0},
        {"type name of 19", 18, 19, 0},
        {"owner of 9", 18, 18, 9},
    };
    auto value = [&](size_t field, size_t type, size_t owner, coll_desc_t *d) {
        colltest::Type t{{{0, SQL_ROW, 0, "", 0, 0, std::string(type, 't'), std::string(owner, 'o')},
                          {1, SQL_INTEGER, 4, std::string(field, 'a')},
                          {1, SQL_INTEGER, 4, "b"}}};
        const std::string img = colltest::image(t, true, true, data.finish());
        ASSERT_EQ(coll_typeinfo_decode(reinterpret_cast<const uint8_t *>(img.data()), (int32_t)img.size(), d, 1, 1,
                                       0, nullptr),
                  0);
    };
    int32_t id = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        coll_desc_t d = {};
        ASSERT_NO_FATAL_FAILURE(value(k.field, k.type, k.owner, &d));
        sqlvar v[2] = {int_var(&id), coll_var(&d)};
        v[1].sqltype = HOST_ROW;
        sqlda in{2, v, {}, 2, nullptr, nullptr};
        id++;
        rt_clear_sqlca(state);
        EXPECT_EQ(rt_cursor_put_st(c, &in, nullptr, state), -253) << rt_sqlca()->sqlerrm;
        EXPECT_EQ(sqlcode(), -253);
        /* nothing of the row was buffered: FLUSH sends none */
        EXPECT_EQ(rt_cursor_flush_st(c, state), 0) << rt_sqlca()->sqlerrm << listener.err();
        EXPECT_EQ(rt_sqlca()->sqlerrd[2], 0);
        coll_desc_reset(&d);
    }
    rt_clear_sqlca(state);
    EXPECT_EQ(rt_cursor_close_st(c, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(stored("select count(*) from r"), "0");

    /* names at the limits: the statement path sends and stores the value */
    coll_desc_t d = {};
    ASSERT_NO_FATAL_FAILURE(value(18, 0, 0, &d));
    id = 4;
    sqlvar v[2] = {int_var(&id), coll_var(&d)};
    v[1].sqltype = HOST_ROW;
    sqlda in{2, v, {}, 2, nullptr, nullptr};
    rt_clear_sqlca(state);
    rt_statement_t *x = rt_prepare_st("ins_x", text, nullptr, nullptr, -1, nullptr, 0, state);
    ASSERT_NE(x, nullptr) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rt_execute_st(x, &in, nullptr, nullptr, nullptr, nullptr, 0, state), 0)
        << rt_sqlca()->sqlerrm << listener.err();
    coll_desc_reset(&d);
    EXPECT_EQ(stored("select count(*) || ':' || max(id) from r"), "1:4");
}

INSTANTIATE_TEST_SUITE_P(Caps, CollServerShortIds,
                         ::testing::Values(CapsCase{"NewRecordsShortIdentifiers", "EA5AA00024225603"}),
                         [](const ::testing::TestParamInfo<CapsCase> &i) { return std::string(i.param.name); });

} // namespace
