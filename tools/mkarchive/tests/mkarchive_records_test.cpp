/*
** mkarchive's table-aware log records: each line is made into the same log
** volume bytes as the plain records written out here by hand (partnum,
** rowids, row bytes in the stored forms, pieces, differences, flags), the
** maker's following of a rowid's row (a delete, a before image and a
** partial update take the row the log left there, a compensation record
** puts it back), and the lines it refuses. Also the workload generator:
** the same seed gives the same description, and mkarchive makes it.
*/
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/trv_test.h"
#include "testsupport/workload.h"

namespace fs = std::filesystem;

namespace {

const std::string kMaker = std::string(TRV_BIN_DIR) + "/mkarchive";

/* Table t (partnum 0x100002: space 1, logical page 2) with two archived
** rows at rowids 1 and 2; table u with a VARCHAR. */
const std::string kHead = "block 32768\nform dir\n"
                          "space 1 name=rootdbs\n"
                          "chunk 1 space=1 units=64 path=c1\n"
                          "partition-partition space=1 chunk=1 page=16 pages=4\n"
                          "table t space=1 database=src flags=4 extents=1:24:8\n"
                          "column t k integer\ncolumn t c char(4)\ncolumn t d decimal(6,2)\n"
                          "row t 1|ab|1.50\nrow t 2|cd|\\N\n"
                          "table u space=1 database=src flags=4 extents=1:32:8\n"
                          "column u k integer\ncolumn u v varchar(5)\n"
                          "row u 1|abc\n"
                          "log id=7\n";

const std::string P = "partnum=1048578";

struct Same {
    const char *name;
    std::string table_lines, plain_lines;
};

class MkarchiveRecords : public ::testing::Test
{
  protected:
    trvtest::TempDir dir;

    /* Makes the description into dir/NAME; exit status and stderr. */
    int make(const std::string &name, const std::string &desc, std::string &err)
    {
        trvtest::write_file(dir.file(name + ".desc"), desc);
        auto r = trvtest::run_program({kMaker, "make", dir.file(name + ".desc"), dir.file(name)});
        err = r.err;
        return r.status;
    }

    /* The log volume and the record list of a made archive. */
    std::string logs(const std::string &name)
    {
        std::string all;
        for (const auto &e : fs::directory_iterator(dir.file(name)))
            if (e.path().filename().string().find("_Log") != std::string::npos)
                all += e.path().filename().string() + ":" + trvtest::read_file(e.path().string());
        return all + trvtest::read_file(dir.file(name + "/logrecords"));
    }
};

TEST_F(MkarchiveRecords, EachLineMakesThePlainRecordsItStandsFor)
{
    const Same cases[] = {
        {"insert of an archived row, '#' in a value",
         "record hinsert xid=1 table=t rowid=#1 row=1|a#|1.50\n",
         "record HINSERT xid=1 " + P + " rowid=1 last data=0000000161232020c1013200\n"},
        {"insert in two pieces at a rowid of its own",
         "record hinsert xid=1 table=t pieces=2 rowid=0x1000 row=9|zz|0.01\n",
         "record HINSERT xid=1 " + P + " rowid=4096 next=4097 data=000000097a7a\n"
         "record RINSERT xid=1 " + P + " rowid=4097 link=4096 last data=2020c0010000\n"},
        {"delete of the archived row (NULL decimal)", "record hdelete xid=1 table=t rowid=#2\n",
         "record HDELETE xid=1 " + P + " rowid=2 last data=000000026364202000000000\n"},
        {"partial update, then whole images of the row it left",
         "record hupdate xid=1 table=t rowid=#1 set=c:xy|d:\\N\n"
         "record hupbef xid=1 table=t rowid=#1\n"
         "record hupaft xid=1 table=t rowid=1 set=d:2.00\n",
         "record HUPDATE xid=1 " + P + " rowid=1 old=12 new=12 flags=2 "
         "diffs=4:61622020:78792020,8:c1013200:00000000\n"
         "record HUPBEF xid=1 " + P + " rowid=1 last data=000000017879202000000000\n"
         "record HUPAFT xid=1 " + P + " rowid=1 last data=0000000178792020c1020000\n"},
        {"whole images in pieces: the before image's remainder after the after image's home",
         "record hupbef xid=1 table=t pieces=2 rowid=#1\n"
         "record hupaft xid=1 table=t pieces=2 rowid=#1 set=c:zz\n",
         "record HUPBEF xid=1 " + P + " rowid=1 next=2 data=000000016162\n"
         "record HUPAFT xid=1 " + P + " rowid=1 next=2 data=000000017a7a\n"
         "record RUPBEF xid=1 " + P + " rowid=2 link=1 last data=2020c1013200\n"
         "record RUPAFT xid=1 " + P + " rowid=2 link=1 last data=2020c1013200\n"},
        {"repack move", "record repack xid=1 table=t rowid=#2 to=0x2000\n",
         "record HDELETE xid=1 " + P + " rowid=2 flags=0x2000002 data=000000026364202000000000\n"
         "record HINSERT xid=1 " + P + " rowid=8192 flags=0x2000002 data=000000026364202000000000\n"},
        {"a compensation record puts the deleted row back",
         "record hdelete xid=1 label=d1 table=t rowid=#2\n"
         "record clr xid=1 table=t undo=@d1\n"
         "record hdelete xid=1 table=t rowid=2\n",
         "record HDELETE xid=1 label=d1 " + P + " rowid=2 last data=000000026364202000000000\n"
         "record CLR xid=1 " + P + " undo=@d1\n"
         "record HDELETE xid=1 " + P + " rowid=2 last data=000000026364202000000000\n"},
        {"truncate and erase", "record truncate xid=1 table=t reuse\nrecord erase xid=2 table=u\n",
         "record TRUNCATE xid=1 " + P + " reuse\nrecord ERASE xid=2 partnum=1048579\n"},
        {"varchar row, given whole", "record hdelete xid=3 table=u rowid=#1 row=1|a\\|b\n",
         "record HDELETE xid=3 partnum=1048579 rowid=1 last data=0000000103617c62\n"},
    };
    for (const Same &c : cases) {
        SCOPED_TRACE(c.name);
        std::string err;
        ASSERT_EQ(make("a", kHead + c.table_lines, err), 0) << err;
        ASSERT_EQ(make("b", kHead + c.plain_lines, err), 0) << err;
        EXPECT_EQ(logs("a"), logs("b"));
    }
}

TEST_F(MkarchiveRecords, LinesThatCannotBeMadeAreRefused)
{
    struct Bad {
        std::string line, message;
    };
    const Bad cases[] = {
        {"record hinsert xid=1 table=t rowid=#3 row=3|x|1.00", "has no row #3"},
        {"record hdelete xid=1 table=t rowid=0x5000", "holds no row here"},
        {"record hdelete xid=1 table=t rowid=#2\nrecord hupdate xid=1 table=t rowid=#2 set=c:x", "holds no row here"},
        {"record hupdate xid=1 table=u rowid=#1 set=v:abcd", "keeps every column's length"},
        {"record hinsert xid=1 table=t rowid=9 row=x|ab|1.00", "not an INTEGER"},
        {"record hupdate xid=1 table=t rowid=#1 set=zz:1", "has no column 'zz'"},
        {"record hinsert xid=1 table=t rowid=9 row=1|ab", "has 2 values for 3 columns"},
        {"record hinsert xid=1 table=nosuch rowid=9 row=1", "needs table="},
        {"record hinsert xid=1 table=t rowid=9 pieces=20 row=1|a|1", "pieces=N"},
        {"record clr xid=1 table=t", "needs undo=@LABEL"},
        {"record hupbef xid=1 table=t pieces=2 rowid=#1", "has no hupaft of its row after it"},
        {"record hupdate xid=1 table=t rowid=#1 row=1|a|1", "needs set="},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.line);
        std::string err;
        EXPECT_EQ(make("bad", kHead + c.line + "\n", err), 2);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

TEST(Workload, TheSameSeedGivesTheSameWorkloadAndMkarchiveMakesIt)
{
    wl::Options o;
    o.seed = 7;
    o.records_per_log = 200;
    wl::Workload a(o), b(o);
    EXPECT_EQ(a.description(), b.description());
    EXPECT_EQ(a.predict(), b.predict());
    o.seed = 8;
    wl::Workload c(o);
    EXPECT_NE(a.description(), c.description());
    EXPECT_GT(a.logs(), 1);
    trvtest::TempDir dir;
    trvtest::write_file(dir.file("a.desc"), a.description());
    auto r = trvtest::run_program({kMaker, "make", dir.file("a.desc"), dir.file("out")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string list = trvtest::read_file(dir.file("out/logrecords"));
    EXPECT_EQ((int64_t)std::count(list.begin(), list.end(), '\n'), a.records());
    /* The archive holds the checkpoint's rows; the prediction differs from
    ** them (the log changes every table but the erased one's tail). */
    auto arch = a.archived();
    auto pred = a.predict();
    ASSERT_EQ(arch.size(), pred.size());
    EXPECT_NE(arch["w1"], pred["w1_t"]);
    /* A point in time before every commit after the checkpoint predicts
    ** the checkpoint's rows with the open transactions undone. */
    std::vector<int64_t> commits = a.commit_times();
    ASSERT_GT(commits.size(), 10u);
    EXPECT_NE(a.predict(commits[5] + 1), pred);
}

/* mkworkload writes its files whole or fails: a file whose last bytes only
** reach the disk when it is closed (a small file on a full disk) is a
** failure, not a quiet success. */
TEST(Workload, MkworkloadFailsWhenAFileCannotBeWrittenWhole)
{
    const std::string tool = std::string(TRV_BIN_DIR) + "/mkworkload";
    trvtest::TempDir dir;
    auto r = trvtest::run_program({tool, "--seed", "3", "--per-log", "200", dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *f : {"a.desc", "cmd", "changes", "counts"}) EXPECT_TRUE(fs::exists(dir.file(f))) << f;
    for (const char *f : {"counts", "cmd"}) {
        trvtest::TempDir full;
        ASSERT_EQ(symlink("/dev/full", full.file(f).c_str()), 0);
        auto w = trvtest::run_program({tool, "--seed", "3", "--per-log", "200", full.path()});
        EXPECT_EQ(w.status, 1) << f << ": " << w.out;
        EXPECT_NE(w.err.find("mkworkload: cannot write into " + full.path()), std::string::npos) << f << w.err;
    }
}

TEST(Workload, BenchShapeCountsEveryChange)
{
    wl::Options o;
    o.bench = true;
    o.tables = 4;
    o.rows = 50;
    o.changes = 2000;
    wl::Workload w(o);
    int64_t n = 0;
    for (const auto &[name, c] : w.counts()) n += c.inserted + c.deleted + c.updated;
    EXPECT_EQ(n, 2000);
    EXPECT_EQ(w.predict().size(), 4u);
}

} // namespace
