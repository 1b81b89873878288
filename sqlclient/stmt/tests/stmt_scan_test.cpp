/*
** Statement-text scanning: marker counts, collection literals, blanks and
** the case-blind word comparison in single-byte, UTF-8 and Shift-JIS
** client locales (each readied in a child process, as a process readies its
** default locale once); the reserved-word test; the tokenizer; and the
** masking of secret literals for the protocol trace.
*/
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/stmt/stmt_scan.h"
#include "testsupport/trv_test.h"

namespace {

/* Runs body with locale as the client locale, in a fresh run of this
** program that runs only the current test (a process readies its locale
** once, and this one may have readied the default already). */
void in_locale(const char *locale, const std::function<void()> &body)
{
    trvtest::ChildResult r = trvtest::run_in_new_process(
        [&] {
            [&] {
                ASSERT_EQ(rt_locale_ready(), 0) << locale;
                ASSERT_NE(rt_thread_locale()->context, nullptr) << locale;
                bool multibyte = strstr(locale, "8859") == nullptr;
                ASSERT_EQ(rt_context_single_byte(rt_thread_locale()->context), multibyte ? 0 : 1)
                    << locale << " " << rt_thread_locale()->state->category[RT_CAT_CTYPE];
                body();
            }();
            return ::testing::Test::HasFailure() ? 1 : 0;
        },
        {{"CLIENT_LOCALE", locale}, {"DB_LOCALE", ""}, {"DBNLS", ""}, {"LC_CTYPE", ""}, {"LANG", ""}, {"DBLANG", ""}});
    EXPECT_EQ(r.status, 0) << locale << "\n" << r.out << r.err;
}

const char *const k_locales[] = {"en_US.8859-1", "en_US.utf8", "ja_JP.sjis-s"};

void check_marker_table()
{
    struct {
        const char *text;
        int32_t markers;
    } cases[] = {
        {"select * from t where a = ? and b = '?'", 1},
        {"insert into t values (?, ?) -- ?", 2},
        {"update t set c = ? /* ? */", 1},
        {"{ ? } select ?", 1},
        {"insert into t values (SET{?, ?})", 2},
        {"insert into t values (multiset {?})", 1},
        {"insert into t values (LIST  {?, ?, ?})", 3},
        {"select 'it''s ?' from t", 0},
        {"select \"a \"\"?\"\" b\" from t", 0},
        {"select ? -- ?\n, ? from t", 2},
        {"select ? /*/ ? */ ?", 3},       /* slash, star, slash opens and closes a comment */
        {"select /* * / ? **/ ?", 1},     /* a blank between star and slash closes nothing */
        {"select 1 from t where offset{?}", 1}, /* a literal starting inside a word */
        {"select set_x{?} from t", 0},    /* not a literal: the brace opens a comment */
        {"select {'} ?", 1},              /* a quote inside a brace comment opens nothing */
        {"select ? from t where s = 1", 1},
        {"select '{' , ? from t { ? } ?", 2},
        {"", 0},
        {"????", 4},
    };
    for (const auto &c : cases) EXPECT_EQ(rt_count_markers(c.text), c.markers) << c.text;
    EXPECT_EQ(rt_count_markers(nullptr), 0);
}

void check_literal_table()
{
    struct {
        const char *text;
        int32_t literal;
    } cases[] = {
        {"SET {1}", 1},     {"set{1}", 1},       {"MultiSet\t{1}", 1}, {"list {", 1},
        {"settle {1}", 0},  {"sets{1}", 0},      {"x {1}", 0},         {"mult {1}", 0},
        {"liszt{1}", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(stmt_is_coll_literal(c.text, strchr(c.text, '{')), c.literal) << c.text;
    EXPECT_EQ(stmt_is_coll_literal("set 1", nullptr), 0);
    /* a stretch too long for the stack copy */
    std::string longer = "set" + std::string(150, ' ') + "{1}";
    EXPECT_EQ(stmt_is_coll_literal(longer.c_str(), strchr(longer.c_str(), '{')), 1);
    longer = "set" + std::string(150, ' ') + "x{1}";
    EXPECT_EQ(stmt_is_coll_literal(longer.c_str(), strchr(longer.c_str(), '{')), 0);
}

void check_words()
{
    EXPECT_STREQ(stmt_skip_blanks(" \t\n  abc "), "abc ");
    EXPECT_STREQ(stmt_skip_blanks("abc"), "abc");
    EXPECT_STREQ(stmt_skip_blanks("   "), "");
    EXPECT_EQ(stmt_skip_blanks(nullptr), nullptr);

    struct {
        const char *text, *word;
        int32_t n, result;
    } cases[] = {
        {"Name", "NAMES", 4, 0}, {"Name", "NAMES", 5, -1}, {"NAMES", "name", 5, 1},
        {"abc", "ABD", 3, -1},   {"b", "A", 1, 1},         {"a1", "a_", 2, -1}, /* '1' < '_', raw */
        {"x", "y", 0, 0},        {"", "", 5, 0},           {"ab", "a", 5, 1},
        {"same", "SAME", 100, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(stmt_word_compare(c.text, c.word, c.n), c.result) << c.text << " " << c.word << " " << c.n;
}

TEST(StmtScan, ScannersInEachLocale)
{
    for (const char *locale : k_locales) {
        SCOPED_TRACE(locale);
        in_locale(locale, [] {
            check_marker_table();
            check_literal_table();
            check_words();
        });
    }
}

/* In Shift-JIS the second byte of a character may be '{': walking whole
** characters, the '?' after it is a marker; a byte walk would open a brace
** comment there and count none, as a single-byte locale does with the same
** bytes. */
TEST(StmtScan, MultibyteTrailByteIsNoBrace)
{
    static const char text[] = "select \x83\x7B ? from t";
    in_locale("ja_JP.sjis-s", [] {
        EXPECT_EQ(rt_count_markers(text), 1);
        EXPECT_EQ(rt_count_markers("select '\x83\x7B' , \x83\x7B ?"), 1);
        /* a literal after such a character is still found by its own brace */
        EXPECT_EQ(rt_count_markers("select \x83\x7B, set{?} from t"), 1);
        /* a lead byte without a valid trail byte is stepped over alone, and
        ** does not swallow the '?' after it */
        EXPECT_EQ(rt_count_markers("select ?, \x83"), 1);
        EXPECT_EQ(rt_count_markers("\x83?\x83{?} ?"), 3);
    });
    in_locale("en_US.utf8", [] {
        /* invalid bytes are stepped over alone: the quote after a cut
        ** sequence still closes the string */
        EXPECT_EQ(rt_count_markers("select \xFF ?, '\xC3' ?"), 2);
        EXPECT_EQ(stmt_word_compare("\xFF" "ab", "\xFF" "AB", 3), 0) << "an unconverted side compares byte by byte";
        EXPECT_STREQ(stmt_skip_blanks("  \xFF"), "\xFF");
    });
    in_locale("en_US.8859-1", [] { EXPECT_EQ(rt_count_markers(text), 0); });
}

/* Letters beyond ASCII compare ignoring case in the locale's own code set. */
TEST(StmtScan, WordCompareBeyondAscii)
{
    in_locale("en_US.utf8", [] {
        EXPECT_EQ(stmt_word_compare("\xC3\x89" "cole", "\xC3\xA9" "COLE", 5), 0);
        EXPECT_EQ(stmt_word_compare("\xC3\x89" "cole", "\xC3\xA9" "COLF", 5), -1);
    });
    in_locale("en_US.8859-1", [] { EXPECT_EQ(stmt_word_compare("\xC9" "cole", "\xE9" "COLE", 5), 0); });
}

const char *const k_reserved[] = {
    "all", "and", "any", "as", "asc", "authorization", "avg", "begin", "between", "by", "char",
    "character", "check", "close", "cobol", "commit", "continue", "count", "create", "current",
    "cursor", "dec", "decimal", "declare", "default", "delete", "desc", "distinct", "double", "end",
    "escape", "exec", "exists", "fetch", "float", "for", "foreign", "fortran", "found", "from", "go",
    "goto", "grant", "group", "having", "in", "indicator", "insert", "int", "integer", "into", "is",
    "key", "language", "like", "max", "min", "module", "not", "null", "numeric", "of", "on", "open",
    "option", "or", "order", "pascal", "pli", "precision", "primary", "privileges", "procedure",
    "public", "real", "references", "rollback", "schema", "section", "select", "set", "smallint",
    "some", "sql", "sqlcode", "sqlerror", "sum", "table", "to", "union", "unique", "update", "user",
    "values", "view", "whenever", "where", "with", "work",
};

TEST(StmtScan, ReservedWords)
{
    in_locale("en_US.8859-1", [] {
        ASSERT_EQ(sizeof k_reserved / sizeof k_reserved[0], 99u);
        for (const char *w : k_reserved) {
            EXPECT_EQ(ansi_reserved_word(w), 0) << w;
            std::string upper(w);
            for (char &c : upper) c = (char)toupper((unsigned char)c);
            EXPECT_EQ(ansi_reserved_word(upper.c_str()), 0) << upper;
        }
        struct {
            const char *word;
            int32_t result;
        } cases[] = {
            {"CURSOR", 0}, {"order", 0}, {"orders", -1}, {"Where", 0}, {"", -1},
            {"a", -1},     {"zzz", -1},  {"cursor ", -1}, {"sqlcodes", -1},
        };
        for (const auto &c : cases) EXPECT_EQ(ansi_reserved_word(c.word), c.result) << c.word;
        EXPECT_EQ(ansi_reserved_word(nullptr), -1);
    });
}

/* A word of 272 bytes or more is answered -1 without being copied (a
** public call passes any caller's text); one byte less is still tested. */
TEST(StmtScan, ReservedWordTooLong)
{
    in_locale("en_US.8859-1", [] {
        for (size_t n : {271u, 272u, 273u, 4096u}) {
            std::string w(n, 'A');
            EXPECT_EQ(ansi_reserved_word(w.c_str()), -1) << n;
        }
        std::string padded = std::string("select") + std::string(300, '\0');
        EXPECT_EQ(ansi_reserved_word(padded.c_str()), 0) << "the word ends at its terminator";
    });
}

std::vector<std::string> tokens(const char *text)
{
    std::vector<std::string> out;
    const char *p = text;
    for (int i = 0; i < 100; i++) {
        const char *end = nullptr;
        const char *tok = sql_next_token(p, &end);
        if (tok == end) break;
        out.emplace_back(tok, end);
        p = end;
    }
    return out;
}

TEST(StmtScan, Tokens)
{
    using V = std::vector<std::string>;
    struct {
        const char *text;
        V expected;
    } cases[] = {
        {"a<=b", {"a", "<=", "b"}},
        {"1.5e+3x", {"1.5e+3", "x"}},
        {"set  {1}", {"set  {", "1", "}"}},
        {"MultiSet{ list x", {"MultiSet{", "list ", "x"}},
        {"settings x", {"settings", "x"}},
        {"select {c} x -- y\n z /* w */ q", {"select", "x", "z", "q"}},
        {"{+ORDERED} a", {"{+ORDERED}", "a"}},
        {"--+hint\nb", {"--+hint\n", "b"}},
        {"/*+ idx */ c", {"/*+ idx */", "c"}},
        {"/*+ idx", {"/*+ idx"}},
        {"'it''s' \"q\"x", {"'it''s'", "\"q\"", "x"}},
        {"a 'open", {"a"}},
        {"a { b", {"a"}},
        {"a -- b", {"a"}},
        {"a /* b", {"a"}},
        {"{+ a", {}},
        {".5 1. 2e x 3E-2 4e+", {".5", "1.", "2", "e", "x", "3E-2", "4", "e", "+"}},
        {"a<>b!=c||d::e>=f", {"a", "<>", "b", "!=", "c", "||", "d", "::", "e", ">=", "f"}},
        {"x_1 _y f(b)", {"x_1", "_y", "f", "(", "b", ")"}},
        {"  \t\n ", {}},
    };
    for (const auto &c : cases) EXPECT_EQ(tokens(c.text), c.expected) << c.text;

    const char *end = nullptr;
    static const char open[] = "x 'abc";
    const char *tok = sql_next_token(open + 1, &end);
    EXPECT_EQ(tok, open + 2) << "an unterminated quote: an empty token at the quote";
    EXPECT_EQ(end, tok);
    static const char tail[] = "x /* y";
    tok = sql_next_token(tail + 1, &end);
    EXPECT_EQ(tok, tail + strlen(tail)) << "an unterminated slash-star comment runs to the end";
    EXPECT_EQ(end, tok);
}

TEST(StmtScan, MaskLiterals)
{
    struct {
        const char *text, *masked;
    } cases[] = {
        {"select encrypt_aes('secret', 'pw') from t", "select encrypt_aes('XXXXXX', 'XX') from t"},
        {"SET ENCRYPTION PASSWORD 'abc' WITH HINT 'h'; select 'z'",
         "SET ENCRYPTION PASSWORD 'XXX' WITH HINT 'X'; select 'X'"},
        {"select decrypt_char(col) from t where x = 'keep'", "select decrypt_char(col) from t where x = 'keep'"},
        {"select ENCRYPT_TDES(f('a', \"bc\"), 'k'), 'c' from t",
         "select ENCRYPT_TDES(f('X', \"XX\"), 'X'), 'c' from t"},
        {"select Decrypt_Binary('a''b')", "select Decrypt_Binary('XXXX')"},
        {"select encrypt_aes 'a'", "select encrypt_aes 'a'"},
        {"set encryption passwords 'a'", "set encryption passwords 'a'"},
        {"select decrypt_char('a', 'b'", "select decrypt_char('X', 'X'"},
        {"select 'encrypt_aes'('a')", "select 'encrypt_aes'('a')"},
        {"select {encrypt_aes(} encrypt_aes('q')", "select {encrypt_aes(} encrypt_aes('X')"},
        {"select encrypt_aes('a', 'unclosed", "select encrypt_aes('X', 'unclosed"},
    };
    for (const auto &c : cases) {
        std::string text = c.text;
        sqlidebug_mask_literals(text.data());
        EXPECT_EQ(text, c.masked) << c.text;
    }
    sqlidebug_mask_literals(nullptr);
}

} // namespace
