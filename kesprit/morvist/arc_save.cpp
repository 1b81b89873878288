/*
** Saved page files in the working directory's SAVE folder: single pages by
** prefix, archive control pages by storage space, and listings of the saved
** files by prefix. Page header words are in host byte order.
*/
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_console.h"
#include "kesprit/morvist/archive/arc_reader.h"
#include "kesprit/morvist/tablerestore/mvu_services.h"
#include "oslib/nt_filio.h"
#include "platform/windows.h"

// Keeps archive pages as files under the working directory's SAVE folder and hands them back by
// name, by prefix or from a listing. Control pages take their own route: those of a storage space
// pass through a scan whose state lives in file-level variables from the space's first control
// page to its last. While such a run is open, arc_page_size holds that space's page size, and the
// other savers and readers here work with it too. The scan wants the first page, its
// continuations, then the last page. After a restart the same state is rebuilt from the saved
// first page.
#define PG_F_RUN_FIRST 0x10    /* first page of a storage space's run */
#define PG_F_RUN_LAST 0x20     /* last page of the run */
#define PG_F_CONTINUED 0x40    /* continued by the next page */
#define PG_F_RESERVE 0x1000    /* the reserve area's control pages */
#define PG_F_CONTROL 0x4000    /* a storage space's archive control page */
#define PG_HEADER 24
#define ARC_PATH 256
#define ARC_SV_NAME_TRIES 100000

namespace {

/* Scan state of the archive control pages. */
int32_t g_cur_space;
// Nonzero while the first page, or the continuation saved last, announced another one. Until that
// page arrives the scan accepts no last page.
int g_continued;
// The word at offset 16 of the first control page of the space entered last. It is 0x7fffffff
// until a space is entered or arc_tcp_log_id_set stores a value.
int32_t g_kept_logid = 0x7fffffff;
// The first 16 bytes of slot 1's record; the scan prints the first word as the space's creation
// time and the second as the archive timestamp.
uint8_t g_slot1_head[16];
// Goes up with each listing, so that two listings of one prefix in the same process do not share a
// file.
int32_t g_list_seq;

// Copies bytes instead of casting the pointer, because record offsets come from the page and need
// not be aligned.
uint32_t ld32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

uint16_t ld16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

void st16(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }

int32_t pg_pagenum(const uint8_t *page) { return (int32_t)ld32(page); }
// The chunk number is a signed 16-bit word, so 0xffff reads as -1 and not as 65535.
int32_t pg_chunk(const uint8_t *page) { return (int16_t)ld16(page + 4); }
uint16_t pg_flags(const uint8_t *page) { return ld16(page + 10); }

/* Page size given by a page's size code. */
int32_t pg_coded_size(const uint8_t *page) { return (int32_t)(ld16(page + 8) & 0xf800u) + 4096; }

/* A page size that the size code can express. */
bool valid_page_size(int32_t ps) { return ps >= 4096 && ps <= 4096 + 0xf800 && (ps - 4096) % 2048 == 0; }

/* Offset of slot s's record in a page of ps bytes when at least need bytes
** of it lie within the page; -1 otherwise. */
int32_t slot_record(const uint8_t *page, int32_t ps, int s, int32_t need)
{
    // The slot table grows down from the page end, below four trailing bytes, with four bytes per
    // slot: in a 4096-byte page slot 1 sits at 4088 and slot 2 at 4084. Each entry holds the
    // record's offset, then its length in the low 14 bits of the next word.
    int32_t at = ps - 4 - 4 * s;
    if (at < PG_HEADER) return -1;
    int32_t off = (int16_t)ld16(page + at);
    int32_t len = ld16(page + at + 2) & 0x3fff;
    // The needed bytes must start after the page header and end before the slot's own entry; this
    // bound is what lets callers read the record without further checks.
    if (off < PG_HEADER || len < need || off + need > at) return -1;
    return off;
}

/* Formats a path into out (ARC_PATH bytes); false when it does not fit. */
bool make_path(char *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
bool make_path(char *out, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(out, ARC_PATH, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text would have, so 256 or more means it was cut off;
    // 255 characters still fit. The path is emptied so that a later message does not print a
    // truncated name.
    if (n < 0 || n >= ARC_PATH) {
        out[0] = '\0';
        return false;
    }
    return true;
}

int close_retry(int64_t fd)
{
    int rc;
    // Only an interrupted close is repeated; any other error ends the loop and is returned.
    do {
        rc = NT_close(fd);
    } while (rc != 0 && errno == OS_EINTR);
    return rc;
}

/* Makes the storage space of a run's first control page (buflen bytes, read
** at the current page size) the one being scanned: its number, page size
** (also written into the page's size code), first slot's head, log id and
** blob kind. The space number, or -1 (reported) for a page that does not
** describe a space. */
int32_t enter_space(uint8_t *page, int32_t buflen)
{
    arc_tcp_space_t sp;
    // Everything is validated before the first global changes, so a refused page leaves the scan
    // state as it was.
    int32_t number = arc_tcp_space_of(page, arc_page_size, buflen, MSG_ERROR, &sp);
    if (number < 0) return -1;
    // Must be looked up before arc_page_size changes below, since the slot table is found from the
    // page end. It cannot fail here: arc_tcp_space_of has just checked the same slot at the same
    // size.
    int32_t r1 = slot_record(page, arc_page_size, 1, 16);
    int32_t rflags = sp.flags;
    int32_t ps = sp.step;
    g_cur_space = number;
    g_continued = 0;
    if (arc_session) arc_session->cur_dbspace = arc_dbspace_get(number);
    arc_page_size = ps;
    // The top five bits hold the page size less 4096 and the low eleven bits are kept: 8192 gives
    // 0x1000. The page is saved with this code, and arc_tcp_dbs_pg_get and arc_tcp_resume later
    // learn the size from it.
    st16(page + 8, (uint16_t)((ld16(page + 8) & 0x7ffu) | ((uint32_t)(ps - 4096) & 0xf800u)));
    memcpy(g_slot1_head, page + r1, sizeof g_slot1_head);
    g_kept_logid = (int32_t)ld32(page + 16);
    if (arc_session) {
        // The 0x8000 flag takes precedence over the blob flag, so at most one of the two scan
        // flags is added here; the end of the run clears both with ~0x8010.
        if (rflags & 0x8000) arc_session->scan_flags |= 0x8000;
        else if (rflags & DBS_F_BLOB) arc_session->scan_flags |= 0x10;
    }
    return number;
}

} // namespace

// Reads a space's number, flags and page size out of slot 2 of its first control page and changes
// no global state. With cls 0 a refusal is silent, and out, which may be null, is filled only on
// success.
int32_t arc_tcp_space_of(const uint8_t *page, int32_t size, int32_t buflen, uint32_t cls, arc_tcp_space_t *out)
{
    bool held = page != nullptr && size <= buflen;
    // Slot 2 must supply 32 bytes because the last word read from it starts at offset 28.
    int32_t r2 = held ? slot_record(page, size, 2, 32) : -1;
    int32_t r1 = held ? slot_record(page, size, 1, 16) : -1;
    if (r1 < 0 || r2 < 0) {
        if (cls != 0) MSGW(cls, "Invalid archive control page for dbspace %d.", 0);
        return -1;
    }
    int32_t number = (int32_t)ld32(page + r2);
    int32_t rflags = (int32_t)ld32(page + r2 + 4);
    int32_t rps = (int32_t)ld32(page + r2 + 28);
    /* The number indexes the descriptor table: checked before any use. */
    if (number < 1 || number >= ARC_MAX_DBSPACES) {
        if (cls != 0) MSGW(cls, "Dbspace number (%d) out of range", number);
        return -1;
    }
    /* A blob space is read by 4 KB units: its blobpages span several, and
    ** only the first carries a header. */
    int32_t step = (rflags & DBS_F_BLOB) ? ARC_PAGE_SIZE_DEFAULT : rps;
    // Accepts 4096 to 67584 bytes in steps of 2048. A step larger than the buffer is refused too,
    // as callers go on to handle the page at that size.
    if (!valid_page_size(step) || step > buflen) {
        if (cls != 0) MSGW(cls, "Invalid page size %d for dbspace %d", step, number);
        return -1;
    }
    if (out != nullptr) {
        out->number = number;
        out->flags = rflags;
        out->pagesize = rps;
        out->step = step;
    }
    return number;
}

// Writes len bytes in a single call and returns len, or -1. With OS_O_APPEND or OS_O_TRUNC the
// given name itself is opened; without them an existing file is left alone and a numbered name is
// used.
int32_t arc_sv_write_file(const char *path, const void *buf, int32_t len, int flags)
{
    char name[ARC_PATH];
    if (path == nullptr || len < 0 || !make_path(name, "%s", path)) {
        MSGW(MSG_ERROR, "Error(%d) Invalid filename %s\n", OS_ENAMETOOLONG, path ? path : "");
        return -1;
    }
    int oflags = flags | OS_O_BINARY | OS_O_CREAT | OS_O_RDWR;
    int64_t fd = -1;
    if (flags & (OS_O_APPEND | OS_O_TRUNC)) {
        fd = arc_open(name, oflags, 0666);
    } else {
        /* A name in use gets the first free ".n"; exclusive creation keeps a
        ** file that appeared meanwhile from being overwritten. */
        for (int k = 0; k < ARC_SV_NAME_TRIES; k++) {
            // The first pass tries the plain name, later ones add the count: "TP.3_17", then
            // "TP.3_17.1", "TP.3_17.2".
            if (k > 0 && !make_path(name, "%s.%d", path, k)) {
                errno = OS_ENAMETOOLONG;
                break;
            }
            if (arc_access(name) == 0) continue;
            fd = arc_open(name, oflags | OS_O_EXCL, 0666);
            // If the open failed and the name still does not exist, the cause was not a collision
            // and another number would not help. If the name exists by now, something else created
            // it first and the next number is tried.
            if (fd >= 0 || arc_access(name) != 0) break;
        }
    }
    if (fd < 0) {
        MSGW(MSG_ERROR, "Error(%d) Invalid filename %s\n", errno, name);
        return -1;
    }
    int32_t w;
    do {
        w = NT_write(fd, buf, (uint32_t)len);
    } while (w < 0 && errno == OS_EINTR);
    // A short write counts as a failure as well as -1, since a page file is of use only when
    // whole.
    if (w != len) {
        MSGW(MSG_ERROR, "Write call failed error(%d)\n", errno);
        close_retry(fd);
        return -1;
    }
    close_retry(fd);
    return len;
}

// The file is created when absent; otherwise the page lands behind those already there, with no
// numbered name.
int32_t arc_sv_append_page(const char *path, const void *page, int32_t len)
{
    return arc_sv_write_file(path, page, len, OS_O_APPEND);
}

// Returns the first len bytes of the file in a malloc buffer that the caller frees. A longer file
// is fine, which arc_tcp_dbs_pg_get relies on; a shorter one gives null.
uint8_t *arc_sv_read_file(const char *path, int32_t len)
{
    if (path == nullptr || len <= 0) return nullptr;
    int64_t fd = arc_open(path, OS_O_BINARY | OS_O_RDWR, 0664);
    if (fd < 0) {
        MSGW(MSG_ERROR, "Error(%d) Invalid chunk filename %s\n", errno, path);
        return nullptr;
    }
    uint8_t *buf = (uint8_t *)malloc((size_t)len);
    if (buf == nullptr) {
        MSGW(MSG_ERROR, "Error(%d) Unable to allocate memory(%d)\n", OS_ENOMEM, len);
        close_retry(fd);
        return nullptr;
    }
    int32_t got = 0;
    // A read may deliver less than asked for, so it continues at the offset reached. End of file
    // or a real error stops it, and the length check below decides.
    while (got < len) {
        int32_t r = NT_read(fd, buf + got, (uint32_t)(len - got));
        if (r < 0 && errno == OS_EINTR) continue;
        if (r <= 0) break;
        got += r;
    }
    close_retry(fd);
    if (got != len) {
        MSGW(MSG_ERROR, "Read call failed error(%d)\n", errno);
        free(buf);
        return nullptr;
    }
    return buf;
}

// Names the file from the page's own header, as prefix.chunk_page. Prefix "AC" goes to the control
// page route instead, where success is 0 and not the length written. With flags 0 a page saved
// twice gets a numbered second file.
int32_t arc_save_page(const char *prefix, void *page, int flags)
{
    if (prefix == nullptr || page == nullptr) return -1;
    uint8_t *p = (uint8_t *)page;
    if (strcmp(prefix, "AC") == 0) return arc_save_control_page(p, arc_page_size);
    char path[ARC_PATH];
    int32_t rc = -1;
    if (make_path(path, "%s/%s/%s.%d_%d", arc_config.work_dir, ARC_SAVE_DIR, prefix, pg_chunk(p),
                  pg_pagenum(p)))
        rc = arc_sv_write_file(path, p, arc_page_size, flags);
    if (rc < 0) MSGW(MSG_ERROR, "Failed to save page(%d_%d) in %s", pg_chunk(p), pg_pagenum(p), path);
    return rc;
}

// Opens only the name without a number, so when a page was saved several times under new names
// this is the first copy. Pages with prefix "TP" are read at the default size, whatever
// arc_page_size is at the moment. The caller frees the buffer.
uint8_t *arc_read_saved_page(const char *prefix, int32_t chunk, int32_t pagenum)
{
    char path[ARC_PATH];
    uint8_t *buf = nullptr;
    if (prefix != nullptr &&
        make_path(path, "%s/%s/%s.%d_%d", arc_config.work_dir, ARC_SAVE_DIR, prefix, chunk, pagenum))
        buf = arc_sv_read_file(path, strcmp(prefix, "TP") == 0 ? ARC_PAGE_SIZE_DEFAULT : arc_page_size);
    if (buf == nullptr) MSGW(MSG_ERROR, "Failed to read page(%d_%d) in %s", chunk, pagenum, path);
    return buf;
}

int32_t arc_save_control_page(uint8_t *page, int32_t buflen)
{
    if (page == nullptr || buflen < arc_page_size) return -1;
    uint16_t fl = pg_flags(page);
    if (fl & PG_F_RESERVE) {
        if (fl & PG_F_RUN_FIRST) MSGW(DBG_LOW | DBG_OTHER, "Start of reserve page processing.");
        if (fl & PG_F_RUN_LAST) MSGW(DBG_LOW | DBG_OTHER, "End of reserve page processing.");
        if (arc_session) arc_session->rsv_flags |= 0x3;
    }
    if (arc_session) arc_session->last_cp_flags = fl;
    // A space's control page must go through the scan, which checks the order of the run and may
    // change arc_page_size.
    if (fl & PG_F_CONTROL) return arc_tcp_dbs_pg_save(page, buflen);
    char path[ARC_PATH];
    int32_t rc = -1;
    // The remaining control pages are told apart by their flags alone: flags 6 give "AC.0006", the
    // name arc_trailer_check looks for.
    if (make_path(path, "%s%c%s%c%s.%04X", arc_config.work_dir, '\\', ARC_SAVE_DIR, '\\', "AC", fl))
        rc = arc_sv_write_file(path, page, arc_page_size, 0);
    if (rc < 0) {
        MSGW(MSG_ERROR, "Failed to save page(%d_%d) in %s", pg_chunk(page), pg_pagenum(page), path);
        return -1;
    }
    return 0;
}

int32_t arc_save_unknown_page(const void *page)
{
    char path[ARC_PATH];
    int32_t rc = -1;
    if (make_path(path, "%s/%s/%s", arc_config.work_dir, ARC_SAVE_DIR, "UK"))
        rc = arc_sv_append_page(path, page, arc_page_size);
    if (rc < 0) MSGW(MSG_ERROR, "Failed to save page in %s", path);
    return rc;
}

// Takes the next control page of a storage space: checks it against the run's state, appends it to
// the space's file, then moves the state on. The tables are filled once the last of the first
// pages is in, not at the end of the run.
int32_t arc_tcp_dbs_pg_save(uint8_t *page, int32_t buflen)
{
    MSGW(DBG_MEDIUM | DBG_OTHER, "arc_tcp_dbs_pg_save()");
    if (page == nullptr || buflen < arc_page_size) return -1;
    uint16_t fl = pg_flags(page);

    // Zero means that no run is open, so only a first page may follow. Any other page is kept in
    // the unknown-page file but still fails.
    if (g_cur_space == 0) {
        if (!(fl & PG_F_RUN_FIRST)) {
            arc_save_unknown_page(page);
            MSGW(MSG_WARNING, "Orphaned control page(pg_flags 0x%X) found", fl);
            return -1;
        }
        int32_t number = enter_space(page, buflen);
        if (number < 0) return -1;
        msg_write(MSG_STATUS_FILE, "starting to scan dbspace %d created on %s.", number,
                  arc_time_string((int64_t)(int32_t)ld32(g_slot1_head)));
        msg_write(MSG_STATUS_FILE, "Archive timestamp %#010X.", ld32(g_slot1_head + 4));
    } else if (fl & PG_F_RUN_FIRST) {
        // Another first page is valid only as an announced continuation. It does not enter the
        // space again, so page size, log id and slot 1 head stay those of the opening page.
        if (!g_continued) {
            MSGW(MSG_ERROR, "Invalid archive control page for dbspace %d.", g_cur_space);
            return -1;
        }
        g_continued = 0;
    } else if (!(fl & PG_F_RUN_LAST) || g_continued) {
        MSGW(MSG_ERROR, "Invalid archive control page for dbspace %d.", g_cur_space);
        return -1;
    }

    int32_t space = g_cur_space;
    if (space < 0 || space >= ARC_MAX_DBSPACES) {
        MSGW(MSG_ERROR, "Dbspace number (%d) out of range", space);
        return -1;
    }
    char path[ARC_PATH];
    int32_t rc = -1;
    // The continued flag is masked out so that a group shares one file: 0x4050 and 0x4010 both go
    // to "AC.4010.n", which is also the name arc_tcp_dbs_pg_get builds.
    if (make_path(path, "%s/%s/%s.%04X.%d", arc_config.work_dir, ARC_SAVE_DIR, "AC",
                  (unsigned)(fl & ~PG_F_CONTINUED), space))
        rc = arc_sv_append_page(path, page, arc_page_size);
    if (rc < 0) {
        MSGW(MSG_ERROR, "Failed to save page(%d_%d) in %s", pg_chunk(page), pg_pagenum(page), path);
        return -1;
    }

    // The run ends here. The page size goes back to the default only now, after the last page has
    // been written at the space's own size.
    if (fl & PG_F_RUN_LAST) {
        g_cur_space = 0;
        g_continued = 0;
        if (arc_session) {
            arc_session->cur_dbspace = nullptr;
            arc_session->scan_flags &= ~0x8010;
        }
        arc_page_size = ARC_PAGE_SIZE_DEFAULT;
        arc_free_master_extlist(0);
        mvu_sblob_close(0);
    } else if (fl & PG_F_CONTINUED) {
        g_continued = 1;
    } else if (arc_process_tape_control(space) < 0) {
        MSGW(MSG_ERROR, "Failed to read the tape control pages for dbspace %d", space);
        return -1;
    } else if (dbspace_desc_t *d = arc_dbspace_get(space)) {
        // Done after the tape control pages were processed, because the descriptor is looked up
        // only then.
        memcpy((uint8_t *)d + DBS_LOGID_OFFSET, &g_kept_logid, 4);
    }
    return 0;
}

int32_t arc_tcp_log_id(void) { return g_kept_logid; }

void arc_tcp_log_id_set(int32_t id) { g_kept_logid = id; }

// Forgets an open run without finishing it; arc_page_size and the session's current space keep
// their values.
void arc_tcp_reset(void)
{
    g_cur_space = 0;
    g_continued = 0;
    g_kept_logid = 0x7fffffff;
}

// Returns a space's whole group of first or last control pages in one buffer, which the caller
// frees. A missing file gives null without a message.
uint8_t *arc_tcp_dbs_pg_get(int32_t space, int first)
{
    char path[ARC_PATH];
    if (!make_path(path, "%s%c%s%c%s.%04X.%d", arc_config.work_dir, '\\', ARC_SAVE_DIR, '\\', "AC",
                   first ? 0x4010u : 0x4020u, space))
        return nullptr;
    if (arc_access(path) != 0) return nullptr;
    // The real page size is known only from the header, so a default-size piece is read first.
    uint8_t *buf = arc_sv_read_file(path, ARC_PAGE_SIZE_DEFAULT);
    if (buf == nullptr) {
        MSGW(MSG_ERROR, "Unable to find the archive control page for dbspace %d", space);
        return nullptr;
    }
    int32_t ps = pg_coded_size(buf);
    if (ps == ARC_PAGE_SIZE_DEFAULT && !(pg_flags(buf) & PG_F_CONTINUED)) return buf;
    free(buf);
    // Reads one page more each time until the last one read is not continued. With 8192-byte
    // pages, k = 2 reads 16384 bytes and tests the flags at 8192. A file that ends too early makes
    // the read fail and stops the loop; the 64-bit count keeps k * ps from overflowing.
    for (int64_t k = 1; k * ps <= INT32_MAX; k++) {
        buf = arc_sv_read_file(path, (int32_t)(k * ps));
        if (buf == nullptr) break;
        if (!(pg_flags(buf + (k - 1) * ps) & PG_F_CONTINUED)) return buf;
        free(buf);
    }
    MSGW(DBG_MEDIUM | DBG_OTHER, "Unable to find the archive control page for dbspace %d", space);
    return nullptr;
}

// Looks for the lowest-numbered space whose first pages are saved but whose last page is not,
// which is where an interrupted scan stood. Returns 0 as well when there is none.
int32_t arc_tcp_resume(void)
{
    for (int32_t space = 1; space < ARC_MAX_DBSPACES; space++) {
        char first[ARC_PATH], last[ARC_PATH];
        if (!make_path(first, "%s/%s/%s.%04X.%d", arc_config.work_dir, ARC_SAVE_DIR, "AC", 0x4010u, space) ||
            !make_path(last, "%s/%s/%s.%04X.%d", arc_config.work_dir, ARC_SAVE_DIR, "AC", 0x4020u, space))
            return -1;
        if (arc_access(first) != 0 || arc_access(last) == 0) continue;
        uint8_t *buf = arc_tcp_dbs_pg_get(space, 1);
        if (buf == nullptr) return -1;
        // Has to precede enter_space, which looks for the slot table at the end of a page of the
        // current size.
        arc_page_size = pg_coded_size(buf);
        // The number inside the page must agree with the one in the file name.
        int32_t rc = enter_space(buf, arc_page_size) == space ? 0 : -1;
        free(buf);
        if (rc == 0) msg_write(MSG_STATUS_FILE, "The restarted scan goes on in dbspace %d.", space);
        return rc;
    }
    return 0;
}

// Collects the matching names in a file of their own in the SAVE folder and returns it open for
// reading; the caller closes it. The match is on leading characters only, so numbered copies are
// listed too.
FILE *arc_sv_list_files(const char *prefix)
{
    char save[ARC_PATH], list[ARC_PATH], pattern[ARC_PATH];
    if (prefix == nullptr || !make_path(save, "%s/%s", arc_config.work_dir, ARC_SAVE_DIR) ||
        !make_path(list, "%s/list.%s.%d", save, prefix, ++g_list_seq) ||
        !make_path(pattern, "%s/%s/*", arc_config.work_dir, ARC_SAVE_DIR)) {
        MSGW(MSG_ERROR, "Error(%d) unable to open(%s)", OS_ENAMETOOLONG, prefix ? prefix : "");
        return nullptr;
    }
    FILE *f = arc_fopen(list, "w+");
    if (f == nullptr) {
        MSGW(MSG_ERROR, "Error(%d) unable to open(%s)", errno, list);
        return nullptr;
    }
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE) {
        MSGW(MSG_ERROR, "No files to read in the specified directory (%s)", save);
        fclose(f);
        return nullptr;
    }
    size_t plen = strlen(prefix);
    do {
        if (strncmp(fd.cFileName, prefix, plen) == 0 && !(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            arc_fprintf(f, "%s\n", fd.cFileName);
        else
            MSGW(DBG_MEDIUM | DBG_OTHER, "file %s not accepted", fd.cFileName);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    fclose(f);
    // Opened afresh so that the names are written out and reading starts at the first one.
    f = arc_fopen(list, "r");
    if (f == nullptr) MSGW(MSG_ERROR, "Error(%d) unable to open(%s)", errno, list);
    return f;
}

// Each call uses up one usable name and returns its page for the caller to free. Null means the
// end of the list or a page that could not be read; only the latter is logged.
uint8_t *arc_sv_read_listed_page(FILE *listing)
{
    if (listing == nullptr) return nullptr;
    // Room for 256 characters, the newline and the terminator.
    char name[ARC_PATH + 2];
    while (fgets(name, sizeof name, listing) != nullptr) {
        size_t n = strlen(name);
        if (n == 0 || name[n - 1] != '\n') {
            /* A name longer than any saved file's: skip the rest of the line. */
            int c;
            while ((c = fgetc(listing)) != EOF && c != '\n') {
            }
            MSGW(MSG_ERROR, "Error reading page %s", name);
            continue;
        }
        name[n - 1] = '\0';
        if (name[0] == '\0') continue;
        char path[ARC_PATH];
        uint8_t *buf = nullptr;
        if (make_path(path, "%s/%s/%s", arc_config.work_dir, ARC_SAVE_DIR, name))
            buf = arc_sv_read_file(path, arc_page_size);
        if (buf == nullptr) MSGW(MSG_ERROR, "Error reading page %s", name);
        return buf;
    }
    return nullptr;
}
