/*
** Message catalogs of the client runtime: the texts of error and message
** numbers, read from binary catalog files below the product directory's
** msg folder, with a per-thread cache of the open catalog, its last index
** block and the last text; the fixed texts used when the locale cannot be
** readied; and the path search that other data files of the runtime share.
** The common entries (msg_find_file, msg_get_for_state, msg_text_cached,
** msg_error_text) are declared in rt_core_calls.h.
**
** Catalog layout (big-endian): magic 0xFE68 (8-byte index entries: number
** int16, length uint16, offset uint32) or 0xFE69 (10-byte entries: number
** int32, length uint16, offset uint32), entry count int16, the index sorted
** by number, then the texts at the offsets the index gives.
*/
#ifndef SQLCLIENT_CORE_RT_MSGCAT_H
#define SQLCLIENT_CORE_RT_MSGCAT_H

#include <cstdint>
#include <cstdio>

#include "sqlclient/core/rt_thread.h"

#define MSG_MAGIC_SHORT 0xFE68
#define MSG_MAGIC_LONG 0xFE69

#define MSG_E_NOOPEN (-1227)   /* the catalog (or a stream on it) cannot be opened */
#define MSG_E_NOTFOUND (-1228) /* the number is not in the catalog */
#define MSG_E_NOTCAT (-1229)   /* not a catalog: bad magic, bad count, index past the end */
#define MSG_E_NOPATH (-1230)   /* no path for the catalog */
#define MSG_E_INDEX (-1231)    /* the index or a text cannot be read */
#define MSG_E_CUT (-1232)      /* the text was cut to the caller's buffer */
#define MSG_E_NOMEM (-1211)    /* no index block could be allocated */
#define MSG_E_NORANGE (-3)     /* msg_catalog_for: no range holds the number */

#define MSG_CANNOT_OPEN 32765
#define MSG_UNKNOWN 32766
#define MSG_RETRY_LANGUAGE "en_US.CP1252"

/* Text of number into buf (size bytes, terminated), in language (null: the
** thread's); block is the thread's. 0 with the text; -1232 when cut; else
** the failure code with a fixed, cannot-open or missing-number text in buf
** (none for 32765 and 32766 themselves, which give -1). */
int32_t msg_get_text(int32_t number, char *buf, int32_t size, int32_t *length, const char *language,
                     rt_thread_block_t *block);
/* msg_get_text for the calling thread; -406 without client state. */
int32_t msg_get_text_api(int32_t number, char *buf, int32_t size, int32_t *length, const char *language);
int32_t msg_get_text_api2(int32_t number, char *buf, int32_t size, int32_t *length, const char *language);
int32_t msg_get_text_state(int32_t number, char *buf, int32_t size, int32_t *length, const char *language,
                           rt_thread_block_t *block);
/* msg_get_text without a language for the calling thread; -406. */
int32_t msg_get_current(int32_t number, char *buf, int32_t size, int32_t *length);
/* msg_get_text_api without the length. */
int32_t msg_get_nolen(int32_t number, char *buf, int32_t size);

/* Finds number in its catalog (or the forced one): 0 with *fd positioned
** at the text and *length its length; else -1227 .. -1231 or -1211. The
** stream out is always set to null here (streams: msg_open_stream). */
int32_t msg_lookup(int32_t number, int32_t *length, FILE **stream, const char *language, int32_t *fd,
                   rt_thread_block_t *block);
/* Scans the count entries of the thread's index block for number: 0 with
** the descriptor seeked to the text, *fd and *length set; -1 no match;
** -1231 when the text lies outside the file or the seek fails. */
int32_t msg_block_scan(int32_t number, int32_t count, int32_t *length, int32_t *fd, rt_thread_block_t *block);
/* Binary search of the open catalog's index: 0 (as msg_block_scan), -1228
** not there, -1231 the index cannot be read. */
int32_t msg_index_search(int32_t number, int32_t *length, int32_t *fd, rt_thread_block_t *block);

/* A read stream ("rb") on the number's catalog positioned at its text, for
** the calling thread (*stream, closed by the caller): 0; -1227 when no
** stream can be made; a lookup code; -406. */
int32_t msg_open_stream(int32_t number, FILE **stream);
int32_t msg_open_stream_len(int32_t number, int32_t *length, FILE **stream);

/* The full path of name in the message directories for language (null: the
** thread's), into block's path buffer: the buffer (empty when no candidate
** is readable), or null when the path cannot fit. */
char *msg_path_build(const char *name, const char *language, rt_thread_block_t *block);

/* The catalog file of number (0 or more) in the table in force: 0 and the
** row's name; -3 and "os.qem" when no row holds it. *name is static. */
int32_t msg_catalog_for(int32_t number, const char **name);

/* The thread's 160-byte text cache holding the text of number; null
** without client state or when the cache cannot be allocated. */
char *msg_text_cached_state(int32_t number, rt_thread_block_t *block);

/* Every later lookup of the thread reads the catalog at path (a full path;
** null or empty drops the forced catalog). -406 without client state, -1
** when the path does not fit 275 characters; 0. */
int32_t msg_force_catalog(const char *path);
int32_t msg_force_catalog_state(const char *path, rt_thread_block_t *block);

/* The cannot-open text of number's catalog, and the missing-number text of
** number, into buf (size bytes, terminated). */
void msg_cannot_open_text_api(int32_t number, char *buf, int32_t size);
void msg_cannot_open_text(int32_t number, char *buf, int32_t size, rt_thread_block_t *block);
void msg_unknown_text(int32_t number, char *buf, int32_t size);

/* Closes the thread's catalog and drops its caches. */
void msg_catalog_close_api(void);
void msg_catalog_close(rt_thread_block_t *block);

/* 's' the server table, 'c' the client table: 0; other letters -1; -406. */
int32_t msg_select_table_api(int32_t letter);
int32_t msg_select_table(int32_t letter, rt_thread_block_t *block);

/* The fixed text of one of the nine codes used when the locale cannot be
** readied, or null. */
const char *msg_fixed_text(int32_t code);

/* 1 when fmt holds exactly one conversion, "%" followed by conv, besides
** "%%"; else 0. The texts of 32765 and 32766 serve as formats only then. */
int32_t msg_format_ok(const char *fmt, char conv);

#endif
