/* The command-file scanner over real files, in a single-byte locale and in
** UTF-8. Each case runs in a child process (the client locale is fixed by
** its first use); the child prints what differs and exits non-zero. */
#include "kesprit/morvist/tablerestore/mvu_scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "kesprit/morvist/arc_msg.h"
#include "testsupport/trv_test.h"
#include "testsupport/trv_cat.h"

namespace {

/* One token as text: its name, with its value where it has one. */
std::string describe(int token)
{
    // Values below 256 are the characters themselves, so '(' comes back as its own code. Named
    // tokens are numbered from above that range, and zero or a negative number (END, ERROR) also
    // goes to mvu_token_name.
    std::ostringstream o;
    if (token > 0 && token < 256) {
        o << "'" << static_cast<char>(token) << "'";
        return o.str();
    }
    o << mvu_token_name(token);
    switch (token) {
    case IDENTIFIER:
    case STRING_LITERAL:
        o << "(" << mvu_scan_value.text << ")";
        // The token's text is heap memory that the reader must release. This makes describe a
        // one-time call per token: a second call for the same one would read and free the text
        // again.
        free(mvu_scan_value.text);
        break;
    case INTEGER_LITERAL:
    // For COMPARISON the value is an operator code, and two spellings can share one: = and == give
    // 26, != and <> give 27, then <= 28, < 29, >= 30 and > 31.
    case COMPARISON:
        o << "(" << mvu_scan_value.ival << ")";
        break;
    case DECIMAL_LITERAL:
        // The stream's default of six significant digits shapes the expected texts: 1.e5 prints as
        // 100000 and 1E-2 as 0.01, but 1e6 would print as 1e+06.
        o << "(" << mvu_scan_value.dval << ")";
        break;
    // Integers too big for 32 bits arrive here, such as 2147483648, and need converting before a
    // stream can print them.
    case INT8_LITERAL: {
        int64_t v = 0;
        int8_to_long8(&mvu_scan_value.i8, &v);
        o << "(" << v << ")";
        break;
    }
    default:
        break;
    }
    return o.str();
}

/* Scans path to its end: the tokens joined by blanks, each followed by
** "@line:column" when with_pos. */
std::string scan_all(const std::string &path, bool with_pos = false)
{
    std::string out;
    if (mvu_scan_open(path.c_str()) != 0) return "OPEN FAILED";
    // The bound keeps a scanner that returns tokens without end from hanging the child. A run cut
    // off here lacks its closing END, so the comparison fails.
    for (int guard = 0; guard < 100000; guard++) {
        int t = mvu_scan_token();
        if (!out.empty()) out += " ";
        out += describe(t);
        // Read after the token is taken, so the position is where the scanner stopped, not where
        // the token began: "create" at the start of a file gives @1:6.
        if (with_pos) out += trvtest::cat("@", mvu_scan_line(), ":", mvu_scan_column());
        // The test comes after the append, so END or ERROR is part of the result and the callers
        // can tell which one ended the scan.
        if (t <= 0) break;
    }
    return out;
}

// Collects mismatches as text, because a gtest expectation that fails in another process would not
// count in the parent's result.
struct Child {
    std::string log;
    std::string errors;
    bool ok = true;
    void expect_eq(const std::string &got, const std::string &want, const std::string &what)
    {
        // A mismatch is noted and the case goes on, so one run shows every difference it reaches.
        if (got == want) return;
        ok = false;
        errors += what + "\n  got:  " + got + "\n  want: " + want + "\n";
    }
};

/* Runs fn in a new process with CLIENT_LOCALE set and the message log in
** dir (not a fork: the client locale is fixed by its first use in a
** process, which an earlier case may have made). */
void in_locale(const char *locale, const std::function<void(Child &, trvtest::TempDir &)> &fn)
{
    trvtest::TempDir dir;
    trvtest::ChildResult r = trvtest::run_in_new_process([&] {
        // Has to come before fn: once a scan has used the locale, changing the variable has no
        // effect in that process.
        setenv("CLIENT_LOCALE", locale, 1);
        msg_set_log_path(dir.file("msg.log").c_str());
        Child c;
        fn(c, dir);
        mvu_scan_reset();
        // The parent sees only the exit status and what was printed, so the differences go to
        // stderr, which it shows as r.err when the status is not 0.
        if (!c.ok) fprintf(stderr, "%s", c.errors.c_str());
        return c.ok ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0) << "locale " << locale << "\n" << r.err;
}

// Closes the log before reading it. A log that was never written counts as empty, so a search for
// a message then simply finds nothing.
std::string read_log(trvtest::TempDir &dir)
{
    msg_log_close();
    return trvtest::file_exists(dir.file("msg.log")) ? trvtest::read_file(dir.file("msg.log")) : "";
}

// An input and the text scan_all must return for it, closing END included.
struct Good {
    std::string input;
    std::string tokens;
};

// The longest literal and the longest name the scanner takes. The error cases below use 1021 and
// 129 characters, one more than each, so the limits are held from both sides.
const std::string k_lit1020(1020, 'x');
const std::string k_ident128(128, 'n');

std::vector<Good> good_cases()
{
    // Words match keywords in any case, and other unquoted names are lowered while quoted text is
    // kept. A doubled quote becomes one, a backslash stays with the character after it, and a
    // backslash before a newline removes both. Comments give no token, even when the file ends
    // inside a "--" one. A '$' can begin a name but not continue one, so a$b is two names.
    return {
        {"SELECT select SeLeCt", "KW_SELECT KW_SELECT KW_SELECT END"},
        {"MyTable 'KeepCase' \"Dbl\"", "IDENTIFIER(mytable) STRING_LITERAL(KeepCase) STRING_LITERAL(Dbl) END"},
        {"numeric decimal dec integer int char character",
         "KW_DECIMAL KW_DECIMAL KW_DECIMAL KW_INT KW_INT KW_CHARACTER KW_CHARACTER END"},
        {"a==1 a!=1 a<=1 a-1",
         "IDENTIFIER(a) COMPARISON(26) INTEGER_LITERAL(1) IDENTIFIER(a) COMPARISON(27) INTEGER_LITERAL(1) "
         "IDENTIFIER(a) COMPARISON(28) INTEGER_LITERAL(1) IDENTIFIER(a) '-' INTEGER_LITERAL(1) END"},
        {"a<>b a<b a>=b a>b a=b",
         "IDENTIFIER(a) COMPARISON(27) IDENTIFIER(b) IDENTIFIER(a) COMPARISON(29) IDENTIFIER(b) IDENTIFIER(a) "
         "COMPARISON(30) IDENTIFIER(b) IDENTIFIER(a) COMPARISON(31) IDENTIFIER(b) IDENTIFIER(a) COMPARISON(26) "
         "IDENTIFIER(b) END"},
        {"12 2147483647 2147483648 1.5 .5 1e3 1.e5 1E-2",
         "INTEGER_LITERAL(12) INTEGER_LITERAL(2147483647) INT8_LITERAL(2147483648) DECIMAL_LITERAL(1.5) "
         "DECIMAL_LITERAL(0.5) DECIMAL_LITERAL(1000) DECIMAL_LITERAL(100000) DECIMAL_LITERAL(0.01) END"},
        {"'" + k_lit1020 + "'", "STRING_LITERAL(" + k_lit1020 + ") END"},
        {k_ident128, "IDENTIFIER(" + k_ident128 + ") END"},
        {"'it''s' \"a\"\"b\"", "STRING_LITERAL(it's) STRING_LITERAL(a\"b) END"},
        {"'a\\'b' 'c\\\\d'", "STRING_LITERAL(a\\'b) STRING_LITERAL(c\\\\d) END"},
        {"'ab\\\ncd'", "STRING_LITERAL(abcd) END"},
        {"a -- comment ; 'x\nb", "IDENTIFIER(a) IDENTIFIER(b) END"},
        {"a {brace\n comment} b /* star * / ** */ c", "IDENTIFIER(a) IDENTIFIER(b) IDENTIFIER(c) END"},
        {"a -- last line", "IDENTIFIER(a) END"},
        {"( ) * + , : ; ? @ [ ] . /", "'(' ')' '*' '+' ',' ':' ';' '?' '@' '[' ']' '.' '/' END"},
        {"$old_name _x a$b", "IDENTIFIER($old_name) IDENTIFIER(_x) IDENTIFIER(a) IDENTIFIER($b) END"},
        {"", "END"},
    };
}

// The inputs are plain ASCII, so both locales must give the same tokens.
TEST(MvuScan, TokensInBothLocales)
{
    for (const char *loc : {"en_US.819", "en_US.utf8"}) {
        in_locale(loc, [](Child &c, trvtest::TempDir &dir) {
            int n = 0;
            for (const Good &g : good_cases()) {
                // The inputs are scanned one after another in the same child with no reset between
                // them, so mvu_scan_open must start afresh for each.
                std::string path = dir.file("cmd" + std::to_string(n++));
                trvtest::write_file(path, g.input);
                c.expect_eq(scan_all(path), g.tokens, "input [" + g.input + "]");
                c.expect_eq(std::to_string(mvu_scan_failed), "0", "no failure for [" + g.input + "]");
            }
        });
    }
}

TEST(MvuScan, MultibyteCharactersInUtf8)
{
    in_locale("en_US.utf8", [](Child &c, trvtest::TempDir &dir) {
        std::string path = dir.file("cmd");
        /* A multibyte letter in a name (lowered), in a literal, after a
        ** backslash (kept whole). */
        trvtest::write_file(path, "\xC3\x89t\xC3\xA9 '\xE2\x82\xAC' 'a\\\xC3\xA9'");
        // The capital C3 89 must come out as C3 A9, which works only if lowering goes by character
        // and not by byte. The last literal keeps its backslash and both bytes of the letter
        // behind it.
        c.expect_eq(scan_all(path), "IDENTIFIER(\xC3\xA9t\xC3\xA9) STRING_LITERAL(\xE2\x82\xAC) STRING_LITERAL(a\\\xC3\xA9) END",
                    "utf8 tokens");
        /* A literal of 340 three-byte characters is 1020 bytes: accepted. */
        std::string euros;
        for (int k = 0; k < 340; k++) euros += "\xE2\x82\xAC";
        trvtest::write_file(path, "'" + euros + "'");
        c.expect_eq(scan_all(path), "STRING_LITERAL(" + euros + ") END", "1020 bytes of euros");
    });
}

// A mode flag is set just before the token it is meant for and covers that token alone, which is
// why the test sets it again before each call that needs it.
TEST(MvuScan, ModesChangeWords)
{
    in_locale("en_US.819", [](Child &c, trvtest::TempDir &dir) {
        std::string path = dir.file("cmd");
        trvtest::write_file(path, "select select date check table ab-cd (2024-01-01 10:00) x.y.z x.y");
        mvu_scan_open(path.c_str());
        std::vector<std::string> got;
        mvu_scan_name_mode = 1;
        got.push_back(describe(mvu_scan_token())); /* name mode: select is a name */
        got.push_back(describe(mvu_scan_token())); /* modes cleared: a keyword */
        mvu_scan_column_mode = 1;
        got.push_back(describe(mvu_scan_token())); /* column mode: date is a name */
        mvu_scan_column_mode = 1;
        got.push_back(describe(mvu_scan_token())); /* check stays a keyword */
        mvu_scan_column_mode = 1;
        got.push_back(describe(mvu_scan_token())); /* table is a name */
        // In this mode the word also takes in the blank before the parenthesis, so the expected
        // text is "ab-cd " with a blank at its end.
        mvu_scan_dtlit_mode = 1;
        got.push_back(describe(mvu_scan_token())); /* '-' inside a word */
        // The text between the parentheses comes back as one STRING_LITERAL, without the
        // parentheses and with its inner blank, dashes and colon.
        mvu_scan_dtlit_mode = 1;
        got.push_back(describe(mvu_scan_token())); /* a parenthesised literal */
        // With the flag x.y.z is a single name. The x.y that follows is read without it and takes
        // three tokens, and the fourth call must find END.
        mvu_scan_dotted_mode = 1;
        got.push_back(describe(mvu_scan_token()));
        got.push_back(describe(mvu_scan_token())); /* dotted mode cleared: x . y */
        got.push_back(describe(mvu_scan_token()));
        got.push_back(describe(mvu_scan_token()));
        got.push_back(describe(mvu_scan_token()));
        std::string all;
        for (auto &s : got) all += s + " ";
        c.expect_eq(all,
                    "IDENTIFIER(select) KW_SELECT IDENTIFIER(date) KW_CHECK IDENTIFIER(table) IDENTIFIER(ab-cd ) "
                    "STRING_LITERAL(2024-01-01 10:00) IDENTIFIER(x.y.z) IDENTIFIER(x) '.' IDENTIFIER(y) END ",
                    "modes");
        c.expect_eq(std::to_string(mvu_scan_dtlit_mode), "0", "literal clears its mode");
    });
}

TEST(MvuScan, LinesColumnsAndStatementText)
{
    in_locale("en_US.819", [](Child &c, trvtest::TempDir &dir) {
        std::string path = dir.file("cmd");
        trvtest::write_file(path, "create table t -- gone\n  (a int {kept}) ;\n");
        c.expect_eq(scan_all(path, true),
                    "KW_CREATE@1:6 KW_TABLE@1:12 IDENTIFIER(t)@1:14 '('@2:3 IDENTIFIER(a)@2:4 KW_INT@2:8 ')'@2:16 "
                    "';'@2:18 END@3:0",
                    "positions");
        // The "--" comment is left out of the statement text but its newline stays, while the
        // brace comment is kept whole.
        c.expect_eq(mvu_token_text(), "create table t \n  (a int {kept}) ;\n", "statement text");
        // Positions count from 0. The first line keeps 16 characters with its newline and the
        // second has 19, 35 in all, so the last is at 34 and a copy from 16 starts at the second
        // line.
        c.expect_eq(std::to_string(mvu_stmt_last_pos()), "34", "last position");
        char *tail = mvu_stmt_copy_from(16);
        c.expect_eq(tail != nullptr ? tail : "null", "  (a int {kept}) ;\n", "copy from a position");
        // The copy belongs to the caller.
        free(tail);
        // The argument is the length to keep: 6 leaves "create".
        mvu_stmt_cut(6);
        c.expect_eq(mvu_token_text(), "create", "cut");
        mvu_stmt_clear();
        c.expect_eq(mvu_token_text(), "", "cleared");
        mvu_scan_reset();
        c.expect_eq(mvu_token_text(), "<Not Set>", "reset");
        c.expect_eq(std::to_string(mvu_scan_line()) + ":" + std::to_string(mvu_scan_column()), "1:0", "reset position");
    });
}

// The message is held without its "ERROR: " prefix and its newline, which the test adds when it
// searches the log.
struct Bad {
    std::string input;
    std::string message; /* the whole error line */
};

TEST(MvuScan, ErrorsAreReportedAndFailTheScan)
{
    const std::vector<Bad> cases = {
        {"a ! b", "Syntax error at line 1 column 4, near token \"!\""},
        {"'" + std::string(1021, 'y') + "'", "String too long at line 1 column 1022, near token \"" +
                                                 std::string(1021, 'y') + "\""},
        {std::string(129, 'n'), "Identifier too long at line 1 column 129, near token \"" + std::string(128, 'n') + "\""},
        {"x 'abc\n'", "Unterminated string at line 2 column 0, near token \"abc\""},
        {"x 'abc", "Unterminated string at line 1 column 6, near token \"abc\""},
        {"a {never closed", "Non-terminated comment at line 1 column 15, near token \"{\""},
        {"a /* never", "Non-terminated comment at line 1 column 10, near token \"/\""},
        {"a # b", "An illegal character has been found at line 1 column 4, near token \"#\""},
        {std::string("ok; a\0b", 7), "An illegal character has been found at line 1 column 6, near token \"\""},
        {"1.2.3", "Bad number format at line 1 column 4, near token \"1.2\""},
        {"1e+", "Bad number format at line 1 column 3, near token \"1e+\""},
        {"1e5e3", "Bad number format at line 1 column 4, near token \"1e5\""},
        {std::string(129, '7'), "Number is too large at line 1 column 129, near token \"" + std::string(128, '7') + "\""},
        {"99999999999999999999999", "Bad number format at line 1 column 23, near token \"99999999999999999999999\""},
    };
    for (const char *loc : {"en_US.819", "en_US.utf8"}) {
        in_locale(loc, [&](Child &c, trvtest::TempDir &dir) {
            int n = 0;
            for (const Bad &b : cases) {
                std::string path = dir.file("bad" + std::to_string(n++));
                trvtest::write_file(path, b.input);
                msg_log_close();
                // Each case starts without a log, so a message found later is its own. The log is
                // closed first because writes to a file still open would go on into the deleted
                // one.
                unlink(dir.file("msg.log").c_str());
                std::string tokens = scan_all(path);
                // The tokens before the error differ from case to case, so only the last word is
                // compared.
                c.expect_eq(tokens.substr(tokens.size() - 5), "ERROR", "ends in an error: " + b.input.substr(0, 40));
                c.expect_eq(std::to_string(mvu_scan_failed), "1", "failed mark: " + b.input.substr(0, 40));
                // After an error a further call must return ERROR again and not resume behind the
                // bad input.
                c.expect_eq(std::to_string(mvu_scan_token()), "-1", "stays failed");
                std::string log = read_log(dir);
                // The search runs from the prefix to the newline, so extra text after the message
                // fails the case too.
                c.expect_eq(std::to_string(log.find("ERROR: " + b.message + "\n") != std::string::npos), "1",
                            "message for " + b.message.substr(0, 60) + "\n" + log);
            }
        });
    }
}

TEST(MvuScan, BadBytesAndUnreadableFiles)
{
    in_locale("en_US.utf8", [](Child &c, trvtest::TempDir &dir) {
        std::string path = dir.file("cmd");
        // FF cannot occur in UTF-8. "select " fills columns 1 to 7, so the error belongs to column
        // 8, and the keyword before it is still delivered.
        trvtest::write_file(path, "select \xFF\xFE x");
        std::string tokens = scan_all(path);
        c.expect_eq(tokens, "KW_SELECT ERROR", "bad utf-8");
        c.expect_eq(std::to_string(read_log(dir).find("ERROR: Invalid character at line 1 column 8") != std::string::npos),
                    "1", "invalid character message");
        /* A directory opens but cannot be read. */
        std::string sub = dir.file("subdir");
        mkdir(sub.c_str(), 0755);
        c.expect_eq(scan_all(sub), "ERROR", "unreadable");
        c.expect_eq(std::to_string(read_log(dir).find("Operating system error at line 1 column 1") != std::string::npos),
                    "1", "read error message");
        c.expect_eq(scan_all(dir.file("missing")), "OPEN FAILED", "missing file");
        c.expect_eq(std::to_string(mvu_scan_failed), "1", "missing file marks failure");
    });
    in_locale("en_US.819", [](Child &c, trvtest::TempDir &dir) {
        std::string sub = dir.file("subdir");
        mkdir(sub.c_str(), 0755);
        c.expect_eq(scan_all(sub), "ERROR", "unreadable in 819");
        /* Every byte is a character in a single-byte locale. */
        std::string path = dir.file("cmd");
        // FF, refused above in UTF-8, is an ordinary character here and must come back unchanged.
        trvtest::write_file(path, "'\xFF\xE9'");
        c.expect_eq(scan_all(path), "STRING_LITERAL(\xFF\xE9) END", "high bytes");
    });
}

TEST(MvuScan, PushBackTwiceFailsAndHintOnce)
{
    in_locale("en_US.819", [](Child &c, trvtest::TempDir &dir) {
        std::string path = dir.file("cmd");
        trvtest::write_file(path, "abc");
        mvu_scan_open(path.c_str());
        // There is room for one pushed-back character. 'a' is read, put back and read again, then
        // 'b' is read and put back. With 'b' still waiting, another push-back returns -1 and marks
        // the scan as failed.
        getwch();
        c.expect_eq(std::to_string(ungetwch()), "0", "first push-back");
        getwch();
        getwch();
        c.expect_eq(std::to_string(ungetwch()), "0", "second after a read");
        c.expect_eq(std::to_string(ungetwch()), "-1", "push-back while one waits");
        c.expect_eq(std::to_string(mvu_scan_failed), "1", "fails the parse");
        // The flag asks for the hint with the next error. Two errors follow, so the log must hold
        // the hint exactly once.
        mvu_scan_hint = 1;
        mvu_scan_error("syntax error");
        mvu_scan_error("syntax error");
        std::string log = read_log(dir);
        c.expect_eq(std::to_string(log.find("Pushing back to many characters") != std::string::npos), "1", "message");
        const std::string hint = "Please check that you have not used an unsupported data type.";
        size_t first = log.find(hint);
        // Searching again from just past the first hit proves there is no second one.
        c.expect_eq(std::to_string(first != std::string::npos && log.find(hint, first + 1) == std::string::npos),
                    "1", "hint once\n" + log);
    });
}

TEST(MvuScan, KeywordTable)
{
    EXPECT_EQ(mvu_keyword_lookup("all"), KW_ALL);
    EXPECT_EQ(mvu_keyword_lookup("YEAR"), KW_YEAR);
    // "rowids" and "rows" share their first three letters, so the lookup has to compare whole
    // words.
    EXPECT_EQ(mvu_keyword_lookup("rowids"), KW_ROWIDS);
    EXPECT_EQ(mvu_keyword_lookup("rows"), KW_ROWS);
    EXPECT_EQ(mvu_keyword_lookup("Numeric"), KW_DECIMAL);
    // 0 means "no keyword", for an unknown word and for an empty one alike.
    EXPECT_EQ(mvu_keyword_lookup("nosuchword"), 0);
    EXPECT_EQ(mvu_keyword_lookup(""), 0);
    // These pin the token numbers themselves, so inserting or reordering tokens shows up here.
    // Named tokens must stay above 255, since describe prints anything from 1 to 255 as a
    // character.
    EXPECT_EQ(KW_OR, 257);
    EXPECT_EQ(IDENTIFIER, 330);
    EXPECT_EQ(STRING_LITERAL, 409);
    EXPECT_EQ(KW_YEAR, 433);
    EXPECT_STREQ(mvu_token_name(KW_SELECT), "KW_SELECT");
}

} // namespace
