/* Tests of mkarchive, the archive maker the device and scan tests read:
** chunks restored from a made archive with dd pass `verify`, one changed
** byte fails it, every fault kind plants what it names (the volume headers
** are judged by the reader's own header check), and descriptions that cannot
** be laid out are refused. */
#include <cstring>
#include <functional>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_device.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/tests/morvist_fixture.h"
#include "testsupport/trv_test.h"

namespace fs = std::filesystem;

namespace {

// Each test writes a description into a temporary directory, runs the built mkarchive on it as a
// child process and judges the volumes, chunk files and exit status left behind. The page-level
// tests read the volumes back with a small block walker, which lists data pages by the chunk and
// page numbers in their own headers; header faults go to the reader's header check instead. Most
// descriptions extend one common text, so its chunk offsets and paths, held again in two maps,
// must stay in step with it.
const std::string kMaker = std::string(TRV_BIN_DIR) + "/mkarchive";

// Offsets, units and page numbers count 4096 bytes whatever the space's page size. Chunks 2 and 3
// share the file c2: chunk 2 takes units 4 to 51 and chunk 3 units 60 to 91, so a restore with a
// wrong offset lands in a gap or in the other chunk. The three spaces give pages of one, two and
// four units.
const char kDesc[] = "block 32768\n"
                     "volumes 2\n"
                     "space 1 name=rootdbs\n"
                     "space 2 pagesize=8192\n"
                     "space 3 pagesize=16384\n"
                     "chunk 1 space=1 units=64 path=c1\n"
                     "chunk 2 space=2 units=48 path=c2 offset=4\n"
                     "chunk 3 space=3 units=32 path=c2 offset=60\n"
                     "after-image chunk=2 page=10\n"
                     "free-list chunk=1 page=20\n";

// Runs mkarchive with args after the program name and hands back its status and output unjudged;
// each caller checks the status itself, since several tests expect a failure.
trvtest::ChildResult maker(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {kMaker};
    argv.insert(argv.end(), args.begin(), args.end());
    return trvtest::run_program(argv);
}

/* One page found in a volume. */
struct Found {
    std::string file;
    // Byte offset from the start of the volume file, header block included, so that it can serve
    // directly as dd's skip.
    size_t at = 0;
    int32_t size = 0;
    // Taken from the page's own header, so a page renumbered by a planted fault appears here under
    // its false number.
    uint32_t chunk = 0, page = 0;
    uint16_t flags = 0;
};

/* Walks the blocks after each volume's header block as the read loop
** steps: a page at a multiple of its own size, a zero unit passed, a control
** page with 0x20 ending its block. */
std::vector<Found> walk(const std::vector<std::string> &files, int32_t block, bool *overlong = nullptr)
{
    std::vector<Found> out;
    for (const std::string &f : files) {
        std::string v = trvtest::read_file(f);
        // Starts one block in to pass the volume's header block. The bound drops a short last
        // block, so a truncated volume is walked only as far as its whole blocks go.
        for (size_t b = (size_t)block; b + (size_t)block <= v.size(); b += (size_t)block) {
            const uint8_t *blk = (const uint8_t *)v.data() + b;
            size_t off = 0;
            while (off + PG_MIN_SIZE <= (size_t)block) {
                const uint8_t *p = blk + off;
                int32_t size = arc_pg_size(p);
                // Page number, chunk number and flags must all be zero for a unit to count as
                // empty. Page 0 of a real chunk has a nonzero chunk number and is therefore kept.
                if (pg_ld32(p, 0) == 0 && pg_ld16(p, 4) == 0 && arc_pg_flags(p) == 0) {
                    off += PG_MIN_SIZE;
                    continue;
                }
                // A page reaching past its block leaves no trustworthy place for the next one, so
                // the rest of the block is given up and the walk resumes at the next block. The
                // flag is only ever set here, so the caller must clear it first.
                if (off + (size_t)size > (size_t)block) {
                    if (overlong) *overlong = true;
                    break;
                }
                if (arc_pg_is_tape(p)) {
                    // Control pages are never recorded: one with 0x20 ends the block, any other is
                    // stepped over by its size.
                    if (arc_pg_flags(p) & 0x20) break;
                    off += (size_t)size;
                    continue;
                }
                out.push_back({f, b + off, size, pg_ld16(p, 4), pg_ld32(p, 0), arc_pg_flags(p)});
                off += (size_t)size;
            }
        }
    }
    return out;
}

// Unit offset and file of each chunk, copied from the description's offset= and path=. Looking up
// an unlisted chunk with [] would quietly add offset 0 and an empty path.
std::map<int, int64_t> offsets = {{1, 0}, {2, 4}, {3, 60}};
std::map<int, std::string> paths = {{1, "c1"}, {2, "c2"}, {3, "c2"}};

TEST(ArchiveMaker, VerifyPassesOnChunksRestoredWithDdAndFailsOnOneByte)
{
    trvtest::TempDir t;
    trvtest::write_file(t.file("a.desc"), kDesc);
    auto r = maker({"make", t.file("a.desc"), t.file("out")});
    ASSERT_EQ(r.status, 0) << r.err;
    /* As made, the chunks hold another generation. */
    r = maker({"verify", t.file("a.desc")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("wrong"), std::string::npos);

    std::vector<Found> pages = walk({t.file("out/vol1"), t.file("out/vol2")}, 32768);
    ASSERT_FALSE(pages.empty());
    int after_images = 0;
    // Pages are written in archive order, volume 1 before volume 2, so where a page was archived
    // twice the later copy is the one that stays.
    for (const Found &p : pages) {
        after_images += (p.flags & 0x100) ? 1 : 0;
        // The skip below is a whole number of 4096-byte units; an unaligned page would be rounded
        // down and copied from the wrong place.
        ASSERT_EQ(p.at % 4096, 0u);
        // Chunk 2's page 10 goes to unit 4 + 10 = 14 of c2 with a count of 2; chunk 3's page 8
        // goes to unit 60 + 8 = 68 with a count of 4. Without conv=notrunc each dd would cut the
        // file off behind the page it wrote.
        int64_t seek = offsets[(int)p.chunk] + (int64_t)p.page;
        std::string cmd = "dd if='" + p.file + "' of='" + t.file(paths[(int)p.chunk]) + "' bs=4096 skip=" +
                          std::to_string(p.at / 4096) + " seek=" + std::to_string(seek) +
                          " count=" + std::to_string(p.size / 4096) + " conv=notrunc status=none";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    }
    EXPECT_EQ(after_images, 1);
    r = maker({"verify", t.file("a.desc")});
    EXPECT_EQ(r.status, 0) << r.out;

    std::string c2 = trvtest::read_file(t.file("c2"));
    // The page starts at byte 14 * 4096 = 57344 and is 8192 long, so byte 5000 of it lies in its
    // second unit. The report must still name page 10, not 11.
    c2[(size_t)(4 + 10) * 4096 + 5000] ^= 1; /* inside chunk 2's page 10 */
    trvtest::write_file(t.file("c2"), c2);
    r = maker({"verify", t.file("a.desc")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("chunk 2 page 10: not the archived page"), std::string::npos) << r.out;
}

TEST(ArchiveMaker, FindFileListsEveryArchivedRun)
{
    struct Case {
        const char *name;
        std::string more;
        std::string want;
    };
    // Each wanted line is chunk, first page and length in units. Chunk 2 has two-unit pages, so
    // losing page 4 takes units 4 and 5: the run of 48 becomes 0 to 3 and 6 to 47, that is "2 0 4"
    // and "2 6 42".
    const std::vector<Case> cases = {
        {"whole chunks", "", "1 0 64\n2 0 48\n3 0 32\n"},
        {"a missing page splits its run", "break missing-page chunk=2 page=4\n", "1 0 64\n2 0 4\n2 6 42\n3 0 32\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        trvtest::TempDir t;
        trvtest::write_file(t.file("a.desc"), kDesc + c.more);
        auto r = maker({"make", t.file("a.desc"), t.file("out")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(trvtest::read_file(t.file("out/find_file")), c.want);
    }
}

/* Several description and output pairs in one run: each archive is byte for
** byte what a run of its own makes (chunk files included); a pair that
** cannot be made ends the run with its status after the pairs before it. */
TEST(ArchiveMaker, SeveralPairsInOneRunAreMadeAsRunsOfTheirOwn)
{
    trvtest::TempDir t;
    // Both descriptions name c1 and c2, which are made beside the description, so each needs a
    // directory of its own.
    fs::create_directories(t.file("a"));
    fs::create_directories(t.file("b"));
    trvtest::write_file(t.file("a/a.desc"), kDesc);
    trvtest::write_file(t.file("b/a.desc"), std::string(kDesc) + "break missing-page chunk=2 page=4\n");
    // It has no chunk 1, so it is refused; placed between two good pairs further down, it shows
    // where the run stops.
    trvtest::write_file(t.file("bad.desc"), "space 1\nchunk 2 space=1 units=8 path=c\n");
    std::vector<std::string> files = {"vol1", "vol2", "find_file"};
    std::map<std::string, std::string> alone;
    for (const char *d : {"a", "b"}) {
        auto r = maker({"make", t.file(std::string(d) + "/a.desc"), t.file(std::string(d) + "/alone")});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string &f : files) alone[std::string(d) + "/" + f] = trvtest::read_file(t.file(std::string(d) + "/alone/" + f));
        for (const char *c : {"c1", "c2"}) alone[std::string(d) + "/" + c] = trvtest::read_file(t.file(std::string(d) + "/" + c));
        // The chunk files are removed once their bytes are kept, so the combined run has to make
        // them again and cannot be compared with leftovers.
        fs::remove(t.file(std::string(d) + "/c1"));
        fs::remove(t.file(std::string(d) + "/c2"));
    }
    auto r = maker({"make", t.file("a/a.desc"), t.file("a/one"), t.file("b/a.desc"), t.file("b/one")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *d : {"a", "b"}) {
        SCOPED_TRACE(d);
        for (const std::string &f : files)
            EXPECT_TRUE(trvtest::read_file(t.file(std::string(d) + "/one/" + f)) == alone[std::string(d) + "/" + f]) << f;
        for (const char *c : {"c1", "c2"})
            EXPECT_TRUE(trvtest::read_file(t.file(std::string(d) + "/" + c)) == alone[std::string(d) + "/" + c]) << c;
    }
    // The two archives must differ, or a run that mixed up its pairs would pass the comparisons
    // above.
    EXPECT_NE(alone["a/find_file"], alone["b/find_file"]);
    r = maker({"make", t.file("a/a.desc"), t.file("a/more"), t.file("bad.desc"), t.file("bad"), t.file("b/a.desc"),
               t.file("b/more")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("mkarchive: "), std::string::npos) << r.err;
    EXPECT_TRUE(trvtest::file_exists(t.file("a/more/vol1")));
    EXPECT_FALSE(fs::exists(t.file("bad")));
    EXPECT_FALSE(fs::exists(t.file("b/more")));
    /* An output directory without its description. */
    EXPECT_EQ(maker({"make", t.file("a/a.desc"), t.file("a/odd"), t.file("b/a.desc")}).status, 2);
}

/* What a fault must leave in the volumes. */
struct FaultCase {
    const char *name;
    std::string more;
    // Receives the case's own directory, with the finished archive under out/.
    std::function<void(const trvtest::TempDir &)> check;
};

// Counts by the numbers in the page headers: 0 means missing or renumbered, 2 means archived
// twice.
int count_pages(const std::vector<Found> &all, uint32_t chunk, uint32_t page)
{
    int n = 0;
    for (const Found &p : all) n += p.chunk == chunk && p.page == page ? 1 : 0;
    return n;
}

/* The reader's verdict on a volume's header. */
int32_t header_verdict(const std::string &file, uint32_t volume, uint64_t prev_blocks)
{
    std::string v = trvtest::read_file(file);
    // A missing or short file gets -2, which no case expects, so it cannot be mistaken for the
    // header check's own -1.
    if (v.size() < 4096) return -2;
    gfd fd = {};
    fd.block_size = 32768;
    fd.volume = volume;
    // The number of blocks in the volumes before this one; for volume 2 that is volume 1's size
    // divided by 32768.
    fd.prev_blocks = prev_blocks;
    return arc_check_archive_header(&fd, (const uint8_t *)v.data());
}

TEST(ArchiveMaker, EveryFaultKindPlantsWhatItNames)
{
    const std::vector<FaultCase> cases = {
        {"missing page", "break missing-page chunk=3 page=8\n",
         [](const trvtest::TempDir &t) {
             auto all = walk({t.file("out/vol1"), t.file("out/vol2")}, 32768);
             EXPECT_EQ(count_pages(all, 3, 8), 0);
             // Chunk 3's pages are four units long, so 12 is the page right after the missing 8
             // and must be untouched.
             EXPECT_EQ(count_pages(all, 3, 12), 1);
         }},
        {"duplicate page", "break duplicate-page chunk=3 page=8\n",
         [](const trvtest::TempDir &t) {
             EXPECT_EQ(count_pages(walk({t.file("out/vol1"), t.file("out/vol2")}, 32768), 3, 8), 2);
         }},
        {"page number", "break page-number chunk=2 page=6 to=99\n",
         [](const trvtest::TempDir &t) {
             auto all = walk({t.file("out/vol1"), t.file("out/vol2")}, 32768);
             EXPECT_EQ(count_pages(all, 2, 6), 0);
             EXPECT_EQ(count_pages(all, 2, 99), 1);
         }},
        {"chunk number", "break chunk-number chunk=2 page=6 to=7\n",
         [](const trvtest::TempDir &t) {
             auto all = walk({t.file("out/vol1"), t.file("out/vol2")}, 32768);
             EXPECT_EQ(count_pages(all, 7, 6), 1);
         }},
        {"page too long for its block", "break page-too-long chunk=2 page=2 size=65536\n",
         [](const trvtest::TempDir &t) {
             bool overlong = false;
             walk({t.file("out/vol1"), t.file("out/vol2")}, 32768, &overlong);
             EXPECT_TRUE(overlong);
         }},
        {"header kind", "break bad-header volume=2\n",
         [](const trvtest::TempDir &t) {
             EXPECT_EQ(header_verdict(t.file("out/vol1"), 1, 0), 0);
             EXPECT_EQ(header_verdict(t.file("out/vol2"), 2, 0), -1);
         }},
        {"not a control page", "break not-tape volume=1\n",
         [](const trvtest::TempDir &t) { EXPECT_EQ(header_verdict(t.file("out/vol1"), 1, 0), -1); }},
        {"block size", "break block-size volume=1 value=16384\n",
         [](const trvtest::TempDir &t) { EXPECT_EQ(header_verdict(t.file("out/vol1"), 1, 0), -1); }},
        {"volume number", "break volume-number volume=2 value=5\n",
         [](const trvtest::TempDir &t) {
             // The true block count of volume 1 is passed, so the planted volume number is what
             // the check has left to refuse.
             uint64_t blocks = trvtest::read_file(t.file("out/vol1")).size() / 32768;
             EXPECT_EQ(header_verdict(t.file("out/vol2"), 2, blocks), -1);
         }},
        {"slot 11", "break slot11 volume=2 value=1\n",
         [](const trvtest::TempDir &t) {
             uint64_t blocks = trvtest::read_file(t.file("out/vol1")).size() / 32768;
             EXPECT_EQ(header_verdict(t.file("out/vol2"), 2, blocks), -1);
             // Told that one block came before, the check accepts the same header: slot 11 holds
             // that count, and nothing else in the header is wrong.
             EXPECT_EQ(header_verdict(t.file("out/vol2"), 2, 1), 0);
         }},
        {"slot outside its page", "break bad-slot volume=1 slot=3\n",
         [](const trvtest::TempDir &t) { EXPECT_EQ(header_verdict(t.file("out/vol1"), 1, 0), -1); }},
        {"truncated volume", "break truncate volume=2 bytes=100\n",
         [](const trvtest::TempDir &t) {
             // The last block has lost its final 100 bytes, which leaves a remainder of 32668.
             EXPECT_EQ(trvtest::read_file(t.file("out/vol2")).size() % 32768, 32768u - 100u);
         }},
        {"missing volume", "break missing-volume volume=2\n",
         [](const trvtest::TempDir &t) {
             EXPECT_TRUE(trvtest::file_exists(t.file("out/vol1")));
             EXPECT_FALSE(trvtest::file_exists(t.file("out/vol2")));
         }},
        {"empty volume", "break empty-volume volume=2\n",
         [](const trvtest::TempDir &t) {
             EXPECT_GT(trvtest::read_file(t.file("out/vol1")).size(), 0u);
             EXPECT_TRUE(trvtest::file_exists(t.file("out/vol2")));
             EXPECT_EQ(trvtest::read_file(t.file("out/vol2")).size(), 0u);
         }},
        {"log volume header", "log id=9 pages=2\nbreak bad-header volume=1 flags=5 log\n",
         [](const trvtest::TempDir &t) {
             EXPECT_EQ(header_verdict(t.file("out/vol1"), 1, 0), 0); /* the archive's own header is whole */
             std::string v = trvtest::read_file(t.file("out/logvol9"));
             EXPECT_EQ(pg_ld16((const uint8_t *)v.data(), 10), 5u);
         }},
        /* cat as the backup filter: gzip would stamp each run with its time. */
        {"corrupt filtered block", "filter cat\nbreak corrupt-filtered block=2 at=100\n",
         [](const trvtest::TempDir &t) {
             // A fault-free twin with the same filter is made for comparison. Since the one fault
             // flips a byte in place, both volumes must have the same length.
             trvtest::write_file(t.file("b.desc"), std::string(kDesc) + "filter cat\n");
             auto r = maker({"make", t.file("b.desc"), t.file("clean")});
             ASSERT_EQ(r.status, 0) << r.err;
             std::string bad = trvtest::read_file(t.file("out/vol1")), good = trvtest::read_file(t.file("clean/vol1"));
             ASSERT_EQ(bad.size(), good.size());
             size_t diffs = 0, at = 0;
             for (size_t i = 0; i < bad.size(); i++)
                 if (bad[i] != good[i]) {
                     diffs++;
                     at = i;
                 }
             EXPECT_EQ(diffs, 1u);
             EXPECT_EQ(at, 2u * 32768 + 100); /* behind the header block and filtered block 1 */
             EXPECT_EQ((uint8_t)(bad[at] ^ good[at]), 0x5a);
         }},
        {"count word", "filter gzip -c\nbreak count-word block=1 value=40000\n",
         [](const trvtest::TempDir &t) {
             std::string v = trvtest::read_file(t.file("out/vol1"));
             // The first filtered block begins right behind the header block with its count word.
             // 40000 is more than the 32764 bytes that can follow it in a block.
             EXPECT_EQ(pg_ld32((const uint8_t *)v.data() + 32768, 0), 40000u);
         }},
    };
    /* Every case's archive in a directory of its own, all made in one run. */
    std::vector<std::unique_ptr<trvtest::TempDir>> dirs;
    std::vector<std::string> descs;
    // Descriptions, directories and cases share one index, so the order here decides which check
    // sees which archive.
    for (const FaultCase &c : cases) descs.push_back(kDesc + c.more);
    auto r = mvtest::make_case_archives(descs, &dirs);
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t i = 0; i < cases.size(); i++) {
        const FaultCase &c = cases[i];
        SCOPED_TRACE(c.name);
        const trvtest::TempDir &t = *dirs[i];
        // The header check runs inside the test process, so the message log is pointed into the
        // case's directory meanwhile. The old path is copied first and put back afterwards; a
        // failed ASSERT in a check returns only from that check, so the path is still restored.
        std::string old = msg_log_path();
        msg_log_close();
        msg_set_log_path(t.file("msg.log").c_str());
        c.check(t);
        msg_log_close();
        msg_set_log_path(old.c_str());
    }
}

TEST(ArchiveMaker, FilteredVolumesCarryCountWordsAndEndMarks)
{
    trvtest::TempDir t;
    trvtest::write_file(t.file("a.desc"), std::string(kDesc) + "filter gzip -c\n");
    auto r = maker({"make", t.file("a.desc"), t.file("out")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Gathers the payload of both volumes, because the compressed stream runs on from one volume
    // into the next and can only be unpacked as a whole.
    std::string gz;
    for (const char *v : {"out/vol1", "out/vol2"}) {
        std::string s = trvtest::read_file(t.file(v));
        ASSERT_EQ(s.size() % 32768, 0u);
        /* The header block holds the header page alone. */
        EXPECT_TRUE(arc_pg_is_tape((const uint8_t *)s.data()));
        // From the end of the header page to the end of the block every byte must be zero. The
        // search set is built with an explicit length, since a plain "\0" literal would give an
        // empty set and match at once.
        EXPECT_GE(s.find_first_not_of(std::string(1, (char)0), 4096), (size_t)32768);
        for (size_t b = 32768; b < s.size(); b += 32768) {
            const uint8_t *blk = (const uint8_t *)s.data() + b;
            // Has to be tested before the count word is read: the end mark is a control page and
            // carries no count.
            if (arc_pg_is_tape(blk)) {
                EXPECT_STREQ(v, "out/vol1"); /* only a volume before the last ends so */
                EXPECT_EQ(b + 32768, s.size());
                continue;
            }
            uint32_t n = pg_ld32(blk, 0);
            // Four bytes of the block are the count itself. A larger value would make the append
            // below read past the block, so the test stops here.
            ASSERT_LE(n, 32768u - 4);
            gz.append((const char *)blk + 4, n);
        }
    }
    trvtest::write_file(t.file("all.gz"), gz);
    ASSERT_EQ(system(("gzip -dc '" + t.file("all.gz") + "' > '" + t.file("all") + "'").c_str()), 0);
    /* The unfiltered archive's blocks behind its header block. */
    trvtest::write_file(t.file("b.desc"), std::string(kDesc).replace(std::string(kDesc).find("volumes 2"), 9,
                                                                      "volumes 1"));
    // Made as a single volume, the plain archive has no second header block in its middle, so
    // dropping the first 32768 bytes leaves just what the filter was fed.
    r = maker({"make", t.file("b.desc"), t.file("plain")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string plain = trvtest::read_file(t.file("plain/vol1"));
    EXPECT_TRUE(trvtest::read_file(t.file("all")) == plain.substr(32768));
}

TEST(ArchiveMaker, RefusesWhatCannotBeLaidOut)
{
    struct Case {
        const char *name;
        std::string desc;
    };
    // Each description breaks one rule of the layout; for instance, a block of 8192 bytes cannot
    // hold a page of 16384.
    const std::vector<Case> cases = {
        {"no chunk 1", "space 1\nchunk 2 space=1 units=8 path=c\n"},
        {"block not a multiple of a page size", "block 8192\nspace 1\nspace 2 pagesize=16384\n"
                                                "chunk 1 space=1 units=32 path=c\nchunk 2 space=2 units=8 path=d\n"},
        {"a page size beyond 16 KB", "space 1 pagesize=20480\nchunk 1 space=1 units=32 path=c\n"},
        {"unknown statement", "space 1\nchunk 1 space=1 units=32 path=c\nshelf 3\n"},
        {"chunk 1 smaller than its reserve pages", "space 1\nchunk 1 space=1 units=4 path=c\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        trvtest::TempDir t;
        trvtest::write_file(t.file("a.desc"), c.desc);
        auto r = maker({"make", t.file("a.desc"), t.file("out")});
        // Status 2 marks a refused description, apart from the 1 that verify gives for pages that
        // differ.
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("mkarchive: "), std::string::npos);
    }
}

} // namespace
