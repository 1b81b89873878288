/*
** Column decoding of restored rows. A whole row of a source table is
** walked column by column in column-number order; each column's stored
** width is worked out from its type (and for the variable-length types
** from its own count byte or word), and the columns the handle's column
** map selects are converted into the insert statement's SQLDA.
**
** The row bytes come from an archive: nothing here reads outside the row.
** Every column's stored bytes must lie inside it, a VARCHAR count above its
** maximum or an LVARCHAR count below 1 is corrupt column information, and a
** descriptor's declared size is checked before a buffer of that size is
** allocated. A damaged row fails itself (-1: its page becomes an error
** page), never the process.
*/
#include "kesprit/morvist/tablerestore/mvu_column.h"

#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/logrestore/arc_log_driver.h"
#include "kesprit/morvist/logrestore/ll_stmt.h"
#include "kesprit/morvist/tablerestore/arc_unl.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_rowdict.h"
#include "kesprit/morvist/tablerestore/mvu_sblob.h"
#include "kesprit/morvist/tablerestore/mvu_sqlcache.h"
#include "kesprit/morvist/tablerestore/mvu_sqlphys.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/core/rt_blobdesc.h"
#include "sqlclient/types/stored_form.h"

namespace
{

constexpr uint32_t kMvu = DBG_MVU | DBG_LOW;
constexpr uint32_t kMvu2 = DBG_MVU | DBG_MEDIUM;
constexpr uint32_t kMvu3 = DBG_MVU | DBG_HIGH;
constexpr uint32_t kSblob = DBG_SBLOB | DBG_LOW;

/* Tracking columns: no stored bytes, the piece's partnum or rowid. */
constexpr int16_t kPartnumColumn = -1;
// Both codes are negative, so type_code() hands them on unmasked. A plain & 0xff would turn them
// into 255 and 254, and the switches below would no longer know them.
constexpr int16_t kRowidColumn = -2;

/* Bytes skipped before the columns: a table row identifier, and two
** replication columns. */
constexpr int32_t kRowidBytes = 4;
// A table with both attributes has its first column at byte 12 of the physical row (4 + 8).
// MVU_ProcessTuple adds the two separately and leaves both out when ARC_F_LOGICAL is set.
constexpr int32_t kCrcolBytes = 8;

/* Locator flags of a value the engine hands to the insert cursor. */
constexpr int32_t kLocFlags = 3;

/* The low byte of a column type, or the tracking column's own code. */
int32_t type_code(int16_t type) { return type < 0 ? type : (type & 0xff); }

/* The type whose NULL pattern a value slot takes (tracking columns are
** INTEGER values). */
int32_t null_code(int16_t type) { return type < 0 ? SQL_INTEGER : (type & 0xff); }

const char *type_name(int16_t type)
{
    if (type == kPartnumColumn) return "partnum";
    if (type == kRowidColumn) return "rowid";
    const char *n = sql_type_name(type & 0xff);
    return n[0] != 0 ? n : "unknown";
}

// High byte first: the bytes 01 02 give 258. The result is unsigned, so callers that want a signed
// count cast it to int16_t themselves.
uint16_t ld_short_be(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

/* Bytes of the packed (DECIMAL, MONEY, DATETIME, INTERVAL) stored form. */
int32_t packed_width(int16_t length)
{
    // The unsigned copy keeps the shift from dragging in a sign bit. The high byte counts digits
    // and an odd low byte can cost one more byte: 0x0A02 gives (10 + 0 + 3) >> 1 = 6, and 0x0A03
    // gives (10 + 1 + 3) >> 1 = 7.
    uint16_t w = (uint16_t)length;
    return (int32_t)(((w >> 8) + (w & 1) + 3) >> 1);
}

/* The bytes a fixed-width type reads of its stored form (0: none fixed). */
int32_t fixed_read(int32_t code)
{
    // MVU_ProcessColumn compares this with the column's width before it decodes, so an INTEGER
    // declared with length 2 is refused instead of being read 2 bytes too far. Types answering 0
    // get their width or count checked elsewhere.
    switch (code) {
    case SQL_SMALLINT: return 2;
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE: case SQL_SMALLFLOAT: return 4;
    case SQL_FLOAT: case SQL_BIGINT: case SQL_BIGSERIAL: return 8;
    case SQL_INT8: case SQL_SERIAL8: return 10;
    default: return 0;
    }
}

mvu_udt_desc_t sblob_udt()
{
    // The width, the offset step and the decoding of a UDTFIXED column all start from this one
    // description. They have to agree on alignment and size, or the column after it would be read
    // from the wrong byte.
    mvu_udt_desc_t s{};
    s.type = SQL_UDTFIXED;
    s.alignment = 4;
    s.size = MVU_SBLOB_HANDLE_SIZE;
    return s;
}

void corrupt() { msg_write(MSG_ERROR, "Corrupt column information"); }

/* True when MVU_ProcessColumn writes the whole value of a column of this
** type code on every path (or makes it NULL itself), so that the NULL
** value written before the decoding would only be overwritten: it is
** left out for these, the common types of every row. BYTE and TEXT are
** not preset either (their descriptor is the blob path's). */
bool writes_whole_value(int32_t code)
{
    // A type belongs here only if no path leaves old bytes of the previous row in the slot.
    // SMALLFLOAT qualifies although its NULL case copies nothing, because the end of
    // MVU_ProcessColumn then writes the NULL pattern. BOOLEAN and LVARCHAR are left to the preset.
    switch (code) {
    case SQL_CHAR: case SQL_NCHAR: case SQL_SMALLINT: case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE:
    case SQL_BIGINT: case SQL_BIGSERIAL: case SQL_FLOAT: case SQL_SMALLFLOAT: case SQL_DECIMAL: case SQL_MONEY:
    case SQL_DATETIME: case SQL_INTERVAL: case SQL_INT8: case SQL_SERIAL8: case SQL_VARCHAR: case SQL_NVARCHAR:
    case SQL_BYTE: case SQL_TEXT:
        return true;
    default:
        return false;
    }
}

/* The blob dictionary of a column offset in a fragment's list. */
const arc_blob_dict_t *blob_dict_of(const arc_blob_dict *list, int32_t coloffset)
{
    // An empty list gives null, and with two entries for one offset the first wins. Callers treat
    // null as a failed value, since compressed bytes cannot be used without their dictionary.
    for (const arc_blob_dict_t *d = list; d != nullptr; d = d->next)
        if (d->coloffset == coloffset) return d;
    return nullptr;
}

/* A memory locator over size bytes at data (no bytes for an empty value). */
void set_locator(loc_t *loc, int32_t blob_type, uint8_t *data, int32_t size)
{
    // The locator points at data and copies nothing, so the buffer has to outlive the insert; the
    // handle's blob list holds it until then. Callers that want NULL set null_ind to -1 after this
    // call, because it is reset to 0 here.
    memset(loc, 0, sizeof *loc);
    loc->kind = LOC_MEMORY;
    loc->blob_type = blob_type;
    loc->mem_buffer = reinterpret_cast<char *>(data);
    loc->mem_size = size;
    loc->value_size = size;
    loc->last_status = 0;
    loc->null_ind = 0;
    loc->open_flags = kLocFlags;
}

/* Expands a compressed row into a buffer of its partition's largest row:
** 0, or -1 with the reason written (the row fails, the run goes on). */
int expand_row(mvu_tuple_t *row)
{
    // The size comes from the partition's description. A zero or negative one is refused before
    // the cast to size_t, which would turn a negative number into an enormous request.
    if (row->maxsize <= 0) {
        msg_write(MSG_ERROR, "Cannot allocate %d bytes to expand compressed row.", (int)row->maxsize);
        return -1;
    }
    uint8_t *buf = static_cast<uint8_t *>(calloc(1, (size_t)row->maxsize));
    if (buf == nullptr) {
        msg_write(MSG_ERROR, "Cannot allocate %d bytes to expand compressed row.", (int)row->maxsize);
        return -1;
    }
    // The row is replaced only after both checks on n have passed. On every failure it keeps its
    // old bytes, its length and its compressed flag, and only the new buffer is freed.
    int32_t n = row_expand(ROW_FORM_SHORT, row->expdict, row->data, row->length, buf, row->maxsize);
    if (n < 0) {
        msg_write(MSG_ERROR, "Compressed row 0x%x of partition 0x%x is damaged", row->rowid, row->ptnum);
        free(buf);
        return -1;
    }
    if (n > row->maxsize) {
        msg_write(MSG_ERROR, "Uncompressed row overflowed the buffer for partition %d.", (int)row->ptnum);
        msg_write(MSG_ERROR, "Allocated space = %d bytes , Row size = %d bytes.", (int)row->maxsize, (int)n);
        msg_write(MSG_ERROR, "rowid = 0x%x, Row size = %d bytes.", row->rowid, (int)row->length);
        free(buf);
        return -1;
    }
    // Bytes the row does not own belong to someone else and are merely let go of; freeing them
    // here would release memory still in use.
    if (row->state & MVU_TS_OWNED) {
        MVU_DBG(kMvu2, "Freeing PG_DATA/PG_REMAINDER piece %p", (void *)row->data);
        free(row->data);
    }
    row->data = buf;
    row->length = n;
    // Setting OWNED makes the new buffer the row's to free. Clearing COMPRESSED matters just as
    // much: a row processed a second time would otherwise have its plain bytes expanded again.
    row->state = (uint16_t)((row->state | MVU_TS_OWNED) & ~MVU_TS_COMPRESSED);
    return 0;
}

/* Expands a compressed blob piece to the descriptor's size: 0, or -1. */
int expand_blob(const blob_desc_t &desc, mvu_tuple_t *piece, const mvu_tuple_t *row)
{
    // The offset is read back as unsigned, since one above 32767 would come out negative from the
    // 16-bit field and match no dictionary.
    int32_t coloffset = (uint16_t)desc.f16a[1];
    int32_t size = desc.f32a[3];
    int32_t cmplen = desc.f32b[3];
    const arc_blob_dict_t *dict = blob_dict_of(row->blobdicts, coloffset);
    if (dict == nullptr) {
        msg_write(MSG_ERROR, "Cannot find compress dictionary for partition 0x%x, blob (col offset) %d", piece->ptnum,
                  (int)coloffset);
        return -1;
    }
    // A piece longer than declared is tolerated and only its first cmplen bytes are decoded: 100
    // declared and 104 present gives a warning. With 120 declared and 104 present, decoding would
    // run past the piece, so the blob fails, as it does for a negative length.
    if (cmplen != piece->length) {
        if (cmplen >= 0 && cmplen < piece->length) {
            msg_write(MSG_WARNING, "Blob compress size not match for blob at rowid = 0x%x, cmp_len = %d : tup_len = %d",
                      piece->rowid, (int)cmplen, (int)piece->length);
        } else {
            msg_write(MSG_ERROR, "Blob compress size not match for blob at rowid = 0x%x, cmp_len = %d : tup_len = %d",
                      piece->rowid, (int)cmplen, (int)piece->length);
            return -1;
        }
    }
    /* A 12-bit code (1.5 bytes) stands for at most 15 bytes: a declared
    ** size above that cannot come from these bytes, and is not allocated. */
    if (size < 0 || (int64_t)size > 10 * (int64_t)cmplen + 15) {
        msg_write(MSG_ERROR, "Uncompressed blob overflow for partition 0x%x", piece->ptnum);
        return -1;
    }
    // At least one byte is requested, so that a null result can only mean that memory ran out.
    uint8_t *buf = static_cast<uint8_t *>(calloc(1, size > 0 ? (size_t)size : 1));
    if (buf == nullptr) {
        msg_write(MSG_ERROR, "Cannot allocate %d bytes to expand compressed blob.", (int)size);
        return -1;
    }
    int32_t n = row_expand(ROW_FORM_SHORT, dict->expansion, piece->data, cmplen, buf, size);
    if (n < 0) {
        msg_write(MSG_ERROR, "Compressed row 0x%x of partition 0x%x is damaged", piece->rowid, piece->ptnum);
        free(buf);
        return -1;
    }
    // A row may come out shorter than its buffer, but a blob has to match the descriptor's size
    // exactly, since that is the length its column was stored with.
    if (n != size) {
        msg_write(MSG_ERROR, "Uncompressed blob overflow for partition 0x%x", piece->ptnum);
        free(buf);
        return -1;
    }
    // Until this point the piece still has its compressed bytes, so after a failure the caller
    // frees whatever piece.data holds, guided by MVU_TS_OWNED. After success the same rule covers
    // the expanded buffer.
    if (piece->state & MVU_TS_OWNED) free(piece->data);
    piece->data = buf;
    piece->length = n;
    piece->state |= MVU_TS_OWNED;
    return 0;
}

/* The logical phase: the value comes from the log record being applied
** (the handle's applier), or, when the log holds none of it, from the
** piece cache of the physical restore. 0 / -1. */
int logical_blob(mvu_handle_t *handle, mvu_column_t *column, int32_t mapidx, mvu_tuple_t *row, const blob_desc_t &desc,
                 loc_t *loc, int16_t *ind)
{
    int32_t blob_type = column->type & 0xff;
    uint16_t flags = (uint16_t)desc.f16b[3];
    int32_t size = desc.f32a[3];
    int32_t cmplen = desc.f32b[3];
    uint32_t blob_rowid = (uint32_t)desc.f32a[4];
    uint8_t *buf = nullptr;
    int32_t len = 0, room = 0;
    // The result picks the source: 0 means buf holds the value from the log, a negative one fails
    // the column, and a positive one sends the search to the piece store. buf is freed on each
    // path that does not hand it to the piece.
    int rc = arc_get_blob(handle->ah_logrec, mapidx, &desc, handle->ah_replay_partnum, blob_rowid, &buf, &len, &room);
    mvu_tuple_t piece{};
    piece.ptnum = handle->ah_replay_partnum;
    piece.rowid = blob_rowid;
    if (rc < 0) {
        free(buf);
        return -1;
    }
    if (rc == 0) {
        // The length is checked against the room of the buffer before it is used as the extent of
        // readable bytes.
        if (len < 0 || len > room) {
            free(buf);
            return -1;
        }
        piece.data = buf;
        piece.length = len;
        piece.state = MVU_TS_OWNED | MVU_TS_COMPLETE;
        // The flag alone does not prove that the logged bytes are compressed. A value logged at
        // its full size (len 500, size 500) is used as it stands, and so is one whose first byte
        // lacks bit 0x2.
        if ((flags & MVU_BD_COMPRESSED) && len != size && len > 0 && (buf[0] & 0x2)) {
            if (blob_dict_of(row->blobdicts, (uint16_t)desc.f16a[1]) == nullptr) {
                msg_write(MSG_ERROR, "Blob comp dictionary not found. partnum: 0x%x, coloff: %d.", piece.ptnum,
                          (int)(uint16_t)desc.f16a[1]);
                free(buf);
                return -1;
            }
            // This is stricter than expand_blob, which accepts a longer piece with a warning. Here
            // any difference from the descriptor's compressed length fails the value.
            if (len != cmplen) {
                msg_write(MSG_ERROR,
                          "Blob data from log record doesn't match the size in blob descriptor, lsize: %d, tb_size: "
                          "%d.",
                          (int)len, (int)cmplen);
                free(buf);
                return -1;
            }
            if (expand_blob(desc, &piece, row) != 0) {
                free(piece.data);
                return -1;
            }
        }
    } else {
        /* Nothing of it in the log: the physical restore's piece. */
        free(buf);
        int found = 0;
        // The store is searched by the partition and row id set in piece above. A miss is an error
        // in this phase, whereas MVU_ProcessBlob answers a miss by making the row wait.
        if (mvu_piece_store()->query_tuple(&piece, &found, nullptr) != 0) return -1;
        if (!found) {
            msg_write(MSG_ERROR, "Spanning row not found in physical restore cache");
            msg_write(MSG_ERROR, "Unable to find the blob piece for row 0x%X 0x%x", piece.ptnum, piece.rowid);
            return -1;
        }
        if ((flags & MVU_BD_COMPRESSED) && expand_blob(desc, &piece, row) != 0) {
            if (piece.state & MVU_TS_OWNED) free(piece.data);
            return -1;
        }
    }
    // From here the handle's list owns the buffer and later frees it. If the list has no room,
    // ownership has not moved and the piece must be freed here.
    if (MVU_AddPBLOBToList(handle, &piece) != 0) {
        if (piece.state & MVU_TS_OWNED) free(piece.data);
        return -1;
    }
    set_locator(loc, blob_type, piece.data, piece.length);
    *ind = 0;
    return 0;
}

} // namespace

float mvu_load_smallfloat(const uint8_t *pos, int16_t *indicator)
{
    // Four 0xff bytes are the stored NULL and set the indicator to 1, which MVU_ProcessColumn
    // later turns into -1. Other bytes are copied in the order they are stored, without the
    // high-byte-first loading used for the integers.
    if (pos[0] == 0xff && pos[1] == 0xff && pos[2] == 0xff && pos[3] == 0xff) {
        *indicator = 1;
        return 0.0f;
    }
    *indicator = 0;
    float v;
    memcpy(&v, pos, sizeof v);
    return v;
}

void mvu_blob_desc_from_row(const uint8_t *bytes, blob_desc_t *desc) { blob_desc_decode(desc, bytes); }

void mvu_blob_desc_to_row(const blob_desc_t *desc, uint8_t *bytes) { blob_desc_encode(desc, bytes); }

int32_t mvu_udt_align_pad(const mvu_udt_desc_t *udt, uint32_t rowoffset)
{
    int64_t a = udt->alignment > 0 ? udt->alignment : 1;
    int32_t code = udt->type & 0xff;
    // For an alignment that is a power of two the first term is 0, so d is simply the row offset.
    // An alignment of zero or less has been taken as 1 above, which keeps the division below
    // valid.
    int64_t d = ((a - 1) & -a) + (int64_t)rowoffset;
    int64_t h = (code == SQL_UDTFIXED || (code >= SQL_SET && code <= SQL_COLLECTION && (udt->flags & 4))) ? 0 : 2;
    // The + 1 reserves the flag byte, so the padding is at least one byte. With alignment 4 and a
    // fixed type, offset 5 gives end 8 and padding 3, while offset 8, though aligned, gives end 12
    // and padding 4.
    int64_t end = (d + h + 1 + a - 1) / a * a;
    return (int32_t)(end - d);
}

// On success data points into the row itself, so it is good only as long as the row's buffer. A
// NULL also returns 0, with indicator -1 and data null: callers have to look at the indicator
// before they touch data.
int mvu_udt_locate(mvu_udt_desc_t *udt, const uint8_t *pos, int32_t left, uint32_t rowoffset)
{
    int32_t code = udt->type & 0xff;
    bool collection = code >= SQL_SET && code <= SQL_COLLECTION;
    int32_t flagat = (code == SQL_UDTFIXED || (collection && (udt->flags & 4))) ? 0 : 2;
    int32_t pad = mvu_udt_align_pad(udt, rowoffset);
    udt->indicator = 0;
    udt->data = nullptr;
    if (flagat >= left) return -1;
    // A NULL is settled before the size check, as no value bytes are needed for it; only the flag
    // byte has to lie inside the row.
    if (pos[flagat] & 1) {
        udt->indicator = -1;
        udt->size = 0;
        return 0;
    }
    if (code == SQL_UDTVAR || (collection && !(udt->flags & 4))) {
        if (left < 4) return -1;
        udt->size = ld_short_be(pos + 2);
    }
    // The sum is made in 64 bits so that a large size cannot wrap round and pass the test.
    if (udt->size < 0 || (int64_t)pad + udt->size > left) return -1;
    udt->data = pos + pad;
    return 0;
}

/* The bodies of mvu_column_stored_width and mvu_column_offset_step, inline
** in the row loop of MVU_ProcessTuple (twice a column of every row). */
[[gnu::always_inline]] static inline int32_t stored_width_of(int16_t type, int16_t length, const uint8_t *pos,
                                                             int32_t left, uint32_t rowoffset)
{
    int32_t code = type_code(type);
    switch (code) {
    case SQL_DECIMAL: case SQL_MONEY: case SQL_DATETIME: case SQL_INTERVAL:
        return packed_width(length);
    case SQL_BYTE: case SQL_TEXT:
        return MVU_BLOB_DESC_SIZE;
    case SQL_VARCHAR: case SQL_NVARCHAR: {
        // With nothing left pos is null, so the count cannot be read. Returning 1 makes the width
        // exceed what is left, and the row loop reports a row ending inside the column. LVARCHAR
        // does the same with 2.
        if (left < 1) return 1;
        int32_t n = pos[0];
        // The low byte of length is the maximum. For a VARCHAR of at most 20, a count of 5 gives
        // width 6 and a count of 21 gives -1.
        if (n > (length & 0xff)) return -1;
        return n + 1;
    }
    case SQL_LVARCHAR: {
        if (left < 2) return 2;
        // The count includes a flag byte before the characters, which is why it cannot be below 1:
        // three characters are stored with count 4 and take 6 bytes. The signed cast makes counts
        // from 0x8000 up negative, so they are refused too.
        int32_t n = (int16_t)ld_short_be(pos);
        if (n < 1) return -1;
        return n + 2;
    }
    case SQL_BOOLEAN:
        return 2;
    case SQL_UDTFIXED: {
        // The padding follows from rowoffset, the offset by declared sizes, and not from where the
        // column really lies in this row. Passing the real position would misplace the value after
        // a short VARCHAR.
        mvu_udt_desc_t s = sblob_udt();
        return mvu_udt_align_pad(&s, rowoffset) + MVU_SBLOB_HANDLE_SIZE;
    }
    case SQL_CHAR: case SQL_NCHAR:
        return (uint16_t)length;
    default:
        return length < 0 ? 0 : length;
    }
}

// Steps use declared maximums, not this row's content. A VARCHAR of 20 steps 21 even when it holds
// 5 characters, and an LVARCHAR of 100 steps 103: two count bytes, the flag byte and the maximum.
// No row bytes are read, so the result is the same for every row.
[[gnu::always_inline]] static inline int32_t offset_step_of(int16_t type, int16_t length, uint32_t rowoffset)
{
    int32_t code = type_code(type);
    switch (code) {
    case SQL_BYTE: case SQL_TEXT: return MVU_BLOB_DESC_SIZE;
    case SQL_DECIMAL: case SQL_MONEY: case SQL_DATETIME: case SQL_INTERVAL: return packed_width(length);
    case SQL_VARCHAR: case SQL_NVARCHAR: return (length & 0xff) + 1;
    case SQL_LVARCHAR: return (uint16_t)length + 3;
    case SQL_BOOLEAN: return 2;
    case SQL_UDTFIXED: {
        mvu_udt_desc_t s = sblob_udt();
        return mvu_udt_align_pad(&s, rowoffset) + MVU_SBLOB_HANDLE_SIZE;
    }
    case SQL_CHAR: case SQL_NCHAR: return (uint16_t)length;
    default: return length < 0 ? 0 : length;
    }
}

// -1 means a corrupt count. A width above left is no error here, so the caller has to compare the
// two before it reads the column.
int32_t mvu_column_stored_width(int16_t type, int16_t length, const uint8_t *pos, int32_t left, uint32_t rowoffset)
{
    return stored_width_of(type, length, pos, left, rowoffset);
}

int32_t mvu_column_offset_step(int16_t type, int16_t length, uint32_t rowoffset)
{
    return offset_step_of(type, length, rowoffset);
}

int MVU_AddPBLOBToList(mvu_handle_t *handle, const mvu_tuple_t *piece)
{
    // A slot is free when its data is null. The structure is copied but not the bytes, so after 0
    // the list holds the buffer and the caller must not free it; after -1 it is still the
    // caller's.
    for (int32_t i = 0; i < handle->ah_blobcount; i++) {
        if (handle->ah_blobs[i].data == nullptr) {
            handle->ah_blobs[i] = *piece;
            return 0;
        }
    }
    msg_write(MSG_ERROR, "PBLOB list overflow");
    return -1;
}

void mvu_pblob_release(mvu_handle_t *handle)
{
    // Only memory is given back; the piece store is not touched. ptnum stays in the emptied slots,
    // and it has to, because MVU_ProcessBlob takes the partition of the blobs from slot 0.
    for (int32_t i = 0; i < handle->ah_blobcount; i++) {
        mvu_tuple_t &s = handle->ah_blobs[i];
        if (s.data != nullptr && (s.state & MVU_TS_OWNED)) free(s.data);
        s.data = nullptr;
        s.length = 0;
    }
}

// Does what mvu_pblob_release does and also deletes the stored pieces and their requests from the
// piece store. It must therefore run only when the row no longer needs them: a row still waiting
// could not find its pieces again.
int MVU_ClearPBLOBList(mvu_handle_t *handle)
{
    int rc = 0;
    for (int32_t i = 0; i < handle->ah_blobcount; i++) {
        mvu_tuple_t &s = handle->ah_blobs[i];
        if (s.data == nullptr) continue;
        MVU_DBG(kMvu2, "Freeing PBLOB piece 0x%08x/0x%08x", s.ptnum, s.rowid);
        if (s.state & MVU_TS_OWNED) free(s.data);
        s.data = nullptr;
        s.length = 0;
        s.state &= (uint16_t)~MVU_TS_OWNED;
        if (s.state & MVU_TS_STORED) {
            MVU_DBG(kMvu2, "Deleting PBLOB piece 0x%08x/0x%08x", s.ptnum, s.rowid);
            mvu_request_t r{};
            r.rq_ptnum = s.ptnum;
            r.rq_rowid = s.rowid;
            // A failed delete does not stop the loop. The remaining buffers are still freed and
            // the remaining pieces still deleted, and -1 is returned at the end. If the piece
            // cannot be deleted, its request is left in place.
            if (mvu_piece_store()->delete_tuple(&s) != 0 || mvu_piece_store()->delete_request(&r) != 0) rc = -1;
        }
    }
    return rc;
}

int MVU_ProcessBlob(mvu_handle_t *handle, int32_t mapidx, mvu_column_t *column, mvu_tuple_t *row, const uint8_t *pos,
                    int32_t width)
{
    MVU_DBG(kMvu2, "MVU_ProcessBlob(col(%s))", column->name);
    loc_t *loc = reinterpret_cast<loc_t *>(mvu_get_sqldata(handle, mapidx));
    int16_t *ind = mvu_get_sqlind(handle, mapidx);
    if (loc == nullptr || ind == nullptr || width < MVU_BLOB_DESC_SIZE) {
        corrupt();
        return -1;
    }
    int32_t blob_type = column->type & 0xff;
    blob_desc_t desc;
    mvu_blob_desc_from_row(pos, &desc);
    uint16_t flags = (uint16_t)desc.f16b[3];
    int32_t size = desc.f32a[3];
    uint32_t blob_rowid = (uint32_t)desc.f32a[4];
    // The NULL flag is tested before the size, so a NULL whose size is 0 does not turn into an
    // empty value. Neither case looks for a piece.
    if (flags & MVU_BD_NULL) {
        set_locator(loc, blob_type, nullptr, 0);
        loc->null_ind = -1;
        *ind = -1;
        return 0;
    }
    if (size == 0) {
        set_locator(loc, blob_type, nullptr, 0);
        *ind = 0;
        return 0;
    }
    // Either the descriptor or the column's own storage flag is enough. The value becomes NULL and
    // the row goes on; the WARNED bit limits the message to one per column rather than one per
    // row.
    if ((flags & MVU_BD_BLOBSPACE) || (column->storage & MVU_COL_IN_BLOBSPACE)) {
        if (!(column->storage & MVU_COL_WARNED)) {
            msg_write(MSG_WARNING, "Column(%s) is a blobspace blob. A NULL will be assigned to this column",
                      column->name);
            column->storage |= MVU_COL_WARNED;
        }
        set_locator(loc, blob_type, nullptr, 0);
        loc->null_ind = -1;
        *ind = -1;
        return 0;
    }
    if (arc_log_is_logical_phase()) return logical_blob(handle, column, mapidx, row, desc, loc, ind);
    // Slot 0 supplies the partition number for the search below, so a handle without slots cannot
    // look up a blob at all.
    if (handle->ah_blobcount <= 0 || handle->ah_blobs == nullptr) {
        msg_write(MSG_ERROR, "PBLOB list overflow");
        return -1;
    }
    mvu_tuple_t piece{};
    piece.ptnum = handle->ah_blobs[0].ptnum;
    piece.rowid = blob_rowid;
    int found = 0;
    if (mvu_piece_store()->query_tuple(&piece, &found, nullptr) != 0) return -1;
    if (found && (piece.state & MVU_TS_COMPLETE)) {
        if ((flags & MVU_BD_COMPRESSED) && expand_blob(desc, &piece, row) != 0) {
            if (piece.state & MVU_TS_OWNED) free(piece.data);
            return -1;
        }
        if (MVU_AddPBLOBToList(handle, &piece) != 0) {
            if (piece.state & MVU_TS_OWNED) free(piece.data);
            return -1;
        }
        set_locator(loc, blob_type, piece.data, piece.length);
        *ind = 0;
        return 0;
    }
    // An incomplete piece goes on the list too, so that its buffer is freed with the others when
    // the next row starts.
    if (found && MVU_AddPBLOBToList(handle, &piece) != 0) {
        if (piece.state & MVU_TS_OWNED) free(piece.data);
        return -1;
    }
    /* Not all there yet: the row waits for the blob's last piece. */
    row->state &= (uint16_t)~MVU_TS_READY;
    // The sm_ fields name the waiting row and where it came from, and the rq_ fields name the blob
    // piece it waits for.
    mvu_request_t r{};
    r.sm_ptnum = row->ptnum;
    r.sm_rowid = row->rowid;
    r.sm_chunk = row->chunk;
    r.sm_page = row->page;
    r.sm_flags = (int16_t)mvu_piece_kind(row->flags);
    r.rq_ptnum = piece.ptnum;
    r.rq_rowid = blob_rowid;
    if (!found) r.rq_ptnum = handle->ah_blobs[0].ptnum;
    // The row is stored before the request, so that no request names a row the store lacks. A row
    // that is already stored is not inserted twice, which matters when it is processed again and
    // still has to wait.
    if (!(row->state & MVU_TS_STORED) && mvu_piece_store()->insert_tuple(row) != 0) return -1;
    int rc = mvu_piece_store()->insert_request(&r);
    return rc == 0 || rc == -2 ? 0 : -1;
}

int MVU_ProcessSblob(mvu_handle_t *handle, int32_t mapidx, mvu_column_t *column, mvu_tuple_t *row, const uint8_t *pos,
                     int32_t width)
{
    MVU_DBG(kSblob, "MVU_ProcessSBlob(col(%s))", column->name);
    char *data = mvu_get_sqldata(handle, mapidx);
    int16_t *ind = mvu_get_sqlind(handle, mapidx);
    mvu_udt_desc_t udt = sblob_udt();
    // The padding is worked out again from ah_rowoffset, which must still be this column's own
    // offset. That is why MVU_ProcessTuple advances it only after the column has been converted.
    if (data == nullptr || ind == nullptr || mvu_udt_locate(&udt, pos, width, handle->ah_rowoffset) != 0) {
        corrupt();
        return -1;
    }
    int rc = 0;
    if (udt.indicator == -1) {
        *ind = -1;
    } else if (udt.size == MVU_SBLOB_HANDLE_SIZE) {
        memcpy(data, udt.data, MVU_SBLOB_HANDLE_SIZE);
        int32_t target = 0;
        // Looks up the target column number for this source column; it stays 0 when the map has no
        // entry for it.
        for (int32_t k = 0; k < handle->ah_colmapsize; k++) {
            if ((int32_t)handle->ah_colmap[k].src_colno == column->number) {
                target = (int32_t)handle->ah_colmap[k].dst_colno;
                break;
            }
        }
        // The three words are copied with memcpy, as udt.data points into the row and need not be
        // aligned for a direct read. They are taken in the machine's own byte order.
        int32_t space, chunk, sequence;
        memcpy(&space, udt.data + 8, 4);
        memcpy(&chunk, udt.data + 12, 4);
        memcpy(&sequence, udt.data + 16, 4);
        if (mvu_name_sblob_insert(row->ptnum, row->rowid, target, space, chunk, sequence, udt.data + 20, handle) !=
            0) {
            msg_write(MSG_ERROR, "Failed to save Smart Blob handle");
            rc = -1;
        }
        // Unless the target is external, the column is inserted as NULL even though the handle was
        // copied. The handle recorded above, under the row's partition, row id and target column,
        // is then what ties the value to its row.
        if (!(handle->ah_cmdflags & MVU_CMD_TO_EXTERNAL)) *ind = -1;
    }
    if (rc == 0 && MVU_SQLSetupCache(handle) != 0) rc = -1;
    MVU_DBG(kSblob, "MVU_ProcessSblob() %s", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}

int MVU_ProcessColumn(mvu_handle_t *handle, int32_t mapidx, mvu_column_t *column, mvu_tuple_t *row,
                      const uint8_t *pos, int32_t width)
{
    int32_t code = type_code(column->type);
    MVU_DBG(kMvu3, "ProcessColumn(%d:%s len=%d off=%d type=%s)", (int)mapidx, column->name, (int)column->length,
            (int)handle->ah_rowoffset, type_name(column->type));
    const sqlda *da = handle->ah_sqlda;
    // mapidx is the position in the insert statement, not the column number, and has to lie inside
    // the SQLDA before its slot is used.
    if (da == nullptr || da->sqlvarp == nullptr || mapidx < 0 || mapidx >= da->sqld) {
        corrupt();
        return -1;
    }
    char *data = da->sqlvarp[mapidx].sqlvalue;
    int16_t *ind = da->sqlvarp[mapidx].sqlnull;
    if (data == nullptr || ind == nullptr) {
        corrupt();
        return -1;
    }
    int32_t need = fixed_read(code);
    if (need > width) {
        corrupt();
        return -1;
    }
    if (!writes_whole_value(code)) set_null_value(null_code(column->type), data);
    *ind = 0;
    switch (code) {
    case SQL_CHAR: case SQL_NCHAR:
        if (width > 0) memcpy(data, pos, (size_t)width);
        // The terminator goes one byte past the value, so the slot needs width + 1 bytes.
        data[width] = 0;
        break;
    case SQL_SMALLINT: {
        int16_t v = (int16_t)ld_short_be(pos);
        memcpy(data, &v, sizeof v);
        break;
    }
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE: {
        int32_t v = ld_int4_be(pos);
        memcpy(data, &v, sizeof v);
        break;
    }
    case SQL_BIGINT: case SQL_BIGSERIAL: {
        int64_t v = ld_long8_be2(pos);
        memcpy(data, &v, sizeof v);
        break;
    }
    case SQL_FLOAT: {
        double v = ld_double(pos);
        memcpy(data, &v, sizeof v);
        break;
    }
    case SQL_SMALLFLOAT: {
        float v = mvu_load_smallfloat(pos, ind);
        if (*ind == 0) memcpy(data, &v, sizeof v);
        break;
    }
    case SQL_DECIMAL: case SQL_MONEY: {
        dec_t v;
        mvu_dec_from_stored(pos, (uint16_t)column->length, &v);
        memcpy(data, &v, sizeof v);
        break;
    }
    case SQL_DATETIME: {
        dtime_t v;
        mvu_dtime_from_stored(pos, (uint16_t)column->length, &v);
        memcpy(data, &v, sizeof v);
        break;
    }
    case SQL_INTERVAL: {
        intrvl_t v;
        mvu_intv_from_stored(pos, (uint16_t)column->length, &v);
        memcpy(data, &v, sizeof v);
        break;
    }
    case SQL_INT8: case SQL_SERIAL8: {
        qrv_int8_t v;
        mvu_int8_from_row(pos, &v);
        memcpy(data, &v, sizeof v);
        break;
    }
    case SQL_VARCHAR: case SQL_NVARCHAR: {
        int32_t n = pos[0];
        // The count is checked again here, against the maximum and against the width passed in, so
        // the copy does not depend on the caller having measured the column.
        if (n > (column->length & 0xff) || n + 1 > width) {
            corrupt();
            return -1;
        }
        // A count of 1 with a single zero byte is the stored NULL. A count of 0 is an empty
        // string, which takes the other branch and leaves only the terminator.
        if (n == 1 && pos[1] == 0) {
            *ind = -1;
            set_null_value(code, data);
        } else {
            memcpy(data, pos + 1, (size_t)n);
            data[n] = 0;
        }
        break;
    }
    case SQL_LVARCHAR: {
        int32_t n = (int16_t)ld_short_be(pos);
        MVU_DBG(kMvu3, "SQLLVARCHAR( %d ) ", (int)n);
        if (n < 1 || n + 2 > width) {
            corrupt();
            return -1;
        }
        int32_t max = (uint16_t)column->length;
        // The byte after the count is a flag. Count 1 with flag 1 is NULL, and count 1 with
        // another flag is an empty string. A larger count holds count - 1 characters: with count
        // 13 and a maximum of 10, 12 are present, 10 are copied and the warning says 2.
        if (n == 1 && pos[2] == 1) {
            *ind = -1;
            set_null_value(code, data);
        } else if (n == 1) {
            if (max > 0) data[0] = 0;
        } else {
            int32_t copy = n - 1;
            if (copy > max) {
                msg_write(MSG_WARNING, "Column(%s) is truncating %d bytes of data, column not large enough.",
                          column->name, (int)(copy - max));
                copy = max;
            }
            memcpy(data, pos + 3, (size_t)copy);
            if (copy < max) data[copy] = 0;
        }
        break;
    }
    case SQL_BOOLEAN:
        // The low bit of the first byte marks NULL; the value is in the second byte, where
        // anything but zero becomes 1.
        if (pos[0] & 1) *ind = 1;
        else data[0] = pos[1] != 0 ? 1 : 0;
        break;
    case SQL_BYTE: case SQL_TEXT:
        // Returns at once, since the slot holds a locator and the indicator is already decided.
        // The NULL handling at the end would treat the locator as a plain value.
        return MVU_ProcessBlob(handle, mapidx, column, row, pos, width) != 0 ? -1 : 0;
    case SQL_UDTFIXED:
        if (MVU_ProcessSblob(handle, mapidx, column, row, pos, width) != 0) return -1;
        break;
    // The value comes from the row's identity and pos is not read; it may be null here, as
    // tracking columns lie after the last stored byte.
    case kPartnumColumn: {
        int32_t v = (int32_t)row->ptnum;
        memcpy(data, &v, sizeof v);
        break;
    }
    case kRowidColumn: {
        int32_t v = (int32_t)row->rowid;
        memcpy(data, &v, sizeof v);
        break;
    }
    default:
        msg_write(MSG_ERROR, "Invalid SQL data type %d", (int)column->type);
        return -1;
    }
    // The string cases have told NULL from empty by count and flag and have set the indicator, so
    // they skip the test against the NULL pattern.
    if (code == SQL_VARCHAR || code == SQL_NVARCHAR || code == SQL_LVARCHAR) return 0;
    // Brings the indicator to 0 or -1. The 1 from SMALLFLOAT and BOOLEAN becomes -1 with the NULL
    // pattern in the slot, and an INTEGER whose stored bytes are themselves the NULL pattern gets
    // -1 as well.
    if (*ind != 0) {
        *ind = -1;
        set_null_value(null_code(column->type), data);
    } else if (is_null_value(null_code(column->type), data)) {
        *ind = -1;
    }
    return 0;
}

int MVU_ProcessTuple(mvu_handle_t *handle, mvu_tuple_t *row)
{
    handle->ah_rowoffset = 0;
    MVU_DBG(kMvu2, "ProcessTuple(ptnum=%X rowid=%X pg=%d:%d rs=%d)", row->ptnum, row->rowid, (int)row->chunk,
            (int)row->page, (int)row->length);
    // Ready until a column says otherwise: MVU_ProcessBlob clears the bit when a piece is not
    // complete. A return of 0 thus means that the row was decoded, not that it can be inserted.
    row->state |= MVU_TS_READY;
    if ((row->state & MVU_TS_COMPRESSED) && expand_row(row) != 0) return -1;
    // Frees the blob buffers of the previous row, to which that row's locators still point. The
    // previous row must have been inserted before this call.
    mvu_pblob_release(handle);
    if (row->length < 0 || (row->length > 0 && row->data == nullptr)) {
        corrupt();
        return -1;
    }
    mvu_table_t *table = handle->ah_srctab;
    if (table == nullptr) {
        msg_write(MSG_ERROR, "Dictionary corrupted");
        return -1;
    }
    int32_t off = 0;
    if (!(arc_flags & ARC_F_LOGICAL)) {
        if (table->attributes & MVU_ATTR_ROWIDS) off += kRowidBytes;
        if (table->attributes & MVU_ATTR_CRCOLS) off += kCrcolBytes;
    }
    // j moves forward through the column map alongside the columns, so the map has to be sorted by
    // source column, with each source column at most once. An entry out of order would hold j in
    // place, and no later entry would be converted.
    int32_t j = 0;
    mvu_column_t *col = table->columns;
    for (int32_t i = 1; i <= table->column_count; i++, col = col->next) {
        // The list must hold exactly the columns 1 to column_count in order. A gap would shift
        // every later column onto the wrong bytes, so the row is refused.
        if (col == nullptr || col->number != i) {
            msg_write(MSG_ERROR, "Dictionary corrupted");
            return -1;
        }
        bool tracking = col->type == kPartnumColumn || col->type == kRowidColumn;
        int32_t left = row->length - off;
        // At the end of the row pos is null instead of pointing past the data. Columns without
        // bytes can still go through; the others are stopped by the width test below.
        const uint8_t *pos = left > 0 ? row->data + off : nullptr;
        int32_t width = stored_width_of(col->type, col->length, pos, left, handle->ah_rowoffset);
        if (width < 0) {
            corrupt();
            return -1;
        }
        MVU_DBG(kMvu3, "Column %s start %d  type %s len %d len %d", col->name, (int)off, type_name(col->type),
                (int)col->length, (int)width);
        // This test also covers columns that the map does not select, as their width still moves
        // the position of those after them. Tracking columns are exempt because nothing of theirs
        // is stored.
        if (!tracking && width > left) {
            msg_write(MSG_ERROR, "Row 0x%08x of partition 0x%x ends inside column %s (%d bytes, %d needed)", row->rowid,
                      row->ptnum, col->name, (int)(left > 0 ? left : 0), (int)width);
            return -1;
        }
        if (j < handle->ah_colmapsize && (int32_t)handle->ah_colmap[j].src_colno == i) {
            if (MVU_ProcessColumn(handle, j, col, row, pos, width) != 0) return -1;
            j++;
        }
        /* Tracking columns have no stored bytes; they come last. */
        if (!tracking) off += width;
        // Two offsets run side by side: off follows the bytes really present, ah_rowoffset the
        // declared sizes. After a VARCHAR of 20 holding 5 characters, off has grown by 6 and
        // ah_rowoffset by 21. The second serves only the alignment of UDTFIXED columns and must
        // not be used to find bytes in the row.
        handle->ah_rowoffset += (uint32_t)offset_step_of(col->type, col->length, handle->ah_rowoffset);
    }
    MVU_DBG(kMvu, "ProcessTuple() FUNCSUCC");
    return 0;
}
