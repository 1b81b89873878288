/* Tests of the page format: checksum, slots and their bounds, and the
** volume-header checks of physical archives and logical-log backups. */
#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/tests/engine_test_util.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

typedef std::vector<uint8_t> Bytes;

// Writes single bytes, low byte first, so the tests fix the layout on the page without using the
// accessors under test. Only the low 16 bits of v are kept, and the caller must see that the place
// lies inside the buffer.
void put16(Bytes &b, size_t at, uint32_t v)
{
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}
void put32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) b[at + (size_t)i] = (uint8_t)(v >> (8 * i));
}
void put64(Bytes &b, size_t at, uint64_t v)
{
    for (int i = 0; i < 8; i++) b[at + (size_t)i] = (uint8_t)(v >> (8 * i));
}

// The five words are the two halves of the page number, the chunk number and the two halves of the
// trailer. Here they come to 0xbeb2.
TEST(PageFormat, ChecksumIsTheXorOfFiveWords)
{
    // The buffer is longer than the page, so a checksum that took the trailer from the buffer's
    // end, at 8188, would read filler and differ.
    Bytes p(8192, 0xab);
    put16(p, 8, 0x0800); /* size code 1: 6,144 bytes */
    put32(p, 0, 0x12345678);
    put16(p, 4, 0x9abc);
    put16(p, 6, 0xffff); /* the checksum field takes no part */
    put32(p, 6144 - 4, 0xdeadbeef);
    uint16_t want = 0x5678 ^ 0x1234 ^ 0x9abc ^ 0xbeef ^ 0xdead;
    EXPECT_EQ(arc_pg_size(p.data()), 6144);
    EXPECT_EQ(arc_page_checksum(p.data(), 6144), want);
    /* Other bytes do not count. */
    p[100] = 1;
    // The last byte before the trailer, which starts at 6140.
    p[6144 - 5] = 7;
    EXPECT_EQ(arc_page_checksum(p.data(), 6144), want);
    arc_pg_seal(p.data(), 6144);
    EXPECT_EQ(p[6] | (p[7] << 8), want);
}

// The word at 8 holds the size code in its top five bits and the slot count in the lower eleven.
// Code 31 gives 4096 + 31 x 2048 = 67584. Slot entries grow down from the trailer, so slot 1 is at
// 67584 - 4 - 4 = 67576, its offset first and then its length.
TEST(PageFormat, SizeCodeAndSlotPositions)
{
    Bytes p(67584, 0);
    put16(p, 8, 0xf800 | 3);
    EXPECT_EQ(arc_pg_size(p.data()), 67584);
    EXPECT_EQ(arc_pg_nslots(p.data()), 3);
    put16(p, 67576, 1234);
    put16(p, 67578, 0xc000 | 99); /* the top two bits are not part of the length */
    int32_t off, len;
    ASSERT_EQ(arc_pg_slot_entry(p.data(), 67584, 1, &off, &len), 0);
    EXPECT_EQ(off, 1234);
    EXPECT_EQ(len, 99);
    EXPECT_EQ(arc_pg_slot_entry(p.data(), 67584, 0, &off, &len), -1);
    /* An entry that would lie in the header. */
    EXPECT_EQ(arc_pg_slot_entry(p.data(), 4096, 1018, &off, &len), -1);
    // Entry 1017 starts at 4096 - 4 - 4 x 1017 = 24, right behind the header, while 1018 would
    // start at 20. The page's own slot count is 3, so this lookup checks the position and not the
    // count.
    EXPECT_EQ(arc_pg_slot_entry(p.data(), 4096, 1017, &off, &len), 0);
}

// Records are laid from byte 24 upwards: 100 bytes and then 50 put slot 2 at 124 and the free
// pointer at 174. The slot table grows down towards them.
TEST(PageFormat, RecordsMustLieInTheRecordArea)
{
    Bytes p(4096, 0);
    ASSERT_EQ(arc_pg_init(p.data(), 4096, 7, 2, 1), 0);
    Bytes rec(100, 0x11);
    ASSERT_EQ(arc_pg_add_slot(p.data(), 4096, rec.data(), 100), 1);
    ASSERT_EQ(arc_pg_add_slot(p.data(), 4096, rec.data(), 50), 2);
    /* Free space: size - free pointer - 4 x slots - 4. */
    EXPECT_EQ(p[12] | (p[13] << 8), 174);
    EXPECT_EQ(p[14] | (p[15] << 8), 4096 - 174 - 8 - 4);
    int32_t off, len;
    ASSERT_EQ(arc_pg_slot_record(p.data(), 4096, 2, &off, &len), 0);
    EXPECT_EQ(off, 124);
    EXPECT_EQ(len, 50);
    EXPECT_EQ(arc_pg_slot_record(p.data(), 4096, 3, &off, &len), -1); /* beyond the slot count */

    // With two slots the table starts at 4096 - 4 - 8 = 4084, so a record from 24 may be 4060
    // bytes long. The free pointer is still 174, which shows that the slot table and not the free
    // pointer is the limit here. An empty record at offset 0 is refused too.
    struct Case {
        uint16_t off, len;
        int rc;
    } cases[] = {
        {24, 4096 - 4 - 8 - 24, 0},      /* the whole record area */
        {24, 4096 - 4 - 8 - 24 + 1, -1}, /* one byte into the slot table */
        {23, 10, -1},                    /* inside the header */
        {0, 0, -1},
        {0x8000, 10, -1},                /* far beyond the page */
    };
    for (const Case &c : cases) {
        // Rewrites the entry of slot 2, whose offset is at 4084 and length at 4086.
        put16(p, 4096 - 4 - 8, c.off);
        put16(p, 4096 - 4 - 8 + 2, c.len);
        EXPECT_EQ(arc_pg_slot_record(p.data(), 4096, 2, nullptr, nullptr), c.rc) << c.off << "+" << c.len;
    }
    /* A slot count whose table would reach into the header. */
    put16(p, 8, 1018);
    // A count that cannot fit spoils the whole page: even slot 1, whose own entry is in range, is
    // refused.
    EXPECT_FALSE(arc_pg_slots_fit(p.data(), 4096));
    EXPECT_EQ(arc_pg_slot_record(p.data(), 4096, 1, nullptr, nullptr), -1);
    put16(p, 8, 1017);
    EXPECT_TRUE(arc_pg_slots_fit(p.data(), 4096));
}

// The largest first record is 4096 less the 24-byte header, the 4-byte trailer and its own 4-byte
// slot entry, which is 4064. After that even an empty record fails, because there is no room for
// another entry.
TEST(PageFormat, AddSlotStopsWhenTheRecordDoesNotFit)
{
    Bytes p(4096, 0);
    ASSERT_EQ(arc_pg_init(p.data(), 4096, 1, 0, 0), 0);
    Bytes rec(4096, 0);
    EXPECT_EQ(arc_pg_add_slot(p.data(), 4096, rec.data(), 4096 - 24 - 8 + 1), -1);
    EXPECT_EQ(arc_pg_add_slot(p.data(), 4096, rec.data(), 4096 - 24 - 8), 1);
    EXPECT_EQ(arc_pg_add_slot(p.data(), 4096, rec.data(), 0), -1);
    // Page sizes are 4096 plus a multiple of 2048, so 5000 is refused.
    EXPECT_EQ(arc_pg_init(p.data(), 5000, 1, 0, 0), -1);
}

/* A volume header page: slots 1 to 11 with the given values. */
struct Header {
    Bytes b = Bytes(4096, 0);
    // Where the next record goes. slot() copies it to the page's free pointer at 12, so a header
    // without any slot has 0 there.
    uint16_t fr = 24;
    // A control page carries all ones as page and chunk number. The count of 11 is set at once,
    // with size code 0 for 4,096 bytes, so a valid header has to fill all eleven slots afterwards.
    // The flags tell an archive header, 0x5, from a log header, 0x9.
    explicit Header(uint16_t flags)
    {
        put32(b, 0, 0xffffffffu);
        put16(b, 4, 0xffff);
        put16(b, 8, 11);
        put16(b, 10, flags);
    }
    // Records lie in the order of the calls, whatever their slot numbers. Nothing is checked
    // against the page's end, so the values must stay short.
    void slot(int i, const void *data, uint16_t len)
    {
        memcpy(b.data() + fr, data, len);
        put16(b, (size_t)(4096 - 4 - 4 * i), fr);
        put16(b, (size_t)(4096 - 4 - 4 * i + 2), len);
        fr = (uint16_t)(fr + len);
        put16(b, 12, fr);
    }
    // The text is stored without its closing zero; the slot's length alone marks its end.
    void text(int i, const char *t) { slot(i, t, (uint16_t)strlen(t)); }
    void u32(int i, uint32_t v)
    {
        Bytes x(4);
        put32(x, 0, v);
        slot(i, x.data(), 4);
    }
    void u64(int i, uint64_t v)
    {
        Bytes x(8);
        put64(x, 0, v);
        slot(i, x.data(), 8);
    }
};

// The defaults agree with those of tape(), so the pair passes the check until a test changes one
// side. Slot 6 is the level, 8 the block size in bytes, 9 the tape size in KB, 10 the volume
// number and 11 the block count compared with the preceding volume's.
Header archive_header(uint32_t level = 0, uint32_t block = 32768, uint64_t tape_kb = 0, uint32_t number = 1,
                      uint64_t before = 0)
{
    Header h(0x5);
    h.text(1, "file");
    h.text(2, "8.0");
    h.text(3, "Mon Jan 12 10:00:00 2026");
    h.text(4, "x");
    h.text(5, "y");
    h.u32(6, level);
    h.text(7, "z");
    h.u32(8, block);
    h.u64(9, tape_kb);
    h.u32(10, number);
    h.u64(11, before);
    return h;
}

// Slots 8 to 11 have the same meaning as in an archive header, but the date in slot 3 is compared
// from one volume to the next. Slots 4 to 7 are filler.
Header log_header(const char *date, uint32_t number, uint32_t block = 32768, uint64_t tape_kb = 1024,
                  uint64_t before = 0)
{
    Header h(0x9);
    h.text(1, "log");
    h.text(2, "v");
    h.text(3, date);
    for (int i : {4, 5, 6, 7}) h.text(i, "-");
    h.u32(8, block);
    h.u64(9, tape_kb);
    h.u32(10, number);
    h.u64(11, before);
    return h;
}

// Clears the flags as well, so table-restore mode is off until a case turns it on.
void quiet_engine(const trvtest::TempDir &t)
{
    msg_set_log_path(t.file("log").c_str());
    arc_config_defaults();
    arc_flags = 0;
}

// The reader's side of a header check: what it expects and what it has read so far. There is no
// open file behind it, as the checks get the page's bytes directly. A prev_volume of 0 stands for
// no volume before this one.
gfd tape(int32_t block = 32768, uint32_t volume = 1, uint64_t prev_blocks = 0, int32_t prev_volume = 0)
{
    gfd g;
    memset(&g, 0, sizeof g);
    g.fd = -1;
    g.block_size = block;
    g.volume = volume;
    g.prev_blocks = prev_blocks;
    g.prev_volume = prev_volume;
    return g;
}

/* A page's size code is believed only when it names the page size of its
** space: the right code of every size, wrong codes both ways, the largest
** code, and spaces of sizes no code names. The slot count beside the code
** takes no part. A refusal is written with the class given, none without. */
TEST(PageFormat, SizeCodeBelievedOnlyWhenItNamesTheSpacesPageSize)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        quiet_engine(t);
        struct Case {
            int32_t space; /* the page size the page is read in */
            uint32_t code;
            int ok;
        };
        // A code names 4096 + 2048 x code bytes, so 10240 belongs to code 3 and 6144 to code 1,
        // not 0. The five bits end at 31, or 67584 bytes; 69632 would need code 32.
        const Case cases[] = {
            {4096, 0, 1},  {8192, 2, 1},   {12288, 4, 1}, {16384, 6, 1},  {67584, 31, 1}, /* the right codes */
            {8192, 6, 0},  {8192, 0, 0},   {8192, 1, 0},  {8192, 3, 0},   {16384, 2, 0},  /* wrong codes */
            {16384, 7, 0}, {4096, 2, 0},   {4096, 31, 0}, {8192, 31, 0},  {16384, 31, 0}, /* over-large ones */
            {2048, 0, 0},  {6144, 0, 0},   {0, 0, 0},     {-4096, 0, 0},  {69632, 31, 0}, /* sizes off the code */
            {2048, 31, 0}, {10240, 3, 1},  {4096, 1, 0},
        };
        for (const Case &c : cases) {
            Bytes p(PG_MAX_SIZE + 4096, 0);
            // Fills the slot count beside the code with 0x5a5, which would upset a comparison that
            // took in the whole word.
            put16(p, 8, c.code << 11 | 0x5a5);
            int got = arc_pg_size_code_ok(p.data(), c.space);
            if (got != c.ok) {
                fprintf(stderr, "space %d code %u: %d\n", (int)c.space, c.code, got);
                return 1;
            }
            /* With a class, a refusal is written, a belief is not. */
            unlink(t.file("log").c_str());
            CHILD_CHECK_EQ(arc_pg_size_code_ok(p.data(), c.space, MSG_ERROR, "space's", 2, 26), c.ok);
            // Closing the log lets the next round remove the file and start a new one. Otherwise
            // messages could go on into the file already unlinked.
            msg_log_close();
            // A page that is believed writes nothing, so the log may not exist at all.
            std::string log = trvtest::file_exists(t.file("log")) ? trvtest::read_file(t.file("log")) : "";
            std::string line = "Page 2_26: size code " + std::to_string(c.code) + " (" +
                               std::to_string(4096 + 2048 * (int)c.code) + " bytes) is not the space's page size " +
                               std::to_string(c.space) + ".";
            // Checks both ways: the line must be there after a refusal and must be absent after a
            // belief. For space 8192 and code 6 it names 16384 bytes against 8192.
            if ((log.find(line) != std::string::npos) != (c.ok == 0)) {
                fprintf(stderr, "space %d code %u: log %s\n", (int)c.space, c.code, log.c_str());
                return 1;
            }
        }
        CHILD_CHECK_EQ(arc_pg_size_code_ok(nullptr, 4096), 0);
        return 0;
    });
}

TEST(VolumeHeader, PhysicalHeaderPassesAndReportsItsValues)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        quiet_engine(t);
        gfd g = tape();
        Header h = archive_header(0, 32768, 4096, 1, 0);
        CHILD_CHECK_EQ(arc_check_archive_header(&g, h.b.data()), 0);
        // The check also fills in the reader's state: the tape size comes from slot 9.
        CHILD_CHECK_EQ(g.tape_size, (uint64_t)4096);
        std::string log = trvtest::read_file(t.file("log"));
        for (const char *line : {"STATUS: Tape type:      file", "STATUS: Tarrow version: 8.0",
                                 "STATUS: Archive date:   Mon Jan 12 10:00:00 2026", "STATUS: Archive level:  0",
                                 "STATUS: Tape blocksize:  32768", "STATUS: Tape size:  4096",
                                 "STATUS: Tape number in series:  1"})
            CHILD_CHECK(log.find(line) != std::string::npos);
        return 0;
    });
}

// Each case starts from a header and a tape that agree and spoils them in one respect, so the
// message tells which check refused the volume.
TEST(VolumeHeader, PhysicalHeaderFailures)
{
    struct Case {
        const char *name;
        std::function<void(Header &, gfd &)> spoil;
        const char *message;
    } cases[] = {
        {"not a control page", [](Header &h, gfd &) { put16(h.b, 4, 3); }, "ERROR: Failed tape page check."},
        {"not an archive header", [](Header &h, gfd &) { put16(h.b, 10, 0x9); },
         "ERROR: Failed archive tape header check."},
        {"slot past the free pointer",
         [](Header &h, gfd &) { put16(h.b, 4096 - 4 - 4 * 7 + 2, (uint16_t)(h.fr)); },
         "ERROR: Bad tape -- failed tape volume info check."},
        {"slot in the header", [](Header &h, gfd &) { put16(h.b, 4096 - 8, 12); },
         "ERROR: Bad tape -- failed tape volume info check."},
        {"free pointer beyond the slot table", [](Header &h, gfd &) {
             // Slot 3 ends at 4000 + 80 = 4080, below the free pointer of 4090, so a test against
             // that pointer alone would pass it. The table of eleven slots starts at 4096 - 4 - 44
             // = 4048, and the pointer itself must not go beyond it.
             put16(h.b, 12, 4090);
             put16(h.b, 4096 - 4 - 4 * 3, 4000);
             put16(h.b, 4096 - 4 - 4 * 3 + 2, 80);
         }, "ERROR: Bad tape -- failed tape volume info check."},
        {"page larger than the block", [](Header &h, gfd &g) {
             // Code 1 makes the page 6,144 bytes, more than the 4,096 of the block it came in.
             put16(h.b, 8, 0x0800 | 11);
             g.block_size = 4096;
         }, "ERROR: Bad tape -- failed tape volume info check."},
        {"block size", [](Header &, gfd &g) { g.block_size = 65536; },
         "CRITICAL ERROR: Blocksize mismatch 32768 != 65536"},
        {"volume number", [](Header &, gfd &g) { g.volume = 2; }, "CRITICAL ERROR: Wrong tape number 1 != 2"},
        {"blocks of the preceding volume", [](Header &, gfd &g) { g.prev_blocks = 10; },
         "CRITICAL ERROR: Read/Write End Of Medium enabled: missing blocks, expect 0, processed 10."},
        {"level in table-restore mode", [](Header &h, gfd &) {
             // Finds the level through the offset in slot 6 and overwrites the record itself,
             // leaving the slot as it was. Level 1 is refused here because of the flag set next.
             put32(h.b, (size_t)(pg_ld16(h.b.data(), 4096 - 4 - 4 * 6)), 1);
             arc_flags |= ARC_F_TABLE_RESTORE;
         }, "CRITICAL ERROR: Only level-0 archive allowed for table restore."},
    };
    for (const Case &c : cases) {
        trvtest::TempDir t;
        RUN_CHILD([&] {
            quiet_engine(t);
            gfd g = tape();
            Header h = archive_header();
            // Must come after quiet_engine(), which would clear the flag that the table-restore
            // case sets.
            c.spoil(h, g);
            CHILD_CHECK_EQ(arc_check_archive_header(&g, h.b.data()), -1);
            std::string log = trvtest::read_file(t.file("log"));
            if (log.find(c.message) == std::string::npos) {
                fprintf(stderr, "%s: %s\n", c.name, log.c_str());
                return 1;
            }
            return 0;
        });
    }
}

TEST(VolumeHeader, SlotBoundsAtTheFreePointer)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        quiet_engine(t);
        Header h = archive_header();
        arc_vol_info_t info;
        /* Slot 4 starting at 24 and ending at the free pointer passes; one more byte fails. */
        put16(h.b, 4096 - 4 - 16, 24);
        // A slot may end exactly at the free pointer, so the length is that pointer less the start
        // of 24.
        put16(h.b, 4096 - 4 - 16 + 2, (uint16_t)(h.fr - 24));
        CHILD_CHECK_EQ(arc_vol_info_check(h.b.data(), 4096, &info), 0);
        put16(h.b, 4096 - 4 - 16 + 2, (uint16_t)(h.fr - 24 + 1));
        CHILD_CHECK_EQ(arc_vol_info_check(h.b.data(), 4096, &info), -1);
        /* Offset 0 passes whatever its length; the text stays bounded. */
        put16(h.b, 4096 - 4 - 16, 0);
        put16(h.b, 4096 - 4 - 16 + 2, 0x3fff);
        CHILD_CHECK_EQ(arc_vol_info_check(h.b.data(), 4096, &info), 0);
        // The length is reported as stored, 16383, though the page has only 4,096 bytes; it is no
        // measure of the text that can be read.
        CHILD_CHECK_EQ(info.len[4], 0x3fff);
        /* A slot 11 not of 8 bytes counts as -1 blocks: with a tape size it passes. */
        Header h2 = archive_header(0, 32768, 100, 1, 0);
        put16(h2.b, 4096 - 4 - 44 + 2, 4);
        // The tape has 77 blocks behind it, and the header gives no usable count to compare them
        // with.
        gfd g = tape(32768, 1, 77);
        CHILD_CHECK_EQ(arc_check_archive_header(&g, h2.b.data()), 0);
        // The tape is built afresh because a check writes into it. In the next header the tape
        // size is 0, so the block counts are compared, and 77 matches 77.
        g = tape(32768, 1, 77);
        Header h3 = archive_header(0, 32768, 0, 1, 77);
        CHILD_CHECK_EQ(arc_check_archive_header(&g, h3.b.data()), 0);
        return 0;
    });
}

// Follows one reader over several volumes. The test sets prev_volume itself between the calls, as
// the header check relies on it to know which number comes next.
TEST(VolumeHeader, LogVolumeSequenceAndDates)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        quiet_engine(t);
        /* The first volume may carry any number. */
        gfd g = tape();
        Header h5 = log_header("2026-01-10 10:00", 5, 32768, 2048);
        CHILD_CHECK_EQ(arc_check_log_header(&g, h5.b.data()), 0);
        // With no volume before it, the header's number replaces the 1 that was expected.
        CHILD_CHECK_EQ(g.volume, 5u);
        // The tape size is in KB and a block of 32768 bytes is 32 KB, so 2048 KB leaves 64 blocks.
        CHILD_CHECK_EQ(g.remaining, 2048 / 32);
        CHILD_CHECK_EQ(g.tape_size, (uint64_t)2048);
        /* 7 after 5 is out of sequence. */
        g.prev_volume = 5;
        Header h7 = log_header("2026-01-10 10:00", 7);
        CHILD_CHECK_EQ(arc_check_log_header(&g, h7.b.data()), -1);
        CHILD_CHECK(trvtest::read_file(t.file("log")).find("ERROR: Log tape out of sequence: previous number = 5") !=
                    std::string::npos);

        /* Two volumes numbered 1 with one date: refused; volume 2 with that date: accepted. */
        arc_log_header_reset();
        g = tape();
        Header a = log_header("2026-02-01 08:00", 1);
        CHILD_CHECK_EQ(arc_check_log_header(&g, a.b.data()), 0);
        g.prev_volume = 1;
        Header b = log_header("2026-02-01 08:00", 2);
        // One backup may run over several volumes, so the same date is accepted when the number
        // goes up from 1 to 2.
        CHILD_CHECK_EQ(arc_check_log_header(&g, b.b.data()), 0);
        arc_log_header_reset();
        g = tape();
        CHILD_CHECK_EQ(arc_check_log_header(&g, a.b.data()), 0);
        g.prev_volume = 1;
        // The same header again, number 1 after number 1, is taken for the previous tape left in
        // place.
        CHILD_CHECK_EQ(arc_check_log_header(&g, a.b.data()), -1);
        CHILD_CHECK(trvtest::read_file(t.file("log")).find("The log tape backup date/time is same as previous tape.\n"
                                                           "Please check that it's a new log tape.") !=
                    std::string::npos);
        return 0;
    });
}

// Covers the refusals that need a single header. The tape size of -5 is stored as a huge unsigned
// value and must still be refused. Volume 2 after volume 1 is in sequence, so that case gets as
// far as the block counts, 9 against 10. The bare archive header has empty slots and fails on its
// flags.
TEST(VolumeHeader, LogHeaderFailures)
{
    struct Case {
        Header h;
        gfd g;
        const char *message;
    } cases[] = {
        {log_header("", 1), tape(), "ERROR: Bad tape -- log tape backup date is NULL."},
        {log_header("d", 1, 0), tape(), "ERROR: Bad tape -- failed tape blocksize info check."},
        {log_header("d", 1, 16384), tape(), "ERROR: Blocksize mismatch 16384 != 32768"},
        {log_header("d", 1, 32768, (uint64_t)-5), tape(), "ERROR: Bad tape -- failed tape volume info check."},
        {log_header("d", 2, 32768, 0, 9), tape(32768, 1, 10, 1),
         "CRITICAL ERROR: Read/Write End Of Medium enabled: missing blocks, expect 9, processed 10."},
        {Header(0x5), tape(), "ERROR: Failed log tape header check."},
    };
    // The cases are not const because the check updates the tape it is given.
    for (Case &c : cases) {
        trvtest::TempDir t;
        RUN_CHILD([&] {
            quiet_engine(t);
            CHILD_CHECK_EQ(arc_check_log_header(&c.g, c.h.b.data()), -1);
            std::string log = trvtest::read_file(t.file("log"));
            if (log.find(c.message) == std::string::npos) {
                fprintf(stderr, "want %s in: %s\n", c.message, log.c_str());
                return 1;
            }
            return 0;
        });
    }
    /* An unknown tape size leaves the remaining blocks unknown; volume 1 of
    ** an unknown size needs no block count. */
    trvtest::TempDir t;
    RUN_CHILD([&] {
        quiet_engine(t);
        // The 55 blocks differ from the header's 0, which would be refused on a later volume such
        // as number 2 above.
        gfd g = tape(32768, 1, 55);
        Header h = log_header("d", 1, 32768, 0, 0);
        CHILD_CHECK_EQ(arc_check_log_header(&g, h.b.data()), 0);
        // -1 stands for unknown, which keeps it apart from 0, a tape with no blocks left.
        CHILD_CHECK_EQ(g.remaining, -1);
        return 0;
    });
}

} // namespace
