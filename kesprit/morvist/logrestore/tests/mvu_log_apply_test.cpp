/*
** The log applier's run against the test server: finished transactions of
** two streams taken by stop position, rolled-back ones with and without
** records of the archive, a failing record, leave-log mode, the end of
** staging, the claim of the name table by one applier, and the wait on a
** stager that is slow (stopped) or gone (a reaped child). The waits go
** through the poll hook, which counts polls instead of sleeping, so no
** test sleeps. Control and stage rows are written by SQL; records of no
** restored partition are passed over, so these runs need no target.
*/
#include "kesprit/morvist/logrestore/tests/staged_records.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_process.h"
#include "kesprit/morvist/logrestore/arc_log_driver.h"

#include "kesprit/morvist/logrestore/mvu_ll_esql.h"
#include "kesprit/morvist/logrestore/mvu_log_apply.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/logrestore/mvu_stage_sql.h"
#include "kesprit/morvist/tablerestore/mvu_esql.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_reply.h"

namespace
{

using namespace staged;

/* The polls the applier waited, with the delays it asked for; at poll
** `finish_at` the hook marks every name row done, as a stager that was
** only slow would at last. */
struct Polls {
    std::vector<int32_t> tenths;
    int32_t finish_at = 0;
};
Polls g_polls;

void count_poll(int32_t tenths, int32_t count)
{
    g_polls.tenths.push_back(tenths);
    if (g_polls.finish_at != 0 && count == g_polls.finish_at) {
        rt_execute_immediate("UPDATE mvu_restore SET nt_state = 'C'");
    }
}

/* A forked child that waits to be killed; stopped or reaped on demand. */
struct Child {
    pid_t pid = -1;
    void start()
    {
        fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            alarm(60);
            for (;;) pause();
        }
    }
    void stop() { kill(pid, SIGSTOP); }
    /* Ends and reaps it: its id names no process any more. */
    void reap()
    {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        int st = 0;
        waitpid(pid, &st, 0);
        pid = -1;
    }
    ~Child() { reap(); }
};

class LogApplier : public StagedRecords
{
  public:
    la_context_t *ctx = nullptr;
    std::vector<int32_t> order;

    void SetUp() override
    {
        StagedRecords::SetUp();
        if (HasFatalFailure()) return;
        g_polls = Polls();
        la_set_poll_wait(count_poll);
        debug_set_flags(DBG_APPLY | DBG_LOW);
    }
    void TearDown() override
    {
        if (ctx != nullptr) Exit_TX(&ctx, 27);
        la_set_poll_wait(nullptr);
        StagedRecords::TearDown();
    }
    void sql(const std::string &text)
    {
        ASSERT_EQ(mvu_admin_set_connection(), 0);
        ASSERT_EQ(rt_execute_immediate(text.c_str()), 0) << text << " " << sqlcode();
    }
    /* A control row; its lc_id. */
    int32_t control(int32_t stream, int32_t stop_uid, int32_t stop_pos, const char *state, int32_t xid = 7)
    {
        sql("INSERT INTO mvu_control (lc_xid, lc_logstream, lc_start_loguid, lc_start_logpos, lc_stop_loguid, "
            "lc_stop_logpos, lc_state) VALUES (" +
            std::to_string(xid) + ", " + std::to_string(stream) + ", 1, 16, " + std::to_string(stop_uid) + ", " +
            std::to_string(stop_pos) + ", '" + state + "')");
        return atoi(q("select max(lc_id) from mvu_control").c_str());
    }
    /* A staged row of transaction lc_id without a record image. */
    void stage(int32_t lc_id, int32_t partnum, int32_t flags, int32_t type = LOG_HINSERT, int32_t uid = 13,
               int32_t pos = 0x100)
    {
        sql("INSERT INTO mvu_log_stage (ls_id, ls_xid, ls_logstream, ls_loguniqid, ls_logpos, ls_flags, ls_type, "
            "ls_partnum, ls_rowid, ls_link) VALUES (" +
            std::to_string(lc_id) + ", 7, 1, " + std::to_string(uid) + ", " + std::to_string(pos) + ", " +
            std::to_string(flags) + ", " + std::to_string(type) + ", " + std::to_string(partnum) + ", 257, 0)");
    }
    /* A name row of stream in state, with its stager and applier. */
    void name_row(int32_t partnum, int32_t stream, char state, int32_t stager, int32_t applier)
    {
        sql("INSERT INTO mvu_restore (nt_partnum, nt_blobptnum, nt_dbsname, nt_tabname, nt_state, nt_stager, "
            "nt_applier, nt_log_stream) VALUES (" +
            std::to_string(partnum) + ", 0, 'db', 't', '" + std::string(1, state) + "', " + std::to_string(stager) +
            ", " + std::to_string(applier) + ", " + std::to_string(stream) + ")");
    }
    /* A context as arc_la_init leaves it for ntables entries made by the
    ** caller, with the applier's statements prepared. */
    void make_context(int32_t ntables = 0)
    {
        ctx = static_cast<la_context_t *>(calloc(1, sizeof(la_context_t)));
        ASSERT_NE(ctx, nullptr);
        ctx->ntables = ntables;
        if (ntables > 0) ctx->tables = static_cast<la_table_t *>(calloc((size_t)ntables, sizeof(la_table_t)));
        ctx->work.ls_record.kind = LOC_MEMORY;
        ctx->work.ls_record.mem_size = -1;
        ASSERT_EQ(mvu_admin_set_connection(), 0);
        ASSERT_EQ(la_prepare_statements(), 0) << log();
    }
    /* Two committed transactions of one record each, staged in stop order
    ** (*first before *second), and a context on a work connection that
    ** defers replies, as the applier's does. */
    void two_staged_deferred(int32_t *first, int32_t *second)
    {
        *first = control(1, 13, 0x100, "C");
        stage(*first, kP1 + 0x1000, 0);
        *second = control(1, 13, 0x200, "C");
        stage(*second, kP1 + 0x1000, 0);
        ASSERT_NO_FATAL_FAILURE(make_context());
        rt_conn_set_deferral(rt_current_conn(), 1);
    }
    /* The driver's loop: the transactions in the order taken, each one's
    ** begin status; the final status, or LA_TX_KEPT where it stopped. */
    int32_t run(std::vector<int32_t> *begin_status = nullptr)
    {
        int32_t status = -99;
        int rc;
        while ((rc = Find_Next_TX(ctx, &status)) == 1) {
            order.push_back(ctx->lc_id);
            int32_t st = 0;
            EXPECT_EQ(la_begin_tx(ctx, &st), 0);
            if (begin_status != nullptr) begin_status->push_back(st);
            if (st == 0) la_apply_tx(ctx, &st);
            if (CleanUP_TX(ctx, &st) != 0 && st == LA_TX_KEPT) return st;
        }
        EXPECT_EQ(rc, 0) << log();
        return status;
    }
};

TEST_F(LogApplier, TwoStreamsInStopPositionOrderAndDoneAtTheFirstIdlePoll)
{
    /* Seven transactions (more than the cursor's five a turn), two
    ** streams, stop positions interleaved; an E and a D row are not
    ** taken. */
    int32_t a = control(1, 13, 0x300, "C");
    int32_t b = control(2, 12, 0x900, "C");
    int32_t c = control(1, 13, 0x100, "C");
    int32_t d = control(2, 14, 0x010, "C");
    int32_t e = control(1, 13, 0x200, "R");
    int32_t f = control(2, 13, 0x250, "C");
    int32_t g = control(1, 15, 0x001, "C");
    control(1, 11, 0x001, "E");
    control(2, 11, 0x002, "DC");
    for (int32_t id : {a, b, c, d, f, g}) stage(id, kP1 + 0x1000, 0);
    stage(e, kP1 + 0x1000, 1073741824);
    name_row(kP1, 1, 'C', 0, (int32_t)getpid());
    name_row(kP2, 2, 'S', 0, (int32_t)getpid());
    ASSERT_NO_FATAL_FAILURE(make_context());
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(order, (std::vector<int32_t>{b, c, e, f, a, d, g}));
    /* Staging was complete: no wait at all. */
    EXPECT_TRUE(g_polls.tenths.empty());
    EXPECT_EQ(q("select trim(lc_state) from mvu_control order by lc_id"), "E,DC");
    EXPECT_EQ(q("select count(*) from mvu_log_stage"), "0");
    EXPECT_NE(log().find("Find_Next_TX( COMPLETE )"), std::string::npos);
    /* The exit moves this applier's streams S -> C. */
    ASSERT_EQ(Exit_TX(&ctx, 0), 0);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(q("select nt_state from mvu_restore order by nt_partnum"), "C,C");
}

TEST_F(LogApplier, RolledBackTransactionsUndoFromTheFlagOfTheArchive)
{
    /* ls_flags of the staged records -> applied (records of the archive
    ** to undo) or skipped; every one's rows are removed. */
    struct Case {
        std::vector<int32_t> flags;
        int32_t begin_status;
    };
    const Case cases[] = {
        {{1073741824}, 0},
        {{1073741824 + 0x10000000}, 0},
        {{0, 1073741823}, 1},
        {{1073741823}, 1},
        {{}, 1},
    };
    std::vector<int32_t> expect;
    int32_t pos = 0x100;
    for (const Case &k : cases) {
        int32_t id = control(1, 13, pos += 0x100, "R");
        for (int32_t fl : k.flags) stage(id, kP1 + 0x1000, fl);
        expect.push_back(k.begin_status);
    }
    ASSERT_NO_FATAL_FAILURE(make_context());
    std::vector<int32_t> begun;
    EXPECT_EQ(run(&begun), 0);
    EXPECT_EQ(begun, expect);
    EXPECT_EQ(count_in_log("Processing ROLLBACK TX"), 2u) << log();
    EXPECT_EQ(q("select count(*) from mvu_control"), "0");
    EXPECT_EQ(q("select count(*) from mvu_log_stage"), "0");
}

TEST_F(LogApplier, AFailingRecordMarksItsTransactionEAndTheNextIsApplied)
{
    /* The table's dictionary was logged anew and its copy cannot be read:
    ** every record of the table fails. */
    int32_t bad = control(1, 13, 0x100, "C");
    stage(bad, kP1, 0, LOG_HINSERT, 13, 0x80);
    stage(bad, kP1 + 0x1000, 0, LOG_HINSERT, 13, 0x90);
    int32_t good = control(1, 13, 0x200, "C");
    stage(good, kP1 + 0x1000, 0);
    ASSERT_NO_FATAL_FAILURE(make_context(1));
    ctx->tables[0].partnum = kP1;
    ctx->tables[0].dict_state = LA_DICT_MODIFIED;
    strcpy(ctx->tables[0].dict_table, "no_such_copy");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(order, (std::vector<int32_t>{bad, good}));
    EXPECT_NE(log().find("Unable to process log record ID " + std::to_string(bad) + " 13:128 skipping transaction"),
              std::string::npos)
        << log();
    EXPECT_EQ(q("select lc_id || ':' || trim(lc_state) from mvu_control"), std::to_string(bad) + ":E");
    EXPECT_EQ(q("select ls_id from mvu_log_stage"), std::to_string(bad) + "," + std::to_string(bad));
}

TEST_F(LogApplier, RecordsThatCannotBeReadMarkTheTransactionEAndKeepItStaged)
{
    /* The fetch of the first transaction's records fails: it is neither
    ** removed as applied nor committed in part; the next is applied. */
    int32_t bad = control(1, 13, 0x100, "C");
    stage(bad, kP1 + 0x1000, 0);
    int32_t good = control(1, 13, 0x200, "C");
    stage(good, kP1 + 0x1000, 0);
    ASSERT_NO_FATAL_FAILURE(make_context());
    ASSERT_NO_FATAL_FAILURE(set_faults("\"ORDER BY ls_partnum, ls_loguniqid\" FETCH -244\n"));
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(order, (std::vector<int32_t>{bad, good}));
    EXPECT_EQ(q("select lc_id || ':' || trim(lc_state) from mvu_control"), std::to_string(bad) + ":E");
    EXPECT_EQ(q("select ls_id from mvu_log_stage"), std::to_string(bad));
}

/* The work database's connection defers replies, as the applier's does:
** the removal of a transaction travels with its COMMIT WORK. The
** connection lost at the removal of the staged rows leaves the whole
** transaction staged (the COMMIT behind it never ran); run again, both
** transactions are applied and removed. */
TEST_F(LogApplier, WithRepliesDeferredTheRemovalGoesWithTheCommit)
{
    int32_t first = 0, second = 0;
    ASSERT_NO_FATAL_FAILURE(two_staged_deferred(&first, &second));
    int32_t status = 0;
    ASSERT_EQ(Find_Next_TX(ctx, &status), 1) << log();
    EXPECT_EQ(ctx->lc_id, first);
    int32_t st = 0;
    ASSERT_EQ(la_begin_tx(ctx, &st), 0);
    ASSERT_EQ(la_apply_tx(ctx, &st), 0) << log();
    ASSERT_NO_FATAL_FAILURE(set_faults("\"delete from mvu_log_stage\" DROP\n"));
    EXPECT_EQ(CleanUP_TX(ctx, &st), -1);
    /* The delete's failure came with the COMMIT's reply. */
    EXPECT_EQ(count_in_log("la_delete_ls_id"), 0u) << log();
    EXPECT_GE(count_in_log("COMMIT WORK"), 1u) << log();
    EXPECT_EQ(q("select lc_id || ':' || trim(lc_state) from mvu_control order by lc_id"),
              std::to_string(first) + ":C," + std::to_string(second) + ":C");
    EXPECT_EQ(q("select count(*) from mvu_log_stage"), "2");

    ASSERT_NO_FATAL_FAILURE(set_faults(""));
    Exit_TX(&ctx, 27);
    mvu_admin_reset();
    ASSERT_NO_FATAL_FAILURE(make_context());
    rt_conn_set_deferral(rt_current_conn(), 1);
    order.clear();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(order, (std::vector<int32_t>{first, second}));
    EXPECT_EQ(q("select count(*) from mvu_control"), "0");
    EXPECT_EQ(q("select count(*) from mvu_log_stage"), "0");
}

/* An insert into a target in the work database whose reply is deferred
** (as the applier's plain inserts are there) travels with the
** transaction's removal and COMMIT WORK, or with the ROLLBACK WORK of a
** transaction that failed: when it fails, the server runs nothing after
** it, and the transaction is still rolled back whole and marked E (its
** records kept), and the next transaction is applied on a connection
** whose transaction did end; when it succeeds, it is committed with the
** removal. */
TEST_F(LogApplier, ADeferredInsertTravelsWithTheEndOfItsTransaction)
{
    struct Case {
        const char *fault;
        bool record_fails;  /* the transaction fails after the insert went */
        const char *state;  /* its control row after CleanUP_TX, "" gone */
        const char *rows;   /* tt after the next transaction */
        int ret;            /* CleanUP_TX's result */
    };
    const Case cases[] = {
        {"", false, "", "1,2,3", 0},
        {"\"insert into tt values (1)\" -239\n", false, "E", "2", -1},
        {"\"insert into tt values (1)\" -239\n", true, "E", "2", 0},
        {"", true, "E", "2", 0},
    };
    sql("create table tt (a integer)");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fault) + (c.record_fails ? " record fails" : ""));
        sql("delete from mvu_control");
        sql("delete from mvu_log_stage");
        sql("delete from tt");
        int32_t first = 0, second = 0;
        ASSERT_NO_FATAL_FAILURE(two_staged_deferred(&first, &second));
        ASSERT_NO_FATAL_FAILURE(set_faults(c.fault));
        ASSERT_EQ(stage_prepare("tt1", "insert into tt values (1)", "Prepare (tt1)"), 0);
        ASSERT_EQ(stage_prepare("tt2", "insert into tt values (2)", "Prepare (tt2)"), 0);
        ASSERT_EQ(stage_prepare("tt3", "insert into tt values (3)", "Prepare (tt3)"), 0);
        int32_t status = 0;
        ASSERT_EQ(Find_Next_TX(ctx, &status), 1) << log();
        EXPECT_EQ(ctx->lc_id, first);
        int32_t st = 0;
        ASSERT_EQ(la_begin_tx(ctx, &st), 0);
        ASSERT_EQ(la_apply_tx(ctx, &st), 0) << log();
        /* a change of the transaction before the deferred insert */
        stage_execute("tt3", nullptr, 0);
        ASSERT_EQ(sqlcode(), 0) << log();
        int16_t was = ll_defer_replies(1);
        stage_execute("tt1", nullptr, 0);
        ll_defer_replies(was);
        EXPECT_EQ(sqlcode(), 0) << "the insert's reply waits";
        EXPECT_EQ(rt_conn_deferred_pending(rt_current_conn()), 1);
        if (c.record_fails) st = -3;
        bool fails = c.fault[0] != '\0' || c.record_fails;
        EXPECT_EQ(CleanUP_TX(ctx, &st), c.ret) << log();
        EXPECT_NE(st, LA_TX_KEPT) << log();
        EXPECT_EQ(q("select coalesce(max(trim(lc_state)), '') from mvu_control where lc_id = " + std::to_string(first)),
                  c.state);
        EXPECT_EQ(q("select count(*) from mvu_log_stage where ls_id = " + std::to_string(first)), fails ? "1" : "0");
        /* The next transaction: a BEGIN WORK that finds no transaction
        ** left open, its insert committed alone. */
        ASSERT_NO_FATAL_FAILURE(set_faults(""));
        ASSERT_EQ(Find_Next_TX(ctx, &status), 1) << log();
        EXPECT_EQ(ctx->lc_id, second);
        st = 0;
        ASSERT_EQ(la_begin_tx(ctx, &st), 0);
        ASSERT_EQ(la_apply_tx(ctx, &st), 0) << log();
        stage_execute("tt2", nullptr, 0);
        ASSERT_EQ(sqlcode(), 0) << log();
        EXPECT_EQ(CleanUP_TX(ctx, &st), 0) << log();
        EXPECT_EQ(q("select group_concat(a) from (select a from tt order by a)"), c.rows) << log();
        EXPECT_EQ(q("select count(*) from mvu_control where lc_id = " + std::to_string(second)), "0");
        stage_free("tt1");
        stage_free("tt2");
        stage_free("tt3");
        Exit_TX(&ctx, 27);
        mvu_admin_reset();
    }
}

/* A removal that fails while the connection stays (either delete, replies
** read at once or deferred to the COMMIT) is rolled back, never committed
** in part: the transaction stays staged whole, the run stops at it (the
** next one is not applied before it), and a later COMMIT on the work
** database's connection takes nothing of it. The next run applies both. */
TEST_F(LogApplier, AFailedRemovalLeavesTheTransactionStagedAndStopsTheRun)
{
    struct Case {
        const char *fault;
        int16_t deferral;
    };
    const Case cases[] = {
        {"\"delete from mvu_control\" -244\n", 0},
        {"\"delete from mvu_log_stage\" -244\n", 0},
        {"\"delete from mvu_log_stage\" -244\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fault) + (c.deferral ? " deferred" : ""));
        sql("delete from mvu_control");
        sql("delete from mvu_log_stage");
        int32_t first = control(1, 13, 0x100, "C");
        stage(first, kP1 + 0x1000, 0);
        stage(first, kP1 + 0x1000, 0, LOG_HINSERT, 13, 0x104);
        int32_t second = control(1, 13, 0x200, "C");
        stage(second, kP1 + 0x1000, 0);
        const std::string both = std::to_string(first) + ":C," + std::to_string(second) + ":C";
        ASSERT_NO_FATAL_FAILURE(make_context());
        rt_conn_set_deferral(rt_current_conn(), c.deferral);
        ASSERT_NO_FATAL_FAILURE(set_faults(c.fault));
        order.clear();
        EXPECT_EQ(run(), LA_TX_KEPT) << log();
        EXPECT_EQ(order, std::vector<int32_t>{first});
        EXPECT_NE(log().find("Transaction " + std::to_string(first) + " stays staged"), std::string::npos) << log();
        ASSERT_EQ(mvu_admin_set_connection(), 0);
        rt_begin_work(1);
        rt_commit_work();
        EXPECT_EQ(q("select lc_id || ':' || trim(lc_state) from mvu_control order by lc_id"), both);
        EXPECT_EQ(q("select count(*) from mvu_log_stage"), "3");

        ASSERT_NO_FATAL_FAILURE(set_faults(""));
        Exit_TX(&ctx, 27);
        mvu_admin_reset();
        ASSERT_NO_FATAL_FAILURE(make_context());
        rt_conn_set_deferral(rt_current_conn(), c.deferral);
        order.clear();
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(order, (std::vector<int32_t>{first, second}));
        EXPECT_EQ(q("select count(*) from mvu_control"), "0");
        EXPECT_EQ(q("select count(*) from mvu_log_stage"), "0");
        Exit_TX(&ctx, 27);
        mvu_admin_reset();
    }
}

TEST_F(LogApplier, LeaveLogMarksDcAndDrAndKeepsTheRows)
{
    trvtest::EnvVar leave("QRVN_LEAVE_LOG", "");
    int32_t c = control(1, 13, 0x100, "C");
    int32_t r = control(1, 13, 0x200, "R");
    int32_t skipped = control(1, 13, 0x300, "R");
    stage(c, kP1 + 0x1000, 0);
    stage(r, kP1 + 0x1000, 1073741824);
    stage(skipped, kP1 + 0x1000, 0);
    ASSERT_NO_FATAL_FAILURE(make_context());
    EXPECT_EQ(la_leave_log(), 1);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(q("select trim(lc_state) from mvu_control order by lc_id"), "DC,DR,DR");
    EXPECT_EQ(q("select count(*) from mvu_log_stage"), "3");
}

TEST_F(LogApplier, TheTargetsCommitBeforeTheWorkDatabase)
{
    /* The work database's connection is lost at the removal of the
    ** records: the target's change is committed and the transaction
    ** stays staged, to be applied again (as after a kill between the two
    ** commits). */
    ASSERT_NO_FATAL_FAILURE(create_db("plain", "with log"));
    /* The set-up's own connection ended: the work database's again. */
    rt_set_connection(RT_SETCONN_NAMED, mvu_admin_slot()->name, 0);
    ASSERT_EQ(sqlcode(), 0);
    int32_t id = control(1, 13, 0x100, "C");
    stage(id, kP1 + 0x1000, 0);
    ASSERT_NO_FATAL_FAILURE(make_context());
    ll_conn_t *target = nullptr;
    int32_t code = 0;
    ASSERT_EQ(ll_connection_add(nullptr, "plain", &target, &code), 0) << log();
    int32_t status = 0;
    ASSERT_EQ(Find_Next_TX(ctx, &status), 1);
    int32_t st = 0;
    ASSERT_EQ(la_begin_tx(ctx, &st), 0);
    ASSERT_EQ(la_apply_tx(ctx, &st), 0);
    ASSERT_EQ(ll_set_connection(target), 0);
    exec("insert into t values (42)");
    ASSERT_NO_FATAL_FAILURE(set_faults("\"delete from mvu_log_stage\" DROP\n"));
    EXPECT_EQ(CleanUP_TX(ctx, &st), -1);
    EXPECT_EQ(rows("plain"), "42");
    EXPECT_EQ(q("select lc_id || ':' || trim(lc_state) from mvu_control"), std::to_string(id) + ":C");
    EXPECT_EQ(q("select count(*) from mvu_log_stage"), "1");

    /* A new applier applies it again, and now the target's connection is
    ** lost before its commit: the work database does not commit the
    ** removal either; the transaction is marked E with its records kept. */
    ASSERT_NO_FATAL_FAILURE(set_faults(""));
    Exit_TX(&ctx, 27);
    mvu_admin_reset();
    ASSERT_NO_FATAL_FAILURE(make_context());
    ASSERT_EQ(ll_connection_add(nullptr, "plain", &target, &code), 0) << log();
    ASSERT_EQ(Find_Next_TX(ctx, &status), 1) << log();
    EXPECT_EQ(ctx->lc_id, id);
    st = 0;
    ASSERT_EQ(la_begin_tx(ctx, &st), 0);
    ASSERT_EQ(la_apply_tx(ctx, &st), 0);
    ASSERT_EQ(ll_set_connection(target), 0);
    exec("insert into t values (43)");
    ASSERT_NO_FATAL_FAILURE(set_faults("\"insert into t values (44)\" DROP\n"));
    ASSERT_EQ(stage_prepare("t44", "insert into t values (44)", "Prepare (t44)"), 0);
    stage_execute("t44", nullptr, 0);
    EXPECT_NE(sqlcode(), 0);
    EXPECT_EQ(CleanUP_TX(ctx, &st), -1);
    EXPECT_EQ(rows("plain"), "42");
    EXPECT_EQ(q("select lc_id || ':' || trim(lc_state) from mvu_control"), std::to_string(id) + ":E");
    EXPECT_EQ(q("select count(*) from mvu_log_stage"), "1");
}

TEST_F(LogApplier, ASlowStagerIsNeverDeclaredDead)
{
    Child stager;
    stager.start();
    ASSERT_GT(stager.pid, 0);
    stager.stop();
    name_row(kP1, 1, 'I', stager.pid, (int32_t)getpid());
    name_row(kP2, 2, 'P', 0, (int32_t)getpid());
    g_polls.finish_at = 200;
    ASSERT_NO_FATAL_FAILURE(make_context());
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(g_polls.tenths.size(), 199u);
    /* 0.2 s for the first polls, 0.5 s up to the 130th, then 1 s. */
    EXPECT_EQ(g_polls.tenths[0], 2);
    EXPECT_EQ(g_polls.tenths[7], 2);
    EXPECT_EQ(g_polls.tenths[8], 5);
    EXPECT_EQ(g_polls.tenths[127], 5);
    EXPECT_EQ(g_polls.tenths[128], 10);
    EXPECT_EQ(log().find("has aborted"), std::string::npos) << log();
}

TEST_F(LogApplier, ThePollDelayFromTheEnvironment)
{
    trvtest::EnvVar tenths("MVU_APPLY_POLL_TENTHS", "0");
    name_row(kP1, 1, 'P', 0, (int32_t)getpid());
    g_polls.finish_at = 4;
    ASSERT_NO_FATAL_FAILURE(make_context());
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(g_polls.tenths, (std::vector<int32_t>{0, 0, 0}));
}

TEST_F(LogApplier, AStagerThatIsGoneEndsTheWaitWithStatus27)
{
    Child stager;
    stager.start();
    ASSERT_GT(stager.pid, 0);
    int32_t pid = stager.pid;
    stager.reap();
    /* Its stream in I names this applier; the other applier's row is not
    ** this applier's to judge. */
    name_row(kP1, 1, 'I', pid, (int32_t)getpid());
    ASSERT_NO_FATAL_FAILURE(make_context());
    EXPECT_EQ(run(), 27);
    /* Known at once, before any wait (no stager of this process runs to
    ** take its stream over). */
    EXPECT_TRUE(g_polls.tenths.empty());
    EXPECT_NE(log().find("Stager(pid=" + std::to_string(pid) + ") has aborted."), std::string::npos) << log();
    EXPECT_NE(log().find("Applier(pid=" + std::to_string(getpid()) + ") is shutting down."), std::string::npos);
    EXPECT_EQ(mvu_name_stager_abort(), -1);
    /* Another applier's stream is not this applier's stager. */
    sql("UPDATE mvu_restore SET nt_applier = 1");
    EXPECT_EQ(mvu_name_stager_abort(), 0);
}

/* Starts, as this process's stager, a shell script whose body is body
** (arc_run_name names it for the start only); its pid in *pid. */
void start_script_stager(trvtest::TempDir &t, const std::string &body, DWORD *pid)
{
    std::string script = t.file("stager.sh");
    trvtest::write_file(script, "#!/bin/sh\n" + body + "\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    std::string saved(arc_run_name);
    snprintf(arc_run_name, sizeof arc_run_name, "%s", script.c_str());
    *pid = arc_start_stager();
    snprintf(arc_run_name, sizeof arc_run_name, "%s", saved.c_str());
    ASSERT_NE(*pid, 0u);
}

/* The stager this process started has ended (here with code 3, before
** taking its stream) while streams are still P or I: nothing more will be
** staged, so the wait ends at once with status 27 and the stager named in
** the rows, without the 130 polls a stager of another process is given. */
TEST_F(LogApplier, TheStartedStagerEndingWithStreamsLeftEndsTheWaitWithStatus27)
{
    trvtest::TempDir t;
    DWORD pid = 0;
    ASSERT_NO_FATAL_FAILURE(start_script_stager(t, "exit 3", &pid));
    DWORD got = 0, code = 0;
    ASSERT_EQ(arc_stager_wait(20000, &got, &code), 1);
    EXPECT_EQ(code, 3u);

    name_row(kP1, 1, 'I', (int32_t)pid, (int32_t)getpid());
    name_row(kP2, 2, 'P', 0, (int32_t)getpid());
    ASSERT_NO_FATAL_FAILURE(make_context());
    EXPECT_EQ(run(), 27);
    EXPECT_TRUE(g_polls.tenths.empty());
    EXPECT_NE(log().find("Stager(pid=" + std::to_string(pid) + ") has aborted."), std::string::npos) << log();
    EXPECT_NE(log().find("Applier(pid=" + std::to_string(getpid()) + ") is shutting down."), std::string::npos);
    arc_stager_forget();
}

/* While a stager this process started runs, a stream in I whose stager is
** gone is left to it (it takes such a stream over): no abort at the first
** polls; the run ends cleanly when the streams are finished. */
TEST_F(LogApplier, AGoneStagersStreamIsLeftToTheStagerStartedHere)
{
    Child gone;
    gone.start();
    ASSERT_GT(gone.pid, 0);
    int32_t dead = gone.pid;
    gone.reap();
    trvtest::TempDir t;
    /* Lives until the test kills it: the open of a FIFO that no one writes
    ** never returns. */
    std::string fifo = t.file("never");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    DWORD pid = 0;
    ASSERT_NO_FATAL_FAILURE(start_script_stager(t, "exec cat " + fifo, &pid));
    ASSERT_EQ(arc_log_stager_running(), 1);

    name_row(kP1, 1, 'I', dead, (int32_t)getpid());
    g_polls.finish_at = 3;
    ASSERT_NO_FATAL_FAILURE(make_context());
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(g_polls.tenths.size(), 2u);
    EXPECT_EQ(log().find("has aborted"), std::string::npos) << log();

    kill((pid_t)pid, SIGKILL);
    DWORD got = 0, code = 0;
    EXPECT_EQ(arc_stager_wait(20000, &got, &code), 1);
    EXPECT_EQ(arc_log_stager_running(), 0);
    arc_stager_forget();
}

TEST_F(LogApplier, InitFailsWhenItsStepsFailAndLeavesNoContext)
{
    /* The name interface's set-up makes mvu_rsc unless this process made
    ** it before. */
    ASSERT_EQ(mvu_admin_set_connection(), 0);
    rt_execute_immediate("CREATE TABLE mvu_rsc ( rsc_partnum int, rsc_coloffset int, rsc_table char(129) DEFAULT "
                         "NULL, rsc_rowid int DEFAULT 0 )");
    ASSERT_EQ(q("select count(*) from mvu_rsc"), "0");
    name_row(kP1, 1, 'C', 0, 0);
    name_row(kP2, 1, 'C', 0, 0);
    la_context_t *c = reinterpret_cast<la_context_t *>(&order);
    /* A command file that cannot be loaded. */
    EXPECT_EQ(arc_la_init(&c, dir.file("no_such_cmdfile").c_str()), -1);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(log().find("Failed starting low level applier."), std::string::npos) << log();
    /* A blob dictionary that cannot be read back. */
    sql("INSERT INTO mvu_rsc VALUES (" + std::to_string(kP2) + ", 8, 'copy', 1)");
    sql("INSERT INTO mvu_rsc VALUES (" + std::to_string(kP2) + ", 12, 'copy', 2)");
    ASSERT_NO_FATAL_FAILURE(set_faults("\"select rsc_coloffset, rsc_rowid\" FETCH -244 0 1\n"));
    c = reinterpret_cast<la_context_t *>(&order);
    EXPECT_EQ(arc_la_init(&c, dir.file("no_such_cmdfile").c_str()), -1);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(log().find("FAIL to retrieve blob compress dict from mvu_rsc, partnum: " + std::to_string(kP2)),
              std::string::npos)
        << log();
    /* The name table cannot be counted. */
    sql("DROP TABLE mvu_restore");
    c = reinterpret_cast<la_context_t *>(&order);
    EXPECT_EQ(arc_la_init(&c, dir.file("no_such_cmdfile").c_str()), -1);
    EXPECT_EQ(c, nullptr);
}

TEST_F(LogApplier, CountOfUnfinishedStreams)
{
    EXPECT_EQ(mvu_name_is_done(), 0);
    name_row(kP1, 1, 'P', 0, 0);
    name_row(kP2, 2, 'I', 1, 0);
    name_row(kBlobP, 3, 'S', 1, 0);
    EXPECT_EQ(mvu_name_is_done(), 2);
    sql("DROP TABLE mvu_restore");
    EXPECT_EQ(mvu_name_is_done(), -1);
}

TEST_F(LogApplier, OneApplierClaimsTheNameTable)
{
    Child live;
    live.start();
    ASSERT_GT(live.pid, 0);
    Child gone;
    gone.start();
    int32_t gone_pid = gone.pid;
    gone.reap();
    struct Case {
        std::vector<int32_t> appliers;
        int32_t rc;
    };
    const Case cases[] = {
        {{0, 0}, 0},
        {{gone_pid, 0}, 0},
        {{(int32_t)getpid()}, 0},
        {{gone_pid, live.pid}, -1},
    };
    for (const Case &k : cases) {
        sql("DELETE FROM mvu_restore");
        int32_t pn = kP1;
        for (int32_t a : k.appliers) name_row(pn++, 1, 'P', 0, a);
        EXPECT_EQ(mvu_name_start_applier(), k.rc) << k.appliers[0];
        if (k.rc == 0) {
            EXPECT_EQ(q("select distinct nt_applier from mvu_restore"), std::to_string(getpid()));
        } else {
            EXPECT_NE(log().find("Applier " + std::to_string(live.pid) + " already running and alive"),
                      std::string::npos);
            EXPECT_EQ(q("select count(*) from mvu_restore where nt_applier = " + std::to_string(getpid())), "0");
        }
    }
}

/* The table lookup: a binary search behind a one-entry cache that never
** answers for another context. */
TEST(LogApplierLookup, FindsByPartnumThroughTheCache)
{
    la_table_t t1[4] = {}, t2[1] = {};
    const int32_t pn[4] = {-5, 0x100010, 0x100020, 0x200001};
    for (int i = 0; i < 4; i++) t1[i].partnum = pn[i];
    t2[0].partnum = 0x100010;
    la_context_t a = {}, b = {};
    a.ntables = 4;
    a.tables = t1;
    b.ntables = 1;
    b.tables = t2;
    for (int i = 0; i < 4; i++) EXPECT_EQ(la_find_table(&a, pn[i]), &t1[i]);
    EXPECT_EQ(la_find_table(&a, 0x100010), &t1[1]);
    EXPECT_EQ(la_find_table(&b, 0x100010), &t2[0]);
    EXPECT_EQ(la_find_table(&a, 0x100010), &t1[1]);
    EXPECT_EQ(la_find_table(&a, 0x100011), nullptr);
    EXPECT_EQ(la_find_table(&b, 0x100020), nullptr);
    la_context_t empty = {};
    EXPECT_EQ(la_find_table(&empty, 0x100010), nullptr);
    EXPECT_EQ(la_find_table(nullptr, 0x100010), nullptr);
}

} // namespace
