/*
** The table-level restore end to end: mkarchive makes an archive (a 4 KB
** and an 8 KB dbspace) holding a table with a column of every type, a
** generated table of many pages and a table whose rows are forwarded over
** remainder pages in every arrival order with BYTE and TEXT values in
** several partition-blob pieces; the built morvist restores it with a
** command file (`morvist -tsv -f`) into the test server; every target row
** is then read with SQLite from the database file and compared with the
** values this test expects (its own table of cases and its own copy of the
** generated-row formula). Also: damaged pages each fail alone while the
** other tables are restored.
*/
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kesprit/morvist/archive/tests/morvist_fixture.h"
#include "kesprit/morvist/tablerestore/tests/mvu_sql_fixture.h"
#include "testsupport/trv_test.h"

namespace fs = std::filesystem;

namespace {

const char kTypes[] = "c char(5), nc nchar(4), si smallint, i integer, d date, f float, sf smallfloat, "
                      "de decimal(10,3), m money(8,2), dt datetime year to second, iv interval day to second, "
                      "v varchar(10), nv nvarchar(6), i8 int8, s8 serial8, lv lvarchar(30), b boolean, bi bigint, "
                      "bt byte, tx text";

/* The archive: 4 KB space 1 (rootdbs) with the generated table, 8 KB
** space 2 (data8) with the table of every type and the forwarded one. */
const std::string kArchive = "block 32768\n"
                             "form stream\n"
                             "space 1 name=rootdbs\n"
                             "space 2 pagesize=8192 name=data8\n"
                             "chunk 1 space=1 units=128 path=c1\n"
                             "chunk 2 space=2 units=128 path=c2\n"
                             "partition-partition space=1 chunk=1 page=16 pages=4\n"
                             "partition-partition space=2 chunk=2 page=0 pages=8\n"
                             "table gen space=1 database=src extents=1:24:60 flags=2\n"
                             "column gen i integer\n"
                             "column gen c char(8)\n"
                             "column gen v varchar(12)\n"
                             "column gen d decimal(10,2)\n"
                             "rows gen count=3000\n"
                             "table alltypes space=2 database=src extents=2:16:4 flags=4 blob-piece=40\n"
                             "column alltypes c char(5)\n"
                             "column alltypes nc nchar(4)\n"
                             "column alltypes si smallint\n"
                             "column alltypes i integer\n"
                                                          "column alltypes d date\n"
                             "column alltypes f float\n"
                             "column alltypes sf smallfloat\n"
                             "column alltypes de decimal(10,3)\n"
                             "column alltypes m money(8,2)\n"
                             "column alltypes dt datetime(3594)\n"
                             "column alltypes iv interval(2122)\n"
                             "column alltypes v varchar(10)\n"
                             "column alltypes nv nvarchar(6)\n"
                             "column alltypes i8 int8\n"
                             "column alltypes s8 serial8\n"
                             "column alltypes lv lvarchar(30)\n"
                             "column alltypes b boolean\n"
                             "column alltypes bi bigint\n"
                                                          "column alltypes bt byte\n"
                             "column alltypes tx text\n"
                             "row alltypes abc|xy|-32767|2147483647|2026-12-14|2.5|-0.25|-1234.567|99.95|"
                             "2026-12-14 10:11:12|-3 04:05:06|a\\|b#|nv|-9000000000|12|long text|t|"
                             "9223372036854775807|0x0001ff|hello text\n"
                             "row alltypes \\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N|13|\\N|\\N|\\N|\\N|\\N\n"
                             "row alltypes ||32767|-2147483647|1900-01-01|-1e+300|0|0|0.01|1900-01-01 00:00:00|"
                             "0 00:00:00|||0|14||f|-9223372036854775807||\n"
                             "table ser space=2 database=src extents=2:24:2 flags=4\n"
                             "column ser se serial\n"
                             "row ser 1\nrow ser 2147483647\nrow ser 7\n"
                             "table fwd space=2 database=src extents=2:32:16 flags=4 blob-piece=100\n"
                             "column fwd k integer\n"
                             "column fwd t char(300)\n"
                             "column fwd bs bigserial\n"
                             "column fwd b byte\n"
                             "column fwd x text\n";

/* The forwarded rows: k, the order of their pieces, the piece count. */
struct Fwd {
    int k;
    const char *order;
    int pieces;
};
const Fwd kForwards[] = {{1, "home-first", 2}, {2, "home-last", 2}, {3, "home-last", 3}, {4, "shuffled", 3}};

std::string blob_of(int k, size_t n)
{
    std::string s;
    for (size_t j = 0; j < n; j++) s.push_back((char)('A' + (k * 7 + (int)j) % 26));
    return s;
}

/* Little-endian words of an archive stream, and where in it the pages
** of chunk 2 numbered page with type bits type (flags & 0x111f) lie, at 4 KB
** steps. */
uint32_t stream_u16(const std::string &stream, size_t at)
{
    return (uint32_t)(uint8_t)stream[at] | (uint32_t)(uint8_t)stream[at + 1] << 8;
}
uint32_t stream_u32(const std::string &stream, size_t at)
{
    return stream_u16(stream, at) | stream_u16(stream, at + 2) << 16;
}
std::vector<size_t> chunk2_pages_at(const std::string &stream, uint32_t page, uint32_t type)
{
    std::vector<size_t> found;
    for (size_t at = 0; at + 8192 <= stream.size(); at += 4096)
        if (stream_u32(stream, at) == page && stream_u16(stream, at + 4) == 2 &&
            (stream_u16(stream, at + 10) & 0x111f) == type)
            found.push_back(at);
    return found;
}

std::string hex(const std::string &s)
{
    std::string out = "0x";
    char b[3];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

std::string archive_desc(const std::string &more = "")
{
    std::string d = kArchive;
    for (const Fwd &f : kForwards) {
        d += "row fwd " + std::to_string(f.k) + "|text " + std::to_string(f.k) + "|" + std::to_string(100 + f.k) + "|" +
             hex(blob_of(f.k, 250)) + "|" +
             blob_of(f.k + 1, 230) + "\n";
        d += "forward fwd row=" + std::to_string(f.k) + " pieces=" + std::to_string(f.pieces) + " order=" + f.order +
             "\n";
    }
    return d + more;
}

const std::string kCommands = std::string("database src;\n") + "create table alltypes (" + kTypes +
                              ") in data8;\n"
                              "create table gen (i integer, c char(8), v varchar(12), d decimal(10,2)) in rootdbs;\n"
                              "create table ser (se serial) in data8;\n"
                              "create table fwd (k integer, t char(300), bs bigserial, b byte, x text) in data8;\n"
                              "database tgt;\n"
                              "create table alltypes_t (" +
                              kTypes +
                              ");\n"
                              "create table gen_t (i integer, c char(8), v varchar(12), d decimal(10,2));\n"
                              "create table ser_t (se serial);\n"
                              "create table fwd_t (k integer, t char(300), bs bigserial, b byte, x text);\n"
                              "insert into tgt:alltypes_t select * from src:alltypes;\n"
                              "insert into tgt:gen_t select * from src:gen where i > 4000;\n"
                              "insert into tgt:fwd_t select * from src:fwd;\n"
                              "insert into tgt:ser_t select * from src:ser;\n"
                              "restore to current with no log;\n";

class TableRestoreRoad : public mvusql::MvuSql
{
  protected:
    trvtest::TempDir arc;
    std::map<std::string, std::string> made; /* description -> its archive's stream */
    std::string last_stream;                 /* the stream the last restore read */

    /* Makes the archives of the descriptions not made yet, each in a
    ** directory of its own under arc, in one mkarchive run (a test's cases
    ** prepare theirs before the first run). */
    void prepare(const std::vector<std::string> &descs)
    {
        std::vector<std::string> pairs;
        std::map<std::string, std::string> fresh;
        for (const std::string &d : descs) {
            if (made.count(d) != 0 || fresh.count(d) != 0) continue;
            std::string dir = arc.file("a" + std::to_string(made.size() + fresh.size()));
            fs::create_directories(dir);
            trvtest::write_file(dir + "/a.desc", d);
            pairs.push_back(dir + "/a.desc");
            pairs.push_back(dir + "/out");
            fresh[d] = dir + "/out/stream";
        }
        auto m = mvtest::make_archives(pairs);
        EXPECT_EQ(m.status, 0) << m.err;
        if (m.status == 0) made.insert(fresh.begin(), fresh.end());
    }

    /* Makes the archive, runs morvist -tsv -f on it: the run's exit code,
    ** its output and its message log. */
    int restore(const std::string &desc, std::string &out, std::string &msglog,
                const std::string &commands = kCommands, std::map<std::string, std::string> env = {},
                const std::string &shell_prefix = "")
    {
        /* Runs over the same description read the archive made for the
        ** first of them (or by prepare): it is only read. */
        if (made.count(desc) == 0) prepare({desc});
        last_stream = made.count(desc) != 0 ? made[desc] : arc.file("no-archive");
        fs::create_directories(arc.file("w"));
        trvtest::write_file(arc.file("mv.cfg"), "MV_STORAGE " + arc.file("w") +
                                                    "\nMV_TAPEDEV STDIO\nMV_TAPEBLK 32\nMV_MSGPATH " +
                                                    arc.file("msg.log") + "\n");
        trvtest::write_file(arc.file("cmd"), commands);
        std::string sh = shell_prefix + "exec '" + mvtest::kMorvist + "' -tsv -f '" + arc.file("cmd") + "' -C '" + arc.file("mv.cfg") +
                         "' < '" + last_stream + "'";
        env["ASAN_OPTIONS"] = "detect_leaks=0";
        /* The compressed tables' runs take most of a minute under the
        ** sanitizers alone (the listener's work-table statements, per BYTE
        ** and TEXT piece, not a wait); a loaded machine stretches them past
        ** the default deadline, which is meant for hangs. */
        auto r = trvtest::run_program({"/bin/sh", "-c", sh}, env, "", 300);
        out = r.out + r.err;
        msglog = trvtest::file_exists(arc.file("msg.log")) ? trvtest::read_file(arc.file("msg.log")) : "";
        return r.status;
    }

    /* The same restore from the storage manager: `mkarchive store` puts the
    ** archive's objects into our directory storage manager (arc/sm, no
    ** archive file beside them) with the backup catalogue arc/qvbar, and
    ** morvist -bsv -f reads the objects of both spaces (MV_DBSPACES). */
    int restore_stored(const std::string &desc, std::string &out, std::string &msglog)
    {
        const std::string lib = std::string(TRV_PRODUCT_DIR) + "/lib/xbsadir.so";
        trvtest::write_file(arc.file("a.desc"), desc);
        fs::create_directories(arc.file("sm"));
        auto m = trvtest::run_program({mvtest::kMaker, "store", "--xbsa", lib, "--catalogue", arc.file("qvbar"),
                                       arc.file("a.desc")},
                                      {{"XBSADIR_ROOT", arc.file("sm")}});
        EXPECT_EQ(m.status, 0) << m.err;
        EXPECT_FALSE(fs::exists(arc.file("out")));
        fs::create_directories(arc.file("w"));
        trvtest::write_file(arc.file("mv.cfg"), "MV_STORAGE " + arc.file("w") + "\nMV_TAPEBLK 32\nMV_BARCAT " +
                                                    arc.file("qvbar") + "\nMV_DBSPACES rootdbs,data8\nMV_MSGPATH " +
                                                    arc.file("msg.log") + "\n");
        trvtest::write_file(arc.file("cmd"), kCommands);
        auto r = trvtest::run_program({mvtest::kMorvist, "-bsv", "-f", arc.file("cmd"), "-C", arc.file("mv.cfg")},
                                      {{"ASAN_OPTIONS", "detect_leaks=0"},
                                       {"XBSADIR_ROOT", arc.file("sm")},
                                       {"BAR_BSALIB_PATH", lib}},
                                      "", 300);
        out = r.out + r.err;
        msglog = trvtest::file_exists(arc.file("msg.log")) ? trvtest::read_file(arc.file("msg.log")) : "";
        return r.signal ? -r.signal : r.status;
    }

    /* The rows of archive_desc() restored with kCommands, read back from
    ** the targets; log is the run's message log. */
    void expect_every_type(const std::string &log);

    /* Forgets the last run (working directory, message log) and empties
    ** the targets named; the next run sets them up again. The archives stay
    ** for a next run over the same description (restore). */
    void reset(std::initializer_list<const char *> targets)
    {
        fs::remove_all(arc.file("w"));
        fs::remove(arc.file("msg.log"));
        rt_connect(0, RT_CONNECT_NAMED, (std::string("tgt@") + mvusql::kServer).c_str(), "clean", nullptr, 0);
        for (const char *t : targets) rt_execute_immediate((std::string("delete from ") + t).c_str());
        rt_disconnect(RT_DISC_NAMED, "clean", 0, 0);
    }

    void SetUp() override
    {
        mvusql::MvuSql::SetUp();
        ASSERT_NO_FATAL_FAILURE(create_db("tgt", "with log"));
    }
};

/* The generated table's rows that pass "i > 4000", as this test computes
** them from mkarchive's formula (docs/archive-maker.md). */
std::vector<std::string> expected_gen()
{
    std::vector<std::string> out;
    for (long long r = 1; r <= 3000; r++) {
        if (r % 11 == 0) continue;      /* i NULL: not > 4000 */
        long long i = 3 * r - 1000;
        if (i <= 4000) continue;
        char d[40];
        snprintf(d, sizeof d, "%lld.%02lld", r, r % 100);
        /* Appended, not built with "r" + string: g++ 12 -O3 took that for an
        ** overlapping copy (-Wrestrict, a false report). */
        std::string c = "r", v = "v";
        c += std::to_string(r);
        v += std::to_string(r);
        out.push_back(std::to_string(i) + "|" + ((r + 1) % 11 == 0 ? "\\N" : c) + "|" +
                      ((r + 2) % 11 == 0 ? "\\N" : v) + "|" + ((r + 3) % 11 == 0 ? "\\N" : d));
    }
    return out;
}

void TableRestoreRoad::expect_every_type(const std::string &log)
{
    std::vector<std::string> gen = expected_gen();
    EXPECT_NE(log.find("LOADED: tgt:alltypes_t produced 3 rows."), std::string::npos) << log;
    EXPECT_NE(log.find("LOADED: tgt:gen_t produced " + std::to_string(gen.size()) + " rows."), std::string::npos)
        << log;
    EXPECT_NE(log.find("LOADED: tgt:fwd_t produced 4 rows."), std::string::npos) << log;

    const std::vector<std::string> all = {
        "abc|xy|-32767|2147483647|2026-12-14|2.5|-0.25|-1234.567|99.95|2026-12-14 10:11:12|-03 04:05:06|a|b#|nv|"
        "-9000000000|12|long text|1|9223372036854775807|0x0001ff|0x68656c6c6f2074657874",
        "\\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N|13|\\N|\\N|\\N|\\N|\\N",
        "||32767|-2147483647|1900-01-01|-1.0e+300|0.0|0.000|0.01|1900-01-01 00:00:00|00 00:00:00|||0|14||0|"
        "-9223372036854775807|0x|0x",
    };
    EXPECT_EQ(table("tgt", "select * from alltypes_t order by s8"), all);
    EXPECT_EQ(table("tgt", "select * from gen_t order by i"), gen);
    EXPECT_EQ(table("tgt", "select * from ser_t order by se"), (std::vector<std::string>{"1", "7", "2147483647"}));
    std::vector<std::string> fwd;
    for (const Fwd &f : kForwards)
        fwd.push_back(std::to_string(f.k) + "|text " + std::to_string(f.k) + "|" + std::to_string(100 + f.k) + "|" +
                      hex(blob_of(f.k, 250)) + "|" + hex(blob_of(f.k + 1, 230)));
    EXPECT_EQ(table("tgt", "select * from fwd_t order by k"), fwd);
    /* Nothing waits in the work tables. */
    EXPECT_EQ(table("dizazevo", "select count(*) from mvu_tuple"), std::vector<std::string>{"0"});
    EXPECT_EQ(table("dizazevo", "select count(*) from mvu_request"), std::vector<std::string>{"0"});
}

TEST_F(TableRestoreRoad, EveryTypeGeneratedAndForwardedRows)
{
    std::string out, log;
    int status = restore(archive_desc(), out, log);
    ASSERT_EQ(status, 0) << out << log;
    expect_every_type(log);
}

/* The same archive and commands from the storage manager's objects: one
** object a storage space, the later object's volume header passed over. */
TEST_F(TableRestoreRoad, EveryTypeRestoredFromTheStorageManager)
{
    std::string out, log;
    int status = restore_stored(archive_desc(), out, log);
    ASSERT_EQ(status, 0) << out << log;
    EXPECT_NE(log.find("Path /alpha/data8/0\n\tResource ND\n"), std::string::npos) << log;
    expect_every_type(log);
}

TEST_F(TableRestoreRoad, DamagedPagesFailAloneAndTheOtherTablesLoad)
{
    /* Each kind damages a page of the generated table (logical page 1 or
    ** its row 2000) or a forwarded row of fwd; the page is reported and
    ** saved as an "ER" page, the other tables load whole (read back here).
    ** The runs share one admin database: a run damaging fwd leaves the
    ** pieces of the row it could not finish in the work tables, and the
    ** next run (the generated table's short row, met before fwd's pages)
    ** must still restore every row of fwd, its pieces arriving again. */
    struct Case {
        const char *name, *brk;
        const char *table; /* the damaged table */
    };
    const Case cases[] = {
        {"slot past the page", "break slot-past-page table=gen page=1\n", "gen_t"},
        {"slot count above 255", "break slot-count table=gen page=1 count=300\n", "gen_t"},
        {"short continuing piece", "break short-piece table=fwd row=3\n", "fwd_t"},
        {"forward cycle", "break forward-cycle table=fwd row=4\n", "fwd_t"},
        {"short row last", "break short-row table=fwd row=4\n", "fwd_t"},
        {"short row first", "break short-row table=gen row=2000\n", "gen_t"},
    };
    std::vector<std::string> fwd;
    for (const Fwd &f : kForwards)
        fwd.push_back(std::to_string(f.k) + "|text " + std::to_string(f.k) + "|" + std::to_string(100 + f.k) + "|" +
                      hex(blob_of(f.k, 250)) + "|" + hex(blob_of(f.k + 1, 230)));
    std::vector<std::string> descs;
    for (const Case &c : cases) descs.push_back(archive_desc(c.brk));
    prepare(descs);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out, log;
        int status = restore(archive_desc(c.brk), out, log);
        /* Exit 3: the run reports errors; the run itself ends with 0. */
        EXPECT_EQ(status, 3) << out << log;
        EXPECT_NE(log.find("Physical Restore run ended with 0."), std::string::npos) << log;
        EXPECT_NE(log.find("Unable to convert page("), std::string::npos) << log;
        bool er = false;
        for (auto &e : fs::recursive_directory_iterator(arc.path())) {
            if (e.path().filename().string().rfind("ER.", 0) == 0) er = true;
        }
        EXPECT_TRUE(er);
        if (std::string(c.table) != "alltypes_t") {
            EXPECT_NE(log.find("LOADED: tgt:alltypes_t produced 3 rows."), std::string::npos) << log;
            EXPECT_EQ(table("tgt", "select count(*) from alltypes_t"), std::vector<std::string>{"3"});
        }
        if (std::string(c.table) != "fwd_t") {
            EXPECT_NE(log.find("LOADED: tgt:fwd_t produced 4 rows."), std::string::npos) << log;
            EXPECT_EQ(table("tgt", "select * from fwd_t order by k"), fwd);
        }
        if (std::string(c.table) != "gen_t") {
            EXPECT_EQ(table("tgt", "select * from gen_t order by i"), expected_gen());
        }
        EXPECT_EQ(table("tgt", "select * from ser_t order by se"), (std::vector<std::string>{"1", "7", "2147483647"}));
        reset({"alltypes_t", "gen_t", "fwd_t", "ser_t"});
    }
}

TEST_F(TableRestoreRoad, SmartBlobSpaceEndsTheRunOnlyAfterTheSelectedTablesSpaces)
{
    /* No command restores smart-blob columns. A smart-blob space read
    ** before the selected table's dbspace must not end the run; one read
    ** after it may. Either way the table's 50 rows arrive. */
    const std::string commands = "database src;\ncreate table small (i integer) in datas;\n"
                                 "database tgt;\ncreate table small_t (i integer);\n"
                                 "insert into tgt:small_t select * from src:small;\n"
                                 "restore to current with no log;\n";
    for (int sblob_first = 1; sblob_first >= 0; sblob_first--) {
        SCOPED_TRACE(sblob_first ? "smart-blob space first" : "smart-blob space last");
        int sb = sblob_first ? 2 : 3, data = sblob_first ? 3 : 2;
        std::string desc = "block 32768\nform stream\nspace 1 name=rootdbs\n"
                           "chunk 1 space=1 units=64 path=c1\n"
                           "space " + std::to_string(sb) + " flags=0x8000 name=sbs\n"
                           "space " + std::to_string(data) + " name=datas\n"
                           "chunk 2 space=" + std::to_string(sb) + " units=32 path=c2\n"
                           "chunk 3 space=" + std::to_string(data) + " units=64 path=c3\n"
                           "sblob chunk=2 extents=8:4\n"
                           "partition-partition space=1 chunk=1 page=16 pages=4\n"
                           "partition-partition space=" + std::to_string(data) + " chunk=3 page=8 pages=4\n"
                           "table small space=" + std::to_string(data) + " database=src extents=3:16:8 flags=4\n"
                           "column small i integer\nrows small count=50\n";
        std::string out, log;
        int status = restore(desc, out, log, commands);
        EXPECT_EQ(status, 0) << out << log;
        EXPECT_NE(log.find("LOADED: tgt:small_t produced 50 rows."), std::string::npos) << log;
        EXPECT_EQ(table("tgt", "select count(*) from small_t"), std::vector<std::string>{"50"});
        reset({"small_t"});
    }
}

TEST_F(TableRestoreRoad, PartitionPagesSeenTwiceLateAndSplit)
{
    /* A table of 300 rows (2 data pages) in a 4 KB space: its partition
    ** page archived twice (no second set of extents: every row once); its
    ** extent list on continuation pages (read through the saved pages when
    ** the first data page comes); its data pages archived before its
    ** partition page (the rows already gone by: a restart is asked for). */
    const std::string commands = "database src;\ncreate table small (i integer) in rootdbs;\n"
                                 "database tgt;\ncreate table small_t (i integer);\n"
                                 "insert into tgt:small_t select * from src:small;\n"
                                 "restore to current with no log;\n";
    struct Case {
        const char *name, *pp, *table, *more;
        const char *rows, *line;
    };
    const Case cases[] = {
        {"seen twice", "page=16 pages=4", "extents=1:24:4", "break duplicate-page chunk=1 page=18\n", "300",
         "LOADED: tgt:small_t produced 300 rows."},
        {"split extent list", "page=16 pages=8", "extents=1:24:1,1:30:1,1:40:2 split=1", "", "300",
         "LOADED: tgt:small_t produced 300 rows."},
        {"partition page after its pages", "page=40 pages=4", "extents=1:24:4", "", "0",
         "Restart required in order to get all the data for table src:small"},
    };
    auto desc_of = [](const Case &c) {
        return std::string("block 32768\nform stream\nspace 1 name=rootdbs\n"
                           "chunk 1 space=1 units=64 path=c1\n"
                           "partition-partition space=1 chunk=1 ") +
               c.pp + "\ntable small space=1 database=src flags=4 " + c.table +
               "\ncolumn small i integer\nrows small count=300\n" + c.more;
    };
    std::vector<std::string> descs;
    for (const Case &c : cases) descs.push_back(desc_of(c));
    prepare(descs);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string desc = desc_of(c);
        std::string out, log;
        restore(desc, out, log, commands);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(table("tgt", "select count(*) from small_t"), std::vector<std::string>{c.rows});
        reset({"small_t"});
    }
}

/* Compressed tables: the same columns and rows twice in one 4 KB space,
** once with compress=yes (rows compressed with a row dictionary, BYTE and
** TEXT values with blob dictionaries, all kept in the space's
** compression-dictionary partition, whose pages come first) and once as
** they are. Row 1 is forwarded over two pages (a compressed home piece,
** its remainder without the bit). The two runs take long (a minute each
** under the sanitizers): 600 rows per table with BYTE and TEXT values in
** partition-blob pieces, each piece a round trip through the work tables. */
const char kCompCols[] = "i integer, c char(20), v varchar(30), d decimal(10,2), t text, b byte";

std::string compressed_desc(const std::string &more = "")
{
    std::string cols;
    std::string d = "block 32768\nform stream\nspace 1 name=rootdbs\n"
                    "chunk 1 space=1 units=640 path=c1\n"
                    "partition-partition space=1 chunk=1 page=16 pages=8\n"
                    "compression-partition space=1 extents=1:24:120\n";
    for (const char *name : {"comp", "plain"}) {
        std::string n = name;
        d += "table " + n + " space=1 database=src flags=4 blob-piece=400 extents=1:" +
             (n == "comp" ? "150:200" : "350:280") + (n == "comp" ? " compress=yes" : "") + "\n";
        d += "column " + n + " i integer\ncolumn " + n + " c char(20)\ncolumn " + n + " v varchar(30)\n"
             "column " + n + " d decimal(10,2)\ncolumn " + n + " t text\ncolumn " + n + " b byte\n";
        d += "row " + n + " 0|" + std::string(20, 'z') + "|" + std::string(30, 'y') + "|1.50|" +
             std::string(700, 'q') + "|0x00ab00ab\n";
        d += "forward " + n + " row=1 pieces=2 order=home-last\n";
        d += "rows " + n + " count=600\n";
    }
    return d + more;
}

std::string compressed_commands()
{
    return std::string("database src;\ncreate table comp (") + kCompCols + ") in rootdbs;\n" +
           "create table plain (" + kCompCols + ") in rootdbs;\n" + "database tgt;\ncreate table comp_t (" +
           kCompCols + ");\ncreate table plain_t (" + kCompCols + ");\n" +
           "insert into tgt:comp_t select * from src:comp;\n"
           "insert into tgt:plain_t select * from src:plain;\n"
           "restore to current with no log;\n";
}

/* The first columns of generated row r (from mkarchive's formula; the
** explicit row comes first, so row r of the table is generated row r - 1). */
std::string expected_head(long long g)
{
    auto nul = [&](int k) { return (g + k) % 11 == 0; };
    char d[40];
    snprintf(d, sizeof d, "%lld.%02lld", g, g % 100);
    return (nul(0) ? "\\N" : std::to_string(3 * g - 1000)) + "|" + (nul(1) ? "\\N" : "r" + std::to_string(g)) +
           "|" + (nul(2) ? "\\N" : "v" + std::to_string(g)) + "|" + (nul(3) ? "\\N" : std::string(d));
}

TEST_F(TableRestoreRoad, CompressedTableRestoresAsItsUncompressedCopy)
{
    std::string out, log;
    int status = restore(compressed_desc(), out, log, compressed_commands());
    ASSERT_EQ(status, 0) << out << log;
    EXPECT_NE(log.find("LOADED: tgt:comp_t produced 601 rows."), std::string::npos) << log;
    EXPECT_NE(log.find("LOADED: tgt:plain_t produced 601 rows."), std::string::npos) << log;
    std::vector<std::string> comp = table("tgt", "select * from comp_t order by i, c");
    std::vector<std::string> plain = table("tgt", "select * from plain_t order by i, c");
    ASSERT_EQ(comp.size(), 601u);
    EXPECT_EQ(comp, plain);
    /* The values themselves, from this test's copy of the formula. */
    std::vector<std::string> heads = table("tgt", "select i, c, v, d from comp_t order by i, c");
    std::vector<std::string> want;
    for (long long g = 1; g <= 600; g++) want.push_back(expected_head(g));
    want.push_back("0|" + std::string(20, 'z') + "|" + std::string(30, 'y') + "|1.50");
    std::sort(want.begin(), want.end());
    std::sort(heads.begin(), heads.end());
    EXPECT_EQ(heads, want);
    std::vector<std::string> blobs = table("tgt", "select length(t), length(b), hex(b) from comp_t where i = 0 or i = "
                                                  "-997 or i = -994 order by i");
    /* Generated rows 1 and 2: (g mod 5) x 300 bytes; row 0 the explicit one. */
    std::string b1, b2;
    for (int j = 0; j < 300; j++) b1 += hex(std::string(1, (char)('a' + (1 + j) % 26))).substr(2);
    for (int j = 0; j < 600; j++) b2 += hex(std::string(1, (char)('a' + (2 + j) % 26))).substr(2);
    for (char &ch : b1) ch = (char)toupper(ch);
    for (char &ch : b2) ch = (char)toupper(ch);
    EXPECT_EQ(blobs, (std::vector<std::string>{"300|300|" + b1, "600|600|" + b2, "700|4|00AB00AB"}));
    /* The archive holds the rows compressed: the maker's dictionaries gave
    ** results (checked by the slot bits through the restore's own count). */
    EXPECT_EQ(log.find("is damaged"), std::string::npos) << log;
}

TEST_F(TableRestoreRoad, DamagedCompressedRowFailsItsPageOnly)
{
    std::string out, log;
    int status = restore(compressed_desc("break torn-code table=comp row=300\n"), out, log, compressed_commands());
    EXPECT_EQ(status, 3) << out << log;
    EXPECT_NE(log.find("Compressed row 0x"), std::string::npos) << log;
    EXPECT_NE(log.find("is damaged"), std::string::npos) << log;
    EXPECT_NE(log.find("Unable to convert page("), std::string::npos) << log;
    EXPECT_NE(log.find("LOADED: tgt:plain_t produced 601 rows."), std::string::npos) << log;
    std::vector<std::string> n = table("tgt", "select count(*) from comp_t");
    ASSERT_EQ(n.size(), 1u);
    long rows = atol(n[0].c_str());
    /* One page's rows at most are lost, the others arrive. */
    EXPECT_LT(rows, 601);
    EXPECT_GT(rows, 500);
    EXPECT_EQ(table("tgt", "select count(*) from plain_t"), std::vector<std::string>{"601"});
}

/* Each run is a process of its own with a session of its own: the second
** and third find the name interface made by the first and must still
** create their temporary tables (EXT_ZEZ_n) in their own session. The
** third puts the external tables in the work database itself, where the
** admin connection writes too: the set-up must not keep a transaction
** open there. */
TEST_F(TableRestoreRoad, ExternalFilesDelimitedAndRaw)
{
    /* One archive, three rows (plain values; blanks only, an empty VARCHAR
    ** and NULLs; the delimiter and a backslash in texts), unloaded by
    ** morvist -f into delimited files (DBDELIMITER unset and ",x") and raw
    ** files (the source's column order, and another one), each compared
    ** byte for byte with what this test writes from the formats of
    ** docs/table-restore.md. The first file exists before, longer. */
    /* A command per source table: three tables of the same rows. */
    std::string desc = "block 32768\nform stream\nspace 1 name=rootdbs\n"
                       "chunk 1 space=1 units=64 path=c1\n"
                       "partition-partition space=1 chunk=1 page=16 pages=6\n";
    int unit = 24;
    for (const char *n : {"e", "er", "eo"}) {
        std::string t = n;
        desc += "table " + t + " space=1 database=src flags=4 extents=1:" + std::to_string(unit) + ":8\n" +
                "column " + t + " c char(4)\ncolumn " + t + " v varchar(10)\ncolumn " + t + " i integer\n" +
                "column " + t + " b byte\ncolumn " + t + " t text\n" +
                "row " + t + " ab|abc|7|0x00ab|t1\n" +
                "row " + t + " ||\\N|\\N|\\N\n" +
                "row " + t + " a\\|b|x\\\\y|9|0xff|p\\|q\n";
        unit += 8;
    }
    const std::string cols = "(c char(4), v varchar(10), i integer, b byte, t text)";
    auto commands = [&](const std::string &dir, const std::string &db) {
        return "database src;\ncreate table e " + cols + " in rootdbs;\n" + "create table er " + cols +
               " in rootdbs;\n" + "create table eo " + cols + " in rootdbs;\ndatabase " + db + ";\n" +
               "create external table d " + cols + " using ('" + dir + "/e.unl', delimited);\n" +
               "create external table r " + cols + " using ('" + dir + "/e.raw', 'vizururi');\n" +
               "create external table o (i integer, c char(4)) using ('" + dir + "/o.raw', 'vizururi');\n" +
               "insert into d select * from src:e;\ninsert into r select * from src:er;\n"
               "insert into o select i, c from src:eo;\n"
               "restore to current with no log;\n";
    };
    auto bytes = [](std::initializer_list<int> b) {
        std::string s;
        for (int x : b) s.push_back((char)x);
        return s;
    };
    const std::string raw = std::string("ab  ") + bytes({3, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0}) +
                            bytes({0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0xab}) + "t1" + "    " +
                            bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) +
                            bytes({0x80, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}) + "a|b " +
                            bytes({3, 'x', '\\', 'y', 0, 0, 0, 0, 0, 0, 0}) +
                            bytes({0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 3, 0xff}) + "p|q";
    const std::string other = bytes({0, 0, 0, 7}) + "ab  " + bytes({0x80, 0, 0, 0}) + "    " + bytes({0, 0, 0, 9}) +
                              "a|b ";
    struct Case {
        const char *name;
        std::map<std::string, std::string> env;
        std::string delimited;
        const char *db; /* the external tables' database */
    };
    const std::string plain = "ab|abc|7|00AB|t1|\n |\\ ||||\na\\|b|x\\\\y|9|FF|p\\|q|\n";
    const Case cases[] = {
        {"DBDELIMITER unset", {}, plain, "tgt"},
        {"DBDELIMITER ,x", {{"DBDELIMITER", ",x"}}, "ab,abc,7,00AB,t1,\n ,\\ ,,,,\na|b,x\\\\y,9,FF,p|q,\n", "tgt"},
        {"in the work database", {}, plain, "dizazevo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        trvtest::TempDir files;
        trvtest::write_file(files.file("e.unl"), std::string(10000, 'Z'));
        std::string out, log;
        int status = restore(desc, out, log, commands(files.path(), c.db), c.env);
        EXPECT_EQ(status, 0) << out << log;
        for (const char *t : {"d", "r", "o"})
            EXPECT_NE(log.find(std::string("LOADED: ") + c.db + ":" + t + " produced 3 rows."), std::string::npos)
                << log;
        EXPECT_EQ(trvtest::read_file(files.file("e.unl")), c.delimited);
        EXPECT_EQ(trvtest::read_file(files.file("e.raw")), raw);
        EXPECT_EQ(trvtest::read_file(files.file("o.raw")), other);
        reset({});
    }
}

/* A table altered in place five times: version 0 (a integer, b char(6),
** c varchar(10), d decimal(8,2), bt byte); 1 adds e char(5) default
** "dflt"; 2 drops b; 3 makes a char(12); 4 adds ck integer (no default);
** 5 adds the row checksum at ck's offset in the full-width row (89).
** Rows are stored under every version (explicit ones, one of them
** forwarded, and generated ranges), restored into the newest layout. */
struct AltCol {
    const char *name, *type; /* type: int, char<n>, vc, dec, byte */
};
const std::vector<std::vector<AltCol>> kAltVersions = {
    {{"a", "int"}, {"b", "char6"}, {"c", "vc"}, {"d", "dec"}, {"bt", "byte"}},
    {{"a", "int"}, {"b", "char6"}, {"c", "vc"}, {"d", "dec"}, {"bt", "byte"}, {"e", "char5"}},
    {{"a", "int"}, {"c", "vc"}, {"d", "dec"}, {"bt", "byte"}, {"e", "char5"}},
    {{"a", "char12"}, {"c", "vc"}, {"d", "dec"}, {"bt", "byte"}, {"e", "char5"}},
    {{"a", "char12"}, {"c", "vc"}, {"d", "dec"}, {"bt", "byte"}, {"e", "char5"}, {"ck", "int"}},
    {{"a", "char12"}, {"c", "vc"}, {"d", "dec"}, {"bt", "byte"}, {"e", "char5"}, {"ck", "int"}},
};
/* Generated rows: (version, count). */
const std::vector<std::pair<int, int>> kAltRanges = {{0, 120}, {1, 60}, {2, 60}, {3, 40}, {4, 40}, {5, 40}};

/* mkarchive's value of generated row g in column k of the given type;
** \N for NULL. */
std::string alt_value(const std::string &type, int k, long long g)
{
    if ((g + k) % 11 == 0) return "\\N";
    if (type == "int") return std::to_string(3 * g - 1000);
    if (type.rfind("char", 0) == 0) return ("r" + std::to_string(g)).substr(0, (size_t)atoi(type.c_str() + 4));
    if (type == "vc") return "v" + std::to_string(g);
    if (type == "dec") {
        char d[40];
        snprintf(d, sizeof d, "%lld.%02lld", g, g % 100);
        return d;
    }
    std::string b;
    for (long long j = 0; j < (g % 5) * 300; j++) b.push_back((char)('a' + (g + j) % 26));
    return hex(b);
}

TEST_F(TableRestoreRoad, AlteredTableRowsOfEveryVersion)
{
    std::string d = "block 32768\nform stream\nspace 1 name=rootdbs\n"
                    "chunk 1 space=1 units=512 path=c1\n"
                    "partition-partition space=1 chunk=1 page=16 pages=16\n"
                    "table alt space=1 database=src flags=4 blob-piece=200 extents=1:40:400\n"
                    "column alt a integer\ncolumn alt b char(6)\ncolumn alt c varchar(10)\n"
                    "column alt d decimal(8,2)\ncolumn alt bt byte\n"
                    "row alt 5|bee|cee|12.50|0x0102\n"
                    "row alt 6|b2|" + std::string(10, 'w') + "|1.00|0x0a0b\n"
                    "forward alt row=2 pieces=2 order=home-last\n"
                    "alter alt add=e:char(5):dflt\n"
                    "alter alt drop=b\n"
                    "row alt 7|c3|3.25|0x03|eeeee\n"
                    "alter alt modify=a:char(12)\n"
                    "alter alt add=ck:integer\n"
                    "alter alt checksum=add@89\n"
                    "row alt x12|c4|4.00|0x04|e4|77\n";
    d += "rows alt count=360 versions=";
    for (size_t i = 0; i < kAltRanges.size(); i++)
        d += (i ? "," : "") + std::to_string(kAltRanges[i].first) + ":" + std::to_string(kAltRanges[i].second);
    d += "\n";
    const std::string newest = "(a char(12), c varchar(10), d decimal(8,2), bt byte, e char(5), ck integer)";
    const std::string commands = "database src;\ncreate table alt " + newest + " in rootdbs;\n" +
                                 "database tgt;\ncreate table alt_t " + newest + ";\n" +
                                 "insert into tgt:alt_t select * from src:alt;\n"
                                 "restore to current with no log;\n";
    std::string out, log;
    int status = restore(d, out, log, commands);
    ASSERT_EQ(status, 0) << out << log;
    EXPECT_NE(log.find("LOADED: tgt:alt_t produced 364 rows."), std::string::npos) << log;

    /* The newest layout's values, from this test's copy of the formula:
    ** added columns their default (e) or, for ck, the checksum the rebuild
    ** writes into every older row (never NULL); dropped b nowhere. */
    std::vector<std::string> want = {
        "5|cee|12.50|0x0102|dflt", "6|" + std::string(10, 'w') + "|1.00|0x0a0b|dflt", "7|c3|3.25|0x03|eeeee",
        "x12|c4|4.00|0x04|e4"};
    std::vector<std::string> ck_older, ck_newest;
    long long g = 1;
    for (const auto &[v, n] : kAltRanges) {
        for (int x = 0; x < n; x++, g++) {
            std::map<std::string, std::string> val;
            const std::vector<AltCol> &cols = kAltVersions[(size_t)v];
            for (size_t k = 0; k < cols.size(); k++) val[cols[k].name] = alt_value(cols[k].type, (int)k, g);
            if (!val.count("e")) val["e"] = "dflt";
            want.push_back(val["a"] + "|" + val["c"] + "|" + val["d"] + "|" + val["bt"] + "|" + val["e"]);
            if (v == 5) ck_newest.push_back(val["ck"]);
        }
    }
    std::vector<std::string> got = table("tgt", "select a, c, d, bt, e from alt_t");
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    /* Rows older than the checksum carry one (not NULL, not zero). */
    EXPECT_EQ(table("tgt", "select count(*) from alt_t where ck is null or ck = 0"),
              std::vector<std::string>{std::to_string(std::count(ck_newest.begin(), ck_newest.end(), "\\N"))});
    EXPECT_EQ(table("tgt", "select ck from alt_t where e = 'e4'"), std::vector<std::string>{"77"});
    EXPECT_EQ(log.find("IPA row alter failed"), std::string::npos) << log;
    EXPECT_EQ(table("dizazevo", "select count(*) from mvu_tuple"), std::vector<std::string>{"0"});
}

/* A data page of an 8 KB space whose size code names another page size:
** 16 KB on a page that is not the last of its block (its code reaches over
** the next page, whose tail would be read as its slot table), and 4 KB
** (its slot table would be read from its middle). The page is refused with
** an error naming the code, its rows are not restored, the run ends with
** exit 3 and names the table with its one failed page; every other row of the table arrives, and no row arrives wrong
** (the target read back through SQLite against the rows the maker's
** formula gives). */
TEST_F(TableRestoreRoad, DataPageWithAnotherPageSizesCodeIsRefusedAndFailsTheRun)
{
    const int kRows = 1200;
    const std::string commands = "database src;\n"
                                 "create table g8 (i integer, c char(8), v varchar(12)) in data8;\n"
                                 "database tgt;\ncreate table g8_t (i integer, c char(8), v varchar(12));\n"
                                 "insert into tgt:g8_t select * from src:g8;\n"
                                 "restore to current with no log;\n";
    std::vector<std::string> all;
    for (long long r = 1; r <= kRows; r++) {
        auto nul = [&](int k) { return (r + k) % 11 == 0; };
        all.push_back((nul(0) ? "\\N" : std::to_string(3 * r - 1000)) + "|" + (nul(1) ? "\\N" : "r" + std::to_string(r)) +
                      "|" + (nul(2) ? "\\N" : "v" + std::to_string(r)));
    }
    std::sort(all.begin(), all.end());
    struct Case {
        int page;     /* in 4 KB units of chunk 2: the table's pages are 16, 18, ... */
        int size;     /* the size its code names */
        bool not_last; /* the premise: the page is not the last of its block */
    };
    const Case cases[] = {{16, 16384, true}, {18, 4096, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.page) + " coded " + std::to_string(c.size));
        const std::string desc = "block 32768\nform stream\nspace 1 name=rootdbs\n"
                                 "space 2 pagesize=8192 name=data8\n"
                                 "chunk 1 space=1 units=64 path=c1\nchunk 2 space=2 units=128 path=c2\n"
                                 "partition-partition space=1 chunk=1 page=16 pages=4\n"
                                 "partition-partition space=2 chunk=2 page=0 pages=8\n"
                                 "table g8 space=2 database=src extents=2:16:20 flags=4\n"
                                 "column g8 i integer\ncolumn g8 c char(8)\ncolumn g8 v varchar(12)\n"
                                 "rows g8 count=" + std::to_string(kRows) + "\n"
                                 "break page-too-long chunk=2 page=" + std::to_string(c.page) +
                                 " size=" + std::to_string(c.size) + "\n";
        std::string out, log;
        int status = restore(desc, out, log, commands);

        /* The damaged page in the archive: where it lies in its block, and
        ** how many rows it holds (its slot count, kept beside the code). */
        std::string stream = trvtest::read_file(last_stream);
        auto u16 = [&](size_t at) { return stream_u16(stream, at); };
        std::vector<size_t> found = chunk2_pages_at(stream, (uint32_t)c.page, 1);
        ASSERT_EQ(found.size(), 1u);
        const size_t at = found[0];
        ASSERT_EQ(u16(at + 8) >> 11, (uint32_t)(c.size - 4096) / 2048);
        const size_t slots = u16(at + 8) & 0x7ff;
        ASSERT_GT(slots, 10u);
        if (c.not_last) {
            ASSERT_LT(at % 32768 + 8192, 32768u) << "the page is the last of its block";
        }

        EXPECT_EQ(status, 3) << out << log;
        const std::string line = "Page 2_" + std::to_string(c.page) + ": size code " +
                                 std::to_string((c.size - 4096) / 2048) + " (" + std::to_string(c.size) +
                                 " bytes) is not the space's page size 8192.";
        EXPECT_NE(out.find("ERROR: " + line), std::string::npos) << out;
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_NE(log.find("Unable to convert page(2_" + std::to_string(c.page) + ")"), std::string::npos) << log;
        /* The refused page is the table's one failed page at the end. */
        EXPECT_NE(out.find("ERROR: Table src:g8 was not restored whole (1 page failed); target tgt:g8_t is missing "
                           "rows"),
                  std::string::npos)
            << out << log;
        std::vector<std::string> got = table("tgt", "select * from g8_t");
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got.size(), (size_t)kRows - slots);
        EXPECT_TRUE(std::adjacent_find(got.begin(), got.end()) == got.end()) << "a row twice";
        std::vector<std::string> wrong;
        std::set_difference(got.begin(), got.end(), all.begin(), all.end(), std::back_inserter(wrong));
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " rows not of the table, first " << wrong.front();
        EXPECT_NE(log.find("LOADED: tgt:g8_t produced " + std::to_string(got.size()) + " rows."), std::string::npos)
            << log;
        reset({"g8_t"});
    }
}

/* The partition page of a table of an 8 KB space whose size code names
** another page size: 16 KB on a page that is not the last of its block
** (read in that size, its slots would be the next partition page's, the
** table h8's), and 4 KB (its slots from its own middle). The page is not
** read: an error naming the page and its code, the run ends with exit 3,
** and the table is named at the end (not selected, its rows not restored;
** from the 4 KB page not even its names can be told, so it is the table
** not located). Table h8 of the same space, its partition page whole,
** arrives row for row (read back through SQLite against the maker's
** formula). */
TEST_F(TableRestoreRoad, PartitionPageWithAnotherPageSizesCodeIsRefusedAndFailsTheRun)
{
    const int kRows = 600, kOther = 500;
    const std::string commands = "database src;\n"
                                 "create table g8 (i integer, c char(8), v varchar(12)) in data8;\n"
                                 "create table h8 (i integer, c char(8), v varchar(12)) in data8;\n"
                                 "database tgt;\ncreate table g8_t (i integer, c char(8), v varchar(12));\n"
                                 "create table h8_t (i integer, c char(8), v varchar(12));\n"
                                 "insert into tgt:g8_t select * from src:g8;\n"
                                 "insert into tgt:h8_t select * from src:h8;\n"
                                 "restore to current with no log;\n";
    std::vector<std::string> other;
    for (long long r = 1; r <= kOther; r++) {
        auto nul = [&](int k) { return (r + k) % 11 == 0; };
        other.push_back((nul(0) ? "\\N" : std::to_string(3 * r - 1000)) + "|" +
                        (nul(1) ? "\\N" : "r" + std::to_string(r)) + "|" + (nul(2) ? "\\N" : "v" + std::to_string(r)));
    }
    std::sort(other.begin(), other.end());
    struct Case {
        int size;        /* the size its code names */
        bool not_last;   /* the premise: the page is not the last of its block */
        const char *end; /* the table's line at the end */
    };
    const Case cases[] = {
        {16384, true,
         "ERROR: Table src:g8 was not selected (its partition page's size code is not its space's page size); "
         "target tgt:g8_t was not restored"},
        {4096, false, "ERROR: Table src:g8 not located on archive; target tgt:g8_t was not restored"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("coded " + std::to_string(c.size));
        /* g8's partition page is logical page 2 of the partition-partition:
        ** 4 KB unit 6 of chunk 2; h8's follows at unit 8. */
        const std::string desc = "block 32768\nform stream\nspace 1 name=rootdbs\n"
                                 "space 2 pagesize=8192 name=data8\n"
                                 "chunk 1 space=1 units=64 path=c1\nchunk 2 space=2 units=128 path=c2\n"
                                 "partition-partition space=1 chunk=1 page=16 pages=4\n"
                                 "partition-partition space=2 chunk=2 page=2 pages=8\n"
                                 "table g8 space=2 database=src extents=2:20:12 flags=4\n"
                                 "column g8 i integer\ncolumn g8 c char(8)\ncolumn g8 v varchar(12)\n"
                                 "rows g8 count=" + std::to_string(kRows) + "\n"
                                 "table h8 space=2 database=src extents=2:48:12 flags=4\n"
                                 "column h8 i integer\ncolumn h8 c char(8)\ncolumn h8 v varchar(12)\n"
                                 "rows h8 count=" + std::to_string(kOther) + "\n"
                                 "break page-too-long chunk=2 page=6 size=" + std::to_string(c.size) + "\n";
        std::string out, log;
        int status = restore(desc, out, log, commands);

        /* The damaged page in the archive: g8's partition page, its code,
        ** where it lies in its block. */
        std::string stream = trvtest::read_file(last_stream);
        auto u16 = [&](size_t at) { return stream_u16(stream, at); };
        auto u32 = [&](size_t at) { return stream_u32(stream, at); };
        std::vector<size_t> found = chunk2_pages_at(stream, 6, 2);
        ASSERT_EQ(found.size(), 1u);
        const size_t at = found[0];
        ASSERT_EQ(u16(at + 8) >> 11, (uint32_t)(c.size - 4096) / 2048);
        if (c.not_last) {
            ASSERT_LT(at % 32768 + 8192, 32768u) << "the page is the last of its block";
            ASSERT_EQ(u32(at + 8192), 8u) << "h8's partition page does not follow";
        }

        EXPECT_EQ(status, 3) << out << log;
        const std::string line = "Page 2_6: size code " + std::to_string((c.size - 4096) / 2048) + " (" +
                                 std::to_string(c.size) + " bytes) is not the space's page size 8192.";
        EXPECT_NE(out.find("ERROR: " + line), std::string::npos) << out;
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_NE(out.find(c.end), std::string::npos) << out << log;
        EXPECT_EQ(table("tgt", "select count(*) from g8_t"), std::vector<std::string>{"0"});
        EXPECT_NE(log.find("LOADED: tgt:g8_t produced 0 rows"), std::string::npos) << log;
        std::vector<std::string> got = table("tgt", "select * from h8_t");
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, other);
        EXPECT_NE(log.find("LOADED: tgt:h8_t produced " + std::to_string(kOther) + " rows."), std::string::npos)
            << log;
        EXPECT_EQ(out.find("src:h8 was not"), std::string::npos) << out;
        reset({"g8_t", "h8_t"});
    }
}

} // namespace

/* A command whose source table is not in the archive: the tables found
** are restored, but the run is a failed restore (exit 3) and says on the
** console which table it did not find. */
TEST_F(TableRestoreRoad, SourceTableNotOnTheArchiveFailsTheRun)
{
    const std::string desc = "block 32768\nform stream\nspace 1 name=rootdbs\n"
                             "chunk 1 space=1 units=64 path=c1\n"
                             "partition-partition space=1 chunk=1 page=16 pages=4\n"
                             "table here space=1 database=src flags=4 extents=1:24:4\n"
                             "column here i integer\nrow here 1\nrow here 2\n";
    const std::string commands = "database src;\ncreate table here (i integer) in rootdbs;\n"
                                 "create table absent (i integer) in rootdbs;\n"
                                 "database tgt;\ncreate table here_t (i integer);\n"
                                 "create table absent_t (i integer);\n"
                                 "insert into here_t select * from src:here;\n"
                                 "insert into absent_t select * from src:absent;\n"
                                 "restore to current with no log;\n";
    std::string out, log;
    int status = restore(desc, out, log, commands);
    EXPECT_EQ(status, 3) << out << log;
    EXPECT_NE(out.find("ERROR: Table src:absent not located on archive; target tgt:absent_t was not restored"),
              std::string::npos)
        << out;
    EXPECT_NE(log.find("Tables not located on archive 1"), std::string::npos) << log;
    EXPECT_NE(log.find("LOADED: tgt:here_t produced 2 rows."), std::string::npos) << log;
    EXPECT_EQ(table("tgt", "select i from here_t order by i"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(table("tgt", "select count(*) from absent_t"), std::vector<std::string>{"0"});
}

/* The external file's disk fills (the file size limit of the run, with
** SIGXFSZ ignored so that the write fails with EFBIG, which the file layer
** reports as a full disk): the run names the real error, ends with exit 3 and claims no
** row count beyond the whole records that are in the file. */
TEST_F(TableRestoreRoad, ExternalFileThatCannotGrowFailsTheRun)
{
    const std::string desc = "block 32768\nform stream\nspace 1 name=rootdbs\n"
                             "chunk 1 space=1 units=128 path=c1\n"
                             "partition-partition space=1 chunk=1 page=16 pages=4\n"
                             "table gen space=1 database=src extents=1:24:60 flags=2\n"
                             "column gen i integer\ncolumn gen c char(8)\n"
                             "rows gen count=3000\n";
    trvtest::TempDir files;
    const std::string commands = "database src;\ncreate table gen (i integer, c char(8)) in rootdbs;\n"
                                 "database tgt;\ncreate external table g (i integer, c char(8)) using ('" +
                                 files.file("g.unl") +
                                 "', delimited);\n"
                                 "insert into g select * from src:gen;\n"
                                 "restore to current with no log;\n";
    /* Every record is at least 13 bytes ("-997|r1      |"): 3000 of them
    ** pass the limit (20 KB in 512-byte blocks, 40 KB in 1 KB ones). */
    std::string out, log;
    int status = restore(desc, out, log, commands, {}, "trap '' XFSZ; ulimit -f 40 || exit 99; ");
    EXPECT_EQ(status, 3) << out << log;
    std::string file = trvtest::read_file(files.file("g.unl"));
    ASSERT_LT(file.size(), 3000u * 13u);
    size_t lines = (size_t)std::count(file.begin(), file.end(), '\n');
    EXPECT_NE(out.find("ERROR: Failed to write data error " + std::to_string(ENOSPC) + " (" + strerror(ENOSPC) + ")"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("error 0"), std::string::npos) << out;
    EXPECT_EQ(log.find("LOADED: tgt:g produced 3000 rows."), std::string::npos) << log;
    size_t at = log.find("LOADED: tgt:g produced ");
    ASSERT_NE(at, std::string::npos) << log;
    std::string said = log.substr(at, log.find('\n', at) - at);
    EXPECT_TRUE(said == "LOADED: tgt:g produced ??? rows." ||
                said == "LOADED: tgt:g produced " + std::to_string(lines) + " rows.")
        << said << " with " << lines << " lines in the file";
}

/* Rows of a named table skipped on the way (a page left out of the
** archive, a row whose remainder piece never came, a damaged page, the
** table's pages read before its partition page, a table refused for its
** blobs' kind or its code set): each run ends with exit 3 and says on the
** console which table lost rows and why; the other table loads whole. */
TEST_F(TableRestoreRoad, SkippedRowsFailTheRunAndNameTheTable)
{
    auto commands = [](const std::string &fw_where) {
        return "database src;\ncreate table small (i integer) in rootdbs;\n"
               "create table fw (k integer, t char(40)) in rootdbs;\n"
               "database tgt;\ncreate table small_t (i integer);\n"
               "create table fw_t (k integer, t char(40));\n"
               "insert into small_t select * from src:small;\n"
               "insert into fw_t select * from src:fw" +
               fw_where + ";\nrestore to current with no log;\n";
    };
    struct Case {
        const char *name;
        const char *pp;    /* where the partition-partition lies */
        const char *small; /* the table line's options for small */
        const char *more;  /* further lines */
        const char *where; /* fw's filter */
        const char *line;  /* on the console */
        const char *small_rows, *fw_rows;
    };
    const char *const whole_fw = "3";
    const Case cases[] = {
        {"data page left out", "page=16 pages=4", "flags=4 extents=1:24:4", "break missing-page chunk=1 page=25\n", "",
         "ERROR: Table src:small was not restored whole (1 page not read from the archive); target tgt:small_t is "
         "missing rows",
         "255", whole_fw},
        {"remainder piece left out", "page=16 pages=4", "flags=4 extents=1:24:4", "break missing-page chunk=1 page=42\n", "",
         "ERROR: Table src:fw was not restored whole (1 page not read from the archive, 1 row left incomplete); "
         "target tgt:fw_t is missing rows",
         "300", "2"},
        {"damaged page", "page=16 pages=4", "flags=4 extents=1:24:4", "break slot-past-page table=small page=1\n", "",
         "ERROR: Table src:small was not restored whole (1 page failed); target tgt:small_t is missing rows", "255",
         whole_fw},
        {"partition pages after the tables' pages", "page=56 pages=4", "flags=4 extents=1:24:4", "", "",
         "ERROR: Table src:small was not restored whole (pages read before its partition page, restart required); "
         "target tgt:small_t is missing rows",
         "0", "0"},
        {"blobs of a kind not restored", "page=16 pages=4", "flags=0x1004 extents=1:24:4", "", "",
         "ERROR: Table src:small was not selected (its blobs are of a kind we do not restore); target tgt:small_t "
         "was not restored",
         "0", whole_fw},
        {"another code set", "page=16 pages=4", "flags=4 extents=1:24:4 locale=ja_jp.sjis-s", "", "",
         "ERROR: Table src:small was not selected (its code set is not the database's); target tgt:small_t was not "
         "restored",
         "0", whole_fw},
        {"a filter the set-up refuses", "page=16 pages=4", "flags=4 extents=1:24:4", "", " where k matches '1*'",
         "ERROR: Table src:fw was not selected (its restore was disabled at set-up); target tgt:fw_t was not "
         "restored",
         "300", "0"},
    };
    auto desc_of = [](const Case &c) {
        return std::string("block 32768\nform stream\nspace 1 name=rootdbs\n"
                           "chunk 1 space=1 units=64 path=c1\n"
                           "partition-partition space=1 chunk=1 ") +
               c.pp +
               "\ntable small space=1 database=src " + c.small +
               "\ncolumn small i integer\nrows small count=300\n"
               "table fw space=1 database=src flags=4 extents=1:40:8\n"
               "column fw k integer\ncolumn fw t char(40)\n"
               "row fw 1|one\nrow fw 2|two\nrow fw 3|three\n"
               "forward fw row=2 pieces=2 order=home-first\n" +
               c.more;
    };
    std::vector<std::string> descs;
    for (const Case &c : cases) descs.push_back(desc_of(c));
    prepare(descs);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string desc = desc_of(c);
        std::string out, log;
        int status = restore(desc, out, log, commands(c.where));
        EXPECT_EQ(status, 3) << out << log;
        EXPECT_NE(out.find(c.line), std::string::npos) << out << log;
        EXPECT_EQ(table("tgt", "select count(*) from small_t"), std::vector<std::string>{c.small_rows});
        EXPECT_EQ(table("tgt", "select count(*) from fw_t"), std::vector<std::string>{c.fw_rows});
        reset({"small_t", "fw_t"});
    }
}
