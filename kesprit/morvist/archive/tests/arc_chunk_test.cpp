/* Tests of the chunk page bitmaps: records on disk, the bounded in-memory
** set and its eviction, marking and testing pages, damaged files, and the
** restore-point mode that makes nothing. */
#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_chunk.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/tests/engine_test_util.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Starts the engine inside the test's temporary directory and returns 0 when arc_init yields a
// session. The log path is set first so that messages land in the file log_of reads, and lrus,
// which bounds how many chunk maps stay in memory, is set before arc_init runs. arc_flags is
// cleared here, so a test that needs a flag sets it after this call.
int engine_in(const trvtest::TempDir &t, int32_t lrus = 50)
{
    msg_set_log_path(t.file("log").c_str());
    arc_config_defaults();
    strcpy(arc_config.storage_dir, t.path().c_str());
    arc_config.chunk_lrus = lrus;
    arc_flags = 0;
    return arc_init(0) != nullptr ? 0 : 1;
}

// Builds a descriptor whose size counts 4096-byte units whatever the pagesize: a chunk of 64
// accepts page numbers 0 to 63 even with 8192-byte pages.
chunk_desc_t desc(int16_t num, int32_t size, uint16_t pagesize = 4096, const char *path = "/dev/chunk")
{
    chunk_desc_t d;
    // Clears padding and the unused tail of path as well, because NewChunkRecordOnDisk compares
    // the whole struct with the file by memcmp.
    memset(&d, 0, sizeof d);
    d.chknum = num;
    d.size = size;
    d.pagesize = pagesize;
    d.dbsnum = 1;
    snprintf(d.path, sizeof d.path, "%s", path);
    return d;
}

/* Creates chunk maps while descriptors are being loaded, as the reserve
** pages do. */
int create(std::initializer_list<chunk_desc_t> ds)
{
    arc_desc_loading = 1;
    for (const chunk_desc_t &d : ds)
        if (arc_chunk_update(&d, arc_session) != 0) return 1;
    // With the flag down again, marking a page of an unknown chunk gives -2 instead of creating a
    // map for it.
    arc_desc_loading = 0;
    return 0;
}

std::string map_file(const trvtest::TempDir &t, int n) { return trvtest::read_file(t.file("CHUNK_BM/c" + std::to_string(n))); }

// Reads four bytes in host byte order; memcpy avoids an unaligned access. The caller must make
// sure that at + 4 does not pass the end of s.
uint32_t u32_at(const std::string &s, size_t at)
{
    uint32_t v;
    memcpy(&v, s.data() + at, 4);
    return v;
}

std::string log_of(const trvtest::TempDir &t) { return trvtest::read_file(t.file("log")); }

TEST(ChunkMaps, NewChunkRecordOnDisk)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t), 0);
        CHILD_CHECK(trvtest::file_exists(t.file("CHUNK_BM")));
        CHILD_CHECK_EQ(create({desc(4, 8)}), 0);
        std::string f = map_file(t, 4);
        // The bitmap length B is size / 8 + 1, so 8 pages give 2 bytes. The file is 351 + B bytes:
        // 344 before the bitmap, B of bitmap and 7 zero bytes after it.
        CHILD_CHECK_EQ(f.size(), (size_t)353); /* 8 pages: B = 2 */
        chunk_desc_t d = desc(4, 8);
        CHILD_CHECK_EQ(memcmp(f.data(), &d, sizeof d), 0);
        CHILD_CHECK_EQ(u32_at(f, 304), 2u);
        CHILD_CHECK_EQ(u32_at(f, 308), 0u);     /* load stamp */
        CHILD_CHECK_EQ(u32_at(f, 312), 0u);     /* writes before this one */
        CHILD_CHECK_EQ(u32_at(f, 316), 1u);     /* released once */
        CHILD_CHECK_EQ(u32_at(f, 324), 0xffffffffu);
        CHILD_CHECK_EQ(f.substr(328, 16), std::string(16, '|'));
        CHILD_CHECK_EQ(f.substr(344), std::string(9, '\0'));
        CHILD_CHECK(arc_chunk_is_open(4));
        CHILD_CHECK_EQ(arc_session->max_chunk, 4);
        CHILD_CHECK_EQ(arc_chunk_maps_loaded(), 0); /* written out and released */
        return 0;
    });
}

TEST(ChunkMaps, RestorePointModeMakesNothing)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t), 0);
        // Set only after engine_in, which clears arc_flags.
        arc_flags = ARC_F_RESTORE_POINT;
        // Without these debug flags the absence of the Exit line would prove little. With the
        // Enter line logged and no Exit line, the log shows that the update returned early, though
        // its result is still 0.
        debug_set_flags(DBG_MEDIUM | DBG_CHUNK);
        chunk_desc_t d = desc(3, 8);
        CHILD_CHECK_EQ(arc_chunk_update(&d, arc_session), 0);
        CHILD_CHECK(!trvtest::file_exists(t.file("CHUNK_BM/c3")));
        CHILD_CHECK(!arc_chunk_is_open(3));
        std::string log = log_of(t);
        CHILD_CHECK(log.find("Enter arc_chunk_update(chunknumber = 3)") != std::string::npos);
        CHILD_CHECK(log.find("Exit arc_chunk_update") == std::string::npos);
        return 0;
    });
}

// The victim is chosen by load order, not by last use. The maps are loaded as 2, 1, 3, and chunk 2
// is evicted even though marking page 10 made it the most recently used.
TEST(ChunkMaps, LoadingPastTheCapacityEvictsTheFirstLoaded)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t, 3), 0);
        CHILD_CHECK_EQ(create({desc(1, 64), desc(2, 64), desc(3, 64), desc(4, 64)}), 0);
        for (int c : {2, 1, 3}) CHILD_CHECK_EQ(arc_getmap(c, arc_session), 0);
        CHILD_CHECK_EQ(arc_mark_page(2, 10), 0);
        CHILD_CHECK_EQ(arc_chunk_maps_loaded(), 3);
        /* The fourth load writes out and frees chunk 2, loaded first. */
        CHILD_CHECK_EQ(arc_getmap(4, arc_session), 0);
        CHILD_CHECK_EQ(arc_chunk_maps_loaded(), 3);
        CHILD_CHECK(arc_chunk_map(2) == nullptr);
        CHILD_CHECK(arc_chunk_map(1) != nullptr && arc_chunk_map(3) != nullptr && arc_chunk_map(4) != nullptr);
        std::string f = map_file(t, 2);
        // Page 10 is bit 10 % 8 = 2 of byte 10 / 8 = 1, hence mask 0x04 in the second byte of the
        // bitmap that starts at 344.
        CHILD_CHECK(f[344 + 1] & 0x04); /* page 10 persisted */
        // Released once when it was created and once more by the eviction.
        CHILD_CHECK_EQ(u32_at(f, 316), 2u);
        /* Loading it again evicts chunk 1 and finds the mark. */
        int32_t page = 10, len = 1;
        // arc_test_pages loads a map that is not in memory by itself. The load order is now 1, 3,
        // 4, so chunk 1 has to go, and this second read of chunk 2 brings its count of reads to 2.
        CHILD_CHECK_EQ(arc_test_pages(2, &page, &len), 0);
        CHILD_CHECK(arc_chunk_map(1) == nullptr);
        CHILD_CHECK_EQ(arc_chunk_map(2)->reads, 2u);
        CHILD_CHECK_EQ(arc_chunk_maps_loaded(), 3);
        return 0;
    });
}

// A map that cannot be written out must stay in memory, or its marks would be lost. The load that
// needed its slot fails with -1 instead, and the count stays at the capacity of 3.
TEST(ChunkMaps, FailedEvictionFailsTheLoadAndKeepsTheVictim)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t, 3), 0);
        CHILD_CHECK_EQ(create({desc(1, 16), desc(2, 16), desc(3, 16), desc(4, 16)}), 0);
        for (int c : {1, 2, 3}) CHILD_CHECK_EQ(arc_getmap(c, arc_session), 0);
        /* Chunk 1's file becomes a directory: its write fails, even for root. */
        unlink(t.file("CHUNK_BM/c1").c_str());
        mkdir(t.file("CHUNK_BM/c1").c_str(), 0755);
        CHILD_CHECK_EQ(arc_getmap(4, arc_session), -1);
        CHILD_CHECK(arc_chunk_map(1) != nullptr);
        CHILD_CHECK(arc_chunk_map(4) == nullptr);
        CHILD_CHECK_EQ(arc_chunk_maps_loaded(), 3);
        // Releasing chunk 1 directly runs into the same failing write and reports it to the
        // caller.
        CHILD_CHECK_EQ(arc_putmap(1, arc_session), -1);
        std::string log = log_of(t);
        CHILD_CHECK(log.find("ERROR: Error writing out chunk (1)") != std::string::npos);
        CHILD_CHECK(log.find("ERROR: Error writing out chunk information.") != std::string::npos);
        return 0;
    });
}

// The bitmap has one bit per 4096 bytes, so marking an 8192-byte page at 10 sets bits 10 and 11.
// Marking 11 afterwards gives -10 because that bit is already set. A page outside 0 to 63 gives
// -1, and a chunk that is not open gives -2.
TEST(ChunkMaps, MarkingPagesOfLargerPages)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t), 0);
        CHILD_CHECK_EQ(create({desc(2, 64, 8192)}), 0);
        CHILD_CHECK_EQ(arc_mark_page(2, 10), 0);
        const uint8_t *bits = arc_chunk_bits(arc_chunk_map(2));
        CHILD_CHECK(arc_bit_test(bits, 10) && arc_bit_test(bits, 11) && !arc_bit_test(bits, 12));
        CHILD_CHECK_EQ(arc_mark_page(2, 11), -10);
        CHILD_CHECK_EQ(arc_mark_page(2, 64), -1);
        CHILD_CHECK_EQ(arc_mark_page(2, -1), -1);
        CHILD_CHECK_EQ(arc_mark_page(0, 1), -2);
        /* The last page of a chunk never marks past the bitmap. */
        CHILD_CHECK_EQ(create({desc(3, 2, 32768)}), 0);
        CHILD_CHECK_EQ(arc_mark_page(3, 1), 0);
        // A 32768-byte page spans 8 bits, so a mark at 1 would cover bits 1 to 8. The bitmap for
        // size 2 is one byte (2 / 8 + 1), so the mark stops at bit 7: byte 0 becomes 0xfe and byte
        // 1 stays zero.
        CHILD_CHECK_EQ(arc_chunk_bits(arc_chunk_map(3))[0], 0xfe);
        CHILD_CHECK_EQ(arc_chunk_bits(arc_chunk_map(3))[1], 0);
        /* In pipe mode a page seen again is marked again without complaint. */
        arc_config.pipe_flags = 1;
        CHILD_CHECK_EQ(arc_mark_page(2, 10), 0);
        return 0;
    });
}

// arc_test_pages walks a run and reports through its arguments where it stopped: page is the page
// that failed, and len is how many pages of the run lie beyond it.
TEST(ChunkMaps, TestingRunsOfPages)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t), 0);
        CHILD_CHECK_EQ(create({desc(5, 200)}), 0);
        for (int p : {100, 101, 103, 104}) CHILD_CHECK_EQ(arc_mark_page(5, p), 0);
        int32_t page = 100, len = 5;
        // Pages 100 and 101 are marked and 102 is not, so the result is -5 with page 102. Of the 5
        // pages, 103 and 104 remain.
        CHILD_CHECK_EQ(arc_test_pages(5, &page, &len), -5);
        CHILD_CHECK_EQ(page, 102);
        CHILD_CHECK_EQ(len, 2);
        // Resuming after a miss means starting at the failed page plus one with the len left over.
        // On success page ends one past the run and len is 0.
        page = 103, len = 2;
        CHILD_CHECK_EQ(arc_test_pages(5, &page, &len), 0);
        CHILD_CHECK_EQ(page, 105);
        CHILD_CHECK_EQ(len, 0);
        page = 199, len = 3;
        arc_mark_page(5, 199);
        // Page 199 passes and 200 is outside the chunk, which gives -4 rather than -5. One page of
        // the three, 201, is left.
        CHILD_CHECK_EQ(arc_test_pages(5, &page, &len), -4);
        CHILD_CHECK_EQ(page, 200);
        CHILD_CHECK_EQ(len, 1);
        page = 104;
        CHILD_CHECK_EQ(arc_test_pages(5, &page, nullptr), 0); /* no run length: one page */
        page = 1, len = 4;
        CHILD_CHECK_EQ(arc_test_pages(6, &page, &len), -2);
        // For a chunk that is not open the whole run is given up at once, so there is nothing to
        // resume.
        CHILD_CHECK_EQ(len, 0);
        std::string log = log_of(t);
        CHILD_CHECK(log.find("ERROR: Page offset 200 larger than chunk 200") != std::string::npos);
        CHILD_CHECK(log.find("ERROR: chunk number 6 not open") != std::string::npos);
        CHILD_CHECK(log.find("ERROR: Skipping 4 pages starting at 1") != std::string::npos);
        return 0;
    });
}

// A descriptor for a known chunk replaces the path but can only raise the size. Going from 100 to
// 20 pages keeps size 100 and 13 bytes of bitmap (100 / 8 + 1), so the mark on page 90 stays
// inside it; growing to 1000 gives 126 bytes.
TEST(ChunkMaps, ReallocNeverShrinksAndKeepsTheBitmap)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t), 0);
        CHILD_CHECK_EQ(create({desc(2, 100, 4096, "/old")}), 0);
        CHILD_CHECK_EQ(arc_mark_page(2, 90), 0);
        CHILD_CHECK_EQ(create({desc(2, 20, 4096, "/new")}), 0);
        arc_chunk_map_t *m = arc_chunk_map(2);
        CHILD_CHECK(m != nullptr);
        CHILD_CHECK_EQ(m->desc.size, 100);
        CHILD_CHECK_EQ(m->nbytes, 13u);
        CHILD_CHECK_EQ(std::string(m->desc.path), "/new");
        CHILD_CHECK(arc_bit_test(arc_chunk_bits(m), 90));
        /* Growing keeps the marks too. */
        CHILD_CHECK_EQ(create({desc(2, 1000)}), 0);
        m = arc_chunk_map(2);
        CHILD_CHECK_EQ(m->nbytes, 126u);
        CHILD_CHECK(arc_bit_test(arc_chunk_bits(m), 90));
        CHILD_CHECK_EQ(map_file(t, 2).size(), (size_t)(351 + 126));
        return 0;
    });
}

TEST(ChunkMaps, AutomaticInitializationOfAnUnknownChunk)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t), 0);
        CHILD_CHECK_EQ(arc_mark_page(7, 5), -2); /* not while descriptors are not loading */
        arc_desc_loading = 1;
        CHILD_CHECK_EQ(arc_mark_page(7, 5), 0);
        arc_desc_loading = 0;
        arc_chunk_map_t *m = arc_chunk_map(7);
        CHILD_CHECK(m != nullptr);
        // The size is just enough to hold the page being marked: 5 + 1.
        CHILD_CHECK_EQ(m->desc.size, 6);
        CHILD_CHECK_EQ(m->desc.offset, -1);
        CHILD_CHECK_EQ(std::string(m->desc.path), ARC_CHUNK_AUTO_PATH);
        // A map made this way can hold marks, but the chunk does not count as open until a real
        // descriptor arrives.
        CHILD_CHECK(!arc_chunk_is_open(7));
        /* A later descriptor takes the map over. */
        CHILD_CHECK_EQ(create({desc(7, 50, 4096, "/real")}), 0);
        CHILD_CHECK(arc_chunk_is_open(7));
        m = arc_chunk_map(7);
        CHILD_CHECK_EQ(std::string(m->desc.path), "/real");
        CHILD_CHECK(arc_bit_test(arc_chunk_bits(m), 5));
        return 0;
    });
}

// Each case breaks one property of a valid 360-byte file for 64 pages (351 + 9): its length, its
// chunk number, or a bitmap length that should be 9. The load must fail with -1 and leave no map
// behind.
TEST(ChunkMaps, DamagedMapFilesAreRefused)
{
    struct Case {
        const char *name;
        std::function<void(std::string &)> spoil;
    } cases[] = {
        {"short", [](std::string &f) { f.resize(300); }},
        {"bitmap cut", [](std::string &f) { f.resize(f.size() - 3); }},
        {"other chunk", [](std::string &f) { f[4] = 9; }},
        {"bitmap too small", [](std::string &f) { f[304] = 1; }},
        {"huge bitmap", [](std::string &f) { memset(&f[304], 0x7f, 4); }},
    };
    for (const Case &c : cases) {
        trvtest::TempDir t;
        RUN_CHILD([&] {
            CHILD_CHECK_EQ(engine_in(t), 0);
            // create leaves the map written out and released, so the arc_getmap below has to read
            // the damaged file and cannot be answered from memory.
            CHILD_CHECK_EQ(create({desc(3, 64)}), 0);
            std::string f = map_file(t, 3);
            c.spoil(f);
            trvtest::write_file(t.file("CHUNK_BM/c3"), f);
            CHILD_CHECK_EQ(arc_getmap(3, arc_session), -1);
            CHILD_CHECK(arc_chunk_map(3) == nullptr);
            CHILD_CHECK_EQ(arc_chunk_maps_loaded(), 0);
            CHILD_CHECK(log_of(t).find("ERROR: Error reading chunk information.") != std::string::npos);
            return 0;
        });
    }
}

TEST(ChunkMaps, SetupNeedsAWorkingDirectory)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t), 0);
        // Done after engine_in, which resets the configuration to its defaults.
        arc_config.work_dir[0] = '\0';
        chunk_desc_t d = desc(2, 8);
        arc_desc_loading = 1;
        CHILD_CHECK_EQ(arc_chunk_setup(&d), -1);
        CHILD_CHECK(!arc_chunk_is_open(2));
        CHILD_CHECK(log_of(t).find("ERROR:  Invalid base path") != std::string::npos);
        return 0;
    });
}

// arc_chunk_sync writes the maps but keeps them loaded, while arc_chunk_close releases them and
// ends the session.
TEST(ChunkMaps, SyncWritesAndCloseReleasesEverything)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t), 0);
        CHILD_CHECK_EQ(create({desc(1, 16), desc(2, 16)}), 0);
        CHILD_CHECK_EQ(arc_mark_page(1, 3), 0);
        CHILD_CHECK_EQ(arc_mark_page(2, 4), 0);
        CHILD_CHECK_EQ(arc_chunk_sync(arc_session), 0);
        // Page 3 is bit 3 of the first bitmap byte, 0x08; page 4 of chunk 2 is 0x10.
        CHILD_CHECK(map_file(t, 1)[344] & 0x08);
        CHILD_CHECK(map_file(t, 2)[344] & 0x10);
        CHILD_CHECK(arc_chunk_map(1) != nullptr);
        arc_chunk_profile(arc_session);
        // The file name carries the process id, so getpid has to be called in the same process
        // that wrote the profile.
        std::string prof = trvtest::read_file(t.file("INFO/profile." + std::to_string(getpid())));
        char first[64];
        snprintf(first, sizeof first, "%-40s%8.0f\n", "Total pages processed", 0.0);
        // rfind from position 0 matches only at the start, so the total must be the first line. It
        // is zero although two pages were marked, as arc_mark_page by itself does not add to it.
        CHILD_CHECK(prof.rfind(first, 0) == 0);
        CHILD_CHECK(prof.find("Pages with pg_flags = 0") != std::string::npos);
        CHILD_CHECK(prof.find("Chunk   1\tWrites ") != std::string::npos);
        arc_chunk_close();
        CHILD_CHECK(arc_session == nullptr);
        CHILD_CHECK(arc_chunk_map(1) == nullptr);
        CHILD_CHECK_EQ(arc_chunk_maps_loaded(), 0);
        arc_chunk_close(); /* without a session: nothing to do */
        return 0;
    });
}

} // namespace
