/*
** XA branches through the built testlisten over loopback TCP, two client
** connections driven by raw XA messages written from the message tables:
** a branch's work on one connection only (-3 with the server's reason, -8
** for a second start), prepared branches parked by the server when their
** connection ends and ended from another connection (commit and
** rollback), recover never listing more than asked, and the rows checked
** through SQLite on the database file.
*/
#include "sqlclient/stmt/rt_disconnect.h"
#include "testsupport/sqli_golden.h"
#include "tools/testlisten/tests/tl_loopback_fixture.h"
#include "tools/testlisten/tl_xa.h"
#include "testsupport/test_db_open.h"

namespace
{

using trvtest::tlw_xid;

constexpr int32_t kSuccess = testlisten::TL_TMSUCCESS;
constexpr int32_t kScan = testlisten::TL_TMSTARTRSCAN | testlisten::TL_TMENDRSCAN;

class TlXaLoopback : public TlLoopback
{
  public:
    /* Database xl with table x, and the connections a and b on it (both
    ** with concurrent transactions, so that either may be made current
    ** while the other holds a branch), each with its resource open. */
    void SetUpConnections(const std::vector<std::string> &options = {})
    {
        ASSERT_NO_FATAL_FAILURE(listen(options));
        connect(std::string("@") + kServer, "setup");
        ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out();
        TlWireClient w(state);
        ASSERT_TRUE(w.run("create database xl with log").done);
        ASSERT_TRUE(w.run("create table x (i integer)").done);
        /* a second database: a prepared branch keeps its database's one
        ** writer's lock until it ends */
        ASSERT_TRUE(w.run("create database xm with log").done);
        ASSERT_TRUE(w.run("create table x (i integer)").done);
        EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "setup", 0, 0), 0);
        for (const char *name : {"a", "b"}) {
            rt_connect(0, RT_CONNECT_NAMED, (std::string("@") + kServer).c_str(), name, nullptr, 1);
            ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
            EXPECT_EQ(w.xa_text(82, "xl").xa, 0);
        }
    }

    void use(const char *name) { ASSERT_EQ(rt_set_connection(RT_SETCONN_NAMED, name, 0), 0) << sqlcode(); }

    int64_t rows(const char *db = "xl") { return std::stoll(rows_of(db_file(db), "SELECT count(*) FROM x")); }

    static std::string rows_of(const std::string &path, const char *sql)
    {
        sqlite3 *db = nullptr;
        std::string out = "-1";
        if (test_db_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt *q = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
                out = (const char *)sqlite3_column_text(q, 0);
            sqlite3_finalize(q);
        }
        sqlite3_close(db);
        return out;
    }

    /* Starts xid on the current connection, inserts n rows, ends and
    ** prepares it. */
    void prepared_branch(const std::string &xid, int n)
    {
        TlWireClient w(state);
        ASSERT_EQ(w.xa(72, xid).xa, 0);
        for (int k = 0; k < n; k++) ASSERT_TRUE(w.run("insert into x values (" + std::to_string(k) + ")").done);
        ASSERT_EQ(w.xa(68, xid, kSuccess).xa, 0);
        ASSERT_EQ(w.xa(70, xid).xa, 0);
    }
};

/* A branch's work stays on its connection: another connection's join or
** resume is -3 with the server's reason, its start -8, its prepare and
** commit -3; the owner's own prepare and commit then work. */
TEST_F(TlXaLoopback, BranchWorkStaysOnItsConnection)
{
    ASSERT_NO_FATAL_FAILURE(SetUpConnections());
    std::string x = tlw_xid(1, "global", "one");
    TlWireClient w(state);
    use("a");
    ASSERT_EQ(w.xa(72, x).xa, 0);
    ASSERT_TRUE(w.run("insert into x values (1)").done);
    ASSERT_EQ(w.xa(68, x, kSuccess).xa, 0);
    use("b");
    struct Case {
        const char *what;
        int code;
        int32_t flags;
        int32_t result;
        int32_t sqlcode;
    } cases[] = {
        {"join from another connection", 72, testlisten::TL_TMJOIN, -3, -554},
        {"resume from another connection", 72, testlisten::TL_TMRESUME, -3, -554},
        {"start of a known XID", 72, 0, -8, 0},
        {"prepare from another connection", 70, 0, -3, -554},
        {"one-phase commit from another connection", 67, testlisten::TL_TMONEPHASE, -3, -554},
        {"end from another connection", 68, kSuccess, -6, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TlwReply r = w.xa(c.code, x, c.flags);
        EXPECT_EQ(r.xa, c.result);
        EXPECT_EQ(r.sqlcode, c.sqlcode);
        if (c.sqlcode != 0) {
            EXPECT_EQ(r.text, "testlisten runs a branch's work on one connection");
            EXPECT_EQ(r.codes, (std::vector<int32_t>{73, 13, 12}));
        }
    }
    EXPECT_EQ(rows(), 0);
    use("a");
    EXPECT_EQ(w.xa(70, x).xa, 0);
    EXPECT_EQ(w.xa(67, x).xa, 0);
    EXPECT_EQ(rows(), 1);
}

/* A suspended branch keeps its own SQLite transaction: another branch
** starts on the same connection (once -6), works in a transaction of its
** own (it does not see the suspended one's row), ends read-only; the first
** resumes where it was and commits. A branch set aside that is not
** active blocks a second start no more than the first did; an active one
** does (-6). */
TEST_F(TlXaLoopback, SuspendedBranchLetsAnotherStartOnItsConnection)
{
    ASSERT_NO_FATAL_FAILURE(SetUpConnections());
    std::string x1 = tlw_xid(1, "global", "s1"), x2 = tlw_xid(1, "global", "s2"), x3 = tlw_xid(1, "global", "s3");
    TlWireClient w(state);
    use("a");
    ASSERT_EQ(w.xa(72, x1).xa, 0);
    ASSERT_TRUE(w.run("insert into x values (1)").done);
    ASSERT_EQ(w.xa(68, x1, testlisten::TL_TMSUSPEND).xa, 0);
    ASSERT_EQ(w.xa(72, x2).xa, 0);
    EXPECT_EQ(w.xa(72, x3).xa, -6) << "x2 is active on the connection";
    ASSERT_EQ(w.xa(68, x2, kSuccess).xa, 0);
    EXPECT_EQ(w.xa(70, x2).xa, 3) << "x2 wrote nothing: its own transaction";
    ASSERT_EQ(w.xa(72, x1, testlisten::TL_TMRESUME).xa, 0);
    ASSERT_TRUE(w.run("insert into x values (2)").done);
    ASSERT_EQ(w.xa(68, x1, kSuccess).xa, 0);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(w.xa(70, x1).xa, 0);
    EXPECT_EQ(w.xa(67, x1).xa, 0);
    EXPECT_EQ(rows(), 2);

    /* a branch set aside and ended is committed on its own handle */
    ASSERT_EQ(w.xa(72, x1).xa, 0);
    ASSERT_TRUE(w.run("insert into x values (3)").done);
    ASSERT_EQ(w.xa(68, x1, kSuccess).xa, 0);
    ASSERT_EQ(w.xa(72, x2).xa, 0);
    ASSERT_EQ(w.xa(68, x2, kSuccess).xa, 0);
    EXPECT_EQ(w.xa(67, x1, testlisten::TL_TMONEPHASE).xa, 0);
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(w.xa(65, x2).xa, 0);
    /* the connection works on outside any branch */
    ASSERT_TRUE(w.run("insert into x values (4)").done);
    EXPECT_EQ(rows(), 4);
}

/* A prepared branch survives its connection's end: parked by the server,
** listed by recover from another connection (never more than asked, the
** scan going on where it stopped), committed from there (rows in), and a
** second one rolled back from there (rows gone). */
TEST_F(TlXaLoopback, PreparedBranchOutlivesItsConnection)
{
    ASSERT_NO_FATAL_FAILURE(SetUpConnections());
    std::string x1 = tlw_xid(1, "global", "b1"), x2 = tlw_xid(1, "global", "b2");
    TlWireClient w(state);
    use("a");
    ASSERT_NO_FATAL_FAILURE(prepared_branch(x1, 3));
    /* a prepared branch takes no further statement on its connection */
    TlwReply refused = w.run("insert into x values (9)");
    EXPECT_EQ(refused.sqlcode, -554);
    EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "a", 0, 0), 0);
    ASSERT_TRUE(listener.wait_for("xa: prepared branch parked")) << listener.out();
    rt_connect(0, RT_CONNECT_NAMED, (std::string("@") + kServer).c_str(), "c", nullptr, 1);
    ASSERT_EQ(sqlcode(), 0);
    ASSERT_EQ(w.xa_text(82, "xm").xa, 0);
    ASSERT_NO_FATAL_FAILURE(prepared_branch(x2, 2));
    EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "c", 0, 0), 0);
    ASSERT_TRUE(listener.wait_count("xa: prepared branch parked", 2)) << listener.out();
    EXPECT_EQ(rows(), 0);

    use("b");
    TlwReply none = w.xa_recover(0, kScan);
    EXPECT_EQ(none.xa, 0);
    EXPECT_TRUE(none.xids.empty());
    TlwReply first = w.xa_recover(1, testlisten::TL_TMSTARTRSCAN);
    ASSERT_EQ(first.xa, 1);
    ASSERT_EQ(first.xids.size(), 1u);
    TlwReply rest = w.xa_recover(5, testlisten::TL_TMENDRSCAN);
    ASSERT_EQ(rest.xa, 1);
    ASSERT_EQ(rest.xids.size(), 1u);
    std::vector<std::string> listed = {first.xids[0], rest.xids[0]};
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{x1, x2}));
    /* the reply's bytes: 73, the count, the XID's three words and 128 bytes */
    EXPECT_EQ(first.raw, sqligolden::s16(73) + sqligolden::s16(1) + first.xids[0] + sqligolden::END);

    EXPECT_EQ(w.xa(74, x1).xa, 0);
    EXPECT_EQ(w.xa(67, x1).xa, 0);
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(rows("xm"), 0);
    EXPECT_EQ(w.xa(65, x2).xa, 0);
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(rows("xm"), 0);
    /* a new branch writes: no lock of the ended ones is left */
    ASSERT_NO_FATAL_FAILURE(prepared_branch(tlw_xid(1, "global", "b3"), 1));
    EXPECT_EQ(w.xa(65, tlw_xid(1, "global", "b3")).xa, 0);
    EXPECT_EQ(w.xa(67, x1).xa, -4);
    EXPECT_EQ(w.xa(65, x2).xa, -4);
    EXPECT_EQ(w.xa_recover(5, kScan).xa, 0);
}

/* An active branch whose connection ends (the fault switch drops it) is
** rolled back; its XID is free again. DISCONNECT itself refuses while the
** branch is active on the connection. */
TEST_F(TlXaLoopback, ActiveBranchOfAnEndedConnectionIsRolledBack)
{
    std::string faults = data.path() + "/faults";
    {
        FILE *f = fopen(faults.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("\"values (7)\" DROP\n", f);
        fclose(f);
    }
    ASSERT_NO_FATAL_FAILURE(SetUpConnections({"-F", faults}));
    std::string x = tlw_xid(3, "g", "");
    TlWireClient w(state);
    use("a");
    ASSERT_EQ(w.xa(72, x).xa, 0);
    ASSERT_TRUE(w.run("insert into x values (1)").done);
    EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "a", 0, 0), -1800);
    w.run("insert into x values (7)");
    ASSERT_TRUE(listener.wait_for("xa: branch rolled back with its connection")) << listener.out();
    use("b");
    EXPECT_EQ(w.xa(74, x).xa, -4);
    EXPECT_EQ(w.xa(72, x).xa, 0);
    ASSERT_TRUE(w.run("insert into x values (2)").done);
    EXPECT_EQ(w.xa(68, x, kSuccess).xa, 0);
    EXPECT_EQ(w.xa(67, x, testlisten::TL_TMONEPHASE).xa, 0);
    EXPECT_EQ(rows_of(db_file("xl"), "SELECT group_concat(i) FROM x"), "2");
}

} // namespace
