/*
** The name rule of the engine's SQL texts, with DELIMIDENT unset and set:
** what each name becomes, and that each accepted text runs on the test
** server and leaves the table or row it names in the database file.
*/
#include "kesprit/morvist/tablerestore/tests/mvu_sql_fixture.h"

#include "kesprit/morvist/tablerestore/mvu_sqlname.h"
#include "kesprit/morvist/tablerestore/mvu_sqlopt.h"
#include "sqlclient/core/rt_env.h"

namespace
{

using namespace mvusql;

struct IdentCase {
    std::string name;
    const char *plain;     /* without DELIMIDENT: the spliced text, or null (refused) */
    const char *delimited; /* with DELIMIDENT */
    bool run = true;       /* the test server's dialect takes the text */
};

/* The storage spaces the server lists in sysdbspaces for the space-name
** cases: every name the rule takes, dotted ones and the longest included. */
std::string listed_spaces()
{
    return "rootdbs,data.space_1," + std::string(63, 'a') + "." + std::string(64, 'b') + "," + std::string(128, 's') +
           ",Space.X,x.1,sl.10";
}

class Names : public MvuSql
{
  public:
    std::vector<std::string> server_options() override { return {"-s", listed_spaces()}; }
    /* A new connection to dizazevo: the server takes DELIMIDENT from the
    ** session's environment at CONNECT. */
    void connect()
    {
        ll_disconnect_all();
        ll_conn_t *slot = nullptr;
        int32_t code = 0;
        ASSERT_EQ(ll_connection_add(nullptr, "dizazevo", &slot, &code), 0) << log();
    }
    void run_idents(bool delimident)
    {
        ASSERT_NO_FATAL_FAILURE(connect());
        std::string n128(128, 'n'), n129(129, 'n');
        std::string q128 = "\"" + std::string(127, 'N') + "\"";
        const IdentCase cases[] = {
            {"plain_1", "plain_1", "plain_1"},
            {"Upper", "Upper", "Upper"},
            {"a b", nullptr, "\"a b\""},
            {"a\"b", nullptr, "\"a\"\"b\""},
            {"table", "table", "table", false},
            {n128, n128.c_str(), n128.c_str()},
            {n129, nullptr, nullptr},
            {"", nullptr, nullptr},
            {"x;drop", nullptr, "\"x;drop\""},
            {"trail ", nullptr, nullptr},
        };
        const std::string count = "select count(*) from sqlite_master where type = 'table'";
        int base = atoi(rows("dizazevo", count).c_str());
        int made = 0;
        for (const auto &c : cases) {
            char out[MVU_SQL_IDENT_SIZE];
            const char *want = delimident ? c.delimited : c.plain;
            size_t before = count_in_log("for an SQL statement");
            int rc = mvu_sql_ident(c.name.c_str(), out);
            if (want == nullptr) {
                EXPECT_EQ(rc, -1) << c.name;
                EXPECT_STREQ(out, "") << c.name;
                EXPECT_EQ(count_in_log("Invalid name [" + c.name + "] for an SQL statement"), 1u) << c.name;
                continue;
            }
            ASSERT_EQ(rc, 0) << c.name;
            EXPECT_STREQ(out, want) << c.name;
            EXPECT_EQ(count_in_log("for an SQL statement"), before) << c.name;
            /* The runtime sends DELIMIDENT among the CONNECT's session
            ** settings, so the test server reads a delimited name as one. */
            if (!c.run) continue;
            /* The text runs, and the table it names holds the row. */
            std::string table = std::string(out);
            ASSERT_NO_FATAL_FAILURE(exec("create table " + table + " (a integer)"));
            ASSERT_NO_FATAL_FAILURE(exec("insert into " + table + " values (" + std::to_string(++made) + ")"));
            EXPECT_EQ(rows("dizazevo", count), std::to_string(base + made)) << c.name;
            /* SQLite reads the spliced name as the same table. */
            EXPECT_EQ(rows("dizazevo", "select a from " + table), std::to_string(made)) << c.name;
        }
    }
};

TEST_F(Names, IdentWithoutDelimident) { run_idents(false); }

/* DELIMIDENT set before the first connection of the process. */
class NamesDelimited : public Names
{
  public:
    bool delimident() override { return true; }
};

TEST_F(NamesDelimited, Ident)
{
    ASSERT_EQ(mvu_sql_delimident(), 1);
    run_idents(true);
}

struct LiteralCase {
    const char *text;
    int kind;
    const char *plain;
    const char *delimited;
};

TEST_F(Names, Literals)
{
    const LiteralCase cases[] = {
        {"fred", MVU_SQL_LIT_VALUE, "\"fred\"", "'fred'"},
        {"fr\"ed", MVU_SQL_LIT_VALUE, "\"fr\"\"ed\"", "'fr\"ed'"},
        {"fr'ed", MVU_SQL_LIT_VALUE, "\"fr'ed\"", "'fr''ed'"},
        {"fr\"ed", MVU_SQL_LIT_OWNER, "\"fr\"\"ed\"", "\"fr\"\"ed\""},
        {"", MVU_SQL_LIT_VALUE, "\"\"", "''"},
    };
    for (int pass = 0; pass < 2; pass++) {
        std::unique_ptr<trvtest::EnvVar> d;
        if (pass == 1) d = std::make_unique<trvtest::EnvVar>("DELIMIDENT", "y");
        ASSERT_NO_FATAL_FAILURE(connect());
        if (pass == 0) {
            ASSERT_NO_FATAL_FAILURE(exec("create table names (v char(40))"));
        }
        for (const auto &c : cases) {
            char out[64];
            ASSERT_EQ(mvu_sql_literal(c.text, c.kind, out, sizeof out), 0);
            EXPECT_STREQ(out, pass == 1 ? c.delimited : c.plain) << c.text;
            if (c.kind != MVU_SQL_LIT_VALUE) continue;
            /* As a value it reaches the table unchanged. */
            ASSERT_NO_FATAL_FAILURE(exec("delete from names"));
            ASSERT_NO_FATAL_FAILURE(exec(std::string("insert into names values (") + out + ")"));
            EXPECT_EQ(rows("dizazevo", "select v from names"), std::string(c.text)) << c.text << " " << pass;
        }
    }
    /* A result that does not fit is refused. */
    char small[6];
    EXPECT_EQ(mvu_sql_literal("fr\"ed", MVU_SQL_LIT_OWNER, small, sizeof small), -1);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(mvu_sql_literal("abc", MVU_SQL_LIT_OWNER, small, sizeof small), 0);
    EXPECT_STREQ(small, "\"abc\"");
}

/* Each space name: taken or refused by the rule, and a taken one found
** by the engine's storage check on the server (its literal in double
** quotes without DELIMIDENT, in single quotes with it). */
void space_cases(Names *t, bool delimident)
{
    std::string n128(128, 's'), dotted = std::string(63, 'a') + "." + std::string(64, 'b');
    const struct {
        std::string name;
        int ok;
    } cases[] = {
        {"rootdbs", 1}, {"data.space_1", 1}, {dotted, 1},      {n128, 1},     {n128 + "s", 0},
        {"a..b", 0},    {".a", 0},           {"a.", 0},        {"a b", 0},    {"", 0},
        {"a'b", 0},     {"Space.X", 1},      {"1abc", 0},      {"x.1", 1},
        {"sl.10", 1},   {"1.x", 0},          {"x.1-2", 0},     {"x.a b", 0},
    };
    ASSERT_EQ(mvu_sql_delimident(), delimident ? 1 : 0);
    ASSERT_EQ(mvu_admin_set_connection(), 0) << t->log();
    for (const auto &c : cases) {
        size_t before = t->count_in_log("for an SQL statement");
        EXPECT_EQ(mvu_sql_space_ok(c.name.c_str()), c.ok) << c.name;
        EXPECT_EQ(t->count_in_log("for an SQL statement"), before + (c.ok ? 0 : 1)) << c.name;
        if (!c.ok) continue;
        size_t mark = t->statement_count();
        EXPECT_EQ(MVU_Storage_Validate(c.name.c_str()), 0) << c.name << t->log();
        std::string lit = delimident ? "'" + c.name + "'" : "\"" + c.name + "\"";
        EXPECT_TRUE(t->sent(" SELECT dbsnum FROM zeviririv:sysdbspaces  WHERE name = " + lit + "  AND is_temp = 0"))
            << c.name << " after " << mark;
    }
    /* A name the rule takes that the server does not list is not found. */
    EXPECT_EQ(MVU_Storage_Validate("no.such_space"), -1);
    EXPECT_EQ(t->count_in_log("failed"), 0u) << t->log();
}

TEST_F(Names, StorageSpaces) { space_cases(this, false); }

TEST_F(NamesDelimited, StorageSpaces) { space_cases(this, true); }

} // namespace
