/*
** Smart-blob pages in the archive. A smart-blob space carries its objects'
** data in a form of its own: control records announce, chunk by chunk, runs
** of pages (extents), and the data pages follow the end-of-descriptors
** record. A validation only counts those pages and takes them out of the
** ordinary scan. A table extraction that restores smart-large-object columns
** follows them: it learns each chunk's extents, walks the data pages against
** the extent rows the smart-blob restore recorded (in chunk and page order),
** collects the pages of each wanted extent and hands the object's bytes to
** the object writer, in parts of at most 102,400,000 bytes.
**
** Distrusted: every count and number of a control record (entry counts are
** checked against the page that holds them, announced pages summed in 64
** bits, chunk numbers against the chunks known), the page size code of each
** data page, and the sizes and logical pages of the extent rows, which come
** back from a work table: object sizes and offsets are computed in 64 bits
** with overflow checks, and an object whose bytes come out negative is given
** up with an error.
*/
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/arc_scan.h"
#include "kesprit/morvist/tablerestore/mvu_sblob.h"
#include "kesprit/morvist/tablerestore/mvu_services.h"
#include "sqlclient/types/rt_int8.h"

#define SB_ARC_CHUNK_RECS 1
#define SB_ARC_END_DESC 2
#define SB_ARC_END_CHUNK_RECS 3
#define SB_TYPE 24
#define SB_CHUNK 28
#define SB_COUNT 32
#define SB_ENTRIES 44
#define SB_ENTRY 8
#define SB_PAGE_OVERHEAD 28 /* a data page's header and trailer */
#define SB_CHAIN_MAX 32765  /* chunks walked along a space's chain */
#define SB_GROW_MIN 10000   /* entries an extent list grows by at least */

namespace {

/* The counting state of a validation. */
int64_t g_count_announced;
int g_count_open;

/* The table extraction's scan state: pages announced, a chunk-records
** section open, the extent query opened here. */
int64_t g_announced;
int g_open;
int g_cursor_open;
int32_t g_setup_space; /* the space whose set-up ran */

/* The collection of the current extent row's object. */
struct collection {
    int started;        /* its first page was seen */
    int partial;        /* a part was handed on */
    int64_t collected;  /* bytes collected from this extent on */
    int64_t handed;     /* bytes already handed on */
    int64_t total;      /* the object's size */
    int64_t base;       /* its offset of the extent: first logical page x data bytes */
    int64_t from_ext;   /* the object's bytes from the extent on */
};
collection g_col;

/* The part limit set through arc_sblob_set_part_limit, 0 when none is. */
int64_t g_part_limit = 0;

/* The part limit in force: the one set, else MV_SBLOB_PART_BYTES of the
** environment (read once; a decimal number of 1 to 102,400,000, anything
** else ignored: it can only make parts smaller), else 102,400,000. */
int64_t part_limit(void)
{
    if (g_part_limit > 0) return g_part_limit;
    static int64_t from_env = 0;
    if (from_env == 0) {
        from_env = ARC_SBLOB_PART_LIMIT;
        const char *v = getenv("MV_SBLOB_PART_BYTES");
        if (v != nullptr && v[0] >= '0' && v[0] <= '9' && strlen(v) <= 9) {
            char *end = nullptr;
            long long n = strtoll(v, &end, 10);
            if (end != nullptr && *end == '\0' && n >= 1 && n <= ARC_SBLOB_PART_LIMIT) from_env = n;
        }
    }
    return from_env;
}

int default_close(int flags) { return mvu_sblob_close(flags); }

const arc_sblob_hooks_t k_defaults = {mvu_sblob_state, mvu_sblob_setup, sb_extent_cursor, default_close,
                                      sb_insert_sblob};
arc_sblob_hooks_t g_hooks = k_defaults;

mvu_sblob_state_t *ctx_of(void) { return g_hooks.state != nullptr ? g_hooks.state() : nullptr; }

/* The record's size, checked against the bytes that hold it: -1 when it
** does not fit (reported). */
int32_t record_size(const uint8_t *page, int32_t len)
{
    int32_t size = arc_pg_size(page);
    if (size > len || len < SB_ENTRIES) {
        MSGW(MSG_ERROR, "Smart blob record of %d bytes does not fit the %d bytes that hold it", size, len);
        return -1;
    }
    return size;
}

/* chunk's extent list, or null. */
mvu_sblob_chunk_extents_t *chunk_list(mvu_sblob_state_t *ctx, int32_t chunk)
{
    if (ctx == nullptr || ctx->chunks == nullptr || chunk < 0 || chunk >= ctx->nchunks) return nullptr;
    return &ctx->chunks[chunk];
}

/* The current extent of the current chunk (first page, page count). */
bool cur_extent(mvu_sblob_state_t *ctx, int64_t *first, int64_t *count)
{
    mvu_sblob_chunk_extents_t *l = chunk_list(ctx, ctx->cur_chunk);
    if (l == nullptr || ctx->ext_index < 0 || ctx->ext_index >= l->count) return false;
    const uint8_t *e = l->entries + (size_t)ctx->ext_index * SB_ENTRY;
    *first = pg_ld32(e, 0);
    *count = pg_ld32(e, 4);
    return true;
}

/* The 4 KB units of one page of the smart-blob space being read: its page
** size from the space's descriptor, 1 when there is none or it is not a
** whole number of units from 4 to 16 KB. */
int64_t space_units(void)
{
    const dbspace_desc_t *d = arc_session != nullptr ? arc_session->cur_dbspace : nullptr;
    int32_t size = d != nullptr ? d->pagesize : 4096;
    if (size < 4096 || size > 16384 || size % 4096 != 0) return 1;
    return size / 4096;
}

/* Passes over extents of no pages, so that the current one holds the next
** data page. */
void settle(mvu_sblob_state_t *ctx)
{
    mvu_sblob_chunk_extents_t *l = chunk_list(ctx, ctx->cur_chunk);
    while (l != nullptr && ctx->ext_index >= 0 && ctx->ext_index < l->count &&
           pg_ld32(l->entries + (size_t)ctx->ext_index * SB_ENTRY, 4) == 0)
        ctx->ext_index++;
}

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < 0 ? 0 : (int32_t)v; }

void restart_collection(mvu_sblob_state_t *ctx)
{
    memset(&g_col, 0, sizeof g_col);
    if (ctx != nullptr) ctx->buf_used = 0;
}

/* The next row of the extent query into the context. */
void next_extent_row(mvu_sblob_state_t *ctx)
{
    int rc = g_hooks.extent_cursor != nullptr ? g_hooks.extent_cursor(2, ctx->cur_chunk, nullptr) : -1;
    ctx->extent_valid = rc == 0 ? 1 : 0;
}

/* Ends the current extent row: the next row is fetched and the collection
** restarts. 100. */
int32_t finish(mvu_sblob_state_t *ctx)
{
    next_extent_row(ctx);
    restart_collection(ctx);
    return 100;
}

/* Hands what the buffer holds of the object to the object writer: 0, 100
** no request wants it, -1 failed (reported). */
int hand_on(mvu_sblob_state_t *ctx)
{
    int64_t upto = g_col.collected < g_col.from_ext ? g_col.collected : g_col.from_ext;
    int64_t length = upto - g_col.handed;
    if (length > ctx->buf_used) length = ctx->buf_used;
    if (length <= 0) return 0;
    int rc = g_hooks.insert != nullptr ? g_hooks.insert(ctx->buf, g_col.base + g_col.handed, length, g_col.partial) : -1;
    if (rc == 100) {
        MSGW(DBG_LOW | DBG_SBLOB, "save_sblob_page: no request wants object sp_id=%d", ctx->extent.sp_id);
        return 100;
    }
    if (rc != 0) {
        MSGW(MSG_ERROR, "Failed to insert smartblob, skipping object sp_id=%d", ctx->extent.sp_id);
        return -1;
    }
    g_col.partial = 1;
    g_col.handed += length;
    ctx->buf_used = 0;
    return 0;
}

/* An extent row whose pages were still wanted when its chunk's data pages
** ended. */
void report_unfinished(mvu_sblob_state_t *ctx)
{
    if (ctx != nullptr && (ctx->consume > 0 || g_col.started)) {
        MSGW(MSG_ERROR, "Smart blob extent of object sp_id=%d ends early: %d of its pages did not come",
             ctx->extent.sp_id, ctx->consume);
        ctx->consume = 0;
    }
    restart_collection(ctx);
}

} // namespace

void arc_sblob_state_reset(void)
{
    g_count_announced = 0;
    g_count_open = 0;
    g_announced = 0;
    g_open = 0;
    g_cursor_open = 0;
    g_setup_space = 0;
    memset(&g_col, 0, sizeof g_col);
}

int64_t arc_sblob_announced(void) { return g_count_announced; }

void arc_sblob_set_hooks(const arc_sblob_hooks_t *hooks) { g_hooks = hooks != nullptr ? *hooks : k_defaults; }

void arc_sblob_set_part_limit(int64_t bytes) { g_part_limit = bytes > 0 ? bytes : 0; }

void arc_sblob_release(mvu_sblob_state_t *ctx)
{
    if (ctx == nullptr) return;
    for (int32_t i = 0; ctx->chunks != nullptr && i < ctx->nchunks; i++) free(ctx->chunks[i].entries);
    free(ctx->chunks);
    free(ctx->buf);
    ctx->chunks = nullptr;
    ctx->nchunks = 0;
    ctx->buf = nullptr;
    ctx->buf_capacity = 0;
    ctx->buf_used = 0;
    ctx->skip = ctx->consume = ctx->cur_chunk = ctx->ext_index = ctx->page_index = 0;
    memset(&g_col, 0, sizeof g_col);
}

int arc_sblob_is_record(const uint8_t *page)
{
    return arc_pg_is_tape(page) && (arc_pg_flags(page) & ~0x40u) == 0x8014;
}

int32_t arc_sblob_count_page(const uint8_t *page, int32_t len)
{
    if (len < PG_HEADER_SIZE) return 0;
    int record = arc_sblob_is_record(page);
    if (g_count_announced == 0 && !record) return 0;
    const dbspace_desc_t *d = arc_session != nullptr ? arc_session->cur_dbspace : nullptr;
    if (d != nullptr && !(d->flags & 0x8000)) {
        MSGW(MSG_ERROR, "Incorrectly processing smart blob spaces (dbspace %d)", d->number);
        return 0;
    }
    if (g_count_announced > 0 && !g_count_open) {
        if (arc_pg_is_tape(page) && !record) {
            /* A control page is never data: the count announced more pages than came. */
            MSGW(MSG_ERROR, "Smart blob pages end early: %lld announced pages did not come",
                 (long long)g_count_announced);
            g_count_announced = 0;
            return 0;
        }
        g_count_announced--;
        return 2;
    }
    int32_t size = arc_pg_size(page);
    if (size > len || len < SB_ENTRIES) {
        MSGW(MSG_ERROR, "Smart blob record of %d bytes does not fit the %d bytes that hold it", size, len);
        return -1;
    }
    uint32_t type = pg_ld32(page, SB_TYPE);
    uint32_t chunk = pg_ld32(page, SB_CHUNK);
    switch (type) {
    case SB_ARC_CHUNK_RECS: {
        uint32_t n = pg_ld32(page, SB_COUNT);
        if ((int64_t)n > (int64_t)(size - SB_ENTRIES - 4) / SB_ENTRY) {
            MSGW(MSG_ERROR, "Smart blob record of chunk %u has %u entries, more than its page holds", chunk, n);
            return -1;
        }
        g_count_open = 1;
        for (uint32_t i = 0; i < n; i++) g_count_announced += pg_ld32(page, SB_ENTRIES + SB_ENTRY * i + 4);
        break;
    }
    case SB_ARC_END_DESC:
        g_count_open = 0;
        break;
    case SB_ARC_END_CHUNK_RECS:
        MSGW(DBG_LOW | DBG_SBLOB, "Smart blob SB_ARC_END_CHUNK_RECS page seen.");
        break;
    default:
        MSGW(MSG_ERROR, "Unknown Smart Blobs type.");
        return -1;
    }
    return 1;
}


int32_t arc_sblob_add_extents(int32_t chunk, const uint8_t *entries, int32_t n, int64_t pages)
{
    mvu_sblob_state_t *ctx = ctx_of();
    int32_t highest = ARC_MAX_CHUNKS - 1;
    if (arc_session != nullptr && arc_session->max_chunk > 0 && arc_session->max_chunk < highest)
        highest = arc_session->max_chunk;
    if (ctx == nullptr || chunk < 1 || chunk > highest || n < 0 || (n > 0 && entries == nullptr)) {
        MSGW(MSG_ERROR, "Bad arguements %p chunknum %d max chunks", (void *)ctx, chunk);
        return -1;
    }
    if (chunk >= ctx->nchunks) {
        /* The highest chunk number + 2 entries, the new ones empty. */
        int32_t want = chunk + 2;
        void *grown = realloc(ctx->chunks, (size_t)want * sizeof *ctx->chunks);
        if (grown == nullptr) {
            MSGW(MSG_ERROR, "Unable to allocate resources.");
            return 12;
        }
        ctx->chunks = static_cast<mvu_sblob_chunk_extents_t *>(grown);
        memset(ctx->chunks + ctx->nchunks, 0, (size_t)(want - ctx->nchunks) * sizeof *ctx->chunks);
        ctx->nchunks = want;
    }
    mvu_sblob_chunk_extents_t *l = &ctx->chunks[chunk];
    if ((int64_t)l->count + n > l->capacity) {
        int64_t cap = (int64_t)l->capacity + (n > SB_GROW_MIN ? n : SB_GROW_MIN);
        void *grown = cap <= INT32_MAX / SB_ENTRY ? realloc(l->entries, (size_t)cap * SB_ENTRY) : nullptr;
        if (grown == nullptr) {
            MSGW(MSG_ERROR, "Unable to allocate resources.");
            return 12;
        }
        l->entries = static_cast<uint8_t *>(grown);
        l->capacity = (int32_t)cap;
    }
    if (n > 0) memcpy(l->entries + (size_t)l->count * SB_ENTRY, entries, (size_t)n * SB_ENTRY);
    l->count += n;
    l->announced += pages;
    return 0;
}

int32_t save_sblob_page(const uint8_t *page, int32_t len)
{
    mvu_sblob_state_t *ctx = ctx_of();
    if (ctx == nullptr) return 100;
    if (!ctx->extent_valid) {
        ctx->consume = 0;
        restart_collection(ctx);
        return 100;
    }
    /* This page is used up whatever becomes of it: a give-up skips only
    ** the pages after it. */
    ctx->consume--;
    const mvu_sblob_extent_row_t &ext = ctx->extent;
    int32_t size = len >= PG_HEADER_SIZE ? arc_pg_size(page) : 0;
    if (size > len || size <= SB_PAGE_OVERHEAD) {
        MSGW(MSG_ERROR, "Smart blob data page %d_%d of %d bytes does not fit the %d bytes that hold it, skipping "
                        "object sp_id=%d",
             len >= PG_HEADER_SIZE ? arc_pg_chunk(page) : -1, len >= PG_HEADER_SIZE ? arc_pg_pagenum(page) : -1, size,
             len, ext.sp_id);
        return finish(ctx);
    }
    const int64_t b = size - SB_PAGE_OVERHEAD;

    if (!g_col.started) {
        restart_collection(ctx);
        int64_t total = 0, lpage = 0;
        int32_t rc = int8_to_long8(&ext.sp_sb_size, &total);
        if (rc != 0) {
            MSGW(MSG_ERROR, "Unable to convert smart blob size (rc=%d)", rc);
            return finish(ctx);
        }
        rc = int8_to_long8(&ext.sp_ext_lpage, &lpage);
        if (rc != 0) {
            MSGW(MSG_ERROR, "Unable to convert sp_ext_lpage size (rc=%d)", rc);
            return finish(ctx);
        }
        int64_t base = 0, from_ext = -1;
        bool bad = total < 0 || lpage < 0 || __builtin_mul_overflow(lpage, b, &base) ||
                   __builtin_sub_overflow(total, base, &from_ext) || from_ext < 0;
        if (bad) {
            MSGW(MSG_ERROR,
                 "Smart blob object sp_id=%d of %lld bytes has %lld bytes from logical page %lld on: object skipped",
                 ext.sp_id, (long long)total, (long long)from_ext, (long long)lpage);
            return finish(ctx);
        }
        g_col.started = 1;
        g_col.total = total;
        g_col.base = base;
        g_col.from_ext = from_ext;
    }

    /* The object's bytes in this extent: its pages' data, at most what the
    ** object holds from the extent on. */
    int64_t run = b * (int64_t)(ext.sp_ext_size > 0 ? ext.sp_ext_size : 0);
    if (run > g_col.from_ext) run = g_col.from_ext;
    int64_t nbytes = run - g_col.collected;
    if (nbytes > b) nbytes = b;
    if (nbytes < 0) nbytes = 0;
    MSGW(DBG_HIGH | DBG_PAGE, "save_sblob_page: sb_size=%lld, sb_tot_size=%lld, sb_used=%lld, nbytes=%d, "
                              "sbinfo->sb_consume=%d",
         (long long)run, (long long)g_col.total, (long long)g_col.collected, (int)nbytes, ctx->consume);

    const int64_t set = part_limit();
    const int64_t limit = set > b ? set : b;
    if (ctx->buf_capacity - ctx->buf_used < b && ctx->buf_used < limit) {
        /* Ten pages' data at least, and doubling, so that a large object
        ** is not copied over and over as the buffer grows. */
        int64_t cap = ctx->buf_capacity + 10 * b;
        if (cap < 2 * ctx->buf_capacity) cap = 2 * ctx->buf_capacity;
        if (cap > limit) cap = limit;
        void *grown = cap > ctx->buf_capacity ? realloc(ctx->buf, (size_t)cap) : ctx->buf;
        if (grown == nullptr) {
            MSGW(MSG_ERROR, "Unable to allocate resources.");
            finish(ctx);
            return 12;
        }
        ctx->buf = static_cast<uint8_t *>(grown);
        ctx->buf_capacity = cap;
    }
    if (ctx->buf_used + nbytes > limit) {
        if (hand_on(ctx) != 0) return finish(ctx);
    }
    if (ctx->buf_capacity - ctx->buf_used < nbytes) {
        /* Cannot happen with the growth above; never written past. */
        MSGW(MSG_ERROR, "Unable to allocate resources.");
        finish(ctx);
        return 12;
    }
    if (nbytes > 0) memcpy(ctx->buf + ctx->buf_used, page + PG_HEADER_SIZE, (size_t)nbytes);
    ctx->buf_used += nbytes;
    g_col.collected += nbytes;

    if (ctx->consume <= 0 || g_col.collected >= g_col.from_ext) {
        if (hand_on(ctx) != 0) return finish(ctx);
        if (ctx->consume > 0) return finish(ctx);
        next_extent_row(ctx);
        restart_collection(ctx);
    }
    return 0;
}

int32_t arc_sblob_page(const uint8_t *page, int32_t len)
{
    mvu_sblob_state_t *ctx = ctx_of();
    if (ctx == nullptr) return 0;
    int32_t pchunk = len >= PG_HEADER_SIZE ? arc_pg_chunk(page) : -1;
    int32_t pno = len >= PG_HEADER_SIZE ? arc_pg_pagenum(page) : -1;
    int64_t efirst = 0, ecount = 0;
    bool have = cur_extent(ctx, &efirst, &ecount);
    const mvu_sblob_extent_row_t &req = ctx->extent;
    MSGW(DBG_LOW | DBG_SBLOB, "SBP(%d:%d) EXT(%d-%d) REQ (%d:%d %d) sk %d con %d", pchunk, pno, (int)efirst,
         (int)ecount, req.sp_ext_chunk, req.sp_ext_offset, req.sp_ext_size, ctx->skip, ctx->consume);
    MSGW(DBG_LOW | DBG_SBLOB, "SBPAGE %d:%d extent_page=%d", pchunk, pno, (int)(efirst + ctx->page_index));

    if (ctx->skip > 0) {
        ctx->skip--;
    } else if (ctx->consume > 0) {
        int32_t rc = save_sblob_page(page, len);
        if (rc == 100 || rc == 12) {
            ctx->skip = ctx->consume;
            ctx->consume = 0;
        }
    } else if (have && ctx->extent_valid && ctx->cur_chunk == req.sp_ext_chunk) {
        /* Offsets count 4 KB units and a data extent's pages step by the
        ** space's page size: page k of the extent lies k x u units after
        ** its first. An offset off that grid is outside the extent. */
        const int64_t u = space_units();
        int64_t want = req.sp_ext_offset;
        if (want < efirst || want >= efirst + ecount * u || (want - efirst) % u != 0) {
            ctx->skip = clamp32(ecount - ctx->page_index - 1);
        } else {
            int64_t s = (want - efirst) / u - ctx->page_index - 1;
            if (s >= 0) {
                ctx->skip = clamp32(s);
            } else if (req.sp_ext_size <= 0) {
                MSGW(MSG_ERROR, "Smart blob extent of object sp_id=%d has %d pages: skipped", req.sp_id,
                     req.sp_ext_size);
                finish(ctx);
            } else {
                ctx->consume = req.sp_ext_size;
                int32_t rc = save_sblob_page(page, len);
                if (rc == 100 || rc == 12) {
                    ctx->skip = ctx->consume;
                    ctx->consume = 0;
                }
            }
        }
    }
    if (have) {
        ctx->page_index++;
        if (ctx->page_index >= ecount) {
            ctx->ext_index++;
            ctx->page_index = 0;
            settle(ctx);
        }
    }
    MSGW(DBG_LOW | DBG_SBLOB, "arc_sblob_page( %s , %d_%d )", "FUNCSUCC", pchunk, pno);
    return 0;
}

int32_t arc_scan_sblobs(const uint8_t *page, int32_t len, int32_t *taken)
{
    int32_t dummy = 0;
    if (taken == nullptr) taken = &dummy;
    *taken = 0;
    if (page == nullptr || len < PG_HEADER_SIZE) return 0;
    int record = arc_sblob_is_record(page);
    if (g_announced > 0 && !g_open && arc_pg_is_tape(page)) {
        /* A control page is never data: the records announced more pages
        ** than came. */
        MSGW(MSG_ERROR, "Smart blob pages end early: %lld announced pages did not come", (long long)g_announced);
        g_announced = 0;
        report_unfinished(ctx_of());
    }
    if (g_announced == 0 && !record) return 0;
    if (g_announced > 0 && !g_open) {
        *taken = 2;
        g_announced--;
        arc_sblob_page(page, len);
        return 2;
    }
    *taken = 1;
    int32_t size = record_size(page, len);
    if (size < 0) return -1;
    uint32_t type = pg_ld32(page, SB_TYPE);
    uint32_t chunk = pg_ld32(page, SB_CHUNK);
    mvu_sblob_state_t *ctx = ctx_of();
    switch (type) {
    case SB_ARC_CHUNK_RECS: {
        MSGW(DBG_LOW | DBG_SBLOB, "arc_scan_sblobs: SB_ARC_CHUNK_RECS chunknum=%d", (int)chunk);
        uint32_t n = pg_ld32(page, SB_COUNT);
        if ((int64_t)n > (int64_t)(size - SB_ENTRIES - 4) / SB_ENTRY) {
            MSGW(MSG_ERROR, "Smart blob record of chunk %u has %u entries, more than its page holds", chunk, n);
            return -1;
        }
        /* The set-up runs at the space's first chunk records: those of its
        ** first chunk, or of the first chunk that has any (a first chunk
        ** without smart-blob extents may carry no records). */
        const dbspace_desc_t *d = arc_session != nullptr ? arc_session->cur_dbspace : nullptr;
        if (!g_open && d != nullptr && ((uint32_t)d->fchunk == chunk || g_setup_space != d->number) &&
            g_hooks.setup != nullptr) {
            g_setup_space = d->number;
            if (g_hooks.setup() != 0) MSGW(DBG_LOW | DBG_SBLOB, "arc_scan_sblobs: the smart blob set-up failed");
        }
        g_open = 1;
        int64_t pages = 0;
        for (uint32_t i = 0; i < n; i++) pages += pg_ld32(page, SB_ENTRIES + SB_ENTRY * (size_t)i + 4);
        g_announced += pages;
        int32_t rc = arc_sblob_add_extents(chunk <= INT32_MAX ? (int32_t)chunk : -1, page + SB_ENTRIES, (int32_t)n,
                                           pages);
        if (rc != 0) return -1;
        break;
    }
    case SB_ARC_END_DESC:
        MSGW(DBG_LOW | DBG_SBLOB, "arc_scan_sblobs: SB_ARC_END_DESC  chunknum=%d", (int)chunk);
        g_open = 0;
        report_unfinished(ctx);
        if (g_hooks.close != nullptr) g_hooks.close(1);
        if (ctx != nullptr) {
            ctx->cur_chunk = chunk <= INT32_MAX ? (int32_t)chunk : -1;
            ctx->ext_index = 0;
            ctx->page_index = 0;
            ctx->skip = 0;
            ctx->consume = 0;
            settle(ctx);
            if (g_hooks.extent_cursor != nullptr) {
                if (g_cursor_open) g_hooks.extent_cursor(4, 0, nullptr);
                int rc = g_hooks.extent_cursor(1 | 2, ctx->cur_chunk, nullptr);
                g_cursor_open = 1;
                ctx->extent_valid = rc == 0 ? 1 : 0;
            }
        }
        break;
    case SB_ARC_END_CHUNK_RECS:
        MSGW(DBG_LOW | DBG_SBLOB, "arc_scan_sblobs: SB_ARC_END_CHUNK_RECS  chunknum=%d", (int)chunk);
        MSGW(DBG_LOW | DBG_SBLOB, "Smart blob SB_ARC_END_CHUNK_RECS page seen.");
        report_unfinished(ctx);
        break;
    default:
        MSGW(MSG_ERROR, "Unknown Smart Blobs type.");
        return -1;
    }
    return 1;
}

int32_t arc_sblob_first_extent(int32_t dbspace, int32_t count, const int32_t *extents)
{
    const dbspace_desc_t *d = arc_dbspace_get(dbspace);
    int32_t most = arc_session != nullptr ? arc_session->max_dbspace : ARC_MAX_DBSPACES - 1;
    if (dbspace < 1 || dbspace > most || d == nullptr) {
        MSGW(MSG_ERROR, "Unable to locate dbspace %d", dbspace);
        return -1;
    }
    if (count <= 0 || extents == nullptr) return -1;
    int32_t c = d->fchunk;
    for (int32_t walked = 0; walked < SB_CHAIN_MAX && c >= 1 && c < ARC_MAX_CHUNKS; walked++) {
        int32_t best = -1;
        for (int32_t i = 0; i < count; i++) {
            if (extents[2 * i] != c) continue;
            if (best < 0 || extents[2 * i + 1] < extents[2 * best + 1]) best = i;
        }
        if (best >= 0) return best + 1;
        const chunk_desc_t *cd = arc_chunk_table[c];
        if (cd == nullptr) break;
        c = cd->nxchunk;
    }
    return -1;
}

int64_t arc_int8_to_bigint(const qrv_int8_t *value)
{
    if (value == nullptr) return 0;
    uint64_t mag = ((uint64_t)value->high << 32) | value->low;
    if (value->sign < 0) return (int64_t)(0 - mag);
    if (value->sign == 0) return 0;
    return (int64_t)mag;
}

void arc_bigint_to_int8(int64_t v, qrv_int8_t *out)
{
    if (out == nullptr) return;
    uint64_t mag = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    out->sign = v < 0 ? -1 : 1;
    out->low = (uint32_t)mag;
    out->high = (uint32_t)(mag >> 32);
}

int32_t arc_sblob_check_page(const uint8_t *page, int32_t len)
{
    int32_t rc;
    if (arc_flags & ARC_F_TABLE_RESTORE) {
        if (arc_sblob_is_record(page) && mvu_count_sblob_tables() == 0) return 0;
        int32_t taken = 0;
        rc = arc_scan_sblobs(page, len, &taken);
        if (rc < 0) MSGW(MSG_ERROR, "Smart Blob processing failed");
        rc = rc < 0 ? 1 : taken;
    } else {
        rc = arc_sblob_count_page(page, len);
        if (rc < 0) MSGW(MSG_ERROR, "Smart Blob processing failed");
    }
    if (rc != 0) MSGW(DBG_HIGH | DBG_PAGE, "Processing sblob page %d.", (int32_t)arc_scan_stat[0]);
    return rc;
}
