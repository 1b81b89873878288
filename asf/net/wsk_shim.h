/*
** The Winsock shim: one thin wrapper per Winsock call that the connection
** layer's socket code makes. Each makes the call unchanged and returns its
** result; on failure it turns the Winsock error into the errno value that
** code tests (4 interrupted, 35 would block, 36 in progress, 54 reset ...),
** by each wrapper's own list of codes. A code outside the list leaves errno
** as it was. Numbers are the system's (oslib/os_const.h).
*/
#ifndef ASF_NET_WSK_SHIM_H
#define ASF_NET_WSK_SHIM_H

#include <cstdint>

#include "platform/win_winsock.h"

/* Each returns what Winsock returned: -1 (SOCKET_ERROR) or INVALID_SOCKET
** on failure, with errno translated as described above. */
int wsk_select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds,
               const struct timeval *timeout);
SOCKET wsk_accept(SOCKET s, struct sockaddr *addr, int *addrlen);
int wsk_bind(SOCKET s, const struct sockaddr *name, int namelen);
int wsk_closesocket(SOCKET s);
int wsk_connect(SOCKET s, const struct sockaddr *name, int namelen);
/* ioctlsocket with any command. */
int wsk_ioctl(SOCKET s, LONG cmd, ULONG *argp);
int wsk_listen(SOCKET s, int backlog);
int wsk_recv(SOCKET s, char *buf, int len, int flags);
int wsk_send(SOCKET s, const char *buf, int len, int flags);
int wsk_setsockopt(SOCKET s, int level, int optname, const char *optval, int optlen);
int wsk_getsockopt(SOCKET s, int level, int optname, char *optval, int *optlen);
int wsk_shutdown(SOCKET s, int how);
SOCKET wsk_socket(int af, int type, int protocol);
/* Winsock's result: 0, or non-zero on failure. */
int wsk_getsockname(SOCKET s, struct sockaddr *name, int *namelen);

/* Non-blocking mode on (on != 0) or off through ioctlsocket FIONBIO. errno
** is cleared first; 0 on success, 1 (not -1) on failure. */
int wsk_set_fionbio(SOCKET s, int on);

/* The name calls of "winsock.dll", loaded (and never released) at every
** call. When the library or the function cannot be had, errno is the Win32
** error of that step (126 for a missing library) and the result null. No
** such library exists on the system's 64-bit platform. */
struct hostent *wsk_gethostbyaddr(const char *addr, int len, int type);
struct hostent *wsk_gethostbyname(const char *name);
struct servent *wsk_getservbyname(const char *name, const char *proto);

/* inet_addr; errno is never touched. */
uint32_t wsk_inet_addr(const char *cp);

#endif
