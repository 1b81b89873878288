/*
** The C runtime's stream and directory calls that go with its descriptor
** calls (platform/win_crt.h): a stream over a runtime descriptor, and
** directory creation. errno values are the system's (OS_E*).
*/
#ifndef PLATFORM_WIN_CRT_STREAM_H
#define PLATFORM_WIN_CRT_STREAM_H

#include <cstdio>

extern "C" {
/* A buffered stream over fd with an fopen mode ("r", "ab+", "rt" ...; text
** and binary are alike), or null with errno set; the stream owns fd from
** then on. */
FILE *_fdopen(int fd, const char *mode);
/* Makes a directory (either separator): 0, or -1 with errno set. */
int _mkdir(const char *path);
/* Writes the buffered output of every stream of the process, each under its
** own lock, waiting for slow readers as long as they take. Input streams
** keep their buffers, and the standard input stream's lock is not taken: a
** thread waiting for the operator's answer holds it. Returns 0. */
int _flushall(void);
}

#endif
