/*
** BYTE and TEXT locators and their files. A locator (loc_t) tells the
** runtime where a value's bytes are: a memory buffer, a file the program
** names, a file the program has opened, or the program's own functions.
** The transfer code opens a locator, reads or writes it piece by piece and
** closes it; the four locator operations hide the kind from it. Also the
** client file helpers (values received into or sent from plain files, and
** statement texts read from a file) and the temporary-file locators of a
** descriptor area.
**
** The layout of loc_t is the program's: programs fill it themselves, the
** NULL patterns reach null_ind at its fixed offset, and descriptor areas
** hold arrays of it.
*/
#ifndef SQLCLIENT_COMPLEX_RT_LOC_H
#define SQLCLIENT_COMPLEX_RT_LOC_H

#include <cstddef>
#include <cstdint>

#include "sqlclient/types/rt_types.h"

struct sqlda;
struct rt_thread_block_t;

/* Locator kinds. */
#define LOC_MEMORY 1
#define LOC_FILE_NAME 2
#define LOC_FILE_OPEN 3
#define LOC_USER 4

/* open_flags: the mode of the current open (read from the locator, that
** is send; write into it, that is receive), append when writing a file,
** read a file to its end when sending, and accept a smaller memory buffer
** when receiving. */
#define LOC_RONLY 0x01
#define LOC_WONLY 0x02
#define LOC_APPEND 0x04
#define LOC_USEALL 0x10
#define LOC_BUFSIZE_ACCEPT 0x20

/* mem_flags: the runtime allocated mem_buffer. */
#define LOC_ALLOC 0x01

/* The smallest memory buffer LOC_BUFSIZE_ACCEPT takes for a larger value. */
#define LOC_MIN_ACCEPT_BUFFER 112

/* The longest file name, trailing blanks cut. */
#define RT_FILE_NAME_MAX 260
/* A temporary file name slot of rt_loc_create_tempfiles. */
#define RT_TEMPNAME_SLOT 273

typedef struct loc_t {
    int16_t kind;
    union {
        struct {
            int32_t mem_size;   /* buffer size; -1: the runtime allocates */
            char *mem_buffer;
            char *mem_cursor;   /* next byte to read or write */
            int32_t mem_flags;  /* LOC_ALLOC */
        };
        struct {
            char *file_name;    /* kind 2 only */
            int32_t file_handle; /* -1 when closed */
            int32_t file_offset; /* end of the file when opened for appending */
        };
        uint8_t loc_kind_area[32];
    };
    int32_t null_ind;   /* -1 NULL; after a failed receiving open, the size needed */
    int32_t blob_type;  /* 11 BYTE, 12 TEXT */
    int32_t value_size; /* -1 unknown */
    int32_t last_status;
    void *user_data;
    int32_t bytes_moved;
    int32_t (*open_fn)(struct loc_t *loc, int32_t mode, int32_t size);
    int32_t (*close_fn)(struct loc_t *loc);
    int32_t (*read_fn)(struct loc_t *loc, char *buffer, int32_t length);
    int32_t (*write_fn)(struct loc_t *loc, char *buffer, int32_t length);
    int32_t open_flags;
} loc_t;

static_assert(offsetof(loc_t, mem_size) == 8, "loc_t kind part at 8");
static_assert(offsetof(loc_t, null_ind) == RT_LOC_NULL_IND_OFFSET, "loc_t null_ind offset");
static_assert(offsetof(loc_t, file_offset) == 20, "loc_t file part");

/* ---- the locator operations ----
** Each takes the locator and the calling thread's block (null: the calling
** thread), stores its code in last_status and records a failure as the
** thread's sqlcode (the callback failures -452 to -455 with the callback's
** result as the secondary code). 0, or -1. */

/* Prepares a transfer: mode 1 to read (send) the value, 2 to write
** (receive) it; size is the value's size when receiving. Memory receivers
** get a runtime buffer when mem_size is -1; -451 when the buffer cannot
** hold the value (null_ind then holds the size needed), -461 for a file
** that does not open, -452 for a failing open_fn, -450 an unknown kind. */
int32_t blob_loc_open(loc_t *loc, int32_t mode, int32_t size, rt_thread_block_t *block);
/* The next piece to send: at most length bytes (cut to what is left of
** value_size) into buffer, *nread bytes delivered (0 at the end, and on
** failure). -463 a file read, -454 a failing read_fn or one that reports
** more than it was asked for. */
int32_t blob_loc_read(loc_t *loc, char *buffer, int32_t length, int32_t *nread, rt_thread_block_t *block);
/* blob_loc_read of a memory locator without the copy: *at points at the
** next *nread bytes in the locator's buffer (at most length, cut as
** blob_loc_read cuts them), which count as read. -451 as blob_loc_read,
** -450 for a locator of another kind. */
int32_t blob_loc_read_span(loc_t *loc, int32_t length, const char **at, int32_t *nread, rt_thread_block_t *block);
/* The next received piece. -451 past value_size, or past the end of a
** memory buffer (with LOC_BUFSIZE_ACCEPT the buffer is first filled to its
** end, so the value is cut there); -464 a file that takes no more; -455. */
int32_t blob_loc_write(loc_t *loc, const char *buffer, int32_t length, rt_thread_block_t *block);
/* Ends a transfer: value_size becomes the bytes moved; a named file is
** closed (-462), close_fn called (-453). */
int32_t blob_loc_close(loc_t *loc, rt_thread_block_t *block);

/* ---- file helpers ---- */

/* Opens name (its trailing blanks cut) in binary mode: for reading
** read-only; otherwise read-write, created (permission 0600) or truncated.
** The descriptor, or -1 with sqlcode -466 (name empty or longer than 260
** bytes) or -461 (the open failed). */
int32_t rt_file_open(const char *name, int32_t for_reading);

/* Switches a descriptor from rt_file_open to text mode: from then on a
** carriage return followed by a line feed reads as the line feed alone,
** also when the pair is split between two reads. 0, or -1 without memory
** for the descriptor's state. */
int32_t rt_file_text_mode(int32_t fd);

/* Reads up to len bytes into buf: *nread (when given) gets the bytes
** delivered, 0 at the end of the file. In text mode that can be fewer than
** the file gave, never 0 before its end. 0, or -463 (*nread 0) when the
** read failed. */
int32_t rt_file_read(int32_t fd, void *buf, int32_t len, int32_t *nread);

/* Writes all len bytes, repeating after a short write: 0, or -464 when
** the file takes no more (or the write fails). */
int32_t rt_file_write(int32_t fd, const void *buf, int32_t len);

/* Closes the descriptor and forgets its mode: 0, or -462 when the close
** failed. */
int32_t rt_file_close(int32_t fd);

/* ---- temporary-file locators ---- */

/* Fills the next of the n locators for each BYTE or TEXT entry of area
** (at most sqld entries): kind 2 without a name, value_size -1, open flags
** 3. Locators left over get kind 2 and a null name. The number filled. */
int32_t rt_loc_prepare_files(loc_t *locs, int32_t n, struct sqlda *area);
/* Gives each of the n locators a new temporary file in TMP, TEMP or
** DBTEMP ("/tmp"), its name in slot i of names (n x 273 bytes), created
** new with permission 0600 and closed. 0, or -1 (no free name, a directory
** too long for the slot, a create that failed). */
int32_t rt_loc_create_tempfiles(loc_t *locs, int32_t n, char *names);
/* Removes the file of each of the n locators that names one; errors are
** ignored. n. */
int32_t rt_loc_remove_files(loc_t *locs, int32_t n);
/* Makes the template unique in place: in its last component the first run
** of 'N' becomes 'a's and the following run of 'X' the low digits of the
** process id. The template, or null when every name is taken. */
char *rt_mktemp(char *templ);
/* Steps a name rt_mktemp made to the next candidate; letters points at the
** first letter it filled: the second letter goes from 'a' to 'z', then
** back to 'a' with a step of the first. 0, or -1 when both letters have
** wrapped (no name left). */
int32_t rt_mktemp_next(char *letters);

#endif
