/*
** The logical-log restore end to end (road e): the workload generator
** writes an archive's tables and the logs of transactions before, across
** and after its checkpoint; mkarchive makes them; the built morvist
** restores the tables into the test server with the log mode PHYS
** (tracking columns added, tables registered), stages the logs (`-l
** stage`, MV_LTAPEDEV a directory of log files) and applies them (`-l
** apply`), or does all three in one run (`-l restore`, the stager started
** as a second process). The rows are then read with SQLite from the
** database files and compared with the generator's own prediction, as are
** the applier's counts; `mvu_restore` ends in C and the tracking columns
** are gone. A second workload stops at a point in time. `-l print` (also
** with STAGE) prints the restored tables' records, checked record by
** record, and stages nothing. The interrupted
** applies kill the applier while the test server holds a statement
** (its STALL fault line) and apply again.
*/
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kesprit/morvist/archive/tests/morvist_fixture.h"
#include "kesprit/morvist/tablerestore/tests/mvu_sql_fixture.h"
#include "testsupport/trv_test.h"
#include "testsupport/workload.h"

namespace fs = std::filesystem;

namespace {

/* A child process of ours (the applier a test kills). */
struct Child {
    pid_t pid = -1;
    ~Child()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            int st;
            waitpid(pid, &st, 0);
        }
    }
    /* Exit code, or -signal. */
    int wait()
    {
        int st = 0;
        if (pid <= 0 || waitpid(pid, &st, 0) != pid) return -1000;
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    }
};

class LogRestoreRoad : public mvusql::MvuSql
{
  protected:
    trvtest::TempDir arc;
    /* The database the command file restores the targets into. */
    std::string target_db = "tgt";

    void SetUp() override
    {
        mvusql::MvuSql::SetUp();
        ASSERT_NO_FATAL_FAILURE(create_db("tgt", "with log"));
    }

    /* The workload made into arc/out, the command file and the engine
    ** configuration written (MV_TAPEDEV tapedev, arc/out when empty). */
    void prepare(const wl::Workload &w, const std::string &pit = "", const std::string &tapedev = "")
    {
        trvtest::write_file(arc.file("a.desc"), w.description());
        auto m = trvtest::run_program({mvtest::kMaker, "make", arc.file("a.desc"), arc.file("out")});
        ASSERT_EQ(m.status, 0) << m.err;
        fs::create_directories(arc.file("w"));
        trvtest::write_file(arc.file("mv.cfg"), "MV_STORAGE " + arc.file("w") +
                                                    "\nMV_TAPEDEV " + (tapedev.empty() ? arc.file("out") : tapedev) +
                                                    "\nMV_TAPEBLK 32\nMV_LTAPEDEV " + arc.file("out") + "\nMV_LTAPEBLK 32\nMV_MSGPATH " +
                                                    arc.file("msg.log") + "\n");
        trvtest::write_file(arc.file("cmd"), w.commands(pit, target_db));
    }

    std::map<std::string, std::string> env()
    {
        return {{"TZ", "UTC"},
                {"GL_DATETIME", "%Y-%m-%d %H:%M:%S"},
                {"QRV_SARNEL_FILE_PREFIX", "alpha_0"},
                {"ASAN_OPTIONS", "detect_leaks=0"}};
    }

    /* morvist -tsv -f cmd -l MODE -C cfg (the archive and the logs in
    ** the directory arc/out): exit code; output in out. */
    int morvist(const std::string &mode, std::string &out, int limit = 120,
                const std::map<std::string, std::string> &extra = {}, const std::string &input = "")
    {
        std::map<std::string, std::string> e = env();
        for (const auto &[k, v] : extra) e[k] = v;
        auto r = trvtest::run_program({mvtest::kMorvist, "-tsv", "-f", arc.file("cmd"), "-l", mode, "-C",
                                       arc.file("mv.cfg")},
                                      e, input, limit);
        out = r.out + r.err;
        return r.signal ? -r.signal : r.status;
    }

    /* morvist -l apply started as a child of ours. */
    void start_apply(Child &c) { start_mode(c, "apply"); }

    /* morvist -l MODE started as a child of ours, its standard streams on
    ** /dev/null. Spawned, not forked: no copy of this process's page tables
    ** for a child that only runs execve. */
    void start_mode(Child &c, const std::string &mode)
    {
        std::vector<std::string> args = {mvtest::kMorvist, "-tsv", "-f", arc.file("cmd"), "-l", mode, "-C",
                                         arc.file("mv.cfg")};
        std::vector<std::string> envs = trvtest::environment_with(env());
        std::vector<char *> argv, envp;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string &v : envs) envp.push_back(v.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&fa, 0, 1);
        posix_spawn_file_actions_adddup2(&fa, 0, 2);
        pid_t pid = -1;
        int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ASSERT_EQ(rc, 0) << "cannot start " << argv[0] << ": " << strerror(rc);
        c.pid = pid;
    }

    std::string msglog() { return trvtest::file_exists(arc.file("msg.log")) ? trvtest::read_file(arc.file("msg.log")) : ""; }

    /* The targets' rows, as the prediction writes them. */
    std::map<std::string, std::vector<std::string>> targets(const wl::Workload &w)
    {
        std::map<std::string, std::vector<std::string>> got;
        for (const wl::Table &t : w.tables()) {
            std::string cols = "k, c, n, d, b";
            if (t.varchar) cols += ", v";
            got[t.name + "_t"] = table(target_db, "select " + cols + " from " + t.name + "_t order by k");
        }
        return got;
    }

    /* Number of columns of a target (tracking columns included). */
    size_t columns(const std::string &name)
    {
        return table(target_db, "pragma table_info(" + name + ")").size();
    }

    /* The checks of a finished logical restore. */
    void check_done(const wl::Workload &w, const std::string &log, bool counts = true)
    {
        EXPECT_EQ(targets(w), w.predict()) << log;
        if (counts) {
            for (const auto &[name, c] : w.counts()) {
                std::string line = "Logically recovered " + target_db + ":" + name + " Inserted " +
                                   std::to_string(c.inserted) + " Deleted " + std::to_string(c.deleted) + " Updated " +
                                   std::to_string(c.updated);
                EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
            }
        }
        std::vector<std::string> states = table("dizazevo", "select distinct nt_state from mvu_restore");
        EXPECT_EQ(states, std::vector<std::string>{"C"}) << log;
        for (const wl::Table &t : w.tables()) EXPECT_EQ(columns(t.name + "_t"), t.varchar ? 6u : 5u) << t.name;
    }
};

wl::Options road_options(uint32_t seed)
{
    wl::Options o;
    o.seed = seed;
    o.rows = 24;
    o.transactions = 40;
    o.records_per_log = 150;
    return o;
}

TEST_F(LogRestoreRoad, PhysicalThenStagedThenApplied)
{
    wl::Workload w(road_options(11));
    ASSERT_NO_FATAL_FAILURE(prepare(w));
    std::string out;
    ASSERT_EQ(morvist("phys", out), 0) << out << msglog();
    /* The physical phase: the checkpoint's rows, tracking columns added,
    ** every table registered. */
    for (const wl::Table &t : w.tables()) EXPECT_EQ(columns(t.name + "_t"), t.varchar ? 8u : 7u) << t.name;
    EXPECT_EQ(table("dizazevo", "select count(*) from mvu_restore"),
              std::vector<std::string>{std::to_string(w.tables().size())});
    ASSERT_EQ(morvist("stage", out), 0) << out << msglog();
    ASSERT_EQ(morvist("apply", out), 0) << out << msglog();
    check_done(w, msglog());
}

/* The archive on standard input (MV_TAPEDEV STDIO, a pipe) and the logs in
** their directory (MV_LTAPEDEV): the stager and the applier, run with the
** same configuration and nothing on their standard input, read the logs
** from the directory, and the restore ends with the predicted rows and
** counts, as by the directory road. */
TEST_F(LogRestoreRoad, TheArchiveFromStandardInputThenTheLogsFromTheirDirectory)
{
    wl::Options o = road_options(15);
    o.rows = 12;
    o.transactions = 20;
    o.records_per_log = 60;
    wl::Workload w(o);
    ASSERT_NO_FATAL_FAILURE(prepare(w, "", "STDIO"));
    std::string volume;
    for (const auto &e : fs::directory_iterator(arc.file("out"))) {
        std::string n = e.path().filename().string();
        if (n.size() > 3 && n.compare(n.size() - 3, 3, "_L0") == 0) volume = e.path().string();
    }
    ASSERT_FALSE(volume.empty());
    std::string out;
    ASSERT_EQ(morvist("phys", out, 120, {}, trvtest::read_file(volume)), 0) << out << msglog();
    for (const wl::Table &t : w.tables()) EXPECT_EQ(columns(t.name + "_t"), t.varchar ? 8u : 7u) << t.name;
    ASSERT_EQ(morvist("stage", out), 0) << out << msglog();
    EXPECT_NE(msglog().find("Log file " + arc.file("out")), std::string::npos) << msglog();
    ASSERT_EQ(morvist("apply", out), 0) << out << msglog();
    check_done(w, msglog());
}

/* The targets in the work database itself, where the applier's plain
** inserts leave their replies to travel with the next request: the same
** rows and counts. */
TEST_F(LogRestoreRoad, TargetsInTheWorkDatabaseGiveThePredictedRowsAndCounts)
{
    target_db = "dizazevo";
    wl::Workload w(road_options(11));
    ASSERT_NO_FATAL_FAILURE(prepare(w));
    std::string out;
    for (const char *mode : {"phys", "stage", "apply"}) ASSERT_EQ(morvist(mode, out), 0) << mode << out << msglog();
    check_done(w, msglog());
}

/* The work database refuses the removal of the third applied transaction
** (its replies deferred to the COMMIT, as the applier runs): the applier
** rolls that end back, says so and stops there; the next `-l apply` applies
** it again and the rest, and the restore ends with the predicted rows. */
TEST_F(LogRestoreRoad, ARefusedRemovalStopsTheApplierAndTheNextRunGoesOn)
{
    wl::Workload w(road_options(12));
    ASSERT_NO_FATAL_FAILURE(prepare(w));
    std::string out;
    ASSERT_EQ(morvist("phys", out), 0) << out << msglog();
    ASSERT_EQ(morvist("stage", out), 0) << out << msglog();
    set_faults("\"delete from mvu_log_stage\" -244 SKIP 2\n");
    EXPECT_NE(morvist("apply", out), 0) << out << msglog();
    EXPECT_NE(msglog().find("stays staged: its end could not be recorded in the work database"), std::string::npos)
        << msglog();
    set_faults("");
    ASSERT_EQ(morvist("apply", out), 0) << out << msglog();
    check_done(w, msglog(), false);
    /* Nothing staged is left behind without its control row. */
    EXPECT_EQ(table("dizazevo", "select count(*) from mvu_log_stage"), std::vector<std::string>{"0"});
    EXPECT_EQ(table("dizazevo", "select count(*) from mvu_control"), std::vector<std::string>{"0"});
}

/* The stager and the applier, each a process of its own, load the saved
** control pages of the storage spaces the restored tables live in, and
** only those: a damaged page saved for a space no restored table names
** is never read (no number outside the name interface is probed). */
TEST_F(LogRestoreRoad, OnlyTheRestoredTablesSpacesAreLoaded)
{
    wl::Workload w(road_options(14));
    ASSERT_NO_FATAL_FAILURE(prepare(w));
    std::string out;
    ASSERT_EQ(morvist("phys", out), 0) << out << msglog();
    std::vector<int> saved;
    for (const auto &e : fs::directory_iterator(arc.file("w/SAVE"))) {
        std::string n = e.path().filename().string();
        if (n.rfind("AC.4010.", 0) == 0) saved.push_back(atoi(n.c_str() + 8));
    }
    ASSERT_FALSE(saved.empty());
    int stray = *std::max_element(saved.begin(), saved.end()) + 3;
    trvtest::write_file(arc.file("w/SAVE/AC.4010." + std::to_string(stray)), "damaged");
    for (const char *mode : {"stage", "apply"}) ASSERT_EQ(morvist(mode, out), 0) << mode << out << msglog();
    check_done(w, msglog());
    EXPECT_EQ(msglog().find("dbspace " + std::to_string(stray)), std::string::npos) << msglog();
}

/* `-l print` alone sets up as a stager does, prints the restored tables'
** records into the message log, stages nothing and hands its stream back
** (P, no stager named, its staged position where it was), so the stager
** after it takes the stream from the start and the restore ends as
** without the print. */
TEST_F(LogRestoreRoad, PrintStagesNothingAndHandsItsStreamBack)
{
    wl::Workload w(road_options(13));
    ASSERT_NO_FATAL_FAILURE(prepare(w));
    std::string out;
    ASSERT_EQ(morvist("phys", out), 0) << out << msglog();
    size_t from = msglog().size();
    ASSERT_EQ(morvist("print", out), 0) << out << msglog();
    std::string log = msglog();
    EXPECT_NE(log.find("HINSERT"), std::string::npos) << log;
    EXPECT_EQ(table("dizazevo", "select distinct nt_state from mvu_restore"), std::vector<std::string>{"P"}) << log;
    EXPECT_EQ(table("dizazevo", "select count(*) from mvu_control"), std::vector<std::string>{"0"}) << log;
    /* Its closing lines say what it did: it printed, and neither restored
    ** nor staged; the stager and the applier after it are logical restores
    ** that stage and apply. */
    std::string print_run = log.substr(from);
    EXPECT_NE(print_run.find("Log Print run ended with 0.\n"), std::string::npos) << print_run;
    EXPECT_NE(print_run.find("morvist completed printing pid = "), std::string::npos) << print_run;
    EXPECT_EQ(print_run.find("Physical Restore run ended"), std::string::npos) << print_run;
    EXPECT_EQ(print_run.find("completed staging"), std::string::npos) << print_run;
    from = msglog().size();
    ASSERT_EQ(morvist("stage", out), 0) << out << msglog();
    std::string stage_run = msglog().substr(from);
    EXPECT_NE(stage_run.find("Logical Restore run ended with 0.\n"), std::string::npos) << stage_run;
    EXPECT_NE(stage_run.find("morvist completed staging pid = "), std::string::npos) << stage_run;
    from = msglog().size();
    ASSERT_EQ(morvist("apply", out), 0) << out << msglog();
    std::string apply_run = msglog().substr(from);
    EXPECT_NE(apply_run.find("Logical Restore run ended with 0.\n"), std::string::npos) << apply_run;
    EXPECT_NE(apply_run.find("morvist completed applying pid = "), std::string::npos) << apply_run;
    check_done(w, msglog());
}

/* What `-l print,stage` prints, record by record: a print with STAGE among
** the items still only prints. The command file restores one of the two
** tables of a workload of plain inserts, updates and deletes, so the
** printed records are exactly that table's changes, in log order, each
** once, with the BEGIN and COMMIT of every transaction of the logs (the
** one that loaded the archived rows included); nothing is staged. */
TEST_F(LogRestoreRoad, PrintShowsEachRecordOfTheRestoredTableOnceInLogOrder)
{
    wl::Options o;
    o.seed = 5;
    o.bench = true;
    o.tables = 2;
    o.rows = 8;
    o.changes = 40;
    o.per_tx = 10;
    o.records_per_log = 30;
    wl::Workload w(o);
    ASSERT_NO_FATAL_FAILURE(prepare(w));
    ASSERT_GT(w.logs(), 1) << "the logs are counted as the description is written";
    const wl::Table &kept = w.tables().at(0), &left = w.tables().at(1);
    trvtest::write_file(arc.file("cmd"), "database src;\ncreate table " + kept.name + " (" + kept.columns +
                                             ") in rootdbs;\ndatabase tgt;\ncreate table " + kept.name + "_t (" +
                                             kept.columns + ");\ninsert into tgt:" + kept.name + "_t select * from src:" +
                                             kept.name + ";\nset truncate continue;\nrestore to current;\n");
    std::string out;
    ASSERT_EQ(morvist("phys", out), 0) << out << msglog();
    size_t from = msglog().size();
    ASSERT_EQ(morvist("print,stage", out), 0) << out << msglog();
    std::string printed = msglog().substr(from);

    /* The changes the generator logged, by kind, for each table. */
    std::map<std::string, int> want;
    int transactions = 0;
    std::istringstream changes(w.plain_changes());
    for (std::string line; std::getline(changes, line);) {
        if (line == "B") transactions++;
        std::istringstream f(line);
        std::string kind, table;
        f >> kind >> table;
        if (!table.empty()) want[kind + " " + table]++;
    }
    ASSERT_GT(want["I " + left.name] + want["U " + left.name] + want["D " + left.name], 0)
        << "the table left out must have changes the print then leaves out";

    /* "\tLLLL:PPPPP:OOOO   size N   type T FLAGS   NAME" before each record's text. */
    std::regex header("^\t([0-9A-F]{4}):([0-9A-F]{5}):([0-9A-F]{4})   size \\d+ +type +\\d+ [0-9a-f]{8}   (\\w+)$");
    std::regex names_table("(?:INTO  table\\(|DELETE FROM )(0x[0-9A-F]{8})");
    std::map<std::string, int> got;
    std::set<std::string> partnums;
    std::array<long, 3> last = {-1, -1, -1};
    bool in_order = true;
    std::istringstream in(printed);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, header)) {
            std::array<long, 3> at = {std::stol(m[1], nullptr, 16), std::stol(m[2], nullptr, 16),
                                      std::stol(m[3], nullptr, 16)};
            if (!(last < at)) in_order = false;
            last = at;
            got[m[4]]++;
        } else if (std::regex_search(line, m, names_table)) {
            partnums.insert(m[1]);
        }
    }
    EXPECT_TRUE(in_order) << printed;
    EXPECT_EQ(got["BEGIN"], transactions + 1) << printed;
    EXPECT_EQ(got["COMMIT"], transactions + 1) << printed;
    EXPECT_EQ(got["HINSERT"], o.rows + want["I " + kept.name]) << printed;
    EXPECT_EQ(got["HUPDATE"], want["U " + kept.name]) << printed;
    EXPECT_EQ(got["HDELETE"], want["D " + kept.name]) << printed;
    EXPECT_EQ(got.size(), 5u) << "no record of another type\n" << printed;
    EXPECT_EQ(partnums.size(), 1u) << "one table's rows only\n" << printed;
    EXPECT_GT(last[0], w.first_log()) << "the print goes on into the next logs\n" << printed;
    EXPECT_EQ(table("dizazevo", "select count(*) from mvu_control"), std::vector<std::string>{"0"}) << printed;
    EXPECT_EQ(table("dizazevo", "select count(*) from mvu_log_stage"), std::vector<std::string>{"0"}) << printed;
}

/* The whole restore in one run: the stager started as a second process
** writes dizazevo while the applier reads its held cursor and removes the
** transactions it applied; both meet in the one database file of the test
** server. */
TEST_F(LogRestoreRoad, OneRunRestoreStartsTheStager)
{
    wl::Workload w(road_options(12));
    ASSERT_NO_FATAL_FAILURE(prepare(w));
    std::string out;
    ASSERT_EQ(morvist("restore", out), 0) << out << msglog();
    check_done(w, msglog());
}

TEST_F(LogRestoreRoad, PointInTimeStopsAtTheFirstTransactionAfterIt)
{
    wl::Workload w(road_options(13));
    std::vector<int64_t> commits = w.commit_times();
    ASSERT_GT(commits.size(), 12u);
    int64_t pit = commits[commits.size() / 2] + 5;
    ASSERT_NO_FATAL_FAILURE(prepare(w, wl::Workload::time_text(pit)));
    std::string out;
    for (const char *mode : {"phys", "stage", "apply"}) ASSERT_EQ(morvist(mode, out), 0) << mode << out << msglog();
    std::string log = msglog();
    EXPECT_NE(log.find("Recovery PIT("), std::string::npos) << log;
    EXPECT_EQ(targets(w), w.predict(pit)) << log;
    EXPECT_NE(targets(w), w.predict()) << log;
}

/* The applier killed while the test server holds one of its statements
** (the fault switch's STALL): at a COMMIT WORK (with targets in their own
** database every transaction commits its target connection, then the work
** database: an even and an odd count of commits let through land on
** either), and at an insert and a delete
** chosen by a seeded draw. Each `-l apply` after a kill goes on where the
** last one stopped; the last one, without a fault, ends with the predicted
** rows. */
class InterruptedApply : public LogRestoreRoad
{
  protected:
    void run_rounds();
};

void InterruptedApply::run_rounds()
{
    wl::Workload w(road_options(14));
    ASSERT_NO_FATAL_FAILURE(prepare(w));
    std::string out;
    ASSERT_EQ(morvist("phys", out), 0) << out << msglog();
    ASSERT_EQ(morvist("stage", out), 0) << out << msglog();
    uint32_t draw = 14;
    auto next = [&](uint32_t n) {
        draw = draw * 1103515245u + 12345u;
        return (draw >> 16) % n;
    };
    struct Round {
        std::string fault, stalled;
    };
    std::vector<Round> rounds = {
        {"\"commit work\" STALL SKIP 4\n", "stalled: commit work\n"},
        {"\"commit work\" STALL SKIP 7\n", "stalled: commit work\n"},
        {"insert STALL SKIP " + std::to_string(next(6)) + "\n", "stalled: insert\n"},
        {"delete STALL SKIP " + std::to_string(next(6)) + "\n", "stalled: delete\n"},
    };
    std::map<std::string, size_t> seen;
    size_t aborted = listener.count("aborted\n");
    int held_rounds = 0;
    for (const Round &r : rounds) {
        SCOPED_TRACE(r.fault);
        set_faults(r.fault);
        Child c;
        start_apply(c);
        size_t want = ++seen[r.stalled];
        bool held = listener.wait_count(r.stalled, want, 60);
        kill(c.pid, SIGKILL);
        int status = c.wait();
        if (!held) {
            /* The apply ended before the fault's run came: nothing left. */
            seen[r.stalled]--;
            EXPECT_EQ(status, 0) << msglog();
            break;
        }
        EXPECT_EQ(status, -SIGKILL);
        held_rounds++;
        aborted++;
        ASSERT_TRUE(listener.wait_count("aborted\n", aborted, 30)) << listener.out();
    }
    EXPECT_GE(held_rounds, 2);
    set_faults("");
    ASSERT_EQ(morvist("apply", out), 0) << out << msglog();
    check_done(w, msglog(), false);
}

TEST_F(InterruptedApply, AnInterruptedApplyGivesThePredictedRowsWhenRunAgain) { run_rounds(); }

/* The targets in the work database itself: the applier's statements on
** them share the work database's connection, one COMMIT ends a
** transaction's changes and its removal from the work tables, and an
** insert runs without the delete of a row left by an earlier run. A kill at
** any of the rounds' points still leaves a run that gives the predicted
** rows. */
TEST_F(InterruptedApply, TargetsInTheWorkDatabaseGiveThePredictedRowsWhenRunAgain)
{
    target_db = "dizazevo";
    run_rounds();
}

/* The stager killed while the test server holds one of its statements:
** at the end of a transaction (its control row's end, or the finished
** mark written with it) and at commits of its batch, which fall inside
** transactions. Each `-l stage` after a kill takes the stream of the
** gone stager over (a warning says so), removes what that stager staged
** of transactions it did not end, and stages the stream again without
** the transactions it ended; an `-l apply` in between applies what was
** ended and says the stager aborted (exit 3, no table "Logically
** recovered"). The last stage and apply end with the predicted rows and
** counts: no record was staged twice. */
TEST_F(LogRestoreRoad, AKilledStagerIsTakenOverAndTheRestoreEndsWithThePredictedRows)
{
    wl::Options o = road_options(21);
    o.rows = 30;
    wl::Workload w(o);
    ASSERT_NO_FATAL_FAILURE(prepare(w));
    std::string out;
    ASSERT_EQ(morvist("phys", out), 0) << out << msglog();
    struct Kill {
        std::string fault, stalled;
        bool apply_after;
    };
    const Kill kills[] = {
        {"\"update mvu_control set lc_state\" STALL SKIP 4\n", "stalled: update mvu_control set lc_state\n", true},
        {"\"commit work\" STALL SKIP 30\n", "stalled: commit work\n", false},
        {"\"update mvu_control set lc_stop_loguid\" STALL SKIP 9\n", "stalled: update mvu_control set lc_stop_loguid\n",
         false},
        {"\"commit work\" STALL SKIP 11\n", "stalled: commit work\n", true},
    };
    std::map<std::string, size_t> seen;
    size_t aborted = listener.count("aborted\n");
    int killed = 0;
    for (const Kill &k : kills) {
        SCOPED_TRACE(k.fault);
        set_faults(k.fault);
        Child c;
        start_mode(c, "stage");
        size_t want = ++seen[k.stalled];
        bool held = listener.wait_count(k.stalled, want, 60);
        kill(c.pid, SIGKILL);
        int status = c.wait();
        ASSERT_TRUE(held) << "the stager ended before the fault's run: " << status << msglog();
        EXPECT_EQ(status, -SIGKILL);
        killed++;
        aborted++;
        ASSERT_TRUE(listener.wait_count("aborted\n", aborted, 30)) << listener.out();
        set_faults("");
        EXPECT_EQ(table("dizazevo", "select distinct nt_state from mvu_restore"), std::vector<std::string>{"I"});
        if (k.apply_after) {
            /* The applier applies what the gone stager ended, then finds
            ** it gone at its first idle poll, with the poll delays of a
            ** real run: the run fails at once (well inside the bound,
            ** which the 131 polls of about a minute would pass) and no
            ** table is called recovered. */
            EXPECT_EQ(morvist("apply", out, 30), 3) << out << msglog();
            EXPECT_NE(out.find("has aborted."), std::string::npos) << out;
            EXPECT_EQ(out.find("Logically recovered"), std::string::npos) << out;
        }
    }
    EXPECT_EQ(killed, 4);
    ASSERT_EQ(morvist("stage", out), 0) << out << msglog();
    EXPECT_NE(msglog().find("whose process is gone, is taken over by stager"), std::string::npos) << msglog();
    EXPECT_EQ(table("dizazevo", "select count(*) from mvu_control where lc_state = 'B' or lc_xid = -1"),
              std::vector<std::string>{"0"});
    ASSERT_EQ(morvist("apply", out), 0) << out << msglog();
    check_done(w, msglog(), false);
    EXPECT_EQ(table("dizazevo", "select count(*) from mvu_log_stage"), std::vector<std::string>{"0"});
    /* What the failed applies applied and what the last one did add up to
    ** the workload's counts: nothing was applied twice. */
    std::map<std::string, std::array<long, 3>> sum;
    std::regex line("recovered " + target_db + ":(\\w+)[^\n]* Inserted ([0-9]+) Deleted ([0-9]+) Updated ([0-9]+)");
    std::string log = msglog();
    for (std::sregex_iterator i(log.begin(), log.end(), line), end; i != end; ++i) {
        std::array<long, 3> &a = sum[(*i)[1].str()];
        for (int k = 0; k < 3; k++) a[k] += std::stol((*i)[k + 2].str());
    }
    for (const auto &[name, c] : w.counts())
        EXPECT_EQ(sum[name], (std::array<long, 3>{(long)c.inserted, (long)c.deleted, (long)c.updated})) << name;
}

/* Starting over after a crash: the stager killed mid-way and an apply
** that fails after applying part of the logs leave the targets with the
** tracking columns, rows loaded and changed by that restore, and the work
** tables. `-d` with the same command file (with `-l phys`, or without
** `-l`: the whole restore in one run) drops the work tables, takes the
** earlier restore's rows (those with tracking values) and its tracking
** columns out of each target, and keeps a row of the target's own; the
** restore started over ends with exactly the predicted rows. */
class StartOver : public LogRestoreRoad
{
  protected:
    void run(bool logical);
    /* morvist -tsvd -f cmd [-l phys] -C cfg: exit code; output in out. */
    int restart(bool logical, std::string &out)
    {
        std::vector<std::string> args = {mvtest::kMorvist, "-tsvd", "-f", arc.file("cmd"), "-C", arc.file("mv.cfg")};
        if (logical) args.insert(args.begin() + 4, {"-l", "phys"});
        auto r = trvtest::run_program(args, env(), "", 120);
        out = r.out + r.err;
        return r.signal ? -r.signal : r.status;
    }
};

void StartOver::run(bool logical)
{
    wl::Options o = road_options(22);
    o.rows = 30;
    wl::Workload w(o);
    ASSERT_NO_FATAL_FAILURE(prepare(w));
    std::string out;
    ASSERT_EQ(morvist("phys", out), 0) << out << msglog();
    const std::map<std::string, std::vector<std::string>> checkpoint = targets(w);
    /* A row of the target's own, put in beside the restore's. */
    const std::string own_table = w.tables().front().name + "_t";
    std::string target = target_db + "@" + mvusql::kServer;
    rt_connect(0, RT_CONNECT_NAMED, target.c_str(), "own", nullptr, 0);
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
    ASSERT_NO_FATAL_FAILURE(exec("insert into " + own_table + " (k) values (900001)"));
    rt_disconnect(RT_DISC_NAMED, "own", 0, 0);
    /* The stager killed in the middle of the logs, then an apply that
    ** applies what it had ended and fails. */
    set_faults("\"commit work\" STALL SKIP 11\n");
    size_t aborted = listener.count("aborted\n");
    {
        Child c;
        start_mode(c, "stage");
        ASSERT_TRUE(listener.wait_count("stalled: commit work\n", 1, 60)) << msglog();
        kill(c.pid, SIGKILL);
        EXPECT_EQ(c.wait(), -SIGKILL);
        ASSERT_TRUE(listener.wait_count("aborted\n", aborted + 1, 30)) << listener.out();
    }
    set_faults("");
    ASSERT_EQ(morvist("apply", out, 120, {{"MVU_APPLY_POLL_TENTHS", "0"}}), 3) << out << msglog();
    ASSERT_NE(targets(w), checkpoint);
    /* Started over. */
    ASSERT_EQ(restart(logical, out), 0) << out << msglog();
    EXPECT_NE(msglog().find("row(s) of an earlier logical restore removed"), std::string::npos) << msglog();
    if (logical) {
        EXPECT_EQ(table("dizazevo", "select count(*) from sqlite_master where name in ('mvu_control', 'mvu_log_stage')"),
                  std::vector<std::string>{"0"});
    }
    EXPECT_EQ(table(target_db, "select k from " + own_table + " where k = 900001"), std::vector<std::string>{"900001"});
    ASSERT_NO_FATAL_FAILURE({
        rt_connect(0, RT_CONNECT_NAMED, target.c_str(), "own", nullptr, 0);
        ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
        exec("delete from " + own_table + " where k = 900001");
        rt_disconnect(RT_DISC_NAMED, "own", 0, 0);
    });
    if (!logical) {
        /* The command file's default: the physical restore, the stager and
        ** the applier in the one run. */
        check_done(w, msglog());
        return;
    }
    EXPECT_EQ(targets(w), checkpoint) << msglog();
    ASSERT_EQ(morvist("stage", out), 0) << out << msglog();
    ASSERT_EQ(morvist("apply", out), 0) << out << msglog();
    check_done(w, msglog(), false);
}

TEST_F(StartOver, WithPhysTheRestoreEndsWithThePredictedRows) { run(true); }
TEST_F(StartOver, WithoutDashLTheOneRunRestoreEndsWithThePredictedRows) { run(false); }

/* A damaged log file in the middle of the logs: a log page whose check
** fails, a record length that cannot be, a file cut inside a block. The
** stager stops at the gap with exit 3 and leaves its stream in I; nothing
** of a later log is staged; the applier (run alone, or with the stager in
** one run) applies what ended before the gap and fails without calling
** any table recovered. With the file repaired, `-l stage` takes the stream
** over and the restore ends with the predicted rows. */
class DamagedLog : public LogRestoreRoad
{
  protected:
    enum Kind { kPageCheck, kRecordLength, kCutInsideABlock };
    void run(Kind kind, const std::string &mode, const char *message, uint32_t seed);
};

void DamagedLog::run(Kind kind, const std::string &mode, const char *message, uint32_t seed)
{
    wl::Workload w(road_options(seed));
    ASSERT_NO_FATAL_FAILURE(prepare(w));
    std::string out;
    ASSERT_EQ(morvist("phys", out), 0) << out << msglog();
    std::vector<std::string> logs;
    for (const auto &e : fs::directory_iterator(arc.file("out")))
        if (e.path().filename().string().find("_Log") != std::string::npos) logs.push_back(e.path().string());
    std::sort(logs.begin(), logs.end());
    ASSERT_GE(logs.size(), 3u);
    std::string file = logs[logs.size() / 2];
    long logid = std::stol(file.substr(file.find("_Log") + 4));
    std::string kept = trvtest::read_file(file);
    std::string bad = kept;
    /* mkarchive's log file: a block of the tape header, then a block of the
    ** log block header, the log's pages and the trailer (32 KB blocks). */
    const size_t first = 9 * 4096;
    ASSERT_GT(bad.size(), first + 4096);
    if (kind == kPageCheck) bad[first + 1] = (char)(bad[first + 1] ^ 0x5a);
    else if (kind == kRecordLength) bad.replace(first + 24, 4, std::string("\x03\0\0\0", 4));
    else bad.resize(first + 4096 + 100);
    trvtest::write_file(file, bad);
    int status = morvist(mode, out, 120, {{"MVU_APPLY_POLL_TENTHS", "0"}});
    EXPECT_EQ(status, 3) << out << msglog();
    if (mode == "stage") {
        EXPECT_EQ(table("dizazevo", "select distinct nt_state from mvu_restore"), std::vector<std::string>{"I"});
        EXPECT_EQ(morvist("apply", out, 120, {{"MVU_APPLY_POLL_TENTHS", "0"}}), 3) << out << msglog();
    }
    std::string log = msglog();
    EXPECT_NE(log.find(message), std::string::npos) << log;
    EXPECT_EQ(log.find("Logically recovered"), std::string::npos) << log;
    EXPECT_NE(log.find("Not logically recovered"), std::string::npos) << log;
    /* Nothing after the gap was staged (what is left of it in the work
    ** tables, applied or not). */
    std::string id = std::to_string(logid);
    EXPECT_EQ(table("dizazevo", "select count(*) from mvu_log_stage where ls_loguniqid > " + id),
              std::vector<std::string>{"0"});
    EXPECT_EQ(table("dizazevo", "select count(*) from mvu_control where lc_stop_loguid > " + id),
              std::vector<std::string>{"0"});
    EXPECT_NE(targets(w), w.predict());
    /* The log repaired: the stream is taken over and staged to its end. */
    trvtest::write_file(file, kept);
    ASSERT_EQ(morvist("stage", out), 0) << out << msglog();
    ASSERT_EQ(morvist("apply", out), 0) << out << msglog();
    check_done(w, msglog(), false);
}

/* A damaged log file in the middle of the logs (a log page whose check
** fails, a record length that cannot be, a file cut inside a block): the
** stager stops at the gap with exit 3 and leaves its stream in I; nothing
** of a later log is staged; the applier (run alone, or with the stager in
** one run) applies what ended before the gap and fails without calling
** any table recovered. With the file repaired, `-l stage` takes the stream
** over and the restore ends with the predicted rows. */
TEST_F(DamagedLog, APageWhoseCheckFailsEndsStagingThere) { run(kPageCheck, "stage", "BAD PAGE", 31); }
TEST_F(DamagedLog, ABadRecordLengthFailsTheOneRunRestore)
{
    run(kRecordLength, "stage,apply", "Bad log record length", 32);
}
TEST_F(DamagedLog, ALogFileCutInsideABlockIsNamedWithWhereItIsCut)
{
    run(kCutInsideABlock, "stage", "is cut short at byte 41060, inside its block 2", 33);
}

} // namespace
