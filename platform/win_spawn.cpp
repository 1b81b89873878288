/*
** Processes, pipes and threads over posix_spawn, pipe2, waitpid and
** std::thread. Each child started here gets a reaper thread that waits for
** it, so a child whose handles were closed at once (as the engine does) never
** lingers as a zombie, and its exit code reaches every handle on it.
*/
#include "platform/win_spawn.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Starts programs and threads and lets several handles learn how one of them ended. CreateProcessA
// and CreateThread each make a RunState, shared by the handle objects and the background thread
// that will complete it; finish stores the exit code there and wakes the waiters, while the exit
// code and wait functions read it under its mutex. The map g_children ties a child's id to its
// state, so that OpenProcess on that id joins the same state; a process without one is judged
// through kill and /proc. The functions that make process or thread handles call register_waiters
// first, since a wait depends on it. Pipes, attribute lists, _putenv and the descriptor map work
// apart from that state.
extern char **environ;

namespace {

/* What every handle on one process or thread sees. */
struct RunState {
    // Guards all the fields below; cv is signalled once, when ended turns true.
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    DWORD code = STILL_ACTIVE;
    // Set before the kill is sent, so that finish reports term_code and not the code derived from
    // the signal.
    bool terminated = false; /* TerminateProcess asked for term_code */
    DWORD term_code = 0;
};

struct ProcObject : PlatObject {
    // Kept beside the state because kill and the /proc test need the id even when st is null.
    pid_t pid = 0;
    std::shared_ptr<RunState> st; /* null for a process that is not our child */
};

struct ThreadObject : PlatObject {
    DWORD tid = 0;
    // Set before the handle is made, so the wait and exit code functions use it without a null
    // test.
    std::shared_ptr<RunState> st;
};

void destroy_proc(PlatObject *o) { delete static_cast<ProcObject *>(o); }
void destroy_thread(PlatObject *o) { delete static_cast<ThreadObject *>(o); }

/* Reaper threads are detached and may outlive main: the table and its lock
** are never destroyed, so a reaper that ends during the process's exit
** never meets a destroyed map. */
std::mutex &g_children_lock = *new std::mutex;
// The pointers are weak so that the map does not prolong a state's life: the reaper and the open
// handles own it. A lookup must therefore lock the pointer and be ready for null.
std::map<pid_t, std::weak_ptr<RunState>> &g_children = *new std::map<pid_t, std::weak_ptr<RunState>>;

// Completes a state. The code is chosen and stored before ended is set, all under the mutex, so a
// reader that sees ended also sees the final code. After TerminateProcess(h, 7) the child dies of
// SIGKILL (9) and reap passes 0xC0000009, but 7 is stored because terminated is set.
void finish(const std::shared_ptr<RunState> &st, DWORD code)
{
    std::lock_guard<std::mutex> g(st->m);
    st->code = st->terminated ? st->term_code : code;
    st->ended = true;
    st->cv.notify_all();
}

// Body of the reaper thread: blocks until the child ends, drops it from g_children, then completes
// the state. st is taken by value, so the state outlives handles that were closed early.
void reap(pid_t pid, std::shared_ptr<RunState> st)
{
    int status = 0;
    pid_t r;
    do {
        // A signal handled by this thread can interrupt the wait with EINTR while the child still
        // runs, so the loop asks again.
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    // Stays 0 when waitpid fails, so waiters are released even when the real status cannot be had.
    DWORD code = 0;
    if (r == pid) {
        if (WIFEXITED(status)) code = (DWORD)WEXITSTATUS(status);
        else if (WIFSIGNALED(status)) code = 0xC0000000u | (DWORD)WTERMSIG(status);
    }
    {
        std::lock_guard<std::mutex> g(g_children_lock);
        g_children.erase(pid);
    }
    finish(st, code);
}

/* Splits a command line by the platform's rules. The first argument ends at
** a blank outside quotes and takes no escapes; later ones follow the
** backslash-before-quote rules. */
std::vector<std::string> split_command_line(const char *p)
{
    std::vector<std::string> out;
    while (*p == ' ' || *p == '\t') p++;
    // Empty or blank text gives no arguments at all; CreateProcessA then supplies an argv[0]
    // itself.
    if (*p == '\0') return out;
    std::string first;
    bool quoted = false;
    for (; *p != '\0'; p++) {
        // Quotes only switch the grouping and are dropped, while backslashes are copied unchanged:
        // "C:\My Dir\x" gives C:\My Dir\x. A backslash before the closing quote does not escape it
        // here.
        if (*p == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && (*p == ' ' || *p == '\t')) break;
        first += *p;
    }
    out.push_back(first);
    for (;;) {
        while (*p == ' ' || *p == '\t') p++;
        if (*p == '\0') break;
        std::string arg;
        quoted = false;
        while (*p != '\0' && (quoted || (*p != ' ' && *p != '\t'))) {
            // Backslashes are counted first because their meaning depends on what follows the run.
            // Before a quote, each pair gives one backslash: two and a quote give one backslash
            // and switch the grouping, three and a quote give one backslash and a literal quote.
            // Before other characters the whole run is kept.
            size_t bs = 0;
            while (*p == '\\') {
                bs++;
                p++;
            }
            if (*p == '"') {
                arg.append(bs / 2, '\\');
                if (bs % 2 == 1) {
                    arg += '"';
                    p++;
                } else if (quoted && p[1] == '"') {
                    // The grouping stays on after the pair, so "a""b c" is the single argument a"b
                    // c.
                    arg += '"'; /* "" inside quotes is one quote */
                    p += 2;
                } else {
                    quoted = !quoted;
                    p++;
                }
            } else {
                arg.append(bs, '\\');
                if (*p != '\0' && (quoted || (*p != ' ' && *p != '\t'))) arg += *p++;
            }
        }
        // Pushed even when empty, so that "" on the command line reaches the program as an empty
        // argument.
        out.push_back(arg);
    }
    return out;
}

// Turns backslashes into slashes and changes nothing else; a drive letter would stay in the text.
std::string host_path(const std::string &p)
{
    std::string s(p);
    for (char &c : s)
        if (c == '\\') c = '/';
    return s;
}

// Directories can carry the execute bit too, hence the test for a regular file beside access.
bool is_runnable(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

/* The program file for a name: a name with a directory is taken as it is;
** a bare name is looked up in PATH. A trailing ".exe" is tried without it. */
bool resolve_program(const std::string &name, std::string *out)
{
    // The forms are tried in order, each through the whole of PATH before the next: for Tool.EXE a
    // file of that exact name in the last directory wins over Tool in the first. The size test
    // keeps a bare ".exe" from becoming an empty name.
    std::vector<std::string> forms{host_path(name)};
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0)
        forms.push_back(host_path(name.substr(0, name.size() - 4)));
    for (const std::string &f : forms) {
        if (f.find('/') != std::string::npos) {
            if (is_runnable(f)) {
                *out = f;
                return true;
            }
            continue;
        }
        const char *path = getenv("PATH");
        std::string list = path ? path : "/usr/bin:/bin";
        size_t start = 0;
        // The bound is inclusive so that the loop also ends properly on an empty list: end becomes
        // 0, the empty entry is skipped and start becomes 1. Empty entries are passed over and do
        // not stand for the current directory.
        while (start <= list.size()) {
            size_t end = list.find_first_of(";:", start);
            if (end == std::string::npos) end = list.size();
            std::string dir = host_path(list.substr(start, end - start));
            if (!dir.empty()) {
                std::string cand = dir + "/" + f;
                if (is_runnable(cand)) {
                    *out = cand;
                    return true;
                }
            }
            start = end + 1;
        }
    }
    return false;
}

/* The descriptor behind h, or -1; the reference that keeps it open until
** the child has started goes into held. */
int std_fd_of(HANDLE h, std::vector<PlatRef<PlatFdObject>> *held)
{
    PlatRef<PlatFdObject> f(plat_fd_acquire(h));
    if (!f) return -1;
    int fd = f->fd;
    held->push_back(std::move(f));
    return fd;
}

} // namespace

static void register_waiters(void);

// Validates the request, turns it into arguments, environment, file actions and attributes for
// posix_spawn, and after the start sets up the shared state, the reaper and the two handles.
// Errors before the spawn leave no child behind. pi is written only on success.
extern "C" BOOL CreateProcessA(LPCSTR app, LPSTR cmdline, LPSECURITY_ATTRIBUTES,
                               LPSECURITY_ATTRIBUTES, BOOL inherit, DWORD flags, LPVOID env,
                               LPCSTR dir, LPSTARTUPINFOA si, LPPROCESS_INFORMATION pi)
{
    register_waiters();
    if ((app == nullptr && cmdline == nullptr) || si == nullptr || pi == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (flags & CREATE_SUSPENDED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    /* Without a command line the application name is the one argument. */
    std::vector<std::string> args = cmdline ? split_command_line(cmdline) : std::vector<std::string>{app};
    // A program needs an argv[0]. If app is null as well, the empty name matches no regular file
    // and the call ends with ERROR_FILE_NOT_FOUND.
    if (args.empty()) args.push_back(app ? app : "");
    std::string program;
    // app decides which file runs, yet argv[0] still comes from the command line when there is
    // one, so the two may differ.
    if (!resolve_program(app ? std::string(app) : args[0], &program)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }

    std::vector<char *> argv;
    // The pointers lead into the strings of args, which must not be changed or resized until the
    // spawn is done.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<char *> envv;
    char **envp = environ;
    if (env != nullptr) {
        // Walks the block text by text: A=1, NUL, B=2, NUL, NUL gives two pointers and stops at
        // the empty text. They point into the caller's block. A block that is empty from the start
        // gives the child an empty environment, not the caller's.
        for (char *e = (char *)env; *e != '\0'; e += strlen(e) + 1) envv.push_back(e);
        envv.push_back(nullptr);
        envp = envv.data();
    }

    std::vector<PlatRef<PlatFdObject>> held; /* the descriptors given to the child */
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int rc = 0;
    // File actions run in the child in the order they are added. The standard handles are put at 0
    // to 2 first, because the closing actions added later may remove the numbers they came from.
    if (si->dwFlags & STARTF_USESTDHANDLES) {
        HANDLE std_h[3] = {si->hStdInput, si->hStdOutput, si->hStdError};
        for (int i = 0; i < 3 && rc == 0; i++) {
            int fd = (std_h[i] == nullptr || std_h[i] == INVALID_HANDLE_VALUE) ? -1
                                                                                : std_fd_of(std_h[i], &held);
            if (fd < 0 && std_h[i] != nullptr && std_h[i] != INVALID_HANDLE_VALUE) {
                posix_spawn_file_actions_destroy(&fa);
                SetLastError(ERROR_INVALID_HANDLE);
                return FALSE;
            }
            if (fd < 0)
                rc = posix_spawn_file_actions_addopen(&fa, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
            else
                rc = posix_spawn_file_actions_adddup2(&fa, fd, i);
        }
    }
    /* A handle list: the child keeps its standard handles and the listed
    ** ones at their numbers; everything else above them goes. */
    const PROC_THREAD_ATTRIBUTE_LIST *attrs =
        (flags & EXTENDED_STARTUPINFO_PRESENT) ? ((const STARTUPINFOEXA *)si)->lpAttributeList : nullptr;
    if (rc == 0 && attrs != nullptr && attrs->handles != nullptr) {
        std::vector<int> keep;
        for (SIZE_T i = 0; i < attrs->nhandles; i++) {
            int fd = std_fd_of(attrs->handles[i], &held);
            if (fd < 0) {
                posix_spawn_file_actions_destroy(&fa);
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            // Numbers 0 to 2 are left out since the closing below starts at 3 and does not touch
            // them.
            if (fd > 2) keep.push_back(fd);
        }
        // Sorting lets one pass close the gaps. With 8 and 5 listed, keep is 5, 8: the loop closes
        // 3 and 4, then 6 and 7, and next ends at 9, from where the rest is closed. A number
        // listed twice does no harm, as next is already past it.
        std::sort(keep.begin(), keep.end());
        int next = 3;
        for (int k : keep) {
            for (; next < k && rc == 0; next++) rc = posix_spawn_file_actions_addclose(&fa, next);
            next = k + 1;
        }
        if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa, next);
    } else if (rc == 0 && !inherit) {
        /* Without inheritance only the standard handles reach the child. */
        rc = posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    }
    std::string hdir;
    if (rc == 0 && dir != nullptr && *dir != '\0') {
        hdir = host_path(dir);
        rc = posix_spawn_file_actions_addchdir_np(&fa, hdir.c_str());
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own already makes the child the leader of a new process group, so
    // CREATE_NEW_PROCESS_GROUP adds nothing here; the detached case is tested first and wins.
    if (rc == 0 && (flags & DETACHED_PROCESS)) {
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    } else if (rc == 0 && (flags & CREATE_NEW_PROCESS_GROUP)) {
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a group whose id is the child's own process id.
        if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
    }
    pid_t pid = 0;
    // posix_spawn returns the error number and does not report through errno, which is why rc is
    // what gets translated below.
    if (rc == 0) rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        plat_set_error_from_errno(rc, program.c_str());
        return FALSE;
    }

    auto st = std::make_shared<RunState>();
    {
        std::lock_guard<std::mutex> g(g_children_lock);
        // Entered before the reaper starts: a child that ends at once would otherwise be erased
        // before it was added, leaving a stale entry behind.
        g_children[pid] = st;
    }
    try {
        std::thread(reap, pid, st).detach();
    } catch (...) {
        /* No reaper: wait here so the child is not left behind unwatched. */
        reap(pid, st);
    }

    // Both objects share one state, so a wait on the process handle and one on the thread handle
    // end together.
    auto *po = new (std::nothrow) ProcObject;
    auto *to = new (std::nothrow) ThreadObject;
    HANDLE hp = nullptr, ht = nullptr;
    if (po != nullptr && to != nullptr) {
        po->kind = PLAT_H_PROCESS;
        po->destroy = destroy_proc;
        po->pid = pid;
        po->st = st;
        to->kind = PLAT_H_THREAD;
        to->destroy = destroy_thread;
        to->tid = (DWORD)pid; /* a process's first thread has the process's id */
        to->st = st;
        hp = plat_handle_new(po);
        // Once a handle exists it owns the object. Clearing the pointer makes the deletes below
        // free just the objects that got no handle.
        if (hp != nullptr) po = nullptr;
        ht = plat_handle_new(to);
        if (ht != nullptr) to = nullptr;
    }
    delete po;
    delete to;
    if (hp == nullptr || ht == nullptr) {
        /* The child runs but cannot be handed over: do not leave it behind. */
        if (hp) plat_handle_close(hp);
        if (ht) plat_handle_close(ht);
        // The reaper holds its own reference to the state, so it still collects the killed child
        // after the handles are gone.
        kill(pid, SIGKILL);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    pi->hProcess = hp;
    pi->hThread = ht;
    pi->dwProcessId = (DWORD)pid;
    pi->dwThreadId = (DWORD)pid;
    return TRUE;
}

/* A running process that is not a zombie. */
static bool process_running(pid_t pid)
{
    // Signal 0 only tests for existence. EPERM means that the process exists but belongs to
    // someone else, so it counts as running.
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE *f = fopen(path, "re");
    // Without a readable /proc entry the answer from kill stands.
    if (f == nullptr) return true;
    char buf[512];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    // The state letter follows the program name, which is in parentheses and may itself hold
    // blanks or parentheses. Searching for the last one copes with that: in "412 (a) b) S 1" the
    // letter found is S.
    const char *close_paren = strrchr(buf, ')');
    if (close_paren == nullptr || close_paren[1] != ' ') return true;
    char state = close_paren[2];
    return state != 'Z' && state != 'X';
}

extern "C" HANDLE OpenProcess(DWORD, BOOL, DWORD pid)
{
    register_waiters();
    // For kill, 0 means the caller's own process group and negative numbers mean other groups or
    // every process. Ids that would become such values as pid_t are refused here.
    if (pid == 0 || pid > (DWORD)INT32_MAX) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<RunState> st;
    {
        std::lock_guard<std::mutex> g(g_children_lock);
        auto it = g_children.find((pid_t)pid);
        // For a live child the handle shares the reaper's state and so can deliver the real exit
        // code. lock gives null if the state is already gone.
        if (it != g_children.end()) st = it->second.lock();
    }
    if (st != nullptr) {
        /* read the mark under the lock, drop the reference after it: ours
        ** may be the last, and the mutex goes with the state */
        bool ended;
        {
            std::lock_guard<std::mutex> g(st->m);
            ended = st->ended;
        }
        if (ended) st = nullptr;
    }
    // An ended state was dropped above, so the id is then judged like that of a stranger, by
    // whether a process with it runs now.
    if (st == nullptr && !process_running((pid_t)pid)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto *po = new (std::nothrow) ProcObject;
    if (po == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    po->kind = PLAT_H_PROCESS;
    po->destroy = destroy_proc;
    po->pid = (pid_t)pid;
    po->st = st;
    HANDLE h = plat_handle_new(po);
    if (h == nullptr) delete po;
    return h;
}

// A child's own exit status lies between 0 and 255 and cannot be mistaken for STILL_ACTIVE (259);
// a code given to TerminateProcess can.
extern "C" BOOL GetExitCodeProcess(HANDLE process, LPDWORD code)
{
    PlatRef<ProcObject> po(static_cast<ProcObject *>(plat_handle_acquire(process, PLAT_H_PROCESS)));
    if (!po) return FALSE;
    if (code == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (po->st) {
        std::lock_guard<std::mutex> g(po->st->m);
        *code = po->st->ended ? po->st->code : STILL_ACTIVE;
    } else {
        /* Not our child: its exit code cannot be learnt. */
        *code = process_running(po->pid) ? STILL_ACTIVE : 0;
    }
    return TRUE;
}

// Sends SIGKILL and returns without waiting for the end. Until the reaper has run finish,
// GetExitCodeProcess still says STILL_ACTIVE, so a caller that needs the process gone must wait on
// the handle.
extern "C" BOOL TerminateProcess(HANDLE process, UINT code)
{
    PlatRef<ProcObject> po(static_cast<ProcObject *>(plat_handle_acquire(process, PLAT_H_PROCESS)));
    if (!po) return FALSE;
    if (po->st) {
        std::lock_guard<std::mutex> g(po->st->m);
        if (po->st->ended) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // Marked before the kill, as the reaper may call finish right after the signal lands and
        // would then store the signal's code.
        po->st->terminated = true;
        po->st->term_code = code;
    }
    if (kill(po->pid, SIGKILL) != 0) {
        // ESRCH means that the process is already gone, and is reported like the ended child
        // above.
        SetLastError(errno == ESRCH ? ERROR_ACCESS_DENIED : plat_set_error_from_errno(errno, nullptr));
        return FALSE;
    }
    return TRUE;
}

/* Waits on a run state; ms == INFINITE waits without limit. */
static DWORD wait_state(RunState *st, DWORD ms)
{
    std::unique_lock<std::mutex> lk(st->m);
    if (ms == INFINITE) {
        st->cv.wait(lk, [st] { return st->ended; });
        return WAIT_OBJECT_0;
    }
    return st->cv.wait_for(lk, std::chrono::milliseconds(ms), [st] { return st->ended; })
               ? WAIT_OBJECT_0
               : WAIT_TIMEOUT;
}

/* Waits for a process that is not our child: pidfd where the host has it,
** else a poll of its existence. */
static DWORD wait_foreign(pid_t pid, DWORD ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Gives -1 where the kernel lacks the call; the loop then sleeps between its tests.
    int pfd = (int)syscall(SYS_pidfd_open, pid, 0);
    for (;;) {
        // Tested before the time limit, so a process already gone gives WAIT_OBJECT_0 even with ms
        // 0.
        if (!process_running(pid)) {
            if (pfd >= 0) close(pfd);
            return WAIT_OBJECT_0;
        }
        // Waits at most 20 ms before looking again, and less near the deadline: a limit of 50 ms
        // runs as about 20, 20 and 10.
        int slice = 20;
        if (ms != INFINITE) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) {
                if (pfd >= 0) close(pfd);
                return WAIT_TIMEOUT;
            }
            if (left < slice) slice = (int)left;
        }
        if (pfd >= 0) {
            struct pollfd p = {pfd, POLLIN, 0};
            // The descriptor becomes readable when the process ends, which cuts the slice short.
            // The result is ignored because process_running decides on the next round.
            poll(&p, 1, slice);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        }
    }
}

// Chooses by the state: with one, the reaper's signal ends the wait; without one, the process has
// to be watched from outside.
static DWORD wait_process(PlatObject *o, DWORD ms)
{
    auto *po = static_cast<ProcObject *>(o);
    return po->st ? wait_state(po->st.get(), ms) : wait_foreign(po->pid, ms);
}

static DWORD wait_thread(PlatObject *o, DWORD ms)
{
    return wait_state(static_cast<ThreadObject *>(o)->st.get(), ms);
}

/* WaitForSingleObject learns to wait on our kinds before the first handle of
** them is made. */
static void register_waiters(void)
{
    static std::once_flag once;
    // Runs once per process even when several threads make their first handles together; late
    // callers block until both kinds are registered.
    std::call_once(once, [] {
        plat_register_waiter(PLAT_H_PROCESS, wait_process);
        plat_register_waiter(PLAT_H_THREAD, wait_thread);
    });
}

extern "C" BOOL CreatePipe(PHANDLE read_end, PHANDLE write_end, LPSECURITY_ATTRIBUTES, DWORD size)
{
    if (read_end == nullptr || write_end == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int fds[2];
    // Close-on-exec keeps the ends out of unrelated children. A stray copy of the write end in one
    // of them would keep the reader from ever seeing end of file.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        plat_set_error_from_errno(errno, nullptr);
        return FALSE;
    }
    // Requests are capped at 1 MiB, so 4 MiB asks for 1 MiB. A refusal is ignored and the pipe
    // keeps its default size.
    if (size > 0) (void)fcntl(fds[1], F_SETPIPE_SZ, (int)(size > (1u << 20) ? (1u << 20) : size));
    HANDLE r = plat_fd_handle_new(fds[0], PLAT_H_PIPE, 0, true);
    if (r == nullptr) {
        close(fds[0]);
        close(fds[1]);
        return FALSE;
    }
    HANDLE w = plat_fd_handle_new(fds[1], PLAT_H_PIPE, 0, true);
    if (w == nullptr) {
        // The read handle already stands for fds[0], so it is closed as a handle, and only the
        // write end as a bare descriptor.
        plat_handle_close(r);
        close(fds[1]);
        return FALSE;
    }
    *read_end = r;
    *write_end = w;
    return TRUE;
}

extern "C" BOOL InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD count, DWORD flags,
                                                  SIZE_T *size)
{
    if (size == nullptr || flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Callers ask for the size with a null list, allocate, and call again. The size is fixed and
    // does not grow with count.
    if (list == nullptr || *size < sizeof(PROC_THREAD_ATTRIBUTE_LIST)) {
        *size = sizeof(PROC_THREAD_ATTRIBUTE_LIST);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memset(list, 0, sizeof *list);
    list->capacity = count;
    return TRUE;
}

extern "C" BOOL UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags, DWORD_PTR attribute,
                                          PVOID value, SIZE_T size, PVOID, SIZE_T *)
{
    // A size that is no multiple of a handle's is refused: with 8-byte handles, 24 bytes are three
    // handles and 20 are an error. used counts successful updates, so a list made for one
    // attribute refuses a second.
    if (list == nullptr || flags != 0 || attribute != PROC_THREAD_ATTRIBUTE_HANDLE_LIST || value == nullptr ||
        size == 0 || size % sizeof(HANDLE) != 0 || list->used >= list->capacity) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    list->handles = (const HANDLE *)value;
    list->nhandles = size / sizeof(HANDLE);
    list->used++;
    return TRUE;
}

extern "C" void DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list)
{
    // Only forgets the contents. The list's memory, the array and the handles in it remain the
    // caller's.
    if (list != nullptr) memset(list, 0, sizeof *list);
}

// Only tests that the handle has a descriptor behind it; the mask and flags have no effect.
extern "C" BOOL SetHandleInformation(HANDLE h, DWORD, DWORD)
{
    PlatRef<PlatFdObject> f(plat_fd_acquire(h));
    return f ? TRUE : FALSE;
}

extern "C" HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start,
                               LPVOID param, DWORD flags, LPDWORD thread_id)
{
    register_waiters();
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (flags & CREATE_SUSPENDED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto *to = new (std::nothrow) ThreadObject;
    if (to == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    to->kind = PLAT_H_THREAD;
    to->destroy = destroy_thread;
    to->st = std::make_shared<RunState>();
    // The handle is made before the thread, so running out of handles is noticed while there is
    // nothing to undo but the object.
    HANDLE h = plat_handle_new(to);
    if (h == nullptr) {
        delete to;
        return nullptr;
    }
    /* The new thread reports its id before CreateThread returns. */
    auto ready = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto tid = std::make_shared<DWORD>(0);
    // The thread captures this copy, so its state survives when the caller closes the handle while
    // it runs.
    std::shared_ptr<RunState> st = to->st;
    try {
        std::thread([=] {
            {
                std::lock_guard<std::mutex> g(ready->first);
                *tid = (DWORD)syscall(SYS_gettid);
                ready->second.notify_all();
            }
            // The return value of start becomes the thread's exit code.
            finish(st, start(param));
        }).detach();
    } catch (...) {
        plat_handle_close(h);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    {
        std::unique_lock<std::mutex> lk(ready->first);
        ready->second.wait(lk, [&] { return *tid != 0; });
    }
    to->tid = *tid;
    if (thread_id != nullptr) *thread_id = *tid;
    return h;
}

// A thread that returns 259 looks as if it were still running; a wait on the handle tells the two
// apart.
extern "C" BOOL GetExitCodeThread(HANDLE thread, LPDWORD code)
{
    PlatRef<ThreadObject> to(static_cast<ThreadObject *>(plat_handle_acquire(thread, PLAT_H_THREAD)));
    if (!to) return FALSE;
    if (code == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(to->st->m);
    *code = to->st->ended ? to->st->code : STILL_ACTIVE;
    return TRUE;
}

extern "C" int _putenv(const char *assignment)
{
    if (assignment == nullptr) return -1;
    // The first '=' splits the text, so A=b=c sets A to b=c. A text that begins with '=' has no
    // name and is refused.
    const char *eq = strchr(assignment, '=');
    if (eq == nullptr || eq == assignment) {
        errno = OS_EINVAL;
        return -1;
    }
    std::string name(assignment, (size_t)(eq - assignment));
    // setenv copies name and value, so the caller may reuse its buffer afterwards.
    int rc = eq[1] == '\0' ? unsetenv(name.c_str()) : setenv(name.c_str(), eq + 1, 1);
    if (rc != 0) {
        errno = OS_ENOMEM;
        return -1;
    }
    return 0;
}

namespace {
std::mutex g_crt_lock;
// Entries are not removed when a handle is closed, so a lookup must check that the handle still
// leads to the same descriptor.
std::map<int, HANDLE> g_crt_handles; /* descriptor -> the handle it came from */
} // namespace

extern "C" int _open_osfhandle(intptr_t handle, int)
{
    PlatRef<PlatFdObject> f(plat_fd_acquire((HANDLE)handle));
    if (!f || f->fd < 0) {
        errno = OS_EBADF;
        return -1;
    }
    std::lock_guard<std::mutex> g(g_crt_lock);
    // No new descriptor is made: the handle's own number is returned, and a later handle on the
    // same number replaces the entry.
    g_crt_handles[f->fd] = (HANDLE)handle;
    return f->fd;
}

extern "C" intptr_t _get_osfhandle(int fd)
{
    HANDLE h = nullptr;
    {
        std::lock_guard<std::mutex> g(g_crt_lock);
        auto it = g_crt_handles.find(fd);
        if (it != g_crt_handles.end()) h = it->second;
    }
    // A failed acquire may change the last error, while this function reports through errno, so
    // the caller's value is put back.
    DWORD saved = GetLastError();
    PlatRef<PlatFdObject> f(h != nullptr ? plat_fd_acquire(h) : nullptr);
    SetLastError(saved);
    /* A handle closed since, or whose slot now holds another file, no longer
    ** stands behind this descriptor. */
    if (!f || f->fd != fd) {
        errno = OS_EBADF;
        return (intptr_t)-1;
    }
    return (intptr_t)h;
}
