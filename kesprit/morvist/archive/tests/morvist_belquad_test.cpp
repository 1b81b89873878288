/* The built morvist reading from our directory storage manager with -b:
** `mkarchive store` puts the archive's objects into the library's tree and
** writes the backup catalogue; validation by storage-space names and by
** action ids passes as it does with -t over the same archive, with the same
** checks and page counts, and a
** filtered archive (gzip on the way in, RESTORE_FILTER gzip -dc on the way
** out) passes through the reader thread. */
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "kesprit/morvist/archive/tests/morvist_fixture.h"
#include "testsupport/trv_test.h"

namespace fs = std::filesystem;

namespace {

using mvtest::kDesc;
using mvtest::kMaker;

const std::string kLib = std::string(TRV_PRODUCT_DIR) + "/lib/xbsadir.so";

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

struct Stored {
    int status = -1;
    std::string err;
};

/* Stores the archive of desc into t/sm with its catalogue t/qvbar. */
Stored store(const trvtest::TempDir &t, const std::string &desc)
{
    trvtest::write_file(t.file("a.desc"), desc);
    fs::create_directories(t.file("sm"));
    auto r = trvtest::run_program({kMaker, "store", "--xbsa", kLib, "--catalogue", t.file("qvbar"), t.file("a.desc")},
                                  {{"XBSADIR_ROOT", t.file("sm")}});
    return {r.status, r.err};
}

/* Runs morvist with args and the engine configuration lines more. */
mvtest::OperatedRun morvist(const trvtest::TempDir &t, std::vector<std::string> args, const std::string &more)
{
    fs::create_directories(t.file("w"));
    trvtest::write_file(t.file("mv.cfg"), "MV_STORAGE " + t.file("w") + "\nMV_TAPEBLK 32\nMV_BARCAT " +
                                              t.file("qvbar") + "\n" + more);
    args.push_back("-C");
    args.push_back(t.file("mv.cfg"));
    return mvtest::run_operated(t.path(), args,
                                {"XBSADIR_ROOT=" + t.file("sm"), "BAR_BSALIB_PATH=" + kLib},
                                [](const std::string &line, pid_t) -> std::string {
                                    return line.rfind("Please put in Phys Tape 1", 0) == 0 ? "\n" : "";
                                });
}

TEST(MorvistStorageManager, StoreWritesOneObjectPerSpaceAndTheCatalogue)
{
    trvtest::TempDir t;
    Stored s = store(t, std::string(kDesc) + "log id=5\nlog id=6\n");
    ASSERT_EQ(s.status, 0) << s.err;
    std::string cat = trvtest::read_file(t.file("qvbar"));
    EXPECT_EQ(cat, "alpha rootdbs CD 0 1 0 0 1 2026-12-12 10:00:00 - 0 0 0 0 - - 0 0\n"
                   "alpha data ND 0 2 0 0 1 2026-12-12 10:00:00 - 0 0 0 0 - - 0 0\n"
                   "alpha 5 L 0 3 0 0 1 2026-12-12 10:00:00 - 0 0 0 0 - - 0 0\n"
                   "alpha 6 L 0 4 0 0 1 2026-12-12 10:00:00 - 0 0 0 0 - - 0 0\n");
    EXPECT_TRUE(fs::exists(t.file("sm/alpha/alpha/rootdbs/0/0-1.dat")));
    EXPECT_TRUE(fs::exists(t.file("sm/alpha/alpha/data/0/0-1.meta")));
    EXPECT_TRUE(fs::exists(t.file("sm/alpha/alpha/0/6/0-1.dat")));
    /* A second store adds copies: the copy ids follow. */
    ASSERT_EQ(store(t, kDesc).status, 0);
    EXPECT_TRUE(has(trvtest::read_file(t.file("qvbar")), "alpha rootdbs CD 0 1 0 0 2 "));
    /* No library: nothing stored. */
    auto r = trvtest::run_program({kMaker, "store", "--xbsa", "/no/such.so", "--catalogue", t.file("q2"),
                                   t.file("a.desc")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "cannot load the storage manager's library /no/such.so"));
    EXPECT_FALSE(fs::exists(t.file("q2.work"))) << "a failed store leaves no work directory";
    EXPECT_FALSE(fs::exists(t.file("qvbar.work")));
    EXPECT_EQ(trvtest::run_program({kMaker, "store", t.file("a.desc")}).status, 2);
}

/* A store that fails, wherever it fails, leaves no work directory beside
** its catalogue and writes no catalogue: the library cannot be loaded, the
** backup filter fails, the storage manager refuses the object, the
** catalogue cannot be written. */
TEST(MorvistStorageManager, FailedStoreLeavesNoWorkDirectory)
{
    trvtest::TempDir t;
    struct Case {
        const char *what;
        std::string lib, desc_more, catalogue, sm;
        const char *said;
    };
    const Case cases[] = {
        {"no library", "/no/such.so", "", "cat1", "sm", "cannot load the storage manager's library"},
        {"a failing filter", kLib, "filter false\n", "cat2", "sm", "the backup filter 'false' failed"},
        {"a refused object", kLib, "", "cat3", "no-such-root/sm", "failed with"},
        {"an unwritable catalogue", kLib, "", "cat4dir", "sm", "cannot write"},
    };
    fs::create_directories(t.file("sm"));
    fs::create_directories(t.file("cat4dir"));
    for (const Case &c : cases) {
        trvtest::write_file(t.file("a.desc"), std::string(kDesc) + "log id=5\n" + c.desc_more);
        auto r = trvtest::run_program({kMaker, "store", "--xbsa", c.lib, "--catalogue", t.file(c.catalogue),
                                       t.file("a.desc")},
                                      {{"XBSADIR_ROOT", t.file(c.sm)}});
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
        EXPECT_TRUE(has(r.err, c.said)) << c.what << ": " << r.err;
        EXPECT_FALSE(fs::exists(t.file(c.catalogue + ".work"))) << c.what << ": the work directory is left";
        if (std::string(c.catalogue) != "cat4dir") {
            EXPECT_FALSE(fs::exists(t.file(c.catalogue))) << c.what;
        }
    }
}

/* The objects are the archive's bytes: the root space's object and the
** later one without its volume header block are the volume `mkarchive make`
** writes, a log object its log volume; through the backup filter the same
** bytes compressed. The spaces larger than the store's pieces (1 MiB), so
** that each object is read and sent in several. */
TEST(MorvistStorageManager, StoredObjectsAreTheArchivesBytes)
{
    trvtest::TempDir t;
    std::string desc = std::string(kDesc) + "log id=5\n";
    for (const auto &[from, to] : {std::pair<std::string, std::string>{"chunk 1 space=1 units=64 ", "chunk 1 space=1 units=1100 "},
                                   {"chunk 2 space=2 units=64 ", "chunk 2 space=2 units=700 "}}) {
        ASSERT_NE(desc.find(from), std::string::npos);
        desc.replace(desc.find(from), from.size(), to);
    }
    trvtest::write_file(t.file("a.desc"), desc);
    ASSERT_EQ(trvtest::run_program({kMaker, "make", t.file("a.desc"), t.file("out")}).status, 0);
    std::string vol = trvtest::read_file(t.file("out/vol1")), logvol = trvtest::read_file(t.file("out/logvol5"));
    const size_t block = 32768;
    for (const char *filter : {"", "filter gzip -c\n"}) {
        fs::remove_all(t.file("sm"));
        Stored s = store(t, desc + filter);
        ASSERT_EQ(s.status, 0) << s.err;
        auto object = [&](const std::string &path) {
            std::string f = t.file("sm/alpha/alpha/" + path + "/0-1.dat");
            if (*filter == 0) return trvtest::read_file(f);
            auto r = trvtest::run_program({"/bin/sh", "-c", "exec gzip -dc < '" + f + "'"});
            EXPECT_EQ(r.status, 0) << r.err;
            return r.out;
        };
        std::string root = object("rootdbs/0"), data = object("data/0");
        ASSERT_GT(root.size(), 2u << 20) << filter;
        ASSERT_GT(data.size(), 2u << 20) << filter;
        EXPECT_EQ(data.substr(0, block), vol.substr(0, block)) << filter;
        EXPECT_TRUE(root + data.substr(block) == vol) << filter << root.size() << " " << data.size() << " "
                                                       << vol.size();
        EXPECT_TRUE(object("0/5") == logvol) << filter;
    }
}

TEST(MorvistStorageManager, ValidationByNamesAndByActionIdsPassesAsWithTheTapeDevice)
{
    trvtest::TempDir t;
    ASSERT_EQ(store(t, kDesc).status, 0);
    struct Case {
        const char *what;
        std::string more;
    } cases[] = {
        {"by storage-space names", "MV_DBSPACES rootdbs,data\n"},
        {"by action ids", "MV_ACTIONID 1,2\n"},
    };
    for (const Case &c : cases) {
        fs::remove_all(t.file("w"));
        auto r = morvist(t, {"-bsv"}, c.more);
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
        EXPECT_TRUE(has(r.out, "Scan PASSED\n")) << c.what;
        EXPECT_TRUE(has(r.out, "Archive Validation PASSED.\n")) << c.what << "\n" << r.out;
    }
    /* The same archive from the tape device. */
    trvtest::write_file(t.file("a.desc"), kDesc);
    ASSERT_EQ(trvtest::run_program({kMaker, "make", t.file("a.desc"), t.file("out")}).status, 0);
    fs::remove_all(t.file("w"));
    auto tape = morvist(t, {"-tsv"}, "MV_TAPEDEV " + t.file("out/vol1") + "\n");
    EXPECT_EQ(tape.status, 0) << tape.out;
    EXPECT_TRUE(has(tape.out, "Archive Validation PASSED.\n"));
}

/* The listings of w/INFO by name: the profile (profile.<pid>) under
** "profile" with its page counts only (its chunk-map lines count the maps'
** writes, one more each at the end of every object); the tape driver's own
** record of its volumes (TAPE) left out. */
std::map<std::string, std::string> listings(const trvtest::TempDir &t)
{
    std::map<std::string, std::string> out;
    for (const auto &e : fs::directory_iterator(t.file("w/INFO"))) {
        std::string name = e.path().filename().string(), text = trvtest::read_file(e.path().string());
        if (name == "TAPE") continue;
        if (name.rfind("profile.", 0) == 0) {
            name = "profile";
            text.erase(std::min(text.size(), text.find("\nChunk ")));
        }
        out[name] = text;
    }
    return out;
}

/* The console from the scan's verdict on: the tape device's volume prompt
** and header lines come before it. */
std::string verdicts(const std::string &out)
{
    size_t at = out.find("Scan PASSED\n");
    return at == std::string::npos ? out : out.substr(at);
}

TEST(MorvistStorageManager, ValidationReportsWhatTheTapeDeviceReports)
{
    trvtest::TempDir t;
    ASSERT_EQ(store(t, kDesc).status, 0);
    trvtest::write_file(t.file("a.desc"), kDesc);
    ASSERT_EQ(trvtest::run_program({kMaker, "make", t.file("a.desc"), t.file("out")}).status, 0);
    auto tape = morvist(t, {"-tsv"}, "MV_TAPEDEV " + t.file("out/vol1") + "\n");
    ASSERT_EQ(tape.status, 0) << tape.out;
    auto want = listings(t);
    ASSERT_TRUE(has(want["profile"], "Total pages processed")) << want["profile"];
    ASSERT_TRUE(has(tape.out, "Table checks PASSED\nTables/Fragments validated:\t3\n")) << tape.out;
    for (const char *sel : {"MV_DBSPACES rootdbs,data\n", "MV_ACTIONID 1,2\n"}) {
        fs::remove_all(t.file("w"));
        auto r = morvist(t, {"-bsv"}, sel);
        EXPECT_EQ(r.status, 0) << sel << r.out;
        /* The same checks, the same page counts: each later object's volume
        ** header is no page of the archive. */
        EXPECT_EQ(verdicts(r.out), verdicts(tape.out)) << sel;
        EXPECT_EQ(listings(t), want) << sel;
    }
    /* One space of two. The root space's object holds the reserve pages,
    ** which name the other space too: its pages scanned, no table checked.
    ** The other space's object alone describes that space only (its
    ** control page): its own tables checked. */
    struct Part {
        const char *sel, *want;
    } parts[] = {
        {"MV_DBSPACES rootdbs\n", "Scan PASSED\nScan only verification.\nArchive Validation PASSED.\n"},
        {"MV_DBSPACES data\n", "Table checks PASSED\nTables/Fragments validated:\t2\nArchive Validation PASSED.\n"},
    };
    for (const Part &p : parts) {
        fs::remove_all(t.file("w"));
        auto r = morvist(t, {"-bsv"}, p.sel);
        EXPECT_EQ(r.status, 0) << p.sel << r.out;
        EXPECT_TRUE(has(r.out, p.want)) << p.sel << r.out;
    }
}

TEST(MorvistStorageManager, PointInTimeChoosesAmongTheStoredArchives)
{
    trvtest::TempDir t;
    ASSERT_EQ(store(t, kDesc).status, 0);
    /* Taken before the point in time: found. */
    auto r = morvist(t, {"-bsv"}, "MV_DBSPACES rootdbs,data\nMV_TIME 2030-01-01 00:00:00\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Archive Validation PASSED.\n")) << r.out;
    /* The archive was taken after it: none. */
    fs::remove_all(t.file("w"));
    r = morvist(t, {"-bsv"}, "MV_DBSPACES rootdbs,data\nMV_TIME 2020-01-01 00:00:00\n");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Unable to find dbspace rootdbs in the qvbar file.")) << r.out;
    EXPECT_FALSE(has(r.out, "Unable to convert date"));
}

TEST(MorvistStorageManager, AnUnknownSpaceFailsTheRun)
{
    trvtest::TempDir t;
    ASSERT_EQ(store(t, kDesc).status, 0);
    auto r = morvist(t, {"-bsv"}, "MV_DBSPACES nospace\n");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_FALSE(has(r.out, "Archive Validation PASSED."));
}

TEST(MorvistStorageManager, FilteredArchiveThroughTheReaderThread)
{
    trvtest::TempDir t;
    ASSERT_EQ(store(t, std::string(kDesc) + "filter gzip -c\n").status, 0);
    /* Stored compressed. */
    std::string obj = trvtest::read_file(t.file("sm/alpha/alpha/rootdbs/0/0-1.dat"));
    ASSERT_GE(obj.size(), 2u);
    EXPECT_EQ((unsigned char)obj[0], 0x1f);
    EXPECT_EQ((unsigned char)obj[1], 0x8b);
    auto r = morvist(t, {"-bsv"}, "MV_DBSPACES rootdbs,data\nMV_RESTORE_FILTER gzip -dc\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Archive Validation PASSED.\n")) << r.out;
}

/* A filter that ends before its input does: the reader thread's next write
** into it meets a pipe without a reader. That write is a failed read of the
** object, never a signal that ends morvist. */
TEST(MorvistStorageManager, AFilterThatExitsEarlyFailsTheReadNotTheProcess)
{
    trvtest::TempDir t;
    /* The root space's object far larger than the filter's pipes (1 MiB):
    ** the reader thread is still writing when the filter has gone. */
    std::string desc = kDesc;
    const std::string small = "chunk 1 space=1 units=64 ";
    ASSERT_NE(desc.find(small), std::string::npos);
    desc.replace(desc.find(small), small.size(), "chunk 1 space=1 units=1024 ");
    ASSERT_EQ(store(t, desc).status, 0);
    ASSERT_GT(fs::file_size(t.file("sm/alpha/alpha/rootdbs/0/0-1.dat")), 3u * 1024u * 1024u);
    for (const char *filter : {"head -c 100", "true"}) {
        fs::remove_all(t.file("w"));
        auto r = morvist(t, {"-bsv"}, std::string("MV_DBSPACES rootdbs,data\nMV_RESTORE_FILTER ") + filter + "\n");
        /* Ended by exit, with the failure. */
        EXPECT_EQ(r.status, 3) << filter << "\n" << r.out;
        EXPECT_TRUE(has(r.out, "Scan FAILED")) << filter << "\n" << r.out;
        EXPECT_FALSE(has(r.out, "Archive Validation PASSED.")) << filter;
    }
}

} // namespace
