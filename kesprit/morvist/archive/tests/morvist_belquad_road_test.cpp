/*
** Restores from the storage manager end to end: the workload generator
** writes an archive's tables and the log backups of transactions before,
** across and after its checkpoint; `mkarchive store` puts the archive (one
** object per storage space) and each log backup (one object of type "L")
** into our directory storage manager and writes the backup catalogue; the
** built morvist then restores the tables into the test server from the
** storage manager (`-b -f`, the log mode PHYS), stages the log objects
** (`-l stage`, the next object of each log found through the catalogue)
** and applies them. The rows are read with SQLite from the database files
** and compared with the generator's own prediction: the checkpoint's rows
** after the physical phase, the transactions' rows after the apply.
**
** Distrusted: the restore's own report; only the rows and the applier's
** counts are compared.
**
** Each case takes some 12 s in the sanitizer build (30 to 40 s under
** ThreadSanitizer): three morvist runs against the test server, as the
** logical-log road test makes them; the workload is kept small (24 rows a
** table, 30 transactions) and no case waits by the clock.
*/
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kesprit/morvist/archive/tests/morvist_fixture.h"
#include "kesprit/morvist/tablerestore/tests/mvu_sql_fixture.h"
#include "testsupport/trv_test.h"
#include "testsupport/workload.h"

namespace fs = std::filesystem;

namespace {

const std::string kLib = std::string(TRV_PRODUCT_DIR) + "/lib/xbsadir.so";

class StorageManagerRoad : public mvusql::MvuSql
{
  protected:
    trvtest::TempDir arc;

    void SetUp() override
    {
        mvusql::MvuSql::SetUp();
        ASSERT_NO_FATAL_FAILURE(create_db("tgt", "with log"));
    }

    /* The workload stored into arc/sm with its catalogue arc/qvbar (no
    ** archive files are left beside it), the command file and the engine
    ** configuration written. */
    void prepare(const wl::Workload &w, const std::string &filter = "")
    {
        trvtest::write_file(arc.file("a.desc"), w.description() + (filter.empty() ? "" : "filter " + filter + "\n"));
        fs::create_directories(arc.file("sm"));
        auto m = trvtest::run_program({mvtest::kMaker, "store", "--xbsa", kLib, "--catalogue", arc.file("qvbar"),
                                       arc.file("a.desc")},
                                      {{"XBSADIR_ROOT", arc.file("sm")}});
        ASSERT_EQ(m.status, 0) << m.err;
        ASSERT_FALSE(fs::exists(arc.file("out")));
        fs::create_directories(arc.file("w"));
        trvtest::write_file(arc.file("mv.cfg"), "MV_STORAGE " + arc.file("w") + "\nMV_TAPEBLK 32\nMV_LTAPEBLK 32\nMV_BARCAT " +
                                                    arc.file("qvbar") + "\nMV_DBSPACES rootdbs\nMV_MSGPATH " +
                                                    arc.file("msg.log") + "\n");
        trvtest::write_file(arc.file("cmd"), w.commands());
    }

    /* morvist -bsv -f cmd -l MODE -C cfg: exit code (or -signal); output in out. */
    int morvist(const std::string &mode, std::string &out, const std::string &filter = "")
    {
        std::map<std::string, std::string> env = {{"TZ", "UTC"},
                                                  {"GL_DATETIME", "%Y-%m-%d %H:%M:%S"},
                                                  {"QRV_SARNEL_FILE_PREFIX", "alpha_0"},
                                                  {"ASAN_OPTIONS", "detect_leaks=0"},
                                                  {"XBSADIR_ROOT", arc.file("sm")},
                                                  {"BAR_BSALIB_PATH", kLib}};
        std::string cfg = arc.file("mv.cfg");
        if (!filter.empty()) {
            trvtest::write_file(arc.file("mvf.cfg"), trvtest::read_file(cfg) + "MV_RESTORE_FILTER " + filter + "\n");
            cfg = arc.file("mvf.cfg");
        }
        auto r = trvtest::run_program({mvtest::kMorvist, "-bsv", "-f", arc.file("cmd"), "-l", mode, "-C", cfg}, env,
                                      "", 120);
        out = r.out + r.err;
        return r.signal ? -r.signal : r.status;
    }

    std::string msglog() { return trvtest::file_exists(arc.file("msg.log")) ? trvtest::read_file(arc.file("msg.log")) : ""; }

    /* The targets' rows, keyed by the source table's name. */
    std::map<std::string, std::vector<std::string>> targets(const wl::Workload &w, const std::string &suffix)
    {
        std::map<std::string, std::vector<std::string>> got;
        for (const wl::Table &t : w.tables()) {
            std::string cols = "k, c, n, d, b";
            if (t.varchar) cols += ", v";
            got[t.name + suffix] = table("tgt", "select " + cols + " from " + t.name + "_t order by k");
        }
        return got;
    }

    /* The whole restore: physical phase, staging, apply; each phase's rows. */
    void road(const wl::Workload &w, const std::string &filter)
    {
        std::string out;
        ASSERT_EQ(morvist("phys", out, filter), 0) << out << msglog();
        /* The checkpoint's rows, read from the storage-space objects. */
        EXPECT_EQ(targets(w, ""), w.archived()) << msglog();
        EXPECT_EQ(table("dizazevo", "select count(*) from mvu_restore"),
                  std::vector<std::string>{std::to_string(w.tables().size())});
        ASSERT_EQ(morvist("stage", out, filter), 0) << out << msglog();
        /* Each log backup was read as its storage-manager object. */
        std::string staged = msglog();
        for (int32_t id = w.first_log(); id < w.first_log() + w.logs(); id++)
            EXPECT_NE(staged.find("\tPath /alpha/*/" + std::to_string(id) + "\n\tResource L\n"), std::string::npos)
                << id << "\n" << staged;
        ASSERT_EQ(morvist("apply", out, filter), 0) << out << msglog();
        applied(w);
    }

    /* After the apply: the transactions' rows, the applier's counts, every
    ** table's restore ended. */
    void applied(const wl::Workload &w)
    {
        std::string log = msglog();
        EXPECT_EQ(targets(w, "_t"), w.predict()) << log;
        for (const auto &[name, c] : w.counts()) {
            std::string line = "Logically recovered tgt:" + name + " Inserted " + std::to_string(c.inserted) +
                               " Deleted " + std::to_string(c.deleted) + " Updated " + std::to_string(c.updated);
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        }
        EXPECT_EQ(table("dizazevo", "select distinct nt_state from mvu_restore"), std::vector<std::string>{"C"});
    }
};

/* Several log objects (a new log after 60 records), each found through
** the catalogue by its log id. */
wl::Options road_options(uint32_t seed)
{
    wl::Options o;
    o.seed = seed;
    o.rows = 24;
    o.transactions = 30;
    o.records_per_log = 60;
    return o;
}

TEST_F(StorageManagerRoad, TablesAndLogsRestoredFromTheStorageManager)
{
    wl::Workload w(road_options(21));
    ASSERT_NO_FATAL_FAILURE(prepare(w));
    ASSERT_GE(w.logs(), 3);
    /* One object of type L a log backup. */
    std::string cat = trvtest::read_file(arc.file("qvbar"));
    EXPECT_NE(cat.find("alpha " + std::to_string(w.first_log()) + " L "), std::string::npos) << cat;
    ASSERT_NO_FATAL_FAILURE(road(w, ""));
}

/* The same through the restore filter: every object stored compressed and
** read through the filter's reader thread. */
TEST_F(StorageManagerRoad, FilteredObjectsThroughTheReaderThread)
{
    wl::Workload w(road_options(22));
    ASSERT_NO_FATAL_FAILURE(prepare(w, "gzip -c"));
    ASSERT_NO_FATAL_FAILURE(road(w, "gzip -dc"));
}

/* The whole restore in one run (`-l restore`): the stager started as a
** second process finds and reads the log objects through the catalogue
** while the applier applies what it staged. */
TEST_F(StorageManagerRoad, OneRunRestoreStagesTheLogObjectsInItsStager)
{
    wl::Workload w(road_options(23));
    ASSERT_NO_FATAL_FAILURE(prepare(w));
    std::string out;
    ASSERT_EQ(morvist("restore", out), 0) << out << msglog();
    EXPECT_NE(msglog().find("\tPath /alpha/*/" + std::to_string(w.first_log()) + "\n\tResource L\n"),
              std::string::npos)
        << msglog();
    applied(w);
}

} // namespace
