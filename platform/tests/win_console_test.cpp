/* Tests of the console stand-in (control events, modes, keystrokes) and of
** thread messages and timers. */
#include "platform/windows.h"
#include "testsupport/trv_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <latch>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

/* ---------- thread messages ---------- */

TEST(ThreadMessages, QueuesBelongToThreadsThatAskForThem)
{
    std::atomic<DWORD> tid{0};
    std::latch ready(1), go(1), drained(1);
    std::vector<WPARAM> got;
    std::thread t([&] {
        MSG m;
        EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)); /* makes the queue */
        tid = GetCurrentThreadId();
        ready.count_down();
        go.wait();
        /* Only WM_USER, oldest first; the other message stays queued. */
        while (PeekMessageA(&m, nullptr, WM_USER, WM_USER, PM_REMOVE)) got.push_back(m.wParam);
        EXPECT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(0x500u, m.message);
        EXPECT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(7, m.lParam);
        EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
        drained.count_down();
        /* GetMessage waits for the next one; WM_QUIT gives 0. */
        EXPECT_EQ(TRUE, GetMessageA(&m, nullptr, 0, 0));
        EXPECT_EQ(WM_USER + 1, m.message);
        EXPECT_EQ(0, GetMessageA(&m, nullptr, 0, 0));
    });
    ready.wait();
    EXPECT_NE(GetCurrentThreadId(), (DWORD)tid);
    EXPECT_TRUE(PostThreadMessageA(tid, WM_USER, 1, 0));
    EXPECT_TRUE(PostThreadMessageA(tid, 0x500, 0, 7));
    EXPECT_TRUE(PostThreadMessageA(tid, WM_USER, 2, 0));
    go.count_down();
    drained.wait();
    EXPECT_TRUE(PostThreadMessageA(tid, WM_USER + 1, 0, 0));
    EXPECT_TRUE(PostThreadMessageA(tid, WM_QUIT, 0, 0));
    t.join();
    EXPECT_EQ((std::vector<WPARAM>{1, 2}), got);
    /* The queue ended with its thread. */
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageA(tid, WM_USER, 1, 0));
    EXPECT_EQ((DWORD)ERROR_INVALID_THREAD_ID, GetLastError());
}

TEST(ThreadMessages, ThreadWithoutQueueAndFullQueue)
{
    std::atomic<DWORD> tid{0};
    std::latch ready(1), done(1);
    std::thread t([&] {
        tid = GetCurrentThreadId();
        ready.count_down();
        done.wait();
    });
    ready.wait();
    EXPECT_FALSE(PostThreadMessageA(tid, WM_USER, 1, 0));
    EXPECT_EQ((DWORD)ERROR_INVALID_THREAD_ID, GetLastError());
    done.count_down();
    t.join();

    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
    DWORD self = GetCurrentThreadId();
    for (int i = 0; i < MSG_QUEUE_LIMIT; i++) ASSERT_TRUE(PostThreadMessageA(self, WM_USER, 1, 0));
    EXPECT_FALSE(PostThreadMessageA(self, WM_USER, 1, 0));
    EXPECT_EQ((DWORD)ERROR_NOT_ENOUGH_QUOTA, GetLastError());
    int n = 0;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) n++;
    EXPECT_EQ(MSG_QUEUE_LIMIT, n);
}

TEST(ThreadMessages, ExitThreadEndsOnlyThatThread)
{
    std::atomic<int> reached{0};
    std::thread t([&] {
        reached = 1;
        ExitThread(0);
        reached = 2;
    });
    t.join();
    EXPECT_EQ(1, reached);
}

/* ---------- timers ---------- */

/* Counts a timer's callbacks and lets the test wait for a count. */
struct Fired {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
    DWORD thread = 0;

    int get()
    {
        std::lock_guard<std::mutex> g(m);
        return count;
    }
    /* Waits until the timer has fired n times; false after the overall
    ** deadline, which only a hung timer reaches. */
    bool wait_for(int n)
    {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, 20s, [&] { return count >= n; });
    }
};

void on_timer(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR)
{
    auto *f = reinterpret_cast<Fired *>(user);
    std::lock_guard<std::mutex> g(f->m);
    f->thread = GetCurrentThreadId();
    f->count++;
    f->cv.notify_all();
}

TEST(Timers, OneShotPeriodicAndKill)
{
    Fired once, periodic, killed, last;
    auto start = std::chrono::steady_clock::now();
    UINT a = timeSetEvent(100, 200, on_timer, (DWORD_PTR)&once, TIME_ONESHOT);
    UINT b = timeSetEvent(20, 200, on_timer, (DWORD_PTR)&periodic, TIME_PERIODIC);
    UINT c = timeSetEvent(150, 200, on_timer, (DWORD_PTR)&killed, TIME_ONESHOT);
    ASSERT_NE(0u, a);
    ASSERT_NE(0u, b);
    ASSERT_NE(0u, c);
    EXPECT_EQ(TIMERR_NOERROR, timeKillEvent(c));
    ASSERT_TRUE(once.wait_for(1));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms); /* never early */
    ASSERT_TRUE(periodic.wait_for(3));
    EXPECT_EQ(TIMERR_NOERROR, timeKillEvent(b));
    /* Timers fire in the order they fall due, on one timer thread: once a
    ** timer set to fall due after the killed one has fired, the killed one
    ** would have fired too. */
    ASSERT_NE(0u, timeSetEvent(200, 200, on_timer, (DWORD_PTR)&last, TIME_ONESHOT));
    ASSERT_TRUE(last.wait_for(1));
    EXPECT_EQ(1, once.get());
    EXPECT_EQ(0, killed.get());
    EXPECT_NE(GetCurrentThreadId(), once.thread);
    EXPECT_EQ(MMSYSERR_INVALPARAM, timeKillEvent(a)); /* expired one-shot */
    EXPECT_EQ(0u, timeSetEvent(0, 0, on_timer, 0, TIME_ONESHOT));
    EXPECT_EQ(0u, timeSetEvent(TIME_MAX_DELAY + 1, 0, on_timer, 0, TIME_ONESHOT));
    EXPECT_EQ(0u, timeSetEvent(10, 0, nullptr, 0, TIME_ONESHOT));
}

/* ---------- console control events ---------- */

std::atomic<DWORD> g_main_tid{0};

/* Handlers write a byte here when they have run, so that the sender can
** wait for them. Each child process makes its own, before it starts the
** console thread, which thereby sees it made. */
int g_ran[2] = {-1, -1};

bool make_ran_pipe() { return pipe(g_ran) == 0; }

void ran()
{
    ssize_t w = write(g_ran[1], "r", 1);
    (void)w;
}

BOOL report_and_handle(DWORD event)
{
    printf("event %u on %s\n", (unsigned)event,
           GetCurrentThreadId() == g_main_tid ? "main thread" : "console thread");
    fflush(stdout);
    ran();
    return TRUE;
}

BOOL pass_on(DWORD event)
{
    printf("passed %u\n", (unsigned)event);
    fflush(stdout);
    ran();
    return FALSE;
}

/* Marks the arrival of Ctrl-Break and passes on every other event. */
BOOL mark_break(DWORD event)
{
    if (event != CTRL_BREAK_EVENT) return FALSE;
    ran();
    return TRUE;
}

/* Sends sig to the whole process and waits until a handler has reported it
** (false after the overall deadline, which only a lost event reaches). */
bool send(int sig)
{
    kill(getpid(), sig);
    struct pollfd p = {g_ran[0], POLLIN, 0};
    char b;
    return poll(&p, 1, 20000) == 1 && read(g_ran[0], &b, 1) == 1;
}

/* Sends sig and waits for the event to end the process; the child's own
** time limit fails the test when it does not. */
[[noreturn]] void send_final(int sig)
{
    kill(getpid(), sig);
    for (;;) pause();
}

/* The cases below run in a process of their own (run_in_new_process): the
** console thread their handlers start may not be started, under
** ThreadSanitizer, in a fork of a process that an earlier case of the same
** run left a thread in (the timer thread of Timers.* lives as long as the
** process). In the first case of a process that is still a fork. */
TEST(ConsoleCtrl, SignalsBecomeEventsOnTheConsoleThread)
{
    auto r = trvtest::run_in_new_process([] {
        g_main_tid = GetCurrentThreadId();
        if (!make_ran_pipe()) return 9;
        if (!SetConsoleCtrlHandler(pass_on, TRUE)) return 10;
        if (!SetConsoleCtrlHandler(report_and_handle, TRUE)) return 11;
        /* A thread made after the handler inherits the blocked signals. */
        std::latch stop(1);
        std::thread busy([&] { stop.wait(); });
        if (!send(SIGINT) || !send(SIGQUIT)) return 12;
        stop.count_down();
        busy.join();
        printf("still running\n");
        fflush(stdout);
        send_final(SIGTERM); /* a close event ends the process after its handlers */
    }, 30);
    EXPECT_EQ(SIGTERM, r.signal) << r.err;
    EXPECT_EQ("event 0 on console thread\nevent 1 on console thread\nstill running\n"
              "event 2 on console thread\n",
              r.out);
}

TEST(ConsoleCtrl, UnhandledEventEndsTheProcessAndRemovedHandlersAreNotCalled)
{
    auto r = trvtest::run_in_new_process([] {
        if (!make_ran_pipe()) return 9;
        SetConsoleCtrlHandler(pass_on, TRUE);
        SetConsoleCtrlHandler(report_and_handle, TRUE);
        if (!SetConsoleCtrlHandler(report_and_handle, FALSE)) return 10;
        if (SetConsoleCtrlHandler(report_and_handle, FALSE)) return 11;
        send_final(SIGINT);
    }, 30);
    EXPECT_EQ(SIGINT, r.signal) << r.err;
    EXPECT_EQ("passed 0\n", r.out);
}

TEST(ConsoleCtrl, NullHandlerIgnoresCtrlC)
{
    auto r = trvtest::run_in_new_process([] {
        if (!make_ran_pipe()) return 9;
        SetConsoleCtrlHandler(nullptr, TRUE);
        SetConsoleCtrlHandler(mark_break, TRUE);
        /* Events are handled one after the other, in the order the signals
        ** come; Ctrl-Break, sent second, shows that Ctrl-C has been dealt
        ** with. */
        kill(getpid(), SIGINT);
        if (!send(SIGQUIT)) return 12;
        printf("survived\n");
        fflush(stdout);
        SetConsoleCtrlHandler(nullptr, FALSE);
        send_final(SIGHUP);
    }, 30);
    EXPECT_EQ(SIGHUP, r.signal) << r.err;
    EXPECT_EQ("survived\n", r.out);
}

/* ---------- console modes and keystrokes ---------- */

struct Pty {
    int master = -1;
    std::string slave;
    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
    }
    ~Pty()
    {
        if (master >= 0) close(master);
    }
};

TEST(ConsoleMode, InputModeIsTheTerminalsLineDiscipline)
{
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    int in = open(pty.slave.c_str(), O_RDONLY | O_NOCTTY);
    int out = open(pty.slave.c_str(), O_WRONLY | O_NOCTTY);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    HANDLE hin = plat_fd_handle_new(in, PLAT_H_FILE, 0, true);
    HANDLE hout = plat_fd_handle_new(out, PLAT_H_FILE, 0, true);

    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(hin, &mode));
    const DWORD cooked = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
    EXPECT_EQ(cooked, mode & cooked);

    EXPECT_FALSE(SetConsoleMode(hin, ENABLE_ECHO_INPUT));
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());

    ASSERT_TRUE(SetConsoleMode(hin, (mode & ~ENABLE_PROCESSED_INPUT) | ENABLE_INSERT_MODE));
    struct termios t;
    ASSERT_EQ(0, tcgetattr(in, &t));
    EXPECT_FALSE(t.c_lflag & ISIG);
    EXPECT_TRUE(t.c_lflag & ICANON);
    ASSERT_TRUE(GetConsoleMode(hin, &mode));
    EXPECT_EQ(0u, mode & ENABLE_PROCESSED_INPUT);
    EXPECT_EQ((DWORD)ENABLE_INSERT_MODE, mode & ENABLE_INSERT_MODE);

    ASSERT_TRUE(SetConsoleMode(hin, ENABLE_PROCESSED_INPUT));
    ASSERT_EQ(0, tcgetattr(in, &t));
    EXPECT_TRUE(t.c_lflag & ISIG);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));

    ASSERT_TRUE(GetConsoleMode(hout, &mode));
    EXPECT_EQ((DWORD)ENABLE_PROCESSED_OUTPUT, mode & ENABLE_PROCESSED_OUTPUT);
    CloseHandle(hin);
    CloseHandle(hout);

    /* Only a terminal is a console. */
    int p[2];
    ASSERT_EQ(0, pipe(p));
    HANDLE hp = plat_fd_handle_new(p[0], PLAT_H_PIPE, 0, true);
    close(p[1]);
    EXPECT_FALSE(GetConsoleMode(hp, &mode));
    EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
    CloseHandle(hp);
}

TEST(ConsoleInput, GetchReadsKeysThenReportsTheEnd)
{
    auto r = trvtest::run_in_child(
        [] {
            /* The forked child still holds the parent's end of its input
            ** pipe; closing it lets the end of input arrive. */
            close_range(3, ~0u, 0);
            int a = _getch(), b = _getch(), c = _getch();
            printf("%d %d %d\n", a, b, c);
            return 0;
        },
        "x\n");
    EXPECT_EQ("120 10 -1\n", r.out);
}

TEST(ConsoleInput, Beeps)
{
    EXPECT_FALSE(Beep(20, 10));
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Beep(1000, 50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_TRUE(MessageBeep(MB_SIMPLE_BEEP));
}

} // namespace
