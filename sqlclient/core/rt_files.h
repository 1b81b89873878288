/*
** Runtime file and text utilities: file and path operations reporting
** through the process-wide error cell rt_util_error, unique temporary file
** names, the string-keyed chained hash table, the statement-text buffer,
** the standard file and print calls wrapped to convert names and text
** between the client, database and operating-system code sets, and the
** locale-ordered sort and de-duplication of name lists.
*/
#ifndef SQLCLIENT_CORE_RT_FILES_H
#define SQLCLIENT_CORE_RT_FILES_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "platform/win_crt_fs.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_thread.h"

struct CvoConverter;

/* Values of rt_util_error besides 0 and an errno number. */
#define RT_UE_NOMEM (-2)   /* out of memory */
#define RT_UE_EMPTYRES (-3) /* the result would be empty */
#define RT_UE_NOTHING (-4) /* nothing to work on */
#define RT_UE_EMPTY (-6)   /* an argument is an empty text */
#define RT_UE_NULL (-7)    /* an argument is null */

/* Path limits of the converting wrappers, in bytes of converted text. */
#define RT_CS_FOPEN_MAX 261
#define RT_CS_PATH_MAX 260
#define RT_CS_DIR_MAX 1025
#define RT_CS_CWD_BUF 1026

/* ---- files and paths (each sets rt_util_error) ---- */

/* Removes / renames a file: the call's result (0 or -1); the cell holds
** errno afterwards; -1 with -7 (null) or -6 (empty) without a call. */
int32_t rt_file_remove(const char *path);
int32_t rt_file_rename(const char *from, const char *to);
/* New texts (the caller frees them), or null with the reason in the cell:
** dir "\" name suffix, the separator only with a directory (-4 all absent
** or empty, -2); "\" name always after the directory (-2); first ":"
** second (-7, -6, -2). */
char *rt_path_join3(const char *dir, const char *name, const char *suffix);
char *rt_path_join(const char *dir, const char *name);
char *rt_join_colon(const char *first, const char *second);
/* The next element of a ';'-separated list at *cursor (empty for ";;"),
** the cursor moved past its ';'; null with -7 (no cursor or text), -6 (the
** list is used up) or -2. */
char *rt_list_next(const char **cursor);
/* The last element of path (after its last separator, '\' or '/'), cut
** where its remainder equals suffix; the directory part before the last
** separator ("\" itself when it is the first character). Null with -7,
** -6, -3 (empty result, no separator) or -2. */
char *rt_path_base(const char *path, const char *suffix);
char *rt_path_dir(const char *path);
/* Turns the first "NNNXXXXX" of tmpl into a name no file has and creates
** that file (owner-only, exclusively): the last five digits of the process
** id and three letters of the process-wide counter. tmpl, or null with -7
** (null), -4 (no "NNNXXXXX"), OS_EEXIST (all 17576 names taken) or the
** errno of a failed create. Callers open the file without exclusivity. */
char *rt_temp_name(char *tmpl);
/* Copies the counter's three letters into out and advances it ("aaa" ..
** "zzz", then "aaa"), as one step under the counter's lock. */
void rt_temp_counter_next(char out[3]);
/* 1 when the file can be read (rt_cs_access mode 4), else 0. */
int32_t rt_file_readable(const char *path);

/* ---- the hash table (rt_hash_new ... in rt_core_calls.h) ---- */

/* The bucket of key among buckets (at least 1); 0 for a null key. */
int32_t rt_hash_string(const char *key, int32_t buckets);

/* ---- the statement-text buffer of a SQL state ---- */

/* Grows the buffer to at least needed bytes, by 512-byte steps: 0; -1 (the
** old buffer and size kept) when memory runs out or the size does not fit
** 32 bits. */
int32_t rt_state_buffer_grow(int64_t needed, rt_sql_state_t *state);

/* ---- sorting name lists ---- */

/* qsort comparison of two char * entries in the client locale. */
int rt_collate_compare(const void *a, const void *b);
/* Drops entries equal to the one before them (and a leading " "),
** keeping order; the dropped pointers are moved behind the new count so
** that the caller can still free them. The new count. */
int32_t rt_strlist_dedup(char **list, int32_t count);

/* ---- converting wrappers (the calling thread's locale state) ---- */

/* The standard calls with path converted from the client to the
** operating system's code set; a path that cannot be converted or does not
** fit (RT_CS_FOPEN_MAX, RT_CS_PATH_MAX, RT_CS_DIR_MAX with the terminator)
** gives null or -1 without a call. Flags and modes are the system's. */
FILE *rt_cs_fopen(const char *path, const char *mode);
/* path converted as the wrappers convert it into out (cap bytes, the
** terminator included), for a caller that opens the file another way: 0,
** or -1 when it cannot be converted or does not fit. */
int32_t rt_cs_sys_path(const char *path, char *out, int32_t cap);
int rt_cs_creat(const char *path, int pmode);
int rt_cs_open(const char *path, int flags);
int rt_cs_access(const char *path, int mode);
int rt_cs_stat(const char *path, struct _stat *buf);
int rt_cs_chdir(const char *path);
/* The working directory in the client code set into buf (RT_CS_CWD_BUF
** bytes): 0, or -1. */
int rt_cs_getcwd(char *buf);
/* Replaces each of the first count arguments (up to a null one) by a new
** converted copy (the caller's): 0; -1 when the locale cannot be readied
** or a conversion fails (locale error -23102). A null converter: 0. */
int32_t rt_cs_convert_argv(struct CvoConverter *cv, int32_t count, char **argv);
/* One byte (0..255) of client text read from a stream in the operating
** system's code set, or -1 (EOF; -23103 in the locale error for a
** character that cannot be converted); -406 without client state. */
int rt_cs_fgetc(FILE *stream);
int rt_cs_fgetc_state(FILE *stream, rt_thread_block_t *block);
/* fprintf with %S (and, in the _all forms, %s) arguments converted from
** the database to the client code set. Each conversion is printed with its
** own argument; '*', %n and unknown letters are printed as text and take
** none; %ld and the like are 32-bit. 0, or -1 for a null, empty or
** invalid format. */
int32_t rt_cs_vfprintf(FILE *stream, int32_t all, const char *format, va_list ap);
int32_t rt_cs_fprintf(FILE *stream, const char *format, ...);
int32_t rt_cs_fprintf_all(FILE *stream, const char *format, ...);
int32_t rt_cs_printf(const char *format, ...);
int32_t rt_cs_printf_all(const char *format, ...);
/* fprintf with the format and %s arguments converted from the client to
** the operating system's code set: the bytes printed, or -1. */
int32_t rt_os_fprintf(FILE *stream, const char *format, ...);

#endif
