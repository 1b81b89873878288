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

#endif
