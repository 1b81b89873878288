/* Tests of the log page reader on log backups that mkarchive makes: the
** device buffers of a volume (its blocks behind the header block) go
** through process_log_buffer as the scan hands them on, and the records
** that come out are compared with the maker's reference (logrecords):
** records that end at a buffer's end or span pages and buffers, start and
** stop positions, log switches, control pages, blob runs, growing buffers,
** and each damaged page or record length. Also the scan through the real
** tape driver and the hex dump. */
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_device.h"
#include "kesprit/morvist/archive/arc_log_info.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/tests/arc_test_engine.h"
#include "kesprit/morvist/logrestore/arc_log_read.h"
#include "kesprit/morvist/logrestore/arc_log_text.h"
#include "testsupport/trv_test.h"

namespace fs = std::filesystem;

namespace {

const std::string kMaker = std::string(TRV_BIN_DIR) + "/mkarchive";

/* One record as the reference or the reader gives it. */
struct Rec {
    uint32_t logid = 0, page = 0, off = 0, type = 0, xid = 0, len = 0;
    int buffer = -1; /* the buffer it was handed on with */
    bool operator==(const Rec &o) const
    {
        return logid == o.logid && page == o.page && off == o.off && type == o.type && xid == o.xid && len == o.len;
    }
};

std::ostream &operator<<(std::ostream &os, const Rec &r)
{
    return os << r.logid << ":" << r.page << ":" << r.off << " type " << r.type << " xid " << r.xid << " len "
              << r.len;
}

/* Makes the logs of desc (a 4 KB root space is added) into t/out. */
void make(const trvtest::TempDir &t, int32_t block, const std::string &logs)
{
    trvtest::write_file(t.file("a.desc"), "block " + std::to_string(block) +
                                              "\nspace 1\nchunk 1 space=1 units=64 path=c1\n" + logs);
    auto r = trvtest::run_program({kMaker, "make", t.file("a.desc"), t.file("out")});
    ASSERT_EQ(r.status, 0) << r.err;
}

std::vector<Rec> reference(const trvtest::TempDir &t)
{
    std::vector<Rec> out;
    std::ifstream f(t.file("out/logrecords"));
    Rec r;
    while (f >> r.logid >> r.page >> r.off >> r.type >> r.xid >> r.len) out.push_back(r);
    return out;
}

/* The blocks of a log volume behind its header block. */
std::vector<std::vector<uint8_t>> blocks(const trvtest::TempDir &t, int32_t logid, int32_t block)
{
    std::string v = trvtest::read_file(t.file("out/logvol" + std::to_string(logid)));
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = (size_t)block; at + (size_t)block <= v.size(); at += (size_t)block)
        out.emplace_back(v.begin() + (long)at, v.begin() + (long)at + block);
    return out;
}

/* What a walk over some buffers gave. */
struct Walk {
    std::vector<Rec> recs;
    std::vector<int32_t> results, counts;
    std::vector<std::vector<uint8_t>> images; /* each record's bytes */
};

/* Hands the buffers to the reader in order, as the scan does, until one
** returns non-zero. The engine's message log is t/log. */
Walk walk(const std::vector<std::vector<uint8_t>> &bufs, uint32_t start_logid = 0, uint32_t start_pos = 0,
          uint32_t stop_logid = 0, uint32_t stop_pos = 0)
{
    Walk w;
    EXPECT_EQ(arc_log_stream_setup(0, (int32_t)start_logid, (int32_t)start_pos, (int32_t)stop_logid,
                                   (int32_t)stop_pos),
              0);
    std::vector<std::vector<uint8_t>> copy = bufs;
    for (size_t b = 0; b < copy.size(); b++) {
        log_record_ref_t *refs = nullptr;
        int32_t count = 0;
        int32_t rc = process_log_buffer((int32_t)(copy[b].size() / 4096), copy[b].data(), &refs, &count);
        w.results.push_back(rc);
        w.counts.push_back(count);
        for (int32_t k = 0; k < count; k++) {
            const uint8_t *rec = refs[k].rec;
            Rec r;
            r.logid = refs[k].logid;
            r.page = refs[k].pos >> 12;
            r.off = refs[k].pos & 0xfff;
            r.len = pg_ld32(rec, 0);
            r.type = pg_ld16(rec, 6);
            r.xid = pg_ld32(rec, 24);
            r.buffer = (int)b;
            w.recs.push_back(r);
            w.images.emplace_back(rec, rec + r.len);
        }
        if (rc != 0) break;
    }
    return w;
}

struct ReaderTest : ::testing::Test {
    trvtest::TempDir t;
    void SetUp() override
    {
        msg_log_close();
        msg_set_log_path(t.file("log").c_str());
        msg_set_console_echo(0);
        arc_flags = 0;
        arc_log_dump_mode = 0;
        arc_log_info = nullptr;
    }
    void TearDown() override
    {
        arc_log_reader_free();
        msg_log_close();
    }
    std::string log() { return trvtest::file_exists(t.file("log")) ? trvtest::read_file(t.file("log")) : ""; }
};

/* n raw records of len bytes each, xid from x on. */
std::string raws(int n, int len, int x)
{
    std::string s;
    for (int i = 0; i < n; i++) s += "record raw type=200 xid=" + std::to_string(x + i) + " pad=" + std::to_string(len) + "\n";
    return s;
}

/* A log over 32 KB blocks (a block header page, then 8 log pages a block):
** pages 0-6 fill the first buffer exactly (the last record ends at the free
** pointer of its last page); pages 7-13 the second; the record at page 14
** needs one byte of page 15, the first page of the third buffer; the next
** one runs over three pages. */
const std::string kSpans = "log id=17\n" + raws(7, 4068, 1) + raws(7, 4068, 100) + raws(1, 4069, 200) +
                           "record raw type=200 xid=300 pad=9000 label=three\n" +
                           "record HINSERT xid=301 partnum=0x100002 rowid=0x101 text=after-the-span last\n" +
                           raws(40, 28, 400);

TEST_F(ReaderTest, RecordsThatEndAtABufferOrSpanPagesAndBuffersComeOutWhole)
{
    make(t, 32768, kSpans);
    auto ref = reference(t);
    Walk w = walk(blocks(t, 17, 32768));
    ASSERT_EQ(w.recs.size(), ref.size());
    for (size_t i = 0; i < ref.size(); i++) EXPECT_EQ(w.recs[i], ref[i]) << "record " << i;
    /* The seventh record ends exactly at the first buffer's end. */
    EXPECT_EQ(w.recs[6].page, 6u);
    EXPECT_EQ(w.recs[6].buffer, 0);
    EXPECT_EQ(w.recs[7].buffer, 1);
    /* The one needing a byte of the next buffer comes with it, at its first place. */
    EXPECT_EQ(w.recs[14].page, 14u);
    EXPECT_EQ(w.recs[14].off, 24u);
    EXPECT_EQ(w.recs[14].buffer, 2);
    /* The three-page record and the row behind it hold their bytes. */
    EXPECT_EQ(w.recs[15].len, 9000u);
    const std::vector<uint8_t> &row = w.images[16];
    EXPECT_EQ(std::string(row.begin() + 64, row.end()), "after-the-span");
    for (int32_t c : w.counts) EXPECT_GE(c, 0);
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
    EXPECT_EQ(log().find("WARNING"), std::string::npos) << log();
}

TEST_F(ReaderTest, TheRecordAtTheStopPositionIsTheLastHandedOn)
{
    make(t, 32768, kSpans);
    auto ref = reference(t);
    const Rec &stop = ref[20];
    Walk w = walk(blocks(t, 17, 32768), 0, 0, 17, log_pos_make(stop.page, stop.off));
    ASSERT_EQ(w.recs.size(), 21u);
    EXPECT_EQ(w.recs.back(), stop);
    EXPECT_EQ(w.results.back(), 1);
}

TEST_F(ReaderTest, AStartPositionSkipsTheBuffersAndRecordsBeforeIt)
{
    make(t, 32768, kSpans);
    auto ref = reference(t);
    /* Inside the second buffer and inside its page: record 21 lies in page
    ** 17 behind the three-page record's end. */
    const Rec &start = ref[21];
    ASSERT_EQ(start.page, 17u);
    ASSERT_GT(start.off, 24u);
    Walk w = walk(blocks(t, 17, 32768), 17, log_pos_make(start.page, start.off));
    ASSERT_EQ(w.recs.size(), ref.size() - 21);
    for (size_t i = 0; i < w.recs.size(); i++) EXPECT_EQ(w.recs[i], ref[21 + i]);
}

TEST_F(ReaderTest, PageZeroOfTheNextLogSwitchesAndAnyOtherPageEndsTheWalk)
{
    make(t, 32768, "log id=17\n" + raws(3, 100, 1) + "log id=18\n" + raws(2, 100, 10) + "log id=19\n" +
                       raws(2, 100, 20));
    auto ref = reference(t);
    auto b17 = blocks(t, 17, 32768), b18 = blocks(t, 18, 32768), b19 = blocks(t, 19, 32768);
    std::vector<std::vector<uint8_t>> stream = b17;
    stream.insert(stream.end(), b18.begin(), b18.end());
    Walk w = walk(stream);
    ASSERT_EQ(w.recs.size(), 5u);
    EXPECT_EQ(w.recs[3], ref[3]);
    EXPECT_NE(log().find("Switching to log 18"), std::string::npos) << log();
    EXPECT_EQ(log().find("BAD PAGE"), std::string::npos) << log();

    /* Log 19 straight after log 17 is not the next log. */
    stream = b17;
    stream.insert(stream.end(), b19.begin(), b19.end());
    w = walk(stream);
    EXPECT_EQ(w.recs.size(), 3u);
    EXPECT_NE(log().find("BAD PAGE 0019:00000"), std::string::npos) << log();
    EXPECT_NE(log().find("Invalid log page 0013:00000 Previous 0011:00000"), std::string::npos) << log();
    EXPECT_EQ(w.counts[b17.size()], -1);
}

TEST_F(ReaderTest, ControlPagesAndBlobRunsAreStepped)
{
    /* A buffer made only of a control page with 0x1, one whose first page
    ** has 0x10, and a blob run of 30 pages (more than three 8-page
    ** buffers) between records. */
    make(t, 32768, "log id=17\n" + raws(3, 100, 1) + "log-tape flags=0x1\n" + raws(2, 100, 10) +
                       "log-tape flags=0x10\n" + raws(2, 100, 20) + "log-blob bytes=120000\n" + raws(50, 500, 30));
    auto ref = reference(t);
    Walk w = walk(blocks(t, 17, 32768));
    ASSERT_EQ(w.recs.size(), ref.size()) << log();
    for (size_t i = 0; i < ref.size(); i++) EXPECT_EQ(w.recs[i], ref[i]) << "record " << i;
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
}

TEST_F(ReaderTest, AGapInPageNumbersIsABadPage)
{
    make(t, 32768, "log id=17\n" + raws(30, 1000, 1) + "break log-page-number log=17 page=3 to=5\n");
    auto ref = reference(t);
    Walk w = walk(blocks(t, 17, 32768));
    /* The records that end by the end of page 2 come out; the one spanning
    ** into page 3 is dropped. Each page holds 4,068 bytes of records. */
    size_t before = 0;
    while (before < ref.size() && ref[before].page * 4068 + (ref[before].off - 24) + ref[before].len <= 3 * 4068)
        before++;
    ASSERT_GT(before, 10u);
    ASSERT_EQ(w.recs.size(), before);
    EXPECT_NE(log().find("BAD PAGE 0017:00005"), std::string::npos) << log();
    EXPECT_NE(log().find("cut short, dropped"), std::string::npos) << log();
}

TEST_F(ReaderTest, MoreRecordsThanTheBuffersHoldGrowThem)
{
    /* 28-byte records in 128 KB blocks: 145 a page, about 4,600 a buffer. */
    make(t, 131072, "log id=17\n" + raws(5000, 28, 1));
    auto ref = reference(t);
    Walk w = walk(blocks(t, 17, 131072));
    ASSERT_EQ(w.recs.size(), ref.size());
    for (size_t i = 0; i < ref.size(); i++) ASSERT_EQ(w.recs[i], ref[i]) << "record " << i;
    EXPECT_GT(w.counts[0], 3276);
    EXPECT_NE(log().find("Dynamically resizing the log buffer from 131072 to 262144 bytes."), std::string::npos);
    EXPECT_NE(log().find("Dynamically resizing the log buffer succeeded."), std::string::npos);
}

/* A damaged page or record ends the walk with its message; the records
** before it are handed on, and the walk never hangs (each case runs in a
** child with a bounded wait). */
TEST_F(ReaderTest, DamageEndsTheWalkWithItsMessage)
{
    struct Case {
        const char *name;
        std::string fault;
        const char *message;
        size_t records; /* handed on before the damage */
    } cases[] = {
        {"length 0", "break log-record-length label=bad to=0\n", "Bad log record length 0 at 0011:00000:0", 3},
        {"length 27", "break log-record-length label=bad to=27\n", "Bad log record length 27 at 0011:00000:0", 3},
        {"length 200000", "break log-record-length label=bad to=200000\n", "Bad log record length 200000 at", 3},
        {"free pointer 10", "break log-frptr log=17 page=1 to=10\n", "BAD PAGE 0017:00001", 8},
        {"free pointer 4095", "break log-frptr log=17 page=1 to=4095\n", "BAD PAGE 0017:00001", 8},
        {"page 2^19", "break log-page-number log=17 page=0 to=524288\n",
         "Log page 524288 of log 17 lies past the positions the work tables hold", 0},
        {"checksum", "break log-checksum log=17 page=1\n", "BAD PAGE 0017:00001", 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        trvtest::TempDir d;
        make(d, 32768, "log id=17\n" + raws(3, 500, 1) + "record raw type=200 xid=50 pad=500 label=bad\n" +
                           raws(40, 500, 60) + c.fault);
        auto bufs = blocks(d, 17, 32768);
        auto r = trvtest::run_in_child(
            [&] {
                msg_log_close();
                msg_set_log_path(d.file("log").c_str());
                Walk w = walk(bufs);
                printf("%zu\n", w.recs.size());
                msg_log_close();
                return 0;
            },
            "", 60);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::to_string(c.records) + "\n");
        EXPECT_NE(trvtest::read_file(d.file("log")).find(c.message), std::string::npos)
            << trvtest::read_file(d.file("log"));
    }
}

TEST_F(ReaderTest, ARecordCutByABadPageIsDroppedWithAWarning)
{
    /* The 9000-byte record runs from page 0 into page 2, whose checksum is bad. */
    make(t, 32768, "log id=17\n" + raws(1, 100, 1) + "record raw type=200 xid=2 pad=9000\n" +
                       "break log-checksum log=17 page=2\n");
    Walk w = walk(blocks(t, 17, 32768));
    ASSERT_EQ(w.recs.size(), 1u);
    EXPECT_NE(log().find("WARNING: Log record at 0011:00000:007C cut short, dropped"), std::string::npos) << log();
}

/* The scan through the tape driver in directory mode, after the archive
** reader left an 8 KB page size current: log pages stay 4 KB. */
int32_t g_records = 0;
int64_t g_bytes = 0;
int32_t count_record(log_record_ref_t *ref)
{
    g_records++;
    g_bytes += pg_ld32(ref->rec, 0);
    return 0;
}

TEST_F(ReaderTest, TheScanReadsLogPagesOf4KBWhateverThePageSize)
{
    make(t, 32768, "form dir\nlog id=17\n" + raws(100, 300, 1) + "log id=18\n" + raws(10, 5000, 200));
    auto ref = reference(t);
    int64_t want = 0;
    for (const Rec &r : ref) want += r.len;
    auto r = trvtest::run_in_child([&] {
        if (!arc_test_engine(t, 1)) return 10;
        msg_set_console_echo(0);
        setenv("QRV_SARNEL_FILE_PREFIX", "alpha_0", 1);
        arc_page_size = 8192;
        arc_flags = ARC_F_TAPE | ARC_F_LTAPEDEV_DIR;
        arc_config.tapeblk = arc_config.ltapeblk = 32768;
        snprintf(arc_config.ltapedev, sizeof arc_config.ltapedev, "%s/", t.file("out").c_str());
        arc_select_device();
        static arc_log_info_t li;
        li.li_oldestlog = li.cur.logid = 17;
        arc_log_info = &li;
        arc_log_dump_mode = 1;
        int32_t rc = arc_log_scan(count_record);
        printf("%d %d %lld\n", (int)rc, (int)g_records, (long long)g_bytes);
        msg_log_close();
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 " + std::to_string(ref.size()) + " " + std::to_string(want) + "\n")
        << trvtest::read_file(t.file("log"));
}

TEST_F(ReaderTest, TheScanNeedsADevice)
{
    arc_flags = 0;
    EXPECT_EQ(arc_log_scan(count_record), -1);
    EXPECT_NE(log().find("ERROR: No device driver selected."), std::string::npos);
}

TEST(LogHexdump, RowsRepeatsAndPartialRows)
{
    trvtest::TempDir t;
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *want;
    };
    std::vector<uint8_t> forty(40);
    for (int i = 0; i < 40; i++) forty[(size_t)i] = (uint8_t)(0x30 + i);
    forty[0] = 0x00;
    Case cases[] = {
        {"40 bytes", forty,
         "00001000 0031 3233 3435 3637 3839 3A3B 3C3D 3E3F .123456789:;<=>?\n"
         "00001010 4041 4243 4445 4647 4849 4A4B 4C4D 4E4F @ABCDEFGHIJKLMNO\n"
         "00001020 5051 5253 5455 5657                     PQRSTUVW\n"},
        {"no bytes", {}, ""},
        {"64 equal bytes", std::vector<uint8_t>(64, 0x41),
         "00001000 4141 4141 4141 4141 4141 4141 4141 4141 AAAAAAAAAAAAAAAA\n"
         "00001010 *\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FILE *f = fopen(t.file("dump").c_str(), "w");
        ASSERT_NE(f, nullptr);
        arc_log_hexdump(f, 0x1000, c.bytes.data(), (int32_t)c.bytes.size());
        fclose(f);
        EXPECT_EQ(trvtest::read_file(t.file("dump")), c.want);
    }
}

TEST(LogTypeNames, NamesAndUnknown)
{
    EXPECT_STREQ(log_type_name(0), "UNKNOWN");
    EXPECT_STREQ(log_type_name(1), "BEGIN");
    EXPECT_STREQ(log_type_name(120), "DREXEFUNC");
    EXPECT_STREQ(log_type_name(165), "IDXFLAGSINT");
    EXPECT_STREQ(log_type_name(166), "UNKNOWN");
    EXPECT_EQ(log_type_number("PNCOMPDICTADD"), 132);
    EXPECT_EQ(log_type_number("NOSUCH"), -1);
}

} // namespace

namespace {

/* A record of len bytes with its header: type, xid 7. */
std::vector<uint8_t> record_of(uint16_t type, uint32_t len)
{
    std::vector<uint8_t> r(len, 0);
    pg_st32(r.data(), 0, len);
    pg_st16(r.data(), 6, type);
    pg_st32(r.data(), 24, 7);
    return r;
}

/* The printers read only what the record holds. */
TEST_F(ReaderTest, PrintersStayInsideTheRecord)
{
    auto begin = record_of(LOG_BEGIN, 40); /* ends before its time field */
    EXPECT_EQ(log_text_record(begin.data()), 0);
    auto ck = record_of(LOG_CKPOINT, 44 + 24); /* says 5 open transactions, holds 1 */
    pg_st32(ck.data(), 40, 5);
    pg_st32(ck.data(), 44 + 16, 9);
    EXPECT_EQ(log_text_record(ck.data()), 1);
    auto dbs = record_of(LOG_ADDDBS, 176); /* a name of 128 bytes, no terminator */
    memset(dbs.data() + 48, 'n', 128);
    EXPECT_EQ(log_text_record(dbs.data()), 1);
    auto drp = record_of(LOG_DRPDBS, 176); /* ends before the number */
    memcpy(drp.data() + 48, "old  ", 5);
    EXPECT_EQ(log_text_record(drp.data()), 1);
    auto bl = record_of(LOG_BLDCL, 230); /* the first name runs into the second's field */
    memset(bl.data() + 60, 'a', 162);
    memcpy(bl.data() + 222, "bbbbbbbb", 8); /* and the second to the record's end */
    EXPECT_EQ(log_text_record(bl.data()), 1);
    auto sub = record_of(LOG_ROLLBACK, 48);
    pg_st16(sub.data(), 12, (uint16_t)-2);
    EXPECT_EQ(log_text_record(sub.data()), -1);
    msg_log_close();
    /* Each line is looked for after a newline; the first has none when the
    ** log's header (written once per process) went to an earlier case. */
    std::string l = "\n" + log();
    EXPECT_NE(l.find("\nTX    7 type [BEGIN]\n"), std::string::npos) << l;
    EXPECT_NE(l.find("\nTX    7 CHECKPOINT Number Open Transactions 5\n"
                     "WARNING: CKPOINT lists 5 open transactions, the record holds 1\n"
                     "\t\tUID 9     Begin Log 0       Log 0 Offset 0x00000000\n \n"),
              std::string::npos)
        << l;
    EXPECT_NE(l.find("\nTX    7 Create dbspace " + std::string(128, 'n') + "\n"), std::string::npos) << l;
    EXPECT_NE(l.find("\nTX    7 Drop dbspace old Number 0\n"), std::string::npos) << l;
    EXPECT_NE(l.find("\nTX    7 CREATE TABLE " + std::string(162, 'a') + ":bbbbbbbb \n"), std::string::npos) << l;
    EXPECT_NE(l.find("ERROR: Log Subsystem (-2) invalid"), std::string::npos) << l;
}

/* mkarchive's checkpoint statement: the labelled record's position and the
** oldest log id in the space's control pages. */
TEST_F(ReaderTest, TheCheckpointNamesALabelledRecord)
{
    make(t, 32768, "checkpoint space=1 log=17 pos=@second oldest=16\nlog id=17\n" + raws(1, 5000, 1) +
                       "record ROLLBACK xid=2 label=second\n");
    auto ref = reference(t);
    ASSERT_EQ(ref.size(), 2u);
    std::string vol = trvtest::read_file(t.file("out/vol1"));
    bool seen = false;
    for (size_t at = 0; at + 4096 <= vol.size(); at += 4096) {
        const uint8_t *p = (const uint8_t *)vol.data() + at;
        if (!arc_pg_is_tape(p) || (arc_pg_flags(p) & 0x4010) != 0x4010) continue;
        int32_t off = 0, len = 0;
        ASSERT_EQ(arc_pg_slot_record(p, 4096, 1, &off, &len), 0);
        EXPECT_EQ(pg_ld32(p, (size_t)off + 8), 17u);
        EXPECT_EQ(pg_ld32(p, (size_t)off + 12), log_pos_make(ref[1].page, ref[1].off));
        EXPECT_EQ(pg_ld32(p, 16), 16u);
        seen = true;
    }
    EXPECT_TRUE(seen);
}

} // namespace
