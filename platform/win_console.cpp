/*
** Console control events over POSIX signals, and console modes over
** termios. The first SetConsoleCtrlHandler blocks SIGINT, SIGQUIT, SIGHUP
** and SIGTERM in the calling thread (threads it creates later inherit the
** mask), installs a small handler for them that writes the signal number
** into a pipe, and starts the console thread, which keeps them blocked too
** and takes them from a signal descriptor: a signal sent to the process
** stays pending until the console thread reads it, and the registered
** handlers run there. No asynchronous handler is on that road, so nothing
** depends on when a handler gets to run. A thread that existed before and
** left the signals unblocked may catch one; its handler only writes the
** pipe, which the console thread reads as well.
*/
#include "platform/win_console.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

const int kSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

struct ConsoleState {
    std::mutex lock;
    std::vector<PHANDLER_ROUTINE> handlers; /* in the order added */
    bool ignore_ctrl_c = false;
    bool started = false;
    int pipe_r = -1;
    int sig_fd = -1; /* the console thread's signal descriptor */
    struct sigaction previous[4]; /* dispositions before the first install */
    DWORD input_extra = 0;        /* mode bits kept but without effect here */
    DWORD output_extra = ENABLE_WRAP_AT_EOL_OUTPUT;
};

ConsoleState &state()
{
    static ConsoleState *s = new ConsoleState; /* never freed: the console
                                                  thread may outlive exit() */
    return *s;
}

std::atomic<int> g_pipe_w{-1};

void on_host_signal(int sig)
{
    int saved = errno;
    unsigned char b = (unsigned char)sig;
    int fd = g_pipe_w.load(std::memory_order_relaxed);
    if (fd >= 0) {
        ssize_t w = write(fd, &b, 1); /* a full pipe drops the event */
        (void)w;
    }
    errno = saved;
}

sigset_t console_sigset()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    return set;
}

DWORD event_of(int sig)
{
    switch (sig) {
    case SIGINT: return CTRL_C_EVENT;
    case SIGQUIT: return CTRL_BREAK_EVENT;
    default: return CTRL_CLOSE_EVENT;
    }
}

void dispatch(int sig)
{
    DWORD event = event_of(sig);
    std::vector<PHANDLER_ROUTINE> hs;
    bool ignore;
    {
        ConsoleState &s = state();
        std::lock_guard<std::mutex> g(s.lock);
        hs = s.handlers;
        ignore = s.ignore_ctrl_c;
    }
    if (event == CTRL_C_EVENT && ignore) return;
    bool handled = false;
    for (auto it = hs.rbegin(); it != hs.rend() && !handled; ++it) handled = (*it)(event) != FALSE;
    if (!handled || event == CTRL_CLOSE_EVENT) plat_die_of_signal(sig);
}

void console_thread(int fd, int sig_fd)
{
    while (true) {
        struct pollfd p[2] = {{fd, POLLIN, 0}, {sig_fd, POLLIN, 0}};
        int ready = poll(p, 2, -1);
        if (ready < 0 && errno != EINTR) return;
        if (ready <= 0) continue;
        if (p[1].revents & POLLIN) {
            struct signalfd_siginfo si;
            ssize_t n = read(sig_fd, &si, sizeof si);
            if (n == (ssize_t)sizeof si) dispatch((int)si.ssi_signo);
        }
        if (p[0].revents & (POLLIN | POLLHUP)) {
            unsigned char b;
            ssize_t n = read(fd, &b, 1);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return; /* the pipe was closed: a forked child's copy */
            dispatch(b);
        }
    }
}

/* A forked child does not inherit the console thread: it starts without
** handlers, with the dispositions and mask the process had before, as a
** new process would. */
void before_fork() { state().lock.lock(); }
void after_fork_parent() { state().lock.unlock(); }
void after_fork_child()
{
    ConsoleState &s = state();
    if (s.started) {
        int w = g_pipe_w.exchange(-1);
        if (w >= 0) close(w);
        if (s.pipe_r >= 0) close(s.pipe_r);
        s.pipe_r = -1;
        if (s.sig_fd >= 0) close(s.sig_fd);
        s.sig_fd = -1;
        for (size_t i = 0; i < 4; i++) sigaction(kSignals[i], &s.previous[i], nullptr);
        sigset_t set = console_sigset();
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        s.started = false;
    }
    s.handlers.clear();
    s.ignore_ctrl_c = false;
    s.lock.unlock();
}

/* Installs the signal handler and starts the console thread (caller holds
** the lock). */
bool start_console(ConsoleState &s)
{
    static std::once_flag atfork;
    std::call_once(atfork, [] { pthread_atfork(before_fork, after_fork_parent, after_fork_child); });
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        plat_set_error_from_errno(errno, nullptr);
        return false;
    }
    fcntl(p[1], F_SETFL, O_NONBLOCK);
    sigset_t set = console_sigset();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int sfd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sfd < 0) {
        plat_set_error_from_errno(errno, nullptr);
        close(p[0]);
        close(p[1]);
        return false;
    }
    try {
        std::thread(console_thread, p[0], sfd).detach();
    } catch (...) {
        close(p[0]);
        close(p[1]);
        close(sfd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    s.pipe_r = p[0];
    s.sig_fd = sfd;
    g_pipe_w.store(p[1]);
    struct sigaction sa {};
    sa.sa_handler = on_host_signal;
    /* One handler at a time: a second console signal waits until the first
    ** is in the pipe, so that events are run in the order they came. */
    sa.sa_mask = set;
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < 4; i++) {
        sigaction(kSignals[i], nullptr, &s.previous[i]);
        /* A signal the process was started with ignored (nohup, a
        ** background job) stays ignored. */
        if (s.previous[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &sa, nullptr);
    }
    s.started = true;
    return true;
}

/* A reference to the terminal's object behind a console handle, which keeps
** its descriptor open while held; empty with ERROR_INVALID_HANDLE. */
PlatRef<PlatFdObject> console_of(HANDLE h)
{
    PlatRef<PlatFdObject> f(plat_fd_acquire(h));
    if (f && !isatty(f->fd)) {
        SetLastError(ERROR_INVALID_HANDLE);
        f = PlatRef<PlatFdObject>();
    }
    return f;
}

/* Standard input, or a terminal opened for reading only, is an input
** handle; any other terminal handle is an output handle. */
bool is_input(int fd)
{
    if (fd == STDIN_FILENO) return true;
    int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && (fl & O_ACCMODE) == O_RDONLY;
}

void sleep_ms(DWORD ms)
{
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (long)(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void ring()
{
    if (!isatty(STDERR_FILENO)) return;
    ssize_t w = write(STDERR_FILENO, "\a", 1);
    (void)w;
}

} // namespace

extern "C" BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add)
{
    ConsoleState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (!add) {
        if (handler == nullptr) {
            s.ignore_ctrl_c = false;
            return TRUE;
        }
        for (auto it = s.handlers.rbegin(); it != s.handlers.rend(); ++it) {
            if (*it == handler) {
                s.handlers.erase(std::next(it).base());
                return TRUE;
            }
        }
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!s.started && !start_console(s)) return FALSE;
    if (handler == nullptr)
        s.ignore_ctrl_c = true;
    else
        s.handlers.push_back(handler);
    return TRUE;
}

extern "C" BOOL GetConsoleMode(HANDLE console, LPDWORD mode)
{
    PlatRef<PlatFdObject> con = console_of(console);
    if (!con) return FALSE;
    int fd = con->fd;
    if (mode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct termios t;
    if (tcgetattr(fd, &t) != 0) {
        plat_set_error_from_errno(errno, nullptr);
        return FALSE;
    }
    ConsoleState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (is_input(fd)) {
        *mode = s.input_extra | ((t.c_lflag & ISIG) ? ENABLE_PROCESSED_INPUT : 0) |
                ((t.c_lflag & ICANON) ? ENABLE_LINE_INPUT : 0) |
                ((t.c_lflag & ECHO) ? ENABLE_ECHO_INPUT : 0);
    } else {
        *mode = s.output_extra | ((t.c_oflag & OPOST) ? ENABLE_PROCESSED_OUTPUT : 0);
    }
    return TRUE;
}

extern "C" BOOL SetConsoleMode(HANDLE console, DWORD mode)
{
    PlatRef<PlatFdObject> con = console_of(console);
    if (!con) return FALSE;
    int fd = con->fd;
    struct termios t;
    if (tcgetattr(fd, &t) != 0) {
        plat_set_error_from_errno(errno, nullptr);
        return FALSE;
    }
    bool input = is_input(fd);
    if (input) {
        if ((mode & ENABLE_ECHO_INPUT) && !(mode & ENABLE_LINE_INPUT)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        auto bit = [&](DWORD m, tcflag_t f) {
            if (mode & m)
                t.c_lflag |= f;
            else
                t.c_lflag &= ~f;
        };
        bit(ENABLE_PROCESSED_INPUT, ISIG);
        bit(ENABLE_LINE_INPUT, ICANON);
        bit(ENABLE_ECHO_INPUT, ECHO);
        if (!(mode & ENABLE_LINE_INPUT)) {
            t.c_cc[VMIN] = 1;
            t.c_cc[VTIME] = 0;
        }
    } else {
        if (mode & ENABLE_PROCESSED_OUTPUT)
            t.c_oflag |= OPOST;
        else
            t.c_oflag &= ~OPOST;
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        plat_set_error_from_errno(errno, nullptr);
        return FALSE;
    }
    ConsoleState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (input)
        s.input_extra = mode & ~(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
    else
        s.output_extra = mode & ~ENABLE_PROCESSED_OUTPUT;
    return TRUE;
}

extern "C" BOOL Beep(DWORD frequency, DWORD duration_ms)
{
    if (frequency < 37 || frequency > 32767) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ring();
    sleep_ms(duration_ms);
    return TRUE;
}

extern "C" BOOL MessageBeep(UINT)
{
    ring();
    return TRUE;
}

extern "C" int _getch(void)
{
    struct termios saved, raw;
    bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        raw = saved;
        raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    unsigned char c;
    ssize_t n;
    do n = read(STDIN_FILENO, &c, 1);
    while (n < 0 && errno == EINTR);
    if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return n == 1 ? c : -1;
}

void plat_die_of_signal(int sig)
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    _exit(128 + sig); /* only when the signal does not end the process */
}
