/* Tests of mkarchive's tables with rows, read straight from the volume it
** makes: the stored bytes of a row of every fixed form (written out here
** by hand, not by any encoder), a row forwarded over remainder pages in
** each arrival order with its chain of forward rowids, a BYTE value in
** partition-blob pieces named by its descriptor, the page version byte,
** the table's partition page (largest row, data pages), each damaged-page
** kind, and statements that are refused. */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/tests/morvist_fixture.h"
#include "kesprit/morvist/tablerestore/mvu_rowdict.h"
#include "testsupport/trv_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

/* One space of 4 KB pages with a table t of 8 pages from unit 24. */
const std::string kHead = "block 32768\n"
                          "space 1 name=rootdbs\n"
                          "chunk 1 space=1 units=64 path=c1\n"
                          "partition-partition space=1 chunk=1 page=16 pages=4\n";

struct Page {
    uint16_t flags = 0;
    Bytes bytes;
};

/* The pages of chunk 1 in archive order, by page number (the last copy). */
std::map<uint32_t, Page> pages_of(const std::string &vol, std::vector<uint32_t> *order = nullptr)
{
    std::map<uint32_t, Page> out;
    std::string v = trvtest::read_file(vol);
    const size_t block = 32768;
    for (size_t b = block; b + block <= v.size(); b += block) {
        for (size_t off = 0; off + 4096 <= block;) {
            const uint8_t *p = (const uint8_t *)v.data() + b + off;
            int32_t size = arc_pg_size(p);
            if (pg_ld32(p, 0) == 0 && pg_ld16(p, 4) == 0 && arc_pg_flags(p) == 0) {
                off += 4096;
                continue;
            }
            if (arc_pg_is_tape(p)) {
                if (arc_pg_flags(p) & 0x20) break;
                off += (size_t)size;
                continue;
            }
            if (pg_ld16(p, 4) == 1) {
                out[pg_ld32(p, 0)] = {arc_pg_flags(p), Bytes(p, p + size)};
                if (order) order->push_back(pg_ld32(p, 0));
            }
            off += (size_t)size;
        }
    }
    return out;
}

/* Slot s of a page: its bytes and whether its length word says "continues". */
Bytes slot(const Page &p, int s, bool *continues = nullptr)
{
    size_t size = p.bytes.size();
    uint16_t off = pg_ld16(p.bytes.data(), size - 4 - 4 * (size_t)s);
    uint16_t len = pg_ld16(p.bytes.data(), size - 4 - 4 * (size_t)s + 2);
    if (continues) *continues = (len & 0x8000) != 0;
    return Bytes(p.bytes.begin() + off, p.bytes.begin() + off + (len & 0x3fff));
}

uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

trvtest::ChildResult make(const trvtest::TempDir &t, const std::string &desc)
{
    trvtest::write_file(t.file("a.desc"), desc);
    return trvtest::run_program({mvtest::kMaker, "make", t.file("a.desc"), t.file("out")});
}

TEST(ArchiveMakerRows, StoredFormsOfOneRow)
{
    trvtest::TempDir t;
    std::string d = kHead + "table t space=1 database=db extents=1:24:8 flags=4 pversion=3\n"
                            "column t a integer\n"
                            "column t b decimal(8,2)\n"
                            "column t c varchar(10)\n"
                            "column t d date\n"
                            "column t e int8\n"
                            "column t f smallint\n"
                            "column t g char(3)\n"
                            "column t h boolean\n"
                            "column t i lvarchar(20)\n"
                            "column t j bigint\n"
                            "column t k datetime(3594)\n"
                            "row t -5|-123.45|ab\\|c#|2026-12-14|-7|\\N|x|t|\\N|258|2026-12-14 10:11:12\n";
    auto r = make(t, d);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    auto pages = pages_of(t.file("out/vol1"));
    ASSERT_TRUE(pages.count(24));
    const Page &p = pages[24];
    EXPECT_EQ(p.flags, 1);
    EXPECT_EQ(pg_ld32(p.bytes.data(), 16) >> 24, 3u);
    ASSERT_EQ(arc_pg_nslots(p.bytes.data()), 1);
    const Bytes want = {
        0xff, 0xff, 0xff, 0xfb,                                     /* integer -5 */
        0x3d, 0x62, 0x4c, 0x37, 0x00,                               /* decimal(8,2) -123.45 */
        0x05, 'a', 'b', '|', 'c', '#',                              /* varchar "ab|c#" */
        0x00, 0x00, 0xb5, 0x21,                                     /* date: day 46369 */
        0xff, 0xff, 0, 0, 0, 7, 0, 0, 0, 0,                         /* int8 -7 */
        0x80, 0x00,                                                 /* smallint NULL */
        'x', ' ', ' ',                                              /* char(3) */
        0x00, 0x01,                                                 /* boolean t */
        0x00, 0x01, 0x01,                                           /* lvarchar NULL */
        0, 0, 0, 0, 0, 0, 0x01, 0x02,                               /* bigint 258 */
        0xc7, 20, 26, 12, 14, 10, 11, 12,                           /* datetime year to second */
    };
    EXPECT_EQ(slot(p, 1), want);
    /* Pages after the row's are empty data pages. */
    EXPECT_EQ(pages[25].flags, 1);
    EXPECT_EQ(arc_pg_nslots(pages[25].bytes.data()), 0);
    /* The partition page (logical page 2 of the partition-partition, unit
    ** 18): largest row at 8 and data pages at 44 of slot 1. */
    Bytes desc = slot(pages[18], 1);
    EXPECT_EQ(pg_ld32(desc.data(), 8), (uint32_t)want.size());
    EXPECT_EQ(pg_ld32(desc.data(), 44), 8u);
}

TEST(ArchiveMakerRows, ForwardedRowsArriveInTheOrderAsked)
{
    struct Case {
        const char *order;
        std::vector<uint16_t> flags; /* of the three pages, in archive order */
    };
    const Case cases[] = {{"home-first", {1, 9, 9}}, {"home-last", {9, 9, 1}}, {"shuffled", {9, 9, 1}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.order);
        trvtest::TempDir t;
        std::string d = kHead + "table t space=1 extents=1:24:8 flags=4\n"
                                "column t a char(30)\n"
                                "row t abcdefghijklmnopqrstuvwxyz0123\n"
                                "forward t row=1 pieces=3 order=" +
                        c.order + "\n";
        auto r = make(t, d);
        ASSERT_EQ(r.status, 0) << r.err;
        auto pages = pages_of(t.file("out/vol1"));
        std::vector<uint16_t> flags;
        for (uint32_t pg = 24; pg < 27; pg++) flags.push_back(pages[pg].flags);
        EXPECT_EQ(flags, c.flags);
        /* Follow the chain from the home piece: 10 + 10 + 10 bytes. */
        uint32_t home = 0;
        for (uint32_t pg = 24; pg < 27; pg++)
            if (pages[pg].flags == 1) home = pg;
        std::string row;
        uint32_t at = home;
        for (int k = 0; k < 3; k++) {
            bool more = false;
            Bytes s = slot(pages[at], 1, &more);
            EXPECT_EQ(more, k < 2);
            if (!more) {
                row.append(s.begin(), s.end());
                break;
            }
            row.append(s.begin() + 4, s.end());
            uint32_t rowid = be32(s.data());
            EXPECT_EQ(rowid & 0xff, 1u);
            at = 24 + (rowid >> 8);
        }
        EXPECT_EQ(row, "abcdefghijklmnopqrstuvwxyz0123");
    }
}

TEST(ArchiveMakerRows, ByteValueInPartitionBlobPieces)
{
    trvtest::TempDir t;
    std::string d = kHead + "table t space=1 extents=1:24:8 flags=4 blob-piece=3\n"
                            "column t a integer\n"
                            "column t b byte\n"
                            "row t 1|0x0102030405\n"
                            "row t 2|\\N\n";
    auto r = make(t, d);
    ASSERT_EQ(r.status, 0) << r.err;
    auto pages = pages_of(t.file("out/vol1"));
    /* The blob's pieces come first (logical page 0), the rows after. */
    ASSERT_EQ(pages[24].flags, 11);
    ASSERT_EQ(pages[25].flags, 1);
    Bytes row = slot(pages[25], 1);
    ASSERT_EQ(row.size(), 60u);
    const uint8_t *bd = row.data() + 4;
    EXPECT_EQ(be32(bd + 16), 5u);     /* size */
    EXPECT_EQ(be32(bd + 20), 1u);     /* rowid of the first piece: page 0, slot 1 */
    EXPECT_EQ(bd[2] << 8 | bd[3], 4); /* the column's offset in the row */
    Bytes p1 = slot(pages[24], 1), p2 = slot(pages[24], 2);
    ASSERT_EQ(p1.size(), 11u);
    EXPECT_EQ(be32(p1.data() + 2), 2u);
    EXPECT_EQ(Bytes(p1.begin() + 8, p1.end()), (Bytes{1, 2, 3}));
    EXPECT_EQ(be32(p2.data() + 2), 0xffffffffu);
    EXPECT_EQ(Bytes(p2.begin() + 8, p2.end()), (Bytes{4, 5}));
    Bytes nullrow = slot(pages[25], 2);
    EXPECT_EQ(nullrow[4 + 38] << 8 | nullrow[4 + 39], 1);
}

TEST(ArchiveMakerRows, DamagedPageKinds)
{
    const std::string base = kHead + "table t space=1 extents=1:24:8 flags=4\n"
                                     "column t a char(30)\n"
                                     "row t abcdefghijklmnopqrstuvwxyz0123\n"
                                     "row t second\n"
                                     "forward t row=1 pieces=2\n";
    struct Case {
        const char *name, *brk;
        std::function<void(std::map<uint32_t, Page> &)> check;
    };
    const Case cases[] = {
        {"slot past the page", "break slot-past-page table=t page=2",
         [](std::map<uint32_t, Page> &p) { EXPECT_EQ(pg_ld16(p[26].bytes.data(), 4096 - 8), 4086); }},
        {"slot count above 255", "break slot-count table=t page=2 count=300",
         [](std::map<uint32_t, Page> &p) { EXPECT_EQ(arc_pg_nslots(p[26].bytes.data()), 300); }},
        {"short continuing piece", "break short-piece table=t row=1",
         [](std::map<uint32_t, Page> &p) { EXPECT_EQ(pg_ld16(p[24].bytes.data(), 4096 - 6), 0x8002); }},
        {"forward cycle", "break forward-cycle table=t row=1",
         [](std::map<uint32_t, Page> &p) {
             bool more = false;
             Bytes s = slot(p[25], 1, &more);
             EXPECT_TRUE(more);
             EXPECT_EQ(be32(s.data()), 1u); /* back to the home piece */
         }},
        {"short row", "break short-row table=t row=2",
         [](std::map<uint32_t, Page> &p) { EXPECT_EQ(slot(p[26], 1).size(), 29u); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        trvtest::TempDir t;
        auto r = make(t, base + c.brk + "\n");
        ASSERT_EQ(r.status, 0) << r.err;
        auto pages = pages_of(t.file("out/vol1"));
        c.check(pages);
    }
}

TEST(ArchiveMakerRows, RefusedStatements)
{
    const std::string table = kHead + "table t space=1 extents=1:24:2 flags=4\n";
    const char *cases[] = {
        "column u a integer\n",                      /* no such table */
        "column t a widget\n",                       /* unknown type */
        "column t a integer\nrow t 1|2\n",           /* two values, one column */
        "column t a smallint\nrow t 40000\n",        /* out of range */
        "column t a varchar(3)\nrow t abcd\n",       /* longer than the maximum */
        "column t a integer\nforward t row=1 pieces=1\n",
        "column t a char(3000)\nrows t count=3\n",   /* three rows need three pages, two are held */
        "column t a integer\nalter t drop=a\n",      /* the last column dropped */
        "column t a integer\nalter t drop=b\n",      /* no such column */
        "column t a integer\nalter t add=a:char(2)\n", /* a column it has */
        "column t a integer\nalter t modify=a:byte\n", /* to BYTE */
        "column t a integer\nalter t add=b:smallint:x\n", /* a default its type refuses */
        "column t a integer\nalter t checksum=up@4\n",
        "column t a integer\nalter t drop=a add=b:integer\n", /* two alterations on one line */
        "column t a integer\nalter t add=b:integer\nrow t version=2 1|2\n", /* no version 2 */
        "column t a integer\nalter t add=b:integer\nrow t version=0 1|2\n", /* version 0 has one column */
        "column t a integer\nrow t 1\n",              /* compressed below: no compression-partition */
    };
    for (const char *c : cases) {
        SCOPED_TRACE(c);
        trvtest::TempDir t;
        std::string tab = table;
        if (std::string(c) == "column t a integer\nrow t 1\n") tab.replace(tab.find("flags=4"), 7, "flags=4 compress=yes");
        auto r = make(t, tab + c);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
    }
}

/* The bytes of a BYTE value from its partition-blob pieces: the chain of
** rowids from first, logical page L at unit base + L. */
Bytes blob_value(std::map<uint32_t, Page> &pages, uint32_t base, uint32_t first)
{
    Bytes out;
    for (uint32_t rowid = first, n = 0; rowid != 0xffffffffu && n < 1000; n++) {
        Page &p = pages[base + (rowid >> 8)];
        Bytes piece = slot(p, (int)(rowid & 0xff));
        if (piece.size() < 8) break;
        out.insert(out.end(), piece.begin() + 8, piece.end());
        rowid = be32(piece.data() + 2);
    }
    return out;
}

Bytes unhex(const std::string &h)
{
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back((uint8_t)strtol(h.substr(i, 2).c_str(), nullptr, 16));
    return b;
}

TEST(ArchiveMakerRows, CompressedTable)
{
    /* The compression-dictionary partition (logical page 2, rows from unit
    ** 24) and table t (logical page 3, rows from unit 64) compressed: the
    ** partition-partition names the dictionary partition; t's page carries
    ** flag 0x8000000, the row dictionary's id in slot 7 and the blob
    ** dictionary's entry in slot 8; its rows are stored compressed, and
    ** expand, with the image read back from the dictionary's row, into the
    ** rows `mkarchive rows` prints. */
    trvtest::TempDir t;
    std::string d = "block 32768\nspace 1 name=rootdbs\nchunk 1 space=1 units=128 path=c1\n"
                    "partition-partition space=1 chunk=1 page=16 pages=4\n"
                    "compression-partition space=1 extents=1:24:40\n"
                    "table t space=1 extents=1:64:20 flags=4 compress=yes\n"
                    "column t a integer\ncolumn t c char(40)\ncolumn t b byte\nrows t count=60\n";
    auto r = make(t, d);
    ASSERT_EQ(r.status, 0) << r.err;
    auto pages = pages_of(t.file("out/vol1"));
    EXPECT_EQ(pg_ld32(slot(pages[17], 1).data(), 48), (1u << 20) | 2u);
    Bytes dp = slot(pages[18], 1), dn = slot(pages[18], 2);
    EXPECT_EQ(std::string(dn.begin(), dn.end()), std::string("rootdbs\0vizururi\0rsccompdict\0en_US.819\0", 39));
    Bytes tp = slot(pages[19], 1);
    EXPECT_EQ(pg_ld32(tp.data(), 4) & 0x8000000u, 0x8000000u);
    EXPECT_EQ(pg_ld32(slot(pages[19], 7).data(), 0), 1u);
    Bytes s8 = slot(pages[19], 8);
    ASSERT_EQ(s8.size(), 16u);
    EXPECT_EQ(pg_ld16(s8.data(), 0), 44); /* b's offset: 4 + 40 */
    EXPECT_EQ(pg_ld32(s8.data(), 4), 2u);

    /* The dictionary rows: partnum, version, space ..., the image. */
    Page *rows_page = nullptr;
    for (uint32_t u = 24; u < 64; u++)
        if (pages[u].flags == 1 && arc_pg_nslots(pages[u].bytes.data()) > 0) {
            rows_page = &pages[u];
            break;
        }
    ASSERT_NE(rows_page, nullptr);
    ASSERT_EQ(arc_pg_nslots(rows_page->bytes.data()), 2);
    Bytes row1 = slot(*rows_page, 1), row2 = slot(*rows_page, 2);
    ASSERT_EQ(row1.size(), 92u);
    EXPECT_EQ(be32(row1.data()), (1u << 20) | 3u);
    EXPECT_EQ(be32(row1.data() + 4), 0xffffffffu);
    EXPECT_EQ(be32(row2.data() + 4), 44u);
    EXPECT_EQ(be32(row1.data() + 8), 1u);
    Bytes image = blob_value(pages, 24, be32(row1.data() + 36 + 20));
    EXPECT_EQ(image.size(), be32(row1.data() + 36 + 16));
    EXPECT_EQ(pg_ld16(image.data(), 0), 0x4301);
    row_dict_t cmp{}, exp{};
    ASSERT_EQ(row_dict_load(image.data(), (int32_t)image.size(), &cmp, &exp), 0);

    auto printed = trvtest::run_program({mvtest::kMaker, "rows", t.file("a.desc"), "t"});
    ASSERT_EQ(printed.status, 0);
    std::vector<Bytes> want;
    std::string line;
    for (char ch : printed.out) {
        if (ch != '\n') {
            line.push_back(ch);
            continue;
        }
        want.push_back(unhex(line));
        line.clear();
    }
    int compressed = 0, seen = 0;
    for (uint32_t u = 64; u < 84; u++) {
        Page &p = pages[u];
        if (p.flags != 1) continue;
        for (int s = 1; s <= arc_pg_nslots(p.bytes.data()); s++, seen++) {
            size_t size = p.bytes.size();
            uint16_t len = pg_ld16(p.bytes.data(), size - 4 - 4 * (size_t)s + 2);
            Bytes rec = slot(p, s);
            Bytes full(200);
            if (len & 0x4000) {
                compressed++;
                EXPECT_EQ(rec[0], 2);
                int32_t n = row_expand(ROW_FORM_SHORT, &exp, rec.data(), (int32_t)rec.size(), full.data(), 200);
                ASSERT_GT(n, 0);
                full.resize((size_t)n);
            } else {
                full = rec;
            }
            ASSERT_LT((size_t)seen, want.size());
            /* The printed rows name no blob piece: compare around it. */
            ASSERT_EQ(full.size(), want[(size_t)seen].size());
            EXPECT_EQ(Bytes(full.begin(), full.begin() + 44), Bytes(want[(size_t)seen].begin(), want[(size_t)seen].begin() + 44));
        }
    }
    EXPECT_EQ(seen, 60);
    EXPECT_GT(compressed, 50);
    row_dict_release(&cmp);
    row_dict_release(&exp);
}

TEST(ArchiveMakerRows, AlteredTable)
{
    /* Version 0 (a integer, c varchar(4)); 1 adds b char(3) default "x";
    ** 2 drops a. The partition page: flag 0x10, word 8 the newest
    ** full-width size (5 + 3), 2 entries in slot 3; its version page
    ** (logical page 3) two descriptors naming alter pages 4 and 5; rows of
    ** versions 0 and 2 on pages of their own, each page marked with it. */
    trvtest::TempDir t;
    std::string d = "block 32768\nspace 1 name=rootdbs\nchunk 1 space=1 units=64 path=c1\n"
                    "partition-partition space=1 chunk=1 page=16 pages=8\n"
                    "table t space=1 extents=1:24:8 flags=4\n"
                    "column t a integer\ncolumn t c varchar(4)\n"
                            "row t 1|ab\n"
                            "alter t add=b:char(3):x\nalter t drop=a\n"
                            "row t cd|yy\n";
    auto r = make(t, d);
    ASSERT_EQ(r.status, 0) << r.err;
    auto pages = pages_of(t.file("out/vol1"));
    Page &pt = pages[18];
    Bytes desc = slot(pt, 1);
    EXPECT_EQ(pg_ld32(desc.data(), 4) & 0x10u, 0x10u);
    EXPECT_EQ(pg_ld32(desc.data(), 8), 8u);
    EXPECT_EQ(pg_ld16(desc.data(), 12), 2);
    EXPECT_EQ(pg_ld32(pt.bytes.data(), 16), 3u);
    EXPECT_EQ(slot(pt, 3), (Bytes{0, 0, 0, 0, 4, 0, 0, 5, 5, 0, 0, 0, 3, 0, 0, 0}));
    Page &vp = pages[19];
    EXPECT_EQ(vp.flags, 0x22);
    Bytes vd = slot(vp, 6);
    ASSERT_EQ(vd.size(), 48u);
    EXPECT_EQ(pg_ld16(vd.data(), 0), 0);
    EXPECT_EQ(pg_ld32(vd.data(), 8), 4u);
    EXPECT_EQ(pg_ld32(vd.data(), 12), 9u);
    EXPECT_EQ(pg_ld16(vd.data(), 24), 1);
    EXPECT_EQ(pg_ld32(vd.data(), 24 + 8), 5u);
    EXPECT_EQ(pg_ld32(vd.data(), 24 + 12), 12u);
    /* Alteration 1: version 0's entries, an add of b at 9 with "x  ". */
    Page &a1 = pages[20];
    EXPECT_EQ(a1.flags, 0x42);
    EXPECT_EQ(slot(a1, 3), (Bytes{0, 0, 0, 0, 4, 0, 0, 2, 4, 0, 0, 0, 4, 0, 0, 5}));
    Bytes ad = slot(a1, 6);
    ASSERT_EQ(ad.size(), 32u);
    EXPECT_EQ(ad[24], 1);
    EXPECT_EQ(Bytes(ad.begin() + 8, ad.begin() + 16), (Bytes{9, 0, 0, 0, 3, 0, 0, 0}));
    EXPECT_EQ(pg_ld16(ad.data(), 26), 3);
    EXPECT_EQ(std::string(ad.begin() + 28, ad.begin() + 31), "x  ");
    /* Alteration 2: a drop of a (at 0, 4 bytes). */
    Bytes dd = slot(pages[21], 6);
    EXPECT_EQ(dd[24], 3);
    EXPECT_EQ(Bytes(dd.begin() + 8, dd.begin() + 16), (Bytes{0, 0, 0, 0, 4, 0, 0, 2}));
    /* The rows: version 0 packed on the first data page, version 2 on the next. */
    EXPECT_EQ(pg_ld32(pages[24].bytes.data(), 16) >> 24, 0u);
    EXPECT_EQ(slot(pages[24], 1), (Bytes{0, 0, 0, 1, 2, 'a', 'b'}));
    EXPECT_EQ(pg_ld32(pages[25].bytes.data(), 16) >> 24, 2u);
    EXPECT_EQ(slot(pages[25], 1), (Bytes{2, 'c', 'd', 'y', 'y', ' '}));
}

} // namespace
