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

#endif
