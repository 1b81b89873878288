/*
** The OS layer's signals: the disposition table, the console control
** handler that turns Ctrl-C, Ctrl-Break and console close into signal 2,
** the message pump that runs signals posted to a thread, and the alarm
** timers that post signal 4.
*/
#include "oslib/nt_sig.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "oslib/nt_api.h"
#include "platform/windows.h"

namespace {

/* Default and ignore are handlers that do nothing, so that delivery can
** call every entry that is set; null means unset. Each entry is one word,
** read and written whole. */
void sig_default(int) {}
void sig_ignore(int) {}

std::atomic<nt_sighandler_t> g_table[OS_NSIG];

thread_local DWORD t_alarm_target = 0; /* the thread periodic alarms go to */

const char kSrc[] = "nt_sig";

/* Runs the entry of sig when it is set; unset, default and ignore do
** nothing. */
void deliver(int sig)
{
    if (sig <= 0 || sig >= OS_NSIG) return;
    nt_sighandler_t h = g_table[sig].load(std::memory_order_acquire);
    if (h != nullptr) h(sig);
}

void alarm_fired(UINT, UINT, DWORD_PTR target, DWORD_PTR, DWORD_PTR)
{
    nt_sig_post((uint32_t)target, OS_SIGALRM);
}

DWORD alarm_target()
{
    if (t_alarm_target == 0) t_alarm_target = GetCurrentThreadId();
    /* A thread gets its message queue when it first looks at it; make it
    ** now so that the timer's post cannot fail for want of one. */
    MSG m;
    PeekMessageA(&m, nullptr, NT_SIG_MESSAGE, NT_SIG_MESSAGE, PM_NOREMOVE);
    return t_alarm_target;
}

} // namespace

extern "C" nt_sighandler_t nt_signal(int sig, nt_sighandler_t disposition)
{
    if (sig < 0 || sig >= OS_NSIG || disposition == OS_SIG_ERR) {
        errno = OS_EINVAL;
        return OS_SIG_ERR;
    }
    nt_sighandler_t store = disposition == OS_SIG_DFL   ? sig_default
                            : disposition == OS_SIG_IGN ? sig_ignore
                                                        : disposition;
    nt_sighandler_t prev = g_table[sig].exchange(store, std::memory_order_acq_rel);
    if (prev == nullptr || prev == sig_default) return OS_SIG_DFL;
    if (prev == sig_ignore) return OS_SIG_IGN;
    return prev;
}

extern "C" int32_t nt_sig_console_handler(uint32_t event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
        Beep(1000, 500);
        nt_sighandler_t h = g_table[OS_SIGINT].load(std::memory_order_acquire);
        if (h == nullptr) return FALSE;
        h(OS_SIGINT);
        /* A further Ctrl-C now reaches the program as input, not as an
        ** event. */
        nt_console_processed_input(0);
        return TRUE;
    }
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        Beep(1000, 1000);
        os_w32_diag("Control Shutdown Event Handler Called\n", kSrc, 446);
        return FALSE;
    default: return FALSE;
    }
}

extern "C" void nt_sig_init(void)
{
    if (!SetConsoleCtrlHandler(nt_sig_console_handler, TRUE)) {
        os_w32_diag("Could not set control handler\n", kSrc, 402);
        exit(1);
    }
}

extern "C" int nt_sig_message_pump(void)
{
    MSG m;
    while (PeekMessageA(&m, nullptr, NT_SIG_MESSAGE, NT_SIG_MESSAGE, PM_REMOVE)) {
        if (m.wParam != 0 && m.wParam < (WPARAM)OS_NSIG) deliver((int)m.wParam);
    }
    return 0;
}

extern "C" int nt_sig_post(uint32_t thread_id, int sig)
{
    if (!PostThreadMessageA(thread_id, NT_SIG_MESSAGE, (WPARAM)(unsigned)sig, 0)) {
        errno = OS_ESRCH;
        return -1;
    }
    return 0;
}

extern "C" int nt_alarm(int32_t seconds)
{
    DWORD self = GetCurrentThreadId();
    int64_t ms = (int64_t)seconds * 1500;
    if (ms < 1 || ms > (int64_t)UINT_MAX) return 0;
    alarm_target();
    return timeSetEvent((UINT)ms, 200, alarm_fired, (DWORD_PTR)self, TIME_ONESHOT) != 0 ? 1 : 0;
}

extern "C" int nt_alarm_periodic(int32_t ms)
{
    if (ms < 1) return 0;
    DWORD target = alarm_target();
    return timeSetEvent((UINT)ms, 200, alarm_fired, (DWORD_PTR)target, TIME_PERIODIC) != 0 ? 1 : 0;
}

extern "C" int nt_console_processed_input(int flag)
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == nullptr || in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) return 0;
    mode = flag ? (mode | ENABLE_PROCESSED_INPUT) : (mode & ~ENABLE_PROCESSED_INPUT);
    return SetConsoleMode(in, mode);
}

extern "C" void nt_thread_exit(void) { ExitThread(0); }

extern "C" int AddEntryForSigInfo(...)
{
    os_w32_diag("Warning: Dummy AddEntryForSigInfo called\n", kSrc, 628);
    return 0;
}

extern "C" int DelEntryForSigInfo(...)
{
    os_w32_diag("Warning: Dummy DelEntryForSigInfo called\n", kSrc, 634);
    return 0;
}

extern "C" int NT_SetSigFlag(...)
{
    os_w32_diag("Warning: Dummy NT_SetSigFlag called\n", kSrc, 640);
    return 0;
}

extern "C" void SetAlarm(...) { os_w32_diag("Warning: Dummy SetAlarm called\n", kSrc, 647); }
