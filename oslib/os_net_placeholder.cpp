/*
** Placeholder for the OS layer's host and service names until that part of
** the OS layer is built: plain pass-throughs to Winsock with errno set from
** WSAGetLastError, and no DNS domain appended to bare host names (the
** registry's domain is not read). os_gethostname starts Winsock 1.1 once,
** as the real one does on its first call, because its callers may run
** before anything else started Winsock.
*/
#include "oslib/os_net.h"

#include <cerrno>
#include <cstring>
#include <mutex>

struct hostent *os_gethostbyname(const char *name)
{
    struct hostent *h = gethostbyname(name);
    if (h == nullptr) errno = WSAGetLastError();
    return h;
}

struct hostent *os_gethostbyaddr(const char *addr, int32_t length, int32_t family)
{
    struct hostent *h = gethostbyaddr(addr, length, family);
    if (h == nullptr) errno = WSAGetLastError();
    return h;
}

struct servent *os_getservbyname(const char *name, const char *proto)
{
    struct servent *s = getservbyname(name, proto);
    errno = s == nullptr ? WSAGetLastError() : 0;
    return s;
}

int32_t os_gethostname(char *buffer, int32_t size)
{
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(1, 1), &data);
    });
    if (buffer == nullptr || size < 1) {
        errno = WSAEFAULT;
        return -1;
    }
    char name[256];
    if (gethostname(name, (int)sizeof name) != 0) {
        errno = WSAGetLastError();
        return -1;
    }
    size_t n = strnlen(name, sizeof name - 1);
    if (n > (size_t)size - 1) n = (size_t)size - 1;
    memcpy(buffer, name, n);
    buffer[n] = '\0';
    return 0;
}
