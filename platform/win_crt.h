/*
** Stand-in for the C runtime's descriptor file calls (_open, _read, ...):
** small integer descriptors of the runtime, distinct from Win32 handles.
** Flags and permission bits are the system's (OS_O_*, OS_S_* of
** oslib/os_const.h); failures return -1 with errno set to the system's
** number (OS_E*).
*/
#ifndef PLATFORM_WIN_CRT_H
#define PLATFORM_WIN_CRT_H

#include <cstdint>

/* Open and pipe flags of the runtime that have no OS_O_* twin: a
** descriptor made with _O_NOINHERIT does not reach a child process.
** _O_BINARY is OS_O_BINARY. */
#define _O_BINARY 0x8000
#define _O_NOINHERIT 0x0080

/* Sharing modes of _sopen. */
#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40

extern "C" {
/* Opens path with OS_O_* flags; with OS_O_CREAT the third argument is the
** permission (OS_S_IREAD, OS_S_IWRITE) of a new file. Text and binary mode
** are accepted and read and write the bytes as they are. */
int _open(const char *path, int oflag, ...);
/* _open with a sharing mode; the host does not lock files, so every mode
** behaves as _SH_DENYNO. */
int _sopen(const char *path, int oflag, int shflag, ...);
int _read(int fd, void *buf, unsigned int count);
int _write(int fd, const void *buf, unsigned int count);
int _close(int fd);
int64_t _lseeki64(int fd, int64_t offset, int origin);
/* An anonymous pipe: fds[0] the read end, fds[1] the write end. size is
** the pipe's buffer (the host may round it up; 0 keeps the host's);
** textmode _O_BINARY or OS_O_TEXT (both move the bytes as they are), with
** _O_NOINHERIT for ends that stay in this process. Without it both ends
** are inheritable: a child started with inheritance has them at the same
** numbers. 0, or -1 with errno (OS_EINVAL for a bad mode or a null array,
** OS_EMFILE when no descriptor is left). */
int _pipe(int *fds, unsigned int size, int textmode);
/* The run-time's text for one of the system's errno numbers (OS_E*), as its
** strerror gives it; "Unknown error" for a number it has no text for. The
** text is static and never changes. */
const char *crt_strerror(int errnum);
/* The system's errno number for a host errno value. */
int crt_errno_from_host(int host_errno);
}

#endif
