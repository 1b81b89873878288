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
/* Runs command through the host's shell with a pipe to its standard input
** (mode "w") or from its standard output (mode "r"; a 't' or 'b' after it
** is accepted and changes nothing); the stream, or null with errno set
** (OS_EINVAL for another mode or a null argument). */
FILE *_popen(const char *command, const char *mode);
/* Closes a stream of _popen and waits for its command: the command's exit
** status as the host reports it (exit code n: n << 8), or -1 with errno set
** for a stream that _popen did not make. */
int _pclose(FILE *stream);
/* Makes a directory (either separator): 0, or -1 with errno set. */
int _mkdir(const char *path);
/* Writes the buffered output of every stream of the process, each under its
** own lock, waiting for slow readers as long as they take. Input streams
** keep their buffers, and the standard input stream's lock is not taken: a
** thread waiting for the operator's answer holds it. Returns 0. */
int _flushall(void);
}

#endif
