/*
** The archive devices' side of a logical restore: the log stream taken once
** per process through the name interface, its completion, the start and
** stop log ids, and the positioning of a log volume at the first block that
** holds the log where the restore starts. Positioning never reads past a
** block, counts blob areas in 64 bits and ends at an empty volume.
*/
#include <climits>
#include <cstdio>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_log_info.h"
#include "kesprit/morvist/archive/arc_page.h"

// Brings a logical restore from a stream number to a log volume whose pending block holds the log
// to start with. arc_log_stream_start fills the positions in the shared arc_log_info record and
// hands them to the log reader; arc_log_position then reads a volume block by block and compares
// it with the record's current position; complete_log_stream reports that position to the name
// interface. The positions must be set before a volume is positioned, because cur.logid and
// cur.pos decide which block is accepted.
#define MSG_ECHOED_ERROR (MSG_ERROR | MSG_CONSOLE)
#define DBG_DEV (DBG_BELQUAD | DBG_LOW)

arc_log_info_t *arc_log_info = nullptr;
int32_t arc_log_dump_mode = 0;

// A dump fixes the positions itself; a restore asks for a stream, passes the record to
// mvu_name_recovery_pos and sets up the log reader last, since set-up takes the positions the
// earlier steps left. The first failure ends the call and keeps the fields stored up to then.
int32_t arc_log_stream_start(void)
{
    arc_log_info_t *li = arc_log_info;
    if (li == nullptr) return -1;
    if (arc_log_dump_mode) {
        /* The dump reads stream 0 from the start of its first log, with no
        ** stop, and asks the name interface nothing. */
        li->stream = li->cur.stream = li->stop.stream = 0;
        li->cur.logid = li->li_oldestlog;
        li->cur.pos = 0;
        li->stop.logid = 0;
        li->stop.pos = 0;
        return arc_log_stream_setup(0, li->cur.logid, 0, 0, 0) == 0 ? 0 : -1;
    }
    // Starting at -1 makes a call that succeeds without storing a stream end in the -2 branch
    // below.
    int32_t stream = -1;
    if (mvu_name_get_stream('P', 'I', &stream) != 0) {
        MSGW(MSG_ERROR, "Unable to get logstream");
        return -1;
    }
    if (stream < 0) {
        mvu_name_check_streams('P');
        return -2;
    }
    li->cur.stream = li->stop.stream = li->crp.stream = li->crp_copy.stream = stream;
    li->stream = stream;
    if (mvu_name_recovery_pos(stream, li) != 0) {
        MSGW(MSG_ERROR, "Unable to get logstream");
        return -1;
    }
    // Byte 0 of the oldest log is the state that arc_log_position recognises as a fresh start.
    li->cur.logid = li->li_oldestlog;
    li->cur.pos = 0;
    if (arc_log_stream_setup(stream, li->cur.logid, li->cur.pos, li->stop.logid, li->stop.pos) != 0) {
        MSGW(MSG_ERROR, "Unable to get logstream");
        return -1;
    }
    // Copied after the set-up, so the kept copy is the point as it stood once the steps that can
    // fail were over.
    li->crp_copy = li->crp;
    msg_write(MSG_STATUS_FILE, "Starting recovery at log %d.", (int)li->cur.logid);
    // The position is split for the message: 0x5018 prints as page 0x00005 and byte offset 0x0018.
    msg_write(MSG_STATUS_FILE, "Common rollforward point %04d:0x%05X:0x%04X.", (int)li->crp.logid,
              (unsigned)li->crp.pos >> 12, (unsigned)li->crp.pos & 0xfff);
    return 0;
}

void complete_log_stream(void)
{
    arc_log_info_t *li = arc_log_info;
    if (li == nullptr || arc_log_dump_mode) return;
    msg_write(DBG_DEV, "complete_log_stream: logstream=%d, logid=%d, logpos=%d", (int)li->stream,
              (int)li->cur.logid, (int)li->cur.pos);
    mvu_name_update_position(li->stream, li->cur.logid, li->cur.pos);
}

// Leaves cur alone, so it does not move the position that arc_log_position works from.
void arc_set_start_log(int32_t logid)
{
    if (arc_log_info != nullptr) arc_log_info->start_logid = logid;
    msg_write(DBG_DEV, "START log set to %d", (int)logid);
}

// Changes the log id alone; stop.pos keeps its value.
void arc_set_stop_log(int32_t logid)
{
    if (arc_log_info != nullptr) arc_log_info->stop.logid = logid;
    msg_write(DBG_DEV, "STOP log set to %d", (int)logid);
}

// Walks a block in steps of PG_MIN_SIZE and lets the first log block header or log page decide. On
// success the whole block stays pending, not just the part from the matching page on.
int32_t arc_log_position(gfd *fd)
{
    arc_log_info_t *li = arc_log_info;
    if (fd == nullptr || li == nullptr || fd->buffer == nullptr) return -1;
    bool fresh = li->li_oldestlog == li->cur.logid && li->cur.pos == 0;
    msg_write(DBG_DEV, "li_oldestlog=%d, cur_logid=%d cur_logpos=0x%x", (int)li->li_oldestlog, (int)li->cur.logid,
              (unsigned)li->cur.pos);
    bool lbh_seen = false;
    int32_t lbh_logid = 0;
    int64_t skip = 0;
    uint8_t *b = fd->buffer;
    for (;;) {
        int32_t n = tape_read(fd, b);
        if (n <= 0) {
            /* A failed read, or the volume ended before any log was found. */
            fd->pending = 0;
            return -1;
        }
        fd->pending = (uint32_t)n;
        int64_t off = 0;
        if (skip >= n) {
            skip -= n;
            continue;
        }
        off = skip;
        skip = 0;
        // A page needs 40 bytes left in the block, which covers the header words read below. A
        // shorter tail is ignored and the next block is read.
        while (off + PG_HEADER_SIZE + 16 <= n) {
            const uint8_t *p = b + off;
            int32_t room = (int32_t)(n - off);
            if (arc_pg_is_tape(p)) {
                uint16_t flags = arc_pg_flags(p);
                if (flags == 9) {
                    MSGW(MSG_ERROR, "Tape header seen twice.");
                    return -1;
                }
                if (flags == 10) {
                    msg_write(MSG_STATUS, "End of log tape read (tape trailer).");
                    int32_t so, sl;
                    int32_t size = room < PG_MIN_SIZE ? room : PG_MIN_SIZE;
                    // The trailer's third slot is read only from a whole 4096-byte page and needs
                    // 8 bytes for the two words taken from it. A zero first word writes no
                    // message.
                    if (size == PG_MIN_SIZE && arc_pg_nslots(p) > 2 &&
                        arc_pg_slot_record(p, size, 3, &so, &sl) == 0 && sl >= 8) {
                        int32_t code = (int32_t)pg_ld32(p, (size_t)so);
                        long number = (long)(int32_t)pg_ld32(p, (size_t)so + 4);
                        if (code != 0) {
                            char text[32];
                            snprintf(text, sizeof text, "%ld", number);
                            msg_write(MSG_STATUS_FILE, "Tape trailer info: %d, %s", (int)code, text);
                        }
                    }
                    // The volume number moves on although the call returns -1.
                    fd->volume++;
                    return -1;
                }
                if (flags == 24) {
                    int32_t so, sl;
                    if (room < PG_MIN_SIZE || arc_pg_slot_record(p, PG_MIN_SIZE, 1, &so, &sl) != 0 || sl < 32) {
                        MSGW(MSG_ERROR, "Log block header without its record");
                        return -1;
                    }
                    lbh_logid = (int32_t)pg_ld32(p, (size_t)so + 12);
                    lbh_seen = true;
                    // An earlier log, the current one or the next one is accepted: with cur.logid
                    // 57, ids 40, 57 and 58 pass and 59 is refused. The sum is done in 64 bits so
                    // that a cur.logid of INT32_MAX does not overflow.
                    if (lbh_logid <= li->cur.logid || (int64_t)lbh_logid == (int64_t)li->cur.logid + 1) {
                        msg_write(MSG_STATUS_FILE, "Log tape log block header logid=%d", (int)lbh_logid);
                        snprintf(fd->label, sizeof fd->label, "Log Tape %d_%d", (int)lbh_logid, (int)fd->volume);
                        return 0;
                    }
                    MSGW(MSG_ERROR, "This log tape contains logid=%d; current logid: %d logpos: 0x%x (%d)",
                         (int)lbh_logid, (int)li->cur.logid, (unsigned)li->cur.pos, (int)li->cur.pos);
                    return -1;
                }
                if (flags == 40) break; /* nothing more in this block */
                off += PG_MIN_SIZE;
                continue;
            }
            if ((arc_pg_flags(p) & 0x111f) == 0xc) {
                uint32_t count = pg_ld32(p, 20);
                int32_t logid = (int32_t)pg_ld32(p, 28);
                if (!lbh_seen || logid != lbh_logid || logid != li->cur.logid) {
                    msg_write(MSG_STATUS, "End of log tape reached  ...");
                    return -1;
                }
                int64_t area = ((int64_t)count + 40 + PG_MIN_SIZE - 1) / PG_MIN_SIZE * PG_MIN_SIZE;
                msg_write(DBG_DEV, "Log tape read: skipping blobspace blobs, skip_bytes=%lld", (long long)area);
                if (off + area <= n) {
                    off += area;
                    continue;
                }
                skip = off + area - n;
                break;
            }
            int32_t logid = (int32_t)pg_ld32(p, 16);
            uint32_t pageno = pg_ld32(p, 20);
            // A fresh start accepts pages from 2 up whatever their log id; otherwise the log id
            // must match and page 0 is refused. With cur.logid 57, page 5 of log 58 passes only
            // when fresh, and page 1 of log 58 never does.
            if ((pageno != 0 && logid == li->cur.logid) || (fresh && pageno >= 2)) {
                snprintf(fd->label, sizeof fd->label, "Log Tape %d_%d", (int)li->cur.logid, (int)fd->volume);
                return 0;
            }
            MSGW(MSG_ERROR,
                 "Unexpected log page %d for logid %d read; Log block header not seen. Current log info %d:0x%x.",
                 (int)pageno, (int)logid, (int)li->cur.logid, (unsigned)li->cur.pos);
            return -1;
        }
    }
}
