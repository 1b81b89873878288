/*
** Peer (a) of bench/apply_bench.sh: makes the committed changes of the
** workload (mkworkload's `changes` file) on a copy of the restored target
** tables with SQLite's own C API in-process: per target a prepared INSERT
** (the columns and the two tracking columns), DELETE and UPDATE by the
** tracking columns (source rowid and partnum), bind, step and reset, a
** transaction per workload transaction, WAL and synchronous NORMAL as the
** test server opens its files; the applier's index on the tracking rowid
** built first, inside the timing. It is the floor the applier is measured
** against. Rows are found by their key k through a map read from the
** restored tables before the clock starts (the applier's records carry
** their rowids). Prints the elapsed seconds.
**
**   apply_bench_sqlite DBFILE CHANGES
**
** Distrusts the changes file as a bench tool must: a line it cannot read,
** a key it does not know, a statement that fails end the run (exit 1).
*/
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/apply_bench_targets.h"

namespace {

using applybench::split;

struct Target : applybench::TargetLayout {
    sqlite3_stmt *ins = nullptr, *del = nullptr;
    std::map<std::string, sqlite3_stmt *> upd; /* by the columns set */
};

sqlite3 *g_db = nullptr;

int fail(const std::string &what)
{
    fprintf(stderr, "apply_bench_sqlite: %s: %s\n", what.c_str(), g_db ? sqlite3_errmsg(g_db) : "");
    return 1;
}

void bind(sqlite3_stmt *st, int i, const std::string &v, bool integer)
{
    if (v == "\\N") sqlite3_bind_null(st, i);
    else if (integer) sqlite3_bind_int64(st, i, strtoll(v.c_str(), nullptr, 10));
    else sqlite3_bind_text(st, i, v.c_str(), (int)v.size(), SQLITE_TRANSIENT);
}

bool is_int(const std::string &col) { return col == "k" || col == "b"; }

bool load(Target &t)
{
    if (!applybench::load_layout(g_db, t)) return false;
    std::string ins = "insert into " + t.name + " (", marks;
    for (const std::string &c : t.cols) {
        ins += c + ", ";
        marks += "?, ";
    }
    ins += t.pcol + ", " + t.rcol + ") values (" + marks + "?, ?)";
    std::string del = "delete from " + t.name + " where " + t.rcol + " = ? and " + t.pcol + " = ?";
    return sqlite3_prepare_v2(g_db, ins.c_str(), -1, &t.ins, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(g_db, del.c_str(), -1, &t.del, nullptr) == SQLITE_OK;
}

bool step(sqlite3_stmt *st)
{
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return rc == SQLITE_DONE;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: apply_bench_sqlite DBFILE CHANGES\n");
        return 2;
    }
    std::ifstream in(argv[2]);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    if (sqlite3_open(argv[1], &g_db) != SQLITE_OK) return fail("open");
    if (sqlite3_exec(g_db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr) !=
        SQLITE_OK)
        return fail("pragma");
    std::map<std::string, Target> targets;
    for (const std::string &l : lines) {
        if (l.size() < 3 || l[0] == 'B' || l[0] == 'C') continue;
        std::string name = l.substr(2, l.find(' ', 2) - 2) + "_t";
        if (targets.count(name)) continue;
        Target &t = targets[name];
        t.name = name;
        if (!load(t)) return fail("target " + name);
    }
    int64_t next_rowid = 0x40000000;
    auto start = std::chrono::steady_clock::now();
    for (auto &[n, t] : targets)
        if (sqlite3_exec(g_db, applybench::tracking_index(t).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return fail("index on " + n);
    for (const std::string &l : lines) {
        if (l == "B") {
            if (sqlite3_exec(g_db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return fail("begin");
            continue;
        }
        if (l == "C") {
            if (sqlite3_exec(g_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail("commit");
            continue;
        }
        std::istringstream ls(l);
        std::string kind, table, key, rest;
        ls >> kind >> table >> key;
        std::getline(ls, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        Target &t = targets[table + "_t"];
        int64_t k = strtoll(key.c_str(), nullptr, 10);
        if (kind == "I") {
            std::vector<std::string> v = split(rest, '|');
            if (v.size() != t.cols.size()) return fail("bad insert: " + l);
            for (size_t i = 0; i < v.size(); i++) bind(t.ins, (int)i + 1, v[i], is_int(t.cols[i]));
            int64_t rid = next_rowid++;
            sqlite3_bind_int64(t.ins, (int)v.size() + 1, t.partnum);
            sqlite3_bind_int64(t.ins, (int)v.size() + 2, rid);
            if (!step(t.ins)) return fail("insert");
            t.rowid_of[k] = rid;
            continue;
        }
        auto r = t.rowid_of.find(k);
        if (r == t.rowid_of.end()) return fail("unknown key in: " + l);
        if (kind == "D") {
            sqlite3_bind_int64(t.del, 1, r->second);
            sqlite3_bind_int64(t.del, 2, t.partnum);
            if (!step(t.del)) return fail("delete");
            t.rowid_of.erase(r);
            continue;
        }
        if (kind != "U") return fail("bad line: " + l);
        rest = rest.substr(0, rest.find('\t'));
        std::vector<std::string> sets = split(rest, '|'), names, values;
        std::string key_cols;
        for (const std::string &s : sets) {
            size_t c = s.find(':');
            names.push_back(s.substr(0, c));
            values.push_back(s.substr(c + 1));
            key_cols += names.back() + ",";
        }
        sqlite3_stmt *&u = t.upd[key_cols];
        if (u == nullptr) {
            std::string text = "update " + t.name + " set ";
            for (size_t i = 0; i < names.size(); i++) text += (i ? ", " : "") + names[i] + " = ?";
            text += " where " + t.rcol + " = ? and " + t.pcol + " = ?";
            if (sqlite3_prepare_v2(g_db, text.c_str(), -1, &u, nullptr) != SQLITE_OK) return fail("prepare update");
        }
        for (size_t i = 0; i < values.size(); i++) bind(u, (int)i + 1, values[i], is_int(names[i]));
        sqlite3_bind_int64(u, (int)values.size() + 1, r->second);
        sqlite3_bind_int64(u, (int)values.size() + 2, t.partnum);
        if (!step(u)) return fail("update");
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto &[n, t] : targets) {
        sqlite3_finalize(t.ins);
        sqlite3_finalize(t.del);
        for (auto &[k, u] : t.upd) sqlite3_finalize(u);
    }
    sqlite3_close(g_db);
    printf("%.3f\n", s);
    return 0;
}
