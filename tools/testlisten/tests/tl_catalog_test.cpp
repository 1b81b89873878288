/*
** The test server's catalogue through its core: the rows systables,
** syscolumns, sysindexes, sysconstraints and sysreferences show after
** DDL, read through the SQLite C API and through the server; catalogue
** writes refused; the system databases and their spaces.
*/
#include "tools/testlisten/tests/tl_core_fixture.h"

#include "testsupport/trv_test.h"
#include "tools/testlisten/tl_catalog.h"

namespace
{

// Adds nothing to TlCore; it only gives these tests a suite name of their own.
class TlCatalogCore : public TlCore
{
};

using Rows = std::vector<std::string>;

// Sends the DDL through the server, then reads the database file with rows_of, so what is checked
// is what was stored. rows_of gives one string per row, its columns joined by | and a null shown
// as NULL.
TEST_F(TlCatalogCore, RowsAfterDdl)
{
    // The order matters: ch refers to p (code), so p comes first, and gone is created and dropped
    // before later so that it uses up a tabid. The insert leaves out d, n and m to make their
    // defaults fill in. It is expected to succeed although p has no rows, so ch_fk is recorded
    // here without stopping the row.
    auto r = serve({exec_text("create database c"),
                    exec_text("create table p (id integer not null, code char(4), primary key (code) constraint p_pk,"
                              " unique (id) constraint p_id)"),
                    exec_text("create raw table c:\"ann\".ch (cid smallint, pid char(4) references p (code) constraint"
                              " ch_fk, d datetime year to second default current year to second, n date default today,"
                              " v varchar(20,4) not null, m decimal(8,2) default -1, constraint ch_u unique (cid))"
                              " fragment by round robin in dbs1, dbs2 extent size 32 next size 16 lock mode row"),
                    exec_text("create index ix_ch on ch (pid desc, cid)"),
                    exec_text("insert into ch (cid, pid, v) values (1, 'a', 'x')"),
                    exec_text("create table gone (a integer unique)"), exec_text("drop table gone"),
                    exec_text("create table later (a integer)")});
    for (size_t i = 0; i < r.size(); i++) EXPECT_EQ(answer_code(r[i]), 0) << i << testing::PrintToString(r[i]);
    std::string db = db_path("c");
    // Ids start at 100 in order of creation: p 100, ch 101, gone 102, later 103. The gap at 102
    // shows the dropped table's id was not reused.
    EXPECT_EQ(rows_of(db, "SELECT tabname, owner, tabid, tl_kind, tl_fragmentation, tl_spaces, ncols FROM systables"
                          " ORDER BY tabid"),
              (Rows{"p|tester|100|STANDARD|NULL|NULL|2", "ch|ann|101|RAW|round robin|dbs1,dbs2|6",
                    "later|tester|103|STANDARD|NULL|NULL|1"}))
        << "tabids are never given twice";
    /* the type and length words: NOT NULL 0x100, DATETIME YEAR TO SECOND
    ** 14 digits, VARCHAR(20,4), DECIMAL(8,2) */
    EXPECT_EQ(rows_of(db, "SELECT colname, colno, coltype, collength FROM syscolumns WHERE tabid = 101 ORDER BY colno"),
              (Rows{"cid|1|1|2", "pid|2|0|4", "d|3|10|3594", "n|4|7|4", "v|5|269|1044", "m|6|5|2050"}));
    // 258 is 0x100 + 2 for the integer declared not null; 256 is 0x100 + 0 for the char, whose
    // flag comes from the primary key alone.
    EXPECT_EQ(rows_of(db, "SELECT colname, coltype FROM syscolumns WHERE tabid = 100 ORDER BY colno"),
              (Rows{"id|258", "code|256"}))
        << "a PRIMARY KEY column is NOT NULL";
    // The index belongs to ann, like its table, though the statement names no owner. A descending
    // column is stored with a leading minus.
    EXPECT_EQ(rows_of(db, "SELECT idxname, owner, tabid, idxtype, tl_columns FROM sysindexes WHERE idxname = 'ix_ch'"),
              (Rows{"ix_ch|ann|101|D|-pid,cid"}));
    // The last column tells whether an index backs the constraint: 1 for primary key and unique, 0
    // for the foreign key.
    EXPECT_EQ(rows_of(db, "SELECT trim(owner) || '.' || trim(constrname), constrtype, tabid, tl_columns,"
                          " idxname IS NOT NULL FROM sysconstraints ORDER BY constrid"),
              (Rows{"tester.p_pk|P|100|code|1", "tester.p_id|U|100|id|1", "ann.ch_fk|R|101|pid|0",
                    "ann.ch_u|U|101|cid|1"}));
    // "primary" is quoted because it is an SQL keyword; it holds the constrid of the parent's
    // constraint, here p_pk on table 100.
    EXPECT_EQ(rows_of(db, "SELECT r.ptabid, c.constrname FROM sysreferences r JOIN sysconstraints c"
                          " ON c.constrid = r.\"primary\""),
              (Rows{"100|p_pk"}));
    EXPECT_EQ(rows_of(db, "SELECT count(*) FROM sysconstraints WHERE tabid = 102"), (Rows{"0"}))
        << "a dropped table's constraints go with it";
    /* DEFAULT CURRENT YEAR TO SECOND and TODAY in the storage forms */
    Rows filled = rows_of(db, "SELECT length(d), substr(d, 5, 1), substr(d, 14, 1), n = substr(d, 1, 10), m FROM ch");
    // Must stop the test on failure, since the next lines index filled[0].
    ASSERT_EQ(filled.size(), 1u);
    // A value like YYYY-MM-DD HH:MM:SS has 19 characters, with - as the 5th and : as the 14th.
    EXPECT_EQ(filled[0].substr(0, 6), "19|-|:");
    EXPECT_EQ(filled[0].substr(filled[0].size() - 2), "-1");
}

TEST_F(TlCatalogCore, QueriedThroughTheServerAndNeverWritten)
{
    auto r = serve({exec_text("create database c"), exec_text("create table t (a integer)"),
                    exec_text("select tabname, owner, tabid from systables where tabname = \"t\""),
                    exec_text("select * from syscolumns"),
                    exec_text("insert into systables (tabname) values ('x')"),
                    exec_text("delete from syscolumns"), exec_text("update sysconstraints set owner = 'x'"),
                    exec_text("drop table sysindexes"), exec_text("create table sysreferences (a int)"),
                    exec_text("insert into t select tabid from systables")});
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(answer_code(r[2]), 0) << testing::PrintToString(r[2]);
    EXPECT_EQ(answer_code(r[3]), 0) << testing::PrintToString(r[3]);
    // Replies 4 to 8 are the insert, delete, update, drop and create on catalogue names; each must
    // match the whole error reply, not just its code.
    for (size_t i = 4; i <= 8; i++)
        EXPECT_EQ(r[i], error13(-554, 0, 0, "testlisten catalogue tables are read-only") + END) << i;
    // One row goes in because systables lists t alone, not the catalogue's own tables.
    EXPECT_EQ(r[9], done(0, 1, 1) + END) << "reading the catalogue into a table is no write to it";
}

TEST_F(TlCatalogCore, SystemDatabases)
{
    std::vector<testlisten::TlSpace> spaces = {{"dbs1", testlisten::TlSpace::ORDINARY},
                                               {"tmp.1", testlisten::TlSpace::TEMP},
                                               {"sbs_1", testlisten::TlSpace::SBLOB}};
    trvtest::write_file(dir_->path() + "/spaces", "# spaces\nextra\nt2 temp\n\nbad sblob x\n");
    std::string reason;
    EXPECT_FALSE(testlisten::tl_read_spaces_file(dir_->path() + "/spaces", &spaces, &reason));
    EXPECT_NE(reason.find(":5: expected NAME [temp | sblob]"), std::string::npos) << reason;
    trvtest::write_file(dir_->path() + "/spaces", "# spaces\nextra\nt2 temp   # a comment\n");
    // Back to the three spaces set above, whatever the failed read added, so that extra and t2
    // cannot appear twice.
    spaces.resize(3);
    ASSERT_TRUE(testlisten::tl_read_spaces_file(dir_->path() + "/spaces", &spaces, &reason)) << reason;
    ASSERT_EQ(testlisten::tl_make_system_databases(*data_, spaces).sqlcode, 0);
    // dbsnum counts from 1 in list order, with the file's spaces after those already there.
    EXPECT_EQ(rows_of(db_path("zeviririv"), "SELECT dbsnum, name, is_temp, tl_is_sbspace FROM sysdbspaces"),
              (Rows{"1|dbs1|0|0", "2|tmp.1|1|0", "3|sbs_1|0|1", "4|extra|0|0", "5|t2|1|0"}));
    /* made again at the next start; dizazevo is kept, with its rows */
    auto r = serve({exec_text("database dizazevo"), exec_text("create table w (a integer)"),
                    exec_text("select name from zeviririv:sysdbspaces where is_temp = 1"),
                    exec_text("database zeviririv"), exec_text("create table x (a integer)")});
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0], done(0x01) + END) << "dizazevo is made WITH LOG";
    EXPECT_EQ(answer_code(r[2]), 0) << testing::PrintToString(r[2]);
    // Depends on the request before it having switched to zeviririv; the same kind of create in
    // dizazevo is accepted, as table w shows below.
    EXPECT_EQ(answer_code(r[4]), -201) << "the system database is read-only";
    // An empty list yields the single space rootdbs, and the five earlier rows are replaced rather
    // than added to.
    ASSERT_EQ(testlisten::tl_make_system_databases(*data_, {}).sqlcode, 0);
    EXPECT_EQ(rows_of(db_path("zeviririv"), "SELECT dbsnum, name, is_temp FROM sysdbspaces"), (Rows{"1|rootdbs|0"}));
    EXPECT_EQ(rows_of(db_path("dizazevo"), "SELECT tabname FROM systables"), (Rows{"w"}));
}

} // namespace
