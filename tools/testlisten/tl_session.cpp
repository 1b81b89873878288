/*
** One connection's session of the test server (tl_session.h): its
** database, transaction and statements. Ending a session rolls back what
** its transaction left open and closes its handles, so a client that went
** away without its 56 leaves nothing behind.
*/
#include "tools/testlisten/tl_session.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace testlisten
{

const uint8_t kTlDefaultCaps[16] = {0xEA, 0x7A, 0xA0, 0x00, 0x24, 0x22, 0x56, 0x03,
                                    'T',  'L',  'S',  'N',  0x00, 0x00, 0x02, 0x00};

TlSession::TlSession(const TlConfig &c) : cfg(c)
{
    memcpy(caps, c.caps, sizeof caps);
}

TlSession::~TlSession()
{
    end();
}

void TlSession::end()
{
    /* a prepared XA branch keeps the handle, its transaction open */
    tl_xa_session_end(*this);
    close_database();
    for (auto &[id, k] : kept) {
        sqlite3_finalize(k.ins);
        sqlite3_finalize(k.del);
    }
    kept.clear();
    if (keep != nullptr) sqlite3_close_v2(keep);
    keep = nullptr;
}

void TlSession::close_cursor(TlStatement &st)
{
    if (st.ps != nullptr) sqlite3_reset(st.ps);
    drop_rows(st);
    st.open = false;
    st.has_row = false;
    st.rows_sent = 0;
    st.scroll_rows = st.first_sent = st.last_sent = 0;
    st.hostdesc.cursor_closed();
}

void TlSession::drop_rows(TlStatement &st)
{
    if (st.scroll_ps != nullptr) {
        sqlite3_finalize(st.scroll_ps);
        st.scroll_ps = nullptr;
        /* a hold cursor's table stays for the next OPEN, emptied (its
        ** rows are numbered from 1 again) */
        auto k = st.scroll_db != nullptr && st.scroll_db == keep ? kept.find(st.id) : kept.end();
        if (k != kept.end()) {
            int rc = sqlite3_step(k->second.del);
            sqlite3_reset(k->second.del);
            if (rc != SQLITE_DONE) forget_kept(st.id);
        } else if (st.scroll_db != nullptr) {
            tl_exec(st.scroll_db, "DROP TABLE IF EXISTS temp.tl_scroll_" + std::to_string(st.id));
        }
    }
    st.scroll_db = nullptr;
}

void TlSession::forget_kept(int32_t id)
{
    auto k = kept.find(id);
    if (k == kept.end()) return;
    sqlite3_finalize(k->second.ins);
    sqlite3_finalize(k->second.del);
    kept.erase(k);
    if (keep != nullptr) tl_exec(keep, "DROP TABLE IF EXISTS temp.tl_scroll_" + std::to_string(id));
}

TlError TlSession::materialise(TlStatement &st, bool rest)
{
    drop_rows(st);
    std::string table = "temp.tl_scroll_" + std::to_string(st.id);
    int n = sqlite3_column_count(st.ps);
    std::string cols, marks;
    for (int i = 0; i < n; i++) {
        cols += (i > 0 ? ", c" : "c") + std::to_string(i);
        marks += i > 0 ? ", ?" : "?";
    }
    if (n == 0) return tl_error(-201);
    /* a hold cursor's rows go to the keep file, whose transactions are
    ** its own: the database's COMMIT, ROLLBACK or fresh snapshot never
    ** touches them, and no read of the database stays open for them; so
    ** do the rest of a cursor that must let its read go */
    int rc = SQLITE_OK;
    sqlite3 *into = db;
    if (st.hold || rest) {
        if (keep == nullptr) {
            const char *where = cfg.data != nullptr && cfg.data->memory() ? ":memory:" : "";
            rc = sqlite3_open_v2(where, &keep, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
            if (rc == SQLITE_OK) rc = tl_exec(keep, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
            if (rc != SQLITE_OK) {
                TlError e = tl_error(-554, "testlisten cannot keep the rows of a hold cursor");
                sqlite3_close_v2(keep);
                keep = nullptr;
                sqlite3_reset(st.ps);
                st.open = false;
                return e;
            }
        }
        into = keep;
    }
    st.scroll_db = into;
    st.scroll_rows = 0;
    /* a hold cursor opened again with as many columns finds its table
    ** and its INSERT prepared; the table is emptied first (its rows go
    ** when the cursor closes, but a statement carried over from another
    ** handle comes without them) */
    sqlite3_stmt *ins = nullptr;
    auto k = st.hold ? kept.find(st.id) : kept.end();
    if (k != kept.end() && k->second.cols == n) {
        ins = k->second.ins;
        rc = sqlite3_step(k->second.del) == SQLITE_DONE ? SQLITE_OK : sqlite3_extended_errcode(into);
        sqlite3_reset(k->second.del);
    } else {
        if (st.hold || rest) forget_kept(st.id);
        rc = tl_exec(into, "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + "(" + cols + ")");
        if (rc == SQLITE_OK)
            rc = sqlite3_prepare_v2(into, ("INSERT INTO " + table + " VALUES(" + marks + ")").c_str(), -1, &ins,
                                    nullptr);
        if (rc == SQLITE_OK && st.hold) {
            KeptTable t;
            t.cols = n;
            t.ins = ins;
            rc = sqlite3_prepare_v2(into, ("DELETE FROM " + table).c_str(), -1, &t.del, nullptr);
            if (rc == SQLITE_OK) kept[st.id] = t;
            else sqlite3_finalize(t.del);
        }
    }
    bool own_ins = !st.hold || kept.count(st.id) == 0;
    /* the rest begins with the row the statement stands on */
    int step = rc == SQLITE_OK && !rest ? sqlite3_step(st.ps) : SQLITE_ROW;
    TlError e;
    while (rc == SQLITE_OK && step == SQLITE_ROW) {
        sqlite3_reset(ins);
        for (int i = 0; i < n; i++) sqlite3_bind_value(ins, i + 1, sqlite3_column_value(st.ps, i));
        if (sqlite3_step(ins) != SQLITE_DONE) {
            rc = sqlite3_extended_errcode(into);
            e = tl_error_from_sqlite(into, rc);
        }
        st.scroll_rows++;
        if (rc == SQLITE_OK) step = sqlite3_step(st.ps);
    }
    /* the database's error is read before the reset */
    if (rc == SQLITE_OK && step != SQLITE_DONE) {
        rc = sqlite3_extended_errcode(db);
        e = tl_error_from_sqlite(db, rc);
    }
    if (own_ins) {
        sqlite3_finalize(ins);
    } else {
        sqlite3_reset(ins);
        sqlite3_clear_bindings(ins);
    }
    sqlite3_reset(st.ps);
    if (rc == SQLITE_OK) {
        rc = sqlite3_prepare_v2(into, ("SELECT " + cols + " FROM " + table + " WHERE rowid >= ?1 ORDER BY rowid").c_str(),
                                -1, &st.scroll_ps, nullptr);
        if (rc != SQLITE_OK) e = tl_error_from_sqlite(into, rc);
    } else if (e.sqlcode == 0) {
        e = tl_error_from_sqlite(into, rc);
    }
    if (rc != SQLITE_OK) {
        close_cursor(st);
        /* the table made before the failure goes too */
        if (st.hold || rest) forget_kept(st.id);
        tl_exec(into, "DROP TABLE IF EXISTS " + table);
        return e;
    }
    return TlError();
}

TlError TlSession::keep_rest(TlStatement &st)
{
    if (!st.open || st.scroll_ps != nullptr || !st.has_row || st.ps == nullptr) return TlError();
    TlError e = materialise(st, true);
    if (e.sqlcode != 0) return e;
    st.first_sent = st.last_sent = 0;
    st.has_row = st.scroll_rows > 0;
    return TlError();
}

bool TlSession::cursor_pins_transaction() const
{
    for (const auto &[id, st] : stmts) {
        if (!st.open) continue;
        /* kept in the keep file: nothing of the database's transaction */
        if (st.scroll_ps != nullptr && keep != nullptr && st.scroll_db == keep) continue;
        /* a temporary table of the transaction, or a statement not yet at
        ** its end (one at its end has let its read go) */
        if (st.scroll_ps != nullptr || st.has_row) return true;
    }
    return false;
}

void TlSession::release(int32_t id)
{
    auto it = stmts.find(id);
    if (it == stmts.end()) return;
    close_cursor(it->second);
    forget_kept(id);
    sqlite3_finalize(it->second.ps);
    tl_blob_drop_staged(db, it->second.staged);
    stmts.erase(it);
    if (current == id) current = 0;
}

void TlSession::close_database()
{
    /* Statements on the database go with it; those that run without it
    ** (DATABASE, CLOSE DATABASE, CREATE DATABASE ...) stay, one of them
    ** may be running now. */
    for (auto it = stmts.begin(); it != stmts.end();) {
        if (it->second.ps == nullptr) {
            ++it;
            continue;
        }
        close_cursor(it->second);
        forget_kept(it->first);
        sqlite3_finalize(it->second.ps);
        if (current == it->first) current = 0;
        it = stmts.erase(it);
    }
    if (db != nullptr) {
        if (in_txn || !sqlite3_get_autocommit(db)) tl_exec(db, "ROLLBACK");
        /* attached databases go with the handle */
        for (const std::string &a : attached) cfg.data->detach(nullptr, a);
        attached.clear();
        cfg.data->close(dbname, db);
    }
    db = nullptr;
    dbname.clear();
    /* the staging table was the handle's */
    blob.stage_table = false;
    in_txn = false;
    lock_txn = false;
    logmode = TL_LOG_NONE;
}

TlError TlSession::open_database(const std::string &name, int32_t *warn)
{
    *warn = 0;
    if (in_txn) return tl_error(-759);
    close_database();
    sqlite3 *h = nullptr;
    int32_t mode = 0;
    TlError e = cfg.data->open(name, &h, &mode);
    if (e.sqlcode != 0) return e;
    TlDataDir::fold_name(name, &dbname);
    db = h;
    logmode = mode;
    sqlite3_busy_timeout(db, lock_wait * 1000);
    *warn = mode == TL_LOG_ANSI ? 0x03 : mode == TL_LOG_LOGGED ? 0x01 : 0;
    if (std::find(cfg.flagged_open.begin(), cfg.flagged_open.end(), dbname) != cfg.flagged_open.end())
        *warn |= 0x20;
    return TlError();
}

TlDialect TlSession::dialect() const
{
    TlDialect d;
    d.delimident = cfg.delimident;
    for (const auto &[name, value] : env)
        if (name == "DELIMIDENT") d.delimident = true;
    d.dbname = dbname;
    d.server = cfg.server;
    d.db = db;
    d.user = user;
    return d;
}

TlError TlSession::attach(const std::vector<std::string> &names)
{
    for (const std::string &name : names) {
        auto it = std::find(attached.begin(), attached.end(), name);
        if (it != attached.end()) {
            attached.erase(it);
            attached.push_back(name);
            continue;
        }
        if (attached.size() >= TL_ATTACHED_MAX) {
            bool freed = false;
            for (size_t k = 0; k < attached.size() && !freed; k++) {
                bool used = std::find(names.begin(), names.end(), attached[k]) != names.end();
                for (const auto &[id, st] : stmts)
                    if (std::find(st.text.attach.begin(), st.text.attach.end(), attached[k]) != st.text.attach.end())
                        used = true;
                if (!used && cfg.data->detach(db, attached[k])) {
                    attached.erase(attached.begin() + (long)k);
                    freed = true;
                }
            }
            if (!freed) return tl_error(-554, "testlisten attaches at most 10 databases to one connection");
        }
        TlError e = cfg.data->attach(db, name);
        if (e.sqlcode != 0) return e;
        attached.push_back(name);
    }
    return TlError();
}

TlError TlSession::end_transaction(bool commit)
{
    if (db == nullptr) return tl_error(-349);
    /* an ANSI database is always in a transaction: one that has done
    ** nothing yet ends as well */
    if (!in_txn) return logmode == TL_LOG_ANSI ? TlError() : tl_error(-255);
    for (auto &[id, st] : stmts)
        if (st.open && (!commit || !st.hold)) close_cursor(st);
    /* a hold cursor's statement keeps SQLite's read open: commit what
    ** the others wrote by resetting them first */
    int rc = tl_exec(db, commit ? "COMMIT" : "ROLLBACK");
    if (rc != SQLITE_OK && commit) {
        /* a hold cursor still reading keeps the transaction: close it */
        for (auto &[id, st] : stmts)
            if (st.open) close_cursor(st);
        rc = tl_exec(db, "COMMIT");
    }
    if (rc != SQLITE_OK) return tl_error_from_sqlite(db, rc);
    in_txn = false;
    return TlError();
}

} // namespace testlisten
