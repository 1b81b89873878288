/*
** The restore-point procedure on descriptor tables filled by the case and
** real chunk, mirror and before-image files: where pages land, which pages
** are refused, what counts as restored, the older page header, the log-file
** entries of chunk 1, the log clearing and the clean-up. Each case runs in
** a child, since the engine's tables and flags are process-wide.
*/
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_restore_point.h"
#include "kesprit/morvist/tests/engine_test_util.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The byte order of the page format is spelled out with shifts, lowest byte first, so the pages
// built here are the same whatever the byte order of the machine and whatever the alignment of p.
void put16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
// The top byte is widened to uint32_t before its shift, since a byte promoted to int and shifted
// by 24 could run into the sign bit; the lower three fit in an int as they are.
uint32_t get32(const uint8_t *p) { return (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

/* A page of a chunk: its header, then a pattern that tells it apart. */
Bytes make_page(int32_t chunk, int32_t pgno, int32_t size)
{
    Bytes p(size);
    // The byte moves with the page number, the chunk and the 64-byte block within the page, so
    // data landing one block or one page off does not compare equal. Example: page 4 of chunk 2
    // has 124 + 14 + 63 = 201 (0xC9) in its bytes 4032 to 4091.
    for (int32_t i = 0; i < size; i++) p[i] = (uint8_t)(pgno * 31 + chunk * 7 + i / 64);
    // The header fields go over the pattern: page number at 0, chunk at 4, slot count and size
    // code at 8, flags at 10. The last two start at zero so that a case opts in to what it wants
    // converted.
    put32(&p[0], (uint32_t)pgno);
    put16(&p[4], (uint16_t)chunk);
    put16(&p[8], 0);
    put16(&p[10], 0);
    // The timestamp in the last four bytes carries the page number, so a case can tell that a
    // converted header took its timestamp from there: page 5 gives 0x51000005.
    put32(&p[size - 4], 0x51000000u + (uint32_t)pgno);
    return p;
}

Bytes cat(const std::vector<Bytes> &pages)
{
    Bytes out;
    for (const Bytes &p : pages) out.insert(out.end(), p.begin(), p.end());
    return out;
}

void write_bytes(const std::string &path, const Bytes &b) { trvtest::write_file(path, std::string(b.begin(), b.end())); }
Bytes read_bytes(const std::string &path)
{
    std::string s = trvtest::read_file(path);
    return Bytes(s.begin(), s.end());
}

/* A chunk file of size bytes filled with 0xEE, so that what was not
** written shows. */
void make_chunk_file(const std::string &path, size_t size) { write_bytes(path, Bytes(size, 0xEE)); }

// Enters a chunk in the table the caller names, primary or mirror, at index n. size_pages and
// offset count 4 KB units even when pagesize is larger, so a chunk of ten 8 KB pages is given as
// 20. The table keeps the allocated descriptor. The file at path is not created here, which some
// cases rely on.
chunk_desc_t *add_chunk(chunk_desc_t **table, int16_t n, const std::string &path, int32_t size_pages,
                        int64_t offset, uint16_t pagesize, int16_t dbs = 1)
{
    auto *c = (chunk_desc_t *)calloc(1, sizeof(chunk_desc_t));
    c->chknum = n;
    c->size = size_pages;
    c->offset = offset;
    c->pagesize = pagesize;
    c->dbsnum = dbs;
    snprintf(c->path, sizeof c->path, "%s", path.c_str());
    // Measured on the stored copy, so that the length still fits the path if snprintf had to cut
    // it.
    c->namlen = (int16_t)strlen(c->path);
    table[n] = c;
    return c;
}

// Needed just where a case sets flags on a storage space: most cases leave the space table empty
// and their chunks are restored without an entry.
void add_space(int32_t n, int32_t flags)
{
    auto *d = (dbspace_desc_t *)calloc(1, sizeof(dbspace_desc_t));
    d->number = n;
    d->flags = flags;
    arc_dbspace_table[n] = d;
}

// fpage and size count 4 KB units of the chunk, as in add_chunk. The table is indexed by the log's
// number, so a second call with the same number replaces the first entry.
void add_log(int16_t number, int32_t chunk, int32_t fpage, int32_t size, int32_t id = 0)
{
    auto *l = (logfile_t *)calloc(1, sizeof(logfile_t));
    l->number = number;
    l->chunk = chunk;
    l->fpage = fpage;
    l->size = size;
    l->id = id;
    arc_logfile_table[number] = l;
}

// Writes the format version into the engine's copy of page zero, where the conversions look for
// it. engine_in zeroes that copy and sets 16, so a case that wants another version calls this
// after engine_in.
void set_version(int32_t v) { put32(arc_zero_page + ARC_ZERO_PAGE_VERSION_OFFSET, (uint32_t)v); }

/* The engine in restore-point mode, its message log in t. */
void engine_in(const trvtest::TempDir &t, uint32_t extra = 0)
{
    // Call order matters for the cases: this function empties the tables, the checkpoint and page
    // zero, so chunks, spaces, logs, kept_logid and the version have to be filled in after it.
    // Calling it again within one child gives a fresh start for a second round.
    msg_set_log_path(t.file("log").c_str());
    arc_flags = ARC_F_RESTORE_POINT | ARC_F_STATUS | ARC_F_VERBOSE | extra;
    arc_clear_tables();
    memset(&arc_checkpoint, 0, sizeof arc_checkpoint);
    memset(arc_zero_page, 0, sizeof arc_zero_page);
    set_version(16);
    arc_page_size = 4096;
    msg_set_console_echo(1);
}

// Closes the message log before reading it, so the file is complete, and gives an empty string
// when nothing was ever logged. A check that a text is absent therefore also passes when there is
// no log file.
std::string log_of(const trvtest::TempDir &t)
{
    msg_log_close();
    return trvtest::file_exists(t.file("log")) ? trvtest::read_file(t.file("log")) : "";
}

// The size is compared first, so a file that ends too early gives false and memcmp does not read
// past it.
bool region_is(const Bytes &file, size_t at, const Bytes &want)
{
    return file.size() >= at + want.size() && memcmp(&file[at], want.data(), want.size()) == 0;
}

// Checks the half-open range from..to. The loop stops at the end of the file, and the last line
// then turns a file shorter than to into a failure, so a truncated file cannot pass as untouched.
bool region_filled(const Bytes &file, size_t from, size_t to, uint8_t v)
{
    for (size_t i = from; i < to && i < file.size(); i++)
        if (file[i] != v) return false;
    return to <= file.size();
}

#define CHILD_OK(r) EXPECT_EQ((r).status, 0) << "stdout:\n" << (r).out << "\nstderr:\n" << (r).err

/* The reserve pages of chunk 1 as the before-image of index 0: pages 0 and 1
** of a 4 KB chunk 1 at offset 0 in file c1. */
void chunk_one(const trvtest::TempDir &t, const std::string &dir)
{
    // These files put three pages into any restore that uses this helper: 0 and 1 from
    // reserved_pages and 4 from chunk.1. The counts expected below include them, so changing the
    // number of pages here changes the totals in many cases. The tables must have been cleared by
    // engine_in before.
    make_chunk_file(t.file("c1"), 64 * 4096);
    add_chunk(arc_chunk_table, 1, t.file("c1"), 64, 0, 4096);
    write_bytes(dir + "/reserved_pages", cat({make_page(1, 0, 4096), make_page(1, 1, 4096)}));
    write_bytes(dir + "/chunk.1", make_page(1, 4, 4096));
}

// Restores three chunks that differ in page size, offset and mirroring, then reads the files back
// and compares both the pages that must be there and the 0xEE filling that must have survived. The
// temporary directory belongs to the parent, so its path can be used in both processes, while the
// engine's state stays in the child.
TEST(TrevaskRestore, PagesLandAtTheirUnitNumberInEveryCopy)
{
    trvtest::TempDir t;
    trvtest::ChildResult r = trvtest::run_in_child([&]() {
        engine_in(t);
        std::string dir = t.path();
        chunk_one(t, dir);
        /* Chunk 2: 4 KB pages at offset 2; chunk 3: 8 KB pages at offset 3,
        ** mirrored at offset 5 of another file. Offsets, page numbers and
        ** chunk sizes all count 4 KB units: chunk 3 holds 10 pages of 8 KB,
        ** numbered 0, 2, ... 18. */
        make_chunk_file(t.file("c2"), 40 * 4096);
        // One unit more than the chunk needs: 3 before it, 20 for it and 1 behind it, so that a
        // write past the chunk's end shows as lost filling instead of just making the file longer.
        make_chunk_file(t.file("c3"), 3 * 4096 + 20 * 4096 + 4096);
        make_chunk_file(t.file("m3"), 5 * 4096 + 20 * 4096);
        add_chunk(arc_chunk_table, 2, t.file("c2"), 16, 2, 4096);
        add_chunk(arc_chunk_table, 3, t.file("c3"), 20, 3, 8192);
        add_chunk(arc_mirror_table, 3, t.file("m3"), 20, 5, 8192);
        // Both lists mix neighbours with gaps. For 8 KB pages the neighbours are two apart, so 2,
        // 4 and 6 lie side by side on disk, and page 18 covers units 18 and 19, the last two of
        // the chunk.
        std::vector<int> p2 = {0, 1, 2, 9}, p3 = {2, 4, 6, 14, 18};
        std::vector<Bytes> pages2, pages3;
        for (int p : p2) pages2.push_back(make_page(2, p, 4096));
        for (int p : p3) pages3.push_back(make_page(3, p, 8192));
        write_bytes(dir + "/chunk.2", cat(pages2));
        write_bytes(dir + "/chunk.3", cat(pages3));

        CHILD_CHECK_EQ(Restore_Pages(dir.c_str()), 0);
        Bytes c2 = read_bytes(t.file("c2")), c3 = read_bytes(t.file("c3")), m3 = read_bytes(t.file("m3"));
        for (size_t i = 0; i < p2.size(); i++) CHILD_CHECK(region_is(c2, (2 + p2[i]) * 4096, pages2[i]));
        for (size_t i = 0; i < p3.size(); i++) {
            CHILD_CHECK(region_is(c3, (3 + p3[i]) * 4096, pages3[i]));
            CHILD_CHECK(region_is(m3, (5 + p3[i]) * 4096, pages3[i]));
        }
        /* Nothing else was touched: before the offset, between the pages,
        ** after the chunk's last page. */
        CHILD_CHECK(region_filled(c3, 0, (3 + 2) * 4096, 0xEE));
        // Page 6 covers units 6 and 7, so the untouched gap starts at 8 and reaches to page 14.
        CHILD_CHECK(region_filled(c3, (3 + 8) * 4096, (3 + 14) * 4096, 0xEE));
        CHILD_CHECK(region_filled(c3, (3 + 20) * 4096, c3.size(), 0xEE));
        CHILD_CHECK(c3.size() == (3 + 20 + 1) * 4096);
        CHILD_CHECK(region_filled(m3, 0, (5 + 2) * 4096, 0xEE));
        CHILD_CHECK(region_filled(c2, 0, 2 * 4096, 0xEE));
        Bytes c1 = read_bytes(t.file("c1"));
        CHILD_CHECK(region_is(c1, 0, make_page(1, 0, 4096)));
        CHILD_CHECK(region_is(c1, 4 * 4096, make_page(1, 4, 4096)));
        std::string log = log_of(t);
        // 3 pages of chunk 1, 4 of chunk 2 and 5 of chunk 3 make 12. A page written to a primary
        // and to its mirror counts once.
        CHILD_CHECK(log.find("STATUS: Pages Restored:\t\t 12\n") != std::string::npos);
        CHILD_CHECK(log.find("Pages not restored") == std::string::npos);
        CHILD_CHECK(log.find("BAD PAGE") == std::string::npos);
        return 0;
    });
    CHILD_OK(r);
    EXPECT_EQ(r.out, "Restoring chunk 1 Complete.\nRestoring chunk 2 Complete.\nRestoring chunk 3 Complete.\n"
                     "Pages Restored:\t\t 12\n");
}

// The bound is checked on the page's last unit and not on its first. With 12 units, page 8 fits as
// units 8 to 11, page 9 would need unit 12, and page 12 starts behind the end.
TEST(TrevaskRestore, LargePagesMustLieWhollyInsideTheirChunk)
{
    trvtest::TempDir t;
    trvtest::ChildResult r = trvtest::run_in_child([&]() {
        engine_in(t);
        std::string dir = t.path();
        chunk_one(t, dir);
        /* 16 KB pages (4 units) in a chunk of 12 units: pages 0, 4 and 8. */
        make_chunk_file(t.file("c2"), 16 * 4096);
        // The file is four units longer than the chunk, so writing page 9 or 12 would succeed at
        // the file level; only the engine's own check can keep them out.
        add_chunk(arc_chunk_table, 2, t.file("c2"), 12, 0, 16384);
        write_bytes(dir + "/chunk.2", cat({make_page(2, 0, 16384), make_page(2, 8, 16384), make_page(2, 9, 16384),
                                           make_page(2, 12, 16384)}));
        CHILD_CHECK_EQ(Restore_Pages(dir.c_str()), -1);
        Bytes c2 = read_bytes(t.file("c2"));
        CHILD_CHECK(region_is(c2, 0, make_page(2, 0, 16384)));
        // Page 9 would have covered units 9 to 12, so finding page 8 whole also shows that no part
        // of page 9 was written over it.
        CHILD_CHECK(region_is(c2, 8 * 4096, make_page(2, 8, 16384)));
        CHILD_CHECK(region_filled(c2, 12 * 4096, 16 * 4096, 0xEE));
        std::string log = log_of(t);
        CHILD_CHECK(log.find("ERROR: BAD PAGE in chunk 2 page(2_9)\n") != std::string::npos);
        CHILD_CHECK(log.find("ERROR: BAD PAGE in chunk 2 page(2_12)\n") != std::string::npos);
        CHILD_CHECK(log.find("BAD PAGE in chunk 2 page(2_8)") == std::string::npos);
        return 0;
    });
    CHILD_OK(r);
}

// Refused pages are skipped one by one: page 9, behind three refused ones in the same
// before-image, still has to land, and chunk 3 is still restored, although the result as a whole
// is -1.
TEST(TrevaskRestore, PagesOutsideTheirChunkOrOfAnotherChunkAreRefused)
{
    trvtest::TempDir t;
    trvtest::ChildResult r = trvtest::run_in_child([&]() {
        engine_in(t);
        std::string dir = t.path();
        chunk_one(t, dir);
        /* Chunk 2 has 10 pages of 4 KB; chunk 3 follows it in the same file. */
        make_chunk_file(t.file("c2"), 20 * 4096);
        add_chunk(arc_chunk_table, 2, t.file("c2"), 10, 0, 4096);
        add_chunk(arc_chunk_table, 3, t.file("c2"), 10, 10, 4096);
        Bytes minus = make_page(2, 0, 4096);
        // Read as a signed number this is page -1, which the log message below shows as 2_-1.
        // Taken as an offset it would point in front of the chunk.
        put32(&minus[0], 0xffffffffu);
        write_bytes(dir + "/chunk.2", cat({make_page(2, 1, 4096), make_page(3, 2, 4096), make_page(2, 10, 4096),
                                           minus, make_page(2, 9, 4096)}));
        write_bytes(dir + "/chunk.3", make_page(3, 0, 4096));

        CHILD_CHECK_EQ(Restore_Pages(dir.c_str()), -1);
        Bytes c2 = read_bytes(t.file("c2"));
        CHILD_CHECK(region_is(c2, 1 * 4096, make_page(2, 1, 4096)));
        CHILD_CHECK(region_is(c2, 9 * 4096, make_page(2, 9, 4096)));
        /* Page 10 of chunk 2 would have overwritten page 0 of chunk 3. */
        CHILD_CHECK(region_is(c2, 10 * 4096, make_page(3, 0, 4096)));
        // The page marked as chunk 3, page 2 would land at unit 12 if it were handed on to the
        // chunk it names, so the filling here shows that it was dropped.
        CHILD_CHECK(region_filled(c2, 11 * 4096, 20 * 4096, 0xEE));
        std::string log = log_of(t);
        CHILD_CHECK(log.find("ERROR: Invalid page found for chunk 2 <> 3\n") != std::string::npos);
        CHILD_CHECK(log.find("ERROR: BAD PAGE in chunk 2 page(2_10)\n") != std::string::npos);
        CHILD_CHECK(log.find("ERROR: BAD PAGE in chunk 2 page(2_-1)\n") != std::string::npos);
        // 3 pages of chunk 1, pages 1 and 9 of chunk 2 and page 0 of chunk 3.
        CHILD_CHECK(log.find("STATUS: Pages Restored:\t\t 6\n") != std::string::npos);
        // The count is 2 although chunk.2 holds three refused pages.
        CHILD_CHECK(log.find("STATUS: Pages not restored:\t\t 2\n") != std::string::npos);
        return 0;
    });
    CHILD_OK(r);
}

// A before-image may end in the middle of a page. The whole pages before the cut are restored and
// the result is still 0, unlike reserved_pages, where a partial page at the end is an error (see
// ReservePageFileMustStartWithPageZeroAndEndOnAPage).
TEST(TrevaskRestore, HalfPageAtTheEndIsIgnored)
{
    trvtest::TempDir t;
    trvtest::ChildResult r = trvtest::run_in_child([&]() {
        engine_in(t);
        std::string dir = t.path();
        chunk_one(t, dir);
        make_chunk_file(t.file("c2"), 8 * 8192);
        add_chunk(arc_chunk_table, 2, t.file("c2"), 16, 0, 8192);
        Bytes file = cat({make_page(2, 6, 8192), make_page(2, 8, 8192)});
        Bytes half = make_page(2, 10, 8192);
        // Half of an 8 KB page is exactly one 4 KB unit, so a reader that counted in units instead
        // of the chunk's page size would take it for a page.
        file.insert(file.end(), half.begin(), half.begin() + 4096);
        write_bytes(dir + "/chunk.2", file);
        CHILD_CHECK_EQ(Restore_Pages(dir.c_str()), 0);
        Bytes c2 = read_bytes(t.file("c2"));
        CHILD_CHECK(region_is(c2, 6 * 4096, make_page(2, 6, 8192)));
        CHILD_CHECK(region_is(c2, 8 * 4096, make_page(2, 8, 8192)));
        CHILD_CHECK(region_filled(c2, 10 * 4096, 16 * 4096, 0xEE));
        // 3 pages of chunk 1 plus pages 6 and 8; the cut page 10 appears in no count.
        CHILD_CHECK(log_of(t).find("Pages Restored:\t\t 5\n") != std::string::npos);
        return 0;
    });
    CHILD_OK(r);
}

TEST(TrevaskRestore, LongBeforeImagesGoThroughBothBuffers)
{
    trvtest::TempDir t;
    trvtest::ChildResult r = trvtest::run_in_child([&]() {
        engine_in(t);
        std::string dir = t.path();
        chunk_one(t, dir);
        /* 300 pages: several runs of 128 pages, with gaps in the numbering. */
        const int n = 300;
        make_chunk_file(t.file("c2"), 700 * 4096);
        add_chunk(arc_chunk_table, 2, t.file("c2"), 700, 0, 4096);
        std::vector<Bytes> pages;
        // The number skips one after each 50 pages: i = 49 gives 49, i = 50 gives 51, and i = 299
        // gives 304. Pages 50, 101, 152, 203 and 254 are thus missing, so the stretches of
        // neighbouring pages end at other places than the runs of 128.
        for (int i = 0; i < n; i++) pages.push_back(make_page(2, i + i / 50, 4096));
        write_bytes(dir + "/chunk.2", cat(pages));
        CHILD_CHECK_EQ(Restore_Pages(dir.c_str()), 0);
        Bytes c2 = read_bytes(t.file("c2"));
        for (int i = 0; i < n; i++) CHILD_CHECK(region_is(c2, (size_t)(i + i / 50) * 4096, pages[i]));
        // Page 50 is the first missing number. Its place keeps the filling, so the pages behind it
        // were placed by their own number and not by their position in the before-image.
        CHILD_CHECK(region_filled(c2, 50 * 4096, 51 * 4096, 0xEE));
        CHILD_CHECK(log_of(t).find("Pages Restored:\t\t 303\n") != std::string::npos);
        return 0;
    });
    CHILD_OK(r);
}

// Tells apart three outcomes: a chunk whose copies all took the data, one that no copy took, and
// one that only the mirror took. /dev/full is the Linux device that opens normally but fails a
// write with "no space left".
TEST(TrevaskRestore, PageCountsAsRestoredOnlyWhenACopyTookIt)
{
    trvtest::TempDir t;
    trvtest::ChildResult r = trvtest::run_in_child([&]() {
        engine_in(t);
        std::string dir = t.path();
        chunk_one(t, dir);
        /* Chunk 2 lives on a device that takes no byte; it has no mirror. */
        add_chunk(arc_chunk_table, 2, "/dev/full", 10, 0, 4096);
        /* Chunk 3's primary fails the same way; its mirror takes the pages. */
        add_chunk(arc_chunk_table, 3, "/dev/full", 10, 0, 4096);
        make_chunk_file(t.file("m3"), 10 * 4096);
        add_chunk(arc_mirror_table, 3, t.file("m3"), 10, 0, 4096);
        write_bytes(dir + "/chunk.2", cat({make_page(2, 0, 4096), make_page(2, 1, 4096), make_page(2, 2, 4096),
                                           make_page(2, 5, 4096)}));
        write_bytes(dir + "/chunk.3", cat({make_page(3, 2, 4096), make_page(3, 3, 4096)}));
        CHILD_CHECK_EQ(Restore_Pages(dir.c_str()), -1);
        Bytes m3 = read_bytes(t.file("m3"));
        CHILD_CHECK(region_is(m3, 2 * 4096, make_page(3, 2, 4096)));
        CHILD_CHECK(region_is(m3, 3 * 4096, make_page(3, 3, 4096)));
        std::string log = log_of(t);
        // 8192 bytes are two neighbouring 4 KB pages written with one call.
        CHILD_CHECK(log.find("ERROR: write(8192) error: ") != std::string::npos);
        /* The run of pages 1 and 2 failed whole, then page by page. */
        for (int p : {0, 1, 2, 5}) CHILD_CHECK(log.find(" chunk 2 page " + std::to_string(p) + "\n") != std::string::npos);
        // 3 pages of chunk 1 and the 2 that chunk 3's mirror took. The 4 pages of chunk 2 had no
        // copy to go to and are the ones not restored.
        CHILD_CHECK(log.find("STATUS: Pages Restored:\t\t 5\n") != std::string::npos);
        CHILD_CHECK(log.find("STATUS: Pages not restored:\t\t 4\n") != std::string::npos);
        return 0;
    });
    CHILD_OK(r);
    /* Chunk 3's mirror took every page, but its primary none: failed, named. */
    EXPECT_NE(r.out.find("Restoring chunk 3 Incomplete.\nUnable to write chunk 3 primary /dev/full: error "),
              std::string::npos)
        << r.out;
    // The two pages are counted as restored, yet the chunk must not be reported complete, because
    // its copies now differ.
    EXPECT_EQ(r.out.find("Restoring chunk 3 Complete."), std::string::npos) << r.out;
}

// For three flag bits of a storage space, runs first the clean-up and then a restore in the same
// child. Chunk 2 belongs to the flagged space and has neither a chunk file nor a before-image, so
// both runs can give 0 only if the chunk is passed over.
TEST(TrevaskRestore, StorageSpacesWithSkipFlagsAreLeftAlone)
{
    for (int32_t flag : {0x2000, 0x100000, 0x200000}) {
        trvtest::TempDir t;
        trvtest::ChildResult r = trvtest::run_in_child([&]() {
            engine_in(t, ARC_F_CLEANUP);
            std::string dir = t.path();
            chunk_one(t, dir);
            add_space(1, 0);
            // Another bit is set along with the flag, so the engine has to test the bit and not
            // compare the whole word.
            add_space(2, flag | 0x1);
            /* No before-image file for chunk 2: none is looked for. */
            add_chunk(arc_chunk_table, 2, t.file("c2"), 10, 0, 4096, 2);
            write_bytes(dir + "/keep", Bytes(1));
            CHILD_CHECK_EQ(Restore_Pages(dir.c_str()), 0);
            CHILD_CHECK(!trvtest::file_exists(dir + "/chunk.1"));
            /* And without -c the same chunk is not restored. */
            engine_in(t);
            chunk_one(t, dir);
            add_space(2, flag);
            add_chunk(arc_chunk_table, 2, t.file("c2"), 10, 0, 4096, 2);
            CHILD_CHECK_EQ(Restore_Pages(dir.c_str()), 0);
            CHILD_CHECK(!trvtest::file_exists(t.file("c2")));
            return 0;
        });
        CHILD_OK(r);
        // The clean-up prints nothing to standard output, so this is the text of the second run
        // alone, with chunk 1's 3 pages and no line about chunk 2.
        EXPECT_EQ(r.out, "Restoring chunk 1 Complete.\nPages Restored:\t\t 3\n") << flag;
    }
}

// The clean-up goes through the chunks by rising number and gives up at the first file it cannot
// remove, so later before-images stay. It does not need the chunk files themselves: path c is
// never created.
TEST(TrevaskRestore, CleanupRemovesInOrderAndStopsAtTheFirstFailure)
{
    trvtest::TempDir t;
    trvtest::ChildResult r = trvtest::run_in_child([&]() {
        engine_in(t, ARC_F_CLEANUP);
        std::string dir = t.path();
        chunk_one(t, dir);
        for (int16_t n = 2; n <= 4; n++) add_chunk(arc_chunk_table, n, t.file("c"), 10, 0, 4096);
        write_bytes(dir + "/chunk.2", Bytes(4096));
        mkdir((dir + "/chunk.3").c_str(), 0755); /* cannot be removed as a file */
        write_bytes(dir + "/chunk.4", Bytes(4096));
        CHILD_CHECK_EQ(Restore_Pages(dir.c_str()), -1);
        CHILD_CHECK(!trvtest::file_exists(dir + "/reserved_pages"));
        CHILD_CHECK(!trvtest::file_exists(dir + "/chunk.1"));
        CHILD_CHECK(!trvtest::file_exists(dir + "/chunk.2"));
        CHILD_CHECK(trvtest::file_exists(dir + "/chunk.4"));
        CHILD_CHECK(log_of(t).find("Pages Restored") == std::string::npos);
        return 0;
    });
    CHILD_OK(r);
    EXPECT_EQ(r.out.find("Restoring"), std::string::npos);
    // The message is matched letter for letter, including the backslash in front of the file name,
    // so a change of its wording in the engine has to be made here too.
    EXPECT_NE(r.err.find("\n\nUnable to removed file " + t.path() + "\\chunk.3 error 13\n"), std::string::npos)
        << r.err;
}

// Chunk 2 has a before-image but no chunk file. The restore ends there with -1 and writes no
// summary, even though chunk 1 comes earlier in the table, and it does not create the file of
// chunk 3 either.
TEST(TrevaskRestore, MissingBeforeImageOrChunkStopsTheRestore)
{
    trvtest::TempDir t;
    trvtest::ChildResult r = trvtest::run_in_child([&]() {
        engine_in(t);
        std::string dir = t.path();
        chunk_one(t, dir);
        add_chunk(arc_chunk_table, 2, t.file("absent"), 10, 0, 4096);
        add_chunk(arc_chunk_table, 3, t.file("c3"), 10, 0, 4096);
        write_bytes(dir + "/chunk.2", make_page(2, 0, 4096));
        CHILD_CHECK_EQ(Restore_Pages(dir.c_str()), -1);
        CHILD_CHECK(!trvtest::file_exists(t.file("c3")));
        CHILD_CHECK(log_of(t).find("Pages Restored") == std::string::npos);
        return 0;
    });
    CHILD_OK(r);
    EXPECT_NE(r.err.find("\n\nUnable to open chunk 2 " + t.file("absent") + ".\n"), std::string::npos) << r.err;
}

// First calls the conversion directly on four pages, then runs it through Restore_Pages. In the
// older header the first word holds the chunk in the bits from 20 up and the page number below
// them, and the word at 4, which held the chunk, takes the timestamp.
TEST(TrevaskRestore, OlderPageHeaderForFormatVersion12)
{
    trvtest::TempDir t;
    trvtest::ChildResult r = trvtest::run_in_child([&]() {
        engine_in(t);
        set_version(12);
        /* Flag 0x8 with 0x800: chunk in front of the word at 16. */
        Bytes a = make_page(2, 5, 4096);
        put16(&a[10], 0x0808);
        put32(&a[16], 7);
        Convert_Page_Header(a.data(), 2, 5, 1);
        // For chunk 2, page 5 this is 0x200005.
        CHILD_CHECK_EQ(get32(&a[0]), (2u << 20) + 5);
        CHILD_CHECK_EQ(get32(&a[4]), 0x51000005u);
        // Bit 0x800 has done its work and is taken out of the flags; 0x8 stays.
        CHILD_CHECK_EQ(get16(&a[10]), 0x0008);
        // The 7 at offset 16 is a page number as well and gets the page's own chunk in front:
        // 0x200007.
        CHILD_CHECK_EQ(get32(&a[16]), (2u << 20) + 7);
        /* Flag 0x1000 on pages 6 to 9: the chunk comes from the word at 20. */
        Bytes b = make_page(1, 7, 4096);
        put16(&b[10], 0x1000);
        put32(&b[16], 3);
        // The upper half is chunk 5, the lower half the value 9. The conversion moves the 5 in
        // front of the page number at 16, giving 0x500003, and leaves the 9 alone in this word.
        put32(&b[20], 0x00050009);
        Convert_Page_Header(b.data(), 1, 7, 1);
        CHILD_CHECK_EQ(get32(&b[16]), (5u << 20) + 3);
        CHILD_CHECK_EQ(get32(&b[20]), 9u);
        /* Elsewhere chunk 1. */
        Bytes c = make_page(1, 4, 4096);
        put16(&c[10], 0x1000);
        put32(&c[16], 3);
        put32(&c[20], 0x00050009);
        Convert_Page_Header(c.data(), 1, 4, 1);
        CHILD_CHECK_EQ(get32(&c[16]), (1u << 20) + 3);
        // On a page outside 6 to 9 the word at 20 is not split, so its upper half must survive.
        CHILD_CHECK_EQ(get32(&c[20]), 0x00050009u);
        /* A size code larger than the page is not believed. */
        Bytes d = make_page(2, 1, 4096);
        // The size code sits in the top five bits: 0xf800 is code 31, which would mean 4096 + 31 x
        // 2048 = 67584 bytes. A timestamp looked up by that size would be read far behind this 4
        // KB page.
        put16(&d[8], 0xf800);
        Convert_Page_Header(d.data(), 2, 1, 1);
        CHILD_CHECK_EQ(get32(&d[4]), 0x51000001u);

        /* Through the restore: version 12 converts, 13 writes as read. */
        for (int version : {12, 13}) {
            // The second round builds everything anew. make_chunk_file also refills c2 with 0xEE,
            // so the page converted for version 12 cannot be mistaken for the result of version
            // 13.
            engine_in(t);
            set_version(version);
            std::string dir = t.path();
            chunk_one(t, dir);
            make_chunk_file(t.file("c2"), 10 * 4096);
            add_chunk(arc_chunk_table, 2, t.file("c2"), 10, 0, 4096);
            Bytes p = make_page(2, 3, 4096);
            put16(&p[10], 0x0808);
            put32(&p[16], 7);
            write_bytes(dir + "/chunk.2", p);
            CHILD_CHECK_EQ(Restore_Pages(dir.c_str()), 0);
            Bytes c2 = read_bytes(t.file("c2"));
            if (version == 12) {
                CHILD_CHECK_EQ(get32(&c2[3 * 4096]), (2u << 20) + 3);
                CHILD_CHECK_EQ(get32(&c2[3 * 4096 + 16]), (2u << 20) + 7);
                CHILD_CHECK_EQ(get16(&c2[3 * 4096 + 10]), 0x0008);
            } else {
                CHILD_CHECK(region_is(c2, 3 * 4096, p));
            }
        }
        return 0;
    });
    CHILD_OK(r);
}

/* The older header's timestamp by the page's own size code: a code names
** 4,096 + 2,048 x code bytes, and is believed only when that is the page
** size being restored; any other code is refused (a warning) and the
** timestamp comes from the page's last four bytes, never from the middle of
** the page. */
TEST(TrevaskRestore, OlderPageHeaderTimestampOnlyFromTheRightSizeCode)
{
    trvtest::TempDir t;
    trvtest::ChildResult r = trvtest::run_in_child([&]() {
        struct Case {
            int32_t size; /* the page size restored */
            // Goes into the top five bits of the word at offset 8.
            uint16_t code;
            // Whether the log must name the code as not matching the page size.
            bool warned;
        };
        // The first four codes name their page's own size, such as 4096 + 2 x 2048 = 8192. The
        // others name a smaller or a larger one: code 5 means 14336 bytes, too little for a 16 KB
        // page and too much for a 12 KB page.
        const Case cases[] = {
            {4096, 0, false},  {8192, 2, false},  {12288, 4, false}, {16384, 6, false},
            {8192, 0, true},   {8192, 1, true},   {16384, 2, true},  {16384, 5, true},
            {4096, 1, true},   {4096, 31, true},  {8192, 3, true},   {12288, 5, true},
        };
        for (const Case &c : cases) {
            engine_in(t);
            set_version(12);
            // Convert_Page_Header is called directly here, without a chunk descriptor, so the size
            // to compare with has to be set by hand.
            arc_page_size = c.size;
            Bytes p = make_page(2, 4, c.size);
            // The low 11 bits get a 3, so the code has to be shifted out and not read as the whole
            // word: code 2 is stored as 0x1003.
            put16(&p[8], (uint16_t)(c.code << 11 | 3));
            Convert_Page_Header(p.data(), 2, 4, 1);
            // The pattern makes a wrong position visible: for an 8 KB page whose code says 4 KB,
            // the word in front of byte 4096 reads 0xC9C9C9C9.
            if (get32(&p[4]) != 0x51000004u) {
                fprintf(stderr, "size %d code %d: timestamp %#x\n", (int)c.size, (int)c.code, get32(&p[4]));
                return 1;
            }
            // The texts before and after the number keep code 3 from matching a message about code
            // 31.
            bool warned = log_of(t).find("size code " + std::to_string(c.code) + " (") != std::string::npos;
            if (warned != c.warned) {
                fprintf(stderr, "size %d code %d: warned %d\n", (int)c.size, (int)c.code, (int)warned);
                return 1;
            }
            // Several rows share a code. With the old log left in place, the warning for 16384
            // with code 5 could stand in for the one expected for 12288 with code 5.
            unlink(t.file("log").c_str());
        }

        /* Through the restore: an 8 KB page of an 8 KB chunk whose code says
        ** 4 KB lands with the timestamp of its own last four bytes. */
        engine_in(t);
        set_version(12);
        std::string dir = t.path();
        chunk_one(t, dir);
        make_chunk_file(t.file("c2"), 10 * 4096);
        // engine_in has left arc_page_size at 4096, so the 8192 in the warning below shows that
        // the restore goes by the page size of the chunk.
        add_chunk(arc_chunk_table, 2, t.file("c2"), 10, 0, 8192);
        Bytes p = make_page(2, 4, 8192);
        write_bytes(dir + "/chunk.2", p);
        CHILD_CHECK_EQ(Restore_Pages(dir.c_str()), 0);
        Bytes c2 = read_bytes(t.file("c2"));
        CHILD_CHECK_EQ(get32(&c2[4 * 4096]), (2u << 20) + 4);
        CHILD_CHECK_EQ(get32(&c2[4 * 4096 + 4]), 0x51000004u);
        CHILD_CHECK(log_of(t).find("Page 2_4: size code 0 (4096 bytes) is not the chunk's page size 8192.") !=
                    std::string::npos);
        return 0;
    });
    CHILD_OK(r);
}

/* Chunk 1's page 2: slot 1 the checkpoint record, then log-file entries. */
struct SlotPage {
    Bytes page = make_page(1, 2, 4096);
    int slots = 0;
    // Place of the next record. Records lie 64 bytes apart, more than the longest one used (48
    // bytes), so they do not overlap.
    int32_t next = 100;
    // Appends a slot and its record and returns the record's offset. The slot table grows
    // downwards from the timestamp: slot 1 is at 4088, slot 2 at 4084, each with a 16-bit offset
    // and then a 16-bit length. With off given, the slot points there and the automatic place does
    // not move.
    int add(int32_t len, int32_t id_at, int32_t id, int32_t off = -1)
    {
        if (off < 0) {
            off = next;
            next += 64;
        }
        slots++;
        put16(&page[4096 - 4 - 4 * slots], (uint16_t)off);
        put16(&page[4096 - 4 - 4 * slots + 2], (uint16_t)len);
        // A record that would run past the page gets its slot but no bytes, so an offset such as
        // 4090 (4090 + 32 = 4122) makes a bad slot without the helper itself writing outside the
        // vector.
        if (off >= 0 && off + 32 <= 4096) {
            // 32 bytes are filled whatever len says, so that for a shorter record the bytes just
            // behind it can be checked as well.
            for (int i = 0; i < 32; i++) page[off + i] = 0xAB;
            put32(&page[off + id_at], (uint32_t)id);
        }
        put16(&page[8], (uint16_t)slots);
        return off;
    }
};

// Log-file entries other than the kept log's lose three fields: the 16 bits at 2, the id, and the
// last word of the entry. That last word moves with the length: 32 - 4 = 28, and 28 - 4 = 24.
// Slots that are too short or point outside the page are passed over without ending the walk.
TEST(TrevaskRestore, LogFileEntriesOfChunkOneAreCleared)
{
    trvtest::TempDir t;
    trvtest::ChildResult r = trvtest::run_in_child([&]() {
        engine_in(t);
        arc_checkpoint.kept_logid = 42;
        SlotPage s;
        s.add(48, 0, 0);                     /* 1: checkpoint */
        int kept = s.add(32, 12, 42);        /* 2: the kept log */
        int other = s.add(32, 12, 41);       /* 3: cleared at 2, 12, 28 */
        int short28 = s.add(28, 12, 40);     /* 4: cleared at 2, 12, 24 */
        int too_short = s.add(20, 12, 39);   /* 5: too short for its fields */
        s.add(32, 12, 38, 4090);             /* 6: would run past the page */
        int last = s.add(8, 12, 37);         /* 7: the trailing slot */
        // Taken after the slots are filled in and before the conversion; the untouched records are
        // compared with it, and it is used again for the restore below.
        Bytes before = s.page;
        Convert_Reserve_Slots(s.page.data());
        const Bytes &p = s.page;
        CHILD_CHECK(memcmp(&p[kept], &before[kept], 32) == 0);
        CHILD_CHECK_EQ(get16(&p[other + 2]), 0);
        CHILD_CHECK_EQ(get32(&p[other + 12]), 0u);
        CHILD_CHECK_EQ(get32(&p[other + 28]), 0u);
        CHILD_CHECK_EQ(get32(&p[other + 24]), 0xABABABABu);
        CHILD_CHECK_EQ(get16(&p[short28 + 2]), 0);
        CHILD_CHECK_EQ(get32(&p[short28 + 12]), 0u);
        CHILD_CHECK_EQ(get32(&p[short28 + 24]), 0u);
        CHILD_CHECK_EQ(get32(&p[short28 + 28]), 0xABABABABu);
        CHILD_CHECK(memcmp(&p[too_short], &before[too_short], 32) == 0);
        CHILD_CHECK(memcmp(&p[last], &before[last], 32) == 0);
        // This range covers the target of the bad slot 6, the slot table (seven slots, from 4064
        // up) and the timestamp.
        CHILD_CHECK(memcmp(&p[4000], &before[4000], 96) == 0);

        /* Below format version 8 a 32-byte entry keeps its id at 16. */
        set_version(7);
        SlotPage o;
        o.add(48, 0, 0);
        // The only log-file entry here is also the last slot, and it is cleared all the same, so
        // being last does not by itself spare an entry.
        int old = o.add(32, 16, 41);
        Convert_Reserve_Slots(o.page.data());
        CHILD_CHECK_EQ(get32(&o.page[old + 16]), 0u);
        CHILD_CHECK_EQ(get32(&o.page[old + 28]), 0u);
        CHILD_CHECK_EQ(get32(&o.page[old + 12]), 0xABABABABu);

        /* A slot count past the page's room stops at the header. */
        SlotPage w;
        // 0x7ff is 2047 slots, which would take 8188 bytes, about twice the page. Walking down the
        // table unchecked would run through the header and out in front of the page.
        put16(&w.page[8], 0x7ff);
        Bytes wb = w.page;
        Convert_Reserve_Slots(w.page.data());
        CHILD_CHECK(memcmp(&w.page[0], &wb[0], 24) == 0);

        /* On a large page a record 32 KB and more into the page is found:
        ** the slot's record offset is unsigned. */
        {
            const int32_t size = 40960;
            // The slot table is found from the end of the page, so the engine has to know the
            // larger size before the call.
            arc_page_size = size;
            set_version(16);
            Bytes big = make_page(1, 2, size);
            put16(&big[8], 2);
            put16(&big[size - 4 - 4], 24);  /* slot 1: checkpoint */
            put16(&big[size - 4 - 4 + 2], 48);
            // As a signed 16-bit number 33000 would be -32536, and the record would be taken for
            // one outside the page.
            put16(&big[size - 4 - 8], 33000); /* slot 2: a log-file entry */
            put16(&big[size - 4 - 8 + 2], 32);
            put32(&big[33000 + 12], 41);
            put16(&big[33000 + 2], 0x7);
            Convert_Reserve_Slots(big.data());
            CHILD_CHECK_EQ(get32(&big[33000 + 12]), 0u);
            CHILD_CHECK_EQ(get16(&big[33000 + 2]), 0);
            arc_page_size = 4096;
        }

        /* Through the restore: chunk 1's pages 2 and 3, not other pages. */
        engine_in(t);
        // engine_in has zeroed the checkpoint, so the kept log has to be named again.
        arc_checkpoint.kept_logid = 42;
        std::string dir = t.path();
        chunk_one(t, dir);
        Bytes p3 = s.page;
        put32(&p3[0], 3);
        // Page 4 carries the same entries in their state before clearing, and must arrive
        // unchanged: the slots mean log files on the reserve pages only.
        Bytes p4 = before;
        put32(&p4[0], 4);
        // Replaces the chunk.1 that chunk_one wrote.
        write_bytes(dir + "/chunk.1", cat({before, p3, p4}));
        CHILD_CHECK_EQ(Restore_Pages(dir.c_str()), 0);
        Bytes c1 = read_bytes(t.file("c1"));
        CHILD_CHECK_EQ(get32(&c1[2 * 4096 + other + 12]), 0u);
        CHILD_CHECK_EQ(get32(&c1[3 * 4096 + other + 12]), 0u);
        CHILD_CHECK_EQ(get32(&c1[2 * 4096 + kept + 12]), 42u);
        CHILD_CHECK(region_is(c1, 4 * 4096, p4));
        return 0;
    });
    CHILD_OK(r);
}

// Fills chunks with 0xEE, clears three logs and checks that zeros cover exactly the log ranges, in
// the primary and in the mirror, each from its own offset. chunk_one is not used because chunk 1
// has to be larger here.
TEST(TrevaskRestore, LogsAreZeroedInUnitsOfTheirChunk)
{
    trvtest::TempDir t;
    trvtest::ChildResult r = trvtest::run_in_child([&]() {
        engine_in(t);
        /* Physical log: 200 pages of 4 KB chunk 1 from page 10 (more than one
        ** run). Logical logs 1 and 2 in the 8 KB chunk 2 and its mirror:
        ** first page and size count 4 KB units there too. */
        make_chunk_file(t.file("c1"), 300 * 4096);
        add_chunk(arc_chunk_table, 1, t.file("c1"), 300, 0, 4096);
        make_chunk_file(t.file("c2"), 2 * 4096 + 120 * 8192);
        make_chunk_file(t.file("m2"), 120 * 8192);
        add_chunk(arc_chunk_table, 2, t.file("c2"), 240, 2, 8192);
        add_chunk(arc_mirror_table, 2, t.file("m2"), 240, 0, 8192);
        arc_checkpoint.plog_chunk = 1;
        arc_checkpoint.plog_page = 10;
        arc_checkpoint.plog_size = 200;
        // 140 units are 70 pages of 8 KB. Log 2 starts at unit 160, page 80, and its 40 units end
        // at page 100. Pages 70 to 79 between them belong to no log and keep the filling in c2.
        add_log(1, 2, 0, 140);
        add_log(2, 2, 160, 40);
        CHILD_CHECK_EQ(Clear_Recovery_logs(), 0);
        Bytes c1 = read_bytes(t.file("c1")), c2 = read_bytes(t.file("c2")), m2 = read_bytes(t.file("m2"));
        CHILD_CHECK(region_filled(c1, 0, 10 * 4096, 0xEE));
        CHILD_CHECK(region_filled(c1, 10 * 4096, 210 * 4096, 0));
        CHILD_CHECK(region_filled(c1, 210 * 4096, 300 * 4096, 0xEE));
        CHILD_CHECK(region_filled(c2, 0, 2 * 4096, 0xEE));
        CHILD_CHECK(region_filled(c2, 2 * 4096, 2 * 4096 + 70 * 8192, 0));
        // If the size were taken as 140 pages of 8 KB, the zeros would run on into this gap.
        CHILD_CHECK(region_filled(c2, 2 * 4096 + 70 * 8192, 2 * 4096 + 80 * 8192, 0xEE));
        CHILD_CHECK(region_filled(c2, 2 * 4096 + 80 * 8192, 2 * 4096 + 100 * 8192, 0));
        CHILD_CHECK(region_filled(c2, 2 * 4096 + 100 * 8192, c2.size(), 0xEE));
        CHILD_CHECK(region_filled(m2, 0, 70 * 8192, 0));
        CHILD_CHECK(region_filled(m2, 80 * 8192, 100 * 8192, 0));
        CHILD_CHECK(region_filled(m2, 100 * 8192, m2.size(), 0xEE));
        std::string log = log_of(t);
        CHILD_CHECK(log.find("STATUS: Physical log cleared\n") != std::string::npos);
        CHILD_CHECK(log.find("STATUS: Logical log 1 cleared\n") != std::string::npos);
        CHILD_CHECK(log.find("STATUS: Logical log 2 cleared\n") != std::string::npos);
        return 0;
    });
    CHILD_OK(r);
    EXPECT_EQ(r.out, "Physical log cleared\nLogical log 1 cleared\nLogical log 2 cleared\n");
}

// Starts from a physical log that can be cleared, lets the case spoil one thing, and checks the
// result and the logged error. A log whose place cannot be found or lies outside its chunk gives
// -1; a write that fails gives -2.
TEST(TrevaskRestore, LogClearingFailures)
{
    struct Case {
        const char *what;
        // Runs in the child after the valid tables are filled in, so it can override them or add
        // to them.
        std::function<void(const trvtest::TempDir &)> setup;
        const char *error;
        int result;
    };
    const std::vector<Case> cases = {
        {"physical log without a chunk", [](const trvtest::TempDir &) { arc_checkpoint.plog_chunk = 9; },
         "ERROR: Unable to open physical log 9.\n", -1},
        {"logical log without a chunk", [](const trvtest::TempDir &) { add_log(3, 7, 0, 4); },
         "ERROR: Unable to open logical log 3.\n", -1},
        {"log past its chunk's end", [](const trvtest::TempDir &) { add_log(4, 1, 60, 5); },
         "ERROR: Log pages 60 to 64 lie outside chunk 1 of 64 pages\n", -1},
        {"log on a chunk that takes nothing",
         [](const trvtest::TempDir &) {
             add_chunk(arc_chunk_table, 5, "/dev/full", 10, 0, 4096);
             add_log(5, 5, 0, 4);
         },
         "ERROR: write(16384) error: ", -2},
    };
    for (const Case &c : cases) {
        trvtest::TempDir t;
        trvtest::ChildResult r = trvtest::run_in_child([&]() {
            engine_in(t);
            make_chunk_file(t.file("c1"), 64 * 4096);
            add_chunk(arc_chunk_table, 1, t.file("c1"), 64, 0, 4096);
            arc_checkpoint.plog_chunk = 1;
            arc_checkpoint.plog_page = 2;
            arc_checkpoint.plog_size = 4;
            // Has to come after the plog fields above, since the first case overwrites plog_chunk.
            c.setup(t);
            CHILD_CHECK_EQ(Clear_Recovery_logs(), c.result);
            std::string log = log_of(t);
            if (log.find(c.error) == std::string::npos) {
                fprintf(stderr, "%s", log.c_str());
                return 1;
            }
            return 0;
        });
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    }
    /* A mirror that takes the zeros is not enough: the copies would differ.
    ** The mirror is cleared all the same, and the failing copy named. */
    trvtest::TempDir t;
    trvtest::ChildResult r = trvtest::run_in_child([&]() {
        engine_in(t);
        add_chunk(arc_chunk_table, 1, "/dev/full", 64, 0, 4096);
        make_chunk_file(t.file("m1"), 64 * 4096);
        add_chunk(arc_mirror_table, 1, t.file("m1"), 64, 0, 4096);
        arc_checkpoint.plog_chunk = 1;
        arc_checkpoint.plog_page = 2;
        arc_checkpoint.plog_size = 4;
        CHILD_CHECK_EQ(Clear_Recovery_logs(), -2);
        // The physical log is pages 2 to 5, so the zeros end in front of page 6.
        CHILD_CHECK(region_filled(read_bytes(t.file("m1")), 2 * 4096, 6 * 4096, 0));
        CHILD_CHECK(log_of(t).find("ERROR: Unable to write chunk 1 primary /dev/full: error ") != std::string::npos);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Unable to write chunk 1 primary /dev/full: error "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Physical log cleared"), std::string::npos) << r.out;
}

// Calls the reserve-page step alone, with no chunk in the tables, on files it has to turn down
// with -1. The last part leaves the file out altogether.
TEST(TrevaskRestore, ReservePageFileMustStartWithPageZeroAndEndOnAPage)
{
    struct Case {
        const char *what;
        Bytes content;
        const char *error;
    };
    Bytes partial = make_page(1, 0, 4096);
    // Page zero is whole and valid, so the error can only come from the 100 bytes behind it.
    partial.resize(4096 + 100, 1);
    const std::vector<Case> cases = {
        {"empty", {}, "Page Zero not found)"},
        {"short", Bytes(4000, 0), "Page Zero not found)"},
        {"another page first", make_page(2, 5, 4096), "Page Zero not found)"},
        {"partial page at the end", partial, "ERROR: Partial reserve page found 100 bytes\n"},
    };
    for (const Case &c : cases) {
        trvtest::TempDir t;
        trvtest::ChildResult r = trvtest::run_in_child([&]() {
            engine_in(t);
            write_bytes(t.file("reserved_pages"), c.content);
            // The expected text is a literal for each row; on a mismatch the child prints its
            // whole log to standard error, which the parent shows with the row's name.
            CHILD_CHECK_EQ(Process_Reserve_Pages(t.path().c_str()), -1);
            std::string log = log_of(t);
            if (log.find(c.error) == std::string::npos) {
                fprintf(stderr, "%s", log.c_str());
                return 1;
            }
            return 0;
        });
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    }
    trvtest::TempDir t;
    trvtest::ChildResult r = trvtest::run_in_child([&]() {
        engine_in(t);
        CHILD_CHECK_EQ(Process_Reserve_Pages(t.path().c_str()), -1);
        CHILD_CHECK(log_of(t).find("ERROR: Unable to open " + t.path() + "\\reserved_pages error 2\n") !=
                    std::string::npos);
        return 0;
    });
    CHILD_OK(r);
}

} // namespace
