/*
** The STAGE executor of the log scan and the staging of one record: a
** BEGIN opens the transaction's entry, a COMMIT or ROLLBACK ends it, and
** every other record the filter hands on becomes one mvu_log_stage row
** under its transaction's control row, PUT through the record cursor
** (one prepared INSERT, no statement sent per record; a row that carries
** its record as a BYTE value leaves with that value at once, so the cursor
** holds no rows between two records here, but the flush points do not
** rely on it). Distrusted: the record. Its length
** word bounds every read (the filter has checked the fields it filled), the
** transaction id must have an entry (0..32767) before anything is staged
** for it, and a record that fails to stage is remembered by its entry so
** that the transaction is never applied without it.
*/
#include <cstring>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_log_info.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/logrestore/arc_log_filter.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/logrestore/mvu_stage.h"
#include "kesprit/morvist/logrestore/mvu_stage_sql.h"
#include "kesprit/morvist/logrestore/mvu_xid.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"

namespace {

constexpr uint32_t kStager2 = DBG_STAGER | DBG_MEDIUM;
constexpr size_t kOffTime = 40;

/* The record's time: 64 bits at 40, or the 32-bit word there when the
** record ends before (the filter passes BEGIN, COMMIT and ROLLBACK from
** 44 bytes on). */
int64_t record_time(const uint8_t *rec, uint32_t len)
{
    if (len >= kOffTime + 8) return (int64_t)pg_ld64(rec, kOffTime);
    if (len >= kOffTime + 4) return (int64_t)pg_ld32(rec, kOffTime);
    return 0;
}

/* The point in time is reached at ref: the stream stops at its log. */
int32_t pit_reached(const log_record_ref_t *ref)
{
    arc_set_stop_log((int32_t)ref->logid);
    msg_write(MSG_STATUS, "Recovery PIT(%s) reached logid:%d page:0x%05X offset:0x%04X",
              arc_time_string(arc_log_info != nullptr ? arc_log_info->stop_time : 0), (int)ref->logid,
              (unsigned)(ref->pos >> 12), (unsigned)(ref->pos & 0xfff));
    return 1;
}

} // namespace

int32_t arc_log_stage_record(log_record_ref_t *ref)
{
    if (ref == nullptr || ref->rec == nullptr) return 0;
    const uint8_t *rec = ref->rec;
    uint32_t len = pg_ld32(rec, 0);
    if (len < LOG_HDR_MIN) return 0;
    uint32_t type = (uint32_t)rec[6] | (uint32_t)rec[7] << 8;
    uint32_t xid = pg_ld32(rec, 24);
    int32_t stream = log_filter_stream();
    if (type == LOG_BEGIN || type == LOG_COMMIT || type == LOG_ROLLBACK) {
        int64_t stop = arc_log_info != nullptr ? arc_log_info->stop_time : 0;
        if (stop != 0 && record_time(rec, len) > stop) return pit_reached(ref);
        if (type == LOG_BEGIN) mvu_stage_begin(xid, stream, ref->logid, ref->pos);
        else if (type == LOG_ROLLBACK) mvu_stage_rollback(xid, stream, ref->logid, ref->pos);
        else mvu_stage_commit(xid, stream, ref->logid, ref->pos);
        return 0;
    }
    mvu_stage_insert_record(xid, stream, ref->logid, ref->pos, (int32_t)pg_ld32(rec, 8), (int32_t)type, ref->partnum,
                            (int32_t)ref->rowid, (int32_t)ref->link, rec, (int32_t)len);
    return 0;
}

int32_t mvu_stage_begin(uint32_t xid, int32_t stream, uint32_t logid, uint32_t pos)
{
    return mvu_xid_begin(xid, stream, logid, pos);
}

int32_t mvu_stage_insert_record(uint32_t xid, int32_t stream, uint32_t logid, uint32_t pos, int32_t lh_flags,
                                int32_t type, int32_t partnum, int32_t rowid, int32_t link, const uint8_t *record,
                                int32_t length)
{
    int32_t lc_id = mvu_xid_control_id(xid);
    /* An id out of range has no entry (reported): nothing is staged. */
    if (lc_id < 0 && (xid > MVU_XID_MAX || mvu_xid_entry(xid) == nullptr)) return 0;
    int32_t count = mvu_xid_count_next(xid);
    if (lc_id < 0) {
        /* No control row: the record has nowhere to go. */
        mvu_xid_mark_failed(xid);
        return 0;
    }
    if (mvu_stage_begin_work() != 0) {
        mvu_xid_mark_failed(xid);
        return 0;
    }
    int32_t ids[10] = {lc_id,       (int32_t)(int16_t)xid, stream,  (int32_t)logid, (int32_t)pos,
                       lh_flags,    type,                  partnum, rowid,          link};
    loc_t loc;
    sqlvar in[11];
    for (int i = 0; i < 10; i++) in[i] = stage_int(&ids[i]);
    in[10] = stage_bytes(&loc, record, length);
    if (!stage_cursor_is_open(MVU_RECORD_CURSOR)) {
        stage_insert_cursor_open(MVU_RECORD_CURSOR, "lg_insert_stmt");
        if (MVU_SQL_CHECK("OPEN (lg_insert_cur)") != 0) {
            mvu_xid_mark_failed(xid);
            do_commit(0);
            return 0;
        }
    }
    stage_put(MVU_RECORD_CURSOR, in, 11);
    if (MVU_SQL_CHECK("lg_insert_stmt") != 0) {
        mvu_xid_mark_failed(xid);
        /* What the server did with the cursor is not known: the next
        ** record opens it again. */
        stage_cursor_drop(MVU_RECORD_CURSOR);
    } else {
        MVU_DBG(kStager2, "SI(%d:%d) cnt=%d xid=%d pos=%d:%d:%X tp %d pt %0X rid %X fg %X", (int)lc_id, (int)count,
                (int)stage_serial(), (int)xid, (int)stream, (int)logid, (unsigned)pos, (int)type, (unsigned)partnum,
                (unsigned)rowid, (unsigned)lh_flags);
    }
    do_commit(0);
    return 0;
}

int32_t mvu_stage_flush_records(void)
{
    stage_flush(MVU_RECORD_CURSOR);
    return MVU_SQL_CHECK("FLUSH (lg_insert_cur)") != 0 ? -1 : 0;
}

int32_t mvu_stage_close_records(void)
{
    stage_cursor_drop(MVU_RECORD_CURSOR);
    return MVU_SQL_CHECK("CLOSE (lg_insert_cur)") != 0 ? -1 : 0;
}
