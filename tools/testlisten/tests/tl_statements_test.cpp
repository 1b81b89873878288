/*
** The engines' table statements through the test server's core: TRUNCATE,
** UPDATE STATISTICS, CREATE INDEX on columns already indexed (-350), and
** LOCK TABLE from two sessions on one database file (SQLite's file lock
** orders them).
*/
#include "tools/testlisten/tests/tl_core_fixture.h"

#include <thread>

namespace
{

class TlStatementsCore : public TlCore
{
  protected:
    /* Runs the texts in one session; each answer's sqlcode compared. */
    std::vector<Bytes> run_cases(const TextCase *cases, size_t n)
    {
        std::vector<Bytes> requests;
        for (size_t i = 0; i < n; i++) requests.push_back(exec_text(cases[i].text));
        std::vector<Bytes> r = serve(requests);
        EXPECT_EQ(r.size(), requests.size());
        for (size_t i = 0; i < n && i < r.size(); i++)
            EXPECT_EQ(answer_code(r[i]), cases[i].sqlcode) << cases[i].text << "\n" << testing::PrintToString(r[i]);
        return r;
    }
};

TEST_F(TlStatementsCore, TruncateStatisticsAndIndexes)
{
    const TextCase cases[] = {
        {"create database st with log", 0},
        {"create table t (id serial, a integer, s char(4))", 0},
        {"insert into t (a, s) values (1, 'x')", 0},
        {"insert into t (a, s) values (2, 'y')", 0},
        {"truncate table t reuse storage", 0},
        {"truncate st:t drop storage", 0},
        {"truncate table nothere", -206},
        {"insert into t (a, s) values (3, 'z')", 0},
        {"update statistics", 0},
        {"update statistics high for table t (a, s) distributions only", 0},
        {"UPDATE STATISTICS MEDIUM FOR TABLE st:t", 0},
        {"update statistics for table nothere", -206},
        {"create index i1 on t (a)", 0},
        {"create index i2 on t (a)", -350},
        {"create index i3 on t (a desc)", 0},
        {"create unique index i4 on t (a, s)", 0},
        {"create index i5 on st:t (a, s)", -350},
        {"create index i1 on t (s)", -316},
        {"drop table nothere", -206},
    };
    auto r = run_cases(cases, sizeof cases / sizeof cases[0]);
    EXPECT_EQ(r[4], done() + END) << "TRUNCATE: sqlerrd[2] 0";
    EXPECT_EQ(one_value(db_path("st"), "SELECT group_concat(id) FROM t"), "3") << "the serial counter is kept";
    EXPECT_EQ(one_value(db_path("st"), "SELECT count(*) > 0 FROM sqlite_stat1 WHERE tbl = 't'"), "1");
}

TEST_F(TlStatementsCore, LockTableFromTwoSessions)
{
    serve({exec_text("create database lk with log"), exec_text("create table t (a integer)"),
           exec_text("create database plain"), exec_text("create table p (a integer)")});
    testlisten::TlSession a(cfg_), b(cfg_);
    a.user = b.user = "tester";
    auto ra = on(a, {exec_text("database lk"), exec_text("lock table t in exclusive mode"), exec_text("begin work"),
                     exec_text("lock table t in exclusive mode")});
    EXPECT_EQ(answer_code(ra[1]), -255) << "outside a transaction in a logged database";
    EXPECT_EQ(ra[3], done() + END);
    auto rb = on(b, {exec_text("database lk"), exec_text("begin work"), exec_text("set lock mode to not wait"),
                     exec_text("lock table t in exclusive mode"), exec_text("insert into t values (1)")});
    EXPECT_EQ(rb[3], error13(-289, -154, 0, "") + END) << "the write lock is held";
    EXPECT_EQ(rb[4].substr(0, 6), s16(13) + s16(-289) + s16(-154));
    auto rc = on(a, {exec_text("insert into t values (2)"), exec_text("commit work")});
    EXPECT_EQ(rc[1], done() + END);
    auto rd = on(b, {exec_text("lock table t in share mode"), exec_text("insert into t values (3)"),
                     exec_text("commit work")});
    EXPECT_EQ(rd[0], done() + END) << "granted once the other committed";
    EXPECT_EQ(rd[1], done(0, 1, 2) + END);
    /* without logging the server holds a transaction until UNLOCK TABLE */
    auto re = on(a, {exec_text("database plain"), exec_text("lock table p in exclusive mode")});
    EXPECT_EQ(re[1], done() + END);
    auto rf = on(b, {exec_text("database plain"), exec_text("insert into p values (1)")});
    EXPECT_EQ(rf[1].substr(0, 6), s16(13) + s16(-289) + s16(-154));
    auto rg = on(a, {exec_text("unlock table p")});
    EXPECT_EQ(rg[0], done() + END);
    auto rh = on(b, {exec_text("insert into p values (1)")});
    EXPECT_EQ(rh[0], done(0, 1, 1) + END);
}

/* A transaction that has read and then locks or writes after another
** session committed: its snapshot can never write (SQLite's
** SQLITE_BUSY_SNAPSHOT, extended code 517), so the server begins it again
** and the lock or the write is granted, as this system's committed read
** would grant it; while the other session holds the write lock, the lock
** waits SET LOCK MODE's time and no longer. Two stagers taking log streams
** at once meet exactly this (LOCK TABLE after the table's existence was
** read in the transaction), and so do restores ending their process lock
** (DROP TABLE, which reads the session's TEMP tables before it writes). */
TEST_F(TlStatementsCore, ALockOrWriteAfterAReadSeesTheOtherCommit)
{
    serve({exec_text("create database sn with log"), exec_text("create table t (a integer)")});
    testlisten::TlSession a(cfg_), b(cfg_);
    a.user = b.user = "tester";
    auto count = prepare("select count(*) from t") + s16(49) + s16(16) + s16(11) + END;
    for (const char *mode : {"set lock mode to not wait", "set lock mode to wait 5"}) {
        SCOPED_TRACE(mode);
        for (const char *write : {"lock table t in exclusive mode", "insert into t values (7)",
                                  "update t set a = a + 1 where a = 1"}) {
            SCOPED_TRACE(write);
            auto ra = on(a, {exec_text("database sn"), exec_text(mode), exec_text("begin work"), count});
            ASSERT_EQ(ra.size(), 4u);
            EXPECT_EQ(ra[2], done() + END);
            auto rb = on(b, {exec_text("database sn"), exec_text("insert into t values (1)")});
            EXPECT_EQ(rb[1].substr(0, 2), s16(15)) << "committed alone";
            auto rc = on(a, {exec_text(write), count, exec_text("commit work")});
            EXPECT_EQ(rc[0].substr(0, 2), s16(15)) << testing::PrintToString(rc[0]);
            EXPECT_EQ(rc[2], done() + END);
            auto rd = on(a, {count});
            EXPECT_EQ(rc[1], rd[0]) << "the other's row is seen inside the transaction";
        }
        SCOPED_TRACE("drop table d");
        auto rt = on(a, {exec_text("create table d (a integer)"), exec_text("begin work"), count});
        ASSERT_EQ(rt.size(), 3u);
        EXPECT_EQ(rt[0].substr(0, 2), s16(15)) << testing::PrintToString(rt[0]);
        EXPECT_EQ(on(b, {exec_text("insert into t values (1)")})[0].substr(0, 2), s16(15));
        auto rd = on(a, {exec_text("drop table d"), exec_text("commit work")});
        ASSERT_EQ(rd.size(), 2u);
        EXPECT_EQ(rd[0].substr(0, 2), s16(15)) << testing::PrintToString(rd[0]);
        EXPECT_EQ(rd[1], done() + END);
        EXPECT_EQ(one_value(db_path("sn"), "SELECT count(*) FROM sqlite_master WHERE name = 'd'"), "0");
    }
    /* the other holds the write lock: a one-second wait, then the lock is
    ** refused; granted once the other committed */
    auto rb = on(b, {exec_text("begin work"), exec_text("insert into t values (20)")});
    EXPECT_EQ(rb[1].substr(0, 2), s16(15));
    auto ra = on(a, {exec_text("set lock mode to wait 1"), exec_text("begin work"), count,
                     exec_text("lock table t in exclusive mode"), exec_text("insert into t values (30)")});
    EXPECT_EQ(ra[3], error13(-289, -154, 0, "") + END) << "after the wait";
    EXPECT_EQ(ra[4].substr(0, 6), s16(13) + s16(-289) + s16(-154));
    EXPECT_EQ(on(b, {exec_text("commit work")})[0], done() + END);
    auto rc = on(a, {exec_text("lock table t in exclusive mode"), exec_text("insert into t values (30)"),
                     exec_text("commit work")});
    EXPECT_EQ(rc[0], done() + END);
    EXPECT_EQ(rc[2], done() + END);
    EXPECT_EQ(one_value(db_path("sn"), "SELECT count(*) FROM t WHERE a IN (20, 30)"), "2");
}

/* The same with a cursor of the transaction part way through its rows:
** SQLite's ROLLBACK leaves the read of a statement still active open, so
** the transaction is begun again only once the cursor's unsent rows are
** kept aside; the retried LOCK TABLE is granted instead of -289, and the
** cursor goes on with the rows as of its OPEN. The other session's change
** is committed before the lock is asked (its reply orders the two), or
** still holds the write lock when the lock is asked from a thread of its
** own, waiting SET LOCK MODE's time (a deadline, never needed) until the
** commit; both are granted. */
TEST_F(TlStatementsCore, ALockAfterAnotherCommitWithACursorOpen)
{
    serve({exec_text("create database cs with log"), exec_text("create table t (a integer)"),
           exec_text("create table u (a integer)"), exec_text("insert into u values (1)"),
           exec_text("insert into u values (2)"), exec_text("insert into u values (3)")});
    auto fetch = [](int id, int size) { return s16(4) + s16(id) + s16(9) + s32(size) + s16(1) + END; };
    auto row = [](int v) { return s16(14) + s16(0) + s32(4) + s32(v); };
    for (bool committed_first : {true, false}) {
        SCOPED_TRACE(committed_first ? "committed before the lock" : "committed while the lock waits");
        testlisten::TlSession a(cfg_), b(cfg_);
        a.user = b.user = "tester";
        /* statement 4 is the cursor: one row of three sent, the next one
        ** stepped to */
        auto ra = on(a, {exec_text("database cs"), exec_text("set lock mode to wait 30"), exec_text("begin work"),
                         prepare("select a from u order by a") + s16(49) + s16(6) + END, fetch(4, 4)});
        ASSERT_EQ(ra.size(), 5u);
        ASSERT_EQ(ra[4], row(1) + END);
        auto rb = on(b, {exec_text("database cs"), exec_text("begin work"), exec_text("insert into t values (1)"),
                         exec_text("insert into u values (4)")});
        ASSERT_EQ(rb[3].substr(0, 2), s16(15)) << testing::PrintToString(rb[3]);
        std::vector<Bytes> lock;
        if (committed_first) {
            ASSERT_EQ(on(b, {exec_text("commit work")})[0], done() + END);
            lock = on(a, {exec_text("lock table t in exclusive mode")});
        } else {
            std::thread asker([&] { lock = on(a, {exec_text("lock table t in exclusive mode")}); });
            auto rc = on(b, {exec_text("commit work")});
            asker.join();
            ASSERT_EQ(rc[0], done() + END);
        }
        ASSERT_EQ(lock.size(), 1u);
        EXPECT_EQ(lock[0], done() + END) << testing::PrintToString(lock[0]);
        auto rd = on(a, {fetch(4, 100), exec_text("insert into t values (2)"), exec_text("commit work")});
        ASSERT_EQ(rd.size(), 3u);
        EXPECT_EQ(rd[0], row(2) + row(3) + done(0, 2, 0) + END) << "the rows as of OPEN";
        EXPECT_EQ(rd[1].substr(0, 8), s16(15) + s16(0) + s32(1)) << testing::PrintToString(rd[1]);
        EXPECT_EQ(rd[2], done() + END);
        EXPECT_EQ(one_value(db_path("cs"), "SELECT group_concat(a) FROM (SELECT a FROM t ORDER BY a)"), "1,2");
        serve({exec_text("database cs"), exec_text("delete from t"), exec_text("delete from u where a = 4")});
    }
}

/* ALTER TABLE ADD, DROP and TYPE: all or nothing, the codes the engines
** react to, indexes of a dropped column dropped with it, the catalogue
** kept in step. */
TEST_F(TlStatementsCore, AlterTable)
{
    const TextCase cases[] = {
        {"create database al with log", 0},
        {"create table t (a integer, s char(4))", 0},
        {"create index ia on t (s, a)", 0},
        {"insert into t values (1, 'x')", 0},
        {"ALTER TABLE \"tester\".t ADD (qrv_zez_partnum integer, qrv_zez_rowid integer)", 0},
        {"ALTER TABLE t ADD (qrv_zez_partnum INTEGER, qrv_zez_rowid INTEGER)", -328},
        {"ALTER TABLE t ADD (x integer, a integer)", -328},
        {"ALTER TABLE al:t DROP ( qrv_zez_partnum, qrv_zez_rowid )", 0},
        {"ALTER TABLE t DROP (qrv_zez_partnum,qrv_zez_rowid)", -217},
        {"ALTER TABLE t DROP (s)", 0},
        {"ALTER TABLE t MODIFY (a smallint)", 0},
        {"ALTER TABLE nothere ADD (p integer)", -206},
        {"create raw table r (a integer)", 0},
        {"ALTER TABLE r ADD (p integer, q integer)", -23857},
        {"ALTER TABLE r DROP (a)", -23857},
        {"ALTER TABLE r TYPE (OPERATIONAL)", 0},
        {"ALTER TABLE r ADD (p integer, q integer)", 0},
        {"ALTER TABLE r TYPE (RAW)", 0},
        {"create table f (a integer) partition by range (a) interval (10) store in (dbs1) partition p0 values < 10 in dbs1", 0},
        {"ALTER TABLE f ADD (p integer, q integer)", -999},
    };
    auto r = run_cases(cases, sizeof cases / sizeof cases[0]);
    EXPECT_EQ(r[5], error13(-328, 0, 0, "qrv_zez_partnum") + END);
    std::string db = db_path("al");
    EXPECT_EQ(one_value(db, "SELECT group_concat(colno || colname, ' ') FROM (SELECT c.colno, c.colname FROM syscolumns c"
                            " JOIN systables t ON t.tabid = c.tabid WHERE t.tabname = 't' ORDER BY c.colno)"),
              "1a") << "nothing of the refused ADD, the dropped columns renumbered";
    EXPECT_EQ(one_value(db, "SELECT count(*) FROM sqlite_master WHERE name = 'ia'"), "0") << "the index went with s";
    EXPECT_EQ(one_value(db, "SELECT group_concat(a) FROM t"), "1") << "the row stays";
    EXPECT_EQ(one_value(db, "SELECT group_concat(colname) FROM syscolumns WHERE tabid = (SELECT tabid FROM systables"
                            " WHERE tabname = 'r')"),
              "a,p,q");
    EXPECT_EQ(one_value(db, "SELECT tl_kind FROM systables WHERE tabname = 'r'"), "RAW");
}

/* MODIFY rebuilds the table: every row converted by the column type's
** conversion, its indexes, serial counter trigger, defaults and catalogue
** rows kept; a value that does not convert is its error and changes
** nothing. */
TEST_F(TlStatementsCore, AlterTableModify)
{
    const TextCase cases[] = {
        {"create database md with log", 0},
        {"create table m (id serial, a integer, s char(10) default '0', d decimal(8,2))", 0},
        {"create index ms on m (s)", 0},
        {"create unique index ma on m (a desc)", 0},
        {"insert into m (a, s, d) values (1, '12', 1.5)", 0},
        {"insert into m (a, s, d) values (2, '34', 2.25)", 0},
        {"ALTER TABLE m MODIFY (s integer, d smallint)", 0},
        {"insert into m (a, d) values (3, 7)", 0},
        {"insert into m (a, s, d) values (4, 99999, 1)", 0},
        {"ALTER TABLE m MODIFY (s smallint)", -1214},
        {"ALTER TABLE m MODIFY (zz integer)", -217},
        {"insert into m (s, d) values (5, 5)", 0},
        {"ALTER TABLE m MODIFY (a integer not null)", -391},
        {"ALTER TABLE m MODIFY (a int8 not null, s char(6))", -391},
        {"delete from m where a is null", 0},
        {"ALTER TABLE m MODIFY (a int8 not null, s char(6))", 0},
        {"insert into m (a, s, d) values (1, 'dup', 0)", -239},
    };
    run_cases(cases, sizeof cases / sizeof cases[0]);
    std::string db = db_path("md");
    EXPECT_EQ(one_value(db, "SELECT group_concat(id || ':' || a || ':' || s || ':' || typeof(s) || ':' || d, ' ') FROM"
                            " (SELECT * FROM m ORDER BY id)"),
              "1:1:12:text:1 2:2:34:text:2 3:3:0:text:7 4:4:99999:text:1")
        << "rows and rowids kept, values converted, the default kept";
    EXPECT_EQ(one_value(db, "SELECT group_concat(colname || '=' || coltype || '/' || collength, ' ') FROM (SELECT"
                            " c.colname, c.coltype, c.collength FROM syscolumns c JOIN systables t ON t.tabid = c.tabid"
                            " WHERE t.tabname = 'm' ORDER BY c.colno)"),
              "id=6/4 a=273/10 s=0/6 d=1/2");
    EXPECT_EQ(one_value(db, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE tbl_name = 'm'"
                            " AND type = 'index' ORDER BY name)"),
              "ma,ms");
    EXPECT_EQ(one_value(db, "SELECT count(*) FROM sqlite_master WHERE tbl_name = 'm' AND type = 'trigger'"), "1")
        << "the serial counter's trigger";
}

/* SET CONSTRAINTS by name and SET ... CONSTRAINTS FOR a table: duplicates
** inserted while disabled, -371 at ENABLED with everything left disabled,
** enabled again once the duplicates are gone; disabled objects stay in
** the catalogue. */
TEST_F(TlStatementsCore, SetConstraints)
{
    const TextCase cases[] = {
        {"create database sc with log", 0},
        {"create table t (a integer, b integer, constraint t_pk primary key (a), unique (b) constraint t_b)", 0},
        {"create index ix on t (b, a)", 0},
        {"insert into t values (1, 1)", 0},
        {"insert into t values (1, 2)", -268},
        {"SET CONSTRAINTS tester.t_pk DISABLED;", 0},
        {"insert into t values (1, 2)", 0},
        {"SET CONSTRAINTS t_pk ENABLED;", -371},
        {"delete from t where b = 2", 0},
        {"SET CONSTRAINTS \"tester\".t_pk ENABLED", 0},
        {"insert into t values (1, 3)", -268},
        {"SET  INDEXES, TRIGGERS,  CONSTRAINTS FOR t DISABLED", 0},
        {"insert into t values (1, 1)", 0},
        {"SET INDEXES, TRIGGERS, CONSTRAINTS FOR \"tester\".t ENABLED", -371},
        {"delete from t where rowid = 2", 0},
        {"SET   CONSTRAINTS FOR t DISABLED", 0},
        {"SET INDEXES, TRIGGERS, CONSTRAINTS FOR t ENABLED", 0},
        {"SET CONSTRAINTS nothere DISABLED", -554},
        {"SET CONSTRAINTS FOR nothere DISABLED", -206},
    };
    std::vector<Bytes> requests;
    for (const auto &c : cases) requests.push_back(exec_text(c.text));
    std::vector<Bytes> r;
    std::string listed_disabled;
    {
        /* the catalogue while everything is disabled: after request 12 */
        std::vector<Bytes> first(requests.begin(), requests.begin() + 13), rest(requests.begin() + 13, requests.end());
        r = serve(first);
        listed_disabled = one_value(db_path("sc"), "SELECT group_concat(idxname || ':' || tl_disabled, ' ') FROM"
                                                   " (SELECT idxname, tl_disabled FROM sysindexes ORDER BY idxname)");
        rest.insert(rest.begin(), exec_text("database sc"));
        auto r2 = serve(rest);
        r.insert(r.end(), r2.begin() + 1, r2.end());
    }
    ASSERT_EQ(r.size(), requests.size());
    for (size_t i = 0; i < requests.size(); i++)
        EXPECT_EQ(answer_code(r[i]), cases[i].sqlcode) << cases[i].text << "\n" << testing::PrintToString(r[i]);
    EXPECT_EQ(r[7], error13(-371, 0, 0, "t_pk") + END);
    EXPECT_EQ(listed_disabled, "_tl_c1:1 _tl_c2:1 ix:1") << "disabled objects stay listed";
    std::string db = db_path("sc");
    EXPECT_EQ(one_value(db, "SELECT group_concat(constrname || ':' || tl_disabled, ' ') FROM sysconstraints"),
              "t_pk:0 t_b:0");
    EXPECT_EQ(one_value(db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 't'"), "3");
}

} // namespace
