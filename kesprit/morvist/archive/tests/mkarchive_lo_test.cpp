/* Tests of mkarchive's smart large objects (`lo`): the object's bytes in the
** smart-blob data pages, its header row and map pieces on the pages of
** LO_hdr_partn (fields, rowids, chain, arrival order, the slots the reader
** passes over), its handle in the rows that name it (`mkarchive rows`), the
** faults planted in headers and chains, and the descriptions refused. Pages
** are found in the made volume and read field by field; the expected bytes
** come from this test's own copy of the generator in docs/archive-maker.md. */
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "testsupport/trv_test.h"

namespace {

const std::string kMaker = std::string(TRV_BIN_DIR) + "/mkarchive";
const size_t kBlock = 32768;

/* Space 4 (smart blobs): its partition-partition at units 0-3 of chunk 4,
** LO_hdr_partn at units 4-7, data extents at 8-13 of chunk 4 and 0-149 of
** chunk 6. */
const std::string kBase = "block 32768\n"
                          "space 1 name=rootdbs\n"
                          "space 4 flags=0x8000 name=sbs\n"
                          "chunk 1 space=1 units=64 path=c1\n"
                          "chunk 4 space=4 units=32 path=c4\n"
                          "chunk 6 space=4 units=160 path=c6\n"
                          "partition-partition space=1 chunk=1 page=16 pages=4\n"
                          "partition-partition space=4 chunk=4 page=0 pages=4\n"
                          "table t space=1 database=src extents=1:24:4 flags=4\n"
                          "column t k integer\n"
                          "column t v varchar(10)\n"
                          "column t b blob\n"
                          "row t 1|abc|\\N\n"
                          "row t 2|x|\\N\n"
                          "row t 3|y|\\N\n"
                          "table u space=1 database=src extents=1:28:2 flags=4\n"
                          "column u c clob\n"
                          "row u \\N\n"
                          "table LO_hdr_partn space=4 database=sbs extents=4:4:4\n"
                          "sblob chunk=4 extents=8:6\n"
                          "sblob chunk=6 extents=0:150\n";

uint32_t le16(const std::string &v, size_t at) { return (uint8_t)v[at] | (uint32_t)(uint8_t)v[at + 1] << 8; }
uint32_t le32(const std::string &v, size_t at) { return le16(v, at) | le16(v, at + 2) << 16; }

/* The generator: bits 16-23 of x after each step. */
std::string gen(uint32_t seed, size_t n)
{
    std::string out(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        out[i] = (char)(uint8_t)(x >> 16);
    }
    return out;
}

struct Pg {
    const std::string *v = nullptr;
    size_t at = 0;
    bool ok() const { return v != nullptr; }
    uint32_t nslots() const { return le16(*v, at + 8) & 0x7ff; }
    std::string rec(int s) const
    {
        size_t so = le16(*v, at + 4096 - 4 - 4 * (size_t)s), sl = le16(*v, at + 4096 - 4 - 4 * (size_t)s + 2);
        return v->substr(at + so, sl & 0x3fff);
    }
};

Pg find(const std::string &v, uint32_t c, uint32_t p)
{
    for (size_t at = kBlock; at + 4096 <= v.size(); at += 4096)
        if (le32(v, at) == p && le16(v, at + 4) == c && le16(v, at + 10) == 1) return Pg{&v, at};
    return Pg{};
}

/* An INT8 in its 12-byte form. */
int64_t int8_of(const std::string &r, size_t at)
{
    uint64_t mag = le32(r, at) | (uint64_t)le32(r, at + 4) << 32;
    return (int16_t)le16(r, at + 8) < 0 ? -(int64_t)mag : (int64_t)mag;
}

class MkarchiveLo : public ::testing::Test
{
  protected:
    trvtest::TempDir t;
    std::string vol;

    trvtest::ChildResult make(const std::string &more)
    {
        trvtest::write_file(t.file("a.desc"), kBase + more);
        auto r = trvtest::run_program({kMaker, "make", t.file("a.desc"), t.file("out")});
        if (r.status == 0) vol = trvtest::read_file(t.file("out/vol1"));
        return r;
    }
};

TEST_F(MkarchiveLo, BytesHeaderAndHandle)
{
    auto r = make("lo t row=2 column=b bytes=5000 seed=3 also=u:1\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want = gen(3, 5000);
    Pg d1 = find(vol, 4, 8), d2 = find(vol, 4, 9);
    ASSERT_TRUE(d1.ok() && d2.ok());
    EXPECT_EQ(vol.substr(d1.at + 24, 4068), want.substr(0, 4068));
    EXPECT_EQ(vol.substr(d2.at + 24, 932), want.substr(4068));
    EXPECT_EQ(vol.substr(d2.at + 24 + 932, 4068 - 932), std::string(4068 - 932, '\0'));

    /* The header: LO_hdr_partn's logical page 0 (unit 4), slot 1. */
    Pg h = find(vol, 4, 4);
    ASSERT_TRUE(h.ok());
    ASSERT_EQ(h.nslots(), 1u);
    std::string hr = h.rec(1);
    ASSERT_EQ(hr.size(), 256u + 2 * 20);
    EXPECT_EQ(hr.substr(0, 4), "SBHE");
    EXPECT_EQ(le32(hr, 12), 4u);
    EXPECT_EQ(le32(hr, 16), 4u);
    EXPECT_EQ(le32(hr, 20), 1u);
    EXPECT_EQ(int8_of(hr, 24), 1);
    EXPECT_EQ(le32(hr, 92), 1u);
    EXPECT_EQ(int8_of(hr, 112), 5000);
    EXPECT_EQ(le32(hr, 232), 40u);
    EXPECT_EQ(le32(hr, 240), 2u);
    EXPECT_EQ(le32(hr, 256), 4u); /* chunk 4, unit 8, logical page 0 */
    EXPECT_EQ(le32(hr, 260), 8u);
    EXPECT_EQ(int8_of(hr, 264), 0);
    EXPECT_EQ(le32(hr, 276), 0u); /* the end entry: the page count */
    EXPECT_EQ(le32(hr, 280), 0u);
    EXPECT_EQ(int8_of(hr, 284), 2);

    /* Handles: in t after an integer (4) and a varchar(10) counted as 11:
    ** offset 15, one byte of flag and padding; in u at once, four. */
    auto rows = trvtest::run_program({kMaker, "rows", t.file("a.desc"), "t"});
    ASSERT_EQ(rows.status, 0) << rows.err;
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < rows.out.size()) {
        size_t nl = rows.out.find('\n', from);
        lines.push_back(rows.out.substr(from, nl - from));
        from = nl + 1;
    }
    ASSERT_EQ(lines.size(), 3u);
    /* Row 2: 00000002, count 1 'x', flag 00 then the handle: space 4,
    ** chunk 4, sequence 1 at its bytes 8, 12, 16, the object id at 20. */
    const std::string h2 = "00000002" "0178" "00" "0000000000000000" "04000000" "04000000" "01000000"
                           "01000000" "00000000" "0100" "0000";
    EXPECT_EQ(lines[1].substr(0, h2.size()), h2) << lines[1];
    EXPECT_EQ(lines[1].size(), 2u * (4 + 2 + 1 + 72));
    /* Row 1: no object: the flag byte 1. */
    EXPECT_EQ(lines[0].substr(16, 2), "01") << lines[0];
    auto urows = trvtest::run_program({kMaker, "rows", t.file("a.desc"), "u"});
    ASSERT_EQ(urows.status, 0) << urows.err;
    EXPECT_EQ(urows.out.substr(0, 8 + 16 + 8), "00000000" "0000000000000000" "04000000") << urows.out;
}

TEST_F(MkarchiveLo, MapPiecesInTheOrderAskedFor)
{
    /* 117 extents + the end entry, capacity 10: pieces of 101 and 7,
    ** arriving piece 2, header, piece 1 (slots 1, 2, 3 of page 0). */
    auto r = make("lo t row=1 column=b bytes=475956 extents=117 capacity=10 order=2,h,1\n");
    ASSERT_EQ(r.status, 0) << r.err;
    Pg h = find(vol, 4, 4);
    ASSERT_TRUE(h.ok());
    ASSERT_EQ(h.nslots(), 3u);
    std::string p2 = h.rec(1), hr = h.rec(2), p1 = h.rec(3);
    ASSERT_EQ(hr.substr(0, 4), "SBHE");
    ASSERT_EQ(p1.substr(0, 4), "SBLM");
    ASSERT_EQ(p2.substr(0, 4), "SBLM");
    EXPECT_EQ(hr.size(), 256u + 200);
    EXPECT_EQ(le32(hr, 240), 118u);
    EXPECT_EQ(le32(hr, 236), 1u); /* the last piece */
    EXPECT_EQ(le32(hr, 252), 3u); /* the first piece */
    EXPECT_EQ(p1.size(), 8u + 101 * 20);
    EXPECT_EQ(le32(p1, 4), 1u);
    EXPECT_EQ(p2.size(), 8u + 7 * 20);
    EXPECT_EQ(le32(p2, 4), 0xffffffffu);
    /* Entries run on: the header's 10th is logical page 9, piece 1's first
    ** the 11th (10), piece 2's last the end entry (117). */
    EXPECT_EQ(int8_of(hr, 256 + 9 * 20 + 8), 9);
    EXPECT_EQ(int8_of(p1, 8 + 8), 10);
    EXPECT_EQ(int8_of(p2, 8 + 6 * 20 + 8), 117);
    EXPECT_EQ(le32(p2, 8 + 6 * 20), 0u);
    /* 6 one-page extents in chunk 4, the rest from chunk 6 unit 0. */
    EXPECT_EQ(le32(hr, 256 + 5 * 20), 4u);
    EXPECT_EQ(le32(hr, 256 + 6 * 20), 6u);
    EXPECT_EQ(le32(hr, 256 + 6 * 20 + 4), 0u);
}

TEST_F(MkarchiveLo, ASlotTheReaderPassesOverHoldsAFiller)
{
    /* Two headers of 190 entries: one a page; logical page 1's slot 1 is
    ** passed over by the reader's rowid rule. */
    auto r = make("lo t row=1 column=b bytes=10 capacity=190\nlo t row=2 column=b bytes=10 capacity=190\n");
    ASSERT_EQ(r.status, 0) << r.err;
    Pg p0 = find(vol, 4, 4), p1 = find(vol, 4, 5);
    ASSERT_TRUE(p0.ok() && p1.ok());
    EXPECT_EQ(p0.nslots(), 1u);
    ASSERT_EQ(p1.nslots(), 2u);
    EXPECT_EQ(p1.rec(1), "SBNU");
    EXPECT_EQ(p1.rec(2).substr(0, 4), "SBHE");
    EXPECT_EQ(le32(p1.rec(2), 20), 2u);
}

TEST_F(MkarchiveLo, Faults)
{
    auto r = make("lo t row=1 column=b bytes=475956 extents=117 capacity=10\n"
                  "lo t row=2 column=b bytes=9000 extents=2\n"
                  "lo t row=3 column=b bytes=100\n"
                  "break lo-map-loop lo=1\n"
                  "break lo-offsets-down lo=2 entry=3\n"
                  "break lo-header-past-row lo=3 by=2\n");
    ASSERT_EQ(r.status, 0) << r.err;
    Pg h = find(vol, 4, 4);
    ASSERT_TRUE(h.ok());
    ASSERT_EQ(h.nslots(), 5u); /* header 1, pieces 1 and 2, headers 2 and 3 */
    std::string p2 = h.rec(3), hd2 = h.rec(4), hd3 = h.rec(5);
    EXPECT_EQ(le32(p2, 4), 2u); /* back to piece 1 */
    EXPECT_EQ(int8_of(hd2, 256 + 2 * 20 + 8), int8_of(hd2, 256 + 1 * 20 + 8) - 1);
    EXPECT_EQ(le32(hd3, 232), 20u * 4);
    EXPECT_EQ(le32(hd3, 240), 4u);
    EXPECT_EQ(hd3.size(), 256u + 2 * 20);
}

TEST_F(MkarchiveLo, RefusedDescriptions)
{
    struct Case {
        const char *more, *text;
    } cases[] = {
        {"lo t row=1 column=k bytes=10\n", "has no smart-blob column"},
        {"lo t row=9 column=b bytes=10\n", "has no row 9"},
        {"lo t row=1 column=b bytes=10 extents=2\n", "more extents than"},
        {"lo t row=1 column=b bytes=900000\n", "no room"},
        {"lo t row=1 column=b bytes=10 order=1,h\n", "order="},
        {"lo t row=1 column=b bytes=10 capacity=191\n", "at most 190"},
    };
    for (const Case &c : cases) {
        auto r = make(c.more);
        EXPECT_EQ(r.status, 2) << c.more;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << c.more << r.err;
    }
}

} // namespace
