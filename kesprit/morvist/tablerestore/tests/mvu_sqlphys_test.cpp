/*
** The insert path of the table-level restore against the test server: the
** target set-up (created, found, made beside another owner's table of its
** name, refused when the name is held by another owner, smart-blob
** targets refused), the insert cursor across the commits of the span, a
** failing batch that marks every handle whose rows it took, the SQLDA the
** engine fills (types converted, layout, bounds), the column checks, the
** statement runner and the temporary table of an external target. Rows
** and schemas are read back from the database files; statement texts from
** the server's statement log.
*/
#include "kesprit/morvist/tablerestore/tests/mvu_target_fixture.h"

#include "kesprit/morvist/tablerestore/mvu_sblob.h"
#include "kesprit/morvist/tablerestore/mvu_services.h"

#include <cstring>

#include "kesprit/morvist/tablerestore/mvu_sqlcache.h"
#include "kesprit/morvist/tablerestore/mvu_sqlphys.h"
#include "kesprit/morvist/tablerestore/mvu_storage.h"
#include "oslib/nt_security.h"
#include "sqlclient/stmt/qrv_api.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_stmt.h"

namespace
{

using namespace mvusql;

/* Column type words. */
constexpr int16_t kChar = 0, kSmallint = 1, kInteger = 2, kFloat = 3, kDecimal = 5, kDate = 7, kVarchar = 13;
constexpr int16_t kNotNull = 0x100;

class Phys : public MvuSql
{
  public:
    mvu_command_t *saved = nullptr;
    std::vector<std::unique_ptr<mvu_command_t>> commands;

    void SetUp() override
    {
        MvuSql::SetUp();
        if (HasFatalFailure()) return;
        saved = mvu_commands;
        ASSERT_NO_FATAL_FAILURE(create_db("logged", "with log"));
        ASSERT_NO_FATAL_FAILURE(create_db("plain", ""));
    }
    void TearDown() override
    {
        mvu_commands = saved;
        MvuSql::TearDown();
    }
    /* A command for the handle, so that an error disables it. */
    mvu_command_t *command_of(Target &t)
    {
        commands.push_back(std::make_unique<mvu_command_t>());
        mvu_command_t *c = commands.back().get();
        c->handle = t.p();
        c->next = mvu_commands;
        mvu_commands = c;
        return c;
    }
    /* Set-up and open of a target whose table is made by the set-up. */
    void ready(Target &t)
    {
        ASSERT_EQ(MVU_SQLGetConnection(t.p()), 0) << log();
        ASSERT_EQ(MVU_SQLSetupPhys(t.p(), 0), 0) << log();
        ASSERT_EQ(MVU_SQLOpen(t.p()), 0) << log();
        ASSERT_EQ(MVU_SQLSetupSQLDA(t.p()), 0) << log();
    }
    std::string count(const std::string &db, const std::string &table)
    {
        return rows(db, "select count(*) from " + table);
    }
};

/* ---- the statement runner ---- */

TEST_F(Phys, ExecuteToleratesOneCode)
{
    Handle h(1, "logged");
    ASSERT_EQ(MVU_SQLGetConnection(h.p()), 0) << log();
    struct Case {
        const char *text;
        int blank;
        int32_t tolerated;
        int rc;
        int32_t code;
        const char *sent;
    } cases[] = {
        {"create$table d (a$integer)", 1, -310, 0, 0, "create table d (a integer)"},
        {"create table d (a integer)", 1, -310, 0, -310, "create table d (a integer)"},
        {"create table d (a integer)", 0, 0, -1, -310, nullptr},
        {"select nosuch from d", 0, -310, -1, -217, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
        int32_t code = c.tolerated;
        EXPECT_EQ(MVU_SQLExecute(text.data(), c.blank, &code), c.rc);
        EXPECT_EQ(code, c.code);
        if (c.sent != nullptr) {
            EXPECT_TRUE(sent(c.sent));
        }
    }
    EXPECT_EQ(count_in_log("\"EXECUTE IMMEDIATE\" failed"), 2u) << log();
    /* The runner without the replacement sends '$' as it stands (a name
    ** character). */
    int32_t code = 0;
    EXPECT_EQ(MVU_SQLRunImmediate("create table e$ (a integer)", &code), 0) << log();
    EXPECT_TRUE(sent("create table e$ (a integer)"));
    EXPECT_EQ(MVU_SQLExecute(nullptr, 1, nullptr), -1);
}

/* ---- set-up of the target ---- */

TEST_F(Phys, MissingTargetCreatedExistingOneFound)
{
    /* Missing: made from its CREATE text with every '$' a blank. */
    Target a(1, "logged", 0, nullptr, "u", {{"a", kInteger, 4, 0}}, "create table u (a integer) $lock mode row$");
    ASSERT_EQ(MVU_SQLGetConnection(a.p()), 0) << log();
    EXPECT_EQ(MVU_SQLSetupPhys(a.p(), 0), 0) << log();
    /* (the runtime sends a text without its trailing blanks) */
    EXPECT_TRUE(sent("create table u (a integer)  lock mode row")) << ::testing::PrintToString(statements());
    EXPECT_EQ(rows("logged", "select name from sqlite_master where name = 'u'"), "u");
    EXPECT_EQ(a.dst->attributes & MVU_ATTR_EXISTED, 0u);
    EXPECT_EQ(count_in_log("Target table [u] already created"), 0u);

    /* Existing: not created again, marked, one status line; the
    ** compression-dictionary copy handle is neither marked nor reported. */
    struct Case {
        uint32_t flags;
        bool marked;
    } cases[] = {{0, true}, {MVU_AH_COMPRESS_COPY, false}};
    int n = 2;
    for (const Case &c : cases) {
        size_t before = statement_count();
        Target b(n++, "logged", 0, nullptr, "t", {{"a", kInteger, 4, 0}}, "create table t (a integer)");
        b->ah_flags = c.flags;
        ASSERT_EQ(MVU_SQLGetConnection(b.p()), 0) << log();
        EXPECT_EQ(MVU_SQLSetupPhys(b.p(), 1), 0) << log();
        auto s = statements();
        for (size_t i = before; i < s.size(); i++) {
            EXPECT_NE(s[i], "create table t (a integer)");
        }
        EXPECT_EQ((b.dst->attributes & MVU_ATTR_EXISTED) != 0, c.marked);
        MVU_SQLDropConnection(b.p());
    }
    EXPECT_EQ(count_in_log("Target table [t] already created"), 1u) << log();
}

TEST_F(Phys, AnsiTargetLookedUpByOwner)
{
    ASSERT_NO_FATAL_FAILURE(create_db("ansidb", "with log mode ansi"));
    /* t exists for the connecting user, not for fred: by name alone fred.t
    ** would count as existing and every PUT would go to the other table.
    ** Looked up by owner, the CREATE is sent and makes fred's own t beside
    ** the user's; its rows go there. */
    Target a(1, "ansidb", 0, "fred", "t", {{"a", kInteger, 4, 0}}, "create table \"fred\".t (a integer)");
    Target b(2, "ansidb", 0, "fred", "u", {{"a", kInteger, 4, 0}}, "create table \"fred\".u (a integer)");
    /* as the command file's DATABASE ... LOG MODE ANSI marks them: the
    ** catalogue lookups of the load name the owner too */
    a.dst->attributes |= MVU_ATTR_ANSI;
    b.dst->attributes |= MVU_ATTR_ANSI;
    command_of(a);
    ASSERT_NO_FATAL_FAILURE(ready(a));
    EXPECT_TRUE(sent("create table \"fred\".t (a integer)")) << log();
    EXPECT_EQ(a->ah_errcode, 0);
    EXPECT_EQ(count_in_log("Target table [t] already created"), 0u) << log();
    for (int i = 1; i <= 3; i++) {
        a.set_int(0, i * 10);
        ASSERT_EQ(MVU_SQLNext(a.p()), 0) << log();
    }
    EXPECT_EQ(MVU_SQLClose(a.p()), 0) << log();
    EXPECT_EQ(rows("ansidb", "select a from \"fred.t\" order by a"), "10,20,30");
    EXPECT_EQ(count("ansidb", "t"), "0");
    EXPECT_EQ(rows("ansidb", "select count(*) from systables where tabname = 't'"), "2");
    EXPECT_EQ(rows("ansidb", "select tabname from systables where owner = 'fred'"), "t");
    /* The other target of the database loads. */
    ASSERT_EQ(MVU_SQLGetConnection(b.p()), 0) << log();
    EXPECT_EQ(MVU_SQLSetupPhys(b.p(), 1), 0) << log();
    /* The set-up's work is committed by the set-up itself: no transaction
    ** is left open on the connection. */
    EXPECT_EQ(b->ah_conn->intrans, 0);
    EXPECT_EQ(rows("ansidb", "select owner from systables where tabname = 'u'"), "fred");
    /* A second set-up of fred.u finds it by owner. */
    Target c(3, "ansidb", 0, "fred", "u", {{"a", kInteger, 4, 0}}, "create table \"fred\".u (a integer)");
    c.dst->attributes |= MVU_ATTR_ANSI;
    ASSERT_EQ(MVU_SQLGetConnection(c.p()), 0) << log();
    EXPECT_EQ(MVU_SQLSetupPhys(c.p(), 1), 0) << log();
    EXPECT_EQ(count_in_log("Target table [u] already created"), 1u) << log();
    /* A CREATE answered "exists" while the owner has no such table (the
    ** name held by another owner's table, on a server that keeps one table
    ** of a name): the set-up fails rather than load the other table. The
    ** answer comes from the fault switch. */
    ASSERT_NO_FATAL_FAILURE(set_faults("\"create table \"\"fred\"\".w\" -310\n"));
    Target d(4, "ansidb", 0, "fred", "w", {{"a", kInteger, 4, 0}}, "create table \"fred\".w (a integer)");
    d.dst->attributes |= MVU_ATTR_ANSI;
    command_of(d);
    ASSERT_EQ(MVU_SQLGetConnection(d.p()), 0) << log();
    EXPECT_EQ(MVU_SQLSetupPhys(d.p(), 1), -1) << log();
    EXPECT_NE(d->ah_errcode, 0);
    EXPECT_EQ(count_in_log("Target table [w] exists for another owner"), 1u) << log();
    EXPECT_EQ(count_in_log("Target table [w] already created"), 0u) << log();
}

TEST_F(Phys, SmartBlobTargetSetUp)
{
    /* The smart-blob columns of a target are prepared with the target
    ** (their work tables made when missing); the other columns are not. */
    Target a(1, "logged", 1000, nullptr, "sb", {{"a", kInteger, 4, 0}, {"b", 41, 72, 10}},
             "create table sb (a integer, b blob, qrv_zez_rowid integer, qrv_zez_partnum integer)");
    command_of(a);
    ASSERT_EQ(MVU_SQLGetConnection(a.p()), 0) << log();
    EXPECT_EQ(MVU_SQLSetupPhys(a.p(), 1), 0) << log();
    EXPECT_EQ(a->ah_errcode, 0);
    EXPECT_EQ(a->ah_sblobcount, 2);
    EXPECT_EQ(mvu_has_sblob_columns(a.p()), 2);
    EXPECT_EQ(rows("dizazevo", "select count(*) from mvu_sblob_request"), "0");
    EXPECT_EQ(mvu_sblob_free_info(a.p()), 0);
    mvu_sblob_reset();
}

/* ---- rows through the insert cursor ---- */

struct SpanCase {
    const char *db;
    int32_t span;
    int rows;
    std::vector<std::pair<int, int>> seen; /* after row n, rows in the file */
};

TEST_F(Phys, RowsCommittedEverySpan)
{
    const SpanCase cases[] = {
        {"logged", 1000, 1001, {{999, 0}, {1000, 1000}, {1001, 1000}}},
        {"logged", 3, 7, {{2, 0}, {3, 3}, {5, 3}, {6, 6}, {7, 6}}},
    };
    int n = 1;
    for (const SpanCase &c : cases) {
        SCOPED_TRACE(c.span);
        std::string table = "s" + std::to_string(c.span);
        Target a(n++, c.db, c.span, nullptr, table.c_str(), {{"a", kInteger, 4, 0}},
                 "create table " + table + " (a integer)");
        ASSERT_NO_FATAL_FAILURE(ready(a));
        size_t k = 0;
        for (int i = 1; i <= c.rows; i++) {
            a.set_int(0, i);
            ASSERT_EQ(MVU_SQLNext(a.p()), 0) << log();
            if (k < c.seen.size() && c.seen[k].first == i) {
                EXPECT_EQ(count(c.db, table), std::to_string(c.seen[k].second)) << "after row " << i;
                k++;
            }
        }
        EXPECT_EQ(MVU_SQLClose(a.p()), 0) << log();
        EXPECT_EQ(count(c.db, table), std::to_string(c.rows));
        EXPECT_EQ(rows(c.db, "select sum(a) from " + table), std::to_string(c.rows * (c.rows + 1) / 2));
        EXPECT_EQ(a->ah_sqlda, nullptr);
        EXPECT_EQ(a->ah_conn, nullptr);
    }
}

/* The insert cursor's put buffer, sized as its statement is described: the
** largest 16-bit program-set size, and on this server (32-bit fetch sizes)
** room for the span's rows and a few more, at most 256 KiB (all of it on a
** database without logging, where no commit ends a batch); unless the user
** chose a size (FET_BUF_SIZE, BIG_FET_BUF_SIZE, taken as the runtime takes
** them, smaller sizes too). Both program-set sizes are given back after
** the PREPARE, so other statements keep theirs. The rows arrive whatever
** the size. */
TEST_F(Phys, InsertCursorPutBufferSize)
{
    const std::vector<Col> one_int = {{"a", kInteger, 4, 0}};
    /* 4 + 100: a row of 104 bytes */
    const std::vector<Col> wide = {{"a", kInteger, 4, 0}, {"c", kChar, 100, 0}};
    struct Case {
        const char *fet, *big, *db;
        int32_t span;
        const std::vector<Col> *cols;
        int32_t size;
    } cases[] = {
        {nullptr, nullptr, "logged", 1000, &one_int, 32767},          /* a span's rows fit in 32,767 bytes */
        {nullptr, nullptr, "logged", 1000, &wide, (1000 + 8) * 104},  /* room for the span */
        {nullptr, nullptr, "logged", 100000, &wide, 256 * 1024},      /* at most 256 KiB */
        {nullptr, nullptr, "plain", 1000, &one_int, 256 * 1024},     /* no commits: the most */
        {"8192", nullptr, "logged", 1000, &wide, 8192},
        {"2000", nullptr, "logged", 1000, &one_int, 2000},
        {"junk", nullptr, "logged", 1000, &one_int, 32767},
        {nullptr, "50000", "logged", 100000, &wide, 50000},
    };
    int n = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fet != nullptr ? c.fet : "unset") + " " + (c.big != nullptr ? c.big : "unset") +
                     " " + c.db + " " + std::to_string(c.span) + " " + std::to_string(c.cols->size()));
        if (c.fet != nullptr) setenv("FET_BUF_SIZE", c.fet, 1);
        else unsetenv("FET_BUF_SIZE");
        if (c.big != nullptr) setenv("BIG_FET_BUF_SIZE", c.big, 1);
        else unsetenv("BIG_FET_BUF_SIZE");
        std::string table = "pb" + std::to_string(n);
        std::string create = "create table " + table + " (a integer" + (c.cols->size() > 1 ? ", c char(100))" : ")");
        Target a(n++, c.db, c.span, nullptr, table.c_str(), *c.cols, create);
        int16_t before = *qrv_fetch_buf_size();
        int32_t big_before = rt_big_fetch_buffer_size_get();
        ASSERT_NO_FATAL_FAILURE(ready(a));
        EXPECT_EQ(*qrv_fetch_buf_size(), before);
        EXPECT_EQ(rt_big_fetch_buffer_size_get(), big_before);
        rt_statement_t *cur = rt_stmt_locate(0, a->ah_cursorname, 0);
        ASSERT_NE(cur, nullptr);
        EXPECT_EQ(cur->stmt_bufsize, c.size);
        for (int i = 1; i <= 5; i++) {
            a.set_int(0, i);
            if (c.cols->size() > 1) *mvu_get_sqlind(a.p(), 1) = -1;
            ASSERT_EQ(MVU_SQLNext(a.p()), 0) << log();
        }
        EXPECT_EQ(MVU_SQLClose(a.p()), 0) << log();
        EXPECT_EQ(rows(c.db, "select sum(a) from " + table), "15");
    }
    unsetenv("FET_BUF_SIZE");
    unsetenv("BIG_FET_BUF_SIZE");
}

TEST_F(Phys, NoTransactionsWithoutLogging)
{
    Target a(1, "plain", 2, nullptr, "p", {{"a", kInteger, 4, 0}}, "create table p (a integer)");
    ASSERT_NO_FATAL_FAILURE(ready(a));
    for (int i = 1; i <= 5; i++) {
        a.set_int(0, i);
        ASSERT_EQ(MVU_SQLNext(a.p()), 0) << log();
        EXPECT_EQ(a->ah_conn->intrans, 0u);
    }
    EXPECT_EQ(MVU_SQLClose(a.p()), 0) << log();
    EXPECT_EQ(rows("plain", "select a from p order by a"), "1,2,3,4,5");
    /* BEGIN, COMMIT or ROLLBACK would be refused here: none was sent. */
    EXPECT_EQ(count_in_log("ERROR"), 0u) << log();
}

TEST_F(Phys, FailedBatchMarksEveryHandleThatLostRows)
{
    ASSERT_NO_FATAL_FAILURE(create_db("other", "with log"));
    Target a(1, "logged", 4, nullptr, "na", {{"a", kInteger, 4, 0}, {"b", kInteger | kNotNull, 4, 0}},
             "create table na (a integer, b integer not null)");
    Target b(2, "logged", 4, nullptr, "nb", {{"a", kInteger, 4, 0}}, "create table nb (a integer)");
    Target c(3, "other", 4, nullptr, "nc", {{"a", kInteger, 4, 0}}, "create table nc (a integer)");
    mvu_command_t *ca = command_of(a), *cb = command_of(b), *cc = command_of(c);
    ASSERT_NO_FATAL_FAILURE(ready(a));
    ASSERT_NO_FATAL_FAILURE(ready(b));
    ASSERT_NO_FATAL_FAILURE(ready(c));
    ASSERT_EQ(a->ah_conn, b->ah_conn);
    auto put = [&](Target &t, int32_t v, bool null_b) {
        t.set_int(0, v);
        if (t->ah_sqlda->sqld > 1) t.set_int(1, v, null_b);
        return MVU_SQLNext(t.p());
    };
    /* One committed batch: 4 rows over a and b. */
    ASSERT_EQ(put(a, 1, false), 0);
    ASSERT_EQ(put(b, 1, false), 0);
    ASSERT_EQ(put(a, 2, false), 0);
    ASSERT_EQ(put(b, 2, false), 0) << log();
    ASSERT_EQ(put(c, 1, false), 0);
    ASSERT_EQ(count("logged", "na"), "2");
    /* The next batch carries a NULL into the NOT NULL column of a. */
    int rc = 0;
    rc |= put(b, 3, false);
    rc |= put(a, 3, true);
    rc |= put(a, 4, false);
    if (rc == 0) rc = put(b, 4, false);
    EXPECT_EQ(rc, -1) << log();
    EXPECT_EQ(count("logged", "na"), "2");
    EXPECT_EQ(count("logged", "nb"), "2");
    EXPECT_NE(a->ah_errcode, 0);
    EXPECT_NE(b->ah_errcode, 0);
    EXPECT_EQ(c->ah_errcode, 0);
    EXPECT_TRUE(ca->flags & MVU_CMD_DISABLED);
    EXPECT_TRUE(cb->flags & MVU_CMD_DISABLED);
    EXPECT_FALSE(cc->flags & MVU_CMD_DISABLED);
    EXPECT_EQ(count_in_log("row(s) of logged.na were rolled back"), 1u) << log();
    EXPECT_EQ(count_in_log("row(s) of logged.nb were rolled back"), 1u) << log();
    /* The other database's rows go on. */
    ASSERT_EQ(put(c, 2, false), 0);
    EXPECT_EQ(MVU_SQLClose(c.p()), 0) << log();
    EXPECT_EQ(rows("other", "select a from nc order by a"), "1,2");
}

TEST_F(Phys, PutFailureDisablesTheHandle)
{
    /* A PUT error of any kind, not only ISAM -131, disables the handle
    ** with the PUT's code: the batch fails as the PUT sends it (a buffer
    ** full of rows), long before the span. */
    Target a(1, "logged", 1000000, nullptr, "pf", {{"a", kInteger, 4, 0}}, "create table pf (a integer)");
    mvu_command_t *ca = command_of(a);
    ASSERT_NO_FATAL_FAILURE(ready(a));
    ASSERT_NO_FATAL_FAILURE(set_faults("\"insert into pf\" PUT -271 -100\n"));
    int failed_at = 0;
    for (int i = 1; i <= 100000 && failed_at == 0; i++) {
        a.set_int(0, i);
        if (MVU_SQLNext(a.p()) != 0) failed_at = i;
    }
    EXPECT_GT(failed_at, 1) << log();
    EXPECT_EQ(a->ah_errcode, -271) << log();
    EXPECT_TRUE(ca->flags & MVU_CMD_DISABLED);
    EXPECT_EQ(count_in_log("\"PUT CURSOR\" failed"), 1u) << log();
    EXPECT_EQ(count("logged", "pf"), "0");
}

TEST_F(Phys, FailedCommitOfTheBatchDisablesTheHandle)
{
    /* The same fault when the batch leaves with the commit of the span. */
    Target a(1, "logged", 2, nullptr, "pc", {{"a", kInteger, 4, 0}}, "create table pc (a integer)");
    mvu_command_t *ca = command_of(a);
    ASSERT_NO_FATAL_FAILURE(ready(a));
    for (int i = 1; i <= 2; i++) {
        a.set_int(0, i);
        ASSERT_EQ(MVU_SQLNext(a.p()), 0) << log();
    }
    ASSERT_EQ(count("logged", "pc"), "2");
    ASSERT_NO_FATAL_FAILURE(set_faults("\"insert into pc\" PUT -271 -100\n"));
    a.set_int(0, 3);
    ASSERT_EQ(MVU_SQLNext(a.p()), 0) << log();
    a.set_int(0, 4);
    EXPECT_EQ(MVU_SQLNext(a.p()), -1) << log();
    EXPECT_NE(a->ah_errcode, 0);
    EXPECT_TRUE(ca->flags & MVU_CMD_DISABLED);
    EXPECT_EQ(count_in_log("\"COMMIT WORK\" failed"), 1u) << log();
    EXPECT_EQ(count_in_log("2 row(s) of logged.pc were rolled back"), 1u) << log();
    EXPECT_EQ(count("logged", "pc"), "2");
}

TEST_F(Phys, PiecesLeftInTheCacheReportedAtClose)
{
    debug_set_flags(DBG_SQL | DBG_LOW);
    /* Nothing left: no line. */
    Target a(1, "plain", 10, nullptr, "ca", {{"a", kInteger, 4, 0}}, "create table ca (a integer)");
    ASSERT_NO_FATAL_FAILURE(ready(a));
    a.set_int(0, 1);
    ASSERT_EQ(MVU_SQLNext(a.p()), 0) << log();
    ASSERT_EQ(MVU_SQLClose(a.p()), 0) << log();
    EXPECT_EQ(count_in_log("remaining in cache"), 0u) << log();
    /* The counts go to the work tables by their prefix, from the target's
    ** connection or through the admin switch. */
    std::string prefix = mvu_admin_prefix();
    EXPECT_EQ(prefix, std::string("dizazevo@") + kServer + ":");
    EXPECT_TRUE(sent("SELECT COUNT(*) FROM " + prefix + "mvu_request")) << ::testing::PrintToString(statements());
    EXPECT_TRUE(sent("SELECT COUNT(*) FROM " + prefix + "mvu_tuple"));
    /* Two pieces left in mvu_tuple. */
    Target b(2, "logged", 10, nullptr, "cb", {{"a", kInteger, 4, 0}}, "create table cb (a integer)");
    ASSERT_NO_FATAL_FAILURE(ready(b));
    for (uint32_t rowid : {0x101u, 0x102u}) {
        mvu_tuple_t t{};
        t.ptnum = 0x100005;
        t.rowid = rowid;
        t.chunk = 3;
        t.page = 77;
        t.flags = 1;
        t.state = 0x10;
        t.data = reinterpret_cast<uint8_t *>(const_cast<char *>("piece"));
        t.length = 5;
        ASSERT_EQ(MVU_SQLInsertTuple(&t), 0) << log();
    }
    b.set_int(0, 1);
    ASSERT_EQ(MVU_SQLNext(b.p()), 0) << log();
    ASSERT_EQ(MVU_SQLClose(b.p()), 0) << log();
    EXPECT_EQ(count_in_log("2 tuple(s) remaining in cache"), 1u) << log();
    EXPECT_EQ(count_in_log("request(s) remaining in cache"), 0u) << log();
    EXPECT_EQ(rows("logged", "select count(*) from cb"), "1");
}

/* ---- the SQLDA ---- */

TEST_F(Phys, SourceTypeSentWhereTheTargetDiffers)
{
    /* INTEGER rows into a SMALLINT column: the value is typed INTEGER of
    ** length 4 and the server converts it. */
    Target a(1, "logged", 10, nullptr, "cv", {{"a", kSmallint, 2, 0}, {"b", kInteger, 4, 0}},
             "create table cv (a smallint, b integer)", {{"a", kInteger, 4, 0}, {"b", kInteger, 4, 0}});
    ASSERT_NO_FATAL_FAILURE(ready(a));
    EXPECT_EQ(a->ah_sqlda->sqlvarp[0].sqltype & 0xFF, kInteger);
    EXPECT_EQ(a->ah_sqlda->sqlvarp[0].sqllen, 4);
    for (int i = 1; i <= 3; i++) {
        a.set_int(0, 1000 * i);
        a.set_int(1, i);
        ASSERT_EQ(MVU_SQLNext(a.p()), 0) << log();
    }
    EXPECT_EQ(MVU_SQLClose(a.p()), 0) << log();
    EXPECT_EQ(rows("logged", "select a from cv order by b"), "1000,2000,3000");
}

TEST_F(Phys, SqldaLayoutAndBounds)
{
    std::vector<Col> cols = {{"c", kChar, 3, 0},    {"d", kDecimal, 0x1002, 0}, {"s", kSmallint, 2, 0},
                             {"f", kFloat, 8, 0},   {"v", kVarchar, 20, 0},     {"i", kInteger, 4, 0},
                             {"t", kDate, 4, 0}};
    Target a(1, "logged", 10, nullptr, "lay", cols,
             "create table lay (c char(3), d decimal(16,2), s smallint, f float, v varchar(20), i integer, t date)");
    ASSERT_NO_FATAL_FAILURE(ready(a));
    sqlda *d = a->ah_sqlda;
    ASSERT_EQ(d->sqld, 7);
    int64_t expect = 0;
    for (int i = 0; i < d->sqld; i++) {
        sqlvar &v = d->sqlvarp[i];
        SCOPED_TRACE(v.sqlname);
        int32_t offset = mvu_sqlda_align((int32_t)expect, v.sqltype);
        int32_t size = qrv_sql_type_mem_size(v.sqltype, v.sqllen);
        EXPECT_EQ(v.sqlvalue, a->ah_coldata + offset);
        EXPECT_EQ(v.sqlnull, a->ah_indicators + i);
        EXPECT_EQ(mvu_get_sqldata(a.p(), i), v.sqlvalue);
        EXPECT_EQ(mvu_get_sqlind(a.p(), i), v.sqlnull);
        expect = offset + size;
    }
    /* Outside the SQLDA: none. */
    for (int i : {-1, 7, 1000}) {
        EXPECT_EQ(mvu_get_sqldata(a.p(), i), nullptr);
        EXPECT_EQ(mvu_get_sqlind(a.p(), i), nullptr);
    }
    /* A negative described length, and a total past 2^31 - 1, are refused
    ** before anything is allocated. */
    char *before = a->ah_coldata;
    int32_t saved = d->sqlvarp[4].sqllen;
    d->sqlvarp[4].sqllen = -5;
    a.src->columns->next->next->next->next->length = -5;
    a.dst->columns->next->next->next->next->length = -5;
    EXPECT_EQ(MVU_SQLSetupSQLDA(a.p()), -1);
    EXPECT_EQ(a->ah_coldata, before);
    d->sqlvarp[4].sqllen = saved;
    a.src->columns->next->next->next->next->length = 20;
    a.dst->columns->next->next->next->next->length = 20;
    sqlvar keep[3] = {d->sqlvarp[0], d->sqlvarp[1], d->sqlvarp[2]};
    for (int i = 0; i < 3; i++) d->sqlvarp[i].sqltype = kChar, d->sqlvarp[i].sqllen = 0x7ffffff0;
    EXPECT_EQ(MVU_SQLSetupSQLDA(a.p()), -1);
    EXPECT_EQ(a->ah_coldata, before);
    d->sqlvarp[1] = keep[1];
    d->sqlvarp[2] = keep[2];
    d->sqlvarp[0].sqllen = 0x7fffffff;
    EXPECT_EQ(MVU_SQLSetupSQLDA(a.p()), -1);
    EXPECT_EQ(a->ah_coldata, before);
    d->sqlvarp[0] = keep[0];
    EXPECT_EQ(count_in_log("SQLDA column data above 2147483647 bytes"), 1u) << log();
    EXPECT_EQ(count_in_log("bad length"), 2u) << log();
    /* A described count that is not the map's. */
    a->ah_colmapsize = 6;
    EXPECT_EQ(MVU_SQLConvertSQLDA(a.p()), -1);
    EXPECT_EQ(count_in_log("ah_colmapsize 6 != sqld 7"), 1u) << log();
    a->ah_colmapsize = 7;
    MVU_SQLClose(a.p());
}

struct ValidateCase {
    int i;
    const char *name;
    int type;
    int length;
    int16_t sqltype;
    int32_t sqllen;
    int rc;
    const char *error; /* null: none */
};

TEST(SqldaColumns, ValidateColumnInSqlda)
{
    const ValidateCase cases[] = {
        {0, "a", kChar, 10, kChar, 40, 0, nullptr},
        {0, "a", kChar, 10, kChar, 10, 0, nullptr},
        {0, "a", kChar, 10, kChar, 15, -1, "Column \"a\": len 10 != sqllen 15"},
        {0, "a", kChar, 0, kChar, 40, -1, "Column \"a\": len 0 != sqllen 40"},
        {0, "a", kVarchar, 20, kVarchar, 60, 0, nullptr},
        {0, "a", kVarchar, 0x0514, kVarchar, 60, 0, nullptr},
        {0, "a", kVarchar, 20, kVarchar, 50, -1, "Column \"a\": len 20 != sqllen 50"},
        {0, "a", kInteger, 4, kInteger, 4, 0, nullptr},
        {0, "a", kInteger, 2, kInteger, 4, -1, "Column \"a\": len 2 != sqllen 4"},
        {0, "a", kInteger | kNotNull, 4, kInteger, 4, 0, nullptr},
        {0, "a", kSmallint, 2, kInteger, 4, -1, "Column \"a\": type 1 != sqltype 2"},
        {0, "a", kDecimal, 0x1002, kDecimal, 0x1004, 0, nullptr},
        {0, "a", kDecimal, 0x1002, kDecimal, 0x0502, 0, nullptr},
        {0, "a", 17, 10, 17, 8, 0, nullptr},
        {0, "b", kInteger, 4, kInteger, 4, -1, "Column \"b\": name \"b\" != sqlname \"a\""},
        {0, "A", kInteger, 4, kInteger, 4, -1, "Column \"A\": name \"A\" != sqlname \"a\""},
        {0, "rowid", -2, 4, kInteger, 4, 0, nullptr},
        {0, "part", -1, 4, kChar, 1, 0, nullptr},
        {2, "a", kInteger, 4, kInteger, 4, -1, "i 2 >= sqld 2"},
    };
    trvtest::TempDir dir;
    std::string path = dir.file("msg.log");
    msg_set_log_path(path.c_str());
    for (const ValidateCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.type) + " " + std::to_string(c.sqllen));
        sqlvar vars[2] = {};
        vars[0].sqltype = c.sqltype;
        vars[0].sqllen = c.sqllen;
        vars[0].sqlname = const_cast<char *>("a");
        vars[1] = vars[0];
        sqlda d{};
        d.sqld = 2;
        d.sqlvarp = vars;
        mvu_handle_t h{};
        h.ah_sqlda = &d;
        h.ah_colmapsize = 2;
        trvtest::write_file(path, "");
        msg_log_close();
        EXPECT_EQ(MVU_SQLValidateColumnInSQLDA(&h, c.i, c.name, c.type, c.length), c.rc);
        msg_log_close();
        std::string l = trvtest::read_file(path);
        if (c.error != nullptr) {
            EXPECT_NE(l.find(c.error), std::string::npos) << l;
        } else {
            EXPECT_EQ(l.find("ERROR"), std::string::npos) << l;
        }
    }
    /* The map's size must be the SQLDA's. */
    sqlvar v{};
    v.sqlname = const_cast<char *>("a");
    sqlda d{};
    d.sqld = 1;
    d.sqlvarp = &v;
    mvu_handle_t h{};
    h.ah_sqlda = &d;
    h.ah_colmapsize = 2;
    EXPECT_EQ(MVU_SQLValidateColumnInSQLDA(&h, 0, "a", kChar, 0), -1);
    msg_log_close();
    EXPECT_NE(trvtest::read_file(path).find("ah_colmapsize 2 != sqld 1"), std::string::npos);
}

/* ---- external targets ---- */

TEST_F(Phys, ExternalTargetBecomesATemporaryTable)
{
    std::string user;
    nt_pwent_t *pw = nt_getpwuid(nt_geteuid());
    if (pw != nullptr && pw->pw_name != nullptr) user = pw->pw_name;
    std::vector<std::string> names;
    for (int n = 1; n <= 2; n++) {
        Target a(n, "logged", 0, "someone", "x", {{"a", kInteger, 4, 0}}, "unused");
        free(a.dst->column_list_text);
        a.dst->column_list_text = strdup("(a integer,$b char(4))");
        a.dst->kind = MVU_TAB_DELIMITED;
        ASSERT_EQ(MVU_SQLCreateExternal(a.p()), 0) << log();
        names.push_back(a.dst->name);
        EXPECT_EQ(std::string(a.dst->owner), user.empty() ? std::string("someone") : user);
        std::string expect = "CREATE TEMP TABLE " + names.back() + " (a integer, b char(4)) WITH NO LOG " +
                             std::string(MVU_Temp_Storage_Clause(nullptr)) + " ";
        for (char &ch : expect)
            if (ch == '$') ch = ' ';
        EXPECT_EQ(std::string(a.dst->create_text), expect);
        if (n == 1) {
            /* The set-up makes it in the target database. */
            ASSERT_EQ(MVU_SQLGetConnection(a.p()), 0) << log();
            EXPECT_EQ(MVU_SQLSetupPhys(a.p(), 1), 0) << log();
            std::string trimmed = expect.substr(0, expect.find_last_not_of(' ') + 1);
            EXPECT_TRUE(sent(trimmed)) << ::testing::PrintToString(statements());
            MVU_SQLDropConnection(a.p());
        }
    }
    ASSERT_EQ(names.size(), 2u);
    int first = atoi(names[0].c_str() + strlen("EXT_ZEZ_"));
    EXPECT_EQ(names[0].rfind("EXT_ZEZ_", 0), 0u);
    EXPECT_GE(first, 1);
    EXPECT_EQ(names[1], "EXT_ZEZ_" + std::to_string(first + 1));
}

} // namespace
