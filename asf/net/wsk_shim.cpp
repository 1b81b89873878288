/*
** The Winsock shim's wrappers and their translation tables: per wrapper the
** Winsock codes it translates and the few codes whose errno is not the code
** minus 10000.
*/
#include "asf/net/wsk_shim.h"

#include <cerrno>
#include <cstddef>

#include "platform/windows.h"

namespace {

// Runs Winsock calls and, when one reports failure, turns the thread's last Winsock error into an
// errno value. A wrapper hands its own table pair to translate(), which looks the code up, applies
// the common rule and then the wrapper's exceptions. The last error is per thread, so no other
// Winsock call may come between the failing call and translate(). On success errno keeps its
// earlier value, except in wsk_set_fionbio, so callers must test the result first. The name
// lookups go through a function pointer fetched from the library at each call and can fail before
// Winsock is reached.
struct CodeErrno {
    int32_t code;
    int32_t err;
};

// Borrowed pointers into the constant tables below, which live as long as the program. An
// exception takes effect only if its code is also in codes.
struct WskList {
    const int32_t *codes;
    size_t ncodes;
    const CodeErrno *exceptions;
    size_t nexceptions;
};

// Both arguments must be real arrays: sizeof on a pointer would give a wrong count.
#define WSK_LIST(codes, exc) WskList{codes, sizeof codes / sizeof codes[0], exc, sizeof exc / sizeof exc[0]}
#define WSK_LIST_PLAIN(codes) WskList{codes, sizeof codes / sizeof codes[0], nullptr, 0}

const int32_t c_select[] = {10004, 10022, 10036, 10038, 10050, 10093};
const CodeErrno x_select[] = {{10038, 9}};
const int32_t c_accept[] = {10004, 10014, 10022, 10024, 10035, 10036, 10038, 10045, 10050, 10055, 10093};
const CodeErrno x_accept[] = {{10038, 9}};
const int32_t c_bind[] = {10014, 10022, 10036, 10038, 10047, 10048, 10050, 10055, 10093};
// The same code can differ between wrappers: 10022 becomes 9 here, 14 in recv and setsockopt, and
// 22 in select.
const CodeErrno x_bind[] = {{10050, 13}, {10022, 9}, {10047, 49}};
const int32_t c_closesocket[] = {10004, 10035, 10036, 10038, 10050, 10093};
const CodeErrno x_closesocket[] = {{10038, 9}};
const int32_t c_connect[] = {10004, 10014, 10022, 10024, 10035, 10036, 10038, 10039, 10047,
                             10048, 10049, 10050, 10051, 10055, 10056, 10060, 10061, 10093};
// 10035 becomes 36, the value 10036 gets by subtraction, so a connect that would block reads as
// one in progress.
const CodeErrno x_connect[] = {{10024, 9}, {10035, 36}};
const int32_t c_ioctl[] = {10022, 10036, 10038, 10050, 10093};
const CodeErrno x_ioctl[] = {{10038, 9}};
// Without an exception table 10038 becomes 38 here, not the 9 that select or accept give.
const int32_t c_listen[] = {10022, 10024, 10036, 10038, 10045, 10048, 10050, 10055, 10056, 10093};
const int32_t c_recv[] = {10004, 10022, 10035, 10036, 10038, 10040, 10045,
                          10050, 10053, 10054, 10057, 10058, 10093};
const CodeErrno x_recv[] = {{10022, 14}, {10045, 9}};
const int32_t c_send[] = {10004, 10013, 10014, 10022, 10035, 10036, 10038, 10040, 10045,
                          10050, 10052, 10053, 10054, 10055, 10057, 10058, 10093};
const CodeErrno x_send[] = {{10052, 9}};
const int32_t c_setsockopt[] = {10014, 10022, 10036, 10038, 10042, 10050, 10052, 10057, 10093};
const CodeErrno x_setsockopt[] = {{10022, 14}, {10057, 9}};
const int32_t c_shutdown[] = {10022, 10036, 10038, 10050, 10057, 10093};
const int32_t c_fionbio[] = {10022, 10036, 10038, 10050, 10093};
const int32_t c_socket[] = {10024, 10036, 10041, 10043, 10044, 10047, 10050, 10055, 10093};
const CodeErrno x_socket[] = {{10044, 13}, {10047, 13}};
const int32_t c_getsockopt[] = {10014, 10022, 10036, 10038, 10042, 10050, 10093};
const int32_t c_getsockname[] = {10014, 10022, 10036, 10038, 10050, 10093, 11002};
// Codes 11001 to 11004 reach errno unchanged, so callers of the lookups must expect values far
// above the ordinary errno range.
const int32_t c_hostdb[] = {10004, 10036, 10050, 10093, 11001, 11002, 11003, 11004};
// Lacks 11001 and 11002, so these leave errno untouched after a service lookup.
const int32_t c_servdb[] = {10004, 10036, 10050, 10093, 11003, 11004};

/* Sets errno from the thread's Winsock error when the list holds it. */
void translate(const WskList &l)
{
    int32_t code = WSAGetLastError();
    for (size_t i = 0; i < l.ncodes; i++) {
        if (l.codes[i] != code) continue;
        // 10054 gives 54, while 11001 stays 11001 instead of becoming 1001.
        int32_t err = code >= WSAHOST_NOT_FOUND && code <= WSANO_DATA ? code : code - 10000;
        // Subtraction would give 93; an uninitialised Winsock is reported as network down instead.
        if (code == WSANOTINITIALISED) err = OS_ENETDOWN;
        // Runs last so that a wrapper's exception overrides both rules above.
        for (size_t j = 0; j < l.nexceptions; j++)
            if (l.exceptions[j].code == code) err = l.exceptions[j].err;
        errno = err;
        return;
    }
}

/* The named function of "winsock.dll", or null with errno set to the
** Win32 error of the step that failed. The library is never released. */
FARPROC winsock_dll_function(const char *name)
{
    // Each successful load adds a reference that is kept, so the returned function pointer stays
    // valid after this call.
    HMODULE lib = LoadLibraryA("winsock.dll");
    if (lib == nullptr) {
        // Stored as the raw Win32 number, without the Winsock translation.
        errno = (int)GetLastError();
        return nullptr;
    }
    FARPROC fn = GetProcAddress(lib, name);
    if (fn == nullptr) errno = (int)GetLastError();
    return fn;
}

} // namespace

int wsk_select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, const struct timeval *timeout)
{
    int r = select(nfds, readfds, writefds, exceptfds, timeout);
    if (r == SOCKET_ERROR) translate(WSK_LIST(c_select, x_select));
    return r;
}

SOCKET wsk_accept(SOCKET s, struct sockaddr *addr, int *addrlen)
{
    SOCKET r = accept(s, addr, addrlen);
    // SOCKET is unsigned, so failure has to be compared with INVALID_SOCKET; a test for a negative
    // value would never match.
    if (r == INVALID_SOCKET) translate(WSK_LIST(c_accept, x_accept));
    return r;
}

int wsk_bind(SOCKET s, const struct sockaddr *name, int namelen)
{
    int r = bind(s, name, namelen);
    if (r == SOCKET_ERROR) translate(WSK_LIST(c_bind, x_bind));
    return r;
}

int wsk_closesocket(SOCKET s)
{
    int r = closesocket(s);
    if (r == SOCKET_ERROR) translate(WSK_LIST(c_closesocket, x_closesocket));
    return r;
}

int wsk_connect(SOCKET s, const struct sockaddr *name, int namelen)
{
    int r = connect(s, name, namelen);
    if (r == SOCKET_ERROR) translate(WSK_LIST(c_connect, x_connect));
    return r;
}

int wsk_ioctl(SOCKET s, LONG cmd, ULONG *argp)
{
    int r = ioctlsocket(s, cmd, argp);
    if (r == SOCKET_ERROR) translate(WSK_LIST(c_ioctl, x_ioctl));
    return r;
}

int wsk_listen(SOCKET s, int backlog)
{
    int r = listen(s, backlog);
    if (r == SOCKET_ERROR) translate(WSK_LIST_PLAIN(c_listen));
    return r;
}

int wsk_recv(SOCKET s, char *buf, int len, int flags)
{
    int r = recv(s, buf, len, flags);
    // A result of 0, the peer's orderly close, is not a failure and leaves errno alone.
    if (r == SOCKET_ERROR) translate(WSK_LIST(c_recv, x_recv));
    return r;
}

int wsk_send(SOCKET s, const char *buf, int len, int flags)
{
    int r = send(s, buf, len, flags);
    if (r == SOCKET_ERROR) translate(WSK_LIST(c_send, x_send));
    return r;
}

int wsk_setsockopt(SOCKET s, int level, int optname, const char *optval, int optlen)
{
    int r = setsockopt(s, level, optname, optval, optlen);
    if (r == SOCKET_ERROR) translate(WSK_LIST(c_setsockopt, x_setsockopt));
    return r;
}

int wsk_getsockopt(SOCKET s, int level, int optname, char *optval, int *optlen)
{
    int r = getsockopt(s, level, optname, optval, optlen);
    if (r == SOCKET_ERROR) translate(WSK_LIST_PLAIN(c_getsockopt));
    return r;
}

int wsk_shutdown(SOCKET s, int how)
{
    int r = shutdown(s, how);
    if (r == SOCKET_ERROR) translate(WSK_LIST_PLAIN(c_shutdown));
    return r;
}

SOCKET wsk_socket(int af, int type, int protocol)
{
    SOCKET r = socket(af, type, protocol);
    if (r == INVALID_SOCKET) translate(WSK_LIST(c_socket, x_socket));
    return r;
}

int wsk_getsockname(SOCKET s, struct sockaddr *name, int *namelen)
{
    int r = getsockname(s, name, namelen);
    if (r != 0) translate(WSK_LIST_PLAIN(c_getsockname));
    return r;
}

int wsk_set_fionbio(SOCKET s, int on)
{
    // With errno cleared, a failure whose code is not listed leaves 0 rather than a stale value
    // from an earlier call.
    errno = 0;
    ULONG v = on != 0 ? 1u : 0u;
    if (ioctlsocket(s, FIONBIO, &v) == 0) return 0;
    // Uses its own plain list, so 10038 gives 38 here but 9 through wsk_ioctl.
    translate(WSK_LIST_PLAIN(c_fionbio));
    return 1;
}

struct hostent *wsk_gethostbyaddr(const char *addr, int len, int type)
{
    typedef struct hostent *(*Fn)(const char *, int, int);
    Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(winsock_dll_function("gethostbyaddr")));
    // Returns without translate(), which could overwrite the Win32 error already in errno.
    if (fn == nullptr) return nullptr;
    struct hostent *h = fn(addr, len, type);
    if (h == nullptr) translate(WSK_LIST_PLAIN(c_hostdb));
    return h;
}

struct hostent *wsk_gethostbyname(const char *name)
{
    typedef struct hostent *(*Fn)(const char *);
    Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(winsock_dll_function("gethostbyname")));
    if (fn == nullptr) return nullptr;
    struct hostent *h = fn(name);
    if (h == nullptr) translate(WSK_LIST_PLAIN(c_hostdb));
    return h;
}

struct servent *wsk_getservbyname(const char *name, const char *proto)
{
    typedef struct servent *(*Fn)(const char *, const char *);
    Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(winsock_dll_function("getservbyname")));
    if (fn == nullptr) return nullptr;
    struct servent *s = fn(name, proto);
    if (s == nullptr) translate(WSK_LIST_PLAIN(c_servdb));
    return s;
}

uint32_t wsk_inet_addr(const char *cp) { return inet_addr(cp); }
