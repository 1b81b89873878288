/*
** The restore-point procedure. It runs while the database server is down and
** writes straight into the server's chunks, so it trusts nothing it reads:
** page numbers, page sizes and slot entries are checked before they place a
** write, every file the run needs is opened before its first write, a page
** counts as restored only when a copy of it reached stable storage, and a
** copy that was not written whole fails the run, so that the run's result
** tells the truth. Page numbers, chunk sizes, log areas and chunk offsets
** all count 4 KB units, whatever the page size. Nothing is undone after a
** failure: a rerun of the whole procedure is the remedy, and it is safe
** because every step writes the same bytes again.
*/
#include "kesprit/morvist/arc_restore_point.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_console.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "oslib/nt_filio.h"
#include "oslib/os_const.h"
#include "oslib/os_file.h"
#include "platform/windows.h"

/* Page header fields (little-endian). */
#define PG_NUMBER 0
#define PG_CHUNK 4
#define PG_SLOTS 8
#define PG_FLAGS 10
#define PG_WORD16 16
#define PG_WORD20 20
#define PG_HEADER_BYTES 24

/* The storage unit of chunk offsets and page numbers. */
#define RP_UNIT 4096
/* The most pages (of any size) one run writes: 512 KB of 4 KB pages. */
#define RP_RUN_MAX (RP_RUN_BYTES / RP_UNIT)

#define DBG2 (DBG_MEDIUM | DBG_PAGE)
#define DBG3 (DBG_HIGH | DBG_PAGE)
#define DBG1 (DBG_LOW | DBG_PAGE)

namespace {

/* One copy of the open chunk pair: its handle (-1 when not open), its
** descriptor, the first error (errno) that a seek, write or flush of it
** met since the pair was opened, and the pages only this copy took. */
struct Copy {
    int64_t fd = -1;
    const chunk_desc_t *desc = nullptr;
    int err = 0;
    int32_t only = 0;
};

Copy g_copy[2]; /* 0 the chunk, 1 its mirror */
const char *const k_role[2] = {"primary", "mirror"};
int64_t g_image_fd = -1;
int32_t g_cur_chunk = -1;

/* Pages that both copies took since the pair was opened. */
int32_t g_both;

/* Pages rejected for their chunk number in the current run. */
int32_t g_rejected;

uint16_t ld16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t ld32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
void st16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
void st32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

int32_t format_version(void) { return (int32_t)ld32(arc_zero_page + ARC_ZERO_PAGE_VERSION_OFFSET); }

chunk_desc_t *primary_of(int32_t n) { return n > 0 && n < ARC_MAX_CHUNKS ? arc_chunk_table[n] : nullptr; }
chunk_desc_t *mirror_of(int32_t n) { return n > 0 && n < ARC_MAX_CHUNKS ? arc_mirror_table[n] : nullptr; }

/* The descriptor that speaks for a chunk: the primary, else the mirror. */
const chunk_desc_t *desc_of(int32_t n)
{
    const chunk_desc_t *d = primary_of(n);
    return d != nullptr ? d : mirror_of(n);
}

/* A descriptor's path, always terminated. */
struct DescPath {
    char text[sizeof(((chunk_desc_t *)nullptr)->path) + 1];
    explicit DescPath(const chunk_desc_t *d)
    {
        size_t n = d != nullptr ? strnlen(d->path, sizeof d->path) : 0;
        if (n > 0) memcpy(text, d->path, n);
        text[n] = '\0';
    }
};

/* Page sizes are whole 4 KB units, at most one run. */
bool page_size_ok(int32_t size) { return size >= RP_UNIT && size % RP_UNIT == 0 && size <= RP_RUN_BYTES; }

/* The 4 KB units of one page of the current page size. */
int32_t units_per_page(void) { return arc_page_size / RP_UNIT; }

/* Byte position of 4 KB unit `unit` of a copy: (offset + unit) x 4,096,
** whatever the chunk's page size. -1 when it would not fit. */
int64_t page_position(const chunk_desc_t *copy, int64_t unit)
{
    int64_t at, pos;
    if (copy == nullptr || copy->offset < 0 || unit < 0) return -1;
    if (__builtin_add_overflow(copy->offset, unit, &at) || __builtin_mul_overflow(at, (int64_t)RP_UNIT, &pos))
        return -1;
    return pos;
}

/* The system's text for an error number. */
const char *error_text(int err)
{
    const char *t = strerror(err);
    return t != nullptr ? t : "unknown error";
}

/* A buffer of RP_BUFFER_ALLOC bytes and its first 4,096-byte boundary. */
struct IoBuffer {
    std::unique_ptr<uint8_t, decltype(&free)> block{nullptr, &free};
    uint8_t *data = nullptr;
    bool make()
    {
        block.reset(static_cast<uint8_t *>(malloc(RP_BUFFER_ALLOC)));
        if (!block) return false;
        uintptr_t a = (uintptr_t)block.get();
        data = block.get() + ((4096 - a % 4096) % 4096);
        return true;
    }
};

int close_fd(int64_t *fd)
{
    int rc = 0;
    if (*fd >= 0) {
        while ((rc = NT_close(*fd)) != 0 && errno == OS_EINTR) {
        }
    }
    *fd = -1;
    return rc;
}

/* Opens path with flags, repeating interrupted opens: the handle, or -1 with
** errno. */
int64_t open_retry(const char *path, int flags, int mode)
{
    int64_t fd;
    do {
        fd = arc_open(path, flags, mode);
    } while (fd < 0 && errno == OS_EINTR);
    return fd;
}

/* Reads up to count bytes, repeating short and interrupted reads: the count
** read (short only at the end of the file), or -1 with errno. */
int32_t read_full(int64_t fd, uint8_t *buf, int32_t count)
{
    int32_t got = 0;
    while (got < count) {
        int32_t n = NT_read(fd, buf + got, (uint32_t)(count - got));
        if (n < 0 && errno == OS_EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += n;
    }
    return got;
}

/* Writes len bytes of buf at pos of fd, as positioned writes (no seek of
** its own: the page's position travels with each write). The failure is
** reported with the chunk and page it was for; 0, or the errno of the
** failure. */
int write_at(int64_t fd, int64_t pos, const uint8_t *buf, int32_t len, int32_t chunk, int32_t page)
{
    if (pos < 0) {
        MSGW(MSG_ERROR, "lseek(%lld) error: %d", (long long)pos, OS_EINVAL);
        return OS_EINVAL;
    }
    int32_t done = 0;
    while (done < len) {
        OVERLAPPED ov{};
        const uint64_t at = (uint64_t)pos + (uint64_t)done;
        ov.Offset = (DWORD)at;
        ov.OffsetHigh = (DWORD)(at >> 32);
        uint32_t n = 0;
        errno = 0;
        int rc = NT_write_overlapped(fd, buf + done, (uint32_t)(len - done), &n, &ov);
        if (rc != 0 && errno == OS_EINTR) continue;
        if (rc != 0 || n == 0) {
            /* A failure the OS layer has no errno for still is one. */
            int err = rc == 0 ? OS_ENOSPC : errno != 0 ? errno : OS_EIO;
            MSGW(MSG_ERROR, "write(%d) error: %d chunk %d page %d", (int)len, err, (int)chunk, (int)page);
            return err;
        }
        done += (int32_t)n;
    }
    return 0;
}

/* Keeps the first failure of a copy. */
void copy_failed(Copy &c, int err)
{
    if (c.err == 0) c.err = err != 0 ? err : OS_EIO;
}

/* Writes count pages (current page size, numbered first, first + units,
** ...) into copy i when it is open. A run the copy refuses is tried page by
** page, so that it takes every page it can. Marks bit 1 << i in took[j] for
** each page j it took. */
void write_copy(int i, const uint8_t *pages, int32_t chunk, int32_t first, int32_t count, uint8_t *took)
{
    Copy &c = g_copy[i];
    if (c.fd < 0) return;
    const uint8_t bit = (uint8_t)(1u << i);
    const int32_t units = units_per_page();
    if (i == 0) msg_write(DBG3, "Write page %d_%d count %d.", (int)chunk, (int)first, (int)count);
    else msg_write(DBG3, "Write mirror page %d_%d count %d.", (int)chunk, (int)first, (int)count);
    int err = write_at(c.fd, page_position(c.desc, first), pages, count * arc_page_size, chunk, first);
    if (err == 0) {
        for (int32_t j = 0; j < count; j++) took[j] |= bit;
        return;
    }
    copy_failed(c, err);
    if (count == 1) return;
    for (int32_t j = 0; j < count; j++) {
        int32_t page = first + j * units;
        if (write_at(c.fd, page_position(c.desc, page), pages + (size_t)j * arc_page_size, arc_page_size, chunk,
                     page) == 0)
            took[j] |= bit;
    }
}

/* Writes a run of count consecutive pages (at most one run) into every open
** copy. A page counts as restored when a copy took it; one that no copy took
** counts as not restored and sets *failed. */
void write_run(const uint8_t *pages, int32_t chunk, int32_t first, int32_t count, int32_t *restored,
               int32_t *not_restored, int *failed)
{
    if (count <= 0) return;
    uint8_t took[RP_RUN_MAX] = {0};
    if (count > RP_RUN_MAX) count = RP_RUN_MAX; /* never: runs come from one buffer */
    write_copy(0, pages, chunk, first, count, took);
    write_copy(1, pages, chunk, first, count, took);
    for (int32_t j = 0; j < count; j++) {
        if (took[j] == 3) g_both++;
        else if (took[j] == 1) g_copy[0].only++;
        else if (took[j] == 2) g_copy[1].only++;
        if (took[j] != 0) {
            (*restored)++;
        } else {
            (*not_restored)++;
            *failed = 1;
        }
    }
}

/* Flushes the open copies to stable storage. Returns the number of pages
** whose every written copy failed to flush (they were not saved). */
int32_t flush_pair(void)
{
    bool lost_copy[2] = {false, false};
    for (int i = 0; i < 2; i++) {
        Copy &c = g_copy[i];
        if (c.fd < 0) continue;
        int rc;
        while ((rc = NT_fsync(c.fd)) != 0 && errno == OS_EINTR) {
        }
        if (rc != 0) {
            int err = errno;
            DescPath p(c.desc);
            MSGW(MSG_ERROR, "Unable to flush chunk %d %s error %d", c.desc != nullptr ? (int)c.desc->chknum : -1,
                 p.text, err);
            copy_failed(c, err);
            lost_copy[i] = true;
        }
    }
    int32_t lost = 0;
    if (lost_copy[0]) lost += g_copy[0].only;
    if (lost_copy[1]) lost += g_copy[1].only;
    if (lost_copy[0] && lost_copy[1]) lost += g_both;
    g_copy[0].only = g_copy[1].only = g_both = 0;
    return lost;
}

/* Reports every copy of the open pair that a seek, write, flush or open
** failed, on standard output and in the message log: 0 when none did, else
** -1. */
int report_copy_failures(int32_t chunk)
{
    int rc = 0;
    for (int i = 0; i < 2; i++) {
        const Copy &c = g_copy[i];
        if (c.err == 0) continue;
        DescPath p(c.desc);
        char text[600];
        snprintf(text, sizeof text, "Unable to write chunk %d %s %s: error %d, %s", (int)chunk, k_role[i], p.text,
                 c.err, error_text(c.err));
        MSGW(MSG_ERROR, "%s", text);
        arc_fprintf(stdout, "%s\n", text);
        rc = -1;
    }
    return rc;
}

/* Steps of one page before its write: 0 to write it, -1 rejected (another
** chunk), -2 out of its chunk. */
int prepare_page(uint8_t *page)
{
    int32_t pchunk = (int16_t)ld16(page + PG_CHUNK);
    if (pchunk != g_cur_chunk) {
        MSGW(MSG_ERROR, "Invalid page found for chunk %d <> %d", (int)g_cur_chunk, (int)pchunk);
        return -1;
    }
    int32_t pnum = (int32_t)ld32(page + PG_NUMBER);
    if (Check_Restore_Pages(page, g_cur_chunk, 1) != 0) return -2;
    if (g_cur_chunk == 1 && (pnum == 2 || pnum == 3)) Convert_Reserve_Slots(page);
    return 0;
}

/* The chunk that restore index idx goes back to (index 0: the reserve pages,
** to chunk 1): its copies and the descriptor that speaks for it. False when
** the index is passed over (no descriptor, or a storage space the procedure
** keeps off). */
bool restore_target(int32_t idx, chunk_desc_t **prim, chunk_desc_t **mirr, const chunk_desc_t **d)
{
    const int32_t n = idx == 0 ? 1 : idx;
    *prim = primary_of(n);
    *mirr = mirror_of(n);
    *d = *prim != nullptr ? *prim : *mirr;
    if (*d == nullptr) return false;
    const dbspace_desc_t *space = arc_dbspace_get((*d)->dbsnum);
    return space == nullptr || (space->flags & RP_DBS_SKIP_FLAGS) == 0;
}

/* The file that restore index idx reads: reserved_pages, or chunk.<n>. */
void image_path(const char *dir, int32_t idx, char *path, size_t size)
{
    if (idx == 0) snprintf(path, size, "%s%c%s", dir, '\\', RP_RESERVED_PAGES);
    else snprintf(path, size, "%s%c%s.%d", dir, '\\', RP_CHUNK_FILE, (int)idx);
}

/* A refusal of the check before the first write: on standard output and in
** the message log. */
void refuse(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void refuse(const char *fmt, ...)
{
    char text[800];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    MSGW(MSG_ERROR, "%s", text);
    arc_fprintf(stdout, "%s\n", text);
}

} // namespace

int32_t rp_current_chunk(void) { return g_cur_chunk; }

void Close_Restore_Files(void)
{
    for (Copy &c : g_copy) {
        close_fd(&c.fd);
        c = Copy();
    }
    close_fd(&g_image_fd);
    g_cur_chunk = -1;
    g_both = 0;
}

int Open_Chunk_Pair(chunk_desc_t *chunk, chunk_desc_t *mirror)
{
    chunk_desc_t *descs[2] = {chunk, mirror};
    for (int i = 0; i < 2; i++) {
        Copy &c = g_copy[i];
        close_fd(&c.fd);
        c = Copy();
        c.desc = descs[i];
        if (c.desc == nullptr) continue;
        DescPath p(c.desc);
        c.fd = open_retry(p.text, OS_O_RDWR, 0660);
        if (c.fd >= 0) continue;
        /* A copy that cannot be opened is a copy that was not written. */
        int err = errno != 0 ? errno : OS_EIO;
        copy_failed(c, err);
        if (err == OS_ENOENT) MSGW(MSG_ERROR, "Error(%d) Invalid chunk filename %s\n", err, p.text);
        else MSGW(MSG_ERROR, "Error(%d) Unable to open chunk file %s: %s\n", err, p.text, error_text(err));
    }
    g_both = 0;
    g_cur_chunk = chunk != nullptr ? chunk->chknum : mirror != nullptr ? mirror->chknum : -1;
    return g_copy[0].fd < 0 && g_copy[1].fd < 0 ? -1 : 0;
}

void Convert_Page_Header(uint8_t *pages, int32_t chunk, int32_t first_page, int32_t count)
{
    int32_t room = arc_page_size;
    for (int32_t i = 0; i < count; i++) {
        uint8_t *pg = pages + (size_t)i * room;
        uint32_t c = (uint32_t)chunk;
        st32(pg + PG_NUMBER, (c << 20) + (uint32_t)first_page + (uint32_t)i);
        /* The page's own size code (4,096 + 2,048 x code) places its
        ** timestamp only when it names the page size the chunk is restored
        ** in; any other code (larger than the page, or a smaller size that
        ** would take four bytes from the middle of the page) is refused and
        ** the timestamp comes from the page's last four bytes. */
        arc_pg_size_code_ok(pg, room, MSG_WARNING, "chunk's", chunk, first_page + i);
        st32(pg + 4, ld32(pg + room - 4));
        uint16_t flags = ld16(pg + PG_FLAGS);
        st16(pg + PG_FLAGS, (uint16_t)(flags & ~0x800u));
        uint32_t w16 = ld32(pg + PG_WORD16);
        if (flags & 0x8) {
            if (w16 != 0) st32(pg + PG_WORD16, (c << 20) + w16);
        } else if (flags & 0x1000) {
            uint32_t k = 1;
            int32_t p = first_page + i;
            if (w16 != 0 && p >= 6 && p <= 9) {
                uint32_t w20 = ld32(pg + PG_WORD20);
                k = w20 >> 16;
                st32(pg + PG_WORD20, w20 & 0xffffu);
            }
            if (w16 != 0) st32(pg + PG_WORD16, (k << 20) + w16);
        }
    }
}

int Check_Restore_Pages(uint8_t *pages, int32_t chunk, int32_t count)
{
    const chunk_desc_t *d = desc_of(chunk);
    const int32_t units = units_per_page();
    int rc = 0;
    for (int32_t i = 0; i < count; i++) {
        uint8_t *pg = pages + (size_t)i * arc_page_size;
        int32_t pnum = (int32_t)ld32(pg + PG_NUMBER);
        /* Page numbers and the chunk's size count 4 KB units: a page must lie
        ** wholly inside its chunk, or it would land in whatever follows. */
        if (d == nullptr || pnum < 0 || (int64_t)pnum + units > (int64_t)d->size) {
            MSGW(MSG_ERROR, "BAD PAGE in chunk %d page(%d_%d)\n", (int)chunk, (int)(int16_t)ld16(pg + PG_CHUNK),
                 (int)pnum);
            rc = -1;
            continue;
        }
        if (format_version() <= 12) Convert_Page_Header(pg, chunk, pnum, 1);
    }
    return rc;
}

void Convert_Reserve_Slots(uint8_t *page)
{
    const int32_t size = arc_page_size;
    const int32_t version = format_version();
    int32_t slots = ld16(page + PG_SLOTS) & 0x7ff;
    for (int32_t s = 2; s <= slots; s++) {
        int32_t entry = size - 4 - 4 * s;
        if (entry < PG_HEADER_BYTES) break; /* the slot table cannot reach into the header */
        int32_t off = ld16(page + entry); /* unsigned: records lie up to 64 KB into a page */
        int32_t len = ld16(page + entry + 2) & 0x3fff;
        if (s == slots && len == 8) continue; /* the page's trailing slot, no log-file entry */
        int32_t id_at, last_at, need;
        if (version < 8 && len == 32) {
            id_at = 16, last_at = 28, need = 32;
        } else if (len == 28) {
            id_at = 12, last_at = 24, need = 28;
        } else {
            id_at = 12, last_at = 28, need = 32;
        }
        /* Only a record that holds every field cleared, inside the page and
        ** past its header. */
        if (off < PG_HEADER_BYTES || len < need || off + need > size) continue;
        uint8_t *rec = page + off;
        if ((int32_t)ld32(rec + id_at) == arc_checkpoint.kept_logid) continue;
        st16(rec + 2, 0);
        st32(rec + id_at, 0);
        st32(rec + last_at, 0);
    }
}

int Write_Restore_Page(chunk_desc_t *, chunk_desc_t *, uint8_t *page, int32_t *restored, int32_t *not_restored)
{
    /* The number as read: an older header replaces it. */
    int32_t pnum = (int32_t)ld32(page + PG_NUMBER);
    int rc = prepare_page(page);
    if (rc == -1) {
        g_rejected++;
        return -1;
    }
    if (rc == -2) {
        (*not_restored)++;
        return -1;
    }
    int failed = 0;
    write_run(page, g_cur_chunk, pnum, 1, restored, not_restored, &failed);
    return failed ? -1 : 0;
}

int Restore_Buffer_Pages(chunk_desc_t *, chunk_desc_t *, uint8_t *buf, int32_t npages, uint8_t *next, int32_t *io,
                         int32_t *restored, int32_t *not_restored)
{
    int failed = 0;
    const int32_t units = units_per_page();
    /* Pages that follow each other in the chunk go out in one write. */
    int32_t run_first = 0, run_count = 0;
    uint8_t *run_start = nullptr;
    for (int32_t i = 0; i < npages; i++) {
        uint8_t *pg = buf + (size_t)i * arc_page_size;
        int32_t pnum = (int32_t)ld32(pg + PG_NUMBER);
        int rc = prepare_page(pg);
        if (rc == 0 && run_count > 0 && (int64_t)pnum == (int64_t)run_first + (int64_t)run_count * units) {
            run_count++;
            continue;
        }
        write_run(run_start, g_cur_chunk, run_first, run_count, restored, not_restored, &failed);
        run_count = 0;
        if (rc == 0) {
            run_start = pg, run_first = pnum, run_count = 1;
        } else {
            failed = 1;
            if (rc == -1) g_rejected++;
            else (*not_restored)++;
        }
    }
    write_run(run_start, g_cur_chunk, run_first, run_count, restored, not_restored, &failed);

    int32_t n = read_full(g_image_fd, next, *io);
    *io = n;
    return failed || n < 0 ? -1 : 0;
}

int Write_Zero_Pages(uint8_t *buf, int32_t chunk, int32_t first_page, int32_t count)
{
    if (count <= 0) return 0;
    if (desc_of(chunk) == nullptr || count > RP_RUN_MAX) return -1;
    int attempted = 0, ok = 0;
    for (int i = 0; i < 2; i++) {
        Copy &c = g_copy[i];
        if (c.fd < 0 || c.desc == nullptr) continue;
        attempted++;
        int err = write_at(c.fd, page_position(c.desc, first_page), buf, count * RP_UNIT, chunk, first_page);
        if (err == 0) ok++;
        else copy_failed(c, err);
    }
    return attempted > 0 && ok == 0 ? -1 : 0;
}

/* Whether 4 KB units [first, first + size) lie inside chunk: 0, or -1 with
** the error line (and, when shown, on standard output). */
int log_area_check(int32_t chunk, int32_t first, int32_t size, bool show)
{
    const chunk_desc_t *d = desc_of(chunk);
    if (d != nullptr && first >= 0 && size >= 0 && (int64_t)first + size <= (int64_t)d->size) return 0;
    char text[200];
    snprintf(text, sizeof text, "Log pages %d to %d lie outside chunk %d of %d pages", (int)first,
             (int)((int64_t)first + size - 1), (int)chunk, d != nullptr ? (int)d->size : 0);
    MSGW(MSG_ERROR, "%s", text);
    if (show) arc_fprintf(stdout, "%s\n", text);
    return -1;
}

/* Zeroes 4 KB units [first, first + size) of chunk's open copies, in runs of
** 512 KB. 0; -1 (reported) when the log does not lie inside its chunk; -2
** when a copy was not written whole or did not reach stable storage
** (reported with its file and error). */
static int clear_log(uint8_t *zeros, int32_t chunk, int32_t first, int32_t size)
{
    if (log_area_check(chunk, first, size, false) != 0) return -1;
    for (int32_t done = 0; done < size;) {
        int32_t n = size - done < RP_RUN_MAX ? size - done : RP_RUN_MAX;
        Write_Zero_Pages(zeros, chunk, first + done, n);
        done += n;
    }
    flush_pair();
    return report_copy_failures(chunk) != 0 ? -2 : 0;
}

int Clear_Recovery_logs(void)
{
    msg_write(DBG2, "Start Clear_Recovery_logs()");
    IoBuffer zeros;
    if (!zeros.make()) {
        MSGW(MSG_ERROR, "Error(%d) allocating memory", OS_ENOMEM);
        return -1;
    }
    memset(zeros.data, 0, RP_RUN_BYTES);

    /* -1 stops the procedure; a copy that was not written (-2) does not:
    ** the other copies and the page restore go on, and the run fails at
    ** its end. */
    int rc = 0;
    auto worst = [&rc](int r) {
        if (r == -1 || (r == -2 && rc == 0)) rc = r;
    };
    const int32_t plog = arc_checkpoint.plog_chunk;
    if (desc_of(plog) == nullptr || Open_Chunk_Pair(primary_of(plog), mirror_of(plog)) != 0) {
        MSGW(MSG_ERROR, "Unable to open physical log %d.", (int)plog);
        Close_Restore_Files();
        return -1;
    }
    int r = clear_log(zeros.data, plog, arc_checkpoint.plog_page, arc_checkpoint.plog_size);
    worst(r);
    Close_Restore_Files();
    if (r == 0) msg_write(MSG_STATUS, "Physical log cleared");

    for (int32_t slot = 0; slot < ARC_MAX_LOGFILES; slot++) {
        const logfile_t *l = arc_logfile_table[slot];
        if (l == nullptr) continue;
        if (desc_of(l->chunk) == nullptr || Open_Chunk_Pair(primary_of(l->chunk), mirror_of(l->chunk)) != 0) {
            MSGW(MSG_ERROR, "Unable to open logical log %d.", (int)l->number);
            Close_Restore_Files();
            rc = -1;
            break;
        }
        r = clear_log(zeros.data, l->chunk, l->fpage, l->size);
        worst(r);
        if (r == 0) msg_write(MSG_STATUS, "Logical log %d cleared", (int)l->number);
        Close_Restore_Files();
    }
    msg_write(DBG2, "End Clear_Recovery_logs()");
    return rc;
}

/* Opens path for reading (writable: for reading and writing) and closes it
** again, refusing the run when it cannot be opened. Each path is tried once
** per mode. 0 or -1. */
static int check_open(const char *path, bool writable, int32_t chunk, std::set<std::string> &tried)
{
    std::string key = (writable ? "w:" : "r:") + std::string(path);
    if (!tried.insert(key).second) return 0;
    int64_t fd = open_retry(path, writable ? OS_O_RDWR : (OS_O_RDONLY | OS_O_BINARY), 0660);
    if (fd >= 0) {
        close_fd(&fd);
        return 0;
    }
    int err = errno != 0 ? errno : OS_EIO;
    if (writable)
        refuse("Unable to open %s of chunk %d for writing: error %d, %s", path, (int)chunk, err, error_text(err));
    else
        refuse("Unable to open %s for reading: error %d, %s", path, err, error_text(err));
    /* Reported once: a later use of the same path fails as well. */
    return -1;
}

/* Both copies of chunk, for writing. */
static int check_chunk_copies(int32_t chunk, std::set<std::string> &tried)
{
    int rc = 0;
    for (const chunk_desc_t *d : {primary_of(chunk), mirror_of(chunk)}) {
        if (d == nullptr) continue;
        DescPath p(d);
        if (check_open(p.text, true, chunk, tried) != 0) rc = -1;
    }
    return rc;
}

int Check_Restore_Files(const char *dir)
{
    msg_write(DBG2, "Start Check_Restore_Files(%s)", dir);
    std::set<std::string> tried;
    int rc = 0;

    /* The logs, as log clearing will open and write them. */
    const int32_t plog = arc_checkpoint.plog_chunk;
    if (desc_of(plog) == nullptr) {
        refuse("Unable to open physical log %d.", (int)plog);
        rc = -1;
    } else {
        if (log_area_check(plog, arc_checkpoint.plog_page, arc_checkpoint.plog_size, true) != 0) rc = -1;
        if (check_chunk_copies(plog, tried) != 0) rc = -1;
    }
    for (int32_t slot = 0; slot < ARC_MAX_LOGFILES; slot++) {
        const logfile_t *l = arc_logfile_table[slot];
        if (l == nullptr) continue;
        if (desc_of(l->chunk) == nullptr) {
            refuse("Unable to open logical log %d.", (int)l->number);
            rc = -1;
            continue;
        }
        if (log_area_check(l->chunk, l->fpage, l->size, true) != 0) rc = -1;
        if (check_chunk_copies(l->chunk, tried) != 0) rc = -1;
    }

    /* The chunks, as the page restore will read their files and write them. */
    for (int32_t idx = 0; idx < ARC_MAX_CHUNKS; idx++) {
        chunk_desc_t *prim, *mirr;
        const chunk_desc_t *d;
        if (!restore_target(idx, &prim, &mirr, &d)) continue;
        const int32_t n = idx == 0 ? 1 : idx;
        if (!page_size_ok(d->pagesize)) {
            refuse("Invalid page size %d of chunk %d", (int)d->pagesize, (int)n);
            rc = -1;
        }
        char path[512];
        image_path(dir, idx, path, sizeof path);
        if (check_open(path, false, n, tried) != 0) rc = -1;
        if (check_chunk_copies(n, tried) != 0) rc = -1;
    }
    msg_write(DBG2, "End Check_Restore_Files(rc=%d)", rc);
    return rc;
}

int Process_Reserve_Pages(const char *dir)
{
    msg_write(DBG2, "Start Process_Reserve_Pages(%s)", dir);
    char path[512];
    snprintf(path, sizeof path, "%s%c%s", dir, '\\', RP_RESERVED_PAGES);
    int64_t fd = arc_open(path, OS_O_RDONLY | OS_O_BINARY, 0);
    if (fd < 0) {
        MSGW(MSG_ERROR, "Unable to open %s error %d", path, errno);
        return -1;
    }
    static uint8_t page[RP_RESERVE_PAGE];
    int32_t rc1 = read_full(fd, page, RP_RESERVE_PAGE);
    if (rc1 != RP_RESERVE_PAGE || !(ld16(page + PG_CHUNK) == 1 || ld32(page + PG_NUMBER) == 0)) {
        MSGW(MSG_ERROR, "Bad format in %s (%s)", path, "Page Zero not found");
        close_fd(&fd);
        return -1;
    }
    int rc2 = 0;
    while (rc1 == RP_RESERVE_PAGE) {
        msg_write(DBG3, "Processing reserve page %d_%d page number.", (int)(int16_t)ld16(page + PG_CHUNK),
                  (int)(int32_t)ld32(page + PG_NUMBER));
        rc2 = arc_reserve_page(page, RP_RESERVE_PAGE);
        if (rc2 != 0) break;
        rc1 = read_full(fd, page, RP_RESERVE_PAGE);
    }
    if (rc1 < 0) MSGW(MSG_ERROR, "Reading %s failed error(%d)\n", path, errno);
    else if (rc1 > 0 && rc1 < RP_RESERVE_PAGE) MSGW(MSG_ERROR, "Partial reserve page found %d bytes\n", (int)rc1);
    else if (rc2 != 0) MSGW(MSG_ERROR, "Unable to process reserve page\n");
    /* A file cut at a page boundary inside a continued table would read as
    ** a shorter table: every continuation page announced must be there. */
    else if (arc_reserve_continuations_check() != 0) rc2 = -1;

    if (debug_level() != 0) {
        msg_write(DBG1, "===============CHUNKS==================");
        for (int32_t n = 1; n <= 32765; n++)
            if (arc_chunk_table[n] != nullptr) msg_list_chunk(arc_chunk_table[n]);
        msg_write(DBG1, "===============LOG FILES==================");
        for (int32_t n = 1; n <= 32766; n++)
            if (arc_logfile_table[n] != nullptr) msg_list_logfile(arc_logfile_table[n]);
    }
    close_fd(&fd);
    msg_write(DBG2, "Done Process_Reserve_Pages(rc1=%d, rc2=%d)", (int)rc1, rc2);
    return rc1 == 0 && rc2 == 0 ? 0 : -1;
}

int Restore_Pages(const char *dir)
{
    const bool cleanup = (arc_flags & ARC_F_CLEANUP) != 0;
    const bool show = (arc_flags & (ARC_F_STATUS | ARC_F_VERBOSE)) == (ARC_F_STATUS | ARC_F_VERBOSE);
    msg_write(DBG2, "Start Restore_Pages(%s)", dir);
    IoBuffer a, b;
    if (!a.make() || !b.make()) {
        MSGW(MSG_ERROR, "Error(%d) allocating memory", OS_ENOMEM);
        return -1;
    }
    int32_t restored = 0, not_restored = 0;
    bool stopped = false, read_failed = false, lost = false, copies_failed = false;
    bool chunk1_line_ended = false;
    g_rejected = 0;

    for (int32_t idx = 0; idx < ARC_MAX_CHUNKS && !stopped; idx++) {
        const int32_t n = idx == 0 ? 1 : idx;
        chunk_desc_t *prim, *mirr;
        const chunk_desc_t *d;
        if (!restore_target(idx, &prim, &mirr, &d)) continue;
        char path[512];
        image_path(dir, idx, path, sizeof path);

        /* Chunk 1's line, begun for its reserve pages, ends after its own
        ** file, unless a failure of the reserve pages ended it already. */
        if (!cleanup && show && (idx != 1 || chunk1_line_ended)) arc_fprintf(stdout, "Restoring chunk %d ", (int)n);
        arc_page_size = d->pagesize;
        msg_write(DBG2, "Processing Chunk %d", (int)n);

        if (cleanup) {
            int rc;
            while ((rc = NT_unlink(path)) != 0 && errno == OS_EINTR) {
            }
            if (rc != 0) {
                arc_fprintf(stderr, "\n\nUnable to removed file %s error %d\n", path, errno);
                stopped = true;
            }
            continue;
        }

        if (!page_size_ok(d->pagesize)) {
            arc_fprintf(stderr, "\n\nInvalid page size %d of chunk %d.\n", (int)d->pagesize, (int)n);
            stopped = true;
            break;
        }
        const int32_t run = RP_RUN_BYTES / arc_page_size * arc_page_size;
        g_image_fd = open_retry(path, OS_O_RDONLY | OS_O_BINARY, 0);
        if (g_image_fd < 0) {
            arc_fprintf(stderr, "\n\nUnable to open %s error %d.\n", path, errno);
            stopped = true;
            break;
        }
        if (Open_Chunk_Pair(prim, mirr) != 0) {
            DescPath p(d);
            arc_fprintf(stderr, "\n\nUnable to open chunk %d %s.\n", (int)n, p.text);
            stopped = true;
            break;
        }
        uint8_t *cur = a.data, *next = b.data;
        int32_t got = read_full(g_image_fd, cur, arc_page_size);
        while (got >= arc_page_size) {
            int32_t io = run;
            Restore_Buffer_Pages(prim, mirr, cur, got / arc_page_size, next, &io, &restored, &not_restored);
            got = io;
            uint8_t *t = cur;
            cur = next;
            next = t;
        }
        int32_t gone = flush_pair();
        if (gone > 0) {
            /* Written, but never saved: the copies that held them failed. */
            restored -= gone;
            not_restored += gone;
            lost = true;
        }
        /* A copy that was not written whole fails the run, even when the
        ** other copy took every page: the two would differ. The other
        ** copies and chunks are still written, so that a rerun finds as
        ** much done as possible. */
        bool copy_failed_here = g_copy[0].err != 0 || g_copy[1].err != 0;
        if (show && (idx != 0 || copy_failed_here))
            arc_fprintf(stdout, copy_failed_here || gone > 0 ? "Incomplete.\n" : "Complete.\n");
        if (copy_failed_here) {
            if (idx == 0) chunk1_line_ended = true;
            report_copy_failures(n);
            copies_failed = true;
        }
        if (got < 0) {
            MSGW(MSG_ERROR, "Reading chunk before image file %s failed error(%d)\n", path, errno);
            read_failed = true;
        }
        Close_Restore_Files();
    }
    Close_Restore_Files();

    if (!cleanup && !stopped) {
        msg_write(MSG_STATUS, "Pages Restored:\t\t %d", (int)restored);
        if (not_restored != 0) msg_write(MSG_STATUS, "Pages not restored:\t\t %d", (int)not_restored);
    }
    return stopped || read_failed || lost || copies_failed || not_restored != 0 || g_rejected != 0 ? -1 : 0;
}

int Restore_Point(void)
{
    const char *dir = arc_config.restore_point_dir;
    const bool cleanup = (arc_flags & ARC_F_CLEANUP) != 0;
    /* Without a directory every name below would start at the root of the
    ** file system; nothing is read, cleared or removed. */
    if (dir[0] == '\0') {
        const char *config = arc_server_config_path();
        const char *problem = arc_server_config_problem();
        if (problem[0] != '\0') arc_fprintf(stdout, "\n%s", problem);
        arc_fprintf(stdout,
                    "\nNo restore point directory is known: the server configuration file %s is "
                    "missing, or its RESTORE_POINT_DIR or SERVERNUM cannot be used.\n",
                    config != nullptr ? config : "(path too long)");
        return -1;
    }
    char text[512];
    snprintf(text, sizeof text,
             cleanup ? "\n\nRestore Point files in directory %s about to be removed.\n"
                     : "\n\nRestoring QVX server from %s\n",
             dir);
    int yes = confirm_proceed(text);
    fflush(stdout);
    if (!yes) {
        arc_fprintf(stdout, "%s",
                    cleanup ? "\n\n** Restore Point Cleanup Aborted **\n" : "\n\n** Restore Point Aborted **\n");
        return 0;
    }
    if (Process_Reserve_Pages(dir) != 0) {
        arc_fprintf(stdout, "Failed to process the reserve pages\n");
        return -1;
    }
    /* Everything the restore will open is opened first: a restore point that
    ** cannot be restored whole is refused before anything is written. */
    if (!cleanup && Check_Restore_Files(dir) != 0) {
        arc_fprintf(stdout, "Failed to check the restore point; nothing was written.\n");
        return -1;
    }
    /* A log whose copy could not be written is a failure of the run, but
    ** the pages are restored all the same: a rerun then finds them done. */
    int logs = cleanup ? 0 : Clear_Recovery_logs();
    if (logs == -1) {
        arc_fprintf(stdout, "Failed to clear the recovery logs.\n");
        return -1;
    }
    int rc = 0;
    if (Restore_Pages(dir) != 0) {
        arc_fprintf(stdout, "Failed to restore QVX with restore point.\n");
        rc = -1;
    }
    if (logs != 0) {
        arc_fprintf(stdout, "Failed to clear the recovery logs.\n");
        rc = -1;
    }
    return rc;
}
