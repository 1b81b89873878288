/*
** The C runtime's descriptor file calls over host descriptors, with the
** system's open flags, permission bits and errno numbers translated here.
*/
#include "platform/win_crt.h"

#include "oslib/os_const.h"
#include "platform/win_base.h"

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/* Host errno to the system's number. The low numbers agree; the rest differ. */
extern "C" int crt_errno_from_host(int e)
{
    switch (e) {
    case ENAMETOOLONG: return OS_ENAMETOOLONG;
    case EDEADLK: return OS_EDEADLK;
    case ENOLCK: return OS_ENOLCK;
    case ENOSYS: return OS_ENOSYS;
    case ENOTEMPTY: return OS_ENOTEMPTY;
    case EILSEQ: return OS_EILSEQ;
    case ELOOP: return OS_ENOENT;
    case EOVERFLOW: return OS_EINVAL;
    case EDQUOT: return OS_ENOSPC;
    default: return e >= 1 && e <= OS_ERANGE ? e : OS_EIO;
    }
}

static int fail()
{
    errno = crt_errno_from_host(errno);
    return -1;
}

/* OS_O_* to host flags; false for an access mode that does not exist. */
static bool host_flags(int oflag, int *out)
{
    int f;
    switch (oflag & OS_O_ACCMODE) {
    case OS_O_RDONLY: f = O_RDONLY; break;
    case OS_O_WRONLY: f = O_WRONLY; break;
    case OS_O_RDWR: f = O_RDWR; break;
    default: return false;
    }
    if (oflag & OS_O_APPEND) f |= O_APPEND;
    if (oflag & OS_O_CREAT) f |= O_CREAT;
    if (oflag & OS_O_TRUNC) f |= O_TRUNC;
    if (oflag & OS_O_EXCL) f |= O_EXCL;
    if (oflag & _O_NOINHERIT) f |= O_CLOEXEC;
    *out = f;
    return true;
}

/* The platform knows only "read-only" and "read-write"; a file created here
** is given to its owner alone, as the system's own 0600 trace files are. */
static mode_t host_mode(int pmode)
{
    mode_t m = S_IRUSR;
    if (pmode & OS_S_IWRITE) m |= S_IWUSR;
    return m;
}

static int open_common(const char *path, int oflag, int pmode)
{
    int f;
    if (path == nullptr || !host_flags(oflag, &f)) {
        errno = OS_EINVAL;
        return -1;
    }
    char host[4096];
    if (!plat_host_path(path, host, sizeof host)) {
        errno = OS_ENAMETOOLONG;
        return -1;
    }
    int fd;
    do {
        fd = open(host, f, host_mode(pmode));
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? fail() : fd;
}

extern "C" int _open(const char *path, int oflag, ...)
{
    int pmode = 0;
    if (oflag & OS_O_CREAT) {
        va_list ap;
        va_start(ap, oflag);
        pmode = va_arg(ap, int);
        va_end(ap);
    }
    return open_common(path, oflag, pmode);
}

extern "C" int _sopen(const char *path, int oflag, int shflag, ...)
{
    (void)shflag;
    int pmode = 0;
    if (oflag & OS_O_CREAT) {
        va_list ap;
        va_start(ap, shflag);
        pmode = va_arg(ap, int);
        va_end(ap);
    }
    return open_common(path, oflag, pmode);
}

extern "C" int _read(int fd, void *buf, unsigned int count)
{
    if (count > INT_MAX) count = INT_MAX;
    ssize_t n;
    do {
        n = read(fd, buf, count);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? fail() : (int)n;
}

extern "C" int _write(int fd, const void *buf, unsigned int count)
{
    if (count > INT_MAX) count = INT_MAX;
    ssize_t n;
    do {
        n = write(fd, buf, count);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? fail() : (int)n;
}

extern "C" int _close(int fd) { return close(fd) != 0 ? fail() : 0; }

extern "C" int _pipe(int *fds, unsigned int size, int textmode)
{
    if (fds == nullptr || (textmode & ~(_O_BINARY | OS_O_TEXT | _O_NOINHERIT)) != 0) {
        errno = OS_EINVAL;
        return -1;
    }
    int p[2];
    if (pipe2(p, (textmode & _O_NOINHERIT) != 0 ? O_CLOEXEC : 0) != 0) return fail();
    /* The host's smallest pipe is a page; a larger wish is granted up to
    ** the host's limit, and a refusal keeps the host's size. */
    if (size > 0) (void)fcntl(p[1], F_SETPIPE_SZ, (int)(size > (1u << 20) ? (1u << 20) : size));
    fds[0] = p[0];
    fds[1] = p[1];
    return 0;
}

extern "C" int64_t _lseeki64(int fd, int64_t offset, int origin)
{
    int whence;
    switch (origin) {
    case OS_SEEK_SET: whence = SEEK_SET; break;
    case OS_SEEK_CUR: whence = SEEK_CUR; break;
    case OS_SEEK_END: whence = SEEK_END; break;
    default: errno = OS_EINVAL; return -1;
    }
    off_t r = lseek(fd, (off_t)offset, whence);
    return r < 0 ? fail() : (int64_t)r;
}

extern "C" const char *crt_strerror(int errnum)
{
    /* Indexed by the system's errno number; empty slots have no text. */
    static const char *const texts[] = {
        "No error", "Operation not permitted", "No such file or directory", "No such process",
        "Interrupted function call", "Input/output error", "No such device or address",
        "Arg list too long", "Exec format error", "Bad file descriptor", "No child processes",
        "Resource temporarily unavailable", "Not enough space", "Permission denied", "Bad address",
        nullptr, "Resource device", "File exists", "Improper link", "No such device", "Not a directory",
        "Is a directory", "Invalid argument", "Too many open files in system", "Too many open files",
        "Inappropriate I/O control operation", nullptr, "File too large", "No space left on device",
        "Invalid seek", "Read-only file system", "Too many links", "Broken pipe", "Domain error",
        "Result too large", nullptr, "Resource deadlock avoided", nullptr, "Filename too long",
        "No locks available", "Function not implemented", "Directory not empty", "Illegal byte sequence"};
    if (errnum < 0 || (size_t)errnum >= sizeof texts / sizeof texts[0] || texts[errnum] == nullptr)
        return "Unknown error";
    return texts[errnum];
}
