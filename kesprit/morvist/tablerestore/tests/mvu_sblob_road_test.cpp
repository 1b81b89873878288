/*
** Smart large objects through the whole table-level restore: mkarchive
** makes an archive of a table with a BLOB column whose rows name smart
** large objects (`lo`) of known bytes in a smart-blob space; the built
** morvist restores it with a command file (`morvist -tsv -f`) into the test
** server; each target row's handle is then followed with SQLite into the
** server's object table and the bytes compared with the generator's, which
** this test computes itself. Also: a smart-blob space the archive carries
** before the table's space (the table's objects cannot be restored, its
** rows are), an external target's piece files, damaged headers, and
** objects over the part limit (lowered through the environment; the real
** limit is checked by scripts/stress: tests/stress/sblob_real_limit.cpp).
*/
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "kesprit/morvist/archive/tests/morvist_fixture.h"
#include "kesprit/morvist/tablerestore/tests/mvu_sql_fixture.h"
#include "kesprit/morvist/tablerestore/tests/sblob_road_fixture.h"
#include "testsupport/trv_test.h"

namespace
{

using sblobroad::gen;

/* The road's archive description and command file (sblob_road_fixture.h). */
std::string base(int data, int sb, int units5 = 900) { return sblobroad::road_desc(data, sb, units5); }
const char *const kCommands = sblobroad::kRoadCommands;

class SblobRoad : public sblobroad::SblobRoadBase
{
  protected:
    int restore(const std::string &desc, std::string &out, std::string &msglog, const std::string &commands = kCommands)
    {
        return restore_with(desc, commands, out, msglog);
    }
};

TEST_F(SblobRoad, ObjectsOfEveryShapeRestoredAndReadBack)
{
    /* Rows 1 to 14. Objects: 1 byte; one page's data; 4,068 + 932 bytes;
    ** 15 pages in 3 extents (across chunks 3 and 5); one object named by
    ** rows 5 and 6; 117 one-page extents with a header of capacity 10 (two
    ** map pieces) in each of the six arrival orders (rows 7 to 12); a
    ** header with no references (row 13 stays NULL); row 14 names none; an
    ** object of a table not restored (its extents deleted by the
    ** clean-up). */
    std::string d = base(2, 3);
    for (int k = 1; k <= 14; k++) d += "row docs " + std::to_string(k) + "|\\N\n";
    struct Lo {
        int row;
        size_t bytes;
        uint32_t seed;
        std::string more;
    };
    std::vector<Lo> los = {{1, 1, 11, ""},          {2, 4068, 12, ""},      {3, 5000, 13, ""},
                           {4, 60000, 14, "extents=3"}, {5, 9000, 15, "also=docs:6"}};
    const char *orders[] = {"h,1,2", "h,2,1", "1,h,2", "1,2,h", "2,h,1", "2,1,h"};
    for (int i = 0; i < 6; i++) los.push_back({7 + i, 117 * 4068, 20u + (uint32_t)i,
                                               std::string("extents=117 capacity=10 order=") + orders[i]});
    for (const Lo &l : los)
        d += "lo docs row=" + std::to_string(l.row) + " column=b bytes=" + std::to_string(l.bytes) +
             " seed=" + std::to_string(l.seed) + " " + l.more + "\n";
    d += "lo docs row=13 column=b bytes=100 seed=30 refs=0\n";
    d += "lo other row=1 column=c bytes=300 seed=31\n";
    std::string out, log;
    int status = restore(d, out, log);
    EXPECT_EQ(status, 0) << out << log;
    EXPECT_NE(log.find("LOADED: tgt:docs_t produced 14 rows."), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    for (const Lo &l : los) {
        SCOPED_TRACE(l.row);
        std::string want = gen(l.seed, l.bytes), got = object_of(l.row);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
    }
    EXPECT_TRUE(object_of(6) == gen(15, 9000));
    EXPECT_EQ(one("tgt", "select b from docs_t where k = 5"), one("tgt", "select b from docs_t where k = 6"));
    EXPECT_EQ(object_of(13), "NULL");
    EXPECT_EQ(object_of(14), "NULL");
    EXPECT_EQ(rows("tgt", "select count(*) from _tl_sblob"), std::to_string(los.size()));
}

TEST_F(SblobRoad, TableWhoseSpaceFollowsTheSmartBlobSpace)
{
    /* The smart-blob space (2) comes before the table's space (3): the
    ** rows are restored, their objects are not, and the run says so. */
    std::string d = base(3, 2);
    for (int k = 1; k <= 3; k++) d += "row docs " + std::to_string(k) + "|\\N\n";
    d += "lo docs row=1 column=b bytes=5000 seed=3\nlo docs row=2 column=b bytes=10 seed=4\n";
    std::string out, log;
    restore(d, out, log);
    EXPECT_NE(log.find("Smart large objects of table tgt:docs_t cannot be restored: its storage space follows the "
                       "smart-blob space in the archive"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("LOADED: tgt:docs_t produced 3 rows."), std::string::npos) << log;
    EXPECT_EQ(rows("tgt", "select count(*) from docs_t where b is null"), "3");
}

TEST_F(SblobRoad, DamagedHeadersReportedTheOtherObjectsRestored)
{
    std::string d = base(2, 3);
    for (int k = 1; k <= 5; k++) d += "row docs " + std::to_string(k) + "|\\N\n";
    d += "lo docs row=1 column=b bytes=20000 seed=1 extents=3\n"
         "lo docs row=2 column=b bytes=20000 seed=2 extents=3\n"
         "lo docs row=3 column=b bytes=480000 seed=3 extents=117 capacity=10\n"
         "lo docs row=4 column=b bytes=20000 seed=4 extents=3\n"
         "break lo-header-past-row lo=1\nbreak lo-offsets-down lo=2\nbreak lo-map-loop lo=3\n";
    std::string out, log;
    restore(d, out, log);
    EXPECT_NE(log.find("MVU_Sblob_Next: error on partnum"), std::string::npos) << log;
    EXPECT_NE(log.find("MVU_Sblob_Next_Row: extent 1 of object 2 has size -1"), std::string::npos) << log;
    EXPECT_NE(log.find("LOADED: tgt:docs_t produced 5 rows."), std::string::npos) << log;
    for (int k : {1, 2, 3, 5}) EXPECT_EQ(object_of(k), "NULL") << k;
    EXPECT_TRUE(object_of(4) == gen(4, 20000));
}

/* An external target: the delimited file names each row's object by its
** piece file "sb<col>_<partnum>_<rowid>", written in the file's directory
** with the object's bytes; a row without an object has an empty field. A
** second run (with the clean-up) over piece files left longer by hand
** writes them afresh; so does a third, plain run over the work tables the
** second left. */
TEST_F(SblobRoad, ExternalTargetGetsPieceFilesNamedByItsRows)
{
    std::string d = base(2, 3);
    for (int k = 1; k <= 5; k++) d += "row docs " + std::to_string(k) + "|\\N\n";
    /* Row 5's object has map pieces (kept in the map table until its
    ** header comes). */
    d += "lo docs row=1 column=b bytes=1 seed=51\n"
         "lo docs row=2 column=b bytes=5000 seed=52\n"
         "lo docs row=3 column=b bytes=20000 seed=53 extents=3\n"
         "lo docs row=5 column=b bytes=" + std::to_string(117 * 4068) +
         " seed=55 extents=117 capacity=10 order=1,h,2\n";
    const std::map<int, std::string> want = {
        {1, gen(51, 1)}, {2, gen(52, 5000)}, {3, gen(53, 20000)}, {5, gen(55, 117 * 4068)}};
    trvtest::TempDir files;
    const std::string commands = "database src;\n"
                                 "create table docs (k integer, b blob) in datas put b in (sbs);\n"
                                 "database tgt;\n"
                                 "create external table x (k integer, b blob) using ('" +
                                 files.file("x.unl") +
                                 "', delimited);\n"
                                 "insert into x select * from src:docs;\n"
                                 "restore to current with no log;\n";
    for (int run = 0; run < 3; run++) {
        SCOPED_TRACE(run);
        /* The second run cleans up (MV_CLEANUP, as -d): the first run's
        ** chunk maps and smart-blob work tables go. The third is a plain
        ** run over the second's work tables (in a new working directory:
        ** the chunk maps of the second would stop it): the requests, extents
        ** and map pieces left of the partitions it reads again are
        ** forgotten, so nothing clashes with its own and no request of a
        ** gone process is met. */
        trvtest::remove_tree(arc.file("msg.log"));
        if (run == 2) trvtest::remove_tree(arc.file("w"));
        std::string out, log;
        int status = restore_with(d, commands, out, log, "", {}, run == 1 ? "-d -l phys" : "");
        EXPECT_EQ(status, 0) << out << log;
        EXPECT_EQ((out + log).find("belongs to no table"), std::string::npos) << out << log;
        EXPECT_NE(log.find("LOADED: tgt:x produced 5 rows."), std::string::npos) << log;
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
        /* Lines "k|name|" in row order; the names share the partnum, column 2. */
        const std::string unl = trvtest::read_file(files.file("x.unl"));
        std::vector<std::string> lines;
        for (size_t at = 0, nl; (nl = unl.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(unl.substr(at, nl - at));
        ASSERT_EQ(lines.size(), 5u) << unl;
        ASSERT_EQ(unl.back(), '\n') << unl;
        std::string partnum;
        for (int k = 1; k <= 5; k++) {
            SCOPED_TRACE(k);
            const std::string &line = lines[(size_t)k - 1];
            std::string head = std::to_string(k) + "|";
            ASSERT_EQ(line.rfind(head, 0), 0u) << line;
            ASSERT_EQ(line.back(), '|') << line;
            std::string name = line.substr(head.size(), line.size() - head.size() - 1);
            if (k == 4) {
                EXPECT_EQ(name, "");
                continue;
            }
            ASSERT_EQ(name.rfind("sb2_", 0), 0u) << name;
            size_t sep = name.find('_', 4);
            ASSERT_NE(sep, std::string::npos) << name;
            if (partnum.empty()) partnum = name.substr(4, sep - 4);
            EXPECT_EQ(name.substr(4, sep - 4), partnum);
            std::string got = trvtest::read_file(files.file(name));
            EXPECT_EQ(got.size(), want.at(k).size());
            EXPECT_TRUE(got == want.at(k));
            /* The next run must cut what is left past the object. */
            if (run < 2) trvtest::write_file(files.file(name), got + std::string(7000, 'Z'));
        }
    }
}

TEST_F(SblobRoad, ObjectsOverThePartLimitHandedOnInParts)
{
    /* A limit of two pages' data: 6 pages + 100 bytes in one extent (parts
    ** of 2, 2, 2 and 1 pages: 3 partial), 9 pages in 3 extents (a partial
    ** part in each extent of more than 2 pages), one page exactly. */
    over_the_part_limit(2 * 4068, {{6 * 4068 + 100, ""}, {9 * 4068, "extents=3"}, {4068, ""}}, 900, 4);
}

/* Smart-blob spaces of every page size: the objects' data pages carry page
** size - 28 bytes each and are numbered in 4 KB units, so that the page k
** of an extent lies k x (page size / 4096) units after its first. Objects
** of one byte, one page's data, a page and a bit, 20 pages in 3 extents
** (the later ones past the start of their data extent, across chunks 3 and
** 5) and 30 one-page extents with two map pieces, restored and read back
** byte for byte. */
class SblobRoadPageSize : public SblobRoad, public ::testing::WithParamInterface<int>
{
};

TEST_P(SblobRoadPageSize, ObjectsOfTheSpacesPageSizeReadBack)
{
    const int ps = GetParam(), u = ps / 4096, data = ps - 28;
    auto n = [](long v) { return std::to_string(v); };
    std::string d = "block 32768\nform stream\nspace 1 name=rootdbs\nspace 2 name=datas\n"
                    "space 3 flags=0x8000 pagesize=" + n(ps) + " name=sbs\n"
                    "chunk 1 space=1 units=64 path=c1\nchunk 2 space=2 units=64 path=c2\n"
                    "chunk 3 space=3 units=" + n(64 * u) + " path=c3\n"
                    "chunk 5 space=3 units=" + n(60 * u) + " path=c5\n"
                    "partition-partition space=1 chunk=1 page=16 pages=4\n"
                    "partition-partition space=2 chunk=2 page=0 pages=4\n"
                    "partition-partition space=3 chunk=3 page=0 pages=4\n"
                    "table docs space=2 database=src extents=2:8:8 flags=4\n"
                    "column docs k integer\ncolumn docs b blob\n"
                    "table LO_hdr_partn space=3 database=sbs extents=3:" + n(4 * u) + ":12\n"
                    "sblob chunk=3 extents=" + n(16 * u) + ":40\n"
                    "sblob chunk=5 extents=0:50\n";
    struct Lo {
        long bytes;
        std::string more;
    };
    const std::vector<Lo> los = {{1, ""}, {data, ""}, {data + 500, ""}, {20L * data, "extents=3"},
                                 {30L * data, "extents=30 capacity=10"}};
    for (size_t i = 1; i <= los.size(); i++) d += "row docs " + n((long)i) + "|\\N\n";
    for (size_t i = 1; i <= los.size(); i++)
        d += "lo docs row=" + n((long)i) + " column=b bytes=" + n(los[i - 1].bytes) + " seed=" + n(60 + (long)i) +
             " " + los[i - 1].more + "\n";
    std::string out, log;
    EXPECT_EQ(restore(d, out, log), 0) << out << log;
    EXPECT_NE(log.find("LOADED: tgt:docs_t produced 5 rows."), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    for (size_t i = 1; i <= los.size(); i++) {
        SCOPED_TRACE(i);
        std::string want = gen(60u + (uint32_t)i, (size_t)los[i - 1].bytes), got = object_of((int)i);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
    }
}

INSTANTIATE_TEST_SUITE_P(PageSizes, SblobRoadPageSize, ::testing::Values(4096, 8192, 16384),
                         [](const ::testing::TestParamInfo<int> &i) { return std::to_string(i.param / 1024) + "KB"; });

} // namespace
