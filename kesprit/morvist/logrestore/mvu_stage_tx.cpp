/*
** The ends of staged transactions: COMMIT and ROLLBACK records, the
** transactions still open when the stager closes or moves to the next log
** stream, and the close of the stager. Before a control row gets its end,
** the compensation records are resolved, the rows spanning the archive
** checkpoint are marked and the part of the transaction that the restored
** archive already holds is removed. Distrusted: the log's order. A COMMIT
** of a transaction that was never seen open is an error unless it lies
** before every archive checkpoint.
*/
#include <cstdint>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_log_info.h"
#include "kesprit/morvist/logrestore/arc_log_filter.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/logrestore/mvu_name.h"
#include "kesprit/morvist/logrestore/mvu_stage.h"
#include "kesprit/morvist/logrestore/mvu_tx_cleanup.h"
#include "kesprit/morvist/logrestore/mvu_xid.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"

namespace {

constexpr uint32_t kStager = DBG_STAGER | DBG_LOW;

/* The common part of a COMMIT (commit 1) and a ROLLBACK (0). */
int32_t end_tx(int commit, uint32_t xid, int32_t stream, uint32_t logid, uint32_t pos)
{
    /* Ids above the range never have an entry, whatever the array's size. */
    xid_entry_t *e = xid <= MVU_XID_MAX ? mvu_xid_entry(xid) : nullptr;
    if (e == nullptr) {
        if (!commit)
            MVU_DBG(kStager, "xid not set (xid=%d logpos=%d:%d:%d)", (int)xid, (int)stream, (int)logid, (int)pos);
        if (log_before_min_acp(logid, pos)) return 0;
        msg_write(MSG_ERROR, "Attempting to commit a transaction which is not open");
        return -1;
    }
    int32_t lc_id = e->lc_id;
    bool records = e->count > 0 || (e->flags & XID_F_CONTROL) != 0;
    /* Every step below reads, changes or removes the staged rows. */
    if (records) mvu_stage_flush_records();
    if (log_before_min_acp(logid, pos)) {
        MVU_DBG(kStager, "Removing Transaction lc_id %d records %d", (int)lc_id, (int)e->count);
        if (records && (e->flags & XID_F_CONTROL) != 0) CleanUp_TX_Records(lc_id);
        /* Nothing of it is left to close down later. */
        e->lc_id = 0;
        e->count = 0;
        e->flags = 0;
        return 0;
    }
    if (mvu_stage_finished_before(logid, pos)) {
        /* An earlier stager of the stream staged it whole (and the applier
        ** may have applied it): what this run staged of it again goes. */
        MVU_DBG(kStager, "Transaction xid %d ended at %d:%d was staged before", (int)xid, (int)logid, (int)pos);
        if (records && (e->flags & XID_F_CONTROL) != 0) mvu_stage_forget_tx(lc_id);
        if (commit) arc_partn_dropped_commit((int32_t)xid);
        else arc_partn_dropped_rollback((int32_t)xid);
        mvu_xid_finish(xid);
        do_commit(1);
        return 0;
    }
    if (!records) {
        if (commit) {
            arc_partn_dropped_commit((int32_t)xid);
        } else {
            MVU_DBG(kStager, "No records found for rollback");
            arc_partn_dropped_rollback((int32_t)xid);
        }
        e->flags = 0;
        return 0;
    }
    if (mvu_xid_started_before_crp(xid)) {
        MVU_DBG(kStager, "Checking TX(%d) for rows spanning the archive check point", (int)lc_id);
        Reset_Spanning_Rows(lc_id, commit);
    }
    mvu_stage_clr_compress(xid, commit);
    if (mvu_xid_started_before_crp(xid)) {
        if (commit) {
            MVU_DBG(kStager, "Removing part of transaction xid %d before the ACP", (int)xid);
            RM_TX_Recs_ACP(lc_id, 1);
        } else {
            MVU_DBG(kStager, "Removing part of transaction xid %d after the ACP", (int)xid);
            RM_TX_Recs_ACP(lc_id, 0);
        }
    }
    if (commit) {
        MVU_DBG(kStager, "Commiting TX %d begin %d:%d logpos %d:%d:%08X records %d", (int)lc_id, (int)e->start_logid,
                (int)e->start_pos, (int)stream, (int)logid, (unsigned)pos, (int)e->count);
        arc_partn_dropped_commit((int32_t)xid);
        return mvu_stage_update_control("C", xid, stream, logid, pos);
    }
    arc_partn_dropped_rollback((int32_t)xid);
    MVU_DBG(kStager, "ROLLBACK DONE (xid=%d logpos=%d:%d:%d)", (int)xid, (int)stream, (int)logid, (int)pos);
    return mvu_stage_update_control("R", xid, stream, logid, pos);
}

} // namespace

int32_t mvu_stage_commit(uint32_t xid, int32_t stream, uint32_t logid, uint32_t pos)
{
    MVU_DBG(kStager, "COMMIT xid=%d logpos=%d:%d:%d", (int)xid, (int)stream, (int)logid, (int)pos);
    return end_tx(1, xid, stream, logid, pos);
}

int32_t mvu_stage_rollback(uint32_t xid, int32_t stream, uint32_t logid, uint32_t pos)
{
    MVU_DBG(kStager, "ROLLBACK (xid=%d logpos=%d:%d:%d)", (int)xid, (int)stream, (int)logid, (int)pos);
    return end_tx(0, xid, stream, logid, pos);
}

int32_t mvu_stage_close_open_tx(void)
{
    arc_log_info_t *li = arc_log_info;
    if (li == nullptr) {
        msg_write(MSG_ERROR, "Unable to close down transactions ");
        return -1;
    }
    int32_t size = mvu_xid_size();
    if (size == 0) {
        MVU_DBG(kStager, "No transaction to close xid_max %d", (int)size);
        return 0;
    }
    for (int32_t xid = 0; xid < size; xid++) {
        xid_entry_t *e = mvu_xid_entry((uint32_t)xid);
        if (e == nullptr || (e->flags & XID_F_CONTROL) == 0) continue;
        MVU_DBG(kStager, "Closing down incomplete transaction %d", (int)xid);
        mvu_stage_rollback((uint32_t)xid, e->stream, (uint32_t)li->cur.logid, (uint32_t)li->cur.pos);
    }
    return 0;
}

int32_t mvu_stage_reset_xids(void)
{
    int32_t rc = mvu_stage_close_open_tx();
    /* The next stream's set-up may roll the connection back, which ends
    ** even a hold cursor on the server: the next record opens it again. */
    if (mvu_stage_close_records() != 0) rc = -1;
    if (mvu_xid_size() > 0) mvu_xid_free();
    return rc;
}

int32_t mvu_stage_close(int complete)
{
    MVU_DBG(kStager, "mvu_stage_close( Enter )");
    /* The transactions still open at the end of the logs are rolled back;
    ** after a failure they are not ended at all: they stay "B", and the
    ** stager that takes the stream over removes and stages them again. */
    int32_t rc = complete ? mvu_stage_close_open_tx() : 0;
    if (mvu_stage_close_records() != 0) rc = -1;
    if (do_commit(1) != 0) rc = -1;
    /* A stream whose staging failed is never marked staged: it stays in I
    ** under this process, whose end lets a later stager take it over. */
    if (!complete || rc != 0) {
        if (log_filter_stream() >= 0)
            msg_write(MSG_ERROR, "Log stream %d was not staged whole", (int)log_filter_stream());
        return -1;
    }
    if (mvu_stage_drop_mark(log_filter_stream()) != 0) rc = -1;
    mvu_name_set_state(log_filter_stream(), 'I', 'S');
    if (mvu_admin_commit() != 0) rc = -1;
    MVU_DBG(kStager, "mvu_stage_close( %s )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}
