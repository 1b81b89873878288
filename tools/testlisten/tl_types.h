/*
** The test server's column types: the type table of the types it stores,
** their SQLite storage forms, the row images the client unpacks, the input
** values of message 5 and PUT rows, and the conversions between them.
**
** Distrusts the values: every wire value is checked against its type's
** range and its column's length before it is stored, and every stored value
** is read back through its column type's conversion, so a value that SQLite
** holds in another form (a literal that went in as written) still yields a
** well-formed image.
*/
#ifndef TOOLS_TESTLISTEN_TL_TYPES_H
#define TOOLS_TESTLISTEN_TL_TYPES_H

#include <cstdint>
#include <string>
#include <vector>

#include "sqlclient/types/rt_dec.h"

struct sqlite3_stmt;

namespace testlisten
{

class Stream;

/* SQL type codes of the types this server stores. */
enum : int32_t {
    TL_CHAR = 0,
    TL_SMALLINT = 1,
    TL_INTEGER = 2,
    TL_FLOAT = 3,
    TL_SMALLFLOAT = 4,
    TL_DECIMAL = 5,
    TL_SERIAL = 6,
    TL_DATE = 7,
    TL_MONEY = 8,
    TL_DATETIME = 10,
    TL_BYTE = 11,
    TL_TEXT = 12,
    TL_VARCHAR = 13,
    TL_INTERVAL = 14,
    TL_NCHAR = 15,
    TL_NVARCHAR = 16,
    TL_INT8 = 17,
    TL_SERIAL8 = 18,
    TL_UDTVAR = 40,
    TL_UDTFIXED = 41,
    TL_LVARCHAR = 43,
    TL_BOOLEAN = 45,
    TL_BIGINT = 52,
    TL_BIGSERIAL = 53,
    /* BLOB and CLOB columns (this server's codes): they hold a smart large
    ** object's 72-byte handle and go as the fixed opaque type (41) with
    ** extended ids 10 ("blob") and 11 ("clob") */
    TL_SBLOB = 102,
    TL_SCLOB = 103,
};

/* Type word bit: the column is NOT NULL. */
constexpr int32_t TL_NOTNULL = 0x100;
/* Longest row the describe reply's 16-bit row length carries. */
constexpr int32_t TL_ROW_MAX = 32767;
/* LVARCHAR's longest value. */
constexpr int32_t TL_LVARCHAR_MAX = 32739;

/* A column or marker type: SQL type code and length word (CHAR n; VARCHAR
** (r << 8) | m; DECIMAL and MONEY (p << 8) | s, s 255 floating; LVARCHAR
** its maximum; the fixed sizes for the rest). */
struct TlType {
    int32_t type = TL_VARCHAR;
    int32_t length = 255;
    bool notnull = false;
    /* a collection or row type's type text (tl_coll.h), else empty */
    std::string xname;

    TlType() = default;
    /* A type without a type text: {TL_SERIAL, 4, false}. */
    TlType(int32_t type_, int32_t length_, bool notnull_ = false) : type(type_), length(length_), notnull(notnull_) {}
};

/* A column of a result or a marker: its type and name. */
struct TlColumn {
    TlType t;
    std::string name;
};

/* Whether the type goes as an extended type (LVARCHAR, BOOLEAN, BLOB, CLOB). */
bool tl_type_extended(int32_t type);
/* Whether a row of these columns carries its own length: a column goes as
** an extended type (its wire word 19 to 23, 40 or 41), so the client sends
** such rows one 17 (or one 133 entry) each. Under old column records
** (new_records false) an LVARCHAR column is described by its own code 43
** (tl_lvarchar_word), which the client counts as a fixed-length column:
** it alone makes no row carry its own length. */
bool tl_rows_own_lengths(const std::vector<TlColumn> &cols, bool new_records = true);
/* The type word an LVARCHAR column is described with: an opaque type (40)
** named by extended id 1 in new column records; its own code 43 in old
** ones, which carry no extended id, so that a client reads and writes its
** values as LVARCHAR items (a flag byte, a 32-bit length, the bytes). */
inline int32_t tl_lvarchar_word(bool new_records) { return new_records ? 40 : 43; }
/* The extended id of BLOB (10) and CLOB (11) columns, else 0. */
inline int32_t tl_sblob_extid(int32_t type) { return type == TL_SBLOB ? 10 : type == TL_SCLOB ? 11 : 0; }
/* Bytes of the column's image in a row (LVARCHAR counted at 5 plus its
** maximum, BOOLEAN at 6). */
int32_t tl_image_length(const TlType &t);
/* The SQLite column declaration of the type ("INTEGER", "TEXT COLLATE
** RTRIM", ...). */
std::string tl_storage_decl(const TlType &t);
/* The type's name as CREATE TABLE writes it, for the column table. */
std::string tl_type_text(const TlType &t);

/* A value in its SQLite storage form. BYTE and TEXT values are BLOB (the
** bytes in s) or STAGED: pieces kept in the connection's staging table
** under number i (0: not come yet), bytes their size (tl_blob.h). */
struct TlValue {
    enum Kind { NUL, INT, REAL, TEXT, BLOB, STAGED } kind = NUL;
    int64_t i = 0;
    int64_t bytes = 0;
    double d = 0;
    std::string s;

    /* Back to a new value's state, the string's room kept. */
    void reset()
    {
        kind = NUL;
        i = 0;
        bytes = 0;
        d = 0;
        s.clear();
    }
};

/* One input value as it came in message 5 (or a value of a PUT row). */
struct TlWireValue {
    int32_t type = 0;   /* SQL type of the wire type */
    bool null = false;
    int32_t prec = 0;   /* the precision word */
    int64_t i = 0;
    double d = 0;
    dec_t dec{};
    std::string s;

    /* Back to a new value's state, the string's room kept. */
    void reset()
    {
        type = 0;
        null = false;
        prec = 0;
        i = 0;
        d = 0;
        dec = dec_t{};
        s.clear();
    }
};

/* The connection's forms: floats most significant byte first (capability
** byte 1 bit 0x10); new value records with names (byte 0 bit 0x20);
** long identifiers (byte 1 bit 0x20). */
struct TlForms {
    bool float_msb = true;
    bool value_names = true;
    /* collection and row images: name fields of 128 bytes (byte 1 bit
    ** 0x20), else 18 */
    bool long_names = true;
    /* VARCHAR and NVARCHAR images padded to their maximum plus one; false:
    ** the length byte and the bytes only, as a client whose connect
    ** request carried QRV_PAD_VARCHAR=0 reads them */
    bool pad_varchar = true;
};

/* Reads one value of message 5 (wire type, names, indicator, precision,
** value). 0; -201 for a DECIMAL field over 17 bytes or a type this server
** does not read (the value is read past when its length is known); -1 when
** the stream failed or the value cannot be read past (the request is lost). */
int32_t tl_read_wire_value(Stream &s, const TlForms &f, TlWireValue *out);

/* Converts an input value into the storage form of its column's type.
** 0, or the conversion error (-1213 text not a number, -1214 SMALLINT,
** -1215 INTEGER, -1284 INT8 range, -1226 DECIMAL too large, -1204 to -1206
** date fields, -1279 text cut in an ANSI database, -391 NULL into NOT
** NULL). */
int32_t tl_to_storage(const TlWireValue &v, const TlType &t, bool ansi, TlValue *out);

/* Binds a storage value to an SQLite parameter (a STAGED value as a
** zero-filled value of its size, written after the row is in). With kept
** set, a text or blob is bound where it lies, not copied: the caller keeps
** v unchanged until the statement's bindings are replaced or cleared. */
int tl_bind(sqlite3_stmt *st, int index, const TlValue &v, bool kept = false);

/* Whether result column col of st fits its described type t: 0, or the
** range error of a value past it (-1214 SMALLINT, -1215 INTEGER, -1284
** INT8 and BIGINT), such as the REAL SQLite makes of an integer overflow. */
int32_t tl_image_check(const TlType &t, sqlite3_stmt *st, int col);

/* Appends the image of result column col of st, of type t, to out. */
void tl_put_image(std::vector<uint8_t> &out, const TlType &t, sqlite3_stmt *st, int col, const TlForms &f);

/* Reads a column image of type t from a PUT row (at, bytes left) into a
** wire value. Bytes used, or -1 when the row is too short. */
int32_t tl_read_image(const uint8_t *at, int32_t left, const TlType &t, const TlForms &f, TlWireValue *out);

/* ---- PUT rows the quick way ----
** The insert cursor's rows whose columns are all of the common plain kinds
** (character, integer, float, DECIMAL and MONEY, DATE, each sent as a type
** of its own kind) are read from the row image and bound without the
** value records above: a text is bound where it lies in the row, a
** DECIMAL's or DATE's text where the caller keeps room for it. What is
** stored, and every error, is what tl_read_image, tl_to_storage and tl_bind
** give for the same image. */
struct TlQuickColumn {
    enum Kind : uint8_t { NONE, INT, REAL, DEC, DATE, TEXT };
    Kind kind = NONE;     /* NONE: the column goes the general way */
    int32_t sent = 0;     /* the type it is sent as */
    int32_t n = 0;        /* the length of its image */
    int32_t col = 0;      /* the column's type, length word and NOT NULL */
    int32_t length = 0;
    bool notnull = false;
    size_t max = 0;       /* TEXT: the longest text the column keeps */
};
/* One value read from a row image: a text where it lies in the row. */
struct TlQuickValue {
    bool null = false;
    int64_t i = 0;
    double d = 0;
    dec_t dec{};
    const char *p = nullptr;
    size_t len = 0;
};
/* The quick form of a column sent as sent into col (kind NONE when there
** is none). */
TlQuickColumn tl_quick_column(const TlType &sent, const TlType &col);
/* Reads a row image's values of ncols quick columns into out: the bytes
** used, or -1 when the row is too short or a value cannot be read (a bad
** row, as tl_read_image's -1). */
int32_t tl_quick_read(const uint8_t *row, int32_t size, const TlQuickColumn *cols, size_t ncols, const TlForms &f,
                      TlQuickValue *out);
/* Converts value v (read for q) to its storage form and binds it to
** parameter index of ps: 0, or tl_to_storage's error (nothing bound). A
** text stays where it lies and a DECIMAL's or DATE's text is written into
** *room (v's DECIMAL may be rounded): both must stay unchanged until the
** binding is replaced or cleared. */
int32_t tl_quick_bind(sqlite3_stmt *ps, int index, const TlQuickColumn &q, TlQuickValue &v, bool ansi,
                      std::string *room);

/* ---- the decimal and date helpers the conversions use ---- */
/* Plain decimal text (sign, digits, point, digits, optional exponent)
** into a DECIMAL. 0 or -1213. */
int32_t tl_dec_from_text(const std::string &text, dec_t *out);
/* A DECIMAL as plain text: places decimals (-1: its own). */
std::string tl_dec_to_text(const dec_t &d, int32_t places);
/* The same text into *out (replacing what it held, its room kept). */
void tl_dec_text_into(const dec_t &d, int32_t places, std::string *out);
/* Day number (1 is 1900-01-01) from year, month, day: 0 or -1204..-1206. */
int32_t tl_day_from_ymd(int32_t y, int32_t m, int32_t d, int32_t *out);
/* "YYYY-MM-DD" of a day number. */
std::string tl_day_text(int32_t day);
/* The same text into b: its length. */
size_t tl_day_text_into(int32_t day, char (&b)[32]);
/* A date text (YYYY-MM-DD or MM/DD/YYYY) into a day number: 0, -1204 to
** -1206, or -1218 when it is no date. */
int32_t tl_day_from_text(const std::string &text, int32_t *out);
/* Whether q is a qualifier this server takes for a DATETIME (datetime 1)
** or an INTERVAL (0). */
bool tl_qualifier_ok(int32_t q, bool datetime);
/* A DATETIME or INTERVAL text under q (fields in order with their
** separators, an INTERVAL with an optional leading '-') into its digits.
** 0 or -1262 (separator), -1263 (field out of range), -1264 (extra text). */
int32_t tl_dtime_from_text(const std::string &text, int32_t q, bool datetime, dec_t *out);
/* The digits of a DATETIME or INTERVAL under q as the stored text:
** "YYYY-MM-DD HH:MM:SS.FFF" cut to q's fields; an INTERVAL's first field
** zero-padded to its digit count, '-' before a negative span. */
std::string tl_dtime_to_text(const dec_t &d, int32_t q, bool datetime);

} // namespace testlisten

#endif
