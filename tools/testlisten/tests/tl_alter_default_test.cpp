/*
** ALTER TABLE ADD of columns with a DEFAULT or constraints in the server's
** core: a literal is made the column's storage form and given to SQLite's
** ADD COLUMN, so rows already there and rows inserted without the column
** read it; a default of the current date or time, a CHECK and a
** REFERENCES rebuild the table (its rows, indexes and serial trigger
** kept); UNIQUE and PRIMARY KEY are the server's own indexes, recorded in
** the catalogue; a literal the column cannot hold is its conversion error,
** and a failing ALTER adds nothing. Rows are read back through SQLite's C
** API.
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
        /* refused whole: nothing of these goes in (the UNIQUE index
        ** finds the default twice) */
        {"alter table t add (u integer default 1 unique)", -371},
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

/* Constraints and defaults SQLite's ADD COLUMN refuses, one table of
** cases in a logged database; each failing ALTER leaves the table as it
** was. */
TEST_F(TlAlterDefault, ConstraintsAndCurrentDefaultsRebuildOrIndex)
{
    struct Case {
        const char *text;
        int sqlcode;
    } cases[] = {
        {"create database ac with log", 0},
        {"create table parent (k integer, primary key (k) constraint parent_pk)", 0},
        {"create table t (id serial(10), a integer, primary key (id) constraint t_pk)", 0},
        {"create index t_a on t (a desc)", 0},
        {"insert into t (id, a) values (0, 1)", 0},
        {"insert into t (id, a) values (0, 2)", 0},
        /* the current date and time: a rebuild, old rows take the default */
        {"alter table t add (w date default today, ts datetime year to second default current year to second not"
         " null before a)",
         0},
        /* CHECK and REFERENCES, named and not */
        {"alter table t add (c integer default 5 constraint c_pos check (c > 0), r integer references parent (k)"
         " constraint t_r)",
         0},
        {"insert into t (id, a, c) values (0, 3, -1)", -530},
        /* UNIQUE without a rebuild: the server's own index */
        {"alter table t add (v integer constraint t_v unique)", 0},
        {"insert into t (id, a, v) values (0, 4, 7)", 0},
        {"insert into t (id, a, v) values (0, 5, 7)", -268},
        /* refused whole: a NOT NULL column the rows have no value for, a
        ** CHECK the rows' default breaks, a column that exists */
        {"alter table t add (n integer check (n > 0) not null)", -391},
        {"alter table t add (m integer default -2 check (m > 0))", -530},
        {"alter table t add (z integer, v integer unique)", -328},
        {"alter table t add (q serial)", -554},
    };
    std::vector<Bytes> requests;
    for (const Case &c : cases) requests.push_back(sqligolden::exec_text(c.text));
    std::vector<Bytes> got = serve_steps(requests, sqligolden::kDefaultCaps);
    ASSERT_EQ(got.size(), requests.size());
    for (size_t i = 0; i < requests.size(); i++)
        EXPECT_EQ(answer_code(got[i]), cases[i].sqlcode) << cases[i].text << "\n" << testing::PrintToString(got[i]);
    std::string db = db_path("ac");
    EXPECT_EQ(one_value(db, "SELECT group_concat(name) FROM pragma_table_info('t')"), "id,a,w,ts,c,r,v");
    EXPECT_EQ(rows_of(db, "SELECT colname, colno, coltype FROM syscolumns c JOIN systables t ON t.tabid = c.tabid"
                          " WHERE t.tabname = 't' ORDER BY colno"),
              (std::vector<std::string>{"id|1|262", "a|2|2", "w|3|7", "ts|4|266", "c|5|2", "r|6|2", "v|7|2"}));
    /* the rows kept, the old ones with today's date and the time */
    EXPECT_EQ(rows_of(db, "SELECT id, a, w = date('now', 'localtime'), length(ts), c, quote(r), quote(v) FROM t"
                          " ORDER BY id"),
              (std::vector<std::string>{"10|1|1|19|5|NULL|NULL", "11|2|1|19|5|NULL|NULL", "12|4|1|19|5|NULL|7"}));
    /* the index and the serial trigger came through the rebuild */
    EXPECT_EQ(one_value(db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 't_a'"), "1");
    EXPECT_EQ(one_value(db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 't'"), "1");
    EXPECT_EQ(rows_of(db, "SELECT constrname, constrtype, tl_columns, idxname IS NOT NULL FROM sysconstraints"
                          " WHERE tabid = (SELECT tabid FROM systables WHERE tabname = 't') ORDER BY constrid"),
              (std::vector<std::string>{"t_pk|P|id|1", "c_pos|C|c|0", "t_r|R|r|0", "t_v|U|v|1"}));
    EXPECT_EQ(rows_of(db, "SELECT c.constrname, p.tabname FROM sysreferences r JOIN sysconstraints c"
                          " ON c.constrid = r.constrid JOIN systables p ON p.tabid = r.ptabid"),
              (std::vector<std::string>{"t_r|parent"}));
}

} // namespace
