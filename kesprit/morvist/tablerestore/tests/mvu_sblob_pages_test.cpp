/*
** The large-object header pages of a smart-blob space: header rows and map
** pieces taken from built pages, kept and looked up in an in-memory store
** (the work tables' store is proven by the SQL tests), and the extents
** recorded: headers that hold their extents, objects whose list spans two
** map pieces arriving in every order, and the damaged rows (entries past
** the row, a looping chain, offsets going down) that must record nothing.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/tablerestore/mvu_sblob.h"
#include "testsupport/trv_test.h"

namespace
{

struct Stored {
    std::string kind;
    int32_t next;
    std::string data;
};
std::map<std::pair<int32_t, int32_t>, Stored> g_map;
struct Ext {
    int32_t space, chunk, seq, ext_chunk, ext_offset, ext_size, flags;
    int64_t oid, lpage;
};
std::vector<Ext> g_ext;
int g_finds = 0;

int64_t v8(const qrv_int8_t *v)
{
    int64_t out = 0;
    int8_to_long8(v, &out);
    return out;
}

int mem_insert(const char *kind, int32_t partnum, int32_t rowid, int32_t next, const uint8_t *data, int32_t len)
{
    auto key = std::make_pair(partnum, rowid);
    if (g_map.count(key)) return -1;
    g_map[key] = Stored{std::string(kind, 4), next, std::string((const char *)data, (size_t)len)};
    return 0;
}
int mem_find(int32_t op, int32_t partnum, int32_t *rowid, uint8_t **data, int32_t *len)
{
    g_finds++;
    for (auto &e : g_map) {
        if (e.first.first != partnum) continue;
        if ((op == MVU_LOMAP_RIGHT && e.first.second == *rowid) || (op == MVU_LOMAP_LEFT && e.second.next == *rowid)) {
            *rowid = e.first.second;
            *len = (int32_t)e.second.data.size();
            *data = (uint8_t *)malloc(e.second.data.size() + 1);
            memcpy(*data, e.second.data.data(), e.second.data.size());
            return 0;
        }
    }
    return -1;
}
int mem_ext(int32_t space, int32_t chunk, int32_t seq, const qrv_int8_t *oid, const qrv_int8_t *size, int32_t ec,
            int32_t eo, int32_t es, const qrv_int8_t *lpage, int32_t flags)
{
    (void)size;
    g_ext.push_back(Ext{space, chunk, seq, ec, eo, es, flags, v8(oid), v8(lpage)});
    return 0;
}
int mem_clean(void) { return 0; }
const mvu_sblob_store_t k_mem = {mem_insert, mem_find, mem_ext, mem_clean};

void put32(std::string &r, size_t at, uint32_t v) { memcpy(&r[at], &v, 4); }
void put8(std::string &r, size_t at, int64_t v)
{
    qrv_int8_t x;
    int8_from_long8(v, &x);
    memcpy(&r[at], &x.low, 4);
    memcpy(&r[at + 4], &x.high, 4);
    memcpy(&r[at + 8], &x.sign, 2);
}

/* Entry i of an object of n extents (plus its end entry): chunk 5, page
** 10 * i, logical page 3 * i; the end entry is chunk 0, page 0. */
void entry(std::string &r, size_t at, int i, int n)
{
    put32(r, at, i == n ? 0 : 5);
    put32(r, at + 4, i == n ? 0 : (uint32_t)(10 * i));
    put8(r, at + 8, 3 * (int64_t)i);
}

/* A header of object oid with count entries, capacity cap, the first and
** last map pieces' rowids; holds min(cap, count) entries (of n extents). */
std::string header(int64_t oid, int count, int cap, int32_t first, int32_t last, uint32_t space = 2, int refs = 1,
                   int n = -1)
{
    if (n < 0) n = count - 1;
    std::string r(256 + 20 * (size_t)cap, '\0');
    memcpy(&r[0], "SBHE", 4);
    put32(r, 12, space);
    put32(r, 16, 3);
    put32(r, 20, 44);
    put8(r, 24, oid);
    put32(r, 92, (uint32_t)refs);
    put8(r, 112, 3 * 4068 * (int64_t)n);
    put32(r, 232, (uint32_t)(20 * cap));
    put32(r, 236, (uint32_t)last);
    put32(r, 240, (uint32_t)count);
    put32(r, 252, (uint32_t)first);
    for (int i = 0; i < std::min(cap, count); i++) entry(r, 256 + 20 * (size_t)i, i, n);
    return r;
}

/* A map piece holding entries from..from+k-1 of n extents. */
std::string piece(int32_t next, int from, int k, int n)
{
    std::string r(8 + 20 * (size_t)k, '\0');
    memcpy(&r[0], "SBLM", 4);
    put32(r, 4, (uint32_t)next);
    for (int i = 0; i < k; i++) entry(r, 8 + 20 * (size_t)i, from + i, n);
    return r;
}

/* A 4 KB page of logical page lpage holding rows in slots 1, 2 ... */
std::vector<uint8_t> page_of(const std::vector<std::string> &rows)
{
    std::vector<uint8_t> p(4096);
    arc_pg_init(p.data(), 4096, 100, 5, 0x1);
    for (auto &r : rows) EXPECT_GT(arc_pg_add_slot(p.data(), 4096, r.data(), (int32_t)r.size()), 0);
    return p;
}

constexpr uint32_t kPart = 0x200003;

class SblobPages : public ::testing::Test
{
  public:
    trvtest::TempDir dir;
    std::string msglog;
    arc_session_t session{};
    arc_session_t *saved_session = nullptr;
    dbspace_desc_t space{};
    chunk_desc_t c5{}, c6{};

    void SetUp() override
    {
        msglog = dir.file("debug.out");
        msg_set_log_path(msglog.c_str());
        g_map.clear();
        g_ext.clear();
        g_finds = 0;
        mvu_sblob_reset();
        mvu_set_sblob_store(&k_mem);
        /* Space 2: chunks 6 then 5. */
        space.number = 2;
        space.flags = 0x8000;
        space.fchunk = 6;
        space.nchunks = 2;
        c6.chknum = 6;
        c6.nxchunk = 5;
        c6.dbsnum = 2;
        c5.chknum = 5;
        c5.dbsnum = 2;
        arc_dbspace_table[2] = &space;
        arc_chunk_table[5] = &c5;
        arc_chunk_table[6] = &c6;
        saved_session = arc_session;
        session.max_dbspace = 2;
        session.max_chunk = 6;
        arc_session = &session;
    }
    void TearDown() override
    {
        arc_dbspace_table[2] = nullptr;
        arc_chunk_table[5] = arc_chunk_table[6] = nullptr;
        arc_session = saved_session;
        mvu_sblob_reset();
        msg_log_close();
    }
    std::string log()
    {
        msg_log_close();
        return trvtest::file_exists(msglog) ? trvtest::read_file(msglog) : std::string();
    }
    void feed(uint32_t lpage, const std::vector<std::string> &rows)
    {
        std::vector<uint8_t> p = page_of(rows);
        EXPECT_EQ(MVU_Sblob_Next(kPart, 0, lpage, p.data()), 0);
    }
    /* The recorded extents are those of an object of n extents. */
    void expect_object(int64_t oid, int n)
    {
        ASSERT_EQ(g_ext.size(), (size_t)n) << log();
        for (int i = 0; i < n; i++) {
            const Ext &e = g_ext[(size_t)i];
            EXPECT_EQ(e.oid, oid);
            EXPECT_EQ(e.space, 2);
            EXPECT_EQ(e.chunk, 3);
            EXPECT_EQ(e.seq, 44);
            EXPECT_EQ(e.ext_chunk, 5);
            EXPECT_EQ(e.ext_offset, 10 * i);
            EXPECT_EQ(e.ext_size, 3);
            EXPECT_EQ(e.lpage, 3 * i);
            EXPECT_EQ(e.flags, i == 0 ? 1 : 0) << i;
        }
    }
};

TEST_F(SblobPages, HeadersThatHoldTheirExtentsRecordAtOnce)
{
    /* 5 extents (6 entries) in a capacity of 10; one extent (a lone end
    ** entry records none); references 0; the space bit. */
    feed(2, {header(900, 6, 10, -1, -1), header(901, 1, 10, -1, -1), header(902, 6, 10, -1, -1, 2, 0),
             header(903, 6, 10, -1, -1, 2 | 0x10000000u), std::string("SBNU"), std::string("SBDE")});
    expect_object(900, 5);
    EXPECT_TRUE(g_map.empty());
    EXPECT_EQ(g_finds, 0);
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
}

TEST_F(SblobPages, ObjectOfTwoMapPiecesInEveryArrivalOrder)
{
    /* 117 extents and the end entry: 10 in the header, 101 and 7 in two
    ** pieces. Each row on a page of its own. */
    const int n = 117;
    int32_t r_p1 = (7 << 8) + 1, r_p2 = (9 << 8) + 1;
    std::vector<std::pair<uint32_t, std::string>> rows = {
        {4, header(900, n + 1, 10, r_p1, r_p2)}, {7, piece(r_p2, 10, 101, n)}, {9, piece(-1, 111, 7, n)}};
    std::vector<int> order = {0, 1, 2};
    int orders = 0;
    do {
        SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
        g_map.clear();
        g_ext.clear();
        mvu_sblob_pages_reset();
        for (int k = 0; k < 3; k++) {
            feed(rows[(size_t)order[(size_t)k]].first, {rows[(size_t)order[(size_t)k]].second});
            if (k < 2) {
                EXPECT_TRUE(g_ext.empty());
            }
        }
        expect_object(900, n);
        orders++;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(orders, 6);
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
}

TEST_F(SblobPages, DamagedRowsRecordNothingAndThePageGoesOn)
{
    struct Case {
        const char *name;
        std::vector<std::string> rows;
        const char *error;
    };
    int32_t r1 = (7 << 8) + 1, r2 = (9 << 8) + 1;
    /* A header whose capacity passes its row. */
    std::string short_header = header(901, 6, 10, -1, -1);
    short_header.resize(256 + 20 * 4);
    /* A header too short for its fixed part. */
    std::string stub = header(902, 1, 0, -1, -1);
    stub.resize(100);
    /* Offsets going down. */
    std::string down = header(903, 6, 10, -1, -1);
    put8(down, 256 + 20 * 3 + 8, 2);
    /* A piece holding fewer entries than its share. */
    std::string thin = piece(-1, 10, 3, 17);
    /* A looping chain: 10 + 101 + 101 + 7 needs three pieces; the second
    ** leads back to the header. Pieces of no header in a ring. */
    const Case cases[] = {
        {"capacity past the row", {short_header}, "MVU_Sblob_Next: error on partnum 200003, rowid 201"},
        {"header stub", {stub}, "MVU_Sblob_Next: error on partnum 200003, rowid 201"},
        {"offsets going down", {down}, "MVU_Sblob_Next_Row: extent 3 of object 903 has size -4"},
        {"thin piece", {header(904, 18, 10, r1, r1), thin}, "MVU_Sblob_Next: error on partnum 200003, rowid 201"},
        {"looping chain",
         {header(905, 220, 10, r1, r2), piece(r2, 10, 101, 219), piece(0x201, 111, 101, 219)},
         "MVU_Sblob_Next: error on partnum 200003, rowid 201"},
        {"ring of pieces", {piece(r1, 10, 101, 219), piece(0x201, 111, 101, 219)},
         "MVU_Sblob_Next: error on partnum 200003, rowid 701"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_map.clear();
        g_ext.clear();
        mvu_sblob_pages_reset();
        msg_log_close();
        remove(msglog.c_str());
        /* Row 1 on logical page 2, the others on pages of their own (rowids
        ** 0x701, 0x901); a good header follows the damaged one. */
        feed(2, {c.rows[0], header(950, 3, 10, -1, -1)});
        if (c.rows.size() > 1) feed(7, {c.rows[1]});
        if (c.rows.size() > 2) feed(9, {c.rows[2]});
        std::string l = log();
        EXPECT_NE(l.find(c.error), std::string::npos) << l;
        ASSERT_EQ(g_ext.size(), 2u) << l;
        EXPECT_EQ(g_ext[0].oid, 950);
    }
}

TEST_F(SblobPages, ThePagesFirstBitmapSlotIsPassedOver)
{
    /* Slot 1 of logical page 1 is not a row of the partition. */
    feed(1, {header(900, 3, 10, -1, -1), header(901, 3, 10, -1, -1)});
    ASSERT_EQ(g_ext.size(), 2u);
    EXPECT_EQ(g_ext[0].oid, 901);
}

} // namespace
