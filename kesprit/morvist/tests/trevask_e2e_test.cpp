/*
** trevask end to end: a server instance and its restore point made by the
** restore-point maker, the built program run on it, and the maker's check of
** every page of every chunk and mirror afterwards. Chunks of 4 KB and of
** 8 KB pages (one mirrored, one sharing a file with a 4 KB chunk) are
** restored together, so a page placed in the wrong unit shows in the check;
** one case predicts every byte position itself. Damaged and refused restore
** points, copies that cannot be written, unusable configuration values, the
** clean-up, and interrupts and kills in the middle of the writes followed by
** a rerun run the same way.
*/
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kesprit/morvist/tests/trevask_test_util.h"
#include "testsupport/trv_paths.h"

using trevasktest::run_trevask;
using trevasktest::RunOptions;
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

/* Chunks of 8 KB pages (format version 14 and later): chunk 4 (120 pages)
** mirrored at other 4 KB offsets, with a logical log of 9 pages; chunk 5 (40
** pages) in chunk 2's file right after chunk 2 (4 KB units 4 to 303). Page
** numbers and sizes count 4 KB units, so 8 KB pages are numbered 0, 2, ...;
** the last page of each is saved. */
const char kLargePages[] = "space 4\n"
                           "chunk 4 space=4 pages=240 pagesize=8192 path=c4 mirror=m4 offset=3 mirror-offset=5\n"
                           "chunk 5 space=4 pages=80 pagesize=8192 path=c2 offset=304\n"
                           "log 4 id=14 chunk=4 page=122 pages=18\n"
                           "save 4 pages=0-18,66,118-120,140,238\n"
                           "save 5 pages=2,6,78\n";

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

void make_server_from(const Site &site, const std::string &desc)
{
    trvtest::write_file(site.tmp.file("server.desc"), desc);
    trvtest::ChildResult r = trvtest::run_program({maker(), "make", site.tmp.file("server.desc"), site.rp_dir});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

trvtest::ChildResult verify(const Site &site)
{
    return trvtest::run_program({maker(), "verify", site.tmp.file("server.desc")});
}

/* Every chunk and mirror still holds what was made: nothing was written. */
trvtest::ChildResult verify_made(const Site &site)
{
    return trvtest::run_program({maker(), "verify", "--made", site.tmp.file("server.desc")});
}

uint32_t ld32(const std::string &s, size_t at)
{
    const uint8_t *p = (const uint8_t *)s.data() + at;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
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
        EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << r.log;
        trvtest::ChildResult v = verify(site);
        EXPECT_EQ(v.status, 0) << version << v.out << v.err;
        if (large) {
            for (const std::string &want :
                 {"chunk 4 primary " + site.tmp.file("c4") + ": 15 restored, 96 unchanged, 9 cleared, 0 wrong",
                  "chunk 4 mirror " + site.tmp.file("m4") + ": 15 restored, 96 unchanged, 9 cleared, 0 wrong",
                  "chunk 5 primary " + site.tmp.file("c2") + ": 3 restored, 37 unchanged, 0 cleared, 0 wrong"})
                EXPECT_NE(v.out.find(want), std::string::npos) << want << "\n" << v.out;
        }
        EXPECT_NE(r.log.find("STATUS: Arguments [-y]\n"), std::string::npos);
    }
}

TEST(TrevaskEndToEnd, LargePagesLandAtOffsetPlusNumberTimes4K)
{
    /* Chunk 2: 20 pages of 8 KB (40 units) at unit 5 of c2, mirrored at unit
    ** 3 of m2, with a logical log over units 10 to 17 (pages 10, 12, 14,
    ** 16). Every position below is computed here, not by the maker. */
    const int offset = 5, mirror_offset = 3, log_first = 10, log_units = 8;
    Site site;
    make_server_from(site, "space 1\nspace 2\n"
                           "chunk 1 space=1 pages=64 path=c1\n"
                           "chunk 2 space=2 pages=40 pagesize=8192 path=c2 mirror=m2 offset=5 mirror-offset=3\n"
                           "plog chunk=1 page=20 pages=8\n"
                           "log 1 id=7 chunk=2 page=10 pages=8\n"
                           "keep 7\n"
                           "save 2 pages=0-6,20,38\n");
    trevasktest::Run r = run_trevask({"-y"}, site.env());
    ASSERT_EQ(r.status, 0) << r.out << r.err << r.log;

    std::string image = trvtest::read_file(site.rp_dir + "/chunk.2");
    std::string c2 = trvtest::read_file(site.tmp.file("c2")), m2 = trvtest::read_file(site.tmp.file("m2"));
    ASSERT_EQ(image.size(), 6u * 8192);
    /* The chunk files are exactly as long as the chunk: nothing beyond. */
    EXPECT_EQ(c2.size(), (size_t)(offset + 40) * 4096);
    EXPECT_EQ(m2.size(), (size_t)(mirror_offset + 40) * 4096);
    std::vector<uint32_t> numbers;
    for (size_t at = 0; at < image.size(); at += 8192) {
        std::string page = image.substr(at, 8192);
        uint32_t number = ld32(page, 0);
        numbers.push_back(number);
        EXPECT_EQ(c2.substr((offset + number) * 4096, 8192), page) << "page " << number;
        EXPECT_EQ(m2.substr((mirror_offset + number) * 4096, 8192), page) << "mirror page " << number;
    }
    EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 2, 4, 6, 20, 38}));
    /* The log: zero from (offset + first) x 4096 for size x 4096 bytes, and
    ** not a byte more on either side. */
    for (const auto &[file, base] : {std::make_pair(&c2, offset), std::make_pair(&m2, mirror_offset)}) {
        size_t from = (size_t)(base + log_first) * 4096, to = from + (size_t)log_units * 4096;
        EXPECT_EQ(file->substr(from, to - from), std::string(to - from, '\0'));
        EXPECT_NE(file->substr(from - 4096, 4096), std::string(4096, '\0'));
        EXPECT_NE(file->substr(to, 4096), std::string(4096, '\0'));
    }
    EXPECT_EQ(verify(site).status, 0);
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
    EXPECT_EQ(verify_made(site).status, 0);
}

/* One damaged or refused restore point: the maker's line (or a change made
** after the making), how to run, what must show, and whether nothing may
** have been written. */
struct Damage {
    const char *what;
    const char *line;
    std::function<void(const Site &)> after_make;
    int status;
    const char *out;  /* on standard output */
    std::string text; /* on standard output or error, or in the log (site paths filled in by fill) */
    bool nothing_written;
    bool rest_restored; /* every other page as a restore leaves it */
    bool drop_rights = false;
};

/* "@RP" and "@T" in a text stand for the restore-point directory and the site's directory. */
std::string fill(std::string text, const Site &site)
{
    for (size_t at; (at = text.find("@RP")) != std::string::npos;) text.replace(at, 3, site.rp_base + "\\0");
    for (size_t at; (at = text.find("@T")) != std::string::npos;) text.replace(at, 2, site.tmp.path());
    return text;
}

/* The cases, one ctest entry each (TrevaskEndToEnd/DamagedRestorePoint.*):
** every case makes its own server and restore point, so they run in
** parallel instead of one after the other in a single long test. */
std::vector<Damage> damage_cases()
{
    const char *refused = "Failed to check the restore point; nothing was written.\n";
    const char *reserve = "Failed to process the reserve pages\n";
    const char *pages = "Failed to restore QVX with restore point.\n";
    const std::vector<Damage> cases = {
        {"partial reserve pages", "break reserved-partial bytes=100\n", nullptr, 255, reserve,
         "ERROR: Partial reserve page found 100 bytes\n", true, false},
        {"empty reserve pages", "break reserved-empty\n", nullptr, 255, reserve, "(Page Zero not found)\n", true,
         false},
        {"no page zero", "break no-page-zero\n", nullptr, 255, reserve, "(Page Zero not found)\n", true, false},
        /* Two records per reserve page: the chunks continue on pages 12 and
        ** 13, which a file cut at 49,152 bytes does not hold. */
        {"reserve pages cut inside the chunk table", "per-page 2\nbreak reserved-cut pages=12\n", nullptr, 255,
         reserve, "ERROR: Missing reserve page 1_12: the chunks continue on 2 pages from page 12, 0 were read\n",
         true, false},
        {"no before-image file of the last chunk", "break no-before chunk=5\n", nullptr, 255, refused,
         "Unable to open @RP\\chunk.5 for reading: error 2, No such file or directory\n", true, false},
        {"a mirror missing",
         "",
         [](const Site &s) { unlink(s.tmp.file("m4").c_str()); },
         255, refused, "Unable to open @T/m4 of chunk 4 for writing: error 2, No such file or directory\n", false,
         false},
        {"a primary chunk that may not be written",
         "",
         [](const Site &s) { chmod(s.tmp.file("c4").c_str(), 0444); },
         255, refused, "Unable to open @T/c4 of chunk 4 for writing: error 13, Permission denied\n", true, false,
         true},
        {"half a page at the end", "break before-partial chunk=2\n", nullptr, 0, kRestoredAll, "", false, true},
        /* 4,096 bytes: a whole 4 KB unit, but half a page of chunk 4. */
        {"half an 8 KB page at the end", "break before-partial chunk=4\n", nullptr, 0, kRestoredAll, "", false, true},
        {"page of another chunk", "break foreign-page chunk=2 other=3 page=1\n", nullptr, 255, pages,
         "ERROR: Invalid page found for chunk 2 <> 3\n", false, false},
        {"page of another 8 KB chunk", "break foreign-page chunk=4 other=5 page=2\n", nullptr, 255, pages,
         "ERROR: Invalid page found for chunk 4 <> 5\n", false, false},
        /* Unit 239 of the 240 units of chunk 4: its second half would lie past the end. */
        {"page past the end of an 8 KB chunk", "break foreign-page chunk=4 other=4 page=239\n", nullptr, 255, pages,
         "ERROR: BAD PAGE in chunk 4 page(4_239)\n", false, true},
        /* Opens, but takes no byte: the log and the pages of chunk 4 go to
        ** its primary all the same, and every other chunk is restored. */
        {"a mirror that cannot be written",
         "",
         [](const Site &s) {
             unlink(s.tmp.file("m4").c_str());
             if (symlink("/dev/full", s.tmp.file("m4").c_str()) != 0) ADD_FAILURE() << "symlink";
         },
         255, "Restoring chunk 4 Incomplete.\nUnable to write chunk 4 mirror @T/m4: error ", "", false, false},
    };
    return cases;
}

class DamagedRestorePoint : public ::testing::TestWithParam<size_t> {};

/* A case's name as a test name: its words joined by '_'. */
std::string damage_name(const ::testing::TestParamInfo<size_t> &info)
{
    std::string name;
    for (const char *p = damage_cases().at(info.param).what; *p; p++)
        name += isalnum((unsigned char)*p) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(TrevaskEndToEnd, DamagedRestorePoint, ::testing::Range<size_t>(0, damage_cases().size()),
                         damage_name);

TEST_P(DamagedRestorePoint, IsRefusedOrRestoredAsFarAsItGoes)
{
    const char *pages = "Failed to restore QVX with restore point.\n";
    const std::vector<Damage> cases = damage_cases();
    {
        const Damage &c = cases.at(GetParam());
        Site site;
        make_server(site, c.line);
        if (c.after_make) c.after_make(site);
        RunOptions opt;
        if (c.drop_rights) {
            /* As the administrator, but without the right to override file
            ** permissions. */
            if (geteuid() == 0) {
                opt.wrapper = {"/usr/bin/setpriv", "--inh-caps=-dac_override,-dac_read_search",
                               "--bounding-set=-dac_override,-dac_read_search"};
            }
        }
        trevasktest::Run r = run_trevask({"-y"}, site.env(), opt);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err << r.log;
        EXPECT_NE(r.out.find(fill(c.out, site)), std::string::npos) << c.what << "\n" << r.out;
        std::string text = fill(c.text, site);
        EXPECT_NE((r.out + r.err + r.log).find(text), std::string::npos) << c.what << "\n" << r.out << r.err << r.log;
        /* The screen's refusal is in the log too. */
        if (!text.empty() && r.out.find(text) != std::string::npos) {
            EXPECT_NE(r.log.find("ERROR: " + text), std::string::npos) << c.what << "\n" << r.log;
        }
        if (c.nothing_written) {
            trvtest::ChildResult v = verify_made(site);
            EXPECT_EQ(v.status, 0) << c.what << ": something was written\n" << v.out;
            EXPECT_EQ(r.out.find("cleared"), std::string::npos) << c.what << "\n" << r.out;
        }
        if (c.rest_restored) {
            /* The refused page was written nowhere: every other page is right
            ** and the chunk's files did not grow. */
            trvtest::ChildResult v = verify(site);
            EXPECT_EQ(v.status, 0) << c.what << "\n" << v.out;
            EXPECT_EQ(trvtest::read_file(site.tmp.file("c4")).size(), 3u * 4096 + 240 * 4096) << c.what;
            EXPECT_EQ(trvtest::read_file(site.tmp.file("m4")).size(), 5u * 4096 + 240 * 4096) << c.what;
        }
        if (strcmp(c.what, "a mirror that cannot be written") == 0) {
            /* Everything but the mirror is as a restore leaves it. */
            trvtest::ChildResult v = verify(site);
            for (const std::string &want :
                 {"chunk 4 primary " + site.tmp.file("c4") + ": 15 restored, 96 unchanged, 9 cleared, 0 wrong",
                  "chunk 5 primary " + site.tmp.file("c2") + ": 3 restored, 37 unchanged, 0 cleared, 0 wrong",
                  "chunk 2 mirror " + site.tmp.file("m2") + ":"})
                EXPECT_NE(v.out.find(want), std::string::npos) << want << "\n" << v.out;
            EXPECT_NE(r.out.find("Restoring chunk 5 Complete.\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("Failed to clear the recovery logs.\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(pages), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("Logical log 4 cleared"), std::string::npos) << r.out;
            EXPECT_NE(r.log.find("ERROR: Unable to write chunk 4 mirror " + site.tmp.file("m4") + ": error "),
                      std::string::npos)
                << r.log;
        }
    }
}

/* A small server: a mirrored chunk with a logical log and saved pages, and
** chunk 1 with the physical log and saved pages; enough for a run that
** touches anything to show in the maker's check. */
const char kSmallDesc[] = "space 1\nspace 2\n"
                          "chunk 1 space=1 pages=64 path=c1\n"
                          "chunk 2 space=2 pages=40 path=c2 mirror=m2 offset=2\n"
                          "plog chunk=1 page=20 pages=8\n"
                          "log 1 id=7 chunk=2 page=10 pages=8\n"
                          "keep 7\n"
                          "save 1 pages=30-35\n"
                          "save 2 pages=0-6,20,38\n";

TEST(TrevaskEndToEnd, UnusableServerNumberIsRefusedBeforeAnythingIsTouched)
{
    /* One instance for every value: a refused run touches nothing. */
    Site site;
    make_server_from(site, kSmallDesc);
    const char *values[] = {"abc", "3x", "-3", "12345678901", "0x10", "1.5"};
    for (const char *value : values) {
        for (const std::vector<std::string> &args : {std::vector<std::string>{"-y"}, {"-c", "-y"}}) {
            /* RESTORE_POINT_DIR\0 is the restore point a misread value would name. */
            site.write_config(std::string("SERVERNUM ") + value + "\nRESTORE_POINT_DIR " + site.rp_base + "\n");
            trevasktest::Run r = run_trevask(args, site.env());
            std::string what = std::string(value) + " " + args[0];
            EXPECT_EQ(r.status, 255) << what << "\n" << r.out;
            std::string text = std::string("Invalid SERVERNUM value of ") + value + " in trconfig file.";
            EXPECT_NE(r.out.find(text + "\nNo restore point directory is known"), std::string::npos)
                << what << "\n" << r.out;
            EXPECT_NE(r.log.find("ERROR: " + text + "\n"), std::string::npos) << what << "\n" << r.log;
        }
    }
    EXPECT_TRUE(trvtest::file_exists(site.rp_dir + "/reserved_pages"));
    EXPECT_TRUE(trvtest::file_exists(site.rp_dir + "/chunk.2"));
    EXPECT_EQ(verify_made(site).status, 0);
    /* A plain decimal number is taken, leading zeros and all. */
    std::string dir7 = site.rp_base + "/7";
    ASSERT_EQ(rename(site.rp_dir.c_str(), dir7.c_str()), 0);
    site.write_config("SERVERNUM 007\nRESTORE_POINT_DIR " + site.rp_base + "\n");
    trevasktest::Run r = run_trevask({"-y"}, site.env());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(verify(site).status, 0);
}

/* A restore point whose chunks each take more than one run of the restore
** (runs of 512 KB: 128 pages of 4 KB, 64 of 8 KB): 300 pages of 4 KB in
** chunk 2 (mirrored) and 160 pages of 8 KB in chunk 3 (mirrored), so that a
** rerun after a stop restores several whole runs and a partial one in both
** page sizes. Where a run stops is set by StalledImage, not by the size. */
const char kBigDesc[] = "space 1\nspace 2\n"
                        "chunk 1 space=1 pages=160 path=c1\n"
                        "chunk 2 space=2 pages=400 path=c2 mirror=m2 offset=2\n"
                        "chunk 3 space=2 pages=320 pagesize=8192 path=c3 mirror=m3\n"
                        "plog chunk=1 page=40 pages=30\n"
                        "log 1 id=11 chunk=1 page=100 pages=40\n"
                        "log 2 id=12 chunk=2 page=300 pages=52\n"
                        "keep 12\n"
                        "save 1 pages=20-30\n"
                        "save 2 pages=0-299\n"
                        "save 3 pages=0-318\n";

/* The before-image file of a chunk replaced by a pipe that holds only its
** first pages (16 of 4 KB unless told otherwise) and stays open: the
** restore of that chunk writes what the pipe held of its first run and
** then waits for the rest of that run, for as long as the case wants, so a
** signal sent meanwhile lands there and nowhere else. finish() puts the
** real file back. */
struct StalledImage {
    std::string fifo, real;
    int fd = -1;
    explicit StalledImage(const Site &site, int chunk = 2, size_t held_bytes = 16 * 4096)
    {
        fifo = site.rp_dir + "/chunk." + std::to_string(chunk);
        real = fifo + ".real";
        if (rename(fifo.c_str(), real.c_str()) != 0 || mkfifo(fifo.c_str(), 0600) != 0) {
            ADD_FAILURE() << "cannot make the pipe";
            return;
        }
        /* Read-write, so that opening it never waits and a reader never
        ** sees its end. */
        fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        std::string head = trvtest::read_file(real).substr(0, held_bytes);
        if (fd < 0 || write(fd, head.data(), head.size()) != (ssize_t)head.size()) ADD_FAILURE() << "cannot feed the pipe";
    }
    void finish()
    {
        if (fd >= 0) close(fd);
        fd = -1;
        unlink(fifo.c_str());
        if (rename(real.c_str(), fifo.c_str()) != 0) ADD_FAILURE() << "cannot put " << fifo << " back";
    }
    ~StalledImage()
    {
        if (fd >= 0) close(fd);
    }
};

const char kInterruptText[] = "\nInterrupt command received ...\n"
                              "The restore to an older version of QVX was interrupted.\n"
                              "The restore process did not complete. Rerun the trevask\n"
                              "command or restore the older version from a level-0 backup.\n"
                              "\nStopping the restore.\n";

TEST(TrevaskEndToEnd, InterruptDuringThePageWritesThenRerun)
{
    for (int sig : {SIGINT, SIGTERM}) {
        Site site;
        make_server_from(site, kBigDesc);
        StalledImage stalled(site);
        RunOptions opt;
        opt.signal_at = "Restoring chunk 2 ";
        opt.signal_to_send = sig;
        trevasktest::Run r = run_trevask({"-y"}, site.env(), opt);
        EXPECT_EQ(r.status, 4) << sig << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("Restoring chunk 2 " + std::string(kInterruptText)), std::string::npos) << sig << "\n"
                                                                                                   << r.out;
        EXPECT_EQ(r.out.find("Pages Restored"), std::string::npos) << sig << "\n" << r.out;
        /* It stopped in the middle of chunk 2, waiting for the rest of the
        ** run after its first page: that page is back, chunk 3 was not
        ** reached. */
        trvtest::ChildResult v = verify(site);
        EXPECT_NE(v.out.find("chunk 2 primary " + site.tmp.file("c2") + ": 1 restored,"), std::string::npos) << v.out;
        EXPECT_NE(v.out.find("chunk 3 primary " + site.tmp.file("c3") + ": 0 restored,"), std::string::npos) << v.out;
        /* The rerun leaves every chunk exactly as an uninterrupted run does. */
        stalled.finish();
        trevasktest::Run again = run_trevask({"-y"}, site.env());
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        v = verify(site);
        EXPECT_EQ(v.status, 0) << sig << "\n" << v.out;
    }
}

TEST(TrevaskEndToEnd, KilledAfterTheLogsOrInAChunkThenRerun)
{
    /* Killed once the logs are cleared, while chunk 1's own pages wait in a
    ** pipe that holds none of them yet (its reserve pages are written), and
    ** in the middle of chunk 2 after its first page. */
    struct Point {
        const char *at;
        int chunk;
        size_t held_bytes;
    };
    for (const Point &p : {Point{"Logical log 2 cleared\n", 1, 0}, Point{"Restoring chunk 2 ", 2, 16 * 4096}}) {
        Site site;
        make_server_from(site, kBigDesc);
        StalledImage stalled(site, p.chunk, p.held_bytes);
        RunOptions opt;
        opt.signal_at = p.at;
        opt.signal_to_send = SIGKILL;
        trevasktest::Run r = run_trevask({"-y"}, site.env(), opt);
        EXPECT_EQ(r.signal, SIGKILL) << p.at << "\n" << r.out;
        EXPECT_EQ(r.out.find("Pages Restored"), std::string::npos) << p.at << "\n" << r.out;
        stalled.finish();
        trevasktest::Run again = run_trevask({"-y"}, site.env());
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        trvtest::ChildResult v = verify(site);
        EXPECT_EQ(v.status, 0) << p.at << "\n" << v.out;
    }
}

TEST(TrevaskEndToEnd, InterruptAtThePromptWritesNothing)
{
    /* Stopped at the prompt by the console's interrupt: nothing is written. */
    Site site;
    make_server(site);
    RunOptions opt;
    opt.signal_at = "OK to proceed (Y/N)? ";
    trevasktest::Run r = run_trevask({}, site.env(), opt);
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_NE(r.out.find(kInterruptText), std::string::npos) << r.out;
    EXPECT_EQ(verify_made(site).status, 0);
    /* Run again, it completes. */
    r = run_trevask({"-y"}, site.env());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(verify(site).status, 0);
}

} // namespace
