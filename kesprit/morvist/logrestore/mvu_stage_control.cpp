/*
** The control rows of mvu_control: one per transaction, written with the
** transaction's first staged record ("B") and given its end ("C", "R", or
** "E" when a record of it failed to stage) when the transaction ends. The
** applier updates and deletes these rows from another process, so the end
** of a transaction is tried again a bounded number of times.
*/
#include <cstdint>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_log_info.h"
#include "kesprit/morvist/logrestore/arc_log_filter.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/logrestore/mvu_stage.h"
#include "kesprit/morvist/logrestore/mvu_stage_sql.h"
#include "kesprit/morvist/logrestore/mvu_xid.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "platform/win_sync.h"

int32_t mvu_stage_retry_ms = 1000;

namespace {

constexpr uint32_t kStager = DBG_STAGER | DBG_LOW;
/* Tries of a control-row update before its failure is reported. */
constexpr int kUpdateTries = 20;

} // namespace

int32_t mvu_xid_write_control(uint32_t xid)
{
    xid_entry_t *e = mvu_xid_entry(xid);
    if (e == nullptr) return -1;
    e->count = 0;
    e->flags = (int16_t)(e->flags | XID_F_CONTROL);
    if (mvu_stage_begin_work() != 0) {
        e->flags = (int16_t)(e->flags & ~XID_F_CONTROL);
        return -1;
    }
    int32_t v[4] = {(int32_t)(int16_t)xid, (int32_t)e->start_logid, (int32_t)e->start_pos, e->stream};
    sqlvar in[5] = {stage_text("B"), stage_int(&v[0]), stage_int(&v[1]), stage_int(&v[2]), stage_int(&v[3])};
    stage_execute("lg_begin_stmt", in, 5);
    if (MVU_SQL_CHECK("Log BEGIN WORK") != 0) {
        /* The next record of the transaction tries again. */
        e->flags = (int16_t)(e->flags & ~XID_F_CONTROL);
        do_commit(0);
        return -1;
    }
    e->lc_id = stage_serial();
    do_commit(0);
    return 0;
}

int32_t mvu_xid_control_id(uint32_t xid)
{
    xid_entry_t *e = mvu_xid_entry(xid);
    int32_t stream = log_filter_stream();
    if (e == nullptr || (e->count == 0 && e->flags == 0)) {
        if (e == nullptr) MVU_DBG(kStager, "Transaction without a begin work xid %d", (int)xid);
        else MVU_DBG(kStager, "Begin not seen, starting a new transaction");
        uint32_t logid = arc_log_info != nullptr ? (uint32_t)arc_log_info->cur.logid : 0;
        uint32_t pos = arc_log_info != nullptr ? (uint32_t)arc_log_info->cur.pos : 0;
        if (mvu_xid_begin(xid, stream, logid, pos) != 0) return -1;
        e = mvu_xid_entry(xid);
        /* The BEGIN was not seen: the start is unknown. */
        e->start_logid = (uint32_t)-1;
        e->start_pos = (uint32_t)-1;
    }
    if ((e->flags & XID_F_CONTROL) == 0 && mvu_xid_write_control(xid) != 0) return -1;
    return e->lc_id;
}

int32_t mvu_stage_update_control(const char *state, uint32_t xid, int32_t stream, uint32_t logid, uint32_t pos)
{
    (void)stream;
    bool failed = mvu_xid_failed(xid) != 0;
    int32_t lc_id = mvu_xid_finish(xid);
    if (failed) {
        msg_write(MSG_ERROR, "Transaction xid %d (lc_id %d) was not staged whole and will not be applied", (int)xid,
                  (int)lc_id);
        state = "E";
    }
    if (lc_id < 0) return 0;
    /* The transaction's rows are in the table before its end is written. */
    mvu_stage_flush_records();
    if (mvu_stage_begin_work() != 0) return 0;
    int32_t v[3] = {(int32_t)logid, (int32_t)pos, lc_id};
    sqlvar in[4] = {stage_text(state), stage_int(&v[0]), stage_int(&v[1]), stage_int(&v[2])};
    for (int i = 0; i < kUpdateTries; i++) {
        if (stage_execute("lg_commit_stmt", in, 4) == 0) break;
        if (i + 1 == kUpdateTries) break;
        msg_write(MSG_WARNING, "Waiting for deadlock: mode=%s, loguid=%d, logpos=%d, id=%d", state, (int)logid,
                  (int)pos, (int)lc_id);
        if (mvu_stage_retry_ms > 0) Sleep((DWORD)mvu_stage_retry_ms);
    }
    MVU_SQL_CHECK("lg_commit_stmt");
    do_commit(1);
    return 0;
}

int32_t mvu_stage_put_value(int32_t id, const char *state, int32_t value)
{
    mvu_stage_begin_work();
    int32_t v[2] = {id, value};
    sqlvar in[3] = {stage_int(&v[0]), stage_text(state != nullptr ? state : ""), stage_int(&v[1])};
    stage_execute("lg_value_stmt", in, 3);
    MVU_SQL_CHECK("lg_value_stmt");
    do_commit(1);
    return 0;
}
