/*
** Applying staged records to one target table, against the test server:
** the command file loaded and the target opened in the logical phase (its
** tracking index and statements), records staged in the work database and
** applied by the low-level operations (inserts, deletes, repack moves,
** whole and partial updates, undoes, truncates, logged dictionaries), the
** table closed again; the rows read back with SQLite. Difference lists are
** also applied to row images without a server.
*/
#include "kesprit/morvist/logrestore/tests/staged_records.h"

#include <algorithm>
#include <cstring>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/logrestore/arc_log_driver.h"
#include "kesprit/morvist/logrestore/ll_table.h"
#include "kesprit/morvist/logrestore/mvu_ll_main.h"
#include "kesprit/morvist/tablerestore/arc_unl.h"
#include "kesprit/morvist/tablerestore/mvu_column.h"
#include "kesprit/morvist/tablerestore/mvu_engine.h"
#include "kesprit/morvist/tablerestore/mvu_rowdict.h"
#include "kesprit/morvist/tablerestore/mvu_rowdict_build.h"
#include "kesprit/morvist/tablerestore/mvu_scan.h"
#include "kesprit/morvist/tablerestore/mvu_sqlcache.h"
#include "kesprit/morvist/tablerestore/mvu_storage.h"
#include "kesprit/morvist/tablerestore/mvu_tracking.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "testsupport/trv_cat.h"

namespace
{

using namespace staged;

constexpr uint32_t kRepack = LH_F_ONLY_HROWS;
constexpr int32_t kUndo = 0x40000000;

/* Never destroyed: what it holds stays reachable until the process ends. */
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

class Apply : public StagedRecords
{
  public:
    la_table_t entry{};
    mvu_command_t *commands = nullptr;
    std::vector<ll_table_t *> states;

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
        ASSERT_NO_FATAL_FAILURE(load(command_text()));
        ASSERT_NO_FATAL_FAILURE(target(target_text()));
        entry.partnum = kP1;
        entry.blobptnum = kBlobP;
        strcpy(entry.database, "db");
        strcpy(entry.table, "t");
        entry.max_rsize = 200;
        int32_t code = 99;
        ASSERT_EQ(MVU_LL_Open(&entry, nullptr, "db", nullptr, "t", &code), 0) << log();
        EXPECT_EQ(code, 0);
        ASSERT_NE(entry.recovery, nullptr);
        states.push_back(entry.recovery);
    }
    void TearDown() override
    {
        for (ll_table_t *s : states) {
            ll_table_release(s);
            free(s);
        }
        int32_t code = -1;
        MVU_LL_Exit(&code);
        keep_handles();
        mvu_model_free();
        mvu_scan_reset();
        MVU_Temp_Storage_Release();
        arc_log_set_mode(0);
        arc_flags &= ~ARC_F_LOGICAL;
        StagedRecords::TearDown();
    }
    virtual const char *command_text() { return kCommands; }
    virtual std::string target_text()
    {
        return "create table tt (a integer, b char(10), qrv_zez_partnum integer, qrv_zez_rowid integer)";
    }
    /* These tests free their states without the applier's end (Exit_TX,
    ** which closes the handles): the handles stay reachable until the
    ** process ends. */
    void keep_handles()
    {
        for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next)
            if (c->handle != nullptr) kept_handles.push_back(c->handle);
    }
    void load(const std::string &text)
    {
        std::string path = dir.file("cmd.sql");
        trvtest::write_file(path, text);
        int32_t code = 99;
        ASSERT_EQ(MVU_LL_Init(path.c_str(), &commands, &code), 0) << log();
        EXPECT_EQ(code, 0);
        ASSERT_NE(commands, nullptr);
        ASSERT_STREQ(mvu_zez_rowid_colname(), "qrv_zez_rowid");
    }
    /* A statement on database tgt, on a connection of its own. */
    void target(const std::string &text)
    {
        std::string where = std::string("tgt@") + mvusql::kServer;
        rt_connect(0, RT_CONNECT_NAMED, where.c_str(), "maker", nullptr, 0);
        ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
        exec(text);
        rt_disconnect(RT_DISC_NAMED, "maker", 0, 0);
        ll_clear_connection();
    }
    /* The target's rows: a:b@partnum/rowid, by rowid. */
    std::string got()
    {
        return rows("tgt", "select a || ':' || trim(b) || '@' || qrv_zez_partnum || '/' || qrv_zez_rowid from tt "
                           "order by qrv_zez_rowid, a");
    }
    /* Stages rec and gives back its work record (rec is kept by the
    ** caller). */
    la_record_t stage(std::vector<uint8_t> &rec, int32_t ls_flags = -1)
    {
        int32_t cnt = put(rec, 5, 13, 0, ls_flags);
        uint32_t lh = 0;
        memcpy(&lh, &rec[8], 4);
        return work(cnt, rec, ls_flags >= 0 ? ls_flags : (int32_t)lh);
    }
    /* Inserts rows a at rowids 0x100 + a straight into the target. */
    void seed(const std::vector<int32_t> &as)
    {
        for (int32_t a : as) {
            std::vector<uint8_t> rec = piece(LOG_HINSERT, kP1, 0x100 + (uint32_t)a, row(a, trvtest::cat("r", a)));
            la_record_t w = stage(rec);
            int32_t code = -1;
            ASSERT_EQ(MVU_LL_Insert(&entry, &w, &code), 0) << log();
        }
    }
    ll_table_t *st() { return entry.recovery; }
    /* The work record of rec without staging it. */
    la_record_t bare(std::vector<uint8_t> &rec, int32_t ls_flags = 0)
    {
        la_record_t r;
        memset(&r, 0, sizeof r);
        r.ls_flags = ls_flags;
        r.ls_type = rec[6] | rec[7] << 8;
        if (rec.size() >= 48) {
            memcpy(&r.ls_partnum, &rec[36], 4);
            memcpy(&r.ls_rowid, &rec[44], 4);
        }
        r.ls_record.kind = LOC_MEMORY;
        r.ls_record.mem_buffer = reinterpret_cast<char *>(rec.data());
        r.ls_record.mem_size = r.ls_record.value_size = (int32_t)rec.size();
        return r;
    }
    /* What the dispatch does with a record to undo, then by its type. */
    int undo(la_record_t *w)
    {
        int32_t code = 0;
        if (MVU_LL_Rollback(&entry, w, &code) != 0) return -1;
        switch (w->ls_type) {
        case LOG_HINSERT:
            return MVU_LL_Insert(&entry, w, &code);
        case LOG_HDELETE:
            return MVU_LL_Delete(st(), w, &code);
        default:
            return MVU_LL_Update(&entry, w, &code);
        }
    }
    int update(la_record_t *w)
    {
        int32_t code = 99;
        int rc = MVU_LL_Update(&entry, w, &code);
        EXPECT_EQ(code, rc);
        return rc;
    }
    const std::string P = std::to_string(kP1);
};

/* ---- opening and closing a target ---- */

TEST_F(Apply, OpenBuildsTheStatementsAndCloseRemovesTheTrackingColumns)
{
    ll_table_t *s = st();
    EXPECT_EQ(s->tab_command, commands);
    ASSERT_NE(s->tab_handle, nullptr);
    EXPECT_EQ(s->tab_command->handle, s->tab_handle);
    EXPECT_STREQ(s->tab_delete, "tt_delete_1");
    bool indexed = false;
    for (const std::string &t : statements()) indexed = indexed || t.rfind("CREATE INDEX zeztt727 on tt (", 0) == 0;
    EXPECT_TRUE(indexed) << trvtest::read_file(stmtlog);
    EXPECT_TRUE(sent("INSERT INTO tt (a, b, qrv_zez_partnum, qrv_zez_rowid) VALUES (?, ?, ?, ?)") ||
                sent("INSERT INTO tt (a, b, qrv_zez_rowid, qrv_zez_partnum) VALUES (?, ?, ?, ?)"))
        << trvtest::read_file(stmtlog);

    ASSERT_NO_FATAL_FAILURE(seed({1, 2}));
    s->tab_deleted = 3;
    s->tab_updated = 4;
    int32_t code = 99;
    ll_table_t *ref = s;
    ASSERT_EQ(MVU_LL_Close(&ref, &code), 0) << log();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(s->tab_conn, nullptr);
    EXPECT_EQ(commands->ll_inserted, 2);
    EXPECT_EQ(commands->ll_deleted, 3);
    EXPECT_EQ(commands->ll_updated, 4);
    EXPECT_EQ(rows("tgt", "select group_concat(name) from pragma_table_info('tt')"), "a,b");
    EXPECT_EQ(rows("tgt", "select a from tt order by a"), "1,2");
    /* Closed once: a second close (a state shared by two entries) leaves
    ** everything as it is. */
    code = 55;
    EXPECT_EQ(MVU_LL_Close(&ref, &code), 0);
    EXPECT_EQ(code, 55);
    EXPECT_EQ(commands->ll_inserted, 2);
    ll_table_t *none = nullptr;
    EXPECT_EQ(MVU_LL_Close(&none, &code), 0);
}

/* The tracking columns cannot be dropped: the close fails, its work is
** rolled back and the columns stay for a later applier. */
TEST_F(Apply, CloseWhoseAlterFails)
{
    ASSERT_NO_FATAL_FAILURE(set_faults("\"alter table tt drop\" -242\n"));
    int32_t code = 0;
    ll_table_t *ref = st();
    EXPECT_EQ(MVU_LL_Close(&ref, &code), -1);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(count_in_log("Failed to remove columns(qrv_zez_partnum,qrv_zez_rowid) from table tgt.tt"), 1u) << log();
    EXPECT_EQ(rows("tgt", "select group_concat(name) from pragma_table_info('tt')"),
              "a,b,qrv_zez_partnum,qrv_zez_rowid");
    EXPECT_EQ(st()->tab_conn, nullptr);
}

TEST_F(Apply, OpenOfATableWithoutCommandAndInitWithoutFile)
{
    la_table_t other{};
    other.partnum = kP2;
    int32_t code = 0;
    EXPECT_EQ(MVU_LL_Open(&other, nullptr, "db", nullptr, "nosuch", &code), -1);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(other.recovery, nullptr);
    EXPECT_EQ(count_in_log("Unable to locate command structure for table  db.nosuch"), 1u) << log();

    keep_handles();
    mvu_model_free();
    mvu_command_t *list = commands;
    EXPECT_EQ(MVU_LL_Init(dir.file("absent.sql").c_str(), &list, &code), -1);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(count_in_log("Unable to initialize extraction"), 1u) << log();
    EXPECT_EQ(MVU_LL_Exit(&code), 0);
    EXPECT_EQ(code, 0);
}

/* ---- records ---- */

TEST_F(Apply, InsertsWholeAndInPiecesAndAgainAfterARerun)
{
    ASSERT_NO_FATAL_FAILURE(seed({1}));
    /* Two pieces: the home piece names its remainder. */
    std::string two = row(2, "two");
    std::vector<uint8_t> home = piece(LOG_HINSERT, kP1, 0x102, two.substr(0, 6), 0x500);
    std::vector<uint8_t> rem = piece(LOG_RINSERT, kP1, 0x500, two.substr(6), 0, 0x102);
    la_record_t w = stage(home);
    stage(rem);
    int32_t code = -1;
    ASSERT_EQ(MVU_LL_Insert(&entry, &w, &code), 0) << log();
    EXPECT_EQ(code, 0);
    /* The same insert applied again (a run interrupted after it): still
    ** one row. */
    ASSERT_EQ(MVU_LL_Insert(&entry, &w, &code), 0) << log();
    /* The last-piece flag alone does not make a whole row: the length word
    ** still announces a piece, which is joined. */
    std::string three = row(3, "three");
    std::vector<uint8_t> h3 = piece(LOG_HINSERT, kP1, 0x103, three.substr(0, 5), 0x600);
    st32(h3, 8, LH_F_LAST_PIECE);
    std::vector<uint8_t> r3 = piece(LOG_RINSERT, kP1, 0x600, three.substr(5), 0, 0x103);
    la_record_t w3 = stage(h3);
    stage(r3);
    ASSERT_EQ(MVU_LL_Insert(&entry, &w3, &code), 0) << log();
    EXPECT_EQ(got(), "1:r1@" + P + "/257,2:two@" + P + "/258,3:three@" + P + "/259");
    EXPECT_EQ(st()->tab_inserted, 4);
    /* A record cut short of its row is refused. */
    std::vector<uint8_t> cut = piece(LOG_HINSERT, kP1, 0x104, row(4, "four"));
    cut.resize(70);
    la_record_t wc = bare(cut);
    EXPECT_EQ(MVU_LL_Insert(&entry, &wc, &code), -1);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(count_in_log("overruns itself"), 1u) << log();
}

TEST_F(Apply, DeletesAndAMissingRow)
{
    ASSERT_NO_FATAL_FAILURE(seed({1, 2}));
    std::vector<uint8_t> d1 = piece(LOG_HDELETE, kP1, 0x101, row(1, "r1"));
    std::vector<uint8_t> dx = piece(LOG_HDELETE, kP1, 0x999, row(9, "r9"));
    la_record_t w1 = stage(d1), wx = stage(dx);
    int32_t code = -1;
    ASSERT_EQ(MVU_LL_Delete(st(), &w1, &code), 0) << log();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(st()->tab_deleted, 1);
    code = -1;
    EXPECT_EQ(MVU_LL_Delete(st(), &wx, &code), 0) << log();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(st()->tab_deleted, 1);
    EXPECT_EQ(got(), "2:r2@" + P + "/258");
    EXPECT_EQ(count_in_log("ERROR"), 0u) << log();
}

TEST_F(Apply, WholeAndPartialUpdates)
{
    ASSERT_NO_FATAL_FAILURE(seed({1, 2}));
    /* A whole after image; bit 0x4000 of its link field does not make it
    ** compressed (it would fail without a dictionary). */
    std::vector<uint8_t> aft = piece(LOG_HUPAFT, kP1, 0x101, row(1, "whole"), 0, 0x4000);
    la_record_t wa = stage(aft);
    ASSERT_EQ(update(&wa), 0) << log();
    /* A partial update of b, then its undo. */
    std::vector<uint8_t> part =
        update_piece(LOG_HUPDATE, kP1, 0x102, 0, 14, 14, {{4, std::string("r2"), std::string("xy")}}, "", true);
    la_record_t wp = stage(part);
    ASSERT_EQ(update(&wp), 0) << log();
    EXPECT_EQ(got(), "1:whole@" + P + "/257,2:xy@" + P + "/258");
    la_record_t wu = stage(part, kUndo);
    ASSERT_EQ(update(&wu), 0) << log();
    EXPECT_EQ(got(), "1:whole@" + P + "/257,2:r2@" + P + "/258");
    EXPECT_EQ(st()->tab_updated, 3);
    /* The row image is the read-back's again. */
    EXPECT_EQ(st()->tab_upd_row_bufsize, 14);

    /* A difference that passes the row image: nothing changes. */
    std::vector<uint8_t> past =
        update_piece(LOG_HUPDATE, kP1, 0x102, 0, 14, 14, {{13, std::string("2 "), std::string("zz")}}, "", true);
    la_record_t wpast = stage(past);
    EXPECT_EQ(update(&wpast), -1);
    EXPECT_EQ(count_in_log("Update difference at offset 13 of 2 bytes passes the row image of 14 bytes"), 1u) << log();
    EXPECT_EQ(got(), "1:whole@" + P + "/257,2:r2@" + P + "/258");
    EXPECT_EQ(st()->tab_updated, 3);
    /* A partial update of a row the target does not hold. */
    std::vector<uint8_t> gone =
        update_piece(LOG_HUPDATE, kP1, 0x777, 0, 14, 14, {{4, std::string("r2"), std::string("xy")}}, "", true);
    la_record_t wg = stage(gone);
    EXPECT_EQ(update(&wg), -1);
    EXPECT_EQ(st()->tab_upd_row_bufsize, 14);
}

/* The old row's delete failing with an SQL error fails the update (and an
** insert's delete of a left-over row fails the insert): the old row stays
** alone. */
TEST_F(Apply, FailingDeleteOfTheOldRow)
{
    ASSERT_NO_FATAL_FAILURE(seed({1}));
    ASSERT_NO_FATAL_FAILURE(set_faults("\"delete from tt\" -243\n"));
    std::vector<uint8_t> aft = piece(LOG_HUPAFT, kP1, 0x101, row(1, "new"));
    la_record_t wa = stage(aft);
    EXPECT_EQ(update(&wa), -1);
    EXPECT_EQ(count_in_log("Failed to delete update's before image for row 0x100010.257."), 1u) << log();
    EXPECT_EQ(got(), "1:r1@" + P + "/257");
    EXPECT_EQ(st()->tab_updated, 0);
    ASSERT_NO_FATAL_FAILURE(set_faults("\"delete from tt\" -243\n"));
    std::vector<uint8_t> ins = piece(LOG_HINSERT, kP1, 0x101, row(1, "again"));
    la_record_t wi = stage(ins);
    int32_t code = 0;
    EXPECT_EQ(MVU_LL_Insert(&entry, &wi, &code), -1);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(got(), "1:r1@" + P + "/257");
}

/* Inside a transaction on a connection that defers replies (as the
** applier's do), the delete of the row an insert replaces travels with that
** insert: its failure is the insert's, so the update and the insert still
** fail and the rollback leaves the old row alone; without the fault the
** update replaces the row. */
TEST_F(Apply, DeleteBeforeTheInsertWithRepliesDeferred)
{
    ASSERT_NO_FATAL_FAILURE(seed({1}));
    ll_conn_t *conn = st()->tab_conn;
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(ll_begin_work(conn), 0) << log();
    rt_conn_set_deferral(rt_current_conn(), 1);
    ll_defer_replies(0);
    ASSERT_NO_FATAL_FAILURE(set_faults("\"delete from tt\" -243\n"));
    std::vector<uint8_t> aft = piece(LOG_HUPAFT, kP1, 0x101, row(1, "new"));
    la_record_t wa = stage(aft);
    EXPECT_EQ(update(&wa), -1);
    EXPECT_EQ(count_in_log("Failed to delete update's before image"), 0u) << log();
    EXPECT_EQ(count_in_log("Failed to insert data"), 1u) << log();
    EXPECT_EQ(st()->tab_updated, 0);
    ASSERT_NO_FATAL_FAILURE(set_faults("\"delete from tt\" -243\n"));
    std::vector<uint8_t> ins = piece(LOG_HINSERT, kP1, 0x101, row(1, "again"));
    la_record_t wi = stage(ins);
    int32_t code = 0;
    EXPECT_EQ(MVU_LL_Insert(&entry, &wi, &code), -1);
    EXPECT_EQ(ll_rollback_work(conn), 0) << log();
    EXPECT_EQ(got(), "1:r1@" + P + "/257");

    ASSERT_NO_FATAL_FAILURE(set_faults(""));
    ASSERT_EQ(ll_begin_work(conn), 0) << log();
    la_record_t again = stage(aft);
    EXPECT_EQ(update(&again), 0) << log();
    EXPECT_EQ(ll_commit_work(conn), 0) << log();
    EXPECT_EQ(got(), "1:new@" + P + "/257");
    EXPECT_EQ(st()->tab_updated, 1);
}

TEST_F(Apply, UndoOfInsertAndDelete)
{
    ASSERT_NO_FATAL_FAILURE(seed({1}));
    std::vector<uint8_t> ins = piece(LOG_HINSERT, kP1, 0x101, row(1, "r1"));
    la_record_t wi = stage(ins, kUndo);
    ASSERT_EQ(undo(&wi), 0) << log();
    EXPECT_EQ(wi.ls_type, LOG_HDELETE);
    EXPECT_EQ(ins[6], LOG_HDELETE);
    EXPECT_EQ(got(), "");
    /* The delete's image comes back, with its remainder piece. */
    std::string two = row(2, "back");
    std::vector<uint8_t> del = piece(LOG_HDELETE, kP1, 0x102, two.substr(0, 7), 0x700);
    std::vector<uint8_t> rem = piece(LOG_RDELETE, kP1, 0x700, two.substr(7), 0, 0x102);
    la_record_t wd = stage(del, kUndo);
    stage(rem);
    ASSERT_EQ(undo(&wd), 0) << log();
    EXPECT_EQ(wd.ls_type, LOG_HINSERT);
    EXPECT_EQ(got(), "2:back@" + P + "/258");
    /* Other types are left as they are. */
    std::vector<uint8_t> trunc = header(LOG_TRUNCATE, 64);
    la_record_t wt = bare(trunc, kUndo);
    int32_t code = -1;
    EXPECT_EQ(MVU_LL_Rollback(&entry, &wt, &code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(wt.ls_type, LOG_TRUNCATE);
}

TEST_F(Apply, UndoOfAnUpdateAfterImage)
{
    /* The transaction's first record has no record before it. */
    std::vector<uint8_t> lone = piece(LOG_HUPAFT, kP1, 0x101, row(1, "lone"));
    la_record_t wl = stage(lone, kUndo);
    EXPECT_EQ(undo(&wl), -1);
    EXPECT_EQ(count_in_log("Unable to locate Update Before Image for rollback (ls_cnt = " + std::to_string(wl.ls_cnt) +
                           ")"),
              1u)
        << log();

    ASSERT_NO_FATAL_FAILURE(seed({1}));
    std::vector<uint8_t> bef = piece(LOG_HUPBEF, kP1, 0x101, row(1, "r1"), 0, 0x55);
    std::vector<uint8_t> aft = piece(LOG_HUPAFT, kP1, 0x101, row(1, "new"));
    int32_t bcnt = put(bef);
    la_record_t wa = stage(aft);
    ASSERT_EQ(update(&wa), 0) << log();
    EXPECT_EQ(got(), "1:new@" + P + "/257");
    /* Undone: the work record becomes the before image, in a buffer the
    ** runtime gave (grown, and still the locator's). */
    la_record_t wu = wa;
    wu.ls_flags = kUndo;
    char *small = static_cast<char *>(malloc(8));
    wu.ls_record.mem_buffer = small;
    wu.ls_record.mem_size = 8;
    wu.ls_record.mem_flags = LOC_ALLOC;
    int32_t code = -1;
    ASSERT_EQ(MVU_LL_Rollback(&entry, &wu, &code), 0) << log();
    EXPECT_EQ(wu.ls_type, LOG_HUPBEF);
    EXPECT_EQ(wu.ls_cnt, bcnt);
    EXPECT_EQ(wu.ls_flags, (int32_t)(LH_F_LAST_PIECE | kUndo));
    EXPECT_EQ(wu.ls_link, 0x55);
    EXPECT_EQ(wu.ls_rowid, 0x101);
    EXPECT_EQ(wu.ls_record.mem_size, (int32_t)bef.size());
    EXPECT_EQ(wu.ls_record.value_size, (int32_t)bef.size());
    EXPECT_TRUE(wu.ls_record.mem_flags & LOC_ALLOC);
    EXPECT_EQ(memcmp(wu.ls_record.mem_buffer, bef.data(), bef.size()), 0);
    ASSERT_EQ(update(&wu), 0) << log();
    free(wu.ls_record.mem_buffer);
    EXPECT_EQ(got(), "1:r1@" + P + "/257");

    /* The previous record is not an HUPBEF, or the HUPBEF of another table
    ** or of another row of this table. */
    const struct {
        const char *what;
        std::vector<uint8_t> before;
    } cases[] = {
        {"an insert", piece(LOG_HINSERT, kP1, 0x105, row(5, "r5"))},
        {"another table", piece(LOG_HUPBEF, kP2, 0x101, row(1, "r1"))},
        {"another row", piece(LOG_HUPBEF, kP1, 0x105, row(5, "r5"))},
    };
    size_t n = 0;
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        put(c.before);
        la_record_t w = stage(aft, kUndo);
        EXPECT_EQ(undo(&w), -1);
        EXPECT_EQ(w.ls_type, LOG_HUPAFT);
        EXPECT_EQ(count_in_log("ERROR: Unable to locate Update Before Image\n"), ++n) << log();
    }
    EXPECT_EQ(got(), "1:r1@" + P + "/257");
}

TEST_F(Apply, RepackMoves)
{
    ASSERT_NO_FATAL_FAILURE(seed({1, 2}));
    auto repacked = [](uint16_t type, uint32_t rowid, const std::string &data) {
        std::vector<uint8_t> r = piece(type, kP1, rowid, data);
        st32(r, 8, LH_F_LAST_PIECE | kRepack);
        return r;
    };
    int32_t code = -1;
    /* To the same rowid: nothing changes; the insert half does nothing. */
    std::vector<uint8_t> d1 = repacked(LOG_HDELETE, 0x101, row(1, "r1")), i1 = repacked(LOG_HINSERT, 0x101, row(1, "r1"));
    la_record_t wd1 = stage(d1), wi1 = stage(i1);
    ASSERT_EQ(MVU_LL_Delete(st(), &wd1, &code), 0) << log();
    ASSERT_EQ(MVU_LL_Insert(&entry, &wi1, &code), 0) << log();
    /* To another rowid: only the rowid tracking value moves. */
    std::vector<uint8_t> d2 = repacked(LOG_HDELETE, 0x102, row(2, "r2")), i2 = repacked(LOG_HINSERT, 0x202, row(2, "XX"));
    la_record_t wd2 = stage(d2), wi2 = stage(i2);
    ASSERT_EQ(MVU_LL_Delete(st(), &wd2, &code), 0) << log();
    ASSERT_EQ(MVU_LL_Insert(&entry, &wi2, &code), 0) << log();
    EXPECT_EQ(got(), "1:r1@" + P + "/257,2:r2@" + P + "/514");
    EXPECT_EQ(st()->tab_inserted, 2);
    EXPECT_EQ(st()->tab_deleted, 0);

    /* The record after a repack delete must be its repack insert. */
    const struct {
        const char *what;
        std::vector<uint8_t> next; /* empty: none */
        const char *message;
    } cases[] = {
        {"a delete", repacked(LOG_HDELETE, 0x301, row(3, "r3")), "The next log record is not of LG_HINSERT type."},
        {"a plain insert", piece(LOG_HINSERT, kP1, 0x301, row(3, "r3")),
         "The next log record was not product of a REPACK operation."},
        {"nothing", {}, "Cannot get the next log record record to get the new rowid."},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> d = repacked(LOG_HDELETE, 0x101, row(1, "r1"));
        la_record_t w = stage(d);
        if (!c.next.empty()) put(c.next);
        code = 0;
        EXPECT_EQ(MVU_LL_Delete(st(), &w, &code), -1);
        EXPECT_EQ(code, -1);
        EXPECT_EQ(count_in_log(c.message), 1u) << log();
    }
    EXPECT_EQ(got(), "1:r1@" + P + "/257,2:r2@" + P + "/514");
}

/* A repack move whose row-piece partnum (offset 40) is not the partnum the
** staged rows carry (offset 36, the tracking value every insert wrote):
** the row of the staged partnum moves, and a row of the other partnum at
** the same rowid stays where it is. */
TEST_F(Apply, ARepackMoveFindsItsRowByTheStagedPartnum)
{
    ASSERT_NO_FATAL_FAILURE(seed({1}));
    std::vector<uint8_t> other = piece(LOG_HINSERT, kP2, 0x101, row(9, "other"));
    la_record_t wo = stage(other);
    int32_t code = -1;
    ASSERT_EQ(MVU_LL_Insert(&entry, &wo, &code), 0) << log();
    const std::string p2 = std::to_string(kP2);
    ASSERT_EQ(got(), "1:r1@" + P + "/257,9:other@" + p2 + "/257");
    auto repacked = [](uint16_t type, uint32_t rowid, const std::string &data) {
        std::vector<uint8_t> r = piece(type, kP1, rowid, data);
        st32(r, 8, LH_F_LAST_PIECE | kRepack);
        st32(r, 40, (uint32_t)kP2);
        return r;
    };
    std::vector<uint8_t> d = repacked(LOG_HDELETE, 0x101, row(1, "r1")), i = repacked(LOG_HINSERT, 0x301, row(1, "r1"));
    la_record_t wd = stage(d), wi = stage(i);
    ASSERT_EQ(wd.ls_partnum, kP1);
    ASSERT_EQ(MVU_LL_Delete(st(), &wd, &code), 0) << log();
    ASSERT_EQ(MVU_LL_Insert(&entry, &wi, &code), 0) << log();
    EXPECT_EQ(got(), "9:other@" + p2 + "/257,1:r1@" + P + "/769");
}

TEST_F(Apply, TruncateDropsOrReusesStorage)
{
    for (int32_t reuse : {0, 1}) {
        SCOPED_TRACE(reuse);
        ASSERT_NO_FATAL_FAILURE(seed({1 + reuse}));
        std::vector<uint8_t> t = header(LOG_TRUNCATE, 64);
        st32(t, 36, (uint32_t)kP1);
        st32(t, 44, (uint32_t)reuse);
        la_record_t w = bare(t);
        int32_t code = -1;
        ASSERT_EQ(MVU_LL_Truncate(&entry, &w, &code), 0) << log();
        EXPECT_EQ(code, 0);
        EXPECT_EQ(got(), "");
        EXPECT_EQ(st()->tab_truncated, reuse + 1);
    }
    EXPECT_TRUE(sent("TRUNCATE TABLE tt DROP STORAGE")) << trvtest::read_file(stmtlog);
    EXPECT_TRUE(sent("TRUNCATE TABLE tt REUSE STORAGE"));
    /* Cut short of its reuse word. */
    std::vector<uint8_t> t = header(LOG_TRUNCATE, 44);
    la_record_t w = bare(t);
    int32_t code = 0;
    EXPECT_EQ(MVU_LL_Truncate(&entry, &w, &code), -1);
    EXPECT_EQ(code, -1);
}

TEST_F(Apply, LoggedDictionariesMarkedToBeRead)
{
    arc_blob_dict_t node{};
    node.coloffset = 8;
    node.dictid = 5;
    node.state = LA_DICT_CURRENT;
    entry.blobdicts = &node;
    const struct {
        const char *what;
        int16_t column;
        uint32_t skip;
        char row_state, blob_state;
        int32_t row_id, blob_id;
    } cases[] = {
        {"skipped at 60", -1, 1, 0, 'C', 0, 5},
        {"another offset", -2, 0, 0, 'C', 0, 5},
        {"an unknown blob column", 12, 0, 0, 'C', 0, 5},
        {"the blob column", 8, 0, 0, 'M', 0, 77},
        {"the row", -1, 0, 'M', 'M', 77, 77},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> r = header(LOG_PNCOMPDICTADD, 64);
        st32(r, 36, (uint32_t)kP1);
        st16(r, 44, (uint16_t)c.column);
        st32(r, 48, 77);
        st32(r, 60, c.skip);
        la_record_t w = bare(r);
        int32_t code = -1;
        EXPECT_EQ(MVU_LL_CompDictAdd(&entry, &w, &code), 0);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(entry.dict_state, c.row_state);
        EXPECT_EQ(entry.dict_rowid, c.row_id);
        EXPECT_EQ(node.state, c.blob_state);
        EXPECT_EQ(node.dictid, c.blob_id);
    }
    entry.blobdicts = nullptr;
}

TEST_F(Apply, DispatchOfRecordsWithoutATable)
{
    ASSERT_NO_FATAL_FAILURE(seed({1}));
    la_context_t ctx{};
    ctx.ntables = 1;
    ctx.tables = &entry;
    std::vector<uint8_t> d = piece(LOG_HDELETE, kP1, 0x101, row(1, "r1"));
    la_record_t w = bare(d);
    w.ls_partnum = 0;
    EXPECT_EQ(process_log_record(&ctx, &w), 0);
    std::vector<uint8_t> other = piece(LOG_HDELETE, kP2, 0x101, row(1, "r1"));
    la_record_t wo = bare(other);
    EXPECT_EQ(process_log_record(&ctx, &wo), 0);
    EXPECT_EQ(got(), "1:r1@" + P + "/257");
    ASSERT_NE(la_find_table(&ctx, kP1), nullptr) << "the applier finds the table by its partnum";
    /* A dictionary marked 'M' is read before the table's next record: it
    ** cannot be, so the record is not applied. */
    entry.dict_state = LA_DICT_MODIFIED;
    w.ls_partnum = kP1;
    EXPECT_EQ(process_log_record(&ctx, &w), -1);
    EXPECT_EQ(count_in_log("Cannot retrieve the expansion dictionary for partition 0x100010."), 1u) << log();
    EXPECT_EQ(entry.dict_state, LA_DICT_MODIFIED);
    EXPECT_EQ(got(), "1:r1@" + P + "/257");
    /* Without it the record is applied, and the handle reads its BYTE and
    ** TEXT values through this applier. */
    entry.dict_state = 0;
    EXPECT_EQ(process_log_record(&ctx, &w), 0) << log();
    EXPECT_EQ(got(), "");
    EXPECT_EQ(st()->tab_handle->ah_logrec, &ctx);
}

/* ---- BYTE values of replayed rows ---- */

class ApplyBlob : public Apply
{
  public:
    const char *command_text() override
    {
        return "database db;\n"
               "create table t (a int, b byte) in dbs1;\n"
               "database tgt;\n"
               "create table tt (a int, b byte);\n"
               "insert into tgt:tt select * from db:t;\n";
    }
    std::string target_text() override
    {
        return "create table tt (a integer, b byte, qrv_zez_partnum integer, qrv_zez_rowid integer)";
    }
    /* The stored row: a, then the descriptor of a value of size bytes in
    ** the partition-blob rowid. */
    std::string blob_row(int32_t a, int32_t size, uint32_t rowid)
    {
        blob_desc_t d{};
        d.f32a[3] = size;
        d.f32a[4] = (int32_t)rowid;
        std::string s = row(a, "").substr(0, 4);
        uint8_t desc[MVU_BLOB_DESC_SIZE] = {};
        mvu_blob_desc_to_row(&d, desc);
        s.append(reinterpret_cast<const char *>(desc), sizeof desc);
        return s;
    }
};

/* The value comes from the blob pieces logged before the row, through the
** applier the dispatch makes the handle's current one; a value the log
** holds only in part is not inserted cut. */
TEST_F(ApplyBlob, ValueFromTheLog)
{
    ASSERT_GT(st()->tab_handle->ah_blobcount, 0);
    std::vector<uint8_t> p1 = blob_piece(LOG_PBINSERT, 0x700, (uint32_t)-1, "hello, ");
    std::vector<uint8_t> p2 = blob_piece(LOG_PBINSERT, 0x701, 0x700, "world");
    put(p1);
    put(p2);
    la_context_t ctx{};
    std::vector<uint8_t> ins = piece(LOG_HINSERT, kP1, 0x101, blob_row(1, 12, 0x700));
    ctx.work = stage(ins);
    st()->tab_handle->ah_logrec = &ctx;
    int32_t code = -1;
    ASSERT_EQ(MVU_LL_Insert(&entry, &ctx.work, &code), 0) << log();
    EXPECT_EQ(rows("tgt", "select a || ':' || cast(b as text) || '@' || qrv_zez_rowid from tt"), "1:hello, world@257");
    /* Longer than what the log holds. */
    std::vector<uint8_t> cut = piece(LOG_HINSERT, kP1, 0x102, blob_row(2, 20, 0x700));
    ctx.work = stage(cut);
    EXPECT_EQ(MVU_LL_Insert(&entry, &ctx.work, &code), -1);
    EXPECT_EQ(count_in_log("Failed to process the current log record."), 1u) << log();
    EXPECT_EQ(rows("tgt", "select count(*) from tt"), "1");
}

/* ---- a compressed row's partial update ---- */

/* The stored row of (a integer, b char(40)). */
std::string wide_row(int32_t a, const std::string &b)
{
    std::string s = row(a, "").substr(0, 4) + b;
    s.resize(44, ' ');
    return s;
}

/* A dictionary learnt from rows such as the test's. */
struct Dict {
    row_dict_t cmp{}, exp{};
    int rc = -1;
    Dict()
    {
        row_dict_trie_t *trie = nullptr;
        row_dict_exp_builder_t eb{};
        row_dict_cmp_builder_t cb{};
        if (row_dict_trie_init(&trie) != 0) return;
        for (int i = 0; i < 200; i++) {
            std::string s = wide_row(i % 7, "customer Springfield active " + std::to_string(i % 5));
            row_dict_learn(trie, (const uint8_t *)s.data(), (int32_t)s.size());
        }
        if (row_dict_finish(trie) == 0 && row_dict_exp_init(&eb) == 0 && row_dict_cmp_init(&cb) == 0 &&
            row_dict_build_expansion(&eb, trie) == 0 && row_dict_build_compression(&cb, trie) == 0) {
            std::vector<uint8_t> img = row_dict_image(&cb, &eb);
            rc = row_dict_load(img.data(), (int32_t)img.size(), &cmp, &exp);
        }
        row_dict_trie_free(trie);
        row_dict_exp_free(&eb);
        row_dict_cmp_free(&cb);
    }
    ~Dict()
    {
        row_dict_release(&cmp);
        row_dict_release(&exp);
    }
    std::string pack(const std::string &r)
    {
        std::vector<uint8_t> out(r.size() + 16);
        int32_t n = row_compress(ROW_FORM_SHORT, &cmp, (const uint8_t *)r.data(), (int32_t)r.size(), out.data());
        return std::string((const char *)out.data(), n > 0 ? (size_t)n : 0);
    }
};

class ApplyPacked : public Apply
{
  public:
    const char *command_text() override
    {
        return "database db;\n"
               "create table t (a int, b char(40)) in dbs1;\n"
               "database tgt;\n"
               "create table tt (a int, b char(40));\n"
               "insert into tgt:tt select * from db:t;\n";
    }
    std::string target_text() override
    {
        return "create table tt (a integer, b char(40), qrv_zez_partnum integer, qrv_zez_rowid integer)";
    }
};

/* The row read back is compressed again with the table's dictionary, the
** logged differences (over the compressed image) applied, and the result
** inserted as a compressed row, expanded on its way in. */
TEST_F(ApplyPacked, DifferencesOverTheCompressedImage)
{
    Dict d;
    ASSERT_EQ(d.rc, 0);
    entry.compression = &d.cmp;
    entry.expansion = &d.exp;
    std::string before = wide_row(1, "customer Springfield active 3");
    std::string after = wide_row(1, "customer Springfield active 4");
    std::string pb = d.pack(before), pa = d.pack(after);
    ASSERT_GT(pb.size(), 0u);
    ASSERT_GT(pa.size(), 0u);
    ASSERT_LT(pb.size(), before.size());
    std::vector<uint8_t> ins = piece(LOG_HINSERT, kP1, 0x101, pb, 0, 0, 0, true);
    la_record_t wi = stage(ins);
    int32_t code = -1;
    ASSERT_EQ(MVU_LL_Insert(&entry, &wi, &code), 0) << log();
    EXPECT_EQ(rows("tgt", "select trim(b) from tt"), "customer Springfield active 3");
    /* One difference over the whole compressed image; a longer image
    ** brings its extra bytes after the differences. */
    size_t common = pb.size() < pa.size() ? pb.size() : pa.size();
    uint16_t oldlen = (uint16_t)(pb.size() | 0x4000);
    std::vector<uint8_t> upd = update_piece(LOG_HUPDATE, kP1, 0x101, 0, oldlen, (uint16_t)pa.size(),
                                            {{0, pb.substr(0, common), pa.substr(0, common)}},
                                            pa.size() > common ? pa.substr(common) : "", true);
    la_record_t wu = stage(upd);
    ASSERT_EQ(update(&wu), 0) << log();
    EXPECT_EQ(rows("tgt", "select a || ':' || trim(b) || '@' || qrv_zez_rowid from tt"),
              "1:customer Springfield active 4@257");
    EXPECT_EQ(count_in_log("is of LG_HUPDATE type and the row is compressed."), 1u) << log();
    /* The read-back's image is back, uncompressed. */
    EXPECT_EQ(st()->tab_upd_row_bufsize, 44);
    /* Without a compression dictionary the update fails. */
    entry.compression = nullptr;
    la_record_t again = stage(upd);
    EXPECT_EQ(update(&again), -1);
    EXPECT_EQ(rows("tgt", "select trim(b) from tt"), "customer Springfield active 4");
    entry.expansion = nullptr;
}

/* ---- difference lists without a server ---- */

struct DiffCase {
    const char *what;
    std::vector<uint8_t> list;
    int32_t count;
    int32_t undo;
    const char *image; /* after, or null: refused and unchanged */
};

std::vector<uint8_t> diff(uint16_t offset, const std::string &before, const std::string &after)
{
    /* Sized once and filled: g++ 12 -O3 reports an insert into the short
    ** vector of the header as reading past it (-Warray-bounds, a false
    ** report in the vector's own regrowth). */
    std::vector<uint8_t> d(4 + before.size() + after.size());
    d[0] = (uint8_t)(offset >> 8);
    d[1] = (uint8_t)offset;
    d[2] = (uint8_t)(before.size() >> 8);
    d[3] = (uint8_t)before.size();
    std::copy(after.begin(), after.end(), std::copy(before.begin(), before.end(), d.begin() + 4));
    return d;
}
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ApplyDiffs, ForwardUndoAndRefused)
{
    trvtest::TempDir dir;
    std::string msglog = dir.file("debug.out");
    msg_set_log_path(msglog.c_str());
    const DiffCase cases[] = {
        {"forward", cat(diff(0, "ab", "AB"), diff(8, "ij", "IJ")), 2, 0, "ABcdefghIJ"},
        {"undo", cat(diff(0, "ab", "AB"), diff(8, "ij", "IJ")), 2, 1, "abcdefghij"},
        {"none", {}, 0, 0, "abcdefghij"},
        {"empty difference at the end", diff(10, "", ""), 1, 0, "abcdefghij"},
        {"to the last byte", diff(9, "j", "J"), 1, 0, "abcdefghiJ"},
        {"one byte past", cat(diff(0, "ab", "AB"), diff(9, "jk", "JK")), 2, 0, nullptr},
        {"offset past", diff(11, "", ""), 1, 0, nullptr},
        {"list shorter than its count", diff(0, "ab", "AB"), 2, 0, nullptr},
        {"entry cut", {0, 0, 0, 5, 'x'}, 1, 0, nullptr},
        {"negative count", {}, -1, 0, nullptr},
    };
    for (const DiffCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = "abcdefghij";
        std::vector<uint8_t> list = c.list;
        ll_table_t st{};
        st.tab_upd_row = reinterpret_cast<uint8_t *>(image.data());
        st.tab_upd_row_bufsize = 10;
        st.tab_diffs = list.empty() ? nullptr : list.data();
        st.tab_diff_count = c.count;
        st.tab_diff_bytes = (int32_t)list.size();
        int32_t code = 5;
        int rc = arc_apply_diffs(&st, c.undo, &code);
        EXPECT_EQ(rc, c.image != nullptr ? 0 : -1);
        EXPECT_EQ(code, rc);
        EXPECT_EQ(image, c.image != nullptr ? c.image : "abcdefghij");
    }
    msg_log_close();
}

} // namespace
