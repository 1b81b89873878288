/*
** The find file (the pages a run should copy out of an archive), the find
** run and its write-back of found pages into chunk files, and the results
** file a run from a pipe leaves for the program that started it.
*/
#ifndef KESPRIT_MORVIST_ARCHIVE_ARC_FIND_H
#define KESPRIT_MORVIST_ARCHIVE_ARC_FIND_H

#include <cstdint>

#include "kesprit/morvist/arc_util.h"

/* One run of pages of the find file; 272 bytes. */
typedef struct arc_find_extent {
    int32_t chunk;
    int32_t first;
    int32_t count;
    char name[260];
} arc_find_extent_t;

/* Extents arc_find_file_read returned last. */
extern int32_t arc_find_count;

/*
** Reads the find file (MV_FIND_FILE): one line "chunk first count" per run,
** numbers in decimal, 0x hexadecimal or 0 octal; chunk 1 to 32,766, first
** page 0 or more, a positive count, the run ending below 2^31. A new array
** (free() it) with its length in arc_find_count, or null after the error
** ("Unable to open find file", "Configuration file format error", or an
** allocation failure).
*/
arc_find_extent_t *arc_find_file_read(void);

/*
** 1 when the page lies in one of the count extents, else 0. Sets the current
** page size from the page's size code first. The last extent hit is tried
** first, as the pages of a run come one after another.
*/
int32_t arc_find_extent_match(const uint8_t *page, const arc_find_extent_t *extents, int32_t count);

/* Appends "chunk page 1" to the find file; 0, or -1 after the error. */
int32_t arc_find_file_add(int32_t chunk, int32_t page);

/*
** The find run: reads every volume of the current device and copies each
** page that lies in an extent of the find file: with MV_EMR 52 straight
** back into its chunk (arc_emr_buffer_page), else appended to FIND.c_p in
** the working directory. Pages are stepped by their own size code, but a
** blob space by 4 KB units, a blobpage's units passed over whole (its data
** units carry no page header). A page for the write-back must take the
** bytes its size code gives: a unit of a blob space coded otherwise is
** "Bad page number c_p" and not buffered. Ends with "Pages found:". 0
** (failures are reported in the message log).
*/
int32_t arc_find_file_scan(void);

/*
** The find run's walk of the blocks it reads, one block at a time. What it
** keeps from block to block: the storage space being read, known from its
** first control page as the page scan knows it (arc_tcp_space_of), and in a
** blob space the units of a blobpage still to pass over (a blobpage may go
** on in the next block).
*/
typedef struct arc_find_walk {
    arc_tcp_space_t space; /* the space read, while in_space */
    int32_t in_space;
    int64_t blob_left;     /* units of a blobpage still to pass over */
} arc_find_walk_t;

/* A walk before the first block (no space being read). */
void arc_find_walk_reset(arc_find_walk_t *walk);

/* A found page and the bytes it takes (size, never past its block). */
typedef void (*arc_find_found_fn)(const uint8_t *page, int32_t size, void *ctx);

/*
** Walks one block of n bytes: counts each step as a run page, steps by each
** page's own size code, but in a blob space by 4 KB units, passing a
** blobpage's units over whole (its data units carry no page header, its
** header says how many there are); a control page with pg_flags 0x20 ends
** the block, and so does a page that says it is longer than the bytes left.
** Every page that lies in one of the count extents goes to found (when not
** null) with ctx. The number of pages found.
*/
int64_t arc_find_walk_block(arc_find_walk_t *walk, const uint8_t *buf, int32_t n, const arc_find_extent_t *ext,
                            int32_t count, arc_find_found_fn found, void *ctx);

/*
** Takes a found page (whole, its size from its size code) into the
** write-back run: a page that continues the run (same chunk and page size,
** the next page, room left in the 512 KB buffer) is appended; any other
** first writes the run out. page null writes out the run held and then
** flushes and closes every chunk opened (the end of a find run).
** 0; else the result of arc_emr_write_run, or -1 for no memory or a failed
** flush.
*/
int32_t arc_emr_buffer_page(const uint8_t *page);

/*
** Writes count pages held in run (the first carries the chunk and the page
** number; the pages are of its size) into the chunk at (chunk offset + page
** number) x 4096. The pages of a chunk are of its page size, those of a
** chunk of a blob space 4 KB (its free-map and bitmap pages, whatever its
** blobpage size). 0; -1 a chunk or page number outside the chunk, pages not
** of the chunk's page size, no chunk descriptor or no memory; -2 a chunk not
** allowed by MV_EMR_CHUNK; -3 the chunk could not be opened; -4 the seek
** failed; -5 the write failed. Nothing is written unless 0.
*/
int32_t arc_emr_write_run(const uint8_t *run, int32_t count);

/* Forgets the write-back run and closes the chunks without flushing (tests). */
void arc_emr_reset(void);

#endif
