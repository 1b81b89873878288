/*
** Speed of the table-level restore's command-file grammar against its
** scanner alone. A generated schema dump of TABLES tables of 20 columns,
** each fragmented by expression over four dbslice members, followed by
** TABLES INSERT statements (each looking its target up in the dictionary
** by name), is parsed whole with MVU_Parse (the model freed after each
** round) and scanned to its end with mvu_scan_token; each side runs ROUNDS
** times, the side going first alternating, and the median and minimum of
** both with the ratios parse / scan are printed.
**
**     parse_bench [TABLES] [ROUNDS]     (default 10000 and 5, at least 3 rounds)
*/
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/tablerestore/mvu_dict.h"
#include "kesprit/morvist/tablerestore/mvu_parse.h"
#include "kesprit/morvist/tablerestore/mvu_scan.h"
#include "kesprit/morvist/tablerestore/mvu_storage.h"
#include "sqlclient/core/rt_thread.h"

namespace {

const char *const TYPES[] = {"integer",     "char(20)",     "varchar(64,4)", "decimal(12,2)", "date",
                             "smallint",    "money(8,2)",   "datetime year to second", "int8",  "float",
                             "nchar(10)",   "lvarchar(300)", "serial",       "bigint",        "boolean",
                             "interval day(3) to second", "smallfloat", "text", "byte in table", "nvarchar(30)"};

std::string make_dump(int tables)
{
    std::string s = "database bench;\n";
    for (int t = 0; t < tables; t++) {
        s += "create table \"informer\".tab" + std::to_string(t) + "\n  (\n";
        for (int c = 0; c < 20; c++) {
            s += "    col" + std::to_string(c) + " " + (c == 12 ? "integer" : TYPES[c]) +
                 (c == 0 ? " not null" : "") + (c < 19 ? ",\n" : "\n");
        }
        s += "  )\n  fragment by expression\n"
             "    partition p1 (col0 < 1000) in sl.1,\n"
             "    partition p2 (col0 >= 1000 and col0 < 2000) in sl.2,\n"
             "    partition p3 (col0 >= 2000) in sl.3,\n"
             "    remainder in sl.4\n  extent size 64 next size 64 lock mode row;\n";
    }
    for (int t = 0; t < tables; t++) {
        std::string n = std::to_string(t);
        s += "insert into tab" + n + " (col0, col1) select col0, col1 from bench:\"informer\".tab" + n +
             " where col0 > 10 and col1 matches 'a*';\n";
    }
    return s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    int tables = argc > 1 ? atoi(argv[1]) : 10000;
    int rounds = argc > 2 ? std::max(3, atoi(argv[2])) : 5;
    /* The client runtime's thread block (the storage-name check asks it)
    ** wants the name service's files under the platform root. */
    std::string dir = std::filesystem::temp_directory_path() / ("parse_bench." + std::to_string(getpid()));
    std::string etc = dir + "/windows/system32/drivers/etc";
    std::filesystem::create_directories(etc);
    std::ofstream(etc + "/hosts") << "127.0.0.1 localhost\n";
    std::ofstream(etc + "/services") << "trvsvc 1526/tcp\n";
    setenv("TRV_PLATFORM_ROOT", dir.c_str(), 1);
    if (rt_thread_state() == nullptr) {
        fprintf(stderr, "parse_bench: no client runtime (is DIZUROZAVOR set?)\n");
        return 1;
    }
    msg_set_log_path((dir + "/msg.log").c_str());
    std::string path = dir + "/cmd.sql";
    std::string dump = make_dump(tables);
    std::ofstream(path) << dump;

    auto parse = [&]() {
        auto t0 = std::chrono::steady_clock::now();
        int rc = MVU_Parse(path.c_str());
        auto t1 = std::chrono::steady_clock::now();
        int n = 0;
        for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next) n++;
        if (rc != 0 || n != tables) {
            fprintf(stderr, "parse_bench: MVU_Parse gave %d with %d commands (see %s/msg.log)\n", rc, n,
                    dir.c_str());
            exit(1);
        }
        mvu_model_free();
        mvu_scan_reset();
        return std::chrono::duration<double, std::micro>(t1 - t0).count();
    };
    auto scan = [&]() {
        auto t0 = std::chrono::steady_clock::now();
        if (mvu_scan_open(path.c_str()) != 0) exit(1);
        long tokens = 0;
        for (int t; (t = mvu_scan_token()) > 0; tokens++) {
            if (t == IDENTIFIER || t == STRING_LITERAL) free(mvu_scan_value.text);
            /* The grammar empties the statement text after each statement. */
            if (t == ';') mvu_stmt_clear();
        }
        auto t1 = std::chrono::steady_clock::now();
        if (mvu_scan_failed || tokens == 0) exit(1);
        mvu_scan_reset();
        return std::chrono::duration<double, std::micro>(t1 - t0).count();
    };
    std::vector<double> p, s;
    for (int r = 0; r < rounds; r++) {
        if (r % 2 == 0) {
            p.push_back(parse());
            s.push_back(scan());
        } else {
            s.push_back(scan());
            p.push_back(parse());
        }
    }
    printf("%d tables of 20 columns and %d INSERT statements, %zu bytes, %d rounds\n", tables, tables,
           dump.size(), rounds);
    printf("%-10s %14s %14s\n", "", "median", "minimum");
    printf("%-10s %12.1fus %12.1fus\n", "MVU_Parse", median(p), *std::min_element(p.begin(), p.end()));
    printf("%-10s %12.1fus %12.1fus\n", "scan only", median(s), *std::min_element(s.begin(), s.end()));
    printf("%-10s %14.2f %14.2f\n", "ratio", median(p) / median(s),
           *std::min_element(p.begin(), p.end()) / *std::min_element(s.begin(), s.end()));
    std::filesystem::remove_all(dir);
    return 0;
}
