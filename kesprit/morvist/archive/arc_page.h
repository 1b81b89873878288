/*
** The server page as archives and reserve areas carry it: the 24-byte
** header, the size code, the slot table that grows down from the trailing
** timestamp, the page checksum, the volume control (PG_TAPE) pages and the
** checks of a physical archive's and a logical-log backup's volume header.
** Integers in a page are in the writing machine's order, which is the host's
** (little-endian) here; they are read with memcpy, never through a cast.
*/
#ifndef KESPRIT_MORVIST_ARCHIVE_ARC_PAGE_H
#define KESPRIT_MORVIST_ARCHIVE_ARC_PAGE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kesprit/morvist/archive/arc_device.h"

/* The page header. */
typedef struct page {
    uint32_t pg_pagenum;   /* page number within its chunk */
    uint16_t pg_chunk;     /* chunk number */
    uint16_t pg_cksum;     /* checksum */
    uint16_t pg_nslots;    /* low 11 bits slot count; high 5 bits page-size code */
    uint16_t pg_flags;     /* page type and flag bits */
    uint16_t pg_frptr;     /* offset of the first free byte */
    uint16_t pg_frcnt;     /* number of free bytes */
    uint32_t pg_next;      /* kind-dependent (continuation page, log id, ...) */
    uint32_t pg_prev;      /* kind-dependent (continuation count, ...) */
} page_t;

static_assert(sizeof(page_t) == 24, "page_t size");
static_assert(offsetof(page_t, pg_chunk) == 4, "page_t.pg_chunk");
static_assert(offsetof(page_t, pg_cksum) == 6, "page_t.pg_cksum");
static_assert(offsetof(page_t, pg_nslots) == 8, "page_t.pg_nslots");
static_assert(offsetof(page_t, pg_flags) == 10, "page_t.pg_flags");
static_assert(offsetof(page_t, pg_frptr) == 12, "page_t.pg_frptr");
static_assert(offsetof(page_t, pg_frcnt) == 14, "page_t.pg_frcnt");
static_assert(offsetof(page_t, pg_next) == 16, "page_t.pg_next");
static_assert(offsetof(page_t, pg_prev) == 20, "page_t.pg_prev");

#define PG_HEADER_SIZE 24
#define PG_MIN_SIZE 4096
#define PG_MAX_SIZE (4096 + 0xf800)  /* size code 31: 67,584 bytes */
#define PG_SLOT_MASK 0x07ffu
#define PG_SIZE_MASK 0xf800u
#define PG_LEN_MASK 0x3fffu          /* significant bits of a slot's length word */
#define PG_TAPE_PAGENUM 0xffffffffu
#define PG_TAPE_CHUNK 0xffffu
#define PG_UNIT 4096                 /* a chunk position is counted in these */

/* Field loads and stores at a byte offset, in host order. */
inline uint16_t pg_ld16(const uint8_t *p, size_t at)
{
    uint16_t v;
    memcpy(&v, p + at, 2);
    return v;
}
inline uint32_t pg_ld32(const uint8_t *p, size_t at)
{
    uint32_t v;
    memcpy(&v, p + at, 4);
    return v;
}
inline uint64_t pg_ld64(const uint8_t *p, size_t at)
{
    uint64_t v;
    memcpy(&v, p + at, 8);
    return v;
}
inline void pg_st16(uint8_t *p, size_t at, uint16_t v) { memcpy(p + at, &v, 2); }
inline void pg_st32(uint8_t *p, size_t at, uint32_t v) { memcpy(p + at, &v, 4); }
inline void pg_st64(uint8_t *p, size_t at, uint64_t v) { memcpy(p + at, &v, 8); }

/* Page size in bytes from the page's size code: 4,096 to 67,584. */
inline int32_t arc_pg_size(const uint8_t *page) { return (int32_t)(pg_ld16(page, 8) & PG_SIZE_MASK) + 4096; }
inline int32_t arc_pg_nslots(const uint8_t *page) { return (int32_t)(pg_ld16(page, 8) & PG_SLOT_MASK); }
inline uint16_t arc_pg_flags(const uint8_t *page) { return pg_ld16(page, 10); }
inline int32_t arc_pg_pagenum(const uint8_t *page) { return (int32_t)pg_ld32(page, 0); }
inline int32_t arc_pg_chunk(const uint8_t *page) { return (int32_t)pg_ld16(page, 4); }
/* The trailing timestamp of a page of size bytes. */
inline uint32_t arc_pg_timestamp(const uint8_t *page, int32_t size) { return pg_ld32(page, (size_t)size - 4); }
inline void arc_pg_set_timestamp(uint8_t *page, int32_t size, uint32_t ts) { pg_st32(page, (size_t)size - 4, ts); }

/* 1 when size is a page size that the size code expresses. */
int arc_pg_size_valid(int32_t size);

/*
** Our one check of a page's size code against the page size of the chunk or
** space the page belongs to (size: the size the page is read in). A code is
** believed only when it names exactly that size: 1. Any other code (a larger
** size, which would take the next page's bytes as this page's slot table or
** timestamp, or a smaller one, which would take them from the middle of the
** page), and a size that no code names, give 0; with a message class cls
** (not 0) the refusal is written as "Page C_P: size code N (S bytes) is not
** the WHOSE page size Z." with the chunk and page number given.
*/
int arc_pg_size_code_ok(const uint8_t *page, int32_t size, uint32_t cls = 0, const char *whose = "",
                        int32_t chunk = 0, int32_t pno = 0);

/*
** The 16-bit checksum of a page of size bytes: the XOR of the 16-bit words at
** offsets 0, 2 and 4 and of both halves of the trailer. The checksum field
** itself takes no part.
*/
uint16_t arc_page_checksum(const uint8_t *page, int32_t size);

/* 1 for a volume control page (page number all ones, chunk 0xFFFF). */
int arc_pg_is_tape(const uint8_t *page);

/*
** Slot s (from 1) of a page of size bytes: its record offset and length (low
** 14 bits). 0, or -1 when s is below 1 or its entry would lie in the header.
*/
int arc_pg_slot_entry(const uint8_t *page, int32_t size, int32_t s, int32_t *off, int32_t *len);
/*
** Slot s of a page whose slot count is honest: 0 with the record's offset
** and length when 1 <= s <= the slot count and the record lies wholly in the
** record area (after the header, before the slot table); -1 otherwise.
*/
int arc_pg_slot_record(const uint8_t *page, int32_t size, int32_t s, int32_t *off, int32_t *len);
/* 1 when the slot table of a page of size bytes fits after the header. */
int arc_pg_slots_fit(const uint8_t *page, int32_t size);

/*
** An empty page of size bytes (a valid page size): page number, chunk and
** flags set, no slots, free pointer after the header, free count to the
** trailer, timestamp 0. 0, or -1 for an invalid size.
*/
int arc_pg_init(uint8_t *page, int32_t size, uint32_t pagenum, uint16_t chunk, uint16_t flags);
/*
** Appends a record of len bytes at the free pointer and a slot for it; the
** free pointer, free count and slot count follow. The slot number, or -1 when
** the record and its slot do not fit (or the offset would not fit the signed
** 16-bit offset of a slot).
*/
int32_t arc_pg_add_slot(uint8_t *page, int32_t size, const void *rec, int32_t len);
/* Stores the checksum of a page of size bytes. */
void arc_pg_seal(uint8_t *page, int32_t size);

/* Volume-information slots of a volume header. */
#define ARC_VOL_SLOTS 11
#define ARC_VOL_TEXT 128
typedef struct arc_vol_info {
    char text[ARC_VOL_SLOTS + 1][ARC_VOL_TEXT]; /* slot i's bytes as text, [1] to [11] */
    int64_t value[ARC_VOL_SLOTS + 1];           /* slot i read as an integer */
    int32_t len[ARC_VOL_SLOTS + 1];             /* slot i's length */
} arc_vol_info_t;

/*
** Visits slots 1 to 11 of a volume header of size bytes: a slot with a
** non-zero offset must start after the header and end by the free pointer
** and before the slot table. Fills info; 0, or -1 at the first failing slot.
*/
int arc_vol_info_check(const uint8_t *page, int32_t size, arc_vol_info_t *info);

/*
** The physical archive's volume header against the handle (block size,
** expected volume number, blocks of the preceding volume); stores the tape
** size in the handle. 0 when it passes, -1 (reported) when it fails.
*/
int32_t arc_check_archive_header(gfd *fd, const uint8_t *page);
/*
** A logical-log backup's volume header against the handle and the backup date
** of the preceding log volume (kept for the process); stores the tape size,
** the remaining blocks and the volume number in the handle. 0 or -1.
*/
int32_t arc_check_log_header(gfd *fd, const uint8_t *page);
/* Forgets the backup date remembered from the preceding log volume. */
void arc_log_header_reset(void);

#endif
