/*
** Message 100 and the types it sets for rows (tl_hostdesc.h).
*/
#include "tools/testlisten/tl_hostdesc.h"

#include <sqlite3.h>

#include <algorithm>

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
    if (v == nullptr || col.type != TL_BOOLEAN || (v->wire & 0x800) != 0) return col;
    int32_t low = v->wire & 0xFF;
    TlType r;
    r.type = low;
    switch (low) {
    case TL_CHAR: case TL_NCHAR:
        /* the client reads a BOOLEAN column into its receiver's full
        ** length, one more than a character receiver is described with */
        r.length = v->length > 0 ? v->length + 1 : 0;
        break;
    case TL_VARCHAR: case TL_NVARCHAR:
        r.length = v->length > 0 ? std::min(v->length + 1, 255) : 0;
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

void tl_put_received_image(std::vector<uint8_t> &out, const TlType &col, const TlHostVar *v, sqlite3_stmt *st, int c,
                           const TlForms &f)
{
    TlType r = tl_receive_type(col, v);
    if (r.type == col.type) return tl_put_image(out, col, st, c, f);
    if (!char_type(r.type)) return tl_put_image(out, r, st, c, f);
    /* BOOLEAN as text: "t" or "f", a NULL in the receiver type's form */
    bool null = sqlite3_column_type(st, c) == SQLITE_NULL;
    char text = !null && sqlite3_column_int64(st, c) != 0 ? 't' : 'f';
    size_t at = out.size();
    if (r.type == TL_CHAR || r.type == TL_NCHAR) {
        out.resize(at + (size_t)r.length, ' ');
        if (r.length > 0) out[at] = null ? 0 : (uint8_t)text;
        return;
    }
    size_t m = (size_t)(r.length & 0xFF);
    out.resize(at + m + 1, 0);
    if (null || m == 0) {
        out[at] = null ? 1 : 0;
        return;
    }
    out[at] = 1;
    out[at + 1] = (uint8_t)text;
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
