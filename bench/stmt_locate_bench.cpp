/*
** Statement lookup benchmark: an embedded program locates its statement by
** name on every call, so rt_stmt_locate runs once per statement call. Each
** round makes CALLS lookups of the name at the head of the list (a fetch
** loop's case) and of names drawn at random from 100 entries, against the
** same name resolution (rt_ident_check, rt_downshift_state) followed by a
** std::unordered_map lookup. Prints each round, the median and the minimum
** of both sides and their ratios (locate / map). See bench/README.md.
**
**   stmt_locate_bench [ROUNDS] [CALLS]     (default 3 rounds, 10000000 calls)
*/
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "sqlclient/core/rt_names.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_stmt.h"

namespace
{

constexpr int ENTRIES = 100;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Side {
    std::vector<double> locate, map;
};

void report(const char *what, const Side &s)
{
    double lm = median(s.locate), mm = median(s.map);
    double ln = *std::min_element(s.locate.begin(), s.locate.end());
    double mn = *std::min_element(s.map.begin(), s.map.end());
    printf("%-8s median: locate %.3f s, map %.3f s, ratio %.2f\n", what, lm, mm, lm / mm);
    printf("%-8s minimum: locate %.3f s, map %.3f s, ratio %.2f\n", what, ln, mn, ln / mn);
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    long calls = argc > 2 ? atol(argv[2]) : 10000000L;
    if (rounds < 1 || calls < 1) {
        fprintf(stderr, "usage: stmt_locate_bench [ROUNDS] [CALLS]\n");
        return 2;
    }
    rt_thread_block_t *block = rt_thread_state();
    rt_sql_state_t *state = block != nullptr ? block->sql_state : nullptr;
    rt_connection_t *conn = rt_conn_new("srv", "bench", nullptr, 0, block);
    if (state == nullptr || conn == nullptr) {
        fprintf(stderr, "no client state\n");
        return 1;
    }
    rt_conn_make_current(conn, state);

    /* The names as a program writes them: mixed case, cursors. */
    std::vector<std::string> names;
    std::unordered_map<std::string, rt_statement_t *> map;
    for (int i = 0; i < ENTRIES; i++) {
        names.push_back("Cursor_" + std::to_string(i));
        rt_statement_t *h = rt_stmt_locate(1, names.back().c_str(), 0);
        if (h == nullptr) {
            fprintf(stderr, "locate failed\n");
            return 1;
        }
        char key[RT_IDENT_MAX + 1];
        rt_ident_check(names.back().c_str(), 0, key);
        rt_downshift_state(key, block);
        map[key] = h;
    }
    std::mt19937 rng(42);
    std::vector<int> draw(1 << 16);
    for (int &d : draw) d = (int)(rng() % ENTRIES);

    volatile uintptr_t sink = 0;
    auto run_locate = [&](bool head) {
        auto t0 = std::chrono::steady_clock::now();
        const char *top = names[ENTRIES - 1].c_str();
        for (long i = 0; i < calls; i++) {
            const char *n = head ? top : names[draw[i & 0xFFFF]].c_str();
            sink = sink + (uintptr_t)rt_stmt_locate(1, n, 0);
        }
        return seconds_since(t0);
    };
    auto run_map = [&](bool head) {
        auto t0 = std::chrono::steady_clock::now();
        const char *top = names[ENTRIES - 1].c_str();
        char key[RT_IDENT_MAX + 1];
        for (long i = 0; i < calls; i++) {
            const char *n = head ? top : names[draw[i & 0xFFFF]].c_str();
            if (rt_ident_check(n, 0, key) != 0) continue;
            rt_downshift_state(key, block);
            auto it = map.find(key);
            sink = sink + (uintptr_t)(it != map.end() ? it->second : nullptr);
        }
        return seconds_since(t0);
    };

    printf("%ld calls per side and round, %d entries, %d rounds\n", calls, ENTRIES, rounds);
    Side head, random;
    for (int r = 0; r < rounds; r++) {
        /* The head case: the name located last is located again. */
        rt_stmt_locate(1, names[ENTRIES - 1].c_str(), 0);
        head.locate.push_back(run_locate(true));
        head.map.push_back(run_map(true));
        random.locate.push_back(run_locate(false));
        random.map.push_back(run_map(false));
        printf("round %d: head locate %.3f s, map %.3f s; random locate %.3f s, map %.3f s\n", r + 1,
               head.locate.back(), head.map.back(), random.locate.back(), random.map.back());
    }
    report("head", head);
    report("random", random);
    rt_conn_stmts_drop(state);
    rt_conn_make_current(nullptr, state);
    rt_conn_free(conn);
    return 0;
}
