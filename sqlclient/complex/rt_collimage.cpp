/*
** The value image of a collection or row: a length word, the type
** description in wire entries, handle, data length, flags and the data
** image, all big-endian, names N bytes wide (128 with long identifiers,
** else 18). Written into a row buffer or onto the SQLI stream, decoded
** from fetched rows and replies.
**
** A received image is distrusted whole: before anything is kept the
** decoder checks every count and name length against the bytes held, the
** levels of the entries, the data length against the bytes and the length
** word, and the data image against its type description (its offset
** table, its fixed element size, and every nested element's header, form
** and inner image, down the type description). Nested elements that hold
** an in-memory descriptor or pointer (forms 4 and 8) are refused: no
** address is ever taken from the wire. A failure leaves the descriptor as
** it was.
*/
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_stream.h"

namespace
{

uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
uint16_t be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

int32_t name_width(int32_t long_ids) { return long_ids != 0 ? COLL_NAME_MAX : 18; }
int32_t wire_entry_size(int32_t n) { return 30 + 3 * n; }
int32_t clamp_name(int32_t len, int32_t n) { return len < 0 ? 0 : (len > n ? n : len); }

/* ---- writing ---- */

/* Where an image goes: a buffer of known room, or the SQLI stream. */
struct Sink {
    uint8_t *out = nullptr;
    sqli_stream_t *s = nullptr;
    int32_t failed = 0;

    void bytes(const void *p, int32_t n)
    {
        if (n <= 0) return;
        if (s != nullptr) {
            if (sqli_put_bytes(p, n, s) != 0) failed = 1;
            return;
        }
        memcpy(out, p, (size_t)n);
        out += n;
    }
    void zeros(int32_t n)
    {
        static const uint8_t z[COLL_NAME_MAX] = {};
        while (n > 0) {
            int32_t k = n > COLL_NAME_MAX ? COLL_NAME_MAX : n;
            bytes(z, k);
            n -= k;
        }
    }
    void u32(uint32_t v)
    {
        uint8_t b[4];
        put_be32(b, v);
        bytes(b, 4);
    }
    void u16(uint32_t v)
    {
        uint8_t b[2] = {(uint8_t)(v >> 8), (uint8_t)v};
        bytes(b, 2);
    }
    /* A name of len bytes in a field of n: its length word (cut to n)
    ** comes separately; the bytes are the field's first n. */
    void name(const char *field, int32_t n) { bytes(field, n); }
};

bool is_null_value(const coll_desc_t *d) { return (d->cl_flags & COLL_ISNULL) != 0; }

/* The data bytes the image carries: none for NULL. */
int32_t data_bytes(const coll_desc_t *d) { return is_null_value(d) || d->cl_len < 0 ? 0 : d->cl_len; }

/* Size of the image after its length word, or -1 when it cannot be written. */
int64_t image_body(const coll_desc_t *d, int32_t long_ids)
{
    int32_t n = name_width(long_ids);
    if (is_null_value(d)) return (int64_t)(n + 8) + wire_entry_size(n) + 12;
    const coll_typeinfo_t *ti = d->cl_typeinfo != nullptr ? d->cl_typeinfo : d->cl_svr_typeinfo;
    if (ti == nullptr || ti->ti_count < 0) return -1;
    int32_t len = data_bytes(d);
    /* The image holds the data as it is: a change log is rebuilt first. */
    if (d->cl_log != nullptr || (len > 0 && (d->cl_data == nullptr || len > d->cl_datalen))) return -1;
    return (int64_t)(n + 8) + (int64_t)ti->ti_count * wire_entry_size(n) + 12 + len;
}

/* The flags word an image carries: only the NULL marks the wire form
** defines. Ownership, hash and positioning bits describe this process's
** memory and never leave it. */
constexpr uint32_t k_wire_flags = COLL_ISNULL | COLL_WIRE_NULL;

void emit(const coll_desc_t *d, int32_t long_ids, uint32_t body, Sink &k)
{
    int32_t n = name_width(long_ids);
    const uint32_t flags = d->cl_flags & k_wire_flags;
    k.u32(body);
    if (is_null_value(d)) {
        /* The fixed NULL shape: no type, one zero entry, no data. */
        k.u32(0);
        k.u16(0);
        k.zeros(n);
        k.u16(0);
        k.zeros(wire_entry_size(n));
        k.u32((uint32_t)d->cl_handle);
        k.u32(0);
        k.u32(flags);
        return;
    }
    const coll_typeinfo_t *ti = d->cl_typeinfo != nullptr ? d->cl_typeinfo : d->cl_svr_typeinfo;
    k.u32(ti->ti_id);
    k.u16((uint32_t)clamp_name(ti->ti_nmlen, n));
    k.name(ti->ti_name, n);
    k.u16((uint32_t)ti->ti_count);
    for (int32_t i = 0; i < ti->ti_count; i++) {
        const coll_typeinfo_entry_t &e = ti->ti_entries[i];
        k.u16((uint16_t)e.seqno);
        k.u16((uint16_t)e.level_no);
        k.u16((uint16_t)e.parent_no);
        k.u16((uint32_t)clamp_name(e.fieldnmlen, n));
        k.name(e.fieldname, n);
        k.u16((uint16_t)e.field_no);
        k.u16((uint16_t)e.type);
        k.u16((uint16_t)e.length);
        k.u32(e.xid);
        k.u16((uint16_t)e.flags);
        k.u16((uint32_t)clamp_name(e.xtype_nm_len, n));
        k.name(e.xtype_name, n);
        k.u16((uint32_t)clamp_name(e.xtype_owner_len, n));
        k.name(e.xtype_owner_name, n);
        k.u16((uint16_t)e.align);
        k.u32(e.srctype);
    }
    k.u32((uint32_t)d->cl_handle);
    k.u32((uint32_t)d->cl_len);
    k.u32(flags);
    k.bytes(d->cl_data, data_bytes(d));
}

/* ---- reading ---- */

/* A cursor over bytes that refuses to step past its end. */
struct Reader {
    const uint8_t *p;
    int64_t left;
    bool ok = true;

    bool need(int64_t n)
    {
        if (!ok || n < 0 || n > left) ok = false;
        return ok;
    }
    uint32_t u32()
    {
        if (!need(4)) return 0;
        uint32_t v = be32(p);
        p += 4;
        left -= 4;
        return v;
    }
    int16_t s16()
    {
        if (!need(2)) return 0;
        int16_t v = (int16_t)be16(p);
        p += 2;
        left -= 2;
        return v;
    }
    const uint8_t *take(int64_t n)
    {
        if (!need(n)) return nullptr;
        const uint8_t *at = p;
        p += n;
        left -= n;
        return at;
    }
    /* A name length in 0..n. */
    int16_t name_len(int32_t n)
    {
        int16_t v = s16();
        if (v < 0 || v > n) ok = false;
        return v;
    }
    void name(char *field, int32_t n)
    {
        const uint8_t *b = take(n);
        if (b != nullptr) memcpy(field, b, (size_t)n);
    }
};

/* The type of the element at index i (from 0) of a value under ti: a ROW's
** field i + 1, else the element entry. Null when there is none. */
const coll_typeinfo_entry_t *element_entry(const coll_typeinfo_t *ti, const std::vector<int32_t> &fields, int32_t i)
{
    int32_t count = ti->ti_count;
    if (sql_base_type(ti->ti_entries[0].type) == SQL_ROW) return i < (int32_t)fields.size() ? &ti->ti_entries[fields[i]] : nullptr;
    return &ti->ti_entries[count >= 2 ? 1 : 0];
}

bool nested_kind(const coll_typeinfo_entry_t *e)
{
    return e != nullptr && (sql_is_collection(e->type) || (e->flags & COLL_TI_NESTED) != 0);
}

/* What the checks need of one type description, worked out once however
** many images of it there are: the layout, a ROW's direct fields, and the
** shapes of its nested descriptions, made on first use. */
struct Shape {
    coll_typeinfo_t *ti;
    bool owns;
    coll_desc_t lay;
    bool row;
    std::vector<int32_t> fields;
    std::vector<Shape *> subs; /* a collection's element, or one per field */
    std::vector<int8_t> tried;

    Shape(const coll_typeinfo_t *t, bool own) : ti(const_cast<coll_typeinfo_t *>(t)), owns(own)
    {
        coll_desc_init(&lay, ti, 0, nullptr, 0);
        row = sql_base_type(ti->ti_entries[0].type) == SQL_ROW;
        if (row) {
            int32_t want = ti->ti_entries[0].level_no + 1;
            for (int32_t k = 1; k < ti->ti_count; k++)
                if (ti->ti_entries[k].level_no == want) fields.push_back(k);
        }
        subs.assign(row ? fields.size() : 1, nullptr);
        tried.assign(subs.size(), 0);
    }
    ~Shape()
    {
        for (Shape *s : subs) delete s;
        if (owns) free(ti);
    }
    Shape(const Shape &) = delete;
    Shape &operator=(const Shape &) = delete;

    /* The shape of nested description i (field i + 1, or the element):
    ** null when there is none, *rc COLL_E_NOMEM when memory ran out. */
    Shape *sub(size_t i, int32_t *rc)
    {
        if (tried[i] == 0) {
            tried[i] = 1;
            coll_typeinfo_t *t = nullptr;
            int32_t r = coll_typeinfo_extract_ti(ti, row ? (int32_t)i + 1 : 1, &t);
            if (r == COLL_E_NOMEM) {
                *rc = r;
                return nullptr;
            }
            if (r == 0) subs[i] = new (std::nothrow) Shape(t, true);
            if (r == 0 && subs[i] == nullptr) {
                free(t);
                *rc = COLL_E_NOMEM;
            }
        }
        return subs[i];
    }
};

int32_t check_image(Shape &sh, const uint8_t *data, int32_t len);

/* A VARCHAR or NVARCHAR slot holds its length byte and at most the declared
** number of characters (the NULL form takes two bytes); a longer one would
** run past every area sized by the declaration. */
bool too_long_for_declared(const coll_typeinfo_entry_t *e, int32_t sz)
{
    int32_t t = sql_base_type(e->type);
    if (t != SQL_VARCHAR && t != SQL_NVARCHAR) return false;
    int32_t most = (e->length & 0xff) + 1;
    return sz > (most < 2 ? 2 : most);
}

/* One nested element of sz bytes at offset off of its image (images start
** on 8-byte boundaries, so its P follows from off); a complex type's inner
** image is checked against nested shape i. */
int32_t check_element(Shape &sh, const coll_typeinfo_entry_t *e, size_t i, const uint8_t *at, int32_t off,
                      int32_t sz)
{
    if (sz < 3) return COLL_E_IMAGE;
    int32_t l = (int16_t)be16(at);
    uint8_t null_byte = at[2];
    if (null_byte > 1 || l < 1 || l + 2 > sz) return COLL_E_IMAGE;
    if (null_byte == 1) return 0;
    int32_t p = coll_elem_pad(reinterpret_cast<const void *>((uintptr_t)off));
    int32_t payload = l - p - 6;
    if (payload < 0) return COLL_E_IMAGE;
    uint32_t f = be32(at + p);
    uint32_t form = f & 0xF;
    if ((f & (COLL_FORM_DESC | COLL_FORM_POINTER)) != 0) return COLL_E_IMAGE;
    if (!(form == COLL_FORM_INLINE || form == COLL_FORM_INLINE2 || (f & COLL_FORM_ASIS) != 0)) return COLL_E_IMAGE;
    if (payload == 0 || !sql_is_collection(e->type)) return 0;
    int32_t rc = 0;
    Shape *inner = sh.sub(i, &rc);
    if (rc != 0) return rc;
    if (inner == nullptr) return COLL_E_IMAGE;
    return check_image(*inner, at + p + 8, payload);
}

int32_t check_image(Shape &sh, const uint8_t *data, int32_t len)
{
    if (len < 0) return COLL_E_IMAGE;
    if (len == 0) return 0;
    if (data == nullptr) return COLL_E_IMAGE;
    const coll_typeinfo_t *ti = sh.ti;
    int32_t rc = 0;
    if (!sh.row && sh.lay.cl_isfixed != 0) {
        int32_t size = sh.lay.cl_elsize;
        if (size <= 0 || len % size != 0) return COLL_E_IMAGE;
        const coll_typeinfo_entry_t *e = element_entry(ti, sh.fields, 0);
        if (nested_kind(e)) {
            for (int32_t off = 0; off < len && rc == 0; off += size) rc = check_element(sh, e, 0, data + off, off, size);
        }
        return rc;
    }
    int32_t table = -1;
    for (int32_t at = len - 4; at >= 0; at -= 4) {
        if (be32(data + at) == 0xFFFFFFFFu) {
            table = at;
            break;
        }
    }
    if (table < 0) return COLL_E_IMAGE;
    int32_t count = (len - 4 - table) / 4;
    if (sh.row && count != (int32_t)sh.fields.size()) return COLL_E_IMAGE;
    int32_t prev = 0;
    for (int32_t i = 0; i < count; i++) {
        int32_t off = (int32_t)be32(data + len - 4 - 4 * i);
        if (off < prev || off > table) return COLL_E_IMAGE;
        prev = off;
    }
    for (int32_t i = 0; i < count && rc == 0; i++) {
        int32_t off = (int32_t)be32(data + len - 4 - 4 * i);
        int32_t end = i + 1 < count ? (int32_t)be32(data + len - 8 - 4 * i) : table;
        const coll_typeinfo_entry_t *e = element_entry(ti, sh.fields, i);
        if (e != nullptr && too_long_for_declared(e, end - off)) return COLL_E_IMAGE;
        if (!nested_kind(e)) continue;
        rc = check_element(sh, e, sh.row ? (size_t)i : 0, data + off, off, end - off);
    }
    return rc;
}

int32_t check_image(const coll_typeinfo_t *ti, const uint8_t *data, int32_t len)
{
    if (len < 0) return COLL_E_IMAGE;
    if (len == 0) return 0;
    if (ti == nullptr || ti->ti_count < 1) return COLL_E_IMAGE;
    Shape sh(ti, false);
    return check_image(sh, data, len);
}

/* Entry levels: entry 0's descendants lie below it, and no entry lies more
** than one level below its predecessor. */
bool levels_ok(const coll_typeinfo_t *ti)
{
    const coll_typeinfo_entry_t *e = ti->ti_entries;
    for (int32_t k = 1; k < ti->ti_count; k++) {
        if (e[k].level_no < e[0].level_no + 1 || e[k].level_no > e[k - 1].level_no + 1) return false;
    }
    return true;
}

int32_t decode_bare(Reader &r, coll_desc_t *desc, const coll_typeinfo_t *ti)
{
    uint32_t status = r.u32();
    uint32_t flags = r.u32();
    if (!r.ok) return COLL_E_IMAGE;
    if ((status & 1) != 0) return COLL_E_BARE_STATUS;
    int32_t len = 0;
    const uint8_t *data = nullptr;
    if ((flags & COLL_WIRE_NULL) == 0) {
        len = (int32_t)r.u32();
        data = r.take(len);
        if (!r.ok) return COLL_E_IMAGE;
    }
    if (ti == nullptr || ti->ti_count < 1) return COLL_E_IMAGE;
    /* The descriptor owns what it holds: it gets a copy of the caller's. */
    size_t size = coll_typeinfo_size(ti->ti_count);
    coll_typeinfo_t *own = static_cast<coll_typeinfo_t *>(malloc(size));
    if (own == nullptr) return -406;
    memcpy(own, ti, size);
    int32_t rc = coll_desc_load(len, data, desc, flags, own, 0);
    if (rc != 0 && desc->cl_svr_typeinfo != own) free(own);
    return rc;
}

} // namespace

int32_t coll_image_check(const coll_typeinfo_t *ti, const uint8_t *data, int32_t len)
{
    return check_image(ti, data, len);
}

int32_t coll_image_size(const coll_desc_t *desc, int32_t long_ids)
{
    int64_t body = desc != nullptr ? image_body(desc, long_ids) : -1;
    if (body < 0 || body + 4 > INT32_MAX) return -1;
    return (int32_t)(body + 4);
}

int32_t rt_row_header_build(coll_desc_t *desc, uint8_t *out, int32_t room, int32_t long_ids)
{
    int32_t size = coll_image_size(desc, long_ids);
    if (size < 0 || out == nullptr || size > room) return COLL_E_IMAGE;
    Sink k;
    k.out = out;
    emit(desc, long_ids, (uint32_t)(size - 4), k);
    return 0;
}

int32_t coll_value_image(coll_desc_t *desc, int32_t long_ids, uint8_t *out, int64_t room, int32_t *size)
{
    *size = 0;
    if (desc == nullptr) return COLL_E_IMAGE;
    int32_t rc = (desc->cl_flags & COLL_ISNULL) != 0 ? 0 : coll_build_image(desc);
    if (rc != 0) return rc;
    int32_t n = coll_image_size(desc, long_ids);
    if (n < 4) return COLL_E_IMAGE;
    *size = n;
    if (out == nullptr) return 0;
    if (n > room) return COLL_E_IMAGE;
    return rt_row_header_build(desc, out, n, long_ids);
}

int32_t sqli_put_typeinfo_value(coll_desc_t *desc, sqli_stream_t *s)
{
    int32_t long_ids = rt_conn_long_idents(s->conn);
    int32_t size = coll_image_size(desc, long_ids);
    if (size < 0) return COLL_E_IMAGE;
    Sink k;
    k.s = s;
    uint32_t body = (uint32_t)(size - 4);
    emit(desc, long_ids, body, k);
    if ((body & 1) != 0) k.zeros(1);
    return k.failed != 0 ? -1 : 0;
}

int32_t coll_typeinfo_decode(const uint8_t *image, int32_t held, coll_desc_t *desc, int32_t with_length,
                             int32_t long_ids, int32_t form, coll_typeinfo_t *ti)
{
    if (image == nullptr || held < 0 || desc == nullptr) return COLL_E_IMAGE;
    Reader r{image, held};
    if (with_length != 0) {
        int32_t word = (int32_t)r.u32();
        if (!r.ok || word < 0 || word > r.left) return COLL_E_IMAGE;
        r.left = word;
    }
    if (form == 2) return decode_bare(r, desc, ti);

    int32_t n = name_width(long_ids);
    uint32_t id = r.u32();
    int16_t nmlen = r.name_len(n);
    const uint8_t *name = r.take(n);
    int16_t count = r.s16();
    if (!r.ok || count < 1 || !r.need((int64_t)count * wire_entry_size(n))) return COLL_E_IMAGE;
    coll_typeinfo_t *t = coll_typeinfo_alloc(count + 1);
    if (t == nullptr) return -406;
    t->ti_id = id;
    t->ti_nmlen = nmlen;
    memcpy(t->ti_name, name, (size_t)n);
    t->ti_count = count;
    for (int32_t i = 0; i < count && r.ok; i++) {
        coll_typeinfo_entry_t &e = t->ti_entries[i];
        e.seqno = r.s16();
        e.level_no = r.s16();
        e.parent_no = r.s16();
        e.fieldnmlen = r.name_len(n);
        r.name(e.fieldname, n);
        e.field_no = r.s16();
        e.type = r.s16();
        e.length = r.s16();
        e.xid = r.u32();
        e.flags = r.s16();
        e.xtype_nm_len = r.name_len(n);
        r.name(e.xtype_name, n);
        e.xtype_owner_len = r.name_len(n);
        r.name(e.xtype_owner_name, n);
        e.align = r.s16();
        e.srctype = r.u32();
        /* LVARCHAR and BOOLEAN travel as opaque types by their xid. */
        int32_t code = sql_base_type(e.type);
        if ((code == SQL_UDTVAR || code == SQL_UDTFIXED) && (e.xid == 5 || e.xid == 1)) {
            e.type = (int16_t)((e.type & 0xff00) | (e.xid == 5 ? SQL_BOOLEAN : SQL_LVARCHAR));
            e.xid = 0;
        }
    }
    int32_t handle = (int32_t)r.u32();
    int32_t len = (int32_t)r.u32();
    uint32_t flags = r.u32();
    const uint8_t *data = len >= 0 ? r.take(len) : nullptr;
    if (!r.ok || len < 0 || !levels_ok(t)) {
        free(t);
        return COLL_E_IMAGE;
    }
    int32_t rc = coll_desc_load(len, data, desc, flags, t, handle);
    if (rc != 0 && desc->cl_svr_typeinfo != t) free(t);
    return rc;
}

int32_t coll_desc_load(int32_t len, const uint8_t *data, coll_desc_t *desc, uint32_t flags, coll_typeinfo_t *ti,
                       int32_t handle)
{
    if (desc == nullptr || ti == nullptr || len < 0 || (len > 0 && data == nullptr)) return COLL_E_IMAGE;
    if (desc->cl_curs != nullptr) return COLL_E_ATTACHED;
    int32_t rc = check_image(ti, data, len);
    if (rc == COLL_E_NOMEM) return -406;
    if (rc != 0) return rc;
    coll_desc_t scratch;
    memset(&scratch, 0, sizeof scratch);
    uint8_t *buf = nullptr;
    if (len > 0) {
        buf = coll_data_alloc(&scratch, len);
        if (buf == nullptr) return -406;
        memcpy(buf, data, (size_t)len);
    }
    /* The declared description is the program's: it survives the reset. */
    coll_typeinfo_t *declared = desc->cl_typeinfo;
    int16_t typed = desc->cl_typed;
    if (desc->cl_svr_typeinfo == declared) desc->cl_svr_typeinfo = nullptr;
    desc->cl_typeinfo = nullptr;
    coll_desc_reset(desc);
    rc = coll_desc_init(desc, ti, 0, buf, len);
    desc->cl_svr_typeinfo = ti;
    desc->cl_handle = handle;
    /* Ownership bits are ours: the received word's are not trusted. Nor
    ** is its "hash is current" bit: the image carries no hash, so the
    ** hash is ours to compute when a comparison needs it. */
    desc->cl_flags = (flags & ~(COLL_DATA_SHIFTED | COLL_HASH_CURRENT)) | COLL_OWN_TYPEINFO | COLL_OWN_DATA |
                     (scratch.cl_flags & COLL_DATA_SHIFTED);
    desc->cl_hashvalue = 0;
    if ((desc->cl_flags & COLL_WIRE_NULL) != 0) {
        desc->cl_flags &= ~COLL_WIRE_NULL;
        desc->cl_flags |= COLL_ISNULL;
    }
    if (declared != nullptr) {
        desc->cl_typeinfo = declared;
        desc->cl_typed = typed;
    }
    return rc;
}
