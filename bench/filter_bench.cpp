/*
** Speed of the table-level restore's filter and matcher against SQLite.
** Filter: MVU_ProcessFilter of "i > 500000 AND c MATCHES 'ab*'" over ROWS
** rows placed one by one in an insert SQLDA (INTEGER and CHAR(16)),
** against SQLite counting "SELECT count(*) FROM t WHERE i > 500000 AND c
** GLOB 'ab*'" over the same rows in an in-memory table. Matcher:
** mvu_match_wild against sqlite3_strglob and sqlite3_strlike over
** match_bench's texts and patterns, the adversarial one included. Both
** sides' answers are checked equal first; each side is timed ROUNDS times
** (first side alternating), and the median and minimum of both with the
** ratios ours / SQLite are printed.
**
**     filter_bench [ROWS] [ROUNDS]     (default 1000000 and 5, at least 3 rounds)
*/
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "kesprit/morvist/tablerestore/mvu_filter.h"
#include "kesprit/morvist/tablerestore/mvu_handle.h"
#include "kesprit/morvist/tablerestore/mvu_match.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/types/rt_types.h"
#include "testsupport/trv_paths.h"

namespace {

// The words are all lowercase and none contains a q. So "*qqq*" fails on every text, and the case
// folding of sqlite3_strlike cannot make its answers differ from a case-sensitive match.
const char *const WORDS[] = {
    "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be", "by", "on",
    "not", "this", "are", "or", "from", "at", "which", "but", "have", "an", "had", "they", "data", "database",
    "server", "restore", "archive", "conversion", "character", "locale", "page", "chunk", "table", "index",
    "station", "nation", "cat", "date", "dated", "level", "vertex", "store", "core", "more",
};

// A linear congruential generator with a fixed seed, wrapping modulo 2^32, gives the same texts on
// every run, so timings of separate runs compare like with like.
std::vector<std::string> make_texts(size_t count)
{
    std::vector<std::string> out;
    uint32_t seed = 4911;
    const size_t nwords = sizeof WORDS / sizeof WORDS[0];
    for (size_t i = 0; i < count; i++) {
        seed = seed * 1103515245u + 12345u;
        // The high bits are used because the low bits of such a generator repeat with a short
        // period. The remainder 0 to 9 gives 3 to 12 words per text.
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

// like selects the % and _ wildcards and sqlite3_strlike instead of * and ? and sqlite3_strglob;
// adversarial selects the runs of 'a' instead of the word texts.
struct Pat {
    const char *name;
    bool like;
    const char *pattern;
    bool adversarial;
};

// The adversarial patterns end in a b that the runs of 'a' never contain, so a matcher that
// backtracks over every star tries a great many splits before it can say no.
const Pat PATS[] = {
    {"prefix", false, "data*", false},      {"suffix", false, "*tion", false},
    {"contains", false, "*store*", false},  {"several *", false, "*ver*ore*da*", false},
    {"? and *", false, "?a?a*e", false},    {"classes", false, "*[cd]at[a-e]*", false},
    {"negated class", false, "[^t]*[^a-m]", false}, {"no match", false, "*qqq*", false},
    {"prefix", true, "data%", false},       {"suffix", true, "%tion", false},
    {"contains", true, "%store%", false},   {"several %", true, "%ver%ore%da%", false},
    {"_ and %", true, "_a_a%e", false},     {"no match", true, "%qqq%", false},
    {"adversarial", false, "*a*a*a*a*a*a*a*a*a*b", true},
    {"adversarial", true, "%a%a%a%a%a%a%a%a%a%b", true},
};

// The volatile store makes the hit counts observable, so the compiler cannot drop the timed calls
// as unused.
volatile long g_sink;

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper middle
// value (index 2 of 4), and v must not be empty, which the minimum of 3 rounds ensures.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

/* Microseconds of one call of f, repeated for about 20 ms. */
double time_it(const std::function<long()> &f)
{
    long hits = 0;
    int passes = 0;
    double elapsed = 0;
    auto start = std::chrono::steady_clock::now();
    // The clock is read after each pass, so f runs at least once and passes is never 0 in the
    // division. A pass longer than 20 ms is simply timed once.
    do {
        hits += f();
        passes++;
        elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < 20000);
    g_sink = hits;
    return elapsed / passes;
}

void report(const char *what, const char *name, int rounds, const std::function<long()> &ours,
            const std::function<long()> &theirs)
{
    std::vector<double> a, b;
    // Even rounds time our side first and odd rounds SQLite first, so that a drift in machine
    // speed does not always fall on the same side.
    for (int i = 0; i < rounds; i++) {
        if (i % 2 == 0) a.push_back(time_it(ours));
        b.push_back(time_it(theirs));
        if (i % 2 != 0) a.push_back(time_it(ours));
    }
    double am = median(a), bm = median(b);
    double amin = *std::min_element(a.begin(), a.end()), bmin = *std::min_element(b.begin(), b.end());
    // Ratios are ours / SQLite, median by median and minimum by minimum: 50 us against 100 us
    // prints 0.50, so below 1 means ours is faster.
    printf("%-8s %-15s %11.1fus %11.1fus %11.1fus %11.1fus %8.2f %8.2f\n", what, name, am, amin, bm, bmin, am / bm,
           amin / bmin);
}

/* The filter's rows: i and a CHAR(16) text. */
struct Rows {
    // Element k of i and element k of c together are row k, so both vectors must keep the same
    // length.
    std::vector<int32_t> i;
    std::vector<std::string> c;
};

Rows make_rows(size_t n)
{
    Rows r;
    uint32_t seed = 77;
    const char letters[] = "abcd";
    for (size_t k = 0; k < n; k++) {
        seed = seed * 1103515245u + 12345u;
        // Values run from 0 to 999999, so i > 500000 keeps roughly half of the rows.
        r.i.push_back(static_cast<int32_t>((seed >> 8) % 1000000));
        std::string s;
        for (int m = 0; m < 8; m++) {
            seed = seed * 1103515245u + 12345u;
            // With four letters, about one text in 16 starts with "ab". Together with the test on
            // i, roughly one row in 32 passes, or some 31000 of a million.
            s += letters[(seed >> 16) % 4];
        }
        r.c.push_back(s);
    }
    return r;
}

mvu_filter_node_t *node(int32_t op, mvu_filter_node_t *l, mvu_filter_node_t *r)
{
    mvu_filter_node_t *n = nullptr;
    MVU_CreateExpressionNode(&n, op, nullptr, nullptr, l, r);
    return n;
}

// The name is copied to the heap, so the node is given a writable string and not the caller's
// literal.
mvu_filter_node_t *col(const char *name)
{
    mvu_filter_node_t *n = nullptr;
    MVU_CreateColumnNode(&n, strdup(name));
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    size_t nrows = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1000000;
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    // strtoul gives 0 for text that is no number, so such an argument falls back to the default as
    // well.
    if (nrows == 0) nrows = 1000000;
    if (rounds < 3) rounds = 3;
    // The last argument 0 keeps a value already in the environment; the built-in directory is only
    // the default.
    setenv("DIZUROZAVOR", TRV_PRODUCT_DIR, 0);

    /* ---- the filter ---- */
    Rows rows = make_rows(nrows);
    mvu_table_t src{};
    mvu_column_t ci{}, cc{};
    ci.name = const_cast<char *>("i");
    ci.number = 1;
    ci.type = SQL_INTEGER;
    ci.length = 4;
    // The columns form a linked list, i then c, whose numbers 1 and 2 are the ones the column map
    // refers to.
    ci.next = &cc;
    cc.name = const_cast<char *>("c");
    cc.number = 2;
    cc.type = SQL_CHAR;
    cc.length = 16;
    src.columns = &ci;
    src.column_count = 2;
    mvu_colmap_t map[2] = {};
    map[0].src_colno = 1;
    strcpy(map[0].src_name, "i");
    map[1].src_colno = 2;
    strcpy(map[1].src_name, "c");
    // One row buffer for the whole run: the integer in bytes 0 to 3, the CHAR(16) in bytes 4 to
    // 19. The SQLDA entries point into it, so a new row needs only new bytes and no new binding.
    char data[4 + 16];
    // Indicators of 0 mark both columns as not null, and they stay so for every row.
    int16_t ind[2] = {0, 0};
    sqlvar vars[2] = {};
    vars[0].sqltype = SQL_INTEGER;
    vars[0].sqllen = 4;
    vars[0].sqlvalue = data;
    vars[0].sqlnull = &ind[0];
    vars[1].sqltype = SQL_CHAR;
    vars[1].sqllen = 16;
    vars[1].sqlvalue = data + 4;
    vars[1].sqlnull = &ind[1];
    sqlda da{};
    da.sqld = 2;
    da.sqlvarp = vars;
    // The handle only points at the table, map and SQLDA above, so these locals must live as long
    // as the filter is run.
    mvu_handle_t h{};
    h.ah_srctab = &src;
    h.ah_colmap = map;
    h.ah_colmapsize = 2;
    h.ah_sqlda = &da;
    int32_t limit = 500000;
    mvu_filter_node_t *k = nullptr, *pat = nullptr;
    MVU_CreateConstantNode(&k, SQL_INTEGER, &limit);
    MVU_CreateConstantNode(&pat, SQL_CHAR, strdup("ab*"));
    mvu_filter_node_t *tree = node(MVU_OP_AND, node(MVU_OP_GT, col("i"), k), node(MVU_OP_MATCH, col("c"), pat));
    // Binding is done once, before the first row and outside the timed part.
    if (MVU_MapFilter(&h, tree) != 0) {
        fprintf(stderr, "filter_bench: the filter does not bind\n");
        return 1;
    }
    auto ours_filter = [&]() -> long {
        long hits = 0;
        for (size_t r = 0; r < nrows; r++) {
            memcpy(data, &rows.i[r], 4);
            // Blanks fill the column before the eight letters go in, as a CHAR(16) value is
            // padded. SQLite stores the text unpadded, but the trailing star of 'ab*' accepts the
            // blanks, so the answers still agree.
            memset(data + 4, ' ', 16);
            memcpy(data + 4, rows.c[r].data(), rows.c[r].size());
            int match = 0;
            MVU_ProcessFilter(&h, tree, &match);
            // Adding match counts rows correctly only if it is 0 or 1; the comparison with
            // SQLite's count would show anything else.
            hits += match;
        }
        return hits;
    };

    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    // The transaction opened here spans all inserts, so SQLite does not commit after each row.
    sqlite3_exec(db, "CREATE TABLE t (i INTEGER, c TEXT); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &ins, nullptr);
    for (size_t r = 0; r < nrows; r++) {
        sqlite3_bind_int(ins, 1, rows.i[r]);
        // SQLITE_STATIC means SQLite makes no copy at the bind, so the string must stay unchanged
        // while the statement uses it; rows outlives the loop.
        sqlite3_bind_text(ins, 2, rows.c[r].c_str(), -1, SQLITE_STATIC);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt *count = nullptr;
    // The table has no index, so each count scans all rows, as our side does.
    sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE i > 500000 AND c GLOB 'ab*'", -1, &count, nullptr);
    auto theirs_filter = [&]() -> long {
        // Resetting before the step, not after the read, runs the query afresh on each call while
        // leaving the result row in place for sqlite3_column_int64.
        sqlite3_reset(count);
        sqlite3_step(count);
        return sqlite3_column_int64(count, 0);
    };
    long a = ours_filter(), b = theirs_filter();
    if (a != b) {
        fprintf(stderr, "filter answers differ: ours %ld, SQLite %ld\n", a, b);
        return 1;
    }
    printf("filter: %ld of %zu rows match\n", a, nrows);

    /* ---- the matcher ---- */
    std::vector<std::string> texts = make_texts(20000), runs;
    // Lengths cycle from 20 to 59: r = 39 gives 59 and r = 40 gives 20 again, so each length
    // occurs 50 times.
    for (size_t r = 0; r < 2000; r++) runs.push_back(std::string(20 + r % 40, 'a'));
    for (const Pat &p : PATS) {
        const auto &set = p.adversarial ? runs : texts;
        for (const auto &t : set) {
            int x = mvu_match_wild(t.c_str(), p.pattern, p.like ? '%' : '*', p.like ? '_' : '?', '\\');
            // SQLite's functions return 0 for a match and take the pattern first. The test against
            // 0 turns that into the 1 or 0 that mvu_match_wild must return to compare equal.
            int y = (p.like ? sqlite3_strlike(p.pattern, t.c_str(), '\\') : sqlite3_strglob(p.pattern, t.c_str())) == 0;
            if (x != y) {
                fprintf(stderr, "answers differ: '%s' on '%s': ours %d, SQLite %d\n", p.pattern, t.c_str(), x, y);
                return 1;
            }
        }
    }

    printf("\n%d rounds:\n%-8s %-15s %13s %13s %13s %13s %8s %8s\n", rounds, "", "", "ours med", "ours min",
           "sqlite med", "sqlite min", "ratio md", "ratio mn");
    report("FILTER", "1 pass", rounds, ours_filter, theirs_filter);
    for (const Pat &p : PATS) {
        // The same set as in the check above, so only pairs whose answers were compared are timed.
        const auto &set = p.adversarial ? runs : texts;
        report(p.like ? "LIKE" : "MATCHES", p.name, rounds,
               [&]() -> long {
                   long hits = 0;
                   for (const auto &t : set)
                       hits += mvu_match_wild(t.c_str(), p.pattern, p.like ? '%' : '*', p.like ? '_' : '?', '\\');
                   return hits;
               },
               [&]() -> long {
                   long hits = 0;
                   for (const auto &t : set)
                       hits += (p.like ? sqlite3_strlike(p.pattern, t.c_str(), '\\')
                                       : sqlite3_strglob(p.pattern, t.c_str())) == 0;
                   return hits;
               });
    }
    // The statement goes first, because sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(count);
    sqlite3_close(db);
    mvu_filter_free(tree);
    return 0;
}
