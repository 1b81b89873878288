/*
** Tests of the LIKE and MATCHES predicates over typed values and of the
** compiled patterns under them: one table of cases run on the byte path
** (single-byte locale, CHAR), the compiled path (UTF-8 locale) and the
** translating path (NCHAR in a locale whose equivalences the cases do not
** touch); random patterns against SQLite's own LIKE and GLOB; collation
** equivalences (an ignored character, a class of two letters, a two-letter
** sequence equal to one); the pattern cache's key; the trie's index over
** wide characters that share a top byte; adversarial patterns that the
** recursive rule takes years or a whole stack over; two threads
** evaluating predicates at once, and matching while a third rebuilds the
** trie; and the matcher's shortcuts (single-byte
** scans, the empty trie's translation to itself, the memory of class
** answers) held against its general path on random patterns and texts.
*/
#include "sqlclient/types/rt_pattern.h"

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/types/rt_pattern_internal.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/tests/types_child.h"

#include <barrier>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef TRV_TEST_SQLITE
#include <sqlite3.h>
#endif

namespace {

using typestest::in_child;

constexpr int32_t MATCHES = 52, NOT_MATCHES = 53, LIKE = 56, NOT_LIKE = 57;

rt_value_t text_value(int16_t type, const std::string &s)
{
    rt_value_t v;
    memset(&v, 0, sizeof v);
    v.type = type;
    v.v.text.data = const_cast<char *>(s.data());
    v.v.text.length = (int32_t)s.size();
    return v;
}

struct Outcome {
    int32_t rc, value, indicator, warned;
};

Outcome predicate(int32_t op, int16_t lt, const std::string &text, int16_t rt, const std::string &pattern,
                  gl_wchar_t esc = '\\')
{
    rt_value_t l = text_value(lt, text), r = text_value(rt, pattern), res;
    memset(&res, 0, sizeof res);
    int32_t warned = -1;
    int32_t rc = value_match_warn(op, &l, &r, &res, esc, &warned);
    return {rc, res.v.i32, res.indicator, warned};
}

/* A copy of the client context with the given ignore and equivalence
** lists, installed as the thread's client context; uninstalled and freed
** on destruction. */
struct EquivContext {
    GlLocale *copy = nullptr;
    std::vector<char *> ignore;
    std::vector<GlEquivPair> pairs;

    EquivContext(const std::vector<std::string> &ignored,
                 const std::vector<std::pair<std::string, std::string>> &equal)
    {
        rt_locale_handle_t *h = rt_thread_locale();
        copy = static_cast<GlLocale *>(malloc(sizeof(GlLocale)));
        memcpy(copy, h->context, sizeof(GlLocale));
        for (const auto &s : ignored) ignore.push_back(strdup(s.c_str()));
        ignore.push_back(nullptr);
        for (const auto &[m, rep] : equal) pairs.push_back({strdup(m.c_str()), strdup(rep.c_str())});
        pairs.push_back({nullptr, nullptr});
        copy->ignore_list = ignore.data();
        copy->equiv_list = pairs.data();
        copy->code_order = 0;
        rt_locale_state_t *st = rt_thread_locale_state();
        EXPECT_EQ(rt_locale_context_install(st->dbnls_mode, copy, h->context, st->client_to_sys,
                                            st->client_to_sys, st->sys_to_client, st->sys_to_client),
                  0);
    }
    ~EquivContext()
    {
        rt_locale_context_restore();
        for (char *s : ignore) free(s);
        for (auto &p : pairs) free(p.member), free(p.representative);
        free(copy);
    }
};

void prepare()
{
    ASSERT_EQ(rt_library_init(), 0);
    ASSERT_EQ(rt_locale_ready(), 0);
    ASSERT_NE(rt_thread_state(), nullptr);
    rt_set_db_mode_global(0);
}

/* The cases every path answers alike. want: outcome, or the code when
** code is not 0; warned: the tolerated-escape flag. */
struct Row {
    int32_t op;
    const char *pattern, *text;
    bool db_mode;
    int32_t want, code, warned;
};

const Row k_rows[] = {
    {LIKE, "ab   ", "ab", false, 1, 0, 0},
    {LIKE, "ab", "ab   ", false, 1, 0, 0},
    {MATCHES, "ab* ", "abx", false, 1, 0, 0},
    {LIKE, "a_", "a", false, 0, 0, 0},
    {LIKE, "a%", "a", false, 1, 0, 0},
    {NOT_LIKE, "a_", "a", false, 1, 0, 0},
    {MATCHES, "[]", "x", false, 0, 0, 0},
    {MATCHES, "[]x]", "x", false, 0, 0, 0},
    {MATCHES, "[^]", "x", false, 1, 0, 0},
    {MATCHES, "[a-]", "-", false, 1, 0, 0},
    {MATCHES, "[a-c]", "b", false, 1, 0, 0},
    {MATCHES, "[a-c]", "-", false, 0, 0, 0},
    {NOT_MATCHES, "[a-c]", "-", false, 1, 0, 0},
    {MATCHES, "a[b", "ab", false, 1, 0, 0},
    {MATCHES, "a[b", "abc", false, 0, 0, 0},
    {LIKE, "a\\%", "a%", false, 1, 0, 0},
    {LIKE, "a\\%", "ab", false, 0, 0, 0},
    {MATCHES, "a\\*", "a*", false, 1, 0, 0},
    {MATCHES, "a\\[b\\]", "a[b]", false, 1, 0, 0},
    {LIKE, "a\\x", "ax", false, 1, 0, 1},
    {MATCHES, "ab\\", "abc", false, 1, 0, 1},
    {MATCHES, "ab\\", "abc", true, 0, RT_E_BADESCAPE, 0},
    {LIKE, "a\\x%", "ab", true, 0, RT_E_BADESCAPE, 0},
    {LIKE, "a\\x%", "b", true, 0, 0, 0},
    {MATCHES, "*b*a", "xbya", false, 1, 0, 0},
    {MATCHES, "?*[^x]", "ab", false, 1, 0, 0},
    {LIKE, "%", "", false, 1, 0, 0},
    {LIKE, "_", "", false, 0, 0, 0},
};

void run_rows(int16_t text_type, int16_t pattern_type, const char *path)
{
    for (const Row &row : k_rows) {
        rt_set_db_mode_global(row.db_mode ? 1 : 0);
        Outcome o = predicate(row.op, text_type, row.text, pattern_type, row.pattern);
        rt_set_db_mode_global(0);
        SCOPED_TRACE(std::string(path) + ": '" + row.text + "' op " + std::to_string(row.op) + " '" + row.pattern +
                     "'");
        EXPECT_EQ(o.rc, row.code);
        EXPECT_EQ(o.indicator, 0);
        EXPECT_EQ(o.value, row.code != 0 ? 0 : row.want);
        EXPECT_EQ(o.warned, row.warned);
    }
    /* NULL for all four operators, and a type that is not character-like. */
    for (int32_t op : {MATCHES, NOT_MATCHES, LIKE, NOT_LIKE}) {
        rt_value_t l = text_value(text_type, "a"), r = text_value(pattern_type, "a"), res;
        l.indicator = -1;
        EXPECT_EQ(value_match(op, &l, &r, &res), 0);
        EXPECT_EQ(res.type, SQL_SMALLINT);
        EXPECT_EQ(res.indicator, -1) << path;
    }
    rt_value_t l = text_value(text_type, "1"), r, res;
    memset(&r, 0, sizeof r);
    r.type = SQL_INTEGER;
    r.v.i32 = 1;
    EXPECT_EQ(value_match(LIKE, &l, &r, &res), RT_E_NOTCHAR) << path;
    EXPECT_EQ(res.v.i32, 0);
}

/* The empty text against a class whose only way to the blank is a range:
** the byte matcher lets the end through by code point, the compiled one
** only through a blank member. */
void range_over_blank(int32_t want)
{
    EXPECT_EQ(predicate(MATCHES, SQL_CHAR, "", SQL_CHAR, "[\x1f-!]").value, want);
    EXPECT_EQ(predicate(MATCHES, SQL_CHAR, "", SQL_CHAR, "[ x]").value, 1);
}

TEST(RtPattern, TableBytePath)
{
    in_child({{"CLIENT_LOCALE", "en_us.8859-1"}}, [] {
        prepare();
        run_rows(SQL_CHAR, SQL_CHAR, "byte");
        range_over_blank(1);
    });
}

TEST(RtPattern, TableCompiledPath)
{
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}}, [] {
        prepare();
        run_rows(SQL_CHAR, SQL_VARCHAR, "compiled");
        range_over_blank(0);
        /* Undecodable text is false for LIKE and NOT LIKE alike, no error. */
        for (int32_t op : {LIKE, NOT_LIKE}) {
            Outcome o = predicate(op, SQL_CHAR, "a\xFF", SQL_CHAR, "a_");
            EXPECT_EQ(o.rc, 0);
            EXPECT_EQ(o.value, 0);
        }
        EXPECT_EQ(predicate(MATCHES, SQL_CHAR, "caf\xC3\xA9", SQL_CHAR, "caf?").value, 1);
        EXPECT_EQ(predicate(MATCHES, SQL_CHAR, "caf\xC3\xA9", SQL_CHAR, "caf??").value, 0);
    });
}

TEST(RtPattern, TableTranslatingPath)
{
    in_child({{"CLIENT_LOCALE", "en_us.8859-1"}}, [] {
        prepare();
        EquivContext eq({"#"}, {{"q", "Q"}});
        run_rows(SQL_NCHAR, SQL_NCHAR, "translating");
        range_over_blank(1); /* CHAR with CHAR stays on the byte path */
    });
}

/* Ignoring '-', b equal to a, "ch" equal to c. */
TEST(RtPattern, Equivalences)
{
    in_child({{"CLIENT_LOCALE", "en_us.8859-1"}}, [] {
        prepare();
        {
            EquivContext eq({"-"}, {{"b", "a"}, {"ch", "c"}});
            struct Case {
                int16_t lt, rt;
                const char *text, *pattern;
                int32_t want;
            } cases[] = {
                {SQL_NCHAR, SQL_NCHAR, "a-xb", "axa", 1},  {SQL_NCHAR, SQL_NCHAR, "a-xb", "bxb%", 1},
                {SQL_NCHAR, SQL_NCHAR, "ach", "ac", 1},    {SQL_NCHAR, SQL_NCHAR, "ach", "bc", 1},
                {SQL_NCHAR, SQL_NCHAR, "ax-", "ax", 1},
                {SQL_NCHAR, SQL_NCHAR, "ach", "ad", 0},    {SQL_CHAR, SQL_NCHAR, "a-xb", "axa", 1},
                /* A character replaced on its own keeps the next one out
                ** of its sequence, in the text as in the pattern. */
                {SQL_NCHAR, SQL_NCHAR, "bb", "aa", 1},     {SQL_NCHAR, SQL_NCHAR, "bb", "a", 0},
                {SQL_NCHAR, SQL_NCHAR, "b-", "a", 1},      {SQL_NCHAR, SQL_NCHAR, "ab-", "aa", 1},
                {SQL_NCHAR, SQL_NCHAR, "aab", "bb_", 1},
                {SQL_NCHAR, SQL_VARCHAR, "ach", "bc", 1},  {SQL_CHAR, SQL_CHAR, "a-xb", "axa", 0},
                {SQL_CHAR, SQL_CHAR, "ach", "ac", 0},      {SQL_NVARCHAR, SQL_NCHAR, "a-b", "aa", 1},
            };
            for (const auto &c : cases)
                EXPECT_EQ(predicate(LIKE, c.lt, c.text, c.rt, c.pattern).value, c.want)
                    << c.text << " LIKE " << c.pattern << " types " << c.lt << "," << c.rt;
            EXPECT_EQ(predicate(MATCHES, SQL_NCHAR, "a-xb", SQL_NCHAR, "a*a").value, 1);
        }
        /* Back on the locale's own context, whose lists are empty: the trie
        ** is rebuilt and the cached pattern dropped, so nothing is equal. */
        EXPECT_EQ(predicate(LIKE, SQL_NCHAR, "ach", SQL_NCHAR, "ac").value, 0);
        {
            EquivContext eq({}, {{"x", "a"}});
            EXPECT_EQ(predicate(LIKE, SQL_NCHAR, "ax", SQL_NCHAR, "aa").value, 1);
            EXPECT_EQ(predicate(LIKE, SQL_NCHAR, "ab", SQL_NCHAR, "aa").value, 0);
        }
    });
}

/* The cached pattern is keyed by wildcards and translation as well. */
TEST(RtPattern, CacheKey)
{
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}}, [] {
        prepare();
        EXPECT_EQ(predicate(LIKE, SQL_CHAR, "a*", SQL_CHAR, "a*").value, 1);
        EXPECT_EQ(predicate(MATCHES, SQL_CHAR, "abc", SQL_CHAR, "a*").value, 1);
        EXPECT_EQ(predicate(LIKE, SQL_CHAR, "abc", SQL_CHAR, "a*").value, 0);
        /* The same pattern with another escape compiles again. */
        EXPECT_EQ(predicate(LIKE, SQL_CHAR, "a%", SQL_CHAR, "a!%", '!').value, 1);
        EXPECT_EQ(predicate(LIKE, SQL_CHAR, "a!x", SQL_CHAR, "a!%", '\\').value, 1);
    });
    in_child({{"CLIENT_LOCALE", "en_us.8859-1"}}, [] {
        prepare();
        EquivContext eq({"-"}, {});
        /* T on (NCHAR) then off (CHAR in a multibyte-free locale goes to
        ** the byte path, so use NCHAR with a code-order-free copy and an
        ** escape above a byte to force the compiled path untranslated). */
        EXPECT_EQ(predicate(LIKE, SQL_NCHAR, "a-b", SQL_NCHAR, "ab").value, 1);
        EXPECT_EQ(predicate(LIKE, SQL_CHAR, "a-b", SQL_CHAR, "ab", 0x100).value, 0);
        EXPECT_EQ(predicate(LIKE, SQL_NCHAR, "a-b", SQL_NCHAR, "ab").value, 1);
    });
}

/* Wide characters sharing a top byte, as the bridge's UCS-4 ones do: each
** is found in the trie. */
TEST(RtPattern, TrieIndexSharedTopByte)
{
    in_child({{"CLIENT_LOCALE", "en_us.8859-1"}}, [] {
        prepare();
        rt_thread_block_t *b = rt_thread_state();
        /* Compile through the trie of an empty list, then insert wide
        ** characters by compiling with a list made of their literals. */
        EquivContext eq({}, {});
        const gl_wchar_t chars[] = {0x01, 0x41, 0x100, 0x4100};
        /* A first compile builds the trie from the context and marks it
        ** ready; the build below then replaces it and leaves the flag. */
        gl_wchar_t first[] = {'a', 0};
        pattern_free(pattern_compile_st(first, '%', '_', '\\', 1, b));
        /* The trie is built from multibyte sequences; a single-byte context
        ** widens one byte a character, so wide characters above 0xFF are
        ** inserted through a context whose conversion is UCS-4 below. */
        GlLocale *ctx = rt_thread_locale()->context;
        GlMbstowcsFn saved = ctx->mbstowcs;
        /* Sequences are C strings: each character is written as 8 hex
        ** digits, so that none holds a NUL byte. */
        ctx->mbstowcs = [](GlLocale *, gl_wchar_t *out, const char *s, int32_t cap) -> int {
            int32_t n = 0;
            size_t len = strlen(s);
            if (len % 8 != 0) return -1;
            for (size_t i = 0; i < len; i += 8) {
                if (n >= cap - 1) return -1;
                out[n++] = (gl_wchar_t)strtoul(std::string(s + i, 8).c_str(), nullptr, 16);
            }
            out[n] = 0;
            return n;
        };
        auto ucs4 = [](gl_wchar_t c) {
            char buf[9];
            snprintf(buf, sizeof buf, "%08x", (unsigned)c);
            return std::string(buf);
        };
        std::vector<std::string> members, reps;
        for (gl_wchar_t c : chars) members.push_back(ucs4(c)), reps.push_back(ucs4('z'));
        std::vector<GlEquivPair> pairs;
        for (size_t i = 0; i < members.size(); i++)
            pairs.push_back({members[i].data(), reps[i].data()});
        pairs.push_back({nullptr, nullptr});
        ASSERT_EQ(equiv_trie_build_st(nullptr, pairs.data(), b), 1);
        ctx->mbstowcs = saved;
        for (gl_wchar_t c : chars) {
            gl_wchar_t pat[] = {c, 'x', 0};
            rt_pattern_node_t *list = pattern_compile_st(pat, '%', '_', '\\', 1, b);
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(list->kind, PAT_LITERAL);
            ASSERT_EQ(list->count, 2) << std::hex << c;
            EXPECT_EQ(list->text[0], (gl_wchar_t)'z') << std::hex << c;
            pattern_free(list);
        }
        /* A character absent from the trie stays as it is. */
        gl_wchar_t pat[] = {0x4101, 0};
        rt_pattern_node_t *list = pattern_compile_st(pat, '%', '_', '\\', 1, b);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->text[0], (gl_wchar_t)0x4101);
        pattern_free(list);
    });
}

/* Compile: the database-mode mark cuts the pattern at an invalid escape. */
TEST(RtPattern, CompileInvalidEscape)
{
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}}, [] {
        prepare();
        rt_thread_block_t *b = rt_thread_state();
        rt_set_db_mode_global(1);
        gl_wchar_t pat[] = {'a', '\\', 'x', '%', 0};
        rt_set_conv_error_state(0, b);
        rt_pattern_node_t *list = pattern_compile_st(pat, '%', '_', '\\', 0, b);
        rt_set_db_mode_global(0);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(rt_get_conv_error_state(b), RT_E_BADESCAPE);
        EXPECT_EQ(list->kind, PAT_LITERAL);
        EXPECT_EQ(list->count, 1);
        EXPECT_EQ(list->next->kind, PAT_MANY);
        EXPECT_EQ(list->next->next->kind, PAT_END);
        pattern_free(list);
        /* Undecodable text met while matching: no match and -202. */
        gl_wchar_t p2[] = {'a', '%', 'b', 0};
        list = pattern_compile_st(p2, '%', '_', '\\', 0, b);
        rt_set_conv_error_state(0, b);
        EXPECT_EQ(pattern_match_st("ax\xFF" "b", 4, list, 0, b), 0);
        EXPECT_EQ(rt_get_conv_error_state(b), RT_E_DECODE);
        pattern_free(list);
    });
}

#ifdef TRV_TEST_SQLITE
std::string random_string(std::mt19937 &rng, const std::vector<std::string> &alphabet, int max_len)
{
    std::string s;
    int n = (int)(rng() % (unsigned)(max_len + 1));
    for (int i = 0; i < n; i++) s += alphabet[rng() % alphabet.size()];
    return s;
}

void agree_with_sqlite(const char *path)
{
    std::mt19937 rng(20261212);
    const std::vector<std::string> like_alpha{"a", "b", "%", "_"}, glob_alpha{"a", "b", "*", "?", "[ab]", "[^a]"},
        text_alpha{"a", "b"};
    for (int i = 0; i < 3000; i++) {
        std::string text = random_string(rng, text_alpha, 8);
        std::string lp = random_string(rng, like_alpha, 6), gp = random_string(rng, glob_alpha, 5);
        int want_like = sqlite3_strlike(lp.c_str(), text.c_str(), 0) == 0;
        int want_glob = sqlite3_strglob(gp.c_str(), text.c_str()) == 0;
        /* Once the text is used up, a class that takes the blank ('[^a]')
        ** still matches here (CHAR values are blank-padded), where SQLite
        ** wants a character: such patterns are held to the byte matcher. */
        if (gp.find("[^a]") != std::string::npos) {
            rt_thread_block_t *b = rt_thread_state();
            want_glob = wildcard_match(text.data(), (int32_t)text.size(), gp.data(), (int32_t)gp.size(), '*', '?',
                                       '\\', b);
        }
        EXPECT_EQ(predicate(LIKE, SQL_CHAR, text, SQL_CHAR, lp).value, want_like) << path << " '" << text
                                                                                   << "' LIKE '" << lp << "'";
        EXPECT_EQ(predicate(MATCHES, SQL_CHAR, text, SQL_CHAR, gp).value, want_glob)
            << path << " '" << text << "' MATCHES '" << gp << "'";
        /* An escape above a byte takes the compiled path in any locale. */
        EXPECT_EQ(predicate(LIKE, SQL_CHAR, text, SQL_CHAR, lp, 0x100).value, want_like)
            << path << " compiled '" << text << "' LIKE '" << lp << "'";
        EXPECT_EQ(predicate(MATCHES, SQL_CHAR, text, SQL_CHAR, gp, 0x100).value, want_glob)
            << path << " compiled '" << text << "' MATCHES '" << gp << "'";
    }
}

TEST(RtPattern, RandomAgainstSqlite)
{
    in_child({{"CLIENT_LOCALE", "en_us.8859-1"}}, [] {
        prepare();
        agree_with_sqlite("byte");
    });
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}}, [] {
        prepare();
        agree_with_sqlite("compiled");
    });
}
#endif

/* Patterns the recursive rule takes years over, or a whole stack: no
** match, on every path, in bounded work. */
void adversarial(int16_t type)
{
    std::string text(100000, 'a');
    EXPECT_EQ(predicate(LIKE, type, text, type, "%a%a%a%a%a%a%a%a%b").value, 0);
    EXPECT_EQ(predicate(MATCHES, type, text, type, "*a*a*a*a*a*a*a*a*b").value, 0);
    std::string many;
    for (int i = 0; i < 20000; i++) many += "%a";
    EXPECT_EQ(predicate(LIKE, type, text, type, many + "b").value, 0);
    EXPECT_EQ(predicate(LIKE, type, text, type, many).value, 1);
    std::string star = many;
    for (char &c : star)
        if (c == '%') c = '*';
    EXPECT_EQ(predicate(MATCHES, type, text, type, star + "b").value, 0);
    /* The end of the text inside a later segment still counts. */
    EXPECT_EQ(predicate(MATCHES, type, "a ca", type, "*a *[ ]").value, 1);
}

TEST(RtPattern, Adversarial)
{
    in_child({{"CLIENT_LOCALE", "en_us.8859-1"}}, [] {
        prepare();
        adversarial(SQL_CHAR);
        EquivContext eq({"#"}, {{"q", "Q"}});
        adversarial(SQL_NCHAR);
    });
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}}, [] {
        prepare();
        adversarial(SQL_CHAR);
    });
}

/* Random patterns and texts over an alphabet that reaches every item kind
** (wildcards, classes with ranges and negation, escapes valid, invalid
** and final, blanks, a byte above 127 alone and as a UTF-8 sequence, NUL
** bytes in the text), each
** pattern compiled once and matched against many texts as a predicate
** does: the result and the status of every match, with the shortcuts and
** through the general path alone, untranslated and translated. */
void shortcuts_agree(const char *where, bool db_mode)
{
    rt_thread_block_t *b = rt_thread_state();
    std::mt19937 rng(db_mode ? 7741 : 7740);
    /* Every item kind first; then few letters and many wildcards, where
    ** wildcards fail for good and the tries that run into the end of the
    ** text (trailing blanks among them) decide. */
    const std::vector<std::string> all_like{"a", "b", " ", "%", "_", "\\", "\\%", "\\x", "\xE9", "ab", "%a",
                                            "q", "Q", "#", "ch"},
        all_glob{"a", "b", " ", "*", "?", "[ab]", "[^a]", "[a-c]", "[^ ]", "[", "]", "\\", "\\*", "\\[", "\xE9",
                 "[\xE0-\xEA]", "[]", "[^]", "*a", "q", "[Qx]", "#", "ch"},
        all_text{"a", "b", " ", "c", "h", "\xE9", "\xC3\xA9", "q", "Q", "#", std::string(1, '\0')},
        few_like{"a", " ", "%", "%", "_", "a "}, few_glob{"a", " ", "*", "*", "?", "[ ]", "a "},
        few_text{"a", "c", " ", std::string(1, '\0')};
    auto wide = [](const std::string &p) {
        std::vector<gl_wchar_t> w;
        for (char c : p) w.push_back((uint8_t)c);
        w.push_back(0);
        return w;
    };
    rt_set_db_mode_global(db_mode ? 1 : 0);
    for (int i = 0; i < 3000; i++) {
        bool like = i % 2 == 0, few = i >= 1500;
        const std::vector<std::string> &alpha = few ? (like ? few_like : few_glob) : (like ? all_like : all_glob);
        const std::vector<std::string> &text_alpha = few ? few_text : all_text;
        std::string pat;
        int items = (int)(rng() % (few ? 9 : 7));
        for (int k = 0; k < items; k++) pat += alpha[rng() % alpha.size()];
        for (int translate = 0; translate < 2; translate++) {
            std::vector<gl_wchar_t> w = wide(pat);
            rt_set_conv_error_state(0, b);
            rt_pattern_node_t *list = pattern_compile_st(w.data(), like ? '%' : '*', like ? '_' : '?', '\\',
                                                         translate, b);
            ASSERT_NE(list, nullptr) << pat;
            for (int j = 0; j < 12; j++) {
                std::string text;
                int n = (int)(rng() % 13);
                for (int k = 0; k < n; k++) text += text_alpha[rng() % (text_alpha.size() - (j % 3 == 0 ? 0 : 1))];
                rt_set_conv_error_state(0, b);
                int32_t fast = pattern_match_st(text.data(), (int32_t)text.size(), list, translate, b);
                int32_t fast_status = rt_get_conv_error_state(b);
                rt_pattern_set_general(true);
                rt_set_conv_error_state(0, b);
                int32_t general = pattern_match_st(text.data(), (int32_t)text.size(), list, translate, b);
                int32_t general_status = rt_get_conv_error_state(b);
                rt_pattern_set_general(false);
                ASSERT_EQ(fast, general) << where << (translate ? " translated '" : " '") << text << "' "
                                         << (like ? "LIKE" : "MATCHES") << " '" << pat << "'";
                ASSERT_EQ(fast_status, general_status) << where << " '" << text << "' '" << pat << "'";
            }
            pattern_free(list);
        }
    }
    rt_set_db_mode_global(0);
}

TEST(RtPattern, ShortcutsAgreeWithGeneralPath)
{
    in_child({{"CLIENT_LOCALE", "en_us.8859-1"}}, [] {
        prepare();
        shortcuts_agree("empty trie", false);
        shortcuts_agree("empty trie, database mode", true);
        /* Tries of single characters (the byte map), one that drops the
        ** blank, and one with a sequence of two (the window alone). */
        {
            EquivContext eq({"#"}, {{"q", "Q"}});
            shortcuts_agree("trie", false);
            shortcuts_agree("trie, database mode", true);
        }
        {
            EquivContext eq({"#", " "}, {{"Q", "qq"}});
            shortcuts_agree("trie dropping the blank", false);
        }
        {
            EquivContext eq({"#"}, {{"ch", "c"}, {"q", "Q"}});
            shortcuts_agree("trie of sequences", false);
        }
    });
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}}, [] {
        prepare();
        shortcuts_agree("multibyte", false);
    });
}

/* Two threads evaluate predicates with their own patterns on the compiled
** path at once: every answer right. */
TEST(RtPattern, TwoThreads)
{
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}}, [] {
        prepare();
        std::barrier start(2);
        int wrong[2] = {0, 0};
        auto work = [&](int id) {
            if (rt_locale_ready() != 0 || rt_thread_state() == nullptr) wrong[id]++;
            start.arrive_and_wait();
            for (int i = 0; i < 3000; i++) {
                std::string text = (id == 0 ? "abc" : "xyz") + std::to_string(i);
                const char *pat = id == 0 ? "a%1%" : "x?z*";
                int32_t op = id == 0 ? LIKE : MATCHES;
                bool want = id == 0 ? text.find('1') != std::string::npos : true;
                Outcome o = predicate(op, SQL_NCHAR, text, SQL_NCHAR, pat);
                if (o.rc != 0 || o.value != (want ? 1 : 0)) wrong[id]++;
            }
        };
        std::thread a(work, 0), c(work, 1);
        a.join();
        c.join();
        EXPECT_EQ(wrong[0], 0);
        EXPECT_EQ(wrong[1], 0);
    });
}

/* Two threads match through their own compiled patterns, translated,
** while a third rebuilds the trie again and again, empty and with entries
** the texts never meet: every answer right whichever trie a match sees,
** whether through its view of the trie or under the lock. */
TEST(RtPattern, MatchesDuringRebuilds)
{
    in_child({{"CLIENT_LOCALE", "en_us.8859-1"}}, [] {
        prepare();
        std::barrier start(3);
        int wrong[3] = {0, 0, 0};
        auto work = [&](int id) {
            rt_thread_block_t *b = rt_thread_state();
            if (rt_locale_ready() != 0 || b == nullptr) wrong[id]++;
            gl_wchar_t pat0[] = {'a', '%', '1', '%', 0}, pat1[] = {'x', '_', 'z', '%', 0};
            rt_pattern_node_t *list = id == 2 ? nullptr : pattern_compile_st(id == 0 ? pat0 : pat1, '%', '_', '\\', 1, b);
            if (id != 2 && list == nullptr) wrong[id]++;
            start.arrive_and_wait();
            if (id == 2) {
                char hash[] = "#", q[] = "q", big_q[] = "Q";
                char *ignore[] = {hash, nullptr};
                GlEquivPair pairs[] = {{big_q, q}, {nullptr, nullptr}};
                for (int i = 0; i < 300; i++)
                    if (equiv_trie_build_st(i % 2 ? ignore : nullptr, i % 2 ? pairs : nullptr, b) != 1) wrong[id]++;
                return;
            }
            for (int i = 0; i < 5000 && list != nullptr; i++) {
                std::string text = (id == 0 ? "abc" : "xyz") + std::to_string(i);
                bool want = id == 0 ? text.find('1') != std::string::npos : true;
                if (pattern_match_st(text.data(), (int32_t)text.size(), list, 1, b) != (want ? 1 : 0)) wrong[id]++;
            }
            pattern_free(list);
        };
        std::thread a(work, 0), c(work, 1), d(work, 2);
        a.join();
        c.join();
        d.join();
        EXPECT_EQ(wrong[0], 0);
        EXPECT_EQ(wrong[1], 0);
        EXPECT_EQ(wrong[2], 0);
    });
}

} // namespace
