/*
** One connection of the test server: its capability bytes, environment
** pairs, user, open database and transaction, prepared statements and
** cursors. A session belongs to the thread that serves the connection:
** its SQLite handle and statements never leave that thread.
*/
#ifndef TOOLS_TESTLISTEN_TL_SESSION_H
#define TOOLS_TESTLISTEN_TL_SESSION_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/testlisten/tl_blob.h"
#include "tools/testlisten/tl_busy.h"
#include "tools/testlisten/tl_dialect.h"
#include "tools/testlisten/tl_hostdesc.h"
#include "tools/testlisten/tl_inject.h"
#include "tools/testlisten/tl_sblob.h"
#include "tools/testlisten/tl_sql.h"
#include "tools/testlisten/tl_translate.h"
#include "tools/testlisten/tl_types.h"
#include "tools/testlisten/tl_xa.h"

struct sqlite3;
struct sqlite3_stmt;

namespace testlisten
{

/* One line of the log, printf-style (the caller adds the line end). */
typedef void (*TlSay)(const char *format, ...);

/* The default capability bytes (docs/testlisten.md). */
extern const uint8_t kTlDefaultCaps[16];

/* What every connection of one server shares. */
struct TlConfig {
    uint8_t caps[16];
    bool verbose = false;
    TlDataDir *data = nullptr;
    TlSay say = nullptr;
    /* A line of the log that may wait in the log's buffer: it goes out
    ** with the next line said, or at flush_log, which the session calls
    ** before it sends a reply and before it waits for more of the
    ** client's bytes. Null: note is say. The lines keep their order. */
    TlSay note = nullptr;
    void (*flush_log)() = nullptr;
    /* the server's name (SERVER), the one a db@server: prefix may name */
    std::string server;
    /* -L: the statement log, or none */
    TlStatementLog *statement_log = nullptr;
    /* -F: the fault switch, or none */
    TlFaultSwitch *faults = nullptr;
    /* -W: the flag word of chosen rows (by their number in the cursor) */
    TlRowFlags row_flags;
    /* --busy: the busy-time report of each statement at its release */
    bool busy = false;
    /* --delimident: every session reads double quotes as delimiting
    ** identifiers, as if its environment held DELIMIDENT */
    bool delimident = false;
    /* --flagged-open NAME: the databases (folded names) whose open carries
    ** the seventh warning flag (0x20, the client's sqlwarn6) */
    std::vector<std::string> flagged_open;
};

/* Databases one connection may have attached at once (SQLite's limit). */
constexpr size_t TL_ATTACHED_MAX = 10;

/* Statements one connection may hold at once; ids run 1 to 32,767. */
constexpr int32_t TL_STATEMENTS_MAX = 1024;

struct TlStatement {
    int32_t id = 0;
    TlStatementText text;
    sqlite3_stmt *ps = nullptr;
    std::vector<TlColumn> cols;     /* described columns (INSERT: one per marker) */
    std::vector<TlColumn> markers;  /* marker types */
    std::vector<TlValue> values;    /* values of the last message 5 */
    bool has_values = false;
    /* INSERT ... VALUES: its BYTE and TEXT values are written into its
    ** one new row after it is in, rather than bound whole (set at PREPARE) */
    bool rowwise = false;
    /* cursor */
    bool open = false;
    bool has_row = false;   /* a row was stepped to and not sent */
    bool hold = false, autofree = false, close_at_end = false, scroll = false;
    int64_t rows_sent = 0;
    std::string cursor_name;
    /* scroll or hold cursor: its rows in a table of their own, numbered
    ** from 1 (scroll_db the handle that holds it: a temporary table of the
    ** database's handle, or for a hold cursor the session's keep file) */
    sqlite3_stmt *scroll_ps = nullptr;
    sqlite3 *scroll_db = nullptr;
    int64_t scroll_rows = 0;
    int64_t first_sent = 0, last_sent = 0;
    /* BYTE and TEXT: the result's columns of that type; the input values
    ** staged for the values of the last message 5 */
    std::vector<TlBlobColumn> blob_cols;
    std::vector<int64_t> staged;
    /* the text as the fault switch compares it (with -F only) */
    std::string fault_text;
    /* the host-variable descriptions of message 100 */
    TlHostDesc hostdesc;
    /* INSERT: its table's serial column as last looked up (in
    ** serial_schema), good while ps is serial_ps and SQLite has not
    ** prepared it again for a change of the schema since (serial_seen its
    ** count of such preparations then; a change of the serial counters
    ** changes the schema too) */
    sqlite3_stmt *serial_ps = nullptr;
    std::string serial_schema;
    int serial_seen = -1;
    bool serial_found = false;
    int32_t serial_type = 0;
    std::string serial_column;
};

/* What the rows of an insert cursor's batches (messages 17 and 133) are
** read and converted in, kept by the session from batch to batch so that
** their strings and arrays keep their room: a row then costs no
** allocation. Only the batch being handled uses them. */
struct TlPutScratch {
    std::string bytes;               /* the batch's rows one after another */
    std::vector<size_t> ends;        /* where each row ends in bytes */
    std::vector<TlType> types;       /* each column's type as sent */
    std::vector<TlWireValue> wire;   /* the values read, row by row */
    std::vector<int32_t> counts;     /* values read of each row; -1 a bad row */
    std::vector<TlValue> values;     /* one row's values converted */
    /* rows of plain columns (tl_types.h, the quick way): each column's
    ** form, the row's values as read, and the room each column's DECIMAL
    ** or DATE text is bound from */
    std::vector<TlQuickColumn> quick;
    std::vector<TlQuickValue> read;
    std::vector<std::string> room;
};

struct TlSession {
    explicit TlSession(const TlConfig &c);
    ~TlSession();
    TlSession(const TlSession &) = delete;
    TlSession &operator=(const TlSession &) = delete;

    const TlConfig &cfg;
    uint8_t caps[16];
    std::vector<std::pair<std::string, std::string>> env;
    /* VARCHAR values go padded to their maximum, unless the connect
    ** request's environment held QRV_PAD_VARCHAR=0: that client reads them
    ** by their length byte */
    bool pad_varchar = true;
    std::string user;
    /* the connection's number in the server's logs (from 1; 0 in tests) */
    int32_t number = 0;
    std::string dbname;
    sqlite3 *db = nullptr;
    int32_t logmode = TL_LOG_NONE;
    /* databases attached to db, the least recently named first */
    std::vector<std::string> attached;
    bool in_txn = false;
    /* LOCK TABLE in a database without logging: the SQLite transaction
    ** the server holds until UNLOCK TABLE */
    bool lock_txn = false;
    int32_t lock_wait = 0;
    std::map<int32_t, TlStatement> stmts;
    int32_t current = 0;
    int32_t next_id = 1;
    /* the flags 24, 43 and 108 set for the next OPEN */
    bool next_scroll = false, next_hold = false, next_autofree = false;
    /* BYTE and TEXT descriptors and staged input values */
    TlBlobState blob;
    /* the insert cursor's batches */
    TlPutScratch put;
    /* message 5's values as read, kept from message to message so that
    ** their strings keep their room */
    std::vector<TlWireValue> inputs;
    /* smart large objects: open objects and the routine call pending */
    TlLoState lo;
    /* the statement whose cursor the server closed at its last row (87):
    ** a request for its BYTE or TEXT values is answered 10 before 12 */
    int32_t closed_by_server = 0;
    /* XA: the resource opened (82), the connection's branch, recover scan */
    TlXaState xa;
    /* the private file (SQLite's temporary database, gone at its close)
    ** that keeps the rows of hold cursors outside every transaction of the
    ** database's handle; opened at the first hold cursor */
    sqlite3 *keep = nullptr;
    /* A hold cursor's table in the keep file, by statement id, kept from
    ** one OPEN to the next: its INSERT and its DELETE of every row stay
    ** prepared, so that a reopening costs neither a CREATE nor a DROP
    ** (each a change of the keep file's schema). Emptied when the cursor's
    ** rows go; dropped with the statement, or when the next OPEN has
    ** another number of columns. */
    struct KeptTable {
        int32_t cols = 0;
        sqlite3_stmt *ins = nullptr;
        sqlite3_stmt *del = nullptr;
    };
    std::map<int32_t, KeptTable> kept;

    bool wide_lengths() const { return (caps[7] & 0x02) != 0; }
    TlForms forms() const
    {
        return {(caps[1] & 0x10) != 0, (caps[0] & 0x20) != 0, (caps[1] & 0x20) != 0, pad_varchar};
    }

    /* Opens database name as the connection's database (closing the one
    ** open); *warn the warning bits its logging mode gives. */
    TlError open_database(const std::string &name, int32_t *warn);
    void close_database();
    /* Ends the session: rolls back what its transaction left open and
    ** closes every handle. The server calls it before it acknowledges the
    ** client's release, so a client that saw its disconnect finish finds
    ** the database files free. Safe to call again. */
    void end();
    /* Attaches the databases (folded names) a statement names, detaching
    ** the least recently named one no statement uses when SQLite's limit
    ** is reached: 0, -329, or -554 when every attached one is in use. */
    TlError attach(const std::vector<std::string> &names);
    /* The dialect's view of the connection. */
    TlDialect dialect() const;
    /* Ends the open transaction: commit or roll back; cursors without hold
    ** close (all of them at ROLLBACK). None open: -255, but 0 in an ANSI
    ** database, which is always in a transaction. */
    TlError end_transaction(bool commit);
    /* Frees statement id. */
    void release(int32_t id);
    void close_cursor(TlStatement &st);
    /* Drops the kept rows of scroll or hold cursor st (none: nothing). */
    void drop_rows(TlStatement &st);
    /* Drops the keep file's table of statement id and its statements
    ** (none: nothing). */
    void forget_kept(int32_t id);
    /* Puts the rows of open scroll or hold cursor st into its table and
    ** resets its SQLite statement: a temporary table of the database's
    ** handle for a scroll cursor, the keep file for a hold cursor, whose
    ** rows must outlive the transaction without pinning its read snapshot.
    ** With rest, the rows of a cursor part way through them: the row its
    ** statement stands on and those after it, into the keep file. A
    ** failure closes the cursor. */
    TlError materialise(TlStatement &st, bool rest = false);
    /* Lets the read of open sequential cursor st go: the rows it has not
    ** sent yet (the rows of its OPEN's snapshot) move into the keep file
    ** and its SQLite statement is reset, so that the database's
    ** transaction can be begun again under it; the cursor then serves
    ** them from there, as a hold cursor does. Nothing for a cursor without
    ** such rows. 0, or the error (the cursor closed). */
    TlError keep_rest(TlStatement &st);
    /* true when an open cursor still reads through SQLite's statement (rows
    ** not yet sent) or keeps rows in the database handle's transaction, so
    ** that the transaction cannot be begun again under it. */
    bool cursor_pins_transaction() const;
};

} // namespace testlisten

#endif
