/*
** The find file, the find run that copies the pages it names out of an
** archive (into FIND files, or straight back into their chunks), the
** write-back of those pages, and the results file.
**
** The find file is read line by line: each line is one run of pages, three
** numbers. A line that does not hold exactly three, a chunk outside 1 to
** 32,766, a negative first page or a count that is not positive, or a run
** that reaches past 2^31 - 1 is a format error for the whole file: a run
** copied from a wrong line would write pages where they do not belong.
** The numbers are read in 64 bits so that a large value is refused, never
** wrapped into a small one.
*/
#include "kesprit/morvist/archive/arc_find.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_archive.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/arc_reader.h"
#include "kesprit/morvist/archive/arc_scan.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_session.h"
#include "oslib/nt_filio.h"
#include "oslib/os_const.h"

int32_t arc_find_count = 0;

namespace {

const int64_t k_max_chunk = 32766;
const int64_t k_int32_max = 2147483647;

/* The numbers of one line, at most four looked for; how many were found,
** -1 when a word is not a whole number. */
int numbers(const char *line, int64_t out[4])
{
    int n = 0;
    const char *p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
        if (*p == '\0') return n;
        if (n == 4) return n + 1;
        char *end = nullptr;
        errno = 0;
        long long v = strtoll(p, &end, 0);
        if (end == p || errno == ERANGE || (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n'))
            return -1;
        out[n++] = v;
        p = end;
    }
}

bool extent_ok(const int64_t v[3])
{
    /* The last page is worked out without adding: a first page near the
    ** 64-bit limit plus any count would overflow. */
    return v[0] >= 1 && v[0] <= k_max_chunk && v[1] >= 0 && v[1] <= k_int32_max && v[2] > 0 &&
           v[2] - 1 <= k_int32_max - v[1];
}

} // namespace

arc_find_extent_t *arc_find_file_read(void)
{
    arc_find_count = 0;
    const char *path = arc_config.find_file;
    int32_t lines = arc_count_lines(path);
    FILE *f = lines >= 0 ? arc_fopen(path, "r") : nullptr;
    if (f == nullptr) {
        msg_write(MSG_ERROR, "Unable to open find file");
        return nullptr;
    }
    size_t bytes = (size_t)(lines > 0 ? lines : 1) * sizeof(arc_find_extent_t);
    arc_find_extent_t *ext = (arc_find_extent_t *)calloc(1, bytes);
    if (ext == nullptr) {
        msg_write(MSG_ERROR, "Error(%d) allocating %d bytes memory for the extents", ENOMEM, (int)bytes);
        fclose(f);
        return nullptr;
    }
    char line[512];
    int32_t n = 0;
    bool bad = false;
    while (!bad && n < lines && fgets(line, sizeof line, f) != nullptr) {
        int64_t v[4];
        bad = strchr(line, '\n') == nullptr && !feof(f); /* a line longer than any triple */
        if (!bad && numbers(line, v) == 3 && extent_ok(v)) {
            ext[n].chunk = (int32_t)v[0];
            ext[n].first = (int32_t)v[1];
            ext[n].count = (int32_t)v[2];
            snprintf(ext[n].name, sizeof ext[n].name, "Extent %d", (int)n);
            n++;
        } else {
            bad = true;
        }
    }
    fclose(f);
    if (bad || n < lines) {
        msg_write(MSG_ERROR, "Configuration file format error");
        free(ext);
        return nullptr;
    }
    arc_find_count = n;
    return ext;
}

namespace {
/* The extent of the last hit; chunk 0 until there is one. */
arc_find_extent_t g_last_hit;

bool in(const arc_find_extent_t &e, int32_t chunk, int64_t page)
{
    return e.chunk == chunk && page >= e.first && page < (int64_t)e.first + e.count;
}
} // namespace

int32_t arc_find_extent_match(const uint8_t *page, const arc_find_extent_t *extents, int32_t count)
{
    arc_page_size = arc_pg_size(page);
    int32_t chunk = (int16_t)pg_ld16(page, 4);
    int64_t number = arc_pg_pagenum(page);
    if (g_last_hit.chunk != 0 && in(g_last_hit, chunk, number)) return 1;
    for (int32_t i = 0; extents != nullptr && i < count; i++) {
        if (in(extents[i], chunk, number)) {
            g_last_hit = extents[i];
            return 1;
        }
    }
    return 0;
}

int32_t arc_find_file_add(int32_t chunk, int32_t page)
{
    FILE *f = arc_fopen(arc_config.find_file, "a+");
    if (f == nullptr) {
        msg_write(MSG_ERROR, "Error(%d) opening find file %s\n", errno, arc_config.find_file);
        return -1;
    }
    fprintf(f, "%d   %d    1\n", (int)chunk, (int)page);
    return fclose(f) == 0 ? 0 : -1;
}

void arc_results_file(int32_t code, const char *text)
{
    if ((arc_flags & (ARC_F_PIPE | ARC_F_OBJECTS)) != (ARC_F_PIPE | ARC_F_OBJECTS) || (arc_flags & 0x1000000u))
        return;
    char path[300];
    if (snprintf(path, sizeof path, "%s.%s", arc_config.pipe_name, "log") >= (int)sizeof path) {
        msg_write(MSG_ERROR, "Unable to open results file(%s) error %d.\n", arc_config.pipe_name, ENAMETOOLONG);
        return;
    }
    int u;
    do {
        u = remove(path);
    } while (u != 0 && errno == EINTR);
    FILE *f = arc_fopen(path, "w");
    if (f == nullptr) {
        msg_write(MSG_ERROR, "Unable to open results file(%s) error %d.\n", path, errno);
        return;
    }
    if (code != 0) fprintf(f, "F%-80s\n%s\n", text ? text : "", msg_log_path());
    else fprintf(f, "P%-80s", "Verification of archive passed.\n");
    fclose(f);
}

/*
** Write-back of found pages (MV_EMR 52). Archive page numbers count 4 KB
** units whatever the page size, so a page goes to (chunk offset + page
** number) x 4096, worked out in 64 bits; multiplying by the page size would
** put every page over 4 KB too far, into whatever follows in a shared file.
** A run keeps the page size of its first page: the current page size may
** already be the next page's when the run is written. Every chunk opened is
** flushed to stable storage and closed at the end of the run, and a failed
** flush fails the run: pages that never reached the disk were not restored.
** The pages of a chunk are of its page size, but a blob chunk's are 4 KB:
** its free-map and bitmap pages, numbered by its units like any page.
*/
namespace {

const int32_t k_emr_bytes = 512 * 1024;
const int32_t k_emr_align = 1024;

struct EmrRun {
    uint8_t *raw = nullptr; /* the allocation */
    uint8_t *buf = nullptr; /* from its first 1 KB boundary */
    int32_t count = 0;
    int32_t chunk = 0;
    int64_t last = 0;       /* page number of the last page held */
    int32_t pagesize = 0;
    bool set_up = false;    /* descriptors reloaded for the write-back */
    std::vector<int64_t> handles; /* by chunk number; -1 not open */
};
EmrRun g_emr;

int32_t emr_flush_all(void)
{
    int32_t rc = 0;
    for (size_t c = 0; c < g_emr.handles.size(); c++) {
        int64_t fd = g_emr.handles[c];
        if (fd < 0) continue;
        if (NT_fsync(fd) != 0) {
            MSGW(MSG_ERROR, "Error(%d) flushing chunk %d", errno, (int)c);
            rc = -1;
        }
        if (NT_close(fd) != 0 && rc == 0) {
            MSGW(MSG_ERROR, "Error(%d) closing chunk %d", errno, (int)c);
            rc = -1;
        }
        g_emr.handles[c] = -1;
    }
    return rc;
}

/* Writes len bytes at off, retrying interrupted and partial writes. The
** bytes written. */
int64_t write_all(int64_t fd, const uint8_t *p, int64_t len)
{
    int64_t done = 0;
    while (done < len) {
        int32_t w = NT_write(fd, p + done, (uint32_t)std::min<int64_t>(len - done, 1 << 30));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += w;
    }
    return done;
}

} // namespace

void arc_emr_reset(void)
{
    for (int64_t &fd : g_emr.handles) {
        if (fd >= 0) NT_close(fd);
        fd = -1;
    }
    g_emr.count = 0;
}

int32_t arc_emr_write_run(const uint8_t *run, int32_t count)
{
    if (run == nullptr || count <= 0) return 0;
    if (!g_emr.set_up) {
        arc_flags |= ARC_F_RESTART;
        if (arc_init(0) == nullptr) {
            MSGW(MSG_ERROR, "Unable to allocate memory");
            return -1;
        }
        arc_restart_reload_reserve();
        g_emr.set_up = true;
    }
    int32_t chunk = arc_pg_chunk(run);
    int64_t first = (int64_t)(uint32_t)arc_pg_pagenum(run);
    int32_t size = arc_pg_size(run);
    if (chunk < 1 || chunk >= arc_emr_chunk_count || arc_emr_chunks == nullptr) {
        MSGW(MSG_ERROR, "Bad page number %d_%d", (int)chunk, (int)first);
        return -1;
    }
    const chunk_desc_t *d = chunk < ARC_MAX_CHUNKS ? arc_chunk_table[chunk] : nullptr;
    if (d == nullptr) {
        MSGW(MSG_ERROR, "Chunk structures not found");
        return -1;
    }
    /* A blob chunk's own pages (its free maps and bitmaps) are 4 KB pages
    ** numbered by the chunk's 4 KB units, whatever its blobpage size; a
    ** blob space is known by its descriptor's flag, as the page scan knows
    ** it. Its blobpages go by those units too and are never handed over. */
    const dbspace_desc_t *space = arc_dbspace_get(d->dbsnum);
    const bool blob_chunk = space != nullptr && (space->flags & DBS_F_BLOB) != 0;
    int32_t chunk_pagesize = blob_chunk ? PG_UNIT : d->pagesize >= PG_UNIT ? d->pagesize : PG_UNIT;
    int64_t units = size / PG_UNIT;
    /* The run must lie inside the chunk and be of the chunk's pages. */
    if (size != chunk_pagesize || first + (int64_t)count * units > (int64_t)d->size) {
        MSGW(MSG_ERROR, "Bad page number %d_%d", (int)chunk, (int)first);
        return -1;
    }
    if (arc_emr_chunks[chunk] <= -2) {
        MSGW(MSG_ERROR, "Not allowed to retore to chunk %d", (int)chunk);
        return -2;
    }
    if ((size_t)chunk >= g_emr.handles.size()) g_emr.handles.resize((size_t)chunk + 1, -1);
    int64_t fd = g_emr.handles[(size_t)chunk];
    if (fd < 0) {
        fd = arc_open(d->path, OS_O_RDWR, 0660);
        if (fd < 0) {
            MSGW(MSG_ERROR, "Error(%d) Invalid chunk filename %s\n", errno, d->path);
            return -3;
        }
        g_emr.handles[(size_t)chunk] = fd;
    }
    int64_t at = (d->offset + first) * PG_UNIT;
    if (NT_lseeki64(fd, at, OS_SEEK_SET) != at) {
        MSGW(MSG_ERROR, "lseek(%d) error: %d", (int)chunk, errno);
        return -4;
    }
    int64_t len = (int64_t)count * size;
    int64_t done = write_all(fd, run, len);
    if (done != len) {
        MSGW(MSG_ERROR, "write(%d) error: %d chunk %d page %d", (int)chunk, (int)first, (int)done, errno);
        return -5;
    }
    return 0;
}

int32_t arc_emr_buffer_page(const uint8_t *page)
{
    if (page == nullptr) {
        int32_t rc = g_emr.count > 0 && g_emr.buf != nullptr ? arc_emr_write_run(g_emr.buf, g_emr.count) : 0;
        g_emr.count = 0;
        if (emr_flush_all() != 0 && rc == 0) rc = -1;
        return rc;
    }
    if (g_emr.raw == nullptr) {
        g_emr.raw = (uint8_t *)malloc((size_t)k_emr_bytes + k_emr_align);
        if (g_emr.raw == nullptr) {
            MSGW(MSG_ERROR, "Error(%d) allocating memory(%d)", ENOMEM, k_emr_bytes + k_emr_align);
            return -1;
        }
        uintptr_t a = ((uintptr_t)g_emr.raw + k_emr_align - 1) & ~(uintptr_t)(k_emr_align - 1);
        g_emr.buf = (uint8_t *)a;
    }
    int32_t size = arc_pg_size(page);
    int32_t chunk = arc_pg_chunk(page);
    int64_t number = (int64_t)(uint32_t)arc_pg_pagenum(page);
    int32_t rc = 0;
    bool continues = g_emr.count > 0 && chunk == g_emr.chunk && size == g_emr.pagesize &&
                     number == g_emr.last + size / PG_UNIT && (int64_t)(g_emr.count + 1) * size <= k_emr_bytes;
    if (!continues) {
        if (g_emr.count > 0) rc = arc_emr_write_run(g_emr.buf, g_emr.count);
        g_emr.count = 0;
        g_emr.chunk = chunk;
        g_emr.pagesize = size;
    }
    if (size > k_emr_bytes) {
        MSGW(MSG_ERROR, "Bad page number %d_%d", (int)chunk, (int)number);
        return -1;
    }
    memcpy(g_emr.buf + (size_t)g_emr.count * (size_t)size, page, (size_t)size);
    g_emr.count++;
    g_emr.last = number;
    return rc;
}

void arc_find_walk_reset(arc_find_walk_t *walk)
{
    if (walk == nullptr) return;
    memset(&walk->space, 0, sizeof walk->space);
    walk->in_space = 0;
    walk->blob_left = 0;
}

int64_t arc_find_walk_block(arc_find_walk_t *walk, const uint8_t *buf, int32_t n, const arc_find_extent_t *ext,
                            int32_t count, arc_find_found_fn found, void *ctx)
{
    int64_t hits = 0;
    if (walk == nullptr || buf == nullptr) return 0;
    for (int32_t at = 0; at + PG_MIN_SIZE <= n;) {
        const uint8_t *p = buf + at;
        arc_count_run_page();
        const bool blob_space = walk->in_space && (walk->space.flags & DBS_F_BLOB);
        if (blob_space && walk->blob_left > 0) {
            walk->blob_left--;
            at += PG_UNIT;
            continue;
        }
        /* Only a whole page is looked at: the rest of a torn one is stale. */
        int32_t size = blob_space ? PG_UNIT : arc_pg_size(p);
        if (size > n - at) break;
        if (arc_pg_is_tape(p)) {
            uint16_t fl = arc_pg_flags(p);
            if ((fl & 0x4020) == 0x4020) {
                walk->in_space = 0;
                walk->blob_left = 0;
            } else if ((fl & 0x4010) == 0x4010 && !walk->in_space) {
                walk->in_space = arc_tcp_space_of(p, size, n - at, 0, &walk->space) > 0;
            }
            if (fl & 0x20) break;
            at += walk->in_space && (walk->space.flags & DBS_F_BLOB) ? PG_UNIT : size;
            continue;
        }
        if (blob_space) {
            int64_t units = arc_blob_header_units(p, walk->space.pagesize);
            if (units > 0) {
                walk->blob_left = units - 1;
                at += PG_UNIT;
                continue;
            }
        }
        if (arc_find_extent_match(p, ext, count)) {
            hits++;
            if (found != nullptr) found(p, size, ctx);
        }
        at += size;
    }
    return hits;
}

namespace {

/* A found page of size bytes (the step the walk took), copied out. */
void copy_out_found(const uint8_t *p, int32_t size, void *)
{
    int32_t chunk = arc_pg_chunk(p);
    int32_t number = arc_pg_pagenum(p);
    if (arc_config.emr == 52) {
        /* The write-back takes a page by its size code. A 4 KB unit of a
        ** blob space whose code names another size is no page it can place:
        ** its other bytes would be the next units' (or lie past the block). */
        if (arc_pg_size(p) != size) MSGW(MSG_ERROR, "Bad page number %d_%d", (int)chunk, (int)number);
        else if (arc_page_slot_check(p) == 0) arc_emr_buffer_page(p);
    } else {
        char path[600];
        int w = snprintf(path, sizeof path, "%s/%s.%d_%d", arc_config.work_dir, "FIND", (int)chunk, (int)number);
        if (w < 0 || w >= (int)sizeof path || arc_sv_append_page(path, p, size) < 0)
            MSGW(MSG_ERROR, "Failed to save page(%d_%d) in %s", (int)chunk, (int)number, path);
    }
}

} // namespace

int32_t arc_find_file_scan(void)
{
    arc_find_extent_t *ext = arc_find_file_read();
    if (ext == nullptr) {
        MSGW(MSG_ERROR, "Unable to read extents");
        return 0;
    }
    int32_t count = arc_find_count;
    int64_t found = 0;
    arc_find_walk_t walk;
    arc_find_walk_reset(&walk);
    arc_volume_calls calls;
    calls.block = [&](uint8_t *buf, int32_t n) {
        found += arc_find_walk_block(&walk, buf, n, ext, count, copy_out_found, nullptr);
        return arc_block_action::next;
    };
    calls.finish = [] {
        if (arc_config.emr == 52) arc_emr_buffer_page(nullptr);
    };
    arc_volume_loop(calls);
    msg_write(MSG_STATUS, "Pages found:\t\t %d", (int)found);
    free(ext);
    return 0;
}
