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

class SblobRoadBase : public mvusql::MvuSql
{
  protected:
    trvtest::TempDir arc;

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
        trvtest::write_file(arc.file("a.desc"), desc);
        auto m = trvtest::run_program({mvtest::kMaker, "make", arc.file("a.desc"), arc.file("out")});
        EXPECT_EQ(m.status, 0) << m.err;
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
        return one("tgt", "select data from _tl_sblob where id = " + std::to_string(id));
    }
};

} // namespace sblobroad

#endif
