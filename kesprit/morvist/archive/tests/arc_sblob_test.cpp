/* Tests of the table extraction's following of smart-blob pages: control
** records and data pages built here go through arc_scan_sblobs with a
** restore context of the test's own and the extent query, set-up, flush and
** object writer answered by the test (the page following is what is under
** test; the smart-blob restore behind those calls has its own tests). Also
** the INT8 conversions and the first extent in a space's chunk chain. */
#include "kesprit/morvist/archive/arc_scan.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/tests/arc_test_engine.h"
#include "kesprit/morvist/tablerestore/mvu_sblob.h"
#include "testsupport/trv_test.h"

namespace {

using Page = std::vector<uint8_t>;

/* A record: type, chunk, entries {first page, count}. */
Page record(uint32_t type, uint32_t chunk, const std::vector<std::pair<uint32_t, uint32_t>> &ents = {},
            int32_t size = 4096)
{
    Page p((size_t)size, 0);
    pg_st32(p.data(), 0, PG_TAPE_PAGENUM);
    pg_st16(p.data(), 4, PG_TAPE_CHUNK);
    pg_st16(p.data(), 8, (uint16_t)((size - 4096) & 0xf800));
    pg_st16(p.data(), 10, 0x8014);
    pg_st32(p.data(), 24, type);
    pg_st32(p.data(), 28, chunk);
    pg_st32(p.data(), 32, (uint32_t)ents.size());
    for (size_t i = 0; i < ents.size(); i++) {
        pg_st32(p.data(), 44 + 8 * i, ents[i].first);
        pg_st32(p.data(), 48 + 8 * i, ents[i].second);
    }
    return p;
}

/* The byte k of page pno's data. */
uint8_t data_byte(int32_t chunk, int32_t pno, int32_t k) { return (uint8_t)(chunk * 31 + pno * 7 + k * 13 + (k >> 8)); }

Page data_page(int32_t chunk, int32_t pno, int32_t size = 4096)
{
    Page p((size_t)size, 0);
    pg_st32(p.data(), 0, (uint32_t)pno);
    pg_st16(p.data(), 4, (uint16_t)chunk);
    pg_st16(p.data(), 8, (uint16_t)((size - 4096) & 0xf800));
    pg_st16(p.data(), 10, 1);
    for (int32_t k = 0; k < size - 28; k++) p[24 + (size_t)k] = data_byte(chunk, pno, k);
    return p;
}

/* What the object writer got: one piece per call. */
struct Piece {
    int32_t sp_id;
    int64_t offset;
    std::vector<uint8_t> bytes;
    int32_t partial;
};

struct Fake {
    mvu_sblob_state_t ctx{};
    std::vector<mvu_sblob_extent_row_t> rows; /* the extent table, in chunk and page order */
    std::vector<mvu_sblob_extent_row_t> open; /* the open query's rows */
    size_t next = 0;
    int setups = 0, flushes = 0, opens = 0;
    std::vector<Piece> pieces;
    int insert_rc = 0;
};
Fake *g_fake;

mvu_sblob_state_t *f_state(void) { return &g_fake->ctx; }
int f_setup(void) { return ++g_fake->setups, 0; }
int f_close(int flags) { return flags == 1 ? (++g_fake->flushes, 0) : 0; }
int f_cursor(int32_t flags, int32_t chunk, mvu_sblob_extent_row_t *into)
{
    Fake &f = *g_fake;
    if (flags & 4) f.open.clear();
    if (flags & 1) {
        f.opens++;
        f.open.clear();
        f.next = 0;
        for (const auto &r : f.rows)
            if (chunk <= 0 || r.sp_ext_chunk == chunk) f.open.push_back(r);
    }
    if (flags & 2) {
        if (f.next >= f.open.size()) return 100;
        *(into != nullptr ? into : &f.ctx.extent) = f.open[f.next++];
    }
    return 0;
}
int f_insert(const uint8_t *data, int64_t offset, int64_t length, int32_t partial)
{
    if (g_fake->insert_rc != 0) return g_fake->insert_rc;
    g_fake->pieces.push_back({g_fake->ctx.extent.sp_id, offset, std::vector<uint8_t>(data, data + length), partial});
    return 0;
}

mvu_sblob_extent_row_t row(int32_t id, int32_t chunk, int32_t page, int32_t pages, int64_t size, int64_t lpage)
{
    mvu_sblob_extent_row_t r{};
    r.sp_id = id;
    r.sp_ext_chunk = chunk;
    r.sp_ext_offset = page;
    r.sp_ext_size = pages;
    arc_bigint_to_int8(size, &r.sp_sb_size);
    arc_bigint_to_int8(lpage, &r.sp_ext_lpage);
    arc_bigint_to_int8(id, &r.sp_oid);
    return r;
}

class SblobScan : public ::testing::Test
{
  protected:
    trvtest::TempDir t;
    Fake fake;
    dbspace_desc_t space{};

    void SetUp() override
    {
        ASSERT_TRUE(arc_test_engine(t, 1));
        arc_flags = ARC_F_TABLE_RESTORE;
        arc_session->max_chunk = 20;
        space.number = 4;
        space.fchunk = 4;
        arc_session->cur_dbspace = &space;
        g_fake = &fake;
        arc_sblob_hooks_t h = {f_state, f_setup, f_cursor, f_close, f_insert};
        arc_sblob_set_hooks(&h);
        arc_sblob_state_reset();
    }
    void TearDown() override
    {
        arc_sblob_release(&fake.ctx);
        arc_sblob_set_hooks(nullptr);
        arc_sblob_set_part_limit(0);
        arc_sblob_state_reset();
        arc_session->cur_dbspace = nullptr;
        g_fake = nullptr;
    }

    int32_t scan(const Page &p, int32_t *taken = nullptr)
    {
        int32_t tk = -7;
        int32_t rc = arc_scan_sblobs(p.data(), (int32_t)p.size(), &tk);
        if (taken != nullptr) *taken = tk;
        return rc;
    }

    /* The records and data pages of chunk c with these extents. */
    void chunk(int32_t c, const std::vector<std::pair<uint32_t, uint32_t>> &ents, int32_t size = 4096)
    {
        ASSERT_EQ(scan(record(1, (uint32_t)c, ents, size)), 1);
        ASSERT_EQ(scan(record(2, (uint32_t)c, {}, size)), 1);
        for (const auto &[first, n] : ents)
            for (uint32_t k = 0; k < n; k++) {
                int32_t tk = 0;
                ASSERT_EQ(scan(data_page(c, (int32_t)(first + k), size), &tk), 2);
                ASSERT_EQ(tk, 2);
            }
    }

    /* The object's bytes as the pages hold them: pages of the extents
    ** (chunk, first page, pages) in order, b bytes each, cut to size. */
    static std::vector<uint8_t> expect(const std::vector<std::tuple<int32_t, int32_t, int32_t>> &exts, int64_t size,
                                       int32_t b = 4068)
    {
        std::vector<uint8_t> out;
        for (const auto &[c, first, n] : exts)
            for (int32_t k = 0; k < n; k++)
                for (int32_t i = 0; i < b && (int64_t)out.size() < size; i++) out.push_back(data_byte(c, first + k, i));
        return out;
    }

    /* The object id's pieces joined at their offsets. */
    std::vector<uint8_t> object(int32_t id)
    {
        std::vector<uint8_t> out;
        for (const Piece &p : fake.pieces) {
            if (p.sp_id != id) continue;
            if (out.size() < (size_t)p.offset + p.bytes.size()) out.resize((size_t)p.offset + p.bytes.size());
            memcpy(out.data() + p.offset, p.bytes.data(), p.bytes.size());
        }
        return out;
    }

    std::string log() { return trvtest::read_file(t.file("log")); }
};

TEST_F(SblobScan, AnnouncedPagesAreTakenAsDataAndTheNextIsNot)
{
    fake.rows = {row(1, 4, 8, 3, 100, 0)};
    ASSERT_NO_FATAL_FAILURE(chunk(4, {{8, 3}, {16, 5}}));
    EXPECT_EQ(fake.setups, 1); /* chunk 4 is the space's first */
    EXPECT_EQ(fake.flushes, 1);
    int32_t tk = -7;
    EXPECT_EQ(scan(data_page(4, 30), &tk), 0);
    EXPECT_EQ(tk, 0);
    ASSERT_EQ(fake.ctx.nchunks, 6);
    EXPECT_EQ(fake.ctx.chunks[4].count, 2);
    EXPECT_EQ(fake.ctx.chunks[4].announced, 8);
}

TEST_F(SblobScan, TheSetUpRunsOncePerSpaceEvenWithoutRecordsOfItsFirstChunk)
{
    space.fchunk = 2; /* chunk 2 has no smart-blob extents, so no records */
    ASSERT_NO_FATAL_FAILURE(chunk(6, {{0, 1}}));
    ASSERT_NO_FATAL_FAILURE(chunk(8, {{0, 1}}));
    EXPECT_EQ(fake.setups, 1);
    EXPECT_EQ(fake.flushes, 2);
    EXPECT_EQ(fake.opens, 2);
}

TEST_F(SblobScan, ObjectsOfOnePageTwoPagesAndOneByte)
{
    /* 1 byte at page 8; 4068 bytes (a page's data) at 9; 5000 bytes over
    ** 10 and 11 (4068 and 932); page 12 no one wants. */
    fake.rows = {row(1, 4, 8, 1, 1, 0), row(2, 4, 9, 1, 4068, 0), row(3, 4, 10, 2, 5000, 0)};
    ASSERT_NO_FATAL_FAILURE(chunk(4, {{8, 5}}));
    ASSERT_EQ(fake.pieces.size(), 3u);
    EXPECT_EQ(object(1), expect({{4, 8, 1}}, 1));
    EXPECT_EQ(object(2), expect({{4, 9, 1}}, 4068));
    EXPECT_EQ(object(3), expect({{4, 10, 2}}, 5000));
    for (const Piece &p : fake.pieces) EXPECT_EQ(p.partial, 0);
    EXPECT_EQ(fake.ctx.extent_valid, 0);
}

TEST_F(SblobScan, ExtentsOfOneObjectAcrossChunksAndPassedPages)
{
    /* Object 5: 3 pages at chunk 4 page 10 (lpage 0), 2 pages at chunk 6
    ** page 2 (lpage 3), 5 pages' data less 100 bytes; its data extent of
    ** chunk 4 begins at 8, and the object's second extent lies in chunk 6's
    ** third data extent (the second has no pages). */
    const int64_t size = 5 * 4068 - 100;
    fake.rows = {row(5, 4, 10, 3, size, 0), row(5, 6, 2, 2, size, 3)};
    ASSERT_NO_FATAL_FAILURE(chunk(4, {{8, 6}}));
    ASSERT_NO_FATAL_FAILURE(chunk(6, {{40, 2}, {0, 0}, {2, 4}}));
    EXPECT_EQ(fake.setups, 1);
    ASSERT_EQ(fake.pieces.size(), 2u);
    EXPECT_EQ(fake.pieces[1].offset, 3 * 4068);
    EXPECT_EQ(fake.pieces[1].bytes.size(), (size_t)(2 * 4068 - 100));
    EXPECT_EQ(object(5), expect({{4, 10, 3}, {6, 2, 2}}, size));
}

TEST_F(SblobScan, LargeObjectsGoInPartsWithThePartialFlag)
{
    /* A limit of 3 pages' data: 10 pages of one extent go as 3 + 3 + 3 + 1
    ** pages, the later parts partial, the last cut to the object's size. */
    arc_sblob_set_part_limit(3 * 4068);
    int64_t size = 9 * 4068 + 100;
    fake.rows = {row(7, 4, 0, 10, size, 0)};
    ASSERT_NO_FATAL_FAILURE(chunk(4, {{0, 10}}));
    ASSERT_EQ(fake.pieces.size(), 4u);
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(fake.pieces[i].partial, i == 0 ? 0 : 1);
        EXPECT_EQ(fake.pieces[i].offset, (int64_t)i * 3 * 4068);
        EXPECT_LE((int64_t)fake.ctx.buf_capacity, 3 * 4068);
    }
    EXPECT_EQ(object(7), expect({{4, 0, 10}}, size));
}

TEST_F(SblobScan, PagesOfAnExtentPastTheObjectsEndArePassedOver)
{
    /* The extent row has 4 pages, the object ends in its second: the rest
    ** are skipped and the next object starts where its row says. */
    fake.rows = {row(1, 4, 0, 4, 5000, 0), row(2, 4, 4, 1, 10, 0)};
    ASSERT_NO_FATAL_FAILURE(chunk(4, {{0, 5}}));
    EXPECT_EQ(object(1), expect({{4, 0, 2}}, 5000));
    EXPECT_EQ(object(2), expect({{4, 4, 1}}, 10));
}

TEST_F(SblobScan, EightKilobytePagesCarryTheirOwnData)
{
    fake.rows = {row(1, 4, 0, 2, 8164 + 5, 0)};
    ASSERT_NO_FATAL_FAILURE(chunk(4, {{0, 2}}, 8192));
    EXPECT_EQ(object(1), expect({{4, 0, 2}}, 8164 + 5, 8164));
}

/* Decisions: sizes computed in 64 bits; an object whose size or bytes from
** the extent on come out negative is given up with an error, and the next
** extent row goes on. */
TEST_F(SblobScan, NegativeSizesGiveTheObjectUp)
{
    struct Case {
        int64_t size, lpage;
        const char *text;
    } cases[] = {
        {-5, 0, "Smart blob object sp_id=1 of -5 bytes"},
        {4068, 2, "has -4068 bytes from logical page 2 on"},
        {1000, INT64_MAX / 2, "object skipped"}, /* lpage x 4068 overflows */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        arc_sblob_release(&fake.ctx);
        arc_sblob_state_reset();
        fake.pieces.clear();
        fake.rows = {row(1, 4, 0, 2, c.size, c.lpage), row(2, 4, 2, 1, 3, 0)};
        ASSERT_NO_FATAL_FAILURE(chunk(4, {{0, 3}}));
        EXPECT_NE(log().find(c.text), std::string::npos) << log();
        ASSERT_EQ(fake.pieces.size(), 1u);
        EXPECT_EQ(object(2), expect({{4, 2, 1}}, 3));
    }
}

TEST_F(SblobScan, AFailedWriteSkipsTheRestOfItsExtent)
{
    fake.rows = {row(3, 4, 0, 3, 3 * 4068, 0), row(4, 4, 3, 1, 20, 0)};
    ASSERT_EQ(scan(record(1, 4, {{0, 4}})), 1);
    ASSERT_EQ(scan(record(2, 4)), 1);
    fake.insert_rc = -1;
    arc_sblob_set_part_limit(4068);
    ASSERT_EQ(scan(data_page(4, 0)), 2);
    ASSERT_EQ(scan(data_page(4, 1)), 2); /* the first part fails: pages 1 and 2 are passed */
    fake.insert_rc = 0;
    ASSERT_EQ(scan(data_page(4, 2)), 2);
    ASSERT_EQ(scan(data_page(4, 3)), 2);
    EXPECT_NE(log().find("Failed to insert smartblob, skipping object sp_id=3"), std::string::npos);
    ASSERT_EQ(fake.pieces.size(), 1u);
    EXPECT_EQ(object(4), expect({{4, 3, 1}}, 20));
}

/* Decision: chunk records are read as the validation reads them. */
TEST_F(SblobScan, DamagedRecordsAreReportedAndTaken)
{
    Page many = record(1, 4, {{0, 1}});
    pg_st32(many.data(), 32, (4096 - 48) / 8 + 1);
    Page fits = record(1, 5, {});
    pg_st32(fits.data(), 32, (4096 - 48) / 8);
    struct Case {
        Page page;
        int32_t rc;
        const char *text;
    } cases[] = {
        {many, -1, "Smart blob record of chunk 4 has 507 entries, more than its page holds"},
        {fits, 1, nullptr},
        {record(9, 4), -1, "Unknown Smart Blobs type."},
        {record(1, 21, {{0, 1}}), -1, "Bad arguements"},
        {record(1, 0, {{0, 1}}), -1, "Bad arguements"},
    };
    for (const Case &c : cases) {
        arc_sblob_state_reset();
        int32_t tk = 0;
        EXPECT_EQ(scan(c.page, &tk), c.rc) << (c.text != nullptr ? c.text : "fits");
        EXPECT_EQ(tk, 1);
        if (c.text != nullptr) {
            EXPECT_NE(log().find(c.text), std::string::npos) << c.text;
        }
    }
    /* A record cut short by its block. */
    Page r = record(1, 4, {{0, 1}});
    int32_t tk = 0;
    EXPECT_EQ(arc_scan_sblobs(r.data(), 40, &tk), -1);
    EXPECT_EQ(tk, 1);
}

TEST_F(SblobScan, AnnouncedPagesAreSummedIn64Bits)
{
    ASSERT_EQ(scan(record(1, 4, {{0, 0xffffffffu}, {0, 0xffffffffu}})), 1);
    ASSERT_EQ(fake.ctx.nchunks, 6);
    EXPECT_EQ(fake.ctx.chunks[4].announced, 2 * (int64_t)0xffffffffu);
    ASSERT_EQ(scan(record(2, 4)), 1);
    int32_t tk = 0;
    EXPECT_EQ(scan(data_page(4, 0), &tk), 2);
}

TEST_F(SblobScan, AControlPageEndsPagesThatDidNotCome)
{
    fake.rows = {row(1, 4, 0, 3, 3 * 4068, 0)};
    ASSERT_EQ(scan(record(1, 4, {{0, 3}})), 1);
    ASSERT_EQ(scan(record(2, 4)), 1);
    ASSERT_EQ(scan(data_page(4, 0)), 2);
    /* The next chunk's records come while two pages are still announced. */
    fake.rows.push_back(row(2, 6, 0, 1, 7, 0));
    ASSERT_EQ(scan(record(1, 6, {{0, 1}})), 1);
    EXPECT_NE(log().find("announced pages did not come"), std::string::npos);
    EXPECT_NE(log().find("Smart blob extent of object sp_id=1 ends early"), std::string::npos);
    ASSERT_EQ(scan(record(2, 6)), 1);
    ASSERT_EQ(scan(data_page(6, 0)), 2);
    ASSERT_EQ(fake.pieces.size(), 1u);
    EXPECT_EQ(object(2), expect({{6, 0, 1}}, 7));
}

TEST_F(SblobScan, NoContextTakesPagesAndCollectsNothing)
{
    arc_sblob_hooks_t h = {nullptr, f_setup, f_cursor, f_close, f_insert};
    arc_sblob_set_hooks(&h);
    int32_t tk = 0;
    EXPECT_EQ(scan(record(1, 4, {{0, 1}}), &tk), -1); /* no context for the extents */
    EXPECT_EQ(scan(record(2, 4), &tk), 1);
    EXPECT_EQ(scan(data_page(4, 0), &tk), 2);
    EXPECT_TRUE(fake.pieces.empty());
}

TEST(SblobInt8, ConversionsBothWays)
{
    qrv_int8_t v{};
    arc_bigint_to_int8(-5, &v);
    EXPECT_EQ(v.sign, -1);
    EXPECT_EQ(v.low, 5u);
    EXPECT_EQ(v.high, 0u);
    for (int64_t x : {(int64_t)0, (int64_t)-5, (int64_t)1 << 40, INT64_MAX, INT64_MIN + 1, INT64_MIN}) {
        arc_bigint_to_int8(x, &v);
        EXPECT_EQ(arc_int8_to_bigint(&v), x) << x;
    }
    arc_bigint_to_int8(0, &v);
    EXPECT_EQ(v.sign, 1);
    qrv_int8_t null{0, 0, 0};
    EXPECT_EQ(arc_int8_to_bigint(&null), 0);
}

class SblobFirstExtent : public ::testing::Test
{
  protected:
    trvtest::TempDir t;
    std::vector<int32_t> made;

    void SetUp() override { ASSERT_TRUE(arc_test_engine(t, 1)); }
    void TearDown() override
    {
        for (int32_t c : made) {
            delete arc_chunk_table[c];
            arc_chunk_table[c] = nullptr;
        }
        delete arc_dbspace_table[3];
        arc_dbspace_table[3] = nullptr;
    }
    void space(int32_t first, const std::vector<std::pair<int16_t, int16_t>> &chain)
    {
        arc_dbspace_table[3] = new dbspace_desc_t{};
        arc_dbspace_table[3]->number = 3;
        arc_dbspace_table[3]->fchunk = first;
        arc_session->max_dbspace = 3;
        for (const auto &[c, next] : chain) {
            arc_chunk_table[c] = new chunk_desc_t{};
            arc_chunk_table[c]->chknum = c;
            arc_chunk_table[c]->nxchunk = next;
            made.push_back(c);
        }
    }
};

TEST_F(SblobFirstExtent, TheChainDecides)
{
    space(3, {{3, 5}, {5, 2}, {2, 0}});
    struct Case {
        std::vector<int32_t> extents;
        int32_t want;
    } cases[] = {
        {{2, 10, 5, 40, 5, 8}, 3},  /* chunk 5 before chunk 2; lowest offset */
        {{2, 10, 5, 8, 5, 8}, 2},   /* equal offsets: the first */
        {{3, 100, 2, 0}, 1},
        {{9, 0}, -1},               /* in no chunk of the chain */
    };
    for (const Case &c : cases)
        EXPECT_EQ(arc_sblob_first_extent(3, (int32_t)c.extents.size() / 2, c.extents.data()), c.want);
}

TEST_F(SblobFirstExtent, ALoopingChainEndsAndAMissingSpaceFails)
{
    space(3, {{3, 5}, {5, 3}});
    int32_t ext[] = {7, 1};
    EXPECT_EQ(arc_sblob_first_extent(3, 1, ext), -1);
    EXPECT_EQ(arc_sblob_first_extent(4, 1, ext), -1);
    EXPECT_EQ(arc_sblob_first_extent(0, 1, ext), -1);
    EXPECT_NE(trvtest::read_file(t.file("log")).find("Unable to locate dbspace 4"), std::string::npos);
}

} // namespace
