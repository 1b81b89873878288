/* Tests of the restart page and the reserve reload of restarted runs: the
** page a new run makes, the volumes recorded on it, its room, the damaged
** pages every reader refuses, and the descriptors a restart reloads from
** the reserve pages an earlier scan saved. Each case runs in a child, the
** engine's state being process-wide. */
#include "kesprit/morvist/archive/arc_restart.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/archive/arc_chunk.h"
#include "kesprit/morvist/archive/arc_device.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/tests/engine_test_util.h"
#include "testsupport/trv_paths.h"

namespace fs = std::filesystem;

namespace {

const std::string kMaker = std::string(TRV_BIN_DIR) + "/mkarchive";

/* The engine in t/w, reading a tape/file device; restart as given. */
int engine_in(const trvtest::TempDir &t, uint32_t flags)
{
    fs::create_directories(t.file("w"));
    msg_set_log_path(t.file("log").c_str());
    arc_config_defaults();
    strcpy(arc_config.storage_dir, t.file("w").c_str());
    // Only the restart bit is set while arc_init runs, whose argument is 0 for a restart and 1 for
    // a new run. The device bits follow once the engine is up.
    arc_flags = flags & ARC_F_RESTART;
    if (arc_init((flags & ARC_F_RESTART) ? 0 : 1) == nullptr) return 1;
    arc_flags = flags;
    return 0;
}

std::string page_path(const trvtest::TempDir &t) { return t.file("w/SAVE/TP.0_1"); }

std::vector<uint8_t> read_page(const trvtest::TempDir &t)
{
    std::string s = trvtest::read_file(page_path(t));
    return std::vector<uint8_t>(s.begin(), s.end());
}

void write_page(const trvtest::TempDir &t, const std::vector<uint8_t> &p)
{
    trvtest::write_file(page_path(t), std::string(p.begin(), p.end()));
}

/* The recorded volumes, slot after slot. */
std::vector<int32_t> records(const std::vector<uint8_t> &p)
{
    std::vector<int32_t> out;
    // Slots are counted from 1, and a record begins with its volume in four bytes. The list ends
    // at the first slot that cannot be read, so a damaged page gives a short list.
    for (int32_t s = 1; s <= arc_pg_nslots(p.data()); s++) {
        int32_t off = 0, len = 0;
        if (arc_pg_slot_record(p.data(), 4096, s, &off, &len) != 0) break;
        out.push_back((int32_t)pg_ld32(p.data(), (size_t)off));
    }
    return out;
}

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

} // namespace

TEST(RestartPage, NewRunMakesAnEmptyPage)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t, ARC_F_TAPE), 0);
        std::vector<uint8_t> p = read_page(t);
        CHILD_CHECK_EQ(p.size(), (size_t)4096);
        CHILD_CHECK_EQ(arc_pg_pagenum(p.data()), 1);
        CHILD_CHECK_EQ(arc_pg_chunk(p.data()), 0);
        CHILD_CHECK_EQ(arc_pg_size(p.data()), 4096);
        CHILD_CHECK_EQ(arc_pg_nslots(p.data()), 0);
        CHILD_CHECK_EQ(arc_pg_flags(p.data()), 0);
        // The first free byte lies right after the 24-byte header. The free space is the page less
        // that header and its last 4 bytes: 4096 - 24 - 4 = 4068.
        CHILD_CHECK_EQ(pg_ld16(p.data(), 12), 24);
        CHILD_CHECK_EQ(pg_ld16(p.data(), 14), 4068);
        CHILD_CHECK_EQ(arc_pg_timestamp(p.data(), 4096), 0x5555u);
        CHILD_CHECK_EQ(pg_ld16(p.data(), 6), arc_page_checksum(p.data(), 4096));
        // The word at 16 is the highest volume recorded, 0 while there is none.
        CHILD_CHECK_EQ(pg_ld32(p.data(), 16), 0u);
        CHILD_CHECK_EQ(arc_restart_page_check(p.data()), 1);
        /* Nothing completed yet: a restart begins with the first volume. */
        CHILD_CHECK_EQ(arc_restart_tapes(1), 0);
        CHILD_CHECK_EQ(arc_restart_next_volume(), 1);
        return 0;
    });
}

TEST(RestartPage, VolumesAreRecordedOnceAndTheEndStopsARestart)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t, ARC_F_TAPE), 0);
        // The second 1 must succeed without a second record. Taking 3 before 2 shows that the
        // records keep the order of the calls, and that the highest volume need not be the last.
        for (int32_t v : {1, 1, 3, 2}) CHILD_CHECK_EQ(arc_save_state(v), 0);
        std::vector<uint8_t> p = read_page(t);
        CHILD_CHECK(records(p) == (std::vector<int32_t>{1, 3, 2}));
        CHILD_CHECK_EQ(pg_ld32(p.data(), 16), 3u);
        // Each record costs 8 bytes, 4 for the volume and 4 for its slot near the page's end, so
        // three records leave 4068 - 24 = 4044.
        CHILD_CHECK_EQ(pg_ld16(p.data(), 14), 4068 - 3 * 8);
        /* The last record, and the volume after the highest. */
        CHILD_CHECK_EQ(arc_restart_tapes(0), 2);
        CHILD_CHECK_EQ(arc_restart_next_volume(), 4);
        /* The read loop's end of the archive. */
        CHILD_CHECK_EQ(arc_restart_checkpoint(0), 0);
        // The end of the archive is a record of its own with volume 0. It does not change the
        // highest volume, which stays 3.
        CHILD_CHECK(records(read_page(t)) == (std::vector<int32_t>{1, 3, 2, 0}));
        CHILD_CHECK_EQ(pg_ld32(read_page(t).data(), 16), 3u);
        CHILD_CHECK_EQ(arc_restart_tapes(1), 0);
        // With the end recorded, 0 means that no volume is left, where a page without records
        // gives 1.
        CHILD_CHECK_EQ(arc_restart_next_volume(), 0);
        return 0;
    });
    std::string log = trvtest::read_file(t.file("log"));
    EXPECT_TRUE(has(log, "Tape 1 had previously been completed.\n")) << log;
    EXPECT_TRUE(has(log, "Tape 3 had previously been completed.\n"));
    EXPECT_TRUE(has(log, "All tapes have previously been scanned.\n"));
    EXPECT_FALSE(has(log, "ERROR"));
}

TEST(RestartPage, ARestartKeepsThePageANewRunStartsAgain)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t, ARC_F_TAPE), 0);
        CHILD_CHECK_EQ(arc_save_state(1), 0);
        // An argument of 0 keeps the page that is there, as a restart needs; 1 puts an empty one
        // in its place, as a new run does.
        CHILD_CHECK_EQ(arc_restart_init(0), 0);
        CHILD_CHECK(records(read_page(t)) == (std::vector<int32_t>{1}));
        CHILD_CHECK_EQ(arc_restart_init(1), 0);
        CHILD_CHECK(records(read_page(t)).empty());
        /* No file is left behind by the replacing write. */
        CHILD_CHECK(!fs::exists(page_path(t) + ".new"));
        return 0;
    });
}

TEST(RestartPage, HoldsAtMost508Records)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t, ARC_F_TAPE), 0);
        // At 8 bytes a record, 508 of them use 4064 of the 4068 free bytes and leave 4, too few
        // for another.
        for (int32_t v = 1; v <= 508; v++) CHILD_CHECK_EQ(arc_save_state(v), 0);
        CHILD_CHECK_EQ(arc_save_state(509), -1);
        std::vector<uint8_t> p = read_page(t);
        // The refused volume 509 left no trace: the page still passes its check, and the next
        // volume is worked out from 508.
        CHILD_CHECK_EQ(records(p).size(), (size_t)508);
        CHILD_CHECK_EQ(pg_ld16(p.data(), 14), 4);
        CHILD_CHECK_EQ(arc_restart_page_check(p.data()), 1);
        CHILD_CHECK_EQ(arc_restart_next_volume(), 509);
        return 0;
    });
    EXPECT_TRUE(has(trvtest::read_file(t.file("log")), "ERROR: Not enough room on tape page.\n"));
}

TEST(RestartPage, OnlyTheTapeDeviceAndNonNegativeResultsAreRecorded)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t, ARC_F_PIPE), 0);
        CHILD_CHECK_EQ(arc_save_state(5), 0);
        // With the tape bit set, the negative number is the only reason left not to record. Both
        // calls return 0, so a caller cannot tell from the result that nothing was written.
        arc_flags = ARC_F_TAPE;
        CHILD_CHECK_EQ(arc_save_state(-1), 0);
        CHILD_CHECK(records(read_page(t)).empty());
        return 0;
    });
}

/* Every reader refuses a page it cannot trust, before using any word of it. */
TEST(RestartPage, DamagedOrMissingPagesAreRefused)
{
    struct Case {
        const char *what;
        // Changes a page that holds volumes 1 and 2. Before the damage its free pointer is 24 + 2
        // x 4 = 32 and its free count 4068 - 2 x 8 = 4052. It may also shorten the page; an empty
        // one stands for a missing file.
        std::function<void(std::vector<uint8_t> &)> damage;
    };
    // Stores a 16-bit word. Slot 1 lies at 4096 - 8, the record's offset first and its length two
    // bytes further on, which is where the cases on records write.
    auto st16 = [](std::vector<uint8_t> &p, size_t at, uint16_t v) { pg_st16(p.data(), at, v); };
    // The word at 8 holds the slot count in its low bits and the page size above them. 0x7ff
    // claims 2047 slots of 4 bytes, more than the page has room for, while 0x800 | 2 keeps the
    // right count and changes only the size.
    const std::vector<Case> cases = {
        {"missing", [](std::vector<uint8_t> &p) { p.clear(); }},
        {"short", [](std::vector<uint8_t> &p) { p.resize(100); }},
        {"slot count past the page", [&](std::vector<uint8_t> &p) { st16(p, 8, 0x7ff); }},
        {"free pointer past the page", [&](std::vector<uint8_t> &p) { st16(p, 12, 5000); }},
        {"free pointer in the header", [&](std::vector<uint8_t> &p) { st16(p, 12, 8); }},
        {"free count not the free space", [&](std::vector<uint8_t> &p) { st16(p, 14, 4000); }},
        {"record past the free pointer", [&](std::vector<uint8_t> &p) { st16(p, 4096 - 8, 200); }},
        {"record in the header", [&](std::vector<uint8_t> &p) { st16(p, 4096 - 8, 4); }},
        {"record of 2 bytes", [&](std::vector<uint8_t> &p) { st16(p, 4096 - 6, 2); }},
        {"negative volume", [](std::vector<uint8_t> &p) { pg_st32(p.data(), 24, 0xffffffffu); }},
        {"highest not the largest", [](std::vector<uint8_t> &p) { pg_st32(p.data(), 16, 0x7fffffffu); }},
        {"page size code of 8 KB", [&](std::vector<uint8_t> &p) { st16(p, 8, (uint16_t)(0x800 | 2)); }},
        {"another chunk", [&](std::vector<uint8_t> &p) { st16(p, 4, 1); }},
        {"another page", [](std::vector<uint8_t> &p) { pg_st32(p.data(), 0, 2); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        trvtest::TempDir t;
        RUN_CHILD([&] {
            CHILD_CHECK_EQ(engine_in(t, ARC_F_TAPE), 0);
            CHILD_CHECK_EQ(arc_save_state(1), 0);
            CHILD_CHECK_EQ(arc_save_state(2), 0);
            std::vector<uint8_t> p = read_page(t);
            c.damage(p);
            if (p.empty()) fs::remove(page_path(t));
            else write_page(t, p);
            // The check is given no length, so it is called only on a page of full size. The
            // missing and the short page are judged by the calls below, which read the file
            // themselves.
            if (p.size() == 4096) CHILD_CHECK_EQ(arc_restart_page_check(p.data()), 0);
            CHILD_CHECK_EQ(arc_restart_tapes(1), -1);
            CHILD_CHECK_EQ(arc_restart_next_volume(), -1);
            CHILD_CHECK_EQ(arc_save_state(3), -1);
            return 0;
        });
        std::string log = trvtest::read_file(t.file("log"));
        EXPECT_TRUE(has(log, "ERROR: Could not find restart page\n")) << log;
        EXPECT_TRUE(has(log, "ERROR: Could not find restart page.\n"));
        // No volume may be reported from a refused page, even where its records could still be
        // read.
        EXPECT_FALSE(has(log, "had previously been completed"));
    }
}

/* A restart reloads the chunk and space descriptors from the reserve pages
** the earlier scan saved; without them it has nothing to go on. */
TEST(RestartReserve, ReloadsTheDescriptorsFromTheSavedReservePages)
{
    trvtest::TempDir t;
    // The two spaces are described differently: only space 2 asks for pages of 8192 bytes, the
    // size looked for on chunk 2 after the reload.
    trvtest::write_file(t.file("a.desc"), "block 32768\nspace 1 name=rootdbs\nspace 2 pagesize=8192 name=data\n"
                                          "chunk 1 space=1 units=64 path=c1\nchunk 2 space=2 units=64 path=c2\n"
                                          "form dir\nhost alpha\nservernum 0\n");
    auto mk = trvtest::run_program({kMaker, "make", t.file("a.desc"), t.file("out")});
    ASSERT_EQ(mk.status, 0) << mk.err;
    fs::create_directories(t.file("d"));
    // The copy is named after the prefix alone, which is set to alpha below, without the server
    // number in the maker's file name.
    fs::copy_file(t.file("out/alpha_0_L0"), t.file("d/alpha_L0"));
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t, ARC_F_TAPE | ARC_F_TAPEDEV_DIR), 0);
        // The block size has to be the 32768 the archive was made with.
        arc_config.tapeblk = 32768;
        snprintf(arc_config.tapedev, sizeof arc_config.tapedev, "%s/", t.file("d").c_str());
        setenv("QRV_SARNEL_FILE_PREFIX", "alpha", 1);
        arc_select_device();
        CHILD_CHECK(arc_scan_archive() >= 0);
        return 0;
    });
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t, ARC_F_TAPE | ARC_F_RESTART), 0);
        // This child is a process of its own and its tables begin empty, so what they hold after
        // the reload comes from the files the first child left.
        CHILD_CHECK(arc_chunk_table[1] == nullptr && arc_dbspace_table[2] == nullptr);
        CHILD_CHECK_EQ(arc_restart_reload_reserve(), 0);
        CHILD_CHECK(arc_chunk_table[1] != nullptr && arc_chunk_table[2] != nullptr);
        CHILD_CHECK_EQ(arc_chunk_table[2]->pagesize, 8192);
        CHILD_CHECK(arc_dbspace_table[2] != nullptr);
        CHILD_CHECK((arc_desc_loading & 1u) != 0);
        /* The whole archive was read: nothing is left for a restart. */
        CHILD_CHECK_EQ(arc_restart_next_volume(), 0);
        return 0;
    });
    // Takes away only the files whose names begin with RS. and leaves the restart page, so that
    // the failure below comes from the reserve pages alone.
    for (const fs::directory_entry &e : fs::directory_iterator(t.file("w/SAVE")))
        if (e.path().filename().string().rfind("RS.", 0) == 0) fs::remove(e.path());
    RUN_CHILD([&] {
        // The engine still starts without the reserve pages; it is the reload that reports them
        // missing.
        CHILD_CHECK_EQ(engine_in(t, ARC_F_TAPE | ARC_F_RESTART), 0);
        CHILD_CHECK_EQ(arc_restart_reload_reserve(), -1);
        return 0;
    });
    EXPECT_TRUE(has(trvtest::read_file(t.file("log")), "STATUS: Could not find the reserve page.\n"));
}
