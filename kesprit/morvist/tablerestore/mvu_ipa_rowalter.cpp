/*
** The rebuild of one row of an older table version: its version's
** operation list applied to the old row into the newest version's
** full-width form, the row checksum, and the packing of the variable-length
** columns again. The row is the archive's and may be short or damaged:
** every read of it, of a default buffer and every write into the rebuild
** and packing buffers is checked, and no byte of an earlier row reaches a
** rebuilt one.
**
** Each list is compiled once into a plan (steps with their offsets and
** widths, adjacent copies merged, dropped fixed-length columns folded into
** the next step, a step kind per copy width, offsets from an anchor that
** only variable-length fields move, what does not depend on the row checked
** at compile time), and the newest layout's variable-length columns
** likewise, so a row costs one pass over short arrays. The plans give the walk's rows and messages
** byte for byte; the walk stays for lists the compiler refuses (it reports
** their faults row by row) and for traced runs (it dumps type changes).
*/
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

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

int vc_too_long(int32_t collen, int32_t n, int32_t s, int32_t d)
{
    msg_write(MSG_ERROR,
              "mvu_ipa_rowalter: PTOCOPYVC: collen (0x%x) > max_vc_len (0x%x) (cmpoff: 0x%x, uncmpoff "
              "0x%x",
              collen, n, s, d);
    return -1;
}

int bad_vclen(int32_t kind, int32_t len)
{
    msg_write(MSG_ERROR,
              kind == IPA_COL_LVARCHAR ? "mvu_ipa_compress_row: error bad vclen c_len %d "
                                       : "mvu_ipa_compress_row:error bad vclen c_len %d ",
              len);
    return -1;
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
inline bool stored_exact(const uint8_t *src, int32_t held, int32_t type, int64_t *x)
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

/* A short copy between distinct buffers: the fields of a row are a few
** bytes, where a library call costs more than the move. */
inline void copy_short(uint8_t *dst, const uint8_t *src, int32_t n)
{
    if (n > 16) {
        memcpy(dst, src, (size_t)n);
    } else if (n >= 8) {
        uint64_t a, b;
        memcpy(&a, src, 8);
        memcpy(&b, src + n - 8, 8);
        memcpy(dst, &a, 8);
        memcpy(dst + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        memcpy(&a, src, 4);
        memcpy(&b, src + n - 4, 4);
        memcpy(dst, &a, 4);
        memcpy(dst + n - 4, &b, 4);
    } else {
        for (int32_t i = 0; i < n; i++) dst[i] = src[i];
    }
}

/* x as CHAR(n): its decimal digits left-aligned and blank-filled, what the
** encoder writes for a number whose text fits. False (nothing written)
** when the text is longer than n: the encoder then decides. An int32_t
** is turned in 32-bit arithmetic, cheaper per digit pair. */
template <typename T> inline bool exact_as_char(T x, int32_t n, uint8_t *out)
{
    using U = typename std::make_unsigned<T>::type;
    static const char pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                "8081828384858687888990919293949596979899";
    static const uint8_t blanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    char text[24];
    int32_t p = (int32_t)sizeof text;
    U u = x < 0 ? (U)0 - (U)x : (U)x;
    while (u >= 100) {
        uint32_t r = (uint32_t)(u % 100);
        u /= 100;
        p -= 2;
        memcpy(text + p, pairs + 2 * r, 2);
    }
    if (u >= 10) {
        p -= 2;
        memcpy(text + p, pairs + 2 * u, 2);
    } else {
        text[--p] = (char)('0' + u);
    }
    if (x < 0) text[--p] = '-';
    int32_t k = (int32_t)sizeof text - p;
    if (n <= 0 || k > n) return false;
    copy_short(out, reinterpret_cast<const uint8_t *>(text + p), k);
    if (n - k <= 16)
        copy_short(out + k, blanks, n - k);
    else
        memset(out + k, ' ', (size_t)(n - k));
    return true;
}

/* Fixed-size moves of a plan's copies: the compiler turns each into one
** load and one store. */
inline void move4(uint8_t *dst, const uint8_t *src)
{
    uint32_t a;
    memcpy(&a, src, 4);
    memcpy(dst, &a, 4);
}
inline void move8(uint8_t *dst, const uint8_t *src)
{
    uint64_t a;
    memcpy(&a, src, 8);
    memcpy(dst, &a, 8);
}
inline void move16(uint8_t *dst, const uint8_t *src)
{
    uint64_t a, b;
    memcpy(&a, src, 8);
    memcpy(&b, src + 8, 8);
    memcpy(dst, &a, 8);
    memcpy(dst + 8, &b, 8);
}

/* The eight decimal digits of u (below 10^8) as the byte values 0 to 9,
** the first digit in the lowest byte: both halves of four digits at once,
** split into pairs and then into digits in each lane. Every division is a
** multiplication (u / 10000 by 109951163 / 2^40, exact below 10^8). */
inline uint64_t digits8(uint32_t u)
{
    uint32_t hi = (uint32_t)(((uint64_t)u * 109951163u) >> 40);
    uint64_t merged = (uint64_t)hi | ((uint64_t)(u - hi * 10000u) << 32);
    uint64_t top = ((merged * 10486ull) >> 20) & ((0x7Full << 32) | 0x7Full);
    uint64_t hundreds = ((merged - 100ull * top) << 16) + top;
    uint64_t tens = ((hundreds * 103ull) >> 10) & ((0xFull << 48) | (0xFull << 32) | (0xFull << 16) | 0xFull);
    return tens + ((hundreds - 10ull * tens) << 8);
}

/* An INTEGER or SERIAL x (not its NULL) as CHAR(n), as exact_as_char
** writes it. A text of at most eight bytes in a field of 8 to 16 is made
** in one word (digits8, its leading zeros shifted out, the sign and the
** blanks after it put in) and stored over a blank-filled field; other
** values take exact_as_char. False (nothing written) when the text is
** longer than n. */
inline bool int_as_char(int32_t x, int32_t n, uint8_t *out)
{
    const uint64_t blanks = 0x2020202020202020ull;
    const uint32_t neg = x < 0;
    const uint32_t u = neg ? 0u - (uint32_t)x : (uint32_t)x;
    if (u < 100000000u && n >= 8 && n <= 16) {
        uint64_t raw = digits8(u);
        int32_t lead = raw == 0 ? 7 : __builtin_ctzll(raw) >> 3;
        int32_t k = 8 - lead + (int32_t)neg;
        if (k <= 8) {
            uint64_t text = (raw + 0x3030303030303030ull) >> (8 * lead);
            text = (text << (8 * neg)) | (neg ? (uint64_t)'-' : 0);
            /* Blanks after the k bytes (none when k is 8). */
            text |= blanks << 1 << (8 * k - 1);
            memcpy(out + n - 8, &blanks, 8);
            memcpy(out, &text, 8);
            return true;
        }
    }
    return exact_as_char(x, n, out);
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

/* One PTOTYPECHG at d of the full-width row, written at to (that row's
** d, or where a packed plan puts the field). 0 / -1. */
int type_change(mvu_ipa_handle_t *h, const mvu_ipa_op_t &op, const uint8_t *row, int32_t length, uint32_t rowid,
                int32_t *s, int32_t d, uint8_t *to)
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
    if (as_exact && op.pta_newlen == op.pta_newcode && exact_as_char(exact, op.pta_newcode, to)) {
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
    block_copy(out, to, op.pta_newlen);
    if (op.pta_source == OLDROW) *s += held;
    return 0;
}

/* One PTOBLOB at d of the full-width row, written at dst (as type_change).
** 0 / -1. */
int blob(const mvu_ipa_op_t &op, const uint8_t *row, int32_t length, uint32_t rowid, int32_t *s, int32_t d,
         uint8_t *dst)
{
    if (op.pta_source != OLDROW) return bad_source(op.pta_source);
    int32_t n = op.pta_newlen;
    if (*s > length || n > length - *s) return short_row(rowid, length);
    const uint8_t *src = row + *s;
    *s += n;
    if (d == op.pta_srcoff || n < MVU_BLOB_DESC_SIZE) {
        block_copy(src, dst, n);
        return 0;
    }
    blob_desc_t bd;
    mvu_blob_desc_from_row(src, &bd);
    block_copy(src, dst, n);
    if (bd.f16b[3] & MVU_BD_NULL) return 0;
    if (bd.f16a[1] != op.pta_srcoff) {
        msg_write(MSG_ERROR, "mvu_ipa_rowalter:tblob offset %d != coloff %d", bd.f16a[1], op.pta_srcoff);
        return -1;
    }
    bd.f16a[1] = (int16_t)d;
    mvu_blob_desc_to_row(&bd, dst);
    return 0;
}

int altered_fail(const mvu_ipa_elem_t *e)
{
    MVU_DBG(DBG_LOW | DBG_IPA, "mvu_ipa_rowalter: altering older version row to latest version failed for (%s:%s)",
            e->ie_names.database, e->ie_names.table);
    return -1;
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
            block_copy(src, rb + d, n);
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
            if (collen > n) return vc_too_long(collen, n, s, d);
            block_copy(row + s, rb + d, collen);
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
            if (type_change(h, op, row, length, rowid, &s, d, rb + d) != 0) return -1;
            d += n;
            break;
        case PTOBLOB:
            if (blob(op, row, length, rowid, &s, d, rb + d) != 0) return -1;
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

/* ---- plans ---- */

bool exact_type(int32_t t)
{
    return t == SQL_SMALLINT || t == SQL_INTEGER || t == SQL_SERIAL || t == SQL_BIGINT || t == SQL_BIGSERIAL;
}
int32_t exact_width(int32_t t) { return t == SQL_SMALLINT ? 2 : (t == SQL_INTEGER || t == SQL_SERIAL) ? 4 : 8; }

/* Appends a step, taking the old-row bytes passed over since the last one;
** a copy that continues the last step's (same source, no bytes passed
** between) extends it. */
void add_step(std::vector<mvu_ipa_step_t> &steps, int32_t *skip, int32_t kind, int32_t dst, int32_t len,
              int32_t arg, const uint8_t *src, const mvu_ipa_op_t *op)
{
    if (*skip == 0 && !steps.empty() && (kind == IPA_STEP_ROW || kind == IPA_STEP_CONST)) {
        mvu_ipa_step_t &last = steps.back();
        if (last.ps_kind == kind && last.ps_dst + last.ps_len == dst &&
            (kind == IPA_STEP_ROW || last.ps_src + last.ps_len == src)) {
            last.ps_len += len;
            if (kind == IPA_STEP_ROW) last.ps_need += len;
            return;
        }
    }
    mvu_ipa_step_t st;
    st.ps_kind = kind;
    st.ps_skip = *skip;
    /* Skips, widths and an exact number's length are each at most 0x10000
    ** here: no overflow. */
    st.ps_need = *skip;
    if (kind == IPA_STEP_ROW) st.ps_need += len;
    if (kind == IPA_STEP_VC || kind == IPA_STEP_SKIPVC) st.ps_need += arg == IPA_COL_LVARCHAR ? 2 : 1;
    if (kind == IPA_STEP_EXACT) st.ps_need += op->pta_oldlen;
    st.ps_dst = dst;
    st.ps_len = len;
    st.ps_arg = arg;
    st.ps_src = src;
    st.ps_op = op;
    steps.push_back(st);
    *skip = 0;
}

/* The steps of ve's list, the walk's checks that do not depend on the row
** made here: false when one fails (the list is walked, which reports it
** for each row as before). */
bool compile(const mvu_ipa_elem_t *e, const mvu_ipa_vers_t &ve, std::vector<mvu_ipa_step_t> &steps)
{
    const int32_t newrow = e->ie_newrow;
    int32_t d = 0, skip = 0, count = 0;
    for (int32_t i = ve.pv_first; i >= 0; i = e->ie_ops[i].pta_next) {
        if (i >= e->ie_opfill || ++count > e->ie_opfill + 1) return false;
        const mvu_ipa_op_t &op = e->ie_ops[i];
        const int32_t n = op.pta_newlen;
        if (op.pta_op != PTODELETE && op.pta_op != PTODELETEVC && op.pta_op != PTOCHKSUM &&
            (n < 0 || (int64_t)d + n > newrow))
            return false;
        switch (op.pta_op) {
        case PTOCOPY:
            if (op.pta_source == OLDROW) {
                add_step(steps, &skip, IPA_STEP_ROW, d, n, 0, nullptr, nullptr);
            } else if (op.pta_source == PTA_DEFBUF_A || op.pta_source == PTA_DEFBUF_B) {
                const uint8_t *src = from_buffer(e, op, n);
                if (src == nullptr) return false;
                add_step(steps, &skip, IPA_STEP_CONST, d, n, 0, src, nullptr);
            } else {
                return false;
            }
            d += n;
            break;
        case PTOCOPYVC:
            if (op.pta_source != OLDROW || !is_vc(op.pta_coltype)) return false;
            add_step(steps, &skip, IPA_STEP_VC, d, n, op.pta_coltype, nullptr, nullptr);
            d += n;
            break;
        case PTODELETE:
            if (op.pta_source == OLDROW) {
                /* Past any row: walked, and refused there. */
                if (op.pta_oldlen < 0 || op.pta_oldlen > 0x10000 - skip) return false;
                skip += op.pta_oldlen;
            }
            break;
        case PTODELETEVC:
            if (op.pta_source == OLDROW) add_step(steps, &skip, IPA_STEP_SKIPVC, d, 0, op.pta_coltype, nullptr, nullptr);
            break;
        case PTOTYPECHG: {
            int32_t oldt = op.pta_oldtype & 0xff, newt = op.pta_newtype & 0xff;
            /* The walk's own short cut for an exact number made a CHAR as
            ** wide as its field, taken without its set-up. */
            if (op.pta_source == OLDROW && exact_type(oldt) && (newt == SQL_CHAR || newt == SQL_NCHAR) &&
                n == op.pta_newcode && op.pta_oldlen >= exact_width(oldt) && op.pta_oldlen <= 0x10000)
                add_step(steps, &skip, IPA_STEP_EXACT, d, n, oldt, nullptr, &op);
            else
                add_step(steps, &skip, IPA_STEP_TYPECHG, d, n, 0, nullptr, &op);
            d += n;
            break;
        }
        case PTOBLOB:
            if (op.pta_source != OLDROW) return false;
            add_step(steps, &skip, IPA_STEP_BLOB, d, n, 0, nullptr, &op);
            d += n;
            break;
        case PTOCHKSUM:
            if (op.pta_dstoff < 0 || (int64_t)op.pta_dstoff + 4 > newrow) return false;
            add_step(steps, &skip, IPA_STEP_CHKSUM, op.pta_dstoff, 4, ve.pv_rowsize, nullptr, nullptr);
            break;
        default:
            return false;
        }
    }
    if (d != newrow) return false;
    add_step(steps, &skip, IPA_STEP_END, d, 0, 0, nullptr, nullptr);
    /* Copies by width class, VARCHAR and LVARCHAR fields apart, an INTEGER
    ** made CHAR apart (its old length in ps_arg): the pass over a row
    ** tests none of these again. */
    static const int32_t row_kinds[4] = {IPA_STEP_ROW3, IPA_STEP_ROW8, IPA_STEP_ROW16, IPA_STEP_ROW};
    static const int32_t const_kinds[4] = {IPA_STEP_CONST3, IPA_STEP_CONST8, IPA_STEP_CONST16, IPA_STEP_CONST};
    for (mvu_ipa_step_t &st : steps) {
        int32_t cls = st.ps_len <= 3 ? 0 : st.ps_len <= 8 ? 1 : st.ps_len <= 16 ? 2 : 3;
        switch (st.ps_kind) {
        case IPA_STEP_ROW:
            st.ps_kind = row_kinds[cls];
            break;
        case IPA_STEP_CONST:
            st.ps_kind = const_kinds[cls];
            break;
        case IPA_STEP_VC:
            if (st.ps_arg == IPA_COL_LVARCHAR) st.ps_kind = IPA_STEP_LVC;
            break;
        case IPA_STEP_SKIPVC:
            if (st.ps_arg == IPA_COL_LVARCHAR) st.ps_kind = IPA_STEP_SKIPLVC;
            break;
        case IPA_STEP_EXACT:
            if (st.ps_arg == SQL_INTEGER || st.ps_arg == SQL_SERIAL) {
                st.ps_kind = IPA_STEP_INT;
                st.ps_arg = st.ps_op->pta_oldlen;
            }
            break;
        default:
            break;
        }
    }
    /* Offsets from the anchor, which the steps whose old-row bytes vary in
    ** number move on. A plan whose offsets would grow past any row is
    ** walked. */
    int64_t rel = 0;
    for (mvu_ipa_step_t &st : steps) {
        rel += st.ps_skip;
        st.ps_need = (int32_t)(rel - st.ps_skip + st.ps_need);
        st.ps_rel = (int32_t)rel;
        switch (st.ps_kind) {
        case IPA_STEP_ROW3:
        case IPA_STEP_ROW8:
        case IPA_STEP_ROW16:
        case IPA_STEP_ROW:
        case IPA_STEP_BLOB:
            rel += st.ps_len;
            break;
        case IPA_STEP_INT:
            rel += st.ps_arg;
            break;
        case IPA_STEP_EXACT:
            rel += st.ps_op->pta_oldlen;
            break;
        case IPA_STEP_VC:
        case IPA_STEP_LVC:
        case IPA_STEP_SKIPVC:
        case IPA_STEP_SKIPLVC:
        case IPA_STEP_TYPECHG:
            rel = 0;
            break;
        default:
            break;
        }
        if (rel > 0x40000000) return false;
    }
    /* The last step's need is one no row meets: the test that every step
    ** makes first ends the pass, with the step's own need (its skip) in
    ** ps_arg. Default bytes that the list writes last (columns added at
    ** the end) are written there too, after that need: one step less. */
    mvu_ipa_step_t end = steps.back();
    steps.pop_back();
    end.ps_arg = end.ps_need;
    end.ps_need = INT32_MAX;
    end.ps_src = nullptr;
    end.ps_len = 0;
    if (!steps.empty()) {
        const mvu_ipa_step_t &last = steps.back();
        if (last.ps_kind == IPA_STEP_CONST3 || last.ps_kind == IPA_STEP_CONST8 ||
            last.ps_kind == IPA_STEP_CONST16 || last.ps_kind == IPA_STEP_CONST) {
            /* It reads no row bytes, and its need (the offset from the
            ** anchor and its skip) is within the end's. */
            end.ps_src = last.ps_src;
            end.ps_dst = last.ps_dst;
            end.ps_len = last.ps_len;
            steps.pop_back();
        }
    }
    steps.push_back(end);
    return true;
}

/* An exact number's step that the inline path does not finish (a NULL, a
** text too long for the column): the type change, and a NULL's bytes kept
** for the step's next NULLs. Out of line, as rare: the pass over the steps
** keeps its registers. 0 / -1. */
[[gnu::noinline]] int exact_slow(mvu_ipa_handle_t *h, const mvu_ipa_step_t &st, const uint8_t *row, int32_t length,
                                 uint32_t rowid, int32_t *s, uint8_t *to, bool null)
{
    const mvu_ipa_op_t &op = *st.ps_op;
    if (null && h->ih_nullstep == &st) {
        copy_short(to, h->ih_nullout, st.ps_len);
        *s += op.pta_oldlen;
        return 0;
    }
    if (type_change(h, op, row, length, rowid, s, st.ps_dst, to) != 0) return -1;
    if (null && st.ps_len <= (int32_t)sizeof h->ih_nullout) {
        memcpy(h->ih_nullout, to, (size_t)st.ps_len);
        h->ih_nullstep = &st;
    }
    return 0;
}

/* The plan's steps (its last an IPA_STEP_END) run over the row.
** Full-width (Packed false): the row in the rebuild buffer, as apply makes
** it; 0. Packed (a plan whose variable-length fields are exactly the newest
** layout's, no checksum): the packed row at out (the packed-row buffer),
** as apply and the packing make it, each field moved down by what the
** variable-length fields before it left unused; the bytes so saved. -1
** (reported as apply reports it). */
template <bool Packed>
[[gnu::always_inline]] inline int32_t run_plan(mvu_ipa_handle_t *h, const mvu_ipa_step_t *sp, const uint8_t *row,
                                               int32_t length, uint32_t rowid, uint8_t *out)
{
    /* p is the anchor, left the row's bytes from it (never negative: each
    ** step's need is tested first, what else it takes by the step); base
    ** is out less the bytes saved so far. */
    const uint8_t *p = row;
    int32_t left = length;
    uint8_t *base = out;
    for (;; sp++) {
        const mvu_ipa_step_t &st = *sp;
        if (st.ps_need > left) {
            if (st.ps_kind == IPA_STEP_END && st.ps_arg <= left) {
                copy_short(base + st.ps_dst, st.ps_src, st.ps_len);
                return (int32_t)(out - base);
            }
            return short_row(rowid, length);
        }
        const uint8_t *from = p + st.ps_rel;
        uint8_t *to = base + st.ps_dst;
        const int32_t n = st.ps_len;
        switch (st.ps_kind) {
        case IPA_STEP_ROW3:
            for (int32_t i = 0; i < n; i++) to[i] = from[i];
            break;
        case IPA_STEP_ROW8:
            move4(to, from);
            move4(to + n - 4, from + n - 4);
            break;
        case IPA_STEP_ROW16:
            move8(to, from);
            move8(to + n - 8, from + n - 8);
            break;
        case IPA_STEP_ROW:
            memcpy(to, from, (size_t)n);
            break;
        case IPA_STEP_CONST3:
            for (int32_t i = 0; i < n; i++) to[i] = st.ps_src[i];
            break;
        case IPA_STEP_CONST8:
            move4(to, st.ps_src);
            move4(to + n - 4, st.ps_src + n - 4);
            break;
        case IPA_STEP_CONST16:
            move8(to, st.ps_src);
            move8(to + n - 8, st.ps_src + n - 8);
            break;
        case IPA_STEP_CONST:
            memcpy(to, st.ps_src, (size_t)n);
            break;
        case IPA_STEP_VC:
        case IPA_STEP_LVC: {
            /* The length bytes are there (the need). */
            int32_t collen = st.ps_kind == IPA_STEP_LVC ? ((from[0] << 8) | from[1]) + 2 : from[0] + 1;
            int32_t rest = left - st.ps_rel;
            if (collen > rest) return short_row(rowid, length);
            if (collen > n) return vc_too_long(collen, n, (int32_t)(from - row), st.ps_dst);
            if (Packed) {
                /* A short value whose row holds 16 bytes from it moves as
                ** 16: the bytes past it lie in the buffer's slack or under
                ** the fields that follow, written next. */
                if (collen <= 16 && rest >= 16)
                    move16(to, from);
                else
                    copy_short(to, from, collen);
                base -= n - collen;
            } else {
                copy_short(to, from, collen);
                memset(to + collen, 0, (size_t)(n - collen));
            }
            p = from + collen;
            left = rest - collen;
            break;
        }
        case IPA_STEP_SKIPVC:
        case IPA_STEP_SKIPLVC: {
            int32_t collen = st.ps_kind == IPA_STEP_SKIPLVC ? ((from[0] << 8) | from[1]) + 2 : from[0] + 1;
            int32_t rest = left - st.ps_rel;
            if (collen > rest) return short_row(rowid, length);
            p = from + collen;
            left = rest - collen;
            break;
        }
        case IPA_STEP_INT: {
            /* The number is all there (the need). */
            int32_t x = (int32_t)(((uint32_t)from[0] << 24) | ((uint32_t)from[1] << 16) | ((uint32_t)from[2] << 8) |
                                  from[3]);
            if (x != INT32_MIN && int_as_char(x, n, to)) break;
            int32_t s = (int32_t)(from - row);
            if (exact_slow(h, st, row, length, rowid, &s, to, x == INT32_MIN) != 0) return -1;
            break;
        }
        case IPA_STEP_EXACT: {
            /* The number is all there (the need). */
            int64_t x = 0;
            int32_t s = (int32_t)(from - row);
            if (stored_exact(from, st.ps_op->pta_oldlen, st.ps_arg, &x)) {
                if (exact_as_char(x, n, to)) break;
                /* Too long for the column: the encoder decides. */
                if (exact_slow(h, st, row, length, rowid, &s, to, false) != 0) return -1;
                break;
            }
            /* NULL: every NULL of the step is the same bytes, kept from
            ** the first one's type change. */
            if (exact_slow(h, st, row, length, rowid, &s, to, true) != 0) return -1;
            break;
        }
        case IPA_STEP_TYPECHG: {
            /* Its old-row bytes vary in number: the anchor moves past them. */
            int32_t s = (int32_t)(from - row);
            if (type_change(h, *st.ps_op, row, length, rowid, &s, st.ps_dst, to) != 0) return -1;
            p = row + s;
            left = length - s;
            break;
        }
        case IPA_STEP_BLOB: {
            int32_t s = (int32_t)(from - row);
            if (blob(*st.ps_op, row, length, rowid, &s, st.ps_dst, to) != 0) return -1;
            break;
        }
        case IPA_STEP_CHKSUM: {
            /* Never in a packed plan. */
            int32_t span = st.ps_arg < h->ih_rowlen ? st.ps_arg : h->ih_rowlen;
            st_int4_be((int32_t)ipa_crc32(out, span, 0), to);
            break;
        }
        default: /* IPA_STEP_END ends the pass above */
            __builtin_unreachable();
        }
    }
}

/* The full-width row (the newest size) packed by the handle's compiled
** entries, as mvu_ipa_compress_row packs it: the packed length, or -1.
** Their offsets go forward and their fields lie inside the row (checked
** when compiled), and each packed field is no longer than its full
** width, so neither buffer is passed. */
int32_t run_pack(const mvu_ipa_handle_t *h, const uint8_t *row, int32_t rowlen, uint8_t *out)
{
    int32_t a = 0, b = 0;
    for (int32_t k = 0; k < h->ih_npack; k++) {
        const mvu_ipa_packcol_t &pc = h->ih_pack[k];
        int32_t copylen = pc.pk_off - a;
        memcpy(out + b, row + a, (size_t)copylen);
        a = pc.pk_off;
        b += copylen;
        int32_t len = mvu_ipa_vc_len(pc.pk_kind, row + a, rowlen - a);
        if (len < 0 || len > pc.pk_width) return bad_vclen(pc.pk_kind, len);
        memcpy(out + b, row + a, (size_t)len);
        a += pc.pk_width;
        b += len;
    }
    memcpy(out + b, row + a, (size_t)(rowlen - a));
    return b + rowlen - a;
}

/* mvu_ipa_rowalter's work; traced: its debug lines are written (the
** lists are then walked, which dumps type changes). */
inline int rebuild(mvu_ipa_handle_t *h, const uint8_t *row, int32_t length, uint32_t rowid, int32_t version,
                   uint8_t **out, int32_t *outlen, bool traced)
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
    const mvu_ipa_plan_t *plan = e->ie_plans != nullptr ? &e->ie_plans[index] : nullptr;
    const bool walk = plan == nullptr || plan->pp_steps == nullptr || (h->ih_flags & IPA_H_WALK) || traced;
    if (!walk && h->ih_direct != nullptr && h->ih_direct[index]) {
        int32_t saved = run_plan<true>(h, plan->pp_steps, row, length, rowid, h->ih_packbuf);
        if (saved < 0) return altered_fail(e);
        *out = h->ih_packbuf;
        *outlen = e->ie_newrow - saved;
        return 0;
    }
    int rc = walk ? apply(h, ve, row, length, rowid)
                  : run_plan<false>(h, plan->pp_steps, row, length, rowid, h->ih_rowbuf);
    if (rc != 0) return altered_fail(e);
    if (h->ih_ncols == 0) {
        *out = h->ih_rowbuf;
        *outlen = e->ie_newrow;
        return 0;
    }
    int32_t n = walk || h->ih_pack == nullptr
                    ? mvu_ipa_compress_row(h, h->ih_rowbuf, e->ie_newrow, h->ih_packbuf, h->ih_packlen)
                    : run_pack(h, h->ih_rowbuf, e->ie_newrow, h->ih_packbuf);
    if (n < 0) return -1;
    *out = h->ih_packbuf;
    *outlen = n;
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
    return rebuild(h, row, length, rowid, version, out, outlen, mvu_debug_on(DBG_LOW | DBG_IPA));
}

namespace
{

/* MVU_RowAlter for every row but those its inline part takes. Out of line:
** the common case keeps few registers. */
[[gnu::noinline]] int row_alter(mvu_ipa_handle_t **slot, const uint8_t *row, int32_t length, uint32_t partnum,
                                uint32_t rowid, int32_t version, uint8_t **out, int32_t *outlen)
{
    int rc;
    *out = nullptr;
    *outlen = 0;
    if (debug_flags() == 0 && mvu_ipa_ready(*slot, partnum)) {
        /* Every row of an untraced run after the first: no debug line is
        ** written, and the ready handle (never one of a refused partnum)
        ** needs no set-up. */
        rc = rebuild(*slot, row, length, rowid, version, out, outlen, false);
    } else {
        MVU_DBG(DBG_MEDIUM | DBG_IPA, "MVU_RowAlter( ptnum=0x%X, rowid=0x%X ver=%d)", partnum, rowid, version);
        /* A ready handle is used as it is (traced there). */
        if (mvu_ipa_setup(slot, partnum) != 0) {
            msg_write(MSG_ERROR, "Unable to set up ipa handle for(0x%x)", partnum);
            return -1;
        }
        rc = mvu_ipa_rowalter(*slot, row, length, rowid, version, out, outlen);
    }
    if (rc != 0) {
        msg_write(MSG_ERROR, "Unable to perform ipa for (0x%x)", partnum);
        return -1;
    }
    return 0;
}

} // namespace

int MVU_RowAlter(struct mvu_ipa_handle **slot, const uint8_t *row, int32_t length, uint32_t partnum, uint32_t rowid,
                 int32_t version, uint8_t **out, int32_t *outlen)
{
    /* The most common case: an untraced row of a ready handle (not walking
    ** the lists) whose version's plan writes the packed row at once. Every
    ** version that has such a plan passes rebuild's checks; a row that
    ** fails in the plan is reported as rebuild and the way below report
    ** it (untraced). Any other row takes that way. */
    mvu_ipa_handle_t *h = *slot;
    if (debug_flags() == 0 && h != nullptr && (h->ih_flags & (IPA_H_READY | IPA_H_WALK)) == IPA_H_READY &&
        h->ih_partnum == partnum && h->ih_generation == ipa_generation && row != nullptr && length >= 0) {
        uint32_t index = ((uint32_t)version - (uint32_t)h->ih_oldvers) & 0xffu;
        if ((uint32_t)version <= 255 && index < (uint32_t)h->ih_nfast && h->ih_fast[index] != nullptr) {
            int32_t saved = run_plan<true>(h, h->ih_fast[index], row, length, rowid, h->ih_packbuf);
            if (saved >= 0) {
                *out = h->ih_packbuf;
                *outlen = h->ih_newrow - saved;
                return 0;
            }
            *out = nullptr;
            *outlen = 0;
            msg_write(MSG_ERROR, "Unable to perform ipa for (0x%x)", partnum);
            return -1;
        }
    }
    return row_alter(slot, row, length, partnum, rowid, version, out, outlen);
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
        block_copy(row + a, out + b, copylen);
        a = off;
        b += copylen;
        int32_t width = mvu_ipa_col_width(c);
        int32_t len = mvu_ipa_vc_len(kind, row + a, rowlen - a);
        if (width < 0 || width > rowlen - a) {
            msg_write(MSG_ERROR, "mvu_ipa_compress_row:error bad argument c_offset %d copylen %d", off, width);
            return -1;
        }
        if (len < 0 || len > width) return bad_vclen(kind, len);
        if (len > outsize - b) {
            msg_write(MSG_ERROR, "mvu_ipa_compress_row:error bad argument c_offset %d copylen %d", off, len);
            return -1;
        }
        block_copy(row + a, out + b, len);
        a += width;
        b += len;
    }
    int32_t rest = rowlen - a;
    if (rest < 0 || rest > outsize - b) {
        msg_write(MSG_ERROR, "mvu_ipa_compress_row: error bad argument c_offset %d copylen %d", a, rest);
        return -1;
    }
    block_copy(row + a, out + b, rest);
    return b + rest;
}

int mvu_ipa_plan_build(mvu_ipa_elem_t *e)
{
    mvu_ipa_plan_free(e);
    if (e->ie_nvers <= 0) return 0;
    e->ie_plans = static_cast<mvu_ipa_plan_t *>(calloc((size_t)e->ie_nvers, sizeof(mvu_ipa_plan_t)));
    if (e->ie_plans == nullptr) return -1;
    std::vector<mvu_ipa_step_t> steps;
    for (int32_t v = 0; v < e->ie_nvers; v++) {
        steps.clear();
        if (e->ie_vers[v].pv_first < 0 || !compile(e, e->ie_vers[v], steps)) continue;
        mvu_ipa_step_t *copy = static_cast<mvu_ipa_step_t *>(malloc(steps.size() * sizeof(mvu_ipa_step_t)));
        if (copy == nullptr) {
            mvu_ipa_plan_free(e);
            return -1;
        }
        memcpy(copy, steps.data(), steps.size() * sizeof(mvu_ipa_step_t));
        e->ie_plans[v].pp_steps = copy;
        e->ie_plans[v].pp_nsteps = (int32_t)steps.size();
    }
    return 0;
}

void mvu_ipa_plan_free(mvu_ipa_elem_t *e)
{
    if (e->ie_plans == nullptr) return;
    for (int32_t v = 0; v < e->ie_nvers; v++) free(e->ie_plans[v].pp_steps);
    free(e->ie_plans);
    e->ie_plans = nullptr;
}

int mvu_ipa_pack_build(mvu_ipa_handle_t *h)
{
    free(h->ih_pack);
    free(h->ih_direct);
    free(h->ih_fast);
    h->ih_pack = nullptr;
    h->ih_direct = nullptr;
    h->ih_fast = nullptr;
    h->ih_nfast = 0;
    h->ih_npack = 0;
    const mvu_ipa_elem_t *e = h->ih_elem;
    /* The packing's checks against both buffers hold for every row only
    ** when the packed buffer is as large as the full-width row. */
    if (e == nullptr || h->ih_ncols <= 0 || h->ih_packbuf == nullptr || h->ih_packlen != e->ie_newrow) return -1;
    const int32_t rowlen = e->ie_newrow;
    std::vector<mvu_ipa_packcol_t> cols;
    int32_t a = 0;
    for (int32_t i = 0; i < h->ih_ncols; i++) {
        const uint8_t *c = h->ih_cols + (size_t)i * IPA_COLENTRY_SIZE;
        int32_t kind = mvu_ipa_col_kind(c);
        if (!is_vc(kind)) continue;
        int32_t off = mvu_ipa_col_off(c), width = mvu_ipa_col_width(c);
        if (off < a || off > rowlen || width < 0 || width > rowlen - off) return -1;
        cols.push_back(mvu_ipa_packcol_t{off, width, kind});
        a = off + width;
    }
    h->ih_pack = static_cast<mvu_ipa_packcol_t *>(malloc((cols.empty() ? 1 : cols.size()) * sizeof(mvu_ipa_packcol_t)));
    if (h->ih_pack == nullptr) return -1;
    if (!cols.empty()) memcpy(h->ih_pack, cols.data(), cols.size() * sizeof(mvu_ipa_packcol_t));
    h->ih_npack = (int32_t)cols.size();
    /* The versions whose plans can write the packed row at once: their
    ** variable-length fields are the layout's ones, and no checksum reads
    ** the full-width row. */
    if (e->ie_plans == nullptr || e->ie_nvers <= 0) return 0;
    h->ih_direct = static_cast<uint8_t *>(calloc((size_t)e->ie_nvers, 1));
    h->ih_fast = static_cast<const mvu_ipa_step_t **>(calloc((size_t)e->ie_nvers, sizeof *h->ih_fast));
    if (h->ih_direct == nullptr || h->ih_fast == nullptr) {
        free(h->ih_direct);
        free(h->ih_fast);
        h->ih_direct = nullptr;
        h->ih_fast = nullptr;
        return 0;
    }
    for (int32_t v = 0; v < e->ie_nvers; v++) {
        const mvu_ipa_plan_t &plan = e->ie_plans[v];
        if (plan.pp_steps == nullptr) continue;
        int32_t k = 0;
        bool direct = true;
        for (int32_t i = 0; i < plan.pp_nsteps && direct; i++) {
            const mvu_ipa_step_t &st = plan.pp_steps[i];
            if (st.ps_kind == IPA_STEP_CHKSUM) direct = false;
            if (st.ps_kind != IPA_STEP_VC && st.ps_kind != IPA_STEP_LVC) continue;
            direct = k < h->ih_npack && h->ih_pack[k].pk_off == st.ps_dst && h->ih_pack[k].pk_width == st.ps_len &&
                     h->ih_pack[k].pk_kind == st.ps_arg;
            k++;
        }
        h->ih_direct[v] = direct && k == h->ih_npack;
        if (h->ih_direct[v]) h->ih_fast[v] = plan.pp_steps;
    }
    h->ih_nfast = e->ie_nvers;
    h->ih_oldvers = e->pts_oldvers;
    return 0;
}
