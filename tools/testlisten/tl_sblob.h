/*
** The test server's smart large objects: their storage in each database's
** table _tl_sblob (id, data, flags, estimated size, space; the object is
** the first `size` bytes of `data`, its size in _tl_sblob_size while
** shorter, its bytes in the view _tl_sblob_bytes), the 72-byte
** handle the client keeps for an object, the objects a connection has
** open (its descriptors), and message 97, which reads and writes an open
** object's bytes.
**
** Distrusts the client: a handle is honoured only when its marker and
** check word hold (a keyed hash whose key is kept in the data directory,
** so handles stored in rows outlive the server process) and its object is
** still there; a descriptor only when this connection opened it. Every
** piece length of message 97 is checked against the declared length
** before a byte is written, and nothing is sized in memory by a length
** the client declared: data moves piece by piece through SQLite's
** incremental BLOB I/O.
*/
#ifndef TOOLS_TESTLISTEN_TL_SBLOB_H
#define TOOLS_TESTLISTEN_TL_SBLOB_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/testlisten/tl_errors.h"
#include "tools/testlisten/tl_types.h"

struct sqlite3;

namespace testlisten
{

class Stream;
class TlDataDir;
class TlFaultSwitch;
struct TlSession;

/* The handle's size and marker, the largest piece of message 97, the
** objects one connection may have open, the longest object. */
constexpr int32_t TL_LO_HANDLE = 72;
constexpr uint32_t TL_LO_MARK = 0x544C5342; /* "TLSB" */
constexpr int32_t TL_LO_PIECE = 32000;
constexpr size_t TL_LO_OPEN_MAX = 256;
constexpr int64_t TL_LO_MAX = (int64_t)1 << 30;
/* Longest database name a handle carries. */
constexpr size_t TL_LO_DBNAME = 48;

/* The sqlcode of every large-object failure, and the ISAM codes that name
** the reason (docs/testlisten.md). A refused message 97 answers the ISAM
** code itself as its negative count or total. */
constexpr int32_t TL_LO_SQLCODE = -9810;
enum : int32_t {
    TL_LO_E_HANDLE = -12001,  /* handle unknown or forged */
    TL_LO_E_DESC = -12002,    /* descriptor not open on this connection */
    TL_LO_E_TOOMANY = -12003, /* more than TL_LO_OPEN_MAX open objects */
    TL_LO_E_GONE = -12004,    /* the object is no longer there */
    TL_LO_E_MODE = -12005,    /* not open for reading, or for writing */
    TL_LO_E_ARG = -12006,     /* an argument out of range (offset, whence, spec, name) */
    TL_LO_E_FILE = -12007,    /* a file name refused, or a file that cannot be read or written */
    TL_LO_E_PIECES = -12008,  /* write pieces that do not add up to the declared length */
    TL_LO_E_SIZE = -12009,    /* an object past TL_LO_MAX */
    TL_LO_E_ROUTINE = -12010, /* an unknown routine handle */
    TL_LO_E_CLIENT = -12011,  /* the client refused a file operation */
    TL_LO_E_NODB = -12012,    /* no database open */
};

/* The error reply of a large-object failure. */
inline TlError tl_lo_error(int32_t isam) { return tl_error(TL_LO_SQLCODE, "", isam); }

/* Open modes: read, write, read and write. Other bits are accepted. */
constexpr int32_t TL_LO_RDWR = 0x2, TL_LO_RDONLY = 0x4, TL_LO_WRONLY = 0x8;

/* One object a connection has open. */
struct TlLoOpen {
    std::string db;     /* the database's (folded) name */
    int64_t id = 0;
    int32_t mode = 0;
    int64_t pos = 0;
};

/* A routine call (message 102) whose values and identity are still to
** come; it runs at the request's end. */
struct TlLoCall {
    bool pending = false;
    int32_t handle = 0;
    int32_t count = 0;      /* values 102 announced */
    int32_t info = 0;       /* 104 follows */
    bool got_values = false, got_info = false, bad = false;
    std::vector<TlWireValue> values;
};

/* One connection's large-object state. */
struct TlLoState {
    std::map<int32_t, TlLoOpen> open;   /* by descriptor, 0 to 32,767 */
    int32_t next = 0;
    TlLoCall call;
};

/* The handle's check-word key of the data directory, read from
** DIR/tl_sblob.key or made there once (memory databases: one per
** process). */
void tl_lo_key(const TlDataDir &data, uint64_t key[2]);

/* The handle of object id of database db (at most TL_LO_DBNAME bytes). */
void tl_lo_handle_make(const uint64_t key[2], const std::string &db, int64_t id, uint8_t out[TL_LO_HANDLE]);
/* A handle the client handed back: true with its database and object id
** when its marker and check word hold. */
bool tl_lo_handle_check(const uint64_t key[2], const uint8_t in[TL_LO_HANDLE], std::string *db, int64_t *id);

/* The SQLite schema under which database db is reachable on ss's
** connection ("main", or db attached): 0, or the error. */
TlError tl_lo_schema(TlSession &ss, const std::string &db, std::string *schema);

/* Makes an object in the connection's database with flags, estimated size
** and space, and opens it with mode: its handle and descriptor. */
TlError tl_lo_create(TlSession &ss, int32_t flags, int64_t estbytes, const std::string &space, int32_t mode,
                     uint8_t handle[TL_LO_HANDLE], int32_t *desc);
/* Opens the object a handle names: its descriptor. */
TlError tl_lo_open(TlSession &ss, const uint8_t handle[TL_LO_HANDLE], int32_t mode, int32_t *desc);
/* Checks a handle and finds its object (in *o: its database and id). */
TlError tl_lo_find(TlSession &ss, const uint8_t handle[TL_LO_HANDLE], TlLoOpen *o);
/* The open object of descriptor desc, or null. */
TlLoOpen *tl_lo_desc(TlSession &ss, int32_t desc);
/* The object's size, flags, estimated size and space. */
TlError tl_lo_info(TlSession &ss, const TlLoOpen &o, int64_t *size, int32_t *flags, int64_t *estbytes,
                   std::string *space);
/* Sets an object's flags and estimated size. */
TlError tl_lo_alter(TlSession &ss, const TlLoOpen &o, int32_t flags, int64_t estbytes);
/* Makes the object size bytes long, its first bytes kept, the rest zero.
** A value too short is copied into one twice as long (or size, when
** longer), so that an object grown write by write is copied a
** logarithmic number of times. */
TlError tl_lo_resize(TlSession &ss, const TlLoOpen &o, int64_t size);
/* Reads n bytes at off into buf (the caller holds n bytes). */
TlError tl_lo_read_at(TlSession &ss, const TlLoOpen &o, int64_t off, uint8_t *buf, int32_t n);
/* Writes n bytes at off (inside the object's size). */
TlError tl_lo_write_at(TlSession &ss, const TlLoOpen &o, int64_t off, const uint8_t *buf, int32_t n);

/* Message 97 after its code: an open object's bytes read or written, and
** its reply gathered (the request's 12 follows). false when the stream
** cannot be read in step any more. */
bool tl_lo_transfer(Stream &s, TlSession &ss, bool run);

} // namespace testlisten

#endif
