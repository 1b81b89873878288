/*
** The system's own numbers: open flags, errno values and Win32 error codes,
** with the values the system uses on its own platform. Code above platform/
** compares against these names and never against the host's <errno.h> or
** <fcntl.h> macros, whose values differ (the host's ENAMETOOLONG is 36, which
** here means "operation pending"). Only platform/ converts between the two.
*/
#ifndef OSLIB_OS_CONST_H
#define OSLIB_OS_CONST_H

/* Open flags of NT_open and the other open(2)-style calls. */
#define OS_O_RDONLY 0x0000
#define OS_O_WRONLY 0x0001
#define OS_O_RDWR 0x0002
#define OS_O_ACCMODE 0x0003
#define OS_O_APPEND 0x0008
#define OS_O_CREAT 0x0100
#define OS_O_TRUNC 0x0200
#define OS_O_EXCL 0x0400
#define OS_O_TEXT 0x4000
#define OS_O_BINARY 0x8000

/* Mode bits of nt_stat_t. */
#define OS_S_IFMT 0xF000
#define OS_S_IFDIR 0x4000
#define OS_S_IFCHR 0x2000
#define OS_S_IFREG 0x8000
#define OS_S_IREAD 0x0100
#define OS_S_IWRITE 0x0080
#define OS_S_IEXEC 0x0040

/* Seek origins. */
#define OS_SEEK_SET 0
#define OS_SEEK_CUR 1
#define OS_SEEK_END 2

/* errno values as the system numbers them (stored in the thread's errno). */
#define OS_EPERM 1
#define OS_ENOENT 2
#define OS_ESRCH 3
#define OS_EINTR 4
#define OS_EIO 5
#define OS_ENXIO 6
#define OS_E2BIG 7
#define OS_ENOEXEC 8
#define OS_EBADF 9
#define OS_ECHILD 10
#define OS_EAGAIN 11
#define OS_ENOMEM 12
#define OS_EACCES 13
#define OS_EFAULT 14
#define OS_EBUSY 16
#define OS_EEXIST 17
#define OS_EXDEV 18
#define OS_ENODEV 19
#define OS_ENOTDIR 20
#define OS_EISDIR 21
#define OS_EINVAL 22
#define OS_ENFILE 23
#define OS_EMFILE 24
#define OS_ENOTTY 25
#define OS_EFBIG 27
#define OS_ENOSPC 28
#define OS_ESPIPE 29
#define OS_EROFS 30
#define OS_EMLINK 31
#define OS_EPIPE 32
#define OS_EDOM 33
#define OS_ERANGE 34
#define OS_EPENDING 36 /* an overlapped operation is still in progress */
#define OS_EDEADLK 36
#define OS_ENAMETOOLONG 38
#define OS_ENOLCK 39
#define OS_ENOSYS 40
#define OS_ENOTEMPTY 41
#define OS_EILSEQ 42

/* Win32 error codes (GetLastError). */
#define ERROR_SUCCESS 0
#define NO_ERROR 0
#define ERROR_INVALID_FUNCTION 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_DATA 13
#define ERROR_OUTOFMEMORY 14
#define ERROR_NO_MORE_FILES 18
#define ERROR_WRITE_PROTECT 19
#define ERROR_BAD_UNIT 20
#define ERROR_NOT_READY 21
#define ERROR_BAD_LENGTH 24
#define ERROR_SEEK 25
#define ERROR_WRITE_FAULT 29
#define ERROR_READ_FAULT 30
#define ERROR_GEN_FAILURE 31
#define ERROR_SHARING_VIOLATION 32
#define ERROR_LOCK_VIOLATION 33
#define ERROR_HANDLE_EOF 38
#define ERROR_HANDLE_DISK_FULL 39
#define ERROR_NOT_SUPPORTED 50
#define ERROR_BAD_NETPATH 53
#define ERROR_NETWORK_BUSY 54
#define ERROR_DEV_NOT_EXIST 55
#define ERROR_NETWORK_ACCESS_DENIED 65
#define ERROR_FILE_EXISTS 80
#define ERROR_CANNOT_MAKE 82
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BROKEN_PIPE 109
#define ERROR_OPEN_FAILED 110
#define ERROR_BUFFER_OVERFLOW 111
#define ERROR_DISK_FULL 112
#define ERROR_CALL_NOT_IMPLEMENTED 120
#define ERROR_SEM_TIMEOUT 121
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_INVALID_NAME 123
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_NEGATIVE_SEEK 131
#define ERROR_DIR_NOT_EMPTY 145
#define ERROR_PATH_BUSY 148
#define ERROR_BAD_PATHNAME 161
#define ERROR_BUSY 170
#define ERROR_ALREADY_EXISTS 183
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_TOO_MANY_POSTS 298
#define ERROR_BAD_PIPE 230
#define ERROR_PIPE_BUSY 231
#define ERROR_NO_DATA 232
#define ERROR_PIPE_NOT_CONNECTED 233
#define ERROR_MORE_DATA 234
#define WAIT_TIMEOUT_ERROR 258
#define ERROR_NO_MORE_ITEMS 259
#define ERROR_DIRECTORY 267
#define ERROR_CANT_RESOLVE_FILENAME 1921
#define ERROR_NOT_OWNER 288
#define ERROR_PIPE_CONNECTED 535
#define ERROR_PIPE_LISTENING 536
#define ERROR_OPERATION_ABORTED 995
#define ERROR_FILE_INVALID 1006
#define ERROR_SERVICE_ALREADY_RUNNING 1056
#define ERROR_SERVICE_DOES_NOT_EXIST 1060
#define ERROR_INVALID_ADDRESS 487
#define ERROR_IO_INCOMPLETE 996
#define ERROR_IO_PENDING 997
#define ERROR_NOACCESS 998
#define ERROR_BADDB 1009
#define ERROR_BADKEY 1010
#define ERROR_CANTOPEN 1011
#define ERROR_CANTREAD 1012
#define ERROR_CANTWRITE 1013
#define ERROR_KEY_DELETED 1018
#define ERROR_IO_DEVICE 1117
#define ERROR_NOT_ALL_ASSIGNED 1300
#define ERROR_NO_SUCH_PRIVILEGE 1313
#define ERROR_PRIVILEGE_NOT_HELD 1314
#define ERROR_NO_SUCH_USER 1317
#define ERROR_NO_SUCH_GROUP 1319
#define ERROR_LOGON_FAILURE 1326
#define ERROR_NONE_MAPPED 1332
#define ERROR_NO_TOKEN 1008
#define ERROR_WORKING_SET_QUOTA 1453
#define ERROR_PAGEFILE_QUOTA 1454
#define ERROR_COMMITMENT_LIMIT 1455
#define ERROR_TIMEOUT 1460
#define ERROR_INVALID_USER_BUFFER 1784
#define NERR_DCNotFound 2453

/* Signal numbers of the OS layer's signal table (nt_signal). The table has
** OS_NSIG entries, 0 to OS_NSIG - 1; console events arrive as OS_SIGINT and
** alarm timers post OS_SIGALRM. */
#define OS_SIGHUP 1
#define OS_SIGINT 2
#define OS_SIGQUIT 3
#define OS_SIGALRM 4
#define OS_SIGPIPE 13
#define OS_SIGTERM 15
#define OS_SIGURG 16
#define OS_NSIG 50

/* Win32 error codes of the synchronisation and environment stand-ins. */
#define ERROR_ENVVAR_NOT_FOUND 203

/* Run-time library loading (LoadLibrary, FormatMessage). */
#define ERROR_BAD_EXE_FORMAT 193
#define ERROR_MR_MID_NOT_FOUND 317

/* Win32 codes of the registry layer and the locale stand-in. */
#define ERROR_INVALID_FLAGS 1004
#define RPC_S_SERVER_UNAVAILABLE 1722
#define E_OUTOFMEMORY ((int)0x8007000Eu)
/* Win32 error codes of the security layer and its stand-ins. */
#define ERROR_INVALID_PASSWORD 86
#define ERROR_INVALID_LEVEL 124
#define ERROR_REVISION_MISMATCH 1306
#define ERROR_INVALID_OWNER 1307
#define ERROR_INVALID_PRIMARY_GROUP 1308
#define ERROR_NO_IMPERSONATION_TOKEN 1309
#define ERROR_INVALID_ACL 1336
#define ERROR_INVALID_SID 1337
#define ERROR_INVALID_SECURITY_DESCR 1338
#define ERROR_ALLOTTED_SPACE_EXCEEDED 1344
#define ERROR_NO_SUCH_ALIAS 1376
#define RPC_S_SERVER_UNAVAILABLE 1722
#define NERR_GroupNotFound 2220
#define NERR_UserNotFound 2221

/* ---- Winsock ----
** Socket numbers as the system's Winsock gives them. The family, level,
** option, command and flag names carry an OS_ prefix here because the host's
** socket headers use the same names with other values; the stand-in's
** Winsock header (platform/win_winsock.h) gives the Windows names to code
** above platform/. */
#define OS_AF_UNSPEC 0
#define OS_AF_INET 2
#define OS_AF_INET6 23
#define OS_SOCK_STREAM 1
#define OS_SOCK_DGRAM 2
#define OS_IPPROTO_TCP 6
#define OS_IPPROTO_UDP 17
#define OS_IPPROTO_IPV6 41
#define OS_SOL_SOCKET 0xffff
#define OS_SO_REUSEADDR 0x0004
#define OS_SO_KEEPALIVE 0x0008
#define OS_SO_LINGER 0x0080
#define OS_SO_OOBINLINE 0x0100
#define OS_SO_SNDBUF 0x1001
#define OS_SO_RCVBUF 0x1002
#define OS_SO_SNDTIMEO 0x1005
#define OS_SO_RCVTIMEO 0x1006
#define OS_SO_ERROR 0x1007
#define OS_SO_TYPE 0x1008
#define OS_TCP_NODELAY 0x0001
#define OS_IPV6_V6ONLY 27
/* ioctlsocket commands (a 32-bit signed command word). */
#define OS_FIONBIO ((int)0x8004667eu)
#define OS_FIONREAD ((int)0x4004667fu)
#define OS_SIOCATMARK ((int)0x40047307u)
/* send and recv flags; shutdown directions. */
#define OS_MSG_OOB 0x1
#define OS_MSG_PEEK 0x2
#define OS_MSG_DONTROUTE 0x4
#define OS_MSG_WAITALL 0x8
#define OS_SD_RECEIVE 0
#define OS_SD_SEND 1
#define OS_SD_BOTH 2
/* getaddrinfo and getnameinfo flags and buffer sizes. */
#define OS_AI_PASSIVE 0x01
#define OS_AI_CANONNAME 0x02
#define OS_AI_NUMERICHOST 0x04
#define OS_AI_NUMERICSERV 0x08
#define OS_NI_NOFQDN 0x01
#define OS_NI_NUMERICHOST 0x02
#define OS_NI_NAMEREQD 0x04
#define OS_NI_NUMERICSERV 0x08
#define OS_NI_DGRAM 0x10
#define OS_NI_MAXHOST 1025
#define OS_NI_MAXSERV 32
#define OS_INADDR_ANY 0x00000000u
#define OS_INADDR_LOOPBACK 0x7f000001u
#define OS_INADDR_NONE 0xffffffffu
/* A Windows fd_set holds at most this many sockets. */
#define OS_FD_SETSIZE 64

/* Winsock error codes (WSAGetLastError); getaddrinfo's EAI_ codes are these. */
#define WSA_NOT_ENOUGH_MEMORY 8
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSATYPE_NOT_FOUND 10109
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

/* errno values the Winsock shim stores: a Winsock code minus 10000 (the
** BSD numbering). Some share their number with another errno name of the
** system (38 is also OS_ENAMETOOLONG, 36 OS_EPENDING); the shim's callers
** read them only after a socket call. */
#define OS_EWOULDBLOCK 35
#define OS_EINPROGRESS 36
#define OS_EALREADY 37
#define OS_ENOTSOCK 38
#define OS_EDESTADDRREQ 39
#define OS_EMSGSIZE 40
#define OS_EPROTOTYPE 41
#define OS_ENOPROTOOPT 42
#define OS_EPROTONOSUPPORT 43
#define OS_ESOCKTNOSUPPORT 44
#define OS_EOPNOTSUPP 45
#define OS_EPFNOSUPPORT 46
#define OS_EAFNOSUPPORT 47
#define OS_EADDRINUSE 48
#define OS_EADDRNOTAVAIL 49
#define OS_ENETDOWN 50
#define OS_ENETUNREACH 51
#define OS_ENETRESET 52
#define OS_ECONNABORTED 53
#define OS_ECONNRESET 54
#define OS_ENOBUFS 55
#define OS_EISCONN 56
#define OS_ENOTCONN 57
#define OS_ESHUTDOWN 58
#define OS_ETIMEDOUT 60
#define OS_ECONNREFUSED 61

#endif
