/*
** The data directory and the SQLite handles of the test server (tl_sql.h).
*/
#include "tools/testlisten/tl_sql.h"

#include "tools/testlisten/tl_catalog.h"
#include "tools/testlisten/tl_dialect.h"

#include <dirent.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

namespace testlisten
{

namespace
{

std::atomic<uint64_t> g_memory_tags{0};

/* DECIMAL texts compared as values; a text that is no number sorts
** before every number, byte-wise among its kind. */
int decimal_collate(void *, int n1, const void *p1, int n2, const void *p2)
{
    std::string a((const char *)p1, (size_t)n1), b((const char *)p2, (size_t)n2);
    dec_t da, db;
    bool oka = tl_dec_from_text(a, &da) == 0, okb = tl_dec_from_text(b, &db) == 0;
    if (oka && okb) return dec_compare(&da, &db);
    if (oka != okb) return oka ? 1 : -1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

const char kSchema[] =
    "CREATE TABLE _tl_database(mode INTEGER NOT NULL, owner TEXT NOT NULL);"
    "CREATE TABLE _tl_columns(tabname TEXT NOT NULL, colno INTEGER NOT NULL, colname TEXT NOT NULL,"
    " coltype INTEGER NOT NULL, collength INTEGER NOT NULL, extended_id INTEGER NOT NULL DEFAULT 0,"
    " extended_name TEXT, default_text TEXT, PRIMARY KEY(tabname, colno));";

bool has_catalogue(sqlite3 *db)
{
    sqlite3_stmt *q = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE name = '_tl_tables'", -1, &q, nullptr) == SQLITE_OK)
        found = sqlite3_step(q) == SQLITE_ROW;
    sqlite3_finalize(q);
    return found;
}

/* A database made before tables per owner has the systables view that
** shows the name SQLite holds a table under: made again (best effort; a
** database that cannot be written now keeps it until its next open). */
void upgrade_systables(sqlite3 *db)
{
    sqlite3_stmt *q = nullptr;
    bool old = false;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE name = 'systables' AND type = 'view'"
                               " AND instr(sql, 'length(t.owner)') = 0", -1, &q, nullptr) == SQLITE_OK)
        old = sqlite3_step(q) == SQLITE_ROW;
    sqlite3_finalize(q);
    if (!old) return;
    if (tl_exec(db, std::string("BEGIN; DROP VIEW systables;") + kTlCatalogSchema + "; COMMIT") != SQLITE_OK)
        tl_exec(db, "ROLLBACK");
}

} // namespace

int tl_exec(sqlite3 *db, const std::string &sql)
{
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

TlDataDir::TlDataDir(std::string dir, bool memory) : dir_(std::move(dir)), memory_(memory)
{
    tag_ = std::to_string(getpid()) + "_" + std::to_string(g_memory_tags.fetch_add(1));
}

TlDataDir::~TlDataDir()
{
    for (auto &[name, db] : keepers_) sqlite3_close_v2(db);
}

bool TlDataDir::fold_name(const std::string &name, std::string *folded)
{
    if (name.empty() || name.size() > 128 || isdigit((unsigned char)name[0])) return false;
    std::string f;
    for (char c : name) {
        if (!isalnum((unsigned char)c) && c != '_') return false;
        f += (char)tolower((unsigned char)c);
    }
    *folded = f;
    return true;
}

std::string TlDataDir::path(const std::string &folded) const
{
    if (memory_) return "file:/tl_" + tag_ + "_" + folded + "?vfs=memdb";
    return dir_ + "/" + folded + ".db";
}

TlError TlDataDir::open_handle(const std::string &folded, bool create, sqlite3 **out)
{
    *out = nullptr;
    sqlite3 *db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path(folded).c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        TlError e = tl_error_from_sqlite(db, rc);
        sqlite3_close_v2(db);
        return e;
    }
    sqlite3_extended_result_codes(db, 1);
    /* the server's own opening work waits out another handle's passing
    ** lock (its last close, a recovery); the caller sets the lock mode's
    ** wait once it is done. Memory databases have neither: they are
    ** served to one session at a time (fuzzing, seed making), so a lock
    ** met there is that session's own and waiting would only stall it. */
    sqlite3_busy_timeout(db, memory_ ? 0 : kTlOpenWaitMs);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    sqlite3_create_collation(db, "TL_DECIMAL", SQLITE_UTF8, nullptr, decimal_collate);
    tl_dialect_functions(db);
    std::string pragmas = "PRAGMA case_sensitive_like = ON; PRAGMA foreign_keys = OFF;";
    /* A file database's page cache holds up to 64 MiB (taken as pages are
    ** read, so a small database costs no more): a table of a million rows
    ** and its indexes stay in it, where SQLite's default (2 MiB) reads
    ** nearly every b-tree page of a random lookup from the file again. */
    /* The log is copied back into the file (a checkpoint, two fsyncs)
    ** once it holds 10,000 pages (40 MiB) rather than SQLite's 1,000: a
    ** stream of small transactions, each writing a few pages of several
    ** tables, otherwise spends a third of its time in those fsyncs, and a
    ** page written by many transactions goes back once a checkpoint. */
    if (!memory_)
        pragmas += "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -65536;"
                   " PRAGMA wal_autocheckpoint = 10000;";
    rc = tl_exec(db, pragmas);
    if (rc != SQLITE_OK) {
        TlError e = tl_error_from_sqlite(db, rc);
        sqlite3_close_v2(db);
        return e;
    }
    *out = db;
    return TlError();
}

TlError TlDataDir::create(const std::string &name, int32_t mode, const std::string &owner, sqlite3 **db)
{
    *db = nullptr;
    std::string folded;
    if (!fold_name(name, &folded)) return tl_error(-354, name);
    std::lock_guard<std::mutex> lock(mu_);
    bool exists = memory_ ? keepers_.count(folded) != 0 : access(path(folded).c_str(), F_OK) == 0;
    if (exists) return tl_error(-330, folded);
    TlError e = open_handle(folded, true, db);
    if (e.sqlcode != 0) return e;
    int rc = tl_exec(*db, std::string("BEGIN;") + kSchema + kTlCatalogSchema);
    sqlite3_stmt *ins = nullptr;
    if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(*db, "INSERT INTO _tl_database VALUES(?1, ?2)", -1, &ins, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int(ins, 1, mode);
        sqlite3_bind_text(ins, 2, owner.c_str(), -1, SQLITE_TRANSIENT);
        rc = sqlite3_step(ins) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(*db);
    }
    sqlite3_finalize(ins);
    if (rc == SQLITE_OK) rc = tl_exec(*db, "COMMIT");
    if (rc != SQLITE_OK) {
        e = tl_error_from_sqlite(*db, rc);
        sqlite3_close_v2(*db);
        *db = nullptr;
        if (!memory_) {
            unlink(path(folded).c_str());
            unlink((path(folded) + "-wal").c_str());
            unlink((path(folded) + "-shm").c_str());
        }
        return e;
    }
    if (memory_) {
        sqlite3 *keeper = nullptr;
        if (open_handle(folded, false, &keeper).sqlcode == 0) keepers_[folded] = keeper;
    }
    sqlite3_busy_timeout(*db, 0);
    open_[folded]++;
    return TlError();
}

TlError TlDataDir::open(const std::string &name, sqlite3 **db, int32_t *mode)
{
    *db = nullptr;
    std::string folded;
    if (!fold_name(name, &folded)) return tl_error(-354, name);
    std::lock_guard<std::mutex> lock(mu_);
    bool exists = memory_ ? keepers_.count(folded) != 0 : access(path(folded).c_str(), F_OK) == 0;
    if (!exists) return tl_error(-329, folded, -111);
    TlError e = open_handle(folded, false, db);
    if (e.sqlcode != 0) return e;
    sqlite3_stmt *q = nullptr;
    *mode = TL_LOG_NONE;
    int rc = sqlite3_prepare_v2(*db, "SELECT mode FROM _tl_database", -1, &q, nullptr);
    if (rc == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW) *mode = sqlite3_column_int(q, 0);
    else rc = rc == SQLITE_OK ? SQLITE_CORRUPT : rc;
    sqlite3_finalize(q);
    if (rc == SQLITE_OK && !has_catalogue(*db)) {
        /* a database made before the catalogue: its tables are listed
        ** with the next tabids */
        rc = tl_exec(*db, std::string("BEGIN;") + kTlCatalogSchema +
                              "INSERT INTO _tl_tables(tabname, owner) SELECT DISTINCT tabname,"
                              " (SELECT owner FROM _tl_database) FROM _tl_columns WHERE tabname NOT IN"
                              " (SELECT name FROM sqlite_master WHERE type = 'view') ORDER BY tabname; COMMIT");
        if (rc != SQLITE_OK) tl_exec(*db, "ROLLBACK");
    }
    if (rc == SQLITE_OK) upgrade_systables(*db);
    if (rc != SQLITE_OK) {
        e = tl_error_from_sqlite(*db, rc);
        sqlite3_close_v2(*db);
        *db = nullptr;
        return e;
    }
    /* the system database is read by statements, never written */
    if (folded == kTlSystemDatabase) tl_exec(*db, "PRAGMA query_only = ON");
    sqlite3_busy_timeout(*db, 0);
    open_[folded]++;
    return TlError();
}

void TlDataDir::close(const std::string &name, sqlite3 *db)
{
    if (db == nullptr) return;
    sqlite3_close_v2(db);
    std::string folded;
    if (!fold_name(name, &folded)) return;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = open_.find(folded);
    if (it != open_.end() && --it->second <= 0) open_.erase(it);
}

TlError TlDataDir::drop(const std::string &name)
{
    std::string folded;
    if (!fold_name(name, &folded)) return tl_error(-354, name);
    std::lock_guard<std::mutex> lock(mu_);
    auto it = open_.find(folded);
    if (it != open_.end() && it->second > 0) return tl_error(-425, folded);
    if (memory_) {
        auto k = keepers_.find(folded);
        if (k == keepers_.end()) return tl_error(-329, folded, -111);
        sqlite3_close_v2(k->second);
        keepers_.erase(k);
        return TlError();
    }
    std::string p = path(folded);
    if (access(p.c_str(), F_OK) != 0) return tl_error(-329, folded, -111);
    unlink((p + "-wal").c_str());
    unlink((p + "-shm").c_str());
    if (unlink(p.c_str()) != 0) return tl_error(-201, folded);
    return TlError();
}

TlError TlDataDir::attach(sqlite3 *db, const std::string &name)
{
    std::string folded;
    if (!fold_name(name, &folded)) return tl_error(-354, name);
    std::lock_guard<std::mutex> lock(mu_);
    bool exists = memory_ ? keepers_.count(folded) != 0 : access(path(folded).c_str(), F_OK) == 0;
    if (!exists) return tl_error(-329, folded, -111);
    /* folded holds letters, digits and '_' only */
    sqlite3_stmt *q = nullptr;
    int rc = sqlite3_prepare_v2(db, ("ATTACH DATABASE ?1 AS \"" + folded + "\"").c_str(), -1, &q, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(q, 1, path(folded).c_str(), -1, SQLITE_TRANSIENT);
        rc = sqlite3_step(q) == SQLITE_DONE ? SQLITE_OK : sqlite3_extended_errcode(db);
    }
    TlError e = rc == SQLITE_OK ? TlError() : tl_error_from_sqlite(db, rc);
    sqlite3_finalize(q);
    if (rc == SQLITE_OK) open_[folded]++;
    return e;
}

bool TlDataDir::detach(sqlite3 *db, const std::string &name)
{
    if (db != nullptr && tl_exec(db, "DETACH DATABASE \"" + name + "\"") != SQLITE_OK) return false;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = open_.find(name);
    if (it != open_.end() && --it->second <= 0) open_.erase(it);
    return true;
}

std::vector<std::string> TlDataDir::list()
{
    std::vector<std::string> names;
    std::lock_guard<std::mutex> lock(mu_);
    if (memory_) {
        for (auto &[name, db] : keepers_) names.push_back(name);
        return names;
    }
    DIR *d = opendir(dir_.c_str());
    if (d == nullptr) return names;
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name, folded;
        if (n.size() > 3 && n.compare(n.size() - 3, 3, ".db") == 0 && fold_name(n.substr(0, n.size() - 3), &folded) &&
            folded == n.substr(0, n.size() - 3))
            names.push_back(folded);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

const char kTlTempColumns[] = "temp._tl_temp_columns";

int tl_temp_columns_ready(sqlite3 *db)
{
    return tl_exec(db, "CREATE TEMP TABLE IF NOT EXISTS _tl_temp_columns(tabname TEXT NOT NULL, colno INTEGER NOT NULL,"
                       " colname TEXT NOT NULL, coltype INTEGER NOT NULL, collength INTEGER NOT NULL,"
                       " extended_id INTEGER NOT NULL DEFAULT 0, extended_name TEXT, default_text TEXT,"
                       " PRIMARY KEY(tabname, colno))");
}

std::vector<TlColumn> tl_table_columns(sqlite3 *db, const std::string &table, const std::string &schema)
{
    std::vector<TlColumn> cols;
    if (schema == "main" && sqlite3_table_column_metadata(db, "temp", "_tl_temp_columns", nullptr, nullptr, nullptr,
                                                          nullptr, nullptr, nullptr) == SQLITE_OK) {
        cols = tl_table_columns(db, table, "temp");
        if (!cols.empty()) return cols;
    }
    sqlite3_stmt *q = nullptr;
    std::string from = schema == "temp" ? std::string(kTlTempColumns) : tl_quoted(schema, '"') + "._tl_columns";
    std::string sql = "SELECT colname, coltype, collength, extended_name FROM " + from +
                      " WHERE tabname = ?1 ORDER BY colno";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) != SQLITE_OK) return cols;
    sqlite3_bind_text(q, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(q) == SQLITE_ROW) {
        TlColumn c;
        const unsigned char *n = sqlite3_column_text(q, 0);
        c.name = n != nullptr ? (const char *)n : "";
        int32_t word = sqlite3_column_int(q, 1);
        c.t.type = word & 0xFF;
        c.t.notnull = (word & TL_NOTNULL) != 0;
        c.t.length = sqlite3_column_int(q, 2);
        const unsigned char *x = sqlite3_column_text(q, 3);
        if (x != nullptr) c.t.xname = (const char *)x;
        cols.push_back(c);
    }
    sqlite3_finalize(q);
    return cols;
}

} // namespace testlisten
