/*
** ALTER TABLE ADD of columns with a DEFAULT in the server's core: the
** literal is made the column's storage form and given to SQLite's ADD
** COLUMN, so rows already there and rows inserted without the column read
** it; a default SQLite cannot add (TODAY) and a constraint stay -554, a
** literal the column cannot hold is its conversion error, and a failing
** ALTER adds nothing. Rows are read back through SQLite's C API.
*/
#include "tools/testlisten/tests/tl_core_fixture.h"

namespace
{

class TlAlterDefault : public TlCore
{
};

TEST_F(TlAlterDefault, LiteralDefaultsFillOldAndNewRows)
{
    struct Case {
        const char *text;
        int sqlcode;
    } cases[] = {
        {"create database ad with log", 0},
        {"create table t (a integer)", 0},
        {"insert into t values (1)", 0},
        {"alter table t add (d decimal(8,2) default 12.5, s char(5) default 'ab', n integer default -3 not null,"
         " z varchar(4) default null)",
         0},
        {"insert into t (a) values (2)", 0},
        /* refused whole: nothing of these goes in */
        {"alter table t add (w date default today)", -554},
        {"alter table t add (u integer default 1 unique)", -554},
        {"alter table t add (x integer, y smallint default 70000)", -1214},
        {"alter table t add (d integer default 1)", -328},
    };
    std::vector<Bytes> requests;
    for (const Case &c : cases) requests.push_back(sqligolden::exec_text(c.text));
    std::vector<Bytes> got = serve_steps(requests, sqligolden::kDefaultCaps);
    ASSERT_EQ(got.size(), requests.size());
    for (size_t i = 0; i < requests.size(); i++) EXPECT_EQ(answer_code(got[i]), cases[i].sqlcode) << cases[i].text;
    EXPECT_EQ(rows_of(db_path("ad"), "SELECT a, d, quote(s), n, quote(z) FROM t ORDER BY a"),
              (std::vector<std::string>{"1|12.50|'ab'|-3|NULL", "2|12.50|'ab'|-3|NULL"}));
    EXPECT_EQ(one_value(db_path("ad"), "SELECT group_concat(name) FROM pragma_table_info('t')"), "a,d,s,n,z");
    EXPECT_EQ(one_value(db_path("ad"), "SELECT count(*) FROM _tl_columns WHERE tabname = 't'"), "5");
}

} // namespace
