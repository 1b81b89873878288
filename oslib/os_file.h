/*
** The OS layer's small services: file-open routines that never take over a
** file by accident, pass-throughs to the runtime's descriptor and stream
** calls, the operator's yes/no prompt and password entry, the timestamp
** text, the user's regional date order and language, the drive-path check,
** a random number, and stand-ins for services this platform lacks.
** Descriptors here are the runtime's (platform/win_crt.h), not HANDLEs.
*/
#ifndef OSLIB_OS_FILE_H
#define OSLIB_OS_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

/* Extra word of os_open_ex. */
#define OS_OPEN_AS_ASKED 0x0800   /* one plain open with the flags given */
#define OS_OPEN_CREATE 0x1000     /* create the file when it does not exist */
#define OS_OPEN_ZERO_IS_READ 0x01 /* flags 0 mean: read an existing file */

/* Permission of files made by the append-open family (0664). */
#define OS_APPEND_MODE 0664

/* Items of nl_langinfo. */
#define OS_NL_DATE_ORDER 1
#define OS_NL_LANGUAGE 100
#define OS_NL_BUFSIZE 80

/* Size of the operator's answer buffer of confirm_proceed. */
#define OS_CONFIRM_BUFSIZE 80
/* Characters os_getpass keeps. */
#define OS_GETPASS_MAX 257

/* The regional-settings query is exported as nl_langinfo; on this host the
** symbol is prefixed so that the C library keeps its own. */
#define nl_langinfo trv_nl_langinfo

extern "C" {
/* ---- open routines ---- */

/* Opens path with OS_O_* flags and permission mode. Unless extra has
** OS_OPEN_AS_ASKED, flags hold OS_O_CREAT or OS_O_EXCL, or flags are 0
** without OS_OPEN_ZERO_IS_READ (all of which open plainly), only an
** existing file is opened; write-only without append then truncates when
** extra has OS_OPEN_CREATE, and with OS_OPEN_CREATE a missing file is
** created (O_CREAT|O_EXCL: never one that appeared meanwhile). Returns a
** descriptor, or a negative value with errno set. os_open is the same. */
int os_open_ex(const char *path, int flags, int mode, int extra);
int os_open(const char *path, int flags, int mode, int extra);

/* os_open_ex with extra = code | OS_OPEN_CREATE and a stream on the result
** in the mode that code's low byte (4 to 19) picks: "r", "r+", "rb",
** "rb+", "w", "w+", "wb", "wb+", "r", "r+", "rb", "rb+", "a", "a+", "ab",
** "ab+". Any other code opens nothing and gives null with errno OS_EINVAL;
** a stream that cannot be made closes the descriptor. */
FILE *os_fdopen_mode(const char *path, int flags, int mode, int code);

/* Calls open_cb(arg); a descriptor it returns gets a stream of the given
** mode (closed again when that fails). The stream, or null. */
FILE *os_fopen_from(void *arg, int (*open_cb)(void *), const char *mode);
/* open_cb(arg), as it is. */
int os_open_from(void *arg, int (*open_cb)(void *));

/* Pass-throughs to the runtime. os_file_lseek gives -1 with errno
** OS_EINVAL when the new position does not fit its 32-bit result. */
int os_file_open(const char *path, int flags, int mode);
int os_file_close(int fd);
int32_t os_file_read(int fd, void *buf, uint32_t n);
int32_t os_file_write(int fd, const void *buf, uint32_t n);
int32_t os_file_lseek(int fd, int64_t offset, int whence);
size_t os_file_fread(FILE *f, void *buf, size_t size, size_t n);
size_t os_file_fwrite(FILE *f, const void *buf, size_t size, size_t n);
int os_file_fseek(FILE *f, int32_t offset, int whence);
int os_file_fclose(FILE *f);
int os_file_mkdir(const char *path);

/* The append-open family: permission OS_APPEND_MODE; descriptor or -1, or
** stream or null (the descriptor closed when no stream can be made).
**   _new_bin   a new file only, binary, stream "ab"
**   _new       a new file only, text, stream "a"
**   _bin       an existing file only, binary, stream "ab"
**   _bin_text  an existing file only, binary, stream "a"
**   (none)     an existing file only, text, stream "a"
**   _any       an existing file, else a new one (when the first open finds
**              nothing), text, stream "a" */
int os_open_append_new_bin(const char *path);
FILE *os_fopen_append_new_bin(const char *path);
int os_open_append_new(const char *path);
FILE *os_fopen_append_new(const char *path);
int os_open_append_bin(const char *path);
FILE *os_fopen_append_bin(const char *path);
FILE *os_fopen_append_bin_text(const char *path);
int os_open_append(const char *path);
FILE *os_fopen_append(const char *path);
int os_open_append_any(const char *path);
FILE *os_fopen_append_any(const char *path);

/* ---- secure-path placeholders: each writes "unsupported function ...
** called" on standard error; chksec_chk_secure_paths returns -1, the others
** what the write returned. ---- */
int chksec_chk_secure_paths(...);
int chksec_add_trusted_grp(...);
int chksec_add_trusted_usr(...);
int chksec_set_action_grp(...);
int chksec_set_action_oth(...);
int chksec_set_action_usr(...);

/* ---- checks ---- */

/* The separator after the drive when path starts with a letter, ':' and a
** separator; '/' for a path that starts with '/'. Anything else (null
** included) prints that DIZUROZAVOR is not absolute on standard error and
** ends the process with exit code 87. unused, a and b are not read. */
int os_require_drive_path(const char *path, const char *unused, int32_t a, int32_t b);
/* Prints the formatted text on standard error and ends the process with
** exit code 87. */
[[noreturn]] void os_fatal(const char *format, ...);
/* The number the text holds (decimal, 0 octal, 0x hexadecimal; clamped to
** 32 bits) with *status 0; when anything follows it (or text is null)
** *status -1 and 2147483647. */
int32_t os_parse_uid(const char *text, int32_t *status);

/* ---- time ---- */

/* Seconds since 1970 (also stored in *out when given). */
int64_t os_time(int64_t *out);
/* *seconds (when given) the current time, *micro (when given) 0; 0, or -1
** when the time cannot be read. */
int os_gettimeofday(int32_t *seconds, int32_t *micro);
/* "YYYY-MM-DD hh:mm:ss.000000" of the local time into buf: its length
** (26), or 0 when it does not fit in size bytes with its terminator (the
** date and time may then be there without the fraction) or the time cannot
** be had. */
int os_timestamp_string(char *buf, int32_t size);

/* ---- operator prompt ---- */

/* Reads a line of at most 80 characters from standard input (the newline
** is not kept; the rest of a longer line stays unread) into buf of size
** bytes: 0, or -1 when two or more characters were read and they do not
** fit in size (printing "** Input exceeds maximum length"), when size is
** below 1, or when the input ended before any character. */
int read_input_line(char *buf, int32_t size);
/* Prints the announcement buf holds and, unless the engine's answer-yes
** flag is set, asks "OK to proceed (Y/N)? " until the answer is Y, y, N or
** n: 1 for yes, 0 for no; 0 also when standard input ends or fails. buf
** has at least OS_CONFIRM_BUFSIZE bytes and receives the answer. */
int confirm_proceed(char *buf);
/* Prints prompt and reads keystrokes without echo up to a carriage return,
** a newline or the end of input, keeping OS_GETPASS_MAX characters and
** beeping for each further one. The text, in a process-wide buffer. */
char *os_getpass(const char *prompt);

/* ---- regional settings ---- */

/* Item OS_NL_LANGUAGE: the user's language name; OS_NL_DATE_ORDER: the
** date separator followed by D, M and Y in the user's order, the first two
** each followed by the short-date separator ("/M/D/Y"). The empty string
** for any other item or failure. One process-wide buffer, overwritten by
** each call. */
char *trv_nl_langinfo(int item);

/* ---- other ---- */

/* A number in [0, 1). */
double os_drand(void);
/* Start-up hook; does nothing. */
void os_noop_init(int *argc, char ***argv, int n);
/* Ownership is not changed on this platform: 0. */
int nt_chown(const char *path, int uid, int gid);
/* Prints " rsqerr() called" on standard output; 1. */
int rsqerr(void);

/* ---- constant stubs of services this platform does not offer ---- */

/* The record os_zero_record hands out: five 32-bit words. */
typedef struct os_zero_record_t {
    int32_t word[5];
} os_zero_record_t;

/* 432 (octal 0660) each. */
int os_mode_0660_a(void);
int os_mode_0660_b(void);
int os_mode_0660_c(void);
/* 65535. */
int os_id_max(void);
/* Sets the five words of the one process-wide record to zero (each an
** atomic store, so callers on several threads do not race) and returns
** its address. */
os_zero_record_t *os_zero_record(void);
/* 0, 1 and nothing. */
int os_stub_zero(void);
int os_stub_one(void);
void os_stub_void(void);
/* The text "undefined". */
const char *os_undefined_a(void);
const char *os_undefined_b(void);
/* Keeps one text pointer process-wide (not a copy: the caller keeps the
** text alive) and gives it back; null before the first store. Both are
** atomic. */
void os_text_store(const char *text);
const char *os_text_fetch(void);
}

#endif
