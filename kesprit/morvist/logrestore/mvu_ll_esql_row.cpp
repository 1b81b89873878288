/*
** The read-back of a target row by its tracking values and the row image
** built from it: the update select's descriptor area (values arriving in
** the source table's types), the values of one row, their stored forms laid
** out as the server stores the source row, and the before image of a BYTE
** or TEXT value. Distrusted: what the server describes is checked against
** the update column list before any area is laid out from it; a value's
** digit count is checked before it is packed; the row cursor is checked
** against the image's end before a column is written; a locator's size is
** checked against its own buffer and the caller's before a byte is copied.
*/
#include "kesprit/morvist/logrestore/ll_table.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/logrestore/mvu_stage_sql.h"
#include "kesprit/morvist/tablerestore/mvu_column.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/qrv_api.h"
#include "sqlclient/stmt/rt_describe.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"

namespace
{

// Builds the memory that a row of one recovery table is read back into, and the source-format
// image made from it. update_allocate_sqlda has to run first: it hangs a descriptor, a value area,
// indicators and an image area on the ll_table_t, and the later calls share them. update_read_row
// then fills values and indicators for one row and, on request, has CompressTuple walk them
// through CompressColumn into the image. mvu_get_blob_before_image copies out of the same areas,
// so it answers for the row read last. ll_table_release frees the areas again.
constexpr uint32_t kLow1 = DBG_LOWLEVEL | DBG_LOW;
constexpr uint32_t kLow2 = DBG_LOWLEVEL | DBG_MEDIUM;
constexpr uint32_t kApply3 = DBG_APPLY | DBG_HIGH;
// Serves twice: as the SQLCODE for no row found, and as the return value of
// mvu_get_blob_before_image for a NULL value.
constexpr int32_t kNotFound = 100;
/* Bytes of a fixed opaque value in the row, besides its alignment pad. */
constexpr int32_t kOpaqueImage = 88;

const char *or_empty(const char *s) { return s != nullptr ? s : ""; }

// Type words can carry flag bits above the low byte, so types are compared by that byte: 0x0102
// and 0x0002 are both type 2.
int32_t low(int32_t type) { return type & 0xff; }

/* Bytes of packed DECIMAL for a length word (precision << 8 | scale). */
int32_t packed_size(int32_t length)
{
    // A length word of 0x1002 is precision 16, scale 2 and gives (16 + 0 + 3) >> 1 = 9 bytes. An
    // odd scale adds one before halving, so 0x1001 gives (16 + 1 + 3) >> 1 = 10. DATETIME and
    // INTERVAL lengths go through the same sum.
    int32_t precision = (length >> 8) & 0xff, scale = length & 0xff;
    return (precision + (scale & 1) + 3) >> 1;
}

/* Bytes of the fixed form of a type, 0 for the others. */
int32_t form_size(int32_t code)
{
    // CompressColumn compares this with the column's declared length before it writes. The 0 of
    // the other types lets them pass that test, since their stored size is not a fixed number.
    switch (code) {
    case SQL_SMALLINT: return 2;
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE: case SQL_SMALLFLOAT: return 4;
    case SQL_FLOAT: case SQL_BIGINT: case SQL_BIGSERIAL: return 8;
    case SQL_INT8: case SQL_SERIAL8: return 10;
    default: return 0;
    }
}

/* The map entry that carries source column number, or null. */
const mvu_colmap_t *mapped(const mvu_handle_t *h, int32_t number)
{
    // A linear search in which the first match wins. Null means that the target does not carry
    // this source column, so the update select has no entry for it.
    for (int32_t i = 0; i < h->ah_colmapsize; i++)
        if ((int32_t)h->ah_colmap[i].src_colno == number) return &h->ah_colmap[i];
    return nullptr;
}

/* Packs a DECIMAL (NULL: all zero bytes) into n bytes: 0, or -1 for a
** digit count the form cannot hold or a value whose form would read as
** NULL (reported, never stored as NULL). */
int pack_decimal(const dec_t *value, bool null, uint8_t *p, int32_t n)
{
    // The null case works on a local value marked with DEC_NULL_SIGN and does not look at *value.
    // For a real value the digit count is tested before qrv_dec_copy, because a count outside 0 to
    // DEC_MAX_PAIRS would describe more digit pairs than a dec_t holds.
    dec_t d;
    if (null) {
        memset(&d, 0, sizeof d);
        d.sign = DEC_NULL_SIGN;
    } else {
        if (value->ndigits < 0 || value->ndigits > DEC_MAX_PAIRS) {
            msg_write(MSG_ERROR, "Invalid DECIMAL digit count %d", (int)value->ndigits);
            return -1;
        }
        qrv_dec_copy(value, &d);
    }
    /* CompressColumn tried the value before writing the row: a refusal
    ** here is still an error, never the NULL form kept. */
    return qrv_dec_store(&d, p, n) != 0 ? -1 : 0;
}

/* Frees the buffers the runtime allocated for the BYTE/TEXT locators. */
void release_locators(ll_table_t *tab)
{
    // Reads both the descriptor and the value area, so it must run before either is freed. A
    // buffer without LOC_ALLOC is left alone. The locators keep their old pointers afterwards, so
    // the caller has to drop the value area next; a second pass over the same locators would free
    // the buffers twice.
    sqlda *d = tab->tab_upd_sqlda;
    if (d == nullptr || d->sqlvarp == nullptr || tab->tab_upd_data == nullptr) return;
    for (int32_t i = 0; i < d->sqld; i++) {
        sqlvar &v = d->sqlvarp[i];
        if (low(v.sqltype) != SQL_BYTE && low(v.sqltype) != SQL_TEXT) continue;
        loc_t *loc = reinterpret_cast<loc_t *>(v.sqlvalue);
        if (loc != nullptr && (loc->mem_flags & LOC_ALLOC) != 0) free(loc->mem_buffer);
    }
}

} // namespace

// Answers -1 for a type that has no stored form here, the varchar types among them. The offset
// matters just for a fixed opaque type, whose size includes the padding needed at its place in the
// row; the other types have the same size anywhere.
int32_t mvu_stored_column_size(int32_t type, int32_t length, int32_t offset)
{
    int32_t code = low(type);
    switch (code) {
    case SQL_BYTE: case SQL_TEXT: return MVU_BLOB_DESC_SIZE;
    case SQL_DECIMAL: case SQL_MONEY: case SQL_DATETIME: case SQL_INTERVAL: return packed_size(length);
    case SQL_BOOLEAN: return 2;
    case SQL_UDTFIXED: return mvu_column_offset_step((int16_t)type, (int16_t)length, (uint32_t)offset);
    // The cast keeps long columns positive: a length held as -25536 in a signed 16-bit word counts
    // as 40000 bytes.
    case SQL_CHAR: case SQL_NCHAR: return (uint16_t)length;
    case SQL_SMALLINT: case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE: case SQL_FLOAT: case SQL_SMALLFLOAT:
    case SQL_INT8: case SQL_SERIAL8: case SQL_BIGINT: case SQL_BIGSERIAL:
        return (uint16_t)length;
    default: return -1;
    }
}

// Unlike mvu_stored_column_size, this counts a varchar column by its declared length instead of
// refusing it. A table with such columns therefore still gets its areas and can be read back; the
// refusal comes when an image is asked for. A DECIMAL(16,2), a BOOLEAN and a four-byte INTEGER add
// up to 9 + 2 + 4 = 15.
int32_t mvu_row_image_size(const mvu_column_t *cols, int32_t count)
{
    int64_t total = 0;
    for (int32_t i = 0; i < count; i++) {
        int32_t code = low(cols[i].type);
        switch (code) {
        case SQL_BYTE: case SQL_TEXT: total += MVU_BLOB_DESC_SIZE; break;
        case SQL_DECIMAL: case SQL_MONEY: case SQL_DATETIME: case SQL_INTERVAL: total += packed_size(cols[i].length); break;
        case SQL_BOOLEAN: total += 2; break;
        case SQL_UDTFIXED: total += kOpaqueImage; break;
        default: total += (uint16_t)cols[i].length; break;
        }
    }
    // The sum is kept in 64 bits so that it cannot wrap before this test. update_allocate_sqlda
    // treats the -1 like a failed allocation.
    return total > INT32_MAX ? -1 : (int32_t)total;
}

// Writes one column at *row and moves *row and *offset on by its stored size, but just on success;
// after a failure both stand where they were. It does not know where the image ends, so the caller
// must have checked the room first, as CompressTuple does. An indicator of exactly -1 means NULL,
// and value is then not read and may be null.
int CompressColumn(int32_t type, int32_t length, const char *value, int16_t indicator, uint8_t **row,
                   int32_t *offset)
{
    MVU_DBG(kApply3, "CompressColumn BEGIN");
    int32_t code = low(type);
    bool null = indicator == -1;
    int32_t size = mvu_stored_column_size(type, length, *offset);
    uint8_t *p = *row;
    int rc = 0;
    if (size < 0) {
        if (code == SQL_VARCHAR || code == SQL_NVARCHAR) msg_write(MSG_ERROR, "LVARCHAR can not be compressed.");
        else if (code == SQL_LVARCHAR) msg_write(MSG_ERROR, "LVARCHAR cannot be compressed.");
        else msg_write(MSG_ERROR, "Invalid SQL data type %d", (int)type);
        rc = -1;
        goto done;
    }
    // The fixed forms below are written at their full width whatever the declared length says. An
    // INTEGER declared with length 2 would put four bytes into a two-byte column and run into the
    // next one, so it is refused here.
    if (size < form_size(code)) {
        msg_write(MSG_ERROR, "Invalid length %d for SQL data type %d", (int)length, (int)type);
        rc = -1;
        goto done;
    }
    // A fixed opaque column is exempt because its value is not read: its bytes in the image stay
    // zero.
    if (!null && value == nullptr && code != SQL_UDTFIXED) {
        rc = -1;
        goto done;
    }
    if (!null && (code == SQL_DECIMAL || code == SQL_MONEY || code == SQL_DATETIME || code == SQL_INTERVAL)) {
        /* Checked before a byte of the column is written. */
        int16_t pairs = 0;
        // A DATETIME or INTERVAL value is a dtime_t with its decimal inside, a DECIMAL or MONEY
        // value is the dec_t itself. The shift to dt_value lets one check serve all four types.
        size_t at = (code == SQL_DATETIME || code == SQL_INTERVAL) ? offsetof(dtime_t, dt_value) : 0;
        memcpy(&pairs, value + at + offsetof(dec_t, ndigits), sizeof pairs);
        if (pairs < 0 || pairs > DEC_MAX_PAIRS) {
            msg_write(MSG_ERROR, "Invalid DECIMAL digit count %d", (int)pairs);
            rc = -1;
            goto done;
        }
        /* A value whose stored form would read as NULL is refused
        ** (tried in a scratch form of the column's size). */
        dec_t d;
        // Large enough for any length word: with both bytes at 255 the packed size is (255 + 1 +
        // 3) >> 1 = 129.
        uint8_t trial[132];
        memcpy(&d, value + at, sizeof d);
        if (size > (int32_t)sizeof trial || qrv_dec_store(&d, trial, size) != 0) {
            msg_write(MSG_ERROR, "DECIMAL value out of the stored form's range");
            rc = -1;
            goto done;
        }
    }
    /* A form fills the first bytes of its column: the rest is zero (an
    ** INT8's NULL form is its first two bytes). */
    if (code != SQL_CHAR && code != SQL_NCHAR) memset(p, 0, (size_t)size);
    switch (code) {
    case SQL_CHAR: case SQL_NCHAR: {
        size_t n = 0;
        if (null) {
            // NULL in a character column is a zero first byte with blanks behind it: CHAR(4)
            // becomes 00 20 20 20. An empty string becomes four blanks, so the two stay distinct.
            if (size > 0) p[0] = 0;
            n = size > 0 ? 1 : 0;
        } else {
            // Stops at the terminating zero or at the column size, whichever comes first, so a
            // value that fills the column needs no terminator. "ab" in CHAR(4) is stored as "ab"
            // and two blanks.
            n = strnlen(value, (size_t)size);
            memcpy(p, value, n);
        }
        memset(p + n, ' ', (size_t)size - n);
        break;
    }
    case SQL_SMALLINT: {
        // The smallest value of the type stands for NULL, and the INTEGER and BIGINT cases follow
        // the same rule. Integers are stored high byte first: 258 becomes 01 02, and NULL becomes
        // 80 00.
        int16_t v = INT16_MIN;
        if (!null) memcpy(&v, value, sizeof v);
        p[0] = (uint8_t)((uint16_t)v >> 8);
        p[1] = (uint8_t)v;
        break;
    }
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE: {
        int32_t v = INT32_MIN;
        if (!null) memcpy(&v, value, sizeof v);
        qrv_st_int4_be(v, p);
        break;
    }
    case SQL_FLOAT: {
        double v = 0;
        if (!null) memcpy(&v, value, sizeof v);
        qrv_st_double(v, p, null ? 1 : 0);
        break;
    }
    case SQL_SMALLFLOAT: {
        float v = 0;
        if (!null) memcpy(&v, value, sizeof v);
        qrv_st_float(v, p, null ? 1 : 0);
        break;
    }
    case SQL_DECIMAL: case SQL_MONEY: {
        dec_t v{};
        if (!null) memcpy(&v, value, sizeof v);
        rc = pack_decimal(&v, null, p, size);
        break;
    }
    case SQL_DATETIME: case SQL_INTERVAL: {
        dtime_t v{};
        if (!null) memcpy(&v, value, sizeof v);
        rc = pack_decimal(&v.dt_value, null, p, size);
        break;
    }
    case SQL_BYTE: case SQL_TEXT: {
        /* Only the locator's size is read: its buffer is not the image's. */
        blob_desc_t desc;
        memset(&desc, 0, sizeof desc);
        if (null) {
            desc.f16b[3] = BLOB_FLAG_NULL;
        } else {
            int32_t bytes = 0;
            memcpy(&bytes, value + offsetof(loc_t, value_size), sizeof bytes);
            // A negative size is recorded as 0, so the descriptor shows an empty value rather than
            // a negative length.
            desc.f32a[3] = bytes < 0 ? 0 : bytes;
        }
        mvu_blob_desc_to_row(&desc, p);
        break;
    }
    case SQL_INT8: case SQL_SERIAL8: {
        qrv_int8_t v{};
        if (!null) memcpy(&v, value, sizeof v);
        mvu_int8_to_row(&v, p, null ? 1 : 0);
        break;
    }
    case SQL_BOOLEAN:
        // The first byte is the NULL flag and the second the value: NULL is 01 00, and a true
        // value held as 1 is 00 01.
        p[0] = null ? 1 : 0;
        p[1] = null ? 0 : (uint8_t)value[0];
        break;
    case SQL_BIGINT: case SQL_BIGSERIAL: {
        int64_t v = INT64_MIN;
        if (!null) memcpy(&v, value, sizeof v);
        qrv_st_long8_be(v, p);
        break;
    }
    case SQL_UDTFIXED:
        /* The handle is not read back: its pad and place stay zero. */
        break;
    default:
        rc = -1;
        break;
    }
    if (rc == 0) {
        *row += size;
        *offset += size;
    }
done:
    MVU_DBG(kApply3, "CompressColumn( %s )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}

// Rebuilds the image from its first byte on each call, overwriting the previous row's. A column
// that the target does not carry is written as NULL, unless it is a varchar type or incomplete is
// set; then the call fails. After a failure the image may be partly written and must not be used.
int CompressTuple(ll_table_t *tab, int32_t incomplete)
{
    MVU_DBG(kApply3, "CompressTuple BEGIN");
    int rc = -1;
    const mvu_handle_t *h = tab != nullptr ? tab->tab_handle : nullptr;
    const sqlda *d = tab != nullptr ? tab->tab_upd_sqlda : nullptr;
    uint8_t *row = tab != nullptr ? tab->tab_upd_row : nullptr;
    uint8_t *end = row != nullptr ? row + tab->tab_upd_row_bufsize : nullptr;
    int32_t offset = 0, entry = 0, next_map = 0;
    if (h == nullptr || d == nullptr || row == nullptr) goto done;
    for (int32_t i = 0; i < tab->tab_upd_colcount; i++) {
        const mvu_column_t &c = tab->tab_upd_cols[i];
        const char *value = nullptr;
        int16_t ind = -1;
        int32_t code = low(c.type);
        /* The map is kept in source column order, as the columns are: the
        ** next entry is tried first. */
        bool carried;
        // With columns 1, 2, 3 and a map of 1 and 3, column 1 takes the first entry, column 2
        // matches neither the next entry nor the full search and is not carried, and column 3
        // takes the second entry. If the map were out of order the full search would still find
        // the column, just more slowly.
        if (next_map < h->ah_colmapsize && (int32_t)h->ah_colmap[next_map].src_colno == c.number) {
            carried = true;
            next_map++;
        } else {
            carried = mapped(h, c.number) != nullptr;
        }
        if (carried) {
            // Descriptor entries are matched by position, not by name. The update select lists the
            // carried columns in the order of tab_upd_cols, so entry must advance once per carried
            // column and not for the others, or later columns would take their neighbour's value.
            if (entry >= d->sqld || d->sqlvarp == nullptr) goto done;
            const sqlvar &v = d->sqlvarp[entry++];
            value = v.sqlvalue;
            ind = v.sqlnull != nullptr ? *v.sqlnull : (int16_t)-1;
        } else if (code == SQL_VARCHAR || code == SQL_NVARCHAR || code == SQL_LVARCHAR) {
            msg_write(MSG_ERROR, "Varchar types cannot be compressed.");
            goto done;
        } else if (incomplete != 0) {
            msg_write(MSG_ERROR, "Cannot compress an incomplete row using KELVOX-Compression.");
            goto done;
        }
        int32_t size = mvu_stored_column_size(c.type, c.length, offset);
        // This is the one place where the end of the image is known, so the test has to come
        // before the column is written. A size of -1 is let through on purpose: CompressColumn
        // refuses it with a message that names the type.
        if (size >= 0 && (size > end - row)) {
            msg_write(MSG_ERROR, "Corrupt pointer column(%d), tab_upd_row_bufsize=%d, row=0x%p, tab_upd_row=0x%p",
                      (int)c.number, (int)tab->tab_upd_row_bufsize, (void *)row, (void *)tab->tab_upd_row);
            goto done;
        }
        if (CompressColumn(c.type, c.length, value, ind, &row, &offset) != 0) goto done;
    }
    rc = 0;
done:
    MVU_DBG(kApply3, "CompressTuple( %s )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}

// Needs the column list built and the update select prepared under tab_upd_name, as
// ll_prepare_update_select does. It can be called again, since it first drops the areas of an
// earlier call. On failure, areas already hung on tab stay there for the next call or
// ll_table_release to free.
int update_allocate_sqlda(ll_table_t *tab)
{
    MVU_DBG(kLow1, "update_allocate_sqlda BEGIN");
    int rc = -1;
    mvu_handle_t *h = tab->tab_handle;
    sqlda *d = nullptr;
    rt_statement_t *stmt = rt_stmt_locate(0, tab->tab_upd_name, 1);
    int64_t total = 0;
    int32_t want = 0, n = 0, offset = 0, entry = 0;
    char *data = nullptr;

    release_locators(tab);
    free(tab->tab_upd_sqlda);
    free(tab->tab_upd_data);
    free(tab->tab_upd_ind);
    free(tab->tab_upd_row);
    tab->tab_upd_sqlda = nullptr;
    tab->tab_upd_data = nullptr;
    tab->tab_upd_ind = nullptr;
    tab->tab_upd_row = nullptr;
    tab->tab_upd_row_bufsize = 0;

    if (stmt == nullptr) {
        // A statement that is not found sends nothing, so SQLCODE still holds the result of some
        // earlier request. Forcing it negative makes the check below report a failure instead of
        // passing on an old 0 or 100.
        if (rt_sqlca()->sqlcode >= 0) rt_sqlca()->sqlcode = -1;
    } else {
        rt_describe(0, stmt, &d, nullptr);
    }
    if (MVU_SQL_CHECK("DESCRIBE (dynamic select)") != 0 || d == nullptr) goto fail;
    tab->tab_upd_sqlda = d;
    for (int32_t i = 0; i < tab->tab_upd_colcount; i++)
        if (mapped(h, tab->tab_upd_cols[i].number) != nullptr) want++;
    n = d->sqld;
    // The loops below pair mapped columns with descriptor entries by position. With fewer entries
    // than mapped columns they would index past the end of sqlvarp, and with more the values would
    // land under the wrong columns.
    if (n != want || n < 0 || (n > 0 && d->sqlvarp == nullptr)) {
        msg_write(MSG_ERROR, "The update select describes %d columns, not %d", (int)n, (int)want);
        goto fail;
    }

    /* The values arrive in the source's types and lengths. */
    for (int32_t i = 0; i < tab->tab_upd_colcount; i++) {
        const mvu_colmap_t *m = mapped(h, tab->tab_upd_cols[i].number);
        if (m == nullptr) continue;
        mvu_column_t *src = nullptr, *dst = nullptr;
        if (MVU_GetColumnByNumber(h->ah_srctab, (int32_t)m->src_colno, &src) != 0 || src == nullptr ||
            MVU_GetColumnByNumber(h->ah_dsttab, (int32_t)m->dst_colno, &dst) != 0 || dst == nullptr) {
            msg_write(MSG_ERROR, "Column %d of the update select not found", (int)m->src_colno);
            goto fail;
        }
        sqlvar &v = d->sqlvarp[entry];
        MVU_DBG(kLow2, "i = %3d: source col %3d, type 0x%02x, len 0x%04x", (int)entry, (int)src->number,
                (unsigned)(uint16_t)src->type, (unsigned)(uint16_t)src->length);
        MVU_DBG(kLow2, "i = %3d: target col %3d, type 0x%02x, len 0x%04x", (int)entry, (int)dst->number,
                (unsigned)(uint16_t)dst->type, (unsigned)(uint16_t)dst->length);
        MVU_DBG(kLow2, "i = %3d: sqldap col %3d, type 0x%02x, len 0x%04x", (int)entry, (int)entry,
                (unsigned)(uint16_t)v.sqltype, (unsigned)v.sqllen);
        // Asking for the source's type makes the fetched value fit the stored form that
        // CompressColumn writes. If the source is SMALLINT and the target INTEGER, the entry is
        // changed to SMALLINT with length 2, and the image gets its two bytes. Where both agree,
        // the entry stays as the server described it.
        if (low(src->type) != low(dst->type) || src->length != dst->length) {
            msg_write(MSG_STATUS_FILE, "Changing column type and size col %d", (int)src->number);
            v.sqltype = (int16_t)low(src->type);
            v.sqllen = (uint16_t)src->length;
        }
        entry++;
    }

    /* One area for the values, each at its type's alignment. CHAR and
    ** NCHAR sizes hold the terminating zero. */
    for (int32_t i = 0; i < n; i++) {
        sqlvar &v = d->sqlvarp[i];
        int32_t t = low(v.sqltype);
        int32_t size = qrv_sql_type_mem_size(t, v.sqllen);
        if (v.sqllen < 0 || size < 0) {
            msg_write(MSG_ERROR, "Column \"%s\": bad length %d", or_empty(v.sqlname), (int)v.sqllen);
            goto fail;
        }
        // If the type's alignment is 4, a two-byte value at 0 is followed by this one at 4, not 2.
        // A result below total means that the alignment could not be expressed in 32 bits.
        int32_t at = mvu_sqlda_align((int32_t)total, t);
        if (at < total || (int64_t)at + size > INT32_MAX) {
            msg_write(MSG_ERROR, "Out of memory");
            goto fail;
        }
        MVU_DBG(kLow1, "Column \"%s\" (%s): pos %d len %d", or_empty(v.sqlname), qrv_sql_type_name(t), (int)at,
                (int)size);
        total = (int64_t)at + size;
    }
    MVU_DBG(kLow1, "Allocating %d bytes for SQLDA column data", (int)total);
    // Asks for at least one byte, so that a null result can mean just a failed allocation. The
    // zero fill also matters for the locators: their mem_flags start without LOC_ALLOC, so
    // releasing the table before any row was read frees no buffer.
    data = static_cast<char *>(calloc(1, total > 0 ? (size_t)total : 1));
    if (data == nullptr) {
        msg_write(MSG_ERROR, "Out of memory");
        goto fail;
    }
    tab->tab_upd_data = data;
    // Addresses can be given just after the allocation, so this pass repeats the alignment and
    // size steps of the one above. Both must stay the same, or a value would be placed outside the
    // area that was measured.
    for (int32_t i = 0; i < n; i++) {
        sqlvar &v = d->sqlvarp[i];
        int32_t t = low(v.sqltype);
        int32_t size = qrv_sql_type_mem_size(t, v.sqllen);
        offset = mvu_sqlda_align(offset, t);
        if (offset < 0 || (int64_t)offset + size > total) {
            msg_write(MSG_ERROR, "Bad address for \"%s\" @ %p", or_empty(v.sqlname), (void *)(data + offset));
            goto fail;
        }
        v.sqlvalue = data + offset;
        if (t == SQL_BYTE || t == SQL_TEXT) {
            /* A memory locator whose buffer the runtime allocates. */
            loc_t *loc = reinterpret_cast<loc_t *>(v.sqlvalue);
            loc->kind = LOC_MEMORY;
            loc->mem_size = -1;
            loc->blob_type = t;
            loc->value_size = 0;
        }
        offset += size;
    }
    MVU_DBG(kLow1, "Allocating %d bytes for SQLDA indicators", (int)(2 * n));
    tab->tab_upd_ind = static_cast<int16_t *>(calloc(n > 0 ? (size_t)n : 1, sizeof(int16_t)));
    if (tab->tab_upd_ind == nullptr) {
        msg_write(MSG_ERROR, "Out of memory");
        goto fail;
    }
    // The entries point into one array owned by tab, which must live as long as the descriptor. It
    // lets update_read_row clear or mark all the indicators without walking the values.
    for (int32_t i = 0; i < n; i++) d->sqlvarp[i].sqlnull = &tab->tab_upd_ind[i];

    {
        int32_t bytes = mvu_row_image_size(tab->tab_upd_cols, tab->tab_upd_colcount);
        tab->tab_upd_row = bytes >= 0 ? static_cast<uint8_t *>(calloc(1, bytes > 0 ? (size_t)bytes : 1)) : nullptr;
        if (tab->tab_upd_row == nullptr) {
            msg_write(MSG_ERROR, "Out of memory");
            goto fail;
        }
        tab->tab_upd_row_bufsize = bytes;
    }
    rc = 0;
    goto done;

fail:
    // Before the descriptor is hung on tab it has no other owner and is freed here. Afterwards it
    // belongs to tab, and freeing it here would leave tab with a dangling pointer.
    if (tab->tab_upd_sqlda == nullptr) free(d);
done:
    MVU_DBG(kLow1, "update_allocate_sqlda( %s )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}

// Reads the row with these tracking values into the shared areas, replacing the previous row.
// LL_READ_IMAGE also builds the row image, and LL_READ_COMPRESSED makes that fail when a column is
// not carried. Returns 0 or -1.
int update_read_row(ll_table_t *tab, int32_t partnum, int32_t rowid, int32_t flags)
{
    MVU_DBG(kLow1, "update_read_row BEGIN (%d,%d)", (int)partnum, (int)rowid);
    sqlda *d = tab != nullptr ? tab->tab_upd_sqlda : nullptr;
    // A null tab makes d null, so tab is not followed in the second test. A missing indicator
    // array means that update_allocate_sqlda did not get far enough to give the values their
    // places.
    if (d == nullptr || tab->tab_upd_ind == nullptr) {
        msg_write(MSG_ERROR, "partnum %d rowid %d", (int)partnum, (int)rowid);
        return -1;
    }
    // Clears what the last read left, such as the -1 marks set for a row that was not found.
    memset(tab->tab_upd_ind, 0, (size_t)(d->sqld > 0 ? d->sqld : 0) * sizeof(int16_t));
    rt_statement_t *stmt = rt_stmt_locate(0, tab->tab_upd_name, 1);
    if (stmt == nullptr) {
        if (rt_sqlca()->sqlcode >= 0) rt_sqlca()->sqlcode = -1;
    } else {
        // The order follows the text of the update select, which asks for the rowid first and the
        // partnum second. The prepared delete has them the other way round, so the two parameter
        // lists cannot be swapped or shared.
        sqlvar in[2] = {stage_int(&rowid), stage_int(&partnum)};
        sqlda inda{};
        inda.sqld = 2;
        inda.sqlvarp = in;
        rt_execute(0, stmt, &inda, nullptr, nullptr, d, nullptr, nullptr, 0);
    }
    int32_t sc = rt_sqlca()->sqlcode;
    int checked = MVU_SQL_CHECK("EXECUTE INTO DESCRIPTOR (dynamic select)");
    // With this flag a missing row counts as a row of NULLs: an image built next holds NULL in its
    // columns, and a BYTE or TEXT value answers 100. The function still returns 0, so the caller
    // cannot tell from the result that no row was there. Without the flag a missing row is an
    // error.
    if ((flags & LL_READ_MISSING_NULL) != 0 && sc == kNotFound) {
        for (int32_t i = 0; i < d->sqld; i++) tab->tab_upd_ind[i] = -1;
        MVU_DBG(kLow1, "Spanning row 0x%X 0x%X not found on disk, check physical restore cache", (unsigned)partnum,
                (unsigned)rowid);
    } else if (checked != 0 || sc == kNotFound) {
        msg_write(MSG_ERROR, "SQLCODE %d stmt %s", (int)sc, or_empty(tab->tab_upd_text));
        msg_write(MSG_ERROR, "partnum %d rowid %d", (int)partnum, (int)rowid);
        return -1;
    }
    if ((flags & LL_READ_IMAGE) != 0 && CompressTuple(tab, (flags & LL_READ_COMPRESSED) != 0 ? 1 : 0) != 0) {
        MVU_DBG(kLow1, "CompressTuple( FAILED )");
        return -1;
    }
    MVU_DBG(kLow1, "update_read_row( %s, %d )", "FUNCSUCC", (int)rowid);
    return 0;
}

// column is the position in the update select, counted from 0 over the carried columns, and not a
// source column number. Returns 0 with the value copied, 100 for NULL and -1 for an error. *length
// is set to 0 first and gets the size just after a copy, so it is 0 on the other two results.
int mvu_get_blob_before_image(struct ll_table_t *table, int32_t column, uint8_t *buffer, int32_t *length,
                              int32_t size)
{
    int rc = -1;
    const sqlda *d = table != nullptr ? table->tab_upd_sqlda : nullptr;
    if (length != nullptr) *length = 0;
    int32_t entries = d != nullptr ? d->sqld : 0;
    if (column < 0 || column >= entries || d->sqlvarp == nullptr) {
        msg_write(MSG_ERROR, "Column index to large column number %d max columns %d", (int)column, (int)entries);
        goto done;
    }
    {
        const sqlvar &v = d->sqlvarp[column];
        int32_t t = low(v.sqltype);
        if ((t != SQL_BYTE && t != SQL_TEXT) || v.sqlvalue == nullptr) {
            msg_write(MSG_ERROR, "Column %d of the update select is not BYTE or TEXT", (int)column);
            goto done;
        }
        if (v.sqlnull != nullptr && *v.sqlnull < 0) {
            MVU_DBG(kLow1, "mvu_get_blob_before_image( NOTFOUND, colno %d )", (int)column);
            return kNotFound;
        }
        const loc_t *loc = reinterpret_cast<const loc_t *>(v.sqlvalue);
        int32_t n = loc->value_size;
        // mem_size starts at -1, so a positive size is not believed until the locator has a buffer
        // of at least that many bytes. An empty value needs no buffer.
        if (n < 0 || (n > 0 && (loc->mem_buffer == nullptr || n > loc->mem_size))) {
            msg_write(MSG_ERROR, "Blob value of column %d is not readable: loc_size %d", (int)column, (int)n);
            goto done;
        }
        // A value that does not fit is refused whole, not cut: 5000 bytes into a buffer of 4096
        // copies nothing. For an empty value the buffer may be null.
        if (n > size || (n > 0 && buffer == nullptr)) {
            msg_write(MSG_ERROR, "Blob buffer too small: loc_size %d buffer size %d", (int)n, (int)size);
            goto done;
        }
        if (n > 0) memcpy(buffer, loc->mem_buffer, (size_t)n);
        if (length != nullptr) *length = n;
        rc = 0;
    }
done:
    MVU_DBG(kLow1, "mvu_get_blob_before_image( %s col %d )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL", (int)column);
    return rc;
}

// Frees what hangs on tab, not tab itself; the handle, the connection and the prepared statements
// are left to others. The locators go first because finding them needs the descriptor and the
// value area. Pointers and counts are cleared, so a second call does nothing and a read after
// release is refused.
void ll_table_release(ll_table_t *tab)
{
    if (tab == nullptr) return;
    release_locators(tab);
    free(tab->tab_upd_cols);
    free(tab->tab_upd_text);
    free(tab->tab_upd_sqlda);
    free(tab->tab_upd_data);
    free(tab->tab_upd_ind);
    free(tab->tab_upd_row);
    free(tab->tab_diffs);
    tab->tab_upd_cols = nullptr;
    tab->tab_upd_colcount = 0;
    tab->tab_upd_text = nullptr;
    tab->tab_upd_sqlda = nullptr;
    tab->tab_upd_data = nullptr;
    tab->tab_upd_ind = nullptr;
    tab->tab_upd_row = nullptr;
    tab->tab_upd_row_bufsize = 0;
    tab->tab_diffs = nullptr;
    tab->tab_diff_count = 0;
    tab->tab_diff_bytes = 0;
    tab->tab_diff_room = 0;
}
