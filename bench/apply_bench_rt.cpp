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
**   apply_bench_rt SERVER DATABASE DBFILE CHANGES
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
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_disconnect.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_txn.h"
#include "sqlclient/types/rt_types.h"

namespace {

using applybench::split;

struct Target : applybench::TargetLayout {
    rt_statement_t *ins = nullptr, *del = nullptr;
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

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: apply_bench_rt SERVER DATABASE DBFILE CHANGES\n");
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
    }
    int64_t next_rowid = 0x40000000;
    Values v;
    auto start = std::chrono::steady_clock::now();
    for (auto &[n, t] : targets)
        if (rt_execute_immediate(applybench::tracking_index(t).c_str()) != 0) return fail("index on " + n);
    for (const std::string &l : lines) {
        if (l == "B") {
            if (rt_begin_work(0) != 0) return fail("begin");
            continue;
        }
        if (l == "C") {
            if (rt_commit_work() != 0) return fail("commit");
            continue;
        }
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
            if (rt_execute_using(t.del, 2, v.vars.data(), nullptr, nullptr) != 0) return fail("delete");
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
        if (rt_execute_using(t.ins, (int32_t)row.size(), v.vars.data(), nullptr, nullptr) != 0) return fail("insert");
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rt_disconnect(RT_DISC_ALL, nullptr, 0, 0);
    printf("%.3f\n", s);
    return 0;
}
