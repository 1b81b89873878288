/*
** SERIAL counters of the test server (tl_serial.h).
*/
#include "tools/testlisten/tl_serial.h"

#include <sqlite3.h>

#include "tools/testlisten/tl_dialect.h"
#include "tools/testlisten/tl_types.h"

namespace testlisten
{

// The trigger carries this text as it stood when the table was created, pasted between single
// quotes without escaping, so it must contain no quote.
const char kTlSerialRangeInt[] = "tl_serial_range_int";
const char kTlSerialRangeInt8[] = "tl_serial_range_int8";

TlError tl_serial_create(sqlite3 *db, const std::string &table, const std::string &column, int32_t type,
                         int64_t start)
{
    // The counter stores the last value given, so start 101 is kept as 100 and the first unset
    // insert takes 101.
    if (start < 1) start = 1;
    std::string name = tl_quoted(table, '\''), id = tl_quoted(table, '"'), col = "NEW." + tl_quoted(column, '"');
    bool wide = type != TL_SERIAL;
    std::string max = wide ? "9223372036854775807" : "2147483647";
    std::string unset = "(" + col + " IS NULL OR " + col + " = 0)";
    std::string last = "(SELECT last FROM _tl_serial WHERE tabname = " + name + ")";
    // The DELETE clears any counter row already under this table name. In the trigger the order
    // matters: the range check comes first, so last + 1 never passes the maximum, and the counter
    // moves before the new row copies it. With last at 7, inserting 0 or NULL gives 8; an explicit
    // 20 is kept and raises last to 20; a later explicit 5 is kept and leaves last at 20.
    std::string sql =
        "DELETE FROM _tl_serial WHERE tabname = " + name + ";"
        "INSERT INTO _tl_serial(tabname, colname, coltype, last) VALUES(" + name + ", " + tl_quoted(column, '\'') + ", " +
        std::to_string(type) + ", " + std::to_string(start - 1) + ");"
        "CREATE TRIGGER " + tl_quoted("_tl_serial_" + table, '"') + " AFTER INSERT ON " + id + " BEGIN"
        " SELECT RAISE(ABORT, '" + (wide ? kTlSerialRangeInt8 : kTlSerialRangeInt) + "') WHERE " + unset + " AND " +
        last + " >= " + max + ";"
        " UPDATE _tl_serial SET last = CASE WHEN " + unset + " THEN last + 1 WHEN " + col + " > last THEN " + col +
        " ELSE last END WHERE tabname = " + name + ";"
        " UPDATE " + id + " SET " + tl_quoted(column, '"') + " = " + last + " WHERE rowid = NEW.rowid AND " + unset + ";"
        " END;";
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? TlError() : tl_error_from_sqlite(db, rc);
}

// A failed prepare, as when the schema has no _tl_serial, also answers false, and the outputs are
// then untouched.
bool tl_serial_column(sqlite3 *db, const std::string &schema, const std::string &table, std::string *column,
                      int32_t *type)
{
    sqlite3_stmt *q = nullptr;
    std::string s = tl_quoted(schema, '"');
    if (sqlite3_prepare_v2(db, ("SELECT colname, coltype FROM " + s + "._tl_serial WHERE tabname = ?1").c_str(), -1, &q,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(q);
        return false;
    }
    // A value can be bound, but a schema name cannot, hence the quoting above.
    sqlite3_bind_text(q, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    bool found = sqlite3_step(q) == SQLITE_ROW;
    if (found) {
        // SQLite owns this text until the finalize, so it is copied out first.
        const unsigned char *c = sqlite3_column_text(q, 0);
        *column = c != nullptr ? (const char *)c : "";
        *type = sqlite3_column_int(q, 1);
    }
    sqlite3_finalize(q);
    return found;
}

bool tl_serial_value(sqlite3 *db, const std::string &schema, const std::string &table, const std::string &column,
                     int64_t rowid, int64_t *value)
{
    sqlite3_stmt *q = nullptr;
    bool found = false;
    std::string sql = "SELECT " + tl_quoted(column, '"') + " FROM " + tl_quoted(schema, '"') + "." +
                      tl_quoted(table, '"') + " WHERE rowid = ?1";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(q, 1, rowid);
        // A NULL in the column reads as 0 and still counts as found.
        if (sqlite3_step(q) == SQLITE_ROW) {
            *value = sqlite3_column_int64(q, 0);
            found = true;
        }
    }
    sqlite3_finalize(q);
    return found;
}

} // namespace testlisten
