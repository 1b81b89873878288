/*
** The stager against the test server: the work tables' texts, records put
** through the record filter and the STAGE executor as the log scan hands
** them on, the rows of mvu_control and mvu_log_stage read back with
** SQLite, the batch's commit points, failures through the fault switch,
** transactions closed down at the end and at a stream change, and the
** compensation and spanning-row steps on staged rows.
*/
#include "kesprit/morvist/tablerestore/tests/mvu_sql_fixture.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_device.h"
#include "kesprit/morvist/archive/arc_reader.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/logrestore/arc_log_filter.h"
#include "kesprit/morvist/logrestore/mvu_name.h"
#include "kesprit/morvist/logrestore/mvu_stage.h"
#include "kesprit/morvist/logrestore/mvu_stage_sql.h"
#include "kesprit/morvist/logrestore/mvu_xid.h"
#include "testsupport/trv_paths.h"

namespace {

using namespace mvusql;

/* Two restored tables in space 1 (checkpoint 10:0x5000), one in space 2
** (checkpoint 12:0x1000). */
constexpr int32_t kP1 = (1 << 20) | 0x10;
constexpr int32_t kP2 = (1 << 20) | 0x20;
constexpr int32_t kP3 = (2 << 20) | 0x05;
constexpr int32_t kOther = (1 << 20) | 0x15; /* not restored */

/* A log record: the header, then every 4-byte word from 28 holding
** 0xB000 + its offset, with the fields given. */
struct Rec {
    std::vector<uint8_t> b;
    uint32_t logid, pos;
};

Rec rec(uint16_t type, uint32_t xid, uint32_t logid, uint32_t pos, int32_t partnum = 0, uint32_t len = 0,
        uint32_t flags = 0)
{
    if (len == 0) len = type <= 3 ? 48 : 60;
    Rec r{std::vector<uint8_t>(len, 0), logid, pos};
    for (uint32_t o = 28; o + 4 <= len; o += 4) pg_st32(r.b.data(), o, 0xB000 + o);
    pg_st32(r.b.data(), 0, len);
    memcpy(&r.b[6], &type, 2);
    pg_st32(r.b.data(), 8, flags);
    pg_st32(r.b.data(), 24, xid);
    if (type <= 3) {
        /* The time: a fixed second. */
        pg_st32(r.b.data(), 40, 1000000);
        pg_st32(r.b.data(), 44, 0);
    } else if (len >= 40) {
        pg_st32(r.b.data(), 36, (uint32_t)partnum);
    }
    return r;
}

class Stage : public MvuSql
{
  public:
    dbspace_desc_t spaces[3] = {};

    void SetUp() override
    {
        MvuSql::SetUp();
        if (HasFatalFailure()) return;
        mvu_stage_retry_ms = 0;
        arc_log_info = nullptr;
        arc_log_dump_mode = 0;
        spaces[1].number = 1;
        spaces[1].logpos[0] = 10;
        spaces[1].logpos[1] = 0x5000;
        spaces[2].number = 2;
        spaces[2].logpos[0] = 12;
        spaces[2].logpos[1] = 0x1000;
        arc_dbspace_table[1] = &spaces[1];
        arc_dbspace_table[2] = &spaces[2];
        arc_dbspace_table[3] = nullptr;
        log_filter_entry_t e[3] = {};
        e[0].partnum = kP1;
        e[1].partnum = kP2;
        e[2].partnum = kP3;
        for (auto &x : e) {
            strcpy(x.database, "db");
            strcpy(x.table, "t");
        }
        ASSERT_EQ(log_filter_setup_entries(e, 3), 0);
        arc_log_info->crp = arc_log_info->crp_copy = {1, 12, 0x8000};
        arc_log_info->min_acp = {1, 10, 0x5000};
        arc_log_info->stream = 1;
        ASSERT_EQ(mvu_admin_set_connection(), 0);
        int32_t existed = 0;
        ASSERT_EQ(mvu_name_setup(&existed), 0) << log();
        ASSERT_EQ(mvu_admin_set_connection(), 0);
        ASSERT_EQ(mvu_stage_setup(), 0) << log();
        ASSERT_EQ(mvu_stage_prepare(), 0) << log();
    }
    void TearDown() override
    {
        mvu_stage_batch_reset();
        arc_log_filter_free();
        mvu_xid_free();
        arc_dbspace_table[1] = arc_dbspace_table[2] = nullptr;
        mvu_stage_retry_ms = 1000;
        MvuSql::TearDown();
    }
    std::string q(const std::string &query) { return rows("dizazevo", query); }
    /* The records through the filter and the executor, as the scan hands
    ** them on; the executor's first non-zero answer. */
    int32_t feed(std::vector<Rec> recs)
    {
        std::vector<log_record_ref_t> refs;
        for (Rec &r : recs) refs.push_back({r.logid, r.pos, 0, 0, 0, r.b.data()});
        return log_record_exec(arc_log_stage_record, refs.data(), (int32_t)refs.size());
    }
    /* The control rows: "xid:state:start:stop" in lc_id order. */
    /* The transactions' control rows (the stream's finished mark is
    ** mark()). */
    std::string control()
    {
        return q("select lc_xid||':'||trim(lc_state)||':'||lc_start_loguid||'/'||lc_start_logpos||':'||"
                 "lc_stop_loguid||'/'||lc_stop_logpos from mvu_control where not (lc_xid = -1 and lc_state = 'M') "
                 "order by lc_id");
    }
    /* The finished marks: "stream:stop". */
    std::string mark()
    {
        return q("select lc_logstream||':'||lc_stop_loguid||'/'||lc_stop_logpos from mvu_control where lc_xid = -1 "
                 "and lc_state = 'M' order by lc_logstream");
    }
    /* Staged rows: "xid:type:partnum:flags" in ls_cnt order. */
    std::string staged(const std::string &where = "1=1")
    {
        return q("select ls_xid||':'||ls_type||':'||ls_partnum||':'||printf('%X',ls_flags) from mvu_log_stage where " +
                 where + " order by ls_cnt");
    }
    int32_t lc_id_of(uint32_t xid)
    {
        xid_entry_t *e = mvu_xid_entry(xid);
        return e != nullptr ? e->lc_id : -9;
    }
    /* Stages one record directly (no filter) for xid, begun at 13:0x10. */
    void put(uint32_t xid, uint16_t type, int32_t partnum, uint32_t logid, uint32_t pos, int32_t flags = 0,
             int32_t rowid = 0, int32_t link = 0)
    {
        if (mvu_xid_entry(xid) == nullptr || mvu_xid_entry(xid)->flags == 0) {
            ASSERT_EQ(mvu_stage_begin(xid, 1, 13, 0x10), 0);
        }
        Rec r = rec(type, xid, logid, pos, partnum, 60, (uint32_t)flags);
        ASSERT_EQ(mvu_stage_insert_record(xid, 1, logid, pos, flags, type, partnum, rowid, link, r.b.data(), 60), 0);
    }
};

TEST_F(Stage, TheWorkTablesTheirTextsAndASecondSetUp)
{
    const char *texts[] = {
        "CREATE TABLE mvu_control \\n\\t(\\n\\t  lc_id           SERIAL(100),\\n\\t      lc_xid          SMALLINT,\\n\\t"
        "      lc_logstream    SMALLINT,\\n\\t      lc_start_loguid INTEGER,\\n\\t      lc_start_logpos INTEGER,\\n\\t"
        "      lc_stop_loguid  INTEGER,\\n\\t      lc_stop_logpos  INTEGER,\\n\\t      lc_state        CHAR(2)\\n\\t)",
        "CREATE INDEX idx1_mvu_control on mvu_control (lc_id)",
        "CREATE INDEX idx2_mvu_control on mvu_control (lc_stop_loguid,lc_stop_logpos,lc_state)",
        "CREATE RAW TABLE mvu_log_stage \\n\\t(\\n\\t  ls_cnt          SERIAL(1),\\n\\t      ls_id           INTEGER,",
        "CREATE INDEX idx1_mvu_log_stage on mvu_log_stage (ls_logpos,ls_loguniqid)",
        "CREATE INDEX idx2_mvu_log_stage ON mvu_log_stage (ls_id,ls_partnum,ls_link)",
        "CREATE INDEX idx3_mvu_log_stage ON mvu_log_stage (ls_cnt,ls_id)",
        "UPDATE STATISTICS LOW FOR TABLE mvu_log_stage",
        "UPDATE STATISTICS LOW FOR TABLE mvu_control",
        "INSERT INTO mvu_control( lc_id, lc_state, lc_xid, lc_start_loguid, lc_start_logpos, lc_stop_loguid, "
        "lc_stop_logpos, lc_logstream)  VALUES\\n\\t (0,?,?,?,?,0,0,? )",
        "UPDATE mvu_control SET lc_state = ? ,  lc_stop_loguid = ? , lc_stop_logpos = ? WHERE lc_id = ? AND lc_state "
        "NOT LIKE 'D%'",
        "INSERT INTO mvu_log_stage (  ls_id,  ls_xid,  ls_logstream,  ls_loguniqid,  ls_logpos,  ls_flags,  ls_type,  "
        "ls_partnum,  ls_rowid,  ls_link,  ls_record ) VALUES ( ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? )",
        "SELECT FIRST 1 ls_cnt,ls_type FROM mvu_log_stage  WHERE ls_id = ? AND ls_flags < 1073741824  AND trunc "
        "(ls_partnum/1048576) = ?  ORDER BY ls_loguniqid, ls_logpos",
    };
    std::vector<std::string> sent_texts = statements();
    size_t at = 0;
    for (const char *t : texts) {
        bool found = false;
        for (size_t i = at; i < sent_texts.size() && !found; i++)
            if (sent_texts[i].rfind(t, 0) == 0) {
                found = true;
                at = i;
            }
        EXPECT_TRUE(found) << t;
    }
    /* Tables and indexes that exist are tolerated. */
    EXPECT_EQ(mvu_stage_setup(), 0) << log();
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
    /* Any other failure is the set-up's result. */
    set_faults("\"idx2_mvu_log_stage\" PREPARE -212\n");
    EXPECT_NE(mvu_stage_setup(), 0);
    EXPECT_NE(log().find("-212"), std::string::npos);
    EXPECT_EQ(mvu_stage_drop_tables(), 0) << log();
    EXPECT_EQ(q("select count(*) from sqlite_master where name in ('mvu_control', 'mvu_log_stage')"), "0");
    /* Dropping them again tolerates their absence. */
    EXPECT_EQ(mvu_stage_drop_tables(), 0);
}

TEST_F(Stage, MvuNorawMakesAStandardTable)
{
    ASSERT_EQ(mvu_stage_drop_tables(), 0);
    trvtest::EnvVar noraw("MVU_NORAW", "1");
    ASSERT_EQ(mvu_stage_setup(), 0) << log();
    EXPECT_EQ(q("select tl_kind from systables where tabname = 'mvu_log_stage'"), "STANDARD");
}

TEST_F(Stage, TransactionShapes)
{
    Rec ins = rec(LOG_HINSERT, 5, 13, 0x200, kP1, 64, 0x2);
    ASSERT_EQ(feed({rec(LOG_BEGIN, 5, 13, 0x100), ins, rec(LOG_HDELETE, 5, 13, 0x300, kP3),
                    /* no BEGIN seen for xid 6 */
                    rec(LOG_HINSERT, 6, 13, 0x400, kP2), rec(LOG_COMMIT, 5, 13, 0x500),
                    rec(LOG_ROLLBACK, 6, 14, 0x600),
                    /* xid 7 stays open */
                    rec(LOG_BEGIN, 7, 14, 0x700), rec(LOG_HINSERT, 7, 14, 0x800, kP1)}),
              0);
    ASSERT_EQ(do_commit(1), 0);
    EXPECT_EQ(control(), "5:C:13/256:13/1280,6:R:-1/-1:14/1536,7:B:14/1792:0/0") << log();
    /* The finished mark follows the last end written. */
    EXPECT_EQ(mark(), "1:14/1536");
    EXPECT_EQ(staged(), "5:40:1048592:2,5:41:2097157:0,6:40:1048608:0,7:40:1048592:0");
    /* The ids, streams, positions, the ref's rowid and link, and the whole
    ** record. */
    EXPECT_EQ(q("select (ls_id = (select lc_id from mvu_control where lc_xid = 5))||':'||ls_logstream||':'||"
                "ls_loguniqid||':'||ls_logpos||':'||ls_rowid||':'||ls_link||':'||length(ls_record)||':'||"
                "hex(ls_record) from mvu_log_stage where ls_type = 40 and ls_xid = 5"),
              "1:1:13:512:" + std::to_string(0xB000 + 44) + ":" + std::to_string(0xB000 + 52) + ":64:" + [&] {
                  std::string h;
                  char x[3];
                  for (uint8_t c : ins.b) {
                      snprintf(x, sizeof x, "%02X", c);
                      h += x;
                  }
                  return h;
              }());
    EXPECT_EQ(q("select min(lc_id) from mvu_control"), "100");
    /* The close rolls back what is open, at the filter's position. */
    EXPECT_EQ(mvu_stage_close(), 0) << log();
    EXPECT_EQ(control(), "5:C:13/256:13/1280,6:R:-1/-1:14/1536,7:R:14/1792:14/2048");
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
}

TEST_F(Stage, RecordsBeforeTheirSpacesCheckpointAreMarked)
{
    /* Space 1's checkpoint is 10:0x5000, space 2's 12:0x1000. */
    ASSERT_EQ(feed({rec(LOG_BEGIN, 9, 10, 0x4000), rec(LOG_HINSERT, 9, 10, 0x4800, kP1),
                    rec(LOG_HINSERT, 9, 11, 0x100, kP3), rec(LOG_HINSERT, 9, 11, 0x200, kP1)}),
              0);
    do_commit(1);
    EXPECT_EQ(staged(), "9:40:1048592:40000000,9:40:2097157:40000000,9:40:1048592:0") << log();
    /* At the commit the part before the checkpoint needs no replay (the
    ** archive holds it) and is removed. */
    ASSERT_EQ(feed({rec(LOG_COMMIT, 9, 11, 0x300)}), 0);
    EXPECT_EQ(staged(), "9:40:1048592:0") << log();
    EXPECT_EQ(control(), "9:C:10/16384:11/768");
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
}

TEST_F(Stage, PutValueWritesOneControlRow)
{
    EXPECT_EQ(mvu_stage_put_value(7, "X", 42), 0);
    EXPECT_EQ(q("select lc_id||':'||trim(lc_state)||':'||lc_xid||':'||lc_start_loguid||':'||lc_start_logpos||':'||"
                "lc_logstream from mvu_control"),
              "7:X:-1:42:0:0");
    EXPECT_EQ(mvu_stage_in_work(), 0);
}

TEST_F(Stage, ACommitWhoseRecordsWereFilteredOutWritesNoControlRow)
{
    ASSERT_EQ(feed({rec(LOG_BEGIN, 8, 13, 0x100), rec(LOG_HINSERT, 8, 13, 0x200, kOther),
                    rec(LOG_COMMIT, 8, 13, 0x300)}),
              0);
    EXPECT_EQ(control(), "");
    EXPECT_EQ(staged(), "");
    /* A COMMIT of a transaction never seen: before the minimum checkpoint it
    ** is passed over, after it it is an error. */
    EXPECT_EQ(mvu_stage_commit(20000, 1, 9, 0x100), 0);
    EXPECT_EQ(log().find("ERROR"), std::string::npos);
    EXPECT_EQ(mvu_stage_commit(20000, 1, 13, 0x100), -1);
    EXPECT_NE(log().find("Attempting to commit a transaction which is not open"), std::string::npos);
}

TEST_F(Stage, TheHundredthUnforcedOperationCommits)
{
    /* The control row is the first operation and commits (the countdown
    ** starts at 0); then every 100th. */
    std::vector<Rec> recs = {rec(LOG_BEGIN, 5, 13, 0x100)};
    for (uint32_t i = 0; i < 99; i++) recs.push_back(rec(LOG_HINSERT, 5, 13, 0x200 + i * 0x40, kP1));
    ASSERT_EQ(feed(recs), 0);
    EXPECT_EQ(q("select count(*) from mvu_control"), "1");
    EXPECT_EQ(q("select count(*) from mvu_log_stage"), "0");
    EXPECT_EQ(mvu_stage_in_work(), 1);
    ASSERT_EQ(feed({rec(LOG_HINSERT, 5, 13, 0x3000, kP1)}), 0);
    EXPECT_EQ(q("select count(*) from mvu_log_stage"), "100");
    EXPECT_EQ(mvu_stage_in_work(), 0);
    /* A forced commit with no BEGIN WORK open commits nothing. */
    debug_set_flags(DBG_STAGER | DBG_MEDIUM);
    EXPECT_EQ(do_commit(1), 0);
    EXPECT_EQ(log().find("do_commit( committed )"), std::string::npos);
    EXPECT_EQ(mvu_stage_in_work(), 0);
}

TEST_F(Stage, TransactionIdsAtTheArraySizeAndOutOfRange)
{
    ASSERT_EQ(feed({rec(LOG_BEGIN, 5, 13, 0x100)}), 0);
    ASSERT_EQ(mvu_xid_size(), 100);
    /* xid 100 equals the size: the array grows, nothing is read past it. */
    ASSERT_EQ(feed({rec(LOG_HINSERT, 100, 13, 0x200, kP1), rec(LOG_COMMIT, 100, 13, 0x300)}), 0);
    EXPECT_EQ(mvu_xid_size(), 200);
    EXPECT_EQ(control(), "100:C:-1/-1:13/768");
    /* xid 40,000 is not a SMALLINT: refused, nothing staged. */
    ASSERT_EQ(feed({rec(LOG_BEGIN, 40000, 13, 0x400), rec(LOG_HINSERT, 40000, 13, 0x500, kP1),
                    rec(LOG_COMMIT, 40000, 13, 0x600)}),
              0);
    EXPECT_EQ(mvu_xid_size(), 200);
    EXPECT_EQ(control(), "100:C:-1/-1:13/768");
    EXPECT_EQ(staged(), "100:40:1048592:0");
    EXPECT_NE(log().find("Transaction id 40000 at 000D:00000:0500 is out of range"), std::string::npos) << log();
    /* The last id in range grows the array past it; the ids above it that
    ** the array now spans get nothing either. */
    ASSERT_EQ(feed({rec(LOG_BEGIN, 32767, 13, 0x700), rec(LOG_HINSERT, 32767, 13, 0x800, kP1),
                    rec(LOG_HINSERT, 32768, 13, 0x900, kP1), rec(LOG_COMMIT, 32768, 13, 0xA00),
                    rec(LOG_COMMIT, 32767, 13, 0xB00)}),
              0);
    EXPECT_EQ(mvu_xid_size(), 32800);
    EXPECT_EQ(control(), "100:C:-1/-1:13/768,32767:C:13/1792:13/2816");
    EXPECT_EQ(staged(), "100:40:1048592:0,32767:40:1048592:0");
    EXPECT_NE(log().find("Transaction id 32768 at 000D:00000:0900 is out of range"), std::string::npos) << log();
}

TEST_F(Stage, ARecordThatFailsToStageMarksItsTransactionE)
{
    /* The second record insert fails; xid 6 is staged whole. */
    set_faults("\"INSERT INTO mvu_log_stage\" PUT -271 0 1 SKIP 1\n");
    ASSERT_EQ(feed({rec(LOG_BEGIN, 5, 13, 0x100), rec(LOG_BEGIN, 6, 13, 0x110), rec(LOG_HINSERT, 5, 13, 0x200, kP1),
                    rec(LOG_HINSERT, 5, 13, 0x300, kP1), rec(LOG_HINSERT, 6, 13, 0x380, kP2),
                    rec(LOG_HINSERT, 5, 13, 0x400, kP1), rec(LOG_COMMIT, 5, 13, 0x500), rec(LOG_COMMIT, 6, 13, 0x600)}),
              0);
    EXPECT_EQ(control(), "5:E:13/256:13/1280,6:C:13/272:13/1536") << log();
    EXPECT_EQ(staged("ls_xid = 5"), "5:40:1048592:0,5:40:1048592:0");
    EXPECT_NE(log().find("\"lg_insert_stmt\" failed"), std::string::npos) << log();
    EXPECT_NE(log().find("Transaction xid 5 (lc_id 100) was not staged whole and will not be applied"),
              std::string::npos)
        << log();
}

/* Every column of every staged row, the record's bytes whole: records of
** several lengths (one longer than a put buffer's granule, one of an odd
** length) from two interleaved transactions and one rolled back, as the
** filter handed them on. The rows follow the records' order in ls_cnt. */
TEST_F(Stage, StagedRowsHoldEveryFieldAndTheRecordBytes)
{
    std::vector<Rec> recs = {rec(LOG_BEGIN, 5, 13, 0x100),
                             rec(LOG_BEGIN, 6, 13, 0x140),
                             rec(LOG_HINSERT, 5, 13, 0x200, kP1),
                             rec(LOG_HINSERT, 6, 13, 0x280, kP2, 61, 0x1),
                             rec(LOG_HDELETE, 5, 13, 0x300, kP3, 2000),
                             rec(LOG_BEGIN, 7, 14, 0x10),
                             rec(LOG_HINSERT, 7, 14, 0x20, kP1, 333),
                             rec(LOG_HUPDATE, 6, 14, 0x40, kP2, 128),
                             rec(LOG_COMMIT, 5, 14, 0x80),
                             rec(LOG_ROLLBACK, 7, 14, 0x90),
                             rec(LOG_HINSERT, 6, 14, 0xA0, kP1, 64),
                             rec(LOG_COMMIT, 6, 14, 0xB0)};
    /* Distinct bytes in every record's body. */
    for (size_t i = 0; i < recs.size(); i++)
        for (size_t o = 48; o < recs[i].b.size(); o++) recs[i].b[o] = (uint8_t)(o * 7 + i);
    std::map<uint32_t, int32_t> lc_ids;
    std::vector<log_record_ref_t> refs;
    for (Rec &r : recs) refs.push_back({r.logid, r.pos, 0, 0, 0, r.b.data()});
    for (size_t i = 0; i < refs.size(); i++) {
        ASSERT_EQ(log_record_exec(arc_log_stage_record, &refs[i], 1), 0);
        uint32_t xid = pg_ld32(recs[i].b.data(), 24);
        if (lc_id_of(xid) > 0) lc_ids[xid] = lc_id_of(xid);
    }
    std::string want;
    for (size_t i = 0; i < recs.size(); i++) {
        const uint8_t *b = recs[i].b.data();
        uint16_t type = 0;
        memcpy(&type, b + 6, 2);
        if (type <= LOG_ROLLBACK) continue;
        ASSERT_NE(refs[i].rec, nullptr) << i;
        uint32_t xid = pg_ld32(b, 24);
        std::string hex;
        for (uint8_t c : recs[i].b) {
            char h[3];
            snprintf(h, sizeof h, "%02X", c);
            hex += h;
        }
        if (!want.empty()) want += ",";
        want += std::to_string(lc_ids[xid]) + ":" + std::to_string(xid) + ":1:" + std::to_string(recs[i].logid) + ":" +
                std::to_string(recs[i].pos) + ":" + std::to_string((int32_t)pg_ld32(b, 8)) + ":" +
                std::to_string(type) + ":" + std::to_string(refs[i].partnum) + ":" +
                std::to_string((int32_t)refs[i].rowid) + ":" + std::to_string((int32_t)refs[i].link) + ":" + hex;
    }
    EXPECT_EQ(q("select ls_id||':'||ls_xid||':'||ls_logstream||':'||ls_loguniqid||':'||ls_logpos||':'||ls_flags||':'||"
                "ls_type||':'||ls_partnum||':'||ls_rowid||':'||ls_link||':'||hex(ls_record) from mvu_log_stage "
                "order by ls_cnt"),
              want)
        << log();
    EXPECT_EQ(q("select max(ls_cnt)-min(ls_cnt)+1 from mvu_log_stage"), "6");
    EXPECT_EQ(control(), "5:C:13/256:14/128,6:C:13/320:14/176,7:R:14/16:14/144") << log();
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
}

/* The record cursor opens with the first record and closes where the
** stager lets go of the table: at a stream change, before the work tables
** are dropped and at the close; staging goes on after each. */
TEST_F(Stage, TheRecordCursorClosesWhereTheStagerLetsGoOfItsTable)
{
    EXPECT_EQ(stage_cursor_is_open(MVU_RECORD_CURSOR), 0);
    ASSERT_EQ(feed({rec(LOG_BEGIN, 5, 13, 0x100), rec(LOG_HINSERT, 5, 13, 0x200, kP1)}), 0);
    EXPECT_EQ(stage_cursor_is_open(MVU_RECORD_CURSOR), 1);
    /* A stream change: the open transaction is rolled back, its row is in. */
    EXPECT_EQ(mvu_stage_reset_xids(), 0) << log();
    EXPECT_EQ(stage_cursor_is_open(MVU_RECORD_CURSOR), 0);
    EXPECT_EQ(do_commit(1), 0);
    /* Rolled back at the last record read. */
    EXPECT_EQ(control(), "5:R:13/256:13/512") << log();
    EXPECT_EQ(staged(), "5:40:1048592:0");
    ASSERT_EQ(feed({rec(LOG_BEGIN, 6, 14, 0x100), rec(LOG_HINSERT, 6, 14, 0x200, kP2),
                    rec(LOG_COMMIT, 6, 14, 0x300)}),
              0);
    EXPECT_EQ(stage_cursor_is_open(MVU_RECORD_CURSOR), 1);
    EXPECT_EQ(staged(), "5:40:1048592:0,6:40:1048608:0");
    /* Dropped and made again while the cursor was open. */
    EXPECT_EQ(mvu_stage_drop_tables(), 0) << log();
    EXPECT_EQ(stage_cursor_is_open(MVU_RECORD_CURSOR), 0);
    ASSERT_EQ(mvu_stage_setup(), 0) << log();
    ASSERT_EQ(mvu_stage_prepare(), 0) << log();
    ASSERT_EQ(feed({rec(LOG_BEGIN, 7, 14, 0x400), rec(LOG_HINSERT, 7, 14, 0x500, kP1),
                    rec(LOG_COMMIT, 7, 14, 0x600)}),
              0);
    EXPECT_EQ(staged(), "7:40:1048592:0");
    EXPECT_EQ(mvu_stage_close(), 0) << log();
    EXPECT_EQ(stage_cursor_is_open(MVU_RECORD_CURSOR), 0);
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
}

TEST_F(Stage, AFailedControlRowUpdateIsTriedAgain)
{
    put(5, LOG_HINSERT, kP1, 13, 0x200);
    set_faults("\"UPDATE mvu_control SET\" -244 0 3\n");
    EXPECT_EQ(mvu_stage_commit(5, 1, 13, 0x300), 0);
    EXPECT_EQ(count_in_log("Waiting for deadlock: mode=C, loguid=13, logpos=768, id=100"), 3u) << log();
    EXPECT_EQ(control(), "5:C:13/16:13/768");
    EXPECT_EQ(log().find("ERROR"), std::string::npos);
}

TEST_F(Stage, OpenTransactionsAtAStreamChangeAreRolledBack)
{
    int32_t existed = 0;
    ASSERT_EQ(mvu_name_setup(&existed), 0) << log();
    ASSERT_EQ(mvu_name_save(kP1, 0, "", "db", "o", "t", "", "db", "o", "t", 5, 1, 13, 0, 0, 100), 0);
    ASSERT_EQ(mvu_name_save(kP3, 0, "", "db", "o", "u", "", "db", "o", "u", 5, 2, 13, 0, 0, 100), 0);
    int32_t stream = -1;
    ASSERT_EQ(mvu_name_get_stream('P', 'I', &stream), 0);
    ASSERT_EQ(stream, 1);
    ASSERT_EQ(feed({rec(LOG_BEGIN, 5, 13, 0x100), rec(LOG_HINSERT, 5, 13, 0x200, kP1)}), 0);
    arc_log_info->cur = {1, 13, 0x900};
    ASSERT_EQ(mvu_name_get_stream('P', 'I', &stream), 0);
    EXPECT_EQ(stream, 2);
    EXPECT_EQ(control(), "5:R:13/256:13/2304") << log();
    EXPECT_EQ(mvu_xid_size(), 0);
    /* The close moves this stager's rows of its stream from I to S. */
    arc_log_info->stream = 2;
    EXPECT_EQ(mvu_stage_close(), 0) << log();
    EXPECT_EQ(q("select nt_partnum||':'||nt_state from mvu_restore order by nt_partnum"),
              std::to_string(kP1) + ":I," + std::to_string(kP3) + ":S");
}

TEST_F(Stage, BitsAreSetNeverAddedTwice)
{
    /* A row spanning space 1's checkpoint: its home record and a blob
    ** piece before the checkpoint, its remainder after it. */
    put(5, LOG_HUPDATE, kP1, 10, 0x4000, LS_F_BEFORE_ACP);
    put(5, LOG_PBINSERT, kP1, 10, 0x4100, LS_F_BEFORE_ACP);
    put(5, LOG_RUPDATE, kP1, 10, 0x6000);
    int32_t id = lc_id_of(5);
    ASSERT_EQ(id, 100);
    ASSERT_EQ(do_commit(1), 0);
    /* The piece compensated twice: its bit once. */
    for (int i = 0; i < 2; i++) {
        int32_t cnt = 2;
        sqlvar in = stage_int(&cnt);
        ASSERT_EQ(mvu_stage_begin_work(), 0);
        stage_execute("clr_update", &in, 1);
        ASSERT_EQ(stage_sqlcode(), 0) << log();
        ASSERT_EQ(do_commit(1), 0);
    }
    EXPECT_EQ(staged("ls_cnt = 2"), "5:38:1048592:60000000");
    /* The spanning mark adds only the bit that is clear, however often. */
    for (int i = 0; i < 2; i++) ASSERT_EQ(Reset_Spanning_Rows(id, 1), 0) << log();
    EXPECT_EQ(staged(), "5:73:1048592:70000000,5:38:1048592:70000000,5:74:1048592:0") << log();
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
}

TEST_F(Stage, APartnumsPageBitsStayInItsSpace)
{
    constexpr int32_t kEdge = (1 << 20) | 0xFFFFF;
    put(5, LOG_RINSERT, kEdge, 13, 0x50);
    put(5, LOG_HINSERT, kEdge, 13, 0x60);
    int32_t id = lc_id_of(5);
    ASSERT_EQ(do_commit(1), 0);
    /* Space 2 has none of these records. */
    ASSERT_EQ(Reset_Spanning_Rows_Dbspace_rb(2, id), 0) << log();
    EXPECT_EQ(q("select count(*) from mvu_log_stage where ls_flags <> 0"), "0");
    /* The grouping finds them in space 1: the piece before the first whole
    ** record is marked. */
    ASSERT_EQ(Reset_Spanning_Rows(id, 0), 0) << log();
    EXPECT_EQ(staged(), "5:44:" + std::to_string(kEdge) + ":20000000,5:40:" + std::to_string(kEdge) + ":0");
    EXPECT_TRUE(sent("SELECT  UNIQUE trunc(ls_partnum/1048576)  FROM mvu_log_stage  WHERE  ls_id = 100"));
}

TEST_F(Stage, SpanningRows)
{
    struct Case {
        const char *name;
        uint16_t home;
        bool rollback;
        const char *want; /* type:flags in ls_cnt order */
    };
    const Case cases[] = {
        /* The home record before the checkpoint, its remainder after: the
        ** records from the home up to the remainder are marked. */
        {"home found", LOG_HUPDATE, false, "73:70000000,38:70000000,74:0"},
        {"home HDELETE left alone", LOG_HDELETE, false, "41:40000000,38:40000000,74:0"},
        /* At rollback the records after the checkpoint before its first
        ** whole record are marked. */
        {"rollback marks", LOG_HUPDATE, true, "73:40000000,38:40000000,74:20000000"},
    };
    uint32_t xid = 5;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put(xid, c.home, kP1, 10, 0x4000, LS_F_BEFORE_ACP);
        put(xid, LOG_PBINSERT, kP1, 10, 0x4100, LS_F_BEFORE_ACP);
        put(xid, LOG_RUPDATE, kP1, 10, 0x6000);
        int32_t id = lc_id_of(xid);
        ASSERT_EQ(do_commit(1), 0);
        ASSERT_EQ(Reset_Spanning_Rows(id, c.rollback ? 0 : 1), 0) << log();
        EXPECT_EQ(q("select ls_type||':'||printf('%X',ls_flags) from mvu_log_stage where ls_id = " +
                    std::to_string(id) + " order by ls_cnt"),
                  c.want);
        xid++;
    }
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
}

TEST_F(Stage, CompensationRecordsThatNeedNoLookup)
{
    /* CLR rows: partnum, rowid = the undone position, link = its log. */
    struct Case {
        const char *name;
        bool commit;
        uint32_t clr_log, clr_pos, undo_log, undo_pos;
        bool hupaft_after; /* the transaction has an HUPAFT after the undone position */
        const char *want;  /* types left */
    };
    const Case cases[] = {
        {"class 1 at commit: nothing", true, 10, 0x4000, 10, 0x3000, true, "42,43,62"},
        {"class 2 at commit: the following HUPAFT and the CLR", true, 11, 0x100, 10, 0x6000, true, "42"},
        {"class 2 at commit without an HUPAFT: the CLR alone", true, 11, 0x100, 10, 0x6000, false, "42,40"},
        {"class 2 at rollback: nothing", false, 11, 0x100, 10, 0x6000, true, "42,43,62"},
        {"class 3 at rollback: nothing", false, 11, 0x100, 10, 0x1000, true, "42,43,62"},
    };
    uint32_t xid = 5;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM mvu_log_stage");
        mvu_admin_set_connection();
        put(xid, LOG_HUPBEF, kP1, 10, 0x5800);
        put(xid, c.hupaft_after ? LOG_HUPAFT : LOG_HINSERT, kP1, 10, 0x6200);
        put(xid, LOG_CLR, kP1, c.clr_log, c.clr_pos, 0, (int32_t)c.undo_pos, (int32_t)c.undo_log);
        ASSERT_EQ(mvu_xid_mark_clr(xid), 0);
        ASSERT_EQ(do_commit(1), 0);
        EXPECT_EQ(mvu_stage_clr_compress(xid, c.commit ? 1 : 0), 0) << log();
        EXPECT_EQ(q("select group_concat(ls_type) from (select ls_type from mvu_log_stage order by ls_cnt)"),
                  c.want);
        xid++;
    }
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
}

TEST_F(Stage, ATransactionWithoutCompensationRecordsOpensNoCursor)
{
    debug_set_flags(DBG_STAGER | DBG_LOW);
    ASSERT_EQ(feed({rec(LOG_BEGIN, 5, 13, 0x100), rec(LOG_HINSERT, 5, 13, 0x200, kP1),
                    rec(LOG_ROLLBACK, 5, 13, 0x300)}),
              0);
    EXPECT_EQ(log().find("mvu_stage_clr_compress"), std::string::npos);
    size_t before = statement_count();
    EXPECT_EQ(mvu_stage_clr_compress(5, 1), 0);
    EXPECT_EQ(statement_count(), before);
    EXPECT_EQ(control(), "5:R:13/256:13/768");
}

TEST_F(Stage, ThePointInTimeStopsTheStream)
{
    arc_log_info->stop_time = 999999;
    EXPECT_EQ(feed({rec(LOG_HINSERT, 5, 13, 0x200, kP1), rec(LOG_COMMIT, 5, 13, 0x300),
                    rec(LOG_HINSERT, 5, 13, 0x400, kP1)}),
              1);
    EXPECT_EQ(arc_log_info->stop.logid, 13);
    EXPECT_NE(log().find("reached logid:13 page:0x00000 offset:0x0300"), std::string::npos) << log();
    EXPECT_EQ(control(), "5:B:-1/-1:0/0");
}

} // namespace

/* ---- the stager driver over mkarchive logs ---- */

namespace {

const std::string kMaker = std::string(TRV_BIN_DIR) + "/mkarchive";

/* What the logical restore's stager runs: the tables registered as the
** table restore registers them, the storage spaces' checkpoints loaded
** from the saved tape-control pages of the archive, then set-up, filter,
** statements, the scan of the logical-mode tape device with the STAGE
** executor, and the close. 0 when every step went through. */
int stager_driver(const std::string &out, const std::string &work, const std::vector<int32_t> &tables,
                  uint32_t ckp_log, uint32_t ckp_pos)
{
    /* Nothing of the fixture's own filter and spaces. */
    arc_log_filter_free();
    for (int i = 1; i < 4; i++) arc_dbspace_table[i] = nullptr;
    arc_config_defaults();
    snprintf(arc_config.storage_dir, sizeof arc_config.storage_dir, "%s", work.c_str());
    arc_flags = 0;
    arc_page_size = 4096;
    if (arc_init(1) == nullptr) return 10;
    /* The archive's control pages, saved as the page scan saves them. */
    std::string vol = trvtest::read_file(out + "/alpha_0_L0");
    if (vol.empty()) return 20;
    for (size_t at = 0; at + 4096 <= vol.size(); at += 4096) {
        uint8_t *p = (uint8_t *)vol.data() + at;
        if (arc_pg_is_tape(p) && (arc_pg_flags(p) & 0x4000) != 0 && arc_save_control_page(p, 4096) != 0) return 11;
    }
    if (arc_read_tape_control() != 0) return 12;
    int32_t existed = 0;
    if (mvu_name_setup(&existed) != 0) return 13;
    for (int32_t partnum : tables)
        if (mvu_name_save(partnum, 0, "", "db", "owner", "t", "", "db", "owner", "t", (int32_t)ckp_log, 1,
                          (int32_t)ckp_log, (int32_t)ckp_pos, 0, 100) != 0)
            return 14;
    if (mvu_stage_setup() != 0) return 15;
    if (arc_log_filter_setup(nullptr) != (int32_t)tables.size()) return 16;
    if (mvu_stage_prepare() != 0) return 17;
    setenv("QRV_SARNEL_FILE_PREFIX", "alpha_0", 1);
    arc_flags = ARC_F_TAPE | ARC_F_LTAPEDEV_DIR;
    arc_config.tapeblk = arc_config.ltapeblk = 32768;
    snprintf(arc_config.ltapedev, sizeof arc_config.ltapedev, "%s/", out.c_str());
    arc_select_device();
    if (arc_log_scan(arc_log_stage_record) < 0) return 18;
    if (mvu_stage_close() != 0) return 19;
    return 0;
}

TEST_F(Stage, TheDriverStagesAnArchivedLog)
{
    constexpr int32_t kA = (1 << 20) | 0x10, kB = (1 << 20) | 0x20, kC = (1 << 20) | 0x30;
    auto hex = [](int32_t v) { return "0x" + [&] { char b[16]; snprintf(b, sizeof b, "%X", (unsigned)v); return std::string(b); }(); };
    std::string desc = "block 32768\nform dir\nspace 1\nchunk 1 space=1 units=64 path=c1\n"
                       "checkpoint space=1 log=17 pos=@ckp oldest=17\nlog id=17\n"
                       "record BEGIN xid=3 label=ckp\n"
                       "record HINSERT xid=3 partnum=" + hex(kA) + " rowid=0x101 text=first\n"
                       "record HINSERT xid=3 partnum=" + hex(kC) + " rowid=0x102\n"
                       "record BEGIN xid=4\n"
                       "record HDELETE xid=4 partnum=" + hex(kB) + " rowid=0x201\n"
                       "record COMMIT xid=3\n"
                       "record ROLLBACK xid=4\n"
                       "record BEGIN xid=5\n"
                       "record HINSERT xid=5 partnum=" + hex(kA) + " rowid=0x301\n"
                       "record BEGIN xid=6\n"
                       "record HINSERT xid=6 partnum=" + hex(kC) + " rowid=0x401\n"
                       "record COMMIT xid=6\n";
    trvtest::write_file(dir.file("a.desc"), desc);
    auto made = trvtest::run_program({kMaker, "make", dir.file("a.desc"), dir.file("out")});
    ASSERT_EQ(made.status, 0) << made.err;
    /* The checkpoint: the first record's position. */
    uint32_t ckp_log = 17, ckp_pos = 24;
    mvu_admin_reset();
    std::string out = dir.file("out"), work = dir.file("w");
    std::filesystem::create_directories(work);
    auto r = trvtest::run_in_child(
        [&] {
            int rc = stager_driver(out, work, {kA, kB}, ckp_log, ckp_pos);
            msg_log_close();
            return rc;
        },
        "", 120);
    std::string l = log();
    ASSERT_EQ(r.status, 0) << r.err << l;
    /* The records' positions as the maker laid them out. */
    std::vector<uint32_t> pos;
    std::istringstream in(trvtest::read_file(out + "/logrecords"));
    uint32_t id, page, off, type, xid, len;
    while (in >> id >> page >> off >> type >> xid >> len) pos.push_back(page << 12 | off);
    ASSERT_EQ(pos.size(), 12u);
    auto p = [&](int i) { return std::to_string(pos[(size_t)i]); };
    /* xid 3 commits, 4 rolls back, 5 is open at the close (rolled back at
    ** the last record read), 6 staged nothing. */
    EXPECT_EQ(control(), "3:C:17/" + p(0) + ":17/" + p(5) + ",4:R:17/" + p(3) + ":17/" + p(6) + ",5:R:17/" + p(7) +
                             ":17/" + p(11))
        << l;
    EXPECT_EQ(q("select ls_xid||':'||ls_type||':'||ls_partnum||':'||ls_rowid||':'||ls_logpos||':'||ls_flags||':'||"
                "length(ls_record) from mvu_log_stage order by ls_cnt"),
              "3:40:" + std::to_string(kA) + ":257:" + p(1) + ":0:" + std::to_string(64 + 5) + ",4:41:" +
                  std::to_string(kB) + ":513:" + p(4) + ":0:64,5:40:" + std::to_string(kA) + ":769:" + p(8) + ":0:64");
    EXPECT_EQ(q("select nt_state from mvu_restore"), "S,S");
    EXPECT_EQ(l.find("ERROR"), std::string::npos) << l;
}

} // namespace
