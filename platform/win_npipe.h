/*
** Named pipes of the stand-in ("\\.\pipe\NAME"), over Unix-domain sequenced-
** packet sockets in <platform root>/pipe/ (the platform root being
** $TRV_PLATFORM_ROOT, else $DIZUROZAVOR/etc/platform). Names are compared
** without regard to case. Every write is one message, so message mode keeps
** boundaries; a read too short for a message in message read mode takes
** what fits with ERROR_MORE_DATA, and the rest stays for the next read.
** Byte read mode reads across messages as a byte stream would.
*/
#ifndef PLATFORM_WIN_NPIPE_H
#define PLATFORM_WIN_NPIPE_H

#include "platform/win_base.h"
#include "platform/win_file.h"

#define PIPE_ACCESS_INBOUND 0x00000001u
#define PIPE_ACCESS_OUTBOUND 0x00000002u
#define PIPE_ACCESS_DUPLEX 0x00000003u
#define PIPE_TYPE_BYTE 0x00000000u
#define PIPE_TYPE_MESSAGE 0x00000004u
#define PIPE_READMODE_BYTE 0x00000000u
#define PIPE_READMODE_MESSAGE 0x00000002u
#define PIPE_WAIT 0x00000000u
#define PIPE_NOWAIT 0x00000001u
#define PIPE_UNLIMITED_INSTANCES 255u
#define NMPWAIT_WAIT_FOREVER 0xFFFFFFFFu
#define NMPWAIT_USE_DEFAULT_WAIT 0x00000000u

extern "C" {
/*
** Makes one instance of the named pipe, listening. Instances of one name
** in one process share the listening endpoint; another process that holds
** the name makes this one fail with ERROR_ACCESS_DENIED, and more than
** max_instances instances give ERROR_PIPE_BUSY. The invalid handle value on
** failure (ERROR_INVALID_NAME for a name outside "\\.\pipe\",
** ERROR_FILENAME_EXCED_RANGE for a name too long for an endpoint).
*/
HANDLE CreateNamedPipeA(LPCSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances, DWORD out_size,
                        DWORD in_size, DWORD timeout, LPSECURITY_ATTRIBUTES sa);
/* Waits for a client on the instance (ov must be null). FALSE with
** ERROR_PIPE_CONNECTED when one is connected already, and also when a
** client had opened the pipe before the call: that client is then the
** instance's, connected as after TRUE. */
BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED ov);
/* Ends the instance's connection; the instance may connect again. */
BOOL DisconnectNamedPipe(HANDLE pipe);
/* Sets the read mode (PIPE_READMODE_BYTE or PIPE_READMODE_MESSAGE); the
** other two arguments must be null. */
BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD max_collect, LPDWORD timeout);
/* TRUE when an instance of the pipe exists; FALSE with ERROR_FILE_NOT_FOUND
** at once otherwise (the time-out is not waited, as the platform does when
** no instance exists). */
BOOL WaitNamedPipeA(LPCSTR name, DWORD timeout);
/* Writes one message and reads the reply; the handle must be in message
** read mode (ERROR_BAD_PIPE otherwise). A reply longer than out_size gives
** FALSE with ERROR_MORE_DATA and the part that fits. */
BOOL TransactNamedPipe(HANDLE pipe, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size, LPDWORD read,
                       LPOVERLAPPED ov);
/* Opens the pipe, switches it to message mode, makes one transaction and
** closes it. */
BOOL CallNamedPipeA(LPCSTR name, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size, LPDWORD read,
                    DWORD timeout);
}

/* Stand-in internals for CreateFileA, ReadFile and WriteFile. */
/* True when name is in the pipe namespace of this computer ("\\.\pipe\...",
** or this computer's name for the dot, any case). */
bool plat_npipe_name(const char *name);
/* True when name is a pipe path of another computer ("\\HOST\pipe\..."):
** no other computer is reached here, so opening it fails with
** ERROR_BAD_NETPATH, as for a host that cannot be reached. */
bool plat_npipe_remote(const char *name);
/* The client end of a pipe instance; the invalid handle value with
** ERROR_FILE_NOT_FOUND when no instance listens, ERROR_PIPE_BUSY when all
** are taken. */
HANDLE plat_npipe_open(const char *name);
/* True when f is a named-pipe handle; the reads and writes of such handles
** go through the two calls below. */
bool plat_npipe_owns(PlatFdObject *f);
BOOL plat_npipe_read(PlatFdObject *f, void *buf, DWORD n, LPDWORD done);
BOOL plat_npipe_write(PlatFdObject *f, const void *buf, DWORD n, LPDWORD done);

#endif
