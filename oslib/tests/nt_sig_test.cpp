/* Tests of the OS layer's signals: dispositions, console events reaching
** the handler of signal 2 on the console thread, posted signals and alarms.
** Cases that depend on the table's start state run in a child process. */
#include "oslib/nt_api.h"
#include "oslib/nt_sig.h"
#include "platform/windows.h"
#include "testsupport/trv_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <latch>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::atomic<int> g_calls{0};
std::atomic<int> g_last_sig{0};
std::atomic<DWORD> g_last_thread{0};
std::atomic<DWORD> g_main_thread{0};

void record(int sig)
{
    g_last_sig = sig;
    g_last_thread = GetCurrentThreadId();
    g_calls++;
}

void other(int) {}

/* Waits for the process to be ended by a handler on another thread; the
** child's own time limit fails the test when that never happens. */
[[noreturn]] void wait_to_be_ended()
{
    for (;;) pause();
}

/* Waits for the next signal message of the calling thread, puts it back and
** lets the pump deliver it: the thread blocks on its queue instead of
** polling it. Returns the signal carried. */
int wait_and_pump()
{
    MSG m;
    if (GetMessageA(&m, nullptr, NT_SIG_MESSAGE, NT_SIG_MESSAGE) <= 0) return -1;
    if (nt_sig_post(GetCurrentThreadId(), (int)m.wParam) != 0) return -1;
    nt_sig_message_pump();
    return (int)m.wParam;
}

TEST(NtSignal, DispositionsAndPreviousValues)
{
    auto r = trvtest::run_in_child([] {
        int bad = 0;
        auto check = [&](bool ok, int n) {
            if (!ok && bad == 0) bad = n;
        };
        check(nt_signal(2, OS_SIG_IGN) == OS_SIG_DFL, 1); /* unset reads as default */
        check(nt_signal(2, OS_SIG_IGN) == OS_SIG_IGN, 2);
        check(nt_signal(2, record) == OS_SIG_IGN, 3);
        check(nt_signal(2, other) == record, 4);
        check(nt_signal(2, OS_SIG_DFL) == other, 5);
        check(nt_signal(2, OS_SIG_DFL) == OS_SIG_DFL, 6);
        check(nt_signal(0, record) == OS_SIG_DFL, 7);
        check(nt_signal(49, record) == OS_SIG_DFL, 8);
        /* Outside the table, or an error value as disposition: refused,
        ** nothing touched. */
        for (int sig : {-1, 50, 1000}) {
            errno = 0;
            check(nt_signal(sig, OS_SIG_IGN) == OS_SIG_ERR && errno == OS_EINVAL, 9);
        }
        errno = 0;
        check(nt_signal(15, OS_SIG_ERR) == OS_SIG_ERR && errno == OS_EINVAL, 10);
        check(nt_signal(15, OS_SIG_IGN) == OS_SIG_DFL, 11);
        check(nt_signal(49, OS_SIG_DFL) == record, 12);
        return bad;
    });
    EXPECT_EQ(0, r.status) << "first failed check";
}

TEST(NtSignal, PostedSignalsRunWhenTheThreadPumps)
{
    auto r = trvtest::run_in_child([] {
        DWORD self = GetCurrentThreadId();
        nt_sig_message_pump(); /* the thread now has a queue */
        nt_signal(7, record);
        nt_signal(8, OS_SIG_IGN);
        if (nt_sig_post(self, 7) != 0) return 1;
        if (nt_sig_post(self, 0) != 0) return 2;  /* dropped */
        if (nt_sig_post(self, 8) != 0) return 3;  /* ignored */
        if (nt_sig_post(self, 9) != 0) return 4;  /* unset: nothing */
        if (nt_sig_post(self, 60) != 0) return 5; /* no entry: dropped */
        if (nt_sig_post(self, 7) != 0) return 6;
        if (g_calls != 0) return 7; /* nothing runs before the pump */
        if (nt_sig_message_pump() != 0) return 8;
        if (g_calls != 2 || g_last_sig != 7 || g_last_thread != self) return 9;
        if (nt_sig_message_pump() != 0 || g_calls != 2) return 10;

        /* A thread that never pumped has no queue. */
        std::atomic<DWORD> tid{0};
        std::latch started(1), stop(1);
        std::thread t([&] {
            tid = GetCurrentThreadId();
            started.count_down();
            stop.wait();
        });
        started.wait();
        errno = 0;
        int rc = nt_sig_post(tid, 7);
        int e = errno;
        stop.count_down();
        t.join();
        return rc == -1 && e == OS_ESRCH ? 0 : 11;
    });
    EXPECT_EQ(0, r.status) << r.err;
}

/* The utility's way: print the interrupt text and end with code 4. */
void interrupted(int sig)
{
    printf("signal %d on %s\n", sig,
           GetCurrentThreadId() == g_main_thread ? "main thread" : "console thread");
    os_exit_process(4);
}

int wait_for_signal(int host_sig)
{
    g_main_thread = GetCurrentThreadId();
    nt_sig_init();
    nt_signal(OS_SIGINT, interrupted);
    kill(getpid(), host_sig);
    wait_to_be_ended();
}

/* The signal is sent before the console thread exists, while the program
** keeps it blocked: the console thread, once started, still takes it. */
int signal_before_the_console_starts(int host_sig)
{
    g_main_thread = GetCurrentThreadId();
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, host_sig);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
    kill(getpid(), host_sig);
    nt_signal(OS_SIGINT, interrupted);
    nt_sig_init();
    wait_to_be_ended();
}

TEST(NtSigConsole, InterruptReachesSignal2HandlerOnConsoleThread)
{
    auto r = trvtest::run_in_child([] { return wait_for_signal(SIGINT); }, "", 30);
    EXPECT_EQ(4, r.status) << r.err;
    EXPECT_EQ("signal 2 on console thread\n", r.out);
}

TEST(NtSigConsole, TerminationReachesSignal2HandlerOnConsoleThread)
{
    auto r = trvtest::run_in_child([] { return wait_for_signal(SIGTERM); }, "", 30);
    EXPECT_EQ(4, r.status) << r.err;
    EXPECT_EQ("signal 2 on console thread\n", r.out);
}

TEST(NtSigConsole, SignalSentBeforeTheConsoleThreadStartsIsHandled)
{
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        auto r = trvtest::run_in_child([sig] { return signal_before_the_console_starts(sig); }, "", 30);
        EXPECT_EQ(4, r.status) << r.err;
        EXPECT_EQ("signal 2 on console thread\n", r.out);
    }
}

TEST(NtSigConsole, UnsetEntryLetsTheProcessEnd)
{
    auto r = trvtest::run_in_child([]() -> int {
        nt_sig_init();
        kill(getpid(), SIGINT);
        wait_to_be_ended();
    }, "", 30);
    EXPECT_EQ(SIGINT, r.signal) << r.err;
}

TEST(NtSigConsole, IgnoredInterruptIsSwallowedAndProcessedInputTurnedOff)
{
    auto r = trvtest::run_in_child([] {
        /* Standard input is a terminal, so that the mode change shows. */
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) || unlockpt(master)) return 10;
        int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0 || dup2(slave, 0) < 0) return 11;
        /* The console thread runs events one after the other. A handler
        ** added after the system's is asked first: it passes Ctrl-C on and
        ** reports Ctrl-Break, sent second, so that its report means the
        ** interrupt has been dealt with. Its pipe is made before the console
        ** thread starts. */
        static int done[2];
        if (pipe(done) != 0) return 13;
        nt_sig_init();
        nt_signal(OS_SIGINT, OS_SIG_IGN);
        SetConsoleCtrlHandler(
            [](DWORD event) -> BOOL {
                if (event != CTRL_BREAK_EVENT) return FALSE;
                ssize_t w = write(done[1], "b", 1);
                (void)w;
                return TRUE;
            },
            TRUE);
        kill(getpid(), SIGINT);
        kill(getpid(), SIGQUIT); /* run after the interrupt: they are handled in the order they come */
        struct pollfd p = {done[0], POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) return 14;
        struct termios t;
        if (tcgetattr(0, &t) == 0 && !(t.c_lflag & ISIG)) {
            printf("processed input off\n");
            return 0;
        }
        return 12;
    });
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("processed input off\n", r.out);
}

TEST(NtSigConsole, ShutdownEventIsReportedAndPassedOn)
{
    auto r = trvtest::run_in_child([] {
        SetLastError(0);
        int rc = nt_sig_console_handler(CTRL_SHUTDOWN_EVENT);
        int other_rc = nt_sig_console_handler(3);
        fflush(stdout);
        return rc == FALSE && other_rc == FALSE ? 0 : 1;
    });
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("Control Shutdown Event Handler Called\n: w32ec=0 at nt_sig:446\n", r.out);
}

TEST(NtAlarm, PostsSignal4ToTheThreadThatSetIt)
{
    auto r = trvtest::run_in_child([] {
        nt_signal(OS_SIGALRM, record);
        nt_sig_message_pump(); /* the main thread has a queue too */
        std::atomic<DWORD> setter{0};
        std::atomic<bool> got{false};
        auto start = std::chrono::steady_clock::now();
        std::thread t([&] {
            setter = GetCurrentThreadId();
            if (nt_alarm(1) != 1) return;
            got = wait_and_pump() == OS_SIGALRM && g_calls == 1;
        });
        t.join();
        auto waited = std::chrono::steady_clock::now() - start;
        /* The main thread has a queue as well and must not have received it. */
        nt_sig_message_pump();
        if (!got || g_calls != 1) return 1;
        if (g_last_sig != OS_SIGALRM || g_last_thread != setter) return 2;
        if (waited < 1500ms) return 3; /* not before 1.5 seconds per unit */
        return 0;
    }, "", 30);
    EXPECT_EQ(0, r.status) << r.err;
}

TEST(NtAlarm, PeriodicAlarmAndRefusedTimes)
{
    auto r = trvtest::run_in_child([] {
        if (nt_alarm(0) != 0 || nt_alarm(-3) != 0 || nt_alarm_periodic(0) != 0) return 1;
        if (nt_alarm(1000) != 0) return 2; /* beyond the timer's longest delay */
        nt_signal(OS_SIGALRM, record);
        if (nt_alarm_periodic(30) != 1) return 3;
        for (int i = 0; i < 3; i++)
            if (wait_and_pump() != OS_SIGALRM) return 5;
        return g_calls >= 3 && g_last_thread == GetCurrentThreadId() ? 0 : 4;
    }, "", 30);
    EXPECT_EQ(0, r.status) << r.err;
}

TEST(NtSig, PlaceholdersPrintTheirWarning)
{
    auto r = trvtest::run_in_child([] {
        SetLastError(0);
        int rc = AddEntryForSigInfo(1) + DelEntryForSigInfo(1) + NT_SetSigFlag(1, 2);
        SetAlarm(3);
        fflush(stdout);
        return rc;
    });
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("Warning: Dummy AddEntryForSigInfo called\n: w32ec=0 at nt_sig:628\n"
              "Warning: Dummy DelEntryForSigInfo called\n: w32ec=0 at nt_sig:634\n"
              "Warning: Dummy NT_SetSigFlag called\n: w32ec=0 at nt_sig:640\n"
              "Warning: Dummy SetAlarm called\n: w32ec=0 at nt_sig:647\n",
              r.out);
}

TEST(NtSig, ThreadExitEndsOnlyTheThread)
{
    std::atomic<int> step{0};
    std::thread t([&] {
        step = 1;
        nt_thread_exit();
    });
    t.join();
    EXPECT_EQ(1, step);
}

} // namespace
