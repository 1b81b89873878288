/*
** Test fixture shared by the tests that run the built morvist on
** mkarchive archives: the two programs' paths and the description of the
** archive most tests start from.
*/
#ifndef KESPRIT_MORVIST_ARCHIVE_TESTS_MORVIST_FIXTURE_H
#define KESPRIT_MORVIST_ARCHIVE_TESTS_MORVIST_FIXTURE_H

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testsupport/trv_paths.h"
#include "testsupport/trv_test.h"

namespace mvtest {

inline const std::string kMaker = std::string(TRV_BIN_DIR) + "/mkarchive";
inline const std::string kMorvist = std::string(TRV_BIN_DIR) + "/morvist";

/* A 4 KB root space and an 8 KB space with a table; each space has its
** partition-partition and each chunk its free-list page, as a server's,
** so that the table checks of a whole archive pass. */
inline const char kDesc[] = "block 32768\n"
                            "space 1 name=rootdbs\n"
                            "space 2 pagesize=8192 name=data\n"
                            "chunk 1 space=1 units=64 path=c1\n"
                            "chunk 2 space=2 units=64 path=c2\n"
                            "free-list chunk=1 page=12\n"
                            "free-list chunk=2 page=4\n"
                            "partition-partition space=1 chunk=1 page=16 pages=4\n"
                            "partition-partition space=2 chunk=2 page=8 pages=8\n"
                            "table orders space=2 database=shop extents=2:24:4,2:40:2\n";

/* Makes the archives of a test's cases in one mkarchive run: pairs holds
** description file, output directory, description file, ... and each is
** made as `mkarchive make DESCRIPTION OUTDIR` alone makes it (the run ends at
** the first that fails, its message on standard error). A sanitized process
** started and ended costs a third of a second, more than most archives;
** tests that make many do it here. Nothing to make: status 0. The bound of
** `seconds` is for a hung run only. */
inline trvtest::ChildResult make_archives(const std::vector<std::string> &pairs, int seconds = 300)
{
    if (pairs.empty()) {
        trvtest::ChildResult none;
        none.status = 0;
        return none;
    }
    std::vector<std::string> argv = {kMaker, "make"};
    argv.insert(argv.end(), pairs.begin(), pairs.end());
    return trvtest::run_program(argv, {}, "", seconds);
}

/* Makes one archive per description text, each in a temporary directory
** of its own (appended to dirs: DIR/a.desc, the archive in DIR/out), all in
** one mkarchive run (make_archives). */
inline trvtest::ChildResult make_case_archives(const std::vector<std::string> &descs,
                                               std::vector<std::unique_ptr<trvtest::TempDir>> *dirs)
{
    std::vector<std::string> pairs;
    for (const std::string &desc : descs) {
        dirs->push_back(std::make_unique<trvtest::TempDir>());
        trvtest::write_file(dirs->back()->file("a.desc"), desc);
        pairs.push_back(dirs->back()->file("a.desc"));
        pairs.push_back(dirs->back()->file("out"));
    }
    return make_archives(pairs);
}

/* What run_operated saw: the exit code (-1 when killed or not seen) and
** everything morvist wrote on its standard output and error. */
struct OperatedRun {
    int status = -1;
    std::string out;
};

/*
** Runs the built morvist in dir with args and the environment entries env
** ("NAME=value") added, its standard output and error in one pipe. Each
** whole line it writes goes to answer (with the child's process id); a
** non-empty reply is written to its standard input, as an operator at the
** console answers a prompt. Waits on the child's output and its exit; the
** bound of `seconds` is for a hung run only.
*/
inline OperatedRun run_operated(const std::string &dir, const std::vector<std::string> &args,
                                const std::vector<std::string> &env,
                                const std::function<std::string(const std::string &line, pid_t pid)> &answer,
                                int seconds = 280)
{
    OperatedRun run;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return run;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(in[1]);
        close(out[0]);
        if (chdir(dir.c_str()) != 0) _exit(120);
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
    bool answering = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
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
            std::string reply = answer(line, pid);
            if (answering && !reply.empty() && write(in[1], reply.data(), reply.size()) < 0) answering = false;
        }
    }
    close(in[1]);
    close(out[0]);
    int st = 0;
    if (waitpid(pid, &st, 0) == pid && WIFEXITED(st)) run.status = WEXITSTATUS(st);
    return run;
}

} // namespace mvtest

#endif
