/*
** Opening a test server's database file from a test.
**
** A session of the test server closes its database handle after its client
** has gone (a client's disconnect does not wait for the server's end of the
** connection), and the last close of a file in WAL mode checkpoints under an
** exclusive lock. A test that reads the file right after its client
** disconnected, or after a child process that was the client exited, may
** meet that lock. These open the file as sqlite3_open and sqlite3_open_v2
** do, then wait out such a lock (up to a minute) where SQLite would answer
** SQLITE_BUSY at once.
*/
#pragma once

#include <sqlite3.h>

#include <string>

/* Milliseconds a test's handle waits for a lock the server holds. */
constexpr int kTestDbLockWaitMs = 60000;

/* sqlite3_open, the handle waiting out the server's locks. */
inline int test_db_open(const char *path, sqlite3 **db)
{
    int rc = sqlite3_open(path, db);
    if (*db != nullptr) sqlite3_busy_timeout(*db, kTestDbLockWaitMs);
    return rc;
}

/* sqlite3_open_v2, the handle waiting out the server's locks. */
inline int test_db_open_v2(const char *path, sqlite3 **db, int flags, const char *vfs)
{
    int rc = sqlite3_open_v2(path, db, flags, vfs);
    if (*db != nullptr) sqlite3_busy_timeout(*db, kTestDbLockWaitMs);
    return rc;
}

/* The rows of query on db as "a|b" lines, a NULL as "<null>"; "" and the
** SQLite message in *error when the query cannot be prepared. */
inline std::string test_db_rows(sqlite3 *db, const char *query, std::string *error)
{
    sqlite3_stmt *q = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, query, -1, &q, nullptr) != SQLITE_OK) {
        *error = sqlite3_errmsg(db);
        return out;
    }
    while (sqlite3_step(q) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(q); i++) {
            const unsigned char *t = sqlite3_column_text(q, i);
            if (i) out += '|';
            out += t != nullptr ? (const char *)t : "<null>";
        }
        out += "\n";
    }
    sqlite3_finalize(q);
    return out;
}
