/*
** DECIMAL arithmetic benchmark: dec_add, dec_mul and dec_div on 32-digit
** operands against the compiler runtime's 34-digit decimal floating point
** (std::decimal::decimal128, the BID arithmetic of libgcc) on the same
** values. Each round times every operation over the same operand pairs on
** both sides; the median and the minimum of the rounds are printed per
** operation with the ratio (reference time / ours: above 1 means ours is
** faster). See bench/README.md.
**
**   dec_bench [ROUNDS] [PASSES]     (default 7 rounds, 200 passes)
*/
#include <decimal/decimal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "sqlclient/types/rt_dec.h"

namespace
{

using std::decimal::decimal128;

constexpr int k_values = 512;

struct Operand {
    dec_t dec;
    decimal128 ref;
};

/* A 32-digit value: two 16-digit halves and a power of ten. */
Operand make(std::mt19937_64 &rng)
{
    uint64_t hi = 1000000000000000ULL + rng() % 9000000000000000ULL;
    uint64_t lo = rng() % 10000000000000000ULL;
    int scale = (int)(rng() % 33) - 16; /* value = hi lo x 10^(scale - 32) */
    bool negative = rng() & 1;
    std::string digits = std::to_string(hi);
    std::string low = std::to_string(lo);
    digits += std::string(16 - low.size(), '0') + low;
    int point = scale; /* decimal digits before the point */
    /* dec_t: pairs aligned to the point. */
    std::string aligned = digits;
    int before = point;
    if (before % 2 != 0) {
        aligned = "0" + aligned;
        before++;
    }
    if (aligned.size() % 2) aligned += "0";
    uint8_t pairs[17];
    int n = 0;
    for (size_t i = 0; i < aligned.size() && n < 17; i += 2) pairs[n++] = (uint8_t)((aligned[i] - '0') * 10 + (aligned[i + 1] - '0'));
    Operand op;
    dec_build(&op.dec, negative ? 0 : 1, before / 2, pairs, n);
    decimal128 v = decimal128((unsigned long long)hi) * decimal128(10000000000000000ULL) + decimal128((unsigned long long)lo);
    decimal128 ten(10);
    for (int e = point - 32; e < 0; e++) v /= ten;
    for (int e = 0; e < point - 32; e++) v *= ten;
    op.ref = negative ? -v : v;
    return op;
}

template <typename F>
double time_ns(F &&body, int passes)
{
    auto t0 = std::chrono::steady_clock::now();
    for (int p = 0; p < passes; p++) body();
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / ((double)passes * k_values);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

volatile int g_sink;

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 7;
    int passes = argc > 2 ? atoi(argv[2]) : 200;
    if (rounds < 1 || passes < 1) {
        fprintf(stderr, "usage: dec_bench [ROUNDS] [PASSES]\n");
        return 2;
    }
    std::mt19937_64 rng(32);
    std::vector<Operand> a, b;
    for (int i = 0; i < k_values; i++) {
        a.push_back(make(rng));
        b.push_back(make(rng));
    }
    std::vector<dec_t> out(k_values);
    std::vector<decimal128> rout(k_values);

    struct Op {
        const char *name;
        int32_t (*ours)(const dec_t *, const dec_t *, dec_t *);
        decimal128 (*ref)(decimal128, decimal128);
    } ops[] = {
        {"add", dec_add, [](decimal128 x, decimal128 y) { return x + y; }},
        {"mul", dec_mul, [](decimal128 x, decimal128 y) { return x * y; }},
        {"div", dec_div, [](decimal128 x, decimal128 y) { return x / y; }},
    };
    printf("%d operand pairs of 32 digits, %d passes per round, %d rounds (ns per operation)\n", k_values, passes,
           rounds);
    for (const Op &op : ops) {
        std::vector<double> ours, ref;
        for (int r = 0; r < rounds; r++) {
            ours.push_back(time_ns(
                [&] {
                    for (int i = 0; i < k_values; i++) op.ours(&a[i].dec, &b[i].dec, &out[i]);
                    g_sink = out[k_values - 1].digits[0];
                },
                passes));
            ref.push_back(time_ns(
                [&] {
                    for (int i = 0; i < k_values; i++) rout[i] = op.ref(a[i].ref, b[i].ref);
                    g_sink = (int)std::decimal::decimal_to_long_long(rout[k_values - 1]);
                },
                passes));
        }
        double om = median(ours), rm = median(ref);
        double omin = *std::min_element(ours.begin(), ours.end()), rmin = *std::min_element(ref.begin(), ref.end());
        printf("%s: median ours %.1f ns, decimal128 %.1f ns, ratio %.2f; minimum ours %.1f ns, decimal128 %.1f ns, ratio %.2f\n",
               op.name, om, rm, rm / om, omin, rmin, rmin / omin);
    }
    return 0;
}
