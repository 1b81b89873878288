/*
** trevask end to end: a server instance and its restore point made by the
** restore-point maker, the built program run on it, and the maker's check of
** every page of every chunk and mirror afterwards. Chunks of 4 KB and of
** 8 KB pages (one mirrored, one sharing a file with a 4 KB chunk) are
** restored together, so a page placed in the wrong unit shows in the check.
** Broken restore points (partial or empty reserve pages, a half page, a page
** of another chunk or past a chunk's end, a missing before-image file) and
** the clean-up run the same way.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kesprit/morvist/tests/trevask_test_util.h"

using trevasktest::run_trevask;
using trevasktest::Site;

namespace {

const char kServerDesc[] = "space 1\n"
                           "space 2\n"
                           "space 3 flags=0x2000\n"
                           "chunk 1 space=1 pages=400 path=c1\n"
                           "chunk 2 space=2 pages=300 path=c2 mirror=m2 offset=4 mirror-offset=2\n"
                           "chunk 3 space=3 pages=50 path=c3\n"
                           "plog chunk=1 page=40 pages=30\n"
                           "log 1 id=11 chunk=1 page=100 pages=40\n"
                           "log 2 id=12 chunk=2 page=200 pages=50\n"
                           "log 3 id=13 chunk=2 page=250 pages=20\n"
                           "keep 12\n"
                           "save 1 pages=20-30,80-90\n"
                           "save 2 pages=0-99,150,160-170\n";

/* Chunks of 8 KB pages (format version 14 and later): chunk 4 mirrored at
** other 4 KB offsets, with a logical log that starts on an odd page; chunk
** 5 in chunk 2's file right after chunk 2 (4 KB units 4 to 303). Page
** numbers and sizes count 8 KB pages; the last page of each is saved. */
const char kLargePages[] = "space 4\n"
                           "chunk 4 space=4 pages=120 pagesize=8192 path=c4 mirror=m4 offset=3 mirror-offset=5\n"
                           "chunk 5 space=4 pages=40 pagesize=8192 path=c2 offset=304\n"
                           "log 4 id=14 chunk=4 page=61 pages=9\n"
                           "save 4 pages=0-9,33,59-60,70,119\n"
                           "save 5 pages=1,3,39\n";

/* Pages saved in the restore point: 12 reserve pages, 22 of chunk 1 and
** 112 of chunk 2; with the 8 KB chunks 15 of chunk 4 and 3 of chunk 5. */
const char kRestored4K[] = "Pages Restored:\t\t 146\n";
const char kRestoredAll[] = "Pages Restored:\t\t 164\n";

std::string maker() { return std::string(TRV_BIN_DIR) + "/mkrestorepoint"; }

/* The server of kServerDesc (with extra lines, and unless told otherwise the
** 8 KB chunks) in the site's directory and its restore point in the site's
** restore-point directory. */
void make_server(const Site &site, const std::string &extra = "", bool large_pages = true)
{
    trvtest::write_file(site.tmp.file("server.desc"), extra + kServerDesc + (large_pages ? kLargePages : ""));
    trvtest::ChildResult r = trvtest::run_program({maker(), "make", site.tmp.file("server.desc"), site.rp_dir});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

trvtest::ChildResult verify(const Site &site)
{
    return trvtest::run_program({maker(), "verify", site.tmp.file("server.desc")});
}

TEST(TrevaskEndToEnd, RestoresEveryChunkAndMirrorAndClearsTheLogs)
{
    /* Version 12 knows only 4 KB pages. */
    for (const char *version : {"version 16\n", "version 14\n", "version 12\n"}) {
        bool large = std::string(version) != "version 12\n";
        Site site;
        make_server(site, version, large);
        ASSERT_NE(verify(site).status, 0) << "the chunks must differ from the restore point first";
        trevasktest::Run r = run_trevask({"-y"}, site.env());
        EXPECT_EQ(r.status, 0) << version << r.out << r.err << r.log;
        EXPECT_NE(r.out.find("\nRestoring QVX server from " + site.rp_base + "\\0\n"), std::string::npos);
        std::string lines = "Physical log cleared\nLogical log 1 cleared\nLogical log 2 cleared\nLogical log 3 cleared\n";
        if (large) lines += "Logical log 4 cleared\n";
        lines += "Restoring chunk 1 Complete.\nRestoring chunk 2 Complete.\n";
        if (large) lines += std::string("Restoring chunk 4 Complete.\nRestoring chunk 5 Complete.\n") + kRestoredAll;
        else lines += kRestored4K;
        EXPECT_NE(r.out.find(lines), std::string::npos) << version << r.out;
        EXPECT_EQ(r.out.find("chunk 3"), std::string::npos);
        EXPECT_EQ(r.out.find("BAD PAGE"), std::string::npos);
        trvtest::ChildResult v = verify(site);
        EXPECT_EQ(v.status, 0) << version << v.out << v.err;
        if (large) {
            /* Every page of the 8 KB chunks where trevask's placement puts it. */
            for (const std::string &want :
                 {"chunk 4 primary " + site.tmp.file("c4") + ": 15 restored, 96 unchanged, 9 cleared, 0 wrong",
                  "chunk 4 mirror " + site.tmp.file("m4") + ": 15 restored, 96 unchanged, 9 cleared, 0 wrong",
                  "chunk 5 primary " + site.tmp.file("c2") + ": 3 restored, 37 unchanged, 0 cleared, 0 wrong"})
                EXPECT_NE(v.out.find(want), std::string::npos) << want << "\n" << v.out;
        }
        EXPECT_NE(r.log.find("STATUS: Arguments [-y]\n"), std::string::npos);
    }
}

TEST(TrevaskEndToEnd, CleanupRemovesTheRestorePoint)
{
    Site site;
    make_server(site);
    trvtest::write_file(site.rp_dir + "/unrelated", "x");
    trevasktest::Run r = run_trevask({"-c", "-y"}, site.env());
    EXPECT_EQ(r.status, 0) << r.out << r.err << r.log;
    EXPECT_EQ(r.err, "");
    for (const char *f : {"reserved_pages", "chunk.1", "chunk.2"})
        EXPECT_FALSE(trvtest::file_exists(site.rp_dir + "/" + f)) << f;
    EXPECT_TRUE(trvtest::file_exists(site.rp_dir + "/unrelated"));
    EXPECT_EQ(r.out.find("Pages Restored"), std::string::npos);
    /* Nothing was cleared or written. */
    trvtest::ChildResult v = verify(site);
    EXPECT_NE(v.out.find(" 0 restored, 296 unchanged, 0 cleared"), std::string::npos) << v.out;
}

struct Broken {
    const char *what;
    const char *line;
    int status;
    const char *out;  /* on standard output */
    const char *text; /* on standard error or in the log */
};

TEST(TrevaskEndToEnd, BrokenRestorePoints)
{
    const std::vector<Broken> cases = {
        {"partial reserve pages", "break reserved-partial bytes=100\n", 255, "Failed to process the reserve pages\n",
         "ERROR: Partial reserve page found 100 bytes\n"},
        {"empty reserve pages", "break reserved-empty\n", 255, "Failed to process the reserve pages\n",
         "(Page Zero not found)\n"},
        {"no page zero", "break no-page-zero\n", 255, "Failed to process the reserve pages\n",
         "(Page Zero not found)\n"},
        {"half a page at the end", "break before-partial chunk=2\n", 0, kRestoredAll, ""},
        /* 4,096 bytes: a whole 4 KB unit, but half a page of chunk 4. */
        {"half an 8 KB page at the end", "break before-partial chunk=4\n", 0, kRestoredAll, ""},
        {"page of another chunk", "break foreign-page chunk=2 other=3 page=1\n", 255,
         "Failed to restore QVX with restore point.\n", "ERROR: Invalid page found for chunk 2 <> 3\n"},
        {"page of another 8 KB chunk", "break foreign-page chunk=4 other=5 page=2\n", 255,
         "Failed to restore QVX with restore point.\n", "ERROR: Invalid page found for chunk 4 <> 5\n"},
        /* Page 120 of the 120 pages of chunk 4 would land on chunk 4's end. */
        {"page past the end of an 8 KB chunk", "break foreign-page chunk=4 other=4 page=120\n", 255,
         "Failed to restore QVX with restore point.\n", "ERROR: BAD PAGE in chunk 4 page(4_120)\n"},
        {"no before-image file", "break no-before chunk=2\n", 255, "Restoring chunk 2 ", "chunk.2 error 2.\n"},
    };
    for (const Broken &c : cases) {
        Site site;
        make_server(site, c.line);
        trevasktest::Run r = run_trevask({"-y"}, site.env());
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_NE((r.err + r.log).find(c.text), std::string::npos) << c.what << "\n" << r.err << r.log;
        if (c.status == 0 || strstr(c.what, "past the end")) {
            /* The refused page was written nowhere: every other page is right
            ** and the chunk's files did not grow. */
            trvtest::ChildResult v = verify(site);
            EXPECT_EQ(v.status, 0) << c.what << "\n" << v.out;
            EXPECT_EQ(trvtest::read_file(site.tmp.file("c4")).size(), 3u * 4096 + 120 * 8192) << c.what;
            EXPECT_EQ(trvtest::read_file(site.tmp.file("m4")).size(), 5u * 4096 + 120 * 8192) << c.what;
        }
    }
}

TEST(TrevaskEndToEnd, InterruptDuringTheRestoreLeavesItUnfinished)
{
    /* Stopped at the prompt by the console's interrupt: nothing is written. */
    Site site;
    make_server(site);
    trevasktest::RunOptions opt;
    opt.signal_at = "OK to proceed (Y/N)? ";
    trevasktest::Run r = run_trevask({}, site.env(), opt);
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_NE(r.out.find("Stopping the restore.\n"), std::string::npos);
    trvtest::ChildResult v = verify(site);
    EXPECT_NE(v.out.find(" 0 restored, 296 unchanged, 0 cleared"), std::string::npos) << v.out;
    /* Run again, it completes. */
    r = run_trevask({"-y"}, site.env());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(verify(site).status, 0);
}

} // namespace
