/* Tests of the saved page files, the archive control pages and the engine's
** small utilities. */
#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/tests/engine_test_util.h"
#include "oslib/os_const.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using enginetest::log_body;

namespace {

// Checks, through the file system and the message log, how pages are saved, named, read back and
// listed, how control pages are grouped into runs, and how small helpers treat edge cases. Page
// images are built by hand as zeroed buffers with header words at fixed offsets, then passed to
// the save calls. The engine keeps its state in globals such as arc_config, arc_page_size,
// arc_session and the dbspace table, so engine_in has to run before pages are saved. Checks on
// engine state sit inside the RUN_CHILD bodies, and log text is compared after the body has
// returned.
void put32(std::vector<uint8_t> &p, size_t at, uint32_t v) { memcpy(&p[at], &v, 4); }
void put16(std::vector<uint8_t> &p, size_t at, uint16_t v) { memcpy(&p[at], &v, 2); }
uint32_t get32(const uint8_t *p) { uint32_t v; memcpy(&v, p, 4); return v; }

/* A page of size bytes with its header words. */
std::vector<uint8_t> page(int32_t pgno, int16_t chunk, uint16_t flags, size_t size = 4096)
{
    // The save calls find the page number at offset 0, the chunk at 4 and the flags at 10. page(4,
    // 1, 0) saved under "RS" therefore lands in RS.1_4, chunk first and page second.
    std::vector<uint8_t> p(size, 0);
    put32(p, 0, (uint32_t)pgno);
    put16(p, 4, (uint16_t)chunk);
    put16(p, 10, flags);
    // Byte 100 lies beyond the header words, so later tests can recognise a page read back by its
    // number: the listing test adds two of them, and the run test looks for 5.
    p[100] = (uint8_t)pgno; /* something to tell pages apart */
    return p;
}

/* The first control page of a storage space's run: slot 1 with the creation
** time and archive timestamp, slot 2 with the space's descriptor. */
std::vector<uint8_t> first_control_page(int32_t space, uint16_t flags, int32_t pagesize = 4096,
                                        int32_t dbs_flags = 0)
{
    std::vector<uint8_t> p = page(0, 1, flags);
    put16(p, 8, 2);     /* two slots */
    put32(p, 16, 77);   /* the log id kept for the run */
    put32(p, 24, 0);    /* slot 1: created */
    put32(p, 28, 0x1234); /* slot 1: archive timestamp */
    // Slot 2 starts at 40, so the space number, its flags and its page size sit at 0, 4 and 28
    // bytes into the descriptor.
    put32(p, 40, (uint32_t)space);
    put32(p, 44, (uint32_t)dbs_flags);
    put32(p, 68, (uint32_t)pagesize);
    // Each slot entry is an offset and a length, stored backwards from byte 4096. Slot 1 covers
    // bytes 24 to 39, and 24 + 16 = 40 is where slot 2 begins with 288 bytes. The position is
    // fixed at 4096 even when the descriptor names a larger page size.
    put16(p, 4096 - 8, 24); /* slot 1 entry */
    put16(p, 4096 - 6, 16);
    put16(p, 4096 - 12, 40); /* slot 2 entry */
    put16(p, 4096 - 10, 288);
    return p;
}

/* An engine with its working directory (and SAVE) in t. */
int engine_in(const trvtest::TempDir &t)
{
    // The log path comes first so that messages from the set-up itself reach the test's own log.
    // The defaults are loaded before storage_dir is filled in, so that they cannot replace it.
    msg_set_log_path(t.file("log").c_str());
    arc_config_defaults();
    strcpy(arc_config.storage_dir, t.path().c_str());
    arc_flags = 0;
    arc_page_size = 4096;
    return arc_init(0) != nullptr ? 0 : 1;
}

// Gives 0 for a missing file as well as an empty one, so a check against 4096 also proves that the
// file exists.
size_t file_size(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? (size_t)st.st_size : 0;
}

TEST(SavedPages, SecondSaveGetsASuffixAppendAndTruncateDoNot)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t), 0);
        std::vector<uint8_t> p = page(4, 1, 0);
        // With mode 0 an existing file is never overwritten: the first save takes RS.1_4 and the
        // second, with byte 200 changed, goes to RS.1_4.1.
        CHILD_CHECK_EQ(arc_save_page("RS", p.data(), 0), 4096);
        p[200] = 9;
        CHILD_CHECK_EQ(arc_save_page("RS", p.data(), 0), 4096);
        CHILD_CHECK_EQ(file_size(t.file("SAVE/RS.1_4")), 4096u);
        CHILD_CHECK_EQ(file_size(t.file("SAVE/RS.1_4.1")), 4096u);
        // Append works on the unsuffixed name, 4096 + 4096 = 8192 bytes, and truncate brings that
        // same file back to a single page. Neither may start RS.1_4.2.
        CHILD_CHECK_EQ(arc_save_page("RS", p.data(), OS_O_APPEND), 4096);
        CHILD_CHECK_EQ(file_size(t.file("SAVE/RS.1_4")), 8192u);
        CHILD_CHECK_EQ(arc_save_page("RS", p.data(), OS_O_TRUNC), 4096);
        CHILD_CHECK_EQ(file_size(t.file("SAVE/RS.1_4")), 4096u);
        CHILD_CHECK(!trvtest::file_exists(t.file("SAVE/RS.1_4.2")));

        // The arguments are chunk, then page. The truncating save was the last write to this file,
        // so the content must match p with byte 200 set to 9. The caller owns the returned buffer
        // and frees it.
        uint8_t *back = arc_read_saved_page("RS", 1, 4);
        CHILD_CHECK(back != nullptr);
        CHILD_CHECK(memcmp(back, p.data(), 4096) == 0);
        free(back);

        /* "TP" pages are 4,096 bytes whatever the current page size. */
        std::vector<uint8_t> tp = page(0, 1, 0);
        CHILD_CHECK_EQ(arc_save_page("TP", tp.data(), 0), 4096);
        arc_page_size = 8192;
        back = arc_read_saved_page("TP", 1, 0);
        CHILD_CHECK(back != nullptr);
        free(back);
        CHILD_CHECK(arc_read_saved_page("RS", 1, 4) == nullptr); /* 4,096 bytes on file, 8,192 asked */
        // The size goes back to 4096 so that the next read fails because page 9 was never saved,
        // not because of a size mismatch.
        arc_page_size = 4096;
        CHILD_CHECK(arc_read_saved_page("RS", 1, 9) == nullptr);
        return 0;
    });
    std::string log = trvtest::read_file(t.file("log"));
    EXPECT_NE(log.find("ERROR: Failed to read page(1_9) in " + t.path() + "/SAVE/RS.1_9\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("ERROR: Read call failed error("), std::string::npos);
}

TEST(SavedPages, WriteFileRefusesOverlongNames)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t), 0);
        // The directory, the slash and the filler add up to 253 characters whatever the temporary
        // path is, as long as that path is no longer than 252. With ".9" the name has 255
        // characters and its terminator makes 256, while ".10" would need 257.
        std::string name = t.path() + "/" + std::string(252 - t.path().size(), 'n');
        CHILD_CHECK_EQ(name.size(), 253u);
        uint8_t data[4] = {1, 2, 3, 4};
        CHILD_CHECK_EQ(arc_sv_write_file(name.c_str(), data, 4, 0), 4);
        /* "name.9" still fits in 256 bytes, "name.10" would not. */
        for (int i = 1; i <= 9; i++) CHILD_CHECK_EQ(arc_sv_write_file(name.c_str(), data, 4, 0), 4);
        // The plain name and the suffixes .1 to .9 are now taken, so this eleventh save needs
        // ".10" and must be refused instead of being written under a shortened name.
        CHILD_CHECK_EQ(arc_sv_write_file(name.c_str(), data, 4, 0), -1);
        std::string too_long = t.path() + "/" + std::string(300, 'x');
        // Append adds no suffix, so here the base name alone is too long. Reading applies the
        // limit too and returns null.
        CHILD_CHECK_EQ(arc_sv_write_file(too_long.c_str(), data, 4, OS_O_APPEND), -1);
        CHILD_CHECK(arc_sv_read_file(too_long.c_str(), 4) == nullptr);
        return 0;
    });
}

// Follows one run from its opening page to its closing page. The opening page carries the space
// number; the closing page does not, so the session has to remember the space in between.
TEST(ControlPages, StorageSpaceRunIsKeptByFlagsAndNumber)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t), 0);
        // The table stores a plain pointer, so the descriptor is static, which also leaves its
        // other fields zero.
        static dbspace_desc_t d3;
        d3.number = 3;
        arc_dbspace_table[3] = &d3;
        std::vector<uint8_t> first = first_control_page(3, 0x4010);
        // A control page reports success as 0, unlike the ordinary pages above, which return the
        // byte count.
        CHILD_CHECK_EQ(arc_save_page("AC", first.data(), 0), 0);
        CHILD_CHECK(arc_session->cur_dbspace == &d3);
        CHILD_CHECK_EQ(arc_tcp_log_id(), 77);
        // The log id at offset 16 of the page must reach the descriptor itself, not just the value
        // returned by arc_tcp_log_id.
        CHILD_CHECK_EQ(get32((uint8_t *)&d3 + DBS_LOGID_OFFSET), 77u);
        std::vector<uint8_t> last = page(5, 1, 0x4020);
        // This page has flags 0x4020 and no space number, so the 3 in AC.4020.3 comes from
        // cur_dbspace. Saving it closes the run and clears that pointer.
        CHILD_CHECK_EQ(arc_save_control_page(last.data(), 4096), 0);
        CHILD_CHECK(arc_session->cur_dbspace == nullptr);
        CHILD_CHECK_EQ(arc_session->last_cp_flags, 0x4020);
        CHILD_CHECK_EQ(file_size(t.file("SAVE/AC.4010.3")), 4096u);
        CHILD_CHECK_EQ(file_size(t.file("SAVE/AC.4020.3")), 4096u);

        // A second argument of 1 fetches the pages filed under 4010 and 0 fetches those under
        // 4020. The closing page is recognised by its number 5 in byte 100.
        uint8_t *got = arc_tcp_dbs_pg_get(3, 1);
        CHILD_CHECK(got != nullptr);
        CHILD_CHECK(memcmp(got, first.data(), 4096) == 0);
        free(got);
        got = arc_tcp_dbs_pg_get(3, 0);
        CHILD_CHECK(got != nullptr && got[100] == 5);
        free(got);
        CHILD_CHECK(arc_tcp_dbs_pg_get(4, 1) == nullptr);
        arc_dbspace_table[3] = nullptr;
        return 0;
    });
    bool header_ok;
    std::string body = log_body(trvtest::read_file(t.file("log")), &header_ok);
    // Creation time 0 is the Unix epoch, which may print as a date in 1969 or 1970 depending on
    // the time zone, hence the loose year. regex_match covers the whole body, so any further
    // message fails the test.
    std::regex expected("STATUS: starting to scan dbspace 3 created on 19\\d\\d-\\d\\d-\\d\\d [0-9:]+\\.\n"
                        "STATUS: Archive timestamp 0X00001234.\n");
    EXPECT_TRUE(std::regex_match(body, expected)) << body;
}

// Page size belongs to a run: the descriptor's 8192 replaces the global size while the run is
// open, and the closing page restores 4096. Space 7 has no entry in the dbspace table here, and
// the run is still accepted.
TEST(ControlPages, ContinuedPagesAndLargerPageSizes)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t), 0);
        std::vector<uint8_t> first = first_control_page(7, 0x4050, 8192);
        /* An 8 KB space's page cannot come in a 4 KB buffer. */
        CHILD_CHECK_EQ(arc_save_control_page(first.data(), 4096), -1);
        // The added 4096 bytes are zero and follow the slot entries, which stay at bytes 4084 to
        // 4095 where the helper put them.
        first.resize(8192);
        CHILD_CHECK_EQ(arc_save_control_page(first.data(), 8192), 0);
        CHILD_CHECK_EQ(arc_page_size, 8192);
        uint16_t word8;
        memcpy(&word8, &first[8], 2);
        // The save changes the caller's buffer. The word held 2, the slot count, and becomes
        // 0x1002 once the size code 0x1000 is added.
        CHILD_CHECK_EQ(word8, 0x1002); /* size code of 8 KB, slot count kept */
        std::vector<uint8_t> more = page(1, 1, 0x4010, 8192);
        put16(more, 8, 0x1000);
        CHILD_CHECK_EQ(arc_save_control_page(more.data(), 8192), 0);
        std::vector<uint8_t> last = page(2, 1, 0x4020, 8192);
        CHILD_CHECK_EQ(arc_save_control_page(last.data(), 8192), 0);
        CHILD_CHECK_EQ(arc_page_size, 4096);
        // The first page has flags 0x4050 and the second 0x4010, yet both go to AC.4010.7, giving
        // 8192 + 8192 = 16384 bytes. The closing page goes to a different file.
        CHILD_CHECK_EQ(file_size(t.file("SAVE/AC.4010.7")), 16384u);
        uint8_t *got = arc_tcp_dbs_pg_get(7, 1);
        CHILD_CHECK(got != nullptr);
        // The getter returns all pages of the file in one buffer in the order they were saved, so
        // the second page starts at byte 8192.
        CHILD_CHECK(memcmp(got + 8192, more.data(), 8192) == 0);
        free(got);
        return 0;
    });
}

TEST(ControlPages, OrphansRangesAndOtherControlPages)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t), 0);
        // Flags 0x4000 with no open run leave no space to file the page under. The call fails, but
        // the page is still kept as SAVE/UK.
        std::vector<uint8_t> orphan = page(1, 1, 0x4000);
        CHILD_CHECK_EQ(arc_save_control_page(orphan.data(), 4096), -1);
        CHILD_CHECK_EQ(file_size(t.file("SAVE/UK")), 4096u);
        // Space numbers 2048, 0 and -1 are refused before a run is opened, and the 2048 case must
        // leave no AC.4010.2048 behind.
        for (int32_t bad : {2048, 0, -1}) {
            std::vector<uint8_t> p = first_control_page(bad, 0x4010);
            CHILD_CHECK_EQ(arc_save_control_page(p.data(), 4096), -1);
        }
        std::vector<uint8_t> first = first_control_page(3, 0x4010);
        CHILD_CHECK_EQ(arc_save_control_page(first.data(), 4096), 0);
        // The same flags as the orphan, but now a run for space 3 is open, so the log must name
        // that space instead of reporting an orphan.
        std::vector<uint8_t> stray = page(2, 1, 0x4000);
        CHILD_CHECK_EQ(arc_save_control_page(stray.data(), 4096), -1);
        // Control pages outside the run flags are accepted although no 0x4020 page has closed
        // space 3. Their files are named by the flags as four hex digits, and a repeated save gets
        // the .1 suffix.
        std::vector<uint8_t> other = page(0, 1, 0x0006);
        CHILD_CHECK_EQ(arc_save_control_page(other.data(), 4096), 0);
        CHILD_CHECK_EQ(arc_save_control_page(other.data(), 4096), 0);
        std::vector<uint8_t> reserve = page(0, 1, 0x1010);
        CHILD_CHECK_EQ(arc_save_control_page(reserve.data(), 4096), 0);
        CHILD_CHECK_EQ(arc_session->rsv_flags, 3);
        return 0;
    });
    EXPECT_EQ(file_size(t.file("SAVE/AC.0006")), 4096u);
    EXPECT_EQ(file_size(t.file("SAVE/AC.0006.1")), 4096u);
    EXPECT_EQ(file_size(t.file("SAVE/AC.1010")), 4096u);
    EXPECT_FALSE(trvtest::file_exists(t.file("SAVE/AC.4010.2048")));
    bool header_ok;
    std::string body = log_body(trvtest::read_file(t.file("log")), &header_ok);
    // Comparing the find result with 0 fixes these four lines, in this order, as the very start of
    // the log body.
    EXPECT_EQ(body.find("WARNING: Orphaned control page(pg_flags 0x4000) found\n"
                        "ERROR: Dbspace number (2048) out of range\n"
                        "ERROR: Dbspace number (0) out of range\n"
                        "ERROR: Dbspace number (-1) out of range\n"),
              0u)
        << body;
    EXPECT_NE(body.find("ERROR: Invalid archive control page for dbspace 3.\n"), std::string::npos);
}

TEST(SavedPages, ListingByPrefix)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t), 0);
        for (int n : {1, 2}) {
            std::vector<uint8_t> p = page(n, 1, 0);
            CHILD_CHECK_EQ(arc_save_page("RS", p.data(), 0), 4096);
        }
        // A page under another prefix, which must not show up in the "RS" listing.
        std::vector<uint8_t> fl = page(12, 1, 0);
        CHILD_CHECK_EQ(arc_save_page("FL", fl.data(), 0), 4096);
        FILE *list = arc_sv_list_files("RS");
        CHILD_CHECK(list != nullptr);
        uint8_t *a = arc_sv_read_listed_page(list);
        uint8_t *b = arc_sv_read_listed_page(list);
        CHILD_CHECK(a != nullptr && b != nullptr);
        // The sum 1 + 2 = 3 holds in either order, while the list file checked below fixes the
        // order of the names.
        CHILD_CHECK_EQ((int)a[100] + (int)b[100], 3);
        free(a);
        free(b);
        CHILD_CHECK(arc_sv_read_listed_page(list) == nullptr);
        CHILD_CHECK_EQ(arc_fclose(list), 0);
        CHILD_CHECK_EQ(arc_fclose(nullptr), 0);
        CHILD_CHECK_EQ(trvtest::read_file(t.file("SAVE/list.RS.1")), std::string("RS.1_1\nRS.1_2\n"));
        // No directory called "none" exists, so the list file cannot be created. The message names
        // list.RS.2, which shows that each listing takes the next number.
        strcpy(arc_config.work_dir, t.file("none").c_str());
        CHILD_CHECK(arc_sv_list_files("RS") == nullptr);
        return 0;
    });
    EXPECT_NE(trvtest::read_file(t.file("log")).find("ERROR: Error(2) unable to open(" + t.path() +
                                                    "/none/SAVE/list.RS.2)\n"),
              std::string::npos);
}

TEST(Utilities, TextBitsTablesAndTime)
{
    char three[] = "   ";
    // The first character is never trimmed: three spaces shrink to one, and a lone newline stays.
    EXPECT_STREQ(arc_trim_trailing(three), " ");
    char mixed[] = "name \t\n";
    EXPECT_STREQ(arc_trim_trailing(mixed), "name");
    char one[] = "\n";
    EXPECT_STREQ(arc_trim_trailing(one), "\n");
    EXPECT_STREQ(arc_trim_trailing(nullptr), "<NULL>");

    // The arguments are a flag, then owner, database and table for each side. Database names count
    // only when the flag is 1, a null owner or database matches anything, and table names are
    // case-sensitive.
    EXPECT_EQ(arc_same_table(0, nullptr, "db1", "t", nullptr, "db2", "t"), 1);
    EXPECT_EQ(arc_same_table(1, nullptr, "db1", "t", nullptr, "db2", "t"), 0);
    EXPECT_EQ(arc_same_table(1, nullptr, nullptr, "t", nullptr, "db2", "t"), 1);
    EXPECT_EQ(arc_same_table(0, "alice", nullptr, "t", "bob", nullptr, "t"), 0);
    EXPECT_EQ(arc_same_table(0, "alice", nullptr, "t", nullptr, nullptr, "t"), 1);
    EXPECT_EQ(arc_same_table(0, nullptr, nullptr, "T", nullptr, nullptr, "t"), 0);

    uint8_t map[4] = {0, 0, 0, 0};
    arc_bit_set(map, 0);
    // Bit 13 is bit 5 of byte 1, hence 0x20. The test call returns that mask and not 1, so callers
    // should compare with zero.
    arc_bit_set(map, 13);
    EXPECT_EQ(map[0], 0x01);
    EXPECT_EQ(map[1], 0x20);
    EXPECT_EQ(arc_bit_test(map, 13), 0x20);
    EXPECT_EQ(arc_bit_test(map, 12), 0);
    arc_bit_clear(map, 13);
    EXPECT_EQ(map[1], 0);

    char word[8] = "xxxxxxx";
    // Copying stops at the space and adds no terminator, so the old x characters remain after
    // "ab".
    arc_copy_word("ab cd", 5, word);
    EXPECT_STREQ(word, "abxxxxx");

    std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
    EXPECT_TRUE(std::regex_match(std::string(arc_time_string(1700000000)), stamp));
    EXPECT_EQ(arc_page_slot_check(nullptr), 0);
}

// Each log position takes four words, with the id and position in the first two: index 0 reads
// words 0 and 1, index 1 reads words 4 and 5. An index past the record or a space number outside
// the table must give zeros, not neighbouring memory.
TEST(Utilities, LogPositionStaysInsideTheRecord)
{
    static dbspace_desc_t d;
    d.number = 9;
    d.logpos[0] = 11;
    d.logpos[1] = 12;
    d.logpos[4] = 41;
    d.logpos[5] = 42;
    arc_dbspace_table[9] = &d;
    int32_t id = -1, pos = -1;
    arc_dbspace_log_position(9, 0, &id, &pos);
    EXPECT_EQ(id, 11);
    EXPECT_EQ(pos, 12);
    arc_dbspace_log_position(9, 1, &id, &pos);
    EXPECT_EQ(id, 41);
    EXPECT_EQ(pos, 42);
    arc_dbspace_log_position(9, 100000, &id, &pos);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(pos, 0);
    arc_dbspace_log_position(5000, 0, &id, &pos);
    EXPECT_EQ(id, 0);
    // This test runs without RUN_CHILD, so the entry would otherwise stay visible to later tests
    // in the same process.
    arc_dbspace_table[9] = nullptr;
}

TEST(Utilities, FilesDirectoriesAndTreeRemoval)
{
    trvtest::TempDir t;
    // Target of the symbolic link planted in the tree. Its file must survive, which proves that
    // the removal deletes the link and does not follow it.
    trvtest::TempDir outside;
    trvtest::write_file(outside.file("precious"), "keep");
    RUN_CHILD([&] {
        msg_set_log_path(t.file("log").c_str());
        std::string root = t.file("tree");
        CHILD_CHECK_EQ(arc_mkdir(root.c_str(), 0775), 0);
        CHILD_CHECK_EQ(arc_mkdir(root.c_str(), 0775), -1);
        CHILD_CHECK_EQ(errno, OS_EEXIST);
        // The backslash has to act as a separator, because the next call uses the same directory
        // as /sub/. Directories made with mode 0 must still accept entries, as deeper and b show.
        CHILD_CHECK_EQ(arc_mkdir((root + "\\sub").c_str(), 0), 0);
        CHILD_CHECK_EQ(arc_mkdir((root + "/sub/deeper").c_str(), 0), 0);
        trvtest::write_file(root + "/a", "1\n2\n3");
        trvtest::write_file(root + "/sub/deeper/b", "x");
        CHILD_CHECK(symlink(outside.path().c_str(), (root + "/sub/link").c_str()) == 0);
        // Newlines are counted, not lines: "1\n2\n3" gives 2 because the last line has no end.
        CHILD_CHECK_EQ(arc_count_lines((root + "/a").c_str()), 2);
        CHILD_CHECK_EQ(arc_count_lines((root + "/none").c_str()), -1);
        CHILD_CHECK_EQ(errno, OS_ENOENT);
        CHILD_CHECK_EQ(arc_access((root + "/a").c_str()), 0);
        CHILD_CHECK_EQ(arc_access((root + "/none").c_str()), -1);
        CHILD_CHECK_EQ(arc_rename_file((root + "/a").c_str(), (root + "/c").c_str()), 0);
        trvtest::write_file(root + "/d", "");
        // An existing target makes the rename fail, unlike plain POSIX rename, which would replace
        // it.
        CHILD_CHECK(arc_rename_file((root + "/c").c_str(), (root + "/d").c_str()) != 0);
        CHILD_CHECK_EQ(Remove_Directory(root.c_str()), 0);
        CHILD_CHECK(!trvtest::file_exists(root));
        CHILD_CHECK_EQ(Remove_Directory(root.c_str()), -1);
        CHILD_CHECK_EQ(arc_remove_dir(root.c_str()), -1);
        return 0;
    });
    EXPECT_EQ(trvtest::read_file(outside.file("precious")), "keep");
    std::string log = trvtest::read_file(t.file("log"));
    EXPECT_NE(log.find("ERROR: Invalid File Handle. Get Last Error reports 3\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR: Unable to remove directory [" + t.file("tree") + "]\n"), std::string::npos);
}

TEST(Utilities, PartialRemovalFailureIsReported)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        msg_set_log_path(t.file("log").c_str());
        /* An entry whose full name exceeds the platform's path limit cannot be
        ** removed; the rest goes and the result says it failed. */
        std::string root = t.file("r");
        mkdir(root.c_str(), 0755);
        // A 250-character name is within the usual 255-byte limit for one component, so the file
        // can be created, while the directory in front of it pushes the full path over the
        // engine's limit.
        std::string deep = root + "/" + std::string(250, 'a');
        trvtest::write_file(deep, "x");
        trvtest::write_file(root + "/small", "y");
        CHILD_CHECK_EQ(Remove_Directory(root.c_str()), -1);
        // The small file must go whichever entry the directory scan returns first, so one failure
        // may not end the removal.
        CHILD_CHECK(!trvtest::file_exists(root + "/small"));
        CHILD_CHECK(trvtest::file_exists(deep));
        return 0;
    });
}

} // namespace
