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

#include <filesystem>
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

    /* Every row of the query, its columns joined by '|' (NULL as \N, a
    ** BLOB as 0x hex). */
    std::vector<std::string> table(const std::string &db, const std::string &query)
    {
        std::vector<std::string> out;
        sqlite3 *h = nullptr;
        std::string path = data.path() + "/" + db + ".db";
        if (sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(h);
            return {"open failed"};
        }
        sqlite3_stmt *q = nullptr;
        if (sqlite3_prepare_v2(h, query.c_str(), -1, &q, nullptr) != SQLITE_OK) {
            out.push_back(sqlite3_errmsg(h));
        } else {
            while (sqlite3_step(q) == SQLITE_ROW) {
                std::string row;
                for (int i = 0; i < sqlite3_column_count(q); i++) {
                    if (i) row += "|";
                    int t = sqlite3_column_type(q, i);
                    if (t == SQLITE_NULL) {
                        row += "\\N";
                    } else if (t == SQLITE_BLOB) {
                        const char *b = (const char *)sqlite3_column_blob(q, i);
                        row += hex(std::string(b != nullptr ? b : "", (size_t)sqlite3_column_bytes(q, i)));
                    } else {
                        row += (const char *)sqlite3_column_text(q, i);
                    }
                }
                out.push_back(row);
            }
        }
        sqlite3_finalize(q);
        sqlite3_close(h);
        return out;
    }

    /* Makes the archive, runs morvist -tsv -f on it: the run's exit code,
    ** its output and its message log. */
    int restore(const std::string &desc, std::string &out, std::string &msglog,
                const std::string &commands = kCommands)
    {
        trvtest::write_file(arc.file("a.desc"), desc);
        auto m = trvtest::run_program({mvtest::kMaker, "make", arc.file("a.desc"), arc.file("out")});
        EXPECT_EQ(m.status, 0) << m.err;
        fs::create_directories(arc.file("w"));
        trvtest::write_file(arc.file("mv.cfg"), "MV_STORAGE " + arc.file("w") +
                                                    "\nMV_TAPEDEV STDIO\nMV_TAPEBLK 32\nMV_MSGPATH " +
                                                    arc.file("msg.log") + "\n");
        trvtest::write_file(arc.file("cmd"), commands);
        std::string sh = "exec '" + mvtest::kMorvist + "' -tsv -f '" + arc.file("cmd") + "' -C '" + arc.file("mv.cfg") +
                         "' < '" + arc.file("out/stream") + "'";
        auto r = trvtest::run_program({"/bin/sh", "-c", sh}, {{"ASAN_OPTIONS", "detect_leaks=0"}});
        out = r.out + r.err;
        msglog = trvtest::file_exists(arc.file("msg.log")) ? trvtest::read_file(arc.file("msg.log")) : "";
        return r.status;
    }

    /* Forgets the last run (working directory, archive, message log) and
    ** empties the targets named; the name interface keeps them set up. */
    void reset(std::initializer_list<const char *> targets)
    {
        fs::remove_all(arc.file("w"));
        fs::remove_all(arc.file("out"));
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
** them from mkarchive's documented formula. */
std::vector<std::string> expected_gen()
{
    std::vector<std::string> out;
    for (long long r = 1; r <= 3000; r++) {
        if (r % 11 == 0) continue;      /* i NULL: not > 4000 */
        long long i = 3 * r - 1000;
        if (i <= 4000) continue;
        char d[40];
        snprintf(d, sizeof d, "%lld.%02lld", r, r % 100);
        std::string c = "r" + std::to_string(r), v = "v" + std::to_string(r);
        out.push_back(std::to_string(i) + "|" + ((r + 1) % 11 == 0 ? "\\N" : c) + "|" +
                      ((r + 2) % 11 == 0 ? "\\N" : v) + "|" + ((r + 3) % 11 == 0 ? "\\N" : d));
    }
    return out;
}

TEST_F(TableRestoreRoad, EveryTypeGeneratedAndForwardedRows)
{
    std::string out, log;
    int status = restore(archive_desc(), out, log);
    ASSERT_EQ(status, 0) << out << log;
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string desc = std::string("block 32768\nform stream\nspace 1 name=rootdbs\n"
                                       "chunk 1 space=1 units=64 path=c1\n"
                                       "partition-partition space=1 chunk=1 ") +
                           c.pp + "\ntable small space=1 database=src flags=4 " + c.table +
                           "\ncolumn small i integer\nrows small count=300\n" + c.more;
        std::string out, log;
        restore(desc, out, log, commands);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(table("tgt", "select count(*) from small_t"), std::vector<std::string>{c.rows});
        reset({"small_t"});
    }
}

} // namespace
