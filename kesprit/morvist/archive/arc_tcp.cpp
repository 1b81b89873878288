/*
** Tape control pages: the archive control pages of each storage space, saved
** by the page scan, loaded back into the descriptor tables (the space's
** descriptor with its archive recovery position, its primary and mirror
** chunks) with a refreshed page map for every primary chunk.
*/
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_chunk.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/arc_reader.h"
#include "oslib/os_const.h"

#define PG_F_CONTINUED 0x40       /* another control page follows */
#define DBS_F_MIRRORED 0x2
#define TCP_RECOVERY_OFFSET 36    /* where the recovery bytes go in the space's descriptor */
#define TCP_RECOVERY_SIZE 16

uint8_t arc_tcp_recovery[TCP_RECOVERY_SIZE];

namespace {

/* The record of slot s copied into out (outsz bytes, zero beyond the
** record); false with an error line when the record lies outside the page. */
bool slot_copy(const uint8_t *page, int32_t size, int32_t s, void *out, size_t outsz)
{
    int32_t off, len;
    memset(out, 0, outsz);
    if (arc_pg_slot_record(page, size, s, &off, &len) != 0) {
        MSGW(MSG_ERROR, "Slot %d of tape control page %d_%d lies outside the page", (int)s, arc_pg_chunk(page),
             arc_pg_pagenum(page));
        return false;
    }
    memcpy(out, page + off, std::min((size_t)len, outsz));
    return true;
}

int32_t load_dbspace(const uint8_t *page, int32_t size, int32_t space, const uint8_t *recovery,
                     int32_t *flags)
{
    dbspace_desc_t rec;
    if (!slot_copy(page, size, 2, &rec, sizeof rec)) return 0;
    if (rec.number <= 0 || rec.number >= ARC_MAX_DBSPACES) {
        MSGW(MSG_ERROR, "Dbspace number (%d) out of range", (int)rec.number);
        return 0;
    }
    dbspace_desc_t *&slot = arc_dbspace_table[rec.number];
    if (slot == nullptr) slot = (dbspace_desc_t *)calloc(1, sizeof(dbspace_desc_t));
    if (slot == nullptr) {
        MSGW(MSG_ERROR, "Error(%d) allocating memory for dbspace", OS_ENOMEM);
        return -1;
    }
    *slot = rec;
    *flags = rec.flags;
    memcpy((uint8_t *)slot + TCP_RECOVERY_OFFSET, recovery, TCP_RECOVERY_SIZE);
    MSGW(DBG_LOW | DBG_PAGE, "dbspace %d archive recovery info updated logid %d pos %d ", (int)rec.number,
         (int)slot->logpos[0], (int)slot->logpos[1]);
    if (arc_session) {
        if (rec.number > arc_session->max_dbspace) arc_session->max_dbspace = rec.number;
        arc_session->dbspaces_read = 1;
        arc_session->chunks_read = 1;
        arc_session->cur_dbspace = arc_dbspace_get(space);
    }
    return 0;
}

int32_t load_chunk(const uint8_t *page, int32_t size, int32_t s, bool mirror)
{
    chunk_desc_t rec;
    if (!slot_copy(page, size, s, &rec, sizeof rec)) return 0;
    rec.path[sizeof rec.path - 1] = '\0';
    if (rec.chknum <= 0 || rec.chknum >= ARC_MAX_CHUNKS) {
        MSGW(MSG_ERROR, "Invalid chunk number %d", (int)rec.chknum);
        return 0;
    }
    chunk_desc_t **table = mirror ? arc_mirror_table : arc_chunk_table;
    chunk_desc_t *&slot = table[rec.chknum];
    if (slot == nullptr) slot = (chunk_desc_t *)calloc(1, sizeof(chunk_desc_t));
    if (slot == nullptr) {
        MSGW(MSG_ERROR, "Error(%d) allocating memory for Chunk", OS_ENOMEM);
        return -1;
    }
    *slot = rec;
    if (!mirror && arc_chunk_update(slot, arc_session) < 0)
        MSGW(MSG_ERROR, "Unable to update chunk(%d) information", (int)rec.chknum);
    return 0;
}

} // namespace

int32_t arc_process_tape_control(int32_t space)
{
    uint8_t *pages = arc_tcp_dbs_pg_get(space, 1);
    if (pages == nullptr) return -2;
    MSGW(DBG_MEDIUM | DBG_PAGE, "Processing Tape Control Page for dbspace %d", (int)space);
    arc_desc_loading |= 1u;

    /* Every page of a run has the size of the first; the buffer ends with the
    ** first page that is not continued. */
    int32_t size = arc_pg_size(pages);
    uint8_t recovery[TCP_RECOVERY_SIZE] = {0};
    bool mirrored = false;
    int32_t chunks_seen = 0;
    int32_t rc = 0;
    for (int32_t k = 0; rc == 0; k++) {
        const uint8_t *page = pages + (size_t)k * (size_t)size;
        int32_t nslots = arc_pg_slots_fit(page, size) ? arc_pg_nslots(page) : 0;
        if (nslots == 0 && !arc_pg_slots_fit(page, size))
            MSGW(MSG_ERROR, "Tape control page %d_%d has a bad slot count", arc_pg_chunk(page), arc_pg_pagenum(page));
        for (int32_t s = 1; s <= nslots && rc == 0; s++) {
            if (k == 0 && s == 1) {
                if (slot_copy(page, size, 1, recovery, sizeof recovery))
                    memcpy(arc_tcp_recovery, recovery, sizeof recovery);
            } else if (k == 0 && s == 2) {
                int32_t flags = 0;
                rc = load_dbspace(page, size, space, recovery, &flags);
                mirrored = (flags & DBS_F_MIRRORED) != 0;
            } else {
                bool mirror = mirrored && (chunks_seen % 2) == 1;
                chunks_seen++;
                rc = load_chunk(page, size, s, mirror);
            }
        }
        if (!(arc_pg_flags(page) & PG_F_CONTINUED)) break;
    }

    arc_desc_loading &= ~1u;
    free(pages);
    return rc;
}

namespace
{

/* One storage space's saved tape control pages, a failure reported: 0
** (also for a space without any), or the negative result. */
int32_t read_space(int32_t space)
{
    int32_t r = arc_process_tape_control(space);
    if (r == -2) return 0;
    if (r < 0) {
        MSGW(MSG_ERROR, " %s %d. %s", "Failed to read tape control pages for dbspace", (int)space,
             "Skipping Checks of this dbspace.");
        return r;
    }
    MSGW(DBG_LOW | DBG_PAGE, "Loaded tape control pages for dbspace %d", (int)space);
    return 0;
}

} // namespace

int32_t arc_read_tape_control(void)
{
    int32_t count = arc_session ? arc_session->max_dbspace : 0;
    if (count <= 0) count = ARC_MAX_DBSPACES - 1;
    count = std::min(count, ARC_MAX_DBSPACES - 1);
    int32_t rc = 0;
    for (int32_t space = 1; space <= count; space++) rc |= read_space(space);
    return rc;
}

int32_t arc_read_tape_control_of(const int32_t *spaces, int32_t n)
{
    int32_t rc = 0;
    for (int32_t i = 0; spaces != nullptr && i < n; i++)
        if (spaces[i] >= 1 && spaces[i] < ARC_MAX_DBSPACES) rc |= read_space(spaces[i]);
    return rc;
}
