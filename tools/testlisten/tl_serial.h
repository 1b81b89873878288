/*
** SERIAL, SERIAL8 and BIGSERIAL counters of the test server: one row per
** table in the database's _tl_serial (the last value given), kept by a
** SQLite trigger of the table, so that every insert form takes the next
** value for 0 or NULL and an explicit larger value raises the counter; the
** value an INSERT gave, for sqlerrd[1] or reply 94.
**
** Distrusts table and column names: they are quoted as SQLite identifiers
** and strings, never pasted bare.
*/
#ifndef TOOLS_TESTLISTEN_TL_SERIAL_H
#define TOOLS_TESTLISTEN_TL_SERIAL_H

#include <cstdint>
#include <string>

#include "tools/testlisten/tl_errors.h"

struct sqlite3;

namespace testlisten
{

/* Gives table's column (type TL_SERIAL, TL_SERIAL8 or TL_BIGSERIAL) a
** counter whose first value is start (1 when start < 1), and its trigger.
** 0 or the SQLite error. */
TlError tl_serial_create(sqlite3 *db, const std::string &table, const std::string &column, int32_t type,
                         int64_t start);

/* The serial column of table in schema: true with its name and type,
** false when the table has none. */
bool tl_serial_column(sqlite3 *db, const std::string &schema, const std::string &table, std::string *column,
                      int32_t *type);

/* The value of table's column (its serial column) in the row rowid: true
** with it, false when there is no such row. */
bool tl_serial_value(sqlite3 *db, const std::string &schema, const std::string &table, const std::string &column,
                     int64_t rowid, int64_t *value);

/* The SQLite messages the trigger aborts with past a type's range. */
extern const char kTlSerialRangeInt[];   /* SERIAL: -1215 */
extern const char kTlSerialRangeInt8[];  /* SERIAL8, BIGSERIAL: -1284 */

} // namespace testlisten

#endif
