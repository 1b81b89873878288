/* Tests of the tape control pages: a storage space's saved archive control
** pages loaded back into the descriptor tables and the chunk maps. */
#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_chunk.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/arc_reader.h"
#include "kesprit/morvist/tests/engine_test_util.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// Builds tape control pages in memory, saves them as the file of one storage space, and checks
// what the archive reader makes of them. The record builders produce fixed-size byte images,
// control_page puts them into slots, and save_run writes the pages out. Each test first starts the
// engine on its own temporary directory, because the reader takes its directory from the global
// configuration. The results are then read from global state: the descriptor tables, the session
// counters and the message log.
typedef std::vector<uint8_t> Bytes;

// Returns 0 on success, so that callers can compare it with CHILD_CHECK_EQ. The settings are made
// before arc_init runs.
int engine_in(const trvtest::TempDir &t)
{
    msg_set_log_path(t.file("log").c_str());
    arc_config_defaults();
    strcpy(arc_config.storage_dir, t.path().c_str());
    arc_flags = 0;
    arc_page_size = 4096;
    return arc_init(0) != nullptr ? 0 : 1;
}

// The log id sits at offset 8 and the position at 12; the first test expects them back as
// logpos[0] and logpos[1] of the space's descriptor.
Bytes recovery(uint32_t logid, uint32_t pos)
{
    Bytes r(16, 0);
    pg_st32(r.data(), 0, 0xaaaa);
    pg_st32(r.data(), 4, 0xbbbb);
    pg_st32(r.data(), 8, logid);
    pg_st32(r.data(), 12, pos);
    return r;
}

Bytes dbspace(int32_t num, int32_t flags)
{
    Bytes r(288, 0);
    pg_st32(r.data(), 0, (uint32_t)num);
    pg_st32(r.data(), 4, (uint32_t)flags);
    pg_st32(r.data(), 28, 4096);
    memcpy(r.data() + 128, "space", 5);
    return r;
}

// The zero fill terminates the path, since only its characters are copied in at offset 42.
Bytes chunk(int16_t num, const char *path, int32_t size = 32)
{
    Bytes r(304, 0);
    pg_st16(r.data(), 4, (uint16_t)num);
    pg_st32(r.data(), 8, (uint32_t)size);
    pg_st16(r.data(), 36, 4096);
    memcpy(r.data() + 42, path, strlen(path));
    return r;
}

// Slots count from 1 in list order, so with a recovery record and a space record in front, the
// first chunk is slot 3.
Bytes control_page(uint16_t flags, std::initializer_list<Bytes> records)
{
    Bytes p(4096, 0);
    arc_pg_init(p.data(), 4096, 0, 1, flags);
    for (const Bytes &r : records) EXPECT_GT(arc_pg_add_slot(p.data(), 4096, r.data(), (int32_t)r.size()), 0);
    return p;
}

// The space number ends the file name, and the tests pass the same number to
// arc_process_tape_control.
void save_run(const trvtest::TempDir &t, int32_t space, std::initializer_list<Bytes> pages)
{
    std::string all;
    for (const Bytes &p : pages) all.append(p.begin(), p.end());
    trvtest::write_file(t.file("SAVE/AC.4010." + std::to_string(space)), all);
}

std::string log_of(const trvtest::TempDir &t) { return trvtest::read_file(t.file("log")); }

TEST(TapeControl, MirroredSpaceAlternatesPrimaryAndMirror)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t), 0);
        debug_set_flags(DBG_LOW | DBG_PAGE);
        // Flag 0x2 marks the space as mirrored, so chunk records come in pairs with the same
        // number: the first 5 goes to the primary table, the second to the mirror table.
        save_run(t, 3, {control_page(0x4010, {recovery(41, 0x2018), dbspace(3, 0x2), chunk(5, "/p5"), chunk(5, "/m5"),
                                              chunk(6, "/p6"), chunk(6, "/m6")})});
        CHILD_CHECK_EQ(arc_process_tape_control(3), 0);
        CHILD_CHECK(arc_chunk_table[5] && arc_mirror_table[5] && arc_chunk_table[6] && arc_mirror_table[6]);
        CHILD_CHECK_EQ(std::string(arc_chunk_table[5]->path), "/p5");
        CHILD_CHECK_EQ(std::string(arc_mirror_table[5]->path), "/m5");
        CHILD_CHECK_EQ(std::string(arc_chunk_table[6]->path), "/p6");
        CHILD_CHECK_EQ(std::string(arc_mirror_table[6]->path), "/m6");
        /* Primary chunks get their maps; the recovery bytes land at offset 36. */
        CHILD_CHECK(arc_chunk_is_open(5) && arc_chunk_is_open(6));
        CHILD_CHECK(trvtest::file_exists(t.file("CHUNK_BM/c6")));
        const dbspace_desc_t *d = arc_dbspace_table[3];
        CHILD_CHECK(d != nullptr);
        CHILD_CHECK_EQ(d->logpos[0], 41);
        // 0x2018 is 8216 in decimal, the position the log line below must show.
        CHILD_CHECK_EQ(d->logpos[1], 0x2018);
        CHILD_CHECK_EQ(memcmp((const uint8_t *)d + 36, recovery(41, 0x2018).data(), 16), 0);
        CHILD_CHECK_EQ(memcmp(arc_tcp_recovery, recovery(41, 0x2018).data(), 16), 0);
        CHILD_CHECK(arc_session->cur_dbspace == d);
        CHILD_CHECK_EQ(arc_session->max_dbspace, 3);
        CHILD_CHECK_EQ(arc_session->dbspaces_read, 1);
        // Stays at 1 although the page holds four chunk records, so this counter doesn't count
        // records.
        CHILD_CHECK_EQ(arc_session->chunks_read, 1);
        CHILD_CHECK_EQ(arc_desc_loading, 0u);
        std::string log = log_of(t);
        CHILD_CHECK(log.find("dbspace 3 archive recovery info updated logid 41 pos 8216 ") != std::string::npos);
        CHILD_CHECK(log.find("ERROR") == std::string::npos);
        return 0;
    });
}

TEST(TapeControl, ContinuedPagesAreAllRead)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t), 0);
        // Pages with more to follow carry 0x4050 and the last one 0x4010; they differ in bit 0x40.
        // Later pages start straight with chunks and still belong to space 4.
        save_run(t, 4, {control_page(0x4050, {recovery(1, 2), dbspace(4, 0), chunk(7, "/c7")}),
                        control_page(0x4050, {chunk(8, "/c8"), chunk(9, "/c9")}),
                        control_page(0x4010, {chunk(10, "/c10")})});
        CHILD_CHECK_EQ(arc_process_tape_control(4), 0);
        for (int n : {7, 8, 9, 10}) {
            CHILD_CHECK(arc_chunk_table[n] != nullptr);
            CHILD_CHECK(arc_chunk_is_open(n));
        }
        // With space flags of 0 there is no pairing, so every chunk is a primary.
        CHILD_CHECK(arc_mirror_table[8] == nullptr);
        return 0;
    });
}

TEST(TapeControl, SpacesWithoutPagesArePassedOverQuietly)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t), 0);
        // Nothing was saved for space 12, which gives -2 rather than a logged error.
        CHILD_CHECK_EQ(arc_process_tape_control(12), -2);
        /* With no storage space known yet, every number up to 2047 is tried. */
        save_run(t, 2047, {control_page(0x4010, {recovery(9, 9), dbspace(2047, 0), chunk(3, "/c3")})});
        // Space 2047 is the highest number tried, so a search stopping one short would miss it.
        // The missing spaces before it must not make the whole read fail.
        arc_session->max_dbspace = 0;
        CHILD_CHECK_EQ(arc_read_tape_control(), 0);
        CHILD_CHECK(arc_dbspace_table[2047] != nullptr);
        CHILD_CHECK(arc_chunk_table[3] != nullptr);
        CHILD_CHECK(log_of(t).find("ERROR") == std::string::npos);
        return 0;
    });
}

TEST(TapeControl, SlotsOutsideThePageAreSkipped)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t), 0);
        Bytes p = control_page(0x4010, {recovery(1, 1), dbspace(5, 0), chunk(11, "/c11"), chunk(12, "/c12")});
        /* Slot 3's record now runs past the page. */
        pg_st16(p.data(), 4096 - 4 - 12, 4000);
        save_run(t, 5, {p});
        CHILD_CHECK_EQ(arc_process_tape_control(5), 0);
        // Only the damaged slot is lost: chunk 11 was slot 3, while chunk 12 in slot 4 still loads
        // and the call returns 0.
        CHILD_CHECK(arc_chunk_table[11] == nullptr);
        CHILD_CHECK(arc_chunk_table[12] != nullptr);
        CHILD_CHECK(log_of(t).find("ERROR: Slot 3 of tape control page 1_0 lies outside the page") != std::string::npos);
        return 0;
    });
}

} // namespace
