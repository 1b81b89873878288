/*
** One timed log scan for bench/log_scan_bench.sh: arc_log_scan over the
** log backups of a directory (from a first log id on, through the tape
** driver in directory mode, as the log dump reads them) with an executor
** that counts the records and sums their lengths. Prints
** "SECONDS RECORDS BYTES PAGES". Usage: log_scan_bench DIR PREFIX FIRSTLOG
*/
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/archive/arc_device.h"
#include "kesprit/morvist/archive/arc_log_info.h"
#include "kesprit/morvist/logrestore/arc_log_read.h"

static int64_t g_records = 0, g_bytes = 0;

static int32_t count(log_record_ref_t *ref)
{
    uint32_t len;
    memcpy(&len, ref->rec, 4);
    g_records++;
    g_bytes += len;
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: log_scan_bench DIR PREFIX FIRSTLOG\n");
        return 2;
    }
    std::string work = std::string(argv[1]) + "/w";
    std::filesystem::create_directories(work);
    msg_set_log_path((work + "/msg.log").c_str());
    arc_config_defaults();
    snprintf(arc_config.storage_dir, sizeof arc_config.storage_dir, "%s", work.c_str());
    if (arc_init(1) == nullptr) return 1;
    setenv("QRV_SARNEL_FILE_PREFIX", argv[2], 1);
    arc_flags = ARC_F_TAPE | ARC_F_LTAPEDEV_DIR;
    arc_config.tapeblk = arc_config.ltapeblk = 32768;
    snprintf(arc_config.ltapedev, sizeof arc_config.ltapedev, "%s/", argv[1]);
    arc_select_device();
    static arc_log_info_t li;
    li.li_oldestlog = li.cur.logid = atoi(argv[3]);
    arc_log_info = &li;
    arc_log_dump_mode = 1;
    auto t0 = std::chrono::steady_clock::now();
    int32_t rc = arc_log_scan(count);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0 || msg_error_count() != 0) {
        fprintf(stderr, "the scan failed (%d); see %s/msg.log\n", (int)rc, work.c_str());
        return 1;
    }
    printf("%.3f %lld %lld\n", s, (long long)g_records, (long long)g_bytes);
    return 0;
}
