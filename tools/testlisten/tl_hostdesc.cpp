/*
** Message 100 and the types it sets for rows (tl_hostdesc.h).
*/
#include "tools/testlisten/tl_hostdesc.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "tools/testlisten/tl_coll.h"

namespace testlisten
{

namespace
{

/* A type code the description carries without names. */
bool builtin_wire(int32_t low) { return (low >= 0 && low <= 18) || low == 42 || low == 51 || low == 52 || low == 53; }

bool char_type(int32_t t) { return t == TL_CHAR || t == TL_NCHAR || t == TL_VARCHAR || t == TL_NVARCHAR; }

/* A column type the client counts as a plain built-in one. */
bool plain_column(int32_t t) { return builtin_wire(t); }

} // namespace

bool tl_read_host_desc(Stream &s, size_t ncols, TlHostDesc *desc)
{
    int32_t mode = s.get_short();
    int32_t count = s.get_short();
    std::vector<TlHostVar> vars;
    bool varlen = false;
    for (int32_t i = 0; i < count && !s.failed(); i++) {
        TlHostVar v;
        v.wire = s.get_short();
        int32_t low = v.wire & 0xFF;
        if (!builtin_wire(low) || (v.wire & 0x800) != 0) {
            if (!s.get_counted(&v.owner, 0xFFFF, nullptr) || !s.get_counted(&v.name, 0xFFFF, nullptr)) return false;
        }
        v.length = s.get_int();
        varlen = varlen || tl_wire_varlen(v.wire);
        if ((size_t)i < ncols) vars.push_back(std::move(v));
    }
    if (s.failed()) return false;
    if (mode == 1) {
        desc->recv = std::move(vars);
    } else if (mode == 0) {
        desc->sent = std::move(vars);
        desc->own_lengths = desc->own_lengths || varlen;
    }
    return true;
}

bool tl_wire_varlen(int32_t wire)
{
    int32_t low = wire & 0xFF;
    return (low >= 19 && low <= 23) || low == 40 || low == 41 || (low >= 43 && low <= 47);
}

TlType tl_receive_type(const TlType &col, const TlHostVar *v)
{
    if (v == nullptr || (v->wire & 0x800) != 0) return col;
    int32_t low = v->wire & 0xFF;
    TlType r;
    r.type = low;
    /* The receiver's length from the wire, taken as at most a row's
    ** longest: a row image is built at that length, and a length of
    ** gigabytes would be allocated as such. */
    int32_t n = std::min(std::max(v->length, 0), TL_ROW_MAX);
    if (tl_coll_type(col.type) || col.type == TL_SBLOB || col.type == TL_SCLOB) {
        /* the unpacker reads a collection or row, and a large object, in a
        ** character receiver's type at the length the description gave;
        ** a large object in any built-in receiver's type */
        if (low == TL_CHAR || low == TL_NCHAR) r.length = n;
        else if (low == TL_VARCHAR || low == TL_NVARCHAR) r.length = std::min(n, 255);
        else if (col.type != TL_SBLOB && col.type != TL_SCLOB) return col;
        else if (!builtin_wire(low)) return col;
        else r.length = 0;
        return r;
    }
    if (col.type != TL_BOOLEAN) return col;
    switch (low) {
    case TL_CHAR: case TL_NCHAR:
        /* the client reads a BOOLEAN column into its receiver's full
        ** length, one more than a character receiver is described with */
        r.length = n > 0 ? std::min(n + 1, TL_ROW_MAX) : 0;
        break;
    case TL_VARCHAR: case TL_NVARCHAR:
        r.length = n > 0 ? std::min(n + 1, 255) : 0;
        break;
    case TL_SMALLINT: r.length = 2; break;
    case TL_INTEGER: case TL_SERIAL: case TL_SMALLFLOAT: r.length = 4; break;
    case TL_FLOAT: case TL_BIGINT: case TL_BIGSERIAL: r.length = 8; break;
    case TL_INT8: case TL_SERIAL8: r.length = 10; break;
    case TL_DECIMAL: case TL_MONEY:
        /* a floating DECIMAL of 32 digits */
        r.length = (32 << 8) | 255;
        break;
    default:
        return col;
    }
    return r;
}

namespace
{

/* A value as text in the character receiver type r: CHAR blank-padded to
** its length, VARCHAR as its length byte and bytes padded to its maximum
** plus one (unpadded when the connection's forms say so), both cut to fit;
** a NULL in the type's NULL form. */
void put_char_image(std::vector<uint8_t> &out, const TlType &r, bool null, const std::string &text, const TlForms &f)
{
    size_t at = out.size();
    if (r.type == TL_CHAR || r.type == TL_NCHAR) {
        size_t n = (size_t)r.length;
        out.resize(at + n, ' ');
        if (n == 0) return;
        if (null) out[at] = 0;
        else memcpy(out.data() + at, text.data(), std::min(n, text.size()));
        return;
    }
    size_t m = (size_t)(r.length & 0xFF);
    size_t k = null ? (m > 0 ? 1 : 0) : std::min(m, text.size());
    out.resize(at + (f.pad_varchar ? m : k) + 1, 0);
    out[at] = (uint8_t)k;
    if (!null) memcpy(out.data() + at + 1, text.data(), k);
}

/* A large object's handle as text: its bytes in lower-case hex. */
std::string handle_text(sqlite3_stmt *st, int c)
{
    static const char digits[] = "0123456789abcdef";
    const uint8_t *p = (const uint8_t *)sqlite3_column_blob(st, c);
    int n = p == nullptr ? 0 : sqlite3_column_bytes(st, c);
    std::string s;
    for (int k = 0; k < n; k++) {
        s += digits[p[k] >> 4];
        s += digits[p[k] & 0x0F];
    }
    return s;
}

} // namespace

int32_t tl_put_received_image(std::vector<uint8_t> &out, const TlType &col, const TlHostVar *v, sqlite3_stmt *st, int c,
                              const TlForms &f)
{
    TlType r = tl_receive_type(col, v);
    bool null = sqlite3_column_type(st, c) == SQLITE_NULL;
    bool coll = tl_coll_type(col.type), lob = col.type == TL_SBLOB || col.type == TL_SCLOB;
    if ((coll || lob) && char_type(r.type)) {
        /* a collection or row in its text form, a large object's handle
        ** in hex, where the unpacker reads the column as text */
        std::string text;
        if (coll && !null) {
            const uint8_t *p = (const uint8_t *)sqlite3_column_blob(st, c);
            int n = sqlite3_column_bytes(st, c);
            int32_t rc = p == nullptr ? -1260 : tl_coll_text(p, (size_t)n, f, &text, &null);
            if (rc != 0) return rc;
        } else if (lob && !null) {
            text = handle_text(st, c);
        }
        put_char_image(out, r, null, text, f);
        return 0;
    }
    if (col.type == TL_LVARCHAR && v != nullptr && (tl_coll_wire_value(v->wire & 0xFF, v->name))) {
        /* an LVARCHAR into a collection or row receiver: its text read as
        ** a value of the receiver's type, sent as that value's image */
        if (null) {
            TlType t(TL_COLLECTION, 0);
            t.xname = v->name;
            std::vector<TlCollEntry> e;
            if (!tl_coll_entries(v->name, &e)) return -1260;
            t.type = e[0].type;
            tl_coll_null_image(t, f.long_names, out);
            return 0;
        }
        const unsigned char *p = sqlite3_column_text(st, c);
        std::string text(p != nullptr ? (const char *)p : "", (size_t)sqlite3_column_bytes(st, c));
        return tl_coll_from_text(text, v->name, f, out);
    }
    /* a large object delivered into any other built-in receiver: no
    ** conversion reaches it */
    if (lob && r.type != col.type) return -1260;
    if (r.type == col.type) {
        tl_put_image(out, col, st, c, f);
        return 0;
    }
    if (!char_type(r.type)) {
        tl_put_image(out, r, st, c, f);
        return 0;
    }
    /* BOOLEAN as text: "t" or "f", a NULL in the receiver type's form */
    put_char_image(out, r, null, !null && sqlite3_column_int64(st, c) != 0 ? "t" : "f", f);
    return 0;
}

TlType tl_sent_type(const TlType &col, const TlHostVar *v)
{
    if (v == nullptr || !plain_column(col.type)) return col;
    int32_t low = v->wire & 0xFF;
    if (low != 40 && low != 41 && low != 44 && low != 45 && low != 46 && low != 47) return col;
    TlType r;
    r.type = low == 45 ? TL_BOOLEAN : TL_LVARCHAR;
    r.length = TL_LVARCHAR_MAX;
    return r;
}

} // namespace testlisten
