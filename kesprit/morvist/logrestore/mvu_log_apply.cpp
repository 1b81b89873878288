/*
** The log applier: one table entry per restored partition, the targets
** opened once per table, then the finished transactions taken from
** mvu_control by stop position, their staged records applied, the
** targets and the work database committed (targets first, so that a kill
** between the commits leaves the transaction to be applied again) and the
** transaction's rows removed. While nothing is ready it polls with a
** growing delay until staging is complete or the stager has ended.
** Distrusted: the rows of the work tables (a name row that cannot be
** read, a dictionary that cannot be read, a count that fails) and the
** stager process, which may end at any moment.
*/
#include "kesprit/morvist/logrestore/mvu_log_apply.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_partn.h"
#include "kesprit/morvist/logrestore/arc_log_driver.h"
#include "kesprit/morvist/logrestore/arc_log_read.h"
#include "kesprit/morvist/logrestore/ll_table.h"
#include "kesprit/morvist/logrestore/mvu_ll_esql.h"
#include "kesprit/morvist/logrestore/mvu_ll_main.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/logrestore/mvu_name.h"
#include "kesprit/morvist/logrestore/mvu_stage.h"
#include "kesprit/morvist/logrestore/mvu_stage_sql.h"
#include "kesprit/morvist/tablerestore/arc_unl.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_dict.h"
#include "kesprit/morvist/tablerestore/mvu_engine.h"
#include "kesprit/morvist/tablerestore/mvu_esql.h"
#include "kesprit/morvist/tablerestore/mvu_sqlcache.h"
#include "kesprit/morvist/tablerestore/mvu_sqlname.h"
#include "platform/win_sync.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/sqli_reply.h"

namespace
{

constexpr uint32_t kApply1 = DBG_APPLY | DBG_LOW;
constexpr uint32_t kApply2 = DBG_APPLY | DBG_MEDIUM;
constexpr uint32_t kApply3 = DBG_APPLY | DBG_HIGH;
constexpr uint32_t kMvu1 = DBG_MVU | DBG_LOW;
constexpr int32_t kNotFound = 100;
/* Status of a wait ended by a stager that is gone. */
constexpr int32_t kSuspended = 27;
/* Status of a transaction whose record failed. */
constexpr int32_t kTxFailed = -3;
/* ls_flags from which a record of a rolled-back transaction lies in the
** archive and is to be undone. */
constexpr int32_t kHardRollback = 1073741824;

bool g_leave_log = false;
la_poll_wait_fn g_poll_wait = nullptr;
/* Every poll delay in tenths, or -1 for the growing delays. */
int32_t g_poll_tenths = -1;

/* The one-entry cache of la_find_table and the context it belongs to. */
la_table_t *g_cached = nullptr;
const la_context_t *g_cached_context = nullptr;

int32_t sqlcode() { return rt_sqlca()->sqlcode; }
rt_statement_t *stmt(const char *name) { return rt_stmt_locate(0, name, 1); }
rt_statement_t *cursor(const char *name) { return rt_stmt_locate(0, name, 0); }

/* PREPARE name FROM text (written as a debug line first): 0 / -1. */
int prepare(const char *name, const std::string &text)
{
    MVU_DBG(kApply1, "%s", text.c_str());
    std::string check = std::string("Prepare (") + name + ")";
    return stage_prepare(name, text, check.c_str());
}

/* DECLARE cursor_name FOR the prepared statement name: 0 / -1. */
int declare(const char *cursor_name, const char *name, int32_t kind)
{
    rt_statement_t *s = stmt(name);
    rt_statement_t *c = cursor(cursor_name);
    if (s != nullptr && c != nullptr) rt_cursor_declare(0, c, cursor_name, s, kind, 0);
    std::string check = std::string("Declare (") + cursor_name + ")";
    if (s == nullptr || c == nullptr) {
        msg_write(MSG_ERROR, "\"%s\" failed", check.c_str());
        return -1;
    }
    return MVU_SQL_CHECK(check.c_str()) != 0 ? -1 : 0;
}

/* OPEN cursor_name [USING in]: 0 / -1. */
int open_cursor(const char *cursor_name, sqlvar *in, int32_t nin, const char *check)
{
    rt_statement_t *c = cursor(cursor_name);
    sqlda inda;
    memset(&inda, 0, sizeof inda);
    inda.sqld = (int16_t)nin;
    inda.sqlvarp = in;
    if (c != nullptr)
        rt_cursor_open(0, c, nin > 0 ? &inda : nullptr, nullptr, nullptr, nin > 0 ? RT_OPEN_USING : RT_OPEN_PLAIN, 0);
    if (c == nullptr) {
        msg_write(MSG_ERROR, "\"%s\" failed", check);
        return -1;
    }
    return MVU_SQL_CHECK(check) != 0 ? -1 : 0;
}

/* FETCH cursor_name INTO out: 0 (a row, or 100 in SQLCODE) / -1. */
int fetch(const char *cursor_name, sqlvar *out, int32_t nout, const char *check)
{
    rt_statement_t *c = cursor(cursor_name);
    if (c != nullptr) rt_cursor_fetch_args(c, nout, out, nullptr, RT_FETCH_NEXT, 0, 0, nullptr, nullptr, 0);
    if (c == nullptr) {
        msg_write(MSG_ERROR, "\"%s\" failed", check);
        return -1;
    }
    return MVU_SQL_CHECK(check) != 0 ? -1 : 0;
}

/* The next control row into the context's transaction descriptor. */
int fetch_next_tx(la_context_t *c)
{
    int32_t v[7] = {};
    char state[LA_STATE_SIZE + 1] = {};
    int16_t ind[8] = {};
    sqlvar out[8];
    for (int i = 0; i < 7; i++) out[i] = stage_int(&v[i], &ind[i]);
    out[7] = stage_var(HOST_STRING, state, (int32_t)sizeof state, &ind[7]);
    int rc = fetch("la_next_cursor", out, 8, "Fetching (la_next_cursor)");
    if (rc == 0 && sqlcode() != kNotFound) {
        c->lc_id = v[0];
        c->lc_xid = v[1];
        c->lc_logstream = v[2];
        c->lc_start_loguid = v[3];
        c->lc_start_logpos = v[4];
        c->lc_stop_loguid = v[5];
        c->lc_stop_logpos = v[6];
        memset(c->lc_state, 0, sizeof c->lc_state);
        if (ind[7] >= 0) {
            /* A CHAR value comes back padded: the state ends at a blank. */
            for (size_t i = 0; i < LA_STATE_SIZE - 1 && state[i] != '\0' && state[i] != ' '; i++)
                c->lc_state[i] = state[i];
        }
    }
    return rc;
}

void zero_descriptor(la_context_t *c)
{
    c->lc_id = c->lc_xid = c->lc_logstream = 0;
    c->lc_start_loguid = c->lc_start_logpos = c->lc_stop_loguid = c->lc_stop_logpos = 0;
    memset(c->lc_state, 0, sizeof c->lc_state);
}

void free_work_locator(la_record_t *w)
{
    loc_t *l = &w->ls_record;
    if (l->kind == LOC_MEMORY && (l->mem_flags & LOC_ALLOC)) free(l->mem_buffer);
    memset(l, 0, sizeof *l);
}

/* Staged records read ahead: one array FETCH takes up to kBatch buffered
** rows with their images in a single exchange (instead of one exchange per
** image), and fetch_record hands them out one at a time in the cursor's
** order. Each row's image buffer is the runtime's; handing a row out moves
** it into the work record's locator. One applier per process. */
constexpr int16_t kBatch = 64;
constexpr int32_t kFields = 11;

struct record_batch {
    int32_t value[kFields][kBatch];
    int16_t ind[kFields + 1][kBatch];
    loc_t record[kBatch];
    int32_t count; /* rows fetched */
    int32_t next;  /* the next row to hand out */
};
record_batch g_batch;

/* A locator the runtime fills with a buffer of its own. */
void fresh_locator(loc_t *l)
{
    memset(l, 0, sizeof *l);
    l->kind = LOC_MEMORY;
    l->blob_type = SQL_BYTE;
    l->mem_size = -1;
    l->value_size = -1;
}

void free_locator(loc_t *l)
{
    if (l->kind == LOC_MEMORY && (l->mem_flags & LOC_ALLOC)) free(l->mem_buffer);
    memset(l, 0, sizeof *l);
}

/* Drops the rows not handed out (their buffers freed): before a cursor is
** opened and when the context goes. */
void empty_batch(void)
{
    for (int32_t k = g_batch.next; k < g_batch.count; k++) free_locator(&g_batch.record[k]);
    g_batch.count = g_batch.next = 0;
}

/* One array FETCH of the open cursor into the batch: 0 (rows, or 100 in
** SQLCODE) / -1. */
int fill_batch(const char *cursor_name)
{
    empty_batch();
    sqlvar out[kFields + 1];
    for (int32_t i = 0; i < kFields; i++) out[i] = stage_int(g_batch.value[i], g_batch.ind[i]);
    for (int32_t k = 0; k < kBatch; k++) fresh_locator(&g_batch.record[k]);
    out[kFields] = stage_var(HOST_LOCATOR, g_batch.record, (int32_t)sizeof(loc_t), g_batch.ind[kFields]);
    int16_t was = rt_fetch_array_size_get();
    rt_fetch_array_size_set(kBatch);
    int rc = fetch(cursor_name, out, kFields + 1, "Fetching (la_get_tx_cursor)");
    rt_fetch_array_size_set(was);
    int32_t got = rc == 0 && sqlcode() != kNotFound ? stage_rows() : 0;
    if (got < 0 || got > kBatch) got = 0;
    /* Locators past the rows delivered hold nothing of the runtime's. */
    for (int32_t k = got; k < kBatch; k++) free_locator(&g_batch.record[k]);
    g_batch.count = got;
    g_batch.next = 0;
    return rc;
}

/* The next staged record of the open cursor into the work record: 0 (a
** row, or 100 in SQLCODE) / -1. */
int fetch_record(la_context_t *c, const char *cursor_name)
{
    if (g_batch.next >= g_batch.count) {
        int rc = fill_batch(cursor_name);
        if (rc != 0 || sqlcode() == kNotFound) return rc;
        if (g_batch.count == 0) {
            rt_sqlca()->sqlcode = kNotFound;
            return 0;
        }
    }
    la_record_t *w = &c->work;
    int32_t k = g_batch.next++;
    int32_t *fields[kFields] = {&w->ls_cnt,     &w->ls_id,    &w->ls_xid,     &w->ls_logstream,
                                &w->ls_loguniqid, &w->ls_logpos, &w->ls_flags, &w->ls_type,
                                &w->ls_partnum, &w->ls_rowid, &w->ls_link};
    for (int32_t i = 0; i < kFields; i++) *fields[i] = g_batch.ind[i][k] < 0 ? 0 : g_batch.value[i][k];
    free_work_locator(w);
    w->ls_record = g_batch.record[k];
    memset(&g_batch.record[k], 0, sizeof g_batch.record[k]);
    if (g_batch.ind[kFields][k] < 0) w->ls_record.null_ind = -1;
    rt_sqlca()->sqlcode = 0;
    return 0;
}

void free_blob_dicts(arc_blob_dict_t *d)
{
    while (d != nullptr) {
        arc_blob_dict_t *next = d->next;
        mvu_rsc_free_dictionary(d->expansion);
        mvu_rsc_free_dictionary(d->compression);
        free(d);
        d = next;
    }
}

/* Closes the table-restore handle of state (its insert statement freed
** on the state's connection, the handle freed and its command's link to it
** cleared), once for every state of c that uses it. */
void close_handle(la_context_t *c, ll_table_t *state)
{
    mvu_handle_t *h = state->tab_handle;
    if (h == nullptr) return;
    for (int32_t j = 0; j < c->ntables; j++)
        if (ll_table_t *o = c->tables[j].recovery; o != nullptr && o->tab_handle == h) o->tab_handle = nullptr;
    /* The statement lives on the state's own connection; without it
    ** current, only the handle goes. */
    if (state->tab_home == nullptr || ll_set_connection(state->tab_home) != 0) h->ah_stmtname[0] = '\0';
    if (MVU_Close(&h, nullptr) != 0) msg_write(MSG_WARNING, "Unable to close the table-restore handle of a target");
}

/* Frees the context and what it holds, the recovery states once each
** (closed or not: Exit_TX closes them first at a clean end) with their
** table-restore handles: the logical phase ends here. */
void free_context(la_context_t *c)
{
    if (c == nullptr) return;
    ll_conn_t *was = ll_current_slot();
    bool moved = false;
    for (int32_t i = 0; i < c->ntables && c->tables != nullptr; i++) {
        la_table_t *t = &c->tables[i];
        if (ll_table_t *state = t->recovery; state != nullptr) {
            if (state->tab_handle != nullptr) moved = true;
            close_handle(c, state);
            for (int32_t j = i; j < c->ntables; j++)
                if (c->tables[j].recovery == state) c->tables[j].recovery = nullptr;
            ll_table_release(state);
            free(state);
        }
        mvu_rsc_free_dictionary(t->expansion);
        mvu_rsc_free_dictionary(t->compression);
        free_blob_dicts(t->blobdicts);
    }
    /* The caller's connection is current again. */
    if (moved && was != nullptr) ll_set_connection(was);
    free(c->tables);
    free_work_locator(&c->work);
    empty_batch();
    if (g_cached_context == c) {
        g_cached = nullptr;
        g_cached_context = nullptr;
    }
    free(c);
}

/* Step 3 of the set-up: entry i from the name table and its blob
** dictionaries (not yet read). 0 / -1. */
int read_entry(la_table_t *t, int32_t i, int32_t n)
{
    int mode = MVU_NAME_CURSOR_FETCH | (i == 0 ? MVU_NAME_CURSOR_OPEN : 0) | (i == n - 1 ? MVU_NAME_CURSOR_CLOSE : 0);
    char status = 0;
    int32_t rc = mvu_name_data_cursor(mode, &t->partnum, &t->blobptnum, t->server, t->database, t->owner, t->table,
                                      &status, t->dict_table, &t->dict_rowid, &t->max_rsize);
    if (rc != 0) {
        /* A short table (rows removed since the count) or a failed fetch. */
        msg_write(MSG_ERROR, "Can not read table name entry (%d).", (int)i);
        if (!(mode & MVU_NAME_CURSOR_CLOSE))
            mvu_name_data_cursor(MVU_NAME_CURSOR_CLOSE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
        return -1;
    }
    t->dict_state = status;
    int32_t count = mvu_rsc_blob_count(t->partnum);
    if (count < 0) {
        msg_write(MSG_ERROR, "FAIL to retrieve blob compress dict from %s, partnum: %d", "mvu_rsc", (int)t->partnum);
        return -1;
    }
    for (int32_t k = 0; k < count; k++) {
        arc_blob_dict_t *d = (arc_blob_dict_t *)calloc(1, sizeof *d);
        if (d == nullptr) {
            msg_write(MSG_ERROR, "Cannot allocate memory to hold compress dict (partnum=%d).\n.", (int)t->partnum);
            if (k > 0) mvu_rsc_blob_cursor(4, t->partnum, nullptr, nullptr);
            return -1;
        }
        int bits = 2 | (k == 0 ? 1 : 0) | (k == count - 1 ? 4 : 0);
        if (mvu_rsc_blob_cursor(bits, t->partnum, &d->coloffset, &d->dictid) != 0) {
            msg_write(MSG_ERROR, "FAIL to retrieve blob compress dict from %s, partnum: %d", "mvu_rsc",
                      (int)t->partnum);
            free(d);
            if (!(bits & 4)) mvu_rsc_blob_cursor(4, t->partnum, nullptr, nullptr);
            return -1;
        }
        d->state = LA_DICT_CURRENT;
        d->next = t->blobdicts;
        t->blobdicts = d;
    }
    return 0;
}

/* Step 5 for entry i: its dictionaries and its target. 0 / -1. */
int open_entry(la_context_t *c, int32_t i)
{
    la_table_t *t = &c->tables[i];
    if (t->dict_state == LA_DICT_CURRENT) {
        if (mvu_rsc_get_dictionaries(t->partnum, -1, t->dict_table, t->dict_rowid, &t->expansion, &t->compression,
                                     2) != 0) {
            /* Without it every compressed row of the table would fail or
            ** decode without a dictionary: the start-up fails. */
            msg_write(MSG_ERROR, "Cannot retrieve RSC dictionaries for partition 0x%x.", (unsigned)t->partnum);
            return -1;
        }
    } else if (t->dict_state == LA_DICT_COPY) {
        const char *space = arc_dbspace_name(t->partnum >> 20);
        if (MVU_AddCompressDictTarget(space, t->dict_table) == -1) {
            msg_write(MSG_ERROR, "Unable to add the compression partition for dbspace '%s'.", space);
            return -1;
        }
        MVU_DBG(kMvu1, "Added Compression partition 0x%x (For dbspace '%s').", (unsigned)t->partnum, space);
    }
    for (arc_blob_dict_t *d = t->blobdicts; d != nullptr; d = d->next) {
        if (mvu_rsc_get_dictionaries(t->partnum, d->coloffset, t->dict_table, d->dictid, &d->expansion,
                                     &d->compression, 0) != 0) {
            msg_write(MSG_ERROR, "Cannot retrieve RSC dictionaries for blob, partnum: 0x%x, coloff: %d.",
                      (unsigned)t->partnum, (int)d->coloffset);
            return -1;
        }
    }
    if (t->recovery == nullptr) {
        int32_t code = 0;
        if (MVU_LL_Open(t, nullptr, t->database, t->owner, t->table, &code) != 0 || t->recovery == nullptr) {
            msg_write(MSG_ERROR, "Can not open table %s.%s error %d", t->database, t->table,
                      code != 0 ? (int)code : -1);
            return -1;
        }
        for (int32_t j = i + 1; j < c->ntables; j++) {
            la_table_t *o = &c->tables[j];
            if (o->recovery == nullptr && strcmp(o->table, t->table) == 0 && strcmp(o->database, t->database) == 0 &&
                strcmp(o->owner, t->owner) == 0) {
                o->recovery = t->recovery;
                MVU_DBG(kApply2, "Linking partnum 0x%08X with 0x%08X ", (unsigned)o->partnum, (unsigned)t->partnum);
            }
        }
    }
    return 0;
}

} // namespace

int la_prepare_statements(void)
{
    g_leave_log = getenv("QRVN_LEAVE_LOG") != nullptr;
    g_poll_tenths = -1;
    if (const char *p = getenv("MVU_APPLY_POLL_TENTHS"); p != nullptr && *p != '\0') {
        char *end = nullptr;
        long v = strtol(p, &end, 10);
        if (*end == '\0' && v >= 0 && v <= 100) g_poll_tenths = (int32_t)v;
    }
    int rc = 0;
    const char *prefix = mvu_admin_prefix();
    rc |= prepare("la_next_id",
                  mvu_sql_fmt("SELECT FIRST 5 lc_id, lc_xid, lc_logstream,  lc_start_loguid, lc_start_logpos, "
                              "lc_stop_loguid, lc_stop_logpos, lc_state  FROM %s  WHERE lc_state = \"%s\" OR "
                              "lc_state = \"%s\"  ORDER BY lc_stop_loguid, lc_stop_logpos",
                              MVU_CONTROL_TABLE, "C", "R"));
    rc |= declare("la_next_cursor", "la_next_id", RT_CURSOR_HOLD);
    if (rc == 0) rc |= open_cursor("la_next_cursor", nullptr, 0, "Opening (la_next_cursor)");
    /* TRUNCATE (119) is applied in its partition's log order with the
    ** row changes; a rolled-back TRUNCATE never reaches the applier. */
    rc |= prepare("la_get_tx",
                  mvu_sql_fmt("SELECT ls_cnt, ls_id, ls_xid, ls_logstream,  ls_loguniqid, ls_logpos, ls_flags, "
                              "ls_type, ls_partnum, ls_rowid, ls_link, ls_record FROM %s  WHERE ls_id = ?  AND ( "
                              "ls_type = %d OR ls_type = %d OR ls_type = %d OR ls_type = %d OR ls_type = %d OR "
                              "ls_type = %d) ORDER BY ls_partnum, ls_loguniqid, ls_logpos",
                              MVU_STAGE_TABLE, LOG_HDELETE, LOG_HINSERT, LOG_HUPDATE, LOG_HUPAFT, LOG_PNCOMPDICTADD,
                              LOG_TRUNCATE));
    rc |= declare("la_get_tx_cursor", "la_get_tx", 0);
    rc |= prepare("la_get_tx_rb",
                  mvu_sql_fmt("SELECT ls_cnt, ls_id, ls_xid, ls_logstream,  ls_loguniqid, ls_logpos, ls_flags, "
                              "ls_type, ls_partnum, ls_rowid, ls_link, ls_record FROM %s  WHERE ls_id = ?  AND ( "
                              "ls_type = %d OR ls_type = %d OR ls_type = %d OR ls_type = %d) ORDER BY ls_partnum, "
                              "ls_rowid, ls_loguniqid DESC, ls_logpos DESC",
                              MVU_STAGE_TABLE, LOG_HDELETE, LOG_HINSERT, LOG_HUPDATE, LOG_HUPAFT));
    rc |= declare("la_get_tx_cursor_rb", "la_get_tx_rb", 0);
    rc |= prepare("la_delete_lc_id", std::string("DELETE FROM ") + MVU_CONTROL_TABLE + " WHERE lc_id  = ? ");
    rc |= prepare("la_delete_ls_id", std::string("DELETE FROM ") + MVU_STAGE_TABLE + " WHERE ls_id  = ? ");
    rc |= prepare("la_get_single_precord_id",
                  mvu_sql_fmt("SELECT FIRST 1 (4294967295*ls_loguniqid)+ls_logpos, ls_record FROM %s WHERE ls_id = "
                              "? AND ls_partnum = ? AND ls_link = ? AND ( (ls_loguniqid = ? AND ls_logpos > ? ) OR "
                              "ls_loguniqid > ? ) ORDER BY 1 ASC",
                              MVU_STAGE_TABLE));
    rc |= prepare("la_update_control",
                  std::string("UPDATE ") + MVU_CONTROL_TABLE + " SET lc_state = ? " + " WHERE lc_id = ? ");
    /* Bit 0x40000000 alone marks a record before the checkpoint: such a
    ** transaction has archived changes to undo. */
    rc |= prepare("tx_has_hr", mvu_sql_fmt("SELECT count(*) FROM %s%s  WHERE ls_flags >= %d AND ls_id = ? ", prefix,
                                           MVU_STAGE_TABLE, kHardRollback));
    return rc != 0 ? -1 : 0;
}

namespace
{

/* EXECUTE la_update_control with state and lc_id: 0 / -1. */
int update_control(const char *state, int32_t lc_id)
{
    char text[LA_STATE_SIZE + 1] = {};
    snprintf(text, sizeof text, "%.*s", LA_STATE_SIZE, state);
    int32_t id = lc_id;
    sqlvar in[2] = {stage_text(text), stage_int(&id)};
    stage_execute("la_update_control", in, 2);
    return MVU_SQL_CHECK("EXECUTE (la_update_control)") != 0 ? -1 : 0;
}

int32_t poll_delay(int32_t count)
{
    if (g_poll_tenths >= 0) return g_poll_tenths;
    return count < 10 ? 2 : count < 130 ? 5 : 10;
}

void poll_wait(int32_t count)
{
    int32_t tenths = poll_delay(count);
    if (g_poll_wait != nullptr)
        g_poll_wait(tenths, count);
    else if (tenths > 0)
        arc_sleep_tenths(tenths);
}

/* The stager started by this process has ended while streams are still
** unfinished: "Stager(pid=%d) has aborted." with the stager named in
** those rows (0 when none names one). 1 / 0. */
int started_stager_ended(void)
{
    int32_t exit_code = 0;
    if (arc_log_stager_ended(&exit_code) != 1) return 0;
    /* It may have finished its streams just before it ended. */
    if (mvu_name_is_done() <= 0) return 0;
    int32_t pid = 0;
    int16_t ind = 0;
    mvu_switch_to_admin();
    if (stage_prepare("lg_name_stager_pid",
                      mvu_sql_fmt("SELECT FIRST 1 nt_stager FROM %s  WHERE (nt_state = \"%c\"  OR nt_state = \"%c\") "
                                  "AND nt_stager > 0",
                                  MVU_NAME_TABLE, 'I', 'P'),
                      "Prepare (lg_name_stager_pid)") == 0) {
        sqlvar out = stage_int(&pid, &ind);
        stage_execute("lg_name_stager_pid", nullptr, 0, &out, 1);
        if (MVU_SQL_CHECK("Execute (lg_name_stager_pid)") != 0 || sqlcode() == kNotFound || ind < 0) pid = 0;
        stage_free("lg_name_stager_pid");
    }
    mvu_switch_back();
    msg_write(MSG_ERROR, "Stager(pid=%d) has aborted.", (int)pid);
    msg_write(MSG_STATUS, "Applier(pid=%d) is shutting down.", (int)GetCurrentProcessId());
    return 1;
}

} // namespace

int la_leave_log(void) { return g_leave_log ? 1 : 0; }

void la_set_poll_wait(la_poll_wait_fn fn) { g_poll_wait = fn; }

int arc_la_init(la_context_t **context, const char *cmdfile)
{
    int rc = 0;
    if (context != nullptr) *context = nullptr;
    la_context_t *c = nullptr;
    int32_t n = context != nullptr ? mvu_name_count() : -1;
    if (n >= 0) c = (la_context_t *)calloc(1, sizeof *c);
    if (c != nullptr && n > 0) {
        c->tables = (la_table_t *)calloc((size_t)n, sizeof(la_table_t));
        if (c->tables == nullptr) {
            free(c);
            c = nullptr;
        }
    }
    if (c == nullptr) {
        if (n >= 0) msg_write(MSG_ERROR, "Unable to allocate memory");
        rc = -1;
    } else {
        c->ntables = n;
        c->work.ls_record.kind = LOC_MEMORY;
        c->work.ls_record.blob_type = SQL_BYTE;
        c->work.ls_record.mem_size = -1;
    }
    for (int32_t i = 0; rc == 0 && i < n; i++)
        if (read_entry(&c->tables[i], i, n) != 0) rc = -1;
    /* The binary search needs the order the cursor promised. */
    if (rc == 0 && n > 1)
        std::stable_sort(c->tables, c->tables + n,
                         [](const la_table_t &a, const la_table_t &b) { return a.partnum < b.partnum; });
    if (rc == 0) {
        int32_t code = 0;
        if (MVU_LL_Init(cmdfile, &c->commands, &code) != 0) {
            msg_write(MSG_ERROR, "Failed starting low level applier.");
            rc = -1;
        }
    }
    for (int32_t i = 0; rc == 0 && i < n; i++)
        if (open_entry(c, i) != 0) rc = -1;
    if (rc == 0) {
        if (mvu_admin_set_connection() != 0 || la_prepare_statements() != 0) rc = -1;
    }
    MVU_DBG(kApply1, "arc_la_init() %s rc=%d", rc == 0 ? "FUNCSUCC" : "FUNCFAIL", rc);
    if (rc != 0) {
        free_context(c);
        return -1;
    }
    *context = c;
    return 0;
}

la_table_t *la_find_table(la_context_t *context, int32_t partnum)
{
    if (context == nullptr) return nullptr;
    if (g_cached != nullptr && g_cached_context == context && g_cached->partnum == partnum) return g_cached;
    la_table_t *found = nullptr;
    int32_t lo = 0, hi = context->ntables - 1;
    while (lo <= hi && context->tables != nullptr) {
        int32_t mid = lo + (hi - lo) / 2;
        int32_t p = context->tables[mid].partnum;
        if (p == partnum) {
            found = &context->tables[mid];
            break;
        }
        if (p < partnum)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    g_cached = found;
    g_cached_context = found != nullptr ? context : nullptr;
    return found;
}

namespace
{

/* Ends Find_Next_TX's wait for staging that will not come: the run is
** suspended, not failed. */
int suspend_wait(int32_t *status)
{
    if (status != nullptr) *status = kSuspended;
    MVU_DBG(kApply1, "Find_Next_TX( suspend ) %s", "FUNCSUCC");
    return 0;
}

} // namespace

int Find_Next_TX(la_context_t *context, int32_t *status)
{
    if (context == nullptr) {
        msg_write(MSG_ERROR, "Unable to allocate memory");
        return -1;
    }
    int rc = mvu_admin_set_connection() != 0 ? -1 : 0;
    if (rc == 0) rc = fetch_next_tx(context);
    MVU_DBG(kApply3, "TOP Find_Next_TX( rc = %d SQLCODE = %d )", rc, (int)sqlcode());
    int32_t count = 1;
    while (rc == 0 && sqlcode() == kNotFound) {
        rc |= open_cursor("la_next_cursor", nullptr, 0, "Opening (la_next_cursor)");
        if (rc == 0) rc |= fetch_next_tx(context);
        MVU_DBG(kApply3, "Loop %d Find_Next_TX( rc = %d SQLCODE = %d )", (int)count, rc, (int)sqlcode());
        if (rc != 0 || sqlcode() != kNotFound) break;
        int32_t left = mvu_name_is_done();
        if (left == 0) {
            MVU_DBG(kApply1, "Find_Next_TX( COMPLETE ) %s", "FUNCSUCC");
            if (status != nullptr) *status = 0;
            return 0;
        }
        if (left < 0 && count < 370) msg_write(MSG_ERROR, "Failed to retrieve completion status (count=%d)", (int)count);
        /* The stager this process started ended with streams unfinished:
        ** nothing more will be staged. */
        if (left > 0 && started_stager_ended()) return suspend_wait(status);
        /* A stream in I whose stager's process is gone (two looks agree)
        ** will be staged no further: with no stager of this process
        ** running, that is known at once, before any wait. A stager
        ** started here takes such a stream over, so while it runs a gone
        ** stager is judged only after the polls below. */
        if (left > 0 && arc_log_stager_running() == 0 && mvu_name_stager_abort() != 0) return suspend_wait(status);
        count++;
        poll_wait(count);
        if (count > 130 && mvu_name_stager_abort() != 0) return suspend_wait(status);
        if (mvu_admin_set_connection() != 0) {
            rc = -1;
            break;
        }
        rt_sqlca()->sqlcode = kNotFound;
    }
    MVU_DBG(kApply1, "LOG lc_id %4d  xid %3d  state %4s", (int)context->lc_id, (int)context->lc_xid, context->lc_state);
    MVU_DBG(kApply1, "Find_Next_TX( %d ) %s", rc < 0 ? -1 : 1, rc < 0 ? "FUNCFAIL" : "FUNCSUCC");
    return rc < 0 ? -1 : 1;
}

int la_begin_tx(la_context_t *context, int32_t *status)
{
    ll_begin_all();
    if (context == nullptr) return 0;
    if (strcmp(context->lc_state, "R") != 0) {
        if (status != nullptr) *status = 0;
        return 0;
    }
    mvu_admin_set_connection();
    int32_t id = context->lc_id;
    int32_t count = 0;
    int16_t ind = 0;
    sqlvar in = stage_int(&id);
    sqlvar out = stage_int(&count, &ind);
    stage_execute("tx_has_hr", &in, 1, &out, 1);
    int ok = MVU_SQL_CHECK("EXECUTE(tx_has_hr)") == 0;
    if (ind < 0) count = 0;
    if (ok && count <= 0) {
        if (status != nullptr) *status = 1;
    } else {
        MVU_DBG(kApply2, "HARD ROLLBACK lc_id = %d", (int)context->lc_id);
    }
    return 0;
}

int la_apply_tx(la_context_t *context, int32_t *status)
{
    if (context == nullptr) return -1;
    int rc = mvu_admin_set_connection() != 0 ? -1 : 0;
    bool rolled_back = strcmp(context->lc_state, "R") == 0;
    const char *cur = rolled_back ? "la_get_tx_cursor_rb" : "la_get_tx_cursor";
    if (rolled_back)
        MVU_DBG(kApply1, "Processing ROLLBACK TX %d", (int)context->lc_id);
    else
        MVU_DBG(kApply1, "Processing TX %d", (int)context->lc_id);
    int32_t id = context->lc_id;
    sqlvar in = stage_int(&id);
    empty_batch();
    if (rc == 0) rc = open_cursor(cur, &in, 1, "Opening (la_get_tx_cursor)");
    if (rc == 0) rc = fetch_record(context, cur);
    int32_t applied = 0;
    la_record_t *w = &context->work;
    while (rc == 0 && sqlcode() != kNotFound) {
        MVU_DBG(kApply1, "Log Record ID %d %d:%d  type %d, partnum %d", (int)w->ls_id, (int)w->ls_loguniqid,
                (int)w->ls_logpos, (int)w->ls_type, (int)w->ls_partnum);
        if (process_log_record(context, w) != 0) {
            msg_write(MSG_ERROR, "Unable to process log record ID %d %d:%d skipping transaction", (int)w->ls_id,
                      (int)w->ls_loguniqid, (int)w->ls_logpos);
            if (status != nullptr) *status = kTxFailed;
            rc = -1;
            break;
        }
        applied++;
        if (mvu_admin_set_connection() != 0) {
            rc = -1;
            break;
        }
        rc = fetch_record(context, cur);
    }
    /* A transaction whose records could not all be read is not done
    ** either: it is rolled back and marked E, never committed in part and
    ** removed as applied. */
    if (rc != 0 && status != nullptr && *status >= 0) *status = kTxFailed;
    MVU_DBG(kApply1, "Completed TX %d, log records applied %4d returns %d", (int)context->lc_id, (int)applied, rc);
    return rc != 0 ? -1 : 0;
}

int CleanUP_TX(la_context_t *context, int32_t *status)
{
    if (context == nullptr) return 0;
    int32_t st = status != nullptr ? *status : 0;
    int rc = mvu_admin_set_connection() != 0 ? -1 : 0;
    int32_t removed = 0;
    const char *what = "FUNCSUCC";
    /* The work database's statements of a transaction that went through,
    ** and the CLOSE of its record cursor, travel with its COMMIT WORK (the
    ** connection defers replies, OPTMSG): their errors are the COMMIT's,
    ** and the number of staged rows removed is not known here (-1). A kill
    ** before that request leaves the transaction staged as before. */
    bool defer = st >= 0;
    int16_t was = ll_defer_replies(defer ? 1 : 0);
    /* A target's insert whose reply was deferred may still wait on the
    ** work database's connection (a target in the work database): it
    ** travels with the removal and the COMMIT WORK, and their failure is
    ** then most likely its own. */
    bool insert_pending = st >= 0 && rc == 0 && rt_conn_deferred_pending(rt_current_conn()) != 0;
    /* The work database's end of the transaction (its removal, its D or E
    ** mark) failed: that end is rolled back, never committed in part, and
    ** the transaction stays staged as it was. */
    bool kept = false;
    if (st < 0) {
        ll_rollback_all();
        ll_begin_all();
        mvu_admin_set_connection();
        /* The transaction is handled once its failure is recorded. */
        if (update_control("E", context->lc_id) != 0) kept = true;
        /* A rollback closes even a cursor held across commits: the next
        ** transactions are read afresh. */
        if (open_cursor("la_next_cursor", nullptr, 0, "Opening (la_next_cursor)") != 0) rc = -1;
        what = "ROLLBACK";
    } else if (g_leave_log) {
        std::string state = std::string("D") + context->lc_state;
        if (update_control(state.c_str(), context->lc_id) != 0) kept = true;
    } else {
        int32_t id = context->lc_id;
        sqlvar in = stage_int(&id);
        stage_execute("la_delete_lc_id", &in, 1);
        if (MVU_SQL_CHECK("EXECUTE (la_delete_lc_id)") != 0) kept = true;
        stage_execute("la_delete_ls_id", &in, 1);
        if (MVU_SQL_CHECK("EXECUTE (la_delete_ls_id)") != 0)
            kept = true;
        else
            removed = defer ? -1 : stage_rows();
    }
    /* The targets commit first: a process killed before the work database
    ** commits leaves the transaction staged, and applying it again gives
    ** the same rows. A removal that failed is the same case. */
    ll_conn_t *admin = mvu_admin_slot();
    if (ll_commit_all_but(admin) != 0) {
        /* Some target did not commit: keep nothing of the transaction's end
        ** but its failure. */
        ll_rollback_all();
        ll_begin_all();
        mvu_admin_set_connection();
        kept = update_control("E", context->lc_id) != 0;
        open_cursor("la_next_cursor", nullptr, 0, "Opening (la_next_cursor)");
        rc = -1;
        what = "FUNCFAIL";
    }
    if (admin != nullptr && !kept && admin->state == LL_IN_TRANSACTION && ll_commit_work(admin) != 0) {
        /* Deferred replies: a failed removal is the COMMIT's error, and the
        ** server did not run the COMMIT behind it. */
        rc = -1;
        kept = true;
        if (insert_pending) {
            /* The transaction's last insert travelled with them: the
            ** transaction failed as a record's failure does (rolled back
            ** already) and is marked E. */
            ll_begin_all();
            mvu_admin_set_connection();
            kept = update_control("E", context->lc_id) != 0 || ll_commit_work(admin) != 0;
            open_cursor("la_next_cursor", nullptr, 0, "Opening (la_next_cursor)");
            what = "FUNCFAIL";
        }
    }
    if (kept) {
        rc = -1;
        if (admin != nullptr) ll_abandon_work(admin);
        msg_write(MSG_ERROR, "Transaction %d stays staged: its end could not be recorded in the work database",
                  (int)context->lc_id);
    }
    ll_defer_replies(was);
    if (rc != 0) what = "FUNCFAIL";
    MVU_DBG(kApply1, "CleanUP_TX( %s ) id = %d tx removed = %d ", what, (int)context->lc_id, (int)removed);
    zero_descriptor(context);
    if (status != nullptr) *status = kept ? LA_TX_KEPT : rc;
    return rc;
}

int Exit_TX(la_context_t **context, int32_t status)
{
    MVU_DBG(kApply1, "Exit_TX( rc = %d ) BEGIN", (int)status);
    if (context == nullptr || *context == nullptr) return 0;
    la_context_t *c = *context;
    bool complete = false;
    if (status == 0) {
        int rc = 0;
        /* A state shared by several entries is closed the first time;
        ** closing it again does nothing. Without a clean end the tracking
        ** columns stay for the next applier. */
        for (int32_t i = 0; i < c->ntables; i++) {
            int32_t code = 0;
            if (c->tables[i].recovery != nullptr && MVU_LL_Close(&c->tables[i].recovery, &code) != 0) rc = -1;
        }
        if (rc == 0 && mvu_admin_set_connection() == 0) {
            mvu_name_set_state(0, 'S', 'C');
            complete = true;
        }
    } else {
        /* What was applied before the failure is counted all the same. */
        for (int32_t i = 0; i < c->ntables; i++) MVU_LL_Count(c->tables[i].recovery);
    }
    mvu_print_cmd_stats(complete ? 1 : 0);
    free_context(c);
    *context = nullptr;
    MVU_DBG(kApply1, "Exit_TX( rc = %d ) END", (int)status);
    return complete ? 0 : -1;
}
