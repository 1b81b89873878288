/*
** The shared fixture of the smart-large-object road tests: an archive
** made by mkarchive from a description, restored by `morvist -f` from its
** stream into the test server (which keeps smart large objects in the
** space given with -b), and the restored values read back straight from
** the server's database files with SQLite, so that nothing of the client
** stands between the restore and what the test compares.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_TESTS_SBLOB_ROAD_FIXTURE_H
#define KESPRIT_MORVIST_TABLERESTORE_TESTS_SBLOB_ROAD_FIXTURE_H

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kesprit/morvist/archive/tests/morvist_fixture.h"
#include "kesprit/morvist/tablerestore/tests/mvu_sql_fixture.h"
#include "testsupport/trv_test.h"
#include "testsupport/test_db_open.h"

namespace sblobroad
{

/* mkarchive's generator of an object's bytes: byte j is bits 16-23 of x
** after j + 1 steps from seed. */
inline std::string gen(uint32_t seed, size_t n)
{
    std::string out(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        out[i] = (char)(uint8_t)(x >> 16);
    }
    return out;
}

/* Spaces: 1 rootdbs, DATA (the table's), SB (smart blobs, chunks 3 and 5). */
inline std::string road_desc(int data, int sb, int units5 = 900)
{
    std::string d = std::to_string(data), s = std::to_string(sb);
    return "block 32768\nform stream\nspace 1 name=rootdbs\n"
           "space " + d + " name=datas\n"
           "space " + s + " flags=0x8000 name=sbs\n"
           "chunk 1 space=1 units=64 path=c1\n"
           "chunk 2 space=" + d + " units=64 path=c2\n"
           "chunk 3 space=" + s + " units=64 path=c3\n"
           "chunk 5 space=" + s + " units=" + std::to_string(units5) + " path=c5\n"
           "partition-partition space=1 chunk=1 page=16 pages=4\n"
           "partition-partition space=" + d + " chunk=2 page=0 pages=4\n"
           "partition-partition space=" + s + " chunk=3 page=0 pages=4\n"
           "table docs space=" + d + " database=src extents=2:8:8 flags=4\n"
           "column docs k integer\n"
           "column docs b blob\n"
           "table other space=" + d + " database=src extents=2:20:4 flags=4\n"
           "column other c clob\n"
           "row other \\N\n"
           "table LO_hdr_partn space=" + s + " database=sbs extents=3:4:12\n"
           "sblob chunk=3 extents=16:40\n"
           "sblob chunk=5 extents=0:" + std::to_string(units5 - 20) + "\n";
}

/* The road's command file: the table restored into tgt:docs_t. */
inline const char kRoadCommands[] = "database src;\n"
                         "create table docs (k integer, b blob) in datas put b in (sbs);\n"
                         "database tgt;\n"
                         "create table docs_t (k integer, b blob);\n"
                         "insert into tgt:docs_t select * from src:docs;\n"
                         "restore to current with no log;\n";

class SblobRoadBase : public mvusql::MvuSql
{
  protected:
    trvtest::TempDir arc;
    std::string made_desc; /* the description of the archive in arc/out */

    std::vector<std::string> server_options() override { return {"-b", "sbs1"}; }

    void SetUp() override
    {
        mvusql::MvuSql::SetUp();
        ASSERT_NO_FATAL_FAILURE(create_db("tgt", "with log"));
    }

    /* Makes the archive of desc and restores it with the command file
    ** commands (the engine file gets the lines of engine, morvist the
    ** environment env and the options before -tsv besides): morvist's exit
    ** status; out its output, msglog its message log. */
    int restore_with(const std::string &desc, const std::string &commands, std::string &out, std::string &msglog,
                     const std::string &engine = "", std::map<std::string, std::string> env = {},
                     const std::string &options = "")
    {
        /* Runs of one test over the same description read the archive made
        ** for the first of them: it is only read. */
        if (desc != made_desc || !trvtest::file_exists(arc.file("out/stream"))) {
            made_desc.clear();
            std::filesystem::remove_all(arc.file("out"));
            trvtest::write_file(arc.file("a.desc"), desc);
            /* The archive of an object over the real part limit (100 MB) takes
            ** mkarchive past the default deadline under the sanitizers on a
            ** loaded machine; the deadline is meant for hangs. */
            auto m = trvtest::run_program({mvtest::kMaker, "make", arc.file("a.desc"), arc.file("out")}, {}, "", 300);
            EXPECT_EQ(m.status, 0) << m.err;
            if (m.status == 0) made_desc = desc;
        }
        std::filesystem::create_directories(arc.file("w"));
        trvtest::write_file(arc.file("mv.cfg"), "MV_STORAGE " + arc.file("w") +
                                                    "\nMV_TAPEDEV STDIO\nMV_TAPEBLK 32\nMV_MSGPATH " +
                                                    arc.file("msg.log") + "\n" + engine);
        trvtest::write_file(arc.file("cmd"), commands);
        std::string sh = "exec '" + mvtest::kMorvist + "' " + options + " -tsv -f '" + arc.file("cmd") + "' -C '" +
                         arc.file("mv.cfg") + "' < '" + arc.file("out/stream") + "'";
        /* Every object goes through the work tables piece by piece: under
        ** the sanitizers on a loaded machine the restore takes a minute or
        ** more, past the default deadline that is meant for hangs. */
        env["ASAN_OPTIONS"] = "detect_leaks=0";
        auto r = trvtest::run_program({"/bin/sh", "-c", sh}, env, "", 300);
        out = r.out + r.err;
        msglog = trvtest::file_exists(arc.file("msg.log")) ? trvtest::read_file(arc.file("msg.log")) : "";
        return r.status;
    }

    /* Column 0 of the query's first row in database db: its bytes, "NULL",
    ** or "none". */
    std::string one(const std::string &db, const std::string &query)
    {
        sqlite3 *h = nullptr;
        std::string out = "none";
        std::string path = data.path() + "/" + db + ".db";
        if (test_db_open_v2(path.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(h);
            return "open failed";
        }
        sqlite3_stmt *q = nullptr;
        if (sqlite3_prepare_v2(h, query.c_str(), -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW) {
            if (sqlite3_column_type(q, 0) == SQLITE_NULL) out = "NULL";
            else out.assign((const char *)sqlite3_column_blob(q, 0), (size_t)sqlite3_column_bytes(q, 0));
        }
        sqlite3_finalize(q);
        sqlite3_close(h);
        return out;
    }

    /* The bytes of the object row k of the target table (docs_t) names;
    ** "NULL" for none. */
    std::string object_of(int k, const std::string &table = "docs_t")
    {
        std::string h = one("tgt", "select b from " + table + " where k = " + std::to_string(k));
        if (h == "NULL" || h == "none") return h;
        if (h.size() != 72) return "bad handle";
        int64_t id = 0;
        for (int i = 0; i < 8; i++) id = (id << 8) | (uint8_t)h[52 + i];
        return one("tgt", "select data from _tl_sblob_bytes where id = " + std::to_string(id));
    }

    /* Objects larger than the part limit (bytes and mkarchive options of
    ** rows 1, 2, ...): handed on in parts (every part after an extent's
    ** first with the partial flag, the object reopened for it) and read
    ** back whole. limit 0 keeps the real limit of 102,400,000 bytes; else
    ** MV_SBLOB_PART_BYTES lowers it so that the objects stay small. The
    ** parts are counted from the object writer's debug lines. */
    void over_the_part_limit(int64_t limit, const std::vector<std::pair<size_t, std::string>> &los, int units5,
                             int parts_at_least)
    {
        std::string d = road_desc(2, 3, units5);
        for (size_t i = 1; i <= los.size(); i++) d += "row docs " + std::to_string(i) + "|\\N\n";
        for (size_t i = 1; i <= los.size(); i++)
            d += "lo docs row=" + std::to_string(i) + " column=b bytes=" + std::to_string(los[i - 1].first) +
                 " seed=" + std::to_string(40 + i) + " " + los[i - 1].second + "\n";
        std::map<std::string, std::string> env;
        if (limit > 0) env["MV_SBLOB_PART_BYTES"] = std::to_string(limit);
        std::string out, log;
        int status = restore_with(d, kRoadCommands, out, log, "MV_DEBUG low,sblob\n", env);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(log.find("LOADED: tgt:docs_t produced " + std::to_string(los.size()) + " rows."), std::string::npos);
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << log.substr(0, 4000);
        int parts = 0;
        for (size_t at = 0; (at = log.find(", partial=1)", at)) != std::string::npos; at++) parts++;
        EXPECT_GE(parts, parts_at_least);
        for (size_t i = 1; i <= los.size(); i++) {
            SCOPED_TRACE(i);
            std::string want = gen(40u + (uint32_t)i, los[i - 1].first), got = object_of((int)i);
            EXPECT_EQ(got.size(), want.size());
            EXPECT_TRUE(got == want);
        }
    }
};

} // namespace sblobroad

#endif
