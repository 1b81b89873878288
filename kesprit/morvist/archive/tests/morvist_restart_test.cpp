/* Tests of restarted validations with the built morvist on a three-volume
** mkarchive archive: a run killed at the prompt for volume 2 is restarted
** with R, reads volumes 2 and 3 only and ends as an uninterrupted run does;
** a restart after a whole run reads nothing; a restart without its restart
** page, or with a damaged one, is refused. The test plays the operator: it
** waits for each prompt line on the child's output (never on time), puts
** the volume in the device file and answers, or kills the child there. */
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "kesprit/morvist/archive/tests/morvist_fixture.h"
#include "testsupport/trv_test.h"

namespace fs = std::filesystem;

namespace {

using mvtest::kMaker;
using mvtest::kMorvist;

/* The fixture's archive over three volumes. */
const std::string kDesc = std::string(mvtest::kDesc) + "volumes 3\n";

struct MvRun {
    int status = -1;   /* exit code; -1 when killed */
    std::string out;   /* standard output and error */
    std::vector<int> prompts;
    std::string log;
};

/* An archive in dir/out and the configuration dir/mv.cfg: working
** directory dir/w, device file dir/dev, 32 KB blocks. */
void set_up(const std::string &dir)
{
    trvtest::write_file(dir + "/a.desc", kDesc);
    auto r = trvtest::run_program({kMaker, "make", dir + "/a.desc", dir + "/out"});
    ASSERT_EQ(r.status, 0) << r.err;
    fs::create_directories(dir + "/w");
    trvtest::write_file(dir + "/dev", "");
    trvtest::write_file(dir + "/mv.cfg", "MV_STORAGE " + dir + "/w\nMV_TAPEDEV " + dir + "/dev\nMV_TAPEBLK 32\n");
}

/*
** Runs morvist with the letters given (and -C dir/mv.cfg) in dir. At the
** prompt for volume n it puts dir/out/vol<n> in the device and answers,
** except that at the prompt for kill_at it kills the child with SIGKILL;
** a volume asked for twice is answered 0.
*/
MvRun morvist(const std::string &dir, const std::string &letters, int kill_at = 0)
{
    MvRun run;
    std::vector<std::string> args{letters, "-C", dir + "/mv.cfg"};
    auto r = mvtest::run_operated(dir, args, {}, [&](const std::string &line, pid_t pid) -> std::string {
        const std::string ask = "Please put in Phys Tape ";
        if (line.rfind(ask, 0) != 0) return "";
        int v = atoi(line.c_str() + ask.size());
        bool again = !run.prompts.empty() && run.prompts.back() == v;
        run.prompts.push_back(v);
        if (v == kill_at) {
            kill(pid, SIGKILL);
            return "";
        }
        std::string vol = dir + "/out/vol" + std::to_string(v);
        if (!again && fs::exists(vol)) {
            fs::copy_file(vol, dir + "/dev", fs::copy_options::overwrite_existing);
            return "\n";
        }
        return "0\n";
    }, 120);
    run.status = r.status;
    run.out = r.out;
    if (trvtest::file_exists(dir + "/msg.log")) run.log = trvtest::read_file(dir + "/msg.log");
    return run;
}

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

/* The chunk maps of a working directory by chunk: the chunk's descriptor
** and the bitmap of the pages marked. The test directory's own path, which
** the descriptor names, reads as "BASE"; the map's counters of its loads,
** writes and reads (16 bytes after the descriptor and the byte count)
** depend on how often a run synchronised it and are left out. */
std::map<std::string, std::string> chunk_maps(const std::string &work, const std::string &base)
{
    const size_t counters = 304 + 4, counters_len = 16;
    std::map<std::string, std::string> out;
    for (const fs::directory_entry &e : fs::directory_iterator(work + "/CHUNK_BM")) {
        std::string bytes = trvtest::read_file(e.path().string());
        if (bytes.size() > counters + counters_len) bytes.erase(counters, counters_len);
        for (size_t at; (at = bytes.find(base)) != std::string::npos;) bytes.replace(at, base.size(), "BASE");
        out[e.path().filename().string()] = bytes;
    }
    return out;
}

/* The log lines of the last run in a log several runs appended to. */
std::string last_run(const std::string &log)
{
    size_t at = log.rfind(std::string(41, '-'));
    return at == std::string::npos ? log : log.substr(at);
}

} // namespace

/* Killed at the prompt for volume 2 the run stands inside the 4 KB root
** space, at the prompt for volume 3 inside the 8 KB space: the restart goes
** on inside that space with its page size. */
TEST(MorvistRestart, KilledAtAVolumePromptGoesOnWithTheVolumesLeft)
{
    trvtest::TempDir whole;
    set_up(whole.path());
    MvRun w = morvist(whole.path(), "-tsv");
    ASSERT_EQ(w.status, 0) << w.out;
    EXPECT_EQ(w.prompts, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(has(w.out, "Archive Validation PASSED.\n"));

    for (int kill_at : {2, 3}) {
        SCOPED_TRACE(kill_at);
        trvtest::TempDir t;
        set_up(t.path());
        MvRun killed = morvist(t.path(), "-tsv", kill_at);
        EXPECT_EQ(killed.status, -1);
        ASSERT_EQ(killed.prompts.back(), kill_at);

        MvRun r = morvist(t.path(), "-tsvR");
        EXPECT_EQ(r.status, 0) << r.out << r.log;
        for (int v = 1; v <= 3; v++)
            EXPECT_EQ(has(r.out, "Tape " + std::to_string(v) + " had previously been completed.\n"), v < kill_at)
                << r.out;
        std::vector<int> left;
        for (int v = kill_at; v <= 3; v++) left.push_back(v);
        EXPECT_EQ(r.prompts, left);
        EXPECT_TRUE(has(r.out, "Scan PASSED\n"));
        EXPECT_TRUE(has(r.out, "Archive Validation PASSED.\n"));
        std::string log = last_run(r.log);
        EXPECT_FALSE(has(log, "ERROR")) << log;
        EXPECT_FALSE(has(log, "WARNING")) << log;

        /* As the uninterrupted run: the chunk maps mark the same pages and
        ** the restart page records the same volumes and the end. */
        std::map<std::string, std::string> maps = chunk_maps(t.file("w"), t.path());
        EXPECT_EQ(maps.size(), 2u);
        EXPECT_TRUE(maps == chunk_maps(whole.file("w"), whole.path()));
        EXPECT_TRUE(trvtest::read_file(t.file("w/SAVE/TP.0_1")) == trvtest::read_file(whole.file("w/SAVE/TP.0_1")));
    }
}

TEST(MorvistRestart, AfterAWholeRunNothingIsRead)
{
    trvtest::TempDir t;
    set_up(t.path());
    MvRun w = morvist(t.path(), "-tsv");
    ASSERT_EQ(w.status, 0) << w.out;

    MvRun r = morvist(t.path(), "-tsvR");
    EXPECT_EQ(r.status, 0) << r.out << r.log;
    EXPECT_TRUE(r.prompts.empty()) << r.out;
    for (int v = 1; v <= 3; v++)
        EXPECT_TRUE(has(r.out, "Tape " + std::to_string(v) + " had previously been completed.\n")) << r.out;
    EXPECT_TRUE(has(r.out, "All tapes have previously been scanned.\n"));
    EXPECT_TRUE(has(r.out, "Archive Validation PASSED.\n"));
}

/* Without a restart page to trust, a restart could only guess where to go
** on: it is refused before any volume is asked for. */
TEST(MorvistRestart, MissingOrDamagedRestartPageIsRefused)
{
    for (const char *what : {"missing", "damaged"}) {
        SCOPED_TRACE(what);
        trvtest::TempDir t;
        set_up(t.path());
        MvRun killed = morvist(t.path(), "-tsv", 2);
        ASSERT_EQ(killed.status, -1);
        std::string page = t.file("w/SAVE/TP.0_1");
        if (std::string(what) == "missing") {
            fs::remove(page);
        } else {
            std::string p = trvtest::read_file(page);
            p[8] = (char)0xff; /* a slot count of 2047 */
            p[9] = 0x07;
            trvtest::write_file(page, p);
        }
        MvRun r = morvist(t.path(), "-tsvR");
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_TRUE(r.prompts.empty()) << r.out;
        std::string log = last_run(r.log);
        EXPECT_TRUE(has(log, "ERROR: Could not find restart page\n")) << log;
        EXPECT_TRUE(has(log, "ERROR: Unable to restart\n")) << log;
        EXPECT_FALSE(has(r.out, "Archive Validation PASSED."));
    }
}

TEST(MorvistRestart, RestartDoesNotMixWithCleanUp)
{
    trvtest::TempDir t;
    set_up(t.path());
    MvRun r = morvist(t.path(), "-tsvRd");
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_TRUE(r.prompts.empty());
    EXPECT_TRUE(has(r.log, "Illegal command line options.")) << r.log;
}

/* The volumes a restart reads are judged as in any run: a torn last block
** of volume 3 fails the restarted validation. */
TEST(MorvistRestart, AFailedReadOfAVolumeLeftFailsTheRestart)
{
    trvtest::TempDir t;
    set_up(t.path());
    MvRun killed = morvist(t.path(), "-tsv", 2);
    ASSERT_EQ(killed.status, -1);
    std::string vol3 = t.file("out/vol3");
    fs::resize_file(vol3, fs::file_size(vol3) - 5000);

    MvRun r = morvist(t.path(), "-tsvR");
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_EQ(r.prompts, (std::vector<int>{2, 3}));
    EXPECT_TRUE(has(r.out, "Scan FAILED\n")) << r.out;
    EXPECT_FALSE(has(r.out, "Archive Validation PASSED."));
    EXPECT_TRUE(has(last_run(r.log), "ERROR: Archive Physical Validation Failed.\n"));
}
