/*
** The staged-record fetches: singleton SELECTs on mvu_log_stage, each
** prepared under a fixed name on first use (and again when the server
** answers -410, a statement it no longer knows), executed with its inputs
** bound in order and its record received into the operation's own BYTE
** locator. Distrusted: the server's answer. Nothing is handed out before
** the execute is checked; a failure leaves every output zero, and the
** connection that was current is made current again on every path.
*/
#include "kesprit/morvist/logrestore/mvu_stage_fetch.h"

#include <cstring>
#include <string>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/logrestore/mvu_stage.h"
#include "kesprit/morvist/logrestore/mvu_stage_sql.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_esql.h"
#include "kesprit/morvist/tablerestore/mvu_sqlname.h"
#include "sqlclient/stmt/rt_stmt.h"

namespace
{

constexpr uint32_t kStager = DBG_STAGER | DBG_LOW;
// Positive where failures are negative, so the sign alone tells "no row" from an error.
constexpr int32_t kNotFound = 100;
constexpr int32_t kNotPrepared = -410;

/* One operation: its statement, its text, its locator and its count. */
struct fetch_op {
    // The name the statement is prepared under and also the key that mvu_stage_fetch_calls
    // compares, so two operations must not share one.
    const char *name;
    const char *exec_check; /* "EXECUTE INTO (...)" */
    // A function rather than a finished string, because mvu_admin_prefix() is asked at each
    // prepare and not during static initialisation.
    std::string (*text)(void);
    loc_t loc;
    bool loc_ready;
    // Counts calls, not executes: the repeated execute after -410 in run adds nothing here.
    int32_t calls;
};

// The first column folds a position into one sort key: log 5 at 100 gives 21474836575 and log 6 at
// 0 gives 25769803770, so a later log sorts after all positions of an earlier one. DESC with FIRST
// 1 then leaves the nearest row below the given position. The six markers are ls_id, partnum,
// rowid, loguniqid, logpos and loguniqid again, the order in which row_by_position fills them.
std::string text_before(void)
{
    return mvu_sql_fmt("SELECT FIRST 1 (4294967295*ls_loguniqid)+ls_logpos, ls_cnt, ls_record FROM %s%s WHERE ls_id = "
                       "? AND ls_partnum = ? AND ls_rowid = ?  AND ((ls_loguniqid = ? AND ls_logpos < ?) OR "
                       "ls_loguniqid < ?) ORDER BY 1 DESC",
                       mvu_admin_prefix(), MVU_STAGE_TABLE);
}
// The mirror of text_before: after log 5 at 100, a row at 5/101 or 6/0 qualifies and 5/100 itself
// does not. The comparisons and the sort direction belong together; turning only one of them would
// make FIRST 1 pick the farthest row instead of the nearest.
std::string text_after(void)
{
    return mvu_sql_fmt("SELECT FIRST 1 (4294967295*ls_loguniqid)+ls_logpos, ls_cnt, ls_record FROM %s%s WHERE ls_id = "
                       "? AND ls_partnum = ? AND ls_rowid = ? AND ((ls_loguniqid = ? AND ls_logpos > ?) OR "
                       "ls_loguniqid > ?) ORDER BY 1 ASC",
                       mvu_admin_prefix(), MVU_STAGE_TABLE);
}
// The ls_cnt marker comes before the ls_id marker, the reverse of the callers' parameter order.
// Both are integers, so a swap would raise no error and would simply search the wrong transaction.
// ORDER BY 1 needs ls_cnt to stay the first selected column.
std::string text_next(void)
{
    return mvu_sql_fmt("SELECT FIRST 1 ls_cnt, ls_record FROM %s%s WHERE ls_cnt > ? and ls_id = ?  ORDER BY 1 ASC",
                       mvu_admin_prefix(), MVU_STAGE_TABLE);
}
// The same conditions and order as text_next, without the BYTE column, so that it needs no
// locator. The two must change together to agree on which number comes next.
std::string text_next_cnt(void)
{
    return mvu_sql_fmt("SELECT FIRST 1 ls_cnt FROM %s%s WHERE ls_cnt > ? and ls_id = ?  ORDER BY 1 ASC",
                       mvu_admin_prefix(), MVU_STAGE_TABLE);
}
std::string text_prev(void)
{
    return mvu_sql_fmt("SELECT FIRST 1 ls_cnt, ls_loguniqid, ls_logpos, ls_record FROM %s%s WHERE ls_cnt < ? and "
                       "ls_id = ?  ORDER BY 1 DESC",
                       mvu_admin_prefix(), MVU_STAGE_TABLE);
}
// There is no FIRST 1 and no ls_id here: ls_cnt is the table's serial column, so one number is
// taken to mean one row across all transactions.
std::string text_lr(void)
{
    return mvu_sql_fmt("SELECT ls_loguniqid, ls_logpos, ls_record FROM %s%s WHERE ls_cnt = ? ", mvu_admin_prefix(),
                       MVU_STAGE_TABLE);
}
// Also without FIRST 1, so stream, log and position together have to match at most one row for a
// singleton SELECT to succeed.
std::string text_logpos(void)
{
    return mvu_sql_fmt("SELECT ls_cnt, ls_flags,  ls_record FROM %s%s WHERE ls_logstream = ? AND ls_loguniqid = ? "
                       "AND ls_logpos = ?",
                       mvu_admin_prefix(), MVU_STAGE_TABLE);
}
// The table name stands here without mvu_admin_prefix(), so it is resolved on the current
// connection; la_get_single_precord makes the admin connection current before this text is used.
std::string text_precord(void)
{
    return mvu_sql_fmt("SELECT FIRST 1 (4294967295*ls_loguniqid)+ls_logpos, ls_record FROM %s WHERE ls_id = ? AND "
                       "ls_partnum = ? AND ls_link = ? AND ( (ls_loguniqid = ? AND ls_logpos > ? ) OR ls_loguniqid > "
                       "? ) ORDER BY 1 ASC",
                       MVU_STAGE_TABLE);
}

// One object per statement, each with its own locator, lets a record from one operation stay
// readable while another operation runs. A call of the same operation overwrites it.
fetch_op g_before = {"la_get_1_record_id", "EXECUTE INTO (la_get_1_record)", text_before, {}, false, 0};
fetch_op g_after = {"la_get_single_record_id_aft", "EXECUTE INTO (la_get_single_record_id_aft)", text_after, {},
                    false, 0};
fetch_op g_next = {"mvu_name_get_next_lr", "EXECUTE INTO (mvu_name_get_next_lr)", text_next, {}, false, 0};
fetch_op g_next_cnt = {"mvu_get_next_ls_cnt", "EXECUTE INTO (mvu_get_next_ls_cnt)", text_next_cnt, {}, false, 0};
fetch_op g_prev = {"mvu_name_get_prev_lr", "EXECUTE INTO (mvu_name_get_prev_lr)", text_prev, {}, false, 0};
fetch_op g_lr = {"mvu_name_get_lr", "EXECUTE INTO (mvu_name_get_lr)", text_lr, {}, false, 0};
fetch_op g_logpos = {"mvu_nm_get_lpos_lr", "EXECUTE INTO (mvu_nm_get_lpos_lr)", text_logpos, {}, false, 0};
fetch_op g_precord = {"la_get_single_precord_id", "EXECUTE INTO (la_get_single_precord_id)", text_precord, {},
                      false, 0};

/* The locator for this call: on the first call the runtime is to allocate
** its buffer (size -1); later the buffer it allocated is reused, or
** replaced by the runtime when a record does not fit. */
loc_t *ready_locator(fetch_op *op)
{
    // The locator outlives the call, and the record pointer handed to the caller points into its
    // buffer. A buffer is kept only when the runtime marked it as its own allocation and the
    // pointer is set; otherwise the locator starts again from zero.
    loc_t *l = &op->loc;
    if (!op->loc_ready || !(l->mem_flags & LOC_ALLOC) || l->mem_buffer == nullptr) {
        memset(l, 0, sizeof *l);
        l->kind = LOC_MEMORY;
        l->blob_type = SQL_BYTE;
        l->mem_size = -1;
        op->loc_ready = true;
    }
    // Clears what the previous call left. Had that call received 200 bytes and this one a NULL,
    // the old length would otherwise pass locator_record and hand out the old bytes as a new
    // record.
    l->value_size = -1;
    l->null_ind = 0;
    l->open_flags = 0;
    return l;
}

/* The record the locator received: null and 0 for NULL or nothing. */
void locator_record(const loc_t *l, int16_t ind, uint8_t **record, int32_t *length)
{
    // A length above the buffer's own size is treated like no record, so a caller never gets a
    // length that runs past mem_size.
    if (ind < 0 || l->null_ind < 0 || l->mem_buffer == nullptr || l->value_size <= 0 || l->value_size > l->mem_size) {
        *record = nullptr;
        *length = 0;
        return;
    }
    *record = reinterpret_cast<uint8_t *>(l->mem_buffer);
    *length = l->value_size;
}

/* PREPARE the operation's statement: 0, or the failed prepare's code. */
int32_t prepare(fetch_op *op)
{
    std::string check = std::string("Preparing (") + op->name + ")";
    std::string text = op->text();
    if (stage_prepare(op->name, text, check.c_str()) == 0) return 0;
    int32_t code = stage_sqlcode();
    // A failed prepare always comes back negative. A code of 0 or 100 passed on unchanged would
    // read as "found" or "no row" in the callers.
    return code < 0 ? code : -1;
}

/* Prepares on first use, executes, prepares again on -410 and executes
** once more, and checks the execute: 0 found, 100 none, negative failure
** (prepare_rc gives the code of a failed prepare). */
int32_t run(fetch_op *op, sqlvar *in, int32_t nin, sqlvar *out, int32_t nout, int32_t prepare_failed)
{
    // Whether the statement exists is asked of the runtime and not kept in fetch_op, so one
    // already prepared elsewhere under the same name is used as it is.
    if (rt_stmt_locate(0, op->name, 1) == nullptr) {
        int32_t p = prepare(op);
        if (p != 0) return prepare_failed != 0 ? prepare_failed : p;
    }
    int32_t code = stage_execute(op->name, in, nin, out, nout);
    // Both the returned code and the recorded one are looked at, since either may carry the -410.
    // The repeat happens once only: a second -410 falls through to the check below and ends as a
    // failure.
    if (code == kNotPrepared || stage_sqlcode() == kNotPrepared) {
        MVU_DBG(kStager, "%s: prepared again after %d", op->name, (int)kNotPrepared);
        int32_t p = prepare(op);
        if (p != 0) return prepare_failed != 0 ? prepare_failed : p;
        stage_execute(op->name, in, nin, out, nout);
    }
    // Judges the execute that ran last, the first or the repeated one. "No row" is told apart only
    // after this check has passed.
    if (MVU_SQL_CHECK(op->exec_check) != 0) return -1;
    return stage_sqlcode() == kNotFound ? kNotFound : 0;
}

void zero(uint8_t **record, int32_t *length)
{
    if (record != nullptr) *record = nullptr;
    if (length != nullptr) *length = 0;
}

// The common end of the operations that switched to the admin connection, reached also when that
// switch failed. The debug line says FUNCFAIL for 100 as well as for negative codes.
void leave(fetch_op *op, const char *fn, int32_t rc, int32_t cnt)
{
    op->calls++;
    mvu_switch_back();
    MVU_DBG(kStager, "%s( %s ls_cnt %d calls %d )", fn, rc == 0 ? "FUNCSUCC" : "FUNCFAIL", (int)cnt, (int)op->calls);
}

// The variable describes the locator structure itself, hence sizeof(loc_t); the record's bytes
// arrive in the buffer the locator points to.
sqlvar locator_var(loc_t *l, int16_t *ind) { return stage_var(HOST_LOCATOR, l, (int32_t)sizeof(loc_t), ind); }

/* The two row searches by position, which differ only in their statement. */
int32_t row_by_position(fetch_op *op, const char *fn, int32_t loguniqid, int32_t logpos, int32_t ls_id,
                        int32_t partnum, int32_t rowid, uint8_t **record, int32_t *length, int32_t *ls_cnt,
                        int32_t prepare_failed)
{
    MVU_DBG(kStager, "%s(ptnum 0x%X rowid 0x%X uid %d pos %d )", fn, (unsigned)partnum, (unsigned)rowid, (int)loguniqid,
            (int)logpos);
    zero(record, length);
    if (ls_cnt != nullptr) *ls_cnt = 0;
    int32_t rc = mvu_switch_to_admin() != 0 ? -1 : 0;
    int32_t cnt = 0;
    if (rc == 0) {
        loc_t *l = ready_locator(op);
        // loguniqid is bound twice, once for "same log, other position" and once for "another
        // log". The array must stay in scope until run returns, because the variables are built
        // from the addresses of its elements.
        int32_t v[6] = {ls_id, partnum, rowid, loguniqid, logpos, loguniqid};
        sqlvar in[6];
        for (int i = 0; i < 6; i++) in[i] = stage_int(&v[i]);
        // Received only because the sort key is a selected column; its value is not used
        // afterwards.
        double order = 0;
        int16_t ind[3] = {0, 0, 0};
        sqlvar out[3] = {stage_var(HOST_DOUBLE, &order, (int32_t)sizeof order, &ind[0]), stage_int(&cnt, &ind[1]),
                         locator_var(l, &ind[2])};
        rc = run(op, in, 6, out, 3, prepare_failed);
        if (rc == 0) {
            locator_record(l, ind[2], record, length);
            if (ls_cnt != nullptr) *ls_cnt = cnt;
        }
    }
    leave(op, fn, rc, rc == 0 ? cnt : 0);
    return rc;
}

} // namespace

int32_t mvu_name_get_records_before(int32_t loguniqid, int32_t logpos, int32_t ls_id, int32_t partnum,
                                    int32_t rowid, uint8_t **record, int32_t *length, int32_t *ls_cnt)
{
    // The closing -1 replaces the code of a failed prepare, so this search answers -1 where
    // mvu_name_get_record_after, passing 0, hands on the server's own code.
    return row_by_position(&g_before, "mvu_name_get_records_before", loguniqid, logpos, ls_id, partnum, rowid, record,
                           length, ls_cnt, -1);
}

int32_t mvu_name_get_record_after(int32_t loguniqid, int32_t logpos, int32_t ls_id, int32_t partnum, int32_t rowid,
                                  uint8_t **record, int32_t *length, int32_t *ls_cnt)
{
    return row_by_position(&g_after, "mvu_name_get_record_after", loguniqid, logpos, ls_id, partnum, rowid, record,
                           length, ls_cnt, 0);
}

int32_t mvu_name_get_next_lr(int32_t ls_id, int32_t *ls_cnt, uint8_t **record, int32_t *length)
{
    // Serial numbers start at 1, so starting from 0 finds the transaction's first record. With
    // rows 3 and 7, successive calls turn *ls_cnt from 0 to 3 and then 7; the next call answers
    // 100 and leaves it at 7, which makes the function usable as a loop step.
    int32_t from = ls_cnt != nullptr ? *ls_cnt : 0;
    MVU_DBG(kStager, "mvu_name_get_next_lr(ls_id %d ls_cnt %d )", (int)ls_id, (int)from);
    zero(record, length);
    int32_t rc = mvu_switch_to_admin() != 0 ? -1 : 0;
    int32_t cnt = 0;
    if (rc == 0) {
        loc_t *l = ready_locator(&g_next);
        int32_t v[2] = {from, ls_id};
        sqlvar in[2] = {stage_int(&v[0]), stage_int(&v[1])};
        int16_t ind[2] = {0, 0};
        sqlvar out[2] = {stage_int(&cnt, &ind[0]), locator_var(l, &ind[1])};
        rc = run(&g_next, in, 2, out, 2, 0);
        if (rc == 0) {
            locator_record(l, ind[1], record, length);
            if (ls_cnt != nullptr) *ls_cnt = cnt;
        }
    }
    // On failure the debug line shows the number the search started from, not 0.
    leave(&g_next, "mvu_name_get_next_lr", rc, rc == 0 ? cnt : from);
    return rc;
}

int32_t mvu_get_next_ls_cnt(int32_t ls_id, int32_t ls_cnt, int32_t *next)
{
    MVU_DBG(kStager, "mvu_get_next_ls_cnt(ls_id %d ls_cnt %d )", (int)ls_id, (int)ls_cnt);
    if (next != nullptr) *next = 0;
    int32_t rc = mvu_switch_to_admin() != 0 ? -1 : 0;
    int32_t cnt = 0;
    if (rc == 0) {
        int32_t v[2] = {ls_cnt, ls_id};
        sqlvar in[2] = {stage_int(&v[0]), stage_int(&v[1])};
        int16_t ind = 0;
        sqlvar out = stage_int(&cnt, &ind);
        rc = run(&g_next_cnt, in, 2, &out, 1, 0);
        // next may be null when the caller only wants to know whether another record exists; the
        // return code tells that.
        if (rc == 0 && next != nullptr) *next = cnt;
    }
    leave(&g_next_cnt, "mvu_get_next_ls_cnt", rc, rc == 0 ? cnt : 0);
    return rc;
}

int32_t mvu_name_get_prev_lr(int32_t ls_id, int32_t *ls_cnt, int32_t *loguniqid, int32_t *logpos,
                             uint8_t **record, int32_t *length)
{
    // Walking backwards needs a start above the wanted record: from 7 the search finds 3, while 0
    // matches no row, as the numbering begins at 1.
    int32_t from = ls_cnt != nullptr ? *ls_cnt : 0;
    MVU_DBG(kStager, "mvu_name_get_prev_lr(ls_id %d ls_cnt %d )", (int)ls_id, (int)from);
    zero(record, length);
    if (loguniqid != nullptr) *loguniqid = 0;
    if (logpos != nullptr) *logpos = 0;
    int32_t rc = mvu_switch_to_admin() != 0 ? -1 : 0;
    int32_t cnt = 0, uid = 0, pos = 0;
    if (rc == 0) {
        loc_t *l = ready_locator(&g_prev);
        int32_t v[2] = {from, ls_id};
        sqlvar in[2] = {stage_int(&v[0]), stage_int(&v[1])};
        int16_t ind[4] = {0, 0, 0, 0};
        sqlvar out[4] = {stage_int(&cnt, &ind[0]), stage_int(&uid, &ind[1]), stage_int(&pos, &ind[2]),
                         locator_var(l, &ind[3])};
        rc = run(&g_prev, in, 2, out, 4, 0);
        if (rc == 0) {
            locator_record(l, ind[3], record, length);
            // The caller's number is moved only once a row was found, so after 100 or a failure it
            // still holds the old place.
            if (ls_cnt != nullptr) *ls_cnt = cnt;
            if (loguniqid != nullptr) *loguniqid = uid;
            if (logpos != nullptr) *logpos = pos;
        }
    }
    leave(&g_prev, "mvu_name_get_prev_lr", rc, rc == 0 ? cnt : from);
    return rc;
}

int32_t mvu_name_get_lr(int32_t ls_cnt, int32_t *loguniqid, int32_t *logpos, uint8_t **record, int32_t *length)
{
    MVU_DBG(kStager, "mvu_name_get_lr(ls_cnt %d )", (int)ls_cnt);
    zero(record, length);
    if (loguniqid != nullptr) *loguniqid = 0;
    if (logpos != nullptr) *logpos = 0;
    int32_t rc = mvu_switch_to_admin() != 0 ? -1 : 0;
    int32_t uid = 0, pos = 0;
    if (rc == 0) {
        loc_t *l = ready_locator(&g_lr);
        // A local copy gives stage_int an address to bind that lasts through the execute.
        int32_t v = ls_cnt;
        sqlvar in = stage_int(&v);
        int16_t ind[3] = {0, 0, 0};
        sqlvar out[3] = {stage_int(&uid, &ind[0]), stage_int(&pos, &ind[1]), locator_var(l, &ind[2])};
        rc = run(&g_lr, &in, 1, out, 3, 0);
        if (rc == 0) {
            locator_record(l, ind[2], record, length);
            if (loguniqid != nullptr) *loguniqid = uid;
            if (logpos != nullptr) *logpos = pos;
        }
    }
    leave(&g_lr, "mvu_name_get_lr", rc, rc == 0 ? ls_cnt : 0);
    return rc;
}

int32_t mvu_name_get_logpos_lr(int32_t stream, int32_t loguniqid, int32_t logpos, int32_t *ls_cnt,
                               int32_t *ls_flags, uint8_t **record, int32_t *length)
{
    MVU_DBG(kStager, "mvu_name_get_logpos_lr(stream %d uid %d pos 0x%X )", (int)stream, (int)loguniqid,
            (unsigned)logpos);
    zero(record, length);
    if (ls_cnt != nullptr) *ls_cnt = 0;
    if (ls_flags != nullptr) *ls_flags = 0;
    int32_t rc = mvu_switch_to_admin() != 0 ? -1 : 0;
    int32_t cnt = 0, flags = 0;
    if (rc == 0) {
        loc_t *l = ready_locator(&g_logpos);
        // Filled in marker order: ls_logstream, ls_loguniqid, ls_logpos. The stream matters
        // because the same log number and position can be asked for in different streams.
        int32_t v[3] = {stream, loguniqid, logpos};
        sqlvar in[3] = {stage_int(&v[0]), stage_int(&v[1]), stage_int(&v[2])};
        int16_t ind[3] = {0, 0, 0};
        sqlvar out[3] = {stage_int(&cnt, &ind[0]), stage_int(&flags, &ind[1]), locator_var(l, &ind[2])};
        rc = run(&g_logpos, in, 3, out, 3, 0);
        if (rc == 0) {
            locator_record(l, ind[2], record, length);
            if (ls_cnt != nullptr) *ls_cnt = cnt;
            if (ls_flags != nullptr) *ls_flags = flags;
        }
    }
    leave(&g_logpos, "mvu_name_get_logpos_lr", rc, rc == 0 ? cnt : 0);
    return rc;
}

int32_t la_get_single_precord(int32_t loguniqid, int32_t logpos, int32_t ls_id, int32_t partnum, int32_t link,
                              uint8_t **record, int32_t *length)
{
    zero(record, length);
    // This path does not go through leave, which would switch the connection back. A call that
    // fails here returns before it is counted.
    if (mvu_admin_set_connection() != 0) return -1;
    loc_t *l = ready_locator(&g_precord);
    int32_t v[6] = {ls_id, partnum, link, loguniqid, logpos, loguniqid};
    sqlvar in[6];
    for (int i = 0; i < 6; i++) in[i] = stage_int(&v[i]);
    double order = 0;
    int16_t ind[2] = {0, 0};
    sqlvar out[2] = {stage_var(HOST_DOUBLE, &order, (int32_t)sizeof order, &ind[0]), locator_var(l, &ind[1])};
    int32_t rc = run(&g_precord, in, 6, out, 2, 0);
    g_precord.calls++;
    if (rc == 0) locator_record(l, ind[1], record, length);
    return rc;
}

int32_t mvu_stage_fetch_calls(const char *statement)
{
    // Compares statement names, not function names: mvu_name_get_logpos_lr is counted under
    // "mvu_nm_get_lpos_lr". The argument must not be null.
    for (const fetch_op *op : {&g_before, &g_after, &g_next, &g_next_cnt, &g_prev, &g_lr, &g_logpos, &g_precord})
        if (strcmp(op->name, statement) == 0) return op->calls;
    return -1;
}
