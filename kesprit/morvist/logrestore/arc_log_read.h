/*
** The logical-log reader: the log record header as the server writes it,
** the record handed to an executor, the record type numbers and names, the
** log position (page << 12 | offset), the reader state, and the page walk
** that cuts device buffers of 4 KB log pages into records and hands them
** to the executor of the log scan. Every record handed on holds at least
** its header and transaction id and lies in one piece.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_ARC_LOG_READ_H
#define KESPRIT_MORVIST_LOGRESTORE_ARC_LOG_READ_H

#include <cstddef>
#include <cstdint>

/* The record header; little-endian, as the server wrote it. */
typedef struct log_hdr {
    uint32_t lh_len;      /* record length, header included */
    uint16_t lh_distance; /* CLR: the undone record lies in log (this log id - distance) */
    uint16_t lh_type;     /* record type */
    uint32_t lh_flags;
    int16_t lh_subsys;    /* only 0 is handled */
    uint8_t lh_fill[10];
    uint32_t lh_xid;      /* transaction id */
} log_hdr_t;

static_assert(sizeof(log_hdr_t) == 28, "log_hdr_t size");
static_assert(offsetof(log_hdr_t, lh_distance) == 4, "log_hdr_t.lh_distance");
static_assert(offsetof(log_hdr_t, lh_type) == 6, "log_hdr_t.lh_type");
static_assert(offsetof(log_hdr_t, lh_flags) == 8, "log_hdr_t.lh_flags");
static_assert(offsetof(log_hdr_t, lh_subsys) == 12, "log_hdr_t.lh_subsys");
static_assert(offsetof(log_hdr_t, lh_xid) == 24, "log_hdr_t.lh_xid");

/* The smallest record: the header and the transaction id every printer and
** the stager read. */
#define LOG_HDR_MIN 28

/* lh_flags bits. */
#define LH_F_LAST_PIECE 0x2u
#define LH_F_NEVER 0x80000u
#define LH_F_ONLY_HROWS 0x2000000u
#define LH_F_STAGED1 0x10000000u
#define LH_F_STAGED2 0x20000000u
#define LH_F_BEFORE_ACP 0x40000000u

/* One record handed to an executor. The reader fills the log id, the
** position and the record; the record filter the rest; a record the filter
** drops gets a null record. */
typedef struct log_record_ref {
    uint32_t logid;
    uint32_t pos;
    int32_t partnum;
    uint32_t rowid;
    uint32_t link;
    uint8_t *rec; /* a log_hdr_t and its body */
} log_record_ref_t;

/* Record types the restore and the printer name. */
enum {
    LOG_DONE = 0, LOG_BEGIN = 1, LOG_COMMIT = 2, LOG_ROLLBACK = 3, LOG_BEGCOM = 4, LOG_BUILD = 12, LOG_ERASE = 13,
    LOG_CINDEX = 14, LOG_CLUSIDX = 15, LOG_DINDEX = 16, LOG_PNSIZES = 19, LOG_ADDDBS = 21, LOG_DRPDBS = 22,
    LOG_BLDCL = 32, LOG_PBINSERT = 38, LOG_PBDELETE = 39, LOG_HINSERT = 40, LOG_HDELETE = 41, LOG_HUPBEF = 42,
    LOG_HUPAFT = 43, LOG_RINSERT = 44, LOG_RDELETE = 45, LOG_RUPBEF = 46, LOG_RUPAFT = 47, LOG_LCKLVL = 48,
    LOG_CLR = 62, LOG_CKPOINT = 66, LOG_HUPDATE = 73, LOG_RUPDATE = 74, LOG_PTRENAME = 75, LOG_DERASE = 81,
    LOG_PTALTER = 93, LOG_TRUNCATE = 119, LOG_DREXEFUNC = 120, LOG_PNCOMPDICTADD = 132
};
#define LOG_TYPE_COUNT 166

/* The name of a record type; "UNKNOWN" for 0 and for 166 and above. */
const char *log_type_name(uint32_t type);
/* The type number of a name (as log_type_name gives it, 1..165); -1 when
** there is none. */
int32_t log_type_number(const char *name);

/* Log positions: page << 12 | byte offset in the page. */
#define LOG_PAGE_SIZE 4096
#define LOG_PAGE_LIMIT 0x80000u /* pages from here on do not fit a signed position */
inline uint32_t log_pos_make(uint32_t page, uint32_t offset) { return page << 12 | (offset & 0xfffu); }
inline uint32_t log_pos_page(uint32_t pos) { return pos >> 12; }
inline uint32_t log_pos_offset(uint32_t pos) { return pos & 0xfffu; }
/* Compares (log id, position) pairs: <0, 0, >0. */
inline int log_pos_cmp(uint32_t la, uint32_t pa, uint32_t lb, uint32_t pb)
{
    if (la != lb) return la < lb ? -1 : 1;
    return pa < pb ? -1 : pa > pb ? 1 : 0;
}

/* A record slot: a record carried from one buffer into the next. */
typedef struct log_slot {
    uint32_t logid;
    uint32_t pos;
    uint32_t bytes;
    uint8_t *buf; /* the reader's buffer size */
} log_slot_t;

/* Reader flags. */
#define LOG_RD_SPANNING 0x1u
#define LOG_RD_END_OF_LOG 0x2u
#define LOG_RD_START_APPLIED 0x4u
/* A bad page or a bad record length ended the walk: the log has a gap. */
#define LOG_RD_DAMAGED 0x8u
/* The end-of-log page of the volume being read was seen. */
#define LOG_RD_END_SEEN 0x10u

/* The reader state, one per process. */
typedef struct log_reader {
    uint32_t start_logid, start_pos; /* log id 0: none */
    uint32_t stop_logid, stop_pos;   /* log id 0: none */
    uint32_t last_logid, last_page;  /* the last valid page */
    uint32_t cur_bytes;              /* bytes of the record being assembled */
    log_slot_t slot_a;               /* a record carried over from the previous buffer */
    log_slot_t slot_b;               /* the incomplete record at the end of a buffer */
    uint32_t flags;
    int32_t bufsize;                 /* 131072 at first, doubles */
    int32_t capacity;                /* bufsize / 40 */
    int32_t count;                   /* records of the current buffer */
    log_record_ref_t *refs;          /* capacity + 32 entries */
    int64_t skip_pages;              /* blobspace pages still to skip */
    int64_t pages_read;
    int32_t stream;
    uint32_t cur_len;                /* length of the record being assembled; 0 not yet known */
    uint8_t *cur_rec;                /* where it is being assembled */
} log_reader_t;

#define LOG_READER_BUFSIZE 131072

/* The reader, or null before the first set-up or buffer. */
extern log_reader_t *arc_log_reader;

/* An executor: 0 go on, > 0 stop this volume, < 0 failure. */
typedef int32_t (*log_executor_t)(log_record_ref_t *ref);

/*
** Scans every volume of the current log stream through the selected device
** and hands each record to exec. The last device result (0 when the
** volumes ran out); -1 when no device is selected or the scan failed.
*/
int32_t arc_log_scan(log_executor_t exec);
/* Releases the reader, resets the page checks and creates the reader with
** these positions (log id 0: none). 0, or -1 when it cannot be allocated. */
int32_t arc_log_stream_setup(int32_t stream, int32_t logid, int32_t pos, int32_t stop_logid, int32_t stop_pos);
/* Creates the reader unless one exists (then 0, nothing changed); -1 with
** "Unable to allocate resources." when an allocation fails. */
int32_t arc_log_reader_init(uint32_t start_logid, uint32_t start_pos, uint32_t stop_logid, uint32_t stop_pos,
                            int32_t size);
void arc_log_reader_free(void);
/*
** Cuts a device buffer of `pages` 4 KB log pages into records. *refs and
** *count give this buffer's complete records (count -1: the buffer lies
** after the end of the log). -1 on an allocation failure, 1 when the stop
** position was passed, else 0. The records point into buf or into the
** reader's slots and stay valid until the next call.
*/
int32_t process_log_buffer(int32_t pages, uint8_t *buf, log_record_ref_t **refs, int32_t *count);
/* 1 valid, 2 valid and the first page of the next log, 0 invalid; a null
** page resets the continuity check (1). */
int32_t validate_log_page(const uint8_t *page);
/* Hands the records to exec in order, past the record filter; the first
** non-zero result of exec, or 0. */
int32_t log_record_exec(log_executor_t exec, log_record_ref_t *refs, int32_t count);

/* The record filter (logical-log restore): 0 hand the record on, non-zero
** drop it; fills the ref's partnum, rowid and link. */
int32_t partn_dropped(log_record_ref_t *ref);

#endif
