/*
** The smart large objects of the table-level restore: the work tables
** mvu_sblob_request, mvu_sblob_extent and mvu_sblob_lomap in dizazevo, the
** preparation of a handle's smart-blob columns, the record of each
** smart-blob value the column decoding meets (a request) and of each
** extent the large-object header pages list, the pages of a smart-blob
** space's header partition, the set-up before the space's data pages, the
** extent query, and the writer that puts each assembled piece into its
** object and the object's handle into every row naming it. (mvu_sblob_close,
** the end of a space's smart-blob restore, is declared in mvu_services.h,
** where the engine's page scan finds it.)
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_SBLOB_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_SBLOB_H

#include <cstddef>
#include <cstdint>

#include "kesprit/morvist/tablerestore/mvu_handle.h"
#include "sqlclient/types/rt_int8.h"

struct qrv_lo_create_spec_t;

/* Room of a smart-blob column's qualified name
** (db@server:"owner".table.column, each part at most 128 bytes and
** delimited or quoted, doubled quotes included). */
#define MVU_SBLOB_COLNAME_SIZE 1100

/* One smart-blob column of a handle's target (the handle's ah_sblobs holds
** the highest smart-blob column number + 1 entries, indexed by column
** number; entries of other columns stay empty). */
typedef struct mvu_sblob_info {
    struct qrv_lo_create_spec_t *spec;     /* large-object create specification */
    char colname[MVU_SBLOB_COLNAME_SIZE];  /* qualified name, "" none */
    char upd_name[MVU_AH_NAME_SIZE];       /* the update statement, "" none */
    char sel_name[MVU_AH_NAME_SIZE];       /* the select statement, "" none */
} mvu_sblob_info_t;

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

/* ---- beneath the entries above (the three source files of the smart
** large objects, the tests and the fuzz harness) ---- */

/* Directions of mvu_sblob_lomap_find. */
#define MVU_LOMAP_LEFT 4096
#define MVU_LOMAP_RIGHT 8192
/* Bit of the header's space word that suppresses the record of extents. */
#define MVU_SBLOB_NO_EXTENTS 0x10000000u

/* Where the header pages keep map pieces and record extents: the work
** tables (each entry as the call of the same name), or a store of the
** caller's. */
typedef struct mvu_sblob_store {
    int (*lomap_insert)(const char *kind, int32_t partnum, int32_t rowid, int32_t next_rowid, const uint8_t *data,
                        int32_t length);
    int (*lomap_find)(int32_t operation, int32_t partnum, int32_t *rowid, uint8_t **data, int32_t *length);
    int (*ext_insert)(int32_t space, int32_t chunk, int32_t sequence, const qrv_int8_t *oid, const qrv_int8_t *size,
                      int32_t ext_chunk, int32_t ext_offset, int32_t ext_size, const qrv_int8_t *lpage,
                      int32_t flags);
    int (*clean_extents)(void);
} mvu_sblob_store_t;
/* Sets the store; null gives back the work tables. */
void mvu_set_sblob_store(const mvu_sblob_store_t *store);

/* Stores one map piece or header (kind "SBHE" or "SBLM", 4 characters):
** 0 / -1. */
int mvu_sblob_lomap_insert(const char *kind, int32_t partnum, int32_t rowid, int32_t next_rowid, const uint8_t *data,
                           int32_t length);
/* MVU_LOMAP_LEFT: the piece whose next rowid is *rowid; MVU_LOMAP_RIGHT:
** the piece at *rowid. 0 with *rowid the piece's rowid and its bytes in
** *data (free()d by the caller, *length bytes); -1 when there is none or
** the lookup failed; another operation: "mvu_sblob_lomap_find: invalid
** operation", -1. */
int mvu_sblob_lomap_find(int32_t operation, int32_t partnum, int32_t *rowid, uint8_t **data, int32_t *length);
/* Deletes the extents whose object no request names: 0 / -1. */
int sblob_clean_extents(void);

/* Gathers the extents of the object whose header or map piece row (length
** bytes) was just stored at rowid of partnum: 0 when every piece was there
** and the extents were recorded; -1 while a piece is missing; -2 when the
** object is broken (reported, nothing recorded). */
int MVU_Sblob_lomap_merge(const uint8_t *row, int32_t length, uint32_t partnum, uint32_t rowid);
/* Records the extents of header (a "SBHE" row) from its count entries of
** 20 bytes: 0 / -1 (reported; none recorded). */
int MVU_Sblob_Next_Row(const uint8_t *header, int32_t count, const uint8_t *entries);

/* The request of the object key (object id, space, chunk, sequence) into
** *out: open 1 opens the cursor first (*count 0), else the next row is
** fetched (*count -1); after the first fetch *count is the fetch's row
** count. A request whose handle is not one of this run's is reported and
** passed over. 0, 100 when no request remains, or -1. */
int sb_get_request(const qrv_int8_t *oid, int32_t space, int32_t chunk, int32_t sequence,
                   mvu_sblob_request_row_t *out, int32_t *count, int open);
/* Writes the piece into the piece file of the current request and of
** every further request of the object (an external target): 0 / -1. */
int sb_write_sblob(const uint8_t *data, int64_t offset, int64_t length, int32_t *count);
/* The value kept in a request row for handle: the process id << 32 | the
** handle's number; and the live handle such a value names (null when it
** is another process's, or no command of this run has that handle). */
int64_t mvu_sblob_handle_key(const mvu_handle_t *handle);
mvu_handle_t *mvu_sblob_handle_of(int64_t key);
/* The piece-file name of column colno, partnum and rowid next to the
** external file name file into out (size bytes): 0, or -1 when it does
** not fit (nothing usable written). */
int mvu_sblob_piece_name(const char *file, int32_t colno, int32_t partnum, int32_t rowid, char *out, size_t size);
/* What an earlier run (not a restart) left for partition partnum, deleted
** once per process before the partition's pages are read, in a transaction
** of its own on the admin connection: forget_requests the requests of the
** table partition partnum and every extent one of them names (each run
** records its extents again from the header partition), forget_lomap the
** header rows and map pieces of the header partition partnum (nothing when
** another store than the work tables is set). Tables not made yet hold
** nothing. 0 / -1 (reported). */
int mvu_sblob_forget_requests(uint32_t partnum);
int mvu_sblob_forget_lomap(uint32_t partnum);
/* Forgets the piece files written so far (the next write of each creates
** it afresh) and the module state: for the tests, a new process. */
void mvu_sblob_reset(void);
/* The header pages' and the writer's parts of mvu_sblob_reset. */
void mvu_sblob_pages_reset(void);
void mvu_sblob_write_reset(void);

#endif
