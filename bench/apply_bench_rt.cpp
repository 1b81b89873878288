/*
** Peer (b) of bench/apply_bench.sh, the bare round trips: the committed
** changes of the workload (mkworkload's `changes` file) made on the
** restored targets in the test server by our own client over loopback,
** with the target statements the applier runs and nothing else: per
** target an INSERT of every column and the two tracking columns and a
** DELETE by the tracking columns, prepared once; an update is the delete
** and the insert of the new row, as the applier replaces a row; values are
** sent one statement at a time in the workload's transactions; no work
** database. The applier's index on the tracking rowid is built first,
** inside the timing. It is the floor of the round trips the applier must make.
** Rows are found by their key k through a map read from the restored
** database file with SQLite before the clock starts (the applier's
** records carry their rowids). Prints the elapsed seconds.
**
** With "floor" it is the floor of any applier of the staged records
** instead: the same target statements and, around them, the work the
** applier's statements prescribe beyond them, with the applier's texts and
** its reply deferral (OPTOFC, OPTMSG): the next transactions read from
** mvu_control five at a time (la_next_id, a hold cursor), each
** transaction's staged records fetched with their images (la_get_tx, an
** array fetch of up to 64 rows), each partial update's old row read back
** by the tracking columns before its delete (the read-back a partial
** update's differences apply to), and the transaction's control row and
** staged rows deleted with its COMMIT (la_delete_lc_id, la_delete_ls_id);
** a plain insert's reply travels with the next request, as the applier's
** into targets of the work database do.
** Nothing is decoded: the changes come from the changes file, the k-th
** transaction with the k-th control row in stop order.
**
**   apply_bench_rt SERVER DATABASE DBFILE CHANGES [floor]
**
** The client finds SERVER as every program of ours does (the registry
** stand-in's sqlhosts entry). Distrusts the changes file as a bench tool
** must: a line it cannot read or a statement that fails ends the run.
*/
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/apply_bench_targets.h"
#include "oslib/nt_security.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_disconnect.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_txn.h"
#include "sqlclient/types/rt_types.h"

namespace {

using applybench::split;

struct Target : applybench::TargetLayout {
    rt_statement_t *ins = nullptr, *del = nullptr, *sel = nullptr;
};

int fail(const std::string &what)
{
    fprintf(stderr, "apply_bench_rt: %s: %d %s\n", what.c_str(), rt_sqlca()->sqlcode, rt_sqlca()->sqlerrm);
    return 1;
}

/* Values of one statement as C strings (NULL by indicator). */
struct Values {
    std::vector<std::string> text;
    std::vector<int16_t> ind;
    std::vector<sqlvar> vars;

    void set(const std::vector<std::string> &v)
    {
        text = v;
        ind.assign(v.size(), 0);
        vars.assign(v.size(), sqlvar{});
        for (size_t i = 0; i < v.size(); i++) {
            if (v[i] == "\\N") ind[i] = -1;
            vars[i].sqltype = HOST_STRING;
            vars[i].sqllen = (int32_t)text[i].size() + 1;
            vars[i].sqlvalue = text[i].data();
            vars[i].sqlnull = &ind[i];
        }
    }
};

/* The floor's reads and removals in the work database, with the
** applier's statement texts. */
class WorkTables
{
  public:
    bool prepare()
    {
        const char *next = "SELECT FIRST 5 lc_id, lc_xid, lc_logstream,  lc_start_loguid, lc_start_logpos, "
                           "lc_stop_loguid, lc_stop_logpos, lc_state  FROM mvu_control  WHERE lc_state = \"C\" OR "
                           "lc_state = \"R\"  ORDER BY lc_stop_loguid, lc_stop_logpos";
        const char *get = "SELECT ls_cnt, ls_id, ls_xid, ls_logstream,  ls_loguniqid, ls_logpos, ls_flags, ls_type, "
                          "ls_partnum, ls_rowid, ls_link, ls_record FROM mvu_log_stage  WHERE ls_id = ?  AND ( "
                          "ls_type = 41 OR ls_type = 40 OR ls_type = 73 OR ls_type = 43 OR ls_type = 132 OR "
                          "ls_type = 119) ORDER BY ls_partnum, ls_loguniqid, ls_logpos";
        rt_statement_t *n = rt_prepare(0, "fl_next_id", next, nullptr, nullptr, -1, nullptr, 0);
        rt_statement_t *g = rt_prepare(0, "fl_get_tx", get, nullptr, nullptr, -1, nullptr, 0);
        del_lc_ = rt_prepare(0, "fl_delete_lc_id", "DELETE FROM mvu_control WHERE lc_id  = ? ", nullptr, nullptr, -1,
                             nullptr, 0);
        del_ls_ = rt_prepare(0, "fl_delete_ls_id", "DELETE FROM mvu_log_stage WHERE ls_id  = ? ", nullptr, nullptr,
                             -1, nullptr, 0);
        next_ = rt_stmt_locate(0, "fl_next_cursor", 0);
        get_ = rt_stmt_locate(0, "fl_get_tx_cursor", 0);
        if (n == nullptr || g == nullptr || del_lc_ == nullptr || del_ls_ == nullptr || next_ == nullptr ||
            get_ == nullptr)
            return false;
        if (rt_cursor_declare(0, next_, "fl_next_cursor", n, RT_CURSOR_HOLD, 0) != 0) return false;
        if (rt_cursor_declare(0, get_, "fl_get_tx_cursor", g, 0, 0) != 0) return false;
        return rt_cursor_open(0, next_, nullptr, nullptr, nullptr, RT_OPEN_PLAIN, 0) == 0;
    }

    /* The next transaction's lc_id from the hold cursor (reopened when it
    ** has given its rows): false when there is none or a statement failed. */
    bool next_id(int32_t *id)
    {
        for (int pass = 0; pass < 2; pass++) {
            int32_t v[7] = {};
            char state[kStateSize + 1] = {};
            int16_t ind[8] = {};
            sqlvar out[8];
            for (int i = 0; i < 7; i++) out[i] = var(HOST_INT, &v[i], 4, &ind[i]);
            out[7] = var(HOST_STRING, state, (int32_t)sizeof state, &ind[7]);
            if (rt_cursor_fetch_args(next_, 8, out, nullptr, RT_FETCH_NEXT, 0, 0, nullptr, nullptr, 0) != 0 &&
                rt_sqlca()->sqlcode != 100)
                return false;
            if (rt_sqlca()->sqlcode == 0) {
                *id = v[0];
                return true;
            }
            if (rt_cursor_open(0, next_, nullptr, nullptr, nullptr, RT_OPEN_PLAIN, 0) != 0) return false;
        }
        return false;
    }

    /* Every staged record of transaction id with its image, by array
    ** fetches of up to 64 rows, the images' buffers freed: false when a
    ** statement failed. The record cursor's CLOSE waits for the COMMIT. */
    bool read_records(int32_t id)
    {
        sqlvar in = var(HOST_INT, &id, 4, nullptr);
        sqlda inda{};
        inda.sqld = 1;
        inda.sqlvarp = &in;
        if (rt_cursor_open(0, get_, &inda, nullptr, nullptr, RT_OPEN_USING, 0) != 0) return false;
        int16_t was = rt_fetch_array_size_get();
        rt_fetch_array_size_set(kBatch);
        bool ok = true;
        for (;;) {
            sqlvar out[kFields + 1];
            for (int32_t i = 0; i < kFields; i++) out[i] = var(HOST_INT, value_[i], 4, ind_[i]);
            for (loc_t &l : record_) {
                memset(&l, 0, sizeof l);
                l.kind = LOC_MEMORY;
                l.blob_type = SQL_BYTE;
                l.mem_size = -1;
                l.value_size = -1;
            }
            out[kFields] = var(HOST_LOCATOR, record_, (int32_t)sizeof(loc_t), ind_[kFields]);
            int32_t rc = rt_cursor_fetch_args(get_, kFields + 1, out, nullptr, RT_FETCH_NEXT, 0, 0, nullptr, nullptr, 0);
            int32_t got = rc == 0 && rt_sqlca()->sqlcode == 0 ? rt_sqlca()->sqlerrd[2] : 0;
            for (loc_t &l : record_)
                if (l.kind == LOC_MEMORY && (l.mem_flags & LOC_ALLOC)) free(l.mem_buffer);
            if (rc != 0 && rt_sqlca()->sqlcode != 100) ok = false;
            if (!ok || got <= 0) break;
            records += got;
        }
        rt_fetch_array_size_set(was);
        return ok;
    }

    /* The CLOSE of the record cursor and the removal of transaction id's
    ** rows, their replies deferred to the COMMIT that follows. */
    bool remove(int32_t id)
    {
        sqlvar in = var(HOST_INT, &id, 4, nullptr);
        rt_cursor_close(0, get_);
        if (rt_execute_using(del_lc_, 1, &in, nullptr, nullptr) != 0) return false;
        return rt_execute_using(del_ls_, 1, &in, nullptr, nullptr) == 0;
    }

    /* staged records read */
    int64_t records = 0;

  private:
    static constexpr int16_t kBatch = 64;
    static constexpr int32_t kFields = 11;
    static constexpr int kStateSize = 4; /* lc_state */
    static sqlvar var(int16_t type, void *p, int32_t len, int16_t *ind)
    {
        sqlvar v{};
        v.sqltype = type;
        v.sqllen = len;
        v.sqlvalue = static_cast<char *>(p);
        v.sqlnull = ind;
        return v;
    }
    rt_statement_t *next_ = nullptr, *get_ = nullptr, *del_lc_ = nullptr, *del_ls_ = nullptr;
    int32_t value_[kFields][kBatch] = {};
    int16_t ind_[kFields + 1][kBatch] = {};
    loc_t record_[kBatch] = {};
};

/* Sets the runtime's reply deferral (the applier's switch): the old value. */
int16_t defer_replies(int16_t on)
{
    int16_t *d = rt_optmsg_defer_address();
    int16_t was = *d;
    *d = on;
    return was;
}

} // namespace

int main(int argc, char **argv)
{
    bool floor = argc == 6 && strcmp(argv[5], "floor") == 0;
    if (argc != 5 && !floor) {
        fprintf(stderr, "usage: apply_bench_rt SERVER DATABASE DBFILE CHANGES [floor]\n");
        return 2;
    }
    std::ifstream in(argv[4]);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    sqlite3 *file = nullptr;
    if (sqlite3_open_v2(argv[3], &file, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        fprintf(stderr, "apply_bench_rt: cannot read %s\n", argv[3]);
        return 1;
    }
    std::map<std::string, Target> targets;
    for (const std::string &l : lines) {
        if (l.size() < 3 || l[0] == 'B' || l[0] == 'C') continue;
        std::string name = l.substr(2, l.find(' ', 2) - 2) + "_t";
        if (targets.count(name)) continue;
        Target &t = targets[name];
        t.name = name;
        if (!applybench::load_layout(file, t)) {
            fprintf(stderr, "apply_bench_rt: no tracking columns in %s\n", name.c_str());
            return 1;
        }
    }
    sqlite3_close(file);
    /* The login of a connection is the process user's: the security
    ** layer over the server's registry keys (scripts/seed-registry). */
    if (security_init() != 0) {
        fprintf(stderr, "apply_bench_rt: the security layer does not start (scripts/seed-registry %s)\n", argv[1]);
        return 1;
    }
    if (rt_thread_state() == nullptr) return fail("client state");
    /* The applier's own connection options (unless the user set them). */
    if (floor && rt_getenv("OPTOFC", -1) == nullptr) rt_setenv("OPTOFC", "1");
    if (floor && rt_getenv("OPTMSG", -1) == nullptr) rt_setenv("OPTMSG", "1");
    std::string target = std::string(argv[2]) + "@" + argv[1];
    if (rt_connect(0, RT_CONNECT_NAMED, target.c_str(), "bench", nullptr, 0) != 0) return fail("connect");
    for (auto &[n, t] : targets) {
        std::string ins = "insert into " + t.name + " (", marks;
        for (const std::string &c : t.cols) {
            ins += c + ", ";
            marks += "?, ";
        }
        ins += t.pcol + ", " + t.rcol + ") values (" + marks + "?, ?)";
        std::string del = "delete from " + t.name + " where " + t.rcol + " = ? and " + t.pcol + " = ?";
        t.ins = rt_prepare(0, ("i_" + n).c_str(), ins.c_str(), nullptr, nullptr, -1, nullptr, 0);
        t.del = rt_prepare(0, ("d_" + n).c_str(), del.c_str(), nullptr, nullptr, -1, nullptr, 0);
        if (t.ins == nullptr || t.del == nullptr) return fail("prepare " + n);
        if (floor) {
            std::string sel = "select ";
            for (size_t i = 0; i < t.cols.size(); i++) sel += (i > 0 ? "," : " ") + t.cols[i];
            sel += " from " + t.name + " where " + t.rcol + " = ? and " + t.pcol + " = ? ";
            t.sel = rt_prepare(0, ("s_" + n).c_str(), sel.c_str(), nullptr, nullptr, -1, nullptr, 0);
            if (t.sel == nullptr) return fail("prepare " + n);
        }
    }
    WorkTables work;
    if (floor && !work.prepare()) return fail("the work tables' statements");
    int64_t next_rowid = 0x40000000;
    Values v;
    auto start = std::chrono::steady_clock::now();
    for (auto &[n, t] : targets)
        if (rt_execute_immediate(applybench::tracking_index(t).c_str()) != 0) return fail("index on " + n);
    int32_t id = 0;
    /* The old row of an update, read back as texts. */
    std::vector<std::string> old;
    std::vector<int16_t> old_ind;
    std::vector<sqlvar> old_vars;
    int64_t changes = 0;
    for (const std::string &l : lines) {
        if (l == "B") {
            if (floor) {
                if (!work.next_id(&id)) return fail("no control row for a transaction");
                int16_t was = defer_replies(1);
                int32_t rc = rt_begin_work(0);
                defer_replies(was);
                if (rc != 0) return fail("begin");
                if (!work.read_records(id)) return fail("staged records");
            } else if (rt_begin_work(0) != 0) {
                return fail("begin");
            }
            continue;
        }
        if (l == "C") {
            if (floor) {
                int16_t was = defer_replies(1);
                bool ok = work.remove(id) && rt_commit_work() == 0;
                defer_replies(was);
                if (!ok) return fail("removal and commit");
            } else if (rt_commit_work() != 0) {
                return fail("commit");
            }
            continue;
        }
        changes++;
        std::istringstream ls(l);
        std::string kind, table, key, rest;
        ls >> kind >> table >> key;
        std::getline(ls, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        Target &t = targets[table + "_t"];
        int64_t k = strtoll(key.c_str(), nullptr, 10);
        if (kind == "U" || kind == "D") {
            auto r = t.rowid_of.find(k);
            if (r == t.rowid_of.end()) return fail("unknown key in: " + l);
            v.set({std::to_string(r->second), std::to_string(t.partnum)});
            if (floor && kind == "U") {
                size_t nc = t.cols.size();
                old.resize(nc, std::string(256, '\0'));
                old_ind.resize(nc);
                old_vars.resize(nc);
                for (size_t i = 0; i < nc; i++) {
                    old_vars[i] = sqlvar{};
                    old_vars[i].sqltype = HOST_STRING;
                    old_vars[i].sqllen = (int32_t)old[i].size();
                    old_vars[i].sqlvalue = old[i].data();
                    old_vars[i].sqlnull = &old_ind[i];
                }
                sqlda in{}, out{};
                in.sqld = 2;
                in.sqlvarp = v.vars.data();
                out.sqld = (int16_t)nc;
                out.sqlvarp = old_vars.data();
                if (rt_execute(0, t.sel, &in, nullptr, nullptr, &out, nullptr, nullptr, 0) != 0 ||
                    rt_sqlca()->sqlcode != 0)
                    return fail("read-back of " + l);
            }
            int16_t was = defer_replies(floor && kind == "U" ? 1 : 0);
            int32_t rc = rt_execute_using(t.del, 2, v.vars.data(), nullptr, nullptr);
            defer_replies(was);
            if (rc != 0) return fail("delete");
            if (kind == "D") {
                t.rowid_of.erase(r);
                continue;
            }
            rest = rest.substr(rest.find('\t') + 1);
        } else if (kind == "I") {
            t.rowid_of[k] = next_rowid++;
        } else {
            return fail("bad line: " + l);
        }
        std::vector<std::string> row = split(rest, '|');
        if (row.size() != t.cols.size()) return fail("bad row: " + l);
        row.push_back(std::to_string(t.partnum));
        row.push_back(std::to_string(t.rowid_of[k]));
        v.set(row);
        /* the floor's plain inserts leave their replies to the next
        ** request, as the applier's into targets of the work database do */
        int16_t was = defer_replies(floor && kind == "I" ? 1 : 0);
        int32_t rc = rt_execute_using(t.ins, (int32_t)row.size(), v.vars.data(), nullptr, nullptr);
        defer_replies(was);
        if (rc != 0) return fail("insert");
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    /* every change's staged record was read, and no other */
    if (floor && work.records != changes)
        return fail("read " + std::to_string(work.records) + " staged records for " + std::to_string(changes) +
                    " changes");
    rt_disconnect(RT_DISC_ALL, nullptr, 0, 0);
    printf("%.3f\n", s);
    return 0;
}
