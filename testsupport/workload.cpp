/*
** The logical-restore workload generator (workload.h). It plays the
** transactions of a server forward in log order on its own model of the
** tables (rows by row identity, each with a fixed key k), writing the log
** records as it goes and taking the archive as the model's state at the
** checkpoint. Locks are modelled as the server holds them: a row touched
** by an open transaction is not touched by another, and a TRUNCATE or ERASE
** waits until no other open transaction has touched its table.
**
** The prediction replays the same events: row changes in log order,
** compensation records put back what their record changed, what is open
** at the end (or at the point in time) is undone, and a table's changes end
** with the commit of its ERASE. The counts say, per record, what the
** applier does with it: a change after the checkpoint of a committed
** transaction is applied; a change before it is undone when its
** transaction rolls back, stays open, or compensates it after the
** checkpoint; everything else the archive already holds.
*/
#include "testsupport/workload.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <set>
#include <sstream>

namespace wl {

namespace {

// Base of the simulated clock. event() adds 10 before it stamps, so the first BEGIN carries
// 1781000010.
const int64_t k_time0 = 1781000000; /* 2026-06-09 */
// description() hands these out in steps of 16: the first two rows outside the archive become
// 16777216 and 16777232.
const uint32_t k_fresh = 0x01000000u; /* rowids of rows the archive does not hold */

enum OpKind { INS, DEL, UPD, WUPD, REPACK, TRUNC, ERASE };
enum Fate { COMMITTED, ROLLED_BACK, OPEN };

using Row = std::vector<std::string>; /* texts per column, "\\N" for NULL */

// One change. Its index in the ops vector is its identity: Tx::ops, Event::op and the labels of
// compensated records all refer to it, so ops are appended and never reordered or removed.
struct Op {
    int32_t tx = 0, table = 0;
    OpKind kind = INS;
    // Identities come from one counter shared by the tables and are not reused, so an undo can put
    // a row back under its old identity without hitting another row.
    int64_t lid = -1, to = -1;        /* row identities (to: a repack's new place) */
    // A REPACK fills before as well; the row moves unchanged, so that one image serves both the
    // move and its undo.
    Row before, after;                /* INS: after; DEL: before; UPD, WUPD: both */
    std::vector<std::string> sets;    /* UPD, WUPD: "NAME:v" */
    int32_t pieces = 1;
    bool pre = false;                 /* before the checkpoint */
    // counts() relies on compensation happening after the checkpoint. A savepoint() call added
    // before checkpoint() would make it count an undo for a change the archive no longer holds.
    bool comp = false;                /* compensated (after the checkpoint) */
    std::map<int64_t, Row> cleared;   /* TRUNC: the rows it removed */
};

} // namespace

enum EvKind { EV_BEGIN, EV_COMMIT, EV_ROLLBACK, EV_OP, EV_CLR, EV_CKPT, EV_LOG };

// tx is an index into the transaction vector, not the xid, and is -1 for the checkpoint. time
// stays 0 except for BEGIN, COMMIT and ROLLBACK, and op stays -1 except for EV_OP and EV_CLR.
struct Event {
    EvKind kind = EV_BEGIN;
    int32_t tx = 0;
    int64_t time = 0;
    int32_t op = -1;
};

namespace {

// Transactions are told apart by their index. The xid is just the number written to the log, and
// it starts again at 1 after 30000.
struct Tx {
    int32_t xid = 0;
    Fate fate = COMMITTED;
    bool open = true, pre = false;
    std::vector<int32_t> ops;
};

struct Model {
    // Holds uncommitted changes too, as the tables of a running server do.
    std::vector<std::map<int64_t, Row>> rows; /* per table: lid -> row */
    // A deleted row or the old place of a repacked one stays locked until its transaction ends,
    // since a rollback may bring it back.
    std::vector<std::map<int64_t, int32_t>> lock; /* per table: lid -> tx */
    std::vector<std::set<int32_t>> touched;       /* per table: open txs that touched it */
    std::vector<int32_t> table_lock;              /* tx holding the table (-1) */
    // Set when an ERASE commits. pick() then offers no rows of the table, but insert() does not
    // look at this flag.
    std::vector<bool> erased;
};

// Formats in UTC, so the text does not depend on the local time zone. Day 31 gives 2020-02-01.
std::string date_text(int64_t day)
{
    /* day 0 = 2020-01-01 */
    time_t t = (time_t)(1577836800 + day * 86400);
    struct tm g;
    gmtime_r(&t, &g);
    char b[48];
    snprintf(b, sizeof b, "%04d-%02d-%02d", g.tm_year + 1900, g.tm_mon + 1, g.tm_mday);
    return b;
}

// Writes straight into the vectors it is given. Each change method first alters the model, then
// locks the row, then records the op through add(), so the model and the event list stay in step.
class Gen
{
  public:
    Gen(const Options &o, std::vector<Table> &tables, std::vector<Event> &ev, std::vector<Op> &ops,
        std::vector<Tx> &txs, std::vector<std::map<int64_t, Row>> &at_ckpt)
        : o_(o), rng_(o.seed), tables_(tables), ev_(ev), ops_(ops), txs_(txs), at_ckpt_(at_ckpt)
    {
    }

    void run()
    {
        // road() needs four tables: the first two for its fixed changes, the second being the one
        // with a varchar, and the last two for TRUNCATE and ERASE.
        int32_t n = o_.bench ? o_.tables : std::max(o_.tables, 4);
        for (int32_t i = 0; i < n; i++) {
            Table t;
            t.name = "w" + std::to_string(i + 1);
            t.varchar = !o_.bench && i == 1;
            t.columns = "k integer, c char(8), n decimal(10,2), d date, b bigint";
            if (t.varchar) t.columns += ", v varchar(16)";
            tables_.push_back(t);
        }
        m_.rows.resize((size_t)n);
        m_.lock.resize((size_t)n);
        m_.touched.resize((size_t)n);
        m_.table_lock.assign((size_t)n, -1);
        m_.erased.assign((size_t)n, false);
        keys_.assign((size_t)n, 1);
        /* The load: every row the log begins with, committed before the
        ** checkpoint (the maker learns each row's image from it). */
        int32_t load = begin(COMMITTED);
        // Identities run on across tables: with 3 rows per table, the first gets 1 to 3 and the
        // second 4 to 6. The keys k start at 1 in each table.
        for (int32_t t = 0; t < n; t++)
            for (int32_t r = 0; r < o_.rows; r++) insert(load, t, 1);
        end(load);
        if (o_.bench) bench();
        else road();
    }

  private:
    const Options &o_;
    // The random choices all draw from this one engine, so adding, removing or reordering a draw
    // changes everything generated after it for the same seed.
    std::mt19937_64 rng_;
    std::vector<Table> &tables_;
    std::vector<Event> &ev_;
    std::vector<Op> &ops_;
    std::vector<Tx> &txs_;
    std::vector<std::map<int64_t, Row>> &at_ckpt_;
    Model m_;
    std::vector<int64_t> keys_;
    int64_t next_lid_ = 1, time_ = k_time0;
    bool after_ckpt_ = false;
    int32_t next_xid_ = 1;

    // Gives 0 to n-1. For n of 1 or less it returns 0 without drawing, so the engine does not
    // advance.
    int64_t rnd(int64_t n) { return n <= 1 ? 0 : (int64_t)(rng_() % (uint64_t)n); }

    // The order of the texts must match the column list built in run() and the names array in
    // update(), because rows are addressed by column position.
    Row make_row(int32_t t, int64_t key)
    {
        Row r;
        r.push_back(std::to_string(key));
        r.push_back(value(t, 1, key));
        r.push_back(value(t, 2, key));
        r.push_back(value(t, 3, key));
        r.push_back(value(t, 4, key));
        if (tables_[(size_t)t].varchar) r.push_back(value(t, 5, key));
        return r;
    }

    std::string value(int32_t t, int32_t col, int64_t key)
    {
        (void)t;
        char b[64];
        switch (col) {
        // Fits char(8): a letter, at most six digits and a letter. Key 1234567 gives c234567 plus
        // a random letter.
        case 1: snprintf(b, sizeof b, "c%lld%c", (long long)(key % 1000000), (char)('a' + rnd(26))); return b;
        case 2:
            if (rnd(15) == 0) return "\\N";
            // At most 99999.99, which fits decimal(10,2).
            snprintf(b, sizeof b, "%lld.%02lld", (long long)rnd(100000), (long long)rnd(100));
            return b;
        case 3: return date_text(rnd(3000));
        case 4: return std::to_string((int64_t)rnd(2000000000000000LL) - 1000000000000000LL);
        default:
            if (rnd(10) == 0) return "\\N";
            // 40 bits are at most ten hex digits, so with the v the text has at most 11 characters
            // and fits varchar(16).
            snprintf(b, sizeof b, "v%llx", (unsigned long long)rnd(1LL << 40));
            return b;
        }
    }

    void event(EvKind k, int32_t tx, int32_t op = -1)
    {
        Event e;
        e.kind = k;
        e.tx = tx;
        e.op = op;
        // Steps of 10 leave room for a stop time that falls strictly between two stamped events.
        // Changes, compensations and the checkpoint do not move the clock.
        if (k == EV_BEGIN || k == EV_COMMIT || k == EV_ROLLBACK) e.time = time_ += 10;
        ev_.push_back(e);
    }

    int32_t begin(Fate fate)
    {
        Tx t;
        t.fate = fate;
        t.pre = !after_ckpt_;
        t.xid = next_xid_;
        // 29999 is followed by 30000, and 30000 by 1, so 0 is never used.
        next_xid_ = next_xid_ % 30000 + 1;
        txs_.push_back(t);
        int32_t id = (int32_t)txs_.size() - 1;
        event(EV_BEGIN, id);
        return id;
    }

    void checkpoint()
    {
        // Copies the rows with the uncommitted changes of open transactions in them. That is what
        // gives the restore something to undo.
        at_ckpt_ = m_.rows;
        // From here on begin() and add() mark new transactions and changes as coming after the
        // checkpoint.
        after_ckpt_ = true;
        event(EV_CKPT, -1);
    }

    // Drops row locks, touched marks and table locks together. A leftover touched mark would make
    // table_op() refuse the table for good.
    void unlock(int32_t tx)
    {
        for (size_t t = 0; t < m_.lock.size(); t++) {
            for (auto it = m_.lock[t].begin(); it != m_.lock[t].end();)
                it = it->second == tx ? m_.lock[t].erase(it) : std::next(it);
            m_.touched[t].erase(tx);
            if (m_.table_lock[t] == tx) m_.table_lock[t] = -1;
        }
    }

    /* Ends tx as its fate says (an open one stays open). */
    void end(int32_t tx)
    {
        Tx &t = txs_[(size_t)tx];
        // Its locks and touched marks stay, so its rows are out of reach for the others, and a
        // TRUNCATE or ERASE of a table it touched is refused from then on.
        if (t.fate == OPEN) return;
        if (t.fate == ROLLED_BACK) {
            // Asking for as many as there are changes covers the whole transaction; those already
            // compensated are skipped. The compensation events thus come before the ROLLBACK
            // event.
            savepoint(tx, (int32_t)t.ops.size());
            event(EV_ROLLBACK, tx);
        } else {
            event(EV_COMMIT, tx);
            // The erased flag waits for the commit, as predict() also ends a table's replay there.
            for (int32_t o : t.ops)
                if (ops_[(size_t)o].kind == ERASE && !ops_[(size_t)o].comp) m_.erased[(size_t)ops_[(size_t)o].table] = true;
        }
        t.open = false;
        // Comes last, so the rows are already put back when other transactions can pick them.
        unlock(tx);
    }

    /* Compensates the last n changes of tx not yet compensated, newest
    ** first, as a rollback to a savepoint does. */
    void savepoint(int32_t tx, int32_t n)
    {
        Tx &t = txs_[(size_t)tx];
        // Newest first matters when a row was changed twice. For an insert followed by an update,
        // undoing the insert first would let the update's undo bring the row back.
        for (auto it = t.ops.rbegin(); it != t.ops.rend() && n > 0; ++it) {
            Op &op = ops_[(size_t)*it];
            // Skipped changes do not use up n. If changes 4 and 5 are already compensated and 6 is
            // new, savepoint(tx, 2) undoes 6 and 3.
            if (op.comp) continue;
            n--;
            op.comp = true;
            undo(op);
            event(EV_CLR, tx, *it);
        }
    }

    void undo(const Op &op)
    {
        auto &rows = m_.rows[(size_t)op.table];
        switch (op.kind) {
        case INS: rows.erase(op.lid); break;
        case DEL: rows[op.lid] = op.before; break;
        case UPD:
        case WUPD: rows[op.lid] = op.before; break;
        case REPACK: rows[op.lid] = op.before; rows.erase(op.to); break;
        // Replacing the whole table loses nobody's work, because the table lock has kept other
        // transactions out since the TRUNCATE.
        case TRUNC: rows = op.cleared; break;
        // table_op() leaves the rows in place for an ERASE, so there is nothing to put back.
        case ERASE: break;
        }
    }

    // The one place where changes enter the log. It also marks the table as touched, which
    // table_op() depends on, so a change that bypassed it could be truncated away under its
    // transaction.
    int32_t add(Op op)
    {
        op.pre = !after_ckpt_;
        ops_.push_back(op);
        int32_t id = (int32_t)ops_.size() - 1;
        txs_[(size_t)op.tx].ops.push_back(id);
        m_.touched[(size_t)op.table].insert(op.tx);
        event(EV_OP, op.tx, id);
        return id;
    }

    bool free_table(int32_t tx, int32_t t) const
    {
        return m_.table_lock[(size_t)t] < 0 || m_.table_lock[(size_t)t] == tx;
    }

    /* A row of table t that tx may change; -1 when none. */
    int64_t pick(int32_t tx, int32_t t)
    {
        // A false or -1 result is normal here: the callers pass it on as false, and change() then
        // tries something else.
        if (!free_table(tx, t) || m_.erased[(size_t)t]) return -1;
        auto &rows = m_.rows[(size_t)t];
        if (rows.empty()) return -1;
        // Gives up after eight locked hits, so -1 can also mean that free rows exist but were not
        // drawn.
        for (int32_t tries = 0; tries < 8; tries++) {
            // Takes the first row at or after a random identity and wraps round at the end. With
            // rows 2, 5 and 9, a draw of 6 gives 9 and a draw of 10 gives 2.
            auto it = rows.lower_bound(1 + rnd(next_lid_));
            if (it == rows.end()) it = rows.begin();
            auto l = m_.lock[(size_t)t].find(it->first);
            if (l == m_.lock[(size_t)t].end() || l->second == tx) return it->first;
        }
        return -1;
    }

    void lock(int32_t tx, int32_t t, int64_t lid) { m_.lock[(size_t)t][lid] = tx; }

    bool insert(int32_t tx, int32_t t, int32_t pieces)
    {
        // Fails only while another transaction holds the table. An erased table is accepted, which
        // road() uses to log inserts that must not be replayed.
        if (!free_table(tx, t)) return false;
        Op op;
        op.tx = tx;
        op.table = t;
        op.kind = INS;
        op.lid = next_lid_++;
        // The key is used up even if the insert is rolled back, so k stays unique within its
        // table.
        op.after = make_row(t, keys_[(size_t)t]++);
        op.pieces = pieces;
        m_.rows[(size_t)t][op.lid] = op.after;
        lock(tx, t, op.lid);
        add(op);
        return true;
    }

    bool remove(int32_t tx, int32_t t, int32_t pieces)
    {
        int64_t lid = pick(tx, t);
        if (lid < 0) return false;
        Op op;
        op.tx = tx;
        op.table = t;
        op.kind = DEL;
        op.lid = lid;
        // Copy the image before the erase below: the undo and plain_changes() read it later.
        op.before = m_.rows[(size_t)t][lid];
        op.pieces = pieces;
        m_.rows[(size_t)t].erase(lid);
        lock(tx, t, lid);
        add(op);
        return true;
    }

    /* A partial update (fixed-width columns: c, n, b) or a whole-image one. */
    bool update(int32_t tx, int32_t t, bool whole, int32_t pieces = 1)
    {
        // A table with a varchar column always gets a whole-image update, as its row may change
        // length.
        if (!whole && tables_[(size_t)t].varchar) whole = true;
        int64_t lid = pick(tx, t);
        if (lid < 0) return false;
        Op op;
        op.tx = tx;
        op.table = t;
        op.kind = whole ? WUPD : UPD;
        op.lid = lid;
        op.before = m_.rows[(size_t)t][lid];
        op.after = op.before;
        op.pieces = pieces;
        static const char *names[] = {"k", "c", "n", "d", "b", "v"};
        int32_t ncols = tables_[(size_t)t].varchar ? 6 : 5;
        std::vector<int32_t> cols;
        // Column 0, the key, and column 3, the date, are never updated. by_key() and
        // plain_changes() count on the key staying the same.
        for (int32_t c = 1; c < ncols; c++)
            if (c != 3 && rnd(2) == 0) cols.push_back(c);
        // At least one column must change: this yields 1 or 4, that is c or b.
        if (cols.empty()) cols.push_back(1 + (int32_t)rnd(2) * 3);
        int64_t key = std::stoll(op.before[0]);
        for (int32_t c : cols) {
            op.after[(size_t)c] = value(t, c, key);
            op.sets.push_back(std::string(names[c]) + ":" + op.after[(size_t)c]);
        }
        m_.rows[(size_t)t][lid] = op.after;
        lock(tx, t, lid);
        add(op);
        return true;
    }

    bool repack(int32_t tx, int32_t t)
    {
        int64_t lid = pick(tx, t);
        if (lid < 0) return false;
        Op op;
        op.tx = tx;
        op.table = t;
        op.kind = REPACK;
        op.lid = lid;
        // The new place gets an identity of its own, so later changes to the row refer to that one
        // and get its rowid in the log.
        op.to = next_lid_++;
        op.before = m_.rows[(size_t)t][lid];
        m_.rows[(size_t)t].erase(lid);
        m_.rows[(size_t)t][op.to] = op.before;
        // Both places are locked: the old one may be needed again by an undo, and the new one
        // holds an uncommitted row.
        lock(tx, t, lid);
        lock(tx, t, op.to);
        add(op);
        return true;
    }

    /* TRUNCATE or ERASE: only when no other open transaction touched t. */
    bool table_op(int32_t tx, int32_t t, OpKind k)
    {
        // Uses touched and not the row locks, so it finds any open transaction with a change in
        // the table, whatever rows that change concerned.
        for (int32_t other : m_.touched[(size_t)t])
            if (other != tx) return false;
        if (!free_table(tx, t)) return false;
        // Held until end(), so that cleared stays a true picture of the table for an undo.
        m_.table_lock[(size_t)t] = tx;
        Op op;
        op.tx = tx;
        op.table = t;
        op.kind = k;
        if (k == TRUNC) {
            op.cleared = m_.rows[(size_t)t];
            m_.rows[(size_t)t].clear();
        }
        add(op);
        return true;
    }

    /* A random change by tx (no repack, truncate or erase). */
    void change(int32_t tx, const std::vector<int32_t> &tabs)
    {
        // Each try draws a new table and a new kind of change. After ten failures it returns
        // without having made one, so callers cannot count on a change.
        for (int32_t tries = 0; tries < 10; tries++) {
            int32_t t = tabs[(size_t)rnd((int64_t)tabs.size())];
            int64_t r = rnd(10);
            // Out of ten draws, four insert, two delete, two update partially and two update by
            // whole image. Some are split into two or three pieces.
            bool ok = r < 4   ? insert(tx, t, rnd(4) == 0 ? 2 + (int32_t)rnd(2) : 1)
                      : r < 6 ? remove(tx, t, rnd(4) == 0 ? 2 : 1)
                      : r < 8 ? update(tx, t, false)
                              : update(tx, t, true, rnd(3) == 0 ? 2 : 1);
            if (ok) return;
        }
    }

    void road()
    {
        const int32_t n = (int32_t)tables_.size();
        // These two stay out of common because a4 and o1 never end. One change by a4 in either
        // table would block its TRUNCATE or ERASE.
        const int32_t t_trunc = n - 2, t_erase = n - 1;
        std::vector<int32_t> common;
        for (int32_t t = 0; t < n - 2; t++) common.push_back(t);
        std::vector<int32_t> all_but_erase = common;
        all_but_erase.push_back(t_trunc);
        /* Committed before the checkpoint: the archive holds it. */
        int32_t p1 = begin(COMMITTED);
        for (int32_t i = 0; i < 4; i++) change(p1, all_but_erase);
        end(p1);
        /* Open at the checkpoint: committed across it, rolled back across
        ** it, committed with a savepoint rollback of a change before it,
        ** and left open at the end. */
        int32_t a1 = begin(COMMITTED), a2 = begin(ROLLED_BACK), a3 = begin(COMMITTED), a4 = begin(OPEN);
        // Changes in several pieces made before the checkpoint by a transaction that rolls back
        // after it, so their undo is exercised as well.
        insert(a2, 0, 3);
        remove(a2, 0, 2);
        update(a2, 1, true, 2);
        for (int32_t i = 0; i < 3; i++) {
            // One change each in turn, so the records of the four transactions are interleaved in
            // the log.
            for (int32_t tx : {a1, a2, a3, a4}) change(tx, common);
        }
        update(a1, 0, false);
        update(a3, 0, false);
        checkpoint();
        for (int32_t tx : {a1, a2, a4}) change(tx, common);
        change(a3, common);
        savepoint(a3, 2); /* the change just made and the last one before the checkpoint */
        change(a3, common);
        end(a1);
        end(a2);
        end(a3);
        /* Transactions after the checkpoint, several open at once. */
        std::vector<int32_t> open;
        for (int32_t i = 0; i < o_.transactions; i++) {
            int64_t r = rnd(20);
            // About 70 percent commit.
            Fate f = r < 14 ? COMMITTED : ROLLED_BACK;
            int32_t tx = begin(f);
            bool partial = f == COMMITTED && rnd(5) == 0;
            int32_t nops = 1 + (int32_t)rnd(5);
            for (int32_t k = 0; k < nops; k++) change(tx, common);
            // A repack takes the place of the savepoint rollback, even when partial was drawn.
            if (f == COMMITTED && rnd(6) == 0) repack(tx, (int32_t)rnd((int64_t)common.size()));
            else if (partial) {
                savepoint(tx, 1 + (int32_t)rnd(2));
                change(tx, common);
            }
            open.push_back(tx);
            // When a fourth transaction is open, one is ended for certain, so at most three carry
            // over to the next round. Picking it at random makes transactions end in another order
            // than they began.
            if (open.size() > 3 || rnd(2) == 0) {
                size_t at = (size_t)rnd((int64_t)open.size());
                end(open[at]);
                open.erase(open.begin() + (long)at);
            }
        }
        for (int32_t tx : open) end(tx);
        /* Every shape at least once. */
        int32_t rp = begin(COMMITTED);
        repack(rp, 0);
        update(rp, 0, false);
        insert(rp, 0, 3);
        update(rp, 1, true, 2);
        end(rp);
        int32_t rb = begin(ROLLED_BACK);
        insert(rb, 0, 1);
        update(rb, 0, false);
        remove(rb, 1, 1);
        end(rb);
        /* A TRUNCATE between inserts, and one of an emptied table. */
        int32_t tr = begin(COMMITTED);
        // Gives the update and the TRUNCATE at least one row to work on, even with no rows loaded.
        insert(tr, t_trunc, 1);
        update(tr, t_trunc, false);
        table_op(tr, t_trunc, TRUNC);
        insert(tr, t_trunc, 2);
        insert(tr, t_trunc, 1);
        end(tr);
        /* An ERASE ends replay of its table: the later inserts into it are
        ** not applied. */
        int32_t pe = begin(COMMITTED);
        insert(pe, t_erase, 1);
        update(pe, t_erase, false);
        end(pe);
        int32_t er = begin(COMMITTED);
        table_op(er, t_erase, ERASE);
        end(er);
        int32_t late = begin(COMMITTED);
        // One transaction with a change that is not replayed and one in table 0 that is: the end
        // of replay concerns the table, not the transaction.
        insert(late, t_erase, 1);
        insert(late, 0, 1);
        end(late);
        /* Left open at the end. */
        int32_t o1 = begin(OPEN);
        change(o1, common);
        insert(o1, 1, 1);
        // Both have the fate OPEN, so end() returns at once and no event is written; predict()
        // undoes what they changed.
        end(a4);
        end(o1);
    }

    void bench()
    {
        // The checkpoint follows the load directly and every transaction commits, so each change
        // is one to be applied forward.
        checkpoint();
        const int32_t n = (int32_t)tables_.size();
        int64_t done = 0;
        while (done < o_.changes) {
            int32_t tx = begin(COMMITTED);
            // per_tx must be at least 1, since done grows only in this loop. The last transaction
            // may be shorter.
            for (int32_t k = 0; k < o_.per_tx && done < o_.changes; k++) {
                int32_t t = (int32_t)rnd(n);
                int64_t r = rnd(10);
                bool ok = r < 5 ? insert(tx, t, 1) : r < 8 ? update(tx, t, false) : remove(tx, t, 1);
                // An update or delete finds nothing in an empty table. The insert cannot fail, as
                // no other transaction is open, so exactly o_.changes changes are made.
                if (!ok) ok = insert(tx, t, 1);
                done++;
            }
            end(tx);
        }
    }
};

std::string row_text(const Row &r)
{
    std::string s;
    for (size_t i = 0; i < r.size(); i++) s += (i ? "|" : "") + r[i];
    return s;
}

} // namespace

/* The generator's record of the log, kept behind the header's pointer. */
struct Store {
    std::vector<Event> ev;
    std::vector<Op> ops;
    std::vector<Tx> txs;
    std::vector<std::map<int64_t, Row>> at_ckpt;
};

Workload::Workload(const Options &o) : o_(o), s_(new Store)
{
    Gen g(o_, tables_, s_->ev, s_->ops, s_->txs, s_->at_ckpt);
    g.run();
}

Workload::~Workload() = default;

namespace {

/* Rows ordered by their key k. */
std::vector<std::string> by_key(const std::map<int64_t, Row> &rows)
{
    std::vector<std::pair<int64_t, std::string>> v;
    // The row identity is dropped: a restored table holds the same rows wherever they are placed.
    // The key is compared as a number, so 9 comes before 10.
    for (const auto &[lid, r] : rows) v.push_back({std::stoll(r[0]), row_text(r)});
    std::sort(v.begin(), v.end());
    std::vector<std::string> out;
    for (auto &p : v) out.push_back(p.second);
    return out;
}

} // namespace

std::string Workload::time_text(int64_t t)
{
    time_t x = (time_t)t;
    struct tm g;
    gmtime_r(&x, &g);
    char b[80];
    snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", g.tm_year + 1900, g.tm_mon + 1, g.tm_mday, g.tm_hour,
             g.tm_min, g.tm_sec);
    return b;
}

// Builds the layout and the log in two streams, because the checkpoint line closing the layout
// needs a log number known only once the events are written.
std::string Workload::description() const
{
    const Store &s = *s_;
    std::ostringstream d;
    /* Sizes: pages for the rows at the checkpoint (at most ~100 rows of
    ** ours on a 4 KB page) and some room. */
    std::vector<int64_t> pages;
    /* The partition-partition: logical pages 0 and 1, one per table, room. */
    const int64_t ppages = (int64_t)tables_.size() + 4;
    // Table extents start behind the partition-partition, which begins at page 16. With 4 tables
    // it has 8 pages, so the first table starts at 24; with 100 rows each takes 100 / 60 + 4 = 5
    // pages, and the next starts at 29.
    int64_t unit = 16 + ppages;
    for (size_t t = 0; t < tables_.size(); t++) pages.push_back((int64_t)s.at_ckpt[t].size() / 60 + 4);
    int64_t total = unit;
    for (int64_t p : pages) total += p;
    d << "block 32768\nform dir\nhost " << host << "\nservernum " << servernum << "\n";
    d << "space 1 name=" << o_.space_name << "\n";
    d << "chunk 1 space=1 units=" << (total + 8) << " path=c1\n";
    d << "partition-partition space=1 chunk=1 page=16 pages=" << ppages << "\n";
    /* rowid text of each row identity: #N for the rows the archive holds. */
    std::vector<std::map<int64_t, std::string>> rid(tables_.size());
    for (size_t t = 0; t < tables_.size(); t++) {
        const Table &tb = tables_[t];
        d << "table " << tb.name << " space=1 database=src flags=4 extents=1:" << unit << ":" << pages[t] << "\n";
        unit += pages[t];
        /* Columns are separated by ", " (a comma alone is a scale's). */
        for (size_t at = 0; at < tb.columns.size();) {
            size_t end = tb.columns.find(", ", at);
            std::string col = tb.columns.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? tb.columns.size() : end + 2;
            size_t sp = col.find(' ');
            d << "column " << tb.name << " " << col.substr(0, sp) << " " << col.substr(sp + 1) << "\n";
        }
        int64_t n = 0;
        for (const auto &[lid, row] : s.at_ckpt[t]) {
            d << "row " << tb.name << " " << row_text(row) << "\n";
            // The number is the row's position among its table's row lines, so these lines must be
            // written in the same order as they are counted.
            rid[t][lid] = "#" + std::to_string(++n);
        }
    }
    uint32_t fresh = k_fresh;
    // Assigns a fresh rowid at the first mention and remembers it, so later records of the same
    // row name the same one. Rows deleted before the checkpoint get one too, as the archive lacks
    // them.
    auto rowid = [&](int32_t t, int64_t lid) {
        auto it = rid[(size_t)t].find(lid);
        if (it != rid[(size_t)t].end()) return it->second;
        std::string r = std::to_string(fresh);
        fresh += 16;
        rid[(size_t)t][lid] = r;
        return r;
    };
    /* Labels of changes, for their compensation records. */
    auto label = [](int32_t op) { return "c" + std::to_string(op); };
    std::ostringstream logs;
    int32_t log = first_log(), in_log = 0, ckp_log = first_log();
    int64_t nrec = 0;
    logs << "log id=" << log << "\n";
    // n is the number of log records the line stands for. A change in three pieces is one line but
    // counts as three towards the log size and the total.
    auto rec = [&](const std::string &line, int32_t n = 1) {
        logs << "record " << line << "\n";
        in_log += n;
        nrec += n;
    };
    std::set<int32_t> compensated;
    for (const Op &op : s.ops)
        if (op.comp) compensated.insert((int32_t)(&op - &s.ops[0]));
    for (const Event &e : s.ev) {
        // A new log starts only at a BEGIN or the checkpoint, so a log can exceed records_per_log.
        // A transaction still spans logs when another one begins during it.
        if ((e.kind == EV_BEGIN || e.kind == EV_CKPT) && in_log >= o_.records_per_log) {
            logs << "log id=" << ++log << "\n";
            in_log = 0;
        }
        const Tx *tx = e.tx >= 0 ? &s.txs[(size_t)e.tx] : nullptr;
        std::string xid = tx ? "xid=" + std::to_string(tx->xid) : "";
        switch (e.kind) {
        case EV_BEGIN: rec("BEGIN " + xid + " time=" + std::to_string(e.time)); break;
        case EV_COMMIT: rec("COMMIT " + xid + " time=" + std::to_string(e.time)); break;
        case EV_ROLLBACK: rec("ROLLBACK " + xid + " time=" + std::to_string(e.time)); break;
        case EV_CKPT:
            rec("CKPOINT label=ckp");
            // Taken after the possible switch above, so it names the log that really holds the
            // checkpoint record.
            ckp_log = log;
            break;
        case EV_LOG: break;
        case EV_CLR: {
            const Op &op = s.ops[(size_t)e.op];
            rec("clr " + xid + " table=" + tables_[(size_t)op.table].name + " undo=@" + label(e.op));
            break;
        }
        case EV_OP: {
            const Op &op = s.ops[(size_t)e.op];
            const std::string tn = "table=" + tables_[(size_t)op.table].name;
            const std::string lb = compensated.count(e.op) ? " label=" + label(e.op) : "";
            const std::string pc = op.pieces > 1 ? " pieces=" + std::to_string(op.pieces) : "";
            std::string sets;
            for (const std::string &x : op.sets) sets += (sets.empty() ? "" : "|") + x;
            switch (op.kind) {
            case INS:
                rec("hinsert " + xid + lb + " " + tn + pc + " rowid=" + rowid(op.table, op.lid) + " row=" +
                        row_text(op.after),
                    op.pieces);
                break;
            case DEL:
                rec("hdelete " + xid + lb + " " + tn + pc + " rowid=" + rowid(op.table, op.lid), op.pieces);
                break;
            case UPD: rec("hupdate " + xid + lb + " " + tn + " rowid=" + rowid(op.table, op.lid) + " set=" + sets); break;
            case WUPD:
                // The pair counts as twice the pieces. The label goes on the before record alone,
                // and a compensation refers to that.
                rec("hupbef " + xid + lb + " " + tn + pc + " rowid=" + rowid(op.table, op.lid), op.pieces);
                rec("hupaft " + xid + " " + tn + pc + " rowid=" + rowid(op.table, op.lid) + " set=" + sets, op.pieces);
                break;
            case REPACK: {
                // Looked up in a statement of its own, so the old place gets its rowid before the
                // new one; within one expression the order would be open.
                std::string from = rowid(op.table, op.lid);
                rec("repack " + xid + lb + " " + tn + " rowid=" + from + " to=" + rowid(op.table, op.to), 2);
                break;
            }
            case TRUNC: rec("truncate " + xid + " " + tn); break;
            case ERASE: rec("erase " + xid + " " + tn); break;
            }
            break;
        }
        }
    }
    // Reading has to start at the first log, where transactions open at the checkpoint may have
    // changes to undo.
    d << "checkpoint space=1 log=" << ckp_log << " pos=@ckp oldest=" << first_log() << "\n";
    // Both totals are set here, so they describe the log only after description() has run.
    nrecords_ = nrec;
    nlogs_ = log - first_log() + 1;
    return d.str() + logs.str();
}

// The _t suffix of the target tables matches the keys of predict() and counts(). An empty pit
// restores to the end of the log.
std::string Workload::commands(const std::string &pit, const std::string &target_db) const
{
    std::string c = "database src;\n";
    for (const Table &t : tables_) c += "create table " + t.name + " (" + t.columns + ") in " + o_.space_name + ";\n";
    c += "database " + target_db + ";\n";
    for (const Table &t : tables_) c += "create table " + t.name + "_t (" + t.columns + ");\n";
    for (const Table &t : tables_) c += "insert into " + target_db + ":" + t.name + "_t select * from src:" + t.name + ";\n";
    c += "set truncate continue;\n";
    c += pit.empty() ? "restore to current;\n" : "restore to '" + pit + "';\n";
    return c;
}

// Starts from empty tables and replays the whole event list, the load included, without using the
// checkpoint's rows. A stop_time of 0 or less means no limit.
std::map<std::string, std::vector<std::string>> Workload::predict(int64_t stop_time) const
{
    const Store &s = *s_;
    std::vector<std::map<int64_t, Row>> rows(tables_.size());
    std::vector<bool> erased(tables_.size(), false);
    std::vector<bool> done(s.txs.size(), false), comp(s.ops.size(), false);
    auto apply = [&](const Op &op, bool back) {
        auto &r = rows[(size_t)op.table];
        // After the ERASE commits, the table keeps the rows it had at that moment.
        if (erased[(size_t)op.table]) return;
        if (back) {
            switch (op.kind) {
            case INS: r.erase(op.lid); break;
            case DEL:
            case UPD:
            case WUPD: r[op.lid] = op.before; break;
            case REPACK: r.erase(op.to); r[op.lid] = op.before; break;
            case TRUNC: r = op.cleared; break;
            case ERASE: break;
            }
            return;
        }
        switch (op.kind) {
        case INS: r[op.lid] = op.after; break;
        case DEL: r.erase(op.lid); break;
        case UPD:
        case WUPD: r[op.lid] = op.after; break;
        case REPACK: r.erase(op.lid); r[op.to] = op.before; break;
        case TRUNC: r.clear(); break;
        case ERASE: break;
        }
    };
    for (const Event &e : s.ev) {
        // An event stamped exactly stop_time still counts. With commits at 30 and 40 and a stop at
        // 35, the second transaction's changes are replayed up to its COMMIT and then undone as
        // open.
        if (stop_time > 0 && e.time > stop_time &&
            (e.kind == EV_BEGIN || e.kind == EV_COMMIT || e.kind == EV_ROLLBACK))
            break;
        if (e.kind == EV_OP) apply(s.ops[(size_t)e.op], false);
        if (e.kind == EV_CLR) {
            apply(s.ops[(size_t)e.op], true);
            // Remembered so that the pass over open transactions does not undo the change a second
            // time.
            comp[(size_t)e.op] = true;
        }
        if (e.kind == EV_COMMIT || e.kind == EV_ROLLBACK) {
            // A rollback needs no more than this, because its compensation events have already put
            // the rows back.
            done[(size_t)e.tx] = true;
            if (e.kind == EV_COMMIT)
                for (int32_t o : s.txs[(size_t)e.tx].ops)
                    if (s.ops[(size_t)o].kind == ERASE) erased[(size_t)s.ops[(size_t)o].table] = true;
        }
        if (e.kind == EV_BEGIN) done[(size_t)e.tx] = false;
    }
    /* What is open is rolled back: its changes undone, newest first. */
    std::vector<int32_t> pending;
    // A second pass is needed, since which transactions ended is known only after the first. Its
    // stop test must stay the same as the one above.
    for (size_t i = 0; i < s.ev.size(); i++) {
        const Event &e = s.ev[i];
        if (stop_time > 0 && e.time > stop_time &&
            (e.kind == EV_BEGIN || e.kind == EV_COMMIT || e.kind == EV_ROLLBACK))
            break;
        if (e.kind == EV_OP && !done[(size_t)e.tx] && !comp[(size_t)e.op]) pending.push_back(e.op);
    }
    // Reverse log order also works across transactions, because two open ones never changed the
    // same row.
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) apply(s.ops[(size_t)*it], true);
    std::map<std::string, std::vector<std::string>> out;
    for (size_t t = 0; t < tables_.size(); t++) out[tables_[t].name + "_t"] = by_key(rows[t]);
    return out;
}

std::map<std::string, Counts> Workload::counts() const
{
    const Store &s = *s_;
    std::map<std::string, Counts> out;
    for (const Table &t : tables_) out[t.name + "_t"] = Counts{};
    /* The commit of an ERASE ends its table's replay: later changes count
    ** nothing. */
    std::vector<int64_t> erased_at(tables_.size(), -1);
    for (size_t i = 0; i < s.ev.size(); i++) {
        const Event &e = s.ev[i];
        if (e.kind != EV_COMMIT) continue;
        for (int32_t o : s.txs[(size_t)e.tx].ops)
            if (s.ops[(size_t)o].kind == ERASE && erased_at[(size_t)s.ops[(size_t)o].table] < 0)
                erased_at[(size_t)s.ops[(size_t)o].table] = (int64_t)i;
    }
    std::vector<int64_t> op_at(s.ops.size(), 0);
    for (size_t i = 0; i < s.ev.size(); i++)
        if (s.ev[i].kind == EV_OP) op_at[(size_t)s.ev[i].op] = (int64_t)i;
    for (size_t o = 0; o < s.ops.size(); o++) {
        const Op &op = s.ops[o];
        const Tx &tx = s.txs[(size_t)op.tx];
        int64_t ea = erased_at[(size_t)op.table];
        if (ea >= 0 && op_at[o] > ea) continue;
        Counts &c = out[tables_[(size_t)op.table].name + "_t"];
        // A change made after the checkpoint and then rolled back falls under neither case: the
        // archive never held it, so there is nothing to apply or undo.
        bool forward = tx.fate == COMMITTED && !op.pre && !op.comp;
        bool back = op.pre && ((tx.fate == COMMITTED && op.comp) || tx.fate != COMMITTED);
        /* A transaction committed before the checkpoint: nothing. */
        if (tx.fate == COMMITTED && op.pre && !op.comp) back = false;
        if (forward) {
            if (op.kind == INS) c.inserted++;
            if (op.kind == DEL) c.deleted++;
            if (op.kind == UPD || op.kind == WUPD) c.updated++;
        } else if (back) {
            // Undoing is counted by its effect. The insert a2 makes before the checkpoint is
            // removed by the restore, so it adds one to deleted. Repack, TRUNCATE and ERASE count
            // nothing.
            if (op.kind == INS) c.deleted++;
            if (op.kind == DEL) c.inserted++;
            if (op.kind == UPD || op.kind == WUPD) c.updated++;
        }
    }
    return out;
}

// Keyed by the source table names, without the _t that predict() uses. Uncommitted changes at the
// checkpoint are included.
std::map<std::string, std::vector<std::string>> Workload::archived() const
{
    const Store &s = *s_;
    std::map<std::string, std::vector<std::string>> out;
    for (size_t t = 0; t < tables_.size(); t++) out[tables_[t].name] = by_key(s.at_ckpt[t]);
    return out;
}

// In rising order, as the clock only moves forward. Passing one of these to predict() includes
// that commit.
std::vector<int64_t> Workload::commit_times() const
{
    const Store &s = *s_;
    std::vector<int64_t> out;
    bool after = false;
    for (const Event &e : s.ev) {
        if (e.kind == EV_CKPT) after = true;
        if (after && e.kind == EV_COMMIT) out.push_back(e.time);
    }
    return out;
}

// Transactions appear in commit order, not in the order of their changes. That gives the same
// rows, because row locks last until the commit and keep two open transactions off one row.
std::string Workload::plain_changes() const
{
    const Store &s = *s_;
    std::string out;
    bool after = false;
    for (const Event &e : s.ev) {
        if (e.kind == EV_CKPT) after = true;
        if (!after || e.kind != EV_COMMIT) continue;
        const Tx &tx = s.txs[(size_t)e.tx];
        out += "B\n";
        for (int32_t o : tx.ops) {
            const Op &op = s.ops[(size_t)o];
            // A transaction that crosses the checkpoint shows only its later part, and one with
            // nothing left still gives a B and a C line.
            if (op.pre || op.comp) continue;
            const std::string &tn = tables_[(size_t)op.table].name;
            switch (op.kind) {
            case INS: out += "I " + tn + " " + op.after[0] + " " + row_text(op.after) + "\n"; break;
            case DEL: out += "D " + tn + " " + op.before[0] + "\n"; break;
            case UPD:
            case WUPD: {
                std::string sets;
                for (const std::string &x : op.sets) sets += (sets.empty() ? "" : "|") + x;
                // The row is named by its key, then come the changed columns and, after a tab, the
                // full new image.
                out += "U " + tn + " " + op.before[0] + " " + sets + "\t" + row_text(op.after) + "\n";
                break;
            }
            default: break;
            }
        }
        out += "C\n";
    }
    return out;
}

} // namespace wl
