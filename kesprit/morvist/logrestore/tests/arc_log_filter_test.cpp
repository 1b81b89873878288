/*
** The record filter and the stager's transaction array without SQL: the
** filter is built from an entry array over storage spaces whose archive
** checkpoints the tests choose, and records of every kind the filter acts
** on are built byte by byte and put through it.
*/
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/logrestore/arc_log_filter.h"
#include "kesprit/morvist/logrestore/mvu_xid.h"
#include "kesprit/morvist/tablerestore/mvu_sqlopt.h"
#include "testsupport/trv_test.h"

namespace {

/* Three restored tables: two in space 1, one in space 2; space 3 has no
** descriptor. */
constexpr int32_t kP1 = (1 << 20) | 0x10;
constexpr int32_t kP2 = (1 << 20) | 0x20;
// Space 2 puts this above kP1 and kP2, so it is the filter's highest partnum and kP3 + 1 lies just
// outside the range.
constexpr int32_t kP3 = (2 << 20) | 0x05;
constexpr int32_t kP9 = (3 << 20) | 0x05; /* a space without a descriptor */

/* Record image: every 4-byte word from offset 28 holds 0xA000 + its offset,
** so each field read shows where it was read from. */
std::vector<uint8_t> record(uint16_t type, uint32_t len, int32_t partnum, uint32_t xid = 7, uint32_t flags = 0,
                            int16_t subsys = 0, uint16_t distance = 0)
{
    // The buffer never falls below 28 bytes, so the header writes up to the xid at offset 24 stay
    // inside it, while the length word still says len.
    std::vector<uint8_t> r(len < 28 ? 28 : len, 0);
    // A word that would cross the end is left out. The word at offset 44 holds 0xA02C, so an
    // expected rowid of 0xA02C means it was read from offset 44.
    for (uint32_t o = 28; o + 4 <= len; o += 4) pg_st32(r.data(), o, 0xA000 + o);
    pg_st32(r.data(), 0, len);
    memcpy(&r[4], &distance, 2);
    memcpy(&r[6], &type, 2);
    pg_st32(r.data(), 8, flags);
    memcpy(&r[12], &subsys, 2);
    pg_st32(r.data(), 24, xid);
    // Written after the fill, so it replaces the pattern word at offset 36. A record under 40
    // bytes has no room for a partnum.
    if (len >= 40) pg_st32(r.data(), 36, (uint32_t)partnum);
    return r;
}

struct FilterTest : ::testing::Test {
    trvtest::TempDir t;
    dbspace_desc_t spaces[3] = {};

    void SetUp() override
    {
        msg_log_close();
        msg_set_log_path(t.file("log").c_str());
        msg_set_console_echo(0);
        debug_reset();
        arc_log_info = nullptr;
        arc_log_dump_mode = 0;
        // The truncate switch is global to the process, so it is reset both here and in TearDown.
        MVU_SQLSetTruncate(0);
        spaces[1].number = 1;
        // Space 1's checkpoint is at log 10, 0x5000 and space 2's at log 12, 0x1000. A record in
        // log 11 is therefore after the first and before the second, and many tests depend on
        // that.
        spaces[1].logpos[0] = 10;
        spaces[1].logpos[1] = 0x5000;
        spaces[2].number = 2;
        spaces[2].logpos[0] = 12;
        spaces[2].logpos[1] = 0x1000;
        arc_dbspace_table[1] = &spaces[1];
        arc_dbspace_table[2] = &spaces[2];
        arc_dbspace_table[3] = nullptr;
        build();
    }
    void TearDown() override
    {
        // The filter and the transaction array are global, and the descriptor table points into
        // this fixture; whatever stayed behind would reach the next test.
        arc_log_filter_free();
        mvu_xid_free();
        arc_dbspace_table[1] = arc_dbspace_table[2] = nullptr;
        MVU_SQLSetTruncate(0);
        msg_log_close();
    }
    void build()
    {
        arc_log_filter_free();
        log_filter_entry_t e[3] = {};
        /* Out of order on purpose: the set-up sorts. */
        e[0].partnum = kP3;
        e[1].partnum = kP1;
        e[2].partnum = kP2;
        strcpy(e[0].table, "three");
        strcpy(e[1].table, "one");
        strcpy(e[2].table, "two");
        for (auto &x : e) strcpy(x.database, "db");
        ASSERT_EQ(log_filter_setup_entries(e, 3), 0);
        ASSERT_NE(arc_log_info, nullptr);
        /* The positions the device layer fills for the stream. */
        arc_log_info->crp = arc_log_info->crp_copy = {1, 12, 0x8000};
        arc_log_info->min_acp = {1, 10, 0x5000};
        arc_log_info->stream = 1;
    }
    std::string log() { return trvtest::file_exists(t.file("log")) ? trvtest::read_file(t.file("log")) : ""; }
};

// What partn_dropped leaves behind: rc 0 hands the record on and 1 refuses it. The other fields
// show how far it got before deciding.
struct Answer {
    int32_t rc;
    int32_t partnum;
    uint32_t rowid, link;
    uint32_t flags;
};

// The reference starts with -5, 0xdead and 0xbeef, so a field that still holds its start value was
// not written. rec cannot be const, because the filter sets and clears the mark bit in the record
// itself.
Answer run(std::vector<uint8_t> &rec, uint32_t logid = 11, uint32_t pos = 0x100)
{
    log_record_ref_t ref = {logid, pos, -5, 0xdead, 0xbeef, rec.data()};
    Answer a;
    a.rc = partn_dropped(&ref);
    a.partnum = ref.partnum;
    a.rowid = ref.rowid;
    a.link = ref.link;
    a.flags = pg_ld32(rec.data(), 8);
    return a;
}

TEST_F(FilterTest, TableOfRecords)
{
    /* xid 3 begun before the kept common rollforward point, with staged
    ** records; xid 4 begun after it; xid 7 has a zeroed entry (never begun);
    ** xids above 32767 have none. */
    ASSERT_EQ(mvu_xid_begin(3, 1, 11, 0x10), 0);
    // One staged record for xid 3, which is what separates its CLR cases from those of xid 4,
    // where none is staged and the CLR is refused.
    mvu_xid_count_next(3);
    // Log 12 at 0x9000 is past the rollforward point at 0x8000, so xid 4 counts as begun after it.
    ASSERT_EQ(mvu_xid_begin(4, 1, 12, 0x9000), 0);
    const uint32_t kLink = 0xbeef; /* left as it was */
    // The expected values are rc, partnum, rowid, link and flags. A refusal that still shows -5
    // and 0xdead was decided before the record's fields were taken; one with a partnum and rowid
    // was decided after. For HINSERT the rowid comes from offset 44 and the link from 52, while
    // PBINSERT has them at 48 and 56. PBDELETE, HUPBEF, RDELETE and RUPBEF also depend on the
    // transaction: they pass when it has no entry or began before the point.
    struct Case {
        const char *name;
        std::vector<uint8_t> rec;
        Answer want;
    } cases[] = {
        {"BEGIN", record(1, 44, kP9), {0, 0, 0, 0, 0}},
        {"COMMIT", record(2, 44, kP9), {0, 0, 0, 0, 0}},
        {"ROLLBACK of a table not restored", record(3, 48, 99), {0, 0, 0, 0, 0}},
        {"HINSERT", record(40, 56, kP1), {0, kP1, 0xA02C, 0xA034, 0}},
        {"HDELETE of only-home-rows", record(41, 56, kP1, 7, 0x2000000), {0, kP1, 0xA02C, 0xA034, 0x2000000}},
        {"HUPAFT of only-home-rows", record(43, 56, kP1, 7, 0x2000000), {1, -5, 0xdead, kLink, 0x2000000}},
        {"RINSERT", record(44, 56, kP2), {0, kP2, 0xA02C, 0xA034, 0}},
        {"RUPAFT", record(47, 56, kP2), {0, kP2, 0xA02C, 0xA034, 0}},
        {"never handed on", record(40, 56, kP1, 7, 0x80000), {1, -5, 0xdead, kLink, 0x80000}},
        {"ADDITEM", record(28, 56, kP1), {1, -5, 0xdead, kLink, 0}},
        {"DELITEM", record(29, 56, kP1), {1, -5, 0xdead, kLink, 0}},
        {"subsystem 1", record(40, 56, kP1, 7, 0, 1), {1, -5, 0xdead, kLink, 0}},
        {"PBINSERT", record(38, 60, kP1), {0, kP1, 0xA030, 0xA038, 0}},
        {"PBDELETE without an entry", record(39, 60, kP1, 40000), {0, kP1, 0xA030, 0xA038, 0}},
        {"PBDELETE of a zeroed entry", record(39, 60, kP1, 7), {1, kP1, 0xA030, 0xA038, 0}},
        {"PBDELETE begun before the point", record(39, 60, kP1, 3), {0, kP1, 0xA030, 0xA038, 0}},
        {"PBDELETE begun after the point", record(39, 60, kP1, 4), {1, kP1, 0xA030, 0xA038, 0}},
        {"HUPBEF begun before the point", record(42, 48, kP1, 3), {0, kP1, 0xA02C, 0xA02C, 0}},
        {"RDELETE begun after the point", record(45, 48, kP1, 4), {1, kP1, 0xA02C, 0xA02C, 0}},
        {"RUPBEF without an entry", record(46, 48, kP2, 0xffffffffu), {0, kP2, 0xA02C, 0xA02C, 0}},
        {"HUPDATE", record(73, 52, kP1), {0, kP1, 0xA02C, 0xA030, 0}},
        {"RUPDATE", record(74, 52, kP2), {0, kP2, 0xA02C, 0xA030, 0}},
        {"PNCOMPDICTADD", record(132, 40, kP1), {0, kP1, 0, 0, 0}},
        {"CLR of 48 bytes", record(62, 48, kP1, 3, 0, 0, 1), {1, 0, 0, kLink, 0}},
        {"CLR with staged records", record(62, 56, kP1, 3, 0, 0, 1), {0, kP1, 0xA01C, 10, 0}},
        {"CLR without staged records", record(62, 56, kP1, 4, 0, 0, 1), {1, 0, 0, kLink, 0}},
        {"CLR of a table not restored", record(62, 56, kP1 + 1, 3, 0, 0, 1), {1, 0, 0, kLink, 0}},
        {"checkpoint", record(66, 56, kP1), {1, 0, 0, kLink, 0}},
        {"a table not restored", record(40, 56, kP1 + 8), {1, kP1 + 8, 0xA02C, 0xA034, 0}},
        {"below the lowest", record(40, 56, 5), {1, 5, 0xA02C, 0xA034, 0}},
        {"above the highest", record(40, 56, kP3 + 1), {1, kP3 + 1, 0xA02C, 0xA034, 0}},
        {"before its space's checkpoint: marked", record(40, 56, kP3), {0, kP3, 0xA02C, 0xA034, 0x40000000}},
        {"in a space without a descriptor", record(40, 56, kP9), {1, kP9, 0xA02C, 0xA034, 0}},
        {"a mark from the log is cleared", record(40, 56, kP1, 7, 0x40000000), {0, kP1, 0xA02C, 0xA034, 0}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs at the default log 11, before the point, so none of them clears it for
        // the cases that follow.
        Answer a = run(c.rec);
        EXPECT_EQ(a.rc, c.want.rc);
        EXPECT_EQ(a.partnum, c.want.partnum);
        EXPECT_EQ(a.rowid, c.want.rowid);
        EXPECT_EQ(a.link, c.want.link);
        EXPECT_EQ(a.flags, c.want.flags);
    }
    // Only xid 3 had a CLR handed on; the refused one of xid 4 leaves no mark.
    EXPECT_EQ(mvu_xid_has_clr(3), 1);
    EXPECT_EQ(mvu_xid_has_clr(4), 0);
    // The current position follows the records, and all of them were put through at this one.
    EXPECT_EQ(arc_log_info->cur.logid, 11);
    EXPECT_EQ(arc_log_info->cur.pos, 0x100);
    // The 48-byte CLR is refused quietly, unlike the 36- and 28-byte ones in the next test.
    EXPECT_EQ(log().find("too short"), std::string::npos) << log();
}

// Several lengths are one byte under what the kind needs: 59 for PBINSERT, which passes at 60 in
// the table above, 55 for HINSERT, 47 for HUPBEF and 51 for HUPDATE.
TEST_F(FilterTest, ShortRecordsAreRefusedWithAWarning)
{
    struct Case {
        uint16_t type;
        uint32_t len;
        const char *name;
    } cases[] = {
        {1, 40, "BEGIN"},     {2, 43, "COMMIT"},    {13, 39, "ERASE"},   {38, 59, "PBINSERT"},
        {39, 56, "PBDELETE"}, {40, 55, "HINSERT"},  {42, 47, "HUPBEF"},  {73, 51, "HUPDATE"},
        {132, 36, "PNCOMPDICTADD"}, {62, 36, "CLR"}, {62, 28, "CLR"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto rec = record(c.type, c.len, kP1, 3);
        // The message splits the position at 12 bits: 0x3004 is page 3, offset 4, so log 0x1A
        // prints as 001A:00003:0004.
        Answer a = run(rec, 0x1A, 0x3004);
        EXPECT_EQ(a.rc, 1);
        char want[120];
        snprintf(want, sizeof want, "Log record %s at 001A:00003:0004 too short (%u bytes)", c.name, (unsigned)c.len);
        EXPECT_NE(log().find(want), std::string::npos) << want << "\n" << log();
    }
    // The short ERASE must not count as a drop, since its partnum field is cut off.
    EXPECT_EQ(arc_log_info->ndropped, 0);
}

TEST_F(FilterTest, PassingTheCommonRollforwardPointClearsItForGood)
{
    auto before = record(40, 56, kP3);
    Answer b = run(before, 11, 0x100); /* before space 2's checkpoint: handed on, marked */
    EXPECT_EQ(b.rc, 0);
    EXPECT_EQ(b.flags, 0x40000000u);
    auto at = record(40, 56, kP3);
    // The point itself does not count as passed; the next record, one position further, does.
    EXPECT_EQ(run(at, 12, 0x8000).rc, 0); /* at the point: after the checkpoint */
    EXPECT_EQ(arc_log_info->crp.logid, 12);
    auto beyond = record(40, 56, kP3, 7, 0x40000000);
    Answer a = run(beyond, 12, 0x8001);
    EXPECT_EQ(a.rc, 0);
    // Beyond the point the marking step is skipped, so a mark already in the record stays. Before
    // the point it would have been cleared or set according to the space's checkpoint.
    EXPECT_EQ(a.flags, 0x40000000u); /* left unchanged */
    EXPECT_EQ(arc_log_info->crp.logid, 0);
    EXPECT_EQ(arc_log_info->crp.pos, 0);
    EXPECT_EQ(arc_log_info->crp_copy.logid, 12); /* the kept copy stays */
    /* From now on only membership decides, and nothing is marked. */
    auto early = record(40, 56, kP3);
    // This is the same table and position as the first record, which came back marked. Going back
    // to an earlier log does not bring the point back.
    a = run(early, 11, 0x100);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.flags, 0u);
    auto nodesc = record(40, 56, kP9);
    EXPECT_EQ(run(nodesc, 13, 0).rc, 1);
}

TEST_F(FilterTest, MarksBeforeAndAfterASpacesCheckpoint)
{
    // These go straight to the marking step, without the membership test. The log is compared
    // before the position: log 9 at 0xfffff is still before log 10 at 0x5000. Only the mark bit
    // changes, so flags 0x2 become 0x40000002. Without a descriptor the answer is 1 and the flags
    // stay as they came.
    struct Case {
        int32_t partnum;
        uint32_t logid, pos, flags_in;
        int32_t rc;
        uint32_t flags_out;
    } cases[] = {
        {kP1, 10, 0x4fff, 0, 0, 0x40000000},  {kP1, 10, 0x5000, 0x40000000, 0, 0},
        {kP1, 9, 0xfffff, 0x2, 0, 0x40000002}, {kP3, 11, 0x100, 0, 0, 0x40000000},
        {kP3, 12, 0x1001, 0x40000000, 0, 0},  {kP9, 1, 0, 0x40000000, 1, 0x40000000},
    };
    for (const Case &c : cases) {
        auto rec = record(40, 56, c.partnum, 7, c.flags_in);
        log_record_ref_t ref = {c.logid, c.pos, c.partnum, 0, 0, rec.data()};
        EXPECT_EQ(partn_mark_before_acp(&ref), c.rc) << c.partnum << " " << c.logid;
        EXPECT_EQ(pg_ld32(rec.data(), 8), c.flags_out) << c.partnum << " " << c.logid;
    }
    // A record exactly at the checkpoint is neither before nor after it: both functions answer 0
    // for 0x5000.
    EXPECT_EQ(log_before_space_acp(kP1, 10, 0x4fff), 1);
    EXPECT_EQ(log_before_space_acp(kP1, 10, 0x5000), 0);
    EXPECT_EQ(log_after_space_acp(kP1, 10, 0x5000), 0);
    EXPECT_EQ(log_after_space_acp(kP1, 10, 0x5001), 1);
    // With no descriptor there is no checkpoint to be after, however late the log.
    EXPECT_EQ(log_after_space_acp(kP9, 99, 0), 0);
    EXPECT_EQ(log_before_min_acp(10, 0x4fff), 1);
    EXPECT_EQ(log_before_min_acp(10, 0x5000), 0);
    EXPECT_EQ(log_before_crp(12, 0x7fff), 1);
    EXPECT_EQ(log_before_crp(12, 0x8000), 0);
    EXPECT_EQ(log_filter_stream(), 1);
}

TEST_F(FilterTest, DropsRollBackAndCommit)
{
    // Log 12 at 0x2000 lies past space 2's checkpoint at 0x1000 and short of the point at 0x8000,
    // so the answer turns on membership alone and the probe does not clear the point.
    auto ins = [&](int32_t p) {
        auto r = record(40, 56, p);
        return run(r, 12, 0x2000).rc; /* after both checkpoints, before the point */
    };
    /* A drop then its rollback puts the table back. */
    auto erase = record(13, 40, kP2, 5);
    // The default position in log 11 is after space 1's checkpoint, so this drop counts. The drop
    // record itself is not handed on.
    Answer a = run(erase);
    EXPECT_EQ(a.rc, 1);
    EXPECT_EQ(a.partnum, kP2);
    EXPECT_EQ(arc_log_info->ndropped, 1);
    EXPECT_EQ(ins(kP2), 1);
    // Drops are settled by transaction: a commit of xid 6 must leave the one made by xid 5
    // pending.
    EXPECT_EQ(arc_partn_dropped_commit(6), 0); /* another transaction */
    EXPECT_EQ(ins(kP2), 1);
    EXPECT_EQ(arc_partn_dropped_rollback(5), 0);
    EXPECT_EQ(arc_log_info->ndropped, 0);
    EXPECT_EQ(ins(kP2), 0);
    // The message is written at commit, so a drop that was rolled back leaves no trace in the log.
    EXPECT_EQ(log().find("log replay disabled"), std::string::npos);
    /* A rename then its commit takes it out for good. */
    auto rename = record(75, 40, kP1, 6);
    EXPECT_EQ(run(rename).rc, 1);
    EXPECT_EQ(arc_partn_dropped_commit(6), 0);
    // The count covers pending drops only. After the commit it is 0 again, yet the table stays out
    // of the filter.
    EXPECT_EQ(arc_log_info->ndropped, 0);
    EXPECT_NE(log().find("Rename Table on one partnum 0x100010, log replay disabled."), std::string::npos) << log();
    // Nothing is pending for xid 6 any more, so a late rollback cannot bring the table back.
    EXPECT_EQ(arc_partn_dropped_rollback(6), 0);
    EXPECT_EQ(ins(kP1), 1);
    /* Dropping it again changes nothing. */
    EXPECT_EQ(partn_drop_add(kP1, 8, 13), 1);
    EXPECT_EQ(arc_log_info->ndropped, 0);
    /* A drop before the table's archive checkpoint leaves the list alone. */
    auto early = record(81, 40, kP3, 9);
    // Log 11 is before space 2's checkpoint in log 12. The record is refused as usual, but kP3
    // stays in the filter.
    EXPECT_EQ(run(early, 11, 0x100).rc, 1);
    EXPECT_EQ(arc_log_info->ndropped, 0);
    EXPECT_EQ(ins(kP3), 0);
    /* A table not restored is not put on the list. */
    auto other = record(93, 40, kP1 + 8, 9);
    EXPECT_EQ(run(other).rc, 1);
    EXPECT_EQ(arc_log_info->ndropped, 0);
    /* The other entries are untouched and still found. */
    EXPECT_EQ(ins(kP2), 0);
    EXPECT_EQ(ins(kP3), 0);
    /* Past the common rollforward point every drop counts. */
    auto past = record(40, 56, kP2);
    // Log 13 is past the point and clears it. The kP3 drop at 11:0x100, ignored above, is then
    // counted when it is put through again at the same position.
    EXPECT_EQ(run(past, 13, 0).rc, 0);
    auto late = record(81, 40, kP3, 9);
    EXPECT_EQ(run(late, 11, 0x100).rc, 1);
    EXPECT_EQ(arc_log_info->ndropped, 1);
    EXPECT_NE(log().find("partnum"), std::string::npos);
}

TEST_F(FilterTest, TruncateIsHandedOnWhenRecoveryContinues)
{
    MVU_SQLSetTruncate(1);
    auto tr = record(119, 40, kP1, 5);
    // With the switch on, TRUNCATE of a restored table passes to the stager and is not taken for a
    // drop. The membership test still applies, as the next record shows.
    EXPECT_EQ(run(tr).rc, 0);
    auto other = record(119, 40, kP1 + 8, 5);
    EXPECT_EQ(run(other).rc, 1);
    /* A PTRUNCATE (118) of a restored table is never handed on, nor taken
    ** for a drop: only its TRUNCATE (119) reaches the stager. */
    auto begun = record(118, 40, kP1, 5);
    EXPECT_EQ(run(begun).rc, 1);
    EXPECT_EQ(arc_log_info->ndropped, 0);
    MVU_SQLSetTruncate(0);
    auto tr2 = record(119, 40, kP1, 5);
    EXPECT_EQ(run(tr2).rc, 1);
    // With the switch off, the same record type is refused and listed as a drop, so the table's
    // later records are refused too.
    EXPECT_EQ(arc_log_info->ndropped, 1);
}

TEST_F(FilterTest, KindNamesAndAccessors)
{
    EXPECT_STREQ(partn_drop_kind_name(75), "Rename Table");
    EXPECT_STREQ(partn_drop_kind_name(82), "Reset Table");
    EXPECT_STREQ(partn_drop_kind_name(93), "Alter Table");
    EXPECT_STREQ(partn_drop_kind_name(13), "Drop Table");
    EXPECT_STREQ(partn_drop_kind_name(81), "Drop Table");
    // The top bit is set to show that the flags are widened without a sign: the result is
    // positive, which keeps -1 free to mean that there is no record.
    auto rec = record(43, 56, kP1, 7, 0x80000002u);
    log_record_ref_t ref = {1, 0, 0, 0, 0, rec.data()};
    EXPECT_EQ(log_record_type(&ref), 43);
    EXPECT_EQ(log_record_flags(&ref), 0x80000002LL);
    ref.rec = nullptr;
    EXPECT_EQ(log_record_type(&ref), -1);
    EXPECT_EQ(log_record_flags(&ref), -1);
    EXPECT_EQ(log_record_type(nullptr), -1);
}

TEST_F(FilterTest, WithoutAFilterNothingButTransactionsPass)
{
    // SetUp has already built a filter, so it has to be freed to reach this state.
    arc_log_filter_free();
    EXPECT_EQ(arc_log_info, nullptr);
    auto rec = record(40, 56, kP1);
    log_record_ref_t ref = {11, 0x100, 0, 0, 0, rec.data()};
    EXPECT_EQ(partn_in_filter(&ref), 1);
    EXPECT_NE(log().find("partnum filter no setup"), std::string::npos);
    // An insert needs a filter to pass, while BEGIN below is handed on before any membership test.
    EXPECT_EQ(partn_dropped(&ref), 1);
    auto begin = record(1, 44, 0);
    ref.rec = begin.data();
    EXPECT_EQ(partn_dropped(&ref), 0);
    EXPECT_EQ(log_filter_stream(), -1);
}

TEST_F(FilterTest, APointInTimeThatCannotBeConvertedFailsTheSetUp)
{
    // With the fixture's filter still in place, the set-up would return 0 without looking at the
    // time.
    arc_log_filter_free();
    dtime_t pit;
    memset(&pit, 0, sizeof pit);
    pit.dt_value.sign = -1; /* NULL */
    EXPECT_EQ(arc_log_filter_setup(&pit), -1);
    // The failure leaves no half-built filter behind, so the global can be tested for null.
    EXPECT_EQ(arc_log_info, nullptr);
    EXPECT_NE(log().find("ERROR: Unable to set stop time"), std::string::npos) << log();
}

TEST_F(FilterTest, ASecondSetUpChangesNothing)
{
    // The pointer is kept to show that the second call neither replaces nor frees the filter. It
    // returns 0 although three entries exist, so 0 does not mean an empty filter.
    const arc_log_info_t *before = arc_log_info;
    EXPECT_EQ(arc_log_filter_setup(nullptr), 0);
    EXPECT_EQ(arc_log_info, before);
    EXPECT_EQ(arc_log_info->nentries, 3);
    EXPECT_EQ(arc_log_info->min_partnum, kP1);
    EXPECT_EQ(arc_log_info->max_partnum, kP3);
    EXPECT_EQ(arc_log_info->stop.logid, INT32_MAX);
    EXPECT_EQ(spaces[1].flags & 0x400, 0x400);
    EXPECT_EQ(spaces[2].flags & 0x400, 0x400);
}

TEST_F(FilterTest, ManyTablesSearchedInOrder)
{
    /* 1,000 tables in space 1 and 2, every other partnum; the search sees
    ** drops without losing its order. */
    arc_log_filter_free();
    std::vector<log_filter_entry_t> e(1000);
    // The spaces alternate, so the input is unsorted: i = 0, 1, 2 give 0x100002, 0x200002 and
    // 0x100004. Pages are even and run from 2 to 1000 in each space, so there are no duplicates
    // and each odd page is a gap.
    for (int i = 0; i < 1000; i++) e[(size_t)i].partnum = ((i % 2 + 1) << 20) | (2 * (i / 2) + 2);
    ASSERT_EQ(log_filter_setup_entries(e.data(), (int32_t)e.size()), 0);
    int32_t n = 0;
    const log_filter_entry_t *list = log_filter_entries(&n);
    ASSERT_EQ(n, 1000);
    for (int i = 1; i < n; i++) ASSERT_LT(list[i - 1].partnum, list[i].partnum);
    EXPECT_EQ(list[n].partnum, 0); /* the closing zeroed entry */
    // Every third entry is dropped, 334 in all. They must be refused while their neighbours are
    // still found.
    for (int i = 0; i < 1000; i += 3) partn_drop_add(e[(size_t)i].partnum, 1, 13);
    for (int i = 0; i < 1000; i++) {
        auto rec = record(40, 56, e[(size_t)i].partnum);
        log_record_ref_t ref = {11, 0, 0, 0, 0, rec.data()};
        ASSERT_EQ(partn_in_filter(&ref), i % 3 == 0 ? 1 : 0) << i;
        // The next partnum is odd and so was never listed. For the last entry it is also above the
        // filter's maximum.
        auto gap = record(40, 56, e[(size_t)i].partnum + 1);
        ref.rec = gap.data();
        ASSERT_EQ(partn_in_filter(&ref), 1) << i;
    }
}

TEST(XidArray, GrowsByHundredsAndRefusesIdsOutOfRange)
{
    // There is no fixture here, so the test sets its own log path and empties the global array at
    // both ends.
    trvtest::TempDir t;
    msg_log_close();
    msg_set_log_path(t.file("log").c_str());
    mvu_xid_free();
    EXPECT_EQ(mvu_xid_size(), 0);
    EXPECT_EQ(mvu_xid_count(0), 0);
    EXPECT_EQ(mvu_xid_count_next(5), 0);
    // With no entry at all the answer is 1, begun before the point. A zeroed entry answers 0, as
    // the check on id 298 shows below, so growing the array changes the answer for ids it newly
    // covers.
    EXPECT_EQ(mvu_xid_started_before_crp(5), 1);
    // The size goes up to the next hundred above the id: 99 fits in 100, but 100 needs 200. The
    // cases share one array, so they must stay in rising order. 32767 is the last id accepted, and
    // a refused id leaves the size alone.
    struct Case {
        uint32_t xid;
        int32_t rc;
        int32_t size;
    } cases[] = {{0, 0, 100}, {99, 0, 100}, {100, 0, 200}, {250, 0, 300}, {32767, 0, 32800},
                 {32768, -1, 32800}, {40000, -1, 32800}, {0xffffffffu, -1, 32800}};
    for (const Case &c : cases) {
        EXPECT_EQ(mvu_xid_begin(c.xid, 2, 5, 0x1000), c.rc) << c.xid;
        EXPECT_EQ(mvu_xid_size(), c.size) << c.xid;
    }
    std::string log = trvtest::read_file(t.file("log"));
    EXPECT_NE(log.find("Transaction id 40000 at 0005:00001:0000 is out of range"), std::string::npos) << log;
    EXPECT_NE(log.find("Transaction id 4294967295 at"), std::string::npos) << log;
    /* The entries grown past the ids begun are zero; none lies past the
    ** size. */
    EXPECT_EQ(mvu_xid_entry(299)->flags, 0);
    // Slots 32768 to 32799 exist only through the rounding; no transaction can begin in them.
    EXPECT_EQ(mvu_xid_entry(32799)->flags, 0);
    EXPECT_EQ(mvu_xid_entry(32800), nullptr);
    xid_entry_t *e = mvu_xid_entry(250);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->lc_id, XID_NO_CONTROL);
    EXPECT_EQ(e->flags, XID_F_BEGUN);
    EXPECT_EQ(e->stream, 2);
    // The count from before the step is returned, so the first record gets 0 and the second 1,
    // while the total then reads 2.
    EXPECT_EQ(mvu_xid_count_next(250), 0);
    EXPECT_EQ(mvu_xid_count_next(250), 1);
    EXPECT_EQ(mvu_xid_count(250), 2);
    EXPECT_EQ(mvu_xid_count(40000), 0);
    EXPECT_EQ(mvu_xid_has_clr(250), 0);
    EXPECT_EQ(mvu_xid_mark_clr(250), 0);
    EXPECT_EQ(mvu_xid_has_clr(250), 1);
    EXPECT_EQ(mvu_xid_mark_clr(40000), -1);
    // Three answers are possible: 1 marked, 0 not marked, -1 no entry. A caller that only tests
    // for nonzero would take a missing entry for a marked one.
    EXPECT_EQ(mvu_xid_has_clr(40000), -1);
    /* Not begun (a zeroed entry): not before the point. */
    EXPECT_EQ(mvu_xid_started_before_crp(298), 0);
    mvu_xid_free();
    msg_log_close();
}

} // namespace
