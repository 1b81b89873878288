/*
** The test server's errors: SQLite results turned into this system's
** sqlcode, ISAM code, offset and the text the catalog message's %s stands
** for. A result the table does not name becomes -201 with SQLite's own
** message logged, never 0.
*/
#ifndef TOOLS_TESTLISTEN_TL_ERRORS_H
#define TOOLS_TESTLISTEN_TL_ERRORS_H

#include <cstdint>
#include <string>

struct sqlite3;

namespace testlisten
{

struct TlError {
    int32_t sqlcode = 0;
    int32_t isam = 0;
    int32_t offset = 0;
    std::string text;
    /* SQLite's message, for the log only. */
    std::string detail;
    /* What the server itself found wrong with a request (a value it
    ** cannot read), for the log ("  refused: ..."); the text sent with the
    ** error says it too. */
    std::string why;
};

inline TlError tl_error(int32_t sqlcode, std::string text = "", int32_t isam = 0)
{
    TlError e;
    e.sqlcode = sqlcode;
    e.isam = isam;
    e.text = std::move(text);
    return e;
}

/* The error of SQLite result rc on db (its message and offset read from
** db). */
TlError tl_error_from_sqlite(sqlite3 *db, int rc);

} // namespace testlisten

#endif
