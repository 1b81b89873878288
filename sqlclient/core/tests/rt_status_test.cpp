/* Tests of the runtime's result status: the sqlca, SQLCODE and SQLSTATE as
** calls set and clear them, the first result kept across a deferred reply,
** the dumps; SQLSTATE from map files made by our generator, the warning
** SQLSTATEs, the diagnostics area and GET DIAGNOSTICS; a map file that is
** missing or broken, which must not replace the recorded code. */
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/core/rt_thread.h"
#include "testsupport/trv_test.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using trvtest::TempDir;

// Resolves the running binary through /proc/self/exe, so the generator is found wherever the tests
// are started from and not by way of the working directory.
std::string exe_dir()
{
    char self[4096];
    // readlink writes no terminator, so one byte of the buffer is held back for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // A failed readlink returns -1; the index then falls to 0 and the path becomes empty instead
    // of indexing before the array.
    self[n > 0 ? n : 0] = '\0';
    return std::filesystem::path(self).parent_path().string();
}

std::string generator() { return exe_dir() + "/../tools/gen_sqlstate_map"; }

/* Points the runtime at a product directory for one test, with the map
** reloaded on first use and the client map selected. */
/* A thread keeps the product directory its first catalog search found;
** a test that moves it makes the thread forget it. */
void forget_product_dir()
{
    // A thread without a general block has cached nothing yet. The pointer is set to null after
    // the free so that the next search runs afresh and a second call frees nothing.
    rt_general_block_t *gb = rt_general_block();
    if (gb == nullptr) return;
    free(gb->product_dir);
    gb->product_dir = nullptr;
}

// Scope guard over process-wide state: the environment variable, the thread's cached directory and
// the loaded map. Guards may nest, since each one saves what it found and locals are destroyed in
// reverse order, which puts the outer directory back.
class ProductDir {
  public:
    explicit ProductDir(const std::string &dir)
    {
        // The value is copied into old_ before setenv, because the pointer from getenv may not
        // outlive a change of the variable. had_ keeps an unset variable apart from one set to an
        // empty string.
        const char *old = getenv("DIZUROZAVOR");
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        /* The client locale is set up from the product's locale objects. */
        std::error_code ec;
        // The error_code overload does not throw, so a directory that already has an entry named
        // roz can be used as it is.
        std::filesystem::create_directory_symlink(std::string(TRV_PRODUCT_DIR) + "/roz", dir + "/roz", ec);
        setenv("DIZUROZAVOR", dir.c_str(), 1);
        // The variable is changed first and the cached directory dropped after it, so the next
        // search reads the new value. Freeing the map as well makes the next lookup load a file
        // from there.
        forget_product_dir();
        rt_sqlstate_map_select('c');
        rt_sqlstate_map_free();
    }
    ~ProductDir()
    {
        if (had_)
            setenv("DIZUROZAVOR", old_.c_str(), 1);
        else
            unsetenv("DIZUROZAVOR");
        forget_product_dir();
        rt_sqlstate_map_select('c');
        rt_sqlstate_map_free();
    }

  private:
    bool had_;
    std::string old_;
};

/* Makes msg/en_us/04E4/{cvembmsg,vembmsg}.pam below dir from source. */
void make_maps(const std::string &dir, const std::string &source)
{
    // The path below msg is fixed by what the runtime looks up; the generator gets it as its
    // output directory and it must exist before the run.
    std::string msg = dir + "/msg/en_us/04E4";
    std::filesystem::create_directories(msg);
    trvtest::write_file(dir + "/src.txt", source);
    trvtest::ChildResult r = trvtest::run_program({generator(), dir + "/src.txt", msg});
    // A failed ASSERT leaves only this helper. SetUp carries on after it, and googletest then
    // skips the test body.
    ASSERT_EQ(r.status, 0) << r.err;
}

// Smallest map the fixture needs. Each error names a state declared above it, as the generator
// demands. Codes left out on purpose of the lookup, such as -1 and -1213, come back as QV000 in
// the tests that use them.
const char k_source[] =
    "state 00000 36000 success\n"
    "state 02000 36002 no data\n"
    "state 42000 36059 syntax\n"
    "state 08001 36010 no connection\n"
    "error 0 00000\n"
    "error 100 02000\n"
    "error -201 42000\n"
    "error -908 08001\n";

rt_sql_state_t *state()
{
    rt_thread_block_t *b = rt_thread_state();
    return b != nullptr ? b->sql_state : nullptr;
}

rt_diag_area_t *area() { return rt_diag_area(state()); }

// Lists the codes of the counted records only; anything still written past the count does not
// appear. A missing area gives the same empty list as an empty one.
std::vector<int32_t> codes()
{
    std::vector<int32_t> v;
    for (int32_t i = 0; area() != nullptr && i < area()->count; i++) v.push_back(area()->records[i].code);
    return v;
}

// Does no bounds check: the area must exist and i must lie within its allocated records.
std::string rec_state(int32_t i) { return area()->records[i].sqlstate; }

// Gives every test the calling thread's real runtime state, cleared and pointed at a private map.
// That state outlives the test, so whatever a test changes in it has to be undone in TearDown.
class Status : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The maps are written before ProductDir switches to the directory, so the first lookup
        // after the switch finds them.
        make_maps(dir_.path(), k_source);
        product_ = std::make_unique<ProductDir>(dir_.path());
        st_ = state();
        ASSERT_NE(st_, nullptr);
        block_ = st_->back;
        // busy has to be down before the clear, which otherwise fails with RT_E_REPLY_OUTSTANDING
        // and records that error.
        st_->busy = 0;
        ASSERT_EQ(rt_clear_sqlca(st_), 0);
    }
    void TearDown() override
    {
        // Connection names are set apart from the clear, so they are reset here to keep them out
        // of the records of later tests.
        rt_set_diag_conn_names(nullptr, nullptr, st_);
        st_->busy = 0;
        rt_clear_sqlca(st_);
        product_.reset();
    }
    // Declared before product_, so the directory is removed only after the guard that points at it
    // is gone.
    TempDir dir_;
    std::unique_ptr<ProductDir> product_;
    rt_sql_state_t *st_ = nullptr;
    rt_thread_block_t *block_ = nullptr;
};

TEST_F(Status, SetAndClear)
{
    rt_sqlca_t *ca = rt_sqlca();
    EXPECT_EQ(ca, st_->sqlca);
    EXPECT_EQ(std::string(ca->sqlwarn, 8), "        ");
    rt_set_sqlcode(0, block_);
    EXPECT_EQ(codes(), std::vector<int32_t>{}) << "a success right after a clear records nothing";
    EXPECT_STREQ(rt_sqlstate(), "00000");

    // The text goes into the sqlca before the code is set, because the record takes its copy of
    // sqlerrm at the moment the code is recorded.
    strcpy(ca->sqlerrm, "tab1");
    ca->sqlerrd[2] = 17;
    // sqlwarn is handled as exactly eight bytes without a terminator, hence memcpy here and the
    // explicit length in the comparisons.
    memcpy(ca->sqlwarn, "W W     ", 8);
    rt_set_sqlcode(-201, block_);
    EXPECT_EQ(ca->sqlcode, -201);
    EXPECT_EQ(*rt_sqlcode(), -201);
    EXPECT_STREQ(rt_sqlstate(), "42000");
    EXPECT_EQ(codes(), std::vector<int32_t>{-201});
    EXPECT_STREQ(area()->records[0].sqlerrm, "tab1");

    // This entry takes no block and must reach the calling thread's state by itself; the SQLCODE
    // read back shows that it is the same one.
    rt_set_error(100);
    EXPECT_EQ(*rt_sqlcode(), 100);
    EXPECT_STREQ(rt_sqlstate(), "02000");

    EXPECT_EQ(rt_clear_sqlca(st_), 0);
    EXPECT_EQ(ca->sqlcode, 0);
    EXPECT_EQ(*rt_sqlcode(), 0);
    EXPECT_STREQ(rt_sqlstate(), "00000");
    EXPECT_STREQ(ca->sqlerrm, "");
    EXPECT_EQ(std::string(ca->sqlwarn, 8), "        ");
    EXPECT_EQ(ca->sqlerrd[2], 17) << "the row count survives a clear";
    EXPECT_EQ(codes(), std::vector<int32_t>{});
    EXPECT_EQ(st_->first_result_flag, 0);
}

/* The statement scratch area reads as zeros after the clear of every
** statement, also where a program writes it through a pointer it was given
** long before; a FETCH-like success between clears does not write it. */
TEST_F(Status, ScratchZeroedForEveryStatement)
{
    // Fetched once, ahead of all clears, so the loop also checks that the area stays at the same
    // address.
    uint8_t *scratch = rt_stmt_scratch();
    ASSERT_NE(scratch, nullptr);
    const std::vector<uint8_t> zeros(500, 0);
    for (int round = 0; round < 3; round++) {
        memset(scratch, 'x', 500);
        // Rounds 0 and 2 set an error, round 1 a success. A plain success after a clear leaves no
        // record, so round 1 adds one explicitly to cover that path too.
        rt_set_sqlcode(round == 1 ? 0 : -201, block_);
        if (round == 1) rt_diag_record(st_); /* a success that is recorded */
        ASSERT_EQ(rt_clear_sqlca(st_), 0);
        EXPECT_EQ(memcmp(scratch, zeros.data(), 500), 0) << round;
    }
}

/* A server error reply leaves its secondary code in sqlerrd[1]: two records,
** and the SQLSTATE of the result kept in the last one. */
TEST_F(Status, SecondaryCode)
{
    // Must be in place before the code is set, since that call reads it. -111 is not in the test
    // map, yet the second record shows 42000: the state belongs to the result, not to the
    // secondary code.
    st_->sqlca->sqlerrd[1] = -111;
    rt_set_sqlcode(-201, block_);
    EXPECT_EQ(codes(), (std::vector<int32_t>{-201, -111}));
    EXPECT_EQ(*rt_sqlcode(), -201);
    EXPECT_EQ(rec_state(1), "42000");
}

TEST_F(Status, ErrorText)
{
    // The L marks index 70, the last character that is kept: 100 characters go in and 71 come out,
    // indexes 0 to 70.
    std::string text(100, 'e');
    text[70] = 'L';
    rt_set_error_text(-1, 0, text.c_str(), block_);
    EXPECT_EQ(std::string(st_->sqlca->sqlerrm), text.substr(0, 71));
    EXPECT_EQ(st_->sqlca->sqlcode, -1);
    EXPECT_STREQ(rt_sqlstate(), "QV000") << "not in the map";
    // 70000 is 65536 + 4464, so the low half is 4464 with its top bit clear and stays positive.
    // 0xFFFF further down has the top bit set and becomes -1.
    rt_set_error_text_api(-201, 70000, nullptr);
    EXPECT_EQ(st_->sqlca->sqlerrd[1], 4464) << "the low 16 bits, sign-extended";
    EXPECT_EQ(std::string(st_->sqlca->sqlerrm), text.substr(0, 71)) << "no text: unchanged";
    rt_set_error_text(-201, 0xFFFF, nullptr, block_);
    EXPECT_EQ(st_->sqlca->sqlerrd[1], -1);
    EXPECT_EQ(st_->flags & RT_SF_SQLCA_CLEARED, 0);
    // Without this clear the zero result below would follow an error; only right after a clear
    // does a success go unrecorded.
    rt_clear_sqlca(st_);
    rt_set_error_text(0, 0, nullptr, block_);
    EXPECT_EQ(codes(), std::vector<int32_t>{}) << "nothing to record after a clear";
}

/* The first result after a clear survives later results until the end of
** the deferred reply puts it back. */
TEST_F(Status, FirstResultAcrossDeferredReply)
{
    strcpy(st_->sqlca->sqlerrm, "first");
    rt_set_sqlcode(-908, block_);
    ASSERT_EQ(st_->first_result_flag, 1);
    // With a copy kept, the row count goes into the copy and not into the live sqlca; the 5 shows
    // up only after the restore.
    rt_first_result_rows(st_, 5);
    strcpy(st_->sqlca->sqlerrm, "second");
    rt_set_sqlcode(-201, block_);
    EXPECT_EQ(*rt_sqlcode(), -201);
    EXPECT_STREQ(rt_sqlstate(), "42000");
    EXPECT_EQ(st_->first_result.sqlcode, -908) << "only the first result is kept";
    // The restore brings back code, text and row count, has SQLSTATE answer for -908 again and
    // drops the flag. With the flag down, the next row count goes to the live sqlca.
    rt_first_result_restore(st_);
    EXPECT_EQ(st_->sqlca->sqlcode, -908);
    EXPECT_EQ(*rt_sqlcode(), -908);
    EXPECT_STREQ(st_->sqlca->sqlerrm, "first");
    EXPECT_EQ(st_->sqlca->sqlerrd[2], 5);
    EXPECT_STREQ(rt_sqlstate(), "08001");
    EXPECT_EQ(st_->first_result_flag, 0);
    rt_first_result_rows(st_, 9);
    EXPECT_EQ(st_->sqlca->sqlerrd[2], 9) << "no copy kept: the live count";
}

TEST_F(Status, ClearWhileReplyOutstanding)
{
    st_->busy = 1;
    // A refused clear is itself a result: it returns the code, sets SQLCODE and leaves one record.
    EXPECT_EQ(rt_clear_sqlca(st_), RT_E_REPLY_OUTSTANDING);
    EXPECT_EQ(*rt_sqlcode(), RT_E_REPLY_OUTSTANDING);
    EXPECT_STREQ(rt_sqlstate(), "QV000");
    EXPECT_EQ(codes(), std::vector<int32_t>{RT_E_REPLY_OUTSTANDING});
    st_->busy = 0;
    EXPECT_EQ(rt_clear_sqlca(st_), 0);
    EXPECT_EQ(codes(), std::vector<int32_t>{}) << "the next clear empties the area";
    // This adds a record while SQLCODE stays 0, so the clear must empty the area by its records
    // and not by looking at the code.
    rt_diag_add_server_error("HY000", 0, nullptr);
    EXPECT_EQ(rt_clear_sqlca(st_), 0);
    EXPECT_EQ(codes(), std::vector<int32_t>{});
}

TEST_F(Status, Dumps)
{
    // The dumps write to standard error, so they run in a child whose output can be compared as a
    // whole.
    trvtest::ChildResult r = trvtest::run_in_child([this] {
        rt_sqlca_t *ca = st_->sqlca;
        strcpy(ca->sqlerrm, "tab1");
        strcpy(ca->sqlerrp, "sqlpfx");
        // Gives -1, 9, 19, 29, 39 and 49: six different values, one of them negative, so a swapped
        // or skipped element would show.
        for (int i = 0; i < 6; i++) ca->sqlerrd[i] = i * 10 - 1;
        memcpy(ca->sqlwarn, "W W    W", 8);
        rt_set_sqlcode(-201, block_);
        sqlca_dump_current("Program stopped by -25594", 12);
        sqlca_dump_stop();
        return 0;
    });
    // Both dumps print this same block, each under its own heading. The W at positions 0, 2 and 7
    // tells the first, a middle and the last warning flag apart.
    std::string body = "sqlca:\n sqlcode:-201\n sqlerrm: 'tab1'\n sqlerrp: 'sqlpfx'\n sqlerrd:\n"
                       " sqlerrd(1)=-1\n        (2)=9\n        (3)=19\n        (4)=29\n        (5)=39\n"
                       "        (6)=49\n sqlwarn.sqlwarn0:W\n        .sqlwarn1: \n        .sqlwarn2:W\n"
                       "        .sqlwarn3: \n        .sqlwarn4: \n        .sqlwarn5: \n        .sqlwarn6: \n"
                       "        .sqlwarn7:W\n\n";
    EXPECT_EQ(r.err, "\nProgram stopped by -25594\noserrno: 12\n" + body + "\nProgram stopped by WHENEVER STOP\n" + body);
}

/* The start-up probe's code stays whatever happens to the map file; the map's
** trouble shows in SQLSTATE and as a record of its own. */
TEST_F(Status, MapMissingKeepsCode)
{
    TempDir empty;
    // Nested inside the fixture's guard. The directory has no msg tree, so the map search finds no
    // file, while the fixture's maps come back when this guard ends.
    ProductDir nowhere(empty.path());
    rt_clear_sqlca(st_);
    rt_set_error_text(-908, 0, "srv1", block_);
    EXPECT_EQ(rt_sqlca()->sqlcode, -908);
    EXPECT_EQ(*rt_sqlcode(), -908);
    EXPECT_STREQ(rt_sqlstate(), "QV001");
    EXPECT_EQ(codes(), (std::vector<int32_t>{-908, RT_E_CLIENT_MAP}));
    /* Every later result meets the missing map the same way (the file is
    ** looked for once). */
    for (int32_t code : {-201, 100, -908}) {
        rt_clear_sqlca(st_);
        rt_set_sqlcode(code, block_);
        EXPECT_EQ(*rt_sqlcode(), code);
        EXPECT_STREQ(rt_sqlstate(), "QV001") << code;
        EXPECT_EQ(codes(), (std::vector<int32_t>{code, RT_E_CLIENT_MAP})) << code;
    }

    rt_clear_sqlca(st_);
    // Selecting the other map changes only which failure is recorded: RT_E_SERVER_MAP in place of
    // RT_E_CLIENT_MAP. An unknown letter is refused with -1.
    ASSERT_EQ(rt_sqlstate_map_select('s'), 0);
    rt_set_sqlcode(-908, block_);
    EXPECT_EQ(*rt_sqlcode(), -908);
    EXPECT_EQ(codes(), (std::vector<int32_t>{-908, RT_E_SERVER_MAP}));
    EXPECT_EQ(rt_sqlstate_map_select('x'), -1);
    rt_sqlstate_map_select('c');

    /* The installed product's map answers again once it can be found. */
    rt_clear_sqlca(st_);
    // Building this guard also frees the map, which drops the remembered failure; without that the
    // file would not be looked for again.
    ProductDir installed(TRV_PRODUCT_DIR);
    rt_set_sqlcode(-908, block_);
    EXPECT_STREQ(rt_sqlstate(), "08001");
    char out[6];
    // Returns the message number and writes five characters plus a terminator to out. An empty
    // third argument leaves the state to be found from the code; a given one is used directly.
    EXPECT_EQ(rt_sqlstate_of_error(out, 0, "", st_), 36000);
    EXPECT_STREQ(out, "00000");
    EXPECT_EQ(rt_sqlstate_of_error(out, 0, "01004", st_), 36004) << "a warning's own SQLSTATE";
    EXPECT_STREQ(out, "01004");
    // The installed map knows -1213; the fixture's small map does not and would give QV000.
    rt_set_sqlcode(-1213, block_);
    EXPECT_STREQ(rt_sqlstate(), "22018");
}

/* Broken map files: the wrong magic, fewer records than the count says,
** codes out of order. More records than the count: the rest is not read. */
TEST_F(Status, BrokenMapFiles)
{
    // Writes the highest byte first. The cast to unsigned keeps the shift well defined for
    // negative codes: -201 becomes FF FF FF 37.
    auto be32 = [](int32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; i++) s[i] = (char)((uint32_t)v >> (24 - 8 * i));
        return s;
    };
    // A record is 13 bytes: two four-byte numbers and five characters with no terminator. The
    // header before the records is 10 bytes, the magic and the count.
    auto rec = [&](int32_t code, int32_t msgno, const char *st) { return be32(code) + be32(msgno) + st; };
    struct Case {
        std::string bytes;
        int32_t fail;        /* record added for the map's failure, 0: none */
        const char *state;   /* SQLSTATE of -201 */
    };
    // Codes must run from high to low, so -300 before -201 is out of order. A negative count and a
    // file shorter than its header fail too. In the last two cases the surplus record is ignored:
    // one is cut short without harm, the other holds -201, which is then simply unknown and gives
    // QV000 with no map failure.
    const Case cases[] = {
        {"vemb01" + be32(1) + rec(-201, 1, "42000"), RT_E_MAP_MAGIC, "QV001"},
        {"vemb00" + be32(3) + rec(-201, 1, "42000"), RT_E_MAP_MAGIC, "QV001"},
        {"vemb00" + be32(2) + rec(-300, 1, "42001") + rec(-201, 1, "42000"), RT_E_MAP_MAGIC, "QV001"},
        {"vemb00" + be32(-1), RT_E_MAP_MAGIC, "QV001"},
        {"vemb", RT_E_MAP_MAGIC, "QV001"},
        {"vemb00" + be32(1) + rec(-201, 7, "42000") + rec(-300, 1, "4200"), 0, "42000"},
        {"vemb00" + be32(1) + rec(-100, 7, "23000") + rec(-201, 1, "42000"), 0, "QV000"},
    };
    TempDir dir;
    std::string msg = dir.path() + "/msg/en_us/04E4";
    std::filesystem::create_directories(msg);
    ProductDir here(dir.path());
    for (const Case &c : cases) {
        trvtest::write_file(msg + "/cvembmsg.pam", c.bytes);
        // Needed for each case, or the lookup would go on using the outcome of the file before it.
        rt_sqlstate_map_free();
        rt_clear_sqlca(st_);
        rt_set_sqlcode(-201, block_);
        EXPECT_EQ(*rt_sqlcode(), -201);
        EXPECT_STREQ(rt_sqlstate(), c.state) << c.bytes.size();
        if (c.fail != 0)
            EXPECT_EQ(codes(), (std::vector<int32_t>{-201, c.fail}));
        else
            EXPECT_EQ(codes(), std::vector<int32_t>{-201});
    }
}

TEST(StatusMap, IndexSearch)
{
    std::vector<rt_sqlstate_entry_t> t;
    // The table is sorted from high to low, as the search requires. The misses below cover a code
    // above the first entry, two in gaps and one below the last.
    for (int32_t c : {500, 100, 0, -1, -201, -908, -25580, -40000}) t.push_back({c, "00000", 0});
    for (int32_t i = 0; i < (int32_t)t.size(); i++) EXPECT_EQ(rt_sqlstate_map_index(t[i].code, (int32_t)t.size(), t.data()), i);
    for (int32_t c : {501, 99, -2, -40001}) EXPECT_EQ(rt_sqlstate_map_index(c, (int32_t)t.size(), t.data()), -1);
    // A count of zero finds nothing even though the table does hold the code 0.
    EXPECT_EQ(rt_sqlstate_map_index(0, 0, t.data()), -1);
    EXPECT_EQ(rt_warning_msgno("01I07"), 36111);
    EXPECT_EQ(rt_warning_msgno("01007"), 36117);
    EXPECT_EQ(rt_warning_msgno("42000"), 0);
}

/* The generator refuses a source it cannot turn into a sound map. */
TEST(StatusMap, GeneratorRefusesBadSource)
{
    TempDir dir;
    // In order: a state of four characters, a state declared twice, an error mapped twice, an
    // error whose state is not declared, a code one above the largest 32-bit integer, and an
    // unknown keyword.
    const char *bad[] = {
        "state 4200 1 x\n",
        "state 42000 1 x\nstate 42000 2 y\n",
        "state 42000 1 x\nerror -201 42000\nerror -201 42000\n",
        "error -201 42000\n",
        "state 42000 1 x\nerror 2147483648 42000\n",
        "word 1 2\n",
    };
    for (const char *src : bad) {
        trvtest::write_file(dir.file("src.txt"), src);
        trvtest::ChildResult r = trvtest::run_program({generator(), dir.file("src.txt"), dir.path()});
        EXPECT_EQ(r.status, 1) << src;
        // A refusal must leave no map behind that the runtime could load.
        EXPECT_FALSE(trvtest::file_exists(dir.file("cvembmsg.pam"))) << src;
    }
    /* The installed maps come from the shipped source, in order. */
    std::string map = trvtest::read_file(std::string(TRV_PRODUCT_DIR) + "/msg/en_us/04E4/cvembmsg.pam");
    // Ten bytes are the magic and the count, the least a map can have.
    ASSERT_GE(map.size(), 10u);
    EXPECT_EQ(map.substr(0, 6), "vemb00");
    EXPECT_EQ(map, trvtest::read_file(std::string(TRV_PRODUCT_DIR) + "/msg/en_us/04E4/vembmsg.pam"));
}

TEST_F(Status, WarningSqlstates)
{
    struct Case {
        int32_t bits;
        bool revoke, product;
        std::vector<std::string> states;
    };
    // The same bits give other states depending on the marks: 0x1 is 01004 on its own, 01006 for a
    // revoke and 01I01 in product mode. In the last case four bits give three states, so one of
    // them adds nothing outside product mode.
    const Case cases[] = {
        {0x1, false, false, {"01004"}},
        {0x1, true, false, {"01006"}},
        {0x1, false, true, {"01I01"}},
        {0x2 | 0x4, false, false, {"01003", "01007"}},
        {0x2 | 0x4 | 0x20, false, true, {"01I03", "01I04", "01I10"}},
        {0x8 | 0x10 | 0x20 | 0x40, false, false, {"01I05", "01I06", "01I11"}},
    };
    for (const Case &c : cases) {
        // The clear also takes the marks of the case before it away; the third case would
        // otherwise still count as a revoke.
        rt_clear_sqlca(st_);
        if (c.revoke) rt_mark_revoke_stmt(st_);
        if (c.product) rt_mark_nonansi_stmt(st_);
        rt_diag_add_warnings(c.bits, st_);
        // A success after warnings adds no record, and SQLSTATE answers with the first warning
        // instead of 00000.
        rt_set_sqlcode(0, block_);
        ASSERT_EQ(area()->count, (int32_t)c.states.size()) << c.bits;
        for (size_t i = 0; i < c.states.size(); i++) EXPECT_EQ(rec_state((int32_t)i), c.states[i]);
        EXPECT_EQ(std::string(rt_sqlstate()), c.states[0]);
    }
    /* The same SQLSTATE twice is one record; the connect-statement word is
    ** product mode too. */
    rt_clear_sqlca(st_);
    rt_mark_connect_stmt(st_);
    rt_diag_add("01003", st_);
    rt_diag_add("01003", st_);
    // In product mode bit 0x2 gives 01I03, not 01003, so it counts as a second record beside the
    // one the two calls above share.
    rt_diag_add_warnings(0x2, st_);
    rt_set_sqlcode(0, block_);
    EXPECT_EQ(area()->count, 2);
    EXPECT_EQ(rec_state(1), "01I03");
    EXPECT_EQ(rt_add_warning(4), 0);
    EXPECT_EQ(rec_state(2), "01I07");
    // This code stands for no warning: the call succeeds and the count stays at 3.
    EXPECT_EQ(rt_diag_add_warning_code(9, block_), 0);
    EXPECT_EQ(area()->count, 3);

    /* Warnings give way to an error. */
    rt_clear_sqlca(st_);
    rt_diag_add_warnings(0x1, st_);
    rt_set_sqlcode(0, block_);
    rt_set_sqlcode(-201, block_);
    EXPECT_EQ(codes(), std::vector<int32_t>{-201});
    EXPECT_STREQ(rt_sqlstate(), "42000");
}

/* -937 waits for the server's own SQLSTATE, which then replaces "*****". */
TEST_F(Status, ServerReportedSqlstate)
{
    // With no server state at hand yet the placeholder stands in SQLSTATE. The server error that
    // follows fills in this record and adds none.
    rt_set_sqlcode(RT_E_SERVER_STATE, block_);
    EXPECT_STREQ(rt_sqlstate(), "*****");
    EXPECT_EQ(rt_diag_add_server_error("42S02", 11, "table gone\n"), 0);
    EXPECT_STREQ(rt_sqlstate(), "42S02");
    EXPECT_EQ(codes(), std::vector<int32_t>{RT_E_SERVER_STATE});

    char sqlstate[6], origin[20], text[100];
    int32_t len = 0, code = 1;
    // The list ends at the entry with a null pointer. Text items carry 100 and the size of their
    // buffer with the terminator, integer items carry 102 and 4.
    rt_diag_item_t items[] = {{sqlstate, RT_DI_RETURNED_SQLSTATE, 100, 6, {}},
                              {origin, RT_DI_CLASS_ORIGIN, 100, 20, {}},
                              {text, RT_DI_MESSAGE_TEXT, 100, 100, {}},
                              {&len, RT_DI_MESSAGE_LENGTH, 102, 4, {}},
                              {&code, RT_DI_CODE, 102, 4, {}},
                              {nullptr, 0, 0, 0, {}}};
    // On success the call returns the current SQLCODE, not 0, and leaves it unchanged.
    EXPECT_EQ(rt_get_diagnostics(nullptr, items, 1, block_), RT_E_SERVER_STATE);
    EXPECT_STREQ(sqlstate, "42S02");
    // Text is padded with blanks up to the last byte, which holds the terminator: 5 characters and
    // 14 blanks fill the 20 bytes.
    EXPECT_EQ(std::string(origin), std::string("U0001") + std::string(14, ' '));
    EXPECT_EQ(std::string(text).substr(0, 11), std::string("table gone") + std::string(1, ' '));
    EXPECT_EQ(len, 11) << "the newline is removed but still counted";
    EXPECT_EQ(code, RT_E_SERVER_STATE);

    /* Without a waiting -937 the server's condition is a record of its own. */
    rt_clear_sqlca(st_);
    EXPECT_EQ(rt_diag_add_server_error("HY000", 0, nullptr), 0);
    EXPECT_STREQ(rt_sqlstate(), "HY000");
    EXPECT_EQ(rt_diag_add_server_error("HY001", 4, "oops"), 0);
    EXPECT_EQ(codes(), (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(rec_state(0), "HY000");
    EXPECT_EQ(rec_state(1), "HY001");
}

/* A clear leaves no record behind, also those an error left past the count
** when the warnings gave way to it, before and after the area grows. */
TEST_F(Status, ClearWipesRecordsPastTheCount)
{
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        rt_clear_sqlca(st_);
        rt_mark_nonansi_stmt(st_);
        rt_diag_add_warnings(0x2 | 0x4 | 0x20, st_);
        // These states have class 01, so they count as warnings and also give way to the error
        // below. Round 0 adds none.
        for (int32_t i = 0; i < 8 * round; i++) rt_diag_add_server_error(i % 2 ? "01ZZ1" : "01ZZ2", 2, "hi");
        rt_set_sqlcode(0, block_);
        ASSERT_GE(area()->count, 3);
        rt_set_sqlcode(-201, block_);
        ASSERT_EQ(codes(), std::vector<int32_t>{-201});
        // Looks past the count on purpose: the error took record 0 and lowered the count to 1
        // without wiping the rest, which is what the clear has to deal with.
        ASSERT_EQ(area()->records[1].sqlstate[0] != '\0', true) << "the warning stays written past the count";

        rt_clear_sqlca(st_);
        // A second clear starts from an empty area, so it cannot make up for, or bring back, what
        // the first one left.
        rt_clear_sqlca(st_);
        // Recording a bare code fills in no state or message, so leftovers in a slot would show
        // through here. Twelve records also reach beyond the first eight slots.
        for (int32_t i = 1; i <= 12; i++) rt_diag_record_code(-1000 - i, st_);
        ASSERT_EQ(area()->count, 12);
        for (int32_t i = 0; i < 12; i++) {
            EXPECT_EQ(rec_state(i), "") << i;
            EXPECT_EQ(area()->records[i].msg_len, 0) << i;
            EXPECT_EQ(area()->records[i].code, -1001 - i) << i;
        }
    }
}

/* Record after record, the names a record carries are the connection's of
** that moment, whatever names the slot held before (a record leaves the
** slot's old names in place when they are the same). */
TEST_F(Status, RecordNamesFollowTheConnection)
{
    // Neighbouring pairs are chosen to catch a comparison that stops too early: equal names, a
    // longer one, one that is a prefix of the last, an empty one, and long names that differ only
    // in their final characters.
    const std::pair<const char *, const char *> names[] = {
        {"srv", "c1"},
        {"srv", "c1"},
        {"srv2", "c1"},
        {"sr", "c1"},
        {"", "c1"},
        {"fifteen_chars_x", "sixteen_chars_xy"},
        {"fifteen_chars_y", "sixteen_chars_xz"},
        {"sixteen_chars_xy_and_more", "sixteen_chars_xy"},
        {"sixteen_chars_xy_and_less", "c1"},
        {"srv", "c1"},
    };
    for (const auto &n : names) {
        SCOPED_TRACE(std::string(n.first) + " / " + n.second);
        rt_clear_sqlca(st_);
        // Set before the result, because a record takes the names when it is made.
        rt_set_diag_conn_names(n.first, n.second, st_);
        rt_set_sqlcode(-201, block_);
        ASSERT_EQ(codes(), std::vector<int32_t>{-201});
        EXPECT_STREQ(area()->records[0].server, n.first);
        EXPECT_STREQ(area()->records[0].connection, n.second);
        EXPECT_STREQ(area()->records[0].sqlerrm, "");
    }
}

TEST_F(Status, AreaGrowsByEight)
{
    for (int32_t i = 1; i <= 9; i++) rt_diag_record_code(-1000 - i, st_);
    // Eight slots do not hold nine records; one more step of eight gives 16, and the records
    // written before the growth must survive it.
    EXPECT_EQ(st_->diag_capacity, 16);
    ASSERT_EQ(area()->count, 9);
    for (int32_t i = 0; i < 9; i++) EXPECT_EQ(area()->records[i].code, -1001 - i);
    EXPECT_EQ(*rt_sqlcode(), 0) << "records of other codes leave SQLCODE alone";
}

TEST_F(Status, GetDiagnostics)
{
    rt_set_diag_conn_names("srv1", "conn1", st_);
    st_->sqlca->sqlerrd[2] = 42;
    strcpy(st_->sqlca->sqlerrm, "tab1");
    rt_set_sqlcode(-201, block_);
    // Adds a second record but leaves SQLCODE at -201, which is why the calls below return -201
    // even when they ask about record 2.
    rt_diag_record_code(-1213, st_);

    int32_t number = 0, rows = 0;
    char more[4];
    rt_diag_item_t stmt_items[] = {{&number, RT_DI_NUMBER, 102, 4, {}},
                                   {more, RT_DI_MORE, 100, 4, {}},
                                   {&rows, RT_DI_ROW_COUNT, 102, 4, {}},
                                   {nullptr, 0, 0, 0, {}}};
    // Record number -1 asks for the statement's items; numbers from 1 up ask for a single
    // condition.
    EXPECT_EQ(rt_get_diagnostics_api(nullptr, stmt_items, -1), -201);
    EXPECT_EQ(number, 2);
    EXPECT_STREQ(more, "N  ");
    EXPECT_EQ(rows, 42);

    char sqlstate[6], cls[20], sub[20], server[20], conn[20], text[200];
    int32_t code = 0, len = 0;
    // The sizes given here are smaller than some of the buffers, and the size decides: with 6,
    // srv1 is padded to five characters and conn1 just fits.
    rt_diag_item_t cond_items[] = {{sqlstate, RT_DI_RETURNED_SQLSTATE, 100, 6, {}},
                                   {cls, RT_DI_CLASS_ORIGIN, 100, 10, {}},
                                   {sub, RT_DI_SUBCLASS_ORIGIN, 100, 10, {}},
                                   {server, RT_DI_SERVER_NAME, 100, 6, {}},
                                   {conn, RT_DI_CONNECTION_NAME, 100, 6, {}},
                                   {&code, RT_DI_CODE, 102, 4, {}},
                                   {text, RT_DI_MESSAGE_TEXT, 100, 200, {}},
                                   {&len, RT_DI_MESSAGE_LENGTH, 102, 4, {}},
                                   {&rows, RT_DI_ROW_COUNT, 102, 4, {}}, /* not a condition item: skipped */
                                   {nullptr, 0, 0, 0, {}}};
    EXPECT_EQ(rt_get_diagnostics(nullptr, cond_items, 1, block_), -201);
    EXPECT_STREQ(sqlstate, "42000");
    EXPECT_STREQ(cls, "ISO 9075 ");
    EXPECT_STREQ(sub, "ISO 9075 ");
    EXPECT_STREQ(server, "srv1 ");
    EXPECT_STREQ(conn, "conn1");
    EXPECT_EQ(code, -201);
    EXPECT_GT(len, 0);
    EXPECT_NE(text[0], ' ') << "the catalog's text of the SQLSTATE";

    /* A code the map does not know: the runtime's own origins. */
    EXPECT_EQ(rt_get_diagnostics(nullptr, cond_items, 2, block_), -201);
    EXPECT_STREQ(sqlstate, "QV000");
    EXPECT_STREQ(cls, "QV       ");
    EXPECT_STREQ(sub, "QV000    ");
    EXPECT_EQ(code, -1213);

    char sqlstate_out[6] = "xxxxx";
    int32_t first = 0;
    // This call counts records from 0, whereas rt_get_diagnostics counts from 1.
    EXPECT_EQ(rt_diag_get_code(0, sqlstate_out, &first, st_), 0);
    EXPECT_EQ(first, -201);
    EXPECT_STREQ(sqlstate_out, "xxxxx") << "a coded record gives no SQLSTATE";

    /* Record numbers outside 1 to the count and statement items that do not
    ** exist: -489. */
    for (int32_t bad : {0, 3, -2}) {
        // Each failed call puts its own error into SQLCODE and the area, so every round starts
        // again with exactly one record.
        rt_clear_sqlca(st_);
        rt_set_sqlcode(-201, block_);
        EXPECT_EQ(rt_get_diagnostics(nullptr, cond_items, bad, block_), -1) << bad;
        EXPECT_EQ(*rt_sqlcode(), RT_E_DIAG_INVALID);
        EXPECT_STREQ(rt_sqlstate(), "QV001");
    }
    // A condition item in a statement list is an error, while a statement item in a condition list
    // is only skipped. The -5 set below shows that the first item really was written.
    rt_diag_item_t bad_stmt[] = {{&number, RT_DI_NUMBER, 102, 4, {}}, {&code, RT_DI_CODE, 102, 4, {}}, {nullptr, 0, 0, 0, {}}};
    number = -5;
    EXPECT_EQ(rt_get_diagnostics(nullptr, bad_stmt, -1, block_), -1);
    EXPECT_EQ(number, 1) << "items before the bad one are filled";
    EXPECT_EQ(*rt_sqlcode(), RT_E_DIAG_INVALID);
    EXPECT_EQ(rt_diag_get_code(5, sqlstate_out, &first, st_), -1);
}

TEST(StatusText, InsertIntoMessage)
{
    char out[400];
    // The result is the length written, without the terminator.
    EXPECT_EQ(rt_msg_insert_text("Table %s not found.", out, sizeof out, "t1"), 19);
    EXPECT_STREQ(out, "Table t1 not found.");
    rt_msg_insert_text("%s and %s", out, sizeof out, "one");
    EXPECT_STREQ(out, "one and ") << "the insert is used once";
    rt_msg_insert_text("no placeholder", out, sizeof out, "x");
    EXPECT_STREQ(out, "no placeholder");
    std::string big(400, 'i');
    // The limit of 360 bytes holds although the buffer has 400: one bracket, 358 characters of the
    // insert and the terminator. The closing bracket is lost.
    EXPECT_EQ(rt_msg_insert_text("<%s>", out, sizeof out, big.c_str()), 359);
    EXPECT_EQ(std::string(out), "<" + std::string(358, 'i')) << "cut within 360 bytes";
    char small[8];
    // Eight bytes leave room for seven characters, so the text after the insert is cut to its
    // blank.
    EXPECT_EQ(rt_msg_insert_text("ab %s cd", small, sizeof small, "xyz"), 7);
    EXPECT_STREQ(small, "ab xyz ") << "bounded by the caller's buffer";
    EXPECT_EQ(rt_msg_insert_text("x", small, 0, "y"), 0);
    /* The catalog's text of a number, with the insert. */
    rt_msg_with_insert(-201, out, sizeof out, "t1");
    EXPECT_STREQ(out, "The statement text has a syntax error.");
}

TEST_F(Status, NamedDescriptorAreas)
{
    int a = 1, b = 2;
    // The length decides how much of the name counts: with 2, d1xyz is registered as d1 and shares
    // its name with the next entry. Both adds return 1, so this is a success flag and not a count.
    EXPECT_EQ(rt_descr_name_add("d1xyz", 2, &a, st_), 1);
    EXPECT_EQ(rt_descr_name_add("d1", 2, &b, st_), 1);
    EXPECT_EQ(rt_descr_name_find("d1", st_), &b) << "the newest registration";
    EXPECT_EQ(rt_descr_name_remove("d1", st_), &b);
    EXPECT_EQ(rt_descr_name_find("d1", st_), &a);
    // Both entries are gone by now, so the thread's list keeps no pointer to these locals after
    // the test.
    EXPECT_EQ(rt_descr_name_remove("d1", st_), &a);
    EXPECT_EQ(rt_descr_name_find("d1", st_), nullptr);
    EXPECT_EQ(rt_descr_name_remove("d1", st_), nullptr);
    EXPECT_EQ(rt_descr_name_add(nullptr, 0, &a, st_), 0);
}

TEST(StatusBuffers, RenewAndEnsure)
{
    void *p = rt_buffer_renew(nullptr, 16);
    ASSERT_NE(p, nullptr);
    // The arguments are the present size and the size needed; a buffer that is large enough comes
    // back unchanged.
    EXPECT_EQ(rt_buffer_ensure(p, 16, 8), p);
    // Growing hands p over to the call: from here on only q is used and freed.
    void *q = rt_buffer_ensure(p, 16, 64);
    ASSERT_NE(q, nullptr);
    // A null buffer is allocated even though the stated size of 32 would cover the 8 needed.
    void *r = rt_buffer_ensure(nullptr, 32, 8);
    ASSERT_NE(r, nullptr);
    // The renewal takes r over, so only its result is freed; a null result would do no harm.
    free(rt_buffer_renew(r, 0));
    free(q);
    EXPECT_EQ(rt_stub_fail(201), -1);
    EXPECT_NE(rt_stmt_scratch(), nullptr);
}

} // namespace
