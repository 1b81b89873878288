/*
** Speed of the logical-log restore's record filter: partn_dropped over
** RECORDS log records (HINSERT, 56 bytes) of partnums drawn at random, half
** of them tables of the filter, against a binary search (std::binary_search)
** of the same partnums read from the same records over a sorted array of
** the TABLES restored partnums. The filter is built without SQL over four
** storage spaces and runs past the common rollforward point, so that only
** membership decides, as for most of a log. Both sides' answers are
** checked equal first; each side is timed ROUNDS times (first side
** alternating), and the median and minimum of both with the ratios
** ours / search are printed. Target: 1.5.
**
**     stage_bench [RECORDS] [TABLES] [ROUNDS]   (default 10000000, 1000, 5; at least 3 rounds)
**
** The staging side (records staged through the stager against SQLite's C
** API inserting the same rows) comes with the staging tables.
*/
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/logrestore/arc_log_filter.h"

namespace {

constexpr size_t kPool = 65536; /* distinct records, cycled */
constexpr uint32_t kLen = 56;

double seconds(const std::function<void()> &fn)
{
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    long records = argc > 1 ? atol(argv[1]) : 10000000;
    int tables = argc > 2 ? atoi(argv[2]) : 1000;
    int rounds = argc > 3 ? atoi(argv[3]) : 5;
    if (records < 1 || tables < 1 || rounds < 3) {
        fprintf(stderr, "usage: stage_bench [RECORDS] [TABLES] [ROUNDS>=3]\n");
        return 2;
    }
    msg_set_log_path("/dev/null");
    msg_set_console_echo(0);
    static dbspace_desc_t spaces[5];
    for (int i = 1; i <= 4; i++) {
        spaces[i].number = i;
        spaces[i].logpos[0] = 1;
        arc_dbspace_table[i] = &spaces[i];
    }
    std::mt19937 rng(42);
    std::vector<log_filter_entry_t> e((size_t)tables);
    std::vector<int32_t> sorted((size_t)tables);
    for (int i = 0; i < tables; i++) {
        int32_t p = (int32_t)((1 + i % 4) << 20) | (int32_t)(2 * (i / 4) + 2);
        e[(size_t)i].partnum = p;
        sorted[(size_t)i] = p;
    }
    std::sort(sorted.begin(), sorted.end());
    if (log_filter_setup_entries(e.data(), tables) != 0) return 1;
    arc_log_info->crp = arc_log_info->crp_copy = {1, 0, 0};
    std::vector<uint8_t> pool(kPool * kLen, 0);
    for (size_t k = 0; k < kPool; k++) {
        uint8_t *r = &pool[k * kLen];
        int32_t p = sorted[rng() % sorted.size()] + (int32_t)(rng() % 2); /* odd: not a table */
        pg_st32(r, 0, kLen);
        uint16_t type = 40;
        memcpy(r + 6, &type, 2);
        pg_st32(r, 36, (uint32_t)p);
    }
    /* Answers equal. */
    for (size_t k = 0; k < kPool; k++) {
        log_record_ref_t ref = {5, 0x1000, 0, 0, 0, &pool[k * kLen]};
        int a = partn_dropped(&ref);
        int b = std::binary_search(sorted.begin(), sorted.end(), (int32_t)pg_ld32(ref.rec, 36)) ? 0 : 1;
        if (a != b) {
            fprintf(stderr, "answers differ at record %zu\n", k);
            return 1;
        }
    }
    volatile long sink = 0;
    auto ours = [&] {
        long dropped = 0;
        for (long n = 0; n < records; n++) {
            log_record_ref_t ref = {5, 0x1000, 0, 0, 0, &pool[(size_t)(n % (long)kPool) * kLen]};
            dropped += partn_dropped(&ref);
        }
        sink = sink + dropped;
    };
    auto search = [&] {
        long dropped = 0;
        for (long n = 0; n < records; n++) {
            const uint8_t *r = &pool[(size_t)(n % (long)kPool) * kLen];
            dropped += std::binary_search(sorted.begin(), sorted.end(), (int32_t)pg_ld32(r, 36)) ? 0 : 1;
        }
        sink = sink + dropped;
    };
    std::vector<double> a, b;
    for (int r = 0; r < rounds; r++) {
        if (r % 2 == 0) {
            a.push_back(seconds(ours));
            b.push_back(seconds(search));
        } else {
            b.push_back(seconds(search));
            a.push_back(seconds(ours));
        }
        printf("round %d: filter %.3f s, binary search %.3f s\n", r + 1, a.back(), b.back());
    }
    double ma = median(a), mb = median(b);
    double na = *std::min_element(a.begin(), a.end()), nb = *std::min_element(b.begin(), b.end());
    printf("median: filter %.3f s, binary search %.3f s, ratio %.2f\n", ma, mb, ma / mb);
    printf("minimum: filter %.3f s, binary search %.3f s, ratio %.2f\n", na, nb, na / nb);
    arc_log_filter_free();
    return 0;
}
