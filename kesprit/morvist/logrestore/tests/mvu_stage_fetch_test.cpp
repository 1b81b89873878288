/*
** The staged-record fetches against the test server: records staged by
** the stager's insert, read back by number, neighbour and position; the
** statements prepared once per name (statement log), prepared again after
** a -410 (fault switch), and a failed execute that leaves every output
** zero and the connection that was current current again.
*/
#include "kesprit/morvist/logrestore/tests/staged_records.h"

#include "kesprit/morvist/logrestore/mvu_stage_fetch.h"
#include "kesprit/morvist/tablerestore/mvu_esql.h"

namespace
{

using namespace staged;

// Stages one transaction of three records: a at 13:0x1000, b at 13:0x2000 and c at 14:0x0100.
// Their ls_cnt values are in cnts[0] to cnts[2], in that order, and the tests name the records by
// these indexes.
class Fetch : public StagedRecords
{
  public:
    // a and b share table and row, and their texts are equally long; the shared-buffer test needs
    // that equal length. c is longer and belongs to another table and row.
    std::vector<uint8_t> a = piece(LOG_HINSERT, kP1, 0x101, "alpha");
    std::vector<uint8_t> b = piece(LOG_HDELETE, kP1, 0x101, "bravo");
    std::vector<uint8_t> c = piece(LOG_HINSERT, kP2, 0x201, "charlie!");
    int32_t id = 0;

    void SetUp() override
    {
        StagedRecords::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked before anything is staged.
        if (HasFatalFailure()) return;
        put(a, 5, 13, 0x1000);
        put(b, 5, 13, 0x2000);
        put(c, 5, 14, 0x0100);
        id = ls_id();
    }
    static std::string bytes(const uint8_t *r, int32_t n) { return r == nullptr ? "" : std::string((const char *)r, (size_t)n); }
    static std::string bytes(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }
    // Counts the logged statements that begin with prefix. rfind from position 0 can match only at
    // the very start, so a text that merely contains the prefix is not counted.
    size_t sent_count(const std::string &prefix)
    {
        size_t n = 0;
        for (auto &s : statements())
            if (s.rfind(prefix, 0) == 0) n++;
        return n;
    }
};

TEST_F(Fetch, NextAndPreviousWalkTheTransaction)
{
    // cnt is input and output: the search starts after it, and a hit moves it to the record found.
    // Starting at cnts[0] the calls give b, then c, then 100.
    int32_t cnt = cnts[0];
    uint8_t *r = nullptr;
    int32_t n = 0;
    ASSERT_EQ(mvu_name_get_next_lr(id, &cnt, &r, &n), 0) << log();
    EXPECT_EQ(cnt, cnts[1]);
    EXPECT_EQ(bytes(r, n), bytes(b));
    ASSERT_EQ(mvu_name_get_next_lr(id, &cnt, &r, &n), 0);
    EXPECT_EQ(bytes(r, n), bytes(c));
    /* The last record: 100, ls_cnt stays, nothing handed out. */
    EXPECT_EQ(mvu_name_get_next_lr(id, &cnt, &r, &n), 100);
    EXPECT_EQ(cnt, cnts[2]);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(n, 0);
    /* Another transaction's id finds nothing. */
    cnt = 0;
    EXPECT_EQ(mvu_name_get_next_lr(id + 1, &cnt, &r, &n), 100);
    EXPECT_EQ(cnt, 0);
    int32_t next = -1;
    // Here the start is passed by value and the answer goes to next. At the end next becomes 0,
    // whereas mvu_name_get_next_lr leaves its cnt where it was.
    EXPECT_EQ(mvu_get_next_ls_cnt(id, cnts[0], &next), 0);
    EXPECT_EQ(next, cnts[1]);
    EXPECT_EQ(mvu_get_next_ls_cnt(id, cnts[2], &next), 100);
    EXPECT_EQ(next, 0);
    int32_t uid = 0, lpos = 0;
    ASSERT_EQ(mvu_name_get_lr(cnts[2], &uid, &lpos, &r, &n), 0);
    EXPECT_EQ(uid, 14);
    EXPECT_EQ(lpos, 0x100);
    EXPECT_EQ(bytes(r, n), bytes(c));
    EXPECT_EQ(mvu_name_get_lr(cnts[2] + 10, &uid, &lpos, &r, &n), 100);
    EXPECT_EQ(uid, 0);
    int32_t flags = -1;
    ASSERT_EQ(mvu_name_get_logpos_lr(1, 13, 0x2000, &cnt, &flags, &r, &n), 0);
    EXPECT_EQ(cnt, cnts[1]);
    EXPECT_EQ(flags, (int32_t)LH_F_LAST_PIECE);
    EXPECT_EQ(bytes(r, n), bytes(b));
    // The same log and position with another first argument find nothing, so the position alone
    // does not pick the row.
    EXPECT_EQ(mvu_name_get_logpos_lr(2, 13, 0x2000, &cnt, &flags, &r, &n), 100);
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
}

TEST_F(Fetch, TwoPreviousRecordsShareOneBuffer)
{
    /* a and b have the same length: the second fetch lands in the buffer
    ** the first one handed out. */
    int32_t cnt = cnts[2], uid = 0, lpos = 0;
    uint8_t *first = nullptr, *second = nullptr;
    int32_t n1 = 0, n2 = 0;
    ASSERT_EQ(mvu_name_get_prev_lr(id, &cnt, &uid, &lpos, &first, &n1), 0);
    EXPECT_EQ(cnt, cnts[1]);
    EXPECT_EQ(lpos, 0x2000);
    EXPECT_EQ(bytes(first, n1), bytes(b));
    ASSERT_EQ(mvu_name_get_prev_lr(id, &cnt, &uid, &lpos, &second, &n2), 0);
    EXPECT_EQ(cnt, cnts[0]);
    EXPECT_EQ(first, second);
    // The bytes behind first have changed from b's to a's. A caller that needs a record after the
    // next fetch must copy it.
    EXPECT_EQ(bytes(first, n2), bytes(a));
    // Before the first record cnt stays, as at the other end of the walk, but uid is cleared.
    EXPECT_EQ(mvu_name_get_prev_lr(id, &cnt, &uid, &lpos, &second, &n2), 100);
    EXPECT_EQ(cnt, cnts[0]);
    EXPECT_EQ(uid, 0);
}

TEST_F(Fetch, BeforeAndAfterAPosition)
{
    struct Case {
        const char *name;
        bool after;
        int32_t uid, lpos, rowid;
        int32_t want; /* index into cnts, -1 none */
    };
    // Positions compare by log, then by offset, and strictly. Before 14:0x0001 the answer is b at
    // 13:0x2000, although 0x2000 is the larger offset; after 13:0x7fff0 it is c at 14:0x0100.
    const Case cases[] = {
        {"the newest before", false, 13, 0x3000, 0x101, 1},
        {"strictly before", false, 13, 0x2000, 0x101, 0},
        {"same position is not before", false, 13, 0x1000, 0x101, -1},
        {"the oldest after", true, 13, 0x0800, 0x101, 0},
        {"same position is not after", true, 13, 0x2000, 0x101, -1},
        {"an earlier log is before any position", false, 14, 0x0001, 0x101, 1},
        {"a later log is after any position", true, 13, 0x7fff0, 0x201, 2},
        {"another row", false, 15, 0, 0x999, -1},
    };
    // The loop variable hides the fixture's record c, which is why the size check below goes
    // through this->.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t *r = nullptr;
        int32_t n = 0, cnt = -1;
        int32_t partnum = c.rowid == 0x201 ? kP2 : kP1;
        int32_t rc = c.after ? mvu_name_get_record_after(c.uid, c.lpos, id, partnum, c.rowid, &r, &n, &cnt)
                             : mvu_name_get_records_before(c.uid, c.lpos, id, partnum, c.rowid, &r, &n, &cnt);
        if (c.want < 0) {
            EXPECT_EQ(rc, 100);
            EXPECT_EQ(cnt, 0);
            EXPECT_EQ(r, nullptr);
        } else {
            EXPECT_EQ(rc, 0) << log();
            // This check tells a from b; their sizes are equal.
            EXPECT_EQ(cnt, cnts[(size_t)c.want]);
            EXPECT_EQ(n, (int32_t)(c.want == 0 ? this->a : c.want == 1 ? this->b : this->c).size());
        }
    }
}

TEST_F(Fetch, OnePrepareAStatementAndAnotherAfterMinus410)
{
    // The text stops before the table name, so it matches whatever mvu_admin_prefix() puts there.
    const std::string next_text = "SELECT FIRST 1 ls_cnt, ls_record FROM ";
    for (int i = 0; i < 5; i++) {
        // Set back on each pass, so all five calls ask for the same record and differ only in
        // reusing the statement.
        int32_t cnt = cnts[0];
        uint8_t *r = nullptr;
        int32_t n = 0;
        ASSERT_EQ(mvu_name_get_next_lr(id, &cnt, &r, &n), 0) << log();
    }
    EXPECT_EQ(sent_count(next_text), 1u);
    EXPECT_TRUE(sent(std::string("SELECT FIRST 1 ls_cnt, ls_record FROM ") + mvu_admin_prefix() +
                     "mvu_log_stage WHERE ls_cnt > ? and ls_id = ?  ORDER BY 1 ASC"))
        << statements().back();
    /* The server lost it: prepared again, and the call still answers. */
    set_faults("\"SELECT FIRST 1 ls_cnt, ls_record\" -410\n");
    int32_t cnt = cnts[0];
    uint8_t *r = nullptr;
    int32_t n = 0;
    ASSERT_EQ(mvu_name_get_next_lr(id, &cnt, &r, &n), 0) << log();
    // The repeated execute starts from the caller's cnt again, so b is found and not skipped.
    EXPECT_EQ(cnt, cnts[1]);
    EXPECT_EQ(bytes(r, n), bytes(b));
    EXPECT_EQ(sent_count(next_text), 2u);
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
}

TEST_F(Fetch, AFailedExecuteLeavesZerosAndTheConnectionItFound)
{
    ASSERT_NO_FATAL_FAILURE(create_db("plain", ""));
    mvusql::Handle h(1, "plain");
    ASSERT_EQ(MVU_SQLGetConnection(h.p()), 0) << log();
    mvu_conn_t *pooled = MVU_SQLCurrentConnection();
    // The admin connection shows as a null current connection, so the comparisons below mean
    // something only if pooled is not null.
    ASSERT_NE(pooled, nullptr);
    /* A good call goes to the admin connection and back. */
    int32_t cnt = cnts[0];
    uint8_t *r = nullptr;
    int32_t n = 0;
    ASSERT_EQ(mvu_name_get_next_lr(id, &cnt, &r, &n), 0) << log();
    EXPECT_EQ(MVU_SQLCurrentConnection(), pooled);
    // One fault for each of the two fetches below, matched by column list. The two spaces after
    // ls_flags belong to the statement's text.
    set_faults("\"ls_cnt, ls_loguniqid, ls_logpos, ls_record\" -271\n\"ls_cnt, ls_flags,  ls_record\" -271\n");
    cnt = cnts[2];
    int32_t uid = 7, lpos = 7;
    // The outputs start non-zero, so zeros afterwards must come from the fetch. The address of cnt
    // serves only as a pointer that is not null.
    r = reinterpret_cast<uint8_t *>(&cnt);
    n = 7;
    EXPECT_EQ(mvu_name_get_prev_lr(id, &cnt, &uid, &lpos, &r, &n), -1);
    EXPECT_EQ(cnt, cnts[2]);
    EXPECT_EQ(uid, 0);
    EXPECT_EQ(lpos, 0);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(MVU_SQLCurrentConnection(), pooled);
    int32_t flags = 9;
    EXPECT_EQ(mvu_name_get_logpos_lr(1, 13, 0x2000, &cnt, &flags, &r, &n), -1);
    // cnt is a pure output here and is cleared, while the failed mvu_name_get_prev_lr above kept
    // it as the caller's place in the walk.
    EXPECT_EQ(cnt, 0);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(MVU_SQLCurrentConnection(), pooled);
    EXPECT_NE(log().find("\"EXECUTE INTO (mvu_name_get_prev_lr)\" failed"), std::string::npos) << log();
    // The message carries a shorter name than the function's own.
    EXPECT_NE(log().find("\"EXECUTE INTO (mvu_nm_get_lpos_lr)\" failed"), std::string::npos) << log();
    /* A failed prepare: -1 for the search before a position. */
    set_faults("\"ORDER BY 1 DESC\" PREPARE -201\n");
    int32_t got = 0;
    EXPECT_EQ(mvu_name_get_records_before(13, 0x3000, id, kP1, 0x101, &r, &n, &got), -1);
    EXPECT_EQ(got, 0);
    EXPECT_NE(log().find("\"Preparing (la_get_1_record_id)\" failed"), std::string::npos) << log();
}

TEST_F(Fetch, TheApplierLookupPreparesItselfAndStaysOnTheAdminConnection)
{
    /* Records of kP1 with link 0 after 13:0x1000: b. */
    int32_t calls = mvu_stage_fetch_calls("la_get_single_precord_id");
    ASSERT_NO_FATAL_FAILURE(create_db("plain", ""));
    mvusql::Handle h(1, "plain");
    ASSERT_EQ(MVU_SQLGetConnection(h.p()), 0) << log();
    ASSERT_NE(MVU_SQLCurrentConnection(), nullptr);
    uint8_t *r = nullptr;
    int32_t n = 0;
    ASSERT_EQ(la_get_single_precord(13, 0x1000, id, kP1, 0, &r, &n), 0) << log();
    EXPECT_EQ(bytes(r, n), bytes(b));
    /* The admin connection stays current. */
    EXPECT_EQ(MVU_SQLCurrentConnection(), nullptr);
    // b lies at the position itself and c, though later, belongs to kP2, so nothing is left to
    // find.
    EXPECT_EQ(la_get_single_precord(13, 0x2000, id, kP1, 0, &r, &n), 100);
    EXPECT_EQ(r, nullptr);
    // The first column orders by log and then by offset: a gives 4294967295*13+4096 and b
    // 4294967295*13+8192, while the next log adds 4294967295.
    EXPECT_TRUE(sent("SELECT FIRST 1 (4294967295*ls_loguniqid)+ls_logpos, ls_record FROM mvu_log_stage WHERE ls_id = ? "
                     "AND ls_partnum = ? AND ls_link = ? AND ( (ls_loguniqid = ? AND ls_logpos > ? ) OR ls_loguniqid > "
                     "? ) ORDER BY 1 ASC"));
    set_faults("\"ls_link = ?\" -410\n");
    ASSERT_EQ(la_get_single_precord(13, 0x0800, id, kP1, 0, &r, &n), 0) << log();
    EXPECT_EQ(bytes(r, n), bytes(a));
    EXPECT_EQ(sent_count("SELECT FIRST 1 (4294967295*ls_loguniqid)+ls_logpos, ls_record FROM mvu_log_stage"), 2u);
    // Three lookups were made. The one that met -410 counts once, although its statement was
    // prepared a second time.
    EXPECT_EQ(mvu_stage_fetch_calls("la_get_single_precord_id"), calls + 3);
}

} // namespace
