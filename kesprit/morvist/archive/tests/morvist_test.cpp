/* Tests of the built morvist on archives mkarchive makes: good archives of
** 4 KB and 8 KB pages over three volumes and in directory mode pass; each
** damage the maker can do gives its message and exit code; the options and
** the refusal to run over an earlier run's chunk maps. The operator is
** played by the test: at each prompt it puts the next volume in the device
** file and answers, as a person at the console would. */
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testsupport/trv_test.h"

namespace fs = std::filesystem;

namespace {

const std::string kMaker = std::string(TRV_BIN_DIR) + "/mkarchive";
const std::string kMorvist = std::string(TRV_BIN_DIR) + "/morvist";

/* A 4 KB root space and an 8 KB space with a table. */
const char kDesc[] = "block 32768\n"
                     "space 1 name=rootdbs\n"
                     "space 2 pagesize=8192 name=data\n"
                     "chunk 1 space=1 units=64 path=c1\n"
                     "chunk 2 space=2 units=64 path=c2\n"
                     "partition-partition space=2 chunk=2 page=8 pages=8\n"
                     "table orders space=2 database=shop extents=2:24:4,2:40:2\n";

struct MvRun {
    int status = -1;
    std::string out;               /* standard output and error */
    std::vector<std::string> prompts;
    std::string log;               /* the message log */
};

/* Makes the archive of desc in t/out; 0 on success. */
int make(const trvtest::TempDir &t, const std::string &desc)
{
    trvtest::write_file(t.file("a.desc"), desc);
    auto r = trvtest::run_program({kMaker, "make", t.file("a.desc"), t.file("out")});
    return r.status;
}

/* The engine configuration: working directory t/w, the device, 32 KB blocks. */
std::string config(const trvtest::TempDir &t, const std::string &device)
{
    fs::create_directories(t.file("w"));
    std::string cfg = t.file("mv.cfg");
    trvtest::write_file(cfg, "MV_STORAGE " + t.file("w") + "\nMV_TAPEDEV " + device + "\nMV_TAPEBLK 32\n");
    return cfg;
}

/*
** Runs morvist in t with args. At the prompt for volume n the file
** volumes[n-1] (when there is one) is copied to the device and the volume
** taken; otherwise, and when the same volume is asked for again, the
** operator answers 0. Waits on the child's output
** and its exit, never on time.
*/
MvRun morvist(const trvtest::TempDir &t, const std::vector<std::string> &args, const std::string &device,
            const std::vector<std::string> &volumes, const std::vector<std::string> &env = {})
{
    MvRun run;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return run;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(in[1]);
        close(out[0]);
        if (chdir(t.path().c_str()) != 0) _exit(120);
        for (const std::string &e : env) putenv(strdup(e.c_str()));
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        std::vector<char *> argv{(char *)kMorvist.c_str()};
        for (const std::string &a : args) argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execv(kMorvist.c_str(), argv.data());
        _exit(121);
    }
    close(in[0]);
    close(out[1]);
    std::string pending;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        struct pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        char b[4096];
        ssize_t n = read(out[0], b, sizeof b);
        if (n <= 0) break;
        run.out.append(b, (size_t)n);
        pending.append(b, (size_t)n);
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (line.rfind("Please put in Phys Tape ", 0) != 0) continue;
            run.prompts.push_back(line);
            size_t v = (size_t)atoi(line.c_str() + 24);
            std::string answer = "0\n";
            /* A volume refused once is not offered again: the operator ends. */
            bool again = run.prompts.size() >= 2 && run.prompts[run.prompts.size() - 2] == line;
            if (!again && v >= 1 && v <= volumes.size() && !volumes[v - 1].empty()) {
                fs::copy_file(volumes[v - 1], device, fs::copy_options::overwrite_existing);
                answer = "\n";
            }
            if (write(in[1], answer.data(), answer.size()) < 0) break;
        }
    }
    close(in[1]);
    close(out[0]);
    int st = 0;
    if (waitpid(pid, &st, 0) == pid && WIFEXITED(st)) run.status = WEXITSTATUS(st);
    if (trvtest::file_exists(t.file("msg.log"))) run.log = trvtest::read_file(t.file("msg.log"));
    return run;
}

/* The file-device run of volumes vol1..voln of t/out. */
MvRun file_run(const trvtest::TempDir &t, int volumes, const std::vector<std::string> &args = {"-tsv"})
{
    std::string dev = t.file("dev");
    trvtest::write_file(dev, "");
    std::vector<std::string> vols;
    for (int i = 1; i <= volumes; i++) vols.push_back(t.file("out/vol" + std::to_string(i)));
    std::vector<std::string> a = args;
    a.push_back("-C");
    a.push_back(config(t, dev));
    return morvist(t, a, dev, vols);
}

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

TEST(Morvist, ThreeVolumesOf4KAnd8KPagesPass)
{
    trvtest::TempDir t;
    ASSERT_EQ(make(t, std::string(kDesc) + "volumes 3\n"), 0);
    MvRun r = file_run(t, 3);
    EXPECT_EQ(r.status, 0) << r.out << r.log;
    EXPECT_TRUE(has(r.out, "Scan PASSED\n"));
    EXPECT_TRUE(has(r.out, "Archive Validation PASSED.\n"));
    /* Each volume asked for once; the end page stops the run without a fourth. */
    EXPECT_EQ(r.prompts, (std::vector<std::string>{"Please put in Phys Tape 1.", "Please put in Phys Tape 2.",
                                                   "Please put in Phys Tape 3."}));
    /* 8 KB pages were read whole: no page of the archive was refused. */
    EXPECT_FALSE(has(r.log, "ERROR")) << r.log;
    EXPECT_TRUE(has(r.log, "morvist completed Validation pid = "));
}

TEST(Morvist, DirectoryModePasses)
{
    trvtest::TempDir t;
    ASSERT_EQ(make(t, std::string(kDesc) + "form dir\nhost alpha\nservernum 0\n"), 0);
    fs::create_directories(t.file("d"));
    fs::copy_file(t.file("out/alpha_0_L0"), t.file("d/alpha_L0"));
    MvRun r = morvist(t, {"-tsv", "-C", config(t, t.file("d") + "/")}, "", {},
                    {"QRV_SARNEL_FILE_PREFIX=alpha"});
    EXPECT_EQ(r.status, 0) << r.out << r.log;
    EXPECT_TRUE(has(r.out, "Archive Validation PASSED.\n"));
}

/* From standard input the console lines go to standard error, so that
** standard output stays free for the archive's own use. */
TEST(Morvist, StandardInputPasses)
{
    trvtest::TempDir t;
    ASSERT_EQ(make(t, std::string(kDesc) + "form stream\n"), 0);
    fs::create_directories(t.file("w"));
    trvtest::write_file(t.file("mv.cfg"), "MV_STORAGE " + t.file("w") + "\nMV_TAPEDEV STDIO\nMV_TAPEBLK 32\n" +
                                              "MV_MSGPATH " + t.file("msg.log") + "\n");
    auto r = trvtest::run_program({kMorvist, "-tsv", "-C", t.file("mv.cfg")}, {{"ASAN_OPTIONS", "detect_leaks=0"}},
                                  trvtest::read_file(t.file("out/stream")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "Archive Validation PASSED.\n"));
    EXPECT_FALSE(has(r.out, "Archive Validation PASSED."));
    EXPECT_TRUE(has(trvtest::read_file(t.file("msg.log")), "STATUS: Archive Validation PASSED.\n"));
}

TEST(Morvist, StatusLinesOnTheConsoleOnlyWithStatusAndVerbose)
{
    trvtest::TempDir t;
    ASSERT_EQ(make(t, kDesc), 0);
    MvRun r = file_run(t, 1, {"-t"});
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_FALSE(has(r.out, "Archive Validation PASSED."));
    EXPECT_TRUE(has(r.log, "STATUS: Archive Validation PASSED.\n"));
}

/* What each damage the maker can do gives: the exit code, the verdict on
** the console and the line in the message log. The scan alone (no table
** checks yet) cannot see a missing page, nor a page that fits its block
** but names another page number: those still pass. */
TEST(Morvist, DamagedArchives)
{
    struct Case {
        const char *brk;
        int status;
        const char *verdict; /* on the console */
        const char *logged;  /* in the message log */
    };
    const Case cases[] = {
        {"truncate volume=1 bytes=100", 3, "Scan FAILED", "ERROR: Archive Physical Validation Failed.\n"},
        {"empty-volume volume=1", 3, "Scan FAILED", "ERROR: Archive Physical Validation Failed.\n"},
        {"bad-header volume=1", 3, nullptr, "WARNING: Scan FAILED\n"},
        {"not-tape volume=1", 3, nullptr, "ERROR: Failed tape page check.\n"},
        {"block-size volume=1 value=4096", 3, nullptr, "Blocksize mismatch 4096 != 32768"},
        {"chunk-number chunk=2 page=26 to=9", 3, "Archive Validation PASSED.", "ERROR: Invalid chunk number 9\n"},
        {"missing-page chunk=2 page=26", 0, "Archive Validation PASSED.", "STATUS: Scan PASSED\n"},
        {"page-number chunk=2 page=26 to=3", 0, "Archive Validation PASSED.", "STATUS: Scan PASSED\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.brk);
        trvtest::TempDir t;
        ASSERT_EQ(make(t, std::string(kDesc) + "break " + c.brk + "\n"), 0);
        MvRun r = file_run(t, 1);
        EXPECT_EQ(r.status, c.status) << r.out << r.log;
        if (c.verdict) EXPECT_TRUE(has(r.out, c.verdict)) << r.out;
        EXPECT_TRUE(has(r.log, c.logged)) << r.log;
        if (c.status != 0) EXPECT_TRUE(has(r.log, "ERROR: Archive Physical Validation Failed.\n") ||
                                       has(r.log, "ERROR: Invalid chunk number")) << r.log;
    }
}

/* A scan that reads no page at all fails although the volume was asked for:
** the operator ended at the first prompt. */
TEST(Morvist, NoPageReadFails)
{
    trvtest::TempDir t;
    ASSERT_EQ(make(t, kDesc), 0);
    MvRun r = file_run(t, 0);
    EXPECT_EQ(r.status, 3) << r.log;
    EXPECT_TRUE(has(r.log, "WARNING: Total pages processed                          0\n")) << r.log;
    EXPECT_TRUE(has(r.log, "WARNING: Scan FAILED\n"));
    EXPECT_TRUE(has(r.log, "ERROR: Archive Physical Validation Failed.\n"));
}

TEST(Morvist, EarlierChunkMapsNeedCleanUp)
{
    trvtest::TempDir t;
    ASSERT_EQ(make(t, kDesc), 0);
    ASSERT_EQ(file_run(t, 1).status, 0);
    fs::remove(t.file("msg.log"));
    MvRun again = file_run(t, 1);
    EXPECT_EQ(again.status, 3);
    EXPECT_TRUE(has(again.log, "The working directory holds the chunk maps of an earlier run.")) << again.log;
    EXPECT_TRUE(again.prompts.empty());
    fs::remove(t.file("msg.log"));
    MvRun cleaned = file_run(t, 1, {"-tsvd"});
    EXPECT_EQ(cleaned.status, 0) << cleaned.log;
    EXPECT_TRUE(has(cleaned.out, "Archive Validation PASSED.\n"));
}

TEST(Morvist, Options)
{
    auto v = trvtest::run_program({kMorvist, "-V"}, {{"ASAN_OPTIONS", "detect_leaks=0"}});
    EXPECT_EQ(v.status, 0);
    EXPECT_FALSE(v.out.empty());
    for (std::vector<std::string> bad : {std::vector<std::string>{}, {"-x"}, {"-tb"}, {"-t", "-C"}, {"t"}}) {
        bad.insert(bad.begin(), kMorvist);
        auto r = trvtest::run_program(bad, {{"ASAN_OPTIONS", "detect_leaks=0"}});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(has(r.err, "usage: morvist"));
    }
}

} // namespace
