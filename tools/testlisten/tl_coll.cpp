/*
** Collection and row columns of the test server (tl_coll.h). The server
** never looks inside a value's data: it keeps the client's image whole,
** checks that the image's lengths hold together, and builds from a
** column's type text only the image of a NULL value.
*/
#include "tools/testlisten/tl_coll.h"

#include <sqlite3.h>

#include <cstring>

#include "sqlclient/types/stored_form.h"
#include "tools/testlisten/tl_stream.h"

namespace testlisten
{

namespace
{

/* A type description of more entries makes a column's length word pass
** the row's limit. */
constexpr size_t kEntriesMax = 64;
/* Nesting deeper than this is refused before the parser recurses. */
constexpr int kDepthMax = 16;
/* Longest image taken from the wire. */
constexpr int64_t kImageMax = TL_TEXT_MAX;

int32_t be32(const uint8_t *p) { return ld_int4_be(p); }

int32_t be16(const uint8_t *p) { return (int16_t)(((uint16_t)p[0] << 8) | p[1]); }

/* A big-endian field of width bytes appended to o. */
void put_be(std::vector<uint8_t> &o, int32_t v, int width)
{
    uint8_t b[4];
    st_int4_be(v, b);
    o.insert(o.end(), b + 4 - width, b + 4);
}
void put32(std::vector<uint8_t> &o, int32_t v) { put_be(o, v, 4); }
void put16(std::vector<uint8_t> &o, int32_t v) { put_be(o, v, 2); }

/* A name field: its first n bytes, zero-padded. */
void put_name(std::vector<uint8_t> &o, const std::string &s, size_t n)
{
    for (size_t k = 0; k < n; k++) o.push_back(k < s.size() ? (uint8_t)s[k] : 0);
}

const char *kind_word(int32_t type)
{
    switch (type) {
    case TL_SET: return "set";
    case TL_MULTISET: return "multiset";
    case TL_LIST: return "list";
    default: return "row";
    }
}

int32_t kind_of(const std::string &w)
{
    if (w == "set") return TL_SET;
    if (w == "multiset") return TL_MULTISET;
    if (w == "list") return TL_LIST;
    if (w == "row") return TL_ROW;
    return 0;
}

/* The qualifier of a DATETIME or INTERVAL as CREATE TABLE writes it. */
std::string qualifier_text(int32_t q, bool datetime)
{
    static const char *names[] = {"year", "", "month", "", "day", "", "hour", "", "minute", "", "second"};
    int32_t digits = (q >> 8) & 0xFF, start = (q >> 4) & 0xF, end = q & 0xF;
    auto field = [&](int32_t c) { return c <= 10 ? std::string(names[c]) : std::string("fraction"); };
    std::string s = field(start);
    if (!datetime && start <= 10) {
        int32_t width = digits - end + start;
        if (width != (start == 0 ? 4 : 2)) s += "(" + std::to_string(width) + ")";
    }
    s += " to " + field(end);
    if (end > 10) s += "(" + std::to_string(end - 10) + ")";
    return s;
}

/* A simple type as its column declaration writes it. */
std::string simple_text(const TlType &t)
{
    switch (t.type) {
    case TL_VARCHAR: case TL_NVARCHAR: {
        std::string s = std::string(t.type == TL_VARCHAR ? "varchar(" : "nvarchar(") + std::to_string(t.length & 0xFF);
        if ((t.length >> 8) != 0) s += "," + std::to_string((t.length >> 8) & 0xFF);
        return s + ")";
    }
    case TL_DATETIME: return "datetime " + qualifier_text(t.length, true);
    case TL_INTERVAL: return "interval " + qualifier_text(t.length, false);
    default: return tl_type_text(t);
    }
}

struct Parser {
    const std::vector<TlToken> &t;
    bool ansi;
    TlSimpleTypeParser simple;
    std::vector<TlCollEntry> e;

    TlError type(size_t *i, int32_t level, int32_t parent, const std::string &field, int32_t field_no,
                 std::string *text)
    {
        if (level > kDepthMax || e.size() >= kEntriesMax)
            return tl_error(-554, "testlisten stores collection and row types of at most 64 entries");
        if (*i >= t.size() || t[*i].kind != TlToken::WORD) return tl_error(-201);
        int32_t kind = t[*i].delimited ? 0 : kind_of(t[*i].text);
        TlCollEntry en;
        en.seqno = (int32_t)e.size();
        en.level = level;
        en.parent = parent;
        en.field = field;
        en.field_no = field_no;
        if (kind == 0) {
            TlType s;
            TlError err = simple(t, i, ansi, &s);
            if (err.sqlcode != 0) return err;
            switch (s.type) {
            case TL_SERIAL: case TL_SERIAL8: case TL_BIGSERIAL: case TL_BYTE: case TL_TEXT: return tl_error(-201);
            case TL_LVARCHAR: en.type = TL_UDTVAR, en.xid = 1, en.xname = "lvarchar"; break;
            case TL_BOOLEAN: en.type = TL_UDTFIXED, en.xid = 5, en.xname = "boolean"; break;
            default: en.type = s.type; break;
            }
            en.length = s.length;
            e.push_back(en);
            *text = simple_text(s);
            return TlError();
        }
        (*i)++;
        if (!tl_is_punct(t, *i, "(")) return tl_error(-201);
        (*i)++;
        en.type = kind;
        en.flags = level > 0 ? 0x8000 : 0;
        size_t at = e.size();
        e.push_back(en);
        *text = std::string(kind_word(kind)) + "(";
        for (int32_t n = 1;; n++) {
            std::string name, sub;
            if (kind == TL_ROW) {
                if (*i >= t.size() || t[*i].kind != TlToken::WORD) return tl_error(-201);
                name = t[(*i)++].text;
            }
            size_t first = e.size();
            TlError err = type(i, level + 1, (int32_t)at, name, kind == TL_ROW ? n : 0, &sub);
            if (err.sqlcode != 0) return err;
            bool notnull = tl_is_word(t, *i, "not") && tl_is_word(t, *i + 1, "null");
            if (notnull) {
                *i += 2;
                e[first].type |= TL_NOTNULL;
            } else if (kind != TL_ROW) {
                /* a collection's elements are NOT NULL */
                return tl_error(-201);
            }
            *text += (n > 1 ? ", " : "") + (name.empty() ? "" : name + " ") + sub + (notnull ? " not null" : "");
            if (kind != TL_ROW || !tl_is_punct(t, *i, ",")) break;
            (*i)++;
        }
        if (!tl_is_punct(t, *i, ")")) return tl_error(-201);
        (*i)++;
        *text += ")";
        return TlError();
    }
};

/* Bytes of the fixed part of an image with count entries (without the
** length word and the data). */
int64_t fixed_part(int64_t count, bool long_names)
{
    int64_t n = long_names ? 128 : 18;
    return (n + 8) + count * (3 * n + 30) + 12;
}

} // namespace

bool tl_coll_type(int32_t type)
{
    return type >= TL_SET && type <= TL_ROW;
}

TlError tl_coll_column_type(const std::vector<TlToken> &t, size_t *i, bool ansi, TlSimpleTypeParser simple,
                            TlType *out, std::vector<TlCollEntry> *entries)
{
    Parser p{t, ansi, simple, {}};
    std::string text;
    if (*i >= t.size() || kind_of(t[*i].text) == 0) return tl_error(-201);
    TlError e = p.type(i, 0, 0, "", 0, &text);
    if (e.sqlcode != 0) return e;
    *out = TlType();
    out->type = p.e[0].type;
    /* the row image of a NULL value with long identifiers */
    out->length = (int32_t)(4 + fixed_part((int64_t)p.e.size(), true));
    out->xname = text;
    if (entries != nullptr) *entries = p.e;
    return TlError();
}

bool tl_coll_entries(const std::string &type_text, std::vector<TlCollEntry> *out)
{
    std::vector<TlToken> t;
    if (!tl_tokenize(type_text, &t)) return false;
    size_t i = 0;
    TlType ty;
    TlError e = tl_coll_column_type(t, &i, false, tl_column_type, &ty, out);
    return e.sqlcode == 0 && i == t.size();
}

void tl_coll_null_image(const TlType &t, bool long_names, std::vector<uint8_t> &out)
{
    std::vector<TlCollEntry> e;
    if (!tl_coll_entries(t.xname, &e)) {
        /* a type text that no longer reads: the value's own type alone */
        e.assign(1, TlCollEntry());
        e[0].type = t.type;
    }
    size_t n = long_names ? 128 : 18;
    size_t at = out.size();
    put32(out, (int32_t)fixed_part((int64_t)e.size(), long_names));
    put32(out, 0);            /* type id */
    put16(out, 0);            /* name length */
    put_name(out, "", n);
    put16(out, (int32_t)e.size());
    for (const TlCollEntry &x : e) {
        put16(out, x.seqno);
        put16(out, x.level);
        put16(out, x.parent);
        put16(out, (int32_t)(x.field.size() < n ? x.field.size() : n));
        put_name(out, x.field, n);
        put16(out, x.field_no);
        put16(out, x.type);
        put16(out, x.length);
        put32(out, x.xid);
        put16(out, x.flags);
        put16(out, (int32_t)x.xname.size());
        put_name(out, x.xname, n);
        put16(out, 0);
        put_name(out, "", n);
        put16(out, 0);        /* align */
        put32(out, 0);        /* source type */
    }
    put32(out, 0);            /* handle */
    put32(out, 0);            /* data length */
    put32(out, 0x04);         /* NULL */
    (void)at;
}

int32_t tl_coll_image_check(const uint8_t *p, size_t n, bool long_names, int32_t *kind, bool *null)
{
    *kind = 0;
    *null = false;
    int64_t names = long_names ? 128 : 18;
    if (n < 4 || (int64_t)n - 4 != (int64_t)be32(p)) return -1;
    /* type id, name length, name, entry count */
    int64_t count_at = 4 + 4 + 2 + names;
    if ((int64_t)n < count_at + 2) return -1;
    int64_t count = be16(p + count_at);
    if (count < 0) return -1;
    int64_t end = 4 + fixed_part(count, long_names);
    if (end > (int64_t)n) return -1;
    int64_t len = be32(p + end - 8), flags = (uint32_t)be32(p + end - 4);
    if ((len < 0 || end + len != (int64_t)n) && count == 0) {
        /* a row buffer's NULL value: no entries counted, yet one all-zero
        ** entry before handle, data length and flags */
        end = 4 + fixed_part(1, long_names);
        if (end > (int64_t)n) return -1;
        len = be32(p + end - 8);
        if (len < 0 || end + len != (int64_t)n) return -1;
        *null = true;
        return 0;
    }
    if (len < 0 || end + len != (int64_t)n) return -1;
    /* entry 0's type: after the count, four shorts, the field name and
    ** the field number */
    if (count > 0) *kind = be16(p + count_at + 2 + 8 + names + 2) & 0xFF;
    *null = (flags & 0x04) != 0 || (flags & 0x80000000LL) != 0;
    return 0;
}

bool tl_coll_wire_value(int32_t low, const std::string &name)
{
    if (low >= TL_SET && low <= TL_COLLECTION) return true;
    if (low != 44) return false;
    std::string w;
    for (char c : name) {
        if (c == '(' || c == ' ') break;
        w += (char)tolower((unsigned char)c);
    }
    return kind_of(w) != 0;
}

int32_t tl_coll_read_value(Stream &s, int32_t low, const std::string &name, bool long_names, TlWireValue *out)
{
    (void)name;
    out->type = low == 44 ? TL_COLLECTION : low;
    int32_t n = s.get_int();
    if (s.failed() || n < 0) return -1;
    std::string body;
    bool too_long = false;
    if (!s.get_text(n, &body, kImageMax, &too_long)) return -1;
    if (too_long) {
        out->s = "testlisten stores collection and row images of at most 16 MiB";
        return -554;
    }
    out->s.resize(4);
    uint32_t u = (uint32_t)n;
    for (int k = 0; k < 4; k++) out->s[(size_t)k] = (char)(uint8_t)(u >> (24 - 8 * k));
    out->s += body;
    int32_t kind = 0;
    bool null = false;
    if (tl_coll_image_check((const uint8_t *)out->s.data(), out->s.size(), long_names, &kind, &null) != 0) {
        out->s = "testlisten refused a collection or row image whose lengths do not agree";
        return -554;
    }
    if (null) {
        out->null = true;
        out->s.clear();
    } else if (out->type == TL_COLLECTION && kind != 0) {
        out->type = kind;
    }
    return 0;
}

int32_t tl_coll_to_storage(const TlWireValue &v, const TlType &t, TlValue *out)
{
    *out = TlValue();
    if (!tl_coll_type(t.type) || v.type < TL_SET || v.type > TL_COLLECTION) return -1260;
    /* the value's kind is its type description's first entry */
    if (v.type != t.type && v.type != TL_COLLECTION) return -1260;
    if (v.type == TL_COLLECTION && t.type == TL_ROW) return -1260;
    out->kind = TlValue::BLOB;
    out->s = v.s;
    return 0;
}

int32_t tl_coll_image_fits(sqlite3_stmt *st, int col, bool long_names)
{
    int type = sqlite3_column_type(st, col);
    if (type == SQLITE_NULL) return 0;
    if (type != SQLITE_BLOB) return -1260;
    const uint8_t *p = (const uint8_t *)sqlite3_column_blob(st, col);
    int n = sqlite3_column_bytes(st, col);
    int32_t kind = 0;
    bool null = false;
    if (p == nullptr || tl_coll_image_check(p, (size_t)n, long_names, &kind, &null) != 0) return -1260;
    return 0;
}

void tl_coll_put_image(std::vector<uint8_t> &out, const TlType &t, sqlite3_stmt *st, int col, bool long_names)
{
    if (sqlite3_column_type(st, col) != SQLITE_BLOB) {
        tl_coll_null_image(t, long_names, out);
        return;
    }
    const uint8_t *p = (const uint8_t *)sqlite3_column_blob(st, col);
    int n = sqlite3_column_bytes(st, col);
    if (p != nullptr && n > 0) out.insert(out.end(), p, p + n);
}

int32_t tl_coll_read_image(const uint8_t *at, int32_t left, const TlType &t, bool long_names, TlWireValue *out)
{
    *out = TlWireValue();
    out->type = t.type;
    if (left < 4) return -1;
    int32_t n = be32(at);
    if (n < 0 || n > left - 4) return -1;
    int32_t kind = 0;
    bool null = false;
    if (tl_coll_image_check(at, (size_t)n + 4, long_names, &kind, &null) != 0) return -1;
    if (null) out->null = true;
    else out->s.assign((const char *)at, (size_t)n + 4);
    if (kind != 0) out->type = kind;
    return n + 4;
}

bool tl_coll_element_query(const std::vector<TlToken> &t)
{
    if (t.empty() || t[0].kind != TlToken::WORD) return false;
    const std::string &w = t[0].text;
    if (w != "select" && w != "insert" && w != "update" && w != "delete") return false;
    for (size_t i = 0; i + 1 < t.size(); i++) {
        /* a collection-derived table */
        if (tl_is_word(t, i, "table") && tl_is_punct(t, i + 1, "(")) return true;
        /* IN followed by a column rather than a list or a subquery */
        if (tl_is_word(t, i, "in") && t[i + 1].kind == TlToken::WORD && !tl_is_word(t, i + 1, "select")) return true;
    }
    return false;
}

} // namespace testlisten
