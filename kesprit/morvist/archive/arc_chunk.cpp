/*
** Chunk page bitmaps: one record per chunk in CHUNK_BM under the working
** directory, a bounded set of them in memory, the marking of pages the scan
** meets and the test of page runs the checks ask about. Records read from
** disk are checked (length, chunk number, bitmap size) before they are used.
*/
#include "kesprit/morvist/archive/arc_chunk.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_console.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "oslib/nt_filio.h"
#include "oslib/os_const.h"
#include "platform/windows.h"

// Keeps track of which pages of a chunk have been met, one bit per page unit. A chunk's record is
// created on disk, brought into memory on demand and written back when room is needed; marking and
// testing both go through that load step and then work on the record in memory. The functions
// share a table of record pointers, a count of loaded records, per-chunk open flags and the
// session's highest chunk number. The bitmap directory must exist before a chunk is set up, and
// records still in memory must be synced before the close, which discards them unwritten.
#define ARC_PATH 256
#define DBG_TRACE (DBG_MEDIUM | DBG_CHUNK)
/* The largest bitmap a chunk of 2^31 - 1 pages needs. */
#define ARC_CHUNK_MAX_BYTES ((uint32_t)(INT32_MAX / 8) + 1)

// Bit 0 lifts the max_chunk limit in chunk_allowed() and permits arc_mark_page() to initialize a
// chunk that is not open. With the bit clear, both refuse such chunks.
uint32_t arc_desc_loading;
// Indexed in step with arc_scan_stat_name: arc_chunk_profile() prints the two arrays side by side,
// so an entry inserted in one must be inserted at the same index in the other.
double arc_scan_stat[ARC_SCAN_STATS];
const char *const arc_scan_stat_name[ARC_SCAN_STATS] = {
    "Total pages processed",
    "Total Data pages",
    "Total index pages",
    "Total smart blob pages",
    "Total blob space pages",
    "Total partition pages",
    "Total chunk free list pages",
    "Total Reserve pages",
    "Total bit map pages",
    "Total blob bitmap pages",
    "Total blob free map pages",
    "Total other pages",
    "Total post-archive pages",
    "Total tables/fragments checked",
    "Number of temp tables (not checked)",
    "Number of tables with errors",
    "Number of missing pages",
    "Number of duplicate pages",
    "Number of very old pages",
    "Total after image partition pages",
    "Partition pages with zero pgflags",
    "Pages with pg_flags = 0",
};

namespace {

/* The archive reader's part of the session: the records in memory and the
** per-chunk flag words. */
arc_chunk_map_t *g_map[ARC_CHUNK_MAP_SLOTS];
// The open flag is independent of whether the record is in memory: an open chunk may have been
// written out and its g_map slot emptied.
uint16_t g_chunk_flags[ARC_CHUNK_MAP_SLOTS];
// Goes up when a record enters an empty g_map slot and down when arc_putmap() frees one;
// arc_getmap() compares it with capacity() to decide whether a record has to leave first.
int32_t g_loaded;
/* Numbers the loads from disk, so that the record loaded first is found. */
uint32_t g_load_seq;

// Guards each index into g_map and g_chunk_flags, so it has to be tested before either array is
// touched.
bool slot_ok(int32_t chunk) { return chunk >= 0 && chunk < ARC_CHUNK_MAP_SLOTS; }

/* The rule of every record operation: a known chunk, or any while
** descriptors are being loaded. */
bool chunk_allowed(int32_t chunk, const arc_session_t *s)
{
    if (!slot_ok(chunk) || s == nullptr) return false;
    return chunk <= s->max_chunk || (arc_desc_loading & 1u);
}

// The number of records held before arc_getmap() evicts one. A missing session or a setting of
// zero or less gives 50; other settings are held to 3 through 300, so 1 becomes 3 and 1000 becomes
// 300.
int32_t capacity(const arc_session_t *s)
{
    int32_t c = s ? s->chunk_lrus : 0;
    if (c <= 0) c = 50;
    return std::clamp(c, 3, 300);
}

// False when the path with its NUL does not fit in ARC_PATH bytes. The buffer is then cut short,
// and callers must not open it.
bool map_path(char *out, int32_t chunk)
{
    int n = snprintf(out, ARC_PATH, "%s/%s/c%d", arc_config.work_dir, ARC_CHUNK_BM_DIR, (int)chunk);
    return n > 0 && n < ARC_PATH;
}

int close_retry(int64_t fd)
{
    int rc;
    do {
        rc = NT_close(fd);
    } while (rc != 0 && errno == OS_EINTR);
    return rc;
}

// Only an interrupted call is repeated. A short count is returned as it is and not continued, so
// callers compare the result with the full length and take any difference as failure.
int32_t read_retry(int64_t fd, void *buf, uint32_t n)
{
    int32_t r;
    do {
        r = NT_read(fd, buf, n);
    } while (r < 0 && errno == OS_EINTR);
    return r;
}

// Like read_retry(), leaves a partial write to the caller, which treats it as a failed one.
int32_t write_retry(int64_t fd, const void *buf, uint32_t n)
{
    int32_t w;
    do {
        w = NT_write(fd, buf, n);
    } while (w < 0 && errno == OS_EINTR);
    return w;
}

// The division rounds down and the added byte covers the remainder: 100 pages give 100 / 8 + 1 =
// 13 bytes, or 104 bits. Zero and negative sizes give 1, so a bitmap is never empty, and a
// multiple of eight gets one byte more than it needs (8 pages give 2).
uint32_t bytes_for(int32_t size) { return (uint32_t)(size < 0 ? 0 : size) / 8 + 1; }

/* A new zeroed record of B bytes of bitmap (one spare byte beyond the
** stored length), or null. */
arc_chunk_map_t *new_record(uint32_t nbytes)
{
    return (arc_chunk_map_t *)calloc(1, (size_t)ARC_CHUNK_MAP_FIXED + 1 + nbytes);
}

// Meant for records that have no predecessor. arc_chunk_realloc() copies these fields from the old
// record instead, so that its counters and load stamp survive a resize.
void init_tail(arc_chunk_map_t *m)
{
    m->load_stamp = 0;
    m->writes = 0;
    m->releases = 0;
    m->reads = 0;
    m->marker = -1;
    memset(m->bars, '|', sizeof m->bars);
}

// The limit only grows here. chunk_allowed() refuses chunks above it while descriptors are not
// being loaded, and arc_chunk_sync() and arc_chunk_profile() stop at it, so a chunk left above it
// would be passed over.
void raise_max(arc_session_t *s, int32_t chunk)
{
    if (s && chunk > s->max_chunk) s->max_chunk = chunk;
}

} // namespace

// Only the low four bits count: flags of 0x13 give mode 3, and 0x10 gives 0. A nonzero mode makes
// arc_chunk_update() reuse existing records and lets arc_mark_page() mark a page again.
uint32_t arc_pipe_mode(void) { return arc_config.pipe_flags & 0xfu; }

// Returns the table's own pointer and loads nothing, so null also means a valid chunk that is not
// in memory. The pointer stops being valid once the record is evicted, resized or closed.
arc_chunk_map_t *arc_chunk_map(int32_t chunk) { return slot_ok(chunk) ? g_map[chunk] : nullptr; }

int arc_chunk_is_open(int32_t chunk) { return slot_ok(chunk) && (g_chunk_flags[chunk] & ARC_CHUNK_OPEN); }

int32_t arc_chunk_maps_loaded(void) { return g_loaded; }

// Needs an existing working directory; only the bitmap directory below it is created. Returns 0 or
// -1.
int32_t arc_chunk_init(void)
{
    MSGW(DBG_TRACE, "Enter arc_chunk_init()");
    int32_t rc = 0;
    char path[ARC_PATH];
    if (arc_access(arc_config.work_dir) != 0) {
        MSGW(MSG_ERROR, "Error(%d) Unable to access %s", errno, arc_config.work_dir);
        rc = -1;
    } else if (snprintf(path, sizeof path, "%s/%s", arc_config.work_dir, ARC_CHUNK_BM_DIR) >= (int)sizeof path) {
        MSGW(MSG_ERROR, "Error(%d) Unable to create directory %s", OS_ENAMETOOLONG, arc_config.work_dir);
        rc = -1;
    } else {
        int m;
        do {
            m = arc_mkdir(path, 0775);
        } while (m != 0 && errno == OS_EINTR);
        // A failed mkdir is accepted when the path can be reached, which is the normal case of a
        // directory left by an earlier run.
        if (m != 0 && arc_access(path) != 0) {
            MSGW(MSG_ERROR, "Error(%d) Unable to create directory %s", errno, path);
            rc = -1;
        }
    }
    MSGW(DBG_TRACE, "Exit arc_chunk_init() = %d", (int)rc);
    return rc;
}

// Opens without creating, so the chunk's file must already have been made by arc_chunk_setup().
// The caller closes the descriptor.
int64_t arc_chunk_open(int32_t chunk, arc_session_t *)
{
    char path[ARC_PATH];
    if (!map_path(path, chunk)) {
        MSGW(MSG_ERROR, " Error(%d) failed to open(%s)\n", OS_ENAMETOOLONG, arc_config.work_dir);
        return -1;
    }
    int64_t fd = arc_open(path, OS_O_BINARY | OS_O_RDWR, 0664);
    if (fd < 0) MSGW(MSG_ERROR, " Error(%d) failed to open(%s)\n", errno, path);
    return fd;
}

// Writes the record from the start of its file and keeps it in memory. The file is not truncated
// first; as arc_chunk_realloc() never shrinks a bitmap, a rewrite covers what was there.
int32_t arc_writemap(int32_t chunk, arc_session_t *session)
{
    MSGW(DBG_TRACE, "Enter arc_writemap(chunknumber = %d)", (int)chunk);
    int32_t rc = -1;
    if (!chunk_allowed(chunk, session)) {
        MSGW(MSG_ERROR, "Invalid chunk number %d\n", (int)chunk);
    } else if (g_map[chunk] == nullptr) {
        MSGW(MSG_ERROR, "attempt to write out a null chunk (%d)", (int)chunk);
    } else {
        arc_chunk_map_t *m = g_map[chunk];
        int64_t fd = arc_chunk_open(chunk, session);
        if (fd < 0) {
            MSGW(MSG_ERROR, "failed to open chunk (%d)", (int)chunk);
        } else {
            uint32_t len = (uint32_t)arc_chunk_map_length(m);
            int32_t w = write_retry(fd, m, len);
            if (w != (int32_t)len) {
                MSGW(MSG_ERROR, "Write failed errno(%d) %d=write(%d, 0x%x, %d)", errno, (int)w, (int)fd,
                     (unsigned)(uintptr_t)m, (int)len);
            } else {
                m->writes++;
                rc = 0;
            }
            close_retry(fd);
        }
    }
    MSGW(DBG_TRACE, "Exit arc_writemap(chunknumber = %d) = %d", (int)chunk, (int)rc);
    return rc;
}

// Loads a record into an empty slot. It reads the fixed part first, checks it against the file's
// length, and only then allocates and reads the whole record. The table is changed only after the
// last step has succeeded, so a failure leaves the slot empty.
int32_t arc_readmap(int32_t chunk, arc_session_t *session)
{
    MSGW(DBG_TRACE, "Enter arc_readmap(chunknumber = %d)", (int)chunk);
    int32_t rc = -1;
    int64_t fd = -1;
    arc_chunk_map_t *m = nullptr;
    // Declared ahead of the first goto, as are rc, fd and m, because C++ does not allow a jump
    // past an initialized variable into its scope. The later variables sit in a block of their own
    // for the same reason. The extra byte is the first of the bitmap, which holds at least one.
    uint8_t head[ARC_CHUNK_MAP_FIXED + 1];
    if (!chunk_allowed(chunk, session)) {
        MSGW(MSG_ERROR, "Invalid chunk number %d", (int)chunk);
        goto done;
    }
    if (g_map[chunk] != nullptr) {
        MSGW(MSG_ERROR, "Requested to read when chunkinfo not empty");
        goto done;
    }
    fd = arc_chunk_open(chunk, session);
    if (fd < 0) {
        MSGW(MSG_ERROR, "Openning chunk (%d) failed", (int)chunk);
        goto done;
    }
    {
        int32_t r = read_retry(fd, head, sizeof head);
        if (r != (int32_t)sizeof head) {
            MSGW(MSG_ERROR, "Read failed errno(%d) %d = read(%d, 0x%x, %d)", errno, (int)r, (int)fd,
                 (unsigned)(uintptr_t)head, (int)sizeof head);
            goto done;
        }
        chunk_desc_t desc;
        memcpy(&desc, head, sizeof desc);
        uint32_t nbytes = pg_ld32(head, offsetof(arc_chunk_map_t, nbytes));
        /* A damaged file must not size an allocation or describe another
        ** chunk: its bitmap must cover the chunk and the file hold it all. */
        int64_t end;
        // The end position serves as the file's length.
        do {
            end = NT_lseek(fd, 0, OS_SEEK_END);
        } while (end < 0 && errno == OS_EINTR);
        // For a chunk of 100 pages a stored nbytes of 12 is refused; 13 passes if the file holds
        // at least the fixed part plus 13 bytes.
        if (desc.chknum != chunk || desc.size < 0 || nbytes < bytes_for(desc.size) ||
            nbytes > ARC_CHUNK_MAX_BYTES || end < ARC_CHUNK_MAP_FIXED + (int64_t)nbytes) {
            MSGW(MSG_ERROR, "Chunk map of chunk %d is damaged", (int)chunk);
            goto done;
        }
        m = new_record(nbytes);
        if (m == nullptr) {
            MSGW(MSG_ERROR, "malloc(%d) failed errno(%d)", (int)(nbytes + ARC_CHUNK_MAP_FIXED + 1), OS_ENOMEM);
            goto done;
        }
        // The length check left the position at the end of the file, so it has to go back to 0
        // before the full read.
        int64_t pos;
        do {
            pos = NT_lseek(fd, 0, OS_SEEK_SET);
        } while (pos < 0 && errno == OS_EINTR);
        if (pos != 0) {
            MSGW(MSG_ERROR, "Error(%d) lseek(%d,0,%d)", errno, (int)fd, OS_SEEK_SET);
            goto done;
        }
        uint32_t len = ARC_CHUNK_MAP_FIXED + nbytes;
        r = read_retry(fd, m, len);
        if (r != (int32_t)len) {
            MSGW(MSG_ERROR, "Read failed errno(%d) %d = read(%d, 0x%x, %d)", errno, (int)r, (int)fd,
                 (unsigned)(uintptr_t)m, (int)len);
            goto done;
        }
        // Set after the read, which fills the record from the file. Numbers start at 1, so a
        // loaded record never shares stamp 0 with one made in memory.
        m->load_stamp = ++g_load_seq;
        m->reads++;
        g_map[chunk] = m;
        // The table owns the record from here on; clearing m keeps the free() at done from
        // releasing it.
        m = nullptr;
        g_loaded++;
        rc = 0;
    }
done:
    free(m);
    if (fd >= 0) close_retry(fd);
    MSGW(DBG_TRACE, "Exit arc_readmap(chunknumber = %d) = %d", (int)chunk, (int)rc);
    return rc;
}

// Writes the record out and then frees it. If the write fails the record stays in memory, so its
// marks are not lost, and -1 is returned. An empty slot logs an error but still returns 0.
int32_t arc_putmap(int32_t chunk, arc_session_t *session)
{
    MSGW(DBG_TRACE, "Enter arc_putmap(chunknumber = %d)", (int)chunk);
    int32_t rc = 0;
    if (!chunk_allowed(chunk, session)) {
        MSGW(MSG_ERROR, "Invalid chunk number %d\n", (int)chunk);
        rc = -1;
    } else if (g_map[chunk] == nullptr) {
        MSGW(MSG_ERROR, "Requested to write out an empty chunk (%d)", (int)chunk);
    } else {
        // Counted before the write so that the stored copy includes this release.
        g_map[chunk]->releases++;
        if (arc_writemap(chunk, session) != 0) {
            MSGW(MSG_ERROR, "Error writing out chunk (%d)", (int)chunk);
            rc = -1;
        } else {
            free(g_map[chunk]);
            g_map[chunk] = nullptr;
            g_loaded--;
        }
    }
    MSGW(DBG_TRACE, "Exit arc_putmap(chunknumber = %d) = %d", (int)chunk, (int)rc);
    return rc;
}

// Makes sure the chunk's record is in memory, evicting another when the table is at capacity. A
// record already present returns at once and keeps its stamp, so the order of eviction is first
// in, first out, not least recently used. Another record's pointer taken earlier may be freed by
// this call.
int32_t arc_getmap(int32_t chunk, arc_session_t *session)
{
    MSGW(DBG_TRACE, "Enter arc_getmap(chunknumber = %d)", (int)chunk);
    int32_t rc = 0;
    if (!slot_ok(chunk) || session == nullptr) {
        MSGW(MSG_ERROR, "Invalid chunk number %d\n", (int)chunk);
        rc = -1;
    } else if (g_map[chunk] == nullptr) {
        if (g_loaded >= capacity(session)) {
            /* The record loaded first goes; records made here carry stamp 0
            ** and go before any loaded one. */
            int32_t victim = -1;
            // For stamps 7, 4 and 9 the record with 4 goes. Equal stamps, such as several zeros,
            // fall to the lowest chunk number because the comparison is strict.
            for (int32_t i = 0; i < ARC_CHUNK_MAP_SLOTS; i++) {
                if (g_map[i] == nullptr) continue;
                if (victim < 0 || g_map[i]->load_stamp < g_map[victim]->load_stamp) victim = i;
            }
            if (victim < 0) {
                MSGW(MSG_ERROR, "Could not find active chunk entry.\n");
                rc = -1;
            } else if (arc_putmap(victim, session) != 0) {
                MSGW(MSG_ERROR, "Error writing out chunk information.\n");
                rc = -1;
            }
        }
        // Reached only when there is room. If this read fails, the victim has already been written
        // out and stays out of memory.
        if (rc == 0 && arc_readmap(chunk, session) != 0) {
            MSGW(MSG_ERROR, "Error reading chunk information.");
            rc = -1;
        }
    }
    MSGW(DBG_TRACE, "Exit arc_getmap(chunknumber = %d) = %d", (int)chunk, (int)rc);
    return rc;
}

// Creates an empty bitmap for a chunk and stores it at once, so on success the chunk is open but
// its record is on disk only. A chunk that is already open returns 0 with its descriptor
// unchanged; changes go through arc_chunk_update(). The session is the global one.
int32_t arc_chunk_setup(const chunk_desc_t *desc)
{
    int32_t chunk = desc ? desc->chknum : -1;
    MSGW(DBG_TRACE, "Enter arc_chunk_setup(chunknumber = %d)", (int)chunk);
    int32_t rc = -1;
    arc_session_t *s = arc_session;
    char path[ARC_PATH];
    if (!slot_ok(chunk) || s == nullptr) {
        MSGW(MSG_ERROR, "Invalid chunk number %d\n", (int)chunk);
    } else if (g_chunk_flags[chunk] & ARC_CHUNK_OPEN) {
        MSGW(DBG_TRACE, "chunknum already open");
        rc = 0;
    } else if (arc_config.work_dir[0] == '\0') {
        MSGW(MSG_ERROR, " Invalid base path");
    } else if (!map_path(path, chunk)) {
        MSGW(MSG_ERROR, "Error(%d) Unable to open %s", OS_ENAMETOOLONG, arc_config.work_dir);
    } else {
        // Truncation discards any earlier bitmap of this chunk, which is why arc_chunk_update()
        // looks for the file before it calls here.
        int64_t fd = arc_open(path, OS_O_BINARY | OS_O_RDWR | OS_O_CREAT | OS_O_TRUNC, 0664);
        if (fd < 0) {
            MSGW(MSG_ERROR, "Error(%d) Unable to open %s", errno, path);
        } else {
            // Only the creation was wanted; arc_putmap() below opens the file again by name to
            // write it.
            close_retry(fd);
            uint32_t nbytes = bytes_for(desc->size);
            arc_chunk_map_t *m = new_record(nbytes);
            if (m == nullptr) {
                MSGW(MSG_ERROR, "malloc failed %d", (int)(ARC_CHUNK_MAP_FIXED + nbytes));
            } else {
                m->desc = *desc;
                m->nbytes = nbytes;
                init_tail(m);
                free(g_map[chunk]); /* never present for a chunk that is not open; kept safe */
                g_map[chunk] = m;
                g_loaded++;
                if (arc_putmap(chunk, s) != 0) {
                    MSGW(MSG_ERROR, "failed to write out chunk %d", (int)chunk);
                } else {
                    // The limit is raised after arc_putmap(), so a chunk above the present
                    // max_chunk gets through that call only while bit 0 of arc_desc_loading is
                    // set.
                    raise_max(s, chunk);
                    g_chunk_flags[chunk] |= ARC_CHUNK_OPEN;
                    rc = 0;
                }
            }
        }
    }
    MSGW(DBG_TRACE, "Exit arc_chunk_setup(chunknumber = %d) = %d", (int)chunk, (int)rc);
    return rc;
}

// Replaces the record in memory by one with the new descriptor, keeping the marks. Size and bitmap
// only grow: with 100 pages stored, a descriptor of 60 leaves 100 pages and 13 bytes, and one of
// 200 gives 26 bytes, the first 13 copied and the rest zero. The old record is freed, so pointers
// to it must be fetched again. Without memory it returns null and the old record stays.
arc_chunk_map_t *arc_chunk_realloc(const chunk_desc_t *desc)
{
    int32_t chunk = desc ? desc->chknum : -1;
    MSGW(DBG_TRACE, "Enter arc_chunk_realloc(chunknumber = %d)", (int)chunk);
    arc_chunk_map_t *m = nullptr;
    if (!slot_ok(chunk)) {
        MSGW(MSG_ERROR, "Invalid chunk number %d\n", (int)chunk);
    } else {
        arc_chunk_map_t *cur = g_map[chunk];
        int32_t size = desc->size;
        if (cur != nullptr) size = std::max(size, cur->desc.size);
        uint32_t nbytes = bytes_for(size);
        if (cur != nullptr) nbytes = std::max(nbytes, cur->nbytes);
        m = new_record(nbytes);
        if (m == nullptr) {
            MSGW(MSG_ERROR, "malloc failed %d", (int)(nbytes + ARC_CHUNK_MAP_FIXED));
        } else {
            if (cur != nullptr) {
                // Has to copy before the free below, and before nbytes and the descriptor are
                // overwritten with the new values.
                memcpy(m, cur, sizeof(arc_chunk_map_t) + std::min(cur->nbytes, nbytes));
                free(cur);
            } else {
                init_tail(m);
                g_loaded++;
            }
            m->nbytes = nbytes;
            m->desc = *desc;
            /* The stored size stays when the new descriptor is smaller. */
            m->desc.size = std::max(size, 0);
            g_map[chunk] = m;
            // A failed write is only a warning: the record in memory is current and will be
            // written again at its eviction or at a sync.
            if (arc_writemap(chunk, arc_session) != 0) MSGW(MSG_WARNING, "flush of chunk %d failed", (int)chunk);
        }
    }
    MSGW(DBG_TRACE, "Exit arc_chunk_realloc(chunknumber = %d) = %s", (int)chunk, m ? "record" : "none");
    return m;
}

// Brings a chunk's record in line with a descriptor, by one of two ways: a new file through
// arc_chunk_setup(), or a load and resize of the existing record. Chunk 0 is refused. With
// ARC_F_RESTORE_POINT set nothing is done and 0 is returned.
int32_t arc_chunk_update(const chunk_desc_t *desc, arc_session_t *session)
{
    int32_t chunk = desc ? desc->chknum : -1;
    MSGW(DBG_TRACE, "Enter arc_chunk_update(chunknumber = %d)", (int)chunk);
    if (arc_flags & ARC_F_RESTORE_POINT) return 0;
    int32_t rc = -1;
    if (!slot_ok(chunk) || chunk == 0 || session == nullptr) {
        MSGW(MSG_ERROR, "Invalid chunk number %d\n", (int)chunk);
        MSGW(DBG_TRACE, "Exit arc_chunk_update(chunknumber = %d) = %d", (int)chunk, (int)rc);
        return rc;
    }
    bool refresh = true;
    if ((arc_flags & ARC_F_RESTART) || arc_pipe_mode() != 0) {
        // Must come before arc_getmap(), whose read from disk refuses chunks above max_chunk. This
        // path does not create a file, so a record must exist from before.
        raise_max(session, chunk);
        MSGW(DBG_LOW | DBG_OTHER | DBG_CHUNK, "Resetting chunk %d.", (int)chunk);
    } else if (!(g_chunk_flags[chunk] & ARC_CHUNK_OPEN)) {
        char path[ARC_PATH];
        if (!map_path(path, chunk) || arc_access(path) != 0) {
            rc = arc_chunk_setup(desc);
            if (rc < 0) MSGW(MSG_ERROR, "Failed to initialize chunk %d", (int)chunk);
            // A fresh record already carries this descriptor, so there is nothing to load or
            // resize.
            refresh = false;
        } else {
            MSGW(DBG_LOW | DBG_CHUNK, "Chunk(%d) already exists updating chunk information", (int)chunk);
        }
    }
    if (refresh) {
        if (arc_getmap(chunk, session) != 0) {
            MSGW(MSG_ERROR, "Could not get chunk %d.", (int)chunk);
        } else if (arc_chunk_realloc(desc) == nullptr) {
            MSGW(DBG_TRACE, "Failure in  arc_chunk_realloc(chunknumber = %d)", (int)chunk);
        } else {
            raise_max(session, chunk);
            g_chunk_flags[chunk] |= ARC_CHUNK_OPEN;
            rc = 0;
        }
    }
    MSGW(DBG_TRACE, "Exit arc_chunk_update(chunknumber = %d) = %d", (int)chunk, (int)rc);
    return rc;
}

// Sets the bits of one page and returns 0; -1 for a bad page or a record that could not be had, -2
// for a chunk that is not open and may not be initialized here, and -10 for a page already marked.
// The record is changed in memory only and reaches the disk at eviction or a sync.
int32_t arc_mark_page(int32_t chunk, int32_t page)
{
    MSGW(DBG_TRACE, "Enter arc_mark_page(chunknum %d_%d)", (int)chunk, (int)page);
    arc_session_t *s = arc_session;
    int32_t rc = 0;
    if (!arc_chunk_is_open(chunk)) {
        if (chunk != 1) {
            MSGW(DBG_LOW | DBG_CHUNK, "Must open chunk %d first.", (int)chunk);
            MSGW(DBG_LOW | DBG_CHUNK, "Doing an automatic chunk initialization for chunk %d", (int)chunk);
        }
        if (chunk < 1 || chunk >= ARC_CHUNK_MAP_SLOTS || !(arc_desc_loading & 1u) || s == nullptr) {
            MSGW(MSG_ERROR, "Invalid chunk number %d", (int)chunk);
            rc = -2;
        } else if (page < 0 || page == INT32_MAX) {
            MSGW(MSG_ERROR, "Invalid page address %d\n", (int)page);
            rc = -1;
        } else {
            chunk_desc_t d;
            memset(&d, 0, sizeof d);
            d.chknum = (int16_t)chunk;
            // The smallest size that contains the page: page 41 gives 42. The zeroed page size and
            // flags make the marking below set a single unit.
            d.size = page + 1;
            d.offset = -1;
            snprintf(d.path, sizeof d.path, "%s", ARC_CHUNK_AUTO_PATH);
            if (arc_chunk_update(&d, s) != 0) {
                MSGW(MSG_ERROR, "Unable to initialize chunks");
                rc = -1;
            }
            // Closed again so that the next page comes through here too and can enlarge the
            // record: page 0 gives size 1, then page 5 finds the file and grows it to 6. The chunk
            // stays open only once arc_chunk_update() is called with a descriptor from elsewhere.
            g_chunk_flags[chunk] &= (uint16_t)~ARC_CHUNK_OPEN;
        }
    }
    if (rc == 0) {
        if (chunk <= 0 || s == nullptr || chunk > s->max_chunk || !slot_ok(chunk)) {
            MSGW(MSG_ERROR, "Invalid chunk number %d", (int)chunk);
            rc = -1;
        } else if (arc_getmap(chunk, s) != 0) {
            MSGW(MSG_ERROR, "Could not get chunk %d", (int)chunk);
            rc = -1;
        } else {
            arc_chunk_map_t *m = g_map[chunk];
            if (page < 0 || page >= m->desc.size) {
                MSGW(MSG_ERROR, "Invalid page address %d\n", (int)page);
                rc = -1;
            } else {
                /* Every page covers at least its first unit; units never run
                ** past the bitmap. A blob chunk (flag 0x200) goes by 4 KB
                ** units whatever its page size: its overhead pages are units,
                ** a blobpage is marked by its first unit, and the blob checks
                ** test each of those units alone. */
                int64_t units =
                    (m->desc.flags & 0x200) ? 1 : std::max<int64_t>(1, m->desc.pagesize / PG_UNIT);
                // A page three units long at page 8 sets bits 8, 9 and 10. Near the end the limit
                // is the bitmap, not the chunk size: with 13 bytes, page 99 of eight units stops
                // at bit 104 instead of 107.
                int64_t last = std::min<int64_t>((int64_t)page + units, (int64_t)m->nbytes * 8);
                uint8_t *bits = arc_chunk_bits(m);
                for (int64_t u = page; u < last; u++) {
                    // In pipe mode a bit that is already set is accepted. Otherwise marking stops
                    // here, and units set earlier in this loop stay set.
                    if (arc_bit_test(bits, (uint32_t)u) && arc_pipe_mode() == 0) {
                        MSGW(DBG_LOW | DBG_CHUNK, "Page seen twice chunk %d offset %d", (int)chunk, (int)u);
                        rc = -10;
                        break;
                    }
                    arc_bit_set(bits, (uint32_t)u);
                }
            }
        }
    }
    MSGW(DBG_TRACE, "Exit arc_mark_page(chunknum %d_%d) = %d", (int)chunk, (int)page, (int)rc);
    return rc;
}

// Tests a run of pages and reports through its arguments where it stopped. Null pointers stand for
// page 0 and a length of 1. If all are marked, *page is the page after the run and *len is 0. If
// the chunk cannot be used, *len becomes 0 and *page is left alone, so a caller looping on the
// length ends.
int32_t arc_test_pages(int32_t chunk, int32_t *page, int32_t *len)
{
    int32_t first = page ? *page : 0;
    MSGW(DBG_TRACE, "Enter arc_test_pages(chunknum %d_%d)", (int)chunk, (int)first);
    arc_session_t *s = arc_session;
    int32_t run = len ? *len : 1;
    int32_t rc = 0;
    if (!arc_chunk_is_open(chunk)) {
        MSGW(MSG_ERROR, "chunk number %d not open\n", (int)chunk);
        rc = -2;
    } else if (chunk == 0 || s == nullptr || chunk > s->max_chunk) {
        MSGW(MSG_ERROR, "Invalid chunk number %d\n", (int)chunk);
        rc = -1;
    } else if (arc_getmap(chunk, s) != 0) {
        MSGW(MSG_ERROR, "Could not get chunk %d\n", (int)chunk);
        rc = -4;
    }
    if (rc != 0) {
        MSGW(MSG_ERROR, "Skipping %d pages starting at %d\n", (int)run, (int)first);
        if (len) *len = 0;
        MSGW(DBG_TRACE, "Exit arc_test_pages(chunknum %d_%d) = %d", (int)chunk, (int)first, (int)rc);
        return rc;
    }
    arc_chunk_map_t *m = g_map[chunk];
    const uint8_t *bits = arc_chunk_bits(m);
    int64_t p = first;
    while (run > 0) {
        // Counted down before the test, so the remainder excludes the page that fails. From page
        // 10 with length 5 and page 12 unmarked, the result is -5 with *page 12 and *len 2; the
        // caller can go on at 13 with the 2 left.
        run--;
        if (p < 0 || p >= m->desc.size) {
            MSGW(MSG_ERROR, "Page offset %d larger than chunk %d\n", (int)p, (int)m->desc.size);
            rc = -4;
            break;
        }
        if (!arc_bit_test(bits, (uint32_t)p)) {
            MSGW(DBG_LOW | DBG_CHUNK, "Page 0x%08x not found in bitmaps", (unsigned)p);
            rc = -5;
            break;
        }
        p++;
    }
    if (page) *page = (int32_t)std::min<int64_t>(p, INT32_MAX);
    if (len) *len = rc == 0 ? 0 : run;
    MSGW(DBG_TRACE, "Exit arc_test_pages(chunknum %d_%d) = %d", (int)chunk, (int)first, (int)rc);
    return rc;
}

// Writes the loaded records out without freeing them. It begins at chunk 1 and stops at the first
// failure, so records after that one are not written. A null session writes nothing and returns 0.
int32_t arc_chunk_sync(arc_session_t *session)
{
    MSGW(DBG_TRACE, "Enter arc_chunk_sync()");
    int32_t rc = 0;
    int32_t top = session ? std::min(session->max_chunk, ARC_CHUNK_MAP_SLOTS - 1) : 0;
    for (int32_t i = 1; i <= top; i++) {
        if (g_map[i] != nullptr && arc_writemap(i, session) != 0) {
            MSGW(MSG_ERROR, "Unable to write chunk %d to disk", (int)i);
            rc = -1;
            break;
        }
    }
    MSGW(DBG_TRACE, "Exit arc_chunk_sync() = %d", (int)rc);
    return rc;
}

// Frees the records without writing them, so marks made since the last write are lost unless
// arc_chunk_sync() ran before. It also frees the global session and clears the pointer; copies of
// that pointer held elsewhere must not be used afterwards.
void arc_chunk_close(void)
{
    MSGW(DBG_TRACE, "Enter arc_chunk_close()");
    for (int32_t i = 0; i < ARC_CHUNK_MAP_SLOTS; i++) {
        if (g_map[i] == nullptr) continue; /* most slots are empty */
        free(g_map[i]);
        g_map[i] = nullptr;
    }
    memset(g_chunk_flags, 0, sizeof g_chunk_flags);
    g_loaded = 0;
    if (arc_session == nullptr) return;
    free(arc_session);
    arc_session = nullptr;
    MSGW(DBG_TRACE, "Exit arc_chunk_close()");
}

// Writes the scan totals and per-chunk counters to a file named after the process id. Chunks
// without the open flag are left out, among them those initialized automatically by
// arc_mark_page().
void arc_chunk_profile(arc_session_t *session)
{
    char name[64];
    snprintf(name, sizeof name, "profile.%d", (int)GetCurrentProcessId());
    FILE *f = arc_info_open(name, 1);
    if (f == nullptr) return;
    for (int i = 0; i < ARC_SCAN_STATS; i++)
        arc_fprintf(f, "%-40s%8.0f\n", arc_scan_stat_name[i], arc_scan_stat[i]);
    arc_fprintf(f, "\n\n");
    int32_t top = session ? std::min(session->max_chunk, ARC_CHUNK_MAP_SLOTS - 1) : 0;
    for (int32_t i = 1; i <= top; i++) {
        if (!(g_chunk_flags[i] & ARC_CHUNK_OPEN)) continue;
        // Loading one chunk may evict another, so the report itself adds to the read and release
        // counts it prints.
        if (arc_getmap(i, session) != 0) {
            MSGW(MSG_ERROR, "Could not get chunk %d.", (int)i);
            continue;
        }
        const arc_chunk_map_t *m = g_map[i];
        arc_fprintf(f, "Chunk %3d\tWrites %-8ld\tRead %-8d\tPuts %-8d\n", (int)i, (long)m->writes, (int)m->reads,
                    (int)m->releases);
    }
    arc_info_close(&f);
}
