/*
** Tests of names and the DBAPICODE translation: the keyword table and its
** lookup in every letter case, identifier checks and quoting with
** DELIMIDENT on and off, qualified object names (single-byte and UTF-8
** client locales), name shortening, the case routines, and DBAPICODE files
** written into the message directory of a product directory made for the
** test. Settings are read once per process, so each setting runs in a
** child process of its own.
*/
#include "sqlclient/core/rt_names.h"

#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "testsupport/trv_test.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <latch>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

/* Runs body in a new process (run_in_new_process) with env set (and the
** locale and name variables that the suite's environment might hold
** removed first). */
void in_child(const std::map<std::string, std::string> &env, const std::function<void()> &body)
{
    // The child's assertions are not counted in this process, so its body ends by turning
    // HasFailure into a status of 1 or 0. The check on r.status below is what fails the parent's
    // test, with the child's output as the message.
    trvtest::ChildResult r = trvtest::run_in_new_process([&] {
        // The removal comes before the settings in env, so a variable that is in both lists ends
        // up with the test's value.
        for (const char *v : {"DELIMIDENT", "DBAPICODE", "CLIENT_LOCALE", "DB_LOCALE", "DBNLS", "DBLANG", "LANG"})
            unsetenv(v);
        for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

std::string upper(std::string s)
{
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char of 0x80 and above can give.
    for (char &c : s) c = (char)toupper((unsigned char)c);
    return s;
}

/* ---- keywords ---- */

TEST(Keywords, TableIsInByteOrderWithTheServerOwnerAtItsPlace)
{
    // The comparison is strict, so a duplicate row fails as well as a misplaced one.
    for (int i = 1; i < RT_SQL_KEYWORD_COUNT; i++)
        EXPECT_LT(strcmp(rt_sql_keywords[i - 1].text, rt_sql_keywords[i].text), 0) << rt_sql_keywords[i].text;
    // The three rows pin byte order around one entry: "violations" sorts before "vizururi" because
    // 'o' is less than 'z' in the third byte, and "void" comes after both because 'o' is greater
    // than 'i' in the second. Adding or removing a keyword before them shifts these indexes.
    EXPECT_STREQ(rt_sql_keywords[577].text, "violations");
    EXPECT_STREQ(rt_sql_keywords[578].text, "vizururi");
    EXPECT_STREQ(rt_sql_keywords[579].text, "void");
    EXPECT_STREQ(rt_sql_keywords[0].text, "__int64");
    EXPECT_STREQ(rt_sql_keywords[RT_SQL_KEYWORD_COUNT - 1].text, "year");
    int32_t f1 = -5;
    EXPECT_EQ(rt_sql_keyword_lookup("vizururi", &f1, nullptr), 578);
    EXPECT_EQ(rt_sql_keyword_lookup("VIZURURI", &f1, nullptr), 578);
    /* The rows that the move shifted are still found where they are. */
    EXPECT_EQ(rt_sql_keyword_lookup("qvxlbacrules", &f1, nullptr), 404);
    EXPECT_EQ(rt_sql_keyword_lookup("violations", &f1, nullptr), 577);
}

TEST(Keywords, EveryKeywordInEveryCaseAndItsNeighboursOnlyWhenKeywords)
{
    std::map<std::string, int> index;
    // The expected row of a text comes from this map and not from the lookup under test. A
    // duplicate text would keep its last index, but the order test above rules duplicates out.
    for (int i = 0; i < RT_SQL_KEYWORD_COUNT; i++) index[rt_sql_keywords[i].text] = i;
    // The count is tested first because operator[] on a missing key would insert it with row 0 and
    // make the next count succeed.
    auto expect = [&](const std::string &s) { return index.count(s) != 0 ? index[s] : -1; };
    for (int i = 0; i < RT_SQL_KEYWORD_COUNT; i++) {
        std::string kw = rt_sql_keywords[i].text;
        std::string mixed = kw;
        // Upper-cases the bytes at even positions, so "select" becomes "SeLeCt".
        for (size_t k = 0; k < mixed.size(); k += 2) mixed[k] = (char)toupper((unsigned char)mixed[k]);
        for (const std::string &form : {kw, upper(kw), mixed}) {
            int32_t f1 = -5;
            EXPECT_EQ(rt_sql_keyword_lookup(form.c_str(), &f1, nullptr), i) << form;
            EXPECT_EQ(f1, rt_sql_keywords[i].flag1) << form;
        }
        // A neighbour may itself be a keyword, so the wanted result is taken from the map and is
        // not simply -1. Dropping the last byte of a one-letter keyword such as "g" gives the
        // empty string, which must be reported as absent.
        for (const std::string &other : {kw + "x", kw + "s", kw + "_", kw.substr(0, kw.size() - 1)}) {
            int32_t f1 = -5;
            int32_t got = rt_sql_keyword_lookup(other.c_str(), &f1, nullptr);
            EXPECT_EQ(got, expect(other)) << other;
            EXPECT_EQ(rt_sql_keyword_lookup(upper(other).c_str(), nullptr, nullptr), expect(other)) << other;
            // A miss must overwrite the preset -5 with 0. For a hit the flag belongs to the other
            // row, and that row gets its own check in the loop over the forms.
            if (got < 0) {
                EXPECT_EQ(f1, 0) << other;
            }
        }
    }
}

TEST(Keywords, FlagsOfASample)
{
    // A row's second flag and the one the lookup reports are kept apart because they can differ.
    // "absolute" holds 2 and "all_mutables" holds 1, yet both are reported as 0, while the 16 of
    // "g" and "tib" comes through unchanged.
    struct Case {
        const char *text;
        int32_t row_flag1, row_flag2, reported_flag2;
    };
    const Case cases[] = {
        {"select", 1, 0, 0},   {"__int64", 1, 0, 0}, {"absolute", 0, 2, 0}, {"far", 1, 2, 0},
        {"all_mutables", 0, 1, 0}, {"table_space", 0, 1, 0}, {"g", 0, 16, 16}, {"tib", 0, 16, 16},
        {"year", 0, 0, 0},     {"void", 0, 2, 0},    {"dense_rank", 1, 0, 0}, {"lateral", 0, 0, 0},
    };
    for (const Case &c : cases) {
        // The preset of -5 shows that the lookup stores both flags even when they are 0.
        int32_t f1 = -5, f2 = -5;
        int32_t row = rt_sql_keyword_lookup(c.text, &f1, &f2);
        ASSERT_GE(row, 0) << c.text;
        EXPECT_EQ(rt_sql_keywords[row].flag1, c.row_flag1) << c.text;
        EXPECT_EQ(rt_sql_keywords[row].flag2, c.row_flag2) << c.text;
        EXPECT_EQ(f1, c.row_flag1) << c.text;
        EXPECT_EQ(f2, c.reported_flag2) << c.text;
    }
    int32_t f1 = -5, f2 = -5;
    EXPECT_EQ(rt_sql_keyword_lookup("SELECT", &f1, &f2), rt_sql_keyword_lookup("select", nullptr, nullptr));
    EXPECT_EQ(rt_sql_keyword_lookup("Select", nullptr, nullptr), rt_sql_keyword_lookup("select", nullptr, nullptr));
    // The absent texts include a prefix of a keyword ("sel"), a keyword with a letter added, the
    // empty string and bytes above 0x7f. Each must give -1 and a cleared first flag.
    for (const char *absent : {"selectx", "sel", "", "zzz", "_", "\xc3\xa9t\xc3\xa9"}) {
        f1 = -5;
        EXPECT_EQ(rt_sql_keyword_lookup(absent, &f1, &f2), -1) << absent;
        EXPECT_EQ(f1, 0) << absent;
    }
    EXPECT_EQ(rt_sql_keyword_lookup(nullptr, &f1, nullptr), -1);
}

/* ---- identifiers ---- */

TEST(Identifiers, CheckTable)
{
    // In this code set "caf\xe9" ends in a single-byte letter, so it passes as a plain identifier
    // without being delimited.
    in_child({{"CLIENT_LOCALE", "en_US.8859-1"}}, [] {
        struct Case {
            std::string name;
            int32_t delimited, rc;
            std::string out;
        };
        // An undelimited name starts with a letter or an underscore, takes '$' from the second
        // place on and loses its trailing blanks. A delimited name may also hold a hyphen, a
        // blank, a tab or a leading digit, but not the byte 0x01, and it may not be empty. The
        // limit shows at 128 against 129 bytes. "a\x01" "b" is written as two literals because the
        // b would otherwise be read as a hex digit.
        const std::vector<Case> cases = {
            {"1abc", 0, -1, ""},        {"$abc", 0, -1, ""},        {"a$b", 0, 0, "a$b"},
            {"_x", 0, 0, "_x"},         {"abc  ", 0, 0, "abc"},     {"a-b", 0, -1, ""},
            {"a-b", 1, 0, "a-b"},       {"my name", 0, -1, ""},     {"my name", 1, 0, "my name"},
            {"1abc", 1, 0, "1abc"},     {"", 0, -1, ""},            {"", 1, -1, ""},
            {std::string(128, 'a'), 0, 0, std::string(128, 'a')},
            {std::string(129, 'a'), 0, -1, ""},                     {"caf\xe9", 0, 0, "caf\xe9"},
            {"a\tb", 1, 0, "a\tb"},     {"a\x01" "b", 1, -1, ""},
        };
        for (const Case &c : cases) {
            char out[RT_IDENT_MAX + 1] = {0};
            EXPECT_EQ(rt_ident_check(c.name.c_str(), c.delimited, out), c.rc) << c.name << " " << c.delimited;
            // What the output holds after a refusal is left open here; the return code alone is
            // compared.
            if (c.rc == 0) {
                EXPECT_EQ(std::string(out), c.out) << c.name;
            }
        }
        char out[RT_IDENT_MAX + 1];
        EXPECT_EQ(rt_ident_check(nullptr, 0, out), -1);
    });
}

// One name with its expected form when DELIMIDENT is set. Without DELIMIDENT the expected form is
// the name itself, so it needs no field.
struct QuoteCase {
    std::string name;
    std::string with_delimident;
};

const std::vector<QuoteCase> &quote_cases()
{
    // Names with an upper-case letter, a blank, a leading digit or '$', or a double quote get
    // quotes, and so does a keyword in either case. An inner quote is doubled: a"b becomes "a""b".
    // Trailing blanks matter: "Order   " is quoted without them, while "select   " comes back as
    // it is, blanks included.
    static const std::vector<QuoteCase> cases = {
        {"Order", "\"Order\""},     {"select", "\"select\""},  {"a\"b", "\"a\"\"b\""},
        {"cust_1", "cust_1"},        {"select   ", "select   "}, {"Order   ", "\"Order\""},
        {"my name", "\"my name\""},  {"1abc", "\"1abc\""},      {"a$1", "a$1"},
        {"$a", "\"$a\""},            {"_x", "_x"},              {"SELECT", "\"SELECT\""},
        {"", ""},
    };
    return cases;
}

/* Quotes name into a heap buffer of exactly the output's size, so that a
** write past it is caught by the sanitizer build. */
std::string quote(const std::string &name, int32_t *rc)
{
    std::vector<char> out(RT_IDENT_QUOTE_SIZE);
    *rc = rt_ident_quote(name.c_str(), out.data());
    return std::string(out.data());
}

TEST(Identifiers, QuotingWithDelimident)
{
    in_child({{"DELIMIDENT", "y"}, {"CLIENT_LOCALE", "en_US.8859-1"}}, [] {
        for (const QuoteCase &c : quote_cases()) {
            int32_t rc = -5;
            EXPECT_EQ(quote(c.name, &rc), c.with_delimident) << c.name;
            EXPECT_EQ(rc, 0) << c.name;
        }
        /* A form longer than the output: the plain name, cut, and -1. */
        int32_t rc = 0;
        // With quotes the name would take 302 bytes. The caller still gets a terminated string,
        // cut to the buffer size less one, so the result must be judged by the return code and not
        // by the text.
        std::string plain = quote(std::string(300, 'A'), &rc);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(plain, std::string(RT_IDENT_QUOTE_SIZE - 1, 'A'));
        /* 254 bytes fit with their two quotes only when none is doubled. */
        EXPECT_EQ(quote(std::string(253, 'A'), &rc), "\"" + std::string(253, 'A') + "\"");
        EXPECT_EQ(rc, 0);
        // This name also has 253 bytes, like the one that fitted. Doubling its quote makes 254 and
        // the enclosing quotes make 256, one more than the 255 accepted above, so it is refused.
        quote(std::string(252, 'A') + "\"", &rc);
        EXPECT_EQ(rc, -1);
    });
}

TEST(Identifiers, QuotingWithoutDelimidentLeavesEveryName)
{
    in_child({{"CLIENT_LOCALE", "en_US.8859-1"}}, [] {
        // The same names come back byte for byte, so "Order   " keeps the trailing blanks that the
        // quoted form drops.
        for (const QuoteCase &c : quote_cases()) {
            int32_t rc = -5;
            EXPECT_EQ(quote(c.name, &rc), c.name) << c.name;
            EXPECT_EQ(rc, 0) << c.name;
        }
    });
}

TEST(Identifiers, QuotingMultibyteNamesNeverOverruns)
{
    in_child({{"DELIMIDENT", "y"}, {"CLIENT_LOCALE", "en_US.utf8"}}, [] {
        int32_t rc = -5;
        /* Lower-case letters of any script need no quotes; upper case does. */
        EXPECT_EQ(quote("stra\xc3\x9f" "e", &rc), "stra\xc3\x9f" "e");
        // The literal is split after \x9c because the following b is a hex digit and would be
        // taken into the escape.
        EXPECT_EQ(quote("\xc3\x9c" "ber", &rc), "\"\xc3\x9c" "ber\"");
        /* 100 three-byte characters: 300 bytes, more than the output. */
        std::string wide;
        for (int i = 0; i < 100; i++) wide += "\xe6\x97\xa5";
        std::string got = quote(wide, &rc);
        EXPECT_EQ(rc, -1);
        // The length must stay below the buffer size to leave room for the terminator. Since each
        // character here takes three bytes, a remainder in the next check would mean that the cut
        // fell inside one.
        EXPECT_LT(got.size(), (size_t)RT_IDENT_QUOTE_SIZE);
        EXPECT_EQ(got.size() % 3, 0u) << "cut inside a character";
    });
}

/* ---- object names ---- */

struct Split {
    // The code returned by the splitter and its five output parts, in the order in which it takes
    // their buffers.
    int32_t rc;
    std::string db, server, owner, qualifier, name;
};

Split split(const std::string &text, bool with_name = true, int32_t upper_owner = 0)
{
    // The buffers start full of 'Z' with no terminator, so an absent part compares as empty only
    // if the splitter writes an empty string there. The four parts, and the name when it is asked
    // for, are read whatever the return code is, so they must be terminated on failure too.
    std::vector<std::vector<char>> b(5, std::vector<char>(RT_OBJNAME_BUF_SIZE, 'Z'));
    Split s;
    s.rc = rt_objname_split(text.c_str(), b[0].data(), b[1].data(), b[2].data(), b[3].data(),
                            with_name ? b[4].data() : nullptr, upper_owner);
    s.db = b[0].data();
    s.server = b[1].data();
    s.owner = b[2].data();
    s.qualifier = b[3].data();
    s.name = with_name ? b[4].data() : "";
    return s;
}

// The empty parts are fillers, because expect_split stops after the code when a failure is wanted.
Split fail(int32_t rc) { return Split{rc, "", "", "", "", ""}; }

void expect_split(const std::string &text, const Split &want, bool with_name = true, int32_t upper_owner = 0)
{
    Split got = split(text, with_name, upper_owner);
    EXPECT_EQ(got.rc, want.rc) << text;
    if (want.rc != 0) return;
    EXPECT_EQ(got.db, want.db) << text;
    EXPECT_EQ(got.server, want.server) << text;
    EXPECT_EQ(got.owner, want.owner) << text;
    EXPECT_EQ(got.qualifier, want.qualifier) << text;
    EXPECT_EQ(got.name, want.name) << text;
}

TEST(ObjectNames, SplitRows)
{
    in_child({{"CLIENT_LOCALE", "en_US.8859-1"}}, [] {
        // With a name buffer, one dot separates qualifier and name, so "owner1" lands in the
        // qualifier here. The owner is filled when there are two dots, as in the next row.
        expect_split("stores@srv1:owner1.customer", {0, "stores", "srv1", "", "owner1", "customer"});
        expect_split("stores@srv1:owner1.orders.customer", {0, "stores", "srv1", "owner1", "orders", "customer"});
        // A single part, with or without a database before it, is refused when a name is wanted.
        expect_split("customer", fail(841));
        expect_split("stores:customer", fail(841));
        expect_split("owner1.customer", {0, "", "", "owner1", "customer", ""}, false);
        expect_split("stores:owner1.customer", {0, "stores", "", "", "owner1", "customer"});
        // Database, server, qualifier and name are lower-cased, while the owner keeps its case, or
        // is upper-cased when upper_owner is 1, as in the row after this one.
        expect_split("Stores@SRV1:Owner1.Orders.CUSTOMER", {0, "stores", "srv1", "Owner1", "orders", "customer"});
        expect_split("Stores@SRV1:Owner1.Orders.CUSTOMER", {0, "stores", "srv1", "OWNER1", "orders", "customer"}, true, 1);
        expect_split("  owner1 . customer  ", {0, "", "", "", "owner1", "customer"});
        // This owner is the exception to the case rule: unquoted, it comes back in lower case
        // whether upper_owner is 0 or 1.
        expect_split("VIZURURI.orders.customer", {0, "", "", "vizururi", "orders", "customer"});
        expect_split("vizururi.orders.customer", {0, "", "", "vizururi", "orders", "customer"}, true, 1);
        expect_split("_tmp.x_1$", {0, "", "", "", "_tmp", "x_1$"});
        expect_split("t.'quoted'", {0, "", "", "", "t", "'quoted'"});
        expect_split("t.f(x)", {0, "", "", "", "t", "f(x)"});
        /* Separators without parts, bad characters, bad first characters. */
        for (const char *bad : {".customer", "a..b", "a.b-c", "1abc.t", "t.1abc", "@srv:o.t", "a@b@c:o.t",
                                "x.", "a.b.c.d.e.f.g"})
            expect_split(bad, fail(841));
        /* Text left on the left of the database. */
        expect_split("a b@c:o.t", fail(201));
        // Empty text is a success with every part empty, unlike the single part "customer", which
        // is an error.
        expect_split("", {0, "", "", "", "", ""});
    });
}

TEST(ObjectNames, QuotesLimitsAndPositions)
{
    in_child({{"DELIMIDENT", "1"}, {"CLIENT_LOCALE", "en_US.8859-1"}}, [] {
        // A delimited part loses its quotes but keeps its case and blanks, and a doubled quote
        // inside it becomes one, as the next row shows.
        expect_split("owner.\"My Table\"", {0, "", "", "", "owner", "My Table"});
        expect_split("\"Own\".\"A\"\"B\".c", {0, "", "", "Own", "A\"B", "c"});
        /* One part is one part, quoted or with blanks around it. */
        expect_split("\"customer\"", fail(841));
        expect_split("  customer", fail(841));
        expect_split("\"Own\".q.t", {0, "", "", "Own", "q", "t"});
        // Here the quoting itself is wrong: text after a closing quote, a quote in the middle of a
        // part, single quotes where an owner is not expected, or a control byte inside quotes.
        // These give 201, not the 841 of a malformed sequence of parts.
        expect_split("o.\"T\" x", fail(201));
        expect_split("o.abc\"", fail(201));
        expect_split("'o'.t", fail(201));
        expect_split("db@'srv'.x.t", fail(201));
        expect_split("o.\"a\x01\"", fail(201));
        // The enclosing quotes do not count towards the 128 characters allowed. An owner has a
        // smaller limit, 32, which the last two rows of this group test on both sides.
        expect_split("owner.\"" + std::string(128, 'q') + "\"", {0, "", "", "", "owner", std::string(128, 'q')});
        expect_split("owner.\"" + std::string(129, 'q') + "\"", fail(200));
        expect_split("o." + std::string(128, 't'), {0, "", "", "", "o", std::string(128, 't')});
        expect_split("o." + std::string(129, 't'), fail(200));
        expect_split(std::string(32, 'o') + ".q.t", {0, "", "", std::string(32, 'o'), "q", "t"});
        expect_split(std::string(33, 'o') + ".q.t", fail(200));

        /* Starts and lengths in characters of the name; the quoted owner. */
        GlLocale *ctx = nullptr;
        // The parser takes a locale context as an argument, so the thread's locale is readied
        // before the context is fetched.
        ASSERT_EQ(rt_locale_ready(), 0);
        ctx = rt_thread_locale_context();
        std::vector<std::vector<char>> b(5, std::vector<char>(RT_OBJNAME_BUF_SIZE));
        char *bufs[5] = {b[0].data(), b[1].data(), b[2].data(), b[3].data(), b[4].data()};
        int32_t starts[5], lengths[5], quoted = -1;
        ASSERT_EQ(rt_objname_parse(ctx, "stores@srv1:owner1.customer", 0, bufs, starts, lengths, &quoted), 0);
        // In "stores@srv1:owner1.customer" the '@' is at 6, the ':' at 11 and the '.' at 18, so
        // the parts start at 0, 7, 12 and 19. Index 2 is the owner, which is absent here: start -1
        // and length 0.
        const int32_t want_starts[5] = {0, 7, -1, 12, 19}, want_lengths[5] = {6, 4, 0, 6, 8};
        for (int i = 0; i < 5; i++) {
            EXPECT_EQ(starts[i], want_starts[i]) << i;
            EXPECT_EQ(lengths[i], want_lengths[i]) << i;
        }
        EXPECT_EQ(quoted, 0);
        // Quotes turn off the special treatment of this owner, so it stays in upper case. The
        // start of 1 points past the opening quote, and the length of 8 leaves both quotes out.
        ASSERT_EQ(rt_objname_parse(ctx, "'VIZURURI'.orders.customer", 1, bufs, starts, lengths, &quoted), 0);
        EXPECT_STREQ(bufs[RT_ON_OWNER], "VIZURURI");
        EXPECT_EQ(quoted, 1);
        EXPECT_EQ(starts[RT_ON_OWNER], 1);
        EXPECT_EQ(lengths[RT_ON_OWNER], 8);
        // A doubled single quote in an owner is refused, although a doubled double quote is
        // accepted under DELIMIDENT. Null is passed for the three optional results.
        ASSERT_EQ(rt_objname_parse(ctx, "'O''x'.q.t", 0, bufs, nullptr, nullptr, nullptr), RT_ON_EQUOTE);
        EXPECT_EQ(rt_objname_parse(nullptr, "a.b", 0, bufs, starts, lengths, &quoted), RT_ON_ECONVERT);
        EXPECT_EQ(rt_objname_parse(ctx, std::string(300, 'a').c_str(), 0, bufs, starts, lengths, &quoted),
                  RT_ON_ECONVERT);
    });
    /* Without DELIMIDENT only the owner may be in double quotes, and a
    ** doubled quote is refused. */
    in_child({{"CLIENT_LOCALE", "en_US.8859-1"}}, [] {
        expect_split("o.\"T\"", fail(201));
        expect_split("\"Own\".q.t", {0, "", "", "Own", "q", "t"});
        expect_split("\"O\"\"n\".q.t", fail(841));
    });
}

TEST(ObjectNames, MultibyteNamesInUtf8)
{
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}, {"DELIMIDENT", "y"}}, [] {
        // Lower-casing works on whole characters: \xc3\x9c becomes \xc3\xbc in the database name,
        // while the owner keeps its upper-case letter. The literals are split where the next
        // letter would be read as a hex digit.
        expect_split("B\xc3\x9c" "CHER@srv:M\xc3\x9cLLER.Kunden.Stra\xc3\x9f" "e",
                     {0, "b\xc3\xbc" "cher", "srv", "M\xc3\x9cLLER", "kunden", "stra\xc3\x9f" "e"});
        expect_split("m\xc3\xbcller.t", {0, "", "", "", "m\xc3\xbcller", "t"}, true, 0);
        expect_split("o.\xe6\x97\xa5\xe6\x9c\xac", {0, "", "", "", "o", "\xe6\x97\xa5\xe6\x9c\xac"});
        /* 128 two-byte characters are one part; 129 are too many. */
        std::string part;
        // The part is 256 bytes long and still accepted, so the limit and the buffers have to be
        // reckoned in characters, not bytes.
        for (int i = 0; i < 128; i++) part += "\xc3\xa9";
        expect_split("o." + part, {0, "", "", "", "o", part});
        expect_split("o." + part + "\xc3\xa9", fail(200));
        /* A byte that is no UTF-8 character. */
        expect_split("o.\xff", fail(-9601));
    });
}

/* ---- shortening ---- */

TEST(Shorten, SingleByte)
{
    in_child({{"CLIENT_LOCALE", "en_US.8859-1"}}, [] {
        struct Case {
            std::string name;
            int32_t size, long_form;
            std::string out;
            int32_t at;
        };
        // The short form holds 8 bytes and the long form 18, with '+' as the last byte when
        // something was cut. Trailing blanks go first, so "abcdefgh" with three blanks is not
        // marked as cut. With a size of 5 the name is cut to 4 bytes plus the terminator and gets
        // no '+'. The last column is the returned length.
        const std::vector<Case> cases = {
            {"abcdefghij", 64, 0, "abcdefg+", 8},    {"abcdefgh", 64, 0, "abcdefgh", 8},
            {"abcdefghijkl", 64, 0, "abcdefg+", 8},  {"abc     ", 64, 0, "abc", 3},
            {"abcdefgh   ", 64, 0, "abcdefgh", 8},   {std::string(20, 'x'), 64, 1, std::string(17, 'x') + "+", 18},
            {std::string(18, 'x'), 64, 1, std::string(18, 'x'), 18}, {"abcdefghij", 5, 0, "abcd", 4},
            {"", 64, 0, "", 0},
        };
        for (const Case &c : cases) {
            std::vector<char> buf(c.name.begin(), c.name.end());
            // The buffer holds the whole name even when the size passed is smaller, so
            // "abcdefghij" has 11 bytes here while the routine is told 5.
            buf.resize(std::max<size_t>((size_t)c.size, c.name.size() + 1), '\0');
            EXPECT_EQ(rt_name_shorten(buf.data(), c.size, c.long_form), c.at) << c.name;
            EXPECT_EQ(std::string(buf.data()), c.out) << c.name;
        }
        EXPECT_EQ(rt_name_shorten(nullptr, 10, 0), -1);
        // With a size of 0 there is no room even for a terminator, so the call must fail and leave
        // the byte alone.
        char one[1] = {'x'};
        EXPECT_EQ(rt_name_shorten(one, 0, 0), -1);
        EXPECT_EQ(one[0], 'x');
    });
}

TEST(Shorten, Multibyte)
{
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}}, [] {
        struct Case {
            std::string name, out;
        };
        // Bytes decide whether a name is cut, characters decide where. "\xc3\xa4" "bcdefghij" has
        // 11 bytes, keeps its first 7 characters and gets '+' in place of the eighth, which makes
        // 9 bytes. Three three-byte characters are 9 bytes, so the third one gives way to '+'.
        const std::vector<Case> cases = {
            /* 6 characters in 12 bytes: over 8 bytes, so the last one goes. */
            {"\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3\xb6\xc3\xbc", "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3\xb6+"},
            {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "\xe6\x97\xa5\xe6\x9c\xac+"},
            {"\xc3\xa4" "bcdefghij", "\xc3\xa4" "bcdefg+"},
            {"\xc3\xa4" "bc", "\xc3\xa4" "bc"},
            /* An invalid byte ends the walk; the last whole character gives way. */
            {"abc\xff" "defghij", "ab+"},
            {"\xff" "abcdefghij", "+"},
        };
        for (const Case &c : cases) {
            std::vector<char> buf(c.name.begin(), c.name.end());
            buf.push_back('\0');
            int32_t at = rt_name_shorten(buf.data(), (int32_t)buf.size(), 0);
            EXPECT_EQ(std::string(buf.data()), c.out) << c.name;
            // The returned position counts bytes, also when the name holds multibyte characters.
            EXPECT_EQ(at, (int32_t)c.out.size()) << c.name;
        }
    });
}

TEST(Shorten, Owner)
{
    in_child({{"CLIENT_LOCALE", "en_US.8859-1"}}, [] {
        struct Case {
            std::string name, out;
            int32_t rc;
        };
        // The owner is shortened in place by the 8-byte rule, and the text after it closes up:
        // "verylongowner" becomes "verylon+" and ".customer" follows directly. A name with no
        // owner succeeds unchanged, although the splitter refuses it, and a malformed name gives
        // 841 and is left as it was.
        const std::vector<Case> cases = {
            {"stores@srv1:verylongowner.customer", "stores@srv1:verylon+.customer", 0},
            {"verylongowner.customer", "verylon+.customer", 0},
            {"owner1.customer", "owner1.customer", 0},
            {"srv1:owner1.customer", "srv1:owner1.customer", 0},
            {"customer", "customer", 0},
            {"a..b", "a..b", 841},
        };
        for (const Case &c : cases) {
            std::vector<char> buf(c.name.begin(), c.name.end());
            buf.push_back('\0');
            EXPECT_EQ(rt_objname_shorten_owner(buf.data()), c.rc) << c.name;
            EXPECT_EQ(std::string(buf.data()), c.out) << c.name;
        }
    });
}

/* ---- case ---- */

TEST(Case, DownshiftUpshiftAndAscii)
{
    in_child({{"CLIENT_LOCALE", "en_US.8859-1"}}, [] {
        // In this code set the two accented letters are \xc4 and \xd6 in upper case and \xe4 and
        // \xf6 in lower case, so the text changes in place without changing its length.
        char text[] = "ABC def \xc4\xd6";
        EXPECT_EQ(rt_downshift(text), 0);
        EXPECT_STREQ(text, "abc def \xe4\xf6");
        EXPECT_EQ(rt_util_error, 0);
        EXPECT_EQ(rt_upshift(text), 0);
        EXPECT_STREQ(text, "ABC DEF \xc4\xd6");
        // A null text returns -1 and leaves the reason in rt_util_error, which a successful call
        // has at 0.
        EXPECT_EQ(rt_downshift(nullptr), -1);
        EXPECT_EQ(rt_util_error, RT_ENV_NONAME);
        EXPECT_EQ(rt_upshift(nullptr), -1);
        EXPECT_EQ(rt_util_error, RT_ENV_NONAME);
        char other[] = "XY";
        // This variant works on the thread state it is handed, and refuses a null one.
        EXPECT_EQ(rt_downshift_state(other, rt_thread_state()), 0);
        EXPECT_STREQ(other, "xy");
        EXPECT_EQ(rt_downshift_state(other, nullptr), -1);
    });
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}}, [] {
        char text[] = "\xc3\x9c" "BER";
        EXPECT_EQ(rt_downshift(text), 0);
        EXPECT_STREQ(text, "\xc3\xbc" "ber");
    });
    // These two routines are checked without a locale because they shift ASCII letters alone. 'A'
    // (65) becomes 97, while 0xc4, the value -1 and the out-of-range 256 come back unchanged.
    for (int32_t c = -1; c <= 256; c++) {
        int32_t lower = c >= 'A' && c <= 'Z' ? c + 32 : c;
        int32_t up = c >= 'a' && c <= 'z' ? c - 32 : c;
        EXPECT_EQ(rt_c_tolower(c), lower) << c;
        EXPECT_EQ(rt_c_toupper(c), up) << c;
    }
}

/* ---- DBAPICODE ---- */

/* A product directory of the test's own: the real locale objects, and the
** message directory of the default language for the DBAPICODE files. */
class Dbapicode : public ::testing::Test {
  protected:
    trvtest::TempDir dir;
    std::string msgdir;

    void SetUp() override
    {
        // The product directory variable will point at the temp directory, so the locale objects
        // must be reachable from there or the locale could not be loaded.
        ASSERT_EQ(symlink((trvtest::product_dir() + "/roz").c_str(), dir.file("roz").c_str()), 0);
        // in_child removes the language and locale variables, so the search for the file ends in
        // the directory of the default language.
        msgdir = dir.path() + "/msg/en_us/04E4";
        ASSERT_EQ(system(("mkdir -p '" + msgdir + "'").c_str()), 0);
    }

    /* The file: magic, incoming (byte ^ 0x20 for letters, else itself),
    ** outgoing ('a' to 'b', else itself), cut or padded to size. */
    static std::string table_file(size_t size, const std::string &magic = RT_DBAPICODE_MAGIC)
    {
        std::string f = magic;
        // Flipping bit 0x20 swaps the case of an ASCII letter: 'H' (0x48) becomes 'h' (0x68). The
        // two tables differ on purpose, so a routine that used the wrong one would give a visibly
        // different text.
        for (int i = 0; i < 256; i++) f += (char)(isalpha(i) ? i ^ 0x20 : i);
        for (int i = 0; i < 256; i++) f += (char)(i == 'a' ? 'b' : i);
        // A size below the full length cuts off the end of the tables, and a larger one adds bytes
        // of 0x7f after them.
        f.resize(size, '\x7f');
        return f;
    }

    void run(const std::string &dbapicode, const std::function<void()> &body)
    {
        std::map<std::string, std::string> env = {{"DIZUROZAVOR", dir.path()}};
        // An empty name leaves DBAPICODE unset, which is a case of its own and not the same as
        // setting it to an empty value.
        if (!dbapicode.empty()) env["DBAPICODE"] = dbapicode;
        in_child(env, body);
    }
};

TEST_F(Dbapicode, TranslatesBothWays)
{
    trvtest::write_file(msgdir + "/app.tbl", table_file(RT_DBAPICODE_FILE_SIZE));
    run("app.tbl", [] {
        char out[16];
        // The filler makes a missing terminator visible, since the comparison would then run on
        // into the 'Z' bytes.
        memset(out, 'Z', sizeof out);
        EXPECT_EQ(dbapicode_to_db("aaa", out, 3), 0); /* loaded on first use */
        EXPECT_STREQ(out, "bbb");
        EXPECT_EQ(dbapicode_from_db("Hello, 1", out, 8), 0);
        EXPECT_STREQ(out, "hELLO, 1");
        /* In place, and bytes past the length untouched. */
        char text[] = "abcabc";
        // The terminator goes into the byte after the length, so "abcabc" becomes "bbc", a zero
        // byte over the second 'a', and then the old "bc". The output therefore needs one byte
        // more than the length passed.
        EXPECT_EQ(dbapicode_to_db(text, text, 3), 0);
        EXPECT_EQ(std::string(text, 6), std::string("bbc\0bc", 6));
        EXPECT_EQ(dbapicode_load(), 0);
        EXPECT_EQ(*rt_sqlcode(), 0);
        EXPECT_EQ(dbapicode_to_db(nullptr, out, 1), -1);
        EXPECT_EQ(dbapicode_to_db("a", out, -1), -1);
        uint8_t table[256];
        // The table maps each byte to 255 less its value, so 0 and 0xff change places. The input
        // begins with a zero byte and has no terminator, which shows that the routine goes by the
        // length alone.
        for (int i = 0; i < 256; i++) table[i] = (uint8_t)(255 - i);
        char raw[3] = {'\0', (char)0xff, 'A'};
        rt_translate_bytes(raw, 3, out, table);
        EXPECT_EQ((uint8_t)out[0], 255);
        EXPECT_EQ((uint8_t)out[1], 0);
        EXPECT_EQ((uint8_t)out[2], 255 - 'A');
        EXPECT_EQ(out[3], '\0');
    });
}

TEST_F(Dbapicode, FailuresAreRecordedAndLoadNothing)
{
    struct Case {
        const char *name; /* DBAPICODE; "" unset */
        std::string file; /* written as msg/en_us/04E4/<name> unless empty */
        int32_t code;
    };
    // An unset name or a file that the search does not find gives -461. A file that is found but
    // has a wrong magic, or is too short for the magic or for both tables, gives -33502, even when
    // a single byte is missing.
    const std::vector<Case> cases = {
        {"", "", -461},
        {"missing.tbl", "", -461},
        {"magic.tbl", table_file(RT_DBAPICODE_FILE_SIZE, "crtc01"), -33502},
        {"nomagic.tbl", "crt", -33502},
        {"short.tbl", table_file(300), -33502},
        {"almost.tbl", table_file(RT_DBAPICODE_FILE_SIZE - 1), -33502},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.file.empty()) trvtest::write_file(msgdir + "/" + c.name, c.file);
        run(c.name, [&] {
            EXPECT_EQ(dbapicode_load(), -1);
            EXPECT_EQ(*rt_sqlcode(), c.code);
            EXPECT_STREQ(rt_sqlstate(), "QV001");
            // The translations must fail too, instead of copying the text untranslated, and the
            // code of the failed load must still be there afterwards.
            char out[8] = "zzz";
            EXPECT_EQ(dbapicode_to_db("aaa", out, 3), -1);
            EXPECT_EQ(dbapicode_from_db("aaa", out, 3), -1);
            EXPECT_EQ(*rt_sqlcode(), c.code);
        });
    }
}

TEST_F(Dbapicode, LongerFileAcceptedAndAFailedReloadKeepsTheTables)
{
    trvtest::write_file(msgdir + "/long.tbl", table_file(600));
    trvtest::write_file(msgdir + "/short.tbl", table_file(300));
    run("long.tbl", [&] {
        char out[8];
        EXPECT_EQ(dbapicode_load(), 0);
        EXPECT_EQ(dbapicode_to_db("a", out, 1), 0);
        EXPECT_STREQ(out, "b");
        /* The file shrinks: the reload is refused, the old tables stay. */
        trvtest::write_file(msgdir + "/long.tbl", table_file(300));
        // 300 bytes cannot hold two tables of 256, so this load fails. The translation after it
        // still gives "b", so a new file has to be checked in full before it replaces the tables
        // in use.
        EXPECT_EQ(dbapicode_load(), -1);
        EXPECT_EQ(*rt_sqlcode(), -33502);
        EXPECT_EQ(dbapicode_to_db("a", out, 1), 0);
        EXPECT_STREQ(out, "b");
    });
}

TEST_F(Dbapicode, FirstUseByTwoThreadsAtOnce)
{
    trvtest::write_file(msgdir + "/app.tbl", table_file(RT_DBAPICODE_FILE_SIZE));
    run("app.tbl", [] {
        // The latch holds each thread until both have arrived, so that their first calls, which
        // load the tables, overlap as far as possible.
        std::latch start(2);
        std::string got[2];
        auto work = [&](int i) {
            char out[8] = {0};
            start.arrive_and_wait();
            int32_t rc = dbapicode_to_db("aa", out, 2);
            // Each thread writes its own element, so no lock is needed. The string joins the
            // return code and the text: "0bb" is code 0 followed by "bb".
            got[i] = std::to_string(rc) + out;
        };
        std::thread a(work, 0), b(work, 1);
        a.join();
        b.join();
        EXPECT_EQ(got[0], "0bb");
        EXPECT_EQ(got[1], "0bb");
    });
}

TEST_F(Dbapicode, AFileThatCannotBeOpened)
{
    /* A directory of that name passes the readable test of the search. */
    ASSERT_EQ(mkdir((msgdir + "/dir.tbl").c_str(), 0755), 0);
    run("dir.tbl", [] {
        EXPECT_EQ(dbapicode_load(), -1);
        int32_t code = *rt_sqlcode();
        // A file that is found but cannot be opened has its own code, apart from -461 for one not
        // found and -33502 for bad contents.
        EXPECT_EQ(code, -33501);
        EXPECT_STREQ(rt_sqlstate(), "QV001");
    });
}

} // namespace
