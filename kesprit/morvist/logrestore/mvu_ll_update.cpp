/*
** Updates of the low-level applier: a whole-image update (HUPBEF, HUPAFT)
** replaces the target row by the image rebuilt from its pieces; a partial
** update (HUPDATE) reads the row back from the target, rebuilds its
** physical image (compressed again when the logged row was), applies the
** logged differences to it and replaces the row by the result.
**
** The differences come from the work database: each one is checked to lie
** inside the row image (and inside the list) before any byte is copied, so
** a damaged list fails its update and leaves the image as it was. Only a
** partial update's image can be compressed (bit 0x4000 of its old-length
** word); a whole image was expanded when it was rebuilt.
*/
#include "kesprit/morvist/logrestore/mvu_ll_main.h"

#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/logrestore/arc_log_read.h"
#include "kesprit/morvist/logrestore/ll_table.h"
#include "kesprit/morvist/logrestore/log_row_record.h"
#include "kesprit/morvist/logrestore/mvu_ll_esql.h"
#include "kesprit/morvist/logrestore/mvu_row_image.h"
#include "kesprit/morvist/tablerestore/mvu_column.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_rowdict.h"

namespace
{

using namespace logrec;

constexpr uint32_t kLow = DBG_LOWLEVEL | DBG_LOW;

constexpr size_t kOldLen = 52;
constexpr size_t kNewLen = 54;
constexpr size_t kCount = 56;
constexpr size_t kPieceHeader = 64;
constexpr uint16_t kCompressedWord = 0x4000;
constexpr uint16_t kDiffLenMask = 0x3fff;

const char *ok(int rc) { return rc == 0 ? "FUNCSUCC" : "FUNCFAIL"; }
const char *or_empty(const char *s) { return s != nullptr ? s : ""; }
uint16_t be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

/* The partial update's image is compressed: bit 0x4000 of its old-length
** word. A whole image never is. */
bool partial_compressed(const la_record_t *rec, const uint8_t *r, int32_t len)
{
    return rec->ls_type == LOG_HUPDATE && r != nullptr && len >= (int32_t)kOldLen + 2 &&
           (pg_ld16(r, kOldLen) & kCompressedWord) != 0;
}

/* A partial update: the row read back, compressed again when the logged row
** was, the differences applied. The image (tab_upd_row, its length
** tab_upd_row_bufsize) is left for the insert; *compressed is the buffer
** that stands in for the row image, to be freed by the caller. */
int partial_update(la_table_t *table, la_record_t *rec, const uint8_t *r, uint8_t **compressed, int32_t *code)
{
    ll_table_t *st = table->recovery;
    uint16_t oldword = pg_ld16(r, kOldLen);
    bool packed = (oldword & kCompressedWord) != 0;
    int32_t flags = LL_READ_IMAGE | (packed ? LL_READ_COMPRESSED : 0);
    if (update_read_row(st, (int32_t)pg_ld32(r, kTablePartnum), (int32_t)pg_ld32(r, kRowid), flags) != 0) return -1;
    int32_t room = st->tab_upd_row_bufsize;
    if (packed) {
        msg_write(MSG_WARNING, "Log record %d:%d is of LG_HUPDATE type and the row is compressed.",
                  (int)rec->ls_loguniqid, (int)rec->ls_logpos);
        room = table->max_rsize > st->tab_upd_row_bufsize ? table->max_rsize : st->tab_upd_row_bufsize;
        uint8_t *out = table->compression != nullptr ? static_cast<uint8_t *>(malloc((size_t)room)) : nullptr;
        int32_t n = out != nullptr ? row_compress(ROW_FORM_SHORT, table->compression, st->tab_upd_row,
                                                  st->tab_upd_row_bufsize, out)
                                   : 0;
        if (n <= 0 || n > room) {
            msg_write(MSG_ERROR, "Cannot compress row 0x%x of partition 0x%x for its update", (unsigned)rec->ls_rowid,
                      (unsigned)rec->ls_partnum);
            free(out);
            return -1;
        }
        *compressed = out;
        st->tab_upd_row = out;
        st->tab_upd_row_bufsize = n;
    }
    int32_t dlen = 0, change = 0, err = 0;
    if (arc_get_rupdate(rec, &st->tab_diffs, &dlen, &st->tab_diff_room, &st->tab_diff_count, &change, &err) != 0)
        return -1;
    st->tab_diff_bytes = dlen;
    int32_t undo = la_record_undo(rec->ls_flags) ? 1 : 0;
    /* The row's length after the update; the differences may reach to the
    ** longer of the two, within the image's buffer. */
    int64_t now = st->tab_upd_row_bufsize;
    int64_t after = undo ? now - change : now + change;
    int64_t reach = after > now ? after : now;
    if (after < 0 || reach > room) {
        msg_write(MSG_ERROR, "Update of row 0x%x of partition 0x%x changes its length from %d to %d bytes (room %d)",
                  (unsigned)rec->ls_rowid, (unsigned)rec->ls_partnum, (int)now, (int)after, (int)room);
        return -1;
    }
    st->tab_upd_row_bufsize = (int32_t)reach;
    if (arc_apply_diffs(st, undo, code) != 0) return -1;
    st->tab_upd_row_bufsize = (int32_t)after;
    return 0;
}

} // namespace

int arc_apply_diffs(struct ll_table_t *st, int32_t undo, int32_t *code)
{
    MVU_DBG(kLow, "arc_apply_diffs BEGIN");
    *code = -1;
    const uint8_t *list = st->tab_diffs;
    int64_t bytes = st->tab_diff_bytes;
    int64_t image = st->tab_upd_row_bufsize;
    bool sound = st->tab_diff_count >= 0 && (st->tab_diff_count == 0 || (list != nullptr && st->tab_upd_row != nullptr));
    /* Every difference is checked before the first byte is copied. */
    int64_t at = 0;
    for (int32_t i = 0; sound && i < st->tab_diff_count; i++) {
        int64_t n = at + 4 <= bytes ? be16(list + at + 2) & kDiffLenMask : 0;
        if (at + 4 > bytes || at + 4 + 2 * n > bytes) {
            msg_write(MSG_ERROR, "Update difference list of %d entries holds only %d bytes", (int)st->tab_diff_count,
                      (int)bytes);
            sound = false;
            break;
        }
        int64_t offset = be16(list + at);
        if (offset + n > image) {
            msg_write(MSG_ERROR, "Update difference at offset %d of %d bytes passes the row image of %d bytes",
                      (int)offset, (int)n, (int)image);
            sound = false;
            break;
        }
        at += 4 + 2 * n;
    }
    if (!sound && st->tab_diff_count < 0)
        msg_write(MSG_ERROR, "Update difference list of %d entries holds only %d bytes", (int)st->tab_diff_count,
                  (int)bytes);
    if (sound) {
        at = 0;
        for (int32_t i = 0; i < st->tab_diff_count; i++) {
            int64_t offset = be16(list + at), n = be16(list + at + 2) & kDiffLenMask;
            if (n > 0) memcpy(st->tab_upd_row + offset, list + at + 4 + (undo ? 0 : n), (size_t)n);
            at += 4 + 2 * n;
        }
        *code = 0;
    }
    MVU_DBG(kLow, "arc_apply_diffs( %s , %d )", ok(*code), (int)*code);
    return *code == 0 ? 0 : -1;
}

int ll_exec_update_insert(la_table_t *table, la_record_t *rec, int32_t *code)
{
    MVU_DBG(kLow, "ll_exec_update_insert BEGIN");
    *code = -1;
    ll_table_t *st = table->recovery;
    int32_t len = 0;
    const uint8_t *r = la_record_bytes(rec, &len);
    mvu_tuple_t row{};
    row.ptnum = (uint32_t)rec->ls_partnum;
    row.rowid = (uint32_t)rec->ls_rowid;
    row.data = st->tab_upd_row;
    row.length = st->tab_upd_row_bufsize;
    row.maxsize = table->max_rsize;
    row.expdict = table->expansion;
    row.blobdicts = table->blobdicts;
    if (partial_compressed(rec, r, len)) row.state |= MVU_TS_COMPRESSED;
    if (MVU_ProcessTuple(st->tab_handle, &row) != 0) {
        msg_write(MSG_ERROR, "Failed to process the current log record.");
    } else if (ll_exec_insert(st) != 0) {
        const mvu_object_t *o = st->tab_handle->ah_dstobj;
        msg_write(MSG_ERROR, "Failed to insert row for table %s.%s.", o != nullptr ? or_empty(o->database) : "",
                  o != nullptr ? or_empty(o->table) : "");
    } else {
        *code = 0;
    }
    if (row.state & MVU_TS_OWNED) free(row.data);
    MVU_DBG(kLow, "ll_exec_update_insert( %s , %d )", ok(*code), (int)*code);
    return *code == 0 ? 0 : -1;
}

int MVU_LL_Update(la_table_t *table, la_record_t *rec, int32_t *code)
{
    MVU_DBG(kLow, "MVU_LL_Update BEGIN");
    *code = 0;
    ll_table_t *st = table != nullptr ? table->recovery : nullptr;
    int32_t len = 0;
    const uint8_t *r = la_record_bytes(rec, &len);
    if (st == nullptr || st->tab_handle == nullptr) {
        msg_write(MSG_ERROR, "No target table is open for partition 0x%x", (unsigned)rec->ls_partnum);
        *code = -1;
        return -1;
    }
    if (r == nullptr || len < (int32_t)kPieceHeader) {
        msg_write(MSG_ERROR, "Log record %d:%d overruns itself (ls_cnt %d)", (int)rec->ls_loguniqid,
                  (int)rec->ls_logpos, (int)rec->ls_cnt);
        *code = -1;
        return -1;
    }
    if (st->tab_conn == nullptr || ll_set_connection(st->tab_conn) != 0) {
        msg_write(MSG_ERROR, "Failed to set the current connection.");
        *code = -1;
        return -1;
    }
    st->tab_handle->ah_replay_partnum = (uint32_t)table->blobptnum;
    /* The image's length and buffer are given back afterwards. */
    int32_t saved_len = st->tab_upd_row_bufsize;
    uint8_t *saved_row = st->tab_upd_row;
    uint8_t *compressed = nullptr;
    int32_t room = saved_len;
    int rc = 0;
    if (rec->ls_type == LOG_HUPDATE) {
        MVU_DBG(kLow, "LOGREC %-4d %-8ld %-2d %-8p %-8p rowid:%-8p fwd:%-8p %-3d %-3d %-3d\n", (int)pg_ld16(r, kType),
                (long)rec->ls_logpos, (int)pg_ld32(r, kFlags), (void *)(uintptr_t)pg_ld32(r, kTablePartnum),
                (void *)(uintptr_t)pg_ld32(r, kTablePartnum + 4), (void *)(uintptr_t)pg_ld32(r, kRowid),
                (void *)(uintptr_t)pg_ld32(r, kLenWord), (int)(int16_t)pg_ld16(r, kOldLen),
                (int)(int16_t)pg_ld16(r, kNewLen), (int)(int16_t)pg_ld16(r, kCount));
        rc = partial_update(table, rec, r, &compressed, code);
    } else {
        int32_t n = 0, err = 0;
        rc = get_hupdbefaft(table, rec, &st->tab_upd_row, &n, &room, &err);
        if (rc == 0) st->tab_upd_row_bufsize = n;
        if (rc == 0 && st->tab_handle->ah_blobcount > 0 &&
            update_read_row(st, (int32_t)pg_ld32(r, kTablePartnum), (int32_t)pg_ld32(r, kRowid),
                            LL_READ_MISSING_NULL) != 0) {
            MVU_DBG(kLow, "Failed to read before image of blob row");
            rc = -1;
        }
    }
    if (rc == 0) {
        if (ll_exec_delete_before_insert(st, rec->ls_partnum, rec->ls_rowid) != 0) {
            /* Inserting beside the old row would leave both. */
            msg_write(MSG_ERROR, "Failed to delete update's before image for row 0x%0X.%d.",
                      (unsigned)rec->ls_partnum, (int)rec->ls_rowid);
            rc = -1;
        } else if (ll_exec_update_insert(table, rec, code) != 0) {
            msg_write(MSG_ERROR, "Failed to insert data %d.%d.", (int)rec->ls_partnum, (int)rec->ls_rowid);
            rc = -1;
        } else {
            st->tab_updated++;
        }
    }
    *code = rc == 0 ? 0 : -1;
    MVU_DBG(kLow, "MVU_LL_Update( %s , %d )", ok(rc), (int)*code);
    if (compressed != nullptr) {
        free(compressed);
        st->tab_upd_row = saved_row;
    }
    st->tab_upd_row_bufsize = saved_len;
    /* A whole image may have left a smaller buffer (the expansion's) than
    ** the read-back needs. */
    if (rec->ls_type != LOG_HUPDATE && room < saved_len) {
        uint8_t *b = static_cast<uint8_t *>(realloc(st->tab_upd_row, (size_t)saved_len));
        if (b == nullptr) {
            msg_write(MSG_ERROR, "Out of memory");
            *code = -1;
            return -1;
        }
        st->tab_upd_row = b;
    }
    return rc == 0 ? 0 : -1;
}
