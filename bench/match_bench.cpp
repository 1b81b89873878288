/*
** Speed of the byte matcher (wildcard_match) for MATCHES and LIKE against
** SQLite's sqlite3_strglob and sqlite3_strlike, on lower-case ASCII texts
** and patterns where both answer alike: literal prefixes and suffixes,
** several many-wildcards, one-wildcards, classes, and the adversarial
** '*a*a*a*a*a*a*a*a*a*b' over runs of 'a'. Every answer of both sides is
** checked to agree before anything is timed. Each round times each row's
** pass over its texts (repeated for about 20 ms), the side that goes first
** alternating from round to round; the median and the
** minimum per pass over the rounds are printed for each side, with the
** ratios ours / SQLite (above 1: ours is slower). The same rows run
** again on the compiled matcher (pattern compiled once, as the
** predicates' cache does): untranslated; translated through the locale's
** collation trie (empty in the default locale); and translated through a
** trie of equivalences that the texts never meet (an ignored '#', 'Q' as
** 'q', 'W' as 'w'), so that every text goes through the translation and
** the answers stay SQLite's.
**
**     match_bench [TEXTS] [ROUNDS] [TABLE]
**     match_bench TEXTS 0 TABLE ROW
**
** (default 20000 texts and 5 rounds, at least 3; TABLE bytes, compiled,
** translated or equivalences times that table only, for a profiler; all
** tables by default). With 0 rounds it makes one untimed pass of row ROW
** (0 to 15, in the order printed) of TABLE over the texts through ours,
** then one through SQLite's, for an instruction count: callgrind's
** --toggle-collect=pattern_match_st (wildcard_match for the byte table)
** or =sqlite3_strglob / =sqlite3_strlike counts one side.
*/
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_match.h"
#include "sqlclient/types/rt_pattern.h"
#include "testsupport/trv_paths.h"

namespace {

const char *const WORDS[] = {
    "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be", "by", "on",
    "not", "this", "are", "or", "from", "at", "which", "but", "have", "an", "had", "they", "data", "database",
    "server", "restore", "archive", "conversion", "character", "locale", "page", "chunk", "table", "index",
    "station", "nation", "cat", "date", "dated", "level", "vertex", "store", "core", "more",
};

/* Lower-case texts of 3 to 12 words, one blank between words. */
std::vector<std::string> make_texts(size_t count)
{
    std::vector<std::string> out;
    uint32_t seed = 4911;
    const size_t nwords = sizeof WORDS / sizeof WORDS[0];
    for (size_t i = 0; i < count; i++) {
        seed = seed * 1103515245u + 12345u;
        size_t words = 3 + (seed >> 16) % 10;
        std::string s;
        for (size_t w = 0; w < words; w++) {
            seed = seed * 1103515245u + 12345u;
            if (w > 0) s += ' ';
            s += WORDS[(seed >> 8) % nwords];
        }
        out.push_back(s);
    }
    return out;
}

struct Row {
    const char *name;
    bool like;           /* LIKE ('%', '_') or MATCHES ('*', '?', classes) */
    const char *pattern;
    bool adversarial;    /* over runs of 'a' instead of the prose texts */
    int32_t length = 0;  /* of the pattern, as counted callers hold it */
    rt_pattern_node_t *compiled[3] = {}; /* untranslated, translated, with equivalences */
};

Row ROWS[] = {
    {"prefix", false, "data*", false},
    {"suffix", false, "*tion", false},
    {"contains", false, "*store*", false},
    {"several *", false, "*ver*ore*da*", false},
    {"? and *", false, "?a?a*e", false},
    {"classes", false, "*[cd]at[a-e]*", false},
    {"negated class", false, "[^t]*[^a-m]", false},
    {"no match", false, "*qqq*", false},
    {"prefix", true, "data%", false},
    {"suffix", true, "%tion", false},
    {"contains", true, "%store%", false},
    {"several %", true, "%ver%ore%da%", false},
    {"_ and %", true, "_a_a%e", false},
    {"no match", true, "%qqq%", false},
    {"adversarial", false, "*a*a*a*a*a*a*a*a*a*b", true},
    {"adversarial", true, "%a%a%a%a%a%a%a%a%a%b", true},
};

/* Runs of 'a' of 20 to 59 bytes: the adversarial row matches none. */
std::vector<std::string> make_runs(size_t count)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < count; i++) out.push_back(std::string(20 + i % 40, 'a'));
    return out;
}

rt_thread_block_t *g_block;

int ours(const Row &r, const std::string &t)
{
    return wildcard_match(t.data(), (int32_t)t.size(), r.pattern, r.length, r.like ? '%' : '*',
                          r.like ? '_' : '?', '\\', g_block);
}

/* The compiled tables: their names, and the trie each needs. */
const char *const TABLES[3] = {"compiled", "translated", "equivalences"};
char IGNORED[] = "#", MEMBER_Q[] = "Q", REP_Q[] = "q", MEMBER_W[] = "W", REP_W[] = "w";
char *IGNORE_LIST[] = {IGNORED, nullptr};
GlEquivPair EQUIV_LIST[] = {{MEMBER_Q, REP_Q}, {MEMBER_W, REP_W}, {nullptr, nullptr}};

/* Makes the process-wide trie the one table k matches through. */
bool set_trie(int k)
{
    return k == 0 || equiv_trie_build_st(k == 2 ? IGNORE_LIST : nullptr, k == 2 ? EQUIV_LIST : nullptr, g_block) == 1;
}

int compiled(const Row &r, const std::string &t, int k)
{
    return pattern_match_st(t.data(), (int32_t)t.size(), r.compiled[k], k > 0 ? 1 : 0, g_block);
}

int theirs(const Row &r, const std::string &t)
{
    return (r.like ? sqlite3_strlike(r.pattern, t.c_str(), '\\') : sqlite3_strglob(r.pattern, t.c_str())) == 0;
}

volatile int g_sink;

/* Microseconds per pass over texts, timed over enough passes for about
** 20 ms. */
template <typename F> double time_pass(const std::vector<std::string> &texts, F f)
{
    int hits = 0;
    int passes = 0;
    double elapsed = 0;
    auto start = std::chrono::steady_clock::now();
    do {
        for (const auto &t : texts) hits += f(t);
        passes++;
        elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < 20000);
    g_sink = hits;
    return elapsed / passes;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    size_t count = argc > 1 ? strtoul(argv[1], nullptr, 10) : 20000;
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    if (count == 0) count = 20000;
    const bool one_pass = argc > 2 && rounds == 0;
    if (rounds < 3) rounds = 3;
    const char *only = argc > 3 ? argv[3] : "";
    if (only[0] != 0 && strcmp(only, "bytes") != 0 && strcmp(only, TABLES[0]) != 0 && strcmp(only, TABLES[1]) != 0 &&
        strcmp(only, TABLES[2]) != 0) {
        fprintf(stderr, "match_bench: TABLE is bytes, compiled, translated or equivalences, not '%s'\n", only);
        return 2;
    }
    /* The build's staged product directory unless DIZUROZAVOR names another. */
    setenv("DIZUROZAVOR", TRV_PRODUCT_DIR, 0);
    if (rt_library_init() != 0 || (g_block = rt_thread_state()) == nullptr) {
        fprintf(stderr, "match_bench: no client state (DIZUROZAVOR=%s: is it a built product directory?)\n",
                getenv("DIZUROZAVOR"));
        return 1;
    }
    /* A first translating compile readies the locale's own trie; the
    ** builds below replace it and leave it ready. */
    for (int k = 0; k < 3; k++) {
        if (!set_trie(k)) {
            fprintf(stderr, "match_bench: cannot build the trie of the %s table\n", TABLES[k]);
            return 1;
        }
        for (Row &r : ROWS) {
            r.length = (int32_t)strlen(r.pattern);
            std::vector<gl_wchar_t> wide(r.pattern, r.pattern + r.length + 1);
            r.compiled[k] = pattern_compile_st(wide.data(), r.like ? '%' : '*', r.like ? '_' : '?', '\\', k > 0 ? 1 : 0,
                                               g_block);
            if (r.compiled[k] == nullptr) {
                fprintf(stderr, "cannot compile '%s'\n", r.pattern);
                return 1;
            }
        }
        if (k == 1 && !set_trie(1)) return 1; /* the locale's empty trie, now ready */
    }
    std::vector<std::string> texts = make_texts(count), runs = make_runs(count / 10 > 0 ? count / 10 : 1);
    const size_t nrows = sizeof ROWS / sizeof ROWS[0];
    if (one_pass) {
        long row = argc > 4 ? strtol(argv[4], nullptr, 10) : -1;
        int k = -1;
        for (int i = 0; i < 3; i++)
            if (strcmp(only, TABLES[i]) == 0) k = i;
        if ((k < 0 && strcmp(only, "bytes") != 0) || row < 0 || (size_t)row >= nrows) {
            fprintf(stderr, "match_bench: one pass wants a TABLE and a ROW from 0 to %zu\n", nrows - 1);
            return 2;
        }
        if (k >= 0 && !set_trie(k)) return 1;
        const Row &r = ROWS[row];
        const auto &set = r.adversarial ? runs : texts;
        int hits = 0, theirs_hits = 0;
        for (const auto &t : set) hits += k < 0 ? ours(r, t) : compiled(r, t, k);
        for (const auto &t : set) theirs_hits += theirs(r, t);
        printf("%s %s '%s': %d and %d of %zu texts match\n", only, r.like ? "LIKE" : "MATCHES", r.pattern, hits,
               theirs_hits, set.size());
        return hits == theirs_hits ? 0 : 1;
    }

    for (int k = -1; k < 3; k++) {
        if (k >= 0 && !set_trie(k)) return 1;
        for (const Row &r : ROWS) {
            const auto &set = r.adversarial ? runs : texts;
            size_t hits = 0;
            for (const auto &t : set) {
                int a = k < 0 ? ours(r, t) : compiled(r, t, k), b = theirs(r, t);
                if (a != b) {
                    fprintf(stderr, "answers differ (%s): %s '%s' on '%s': ours %d, SQLite %d\n",
                            k < 0 ? "bytes" : TABLES[k], r.like ? "LIKE" : "MATCHES", r.pattern, t.c_str(), a, b);
                    return 1;
                }
                hits += (size_t)a;
            }
            if (k < 0)
                printf("%-8s %-24s %6zu of %zu texts match\n", r.like ? "LIKE" : "MATCHES", r.pattern, hits,
                       set.size());
        }
    }

    if (only[0] == 0 || strcmp(only, "bytes") == 0) {
    printf("\n%d rounds, per pass over the texts:\n", rounds);
    printf("%-8s %-15s %11s %11s %11s %11s %8s %8s\n", "", "", "ours med", "ours min", "sqlite med", "sqlite min",
           "ratio md", "ratio mn");
    for (const Row &r : ROWS) {
        const auto &set = r.adversarial ? runs : texts;
        std::vector<double> a, b;
        /* The side that goes first alternates from round to round. */
        for (int i = 0; i < rounds; i++) {
            if (i % 2 == 0) a.push_back(time_pass(set, [&](const std::string &t) { return ours(r, t); }));
            b.push_back(time_pass(set, [&](const std::string &t) { return theirs(r, t); }));
            if (i % 2 != 0) a.push_back(time_pass(set, [&](const std::string &t) { return ours(r, t); }));
        }
        double am = median(a), bm = median(b);
        double amin = *std::min_element(a.begin(), a.end()), bmin = *std::min_element(b.begin(), b.end());
        printf("%-8s %-15s %9.1fus %9.1fus %9.1fus %9.1fus %8.2f %8.2f\n", r.like ? "LIKE" : "MATCHES", r.name, am,
               amin, bm, bmin, am / bm, amin / bmin);
    }
    }
    for (int k = 0; k < 3; k++) {
        if (only[0] != 0 && strcmp(only, TABLES[k]) != 0) continue;
        if (!set_trie(k)) return 1;
        printf("\ncompiled path%s, %d rounds, per pass over the texts:\n",
               k == 0 ? "" : k == 1 ? " (translated)" : " (translated, equivalences)", rounds);
        printf("%-8s %-15s %11s %11s %11s %11s %8s %8s\n", "", "", "ours med", "ours min", "sqlite med",
               "sqlite min", "ratio md", "ratio mn");
        for (const Row &r : ROWS) {
            const auto &set = r.adversarial ? runs : texts;
            std::vector<double> a, b;
            for (int i = 0; i < rounds; i++) {
                if (i % 2 == 0)
                    a.push_back(time_pass(set, [&](const std::string &t) { return compiled(r, t, k); }));
                b.push_back(time_pass(set, [&](const std::string &t) { return theirs(r, t); }));
                if (i % 2 != 0)
                    a.push_back(time_pass(set, [&](const std::string &t) { return compiled(r, t, k); }));
            }
            double am = median(a), bm = median(b);
            double amin = *std::min_element(a.begin(), a.end()), bmin = *std::min_element(b.begin(), b.end());
            printf("%-8s %-15s %9.1fus %9.1fus %9.1fus %9.1fus %8.2f %8.2f\n", r.like ? "LIKE" : "MATCHES", r.name,
                   am, amin, bm, bmin, am / bm, amin / bmin);
        }
    }
    for (Row &r : ROWS)
        for (rt_pattern_node_t *l : r.compiled) pattern_free(l);
    return 0;
}
