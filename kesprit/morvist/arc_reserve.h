/*
** The server's storage as the reserve pages describe it: the chunk,
** storage-space and log-file descriptors, the checkpoint record and the copy
** of page zero, and the four engine-wide descriptor tables that hold them.
** Records are kept in memory in the newest layout; the reserve-page reader
** converts older ones when it stores them.
*/
#ifndef KESPRIT_MORVIST_ARC_RESERVE_H
#define KESPRIT_MORVIST_ARC_RESERVE_H

#include <cstddef>
#include <cstdint>

/* One chunk (primary or mirror). */
typedef struct chunk_desc {
    int32_t tag;           /* -29 in records converted from the oldest layout */
    int16_t chknum;        /* "Chunk number" */
    int16_t nxchunk;       /* "Next chunk in DBspace"; 0 ends the chain */
    int32_t size;          /* "Chunk size" in pages */
    int32_t carried12;     /* -1 in records converted from the oldest layout */
    int32_t nfree;         /* free pages, or the log id of creation with flag 0x200 */
    int32_t overhead;      /* "Overhead" */
    int64_t offset;        /* "Chunk offset", in units of 4,096 bytes */
    int32_t flags;         /* "Flags" */
    uint16_t pagesize;     /* page size in bytes */
    int16_t dbsnum;        /* "DBspace number" */
    int16_t namlen;        /* "Chunk name length" */
    char path[262];        /* "Chunk path", zero-terminated within the field */
} chunk_desc_t;

static_assert(sizeof(chunk_desc_t) == 304, "chunk_desc_t size");
static_assert(offsetof(chunk_desc_t, chknum) == 4, "chunk_desc_t.chknum");
static_assert(offsetof(chunk_desc_t, nfree) == 16, "chunk_desc_t.nfree");
static_assert(offsetof(chunk_desc_t, offset) == 24, "chunk_desc_t.offset");
static_assert(offsetof(chunk_desc_t, flags) == 32, "chunk_desc_t.flags");
static_assert(offsetof(chunk_desc_t, pagesize) == 36, "chunk_desc_t.pagesize");
static_assert(offsetof(chunk_desc_t, dbsnum) == 38, "chunk_desc_t.dbsnum");
static_assert(offsetof(chunk_desc_t, namlen) == 40, "chunk_desc_t.namlen");
static_assert(offsetof(chunk_desc_t, path) == 42, "chunk_desc_t.path");

#define CHUNK_F_LOGID 0x200 /* nfree holds the log id of the chunk's creation */

/* One storage space; the same bytes in memory and in the reserve page. */
typedef struct dbspace_desc {
    int32_t number;        /* "DBspace number" */
    int32_t flags;         /* "Flags" */
    int32_t fchunk;        /* "First chunk" */
    int32_t nchunks;       /* "Number of chunks" */
    int32_t created;       /* "Date/Time created", seconds since 1970 */
    int32_t carried20[2];
    int32_t pagesize;      /* page size in bytes */
    int32_t carried32[3];
    int32_t logpos[21];    /* entries of 16 bytes from offset 44: log id, log position */
    char name[18];         /* "Name" */
    char carried146[110];
    char owner[8];         /* "Owner" */
    char carried264[24];
} dbspace_desc_t;

static_assert(sizeof(dbspace_desc_t) == 288, "dbspace_desc_t size");
static_assert(offsetof(dbspace_desc_t, created) == 16, "dbspace_desc_t.created");
static_assert(offsetof(dbspace_desc_t, pagesize) == 28, "dbspace_desc_t.pagesize");
static_assert(offsetof(dbspace_desc_t, logpos) == 44, "dbspace_desc_t.logpos");
static_assert(offsetof(dbspace_desc_t, name) == 128, "dbspace_desc_t.name");
static_assert(offsetof(dbspace_desc_t, owner) == 256, "dbspace_desc_t.owner");

#define DBS_F_BLOB 0x10         /* the space holds blob pages */
#define DBS_LOGID_OFFSET 92     /* receives the log id kept from the space's first control page */

/* One logical-log file. */
typedef struct logfile {
    int64_t lead;          /* left zero by the reader */
    int16_t number;        /* "Log file number" */
    uint16_t flags;        /* "Log file flags" */
    int32_t word12;        /* left zero by the reader */
    int32_t carried16;
    int32_t carried20;
    int32_t id;            /* log id */
    int32_t fpage;         /* first page */
    int32_t chunk;         /* chunk number */
    int32_t size;          /* "Log size" in pages */
    int32_t used;          /* "Number pages used" */
    int32_t further[5];
} logfile_t;

static_assert(sizeof(logfile_t) == 64, "logfile_t size");
static_assert(offsetof(logfile_t, number) == 8, "logfile_t.number");
static_assert(offsetof(logfile_t, carried16) == 16, "logfile_t.carried16");
static_assert(offsetof(logfile_t, id) == 24, "logfile_t.id");
static_assert(offsetof(logfile_t, used) == 40, "logfile_t.used");

/* The checkpoint record, in the layout of format version 15 and later. */
typedef struct arc_checkpoint {
    int32_t carried0;
    int32_t carried4;
    int32_t plog_page;     /* physical log: first page */
    int32_t plog_chunk;    /* physical log: chunk number */
    int32_t plog_size;     /* physical log: size in pages */
    int32_t carried20;
    int32_t kept_logid;    /* the log-file entry that the page restore leaves intact */
    int32_t carried28;
    int32_t converted;     /* 1 in records converted from an older layout */
    int32_t carried36[3];
} arc_checkpoint_t;

static_assert(sizeof(arc_checkpoint_t) == 48, "arc_checkpoint_t size");
static_assert(offsetof(arc_checkpoint_t, kept_logid) == 24, "arc_checkpoint_t.kept_logid");

#define ARC_ZERO_PAGE_SIZE 276
#define ARC_ZERO_PAGE_VERSION_OFFSET 92 /* the server's page-format version */

/* Table sizes; an entry's index is the record's number. */
#define ARC_MAX_CHUNKS 32767     /* chunk numbers 1 to 32,766 */
#define ARC_MAX_DBSPACES 2048    /* storage-space numbers 1 to 2,047 */
#define ARC_MAX_LOGFILES 32768   /* log numbers 1 to 32,767 */

extern chunk_desc_t *arc_chunk_table[ARC_MAX_CHUNKS];
extern chunk_desc_t *arc_mirror_table[ARC_MAX_CHUNKS];
extern dbspace_desc_t *arc_dbspace_table[ARC_MAX_DBSPACES];
extern logfile_t *arc_logfile_table[ARC_MAX_LOGFILES];
extern arc_checkpoint_t arc_checkpoint;
extern uint8_t arc_zero_page[ARC_ZERO_PAGE_SIZE];

/* Empties the four tables, releasing any record they hold (engine start). */
void arc_clear_tables(void);
/* Releases every record of the four tables and empties them (end of run). */
void arc_free_tables(void);
/* Releases the records of the first count entries of table and zeroes them. */
void arc_table_free(void **table, int32_t count);

/* The storage-space descriptor of a number, or null (out of range or absent). */
dbspace_desc_t *arc_dbspace_get(int32_t number);

/* ---- The reserve-page reader ---- */

struct arc_session;

/* Base reserve pages: page zero, then two copies of each kind. */
#define ARC_RSV_PAGE_ZERO 0
#define ARC_RSV_CHECKPOINT 2     /* and 3: checkpoint record and log files */
#define ARC_RSV_DBSPACES 4       /* and 5 */
#define ARC_RSV_CHUNKS 6         /* and 7: primary chunks */
#define ARC_RSV_MIRRORS 8        /* and 9: mirror chunks */
#define ARC_RSV_LAST_BASE 9
#define ARC_RSV_SIZE 4096        /* reserve pages are read 4,096 bytes at a time */
#define ARC_RSV_ZERO_OFFSET 24   /* page zero's kept bytes, and the checkpoint record */

/* Stored record sizes by format version. */
#define ARC_CKPT_V12_SIZE 40     /* version 12 or lower */
#define ARC_CKPT_V14_SIZE 44     /* versions 13 and 14 */
#define ARC_CHUNK_V12_HEAD 24    /* path follows at 24 */
#define ARC_CHUNK_V13_HEAD 40    /* path follows at 40 */
#define ARC_CHUNK_V14_HEAD 42    /* path follows at 42 */
#define ARC_LOGFILE_OLD_SIZE 32  /* below version 8: page address at 20 */
#define ARC_LOGFILE_ADDR_SIZE 28 /* page address at 16 */
#define ARC_LOGFILE_SIZE 32      /* first page at 16, chunk at 20 */
#define ARC_CHUNK_V12_TAG (-29)

/* The server's page-format version, from the copy of page zero (0 before it). */
int32_t arc_page_format_version(void);

/*
** Takes one reserve page of at most buflen bytes (its size code must not ask
** for more) into the descriptor tables: page zero is copied; of the two base
** copies of a kind the newer wins and empties what the older filled;
** continuation pages add to their kind. Slots whose record lies outside the
** page's record area are passed over with an error line.
** 0 (also for a page it ignores or refuses), -1 when a record cannot be
** allocated.
*/
int32_t arc_reserve_page(const uint8_t *page, int32_t buflen);
/* Forgets which base copies were taken and their continuation ranges. */
void arc_reserve_state_reset(void);
/*
** After the last reserve page: 0 when every continuation page that the base
** copies in use announce (words 16 and 20) was taken; -1 with one error line
** per kind naming its first missing page, when the pages ended early.
*/
int32_t arc_reserve_continuations_check(void);

/*
** Decoders of one slot of a reserve page of size bytes into the in-memory
** layout, by format version. 0 with *out filled; -1 (with an error line)
** when the slot's record lies outside the page's record area.
** arc_logfile_slot_read also gives 1, quietly, for a last slot of length 8,
** which holds no log-file entry.
*/
int32_t arc_chunk_slot_read(const uint8_t *page, int32_t size, int32_t slot, int32_t version,
                            chunk_desc_t *out);
int32_t arc_logfile_slot_read(const uint8_t *page, int32_t size, int32_t slot, int32_t version,
                              logfile_t *out);
/* The checkpoint record stored at offset 24 of a page of size bytes. */
int32_t arc_checkpoint_read(const uint8_t *page, int32_t size, int32_t version, arc_checkpoint_t *out);
/* Conversions of stored records of len bytes (missing bytes read as 0). */
void arc_chunk_from_v12(const uint8_t *rec, int32_t len, chunk_desc_t *out);
void arc_chunk_from_v13(const uint8_t *rec, int32_t len, chunk_desc_t *out);
void arc_checkpoint_from_v12(const uint8_t *rec, arc_checkpoint_t *out);
void arc_checkpoint_from_v14(const uint8_t *rec, arc_checkpoint_t *out);

/*
** Unless chunk information was read already, checks that the saved reserve
** pages 0 to 11 of chunk 1 (prefix "RS") are all in SAVE; 0, or -1 with one
** error line per missing page.
*/
int32_t arc_reserve_pages_check(void);
/*
** Walks the chunk free-list pages of a storage space's chunks, from its first
** chunk along "Next chunk in DBspace": each page must be marked in its chunk's
** page map and saved as "FL"; its free extents go to the space's extent file.
** 0; -3 a page not in the map, -2 a page not saved, -1 a chunk of another
** space, a loop, or no chunk at all (the last failure is returned).
*/
int32_t arc_chunk_free_lists_read(int32_t space, int32_t first_chunk, struct arc_session *session);

#endif
