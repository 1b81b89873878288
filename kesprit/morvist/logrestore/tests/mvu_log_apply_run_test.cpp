/*
** The log applier from start to end against the test server: the name
** table read into table entries, the command file loaded and the target
** opened once for two partitions of one table, staged transactions applied
** in stop-position order (inserts, deletes, a TRUNCATE in its partition's
** log order, records of the archive undone), the target closed and the
** counts written; and a row dictionary that cannot be read, which stops
** the start. Rows are read back with SQLite.
*/
#include "kesprit/morvist/logrestore/tests/staged_records.h"

#include <unistd.h>

#include <cstring>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/logrestore/arc_log_driver.h"
#include "kesprit/morvist/logrestore/ll_table.h"
#include "kesprit/morvist/logrestore/mvu_ll_main.h"
#include "kesprit/morvist/logrestore/mvu_log_apply.h"
#include "kesprit/morvist/tablerestore/mvu_engine.h"
#include "kesprit/morvist/tablerestore/mvu_scan.h"
#include "kesprit/morvist/tablerestore/mvu_sqlcache.h"
#include "kesprit/morvist/tablerestore/mvu_storage.h"
#include "testsupport/trv_cat.h"

namespace
{

using namespace staged;

/* Never destroyed: handles that a test leaves open (it never reached the
** end of the applier) stay reachable until the process ends. */
std::vector<mvu_handle_t *> &kept_handles = *new std::vector<mvu_handle_t *>;

const char kCommands[] = "database db;\n"
                         "create table t (a int, b char(10)) in dbs1;\n"
                         "database tgt;\n"
                         "create table tt (a int, b char(10));\n"
                         "insert into tgt:tt select * from db:t;\n";

/* The stored row of (a integer, b char(10)). */
std::string row(int32_t a, const std::string &b)
{
    std::string s(14, ' ');
    for (int i = 0; i < 4; i++) s[(size_t)i] = (char)((uint32_t)a >> (24 - 8 * i));
    memcpy(&s[4], b.data(), b.size() < 10 ? b.size() : 10);
    return s;
}

class ApplierRun : public StagedRecords
{
  public:
    la_context_t *ctx = nullptr;
    std::string cmdfile;

    void SetUp() override
    {
        mvu_model_free();
        mvu_sqlcache_reset();
        ll_stmt_counters_reset();
        StagedRecords::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(create_db("tgt", "with log"));
        arc_flags |= ARC_F_LOGICAL;
        arc_log_set_mode(ARC_LOG_LOGICAL_PHASE | ARC_LOG_APPLY);
        cmdfile = dir.file("cmd.sql");
        trvtest::write_file(cmdfile, kCommands);
        std::string where = std::string("tgt@") + mvusql::kServer;
        rt_connect(0, RT_CONNECT_NAMED, where.c_str(), "maker", nullptr, 0);
        ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
        exec("create table tt (a integer, b char(10), qrv_zez_partnum integer, qrv_zez_rowid integer)");
        exec("insert into tt values (7, 'seven', " + std::to_string(kP1) + ", 263)");
        exec("insert into tt values (8, 'eight', " + std::to_string(kP1) + ", 264)");
        rt_disconnect(RT_DISC_NAMED, "maker", 0, 0);
        ll_clear_connection();
        ASSERT_EQ(mvu_admin_set_connection(), 0);
        /* The table restore's set-up makes mvu_rsc unless this process
        ** made it before. */
        rt_execute_immediate("CREATE TABLE mvu_rsc ( rsc_partnum int, rsc_coloffset int, rsc_table char(129) "
                             "DEFAULT NULL, rsc_rowid int DEFAULT 0 )");
        for (int32_t pn : {kP1, kP2}) name_row(pn, "");
        debug_set_flags(DBG_APPLY | DBG_MEDIUM);
    }
    void TearDown() override
    {
        if (ctx != nullptr) Exit_TX(&ctx, 27);
        int32_t code = -1;
        MVU_LL_Exit(&code);
        for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next)
            if (c->handle != nullptr) kept_handles.push_back(c->handle);
        mvu_model_free();
        mvu_scan_reset();
        MVU_Temp_Storage_Release();
        arc_log_set_mode(0);
        arc_flags &= ~ARC_F_LOGICAL;
        StagedRecords::TearDown();
    }
    void sql(const std::string &text)
    {
        ASSERT_EQ(mvu_admin_set_connection(), 0);
        ASSERT_EQ(rt_execute_immediate(text.c_str()), 0) << text << " " << sqlcode();
    }
    /* A name row of partition pn of db:t, staged (S), with the row
    ** dictionary columns given (rsc: "" none). */
    void name_row(int32_t pn, const std::string &rsc)
    {
        sql("INSERT INTO mvu_restore (nt_partnum, nt_blobptnum, nt_dbsname, nt_tabname, nt_state, nt_log_stream, "
            "nt_max_rsize" +
            std::string(rsc.empty() ? "" : ", nt_rsc_status, nt_rsc_table, nt_rsc_rowid") + ") VALUES (" +
            std::to_string(pn) + ", " + std::to_string(kBlobP) + ", 'db', 't', 'S', 1, 200" + rsc + ")");
    }
    /* Stages rec in transaction xid at (13, pos). */
    void at(uint32_t xid, uint32_t pos, const std::vector<uint8_t> &rec, int32_t ls_flags = -1)
    {
        put(rec, xid, 13, pos, ls_flags);
    }
    /* Finishes transaction xid as state, stopping at (13, stop). */
    void finish(uint32_t xid, const char *state, uint32_t stop)
    {
        sql(std::string("UPDATE mvu_control SET lc_state = '") + state + "', lc_stop_loguid = 13, lc_stop_logpos = " +
            std::to_string(stop) + " WHERE lc_id = " + std::to_string(ls_id(xid)));
    }
    std::string got()
    {
        return rows("tgt", "select a || ':' || trim(b) || '@' || qrv_zez_partnum || '/' || qrv_zez_rowid from tt "
                           "order by a");
    }
    /* The handle of the first extracting command, or null. */
    mvu_handle_t *commands_handle()
    {
        for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next)
            if (c->handle != nullptr) return c->handle;
        return nullptr;
    }
    /* The driver's loop; the final status. */
    int32_t run()
    {
        int32_t status = -99;
        int rc;
        while ((rc = Find_Next_TX(ctx, &status)) == 1) {
            int32_t st = 0;
            EXPECT_EQ(la_begin_tx(ctx, &st), 0);
            if (st == 0) {
                EXPECT_EQ(la_apply_tx(ctx, &st), 0) << log();
            }
            CleanUP_TX(ctx, &st);
        }
        EXPECT_EQ(rc, 0) << log();
        return status;
    }
};

TEST_F(ApplierRun, TwoPartitionsOfOneTargetShareOneStateAndTheRowsAreApplied)
{
    const std::string p1 = std::to_string(kP1), p2 = std::to_string(kP2);
    ASSERT_EQ(mvu_name_start_applier(), 0) << log();
    /* Transaction 6 stops first: applied first. */
    at(5, 0x100, piece(LOG_HINSERT, kP1, 0x101, row(1, "one")));
    at(5, 0x110, piece(LOG_HINSERT, kP2, 0x201, row(2, "two")));
    at(6, 0x120, piece(LOG_HINSERT, kP1, 0x102, row(3, "three")));
    at(5, 0x130, piece(LOG_HDELETE, kP1, 0x102, row(3, "three")));
    finish(6, "C", 0x140);
    finish(5, "C", 0x150);
    ASSERT_EQ(arc_la_init(&ctx, cmdfile.c_str()), 0) << log();
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(ctx->ntables, 2);
    EXPECT_EQ(ctx->tables[0].partnum, kP1);
    EXPECT_EQ(ctx->tables[1].partnum, kP2);
    ASSERT_NE(ctx->tables[0].recovery, nullptr);
    EXPECT_EQ(ctx->tables[1].recovery, ctx->tables[0].recovery);
    EXPECT_EQ(count_in_log("Linking partnum"), 1u);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(got(), "1:one@" + p1 + "/257,2:two@" + p2 + "/513,7:seven@" + p1 + "/263,8:eight@" + p1 + "/264");
    EXPECT_EQ(q("select count(*) from mvu_control"), "0");
    EXPECT_EQ(q("select count(*) from mvu_log_stage"), "0");
    ASSERT_NE(commands_handle(), nullptr);
    ASSERT_EQ(Exit_TX(&ctx, 0), 0);
    EXPECT_EQ(ctx, nullptr);
    /* The logical phase's table handle is closed with it. */
    EXPECT_EQ(commands_handle(), nullptr);
    /* Closed once: the tracking columns are gone, the streams done. */
    EXPECT_EQ(rows("tgt", "select group_concat(name) from pragma_table_info('tt')"), "a,b");
    EXPECT_EQ(q("select distinct nt_state from mvu_restore"), "C");
    EXPECT_NE(log().find("Logically recovered tgt:tt Inserted 3 Deleted 1 Updated 0"), std::string::npos) << log();
}

/* A transaction of more records than one read-ahead takes (and than one
** fetch buffer holds): every record is applied once, in log order, each
** with its own image (a later delete finds the row an earlier insert of
** the same transaction made), and the next transaction follows. */
TEST_F(ApplierRun, ATransactionOfManyRecordsIsAppliedInLogOrder)
{
    const std::string p1 = std::to_string(kP1);
    const int32_t n = 150;
    uint32_t pos = 0x1000;
    for (int32_t i = 0; i < n; i++)
        at(5, pos++, piece(LOG_HINSERT, kP1, (uint32_t)(0x400 + i), row(100 + i, trvtest::cat("r", i))));
    for (int32_t i = 0; i < n; i += 3)
        at(5, pos++, piece(LOG_HDELETE, kP1, (uint32_t)(0x400 + i), row(100 + i, trvtest::cat("r", i))));
    finish(5, "C", pos++);
    at(6, pos++, piece(LOG_HINSERT, kP1, 0x101, row(1, "one")));
    finish(6, "C", pos++);
    ASSERT_EQ(arc_la_init(&ctx, cmdfile.c_str()), 0) << log();
    EXPECT_EQ(run(), 0);
    std::string want = "1:one@" + p1 + "/257,7:seven@" + p1 + "/263,8:eight@" + p1 + "/264";
    for (int32_t i = 0; i < n; i++)
        if (i % 3 != 0)
            want += trvtest::cat(",", 100 + i, ":r", i, "@", p1, "/", 0x400 + i);
    EXPECT_EQ(got(), want);
    EXPECT_EQ(q("select count(*) from mvu_control"), "0");
    EXPECT_EQ(q("select count(*) from mvu_log_stage"), "0");
}

TEST_F(ApplierRun, RecordsOfTheArchiveAreUndoneAndATruncateKeepsItsPlace)
{
    const std::string p1 = std::to_string(kP1);
    /* Rolled back, its insert of row 7 logged before the checkpoint (the
    ** archive holds the row): undone. */
    at(5, 0x100, piece(LOG_HINSERT, kP1, 0x107, row(7, "seven")), 1073741824);
    finish(5, "R", 0x110);
    /* Rolled back, nothing of it in the archive: skipped, row 8 stays. */
    at(6, 0x120, piece(LOG_HINSERT, kP1, 0x108, row(8, "eight")), 1073741823);
    finish(6, "R", 0x130);
    /* Committed: an insert, the table truncated, an insert after it. */
    at(9, 0x140, piece(LOG_HINSERT, kP1, 0x101, row(1, "one")));
    std::vector<uint8_t> trunc = header(LOG_TRUNCATE, 64);
    st32(trunc, 36, (uint32_t)kP1);
    st32(trunc, 44, 1);
    at(9, 0x150, trunc);
    at(9, 0x160, piece(LOG_HINSERT, kP1, 0x102, row(2, "two")));
    finish(9, "C", 0x170);
    ASSERT_EQ(arc_la_init(&ctx, cmdfile.c_str()), 0) << log();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(got(), "2:two@" + p1 + "/258");
    EXPECT_TRUE(sent("TRUNCATE TABLE tt REUSE STORAGE")) << trvtest::read_file(stmtlog);
    EXPECT_EQ(count_in_log("HARD ROLLBACK lc_id = " + std::to_string(ls_id(5))), 1u) << log();
    EXPECT_EQ(q("select count(*) from mvu_control"), "0");
}

/* kP1 and kP2 are two fragments of db:t restored into one target: the
** TRUNCATE of one fragment removes that fragment's rows only. A target
** that cannot tell the fragment's rows (the look for other rows fails)
** refuses the record: its transaction fails and keeps its records, and
** no row goes. */
TEST_F(ApplierRun, TheTruncateOfOneFragmentTakesOnlyItsRows)
{
    const std::string p1 = std::to_string(kP1), p2 = std::to_string(kP2);
    auto truncate = [](int32_t partnum) {
        std::vector<uint8_t> t = header(LOG_TRUNCATE, 64);
        st32(t, 36, (uint32_t)partnum);
        return t;
    };
    at(9, 0x100, piece(LOG_HINSERT, kP2, 0x201, row(2, "two")));
    at(9, 0x110, piece(LOG_HINSERT, kP2, 0x202, row(3, "three")));
    at(9, 0x120, truncate(kP2));
    at(9, 0x130, piece(LOG_HINSERT, kP2, 0x203, row(4, "four")));
    finish(9, "C", 0x140);
    at(10, 0x150, piece(LOG_HINSERT, kP1, 0x105, row(5, "five")));
    at(10, 0x160, truncate(kP1));
    finish(10, "C", 0x170);
    ASSERT_EQ(arc_la_init(&ctx, cmdfile.c_str()), 0) << log();
    ASSERT_EQ(ctx->tables[1].recovery, ctx->tables[0].recovery);
    EXPECT_EQ(run(), 0);
    /* Fragment 2's truncate left fragment 1's rows 7 and 8; fragment 1's
    ** took them and its own row 5, and left row 4 of fragment 2. */
    EXPECT_EQ(got(), "4:four@" + p2 + "/515");
    EXPECT_EQ(q("select count(*) from mvu_control"), "0");

    /* The look for other rows fails: nothing is removed. */
    at(11, 0x180, truncate(kP2));
    finish(11, "C", 0x190);
    ASSERT_NO_FATAL_FAILURE(set_faults("\"is null\" -244\n"));
    int32_t status = -99;
    ASSERT_EQ(Find_Next_TX(ctx, &status), 1) << log();
    int32_t st = 0;
    EXPECT_EQ(la_begin_tx(ctx, &st), 0);
    EXPECT_EQ(la_apply_tx(ctx, &st), -1);
    EXPECT_EQ(st, -3);
    CleanUP_TX(ctx, &st);
    EXPECT_EQ(got(), "4:four@" + p2 + "/515");
    char line[160];
    snprintf(line, sizeof line, "Cannot tell the rows of partition 0x%x in table tgt.tt from its other rows",
             (unsigned)kP2);
    EXPECT_EQ(count_in_log(line), 1u) << log();
    EXPECT_EQ(q("select lc_state from mvu_control where lc_id = " + std::to_string(ls_id(11))), "E");
    EXPECT_EQ(q("select count(*) from mvu_log_stage where ls_id = " + std::to_string(ls_id(11))), "1");
}

/* An applier that ends without a clean end (its stager gone) keeps the
** tracking columns for a later applier and reports the phase failed (-1),
** but its table handles go with the phase all the same. */
TEST_F(ApplierRun, TheTableHandlesCloseWhenThePhaseEndsUncleanly)
{
    ASSERT_EQ(arc_la_init(&ctx, cmdfile.c_str()), 0) << log();
    ASSERT_NE(commands_handle(), nullptr);
    ASSERT_EQ(Exit_TX(&ctx, 27), -1);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(commands_handle(), nullptr);
    EXPECT_EQ(rows("tgt", "select group_concat(name) from pragma_table_info('tt')"),
              "a,b,qrv_zez_partnum,qrv_zez_rowid");
    EXPECT_EQ(count_in_log("ERROR"), 0u) << log();
}

TEST_F(ApplierRun, ARowDictionaryThatCannotBeReadStopsTheStart)
{
    sql("DELETE FROM mvu_restore");
    name_row(kP1, ", 'C', 'no_such_copy', 1");
    la_context_t *c = nullptr;
    EXPECT_EQ(arc_la_init(&c, cmdfile.c_str()), -1);
    EXPECT_EQ(c, nullptr);
    char line[80];
    snprintf(line, sizeof line, "Cannot retrieve RSC dictionaries for partition 0x%x.", (unsigned)kP1);
    EXPECT_NE(log().find(line), std::string::npos) << log();
    /* No target was opened: the tracking columns are untouched. */
    EXPECT_EQ(rows("tgt", "select group_concat(name) from pragma_table_info('tt')"),
              "a,b,qrv_zez_partnum,qrv_zez_rowid");
}

} // namespace
