/*
** The restore options and the target-table schema changes against the
** test server: the tracking columns added to and dropped from plain, RAW,
** range-fragmented and already-altered targets in databases without
** logging, logged and ANSI (owner fred and no owner), the unique objects
** and referencing constraints disabled and enabled, the catalogue checks,
** and names that must be quoted or refused. Every statement text is
** compared with the server's statement log; schemas and modes are read
** from the database files.
*/
#include "kesprit/morvist/tablerestore/tests/mvu_sql_fixture.h"

#include <algorithm>

#include "kesprit/morvist/tablerestore/mvu_sqlopt.h"
#include "kesprit/morvist/tablerestore/mvu_storage.h"
#include "kesprit/morvist/tablerestore/mvu_tracking.h"

namespace
{

using namespace mvusql;

// Fixture for the tests below: three databases made anew for each test, default options and a
// freed model. A test typically notes statement_count(), calls the engine, compares since(mark)
// with the exact texts, and then reads the result back from the database file, so both the wording
// and the effect are checked.
class Opt : public MvuSql
{
  public:
    // Space names the tests rely on: the range-fragmented table is stored in datadbs, and
    // StorageAndWorkspace expects datadbs and spare to be accepted but tmpdbs, given with -t, to
    // be refused as a temp space.
    std::vector<std::string> server_options() override { return {"-s", "datadbs,spare", "-t", "tmpdbs"}; }
    void SetUp() override
    {
        MvuSql::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // test the databases would be created on a server that may not have come up.
        if (HasFatalFailure()) return;
        mvu_model_free();
        MVU_Find_Unique_Cols();
        reset_options();
        ASSERT_NO_FATAL_FAILURE(create_db("nolog", ""));
        ASSERT_NO_FATAL_FAILURE(create_db("logged", "with log"));
        ASSERT_NO_FATAL_FAILURE(create_db("ansi", "with log mode ansi"));
    }
    void TearDown() override
    {
        // The option setters take no handle, so a value set by one test would stay in the process.
        // They are put back here as well as in SetUp, which keeps the next test's SET texts and
        // final alter as it expects them.
        reset_options();
        MvuSql::TearDown();
        mvu_model_free();
    }
    // The starting values the tests count on: triggers and indexes are disabled along with
    // constraints, the tracking columns are dropped at the end, and truncate stops the recovery. A
    // test that sets no options therefore expects the SET text with the three object lists.
    static void reset_options()
    {
        MVU_SQLSetTriggers(0);
        MVU_SQLSetIndexes(0);
        MVU_SQLSetFinalAlter(1);
        MVU_SQLSetTruncate(0);
    }
    /* The dictionary entry of a target table. */
    mvu_table_t *table(const char *db, const char *owner, const char *name, bool ansi)
    {
        mvu_table_t *t = nullptr;
        // A null owner stays null instead of becoming an empty string, because kModes has a case
        // for each.
        EXPECT_EQ(MVU_AddTable(&t, "", db, owner != nullptr ? strdup(owner) : nullptr, strdup(name)), 0);
        // The ANSI mark is set by hand on the entry, and it decides whether statements name the
        // owner: owner fred gives "fred".tab with it and plain tab without it.
        if (ansi) t->attributes |= MVU_ATTR_ANSI;
        return t;
    }
    /* The statements sent since mark, in order. */
    std::vector<std::string> since(size_t mark)
    {
        auto all = statements();
        // The smaller of mark and the list's size is taken, so a mark past the end gives an empty
        // list and not an iterator out of range.
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(mark, all.size())), all.end());
    }
    /* The column names of table tab in db, from the file. */
    std::string columns(const std::string &db, const std::string &tab)
    {
        // The name is the one SQLite holds, so for fred's ANSI table it is fred.tab and not the
        // quoted form used in statements. Ordering by cid gives the columns in table order, which
        // the expected strings depend on.
        return rows(db, "select name from pragma_table_info('" + tab + "') order by cid");
    }
    /* Renames a constraint in the catalogue file itself: no statement of
    ** the test server makes a name that is no plain identifier. */
    void rename_constraint(const std::string &db, const std::string &from, const std::string &to)
    {
        sqlite3 *h = nullptr;
        ASSERT_EQ(sqlite3_open_v2((data.path() + "/" + db + ".db").c_str(), &h, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        // The server may have the same file open, so a lock is waited for up to 10 seconds instead
        // of failing at once. Callers commit their own transaction first, since a lock held by the
        // test itself would outlast the wait.
        sqlite3_busy_timeout(h, 10000);
        std::string sql = "update _tl_constraints set constrname = '" + to + "' where constrname = '" + from + "'";
        EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
        // An update that matches no row still returns SQLITE_OK, so the count of changed rows is
        // what shows that the constraint was found and renamed.
        EXPECT_EQ(sqlite3_changes(h), 1);
        sqlite3_close(h);
    }
    std::string kind(const std::string &db, const std::string &tab)
    {
        // The catalogue keeps the bare table name, so "tab" finds fred's table too, where
        // columns() needs "fred.tab". This works only while the database has a single table of
        // that name.
        return rows(db, "select tl_kind from systables where tabname = '" + tab + "'");
    }
};

/* A target handle on its pooled connection, made current with a
** transaction open where the database logs. */
struct Target {
    Handle h;
    // Failures are reported with EXPECT because GoogleTest's fatal assertions cannot be used in a
    // constructor; a failed connection therefore does not stop the test by itself. Loops pass a
    // new number for each target and drop its connection before the next one is made.
    Target(Opt *o, int number, const char *db, const char *owner, const char *name, bool ansi)
        : h(number, db, 1000, name)
    {
        h->ah_dsttab = o->table(db, owner, name, ansi);
        EXPECT_EQ(MVU_SQLGetConnection(h.p()), 0) << o->log();
        EXPECT_EQ(MVU_SQLSetConnection(h.p()), 0) << o->log();
    }
    mvu_table_t *t() { return h->ah_dsttab; }
    int commit() { return MVU_SQLCommit(h.p(), 0, 1); }
    int begin() { return MVU_SQLBegin(h.p()); }
};

TEST_F(Opt, OptionSettersWriteTheirStatusLines)
{
    struct Case {
        int (*set)(int);
        int value;
        const char *line;
    };
    const Case cases[] = {
        {MVU_SQLSetTriggers, 1, "Target table TRIGGERS will be enabled during the restore."},
        {MVU_SQLSetTriggers, 0, "Target table TRIGGERS will be disabled during the restore."},
        {MVU_SQLSetIndexes, 5, "Target table INDEXES will be enabled during the restore."},
        {MVU_SQLSetIndexes, 0, "Target table INDEXES will be disabled during the restore."},
        {MVU_SQLSetTruncate, 1, "Truncate table operation set to continue during logical recovery."},
        {MVU_SQLSetTruncate, 0, "Truncate table operation set to stop during logical recovery."},
        {MVU_SQLSetFinalAlter, 1, "Final alter removing the two additional columns will be done."},
        {MVU_SQLSetFinalAlter, 0, "Final alter removing the two additional columns will be skipped."},
    };
    // The counts are taken before and after each call because reset_options() in SetUp goes
    // through the same setters, so a line may already be in the log. The value 5 for indexes shows
    // that a nonzero value other than 1 also reads as enabled.
    for (const Case &c : cases) {
        size_t before = count_in_log(c.line);
        EXPECT_EQ(c.set(c.value), 0);
        EXPECT_EQ(count_in_log(c.line), before + 1) << c.line;
    }
    // The value comes back as 7, so the setter keeps the number it was given and does not reduce
    // it to 0 or 1.
    MVU_SQLSetTruncate(7);
    EXPECT_EQ(MVU_SQLGetTruncate(), 7);
    // Measured after the truncate call, which writes a status line of its own; from here on the
    // log must not grow.
    size_t lines = log().size();
    EXPECT_EQ(MVU_SQLSetViolations(0), 0);
    EXPECT_EQ(MVU_SQLGetViolations(), 0);
    EXPECT_EQ(MVU_SQLSetViolations(1), 0);
    EXPECT_EQ(MVU_SQLGetViolations(), 1);
    EXPECT_EQ(log().size(), lines); /* violations: debug traces only */
}

/* Texts sent by PREPARE reach the server without their trailing blanks
** (the runtime cuts them); EXECUTE IMMEDIATE texts are sent whole. */

/* The same changes in each kind of database, by owner. */
struct ModeCase {
    // Both the ANSI flag and a non-empty owner are needed before the owner appears in a statement.
    // The flag has to agree with how the database was created, because table() copies it into the
    // entry without asking the server.
    const char *db;
    const char *owner;
    bool ansi;
    const char *name; /* as statements name the table */
    const char *held; /* as SQLite holds it: fred's ANSI table beside the user's */
};
// The rows cover a null owner, an owner that is ignored, an owner that is used and an empty one.
// For the third, the table is created as "fred".tab, statements must say "fred".tab, and columns()
// reads fred.tab.
const ModeCase kModes[] = {
    {"nolog", nullptr, false, "tab", "tab"},
    {"logged", "fred", false, "tab", "tab"}, /* not ANSI: the owner is not named */
    {"ansi", "fred", true, "\"fred\".tab", "fred.tab"},
    {"ansi", "", true, "tab", "tab"},
};

// Takes one target through its whole life in each kind of database: columns added, call repeated,
// columns found empty, columns found filled, columns dropped, and dropped once more. Each step
// starts from the state the step before it left, so their order matters.
TEST_F(Opt, TrackingColumnsAddedAndDropped)
{
    int n = 0;
    for (const ModeCase &m : kModes) {
        SCOPED_TRACE(std::string(m.db) + " " + m.name);
        // The tests run left to right, so the owner is dereferenced only when it is not null. The
        // prefix is written here because m.name is used only in the later statements.
        std::string create = std::string("create table ") + (m.ansi && m.owner && *m.owner ? "\"fred\"." : "") +
                             "tab (a integer)";
        {
            Target x(this, ++n, m.db, m.owner, "tab", m.ansi);
            ASSERT_NO_FATAL_FAILURE(exec(create));
            ASSERT_NO_FATAL_FAILURE(exec(std::string("insert into ") + m.name + " values (1)"));
            size_t mark = statement_count();
            ASSERT_EQ(MVU_SQLAlterTable(x.h.p()), 0) << log();
            EXPECT_EQ(since(mark), (std::vector<std::string>{std::string("ALTER TABLE ") + m.name +
                                                              " ADD (qrv_zez_rowid integer, qrv_zez_partnum integer)"}));
            EXPECT_TRUE(x.t()->attributes & MVU_ATTR_TRACK_ADDED);
            // The commit comes before columns() because the file is read over another SQLite
            // connection, which does not see changes of an open transaction.
            ASSERT_EQ(x.commit(), 0) << log();
            EXPECT_EQ(columns(m.db, m.held), "a,qrv_zez_rowid,qrv_zez_partnum");
            /* Marked: a second call sends nothing. */
            mark = statement_count();
            ASSERT_EQ(MVU_SQLAlterTable(x.h.p()), 0);
            EXPECT_EQ(statement_count(), mark);

            /* Present and empty: taken as added. */
            x.t()->attributes &= ~MVU_ATTR_TRACK_ADDED;
            ASSERT_EQ(x.begin(), 0);
            mark = statement_count();
            ASSERT_EQ(MVU_SQLAlterTable(x.h.p()), 0) << log();
            auto sent_now = since(mark);
            // Guards the index below. The first statement is the ADD, which the server refuses
            // because the columns exist; only then does the engine ask whether they hold values.
            ASSERT_GE(sent_now.size(), 2u);
            // count(column) leaves out nulls. The table has one row, with a = 1, yet both counts
            // are 0, so the columns are taken as empty; count(*) would have given 1 and a refusal.
            EXPECT_EQ(sent_now[1], std::string("SELECT count(qrv_zez_rowid), count(qrv_zez_partnum) from ") + m.name);
            EXPECT_TRUE(x.t()->attributes & MVU_ATTR_TRACK_ADDED);
            ASSERT_EQ(x.commit(), 0) << log();

            /* Present with values: refused, unmarked. */
            x.t()->attributes &= ~MVU_ATTR_TRACK_ADDED;
            ASSERT_EQ(x.begin(), 0);
            // Only one of the two columns gets a value, so the counts become 1 and 0: a single
            // column in use is enough for the call to refuse.
            ASSERT_NO_FATAL_FAILURE(exec(std::string("update ") + m.name + " set qrv_zez_rowid = 5"));
            EXPECT_EQ(MVU_SQLAlterTable(x.h.p()), -1);
            EXPECT_FALSE(x.t()->attributes & MVU_ATTR_TRACK_ADDED);
            // The log is not emptied between passes and the message names only the table, which is
            // tab in each mode. The expected count is therefore the pass number: 3 on the third
            // pass.
            EXPECT_EQ(count_in_log("ERROR: Columns qrv_zez_rowid and qrv_zez_partnum exist already in table tab and "
                                   "have values in them."),
                      static_cast<size_t>(n));
            ASSERT_EQ(x.commit(), 0) << log();

            /* Dropped: the mark goes; dropped again (-217): still 0. */
            x.t()->attributes |= MVU_ATTR_TRACK_ADDED;
            ASSERT_EQ(x.begin(), 0);
            mark = statement_count();
            ASSERT_EQ(MVU_SQLUnAlterTable(x.t()), 0) << log();
            EXPECT_EQ(since(mark), (std::vector<std::string>{std::string("ALTER TABLE ") + m.name +
                                                              " DROP ( qrv_zez_rowid, qrv_zez_partnum )"}));
            EXPECT_FALSE(x.t()->attributes & MVU_ATTR_TRACK_ADDED);
            ASSERT_EQ(x.commit(), 0) << log();
            EXPECT_EQ(columns(m.db, m.held), "a");
            // The mark is set by hand again, since the first drop cleared it; otherwise the check
            // below would pass even if the second call did nothing.
            x.t()->attributes |= MVU_ATTR_TRACK_ADDED;
            ASSERT_EQ(x.begin(), 0);
            EXPECT_EQ(MVU_SQLUnAlterTable(x.t()), 0) << log();
            EXPECT_FALSE(x.t()->attributes & MVU_ATTR_TRACK_ADDED);
            ASSERT_EQ(x.commit(), 0) << log();
            // Columns that are already gone are the state the caller wanted, so the server's -217
            // must not be logged as a failure.
            EXPECT_EQ(count_in_log("\"ALTER TABLE (partnum,rowid)\" failed"), 0u) << log();
            // Two rows of kModes share the ansi database, so the table is removed before the next
            // pass creates its own.
            ASSERT_NO_FATAL_FAILURE(exec(std::string("drop table ") + m.name));
            ASSERT_EQ(x.commit(), 0) << log();
            ASSERT_EQ(MVU_SQLDropConnection(x.h.p()), 0) << log();
        }
    }
}

TEST_F(Opt, RawTargetPassesThroughOperational)
{
    int n = 0;
    for (const ModeCase &m : kModes) {
        SCOPED_TRACE(std::string(m.db) + " " + m.name);
        Target x(this, ++n, m.db, m.owner, "tab", m.ansi);
        std::string owner = m.ansi && m.owner && *m.owner ? "\"fred\"." : "";
        ASSERT_NO_FATAL_FAILURE(exec("create raw table " + owner + "tab (a integer)"));
        size_t mark = statement_count();
        ASSERT_EQ(MVU_SQLAlterTable(x.h.p()), 0) << log();
        std::string name = m.name;
        // The plain ADD is tried first, and only its refusal sends the engine through OPERATIONAL
        // and back to RAW. The two ADD texts differ in the case of the type name, and since the
        // comparison is exact it also shows which path sent which statement.
        EXPECT_EQ(since(mark), (std::vector<std::string>{
                                   "ALTER TABLE " + name + " ADD (qrv_zez_rowid integer, qrv_zez_partnum integer)",
                                   "ALTER TABLE " + name + " TYPE (OPERATIONAL)",
                                   "ALTER TABLE " + name + " ADD (qrv_zez_rowid INTEGER, qrv_zez_partnum INTEGER)",
                                   "ALTER TABLE " + name + " TYPE (RAW)"}));
        EXPECT_TRUE(x.t()->attributes & MVU_ATTR_TRACK_ADDED);
        ASSERT_EQ(x.commit(), 0) << log();
        EXPECT_EQ(columns(m.db, m.held), "a,qrv_zez_rowid,qrv_zez_partnum");
        EXPECT_EQ(kind(m.db, "tab"), "RAW");
        ASSERT_EQ(x.begin(), 0);
        mark = statement_count();
        ASSERT_EQ(MVU_SQLUnAlterTable(x.t()), 0) << log();
        // The drop mirrors the add: a direct attempt, then the detour through OPERATIONAL. The
        // spacing inside the parentheses tells the direct DROP from the one between the type
        // changes.
        EXPECT_EQ(since(mark), (std::vector<std::string>{"ALTER TABLE " + name +
                                                             " DROP ( qrv_zez_rowid, qrv_zez_partnum )",
                                                         "ALTER TABLE " + name + " TYPE (OPERATIONAL)",
                                                         "ALTER TABLE " + name + " DROP (qrv_zez_rowid,qrv_zez_partnum)",
                                                         "ALTER TABLE " + name + " TYPE (RAW)"}));
        EXPECT_FALSE(x.t()->attributes & MVU_ATTR_TRACK_ADDED);
        ASSERT_EQ(x.commit(), 0) << log();
        EXPECT_EQ(columns(m.db, m.held), "a");
        EXPECT_EQ(kind(m.db, "tab"), "RAW");
        // The refused first ALTER is an expected step on a RAW table, so it must leave no error
        // line.
        EXPECT_EQ(count_in_log("ERROR:"), 0u) << log();
        ASSERT_NO_FATAL_FAILURE(exec(std::string("drop table ") + m.name));
        ASSERT_EQ(x.commit(), 0) << log();
        ASSERT_EQ(MVU_SQLDropConnection(x.h.p()), 0) << log();
    }
}

TEST_F(Opt, FailuresLeaveTheTableUnmarked)
{
    /* A range-fragmented target cannot take the columns. */
    {
        Target x(this, 1, "logged", nullptr, "rng", false);
        ASSERT_NO_FATAL_FAILURE(exec("create table rng (a integer) fragment by range (a) interval (10) "
                                     "store in (datadbs)"));
        // The failure has to be told to the user in two messages, the second naming the table as
        // logged:rng with the ways out, besides the ordinary line for the failed ALTER.
        EXPECT_EQ(MVU_SQLAlterTable(x.h.p()), -1);
        EXPECT_FALSE(x.t()->attributes & MVU_ATTR_TRACK_ADDED);
        EXPECT_EQ(count_in_log("CRITICAL ERROR: Logical restore not supported on destination tables with range "
                               "fragmentation."),
                  1u)
            << log();
        EXPECT_EQ(count_in_log("CRITICAL ERROR: Please change the fragmentation scheme for logged:rng or add 'NO LOG "
                               "RESTORE' to the restore command."),
                  1u);
        EXPECT_EQ(count_in_log("ERROR: \"ALTER TABLE (partnum,rowid)\" failed"), 1u);
        ASSERT_EQ(x.commit(), 0) << log();
        EXPECT_EQ(columns("logged", "rng"), "a");
    }
    /* A RAW table whose ADD fails: the table still ends RAW, the result is
    ** -1 and the table is not marked. */
    {
        Target x(this, 2, "nolog", nullptr, "rawt", false);
        ASSERT_NO_FATAL_FAILURE(exec("create raw table rawt (a integer)"));
        /* The fault switch matches without regard to case: the first
        ** ADD answers what the RAW table itself answers, the second (the
        ** one between the TYPE changes) fails. */
        ASSERT_NO_FATAL_FAILURE(set_faults("\"ADD (qrv_zez_rowid\" -23857 0 1\n\"ADD (qrv_zez_rowid\" -242\n"));
        size_t mark = statement_count();
        EXPECT_EQ(MVU_SQLAlterTable(x.h.p()), -1);
        // The four are the refused ADD, the change to OPERATIONAL, the failing ADD and the change
        // back to RAW. The last must be sent even though the ADD failed, or the user's table would
        // be left with another type.
        EXPECT_EQ(since(mark).size(), 4u);
        EXPECT_FALSE(x.t()->attributes & MVU_ATTR_TRACK_ADDED);
        EXPECT_EQ(count_in_log("ERROR: \"ALTER TABLE to add columns\" failed"), 1u) << log();
        EXPECT_EQ(kind("nolog", "rawt"), "RAW");
        EXPECT_EQ(columns("nolog", "rawt"), "a");
        /* The same failure straight through MVU_SQLAlterRAWTable. */
        ASSERT_NO_FATAL_FAILURE(set_faults("\"ADD (qrv_zez_rowid\" -242\n# again\n"));
        // This call starts at the type change with no plain ADD before it, so one fault rule is
        // enough to reach the ADD between the type changes.
        EXPECT_EQ(MVU_SQLAlterRAWTable(x.t(), 1), -1);
        EXPECT_EQ(kind("nolog", "rawt"), "RAW");
    }
}

/* A DROP of both tracking columns answered -217 dropped nothing: on a plain
** and on a RAW target (where the DROP runs between the type changes) with
** only one of the two columns left, the other is dropped alone and the
** mark goes; when that drop fails, the result is -1 and the mark and the
** column stay. */
TEST_F(Opt, DropThatFindsOneColumnMissingDropsTheOther)
{
    // One row for each pairing of table type and outcome. The fault text names the lone DROP
    // exactly, with a single column and no blanks inside the parentheses, so it does not touch the
    // DROP of both columns that comes before it.
    struct Case {
        const char *name;
        const char *create;
        const char *faults;
        int result;
        const char *columns;
    };
    const Case cases[] = {
        {"plain", "create table tab (a integer, qrv_zez_partnum integer)", "", 0, "a"},
        {"raw", "create raw table tab (a integer, qrv_zez_partnum integer)", "", 0, "a"},
        {"raw, the lone drop fails", "create raw table tab (a integer, qrv_zez_partnum integer)",
         "\"DROP (qrv_zez_partnum)\" -242\n", -1, "a,qrv_zez_partnum"},
        {"plain, the lone drop fails", "create table tab (a integer, qrv_zez_partnum integer)",
         "\"DROP (qrv_zez_partnum)\" -242\n# plain\n", -1, "a,qrv_zez_partnum"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Target x(this, ++n, "nolog", nullptr, "tab", false);
        ASSERT_NO_FATAL_FAILURE(exec(c.create));
        ASSERT_NO_FATAL_FAILURE(set_faults(c.faults));
        // The table was created with just one tracking column and never went through
        // MVU_SQLAlterTable, so the mark that call would have set is put on by hand.
        x.t()->attributes |= MVU_ATTR_TRACK_ADDED;
        EXPECT_EQ(MVU_SQLUnAlterTable(x.t()), c.result) << log();
        EXPECT_EQ(columns("nolog", "tab"), c.columns);
        // The mark must stay exactly when the call fails: with -1 both sides are true, with 0 both
        // are false. A mark cleared on failure would hide that a column is still in the table.
        EXPECT_EQ((x.t()->attributes & MVU_ATTR_TRACK_ADDED) != 0, c.result != 0);
        // Checked after success and failure alike, since a RAW target must be changed back
        // whichever way the lone drop ends.
        if (strstr(c.create, "raw") != nullptr) {
            EXPECT_EQ(kind("nolog", "tab"), "RAW");
        }
        ASSERT_NO_FATAL_FAILURE(exec("drop table tab"));
        ASSERT_EQ(MVU_SQLDropConnection(x.h.p()), 0) << log();
    }
    // Two of the four rows make the lone drop fail, and each logs this line once.
    EXPECT_EQ(count_in_log("ERROR: \"ALTER TABLE to drop a column\" failed"), 2u) << log();
}

/* Columns already there (-328) whose count query fails at its PREPARE or
** its EXECUTE: their state is unknown, the result -1 with the error, and
** the table is not marked. */
TEST_F(Opt, FailedCountOfPresentColumnsIsAnError)
{
    struct Case {
        const char *name;
        const char *faults;
        const char *error;
    };
    // A rule without a verb lets the PREPARE through and fails the EXECUTE; with PREPARE in it the
    // earlier step fails. Both must end as an error, because treating an unanswered count as zero
    // would mark columns that may hold the user's data.
    const Case cases[] = {
        {"EXECUTE", "\"SELECT count(qrv_zez_rowid)\" -242\n", "ERROR: \"EXECUTE\" failed"},
        {"PREPARE", "\"SELECT count(qrv_zez_rowid)\" PREPARE -242\n", "ERROR: \"PREPARE\" failed"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Target x(this, ++n, "nolog", nullptr, "tab", false);
        // Both columns are there from the start, so the ADD is refused and the engine has to go on
        // to the count, where the fault waits.
        ASSERT_NO_FATAL_FAILURE(exec("create table tab (a integer, qrv_zez_rowid integer, qrv_zez_partnum integer)"));
        size_t before = count_in_log(c.error);
        ASSERT_NO_FATAL_FAILURE(set_faults(c.faults));
        EXPECT_EQ(MVU_SQLAlterTable(x.h.p()), -1) << log();
        EXPECT_FALSE(x.t()->attributes & MVU_ATTR_TRACK_ADDED);
        EXPECT_EQ(count_in_log(c.error), before + 1) << log();
        ASSERT_NO_FATAL_FAILURE(exec("drop table tab"));
        ASSERT_EQ(MVU_SQLDropConnection(x.h.p()), 0) << log();
    }
}

TEST_F(Opt, FinalAlterSkippedAndLongTransaction)
{
    Target x(this, 1, "logged", nullptr, "tab", false);
    ASSERT_NO_FATAL_FAILURE(exec("create table tab (a integer)"));
    ASSERT_EQ(MVU_SQLAlterTable(x.h.p()), 0) << log();
    ASSERT_EQ(x.commit(), 0);

    // With the final alter off the call succeeds without sending a statement. It logs the command
    // for the user to run later, and the mark stays because the columns are still in the table.
    MVU_SQLSetFinalAlter(0);
    size_t mark = statement_count();
    EXPECT_EQ(MVU_SQLUnAlterTable(x.t()), 0);
    EXPECT_EQ(statement_count(), mark);
    EXPECT_EQ(count_in_log("Final alter skipped for table(tab)."), 1u) << log();
    EXPECT_EQ(count_in_log("To remove the extra columns, execute the following command:\n ALTER TABLE tab DROP ( "
                           "qrv_zez_rowid, qrv_zez_partnum )"),
              1u)
        << log();
    EXPECT_TRUE(x.t()->attributes & MVU_ATTR_TRACK_ADDED);
    MVU_SQLSetFinalAlter(1);

    /* A long-transaction abort: the message carries the text, the columns
    ** stay and so does the mark. */
    ASSERT_NO_FATAL_FAILURE(set_faults("\"DROP ( qrv_zez_rowid\" -458\n"));
    ASSERT_EQ(x.begin(), 0);
    EXPECT_EQ(MVU_SQLUnAlterTable(x.t()), -1);
    EXPECT_EQ(count_in_log("ERROR: SQL Statement: [ ALTER TABLE tab DROP ( qrv_zez_rowid, qrv_zez_partnum ) ] was "
                           "aborted due to long transaction.  If this is the only error then the table/data has "
                           "been correctly restored.  Add more log space and re-run the alter command."),
              1u)
        << log();
    EXPECT_TRUE(x.t()->attributes & MVU_ATTR_TRACK_ADDED);
    // The faulted DROP leaves the transaction to be ended, and it is rolled back before the file
    // is read and the connection dropped.
    MVU_SQLRollback(x.h.p());
    EXPECT_EQ(columns("logged", "tab"), "a,qrv_zez_rowid,qrv_zez_partnum");
    ASSERT_EQ(MVU_SQLDropConnection(x.h.p()), 0) << log();

    /* On a recovery connection the slot's transaction is over. */
    ll_conn_t *slot = nullptr;
    int32_t code = 0;
    // The pooled connection is gone by now, so the next call runs on this one, which is kept as a
    // slot with its own state. The target's entry outlives the connection and still carries the
    // mark from above.
    ASSERT_EQ(ll_connection_add(nullptr, "logged", &slot, &code), 0) << log();
    ASSERT_EQ(ll_begin_work(slot), 0);
    EXPECT_EQ(slot->state, LL_IN_TRANSACTION);
    ASSERT_NO_FATAL_FAILURE(set_faults("\"DROP ( qrv_zez_rowid\" -458\n# slot\n"));
    EXPECT_EQ(MVU_SQLUnAlterTable(x.t()), -1);
    // The long-transaction error must also reset the slot's state, or later code would believe
    // that a transaction is still open on it.
    EXPECT_EQ(slot->state, 0);
    // The slot already counts as being outside a transaction, so the rollback is sent straight
    // through the runtime and its result is not checked.
    rt_rollback_work();
    ll_disconnect_all();
}

/* The four object lists of the disabling, by the options. */
TEST_F(Opt, UniqueObjectsDisabledAndEnabled)
{
    struct Case {
        int triggers, indexes;
        const char *set;
    };
    // A nonzero option keeps that kind of object enabled, so it is left out of the list;
    // constraints are named in each case. The uneven blanks are part of the text the engine sends
    // and are compared exactly.
    const Case cases[] = {
        {0, 0, "SET  INDEXES, TRIGGERS,  CONSTRAINTS FOR tab DISABLED"},
        {1, 0, "SET  INDEXES, CONSTRAINTS FOR tab DISABLED"},
        {0, 1, "SET  TRIGGERS,  CONSTRAINTS FOR tab DISABLED"},
        {1, 1, "SET   CONSTRAINTS FOR tab DISABLED"},
    };
    Target x(this, 1, "logged", nullptr, "tab", false);
    ASSERT_NO_FATAL_FAILURE(exec("create table tab (a integer, b integer, primary key (a) constraint tab_pk)"));
    ASSERT_NO_FATAL_FAILURE(exec("create index tab_b on tab (b)"));
    ASSERT_NO_FATAL_FAILURE(exec("create table other (c integer references tab (a) constraint other_fk)"));
    ASSERT_EQ(x.commit(), 0);
    // The owner and the tabid are read from the catalogue because they depend on the session and
    // the server, and the expected texts are built from them.
    std::string owner = rows("logged", "select trim(owner) from sysconstraints where constrname = 'other_fk'");
    std::string tabid = rows("logged", "select tabid from systables where tabname = 'tab'");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        MVU_SQLSetTriggers(c.triggers);
        MVU_SQLSetIndexes(c.indexes);
        ASSERT_EQ(x.begin(), 0);
        size_t mark = statement_count();
        ASSERT_EQ(MVU_SQLDisableUniqueObjects(x.h.p()), 0) << log();
        auto s = since(mark);
        // When disabling, the constraints of other tables that refer to this one go first and the
        // table's own objects last. Enabling below runs the other way round, so the primary key is
        // back before the constraints that refer to it.
        std::vector<std::string> want = {
            "SELECT tabid FROM systables WHERE tabname = \"tab\"",
            " SELECT  trim(owner)||\".\"||trim(constrname) FROM sysconstraints WHERE constrid IN  ( SELECT constrid "
            "FROM sysreferences WHERE ptabid = " + tabid + " )",
            "SET CONSTRAINTS " + owner + ".other_fk DISABLED;",
            c.set,
        };
        /* The commit is no statement text. */
        EXPECT_EQ(s, want);
        EXPECT_EQ(x.h->ah_conn->intrans, 1u); /* committed and begun again */
        // Name and flag are joined into one string, so other_fk1 means that other_fk is disabled
        // and other_fk0 that it is enabled.
        EXPECT_EQ(rows("logged", "select constrname || tl_disabled from sysconstraints order by constrname"),
                  "other_fk1,tab_pk1");
        // The one row is tab_b. With the index option set, the list does not name indexes and the
        // table must be empty.
        EXPECT_EQ(rows("logged", "select count(*) from _tl_disabled_indexes"), c.indexes ? "0" : "1");

        mark = statement_count();
        // Enabling names all three kinds whatever the options say, so nothing disabled earlier can
        // be left off by an option changed in between.
        ASSERT_EQ(MVU_SQLEnableUniqueObjects(x.h.p()), 0) << log();
        s = since(mark);
        EXPECT_EQ(s, (std::vector<std::string>{
                         "SET INDEXES, TRIGGERS, CONSTRAINTS FOR tab ENABLED",
                         "SELECT tabid FROM systables WHERE tabname = \"tab\"",
                         want[1],
                         "SET CONSTRAINTS " + owner + ".other_fk ENABLED;",
                     }));
        EXPECT_EQ(rows("logged", "select constrname || tl_disabled from sysconstraints order by constrname"),
                  "other_fk0,tab_pk0");
        EXPECT_EQ(count_in_log("SQL [" + std::string(c.set) + "]"), 1u);
    }
    EXPECT_EQ(count_in_log("ERROR:"), 0u) << log();

    /* Duplicates loaded while the key was off: enabling fails, and so
    ** does the call, though the referencing constraint comes back. */
    ASSERT_EQ(x.begin(), 0);
    // The options are still 1 and 1 from the last pass, so only constraints are turned off. That
    // is enough to let in two rows with a = 1, which the primary key would refuse.
    ASSERT_EQ(MVU_SQLDisableUniqueObjects(x.h.p()), 0) << log();
    ASSERT_NO_FATAL_FAILURE(exec("insert into tab values (1, 1)"));
    ASSERT_NO_FATAL_FAILURE(exec("insert into tab values (1, 2)"));
    EXPECT_EQ(MVU_SQLEnableUniqueObjects(x.h.p()), -1);
    EXPECT_EQ(count_in_log("ERROR: \"EXECUTE IMMEDIATE\" failed"), 1u) << log();
    EXPECT_EQ(rows("logged", "select constrname || tl_disabled from sysconstraints order by constrname"),
              "other_fk0,tab_pk1");
    /* A constraint that cannot be enabled fails the call, whatever came
    ** after it. */
    ASSERT_NO_FATAL_FAILURE(exec("delete from tab where b = 2"));
    // With the row b = 2 deleted, a = 1 is unique again and the key can be enabled, so the only
    // failure left is the one injected for other_fk.
    ASSERT_EQ(x.commit(), 0);
    ASSERT_EQ(x.begin(), 0);
    ASSERT_EQ(MVU_SQLDisableUniqueObjects(x.h.p()), 0) << log();
    ASSERT_NO_FATAL_FAILURE(set_faults("\"other_fk ENABLED\" -242\n"));
    EXPECT_EQ(MVU_SQLEnableUniqueObjects(x.h.p()), -1);
    EXPECT_EQ(count_in_log("\"Enable constraint (" + owner + ".other_fk) on table(tab)\" failed"), 1u) << log();
    ASSERT_EQ(x.commit(), 0);
}

/* Disabling and enabling in each kind of database, by owner. */
TEST_F(Opt, UniqueObjectsInEachDatabase)
{
    int n = 0;
    for (const ModeCase &m : kModes) {
        SCOPED_TRACE(std::string(m.db) + " " + m.name);
        Target x(this, ++n, m.db, m.owner, "tab", m.ansi);
        std::string owner = m.ansi && m.owner && *m.owner ? "\"fred\"." : "";
        ASSERT_NO_FATAL_FAILURE(exec("create table " + owner + "tab (a integer, primary key (a) constraint tab_pk)"));
        ASSERT_NO_FATAL_FAILURE(
            exec("create table other (c integer references " + owner + "tab (a) constraint other_fk)"));
        ASSERT_EQ(x.commit(), 0);
        ASSERT_EQ(x.begin(), 0);
        size_t mark = statement_count();
        ASSERT_EQ(MVU_SQLDisableUniqueObjects(x.h.p()), 0) << log();
        auto s = since(mark);
        ASSERT_GE(s.size(), 4u);
        // The owner condition is added only for an ANSI table with an owner; for the other modes
        // the lookup goes by table name alone.
        EXPECT_EQ(s[0], m.ansi && m.owner && *m.owner
                            ? "SELECT tabid FROM systables WHERE tabname = \"tab\"   AND owner = \"fred\""
                            : "SELECT tabid FROM systables WHERE tabname = \"tab\"");
        EXPECT_EQ(s[3], std::string("SET  INDEXES, TRIGGERS,  CONSTRAINTS FOR ") + m.name + " DISABLED");
        EXPECT_EQ(rows(m.db, "select constrname || tl_disabled from sysconstraints order by constrname"),
                  "other_fk1,tab_pk1");
        ASSERT_EQ(MVU_SQLEnableUniqueObjects(x.h.p()), 0) << log();
        EXPECT_TRUE(sent(std::string("SET INDEXES, TRIGGERS, CONSTRAINTS FOR ") + m.name + " ENABLED"));
        /* Enabling committed and began the next transaction itself. */
        EXPECT_EQ(rows(m.db, "select constrname || tl_disabled from sysconstraints order by constrname"),
                  "other_fk0,tab_pk0");
        // The table that holds the reference is dropped before the one it refers to, and both must
        // be gone because the next pass may use the same database.
        ASSERT_NO_FATAL_FAILURE(exec("drop table other"));
        ASSERT_NO_FATAL_FAILURE(exec(std::string("drop table ") + m.name));
        ASSERT_EQ(x.commit(), 0);
        ASSERT_EQ(MVU_SQLDropConnection(x.h.p()), 0) << log();
    }
    EXPECT_EQ(count_in_log("ERROR:"), 0u) << log();
}

TEST_F(Opt, TableExists)
{
    Target x(this, 1, "ansi", "fred", "own", true);
    ASSERT_NO_FATAL_FAILURE(exec("create table \"fred\".own (a integer)"));
    struct Case {
        int use_owner;
        const char *owner, *table;
        int count;
        const char *text;
    };
    // The second and third rows differ only in the first argument: with 1 the owner joe is part of
    // the condition and nothing is found, with 0 he is ignored and the count is 1. An empty or
    // null owner adds no condition even when the argument is 1.
    const Case cases[] = {
        {1, "fred", "own", 1, "SELECT count(*) FROM systables WHERE tabname = \"own\"  AND owner = \"fred\""},
        {1, "joe", "own", 0, "SELECT count(*) FROM systables WHERE tabname = \"own\"  AND owner = \"joe\""},
        {0, "joe", "own", 1, "SELECT count(*) FROM systables WHERE tabname = \"own\""},
        {1, "", "own", 1, "SELECT count(*) FROM systables WHERE tabname = \"own\""},
        {1, nullptr, "nosuch", 0, "SELECT count(*) FROM systables WHERE tabname = \"nosuch\""},
    };
    for (const Case &c : cases) {
        size_t mark = statement_count();
        EXPECT_EQ(MVU_Table_Exists(c.use_owner, c.owner, c.table), c.count) << c.text;
        EXPECT_EQ(since(mark), std::vector<std::string>{c.text});
    }
    // A double quote inside the fault pattern is written twice, so this rule matches the statement
    // part tabname = "own".
    ASSERT_NO_FATAL_FAILURE(set_faults("\"tabname = \"\"own\"\"\" -242\n"));
    // A failed query gives -1, which callers must keep apart from 0, the answer for a table that
    // does not exist.
    EXPECT_EQ(MVU_Table_Exists(0, nullptr, "own"), -1);
    EXPECT_EQ(count_in_log("ERROR: \"EXECUTE (dynamic delete)\" failed"), 1u) << log();
    x.commit();
}

TEST_F(Opt, StorageAndWorkspace)
{
    ASSERT_EQ(mvu_admin_set_connection(), 0) << log();
    struct Case {
        const char *name;
        int rc;
    };
    // The space tmpdbs exists but fails the is_temp = 0 condition. The name da"ta goes into the
    // literal with its quote doubled and is just not found, so none of these refusals writes an
    // error line.
    const Case cases[] = {{"datadbs", 0}, {"spare", 0}, {"tmpdbs", -1}, {"nosuch", -1}, {"da\"ta", -1}};
    for (const Case &c : cases) EXPECT_EQ(MVU_Storage_Validate(c.name), c.rc) << c.name;
    EXPECT_TRUE(sent(" SELECT dbsnum FROM zeviririv:sysdbspaces  WHERE name = \"datadbs\"  AND is_temp = 0"));
    EXPECT_TRUE(sent(" SELECT dbsnum FROM zeviririv:sysdbspaces  WHERE name = \"da\"\"ta\"  AND is_temp = 0"));
    EXPECT_EQ(count_in_log("ERROR:"), 0u) << log();

    // The workspace list is emptied first, because the count of 2 below must come from the two
    // names added here.
    MVU_Temp_Storage_Release();
    ASSERT_EQ(MVU_Temp_Storage_Add("spare"), 0);
    ASSERT_EQ(MVU_Temp_Storage_Add("datadbs"), 0);
    EXPECT_EQ(MVU_WorkSpace_Validate(), 0) << log();
    EXPECT_EQ(MVU_Temp_Storage_Count(nullptr, nullptr), 2);
    for (const char *bad : {"tmpdbs", "nosuch"}) {
        ASSERT_EQ(MVU_Temp_Storage_Add("datadbs"), 0);
        ASSERT_EQ(MVU_Temp_Storage_Add(bad), 0);
        EXPECT_EQ(MVU_WorkSpace_Validate(), -1);
        // One bad name empties the whole list, including the good entries added before it. That is
        // why each pass adds datadbs again, so that a usable space stands beside the bad one.
        EXPECT_EQ(MVU_Temp_Storage_Count(nullptr, nullptr), 0);
        EXPECT_EQ(count_in_log(std::string("ERROR: Invalid workspace [") + bad +
                               "], dbspace may not exist or is a temp dbspace."),
                  1u)
            << log();
    }
    MVU_Temp_Storage_Release();
}

/* Names that must be quoted, or refused. */
TEST_F(Opt, OwnerWithAQuote)
{
    Target x(this, 1, "ansi", "fr\"ed", "tab", true);
    ASSERT_NO_FATAL_FAILURE(exec("create table \"fr\"\"ed\".tab (a integer primary key constraint tab_pk)"));
    ASSERT_EQ(x.commit(), 0);
    EXPECT_EQ(rows("ansi", "select owner from systables where tabname = 'tab'"), "fr\"ed");
    size_t mark = statement_count();
    // The order matters: the statistics statement names the two tracking columns, so it has to run
    // after they are added and before they are dropped.
    ASSERT_EQ(MVU_SQLAlterTable(x.h.p()), 0) << log();
    ASSERT_EQ(MVU_SQLDisableUniqueObjects(x.h.p()), 0) << log();
    ASSERT_EQ(MVU_SQLEnableUniqueObjects(x.h.p()), 0) << log();
    ASSERT_EQ(MVU_SQLUpdateStats(x.h.p()), 0) << log();
    ASSERT_EQ(MVU_SQLUnAlterTable(x.t()), 0) << log();
    EXPECT_EQ(MVU_Table_Exists(1, "fr\"ed", "tab"), 1);
    auto s = since(mark);
    // Entries 2 and 6 are the constraint lookups, whose text holds a tabid, so they are copied
    // from the result and not really compared. The size tests keep the index valid when fewer
    // statements were sent; the comparison then fails on length. No SET CONSTRAINTS appears
    // because no table refers to this one.
    std::vector<std::string> want = {
        "ALTER TABLE \"fr\"\"ed\".tab ADD (qrv_zez_rowid integer, qrv_zez_partnum integer)",
        "SELECT tabid FROM systables WHERE tabname = \"tab\"   AND owner = \"fr\"\"ed\"",
        s.size() > 2 ? s[2] : "",
        "SET  INDEXES, TRIGGERS,  CONSTRAINTS FOR \"fr\"\"ed\".tab DISABLED",
        "SET INDEXES, TRIGGERS, CONSTRAINTS FOR \"fr\"\"ed\".tab ENABLED",
        "SELECT tabid FROM systables WHERE tabname = \"tab\"   AND owner = \"fr\"\"ed\"",
        s.size() > 6 ? s[6] : "",
        "UPDATE STATISTICS MEDIUM FOR TABLE \"fr\"\"ed\".tab ( qrv_zez_rowid, qrv_zez_partnum)",
        "ALTER TABLE \"fr\"\"ed\".tab DROP ( qrv_zez_rowid, qrv_zez_partnum )",
        "SELECT count(*) FROM systables WHERE tabname = \"tab\"  AND owner = \"fr\"\"ed\"",
    };
    EXPECT_EQ(s, want);
    EXPECT_EQ(rows("ansi", "select constrname || tl_disabled from sysconstraints"), "tab_pk0");
    x.commit();
}

TEST_F(Opt, BareNamesRefusedWithoutDelimident)
{
    Target x(this, 1, "nolog", nullptr, "my tab", false);
    x.t()->attributes |= MVU_ATTR_TRACK_ADDED;
    // The table is never created. The calls up to the next count must be refused on the name
    // alone, so the number of statements sent may not change.
    size_t mark = statement_count();
    int (*calls[])(mvu_handle_t *) = {MVU_SQLUpdateStats};
    for (auto call : calls) EXPECT_EQ(call(x.h.p()), -1);
    EXPECT_EQ(MVU_SQLUnAlterTable(x.t()), -1);
    EXPECT_TRUE(x.t()->attributes & MVU_ATTR_TRACK_ADDED);
    EXPECT_EQ(MVU_SQLAlterRAWTable(x.t(), 1), -1);
    x.t()->attributes &= ~MVU_ATTR_TRACK_ADDED;
    EXPECT_EQ(MVU_SQLAlterTable(x.h.p()), -1);
    EXPECT_FALSE(x.t()->attributes & MVU_ATTR_TRACK_ADDED);
    EXPECT_EQ(statement_count(), mark);
    // One line for each refused call: the statistics, the drop, the RAW change and the add. The
    // two calls below bring it to 6.
    EXPECT_EQ(count_in_log("ERROR: Invalid name [my tab] for an SQL statement"), 4u) << log();
    /* Disabling and enabling look the table up (in a literal, which is
    ** safe), then refuse its bare name. */
    EXPECT_EQ(MVU_SQLDisableUniqueObjects(x.h.p()), -1);
    EXPECT_EQ(MVU_SQLEnableUniqueObjects(x.h.p()), -1);
    // The lookups do contain "my tab" as a quoted value, so the search is for the name followed by
    // DISABLED, which only a SET statement would have.
    for (auto &t : since(mark)) EXPECT_EQ(t.find("my tab\" DISABLED"), std::string::npos) << t;
    EXPECT_EQ(count_in_log("ERROR: Invalid name [my tab] for an SQL statement"), 6u) << log();
}

/* A constraint whose fetched name is no plain identifier (renamed in the
** catalogue file, as no statement of this session could name it): skipped
** with the error, the walk and the table's own disabling go on, and the
** call fails. */
TEST_F(Opt, ConstraintNameWithABlankIsSkipped)
{
    Target x(this, 1, "logged", nullptr, "tab", false);
    ASSERT_NO_FATAL_FAILURE(exec("create table tab (a integer, primary key (a) constraint tab_pk)"));
    ASSERT_NO_FATAL_FAILURE(exec("create table o1 (c integer references tab (a) constraint o1_fk)"));
    ASSERT_NO_FATAL_FAILURE(exec("create table o2 (c integer references tab (a) constraint o2_fk)"));
    ASSERT_EQ(x.commit(), 0);
    // Renamed only after the commit, so the other connection can get its write lock. The
    // constraint is created under an ordinary name because the server session could not have been
    // given this one.
    ASSERT_NO_FATAL_FAILURE(rename_constraint("logged", "o1_fk", "o1 fk"));
    std::string owner = rows("logged", "select trim(owner) from sysconstraints where constrname = 'o2_fk'");
    ASSERT_EQ(x.begin(), 0);
    EXPECT_EQ(MVU_SQLDisableUniqueObjects(x.h.p()), -1);
    EXPECT_EQ(count_in_log("ERROR: Invalid name [o1 fk] for an SQL statement"), 1u) << log();
    EXPECT_TRUE(sent("SET CONSTRAINTS " + owner + ".o2_fk DISABLED;"));
    EXPECT_TRUE(sent("SET  INDEXES, TRIGGERS,  CONSTRAINTS FOR tab DISABLED"));
    // The whole session is searched, not only the part after the rename; the earlier create used
    // o1_fk with an underscore and does not match.
    for (auto &t : statements()) EXPECT_EQ(t.find("o1 fk"), std::string::npos) << t;
    EXPECT_EQ(rows("logged", "select constrname || tl_disabled from sysconstraints order by constrname"),
              "o1 fk0,o2_fk1,tab_pk1");
    ASSERT_EQ(x.begin(), 0);
    // The walk meets the same name again, so this call fails as well, while o2_fk and the table's
    // own key still come back. The skipped constraint was never disabled and keeps its 0
    // throughout.
    EXPECT_EQ(MVU_SQLEnableUniqueObjects(x.h.p()), -1);
    EXPECT_EQ(rows("logged", "select constrname || tl_disabled from sysconstraints order by constrname"),
              "o1 fk0,o2_fk0,tab_pk0");
}

// Runs the same fixture with DELIMIDENT set, which changes two things in the texts: names that are
// no plain identifiers are sent in double quotes, and values move to single quotes.
class OptDelim : public Opt
{
  public:
    /* The runtime puts DELIMIDENT among the CONNECT's session settings,
    ** and the server reads double quotes as delimiters for that session. */
    bool delimident() override { return true; }
};

/* With DELIMIDENT a name that is no plain identifier goes delimited and
** values go in single quotes: the table "my tab" is altered, found by its
** catalogue lookups, and its referencing constraint "fk y" disabled and
** enabled by name. */
TEST_F(OptDelim, DelimitedNamesAndConstraintNames)
{
    Target x(this, 1, "logged", nullptr, "my tab", false);
    ASSERT_NO_FATAL_FAILURE(exec("create table \"my tab\" (a integer, primary key (a) constraint pk_x)"));
    ASSERT_NO_FATAL_FAILURE(exec("create table other (c integer references \"my tab\" (a) constraint fk_y)"));
    ASSERT_EQ(x.commit(), 0);
    ASSERT_NO_FATAL_FAILURE(rename_constraint("logged", "fk_y", "fk y"));
    EXPECT_EQ(MVU_Table_Exists(0, nullptr, "my tab"), 1);
    EXPECT_TRUE(sent("SELECT count(*) FROM systables WHERE tabname = 'my tab'"));
    ASSERT_EQ(x.begin(), 0);
    ASSERT_EQ(MVU_SQLAlterTable(x.h.p()), 0) << log();
    EXPECT_TRUE(sent("ALTER TABLE \"my tab\" ADD (qrv_zez_rowid integer, qrv_zez_partnum integer)"));
    ASSERT_EQ(x.commit(), 0);
    EXPECT_EQ(columns("logged", "my tab"), "a,qrv_zez_rowid,qrv_zez_partnum");
    std::string owner = rows("logged", "select trim(owner) from sysconstraints where constrname = 'fk y'");
    ASSERT_EQ(x.begin(), 0);
    ASSERT_EQ(MVU_SQLDisableUniqueObjects(x.h.p()), 0) << log();
    EXPECT_TRUE(sent("SELECT tabid FROM systables WHERE tabname = 'my tab'"));
    // The separator between owner and constraint name is a value too, so it changes to '.' here,
    // where the session without DELIMIDENT has it in double quotes.
    EXPECT_TRUE(sent(" SELECT  trim(owner)||'.'||trim(constrname) FROM sysconstraints WHERE constrid IN  ( SELECT "
                     "constrid FROM sysreferences WHERE ptabid = " +
                     rows("logged", "select tabid from systables where tabname = 'my tab'") + " )"));
    // Owner and constraint name are judged separately: only the part with the blank is delimited,
    // and the owner goes as it was fetched.
    EXPECT_TRUE(sent("SET CONSTRAINTS " + owner + ".\"fk y\" DISABLED;")) << log();
    EXPECT_TRUE(sent("SET  INDEXES, TRIGGERS,  CONSTRAINTS FOR \"my tab\" DISABLED"));
    EXPECT_EQ(rows("logged", "select constrname || tl_disabled from sysconstraints order by constrname"),
              "fk y1,pk_x1");
    ASSERT_EQ(MVU_SQLEnableUniqueObjects(x.h.p()), 0) << log();
    EXPECT_EQ(rows("logged", "select constrname || tl_disabled from sysconstraints order by constrname"),
              "fk y0,pk_x0");
    ASSERT_EQ(x.begin(), 0);
    ASSERT_EQ(MVU_SQLUnAlterTable(x.t()), 0) << log();
    EXPECT_TRUE(sent("ALTER TABLE \"my tab\" DROP ( qrv_zez_rowid, qrv_zez_partnum )"));
    ASSERT_EQ(x.commit(), 0);
    EXPECT_EQ(columns("logged", "my tab"), "a");
    EXPECT_EQ(count_in_log("ERROR:"), 0u) << log();
}

} // namespace
