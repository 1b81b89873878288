/*
** Backup message-log files: a thread opens a log by name and writes lines to
** it with a level; a line is written only when its level reaches the
** threshold given at open. Lines may carry a timestamp and a prefix of the
** thread's choosing. Each thread keeps its own open logs; several threads and
** processes may append to one file, every line under a whole-file lock.
*/
#ifndef KESPRIT_MORVIST_ARCHIVE_MSG_FILE_H
#define KESPRIT_MORVIST_ARCHIVE_MSG_FILE_H

#include <cstdarg>
#include <cstdint>

#include "platform/win_base.h"

/* Levels the callers use. */
#define MSG_FILE_ERROR 137
#define MSG_FILE_TRACE 136
#define MSG_FILE_DETAIL 135
#define MSG_FILE_TRANSFER 133

#define MSG_FILE_NAME_LEN 264
#define MSG_FILE_PREFIX_LEN 1024
#define MSG_FILE_LINE_MAX 51199 /* characters of one line */

/* Gives the calling thread an empty list, timestamps of 20 characters (no
** fraction) and no repeated time. A thread's first msg_file_open runs it. */
void msg_file_thread_init(void);
/*
** Opens (creating when missing) the log file name for appending, or takes
** the process's standard error or output for "stderr" or "stdout", and lists
** it for the calling thread with the level threshold, the prefix (none:
** empty) and the timestamp flag (1: lines begin with the time). 0 with
** *handle set; the system's errno number with *handle -1 when the file
** cannot be opened; -1 when the entry cannot be made or listed.
*/
int msg_file_open(const char *name, int32_t level, HANDLE *handle, const char *prefix, int stamp);
/* Forgets the entry of *handle and closes the handle (never the process's
** standard handles); *handle becomes -1. 0, or the system error of the
** close. */
int msg_file_close(HANDLE *handle);
/*
** Writes one line at level to the calling thread's log of handle: nothing
** for a bad handle, a null format, a handle this thread did not open, or a
** level below the threshold. A format whose first '%' is followed by a
** digit 1 to 9 and then no letter uses positional texts %1 to %9; any other
** is a printf format. With errnum non-zero, the system's text for it
** follows on a line of its own.
*/
void msg_file_printf(HANDLE handle, int32_t level, int errnum, const char *fmt, ...);
void msg_file_vprintf(HANDLE handle, int32_t level, int errnum, const char *fmt, va_list ap);
/* Appends text at the end of the file under a whole-file lock (the standard
** error handle unlocked); 0. */
int msg_file_append(HANDLE handle, const char *text);
void msg_file_set_level(HANDLE handle, int32_t level);
/* The threshold of handle's entry; 137 for -1 or a handle not listed. */
int32_t msg_file_level(HANDLE handle);
/* Replaces the entry's prefix by prefix when given, then copies it into dest
** (MSG_FILE_PREFIX_LEN bytes) when given. */
void msg_file_prefix(HANDLE handle, char *dest, const char *prefix);
/* Timestamps of the calling thread carry a six-digit fraction. */
void msg_file_fraction_on(void);
/* Writes the thread's SQL error, and its ISAM error, with their catalog
** texts; *isam gets the ISAM code written (else 0). Returns SQLCODE. */
int32_t msg_file_sql_error(HANDLE handle, int32_t level, int32_t *isam);
/*
** Writes bytes[start..count) as a hexadecimal dump, 16 bytes a line in
** groups of group (1 to 8, else 2), with an address column of width digits
** (0: none), to handle at level 136, or to standard error for -1. 0.
*/
int msg_file_hex_dump(HANDLE handle, const void *bytes, int32_t start, int32_t count, int32_t width,
                      int32_t group);
/* Removes trailing newlines from text. */
void str_strip_newlines(char *text);

#endif
