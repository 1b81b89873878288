/*
** Restartable runs of the archive reader: the restart page that records the
** volumes a run completed, and the reloads a restarted run makes of what
** the earlier run saved (reserve pages, tape control pages, partition pages).
**
** The restart page is a 4,096-byte page kept as SAVE/TP.0_1. Word 16 holds
** the highest volume recorded; each slot holds one completed volume result,
** a 0 meaning that the read loop reached the end of the archive. It is
** always written whole to a new file that then replaces the old one, so a
** run killed at any moment leaves either the old page or the new one, never
** a torn one. Every read of it is checked before any of its words is used:
** the page lives on disk between runs and may have been damaged.
**
** A restarted validation goes on with the volume after the highest one the
** page records, and reads nothing when the page records the end: the
** volumes the earlier run never reached must still be read for the archive
** to pass.
*/
#include "kesprit/morvist/archive/arc_restart.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_chunk.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/tablerestore/mvu_services.h"
#include "oslib/os_const.h"
#include "platform/win_dir.h"

namespace {

const int32_t k_size = ARC_RESTART_PAGE_SIZE;
const char k_prefix[] = "TP";
const uint32_t k_timestamp = 0x5555;
const uint16_t k_reserve_type = 0x1000;
const int32_t k_record = 4;          /* bytes of one recorded volume */
const int32_t k_record_room = 8;     /* free bytes one record takes: its slot and its data */
const int32_t k_path = 256;

/* SAVE/TP.0_1 (and, with a suffix, the file a new page is written to);
** false when the path does not fit. */
bool page_path(char *out, const char *suffix)
{
    int n = snprintf(out, k_path, "%s/%s/%s.%d_%d%s", arc_config.work_dir, ARC_SAVE_DIR, k_prefix, 0, 1, suffix);
    return n >= 0 && n < k_path;
}

/* Writes the page to a new file and moves it over the old one; 0 or -1. */
int32_t write_page(const uint8_t *page)
{
    char path[k_path], tmp[k_path];
    if (!page_path(path, "") || !page_path(tmp, ".new")) return -1;
    remove(tmp);
    if (arc_sv_write_file(tmp, page, k_size, OS_O_TRUNC) != k_size) return -1;
    if (!MoveFileExA(tmp, path, MOVEFILE_REPLACE_EXISTING)) {
        remove(tmp);
        return -1;
    }
    return 0;
}

/* The recorded volume of slot s of a checked page. */
int32_t slot_value(const uint8_t *page, int32_t s)
{
    int32_t off = 0, len = 0;
    arc_pg_slot_record(page, k_size, s, &off, &len);
    return (int32_t)pg_ld32(page, (size_t)off);
}

/* The restart page in a new buffer (free()), or null when it is missing,
** short or fails the check; the caller reports. */
uint8_t *read_page(void)
{
    char path[k_path];
    if (!page_path(path, "") || arc_access(path) != 0) return nullptr;
    uint8_t *page = arc_sv_read_file(path, k_size);
    if (page != nullptr && !arc_restart_page_check(page)) {
        MSGW(MSG_ERROR, "The restart page %s is damaged", path);
        free(page);
        page = nullptr;
    }
    return page;
}

/* read_page for a restart, which cannot go on without it (reported). */
uint8_t *read_page_for_restart(void)
{
    uint8_t *page = read_page();
    if (page == nullptr) MSGW(MSG_ERROR, "Could not find restart page");
    return page;
}

/* One saved page file of SAVE, whole: at least 4,096 bytes, of a valid page
** size, no longer than the file; null (reported) otherwise. */
uint8_t *read_saved_page(const char *name)
{
    char path[k_path];
    int n = snprintf(path, sizeof path, "%s/%s/%s", arc_config.work_dir, ARC_SAVE_DIR, name);
    uint8_t *page = nullptr;
    FILE *f = (n >= 0 && n < k_path) ? arc_fopen(path, "rb") : nullptr;
    if (f != nullptr) {
        uint8_t head[PG_HEADER_SIZE];
        if (fread(head, 1, sizeof head, f) == sizeof head) {
            int32_t size = arc_pg_size(head);
            page = (uint8_t *)malloc((size_t)size);
            if (page != nullptr) {
                memcpy(page, head, sizeof head);
                size_t rest = (size_t)size - sizeof head;
                if (fread(page + sizeof head, 1, rest, f) != rest) {
                    free(page);
                    page = nullptr;
                }
            }
        }
        fclose(f);
    }
    if (page == nullptr) MSGW(MSG_ERROR, "Error reading page %s", name);
    return page;
}

/* A saved page name "XX.chunk_page" (a ".n" copy suffix allowed) of prefix. */
struct SavedName {
    int32_t chunk;
    int32_t page;
    std::string name;
};

/* The names of the saved pages of a prefix, in chunk, page and name order.
** False when the folder cannot be listed. */
bool list_saved(const char *prefix, std::vector<SavedName> *out)
{
    FILE *listing = arc_sv_list_files(prefix);
    if (listing == nullptr) return false;
    char line[k_path + 2];
    std::string fmt = std::string(prefix) + ".%d_%d";
    while (fgets(line, sizeof line, listing) != nullptr) {
        size_t n = strlen(line);
        if (n == 0 || line[n - 1] != '\n') {
            int c;
            while ((c = fgetc(listing)) != EOF && c != '\n') {
            }
            continue;
        }
        line[n - 1] = '\0';
        SavedName s{0, 0, line};
        if (sscanf(line, fmt.c_str(), &s.chunk, &s.page) != 2) {
            MSGW(DBG_MEDIUM | DBG_OTHER, "file %s not accepted", line);
            continue;
        }
        out->push_back(s);
    }
    arc_fclose(listing);
    std::sort(out->begin(), out->end(), [](const SavedName &a, const SavedName &b) {
        return std::tie(a.chunk, a.page, a.name) < std::tie(b.chunk, b.page, b.name);
    });
    return true;
}

/* Ends the run through the message log with a status or error line. */
[[noreturn]] void end_run(uint32_t cls, const char *text)
{
    msg_write(cls | MSG_END_RUN, "%s", text);
    /* The end-of-run class does not return; should it ever, stop here. */
    exit(3);
}

} // namespace

int arc_restart_page_check(const uint8_t *page)
{
    if (page == nullptr) return 0;
    if (arc_pg_pagenum(page) != 1 || arc_pg_chunk(page) != 0 || arc_pg_size(page) != k_size) return 0;
    int32_t nslots = arc_pg_nslots(page);
    int32_t frptr = pg_ld16(page, 12);
    int32_t frcnt = pg_ld16(page, 14);
    int32_t table = k_size - 4 - 4 * nslots;
    if (frptr < PG_HEADER_SIZE || frptr > table || frcnt != table - frptr) return 0;
    int64_t highest = 0;
    for (int32_t s = 1; s <= nslots; s++) {
        int32_t off = 0, len = 0;
        if (arc_pg_slot_record(page, k_size, s, &off, &len) != 0 || len != k_record || off + k_record > frptr)
            return 0;
        int32_t v = (int32_t)pg_ld32(page, (size_t)off);
        if (v < 0) return 0;
        highest = std::max<int64_t>(highest, v);
    }
    return (int32_t)pg_ld32(page, ARC_RESTART_HIGHEST) == highest ? 1 : 0;
}

int32_t arc_restart_init(int flag)
{
    /* A restart keeps the page of the run it continues. */
    if (flag == 0) return 0;
    uint8_t page[k_size];
    if (arc_pg_init(page, k_size, 1, 0, 0) != 0) return -1;
    arc_pg_set_timestamp(page, k_size, k_timestamp);
    arc_pg_seal(page, k_size);
    if (write_page(page) != 0) {
        MSGW(MSG_ERROR, "Unable to init for restart feature.");
        return -1;
    }
    return 0;
}

int32_t arc_restart_checkpoint(int32_t volume)
{
    arc_chunk_sync(arc_session);
    arc_save_state(volume);
    return 0;
}

int32_t arc_save_state(int32_t volume)
{
    if (!(arc_flags & ARC_F_TAPE)) return 0;
    if (arc_session == nullptr || volume < 0) {
        MSGW(DBG_LOW, "bypassing arc_save_state due to error.");
        return 0;
    }
    uint8_t *page = read_page();
    if (page == nullptr) {
        MSGW(MSG_ERROR, "Could not find restart page.");
        return -1;
    }
    int32_t rc = 0;
    int32_t nslots = arc_pg_nslots(page);
    bool saved = false;
    for (int32_t s = 1; s <= nslots && !saved; s++) saved = slot_value(page, s) == volume;
    if (saved) {
        MSGW(DBG_LOW, "Already saved tape %d.", (int)volume);
    } else if (pg_ld16(page, 14) >= k_record_room) {
        if (volume > (int32_t)pg_ld32(page, ARC_RESTART_HIGHEST)) pg_st32(page, ARC_RESTART_HIGHEST, (uint32_t)volume);
        uint32_t rec = (uint32_t)volume;
        if (arc_pg_add_slot(page, k_size, &rec, k_record) < 0 || write_page(page) != 0) {
            MSGW(MSG_ERROR, "Unable to update SV_TAPE_PAGE.");
            rc = -1;
        }
    } else {
        MSGW(MSG_ERROR, "Not enough room on tape page.");
        rc = -1;
    }
    free(page);
    return rc;
}

int32_t arc_restart_tapes(int report)
{
    uint8_t *page = read_page_for_restart();
    if (page == nullptr) return -1;
    int32_t last = 0;
    int32_t nslots = arc_pg_nslots(page);
    for (int32_t s = 1; s <= nslots; s++) {
        last = slot_value(page, s);
        if (!report) continue;
        if (last != 0)
            MSGW(MSG_STATUS, "Tape %d had previously been completed.", (int)last);
        else
            MSGW(MSG_STATUS, "All tapes have previously been scanned.");
    }
    free(page);
    return last;
}

int32_t arc_restart_next_volume(void)
{
    uint8_t *page = read_page_for_restart();
    if (page == nullptr) return -1;
    int32_t nslots = arc_pg_nslots(page);
    bool ended = false;
    for (int32_t s = 1; s <= nslots; s++) ended = ended || slot_value(page, s) == 0;
    int64_t next = (int64_t)(int32_t)pg_ld32(page, ARC_RESTART_HIGHEST) + 1;
    free(page);
    if (ended) return 0;
    if (next > INT32_MAX) {
        MSGW(MSG_ERROR, "Could not find restart page");
        return -1;
    }
    return (int32_t)next;
}

int32_t arc_restart_reload_reserve(void)
{
    MSGW(DBG_LOW, "Starting to re-read reserve page");
    std::vector<SavedName> names;
    if (!list_saved("RS", &names) || names.empty()) {
        msg_write(MSG_STATUS, "Could not find the reserve page.");
        return -1;
    }
    for (const SavedName &n : names) {
        uint8_t *page = read_saved_page(n.name.c_str());
        if (page == nullptr) continue;
        if (arc_pg_flags(page) & k_reserve_type) arc_reserve_page(page, arc_pg_size(page));
        free(page);
    }
    arc_desc_loading |= 1u;
    return 0;
}

int32_t arc_restart_validate(void)
{
    if (!(arc_flags & ARC_F_RESTART)) return 0;
    if (!(arc_flags & ARC_F_TABLE_RESTORE)) {
        if (arc_restart_reload_reserve() != 0) end_run(MSG_ERROR, "Unable to read the reserve pages");
        if (arc_restart_tapes(1) < 0) end_run(MSG_ERROR, "Unable to restart");
        if (arc_read_tape_control() < 0) end_run(MSG_STATUS, "Restart of reserve pages FAILED");
        /* The volumes the earlier run never reached are read now, from
        ** inside the space the last completed volume ended in. */
        if (arc_tcp_resume() != 0 || arc_scan_archive() < 0) {
            msg_write(MSG_STATUS, "Scan FAILED");
            return -1;
        }
        msg_write(MSG_STATUS, "Scan PASSED");
        return 0;
    }
    msg_write(MSG_STATUS, "Restart of previous extraction");
    if (arc_flags & ARC_F_TAPE) {
        arc_restart_tape_device();
    } else if (arc_flags & ARC_F_PIPE) {
        arc_restart_pipe_device();
    } else if (arc_flags & ARC_F_SM) {
        arc_restart_sm_device();
    } else {
        msg_write(MSG_STATUS, "No device specified, assuming scan phase completed.");
        return 0;
    }
    if (arc_tcp_resume() != 0 || arc_scan_archive() < 0) end_run(MSG_STATUS, "Tape Scan FAILED");
    msg_write(MSG_STATUS, "Tape Scan PASSED");
    return 0;
}

int32_t arc_restart_tape_device(void)
{
    if (!(arc_flags & ARC_F_RESTART)) return 0;
    if (arc_restart_reload_reserve() != 0) end_run(MSG_ERROR, "Unable to read the reserve pages");
    if (arc_restart_tapes(1) < 0) end_run(MSG_ERROR, "Unable to restart");
    return 0;
}

int32_t arc_restart_pipe_device(void)
{
    if (arc_read_tape_control() != 0) end_run(MSG_STATUS, "Restart of reserve pages FAILED");
    return 0;
}

int32_t arc_restart_sm_device(void) { return arc_restart_pipe_device(); }

int32_t arc_restart_reserve(void)
{
    msg_write(MSG_STATUS, "Restart of previous extraction");
    if (arc_restart_reload_reserve() != 0 && arc_read_tape_control() != 0) {
        MSGW(MSG_ERROR, "Failed to read the reserve pages");
        return -1;
    }
    arc_restart_partitions();
    return 0;
}

int32_t arc_restart_partitions(void)
{
    MSGW(DBG_MEDIUM | DBG_MVU, "Starting to re-read partition pages.");
    std::vector<SavedName> names;
    FILE *listing = arc_sv_list_files("PT");
    char line[k_path + 2];
    while (listing != nullptr && fgets(line, sizeof line, listing) != nullptr) {
        size_t n = strlen(line);
        if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
        if (line[0] != '\0') names.push_back({0, 0, line});
    }
    arc_fclose(listing);
    if (names.empty()) {
        msg_write(MSG_STATUS, "Could not find any partition pages.");
        return -1;
    }
    for (const SavedName &n : names) {
        uint8_t *page = read_saved_page(n.name.c_str());
        if (page == nullptr) continue;
        if ((arc_pg_flags(page) & 0x111f) == 2 && !arc_pg_is_tape(page)) arc_unl_partition_page(nullptr, page);
        free(page);
    }
    return 0;
}
