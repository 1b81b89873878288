/*
** Clean-up of staged records and work tables: the stager's removal of a
** whole transaction or of its part before or after the archive checkpoint,
** the driver's check that a physical restore left work, the oldest log a
** restore needs, the final drop of the name interface and its tables, a
** wait for a table's name-interface row and a connection check of the
** zeviririv database.
**
** Distrusted: the names of dictionary copies read back from mvu_restore
** (each goes through the engine's name rule before it is put into a DROP
** TABLE; a refused one is skipped) and the table names given to
** wait_table_init (bound to markers, never spliced). Missing tables are
** not errors during the clean-up.
*/
#include "kesprit/morvist/logrestore/mvu_tx_cleanup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_startup.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/logrestore/mvu_name.h"
#include "kesprit/morvist/logrestore/mvu_stage.h"
#include "kesprit/morvist/logrestore/mvu_stage_sql.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_esql.h"
#include "kesprit/morvist/tablerestore/mvu_sqlname.h"
#include "kesprit/morvist/tablerestore/mvu_tracking.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/rt_txn.h"
#include "sqlclient/types/rt_types.h"

int32_t wait_table_tries = 120;

namespace
{

constexpr uint32_t kStager = DBG_STAGER | DBG_LOW;
constexpr uint32_t kStager2 = DBG_STAGER | DBG_MEDIUM;
constexpr uint32_t kSql = DBG_SQL | DBG_MEDIUM;
constexpr int32_t kNoTable = -206;
constexpr int32_t kNoColumn = -217;
constexpr int32_t kNotFound = 100;

/* Stage rows before the checkpoint carry this flag and up; the stager's
** compensated mark comes next. */
constexpr int32_t kBeforeAcp = 1073741824;
constexpr int32_t kBeforeAcpEnd = 1610612736;
constexpr int32_t kCompensated = 536870912;

/* Leave-log mode: 0 unknown yet, 1 off, 2 on. Decided at the first
** removal and kept for the process. */
int g_leave_log = 0;

int32_t sqlcode() { return rt_sqlca()->sqlcode; }

rt_statement_t *stmt(const char *name) { return rt_stmt_locate(0, name, 1); }

/* EXECUTE IMMEDIATE of a DROP TABLE, a missing table tolerated; checked
** under step (the statement itself when null): 0 / -1. */
int32_t drop_table(const std::string &text, const char *step)
{
    MVU_DBG(kStager2, "%s", text.c_str());
    rt_execute_immediate(text.c_str());
    if (sqlcode() == kNoTable) return 0;
    return mvu_sql_check_error(__FILE__, __LINE__, step != nullptr ? step : text.c_str()) != 0 ? -1 : 0;
}

/* A count of one marker-bound query: prepare, execute into *count, free;
** *count is left as it was when a step fails. 0 / -1. */
int32_t count_query(const char *name, const std::string &text, sqlvar *in, int32_t nin, int32_t *count,
                    const char *prep_step, const char *exec_step, const char *free_step)
{
    if (stage_prepare(name, text, prep_step) != 0) return -1;
    int32_t value = 0;
    int16_t ind = 0;
    sqlvar out = stage_var(HOST_INT, &value, 4, &ind);
    stage_execute(name, in, nin, &out, 1);
    int32_t rc = MVU_SQL_CHECK(exec_step) != 0 ? -1 : 0;
    if (rc == 0) *count = ind < 0 ? 0 : value;
    stage_free(name);
    if (free_step != nullptr && MVU_SQL_CHECK(free_step) != 0) rc = -1;
    return rc;
}

/* A name column fetched as CHAR: its blanks at the end removed. */
std::string trimmed(const char *field, size_t size)
{
    std::string s(field, strnlen(field, size));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

/* Drops every dictionary copy the name table names (step 3 of the
** clean-up): 0, or -1 when a step failed. */
int32_t drop_dictionary_copies(void)
{
    int32_t rc = 0;
    rt_statement_t *cur = rt_stmt_locate(0, "cur_clean_rsc_dicts_cursor", 0);
    if (cur == nullptr) return -1;
    rt_cursor_declare(0, cur, "cur_clean_rsc_dicts_cursor", stmt("cur_clean_rsc_dicts"), 0, 0);
    if (MVU_SQL_CHECK("Declare (cur_clean_rsc_dicts_cursor)") != 0) {
        rt_cursor_free(0, cur);
        return -1;
    }
    rt_cursor_open(0, cur, nullptr, nullptr, nullptr, RT_OPEN_PLAIN, 0);
    if (MVU_SQL_CHECK("Open (cur_clean_rsc_dicts_cursor)") != 0) {
        rt_cursor_free(0, cur);
        return -1;
    }
    for (;;) {
        char name[MVU_NAME_SIZE + 1];
        memset(name, 0, sizeof name);
        int16_t ind = 0;
        sqlvar out = stage_var(HOST_FIXCHAR, name, MVU_NAME_SIZE, &ind);
        rt_cursor_fetch_args(cur, 1, &out, nullptr, RT_FETCH_NEXT, 0, 0, nullptr, nullptr, 0);
        if (MVU_SQL_CHECK("Fetch (cur_clean_rsc_dicts_cursor)") != 0) {
            rc = -1;
            break;
        }
        if (sqlcode() == kNotFound) break;
        if (ind < 0) continue;
        std::string table = trimmed(name, MVU_NAME_SIZE);
        char ident[MVU_SQL_IDENT_SIZE];
        if (mvu_sql_ident(table.c_str(), ident) != 0) {
            /* Refused (reported): this one is not dropped, the others are. */
            rc = -1;
            continue;
        }
        if (drop_table(mvu_sql_fmt("DROP TABLE %s", ident), nullptr) != 0) rc = -1;
    }
    rt_cursor_close(0, cur);
    rt_cursor_free(0, cur);
    return rc;
}

} // namespace

/* ---- removal of staged records ---- */

namespace
{

/* The three statements of CleanUp_TX_Records: 0 / -1. */
int32_t prepare_cleanup_statements(void)
{
    const char *c = MVU_CONTROL_TABLE, *s = MVU_STAGE_TABLE;
    int32_t rc = 0;
    std::string t = mvu_sql_fmt("UPDATE %s SET lc_state = '%s'||lc_state WHERE lc_id = ?", c, "D");
    MVU_DBG(kStager, "ll_update_control = %s", t.c_str());
    if (stage_prepare("ll_update_control", t, "Prepare (ll_update_control)") != 0) rc = -1;
    t = std::string("DELETE FROM ") + c + " WHERE lc_id  = ? ";
    MVU_DBG(kStager, "ll_delete_lc_id = %s", t.c_str());
    if (stage_prepare("ll_delete_lc_id", t, "Preparing (ll_delete_lc_id)") != 0) rc = -1;
    t = std::string("DELETE FROM ") + s + " WHERE ls_id  = ? ";
    MVU_DBG(kStager, "ll_delete_ls_id = %s", t.c_str());
    if (stage_prepare("ll_delete_ls_id", t, "Preparing (ll_delete_ls_id)") != 0) rc = -1;
    return rc;
}

/* Whether the cleanup statements are prepared on this process's work
** connection. */
bool g_prepared = false;

/* EXECUTE name with the id under step: 0 / -1. A statement that a
** connection reset released (-410) is prepared again and run once more. */
int32_t execute_id(const char *name, int32_t *id, const char *step)
{
    sqlvar in = stage_int(id);
    if (stage_execute(name, &in, 1) == -410 && prepare_cleanup_statements() == 0) stage_execute(name, &in, 1);
    return MVU_SQL_CHECK(step) != 0 ? -1 : 0;
}

} // namespace

int32_t CleanUp_TX_Records(int32_t lc_id)
{
    int32_t rc = 0;
    if (!g_prepared) {
        rc = prepare_cleanup_statements();
        g_prepared = rc == 0;
    }
    if (g_leave_log == 0) g_leave_log = getenv("QRVN_LEAVE_LOG") != nullptr ? 2 : 1;
    if (rc != 0) return -1;

    int32_t id = lc_id;
    int32_t removed = 0;
    if (g_leave_log == 2) {
        rc = execute_id("ll_update_control", &id, "EXECUTE (ll_update_control)");
    } else {
        rc = execute_id("ll_delete_lc_id", &id, "EXECUTE (ll_delete_lc_id)");
        if (execute_id("ll_delete_ls_id", &id, "EXECUTE (ll_delete_ls_id)") != 0) rc = -1;
        else removed = stage_rows();
    }
    MVU_DBG(kStager, "CleanUp_TX_Records(%s, id = %d tx removed = %d ) ", g_leave_log == 2 ? "LEAVE" : "DELETE",
            (int)lc_id, (int)removed);
    return rc;
}

void mvu_tx_cleanup_reset(void)
{
    g_leave_log = 0;
    g_prepared = false;
}

int32_t RM_TX_Recs_ACP(int32_t lc_id, int before)
{
    std::string text =
        before ? mvu_sql_fmt("DELETE FROM %s WHERE ls_id  = ? AND  ls_flags >= %d AND  ls_flags < %d  AND  ls_type NOT IN "
                             "(%d, %d, %d, %d, %d, %d, %d) ",
                             MVU_STAGE_TABLE, kBeforeAcp, kBeforeAcpEnd, 74, 44, 45, 46, 47, 39, 38)
               : mvu_sql_fmt("DELETE FROM %s WHERE ls_id  = ? AND ls_flags < %d  AND ls_type <> %d", MVU_STAGE_TABLE,
                             kCompensated, 39);
    MVU_DBG(kStager, "rm_tx_id = %s", text.c_str());
    if (stage_prepare("rm_tx_id", text, "Preparing (rm_tx_id)") != 0) return -1;
    int32_t id = lc_id;
    sqlvar in = stage_int(&id);
    stage_execute("rm_tx_id", &in, 1);
    int32_t rc = MVU_SQL_CHECK("EXECUTE (rm_tx_id)") != 0 ? -1 : 0;
    int32_t removed = rc == 0 ? stage_rows() : 0;
    stage_free("rm_tx_id");
    MVU_SQL_CHECK("FREE (rm_tx_id)");
    MVU_DBG(kStager, "RM_TX_Recs_ACP(%s, id = %d tx removed = %d %s ACP) ", text.c_str(), (int)lc_id, (int)removed,
            before ? "Before" : "After");
    return rc;
}

int32_t RM_TX_Recs_Before_ACP(int32_t lc_id) { return RM_TX_Recs_ACP(lc_id, 1); }

int32_t RM_TX_Recs_After_ACP(int32_t lc_id) { return RM_TX_Recs_ACP(lc_id, 0); }

/* ---- the driver's checks ---- */

int32_t CheckLogSetup(void)
{
    mvu_switch_to_admin();
    const char *pre = mvu_admin_prefix();
    int32_t count = 0;
    int32_t rc = 0;
    /* The names are bound: the query means the same with DELIMIDENT set. */
    std::string table = MVU_NAME_TABLE;
    sqlvar in1 = stage_text(table.c_str());
    rc = count_query("mvu_restore_check", mvu_sql_fmt("SELECT count(*) FROM %ssystables WHERE tabname = ? ", pre), &in1, 1,
                     &count, "PREPARE( mvu_restore_check )", "EXECUTE (mvu_restore_check)", "FREE (mvu_restore_check)");
    if (rc == 0 && count == 0) {
        msg_write(MSG_ERROR, "Must run physical restore before logical restore.");
        rc = -1;
    } else if (rc == 0) {
        const char complete[] = "C";
        sqlvar in2 = stage_text(complete);
        /* A failed query leaves the first count standing. */
        rc = count_query("mvu_restore_mode", mvu_sql_fmt("SELECT count(*) FROM %s%s WHERE nt_state != ? ", pre, MVU_NAME_TABLE),
                         &in2, 1, &count, "PREPARE( mvu_restore_mode )", "EXECUTE (mvu_restore_mode)",
                         "FREE (mvu_restore_mode)");
        if (count == 0) {
            msg_write(MSG_STATUS, "No logical recovery required.");
            rc = -1;
        }
    }
    mvu_switch_back();
    return rc;
}

int32_t mvu_name_oldest_log(int32_t stream, char state, int32_t *oldest, int32_t *uid, int32_t *pos)
{
    std::string text = mvu_sql_fmt("SELECT FIRST 1 nt_log_oldest, nt_log_uid, nt_log_pos FROM %s  WHERE nt_log_stream = %d "
                                   "AND nt_state = '%c'  ORDER BY nt_log_oldest",
                                   MVU_NAME_TABLE, (int)stream, state);
    MVU_DBG(kSql, "SQL [%s]", text.c_str());
    if (stage_prepare("lg_name_get_oldestlog", text, "Prepare (lg_name_get_oldestlog)") != 0) return -1;
    int32_t v[3] = {0, 0, 0};
    int16_t ind[3] = {0, 0, 0};
    sqlvar out[3] = {stage_var(HOST_INT, &v[0], 4, &ind[0]), stage_var(HOST_INT, &v[1], 4, &ind[1]),
                     stage_var(HOST_INT, &v[2], 4, &ind[2])};
    stage_execute("lg_name_get_oldestlog", nullptr, 0, out, 3);
    int32_t rc = MVU_SQL_CHECK("Execute (lg_name_get_oldestlog)") != 0 ? -1 : 0;
    /* No such row: nothing found, the outputs 0. */
    if (rc != 0 || sqlcode() == kNotFound) v[0] = v[1] = v[2] = 0;
    for (int i = 0; i < 3; i++)
        if (ind[i] < 0) v[i] = 0;
    stage_free("lg_name_get_oldestlog");
    MVU_SQL_CHECK("FREE (lg_name_get_oldestlog)");
    if (oldest != nullptr) *oldest = v[0];
    if (uid != nullptr) *uid = v[1];
    if (pos != nullptr) *pos = v[2];
    MVU_DBG(kSql, "nt_log_oldest=%d, nt_log_uid=%d, nt_log_pos=%d for stream %d, state=%c", (int)v[0], (int)v[1],
            (int)v[2], (int)stream, state);
    return rc;
}

/* ---- the final clean-up ---- */

int32_t mvu_name_cleanup(void)
{
    MVU_DBG(kStager2, "Cleaning up Name Interface");
    int32_t rc = 0;
    std::string lock = mvu_sql_fmt("DROP TABLE %s", "mvu_lock");
    if (drop_table(lock, nullptr) != 0) rc = -1;

    std::string select =
        mvu_sql_fmt("select distinct(nt_rsc_table) from %s where nt_rsc_table is not NULL", MVU_NAME_TABLE);
    MVU_DBG(kStager2, "%s", select.c_str());
    rt_prepare(0, "cur_clean_rsc_dicts", select.c_str(), nullptr, nullptr, -1, nullptr, 0);
    bool name_table = true;
    if (sqlcode() == kNoTable) {
        name_table = false; /* no name table: only the smart-blob tables */
    } else if (sqlcode() == kNoColumn) {
        /* A name table without dictionary copies. */
    } else if (MVU_SQL_CHECK("Prepare (cur_clean_rsc_dicts)") != 0) {
        rc = -1;
    } else {
        if (drop_dictionary_copies() != 0) rc = -1;
        stage_free("cur_clean_rsc_dicts");
    }
    if (name_table) {
        std::string drop = mvu_sql_fmt("DROP TABLE %s", MVU_NAME_TABLE);
        if (drop_table(drop, "drop table") != 0) rc = -1;
    }
    for (const char *t : {"mvu_sblob_request", "mvu_sblob_extent", "mvu_sblob_lomap"}) {
        std::string drop = mvu_sql_fmt("DROP TABLE %s", t);
        if (drop_table(drop, "drop table") != 0) rc = -1;
    }
    return rc;
}

/* ---- the table wait and the zeviririv check ---- */

int32_t wait_table_init(const char *database, const char *owner, const char *table, int owner_given)
{
    if (database == nullptr || table == nullptr) return -1;
    bool by_owner = owner_given && owner != nullptr && owner[0] != '\0';
    char db[MVU_SQL_IDENT_SIZE];
    /* The database is the one name that cannot be bound: it is checked. */
    if (mvu_sql_ident(database, db) != 0) return -1;
    mvu_switch_to_admin();
    int32_t rc = 0;
    int32_t tabid = 0;
    {
        /* The table's tabid in its own database: the work database's
        ** catalogue would give another table's number, or none. */
        std::string text = by_owner ? mvu_sql_fmt("SELECT tabid FROM %s:systables WHERE tabname = ?   AND owner = ? ", db)
                                    : mvu_sql_fmt("SELECT tabid FROM %s:systables WHERE tabname = ? ", db);
        sqlvar in[2] = {stage_text(table), stage_text(by_owner ? owner : "")};
        rc = count_query("tabid_syscol_check", text, in, by_owner ? 2 : 1, &tabid, "Prepare (tabid_syscol_check)",
                         "Execute (tabid_syscol_check)", nullptr);
    }
    int32_t columns = 0;
    if (rc == 0) {
        std::string text = mvu_sql_fmt("SELECT count(*) FROM %s:%s  where tabid = ? AND  colname =  ? ", db, "syscolumns");
        const char *col = mvu_zez_rowid_colname();
        sqlvar in[2] = {stage_int(&tabid), stage_text(col != nullptr ? col : "")};
        rc = count_query("syscolquery", text, in, 2, &columns, "Prepare (syscolquery)", "Execute (syscolquery)", nullptr);
    }
    std::string names =
        by_owner ? mvu_sql_fmt("SELECT count(*) FROM %s%s  where nt_tdbsname = ?  AND  nt_towner =  ?  AND  nt_ttabname = ? ",
                               mvu_admin_prefix(), MVU_NAME_TABLE)
                 : mvu_sql_fmt("SELECT count(*) FROM %s%s  where nt_tdbsname = ?  AND  nt_ttabname = ? ",
                               mvu_admin_prefix(), MVU_NAME_TABLE);
    sqlvar nin[3] = {stage_text(database), stage_text(by_owner ? owner : table), stage_text(table)};
    int32_t nnames = by_owner ? 3 : 2;
    int32_t count = 0;
    int32_t step = -1;
    if (rc == 0) {
        step = count_query("nametablequery", names, nin, nnames, &count, "Prepare (nametablequery)",
                           "Execute (nametablequery)", nullptr);
        rc = step;
    }
    if (rc == 0 && columns > 0 && count == 0) {
        msg_write(MSG_ERROR, "Table %s appears to have been altered previously - col %s exists already.", table,
                  mvu_zez_rowid_colname());
        rc = -2;
    } else {
        for (int32_t i = 0; rc == 0 && count == 0 && i < wait_table_tries; i++) {
            arc_sleep_seconds(1);
            rc = count_query("nametablequery", names, nin, nnames, &count, "Prepare (nametablequery)",
                             "Execute (nametablequery)", nullptr);
            MVU_DBG(kStager, "NameTableQuery count=%d, rc=%d", (int)count, (int)rc);
        }
    }
    mvu_switch_back();
    MVU_DBG(kStager, "wait_table_init( %s )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}

int32_t mvu_connect_zeviririv(void)
{
    if (mvu_locale_init_check() != 0) {
        /* A library call reports; it never ends the process. */
        msg_write(MSG_CRITICAL, "ROZ initialization failed.\n\n");
        fputs("ROZ initialization failed.\n", stdout);
        fflush(stdout);
        return -1;
    }
    const char *db = "zeviririv";
    rt_database_open(db, 0);
    if (MVU_SQL_CHECK("connect to database") != 0) {
        printf("Connection to database %s failed.\n\tCheck server mode and the setting of DB_LOCALE and CLIENT_LOCALE.\n",
               db);
        fflush(stdout);
        return -1;
    }
    char warn = rt_sqlca()->sqlwarn[6];
    rt_database_close();
    return warn == 'W' ? 1 : 0;
}
