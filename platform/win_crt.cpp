/*
** The runtime's descriptor calls over the host's: the system's open flags
** and seek origins become the host's, and the host's errno values become
** the system's, so that code above platform/ sees only its own numbers.
*/
#include "platform/win_crt.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* The system's number for a host errno value; small values agree. */
int os_errno_of(int e)
{
    switch (e) {
    case EDEADLK: return OS_EDEADLK;
    case ENAMETOOLONG: return OS_ENAMETOOLONG;
    case ENOLCK: return OS_ENOLCK;
    case ENOSYS: return OS_ENOSYS;
    case ENOTEMPTY: return OS_ENOTEMPTY;
    case EILSEQ: return OS_EILSEQ;
    case ELOOP: return OS_ENOENT;
    case EDQUOT: return OS_ENOSPC;
    case ETXTBSY: return OS_EACCES;
    default: return e <= 34 ? e : OS_EIO;
    }
}

int fail()
{
    errno = os_errno_of(errno);
    return -1;
}

bool host_path(const char *path, std::string *out)
{
    if (path == nullptr) {
        errno = OS_EINVAL;
        return false;
    }
    out->resize(strlen(path) + 1);
    plat_host_path(path, out->data(), out->size());
    out->pop_back();
    return true;
}

} // namespace

extern "C" int _open(const char *path, int oflag, ...)
{
    int mode = 0;
    if (oflag & OS_O_CREAT) {
        va_list ap;
        va_start(ap, oflag);
        mode = va_arg(ap, int);
        va_end(ap);
    }
    std::string host;
    if (!host_path(path, &host)) return -1;
    int fl;
    switch (oflag & OS_O_ACCMODE) {
    case OS_O_WRONLY: fl = O_WRONLY; break;
    case OS_O_RDWR: fl = O_RDWR; break;
    case OS_O_RDONLY: fl = O_RDONLY; break;
    default: errno = OS_EINVAL; return -1;
    }
    if (oflag & OS_O_APPEND) fl |= O_APPEND;
    if (oflag & OS_O_CREAT) fl |= O_CREAT;
    if (oflag & OS_O_TRUNC) fl |= O_TRUNC;
    if (oflag & OS_O_EXCL) fl |= O_EXCL;
    if (oflag & OS_O_NOINHERIT) fl |= O_CLOEXEC;
    int fd;
    do fd = open(host.c_str(), fl, (mode_t)(mode & 0777));
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? fail() : fd;
}

extern "C" int _close(int fd) { return close(fd) == 0 ? 0 : fail(); }

extern "C" int _read(int fd, void *buf, unsigned int n)
{
    if (n > INT32_MAX) n = INT32_MAX;
    ssize_t r = read(fd, buf, n);
    return r < 0 ? fail() : (int)r;
}

extern "C" int _write(int fd, const void *buf, unsigned int n)
{
    if (n > INT32_MAX) n = INT32_MAX;
    ssize_t r = write(fd, buf, n);
    return r < 0 ? fail() : (int)r;
}

extern "C" int64_t _lseeki64(int fd, int64_t offset, int whence)
{
    int w;
    switch (whence) {
    case OS_SEEK_SET: w = SEEK_SET; break;
    case OS_SEEK_CUR: w = SEEK_CUR; break;
    case OS_SEEK_END: w = SEEK_END; break;
    default: errno = OS_EINVAL; return -1;
    }
    off_t r = lseek(fd, (off_t)offset, w);
    return r < 0 ? fail() : (int64_t)r;
}

extern "C" FILE *_fdopen(int fd, const char *mode)
{
    if (mode == nullptr) {
        errno = OS_EINVAL;
        return nullptr;
    }
    /* Text and binary mode are alike here. */
    std::string m;
    for (const char *p = mode; *p; p++)
        if (*p == 'r' || *p == 'w' || *p == 'a' || *p == '+') m.push_back(*p);
    FILE *f = fdopen(fd, m.c_str());
    if (f == nullptr) fail();
    return f;
}

extern "C" int _mkdir(const char *path)
{
    std::string host;
    if (!host_path(path, &host)) return -1;
    return mkdir(host.c_str(), 0777) == 0 ? 0 : fail();
}
