/*
** Row pieces and the requests that link them, as the table-level restore
** keeps them in memory and in its work tables mvu_tuple and mvu_request:
** one mvu_tuple_t per piece of a row (or of a BYTE/TEXT value) cut from an
** archived page, one mvu_request_t per piece still waiting for its right
** neighbour. The page flags of a piece decide its kind; a page of any
** other type gives no kind, so nothing built from it is stored.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_REQUEST_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_REQUEST_H

#include <cstdint>

struct arc_blob_dict;
struct row_dict;

/* State bits of a piece. */
#define MVU_TS_CONTINUES 0x10u  /* a continuation is still outstanding */
#define MVU_TS_COMPLETE 0x20u   /* no continuation outstanding */
#define MVU_TS_STORED 0x40u     /* a row of mvu_tuple */
#define MVU_TS_OWNED 0x80u      /* data is owned and must be freed */
#define MVU_TS_READY 0x100u     /* ready for output */
#define MVU_TS_REBUILT 0x800u   /* rebuilt to the current version */
#define MVU_TS_COMPRESSED 0x4000u

/* Page types (pg_flags & MVU_PAGE_TYPE_MASK). */
#define MVU_PAGE_TYPE_MASK 0x111Fu
#define MVU_PAGE_DATA 1u
#define MVU_PAGE_REMAINDER 9u
#define MVU_PAGE_PBLOB 11u

/* Piece kinds (the sm flags of a request). */
#define MVU_KIND_ROW 1
#define MVU_KIND_BLOB 2

/* One row piece; its first eight fields are a row of mvu_tuple. */
typedef struct mvu_tuple {
    uint32_t ptnum;              /* partnum of the piece */
    uint32_t rowid;              /* (logical page << 8) + slot */
    int32_t chunk;               /* chunk of its page */
    uint32_t page;               /* physical page offset of its page */
    uint16_t flags;              /* pg_flags of its page */
    int16_t version;             /* row version */
    uint16_t state;              /* MVU_TS_* */
    uint8_t *data;               /* piece or row bytes */
    int32_t length;              /* bytes in data */
    int32_t maxsize;             /* largest expanded row of the partition */
    uint8_t *expbuf;             /* expansion buffer of a compressed row */
    struct row_dict *expdict;    /* row dictionary of the fragment */
    struct arc_blob_dict *blobdicts; /* blob dictionaries of the fragment */
} mvu_tuple_t;

/* The handle's blob slots are allocated as 64-byte entries of this record. */
static_assert(sizeof(void *) != 8 || sizeof(mvu_tuple_t) == 64, "mvu_tuple_t is 64 bytes");

/* A link from a waiting piece (sm) to the piece it awaits (rq); the fields
** in the column order of mvu_request. */
typedef struct mvu_request {
    uint32_t sm_ptnum;
    uint32_t sm_rowid;
    int32_t sm_chunk;
    uint32_t sm_page;
    int16_t sm_flags;            /* the waiting piece's kind */
    uint32_t rq_ptnum;
    uint32_t rq_rowid;
} mvu_request_t;

/* The piece kind of page flags: MVU_KIND_ROW for data and remainder pages,
** MVU_KIND_BLOB for partition-blob pages, -1 for any other type. */
int mvu_piece_kind(uint16_t flags);

struct mvu_handle;
struct loc_t;

/* Where the row path keeps waiting pieces and delivers whole rows: the work
** tables and the insert cursor (each entry as the mvu_sqlcache.h call of
** the same name, and MVU_InsertNext), or a store of the caller's. */
typedef struct mvu_piece_store {
    int (*set_connection)(struct mvu_handle *handle);
    int (*insert_tuple)(mvu_tuple_t *t);
    int (*query_tuple)(mvu_tuple_t *t, int *found, struct loc_t *loc);
    int (*update_tuple)(mvu_tuple_t *t);
    int (*delete_tuple)(mvu_tuple_t *t);
    int (*insert_request)(mvu_request_t *r);
    int (*query_request)(mvu_request_t *r, int *found);
    int (*delete_request)(mvu_request_t *r);
    int (*transfer_request)(mvu_tuple_t *left, mvu_tuple_t *right, int32_t *count);
    int (*query_merge)(mvu_request_t *r, mvu_tuple_t *t, int direction, int *found);
    int (*insert_next)(struct mvu_handle *handle);
} mvu_piece_store_t;
/* Sets the store of the row path (row pieces and the BYTE/TEXT values of
** the column decoding); null gives back the work tables. */
void mvu_set_piece_store(const mvu_piece_store_t *store);
/* The store in use. */
const mvu_piece_store_t *mvu_piece_store(void);

/* Turns every used slot of one archived page (data, remainder or
** partition-blob page of a selected table, page_size bytes by its size
** code) into a row piece, keeps pieces in the work tables until their rows
** are whole and delivers each whole row. partnum is the table's partition,
** blob_partnum the partition of its partition-blob pages, logical_page the
** page's logical page number. 0, or -1 at the first failing slot (the page
** is saved as an error page); a page whose slot table or slots lie outside
** it fails before anything is read past it. */
int MVU_Next(struct mvu_handle *handle, uint32_t partnum, uint32_t blob_partnum, uint32_t partition_flags,
             uint32_t logical_page, int32_t maxsize, struct row_dict *expdict, struct arc_blob_dict *blobdicts,
             uint8_t *page);
/* Merges t with its stored neighbour in direction (MVU_MERGE_LEFT: the
** piece pointing at t; MVU_MERGE_RIGHT: the piece t points at): 0 (also when there is
** none; t is then unchanged), -1 (a cycle of forward rowids, a pair that
** cannot be merged, a row above 2^31 - 1 bytes, a failed statement). */
int MVU_MergeTuple(mvu_tuple_t *t, int direction);
/* The current row version of partnum from its version pages into the
** handle's source object: 0 / -1. */
int MVU_Getversion(uint32_t partnum, struct mvu_handle *handle);

#endif
