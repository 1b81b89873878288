/*
** What both peers of bench/apply_bench.sh read before their clock starts:
** each target table's layout in the restored database file (its own
** columns, the two tracking columns, its partnum) and the tracking rowid
** of every key k, and the splitting of the changes file's lines. The file
** is the bench's own output; a layout without the tracking columns is
** refused.
*/
#ifndef BENCH_APPLY_BENCH_TARGETS_H
#define BENCH_APPLY_BENCH_TARGETS_H

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace applybench
{

struct TargetLayout {
    std::string name, pcol, rcol;
    std::vector<std::string> cols; /* its own columns, in order */
    int64_t partnum = 0;
    std::map<int64_t, int64_t> rowid_of; /* k -> tracking rowid */
};

/* Splits at c (the workload's texts hold no escapes); a trailing c ends
** with an empty field. */
inline std::vector<std::string> split(const std::string &s, char c)
{
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, c)) out.push_back(cur);
    if (!s.empty() && s.back() == c) out.push_back("");
    return out;
}

/* Reads t.name's columns and the keys' tracking rowids from db: false
** when the table or its tracking columns are missing. */
inline bool load_layout(sqlite3 *db, TargetLayout &t)
{
    sqlite3_stmt *q = nullptr;
    if (sqlite3_prepare_v2(db, ("pragma table_info(" + t.name + ")").c_str(), -1, &q, nullptr) != SQLITE_OK)
        return false;
    while (sqlite3_step(q) == SQLITE_ROW) {
        std::string c = (const char *)sqlite3_column_text(q, 1);
        if (c.size() > 6 && c.compare(c.size() - 6, 6, "_rowid") == 0) t.rcol = c;
        else if (c.size() > 8 && c.compare(c.size() - 8, 8, "_partnum") == 0) t.pcol = c;
        else t.cols.push_back(c);
    }
    sqlite3_finalize(q);
    if (t.rcol.empty() || t.pcol.empty()) return false;
    std::string sel = "select k, " + t.pcol + ", " + t.rcol + " from " + t.name;
    if (sqlite3_prepare_v2(db, sel.c_str(), -1, &q, nullptr) != SQLITE_OK) return false;
    while (sqlite3_step(q) == SQLITE_ROW) {
        t.partnum = sqlite3_column_int64(q, 1);
        t.rowid_of[sqlite3_column_int64(q, 0)] = sqlite3_column_int64(q, 2);
    }
    sqlite3_finalize(q);
    return true;
}

/* The index on the tracking rowid that the applier builds on each target
** before its first change (without it every delete and update by the
** tracking columns reads the whole table). Both peers build it inside
** their timing, as the applier does. */
inline std::string tracking_index(const TargetLayout &t)
{
    return "create index zezbench_" + t.name + " on " + t.name + " (" + t.rcol + ")";
}

} // namespace applybench

#endif
