/*
** The page scan by page type, the blob-space machine and the checks of blob
** chunks after the scan (see arc_scan.h). The scan never stops on a bad
** page: a page that fails a check is reported and passed over. Every field
** read from a page lies inside the bytes the caller says hold it.
*/
#include "kesprit/morvist/archive/arc_scan.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/arc_partn.h"
#include "kesprit/morvist/tablerestore/mvu_services.h"

#define SAVE_FLAG 8
#define BLOB_HDR 36              /* bytes of a blobpage header that are kept */
#define BLOB_OVERHEAD 40         /* bytes of a blobpage before its data */
// Each entry takes 8 bytes starting at byte 24, so 508 of them end at 24 + 8 * 508 = 4088, inside
// a 4096-byte page.
#define BFREE_ENTRIES 508
#define BFREE_FIRST 24

int32_t arc_compress_state;
uint8_t *arc_compress_page;
void *arc_unl_context;

namespace {

/* The blobpage in progress. */
struct BlobState {
    int64_t units;               /* units still to come; 0: none in progress */
    uint32_t stamp;              /* expected end stamp */
    // Copied when the blobpage begins, because its later units hold no header to read the address
    // or the bytes used from.
    uint8_t cur[BLOB_HDR];
    // Header of the last blobpage that ended with a matching stamp, kept only for the error
    // reports.
    uint8_t prev[BLOB_HDR];
    int seen_prev;
};
// Shared by successive calls of arc_blob_page, one unit per call, so the units of a blobpage must
// arrive in order with no other reader in between.
BlobState g_blob;

int table_restore(void) { return (arc_flags & ARC_F_TABLE_RESTORE) != 0; }
void stat(int n) { arc_scan_stat[n] += 1; }

// The chunk number is read as signed 16 bits: 0xFFFF becomes -1, which the scan refuses as a bad
// chunk.
int32_t pg_chunk_s(const uint8_t *page) { return (int16_t)pg_ld16(page, 4); }
// Reads the most significant byte first whatever the host's order; the casts come before the
// shifts so that a high top byte does not shift into an int's sign.
uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

void mark(const uint8_t *page) { arc_mark_page(pg_chunk_s(page), arc_pg_pagenum(page)); }

/* Saves under a prefix the current page size's bytes, which the bytes that
** hold the page must cover. */
void save_as(const char *prefix, uint8_t *page, int32_t len)
{
    if (arc_page_size > len) {
        MSGW(MSG_ERROR, "Page %d_%d: %d bytes to save, only %d in its block", pg_chunk_s(page), arc_pg_pagenum(page),
             arc_page_size, len);
        return;
    }
    arc_save_page(prefix, page, SAVE_FLAG);
}

// Leaves state 1 at most once: to 2 when a compressed fragment has been seen, or to 4 when a data
// page comes first. With data_page 0 and no fragment seen, the state stays 1 and goes on waiting.
// In other states nothing happens.
void compression_handoff(int data_page)
{
    if (arc_compress_state == 1 && mvu_compressed_fragment_seen()) {
        arc_compress_state = 2;
        if (table_restore() && arc_compress_page != nullptr) arc_unl_partition_page(arc_unl_context, arc_compress_page);
    } else if (arc_compress_state == 1 && data_page) {
        arc_compress_state = 4;
    }
}

void reserve(uint8_t *page, int32_t len)
{
    // The whole old value is put back at the end, rather than bit 1 being cleared, so a caller
    // that had already set the bit still finds it set.
    uint32_t was = arc_desc_loading;
    arc_desc_loading |= 1u;
    mark(page);
    save_as("RS", page, len);
    arc_reserve_page(page, len);
    if (table_restore()) arc_unl_reserve_page(arc_unl_context, page);
    arc_desc_loading = was;
}

// Signed on purpose: a count with its top bit set comes out negative, and arc_blob_header_units
// can refuse it.
int32_t hdr32(const uint8_t *h, size_t at) { return (int32_t)pg_ld32(h, at); }

void blob_report_prev(void)
{
    // Blobpage header layout as read here: page number at 0, stamp at 4, chunk at 8, flags at 10,
    // nbpage at 12, blobpage size at 16, bytes used at 20.
    const uint8_t *h = g_blob.prev;
    if (g_blob.seen_prev)
        MSGW(MSG_ERROR,
             "PREVIOUS blob header was.\nblobaddr=0x%x:0x%x, blob_pgsize 0x%x, blobused 0x%x,%d, blob_pg_stamp 0x%x, "
             "bflags 0x%x, nbpage 0x%x",
             (int16_t)pg_ld16(h, 8), pg_ld32(h, 0), hdr32(h, 16), hdr32(h, 20), hdr32(h, 20), pg_ld32(h, 4),
             pg_ld16(h, 10), hdr32(h, 12));
    else
        MSGW(MSG_ERROR, "INFO for PREVIOUS blob header:  None seen.\n");
}

} // namespace

int arc_unl_blob_page(void *, uint8_t *) { return 0; }
int arc_unl_index_page(void *, uint8_t *) { return 0; }
int arc_unl_reserve_page(void *, uint8_t *) { return 0; }
int arc_unl_tape_page(void *, uint8_t *) { return 0; }
int arc_unl_ignore_page(void *, uint8_t *) { return 0; }

int arc_unl_any_partition_page(void *ctx, uint8_t *page)
{
    // The mask keeps the five low type bits plus 0x100 and 0x1000. So 0x82 gives 2 and is passed
    // on, while 0x102 stays 0x102 and is not.
    return (arc_pg_flags(page) & 0x111f) == 2 ? arc_unl_partition_page(ctx, page) : 0;
}

int arc_unl_other_page(void *ctx, uint8_t *page)
{
    // The scan sends several page types here, free-list and bitmap pages among them; just types 9
    // and 0xb go further, handled as data pages.
    uint16_t t = (uint16_t)(arc_pg_flags(page) & 0x111f);
    return (t == 9 || t == 0xb) ? arc_unl_data_page(ctx, page) : 0;
}

// Zero units means no blobpage in progress. Without the reset, a blobpage left half read would
// claim the first units of whatever is scanned next.
void arc_blob_state_reset(void) { memset(&g_blob, 0, sizeof g_blob); }

int64_t arc_blob_header_units(const uint8_t *page, int32_t want)
{
    if ((arc_pg_flags(page) & 0x111f) != 12) return 0;
    if (pg_ld32(page, 0) == 1 && pg_ld16(page, 4) == 0) return 0;
    int32_t size = hdr32(page, 16), used = hdr32(page, 20);
    // The size is settled before the bytes used are compared with it.
    if (size != want) return -1;
    if (used < 0) return -2;
    if (used >= size) return -3;
    // 4135 is the 40-byte header plus 4095 to round up. 4056 bytes used give 8191 >> 12 = 1 unit,
    // 4057 give 8192 >> 12 = 2, and 0 still gives 1. The 64-bit sum cannot overflow for a large
    // count.
    return ((int64_t)used + 4135) >> 12;
}

int32_t arc_blob_page(const uint8_t *page, int32_t len)
{
    if (len < PG_UNIT) return 0;
    // Type 12 is demanded just where a blobpage may begin. Once one is in progress, its units are
    // taken by count alone, since their bytes are data and could look like any page.
    if (g_blob.units == 0 && (arc_pg_flags(page) & 0x111f) != 12) return 0;
    const dbspace_desc_t *d = arc_session != nullptr ? arc_session->cur_dbspace : nullptr;
    if (d != nullptr && !(d->flags & DBS_F_BLOB)) {
        if (d->flags & 0x8000) MSGW(DBG_LOW | DBG_PAGE, "Smart blob page that looks like blobspace header page.");
        else MSGW(MSG_ERROR, "Incorrectly processing blobspaces (dbspace %d)", d->number);
        return 0;
    }
    if (d == nullptr) MSGW(MSG_WARNING, "The dbspace descriptors is NULL for the current blobpage.");
    if (g_blob.units == 0) {
        int32_t size = hdr32(page, 16), used = hdr32(page, 20);
        uint32_t stamp = pg_ld32(page, 4);
        int32_t chunk = (int16_t)pg_ld16(page, 8);
        uint32_t pno = pg_ld32(page, 0);
        // Without a descriptor the header's own size is the one wanted, so the size check cannot
        // fail then; the checks on bytes used still apply.
        int32_t want = d != nullptr ? d->pagesize : size;
        int64_t units = arc_blob_header_units(page, want);
        if (units == 0) return 0;
        if (units == -1) {
            MSGW(MSG_ERROR,
                 "Blobpage size of %d, does not match blobspace page size of %d.\nblob_pg_stamp %#X, blobaddr = "
                 "%d:%d, blobused %d\nCurrent dbspace number is %d.",
                 size, want, stamp, chunk, pno, used, d != nullptr ? d->number : 0);
            blob_report_prev();
            return 0;
        }
        if (units == -2) {
            MSGW(MSG_ERROR, "BLOB space incorrect (bpg_used).\nblob_pg_stamp %#X, blobaddr = %d:%d, blobused %d, blobsize = %d.",
                 stamp, chunk, pno, used, size);
            blob_report_prev();
            return 0;
        }
        if (units < 0) {
            MSGW(MSG_ERROR,
                 "Blobpage size is smaller that blob size)\nblob_pg_stamp %#X, blobaddr = %d:%d, blobused %d, blobsize = %d.",
                 stamp, chunk, pno, used, size);
            blob_report_prev();
            return 0;
        }
        // State is set only after the header has passed its checks; a refused header leaves
        // nothing in progress, and the next unit is judged afresh.
        g_blob.stamp = stamp;
        memcpy(g_blob.cur, page, BLOB_HDR);
        g_blob.units = units;
    }
    // Not an else of the block above: a blobpage of one unit has its header and end stamp in the
    // same unit. With 5000 bytes used, 9135 >> 12 = 2, so the first call counts down to 1 and the
    // second tests the stamp.
    if (g_blob.units == 1) {
        uint32_t end = be32(page + PG_UNIT - 4);
        if (end != g_blob.stamp) {
            MSGW(MSG_ERROR,
                 "BLOB page timestamp problem, or the bpg_used is incorrect.blob_pg_stamp %#X != bstamp2 %#X "
                 "blobaddr = %d:%d, blobused %d\n",
                 g_blob.stamp, end, (int16_t)pg_ld16(g_blob.cur, 8), pg_ld32(g_blob.cur, 0), hdr32(g_blob.cur, 20));
            /* The blobpage ends here: a later page is not its last unit. */
            g_blob.units = 0;
            g_blob.stamp = 0;
            blob_report_prev();
            return 0;
        }
        // The address comes from the saved header, as the last unit may hold only data. Marking
        // waits for the stamp to match, so a broken blobpage is not marked here.
        arc_mark_page((int16_t)pg_ld16(g_blob.cur, 8), (int32_t)pg_ld32(g_blob.cur, 0));
        g_blob.units = 0;
        g_blob.stamp = 0;
        memcpy(g_blob.prev, g_blob.cur, BLOB_HDR);
        g_blob.seen_prev = 1;
    } else {
        g_blob.units--;
    }
    return 1;
}

int arc_bfree_all_free(const uint8_t *page)
{
    // An entry is in use when its top bit is set, which makes the signed value negative.
    for (int i = 0; i < BFREE_ENTRIES; i++)
        if ((int32_t)pg_ld32(page, (size_t)(BFREE_FIRST + 8 * i)) < 0) return 0;
    return 1;
}

int32_t arc_page_scan(uint8_t *page, int32_t len, struct arc_session *session)
{
    // The header must fit before its fields are read; a shorter piece is not even counted in the
    // total.
    if (page == nullptr || len < PG_HEADER_SIZE) return 0;
    stat(ARC_ST_TOTAL);
    // Clears the bit in the caller's buffer, so the type tests below, the saved copies and the
    // extraction all see the flags without it.
    pg_st16(page, 10, (uint16_t)(arc_pg_flags(page) & ~0x800u));
    int32_t sflags = session != nullptr ? session->scan_flags : 0;

    // Must come before the page address is read: the later units of a blobpage carry data where an
    // ordinary page has its header.
    if ((sflags & 0x10) && arc_blob_page(page, len)) {
        stat(ARC_ST_BLOBSPACE);
        if (table_restore()) arc_unl_blob_page(arc_unl_context, page);
        MSGW(DBG_HIGH | DBG_PAGE, "Processing blob page %d.", (int32_t)arc_scan_stat[ARC_ST_TOTAL]);
        return 0;
    }
    // A negative answer, for a damaged record, also ends the scan of this page.
    if ((sflags & 0x8000) && arc_sblob_check_page(page, len) != 0) return 0;

    int32_t chunk = pg_chunk_s(page), pno = arc_pg_pagenum(page);
    // A page with neither chunk nor page number counts in the total and nowhere else.
    if (chunk == 0 && pno == 0) return 0;
    int32_t size = arc_pg_size(page);
    if (size > len) {
        MSGW(MSG_ERROR, "Skipping page %d_%d: its size of %d bytes is more than the %d bytes that hold it", chunk, pno,
             size, len);
        return 0;
    }
    uint16_t fl = arc_pg_flags(page);
    if (arc_pg_is_tape(page)) {
        if (fl & 0x100) return 0x100;
        /* A space's first control page comes in the space's page size, which
        ** its slots are read by; the saving then takes the size from the
        ** space's descriptor. */
        if ((fl & 0x4010) == 0x4010) arc_page_size = size;
        arc_save_control_page(page, len);
        if (table_restore()) arc_unl_tape_page(arc_unl_context, page);
        return fl;
    }
    if (chunk < 0) {
        MSGW(MSG_ERROR, "Skipping page %d_%d, bad chunk number", chunk, pno);
        return 0;
    }
    // With this session flag, pages that get here are handled as reserve pages whatever their
    // type, ahead of the after-image and type tests.
    if (session != nullptr && (session->rsv_flags & 0x1000)) {
        reserve(page, len);
        return 0;
    }

    // Set for an after image that is still processed; it keeps the page from being marked as found
    // in its chunk's map.
    int after = 0;
    if (fl & 0x100) {
        if (fl == 0x102 || fl == 0x182 || fl == 0x8102 || fl == 0x122 || fl == 0x142) {
            // With 0x100 gone the page passes for an ordinary partition page below: 0x182 becomes
            // 0x82, of type 2.
            fl = (uint16_t)(fl & ~0x100u);
            pg_st16(page, 10, fl);
            stat(ARC_ST_AFTER_PARTITION);
            stat(ARC_ST_AFTER);
            MSGW(DBG_HIGH | DBG_PAGE, "PAGE ADDRESS %d:%d pg_flags 0x%X", chunk, pno, fl | 0x100u);
            MSGW(DBG_MEDIUM | DBG_PAGE, "Seen partition after image page %d_%d at pos %d", chunk, pno,
                 (int32_t)arc_scan_stat[ARC_ST_TOTAL]);
            after = 1;
        } else if ((fl & 0x111f) != 0x10a && (fl & 0x111f) != 10) {
            stat(ARC_ST_AFTER);
            MSGW(DBG_HIGH | DBG_PAGE, "PAGE ADDRESS %d:%d pg_flags 0x%X", chunk, pno, fl);
            MSGW(DBG_MEDIUM | DBG_PAGE, "Skipping after image page %d_%d at pos %d", chunk, pno,
                 (int32_t)arc_scan_stat[ARC_ST_TOTAL]);
            return 0;
        } else {
            // Clears the type bits 8 and 2 along with 0x100: 0x10a becomes 0, so the page goes
            // through the type 0 branch next, where the partition lookup decides what it is.
            fl = (uint16_t)(fl & ~0x10au);
            pg_st16(page, 10, fl);
            after = 1;
        }
    }

    uint16_t type = (uint16_t)(fl & 0x111f);
    if (type == 0) {
        // The cast through uint32_t keeps a page number with its top bit set from turning negative
        // when widened to 64 bits.
        if (arc_pt_phys_to_partnum(chunk, (int64_t)(uint32_t)pno) == 0) {
            stat(ARC_ST_ZERO);
            if (!after) mark(page);
            return 0;
        }
        stat(ARC_ST_PARTITION_ZERO);
        MSGW(DBG_MEDIUM | DBG_OTHER, "Partition page with pg_flags = 0 addr %d_%d at pos %d", chunk, pno,
             (int32_t)arc_scan_stat[ARC_ST_TOTAL]);
        // Only type changes; fl keeps its zero type bits, so the test for 2 or 0x82 below does not
        // hold for such a page.
        type = 2;
    }
    switch (type) {
    case 2:
        stat(ARC_ST_PARTITION);
        if (!after) mark(page);
        // After images are noted too, as 0x102 and 0x182 have become 2 and 0x82 by now.
        if (fl == 2 || fl == 0x82) arc_pt_note_pp_page(page, session);
        /* A page refused for its size code (reported by its saving) still
        ** goes to the extraction, which refuses it too and names its table. */
        if ((arc_pt_save(page, len) == 0 || !arc_pg_size_code_ok(page, arc_pt_space_page_size(page, 0))) &&
            !(fl & (0x40 | 0x20 | 0x8000)) && table_restore())
            arc_unl_partition_page(arc_unl_context, page);
        break;
    case 1:
        stat(ARC_ST_DATA);
        if (!after) mark(page);
        // Comes before the data page is handed on, so that the extraction gets the saved
        // compression partition page first.
        compression_handoff(1);
        if (table_restore()) arc_unl_data_page(arc_unl_context, page);
        break;
    case 8:
        stat(ARC_ST_FREELIST);
        if (table_restore()) arc_unl_other_page(arc_unl_context, page);
        if (!after) mark(page);
        save_as("FL", page, len);
        break;
    // A blobpage unit that the blob machine did not take: it adds to the total but is neither
    // marked nor saved.
    case 12:
        break;
    case 13:
        stat(ARC_ST_BLOB_BITMAP);
        if (!after) mark(page);
        if (table_restore()) arc_unl_other_page(arc_unl_context, page);
        break;
    case 14:
        stat(ARC_ST_BLOB_FREEMAP);
        if (table_restore()) arc_unl_other_page(arc_unl_context, page);
        if (!after) mark(page);
        // The saved pages are read back through the "BF" list by arc_blob_chunks_check after the
        // scan; a page with no entry in use is left out.
        if (!arc_bfree_all_free(page)) save_as("BF", page, len);
        break;
    case 16:
        stat(ARC_ST_INDEX);
        if (!after) mark(page);
        if (table_restore()) arc_unl_index_page(arc_unl_context, page);
        break;
    case 0x1000:
        stat(ARC_ST_RESERVE);
        reserve(page, len);
        break;
    default:
        stat(ARC_ST_OTHER);
        compression_handoff(0);
        if (!after) mark(page);
        if (table_restore()) arc_unl_other_page(arc_unl_context, page);
        break;
    }
    return 0;
}

/* ---- blob chunks after the scan ---- */

int32_t arc_blob_addr_to_page(uint64_t addr, int64_t *page, int32_t *chunk)
{
    int32_t c = (int32_t)(addr >> 32);
    uint32_t index = (uint32_t)addr;
    // The range is tested before the table is indexed; chunk 0 is not valid.
    const chunk_desc_t *cd = (c > 0 && c < ARC_MAX_CHUNKS) ? arc_chunk_table[c] : nullptr;
    if (cd == nullptr) {
        MSGW(MSG_ERROR, "Chunk %d pointer is null.", c);
        return -1;
    }
    // The blobpage size turns an index into 4 KB pages, counted from after the chunk's overhead.
    // With 8192-byte blobpages and 3 overhead pages, index 10 is page 2 * 10 + 3 = 23. The outputs
    // are written only on success.
    const dbspace_desc_t *d = arc_dbspace_get(cd->dbsnum);
    if (d == nullptr) {
        MSGW(MSG_ERROR, "Dbspace %d pointer is null.", cd->dbsnum);
        return -1;
    }
    *chunk = c;
    *page = (int64_t)(d->pagesize / PG_UNIT) * (int64_t)index + (int64_t)cd->overhead;
    return 0;
}

int32_t arc_bfree_page_check(const uint8_t *page, struct arc_session *)
{
    int32_t c = pg_chunk_s(page), fails = 0;
    int64_t n = (int64_t)(uint32_t)arc_pg_pagenum(page);
    for (int i = 0; i < BFREE_ENTRIES; i++) {
        // Entry i of free-map page n stands for blob page n * 508 + i: entry 5 of page 2 is 1021.
        uint64_t addr = ((uint64_t)(uint32_t)c << 32) | (uint64_t)(n * BFREE_ENTRIES + i);
        int64_t p;
        int32_t pc;
        if (arc_blob_addr_to_page(addr, &p, &pc) != 0) {
            MSGW(MSG_ERROR, "ptbmap failed on blob address %#010llX", (unsigned long long)addr);
            fails++;
            continue;
        }
        // A free entry needs no page in the archive, but its address has already had to convert,
        // and a failure there counts.
        if ((int32_t)pg_ld32(page, (size_t)(BFREE_FIRST + 8 * i)) >= 0) continue;
        // A page number beyond 32 bits becomes -1 and counts as not found, without being cut down
        // to some other page's number.
        int32_t pg32 = p > INT32_MAX ? -1 : (int32_t)p;
        int32_t one = 1;
        if (pg32 < 0 || arc_test_pages(pc, &pg32, &one) != 0) {
            MSGW(MSG_ERROR, "BLOB Page %#010llx, addr %#010llx not found", (unsigned long long)addr,
                 (unsigned long long)p);
            fails++;
        }
    }
    return -fails;
}

int32_t arc_blob_chunk_overhead(arc_chunk_map_t *map)
{
    msg_write(MSG_STATUS, "Check overhead pages for blob chunk %s.", map->desc.path);
    int32_t missing = 0;
    // One bit per page: a map of 2 bytes holds 16, so with 20 overhead pages just 0 to 15 are
    // tested.
    int64_t bits = (int64_t)map->nbytes * 8;
    int64_t count = map->desc.overhead;
    /* Only pages the map can hold are tested; the count comes from outside. */
    if (count > bits) count = bits;
    if (count > map->desc.size) count = map->desc.size;
    for (int64_t i = 0; i < count; i++) {
        MSGW(DBG_LOW | DBG_CHUNK, "Check ovrhd page %d:%d", map->desc.chknum, (int32_t)i);
        if (!arc_bit_test(arc_chunk_bits(map), (uint32_t)i)) {
            MSGW(MSG_ERROR, "Page %d:%d not found in bitmaps.", map->desc.chknum, (int32_t)i);
            missing++;
        }
    }
    return -missing;
}

int32_t arc_blob_overhead_check(struct arc_session *session)
{
    int32_t total = 0;
    int32_t top = session != nullptr ? session->max_chunk : 0;
    for (int32_t c = 1; c <= top && c < ARC_MAX_CHUNKS; c++) {
        const chunk_desc_t *cd = arc_chunk_table[c];
        if (cd == nullptr || cd->chknum == 0) continue;
        // A chunk whose map cannot be had is reported but adds nothing to the total returned.
        if (arc_getmap(c, session) != 0 || arc_chunk_map(c) == nullptr) {
            MSGW(MSG_ERROR, "Invalid chunk number %d.\n", c);
            continue;
        }
        if (cd->flags & 0x200) total += arc_blob_chunk_overhead(arc_chunk_map(c));
    }
    return total;
}

int32_t arc_blob_chunks_check(struct arc_session *session)
{
    // Runs first and its result is kept, so missing overhead pages are returned even when no
    // free-map page was saved.
    int32_t rc = arc_blob_overhead_check(session);
    FILE *list = arc_sv_list_files("BF");
    uint8_t *page = list != nullptr ? arc_sv_read_listed_page(list) : nullptr;
    if (page == nullptr) {
        if (list != nullptr) fclose(list);
        msg_write(MSG_STATUS, "No Blob chunks to validate.");
        return rc;
    }
    while (page != nullptr) {
        // Takes off one per failing page, not per entry: 2 missing overhead pages and one free-map
        // page with 3 bad entries give -3.
        if (arc_bfree_page_check(page, session) != 0) rc--;
        // Each page read from the list belongs to this function and is freed before the next one
        // replaces the pointer.
        free(page);
        page = arc_sv_read_listed_page(list);
    }
    fclose(list);
    return rc;
}
