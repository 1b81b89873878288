/*
** Collection and row columns of the test server (tl_coll.h). The server
** never looks inside a value's data: it keeps the client's image whole,
** checks that the image's lengths hold together, and builds from a
** column's type text only the image of a NULL value.
*/
#include "tools/testlisten/tl_coll.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "sqlclient/types/rt_int8.h"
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

// Reads four bytes with no bounds check, so the caller must already have made sure that they are
// there.
int32_t be32(const uint8_t *p) { return ld_int4_be(p); }

// The cast to int16_t extends the sign: 80 00 reads as -32768 and FF FF as -1. Callers that want
// bits rather than a number mask the result, as tl_coll_text does for the flags and for packed
// lengths.
int32_t be16(const uint8_t *p) { return (int16_t)(((uint16_t)p[0] << 8) | p[1]); }

/* A big-endian field of width bytes appended to o. */
void put_be(std::vector<uint8_t> &o, int32_t v, int width)
{
    // The value is laid out as four big-endian bytes and the last width of them are kept. Bits
    // above the width are dropped silently: 0x8000 written with width 2 becomes 80 00, which be16
    // then reads back as -32768.
    uint8_t b[4];
    st_int4_be(v, b);
    o.insert(o.end(), b + 4 - width, b + 4);
}
void put32(std::vector<uint8_t> &o, int32_t v) { put_be(o, v, 4); }
void put16(std::vector<uint8_t> &o, int32_t v) { put_be(o, v, 2); }

/* A name field: its first n bytes, zero-padded. */
void put_name(std::vector<uint8_t> &o, const std::string &s, size_t n)
{
    // A name longer than n is cut without notice, so a length written beside the field has to be
    // limited to n as well.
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

// Matches lower-case words only, so text that has not been folded must be lowered first, as
// tl_coll_wire_value does. 0 means the word is no collection or row kind.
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
    // Field codes go up in steps of two from year 0 to second 10, hence the empty names between
    // them. A code above 10 is a fraction with code - 10 digits, so an end of 13 prints as
    // "fraction(3)".
    static const char *names[] = {"year", "", "month", "", "day", "", "hour", "", "minute", "", "second"};
    int32_t digits = (q >> 8) & 0xFF, start = (q >> 4) & 0xF, end = q & 0xF;
    auto field = [&](int32_t c) { return c <= 10 ? std::string(names[c]) : std::string("fraction"); };
    std::string s = field(start);
    if (!datetime && start <= 10) {
        // The total digit count less the distance between the two codes leaves the width of the
        // first field. INTERVAL DAY(3) TO SECOND has 9 digits, start 4 and end 10, so 9 - 10 + 4 =
        // 3 and "(3)" is written. The default widths, 4 for year and 2 for the rest, are left out.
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
        // The low byte of the length is the maximum size and the high byte the reserved size, so
        // 0x0514 is written as "varchar(20,5)" and 0x0014 as "varchar(20)".
        std::string s = std::string(t.type == TL_VARCHAR ? "varchar(" : "nvarchar(") + std::to_string(t.length & 0xFF);
        if ((t.length >> 8) != 0) s += "," + std::to_string((t.length >> 8) & 0xFF);
        return s + ")";
    }
    case TL_DATETIME: return "datetime " + qualifier_text(t.length, true);
    case TL_INTERVAL: return "interval " + qualifier_text(t.length, false);
    default: return tl_type_text(t);
    }
}

// Recursive descent over a type's tokens. Entries are appended in preorder, a container before its
// elements, so the entries below one are the run of deeper levels right after it; both children()
// functions rely on that. Along the way it builds a normalised type text that this same parser
// must be able to read again.
struct Parser {
    const std::vector<TlToken> &t;
    bool ansi;
    TlSimpleTypeParser simple;
    std::vector<TlCollEntry> e;

    TlError type(size_t *i, int32_t level, int32_t parent, const std::string &field, int32_t field_no,
                 std::string *text)
    {
        // Tested before anything is read or appended, so neither the recursion nor the entry list
        // can outgrow its limit. The outermost type is level 0, so level 16 is still accepted; the
        // 65th entry is refused.
        if (level > kDepthMax || e.size() >= kEntriesMax)
            return tl_error(-554, "testlisten stores collection and row types of at most 64 entries");
        if (*i >= t.size() || t[*i].kind != TlToken::WORD) return tl_error(-201);
        // A delimited word is not taken as a kind, so a quoted "set" goes to the simple type
        // parser as an ordinary type name.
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
            // Serial types and the BYTE and TEXT types cannot be elements or fields. LVARCHAR and
            // BOOLEAN are described by a general code plus an id, 1 or 5, and the readers further
            // down turn those ids back into the two types.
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
        // Marks a container that sits inside another one. The outermost type stays unmarked, and
        // nested() in both walkers accepts this bit as a sign of nesting.
        en.flags = level > 0 ? 0x8000 : 0;
        // The container is remembered by index, not by reference, because the elements appended
        // below it may move the vector's storage.
        size_t at = e.size();
        e.push_back(en);
        *text = std::string(kind_word(kind)) + "(";
        // A ROW goes round once for each comma-separated field, numbering them from 1. The
        // collections take one element type and leave after the first round, with field number 0.
        for (int32_t n = 1;; n++) {
            std::string name, sub;
            if (kind == TL_ROW) {
                if (*i >= t.size() || t[*i].kind != TlToken::WORD) return tl_error(-201);
                name = t[(*i)++].text;
            }
            // The recursive call appends the element's own entry before any nested ones, so the
            // present size is the index that entry will get. NOT NULL comes after the whole type
            // in the text and is put on it through this index.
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
    // The sum must match what put_value_image writes: n + 8 bytes of header, for each entry three
    // names plus 30 bytes of numbers, then 12 bytes for handle, data length and flags. One entry
    // makes 26 + 84 + 12 = 122 bytes with 18-byte names and 136 + 414 + 12 = 562 with 128-byte
    // names.
    int64_t n = long_names ? 128 : 18;
    return (n + 8) + count * (3 * n + 30) + 12;
}

} // namespace

bool tl_coll_type(int32_t type)
{
    return type >= TL_SET && type <= TL_ROW;
}

// Parses the type starting at token *i and leaves *i behind it; what follows is for the caller to
// judge. On an error neither *out nor *entries is written, though *i may have moved.
TlError tl_coll_column_type(const std::vector<TlToken> &t, size_t *i, bool ansi, TlSimpleTypeParser simple,
                            TlType *out, std::vector<TlCollEntry> *entries)
{
    Parser p{t, ansi, simple, {}};
    std::string text;
    if (*i >= t.size() || kind_of(t[*i].text) == 0) return tl_error(-201);
    TlError e = p.type(i, 0, 0, "", 0, &text);
    if (e.sqlcode != 0) return e;
    *out = TlType();
    // The outermost entry holds the bare kind, since TL_NOTNULL is added only to elements and
    // fields by their container.
    out->type = p.e[0].type;
    /* the row image of a NULL value with long identifiers */
    out->length = (int32_t)(4 + fixed_part((int64_t)p.e.size(), true));
    // The normalised text is the only record of the elements that the column type carries.
    // tl_coll_null_image parses it again to rebuild the entries, so a change in how it is written
    // must stay readable by Parser.
    out->xname = text;
    if (entries != nullptr) *entries = p.e;
    return TlError();
}

// Reads a type text back into its entries. It returns false both for text that does not parse and
// for text with tokens left over; in the second case *out has already been filled, so use it only
// when the result is true.
bool tl_coll_entries(const std::string &type_text, std::vector<TlCollEntry> *out)
{
    std::vector<TlToken> t;
    if (!tl_tokenize(type_text, &t)) return false;
    size_t i = 0;
    TlType ty;
    TlError e = tl_coll_column_type(t, &i, false, tl_column_type, &ty, out);
    return e.sqlcode == 0 && i == t.size();
}

namespace
{

/* A value image, length word first: the type description e, handle 0,
** the data image and the flags word. */
void put_value_image(const std::vector<TlCollEntry> &e, bool long_names, const std::vector<uint8_t> &data, int32_t flags,
                     std::vector<uint8_t> &out)
{
    size_t n = long_names ? 128 : 18;
    // The length word does not count itself. An empty SET(integer not null) has two entries, so
    // with 18-byte names the word is 26 + 168 + 12 = 206 and the image takes 210 bytes.
    put32(out, (int32_t)(fixed_part((int64_t)e.size(), long_names) + (int64_t)data.size()));
    put32(out, 0);            /* type id */
    put16(out, 0);            /* name length */
    put_name(out, "", n);
    put16(out, (int32_t)e.size());
    // The order and widths here fix the offsets used by the readers. With names of n bytes an
    // entry has its level at 2, its type at 10 + n, its length at 12 + n, its id at 14 + n and its
    // flags at 18 + n. A change has to be made in fixed_part, tl_coll_image_check and tl_coll_text
    // together.
    for (const TlCollEntry &x : e) {
        put16(out, x.seqno);
        put16(out, x.level);
        put16(out, x.parent);
        // Limited to n because put_name cuts the name there; otherwise the length could point past
        // the field.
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
    put32(out, (int32_t)data.size());
    put32(out, flags);
    out.insert(out.end(), data.begin(), data.end());
}

} // namespace

// Appends the image sent for a NULL value: the full type description, no data, and flag 0x04,
// which tl_coll_image_check reads back as NULL.
void tl_coll_null_image(const TlType &t, bool long_names, std::vector<uint8_t> &out)
{
    std::vector<TlCollEntry> e;
    if (!tl_coll_entries(t.xname, &e)) {
        /* a type text that no longer reads: the value's own type alone */
        e.assign(1, TlCollEntry());
        e[0].type = t.type;
    }
    put_value_image(e, long_names, {}, 0x04, out);
}

// Checks only that the lengths add up to exactly n and reports the first entry's kind and whether
// the value is NULL. The data itself is not examined. n includes the length word. *kind stays 0
// when no entry is counted, and callers then keep the type they already had.
int32_t tl_coll_image_check(const uint8_t *p, size_t n, bool long_names, int32_t *kind, bool *null)
{
    *kind = 0;
    *null = false;
    int64_t names = long_names ? 128 : 18;
    // The word must equal n - 4 exactly, which also rules out a negative length.
    if (n < 4 || (int64_t)n - 4 != (int64_t)be32(p)) return -1;
    /* type id, name length, name, entry count */
    int64_t count_at = 4 + 4 + 2 + names;
    if ((int64_t)n < count_at + 2) return -1;
    // Read as signed, so a count above 32767 turns negative and is refused before it enters the
    // size calculation.
    int64_t count = be16(p + count_at);
    if (count < 0) return -1;
    int64_t end = 4 + fixed_part(count, long_names);
    if (end > (int64_t)n) return -1;
    // end is where the data starts, so the eight bytes before it are the data length and the
    // flags. The flags go through uint32_t so that the test of the top bit sees 0x80000000 and not
    // a sign-extended number.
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

// Decides from the type code, and for code 44 also from the type name, whether a value is read as
// a collection or row. The name is compared up to its first "(" or blank, so "SET(integer not
// null)" counts as "set".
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

// Takes one value from the stream and returns -1 when the stream fails or the length is negative.
// It returns -554 when the image is too long or inconsistent, and then out->s holds the message
// instead of data.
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
    // The length word was consumed from the stream, but the check and the stored form expect it in
    // front of the image, so it is written again in big-endian order. A length of 562 becomes 00
    // 00 02 32.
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
        // A value announced only as a collection takes its real kind from its first entry. That
        // kind is not checked here; tl_coll_to_storage refuses one outside the collection and row
        // range.
        out->type = kind;
    }
    return 0;
}

// A value goes into a column of its own kind. One still typed TL_COLLECTION is accepted for SET,
// MULTISET and LIST columns but not for ROW; other mismatches give -1260. The image is stored
// whole, length word included, so it can be sent back byte for byte.
int32_t tl_coll_to_storage(const TlWireValue &v, const TlType &t, TlValue *out)
{
    out->reset();
    if (!tl_coll_type(t.type) || v.type < TL_SET || v.type > TL_COLLECTION) return -1260;
    /* the value's kind is its type description's first entry */
    if (v.type != t.type && v.type != TL_COLLECTION) return -1260;
    if (v.type == TL_COLLECTION && t.type == TL_ROW) return -1260;
    out->kind = TlValue::BLOB;
    out->s = v.s;
    return 0;
}

// Tells whether a stored value can be sent with the given name width. The width moves the entry
// count, to offset 28 with 18-byte names and 138 with 128-byte ones, so the image is checked again
// under the width in use. SQL NULL passes because tl_coll_put_image builds an image for it.
int32_t tl_coll_image_fits(sqlite3_stmt *st, int col, bool long_names)
{
    int type = sqlite3_column_type(st, col);
    if (type == SQLITE_NULL) return 0;
    if (type != SQLITE_BLOB) return -1260;
    // The blob is fetched before its size, the order SQLite expects, and the pointer holds only
    // until the statement is stepped, reset or finalized. SQLite gives a null pointer for an empty
    // blob, which is refused below.
    const uint8_t *p = (const uint8_t *)sqlite3_column_blob(st, col);
    int n = sqlite3_column_bytes(st, col);
    int32_t kind = 0;
    bool null = false;
    if (p == nullptr || tl_coll_image_check(p, (size_t)n, long_names, &kind, &null) != 0) return -1260;
    return 0;
}

// Appends a stored image as it is, without checking its lengths or name width; tl_coll_image_fits
// is the function that does so. A column that holds no blob is sent as a NULL of type t.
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

// Reads one image from a row buffer with left bytes remaining and returns the bytes used, length
// word included, or -1. The kind found in the image replaces the column's; a NULL without entries
// keeps the column's type.
int32_t tl_coll_read_image(const uint8_t *at, int32_t left, const TlType &t, bool long_names, TlWireValue *out)
{
    out->reset();
    out->type = t.type;
    if (left < 4) return -1;
    int32_t n = be32(at);
    // Comparing with left - 4 avoids adding 4 to a length from the buffer, which could overflow.
    if (n < 0 || n > left - 4) return -1;
    int32_t kind = 0;
    bool null = false;
    if (tl_coll_image_check(at, (size_t)n + 4, long_names, &kind, &null) != 0) return -1;
    if (null) out->null = true;
    else out->s.assign((const char *)at, (size_t)n + 4);
    if (kind != 0) out->type = kind;
    return n + 4;
}

namespace
{

/* One entry of a received type description, as the text form needs it. */
struct TextEntry {
    int32_t level = 0;
    int32_t type = 0;      /* the code: 40 and 41 read as LVARCHAR or BOOLEAN by their id */
    int32_t length = 0;
    int32_t flags = 0;
};

/* The text form's walk over a data image and its type description. */
struct TextWriter {
    // Recursive printer for one value. It only borrows the entries, forms and output string, so
    // they must outlive it. After an error, out may hold part of the text; tl_coll_text clears it.
    const std::vector<TextEntry> &e;
    const TlForms &f;
    std::string &out;
    int depth = 0;

    /* The entries one level below entry r, in order. */
    std::vector<size_t> children(size_t r) const
    {
        std::vector<size_t> c;
        // The entries below r end at the first one whose level is not deeper than r's. For ROW(a
        // SET(integer not null), b date) the levels are 0, 1, 2, 1, so the children of entry 0 are
        // 1 and 3.
        for (size_t j = r + 1; j < e.size() && e[j].level > e[r].level; j++)
            if (e[j].level == e[r].level + 1) c.push_back(j);
        return c;
    }
    static bool variable_type(int32_t t)
    {
        // Types whose presence gives the image an offset table. LitReader::value has its own
        // version of this list, and the two must agree or written images would be read with the
        // wrong layout.
        return t == TL_VARCHAR || t == TL_NVARCHAR || (t >= TL_SET && t <= TL_COLLECTION) || t == TL_UDTVAR ||
               t == TL_UDTFIXED || t == TL_LVARCHAR || t == TL_BOOLEAN;
    }
    static bool nested(const TextEntry &x) { return (x.type >= TL_SET && x.type <= TL_COLLECTION) || (x.flags & 0x8000) != 0; }

    static void quoted(std::string &o, const std::string &v)
    {
        o += '\'';
        for (char c : v) {
            // An apostrophe is doubled, so O'Brien is written as 'O''Brien'.
            if (c == '\'') o += '\'';
            o += c;
        }
        o += '\'';
    }

    /* One scalar element of entry x in the n bytes at p. */
    int32_t scalar(const TextEntry &x, const uint8_t *p, int32_t n)
    {
        TlType t(x.type, x.length);
        TlWireValue v;
        if (x.type == TL_VARCHAR || x.type == TL_NVARCHAR) {
            /* an element holds its length byte and its bytes, unpadded */
            if (n < 1 || p[0] > n - 1) return -1260;
            // NULL is a length of 1 followed by a zero byte, the form null_scalar writes. A length
            // of 0 is an empty string.
            v.null = p[0] == 1 && n >= 2 && p[1] == 0;
            v.s.assign((const char *)p + 1, p[0]);
        } else {
            // Only general types with an id other than 1 or 5 still have these codes here, and
            // there is no text form for them.
            if (x.type == TL_UDTVAR || x.type == TL_UDTFIXED) return -1260;
            int32_t used = tl_read_image(p, n, t, f, &v);
            if (used < 0) return -1260;
        }
        if (v.null) {
            out += "NULL";
            return 0;
        }
        char b[64];
        switch (x.type) {
        case TL_SMALLINT: case TL_INTEGER: case TL_SERIAL: case TL_INT8: case TL_SERIAL8: case TL_BIGINT:
        case TL_BIGSERIAL:
            out += std::to_string(v.i);
            return 0;
        case TL_FLOAT:
            snprintf(b, sizeof b, "%.15g", v.d);
            out += b;
            return 0;
        case TL_SMALLFLOAT:
            snprintf(b, sizeof b, "%.7g", v.d);
            out += b;
            return 0;
        case TL_DECIMAL: case TL_MONEY: {
            // The low byte of the length is the scale; 255 marks a decimal without a fixed scale
            // and is passed on as -1.
            int32_t sc = x.length & 0xFF;
            out += tl_dec_to_text(v.dec, sc == 255 ? -1 : sc);
            return 0;
        }
        case TL_DATE:
            quoted(out, tl_day_text((int32_t)v.i));
            return 0;
        case TL_DATETIME: case TL_INTERVAL:
            if (!tl_qualifier_ok(x.length, x.type == TL_DATETIME)) return -1260;
            quoted(out, tl_dtime_to_text(v.dec, x.length, x.type == TL_DATETIME));
            return 0;
        case TL_BOOLEAN:
            quoted(out, v.i != 0 ? "t" : "f");
            return 0;
        case TL_CHAR: case TL_NCHAR: {
            size_t k = v.s.size();
            while (k > 0 && v.s[k - 1] == ' ') k--;
            quoted(out, v.s.substr(0, k));
            return 0;
        }
        case TL_VARCHAR: case TL_NVARCHAR: case TL_LVARCHAR:
            quoted(out, v.s);
            return 0;
        default:
            return -1260;
        }
    }

    /* A nested element of entry x at offset a of its holder's image d, n
    ** bytes long (the holder's image starts on an 8-byte boundary, so the
    ** offset's alignment is the element's). */
    int32_t nested_element(size_t x, const uint8_t *d, int64_t a, int64_t n)
    {
        if (n < 3) return -1260;
        // An element starts with a 16-bit length and a NULL byte. NULL is decided before the
        // length is checked, because a NULL element has neither padding nor data.
        int64_t len = be16(d + a);
        if (d[a + 2] == 1) {
            out += "NULL";
            return 0;
        }
        // pad is the distance from the element's start to the next 8-byte boundary after its three
        // leading bytes. At a = 0 it is 8, at a = 5 it is 3. Two 4-byte words follow, then the
        // data, so the length counts pad + 6 bytes besides the data.
        int64_t r = (a + 3) % 8;
        int64_t pad = r == 0 ? 3 : 11 - r;
        int64_t body = len - pad - 6;
        if (len < 0 || 2 + len > n || body < 0 || pad + 8 > n) return -1260;
        int32_t form = be32(d + a + pad);
        int32_t low = form & 0x0F;
        // The first word tells how the data is held. Only data stored in place can be printed;
        // other forms are refused.
        bool inline_data = low == 1 || low == 2 || (low != 4 && low != 8 && (form & 0x10) != 0);
        if (!inline_data) return -1260;
        return value(x, d + a + pad + 8, body);
    }

    /* The value of entry r whose data image is the n bytes at d. */
    int32_t value(size_t r, const uint8_t *d, int64_t n)
    {
        // Depth is lowered again only on success. That is enough, since an error ends the whole
        // walk.
        if (++depth > kDepthMax + 1) return -1260;
        int32_t kind = e[r].type;
        std::vector<size_t> kids = children(r);
        if (kids.empty() || kind < TL_SET || kind > TL_ROW) return -1260;
        bool variable = kind == TL_ROW;
        for (size_t j = r + 1; j < e.size() && e[j].level > e[r].level; j++) variable = variable || variable_type(e[j].type);
        /* the elements' offsets and ends */
        std::vector<std::pair<int64_t, int64_t>> at;
        // Without variable-size parts there is no offset table and the count follows from the
        // size: 12 bytes of a SET of INTEGER are three elements, at 0, 4 and 8. A remainder is an
        // error.
        if (!variable) {
            int64_t size = tl_image_length(TlType(e[kids[0]].type, e[kids[0]].length));
            if (size <= 0 || n % size != 0) return -1260;
            for (int64_t o = 0; o < n; o += size) at.push_back({o, o + size});
        } else if (n > 0) {
            /* the offset table from the image's end back to its -1 word */
            std::vector<int64_t> offs;
            // The last word is the first element's offset, so walking backwards gives the elements
            // in order. VARCHAR elements 'ab' and 'c' take bytes 0 to 4, then come -1, 3 and 0, 17
            // bytes in all. The walk reads 0, 3, -1 and stops with w = 5, the end of the last
            // element.
            int64_t w = n - 4;
            for (; w >= 0; w -= 4) {
                int32_t o = be32(d + w);
                if (o == -1) break;
                if (o < 0 || (int64_t)offs.size() >= n / 4) return -1260;
                offs.push_back(o);
            }
            if (w < 0) return -1260;
            for (size_t k = 0; k < offs.size(); k++) {
                int64_t end = k + 1 < offs.size() ? offs[k + 1] : w;
                // Each element must end no earlier than it starts and must stay in front of the
                // table, so the element readers never get a negative size or table bytes.
                if (offs[k] > end || end > w) return -1260;
                at.push_back({offs[k], end});
            }
        }
        if (kind == TL_ROW && at.size() != kids.size()) return -1260;
        out += kind == TL_ROW ? "ROW(" : std::string(kind == TL_SET ? "SET" : kind == TL_MULTISET ? "MULTISET" : "LIST") + "{";
        for (size_t k = 0; k < at.size(); k++) {
            if (k > 0) out += ",";
            size_t x = kind == TL_ROW ? kids[k] : kids[0];
            int32_t rc = nested(e[x]) ? nested_element(x, d, at[k].first, at[k].second - at[k].first)
                                      : scalar(e[x], d + at[k].first, (int32_t)(at[k].second - at[k].first));
            if (rc != 0) return rc;
        }
        out += kind == TL_ROW ? ")" : "}";
        depth--;
        return 0;
    }
};

} // namespace

// Turns an image into its text form. A NULL value gives 0 with *null set and an empty *out; an
// error also leaves *out empty. The length check comes first because the loop below relies on the
// counted entries lying within n.
int32_t tl_coll_text(const uint8_t *p, size_t n, const TlForms &f, std::string *out, bool *null)
{
    out->clear();
    int32_t kind = 0;
    if (tl_coll_image_check(p, n, f.long_names, &kind, null) != 0) return -1260;
    if (*null) return 0;
    int64_t names = f.long_names ? 128 : 18;
    int64_t count_at = 4 + 4 + 2 + names;
    int64_t count = be16(p + count_at);
    std::vector<TextEntry> e;
    const uint8_t *x = p + count_at + 2;
    for (int64_t k = 0; k < count; k++, x += 3 * names + 30) {
        TextEntry t;
        t.level = be16(x + 2);
        t.type = be16(x + 10 + names) & 0xFF;
        t.length = be16(x + 12 + names);
        int32_t xid = be32(x + 14 + names);
        // Masking undoes the sign extension of be16, so the value is 0x8000 and not a negative
        // number. The packed lengths below are masked for the same reason.
        t.flags = be16(x + 18 + names) & 0xFFFF;
        if (t.type == TL_UDTVAR || t.type == TL_UDTFIXED) t.type = xid == 1 ? TL_LVARCHAR : xid == 5 ? TL_BOOLEAN : t.type;
        if (t.type == TL_VARCHAR || t.type == TL_NVARCHAR || t.type == TL_CHAR || t.type == TL_NCHAR ||
            t.type == TL_DECIMAL || t.type == TL_MONEY || t.type == TL_DATETIME || t.type == TL_INTERVAL)
            t.length &= 0xFFFF;
        e.push_back(t);
    }
    /* x: handle, data length, flags, data */
    int64_t len = be32(x + 4);
    if (e.empty() || len < 0 || (x + 12 - p) + len != (int64_t)n) return -1260;
    TextWriter w{e, f, *out};
    int32_t rc = w.value(0, x + 12, len);
    if (rc != 0) out->clear();
    return rc;
}

namespace
{

/* The text form read against a type description into a data image. */
struct LitReader {
    // Recursive reader that follows the declared entries and checks the text against them. i is
    // the one cursor shared by its methods, and punct and null_word move it only on a match. The
    // end token lets t[i] be read without a bounds test.
    const std::vector<TlToken> &t; /* the last one an empty PUNCT: the end */
    const std::vector<TlCollEntry> &e;
    const TlForms &f;
    size_t i = 0;

    bool punct(const char *p)
    {
        if (t[i].kind != TlToken::PUNCT || t[i].text != p) return false;
        i++;
        return true;
    }
    bool null_word()
    {
        if (t[i].kind != TlToken::WORD || t[i].text != "null") return false;
        i++;
        return true;
    }
    std::vector<size_t> children(size_t r) const
    {
        std::vector<size_t> c;
        for (size_t j = r + 1; j < e.size() && e[j].level > e[r].level; j++)
            if (e[j].level == e[r].level + 1) c.push_back(j);
        return c;
    }
    static int32_t code(const TlCollEntry &x)
    {
        // Drops the bits above the type code, such as TL_NOTNULL, and turns ids 1 and 5 back into
        // LVARCHAR and BOOLEAN, the reverse of what Parser recorded.
        int32_t c = x.type & 0xFF;
        if (c == TL_UDTVAR || c == TL_UDTFIXED) return x.xid == 1 ? TL_LVARCHAR : x.xid == 5 ? TL_BOOLEAN : c;
        return c;
    }
    static bool nested(const TlCollEntry &x) { return tl_coll_type(x.type & 0xFF) || (x.flags & 0x8000) != 0; }

    /* The NULL form of a scalar of entry x. */
    static int32_t null_scalar(const TlCollEntry &x, std::vector<uint8_t> &o)
    {
        // Each type has its own NULL pattern: the smallest value for the integers and DATE, all FF
        // bytes for the floats, a leading 1 for LVARCHAR and BOOLEAN. Unlike a nested NULL, a
        // scalar NULL takes up the bytes its type's layout asks for.
        int32_t c = code(x);
        uint8_t b[DEC_STORED_MAX];
        switch (c) {
        case TL_CHAR: case TL_NCHAR:
            o.push_back(0);
            o.insert(o.end(), (size_t)std::max(x.length - 1, 0), ' ');
            return 0;
        case TL_VARCHAR: case TL_NVARCHAR: o.push_back(1); o.push_back(0); return 0;
        case TL_SMALLINT: put16(o, -32768); return 0;
        case TL_INTEGER: case TL_SERIAL: case TL_DATE: put32(o, INT32_MIN); return 0;
        case TL_BIGINT: case TL_BIGSERIAL: st_long8_be2(INT64_MIN, b); o.insert(o.end(), b, b + 8); return 0;
        case TL_INT8: case TL_SERIAL8: {
            qrv_int8_t v;
            int8_set_null(&v);
            int8_store(&v, b);
            o.insert(o.end(), b, b + INT8_STORED_LEN);
            return 0;
        }
        case TL_FLOAT: o.insert(o.end(), 8, 0xFF); return 0;
        case TL_SMALLFLOAT: o.insert(o.end(), 4, 0xFF); return 0;
        case TL_DECIMAL: case TL_MONEY: case TL_DATETIME: case TL_INTERVAL: {
            dec_t d;
            dec_set_null(&d);
            int32_t n = dec_stored_len(x.length & 0xFFFF);
            if (n < 1 || n > DEC_STORED_MAX) return -1260;
            dec_store(&d, b, n);
            o.insert(o.end(), b, b + n);
            return 0;
        }
        case TL_LVARCHAR: o.push_back(1); put32(o, 0); return 0;
        case TL_BOOLEAN: o.push_back(1); put32(o, 1); o.push_back(0); return 0;
        default: return -1260;
        }
    }

    /* One scalar of entry x in its stored form. */
    int32_t scalar(const TlCollEntry &x, std::vector<uint8_t> &o)
    {
        // The literal is treated as character text and converted by tl_to_storage, whose error
        // code is returned unchanged. Only then is the converted value written in its binary form.
        TlWireValue v;
        v.type = TL_CHAR;
        if (null_word()) {
            if ((x.type & TL_NOTNULL) != 0) return -391;
            return null_scalar(x, o);
        }
        /* a sign belongs to the number written right after it */
        if (t[i].kind == TlToken::PUNCT && (t[i].text == "-" || t[i].text == "+") &&
            t[i + 1].kind == TlToken::NUMBER && t[i + 1].pos == t[i].pos + 1) {
            v.s = t[i].text;
            i++;
        } else if (t[i].kind != TlToken::STRING && t[i].kind != TlToken::NUMBER) {
            return -1260;
        }
        v.s += t[i++].text;
        int32_t c = code(x);
        // An LVARCHAR declared without a length gets the largest one, as a length of 0 would leave
        // no room for the text.
        TlType ty(c, c == TL_LVARCHAR && x.length == 0 ? TL_LVARCHAR_MAX : x.length & 0xFFFF);
        TlValue sv;
        int32_t rc = tl_to_storage(v, ty, false, &sv);
        if (rc != 0) return rc;
        uint8_t b[DEC_STORED_MAX];
        int order = f.float_msb ? FLOAT_ORDER_MSB_FIRST : 0;
        switch (c) {
        case TL_CHAR: case TL_NCHAR: {
            size_t n = (size_t)ty.length, k = std::min(n, sv.s.size());
            o.insert(o.end(), sv.s.begin(), sv.s.begin() + (long)k);
            o.insert(o.end(), n - k, ' ');
            return 0;
        }
        case TL_VARCHAR: case TL_NVARCHAR: {
            size_t k = std::min((size_t)(ty.length & 0xFF), sv.s.size());
            o.push_back((uint8_t)k);
            o.insert(o.end(), sv.s.begin(), sv.s.begin() + (long)k);
            return 0;
        }
        case TL_LVARCHAR:
            o.push_back(0);
            put32(o, (int32_t)sv.s.size());
            o.insert(o.end(), sv.s.begin(), sv.s.end());
            return 0;
        case TL_BOOLEAN: o.push_back(0); put32(o, 1); o.push_back(sv.i != 0 ? 1 : 0); return 0;
        case TL_SMALLINT: put16(o, (int32_t)sv.i); return 0;
        case TL_INTEGER: case TL_SERIAL: put32(o, (int32_t)sv.i); return 0;
        case TL_BIGINT: case TL_BIGSERIAL: st_long8_be2(sv.i, b); o.insert(o.end(), b, b + 8); return 0;
        case TL_INT8: case TL_SERIAL8: {
            qrv_int8_t q;
            int8_from_long8(sv.i, &q);
            int8_store(&q, b);
            o.insert(o.end(), b, b + INT8_STORED_LEN);
            return 0;
        }
        case TL_FLOAT: st_double_ord(sv.d, b, order); o.insert(o.end(), b, b + 8); return 0;
        case TL_SMALLFLOAT: st_float_ord(sv.d, b, order); o.insert(o.end(), b, b + 4); return 0;
        case TL_DATE: {
            int32_t day = 0;
            if (tl_day_from_text(sv.s, &day) != 0) return -1260;
            put32(o, day);
            return 0;
        }
        case TL_DECIMAL: case TL_MONEY: case TL_DATETIME: case TL_INTERVAL: {
            dec_t d;
            int32_t rc2 = c == TL_DECIMAL || c == TL_MONEY ? tl_dec_from_text(sv.s, &d)
                                                            : tl_dtime_from_text(sv.s, ty.length, c == TL_DATETIME, &d);
            if (rc2 != 0) return -1260;
            int32_t n = dec_stored_len(ty.length);
            if (n < 1 || n > DEC_STORED_MAX) return -1260;
            /* a value whose form would read as NULL is refused (-1200) */
            if (int32_t rc3 = dec_store(&d, b, n); rc3 != 0) return rc3;
            o.insert(o.end(), b, b + n);
            return 0;
        }
        default:
            return -1260;
        }
    }

    /* The value of entry r: its data image into o. */
    int32_t value(size_t r, std::vector<uint8_t> &o, int depth)
    {
        if (depth > kDepthMax + 1) return -1260;
        int32_t kind = e[r].type & 0xFF;
        std::vector<size_t> kids = children(r);
        if (kids.empty() || !tl_coll_type(kind)) return -1260;
        // The word in the text must name the declared kind, so LIST{1} is refused for a SET.
        if (t[i].kind != TlToken::WORD || kind_of(t[i].text) != kind) return -1260;
        i++;
        bool row = kind == TL_ROW;
        if (!punct(row ? "(" : "{")) return -1260;
        bool variable = row;
        for (size_t j = r + 1; j < e.size() && e[j].level > e[r].level; j++) {
            int32_t c = code(e[j]);
            variable = variable || c == TL_VARCHAR || c == TL_NVARCHAR || tl_coll_type(c) || c == TL_UDTVAR ||
                       c == TL_UDTFIXED || c == TL_LVARCHAR || c == TL_BOOLEAN;
        }
        std::vector<int32_t> offs;
        const char *close = row ? ")" : "}";
        // The closing mark is looked for before each element, so SET{} ends at once with no
        // elements. After a comma an element must follow, so SET{1,} is refused.
        for (size_t k = 0; !punct(close); k++) {
            if (k > 0 && !punct(",")) return -1260;
            if (row && k >= kids.size()) return -1260;
            const TlCollEntry &x = e[row ? kids[k] : kids[0]];
            // Offsets count from the start of this value's own data, not from the start of the
            // whole image.
            offs.push_back((int32_t)o.size());
            int32_t rc = 0;
            if (!nested(x)) {
                rc = scalar(x, o);
            } else if (null_word()) {
                if ((x.type & TL_NOTNULL) != 0) return -391;
                // A nested NULL is a 16-bit length of 1 followed by the NULL byte 1, with no
                // padding or data.
                o.insert(o.end(), {0, 1, 1});
            } else {
                /* a nested element aligned on the holder's 8-byte grid */
                std::vector<uint8_t> sub;
                // The nested value is built in a buffer of its own with offsets from 0. Those stay
                // valid after copying because the data lands on an 8-byte boundary, where its
                // inner padding comes out the same.
                rc = value(row ? kids[k] : kids[0], sub, depth + 1);
                size_t a = o.size(), m = (a + 3) % 8, pad = m == 0 ? 3 : 11 - m;
                // The element's length has to fit a signed 16-bit word. At pad 8 the nested data
                // may therefore be at most 32767 - 14 = 32753 bytes.
                if (rc == 0 && pad + 6 + sub.size() > 32767) rc = -1260;
                if (rc == 0) {
                    put16(o, (int32_t)(pad + 6 + sub.size()));
                    // The pad - 2 zeros cover the NULL byte, here 0 for a present value, and the
                    // filler up to the boundary. pad is at least 3, so the NULL byte is there even
                    // without filler.
                    o.insert(o.end(), pad - 2, 0);
                    put32(o, 1);
                    put32(o, 0);
                    o.insert(o.end(), sub.begin(), sub.end());
                }
            }
            if (rc != 0) return rc;
            if ((int64_t)o.size() > kImageMax) return -1260;
        }
        if (row && offs.size() != kids.size()) return -1260;
        // Writes the table that TextWriter::value walks backwards: -1, then the offsets from last
        // to first. ROW(1, 2) with an INTEGER and a SMALLINT field has six data bytes followed by
        // -1, 4, 0, which makes 18 bytes.
        if (variable) {
            put32(o, -1);
            for (size_t k = offs.size(); k-- > 0;) put32(o, offs[k]);
        }
        return 0;
    }
};

} // namespace

// Builds a value image from its text and the column's type text. The image is appended to out only
// after the whole text was read, so an error leaves out as it was.
int32_t tl_coll_from_text(const std::string &text, const std::string &type_text, const TlForms &f,
                          std::vector<uint8_t> &out)
{
    std::vector<TlCollEntry> e;
    if (!tl_coll_entries(type_text, &e)) return -1260;
    std::vector<TlToken> t;
    if (!tl_tokenize(text, &t, true)) return -1260;
    // The end token stops the reader on text that breaks off early, and it is the one token that
    // may remain when the value is complete.
    t.push_back(TlToken{TlToken::PUNCT, "", text.size(), 0});
    LitReader r{t, e, f};
    std::vector<uint8_t> data;
    int32_t rc = r.value(0, data, 0);
    if (rc != 0) return rc;
    if (r.i + 1 != t.size()) return -1260;
    put_value_image(e, f.long_names, data, 0, out);
    return 0;
}

// Judges by neighbouring tokens alone, without parsing the statement, and only for the four
// statement kinds named below. "x IN tags" matches because a word follows IN; "x IN (1, 2)" does
// not, because a parenthesis does.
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
