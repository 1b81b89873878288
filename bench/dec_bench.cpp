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
#include <cstring>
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

/* The floor of a division between records of base-100 pairs, built on the
** reference's own binary division: what any implementation that divides
** binary coefficients must add to take dec_t operands and give a dec_t
** quotient. Each operand's pairs become one binary integer (four pairs to
** a 10^8 limb, the limbs joined in 128 bits); the quotient's binary
** coefficient becomes its 17 pairs (two halves below 10^16, each eight
** pairs by constant divisions) and leaves through dec_build, the normal
** form every result needs. */
unsigned __int128 pairs_to_binary(const dec_t &d)
{
    uint64_t w[2];
    memcpy(w, d.digits, sizeof w);
    unsigned __int128 v = (unsigned __int128)__builtin_bswap64(w[0]) << 64 | __builtin_bswap64(w[1]);
    int n = d.ndigits;
    v = n <= 0 ? 0 : v & (~(unsigned __int128)0 << (8 * (16 - n))); /* the pairs past n are not the value's */
    auto limb = [](uint32_t x) {
        return (uint64_t)((x >> 24) * 1000000u + ((x >> 16) & 0xff) * 10000u + ((x >> 8) & 0xff) * 100u + (x & 0xff));
    };
    uint64_t hi = (uint64_t)(v >> 64), lo = (uint64_t)v;
    uint64_t top = limb((uint32_t)(hi >> 32)) * 100000000u + limb((uint32_t)hi);
    uint64_t bottom = limb((uint32_t)(lo >> 32)) * 100000000u + limb((uint32_t)lo);
    return (unsigned __int128)top * 10000000000000000ULL + bottom;
}

inline void limb_pairs(uint32_t v, uint8_t *out) /* v below 10^8: four pairs */
{
    uint32_t a = v / 10000, b = v % 10000;
    out[0] = (uint8_t)(a / 100);
    out[1] = (uint8_t)(a % 100);
    out[2] = (uint8_t)(b / 100);
    out[3] = (uint8_t)(b % 100);
}

inline void half_to_pairs(uint64_t v, uint8_t *out) /* v below 10^16: eight pairs */
{
    limb_pairs((uint32_t)(v / 100000000u), out);
    limb_pairs((uint32_t)(v % 100000000u), out + 4);
}

[[gnu::noinline]] int32_t floor_div(const Operand &a, const Operand &b, decimal128 &q, dec_t *out)
{
    unsigned __int128 x = pairs_to_binary(a.dec), y = pairs_to_binary(b.dec);
    q = a.ref / b.ref;
    uint64_t w[2];
    auto raw = q.__getval();
    static_assert(sizeof raw == sizeof w, "a decimal128 is two words");
    memcpy(w, &raw, sizeof w);
    unsigned __int128 c = ((unsigned __int128)(w[1] & ((1ULL << 49) - 1)) << 64 | w[0]) + ((x ^ y) & 1);
    /* c below 10^34: its high part c / 10^16 estimated in double precision
    ** and made exact by a step either way (no 128-bit division). */
    const uint64_t e16 = 10000000000000000ULL;
    uint64_t top = (uint64_t)(((double)(uint64_t)(c >> 64) * 18446744073709551616.0 + (double)(uint64_t)c) * 1e-16);
    __int128 low = (__int128)(c - (unsigned __int128)top * e16);
    while (low < 0) {
        top--;
        low += e16;
    }
    while (low >= (__int128)e16) {
        top++;
        low -= e16;
    }
    uint8_t pairs[18];
    pairs[0] = (uint8_t)(top / e16);
    half_to_pairs(top % e16, pairs + 1);
    half_to_pairs((uint64_t)low, pairs + 9);
    return dec_build(out, a.dec.sign == b.dec.sign ? 1 : 0, a.dec.exponent - b.dec.exponent + 1, pairs, 17);
}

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
        if (op.ours != dec_div) continue;
        /* The division's floor in the same rounds as both sides. */
        std::vector<double> ours2, ref2, fl;
        for (int r = 0; r < rounds; r++) {
            ours2.push_back(time_ns(
                [&] {
                    for (int i = 0; i < k_values; i++) dec_div(&a[i].dec, &b[i].dec, &out[i]);
                    g_sink = out[k_values - 1].digits[0];
                },
                passes));
            ref2.push_back(time_ns(
                [&] {
                    for (int i = 0; i < k_values; i++) rout[i] = a[i].ref / b[i].ref;
                    g_sink = (int)std::decimal::decimal_to_long_long(rout[k_values - 1]);
                },
                passes));
            fl.push_back(time_ns(
                [&] {
                    for (int i = 0; i < k_values; i++) floor_div(a[i], b[i], rout[i], &out[i]);
                    g_sink = out[k_values - 1].digits[0];
                },
                passes));
        }
        double o2 = median(ours2), r2 = median(ref2), f2 = median(fl);
        double o2n = *std::min_element(ours2.begin(), ours2.end()), r2n = *std::min_element(ref2.begin(), ref2.end()),
               f2n = *std::min_element(fl.begin(), fl.end());
        printf("div floor (pairs to binary, the reference's division, binary to pairs, dec_build): median %.1f ns, "
               "minimum %.1f ns; reference / floor %.2f / %.2f; reference / ours %.2f / %.2f in the same rounds\n",
               f2, f2n, r2 / f2, r2n / f2n, r2 / o2, r2n / o2n);
    }
    return 0;
}
