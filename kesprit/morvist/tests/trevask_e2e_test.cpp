/*
** trevask end to end: a server instance and its restore point made by the
** restore-point maker, the built program run on it, and the maker's check of
** every page of every chunk and mirror afterwards. Broken restore points
** (partial or empty reserve pages, a half page, a page of another chunk, a
** missing before-image file) and the clean-up run the same way.
*/
#include <gtest/gtest.h>
#include <unistd.h>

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

std::string maker() { return std::string(TRV_BIN_DIR) + "/mkrestorepoint"; }

/* The server of kServerDesc (with extra lines) in the site's directory and
** its restore point in the site's restore-point directory. */
void make_server(const Site &site, const std::string &extra = "")
{
    trvtest::write_file(site.tmp.file("server.desc"), extra + kServerDesc);
    trvtest::ChildResult r = trvtest::run_program({maker(), "make", site.tmp.file("server.desc"), site.rp_dir});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

trvtest::ChildResult verify(const Site &site)
{
    return trvtest::run_program({maker(), "verify", site.tmp.file("server.desc")});
}

TEST(TrevaskEndToEnd, RestoresEveryChunkAndMirrorAndClearsTheLogs)
{
    for (const char *version : {"version 16\n", "version 12\n"}) {
        Site site;
        make_server(site, version);
        ASSERT_NE(verify(site).status, 0) << "the chunks must differ from the restore point first";
        trevasktest::Run r = run_trevask({"-y"}, site.env());
        EXPECT_EQ(r.status, 0) << version << r.out << r.err << r.log;
        EXPECT_NE(r.out.find("\nRestoring QVX server from " + site.rp_base + "\\0\n"), std::string::npos);
        EXPECT_NE(r.out.find("Physical log cleared\nLogical log 1 cleared\nLogical log 2 cleared\n"
                             "Logical log 3 cleared\nRestoring chunk 1 Complete.\nRestoring chunk 2 Complete.\n"
                             "Pages Restored:\t\t 146\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("chunk 3"), std::string::npos);
        trvtest::ChildResult v = verify(site);
        EXPECT_EQ(v.status, 0) << version << v.out << v.err;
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
        {"half a page at the end", "break before-partial chunk=2\n", 0, "Pages Restored:\t\t 146\n", ""},
        {"page of another chunk", "break foreign-page chunk=2 other=3 page=1\n", 255,
         "Failed to restore QVX with restore point.\n", "ERROR: Invalid page found for chunk 2 <> 3\n"},
        {"no before-image file", "break no-before chunk=2\n", 255, "Restoring chunk 2 ", "chunk.2 error 2.\n"},
    };
    for (const Broken &c : cases) {
        Site site;
        make_server(site, c.line);
        trevasktest::Run r = run_trevask({"-y"}, site.env());
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_NE((r.err + r.log).find(c.text), std::string::npos) << c.what << "\n" << r.err << r.log;
        if (c.status == 0) {
            trvtest::ChildResult v = verify(site);
            EXPECT_EQ(v.status, 0) << c.what << "\n" << v.out;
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
