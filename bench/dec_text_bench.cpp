/*
** DECIMAL text benchmark: dec_to_text and dec_from_text on values of 1 to
** 32 digits against GMP's decimal string conversions of floating values
** (mpf_get_str and mpf_set_str at 128-bit precision) on the same values.
** Each round times both directions over the same values on both sides;
** the median and the minimum of the rounds are printed per direction with
** the ratio (reference time / ours: above 1 means ours is faster). See
** bench/README.md.
**
**   dec_text_bench [ROUNDS] [PASSES]     (default 7 rounds, 50 passes)
*/
#include <gmp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dec_text.h"
#include "testsupport/trv_paths.h"

namespace {

constexpr int k_values = 512;
long g_sink;

double now_ns()
{
    return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Stats {
    std::vector<double> v;
    double median()
    {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    double minimum() { return *std::min_element(v.begin(), v.end()); }
};

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 7;
    int passes = argc > 2 ? atoi(argv[2]) : 50;
    if (rounds < 3) rounds = 3;
    /* The build's staged product directory unless DIZUROZAVOR names another. */
    setenv("DIZUROZAVOR", TRV_PRODUCT_DIR, 0);
    if (rt_locale_ready() != 0) {
        fprintf(stderr,
                "dec_text_bench: the client locale cannot be readied (DIZUROZAVOR=%s: is it a built product "
                "directory?)\n",
                getenv("DIZUROZAVOR"));
        return 1;
    }
    std::mt19937_64 rng(2026);
    std::vector<std::string> texts;
    std::vector<dec_t> decs(k_values);
    std::vector<__mpf_struct> refs(k_values);
    for (int i = 0; i < k_values; i++) {
        int nd = 1 + (int)(rng() % 32);
        std::string digits;
        for (int k = 0; k < nd; k++) digits += (char)('0' + rng() % 10);
        if (digits[0] == '0') digits[0] = '5';
        int point = (int)(rng() % (nd + 1));
        /* g++ 12 -Wrestrict, a false report: the inserts of the sign and of a one-byte literal into strings
        ** of their own are reported as overlapping copies of more than 2^63 bytes (char_traits' copy,
        ** inlined). */
#if defined(__GNUC__) && !defined(__clang__) /* clang has no -Wrestrict */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        std::string t = (rng() & 1 ? "-" : "") + digits.substr(0, (size_t)point) + "." + digits.substr((size_t)point);
        if (point == 0) t.insert(t[0] == '-' ? 1 : 0, "0");
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        texts.push_back(t);
        dec_from_text(t.c_str(), (int32_t)t.size(), &decs[i]);
        mpf_init2(&refs[i], 128);
        mpf_set_str(&refs[i], t.c_str(), 10);
    }
    Stats ours_to, ref_to, ours_from, ref_from;
    char field[48];
    char buf[64];
    mp_exp_t exp;
    mpf_t scratch;
    mpf_init2(scratch, 128);
    for (int r = 0; r < rounds; r++) {
        double t0 = now_ns();
        for (int p = 0; p < passes; p++)
            for (int i = 0; i < k_values; i++) g_sink += dec_to_text(&decs[i], field, 40, -1);
        double t1 = now_ns();
        for (int p = 0; p < passes; p++)
            for (int i = 0; i < k_values; i++) g_sink += (long)mpf_get_str(buf, &exp, 10, 32, &refs[i])[0];
        double t2 = now_ns();
        for (int p = 0; p < passes; p++)
            for (int i = 0; i < k_values; i++) {
                dec_t d;
                g_sink += dec_from_text(texts[i].c_str(), (int32_t)texts[i].size(), &d);
            }
        double t3 = now_ns();
        for (int p = 0; p < passes; p++)
            for (int i = 0; i < k_values; i++) g_sink += mpf_set_str(scratch, texts[i].c_str(), 10);
        double t4 = now_ns();
        double n = (double)passes * k_values;
        ours_to.v.push_back((t1 - t0) / n);
        ref_to.v.push_back((t2 - t1) / n);
        ours_from.v.push_back((t3 - t2) / n);
        ref_from.v.push_back((t4 - t3) / n);
    }
    printf("%d rounds: %d values of 1 to 32 digits, %d passes per round (ns per conversion)\n", rounds, k_values,
           passes);
    struct Row {
        const char *name;
        Stats &ours, &ref;
    } rows[] = {{"to text", ours_to, ref_to}, {"from text", ours_from, ref_from}};
    for (auto &row : rows) {
        double om = row.ours.median(), rm = row.ref.median(), on = row.ours.minimum(), rn = row.ref.minimum();
        printf("%s: median ours %.1f ns, GMP %.1f ns, ratio %.2f; minimum ours %.1f ns, GMP %.1f ns, ratio %.2f\n",
               row.name, om, rm, rm / om, on, rn, rn / on);
    }
    if (g_sink == 42) puts("");
    mpf_clear(scratch);
    for (auto &r : refs) mpf_clear(&r);
    return 0;
}
