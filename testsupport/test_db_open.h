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
