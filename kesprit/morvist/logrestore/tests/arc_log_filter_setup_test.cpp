/*
** The record filter's set-up from the name interface, against the test
** server: mvu_restore made with its own CREATE text, rows written as the
** table-level restore leaves them, and the filter read back; the count's
** retries on -710 and a fetch that fails, through the fault switch.
*/
#include "kesprit/morvist/tablerestore/tests/mvu_sql_fixture.h"

#include <climits>

#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/logrestore/arc_log_filter.h"
#include "kesprit/morvist/logrestore/mvu_name.h"

namespace {

using namespace mvusql;

// The space number sits above bit 20, so kA is 0x100031, the number the dictionary message prints.
// The four constants rise in value, which makes kA, kB, kC, kD the order a sorted list must show.
constexpr int32_t kA = (1 << 20) | 0x31;
constexpr int32_t kB = (1 << 20) | 0x40;
constexpr int32_t kC = (2 << 20) | 0x07;
constexpr int32_t kD = (3 << 20) | 0x02; /* its space has no descriptor */

class FilterSetup : public MvuSql
{
  public:
    // Indexed by space number, so element 0 stays unused. The global descriptor table points into
    // this member, which is why TearDown has to clear those pointers.
    dbspace_desc_t spaces[3] = {};
    void SetUp() override
    {
        MvuSql::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // test the set-up would go on after it failed.
        if (HasFatalFailure()) return;
        arc_log_info = nullptr;
        mvu_name_retry_ms = 0;
        for (int i = 1; i <= 2; i++) {
            spaces[i].number = i;
            // These become the spaces' archive checkpoints: space 2 gets log 22 at 0x3000, the
            // values read back through kC's entry.
            spaces[i].logpos[0] = 20 + i;
            spaces[i].logpos[1] = 0x3000;
            snprintf(spaces[i].name, sizeof spaces[i].name, "space%d", i);
            arc_dbspace_table[i] = &spaces[i];
        }
        arc_dbspace_table[3] = nullptr;
        ASSERT_EQ(mvu_admin_set_connection(), 0) << log();
    }
    void TearDown() override
    {
        // The filter goes first, while the descriptors it was built over are still in the table.
        // The retry settings outlive the test, so they are put back as well.
        arc_log_filter_free();
        arc_dbspace_table[1] = arc_dbspace_table[2] = nullptr;
        mvu_name_retries = 50;
        mvu_name_retry_ms = 1000;
        MvuSql::TearDown();
    }
    // An ASSERT in here leaves only this helper; the calling test carries on even if the table was
    // not made.
    void make_table()
    {
        int32_t existed = -1;
        ASSERT_EQ(mvu_name_setup(&existed), 0) << log();
        ASSERT_EQ(mvu_admin_set_connection(), 0);
    }
    // rsc_table goes into the statement unquoted, so that a null pointer can become SQL NULL; a
    // caller naming a table must bring its own quotes, as in "'comp_dict_9'". The other strings
    // are quoted here but not escaped, so they must not contain a quote. The owner's capital and
    // trailing blank test the folding and trimming on read-back.
    void add(int32_t partnum, const char *db, const char *table, const char *status = "U",
             const char *rsc_table = nullptr, int32_t rowid = 0)
    {
        char text[1024];
        snprintf(text, sizeof text,
                 "INSERT INTO mvu_restore (nt_partnum, nt_blobptnum, nt_server, nt_dbsname, nt_owner, nt_tabname, "
                 "nt_log_oldest, nt_log_stream, nt_log_uid, nt_log_pos, nt_level, nt_max_rsize, nt_rsc_status, "
                 "nt_rsc_table, nt_rsc_rowid) VALUES (%d, 0, '', '%s', 'Owner ', '%s', 5, 1, 21, 12288, 0, 300, "
                 "'%s', %s, %d)",
                 (int)partnum, db, table, status, rsc_table != nullptr ? rsc_table : "NULL", (int)rowid);
        exec(text);
    }
};

TEST_F(FilterSetup, RowsBecomeSortedEntries)
{
    make_table();
    // The rows go in as C, A, D, B so that a sorted result cannot come from insertion order. The
    // mixed case and the leading or trailing blanks must vanish from the entries.
    add(kC, "Stores ", "Orders");
    add(kA, "stores", "items", "C", "'comp_dict_9'", 4);
    add(kD, "stores", "lost");
    add(kB, "stores", " Stock");
    EXPECT_EQ(mvu_name_count(), 4);
    ASSERT_EQ(arc_log_filter_setup(nullptr), 4) << log();
    int32_t n = 0;
    const log_filter_entry_t *e = log_filter_entries(&n);
    ASSERT_EQ(n, 4);
    const int32_t want[] = {kA, kB, kC, kD};
    const char *tables[] = {"items", "stock", "orders", "lost"};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(e[i].partnum, want[i]);
        EXPECT_EQ(e[i].saved_partnum, want[i]);
        EXPECT_STREQ(e[i].table, tables[i]);
        EXPECT_STREQ(e[i].database, "stores");
        EXPECT_STREQ(e[i].owner, "owner");
        EXPECT_EQ(e[i].max_rsize, 300);
    }
    // The entry after the last is zeroed, so a partnum of 0 closes the list.
    EXPECT_EQ(e[4].partnum, 0);
    /* 'C' keeps its copy table and rowid; 'U' gives rowid 0. */
    EXPECT_EQ(e[0].rsc_status, 'C');
    EXPECT_STREQ(e[0].rsc_table, "comp_dict_9");
    EXPECT_EQ(e[0].rsc_rowid, 4);
    EXPECT_EQ(e[1].rsc_status, 'U');
    EXPECT_EQ(e[1].rsc_rowid, 0);
    /* The space checkpoints and flags. */
    EXPECT_EQ(e[2].acp[0].logid, 22);
    EXPECT_EQ(e[2].acp[1].pos, 0x3000);
    EXPECT_EQ(spaces[1].flags & 0x400, 0x400);
    // The bounds come from the whole list, so kD sets the maximum although its space has no
    // descriptor.
    EXPECT_EQ(arc_log_info->min_partnum, kA);
    EXPECT_EQ(arc_log_info->max_partnum, kD);
    // No stream has been chosen yet, and without a stop time the stop log is the largest id.
    EXPECT_EQ(arc_log_info->stream, -1);
    EXPECT_EQ(arc_log_info->stop.logid, INT32_MAX);
    std::string l = log();
    /* The copy table does not exist: reported, the entry kept. */
    EXPECT_NE(l.find("Cannot retrieve RSC dictionaries for partition 0x100031."), std::string::npos) << l;
    EXPECT_NE(l.find("Adding filter for dbspace 3 which has not been physically recovered"), std::string::npos);
    EXPECT_TRUE(sent("SELECT count(*) FROM " + std::string(mvu_admin_prefix()) + "mvu_restore"));
    // The run of blanks after SELECT is part of the compared text, and rfind from position 0
    // matches only at the start of a statement.
    bool cursor_text = false;
    for (auto &s : statements())
        if (s.rfind("SELECT                                                        nt_partnum, nt_blobptnum,", 0) == 0 &&
            s.find("FROM " + std::string(mvu_admin_prefix()) + "mvu_restore") != std::string::npos)
            cursor_text = true;
    EXPECT_TRUE(cursor_text);
    /* A second set-up changes nothing. */
    EXPECT_EQ(arc_log_filter_setup(nullptr), 0);
    // The same pointer shows that the list was not built again.
    EXPECT_EQ(log_filter_entries(&n), e);
}

TEST_F(FilterSetup, NoRowsAndNoTable)
{
    // The table must still be missing here, hence make_table only further down. The failed set-up
    // leaves arc_log_info null, so the later call can build the filter.
    EXPECT_LT(mvu_name_count(), 0);
    EXPECT_EQ(arc_log_filter_setup(nullptr), -1);
    EXPECT_EQ(arc_log_info, nullptr);
    EXPECT_NE(log().find("Unable to open log restore table error -206"), std::string::npos) << log();
    make_table();
    EXPECT_EQ(arc_log_filter_setup(nullptr), 0);
    EXPECT_NE(log().find("No logs to rollforward"), std::string::npos);
    ASSERT_NE(arc_log_info, nullptr);
    // An empty table is no failure: the filter exists with no entries, unlike the null left by the
    // error above.
    EXPECT_EQ(arc_log_info->nentries, 0);
}

TEST_F(FilterSetup, TheCountIsRetriedOn710UpToItsLimit)
{
    make_table();
    add(kA, "db", "a");
    set_faults("\"count(*)\" -710 0 3\n");
    EXPECT_EQ(mvu_name_count(), 1) << log();
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
    // The limit counts retries after the first attempt. With 2, three faults use up all three
    // attempts and -710 comes back; two faults leave the third attempt to succeed.
    mvu_name_retries = 2;
    set_faults("\"count(*)\" -710 0 3\n");
    EXPECT_EQ(mvu_name_count(), -710);
    EXPECT_NE(log().find("\"Execute (lg_name_ptnum_count)\" failed"), std::string::npos) << log();
    set_faults("\"count(*)\" -710 0 2\n");
    EXPECT_EQ(mvu_name_count(), 1);
}

TEST_F(FilterSetup, AFailedFetchLeavesTheListWithTheRowsRead)
{
    make_table();
    add(kA, "db", "a");
    add(kB, "db", "b");
    add(kC, "db", "c");
    set_faults("nt_rsc_rowid FETCH -244\n");
    int32_t got = arc_log_filter_setup(nullptr);
    std::string l = log();
    EXPECT_NE(l.find("Can not read logfilter"), std::string::npos) << l;
    // The number of rows delivered before the fault is left open; the test only demands fewer than
    // all three.
    ASSERT_GE(got, 0) << l;
    ASSERT_LT(got, 3) << l;
    int32_t n = 0;
    const log_filter_entry_t *e = log_filter_entries(&n);
    ASSERT_EQ(n, got);
    for (int i = 0; i < n; i++) {
        EXPECT_NE(e[i].partnum, 0);
        if (i > 0) {
            EXPECT_LT(e[i - 1].partnum, e[i].partnum);
        }
    }
    if (n > 0) {
        EXPECT_EQ(arc_log_info->max_partnum, e[n - 1].partnum);
        EXPECT_EQ(arc_log_info->min_partnum, e[0].partnum);
        /* The tables read are in the filter. */
        std::vector<uint8_t> rec(56, 0);
        pg_st32(rec.data(), 0, 56);
        // Only the low byte of the two-byte type is set, giving 40 on a little-endian machine.
        rec[6] = 40;
        pg_st32(rec.data(), 36, (uint32_t)e[n - 1].partnum);
        log_record_ref_t ref = {1, 0, 0, 0, 0, rec.data()};
        // The sense is inverted: 0 means the table is in the filter, 1 that it is not.
        EXPECT_EQ(partn_in_filter(&ref), 0);
    }
}

} // namespace
