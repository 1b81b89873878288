/* Tests of the restore-point maker: what it writes, read back through the
** reserve-page reader for every page-format version; the faults it plants;
** its check of chunks after a restore; and the descriptions it refuses. */
#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/tests/engine_test_util.h"
#include "testsupport/trv_paths.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The program under test is run as a separate process, so its own state never mixes with the
// engine state of this test process.
const std::string kMaker = std::string(TRV_BIN_DIR) + "/mkrestorepoint";

// Runs the maker with the given arguments and hands back its exit status, stdout and stderr. The
// tests below rely on three statuses: 0 for success, 1 when verify finds a page that differs, 2
// when the arguments or the description are refused.
trvtest::ChildResult maker(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {kMaker};
    argv.insert(argv.end(), args.begin(), args.end());
    return trvtest::run_program(argv);
}

/* A storage description: three spaces (the third kept off the restore),
** chunk 1 with a mirror, chunks 2 and 3 sharing one file; from version 14
** on chunk 3 has 8 KB pages (16 of them, at 4 KB offset 32) and holds a
** logical log. Page numbers and sizes count 4 KB units: u3 per page of
** chunk 3. */
int units3(int version) { return version >= 14 ? 2 : 1; }
// The defaults give a plain description: per_page 0 and newer_even false leave their lines out,
// and extra is appended as it stands, so it must consist of whole lines. Many numbers in the tests
// below are worked out from this text; a change here must be followed there.
std::string description(int version, int per_page = 0, bool newer_even = false, const std::string &extra = "")
{
    std::string ps3 = version >= 14 ? "8192" : "4096";
    const int u = units3(version);
    // Scales a count of chunk 3 pages to 4 KB units. From version 14 on, n(16) is 32, log 4 starts
    // at n(9) = 18 and takes n(3) = 6 units, and the saved pages are 0, 10 and 30; below 14 the
    // numbers stay 16, 9, 3, 0, 5 and 15.
    auto n = [&](int v) { return std::to_string(v * u); };
    std::string d = "# test storage\nversion " + std::to_string(version) + "\n";
    if (per_page) d += "per-page " + std::to_string(per_page) + "\n";
    if (newer_even) d += "newer even\n";
    // Two overlaps are worth keeping. Chunks 2 and 3 meet exactly in chunks/data, since chunk 2
    // takes units 0 to 31 and chunk 3 starts at 32. Saved page 29 of chunk 2 lies inside log 3
    // (pages 28 to 31), so a restore must both clear that area and put this page back.
    d += "space 1 flags=0x1 name=rootdbs owner=root\n"
         "space 2 name=datadbs\n"
         "space 3 flags=0x2000 name=skipped\n"
         "chunk 1 space=1 pages=64 path=chunks/root mirror=chunks/root.m mirror-offset=2\n"
         "chunk 2 space=2 pages=32 path=chunks/data flags=0x40\n"
         "chunk 3 space=2 pages=" + n(16) + " pagesize=" + ps3 + " offset=32 path=chunks/data\n"
         "chunk 4 space=3 pages=8 path=chunks/skip\n"
         "plog chunk=1 page=20 pages=8\n"
         "log 1 id=7 chunk=1 page=30 pages=4 flags=0x103\n"
         "log 2 id=8 chunk=1 page=34 pages=4 used=2\n"
         "log 3 id=9 chunk=2 page=28 pages=4\n"
         "log 4 id=10 chunk=3 page=" + n(9) + " pages=" + n(3) + "\n"
         "keep 8\n"
         "save 1 pages=40-43,50\n"
         "save 2 pages=0-9,29\n"
         "save 3 pages=0," + n(5) + "," + n(15) + "\n" + extra;
    return d;
}

/* Reads reserved_pages through arc_reserve_page, as the restore does. */
int read_reserved(const std::string &dir)
{
    std::string all = trvtest::read_file(dir + "/reserved_pages");
    // A file that ends in part of a page is refused before any page reaches the reader; an empty
    // file passes and loads nothing.
    if (all.size() % 4096 != 0) return 1;
    for (size_t at = 0; at < all.size(); at += 4096) {
        // Each page goes to the reader in a buffer of its own, exactly one page long, so nothing
        // the reader does to it can alter the bytes still to be read from all.
        std::unique_ptr<uint8_t[]> p(new uint8_t[4096]);
        memcpy(p.get(), all.data() + at, 4096);
        // Pages are passed in file order, and the first one the reader rejects ends the run. A bad
        // slot inside a page is not such a rejection: PlantedFaults gets 0 here with an error in
        // the log.
        if (arc_reserve_page(p.get(), 4096) != 0) return 1;
    }
    return 0;
}

// Brings the engine up as the restore-point utility's mode needs it. It changes process-wide
// state, so it is called only inside RUN_CHILD, and before read_reserved, which fills the tables.
void restore_point_engine(const trvtest::TempDir &t)
{
    // The log path comes first so that messages of the later calls land in the case's own file,
    // which the tests search afterwards.
    msg_set_log_path(t.file("log").c_str());
    arc_config_defaults();
    arc_flags = ARC_F_RESTORE_POINT;
    arc_init(0);
}

// Compares the engine's tables with what description() says for this version. It needs
// restore_point_engine and read_reserved to have run in the same process. The CHILD_CHECK macros
// return 1 from here at the first difference; 0 means that everything matched.
int check_tables(const trvtest::TempDir &t, int version)
{
    CHILD_CHECK_EQ(arc_page_format_version(), version);
    /* Chunks. */
    struct C {
        // Expected chunk entries: next is the number of the following chunk in the same space, 0
        // at the end of the chain, so chunk 2 leads to 3. size and offset count 4 KB units, which
        // makes chunk 3 32 units long from version 14 on although it has 16 pages.
        int num, next, size, space, pagesize;
        int64_t offset;
        const char *path;
        int flags;
    } chunks[] = {{1, 0, 64, 1, 4096, 0, "chunks/root", 0},
                  {2, 3, 32, 2, 4096, 0, "chunks/data", 0x40},
                  {3, 0, 16 * units3(version), 2, version >= 14 ? 8192 : 4096, 32, "chunks/data", 0},
                  {4, 0, 8, 3, 4096, 0, "chunks/skip", 0}};
    // Counts the expected chunks up here and every filled table entry down below. The sum is 0
    // only if the table holds these four and no others; a stray fifth entry would leave -1.
    int used = 0;
    for (const C &c : chunks) {
        const chunk_desc_t *d = arc_chunk_table[c.num];
        CHILD_CHECK(d != nullptr);
        used++;
        CHILD_CHECK_EQ(d->chknum, c.num);
        CHILD_CHECK_EQ(d->nxchunk, c.next);
        CHILD_CHECK_EQ(d->size, c.size);
        CHILD_CHECK_EQ(d->dbsnum, c.space);
        CHILD_CHECK_EQ((int)d->pagesize, c.pagesize);
        CHILD_CHECK_EQ(d->offset, c.offset);
        CHILD_CHECK_EQ(d->flags, c.flags);
        // The description names relative paths; the table must hold them placed under the case's
        // directory.
        CHILD_CHECK_EQ(std::string(d->path), t.file(c.path));
        CHILD_CHECK_EQ(d->tag, version <= 12 ? -29 : 0);
    }
    for (int i = 0; i < ARC_MAX_CHUNKS; i++) used -= arc_chunk_table[i] != nullptr;
    CHILD_CHECK_EQ(used, 0);
    // Only chunk 1 is described with a mirror, so its entry carries the mirror's path and offset,
    // and the entry of chunk 2 must stay null.
    CHILD_CHECK(arc_mirror_table[1] != nullptr);
    CHILD_CHECK_EQ(std::string(arc_mirror_table[1]->path), t.file("chunks/root.m"));
    CHILD_CHECK_EQ(arc_mirror_table[1]->offset, 2);
    CHILD_CHECK(arc_mirror_table[2] == nullptr);
    /* Storage spaces. */
    struct S {
        // first and nchunks appear nowhere in the space lines: they follow from the chunk lines.
        // Space 2 owns chunks 2 and 3, hence first 2 and count 2. Flags left out of the
        // description read back as 0.
        int num, flags, first, nchunks;
        const char *name;
    } spaces[] = {{1, 1, 1, 1, "rootdbs"}, {2, 0, 2, 2, "datadbs"}, {3, 0x2000, 4, 1, "skipped"}};
    for (const S &s : spaces) {
        const dbspace_desc_t *d = arc_dbspace_table[s.num];
        CHILD_CHECK(d != nullptr);
        CHILD_CHECK_EQ(d->flags, s.flags);
        CHILD_CHECK_EQ(d->fchunk, s.first);
        CHILD_CHECK_EQ(d->nchunks, s.nchunks);
        CHILD_CHECK_EQ(std::string(d->name), s.name);
    }
    CHILD_CHECK_EQ(std::string(arc_dbspace_table[1]->owner), "root");
    CHILD_CHECK(arc_dbspace_table[4] == nullptr);
    /* Log files and the checkpoint. */
    struct L {
        // Log 1 is described with flags=0x103, of which 0x3 is expected in the table. A used count
        // that the description leaves out reads back as 0.
        int num, id, chunk, page, size, flags, used;
    } logs[] = {{1, 7, 1, 30, 4, 0x3, 0},
                {2, 8, 1, 34, 4, 0, 2},
                {3, 9, 2, 28, 4, 0, 0},
                {4, 10, 3, 9 * units3(version), 3 * units3(version), 0, 0}};
    for (const L &l : logs) {
        const logfile_t *f = arc_logfile_table[l.num];
        CHILD_CHECK(f != nullptr);
        CHILD_CHECK_EQ(f->id, l.id);
        CHILD_CHECK_EQ(f->chunk, l.chunk);
        CHILD_CHECK_EQ(f->fpage, l.page);
        CHILD_CHECK_EQ(f->size, l.size);
        CHILD_CHECK_EQ((int)f->flags, l.flags);
        CHILD_CHECK_EQ(f->used, l.used);
        // The description has no word for these two fields. The maker fills them from the log's
        // number, 0x1002 and 0x2002 for log 2, so a value read from the wrong place or the wrong
        // entry shows up.
        CHILD_CHECK_EQ(f->carried16, 0x1000 + l.num);
        CHILD_CHECK_EQ(f->carried20, 0x2000 + l.num);
    }
    CHILD_CHECK(arc_logfile_table[5] == nullptr);
    CHILD_CHECK_EQ(arc_checkpoint.plog_chunk, 1);
    CHILD_CHECK_EQ(arc_checkpoint.plog_page, 20);
    CHILD_CHECK_EQ(arc_checkpoint.plog_size, 8);
    // The keep line gives a log id, not a log number: 8 is the id of log 2.
    CHILD_CHECK_EQ(arc_checkpoint.kept_logid, 8);
    CHILD_CHECK_EQ(arc_checkpoint.converted, version < 15 ? 1 : 0);
    // As with the log entries, these values are the maker's own and show that fields the
    // description does not mention come through the page intact.
    CHILD_CHECK_EQ(arc_checkpoint.carried0, 0x11);
    CHILD_CHECK_EQ(arc_checkpoint.carried28, 0x44);
    CHILD_CHECK_EQ(arc_checkpoint.carried36[2], 0x77);
    CHILD_CHECK_EQ(arc_session->max_chunk, 4);
    CHILD_CHECK_EQ(arc_session->max_dbspace, 3);
    CHILD_CHECK_EQ(arc_session->max_log, 4);
    // The reader can log an error for part of a page and still return success, so the tables alone
    // do not prove a clean read; the log must be free of errors too.
    CHILD_CHECK(trvtest::read_file(t.file("log")).find("ERROR") == std::string::npos);
    return 0;
}

TEST(RestorePointMaker, ReservePagesReadBackAsDescribedInEveryVersion)
{
    // The versions sit on both sides of the changes the checks depend on: 12 to 13 for the chunk
    // tag, 13 to 14 for 8 KB pages, 14 to 15 for the converted mark. A per_page of 0 writes no
    // per-page line; 1 or 2 must force continuation pages.
    struct Case {
        int version, per_page;
        bool newer_even;
    } cases[] = {{7, 0, false},  {7, 1, true},   {12, 0, false}, {12, 2, false}, {13, 0, true},
                 {13, 1, false}, {14, 0, false}, {14, 1, true},  {15, 0, false}, {15, 1, false}};
    for (const Case &c : cases) {
        // A fresh directory for each case keeps the files and the log of one version from being
        // taken for those of the next.
        trvtest::TempDir t;
        trvtest::write_file(t.file("desc"), description(c.version, c.per_page, c.newer_even));
        trvtest::ChildResult r = maker({"make", t.file("desc"), t.file("rp")});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string all = trvtest::read_file(t.file("rp/reserved_pages"));
        /* Pages 0 to 11 at least, in order, each numbered and checksummed. */
        ASSERT_GE(all.size(), 12u * 4096);
        for (size_t i = 0; i < all.size() / 4096; i++) {
            const uint8_t *p = (const uint8_t *)all.data() + i * 4096;
            // The number in the header must equal the position in the file, for continuation pages
            // after page 11 as well, and all of them belong to chunk 1.
            EXPECT_EQ(arc_pg_pagenum(p), (int32_t)i);
            EXPECT_EQ(arc_pg_chunk(p), 1);
            // The 16-bit value at byte 6 is the stored checksum; it must agree with one computed
            // over the whole page.
            EXPECT_EQ(pg_ld16(p, 6), arc_page_checksum(p, 4096));
        }
        if (c.per_page) {
            EXPECT_GT(all.size(), 12u * 4096) << "continuation pages expected";
        }
        RUN_CHILD([&] {
            restore_point_engine(t);
            CHILD_CHECK_EQ(read_reserved(t.file("rp")), 0);
            // A failed check prints its line and values but not the case, so the version and
            // per-page setting are added before the child fails.
            if (check_tables(t, c.version) != 0) {
                fprintf(stderr, "version %d per-page %d\n", c.version, c.per_page);
                return 1;
            }
            return 0;
        });
    }
}

TEST(RestorePointMaker, ChunkFilesAndBeforeImages)
{
    trvtest::TempDir t;
    trvtest::write_file(t.file("desc"), description(15));
    ASSERT_EQ(maker({"make", t.file("desc"), t.file("rp")}).status, 0);
    /* The shared file holds chunk 2 (32 pages of 4 KB) then, from 4 KB unit
    ** 32 on, chunk 3: 16 pages of 8 KB numbered 0, 2, ... 30, page p at
    ** (32 + p) x 4096. */
    EXPECT_EQ(trvtest::read_file(t.file("chunks/data")).size(), (size_t)32 * 4096 + 16 * 8192);
    // The mirror begins 2 units into its file, so the file is that much longer than the chunk's 64
    // pages.
    EXPECT_EQ(trvtest::read_file(t.file("chunks/root.m")).size(), (size_t)(2 + 64) * 4096);
    std::string data = trvtest::read_file(t.file("chunks/data"));
    // The first, a middle and the last page. Page 30 starts at (32 + 30) x 4096 = 253952, and its
    // 8192 bytes end exactly at the file's size of 262144.
    for (int page : {0, 10, 30}) {
        const uint8_t *p = (const uint8_t *)data.data() + (32 + page) * 4096;
        EXPECT_EQ(arc_pg_pagenum(p), page);
        EXPECT_EQ(arc_pg_chunk(p), 3);
        EXPECT_EQ(arc_pg_size(p), 8192);
        EXPECT_EQ(pg_ld16(p, 6), arc_page_checksum(p, 8192));
        // Each data page carries a readable text from byte 24 on. Generation 2 is what the chunk
        // holds when made; generation 1 is the earlier content kept in the before images.
        EXPECT_EQ(std::string((const char *)p + 24), "chunk 3 page " + std::to_string(page) + " generation 2");
    }
    /* Before images: the saved pages of the saved generation; none for the skipped space. */
    std::string b2 = trvtest::read_file(t.file("rp/chunk.2"));
    // Pages 0 to 9 and 29 make 11. They are packed one after another, so page 29 is found at index
    // 10, not at its own number.
    ASSERT_EQ(b2.size(), 11u * 4096);
    EXPECT_STREQ(b2.data() + 10 * 4096 + 24, "chunk 2 page 29 generation 1");
    std::string b3 = trvtest::read_file(t.file("rp/chunk.3"));
    ASSERT_EQ(b3.size(), 3u * 8192);
    EXPECT_STREQ(b3.data() + 2 * 8192 + 24, "chunk 3 page 30 generation 1");
    // Pages 40 to 43 and page 50 of chunk 1.
    EXPECT_EQ(trvtest::read_file(t.file("rp/chunk.1")).size(), 5u * 4096);
    EXPECT_FALSE(trvtest::file_exists(t.file("rp/chunk.4")));
    /* The chunks hold what was made, which is not yet what a restore leaves. */
    trvtest::ChildResult made = maker({"verify", "--made", t.file("desc")});
    EXPECT_EQ(made.status, 0) << made.out;
    trvtest::ChildResult restored = maker({"verify", t.file("desc")});
    EXPECT_EQ(restored.status, 1);
    EXPECT_NE(restored.out.find("chunk 2 primary page 0: holds chunk 2 page 0 generation 2, expected chunk 2 page 0 "
                                "generation 1"),
              std::string::npos)
        << restored.out;
}

/* The restore by hand, as the restore-point utility does it for a format
** version above 12: logs zeroed, then reserve pages and saved pages written
** back (log entries of reserve pages 2 and 3 other than the kept one
** cleared), into the chunk and its mirror, page p of a copy at (offset + p)
** x 4096; log areas count 4 KB units too. */
void write_at(const std::string &path, int64_t pos, const void *data, size_t n)
{
    // Opening for both input and output keeps the rest of the file; output alone would truncate
    // it. The file must exist already, as this mode does not create one.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(pos);
    f.write((const char *)data, (std::streamsize)n);
}

// Works only for description(15) without extras: places, page sizes and log areas are written out
// for it. The logs must be zeroed before any page is written back, or saved page 29 of chunk 2,
// inside log 3, would be wiped again.
void restore_by_hand(const trvtest::TempDir &t)
{
    struct Place {
        const char *path;
        int64_t offset;
    };
    // Chunk 4 is left out because its space is kept off the restore. The offsets count 4 KB units,
    // as in the description.
    std::map<int, std::vector<Place>> places = {{1, {{"chunks/root", 0}, {"chunks/root.m", 2}}},
                                                {2, {{"chunks/data", 0}}},
                                                {3, {{"chunks/data", 32}}}};
    std::map<int, int> pagesize = {{1, 4096}, {2, 4096}, {3, 8192}};
    // The physical log followed by logs 1 to 4. The last area is log 4 in 4 KB units: page 9 x 2 =
    // 18, length 3 x 2 = 6.
    struct Area {
        int chunk, page, pages;
    } areas[] = {{1, 20, 8}, {1, 30, 4}, {1, 34, 4}, {2, 28, 4}, {3, 18, 6}};
    // Page numbers of chunk 3 count 4 KB units already, so the factor is 4096 there too: page 18
    // is at (32 + 18) x 4096 = 204800.
    auto position = [&](const Place &pl, int64_t page) { return (pl.offset + page) * 4096; };
    for (const Area &a : areas) {
        std::string zeros((size_t)a.pages * 4096, '\0');
        for (const Place &pl : places[a.chunk]) write_at(t.file(pl.path), position(pl, a.page), zeros.data(), zeros.size());
    }
    // 0 stands for the reserve pages, which belong to chunk 1 and are written to its primary and
    // its mirror like the saved pages.
    for (int chunk : {0, 1, 2, 3}) {
        std::string file = chunk == 0 ? t.file("rp/reserved_pages") : t.file("rp/chunk." + std::to_string(chunk));
        int c = chunk == 0 ? 1 : chunk;
        std::string all = trvtest::read_file(file);
        // Takes whole pages only; a remainder shorter than a page is left alone.
        for (size_t at = 0; at + (size_t)pagesize[c] <= all.size(); at += (size_t)pagesize[c]) {
            uint8_t *p = (uint8_t *)&all[at];
            // The target comes from the page's own header, since the saved pages are packed: the
            // eleventh page of chunk.2 goes to page 29.
            uint32_t pgno = pg_ld32(p, 0);
            if (c == 1 && (pgno == 2 || pgno == 3)) {
                // The slot table grows down from the page's end: slot 2 is at byte 4096 - 4 - 8 =
                // 4084, slot 3 at 4080, each beginning with the 16-bit offset of its entry. Slot 1
                // holds no log entry to clear and is passed over.
                for (int s = 2; s <= arc_pg_nslots(p); s++) {
                    uint16_t off = pg_ld16(p, (size_t)(4096 - 4 - 4 * s));
                    // The log id sits 12 bytes into the entry; 8 is the kept one from the keep
                    // line, and its entry stays as it is.
                    if ((int32_t)pg_ld32(p, off + 12u) == 8) continue;
                    pg_st16(p, off + 2u, 0);
                    pg_st32(p, off + 12u, 0);
                    pg_st32(p, off + 28u, 0);
                }
            }
            // Every copy gets the page, so chunk 1 is written twice, the second time 2 units
            // further into the mirror's file.
            for (const Place &pl : places[c]) write_at(t.file(pl.path), position(pl, pgno), p, (size_t)pagesize[c]);
        }
    }
}

TEST(RestorePointMaker, VerifyAcceptsARestoredStorageAndNamesAWrongPage)
{
    trvtest::TempDir t;
    trvtest::write_file(t.file("desc"), description(15));
    ASSERT_EQ(maker({"make", t.file("desc"), t.file("rp")}).status, 0);
    restore_by_hand(t);
    trvtest::ChildResult r = maker({"verify", t.file("desc")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Of 32 pages 11 are saved. Log 3 covers 28 to 31, but 29 is restored over it, which leaves 3
    // cleared and 32 - 11 - 3 = 18 unchanged.
    EXPECT_NE(r.out.find("chunk 2 primary " + t.file("chunks/data") + ": 11 restored, 18 unchanged, 3 cleared, 0 wrong"),
              std::string::npos)
        << r.out;
    // Counted in 8 KB pages: 16 in all, 3 saved, and log 4's 6 units are 3 pages, so 10 remain
    // unchanged.
    EXPECT_NE(r.out.find("chunk 3 primary " + t.file("chunks/data") + ": 3 restored, 10 unchanged, 3 cleared, 0 wrong"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("chunk 4 primary " + t.file("chunks/skip") + ": 0 restored, 8 unchanged, 0 cleared, 0 wrong"),
              std::string::npos)
        << r.out;
    /* One page of the mirror left unrestored. */
    std::string page(4096, '\0');
    // Page 41 is one of the saved pages, at unit 2 + 41 of the mirror's file. The primary keeps
    // the right content, so the message must name the mirror.
    write_at(t.file("chunks/root.m"), (2 + 41) * 4096, page.data(), page.size());
    r = maker({"verify", t.file("desc")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("chunk 1 mirror page 41: holds zeros, expected chunk 1 page 41 generation 1"), std::string::npos)
        << r.out;
    /* A reserve page with one byte changed: alike by their headers, the two
    ** texts name the byte that differs. */
    const uint8_t bad = 0x5A;
    write_at(t.file("chunks/root"), 4 * 4096 + 200, &bad, 1);
    r = maker({"verify", t.file("desc")});
    EXPECT_EQ(r.status, 1);
    // The zeroed mirror page is still there and would give status 1 by itself; only this text
    // proves that the changed byte was found. Header 4/1 means page 4 of chunk 1.
    EXPECT_NE(r.out.find("chunk 1 primary page 4: holds a page with header 4/1 whose byte 200 is 0x5A, expected a page "
                         "with header 4/1 whose byte 200 is 0x00"),
              std::string::npos)
        << r.out;
}

TEST(RestorePointMaker, PlantedFaults)
{
    trvtest::TempDir t;
    // Each break line plants one fault, and each touches a different file or a different part of
    // one, so all five can be checked from a single run.
    std::string extra = "break bad-slot page=7\n"
                        "break reserved-partial bytes=100\n"
                        "break foreign-page chunk=2 other=3 page=5\n"
                        "break before-partial chunk=1 bytes=2000\n"
                        "break no-before chunk=3\n";
    trvtest::write_file(t.file("desc"), description(15, 0, false, extra));
    ASSERT_EQ(maker({"make", t.file("desc"), t.file("rp")}).status, 0);
    std::string rsv = trvtest::read_file(t.file("rp/reserved_pages"));
    EXPECT_EQ(rsv.size() % 4096, 100u);
    std::string b2 = trvtest::read_file(t.file("rp/chunk.2"));
    // The 11 saved pages with the foreign one added behind them, which is why it is looked for at
    // index 11.
    ASSERT_EQ(b2.size(), 12u * 4096);
    EXPECT_EQ(arc_pg_chunk((const uint8_t *)b2.data() + 11 * 4096), 3);
    EXPECT_EQ(arc_pg_pagenum((const uint8_t *)b2.data() + 11 * 4096), 5);
    EXPECT_EQ(trvtest::read_file(t.file("rp/chunk.1")).size(), 5u * 4096 + 2000);
    EXPECT_FALSE(trvtest::file_exists(t.file("rp/chunk.3")));
    /* The reader passes over the bad slot, and the rest of the page is read. */
    rsv.resize(rsv.size() - 100);
    trvtest::write_file(t.file("rp/reserved_pages"), rsv);
    RUN_CHILD([&] {
        restore_point_engine(t);
        CHILD_CHECK_EQ(read_reserved(t.file("rp")), 0);
        std::string log = trvtest::read_file(t.file("log"));
        // Offset 4000 plus length 300 ends at 4300, past the page's 4096 bytes. The slot is
        // reported and skipped while the page itself is accepted.
        CHILD_CHECK(log.find("ERROR: Slot 5 of reserve page 1_7 lies outside the page (offset 4000, length 300)") !=
                    std::string::npos);
        for (int n : {1, 2, 3, 4}) CHILD_CHECK(arc_chunk_table[n] != nullptr);
        return 0;
    });

    /* No page zero: the first page belongs to another chunk; an empty file. */
    trvtest::TempDir t2;
    trvtest::write_file(t2.file("desc"), description(15, 0, false, "break no-page-zero\n"));
    ASSERT_EQ(maker({"make", t2.file("desc"), t2.file("rp")}).status, 0);
    std::string first = trvtest::read_file(t2.file("rp/reserved_pages")).substr(0, 4096);
    EXPECT_NE(arc_pg_chunk((const uint8_t *)first.data()), 1);
    EXPECT_NE(arc_pg_pagenum((const uint8_t *)first.data()), 0);
    // Runs make again into the same directory, so the reserve file of the run before must be
    // replaced by an empty one.
    trvtest::write_file(t2.file("desc"), description(15, 0, false, "break reserved-empty\n"));
    ASSERT_EQ(maker({"make", t2.file("desc"), t2.file("rp")}).status, 0);
    EXPECT_EQ(trvtest::read_file(t2.file("rp/reserved_pages")).size(), 0u);
}

TEST(RestorePointMaker, RefusesWhatItsPagesCannotHold)
{
    // Each text should break a single rule, named by a piece of the expected message. For example,
    // a physical log at page 60 with 8 pages ends at 68, beyond 64; a mirror in b fills units 0 to
    // 63, so a chunk at offset 60 collides with it.
    struct Case {
        std::string text, message;
    } cases[] = {
        {"space 1\nchunk 2 space=1 pages=8 path=a\nplog chunk=2 page=0 pages=1\n", "chunk 1"},
        {"space 1\nchunk 1 space=1 pages=64 path=a\n", "physical log"},
        {"version 13\nspace 1\nchunk 1 space=1 pages=64 path=a\nchunk 2 space=1 pages=8 pagesize=8192 path=b\n"
         "plog chunk=1 page=20 pages=1\n",
         "knows only 4096-byte pages"},
        {"space 1\nchunk 1 space=1 pages=64 path=a\nplog chunk=1 page=5 pages=1\n", "reserve pages of chunk 1"},
        {"space 1\nchunk 1 space=1 pages=64 path=a\nplog chunk=1 page=60 pages=8\n", "lie beyond the 64 pages"},
        {"space 1\nchunk 1 space=1 pages=64 path=a\nchunk 2 space=1 pages=16 pagesize=8192 path=b\n"
         "plog chunk=2 page=12 pages=6\n",
         "lie beyond the 16 pages of chunk 2"},
        {"space 1\nchunk 1 space=1 pages=64 path=a\nchunk 2 space=1 pages=16 pagesize=8192 path=b\n"
         "plog chunk=1 page=20 pages=1\nsave 2 pages=14-16\n",
         "page 16 is not a page of chunk 2"},
        /* Page numbers of 8 KB pages are even: they count 4 KB units. */
        {"space 1\nchunk 1 space=1 pages=64 path=a\nchunk 2 space=1 pages=16 pagesize=8192 path=b\n"
         "plog chunk=1 page=20 pages=1\nsave 2 pages=2-7\n",
         "7 is not a page number of chunk 2"},
        {"space 1\nchunk 1 space=1 pages=64 path=a\nchunk 2 space=1 pages=16 pagesize=16384 path=b\n"
         "plog chunk=1 page=20 pages=1\nsave 2 pages=6\n",
         "6 is not a page number of chunk 2"},
        {"space 1\nchunk 1 space=1 pages=64 path=a\nchunk 2 space=1 pages=16 pagesize=8192 path=b\n"
         "plog chunk=2 page=3 pages=2\n",
         "must be multiples of the 2 4 KB units"},
        {"space 1\nchunk 1 space=1 pages=64 path=a\nchunk 2 space=1 pages=15 pagesize=8192 path=b\n"
         "plog chunk=1 page=20 pages=1\n",
         "must be a multiple of the page's 2 units"},
        {"space 1\nchunk 1 space=1 pages=64 path=a\nchunk 2 space=1 pages=16 pagesize=8192 path=b\n"
         "chunk 3 space=1 pages=4 offset=15 path=b\nplog chunk=1 page=20 pages=1\n",
         "chunks 2 and 3 overlap in"},
        {"space 1\nchunk 1 space=1 pages=64 path=a mirror=b\nchunk 2 space=1 pages=8 offset=60 path=b\n"
         "plog chunk=1 page=20 pages=1\n",
         "chunks 1 and 2 overlap in"},
        {"space 1\nchunk 1 space=1 pages=64 path=a\nchunk 2 space=1 pages=8 pagesize=65536 path=b\n"
         "plog chunk=1 page=20 pages=1\n",
         "bad pagesize value"},
        {"space 1\nchunk 1 space=1 pages=64 path=a\nplog chunk=1 page=20 pages=8\nlog 1 id=1 chunk=1 page=24 pages=2\n",
         "overlap"},
        {"version 12\nspace 1\nchunk 1 space=1 pages=64 path=a\nchunk 4096 space=1 pages=8 path=b\n"
         "plog chunk=4096 page=0 pages=1\n",
         "page addresses"},
        {"space 1\nchunk 1 space=2 pages=64 path=a\nplog chunk=1 page=20 pages=1\n", "storage space 2"},
        {"space 1\nchunk 1 space=1 pages=64 path=a\nplog chunk=1 page=20 pages=1\nsave 1 pages=70\n", "not a page"},
        {"space 1\nchunk 1 space=1 pages=64 path=a\nplog chunk=1 page=20 pages=1\nbreak nonsense\n", "unknown break"},
        {"space 1\nchunk 1 space=1 pages=64\n", "needs path="},
        {"bogus 1\n", "unknown keyword"},
    };
    for (const Case &c : cases) {
        trvtest::TempDir t;
        trvtest::write_file(t.file("desc"), c.text);
        trvtest::ChildResult r = maker({"make", t.file("desc"), t.file("rp")});
        // Status 2 tells a refusal from a verify mismatch, which gives 1.
        EXPECT_EQ(r.status, 2) << c.text;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.text << " gave: " << r.err;
        // The refusal has to come before the reserve pages are written, so that a bad description
        // leaves no restore point that looks usable.
        EXPECT_FALSE(trvtest::file_exists(t.file("rp/reserved_pages")));
    }
    // A call without arguments counts as a usage error, while asking for help is a success.
    EXPECT_EQ(maker({}).status, 2);
    EXPECT_EQ(maker({"--help"}).status, 0);
}

} // namespace
