/*
** Row, update and blob images rebuilt from staged log records. Every
** record comes from the work database and is distrusted: each length,
** count and offset read from a record is checked against the bytes the
** record holds ("Log record %d:%d overruns itself (ls_cnt %d)"), nothing is
** read or written past a buffer, only the pieces of the row in hand are
** joined, and an image that cannot be had whole is never handed on. A
** fetched record lives in its fetch's one buffer until the next fetch, so
** every value needed from it is copied before the next record is asked for.
*/
#include "kesprit/morvist/logrestore/mvu_row_image.h"

#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/logrestore/arc_log_read.h"
#include "kesprit/morvist/logrestore/ll_stmt.h"
#include "kesprit/morvist/logrestore/ll_table.h"
#include "kesprit/morvist/logrestore/log_row_record.h"
#include "kesprit/morvist/logrestore/mvu_stage_fetch.h"
#include "kesprit/morvist/tablerestore/mvu_column.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_rowdict.h"

namespace
{

using namespace logrec;

constexpr uint32_t kApply = DBG_APPLY | DBG_LOW;
constexpr int32_t kNotFound = 100;
// How many records get_hupdbefaft looks through for one remainder piece; the count starts afresh
// for each piece.
constexpr int32_t kSearchDepth = 10;
// Growth steps for grow: a larger step means fewer reallocations when a row or a difference list
// is put together from many pieces.
constexpr int32_t kGrowRow = 16384;
constexpr int32_t kGrowDiffs = 1024;
constexpr int32_t kBlobGrain = 4096;

/* Fields of the records only this file reads (the shared ones are logrec's). */
constexpr size_t kMoreData = 68;
/* Blob pieces. */
constexpr size_t kBlobRowid = 48;
constexpr size_t kBlobLen = 52;
constexpr size_t kBlobPrev = 56;
constexpr size_t kBlobData = 68;
// A blob piece's length word counts these 8 bytes besides the data, so a word of 1032 stands for
// 1024 data bytes.
constexpr int32_t kBlobHeader = 8;
/* Update differences. */
constexpr size_t kDiffLink = 48;
constexpr size_t kDiffOld = 52;
constexpr size_t kDiffNew = 54;
constexpr size_t kDiffCount = 56;
constexpr size_t kDiffs = 68;

int32_t fetch_next(int32_t ls_id, int32_t *ls_cnt, uint8_t **record, int32_t *length)
{
    return mvu_name_get_next_lr(ls_id, ls_cnt, record, length);
}

const row_image_source_t kFetches = {fetch_next, mvu_name_get_records_before, mvu_name_get_record_after};
// One pointer shared by all the walkers below, so a change of source takes effect for each of them
// at the next record asked for.
const row_image_source_t *g_source = &kFetches;

/* The one way the walkers take the record after *ls_cnt of transaction
** ls_id. */
int32_t next_record(int32_t ls_id, int32_t *ls_cnt, const uint8_t **record, int32_t *length)
{
    uint8_t *r = nullptr;
    int32_t n = 0;
    int32_t rc = g_source->next(ls_id, ls_cnt, &r, &n);
    *record = rc == 0 && r != nullptr && n > 0 ? r : nullptr;
    *length = *record != nullptr ? n : 0;
    // A fetch that reports success without a usable record is turned into "not found", so a caller
    // that gets 0 can rely on a non-null record and a positive length.
    return rc == 0 && *record == nullptr ? kNotFound : rc;
}

// These loaders take no length and cannot check one: the caller must have compared the offset with
// the record's length first.
uint16_t ld16(const uint8_t *r, size_t at) { return pg_ld16(r, at); }
uint32_t ld32(const uint8_t *r, size_t at) { return pg_ld32(r, at); }
// The rowid that opens an unfinished piece's data is stored high byte first: bytes 00 00 01 02
// give 0x102. The offset and length of an update difference are stored the same way, hence be16
// and st_be16.
uint32_t be32(const uint8_t *r, size_t at)
{
    return (uint32_t)r[at] << 24 | (uint32_t)r[at + 1] << 16 | (uint32_t)r[at + 2] << 8 | r[at + 3];
}
uint16_t be16(const uint8_t *r, size_t at) { return (uint16_t)(r[at] << 8 | r[at + 1]); }
void st_be16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
int32_t type_of(const uint8_t *r) { return ld16(r, kType); }

int overruns(const la_record_t *rec, int32_t ls_cnt)
{
    // Always returns -1, so that callers can report and fail in one expression. The numbers in the
    // message are those of the record being applied; ls_cnt tells which record of the transaction
    // was at fault.
    msg_write(MSG_ERROR, "Log record %d:%d overruns itself (ls_cnt %d)", (int)rec->ls_loguniqid, (int)rec->ls_logpos,
              (int)ls_cnt);
    return -1;
}

/* Room for need bytes: grown to the larger of need and size + step. */
int grow(uint8_t **buffer, int32_t *size, int64_t need, int32_t step, int32_t *error)
{
    // A null buffer is allocated even when need is 0, so after success the caller has a real
    // pointer.
    if (need <= *size && *buffer != nullptr) return 0;
    // Computed in 64 bits so that the sum cannot wrap. With size 16384 and step 16384, a need of
    // 16400 gives 32768, while a need of 40000 gives exactly 40000.
    int64_t want = (int64_t)*size + step;
    if (want < need) want = need;
    if (need > INT32_MAX) {
        msg_write(MSG_ERROR, "Unable to allocate resources.");
        if (error != nullptr) *error = ROW_IMAGE_ENOMEM;
        return -1;
    }
    if (want > INT32_MAX) want = INT32_MAX;
    uint8_t *b = static_cast<uint8_t *>(realloc(*buffer, (size_t)want > 0 ? (size_t)want : 1));
    // On failure realloc leaves the old block alone, and the caller's buffer and size are not
    // touched, so the caller still owns what it had.
    if (b == nullptr) {
        msg_write(MSG_ERROR, "Unable to allocate resources.");
        if (error != nullptr) *error = ROW_IMAGE_ENOMEM;
        return -1;
    }
    *buffer = b;
    *size = (int32_t)want;
    return 0;
}

/* One row piece, its fields copied out of the record. */
struct piece {
    int32_t type = 0;
    uint32_t partnum = 0;
    uint32_t rowid = 0;
    uint32_t link = 0;
    uint32_t next = 0;       /* next piece's rowid, when not last */
    bool last = false;
    bool compressed = false;
    const uint8_t *data = nullptr;
    int32_t bytes = 0;       /* row bytes of this piece */
};

/* Reads a row piece's fields, checking its lengths: true when sound. */
bool read_piece(const uint8_t *r, int32_t length, piece *p)
{
    // The fixed part must be there before any field is read. On success p->data points into the
    // record itself, so the bytes must be appended before the next fetch reuses that buffer.
    if (r == nullptr || length < (int32_t)kRowData) return false;
    uint16_t w = ld16(r, kLenWord);
    p->type = type_of(r);
    p->partnum = ld32(r, kPiecePartnum);
    p->rowid = ld32(r, kRowid);
    p->link = ld32(r, kLink);
    p->compressed = (w & kCompressed) != 0;
    // Both marks must agree: the flag says last piece and the length word does not say that more
    // follow. Otherwise the piece is read as unfinished and must carry the next rowid.
    p->last = (ld32(r, kFlags) & LH_F_LAST_PIECE) != 0 && (w & kMorePieces) == 0;
    int32_t n = w & kLenMask;
    if (p->last) {
        if ((int64_t)kRowData + n > length) return false;
        p->data = r + kRowData;
        p->bytes = n;
        return true;
    }
    // An unfinished piece's length includes the 4-byte rowid of the next piece: a length of 104
    // leaves 100 row bytes. A length under 4 could not hold the rowid and would make the byte
    // count negative.
    if (n < 4 || (int64_t)kRowData + n > length) return false;
    p->next = be32(r, kRowData);
    p->data = r + kMoreData;
    p->bytes = n - 4;
    return true;
}

/* Appends a piece's bytes (bounded by limit when positive). */
int append(const la_record_t *rec, int32_t cnt, const piece &p, uint8_t **buffer, int32_t *size, int32_t *used,
           int32_t limit, int32_t *error)
{
    // The sum is 64-bit, so lengths that add up past INT32_MAX are refused in grow instead of
    // wrapping. A limit of 0 means no limit of its own.
    int64_t need = (int64_t)*used + p.bytes;
    if (limit > 0 && need > limit) return overruns(rec, cnt);
    if (grow(buffer, size, need, kGrowRow, error) != 0) return -1;
    if (p.bytes > 0) memcpy(*buffer + *used, p.data, (size_t)p.bytes);
    *used = (int32_t)need;
    return 0;
}

// Names the home row as well as the missing piece, because the home row's id is what identifies
// the row in the table.
void piece_failed(const char *what, uint32_t next, const piece &home, const la_record_t *rec, int32_t cnt)
{
    msg_write(MSG_ERROR, "%s row piece %X for RID=%X:%X txid=%d cnt=%d", what, (unsigned)next, (unsigned)home.partnum,
              (unsigned)home.rowid, (int)rec->ls_xid, (int)cnt);
}

} // namespace

// The structure is not copied: it must stay in place for as long as it is the source. Null goes
// back to the work database's own fetches.
void row_image_set_source(const row_image_source_t *source) { g_source = source != nullptr ? source : &kFetches; }

// Joins an inserted or deleted row from its home record and remainders. Each remainder must be the
// very next record of the transaction; nothing is skipped, unlike in get_hupdbefaft. On failure
// length is 0, but the buffer, perhaps grown, still belongs to the caller.
int get_ins_rem(const la_record_t *rec, uint8_t **buffer, int32_t *length, int32_t *size, int32_t *error)
{
    int32_t rlen = 0;
    const uint8_t *r = la_record_bytes(rec, &rlen);
    MVU_DBG(kApply, "get_ins_rem(%d:%d RID %X:%X ls_cnt %d)", (int)rec->ls_loguniqid, (int)rec->ls_logpos,
            (unsigned)rec->ls_partnum, (unsigned)rec->ls_rowid, (int)rec->ls_cnt);
    int32_t used = 0;
    // A working copy of the position: next_record moves it forward while the record being applied
    // keeps its own.
    int32_t cnt = rec->ls_cnt;
    int rc = 0;
    /* A remainder of an insert is an RINSERT; of a delete, or of an insert
    ** that undoes a delete, an RDELETE. */
    int32_t want = rlen >= (int32_t)kRowData && type_of(r) == LOG_HINSERT && !la_record_undo(rec->ls_flags)
                       ? LOG_RINSERT
                       : LOG_RDELETE;
    piece p;
    if (!read_piece(r, rlen, &p)) rc = overruns(rec, cnt);
    // Kept for error messages, which use its partnum and rowid; its data pointer goes stale at the
    // next fetch.
    piece home = p;
    while (rc == 0) {
        if (append(rec, cnt, p, buffer, size, &used, 0, error) != 0) {
            rc = -1;
            break;
        }
        if (p.last) break;
        uint32_t next = p.next, prev = p.rowid, partnum = p.partnum;
        MVU_DBG(kApply, "get_ins_rem(RID=%08X:%X ls_cnt=%d, len=%d)", (unsigned)partnum, (unsigned)next, (int)cnt,
                (int)used);
        const uint8_t *nr = nullptr;
        int32_t nlen = 0;
        if (next_record(rec->ls_id, &cnt, &nr, &nlen) != 0) {
            piece_failed("Failed to get", next, home, rec, cnt);
            rc = -1;
            break;
        }
        piece q;
        // A record too short to hold these fields passes this test unread and is then refused by
        // read_piece as overrunning itself.
        if (nlen >= (int32_t)kRowData && (type_of(nr) != want || ld32(nr, kPiecePartnum) != partnum ||
                                          ld32(nr, kRowid) != next)) {
            piece_failed("Failed to find", next, home, rec, cnt);
            rc = -1;
            break;
        }
        if (!read_piece(nr, nlen, &q)) {
            rc = overruns(rec, cnt);
            break;
        }
        // A wrong back link is just a warning, since type, partnum and rowid have already matched
        // the piece that was asked for.
        if (q.link != prev) msg_write(MSG_WARNING, "Previous rowid link broken rowid != prowid");
        p = q;
    }
    *length = rc == 0 ? used : 0;
    MVU_DBG(kApply, "get_ins_rem( %s  rowsize = %d )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL", (int)*length);
    return rc;
}

// Builds the row an update leaves behind: the after image normally, the before image when the
// record undoes an update. The pieces are joined first and expanded last if compressed. The caller
// must read buffer and size again afterwards, as both may be replaced.
int get_hupdbefaft(const la_table_t *table, const la_record_t *rec, uint8_t **buffer, int32_t *length,
                   int32_t *size, int32_t *error)
{
    int32_t rlen = 0;
    const uint8_t *r = la_record_bytes(rec, &rlen);
    MVU_DBG(kApply, "get_hupdbefaft(%d:%X RID %X:%X ls_cnt %d)", (int)rec->ls_loguniqid, (unsigned)rec->ls_logpos,
            (unsigned)rec->ls_partnum, (unsigned)rec->ls_rowid, (int)rec->ls_cnt);
    bool undo = la_record_undo(rec->ls_flags);
    // An update can make a row gain or lose pieces, so a remainder may be logged as a plain insert
    // or delete rather than as an update image; both types are accepted.
    int32_t want = undo ? LOG_RUPBEF : LOG_RUPAFT;
    int32_t also = undo ? LOG_RDELETE : LOG_RINSERT;
    int32_t limit = table->max_rsize > 0 ? table->max_rsize : 0;
    int32_t used = 0;
    int32_t cnt = rec->ls_cnt;
    int rc = 0;
    piece p;
    if (!read_piece(r, rlen, &p)) rc = overruns(rec, cnt);
    piece home = p;
    // The home piece's mark decides for the whole row; the marks of later pieces are not looked
    // at.
    bool compressed = p.compressed;
    while (rc == 0) {
        if (append(rec, cnt, p, buffer, size, &used, limit, error) != 0) {
            rc = -1;
            break;
        }
        if (p.last) break;
        uint32_t next = p.next, prev = p.rowid;
        bool found = false;
        // Other records may stand between the pieces, so up to kSearchDepth are read for each one.
        // cnt keeps moving, so the search for the following piece starts after the one just found.
        for (int32_t i = 0; i < kSearchDepth && rc == 0 && !found; i++) {
            const uint8_t *nr = nullptr;
            int32_t nlen = 0;
            if (next_record(rec->ls_id, &cnt, &nr, &nlen) != 0) {
                piece_failed("Failed to get", next, home, rec, cnt);
                rc = -1;
                break;
            }
            int32_t t = nlen >= (int32_t)kRowData ? type_of(nr) : -1;
            MVU_DBG(kApply, "get_hupdbefaft(RID=%08X:%X ltype=%d ls_cnt=%d, len=%d)", (unsigned)table->partnum,
                    (unsigned)next, (int)t, (int)cnt, (int)used);
            // Records that are too short or of another row are passed over, not treated as errors;
            // the length test in t comes first so that the fields are not read beyond the record.
            if (t < 0 || ld32(nr, kPiecePartnum) != (uint32_t)table->partnum || ld32(nr, kRowid) != next ||
                (t != want && t != also))
                continue;
            piece q;
            if (!read_piece(nr, nlen, &q)) {
                rc = overruns(rec, cnt);
                break;
            }
            if (q.link != prev) msg_write(MSG_WARNING, "Previous rowid link broken rowid != prowid");
            p = q;
            found = true;
        }
        if (rc == 0 && !found) {
            piece_failed("Failed to find", next, home, rec, cnt);
            rc = -1;
        }
    }
    // Expansion waits until all pieces are joined, since the compressed form is handed to
    // row_expand as one run of bytes. It needs a second buffer of max_rsize bytes, because input
    // and output cannot share one.
    if (rc == 0 && compressed) {
        int32_t room = table->max_rsize;
        uint8_t *out = room > 0 && table->expansion != nullptr ? static_cast<uint8_t *>(malloc((size_t)room)) : nullptr;
        if (out == nullptr) {
            msg_write(MSG_ERROR, "Cannot allocate %d bytes to expand compressed row.", (int)room);
            rc = -1;
        } else {
            int32_t n = row_expand(ROW_FORM_SHORT, table->expansion, *buffer, used, out, room);
            if (n < 0 || n > room) {
                msg_write(MSG_ERROR, "Uncompressed row overflowed the  buffer for partition %d.", (int)table->partnum);
                msg_write(MSG_ERROR, "Allocated space = %d bytes , Row size = %d bytes.", (int)room, (int)n);
                free(out);
                rc = -1;
            } else {
                // The old buffer is given up only after the expansion succeeded; on the failing
                // paths the caller keeps it and the new one is freed.
                free(*buffer);
                *buffer = out;
                *size = room;
                used = n;
            }
        }
    }
    *length = rc == 0 ? used : 0;
    MVU_DBG(kApply, "get_hupdbefaft( %s  rowsize = %d )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL", (int)*length);
    return rc;
}

// Joins the differences of an updated row into one list. Each entry is a 2-byte offset, a 2-byte
// length n and two images of n bytes. count gets the number of entries, row_change the net change
// in row length, which is negative when the row shrank.
int arc_get_rupdate(const la_record_t *rec, uint8_t **buffer, int32_t *length, int32_t *size, int32_t *count,
                    int32_t *row_change, int32_t *error)
{
    int32_t rlen = 0;
    const uint8_t *r = la_record_bytes(rec, &rlen);
    int32_t used = 0, total = 0, change = 0, pieces = 0;
    int32_t cnt = rec->ls_cnt;
    int64_t shift = 0;
    int rc = 0;
    while (rc == 0 && r != nullptr) {
        if (rlen < (int32_t)kDiffs) {
            rc = overruns(rec, cnt);
            break;
        }
        uint32_t link = ld32(r, kDiffLink);
        int32_t oldlen = (int16_t)ld16(r, kDiffOld) & kLenMask;
        int32_t newlen = (int16_t)ld16(r, kDiffNew) & kLenMask;
        // Read as signed, so a count above 32767 turns negative and is refused below.
        int32_t ndiff = (int16_t)ld16(r, kDiffCount);
        bool last = (ld32(r, kFlags) & LH_F_LAST_PIECE) != 0;
        uint32_t partnum = ld32(r, kPiecePartnum), rowid = ld32(r, kRowid);
        /* The piece's differences, checked before anything is copied. */
        int64_t at = kDiffs;
        bool sound = ndiff >= 0;
        for (int32_t i = 0; sound && i < ndiff; i++) {
            // The entry's own 4 bytes must be inside the record before its length can be read from
            // them.
            if (at + 4 > rlen) {
                sound = false;
                break;
            }
            int64_t n = be16(r, (size_t)at + 2) & kLenMask;
            // Both images must fit, and the shifted offset must still fit in 16 bits, because
            // st_be16 would cut it off.
            if (at + 4 + 2 * n > rlen || (int64_t)be16(r, (size_t)at) + shift > 0xffff ||
                (int64_t)be16(r, (size_t)at) + shift < 0)
                sound = false;
            at += 4 + 2 * n;
        }
        // When the piece grew, its added bytes follow the last difference once, without an old
        // image.
        int32_t grown = newlen > oldlen ? newlen - oldlen : 0;
        if (sound && at + grown > rlen) sound = false;
        if (!sound) {
            rc = overruns(rec, cnt);
            break;
        }
        // From 100 to 120 bytes, grown is 20 and the extra entry takes 4 + 2 * 20 = 44 bytes.
        int64_t bytes = (at - (int64_t)kDiffs) + (grown > 0 ? 4 + 2 * (int64_t)grown : 0);
        if (grow(buffer, size, used + bytes, kGrowDiffs, error) != 0) {
            rc = -1;
            break;
        }
        // Taken after grow, which may have moved the buffer.
        uint8_t *out = *buffer + used;
        memcpy(out, r + kDiffs, (size_t)(at - (int64_t)kDiffs));
        /* Earlier pieces moved this piece's offsets by the shift; the
        ** record itself is left as it was fetched. */
        if (shift != 0) {
            int64_t q = 0;
            for (int32_t i = 0; i < ndiff; i++) {
                st_be16(out + q, (uint16_t)(be16(out, (size_t)q) + shift));
                q += 4 + 2 * (int64_t)(be16(out, (size_t)q + 2) & kLenMask);
            }
        }
        out += at - (int64_t)kDiffs;
        total += ndiff;
        // The growth becomes one more entry at offset oldlen with its bytes written twice, so that
        // a reader can step over it by 4 + 2 * n like the others.
        if (grown > 0) {
            st_be16(out, (uint16_t)oldlen);
            st_be16(out + 2, (uint16_t)grown);
            memcpy(out + 4, r + at, (size_t)grown);
            memcpy(out + 4 + grown, r + at, (size_t)grown);
            total++;
        }
        change += newlen - oldlen;
        used += (int32_t)bytes;
        pieces++;
        // The 4 bytes taken off are the next piece's rowid, which the length counts but which are
        // not row data. After a piece with newlen 104, an offset of 10 in the next piece becomes
        // 110.
        if (link != 0) shift += newlen - 4;
        if (link == 0 || last) break;
        const uint8_t *nr = nullptr;
        int32_t nlen = 0;
        int32_t got = next_record(rec->ls_id, &cnt, &nr, &nlen);
        // Only a failed fetch is an error here. When the transaction has no further record, or the
        // next one is not a LOG_RUPDATE, the walk ends with the differences gathered so far.
        if (got < 0) {
            msg_write(MSG_ERROR, "Failed retrieve row piece(partnum %d rowid %d) for home row %d", (int)partnum,
                      (int)link, (int)rowid);
            rc = -1;
            break;
        }
        if (got == kNotFound) break;
        MVU_DBG(kApply, "arc_get_rupdate( ptnum=0x%08X rowid=0x%X next=0x%X )", (unsigned)partnum, (unsigned)rowid,
                (unsigned)link);
        if (nlen < (int32_t)kType + 2 || type_of(nr) != LOG_RUPDATE) break;
        r = nr;
        rlen = nlen;
    }
    if (r == nullptr) rc = overruns(rec, cnt);
    *length = rc == 0 ? used : 0;
    *count = rc == 0 ? total : 0;
    *row_change = rc == 0 ? change : 0;
    MVU_DBG(kApply, "arc_get_rupdate( %s rc=%d  pieces = %d )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL", rc, (int)pieces);
    return rc;
}

// Fetches a blob from the log pieces of this transaction, or, when the log holds none, from the
// table's before image. Returns 0, kNotFound when neither has it, or -1. The buffer may be moved,
// or freed and set to null, so the caller must go by the returned pointer.
int arc_get_blob(void *context, int32_t column, const blob_desc_t *desc, uint32_t blob_partnum, uint32_t rowid,
                 uint8_t **buffer, int32_t *length, int32_t *size)
{
    la_context_t *ctx = static_cast<la_context_t *>(context);
    if (ctx == nullptr || desc == nullptr || buffer == nullptr || length == nullptr || size == nullptr) {
        msg_write(MSG_ERROR, "arc_get_blob: no record is being applied");
        return -1;
    }
    const la_record_t *rec = &ctx->work;
    int32_t bloblen = desc->f32a[3];
    MVU_DBG(kApply, "arc_get_blob( xuid %d ptnum 0x%08X rowid 0x%X len %d )", (int)rec->ls_xid,
            (unsigned)blob_partnum, (unsigned)rowid, (int)bloblen);
    *length = 0;
    int32_t rlen = 0;
    const uint8_t *cur = la_record_bytes(rec, &rlen);
    if ((blob_partnum >> 20) != ((uint32_t)rec->ls_partnum >> 20)) {
        msg_write(MSG_ERROR, "Invalid partnumbers (blob 0x%X) (table 0x%X) (log 0x%X)", (unsigned)blob_partnum,
                  (unsigned)rec->ls_partnum,
                  (unsigned)(cur != nullptr && rlen >= (int32_t)kTablePartnum + 4 ? ld32(cur, kTablePartnum) : 0));
        return -1;
    }
    // Rounded up to whole grains so that blobs of similar length reuse one buffer: 5000 bytes ask
    // for 8192.
    int64_t room = ((int64_t)(bloblen > 0 ? bloblen : 0) + kBlobGrain - 1) / kBlobGrain * kBlobGrain;
    if (bloblen < 0 || room > INT32_MAX) {
        msg_write(MSG_ERROR, "Out of memory");
        return -1;
    }
    if (room > *size || *buffer == nullptr) {
        // At least 1 byte is asked for, because a realloc to size 0 may return null and look like
        // a lack of memory.
        uint8_t *b = static_cast<uint8_t *>(realloc(*buffer, room > 0 ? (size_t)room : 1));
        if (b == nullptr) {
            msg_write(MSG_ERROR, "Out of memory");
            return -1;
        }
        *buffer = b;
        *size = room > 0 ? (int32_t)room : 1;
    }
    int rc = 0;
    bool undo = la_record_undo(rec->ls_flags);
    uint8_t *first = nullptr;
    int32_t flen = 0, cnt = 0;
    // An undo looks for the pieces after the record, other work looks before it. The search also
    // sets cnt, from which next_record goes on.
    int32_t found = undo ? g_source->after(rec->ls_loguniqid, rec->ls_logpos, rec->ls_id, (int32_t)blob_partnum,
                                           (int32_t)rowid, &first, &flen, &cnt)
                         : g_source->before(rec->ls_loguniqid, rec->ls_logpos, rec->ls_id, (int32_t)blob_partnum,
                                            (int32_t)rowid, &first, &flen, &cnt);
    int32_t got = 0;
    if (found == 0 && first != nullptr) {
        const uint8_t *p = first;
        int32_t plen = flen;
        for (;;) {
            if (plen < (int32_t)kBlobData) {
                rc = overruns(rec, cnt);
                break;
            }
            int32_t w = ld16(p, kBlobLen) & kLenMask;
            // The word must cover its own header, and the data it promises must lie inside the
            // record, before n is used as a copy length.
            if (w < kBlobHeader || (int64_t)kBlobData + (w - kBlobHeader) > plen) {
                rc = overruns(rec, cnt);
                break;
            }
            int32_t n = w - kBlobHeader;
            // The last piece is cut to what the blob still lacks, so the copy stays within the
            // buffer sized from bloblen.
            if (n > bloblen - got) n = bloblen - got;
            memcpy(*buffer + got, p + kBlobData, (size_t)n);
            got += n;
            if (got >= bloblen) break;
            // Copied out now, since the next fetch overwrites this record. The following piece
            // must name this rowid as its predecessor; a LOG_PBDELETE with -1 there is accepted
            // too.
            int32_t prev = (int32_t)ld32(p, kBlobRowid);
            const uint8_t *np = nullptr;
            int32_t nlen = 0;
            if (next_record(rec->ls_id, &cnt, &np, &nlen) != 0) {
                msg_write(MSG_ERROR, "Failed to get blob piece partnum %d rowid %d", (int)blob_partnum, (int)rowid);
                rc = -1;
                break;
            }
            int32_t t = nlen >= (int32_t)kBlobData ? type_of(np) : -1;
            int32_t link = nlen >= (int32_t)kBlobData ? (int32_t)ld32(np, kBlobPrev) : 0;
            if ((t != LOG_PBINSERT && t != LOG_PBDELETE) || (link != prev && !(t == LOG_PBDELETE && link == -1))) {
                // rc stays 0 at this break, but got is still below bloblen here, so the length
                // check after the loop turns it into a failure.
                msg_write(MSG_ERROR, "Inconnistent blob rowid prev %d != curr %d", (int)prev, (int)link);
                break;
            }
            p = np;
            plen = nlen;
        }
        /* A blob that ends short of its length is not inserted cut. */
        if (rc == 0 && got < bloblen) rc = -1;
        // The partly filled buffer is freed and cleared, and length becomes -1, which sets this
        // apart from an empty blob of length 0.
        if (rc != 0) {
            free(*buffer);
            *buffer = nullptr;
            *size = 0;
            *length = -1;
        } else {
            *length = got;
        }
    } else if (found == kNotFound || (found == 0 && first == nullptr)) {
        uint16_t flags = (uint16_t)desc->f16b[3];
        int32_t stored = desc->f32b[3];
        // The buffer was sized from the blob's length in f32a[3]; a compressed blob whose stored
        // length in f32b[3] is larger needs more room before the image is read.
        if ((flags & MVU_BD_COMPRESSED) && stored > *size) {
            uint8_t *b = stored >= 0 ? static_cast<uint8_t *>(realloc(*buffer, (size_t)stored)) : nullptr;
            if (b == nullptr) {
                msg_write(MSG_ERROR, "Out of memory");
                return -1;
            }
            *buffer = b;
            *size = stored;
        }
        la_table_t *table = la_find_table(ctx, rec->ls_partnum);
        int32_t n = 0;
        int32_t b = mvu_get_blob_before_image(table != nullptr ? table->recovery : nullptr, column, *buffer, &n, *size);
        // No before image either: the buffer is kept, length is 0 and the caller is told by
        // kNotFound.
        if (b == kNotFound) {
            MVU_DBG(kApply, "arc_get_blob( FUNCSUCC  SQLNOTFOUND )");
            *length = 0;
            return kNotFound;
        }
        // The length that came back is checked against the buffer before it is passed on as the
        // blob's length.
        if (b != 0 || n < 0 || n > *size) {
            msg_write(MSG_ERROR, "Failed to get initial blob piece partnum %d rowid %d", (int)blob_partnum, (int)rowid);
            free(*buffer);
            *buffer = nullptr;
            *size = 0;
            *length = 0;
            rc = -1;
        } else {
            *length = n;
        }
    } else {
        // The search itself failed: length stays 0 and the caller keeps its buffer.
        rc = -1;
    }
    MVU_DBG(kApply, "arc_get_blob( %s  blob size = %d )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL", (int)*length);
    return rc;
}
