/*
** A later table-level restore in the same work database: the first run
** leaves its name interface (`mvu_restore`) behind, as a physical restore
** does for the logical restore that may follow. The second run must still
** set up its own targets (create them, add and drop the tracking columns a
** smart-blob target needs, set up its objects' restore) whatever the
** earlier run left: a new target, the first run's own target, and a target
** made by hand that already carries empty tracking columns; one whose
** tracking columns hold values fails loudly. Everything runs
** through the built morvist and the test server; rows and objects are read
** back with SQLite from the server's files and compared with the bytes the
** test computes itself.
*/
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kesprit/morvist/tablerestore/tests/sblob_road_fixture.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_disconnect.h"
#include "testsupport/trv_test.h"

namespace
{

using sblobroad::gen;

/* A table docs (k, b blob) of three rows in dbspace datas; rows 1 and 2
** name objects of 5,000 and 10 bytes in the smart-blob space that follows
** it, row 3 none. */
const char kArchive[] = "block 32768\nform stream\nspace 1 name=rootdbs\n"
                        "space 2 name=datas\n"
                        "space 3 flags=0x8000 name=sbs\n"
                        "chunk 1 space=1 units=64 path=c1\n"
                        "chunk 2 space=2 units=64 path=c2\n"
                        "chunk 3 space=3 units=64 path=c3\n"
                        "partition-partition space=1 chunk=1 page=16 pages=4\n"
                        "partition-partition space=2 chunk=2 page=0 pages=4\n"
                        "partition-partition space=3 chunk=3 page=0 pages=4\n"
                        "table docs space=2 database=src extents=2:8:8 flags=4\n"
                        "column docs k integer\n"
                        "column docs b blob\n"
                        "table LO_hdr_partn space=3 database=sbs extents=3:4:12\n"
                        "sblob chunk=3 extents=16:40\n"
                        "row docs 1|\\N\nrow docs 2|\\N\nrow docs 3|\\N\n"
                        "lo docs row=1 column=b bytes=5000 seed=3\n"
                        "lo docs row=2 column=b bytes=10 seed=4\n";

std::string commands(const std::string &target)
{
    return "database src;\ncreate table docs (k integer, b blob) in datas put b in (sbs);\n"
           "database tgt;\ncreate table " + target + " (k integer, b blob);\n"
           "insert into tgt:" + target + " select * from src:docs;\n"
           "restore to current with no log;\n";
}

class TableRestoreRerun : public sblobroad::SblobRoadBase
{
  protected:
    /* One run into target: its exit status is 0, it loaded three rows
    ** without an error, and the target holds them with their objects (and
    ** no tracking column left behind). */
    void restore_into(const std::string &target)
    {
        std::filesystem::remove_all(arc.file("w"));
        std::filesystem::remove(arc.file("msg.log"));
        std::string out, log;
        int status = restore_with(kArchive, commands(target), out, log);
        EXPECT_EQ(status, 0) << out << log;
        EXPECT_NE(log.find("LOADED: tgt:" + target + " produced 3 rows."), std::string::npos) << log;
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
        EXPECT_EQ(rows("tgt", "select k from " + target + " order by k"), "1,2,3");
        EXPECT_TRUE(object_of(1, target) == gen(3, 5000));
        EXPECT_TRUE(object_of(2, target) == gen(4, 10));
        EXPECT_EQ(object_of(3, target), "NULL");
        EXPECT_EQ(rows("tgt", "select count(*) from pragma_table_info('" + target + "') where name like 'qrv_zez%'"),
                  "0");
    }

    void sql(const std::string &db, const std::string &text)
    {
        rt_connect(0, RT_CONNECT_NAMED, (db + "@" + mvusql::kServer).c_str(), "byhand", nullptr, 0);
        ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
        exec(text);
        rt_disconnect(RT_DISC_NAMED, "byhand", 0, 0);
    }
};

TEST_F(TableRestoreRerun, LaterRunSetsUpItsOwnTargets)
{
    ASSERT_NO_FATAL_FAILURE(restore_into("docs_t"));
    ASSERT_EQ(rows("dizazevo", "select count(*) from sqlite_master where name = 'mvu_restore'"), "1");

    struct Case {
        const char *name, *target;
        const char *before; /* statement run on tgt before the second run */
    };
    const Case cases[] = {
        {"a new target", "docs2_t", nullptr},
        {"the first run's target, emptied", "docs_t", "delete from docs_t"},
        {"a target made by hand with empty tracking columns", "hand_t",
         "create table hand_t (k integer, b blob, qrv_zez_rowid integer, qrv_zez_partnum integer)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before != nullptr) {
            ASSERT_NO_FATAL_FAILURE(sql("tgt", c.before));
        }
        ASSERT_NO_FATAL_FAILURE(restore_into(c.target));
    }

    /* Tracking columns that hold values (a target still waiting for its
    ** logical restore) are not taken over: that target fails, loudly, and
    ** keeps its rows. */
    ASSERT_NO_FATAL_FAILURE(
        sql("tgt", "create table kept_t (k integer, b blob, qrv_zez_rowid integer, qrv_zez_partnum integer)"));
    ASSERT_NO_FATAL_FAILURE(sql("tgt", "insert into kept_t values (9, null, 257, 1048577)"));
    std::filesystem::remove_all(arc.file("w"));
    std::filesystem::remove(arc.file("msg.log"));
    std::string out, log;
    EXPECT_EQ(restore_with(kArchive, commands("kept_t"), out, log), 3) << out << log;
    EXPECT_NE(log.find("Columns qrv_zez_rowid and qrv_zez_partnum exist already in table kept_t and have values in "
                       "them."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Failed SQL setup for tgt.kept_t"), std::string::npos) << log;
    EXPECT_EQ(rows("tgt", "select k from kept_t"), "9");
}

} // namespace
