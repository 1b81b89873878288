/*
** The control rows of mvu_control: one per transaction, written with the
** transaction's first staged record ("B") and given its end ("C", "R", or
** "E" when a record of it failed to stage) when the transaction ends. The
** applier updates and deletes these rows from another process, so the end
** of a transaction is tried again a bounded number of times.
*/
#include <cstdint>
#include <string>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_log_info.h"
#include "kesprit/morvist/logrestore/arc_log_filter.h"
#include "kesprit/morvist/logrestore/arc_log_read.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/logrestore/mvu_stage.h"
#include "kesprit/morvist/logrestore/mvu_stage_sql.h"
#include "kesprit/morvist/logrestore/mvu_xid.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_sqlname.h"
#include "platform/win_sync.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_stmt.h"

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
    /* The stream's finished mark moves in the same work-database
    ** transaction as the end it follows. */
    if (MVU_SQL_CHECK("lg_commit_stmt") == 0) mvu_stage_write_mark(stream, logid, pos);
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

/* ---- the finished mark of a stream ----
** One control row per stream being staged (lc_xid -1, lc_state "M",
** lc_logstream the stream, lc_stop_loguid/lc_stop_logpos the end of the
** last transaction whose end this stream's stager committed). It is
** written in the same work-database transaction as that end, so after a
** kill it names exactly the transactions whose ends are in the work
** tables (or were applied and removed since). The applier takes only
** "C" and "R" rows and never sees it. */

namespace {

/* The mark of the stream being staged, read when the stream was taken. */
bool g_mark_set = false;
uint32_t g_mark_logid = 0;
uint32_t g_mark_pos = 0;

/* Runs text on the work connection: its SQLCODE (reported under step
** when negative). */
int32_t run_work(const std::string &text, const char *step)
{
    MVU_DBG(kStager, "%s: %s", step, text.c_str());
    rt_execute_immediate(text.c_str());
    int32_t code = rt_sqlca()->sqlcode;
    if (code < 0) MVU_SQL_CHECK(step);
    return code;
}

} // namespace

int32_t mvu_stage_write_mark(int32_t stream, uint32_t logid, uint32_t pos)
{
    if (mvu_stage_begin_work() != 0) return -1;
    std::string where = mvu_sql_fmt(" WHERE lc_xid = -1 AND lc_state = 'M' AND lc_logstream = %d", (int)stream);
    if (run_work(mvu_sql_fmt("UPDATE %s SET lc_stop_loguid = %d, lc_stop_logpos = %d", MVU_CONTROL_TABLE, (int)logid,
                             (int)pos) + where,
                 "Update (finished mark)") < 0)
        return -1;
    if (stage_rows() > 0) return 0;
    return run_work(mvu_sql_fmt("INSERT INTO %s (lc_id, lc_state, lc_xid, lc_logstream, lc_start_loguid, "
                                "lc_start_logpos, lc_stop_loguid, lc_stop_logpos) VALUES (0, 'M', -1, %d, 0, 0, %d, %d)",
                                MVU_CONTROL_TABLE, (int)stream, (int)logid, (int)pos),
                    "Insert (finished mark)") < 0
               ? -1
               : 0;
}

int32_t mvu_stage_forget_unfinished(int32_t stream)
{
    if (mvu_admin_set_connection() != 0) return -1;
    std::string unfinished = mvu_sql_fmt("SELECT lc_id FROM %s WHERE lc_logstream = %d AND lc_state = 'B'",
                                         MVU_CONTROL_TABLE, (int)stream);
    if (run_work(mvu_sql_fmt("DELETE FROM %s WHERE ls_id IN (", MVU_STAGE_TABLE) + unfinished + ")",
                 "Delete (unfinished records)") < 0)
        return -1;
    return run_work(mvu_sql_fmt("DELETE FROM %s WHERE lc_logstream = %d AND lc_state = 'B'", MVU_CONTROL_TABLE,
                                (int)stream),
                    "Delete (unfinished transactions)") < 0
               ? -1
               : 0;
}

int32_t mvu_stage_take_stream(int32_t stream)
{
    g_mark_set = false;
    g_mark_logid = g_mark_pos = 0;
    if (mvu_admin_set_connection() != 0) return -1;
    int32_t rc = 0;
    std::string text = mvu_sql_fmt("SELECT lc_stop_loguid, lc_stop_logpos FROM %s WHERE lc_xid = -1 AND lc_state = 'M' "
                                   "AND lc_logstream = %d",
                                   MVU_CONTROL_TABLE, (int)stream);
    /* Without the work tables (nothing was ever staged) there is no mark. */
    rt_prepare(0, "lg_mark_sel", text.c_str(), nullptr, nullptr, -1, nullptr, 0);
    if (rt_sqlca()->sqlcode == -206) return 0;
    if (MVU_SQL_CHECK("Prepare (lg_mark_sel)") == 0) {
        int32_t v[2] = {0, 0};
        int16_t ind[2] = {0, 0};
        sqlvar out[2] = {stage_var(HOST_INT, &v[0], 4, &ind[0]), stage_var(HOST_INT, &v[1], 4, &ind[1])};
        int32_t code = stage_execute("lg_mark_sel", nullptr, 0, out, 2);
        if (code < 0) {
            MVU_SQL_CHECK("Execute (lg_mark_sel)");
            rc = -1;
        } else if (code != 100 && ind[0] >= 0 && ind[1] >= 0) {
            g_mark_set = true;
            g_mark_logid = (uint32_t)v[0];
            g_mark_pos = (uint32_t)v[1];
            msg_write(MSG_STATUS, "Log stream %d was staged before up to %04X:%05X:%04X: those transactions are not "
                                  "staged again", (int)stream, (unsigned)g_mark_logid, (unsigned)(g_mark_pos >> 12),
                      (unsigned)(g_mark_pos & 0xfff));
        }
        rt_cursor_free(0, rt_stmt_locate(0, "lg_mark_sel", 1));
    } else {
        rc = -1;
    }
    return rc;
}

int32_t mvu_stage_finished_before(uint32_t logid, uint32_t pos)
{
    return g_mark_set && log_pos_cmp(logid, pos, g_mark_logid, g_mark_pos) <= 0 ? 1 : 0;
}

int32_t mvu_stage_forget_tx(int32_t lc_id)
{
    if (mvu_stage_begin_work() != 0) return -1;
    int32_t rc = 0;
    if (run_work(mvu_sql_fmt("DELETE FROM %s WHERE ls_id = %d", MVU_STAGE_TABLE, (int)lc_id), "Delete (staged again)") < 0)
        rc = -1;
    if (run_work(mvu_sql_fmt("DELETE FROM %s WHERE lc_id = %d", MVU_CONTROL_TABLE, (int)lc_id),
                 "Delete (staged again)") < 0)
        rc = -1;
    return rc;
}

int32_t mvu_stage_drop_mark(int32_t stream)
{
    if (mvu_stage_begin_work() != 0) return -1;
    return run_work(mvu_sql_fmt("DELETE FROM %s WHERE lc_xid = -1 AND lc_state = 'M' AND lc_logstream = %d",
                                MVU_CONTROL_TABLE, (int)stream),
                    "Delete (finished mark)") < 0
               ? -1
               : 0;
}

int32_t mvu_stage_count_failed(void)
{
    if (mvu_admin_set_connection() != 0) return -1;
    std::string text = mvu_sql_fmt("SELECT count(*) FROM %s WHERE lc_state = 'E'", MVU_CONTROL_TABLE);
    if (stage_prepare("lg_failed_count", text, "Prepare (lg_failed_count)") != 0) return -1;
    int32_t n = 0;
    int16_t ind = 0;
    sqlvar out = stage_var(HOST_INT, &n, 4, &ind);
    int32_t code = stage_execute("lg_failed_count", nullptr, 0, &out, 1);
    if (code < 0) MVU_SQL_CHECK("Execute (lg_failed_count)");
    rt_cursor_free(0, rt_stmt_locate(0, "lg_failed_count", 1));
    if (code < 0) return -1;
    return ind < 0 ? 0 : n;
}
