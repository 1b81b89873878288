/* Tests of the page scan, the partition pages and their extent maps, and the
** smart-blob counting, over archives made by mkarchive and read through the
** tape driver (directory mode): every block read is walked page by page and
** each page is handed to arc_page_scan with the bytes of the block that hold
** it. Each case runs in a child, the engine's state being process-wide. */
#include "kesprit/morvist/archive/arc_scan.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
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
#include "kesprit/morvist/tests/engine_test_util.h"

namespace fs = std::filesystem;

namespace {

const std::string kMaker = std::string(TRV_BIN_DIR) + "/mkarchive";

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

/* Makes an archive in t/out, copied to t/d as the directory-form file. */
void make(const trvtest::TempDir &t, const std::string &desc)
{
    trvtest::write_file(t.file("a.desc"), desc + "form dir\nhost alpha\nservernum 0\n");
    auto r = trvtest::run_program({kMaker, "make", t.file("a.desc"), t.file("out")});
    ASSERT_EQ(r.status, 0) << r.err;
    fs::create_directories(t.file("d"));
    fs::copy_file(t.file("out/alpha_0_L0"), t.file("d/alpha_L0"));
    fs::create_directories(t.file("w"));
}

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

void dump_stats()
{
    for (int i = 0; i < ARC_SCAN_STATS; i++)
        if (arc_scan_stat[i] != 0) fprintf(stderr, "stat %d %s = %.0f\n", i, arc_scan_stat_name[i], arc_scan_stat[i]);
}

TEST(PageScan, Calibrate)
{
    trvtest::TempDir t;
    make(t, std::string(kSpaces) + "table orders space=2 extents=2:24:4,2:40:2 versions=2,3\n"
                                   "table items space=2 extents=2:32:2,2:48:2,2:56:4 split=2 used=3\n"
                                   "table t4 space=5 extents=5:12:3,5:20:2\n");
    trvtest::EnvVar env("QRV_SARNEL_FILE_PREFIX", "alpha");
    trvtest::ChildResult r = trvtest::run_in_child([&] {
        CHILD_CHECK_EQ(engine_in(t), 0);
        scan_all();
        dump_stats();
        return 0;
    });
    fprintf(stderr, "%s\n%s\n", r.out.c_str(), r.err.c_str());
    fprintf(stderr, "%s\n", log_of(t).c_str());
    system(("ls " + t.file("w/SAVE")).c_str());
}

} // namespace
