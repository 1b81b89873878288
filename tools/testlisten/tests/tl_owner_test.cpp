/*
** Tables per owner through the test server's core: an ANSI database holds
** a table of one name for each owner (the connecting user's own under its
** name, another owner's as "owner.name"), each read, written, altered,
** indexed, counted and dropped on its own, with its own catalogue rows;
** a database without ANSI mode holds one table of a name whatever its
** owner. Sessions of two users share the data directory; what the
** statements leave is read back from the database files with SQLite. The
** rewrite alone shows the texts SQLite is given.
*/
#include "tools/testlisten/tests/tl_core_fixture.h"
#include "testsupport/test_db_open.h"

namespace
{

class TlOwnerCore : public TlCore
{
  public:
    /* Runs cases on a session of user, each answer's sqlcode compared. */
    void run_as(const char *user, const std::vector<TextCase> &cases)
    {
        testlisten::TlSession session(cfg_);
        session.user = user;
        std::vector<Bytes> requests;
        for (const TextCase &c : cases) requests.push_back(exec_text(c.text));
        auto r = on(session, requests);
        ASSERT_EQ(r.size(), requests.size()) << user;
        for (size_t i = 0; i < cases.size(); i++)
            EXPECT_EQ(answer_code(r[i]), cases[i].sqlcode)
                << user << ": " << cases[i].text << "\n" << testing::PrintToString(r[i]);
    }
    std::vector<std::string> rows(const char *db, const char *sql) { return rows_of(db_path(db), sql); }
};

using Rows = std::vector<std::string>;

TEST_F(TlOwnerCore, AnsiDatabaseKeepsTablesPerOwner)
{
    ASSERT_NO_FATAL_FAILURE(run_as("tester", {
        {"create database a with log mode ansi", 0},
        /* two owners, one name; a second table of one owner's is -310 */
        {"create table t (a serial(10), s char(8))", 0},
        {"create table \"fred\".t (a serial(100), s char(8))", 0},
        {"create table \"fred\".t (x integer)", -310},
        {"create table \"TESTER\".t (x integer)", -310},
        {"create table \"fred\".u (a integer)", 0},
        /* each owner's rows and serial counter */
        {"insert into t (s) values ('mine')", 0},
        {"insert into \"fred\".t (s) values ('fred1')", 0},
        {"insert into a:\"fred\".t values (0, 'fred2')", 0},
        {"insert into \"tester\".t values (0, 'mine2')", 0},
        /* name.column reads through the name the text gives */
        {"update \"fred\".t set s = 'upd' where t.a = 101", 0},
        {"delete from \"fred\".t where t.s = 'upd'", 0},
        {"insert into t (s) select s from \"fred\".t where a = 100", 0},
        /* indexes and ALTER per owner: the same columns on the other
        ** owner's table are no duplicate */
        {"create index fi on \"fred\".t (s)", 0},
        {"create index fi2 on \"fred\".t (s)", -350},
        {"create index ti on t (s)", 0},
        {"alter table \"fred\".t add (b integer)", 0},
        {"alter table \"fred\".t add (b integer)", -328},
        {"alter table t add (c char(2))", 0},
        {"set indexes, constraints for \"fred\".t disabled", 0},
        {"set indexes, constraints for \"fred\".t enabled", 0},
        /* an owner named must have the table; no owner is the user's */
        {"select a from \"bob\".t", -206},
        {"insert into \"bob\".t values (1, 'x')", -206},
        {"drop table \"bob\".t", -206},
        {"select a from u", -206},
        {"truncate table \"fred\".u", 0},
        /* always in a transaction: one that has done nothing ends too */
        {"commit work", 0},
        {"commit work", 0},
        {"begin work", -535},
        {"rollback work", 0},
    }));
    /* fred's session: his tables under their names, the user's own table
    ** of a new name kept under its name */
    ASSERT_NO_FATAL_FAILURE(run_as("fred", {
        {"database a", 0},
        {"insert into t (s) values ('by fred')", 0},
        {"select a from \"tester\".t", 0},
        {"create table v (a integer)", 0},
        {"drop table u", 0},
        {"commit work", 0},
    }));
    ASSERT_NO_FATAL_FAILURE(run_as("tester", {
        {"database a", 0},
        {"select a from v", -206},
        {"select a from \"fred\".v", 0},
        {"drop table \"fred\".t", 0},
        {"select a from t", 0},
        {"commit work", 0},
    }));

    EXPECT_EQ(rows("a", "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE '\\_tl\\_%' ESCAPE '\\'"
                        " AND name <> 'sqlite_sequence' ORDER BY name"),
              (Rows{"t", "v"}));
    EXPECT_EQ(rows("a", "SELECT a, trim(s), c FROM t ORDER BY a"),
              (Rows{"10|mine|NULL", "11|mine2|NULL", "12|fred1|NULL"}));
    /* the catalogue: names without their owners, each owner's columns */
    EXPECT_EQ(rows("a", "SELECT tabname, owner FROM systables ORDER BY tabid"), (Rows{"t|tester", "v|fred"}));
    EXPECT_EQ(rows("a", "SELECT tabname FROM systables s JOIN syscolumns c ON c.tabid = s.tabid"
                        " WHERE colname = 'c'"),
              (Rows{"t"}));
    EXPECT_EQ(rows("a", "SELECT idxname FROM sysindexes ORDER BY idxname"), (Rows{"ti"}));
    /* fred's table went with its counter, columns and indexes */
    EXPECT_EQ(rows("a", "SELECT tabname, last FROM _tl_serial ORDER BY tabname"), (Rows{"t|12"}));
    EXPECT_EQ(rows("a", "SELECT count(*) FROM _tl_columns WHERE tabname LIKE 'fred.%'"), (Rows{"0"}));
}

/* Before the drop: fred's rows, counter, columns and index under
** "fred.t", and the catalogue rows of both tables of one name. */
TEST_F(TlOwnerCore, AnotherOwnersTableIsHeldAsOwnerDotName)
{
    ASSERT_NO_FATAL_FAILURE(run_as("tester", {
        {"create database a with log mode ansi", 0},
        {"create table t (a integer)", 0},
        {"create table \"fred\".t (a serial(100), s char(4))", 0},
        {"create index fi on \"fred\".t (s desc)", 0},
        {"insert into \"fred\".t (s) values ('x')", 0},
        {"insert into \"fred\".t values (105, 'y')", 0},
        {"insert into \"fred\".t (s) values ('z')", 0},
        /* REFERENCES: another owner's table, the table itself */
        {"create table \"fred\".p (k integer primary key)", 0},
        {"create table \"fred\".q (k integer primary key, up integer references \"fred\".q (k))", 0},
        {"alter table t add (r integer references \"fred\".p (k))", 0},
        {"commit work", 0},
    }));
    EXPECT_EQ(rows("a", "SELECT a, s FROM \"fred.t\" ORDER BY a"), (Rows{"100|x", "105|y", "106|z"}));
    EXPECT_EQ(rows("a", "SELECT last FROM _tl_serial WHERE tabname = 'fred.t'"), (Rows{"106"}));
    EXPECT_EQ(rows("a", "SELECT tabname, owner, ncols FROM systables ORDER BY tabid"),
              (Rows{"t|tester|2", "t|fred|2", "p|fred|1", "q|fred|2"}));
    EXPECT_EQ(rows("a", "SELECT s.tabname, s.owner FROM sysreferences r JOIN systables s ON s.tabid = r.ptabid"
                        " ORDER BY r.constrid"),
              (Rows{"q|fred", "p|fred"}));
    EXPECT_EQ(rows("a", "SELECT i.idxname, i.owner, i.tl_columns FROM sysindexes i JOIN systables s"
                        " ON s.tabid = i.tabid WHERE s.tabname = 't'"),
              (Rows{"fi|fred|-s"}));
    /* the client reads the catalogue as the engines do */
    testlisten::TlSession session(cfg_);
    session.user = "tester";
    auto r = on(session, {exec_text("database a"),
                          exec_text("select count(*) from systables where tabname = 't' and owner = 'fred'")});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(answer_code(r[1]), 0);
}

/* A database without ANSI mode: one table of a name, an owner named must
** be its owner (compared without case); another database's ANSI tables
** are looked up by owner once it is attached. */
TEST_F(TlOwnerCore, DatabaseWithoutAnsiModeHoldsOneTableOfAName)
{
    ASSERT_NO_FATAL_FAILURE(run_as("tester", {
        {"create database a with log mode ansi", 0},
        {"create table \"fred\".t (a serial(100), s char(4))", 0},
        {"commit work", 0},
        {"create database n with log", 0},
        {"create table t (a integer)", 0},
        {"create table \"fred\".t (a integer)", -310},
        {"create table \"fred\".w (a integer)", 0},
        {"insert into \"fred\".t values (1)", -206},
        {"insert into \"TESTER\".t values (2)", 0},
        {"insert into w values (3)", 0},
        {"insert into \"Fred\".w values (4)", 0},
        {"insert into a:\"fred\".t (s) values ('n')", 0},
        {"insert into a:t (s) values ('n')", -206},
    }));
    EXPECT_EQ(rows("n", "SELECT a FROM t"), (Rows{"2"}));
    EXPECT_EQ(rows("n", "SELECT a FROM w ORDER BY a"), (Rows{"3", "4"}));
    EXPECT_EQ(rows("n", "SELECT tabname, owner FROM systables ORDER BY tabid"), (Rows{"t|tester", "w|fred"}));
    EXPECT_EQ(rows("a", "SELECT a, s FROM \"fred.t\""), (Rows{"100|n"}));
}

/* A database made before tables per owner: its systables view showed the
** name SQLite holds a table under; opened, it gets the view that shows
** the name alone. */
TEST_F(TlOwnerCore, OldSystablesViewMadeAgainWhenOpened)
{
    ASSERT_NO_FATAL_FAILURE(run_as("tester", {
        {"create database a with log mode ansi", 0},
        {"create table \"fred\".t (a integer)", 0},
        {"commit work", 0},
    }));
    sqlite3 *db = nullptr;
    ASSERT_EQ(test_db_open(db_path("a").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "DROP VIEW systables; CREATE VIEW systables AS SELECT t.tabname, t.owner, t.tabid,"
                           " 'T' AS tabtype, 0 AS ncols, t.kind AS tl_kind, t.fragmentation AS tl_fragmentation,"
                           " t.spaces AS tl_spaces FROM _tl_tables t",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    EXPECT_EQ(rows("a", "SELECT tabname FROM systables"), (Rows{"fred.t"}));
    ASSERT_NO_FATAL_FAILURE(
        run_as("tester", {{"database a", 0}, {"select tabid from systables where tabname = 't'", 0}}));
    EXPECT_EQ(rows("a", "SELECT tabname, owner, ncols FROM systables"), (Rows{"t|fred|1"}));
}

/* The rewrite alone over an ANSI database of user "tester" with its own t
** and owner o's t: the names as SQLite holds them, the name the text gave
** as alias where one may follow and none does; an owner without the table
** -206 at the name's offset. */
TEST(TlOwnerRewrite, NamesWrittenAsSQLiteHoldsThem)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE _tl_database(mode INTEGER, owner TEXT); INSERT INTO _tl_database"
                           " VALUES(2, 'tester'); CREATE TABLE _tl_tables(tabid INTEGER PRIMARY KEY, tabname TEXT,"
                           " owner TEXT); INSERT INTO _tl_tables VALUES(100, 't', 'tester'), (101, 'o.t', 'o')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    struct {
        const char *in;
        const char *out; /* nullptr: -206 at the offset of "bob" */
    } cases[] = {
        {"update \"o\".t set a = t.a + 1", "update \"o.t\" as \"t\" set a = t.a + 1"},
        {"select x.a from \"O\".t x where a = 1", "select x.a from \"o.t\" x where a = 1"},
        {"delete from d1:\"o\".t where t.a = 1", "delete from \"o.t\" as \"t\" where t.a = 1"},
        {"insert into \"o\".t select a from t", "insert into \"o.t\" select a from t"},
        {"select a from \"tester\".t", "select a from t"},
        {"select a from t, \"bob\".t", nullptr},
    };
    for (const auto &c : cases) {
        testlisten::TlStatementText st;
        ASSERT_EQ(testlisten::tl_classify(c.in, &st).sqlcode, 0) << c.in;
        testlisten::TlDialect d;
        d.dbname = "d1";
        d.server = "trv_tl";
        d.db = db;
        d.user = "tester";
        testlisten::TlError e = testlisten::tl_dialect_rewrite(c.in, d, &st);
        if (c.out == nullptr) {
            EXPECT_EQ(e.sqlcode, -206) << c.in;
            EXPECT_EQ(e.offset, (int32_t)std::string(c.in).find("\"bob\"")) << c.in;
            continue;
        }
        ASSERT_EQ(e.sqlcode, 0) << c.in;
        EXPECT_EQ(st.sql, c.out) << c.in;
    }
    sqlite3_close(db);
}

} // namespace
