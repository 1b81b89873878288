/*
** Row pieces and their assembly against the test server: archived pages
** built with the page routines (data, remainder and partition-blob pages),
** handed to MVU_Next in every arrival order of a row's pieces, the rows
** loaded into a target and read back from its database file, the work
** tables read back to see what still waits. Damaged pages (slots past the
** page, too many slots, short pieces, a cycle of forward rowids) fail
** alone, saved as error pages.
*/
#include "kesprit/morvist/tablerestore/tests/mvu_target_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/tablerestore/mvu_request.h"
#include "kesprit/morvist/tablerestore/mvu_sqlcache.h"
#include "kesprit/morvist/tablerestore/mvu_column.h"
#include "kesprit/morvist/tablerestore/mvu_ipa.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/types/stored_form.h"
#include "testsupport/mvu_piece_memstore.h"

namespace
{

using namespace mvusql;

constexpr int32_t kPage = 4096;
constexpr uint32_t kPartnum = 0x100005;
constexpr uint32_t kBlobPartnum = 0x100006;
constexpr int16_t kChar = 0;

/* One piece: on a page of type, at logical page lp (slot 1), its data, and
** the rowid it continues at (0: none). */
struct Piece {
    uint16_t type;
    uint32_t lp;
    std::string data;
    uint32_t forward;
};

/* A page holding the given records in slots 1..n; continuing records get
** their forward rowid (or partition-blob header) in front and the length
** word's continuation bit. */
std::vector<uint8_t> make_page(uint16_t type, uint32_t pagenum, const std::vector<Piece> &pieces)
{
    std::vector<uint8_t> page(kPage);
    EXPECT_EQ(arc_pg_init(page.data(), kPage, pagenum, 3, type), 0);
    int s = 0;
    for (const Piece &p : pieces) {
        std::vector<uint8_t> rec;
        if (type == MVU_PAGE_PBLOB) {
            rec.resize(8, 0);
            st_int4_be(p.forward == 0 ? -1 : (int32_t)p.forward, rec.data() + 2);
        } else if (p.forward != 0) {
            rec.resize(4);
            st_int4_be((int32_t)p.forward, rec.data());
        }
        rec.insert(rec.end(), p.data.begin(), p.data.end());
        s = arc_pg_add_slot(page.data(), kPage, rec.data(), (int32_t)rec.size());
        EXPECT_GT(s, 0);
        if (p.forward != 0 && type != MVU_PAGE_PBLOB) {
            size_t at = (size_t)(kPage - 4 - 4 * s + 2);
            pg_st16(page.data(), at, (uint16_t)(pg_ld16(page.data(), at) | 0x8000));
        }
    }
    return page;
}

class Pieces : public MvuSql
{
  public:
    std::unique_ptr<Target> target;
    mvu_object_t srcobj{};
    std::string savedir;

    void SetUp() override
    {
        MvuSql::SetUp();
        if (HasFatalFailure()) return;
        arc_flags &= ~ARC_F_LOGICAL;
        mvu_sqlcache_reset();
        ASSERT_NO_FATAL_FAILURE(create_db("plain", ""));
        snprintf(arc_config.work_dir, sizeof arc_config.work_dir, "%s", dir.path().c_str());
        savedir = dir.path() + "/SAVE";
        ASSERT_EQ(mkdir(savedir.c_str(), 0700), 0);
        arc_page_size = kPage;
        target = std::make_unique<Target>(1, "plain", 1000, nullptr, "r", std::vector<Col>{{"c", kChar, 12, 0}},
                                          "create table r (c char(12))");
        Target &t = *target;
        ASSERT_EQ(MVU_SQLGetConnection(t.p()), 0) << log();
        ASSERT_EQ(MVU_SQLSetupPhys(t.p(), 0), 0) << log();
        ASSERT_EQ(MVU_SQLOpen(t.p()), 0) << log();
        ASSERT_EQ(MVU_SQLSetupSQLDA(t.p()), 0) << log();
        srcobj.version = 0;
        t->ah_srcobj = &srcobj;
    }
    void TearDown() override
    {
        if (target) {
            (*target)->ah_srcobj = nullptr;
            target.reset();
        }
        arc_config.work_dir[0] = '\0';
        MvuSql::TearDown();
    }
    int next(uint16_t type, const std::vector<Piece> &pieces, uint32_t lp)
    {
        std::vector<uint8_t> page = make_page(type, 100 + lp, pieces);
        return MVU_Next(target->p(), kPartnum, kBlobPartnum, 0, lp, 4096, nullptr, nullptr, page.data());
    }
    int next(const Piece &p) { return next(p.type, {p}, p.lp); }
    /* Closes the cursor (the rows committed) and reads them back. */
    std::string loaded()
    {
        EXPECT_EQ(MVU_SQLClose(target->p()), 0) << log();
        return rows("plain", "select c from r order by c");
    }
    std::string waiting() { return rows("dizazevo", "select count(*) from mvu_tuple"); }
    std::string requests() { return rows("dizazevo", "select count(*) from mvu_request"); }
};

/* Every arrival order of a three-piece row, and of a two-piece one. */
TEST_F(Pieces, EveryArrivalOrderGivesOneWholeRow)
{
    const Piece p1{MVU_PAGE_DATA, 1, "abcd", 0x201}, p2{MVU_PAGE_REMAINDER, 2, "efgh", 0x301},
        p3{MVU_PAGE_REMAINDER, 3, "ijkl", 0};
    /* Each order uses pieces of its own row: logical pages 10 apart. */
    std::vector<int> order = {0, 1, 2};
    int round = 0;
    std::string expected;
    do {
        SCOPED_TRACE(::testing::PrintToString(order));
        uint32_t base = 10 * (uint32_t)++round;
        char tag = (char)('a' + round);
        Piece ps[3] = {p1, p2, p3};
        for (int k = 0; k < 3; k++) {
            ps[k].lp += base;
            ps[k].data[0] = tag;
            if (ps[k].forward != 0) ps[k].forward += base << 8;
        }
        for (int k : order) ASSERT_EQ(next(ps[k]), 0) << log();
        EXPECT_EQ(waiting(), "0");
        EXPECT_EQ(requests(), "0");
        expected += std::string(expected.empty() ? "" : ",") + tag + "bcd" + tag + "fgh" + tag + "jkl";
    } while (std::next_permutation(order.begin(), order.end()));
    /* Home and remainder, both orders; a row whole on its data page. */
    ASSERT_EQ(next({MVU_PAGE_DATA, 100, "home", 0x6501}), 0) << log();
    EXPECT_EQ(waiting(), "1");
    EXPECT_EQ(requests(), "1");
    ASSERT_EQ(next({MVU_PAGE_REMAINDER, 101, "-tail-AA", 0}), 0) << log();
    ASSERT_EQ(next({MVU_PAGE_REMAINDER, 111, "-tail-BB", 0}), 0) << log();
    EXPECT_EQ(waiting(), "1");
    ASSERT_EQ(next({MVU_PAGE_DATA, 110, "home", 0x6f01}), 0) << log();
    ASSERT_EQ(next({MVU_PAGE_DATA, 120, "wholerow1234", 0}), 0) << log();
    EXPECT_EQ(waiting(), "0");
    EXPECT_EQ(requests(), "0");
    std::vector<std::string> all = {"home-tail-AA", "home-tail-BB", "wholerow1234"};
    for (size_t k = 0; k < expected.size(); k += 13) all.push_back(expected.substr(k, 12));
    std::sort(all.begin(), all.end());
    std::string want;
    for (auto &s : all) want += (want.empty() ? "" : ",") + s;
    EXPECT_EQ(loaded(), want);
}

/* A piece forwarding to itself waits (its request deleted); two pieces
** forwarding to each other are refused, with no endless merge; a
** partition-blob piece that completes with no row waiting stays stored. */
TEST_F(Pieces, SelfForwardCycleAndLoneBlob)
{
    ASSERT_EQ(next({MVU_PAGE_DATA, 7, "self", 0x701}), 0) << log();
    EXPECT_EQ(waiting(), "1");
    EXPECT_EQ(requests(), "0");

    ASSERT_EQ(next({MVU_PAGE_REMAINDER, 8, "A", 0x901}), 0) << log();
    EXPECT_EQ(next({MVU_PAGE_REMAINDER, 9, "B", 0x801}), -1);
    EXPECT_EQ(count_in_log("Invalid merge: ("), 1u) << log();
    EXPECT_TRUE(trvtest::file_exists(savedir + "/ER.3_109")) << log();

    ASSERT_EQ(next({MVU_PAGE_PBLOB, 12, "blob bytes", 0}), 0) << log();
    EXPECT_EQ(rows("dizazevo", "select at_ptnum||'/'||at_rowid from mvu_tuple where at_flags = 11"),
              std::to_string(kBlobPartnum) + "/" + std::to_string(0xc01));
    EXPECT_EQ(loaded(), "");
}

/* Pages whose slots do not lie inside them, with more slots than a rowid
** holds, a logical page beyond a rowid, short pieces, a size code of
** another page size than the one read: the page fails, is
** saved with the prefix ER, and the next page goes on. */
TEST_F(Pieces, DamagedPagesFailAlone)
{
    struct Damage {
        const char *what;
        void (*harm)(std::vector<uint8_t> &page);
        uint16_t type;
        std::string data;
        uint32_t forward;
        uint32_t lp;
        const char *also = nullptr; /* a further line of the log */
    };
    const Damage cases[] = {
        {"slot past the page", [](std::vector<uint8_t> &p) { pg_st16(p.data(), kPage - 8, 4080); }, MVU_PAGE_DATA,
         "abcdefghijkl", 0, 20},
        {"slot count above 255",
         [](std::vector<uint8_t> &p) { pg_st16(p.data(), 8, (uint16_t)((pg_ld16(p.data(), 8) & 0xf800) | 300)); },
         MVU_PAGE_DATA, "abcdefghijkl", 0, 21},
        {"slot table larger than the page",
         [](std::vector<uint8_t> &p) { pg_st16(p.data(), 8, (uint16_t)((pg_ld16(p.data(), 8) & 0xf800) | 2000)); },
         MVU_PAGE_DATA, "abcdefghijkl", 0, 22},
        {"short continuing piece",
         [](std::vector<uint8_t> &p) { pg_st16(p.data(), kPage - 6, (uint16_t)(0x8000 | 3)); }, MVU_PAGE_DATA,
         "abcdefghijkl", 0, 23},
        {"short partition-blob piece", [](std::vector<uint8_t> &p) { pg_st16(p.data(), kPage - 6, 5); },
         MVU_PAGE_PBLOB, "blob", 0, 24},
        {"logical page beyond a rowid", [](std::vector<uint8_t> &) {}, MVU_PAGE_DATA, "abcdefghijkl", 0, 1u << 24},
        {"page of another type", [](std::vector<uint8_t> &p) { pg_st16(p.data(), 10, 2); }, MVU_PAGE_DATA,
         "abcdefghijkl", 0, 25},
        /* Size codes of other page sizes, the pages read in 4 KB: an 8 KB
        ** code with the next page behind (its slot table would be taken for
        ** this page's, whose offsets point at this page's own row), and the
        ** largest code with zeros up to its end (no slots would be seen). */
        {"size code of a larger page",
         [](std::vector<uint8_t> &p) {
             std::vector<uint8_t> next = make_page(MVU_PAGE_DATA, 290, {{MVU_PAGE_DATA, 27, "next page 12", 0}});
             p.insert(p.end(), next.begin(), next.end());
             pg_st16(p.data(), 8, (uint16_t)(2u << 11 | (pg_ld16(p.data(), 8) & 0x7ff)));
         },
         MVU_PAGE_DATA, "abcdefghijkl", 0, 26, "size code 2 (8192 bytes) is not the space's page size 4096."},
        {"largest size code",
         [](std::vector<uint8_t> &p) {
             p.resize(PG_MAX_SIZE, 0);
             pg_st16(p.data(), 8, (uint16_t)(31u << 11 | (pg_ld16(p.data(), 8) & 0x7ff)));
         },
         MVU_PAGE_DATA, "abcdefghijkl", 0, 28, "size code 31 (67584 bytes) is not the space's page size 4096."},
    };
    int n = 0;
    for (const Damage &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> page = make_page(c.type, 200 + (uint32_t)n, {{c.type, c.lp, c.data, c.forward}});
        c.harm(page);
        EXPECT_EQ(MVU_Next(target->p(), kPartnum, kBlobPartnum, 0, c.lp, 4096, nullptr, nullptr, page.data()), -1);
        EXPECT_EQ(count_in_log("Invalid page 3_" + std::to_string(200 + n) + ": flags 0x"), 1u) << log();
        EXPECT_TRUE(trvtest::file_exists(savedir + "/ER.3_" + std::to_string(200 + n)));
        if (c.also != nullptr) {
            EXPECT_EQ(count_in_log("Page 3_" + std::to_string(200 + n) + ": " + c.also), 1u) << log();
        }
        n++;
    }
    ASSERT_EQ(next({MVU_PAGE_DATA, 30, "goes on 1234", 0}), 0) << log();
    EXPECT_EQ(loaded(), "goes on 1234");
}

/* The current version from the version pages: the last record that exists,
** each page read once, page numbers of the dbspace only. */
TEST(RowVersion, VersionPagesFollowedOnce)
{
    trvtest::TempDir dir;
    std::string msglog = dir.file("debug.out");
    msg_set_log_path(msglog.c_str());
    snprintf(arc_config.work_dir, sizeof arc_config.work_dir, "%s", dir.path().c_str());
    ASSERT_EQ(mkdir((dir.path() + "/SAVE").c_str(), 0700), 0);
    /* A page of partnum whose word 16 names next, with the version records
    ** (first 16-bit field each) in slot 6. */
    auto save = [&](uint32_t partnum, uint32_t next, std::vector<uint16_t> versions) {
        std::vector<uint8_t> page(kPage);
        ASSERT_EQ(arc_pg_init(page.data(), kPage, partnum & 0xFFFFF, 3, 2), 0);
        pg_st32(page.data(), 16, next);
        for (int s = 1; s <= 5; s++) ASSERT_GT(arc_pg_add_slot(page.data(), kPage, "x", 1), 0);
        std::vector<uint8_t> recs(24 * versions.size(), 0);
        for (size_t k = 0; k < versions.size(); k++) pg_st16(recs.data(), 24 * k, versions[k]);
        ASSERT_EQ(arc_pg_add_slot(page.data(), kPage, recs.data(), (int32_t)recs.size()), 6);
        char name[32];
        snprintf(name, sizeof name, "/SAVE/PT.%08X", partnum);
        trvtest::write_file(dir.path() + name, std::string(page.begin(), page.end()));
    };
    mvu_object_t obj{};
    mvu_handle_t h{};
    h.ah_srcobj = &obj;
    struct Case {
        const char *what;
        std::vector<std::tuple<uint32_t, uint32_t, std::vector<uint16_t>>> pages;
        int rc;
        int32_t version;
        const char *logged;
    } cases[] = {
        {"no version pages", {{0x300010, 0, {}}}, 0, 0, nullptr},
        {"last record of the last page", {{0x300010, 0x20, {}}, {0x300020, 0x21, {3, 5}}, {0x300021, 0, {7}}}, 0, 8,
         nullptr},
        {"last page without records", {{0x300010, 0x20, {}}, {0x300020, 0x21, {3, 5}}, {0x300021, 0, {}}}, 0, 6,
         nullptr},
        {"version 255 wraps", {{0x300010, 0x20, {}}, {0x300020, 0, {255}}}, 0, 0, nullptr},
        {"a page met twice", {{0x300010, 0x20, {}}, {0x300020, 0x21, {3}}, {0x300021, 0x20, {4}}}, -1, -1,
         "Unable to read partition page 0x00300020"},
        {"a page number beyond the dbspace", {{0x300010, 0x100000, {}}}, -1, -1,
         "Unable to read partition page 0x00400000"},
        {"a missing version page", {{0x300010, 0x30, {}}}, -1, -1, "Unable to read partition page 0x00300030"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &pg : c.pages) save(std::get<0>(pg), std::get<1>(pg), std::get<2>(pg));
        obj.version = -1;
        EXPECT_EQ(MVU_Getversion(0x300010, &h), c.rc);
        EXPECT_EQ(obj.version, c.version);
        msg_log_close();
        if (c.logged != nullptr) {
            EXPECT_NE(trvtest::read_file(msglog).find(c.logged), std::string::npos) << trvtest::read_file(msglog);
        }
        for (const auto &pg : c.pages) {
            char name[32];
            snprintf(name, sizeof name, "/SAVE/PT.%08X", std::get<0>(pg));
            remove((dir.path() + name).c_str());
        }
    }
    obj.version = -1;
    EXPECT_EQ(MVU_Getversion(0x300010, &h), -1);
    msg_log_close();
    EXPECT_NE(trvtest::read_file(msglog).find("Unable to locate partition page 0x300010"), std::string::npos);
    /* A version page whose size code names 8 KB in this 4 KB space, its
    ** file holding the page twice over: read in its coded size its records
    ** would be found (the second copy's slot table); it is refused. */
    arc_page_size = kPage;
    save(0x300010, 0x20, {});
    save(0x300020, 0, {3, 5});
    std::string file = trvtest::read_file(dir.path() + "/SAVE/PT.00300020");
    file += file;
    file[9] = (char)((file[9] & 0x07) | (2 << 3));
    trvtest::write_file(dir.path() + "/SAVE/PT.00300020", file);
    obj.version = -1;
    EXPECT_EQ(MVU_Getversion(0x300010, &h), -1);
    EXPECT_EQ(obj.version, -1);
    msg_log_close();
    std::string log = trvtest::read_file(msglog);
    EXPECT_NE(log.find("Page 3_32: size code 2 (8192 bytes) is not the space's page size 4096."), std::string::npos)
        << log;
    EXPECT_NE(log.find("Unable to read partition page 0x00300020"), std::string::npos) << log;
    arc_config.work_dir[0] = '\0';
}

/* The set-up of the blob row path's tests: message log and work directory
** in dir, a physical run, and the in-memory piece store, emptied. */
static void blob_path_begin(const trvtest::TempDir &dir)
{
    msg_set_log_path(dir.file("debug.out").c_str());
    snprintf(arc_config.work_dir, sizeof arc_config.work_dir, "%s", dir.path().c_str());
    ASSERT_EQ(mkdir((dir.path() + "/SAVE").c_str(), 0700), 0);
    arc_page_size = kPage;
    arc_flags &= ~ARC_F_LOGICAL;
    mvumem::clear();
    mvu_set_piece_store(&mvumem::k_store);
}

/* A row with a BYTE and a TEXT column whose blobs arrive after it, one of
** them in two pieces in reverse order: the row waits in the store, is
** processed when the last blob piece arrives, both blob slots are filled,
** and afterwards no piece and no request is left. The store is the
** in-memory one, so the values are seen at the insert itself. */
TEST(BlobRowPath, RowWaitsForItsBlobsAndIsDeliveredOnce)
{
    trvtest::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(blob_path_begin(dir));

    std::vector<Col> cols = {{"i", 2, 4, 0}, {"b", 11, 56, 0}, {"t", 12, 56, 0}};
    mvu_table_t *src = make_table("arch", nullptr, "src", cols, nullptr);
    std::vector<mvu_colmap_t> map(3);
    std::vector<sqlvar> vars(3);
    int16_t inds[3] = {};
    for (int k = 0; k < 3; k++) {
        map[(size_t)k].src_colno = map[(size_t)k].dst_colno = (uint32_t)k + 1;
        vars[(size_t)k].sqltype = cols[(size_t)k].type;
        vars[(size_t)k].sqllen = cols[(size_t)k].length;
        vars[(size_t)k].sqlvalue =
            static_cast<char *>(malloc((size_t)sql_type_mem_size(cols[(size_t)k].type, cols[(size_t)k].length)));
        vars[(size_t)k].sqlnull = &inds[k];
    }
    sqlda da{};
    da.sqld = 3;
    da.sqlvarp = vars.data();
    mvu_tuple_t slots[2] = {};
    mvu_object_t obj{};
    mvu_handle_t h{};
    h.ah_srcobj = &obj;
    h.ah_srctab = src;
    h.ah_colmap = map.data();
    h.ah_colmapsize = 3;
    h.ah_sqlda = &da;
    h.ah_blobs = slots;
    h.ah_blobcount = 2;
    std::vector<std::string> seen;
    mvumem::g_on_insert = [&](mvu_handle *hd) {
        int32_t i;
        memcpy(&i, mvu_get_sqldata(hd, 0), 4);
        std::string row = std::to_string(i);
        for (int k = 1; k <= 2; k++) {
            loc_t l;
            memcpy(&l, mvu_get_sqldata(hd, k), sizeof l);
            row += "|" + std::string(l.mem_buffer, (size_t)l.value_size);
        }
        seen.push_back(row);
    };
    auto desc = [](int32_t size, uint32_t rowid) {
        std::string d(56, '\0');
        st_int4_be(size, &d[16]);
        st_int4_be((int32_t)rowid, &d[20]);
        return d;
    };
    auto next = [&](uint16_t type, uint32_t lp, const std::string &bytes, uint32_t forward) {
        std::vector<uint8_t> page = make_page(type, 100 + lp, {{type, lp, bytes, forward}});
        return MVU_Next(&h, kPartnum, kBlobPartnum, 0, lp, 4096, nullptr, nullptr, page.data());
    };
    std::string row(4, '\0');
    st_int4_be(42, &row[0]);
    row += desc(10, 0x201) + desc(4, 0x301);

    ASSERT_EQ(next(MVU_PAGE_DATA, 1, row, 0), 0);
    EXPECT_EQ(mvumem::g_tuples.size(), 1u);
    EXPECT_EQ(mvumem::g_requests.size(), 2u);
    ASSERT_EQ(next(MVU_PAGE_PBLOB, 3, "text", 0), 0);   /* TEXT whole: the row still waits for BYTE */
    ASSERT_EQ(next(MVU_PAGE_PBLOB, 4, " blob", 0), 0);  /* the BYTE value's last piece first */
    EXPECT_EQ(mvumem::g_delivered, 0);
    ASSERT_EQ(next(MVU_PAGE_PBLOB, 2, "hello", 0x401), 0);
    EXPECT_EQ(mvumem::g_delivered, 1);
    EXPECT_EQ(seen, std::vector<std::string>({"42|hello blob|text"}));
    EXPECT_EQ(mvumem::g_tuples.size(), 0u);
    EXPECT_EQ(mvumem::g_requests.size(), 0u);
    EXPECT_EQ(slots[0].data, nullptr);
    EXPECT_EQ(slots[1].data, nullptr);

    /* A row whose blobs are all there is delivered at once. */
    ASSERT_EQ(next(MVU_PAGE_PBLOB, 6, "bb", 0), 0);
    ASSERT_EQ(next(MVU_PAGE_PBLOB, 7, "tt", 0), 0);
    std::string row2(4, '\0');
    st_int4_be(43, &row2[0]);
    row2 += desc(2, 0x601) + desc(2, 0x701);
    ASSERT_EQ(next(MVU_PAGE_DATA, 5, row2, 0), 0);
    EXPECT_EQ(seen.back(), "43|bb|tt");
    EXPECT_EQ(mvumem::g_tuples.size(), 0u);

    mvu_pblob_release(&h);
    mvu_set_piece_store(nullptr);
    mvumem::clear();
    for (auto &v : vars) free(v.sqlvalue);
    free_table(src);
    msg_log_close();
    arc_config.work_dir[0] = '\0';
}

/* A raw external target without BYTE/TEXT columns never asks for a
** partition-blob piece: whole or continuing, none is stored (they would
** wait in the work tables until the next run cleared them). A BYTE source
** column feeding the target keeps them. */
TEST(BlobRowPath, RawTargetWithoutBlobsStoresNoBlobPieces)
{
    trvtest::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(blob_path_begin(dir));
    struct Case {
        const char *what;
        std::vector<Col> src;
        size_t stored;
    } cases[] = {
        {"integer and char", {{"i", 2, 4, 0}, {"c", 0, 8, 0}}, 0},
        {"a BYTE source column", {{"i", 2, 4, 0}, {"b", 11, 56, 0}}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mvumem::clear();
        mvu_table_t *src = make_table("arch", nullptr, "src", c.src, nullptr);
        mvu_table_t *dst = make_table("dizazevo", nullptr, "x", {{"i", 2, 4, 0}, {"c", 0, 8, 0}}, nullptr);
        std::vector<mvu_colmap_t> map(2);
        for (int k = 0; k < 2; k++) map[(size_t)k].src_colno = map[(size_t)k].dst_colno = (uint32_t)k + 1;
        mvu_tuple_t slots[1] = {};
        mvu_object_t obj{};
        mvu_handle_t h{};
        h.ah_srcobj = &obj;
        h.ah_srctab = src;
        h.ah_dsttab = dst;
        h.ah_colmap = map.data();
        h.ah_colmapsize = 2;
        h.ah_blobs = slots;
        h.ah_blobcount = 1;
        h.ah_cmdflags = MVU_CMD_TO_EXTERNAL;
        h.ah_external.format = MVU_TAB_RAW;
        auto next = [&](uint32_t lp, const std::string &bytes, uint32_t forward) {
            std::vector<uint8_t> page = make_page(MVU_PAGE_PBLOB, 100 + lp, {{MVU_PAGE_PBLOB, lp, bytes, forward}});
            return MVU_Next(&h, kPartnum, kBlobPartnum, 0, lp, 4096, nullptr, nullptr, page.data());
        };
        EXPECT_EQ(next(2, "whole", 0), 0);
        EXPECT_EQ(next(3, "first", 0x401), 0);
        EXPECT_EQ(mvumem::g_tuples.size(), c.stored);
        EXPECT_EQ(mvumem::g_requests.size(), c.stored / 2);
        mvu_pblob_release(&h);
        free_table(src);
        free_table(dst);
    }
    mvu_set_piece_store(nullptr);
    mvumem::clear();
    msg_log_close();
    arc_config.work_dir[0] = '\0';
}

/* Rows of an older table version through the row path into the target: the
** table's current version is 1, version 0 held c as INTEGER; its rows, whole
** or in forwarded pieces, are rebuilt (CHAR(12)) before they are loaded,
** and rows of the current version are loaded as they are. The history's
** pages are written to the working directory as the archive scan saves
** them. */
TEST_F(Pieces, OlderVersionRowsRebuiltBeforeLoading)
{
    auto save = [&](uint32_t partnum, uint16_t flags, uint32_t next, const std::vector<std::string> &slots) {
        std::vector<uint8_t> page(kPage);
        ASSERT_EQ(arc_pg_init(page.data(), kPage, partnum & 0xFFFFF, 3, flags), 0);
        pg_st32(page.data(), 16, next);
        for (const std::string &r : slots) ASSERT_GT(arc_pg_add_slot(page.data(), kPage, r.data(), (int32_t)r.size()), 0);
        char name[32];
        snprintf(name, sizeof name, "/SAVE/PT.%08X", partnum);
        trvtest::write_file(dir.path() + name, std::string(page.begin(), page.end()));
    };
    std::string desc(44, '\0');
    pg_st32(reinterpret_cast<uint8_t *>(desc.data()), 0, kPartnum);
    pg_st32(reinterpret_cast<uint8_t *>(desc.data()), 8, 12);
    save(kPartnum, 2, 0x20, {desc, std::string("plain\0o\0r\0en_US\0", 16)});
    std::string vdesc(24, '\0');
    pg_st32(reinterpret_cast<uint8_t *>(vdesc.data()), 8, 0x30);
    pg_st32(reinterpret_cast<uint8_t *>(vdesc.data()), 12, 4);
    save(0x100020, 0x22, 0, {"x", "x", "x", "x", "x", vdesc});
    /* A type change: old entry INTEGER at 0, new entry CHAR(12) at 0. */
    std::string change(32, '\0');
    uint8_t *c = reinterpret_cast<uint8_t *>(change.data());
    c[7] = 2;
    pg_st16(c, 4, 4);
    pg_st16(c, 12, 12);
    pg_st16(c, 16, SQL_INTEGER);
    pg_st16(c, 20, SQL_CHAR);
    pg_st16(c, 22, 12);
    c[24] = 4;
    save(0x100030, 0x42, 0, {"x", "x", "", "x", "x", change});
    srcobj.version = 1;
    ASSERT_EQ(next({MVU_PAGE_DATA, 1, std::string("\0\0\0\7", 4), 0}), 0) << log();
    ASSERT_EQ(next({MVU_PAGE_DATA, 2, std::string("\0\0", 2), 0x301}), 0) << log();
    ASSERT_EQ(next({MVU_PAGE_REMAINDER, 3, "\x30\x39", 0}), 0) << log();
    /* A page of the current version (1 in the top byte of word 16). */
    std::vector<uint8_t> page = make_page(MVU_PAGE_DATA, 104, {{MVU_PAGE_DATA, 4, "current12345", 0}});
    pg_st32(page.data(), 16, 1u << 24);
    ASSERT_EQ(MVU_Next(target->p(), kPartnum, kBlobPartnum, 0, 4, 4096, nullptr, nullptr, page.data()), 0) << log();
    /* A row of version 2 is no version of the history: it fails alone. */
    page = make_page(MVU_PAGE_DATA, 105, {{MVU_PAGE_DATA, 5, std::string("\0\0\0\1", 4), 0}});
    pg_st32(page.data(), 16, 2u << 24);
    EXPECT_EQ(MVU_Next(target->p(), kPartnum, kBlobPartnum, 0, 5, 4096, nullptr, nullptr, page.data()), -1);
    EXPECT_EQ(count_in_log("IPA row alter failed for rowid 0x00000501"), 1u) << log();
    EXPECT_EQ(waiting(), "0");
    EXPECT_EQ(loaded(), "12345,7,current12345");
    EXPECT_EQ(MVU_IPAClose(&(*target)->ah_ipa), 0);
}

} // namespace
