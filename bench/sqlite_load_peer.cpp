/*
** The peer of bench/table_restore_bench.sh: loads the rows that mkarchive's
** `rows TABLE count=N` makes for a table (i integer, c char(8), v
** varchar(12), d decimal(10,2)) into a fresh SQLite file through SQLite's
** own C API: one prepared INSERT, bind, step, a commit every SPAN rows,
** with the journal mode and synchronous setting of the test server's
** files (WAL, NORMAL). It is the floor the table restore is measured
** against. Prints the elapsed seconds.
**
**   sqlite_load_peer FILE ROWS [SPAN]
**
** Distrusts its arguments only as far as a bench tool must: a bad count is
** refused.
*/
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

/* Column k of generated row i is NULL when i + k is a multiple of 11. */
bool is_null(long long i, int k) { return (i + k) % 11 == 0; }

int fail(sqlite3 *db, const char *what)
{
    fprintf(stderr, "sqlite_load_peer: %s: %s\n", what, db != nullptr ? sqlite3_errmsg(db) : "");
    sqlite3_close(db);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: sqlite_load_peer FILE ROWS [SPAN]\n");
        return 2;
    }
    long long rows = atoll(argv[2]);
    long long span = argc > 3 ? atoll(argv[3]) : 1000;
    if (rows < 0 || span < 1) {
        fprintf(stderr, "sqlite_load_peer: bad count\n");
        return 2;
    }
    remove(argv[1]);
    auto start = std::chrono::steady_clock::now();
    sqlite3 *db = nullptr;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK) return fail(db, "open");
    if (sqlite3_exec(db,
                     "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                     "CREATE TABLE gen_t (i integer, c char(8), v varchar(12), d decimal(10,2))",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(db, "create");
    sqlite3_stmt *ins = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO gen_t VALUES (?, ?, ?, ?)", -1, &ins, nullptr) != SQLITE_OK)
        return fail(db, "prepare");
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(db, "begin");
    char c[32], v[32], d[40];
    for (long long i = 1; i <= rows; i++) {
        snprintf(c, sizeof c, "r%lld", i);
        snprintf(v, sizeof v, "v%lld", i);
        snprintf(d, sizeof d, "%lld.%02lld", i, i % 100);
        if (is_null(i, 0)) sqlite3_bind_null(ins, 1);
        else sqlite3_bind_int64(ins, 1, i * 3 - 1000);
        if (is_null(i, 1)) sqlite3_bind_null(ins, 2);
        else sqlite3_bind_text(ins, 2, std::string(c).substr(0, 8).c_str(), -1, SQLITE_TRANSIENT);
        if (is_null(i, 2)) sqlite3_bind_null(ins, 3);
        else sqlite3_bind_text(ins, 3, v, -1, SQLITE_STATIC);
        if (is_null(i, 3)) sqlite3_bind_null(ins, 4);
        else sqlite3_bind_text(ins, 4, d, -1, SQLITE_STATIC);
        if (sqlite3_step(ins) != SQLITE_DONE) return fail(db, "insert");
        sqlite3_reset(ins);
        if (i % span == 0 && (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK ||
                              sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK))
            return fail(db, "commit");
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(db, "commit");
    sqlite3_finalize(ins);
    sqlite3_close(db);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("%.3f\n", s);
    return 0;
}
