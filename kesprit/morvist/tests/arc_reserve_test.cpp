/* Tests of the reserve-page reader: base copies and continuations, the
** record layouts of every page-format version, malformed pages, and the
** archive checks built on the tables (saved reserve pages, chunk free lists). */
#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_chunk.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/tests/engine_test_util.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

typedef std::vector<uint8_t> Bytes;

// The vector's length is not passed on, so the caller has to keep the two bytes at `at` inside the
// buffer. Bits above the lower 16 are cut off.
void put16(Bytes &b, size_t at, uint32_t v) { pg_st16(b.data(), at, (uint16_t)v); }
void put32(Bytes &b, size_t at, uint32_t v) { pg_st32(b.data(), at, v); }

/* A reserve page of 4,096 bytes with records in slots. */
struct RPage {
    Bytes b = Bytes(4096, 0);
    RPage(int32_t pgno, uint32_t ts, int32_t first = 0, int32_t count = 0)
    {
        // The 1 is the chunk number, which messages show in front of the page number, as in "1_6".
        // The words at 16 and 20 give the first continuation page and their count; 0 and 0 mean
        // that there are none.
        arc_pg_init(b.data(), 4096, (uint32_t)pgno, 1, 0x1000);
        put32(b, 16, (uint32_t)first);
        put32(b, 20, (uint32_t)count);
        arc_pg_set_timestamp(b.data(), 4096, ts);
    }
    RPage &add(const Bytes &rec)
    {
        // Slots are numbered from 1 in the order of the calls, which matters on log-file pages,
        // where slot 1 has to hold the checkpoint. Returning the page lets the calls be chained.
        EXPECT_GT(arc_pg_add_slot(b.data(), 4096, rec.data(), (int32_t)rec.size()), 0);
        return *this;
    }
    /* The page in a heap buffer of exactly its size, so a read past it is caught. */
    int32_t feed() const
    {
        // The copy is freed on return, so whatever the tables keep must have been copied out of
        // the page by then.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[b.size()]);
        memcpy(copy.get(), b.data(), b.size());
        return arc_reserve_page(copy.get(), (int32_t)b.size());
    }
};

/* A chunk record in the layout of version 14 and later. */
Bytes chunk_v14(int16_t num, const char *path, int32_t size = 100, int64_t offset = 0, int16_t space = 1,
                uint16_t pagesize = 4096)
{
    // The head takes 42 bytes and the path follows with its terminator, which the zero fill
    // supplies. The length at 40 counts it too: "/six" gives a record of 47 bytes and a stored
    // length of 5.
    Bytes r(42 + strlen(path) + 1, 0);
    put16(r, 4, (uint16_t)num);
    put32(r, 8, (uint32_t)size);
    pg_st64(r.data(), 24, (uint64_t)offset);
    put16(r, 36, pagesize);
    put16(r, 38, (uint16_t)space);
    put16(r, 40, (uint16_t)(strlen(path) + 1));
    memcpy(r.data() + 42, path, strlen(path));
    return r;
}

Bytes dbspace_rec(int32_t num, uint32_t flags, const char *name)
{
    // The name starts at 128. A test that shortens the record to less than its 288 bytes therefore
    // cuts into the name or into what follows it.
    Bytes r(288, 0);
    put32(r, 0, (uint32_t)num);
    put32(r, 4, flags);
    memcpy(r.data() + 128, name, strlen(name));
    return r;
}

Bytes page_zero(int32_t version)
{
    Bytes z(4096, 0);
    arc_pg_init(z.data(), 4096, 0, 1, 0x1000);
    // The reader keeps page zero from byte 24 on, so the version at 116 ends up at
    // arc_zero_page[92], since 116 - 24 = 92. The other tests set that byte directly instead of
    // feeding a page zero.
    put32(z, 116, (uint32_t)version);
    // Each byte holds its own offset, so a copy taken from the wrong place would not compare
    // equal.
    for (int i = 24; i < 116; i++) z[(size_t)i] = (uint8_t)i;
    return z;
}

/* An engine in restore-point mode (no working directory, no chunk maps). */
void restore_point_engine(const trvtest::TempDir &t)
{
    // Log path, flags and tables belong to the process, so this is called inside a child only.
    // debug_reset clears the debug setting, so a test that wants debug lines has to set its flags
    // after this call.
    msg_set_log_path(t.file("log").c_str());
    arc_config_defaults();
    arc_flags = ARC_F_RESTORE_POINT;
    debug_reset();
    arc_init(0);
}

std::string log_of(const trvtest::TempDir &t) { return trvtest::read_file(t.file("log")); }

int count_chunks(chunk_desc_t **table)
{
    // The tests use the total to tell a table that was replaced from one that was added to;
    // looking at a single entry would not show leftovers.
    int n = 0;
    for (int i = 0; i < ARC_MAX_CHUNKS; i++) n += table[i] != nullptr;
    return n;
}

TEST(ReservePages, NewerBaseCopyWinsEqualTimestampsLetTheLaterWin)
{
    // Page 6 is fed first and brings two chunks, page 7 brings one. If 7 wins, both chunks of 6
    // must be gone, so the count is 1; if 6 stays, nothing of 7 is added and it is 2. In the last
    // row the difference is taken modulo 2^32: 5 - 0xfffffff0 = 21, a small step forward, so 5 is
    // newer.
    struct Case {
        uint32_t ts6, ts7;
        int16_t expect; /* chunk number left in the table */
    } cases[] = {{100, 200, 7}, {200, 100, 6}, {150, 150, 7}, {0xfffffff0u, 5, 7} /* wrapped: 5 is newer */};
    for (const Case &c : cases) {
        trvtest::TempDir t;
        RUN_CHILD([&] {
            restore_point_engine(t);
            RPage p6(6, c.ts6), p7(7, c.ts7);
            p6.add(chunk_v14(6, "/six")).add(chunk_v14(16, "/sixteen"));
            p7.add(chunk_v14(7, "/seven"));
            // The version decides how the records are read. 15 selects the layout that chunk_v14
            // writes, and it has to be set before the page is fed.
            arc_zero_page[92] = 15;
            CHILD_CHECK_EQ(p6.feed(), 0);
            CHILD_CHECK_EQ(p7.feed(), 0);
            CHILD_CHECK(arc_chunk_table[c.expect] != nullptr);
            CHILD_CHECK_EQ(count_chunks(arc_chunk_table), c.expect == 6 ? 2 : 1);
            return 0;
        });
    }
}

TEST(ReservePages, ContinuationPagesAddToTheNewestCopy)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        restore_point_engine(t);
        arc_zero_page[92] = 15;
        /* Older copy with its own range, newer copy pointing at 20..21. */
        CHILD_CHECK_EQ(RPage(6, 10, 30, 1).add(chunk_v14(1, "/a")).feed(), 0);
        // This newer copy empties the table, so chunk 1 goes, and its range replaces the older
        // one. From here on a continuation page counts only if its number is 20 or 21.
        CHILD_CHECK_EQ(RPage(7, 20, 20, 2).add(chunk_v14(2, "/b")).feed(), 0);
        CHILD_CHECK_EQ(RPage(20, 20).add(chunk_v14(3, "/c")).feed(), 0);
        CHILD_CHECK_EQ(RPage(21, 20).add(chunk_v14(4, "/d")).add(chunk_v14(5, "/e")).feed(), 0);
        CHILD_CHECK_EQ(RPage(30, 20).add(chunk_v14(9, "/old-range")).feed(), 0);  /* not in range */
        // The range is first page plus count, with the end left out: 20 + 2 = 22 is the first page
        // outside it.
        CHILD_CHECK_EQ(RPage(22, 20).add(chunk_v14(10, "/past-range")).feed(), 0);
        CHILD_CHECK(arc_chunk_table[1] == nullptr);
        for (int n : {2, 3, 4, 5}) CHILD_CHECK(arc_chunk_table[n] != nullptr);
        CHILD_CHECK(arc_chunk_table[9] == nullptr && arc_chunk_table[10] == nullptr);
        CHILD_CHECK_EQ(std::string(arc_chunk_table[5]->path), "/e");
        // Chunks 9 and 10 came from pages outside the range, so they must not raise the highest
        // number either.
        CHILD_CHECK_EQ(arc_session->max_chunk, 5);
        CHILD_CHECK_EQ(arc_session->chunks_read, 1);
        return 0;
    });
}

TEST(ReservePages, FirstBaseCopyWithTimestampZeroIsStillReplacedByANewerOne)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        restore_point_engine(t);
        arc_zero_page[92] = 15;
        // Pages 8 and 9 are the two base copies for the mirror chunks and fill arc_mirror_table. A
        // timestamp of 0 is a real value here: the copy that carries it must give way to one with
        // timestamp 1.
        RPage(8, 0).add(chunk_v14(3, "/stale")).feed();
        RPage(9, 1).add(chunk_v14(4, "/fresh")).feed();
        CHILD_CHECK(arc_mirror_table[3] == nullptr);
        CHILD_CHECK(arc_mirror_table[4] != nullptr);
        CHILD_CHECK_EQ(arc_session->max_chunk, 0); /* mirrors do not raise it */
        return 0;
    });
}

TEST(ReservePages, PageZeroGivesTheFormatVersion)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        restore_point_engine(t);
        Bytes z = page_zero(14);
        CHILD_CHECK_EQ(arc_reserve_page(z.data(), 4096), 0);
        CHILD_CHECK_EQ(arc_page_format_version(), 14);
        CHILD_CHECK_EQ(memcmp(arc_zero_page, z.data() + 24, ARC_ZERO_PAGE_SIZE), 0);
        /* A page zero shorter than its kept bytes is refused. */
        Bytes other = page_zero(12);
        // Only 200 bytes are offered. The call still returns 0, so the refusal shows only in the
        // version, which stays 14 and does not become 12.
        CHILD_CHECK_EQ(arc_reserve_page(other.data(), 200), 0);
        CHILD_CHECK_EQ(arc_page_format_version(), 14);
        return 0;
    });
}

TEST(ReservePages, ChunkLayoutsOfEveryVersion)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        restore_point_engine(t);
        /* Version 12: 24-byte head, path at 24. */
        Bytes v12(24 + 6, 0);
        put16(v12, 0, 3);
        put16(v12, 2, 4);
        // Read as a signed number this would be negative. The 64-bit offset has to come out as
        // 2147483649.
        put32(v12, 4, 0x80000001u); /* offset widened without sign */
        put32(v12, 8, 500);
        put32(v12, 12, 42);
        put16(v12, 16, 2);
        put16(v12, 18, 0xfffe);     /* overhead -2, widened with sign */
        put16(v12, 20, 0x8001);     /* flags, widened with sign */
        put16(v12, 22, 6);
        memcpy(v12.data() + 24, "/root", 6);
        arc_zero_page[92] = 12;
        // The three feeds use the base pages 6, 7 and 6 with timestamps 1, 2 and 3. Each is newer
        // than the one before and replaces the table, so each layout is looked at alone.
        RPage(6, 1).add(v12).feed();
        const chunk_desc_t *c = arc_chunk_table[3];
        CHILD_CHECK(c != nullptr);
        // A version 12 record has no place for these three fields. The conversion fills them with
        // fixed values: tag -29, carried12 -1 and a page size of 4096.
        CHILD_CHECK_EQ(c->tag, -29);
        CHILD_CHECK_EQ(c->carried12, -1);
        CHILD_CHECK_EQ(c->pagesize, 4096);
        CHILD_CHECK_EQ(c->nxchunk, 4);
        CHILD_CHECK_EQ(c->offset, (int64_t)0x80000001LL);
        CHILD_CHECK_EQ(c->size, 500);
        CHILD_CHECK_EQ(c->nfree, 42);
        CHILD_CHECK_EQ(c->dbsnum, 2);
        CHILD_CHECK_EQ(c->overhead, -2);
        CHILD_CHECK_EQ(c->flags, (int32_t)(int16_t)0x8001);
        CHILD_CHECK_EQ(std::string(c->path), "/root");

        /* Version 13: the newer head to offset 35, then space, name length, path at 40. */
        Bytes v13(40 + 4, 0);
        put32(v13, 0, 7);
        put16(v13, 4, 9);
        put32(v13, 8, 64);
        put32(v13, 12, 0x0c0c);
        // The offset needs more than 32 bits: a reader that took only the lower half would get 0.
        pg_st64(v13.data(), 24, 0x100000000ULL);
        put32(v13, 32, 0x40);
        put16(v13, 36, 5);
        put16(v13, 38, 4);
        memcpy(v13.data() + 40, "/v1", 4);
        arc_zero_page[92] = 13;
        RPage(7, 2).add(v13).feed();
        c = arc_chunk_table[9];
        // Chunk 3 came from the page with timestamp 1 and must be gone now that the page with
        // timestamp 2 has been read.
        CHILD_CHECK(c != nullptr && arc_chunk_table[3] == nullptr);
        CHILD_CHECK_EQ(c->tag, 7);
        CHILD_CHECK_EQ(c->carried12, 0x0c0c);
        CHILD_CHECK_EQ(c->offset, (int64_t)0x100000000LL);
        CHILD_CHECK_EQ(c->flags, 0x40);
        CHILD_CHECK_EQ(c->pagesize, 4096);
        CHILD_CHECK_EQ(c->dbsnum, 5);
        CHILD_CHECK_EQ(std::string(c->path), "/v1");

        /* Version 14: as stored, page size from the record. */
        arc_zero_page[92] = 14;
        RPage(6, 3).add(chunk_v14(11, "/big", 64, 8, 3, 8192)).feed();
        c = arc_chunk_table[11];
        CHILD_CHECK(c != nullptr);
        CHILD_CHECK_EQ(c->pagesize, 8192);
        CHILD_CHECK_EQ(c->offset, 8);
        CHILD_CHECK_EQ(std::string(c->path), "/big");
        return 0;
    });
}

TEST(ReservePages, ChunkPathIsCutToWhatTheRecordHolds)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        restore_point_engine(t);
        /* Version 12 record whose name length claims more than it holds. */
        Bytes v12(24 + 3, 0);
        put16(v12, 0, 2);
        // The length claims 200 bytes, but the record has only 3 after its head. The path is cut
        // to these and ended by the reader, as the record holds no terminator.
        put16(v12, 22, 200);
        memcpy(v12.data() + 24, "/ab", 3);
        arc_zero_page[92] = 12;
        RPage(6, 1).add(v12).feed();
        CHILD_CHECK_EQ(std::string(arc_chunk_table[2]->path), "/ab");
        /* A version 14 record of full length without a terminator keeps the field terminated. */
        Bytes full(304, 'x');
        memset(full.data(), 0, 42);
        put16(full, 4, 3);
        arc_zero_page[92] = 15;
        RPage(7, 2).add(full).feed();
        CHILD_CHECK_EQ(strlen(arc_chunk_table[3]->path), (size_t)261);
        /* A longer record is taken only to 304 bytes. */
        Bytes longer(400, 0);
        put16(longer, 4, 4);
        RPage(6, 3).add(longer).feed();
        CHILD_CHECK(arc_chunk_table[4] != nullptr);
        return 0;
    });
}

TEST(ReservePages, LogFileLayoutsAndTheCheckpoint)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        restore_point_engine(t);
        /* Version 15 checkpoint first in slot 1 (read from offset 24). */
        Bytes ck(48, 0);
        for (int i = 0; i < 12; i++) put32(ck, (size_t)(4 * i), (uint32_t)(0x100 + i));
        /* Length 28: page address at 16. */
        Bytes l28(28, 0);
        put16(l28, 0, 4);
        put16(l28, 2, 0x0103);
        put32(l28, 4, 0xa4);
        put32(l28, 8, 0xa8);
        put32(l28, 12, 77);
        // The page address packs the chunk number above the lower 20 bits and the page number into
        // them. It splits into chunk 5 and page 0x12345.
        put32(l28, 16, (5u << 20) | 0x12345u);
        put32(l28, 20, 50);
        put32(l28, 24, 9);
        /* Any other length: first page at 16, chunk at 20. */
        Bytes l36(36, 0);
        put16(l36, 0, 6);
        put32(l36, 12, 78);
        put32(l36, 16, 300);
        put32(l36, 20, 2);
        put32(l36, 24, 40);
        put32(l36, 28, 3);
        /* Number 0 is not stored; the last slot of length 8 is no entry. */
        Bytes l0(32, 0);
        // Read as an entry, these bytes would give log number 0xffff. max_log staying at 6 shows
        // that they were left out.
        Bytes tail8(8, 0xff);
        arc_zero_page[92] = 15;
        // The checkpoint has to be added first. The two log records after it have no type field:
        // their length, together with the version, selects the layout.
        RPage(2, 5).add(ck).add(l28).add(l36).add(l0).add(tail8).feed();
        for (int i = 0; i < 12; i++)
            CHILD_CHECK_EQ(((const int32_t *)&arc_checkpoint)[i], 0x100 + i);
        const logfile_t *l = arc_logfile_table[4];
        CHILD_CHECK(l != nullptr);
        CHILD_CHECK_EQ(l->flags, 0x0003); /* 0x100 cleared */
        CHILD_CHECK_EQ(l->carried16, 0xa4);
        CHILD_CHECK_EQ(l->carried20, 0xa8);
        CHILD_CHECK_EQ(l->id, 77);
        CHILD_CHECK_EQ(l->chunk, 5);
        CHILD_CHECK_EQ(l->fpage, 0x12345);
        CHILD_CHECK_EQ(l->size, 50);
        CHILD_CHECK_EQ(l->used, 9);
        CHILD_CHECK_EQ(l->lead, 0);
        CHILD_CHECK_EQ(l->word12, 0);
        l = arc_logfile_table[6];
        CHILD_CHECK(l != nullptr);
        CHILD_CHECK_EQ(l->fpage, 300);
        CHILD_CHECK_EQ(l->chunk, 2);
        CHILD_CHECK_EQ(l->size, 40);
        CHILD_CHECK_EQ(l->used, 3);
        CHILD_CHECK(arc_logfile_table[0] == nullptr);
        CHILD_CHECK_EQ(arc_session->max_log, 6);

        /* Below version 8, length 32: page address at 20. */
        Bytes old(32, 0);
        put16(old, 0, 8);
        // Compared with the record of length 28, each field sits 4 bytes further on: the id at 16
        // instead of 12 and the packed page address at 20 instead of 16.
        put32(old, 8, 0xb8);
        put32(old, 12, 0xbc);
        put32(old, 16, 90);
        put32(old, 20, (3u << 20) | 17u);
        put32(old, 24, 12);
        put32(old, 28, 1);
        Bytes ck12(40, 0);
        arc_zero_page[92] = 7;
        // Page 3 is the other base copy of the log-file page. Its timestamp 6 beats the 5 of page
        // 2, so the entries read from that page are cleared first.
        RPage(3, 6).add(ck12).add(old).feed();
        CHILD_CHECK(arc_logfile_table[4] == nullptr); /* the newer copy emptied the table */
        l = arc_logfile_table[8];
        CHILD_CHECK(l != nullptr);
        CHILD_CHECK_EQ(l->carried16, 0xb8);
        CHILD_CHECK_EQ(l->carried20, 0xbc);
        CHILD_CHECK_EQ(l->id, 90);
        CHILD_CHECK_EQ(l->chunk, 3);
        CHILD_CHECK_EQ(l->fpage, 17);
        CHILD_CHECK_EQ(l->size, 12);
        return 0;
    });
}

TEST(ReservePages, CheckpointConversions)
{
    Bytes v12(40, 0);
    for (int i = 0; i < 10; i++) put32(v12, (size_t)(4 * i), 0xfff00000u + (uint32_t)i);
    // Word 2 is a packed page address and gives two fields, chunk 0x7ab and page 0x54321. The
    // later words therefore move up by one field: word 3 becomes plog_size and word 5 kept_logid.
    put32(v12, 8, (0x7abu << 20) | 0x54321u);
    arc_checkpoint_t c;
    arc_checkpoint_from_v12(v12.data(), &c);
    EXPECT_EQ(c.carried0, (int32_t)0xfff00000u);
    EXPECT_EQ(c.carried4, (int32_t)0xfff00001u);
    EXPECT_EQ(c.plog_chunk, 0x7ab);
    EXPECT_EQ(c.plog_page, 0x54321);
    EXPECT_EQ(c.plog_size, (int32_t)0xfff00003u);
    EXPECT_EQ(c.carried20, (int32_t)0xfff00004u);
    EXPECT_EQ(c.kept_logid, (int32_t)0xfff00005u);
    EXPECT_EQ(c.carried28, (int32_t)0xfff00006u);
    EXPECT_EQ(c.converted, 1);
    // Only the lower 20 bits of the last three words are kept: 0xfff00007 becomes 7. The words
    // before them keep all their bits.
    EXPECT_EQ(c.carried36[0], 7);
    EXPECT_EQ(c.carried36[1], 8);
    EXPECT_EQ(c.carried36[2], 9);

    Bytes v14(44, 0);
    // Version 14 already stores page and chunk apart, in words 2 and 3, so nothing is unpacked.
    // Its 11 words and the converted mark make up the 12 of the structure.
    for (int i = 0; i < 11; i++) put32(v14, (size_t)(4 * i), 0x200u + (uint32_t)i);
    arc_checkpoint_from_v14(v14.data(), &c);
    EXPECT_EQ(c.plog_page, 0x202);
    EXPECT_EQ(c.plog_chunk, 0x203);
    EXPECT_EQ(c.plog_size, 0x204);
    EXPECT_EQ(c.kept_logid, 0x206);
    EXPECT_EQ(c.carried28, 0x207);
    EXPECT_EQ(c.converted, 1);
    EXPECT_EQ(c.carried36[0], 0x208);
    EXPECT_EQ(c.carried36[2], 0x20a);
}

TEST(ReservePages, StorageSpacesByNumber)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        restore_point_engine(t);
        Bytes shortrec = dbspace_rec(9, 0x10, "short");
        // 140 - 128 leaves 12 bytes of the name. What the record does not reach, here the rest of
        // the name and the owner, must read as zeros.
        shortrec.resize(140); /* stops inside the name */
        RPage p(4, 1);
        // The spaces 0 and 2048 have to be passed over without stopping the page: 0 gets no entry,
        // and 2048 does not raise max_dbspace above 9.
        p.add(dbspace_rec(0, 1, "zero")).add(dbspace_rec(5, 0x2000, "five")).add(shortrec).add(dbspace_rec(2048, 0, "big"));
        CHILD_CHECK_EQ(p.feed(), 0);
        CHILD_CHECK(arc_dbspace_table[0] == nullptr);
        CHILD_CHECK(arc_dbspace_table[5] != nullptr);
        CHILD_CHECK_EQ(arc_dbspace_table[5]->flags, 0x2000);
        CHILD_CHECK_EQ(std::string(arc_dbspace_table[5]->name), "five");
        const dbspace_desc_t *d = arc_dbspace_table[9];
        CHILD_CHECK(d != nullptr);
        CHILD_CHECK_EQ(std::string(d->name, 12), std::string("short\0\0\0\0\0\0\0", 12));
        CHILD_CHECK_EQ(d->owner[0], 0);
        CHILD_CHECK_EQ(arc_session->max_dbspace, 9);
        CHILD_CHECK_EQ(arc_session->dbspaces_read, 1);
        // A storage-space page sets chunks_read too, the field that makes arc_reserve_pages_check
        // return without looking for saved pages.
        CHILD_CHECK_EQ(arc_session->chunks_read, 1);
        return 0;
    });
}

TEST(ReservePages, MalformedPagesAreRefusedWithoutReadingOutside)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        restore_point_engine(t);
        arc_zero_page[92] = 15;
        /* A slot that points past the page, one into the header, one into
        ** the slot table; good records around them are kept. */
        RPage p(6, 1);
        p.add(chunk_v14(2, "/good"));
        int32_t n = arc_pg_nslots(p.b.data());
        /* Three more slot entries whose records are bad. */
        const uint16_t bad[][2] = {{4000, 300}, {8, 40}, {4050, 30}};
        for (const auto &e : bad) {
            n++;
            // The slot table grows down from the end of the page, 4 bytes an entry, offset before
            // length: entry 1 lies at 4088, entry 2 at 4084.
            put16(p.b, (size_t)(4096 - 4 - 4 * n), e[0]);
            put16(p.b, (size_t)(4096 - 4 - 4 * n + 2), e[1]);
        }
        put16(p.b, 8, (uint16_t)n);
        // Added after the bad entries, as slot 5, to show that the reader goes on past them and
        // does not stop at the first.
        p.add(chunk_v14(3, "/also-good"));
        CHILD_CHECK_EQ(p.feed(), 0);
        CHILD_CHECK(arc_chunk_table[2] != nullptr && arc_chunk_table[3] != nullptr);
        CHILD_CHECK_EQ(count_chunks(arc_chunk_table), 2);
        std::string log = log_of(t);
        CHILD_CHECK(log.find("ERROR: Slot 2 of reserve page 1_6 lies outside the page (offset 4000, length 300)") !=
                    std::string::npos);
        CHILD_CHECK(log.find("ERROR: Slot 3 of reserve page 1_6") != std::string::npos);
        CHILD_CHECK(log.find("ERROR: Slot 4 of reserve page 1_6") != std::string::npos);

        /* A size code asking for more than was read, and a slot count whose
        ** table would run into the header. */
        RPage big(7, 2);
        // The lower 11 bits are the slot count, 1 here. The bit above them belongs to the size
        // code and makes the page claim 6144 bytes.
        put16(big.b, 8, 0x0800 | 1);
        CHILD_CHECK_EQ(big.feed(), 0);
        RPage many(7, 3);
        // 2047 entries of 4 bytes and the 4 bytes behind them need 8192 bytes, twice the page.
        put16(many.b, 8, 0x7ff);
        CHILD_CHECK_EQ(many.feed(), 0);
        // Both pages have newer timestamps than the copy in use, so they must be refused before
        // the table is emptied. The return value is 0 all the same; only the log tells.
        CHILD_CHECK_EQ(count_chunks(arc_chunk_table), 2); /* neither replaced the table */
        log = log_of(t);
        CHILD_CHECK(log.find("ERROR: Reserve page 1_7 claims 6144 bytes, only 4096 were read") != std::string::npos);
        CHILD_CHECK(log.find("ERROR: Reserve page 1_7 has a bad slot count 2047") != std::string::npos);

        /* Log-file entries: a short record reads as zeros beyond its end. */
        Bytes ck(48, 0);
        Bytes shortlog(6, 0);
        put16(shortlog, 0, 12);
        RPage lp(2, 1);
        lp.add(ck).add(shortlog);
        CHILD_CHECK_EQ(lp.feed(), 0);
        CHILD_CHECK(arc_logfile_table[12] != nullptr);
        CHILD_CHECK_EQ(arc_logfile_table[12]->id, 0);
        return 0;
    });
}

TEST(ReservePages, PagesOfNoKnownKindAreIgnored)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        restore_point_engine(t);
        // The reasons for passing over a page are looked up in the log, so page debugging is
        // turned on. This comes after restore_point_engine, which resets the debug setting.
        debug_set_flags(DBG_HIGH | DBG_PAGE);
        CHILD_CHECK_EQ(RPage(1, 5).add(chunk_v14(2, "/x")).feed(), 0);
        CHILD_CHECK_EQ(RPage(-3, 5).add(chunk_v14(2, "/x")).feed(), 0);
        CHILD_CHECK_EQ(count_chunks(arc_chunk_table), 0);
        std::string log = log_of(t);
        CHILD_CHECK(log.find("Not a base reserve page 1_1") != std::string::npos);
        CHILD_CHECK(log.find("Page 1_-3 was not processed as arc_reserve_page") != std::string::npos);
        return 0;
    });
}

TEST(ReservePages, PrimaryChunksReachTheChunkMapsOutsideRestorePointMode)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        msg_set_log_path(t.file("log").c_str());
        arc_config_defaults();
        strcpy(arc_config.storage_dir, t.path().c_str());
        arc_flags = 0;
        CHILD_CHECK(arc_init(0) != nullptr);
        arc_zero_page[92] = 15;
        /* New chunks lie above the highest known: accepted while loading. */
        CHILD_CHECK_EQ(RPage(6, 1).add(chunk_v14(3, "/c3", 24)).add(chunk_v14(5, "/c5", 8)).feed(), 0);
        CHILD_CHECK(arc_chunk_is_open(3) && arc_chunk_is_open(5));
        CHILD_CHECK(trvtest::file_exists(t.file("CHUNK_BM/c3")));
        CHILD_CHECK_EQ(trvtest::read_file(t.file("CHUNK_BM/c5")).size(), (size_t)(351 + 2));
        // The loading mark lets in chunks above the highest known number. It has to be back at 0
        // after the page, or later updates would be let in the same way.
        CHILD_CHECK_EQ(arc_desc_loading, 0u);
        CHILD_CHECK(log_of(t).find("ERROR") == std::string::npos);
        return 0;
    });
}

TEST(ReservePages, ClearingTheTablesForgetsTheBaseCopies)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        restore_point_engine(t);
        arc_zero_page[92] = 15;
        RPage(6, 500).add(chunk_v14(2, "/new")).feed();
        arc_clear_tables();
        // Timestamp 100 would lose against the 500 read before. It is accepted because clearing
        // the tables also drops the remembered timestamp.
        RPage(7, 100).add(chunk_v14(3, "/older-but-first")).feed();
        CHILD_CHECK(arc_chunk_table[3] != nullptr);
        return 0;
    });
}

/* An engine with a working directory, for the archive checks. */
int work_engine(const trvtest::TempDir &t)
{
    msg_set_log_path(t.file("log").c_str());
    arc_config_defaults();
    // The working directory is the test's own, so the SAVE files the tests write and the chunk
    // maps the engine makes lie side by side in it.
    strcpy(arc_config.storage_dir, t.path().c_str());
    arc_flags = 0;
    arc_page_size = 4096;
    return arc_init(0) != nullptr ? 0 : 1;
}

TEST(ReservePagesCheck, EveryMissingSavedReservePageIsNamed)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(work_engine(t), 0);
        for (int n = 0; n <= 11; n++)
            if (n != 4 && n != 11) trvtest::write_file(t.file("SAVE/RS.1_" + std::to_string(n)), "x");
        // Pages 4 and 11 are left out, one in the middle and the last. Both must be named, so the
        // check may not stop at the first gap.
        CHILD_CHECK_EQ(arc_reserve_pages_check(), -1);
        std::string log = log_of(t);
        CHILD_CHECK(log.find("ERROR: Unable to find reserve page 1_4") != std::string::npos);
        CHILD_CHECK(log.find("ERROR: Unable to find reserve page 1_11") != std::string::npos);
        CHILD_CHECK(log.find("1_5") == std::string::npos);
        /* Once chunk information was read nothing is checked. */
        arc_session->chunks_read = 1;
        CHILD_CHECK_EQ(arc_reserve_pages_check(), 0);
        return 0;
    });
}

/* A saved chunk free-list page of chunk c, page p, naming the next page. */
void save_fl(const trvtest::TempDir &t, int c, int p, uint32_t next)
{
    Bytes pg(4096, 0);
    arc_pg_init(pg.data(), 4096, (uint32_t)p, (uint16_t)c, 8);
    // The word at 16 names the next free-list page of the same chunk, and 0 ends the chain.
    put32(pg, 16, next);
    trvtest::write_file(t.file("SAVE/FL." + std::to_string(c) + "_" + std::to_string(p)),
                        std::string(pg.begin(), pg.end()));
}

/* A chunk of space `space` in the primary table with its page map, the given
** pages marked. */
int add_chunk(int16_t num, int16_t space, int16_t next, std::initializer_list<int32_t> marked, uint16_t ps = 4096)
{
    chunk_desc_t *d = (chunk_desc_t *)calloc(1, sizeof(chunk_desc_t));
    d->chknum = num;
    d->dbsnum = space;
    d->nxchunk = next;
    d->size = 64;
    d->pagesize = ps;
    arc_chunk_table[num] = d;
    // The chunks lie above the highest known number, so arc_chunk_update takes them only while
    // this mark is set. It also makes the page map, so the pages can be marked only after it.
    arc_desc_loading = 1;
    if (arc_chunk_update(d, arc_session) != 0) return 1;
    arc_desc_loading = 0;
    for (int32_t p : marked)
        if (arc_mark_page(num, p) != 0) return 1;
    return 0;
}

TEST(ChunkFreeLists, FollowsTheChainAndReportsEachFault)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(work_engine(t), 0);
        /* Space 1: chunk 1 (pages 12 -> 13), chunk 2 (8 KB pages: page 4), chunk 4. */
        CHILD_CHECK_EQ(add_chunk(1, 1, 2, {12, 13}), 0);
        CHILD_CHECK_EQ(add_chunk(2, 1, 4, {4}, 8192), 0);
        CHILD_CHECK_EQ(add_chunk(4, 1, 0, {2}), 0);
        save_fl(t, 1, 12, 13);
        save_fl(t, 1, 13, 0);
        save_fl(t, 2, 4, 0);
        save_fl(t, 4, 2, 0);
        CHILD_CHECK_EQ(arc_chunk_free_lists_read(1, 1, arc_session), 0);
        CHILD_CHECK(log_of(t).find("ERROR") == std::string::npos);

        /* Unmarked page, unsaved page, a chunk of another space. */
        CHILD_CHECK_EQ(add_chunk(6, 2, 7, {}), 0);
        CHILD_CHECK_EQ(add_chunk(7, 2, 8, {2}), 0);
        CHILD_CHECK_EQ(add_chunk(8, 3, 0, {2}), 0);
        save_fl(t, 6, 2, 0);
        CHILD_CHECK_EQ(arc_chunk_free_lists_read(2, 6, arc_session), -1);
        std::string log = log_of(t);
        CHILD_CHECK(log.find("ERROR: Missing chunk free list page (0x00600002)") != std::string::npos);
        CHILD_CHECK(log.find("ERROR: Unable to find chunk free list page 0x00700002") != std::string::npos);
        CHILD_CHECK(log.find("ERROR: Reserve page corruption chunk 8 dbspace 3") != std::string::npos);

        /* A chain of pages that loops, a chain of chunks that loops. */
        CHILD_CHECK_EQ(add_chunk(10, 4, 11, {2, 5}), 0);
        CHILD_CHECK_EQ(add_chunk(11, 4, 10, {2}), 0);
        save_fl(t, 10, 2, 5);
        save_fl(t, 10, 5, 2);
        save_fl(t, 11, 2, 0);
        CHILD_CHECK_EQ(arc_chunk_free_lists_read(4, 10, arc_session), 0 - 1);
        CHILD_CHECK(log_of(t).find("ERROR: Chunk free list of chunk 10 loops at page 0x00A00002") != std::string::npos);

        /* No chunk at all. */
        CHILD_CHECK_EQ(arc_chunk_free_lists_read(1, 30, arc_session), -1);
        CHILD_CHECK(log_of(t).find("ERROR: Bad chunk number 30") != std::string::npos);
        return 0;
    });
}

} // namespace
