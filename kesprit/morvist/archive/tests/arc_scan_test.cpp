/* Tests of the page scan, the partition pages and their extent maps, and the
** smart-blob counting, over archives made by mkarchive and read through the
** tape driver (directory mode): every block read is walked page by page and
** each page is handed to arc_page_scan with the bytes of the block that hold
** it. Each case runs in a child, the engine's state being process-wide. */
#include "kesprit/morvist/archive/arc_scan.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_chunk.h"
#include "kesprit/morvist/archive/arc_device.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/arc_partn.h"
#include "kesprit/morvist/archive/tests/morvist_fixture.h"
#include "kesprit/morvist/tests/engine_test_util.h"
#include "testsupport/trv_paths.h"

namespace fs = std::filesystem;

namespace {

/* Space 2 (8 KB pages) and space 5 (4 KB pages) have partition-partitions
** and tables; space 3 is a blob space of 16 KB blobpages, space 4 a
** smart-blob space. */
const char kSpaces[] = "block 32768\n"
                       "space 1 name=rootdbs\n"
                       "space 2 pagesize=8192 name=data\n"
                       "space 3 pagesize=16384 flags=0x10 name=blobs\n"
                       "space 4 flags=0x8000 name=sbs\n"
                       "space 5 name=four\n"
                       "chunk 1 space=1 units=64 path=c1\n"
                       "chunk 2 space=2 units=64 path=c2\n"
                       "chunk 3 space=3 units=35 path=c3\n"
                       "chunk 4 space=4 units=32 path=c4 offset=8\n"
                       "chunk 5 space=5 units=32 path=c5\n"
                       "partition-partition space=2 chunk=2 page=8 pages=8\n"
                       "partition-partition space=5 chunk=5 page=4 pages=6\n"
                       "blob chunk=3 index=0 used=4056\n"
                       "blob chunk=3 index=1 used=4057\n"
                       "blob chunk=3 index=5 used=16000\n"
                       "sblob chunk=4 extents=8:3,16:5 per-record=1\n";

/* Makes the archive of each (directory, description) pair, copied to
** dir/d as the directory-form file (and an empty dir/w). The archive of a
** description is made once per test program, in a directory of its own that
** is only read after: every test that asks for the same description (the
** good archive, the damage done to its saved pages after the scan) gets its
** own copy, whichever test came first. Those not made yet are made in one
** mkarchive run. */
void make_all(const std::vector<std::pair<const trvtest::TempDir *, std::string>> &wanted)
{
    static std::map<std::string, std::unique_ptr<trvtest::TempDir>> made;
    std::map<std::string, std::unique_ptr<trvtest::TempDir>> fresh;
    std::vector<std::string> pairs;
    for (const auto &w : wanted) {
        if (made.count(w.second) != 0 || fresh.count(w.second) != 0) continue;
        auto dir = std::make_unique<trvtest::TempDir>();
        trvtest::write_file(dir->file("a.desc"), w.second + "form dir\nhost alpha\nservernum 0\n");
        pairs.push_back(dir->file("a.desc"));
        pairs.push_back(dir->file("out"));
        fresh[w.second] = std::move(dir);
    }
    auto r = mvtest::make_archives(pairs);
    ASSERT_EQ(r.status, 0) << r.err;
    for (auto &f : fresh) made[f.first] = std::move(f.second);
    for (const auto &w : wanted) {
        const trvtest::TempDir &t = *w.first;
        fs::create_directories(t.file("d"));
        fs::copy_file(made[w.second]->file("out/alpha_0_L0"), t.file("d/alpha_L0"));
        fs::create_directories(t.file("w"));
    }
}

/* The same for one directory. */
void make(const trvtest::TempDir &t, const std::string &desc) { make_all({{&t, desc}}); }

/* The engine in t/w with the partition section on, reading t/d. */
int engine_in(const trvtest::TempDir &t)
{
    msg_set_log_path(t.file("log").c_str());
    arc_config_defaults();
    strcpy(arc_config.storage_dir, t.file("w").c_str());
    arc_flags = 0;
    if (arc_init(0) == nullptr) return 1;
    arc_partn_init();
    arc_flags = ARC_F_TAPE | ARC_F_TAPEDEV_DIR;
    arc_config.tapeblk = 32768;
    snprintf(arc_config.tapedev, sizeof arc_config.tapedev, "%s/", t.file("d").c_str());
    arc_select_device();
    return 0;
}

/* Reads every volume and hands each page to the scan, stepping by the page
** size the scan leaves current. The control-page results, in order. */
std::vector<int32_t> scan_all()
{
    std::vector<int32_t> cps;
    void *h = nullptr;
    uint8_t *buf = nullptr;
    for (int guard = 0; guard < 10 && arc_dev_open(&h, &buf) > 0; guard++) {
        int32_t n;
        while ((n = arc_dev_read(h, buf)) > 0) {
            for (int32_t at = 0; at + PG_MIN_SIZE <= n;) {
                int32_t rc = arc_page_scan(buf + at, n - at, arc_session);
                if (rc != 0) cps.push_back(rc);
                at += arc_page_size >= PG_MIN_SIZE ? arc_page_size : PG_MIN_SIZE;
            }
        }
        arc_dev_close(h);
    }
    arc_chunk_sync(arc_session);
    return cps;
}

std::string log_of(const trvtest::TempDir &t) { return trvtest::read_file(t.file("log")); }

/* Space 6 has 16 KB pages (u = 4); items' extent list is continued over
** three pages. */
const char kTables[] = "space 6 pagesize=16384 name=big\n"
                       "chunk 6 space=6 units=64 path=c6\n"
                       "partition-partition space=6 chunk=6 page=0 pages=4\n"
                       "table orders space=2 database=shop owner=ann extents=2:24:4,2:40:2 versions=5\n"
                       "table items space=2 extents=2:32:2,2:48:2,2:56:4 split=1 used=3\n"
                       "table t4 space=5 extents=5:12:3,5:20:2\n"
                       "table t16 space=6 extents=6:16:2,6:32:3 marked-end\n";

/* 0 when every 4 KB unit of the run is marked, else the first one not. */
int32_t first_unmarked(int32_t chunk, int32_t first, int32_t count)
{
    int32_t p = first, n = count;
    return arc_test_pages(chunk, &p, &n) == 0 ? -1 : p;
}

TEST(PageScan, GoodArchiveCountsMarksAndSaves)
{
    trvtest::TempDir t;
    make(t, std::string(kSpaces) + kTables);
    trvtest::EnvVar env("QRV_SARNEL_FILE_PREFIX", "alpha");
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t), 0);
        std::vector<int32_t> cps = scan_all();
        /* Statistics as the description makes them: chunk 1 has 64 units of
        ** which the 12 reserve pages come apart; 8 KB chunk 2 has 32 pages,
        ** 8 of them partition pages; smart-blob chunk 4 has 8 units in
        ** extents; chunk 5 has 6 partition pages; chunk 6 16 pages, 4 of
        ** them partition pages. */
        CHILD_CHECK_EQ(arc_scan_stat[ARC_ST_RESERVE], 12.0);
        CHILD_CHECK_EQ(arc_scan_stat[ARC_ST_DATA], 52.0 + 24 + 24 + 26 + 12);
        /* Blobpages of 4056, 4057 and 16000 bytes take 1, 2 and 4 units. */
        CHILD_CHECK_EQ(arc_scan_stat[ARC_ST_BLOBSPACE], 7.0);
        CHILD_CHECK_EQ(arc_scan_stat[ARC_ST_BLOB_BITMAP], 1.0);
        CHILD_CHECK_EQ(arc_scan_stat[ARC_ST_BLOB_FREEMAP], 2.0);
        /* Type-2 pages: space 2 the partition-partition, 2 tables, a version
        ** page and 3 continuation pages; space 5 two; space 6 two. Unused
        ** pages (pg_flags 0) behind the partition-partition map to partnums:
        ** space 5 logical 3 to 5, space 6 logical 3; those before it (logical
        ** page 0) do not and are not saved. */
        CHILD_CHECK_EQ(arc_scan_stat[ARC_ST_PARTITION_ZERO], 4.0);
        CHILD_CHECK_EQ(arc_scan_stat[ARC_ST_PARTITION], 7.0 + 2 + 2 + 4);
        CHILD_CHECK_EQ(arc_scan_stat[ARC_ST_ZERO], 3.0);
        CHILD_CHECK_EQ(arc_scan_stat[ARC_ST_AFTER], 0.0);
        CHILD_CHECK_EQ(arc_scan_stat[ARC_ST_OTHER], 0.0);

        /* Chunk maps: every archived page's units, nothing of the
        ** smart-blob extents. */
        CHILD_CHECK_EQ(first_unmarked(1, 0, 64), -1);
        CHILD_CHECK_EQ(first_unmarked(2, 0, 64), -1);
        CHILD_CHECK_EQ(first_unmarked(5, 0, 32), -1);
        CHILD_CHECK_EQ(first_unmarked(6, 0, 64), -1);
        CHILD_CHECK_EQ(first_unmarked(4, 0, 8), -1);
        CHILD_CHECK_EQ(first_unmarked(4, 8, 1), 8);
        CHILD_CHECK_EQ(first_unmarked(4, 16, 1), 16);
        CHILD_CHECK_EQ(first_unmarked(4, 11, 5), -1);
        CHILD_CHECK_EQ(first_unmarked(4, 21, 11), -1);
        /* Blob chunk 3 (16 KB blobpages from unit 3): the overhead units and
        ** the first units of the blobpages in use (0, 1 and 5). */
        CHILD_CHECK_EQ(first_unmarked(3, 0, 4), -1);
        CHILD_CHECK_EQ(first_unmarked(3, 7, 1), -1);
        CHILD_CHECK_EQ(first_unmarked(3, 23, 1), -1);
        CHILD_CHECK_EQ(first_unmarked(3, 11, 1), 11);
        CHILD_CHECK_EQ(first_unmarked(3, 27, 1), 27);
        CHILD_CHECK_EQ(first_unmarked(3, 4, 1), 4);
        CHILD_CHECK_EQ(first_unmarked(3, 8, 1), 8);

        /* Saved pages: partition pages by partnum (PT.00200001 is space 2's
        ** partition-partition); the all-free blob
        ** free-map page is not saved. */
        const char *want[] = {"PT.00200001", "PT.00200002", "PT.00200007", "PT.00500001",
                              "PT.00500005", "PT.00600001", "PT.00600003", "BF.3_0", "RS.1_11"};
        for (const char *w : want) {
            CHILD_CHECK(trvtest::file_exists(t.file(std::string("w/SAVE/") + w)));
        }
        CHILD_CHECK(!trvtest::file_exists(t.file("w/SAVE/PT.00200000")));
        CHILD_CHECK(!trvtest::file_exists(t.file("w/SAVE/BF.3_1")));
        CHILD_CHECK_EQ(arc_pt_deferred_count(), 0);
        CHILD_CHECK_EQ(arc_pt_check_dbspaces(arc_session), -2); /* spaces 1 and 4 have none */
        char *path = arc_pt_path(ARC_PT_PARTNUM(3, 1), nullptr);
        CHILD_CHECK(path != nullptr);
        CHILD_CHECK_EQ(std::string(path), t.file("w") + "/SAVE/PT.00300001");
        free(path);
        CHILD_CHECK_EQ(arc_blob_chunks_check(arc_session), 0);
        CHILD_CHECK(!cps.empty());
        return 0;
    });
}

/* The bytes of a saved file. */
std::string saved(const trvtest::TempDir &t, const std::string &name) { return trvtest::read_file(t.file("w/SAVE/" + name)); }

/* A partition page that comes before its partition-partition (pg_flags
** 0x82: named by its place) is saved by chunk and page and renamed when the
** partition-partition arrives; an after image of a partition page (0x102) is
** counted and saved, not marked. */
TEST(PageScan, DeferredPagesAndAfterImages)
{
    trvtest::TempDir t;
    make(t, std::string(kSpaces) + kTables + "break missing-page chunk=2 page=60\nbreak missing-page chunk=2 page=62\n");
    trvtest::EnvVar env("QRV_SARNEL_FILE_PREFIX", "alpha");
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t), 0);
        scan_all();
        std::string pp = saved(t, "PT.00200001"), orders = saved(t, "PT.00200002");
        CHILD_CHECK_EQ(pp.size(), (size_t)8192);
        int32_t opage = arc_pg_pagenum((const uint8_t *)orders.data());
        CHILD_CHECK_EQ(opage, 8 + 2 * 2);
        arc_partn_reset();
        arc_partn_init();
        CHILD_CHECK_EQ(remove(t.file("w/SAVE/PT.00200002").c_str()), 0);
        arc_session->cur_dbspace = arc_dbspace_get(2);
        pg_st16((uint8_t *)orders.data(), 10, 0x82);
        CHILD_CHECK_EQ(arc_page_scan((uint8_t *)orders.data(), (int32_t)orders.size(), arc_session), 0);
        CHILD_CHECK(trvtest::file_exists(t.file("w/SAVE/PT.2_12")));
        CHILD_CHECK_EQ(arc_pt_deferred_count(), 1);
        CHILD_CHECK_EQ(arc_page_scan((uint8_t *)pp.data(), (int32_t)pp.size(), arc_session), 0);
        CHILD_CHECK(!trvtest::file_exists(t.file("w/SAVE/PT.2_12")));
        CHILD_CHECK(saved(t, "PT.00200002") == orders);

        /* After image of a partition page, at a unit not marked before. */
        double after = arc_scan_stat[ARC_ST_AFTER], afterp = arc_scan_stat[ARC_ST_AFTER_PARTITION];
        std::string img = saved(t, "PT.00200003");
        uint8_t *p = (uint8_t *)img.data();
        pg_st16(p, 10, 0x102);
        pg_st32(p, 0, 62);
        CHILD_CHECK_EQ(arc_page_scan(p, (int32_t)img.size(), arc_session), 0);
        CHILD_CHECK_EQ(arc_scan_stat[ARC_ST_AFTER], after + 1);
        CHILD_CHECK_EQ(arc_scan_stat[ARC_ST_AFTER_PARTITION], afterp + 1);
        CHILD_CHECK_EQ(first_unmarked(2, 62, 1), 62);
        CHILD_CHECK_EQ(pg_ld32((const uint8_t *)saved(t, "PT.00200003").data(), 0), 62u);
        /* An after image of a data page: counted, not marked, not saved. */
        std::string data = orders;
        p = (uint8_t *)data.data();
        pg_st16(p, 10, 0x101);
        pg_st32(p, 0, 60);
        CHILD_CHECK_EQ(arc_page_scan(p, (int32_t)data.size(), arc_session), 0);
        CHILD_CHECK_EQ(arc_scan_stat[ARC_ST_AFTER], after + 2);
        CHILD_CHECK_EQ(first_unmarked(2, 60, 1), 60);
        /* The scan's partnum of a physical page comes from the current
        ** partition-partition's map, sized by its entries: here slot 1
        ** counts no extent while slot 5 holds one. */
        std::string pp5 = saved(t, "PT.00500001");
        uint8_t *q = (uint8_t *)pp5.data();
        int32_t off1, len1;
        CHILD_CHECK_EQ(arc_pg_slot_record(q, 4096, 1, &off1, &len1), 0);
        pg_st16(q, (size_t)off1 + 16, 0);
        arc_session->cur_dbspace = arc_dbspace_get(5);
        CHILD_CHECK_EQ(arc_pt_note_pp_page(q, arc_session), 0);
        CHILD_CHECK_EQ(arc_pt_phys_to_partnum(5, 7), 0x00500003u);
        CHILD_CHECK_EQ(arc_pt_phys_to_partnum(5, 10), 0u);
        CHILD_CHECK_EQ(arc_pt_phys_to_partnum(2, 7), 0u);
        /* Archive control pages: 0x100 is returned and nothing saved; a
        ** negative chunk is reported and skipped. */
        std::string cp(4096, '\0');
        p = (uint8_t *)cp.data();
        arc_pg_init(p, 4096, 0xffffffffu, 0xffff, 0x104);
        CHILD_CHECK_EQ(arc_page_scan(p, 4096, arc_session), 0x100);
        CHILD_CHECK(!trvtest::file_exists(t.file("w/SAVE/AC.0104")));
        arc_pg_init(p, 4096, 5, 0xfffe, 1);
        CHILD_CHECK_EQ(arc_page_scan(p, 4096, arc_session), 0);
        CHILD_CHECK(log_of(t).find("Skipping page -2_5, bad chunk number") != std::string::npos);
        return 0;
    });
}

/* The tables of kTables: space, partnum, extents {chunk, first unit, pages}. */
struct TableCase {
    const char *name;
    uint32_t partnum;
    int32_t u;
    std::vector<std::vector<int32_t>> extents;
};

/* For every logical page of every table, lpage_to_phys gives the unit the
** maker wrote it at and phys_to_logical gives the page back (u = 1, 2, 4;
** items' list is continued over three pages, t16's terminator is marked). */
TEST(ExtentMaps, EveryLogicalPageRoundTrips)
{
    trvtest::TempDir t;
    make(t, std::string(kSpaces) + kTables);
    trvtest::EnvVar env("QRV_SARNEL_FILE_PREFIX", "alpha");
    RUN_CHILD([&] {
        CHILD_CHECK_EQ(engine_in(t), 0);
        scan_all();
        const std::vector<TableCase> cases = {
            {"orders", 0x00200002, 2, {{2, 24, 4}, {2, 40, 2}}},
            {"items", 0x00200003, 2, {{2, 32, 2}, {2, 48, 2}, {2, 56, 4}}},
            {"t4", 0x00500002, 1, {{5, 12, 3}, {5, 20, 2}}},
            {"t16", 0x00600002, 4, {{6, 16, 2}, {6, 32, 3}}},
            {"partition-partition of space 5", 0x00500001, 1, {{5, 4, 6}}},
        };
        std::vector<uint8_t> buf(ARC_PT_BUF);
        for (const TableCase &c : cases) {
            fprintf(stderr, "table %s\n", c.name);
            CHILD_CHECK_EQ(arc_pt_load(c.partnum, buf.data(), (int32_t)buf.size()), 0);
            uint8_t desc[ARC_PT_DESC_SIZE];
            CHILD_CHECK_EQ(arc_pt_desc_read(buf.data(), desc), 0);
            const arc_extent_t *map = mvu_pt_get_qvx_extentmap(buf.data());
            CHILD_CHECK(map != nullptr);
            CHILD_CHECK_EQ(arc_pt_extent_count(map), (int32_t)c.extents.size());
            uint32_t lp = 0;
            for (const auto &e : c.extents) {
                for (int32_t k = 0; k < e[2]; k++, lp++) {
                    int32_t chunk = 0, space = 0;
                    int64_t phys = 0, left = 0;
                    uint32_t back = 0;
                    CHILD_CHECK_EQ(arc_pt_lpage_to_phys(desc, map, lp, &chunk, &phys, &left), 0);
                    CHILD_CHECK_EQ(chunk, e[0]);
                    CHILD_CHECK_EQ(phys, (int64_t)e[1] + (int64_t)k * c.u);
                    CHILD_CHECK_EQ(left, (int64_t)(e[2] - k));
                    CHILD_CHECK_EQ(arc_pt_phys_to_logical(buf.data(), chunk, phys, &space, &back), 0);
                    CHILD_CHECK_EQ(space, (int32_t)(c.partnum >> 20));
                    CHILD_CHECK_EQ(back, lp);
                    /* The same map is built again for the next page of the loop. */
                    map = mvu_pt_get_qvx_extentmap(buf.data());
                }
            }
            int32_t chunk;
            int64_t phys, left;
            CHILD_CHECK_EQ(arc_pt_lpage_to_phys(desc, map, lp, &chunk, &phys, &left), -1);
        }
        /* Validation by pg_flags: 0x82 like 2, 0 dropped, other partition
        ** flags not current, anything else corrupt. */
        CHILD_CHECK_EQ(arc_pt_load(0x00200002, buf.data(), (int32_t)buf.size()), 0);
        const std::vector<std::pair<uint16_t, int32_t>> flags = {{2, 0}, {0x82, 0}, {0, -3}, {0x22, -2}, {1, -1}};
        for (const auto &[f, want] : flags) {
            pg_st16(buf.data(), 10, f);
            CHILD_CHECK_EQ(arc_pt_validate(buf.data(), 0x00200002), want);
        }
        pg_st16(buf.data(), 10, 2);
        CHILD_CHECK_EQ(arc_pt_classify(buf.data(), 0x00200002), 0);
        CHILD_CHECK_EQ(arc_pt_classify(buf.data(), 0x00200003), 4);
        /* Versions: orders has one version page with 5 descriptors. */
        int32_t n = -1;
        CHILD_CHECK_EQ(MVU_getversion(0x00200002, &n), 0);
        CHILD_CHECK_EQ(n, 5);
        CHILD_CHECK_EQ(MVU_getversion(0x00200003, &n), 0);
        CHILD_CHECK_EQ(n, 0);
        /* Names of slot 2 and of dbspaces. */
        CHILD_CHECK_EQ(arc_pt_load(0x00200002, buf.data(), (int32_t)buf.size()), 0);
        int32_t off, len;
        CHILD_CHECK_EQ(arc_pg_slot_record(buf.data(), arc_pg_size(buf.data()), 2, &off, &len), 0);
        arc_table_name_t nm;
        arc_split_table_name(buf.data() + off, len, &nm);
        CHILD_CHECK_EQ(std::string(nm.database), "shop");
        CHILD_CHECK_EQ(std::string(nm.owner), "ann");
        CHILD_CHECK_EQ(std::string(nm.table), "orders");
        CHILD_CHECK_EQ(std::string(arc_dbspace_name(2)), "data");
        CHILD_CHECK_EQ(std::string(arc_dbspace_name(99)), "<unknown>");
        CHILD_CHECK_EQ(arc_dbspace_by_name("DAT"), 2);
        CHILD_CHECK_EQ(arc_dbspace_by_name("b"), 3);
        CHILD_CHECK_EQ(arc_dbspace_by_name(""), 0);
        CHILD_CHECK_EQ(arc_dbspace_by_name("nothing"), -1);
        /* A page of space 2 at unit 26 is logical page 1 of orders' extent
        ** list, in chunk 2's dbspace. */
        int32_t c2;
        int64_t pg;
        CHILD_CHECK_EQ(arc_dbspace_offset_to_chunk(0x00200002, 10, &c2, &pg), 0);
        CHILD_CHECK_EQ(c2, 2);
        CHILD_CHECK_EQ(pg, 10);
        CHILD_CHECK_EQ(arc_chunk_in_dbspace(2, 2), 0);
        CHILD_CHECK_EQ(arc_chunk_in_dbspace(5, 2), -1);
        return 0;
    });
}

/* Builds a map of {first, offset, chunk} rows and a descriptor. */
TEST(ExtentMaps, LogicalToPhysicalCases)
{
    struct Case {
        const char *name;
        int32_t pagesize, npalloc;
        uint32_t lpage;
        int rc;
        int32_t chunk;
        int64_t phys, left;
    };
    enginetest::MessageLogHere log; /* the refused pages' error lines */
    const arc_extent_t map[] = {{0, 100, 2}, {50, 300, 3}, {80, 0, 0}};
    const std::vector<Case> cases = {
        {"4 KB pages: page + offset - first", 4096, 80, 60, 0, 3, 310, 20},
        {"first page of the first extent", 4096, 80, 0, 0, 2, 100, 50},
        {"the last page", 4096, 80, 79, 0, 3, 329, 1},
        {"8 KB pages count two units", 8192, 80, 60, 0, 3, 320, 20},
        {"16 KB pages count four units", 16384, 80, 51, 0, 3, 304, 29},
        {"beyond the pages allocated", 4096, 80, 80, -1, 0, 0, 1},
        {"allocated beyond the extents", 4096, 200, 90, -1, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t desc[ARC_PT_DESC_SIZE] = {0};
        pg_st32(desc, 0, 0x00300005);
        pg_st16(desc, 16, 2);
        pg_st16(desc, 18, (uint16_t)c.pagesize);
        pg_st32(desc, 36, (uint32_t)c.npalloc);
        int32_t chunk = 0;
        int64_t phys = 0, left = 0;
        EXPECT_EQ(arc_pt_lpage_to_phys(desc, map, c.lpage, &chunk, &phys, &left), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(chunk, c.chunk);
            EXPECT_EQ(phys, c.phys);
        }
        EXPECT_EQ(left, c.left);
    }
}

/* Changes a saved page file in place. */
void patch_saved(const trvtest::TempDir &t, const std::string &name, const std::function<void(uint8_t *, int32_t)> &fn)
{
    std::string b = saved(t, name);
    fn((uint8_t *)b.data(), (int32_t)b.size());
    trvtest::write_file(t.file("w/SAVE/" + name), b);
}

/* Slot s's offset and length words of a page of size bytes. */
size_t slot_at(int32_t size, int s) { return (size_t)(size - 4 - 4 * s); }

/* Gives a saved page the size code of a page twice its size and its file
** the page twice over: read in its coded size, its slot table (the second
** copy's) would be found where the first copy's lies. */
void recode_twice(const trvtest::TempDir &t, const std::string &name)
{
    std::string b = saved(t, name);
    uint32_t code = ((uint32_t)(uint8_t)b[9] >> 3) * 2 + 2; /* (2 x size - 4096) / 2048 */
    b += b;
    b[9] = (char)(((uint8_t)b[9] & 0x07) | (code << 3));
    trvtest::write_file(t.file("w/SAVE/" + name), b);
}

struct Damage {
    const char *name;
    std::string more;        /* description lines */
    uint32_t partnum;        /* page loaded after the scan; 0 none */
    int load_rc;
    std::vector<std::string> log; /* texts the log must hold */
    std::function<void(const trvtest::TempDir &)> patch = nullptr; /* a change to the saved pages */
    std::function<int()> check = nullptr; /* more checks after the scan; 0 passes */
};

/* Each damaged page gives its error and the scan goes on: space 6, the last
** one, is always read to its end. */
TEST(PageScan, DamagedPagesAreReportedAndPassedOver)
{
    const std::vector<Damage> cases = {
        {"nine slots", "break slots table=t4 count=9\n", 0x00500002, -2,
         {"Partition page does not have the correct number of slots (9)", "Unable to open a partition file"}},
        {"four slots", "break slots table=t4 count=4\n", 0x00500002, -4, {"is a corrupt parition page->pg_flags = 0x2"}},
        {"chunk 0 in an extent", "break extent-chunk table=t4\n", 0x00500002, -4,
         {"Invalid chunk number 0  ", "Unable to get extent information.", "Partition 5242882 found but corrupt"}},
        {"chunk 0 in a continued list", "break extent-chunk table=items extent=3\n", 0x00200003, -4,
         {"Invalid chunk number 0  "}},
        {"negative extent count", "break extent-count table=t4\n", 0x00500002, -4,
         {"Parition 0x00500002 has incorrect number of extents -1"}},
        {"continuation loop", "break extent-chain table=items\n", 0x00200003, -4,
         {"mvu_pt_get_qvx_extentmap: unable to read\t\tpartition page 0x00200003"}},
        {"continuation number 2^20", "break extent-chain table=items to=1048576\n", 0x00200003, -4,
         {"mvu_pt_get_qvx_extentmap: unable to read\t\tpartition page 0x00100000"}},
        {"continuation page of the wrong kind", "break continuation-flags table=items\n", 0x00200003, -4,
         {"Page (2_18) is a corrupt parition page->pg_flags = 0x2",
          "mvu_pt_get_qvx_extentmap: unable to read\t\tpartition page 0x00200005"}},
        {"short slot 1", "", 0x00500002, -4, {"is a corrupt parition page"},
         [](const trvtest::TempDir &t) {
             patch_saved(t, "PT.00500002", [](uint8_t *p, int32_t n) { pg_st16(p, slot_at(n, 1) + 2, 40); });
         }},
        {"slot 5 outside the page", "", 0x00500002, -4, {"has no readable extent list", "Unable to get extent information."},
         [](const trvtest::TempDir &t) {
             patch_saved(t, "PT.00500002", [](uint8_t *p, int32_t n) { pg_st16(p, slot_at(n, 5), 4090); });
         }},
        /* A saved partition page (and a continuation page of an extent
        ** list) whose size code names 16 KB in the 8 KB space: not read. */
        {"partition page of another size code", "", 0x00200002, -3,
         {"Page 2_12: size code 6 (16384 bytes) is not the space's page size 8192."},
         [](const trvtest::TempDir &t) { recode_twice(t, "PT.00200002"); }},
        {"continuation page of another size code", "", 0x00200003, -4,
         {"Page 2_18: size code 6 (16384 bytes) is not the space's page size 8192.",
          "mvu_pt_get_qvx_extentmap: unable to read\t\tpartition page 0x00200005", "Unable to get extent information."},
         [](const trvtest::TempDir &t) { recode_twice(t, "PT.00200005"); }},
        {"descending extents", "", 0x00500002, -4, {"before the one before it"},
         [](const trvtest::TempDir &t) {
             patch_saved(t, "PT.00500002", [](uint8_t *p, int32_t n) {
                 size_t at = pg_ld16(p, slot_at(n, 5)) + 10; /* entry 2's first logical page */
                 p[at + 3] = 9;
             });
         }},
        {"saved page larger than the buffer", "", 0x00200002, 0, {"is larger than its buffer"}, nullptr, [] {
             std::vector<uint8_t> small(PG_MIN_SIZE);
             return arc_pt_load(0x00200002, small.data(), (int32_t)small.size()) == -3 ? 0 : 1;
         }},
        {"version chain loop", "break version-chain table=orders to=2\n", 0, 0,
         {"Unable to read partition page 0x00200002"}, nullptr, [] {
             int32_t n = 0;
             return MVU_getversion(0x00200002, &n) == -1 ? 0 : 1;
         }},
        {"page too long for its block", "break page-too-long chunk=2 page=26 size=65536\n", 0, 0,
         {"Skipping page 2_26: its size of 65536 bytes is more than the"}, nullptr,
         [] { return first_unmarked(2, 26, 1) == 26 && first_unmarked(2, 28, 1) == -1 ? 0 : 1; }},
        {"bad blob stamp ends its blobpage", "break blob-stamp chunk=3 index=1\n", 0, 0,
         {"BLOB page timestamp problem", "PREVIOUS blob header was."}, nullptr,
         [] { return first_unmarked(3, 7, 1) == 7 && first_unmarked(3, 23, 1) == -1 ? 0 : 1; }},
        /* A blob chunk's map goes by 4 KB units whatever its page size: the
        ** first free-map page marks its own unit only, not the next
        ** overhead pages nor blobpage 0's first unit, whose loss then shows. */
        {"blob free-map page missing", "break missing-page chunk=3 page=1\n", 0, 0, {"Page 3:1 not found in bitmaps."},
         nullptr, [] { return arc_blob_chunks_check(arc_session) == -1 ? 0 : 1; }},
        {"first blobpage missing", "break missing-page chunk=3 page=3\n", 0, 0, {"not found"}, nullptr,
         [] { return arc_blob_overhead_check(arc_session) == 0 && arc_blob_chunks_check(arc_session) == -1 ? 0 : 1; }},
        {"blobpage larger than its space's", "break blob-size chunk=3 index=0\n", 0, 0,
         {"Blobpage size of 32768, does not match blobspace page size of 16384.", "INFO for PREVIOUS blob header:  None seen."}},
        {"smart-blob entry count beyond the page", "break sblob-entries chunk=4\n", 0, 0,
         {"more than its page holds", "Smart Blob processing failed"}},
        {"smart-blob count beyond the pages that come", "break sblob-count chunk=4 entry=2 to=100\n", 0, 0,
         {"Smart blob pages end early"}, nullptr,
         [] { return arc_sblob_announced() == 0 && first_unmarked(5, 0, 32) == -1 ? 0 : 1; }},
        {"unknown smart-blob record", "break sblob-type chunk=4\n", 0, 0, {"Unknown Smart Blobs type."}},
    };
    /* Every case's copy in a directory of its own, the archives made in one run. */
    std::vector<std::unique_ptr<trvtest::TempDir>> dirs;
    std::vector<std::pair<const trvtest::TempDir *, std::string>> wanted;
    for (const Damage &c : cases) {
        dirs.push_back(std::make_unique<trvtest::TempDir>());
        wanted.push_back({dirs.back().get(), std::string(kSpaces) + kTables + c.more});
    }
    ASSERT_NO_FATAL_FAILURE(make_all(wanted));
    for (size_t i = 0; i < cases.size(); i++) {
        const Damage &c = cases[i];
        SCOPED_TRACE(c.name);
        const trvtest::TempDir &t = *dirs[i];
        trvtest::EnvVar env("QRV_SARNEL_FILE_PREFIX", "alpha");
        RUN_CHILD([&] {
            CHILD_CHECK_EQ(engine_in(t), 0);
            scan_all();
            CHILD_CHECK(trvtest::file_exists(t.file("w/SAVE/AC.4020.6")));
            CHILD_CHECK(trvtest::file_exists(t.file("w/SAVE/PT.00600002")));
            if (c.patch) c.patch(t);
            std::vector<uint8_t> buf(ARC_PT_BUF);
            if (c.partnum != 0) CHILD_CHECK_EQ(arc_pt_load(c.partnum, buf.data(), (int32_t)buf.size()), c.load_rc);
            if (c.check) CHILD_CHECK_EQ(c.check(), 0);
            std::string log = log_of(t);
            for (const std::string &w : c.log) {
                if (log.find(w) == std::string::npos) fprintf(stderr, "log lacks [%s]:\n%s\n", w.c_str(), log.c_str());
                CHILD_CHECK(log.find(w) != std::string::npos);
            }
            return 0;
        });
    }
}

/* The table checks find a dbspace's tables through one listing of the save
** directory: only the names arc_pt_path gives a partnum are taken ("PT."
** and eight upper-case hex digits), in increasing order; a directory that
** cannot be listed is -1, one without such names an empty list. */
TEST(PartitionPages, SavedPartnumsAreTheNamesArcPtPathGives)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        arc_config_defaults();
        std::vector<uint32_t> got = {7};
        CHILD_CHECK_EQ(arc_pt_saved_partnums(&got), -1); /* no working directory */
        CHILD_CHECK(got.empty());
        snprintf(arc_config.work_dir, sizeof arc_config.work_dir, "%s", t.file("w").c_str());
        got = {7};
        CHILD_CHECK_EQ(arc_pt_saved_partnums(&got), -1); /* no SAVE directory */
        CHILD_CHECK(got.empty());
        fs::create_directories(t.file("w/SAVE"));
        CHILD_CHECK_EQ(arc_pt_saved_partnums(&got), 0);
        CHILD_CHECK(got.empty());
        const std::vector<uint32_t> taken = {0x00600002, 0x0020000A, 0x00100000, 0x00200002};
        for (uint32_t p : taken) {
            char *path = arc_pt_path(p, nullptr);
            CHILD_CHECK(path != nullptr);
            trvtest::write_file(path, "x");
            free(path);
        }
        for (const char *other : {"PT.0020000a", "PT.2_18", "PT.002000020", "PT.0020002", "pt.00200003",
                                  "PT.-0200003", "PT. 0200003", "PT.0020000G", "AC.4020.6", "ER.00200004"})
            trvtest::write_file(t.file(std::string("w/SAVE/") + other), "x");
        CHILD_CHECK_EQ(arc_pt_saved_partnums(&got), 0);
        CHILD_CHECK(got == (std::vector<uint32_t>{0x00100000, 0x00200002, 0x0020000A, 0x00600002}));
        return 0;
    });
}

/* Names are cut at the slot's end when a terminator is missing. */
TEST(PartitionPages, NamesBoundedBySlot)
{
    std::vector<uint8_t> slot = {'s', 'h', 'o', 'p', 0, 'a', 'n'};
    arc_table_name_t nm;
    arc_split_table_name(slot.data(), (int32_t)slot.size(), &nm);
    EXPECT_STREQ(nm.database, "shop");
    EXPECT_STREQ(nm.owner, "an");
    EXPECT_STREQ(nm.table, "");
    std::vector<uint8_t> longname(300, 'x');
    arc_split_table_name(longname.data(), (int32_t)longname.size(), &nm);
    EXPECT_EQ(strlen(nm.database), 128u);
    EXPECT_STREQ(nm.owner, "");
}

/* The blob machine on units built here: the units a blobpage takes by its
** bytes used, the end stamp checked on its last unit, a page after it not
** taken. */
TEST(BlobMachine, UnitsTakenByBytesUsed)
{
    struct Case {
        const char *name;
        int32_t used;
        bool good_stamp;
        std::vector<int> want; /* results for the header and the units after it */
    };
    const std::vector<Case> cases = {
        {"4,056 bytes take one unit", 4056, true, {1, 0}},
        {"4,057 bytes take two", 4057, true, {1, 1, 0}},
        {"16,000 bytes take four", 16000, true, {1, 1, 1, 1, 0}},
        {"a bad stamp ends the blobpage at its last unit", 4057, false, {1, 0, 0}},
        {"bytes used not below the blobpage size", 16384, true, {0, 0}},
        {"negative bytes used", -1, true, {0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        trvtest::TempDir t;
        RUN_CHILD([&] {
            msg_set_log_path(t.file("log").c_str());
            arc_blob_state_reset();
            const uint32_t stamp = 0x01020304;
            int64_t units = c.used >= 0 ? ((int64_t)c.used + 4135) >> 12 : 1;
            for (size_t k = 0; k < c.want.size(); k++) {
                std::vector<uint8_t> u(PG_MIN_SIZE, 0xa5);
                if (k == 0) {
                    pg_st32(u.data(), 0, 3);
                    pg_st32(u.data(), 4, stamp);
                    pg_st16(u.data(), 8, 3);
                    pg_st16(u.data(), 10, 12);
                    pg_st32(u.data(), 12, 1);
                    pg_st32(u.data(), 16, 16384);
                    pg_st32(u.data(), 20, (uint32_t)c.used);
                }
                if ((int64_t)k == units - 1) {
                    uint32_t s = c.good_stamp ? stamp : stamp ^ 1;
                    u[4092] = (uint8_t)(s >> 24);
                    u[4093] = (uint8_t)(s >> 16);
                    u[4094] = (uint8_t)(s >> 8);
                    u[4095] = (uint8_t)s;
                }
                CHILD_CHECK_EQ(arc_blob_page(u.data(), (int32_t)u.size()), c.want[k]);
            }
            return 0;
        });
    }
}

} // namespace
