/*
** The logical-log reader: the scan over the volumes of a log stream, the
** page checks, and the walk that cuts each device buffer into records.
**
** It distrusts every log page: the checksum, the free pointer, the page
** number and the continuity of log ids and page numbers are checked before
** a record is cut, and every record length before a byte is copied (a
** length of 0 would never advance, one below the header cannot be read,
** one beyond the reader's buffer cannot be assembled). Log pages are 4 KB
** whatever page size the archive reader left current. A record cut short
** by a bad page, a log switch or the end of the log is dropped, never
** glued to another page's bytes.
*/
#include "kesprit/morvist/logrestore/arc_log_read.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/archive/arc_archive.h"
#include "kesprit/morvist/archive/arc_chunk.h"
#include "kesprit/morvist/archive/arc_device.h"
#include "kesprit/morvist/archive/arc_log_info.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/tablerestore/mvu_datetime.h"
#include "platform/win_sync.h"

// Holds the state that the scan, the page check and the record cutter share between buffers: the
// refs array, two slots for a record split across buffers, the start and stop positions and the
// status flags. arc_log_stream_setup makes it with positions; process_log_buffer makes one without
// limits if none exists. The refs handed out point into the device buffer or slot A, so they have
// to be used up before the next buffer is read.
log_reader_t *arc_log_reader = nullptr;

/* The last valid page, for every reader of the process. */
static uint32_t g_valid_logid = 0;
// These live outside the reader and outlast arc_log_reader_free. A new stream must reset them with
// validate_log_page(nullptr), or its first page would be compared with the last page of the old
// one.
static uint32_t g_valid_page = 0;
static bool g_valid_seen = false;

namespace {

const char k_pb[] = "process_log_buffer";
const uint32_t k_device_bits = ARC_F_PIPE | ARC_F_TAPE | ARC_F_SM;

bool is_tape(const uint8_t *p) { return arc_pg_is_tape(p) != 0; }

/* 0 when a record of len bytes can be taken; else the error is logged. */
int check_length(const log_reader_t *r, uint32_t len, uint32_t logid, uint32_t pos)
{
    // The upper bound counts because a record cut by the end of a buffer is put together in a slot
    // of bufsize bytes. Both ends of the range are accepted.
    if (len >= LOG_HDR_MIN && len <= (uint32_t)r->bufsize) return 0;
    msg_write(MSG_ERROR, "Bad log record length %u at %04X:%05X:%04X", (unsigned)len, (unsigned)logid,
              (unsigned)log_pos_page(pos), (unsigned)log_pos_offset(pos));
    return -1;
}

/* Drops the record being assembled, if any. */
void drop_spanning(log_reader_t *r, uint32_t logid, uint32_t pos)
{
    if (!(r->flags & LOG_RD_SPANNING)) return;
    msg_write(MSG_WARNING, "Log record at %04X:%05X:%04X cut short, dropped", (unsigned)logid,
              (unsigned)log_pos_page(pos), (unsigned)log_pos_offset(pos));
    // count has not been raised for an unfinished record, so clearing the flag is enough: the next
    // record uses the same ref again.
    r->flags &= ~LOG_RD_SPANNING;
    r->cur_bytes = 0;
    r->cur_len = 0;
}

/* Doubles the buffers; -1 (reported) when a reallocation fails. */
int grow(log_reader_t *r)
{
    msg_write(MSG_WARNING, "%s: The log buffer is too small for the amount of log records", k_pb);
    int32_t old = r->bufsize, size = old * 2;
    msg_write(MSG_STATUS_FILE, "%s: Dynamically resizing the log buffer from %d to %d bytes.", k_pb, (int)old,
              (int)size);
    // The array gets one ref for each 40 bytes of buffer and 32 spare ones: a size of 65536 gives
    // 1638 + 32. complete calls for growth only after count has passed capacity, so the ref at
    // index count lies within the spare ones until then.
    int32_t cap = size / 40;
    size_t refbytes = (size_t)(cap + 32) * sizeof(log_record_ref_t);
    log_record_ref_t *refs = (log_record_ref_t *)realloc(r->refs, refbytes);
    if (refs == nullptr) {
        msg_write(MSG_ERROR, "%s: Unable to re-allocate log buffer. errno = %d.", k_pb, errno);
        return -1;
    }
    // realloc leaves the added part uninitialized. The old length comes from r->capacity, which
    // therefore must not be updated before this.
    size_t oldref = (size_t)(r->capacity + 32) * sizeof(log_record_ref_t);
    memset((uint8_t *)refs + oldref, 0, refbytes - oldref);
    // Each new pointer is stored as soon as its reallocation succeeds. If a later one fails, the
    // reader still owns valid blocks and arc_log_reader_free can release them.
    r->refs = refs;
    uint8_t *olda = r->slot_a.buf;
    uint8_t *a = (uint8_t *)realloc(r->slot_a.buf, (size_t)size);
    if (a == nullptr) {
        msg_write(MSG_ERROR, "%s: Unable to re-allocate partial temp log buffer 1. errno = %d.", k_pb, errno);
        return -1;
    }
    r->slot_a.buf = a;
    /* The first record may live in slot A: it moves with the buffer. */
    if (r->count > 0 && r->refs[0].rec == olda) r->refs[0].rec = a;
    // cur_rec may point into slot A as well and has to follow it. Refs into the device buffer are
    // not affected.
    if (r->cur_rec == olda) r->cur_rec = a;
    uint8_t *b = (uint8_t *)realloc(r->slot_b.buf, (size_t)size);
    if (b == nullptr) {
        msg_write(MSG_ERROR, "%s: Unable to re-allocate partial temp log buffer 2. errno = %d.", k_pb, errno);
        return -1;
    }
    r->slot_b.buf = b;
    msg_write(MSG_STATUS_FILE, "%s: Cleaning the buffers.", k_pb);
    memset(a + old, 0, (size_t)(size - old));
    memset(b + old, 0, (size_t)(size - old));
    // The sizes change last, when all three blocks have grown. The larger bufsize also raises the
    // longest record that check_length accepts.
    r->bufsize = size;
    r->capacity = cap;
    msg_write(MSG_STATUS_FILE, "%s: Dynamically resizing the log buffer succeeded.", k_pb);
    return 0;
}

/* The record being assembled is complete; -1 when growing failed. */
int complete(log_reader_t *r)
{
    r->cur_bytes = 0;
    r->cur_len = 0;
    r->flags &= ~LOG_RD_SPANNING;
    // Raising count is what makes the record visible to the caller; until then its ref is only a
    // draft at index count.
    r->count++;
    if (r->count > r->capacity) return grow(r);
    return 0;
}

} // namespace

int32_t arc_log_reader_init(uint32_t start_logid, uint32_t start_pos, uint32_t stop_logid, uint32_t stop_pos,
                            int32_t size)
{
    // A reader that exists is left as it is, and the positions passed here are ignored.
    // arc_log_stream_setup frees the old one first for that reason.
    if (arc_log_reader != nullptr) return 0;
    // A size below one log page is replaced by the default.
    if (size < LOG_PAGE_SIZE) size = LOG_READER_BUFSIZE;
    log_reader_t *r = (log_reader_t *)calloc(1, sizeof(log_reader_t));
    int32_t cap = size / 40;
    if (r != nullptr) {
        r->refs = (log_record_ref_t *)calloc((size_t)(cap + 32), sizeof(log_record_ref_t));
        r->slot_a.buf = (uint8_t *)calloc(1, (size_t)size);
        r->slot_b.buf = (uint8_t *)calloc(1, (size_t)size);
    }
    if (r == nullptr || r->refs == nullptr || r->slot_a.buf == nullptr || r->slot_b.buf == nullptr) {
        msg_write(MSG_ERROR, "Unable to allocate resources.");
        // Whichever allocations succeeded are freed together; free accepts the null pointers of
        // the others.
        if (r != nullptr) {
            free(r->refs);
            free(r->slot_a.buf);
            free(r->slot_b.buf);
            free(r);
        }
        return -1;
    }
    r->start_logid = start_logid;
    r->start_pos = start_pos;
    r->stop_logid = stop_logid;
    r->stop_pos = stop_pos;
    r->bufsize = size;
    r->capacity = cap;
    arc_log_reader = r;
    return 0;
}

void arc_log_reader_free(void)
{
    log_reader_t *r = arc_log_reader;
    if (r == nullptr) return;
    free(r->refs);
    free(r->slot_a.buf);
    free(r->slot_b.buf);
    free(r);
    arc_log_reader = nullptr;
}

int32_t arc_log_stream_setup(int32_t stream, int32_t logid, int32_t pos, int32_t stop_logid, int32_t stop_pos)
{
    arc_log_reader_free();
    // Must come before the first page of the new stream, so that this page is accepted whatever
    // its log id and number.
    validate_log_page(nullptr);
    msg_write(MSG_STATUS, "Setting up log stream %d", (int)stream);
    if (arc_log_reader_init((uint32_t)logid, (uint32_t)pos, (uint32_t)stop_logid, (uint32_t)stop_pos,
                            LOG_READER_BUFSIZE) != 0)
        return -1;
    arc_log_reader->stream = stream;
    return 0;
}

int32_t validate_log_page(const uint8_t *page)
{
    log_reader_t *r = arc_log_reader;
    // A null page is the request to forget the last page seen, not an error, and it returns 1. For
    // a real page the result is 0 for a bad one, 1 for one that continues the log and 2 for the
    // first page of the next log.
    if (page == nullptr) {
        msg_write(DBG_LOG | DBG_LOW, "validate_log_page RESET");
        g_valid_seen = false;
        g_valid_logid = g_valid_page = 0;
        if (r != nullptr) r->last_logid = r->last_page = 0;
        return 1;
    }
    // The fields are only trusted once the checksum matches, but they are read first because the
    // BAD PAGE line prints them in either case.
    uint32_t logid = pg_ld32(page, 16), pageno = pg_ld32(page, 20);
    uint16_t frptr = pg_ld16(page, 12);
    int32_t rc = 0;
    if (arc_page_checksum(page, LOG_PAGE_SIZE) != pg_ld16(page, 6)) {
        rc = 0;
    } else if (frptr < PG_HEADER_SIZE || frptr > LOG_PAGE_SIZE - 4) {
        rc = 0;
    } else if (pageno >= LOG_PAGE_LIMIT) {
        msg_write(MSG_ERROR, "Log page %u of log %u lies past the positions the work tables hold", (unsigned)pageno,
                  (unsigned)logid);
        rc = 0;
    } else if (!g_valid_seen) {
        // With no earlier page there is nothing to compare with, so a stream may begin in the
        // middle of a log.
        rc = 1;
    } else if (logid == g_valid_logid && (pageno == g_valid_page + 1 || pageno == 0)) {
        rc = 1;
    } else if (logid == g_valid_logid + 1 && pageno == 0) {
        // After page 7 of log 12 the pages accepted are 12:8, 12:0 and 13:0. A page 12:9 or 13:1
        // would leave a gap and is refused. The new log is noted through the name interface as the
        // stream's position, except in a dump.
        msg_write(MSG_TIME | MSG_CONSOLE, "Switching to log %d", (int)logid);
        if (!arc_log_dump_mode) mvu_name_update_position(r != nullptr ? r->stream : 0, (int32_t)logid, 0);
        rc = 2;
    }
    if (rc == 0) {
        msg_write(MSG_ERROR, "BAD PAGE %04d:%05d", (int)logid, (int)pageno);
        return 0;
    }
    // Only a good page moves the state on. After a bad one the last good log id and page remain
    // for the messages and for the next comparison.
    g_valid_seen = true;
    g_valid_logid = logid;
    g_valid_page = pageno;
    if (r != nullptr) {
        r->last_logid = logid;
        r->last_page = pageno;
    }
    return rc;
}

int32_t process_log_buffer(int32_t pages, uint8_t *buf, log_record_ref_t **refs, int32_t *count)
{
    // Result 0 means go on, 1 that the stop position was passed and -1 that memory ran out. A bad
    // page is not a failure of the call: it shows in the reader's flags, and in *count as -1 when
    // no record was cut before it.
    if (arc_log_reader == nullptr && arc_log_reader_init(0, 0, 0, 0, LOG_READER_BUFSIZE) != 0) return -1;
    log_reader_t *r = arc_log_reader;
    r->count = 0;
    *refs = r->refs;
    *count = 0;
    if (pages <= 0 || buf == nullptr) return 0;
    int32_t i = 0;
    if (r->skip_pages > 0) {
        // A blob run begun in an earlier buffer may cover this one completely. With 20 pages left
        // to skip and buffers of 16, this buffer is ignored and the next starts at page 4.
        if (r->skip_pages >= pages) {
            r->skip_pages -= pages;
            return 0;
        }
        i = (int32_t)r->skip_pages;
        r->skip_pages = 0;
    } else if (is_tape(buf)) {
        uint16_t fl = arc_pg_flags(buf);
        if (fl & 0x1) return 0;
        if (fl & 0x10) i = 1;
    }
    /* Runs of blobspace blob pages at the start of the buffer. */
    while (i < pages) {
        const uint8_t *p = buf + (size_t)i * LOG_PAGE_SIZE;
        if (is_tape(p) || (arc_pg_flags(p) & 0x111f) != 0xc) break;
        // The sum rounds the blob's length plus 40 bytes up to whole pages: 4056 gives 1 page,
        // 4057 gives 2 and 10000 gives 3. It is at least 1, so the loop moves on even for a length
        // of 0, and 64 bits keep the addition from wrapping.
        int64_t run = ((int64_t)pg_ld32(p, 20) + 4135) / LOG_PAGE_SIZE;
        // With 8 pages in the buffer, i = 6 and a run of 5, three pages are left over for the
        // following buffers.
        if (i + run > pages) {
            r->skip_pages = i + run - pages;
            return 0;
        }
        msg_write(DBG_LOG | DBG_LOW, "Log tape read: skipping blobspace blobs, skip_pages=%d, i=%d", (int)run, (int)i);
        i += (int32_t)run;
    }
    if (i >= pages) return 0;
    /* The start position. */
    if (r->start_logid != 0) {
        const uint8_t *p = buf + (size_t)i * LOG_PAGE_SIZE;
        uint32_t logid = pg_ld32(p, 16), pageno = pg_ld32(p, 20);
        // The buffer is judged by its first remaining page: when that belongs to a log before the
        // start log, the whole buffer is passed over without checking its pages.
        if (logid < r->start_logid) {
            if (r->flags & LOG_RD_END_OF_LOG) *count = -1;
            return 0;
        }
        if (logid == r->start_logid && !(r->flags & LOG_RD_START_APPLIED)) {
            uint32_t start_page = log_pos_page(r->start_pos);
            // Page numbers in a buffer are taken as consecutive. With start page 20, a buffer
            // holding pages 0 to 15 is skipped, and in the next one, holding 16 to 31, i moves on
            // by 4. The skipped pages do not reach validate_log_page, so the start page is the
            // first one it sees.
            int64_t last = (int64_t)pageno + (pages - 1 - i);
            if (last < (int64_t)start_page) return 0;
            if (start_page > pageno) i += (int32_t)(start_page - pageno);
        }
    }
    /* A record left incomplete by the previous buffer goes on in slot A. */
    if (r->flags & LOG_RD_SPANNING) {
        // The saved part moves from slot B to slot A so that B is free again. This buffer may
        // finish the old record, which the refs then show in A, and still end with a new
        // unfinished one that has to be kept in B.
        r->slot_a.logid = r->slot_b.logid;
        r->slot_a.pos = r->slot_b.pos;
        r->slot_a.bytes = r->slot_b.bytes;
        memcpy(r->slot_a.buf, r->slot_b.buf, r->slot_b.bytes);
        log_record_ref_t *e = &r->refs[0];
        memset(e, 0, sizeof *e);
        e->logid = r->slot_a.logid;
        e->pos = r->slot_a.pos;
        e->rec = r->slot_a.buf;
        r->cur_rec = r->slot_a.buf;
        // cur_len is still set from the previous buffer, or 0 if not even the four length bytes
        // had arrived.
        r->cur_bytes = r->slot_a.bytes;
    }
    int32_t result = 0;
    bool ended = false;
    for (; i < pages && !ended; i++) {
        uint8_t *p = buf + (size_t)i * LOG_PAGE_SIZE;
        uint8_t hdr[PG_HEADER_SIZE];
        // The header is copied because the tail of a split record is moved down over the start of
        // this page further below. The fields needed later are read from the copy.
        memcpy(hdr, p, sizeof hdr);
        uint32_t off = PG_HEADER_SIZE;
        if (is_tape(hdr) && (arc_pg_flags(hdr) & 0x28)) {
            msg_write(DBG_LOG | DBG_LOW, "End of logfile found");
            // arc_log_scan looks at this flag when the volume ends, to tell a whole log file from
            // one that was cut.
            r->flags |= LOG_RD_END_SEEN;
            /* A record that runs past the end of its log lost its rest. */
            if ((r->flags & LOG_RD_SPANNING) && !arc_log_dump_mode) r->flags |= LOG_RD_DAMAGED;
            drop_spanning(r, r->refs[r->count].logid, r->refs[r->count].pos);
            break;
        }
        uint32_t logid = pg_ld32(hdr, 16), pageno = pg_ld32(hdr, 20);
        int32_t v = validate_log_page(p);
        // Cutting stops at the first bad page, but records completed before it are still returned.
        // The count of -1 only says that there were none.
        if (v == 0) {
            r->flags |= LOG_RD_END_OF_LOG | LOG_RD_DAMAGED;
            drop_spanning(r, r->refs[r->count].logid, r->refs[r->count].pos);
            msg_write(MSG_STATUS, "End of log %d found at log page %d before all log pages read.", (int)r->last_logid,
                      (int)pageno);
            msg_write(MSG_STATUS, "Invalid log page %04X:%05X Previous %04X:%05X", (unsigned)logid, (unsigned)pageno,
                      (unsigned)r->last_logid, (unsigned)r->last_page);
            if (r->count == 0) *count = -1;
            break;
        }
        if (v == 2 && (r->flags & LOG_RD_SPANNING) && !arc_log_dump_mode) {
            /* A record that runs past the end of its log: nothing of the
            ** next log is taken. */
            drop_spanning(r, r->refs[r->count].logid, r->refs[r->count].pos);
            r->flags |= LOG_RD_END_OF_LOG | LOG_RD_DAMAGED;
            break;
        }
        // Reached with an unfinished record only in a dump, which gives up that record and goes on
        // with the new log.
        if (v == 2) drop_spanning(r, r->refs[r->count].logid, r->refs[r->count].pos);
        r->flags &= ~LOG_RD_END_OF_LOG;
        if (arc_log_dump_mode && arc_log_info != nullptr) {
            arc_log_info->cur.logid = (int32_t)logid;
            if (v == 2) arc_log_info->cur.pos = 0;
        }
        if (r->start_logid != 0 && !(r->flags & LOG_RD_START_APPLIED)) {
            // The start offset is used up by the first good page, even if that is not the start
            // page itself, so later pages begin right behind their header. For a start of 0x14A30
            // cutting begins at offset 0xA30 of page 0x14.
            r->flags |= LOG_RD_START_APPLIED;
            if (logid == r->start_logid && pageno == log_pos_page(r->start_pos) &&
                log_pos_offset(r->start_pos) > PG_HEADER_SIZE)
                off = log_pos_offset(r->start_pos);
        }
        uint32_t frptr = pg_ld16(hdr, 12);
        // frptr ends the used part of the page, and validate_log_page has already held it between
        // the header size and the last four bytes.
        while (off < frptr) {
            uint32_t avail = frptr - off;
            log_record_ref_t *e = &r->refs[r->count];
            if (r->flags & LOG_RD_SPANNING) {
                // A split can fall inside the length word. If two bytes of it ended the last page,
                // two more are taken here before the length can be read and checked.
                if (r->cur_bytes < 4) {
                    uint32_t n = 4 - r->cur_bytes < avail ? 4 - r->cur_bytes : avail;
                    memmove(r->cur_rec + r->cur_bytes, p + off, n);
                    r->cur_bytes += n;
                    off += n;
                    avail -= n;
                    if (r->cur_bytes < 4) continue;
                    r->cur_len = pg_ld32(r->cur_rec, 0);
                    if (check_length(r, r->cur_len, e->logid, e->pos) != 0) {
                        // Clearing the flag keeps the block after the loop from saving a record
                        // whose length makes no sense.
                        r->flags &= ~LOG_RD_SPANNING;
                        r->flags |= LOG_RD_END_OF_LOG | LOG_RD_DAMAGED;
                        ended = true;
                        break;
                    }
                }
                // For a record of 5000 bytes with 3000 already read, want is 2000. If the page
                // offers less, all of it is taken and the record goes on over the next page.
                uint32_t want = r->cur_len - r->cur_bytes;
                uint32_t n = want < avail ? want : avail;
                // For a record begun in this buffer the rest is moved right behind the first part,
                // over the page trailer and the next header, which makes the record contiguous
                // without a second buffer. The target lies below the source by only those few
                // bytes, so the areas can overlap and memmove is needed.
                memmove(r->cur_rec + r->cur_bytes, p + off, n);
                r->cur_bytes += n;
                off += n;
                if (r->cur_bytes == r->cur_len && complete(r) != 0) return -1;
                continue;
            }
            uint32_t pos = log_pos_make(pageno, off);
            // The record's start position decides: one that starts exactly at the stop position is
            // still taken, even if it runs on beyond it. A stop log id of 0 means no stop.
            if (r->stop_logid != 0 && log_pos_cmp(logid, pos, r->stop_logid, r->stop_pos) > 0) {
                result = 1;
                ended = true;
                break;
            }
            memset(e, 0, sizeof *e);
            e->logid = logid;
            e->pos = pos;
            // A record that lies within this buffer is not copied; its ref points into the device
            // buffer and is valid only until the next read.
            e->rec = p + off;
            if (arc_log_dump_mode && arc_log_info != nullptr) arc_log_info->cur.pos = (int32_t)pos;
            r->cur_rec = p + off;
            r->cur_len = 0;
            if (avail >= 4) {
                r->cur_len = pg_ld32(p, off);
                // A bad length ends the buffer, because the start of the following record can only
                // be found through it.
                if (check_length(r, r->cur_len, logid, pos) != 0) {
                    r->flags |= LOG_RD_END_OF_LOG | LOG_RD_DAMAGED;
                    ended = true;
                    break;
                }
            }
            // With 500 bytes left on the page a record of 200 is taken whole; with 120 left, 120
            // are taken and it becomes a split one. With fewer than 4 left the length is unknown,
            // cur_len stays 0 and the remaining bytes are kept as the start of the record.
            uint32_t n = r->cur_len != 0 && r->cur_len < avail ? r->cur_len : avail;
            r->cur_bytes = n;
            off += n;
            if (r->cur_len == 0 || n < r->cur_len) {
                r->flags |= LOG_RD_SPANNING;
                msg_write(DBG_LOG | DBG_LOW, "process_log_buffer(%x:%x) record spans page", (unsigned)logid,
                          (unsigned)pos);
            } else if (complete(r) != 0) {
                return -1;
            }
        }
    }
    if (r->flags & LOG_RD_SPANNING) {
        /* The rest comes with the next buffer: keep what was read. */
        log_record_ref_t *e = &r->refs[r->count];
        r->slot_b.logid = e->logid;
        r->slot_b.pos = e->pos;
        r->slot_b.bytes = r->cur_bytes;
        // The next device read overwrites the buffer, so the part read so far has to leave it. It
        // fits the slot, as it is shorter than a length that check_length has passed, or under 4
        // bytes.
        memmove(r->slot_b.buf, r->cur_rec, r->cur_bytes);
    }
    /* The array may have moved while it grew. */
    *refs = r->refs;
    if (*count != -1) *count = r->count;
    return result;
}

int32_t log_record_exec(log_executor_t exec, log_record_ref_t *refs, int32_t count)
{
    for (int32_t k = 0; k < count; k++) {
        log_record_ref_t *ref = &refs[k];
        /* The log dump shows every record: it has no filter. */
        if (!arc_log_dump_mode && partn_dropped(ref) != 0) {
            // The ref of a dropped record stays in the array with a null rec, and the executor
            // does not see it.
            ref->rec = nullptr;
            continue;
        }
        int32_t rc = exec(ref);
        // The first nonzero answer ends the batch and goes up unchanged. arc_log_scan takes a
        // negative one as a failure and a positive one as the end of this volume.
        if (rc != 0) return rc;
    }
    return 0;
}

int32_t arc_log_scan(log_executor_t exec)
{
    mvu_timer_start(1);
    if ((arc_flags & k_device_bits) == 0 || arc_dev_open == nullptr) {
        msg_write(MSG_ERROR, "No device driver selected.");
        return -1;
    }
    bool from_stdin = (arc_flags & (ARC_F_TAPE | ARC_F_STDIO)) == (ARC_F_TAPE | ARC_F_STDIO);
    FILE *out = from_stdin ? stderr : stdout;
    void *handle = nullptr;
    uint8_t *buf = nullptr;
    bool open = false;
    int32_t result = 0;
    bool done = false;
    while (!done) {
        int32_t vol = arc_dev_open(&handle, &buf);
        // The open call gives a volume number above 0, 0 when there are no more volumes, or a
        // negative error. Storing it at once makes a normal end return 0 and a failed open return
        // its own code.
        result = vol;
        if (vol < 0) break;
        if (vol == 0) {
            arc_last_volume = 0;
            if (!arc_log_dump_mode) arc_restart_checkpoint(0);
            break;
        }
        open = true;
        if ((arc_flags & (ARC_F_STATUS | ARC_F_VERBOSE)) == (ARC_F_STATUS | ARC_F_VERBOSE) &&
            arc_device_kind() != ARC_DEV_TAPE)
            msg_write(MSG_STATUS, "Staging Log %s", arc_volume_name(handle));
        /* In a directory of log files each file holds one whole log and
        ** ends with its end-of-log page: a file that ends before it, or in
        ** a torn block, was cut, and the logs after it must not be read
        ** over the gap. */
        bool check_end = !arc_log_dump_mode && (arc_flags & ARC_F_LTAPEDEV_DIR) != 0;
        int64_t bytes = 0;
        // The flag belongs to one volume. Left over from the last file it would hide a missing end
        // page in this one.
        if (arc_log_reader != nullptr) arc_log_reader->flags &= ~LOG_RD_END_SEEN;
        for (;;) {
            int32_t n = arc_dev_read(handle, buf);
            if (n <= 0) {
                bool seen = arc_log_reader != nullptr && (arc_log_reader->flags & LOG_RD_END_SEEN) != 0;
                if (check_end && (n < 0 || !seen)) {
                    if (n < 0)
                        msg_write(MSG_ERROR, "Log file %s could not be read to its end: nothing after it is staged",
                                  arc_volume_file(handle));
                    else
                        msg_write(MSG_ERROR,
                                  "Log file %s is cut short at byte %lld (its end-of-log page is missing): nothing "
                                  "after it is staged",
                                  arc_volume_file(handle), (long long)bytes);
                    result = -1;
                    done = true;
                }
                break;
            }
            bytes += n;
            int32_t pages = n / LOG_PAGE_SIZE;
            if (arc_log_reader != nullptr) arc_log_reader->pages_read += pages;
            log_record_ref_t *refs = nullptr;
            int32_t count = 0;
            int32_t rc = process_log_buffer(pages, buf, &refs, &count);
            if (rc < 0) {
                msg_write(MSG_ERROR, "process_log_buffer");
                result = -1;
                done = true;
                break;
            }
            // The records cut before a gap are executed first, and the damage test below comes
            // after them, so what precedes the gap is not lost.
            int32_t x = count > 0 ? log_record_exec(exec, refs, count) : 0;
            if (x < 0) {
                msg_write(MSG_ERROR, "log_record_exec failed with %d", (int)x);
                result = -1;
                done = true;
                break;
            }
            /* A gap in the log: the records after it cannot be replayed
            ** without those lost in it, so a restore takes none of them
            ** (the log dump goes on printing what it can read). */
            if (!arc_log_dump_mode && arc_log_reader != nullptr && (arc_log_reader->flags & LOG_RD_DAMAGED)) {
                msg_write(MSG_ERROR, "Log %u is damaged after page %u (log file %s): nothing after it is staged",
                          (unsigned)arc_log_reader->last_logid, (unsigned)arc_log_reader->last_page,
                          arc_volume_file(handle));
                result = -1;
                done = true;
                break;
            }
            /* The stop position passed: no later record of this volume can be taken. */
            if (x > 0 || rc == 1) break;
        }
        // Skips the close and the checkpoint below, so a failed volume is not recorded as
        // finished. open is still true, and the handle is closed after the loop.
        if (done) break;
        // Cleared before the close, so that a failed close is not tried a second time at the end.
        open = false;
        if (arc_dev_close(handle) != 0) {
            msg_write(MSG_ERROR, "Unable to close device");
            result = -1;
            break;
        }
        // The volume counts as done only after its records were executed and it was closed.
        arc_last_volume = vol;
        if (!arc_log_dump_mode) arc_restart_checkpoint(vol);
    }
    msg_write(MSG_STATUS, "Scanner (%d) is done scanning logs", (int)GetCurrentProcessId());
    mvu_timer_stop(1);
    char elapsed[64] = "";
    mvu_timer_format(1, elapsed, (int32_t)sizeof elapsed);
    msg_write(MSG_STATUS, "Log stager elapsed processing time %s", elapsed);
    // Reached after errors too, so the chunks are synchronized for whatever was staged before the
    // scan stopped.
    if (arc_session != nullptr) arc_chunk_sync(arc_session);
    if (open) arc_dev_close(handle);
    if ((arc_flags & (ARC_F_STATUS | ARC_F_VERBOSE)) == (ARC_F_STATUS | ARC_F_VERBOSE)) fputs("\n", out);
    return result;
}
