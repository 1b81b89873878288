/*
** Chunk page bitmaps: for every chunk, the record of which 4,096-byte page
** units the archive scan has seen. One record per chunk, the same bytes in
** memory and in its file CHUNK_BM/c<n> under the working directory; at most
** the configured number of records (MV_CHUNK_LRUS) is held in memory, the one
** loaded first being written out and released to make room.
*/
#ifndef KESPRIT_MORVIST_ARCHIVE_ARC_CHUNK_H
#define KESPRIT_MORVIST_ARCHIVE_ARC_CHUNK_H

#include <cstddef>
#include <cstdint>

#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/archive/arc_reader.h"

struct arc_session;

/* The fixed part of a chunk map record; the bitmap of `nbytes` bytes follows
** at offset 344, then 7 zero bytes. */
typedef struct arc_chunk_map {
    chunk_desc_t desc;     /* the chunk's descriptor */
    uint32_t nbytes;       /* B = size in pages / 8 + 1 */
    uint32_t load_stamp;   /* sequence number of the last load from disk; 0 when new */
    uint32_t writes;       /* write count */
    uint32_t releases;     /* release count */
    uint32_t reads;        /* read count */
    int32_t marker;        /* -1 */
    char bars[16];         /* sixteen '|' */
} arc_chunk_map_t;

static_assert(sizeof(arc_chunk_map_t) == 344, "arc_chunk_map_t size");
static_assert(offsetof(arc_chunk_map_t, nbytes) == 304, "arc_chunk_map_t.nbytes");
static_assert(offsetof(arc_chunk_map_t, load_stamp) == 308, "arc_chunk_map_t.load_stamp");
static_assert(offsetof(arc_chunk_map_t, writes) == 312, "arc_chunk_map_t.writes");
static_assert(offsetof(arc_chunk_map_t, releases) == 316, "arc_chunk_map_t.releases");
static_assert(offsetof(arc_chunk_map_t, reads) == 320, "arc_chunk_map_t.reads");
static_assert(offsetof(arc_chunk_map_t, marker) == 324, "arc_chunk_map_t.marker");
static_assert(offsetof(arc_chunk_map_t, bars) == 328, "arc_chunk_map_t.bars");

#define ARC_CHUNK_MAP_FIXED 351       /* record length without the bitmap */
#define ARC_CHUNK_MAP_SLOTS 32766     /* chunk numbers 0 to 32765 */
#define ARC_CHUNK_OPEN 0x1            /* flag word: the chunk's map exists and is current */
#define ARC_CHUNK_AUTO_PATH "Automatic Chunk initialization"

/* The bitmap of a record. */
inline uint8_t *arc_chunk_bits(arc_chunk_map_t *m) { return (uint8_t *)m + sizeof(arc_chunk_map_t); }
/* The record length on disk: 351 + B. */
inline int64_t arc_chunk_map_length(const arc_chunk_map_t *m) { return ARC_CHUNK_MAP_FIXED + (int64_t)m->nbytes; }

/* Bit 0 is set while a reserve page or tape control page is being processed:
** chunk numbers above the highest known are then accepted. */
extern uint32_t arc_desc_loading;
/* The pipe-mode bits (low 4 bits of the pipe flags word): non-zero when the
** archive arrives through a pipe, where a page may come more than once. */
uint32_t arc_pipe_mode(void);

/* Scan statistics, printed by the end-of-run profile. */
#define ARC_SCAN_STATS 22
extern double arc_scan_stat[ARC_SCAN_STATS];
extern const char *const arc_scan_stat_name[ARC_SCAN_STATS];

/* Every operation below returns 0 on success and reports its failures in the
** message log. */

/* A new chunk's record and file (mode 0664), written out and released at
** once; an open chunk is left as it is. 0 or -1. */
int32_t arc_chunk_setup(const chunk_desc_t *desc);
/* Grows (never shrinks) and refreshes the chunk's record from desc and
** writes it out; the record, or null when memory runs out. */
arc_chunk_map_t *arc_chunk_realloc(const chunk_desc_t *desc);
/* Makes the chunk's record present, releasing the record loaded first when
** the in-memory set is full. 0 or -1. */
int32_t arc_getmap(int32_t chunk, struct arc_session *session);
/* Writes the record out and frees it; -1 (record kept) when the write fails,
** 0 also when there was no record. */
int32_t arc_putmap(int32_t chunk, struct arc_session *session);
/* Reads the record from its file into memory. 0 or -1. */
int32_t arc_readmap(int32_t chunk, struct arc_session *session);
/* Writes the record to its file from offset 0. 0 or -1. */
int32_t arc_writemap(int32_t chunk, struct arc_session *session);
/* Opens the chunk's map file read-write; the handle, or -1. */
int64_t arc_chunk_open(int32_t chunk, struct arc_session *session);
/* Marks the page units of one page as seen: 0; -1 bad chunk, page or load;
** -2 an unknown chunk outside descriptor loading; -10 a page seen twice
** (outside pipe mode). */
int32_t arc_mark_page(int32_t chunk, int32_t page);
/* Writes every record in memory to its file, keeping them. 0 or -1. */
int32_t arc_chunk_sync(struct arc_session *session);
/* Writes the scan statistics and each open chunk's counters to INFO/profile.<pid>. */
void arc_chunk_profile(struct arc_session *session);

/* Inspection: the record in memory (or null), the open bit, the number of
** records in memory. */
arc_chunk_map_t *arc_chunk_map(int32_t chunk);
int arc_chunk_is_open(int32_t chunk);
int32_t arc_chunk_maps_loaded(void);

#endif
