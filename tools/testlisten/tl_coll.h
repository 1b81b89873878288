/*
** Collection and row columns of the test server: SET, MULTISET, LIST and
** ROW columns declared by CREATE TABLE (nested to any depth), stored as
** SQLite BLOBs that hold the client's value image byte for byte, their
** type text, the image of a NULL value built from it, and the reading of
** input images.
**
** Distrusts the images: an input image's outer length must agree with the
** lengths inside it (header, type entries, data) before it is stored, a
** stored image must agree with them before it is sent, and nothing is
** allocated by a length read from an image.
*/
#ifndef TOOLS_TESTLISTEN_TL_COLL_H
#define TOOLS_TESTLISTEN_TL_COLL_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/testlisten/tl_errors.h"
#include "tools/testlisten/tl_translate.h"
#include "tools/testlisten/tl_types.h"

struct sqlite3_stmt;

namespace testlisten
{

class Stream;

/* SQL type codes of the collection and row types (23: a collection of
** any kind, as an input value may name it). */
enum : int32_t {
    TL_SET = 19,
    TL_MULTISET = 20,
    TL_LIST = 21,
    TL_ROW = 22,
    TL_COLLECTION = 23,
};

/* Whether type is a collection or row column type (19 to 22). */
bool tl_coll_type(int32_t type);

/* One entry of a type description, in preorder (entry 0 the value's own
** type). */
struct TlCollEntry {
    int32_t seqno = 0, level = 0, parent = 0;
    std::string field;      /* a ROW field's name */
    int32_t field_no = 0;
    int32_t type = 0;       /* type word: code, 0x100 NOT NULL */
    int32_t length = 0;
    int32_t xid = 0;
    int32_t flags = 0;      /* 0x8000: a nested collection or row */
    std::string xname;      /* extended type name (lvarchar, boolean) */
};

/* The parser of a simple column type at t[*i] (CREATE TABLE's). */
typedef TlError (*TlSimpleTypeParser)(const std::vector<TlToken> &t, size_t *i, bool ansi, TlType *out);

/* A collection or row type at t[*i] (SET(type NOT NULL), MULTISET(...),
** LIST(...), ROW(name type, ...)), nested types parsed by the same rule
** and simple ones by simple. 0 and *out (type 19 to 22, xname its type
** text, length the column's length word), entries its type description
** when not null; or -201 (an element without NOT NULL among them). */
TlError tl_coll_column_type(const std::vector<TlToken> &t, size_t *i, bool ansi, TlSimpleTypeParser simple,
                            TlType *out, std::vector<TlCollEntry> *entries = nullptr);

/* The type description of a collection or row column from its type
** text. false when the text does not read as one. */
bool tl_coll_entries(const std::string &type_text, std::vector<TlCollEntry> *out);

/* The value image (length word first) of a NULL value of type t: its type
** description, handle 0, no data, flags 0x04. long_names: name fields of
** 128 bytes, else 18. */
void tl_coll_null_image(const TlType &t, bool long_names, std::vector<uint8_t> &out);

/* Whether the n bytes at p are one value image (length word first) whose
** lengths hold together under the name width: 0 and *kind (entry 0's type
** code, 0 without entries) and *null (flags 0x04 or 0x80000000), or -1. */
int32_t tl_coll_image_check(const uint8_t *p, size_t n, bool long_names, int32_t *kind, bool *null);

/* Whether an input value of wire type low with type name name is a
** collection or row image (19 to 23, or 44 naming SET, MULTISET, LIST or
** ROW). */
bool tl_coll_wire_value(int32_t low, const std::string &name);

/* Reads the value part of such an input value (the image: length word,
** bytes, pad) into out (s the image, length word first; type the kind).
** 0; -554 with the reason in out->s for an image whose lengths do not hold
** together; -1 when the stream failed or the length is negative. */
int32_t tl_coll_read_value(Stream &s, int32_t low, const std::string &name, bool long_names, TlWireValue *out);

/* An input value for a collection or row column of type t: 0 and the BLOB
** (SQL NULL for a NULL image), -1260 for another type or kind. */
int32_t tl_coll_to_storage(const TlWireValue &v, const TlType &t, TlValue *out);

/* Whether result column col of st holds a value image the client can read
** (a BLOB image under the connection's name width, or NULL): 0 or -1260. */
int32_t tl_coll_image_fits(sqlite3_stmt *st, int col, bool long_names);

/* Appends the row image of column col of st: the stored image, or the
** NULL image of t. */
void tl_coll_put_image(std::vector<uint8_t> &out, const TlType &t, sqlite3_stmt *st, int col, bool long_names);

/* Reads a column image from an insert-cursor row (at, left bytes): the
** length word and the image. Bytes used, or -1 when it does not fit or its
** lengths do not hold together. */
int32_t tl_coll_read_image(const uint8_t *at, int32_t left, const TlType &t, bool long_names, TlWireValue *out);

/* The text form of a collection or row value image (length word first,
** n bytes): SET{e,...}, MULTISET{...}, LIST{...} or ROW(f,...), numbers
** as digits, DECIMAL and MONEY with their scale's places, character,
** LVARCHAR, DATE, DATETIME, INTERVAL and BOOLEAN values in single quotes
** (a quote doubled; CHAR without its trailing blanks), a NULL field as
** NULL, nested values in place. Floats are read in the connection's order
** (f). 0 and the text, *null for a NULL value (text empty); -1260 for an
** image whose lengths do not hold together or that holds a type this
** server does not read (an opaque type other than LVARCHAR and BOOLEAN, a
** nested value kept only in the client's memory). */
int32_t tl_coll_text(const uint8_t *p, size_t n, const TlForms &f, std::string *out, bool *null);

/* The value image (length word first) of the collection or row type whose
** type text is type_text, holding the value the text form text gives (as
** tl_coll_text writes it: kind word, braces or parentheses, elements
** separated by commas, strings in single quotes, NULL), each element
** converted to its type as an input value is (floats in the connection's
** order f). 0 and the image appended to out; -1260 for a type text that is
** not a collection or row type, a text that is not a value of that kind
** and shape, a type this server does not write; -391 for a NULL element
** of a NOT NULL type; an element's conversion error (-1213, -1214, ...). */
int32_t tl_coll_from_text(const std::string &text, const std::string &type_text, const TlForms &f,
                          std::vector<uint8_t> &out);

/* Whether the statement's tokens query collection elements (a
** collection-derived table TABLE(...), IN on a column): such queries are
** refused (-554). */
bool tl_coll_element_query(const std::vector<TlToken> &t);

} // namespace testlisten

#endif
