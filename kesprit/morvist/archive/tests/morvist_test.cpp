/* Tests of the built morvist on archives mkarchive makes: good archives of
** 4 KB and 8 KB pages over three volumes and in directory mode pass; each
** damage the maker can do gives its message and exit code; the options and
** the refusal to run over an earlier run's chunk maps. The operator is
** played by the test: at each prompt it puts the next volume in the device
** file and answers, as a person at the console would. */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/tests/morvist_fixture.h"
#include "testsupport/trv_test.h"

namespace fs = std::filesystem;

namespace {

using mvtest::kMaker;
using mvtest::kMorvist;
using mvtest::kDesc;

struct MvRun {
    int status = -1;
    std::string out;               /* standard output and error */
    std::vector<std::string> prompts;
    std::string log;               /* the message log */
};

/* Makes the archive of desc in t/out; 0 on success. */
int make(const trvtest::TempDir &t, const std::string &desc)
{
    trvtest::write_file(t.file("a.desc"), desc);
    auto r = trvtest::run_program({kMaker, "make", t.file("a.desc"), t.file("out")});
    return r.status;
}

/* The engine configuration: working directory t/w, the device, 32 KB blocks,
** and any further lines. */
std::string config(const trvtest::TempDir &t, const std::string &device, const std::string &more = "")
{
    fs::create_directories(t.file("w"));
    std::string cfg = t.file("mv.cfg");
    trvtest::write_file(cfg, "MV_STORAGE " + t.file("w") + "\nMV_TAPEDEV " + device + "\nMV_TAPEBLK 32\n" + more);
    return cfg;
}

/*
** Runs morvist in t with args. At the prompt for volume n the file
** volumes[n-1] (when there is one) is copied to the device and the volume
** taken; otherwise, and when the same volume is asked for again, the
** operator answers 0. Waits on the child's output
** and its exit, never on time.
*/
MvRun morvist(const trvtest::TempDir &t, const std::vector<std::string> &args, const std::string &device,
            const std::vector<std::string> &volumes, const std::vector<std::string> &env = {})
{
    MvRun run;
    auto r = mvtest::run_operated(t.path(), args, env, [&](const std::string &line, pid_t) -> std::string {
        if (line.rfind("Please put in Phys Tape ", 0) != 0) return "";
        run.prompts.push_back(line);
        size_t v = (size_t)atoi(line.c_str() + 24);
        /* A volume refused once is not offered again: the operator ends. */
        bool again = run.prompts.size() >= 2 && run.prompts[run.prompts.size() - 2] == line;
        if (!again && v >= 1 && v <= volumes.size() && !volumes[v - 1].empty()) {
            fs::copy_file(volumes[v - 1], device, fs::copy_options::overwrite_existing);
            return "\n";
        }
        return "0\n";
    });
    run.status = r.status;
    run.out = r.out;
    if (trvtest::file_exists(t.file("msg.log"))) run.log = trvtest::read_file(t.file("msg.log"));
    return run;
}

/* The file-device run of volumes vol1..voln of t/out, with further
** configuration lines. */
MvRun file_run(const trvtest::TempDir &t, int volumes, const std::vector<std::string> &args = {"-tsv"},
               const std::string &more = "")
{
    std::string dev = t.file("dev");
    trvtest::write_file(dev, "");
    std::vector<std::string> vols;
    for (int i = 1; i <= volumes; i++) vols.push_back(t.file("out/vol" + std::to_string(i)));
    std::vector<std::string> a = args;
    a.push_back("-C");
    a.push_back(config(t, dev, more));
    return morvist(t, a, dev, vols);
}

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

TEST(Morvist, ThreeVolumesOf4KAnd8KPagesPass)
{
    trvtest::TempDir t;
    ASSERT_EQ(make(t, std::string(kDesc) + "volumes 3\n"), 0);
    MvRun r = file_run(t, 3);
    EXPECT_EQ(r.status, 0) << r.out << r.log;
    EXPECT_TRUE(has(r.out, "Scan PASSED\n"));
    EXPECT_TRUE(has(r.out, "Archive Validation PASSED.\n"));
    /* A file archive has its tables checked, not only its pages scanned. */
    EXPECT_TRUE(has(r.out, "Table checks PASSED\n"));
    EXPECT_TRUE(has(r.log, "STATUS: Tables/Fragments validated:\t3\n")) << r.log;
    /* Each volume asked for once; the end page stops the run without a fourth. */
    EXPECT_EQ(r.prompts, (std::vector<std::string>{"Please put in Phys Tape 1.", "Please put in Phys Tape 2.",
                                                   "Please put in Phys Tape 3."}));
    /* 8 KB pages were read whole: no page of the archive was refused. */
    EXPECT_FALSE(has(r.log, "ERROR")) << r.log;
    EXPECT_TRUE(has(r.log, "morvist completed Validation pid = "));
}

TEST(Morvist, DirectoryModePasses)
{
    trvtest::TempDir t;
    ASSERT_EQ(make(t, std::string(kDesc) + "form dir\nhost alpha\nservernum 0\n"), 0);
    fs::create_directories(t.file("d"));
    fs::copy_file(t.file("out/alpha_0_L0"), t.file("d/alpha_L0"));
    MvRun r = morvist(t, {"-tsv", "-C", config(t, t.file("d") + "/")}, "", {},
                    {"QRV_SARNEL_FILE_PREFIX=alpha"});
    EXPECT_EQ(r.status, 0) << r.out << r.log;
    EXPECT_TRUE(has(r.out, "Archive Validation PASSED.\n"));
}

/* From standard input the console lines go to standard error, so that
** standard output stays free for the archive's own use. */
TEST(Morvist, StandardInputPasses)
{
    trvtest::TempDir t;
    ASSERT_EQ(make(t, std::string(kDesc) + "form stream\n"), 0);
    fs::create_directories(t.file("w"));
    trvtest::write_file(t.file("mv.cfg"), "MV_STORAGE " + t.file("w") + "\nMV_TAPEDEV STDIO\nMV_TAPEBLK 32\n" +
                                              "MV_MSGPATH " + t.file("msg.log") + "\n");
    auto r = trvtest::run_program({kMorvist, "-tsv", "-C", t.file("mv.cfg")}, {{"ASAN_OPTIONS", "detect_leaks=0"}},
                                  trvtest::read_file(t.file("out/stream")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "Archive Validation PASSED.\n"));
    EXPECT_FALSE(has(r.out, "Archive Validation PASSED."));
    EXPECT_TRUE(has(trvtest::read_file(t.file("msg.log")), "STATUS: Archive Validation PASSED.\n"));
}

TEST(Morvist, StatusLinesOnTheConsoleOnlyWithStatusAndVerbose)
{
    trvtest::TempDir t;
    ASSERT_EQ(make(t, kDesc), 0);
    MvRun r = file_run(t, 1, {"-t"});
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_FALSE(has(r.out, "Archive Validation PASSED."));
    EXPECT_TRUE(has(r.log, "STATUS: Archive Validation PASSED.\n"));
}

/* What each damage the maker can do gives: the exit code, the verdict on
** the console, the line in the message log and the find-file lines. The
** table checks see a page the archive lacks, whatever hid it (left out, or
** carrying another chunk or page number); a page outside every table (2_44)
** is not looked for, and a page archived twice is still there. */
TEST(Morvist, DamagedArchives)
{
    struct Case {
        const char *brk;
        int status;
        const char *verdict; /* on the console */
        const char *logged;  /* in the message log */
        const char *find;    /* the find file afterwards; null: none */
    };
    const char kLost[] = "ERROR: Table shop:orders partnum 0x00200002 missing physical page 2_26\n";
    const Case cases[] = {
        {"truncate volume=1 bytes=100", 3, "Scan FAILED", "ERROR: Archive Physical Validation Failed.\n", nullptr},
        {"empty-volume volume=1", 3, "Scan FAILED", "ERROR: Archive Physical Validation Failed.\n", nullptr},
        {"bad-header volume=1", 3, nullptr, "WARNING: Scan FAILED\n", nullptr},
        {"not-tape volume=1", 3, nullptr, "ERROR: Failed tape page check.\n", nullptr},
        {"block-size volume=1 value=4096", 3, nullptr, "Blocksize mismatch 4096 != 32768", nullptr},
        {"volume-number volume=1 value=3", 3, nullptr, "Wrong tape number 3 != 1", nullptr},
        {"chunk-number chunk=2 page=26 to=9", 3, "Table checks FAILED", "ERROR: Invalid chunk number 9\n",
         "2   26    1\n"},
        {"missing-page chunk=2 page=26", 3, "Table checks FAILED", kLost, "2   26    1\n"},
        {"page-number chunk=2 page=26 to=3", 3, "Table checks FAILED", kLost, "2   26    1\n"},
        {"page-number chunk=2 page=26 to=30", 3, "Table checks FAILED", kLost, "2   26    1\n"},
        /* The last 8 KB page of a 4-page extent from unit 24: found only when
        ** pages are tested u units apart, not as 4 consecutive units. */
        {"missing-page chunk=2 page=30", 3, "Table checks FAILED",
         "ERROR: Table shop:orders partnum 0x00200002 missing physical page 2_30\n", "2   30    1\n"},
        {"missing-page chunk=2 page=44", 0, "Archive Validation PASSED.", "STATUS: Table checks PASSED\n", nullptr},
        {"duplicate-page chunk=2 page=26", 0, "Archive Validation PASSED.", "STATUS: Table checks PASSED\n", nullptr},
    };
    /* Every case's archive in a directory of its own, all made in one run. */
    std::vector<std::unique_ptr<trvtest::TempDir>> dirs;
    std::vector<std::string> pairs;
    for (const Case &c : cases) {
        dirs.push_back(std::make_unique<trvtest::TempDir>());
        trvtest::write_file(dirs.back()->file("a.desc"), std::string(kDesc) + "break " + c.brk + "\n");
        pairs.push_back(dirs.back()->file("a.desc"));
        pairs.push_back(dirs.back()->file("out"));
    }
    auto made = mvtest::make_archives(pairs);
    ASSERT_EQ(made.status, 0) << made.err;
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.brk);
        const trvtest::TempDir &t = *dirs[i];
        MvRun r = file_run(t, 1);
        EXPECT_EQ(r.status, c.status) << r.out << r.log;
        if (c.verdict) { EXPECT_TRUE(has(r.out, c.verdict)) << r.out; }
        EXPECT_TRUE(has(r.log, c.logged)) << r.log;
        if (c.status != 0) { EXPECT_TRUE(has(r.log, "ERROR: Archive Physical Validation Failed.\n")) << r.log; }
        if (c.find) { EXPECT_EQ(trvtest::read_file(t.file("find_file")), c.find); }
        else EXPECT_FALSE(trvtest::file_exists(t.file("find_file")));
    }
}

/* A scan that reads no page at all fails although the volume was asked for:
** the operator ended at the first prompt. */
TEST(Morvist, NoPageReadFails)
{
    trvtest::TempDir t;
    ASSERT_EQ(make(t, kDesc), 0);
    MvRun r = file_run(t, 0);
    EXPECT_EQ(r.status, 3) << r.log;
    EXPECT_TRUE(has(r.log, "WARNING: Total pages processed                          0\n")) << r.log;
    EXPECT_TRUE(has(r.log, "WARNING: Scan FAILED\n"));
    EXPECT_TRUE(has(r.log, "ERROR: Archive Physical Validation Failed.\n"));
}

TEST(Morvist, EarlierChunkMapsNeedCleanUp)
{
    trvtest::TempDir t;
    ASSERT_EQ(make(t, kDesc), 0);
    ASSERT_EQ(file_run(t, 1).status, 0);
    fs::remove(t.file("msg.log"));
    MvRun again = file_run(t, 1);
    EXPECT_EQ(again.status, 3);
    EXPECT_TRUE(has(again.log, "The working directory holds the chunk maps of an earlier run.")) << again.log;
    EXPECT_TRUE(again.prompts.empty());
    fs::remove(t.file("msg.log"));
    MvRun cleaned = file_run(t, 1, {"-tsvd"});
    EXPECT_EQ(cleaned.status, 0) << cleaned.log;
    EXPECT_TRUE(has(cleaned.out, "Archive Validation PASSED.\n"));
}

TEST(Morvist, Options)
{
    auto v = trvtest::run_program({kMorvist, "-V"}, {{"ASAN_OPTIONS", "detect_leaks=0"}});
    EXPECT_EQ(v.status, 0);
    EXPECT_FALSE(v.out.empty());
    /* No device or two, two runs, an option without its argument. */
    for (std::vector<std::string> bad : {std::vector<std::string>{}, {"-x"}, {"-tb"}, {"-t", "-C"}, {"t"},
                                         {"-t", "-p", "pipe"}, {"-tFP"}, {"-tX", "-f", "cmd"}, {"-t", "-f"},
                                         {"-p"}, {"-t", "-l"}}) {
        bad.insert(bad.begin(), kMorvist);
        auto r = trvtest::run_program(bad, {{"ASAN_OPTIONS", "detect_leaks=0"}});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(has(r.err, "usage: morvist"));
    }
}

/* A missing page is found by the table checks, written to the find file, and
** a find run over a good copy of the archive writes that page, and only that
** page, back at (offset + page) x 4096: an 8 KB page at unit 26, not at
** 26 x 8192. The find file is the default one in the working directory. */
TEST(Morvist, MissingPageIsFoundAndWrittenBackInPlace)
{
    trvtest::TempDir t;
    ASSERT_EQ(make(t, std::string(kDesc) + "break missing-page chunk=2 page=26\n"), 0);
    MvRun v = file_run(t, 1);
    EXPECT_EQ(v.status, 3) << v.log;
    size_t first = v.log.find("missing physical page");
    ASSERT_NE(first, std::string::npos) << v.log;
    EXPECT_EQ(v.log.find("missing physical page", first + 1), std::string::npos) << v.log;
    EXPECT_TRUE(has(v.log, "STATUS: Tables with missing data:\t1\n")) << v.log;
    EXPECT_TRUE(has(v.log, "STATUS: Total missing pages:\t\t1\n")) << v.log;
    EXPECT_EQ(trvtest::read_file(t.file("find_file")), "2   26    1\n");

    /* The good copy of the same archive; the chunk files are made anew. */
    ASSERT_EQ(make(t, kDesc), 0);
    const std::string before = trvtest::read_file(t.file("c2"));
    fs::remove(t.file("msg.log"));
    MvRun f = file_run(t, 1, {"-tsvF"}, "MV_EMR 52\nMV_EMR_CHUNK 2\n");
    EXPECT_EQ(f.status, 0) << f.log;
    EXPECT_TRUE(has(f.log, "STATUS: Pages found:\t\t 1\n")) << f.log;
    const std::string after = trvtest::read_file(t.file("c2"));
    ASSERT_EQ(after.size(), before.size());
    const size_t at = 26 * 4096, len = 8192;
    EXPECT_TRUE(after.substr(0, at) == before.substr(0, at));
    EXPECT_TRUE(after.substr(at + len) == before.substr(at + len));
    EXPECT_FALSE(after.substr(at, len) == before.substr(at, len));
    EXPECT_EQ(after.substr(at + 24, 28), "chunk 2 page 26 generation 1");
}

/* Two tables whose extents share units of chunk 2: one overlap line in the
** INFO report and one error naming both; as extents are compared in 4 KB
** units, the 8 KB table's 4 pages from unit 24 reach unit 31. */
TEST(Morvist, OverlappingExtentsAreReported)
{
    trvtest::TempDir t;
    ASSERT_EQ(make(t, std::string(kDesc) + "table lines space=2 database=shop extents=2:28:2\n"), 0);
    MvRun r = file_run(t, 1);
    EXPECT_EQ(r.status, 3) << r.log;
    EXPECT_TRUE(has(r.log, "ERROR: Extent overlap in dbspace 2 between shop:orders and shop:lines\n")) << r.log;
    std::string report = trvtest::read_file(t.file("w/INFO/DBS.2"));
    EXPECT_TRUE(has(report, "shop:orders                              2_24                8\n"
                            "ERROR: Extent overlap\n"
                            "shop:lines                               2_28                4\n"))
        << report;
    EXPECT_TRUE(has(trvtest::read_file(t.file("w/SAVE/DBS.2")), "2 24 8 shop:orders\n"));
    EXPECT_TRUE(has(trvtest::read_file(t.file("w/SAVE/DBS.1")), "1 0 1 Reserve_PageZero\n"));
}

/* Chunk 2 (8 KB pages) and chunk 3 (4 KB pages) share one file. A write-back
** allowed for chunk 2 alone puts back every archived page of chunk 2 and
** leaves chunk 3's part of the file and chunk 1 as they were; with all
** three allowed every archived page is back, byte for byte (mkarchive
** verify). Three volumes. */
TEST(Morvist, WriteBackPutsEveryPageBackAndTouchesOnlyAllowedChunks)
{
    const std::string desc = "block 32768\nvolumes 3\n"
                             "space 1 name=rootdbs\n"
                             "space 2 pagesize=8192 name=data\n"
                             "space 3 name=more\n"
                             "chunk 1 space=1 units=64 path=c1\n"
                             "chunk 2 space=2 units=64 path=shared\n"
                             "chunk 3 space=3 units=32 path=shared offset=64\n"
                             "free-list chunk=1 page=12\nfree-list chunk=2 page=4\nfree-list chunk=3 page=2\n"
                             "partition-partition space=1 chunk=1 page=16 pages=4\n"
                             "partition-partition space=2 chunk=2 page=8 pages=8\n"
                             "partition-partition space=3 chunk=3 page=8 pages=4\n"
                             "table orders space=2 database=shop extents=2:24:4,2:40:2\n";
    trvtest::TempDir t;
    ASSERT_EQ(make(t, desc), 0);
    MvRun v = file_run(t, 3);
    ASSERT_EQ(v.status, 0) << v.log;
    const std::string c1 = trvtest::read_file(t.file("c1"));
    const std::string shared = trvtest::read_file(t.file("shared"));
    const std::string find = "MV_FIND_FILE " + t.file("out/find_file") + "\nMV_EMR 52\n";

    fs::remove(t.file("msg.log"));
    MvRun one = file_run(t, 3, {"-tsvF"}, find + "MV_EMR_CHUNK 2\n");
    /* The pages of the other chunks are refused, each run once. */
    EXPECT_EQ(one.status, 3) << one.log;
    EXPECT_TRUE(has(one.log, "ERROR: Not allowed to retore to chunk 1\n")) << one.log;
    EXPECT_TRUE(has(one.log, "ERROR: Not allowed to retore to chunk 3\n")) << one.log;
    EXPECT_TRUE(trvtest::read_file(t.file("c1")) == c1);
    const std::string now = trvtest::read_file(t.file("shared"));
    ASSERT_EQ(now.size(), shared.size());
    EXPECT_TRUE(now.substr(64 * 4096) == shared.substr(64 * 4096));
    auto verify = trvtest::run_program({kMaker, "verify", t.file("a.desc")});
    EXPECT_TRUE(has(verify.out, "chunk 2 " + t.file("shared") + ": 32 archived pages, 0 wrong\n")) << verify.out;
    EXPECT_EQ(verify.status, 1);

    fs::remove(t.file("msg.log"));
    MvRun all = file_run(t, 3, {"-tsvF"}, find + "MV_EMR_CHUNK 1\nMV_EMR_CHUNK 2\nMV_EMR_CHUNK 3\n");
    EXPECT_EQ(all.status, 0) << all.log;
    verify = trvtest::run_program({kMaker, "verify", t.file("a.desc")});
    EXPECT_EQ(verify.status, 0) << verify.out;
}

/* A found page of a chunk the configuration does not allow is refused and
** nothing is written; without MV_EMR 52 found pages are saved as FIND files. */
TEST(Morvist, FindRunRefusesChunksNotAllowedAndSavesOtherwise)
{
    trvtest::TempDir t;
    ASSERT_EQ(make(t, kDesc), 0);
    ASSERT_EQ(file_run(t, 1).status, 0);
    const std::string c2 = trvtest::read_file(t.file("c2"));
    trvtest::write_file(t.file("ff"), "2 26 2\n");
    fs::remove(t.file("msg.log"));
    MvRun r = file_run(t, 1, {"-tsvF"}, "MV_FIND_FILE " + t.file("ff") + "\nMV_EMR 52\nMV_EMR_CHUNK 1\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(has(r.log, "ERROR: Not allowed to retore to chunk 2\n")) << r.log;
    EXPECT_TRUE(trvtest::read_file(t.file("c2")) == c2);

    fs::remove(t.file("msg.log"));
    MvRun s = file_run(t, 1, {"-tsvF"}, "MV_FIND_FILE " + t.file("ff") + "\n");
    EXPECT_EQ(s.status, 0) << s.log;
    EXPECT_TRUE(has(s.log, "STATUS: Pages found:\t\t 1\n")) << s.log;
    std::string saved = trvtest::read_file(t.file("w/FIND.2_26"));
    ASSERT_EQ(saved.size(), 8192u);
    EXPECT_EQ(saved.substr(24, 28), "chunk 2 page 26 generation 1");
}

/*
** A blob space is read by 4 KB units: the data unit of a blobpage carries no
** page header, so bytes of it that read as one (a size code past the
** block's end or of 8 KB, a page of the find file, an archive control page
** that ends the block) neither move the step nor count as a page. The blob space's block:
** its control page, chunk 3's free maps and bitmap (units 0 to 2), its
** blobpage of 8 KB (units 3 and 4, the data unit chosen by the case), then
** chunk 4's free maps; chunk 4's bitmap and the closing control page in the
** next block. The three pages of chunk 4 are found whole, and nothing else.
*/
TEST(Morvist, FindRunStepsABlobSpaceByItsUnits)
{
    struct Case {
        const char *name;
        const char *unit; /* the data unit's first 12 bytes, in hexadecimal */
    } cases[] = {
        {"the largest size code (66 KB)", "000000000000000000f80100"},
        {"a size code of 8 KB", "000000000000000000100100"},
        {"page 4_0 of the find file", "000000000400000000000100"},
        {"a control page that ends its block", "ffffffffffff000000002000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        trvtest::TempDir t;
        ASSERT_EQ(make(t, std::string(kDesc) + "space 3 pagesize=8192 flags=0x10 name=blobs\n"
                                               "chunk 3 space=3 units=5 path=c3\n"
                                               "chunk 4 space=3 units=5 path=c4\n"
                                               "blob chunk=3 index=0 used=8000 set=4096:" + c.unit + "\n"),
                  0);
        trvtest::write_file(t.file("ff"), "4 0 3\n");
        MvRun r = file_run(t, 1, {"-tsvF"}, "MV_FIND_FILE " + t.file("ff") + "\n");
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_TRUE(has(r.log, "STATUS: Pages found:\t\t 3\n")) << r.log;
        std::vector<std::string> found;
        for (const auto &e : fs::directory_iterator(t.file("w")))
            if (e.path().filename().string().rfind("FIND.", 0) == 0) found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, (std::vector<std::string>{"FIND.4_0", "FIND.4_1", "FIND.4_2"}));
        for (int page = 0; page < 3; page++) {
            const std::string name = t.file("w/FIND.4_" + std::to_string(page));
            std::string saved = trvtest::file_exists(name) ? trvtest::read_file(name) : "";
            EXPECT_EQ(saved.size(), 4096u) << page;
            if (saved.size() != 4096u) continue;
            const uint8_t *p = (const uint8_t *)saved.data();
            EXPECT_EQ(pg_ld32(p, 0), (uint32_t)page);
            EXPECT_EQ(pg_ld16(p, 4), 4);
            /* Two free maps (type 14), then the bitmap (13). */
            EXPECT_EQ(pg_ld16(p, 10) & 0x111f, page < 2 ? 14 : 13);
        }
    }
}

/*
** A blob chunk's own pages (two free maps and a bitmap) are 4 KB pages
** numbered by the chunk's 4 KB units, whatever its blobpage size (8 KB
** here). Found by a find run with MV_EMR 52, each goes back to (chunk offset
** + page) x 4096 as the archive holds it (a run without MV_EMR saves the
** archived pages as FIND files to compare with); the blobpage's units and
** the rest of the file stay as they were. Chunk 4 shares chunk 3's file from
** unit 8. A unit whose size code says 16 KB is no 4 KB page: it is refused
** by name and nothing of it is written, even as the last unit of its block.
*/
TEST(Morvist, WriteBackPlacesABlobChunksOwnPages)
{
    struct Case {
        const char *name;
        const char *damage;
        int32_t refused; /* the page of chunk 4 refused, or -1 */
    } cases[] = {
        {"every page whole", "", -1},
        {"chunk 4's second free map, last in its block, says 16 KB", "break page-too-long chunk=4 page=1 size=16384\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        trvtest::TempDir t;
        ASSERT_EQ(make(t, std::string(kDesc) + "space 3 pagesize=8192 flags=0x10 name=blobs\n"
                                               "chunk 3 space=3 units=5 path=c3\n"
                                               "chunk 4 space=3 units=5 path=c3 offset=8\n"
                                               "blob chunk=3 index=0 used=8000\n" + c.damage),
                  0);
        ASSERT_TRUE(has(file_run(t, 1).log, "STATUS: Scan PASSED\n"));
        trvtest::write_file(t.file("ff"), "3 0 3\n4 0 3\n");
        const std::string find = "MV_FIND_FILE " + t.file("ff") + "\n";
        fs::remove(t.file("msg.log"));
        MvRun saved = file_run(t, 1, {"-tsvF"}, find);
        ASSERT_TRUE(has(saved.log, "STATUS: Pages found:\t\t 6\n")) << saved.log;
        const std::string before = trvtest::read_file(t.file("c3"));
        ASSERT_EQ(before.size(), 13u * 4096);

        fs::remove(t.file("msg.log"));
        MvRun r = file_run(t, 1, {"-tsvF"}, find + "MV_EMR 52\nMV_EMR_CHUNK 3\nMV_EMR_CHUNK 4\n");
        EXPECT_TRUE(has(r.log, "STATUS: Pages found:\t\t 6\n")) << r.log;
        std::string expect = before;
        for (int32_t chunk : {3, 4}) {
            for (int32_t page = 0; page < 3; page++) {
                if (chunk == 4 && page == c.refused) continue;
                std::string archived = trvtest::read_file(t.file("w/FIND." + std::to_string(chunk) + "_" +
                                                                 std::to_string(page)));
                ASSERT_EQ(archived.size(), 4096u);
                expect.replace((size_t)((chunk == 4 ? 8 : 0) + page) * 4096, 4096, archived);
            }
        }
        const std::string after = trvtest::read_file(t.file("c3"));
        EXPECT_FALSE(expect == before);
        EXPECT_TRUE(after == expect);
        if (c.refused < 0) {
            EXPECT_EQ(r.status, 0) << r.log;
            EXPECT_FALSE(has(r.log, "Bad page number")) << r.log;
        } else {
            EXPECT_EQ(r.status, 3) << r.log;
            EXPECT_EQ(r.log.find("Bad page number"), r.log.rfind("Bad page number")) << r.log;
            EXPECT_TRUE(has(r.log, "ERROR: Bad page number 4_" + std::to_string(c.refused) + "\n")) << r.log;
        }
    }
}

/* A gzip-filtered archive read through the restore filter passes. */
TEST(Morvist, GzipFilteredArchivePasses)
{
    trvtest::TempDir t;
    ASSERT_EQ(make(t, std::string(kDesc) + "filter gzip -c\nvolumes 2\n"), 0);
    MvRun r = file_run(t, 2, {"-tsv"}, "MV_RESTORE_FILTER gzip -dc\n");
    EXPECT_EQ(r.status, 0) << r.out << r.log;
    EXPECT_TRUE(has(r.out, "Archive Validation PASSED.\n"));
    EXPECT_TRUE(has(r.log, "STATUS: Table checks PASSED\n")) << r.log;
}

/* The archive through a named pipe: the results file beside the pipe says
** P for a passed validation and F, with the message log's path, for a
** failed one. */
TEST(Morvist, ResultsFileOverAPipe)
{
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "good");
        trvtest::TempDir t;
        ASSERT_EQ(make(t, std::string(kDesc) + "form stream\n" + (damaged ? "break missing-page chunk=2 page=26\n" : "")),
                  0);
        std::string fifo = t.file("archive.pipe");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        pid_t writer = fork();
        if (writer == 0) {
            int fd = open(fifo.c_str(), O_WRONLY);
            std::string data = trvtest::read_file(t.file("out/stream"));
            size_t done = 0;
            while (fd >= 0 && done < data.size()) {
                ssize_t w = write(fd, data.data() + done, data.size() - done);
                if (w <= 0) break;
                done += (size_t)w;
            }
            _exit(done == data.size() ? 0 : 1);
        }
        MvRun r = morvist(t, {"-sv", "-p", fifo, "-C", config(t, "none", "MV_MSGPATH " + t.file("msg.log") + "\n")},
                          "", {});
        int st = 0;
        waitpid(writer, &st, 0);
        EXPECT_EQ(r.status, damaged ? 3 : 0) << r.out << r.log;
        std::string results = trvtest::read_file(fifo + ".log");
        if (!damaged) {
            EXPECT_EQ(results, "P" + std::string("Verification of archive passed.\n") + std::string(80 - 32, ' '));
        } else {
            ASSERT_FALSE(results.empty());
            EXPECT_EQ(results[0], 'F');
            EXPECT_TRUE(has(results, "\n" + t.file("msg.log") + "\n")) << results;
        }
    }
}

/* The physical restore stops cleanly with 3, before any volume is asked
** for, when the table extraction cannot start (no server to log in to, an
** empty command file); the performance scan counts the reads of each volume; the raw
** dump with MV_DD_SKIP 2 and MV_DD_COUNT 0 writes the third block only. */
TEST(Morvist, OtherDrivers)
{
    trvtest::TempDir t;
    ASSERT_EQ(make(t, kDesc), 0);
    trvtest::write_file(t.file("cmd"), "");
    MvRun p = file_run(t, 1, {"-tsv", "-f", t.file("cmd")});
    EXPECT_EQ(p.status, 3) << p.log;
    EXPECT_TRUE(has(p.log, "CRITICAL ERROR: Unable to initialize extraction\n")) << p.log;
    EXPECT_TRUE(p.prompts.empty());

    fs::remove(t.file("msg.log"));
    const std::string vol = trvtest::read_file(t.file("out/vol1"));
    MvRun perf = file_run(t, 1, {"-tsvP"});
    EXPECT_EQ(perf.status, 0) << perf.log;
    char line[128];
    snprintf(line, sizeof line, "STATUS: Object [%12d] - [%12d] Reads of %d bytes\n", 1, (int)(vol.size() / 32768),
             32768);
    EXPECT_TRUE(has(perf.log, line)) << perf.log;
    EXPECT_TRUE(has(perf.log, "End Performance Scan")) << perf.log;

    fs::remove(t.file("msg.log"));
    MvRun dd = file_run(t, 1, {"-tsvX"}, "MV_DD_FILENAME " + t.file("dump") + "\nMV_DD_SKIP 2\nMV_DD_COUNT 0\n");
    EXPECT_EQ(dd.status, 0) << dd.log;
    EXPECT_TRUE(has(dd.log, "STATUS: Blocks skipped\t2\tBlocks written\t1\n")) << dd.log;
    /* The header block is read as a block too: the third block read is the
    ** third of the file. */
    EXPECT_TRUE(trvtest::read_file(t.file("dump")) == vol.substr(2 * 32768, 32768));
}

/* Progress dots: with status and verbose only, shown by a whole run over
** standard input. The rule itself (every 12,800th page, the newline per
** 512,000, which stream) is ProgressDots.* in arc_console_test.cpp; here
** MV_DOT_PAGES brings a dot every 128 pages, so that a small archive shows
** that the run counts its pages: two dots for its 300-odd pages. */
TEST(Morvist, ProgressDotsWithStatusAndVerbose)
{
    trvtest::TempDir t;
    /* 300 pages of chunk 1 and a few control pages: two dots (a third
    ** would need 384 pages). */
    trvtest::write_file(t.file("a.desc"), "block 32768\nform stream\nspace 1 name=rootdbs\n"
                                          "chunk 1 space=1 units=300 path=c1\n");
    ASSERT_EQ(trvtest::run_program({kMaker, "make", t.file("a.desc"), t.file("out")}).status, 0);
    fs::create_directories(t.file("w"));
    const std::string stream = trvtest::read_file(t.file("out/stream"));
    /* Without verbose no dot; a setting out of its range (1 to 12,800) is
    ** ignored, and the real interval gives no dot here. */
    struct Case {
        const char *opt, *dot_pages;
        size_t dots;
    };
    const Case cases[] = {{"-tsv", "128", 2}, {"-ts", "128", 0}, {"-tsv", "0", 0}, {"-tsv", "12801", 0}};
    for (const Case &c : cases) {
        const char *opt = c.opt;
        SCOPED_TRACE(std::string(opt) + " " + c.dot_pages);
        fs::remove_all(t.file("w"));
        fs::create_directories(t.file("w"));
        trvtest::write_file(t.file("mv.cfg"), "MV_STORAGE " + t.file("w") + "\nMV_TAPEDEV STDIO\nMV_TAPEBLK 32\n" +
                                                  "MV_MSGPATH " + t.file("msg.log") + "\n");
        auto r = trvtest::run_program({kMorvist, opt, "-C", t.file("mv.cfg")},
                                      {{"ASAN_OPTIONS", "detect_leaks=0"}, {"MV_DOT_PAGES", c.dot_pages}}, stream);
        /* The scan ran to its end (the tables of this bare archive are not
        ** what is looked at here). */
        ASSERT_TRUE(has(trvtest::read_file(t.file("msg.log")), "STATUS: Scan PASSED\n")) << r.err;
        fs::remove(t.file("msg.log"));
        size_t dots = 0;
        size_t at = 0;
        while (at < r.err.size()) {
            size_t nl = r.err.find('\n', at);
            std::string line = r.err.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            /* The dots lead their line: with verbose the run ends it, else
            ** the next message would follow them on it. */
            size_t lead = line.find_first_not_of('.');
            dots += lead == std::string::npos ? line.size() : lead;
            if (nl == std::string::npos) break;
            at = nl + 1;
        }
        EXPECT_EQ(dots, c.dots) << r.err;
    }
}

} // namespace

/* A chunk file that cannot take its pages fails the write-back run: a chunk
** path that is a full device (the write fails) or a FIFO (the seek fails)
** gives its error line and exit 3, never a run that looks restored. */
TEST(Morvist, WriteBackIntoAChunkThatCannotTakeItFails)
{
    struct Case {
        const char *what;
        const char *logged;
    };
    const Case cases[] = {
        {"full", "ERROR: write(2) error: "},
        {"fifo", "ERROR: lseek(2) error: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        trvtest::TempDir t;
        ASSERT_EQ(make(t, kDesc), 0);
        ASSERT_EQ(file_run(t, 1).status, 0);
        const std::string c1 = trvtest::read_file(t.file("c1"));
        fs::remove(t.file("c2"));
        if (std::string(c.what) == "full") fs::create_symlink("/dev/full", t.file("c2"));
        else ASSERT_EQ(mkfifo(t.file("c2").c_str(), 0600), 0);
        trvtest::write_file(t.file("ff"), "2 26 2\n");
        fs::remove(t.file("msg.log"));
        MvRun r = file_run(t, 1, {"-tsvF"}, "MV_FIND_FILE " + t.file("ff") + "\nMV_EMR 52\nMV_EMR_CHUNK 2\n");
        EXPECT_EQ(r.status, 3) << r.log;
        EXPECT_TRUE(has(r.log, c.logged)) << r.log;
        EXPECT_TRUE(has(r.log, "exit code: 3\n")) << r.log;
        EXPECT_TRUE(trvtest::read_file(t.file("c1")) == c1);
    }
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

/* A partnum carries its logical page in 20 bits. A partition-partition that
** says more pages are used than that stops at the last logical page a
** partnum can name: going on would wrap into the next dbspace's partnums and
** check its tables a second time, under the wrong dbspace. */
TEST(Morvist, TableChecksStopAtTheLastPartnumOfTheirDbspace)
{
    trvtest::TempDir t;
    ASSERT_EQ(make(t, std::string(kDesc) + "break pp-used space=1 to=1048579\n"), 0);
    MvRun r = file_run(t, 1);
    EXPECT_EQ(count_of(r.out, "Checking shop:orders"), 1u) << r.out;
    EXPECT_TRUE(has(r.log, "STATUS: Tables/Fragments validated:\t3\n")) << r.log;
    EXPECT_FALSE(has(r.log, "0x00200000")) << r.log;
}

/* One table's check fails outright (its partition page is corrupt) and
** another table has one missing page: the two results are not added into a
** pass. */
TEST(Morvist, AFailedTableCheckIsNotCancelledByAnotherTablesMissingPage)
{
    trvtest::TempDir t;
    ASSERT_EQ(make(t, std::string(kDesc) + "table lines space=2 database=shop extents=2:48:2\n" +
                          "break missing-page chunk=2 page=26\n" + "break extent-count table=lines to=-1\n"),
              0);
    MvRun r = file_run(t, 1);
    EXPECT_EQ(r.status, 3) << r.log;
    EXPECT_TRUE(has(r.log, "missing physical page 2_26\n")) << r.log;
    EXPECT_TRUE(has(r.log, "ERROR: Partition 2097155 found but corrupt, skipping check.\n")) << r.log;
    EXPECT_TRUE(has(r.out, "Table checks FAILED")) << r.out;
    EXPECT_FALSE(has(r.out, "Table checks PASSED")) << r.out;
    EXPECT_FALSE(has(r.out, "Archive Validation PASSED.")) << r.out;
}

/* A restarted physical restore with nothing saved by an earlier run ends
** with 3 before any volume is asked for: nothing was restored. (The
** refusal comes from the table extraction's start, arc_unl_open, over the
** empty command file; the restart itself finds neither reserve nor tape
** control pages and goes on.) */
TEST(Morvist, RestartedPhysicalRestoreWithNothingSavedEndsWith3)
{
    trvtest::TempDir t;
    ASSERT_EQ(make(t, kDesc), 0);
    trvtest::write_file(t.file("cmd"), "");
    MvRun r = file_run(t, 1, {"-tsvR", "-f", t.file("cmd")});
    EXPECT_EQ(r.status, 3) << r.log;
    EXPECT_TRUE(has(r.log, "STATUS: Could not find the reserve page.\n")) << r.log;
    EXPECT_TRUE(has(r.log, "Physical Restore run ended with 3.")) << r.log;
    EXPECT_TRUE(r.prompts.empty());
}
