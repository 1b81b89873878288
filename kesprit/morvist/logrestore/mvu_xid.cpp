/*
** The stager's transaction array. Transaction ids come from log records and
** are not trusted: an id above MVU_XID_MAX never gets an entry, so no log
** can make the array larger than 32,800 entries, and every lookup checks
** the id against the array's size before indexing.
*/
#include "kesprit/morvist/logrestore/mvu_xid.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/logrestore/arc_log_filter.h"
#include "kesprit/morvist/logrestore/mvu_stage.h"

namespace {

// Keeps the state of each staged transaction in one zero-filled heap array indexed by transaction
// id. mvu_xid_begin is the function that grows the array and opens an entry; the others look the
// entry up, update or test it, and mvu_xid_finish clears it so the id can be used again. The array
// pointer and its size are shared by all of them and change together.
xid_entry_t *g_xids = nullptr;
int32_t g_size = 0;

int32_t grow(uint32_t xid)
{
    // Rounds up to the step above xid: 250 gives 300, and 300 gives 400, so index xid always fits.
    int32_t want = (int32_t)(xid / MVU_XID_STEP) * MVU_XID_STEP + MVU_XID_STEP;
    // A failed realloc leaves the old block valid, so g_xids and g_size are replaced only after
    // success.
    auto *p = (xid_entry_t *)realloc(g_xids, (size_t)want * sizeof(xid_entry_t));
    if (p == nullptr) {
        MSGW(MSG_ERROR, "Unable to allocate memory, error %d", errno);
        return -1;
    }
    // Only the new tail is zeroed; existing entries keep their contents.
    memset(p + g_size, 0, (size_t)(want - g_size) * sizeof(xid_entry_t));
    g_xids = p;
    g_size = want;
    return 0;
}

} // namespace

// The pointer lasts only until the array next grows or is freed. An id never begun but below the
// size gets a zeroed entry, not null.
xid_entry_t *mvu_xid_entry(uint32_t xid)
{
    if (g_xids == nullptr || xid >= (uint32_t)g_size) return nullptr;
    return &g_xids[xid];
}

int32_t mvu_xid_begin(uint32_t xid, int32_t stream, uint32_t logid, uint32_t pos)
{
    if (xid > MVU_XID_MAX) {
        MSGW(MSG_ERROR, "Transaction id %u at %04X:%05X:%04X is out of range", (unsigned)xid, (unsigned)logid,
             (unsigned)(pos >> 12), (unsigned)(pos & 0xfff));
        return -1;
    }
    if (xid >= (uint32_t)g_size && grow(xid) != 0) return -1;
    xid_entry_t *e = &g_xids[xid];
    e->lc_id = XID_NO_CONTROL;
    e->count = 0;
    // Plain assignment drops compensation and failure flags left by an earlier transaction with
    // this id.
    e->flags = XID_F_BEGUN;
    e->stream = (int16_t)stream;
    e->start_logid = logid;
    e->start_pos = pos;
    return 0;
}

int32_t mvu_xid_count(uint32_t xid)
{
    xid_entry_t *e = mvu_xid_entry(xid);
    return e != nullptr ? e->count : 0;
}

int32_t mvu_xid_count_next(uint32_t xid)
{
    xid_entry_t *e = mvu_xid_entry(xid);
    if (e == nullptr) return 0;
    return e->count++;
}

int32_t mvu_xid_mark_clr(uint32_t xid)
{
    xid_entry_t *e = mvu_xid_entry(xid);
    if (e == nullptr) {
        MSGW(MSG_ERROR, "Unable to allocate memory, error %d", errno);
        return -1;
    }
    e->flags = (int16_t)(e->flags | XID_F_CLR);
    return 0;
}

int32_t mvu_xid_has_clr(uint32_t xid)
{
    xid_entry_t *e = mvu_xid_entry(xid);
    if (e == nullptr) {
        MSGW(MSG_ERROR, "Unable to allocate memory, error %d", errno);
        return -1;
    }
    return (e->flags & XID_F_CLR) != 0 ? 1 : 0;
}

int32_t mvu_xid_started_before_crp(uint32_t xid)
{
    xid_entry_t *e = mvu_xid_entry(xid);
    if (e == nullptr) return 1;
    if ((e->flags & XID_F_BEGUN) == 0) return 0;
    return log_before_crp(e->start_logid, e->start_pos);
}

int32_t mvu_xid_finish(uint32_t xid)
{
    xid_entry_t *e = mvu_xid_entry(xid);
    if (e == nullptr) return mvu_xid_control_id(xid);
    int32_t lc_id = e->lc_id;
    int32_t count = e->count;
    e->lc_id = 0;
    e->count = 0;
    // This also clears the failure flag, so mvu_xid_failed must be asked before finishing.
    e->flags = 0;
    return count != 0 ? lc_id : -1;
}

void mvu_xid_mark_failed(uint32_t xid)
{
    xid_entry_t *e = mvu_xid_entry(xid);
    if (e != nullptr) e->flags = (int16_t)(e->flags | XID_F_FAILED);
}

int32_t mvu_xid_failed(uint32_t xid)
{
    xid_entry_t *e = mvu_xid_entry(xid);
    return e != nullptr && (e->flags & XID_F_FAILED) != 0 ? 1 : 0;
}

int32_t mvu_xid_size(void) { return g_size; }

void mvu_xid_free(void)
{
    free(g_xids);
    g_xids = nullptr;
    g_size = 0;
}
