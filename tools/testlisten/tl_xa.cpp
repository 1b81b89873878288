/*
** XA transaction branches of the test server (tl_xa.h). Every change of a
** branch's state happens under the registry's mutex; a live connection's
** SQLite handles (the one it works on and those of its branches set
** aside) are only ever used by its own thread (another connection's
** commit, prepare or rollback of its branch is XAER_RMERR), a parked
** handle only under the mutex.
*/
#include "tools/testlisten/tl_xa.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "tools/testlisten/tl_session.h"
#include "tools/testlisten/tl_stream.h"

namespace testlisten
{

struct TlXaBranch {
    enum State { ACTIVE, IDLE, SUSPENDED, PREPARED };
    TlXid xid;
    State state = ACTIVE;
    bool rollback_only = false;
    /* the connection whose transaction the branch is; null once parked */
    const TlSession *owner = nullptr;
    /* Set aside on its connection while another branch works there, or
    ** parked: the handle with its transaction open, and what closes it.
    ** Null while the branch is the transaction of its connection's own
    ** handle. */
    sqlite3 *db = nullptr;
    std::string dbname;
    std::vector<std::string> attached;
    TlDataDir *data = nullptr;
    /* set aside: the connection's statements on that handle (its cursors
    ** where they stopped), and whether its transaction was begun */
    std::map<int32_t, TlStatement> stmts;
    bool in_txn = false;
};

namespace
{

std::mutex g_mu;
std::vector<std::shared_ptr<TlXaBranch>> g_branches;

const char kOneConnection[] = "testlisten runs a branch's work on one connection";

bool xid_valid(const TlXid &x)
{
    return x.format != -1 && x.gtrid >= 1 && x.gtrid <= 64 && x.bqual >= 0 && x.bqual <= 64;
}

/* What every branch message checks first: the resource open (else -6),
** the XID (else -5). 0 when both hold. */
int32_t opened_with(const TlSession &ss, const TlXid &x)
{
    if (!ss.xa.open) return TL_XAER_PROTO;
    return xid_valid(x) ? TL_XA_OK : TL_XAER_INVAL;
}

/* Under g_mu. */
std::shared_ptr<TlXaBranch> find(const TlXid &x)
{
    for (const auto &b : g_branches)
        if (tl_xid_equal(b->xid, x)) return b;
    return nullptr;
}

/* Under g_mu. */
void unlist(const std::shared_ptr<TlXaBranch> &b)
{
    g_branches.erase(std::remove(g_branches.begin(), g_branches.end(), b), g_branches.end());
}

/* Finalizes statements that live on a handle about to go or be kept
** without them. */
void drop_statements(std::map<int32_t, TlStatement> &m)
{
    for (auto &[id, st] : m) {
        if (st.scroll_ps != nullptr) sqlite3_finalize(st.scroll_ps);
        if (st.ps != nullptr) sqlite3_finalize(st.ps);
        st.ps = st.scroll_ps = nullptr;
    }
    m.clear();
}

/* The statements the client knows (from, on another handle) for handle
** db: a statement of keep with the same id and text stays as it is (an
** open cursor where it stopped), any other is prepared anew on db (closed);
** what is left of keep is finalized. A statement db cannot prepare is
** dropped: the client hears of it when it uses it. */
std::map<int32_t, TlStatement> carry(const std::map<int32_t, TlStatement> &from, std::map<int32_t, TlStatement> keep,
                                     sqlite3 *db)
{
    std::map<int32_t, TlStatement> out;
    for (const auto &[id, st] : from) {
        auto k = keep.find(id);
        if (k != keep.end() && k->second.text.sql == st.text.sql) {
            out.emplace(id, std::move(k->second));
            keep.erase(k);
            continue;
        }
        TlStatement copy = st;
        copy.ps = nullptr;
        copy.scroll_ps = nullptr;
        copy.scroll_db = nullptr;
        copy.open = copy.has_row = false;
        copy.rows_sent = copy.scroll_rows = copy.first_sent = copy.last_sent = 0;
        if (st.ps != nullptr &&
            sqlite3_prepare_v2(db, st.text.sql.c_str(), (int)st.text.sql.size(), &copy.ps, nullptr) != SQLITE_OK) {
            sqlite3_finalize(copy.ps);
            continue;
        }
        out.emplace(id, std::move(copy));
    }
    drop_statements(keep);
    return out;
}

/* Under g_mu. Branch b, the transaction of ss's handle, keeps that handle
** and its statements; ss goes on with a handle of its own on the same
** database (the statements it knows prepared there), free for another
** branch. 0, or the error opening it (nothing changed). */
TlError set_aside(TlSession &ss, const std::shared_ptr<TlXaBranch> &b)
{
    sqlite3 *h = nullptr;
    int32_t mode = 0;
    TlError e = ss.cfg.data->open(ss.dbname, &h, &mode);
    if (e.sqlcode != 0) return e;
    sqlite3_busy_timeout(h, ss.lock_wait * 1000);
    std::map<int32_t, TlStatement> mine = std::move(ss.stmts);
    ss.stmts = carry(mine, {}, h);
    b->stmts = std::move(mine);
    b->db = ss.db;
    b->dbname = ss.dbname;
    b->attached = std::move(ss.attached);
    b->data = ss.cfg.data;
    b->in_txn = ss.in_txn;
    ss.db = h;
    ss.attached.clear();
    ss.in_txn = false;
    ss.blob.stage_table = false;
    ss.xa.branch.reset();
    return TlError();
}

/* Under g_mu. Branch b, set aside on ss, takes ss's handle back; the
** branch on ss's handle now (when one is) is set aside with that handle,
** else the handle is closed. */
void take_back(TlSession &ss, const std::shared_ptr<TlXaBranch> &b)
{
    std::map<int32_t, TlStatement> now = std::move(ss.stmts);
    ss.stmts = carry(now, std::move(b->stmts), b->db);
    b->stmts.clear();
    if (auto other = ss.xa.branch; other != nullptr) {
        other->stmts = std::move(now);
        other->db = ss.db;
        other->dbname = ss.dbname;
        other->attached = std::move(ss.attached);
        other->data = ss.cfg.data;
        other->in_txn = ss.in_txn;
    } else {
        drop_statements(now);
        for (const std::string &a : ss.attached) ss.cfg.data->detach(nullptr, a);
        if (ss.db != nullptr) ss.cfg.data->close(ss.dbname, ss.db);
    }
    ss.db = b->db;
    ss.dbname = b->dbname;
    ss.attached = std::move(b->attached);
    ss.in_txn = b->in_txn;
    ss.blob.stage_table = false;
    b->db = nullptr;
    b->attached.clear();
    ss.xa.branch = b;
}

/* Under g_mu: the handle of branch b of ss (its own when set aside). */
sqlite3 *handle_of(const TlSession &ss, const TlXaBranch &b) { return b.db != nullptr ? b.db : ss.db; }

bool get_xid(Stream &s, TlXid *x)
{
    x->format = s.get_int();
    x->gtrid = s.get_int();
    x->bqual = s.get_int();
    return s.get(x->data, sizeof x->data);
}

void put_xid(Stream &s, const TlXid &x)
{
    s.put_int(x.format);
    s.put_int(x.gtrid);
    s.put_int(x.bqual);
    s.put_bytes(x.data, sizeof x.data);
}

/* Ends branch b (under g_mu): its transaction committed or rolled back on
** the session's handle (b owned by ss) or on the parked handle, then b
** leaves the registry. 0, or the SQLite error (b stays). */
TlError finish(TlSession &ss, const std::shared_ptr<TlXaBranch> &b, bool commit)
{
    if (b->owner == &ss && b->db == nullptr) {
        TlError e = ss.end_transaction(commit);
        if (e.sqlcode != 0 && commit) return e;
        if (e.sqlcode != 0) {
            /* a rollback that failed leaves nothing to keep */
            tl_exec(ss.db, "ROLLBACK");
            ss.in_txn = false;
        }
        ss.xa.branch.reset();
        unlist(b);
        return TlError();
    }
    /* set aside or parked: the branch's own handle */
    drop_statements(b->stmts);
    int rc = tl_exec(b->db, commit ? "COMMIT" : "ROLLBACK");
    if (rc != SQLITE_OK && commit) return tl_error_from_sqlite(b->db, rc);
    for (const std::string &a : b->attached) b->data->detach(nullptr, a);
    b->data->close(b->dbname, b->db);
    b->db = nullptr;
    unlist(b);
    return TlError();
}

/* The branch of x that ss may end (prepare, commit, rollback): its own or
** a parked one. *result the refusal when none. */
std::shared_ptr<TlXaBranch> reachable(const TlSession &ss, const TlXid &x, int32_t *result, TlError *err)
{
    auto b = find(x);
    if (b == nullptr) {
        *result = TL_XAER_NOTA;
        return nullptr;
    }
    if (b->owner != nullptr && b->owner != &ss) {
        *result = TL_XAER_RMERR;
        *err = tl_error(-554, kOneConnection);
        return nullptr;
    }
    return b;
}

int32_t start(TlSession &ss, const TlXid &x, int32_t flags, TlError *err)
{
    if (int32_t r = opened_with(ss, x); r != TL_XA_OK) return r;
    if (flags & TL_TMASYNC) return -2;
    if ((flags & ~(TL_TMJOIN | TL_TMRESUME | TL_TMNOWAIT)) != 0) return TL_XAER_INVAL;
    if ((flags & TL_TMJOIN) && (flags & TL_TMRESUME)) return TL_XAER_INVAL;
    std::lock_guard<std::mutex> lock(g_mu);
    auto b = find(x);
    if (flags & (TL_TMJOIN | TL_TMRESUME)) {
        if (b == nullptr) return TL_XAER_NOTA;
        if (b->owner != &ss) {
            *err = tl_error(-554, kOneConnection);
            return TL_XAER_RMERR;
        }
        bool ok = (flags & TL_TMRESUME) ? b->state == TlXaBranch::SUSPENDED : b->state == TlXaBranch::IDLE;
        if (!ok) return TL_XAER_PROTO;
        if (b->rollback_only) return TL_XA_RBROLLBACK;
        if (b->db != nullptr) {
            /* set aside: it takes the connection's handle back, unless
            ** the connection works in a transaction of another kind */
            const auto &now = ss.xa.branch;
            if (now != nullptr ? now->state == TlXaBranch::ACTIVE : ss.in_txn) return TL_XAER_PROTO;
            take_back(ss, b);
        }
        b->state = TlXaBranch::ACTIVE;
        return TL_XA_OK;
    }
    if (b != nullptr) return TL_XAER_DUPID;
    if (ss.xa.branch != nullptr) {
        /* one branch works on the connection at a time; one that is not
        ** active keeps the handle, and the new one gets its own */
        if (ss.xa.branch->state == TlXaBranch::ACTIVE) return TL_XAER_PROTO;
        TlError e = set_aside(ss, ss.xa.branch);
        if (e.sqlcode != 0) {
            *err = e;
            return TL_XAER_RMERR;
        }
    }
    if (ss.db == nullptr) {
        *err = tl_error(-349);
        return TL_XAER_RMERR;
    }
    if (ss.logmode == TL_LOG_NONE) {
        *err = tl_error(-256);
        return TL_XAER_RMERR;
    }
    if (ss.in_txn) {
        /* an ANSI database's implicit transaction that has done nothing
        ** yet becomes the branch; other work must end first */
        bool idle = ss.logmode == TL_LOG_ANSI && sqlite3_txn_state(ss.db, nullptr) == SQLITE_TXN_NONE;
        for (const auto &[id, st] : ss.stmts)
            if (st.open) idle = false;
        if (!idle) return TL_XAER_PROTO;
    } else {
        int rc = tl_exec(ss.db, "BEGIN DEFERRED");
        if (rc != SQLITE_OK) {
            *err = tl_error_from_sqlite(ss.db, rc);
            return TL_XAER_RMERR;
        }
        ss.in_txn = true;
    }
    b = std::make_shared<TlXaBranch>();
    b->xid = x;
    b->owner = &ss;
    g_branches.push_back(b);
    ss.xa.branch = b;
    return TL_XA_OK;
}

int32_t end(TlSession &ss, const TlXid &x, int32_t flags)
{
    if (int32_t r = opened_with(ss, x); r != TL_XA_OK) return r;
    if (flags & TL_TMASYNC) return -2;
    int32_t kind = flags & (TL_TMSUSPEND | TL_TMSUCCESS | TL_TMFAIL);
    if ((flags & ~(TL_TMSUSPEND | TL_TMSUCCESS | TL_TMFAIL)) != 0 ||
        (kind != TL_TMSUSPEND && kind != TL_TMSUCCESS && kind != TL_TMFAIL))
        return TL_XAER_INVAL;
    std::lock_guard<std::mutex> lock(g_mu);
    auto b = find(x);
    if (b == nullptr) return TL_XAER_NOTA;
    if (b->owner != &ss || b->state != TlXaBranch::ACTIVE) return TL_XAER_PROTO;
    if (kind == TL_TMSUSPEND) {
        b->state = TlXaBranch::SUSPENDED;
        return TL_XA_OK;
    }
    /* the branch's work is over: its cursors close */
    for (auto &[id, st] : ss.stmts)
        if (st.open) ss.close_cursor(st);
    b->state = TlXaBranch::IDLE;
    if (kind == TL_TMFAIL) b->rollback_only = true;
    return TL_XA_OK;
}

int32_t prepare(TlSession &ss, const TlXid &x, TlError *err)
{
    if (int32_t r = opened_with(ss, x); r != TL_XA_OK) return r;
    std::lock_guard<std::mutex> lock(g_mu);
    int32_t result = 0;
    auto b = reachable(ss, x, &result, err);
    if (b == nullptr) return result;
    if (b->state != TlXaBranch::IDLE) return TL_XAER_PROTO;
    if (b->rollback_only) {
        finish(ss, b, false);
        return TL_XA_RBROLLBACK;
    }
    if (sqlite3_txn_state(handle_of(ss, *b), nullptr) != SQLITE_TXN_WRITE) {
        /* nothing written: the branch ends here */
        TlError e = finish(ss, b, true);
        if (e.sqlcode != 0) {
            *err = e;
            return TL_XAER_RMERR;
        }
        return TL_XA_RDONLY;
    }
    b->state = TlXaBranch::PREPARED;
    return TL_XA_OK;
}

int32_t commit(TlSession &ss, const TlXid &x, int32_t flags, TlError *err)
{
    if (int32_t r = opened_with(ss, x); r != TL_XA_OK) return r;
    if (flags & TL_TMASYNC) return -2;
    if ((flags & ~(TL_TMNOWAIT | TL_TMONEPHASE)) != 0) return TL_XAER_INVAL;
    std::lock_guard<std::mutex> lock(g_mu);
    int32_t result = 0;
    auto b = reachable(ss, x, &result, err);
    if (b == nullptr) return result;
    bool one = (flags & TL_TMONEPHASE) != 0;
    if (b->state != (one ? TlXaBranch::IDLE : TlXaBranch::PREPARED)) return TL_XAER_PROTO;
    if (b->rollback_only) {
        finish(ss, b, false);
        return TL_XA_RBROLLBACK;
    }
    TlError e = finish(ss, b, true);
    if (e.sqlcode != 0) {
        *err = e;
        return TL_XAER_RMERR;
    }
    return TL_XA_OK;
}

int32_t rollback(TlSession &ss, const TlXid &x, TlError *err)
{
    if (int32_t r = opened_with(ss, x); r != TL_XA_OK) return r;
    std::lock_guard<std::mutex> lock(g_mu);
    int32_t result = 0;
    auto b = reachable(ss, x, &result, err);
    if (b == nullptr) return result;
    finish(ss, b, false);
    return TL_XA_OK;
}

void recover(Stream &s, TlSession &ss, int32_t count, int32_t flags)
{
    int32_t result = 0;
    if (!ss.xa.open) result = TL_XAER_PROTO;
    else if (count < 0 || (flags & ~(TL_TMSTARTRSCAN | TL_TMENDRSCAN)) != 0) result = TL_XAER_INVAL;
    if (result != 0) {
        s.put_short(73);
        s.put_short(result);
        return;
    }
    if ((flags & TL_TMSTARTRSCAN) || !ss.xa.scanning) {
        std::lock_guard<std::mutex> lock(g_mu);
        ss.xa.scan.clear();
        for (const auto &b : g_branches)
            if (b->state == TlXaBranch::PREPARED) ss.xa.scan.push_back(b->xid);
        ss.xa.scan_at = 0;
        ss.xa.scanning = true;
    }
    size_t left = ss.xa.scan.size() - ss.xa.scan_at;
    size_t n = std::min<size_t>({(size_t)count, left, 32767});
    s.put_short(73);
    s.put_short((int32_t)n);
    for (size_t k = 0; k < n; k++) put_xid(s, ss.xa.scan[ss.xa.scan_at + k]);
    ss.xa.scan_at += n;
    if (flags & TL_TMENDRSCAN) {
        ss.xa.scanning = false;
        ss.xa.scan.clear();
        ss.xa.scan_at = 0;
    }
}

int32_t open(TlSession &ss, const std::string &info, TlError *err)
{
    if (ss.xa.branch != nullptr) return TL_XAER_PROTO;
    if (!info.empty()) {
        std::string folded;
        if (!TlDataDir::fold_name(info, &folded)) {
            *err = tl_error(-354, info);
            return TL_XAER_RMERR;
        }
        if (ss.db == nullptr || folded != ss.dbname) {
            int32_t warn = 0;
            TlError e = ss.open_database(info, &warn);
            if (e.sqlcode != 0) {
                *err = e;
                return TL_XAER_RMERR;
            }
        }
    }
    ss.xa.open = true;
    return TL_XA_OK;
}

int32_t close(TlSession &ss)
{
    {
        std::lock_guard<std::mutex> lock(g_mu);
        for (const auto &b : g_branches)
            if (b->owner == &ss && (b->state == TlXaBranch::ACTIVE || b->state == TlXaBranch::SUSPENDED))
                return TL_XAER_PROTO;
    }
    ss.xa.open = false;
    ss.xa.scanning = false;
    ss.xa.scan.clear();
    return TL_XA_OK;
}

} // namespace

bool tl_xid_equal(const TlXid &a, const TlXid &b)
{
    if (a.format != b.format || a.gtrid != b.gtrid || a.bqual != b.bqual) return false;
    int32_t n = a.gtrid + a.bqual;
    if (n < 0 || n > 128) return false;
    return memcmp(a.data, b.data, (size_t)n) == 0;
}

bool tl_xa_message(int32_t code)
{
    return (code >= 65 && code <= 72) || code == 74 || code == 82;
}

bool tl_xa_serve(Stream &s, TlSession &ss, int32_t code, bool run, TlError *err)
{
    *err = TlError();
    TlXid x;
    std::string text;
    int32_t count = 0, flags = 0;
    switch (code) {
    case 66: case 82:
        if (!s.get_counted(&text, 0xFFFF, nullptr)) return false;
        s.get_int();
        flags = s.get_int();
        break;
    case 71:
        count = s.get_int();
        s.get_int();
        flags = s.get_int();
        break;
    case 74:
        if (!get_xid(s, &x)) return false;
        break;
    default:
        if (!get_xid(s, &x)) return false;
        s.get_int();
        flags = s.get_int();
        break;
    }
    if (s.failed()) return false;
    if (!run) return true;
    if (code == 71) {
        recover(s, ss, count, flags);
        return true;
    }
    int32_t result = TL_XA_OK;
    switch (code) {
    case 82: result = open(ss, text, err); break;
    case 66: result = close(ss); break;
    case 72: result = start(ss, x, flags, err); break;
    case 68: result = end(ss, x, flags); break;
    case 70: result = prepare(ss, x, err); break;
    case 67: result = commit(ss, x, flags, err); break;
    case 65: result = rollback(ss, x, err); break;
    case 69:
        /* no branch ever has a heuristic outcome to forget */
        result = xid_valid(x) ? TL_XAER_NOTA : TL_XAER_INVAL;
        break;
    case 74: {
        std::lock_guard<std::mutex> lock(g_mu);
        result = xid_valid(x) && find(x) != nullptr ? TL_XA_OK : TL_XAER_NOTA;
        break;
    }
    default: break;
    }
    s.put_short(73);
    s.put_short(result);
    return true;
}

TlError tl_xa_refuses(const TlSession &ss, int32_t code)
{
    const auto &b = ss.xa.branch;
    if (b == nullptr) return TlError();
    if (b->state == TlXaBranch::ACTIVE) {
        if (code == 19 || code == 20 || code == 35 || code == 115)
            return tl_error(-554, "testlisten ends an XA branch only through its XA messages");
        return TlError();
    }
    static const int32_t statements[] = {1, 2, 4, 5, 6, 7, 9, 16, 17, 19, 20, 23, 35, 36, 37, 38, 41, 59, 87, 92, 115, 133, 137, 138, 139};
    for (int32_t c : statements)
        if (c == code) return tl_error(-554, "testlisten runs no statement on a connection whose XA branch is not active");
    return TlError();
}

bool tl_xa_detached(const TlSession &ss)
{
    return ss.xa.branch != nullptr && ss.xa.branch->state != TlXaBranch::ACTIVE;
}

void tl_xa_session_end(TlSession &ss)
{
    std::lock_guard<std::mutex> lock(g_mu);
    /* branches set aside on the connection: their own handles */
    std::vector<std::shared_ptr<TlXaBranch>> aside;
    for (const auto &b : g_branches)
        if (b->owner == &ss && b->db != nullptr) aside.push_back(b);
    for (const auto &b : aside) {
        drop_statements(b->stmts);
        if (b->state == TlXaBranch::PREPARED) {
            b->owner = nullptr;
            if (ss.cfg.say != nullptr) ss.cfg.say("  xa: prepared branch parked");
            continue;
        }
        tl_exec(b->db, "ROLLBACK");
        for (const std::string &a : b->attached) b->data->detach(nullptr, a);
        b->data->close(b->dbname, b->db);
        b->db = nullptr;
        unlist(b);
        if (ss.cfg.say != nullptr) ss.cfg.say("  xa: branch rolled back with its connection");
    }
    std::shared_ptr<TlXaBranch> b = ss.xa.branch;
    if (b == nullptr) return;
    ss.xa.branch.reset();
    if (b->state != TlXaBranch::PREPARED || ss.db == nullptr) {
        /* rolled back with the session */
        unlist(b);
        if (ss.cfg.say != nullptr) ss.cfg.say("  xa: branch rolled back with its connection");
        return;
    }
    /* the statements go; the handle and its transaction stay */
    for (auto &[id, st] : ss.stmts) {
        ss.close_cursor(st);
        sqlite3_finalize(st.ps);
        st.ps = nullptr;
    }
    ss.stmts.clear();
    b->db = ss.db;
    b->dbname = ss.dbname;
    b->attached = ss.attached;
    b->data = ss.cfg.data;
    b->owner = nullptr;
    ss.db = nullptr;
    ss.dbname.clear();
    ss.attached.clear();
    ss.in_txn = false;
    ss.blob.stage_table = false;
    if (ss.cfg.say != nullptr) ss.cfg.say("  xa: prepared branch parked");
}

void tl_xa_drop_parked(TlDataDir *data)
{
    std::lock_guard<std::mutex> lock(g_mu);
    std::vector<std::shared_ptr<TlXaBranch>> gone;
    for (const auto &b : g_branches)
        if (b->owner == nullptr && b->data == data) gone.push_back(b);
    for (const auto &b : gone) {
        tl_exec(b->db, "ROLLBACK");
        for (const std::string &a : b->attached) b->data->detach(nullptr, a);
        b->data->close(b->dbname, b->db);
        b->db = nullptr;
        unlist(b);
    }
}

size_t tl_xa_parked_count()
{
    std::lock_guard<std::mutex> lock(g_mu);
    size_t n = 0;
    for (const auto &b : g_branches)
        if (b->owner == nullptr) n++;
    return n;
}

} // namespace testlisten
