/*
** The engines' dialect through the test server's core: each text of a
** table of cases run in one session, its answer's sqlcode compared, then
** the rows it wrote read through the SQLite C API; error offsets mapped
** back into the client's text; the rewrite alone on texts with comments,
** quotes and names.
*/
#include "tools/testlisten/tests/tl_core_fixture.h"

#include "tools/testlisten/tl_dialect.h"
#include "testsupport/test_db_open.h"

namespace
{

class TlDialectCore : public TlCore
{
};

/* The dialect's forms, in one session on database d1 (no logging), with
** database other beside it. */
TEST_F(TlDialectCore, DialectCases)
{
    serve({exec_text("create database other"), exec_text("create table t2 (a integer)")});
    std::string long_name(129, 'x');
    const TextCase cases[] = {
        {"create database d1", 0},
        {"create table t (a integer, s char(10))", 0},
        {"create table copy (a integer, s char(10))", 0},
        /* double quotes are strings without DELIMIDENT */
        {"insert into t values (3, \"it's\")", 0},
        {"insert into t values (1, 'one')", 0},
        {"insert into t values (2, \"say \"\"hi\"\"\")", 0},
        {"insert into t values (2, 'two')", 0},
        /* comments and directives go first */
        {"insert into copy select {+AVOID_FULL(t)} a, s -- the rest\n from t /* all */ where a = 1", 0},
        /* FIRST n with ORDER BY; UNIQUE */
        {"insert into copy select first 2 a, 'first' from t order by a desc", 0},
        {"insert into copy select unique a, 'unique' from t where a = 2", 0},
        {"insert into copy select count(distinct(a)), 'distinct' from t", 0},
        /* names: the current database, an owner (the table's, compared without
        ** case), another database, a server */
        {"insert into d1:copy values (10, 'db')", 0},
        {"insert into d1:\"tester\".copy values (11, 'owner')", 0},
        {"insert into d1@trv_tl:copy values (12, 'server')", 0},
        {"insert into d1@TRV_TL:\"TESTER\".copy values (13, 'SERVER')", 0},
        {"insert into other:t2 values (20)", 0},
        {"insert into other@trv_tl:\"tester\".t2 select first 1 a from d1:t order by a", 0},
        {"insert into other@elsewhere:t2 values (21)", -554},
        {"insert into nothere:t2 values (22)", -329},
        /* functions */
        {"insert into copy select trunc(17/5), 'trunc' from t where a = 1", 0},
        {"insert into copy select trunc(-1789, -2), 'trunc2' from t where a = 1", 0},
        {"insert into copy select nvl(NULL, 7) + mod(17, 5), 'nvl mod' from t where a = 1", 0},
        {"insert into copy select bitval(6, 2) + other:bitval(7, 1), 'bitval' from t where a = 1", 0},
        {"insert into copy select (4294967295 * 3) + 7, 'int8' from t where a = 1", 0},
        /* CREATE INDEX: DISTINCT, CLUSTER, storage clauses */
        {"create distinct cluster index ix1 on d1:\"tester\".t (a desc, s) using btree fillfactor 90 in dbs1 extent "
         "size 16 next size 16",
         0},
        {"create index ix1 on t (s)", -316},
        /* the SET statements that change nothing */
        {"set explain on", 0},
        {"SET PDQPRIORITY OFF", 0},
        {"SET ISOLATION TO DIRTY READ", -256},
    };
    std::vector<Bytes> requests;
    for (const TextCase &c : cases) requests.push_back(exec_text(c.text));
    requests.push_back(exec_text("insert into " + long_name + ":t2 values (1)"));
    auto r = serve(requests);
    ASSERT_EQ(r.size(), requests.size());
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
        EXPECT_EQ(answer_code(r[i]), cases[i].sqlcode) << cases[i].text << "\n" << testing::PrintToString(r[i]);
    EXPECT_EQ(answer_code(r.back()), -354) << "a database name longer than 128 bytes";
    EXPECT_EQ(r[17], error13(-554, 0, 12, "testlisten serves only @trv_tl") + END);

    EXPECT_EQ(rows_of(db_path("d1"), "SELECT a, s FROM t ORDER BY rowid"),
              (std::vector<std::string>{"3|it's", "1|one", "2|say \"hi\"", "2|two"}));
    EXPECT_EQ(rows_of(db_path("d1"), "SELECT a, s FROM copy ORDER BY rowid"),
              (std::vector<std::string>{"1|one", "3|first", "2|first", "2|unique", "3|distinct", "10|db", "11|owner",
                                        "12|server", "13|SERVER", "3|trunc", "-1700|trunc2", "9|nvl mod",
                                        "2|bitval", "12884901892|int8"}));
    EXPECT_EQ(rows_of(db_path("other"), "SELECT a FROM t2 ORDER BY rowid"), (std::vector<std::string>{"20", "1"}));
    EXPECT_EQ(rows_of(db_path("d1"), "SELECT name FROM sqlite_master WHERE type = 'index' AND sql LIKE '%unique%'"
                                     " AND sql LIKE '%desc%'"),
              (std::vector<std::string>{"ix1"}));
    /* a logged database takes SET ISOLATION */
    auto l = serve({exec_text("create database lg with log"), exec_text("set isolation to committed read")});
    EXPECT_EQ(l[1], done() + END);
}

/* '/' is this system's exact quotient whatever its operands' places in
** the expression (precedence, signs, parentheses, CASE, functions,
** qualified columns): integers and DECIMALs divide as the client
** library's DECIMAL does (16 digit pairs), an exact integer quotient stays an integer (so trunc(x / n)
** compares with an integer), and a zero divisor is -1202 for every kind
** of operand, never NULL. */
TEST_F(TlDialectCore, ExactQuotientsAndDivisionByZero)
{
    const TextCase cases[] = {
        {"create database dq", 0},
        {"create table n (a integer, b int8, d decimal(32))", 0},
        {"create table r (k char(12), v varchar(60))", 0},
        {"insert into n values (7, 123456789012345678, 2.5)", 0},
        {"insert into r select 'exact', b / 2 from n", 0},
        {"insert into r select 'long', b / 7 from n", 0},
        {"insert into r select 'half', a / 2 from n", 0},
        {"insert into r select 'prec', 1 + 6 / 4 - 2 from n", 0},
        {"insert into r select 'sign', 10 - -4 / 2 from n", 0},
        {"insert into r select 'paren', 2 * (a / 2) from n", 0},
        {"insert into r select 'case', case when a > 0 then 9 else 1 end / 2 from n", 0},
        {"insert into r select 'func', nvl(NULL, 8) / mod(a, 4) from n", 0},
        {"insert into r select 'qual', n.a / 2 / n.a from n", 0},
        {"insert into r select 'decimal', d / 3 from n", 0},
        {"insert into r select 'trunc', trunc(b / 1048576) from n where trunc(b / 1048576) = 117737568867", 0},
        {"insert into r select 'null', NULL / 0 from n", 0},
        {"insert into r select 'zero', a / 0 from n", -1202},
        {"insert into r select 'zeror', 1.5 / 0 from n", -1202},
        {"insert into r select 'zerod', d / (a - 7) from n", -1202},
        {"update n set a = a / 0", -1202},
        {"insert into r select 'modz', mod(a, 0) from n", -1202},
        {"insert into r select 'modzr', mod(1.5, 0.0) from n", -1202},
        {"insert into r select 'modn', mod(NULL, 0) from n", 0},
    };
    std::vector<Bytes> requests;
    for (const TextCase &c : cases) requests.push_back(exec_text(c.text));
    auto r = serve(requests);
    ASSERT_EQ(r.size(), requests.size());
    for (size_t i = 0; i < r.size(); i++)
        EXPECT_EQ(answer_code(r[i]), cases[i].sqlcode) << cases[i].text << "\n" << testing::PrintToString(r[i]);
    EXPECT_EQ(rows_of(db_path("dq"), "SELECT trim(k), quote(v) FROM r ORDER BY rowid"),
              (std::vector<std::string>{"exact|'61728394506172839'", "long|'17636684144620811.14285714285714'",
                                        "half|'3.5'", "prec|'0.5'", "sign|'12'", "paren|'7.0'", "case|'4.5'",
                                        "func|'2.666666666666666666666666666667'", "qual|'0.5'",
                                        "decimal|'0.83333333333333333333333333333333'", "trunc|'117737568867'",
                                        "null|NULL", "modn|NULL"}));
    EXPECT_EQ(one_value(db_path("dq"), "SELECT a FROM n"), "7") << "a failing UPDATE changes nothing";
}

/* '/' between integers is this system's quotient (a DECIMAL), not
** SQLite's truncating one; a value past its described integer type, as the
** REAL SQLite makes of an INT8 overflow, is the type's range error, never
** a wrong number. */
TEST_F(TlDialectCore, IntegerQuotientAndRangeErrors)
{
    auto singleton = [](const std::string &text) { return prepare(text) + s16(49) + s16(16) + s16(11) + END; };
    const TextCase cases[] = {
        {"create database q", 0},
        {"create table n (a integer, b int8, c bigint)", 0},
        {"create table r (k char(10), d decimal(20,4))", 0},
        {"insert into n values (7, 9223372036854775807, 9223372036854775807)", 0},
        {"insert into r select 'half', a / 2 from n", 0},
        {"insert into r select 'third', 1 / 3 from n", 0},
        {"insert into r select 'chain', a * 3 / 2 / 7 from n", 0},
        {"insert into r select 'trunc', trunc(1048576 / 1048575) from n", 0},
        {"insert into r select 'decimal', 7.0 / 2 from n", 0},
    };
    std::vector<Bytes> requests;
    for (const TextCase &c : cases) requests.push_back(exec_text(c.text));
    const TextCase selects[] = {
        {"select b + 1 from n", -1284},
        {"select c * 2 from n", -1284},
        {"select -b - 2 from n", -1284},
        {"select a * 1000000000 from n", -1215},
        {"select 4294967295 * a from n", 0},
        {"select b - 1 from n", 0},
    };
    for (const TextCase &c : selects) requests.push_back(singleton(c.text));
    auto r = serve(requests);
    ASSERT_EQ(r.size(), requests.size());
    size_t k = 0;
    for (const TextCase &c : cases) EXPECT_EQ(answer_code(r[k++]), c.sqlcode) << c.text;
    for (const TextCase &c : selects) {
        const Bytes &got = r[k++];
        int code = got.size() >= 4 && got[1] == 14 ? 0 : answer_code(got);
        EXPECT_EQ(code, c.sqlcode) << c.text << "\n" << testing::PrintToString(got);
    }
    EXPECT_EQ(rows_of(db_path("q"), "SELECT k, d FROM r ORDER BY rowid"),
              (std::vector<std::string>{"half|3.5", "third|0.33333333333333333333333333333333", "chain|1.5",
                                        "trunc|1", "decimal|3.5"}))
        << "the quotients as SQLite stores what INSERT ... SELECT computes";
}

TEST_F(TlDialectCore, DelimidentQuotesIdentifiers)
{
    testlisten::TlSession session(cfg_);
    session.user = "tester";
    session.env.emplace_back("DELIMIDENT", "y");
    auto r = on(session, {exec_text("create database q"), exec_text("create table \"Mixed\" (\"Col\" integer, s char(4))"),
                          exec_text("insert into \"Mixed\" values (1, 'x')"),
                          exec_text("insert into \"Mixed\" (\"Col\", s) values (2, \"y\")"),
                          exec_text("insert into q:\"tester\".\"Mixed\" values (3, 'z')")});
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[2], done(0, 1, 1) + END);
    EXPECT_EQ(answer_code(r[3]), -217) << "\"y\" is an identifier here";
    EXPECT_EQ(r[4], done(0, 1, 2) + END);
    EXPECT_EQ(rows_of(db_path("q"), "SELECT \"Col\", s FROM \"Mixed\" ORDER BY rowid"),
              (std::vector<std::string>{"1|x", "3|z"}));
}

/* SQLite's error offsets come back as offsets in the client's text, past
** comments, dropped prefixes and rewritten quotes. */
TEST_F(TlDialectCore, ErrorOffsetsAreTheClients)
{
    const std::string texts[] = {
        "select first 1 {+FULL(t)} \"a\", zz from d1:\"tester\".t",
        "select /* x */ a from t where zz = \"it''s\"",
        "select unique a, s from t where zz = 1",
    };
    std::vector<Bytes> requests = {exec_text("create database d1"), exec_text("create table t (a integer, s char(1))")};
    for (const std::string &t : texts) requests.push_back(exec_text(t));
    auto r = serve(requests);
    ASSERT_EQ(r.size(), requests.size());
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(r[i + 2], error13(-217, 0, (int)texts[i].find("zz"), "zz") + END) << texts[i];
}

/* The rewrite alone: the SQLite text and every offset's map. */
TEST(TlDialect, RewriteAndMap)
{
    struct {
        const char *in;
        bool delimident;
        const char *out;
    } cases[] = {
        {"select first 3 a from t order by a", false, "select a from t order by a limit 3"},
        {"select a from (select first 2 a from t) x", false, "select a from (select a from t limit 2 ) x"},
        {"SELECT UNIQUE A FROM T", false, "select distinct a from t"},
        {"select \"x\" from \"own\".t", false, "select 'x' from t"},
        {"select \"x\" from \"own\".t", true, "select \"x\" from t"},
        {"select {+AVOID_FULL(t)} a --c\n from d1:t", false, "select a from t"},
        {"select a from other@trv_tl:\"o\".t, d1:u where other:bitval(a, 1) = 1", false,
         "select a from \"other\".t, u where bitval(a, 1) = 1"},
        {"create distinct index i on t (a) in dbs1", false, "create unique index i on t (a)"},
    };
    for (const auto &c : cases) {
        testlisten::TlStatementText st;
        ASSERT_EQ(testlisten::tl_classify(c.in, &st, c.delimident).sqlcode, 0) << c.in;
        testlisten::TlDialect d;
        d.delimident = c.delimident;
        d.dbname = "d1";
        d.server = "trv_tl";
        ASSERT_EQ(testlisten::tl_dialect_rewrite(c.in, d, &st).sqlcode, 0) << c.in;
        EXPECT_EQ(st.sql, c.out) << c.in;
        /* every offset maps inside the client's text */
        for (size_t k = 0; k <= st.sql.size(); k++) {
            int32_t o = testlisten::tl_client_offset(st, (int32_t)k);
            EXPECT_GE(o, 0);
            EXPECT_LE((size_t)o, strlen(c.in));
        }
    }
}

/* sqlerrd[5] is 32 bits: a rowid past them is reported as 0. */
TEST_F(TlDialectCore, RowidPastThirtyTwoBitsIsReportedAsNone)
{
    serve({exec_text("create database big"), exec_text("create table t (a integer)")});
    sqlite3 *db = nullptr;
    ASSERT_EQ(test_db_open(db_path("big").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO t(rowid, a) VALUES (2147483646, 0)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    auto r = serve({exec_text("database big"), exec_text("insert into t values (1)"),
                    exec_text("insert into t values (2)")});
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1], done(0, 1, 2147483647) + END);
    EXPECT_EQ(r[2], done(0, 1, 0) + END) << "rowid 2^31 does not fit";
}

} // namespace
