/*
** The test server's data directory and SQLite handles: one SQLite file per
** database (DIR/NAME.db), or SQLite memory databases for the fuzzing
** harness; the server's own tables in each (_tl_database, _tl_columns);
** the handle's settings; the list of databases open on any connection.
**
** Distrusts database names: a name is checked (letters, digits and '_', 1
** to 128, not starting with a digit) and folded before it comes near a
** path. Handles belong to the connection that opened them and never cross
** threads; the open-database list is the one shared state, under its mutex.
*/
#ifndef TOOLS_TESTLISTEN_TL_SQL_H
#define TOOLS_TESTLISTEN_TL_SQL_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/testlisten/tl_errors.h"
#include "tools/testlisten/tl_types.h"

struct sqlite3;

namespace testlisten
{

/* How long (ms) opening or making a database waits for a lock another
** handle holds for a moment (its last close checkpointing the log, a
** recovery), in this process or another. The handle then goes to its
** caller with no wait: the connection's lock mode sets it. */
constexpr int kTlOpenWaitMs = 10000;

/* Logging modes of a database. */
enum : int32_t { TL_LOG_NONE = 0, TL_LOG_LOGGED = 1, TL_LOG_ANSI = 2 };

class TlDataDir
{
  public:
    /* dir: the data directory; memory: SQLite memory databases instead of
    ** files (dir then only names them). */
    TlDataDir(std::string dir, bool memory);
    ~TlDataDir();
    TlDataDir(const TlDataDir &) = delete;
    TlDataDir &operator=(const TlDataDir &) = delete;

    /* Checks name and folds it to lower case: false (-354) for a bad name. */
    static bool fold_name(const std::string &name, std::string *folded);

    /* Makes database name with logging mode and owner; the handle opened
    ** on it into *db. 0, -354, -330 (exists), or an SQLite error. Both
    ** this and open wait up to kTlOpenWaitMs for a passing lock (memory
    ** databases: no wait) and hand the handle over with a busy time-out
    ** of 0. */
    TlError create(const std::string &name, int32_t mode, const std::string &owner, sqlite3 **db);
    /* Opens database name: 0, -354, -329 (missing) or an SQLite error;
    ** *mode its logging mode. */
    TlError open(const std::string &name, sqlite3 **db, int32_t *mode);
    /* Closes a handle that open or create gave for name. */
    void close(const std::string &name, sqlite3 *db);
    /* Removes database name: 0, -354, -329, -425 (open elsewhere). */
    TlError drop(const std::string &name);
    /* Attaches database name (folded) to db under its name: 0, -354,
    ** -329, or SQLite's error. Counted as open until detach. */
    TlError attach(sqlite3 *db, const std::string &name);
    /* Detaches name from db (db null: the handle is closing, only the
    ** count goes): false when SQLite refuses (a statement reads it). */
    bool detach(sqlite3 *db, const std::string &name);
    /* The directory, and whether its databases are memory ones. */
    const std::string &dir() const { return dir_; }
    bool memory() const { return memory_; }
    /* The databases, sorted. */
    std::vector<std::string> list();

  private:
    std::string path(const std::string &folded) const;
    TlError open_handle(const std::string &folded, bool create, sqlite3 **db);

    std::string dir_;
    bool memory_;
    std::mutex mu_;
    std::map<std::string, int> open_;            /* open handles per database */
    std::map<std::string, sqlite3 *> keepers_;   /* memory form: the database's keeper */
    std::string tag_;
};

/* The columns of table in the column table of db's schema, in order;
** empty when the table is not one of the server's. For "main" a TEMP
** table of the session comes first, as it does in the session's SQL. */
std::vector<TlColumn> tl_table_columns(sqlite3 *db, const std::string &table, const std::string &schema = "main");

/* A TEMP table's columns are kept in the session's own temp schema, in
** this table (shaped as _tl_columns), so they go with the session: another
** session's TEMP table of the same name must not meet them. */
extern const char kTlTempColumns[];
/* Makes the session's TEMP column table when missing: SQLITE_OK or the
** SQLite result. */
int tl_temp_columns_ready(sqlite3 *db);

/* Runs one statement without results: SQLITE_OK or the SQLite result. */
int tl_exec(sqlite3 *db, const std::string &sql);

} // namespace testlisten

#endif
