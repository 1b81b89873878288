/*
** The archive engine's console-safe formatted writer: every engine message,
** listing and results line is formatted here and written to the console
** handle unbuffered, or to the stream given.
*/
#ifndef KESPRIT_MORVIST_ARCHIVE_ARC_CONSOLE_H
#define KESPRIT_MORVIST_ARCHIVE_ARC_CONSOLE_H

#include <cstdarg>
#include <cstdio>

#define ARC_FORMAT_BUFFER 65536 /* a formatted text is cut at 65,535 characters */

/*
** Formats into this thread's 64 KB buffer. An empty text writes nothing and
** returns 0. For standard output and standard error the text goes in one
** unbuffered write to the process's console handle for that stream (result:
** non-zero on success); any other stream gets the text unchanged through the
** stream (result: what the stream write returns).
*/
int arc_fprintf(FILE *stream, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* The same with an argument list. */
void arc_vfprintf(FILE *stream, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));

#endif
