/*
** The two processes of `morvist -l stage,apply`: after a physical restore
** (`-l phys`) of an mkarchive archive into the test server, the built
** morvist runs as the applier and starts itself again as the stager. A
** stager that fails in its set-up, one killed as it ends its log stream
** (held by the server's STALL, then SIGKILLed), and a stager that cannot be
** started (no program name) each end the applier: the run exits 3 with the
** stager's end in its message log, well inside the run's bound.
*/
#include "kesprit/morvist/tablerestore/tests/mvu_sql_fixture.h"

#include <signal.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "kesprit/morvist/archive/tests/morvist_fixture.h"
#include "testsupport/trv_test.h"

namespace fs = std::filesystem;

namespace
{

const char kArchive[] = "block 32768\n"
                        "form stream\n"
                        "space 1 name=rootdbs\n"
                        "chunk 1 space=1 units=128 path=c1\n"
                        "partition-partition space=1 chunk=1 page=16 pages=4\n"
                        "checkpoint space=1 log=10 pos=0x1018 oldest=10\n"
                        "table tt space=1 database=src extents=1:24:8 flags=2\n"
                        "column tt a integer\n"
                        "row tt 1\nrow tt 2\nrow tt 3\n";

const char kLogs[] = "form dir\n"
                     "space 1\nchunk 1 space=1 units=64 path=c1\n"
                     "log id=10\n"
                     "record BEGIN xid=1 time=0\n"
                     "record COMMIT xid=1 time=0\n";

const char kCommands[] = "database src;\n"
                         "create table tt (a integer) in rootdbs;\n"
                         "database tgt;\n"
                         "create table tt_t (a integer);\n"
                         "insert into tgt:tt_t select * from src:tt;\n";

class LogProcesses : public mvusql::MvuSql
{
  protected:
    trvtest::TempDir arc;

    std::string config(const std::string &tapedev)
    {
        std::string path = arc.file("mv.cfg");
        trvtest::write_file(path, "MV_STORAGE " + arc.file("w") + "\nMV_TAPEDEV " + tapedev +
                                      "\nMV_TAPEBLK 32\nMV_LTAPEDEV " + arc.file("logs") +
                                      "/\nMV_LTAPEBLK 32\nMV_MSGPATH " + arc.file("msg.log") + "\n");
        return path;
    }

    void SetUp() override
    {
        mvusql::MvuSql::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(create_db("tgt", "with log"));
        fs::create_directories(arc.file("w"));
        trvtest::write_file(arc.file("a.desc"), kArchive);
        auto m = trvtest::run_program({mvtest::kMaker, "make", arc.file("a.desc"), arc.file("out")});
        ASSERT_EQ(m.status, 0) << m.err;
        trvtest::write_file(arc.file("l.desc"), kLogs);
        m = trvtest::run_program({mvtest::kMaker, "make", arc.file("l.desc"), arc.file("logs")});
        ASSERT_EQ(m.status, 0) << m.err;
        trvtest::write_file(arc.file("cmd"), kCommands);
        std::string sh = "exec '" + mvtest::kMorvist + "' -tsv -f '" + arc.file("cmd") + "' -C '" +
                         config("STDIO") + "' -l phys < '" + arc.file("out/stream") + "'";
        auto r = trvtest::run_program({"/bin/sh", "-c", sh}, {{"ASAN_OPTIONS", "detect_leaks=0"}}, "", 120);
        std::string log = trvtest::read_file(arc.file("msg.log"));
        ASSERT_EQ(r.status, 0) << r.out << r.err << log;
        ASSERT_NE(log.find("LOADED: tgt:tt_t produced 3 rows."), std::string::npos) << log;
        ASSERT_EQ(rows("dizazevo", "select count(*) from mvu_restore where nt_state = 'P'"), "1") << log;
        fs::remove(arc.file("msg.log"));
    }

    /* morvist -l stage,apply (argv[0] as given, through bash's exec -a);
    ** its exit code, output and message log. */
    int logical(const std::string &argv0, std::string &out, std::string &log)
    {
        std::string sh = "exec -a '" + argv0 + "' '" + mvtest::kMorvist + "' -tsv -f '" + arc.file("cmd") + "' -C '" +
                         config("/dev/null") + "' -l stage,apply";
        auto r = trvtest::run_program({"/bin/bash", "-c", sh},
                                      {{"ASAN_OPTIONS", "detect_leaks=0"},
                                       {"QRV_SARNEL_FILE_PREFIX", "alpha_0"},
                                       {"MVU_APPLY_POLL_TENTHS", "1"}},
                                      "", 120);
        out = r.out + r.err;
        log = trvtest::file_exists(arc.file("msg.log")) ? trvtest::read_file(arc.file("msg.log")) : "";
        return r.status;
    }
};

TEST_F(LogProcesses, AStagerThatCannotStartFailsTheRun)
{
    std::string out, log;
    EXPECT_EQ(logical("", out, log), 3) << out << log;
    EXPECT_NE(log.find("ERROR: Error forking log applier process "), std::string::npos) << log;
    EXPECT_EQ(log.find("Log Applier started"), std::string::npos) << log;
    EXPECT_EQ(rows("dizazevo", "select count(*) from mvu_restore where nt_state = 'P'"), "1")
        << "nothing staged or applied";
}

TEST_F(LogProcesses, AStagerFailingInItsSetUpEndsTheApplier)
{
    set_faults("\"insert into mvu_control\" PREPARE -206\n");
    std::string out, log;
    EXPECT_EQ(logical(mvtest::kMorvist, out, log), 3) << out << log;
    EXPECT_NE(log.find("Log Stager started (pid = "), std::string::npos) << log;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("Log Stager \\(pid = ([0-9]+)\\) ended with exit code 3")))
        << log;
    EXPECT_NE(log.find("Stager(pid="), std::string::npos) << log;
}

TEST_F(LogProcesses, AStagerKilledWhileReadingItsLogEndsTheApplier)
{
    /* Held where it marks its stream staged, after reading its log (a
    ** stager moves no recovery position while it reads). */
    set_faults("\"set nt_state = ? where\" STALL\n");
    std::string out, log;
    int status = -1;
    std::thread run([&] { status = logical(mvtest::kMorvist, out, log); });
    bool held = listener.wait_for("stalled: set nt_state = ? where", 90);
    std::string now = trvtest::file_exists(arc.file("msg.log")) ? trvtest::read_file(arc.file("msg.log")) : "";
    std::smatch m;
    bool found = std::regex_search(now, m, std::regex("Log Stager started \\(pid = ([0-9]+)\\)"));
    if (held && found) kill((pid_t)std::stoi(m[1].str()), SIGKILL);
    run.join();
    ASSERT_TRUE(held) << listener.out() << log;
    ASSERT_TRUE(found) << now;
    EXPECT_EQ(status, 3) << out << log;
    EXPECT_NE(log.find("Log Stager (pid = " + m[1].str() + ") ended with exit code -1073741815"), std::string::npos)
        << log;
}

} // namespace
