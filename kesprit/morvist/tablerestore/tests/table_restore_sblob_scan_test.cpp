/*
** The smart-blob pages of an archive as the table extraction follows them,
** end to end: mkarchive makes an archive whose smart-blob space carries
** smart large objects (`lo`) in extents of two chunks; the built morvist
** restores it with a command file (`morvist -tsv -f`) into the test server;
** each target row's handle is followed with SQLite into the server's object
** table and the bytes compared with the generator's, which this test
** computes itself. Cases: objects whose extents lie in both chunks and pass
** over pages no object wants, a chunk record with more entries than its
** page holds (reported; the other chunk's objects restored), and no command
** restoring a smart-blob column (the smart-blob pages are not followed).
*/
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "kesprit/morvist/archive/tests/morvist_fixture.h"
#include "kesprit/morvist/tablerestore/tests/mvu_sql_fixture.h"
#include "kesprit/morvist/tablerestore/tests/sblob_road_fixture.h"
#include "testsupport/trv_test.h"

namespace {

using sblobroad::gen;

/* Space 2 holds the tables, space 3 the smart blobs: chunk 3 with data
** extents of 6 and 10 pages, chunk 5 with 200. */
const std::string kBase = "block 32768\nform stream\nspace 1 name=rootdbs\n"
                          "space 2 name=datas\n"
                          "space 3 flags=0x8000 name=sbs\n"
                          "chunk 1 space=1 units=64 path=c1\n"
                          "chunk 2 space=2 units=64 path=c2\n"
                          "chunk 3 space=3 units=64 path=c3\n"
                          "chunk 5 space=3 units=256 path=c5\n"
                          "partition-partition space=1 chunk=1 page=16 pages=4\n"
                          "partition-partition space=2 chunk=2 page=0 pages=4\n"
                          "partition-partition space=3 chunk=3 page=0 pages=4\n"
                          "table docs space=2 database=src extents=2:8:8 flags=4\n"
                          "column docs k integer\n"
                          "column docs b blob\n"
                          "table plain space=2 database=src extents=2:20:4 flags=4\n"
                          "column plain k integer\n"
                          "rows plain count=50\n"
                          "table LO_hdr_partn space=3 database=sbs extents=3:4:4\n"
                          "sblob chunk=3 extents=16:6,30:10\n"
                          "sblob chunk=5 extents=0:200\n";

const char kCommands[] = "database src;\n"
                         "create table docs (k integer, b blob) in datas put b in (sbs);\n"
                         "create table plain (k integer) in datas;\n"
                         "database tgt;\n"
                         "create table docs_t (k integer, b blob);\n"
                         "create table plain_t (k integer);\n"
                         "insert into tgt:docs_t select * from src:docs;\n"
                         "insert into tgt:plain_t select * from src:plain;\n"
                         "restore to current with no log;\n";

class SblobScanRoad : public sblobroad::SblobRoadBase
{
  protected:
    int restore(const std::string &desc, std::string &out, std::string &msglog, const std::string &commands = kCommands)
    {
        return restore_with(desc, commands, out, msglog);
    }
};

/* Rows 1 to 6 of docs and the objects of rows 1 to 5 (row 6 names none). */
std::string with_objects(const std::string &more = "")
{
    std::string d = kBase;
    for (int k = 1; k <= 6; k++) d += "row docs " + std::to_string(k) + "|\\N\n";
    /* Row 1: 1 byte (chunk 3 unit 16); row 2: 4,068 bytes (17); row 3:
    ** 5,000 bytes over two pages (18, 19); row 4: 12 pages in 3 extents of
    ** 4: units 30 and 34 of chunk 3 (20, 21, 38 and 39 are passed over)
    ** and unit 0 of chunk 5; row 5: 60 pages in 2 extents in chunk 5. */
    d += "lo docs row=1 column=b bytes=1 seed=11\n"
         "lo docs row=2 column=b bytes=4068 seed=12\n"
         "lo docs row=3 column=b bytes=5000 seed=13\n"
         "lo docs row=4 column=b bytes=48000 seed=14 extents=3\n"
         "lo docs row=5 column=b bytes=244000 seed=15 extents=2\n";
    return d + more;
}

struct Want {
    int row;
    uint32_t seed;
    size_t bytes;
};
const Want kWant[] = {{1, 11, 1}, {2, 12, 4068}, {3, 13, 5000}, {4, 14, 48000}, {5, 15, 244000}};

TEST_F(SblobScanRoad, ObjectsAcrossChunksAndPassedPages)
{
    std::string out, log;
    int status = restore(with_objects(), out, log);
    EXPECT_EQ(status, 0) << out << log;
    EXPECT_NE(log.find("LOADED: tgt:docs_t produced 6 rows."), std::string::npos) << log;
    EXPECT_NE(log.find("LOADED: tgt:plain_t produced 50 rows."), std::string::npos) << log;
    for (const Want &w : kWant) {
        SCOPED_TRACE(w.row);
        std::string got = object_of(w.row);
        EXPECT_EQ(got.size(), w.bytes);
        EXPECT_TRUE(got == gen(w.seed, w.bytes));
    }
    EXPECT_EQ(object_of(6), "NULL");
}

TEST_F(SblobScanRoad, AChunkRecordWithTooManyEntriesLosesOnlyItsChunk)
{
    /* Chunk 5's records say they hold one entry more than a page does:
    ** reported, its pages go through the ordinary scan; the objects of
    ** chunk 3 are restored, row 4's as far as its extents of chunk 3 go. */
    std::string out, log;
    restore(with_objects("break sblob-entries chunk=5\n"), out, log);
    EXPECT_NE(log.find("Smart blob record of chunk 5 has 507 entries, more than its page holds"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Smart Blob processing failed"), std::string::npos) << log;
    EXPECT_NE(log.find("LOADED: tgt:docs_t produced 6 rows."), std::string::npos) << log;
    for (const Want &w : kWant) {
        SCOPED_TRACE(w.row);
        std::string got = object_of(w.row), want = gen(w.seed, w.bytes);
        if (w.row == 5) {
            EXPECT_EQ(got, "NULL");
        } else if (w.row == 4) {
            EXPECT_EQ(got.size(), 8u * 4068);
            EXPECT_TRUE(got == want.substr(0, 8 * 4068));
        } else {
            EXPECT_TRUE(got == want);
        }
    }
}

TEST_F(SblobScanRoad, NoCommandRestoresASmartBlobColumn)
{
    const std::string commands = "database src;\n"
                                 "create table plain (k integer) in datas;\n"
                                 "database tgt;\n"
                                 "create table plain_t (k integer);\n"
                                 "insert into tgt:plain_t select * from src:plain;\n"
                                 "restore to current with no log;\n";
    std::string out, log;
    int status = restore(with_objects(), out, log, commands);
    EXPECT_EQ(status, 0) << out << log;
    EXPECT_NE(log.find("LOADED: tgt:plain_t produced 50 rows."), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_EQ(one("tgt", "select count(*) from _tl_sblob"), "none");
}

} // namespace
