/*
** Tests of MATCHES and LIKE over plain text: the matching rules' edge
** cases for the byte and wide matchers, every short pattern and text over a
** small alphabet against a straightforward recursive matcher as the reference
** (results, escape warning and status alike), patterns that take the
** recursive rule exponential time or deep recursion, ranges by collation
** and by code, invalid escapes with and without the database-mode mark,
** and the multibyte entry in UTF-8 with an invalid sequence.
*/
#include "sqlclient/types/rt_match.h"

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_nls.h"
#include "sqlclient/types/tests/types_child.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using typestest::in_child;

/* A straightforward recursive matcher: one call per many-wildcard try.
** Ranges use the client context's range test, as the matcher does. */
struct Reference {
    uint8_t M, O, E;
    bool db_mode;
    int warning = 0;
    int status = 0;

    bool valid(uint8_t q) const { return q == E || q == M || q == O || (O == '?' && (q == '[' || q == ']')); }

    int escape(const uint8_t *q, int qn, const uint8_t *t, int tn)
    {
        bool ended = qn <= 0;
        if (ended || !valid(*q)) {
            if (db_mode) {
                status = RT_E_BADESCAPE;
                return 2;
            }
            warning = 1;
        }
        if (ended) return 2;
        if (tn > 0 && *t == *q) return 1;
        if (tn <= 0 && *q == ' ') return 1;
        return 0;
    }

    /* Walks the members from m (mn bytes left) to the closing ']' or the
    ** end, where it leaves m and mn; true when takes(member, upper bound,
    ** is a range) holds for one of them. */
    template <typename F> static bool members(const uint8_t *&m, int &mn, F takes)
    {
        bool hit = false;
        for (;;) {
            if (mn >= 3 && m[1] == '-' && m[2] != 0 && m[2] != ']') {
                if (takes(m[0], m[2], true)) hit = true;
                m += 2, mn -= 2;
            } else if (takes(m[0], m[0], false)) {
                hit = true;
            }
            m++, mn--;
            if (mn <= 0 || *m == ']') return hit;
        }
    }

    int match(const uint8_t *t, int tn, const uint8_t *p, int pn)
    {
        while (tn > 0) {
            if (pn <= 0) return 0;
            uint8_t c = *p;
            if (c == E) {
                int r = escape(p + 1, pn - 1, t, tn);
                if (r == 2) return 1;
                if (r == 0) return 0;
                t++, tn--, p += 2, pn -= 2;
                continue;
            }
            if (c == M) {
                while (pn > 0 && *p == M) p++, pn--;
                if (pn <= 0) return 1;
                for (int i = 0; i < tn; i++)
                    if (match(t + i, tn - i, p, pn)) return 1;
                return 0;
            }
            if (c == '[' && M == '*') {
                if (pn < 2 || p[1] == 0 || p[1] == ']') return 0;
                const uint8_t *m = p + 1;
                int mn = pn - 1;
                bool neg = false;
                if (*m == '^') {
                    neg = true, m++, mn--;
                    if (mn <= 0) return tn == 1;
                    if (*m == ']') {
                        p = m + 1, pn = mn - 1, t++, tn--;
                        continue;
                    }
                }
                bool hit = members(m, mn, [&](uint8_t lo, uint8_t hi, bool range) {
                    return *t == lo || (range && rt_nls_in_range(*t, lo, hi));
                });
                if (hit == neg) return 0;
                if (mn <= 0) return tn == 1;
                p = m + 1, pn = mn - 1, t++, tn--;
                continue;
            }
            if (c == O || c == *t) {
                p++, pn--, t++, tn--;
                continue;
            }
            return 0;
        }
        for (;;) {
            if (pn <= 0) return 1;
            uint8_t c = *p;
            if (c == E) {
                int r = escape(p + 1, pn - 1, t, 0);
                if (r == 2) return 1;
                if (r == 0) return 0;
                p += 2, pn -= 2;
                continue;
            }
            if (c == '[' && M == '*') {
                if (pn < 2 || p[1] == 0 || p[1] == ']') return 0;
                const uint8_t *m = p + 1;
                int mn = pn - 1;
                bool neg = false;
                if (*m == '^') {
                    neg = true, m++, mn--;
                    if (mn <= 0) return 1;
                    if (*m == ']') {
                        p = m + 1, pn = mn - 1;
                        continue;
                    }
                }
                bool hit = members(m, mn, [](uint8_t lo, uint8_t hi, bool range) {
                    return lo == ' ' || (range && lo <= 0x20 && hi >= 0x20);
                });
                if (hit == neg) return 0;
                if (mn <= 0) return 1;
                p = m + 1, pn = mn - 1;
                continue;
            }
            if (c == M || c == ' ') {
                p++, pn--;
                continue;
            }
            return 0;
        }
    }
};

std::u32string wide(const std::string &s)
{
    std::u32string w;
    for (unsigned char c : s) w.push_back(c);
    return w;
}

/* A string in a heap buffer of exactly its length (no terminator), so that
** a read past its length is caught. */
struct Exact {
    std::unique_ptr<char[]> bytes;
    int32_t n;
    explicit Exact(const std::string &s) : bytes(new char[s.size()]), n((int32_t)s.size())
    {
        memcpy(bytes.get(), s.data(), s.size());
    }
    const char *get() const { return bytes.get(); }
};

struct Outcome {
    int32_t result, warning, status;
    bool operator==(const Outcome &o) const
    {
        return result == o.result && warning == o.warning && status == o.status;
    }
};

rt_thread_block_t *fresh_block()
{
    rt_thread_block_t *b = rt_thread_state();
    b->general->escape_warning = 0;
    rt_set_conv_error_state(0, b);
    return b;
}

Outcome run_bytes(const Exact &t, const Exact &p, char M, char O, char E)
{
    rt_thread_block_t *b = fresh_block();
    int32_t r = wildcard_match(t.get(), t.n, p.get(), p.n, M, O, E, b);
    return {r, b->general->escape_warning, rt_get_conv_error_state(b)};
}

Outcome run_bytes(const std::string &text, const std::string &pat, char M, char O, char E)
{
    return run_bytes(Exact(text), Exact(pat), M, O, E);
}

Outcome run_wide(const std::string &text, const std::string &pat, char M, char O, char E)
{
    rt_thread_block_t *b = fresh_block();
    std::u32string t = wide(text), p = wide(pat);
    int32_t r = wildcard_match_wide(reinterpret_cast<const gl_wchar_t *>(t.c_str()),
                                    reinterpret_cast<const gl_wchar_t *>(p.c_str()), (uint8_t)M, (uint8_t)O,
                                    (uint8_t)E, b);
    return {r, b->general->escape_warning, rt_get_conv_error_state(b)};
}

Outcome run_reference(const std::string &text, const std::string &pat, char M, char O, char E)
{
    Reference ref{(uint8_t)M, (uint8_t)O, (uint8_t)E, rt_db_mode_on()};
    int r = ref.match(reinterpret_cast<const uint8_t *>(text.data()), (int)text.size(),
                      reinterpret_cast<const uint8_t *>(pat.data()), (int)pat.size());
    return {r, ref.warning, ref.status};
}

/* Every string of up to max_len characters of alphabet. */
std::vector<std::string> all_strings(const std::string &alphabet, size_t max_len)
{
    std::vector<std::string> out{""};
    for (size_t from = 0, len = 1; len <= max_len; len++) {
        size_t to = out.size();
        for (size_t i = from; i < to; i++)
            for (char c : alphabet) out.push_back(out[i] + c);
        from = to;
    }
    return out;
}

class RtMatch : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(rt_library_init(), 0);
        ASSERT_NE(rt_thread_state(), nullptr);
        rt_locale_ready();
        rt_set_db_mode_global(0);
    }
    void TearDown() override { rt_set_db_mode_global(0); }
};

/* The matching rules' edge cases, each through the byte and the wide
** matcher. */
TEST_F(RtMatch, EdgeCasesOfTheRules)
{
    struct Case {
        const char *lang, *text, *pattern;
        int32_t want;
    } cases[] = {
        {"M", "ab", "ab   ", 1},     {"L", "ab", "ab   ", 1},     {"M", "ab   ", "ab", 0},
        {"L", "ab   ", "ab", 0},     {"M", "abx", "ab* ", 0},      {"M", "abx", "ab*", 1},
        {"L", "a", "a_", 0},         {"L", "a", "a%", 1},          {"M", "x", "[]", 0},
        {"M", "x", "[]x]", 0},       {"M", "x", "[^]", 1},         {"M", "-", "[a-]", 1},
        {"M", "b", "[a-c]", 1},      {"M", "-", "[a-c]", 0},       {"M", "", "[\x1f-!]", 1},
        {"M", "", "[a-c]", 0},       {"M", "", "[^a-c]", 1},       {"M", "abc", "ab\\", 1},
        {"L", "a%", "a\\%", 1},      {"L", "ab", "a\\%", 0},       {"M", "ab", "a[b", 1},
        {"M", "abc", "a[b", 0},      {"M", "ax", "a[b", 0},        {"M", "ab", "a[^", 1},
        {"M", "abc", "a[^", 0},      {"M", "a*", "a\\*", 1},       {"M", "ab", "a\\*", 0},
        {"M", "a[", "a\\[", 1},      {"L", "a[", "a[", 1},         {"L", "a", "a[b]", 0},
        {"M", "xyz", "*y*", 1},      {"L", "xyz", "%y%", 1},       {"M", "xyz", "?y?", 1},
        {"L", "xyz", "_y_", 1},      {"M", "xyz", "*q*", 0},       {"M", "", "", 1},
        {"M", "a", "", 0},           {"M", "", "*", 1},            {"M", "", "?", 0},
        {"M", "a c", "a[ ]c", 1},    {"M", "", " [ ]* ", 1},       {"M", "", "[^ ]", 0},
    };
    for (const auto &c : cases) {
        bool like = c.lang[0] == 'L';
        char M = like ? '%' : '*', O = like ? '_' : '?';
        EXPECT_EQ(run_bytes(c.text, c.pattern, M, O, '\\').result, c.want) << c.lang << " '" << c.text << "' '"
                                                                            << c.pattern << "'";
        EXPECT_EQ(run_wide(c.text, c.pattern, M, O, '\\').result, c.want) << c.lang << " '" << c.text << "' '"
                                                                           << c.pattern << "' (wide)";
    }
}

/* Every short pattern and text over a small alphabet: the matcher gives
** the recursive rule's result, escape warning and status, without and
** with the database-mode mark. */
TEST_F(RtMatch, SameAsRecursiveRuleExhaustively)
{
    struct Language {
        char M, O;
        std::string pattern_alphabet;
        size_t pattern_len;
        std::string text_alphabet;
        size_t text_len;
    } languages[] = {
        {'*', '?', "a *?[]^-\\", 4, " a]", 3},
        {'*', '?', "ab *[]^-\\", 4, "ab -*", 3},
        {'%', '_', "a %_\\b", 5, "ab %", 3},
    };
    int64_t compared = 0;
    for (const auto &lang : languages) {
        std::vector<std::string> patterns = all_strings(lang.pattern_alphabet, lang.pattern_len);
        std::vector<std::string> texts = all_strings(lang.text_alphabet, lang.text_len);
        /* Each string's exact-size buffer made once, not once per pair. */
        std::vector<Exact> exact_patterns, exact_texts;
        for (const auto &p : patterns) exact_patterns.emplace_back(p);
        for (const auto &t : texts) exact_texts.emplace_back(t);
        for (int db = 0; db <= 1; db++) {
            rt_set_db_mode_global(db);
            for (size_t pi = 0; pi < patterns.size(); pi++)
                for (size_t ti = 0; ti < texts.size(); ti++) {
                    const std::string &p = patterns[pi], &t = texts[ti];
                    Outcome want = run_reference(t, p, lang.M, lang.O, '\\');
                    Outcome got = run_bytes(exact_texts[ti], exact_patterns[pi], lang.M, lang.O, '\\');
                    compared++;
                    if (!(got == want)) {
                        ADD_FAILURE() << "text '" << t << "' pattern '" << p << "' M " << lang.M << " db " << db
                                      << ": got " << got.result << "/" << got.warning << "/" << got.status
                                      << " want " << want.result << "/" << want.warning << "/" << want.status;
                        return;
                    }
                }
        }
    }
    EXPECT_GT(compared, 4000000);
}

/* Longer random patterns and texts, byte and wide forms, against the rule. */
TEST_F(RtMatch, SameAsRecursiveRuleRandomly)
{
    std::mt19937 rng(4911);
    const std::string pat_alpha = "ab  **?[]^-\\", text_alpha = "ab  ab-]*";
    for (int i = 0; i < 60000; i++) {
        rt_set_db_mode_global(i % 5 == 0);
        std::string p, t;
        size_t pl = rng() % 11, tl = rng() % 13;
        for (size_t k = 0; k < pl; k++) p += pat_alpha[rng() % pat_alpha.size()];
        for (size_t k = 0; k < tl; k++) t += text_alpha[rng() % text_alpha.size()];
        Outcome want = run_reference(t, p, '*', '?', '\\');
        Outcome got = run_bytes(t, p, '*', '?', '\\');
        Outcome got_wide = run_wide(t, p, '*', '?', '\\');
        if (!(got == want) || !(got_wide == want)) {
            ADD_FAILURE() << "text '" << t << "' pattern '" << p << "': got " << got.result << "/" << got.warning
                          << "/" << got.status << " wide " << got_wide.result << " want " << want.result << "/"
                          << want.warning << "/" << want.status;
            return;
        }
    }
}

/* Patterns that take the recursive rule exponential time or one stack
** frame per wildcard run are answered, and correctly. */
TEST_F(RtMatch, PathologicalPatterns)
{
    const std::string bad = "*a*a*a*a*a*a*a*a*a*b";
    std::string as(400, 'a');
    EXPECT_EQ(run_bytes(as, bad, '*', '?', '\\').result, 0);
    EXPECT_EQ(run_bytes(as + "b", bad, '*', '?', '\\').result, 1);
    EXPECT_EQ(run_wide(as, bad, '*', '?', '\\').result, 0);
    std::string like = "%a%a%a%a%a%a%a%a%a%b";
    EXPECT_EQ(run_bytes(as, like, '%', '_', '\\').result, 0);

    std::string deep;
    for (int i = 0; i < 100000; i++) deep += "*a";
    std::string text(100000, 'a');
    EXPECT_EQ(run_bytes(text, deep, '*', '?', '\\').result, 1);
    EXPECT_EQ(run_bytes(text.substr(1), deep, '*', '?', '\\').result, 0);
    EXPECT_EQ(run_bytes(text + "b", deep + "*b", '*', '?', '\\').result, 1);

    /* Blanks after the wildcards let earlier tries reach the end of the
    ** text: these take the separate check of an abandoned wildcard. */
    std::string blanks(2000, ' ');
    std::string spaced = "*" + std::string(500, ' ') + "*" + std::string(500, ' ');
    EXPECT_EQ(run_bytes(blanks, spaced, '*', '?', '\\').result, 1);
    EXPECT_EQ(run_bytes("aca", "*a* ", '*', '?', '\\').result, 1);
    EXPECT_EQ(run_bytes("acab", "*a* ", '*', '?', '\\').result, 0);
}

/* An invalid escape: the warning word without the database-mode mark (the
** escaped character matched as itself), -1278 and a reported match with it;
** neither when no path reaches the escape. */
TEST_F(RtMatch, InvalidEscapes)
{
    struct Case {
        const char *text, *pattern;
        int32_t result, warning;   /* without the mark */
        int32_t db_result, status; /* with it */
    } cases[] = {
        {"abc", "ab\\", 1, 1, 1, RT_E_BADESCAPE},  {"ab", "ab\\", 1, 1, 1, RT_E_BADESCAPE},
        {"aq", "a\\q", 1, 1, 1, RT_E_BADESCAPE},   {"ax", "a\\q", 0, 1, 1, RT_E_BADESCAPE},
        {"xq", "a\\q", 0, 0, 0, 0},                {"a*", "a\\*", 1, 0, 1, 0},
        {"zzq", "*\\q", 1, 1, 1, RT_E_BADESCAPE},  {"", "*\\q", 0, 1, 1, RT_E_BADESCAPE},
        {"a", "[\\q]", 0, 0, 0, 0},                {"\\", "[\\q]", 1, 0, 1, 0},
        {"a ", "a\\ ", 1, 1, 1, RT_E_BADESCAPE},   {"a", "a\\ ", 1, 1, 1, RT_E_BADESCAPE},
    };
    for (const auto &c : cases) {
        rt_set_db_mode_global(0);
        Outcome o = run_bytes(c.text, c.pattern, '*', '?', '\\');
        EXPECT_EQ(o.result, c.result) << c.text << " " << c.pattern;
        EXPECT_EQ(o.warning, c.warning) << c.text << " " << c.pattern;
        EXPECT_EQ(o.status, 0) << c.text << " " << c.pattern;
        rt_set_db_mode_global(1);
        o = run_bytes(c.text, c.pattern, '*', '?', '\\');
        EXPECT_EQ(o.result, c.db_result) << c.text << " " << c.pattern << " (database mode)";
        EXPECT_EQ(o.status, c.status) << c.text << " " << c.pattern << " (database mode)";
        EXPECT_EQ(o.warning, 0) << c.text << " " << c.pattern << " (database mode)";
        o = run_wide(c.text, c.pattern, '*', '?', '\\');
        EXPECT_EQ(o.result, c.db_result) << c.text << " " << c.pattern << " (wide, database mode)";
        EXPECT_EQ(o.status, c.status) << c.text << " " << c.pattern << " (wide, database mode)";
    }
    /* The calling thread's forms. */
    rt_set_db_mode_global(0);
    EXPECT_EQ(wildcard_match_counted("a%", 2, "a\\%", 3, '%', '_', '\\'), 1);
    const gl_wchar_t wt[] = {'a', 'b', 0}, wp[] = {'a', '?', 0};
    EXPECT_EQ(wildcard_match_wchar(wt, wp, '*', '?', '\\'), 1);
}

/* Ranges follow the collation in a single-byte locale with one, and code
** points in a code-order locale. */
TEST(RtMatchLocale, RangesByCollation)
{
    in_child({{"CLIENT_LOCALE", "en_us.8859-1"}}, [] {
        ASSERT_EQ(rt_client_locale_check(), 0);
        GlLocale *ctx = rt_thread_locale()->context;
        ASSERT_NE(ctx, nullptr);
        ASSERT_FALSE(ctx->code_order);
        rt_thread_block_t *b = rt_thread_state();
        /* Upper-case 'B' sorts among the lower-case letters, not before them. */
        ASSERT_EQ(rt_nls_in_range('B', 'a', 'c'), 1);
        EXPECT_EQ(wildcard_match("B", 1, "[a-c]", 5, '*', '?', '\\', b), 1);
        EXPECT_EQ(wildcard_match("xB", 2, "x[^a-c]", 7, '*', '?', '\\', b), 0);
        EXPECT_EQ(wildcard_match("5", 1, "[a-c]", 5, '*', '?', '\\', b), 0);
        EXPECT_EQ(wildcard_match_mb("B", "[a-c]", '*', '?'), 1);
        /* The end of the text takes a range over the blank by code points. */
        EXPECT_EQ(wildcard_match("", 0, "[\x1f-!]", 5, '*', '?', '\\', b), 1);
    });
    in_child({{"CLIENT_LOCALE", "ja_jp.ujis"}}, [] {
        ASSERT_EQ(rt_client_locale_check(), 0);
        GlLocale *ctx = rt_thread_locale()->context;
        ASSERT_NE(ctx, nullptr);
        ASSERT_TRUE(ctx->code_order);
        EXPECT_EQ(wildcard_match_mb("B", "[a-c]", '*', '?'), 0);
        EXPECT_EQ(wildcard_match_mb("b", "[a-c]", '*', '?'), 1);
        EXPECT_EQ(wildcard_match_mb("B", "[A-c]", '*', '?'), 1);
    });
}

/* The multibyte entry: whole characters of UTF-8, '\' as the escape, and
** -1 for an invalid sequence in the text or the pattern. */
TEST(RtMatchLocale, MultibyteUtf8)
{
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}}, [] {
        ASSERT_EQ(rt_client_locale_check(), 0);
        struct Case {
            const char *text, *pattern;
            gl_wchar_t M, O;
            int32_t want;
        } cases[] = {
            {"caf\xC3\xA9", "caf?", '*', '?', 1},
            {"caf\xC3\xA9", "caf??", '*', '?', 0},
            {"caf\xC3\xA9", "*\xC3\xA9", '*', '?', 1},
            {"caf\xC3\xA9", "c%_", '%', '_', 1},
            {"\xE6\x97\xA5\xE6\x9C\xAC", "[\xE6\x97\xA5]?", '*', '?', 1},
            {"a*", "a\\*", '*', '?', 1},
            {"ab", "a\\*", '*', '?', 0},
            {"caf\xC3", "caf?", '*', '?', -1},
            {"cafe", "caf\xC3", '*', '?', -1},
            {"caf\xC3\xA9", "caf\xFF*", '*', '?', -1},
        };
        for (const auto &c : cases) EXPECT_EQ(wildcard_match_mb(c.text, c.pattern, c.M, c.O), c.want) << c.pattern;
        /* A failed conversion leaves the error behind; the next match is not
        ** taken for failed because of it. */
        EXPECT_EQ(wildcard_match_mb("ab", "a?", '*', '?'), 1);
    });
}

} // namespace
