/*
** The peer of bench/sblob_bench.sh: writes COUNT smart large objects of
** SIZE bytes each into a fresh SQLite file in the layout the test server
** gives large objects (the table _tl_sblob: id, data, flags, estbytes,
** space) with SQLite's own incremental BLOB writes (sqlite3_blob_open,
** sqlite3_blob_write) in pieces of PIECE bytes (the data of one archive
** page), each object made at its full size first, and stores each object's
** 72-byte handle into a row of a target table, one transaction per object,
** with the journal mode and synchronous setting of the test server's files
** (WAL, NORMAL). The bytes are those of the restore's archive: object k
** (from 1) is mkarchive's generator seeded with k (byte j is bits 16-23 of
** x after j + 1 steps of x := x * 1103515245 + 12345). It is the floor the
** smart-blob restore is measured against. Prints the elapsed seconds.
**
**   sblob_bench_peer FILE COUNT SIZE [PIECE]
*/
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

int fail(sqlite3 *db, const char *what)
{
    fprintf(stderr, "sblob_bench_peer: %s: %s\n", what, db != nullptr ? sqlite3_errmsg(db) : "");
    sqlite3_close(db);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: sblob_bench_peer FILE COUNT SIZE [PIECE]\n");
        return 2;
    }
    long long count = atoll(argv[2]), size = atoll(argv[3]), piece = argc > 4 ? atoll(argv[4]) : 4068;
    if (count < 1 || size < 1 || size > (1LL << 30) || piece < 1 || piece > size) {
        fprintf(stderr, "sblob_bench_peer: bad count, size or piece\n");
        return 2;
    }
    std::vector<unsigned char> buf((size_t)size);
    auto t0 = std::chrono::steady_clock::now();
    sqlite3 *db = nullptr;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK) return fail(db, "open");
    if (sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE _tl_sblob (id INTEGER PRIMARY KEY, data BLOB, flags, estbytes, space);"
                     "CREATE TABLE sbt (k INTEGER, b BLOB);",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(db, "create");
    sqlite3_stmt *mk = nullptr, *row = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO _tl_sblob (data, flags, estbytes, space) VALUES (zeroblob(?), 18, ?, 'sbs')",
                           -1, &mk, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "INSERT INTO sbt (k, b) VALUES (?, ?)", -1, &row, nullptr) != SQLITE_OK)
        return fail(db, "prepare");
    for (long long o = 0; o < count; o++) {
        unsigned int x = (unsigned int)(o + 1);
        for (long long j = 0; j < size; j++) {
            x = x * 1103515245u + 12345u;
            buf[(size_t)j] = (unsigned char)(x >> 16);
        }
        if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(db, "begin");
        sqlite3_bind_int64(mk, 1, size);
        sqlite3_bind_int64(mk, 2, size);
        if (sqlite3_step(mk) != SQLITE_DONE) return fail(db, "insert object");
        sqlite3_reset(mk);
        sqlite3_int64 id = sqlite3_last_insert_rowid(db);
        sqlite3_blob *b = nullptr;
        if (sqlite3_blob_open(db, "main", "_tl_sblob", "data", id, 1, &b) != SQLITE_OK) return fail(db, "blob open");
        for (long long at = 0; at < size; at += piece) {
            int n = (int)(size - at < piece ? size - at : piece);
            if (sqlite3_blob_write(b, buf.data() + at, n, (int)at) != SQLITE_OK) return fail(db, "blob write");
        }
        sqlite3_blob_close(b);
        unsigned char handle[72] = {'T', 'L', 'S', 'B'};
        for (int k = 0; k < 8; k++) handle[52 + k] = (unsigned char)(id >> (56 - 8 * k));
        sqlite3_bind_int64(row, 1, o + 1);
        sqlite3_bind_blob(row, 2, handle, sizeof handle, SQLITE_STATIC);
        if (sqlite3_step(row) != SQLITE_DONE) return fail(db, "insert row");
        sqlite3_reset(row);
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(db, "commit");
    }
    sqlite3_finalize(mk);
    sqlite3_finalize(row);
    sqlite3_close(db);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("%.3f\n", s);
    return 0;
}
