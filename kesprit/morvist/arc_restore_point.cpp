/*
** The restore-point procedure. It runs while the database server is down and
** writes straight into the server's chunks, so it trusts nothing it reads:
** page numbers, page sizes and slot entries are checked before they place a
** write, a page counts as restored only when a copy of it reached stable
** storage, and every failure is counted so that the run's result tells the
** truth. Nothing is undone after a failure: a rerun of the whole procedure
** is the remedy, and it is safe because every step writes the same bytes
** again.
*/
#include "kesprit/morvist/arc_restore_point.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_console.h"
#include "oslib/nt_filio.h"
#include "oslib/os_const.h"
#include "oslib/os_file.h"

/* Page header fields (little-endian). */
#define PG_NUMBER 0
#define PG_CHUNK 4
#define PG_SLOTS 8
#define PG_FLAGS 10
#define PG_WORD16 16
#define PG_WORD20 20
#define PG_HEADER_BYTES 24

/* Smallest page size whose header and trailer a page can hold. */
#define RP_MIN_PAGE_SIZE 1024
/* The storage unit of chunk offsets. */
#define RP_OFFSET_UNIT 4096

#define DBG2 (DBG_MEDIUM | DBG_PAGE)
#define DBG3 (DBG_HIGH | DBG_PAGE)
#define DBG1 (DBG_LOW | DBG_PAGE)

namespace {

/* The open chunk pair and before-image file; -1 when not open. */
int64_t g_chunk_fd = -1;
int64_t g_mirror_fd = -1;
int64_t g_image_fd = -1;
int32_t g_cur_chunk = -1;
const chunk_desc_t *g_chunk_desc;
const chunk_desc_t *g_mirror_desc;

/* Pages written to the open pair since it was opened, by the copies that
** took them; a failed flush takes back what only that copy held. */
int32_t g_only_chunk, g_only_mirror, g_both;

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

bool page_size_ok(int32_t size) { return size >= RP_MIN_PAGE_SIZE && size <= RP_RUN_BYTES; }

/* Byte position of page in a copy: offset units of 4,096 bytes, then pages
** of the chunk's own size. -1 when it would not fit. */
int64_t page_position(const chunk_desc_t *copy, int64_t page, int32_t page_size)
{
    int64_t base, rel, pos;
    if (copy->offset < 0 || page < 0) return -1;
    if (__builtin_mul_overflow(copy->offset, (int64_t)RP_OFFSET_UNIT, &base) ||
        __builtin_mul_overflow(page, (int64_t)page_size, &rel) || __builtin_add_overflow(base, rel, &pos))
        return -1;
    return pos;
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

/* Writes len bytes of buf at pos of fd. The failure is reported with the
** chunk and page it was for; 0 or -1. */
int write_at(int64_t fd, int64_t pos, const uint8_t *buf, int32_t len, int32_t chunk, int32_t page)
{
    int64_t at = -1;
    if (pos >= 0) {
        do {
            at = NT_lseek(fd, pos, OS_SEEK_SET);
        } while (at < 0 && errno == OS_EINTR);
    } else {
        errno = OS_EINVAL;
    }
    if (at != pos) {
        MSGW(MSG_ERROR, "lseek(%lld) error: %d", (long long)pos, errno);
        return -1;
    }
    int32_t done = 0;
    while (done < len) {
        int32_t n = NT_write(fd, buf + done, (uint32_t)(len - done));
        if (n < 0 && errno == OS_EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = OS_ENOSPC;
            MSGW(MSG_ERROR, "write(%d) error: %d chunk %d page %d", (int)len, errno, (int)chunk, (int)page);
            return -1;
        }
        done += n;
    }
    return 0;
}

/* Writes count consecutive pages starting with page number first into the
** open copies. Bit 1: the chunk took them; bit 2: the mirror did. */
int write_copies(const uint8_t *pages, int32_t chunk, int32_t first, int32_t count)
{
    int32_t len = count * arc_page_size;
    int ok = 0;
    if (g_chunk_fd >= 0) {
        msg_write(DBG3, "Write page %d_%d count %d.", (int)chunk, (int)first, (int)count);
        if (write_at(g_chunk_fd, page_position(g_chunk_desc, first, arc_page_size), pages, len, chunk, first) == 0)
            ok |= 1;
    }
    if (g_mirror_fd >= 0) {
        msg_write(DBG3, "Write mirror page %d_%d count %d.", (int)chunk, (int)first, (int)count);
        if (write_at(g_mirror_fd, page_position(g_mirror_desc, first, arc_page_size), pages, len, chunk, first) == 0)
            ok |= 2;
    }
    return ok;
}

/* Counts a run by the copies that took it; 0 when one did, else -1. */
int account(int copies, int32_t count)
{
    if (copies == 3) g_both += count;
    else if (copies == 1) g_only_chunk += count;
    else if (copies == 2) g_only_mirror += count;
    else return -1;
    return 0;
}

/* Writes a run of consecutive pages; a run that no copy took is tried page
** by page, so that the pages that did get written count. */
void write_run(const uint8_t *pages, int32_t chunk, int32_t first, int32_t count, int32_t *restored,
               int32_t *not_restored, int *failed)
{
    if (count <= 0) return;
    if (account(write_copies(pages, chunk, first, count), count) == 0) {
        *restored += count;
        return;
    }
    if (count == 1) {
        *not_restored += 1;
        *failed = 1;
        return;
    }
    for (int32_t i = 0; i < count; i++)
        write_run(pages + (size_t)i * arc_page_size, chunk, first + i, 1, restored, not_restored, failed);
}

int fsync_fd(int64_t fd, const chunk_desc_t *d)
{
    int rc;
    while ((rc = NT_fsync(fd)) != 0 && errno == OS_EINTR) {
    }
    if (rc != 0) {
        DescPath p(d);
        MSGW(MSG_ERROR, "Unable to flush chunk %d %s error %d", d != nullptr ? (int)d->chknum : -1, p.text, errno);
    }
    return rc;
}

/* Flushes the open pair to stable storage. Returns the number of pages
** whose every written copy failed to flush (they were not saved). */
int32_t flush_pair(void)
{
    bool chunk_lost = g_chunk_fd >= 0 && fsync_fd(g_chunk_fd, g_chunk_desc) != 0;
    bool mirror_lost = g_mirror_fd >= 0 && fsync_fd(g_mirror_fd, g_mirror_desc) != 0;
    int32_t lost = 0;
    if (chunk_lost) lost += g_only_chunk;
    if (mirror_lost) lost += g_only_mirror;
    if (chunk_lost && mirror_lost) lost += g_both;
    g_only_chunk = g_only_mirror = g_both = 0;
    return lost;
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

} // namespace

int32_t rp_current_chunk(void) { return g_cur_chunk; }

void Close_Restore_Files(void)
{
    close_fd(&g_chunk_fd);
    close_fd(&g_mirror_fd);
    close_fd(&g_image_fd);
    g_cur_chunk = -1;
    g_chunk_desc = g_mirror_desc = nullptr;
}

int Open_Chunk_Pair(chunk_desc_t *chunk, chunk_desc_t *mirror)
{
    close_fd(&g_chunk_fd);
    close_fd(&g_mirror_fd);
    g_only_chunk = g_only_mirror = g_both = 0;
    g_chunk_desc = chunk;
    g_mirror_desc = mirror;
    if (chunk != nullptr) {
        DescPath p(chunk);
        g_chunk_fd = arc_open(p.text, OS_O_RDWR, 0660);
        if (g_chunk_fd < 0) MSGW(MSG_ERROR, "Error(%d) Invalid chunk filename %s\n", errno, p.text);
    }
    if (mirror != nullptr) {
        DescPath p(mirror);
        g_mirror_fd = arc_open(p.text, OS_O_RDWR, 0660);
        if (g_mirror_fd < 0) MSGW(MSG_ERROR, "Error(%d) Invalid chunk filename %s\n", errno, p.text);
    }
    g_cur_chunk = chunk != nullptr ? chunk->chknum : mirror != nullptr ? mirror->chknum : -1;
    return g_chunk_fd < 0 && g_mirror_fd < 0 ? -1 : 0;
}

void Convert_Page_Header(uint8_t *pages, int32_t chunk, int32_t first_page, int32_t count)
{
    int32_t room = arc_page_size;
    for (int32_t i = 0; i < count; i++) {
        uint8_t *pg = pages + (size_t)i * room;
        uint32_t c = (uint32_t)chunk;
        st32(pg + PG_NUMBER, (c << 20) + (uint32_t)first_page + (uint32_t)i);
        /* The page's own size code places its timestamp; a code larger than
        ** the page's room in the buffer is not believed. */
        int32_t coded = (int32_t)(ld16(pg + PG_SLOTS) & 0xf800) + 4096;
        int32_t size = coded <= room ? coded : room;
        st32(pg + 4, ld32(pg + size - 4));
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
    int rc = 0;
    for (int32_t i = 0; i < count; i++) {
        uint8_t *pg = pages + (size_t)i * arc_page_size;
        int32_t pnum = (int32_t)ld32(pg + PG_NUMBER);
        /* Page numbers count from 0: the chunk's size is the first page
        ** beyond it, and such a page would land in whatever follows. */
        if (d == nullptr || pnum < 0 || pnum >= d->size) {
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
        int32_t off = (int16_t)ld16(page + entry);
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
    /* Pages that follow each other in the chunk go out in one write. */
    int32_t run_first = 0, run_count = 0;
    uint8_t *run_start = nullptr;
    for (int32_t i = 0; i < npages; i++) {
        uint8_t *pg = buf + (size_t)i * arc_page_size;
        int32_t pnum = (int32_t)ld32(pg + PG_NUMBER);
        int rc = prepare_page(pg);
        if (rc == 0 && run_count > 0 && pnum == run_first + run_count) {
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
    const chunk_desc_t *prim = primary_of(chunk), *mirr = mirror_of(chunk);
    const chunk_desc_t *d = prim != nullptr ? prim : mirr;
    if (d == nullptr || count <= 0) return count <= 0 ? 0 : -1;
    int32_t len = count * d->pagesize;
    int ok = 0;
    if (g_chunk_fd >= 0 && prim != nullptr &&
        write_at(g_chunk_fd, page_position(prim, first_page, d->pagesize), buf, len, chunk, first_page) == 0)
        ok |= 1;
    if (g_mirror_fd >= 0 && mirr != nullptr &&
        write_at(g_mirror_fd, page_position(mirr, first_page, d->pagesize), buf, len, chunk, first_page) == 0)
        ok |= 2;
    return account(ok, count);
}

/* Zeroes pages [first, first + size) of chunk, in runs of at most run
** pages. 0, or -1 (reported) when the log does not lie inside its chunk, or
** a run reached no copy, or did not reach stable storage. */
static int clear_log(uint8_t *zeros, int32_t chunk, int32_t first, int32_t size, int32_t run)
{
    const chunk_desc_t *d = desc_of(chunk);
    if (first < 0 || size < 0 || (int64_t)first + size > d->size) {
        MSGW(MSG_ERROR, "Log pages %d to %d lie outside chunk %d of %d pages", (int)first,
             (int)((int64_t)first + size - 1), (int)chunk, (int)d->size);
        return -1;
    }
    int rc = 0;
    for (int32_t done = 0; done < size;) {
        int32_t n = size - done < run ? size - done : run;
        if (Write_Zero_Pages(zeros, chunk, first + done, n) != 0) rc = -1;
        done += n;
    }
    if (flush_pair() != 0) rc = -1;
    return rc;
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

    int rc = 0;
    const int32_t plog = arc_checkpoint.plog_chunk;
    const chunk_desc_t *pd = desc_of(plog);
    if (pd == nullptr || Open_Chunk_Pair(primary_of(plog), mirror_of(plog)) != 0) {
        MSGW(MSG_ERROR, "Unable to open physical log %d.", (int)plog);
        Close_Restore_Files();
        return -1;
    }
    if (!page_size_ok(pd->pagesize)) {
        MSGW(MSG_ERROR, "Invalid page size %d of chunk %d", (int)pd->pagesize, (int)plog);
        Close_Restore_Files();
        return -1;
    }
    const int32_t run = RP_RUN_BYTES / pd->pagesize;
    if (clear_log(zeros.data, plog, arc_checkpoint.plog_page, arc_checkpoint.plog_size, run) != 0) rc = -1;
    Close_Restore_Files();
    if (rc == 0) msg_write(MSG_STATUS, "Physical log cleared");

    for (int32_t slot = 0; slot < ARC_MAX_LOGFILES; slot++) {
        const logfile_t *l = arc_logfile_table[slot];
        if (l == nullptr) continue;
        const chunk_desc_t *ld = desc_of(l->chunk);
        if (ld == nullptr || Open_Chunk_Pair(primary_of(l->chunk), mirror_of(l->chunk)) != 0) {
            MSGW(MSG_ERROR, "Unable to open logical log %d.", (int)l->number);
            Close_Restore_Files();
            rc = -1;
            break;
        }
        if (!page_size_ok(ld->pagesize)) {
            MSGW(MSG_ERROR, "Invalid page size %d of chunk %d", (int)ld->pagesize, (int)l->chunk);
            Close_Restore_Files();
            rc = -1;
            continue;
        }
        /* Never more pages than the zero buffer holds. */
        int32_t lrun = RP_RUN_BYTES / ld->pagesize < run ? RP_RUN_BYTES / ld->pagesize : run;
        if (clear_log(zeros.data, l->chunk, l->fpage, l->size, lrun) == 0)
            msg_write(MSG_STATUS, "Logical log %d cleared", (int)l->number);
        else
            rc = -1;
        Close_Restore_Files();
    }
    msg_write(DBG2, "End Clear_Recovery_logs()");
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
    bool stopped = false, read_failed = false, lost = false;
    g_rejected = 0;

    for (int32_t idx = 0; idx < ARC_MAX_CHUNKS && !stopped; idx++) {
        const int32_t n = idx == 0 ? 1 : idx;
        chunk_desc_t *prim = primary_of(n), *mirr = mirror_of(n);
        const chunk_desc_t *d = prim != nullptr ? prim : mirr;
        if (d == nullptr) continue;
        const dbspace_desc_t *space = arc_dbspace_get(d->dbsnum);
        if (space != nullptr && (space->flags & RP_DBS_SKIP_FLAGS) != 0) continue;

        char path[512];
        if (idx == 0) snprintf(path, sizeof path, "%s%c%s", dir, '\\', RP_RESERVED_PAGES);
        else snprintf(path, sizeof path, "%s%c%s.%d", dir, '\\', RP_CHUNK_FILE, (int)n);

        if (!cleanup && show && idx != 1) arc_fprintf(stdout, "Restoring chunk %d ", (int)n);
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
        g_image_fd = arc_open(path, OS_O_RDONLY | OS_O_BINARY, 0);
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
        if (show && idx != 0) arc_fprintf(stdout, gone > 0 ? "\n" : "Complete.\n");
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
    return stopped || read_failed || lost || not_restored != 0 || g_rejected != 0 ? -1 : 0;
}

int Restore_Point(void)
{
    const char *dir = arc_config.restore_point_dir;
    const bool cleanup = (arc_flags & ARC_F_CLEANUP) != 0;
    /* Without a directory every name below would start at the root of the
    ** file system; nothing is read, cleared or removed. */
    if (dir[0] == '\0') {
        const char *config = arc_server_config_path();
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
    if (!cleanup && Clear_Recovery_logs() != 0) {
        arc_fprintf(stdout, "Failed to clear the recovery logs.\n");
        return -1;
    }
    if (Restore_Pages(dir) != 0) {
        arc_fprintf(stdout, "Failed to restore QVX with restore point.\n");
        return -1;
    }
    return 0;
}
