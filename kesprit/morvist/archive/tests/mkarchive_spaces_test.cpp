/* Tests of the pages mkarchive makes for what spaces hold: the
** partition-partition and partition pages (names, versions, extent lists,
** continued), blobpages with their free maps, smart-blob chunk records and
** data pages. Each page is found in the made volume and compared, field by
** field, with values worked out here from the description; each fault of
** these pages is checked for what it names; chunks restored from the archive
** with dd pass `verify`. */
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kesprit/morvist/archive/tests/morvist_fixture.h"
#include "testsupport/trv_test.h"

namespace {

const std::string kMaker = std::string(TRV_BIN_DIR) + "/mkarchive";
const size_t kBlock = 32768;

/* Space 2 has 8 KB pages (u = 2); its partition-partition spans logical
** pages 0..7 at units 8, 10 ... 22 of chunk 2. Logical pages: 1 the
** partition-partition, 2 orders, 3 items, 4 and 5 the version pages of
** orders, 6 and 7 the continuation pages of items. */
const char kDesc[] = "block 32768\n"
                     "space 1 name=rootdbs\n"
                     "space 2 pagesize=8192 name=data\n"
                     "space 3 pagesize=16384 flags=0x10 name=blobs\n"
                     "space 4 flags=0x8000 name=sbs\n"
                     "chunk 1 space=1 units=64 path=c1\n"
                     "chunk 2 space=2 units=64 path=c2\n"
                     "chunk 3 space=3 units=35 path=c3\n"
                     "chunk 4 space=4 units=32 path=c4 offset=8\n"
                     "partition-partition space=2 chunk=2 page=8 pages=8\n"
                     "table orders space=2 database=shop owner=ann extents=2:24:4,2:40:2 versions=2,3\n"
                     "table items space=2 extents=2:32:2,2:48:2,2:56:4 split=2 used=3\n"
                     "blob chunk=3 index=0 used=4056\n"
                     "blob chunk=3 index=1 used=4057\n"
                     "blob chunk=3 index=5 used=16000\n"
                     "sblob chunk=4 extents=8:3,16:5 per-record=1\n";

uint32_t le16(const std::string &v, size_t at) { return (uint8_t)v[at] | (uint32_t)(uint8_t)v[at + 1] << 8; }
uint32_t le32(const std::string &v, size_t at) { return le16(v, at) | le16(v, at + 2) << 16; }
uint32_t bige16(const std::string &v, size_t at) { return (uint32_t)(uint8_t)v[at] << 8 | (uint8_t)v[at + 1]; }
uint32_t bige32(const std::string &v, size_t at) { return bige16(v, at) << 16 | bige16(v, at + 2); }

/* A page of the volume, seen at its offset with its size. */
struct Pg {
    const std::string *v = nullptr;
    size_t at = 0, size = 0;
    uint32_t w16(size_t o) const { return le16(*v, at + o); }
    uint32_t w32(size_t o) const { return le32(*v, at + o); }
    uint32_t nslots() const { return w16(8) & 0x7ff; }
    uint32_t flags() const { return w16(10); }
    /* Slot s (from 1): its offset, its raw length word. */
    uint32_t soff(int s) const { return w16(size - 4 - 4 * (size_t)s); }
    uint32_t slen(int s) const { return w16(size - 4 - 4 * (size_t)s + 2); }
    std::string rec(int s) const { return v->substr(at + soff(s), slen(s) & 0x3fff); }
};

/* The page of chunk c numbered p with flags f, looked for at every 4 KB
** boundary behind the header block. */
Pg find(const std::string &v, uint32_t c, uint32_t p, uint32_t f, size_t size)
{
    for (size_t at = kBlock; at + 4096 <= v.size(); at += 4096)
        if (le32(v, at) == p && le16(v, at + 4) == c && le16(v, at + 10) == f) return Pg{&v, at, size};
    return Pg{};
}

/* The checksum the reader computes: five words XORed. */
uint32_t sum(const Pg &p) { return p.w16(0) ^ p.w16(2) ^ p.w16(4) ^ p.w16(p.size - 4) ^ p.w16(p.size - 2); }

/* A 10-byte extent entry as the list carries it, big-endian. */
std::string entry(uint32_t first, uint32_t chunk, uint32_t offset)
{
    std::string e(10, '\0');
    for (int i = 0; i < 4; i++) e[(size_t)i] = (char)(first >> (24 - 8 * i));
    e[4] = (char)(chunk >> 8);
    e[5] = (char)chunk;
    for (int i = 0; i < 4; i++) e[(size_t)(6 + i)] = (char)(offset >> (24 - 8 * i));
    return e;
}

std::string be4(uint32_t x) { return entry(x, 0, 0).substr(0, 4); }

/* The first unit of the blobpage of chunk 3 at unit `page`: its offset in
** the volume, or npos when it is not there exactly once. */
size_t blob_at(const std::string &v, uint32_t page)
{
    size_t found = std::string::npos;
    int seen = 0;
    for (size_t a = kBlock; a + 4096 <= v.size(); a += 4096)
        if (le32(v, a) == page && le16(v, a + 8) == 3 && le16(v, a + 10) == 12) {
            found = a;
            seen++;
        }
    return seen == 1 ? found : std::string::npos;
}

std::string make(const trvtest::TempDir &t, const std::string &desc)
{
    trvtest::write_file(t.file("a.desc"), desc);
    auto r = trvtest::run_program({kMaker, "make", t.file("a.desc"), t.file("out")});
    EXPECT_EQ(r.status, 0) << r.err;
    return trvtest::read_file(t.file("out/vol1"));
}

TEST(ArchiveMakerSpaces, PartitionPagesCarryTheirDescriptorNamesVersionsAndExtents)
{
    trvtest::TempDir t;
    std::string v = make(t, kDesc);
    const size_t S = 8192;

    /* The partition-partition: logical page 1, unit 10. */
    Pg pp = find(v, 2, 10, 2, S);
    ASSERT_NE(pp.v, nullptr);
    EXPECT_EQ(pp.w16(8) & 0xf800, S - 4096);
    EXPECT_EQ(pp.nslots(), 6u);
    EXPECT_EQ(pp.w32(16), 0u);
    EXPECT_EQ(sum(pp), pp.w16(6));
    std::string d = pp.rec(1);
    ASSERT_EQ(d.size(), 136u);
    EXPECT_EQ(le32(d, 0), 2u << 20 | 1);
    EXPECT_EQ(le16(d, 16), 1u);  /* extents */
    EXPECT_EQ(le16(d, 18), S);   /* page size */
    EXPECT_EQ(le32(d, 36), 8u);  /* pages allocated: the extent */
    EXPECT_EQ(le32(d, 40), 8u);  /* pages used: logical pages 0..7 taken */
    EXPECT_EQ(pp.rec(2), std::string("data\0server\0partitions\0\0", 24));
    EXPECT_EQ(pp.rec(5), entry(0, 2, 8) + entry(8, 0, 0));
    EXPECT_EQ(pp.rec(6), "");

    /* orders: logical page 2 (unit 12), its version chain from page 4. */
    Pg o = find(v, 2, 12, 2, S);
    ASSERT_NE(o.v, nullptr);
    EXPECT_EQ(o.w32(16), 4u);
    EXPECT_EQ(o.nslots(), 6u);
    EXPECT_EQ(sum(o), o.w16(6));
    d = o.rec(1);
    EXPECT_EQ(le32(d, 0), 2u << 20 | 2);
    EXPECT_EQ((int16_t)le16(d, 16), 2);
    EXPECT_EQ(le32(d, 36), 6u);
    EXPECT_EQ(le32(d, 40), 6u);
    EXPECT_EQ(o.rec(2), std::string("shop\0ann\0orders\0en_US.819\0", 26));
    EXPECT_EQ(o.slen(5), 30u); /* not continued */
    EXPECT_EQ(o.rec(5), entry(0, 2, 24) + entry(4, 2, 40) + entry(6, 0, 0));
    EXPECT_EQ(o.slen(6), 0u);
    /* Version pages 4 (unit 16) and 5 (unit 18): descriptors 0-1, then 2-4. */
    Pg v4 = find(v, 2, 16, 0x22, S), v5 = find(v, 2, 18, 0x22, S);
    ASSERT_NE(v4.v, nullptr);
    ASSERT_NE(v5.v, nullptr);
    EXPECT_EQ(v4.w32(16), 5u);
    EXPECT_EQ(v5.w32(16), 0u);
    EXPECT_EQ(v4.nslots(), 6u);
    EXPECT_EQ(v4.slen(6), 48u);
    EXPECT_EQ(v5.slen(6), 72u);
    EXPECT_EQ(le16(v4.rec(6), 24), 1u);
    EXPECT_EQ(le16(v5.rec(6), 0), 2u);
    EXPECT_EQ(le16(v5.rec(6), 48), 4u);

    /* items: logical page 3 (unit 14); its list on pages 6 and 7. */
    Pg it = find(v, 2, 14, 2, S);
    ASSERT_NE(it.v, nullptr);
    d = it.rec(1);
    EXPECT_EQ(le32(d, 0), 2u << 20 | 3);
    EXPECT_EQ((int16_t)le16(d, 16), 3);
    EXPECT_EQ(le32(d, 36), 8u);
    EXPECT_EQ(le32(d, 40), 3u);
    EXPECT_EQ(it.slen(5), 0x8000u | 4);
    EXPECT_EQ(it.rec(5), be4(6));
    Pg c6 = find(v, 2, 20, 0x8002, S), c7 = find(v, 2, 22, 0x8002, S);
    ASSERT_NE(c6.v, nullptr);
    ASSERT_NE(c7.v, nullptr);
    EXPECT_EQ(c6.nslots(), 5u);
    EXPECT_EQ(c6.slen(5), 0x8000u | 24);
    EXPECT_EQ(c6.rec(5), be4(7) + entry(0, 2, 32) + entry(2, 2, 48));
    EXPECT_EQ(c7.slen(5), 20u);
    EXPECT_EQ(c7.rec(5), entry(4, 2, 56) + entry(8, 0, 0));
    EXPECT_EQ(sum(c7), c7.w16(6));

    /* Logical page 0 is an unused partition page. */
    Pg z = find(v, 2, 8, 0, S);
    ASSERT_NE(z.v, nullptr);
    EXPECT_EQ(z.nslots(), 0u);
}

TEST(ArchiveMakerSpaces, MarkedEndPutsTwoEntriesBehindAMarkedTerminator)
{
    trvtest::TempDir t;
    std::string desc = kDesc;
    desc.replace(desc.find("pages=8"), 7, "pages=12");
    std::string v = make(t, desc + "table marked space=2 lpage=5 extents=2:60:2 marked-end\n");
    /* lpage 5 (unit 18) is asked for; the versions of orders go to 4 and 6. */
    Pg m = find(v, 2, 18, 2, 8192);
    ASSERT_NE(m.v, nullptr);
    EXPECT_EQ(m.rec(5), entry(0, 2, 60) + entry(2, 0x8000, 0) + std::string(20, '\0'));
}

TEST(ArchiveMakerSpaces, BlobSpacesCarryFreeMapsAndTheUnitsOfTheirBlobpages)
{
    trvtest::TempDir t;
    std::string v = make(t, kDesc);
    /* The space's control page is 4 KB; the descriptor says 16 KB blobpages. */
    size_t cp = std::string::npos;
    for (size_t at = kBlock; at + 4096 <= v.size(); at += 4096)
        if (le32(v, at) == 0xffffffffu && le16(v, at + 10) == 0x4010) {
            Pg p{&v, at, 4096 + (le16(v, at + 8) & 0xf800)};
            if (p.size == 4096 && le32(p.rec(2), 0) == 3) cp = at;
        }
    ASSERT_NE(cp, std::string::npos);
    Pg c{&v, cp, 4096};
    EXPECT_EQ(c.w16(8) & 0xf800, 0u);
    EXPECT_EQ(le32(c.rec(2), 4), 0x10u);
    EXPECT_EQ(le32(c.rec(2), 28), 16384u);
    EXPECT_EQ(le32(c.rec(3), 32), 0x200u); /* a blob chunk */
    EXPECT_EQ(le32(c.rec(3), 20), 3u);     /* overhead pages */

    /* Free maps 0 and 1: entry i of page n stands for blobpage n x 508 + i. */
    Pg f0 = find(v, 3, 0, 14, 4096), f1 = find(v, 3, 1, 14, 4096);
    ASSERT_NE(f0.v, nullptr);
    ASSERT_NE(f1.v, nullptr);
    for (uint32_t i = 0; i < 508; i++) {
        bool used = i == 0 || i == 1 || i == 5;
        EXPECT_EQ(f0.w32(24 + 8 * i), used ? 0xffffffffu : 0u) << i;
        EXPECT_EQ(f1.w32(24 + 8 * i), 0u) << i;
    }
    EXPECT_NE(find(v, 3, 2, 13, 4096).v, nullptr);

    /* Blobpages at units 3 + 4 x index: 4056 bytes take one unit, 4057 two,
    ** 16000 four; the stamp closes the last unit, big-endian. */
    struct B {
        uint32_t index, used, units;
    };
    for (const B &b : {B{0, 4056, 1}, B{1, 4057, 2}, B{5, 16000, 4}}) {
        SCOPED_TRACE(b.index);
        uint32_t page = 3 + 4 * b.index;
        size_t at = blob_at(v, page);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ((int32_t)le32(v, at + 12), 1);
        EXPECT_EQ(le32(v, at + 16), 16384u);
        EXPECT_EQ(le32(v, at + 20), b.used);
        uint32_t stamp = le32(v, at + 4);
        EXPECT_EQ(bige32(v, at + 4096 * b.units - 4), stamp);
        /* The next unit in the stream is another blobpage's or the space's end. */
        size_t after = at + 4096 * b.units;
        EXPECT_TRUE(le16(v, after + 10) == 12 || le16(v, after + 10) == 0x4020 || le32(v, after) == 0);
    }
}

/* set= puts chosen bytes in place of the made-up data, in any unit of the
** blobpage; the header and the closing stamp stay. */
TEST(ArchiveMakerSpaces, ChosenBlobBytesTakeThePlaceOfTheMadeUpData)
{
    trvtest::TempDir t;
    std::string v = make(t, std::string(kDesc) + "blob chunk=3 index=7 used=5000 set=40:abcd,4100:0102\n");
    size_t at = blob_at(v, 3 + 4 * 7);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(le32(v, at + 20), 5000u);
    EXPECT_EQ(bige16(v, at + 40), 0xabcdu);
    EXPECT_EQ(bige16(v, at + 4100), 0x0102u);
    EXPECT_EQ(bige32(v, at + 2 * 4096 - 4), le32(v, at + 4));
}

TEST(ArchiveMakerSpaces, SmartBlobChunksAnnounceTheirExtentsBeforeTheirPages)
{
    trvtest::TempDir t;
    std::string v = make(t, kDesc);
    /* The records in stream order. */
    std::vector<size_t> recs;
    for (size_t at = kBlock; at + 4096 <= v.size(); at += 4096)
        if (le32(v, at) == 0xffffffffu && (le16(v, at + 10) & ~0x40u) == 0x8014) recs.push_back(at);
    ASSERT_EQ(recs.size(), 4u);
    struct R {
        uint32_t type, flags, n, first, count;
    };
    const R want[] = {{1, 0x8054, 1, 8, 3}, {1, 0x8014, 1, 16, 5}, {2, 0x8014, 0, 0, 0}, {3, 0x8014, 0, 0, 0}};
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(le16(v, recs[i] + 10), want[i].flags);
        EXPECT_EQ(le32(v, recs[i] + 24), want[i].type);
        EXPECT_EQ(le32(v, recs[i] + 28), 4u);
        EXPECT_EQ(le32(v, recs[i] + 32), want[i].n);
        if (want[i].n) {
            EXPECT_EQ(le32(v, recs[i] + 44), want[i].first);
            EXPECT_EQ(le32(v, recs[i] + 48), want[i].count);
        }
    }
    /* Behind the end of descriptors: the eight pages of the extents, in
    ** order, then the end of chunk records. */
    const uint32_t pages[] = {8, 9, 10, 16, 17, 18, 19, 20};
    for (size_t k = 0; k < 8; k++) {
        size_t at = recs[2] + 4096 * (k + 1);
        EXPECT_EQ(le32(v, at), pages[k]);
        EXPECT_EQ(le16(v, at + 4), 4u);
    }
    EXPECT_EQ(recs[3], recs[2] + 4096 * 9);
    /* Before the records, the chunk's other pages, as ordinary pages. */
    EXPECT_LT(find(v, 4, 7, 1, 4096).at, recs[0]);
    EXPECT_LT(find(v, 4, 21, 1, 4096).at, recs[0]);
}

/* Walks the volume as the read loop steps: a space's first control page
** sets the step (4 KB in a blob space), its last resets it and ends its
** block; a blobpage's units go by its header's byte count. Each archived
** unit run is handed to put with its chunk, first unit and byte length. */
void walk(const std::string &v, const std::function<void(size_t at, uint32_t c, uint32_t p, size_t len)> &put)
{
    size_t step = 4096, blob_left = 0;
    uint32_t bc = 0, bp = 0;
    for (size_t b = kBlock; b + kBlock <= v.size(); b += kBlock) {
        for (size_t off = 0; off + 4096 <= kBlock; off += step) {
            size_t at = b + off;
            if (blob_left) {
                put(at, bc, bp++, 4096);
                blob_left--;
                continue;
            }
            uint32_t flags = le16(v, at + 10);
            if (le32(v, at) == 0xffffffffu) {
                Pg p{&v, at, 4096 + (le16(v, at + 8) & 0xf800)};
                if (flags == 0x4010) {
                    std::string ds = p.rec(2);
                    step = (le32(ds, 4) & 0x10) ? 4096 : le32(ds, 28);
                }
                if (flags & 0x20) {
                    step = 4096;
                    break;
                }
                continue;
            }
            if (le32(v, at) == 0 && le16(v, at + 4) == 0 && flags == 0) continue;
            if (flags == 12 && step == 4096 && le32(v, at + 16) > 4096) {
                blob_left = (le32(v, at + 20) + 4135) / 4096 - 1;
                bc = le16(v, at + 8);
                bp = le32(v, at) + 1;
                put(at, bc, le32(v, at), 4096);
                continue;
            }
            put(at, le16(v, at + 4), le32(v, at), step);
        }
    }
}

TEST(ArchiveMakerSpaces, VerifyPassesOnChunksRestoredFromTheArchiveAndFailsOnOneByte)
{
    trvtest::TempDir t;
    std::string v = make(t, kDesc);
    auto r = trvtest::run_program({kMaker, "verify", t.file("a.desc")});
    EXPECT_EQ(r.status, 1);
    std::map<uint32_t, int64_t> offset = {{1, 0}, {2, 0}, {3, 0}, {4, 8}};
    size_t units = 0;
    walk(v, [&](size_t at, uint32_t c, uint32_t p, size_t len) {
        ASSERT_TRUE(offset.count(c)) << c;
        /* g++ 12 -Wrestrict, a false report: a string built with operator+ on this line is reported as an
        ** overlapping copy of more than 2^63 bytes (char_traits' copy, inlined); the strings are distinct
        ** objects. */
#if defined(__GNUC__) && !defined(__clang__) /* clang has no -Wrestrict */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        std::string cmd = "dd if='" + t.file("out/vol1") + "' of='" + t.file("c" + std::to_string(c)) +
                          "' bs=4096 skip=" + std::to_string(at / 4096) + " seek=" + std::to_string(offset[c] + p) +
                          " count=" + std::to_string(len / 4096) + " conv=notrunc status=none";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        units += len / 4096;
    });
    /* 64 + 64 + 3 overhead and 7 blob units + 32 */
    EXPECT_EQ(units, 64u + 64u + 10u + 32u);
    r = trvtest::run_program({kMaker, "verify", t.file("a.desc")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("chunk 3 " + t.file("c3") + ": 10 archived pages, 0 wrong"), std::string::npos) << r.out;

    /* One byte of the second unit of blob 1 (units 7, 8). */
    std::string c3 = trvtest::read_file(t.file("c3"));
    c3[8 * 4096 + 100] ^= 1;
    trvtest::write_file(t.file("c3"), c3);
    r = trvtest::run_program({kMaker, "verify", t.file("a.desc")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("chunk 3 page 8: not the archived page"), std::string::npos) << r.out;
    EXPECT_EQ(trvtest::read_file(t.file("out/find_file")), "1 0 64\n2 0 64\n3 0 4\n3 7 2\n3 23 4\n4 0 32\n");
}

/* A chunk's size counts 4 KB units in both places the reader learns it:
** the reserve pages and the space's control page (chunk 2: 8 KB pages, 64
** units). */
TEST(ArchiveMakerSpaces, ChunkSizesCountUnitsInReserveAndControlPages)
{
    trvtest::TempDir t;
    std::string v = make(t, kDesc);
    auto size_of_chunk2 = [](const Pg &p) {
        for (int s = 1; s <= (int)p.nslots(); s++) {
            std::string r = p.rec(s);
            if (r.size() >= 42 && le16(r, 4) == 2) return (int64_t)le32(r, 8);
        }
        return (int64_t)-1;
    };
    /* Reserve page 6 (primary chunks), in the archive as chunk 1 page 6. */
    size_t r6 = std::string::npos;
    for (size_t at = kBlock; at + 4096 <= v.size() && r6 == std::string::npos; at += 4096)
        if (le32(v, at) == 6 && le16(v, at + 4) == 1) r6 = at;
    ASSERT_NE(r6, std::string::npos);
    EXPECT_EQ(size_of_chunk2(Pg{&v, r6, 4096}), 64);
    int seen = 0;
    for (size_t at = kBlock; at + 8192 <= v.size(); at += 4096)
        if (le32(v, at) == 0xffffffffu && le16(v, at + 10) == 0x4010 && (le16(v, at + 8) & 0xf800) == 4096) {
            Pg c{&v, at, 8192};
            if (le32(c.rec(2), 0) != 2) continue;
            EXPECT_EQ(size_of_chunk2(c), 64);
            EXPECT_EQ(le32(c.rec(2), 28), 8192u);
            seen++;
        }
    EXPECT_EQ(seen, 1);
}

struct FaultCase {
    const char *name;
    std::string more;
    std::function<void(const std::string &)> check;
};

TEST(ArchiveMakerSpaces, EveryFaultOfThesePagesPlantsWhatItNames)
{
    const std::vector<FaultCase> cases = {
        {"slots above eight", "break slots table=orders count=9\n",
         [](const std::string &v) { EXPECT_EQ(find(v, 2, 12, 2, 8192).nslots(), 9u); }},
        {"slots below five", "break slots table=orders count=4\n",
         [](const std::string &v) { EXPECT_EQ(find(v, 2, 12, 2, 8192).nslots(), 4u); }},
        {"extent chunk", "break extent-chunk table=orders extent=2\n",
         [](const std::string &v) {
             EXPECT_EQ(find(v, 2, 12, 2, 8192).rec(5), entry(0, 2, 24) + entry(4, 0, 40) + entry(6, 0, 0));
         }},
        {"extent chunk on a continuation page", "break extent-chunk table=items extent=3 to=9\n",
         [](const std::string &v) { EXPECT_EQ(find(v, 2, 22, 0x8002, 8192).rec(5), entry(4, 9, 56) + entry(8, 0, 0)); }},
        {"extent count", "break extent-count table=orders\n",
         [](const std::string &v) { EXPECT_EQ(le16(find(v, 2, 12, 2, 8192).rec(1), 16), 0xffffu); }},
        {"extent chain", "break extent-chain table=items to=3\n",
         [](const std::string &v) { EXPECT_EQ(find(v, 2, 14, 2, 8192).rec(5), be4(3)); }},
        {"continuation flags", "break continuation-flags table=items flags=2\n",
         [](const std::string &v) {
             EXPECT_EQ(find(v, 2, 20, 0x8002, 8192).v, nullptr);
             EXPECT_EQ(find(v, 2, 20, 2, 8192).slen(5), 0x8000u | 24);
         }},
        {"version chain", "break version-chain table=orders to=30\n",
         [](const std::string &v) { EXPECT_EQ(find(v, 2, 12, 2, 8192).w32(16), 30u); }},
        {"blob bytes used", "break blob-used chunk=3 index=0 to=16384\n",
         [](const std::string &v) {
             size_t a = blob_at(v, 3);
             ASSERT_NE(a, std::string::npos);
             EXPECT_EQ(le32(v, a + 20), 16384u);
             EXPECT_EQ(bige32(v, a + 4092), le32(v, a + 4)); /* still one unit */
         }},
        {"blob size", "break blob-size chunk=3 index=1 to=8192\n",
         [](const std::string &v) {
             size_t a = blob_at(v, 7);
             ASSERT_NE(a, std::string::npos);
             EXPECT_EQ(le32(v, a + 16), 8192u);
         }},
        {"blob stamp", "break blob-stamp chunk=3 index=1\n",
         [](const std::string &v) {
             size_t a = blob_at(v, 7);
             ASSERT_NE(a, std::string::npos);
             EXPECT_EQ(bige32(v, a + 8192 - 4), le32(v, a + 4) ^ 1);
         }},
        {"smart-blob count", "break sblob-count chunk=4 entry=2 to=6\n",
         [](const std::string &v) {
             int seen = 0;
             for (size_t a = kBlock; a + 4096 <= v.size(); a += 4096)
                 if (le32(v, a) == 0xffffffffu && le16(v, a + 10) == 0x8014 && le32(v, a + 24) == 1) {
                     EXPECT_EQ(le32(v, a + 48), 6u);
                     /* five data pages still follow the end of descriptors */
                     EXPECT_EQ(le32(v, a + 4096 + 24), 2u);
                     EXPECT_EQ(le32(v, a + 4096 * 10 + 24), 3u);
                     seen++;
                 }
             EXPECT_EQ(seen, 1);
         }},
        {"smart-blob record type", "break sblob-type chunk=4 record=2 to=9\n",
         [](const std::string &v) {
             int types[10] = {0};
             for (size_t a = kBlock; a + 4096 <= v.size(); a += 4096)
                 if (le32(v, a) == 0xffffffffu && (le16(v, a + 10) & ~0x40u) == 0x8014) types[le32(v, a + 24) % 10]++;
             EXPECT_EQ(types[2], 0);
             EXPECT_EQ(types[9], 1);
             EXPECT_EQ(types[1], 2);
         }},
    };
    /* Every case's archive in a directory of its own, all made in one run. */
    std::vector<std::unique_ptr<trvtest::TempDir>> dirs;
    std::vector<std::string> descs;
    for (const FaultCase &c : cases) descs.push_back(kDesc + c.more);
    auto r = mvtest::make_case_archives(descs, &dirs);
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        cases[i].check(trvtest::read_file(dirs[i]->file("out/vol1")));
    }
}

TEST(ArchiveMakerSpaces, RefusesPagesThatCannotBeLaidOut)
{
    const char kBase[] = "space 1\nspace 2 pagesize=8192\nspace 3 pagesize=8192 flags=0x10\n"
                         "chunk 1 space=1 units=64 path=c1\nchunk 2 space=2 units=32 path=c2\n"
                         "chunk 3 space=3 units=11 path=c3\n";
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"a table before its partition-partition", "table t space=2 extents=2:8:2\n"},
        {"an extent past its chunk", "partition-partition space=2 chunk=2 page=0 pages=4\n"
                                     "table t space=2 extents=2:30:2\n"},
        {"an extent off its pages", "partition-partition space=2 chunk=2 page=0 pages=4\n"
                                    "table t space=2 extents=2:9:2\n"},
        {"a partition-partition too small", "partition-partition space=2 chunk=2 page=0 pages=3\n"
                                            "table t space=2 extents=2:8:2 versions=1\n"},
        {"a blob too big for its blobpage", "blob chunk=3 index=0 used=8157\n"},
        {"a blob past its chunk", "blob chunk=3 index=4 used=10\n"},
        {"a blob outside a blob space", "blob chunk=2 index=0 used=10\n"},
        {"smart-blob extents outside a smart-blob space", "sblob chunk=2 extents=0:1\n"},
        {"chosen blob bytes in the blobpage header", "blob chunk=3 index=0 used=100 set=39:00\n"},
        {"chosen blob bytes past the blob", "blob chunk=3 index=0 used=100 set=139:0000\n"},
        {"chosen blob bytes not in hexadecimal", "blob chunk=3 index=0 used=100 set=60:0g\n"},
        {"chosen blob bytes of odd length", "blob chunk=3 index=0 used=100 set=60:012\n"},
        {"chosen blob bytes without an offset", "blob chunk=3 index=0 used=100 set=0102\n"},
    };
    for (const auto &[name, more] : cases) {
        SCOPED_TRACE(name);
        trvtest::TempDir t;
        trvtest::write_file(t.file("a.desc"), kBase + more);
        auto r = trvtest::run_program({kMaker, "make", t.file("a.desc"), t.file("out")});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("mkarchive: "), std::string::npos);
    }
}

} // namespace
