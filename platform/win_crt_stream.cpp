/*
** Streams over runtime descriptors, pipes to commands, and directory
** creation, with the host's errno values turned into the system's.
*/
#include "platform/win_crt_stream.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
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

/* The streams _popen made and not yet closed: the host's pclose must not
** see another stream. */
static std::mutex g_pipes_lock;
static std::set<FILE *> g_pipes;

extern "C" FILE *_popen(const char *command, const char *mode)
{
    if (command == nullptr || mode == nullptr || (mode[0] != 'r' && mode[0] != 'w') ||
        strspn(mode + 1, "tb") != strlen(mode + 1)) {
        errno = OS_EINVAL;
        return nullptr;
    }
    const char host_mode[] = {mode[0], 'e', '\0'}; /* the pipe is not inherited by other children */
    FILE *f = popen(command, host_mode);
    if (f == nullptr) {
        fail();
        return nullptr;
    }
    std::lock_guard<std::mutex> g(g_pipes_lock);
    g_pipes.insert(f);
    return f;
}

extern "C" int _pclose(FILE *stream)
{
    {
        std::lock_guard<std::mutex> g(g_pipes_lock);
        if (stream == nullptr || g_pipes.erase(stream) == 0) {
            errno = OS_EINVAL;
            return -1;
        }
    }
    int rc = pclose(stream);
    return rc == -1 ? fail() : rc;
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
