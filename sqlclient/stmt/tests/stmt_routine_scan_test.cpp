/*
** Routine-text scanning: whether a CREATE PROCEDURE or FUNCTION text is
** still open, the routine tokens, comment skipping, the word after the
** type and the small word routines, in a single-byte and a UTF-8 client
** locale (each readied in a fresh run of this program, as a process
** readies its locale once). Every text lives in a heap copy of exactly its
** size, so that a scanner reading past its bound is caught.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/stmt/stmt_scan.h"
#include "testsupport/trv_test.h"

namespace
{

/* Runs body with locale as the client locale in a fresh run of this
** program that runs only the current test (a process readies its locale
** once). */
void in_client_locale(const char *locale, const std::function<void()> &body)
{
    trvtest::ChildResult r = trvtest::run_in_new_process(
        [&] {
            [&] {
                ASSERT_EQ(rt_locale_ready(), 0) << locale;
                ASSERT_NE(rt_thread_locale()->context, nullptr) << locale;
                body();
            }();
            return ::testing::Test::HasFailure() ? 1 : 0;
        },
        {{"CLIENT_LOCALE", locale}, {"DB_LOCALE", ""}, {"DBNLS", ""}, {"LC_CTYPE", ""}, {"LANG", ""}, {"DBLANG", ""}});
    EXPECT_EQ(r.status, 0) << locale << "\n" << r.out << r.err;
}

const char *const k_locales[] = {"en_US.8859-1", "en_US.utf8"};

/* A terminated heap copy of exactly the text's size. */
std::unique_ptr<char[]> exact(const std::string &text)
{
    std::unique_ptr<char[]> p(new char[text.size() + 1]);
    memcpy(p.get(), text.c_str(), text.size() + 1);
    return p;
}

/* The same bytes with no terminator: only the length bounds them. */
std::unique_ptr<char[]> unterminated(const std::string &text)
{
    std::unique_ptr<char[]> p(new char[text.size()]);
    memcpy(p.get(), text.data(), text.size());
    return p;
}

int32_t check(const std::string &text) { return stmt_routine_text_check(exact(text).get(), (int32_t)text.size()); }

const std::string kProc = "create procedure p() define a int; let a = 1; end procedure;";

void routine_texts()
{
    std::string long_comment(300, 'c');
    struct Row {
        std::string text;
        int32_t want;
    } rows[] = {
        {kProc, 0},
        {"create procedure p() end procedure", 1},
        {"create procedure p() end procedure; ", 1},
        {"create procedure p() end procedure;\n", 1},
        {"CREATE DBA PROCEDURE p() END PROCEDURE;", 0},
        {"Create dba function f() returning int external name 'x' language c", 0},
        {"create function f() returning int; return 1; end function;", 0},
        {"create function f() returning int; return 1;", 1},
        {"create procedure p() external name 'x' language c;", 1},
        {"create table t (a int);", 0},
        {"select * from t;", 0},
        {"create", 0},
        {"create procedur", 0},
        {"create procedure p() {never closed", 1},
        {"create procedure p() -- to the end", 1},
        {"create {c} procedure p() end procedure;", 0},
        {"create {never closed", 1},
        {"create dba {never closed", 1},
        {"create procedure p() let s = 'never closed", 1},
        {"create procedure p() let s = \"never closed", 1},
        {"create procedure p() let s = 'end procedure;';", 1},
        {"create procedure p() let s = 'end procedure;'; end procedure;", 0},
        {"create procedure p() {" + long_comment + "} end procedure;", 0},
        {"create {" + long_comment + "} procedure p() end procedure;", 0},
        {"create procedure p() -- " + long_comment + "\nend procedure;", 0},
        {"create procedure p() end procedures;", 0},
        {"create procedure p() endless procedure;", 1},
        {"create procedure p() end -- c\n procedure;", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text.substr(0, 70));
        EXPECT_EQ(check(row.text), row.want);
        /* the same bytes with no terminator, bounded by the length alone */
        EXPECT_EQ(stmt_routine_text_check(unterminated(row.text).get(), (int32_t)row.text.size()), row.want);
    }

    /* A length shorter than the text: the bytes after it do not count. */
    auto full = exact(kProc);
    EXPECT_EQ(stmt_routine_text_check(full.get(), (int32_t)kProc.size()), 0);
    EXPECT_EQ(stmt_routine_text_check(full.get(), (int32_t)kProc.size() - 1), 1);
    EXPECT_EQ(stmt_routine_text_check(full.get(), (int32_t)kProc.size() + 40), 0) << "the terminator bounds too";
    EXPECT_EQ(stmt_routine_text_check(full.get(), 0), 0);
    EXPECT_EQ(stmt_routine_text_check(nullptr, 10), 0);

    /* A function with EXTERNAL NAME is closed at any length after it. */
    const std::string ext = "Create dba function f() returning int external name 'x' language c";
    size_t at = ext.find("external name") + strlen("external name");
    auto text = exact(ext);
    for (size_t n = at; n <= ext.size(); n++) EXPECT_EQ(stmt_routine_text_check(text.get(), (int32_t)n), 0) << n;
    EXPECT_EQ(stmt_routine_text_check(text.get(), (int32_t)at - 1), 1);
}

void routine_tokens()
{
    struct Row {
        std::string text;
        int32_t code, pos;
    } rows[] = {
        {"endless", STMT_TOKEN_END_WORD, 3},
        {"END", STMT_TOKEN_END_WORD, 3},
        {"Procedure x", STMT_TOKEN_PROCEDURE, 9},
        {"function", STMT_TOKEN_FUNCTION, 8},
        {"external name 'x'", STMT_TOKEN_EXTERNAL_NAME, 8},
        {"external  name", STMT_TOKEN_OTHER, 8},
        {"external nam", STMT_TOKEN_OTHER, 8},
        {";;", STMT_TOKEN_SEMICOLON, 1},
        {"  'a''b' x", STMT_TOKEN_OTHER, 5},
        {"'never", STMT_TOKEN_UNCLOSED, 6},
        {"{never", STMT_TOKEN_UNCLOSED, 6},
        {"-- never", STMT_TOKEN_UNCLOSED, 8},
        {"{c} -- d\n end", STMT_TOKEN_END_WORD, 13},
        {"{c}   ", STMT_TOKEN_OTHER, 6},
        {"   ", STMT_TOKEN_END, 3},
        {"", STMT_TOKEN_END, 0},
        {"abc;d", STMT_TOKEN_OTHER, 3},
        {"a-b--c", STMT_TOKEN_OTHER, 3},
        {"abc'd'", STMT_TOKEN_OTHER, 3},
        {"abc{d}", STMT_TOKEN_OTHER, 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        auto text = exact(row.text);
        int32_t pos = 0;
        EXPECT_EQ(stmt_routine_token(text.get(), (int32_t)row.text.size(), &pos), row.code);
        EXPECT_EQ(pos, row.pos);
    }
    /* The length bounds keywords and comments as the terminator does. */
    auto t = exact("end procedure {x}");
    int32_t pos = 0;
    EXPECT_EQ(stmt_routine_token(t.get(), 2, &pos), STMT_TOKEN_OTHER);
    EXPECT_EQ(pos, 2);
    pos = 4;
    EXPECT_EQ(stmt_routine_token(t.get(), 12, &pos), STMT_TOKEN_OTHER) << "procedur: no keyword";
    EXPECT_EQ(pos, 12);
    pos = 14;
    EXPECT_EQ(stmt_routine_token(t.get(), 16, &pos), STMT_TOKEN_UNCLOSED) << "the '}' lies past the length";
    EXPECT_EQ(pos, 16);
    pos = 30;
    EXPECT_EQ(stmt_routine_token(t.get(), 17, &pos), STMT_TOKEN_END);

    /* Comments of any length; unclosed ones leave the pointer at the end. */
    std::string long_comment = "  {" + std::string(1000, 'x') + "}  -- y\n  z";
    auto lc = exact(long_comment);
    const char *p = lc.get();
    EXPECT_EQ(stmt_skip_comments(&p, nullptr), 0);
    EXPECT_EQ(p - lc.get(), (ptrdiff_t)long_comment.size() - 1);
    p = lc.get();
    EXPECT_EQ(stmt_skip_comments(&p, lc.get() + 500), 1);
    EXPECT_EQ(p - lc.get(), 500);
    auto slash = exact("/* not here */");
    p = slash.get();
    EXPECT_EQ(stmt_skip_comments(&p, nullptr), 0);
    EXPECT_EQ(p, slash.get());
}

void words()
{
    struct Row {
        std::string text, word;
        std::string at; /* the text from the answer on */
    } rows[] = {
        {"create row type r (a int) under p", "under", "under p"},
        {"create row type r (a int) underline p", "under", ""},
        {"create row type r (a int) underline under p", "under", "under p"},
        {"create row type r (a int) UNDER p", "under", "UNDER p"},
        {"create row type r (a ')' int, b (x)) under p", "under", "under p"},
        {"create row type r (a 'never closed) under p", "under", ""},
        {"create distinct type d of type t under p;", "under", "under p;"},
        {"create distinct type d offset type t under p;", "under", ";"},
        {"create distinct type d of type t; under p", "under", "; under p"},
        {"create row type r (a int) 'under' under", "under", "under"},
        {"no group here", "under", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        auto text = exact(row.text);
        const char *got = stmt_find_word_after_type(text.get(), row.word.c_str());
        ASSERT_NE(got, nullptr);
        ASSERT_GE(got, text.get());
        ASSERT_LE(got, text.get() + row.text.size());
        EXPECT_EQ(std::string(got), row.at);
    }

    struct Skip {
        std::string text;
        size_t word, quoted;
    } skips[] = {
        {"abc$1_x y", 7, 0}, {"'a''b' c", 6, 5}, {"'never", 6, 6}, {"(x", 1, 0}, {"", 0, 0}, {"\"q\"z", 3, 2},
    };
    for (const Skip &s : skips) {
        SCOPED_TRACE(s.text);
        auto text = exact(s.text);
        EXPECT_EQ((size_t)(stmt_skip_word(text.get()) - text.get()), s.word);
        if (!s.text.empty() && (s.text[0] == '\'' || s.text[0] == '"')) {
            EXPECT_EQ((size_t)(stmt_skip_quoted(text.get()) - text.get()), s.quoted);
        }
    }

    EXPECT_EQ(stmt_word_equal("under", exact("UNDERline").get(), 5), 0);
    EXPECT_EQ(stmt_word_equal("under", exact("undo").get(), 5), 1);
    EXPECT_EQ(stmt_word_equal("of", exact("of").get(), 2), 0);
    EXPECT_EQ(stmt_word_equal("of", exact("o").get(), 2), 1);

    char buf[] = "abcdef..";
    EXPECT_EQ(stmt_shift_right(buf, buf + 5, 2), buf);
    EXPECT_STREQ(buf, "ababcdef");
    char same[] = "abc";
    stmt_shift_right(same, same + 2, 0);
    stmt_shift_right(same, same + 2, -1);
    stmt_shift_right(same + 2, same, 1);
    EXPECT_STREQ(same, "abc");
}

TEST(RoutineScan, OpenRoutineTexts)
{
    for (const char *locale : k_locales) {
        SCOPED_TRACE(locale);
        in_client_locale(locale, routine_texts);
    }
}

TEST(RoutineScan, Tokens)
{
    for (const char *locale : k_locales) {
        SCOPED_TRACE(locale);
        in_client_locale(locale, routine_tokens);
    }
}

TEST(RoutineScan, WordAfterTheType)
{
    for (const char *locale : k_locales) {
        SCOPED_TRACE(locale);
        in_client_locale(locale, words);
    }
}

/* A multibyte character is read whole or not at all: cut by the length it
** does not count, and the scan stays inside the length. */
TEST(RoutineScan, MultibyteAtTheBound)
{
    in_client_locale("en_US.utf8", [] {
        std::string text = "create procedure p() let s = \xC3\xA9; end procedure;";
        EXPECT_EQ(check(text), 0);
        size_t cut = text.find("\xC3") + 1;
        auto bytes = unterminated(text);
        EXPECT_EQ(stmt_routine_text_check(bytes.get(), (int32_t)cut), 1);
        int32_t pos = (int32_t)cut - 1;
        EXPECT_EQ(stmt_routine_token(bytes.get(), (int32_t)cut, &pos), STMT_TOKEN_OTHER);
        EXPECT_EQ(pos, (int32_t)cut);
    });
}

} // namespace
