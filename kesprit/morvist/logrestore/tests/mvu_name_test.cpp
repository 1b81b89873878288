/*
** The name interface against the test server: the CREATE texts, rows saved
** with every kind of character, the row cursor, states, positions, log
** streams taken by processes at once, the positions of a stream, and the
** process lock with holders that die at each point. Child processes are
** real forks, each bounded by an alarm so that none can wait forever.
*/
#include "kesprit/morvist/tablerestore/tests/mvu_sql_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/archive/arc_device.h"
#include "kesprit/morvist/archive/arc_log_info.h"
#include "kesprit/morvist/logrestore/mvu_name.h"
#include "kesprit/morvist/logrestore/mvu_name_rsc.h"
#include "kesprit/morvist/logrestore/mvu_stage.h"

namespace {

using namespace mvusql;

/* A forked child that runs fn once the parent opens the gate, writes one
** result line on its pipe and ends; the alarm ends one that hangs. */
struct Child {
    // Stays -1 until start has forked.
    pid_t pid = -1;
    // The parent writes and the child reads. The child waits here, so several children can be
    // started first and then let go together.
    int gate[2] = {-1, -1};
    // The child writes and the parent reads. Its end of file tells the parent that the child has
    // ended, whether by itself or by a signal.
    int out[2] = {-1, -1};
    void start(const std::function<std::string()> &fn, int alarm_sec = 60)
    {
        ASSERT_EQ(pipe(gate), 0);
        ASSERT_EQ(pipe(out), 0);
        // Text still in the stdio buffers would be copied by the fork and written a second time by
        // the child's own fflush.
        fflush(nullptr);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm((unsigned)alarm_sec);
            // Each side closes the ends it does not use, so that the child does not hold its own
            // gate open.
            close(gate[1]);
            close(out[0]);
            char c;
            // The exit codes from 90 up tell a failed step of the helper from a failure in fn.
            // Here the gate was closed without a byte.
            if (read(gate[0], &c, 1) != 1) _exit(90);
            std::string line = fn() + "\n";
            if (write(out[1], line.data(), line.size()) < 0) _exit(91);
            fflush(nullptr);
            // _exit skips the exit handlers and destructors inherited from the test process, so
            // the child does not run the parent's clean-up.
            _exit(0);
        }
        close(gate[0]);
        // The parent must drop its copy of the write end, or the read loop in finish would never
        // see the end of the file.
        close(out[1]);
    }
    void open_gate()
    {
        if (write(gate[1], "g", 1) != 1) ADD_FAILURE() << "gate";
        close(gate[1]);
    }
    /* The child's line (blocking read to its end) and its exit status. */
    std::string finish(int *status)
    {
        std::string s;
        char buf[256];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) s.append(buf, (size_t)n);
        close(out[0]);
        // Waiting comes after the pipe is drained: a child with more output than the pipe holds
        // would otherwise block in write while the parent waits for it.
        waitpid(pid, status, 0);
        return s;
    }
};

class Name : public MvuSql
{
  public:
    /* A text as the statement log keeps it: control characters escaped,
    ** trailing blanks cut. */
    bool logged(std::string text)
    {
        // Brings the text into the log's form first, so that callers can pass a statement exactly
        // as it was built, with its tabs, newlines and trailing blanks.
        std::string out;
        for (char ch : text) {
            if (ch == '\n') out += "\\n";
            else if (ch == '\t') out += "\\t";
            else out += ch;
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return sent(out);
    }
    void SetUp() override
    {
        MvuSql::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so it has to be
        // asked for here.
        if (HasFatalFailure()) return;
        // These waits are globals of the process. Short values keep the lock tests quick: a
        // contender polls every 10 ms and a lock without a holder counts as stale after 300 ms.
        mvu_name_retry_ms = 0;
        mvu_name_lock_poll_ms = 10;
        mvu_name_lock_stale_ms = 300;
    }
    void TearDown() override
    {
        // The batch state and the waits outlive the test object, so they are put back for the
        // tests that follow.
        mvu_stage_batch_reset();
        mvu_name_lock_poll_ms = 1000;
        mvu_name_lock_stale_ms = 30000;
        mvu_name_retry_ms = 1000;
        MvuSql::TearDown();
    }
    std::string q(const std::string &query) { return rows("dizazevo", query); }
    void setup_table()
    {
        // Starts at -1 so that the 0 checked below must have been written by the call.
        int32_t existed = -1;
        ASSERT_EQ(mvu_name_setup(&existed), 0) << log();
        ASSERT_EQ(existed, 0);
    }
    // Saves a row with the same table name as source and target, no server names, no blob number,
    // level 0 and a largest row size of 100. Its ASSERT leaves only this helper, so callers wrap
    // it in ASSERT_NO_FATAL_FAILURE.
    void save(int32_t partnum, const char *table, int32_t stream, int32_t uid, int32_t pos, int32_t oldest = 5)
    {
        ASSERT_EQ(mvu_name_save(partnum, 0, "", "db", "own", table, "", "tdb", "town", table, oldest, stream, uid,
                                pos, 0, 100),
                  0)
            << log();
    }
};

// The whole text is compared, blanks and tabs included, so a change to the layout of the statement
// fails here too. A second set-up reports that the tables exist, logs no error and leaves the
// count at 0.
TEST_F(Name, SetUpCreatesTheTablesOnceWithTheirTexts)
{
    int32_t existed = -1;
    ASSERT_EQ(mvu_name_setup(&existed), 0) << log();
    EXPECT_EQ(existed, 0);
    EXPECT_TRUE(logged(
        "CREATE TABLE mvu_restore ( \n\t nt_id         serial(1), \n\t nt_start      datetime year to second  default "
        "CURRENT year to second, \n\t nt_partnum    int,       \n\t nt_blobptnum  int,       \n\t nt_server     "
        "char(129), \n\t nt_dbsname    char(129), \n\t nt_owner      char(129), \n\t nt_tabname    char(129), \n\t "
        "nt_tserver    char(129), \n\t nt_tdbsname   char(129), \n\t nt_towner     char(129), \n\t nt_ttabname   "
        "char(129), \n\t nt_state      char(1) DEFAULT \"P\",   \n\t nt_stager     int     DEFAULT 0,       \n\t "
        "nt_applier    int     DEFAULT 0,       \n\t nt_log_oldest int,       \n\t nt_log_stream int,       \n\t "
        "nt_log_uid    int,       \n\t nt_log_pos    int,       \n\t nt_level      int,       \n\t nt_max_rsize  int  "
        "         DEFAULT 0,      \n\t nt_rsc_status char(1)       DEFAULT 'U',    \n\t nt_rsc_table  char(129)     "
        "DEFAULT NULL,   \n\t nt_rsc_rowid  int           DEFAULT 0       \n\t )    LOCK MODE ROW"))
        << trvtest::read_file(stmtlog);
    EXPECT_TRUE(logged("CREATE UNIQUE INDEX arc_name_index ON mvu_restore  ( nt_partnum ) "));
    EXPECT_TRUE(logged("CREATE INDEX arc_name_index2 ON mvu_restore  ( nt_log_stream,nt_state ) "));
    EXPECT_EQ(NameTableExists(), 1);
    ASSERT_EQ(mvu_name_setup(&existed), 0) << log();
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
    EXPECT_EQ(mvu_name_count(), 0);
}

TEST_F(Name, SavedNamesAreStoredAsTheyAreAndASecondSaveIs239)
{
    ASSERT_NO_FATAL_FAILURE(setup_table());
    // Holds both kinds of quote and a semicolon. They survive because names go to the server as
    // bound values; the numbers alone stand in the statement's text.
    const char *odd = "ta\"b'le;drop";
    ASSERT_EQ(mvu_name_save(0x100005, 7, "", "d\"b", "o'w;n", odd, "", "t;db", "t\"o", odd, 5, 1, 21, 0x3018, 0, 99),
              0)
        << log();
    // The part number is the same, so the unique index on nt_partnum refuses the row. The caller
    // gets -239 as an ordinary result and no error line is written.
    EXPECT_EQ(mvu_name_save(0x100005, 7, "", "x", "y", "z", "", "x", "y", "z", 5, 1, 21, 0x3018, 0, 99), -239);
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
    EXPECT_EQ(q("select nt_dbsname || '|' || nt_owner || '|' || nt_tabname || '|' || nt_tdbsname || '|' || nt_towner "
                "|| '|' || nt_state || '|' || nt_log_pos || '|' || nt_blobptnum from mvu_restore"),
              "d\"b|o'w;n|ta\"b'le;drop|t;db|t\"o|P|12312|7");
    // Looks for the numbers in decimal: 0x100005 is 1048581 and 0x3018 is 12312. The eight names
    // appear as question marks.
    bool bound = false;
    for (auto &s : statements())
        if (s.find("VALUES (  1048581, 7,  ?,?,?,?,  ?,?,?,?,  5, 1, 21, 12312, 0, 99)") != std::string::npos)
            bound = true;
    EXPECT_TRUE(bound);
    // One row was stored, yet the count is 2, as its blob number 7 is counted beside its part
    // number.
    EXPECT_EQ(mvu_name_ptnum_count(), 2);
}

TEST_F(Name, TheRowCursorFillsWhatIsGiven)
{
    ASSERT_NO_FATAL_FAILURE(setup_table());
    // Saved first but fetched second, as its part number is the higher one. The capital letter
    // does not survive: the cursor returns "beta".
    ASSERT_NO_FATAL_FAILURE(save(0x200001, "Beta", 1, 20, 0));
    ASSERT_NO_FATAL_FAILURE(save(0x100001, "alpha", 1, 20, 0));
    ASSERT_EQ(mvu_name_update_rsc(0x200001, 'C', "comp_dict_1", 12), 0);
    EXPECT_EQ(mvu_name_update_dicttabname(0x100001, "blobdict"), 0);
    // A null name is accepted and changes nothing; the query further down still finds "blobdict".
    EXPECT_EQ(mvu_name_update_dicttabname(0x100001, nullptr), 0);
    // The start values differ from anything the rows hold, so an output that was not filled can be
    // told from one that was.
    int32_t pn = -1, bpn = -1, rowid = -1, rsize = -1;
    char status = 'x';
    char server[MVU_NAME_SIZE], db[MVU_NAME_SIZE], owner[MVU_NAME_SIZE], table[MVU_NAME_SIZE], rt[MVU_NAME_SIZE];
    /* Only some outputs: the others are skipped. */
    ASSERT_EQ(mvu_name_data_cursor(MVU_NAME_CURSOR_OPEN | MVU_NAME_CURSOR_FETCH, &pn, nullptr, nullptr, nullptr,
                                   nullptr, table, &status, nullptr, &rowid, nullptr),
              0)
        << log();
    EXPECT_EQ(pn, 0x100001);
    EXPECT_STREQ(table, "alpha");
    EXPECT_EQ(status, 'x'); /* 'U' leaves the status alone */
    EXPECT_EQ(rowid, 0);
    // FETCH without OPEN goes on with the cursor opened above, so this is the second row.
    ASSERT_EQ(mvu_name_data_cursor(MVU_NAME_CURSOR_FETCH, &pn, &bpn, server, db, owner, table, &status, rt, &rowid,
                                   &rsize),
              0);
    EXPECT_EQ(pn, 0x200001);
    EXPECT_EQ(bpn, 0);
    EXPECT_STREQ(server, "");
    EXPECT_STREQ(db, "db");
    EXPECT_STREQ(owner, "own");
    EXPECT_STREQ(table, "beta");
    EXPECT_EQ(status, 'C');
    EXPECT_STREQ(rt, "comp_dict_1");
    EXPECT_EQ(rowid, 12);
    EXPECT_EQ(rsize, 100);
    // Past the last row the call returns 100 and leaves the outputs alone: pn keeps the number of
    // the row before. The cursor stays open until it is closed by a call of its own.
    EXPECT_EQ(mvu_name_data_cursor(MVU_NAME_CURSOR_FETCH, &pn, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr),
              100);
    EXPECT_EQ(pn, 0x200001);
    EXPECT_EQ(mvu_name_data_cursor(MVU_NAME_CURSOR_CLOSE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(q("select nt_rsc_table || '|' || nt_rsc_status from mvu_restore where nt_partnum = 1048577"),
              "blobdict|U");
    /* A null copy-table name is sent as NULL. */
    ASSERT_EQ(mvu_name_update_rsc(0x200001, 'C', nullptr, 3), 0);
    EXPECT_EQ(q("select coalesce(nt_rsc_table, 'null') || '|' || nt_rsc_rowid from mvu_restore where nt_partnum = "
                "2097153"),
              "null|3");
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
}

// A position is a pair of log id and offset, compared by id first. Each row moves on its own, and
// only if the new pair is later than the one it holds.
TEST_F(Name, PositionsOnlyMoveForwardAndOnlyInStateI)
{
    ASSERT_NO_FATAL_FAILURE(setup_table());
    ASSERT_NO_FATAL_FAILURE(save(0x100001, "a", 1, 20, 0x5000));
    ASSERT_NO_FATAL_FAILURE(save(0x100002, "b", 1, 22, 0));
    ASSERT_NO_FATAL_FAILURE(save(0x100003, "c", 2, 10, 0));
    /* Not yet taken (P): nothing moves. */
    mvu_name_update_position(1, 30, 0);
    EXPECT_EQ(q("select nt_log_uid from mvu_restore order by nt_partnum"), "20,22,10");
    // -2 is neither a stream nor the -1 that means none is left, so an output left unset would
    // show.
    int32_t stream = -2;
    // Takes the lowest stream in state P and puts its rows in state I. Rows a and b can move from
    // here on, while c in stream 2 stays in P.
    ASSERT_EQ(mvu_name_get_stream('P', 'I', &stream), 0) << log();
    EXPECT_EQ(stream, 1);
    struct Case {
        int32_t id, pos;
        // The three rows as "id:offset" in the order of their part numbers. Row a starts at
        // 20:20480, so 20:16384 is too old for it. In the last case the offset 0x9000 is the
        // larger one, but id 21 is below 22 and nothing moves.
        const char *want;
    } cases[] = {
        {20, 0x4000, "20:20480,22:0,10:0"}, /* older than both */
        {21, 0x100, "21:256,22:0,10:0"},    /* moves only the older row */
        {21, 0x100, "21:256,22:0,10:0"},    /* equal: no change */
        {22, 0x10, "22:16,22:16,10:0"},
        {21, 0x9000, "22:16,22:16,10:0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(mvu_name_update_position(1, c.id, c.pos), 0);
        EXPECT_EQ(q("select nt_log_uid || ':' || nt_log_pos from mvu_restore order by nt_partnum"), c.want)
            << c.id << ":" << c.pos;
    }
    /* I to S for this stager's stream, then S to C for every row of it. */
    EXPECT_EQ(mvu_name_set_state(1, 'I', 'S'), 0);
    EXPECT_EQ(q("select nt_state from mvu_restore order by nt_partnum"), "S,S,P");
    // The rows are in state S now, so even the later id 40 is ignored.
    mvu_name_update_position(1, 40, 0);
    EXPECT_EQ(q("select nt_log_uid from mvu_restore order by nt_partnum"), "22,22,10");
    // Stream 0 sets no limit to one stream. Row c is still passed over, because its state is P and
    // not S.
    EXPECT_EQ(mvu_name_set_state(0, 'S', 'C'), 0);
    EXPECT_EQ(q("select nt_state from mvu_restore order by nt_partnum"), "C,C,P");
    EXPECT_EQ(mvu_name_clear_applier(1), 0);
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
}

TEST_F(Name, TheFourPositionsOfAStream)
{
    ASSERT_NO_FATAL_FAILURE(setup_table());
    // The three rows of stream 3 differ so that the pairs matter. The smallest offset alone would
    // be 0x100, from the row with id 22, but the earliest pair is 20:0x4000. The latest pair is
    // 22:0x100, although 0x5000 is the largest offset.
    ASSERT_NO_FATAL_FAILURE(save(0x100001, "a", 3, 20, 0x5000, 7));
    ASSERT_NO_FATAL_FAILURE(save(0x100002, "b", 3, 22, 0x100, 6));
    ASSERT_NO_FATAL_FAILURE(save(0x100003, "c", 3, 20, 0x4000, 9));
    // Lower than stream 3 in every value, so a result that mixed the streams would show at once.
    ASSERT_NO_FATAL_FAILURE(save(0x100004, "d", 4, 1, 0, 1));
    int32_t stream = -2;
    ASSERT_EQ(mvu_name_get_stream('P', 'I', &stream), 0);
    ASSERT_EQ(stream, 3);
    arc_log_info_t li = {};
    ASSERT_EQ(mvu_name_recovery_pos(3, &li), 0) << log();
    EXPECT_EQ(li.start_logid, 20);
    EXPECT_EQ(li.start_pos, 0x4000);
    // The oldest log is the minimum of its own column (7, 6 and 9) and comes from another row than
    // the start position does.
    EXPECT_EQ(li.li_oldestlog, 6);
    EXPECT_EQ(li.crp.logid, 22);
    EXPECT_EQ(li.crp.pos, 0x100);
    EXPECT_EQ(li.min_acp.logid, 20);
    EXPECT_EQ(li.min_acp.pos, 0x4000);
    /* The next stream, then none above it: the pending ones are listed. */
    ASSERT_EQ(mvu_name_get_stream('P', 'I', &stream), 0);
    EXPECT_EQ(stream, 4);
    ASSERT_EQ(mvu_name_get_stream('P', 'I', &stream), 0);
    EXPECT_EQ(stream, -1);
    // Puts the rows back to P behind the interface's back, so that the check has a pending stream
    // to report.
    exec("update mvu_restore set nt_state = 'P' where nt_log_stream = 3");
    ASSERT_EQ(mvu_name_check_streams('P'), 0);
    EXPECT_NE(log().find("Log stream 3 has not been staged by stager " + std::to_string(getpid())),
              std::string::npos)
        << log();
    exec("update mvu_restore set nt_state = 'S'");
    ASSERT_EQ(mvu_name_check_streams('P'), 0);
    EXPECT_NE(log().find("All logstreams have been staged by stager " + std::to_string(getpid())), std::string::npos);
}

TEST_F(Name, TwoStagersAskingAtOnceGetDifferentStreams)
{
    ASSERT_NO_FATAL_FAILURE(setup_table());
    ASSERT_NO_FATAL_FAILURE(save(0x100001, "a", 1, 20, 0));
    ASSERT_NO_FATAL_FAILURE(save(0x100002, "b", 2, 20, 0));
    ASSERT_NO_FATAL_FAILURE(save(0x100003, "c", 2, 20, 0));
    ASSERT_NO_FATAL_FAILURE(save(0x100004, "d", 3, 20, 0));
    // Drops the parent's connection before the fork, so that each child opens one of its own and
    // the two do not share a session.
    mvu_admin_reset();
    Child c[2];
    for (auto &ch : c)
        ASSERT_NO_FATAL_FAILURE(ch.start([] {
            std::string got;
            // Four turns are enough for one child to take all three streams and still be told that
            // none is left.
            for (int i = 0; i < 4; i++) {
                int32_t s = -2;
                if (mvu_name_get_stream('P', 'I', &s) != 0) return std::string("failed");
                got += std::to_string(s) + " ";
                if (s < 0) break;
            }
            /* Done as a stager ends: its streams staged, so that the other
            ** (still asking) never takes them over from a gone process. */
            mvu_name_set_state(0, 'I', 'S');
            return got;
        }));
    // Both children exist before the first gate opens, so that they ask at about the same time.
    for (auto &ch : c) ch.open_gate();
    std::vector<int> seen;
    for (auto &ch : c) {
        int status = 0;
        std::string line = ch.finish(&status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::istringstream in(line);
        // Starts below the lowest stream, so the first one taken passes the same check as the
        // later ones.
        int last = 0, s;
        while (in >> s) {
            if (s < 0) break;
            EXPECT_GT(s, last) << line; /* each above the last it took */
            last = s;
            seen.push_back(s);
        }
        // Each child has to end by being told -1, even one that got no stream at all.
        EXPECT_NE(line.find("-1"), std::string::npos) << line << log();
    }
    std::sort(seen.begin(), seen.end());
    // Equality covers both faults at once: a stream given twice would make the list longer, and
    // one given to nobody would leave it short.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(q("select count(*) from mvu_restore where nt_state = 'S'"), "4");
    /* The rows of a stream carry the one stager that took it. */
    EXPECT_EQ(q("select count(distinct nt_stager) from mvu_restore where nt_log_stream = 2"), "1");
    EXPECT_EQ(q("select count(*) from mvu_restore where nt_stager = 0"), "0");
}

/* ---- the process lock ---- */

/* What a table-level restore's set-up does: the lock, the set-up by the
** holder, the release. "held existed rc". */
std::string restore_setup()
{
    // A process that only waited reports "0 -1 0" and the one that made the tables "1 0 0". One
    // that got the lock later, with the tables in place, reports "1 1 0".
    int32_t held = 0, existed = -1;
    int32_t rc = mvu_name_lock_or_wait(&held);
    if (rc == 0 && held) rc = mvu_name_setup(&existed);
    // Called whether or not the lock was held; with held at 0 it must succeed as well.
    if (mvu_name_unlock(held) != 0) rc = -1;
    return std::to_string(held) + " " + std::to_string(existed) + " " + std::to_string(rc);
}

/* Runs n set-ups at once (after prepare, in the parent) and checks that
** exactly one made the name interface and all ended. */
void run_setups(Name *t, int n, const std::function<void()> &between = nullptr)
{
    // Sized once and not grown afterwards, so the children stay in place while their pipes are
    // open.
    std::vector<Child> c((size_t)n);
    for (auto &ch : c) ASSERT_NO_FATAL_FAILURE(ch.start(restore_setup));
    for (auto &ch : c) ch.open_gate();
    // Runs while the children are already competing, so a holder can be made to die in front of
    // waiting processes.
    if (between) between();
    int created = 0;
    for (auto &ch : c) {
        int status = 0;
        std::string line = ch.finish(&status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " " << line;
        // If the line is short or empty, rc keeps its -3 and the check below fails.
        int held = -1, existed = -2, rc = -3;
        std::istringstream(line) >> held >> existed >> rc;
        EXPECT_EQ(rc, 0) << line << t->log() << trvtest::read_file(t->stmtlog);
        // Holding the lock is not enough to count: several processes may hold it in turn, but only
        // one may find the tables missing.
        if (held == 1 && existed == 0) created++;
    }
    EXPECT_EQ(created, 1) << t->log() << trvtest::read_file(t->stmtlog);
    EXPECT_EQ(t->q("select count(*) from systables where tabname = 'mvu_restore'"), "1");
    // The lock is a table, so the last release must leave no mvu_lock behind.
    EXPECT_EQ(t->q("select count(*) from systables where tabname = 'mvu_lock'"), "0");
}

TEST_F(Name, FiveProcessesOneSetsUp)
{
    mvu_admin_reset();
    run_setups(this, 5);
}

/* Starts a holder that runs take, says so and then waits to be killed;
** returns once it has said so. */
void start_stopped_holder(Child *holder, const std::function<void()> &take)
{
    // A pipe beside the child's own two. It tells the parent that take has finished, which the
    // result line cannot do, as this child never gets to write one.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_NO_FATAL_FAILURE(holder->start([&] {
        take();
        if (write(ready[1], "r", 1) != 1) _exit(92);
        // Keeps the process and its connection alive in the state that take left, until the signal
        // comes. The alarm set in start still limits the wait.
        pause();
        return std::string("woke");
    }));
    // With the parent's write end closed, a holder that ends before it reports makes the read
    // below return 0, which fails the test instead of hanging it.
    close(ready[1]);
    holder->open_gate();
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
}

void kill_holder(Child *holder)
{
    // SIGKILL cannot be caught, so the holder gets no chance to release its lock or roll back.
    kill(holder->pid, SIGKILL);
    int status = 0;
    // Also reaps the child, so its process id is gone before the caller goes on.
    holder->finish(&status);
    EXPECT_TRUE(WIFSIGNALED(status));
}

TEST_F(Name, AHolderKilledBeforeItsCommitLeavesNoLock)
{
    mvu_admin_reset();
    Child holder;
    ASSERT_NO_FATAL_FAILURE(start_stopped_holder(&holder, [] {
        /* The lock's transaction, stopped before its commit. */
        mvu_admin_begin();
        // Repeats the steps of taking the lock by hand, as the real call would go on to its commit
        // and leave no point at which to stop.
        rt_execute_immediate("CREATE TABLE mvu_lock (who integer)");
        rt_execute_immediate(("INSERT INTO mvu_lock(who) VALUES( " + std::to_string(getpid()) + " )").c_str());
    }));
    // The kill comes after the gates have opened, while the holder's transaction is still pending.
    // Its table was never committed, so one of the four can make the lock afresh.
    run_setups(this, 4, [&] { kill_holder(&holder); });
}

TEST_F(Name, AHolderKilledAfterItsCommitIsTakenOver)
{
    mvu_admin_reset();
    Child holder;
    ASSERT_NO_FATAL_FAILURE(start_stopped_holder(&holder, [] {
        int32_t held = 0;
        // Ending here closes the ready pipe without a byte, so a lock that was not taken fails the
        // test in start_stopped_holder.
        if (mvu_name_lock(&held) != 0 || held != 1) _exit(93);
    }));
    // The row can be read from outside the holder's session, which shows that the lock was
    // committed before the kill.
    EXPECT_EQ(q("select count(*) from mvu_lock"), "1");
    kill_holder(&holder);
    run_setups(this, 4);
    EXPECT_NE(log().find("is taken over by process"), std::string::npos) << log();
}

TEST_F(Name, ALockTableWithoutAHolderIsTakenOverWhenStale)
{
    ASSERT_EQ(mvu_admin_set_connection(), 0);
    // A lock table with no row names no process that could be looked up. It is taken over by age,
    // after the 300 ms set in SetUp, and the log gives the holder as -1.
    exec("CREATE TABLE mvu_lock (who integer)");
    mvu_admin_reset();
    run_setups(this, 3);
    EXPECT_NE(log().find("The restore lock of process -1 is taken over"), std::string::npos) << log();
}

/* ---- the devices' logical open ---- */

TEST_F(Name, ALogicalOpenWithoutStreamsEndsWithNoLogs)
{
    // The table is there but empty, so the open finds no stream to take.
    ASSERT_NO_FATAL_FAILURE(setup_table());
    mvu_admin_reset();
    // The device settings are globals. Setting them in a child leaves the test process as it was
    // for the tests after this one.
    auto r = trvtest::run_in_child([&] {
        arc_log_info_t li = {};
        arc_log_info = &li;
        arc_flags = ARC_F_TAPE;
        arc_config.tapeblk = 16384;
        arc_select_device();
        void *h = nullptr;
        uint8_t *buf = nullptr;
        // The expected result is a refusal: -1 with the handle still null, turned into exit status
        // 0.
        int rc = arc_dev_open(&h, &buf) == -1 && h == nullptr ? 0 : 1;
        // Closed here so that the messages are in the file before the parent reads the log.
        msg_log_close();
        return rc;
    });
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    std::string l = log();
    EXPECT_NE(l.find("There are no logs to stage."), std::string::npos) << l;
    EXPECT_NE(l.find("All logstreams have been staged by stager"), std::string::npos) << l;
}

} // namespace
