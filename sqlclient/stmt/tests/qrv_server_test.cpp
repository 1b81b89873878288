/*
** The public entries against the built test server (SQLite underneath)
** over loopback TCP: the connection-name entries, a short program of the
** kind the restore engines run (connect, DATABASE, a static statement, an
** insert cursor with PUT and FLUSH, COMMIT, a cursor fetched with the
** fetch-buffer size set through its address entry, the value entries on
** the way, disconnect), and the same through the by-reference entries,
** rows read back with SQLite itself.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "sqlclient/stmt/tests/sqli_server_fixture.h"

#include "sqlclient/stmt/qrv_api.h"

#include <cstring>
#include <string>

#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_put.h"
#include "sqlclient/stmt/rt_txn.h"
#include "testsupport/test_db_open.h"

namespace
{

using namespace sqlitest;

class QrvServer : public SqliServer
{
  protected:
    std::string target = std::string("@") + kServer;

    /* Rows of a query as text, one "a|b|..." line each. */
    std::string rows(const char *db_name, const char *query)
    {
        sqlite3 *db = nullptr;
        EXPECT_EQ(test_db_open((data.path() + "/" + db_name + ".db").c_str(), &db), SQLITE_OK);
        std::string error;
        std::string out = test_db_rows(db, query, &error);
        if (!error.empty()) ADD_FAILURE() << error;
        sqlite3_close(db);
        return out;
    }
};

sqlvar var_of(int32_t type, int32_t len, void *data, int16_t *ind = nullptr)
{
    sqlvar v;
    memset(&v, 0, sizeof v);
    v.sqltype = (int16_t)type;
    v.sqllen = len;
    v.sqlvalue = static_cast<char *>(data);
    v.sqlnull = ind;
    return v;
}

sqlda list_of(sqlvar *v, int n)
{
    sqlda d{};
    d.sqld = (int16_t)n;
    d.sqlvarp = v;
    d.sqldalloc = (int16_t)n;
    return d;
}

/* The connection-name entries: the name of the connection made current
** before, the current name after a named disconnect, an implicit
** connection's generated name. */
TEST_P(QrvServer, ConnectionNameEntries)
{
    ASSERT_EQ(rt_connect(0, RT_CONNECT_NAMED, target.c_str(), "c1", nullptr, 0), 0) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(rt_connect(0, RT_CONNECT_NAMED, target.c_str(), "c2", nullptr, 0), 0) << rt_sqlca()->sqlerrm;
    EXPECT_STREQ(qrv_current_conn_name(), "c2");
    const char *before = qrv_current_connection("c1");
    ASSERT_NE(before, nullptr);
    EXPECT_STREQ(before, "c2");
    EXPECT_STREQ(qrv_current_conn_name(), "c1");
    EXPECT_EQ(qrv_session_is_open(), rt_session_is_open_api());

    const char *implicit = qrv_implicit_connect();
    ASSERT_NE(implicit, nullptr) << rt_sqlca()->sqlerrm;
    std::string implicit_name = implicit;
    EXPECT_EQ(implicit_name.rfind("Conn", 0), 0u) << implicit_name;

    /* Disconnecting c2 (not current) leaves the current one. */
    const char *cur = qrv_current_connection("c1");
    ASSERT_NE(cur, nullptr);
    EXPECT_EQ(std::string(cur), implicit_name);
    const char *after = qrv_disconnect_named("c2");
    ASSERT_NE(after, nullptr);
    EXPECT_STREQ(after, "c1");
    EXPECT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(qrv_disconnect_current(), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(qrv_current_conn_name(), nullptr);
    EXPECT_EQ(qrv_disconnect_all(), 0) << rt_sqlca()->sqlerrm;
}

/* The restore engines' kind of program, through the entries where there is
** one and the runtime's calls for the statements that have none. */
TEST_P(QrvServer, EngineProgramThroughTheEntries)
{
    ASSERT_EQ(rt_connect(0, RT_CONNECT_NAMED, target.c_str(), "r1", nullptr, 0), 0) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(rt_execute_immediate_st("create database q9 with log", state), 0) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(rt_database_close(), 0) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(rt_database_open("q9", 0), 0) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(rt_execute_immediate_st("create table t (a integer, b decimal(10,2), c char(8), d date)", state), 0)
        << rt_sqlca()->sqlerrm;

    /* An insert cursor: three rows whose values the value entries make. */
    rt_statement_t *p = rt_prepare_st("ins_p", "insert into t values (?, ?, ?, ?)", nullptr, nullptr, -1, nullptr,
                                      0, state);
    ASSERT_NE(p, nullptr) << rt_sqlca()->sqlerrm;
    rt_statement_t *ic = rt_stmt_locate_st(1, "ins", 0, state);
    ASSERT_NE(ic, nullptr);
    ASSERT_EQ(rt_cursor_declare_st(ic, "ins", p, 0, 0, state), 0) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(rt_begin_work_plain(), 0) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(rt_cursor_open_st(ic, nullptr, nullptr, nullptr, 0, 0, state), 0) << rt_sqlca()->sqlerrm;
    int32_t a = 0, day = 0;
    dec_t b;
    char c[9];
    sqlvar in[4] = {var_of(HOST_INT, 4, &a), var_of(HOST_DECIMAL, sizeof(dec_t), &b), var_of(HOST_CHAR, 9, c),
                    var_of(HOST_DATE, 4, &day)};
    sqlda in_list = list_of(in, 4);
    const char *texts[3] = {"12.50", "-0.75", "1000"};
    const char *names[3] = {"one", "two", "three"};
    for (int i = 0; i < 3; i++) {
        a = i + 1;
        ASSERT_EQ(qrv_dec_from_text(texts[i], (int32_t)strlen(texts[i]), &b), 0);
        char field[8];
        qrv_st_fixchar(names[i], field, 8);
        qrv_ld_fixchar(field, 8, c);
        ASSERT_EQ(qrv_date_from_text("12/31/2024", &day), 0);
        day += i;
        ASSERT_EQ(rt_cursor_put_st(ic, &in_list, nullptr, state), 0) << rt_sqlca()->sqlerrm;
    }
    ASSERT_EQ(rt_cursor_flush_st(ic, state), 0) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(rt_cursor_close_st(ic, state), 0) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(rt_commit_work(), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rows("q9", "select a, b, c from t order by a"), "1|12.50|one\n2|-0.75|two\n3|1000.00|three\n");

    /* A cursor fetched with the fetch-buffer size set through its entry. */
    int16_t *bufsize = qrv_fetch_buf_size();
    *bufsize = 20000;
    rt_statement_t *sp = rt_prepare_st("sel_p", "select a, b, d from t order by a", nullptr, nullptr, -1, nullptr,
                                       0, state);
    ASSERT_NE(sp, nullptr) << rt_sqlca()->sqlerrm;
    rt_statement_t *sc = rt_stmt_locate_st(1, "sel", 0, state);
    ASSERT_NE(sc, nullptr);
    ASSERT_EQ(rt_cursor_declare_st(sc, "sel", sp, 0, 0, state), 0) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(rt_cursor_open_st(sc, nullptr, nullptr, nullptr, 0, 0, state), 0) << rt_sqlca()->sqlerrm;
    int32_t ra = 0, rd = 0;
    dec_t rb;
    sqlvar out[3] = {var_of(HOST_INT, 4, &ra), var_of(HOST_DECIMAL, sizeof(dec_t), &rb), var_of(HOST_DATE, 4, &rd)};
    sqlda out_list = list_of(out, 3);
    rt_fetch_spec_t spec = {0, RT_FETCH_NEXT, 0};
    std::string got;
    for (;;) {
        int32_t rc = rt_cursor_fetch_st(0, sc, nullptr, &out_list, nullptr, &spec, state);
        if (rc == 100) break;
        ASSERT_EQ(rc, 0) << rt_sqlca()->sqlerrm;
        char dtext[16] = {}, btext[16] = {};
        ASSERT_EQ(qrv_date_to_text(rd, dtext), 0);
        ASSERT_EQ(qrv_dec_to_text(&rb, btext, 8, 2), 0);
        double bd = 0;
        ASSERT_EQ(qrv_dec_to_double(&rb, &bd), 0);
        dec_t ten;
        qrv_dec_from_long(10, &ten);
        got += std::to_string(ra) + " " + std::string(btext, 8) + " " + dtext + " " +
               std::to_string(qrv_dec_compare(&rb, &ten)) + "\n";
    }
    *bufsize = 4096;
    EXPECT_EQ(sc->stmt_bufsize, 20000);
    EXPECT_EQ(got, "1 12.50    12/31/2024 1\n2 -0.75    01/01/2025 -1\n3 1000.00  01/02/2025 1\n");
    ASSERT_EQ(rt_cursor_close_st(sc, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(qrv_disconnect_current(), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(state->connection, nullptr);
}

int32_t L(const std::string &s) { return (int32_t)s.size(); }

/* A server without capability byte 0 bit 0x20: no host-variable
** description travels with an insert cursor's rows, so by-reference inputs
** can be PUT (docs/by-reference.md). */
class QrvServerOld : public QrvServer
{
};

/* The same kind of program through the by-reference entries only, each
** setting the by-reference mode itself; the flag is 0 between them. */
TEST_P(QrvServerOld, ByReferenceProgramThroughTheEntries)
{
    int32_t zero = 0, one = 1, two = 2;
    std::string blank = "  ", conn = "h1";
    int32_t tl = L(target), cl = L(conn), bl = L(blank);
    ASSERT_EQ(qrv_hostref_connect(&zero, target.data(), conn.data(), blank.data(), blank.data(), &zero, &tl, &cl,
                                  &bl, &bl),
              0)
        << rt_sqlca()->sqlerrm << listener.err();
    EXPECT_EQ(state->byref_switch, 0);
    std::string t1 = "create database q9h with log";
    int32_t t1l = L(t1);
    ASSERT_EQ(qrv_hostref_exec_immediate(t1.data(), &t1l), 0) << rt_sqlca()->sqlerrm;
    std::string t2 = "create table v (a decimal(8,2), b integer)";
    int32_t t2l = L(t2);
    ASSERT_EQ(qrv_hostref_exec_immediate(t2.data(), &t2l), 0) << rt_sqlca()->sqlerrm;

    /* PREPARE, inputs bound by reference (a zoned decimal and an integer),
    ** EXECUTE. */
    std::string ins = "i1", itext = "insert into v values (?, ?)";
    int32_t il = L(ins), itl = L(itext);
    ASSERT_EQ(qrv_hostref_prepare(ins.data(), itext.data(), &il, &itl), 0) << rt_sqlca()->sqlerrm;
    char zoned[] = "00150"; /* 221, scale 2: 1.50 */
    int32_t b_in = 9, t221 = 221, w221 = 0x0502, t102 = HOST_INT, l4 = 4;
    qrv_hostref_inputs_begin(&two);
    ASSERT_EQ(qrv_hostref_bind_input_noind(&t221, zoned, &w221), 0);
    int16_t ind = 0;
    int32_t tind = HOST_SHORT, lind = 2;
    ASSERT_EQ(qrv_hostref_bind_input(&t102, &b_in, &l4, &tind, &ind, &lind), 0);
    ASSERT_EQ(qrv_hostref_execute(ins.data(), &two, blank.data(), &zero, blank.data(), &il, &bl, &bl, &zero), 0)
        << rt_sqlca()->sqlerrm;
    EXPECT_EQ(state->byref_switch, 0);

    /* An insert cursor on the prepared statement: PUT, FLUSH, COMMIT. */
    std::string pc = "pc";
    int32_t pcl = 2, kind = 0, mode = RT_OPEN_PLAIN;
    ASSERT_EQ(qrv_hostref_declare_stmt(pc.data(), ins.data(), &kind, &pcl, &il), 0) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(qrv_hostref_begin_work(), 0) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(qrv_hostref_open(pc.data(), &zero, blank.data(), &mode, &pcl, &bl, &zero), 0) << rt_sqlca()->sqlerrm;
    char zoned2[] = "00275";
    int32_t b2 = 10;
    qrv_hostref_inputs_begin(&two);
    ASSERT_EQ(qrv_hostref_bind_input_noind(&t221, zoned2, &w221), 0);
    ASSERT_EQ(qrv_hostref_bind_input_noind(&t102, &b2, &l4), 0);
    EXPECT_EQ(qrv_hostref_put(pc.data(), &two, blank.data(), &pcl, &bl), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(qrv_hostref_flush(pc.data(), &pcl), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(qrv_hostref_close(pc.data(), &pcl), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(qrv_hostref_commit(), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rows("q9h", "select printf('%.2f', a), b from v order by b"), "1.50|9\n2.75|10\n");

    /* A cursor on a text, outputs by reference, FETCH to the end. */
    std::string cur = "k1", ctext = "select a, b from v order by b";
    int32_t curl = L(cur), ctl = L(ctext), next = RT_FETCH_NEXT;
    qrv_hostref_outputs_begin(&two);
    char a_out[5];
    int32_t b_out = 0, ta = 224, la = 0x0502;
    ASSERT_EQ(qrv_hostref_bind_output_noind(&ta, a_out, &la), 0);
    int16_t b_ind = -5;
    ASSERT_EQ(qrv_hostref_bind_output(&t102, &b_out, &l4, &tind, &b_ind, &lind), 0);
    ASSERT_EQ(qrv_hostref_declare_text(ctext.data(), cur.data(), &zero, &two, &kind, &ctl, &curl), 0)
        << rt_sqlca()->sqlerrm;
    ASSERT_EQ(qrv_hostref_open(cur.data(), &zero, blank.data(), &mode, &curl, &bl, &zero), 0) << rt_sqlca()->sqlerrm;
    std::string got;
    for (;;) {
        int32_t rc = qrv_hostref_fetch(cur.data(), &two, &zero, &next, &zero, &zero, blank.data(), &curl, &bl);
        EXPECT_EQ(state->byref_switch, 0);
        if (rc == 100) break;
        ASSERT_EQ(rc, 0) << rt_sqlca()->sqlerrm;
        got += std::string(a_out, 5) + " " + std::to_string(b_out) + " " + std::to_string(b_ind) + "\n";
    }
    EXPECT_EQ(got, "+0150 9 0\n+0275 10 0\n");
    EXPECT_EQ(qrv_hostref_close(cur.data(), &curl), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(qrv_hostref_free(cur.data(), &curl), 0) << rt_sqlca()->sqlerrm;

    /* Error paths leave the flag 0 too. */
    std::string bad = "select * from no_such_table";
    int32_t badl = L(bad);
    EXPECT_LT(qrv_hostref_exec_immediate(bad.data(), &badl), 0);
    EXPECT_EQ(state->byref_switch, 0);
    (void)one;

    EXPECT_EQ(qrv_hostref_disconnect(&zero, conn.data(), &cl), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(state->byref_switch, 0);
}

INSTANTIATE_TEST_SUITE_P(Caps, QrvServer,
                         ::testing::Values(CapsCase{"NewRecordsLongLengths", "EA7AA00024225603"}),
                         [](const ::testing::TestParamInfo<CapsCase> &i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Caps, QrvServerOld,
                         ::testing::Values(CapsCase{"OldRecordsShortLengths", "8030200000000000"}),
                         [](const ::testing::TestParamInfo<CapsCase> &i) { return std::string(i.param.name); });

} // namespace
