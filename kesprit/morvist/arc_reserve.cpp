/*
** The reserve-page reader: turns the server's reserve pages (page zero, the
** two copies of each base page and their continuation pages) into the four
** descriptor tables, the checkpoint record and the copy of page zero,
** converting the stored layouts of older page-format versions. Also the
** archive checks that rest on the tables: the saved reserve pages and the
** chunk free-list pages of a storage space.
*/
#include "kesprit/morvist/arc_reserve.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <set>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_chunk.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/arc_reader.h"
#include "oslib/os_const.h"

// Each reserve page enters through arc_reserve_page, which works out the page's kind and passes
// its slots one by one to that kind's process function. Those functions decode a record into the
// newest layout and store a heap copy in the table entry whose index is the record's own number.
// g_kind and g_seen carry state from call to call, so order matters: page zero first, because it
// supplies the format version, then a base page before its continuation pages, then
// arc_reserve_continuations_check. arc_reserve_state_reset has to come before another set of
// pages. The free-list walk at the end follows the chunk table and so needs the chunks loaded.
#define ARC_PATH 256

namespace {

/* The kinds of base pages, in the order continuation ranges are searched. */
enum Kind { K_CHECKPOINT, K_DBSPACES, K_CHUNKS, K_MIRRORS, K_COUNT };

/* Reading state of one kind: the base copy in use and its continuations. */
struct KindState {
    // While false, no page can match this kind's continuation range, and the next base copy is
    // accepted without comparing timestamps.
    bool taken;      /* a base copy was taken */
    uint32_t stamp;  /* its timestamp */
    // Taken from byte 16 of the base page; the range runs from first up to, but not including,
    // first + count.
    int32_t first;   /* first continuation page */
    int32_t count;   /* number of continuation pages */
};

// Indexed by Kind and kept between calls of arc_reserve_page.
KindState g_kind[K_COUNT];

/* Continuation pages of each kind's range taken so far (of the base copy in
** use), so that a set of reserve pages that ends before its last
** continuation page can be told from a complete one. */
std::set<int32_t> g_seen[K_COUNT];

// Must stay in the order of Kind, which indexes it when a missing page is reported.
const char *const k_kind_names[K_COUNT] = {"checkpoint and log files", "storage spaces", "chunks",
                                           "mirror chunks"};

int32_t ld32s(const uint8_t *p, size_t at) { return (int32_t)pg_ld32(p, at); }
int16_t ld16s(const uint8_t *p, size_t at) { return (int16_t)pg_ld16(p, at); }

/* The record of slot s, or -1 with an error line when it lies outside the
** page's record area. */
int32_t slot_record(const uint8_t *page, int32_t size, int32_t s, int32_t *off, int32_t *len)
{
    if (arc_pg_slot_record(page, size, s, off, len) == 0) return 0;
    int32_t o = 0, l = 0;
    // The entry is read a second time only for the error line; the zeros above give that line
    // defined values if the call sets nothing.
    arc_pg_slot_entry(page, size, s, &o, &l);
    MSGW(MSG_ERROR, "Slot %d of reserve page %d_%d lies outside the page (offset %d, length %d)", (int)s,
         arc_pg_chunk(page), arc_pg_pagenum(page), (int)(int16_t)o, (int)l);
    return -1;
}

void empty_kind_table(Kind k)
{
    switch (k) {
    case K_CHECKPOINT:
        // Only the log files are released. arc_checkpoint keeps its old contents until slot 1 of
        // the newer copy is read successfully.
        arc_table_free((void **)arc_logfile_table, ARC_MAX_LOGFILES);
        break;
    case K_DBSPACES:
        arc_table_free((void **)arc_dbspace_table, ARC_MAX_DBSPACES);
        break;
    case K_CHUNKS:
        arc_table_free((void **)arc_chunk_table, ARC_MAX_CHUNKS);
        break;
    case K_MIRRORS:
        arc_table_free((void **)arc_mirror_table, ARC_MAX_CHUNKS);
        break;
    default:
        break;
    }
}

/* Stores a chunk record into a chunk table; false when allocation failed. */
bool store_chunk(chunk_desc_t **table, const chunk_desc_t &rec)
{
    // A reference to the table entry, so the allocation below lands in the table itself. A record
    // whose number is already present is overwritten in place, with no second allocation. The
    // caller must have checked chknum against the table size.
    chunk_desc_t *&slot = table[rec.chknum];
    if (slot == nullptr) slot = (chunk_desc_t *)calloc(1, sizeof(chunk_desc_t));
    if (slot == nullptr) return false;
    *slot = rec;
    return true;
}

int32_t process_checkpoint_slot(const uint8_t *page, int32_t size, int32_t s, bool base, int32_t version)
{
    // Slot 1 is the checkpoint record on a base page only; on a continuation page it is an
    // ordinary log-file entry.
    if (s == 1 && base) {
        arc_checkpoint_t ckpt;
        // Read into a local first, so that a failed read leaves the earlier arc_checkpoint
        // untouched.
        if (arc_checkpoint_read(page, size, version, &ckpt) == 0) arc_checkpoint = ckpt;
        return 0;
    }
    logfile_t rec;
    // Only the lower bound needs a test: number is a 16-bit signed field, so it is at most 32,767,
    // the last index of the table. A result of 1, the trailing slot without an entry, is passed
    // over here too.
    if (arc_logfile_slot_read(page, size, s, version, &rec) != 0 || rec.number <= 0) return 0;
    logfile_t *&slot = arc_logfile_table[rec.number];
    if (slot == nullptr) slot = (logfile_t *)calloc(1, sizeof(logfile_t));
    if (slot == nullptr) {
        MSGW(MSG_ERROR, "Error(%d) allocating memory for logfile_t", OS_ENOMEM);
        return -1;
    }
    *slot = rec;
    if (arc_session && rec.number > arc_session->max_log) arc_session->max_log = rec.number;
    return 0;
}

int32_t process_dbspace_slot(const uint8_t *page, int32_t size, int32_t s)
{
    int32_t off, len;
    if (slot_record(page, size, s, &off, &len) != 0) return 0;
    dbspace_desc_t rec;
    memset(&rec, 0, sizeof rec);
    // A record shorter than the descriptor leaves the remaining fields zero, and a longer one is
    // cut at the descriptor's size.
    memcpy(&rec, page + off, (size_t)std::min<int32_t>(len, (int32_t)sizeof rec));
    // The number becomes the table index, so 0, negative values and 2,048 upwards are passed over
    // quietly.
    if (rec.number <= 0 || rec.number >= ARC_MAX_DBSPACES) return 0;
    dbspace_desc_t *&slot = arc_dbspace_table[rec.number];
    if (slot == nullptr) slot = (dbspace_desc_t *)calloc(1, sizeof(dbspace_desc_t));
    if (slot == nullptr) {
        MSGW(MSG_ERROR, "Error(%d) allocating memory for dbspace.", OS_ENOMEM);
        return -1;
    }
    *slot = rec;
    if (arc_session) {
        if (rec.number > arc_session->max_dbspace) arc_session->max_dbspace = rec.number;
        arc_session->dbspaces_read = 1;
        // Once this is set, arc_reserve_pages_check returns 0 without looking for the saved files.
        arc_session->chunks_read = 1;
    }
    return 0;
}

int32_t process_chunk_slot(const uint8_t *page, int32_t size, int32_t s, int32_t version, bool mirror)
{
    chunk_desc_t rec;
    if (arc_chunk_slot_read(page, size, s, version, &rec) != 0) return 0;
    if (rec.chknum <= 0 || rec.chknum >= ARC_MAX_CHUNKS) return 0;
    // Mirror records are only stored: they neither go through arc_chunk_update nor change the
    // session's highest chunk number.
    if (mirror) {
        if (!store_chunk(arc_mirror_table, rec)) {
            MSGW(MSG_ERROR, "Error(%d) allocating memory for a chunk", OS_ENOMEM);
            return -1;
        }
        return 0;
    }
    if (!store_chunk(arc_chunk_table, rec)) {
        MSGW(MSG_ERROR, "Error(%d) allocating memory for a Chunk", OS_ENOMEM);
        return -1;
    }
    // Works on the stored record, not on the local copy. A failure is logged, but the chunk stays
    // in the table and the page goes on.
    if (arc_chunk_update(arc_chunk_table[rec.chknum], arc_session) < 0)
        MSGW(MSG_ERROR, "Unable to update chunk(%d) information", (int)rec.chknum);
    if (arc_session) {
        if (rec.chknum > arc_session->max_chunk) arc_session->max_chunk = rec.chknum;
        arc_session->chunks_read = 1;
    }
    return 0;
}

} // namespace

int32_t arc_page_format_version(void)
{
    // Before page zero is copied this gives 0, which selects the oldest layouts in the decoders.
    return (int32_t)pg_ld32(arc_zero_page, ARC_ZERO_PAGE_VERSION_OFFSET);
}

void arc_reserve_state_reset(void)
{
    // Does not release the tables; arc_clear_tables does both. Without the reset, a base page of a
    // new set could be dropped as older than one of the previous set.
    memset(g_kind, 0, sizeof g_kind);
    for (std::set<int32_t> &seen : g_seen) seen.clear();
}

int32_t arc_reserve_continuations_check(void)
{
    int32_t rc = 0;
    for (int k = 0; k < K_COUNT; k++) {
        const KindState &st = g_kind[k];
        if (!st.taken || st.count <= 0) continue;
        // Both numbers come straight from the page, so the sum is formed in 64 bits to keep it
        // from overflowing.
        int64_t end = (int64_t)st.first + st.count;
        // g_seen holds only pages inside the current range, each once, so its size alone tells
        // whether the range is complete. With first 20 and count 3, reading pages 20 and 22 gives
        // size 2, and the search below stops at 21.
        if ((int64_t)g_seen[k].size() >= (int64_t)st.count) continue;
        /* The first page of the range that was not read: found within the
        ** pages seen plus one. */
        int64_t missing = st.first;
        while (missing < end && g_seen[k].count((int32_t)missing) != 0) missing++;
        MSGW(MSG_ERROR, "Missing reserve page %d_%lld: the %s continue on %d pages from page %d, %d were read",
             1, (long long)missing, k_kind_names[k], (int)st.count, (int)st.first, (int)g_seen[k].size());
        rc = -1;
    }
    return rc;
}

// The old record packs the physical log's address into one word, chunk in the upper 12 bits and
// page in the lower 20: 0x00300010 gives chunk 3, page 16. Splitting it moves each later field 4
// bytes further on in the new layout.
void arc_checkpoint_from_v12(const uint8_t *rec, arc_checkpoint_t *out)
{
    memset(out, 0, sizeof *out);
    out->carried0 = ld32s(rec, 0);
    out->carried4 = ld32s(rec, 4);
    uint32_t addr = pg_ld32(rec, 8);
    out->plog_chunk = (int32_t)((addr >> 20) & 0xfff);
    out->plog_page = (int32_t)(addr & 0xfffff);
    out->plog_size = ld32s(rec, 12);
    out->carried20 = ld32s(rec, 16);
    out->kept_logid = ld32s(rec, 20);
    out->carried28 = ld32s(rec, 24);
    out->converted = 1;
    // Of these three words only the lower 20 bits are kept.
    for (int i = 0; i < 3; i++) out->carried36[i] = (int32_t)(pg_ld32(rec, 28 + 4 * (size_t)i) & 0xfffff);
}

void arc_checkpoint_from_v14(const uint8_t *rec, arc_checkpoint_t *out)
{
    memset(out, 0, sizeof *out);
    memcpy(out, rec, 32); /* offsets 0 to 28 keep their places */
    out->converted = 1;
    // The newer layout has the converted field at offset 32, so the last three words move from 32
    // to 36.
    for (int i = 0; i < 3; i++) out->carried36[i] = ld32s(rec, 32 + 4 * (size_t)i);
}

int32_t arc_checkpoint_read(const uint8_t *page, int32_t size, int32_t version, arc_checkpoint_t *out)
{
    if (page == nullptr || out == nullptr) return -1;
    memset(out, 0, sizeof *out);
    int32_t need = version <= 12 ? ARC_CKPT_V12_SIZE : version <= 14 ? ARC_CKPT_V14_SIZE
                                                                     : (int32_t)sizeof(arc_checkpoint_t);
    // The end of the page holds a 4-byte timestamp and 4 bytes per slot, and the record must end
    // before them. A page of 4,096 bytes with 5 slots leaves 4,072, while the newest record ends
    // at 24 + 48 = 72.
    int64_t area_end = (int64_t)size - 4 - 4 * (int64_t)arc_pg_nslots(page);
    if (ARC_RSV_ZERO_OFFSET + need > area_end) {
        MSGW(MSG_ERROR, "Checkpoint record of reserve page %d_%d lies outside the page", arc_pg_chunk(page),
             arc_pg_pagenum(page));
        return -1;
    }
    // The record is found by its fixed offset; the slot entry is not consulted.
    const uint8_t *rec = page + ARC_RSV_ZERO_OFFSET;
    if (version <= 12) arc_checkpoint_from_v12(rec, out);
    else if (version <= 14) arc_checkpoint_from_v14(rec, out);
    else memcpy(out, rec, sizeof *out);
    return 0;
}

/* Copies the path text of a stored chunk record: at most namlen bytes, at
** most what the record holds after at, at most the field less its zero. */
static void copy_path(const uint8_t *rec, int32_t len, int32_t at, int32_t namlen, chunk_desc_t *out)
{
    // The minimum is negative when the record ends before its path or the stored length is
    // negative; the path then becomes empty. A 30-byte record with its path at 24 and namlen 10
    // yields 6 bytes. out->namlen keeps the stored value.
    int32_t n = std::min({namlen, len - at, (int32_t)sizeof out->path - 1});
    if (n < 0) n = 0;
    memcpy(out->path, rec + at, (size_t)n);
    out->path[n] = '\0';
}

void arc_chunk_from_v12(const uint8_t *rec, int32_t len, chunk_desc_t *out)
{
    // Decoding from a zero-filled copy of the fixed part lets a short record be read without
    // running past its end.
    uint8_t w[ARC_CHUNK_V12_HEAD] = {0};
    memcpy(w, rec, (size_t)std::clamp<int32_t>(len, 0, ARC_CHUNK_V12_HEAD));
    memset(out, 0, sizeof *out);
    out->tag = ARC_CHUNK_V12_TAG;
    out->chknum = ld16s(w, 0);
    out->nxchunk = ld16s(w, 2);
    // Read as unsigned, so that offsets of 2^31 and above stay positive in the 64-bit field.
    out->offset = (int64_t)pg_ld32(w, 4);
    out->size = ld32s(w, 8);
    out->carried12 = -1;
    out->nfree = ld32s(w, 12);
    out->dbsnum = ld16s(w, 16);
    out->overhead = ld16s(w, 18);
    out->flags = ld16s(w, 20);
    out->namlen = ld16s(w, 22);
    // The old record has no page size field, so 4,096 is filled in.
    out->pagesize = 4096;
    copy_path(rec, len, ARC_CHUNK_V12_HEAD, out->namlen, out);
}

void arc_chunk_from_v13(const uint8_t *rec, int32_t len, chunk_desc_t *out)
{
    uint8_t w[ARC_CHUNK_V13_HEAD] = {0};
    memcpy(w, rec, (size_t)std::clamp<int32_t>(len, 0, ARC_CHUNK_V13_HEAD));
    memset(out, 0, sizeof *out);
    memcpy(out, w, 36); /* tag to flags, as in the newer layout */
    // Offset 36 holds the space number here but the page size in the newer layout, so the block
    // copy must stop at 36.
    out->dbsnum = ld16s(w, 36);
    out->namlen = ld16s(w, 38);
    out->pagesize = 4096;
    copy_path(rec, len, ARC_CHUNK_V13_HEAD, out->namlen, out);
}

int32_t arc_chunk_slot_read(const uint8_t *page, int32_t size, int32_t slot, int32_t version,
                            chunk_desc_t *out)
{
    if (page == nullptr || out == nullptr) return -1;
    memset(out, 0, sizeof *out);
    int32_t off, len;
    if (slot_record(page, size, slot, &off, &len) != 0) return -1;
    const uint8_t *rec = page + off;
    // Chunk records reach the newest layout at version 14, while the checkpoint record does so
    // only at 15, so the two version tests differ on purpose.
    if (version < 13) {
        arc_chunk_from_v12(rec, len, out);
    } else if (version == 13) {
        arc_chunk_from_v13(rec, len, out);
    } else {
        memcpy(out, rec, (size_t)std::min<int32_t>(len, (int32_t)sizeof *out));
        // Stored path bytes may fill the whole field, so the terminator is set here.
        out->path[sizeof out->path - 1] = '\0';
    }
    return 0;
}

int32_t arc_logfile_slot_read(const uint8_t *page, int32_t size, int32_t slot, int32_t version,
                              logfile_t *out)
{
    if (page == nullptr || out == nullptr) return -1;
    memset(out, 0, sizeof *out);
    int32_t off = 0, len = 0;
    // Tested before slot_record, so that this slot cannot cause an error line.
    if (arc_pg_slot_entry(page, size, slot, &off, &len) == 0 && slot == arc_pg_nslots(page) && len == 8)
        return 1;
    if (slot_record(page, size, slot, &off, &len) != 0) return -1;
    uint8_t w[ARC_LOGFILE_SIZE] = {0};
    memcpy(w, page + off, (size_t)std::min<int32_t>(len, ARC_LOGFILE_SIZE));
    out->number = ld16s(w, 0);
    // Bit 0x100 is dropped from the copy in memory: 0x0103 becomes 0x0003.
    out->flags = (uint16_t)(pg_ld16(w, 2) & ~0x100u);
    // The oldest and the newest records are both 32 bytes long, so the length alone cannot tell
    // them apart and the version decides.
    if (version < 8 && len == ARC_LOGFILE_OLD_SIZE) {
        out->carried16 = ld32s(w, 8);
        out->carried20 = ld32s(w, 12);
        out->id = ld32s(w, 16);
        uint32_t addr = pg_ld32(w, 20);
        out->chunk = (int32_t)((addr >> 20) & 0xfff);
        out->fpage = (int32_t)(addr & 0xfffff);
        out->size = ld32s(w, 24);
        out->used = ld32s(w, 28);
    } else if (len == ARC_LOGFILE_ADDR_SIZE) {
        out->carried16 = ld32s(w, 4);
        out->carried20 = ld32s(w, 8);
        out->id = ld32s(w, 12);
        uint32_t addr = pg_ld32(w, 16);
        out->chunk = (int32_t)((addr >> 20) & 0xfff);
        out->fpage = (int32_t)(addr & 0xfffff);
        out->size = ld32s(w, 20);
        out->used = ld32s(w, 24);
    } else {
        out->carried16 = ld32s(w, 4);
        out->carried20 = ld32s(w, 8);
        out->id = ld32s(w, 12);
        out->fpage = ld32s(w, 16);
        out->chunk = ld32s(w, 20);
        out->size = ld32s(w, 24);
        out->used = ld32s(w, 28);
    }
    return 0;
}

int32_t arc_reserve_page(const uint8_t *page, int32_t buflen)
{
    if (page == nullptr || buflen < PG_HEADER_SIZE) return 0;
    int32_t pgno = arc_pg_pagenum(page);
    int32_t chunk = arc_pg_chunk(page);

    // Handled before the size and slot checks because page zero is read at a fixed offset; it
    // needs only 24 + 276 = 300 bytes.
    if (pgno == ARC_RSV_PAGE_ZERO) {
        if (buflen < ARC_RSV_ZERO_OFFSET + ARC_ZERO_PAGE_SIZE) {
            MSGW(MSG_ERROR, "Reserve page %d_%d is too short (%d bytes)", chunk, pgno, (int)buflen);
            return 0;
        }
        memcpy(arc_zero_page, page + ARC_RSV_ZERO_OFFSET, ARC_ZERO_PAGE_SIZE);
        return 0;
    }

    int32_t size = arc_pg_size(page);
    // The size comes from the page itself, and a larger one would place the timestamp and slot
    // entries beyond the buffer.
    if (size > buflen) {
        MSGW(MSG_ERROR, "Reserve page %d_%d claims %d bytes, only %d were read", chunk, pgno, (int)size,
             (int)buflen);
        return 0;
    }
    if (!arc_pg_slots_fit(page, size)) {
        MSGW(MSG_ERROR, "Reserve page %d_%d has a bad slot count %d", chunk, pgno, (int)arc_pg_nslots(page));
        return 0;
    }

    Kind kind;
    bool base = pgno >= ARC_RSV_CHECKPOINT && pgno <= ARC_RSV_LAST_BASE;
    if (base) {
        // Two neighbouring pages share a kind: pages 4 and 5 both give 1, K_DBSPACES. Kind's order
        // therefore also has to follow the base page numbers.
        kind = (Kind)((pgno - ARC_RSV_CHECKPOINT) / 2);
        KindState &st = g_kind[kind];
        uint32_t ts = arc_pg_timestamp(page, size);
        if (st.taken) {
            // The signed difference keeps the order right when the timestamp wraps: a stamp of 5
            // against 0xfffffffe gives 7, so the page at hand is the older. With equal stamps the
            // later page replaces the earlier.
            if ((int32_t)(st.stamp - ts) > 0) return 0; /* the older copy */
            // Without this, records present only in the older copy or its continuation pages would
            // survive beside the newer ones.
            empty_kind_table(kind);
        }
        st.taken = true;
        st.stamp = ts;
        // The newer copy may announce another range, so pages counted for the older one no longer
        // count.
        g_seen[kind].clear();
        st.first = (int32_t)pg_ld32(page, 16);
        st.count = (int32_t)pg_ld32(page, 20);
    } else {
        MSGW(DBG_HIGH | DBG_PAGE, "Not a base reserve page %d_%d", chunk, pgno);
        int k = 0;
        for (; k < K_COUNT; k++) {
            const KindState &st = g_kind[k];
            // A continuation page that arrives before its base copy matches no range and is
            // ignored; the final check then reports it as missing. If ranges overlap, the first
            // kind in order gets the page.
            if (st.taken && pgno >= st.first && (int64_t)pgno < (int64_t)st.first + st.count) break;
        }
        if (k == K_COUNT) {
            MSGW(DBG_HIGH | DBG_PAGE, "Page %d_%d was not processed as arc_reserve_page", chunk, pgno);
            return 0;
        }
        kind = (Kind)k;
        g_seen[kind].insert(pgno);
    }

    /* Chunk maps of new chunks may lie above the highest chunk known so far. */
    uint32_t loading = arc_desc_loading;
    arc_desc_loading |= 1u;
    int32_t version = arc_page_format_version();
    int32_t nslots = arc_pg_nslots(page);
    int32_t rc = 0;
    // Slots are numbered from 1. A failed allocation ends the loop, and the records stored before
    // it stay in the tables.
    for (int32_t s = 1; s <= nslots && rc == 0; s++) {
        switch (kind) {
        case K_CHECKPOINT:
            rc = process_checkpoint_slot(page, size, s, base, version);
            break;
        case K_DBSPACES:
            rc = process_dbspace_slot(page, size, s);
            break;
        case K_CHUNKS:
            rc = process_chunk_slot(page, size, s, version, false);
            break;
        case K_MIRRORS:
            rc = process_chunk_slot(page, size, s, version, true);
            break;
        default:
            break;
        }
    }
    // Puts back the value found on entry instead of clearing the bit, so a caller that had set it
    // keeps it. No return may be added between the two assignments.
    arc_desc_loading = loading;
    return rc;
}

int32_t arc_reserve_pages_check(void)
{
    if (arc_session && arc_session->chunks_read) return 0;
    int32_t rc = 0;
    for (int32_t n = 0; n <= 11; n++) {
        char path[ARC_PATH];
        int w = snprintf(path, sizeof path, "%s/%s/%s.%d_%d", arc_config.work_dir, ARC_SAVE_DIR, "RS", 1, (int)n);
        // A path too long for the buffer counts as a missing page.
        if (w < 0 || w >= (int)sizeof path || arc_access(path) != 0) {
            MSGW(MSG_ERROR, "Unable to find reserve page %d_%d", 1, (int)n);
            rc = -1;
        }
    }
    return rc;
}

int32_t arc_chunk_free_lists_read(int32_t space, int32_t first_chunk, struct arc_session *session)
{
    (void)session;
    int32_t rc = 0;
    int32_t visited = 0;
    std::vector<bool> seen_chunk(ARC_MAX_CHUNKS, false);
    int32_t c = first_chunk;
    // The walk ends at number 0, at a number outside the table, at a chunk without a descriptor,
    // or at one already visited, so a circular chain cannot keep it running.
    while (c > 0 && c < ARC_MAX_CHUNKS && arc_chunk_table[c] != nullptr && !seen_chunk[c]) {
        seen_chunk[c] = true;
        visited++;
        const chunk_desc_t *d = arc_chunk_table[c];
        int32_t next_chunk = d->nxchunk;
        if (d->dbsnum != space) {
            MSGW(MSG_ERROR, "Reserve page corruption chunk %d dbspace %d", (int)c, (int)d->dbsnum);
            rc = -1;
            // A chunk of another space is skipped, but its link is still followed.
            c = next_chunk;
            continue;
        }
        // Page numbers count PG_UNIT units, so a page four units long makes the first free-list
        // page 8. The minimum of 1 covers a page size of 0.
        int32_t units = std::max<int32_t>(1, d->pagesize / PG_UNIT);
        // In chunk 1 the list starts after the reserve pages 0 to 11.
        int32_t pg = c == 1 ? 12 : units * 2;
        /* A chain that comes back to a page it passed would never end. */
        std::vector<int32_t> seen_pages;
        while (pg != 0) {
            // Used only in messages: chunk 2, page 8 prints as 0x00200008.
            uint32_t addr = ((uint32_t)c << 20) | ((uint32_t)pg & 0xfffff);
            if (std::find(seen_pages.begin(), seen_pages.end(), pg) != seen_pages.end()) {
                MSGW(MSG_ERROR, "Chunk free list of chunk %d loops at page 0x%08X", (int)c, addr);
                rc = -1;
                break;
            }
            seen_pages.push_back(pg);
            int32_t at = pg, len = 1;
            if (arc_test_pages(c, &at, &len) != 0) {
                MSGW(MSG_ERROR, "Missing chunk free list page (0x%08X)", addr);
                rc = -3;
                // The link to the next page is in the page that could not be read, so the rest of
                // this chunk's list is given up; the walk goes on with the next chunk.
                break;
            }
            uint8_t *fl = arc_read_saved_page("FL", c, pg);
            if (fl == nullptr) {
                MSGW(MSG_ERROR, "Unable to find chunk free list page 0x%08X", addr);
                rc = -2;
                break;
            }
            arc_extent_free_list(fl, space);
            // The next page number has to be taken before the buffer, which this function must
            // release, is freed; 0 ends the list.
            pg = (int32_t)pg_ld32(fl, 16);
            free(fl);
        }
        c = next_chunk;
    }
    if (visited == 0) {
        MSGW(MSG_ERROR, "Bad chunk number %d", (int)first_chunk);
        return -1;
    }
    return rc;
}
