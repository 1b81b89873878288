/*
** Stand-in for Winsock: the socket calls, select, socket options and
** ioctlsocket, host and service names (hosts and services files under the
** stand-in's Windows directory, then the host's resolver), getaddrinfo and
** getnameinfo, and the address text conversions, with Windows' record
** layouts, numbers and error codes (WSAGetLastError), over BSD sockets.
**
** Like winsock2.h, this header is not part of platform/windows.h: socket
** code includes it. Names the host's C library also uses (socket, connect,
** gethostbyname ...) are inline functions of C++ linkage here that call the
** stand-in's plat_ws_ symbols, so the host's functions are never replaced;
** select, gethostname, fd_set, timeval and the FD_ macros, which the host's
** standard headers already declare, are mapped by macros. Include host
** headers before this one; a translation unit that includes this header
** must not include the host's socket headers.
*/
#ifndef PLATFORM_WIN_WINSOCK_H
#define PLATFORM_WIN_WINSOCK_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
/* The host declarations that use the names mapped below come first. */
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/win_base.h"

/* Inside the stand-in the Windows records live in namespace plat_ws, beside
** the host's records of the same names. */
#ifdef PLAT_WINSOCK_IMPL
namespace plat_ws {
#endif

typedef UINT_PTR SOCKET;

struct in_addr {
    union {
        struct {
            uint8_t s_b1, s_b2, s_b3, s_b4;
        } S_un_b;
        struct {
            uint16_t s_w1, s_w2;
        } S_un_w;
        uint32_t S_addr; /* network byte order */
    } S_un;
};

struct in6_addr {
    union {
        uint8_t Byte[16];
        uint16_t Word[8];
    } u;
};

struct sockaddr {
    uint16_t sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    int16_t sin_family;
    uint16_t sin_port; /* network byte order */
    struct in_addr sin_addr;
    char sin_zero[8];
};

struct sockaddr_in6 {
    uint16_t sin6_family;
    uint16_t sin6_port; /* network byte order */
    uint32_t sin6_flowinfo;
    struct in6_addr sin6_addr;
    uint32_t sin6_scope_id;
};

struct sockaddr_storage {
    int16_t ss_family;
    char ss_pad1[6];
    int64_t ss_align;
    char ss_pad2[112];
};

struct linger {
    uint16_t l_onoff;
    uint16_t l_linger; /* seconds */
};

/* struct timeval and fd_set of Winsock (the names are mapped below). */
struct plat_ws_timeval {
    int32_t tv_sec;
    int32_t tv_usec;
};

struct plat_ws_fd_set {
    uint32_t fd_count;
    SOCKET fd_array[OS_FD_SETSIZE];
};

struct hostent {
    char *h_name;
    char **h_aliases;
    int16_t h_addrtype;
    int16_t h_length;
    char **h_addr_list;
};

struct servent {
    char *s_name;
    char **s_aliases;
    char *s_proto;
    int16_t s_port; /* network byte order */
};

struct addrinfo {
    int32_t ai_flags;
    int32_t ai_family;
    int32_t ai_socktype;
    int32_t ai_protocol;
    size_t ai_addrlen;
    char *ai_canonname;
    struct sockaddr *ai_addr;
    struct addrinfo *ai_next;
};

typedef struct WSAData {
    WORD wVersion;
    WORD wHighVersion;
    uint16_t iMaxSockets;
    uint16_t iMaxUdpDg;
    char *lpVendorInfo;
    char szDescription[257];
    char szSystemStatus[129];
} WSADATA, *LPWSADATA;

/* Protocol descriptions are not supported: every call takes null. */
struct WSAPROTOCOL_INFOA;
typedef struct WSAPROTOCOL_INFOA *LPWSAPROTOCOL_INFOA;

typedef struct sockaddr SOCKADDR, *PSOCKADDR, *LPSOCKADDR;
typedef struct sockaddr_in SOCKADDR_IN, *PSOCKADDR_IN;
typedef struct sockaddr_in6 SOCKADDR_IN6, *PSOCKADDR_IN6;
typedef struct sockaddr_storage SOCKADDR_STORAGE;
typedef struct in_addr IN_ADDR;
typedef struct in6_addr IN6_ADDR;
typedef struct hostent HOSTENT;
typedef struct servent SERVENT;
typedef struct addrinfo ADDRINFOA, *PADDRINFOA;
typedef struct linger LINGER;

static_assert(sizeof(in_addr) == 4, "in_addr");
static_assert(sizeof(in6_addr) == 16, "in6_addr");
static_assert(sizeof(sockaddr) == 16, "sockaddr");
static_assert(sizeof(sockaddr_in) == 16 && offsetof(sockaddr_in, sin_port) == 2 &&
                  offsetof(sockaddr_in, sin_addr) == 4,
              "sockaddr_in");
static_assert(sizeof(sockaddr_in6) == 28 && offsetof(sockaddr_in6, sin6_port) == 2 &&
                  offsetof(sockaddr_in6, sin6_flowinfo) == 4 &&
                  offsetof(sockaddr_in6, sin6_addr) == 8 && offsetof(sockaddr_in6, sin6_scope_id) == 24,
              "sockaddr_in6");
static_assert(sizeof(sockaddr_storage) == 128, "sockaddr_storage");
static_assert(sizeof(linger) == 4, "linger");
static_assert(sizeof(plat_ws_timeval) == 8, "timeval");
static_assert(sizeof(plat_ws_fd_set) == 520 && offsetof(plat_ws_fd_set, fd_array) == 8, "fd_set");
static_assert(sizeof(hostent) == 32 && offsetof(hostent, h_addrtype) == 16 &&
                  offsetof(hostent, h_length) == 18 && offsetof(hostent, h_addr_list) == 24,
              "hostent");
static_assert(sizeof(servent) == 32 && offsetof(servent, s_proto) == 16 &&
                  offsetof(servent, s_port) == 24,
              "servent");
static_assert(sizeof(addrinfo) == 48 && offsetof(addrinfo, ai_addrlen) == 16 &&
                  offsetof(addrinfo, ai_canonname) == 24 && offsetof(addrinfo, ai_addr) == 32 &&
                  offsetof(addrinfo, ai_next) == 40,
              "addrinfo");
static_assert(sizeof(WSADATA) == 408 && offsetof(WSADATA, lpVendorInfo) == 8 &&
                  offsetof(WSADATA, szDescription) == 16 && offsetof(WSADATA, szSystemStatus) == 273,
              "WSADATA");

extern "C" {

/*
** Start-up and error cell. WSAStartup counts its calls; the version granted
** is the lower of the one asked and 2.2 (a request below 1.0 gives
** WSAVERNOTSUPPORTED); it returns 0 or the error code (WSAEFAULT for a null
** record) and does not set the last error. WSACleanup undoes one start-up;
** SOCKET_ERROR with WSANOTINITIALISED when none is left. Until started,
** every call below except the byte-order calls, inet_addr and inet_ntoa
** fails with WSANOTINITIALISED. The last error is the thread's GetLastError
** cell, as on the platform.
*/
int WSAStartup(WORD version, LPWSADATA data);
int WSACleanup(void);
int WSAGetLastError(void);
void WSASetLastError(int code);

/* Closes the socket (WSAENOTSOCK for a number that is no socket). */
int closesocket(SOCKET s);
/* FIONBIO (*argp != 0: non-blocking), FIONREAD (bytes waiting) and
** SIOCATMARK (TRUE when no urgent byte waits); any other command gives
** WSAEINVAL, a null argp WSAEFAULT. */
int ioctlsocket(SOCKET s, LONG cmd, ULONG *argp);

/* Address texts: "a.b.c.d[:port]", "addr[%scope]" or "[addr[%scope]]:port".
** WSAStringToAddressA fills *length bytes (WSAEFAULT with the size needed
** when too small, WSAEINVAL for a text that does not parse). Both refuse a
** protocol description (WSAEINVAL). The output length of
** WSAAddressToStringA counts the terminator. */
int WSAStringToAddressA(LPSTR text, INT family, LPWSAPROTOCOL_INFOA info, LPSOCKADDR address,
                        INT *length);
int WSAAddressToStringA(LPSOCKADDR address, DWORD length, LPWSAPROTOCOL_INFOA info, LPSTR text,
                        LPDWORD text_length);

/* The stand-in's symbols behind the Windows names below. */
SOCKET plat_ws_socket(int af, int type, int protocol);
int plat_ws_bind(SOCKET s, const struct sockaddr *name, int namelen);
int plat_ws_listen(SOCKET s, int backlog);
SOCKET plat_ws_accept(SOCKET s, struct sockaddr *addr, int *addrlen);
int plat_ws_connect(SOCKET s, const struct sockaddr *name, int namelen);
int plat_ws_send(SOCKET s, const char *buf, int len, int flags);
int plat_ws_recv(SOCKET s, char *buf, int len, int flags);
int plat_ws_shutdown(SOCKET s, int how);
int plat_ws_select(int nfds, struct plat_ws_fd_set *readfds, struct plat_ws_fd_set *writefds,
                   struct plat_ws_fd_set *exceptfds, const struct plat_ws_timeval *timeout);
int plat_ws_fd_isset(SOCKET s, struct plat_ws_fd_set *set);
int plat_ws_setsockopt(SOCKET s, int level, int optname, const char *optval, int optlen);
int plat_ws_getsockopt(SOCKET s, int level, int optname, char *optval, int *optlen);
int plat_ws_getsockname(SOCKET s, struct sockaddr *name, int *namelen);
int plat_ws_getpeername(SOCKET s, struct sockaddr *name, int *namelen);
int plat_ws_gethostname(char *name, int namelen);
struct hostent *plat_ws_gethostbyname(const char *name);
struct hostent *plat_ws_gethostbyaddr(const char *addr, int len, int type);
struct servent *plat_ws_getservbyname(const char *name, const char *proto);
int plat_ws_getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                        struct addrinfo **res);
void plat_ws_freeaddrinfo(struct addrinfo *ai);
int plat_ws_getnameinfo(const struct sockaddr *sa, int salen, char *host, DWORD hostlen,
                        char *serv, DWORD servlen, int flags);
uint32_t plat_ws_inet_addr(const char *cp);
char *plat_ws_inet_ntoa(struct in_addr in);

} /* extern "C" */

#ifdef PLAT_WINSOCK_IMPL
} /* namespace plat_ws */
#else

#define INVALID_SOCKET ((SOCKET)~(SOCKET)0)
#define SOCKET_ERROR (-1)
#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
#ifndef MAKEWORD
#define MAKEWORD(lo, hi) ((WORD)(((BYTE)(lo)) | (((WORD)(BYTE)(hi)) << 8)))
#endif
#ifndef LOBYTE
#define LOBYTE(w) ((BYTE)((w) & 0xff))
#endif
#ifndef HIBYTE
#define HIBYTE(w) ((BYTE)(((w) >> 8) & 0xff))
#endif

#define AF_UNSPEC OS_AF_UNSPEC
#define AF_INET OS_AF_INET
#define AF_INET6 OS_AF_INET6
#define PF_INET AF_INET
#define PF_INET6 AF_INET6
#define SOCK_STREAM OS_SOCK_STREAM
#define SOCK_DGRAM OS_SOCK_DGRAM
#define IPPROTO_TCP OS_IPPROTO_TCP
#define IPPROTO_UDP OS_IPPROTO_UDP
#define IPPROTO_IPV6 OS_IPPROTO_IPV6
#define SOL_SOCKET OS_SOL_SOCKET
#define SO_REUSEADDR OS_SO_REUSEADDR
#define SO_KEEPALIVE OS_SO_KEEPALIVE
#define SO_LINGER OS_SO_LINGER
#define SO_OOBINLINE OS_SO_OOBINLINE
#define SO_SNDBUF OS_SO_SNDBUF
#define SO_RCVBUF OS_SO_RCVBUF
#define SO_SNDTIMEO OS_SO_SNDTIMEO
#define SO_RCVTIMEO OS_SO_RCVTIMEO
#define SO_ERROR OS_SO_ERROR
#define SO_TYPE OS_SO_TYPE
#define TCP_NODELAY OS_TCP_NODELAY
#define IPV6_V6ONLY OS_IPV6_V6ONLY
#define FIONBIO OS_FIONBIO
#define FIONREAD OS_FIONREAD
#define SIOCATMARK OS_SIOCATMARK
#define MSG_OOB OS_MSG_OOB
#define MSG_PEEK OS_MSG_PEEK
#define MSG_DONTROUTE OS_MSG_DONTROUTE
#define MSG_WAITALL OS_MSG_WAITALL
#define SD_RECEIVE OS_SD_RECEIVE
#define SD_SEND OS_SD_SEND
#define SD_BOTH OS_SD_BOTH
#define AI_PASSIVE OS_AI_PASSIVE
#define AI_CANONNAME OS_AI_CANONNAME
#define AI_NUMERICHOST OS_AI_NUMERICHOST
#define AI_NUMERICSERV OS_AI_NUMERICSERV
#define NI_NOFQDN OS_NI_NOFQDN
#define NI_NUMERICHOST OS_NI_NUMERICHOST
#define NI_NAMEREQD OS_NI_NAMEREQD
#define NI_NUMERICSERV OS_NI_NUMERICSERV
#define NI_DGRAM OS_NI_DGRAM
#define NI_MAXHOST OS_NI_MAXHOST
#define NI_MAXSERV OS_NI_MAXSERV
#define INADDR_ANY OS_INADDR_ANY
#define INADDR_LOOPBACK OS_INADDR_LOOPBACK
#define INADDR_NONE OS_INADDR_NONE
#define SOMAXCONN 0x7fffffff
#define h_addr h_addr_list[0]
#define s_addr S_un.S_addr
#define s6_addr u.Byte

/* The Windows fd_set and timeval, and their macros. */
#undef FD_SETSIZE
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
#undef FD_ZERO
#define FD_SETSIZE OS_FD_SETSIZE
#define fd_set plat_ws_fd_set
#define timeval plat_ws_timeval
#define FD_ZERO(set) ((set)->fd_count = 0)
#define FD_ISSET(s, set) plat_ws_fd_isset((SOCKET)(s), (set))
#define FD_SET(s, set) plat_ws_fd_add((SOCKET)(s), (set))
#define FD_CLR(s, set) plat_ws_fd_remove((SOCKET)(s), (set))
#define select plat_ws_select
#define gethostname plat_ws_gethostname

/* Adds s unless it is there already or the set is full. */
inline void plat_ws_fd_add(SOCKET s, fd_set *set)
{
    for (uint32_t i = 0; i < set->fd_count; i++)
        if (set->fd_array[i] == s) return;
    if (set->fd_count < FD_SETSIZE) set->fd_array[set->fd_count++] = s;
}

/* Removes s, keeping the order of the others. */
inline void plat_ws_fd_remove(SOCKET s, fd_set *set)
{
    for (uint32_t i = 0; i < set->fd_count; i++) {
        if (set->fd_array[i] != s) continue;
        for (uint32_t j = i + 1; j < set->fd_count; j++) set->fd_array[j - 1] = set->fd_array[j];
        set->fd_count--;
        return;
    }
}

inline SOCKET socket(int af, int type, int protocol) { return plat_ws_socket(af, type, protocol); }
inline int bind(SOCKET s, const struct sockaddr *name, int namelen) { return plat_ws_bind(s, name, namelen); }
inline int listen(SOCKET s, int backlog) { return plat_ws_listen(s, backlog); }
inline SOCKET accept(SOCKET s, struct sockaddr *addr, int *addrlen) { return plat_ws_accept(s, addr, addrlen); }
inline int connect(SOCKET s, const struct sockaddr *name, int namelen)
{
    return plat_ws_connect(s, name, namelen);
}
inline int send(SOCKET s, const char *buf, int len, int flags) { return plat_ws_send(s, buf, len, flags); }
inline int recv(SOCKET s, char *buf, int len, int flags) { return plat_ws_recv(s, buf, len, flags); }
inline int shutdown(SOCKET s, int how) { return plat_ws_shutdown(s, how); }
inline int setsockopt(SOCKET s, int level, int optname, const char *optval, int optlen)
{
    return plat_ws_setsockopt(s, level, optname, optval, optlen);
}
inline int getsockopt(SOCKET s, int level, int optname, char *optval, int *optlen)
{
    return plat_ws_getsockopt(s, level, optname, optval, optlen);
}
inline int getsockname(SOCKET s, struct sockaddr *name, int *namelen)
{
    return plat_ws_getsockname(s, name, namelen);
}
inline int getpeername(SOCKET s, struct sockaddr *name, int *namelen)
{
    return plat_ws_getpeername(s, name, namelen);
}
inline struct hostent *gethostbyname(const char *name) { return plat_ws_gethostbyname(name); }
inline struct hostent *gethostbyaddr(const char *addr, int len, int type)
{
    return plat_ws_gethostbyaddr(addr, len, type);
}
inline struct servent *getservbyname(const char *name, const char *proto)
{
    return plat_ws_getservbyname(name, proto);
}
inline int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                       struct addrinfo **res)
{
    return plat_ws_getaddrinfo(node, service, hints, res);
}
inline void freeaddrinfo(struct addrinfo *ai) { plat_ws_freeaddrinfo(ai); }
inline int getnameinfo(const struct sockaddr *sa, int salen, char *host, DWORD hostlen, char *serv,
                       DWORD servlen, int flags)
{
    return plat_ws_getnameinfo(sa, salen, host, hostlen, serv, servlen, flags);
}
inline uint32_t inet_addr(const char *cp) { return plat_ws_inet_addr(cp); }
inline char *inet_ntoa(struct in_addr in) { return plat_ws_inet_ntoa(in); }

/* Byte order: the host is little-endian, the network big-endian. */
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "byte order");
inline uint32_t htonl(uint32_t v) { return __builtin_bswap32(v); }
inline uint16_t htons(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t ntohl(uint32_t v) { return __builtin_bswap32(v); }
inline uint16_t ntohs(uint16_t v) { return __builtin_bswap16(v); }

#endif /* PLAT_WINSOCK_IMPL */

#endif
