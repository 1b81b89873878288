/*
** The platform C runtime's descriptor calls (_open and its companions) as
** the OS layer's file-open routines use them: flags, permission bits and
** errno values are the system's own (oslib/os_const.h), paths take either
** separator. Descriptors are the runtime's small integers, not HANDLEs.
*/
#ifndef PLATFORM_WIN_CRT_H
#define PLATFORM_WIN_CRT_H

#include <cstdint>
#include <cstdio>

#include "platform/win_base.h"

#define OS_O_NOINHERIT 0x0080 /* not inherited by child processes */

extern "C" {
/* Opens path with OS_O_* flags; the permission argument (read only with
** OS_O_CREAT) is mode bits such as 0664, of which the owner's write bit
** decides whether the file is writable. Returns a descriptor, or -1 with
** errno (system numbering) set. */
int _open(const char *path, int oflag, ...);
int _close(int fd);
/* Reads or writes up to n bytes: the count, 0 at end of file, or -1. */
int _read(int fd, void *buf, unsigned int n);
int _write(int fd, const void *buf, unsigned int n);
/* Moves the position (OS_SEEK_*): the new position, or -1. */
int64_t _lseeki64(int fd, int64_t offset, int whence);
/* A buffered stream over fd with an fopen mode ("r", "ab+", "rt" ...), or
** null with errno set; the stream owns fd from then on. */
FILE *_fdopen(int fd, const char *mode);
/* Makes a directory: 0, or -1 with errno set. */
int _mkdir(const char *path);
}

#endif
