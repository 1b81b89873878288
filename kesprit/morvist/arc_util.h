/*
** The engine's shared utilities (file and directory routines, the time text,
** bitmaps, sleeps) and the saved page files in the working directory's SAVE
** folder: single pages, archive control pages by storage space, and the
** listings of saved pages by prefix.
*/
#ifndef KESPRIT_MORVIST_ARC_UTIL_H
#define KESPRIT_MORVIST_ARC_UTIL_H

#include <cstdint>
#include <cstdio>

struct dbspace_desc;

/* Opens through the OS layer's NT_open (open(2)-style OS_O_* flags); the
** handle, or -1 with errno set. The mode is not used. */
int64_t arc_open(const char *path, int flags, int mode);
/* Opens a stream; a file created here gets read-write access for owner and
** group and read access for others (creation mask 2). Null with errno set. */
FILE *arc_fopen(const char *path, const char *mode);
/* Closes a stream when there is one; 0. */
int arc_fclose(FILE *stream);
/* 0 when the path exists, else -1. */
int arc_access(const char *path);
/* Creates a directory; 0, or -1 with errno set. The mode is not used. */
int arc_mkdir(const char *path, int mode);
/* Moves a file; 0, or the errno value of the failure. */
int arc_rename_file(const char *from, const char *to);
/* Removes a directory tree; 0, or -1 when any removal failed (each failure
** is reported in the message log). Links inside the tree are removed, never
** followed. */
int Remove_Directory(const char *path);
/* Remove_Directory, with "Unable to remove directory [%s]" on failure. */
int arc_remove_dir(const char *path);
/* Number of newline characters of a text file; -1 with errno ENOENT when it
** cannot be opened. */
int32_t arc_count_lines(const char *path);
/* Local time as "yyyy-mm-dd hh:mm:ss" in this thread's buffer, overwritten by
** the next call. */
const char *arc_time_string(int64_t t);

void arc_bit_set(uint8_t *map, uint32_t n);
void arc_bit_clear(uint8_t *map, uint32_t n);
/* Non-zero when bit n is set (the bit's value in its byte). */
int arc_bit_test(const uint8_t *map, uint32_t n);

/* 1 when two names denote the same table: owners (128 characters) when both
** are given, databases (32) when asked and both given, table names (128)
** always; case matters. */
int arc_same_table(int compare_db, const char *owner_a, const char *db_a, const char *table_a,
                   const char *owner_b, const char *db_b, const char *table_b);
/* Removes trailing blanks, newlines and tabs in place, never the first
** character; returns text, or "<NULL>" for none. */
const char *arc_trim_trailing(char *text);
/* Entry n of a storage space's log-position table (log id, position); both
** 0 when the space has no descriptor or n lies outside the record. */
void arc_dbspace_log_position(int32_t space, int32_t n, int32_t *id, int32_t *pos);
/* Accepts every page. */
int arc_page_slot_check(const void *page);
/* Copies characters until a blank or len, adding no terminator. */
void arc_copy_word(const char *src, int32_t len, char *dst);
void arc_sleep_hundredths(int32_t n);
void arc_sleep_tenths(int32_t n);
void arc_sleep_seconds(int32_t n);

/* Saved page files. */
#define ARC_SAVE_DIR "SAVE"
#define ARC_PAGE_SIZE_DEFAULT 4096

/*
** Writes len bytes to a new file. With OS_O_APPEND or OS_O_TRUNC among flags
** the path is used as given; otherwise a name in use gets ".1", ".2", ...
** until one is free. Returns len, or -1 (reported in the message log).
*/
int32_t arc_sv_write_file(const char *path, const void *buf, int32_t len, int flags);
int32_t arc_sv_append_page(const char *path, const void *page, int32_t len);
/* A new buffer (free()) of exactly len bytes read from path, or null. */
uint8_t *arc_sv_read_file(const char *path, int32_t len);
/* Saves a page (the current page size) under a two-letter prefix as
** SAVE/prefix.chunk_page; the prefix "AC" hands it to arc_save_control_page.
** Result of the write, or -1. */
int32_t arc_save_page(const char *prefix, void *page, int flags);
/* Reads SAVE/prefix.chunk_page (4,096 bytes for "TP", else the current page
** size) into a new buffer, or null. */
uint8_t *arc_read_saved_page(const char *prefix, int32_t chunk, int32_t pagenum);
/* An archive control page of buflen bytes: kept by storage space (flag
** 0x4000) or by its flags. A storage space's first page sets the current page
** size, which must not exceed buflen. 0 or -1. */
int32_t arc_save_control_page(uint8_t *page, int32_t buflen);
int32_t arc_tcp_dbs_pg_save(uint8_t *page, int32_t buflen);
/* What a storage space's first archive control page says of the space. */
typedef struct arc_tcp_space {
    int32_t number;   /* the space's number */
    int32_t flags;    /* its descriptor flags (DBS_F_BLOB a blob space) */
    int32_t pagesize; /* its page size (a blob space's: its blobpage size) */
    int32_t step;     /* the size its pages are read in: 4,096 in a blob space,
                      ** whose blobpages go by 4 KB units, else its page size */
} arc_tcp_space_t;
/*
** Reads the space a run's first archive control page describes (the page
** read in size bytes, of the buflen that hold it) into *out: the one reading
** of it for the page scan and the find run. The space number, or -1 for a
** page that does not describe a space (a slot missing, a number outside the
** table, or a step that is no page size or exceeds buflen), written with the
** message class cls unless it is 0.
*/
int32_t arc_tcp_space_of(const uint8_t *page, int32_t size, int32_t buflen, uint32_t cls, arc_tcp_space_t *out);
/* Appends a control page met outside a storage space's run to SAVE/UK. */
int32_t arc_save_unknown_page(const void *page);
/* The log id kept from the first control page of the current run. */
int32_t arc_tcp_log_id(void);
void arc_tcp_log_id_set(int32_t id);
/* The saved control pages of a storage space (first: flags 0x4010, else
** 0x4020), page after page in a new buffer (free()), or null. */
uint8_t *arc_tcp_dbs_pg_get(int32_t space, int first);
/* Clears the control-page scan state (no current storage space). */
void arc_tcp_reset(void);
/* A restarted scan goes on inside the storage space whose run of control
** pages the earlier run saved the first of but not the last: that first
** page makes the space current again (with its page size). 0, also when
** no space was open; -1 when its first page cannot be used (reported). */
int32_t arc_tcp_resume(void);
/* A listing of the saved files whose names begin with prefix, open for
** reading, or null. */
FILE *arc_sv_list_files(const char *prefix);
/* The next listed page in a new buffer (current page size), or null. */
uint8_t *arc_sv_read_listed_page(FILE *listing);

#endif
