/*
** The least a multibyte string search or compare must do beyond the C
** library's byte scan, for the UTF-8, Shift-JIS and EUC-JP rows of
** mbstr_bench: those rows must check every character before their answer
** (the general walk reports an invalid one as an error), so they cost at
** least one pass that looks at every byte's class. This program times, on
** prose of the bench's kind (mostly ASCII words, a multibyte word every few
** dozen bytes) held in the second-level cache:
**
**   strlen                    the C library's scan, the rows' yardstick
**   one lookup a byte         a 32-byte vector load, one nibble table
**                             lookup and an OR per block: less than any
**                             check of a character's form can do
**   UTF-8 check               gl_utf8_prefix, the check the UTF-8 rows make
**   Shift-JIS / EUC-JP walk   gl_table_prefix over the shipped tables, the
**                             check the Shift-JIS and EUC-JP rows make
**
** and prints the median and minimum over the rounds and each one's ratio
** to strlen. It trusts nothing but the texts it makes; the lookup kernel is
** compiled for AVX2 apart and is skipped on processors without it.
**
**     mbscan_floor [KILOBYTES] [ROUNDS]     (default 256 and 7, at least 3)
*/
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define FLOOR_AVX2 1
#endif

#include "bench/bench_locale.h"
#include "locale/core/gl_lcobject.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_utf8scan.h"
#include "testsupport/trv_paths.h"

namespace {

/* Prose of about size bytes: ASCII words with one of the given multibyte
** words every few words, in one code set. */
std::string prose(size_t size, const std::vector<std::string> &wide_words)
{
    static const char *const ascii[] = {"the", "of", "and", "to", "in", "a", "is", "that", "for", "it",
                                        "with", "database", "server", "restore", "page", "chunk"};
    std::string text;
    uint32_t seed = 777;
    while (text.size() + 8 < size) {
        seed = seed * 1103515245u + 12345u;
        unsigned w = (seed >> 8) % 22;
        text += w < 16 ? ascii[w] : wide_words[(seed >> 16) % wide_words.size()];
        text += ' ';
    }
    return text;
}

#if FLOOR_AVX2
/* One nibble lookup a byte, ORed over the text: the least work that sees
** every byte's class. */
__attribute__((target("avx2"))) size_t one_lookup(const uint8_t *p, size_t n)
{
    const __m256i table = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                           1, 1, 1, 2, 2, 4, 8);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    __m256i acc = _mm256_setzero_si256();
    size_t k = 0;
    for (; k + 32 <= n; k += 32) {
        __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + k));
        acc = _mm256_or_si256(acc, _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble)));
    }
    return k + static_cast<size_t>(_mm256_movemask_epi8(acc) & 1);
}
#endif

volatile size_t sink;

template <typename F> double per_call(F fn, int calls)
{
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; i++)
        sink = fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / calls;
}

struct Row {
    const char *label;
    const std::string *text;
    size_t (*fn)(const uint8_t *, size_t, const void *);
    const void *arg;
};

} // namespace

int main(int argc, char **argv)
{
    size_t kb = argc > 1 ? strtoul(argv[1], nullptr, 10) : 256;
    int rounds = argc > 2 ? atoi(argv[2]) : 7;
    if (kb < 4 || kb > 65536 || rounds < 3) {
        fprintf(stderr, "usage: mbscan_floor [KILOBYTES 4..65536] [ROUNDS >= 3]\n");
        return 2;
    }
    GlLocale *sjis = bench_load_locale("ja_jp/03a4.lco");
    GlLocale *euc = bench_load_locale("ja_jp/e007.lco");
    if (sjis == nullptr || euc == nullptr) return 1;
    const std::string utf8 = prose(kb << 10, {"caf\xC3\xA9", "na\xC3\xAFve", "\xE6\x97\xA5\xE6\x9C\xAC", "\xC3\xBC" "ber"});
    const std::string sj = prose(kb << 10, {"\x93\xFA\x96\x7B", "\x83\x65\x83\x58\x83\x67", "\xB1\xB2\xB3", "\x8C\xEA"});
    const std::string eu = prose(kb << 10, {"\xC6\xFC\xCB\xDC", "\xA5\xC6\xA5\xB9\xA5\xC8", "\x8E\xB1\x8E\xB2", "\xB8\xEC"});

    auto by_strlen = [](const uint8_t *p, size_t, const void *) { return strlen(reinterpret_cast<const char *>(p)); };
    auto by_utf8 = [](const uint8_t *p, size_t n, const void *) { return gl_utf8_prefix(p, n); };
    auto by_table = [](const uint8_t *p, size_t n, const void *root) {
        size_t past = 0;
        return gl_table_prefix(static_cast<const MbNode *>(root), p, n, &past);
    };
    std::vector<Row> rows = {{"strlen (UTF-8 text)", &utf8, by_strlen, nullptr},
                             {"UTF-8 check", &utf8, by_utf8, nullptr},
                             {"strlen (Shift-JIS text)", &sj, by_strlen, nullptr},
                             {"Shift-JIS walk", &sj, by_table, &sjis->ctype->root},
                             {"strlen (EUC-JP text)", &eu, by_strlen, nullptr},
                             {"EUC-JP walk", &eu, by_table, &euc->ctype->root}};
#if FLOOR_AVX2
    if (__builtin_cpu_supports("avx2"))
        rows.insert(rows.begin() + 1, {"one lookup a byte", &utf8,
                                       [](const uint8_t *p, size_t n, const void *) { return one_lookup(p, n); },
                                       nullptr});
#endif
    /* Every check takes its whole text. */
    for (const auto &r : rows) {
        const auto *p = reinterpret_cast<const uint8_t *>(r.text->c_str());
        size_t got = r.fn(p, r.text->size(), r.arg);
        if (got + 32 < r.text->size()) {
            fprintf(stderr, "%s: stopped at %zu of %zu\n", r.label, got, r.text->size());
            return 1;
        }
    }
    printf("texts of %zu KB, %d rounds; per pass, ratio to strlen over the same text\n", kb, rounds);
    printf("%-26s %11s %11s %8s %8s\n", "", "median", "minimum", "ratio md", "ratio mn");
    double base_med = 0, base_min = 0;
    for (const auto &r : rows) {
        const auto *p = reinterpret_cast<const uint8_t *>(r.text->c_str());
        size_t n = r.text->size();
        double once = std::max(per_call([&] { return r.fn(p, n, r.arg); }, 1), 1e-8);
        int calls = std::max(1, std::min(100000, static_cast<int>(0.02 / once)));
        std::vector<double> t;
        for (int i = 0; i < rounds; i++)
            t.push_back(per_call([&] { return r.fn(p, n, r.arg); }, calls));
        std::sort(t.begin(), t.end());
        double med = t[t.size() / 2], mn = t.front();
        if (strncmp(r.label, "strlen", 6) == 0) {
            base_med = med;
            base_min = mn;
        }
        printf("%-26s %9.2fus %9.2fus %8.2f %8.2f\n", r.label, med * 1e6, mn * 1e6, med / base_med, mn / base_min);
    }
    gl_free_locale(sjis);
    gl_free_locale(euc);
    return 0;
}
