/*
** The test server's smart large objects (tl_sblob.h): the table
** _tl_sblob of each database, the handle's check word with its key kept
** in the data directory, a connection's open objects, and message 97.
**
** An object's bytes are the first `size` bytes of its row's `data`, its
** size kept in _tl_sblob_size only while it is shorter than that stored
** value (no row there: the whole value), so that growing or shrinking it
** never rewrites its row: SQLite rewrites a whole record, overflow pages
** and all, when one of its columns changes. The view _tl_sblob_bytes gives
** each object's bytes to readers of the database file. A value's length
** cannot change in place either, so an object that outgrows its stored
** value is copied, piece by piece through two incremental BLOB handles,
** into a new row twice as long (or as long as the write needs); the bytes
** past its size are always zero, so growing inside the stored value is a
** new size alone. An object written extent by extent, each through its
** own open, write and close, is so copied a logarithmic number of times,
** not once per write. A shrinking object keeps its stored value and has
** the bytes it loses set to zero. The resize and the write that needed it
** run in one savepoint, so a refused write leaves the object as it was.
*/
#include "tools/testlisten/tl_sblob.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>

#include "sqlclient/types/rt_int8.h"
#include "tools/testlisten/tl_blob.h"
#include "tools/testlisten/tl_inject.h"
#include "tools/testlisten/tl_session.h"
#include "tools/testlisten/tl_sql.h"
#include "tools/testlisten/tl_stream.h"

namespace testlisten
{

namespace
{

void put_be(uint8_t *p, uint64_t v, int n)
{
    for (int k = n - 1; k >= 0; k--, v >>= 8) p[k] = (uint8_t)v;
}

uint64_t get_be(const uint8_t *p, int n)
{
    uint64_t v = 0;
    for (int k = 0; k < n; k++) v = (v << 8) | p[k];
    return v;
}

void random_key(uint64_t key[2])
{
    std::random_device rd;
    for (int k = 0; k < 2; k++) key[k] = ((uint64_t)rd() << 32) ^ rd();
}

/* Reads 16 key bytes from path: false when it cannot. */
bool read_key(const std::string &path, uint64_t key[2])
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t b[16];
    ssize_t n = read(fd, b, sizeof b);
    close(fd);
    if (n != (ssize_t)sizeof b) return false;
    key[0] = get_be(b, 8);
    key[1] = get_be(b + 8, 8);
    return true;
}

/* Writes a new key to path whole: into a file of its own first, then
** linked into place, so that two servers starting on one directory end
** with the one key the first link made. */
void make_key(const std::string &path)
{
    static std::atomic<int> count{0};
    std::string tmp = path + "." + std::to_string(getpid()) + "." + std::to_string(count++);
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    uint64_t key[2];
    random_key(key);
    uint8_t b[16];
    put_be(b, key[0], 8);
    put_be(b + 8, key[1], 8);
    bool ok = write(fd, b, sizeof b) == (ssize_t)sizeof b && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok) (void)link(tmp.c_str(), path.c_str());
    unlink(tmp.c_str());
}

std::string quoted(const std::string &name)
{
    std::string q = "\"";
    for (char c : name) {
        q += c;
        if (c == '"') q += '"';
    }
    return q + "\"";
}

/* A prepared statement on ss's handle, finalized when it goes. */
struct Stmt {
    sqlite3_stmt *ps = nullptr;
    int rc = SQLITE_OK;
    Stmt(sqlite3 *db, const std::string &sql) { rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &ps, nullptr); }
    ~Stmt() { sqlite3_finalize(ps); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
};

/* A savepoint of its own, rolled back unless released. */
struct Savepoint {
    sqlite3 *db;
    bool open = false;
    explicit Savepoint(sqlite3 *d) : db(d) { open = tl_exec(db, "SAVEPOINT _tl_lo") == SQLITE_OK; }
    bool release()
    {
        if (!open) return false;
        open = false;
        return tl_exec(db, "RELEASE _tl_lo") == SQLITE_OK;
    }
    ~Savepoint()
    {
        if (!open) return;
        tl_exec(db, "ROLLBACK TO _tl_lo");
        tl_exec(db, "RELEASE _tl_lo");
    }
};

/* The object's row through an incremental BLOB handle. */
struct Blob {
    sqlite3_blob *h = nullptr;
    int rc = SQLITE_OK;
    Blob(sqlite3 *db, const std::string &schema, int64_t id, bool write)
    {
        rc = sqlite3_blob_open(db, schema.c_str(), "_tl_sblob", "data", id, write ? 1 : 0, &h);
        if (rc != SQLITE_OK) {
            sqlite3_blob_close(h);
            h = nullptr;
        }
    }
    ~Blob() { sqlite3_blob_close(h); }
    Blob(const Blob &) = delete;
    Blob &operator=(const Blob &) = delete;
};

int32_t new_desc(TlLoState &lo)
{
    for (int32_t k = 0; k <= 32767; k++) {
        int32_t d = (lo.next + k) & 0x7FFF;
        if (lo.open.count(d) == 0) {
            lo.next = (d + 1) & 0x7FFF;
            return d;
        }
    }
    return -1;
}

bool can_read(int32_t mode) { return (mode & (TL_LO_RDWR | TL_LO_RDONLY)) != 0 || (mode & TL_LO_WRONLY) == 0; }
bool can_write(int32_t mode) { return (mode & (TL_LO_RDWR | TL_LO_WRONLY)) != 0; }

/* The position a seek names: whence 0 from the start, 1 from the current
** position, 2 from the end. -1 when out of range. */
int64_t seek_pos(int64_t cur, int64_t size, int64_t off, int32_t whence)
{
    int64_t base = whence == 0 ? 0 : whence == 1 ? cur : whence == 2 ? size : -1;
    if (base < 0 || off > TL_LO_MAX || off < -TL_LO_MAX) return -1;
    int64_t p = base + off;
    return p < 0 || p > TL_LO_MAX ? -1 : p;
}

/* An object's size, over objects_from's s and z. */
#define OBJECT_SIZE "coalesce(z.size, length(s.data))"

/* The objects (s) with their sizes (z) of the schema named by prefix
** (a quoted name and '.', or empty for the statement's own). */
std::string objects_from(const std::string &prefix)
{
    return " FROM " + prefix + "_tl_sblob s LEFT JOIN " + prefix + "_tl_sblob_size z ON z.id = s.id";
}

/* The table of sizes and the view of the objects' bytes beside schema's
** _tl_sblob, made at the first create or open (also where objects were
** made before them): SQLITE_OK, or SQLite's code. */
int size_tables(sqlite3 *db, const std::string &schema)
{
    std::string q = quoted(schema) + ".";
    return tl_exec(db, "CREATE TABLE IF NOT EXISTS " + q + "_tl_sblob_size(id INTEGER PRIMARY KEY, size INTEGER NOT NULL);"
                       "CREATE VIEW IF NOT EXISTS " + q + "_tl_sblob_bytes AS SELECT s.id AS id, substr(s.data, 1, "
                       OBJECT_SIZE ") AS data" + objects_from(""));
}

/* Object id's size and the length of its stored value. */
TlError object_size(TlSession &ss, const std::string &schema, int64_t id, int64_t *size, int64_t *stored)
{
    Stmt q(ss.db, "SELECT " OBJECT_SIZE ", length(s.data)" + objects_from(quoted(schema) + ".") + " WHERE s.id = ?");
    if (q.rc != SQLITE_OK) return tl_lo_error(TL_LO_E_GONE);
    sqlite3_bind_int64(q.ps, 1, id);
    int rc = sqlite3_step(q.ps);
    if (rc == SQLITE_DONE) return tl_lo_error(TL_LO_E_GONE);
    if (rc != SQLITE_ROW) return tl_error_from_sqlite(ss.db, rc);
    *size = sqlite3_column_int64(q.ps, 0);
    *stored = sqlite3_column_int64(q.ps, 1);
    return TlError();
}

/* Gives object id a stored value of `stored` zero bytes with its first
** `keep` bytes copied in: a new row when there is something to keep (the
** old one deleted and the new one given its id), else the value replaced
** in its own row. In the caller's savepoint. */
TlError new_stored_value(TlSession &ss, const std::string &schema, int64_t id, int64_t keep, int64_t stored)
{
    std::string table = quoted(schema) + "._tl_sblob";
    int rc = SQLITE_OK;
    if (keep == 0) {
        Stmt up(ss.db, "UPDATE " + table + " SET data = zeroblob(?) WHERE id = ?");
        if (up.rc != SQLITE_OK) return tl_error_from_sqlite(ss.db, up.rc);
        sqlite3_bind_int64(up.ps, 1, stored);
        sqlite3_bind_int64(up.ps, 2, id);
        if ((rc = sqlite3_step(up.ps)) != SQLITE_DONE) return tl_error_from_sqlite(ss.db, rc);
        return sqlite3_changes(ss.db) == 1 ? TlError() : tl_lo_error(TL_LO_E_GONE);
    }
    Stmt ins(ss.db, "INSERT INTO " + table + "(data, flags, estbytes, space) SELECT zeroblob(?), flags, estbytes, space"
                    " FROM " + table + " WHERE id = ?");
    if (ins.rc != SQLITE_OK) return tl_error_from_sqlite(ss.db, ins.rc);
    sqlite3_bind_int64(ins.ps, 1, stored);
    sqlite3_bind_int64(ins.ps, 2, id);
    if ((rc = sqlite3_step(ins.ps)) != SQLITE_DONE) return tl_error_from_sqlite(ss.db, rc);
    int64_t fresh = sqlite3_last_insert_rowid(ss.db);
    {
        Blob from(ss.db, schema, id, false), to(ss.db, schema, fresh, true);
        if (from.h == nullptr || to.h == nullptr) return tl_error_from_sqlite(ss.db, from.h == nullptr ? from.rc : to.rc);
        std::vector<uint8_t> buf((size_t)TL_LO_PIECE);
        for (int64_t at = 0; at < keep; at += TL_LO_PIECE) {
            int n = (int)std::min<int64_t>(TL_LO_PIECE, keep - at);
            rc = sqlite3_blob_read(from.h, buf.data(), n, (int)at);
            if (rc == SQLITE_OK) rc = sqlite3_blob_write(to.h, buf.data(), n, (int)at);
            if (rc != SQLITE_OK) return tl_error_from_sqlite(ss.db, rc);
        }
    }
    Stmt del(ss.db, "DELETE FROM " + table + " WHERE id = ?");
    Stmt mv(ss.db, "UPDATE " + table + " SET id = ? WHERE id = ?");
    if (del.rc != SQLITE_OK || mv.rc != SQLITE_OK) return tl_error_from_sqlite(ss.db, sqlite3_errcode(ss.db));
    sqlite3_bind_int64(del.ps, 1, id);
    sqlite3_bind_int64(mv.ps, 1, id);
    sqlite3_bind_int64(mv.ps, 2, fresh);
    if ((rc = sqlite3_step(del.ps)) != SQLITE_DONE || (rc = sqlite3_step(mv.ps)) != SQLITE_DONE)
        return tl_error_from_sqlite(ss.db, rc);
    return TlError();
}

/* Records object id's size: a row of _tl_sblob_size while it is shorter
** than its stored value, none when it is the whole value. */
TlError set_size(TlSession &ss, const std::string &schema, int64_t id, int64_t size, int64_t stored)
{
    std::string table = quoted(schema) + "._tl_sblob_size";
    Stmt up(ss.db, size == stored ? "DELETE FROM " + table + " WHERE id = ?"
                                  : "INSERT OR REPLACE INTO " + table + "(id, size) VALUES (?, ?)");
    if (up.rc != SQLITE_OK) return tl_error_from_sqlite(ss.db, up.rc);
    sqlite3_bind_int64(up.ps, 1, id);
    if (size != stored) sqlite3_bind_int64(up.ps, 2, size);
    int rc = sqlite3_step(up.ps);
    return rc == SQLITE_DONE ? TlError() : tl_error_from_sqlite(ss.db, rc);
}

} // namespace

void tl_lo_key(const TlDataDir &data, uint64_t key[2])
{
    static std::mutex mu;
    static std::map<std::string, std::array<uint64_t, 2>> keys;
    std::lock_guard<std::mutex> lock(mu);
    std::string where = data.memory() ? std::string() : data.dir();
    auto it = keys.find(where);
    if (it == keys.end()) {
        std::array<uint64_t, 2> k{};
        std::string path = data.dir() + "/tl_sblob.key";
        if (data.memory() || (!read_key(path, k.data()) && (make_key(path), !read_key(path, k.data()))))
            random_key(k.data());
        it = keys.emplace(where, k).first;
    }
    key[0] = it->second[0];
    key[1] = it->second[1];
}

void tl_lo_handle_make(const uint64_t key[2], const std::string &db, int64_t id, uint8_t out[TL_LO_HANDLE])
{
    memset(out, 0, TL_LO_HANDLE);
    put_be(out, TL_LO_MARK, 4);
    memcpy(out + 4, db.data(), std::min(db.size(), TL_LO_DBNAME));
    put_be(out + 52, (uint64_t)id, 8);
    put_be(out + 60, tl_keyed_hash(key, out, 60), 8);
}

bool tl_lo_handle_check(const uint64_t key[2], const uint8_t in[TL_LO_HANDLE], std::string *db, int64_t *id)
{
    if (get_be(in, 4) != TL_LO_MARK || get_be(in + 68, 4) != 0) return false;
    if (get_be(in + 60, 8) != tl_keyed_hash(key, in, 60)) return false;
    size_t n = 0;
    while (n < TL_LO_DBNAME && in[4 + n] != 0) n++;
    std::string name((const char *)in + 4, n);
    std::string folded;
    if (!TlDataDir::fold_name(name, &folded) || folded != name) return false;
    *db = name;
    *id = (int64_t)get_be(in + 52, 8);
    return true;
}

TlError tl_lo_schema(TlSession &ss, const std::string &db, std::string *schema)
{
    if (ss.db == nullptr) return tl_lo_error(TL_LO_E_NODB);
    if (db == ss.dbname) {
        *schema = "main";
        return TlError();
    }
    TlError e = ss.attach({db});
    if (e.sqlcode == -329) return tl_lo_error(TL_LO_E_GONE);
    if (e.sqlcode != 0) return e;
    *schema = db;
    return TlError();
}

TlLoOpen *tl_lo_desc(TlSession &ss, int32_t desc)
{
    auto it = ss.lo.open.find(desc);
    return it == ss.lo.open.end() ? nullptr : &it->second;
}

TlError tl_lo_create(TlSession &ss, int32_t flags, int64_t estbytes, const std::string &space, int32_t mode,
                     uint8_t handle[TL_LO_HANDLE], int32_t *desc)
{
    if (ss.db == nullptr) return tl_lo_error(TL_LO_E_NODB);
    if (ss.dbname.size() > TL_LO_DBNAME) return tl_lo_error(TL_LO_E_ARG);
    if (ss.lo.open.size() >= TL_LO_OPEN_MAX) return tl_lo_error(TL_LO_E_TOOMANY);
    int rc = tl_exec(ss.db, "CREATE TABLE IF NOT EXISTS main._tl_sblob(id INTEGER PRIMARY KEY, data BLOB NOT NULL,"
                            " flags INTEGER NOT NULL, estbytes INTEGER NOT NULL, space TEXT NOT NULL)");
    if (rc == SQLITE_OK) rc = size_tables(ss.db, "main");
    if (rc != SQLITE_OK) return tl_error_from_sqlite(ss.db, rc);
    Stmt ins(ss.db, "INSERT INTO main._tl_sblob(data, flags, estbytes, space) VALUES (zeroblob(0), ?, ?, ?)");
    if (ins.rc != SQLITE_OK) return tl_error_from_sqlite(ss.db, ins.rc);
    sqlite3_bind_int(ins.ps, 1, flags);
    sqlite3_bind_int64(ins.ps, 2, estbytes);
    sqlite3_bind_text(ins.ps, 3, space.c_str(), (int)space.size(), SQLITE_TRANSIENT);
    rc = sqlite3_step(ins.ps);
    if (rc != SQLITE_DONE) return tl_error_from_sqlite(ss.db, rc);
    TlLoOpen o;
    o.db = ss.dbname;
    o.id = sqlite3_last_insert_rowid(ss.db);
    /* a size left by an object of this id deleted outside the server */
    TlError e = set_size(ss, "main", o.id, 0, 0);
    if (e.sqlcode != 0) return e;
    o.mode = mode;
    uint64_t key[2];
    tl_lo_key(*ss.cfg.data, key);
    tl_lo_handle_make(key, o.db, o.id, handle);
    *desc = new_desc(ss.lo);
    ss.lo.open[*desc] = o;
    return TlError();
}

TlError tl_lo_find(TlSession &ss, const uint8_t handle[TL_LO_HANDLE], TlLoOpen *o)
{
    uint64_t key[2];
    tl_lo_key(*ss.cfg.data, key);
    if (!tl_lo_handle_check(key, handle, &o->db, &o->id)) return tl_lo_error(TL_LO_E_HANDLE);
    std::string schema;
    TlError e = tl_lo_schema(ss, o->db, &schema);
    if (e.sqlcode != 0) return e;
    Stmt q(ss.db, "SELECT 1 FROM " + quoted(schema) + "._tl_sblob WHERE id = ?");
    if (q.rc != SQLITE_OK) return tl_lo_error(TL_LO_E_GONE); /* no object was ever made there */
    int made = size_tables(ss.db, schema);
    if (made != SQLITE_OK) return tl_error_from_sqlite(ss.db, made);
    sqlite3_bind_int64(q.ps, 1, o->id);
    int rc = sqlite3_step(q.ps);
    if (rc == SQLITE_DONE) return tl_lo_error(TL_LO_E_GONE);
    if (rc != SQLITE_ROW) return tl_error_from_sqlite(ss.db, rc);
    return TlError();
}

TlError tl_lo_open(TlSession &ss, const uint8_t handle[TL_LO_HANDLE], int32_t mode, int32_t *desc)
{
    TlLoOpen o;
    TlError e = tl_lo_find(ss, handle, &o);
    if (e.sqlcode != 0) return e;
    if (ss.lo.open.size() >= TL_LO_OPEN_MAX) return tl_lo_error(TL_LO_E_TOOMANY);
    o.mode = mode;
    *desc = new_desc(ss.lo);
    ss.lo.open[*desc] = o;
    return TlError();
}

TlError tl_lo_info(TlSession &ss, const TlLoOpen &o, int64_t *size, int32_t *flags, int64_t *estbytes,
                   std::string *space)
{
    std::string schema;
    TlError e = tl_lo_schema(ss, o.db, &schema);
    if (e.sqlcode != 0) return e;
    Stmt q(ss.db, "SELECT " OBJECT_SIZE ", s.flags, s.estbytes, s.space" + objects_from(quoted(schema) + ".") +
                      " WHERE s.id = ?");
    if (q.rc != SQLITE_OK) return tl_lo_error(TL_LO_E_GONE);
    sqlite3_bind_int64(q.ps, 1, o.id);
    int rc = sqlite3_step(q.ps);
    if (rc == SQLITE_DONE) return tl_lo_error(TL_LO_E_GONE);
    if (rc != SQLITE_ROW) return tl_error_from_sqlite(ss.db, rc);
    *size = sqlite3_column_int64(q.ps, 0);
    *flags = sqlite3_column_int(q.ps, 1);
    *estbytes = sqlite3_column_int64(q.ps, 2);
    const unsigned char *t = sqlite3_column_text(q.ps, 3);
    *space = t != nullptr ? (const char *)t : "";
    return TlError();
}

TlError tl_lo_alter(TlSession &ss, const TlLoOpen &o, int32_t flags, int64_t estbytes)
{
    std::string schema;
    TlError e = tl_lo_schema(ss, o.db, &schema);
    if (e.sqlcode != 0) return e;
    Stmt u(ss.db, "UPDATE " + quoted(schema) + "._tl_sblob SET flags = ?, estbytes = ? WHERE id = ?");
    if (u.rc != SQLITE_OK) return tl_lo_error(TL_LO_E_GONE);
    sqlite3_bind_int(u.ps, 1, flags);
    sqlite3_bind_int64(u.ps, 2, estbytes);
    sqlite3_bind_int64(u.ps, 3, o.id);
    int rc = sqlite3_step(u.ps);
    if (rc != SQLITE_DONE) return tl_error_from_sqlite(ss.db, rc);
    return sqlite3_changes(ss.db) == 1 ? TlError() : tl_lo_error(TL_LO_E_GONE);
}

TlError tl_lo_resize(TlSession &ss, const TlLoOpen &o, int64_t size)
{
    if (size < 0 || size > TL_LO_MAX) return tl_lo_error(TL_LO_E_SIZE);
    std::string schema;
    TlError e = tl_lo_schema(ss, o.db, &schema);
    if (e.sqlcode != 0) return e;
    Savepoint sp(ss.db);
    if (!sp.open) return tl_error_from_sqlite(ss.db, sqlite3_errcode(ss.db));
    int64_t old = 0, stored = 0;
    if ((e = object_size(ss, schema, o.id, &old, &stored)).sqlcode != 0) return e;
    if (old == size) return sp.release() ? TlError() : tl_error_from_sqlite(ss.db, sqlite3_errcode(ss.db));
    int rc = SQLITE_OK;
    if (size < old) {
        /* the bytes cut off become zero: growing again reads them so */
        Blob b(ss.db, schema, o.id, true);
        if (b.h == nullptr) return tl_lo_error(TL_LO_E_GONE);
        std::vector<uint8_t> zero((size_t)std::min<int64_t>(TL_LO_PIECE, old - size), 0);
        for (int64_t at = size; at < old && rc == SQLITE_OK; at += TL_LO_PIECE)
            rc = sqlite3_blob_write(b.h, zero.data(), (int)std::min<int64_t>(TL_LO_PIECE, old - at), (int)at);
        if (rc != SQLITE_OK) return tl_error_from_sqlite(ss.db, rc);
    } else if (size > stored) {
        /* twice the old, but never past what SQLite holds in one value */
        int64_t most = std::min<int64_t>(TL_LO_MAX, sqlite3_limit(ss.db, SQLITE_LIMIT_LENGTH, -1));
        stored = std::max<int64_t>(size, std::min<int64_t>(2 * stored, most));
        if ((e = new_stored_value(ss, schema, o.id, old, stored)).sqlcode != 0) return e;
    }
    if ((e = set_size(ss, schema, o.id, size, stored)).sqlcode != 0) return e;
    return sp.release() ? TlError() : tl_error_from_sqlite(ss.db, sqlite3_errcode(ss.db));
}

namespace
{

/* n bytes at off of object o read into, or written from, buf. */
TlError blob_io(TlSession &ss, const TlLoOpen &o, int64_t off, uint8_t *in, const uint8_t *out, int32_t n)
{
    std::string schema;
    TlError e = tl_lo_schema(ss, o.db, &schema);
    if (e.sqlcode != 0) return e;
    int64_t size = 0, stored = 0;
    if ((e = object_size(ss, schema, o.id, &size, &stored)).sqlcode != 0) return e;
    if (off < 0 || n < 0 || off > size - n) return tl_lo_error(TL_LO_E_ARG);
    Blob b(ss.db, schema, o.id, out != nullptr);
    if (b.h == nullptr) return tl_lo_error(TL_LO_E_GONE);
    int rc = out != nullptr ? sqlite3_blob_write(b.h, out, n, (int)off) : sqlite3_blob_read(b.h, in, n, (int)off);
    return rc == SQLITE_OK ? TlError() : tl_error_from_sqlite(ss.db, rc);
}

} // namespace

TlError tl_lo_read_at(TlSession &ss, const TlLoOpen &o, int64_t off, uint8_t *buf, int32_t n)
{
    return blob_io(ss, o, off, buf, nullptr, n);
}

TlError tl_lo_write_at(TlSession &ss, const TlLoOpen &o, int64_t off, const uint8_t *buf, int32_t n)
{
    return blob_io(ss, o, off, nullptr, buf, n);
}

namespace
{

/* The code a refused transfer answers: the ISAM code of a large-object
** failure, else a code of ours for an SQLite failure. */
int32_t refusal(const TlError &e) { return e.sqlcode == TL_LO_SQLCODE ? e.isam : TL_LO_E_FILE; }

/* Where a transfer starts on object o: its position, or the seek's. */
TlError start_pos(TlSession &ss, const TlLoOpen &o, bool seek, int64_t off, int32_t whence, int64_t *pos,
                  int64_t *size)
{
    int32_t flags = 0;
    int64_t est = 0;
    std::string space;
    TlError e = tl_lo_info(ss, o, size, &flags, &est, &space);
    if (e.sqlcode != 0) return e;
    *pos = seek ? seek_pos(o.pos, *size, off, whence) : o.pos;
    return *pos < 0 ? tl_lo_error(TL_LO_E_ARG) : TlError();
}

/* Operations 2 and 3: the pieces read, written from pos; *count the
** reply's count (negative: the refusal) and *partial the bytes kept. */
bool write_pieces(Stream &s, TlSession &ss, TlLoOpen *o, TlError e, int64_t pos, int64_t size, int32_t length,
                  int32_t *count, int64_t *partial)
{
    int64_t limit = length;
    int32_t fault = 0;
    int64_t fault_bytes = 0;
    if (e.sqlcode == 0 && (int64_t)length > TL_LO_MAX - pos) e = tl_lo_error(TL_LO_E_SIZE);
    if (e.sqlcode == 0 && ss.cfg.faults != nullptr && ss.cfg.faults->take_lowrite(&fault_bytes, &fault)) {
        ss.cfg.say("  fault: LOWRITE %lld %d", (long long)fault_bytes, fault);
        limit = std::min<int64_t>(fault_bytes, length);
    }
    std::unique_ptr<Savepoint> sp;
    std::unique_ptr<Blob> blob;
    std::string schema;
    if (e.sqlcode == 0) {
        sp = std::make_unique<Savepoint>(ss.db);
        if (!sp->open) e = tl_error_from_sqlite(ss.db, sqlite3_errcode(ss.db));
    }
    if (e.sqlcode == 0 && pos + limit > size) e = tl_lo_resize(ss, *o, pos + limit);
    if (e.sqlcode == 0) e = tl_lo_schema(ss, o->db, &schema);
    if (e.sqlcode == 0) {
        blob = std::make_unique<Blob>(ss.db, schema, o->id, true);
        if (blob->h == nullptr) e = tl_lo_error(TL_LO_E_GONE);
    }
    /* the pieces: at most TL_LO_PIECE bytes each, adding up to length
    ** (one empty piece for 0) */
    std::vector<uint8_t> buf;
    int64_t total = 0;
    bool first = true;
    while (first || total < length) {
        first = false;
        int32_t n = s.get_short();
        if (s.failed() || n < 0) return false;
        if (n == 0 && length > 0) {
            /* the client ended before the declared length */
            if (e.sqlcode == 0) e = tl_lo_error(TL_LO_E_PIECES);
            break;
        }
        if (n > TL_LO_PIECE || total + n > length) {
            if (e.sqlcode == 0) e = tl_lo_error(TL_LO_E_PIECES);
            if (!s.skip_padded(n)) return false;
            total += n;
            continue;
        }
        if (e.sqlcode != 0 || total >= limit) {
            if (!s.skip_padded(n)) return false;
            total += n;
            continue;
        }
        buf.resize((size_t)n);
        if (!s.get(buf.data(), n) || ((n & 1) && !s.get(nullptr, 1))) return false;
        int32_t take = (int32_t)std::min<int64_t>(n, limit - total);
        int rc = sqlite3_blob_write(blob->h, buf.data(), take, (int)(pos + total));
        if (rc != SQLITE_OK) e = tl_error_from_sqlite(ss.db, rc);
        total += n;
    }
    blob.reset();
    if (e.sqlcode == 0 && sp && !sp->release()) e = tl_error_from_sqlite(ss.db, sqlite3_errcode(ss.db));
    if (e.sqlcode != 0) {
        sp.reset(); /* rolled back: the object as it was */
        if (!e.detail.empty()) ss.cfg.say("  sqlite: %s", printable(e.detail).c_str());
        *count = refusal(e);
        *partial = 0;
        return true;
    }
    o->pos = pos + limit;
    *partial = limit;
    *count = fault != 0 ? fault : length;
    return true;
}

} // namespace

bool tl_lo_transfer(Stream &s, TlSession &ss, bool run)
{
    int32_t op = s.get_short();
    int32_t desc = s.get_short();
    int32_t length = s.get_int();
    s.get_short(); /* the piece size the client asks for; this server sends TL_LO_PIECE */
    if (s.failed() || op < 0 || op > 3) return false;
    bool seek = op == 1 || op == 3;
    int64_t off = 0;
    int32_t whence = 0;
    if (seek) {
        uint8_t b[INT8_STORED_LEN];
        if (!s.get(b, INT8_STORED_LEN)) return false;
        whence = s.get_short();
        if (s.failed()) return false;
        qrv_int8_t v;
        int8_load(b, &v);
        if (int8_is_null(&v) || int8_to_long8(&v, &off) != 0) off = INT64_MIN;
    }
    bool partial_form = (ss.caps[1] & 0x02) != 0;
    TlLoOpen *o = tl_lo_desc(ss, desc);
    TlError e;
    if (!run) e = tl_error(-1); /* after an error reply: read, not run, no reply of its own */
    else if (o == nullptr) e = tl_lo_error(TL_LO_E_DESC);
    else if (length < 0 || (seek && off == INT64_MIN)) e = tl_lo_error(TL_LO_E_ARG);
    else if (op >= 2 ? !can_write(o->mode) : !can_read(o->mode)) e = tl_lo_error(TL_LO_E_MODE);
    int64_t pos = 0, size = 0;
    if (e.sqlcode == 0) e = start_pos(ss, *o, seek, off, whence, &pos, &size);

    if (op >= 2) {
        int32_t count = 0;
        int64_t partial = 0;
        if (!write_pieces(s, ss, o, e, pos, size, length, &count, &partial)) return false;
        if (!run) return true;
        s.put_short(97);
        s.put_short(0);
        s.put_int(count);
        if (count < 0 && partial_form) s.put_int((int32_t)partial);
        return true;
    }
    if (!run) return true;
    s.put_short(97);
    s.put_short(0);
    if (e.sqlcode != 0) {
        int32_t code = refusal(e);
        s.put_int(code);
        s.put_short(code);
        return true;
    }
    /* T: what is sent, never more than asked nor past the object's end */
    int64_t total = std::max<int64_t>(0, std::min<int64_t>(length, size - pos));
    s.put_int((int32_t)total);
    auto put_len = [&](int32_t n) {
        if (partial_form) s.put_int(n);
        else s.put_short(n);
    };
    if (total == 0) {
        put_len(0);
        return true;
    }
    std::string schema;
    e = tl_lo_schema(ss, o->db, &schema);
    Blob b(ss.db, schema, o->id, false);
    std::vector<uint8_t> buf((size_t)std::min<int64_t>(TL_LO_PIECE, total));
    int64_t sent = 0;
    int pieces = 0;
    while (sent < total) {
        int32_t n = (int32_t)std::min<int64_t>(TL_LO_PIECE, total - sent);
        int rc = e.sqlcode != 0 || b.h == nullptr ? SQLITE_ERROR : sqlite3_blob_read(b.h, buf.data(), n, (int)(pos + sent));
        if (rc != SQLITE_OK) {
            /* the bytes promised cannot come: a failure code as the
            ** piece length ends the data */
            put_len(TL_LO_E_FILE);
            break;
        }
        put_len(n);
        s.put_bytes(buf.data(), (size_t)n);
        s.put_pad((size_t)n);
        sent += n;
        if (++pieces % 8 == 0 && !s.flush()) return false;
    }
    o->pos = pos + sent;
    return true;
}

} // namespace testlisten
