/*
** The smart large objects of the table-level restore as the target set-up
** sees them: the preparation of a handle's smart-blob columns, the record
** of each smart-blob value the column decoding meets, the pages of a
** smart-blob space and the release of a handle's smart-blob information.
** (mvu_sblob_close, the end of a space's smart-blob restore, is declared
** in mvu_services.h, where the engine's page scan finds it.)
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_SBLOB_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_SBLOB_H

#include <cstdint>

#include "kesprit/morvist/tablerestore/mvu_handle.h"
#include "sqlclient/types/rt_int8.h"

/* Prepares the smart-blob columns of handle's target (create
** specifications, the update and select statements): 0 / -1. */
int mvu_sblob_setup_table(mvu_handle_t *handle);
/* Records one smart-large-object value of a restored row (its partnum and
** rowid, the target column number, the smart blob's space, chunk and
** sequence numbers, its 12-byte object id) for the smart-blob restore of
** handle's target: 0 / -1. */
int mvu_name_sblob_insert(uint32_t partnum, uint32_t rowid, int32_t column, int32_t space, int32_t chunk,
                          int32_t sequence, const uint8_t *oid, mvu_handle_t *handle);
/* Creates the smart-blob work tables and the restore context while the
** name interface is set up: 0, or non-zero on failure. */
int mvu_name_sblob_init(void);
/* Frees the handle's smart-blob column information (create
** specifications and the column array) at the handle's close: 0 / -1. */
int mvu_sblob_free_info(mvu_handle_t *handle);
/* Takes one page of a smart-blob space (partnum, the partition flags, its
** logical page number) for the smart-blob restore: 0. */
int MVU_Sblob_Next(uint32_t partnum, uint32_t partition_flags, uint32_t logical_page, uint8_t *page);

/* ---- the smart-blob restore context, shared with the archive's page
** scan (which keeps its scan fields here) and the object writer ---- */

/* A request row as the object writer fetches it. */
typedef struct mvu_sblob_request_row {
    int32_t sb_id;
    int32_t partnum;
    int32_t rowid;
    int32_t colnum;
    mvu_handle_t *handle; /* the live handle the request names, or null */
} mvu_sblob_request_row_t;

/* A row of the extent query (sb_extent_cursor), in its column order. */
typedef struct mvu_sblob_extent_row {
    int32_t sp_id;
    int32_t sp_id_sbsnum;
    int32_t sp_id_chunknum;
    int32_t sp_id_seqnum;
    qrv_int8_t sp_oid;
    qrv_int8_t sp_sb_size;
    int32_t sp_ext_chunk;
    int32_t sp_ext_offset;
    int32_t sp_ext_size;
    qrv_int8_t sp_ext_lpage;
    int32_t sp_flags;
} mvu_sblob_extent_row_t;

/* The extents one chunk's control records announced. */
typedef struct mvu_sblob_chunk_extents {
    int32_t capacity; /* entries allocated */
    int32_t count;    /* entries held */
    uint8_t *entries; /* 8 bytes each: first page, page count (host order) */
    int64_t announced;
} mvu_sblob_chunk_extents_t;

typedef struct mvu_sblob_state {
    mvu_sblob_request_row_t request; /* the object writer's current request */
    mvu_sblob_extent_row_t extent;   /* the extent query's current row */
    int32_t extent_valid;            /* 1 while extent holds a fetched row */
    /* The page scan's fields. */
    int32_t skip;         /* data pages to pass over */
    int32_t consume;      /* data pages still to collect for the request */
    int32_t cur_chunk;    /* the chunk whose data pages are being read */
    int32_t ext_index;    /* the current extent of cur_chunk's list */
    int32_t page_index;   /* the page in that extent */
    uint8_t *buf;         /* collected object bytes */
    int64_t buf_capacity;
    int64_t buf_used;
    int32_t nchunks;      /* entries of chunks */
    mvu_sblob_chunk_extents_t *chunks; /* indexed by chunk number */
} mvu_sblob_state_t;

/* The process's restore context: null until mvu_name_sblob_init made it. */
mvu_sblob_state_t *mvu_sblob_state(void);

/* The set-up when the first chunk records of a smart-blob space come
** (flushing, statistics, extent clean-up, the request query): 0 / -1. */
int mvu_sblob_setup(void);

/* The extent query: flags 1 prepare and open it (one extent chunk when
** ext_chunk > 0, else all), 2 fetch one row into *into (the context's
** extent row when into is null), 4 close and free; flags may be ORed.
** 0, 100 when a fetch found no row, or -1. */
int sb_extent_cursor(int32_t flags, int32_t ext_chunk, mvu_sblob_extent_row_t *into);

/* Records one extent row (through its insert cursor): 0 / -1. */
int mvu_sblob_ext_insert(int32_t space, int32_t chunk, int32_t sequence, const qrv_int8_t *oid,
                         const qrv_int8_t *size, int32_t ext_chunk, int32_t ext_offset, int32_t ext_size,
                         const qrv_int8_t *lpage, int32_t flags);

/* Writes one assembled piece (length bytes at offset of the current
** extent's object) for every request of the object; partial 0 for an
** extent's first batch, 1 for later ones. 0, 100 when the object has no
** request, or -1. */
int sb_insert_sblob(const uint8_t *data, int64_t offset, int64_t length, int32_t partial);

#endif
