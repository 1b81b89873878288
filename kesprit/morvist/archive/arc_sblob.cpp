/*
** Smart-blob pages in the archive, as far as a validation needs them: the
** control records that announce, chunk by chunk, runs of data pages, and the
** counting that takes those data pages out of the ordinary scan. The
** following of the pages by the table extraction (arc_scan_sblobs) belongs to
** the table-level restore.
*/
#include <cstring>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/arc_scan.h"
#include "kesprit/morvist/tablerestore/mvu_services.h"

#define SB_ARC_CHUNK_RECS 1
#define SB_ARC_END_DESC 2
#define SB_ARC_END_CHUNK_RECS 3
#define SB_TYPE 24
#define SB_CHUNK 28
#define SB_COUNT 32
#define SB_ENTRIES 44
#define SB_ENTRY 8

namespace {

/* The counting state of a validation. */
int64_t g_count_announced;
int g_count_open;

} // namespace

void arc_sblob_state_reset(void)
{
    g_count_announced = 0;
    g_count_open = 0;
}

int64_t arc_sblob_announced(void) { return g_count_announced; }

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
