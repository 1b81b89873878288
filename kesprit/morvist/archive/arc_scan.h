/*
** The page scan: every page the archive read loop meets goes to
** arc_page_scan, which counts it by type, marks it in its chunk's page map,
** saves what the later checks need (partition, reserve, chunk free-list,
** blob free-map and archive control pages) and, in table-restore mode, hands
** pages to the table extraction. Blobpages of a blob space, which span
** several 4 KB units, are followed by a small machine of their own; the pages
** of a smart-blob space are counted by the smart-blob check. Also here: the
** checks of blob chunks after the scan.
*/
#ifndef KESPRIT_MORVIST_ARCHIVE_ARC_SCAN_H
#define KESPRIT_MORVIST_ARCHIVE_ARC_SCAN_H

#include <cstdint>

#include "kesprit/morvist/archive/arc_chunk.h"

struct qrv_int8_t;

struct arc_session;

/* Statistic numbers (arc_scan_stat[]). */
enum {
    ARC_ST_TOTAL = 0, ARC_ST_DATA = 1, ARC_ST_INDEX = 2, ARC_ST_SBLOB = 3, ARC_ST_BLOBSPACE = 4,
    ARC_ST_PARTITION = 5, ARC_ST_FREELIST = 6, ARC_ST_RESERVE = 7, ARC_ST_BITMAP = 8, ARC_ST_BLOB_BITMAP = 9,
    ARC_ST_BLOB_FREEMAP = 10, ARC_ST_OTHER = 11, ARC_ST_AFTER = 12, ARC_ST_AFTER_PARTITION = 19,
    ARC_ST_PARTITION_ZERO = 20, ARC_ST_ZERO = 21
};

/*
** One page of the archive; len is the number of bytes that hold it (the rest
** of its block). A page whose size code asks for more than len is reported
** and skipped, like any page that fails a check. 0 in general; for an archive
** control page its pg_flags (0x100 when that flag is set).
*/
int32_t arc_page_scan(uint8_t *page, int32_t len, struct arc_session *session);

/* One 4 KB unit of a blob space (len >= 4096): 1 when it was taken as part
** of a blobpage, else 0. */
int32_t arc_blob_page(const uint8_t *page, int32_t len);
/*
** The first 4 KB unit of a blobpage (type 12) in a blob space of blobpages
** of want bytes: the units the blobpage takes, its 40-byte header included
** (1 or more). 0 for a unit that begins no blobpage; a header that fails a
** check begins none either: -1 its blobpage size is not want, -2 its bytes
** used are negative, -3 not below its size. The one reading of a blobpage
** header, for the page scan's blob machine and the find run.
*/
int64_t arc_blob_header_units(const uint8_t *page, int32_t want);
/* Forgets the blobpage in progress and the previous header. */
void arc_blob_state_reset(void);
/* 1 when no entry of a blob free-map page is in use. */
int arc_bfree_all_free(const uint8_t *page);
/* After the scan: the blob chunks' overhead pages and the saved free-map
** pages against the chunk maps. 0, or minus the failures. */
int32_t arc_blob_chunks_check(struct arc_session *session);
int32_t arc_blob_overhead_check(struct arc_session *session);
int32_t arc_blob_chunk_overhead(arc_chunk_map_t *map);
int32_t arc_bfree_page_check(const uint8_t *page, struct arc_session *session);
/* A blob address (chunk << 32 | blob page index) to its chunk and page. 0 or -1. */
int32_t arc_blob_addr_to_page(uint64_t addr, int64_t *page, int32_t *chunk);

/* Compression state of the dbspace being read: 1 its compression partition
** is expected, 2 handed on, 4 no compressed fragment before a data page. */
extern int32_t arc_compress_state;
/* Saved copy of the dbspace's compression partition page, or null. */
extern uint8_t *arc_compress_page;
/* The table extraction's context handed to the page callbacks. */
extern void *arc_unl_context;

/* Page callbacks of table-restore mode. */
int arc_unl_blob_page(void *ctx, uint8_t *page);
int arc_unl_index_page(void *ctx, uint8_t *page);
int arc_unl_reserve_page(void *ctx, uint8_t *page);
int arc_unl_tape_page(void *ctx, uint8_t *page);
int arc_unl_ignore_page(void *ctx, uint8_t *page);
int arc_unl_any_partition_page(void *ctx, uint8_t *page);
int arc_unl_other_page(void *ctx, uint8_t *page);

/* ---- smart-blob pages ---- */

/* A smart-blob control record: an archive control page whose pg_flags
** without 0x40 is 0x8014. */
int arc_sblob_is_record(const uint8_t *page);
/*
** A page met while a smart-blob space is read (len bytes hold it): 0 not
** taken; 1 a control record, 2 a data page; a damaged or unknown record is
** reported and taken (1 in table-restore mode, -1 otherwise).
*/
int32_t arc_sblob_check_page(const uint8_t *page, int32_t len);
/* The counting of a validation: as arc_sblob_check_page. */
int32_t arc_sblob_count_page(const uint8_t *page, int32_t len);
/* The table extraction's following of smart-blob pages: 0 not taken, else
** the taken-code (1 record, 2 data page), -1 failure. */
int32_t arc_scan_sblobs(const uint8_t *page, int32_t len, int32_t *taken);
/* Forgets the announced pages and open sections. */
void arc_sblob_state_reset(void);
/* Pages still announced for counting. */
int64_t arc_sblob_announced(void);

/* ---- the table extraction's following of smart-blob pages ---- */

struct mvu_sblob_state;
struct mvu_sblob_extent_row;

/*
** Adds n announced extents (8 bytes each: first page, page count, host
** order) to chunk's extent list in the smart-blob restore context, and
** pages to the chunk's announced total. 0; 12 out of memory; -1 no context
** or a chunk number outside 1 .. the highest known.
*/
int32_t arc_sblob_add_extents(int32_t chunk, const uint8_t *entries, int32_t n, int64_t pages);
/* One data page of the current chunk (len bytes hold it): passed over,
** collected for the current extent row, or the start of one. 0. */
int32_t arc_sblob_page(const uint8_t *page, int32_t len);
/* Collects one data page of the current extent row and hands the object's
** bytes to the object writer in parts of at most the part limit. 0 more
** pages wanted; 12 out of memory; 100 the extent row is finished or given
** up (the next row is fetched). */
int32_t save_sblob_page(const uint8_t *page, int32_t len);
/* Frees the context's per-chunk extent lists and data buffer and clears
** the page scan's fields (the restore context's close calls it). */
void arc_sblob_release(struct mvu_sblob_state *ctx);

/*
** What the smart-blob page scan calls of the smart-blob restore; by default
** the table-level restore's own entries. Tests and the fuzzing harness that
** run the page following without a server set their own (null restores the
** defaults). Only the page scan's thread uses them.
*/
typedef struct arc_sblob_hooks {
    struct mvu_sblob_state *(*state)(void);
    int (*setup)(void);
    int (*extent_cursor)(int32_t flags, int32_t ext_chunk, struct mvu_sblob_extent_row *into);
    int (*close)(int flags);
    int (*insert)(const uint8_t *data, int64_t offset, int64_t length, int32_t partial);
} arc_sblob_hooks_t;
void arc_sblob_set_hooks(const arc_sblob_hooks_t *hooks);
/* The most bytes collected before a part is handed on (102,400,000 unless
** set here or lowered by MV_SBLOB_PART_BYTES in the environment; never
** below one page's data). 0 or less drops the value set. */
#define ARC_SBLOB_PART_LIMIT 102400000
void arc_sblob_set_part_limit(int64_t bytes);

/* The signed 64-bit value of an INT8 (its low and high words times its
** sign). */
int64_t arc_int8_to_bigint(const struct qrv_int8_t *value);
/* Stores v into *out: sign -1 and the absolute value when negative. */
void arc_bigint_to_int8(int64_t v, struct qrv_int8_t *out);
/* The index (from 1) of the extent (count pairs of chunk, offset) that
** comes first in dbspace's chunk chain (walked for at most 32,765 chunks),
** or -1 (no such dbspace, or no extent in its chain). */
int32_t arc_sblob_first_extent(int32_t dbspace, int32_t count, const int32_t *extents);

#endif
