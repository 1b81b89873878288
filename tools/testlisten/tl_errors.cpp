/*
** SQLite results as this system's errors (tl_errors.h). The table lives in
** docs/testlisten.md; what SQLite reports only in its message text (a
** missing table or column, a name that exists) is told apart by the
** message's fixed beginning.
*/
#include "tools/testlisten/tl_errors.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

#include "tools/testlisten/tl_dialect.h"
#include "tools/testlisten/tl_serial.h"

namespace testlisten
{

namespace
{

// On a match, rest gets what follows the prefix; otherwise it is left untouched, so a chain of
// tests can share one variable. A message shorter than the prefix simply does not match.
bool starts(const std::string &s, const char *p, std::string *rest)
{
    size_t n = strlen(p);
    if (s.compare(0, n, p) != 0) return false;
    *rest = s.substr(n);
    return true;
}

/* "main.t" or "t" as t. */
std::string bare(std::string name)
{
    // The last dot counts, so "main.t.a" gives "a"; a name without a dot comes back whole.
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(dot + 1);
    return name;
}

/* Whether the unique index that failed on table.columns was made by
** CREATE UNIQUE INDEX (origin "c"), and its name. */
bool failed_index_made_by_create(sqlite3 *db, const std::string &detail, std::string *index)
{
    /* "UNIQUE constraint failed: t.a, t.b" */
    std::string cols;
    if (!starts(detail, "UNIQUE constraint failed: ", &cols)) return false;
    // "t.a, t.b" gives table "t". The columns are then collected as "a,b,", each name closed by a
    // comma, the form the index's own columns take below.
    std::string table = cols.substr(0, cols.find('.'));
    std::string wanted;
    for (size_t at = 0; at < cols.size();) {
        size_t comma = cols.find(", ", at);
        std::string one = cols.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        wanted += bare(one) + ",";
        if (comma == std::string::npos) break;
        at = comma + 2;
    }
    bool found = false;
    sqlite3_stmt *list = nullptr;
    std::string q = "SELECT name, origin FROM pragma_index_list(?1) WHERE \"unique\" = 1";
    // A lookup that cannot run counts as not found, and the caller then reports the failure as a
    // constraint's.
    if (sqlite3_prepare_v2(db, q.c_str(), -1, &list, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_text(list, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while (!found && sqlite3_step(list) == SQLITE_ROW) {
        std::string name = (const char *)sqlite3_column_text(list, 0);
        std::string origin = (const char *)sqlite3_column_text(list, 1);
        sqlite3_stmt *info = nullptr;
        std::string got;
        // Index order matters, since the lists are compared as strings: an index on (b, a) yields
        // "b,a," and does not match "a,b,".
        if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno", -1, &info, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(info, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(info) == SQLITE_ROW) {
                // SQLite gives a NULL name for an expression or the rowid; it adds an empty entry,
                // so the position still counts.
                const unsigned char *c = sqlite3_column_text(info, 0);
                got += std::string(c != nullptr ? (const char *)c : "") + ",";
            }
        }
        sqlite3_finalize(info);
        /* the server's own indexes of UNIQUE and PRIMARY KEY constraints
        ** are named _tl_c... */
        if (got == wanted && origin == "c" && name.compare(0, 5, "_tl_c") != 0) {
            *index = name;
            found = true;
        }
    }
    sqlite3_finalize(list);
    return found;
}

} // namespace

// Constraints are told apart by SQLite's extended result codes, so rc must be one: a plain
// SQLITE_CONSTRAINT matches none of those branches and ends as -201.
TlError tl_error_from_sqlite(sqlite3 *db, int rc)
{
    TlError e;
    // Copied before anything else runs on db, because the index lookup below prepares statements
    // there and replaces the handle's message.
    std::string msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    e.detail = msg;
    std::string rest;
    // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT (517) gives 5, SQLITE_BUSY, so every
    // kind of busy is caught.
    int primary = rc & 0xFF;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
        e.sqlcode = -289;
        e.isam = -154;
    } else if (primary == SQLITE_FULL) {
        e.sqlcode = -271;
        e.isam = -131;
    } else if (rc == SQLITE_CONSTRAINT_NOTNULL) {
        e.sqlcode = -391;
        if (starts(msg, "NOT NULL constraint failed: ", &rest)) e.text = bare(rest);
    } else if (rc == SQLITE_CONSTRAINT_TRIGGER && msg == kTlSerialRangeInt) {
        e.sqlcode = -1215;
    } else if (rc == SQLITE_CONSTRAINT_TRIGGER && msg == kTlSerialRangeInt8) {
        e.sqlcode = -1284;
    } else if (rc == SQLITE_CONSTRAINT_CHECK) {
        e.sqlcode = -530;
        if (starts(msg, "CHECK constraint failed: ", &rest)) e.text = rest;
    } else if (rc == SQLITE_CONSTRAINT_PRIMARYKEY) {
        e.sqlcode = -268;
        e.isam = -100;
    } else if (rc == SQLITE_CONSTRAINT_UNIQUE) {
        std::string index;
        // A unique index made by the client's own statement gives -239 with its name; a UNIQUE
        // constraint, or no handle to look in, gives -268 without one.
        if (db != nullptr && failed_index_made_by_create(db, msg, &index)) {
            e.sqlcode = -239;
            e.text = index;
        } else {
            e.sqlcode = -268;
        }
        e.isam = -100;
    } else if (starts(msg, kTlArithmeticError, &rest)) {
        e.sqlcode = atoi(rest.c_str());
    } else if (starts(msg, "no such table: ", &rest)) {
        e.sqlcode = -206;
        e.isam = -111;
        e.text = bare(rest);
    } else if (starts(msg, "no such column: ", &rest)) {
        e.sqlcode = -217;
        e.text = bare(rest);
    } else if (starts(msg, "table ", &rest) && rest.find(" already exists") != std::string::npos) {
        // Both ends are tested because other messages start alike, such as "table t has no column
        // named x". From "table t already exists" the text is "t".
        e.sqlcode = -310;
        e.text = bare(rest.substr(0, rest.find(" already exists")));
    } else if (starts(msg, "index ", &rest) && rest.find(" already exists") != std::string::npos) {
        e.sqlcode = -316;
        e.text = bare(rest.substr(0, rest.find(" already exists")));
    } else if (starts(msg, "no such index: ", &rest)) {
        e.sqlcode = -201;
        e.text = bare(rest);
    } else {
        e.sqlcode = -201;
    }
    if (db != nullptr && primary == SQLITE_ERROR) {
        int off = sqlite3_error_offset(db);
        // SQLite answers -1 when no token is to blame, which leaves 0. The offset counts in the
        // SQL that SQLite ran; tl_client_offset maps it to the client's text.
        if (off > 0) e.offset = off;
    }
    return e;
}

} // namespace testlisten
