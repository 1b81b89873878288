/* Tests of the process stand-in: real children started, watched, fed
** through pipes, ended and reaped; threads; the environment. */
#include "oslib/os_const.h"
#include "platform/windows.h"
#include "testsupport/trv_test.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <latch>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

struct Child {
    PROCESS_INFORMATION pi{};
    bool ok = false;
};

Child start(const std::string &cmdline, STARTUPINFOA *si_in = nullptr, const char *dir = nullptr,
            void *env = nullptr)
{
    Child c;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    if (si_in) si = *si_in;
    std::string line = cmdline;
    c.ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, env, dir, &si, &c.pi) != 0;
    return c;
}

void close_child(Child &c)
{
    EXPECT_TRUE(CloseHandle(c.pi.hThread));
    EXPECT_TRUE(CloseHandle(c.pi.hProcess));
}

/* Starts a command line whose standard input is a pipe held by the test: the
** child runs until *in_w is closed (it reads to the end of its input). */
Child start_held(const std::string &cmdline, HANDLE *in_w)
{
    HANDLE r = nullptr;
    *in_w = nullptr;
    EXPECT_TRUE(CreatePipe(&r, in_w, nullptr, 0));
    EXPECT_TRUE(SetHandleInformation(*in_w, HANDLE_FLAG_INHERIT, 0));
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = r;
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    Child c = start(cmdline, &si);
    CloseHandle(r);
    return c;
}

/* Runs a command line with its standard output on a pipe; returns what it wrote. */
std::string capture(const std::string &cmdline, DWORD *code = nullptr, const char *dir = nullptr,
                    void *env = nullptr)
{
    HANDLE r, w;
    EXPECT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = w;
    Child c = start(cmdline, &si, dir, env);
    EXPECT_TRUE(c.ok) << cmdline << " error " << GetLastError();
    CloseHandle(w);
    std::string out;
    char buf[256];
    DWORD n = 0;
    while (ReadFile(r, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    CloseHandle(r);
    if (c.ok) {
        EXPECT_EQ(WaitForSingleObject(c.pi.hProcess, 10000), (DWORD)WAIT_OBJECT_0);
        DWORD ec = 12345;
        EXPECT_TRUE(GetExitCodeProcess(c.pi.hProcess, &ec));
        if (code) *code = ec;
        close_child(c);
    }
    return out;
}

/* A read in progress on a pipe keeps its end open when another thread closes
** the handle: the close succeeds and the read still gets what is written
** next. A read that looks the handle up after the close is refused instead;
** each round checks whichever of the two happened. */
TEST(WinPipe, ReadInProgressOutlivesCloseOfItsHandle)
{
    int reads_done = 0;
    for (int round = 0; round < 50; round++) {
        HANDLE r, w;
        ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
        char c = 0;
        DWORD n = 0, err = 0;
        BOOL ok = FALSE;
        std::latch started(1);
        std::thread reader([&] {
            started.count_down();
            ok = ReadFile(r, &c, 1, &n, nullptr);
            err = GetLastError();
        });
        started.wait();
        EXPECT_TRUE(CloseHandle(r));
        DWORD wrote = 0;
        WriteFile(w, "x", 1, &wrote, nullptr); /* fails when no read holds the end */
        reader.join();
        if (ok) {
            EXPECT_EQ(n, 1u);
            EXPECT_EQ(c, 'x');
            reads_done++;
        } else {
            EXPECT_EQ(err, (DWORD)ERROR_INVALID_HANDLE);
        }
        EXPECT_TRUE(CloseHandle(w));
    }
    RecordProperty("reads_done", reads_done);
}

TEST(CreateProcess, ChildIsWatchedAndItsExitCodeReported)
{
    HANDLE in_w;
    Child c = start_held("/bin/sh -c \"cat; exit 7\"", &in_w);
    ASSERT_TRUE(c.ok) << GetLastError();
    EXPECT_GT(c.pi.dwProcessId, 0u);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(c.pi.hProcess, &code));
    EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(c.pi.hProcess, 10), (DWORD)WAIT_TIMEOUT);
    CloseHandle(in_w); /* the child may end now */
    EXPECT_EQ(WaitForSingleObject(c.pi.hThread, INFINITE), (DWORD)WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(c.pi.hProcess, 0), (DWORD)WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(c.pi.hProcess, &code));
    EXPECT_EQ(code, 7u);
    close_child(c);
}

TEST(CreateProcess, ArgumentsFollowThePlatformQuotingRules)
{
    DWORD code = 1;
    std::string out = capture(R"(printf "[%s]" "a b" c\\d "e\"f" "x""y" g\"h 3\\\" "")", &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(out, "[a b][c\\\\d][e\"f][x\"y][g\"h][3\\\"][]");
    /* A program named with backslashes and a trailing ".exe" is found all the same. */
    out = capture(R"("\bin\echo.exe" one  two)", &code);
    EXPECT_EQ(out, "one two\n");
}

TEST(CreateProcess, WorkingDirectoryEnvironmentAndStandardHandles)
{
    trvtest::TempDir t;
    EXPECT_EQ(capture("pwd", nullptr, t.path().c_str()), t.path() + "\n");
    char block[] = "ALPHA=1\0BETA=two words\0";
    EXPECT_EQ(capture("/bin/sh -c \"echo $ALPHA-$BETA-$HOME\"", nullptr, nullptr, block), "1-two words-\n");

    /* Both directions through pipes: the child upper-cases its input. */
    HANDLE in_r, in_w, out_r, out_w;
    ASSERT_TRUE(CreatePipe(&in_r, &in_w, nullptr, 4096));
    ASSERT_TRUE(CreatePipe(&out_r, &out_w, nullptr, 4096));
    EXPECT_TRUE(SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0));
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_r;
    si.hStdOutput = out_w;
    Child c = start("tr a-z A-Z", &si);
    ASSERT_TRUE(c.ok);
    CloseHandle(in_r);
    CloseHandle(out_w);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(in_w, "hello pipe", 10, &n, nullptr));
    CloseHandle(in_w); /* the child sees the end of its input */
    std::string out;
    char buf[64];
    while (ReadFile(out_r, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BROKEN_PIPE);
    EXPECT_EQ(out, "HELLO PIPE");
    CloseHandle(out_r);
    EXPECT_EQ(WaitForSingleObject(c.pi.hProcess, 10000), (DWORD)WAIT_OBJECT_0);
    close_child(c);
}

TEST(CreateProcess, MissingProgramAndBadHandles)
{
    Child c = start("/no/such/program arg");
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    c = start("no-such-program-anywhere");
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(WaitForSingleObject((HANDLE)(uintptr_t)4000, 0), (DWORD)WAIT_FAILED);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(Process, TerminateSetsTheExitCode)
{
    HANDLE in_w;
    Child c = start_held("cat", &in_w);
    ASSERT_TRUE(c.ok);
    EXPECT_TRUE(TerminateProcess(c.pi.hProcess, 42));
    EXPECT_EQ(WaitForSingleObject(c.pi.hProcess, 10000), (DWORD)WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(c.pi.hProcess, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_FALSE(TerminateProcess(c.pi.hProcess, 1));
    close_child(c);
    CloseHandle(in_w);
}

TEST(Process, ClosedChildIsReapedAndThenGone)
{
    Child c = start("/bin/sh -c \"exit 3\"");
    ASSERT_TRUE(c.ok);
    DWORD pid = c.pi.dwProcessId;
    /* Handles closed at once, as the engine does with its stager. */
    close_child(c);
    /* While it has not been reaped, a new handle can still be opened on it:
    ** waiting on that one waits for the reaper. */
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (h != nullptr) {
        EXPECT_EQ(WaitForSingleObject(h, 10000), (DWORD)WAIT_OBJECT_0);
        CloseHandle(h);
    }
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    /* Reaped by the stand-in: no zombie is left for anyone to collect. */
    int st;
    EXPECT_EQ(waitpid((pid_t)pid, &st, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(Process, OpenProcessOfRunningProcesses)
{
    HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(self, &code));
    EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(self, 20), (DWORD)WAIT_TIMEOUT);
    CloseHandle(self);
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

    HANDLE in_w;
    Child c = start_held("cat", &in_w);
    ASSERT_TRUE(c.ok);
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, c.pi.dwProcessId);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 0), (DWORD)WAIT_TIMEOUT);
    CloseHandle(in_w);
    EXPECT_EQ(WaitForSingleObject(h, 10000), (DWORD)WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(h, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(h);
    close_child(c);
}

struct ThreadArg {
    std::latch go{1};
    int done = 0;
};

DWORD thread_body(LPVOID p)
{
    auto *a = static_cast<ThreadArg *>(p);
    a->go.wait();
    a->done = 1;
    return 17;
}

TEST(Thread, RunsWaitsAndReportsItsCode)
{
    ThreadArg arg;
    DWORD tid = 0;
    HANDLE h = CreateThread(nullptr, 0, thread_body, &arg, 0, &tid);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(tid, 0u);
    DWORD code = 0;
    EXPECT_EQ(WaitForSingleObject(h, 0), (DWORD)WAIT_TIMEOUT); /* held at the latch */
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
    arg.go.count_down();
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), (DWORD)WAIT_OBJECT_0);
    EXPECT_EQ(arg.done, 1);
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, 17u);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(CreateThread(nullptr, 0, thread_body, &arg, CREATE_SUSPENDED, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
}

TEST(Runtime, PutenvAndHandleDescriptors)
{
    ASSERT_EQ(_putenv("TRV_SPAWN_TEST_VAR=a=b"), 0);
    EXPECT_STREQ(getenv("TRV_SPAWN_TEST_VAR"), "a=b");
    ASSERT_EQ(_putenv("TRV_SPAWN_TEST_VAR="), 0);
    EXPECT_EQ(getenv("TRV_SPAWN_TEST_VAR"), nullptr);
    EXPECT_EQ(_putenv("NOEQUALS"), -1);

    HANDLE r, w;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    int fr = _open_osfhandle((intptr_t)r, 0);
    int fw = _open_osfhandle((intptr_t)w, 0);
    EXPECT_GE(fr, 3);
    EXPECT_NE(fr, fw);
    EXPECT_EQ(_get_osfhandle(fr), (intptr_t)r);
    EXPECT_EQ(_get_osfhandle(fw), (intptr_t)w);
    EXPECT_EQ(_get_osfhandle(999), (intptr_t)-1);
    EXPECT_EQ(_open_osfhandle((intptr_t)8000, 0), -1);
    CloseHandle(r);
    CloseHandle(w);
}

} // namespace

/* A _pipe end reaches a child at its number only when it is inheritable and
** the child is started with inheritance; the child reads it (cat <&N). */
TEST(Runtime, PipeEndsAndInheritance)
{
    struct Case {
        int mode;
        BOOL inherit;
        bool reaches;
    } cases[] = {
        {_O_BINARY, TRUE, true},
        {OS_O_TEXT, TRUE, true},
        {_O_BINARY | _O_NOINHERIT, TRUE, false},
        {_O_BINARY, FALSE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " inherit " << c.inherit);
        int fds[2] = {-1, -1};
        ASSERT_EQ(_pipe(fds, 4096, c.mode), 0);
        ASSERT_EQ(_write(fds[1], "handed\n", 7), 7);
        ASSERT_EQ(_close(fds[1]), 0);
        HANDLE r, w;
        ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = w;
        std::string line = "/bin/sh -c \"cat <&" + std::to_string(fds[0]) + " 2>/dev/null\"";
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, c.inherit, 0, nullptr, nullptr, &si, &pi));
        CloseHandle(w);
        std::string out;
        char buf[64];
        DWORD n = 0;
        while (ReadFile(r, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
        CloseHandle(r);
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), (DWORD)WAIT_OBJECT_0);
        DWORD code = 99;
        EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        EXPECT_EQ(out, c.reaches ? "handed\n" : "");
        EXPECT_EQ(code == 0, c.reaches);
        EXPECT_EQ(_close(fds[0]), 0);
    }
    int fds[2];
    EXPECT_EQ(_pipe(nullptr, 0, _O_BINARY), -1);
    EXPECT_EQ(_pipe(fds, 0, 0x1), -1);
    EXPECT_EQ(errno, OS_EINVAL);
}

namespace {

/* The bit of SIGPIPE in the line "NAME:\t<hex mask>" of a /proc status
** text; -1 when the line is missing. */
int sigpipe_bit(const std::string &status, const std::string &name)
{
    size_t at = status.find("\n" + name + ":");
    if (at == std::string::npos) return -1;
    unsigned long long mask = strtoull(status.c_str() + at + name.size() + 2, nullptr, 16);
    return (int)((mask >> (SIGPIPE - 1)) & 1);
}

} // namespace

/* A child that has ended leaves its input pipe without a reader: the next
** write fails with ERROR_NO_DATA and the writer lives on, its mask and
** pending signals as they were; a child started afterwards finds SIGPIPE
** neither blocked, ignored nor caught. */
TEST(CreateProcess, WriteAfterTheReaderEndedAndTheNextChildsSignal)
{
    HANDLE in_w = nullptr;
    Child c = start_held("true", &in_w);
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(WaitForSingleObject(c.pi.hProcess, 10000), (DWORD)WAIT_OBJECT_0);
    close_child(c);
    sigset_t before, after, pending;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &before), 0);
    std::string block(4096, 'x');
    for (int i = 0; i < 3; i++) {
        DWORD n = 7;
        EXPECT_FALSE(WriteFile(in_w, block.data(), (DWORD)block.size(), &n, nullptr));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_DATA);
        EXPECT_EQ(n, 0u);
    }
    CloseHandle(in_w);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
    EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);

    /* g++ 12 -Wrestrict, a false report: a string built with operator+ on this line is reported as an
    ** overlapping copy of more than 2^63 bytes (char_traits' copy, inlined); the strings are distinct
    ** objects. */
#if defined(__GNUC__) && !defined(__clang__) /* clang has no -Wrestrict */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    std::string status = "\n" + capture("cat /proc/self/status");
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    EXPECT_EQ(sigpipe_bit(status, "SigBlk"), 0) << status;
    EXPECT_EQ(sigpipe_bit(status, "SigIgn"), 0) << status;
    EXPECT_EQ(sigpipe_bit(status, "SigCgt"), 0) << status;
}

/* The pipe writes' SIGPIPE is theirs alone: a write of other code to a pipe
** without a reader still ends the process by the signal, as the host's
** default does (in a child of the test, after a pipe write failed there). */
TEST(CreateProcess, OtherWritesToABrokenPipeStillEndTheProcess)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int p[2];
        if (pipe(p) != 0) _exit(3);
        close(p[0]);
        HANDLE wr = plat_fd_handle_new(p[1], PLAT_H_PIPE, 0, false);
        DWORD n = 0;
        if (wr == nullptr || WriteFile(wr, "x", 1, &n, nullptr) || GetLastError() != ERROR_NO_DATA) _exit(4);
        ssize_t w = write(p[1], "y", 1); /* ends the process */
        _exit(w < 0 && errno == EPIPE ? 5 : 6);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(st)) << "exit status " << (WIFEXITED(st) ? WEXITSTATUS(st) : -1);
    if (WIFSIGNALED(st)) {
        EXPECT_EQ(WTERMSIG(st), SIGPIPE);
    }
}
