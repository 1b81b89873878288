/*
** The logical-restore driver and the clean-up of the work tables: the "-l"
** items (a table of cases, with and without -d), the chunk-map directory
** of a log stream, a stager start that fails; against the test server the
** removal of staged rows (leave-log mode decided once, the parts before
** and after the checkpoint by kind and flag), the setup check, the oldest
** log, the name interface's clean-up with and without its table, the
** table wait, the zeviririv check (opened, flagged by the server, gone, a
** client locale not installed), and the driver's clean-up; and the built
** morvist's "-l"
** handling: refusals with -d and a run without a logical item.
*/
#include "kesprit/morvist/tablerestore/tests/mvu_sql_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_process.h"
#include "kesprit/morvist/archive/tests/morvist_fixture.h"
#include "kesprit/morvist/logrestore/arc_log_driver.h"
#include "kesprit/morvist/logrestore/mvu_name.h"
#include "kesprit/morvist/logrestore/mvu_stage.h"
#include "kesprit/morvist/logrestore/mvu_tx_cleanup.h"
#include "kesprit/morvist/tablerestore/mvu_tracking.h"
#include "kesprit/morvist/tests/engine_test_util.h"
#include "testsupport/trv_test.h"

namespace fs = std::filesystem;

namespace
{

using namespace mvusql;

/* ---- the "-l" items ---- */

TEST(LogArgs, ItemsAndRefusals)
{
    struct Case {
        const char *list;
        bool cleanup;
        int32_t rc;
        uint32_t mode;
        const char *line; /* a line the log must hold, or null */
    } cases[] = {
        {"print,stage", false, 0, ARC_LOG_PRINT | ARC_LOG_STAGE, nullptr},
        {"restore", false, 0, ARC_LOG_PHYS | ARC_LOG_STAGE | ARC_LOG_APPLY, nullptr},
        {"phys,stage,apply", false, 0, ARC_LOG_RESTORE, nullptr},
        {"stagex", false, 0, ARC_LOG_STAGE, nullptr},
        {"APPLY", false, 0, ARC_LOG_APPLY, nullptr},
        {"Phys", false, 0, ARC_LOG_PHYS, nullptr},
        {"foo", false, 0, 0, "WARNING: Argument ignored (foo)\n"},
        {"stage,,sta", false, 0, ARC_LOG_STAGE, "WARNING: Argument ignored (sta)\n"},
        {"stage", true, -1, ARC_LOG_STAGE,
         "ERROR: Inconsistent arguments, cleanup(-d) and standalone stager (-lstage)\n"},
        {"apply", true, -1, ARC_LOG_APPLY,
         "ERROR: Inconsistent arguments, cleanup(-d) and standalone apply (-lapply)\n"},
        {"stage,phys", true, 0, ARC_LOG_STAGE | ARC_LOG_PHYS, nullptr},
        {"restore", true, 0, ARC_LOG_RESTORE, nullptr},
        {"print", true, 0, ARC_LOG_PRINT, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        trvtest::TempDir t;
        RUN_CHILD([&] {
            msg_set_log_path(t.file("log").c_str());
            arc_flags = c.cleanup ? ARC_F_CLEANUP : 0;
            arc_log_set_mode(0);
            CHILD_CHECK_EQ(arc_log_args(c.list), c.rc);
            CHILD_CHECK_EQ(arc_log_test_mode(0xFFFFFFFFu), c.mode);
            msg_log_close();
            return 0;
        });
        std::string log = trvtest::file_exists(t.file("log")) ? trvtest::read_file(t.file("log")) : "";
        if (c.line != nullptr) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
        }
    }
}

TEST(LogArgs, TheModeGivenDecidesThePhysicalPhase)
{
    arc_flags = 0;
    arc_log_set_mode(0);
    ASSERT_EQ(arc_log_args("stage,apply"), 0);
    arc_log_set_mode(arc_log_test_mode(0xFFFFFFFFu));
    EXPECT_NE(arc_flags & ARC_F_LOGICAL, 0u);
    EXPECT_EQ(arc_log_phys_requested(), 0);
    EXPECT_EQ(arc_log_is_logical_phase(), 0);
    arc_log_set_logical_phase();
    EXPECT_EQ(arc_log_is_logical_phase(), 1);
    EXPECT_EQ(arc_log_test_mode(ARC_LOG_STAGE | ARC_LOG_APPLY), ARC_LOG_STAGE | ARC_LOG_APPLY);
    arc_log_set_mode(0);
    arc_flags = 0;
}

TEST(LogStreamDir, PathsAndTheBufferSize)
{
    arc_config_defaults();
    snprintf(arc_config.work_dir, sizeof arc_config.work_dir, "%s", "/w");
    char buf[64];
    ASSERT_EQ(arc_log_stream_dir(buf, sizeof buf, 3), 0);
    EXPECT_STREQ(buf, "/w/CHUNK_BM/logstream3");
    ASSERT_EQ(arc_log_stream_dir(buf, sizeof buf, 0), 0);
    EXPECT_STREQ(buf, "/w/CHUNK_BM/logstream0");
    ASSERT_EQ(arc_log_stream_dir(buf, sizeof buf, -1), 0);
    EXPECT_STREQ(buf, "/w/CHUNK_BM");
    char small[22]; /* "/w/CHUNK_BM/logstream3" needs 23 */
    EXPECT_EQ(arc_log_stream_dir(small, sizeof small, 3), -1);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(arc_log_stream_dir(small, sizeof small, -1), 0);
    EXPECT_EQ(arc_log_stream_dir(nullptr, 10, 1), -1);
}

/* A stager that cannot be started (no program name) is a failure: nothing
** is staged or applied here and the run's verdict is an error. */
TEST(LogApply, AStagerThatCannotStartFailsTheApplier)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        msg_set_log_path(t.file("log").c_str());
        arc_config_defaults();
        arc_run_name[0] = '\0';
        arc_flags = ARC_F_TAPE;
        CHILD_CHECK_EQ(arc_log_apply(1), -1);
        CHILD_CHECK_EQ(msg_error_count() > 0, true);
        int32_t code = 0;
        CHILD_CHECK_EQ(arc_log_stager_ended(&code), 0);
        msg_log_close();
        return 0;
    });
    std::string log = trvtest::read_file(t.file("log"));
    EXPECT_NE(log.find("ERROR: NT Create Process Failed.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR: Error forking log applier process "), std::string::npos) << log;
    EXPECT_EQ(log.find("Log Applier started"), std::string::npos) << log;
}

/* The stager's end is known to the process that started it, without
** waiting, and its exit code is handed on. */
TEST(LogApply, TheStartedStagersEndAndExitCode)
{
    trvtest::TempDir t;
    std::string script = t.file("stager.sh");
    trvtest::write_file(script, "#!/bin/sh\nread line\nexit 7\n");
    chmod(script.c_str(), 0755);
    RUN_CHILD([&] {
        msg_set_log_path(t.file("log").c_str());
        arc_config_defaults();
        snprintf(arc_run_name, sizeof arc_run_name, "%s", script.c_str());
        /* The child waits for a line on its standard input, which is this
        ** process's: a pipe whose writer we hold. */
        int p[2];
        CHILD_CHECK_EQ(pipe(p), 0);
        int saved = dup(0);
        dup2(p[0], 0);
        close(p[0]);
        DWORD pid = arc_start_stager();
        dup2(saved, 0);
        CHILD_CHECK(pid != 0);
        int32_t code = -5;
        CHILD_CHECK_EQ(arc_log_stager_ended(&code), 0);
        CHILD_CHECK_EQ(code, -5);
        CHILD_CHECK_EQ(write(p[1], "go\n", 3), 3);
        close(p[1]);
        DWORD got_pid = 0, exit_code = 0;
        CHILD_CHECK_EQ(arc_stager_wait(20000, &got_pid, &exit_code), 1);
        CHILD_CHECK_EQ(got_pid, pid);
        CHILD_CHECK_EQ(exit_code, 7u);
        CHILD_CHECK_EQ(arc_log_stager_ended(&code), 1);
        CHILD_CHECK_EQ(code, 7);
        arc_stager_forget();
        CHILD_CHECK_EQ(arc_log_stager_ended(&code), 0);
        CHILD_CHECK_EQ(arc_stager_wait(0, nullptr, nullptr), -1);
        return 0;
    });
}

/* ---- the clean-up against the test server ---- */

class Cleanup : public MvuSql
{
  public:
    trvtest::EnvVar leave{"QRVN_LEAVE_LOG", nullptr};

    void SetUp() override
    {
        MvuSql::SetUp();
        if (HasFatalFailure()) return;
        mvu_tx_cleanup_reset();
        ASSERT_EQ(mvu_admin_set_connection(), 0);
        ASSERT_EQ(mvu_stage_setup(), 0) << log();
        ASSERT_EQ(mvu_admin_set_connection(), 0);
    }
    void TearDown() override
    {
        mvu_tx_cleanup_reset();
        MvuSql::TearDown();
    }
    std::string q(const std::string &query) { return rows("dizazevo", query); }
    void work(const std::string &text)
    {
        ASSERT_EQ(mvu_admin_set_connection(), 0);
        exec(text);
    }
    /* One stage row of transaction id with type and flags; ls_cnt is the
    ** serial. */
    void stage_row(int id, int type, int flags)
    {
        work("insert into mvu_log_stage (ls_id, ls_xid, ls_logstream, ls_loguniqid, ls_logpos, ls_flags, ls_type, "
             "ls_partnum, ls_rowid, ls_link) values (" +
             std::to_string(id) + ", 1, 1, 10, 0, " + std::to_string(flags) + ", " + std::to_string(type) +
             ", 1048592, 257, 0)");
    }
    void control_row(int id, const char *state)
    {
        work("insert into mvu_control (lc_id, lc_xid, lc_logstream, lc_start_loguid, lc_start_logpos, "
             "lc_stop_loguid, lc_stop_logpos, lc_state) values (" +
             std::to_string(id) + ", 1, 1, 10, 0, 10, 0, '" + state + "')");
    }
    void name_table()
    {
        int32_t existed = 0;
        ASSERT_EQ(mvu_name_setup(&existed), 0) << log();
        ASSERT_EQ(mvu_admin_set_connection(), 0);
    }
};

/* QRVN_LEAVE_LOG set before the first removal: the control rows get their
** leading D and every row stays; the variable set later changes nothing. */
TEST_F(Cleanup, LeaveLogModeIsDecidedAtTheFirstRemoval)
{
    control_row(101, "C");
    control_row(102, "R");
    stage_row(101, 40, 0);
    stage_row(102, 41, 0);
    setenv("QRVN_LEAVE_LOG", "1", 1);
    ASSERT_EQ(CleanUp_TX_Records(101), 0) << log();
    ASSERT_EQ(CleanUp_TX_Records(102), 0) << log();
    EXPECT_EQ(q("select lc_id || ':' || trim(lc_state) from mvu_control order by lc_id"), "101:DC,102:DR");
    EXPECT_EQ(q("select ls_id from mvu_log_stage order by ls_id"), "101,102");
    unsetenv("QRVN_LEAVE_LOG");
    control_row(103, "C");
    ASSERT_EQ(CleanUp_TX_Records(103), 0) << log();
    EXPECT_EQ(q("select lc_id || ':' || trim(lc_state) from mvu_control order by lc_id"), "101:DC,102:DR,103:DC")
        << "decided once for the process";

    /* A new decision without the variable: rows removed; set later, still
    ** removed. */
    mvu_tx_cleanup_reset();
    ASSERT_EQ(CleanUp_TX_Records(101), 0) << log();
    setenv("QRVN_LEAVE_LOG", "", 1);
    ASSERT_EQ(CleanUp_TX_Records(102), 0) << log();
    EXPECT_EQ(q("select lc_id || ':' || trim(lc_state) from mvu_control order by lc_id"), "103:DC");
    EXPECT_EQ(q("select count(*) from mvu_log_stage"), "0");
}

/* The removals before and after the checkpoint: exactly the record kinds
** and flag ranges that the clean-up keeps stay. */
TEST_F(Cleanup, RemovalsBeforeAndAfterTheCheckpointKeepTheirKinds)
{
    const int before = 1073741824, before_end = 1610612736, compensated = 536870912;
    struct Row {
        int type, flags;
        bool kept_before, kept_after;
    } table[] = {
        {40, before, false, true},           {40, before + 5, false, true},
        {40, before_end - 1, false, true},   {40, before_end, true, true},
        {41, 0, true, false},                {41, compensated - 1, true, false},
        {41, compensated, true, true},       {41, compensated + 268435456, true, true},
        {74, before, true, true},            {44, before, true, true},
        {45, before, true, true},            {46, before, true, true},
        {47, before, true, true},            {39, before, true, true},
        {38, before, true, true},            {39, 0, true, true},
        {38, 0, true, false},                {73, before + compensated, true, true},
    };
    std::string expect_before, expect_after;
    int n = 0;
    for (const Row &r : table) {
        stage_row(201, r.type, r.flags);
        stage_row(202, r.type, r.flags);
        std::string key = std::to_string(r.type) + "/" + std::to_string(r.flags);
        if (r.kept_before) expect_before += (expect_before.empty() ? "" : ",") + key;
        if (r.kept_after) expect_after += (expect_after.empty() ? "" : ",") + key;
        n++;
    }
    stage_row(203, 40, before);
    ASSERT_EQ(RM_TX_Recs_Before_ACP(201), 0) << log();
    ASSERT_EQ(RM_TX_Recs_After_ACP(202), 0) << log();
    const char *order = " order by ls_cnt";
    EXPECT_EQ(q(std::string("select ls_type || '/' || ls_flags from mvu_log_stage where ls_id = 201") + order),
              expect_before);
    EXPECT_EQ(q(std::string("select ls_type || '/' || ls_flags from mvu_log_stage where ls_id = 202") + order),
              expect_after);
    EXPECT_EQ(q("select count(*) from mvu_log_stage where ls_id = 203"), "1") << "another transaction's rows stay";
    EXPECT_EQ(RM_TX_Recs_ACP(201, 1), 0) << "nothing more to remove";
}

TEST_F(Cleanup, CheckLogSetupWantsAPhysicalRestoreAndWorkLeft)
{
    /* The target database of the table wait below, with a table t and a
    ** table v that carries the rowid tracking column. */
    mvu_admin_reset();
    ASSERT_NO_FATAL_FAILURE(create_db("db", "with log"));
    rt_connect(0, RT_CONNECT_NAMED, (std::string("db@") + kServer).c_str(), "alter", nullptr, 0);
    ASSERT_EQ(sqlcode(), 0);
    exec(std::string("create table v (a integer, ") + mvu_zez_rowid_colname() + " integer)");
    rt_disconnect(RT_DISC_NAMED, "alter", 0, 0);
    ASSERT_EQ(mvu_admin_set_connection(), 0);
    EXPECT_EQ(CheckLogSetup(), -1);
    EXPECT_NE(log().find("ERROR: Must run physical restore before logical restore.\n"), std::string::npos) << log();
    name_table();
    EXPECT_EQ(CheckLogSetup(), -1) << "an empty name table: nothing left to apply";
    EXPECT_NE(log().find("STATUS: No logical recovery required.\n"), std::string::npos) << log();
    ASSERT_EQ(mvu_name_save(0x100010, 0, "s", "db", "o", "t", "s", "db", "o", "t", 12, 1, 12, 0x20, 0, 100), 0)
        << log();
    ASSERT_EQ(mvu_name_save(0x100011, 0, "s", "db", "o", "u", "s", "db", "o", "u", 9, 1, 9, 0x40, 0, 100), 0) << log();
    ASSERT_EQ(mvu_admin_set_connection(), 0);
    EXPECT_EQ(CheckLogSetup(), 0) << log();
    work("update mvu_restore set nt_state = 'C'");
    EXPECT_EQ(CheckLogSetup(), -1);
    EXPECT_EQ(count_in_log("No logical recovery required."), 2u) << log();

    /* The oldest log of stream 1 in state P. */
    int32_t oldest = -1, uid = -1, pos = -1;
    ASSERT_EQ(mvu_name_oldest_log(1, 'P', &oldest, &uid, &pos), 0) << log();
    EXPECT_EQ(oldest, 0) << "no row in P";
    work("update mvu_restore set nt_state = 'P'");
    ASSERT_EQ(mvu_name_oldest_log(1, 'P', &oldest, &uid, &pos), 0) << log();
    EXPECT_EQ(oldest, 9);
    EXPECT_EQ(uid, 9);
    EXPECT_EQ(pos, 0x40);
    ASSERT_EQ(mvu_name_oldest_log(2, 'P', &oldest, &uid, &pos), 0) << log();
    EXPECT_EQ(oldest, 0);

    /* The table wait: the row is there, no wait. */
    wait_table_tries = 0;
    EXPECT_EQ(wait_table_init("db", nullptr, "t", 0), 0) << log();
    EXPECT_EQ(wait_table_init("db", "o", "t", 1), 0) << log();
    EXPECT_EQ(wait_table_init("db", "x", "t", 1), 0) << "no row and no tries left: the last step's result";
    EXPECT_EQ(wait_table_init("d b", nullptr, "t", 0), -1) << "a database name that is not one";
    /* A table that carries the rowid tracking column but has no row: it
    ** was altered by an earlier restore. */
    EXPECT_EQ(wait_table_init("db", nullptr, "v", 0), -2) << log();
    EXPECT_NE(log().find(std::string("Table v appears to have been altered previously - col ") +
                         mvu_zez_rowid_colname() + " exists already."),
              std::string::npos)
        << log();
    wait_table_tries = 120;
}

/* The system database's check: opened and closed on the current
** connection (0: the server flags nothing); once its file is gone the
** open fails, which is reported on standard output and given back as -1,
** the process going on. */
TEST_F(Cleanup, ZeviririvConnectionCheck)
{
    EXPECT_EQ(mvu_connect_zeviririv(), 0) << log();
    std::filesystem::remove(data.path() + "/zeviririv.db");
    testing::internal::CaptureStdout();
    int32_t rc = mvu_connect_zeviririv();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, -1) << log();
    EXPECT_EQ(out, "Connection to database zeviririv failed.\n\tCheck server mode and the setting of DB_LOCALE and "
                   "CLIENT_LOCALE.\n");
}

/* A test server that flags every open of zeviririv (the seventh warning
** flag of its reply): the check gives 1, each time, and closes the
** database again; another database's open carries no such flag. */
class FlaggedCleanup : public Cleanup
{
  public:
    std::vector<std::string> server_options() override { return {"--flagged-open", "ZEVIRIRIV"}; }
};

TEST_F(FlaggedCleanup, ZeviririvFlaggedByTheServerGivesOne)
{
    EXPECT_EQ(mvu_connect_zeviririv(), 1) << log();
    EXPECT_EQ(mvu_connect_zeviririv(), 1) << "the first check closed what it opened\n" << log();
    ASSERT_EQ(rt_database_open("dizazevo", 0), 0) << rt_sqlca()->sqlerrm;
    EXPECT_NE(rt_sqlca()->sqlwarn[6], 'W');
    rt_database_close();
}

/* The system database's check starts with the client locale: one that is
** not installed fails it before anything is opened (no server is there to
** open it on): "ROZ initialization failed." as a critical message and on
** standard output, -1 given back, and the process goes on. */
TEST(ZeviririvCheck, AClientLocaleNotInstalledFailsBeforeTheOpen)
{
    /* The new process runs this test again up to the call: it takes the
    ** parent's log path from its environment and makes no directory. */
    const char *given = getenv("TRV_ZEVIRIRIV_LOG");
    std::unique_ptr<trvtest::TempDir> t;
    if (given == nullptr) t = std::make_unique<trvtest::TempDir>();
    std::string path = given != nullptr ? given : t->file("log");
    auto r = trvtest::run_in_new_process(
        [&] {
            msg_set_log_path(path.c_str());
            int32_t rc = mvu_connect_zeviririv();
            printf("rc=%d\n", (int)rc);
            msg_log_close();
            return 0;
        },
        {{"CLIENT_LOCALE", "xx_YY.8859-1"}, {"TRV_ZEVIRIRIV_LOG", path}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "ROZ initialization failed.\nrc=-1\n") << r.err;
    std::string log = trvtest::file_exists(path) ? trvtest::read_file(path) : "";
    EXPECT_NE(log.find("ROZ error 8"), std::string::npos) << "the library found no locale object\n" << log;
    EXPECT_NE(log.find("ROZ initialization failed."), std::string::npos) << log;
}

/* Without a name table the clean-up still drops the smart-blob tables and
** succeeds; with one it drops the dictionary copies it names (a name that
** is not one is refused and skipped), itself and mvu_lock. */
TEST_F(Cleanup, NameInterfaceCleanupWithAndWithoutItsTable)
{
    for (const char *t : {"mvu_sblob_request", "mvu_sblob_extent", "mvu_sblob_lomap"})
        work(std::string("create table ") + t + " (a integer)");
    EXPECT_EQ(mvu_name_cleanup(), 0) << log();
    EXPECT_EQ(q("select count(*) from sqlite_master where name like 'mvu_sblob%'"), "0");
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();

    name_table();
    work("create table mvu_lock (a integer)");
    work("create table rsc_copy_1 (a integer)");
    work("create table rsc_copy_2 (a integer)");
    ASSERT_EQ(mvu_name_save(0x100010, 0, "s", "db", "o", "t", "s", "db", "o", "t", 12, 1, 12, 0x20, 0, 100), 0);
    ASSERT_EQ(mvu_name_save(0x100011, 0, "s", "db", "o", "u", "s", "db", "o", "u", 12, 1, 12, 0x20, 0, 100), 0);
    ASSERT_EQ(mvu_name_save(0x100012, 0, "s", "db", "o", "v", "s", "db", "o", "v", 12, 1, 12, 0x20, 0, 100), 0);
    ASSERT_EQ(mvu_name_save(0x100013, 0, "s", "db", "o", "w", "s", "db", "o", "w", 12, 1, 12, 0x20, 0, 100), 0);
    work("update mvu_restore set nt_rsc_table = 'rsc_copy_1' where nt_partnum = 1048592");
    work("update mvu_restore set nt_rsc_table = 'rsc_copy_2' where nt_partnum = 1048593");
    work("update mvu_restore set nt_rsc_table = 'x; drop table y' where nt_partnum = 1048594");
    EXPECT_EQ(mvu_name_cleanup(), -1) << "the refused name is an error";
    EXPECT_NE(log().find("Invalid name [x; drop table y] for an SQL statement"), std::string::npos) << log();
    EXPECT_EQ(q("select name from sqlite_master where type = 'table' and (name like 'mvu_%' or name like 'rsc_%') "
                "order by name"),
              "mvu_control,mvu_log_stage,mvu_request,mvu_rsc,mvu_tuple")
        << "the staging and cache tables are not the name interface's";
    EXPECT_EQ(mvu_name_cleanup(), 0) << "a second run finds nothing to drop";
}

/* The driver's clean-up drops the staging tables, the name interface and
** the cache tables, and resets the connections. */
TEST_F(Cleanup, TheDriversCleanupDropsEveryWorkTable)
{
    name_table();
    ASSERT_EQ(arc_log_cleanup(), 0) << log();
    EXPECT_EQ(q("select name from sqlite_master where type = 'table' and name like 'mvu_%' order by name"), "");
    EXPECT_EQ(arc_log_cleanup(), 0) << "nothing left: still a success";
}

/* ---- the built morvist ---- */

class MorvistLog : public MvuSql
{
  public:
    trvtest::TempDir run_dir;

    /* Runs morvist with args in run_dir, a configuration whose devices are
    ** /dev/null; the exit code, its output and its message log. */
    int morvist(const std::vector<std::string> &args, std::string &out, std::string &msglog)
    {
        fs::create_directories(run_dir.file("w"));
        trvtest::write_file(run_dir.file("mv.cfg"), "MV_STORAGE " + run_dir.file("w") +
                                                        "\nMV_TAPEDEV /dev/null\nMV_TAPEBLK 32\nMV_LTAPEDEV " +
                                                        run_dir.file("logs") + "/\nMV_LTAPEBLK 32\nMV_MSGPATH " +
                                                        run_dir.file("msg.log") + "\n");
        fs::create_directories(run_dir.file("logs"));
        trvtest::write_file(run_dir.file("cmd"), "database db;\ncreate table t (a integer);\n");
        std::vector<std::string> argv = {mvtest::kMorvist, "-C", run_dir.file("mv.cfg")};
        for (auto &a : args) argv.push_back(a);
        fs::remove(run_dir.file("msg.log"));
        auto r = trvtest::run_program(argv, {{"ASAN_OPTIONS", "detect_leaks=0"}});
        out = r.out + r.err;
        msglog = trvtest::file_exists(run_dir.file("msg.log")) ? trvtest::read_file(run_dir.file("msg.log")) : "";
        return r.status;
    }
};

/* -d with a stager or an applier on its own is refused before anything
** runs; with PHYS it is accepted and the earlier work tables are dropped
** before the physical phase. */
TEST_F(MorvistLog, CleanupWithAStandaloneStagerOrApplierIsRefused)
{
    std::string out, log;
    struct Case {
        const char *list;
        const char *refusal;
    } cases[] = {
        {"stage", "Inconsistent arguments, cleanup(-d) and standalone stager (-lstage)"},
        {"apply", "Inconsistent arguments, cleanup(-d) and standalone apply (-lapply)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(morvist({"-tsd", "-f", run_dir.file("cmd"), "-l", c.list}, out, log), 3) << out << log;
        EXPECT_NE(out.find(c.refusal), std::string::npos) << out;
        EXPECT_EQ(log.find("Scan"), std::string::npos) << "nothing ran" << log;
    }
    /* stage,phys: accepted; the work tables of an earlier logical restore
    ** are gone before the physical phase starts. */
    ASSERT_EQ(mvu_admin_set_connection(), 0);
    int32_t existed = 0;
    ASSERT_EQ(mvu_name_setup(&existed), 0);
    ASSERT_EQ(mvu_admin_set_connection(), 0);
    ASSERT_EQ(mvu_stage_setup(), 0);
    ASSERT_EQ(mvu_name_save(0x100010, 0, "s", "db", "o", "t", "s", "db", "o", "t", 17, 1, 17, 0x20, 0, 100), 0);
    mvu_admin_reset();
    morvist({"-tsd", "-f", run_dir.file("cmd"), "-l", "stage,phys"}, out, log);
    EXPECT_EQ(out.find("Inconsistent arguments"), std::string::npos) << out;
    EXPECT_NE(log.find("Dropping old log control tables"), std::string::npos) << log;
    EXPECT_EQ(rows("dizazevo", "select count(*) from sqlite_master where type = 'table' and name in "
                               "('mvu_control', 'mvu_log_stage')"),
              "0")
        << log;
    /* The physical phase may set the name interface up again, empty. */
    EXPECT_EQ(rows("dizazevo", "select count(*) from sqlite_master where name = 'mvu_restore'") == "0" ||
                  rows("dizazevo", "select count(*) from mvu_restore") == "0",
              true)
        << "the earlier restore's row is gone";
}

/* No logical item with a tape device: the oldest log id and nothing else
** (no physical phase, no stager, no applier). */
TEST_F(MorvistLog, NoLogicalItemReportsTheOldestLogOnly)
{
    std::string out, log;
    /* Without a name table the oldest log cannot be read (an error). */
    int status = morvist({"-tsv", "-l", "foo"}, out, log);
    EXPECT_EQ(status, 3) << out << log;
    EXPECT_NE(log.find("WARNING: Argument ignored (foo)"), std::string::npos) << log;
    EXPECT_NE(log.find("STATUS: Unable to get oldest log info from dizazevo:mvu_restore."), std::string::npos) << log;

    ASSERT_EQ(mvu_admin_set_connection(), 0);
    int32_t existed = 0;
    ASSERT_EQ(mvu_name_setup(&existed), 0);
    ASSERT_EQ(mvu_name_save(0x100010, 0, "s", "db", "o", "t", "s", "db", "o", "t", 17, 1, 17, 0x20, 0, 100), 0);
    mvu_admin_reset();
    status = morvist({"-tsv", "-l", "foo"}, out, log);
    EXPECT_EQ(status, 2) << "the warning only" << out << log;
    EXPECT_NE(log.find("STATUS: Oldest logid needed for logical restore: 17"), std::string::npos) << log;
    for (const char *absent : {"Scan", "staging", "Log Stager", "Log Applier", "Must run physical", "ERROR"})
        EXPECT_EQ(log.find(absent), std::string::npos) << absent << "\n" << log;
}

} // namespace
