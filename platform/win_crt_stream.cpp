/*
** Streams over runtime descriptors and directory creation, with the host's
** errno values turned into the system's.
*/
#include "platform/win_crt_stream.h"

#include <cerrno>
#include <cstring>
#include <stdio_ext.h>
#include <string>
#include <sys/stat.h>

#include "platform/win_base.h"

static int fail()
{
    int e = errno;
    switch (e) {
    case ENAMETOOLONG: errno = OS_ENAMETOOLONG; break;
    case ENOTEMPTY: errno = OS_ENOTEMPTY; break;
    case ELOOP: errno = OS_ENOENT; break;
    case EDQUOT: errno = OS_ENOSPC; break;
    default: errno = e >= 1 && e <= OS_ERANGE ? e : OS_EIO; break;
    }
    return -1;
}

extern "C" FILE *_fdopen(int fd, const char *mode)
{
    if (mode == nullptr) {
        errno = OS_EINVAL;
        return nullptr;
    }
    std::string m;
    for (const char *p = mode; *p; p++)
        if (*p == 'r' || *p == 'w' || *p == 'a' || *p == '+') m.push_back(*p);
    FILE *f = fdopen(fd, m.c_str());
    if (f == nullptr) fail();
    return f;
}

extern "C" int _mkdir(const char *path)
{
    if (path == nullptr) {
        errno = OS_EINVAL;
        return -1;
    }
    std::string host(strlen(path) + 1, '\0');
    plat_host_path(path, host.data(), host.size());
    return mkdir(host.c_str(), 0777) == 0 ? 0 : fail();
}

extern "C" int _flushall(void)
{
    /* Flushing every stream takes every stream's lock, that of standard
    ** input too, which a thread blocked reading it holds for as long as
    ** nobody types. For the flush, standard input is told that its callers
    ** lock it themselves, so the flush passes it over; it has no output to
    ** write. */
    fflush(stdout);
    fflush(stderr);
    __fsetlocking(stdin, FSETLOCKING_BYCALLER);
    fflush(nullptr);
    __fsetlocking(stdin, FSETLOCKING_INTERNAL);
    return 0;
}
