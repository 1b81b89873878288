/*
** The rebuild of one row of an older table version: its version's
** operation list applied to the old row into the newest version's
** full-width form, the row checksum, and the packing of the variable-length
** columns again. The row is the archive's and may be short or damaged:
** every read of it, of a default buffer and every write into the rebuild
** and packing buffers is checked, and no byte of an earlier row reaches a
** rebuilt one.
*/
#include <cstring>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/tablerestore/mvu_column.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_ipa.h"
#include "oslib/os_string.h"
#include "sqlclient/types/rt_stored.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/stored_form.h"

namespace
{

struct CrcTable {
    uint32_t t[256];
    CrcTable()
    {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
        t[0] = 0x3B83984Bu;
    }
};
const CrcTable crc_table;

/* block_copy's contract (overlap as through a buffer, nothing for a null
** pointer or a length of 0 or less) inline: the rebuild copies a few short
** fields per row. */
inline void copy_bytes(const void *src, void *dst, int32_t len)
{
    if (src != nullptr && dst != nullptr && len > 0) memmove(dst, src, (size_t)len);
}

bool is_vc(int32_t kind) { return kind == IPA_COL_VARCHAR || kind == IPA_COL_NVARCHAR || kind == IPA_COL_LVARCHAR; }

int short_row(uint32_t rowid, int32_t length)
{
    msg_write(MSG_ERROR, "mvu_ipa_rowalter: row 0x%x of %d bytes is shorter than its version's layout", rowid, length);
    return -1;
}

/* The errors of a value that does not fit its new type: the row goes on. */
bool value_error(int32_t rc)
{
    switch (rc) {
    case -1279:
    case -1226:
    case -1214:
    case -1215:
    case -1222:
    case -1223:
    case -1284:
        return true;
    default:
        return false;
    }
}

/* The bytes of a default buffer an operation reads: null when they are not
** all inside it. */
const uint8_t *from_buffer(const mvu_ipa_elem_t *e, const mvu_ipa_op_t &op, int32_t n)
{
    const uint8_t *buf = op.pta_source == PTA_DEFBUF_A ? e->ie_bufA : e->ie_bufB;
    int32_t len = op.pta_source == PTA_DEFBUF_A ? e->ie_lenA : e->ie_lenB;
    if (buf == nullptr || op.pta_srcoff < 0 || n < 0 || (int64_t)op.pta_srcoff + n > len) return nullptr;
    return buf + op.pta_srcoff;
}

int bad_source(int32_t source)
{
    msg_write(MSG_ERROR, "mvu_ipa_rowalter: invalid pta_source(0x%x)", source);
    return -1;
}

/* The first clear bytes of the NULL form of newt under code (the encoder's
** NULL over zeros), made again only when the type, code or size differs
** from the last type change's: one encoder call per table, not per row. */
const uint8_t *null_form(mvu_ipa_handle_t *h, int32_t newt, int32_t code, size_t clear)
{
    if (h->ih_nulllen == (int32_t)clear && h->ih_nulltype == newt && h->ih_nullcode == code) return h->ih_nullform;
    memset(h->ih_nullform, 0, clear);
    rt_value_t null_value;
    memset(&null_value, 0, sizeof null_value);
    null_value.type = (int16_t)newt;
    null_value.indicator = -1;
    value_to_stored(&null_value, h->ih_nullform, newt, code);
    h->ih_nulltype = newt;
    h->ih_nullcode = code;
    h->ih_nulllen = (int32_t)clear;
    return h->ih_nullform;
}

/* The common case of an exact number made CHAR(n), taken without the
** value decoder and encoder: the stored number (big-endian, held bytes at
** src) read into *x when it is a SMALLINT, INTEGER, SERIAL, BIGINT or
** BIGSERIAL that is all there and not NULL; false otherwise. */
bool stored_exact(const uint8_t *src, int32_t held, int32_t type, int64_t *x)
{
    switch (type) {
    case SQL_SMALLINT: {
        if (held < 2) return false;
        int32_t n = (int16_t)(uint16_t)((src[0] << 8) | src[1]);
        *x = n;
        return n != INT16_MIN;
    }
    case SQL_INTEGER:
    case SQL_SERIAL: {
        if (held < 4) return false;
        int32_t n = (int32_t)(((uint32_t)src[0] << 24) | ((uint32_t)src[1] << 16) | ((uint32_t)src[2] << 8) | src[3]);
        *x = n;
        return n != INT32_MIN;
    }
    case SQL_BIGINT:
    case SQL_BIGSERIAL: {
        if (held < 8) return false;
        uint64_t u = 0;
        for (int i = 0; i < 8; i++) u = (u << 8) | src[i];
        *x = (int64_t)u;
        return *x != INT64_MIN;
    }
    default:
        return false;
    }
}

/* x as CHAR(n): its decimal digits left-aligned and blank-filled, what the
** encoder writes for a number whose text fits. False (nothing written)
** when the text is longer than n: the encoder then decides. */
bool exact_as_char(int64_t x, int32_t n, uint8_t *out)
{
    char rev[24];
    int32_t k = 0;
    uint64_t u = x < 0 ? 0 - (uint64_t)x : (uint64_t)x;
    do {
        rev[k++] = (char)('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (x < 0) rev[k++] = '-';
    if (n <= 0 || k > n) return false;
    for (int32_t i = 0; i < k; i++) out[i] = (uint8_t)rev[k - 1 - i];
    memset(out + k, ' ', (size_t)(n - k));
    return true;
}

/* The old value of a type change decoded into *v: 0 / -1 (reported). */
int decode_old(const mvu_ipa_op_t &op, const uint8_t *src, int32_t held, int32_t oldt, int32_t code, rt_value_t *v,
               bool debug)
{
    memset(v, 0, sizeof *v);
    /* Collections and rows own what a read gives them: not a type change. */
    int32_t rc = (oldt >= SQL_SET && oldt <= SQL_COLLECTION) ? -1285
                                                              : value_from_stored_bounded(src, held, oldt, code, v);
    if (rc != 0) {
        msg_write(MSG_ERROR, "mvu_ipa_rowalter:PTOTYPECHG: rdataval for type 0x%x returned 0x%x", op.pta_oldtype,
                  rc);
        return -1;
    }
    if (debug) PrintRdataval(v);
    return 0;
}

/* One PTOTYPECHG at d. 0 / -1. */
int type_change(mvu_ipa_handle_t *h, const mvu_ipa_op_t &op, const uint8_t *row, int32_t length, uint32_t rowid,
                int32_t *s, int32_t d)
{
    mvu_ipa_elem_t *e = h->ih_elem;
    int32_t oldt = op.pta_oldtype & 0xff, newt = op.pta_newtype & 0xff;
    const uint8_t *src;
    int32_t held;
    if (op.pta_source == OLDROW) {
        if (*s > length) return short_row(rowid, length);
        held = (oldt == SQL_VARCHAR || oldt == SQL_NVARCHAR) ? mvu_ipa_vc_len(IPA_COL_VARCHAR, row + *s, length - *s)
                                                             : op.pta_oldlen;
        if (held < 0 || held > length - *s) return short_row(rowid, length);
        src = row + *s;
    } else if (op.pta_source == PTA_DEFBUF_A || op.pta_source == PTA_DEFBUF_B) {
        held = op.pta_oldlen;
        src = from_buffer(e, op, held);
        if (src == nullptr) return bad_source(op.pta_source);
    } else {
        return bad_source(op.pta_source);
    }
    int32_t code = op.pta_oldcode;
    if (oldt == newt && op.pta_mincode != 0 && op.pta_mincode < op.pta_oldcode && op.pta_mincode < op.pta_newcode)
        code = op.pta_mincode;
    const bool debug = mvu_debug_on(DBG_LOW | DBG_IPA);
    /* An exact number made CHAR or NCHAR: no decoded value unless its text
    ** does not fit (nor when the values are traced). */
    int64_t exact = 0;
    bool as_exact = !debug && (newt == SQL_CHAR || newt == SQL_NCHAR) && stored_exact(src, held, oldt, &exact);
    /* A CHAR as wide as its field takes the digits in place: the walk
    ** checked that the field lies inside the rebuild buffer. */
    if (as_exact && op.pta_newlen == op.pta_newcode && exact_as_char(exact, op.pta_newcode, h->ih_rowbuf + d)) {
        if (op.pta_source == OLDROW) *s += held;
        return 0;
    }
    rt_value_t v;
    if (!as_exact && decode_old(op, src, held, oldt, code, &v, debug) != 0) return -1;
    int32_t need = value_stored_size(newt, op.pta_newcode);
    if (need > h->ih_scratchlen || op.pta_newlen > h->ih_scratchlen || (newt >= SQL_SET && newt <= SQL_COLLECTION)) {
        msg_write(MSG_ERROR,
                  "mvu_ipa_rowalter:PTOTYPECHG: rvaldata for conversion from the oldtype 0x%x to newtype 0x%x "
                  "returned 0x%x\n",
                  op.pta_oldtype, op.pta_newtype, -1285);
        return -1;
    }
    /* The destination starts as the new type's NULL form, so that what the
    ** encoder does not write is NULL, never an earlier row's bytes, and a
    ** value the new type refuses is NULL. */
    uint8_t *out = h->ih_scratch;
    /* Only the bytes read back are cleared: the encoded value's, the
    ** column's and the two a VARCHAR result's trim looks at (an unknown
    ** size clears the whole area). Both sizes were checked against it. */
    size_t clear = (size_t)h->ih_scratchlen;
    if (need >= 0) {
        int32_t n = need > op.pta_newlen ? need : op.pta_newlen;
        clear = (size_t)(n > 2 ? n : 2);
    }
    memcpy(out, null_form(h, newt, op.pta_newcode, clear), clear);
    int32_t rc = 0;
    if (!as_exact || !exact_as_char(exact, op.pta_newcode, out)) {
        if (as_exact && decode_old(op, src, held, oldt, code, &v, debug) != 0) return -1;
        rc = value_to_stored(&v, out, op.pta_newtype, op.pta_newcode);
    }
    if (rc != 0 && !value_error(rc)) {
        msg_write(MSG_ERROR,
                  "mvu_ipa_rowalter:PTOTYPECHG: rvaldata for conversion from the oldtype 0x%x to newtype 0x%x "
                  "returned 0x%x\n",
                  op.pta_oldtype, op.pta_newtype, rc);
        return -1;
    }
    if (rc != 0) {
        /* Refused: whatever the encoder wrote is not the value; NULL. */
        memcpy(out, null_form(h, newt, op.pta_newcode, clear), clear);
        if (d >= 0 && d < e->ie_newrow && !(e->ie_warned[d / 8] & (1u << (d % 8)))) {
            e->ie_warned[d / 8] |= (uint8_t)(1u << (d % 8));
            msg_write(MSG_WARNING, "Value of column at offset %d does not fit its new type", d);
        }
    }
    /* A FLOAT or SMALLFLOAT result stays in host order, the order of every
    ** float in an archived row and the one the column decoding reads:
    ** turning it big-endian would restore a byte-swapped number. */
    if (op.pta_source == OLDROW && (newt == SQL_VARCHAR || newt == SQL_NVARCHAR) && out[0] != 1 && out[1] != 0) {
        int32_t n = out[0] < op.pta_newlen ? out[0] : op.pta_newlen - 1;
        if (n > 0) out[0] = (uint8_t)trimmed_length(reinterpret_cast<const char *>(out + 1), n);
    }
    if (debug) PrintValue(out, op.pta_newlen, op.pta_newtype, op.pta_newcode);
    copy_bytes(out, h->ih_rowbuf + d, op.pta_newlen);
    if (op.pta_source == OLDROW) *s += held;
    return 0;
}

/* One PTOBLOB at d. 0 / -1. */
int blob(mvu_ipa_handle_t *h, const mvu_ipa_op_t &op, const uint8_t *row, int32_t length, uint32_t rowid, int32_t *s,
         int32_t d)
{
    if (op.pta_source != OLDROW) return bad_source(op.pta_source);
    int32_t n = op.pta_newlen;
    if (*s > length || n > length - *s) return short_row(rowid, length);
    const uint8_t *src = row + *s;
    uint8_t *dst = h->ih_rowbuf + d;
    *s += n;
    if (d == op.pta_srcoff || n < MVU_BLOB_DESC_SIZE) {
        copy_bytes(src, dst, n);
        return 0;
    }
    blob_desc_t bd;
    mvu_blob_desc_from_row(src, &bd);
    copy_bytes(src, dst, n);
    if (bd.f16b[3] & MVU_BD_NULL) return 0;
    if (bd.f16a[1] != op.pta_srcoff) {
        msg_write(MSG_ERROR, "mvu_ipa_rowalter:tblob offset %d != coloff %d", bd.f16a[1], op.pta_srcoff);
        return -1;
    }
    bd.f16a[1] = (int16_t)d;
    mvu_blob_desc_to_row(&bd, dst);
    return 0;
}

int invalid_op(int32_t kind)
{
    msg_write(MSG_ERROR, "mvu_ipa_rowalter: invalid operation type 0x%x encountered in the alter op_list", kind);
    return -1;
}

/* The operation list applied: the full-width row in the rebuild buffer. */
int apply(mvu_ipa_handle_t *h, const mvu_ipa_vers_t &ve, const uint8_t *row, int32_t length, uint32_t rowid)
{
    mvu_ipa_elem_t *e = h->ih_elem;
    const int32_t newrow = e->ie_newrow;
    uint8_t *rb = h->ih_rowbuf;
    int32_t s = 0, d = 0, steps = 0;
    for (int32_t i = ve.pv_first; i >= 0; i = e->ie_ops[i].pta_next) {
        if (i >= e->ie_opfill || ++steps > e->ie_opfill + 1) return invalid_op(-1);
        const mvu_ipa_op_t &op = e->ie_ops[i];
        const int32_t n = op.pta_newlen;
        if (op.pta_op != PTODELETE && op.pta_op != PTODELETEVC && op.pta_op != PTOCHKSUM &&
            (n < 0 || (int64_t)d + n > newrow)) {
            msg_write(MSG_ERROR, "mvu_ipa_rowalter: altered row len(0x%x) will exceed latest rowsize(0x%x)", d + n,
                      newrow);
            return -1;
        }
        switch (op.pta_op) {
        case PTOCOPY: {
            const uint8_t *src;
            if (op.pta_source == OLDROW) {
                if (s > length || n > length - s) return short_row(rowid, length);
                src = row + s;
                s += n;
            } else if (op.pta_source == PTA_DEFBUF_A || op.pta_source == PTA_DEFBUF_B) {
                src = from_buffer(e, op, n);
                if (src == nullptr) return bad_source(op.pta_source);
            } else {
                return bad_source(op.pta_source);
            }
            copy_bytes(src, rb + d, n);
            d += n;
            break;
        }
        case PTOCOPYVC: {
            if (op.pta_source != OLDROW) {
                msg_write(MSG_ERROR, "mvu_ipa_rowalter: VARCHAR copy: source(0x%x) != OLDROW", op.pta_source);
                return -1;
            }
            if (!is_vc(op.pta_coltype)) {
                msg_write(MSG_ERROR, "mvu_ipa_rowalter: op_type PTOCOPYVC: invalid col type(0x%x)", op.pta_coltype);
                return -1;
            }
            int32_t collen = s <= length ? mvu_ipa_vc_len(op.pta_coltype, row + s, length - s) : -1;
            if (collen < 0 || collen > length - s) return short_row(rowid, length);
            if (collen > n) {
                msg_write(MSG_ERROR,
                          "mvu_ipa_rowalter: PTOCOPYVC: collen (0x%x) > max_vc_len (0x%x) (cmpoff: 0x%x, uncmpoff "
                          "0x%x",
                          collen, n, s, d);
                return -1;
            }
            copy_bytes(row + s, rb + d, collen);
            /* The rest of the full-width field: zeros, not an earlier row. */
            memset(rb + d + collen, 0, (size_t)(n - collen));
            s += collen;
            d += n;
            break;
        }
        case PTODELETE:
            if (op.pta_source == OLDROW) {
                if (op.pta_oldlen < 0 || s > length || op.pta_oldlen > length - s) return short_row(rowid, length);
                s += op.pta_oldlen;
            }
            break;
        case PTODELETEVC:
            if (op.pta_source == OLDROW) {
                int32_t collen = s <= length ? mvu_ipa_vc_len(op.pta_coltype, row + s, length - s) : -1;
                if (collen < 0 || collen > length - s) return short_row(rowid, length);
                s += collen;
            }
            break;
        case PTOTYPECHG:
            if (type_change(h, op, row, length, rowid, &s, d) != 0) return -1;
            d += n;
            break;
        case PTOBLOB:
            if (blob(h, op, row, length, rowid, &s, d) != 0) return -1;
            d += n;
            break;
        case PTOCHKSUM: {
            if (op.pta_dstoff < 0 || (int64_t)op.pta_dstoff + 4 > newrow) return invalid_op(op.pta_op);
            int32_t span = ve.pv_rowsize < h->ih_rowlen ? ve.pv_rowsize : h->ih_rowlen;
            st_int4_be((int32_t)ipa_crc32(rb, span, 0), rb + op.pta_dstoff);
            break;
        }
        default:
            return invalid_op(op.pta_op);
        }
    }
    if (d != newrow) {
        msg_write(MSG_ERROR,
                  "mvu_ipa_rowalter: after altering the row to latest version, final size (0x%x) does not match "
                  "with latest row size (0x%x)",
                  d, newrow);
        return -1;
    }
    return 0;
}

} // namespace

uint32_t ipa_crc32(const uint8_t *data, int32_t len, uint32_t seed)
{
    uint32_t crc = seed == 0 ? 0xEDB88320u : seed;
    if (len <= 0 || data == nullptr) return crc;
    for (int32_t i = 0; i < len; i++) crc = (crc >> 8) ^ crc_table.t[(crc ^ data[i]) & 0xff];
    if (crc == 0x80000000u) return 0x12477CDFu;
    if (crc == 0) return 0xEDB88320u;
    return crc;
}

int mvu_ipa_rowalter(mvu_ipa_handle_t *h, const uint8_t *row, int32_t length, uint32_t rowid, int32_t version,
                     uint8_t **out, int32_t *outlen)
{
    mvu_ipa_elem_t *e = h->ih_elem;
    /* Versions are 8-bit and count on from the oldest through 255 to 0. */
    int32_t index = (version - e->pts_oldvers) & 0xff;
    if (version < 0 || version > 255 || index >= e->ie_nvers) {
        msg_write(MSG_ERROR, "mvu_ipa_rowalter: row data version(%d) is invalid : pts_oldvers(%d), total_versions(%d)",
                  version, e->pts_oldvers, e->pts_newvers);
        return -1;
    }
    const mvu_ipa_vers_t &ve = e->ie_vers[index];
    if (ve.pv_first < 0) {
        msg_write(MSG_ERROR, "mvu_ipa_rowalter: internal error.. ");
        return -1;
    }
    if (row == nullptr || length < 0) return short_row(rowid, length);
    if (apply(h, ve, row, length, rowid) != 0) {
        MVU_DBG(DBG_LOW | DBG_IPA, "mvu_ipa_rowalter: altering older version row to latest version failed for (%s:%s)",
                e->ie_names.database, e->ie_names.table);
        return -1;
    }
    if (h->ih_ncols == 0) {
        *out = h->ih_rowbuf;
        *outlen = e->ie_newrow;
        return 0;
    }
    int32_t n = mvu_ipa_compress_row(h, h->ih_rowbuf, e->ie_newrow, h->ih_packbuf, h->ih_packlen);
    if (n < 0) return -1;
    *out = h->ih_packbuf;
    *outlen = n;
    return 0;
}

int32_t mvu_ipa_compress_row(mvu_ipa_handle_t *h, const uint8_t *row, int32_t rowlen, uint8_t *out, int32_t outsize)
{
    int32_t a = 0, b = 0;
    for (int32_t i = 0; i < h->ih_ncols; i++) {
        const uint8_t *c = h->ih_cols + (size_t)i * IPA_COLENTRY_SIZE;
        int32_t kind = mvu_ipa_col_kind(c);
        if (!is_vc(kind)) continue;
        int32_t off = mvu_ipa_col_off(c);
        int32_t copylen = off - a;
        /* Only forward, and inside both buffers. */
        if (copylen < 0 || off > rowlen || copylen > outsize - b) {
            msg_write(MSG_ERROR, "mvu_ipa_compress_row: error bad argument c_offset %d copylen %d", off, copylen);
            return -1;
        }
        copy_bytes(row + a, out + b, copylen);
        a = off;
        b += copylen;
        int32_t width = mvu_ipa_col_width(c);
        int32_t len = mvu_ipa_vc_len(kind, row + a, rowlen - a);
        if (width < 0 || width > rowlen - a) {
            msg_write(MSG_ERROR, "mvu_ipa_compress_row:error bad argument c_offset %d copylen %d", off, width);
            return -1;
        }
        if (len < 0 || len > width) {
            msg_write(MSG_ERROR,
                      kind == IPA_COL_LVARCHAR ? "mvu_ipa_compress_row: error bad vclen c_len %d "
                                               : "mvu_ipa_compress_row:error bad vclen c_len %d ",
                      len);
            return -1;
        }
        if (len > outsize - b) {
            msg_write(MSG_ERROR, "mvu_ipa_compress_row:error bad argument c_offset %d copylen %d", off, len);
            return -1;
        }
        copy_bytes(row + a, out + b, len);
        a += width;
        b += len;
    }
    int32_t rest = rowlen - a;
    if (rest < 0 || rest > outsize - b) {
        msg_write(MSG_ERROR, "mvu_ipa_compress_row: error bad argument c_offset %d copylen %d", a, rest);
        return -1;
    }
    copy_bytes(row + a, out + b, rest);
    return b + rest;
}
