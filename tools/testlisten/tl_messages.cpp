/*
** The test server's requests (tl_messages.h) and its sessions
** (tl_session.h). A request is read message by message up to its 12; 1, 2
** and 4 set the current statement; after the first error the rest is read
** but not run, except 10 and 11, which still close and release; the
** replies go once, ending with 12.
*/
#include "tools/testlisten/tl_messages.h"

#include <sqlite3.h>
#include <strings.h>

#include <cstring>

#include "tools/testlisten/tl_blob.h"
#include "tools/testlisten/tl_catalog.h"
#include "tools/testlisten/tl_coll.h"
#include "tools/testlisten/tl_xa.h"
#include "tools/testlisten/tl_dialect.h"
#include "tools/testlisten/tl_replies.h"
#include "tools/testlisten/tl_routines.h"
#include "tools/testlisten/tl_sblob.h"
#include "tools/testlisten/tl_serial.h"

namespace testlisten
{

namespace
{

/* -201 for a request the server cannot read: the reason goes to the
** client as the error's text and to the log. */
TlError refusal(const std::string &why)
{
    TlError e = tl_error(-201, why.size() > 71 ? why.substr(0, 71) : why);
    e.why = why;
    return e;
}

/* ---- one request ---- */

struct Request {
    Stream &s;
    TlSession &ss;
    bool failed = false;   /* an error reply went: the rest is read, not run */
    bool put_10 = false;   /* 10 before this request's 12 */
    bool drop = false;     /* a fault ends the connection now */
    bool answered = false; /* the request was answered before its 12 */

    /* The fault switch for a statement's text at step: true when a fault
    ** struck (its error answered, or the connection to be dropped). */
    bool fault(const std::string &normal, TlFaultStep step)
    {
        if (ss.cfg.faults == nullptr) return false;
        TlFault f;
        if (!ss.cfg.faults->take(normal, step, &f)) return false;
        if (f.stall) {
            /* Nothing is answered: the run waits, its client with it,
            ** until the connection ends (the test kills the client). */
            ss.cfg.say("stalled: %s", printable(f.pattern).c_str());
            while (s.get(nullptr, 1)) {
            }
            drop = true;
            return true;
        }
        ss.cfg.say("  fault: %s", printable(f.line).c_str());
        if (f.drop) drop = true;
        else fail(tl_error(f.sqlcode, "", f.isam));
        return true;
    }

    void fail(const TlError &e)
    {
        if (failed) return;
        failed = true;
        if (e.sqlcode == -289) fresh_snapshot();
        tl_put_error(s, ss.caps, e);
        if (ss.cfg.verbose) ss.cfg.say("  error: %d %d", e.sqlcode, e.isam);
        if (!e.detail.empty()) ss.cfg.say("  sqlite: %s", printable(e.detail).c_str());
        if (!e.why.empty()) ss.cfg.say("  refused: %d %s", e.sqlcode, printable(e.why).c_str());
    }

    /* A lock not granted inside a transaction that has only read: its
    ** SQLite transaction is begun again, so that the next statement reads
    ** (and may write) the rows committed since, as this system's
    ** committed read does. A sequential cursor part way through its rows
    ** would keep the old snapshot: SQLite's ROLLBACK leaves the read of a
    ** statement still active open, and the BEGIN after it reads there
    ** again. Its unsent rows go to the keep file first (keep_rest: they
    ** are the rows of its OPEN, as they would have come). A transaction
    ** that wrote, or whose scroll cursors keep rows in the database
    ** handle's temporary tables, is left as it is. */
    void fresh_snapshot()
    {
        if (ss.db == nullptr || !ss.in_txn || ss.lock_txn) return;
        if (sqlite3_txn_state(ss.db, nullptr) != SQLITE_TXN_READ) return;
        for (auto &[id, st] : ss.stmts)
            if (st.open && st.scroll_ps != nullptr && st.scroll_db == ss.db) return;
        for (auto &[id, st] : ss.stmts)
            if (ss.keep_rest(st).sqlcode != 0) return;
        if (ss.cursor_pins_transaction()) return;
        if (tl_exec(ss.db, "ROLLBACK") == SQLITE_OK && tl_exec(ss.db, "BEGIN DEFERRED") != SQLITE_OK) ss.in_txn = false;
    }

    /* After a write refused with rc: true when the write may be run once
    ** more, waiting. SQLite never waits for the write lock in a
    ** transaction that already reads (its handle gives SQLITE_BUSY at
    ** once), and a snapshot older than another connection's commit can
    ** never write (SQLITE_BUSY_SNAPSHOT, also at once; the handle reports
    ** extended codes, so every SQLITE_BUSY_* is taken by its primary
    ** code). Such a transaction that has only read is begun again: the
    ** write then waits SET LOCK MODE's time for the lock, as this system's
    ** statements wait, and sees the rows committed since, as its committed
    ** read does. A transaction the server began for the statement itself
    ** (own) is not begun again here. */
    bool renewed_for_write(int rc, bool own)
    {
        if ((rc & 0xFF) != SQLITE_BUSY || own || ss.db == nullptr) return false;
        if (sqlite3_txn_state(ss.db, nullptr) != SQLITE_TXN_READ) return false;
        fresh_snapshot();
        return ss.in_txn && sqlite3_txn_state(ss.db, nullptr) == SQLITE_TXN_NONE;
    }

    /* Runs a statement that writes; a write refused at once for its read
    ** snapshot is run once more from a fresh one (renewed_for_write),
    ** waiting SET LOCK MODE's time, never longer. */
    int exec_waiting(const std::string &sql, bool own)
    {
        int rc = tl_exec(ss.db, sql);
        if (renewed_for_write(rc, own)) rc = tl_exec(ss.db, sql);
        return rc;
    }

    /* The request cannot be read in step any more: what came of it is
    ** dropped and the error answered at once, as for a code of no known
    ** layout. */
    void lost(const TlError &e)
    {
        s.drop_received();
        fail(e);
        s.put_short(MSG_END);
        s.flush();
        failed = false;
        put_10 = false;
        answered = true;
    }

    TlStatement *current()
    {
        auto it = ss.stmts.find(ss.current);
        return it == ss.stmts.end() ? nullptr : &it->second;
    }

    /* The ANSI database's implicit transaction. */
    TlError ensure_txn()
    {
        if (ss.logmode == TL_LOG_ANSI && !ss.in_txn) {
            int rc = tl_exec(ss.db, "BEGIN");
            if (rc != SQLITE_OK) return tl_error_from_sqlite(ss.db, rc);
            ss.in_txn = true;
        }
        return TlError();
    }

    int32_t new_id()
    {
        for (int k = 0; k < 32767; k++) {
            int32_t id = ss.next_id;
            ss.next_id = ss.next_id >= 32767 ? 1 : ss.next_id + 1;
            if (ss.stmts.count(id) == 0) {
                if (ss.closed_by_server == id) ss.closed_by_server = 0;
                return id;
            }
        }
        return 0;
    }

    /* Messages 1 and 2: a new current statement from its text. */
    void prepare(const std::string &text)
    {
        if (ss.cfg.verbose) ss.cfg.say("  sql: %s", printable(text).c_str());
        if (ss.cfg.statement_log != nullptr) ss.cfg.statement_log->record(ss.number, text);
        if ((int32_t)ss.stmts.size() >= TL_STATEMENTS_MAX) return fail(tl_error(-554, "testlisten holds at most 1024 statements per connection"));
        TlStatement st;
        if (ss.cfg.faults != nullptr) st.fault_text = TlFaultSwitch::normal_text(text);
        if (fault(st.fault_text, TlFaultStep::PREPARE)) return;
        TlDialect d = ss.dialect();
        TlError e = tl_classify(text, &st.text, d.delimident);
        if (e.sqlcode != 0) return fail(e);
        int32_t type = st.text.type;
        bool needs_db = type == TL_ST_SELECT || type == TL_ST_INSERT || type == TL_ST_UPDATE || type == TL_ST_DELETE ||
                        type == TL_ST_UPDATE_ALL || type == TL_ST_DELETE_ALL || type == TL_ST_CREATE_TABLE ||
                        type == TL_ST_DROP_TABLE || type == TL_ST_CREATE_INDEX || type == TL_ST_DROP_INDEX ||
                        type == TL_ST_TRUNCATE || type == TL_ST_LOCK_TABLE || type == TL_ST_UNLOCK_TABLE ||
                        type == TL_ST_UPDATE_STATISTICS || type == TL_ST_ALTER_TABLE ||
                        type == TL_ST_SET_CONSTRAINTS;
        /* run by the server's own steps, not prepared */
        bool plain = type == TL_ST_CREATE_TABLE || type == TL_ST_DROP_TABLE || type == TL_ST_TRUNCATE ||
                     type == TL_ST_LOCK_TABLE || type == TL_ST_UNLOCK_TABLE || type == TL_ST_UPDATE_STATISTICS ||
                     type == TL_ST_ALTER_TABLE || type == TL_ST_SET_CONSTRAINTS;
        if (needs_db && ss.db == nullptr) return fail(tl_error(-349));
        if (needs_db) {
            /* the names first: the databases they attach are read by the
            ** literals' and markers' typing */
            e = tl_dialect_rewrite(text, d, &st.text);
            if (e.sqlcode == 0 && type == TL_ST_CREATE_TABLE && !st.text.attach.empty())
                e = tl_error(-554, "testlisten creates tables only in the connection's database");
            if (e.sqlcode == 0) e = ss.attach(st.text.attach);
            /* the owners of the tables of databases attached just now */
            if (e.sqlcode == 0 && !st.text.attach.empty()) e = tl_dialect_rewrite(text, d, &st.text);
            /* the statement's own table as SQLite holds it */
            if (e.sqlcode == 0 && type != TL_ST_CREATE_TABLE && !st.text.table.empty()) {
                TlName n;
                n.db = st.text.table_db;
                e = tl_catalog_stored_name(ss.db, tl_name_schema(ss.db, n), st.text.owner, ss.user, st.text.table,
                                           &st.text.table);
            }
            if (e.sqlcode != 0) return fail(e);
        }
        /* the tables REFERENCES names, as SQLite holds them (the
        ** constraints are recorded, not enforced: a name no table has stays
        ** as it is); CREATE TABLE's own name (name) is the table it makes */
        auto referenced = [&](const std::string &name) {
            const std::string &owner = st.text.owner.empty() ? ss.user : st.text.owner;
            for (TlConstraint &c : st.text.constraints) {
                if (c.type != 'R') continue;
                const std::string &powner = c.powner.empty() ? ss.user : c.powner;
                std::string held;
                if (c.ptable == name && strcasecmp(powner.c_str(), owner.c_str()) == 0) c.ptable = st.text.table;
                else if (tl_catalog_stored_name(ss.db, "main", c.powner, ss.user, c.ptable, &held).sqlcode == 0)
                    c.ptable = held;
            }
        };
        if (type == TL_ST_CREATE_TABLE) {
            /* another owner's table of an ANSI database is "owner.name" */
            std::string name = st.text.table;
            if (!tl_is_word(st.text.tokens, 1, "temp"))
                e = tl_catalog_new_name(ss.db, st.text.owner, ss.user, name, &st.text.table);
            if (e.sqlcode == 0) e = tl_create_table(text, ss.logmode == TL_LOG_ANSI, &st.text);
            if (e.sqlcode != 0) return fail(e);
            referenced(name);
        }
        if (type == TL_ST_ALTER_TABLE) {
            e = tl_alter_table(ss.logmode == TL_LOG_ANSI, &st.text);
            if (e.sqlcode != 0) return fail(e);
            referenced("");
        }
        if (needs_db && !plain) {
            e = tl_canonical_literals(ss.db, ss.logmode == TL_LOG_ANSI, &st.text);
            if (e.sqlcode == 0 && !st.text.replace.empty()) e = tl_dialect_rewrite(text, d, &st.text);
            if (e.sqlcode != 0) return fail(e);
            const std::string &sql = st.text.sql;
            int rc = sqlite3_prepare_v2(ss.db, sql.c_str(), (int)sql.size(), &st.ps, nullptr);
            if (rc != SQLITE_OK) {
                e = tl_error_from_sqlite(ss.db, rc);
                /* the offset in the client's own text */
                e.offset = tl_client_offset(st.text, e.offset);
                sqlite3_finalize(st.ps);
                return fail(e);
            }
            if (type == TL_ST_SELECT) {
                e = tl_type_results(ss.db, st.text, st.ps, &st.cols);
                if (e.sqlcode == 0) {
                    int64_t len = 0;
                    for (const TlColumn &c : st.cols) {
                        len += tl_image_length(c.t);
                        /* old records carry no extended id: an LVARCHAR
                        ** goes as the variable opaque word 40 (its image is
                        ** that type's), the other extended types cannot */
                        if (tl_type_extended(c.t.type) && c.t.type != TL_LVARCHAR && (ss.caps[0] & 0x20) == 0)
                            e = tl_error(-554, "testlisten sends " + tl_type_text(c.t) + " columns only in new records");
                    }
                    if (len > TL_ROW_MAX && e.sqlcode == 0) e = tl_error(-554, "testlisten rows are at most 32767 bytes");
                }
                /* BYTE and TEXT columns: their rows' rowids come along */
                if (e.sqlcode == 0) e = tl_blob_select(ss.db, ss.dbname, ss.blob, st.text.sql, st.cols, &st.ps, &st.blob_cols);
                if (e.sqlcode != 0) {
                    sqlite3_finalize(st.ps);
                    return fail(e);
                }
            }
            tl_type_markers(ss.db, st.text, &st.markers);
            if (type == TL_ST_INSERT) st.cols = st.markers;
        }
        st.rowwise = rowwise(st);
        st.id = new_id();
        if (st.id == 0) {
            sqlite3_finalize(st.ps);
            return fail(tl_error(-554, "testlisten holds at most 1024 statements per connection"));
        }
        int32_t id = st.id;
        ss.stmts.emplace(id, std::move(st));
        ss.current = id;
    }

    void describe()
    {
        TlStatement *st = current();
        if (st == nullptr) return fail(tl_error(-410));
        tl_put_describe(s, ss.caps, st->text.type, st->id, st->cols);
    }

    /* Message 5. */
    void bind_values()
    {
        int32_t count = s.get_short();
        if (s.failed()) return;
        /* read into the session's values, which grow only as values come */
        std::vector<TlWireValue> &values = ss.inputs;
        TlError err;
        TlForms f = ss.forms();
        for (int32_t i = 0; i < count; i++) {
            if ((size_t)i == values.size()) values.emplace_back();
            TlWireValue &v = values[(size_t)i];
            int32_t rc = tl_read_wire_value(s, f, &v);
            if (rc == -1) {
                s.drop_received();
                return fail(refusal("value " + std::to_string(i + 1) + " of type " + std::to_string(v.type) +
                                    " cannot be read"));
            }
            if (rc != 0 && err.sqlcode == 0)
                err = rc == -201 ? refusal("value " + std::to_string(i + 1) + ": " +
                                           (v.type == TL_DECIMAL || v.type == TL_MONEY || v.type == TL_DATETIME ||
                                                    v.type == TL_INTERVAL
                                                ? v.s
                                                : "type " + std::to_string(v.type) + " not read"))
                                 : tl_error(rc, rc == -554 ? v.s : "");
        }
        if (failed) return;
        if (err.sqlcode != 0) return fail(err);
        TlStatement *st = current();
        if (st == nullptr) return fail(tl_error(-410));
        if (count != st->text.markers) return fail(tl_error(-254));
        tl_blob_drop_staged(ss.db, st->staged);
        st->staged.clear();
        /* converted into the statement's values in place; after a refusal
        ** it holds the values before the refused one */
        st->values.resize((size_t)count);
        for (int32_t i = 0; i < count; i++) {
            int32_t rc = tl_to_storage(values[(size_t)i], st->markers[(size_t)i].t, ss.logmode == TL_LOG_ANSI,
                                       &st->values[(size_t)i]);
            if (rc != 0) {
                st->values.resize((size_t)i);
                TlError e = tl_error(rc);
                if (rc == -391) e.text = st->markers[(size_t)i].name;
                return fail(e);
            }
        }
        st->has_values = true;
    }

    /* Whether the statement's BYTE and TEXT values are written into its
    ** one new row after it is in (INSERT ... VALUES), rather than bound
    ** whole. */
    static bool rowwise(const TlStatement &st)
    {
        if (st.text.type != TL_ST_INSERT || st.text.table.empty()) return false;
        for (size_t i = 0; i < st.text.tokens.size(); i++)
            if (tl_is_word(st.text.tokens, i, "values")) return true;
        return false;
    }

    /* Binds st's values. With kept set (a statement run to its end at
    ** once) texts are bound where they lie in st.values, which stay as
    ** they are until the next bind replaces the bindings; a cursor's
    ** values, which its later FETCHes may read, are copied. */
    TlError bind(TlStatement &st, bool kept = false)
    {
        sqlite3_reset(st.ps);
        sqlite3_clear_bindings(st.ps);
        if (st.text.markers > 0 && !st.has_values) return tl_error(-254);
        bool whole = !st.rowwise;
        for (size_t i = 0; i < st.values.size(); i++) {
            const TlValue &v = st.values[i];
            if (v.kind == TlValue::STAGED && v.i == 0)
                return tl_error(-554, "testlisten got no data for BYTE or TEXT value " + std::to_string(i + 1));
            if (v.kind == TlValue::STAGED && whole) {
                int rc = tl_blob_bind_staged(ss.db, st.ps, (int)i + 1, v.i);
                if (rc != SQLITE_OK) return tl_error_from_sqlite(ss.db, rc);
            } else {
                tl_bind(st.ps, (int)i + 1, v, kept);
            }
        }
        return TlError();
    }

    /* Writes the staged BYTE and TEXT values of values (a row of st, an
    ** INSERT ... VALUES) into the row just inserted: SQLite's result. */
    int write_staged(const TlStatement &st, const std::vector<TlValue> &values, int64_t rowid)
    {
        TlName n;
        n.db = st.text.table_db;
        std::string schema = tl_name_schema(ss.db, n);
        for (size_t i = 0; i < values.size() && i < st.markers.size(); i++) {
            if (values[i].kind != TlValue::STAGED) continue;
            int rc = tl_blob_write_staged(ss.db, schema, st.text.table, st.markers[i].name, rowid, values[i].i);
            if (rc != SQLITE_OK) return rc;
        }
        return SQLITE_OK;
    }

    static bool has_staged(const std::vector<TlValue> &values)
    {
        for (const TlValue &v : values)
            if (v.kind == TlValue::STAGED) return true;
        return false;
    }

    /* Message 41: the data of count BYTE and TEXT input values, in the
    ** order of the last message 5's values that are not NULL. */
    void blob_inputs(int32_t count, bool run)
    {
        TlStatement *st = run ? current() : nullptr;
        std::vector<TlValue *> awaiting;
        if (st != nullptr)
            for (TlValue &v : st->values)
                if (v.kind == TlValue::STAGED && v.i == 0) awaiting.push_back(&v);
        bool store = st != nullptr && count == (int32_t)awaiting.size();
        bool too_big = false;
        for (int32_t k = 0; k < count; k++) {
            int64_t stage = 0, size = 0;
            bool big = false;
            TlPiecesEnd end = tl_blob_read_value(s, store ? ss.db : nullptr, ss.blob, &stage, &size, &big);
            if (store && stage != 0) st->staged.push_back(stage);
            if (end == TL_PIECES_BROKEN) return lost(tl_error(-554, "testlisten expected a BYTE or TEXT piece"));
            if (end == TL_PIECES_GAVE_UP) {
                /* the client reports its own failure: the statement is
                ** not run and no error of ours goes */
                if (st != nullptr) st->has_values = false;
                failed = true;
                return;
            }
            too_big = too_big || big;
            if (store) {
                awaiting[(size_t)k]->i = stage;
                awaiting[(size_t)k]->bytes = size;
            }
        }
        if (!run) return;
        if (st == nullptr) return fail(tl_error(-410));
        if (!store) return fail(tl_error(-254));
        if (too_big) {
            st->has_values = false;
            return fail(tl_error(-554, "testlisten stores BYTE and TEXT values of at most 1 GiB"));
        }
    }

    /* Message 38: a value a fetched row described. */
    void blob_request(const uint8_t *desc)
    {
        TlError e = tl_blob_send(s, ss.db, ss.dbname, ss.attached, ss.blob, desc);
        if (ss.closed_by_server != 0 && ss.current == ss.closed_by_server) put_10 = true;
        if (e.sqlcode != 0) fail(e);
    }

    /* The row image of the row from stands on. */
    /* (a value past its described type's range, as SQLite's REAL of an
    ** integer overflow, is its range error, never a wrong number) */
    TlError row_image(const TlStatement &st, sqlite3_stmt *from, const TlForms &f, std::vector<uint8_t> &image)
    {
        size_t start = image.size();
        size_t k = 0;
        for (size_t c = 0; c < st.cols.size(); c++) {
            if (k < st.blob_cols.size() && st.blob_cols[k].col == (int32_t)c) {
                tl_blob_image(ss.db, ss.dbname, ss.attached, ss.blob, st.blob_cols[k++], from, from == st.ps, image);
                continue;
            }
            int32_t rc = tl_image_check(st.cols[c].t, from, (int)c);
            if (rc == 0 && tl_coll_type(st.cols[c].t.type)) rc = tl_coll_image_fits(from, (int)c, f.long_names);
            if (rc == 0) rc = tl_put_received_image(image, st.cols[c].t, st.hostdesc.recv_var(c), from, (int)c, f);
            if (rc != 0) return tl_error(rc);
        }
        /* Under old records an LVARCHAR column is described by its code 43,
        ** which the client counts as fixed-length: a row of no column of
        ** its own length is then one of the described row length, its
        ** LVARCHAR items short of their maximum padded at its end. */
        bool lvarchar = false;
        for (const TlColumn &c : st.cols) lvarchar = lvarchar || c.t.type == TL_LVARCHAR;
        if (lvarchar && !f.value_names && !tl_rows_own_lengths(st.cols, false)) {
            size_t want = start + (size_t)tl_row_length(st.cols);
            if (image.size() < want) image.resize(want, 0);
        }
        return TlError();
    }

    /* TRUNCATE, LOCK TABLE, UNLOCK TABLE, UPDATE STATISTICS. */
    TlError run_table_statement(const TlStatementText &t)
    {
        TlName n;
        n.db = t.table_db;
        std::string table = tl_quoted(tl_name_schema(ss.db, n), '"') + "." + tl_quoted(t.table, '"');
        if (!t.table.empty() && tl_table_columns(ss.db, t.table, tl_name_schema(ss.db, n)).empty())
            return tl_error(-206, t.table, -111);
        switch (t.type) {
        case TL_ST_TRUNCATE: {
            /* every row, in the statement's transaction; counters kept */
            TlError e = ensure_txn();
            if (e.sqlcode != 0) return e;
            int rc = tl_exec(ss.db, "DELETE FROM " + table);
            return rc == SQLITE_OK ? TlError() : tl_error_from_sqlite(ss.db, rc);
        }
        case TL_ST_UPDATE_STATISTICS: {
            int rc = tl_exec(ss.db, t.table.empty() ? std::string("ANALYZE") : "ANALYZE " + table);
            return rc == SQLITE_OK ? TlError() : tl_error_from_sqlite(ss.db, rc);
        }
        case TL_ST_UNLOCK_TABLE:
            /* a logged database keeps the lock to the transaction's end */
            if (ss.lock_txn) {
                ss.lock_txn = false;
                int rc = tl_exec(ss.db, "COMMIT");
                if (rc != SQLITE_OK) return tl_error_from_sqlite(ss.db, rc);
            }
            return TlError();
        default: break;
        }
        /* LOCK TABLE: the database file's write lock (a write that changes
        ** nothing) or a read snapshot, waiting SET LOCK MODE's time, held
        ** to the transaction's end */
        TlError e = ensure_txn();
        if (e.sqlcode != 0) return e;
        if (ss.logmode != TL_LOG_NONE && !ss.in_txn) return tl_error(-255);
        bool own = false;
        if (ss.logmode == TL_LOG_NONE && !ss.lock_txn) {
            int rc = tl_exec(ss.db, "BEGIN DEFERRED");
            if (rc != SQLITE_OK) return tl_error_from_sqlite(ss.db, rc);
            ss.lock_txn = own = true;
        }
        std::string lock = t.lock_mode == "exclusive" ? "UPDATE " + table + " SET rowid = rowid WHERE 0"
                                                      : "SELECT count(*) FROM (SELECT 1 FROM " + table + " LIMIT 1)";
        /* the lock's own statement leaves a read snapshot when another
        ** connection holds the lock: exec_waiting asks again, waiting */
        int rc = exec_waiting(lock, own);
        if (rc == SQLITE_OK) return TlError();
        e = tl_error_from_sqlite(ss.db, rc);
        if (own) {
            tl_exec(ss.db, "ROLLBACK");
            ss.lock_txn = false;
        }
        return e;
    }

    /* Statements that run outside SQLite's prepared statements. */
    TlError run_plain(TlStatement &st, int32_t *warn)
    {
        *warn = 0;
        const TlStatementText t = st.text;
        switch (t.type) {
        case TL_ST_DATABASE:
            return ss.open_database(t.dbname, warn);
        case TL_ST_CLOSE_DATABASE:
            if (ss.in_txn) return tl_error(-759);
            if (ss.db == nullptr) return tl_error(-349);
            /* the statement itself goes with the database */
            ss.close_database();
            return TlError();
        case TL_ST_CREATE_DATABASE: {
            if (ss.in_txn) return tl_error(-759);
            sqlite3 *h = nullptr;
            TlError e = ss.cfg.data->create(t.dbname, t.logmode, ss.user, &h);
            if (e.sqlcode != 0) return e;
            ss.cfg.data->close(t.dbname, h);
            return ss.open_database(t.dbname, warn);
        }
        case TL_ST_DROP_DATABASE:
            if (ss.in_txn) return tl_error(-759);
            return ss.cfg.data->drop(t.dbname);
        case TL_ST_BEGIN:
            if (ss.db == nullptr) return tl_error(-349);
            if (ss.logmode == TL_LOG_NONE) return tl_error(-256);
            if (ss.logmode == TL_LOG_ANSI || ss.in_txn) return tl_error(-535);
            {
                int rc = tl_exec(ss.db, "BEGIN DEFERRED");
                if (rc != SQLITE_OK) return tl_error_from_sqlite(ss.db, rc);
            }
            ss.in_txn = true;
            return TlError();
        case TL_ST_COMMIT: case TL_ST_ROLLBACK:
            if (ss.db == nullptr) return tl_error(-349);
            return ss.end_transaction(t.type == TL_ST_COMMIT);
        case TL_ST_SET:
            /* SET ISOLATION asks for transactions a database without
            ** logging has not got */
            if (t.set_isolation && ss.db != nullptr && ss.logmode == TL_LOG_NONE) return tl_error(-256);
            if (t.set_noop) return TlError();
            ss.lock_wait = t.lock_wait;
            if (ss.db != nullptr) sqlite3_busy_timeout(ss.db, t.lock_wait * 1000);
            return TlError();
        case TL_ST_TRUNCATE: case TL_ST_LOCK_TABLE: case TL_ST_UNLOCK_TABLE: case TL_ST_UPDATE_STATISTICS:
            return run_table_statement(t);
        case TL_ST_SET_CONSTRAINTS: {
            TlError e = ensure_txn();
            if (e.sqlcode != 0) return e;
            if (!t.table_db.empty() && t.table_db != ss.dbname)
                return tl_error(-554, "testlisten sets constraints in the connection's database only");
            return tl_catalog_set_constraints(ss.db, t);
        }
        case TL_ST_ALTER_TABLE: {
            TlError e = ensure_txn();
            if (e.sqlcode != 0) return e;
            TlName n;
            n.db = t.table_db;
            return tl_catalog_alter(ss.db, tl_name_schema(ss.db, n), t, ss.logmode == TL_LOG_ANSI);
        }
        case TL_ST_DROP_TABLE: {
            /* the table and its rows of the column table go together */
            TlError e = ensure_txn();
            if (e.sqlcode != 0) return e;
            bool own = !ss.in_txn;
            /* a TEMP table (first in the session's name lookup) has its
            ** columns in the session's own table. Looked up before the
            ** server's own transaction begins: a transaction that has read
            ** is refused the write lock at once while another connection
            ** holds it, and the DROP is to wait SET LOCK MODE's time. In
            ** the client's transaction the DROP is run as every write is
            ** (exec_waiting). */
            bool temp = !tl_table_columns(ss.db, t.table, "temp").empty();
            if (own) tl_exec(ss.db, "SAVEPOINT tl_ddl");
            int rc = exec_waiting(t.sql, own);
            sqlite3_stmt *del = nullptr;
            if (rc == SQLITE_OK)
                rc = sqlite3_prepare_v2(ss.db, ("DELETE FROM " + std::string(temp ? kTlTempColumns : "_tl_columns") +
                                                " WHERE tabname = ?1").c_str(), -1, &del, nullptr);
            if (rc == SQLITE_OK) {
                sqlite3_bind_text(del, 1, t.table.c_str(), -1, SQLITE_TRANSIENT);
                if (sqlite3_step(del) != SQLITE_DONE) rc = sqlite3_extended_errcode(ss.db);
            }
            TlError out = rc == SQLITE_OK ? TlError() : tl_error_from_sqlite(ss.db, rc);
            if (out.sqlcode == 0 && !temp) {
                out = tl_catalog_drop_table(ss.db, t.table);
                if (out.sqlcode != 0) rc = SQLITE_ERROR;
            }
            sqlite3_finalize(del);
            if (own) tl_exec(ss.db, rc == SQLITE_OK ? "RELEASE tl_ddl" : "ROLLBACK TO tl_ddl; RELEASE tl_ddl");
            return out;
        }
        case TL_ST_CREATE_TABLE: {
            TlError e = ensure_txn();
            if (e.sqlcode != 0) return e;
            bool own = !ss.in_txn;
            if (own) tl_exec(ss.db, "SAVEPOINT tl_ddl");
            int rc = exec_waiting(t.sql, own);
            sqlite3_stmt *ins = nullptr;
            /* a TEMP table's columns go with the session (tl_sql.h) */
            bool temp = t.table_kind == "TEMP";
            if (rc == SQLITE_OK && temp) rc = tl_temp_columns_ready(ss.db);
            if (rc == SQLITE_OK)
                rc = sqlite3_prepare_v2(ss.db, ("INSERT INTO " + std::string(temp ? kTlTempColumns : "_tl_columns") +
                                                "(tabname, colno, colname, coltype, collength, extended_id,"
                                                " extended_name) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)").c_str(),
                                        -1, &ins, nullptr);
            for (size_t i = 0; rc == SQLITE_OK && i < t.columns.size(); i++) {
                const TlColumn &c = t.columns[i];
                sqlite3_reset(ins);
                sqlite3_bind_text(ins, 1, t.table.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(ins, 2, (int)i + 1);
                sqlite3_bind_text(ins, 3, c.name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(ins, 4, c.t.type | (c.t.notnull ? TL_NOTNULL : 0));
                sqlite3_bind_int(ins, 5, c.t.length);
                sqlite3_bind_int(ins, 6, c.t.type == TL_LVARCHAR ? 1 : c.t.type == TL_BOOLEAN ? 5 : tl_sblob_extid(c.t.type));
                if (c.t.xname.empty()) sqlite3_bind_null(ins, 7);
                else sqlite3_bind_text(ins, 7, c.t.xname.c_str(), -1, SQLITE_TRANSIENT);
                if (sqlite3_step(ins) != SQLITE_DONE) rc = sqlite3_extended_errcode(ss.db);
            }
            TlError out = rc == SQLITE_OK ? TlError() : tl_error_from_sqlite(ss.db, rc);
            if (out.sqlcode == 0) {
                /* the owner CREATE names, else the connecting user */
                out = tl_catalog_add_table(ss.db, t, t.owner.empty() ? ss.user : t.owner);
                for (size_t k = 0; out.sqlcode == 0 && k < t.serials.size(); k++)
                    for (const TlColumn &c : t.columns)
                        if (c.name == t.serials[k].first)
                            out = tl_serial_create(ss.db, t.table, c.name, c.t.type, t.serials[k].second);
                if (out.sqlcode != 0) rc = SQLITE_ERROR;
            }
            sqlite3_finalize(ins);
            if (own) tl_exec(ss.db, rc == SQLITE_OK ? "RELEASE tl_ddl" : "ROLLBACK TO tl_ddl; RELEASE tl_ddl");
            return out;
        }
        default:
            return tl_error(-201);
        }
    }

    /* The rowid sqlerrd[5] carries for an INSERT of rows rows whose last
    ** row is rowid. The wire's field is 32 bits and the client's sqlerrd
    ** signed: a rowid outside 1 to 2^31 - 1 is reported as 0 (none known)
    ** with a line in the log, never as another row's number; no row
    ** inserted is 0 too (SQLite's last rowid then is an earlier
    ** statement's). */
    int32_t reported_rowid(int32_t rows, int64_t rowid)
    {
        if (rows <= 0) return 0;
        if (rowid > 0 && rowid <= INT32_MAX) return (int32_t)rowid;
        ss.cfg.say("  rowid %lld not reported: sqlerrd[5] holds 1 to 2147483647", (long long)rowid);
        return 0;
    }

    /* The 15 of an INSERT (other statements: rows only): the value its
    ** last row took of a serial column goes with it, SERIAL in
    ** sqlerrd[1], SERIAL8 and BIGSERIAL in a 94 before it. */
    void put_insert_done(TlStatement &st, int32_t rows, int64_t rowid)
    {
        int64_t value = 0;
        if (st.text.type != TL_ST_INSERT || rows <= 0 || st.text.table.empty()) {
            tl_put_done(s, 0, rows, st.text.type == TL_ST_INSERT ? reported_rowid(rows, rowid) : 0);
            return;
        }
        TlName n;
        n.db = st.text.table_db;
        std::string schema = tl_name_schema(ss.db, n);
        /* the serial column is looked up once a statement, again only
        ** after a change of the schema made SQLite prepare it anew */
        int seen = sqlite3_stmt_status(st.ps, SQLITE_STMTSTATUS_REPREPARE, 0);
        if (st.serial_ps != st.ps || st.serial_seen != seen || st.serial_schema != schema) {
            st.serial_found = tl_serial_column(ss.db, schema, st.text.table, &st.serial_column, &st.serial_type);
            st.serial_ps = st.ps;
            st.serial_seen = seen;
            st.serial_schema = schema;
        }
        int32_t type = st.serial_type;
        if (!st.serial_found || !tl_serial_value(ss.db, schema, st.text.table, st.serial_column, rowid, &value)) {
            tl_put_done(s, 0, rows, reported_rowid(rows, rowid));
            return;
        }
        if (type == TL_SERIAL) {
            tl_put_done_serial(s, 0, rows, reported_rowid(rows, rowid), (int32_t)value);
            return;
        }
        tl_put_serial8(s, ss.caps, value);
        tl_put_done(s, 0, rows, reported_rowid(rows, rowid));
    }

    /* Message 7 (and a statement without cursor given 6): runs the
    ** current statement to its end. */
    void execute()
    {
        TlStatement *st = current();
        if (st == nullptr) return fail(tl_error(-410));
        if (fault(st->fault_text, TlFaultStep::RUN)) return;
        int32_t warn = 0;
        if (st->ps == nullptr) {
            TlError e = run_plain(*st, &warn);
            if (e.sqlcode != 0) return fail(e);
            tl_put_done(s, warn, 0, 0);
            return;
        }
        TlError e = ensure_txn();
        if (e.sqlcode == 0) e = bind(*st, true);
        if (e.sqlcode != 0) return fail(e);
        /* SQLite would make a second index on the same columns */
        if (st->text.type == TL_ST_CREATE_INDEX && !st->text.index_columns.empty()) {
            TlName n;
            n.db = st->text.table_db;
            if (tl_index_on_columns(ss.db, tl_name_schema(ss.db, n), st->text.table, st->text.index_columns))
                return fail(tl_error(-350));
        }
        /* a row and its BYTE and TEXT values go in together */
        bool staged = st->rowwise && has_staged(st->values);
        if (staged) tl_exec(ss.db, "SAVEPOINT tl_blob");
        int rc;
        while ((rc = sqlite3_step(st->ps)) == SQLITE_ROW) {
        }
        /* a write refused at once for the transaction's read snapshot runs
        ** again from a fresh one, waiting for the lock (its values stay
        ** bound across the reset) */
        if (!staged && (rc & 0xFF) == SQLITE_BUSY) {
            sqlite3_reset(st->ps);
            if (renewed_for_write(rc, false))
                while ((rc = sqlite3_step(st->ps)) == SQLITE_ROW) {
                }
        }
        if (rc == SQLITE_DONE && staged) {
            int w = write_staged(*st, st->values, sqlite3_last_insert_rowid(ss.db));
            if (w != SQLITE_OK) rc = w;
        }
        /* the error is read before the savepoint is undone, which clears it */
        if (rc != SQLITE_DONE) e = tl_error_from_sqlite(ss.db, sqlite3_extended_errcode(ss.db));
        if (staged) tl_exec(ss.db, rc == SQLITE_DONE ? "RELEASE tl_blob" : "ROLLBACK TO tl_blob; RELEASE tl_blob");
        if (rc != SQLITE_DONE) {
            sqlite3_reset(st->ps);
            return fail(e);
        }
        int32_t ty = st->text.type;
        bool dml = ty == TL_ST_INSERT || ty == TL_ST_UPDATE || ty == TL_ST_DELETE || ty == TL_ST_UPDATE_ALL ||
                   ty == TL_ST_DELETE_ALL;
        int32_t changes = dml ? sqlite3_changes(ss.db) : 0;
        int64_t rowid = st->text.type == TL_ST_INSERT ? sqlite3_last_insert_rowid(ss.db) : 0;
        sqlite3_reset(st->ps);
        put_insert_done(*st, changes, rowid);
    }

    /* Messages 6 and 87. */
    void open(bool close_at_end)
    {
        TlStatement *st = current();
        if (st == nullptr) return fail(tl_error(-410));
        if (st->ps == nullptr) return fail(tl_error(-201));
        if (fault(st->fault_text, TlFaultStep::RUN)) return;
        /* opened again: the client describes its variables anew */
        if (st->open) st->hostdesc.cursor_closed();
        TlError e = ensure_txn();
        /* an INSERT cursor opens for PUT: its values come with the rows */
        if (e.sqlcode == 0 && st->text.type != TL_ST_INSERT) e = bind(*st);
        if (e.sqlcode != 0) return fail(e);
        st->open = true;
        st->has_row = false;
        st->rows_sent = 0;
        st->first_sent = st->last_sent = 0;
        if (ss.closed_by_server == st->id) ss.closed_by_server = 0;
        st->hold = ss.next_hold;
        st->autofree = ss.next_autofree;
        st->scroll = ss.next_scroll;
        st->close_at_end = close_at_end;
        ss.next_hold = ss.next_autofree = ss.next_scroll = false;
        /* a scroll cursor's rows, and a hold cursor's (they outlive the
        ** transaction, which must not keep its read snapshot for them),
        ** are kept at OPEN; an earlier opening's kept rows go */
        ss.drop_rows(*st);
        if (st->text.type == TL_ST_SELECT && (st->scroll || st->hold)) {
            e = ss.materialise(*st);
            if (e.sqlcode != 0) return fail(e);
            st->has_row = st->scroll_rows > 0;
        } else if (st->text.type == TL_ST_SELECT) {
            int rc = sqlite3_step(st->ps);
            if (rc == SQLITE_ROW) st->has_row = true;
            else if (rc != SQLITE_DONE) {
                e = tl_error_from_sqlite(ss.db, sqlite3_extended_errcode(ss.db));
                close_cursor_of(*st);
                return fail(e);
            }
        }
    }

    void close_cursor_of(TlStatement &st) { ss.close_cursor(st); }

    /* Message 9: the rows that fit size. */
    void fetch(int64_t size)
    {
        TlStatement *st = current();
        if (st == nullptr) return fail(tl_error(-410));
        if (!st->open) return fail(tl_error(-400));
        if (st->scroll) return scroll_fetch(1, 0, size);
        if (fault(st->fault_text, TlFaultStep::FETCH)) return;
        if (st->scroll_ps != nullptr) return kept_fetch(*st, size);
        TlForms f = ss.forms();
        int64_t used = 0;
        int32_t sent = 0;
        std::vector<uint8_t> image;
        while (st->has_row) {
            image.clear();
            TlError ie = row_image(*st, st->ps, f, image);
            if (ie.sqlcode != 0) return fail(ie);
            if (sent > 0 && used + (int64_t)image.size() > size) break;
            tl_put_row(s, ss.caps, image, tl_row_flags(ss.cfg.row_flags, st->rows_sent + 1));
            used += (int64_t)image.size();
            sent++;
            st->rows_sent++;
            int rc = sqlite3_step(st->ps);
            st->has_row = rc == SQLITE_ROW;
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
                TlError e = tl_error_from_sqlite(ss.db, sqlite3_extended_errcode(ss.db));
                return fail(e);
            }
        }
        if (!st->has_row) fetch_ended(*st, sent);
    }

    /* The 15 after a cursor's last row (and 10 after 87, the statement
    ** released when 108 came too). */
    void fetch_ended(TlStatement &st, int32_t sent)
    {
        tl_put_done(s, 0, sent, 0);
        if (st.close_at_end) {
            s.put_short(10);
            int32_t id = st.id;
            ss.closed_by_server = id;
            bool autofree = st.autofree;
            ss.close_cursor(st);
            if (autofree) ss.release(id);
        }
    }

    /* Message 9 on a hold cursor: its kept rows after the last one sent,
    ** as many as fit size (one at least). */
    void kept_fetch(TlStatement &st, int64_t size)
    {
        TlForms f = ss.forms();
        int64_t used = 0;
        int32_t sent = 0;
        std::vector<uint8_t> image;
        sqlite3_reset(st.scroll_ps);
        sqlite3_bind_int64(st.scroll_ps, 1, st.last_sent + 1);
        int rc;
        while ((rc = sqlite3_step(st.scroll_ps)) == SQLITE_ROW) {
            image.clear();
            TlError ie = row_image(st, st.scroll_ps, f, image);
            if (ie.sqlcode != 0) {
                sqlite3_reset(st.scroll_ps);
                return fail(ie);
            }
            if (sent > 0 && used + (int64_t)image.size() > size) break;
            tl_put_row(s, ss.caps, image, tl_row_flags(ss.cfg.row_flags, st.rows_sent + 1));
            used += (int64_t)image.size();
            sent++;
            st.rows_sent++;
            st.last_sent++;
        }
        TlError e;
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) e = tl_error_from_sqlite(st.scroll_db, sqlite3_extended_errcode(st.scroll_db));
        sqlite3_reset(st.scroll_ps);
        if (e.sqlcode != 0) return fail(e);
        st.has_row = st.last_sent < st.scroll_rows;
        if (!st.has_row) fetch_ended(st, sent);
    }

    /* Message 23: rows of a scroll cursor from the wanted row, then 25
    ** with the first row's number, 15 when the last row went. */
    void scroll_fetch(int32_t direction, int64_t position, int64_t size)
    {
        TlStatement *st = current();
        if (st == nullptr) return fail(tl_error(-410));
        if (!st->open) return fail(tl_error(-400));
        if (!st->scroll || st->scroll_ps == nullptr)
            return fail(tl_error(-554, "testlisten scrolls only cursors opened for scrolling"));
        if (fault(st->fault_text, TlFaultStep::FETCH)) return;
        int64_t from;
        switch (direction) {
        case 1: from = st->last_sent + 1; break;
        case 2: from = st->first_sent - 1; break;
        case 3: from = 1; break;
        case 4: from = st->scroll_rows; break;
        case 5: from = st->first_sent; break;
        case 6: from = position; break;
        case 7: from = st->first_sent + position; break;
        default: return fail(tl_error(-201));
        }
        if (from < 1 || from > st->scroll_rows) {
            tl_put_done(s, 0, 0, 0);
            return;
        }
        sqlite3_reset(st->scroll_ps);
        sqlite3_bind_int64(st->scroll_ps, 1, from);
        TlForms f = ss.forms();
        int64_t used = 0, at = from;
        int32_t sent = 0;
        std::vector<uint8_t> image;
        while (sqlite3_step(st->scroll_ps) == SQLITE_ROW) {
            image.clear();
            TlError ie = row_image(*st, st->scroll_ps, f, image);
            if (ie.sqlcode != 0) {
                sqlite3_reset(st->scroll_ps);
                return fail(ie);
            }
            if (sent > 0 && used + (int64_t)image.size() > size) break;
            tl_put_row(s, ss.caps, image, tl_row_flags(ss.cfg.row_flags, at));
            used += (int64_t)image.size();
            sent++;
            at++;
        }
        sqlite3_reset(st->scroll_ps);
        st->first_sent = from;
        st->last_sent = at - 1;
        s.put_short(25);
        s.put_int((int32_t)from);
        if (st->last_sent >= st->scroll_rows) tl_put_done(s, 0, sent, 0);
    }

    /* Message 16: the one row of a singleton. */
    void singleton()
    {
        TlStatement *st = current();
        if (st == nullptr) return fail(tl_error(-410));
        if (st->ps == nullptr) return fail(tl_error(-201));
        if (fault(st->fault_text, TlFaultStep::RUN)) return;
        TlError e = ensure_txn();
        if (e.sqlcode == 0) e = bind(*st);
        if (e.sqlcode != 0) return fail(e);
        int rc = sqlite3_step(st->ps);
        int32_t rows = 0;
        if (rc == SQLITE_ROW) {
            std::vector<uint8_t> image;
            TlError ie = row_image(*st, st->ps, ss.forms(), image);
            if (ie.sqlcode != 0) {
                sqlite3_reset(st->ps);
                return fail(ie);
            }
            rc = sqlite3_step(st->ps);
            if (rc == SQLITE_ROW) {
                sqlite3_reset(st->ps);
                return fail(tl_error(-284));
            }
            tl_put_row(s, ss.caps, image, tl_row_flags(ss.cfg.row_flags, 1));
            rows = 1;
        }
        if (rc != SQLITE_DONE) {
            e = tl_error_from_sqlite(ss.db, sqlite3_extended_errcode(ss.db));
            sqlite3_reset(st->ps);
            return fail(e);
        }
        sqlite3_reset(st->ps);
        tl_put_done(s, 0, rows, 0);
    }

    /* Messages 17 and 133: rows of an insert cursor. The BYTE and TEXT
    ** values of the rows that are not NULL follow the rows in pieces,
    ** without a 41. */
    void put_rows(bool counted, bool run)
    {
        TlForms f = ss.forms();
        /* the rows' bytes as read, one after another */
        TlPutScratch &w = ss.put;
        w.bytes.clear();
        w.ends.clear();
        int64_t zero_rows = 0;
        /* A row's bytes go straight behind the rows before it; one longer
        ** than any text taken is read past and comes as an empty row. */
        auto take_row = [&](int64_t len) {
            bool ok = len > TL_TEXT_MAX ? s.skip_padded(len) : s.append_padded(len, &w.bytes);
            w.ends.push_back(w.bytes.size());
            return ok;
        };
        if (counted) {
            int32_t n = s.get_short();
            for (int32_t r = 0; r < n && !s.failed(); r++) {
                int32_t len = s.get_int();
                if (len < 0 || !take_row(len)) {
                    s.drop_received();
                    return fail(tl_error(-201));
                }
            }
        } else {
            /* A statement whose rows carry their own lengths gets one 17 per
            ** row, its count a 16-bit 1 whatever the connection's count
            ** width; only the fixed form's count follows byte 2 bit 0x20. */
            const TlStatement *cur = current();
            bool own_lengths = cur != nullptr && (tl_rows_own_lengths(cur->cols, (ss.caps[0] & 0x20) != 0) ||
                                                  cur->hostdesc.own_lengths);
            int64_t len = (ss.caps[0] & 0x08) != 0 ? s.get_int() : s.get_ushort();
            int64_t n = (ss.caps[2] & 0x20) != 0 && !own_lengths ? s.get_int() : s.get_ushort();
            if (s.failed() || len < 0 || n < 0) return fail(tl_error(-201));
            if (len == 0) zero_rows = n;
            for (int64_t r = 0; len > 0 && r < n && !s.failed(); r++)
                if (!take_row(len)) return;
        }
        if (s.failed() || failed || !run) return;
        TlStatement *st = current();
        if (st == nullptr) return fail(tl_error(-410));
        if (st->ps == nullptr || st->text.type != TL_ST_INSERT) return fail(tl_error(-201));
        /* the rows' values, and the pieces of their BYTE and TEXT values */
        size_t ncols = st->cols.size(), nrows = w.ends.size();
        w.types.clear();
        for (size_t c = 0; c < ncols; c++) w.types.push_back(tl_sent_type(st->cols[c].t, st->hostdesc.sent_var(c)));
        /* Rows of plain columns only go the quick way: each read from its
        ** image and bound as it is inserted (tl_types.h), with what the
        ** general way below would store and answer. */
        bool quick = ncols > 0 && zero_rows == 0;
        w.quick.resize(ncols);
        for (size_t c = 0; c < ncols && quick; c++) {
            w.quick[c] = tl_quick_column(w.types[c], st->cols[c].t);
            quick = w.quick[c].kind != TlQuickColumn::NONE;
        }
        if (quick) {
            w.read.resize(ncols);
            w.room.resize(ncols);
        } else if (w.wire.size() < nrows * ncols) {
            w.wire.resize(nrows * ncols);
        }
        w.counts.assign(quick ? 0 : nrows, 0);
        size_t pending = 0;
        for (size_t r = 0; r < nrows && !quick; r++) {
            size_t begin = r == 0 ? 0 : w.ends[r - 1];
            const uint8_t *row = reinterpret_cast<const uint8_t *>(w.bytes.data()) + begin;
            int32_t size = (int32_t)(w.ends[r] - begin), at = 0;
            for (size_t c = 0; c < ncols; c++) {
                TlWireValue &v = w.wire[r * ncols + c];
                int32_t k = tl_read_image(row + at, size - at, w.types[c], f, &v);
                if (k < 0) {
                    w.counts[r] = -1;
                    break;
                }
                at += k;
                if ((v.type == TL_BYTE || v.type == TL_TEXT) && !v.null) pending++;
                w.counts[r]++;
            }
        }
        std::vector<std::pair<int64_t, int64_t>> pieces;   /* stage, size */
        bool too_big = false;
        for (size_t k = 0; k < pending; k++) {
            int64_t stage = 0, size = 0;
            bool big = false;
            TlPiecesEnd end = tl_blob_read_value(s, ss.db, ss.blob, &stage, &size, &big);
            if (stage != 0) st->staged.push_back(stage);
            if (end == TL_PIECES_BROKEN) return lost(tl_error(-554, "testlisten expected a BYTE or TEXT piece"));
            if (end == TL_PIECES_GAVE_UP) {
                /* the client reports its own failure; no row goes in */
                failed = true;
                return;
            }
            too_big = too_big || big;
            pieces.push_back({stage, size});
        }
        if (too_big) return fail(tl_error(-554, "testlisten stores BYTE and TEXT values of at most 1 GiB"));
        if (fault(st->fault_text, TlFaultStep::PUT)) return;
        TlError e = ensure_txn();
        if (e.sqlcode != 0) return fail(e);
        /* Each row binds every parameter (those past the row's values as
        ** NULL), its texts where they lie in w.values; the bindings are
        ** cleared when the batch ends, so none outlives the row it came
        ** from. */
        struct Unbind {
            sqlite3_stmt *ps;
            ~Unbind() { sqlite3_clear_bindings(ps); }
        } unbind{st->ps};
        int params = sqlite3_bind_parameter_count(st->ps);
        int32_t done = 0;
        size_t next_piece = 0;
        int64_t total = zero_rows > 0 ? zero_rows : (int64_t)nrows;
        bool ansi = ss.logmode == TL_LOG_ANSI;
        if (!quick) w.values.resize(zero_rows > 0 ? 0 : ncols);
        for (int64_t r = 0; r < total; r++) {
            sqlite3_reset(st->ps);
            size_t have = 0;   /* this row's values converted */
            if (quick) {
                size_t begin = r == 0 ? 0 : w.ends[(size_t)r - 1];
                const uint8_t *row = reinterpret_cast<const uint8_t *>(w.bytes.data()) + begin;
                if (tl_quick_read(row, (int32_t)(w.ends[(size_t)r] - begin), w.quick.data(), ncols, f, w.read.data()) < 0)
                    e = tl_error(-201);
                for (size_t c = 0; c < ncols && e.sqlcode == 0; c++) {
                    int32_t rc = tl_quick_bind(st->ps, (int)c + 1, w.quick[c], w.read[c], ansi, &w.room[c]);
                    have = c + 1;
                    if (rc != 0) e = tl_error(rc, rc == -391 ? st->cols[c].name : "");
                }
            } else if (zero_rows == 0) {
                int32_t count = w.counts[(size_t)r];
                if (count < 0) e = tl_error(-201);
                for (size_t c = 0; c < (size_t)(count < 0 ? 0 : count) && e.sqlcode == 0; c++) {
                    TlValue &sv = w.values[c];
                    int32_t rc = tl_to_storage(w.wire[(size_t)r * ncols + c], st->cols[c].t, ansi, &sv);
                    have = c + 1;
                    if (sv.kind == TlValue::STAGED && next_piece < pieces.size()) {
                        sv.i = pieces[next_piece].first;
                        sv.bytes = pieces[next_piece++].second;
                    }
                    if (rc != 0) e = tl_error(rc, rc == -391 ? st->cols[c].name : "");
                    else tl_bind(st->ps, (int)c + 1, sv, true);
                }
                for (size_t c = have; c < w.values.size(); c++) w.values[c].kind = TlValue::NUL;
            }
            for (int p = (int)have + 1; p <= params && e.sqlcode == 0; p++) sqlite3_bind_null(st->ps, p);
            /* (a quick row has no BYTE or TEXT value) */
            bool staged = !quick && has_staged(w.values);
            if (staged) tl_exec(ss.db, "SAVEPOINT tl_blob");
            if (e.sqlcode == 0) {
                int rc = sqlite3_step(st->ps);
                /* the first row refused at once for the read snapshot: again
                ** from a fresh one, waiting (its values stay bound) */
                if (!staged && done == 0 && (rc & 0xFF) == SQLITE_BUSY) {
                    sqlite3_reset(st->ps);
                    if (renewed_for_write(rc, false)) rc = sqlite3_step(st->ps);
                }
                if (rc == SQLITE_DONE && staged) rc = write_staged(*st, w.values, sqlite3_last_insert_rowid(ss.db));
                if (rc != SQLITE_DONE && rc != SQLITE_OK) e = tl_error_from_sqlite(ss.db, sqlite3_extended_errcode(ss.db));
            }
            if (staged) tl_exec(ss.db, e.sqlcode == 0 ? "RELEASE tl_blob" : "ROLLBACK TO tl_blob; RELEASE tl_blob");
            if (e.sqlcode != 0) {
                sqlite3_reset(st->ps);
                failed = true;
                tl_put_error_rows(s, ss.caps, done, e);
                if (ss.cfg.verbose) ss.cfg.say("  error: %d %d", e.sqlcode, e.isam);
                return;
            }
            done++;
        }
        sqlite3_reset(st->ps);
        tl_blob_drop_staged(ss.db, st->staged);
        st->staged.clear();
        put_insert_done(*st, done, sqlite3_last_insert_rowid(ss.db));
    }

    void savepoint(int32_t code, const std::string &name)
    {
        if (ss.db == nullptr) return fail(tl_error(-349));
        if (ss.logmode == TL_LOG_NONE && code == 137) return fail(tl_error(-256));
        if (!ss.in_txn) return fail(tl_error(-255));
        std::string quoted = "\"";
        for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += "\"";
        std::string sql = code == 137 ? "SAVEPOINT " + quoted
                          : code == 138 ? "RELEASE SAVEPOINT " + quoted
                                        : "ROLLBACK TO SAVEPOINT " + quoted;
        int rc = tl_exec(ss.db, sql);
        if (rc != SQLITE_OK) {
            std::string msg = sqlite3_errmsg(ss.db);
            if (msg.find("no such savepoint") != std::string::npos)
                return fail(tl_error(code == 139 ? -26076 : -26075, name));
            return fail(tl_error_from_sqlite(ss.db, rc));
        }
        tl_put_done(s, 0, 0, 0);
    }
};

/* Message 81: the environment (a kind-6 item; answered at the request's
** end) or the server information query (answered at once, no 12). true
** for the environment. */
bool read_env(Stream &s, TlSession &ss, bool *query)
{
    bool pairs = false;
    for (int items = 0; items < 64; items++) {
        int32_t kind = s.get_short();
        if (s.failed()) return false;
        if (kind <= 0) {
            *query = !pairs;
            return true;
        }
        int32_t n = s.get_ushort();
        std::string item;
        if (n < 0 || !s.get_text(n, &item, 0xFFFF, nullptr)) return false;
        if (kind != 6) continue;
        pairs = true;
        /* the two padded maxima, then counted names and values up to 0 */
        size_t at = 4;
        auto counted = [&](std::string *out) {
            if (at > item.size() || item.size() - at < 2) return false;
            size_t k = (size_t)(((uint8_t)item[at] << 8) | (uint8_t)item[at + 1]);
            at += 2;
            if (k > item.size() - at) return false;
            out->assign(item, at, k);
            at += k + (k & 1);
            return true;
        };
        for (;;) {
            std::string name, value;
            if (!counted(&name)) {
                ss.cfg.say("  (environment item cut)");
                break;
            }
            if (name.empty()) break;
            if (!counted(&value)) {
                ss.cfg.say("  (environment item cut)");
                break;
            }
            ss.cfg.say("  env %s=%s", printable(name).c_str(), printable(value).c_str());
            if (ss.env.size() < 1024) ss.env.emplace_back(name, value);
        }
    }
    s.drop_received();
    return false;
}

void put_server_info(Stream &s)
{
    static const char kName[] = "testlisten";
    s.put_short(81);
    s.put_short(2);
    s.put_short(4 + (int32_t)strlen(kName));
    s.put_int(316);
    s.put_bytes(kName, strlen(kName));
    s.put_pad(strlen(kName));
    s.put_short(3);
    s.put_short(4);
    s.put_int(0);
    s.put_short(4);
    s.put_short(4);
    s.put_int(0);
    s.put_short(0);
}

} // namespace

namespace
{

/* The busy-time report of one connection (--busy): each request timed from
** its first code to its flushed reply, its time given to the statements
** it touched; a statement's line goes when it is gone from the session. */
struct BusyReport {
    TlSession &ss;
    Stream &s;
    TlBusy tally;

    bool on() const { return ss.cfg.busy; }

    /* Before a message runs: the current statement, unless the message
    ** names another (1 and 2 make one, 4 names one). */
    void before(int32_t code)
    {
        if (!on()) return;
        tally.begin();
        if (code == 1 || code == 2 || code == 4 || ss.stmts.count(ss.current) == 0) return;
        TlBusyKind kind = code == 9 || code == 23 ? TlBusyKind::FETCH
                          : code == 17 || code == 133 ? TlBusyKind::PUT : TlBusyKind::OTHER;
        tally.touch(ss.current, kind);
    }
    /* After it: the statement it made current. */
    void after(int32_t code)
    {
        if (!on() || (code != 1 && code != 2 && code != 4) || ss.stmts.count(ss.current) == 0) return;
        tally.touch(ss.current);
    }
    /* The reply went: the time is counted, the released statements
    ** reported. */
    void end()
    {
        if (!on()) return;
        tally.end(s.last_send());
        std::vector<int32_t> live;
        for (const auto &kv : ss.stmts) live.push_back(kv.first);
        say(tally.take_released(ss.number, &live));
    }
    /* The connection ends: every statement still held is reported. */
    void close()
    {
        if (!on()) return;
        tally.end(s.last_send());
        say(tally.take_released(ss.number, nullptr));
    }
    void say(const std::vector<std::string> &lines)
    {
        for (const std::string &l : lines) ss.cfg.say("%s", l.c_str());
    }
};

/* Whether message code never waits for another connection's lock (its
** log line may wait for the next one). */
bool quiet_message(int32_t code)
{
    switch (code) {
    case 3: case 4: case 5: case 9: case 10: case 11: case 22: case 38: case 49: case 92: case 100: case 111:
        return true;
    default:
        return false;
    }
}

} // namespace

bool tl_serve(TlLink &link, TlSession &ss)
{
    Stream s(link);
    s.before_wait(ss.cfg.flush_log);
    bool orderly = false;
    Request rq{s, ss};
    BusyReport busy{ss, s, {}};
    for (;;) {
        int32_t code = s.get_short();
        /* a value kept open for the next 38 is closed before anything else */
        if (s.failed() || code != 38) tl_blob_let_go(ss.blob);
        if (s.failed()) break;
        if (code == MSG_END) {
            if (ss.lo.call.pending) {
                /* a routine call runs once its request is all read */
                TlError e;
                tl_routine_finish(s, ss, !rq.failed, &e);
                if (s.failed()) break;
                if (e.sqlcode != 0) rq.fail(e);
            }
            if (rq.put_10) s.put_short(10);
            rq.put_10 = false;
            s.put_short(MSG_END);
            if (!s.flush()) break;
            rq.failed = false;
            busy.end();
            continue;
        }
        /* The messages that never wait for a lock (they choose a
        ** statement, give its values, describe, read rows and BYTE or TEXT
        ** values, close) have their lines held back: they go out with the
        ** next line, before the reply and before the session waits for the
        ** client (one write a request rather than one a message). A message
        ** that may wait for a lock is logged at once, with those before it. */
        if (quiet_message(code) && ss.cfg.note != nullptr) ss.cfg.note("request %d", code);
        else ss.cfg.say("request %d", code);
        busy.before(code);
        if (!rq.failed) {
            TlError xe = tl_xa_refuses(ss, code);
            if (xe.sqlcode != 0) rq.fail(xe);
        }
        bool run = !rq.failed;
        bool wide = ss.wide_lengths();
        switch (code) {
        case MSG_CAPS: {
            int32_t n = s.get_ushort();
            if (n < 0 || !s.skip_padded(n)) break;
            s.put_short(MSG_CAPS);
            s.put_short(16);
            s.put_bytes(ss.caps, 16);
            break;
        }
        case MSG_ENV: {
            bool query = false;
            if (!read_env(s, ss, &query)) {
                rq.fail(tl_error(-554, "testlisten does not serve message 81 in this form"));
                break;
            }
            if (query) {
                put_server_info(s);
                s.flush();
                rq.answered = true;
            }
            break;
        }
        case MSG_LEAVE_CHECK:
            s.put_short(MSG_LEAVE_CHECK);
            /* an XA branch ended on this connection is the server's, not
            ** the connection's open transaction */
            s.put_short(ss.in_txn && !tl_xa_detached(ss) ? 1 : 0);
            break;
        case MSG_BYE:
            s.put_short(MSG_BYE);
            orderly = s.flush();
            s.release();
            busy.close();
            return orderly;
        case 1: case 2: {
            s.get_short(); /* the client's marker count; the server counts its own */
            int64_t n = s.get_length(wide);
            std::string text;
            bool too_long = false;
            if (n < 0 || !s.get_text(n, &text, TL_TEXT_MAX, &too_long)) break;
            if (too_long) rq.fail(tl_error(-460));
            else if (run) rq.prepare(text);
            break;
        }
        case 22: case 111:
            if (run) rq.describe();
            break;
        case 49:
            break;
        case 3: {
            std::string name;
            if (!s.get_counted(&name, 0xFFFF, nullptr)) break;
            if (run && rq.current() != nullptr) rq.current()->cursor_name = name;
            break;
        }
        case 24: ss.next_scroll = true; break;
        case 43: ss.next_hold = true; break;
        case 108: ss.next_autofree = true; break;
        case 4: {
            int32_t id = s.get_short();
            if (s.failed()) break;
            ss.current = id;
            /* a cursor the server closed and freed at its last row may
            ** still be asked for its BYTE and TEXT values */
            if (run && ss.stmts.count(id) == 0 && id != ss.closed_by_server) rq.fail(tl_error(-410));
            break;
        }
        case 5:
            if (ss.lo.call.pending && !ss.lo.call.got_values) {
                /* the values of a routine call (102) */
                TlError e;
                if (!tl_routine_message(s, ss, 5, run, &e)) rq.lost(tl_error(-554, "testlisten cannot read message 5"));
                break;
            }
            if (run) rq.bind_values();
            else {
                /* read past, not run */
                int32_t count = s.get_short();
                TlWireValue v;
                for (int32_t i = 0; i < count && !s.failed(); i++)
                    if (tl_read_wire_value(s, ss.forms(), &v) == -1) {
                        s.drop_received();
                        break;
                    }
            }
            break;
        case 100: {
            /* kept on the current statement (read past without one) */
            TlStatement *cur = run ? rq.current() : nullptr;
            TlHostDesc unused;
            tl_read_host_desc(s, cur != nullptr ? cur->cols.size() : 0, cur != nullptr ? &cur->hostdesc : &unused);
            break;
        }
        case 6: case 87:
            if (run) {
                TlStatement *st = rq.current();
                if (st != nullptr && st->ps == nullptr) rq.execute();
                else rq.open(code == 87);
            }
            break;
        case 9: {
            int64_t size = ((ss.caps[2] & 0x20) != 0 || (ss.caps[7] & 0x01) != 0) ? s.get_int() : s.get_ushort();
            if ((ss.caps[1] & 0xC0) != 0) s.get_short();
            if (run && !s.failed()) rq.fetch(size);
            break;
        }
        case 23: {
            int32_t direction = s.get_short();
            int32_t position = s.get_int();
            int64_t size = ((ss.caps[2] & 0x20) != 0 || (ss.caps[7] & 0x01) != 0) ? s.get_int() : s.get_ushort();
            if (run && !s.failed()) rq.scroll_fetch(direction, position, size);
            break;
        }
        case 16:
            if (run) rq.singleton();
            break;
        case 7:
            if (run) rq.execute();
            break;
        case 17: case 133:
            rq.put_rows(code == 133, run);
            break;
        case 38: {
            uint8_t desc[TL_BLOB_DESC];
            if (!s.get(desc, TL_BLOB_DESC)) break;
            if (run) rq.blob_request(desc);
            break;
        }
        case 39: {
            /* a piece of a value no statement takes (its rows were not
            ** run): read past */
            int32_t n = s.get_short();
            if (n < 0) rq.lost(tl_error(-554, "testlisten expected a BYTE or TEXT piece"));
            else s.skip_padded(n);
            break;
        }
        case 40:
            break;
        case 41: {
            int32_t count = s.get_short();
            if (s.failed()) break;
            if (count < 0) {
                rq.lost(tl_error(-554, "testlisten expected a BYTE or TEXT piece"));
                break;
            }
            rq.blob_inputs(count, run);
            break;
        }
        case 92:
            /* the count of the 38 requests that follow */
            s.get_short();
            break;
        case 10: {
            TlStatement *st = rq.current();
            if (st != nullptr) {
                int32_t id = st->id;
                bool autofree = st->autofree;
                ss.close_cursor(*st);
                if (autofree) ss.release(id);
            }
            break;
        }
        case 11:
            ss.release(ss.current);
            break;
        case 19: case 20: case 35: case 115: {
            if (code == 20) s.get_short();
            if (!run) break;
            /* The transaction messages meet the fault switch as their
            ** statements' texts. */
            if (rq.fault(code == 19 ? "commit work" : code == 20 ? "rollback work" : "begin work", TlFaultStep::RUN))
                break;
            TlStatement tmp;
            tmp.text.type = code == 19 ? TL_ST_COMMIT : code == 20 ? TL_ST_ROLLBACK : TL_ST_BEGIN;
            int32_t warn = 0;
            TlError e = rq.run_plain(tmp, &warn);
            if (e.sqlcode != 0) rq.fail(e);
            else tl_put_done(s, 0, 0, 0);
            break;
        }
        case 36: {
            std::string name;
            if (!s.get_counted(&name, 0xFFFF, nullptr)) break;
            s.get_short();
            if (!run) break;
            int32_t warn = 0;
            TlError e = ss.open_database(name, &warn);
            if (e.sqlcode != 0) rq.fail(e);
            else tl_put_done(s, warn, 0, 0);
            break;
        }
        case 37:
            if (!run) break;
            if (ss.in_txn) rq.fail(tl_error(-759));
            else if (ss.db == nullptr) rq.fail(tl_error(-349));
            else {
                ss.close_database();
                tl_put_done(s, 0, 0, 0);
            }
            break;
        case 26:
            if (!run) break;
            s.put_short(26);
            for (const std::string &name : ss.cfg.data->list()) s.put_counted(name);
            s.put_short(0);
            break;
        case 109:
            if (!run) break;
            s.put_short(109);
            s.put_counted(ss.user);
            break;
        case 124:
            if (!run) break;
            if (rq.current() == nullptr) rq.fail(tl_error(-410));
            else tl_put_input_describe(s, ss.caps, rq.current()->markers);
            break;
        case 105:
            /* release of a collection or row variable's server handle:
            ** the server keeps none */
            s.get_int();
            break;
        case 65: case 66: case 67: case 68: case 69: case 70: case 71: case 72: case 74: case 82: {
            TlError xe;
            if (!tl_xa_serve(s, ss, code, run, &xe)) break;
            if (xe.sqlcode != 0) rq.fail(xe);
            break;
        }
        case 137: case 138: case 139: {
            std::string name;
            if (!s.get_counted(&name, 0xFFFF, nullptr)) break;
            if (code == 137) s.get_short();
            if (run && !s.failed()) rq.savepoint(code, name);
            break;
        }
        case 97:
            /* a large object's bytes read or written */
            if (!tl_lo_transfer(s, ss, run)) rq.lost(tl_error(-554, "testlisten expected a large-object piece"));
            break;
        case 101: case 102: case 104: {
            /* routines by handle */
            TlError e;
            if (!tl_routine_message(s, ss, code, run, &e))
                rq.lost(tl_error(-554, "testlisten cannot read message " + std::to_string(code)));
            else if (e.sqlcode != 0) rq.fail(e);
            break;
        }
        default:
            if (code == 53 || code == 59 || code == 128 || code == 32 || code == 33 || code == 130) {
                bool ok = true;
                if (code == 130) {
                    std::string answer;
                    ok = s.get_counted(&answer, 0xFFFF, nullptr);
                } else if (code == 32 || code == 33) {
                    s.drop_received();
                }
                if (!ok) s.drop_received();
                rq.fail(tl_error(-554, "testlisten does not serve message " + std::to_string(code)));
                break;
            }
            /* a code of no known layout: what came of it is dropped */
            s.drop_received();
            rq.fail(tl_error(-554, "testlisten does not serve message " + std::to_string(code)));
            s.put_short(MSG_END);
            if (!s.flush()) break;
            rq.failed = false;
            rq.answered = true;
            break;
        }
        busy.after(code);
        if (rq.answered) {
            rq.answered = false;
            busy.end();
        }
        if (s.failed()) break;
        if (rq.drop) {
            /* the fault switch's DROP: the association is aborted, the
            ** transaction rolled back with the session */
            ss.cfg.say("  fault: connection dropped");
            break;
        }
    }
    tl_blob_let_go(ss.blob);
    s.release();
    busy.close();
    return orderly;
}

} // namespace testlisten
