/*
** The archive drivers: the volume loop over every volume and block of the
** current device, and the runs built on it: the read loop that feeds the page
** scan, the validation run that judges an archive from what the page scan and
** the later checks found, the physical restore (table extraction), the
** performance scan and the raw block dump. The find run (arc_find.cpp) uses
** the same loop.
**
** The read loop steps from page to page by the page size the scanned page
** leaves current (a dbspace's first control page sets it), so 8 KB and
** 16 KB pages are never looked at in 4 KB pieces. Only the bytes a block
** really holds are offered to the scan: a page whose size reaches past them
** is refused by the scan instead of being read from the stale rest of the
** buffer. A read that fails is a failed scan, never a quiet end of volume:
** an archive cut short must not pass.
**
** The physical restore returns 3 whenever it restored nothing because its
** restart, its device or the extraction's start failed: a caller that saw 0
** would take a run that never read a volume for a finished one.
*/
#include "kesprit/morvist/archive/arc_archive.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/archive/arc_chunk.h"
#include "kesprit/morvist/archive/arc_device.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/arc_partn.h"
#include "kesprit/morvist/archive/arc_reader.h"
#include "kesprit/morvist/archive/arc_scan.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/logrestore/arc_log_driver.h"
#include "kesprit/morvist/tablerestore/mvu_engine.h"
#include "kesprit/morvist/tablerestore/mvu_services.h"

int64_t arc_run_pages = 0;
int32_t arc_last_volume = 0;

namespace {

const uint32_t k_device_bits = ARC_F_PIPE | ARC_F_TAPE | ARC_F_SM;
const int64_t k_dot_pages = 12800;
/* A newline every 40 dots (512,000 pages). */
const int64_t k_dots_per_line = 40;

/* Pages between two progress dots: 12,800, or MV_DOT_PAGES of the
** environment (read once; a decimal number of 1 to 12,800, anything else
** ignored: it can only bring the dots sooner, so that a test shows them in
** a whole run over a small archive). */
int64_t dot_pages(void)
{
    static const int64_t pages = [] {
        const char *v = getenv("MV_DOT_PAGES");
        if (v == nullptr || v[0] < '0' || v[0] > '9' || strlen(v) > 5) return k_dot_pages;
        char *end = nullptr;
        long long n = strtoll(v, &end, 10);
        return end != nullptr && *end == '\0' && n >= 1 && n <= k_dot_pages ? (int64_t)n : k_dot_pages;
    }();
    return pages;
}

/* Statistics the table checks keep. */
const int k_st_tables = 13;
const int k_st_tables_missing = 15;
const int k_st_pages_missing = 16;

FILE *console(void) { return arc_console_is_stderr() ? stderr : stdout; }

bool status_and_verbose(void)
{
    return (arc_flags & (ARC_F_STATUS | ARC_F_VERBOSE)) == (ARC_F_STATUS | ARC_F_VERBOSE);
}

/* Storage spaces whose pages the read loop has met in this run. */
std::vector<bool> g_spaces_seen;

void note_space_read(void)
{
    const dbspace_desc_t *d = arc_session != nullptr ? arc_session->cur_dbspace : nullptr;
    if (d == nullptr || d->number < 1 || d->number >= ARC_MAX_DBSPACES) return;
    if (g_spaces_seen.size() < (size_t)ARC_MAX_DBSPACES) g_spaces_seen.assign(ARC_MAX_DBSPACES, false);
    g_spaces_seen[(size_t)d->number] = true;
}

/* True when every storage space that holds a selected source table has
** been met before the current one: only then may a smart-blob space end
** the run. A list that cannot be made ends nothing. */
bool selected_spaces_read(void)
{
    char **names = nullptr;
    if (MVU_GetStorage(&names) != 0 || names == nullptr) return false;
    const dbspace_desc_t *cur = arc_session != nullptr ? arc_session->cur_dbspace : nullptr;
    bool all = true;
    for (char **n = names; *n != nullptr; n++) {
        bool read = false;
        for (int i = 1; i < ARC_MAX_DBSPACES && !read; i++) {
            const dbspace_desc_t *d = arc_dbspace_table[i];
            if (d == nullptr || d == cur || strncmp(d->name, *n, sizeof d->name) != 0) continue;
            read = (size_t)i < g_spaces_seen.size() && g_spaces_seen[(size_t)i];
        }
        if (!read) all = false;
        free(*n);
    }
    free(names);
    return all;
}

arc_block_action scan_block(uint8_t *buf, int32_t n)
{
    for (int32_t at = 0; at + PG_MIN_SIZE <= n;) {
        arc_count_run_page();
        int32_t r = arc_page_scan(buf + at, n - at, arc_session);
        if (r == 0x24) return arc_block_action::end_run;
        if (r & 0x120) break;
        note_space_read();
        if ((arc_flags & ARC_F_TABLE_RESTORE) && (r & 0x8014) == 0x8014 && mvu_count_sblob_tables() == 0 &&
            selected_spaces_read()) {
            msg_write(DBG_LOW | DBG_MVU, "Sbspace pages seen -- not restoring sblob columns, exit.");
            mvu_sblob_close(0);
            return arc_block_action::end_run;
        }
        int32_t step = arc_page_size >= PG_MIN_SIZE ? arc_page_size : PG_MIN_SIZE;
        at += step;
    }
    return arc_block_action::next;
}

int32_t count_tables_and_chunks(int32_t *chunks)
{
    int32_t spaces = 0;
    for (int i = 1; i <= 2046 && i < ARC_MAX_DBSPACES; i++)
        if (arc_dbspace_table[i] != nullptr) spaces++;
    *chunks = 0;
    for (int i = 1; i <= 32765 && i < ARC_MAX_CHUNKS; i++)
        if (arc_chunk_table[i] != nullptr || arc_mirror_table[i] != nullptr) (*chunks)++;
    return spaces;
}

/* Step 2 of the validation: object validation only when the archive's own
** descriptors and the configured dbspace are known. */
void decide_object_validation(void)
{
    if (arc_pipe_mode() == 0) return;
    arc_read_tape_control();
    int32_t chunks = 0;
    int32_t spaces = count_tables_and_chunks(&chunks);
    const char *name = arc_config.dbspace_list != nullptr ? arc_config.dbspace_list[0] : nullptr;
    if (spaces > 0 && chunks > 0 && name != nullptr && arc_dbspace_by_name(name) > 0) {
        arc_flags |= ARC_F_OBJECTS;
        msg_write(DBG_LOW | DBG_OTHER, "Able to validate new objects.");
    } else {
        arc_flags &= ~ARC_F_OBJECTS;
        msg_write(MSG_STATUS, "Scan only verification.");
    }
}

/* True when the scan met every storage space that the table checks would
** check (those of the reserve pages, blob and smart-blob spaces aside). */
bool every_space_read(void)
{
    int32_t spaces = 0;
    for (int32_t d = 1; d < ARC_MAX_DBSPACES; d++) {
        const dbspace_desc_t *ds = arc_dbspace_get(d);
        if (ds == nullptr || (ds->flags & 0x2010)) continue;
        spaces++;
        if ((size_t)d >= g_spaces_seen.size() || !g_spaces_seen[(size_t)d]) return false;
    }
    return spaces > 0;
}

/* Step 5: the checks after the scan. The result to OR into the run's. */
int32_t object_checks(void)
{
    /* The storage manager's objects are the whole archive only when the
    ** run took one for every storage space; the tables of a part of them
    ** cannot be checked. */
    if ((arc_flags & ARC_F_OBJECTS) && (arc_flags & ARC_F_SM) && !every_space_read()) {
        arc_flags &= ~ARC_F_OBJECTS;
        msg_write(MSG_STATUS, "Scan only verification.");
    }
    if (!(arc_flags & ARC_F_OBJECTS)) {
        msg_write(MSG_TIME, "Scan completed");
        return 0;
    }
    int32_t result = 0;
    int32_t r = arc_tcp_read_all();
    msg_write(MSG_STATUS, r != 0 ? "Control page checks FAILED" : "Control page checks PASSED");
    result |= r;
    if (arc_flags & ARC_F_TABLE_RESTORE) arc_unl_close(nullptr);
    if (!(arc_flags & ARC_F_TABLE_RESTORE)) {
        const char *one = (arc_flags & ARC_F_ONE_DBSPACE) && arc_config.dbspace_list != nullptr
                              ? arc_config.dbspace_list[0]
                              : nullptr;
        r = arc_check_dbspaces(one);
        msg_write(MSG_STATUS, r != 0 ? "Table checks FAILED" : "Table checks PASSED");
        result |= r;
    }
    arc_chunk_profile(arc_session);
    arc_info_write_all();
    if (arc_flags & ARC_F_VERBOSE) msg_write(MSG_TIME, "Checking Completed");
    if (!(arc_flags & ARC_F_TABLE_RESTORE)) {
        msg_write(MSG_STATUS, "Tables/Fragments validated:\t%d", (int)arc_scan_stat[k_st_tables]);
        if (arc_scan_stat[k_st_tables_missing] != 0)
            msg_write(MSG_STATUS, "Tables with missing data:\t%d", (int)arc_scan_stat[k_st_tables_missing]);
        if (arc_scan_stat[k_st_pages_missing] != 0)
            msg_write(MSG_STATUS, "Total missing pages:\t\t%d", (int)arc_scan_stat[k_st_pages_missing]);
    }
    return result;
}

/* True, after the error line, when no device driver was selected. */
bool no_device(void)
{
    if ((arc_flags & k_device_bits) != 0 && arc_dev_open != nullptr) return false;
    msg_write(MSG_ERROR, "No device driver selected.");
    return true;
}

} // namespace

void arc_count_run_page(void)
{
    arc_run_pages++;
    const int64_t dot = dot_pages();
    if (arc_run_pages % dot == 0 && status_and_verbose()) {
        fputc('.', console());
        fflush(console());
    }
    if (arc_run_pages % (dot * k_dots_per_line) == 0 && (arc_flags & ARC_F_VERBOSE)) fputc('\n', console());
}

int32_t arc_volume_loop(const arc_volume_calls &calls)
{
    if (no_device()) return -1;
    void *handle = nullptr;
    uint8_t *buf = nullptr;
    bool open = false;
    int32_t result = 0;
    for (;;) {
        int32_t vol = arc_dev_open(&handle, &buf);
        result = vol;
        if (vol == 0) {
            if (calls.no_more) calls.no_more();
            break;
        }
        if (vol < 0) break;
        open = true;
        if (calls.volume_start) calls.volume_start(vol);
        arc_block_action act = arc_block_action::next;
        int32_t n = 0;
        while (act == arc_block_action::next && (n = arc_dev_read(handle, buf)) > 0) act = calls.block(buf, n);
        if (act == arc_block_action::end_run) {
            if (calls.volume_end) calls.volume_end(vol, false);
            break;
        }
        if (act == arc_block_action::next && n < 0) {
            result = -1;
            break;
        }
        open = false;
        if (arc_dev_close(handle) != 0) {
            msg_write(MSG_ERROR, "Unable to close tape device");
            result = -1;
            break;
        }
        if (calls.volume_end) calls.volume_end(vol, true);
    }
    if (calls.finish) calls.finish();
    if (open) arc_dev_close(handle);
    if (status_and_verbose()) fputc('\n', console());
    return result;
}

int32_t arc_scan_archive(void)
{
    g_spaces_seen.assign(ARC_MAX_DBSPACES, false);
    arc_volume_calls calls;
    calls.no_more = [] {
        arc_last_volume = 0;
        arc_restart_checkpoint(0);
    };
    calls.block = [](uint8_t *buf, int32_t n) { return scan_block(buf, n); };
    calls.volume_end = [](int32_t vol, bool closed) {
        arc_last_volume = vol;
        arc_restart_checkpoint(vol);
        /* Not closed: the archive ended inside this volume. It is complete,
        ** and a restart has nothing left to read. */
        if (!closed) arc_restart_checkpoint(0);
    };
    calls.finish = [] { arc_chunk_sync(arc_session); };
    return arc_volume_loop(calls);
}

int32_t arc_validate_archive(void)
{
    msg_set_operation("Validation");
    int32_t result = 0;
    bool scanned = true;
    if (arc_flags & ARC_F_RESTART) {
        /* Negative when the volumes left to read failed their scan. */
        result |= arc_restart_validate();
    } else {
        decide_object_validation();
        if ((arc_flags & k_device_bits) == 0) msg_write(MSG_ERROR, "Device type not set properly");
        int32_t r = arc_scan_archive();
        if (r < 0) {
            result |= r;
            msg_write(MSG_STATUS, "Scan FAILED");
            scanned = false;
        } else if (arc_scan_stat[ARC_ST_TOTAL] != 0) {
            msg_write(MSG_STATUS, "Scan PASSED");
        } else {
            msg_write(MSG_WARNING, "%-40s%8.0f", "Total pages processed", arc_scan_stat[ARC_ST_TOTAL]);
            msg_write(MSG_WARNING, "Scan FAILED");
            result |= -1;
        }
    }
    if (scanned) result |= object_checks();
    if (!(arc_flags & ARC_F_TABLE_RESTORE)) {
        if (result != 0)
            msg_write(MSG_ERROR, "Archive Physical Validation Failed.");
        else if (arc_scan_stat[k_st_tables] == 0 && (arc_flags & ARC_F_OBJECTS))
            msg_write(MSG_ERROR, "%s - %s", "Archive Physical Validation Failed.", "No tables validated");
        else
            msg_write(MSG_STATUS, "Archive Validation PASSED.");
    }
    return result != 0 ? 3 : 0;
}

int32_t arc_physical_restore(void)
{
    msg_set_operation("Physical Restore");
    setenv("OPTCOMPIND", "0", 1);
    if ((arc_flags & ARC_F_RESTART) && arc_restart_reserve() != 0) {
        msg_write(MSG_ERROR, "Restart failed");
        return 3;
    }
    int32_t result = 0;
    int32_t extracted = 0;
    bool physical = arc_log_phys_requested() != 0;
    if (physical) {
        if ((arc_flags & k_device_bits) == 0) {
            msg_write(MSG_ERROR, "Device type not set properly");
            return 3;
        }
        if (arc_unl_open(nullptr, arc_session) != 0) return 3;
        if (arc_scan_archive() < 0) {
            msg_write(MSG_STATUS, "Scan FAILED");
            arc_unl_close(nullptr);
            return 3;
        }
        msg_write(MSG_STATUS, "Scan PASSED");
        int32_t r = arc_tcp_read_all();
        msg_write(MSG_STATUS, r != 0 ? "Control page checks FAILED" : "Control page checks PASSED");
        if (r != 0) result = 3;
        msg_write(MSG_STATUS, "Table checks PASSED");
        extracted = arc_unl_close(nullptr);
        if (arc_flags & ARC_F_VERBOSE) msg_write(MSG_TIME, "Physical Extraction Completed");
    }
    if ((arc_flags & ARC_F_LOGICAL) && (extracted > 0 || !physical)) arc_log_restore();
    arc_chunk_profile(arc_session);
    arc_info_write_all();
    if (arc_flags & ARC_F_VERBOSE) msg_write(MSG_TIME, "Unload Completed");
    return result;
}

int32_t arc_performance_scan(void)
{
    if (no_device()) return -1;
    msg_write(MSG_TIME, "Start Performance Scan");
    int32_t reads = 0;
    arc_volume_calls calls;
    calls.volume_start = [&reads](int32_t vol) {
        reads = 0;
        msg_write(MSG_TIME, "Performance Scan -- starting to read %d", (int)vol);
    };
    calls.block = [&reads](uint8_t *, int32_t) {
        reads++;
        return arc_block_action::next;
    };
    calls.volume_end = [&reads](int32_t vol, bool) {
        msg_write(MSG_TIME, "Performance Scan -- Completed reading %d", (int)vol);
        msg_write(MSG_STATUS, "Object [%12d] - [%12d] Reads of %d bytes", (int)vol, (int)reads,
                  (int)arc_config.block_size);
    };
    int32_t r = arc_volume_loop(calls);
    if (r >= 0) msg_write(MSG_TIME, "End Performance Scan");
    return r;
}

int32_t arc_dd_dump(void)
{
    if (no_device()) return -1;
    msg_write(MSG_TIME, "Start dd output");
    int64_t to_skip = arc_config.dd_skip > 0 ? arc_config.dd_skip : 0;
    int64_t left = arc_config.dd_count;
    int64_t written = 0;
    arc_volume_calls calls;
    calls.block = [&](uint8_t *buf, int32_t n) {
        if (to_skip > 0) {
            to_skip--;
            return arc_block_action::next;
        }
        if (arc_sv_append_page(arc_config.dd_filename, buf, n) < 0) return arc_block_action::end_volume;
        written++;
        if (left == 0) return arc_block_action::end_volume;
        if (left > 0) left--;
        return arc_block_action::next;
    };
    int32_t r = arc_volume_loop(calls);
    msg_write(MSG_TIME, "End dd output");
    if (r >= 0)
        msg_write(MSG_STATUS, "Blocks skipped\t%d\tBlocks written\t%d", (int)arc_config.dd_skip, (int)written);
    return r;
}
