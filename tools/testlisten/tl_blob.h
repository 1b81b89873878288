/*
** The test server's BYTE and TEXT values: the 56-byte descriptor a row
** carries in place of such a value, the pieces (message 39) in which the
** values travel both ways, the staging of an input value's pieces until
** its statement runs, and the SELECT text that lets a row be described
** without loading its value.
**
** Distrusts the client: a descriptor it hands back is honoured only when
** its check word (a keyed hash with a secret of this process and of the
** session) holds and its row is still there, never as another row's data;
** every piece length is checked before use, a value past 1 GiB is read
** past and refused, and nothing is sized by a length the client declared.
** Values move piece by piece through SQLite's incremental BLOB I/O.
*/
#ifndef TOOLS_TESTLISTEN_TL_BLOB_H
#define TOOLS_TESTLISTEN_TL_BLOB_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/testlisten/tl_errors.h"
#include "tools/testlisten/tl_types.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_blob;

namespace testlisten
{

class Stream;

/* The descriptor's size, the largest piece this server sends, the
** largest value it stores (SQLite's length limit) and the descriptor's
** marker at offset 0. */
constexpr int32_t TL_BLOB_DESC = 56;
constexpr int32_t TL_BLOB_PIECE = 1024;
constexpr int64_t TL_BLOB_MAX = (int64_t)1 << 30;
constexpr int32_t TL_BLOB_MARK = 0x5442;
/* Sources one session numbers (the descriptor's 16-bit field at 2). */
constexpr size_t TL_BLOB_SOURCES_MAX = 32767;

/* SipHash-2-4 of n bytes at m under key: the check word of descriptors
** and large-object handles. */
uint64_t tl_keyed_hash(const uint64_t key[2], const uint8_t *m, size_t n);

/* A column whose values a session described: the database's name ("" for
** the connection's TEMP tables), the table, the column, its catalogue
** numbers. */
struct TlBlobSource {
    std::string db;
    std::string table;
    std::string column;
    int32_t tabid = 0;
    int32_t colno = 0;
};

/* One session's BYTE and TEXT state. */
struct TlBlobState {
    TlBlobState();
    uint64_t key[2];                    /* the check word's key: process secret and session */
    std::vector<TlBlobSource> sources;  /* numbered from 1 in descriptors */
    int64_t next_stage = 1;             /* staged input values */
    bool stage_table = false;
    /* The value the last 38 read, kept open while 38s follow one another
    ** (tl_blob_let_go closes it before any other message): the next one
    ** moves it to its row instead of opening the value anew. */
    sqlite3_blob *held = nullptr;
    sqlite3 *held_db = nullptr;
    int32_t held_source = 0;
    std::string held_schema;
};

/* A BYTE or TEXT column of a SELECT's result. */
struct TlBlobColumn {
    int32_t col = 0;        /* the described column */
    int32_t source = 0;     /* index into TlBlobState::sources + 1 */
    int32_t rowid_col = 0;  /* the hidden result column holding the row's rowid */
    bool type_only = false; /* the described column holds a BLOB's length or typeof(value), not the value */
};

/* The descriptor of a value: source's row rowid holding size bytes; a
** NULL value's descriptor is zero but for flag 0x01. */
void tl_blob_descriptor(const TlBlobState &b, int32_t source, int64_t rowid, int64_t size, bool null,
                        uint8_t out[TL_BLOB_DESC]);
/* A descriptor the client handed back: true with its source (1 to the
** session's count) and rowid when its marker and check word hold. */
bool tl_blob_descriptor_check(const TlBlobState &b, const uint8_t in[TL_BLOB_DESC], int32_t *source, int64_t *rowid);

/* The SQLite schema a source's database has on this connection now
** (connection_db: the connection's own database; attached: the databases
** attached to it): "main", "temp", the attached name, or "" when it is no
** longer reachable. */
std::string tl_blob_schema(const TlBlobSource &src, const std::string &connection_db,
                           const std::vector<std::string> &attached);

/* Prepares a SELECT whose described columns cols hold BYTE or TEXT
** columns: for each, its source (registered in b), and the text *ps runs
** now: every such item that names a column read as "CASE typeof(item)
** WHEN 'blob' THEN length(item) ELSE typeof(item) END" (a BLOB's length,
** else the type's name), so that stepping never loads the value, and the
** source row's rowid added as a
** hidden result column after the described ones. sql is the prepared
** statement's text; *ps is finalized and replaced. 0, or -554 for a BYTE
** or TEXT item that is no table's column. */
TlError tl_blob_select(sqlite3 *db, const std::string &connection_db, TlBlobState &b, const std::string &sql,
                       const std::vector<TlColumn> &cols, sqlite3_stmt **ps, std::vector<TlBlobColumn> *out);

/* The row image (descriptor) of BYTE or TEXT column c of the row ps
** stands on. live: ps is the statement tl_blob_select made, stepped just
** now (not a copy kept for a scroll or hold cursor), so that a BLOB's
** length it read is the stored value's; otherwise the size is read from
** the row. */
void tl_blob_image(sqlite3 *db, const std::string &connection_db, const std::vector<std::string> &attached,
                   const TlBlobState &b, const TlBlobColumn &c, sqlite3_stmt *ps, bool live,
                   std::vector<uint8_t> &out);

/* How the pieces of one input value ended. */
enum TlPiecesEnd {
    TL_PIECES_DONE,     /* the empty piece */
    TL_PIECES_GAVE_UP,  /* message 40: the client gave the value up */
    TL_PIECES_BROKEN,   /* another code or a negative length: the request is lost */
};

/* Reads the pieces of one input value, each message 39, to its empty
** piece. With db, they are staged as a new value (*stage its number,
** *size its bytes); a value past TL_BLOB_MAX is read past and *too_big
** set. Without db they are only read past. */
TlPiecesEnd tl_blob_read_value(Stream &s, sqlite3 *db, TlBlobState &b, int64_t *stage, int64_t *size, bool *too_big);

/* Writes staged value stage into schema.table.column of row rowid, which
** holds a zero-filled value of its size: SQLite's result. */
int tl_blob_write_staged(sqlite3 *db, const std::string &schema, const std::string &table, const std::string &column,
                         int64_t rowid, int64_t stage);
/* Binds staged value stage whole to parameter index of st (for a
** statement whose row is not known before it runs): SQLite's result. */
int tl_blob_bind_staged(sqlite3 *db, sqlite3_stmt *st, int index, int64_t stage);
/* Forgets staged values. */
void tl_blob_drop_staged(sqlite3 *db, const std::vector<int64_t> &stages);

/* Sends the value a descriptor names as pieces of at most TL_BLOB_PIECE
** bytes and the empty piece, flushing the reply as it goes: 0, or -554
** "unknown BYTE/TEXT descriptor" (nothing sent) when the check fails or
** the row is gone. A read failing part-way ends the value with its empty
** piece and answers -554. */
TlError tl_blob_send(Stream &s, sqlite3 *db, const std::string &connection_db, const std::vector<std::string> &attached,
                     TlBlobState &b, const uint8_t desc[TL_BLOB_DESC]);

/* Closes the value tl_blob_send kept open, if any: before every message
** but 38, and when the session stops serving. */
void tl_blob_let_go(TlBlobState &b);

} // namespace testlisten

#endif
