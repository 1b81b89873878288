/*
** File handles of the stand-in over host descriptors. A handle that
** CreateFileA makes is a descriptor object with a little extra knowledge
** (whether offsets apply to it); ReadFile and WriteFile take any descriptor
** object, so pipe ends and the standard handles work with them too.
*/
#include "platform/win_file.h"
#include "platform/win_npipe.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <poll.h>
#include <strings.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

/* A handle made by CreateFileA. */
struct WinFileObject : PlatFdObject {
    bool seekable; /* regular file or block device: offsets and EOF apply */
};

/* An operation that went pending, kept until GetOverlappedResult ends it. */
struct PendingIo {
    HANDLE h;
    void *buf;
    DWORD n;
    bool write;
};

std::mutex g_pending_lock;
std::map<const OVERLAPPED *, PendingIo> g_pending;

/* Difference between the FILETIME epoch (1601) and the Unix epoch, in 100 ns. */
constexpr uint64_t kFiletimeUnixEpoch = 116444736000000000ull;

} // namespace

static void destroy_file(PlatObject *o)
{
    auto *f = static_cast<WinFileObject *>(o);
    if (f->own_fd && f->fd >= 0) close(f->fd);
    delete f;
}

static bool fd_seekable(PlatFdObject *f)
{
    if (f->destroy == destroy_file) return static_cast<WinFileObject *>(f)->seekable;
    /* A pipe end never is: no need to ask the host on every transfer. */
    if (f->kind == PLAT_H_PIPE) return false;
    struct stat st;
    return fstat(f->fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

static BOOL fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

/* Names in the device namespace ("\\.\..." with either separator) never
** reach the host: a process of the system without administrator rights is
** refused the physical drives and drive letters, and no other device of that
** namespace exists here. Returns 0 for an ordinary path. */
static DWORD device_name_error(const char *name)
{
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    if (!(sep(name[0]) && sep(name[1]) && name[2] == '.' && sep(name[3]))) return 0;
    const char *rest = name + 4;
    if (strncasecmp(rest, "physicaldrive", 13) == 0) return ERROR_ACCESS_DENIED;
    if (rest[0] != '\0' && rest[1] == ':' && rest[2] == '\0') return ERROR_ACCESS_DENIED;
    return ERROR_FILE_NOT_FOUND;
}

/* Resolves name to a host path; false with the last error set. */
static bool host_name(const char *name, char *out, size_t outsz)
{
    if (name == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (*name == '\0') return fail(ERROR_PATH_NOT_FOUND);
    DWORD dev = device_name_error(name);
    if (dev != 0) return fail(dev);
    if (!plat_host_path(name, out, outsz)) return fail(ERROR_FILENAME_EXCED_RANGE);
    return true;
}

/* The file's read-only attribute is the absence of every write permission. */
static bool mode_read_only(mode_t m) { return (m & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

/* Sharing between handles: a handle that shares both reading and writing
** holds a shared advisory lock on its open file, any other an exclusive one,
** so that a handle that does not share meets every other handle of the file,
** in this process or another. Where the file system has no such locks the
** sharing is not enforced. False when another handle is in the way. */
static bool take_share_lock(int fd, DWORD share)
{
    const DWORD both = FILE_SHARE_READ | FILE_SHARE_WRITE;
    int op = ((share & both) == both ? LOCK_SH : LOCK_EX) | LOCK_NB;
    while (flock(fd, op) != 0) {
        if (errno == EINTR) continue;
        return errno != EWOULDBLOCK;
    }
    return true;
}

extern "C" HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                              DWORD disposition, DWORD flags_attrs, HANDLE tmpl)
{
    (void)tmpl;
    if (plat_npipe_name(name)) return plat_npipe_open(name);
    if (plat_npipe_remote(name)) {
        SetLastError(ERROR_BAD_NETPATH);
        return INVALID_HANDLE_VALUE;
    }
    char host[4096];
    if (!host_name(name, host, sizeof host)) return INVALID_HANDLE_VALUE;
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const bool rd = (access & (GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL | FILE_READ_DATA)) != 0;
    const bool full_wr = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) != 0;
    /* Append data alone: writes go to the end, whatever the file pointer. */
    const bool append = !full_wr && (access & FILE_APPEND_DATA) != 0;
    const bool wr = full_wr || append;
    const bool backup = (flags_attrs & FILE_FLAG_BACKUP_SEMANTICS) != 0;
    const bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    if (disposition == TRUNCATE_EXISTING && !wr) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }

    int base = O_NOCTTY;
    if (sa == nullptr || !sa->bInheritHandle) base |= O_CLOEXEC;
    if (flags_attrs & FILE_FLAG_WRITE_THROUGH) base |= O_DSYNC;
    if (append) base |= O_APPEND;
    int oflags = base | (rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY);
    /* A handle without data access only names the file. */
    const bool query = !rd && !wr;
    if (query && disposition == OPEN_EXISTING) oflags = base | O_PATH;
    const mode_t cmode = (flags_attrs & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

    /* Opening first and creating only on ENOENT tells the caller whether the
    ** file was there (ERROR_ALREADY_EXISTS); the loop covers a file removed
    ** or created by someone else between the two calls. */
    int fd = -1;
    bool created = false;
    for (int tries = 0; fd < 0 && tries < 8; tries++) {
        if (disposition == CREATE_NEW) {
            fd = open(host, oflags | O_CREAT | O_EXCL, cmode);
            created = fd >= 0;
            break;
        }
        fd = open(host, oflags);
        if (fd >= 0) break;
        if (errno == EISDIR && backup &&
            (disposition == OPEN_EXISTING || disposition == OPEN_ALWAYS)) {
            /* A directory descriptor can only be opened for reading, so a
            ** write access to a directory is checked apart. */
            if (faccessat(AT_FDCWD, host, W_OK, AT_EACCESS) == 0)
                fd = open(host, base | O_RDONLY | O_DIRECTORY);
            break;
        }
        if (errno != ENOENT || disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)
            break;
        fd = open(host, oflags | O_CREAT | O_EXCL, cmode);
        if (fd >= 0) {
            created = true;
            break;
        }
        if (errno != EEXIST) break;
    }
    if (fd < 0) {
        plat_set_error_from_errno(errno, name);
        return INVALID_HANDLE_VALUE;
    }

    DWORD err = 0;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        err = plat_set_error_from_errno(errno, name);
    } else if (S_ISDIR(st.st_mode) && !backup) {
        err = ERROR_ACCESS_DENIED;
    } else if (S_ISREG(st.st_mode) && wr && !created && mode_read_only(st.st_mode)) {
        err = ERROR_ACCESS_DENIED;
    } else if (!query && !take_share_lock(fd, share)) {
        err = ERROR_SHARING_VIOLATION;
    } else if (truncate && !created && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        err = plat_set_error_from_errno(errno, name);
    }
    if (err != 0) {
        close(fd);
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    /* Unbuffered I/O where the file system allows it; where it refuses, the
    ** handle stays buffered and behaves the same apart from the cache. */
    if ((flags_attrs & FILE_FLAG_NO_BUFFERING) && S_ISREG(st.st_mode)) {
        int fl = fcntl(fd, F_GETFL);
        if (fl >= 0) (void)fcntl(fd, F_SETFL, fl | O_DIRECT);
    }

    auto *f = new (std::nothrow) WinFileObject;
    if (f == nullptr) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    f->kind = PLAT_H_FILE;
    f->destroy = destroy_file;
    f->fd = fd;
    f->flags = flags_attrs & 0xFFF00000u;
    f->own_fd = true;
    f->seekable = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
    HANDLE h = plat_handle_new(f);
    if (h == nullptr) {
        destroy_file(f);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    bool existed = !created && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

/* A write that fails on a pipe without readers reports the failure instead
** of ending the process with a signal, as the platform has no such signal.
**
** Two ways, chosen once a process at the first such write:
** - The host's disposition of SIGPIPE is the default (the usual case: the
**   program's own signal table lives in the OS layer and never reaches the
**   host). A process-wide handler then stands in for the default: a SIGPIPE
**   that the host raises for a write of this function (the thread's mark
**   t_in_pipe_write set, sent by the process itself) is dropped and the
**   write reports EPIPE; any other SIGPIPE (a write of other code, a signal
**   from elsewhere) ends the process as the default does. The thread's mask
**   is not touched, so a write costs no system call beyond itself, and
**   programs started later get the default disposition (a handler does not
**   survive exec) and the mask the thread has.
** - Any other disposition at that moment (ignored, or a handler of the
**   host's code): the signal is blocked around each write, see write_masked;
**   the disposition is left alone.
** A thread that blocks SIGPIPE itself never runs the handler: its write's
** signal stays pending. The first failed write that finds it so takes that
** signal off and sends the thread's later writes the mask way (which asks
** for a pending one before each write and keeps it), until a write finds
** the signal unblocked again. Only on that first write is a SIGPIPE that
** was pending already taken off with the write's own.
** Code that sets the host's SIGPIPE disposition afterwards takes the signal
** of these writes back (only the platform layer and test programs speak to
** the host's signals). */
namespace {

thread_local volatile sig_atomic_t t_in_pipe_write = 0; /* inside write_no_sigpipe's write */
thread_local volatile sig_atomic_t t_dropped = 0;       /* the handler dropped that write's signal */
thread_local bool t_blocks_sigpipe = false;              /* last seen blocking SIGPIPE: the mask way */
std::atomic<int> g_pipe_mode{0}; /* 0 not chosen yet, 1 handler, 2 mask per write */

void on_sigpipe(int sig, siginfo_t *info, void *)
{
    if (t_in_pipe_write != 0 && info != nullptr && info->si_code == SI_USER && info->si_pid == getpid()) {
        t_dropped = 1;
        return;
    }
    /* As the default would: the process ends by the signal. */
    plat_die_of_signal(sig);
}

int choose_pipe_mode()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction cur {};
        int mode = 2;
        if (sigaction(SIGPIPE, nullptr, &cur) == 0 && !(cur.sa_flags & SA_SIGINFO) && cur.sa_handler == SIG_DFL) {
            struct sigaction h {}, prev {};
            h.sa_sigaction = on_sigpipe;
            h.sa_flags = SA_SIGINFO | SA_RESTART;
            sigemptyset(&h.sa_mask);
            if (sigaction(SIGPIPE, &h, &prev) == 0) {
                if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler == SIG_DFL)
                    mode = 1;
                else
                    sigaction(SIGPIPE, &prev, nullptr); /* changed meanwhile: leave it */
            }
        }
        g_pipe_mode.store(mode, std::memory_order_release);
    });
    return g_pipe_mode.load(std::memory_order_acquire);
}

/* The mask way: SIGPIPE blocked in this thread around the write and the one
** the write raised taken off. The pending set is asked only when the caller
** already blocks the signal (a thread with it unblocked cannot hold one
** pending of its own), whose mask then stays, as does a SIGPIPE pending
** before the write. *blocked_before: whether the caller blocked it. */
ssize_t write_masked(int fd, const void *buf, size_t n, bool *blocked_before)
{
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    *blocked_before = sigismember(&old, SIGPIPE) == 1;
    bool was_pending = false;
    if (*blocked_before) {
        sigset_t pending;
        sigpending(&pending);
        was_pending = sigismember(&pending, SIGPIPE) == 1;
    }
    ssize_t r;
    do {
        r = write(fd, buf, n);
    } while (r < 0 && errno == EINTR);
    int e = errno;
    if (r < 0 && e == EPIPE && !was_pending) {
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    if (!*blocked_before) pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return r;
}

} // namespace

static ssize_t write_no_sigpipe(int fd, const void *buf, size_t n)
{
    int mode = g_pipe_mode.load(std::memory_order_acquire);
    if (mode == 0) mode = choose_pipe_mode();
    if (mode != 1 || t_blocks_sigpipe) {
        bool blocked = false;
        ssize_t r = write_masked(fd, buf, n, &blocked);
        if (mode == 1) t_blocks_sigpipe = blocked;
        return r;
    }
    ssize_t r;
    t_dropped = 0;
    t_in_pipe_write = 1;
    do {
        r = write(fd, buf, n);
    } while (r < 0 && errno == EINTR);
    t_in_pipe_write = 0;
    if (r < 0 && errno == EPIPE && t_dropped == 0) {
        /* The signal did not reach the handler: this thread blocks it. */
        sigset_t pipe_set;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
        t_blocks_sigpipe = true;
        errno = EPIPE;
    }
    return r;
}

/* Whether a read (or write) on fd would not block now. */
static bool fd_ready(int fd, bool write, int timeout_ms)
{
    struct pollfd p = {fd, (short)(write ? POLLOUT : POLLIN), 0};
    int r;
    while ((r = poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    return r != 0; /* an error also lets the transfer report it */
}

static DWORD transfer_error(int e)
{
    /* The descriptor is live (the handle resolved), so EBADF means the
    ** handle lacks the access; a no-wait pipe without data has none. */
    if (e != EBADF && e != EAGAIN) return plat_set_error_from_errno(e, nullptr);
    DWORD code = e == EBADF ? ERROR_ACCESS_DENIED : ERROR_NO_DATA;
    SetLastError(code);
    return code;
}

/* One read or write on f, with or without an OVERLAPPED record. */
static BOOL transfer(HANDLE h, PlatFdObject *f, void *buf, DWORD n, LPDWORD done,
                     LPOVERLAPPED ov, bool write)
{
    DWORD dummy;
    if (done == nullptr) {
        if (ov == nullptr) return fail(ERROR_INVALID_PARAMETER);
        done = &dummy;
    }
    *done = 0;
    if (buf == nullptr && n > 0) return fail(ERROR_NOACCESS);
    /* Only a transfer with an OVERLAPPED record or a write needs to know:
    ** a plain read on a standard handle would otherwise ask the host on every
    ** block. */
    const bool seekable = (ov != nullptr || write) && fd_seekable(f);
    ssize_t r;
    if (ov != nullptr && seekable) {
        off_t off = (off_t)(((uint64_t)ov->OffsetHigh << 32) | ov->Offset);
        do {
            r = write ? pwrite(f->fd, buf, n, off) : pread(f->fd, buf, n, off);
        } while (r < 0 && errno == EINTR);
        /* A handle without FILE_FLAG_OVERLAPPED keeps a file pointer, which
        ** follows the transfer. */
        if (r >= 0 && !(f->flags & FILE_FLAG_OVERLAPPED)) lseek(f->fd, off + r, SEEK_SET);
        if (r == 0 && !write && n > 0) {
            ov->Internal = ERROR_HANDLE_EOF;
            ov->InternalHigh = 0;
            return fail(ERROR_HANDLE_EOF);
        }
    } else {
        if (ov != nullptr && (f->flags & FILE_FLAG_OVERLAPPED) && !fd_ready(f->fd, write, 0)) {
            {
                std::lock_guard<std::mutex> g(g_pending_lock);
                g_pending[ov] = PendingIo{h, buf, n, write};
            }
            ov->Internal = STATUS_PENDING;
            ov->InternalHigh = 0;
            return fail(ERROR_IO_PENDING);
        }
        if (write && !seekable) {
            r = write_no_sigpipe(f->fd, buf, n);
        } else {
            do {
                r = write ? ::write(f->fd, buf, n) : read(f->fd, buf, n);
            } while (r < 0 && errno == EINTR);
        }
        if (r == 0 && !write && n > 0 && f->kind == PLAT_H_PIPE) {
            if (ov != nullptr) {
                ov->Internal = ERROR_BROKEN_PIPE;
                ov->InternalHigh = 0;
            }
            return fail(ERROR_BROKEN_PIPE);
        }
    }
    if (r < 0) {
        DWORD code = transfer_error(errno);
        if (ov != nullptr) {
            ov->Internal = code;
            ov->InternalHigh = 0;
        }
        return FALSE;
    }
    *done = (DWORD)r;
    if (ov != nullptr) {
        ov->Internal = 0;
        ov->InternalHigh = (ULONG_PTR)r;
    }
    return TRUE;
}

extern "C" BOOL ReadFile(HANDLE h, LPVOID buf, DWORD n, LPDWORD done, LPOVERLAPPED ov)
{
    PlatRef<PlatFdObject> f(plat_fd_acquire(h));
    if (!f) {
        if (done) *done = 0;
        return FALSE;
    }
    if (plat_npipe_owns(f.get())) {
        if (ov != nullptr) return fail(ERROR_INVALID_PARAMETER);
        return plat_npipe_read(f.get(), buf, n, done);
    }
    return transfer(h, f.get(), buf, n, done, ov, false);
}

extern "C" BOOL WriteFile(HANDLE h, LPCVOID buf, DWORD n, LPDWORD done, LPOVERLAPPED ov)
{
    PlatRef<PlatFdObject> f(plat_fd_acquire(h));
    if (!f) {
        if (done) *done = 0;
        return FALSE;
    }
    if (plat_npipe_owns(f.get())) {
        if (ov != nullptr) return fail(ERROR_INVALID_PARAMETER);
        return plat_npipe_write(f.get(), buf, n, done);
    }
    return transfer(h, f.get(), const_cast<void *>(buf), n, done, ov, true);
}

extern "C" BOOL GetOverlappedResult(HANDLE h, LPOVERLAPPED ov, LPDWORD done, BOOL wait)
{
    if (ov == nullptr || done == nullptr) return fail(ERROR_INVALID_PARAMETER);
    *done = 0;
    if (ov->Internal != STATUS_PENDING) {
        *done = (DWORD)ov->InternalHigh;
        if (ov->Internal != 0) return fail((DWORD)ov->Internal);
        return TRUE;
    }
    PendingIo io;
    {
        std::lock_guard<std::mutex> g(g_pending_lock);
        auto it = g_pending.find(ov);
        if (it == g_pending.end() || it->second.h != h) return fail(ERROR_INVALID_PARAMETER);
        io = it->second;
    }
    PlatRef<PlatFdObject> f(plat_fd_acquire(h));
    if (!f) return FALSE;
    if (!fd_ready(f->fd, io.write, wait ? -1 : 0)) return fail(ERROR_IO_INCOMPLETE);
    {
        std::lock_guard<std::mutex> g(g_pending_lock);
        g_pending.erase(ov);
    }
    /* The operation runs now, as a plain transfer whose outcome lands in ov. */
    ov->Internal = 0;
    BOOL ok = transfer(h, f.get(), io.buf, io.n, done, nullptr, io.write);
    ov->Internal = ok ? 0 : GetLastError();
    ov->InternalHigh = *done;
    return ok;
}

extern "C" DWORD SetFilePointer(HANDLE h, LONG dist, PLONG high, DWORD method)
{
    PlatRef<PlatFdObject> f(plat_fd_acquire(h));
    if (!f) return INVALID_SET_FILE_POINTER;
    int64_t d = high ? (int64_t)(((uint64_t)(uint32_t)*high << 32) | (uint32_t)dist)
                     : (int64_t)dist;
    int64_t from;
    struct stat st;
    switch (method) {
    case FILE_BEGIN: from = 0; break;
    case FILE_CURRENT: from = lseek(f->fd, 0, SEEK_CUR); break;
    case FILE_END: from = fstat(f->fd, &st) == 0 ? (int64_t)st.st_size : -1; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_SET_FILE_POINTER;
    }
    if (from < 0) {
        plat_set_error_from_errno(errno, nullptr);
        return INVALID_SET_FILE_POINTER;
    }
    int64_t to;
    if (__builtin_add_overflow(from, d, &to) || to < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    if (high == nullptr && to > (int64_t)0xFFFFFFFEu) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (lseek(f->fd, (off_t)to, SEEK_SET) < 0) {
        plat_set_error_from_errno(errno, nullptr);
        return INVALID_SET_FILE_POINTER;
    }
    if (high) *high = (LONG)(uint32_t)((uint64_t)to >> 32);
    return (DWORD)(uint64_t)to;
}

extern "C" BOOL SetEndOfFile(HANDLE h)
{
    PlatRef<PlatFdObject> f(plat_fd_acquire(h));
    if (!f) return FALSE;
    off_t pos = lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0 || ftruncate(f->fd, pos) != 0) {
        /* A handle opened without write access cannot size the file. */
        if (errno == EBADF || errno == EINVAL) return fail(ERROR_ACCESS_DENIED);
        plat_set_error_from_errno(errno, nullptr);
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL FlushFileBuffers(HANDLE h)
{
    PlatRef<PlatFdObject> f(plat_fd_acquire(h));
    if (!f) return FALSE;
    while (fsync(f->fd) != 0) {
        if (errno == EINTR) continue;
        /* Pipes and terminals have nothing to write back. */
        if (errno == EINVAL || errno == EROFS) return TRUE;
        plat_set_error_from_errno(errno, nullptr);
        return FALSE;
    }
    return TRUE;
}

static FILETIME to_filetime(int64_t sec, uint32_t nsec)
{
    int64_t t = sec * 10000000 + nsec / 100 + (int64_t)kFiletimeUnixEpoch;
    uint64_t u = t < 0 ? 0 : (uint64_t)t;
    return FILETIME{(DWORD)u, (DWORD)(u >> 32)};
}

extern "C" BOOL GetFileInformationByHandle(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info)
{
    PlatRef<PlatFdObject> f(plat_fd_acquire(h));
    if (!f) return FALSE;
    if (info == nullptr) return fail(ERROR_INVALID_PARAMETER);
    struct statx sx;
    if (statx(f->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        plat_set_error_from_errno(errno, nullptr);
        return FALSE;
    }
    memset(info, 0, sizeof *info);
    DWORD attrs = 0;
    if (S_ISDIR(sx.stx_mode)) attrs |= FILE_ATTRIBUTE_DIRECTORY;
    if (mode_read_only(sx.stx_mode)) attrs |= FILE_ATTRIBUTE_READONLY;
    info->dwFileAttributes = attrs != 0 ? attrs : FILE_ATTRIBUTE_NORMAL;
    const struct statx_timestamp &born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
    info->ftCreationTime = to_filetime(born.tv_sec, born.tv_nsec);
    info->ftLastAccessTime = to_filetime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    info->ftLastWriteTime = to_filetime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    info->dwVolumeSerialNumber = (DWORD)makedev(sx.stx_dev_major, sx.stx_dev_minor);
    info->nFileSizeHigh = (DWORD)(sx.stx_size >> 32);
    info->nFileSizeLow = (DWORD)sx.stx_size;
    info->nNumberOfLinks = sx.stx_nlink;
    info->nFileIndexHigh = (DWORD)(sx.stx_ino >> 32);
    info->nFileIndexLow = (DWORD)sx.stx_ino;
    return TRUE;
}

/*
** Standard handles are made on first use over descriptors 0, 1 and 2, which
** they never close. Closing one drops it from the cache, so that the next
** GetStdHandle makes a new handle rather than hand out a number that the
** table may since have given to another object.
*/
namespace {
std::mutex g_std_lock;
HANDLE g_std[3];
PlatFdObject *g_std_obj[3];
} // namespace

static void destroy_std(PlatObject *o)
{
    {
        std::lock_guard<std::mutex> g(g_std_lock);
        for (int i = 0; i < 3; i++) {
            if (g_std_obj[i] == o) {
                g_std_obj[i] = nullptr;
                g_std[i] = nullptr;
            }
        }
    }
    delete static_cast<PlatFdObject *>(o);
}

extern "C" HANDLE GetStdHandle(DWORD which)
{
    int fd;
    switch (which) {
    case STD_INPUT_HANDLE: fd = 0; break;
    case STD_OUTPUT_HANDLE: fd = 1; break;
    case STD_ERROR_HANDLE: fd = 2; break;
    default: SetLastError(ERROR_INVALID_HANDLE); return INVALID_HANDLE_VALUE;
    }
    std::lock_guard<std::mutex> g(g_std_lock);
    if (g_std[fd] != nullptr) return g_std[fd];
    if (fcntl(fd, F_GETFD) < 0) return nullptr; /* the process has no such stream */
    auto *f = new (std::nothrow) PlatFdObject;
    if (f == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    f->kind = PLAT_H_FILE;
    f->destroy = destroy_std;
    f->fd = fd;
    f->flags = 0;
    f->own_fd = false;
    HANDLE h = plat_handle_new(f);
    if (h == nullptr) {
        delete f;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    g_std[fd] = h;
    g_std_obj[fd] = f;
    return h;
}

extern "C" BOOL SetFileAttributesA(LPCSTR name, DWORD attrs)
{
    char host[4096];
    if (!host_name(name, host, sizeof host)) return FALSE;
    struct stat st;
    if (stat(host, &st) != 0) {
        plat_set_error_from_errno(errno, name);
        return FALSE;
    }
    /* Directories keep their permissions: the platform's read-only mark on a
    ** directory does not stop anyone from writing in it. */
    if (!S_ISREG(st.st_mode)) return TRUE;
    mode_t m = st.st_mode & 07777;
    mode_t want = (attrs & FILE_ATTRIBUTE_READONLY) ? (m & ~(mode_t)0222)
                  : mode_read_only(m)               ? (m | S_IWUSR)
                                                    : m;
    if (want != m && chmod(host, want) != 0) {
        plat_set_error_from_errno(errno, name);
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL DeleteFileA(LPCSTR name)
{
    char host[4096];
    if (!host_name(name, host, sizeof host)) return FALSE;
    struct stat st;
    if (lstat(host, &st) != 0) {
        plat_set_error_from_errno(errno, name);
        return FALSE;
    }
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && mode_read_only(st.st_mode)))
        return fail(ERROR_ACCESS_DENIED);
    if (unlink(host) != 0) {
        plat_set_error_from_errno(errno, name);
        return FALSE;
    }
    return TRUE;
}

extern "C" int _umask(int mask) { return (int)umask((mode_t)(mask & 0777)); }

/* One byte-range lock call on the handle's open file description. A length
** that runs past the largest host offset becomes "to the end and beyond"
** (l_len 0), which is what the platform's whole-file length means. */
static BOOL range_lock(HANDLE h, uint64_t off, uint64_t len, short type, bool wait)
{
    PlatRef<PlatFdObject> f(plat_fd_acquire(h));
    if (!f) return FALSE;
    if (off > (uint64_t)INT64_MAX) return fail(ERROR_INVALID_PARAMETER);
    if (len == 0) return TRUE; /* nothing to lock */
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = (off_t)off;
    fl.l_len = len > (uint64_t)INT64_MAX - off ? 0 : (off_t)len;
    fl.l_pid = 0;
    for (;;) {
        if (fcntl(f->fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return TRUE;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EACCES) return fail(ERROR_LOCK_VIOLATION);
        plat_set_error_from_errno(errno, nullptr);
        return FALSE;
    }
}

static uint64_t join64(DWORD lo, DWORD hi) { return ((uint64_t)hi << 32) | lo; }

extern "C" BOOL LockFile(HANDLE h, DWORD off_lo, DWORD off_hi, DWORD len_lo, DWORD len_hi)
{
    return range_lock(h, join64(off_lo, off_hi), join64(len_lo, len_hi), F_WRLCK, false);
}

extern "C" BOOL UnlockFile(HANDLE h, DWORD off_lo, DWORD off_hi, DWORD len_lo, DWORD len_hi)
{
    return range_lock(h, join64(off_lo, off_hi), join64(len_lo, len_hi), F_UNLCK, false);
}

extern "C" BOOL LockFileEx(HANDLE h, DWORD flags, DWORD reserved, DWORD len_lo, DWORD len_hi, LPOVERLAPPED ov)
{
    if (reserved != 0 || ov == nullptr) return fail(ERROR_INVALID_PARAMETER);
    short type = (flags & LOCKFILE_EXCLUSIVE_LOCK) ? F_WRLCK : F_RDLCK;
    return range_lock(h, join64(ov->Offset, ov->OffsetHigh), join64(len_lo, len_hi), type,
                      (flags & LOCKFILE_FAIL_IMMEDIATELY) == 0);
}

extern "C" BOOL UnlockFileEx(HANDLE h, DWORD reserved, DWORD len_lo, DWORD len_hi, LPOVERLAPPED ov)
{
    if (reserved != 0 || ov == nullptr) return fail(ERROR_INVALID_PARAMETER);
    return range_lock(h, join64(ov->Offset, ov->OffsetHigh), join64(len_lo, len_hi), F_UNLCK, false);
}

extern "C" DWORD GetCurrentDirectoryA(DWORD n, LPSTR buf)
{
    char *cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) {
        plat_set_error_from_errno(errno, nullptr);
        return 0;
    }
    size_t len = strlen(cwd);
    DWORD result;
    if (buf == nullptr || n <= len) {
        result = (DWORD)len + 1;
    } else {
        memcpy(buf, cwd, len + 1);
        result = (DWORD)len;
    }
    free(cwd);
    return result;
}

extern "C" DWORD GetTempPathA(DWORD n, LPSTR buf)
{
    const char *dir = nullptr;
    for (const char *name : {"TMP", "TEMP", "TMPDIR"}) {
        dir = getenv(name);
        if (dir != nullptr && *dir != '\0') break;
        dir = nullptr;
    }
    std::string path = dir != nullptr ? dir : "/tmp";
    if (path.back() != '/' && path.back() != '\\') path += '/';
    if (buf == nullptr || n <= path.size()) return (DWORD)path.size() + 1;
    memcpy(buf, path.c_str(), path.size() + 1);
    return (DWORD)path.size();
}
