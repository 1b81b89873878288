/*
** The per-table recovery statements of the logical-log restore: the
** tracking index on a target, the delete and the two truncates, the insert
** path of the table-restore handle, the select that reads a row back by its
** tracking values and the update of a row's rowid tracking value, each
** prepared once under a name of its own and run by the applier.
** Distrusted: every table, column, index and database name comes from a
** command file or the name interface, so each goes through the engine's one
** name rule before it is spliced into a text (a name that is not plain is
** delimited under DELIMIDENT and refused otherwise, nothing sent), and the
** owner inside the texts' double quotes has its double quotes doubled.
** Texts are sized by what they hold.
*/
#include "kesprit/morvist/logrestore/ll_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/logrestore/ll_stmt.h"
#include "kesprit/morvist/logrestore/mvu_ll_esql.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/logrestore/mvu_stage_sql.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_engine.h"
#include "kesprit/morvist/tablerestore/mvu_parse.h"
#include "kesprit/morvist/tablerestore/mvu_request.h"
#include "kesprit/morvist/tablerestore/mvu_roz.h"
#include "kesprit/morvist/tablerestore/mvu_sqlcache.h"
#include "kesprit/morvist/tablerestore/mvu_sqlname.h"
#include "kesprit/morvist/tablerestore/mvu_sqlopt.h"
#include "kesprit/morvist/tablerestore/mvu_storage.h"
#include "kesprit/morvist/tablerestore/mvu_tracking.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_describe.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_stmt.h"

namespace
{

constexpr uint32_t kSql1 = DBG_SQL | DBG_LOW;
constexpr uint32_t kLow2 = DBG_LOWLEVEL | DBG_MEDIUM;
constexpr uint32_t kLow1 = DBG_LOWLEVEL | DBG_LOW;
constexpr uint32_t kApply3 = DBG_APPLY | DBG_HIGH;
constexpr int32_t kIndexExists = -350;
constexpr int32_t kNameTaken = -316;
constexpr int32_t kNoTempSpace = -564;
/* Bytes of the table name in statement names and in index names. */
constexpr int kStmtTablePart = 32;
constexpr int32_t kIndexTablePart = 9;
constexpr size_t kNamePart = 128;

/* Process-wide numbers, one per kind of statement, and the index number. */
int32_t g_delete_no = 0;
/* The delete that ll_exec_delete_before_insert left to travel with the
** insert after it, on this connection (null: none). */
const ll_conn_t *g_delete_pending = nullptr;
int32_t g_trunc_no = 0;
int32_t g_trunc_part_no = 0;
int32_t g_update_no = 0;
int32_t g_rowid_no = 0;
int32_t g_index_no = LL_INDEX_FIRST;

const char *or_empty(const char *s) { return s != nullptr ? s : ""; }
bool given(const char *s) { return s != nullptr && s[0] != '\0'; }

/* name as the name rule lets it into a text: 0, or -1 (message written). */
int ident(const char *name, std::string &out)
{
    char buf[MVU_SQL_IDENT_SIZE];
    if (mvu_sql_ident(or_empty(name), buf) != 0) return -1;
    out = buf;
    return 0;
}

/* owner between double quotes, its double quotes doubled: 0 / -1. */
int owner_text(const char *owner, std::string &out)
{
    std::string quoted(2 * strlen(owner) + 3, '\0');
    if (mvu_sql_literal(owner, MVU_SQL_LIT_OWNER, quoted.data(), quoted.size()) != 0) {
        msg_write(MSG_ERROR, "Invalid name [%.*s] for an SQL statement", 256, owner);
        return -1;
    }
    out = quoted.c_str();
    return 0;
}

/* "owner".table when owner is given (use_owner), else table: 0 / -1. */
int table_text(bool use_owner, const char *owner, const char *table, std::string &out)
{
    std::string t;
    if (ident(table, t) != 0) return -1;
    if (use_owner && given(owner)) {
        std::string o;
        if (owner_text(owner, o) != 0) return -1;
        out = o + "." + t;
    } else {
        out = t;
    }
    return 0;
}

/* The two tracking columns as they go into texts: 0 / -1. */
int tracking_names(std::string &partnum, std::string &rowid)
{
    if (ident(mvu_zez_partnum_colname(), partnum) != 0) return -1;
    return ident(mvu_zez_rowid_colname(), rowid);
}

/* PREPARE text as name on the current connection, reported under step:
** 0 / -1. */
int prepare_named(const char *name, const std::string &text, const char *step)
{
    MVU_DBG(kLow2, "PREPARE(%s) %s", name, text.c_str());
    rt_prepare(0, name, text.c_str(), nullptr, nullptr, -1, nullptr, 0);
    return MVU_SQL_CHECK(step);
}

/* Makes tab's recovery connection current when it has one: 0 / -1. */
int use_connection(ll_table_t *tab)
{
    if (tab->tab_conn == nullptr) return 0;
    return ll_set_connection(tab->tab_conn);
}

/* The target object of tab's handle, or null (message written). */
const mvu_object_t *target_of(const ll_table_t *tab)
{
    if (tab == nullptr || tab->tab_handle == nullptr || tab->tab_handle->ah_dstobj == nullptr ||
        tab->tab_handle->ah_dsttab == nullptr) {
        msg_write(MSG_ERROR, "No table-restore handle for the recovery statements");
        return nullptr;
    }
    return tab->tab_handle->ah_dstobj;
}

/* The update select and the rowid update name the owner only for a target
** of an ANSI database. */
bool ansi_owner(const ll_table_t *tab)
{
    const mvu_object_t *o = tab->tab_handle->ah_dstobj;
    return (tab->tab_handle->ah_dsttab->attributes & MVU_ATTR_ANSI) != 0 && given(o->owner);
}

/* The map entry that carries source column number, or null. */
const mvu_colmap_t *mapped(const mvu_handle_t *h, int32_t number)
{
    for (int32_t i = 0; i < h->ah_colmapsize; i++)
        if ((int32_t)h->ah_colmap[i].src_colno == number) return &h->ah_colmap[i];
    return nullptr;
}

} // namespace

void ll_stmt_counters_reset(void)
{
    g_delete_no = g_trunc_no = g_trunc_part_no = g_update_no = g_rowid_no = 0;
    g_index_no = LL_INDEX_FIRST;
}

int ll_create_index(mvu_handle_t *handle, const char *owner, const char *table, int32_t *code)
{
    int32_t attempts = 0;
    bool built = false;
    std::string tab, column, target, clause;
    int32_t part = 0;

    std::string pdq;

    /* Every name is checked before the first text is sent. */
    if (ident(table, tab) != 0 || ident(mvu_zez_rowid_colname(), column) != 0 ||
        table_text(true, owner, table, target) != 0) {
        *code = -1;
        goto done;
    }
    pdq = mvu_sql_fmt("SET PDQPRIORITY %d", mvu_get_pdqpriority());
    rt_execute_immediate(pdq.c_str());
    *code = MVU_SQL_CHECK("SET PDQPRIORITY");
    if (*code != 0) goto done;
    clause = or_empty(MVU_Temp_Storage_Clause(mvu_zez_rowid_colname()));
    part = MVU_ROZ_trim_string_length(table, kIndexTablePart);

    for (attempts = 0; attempts < LL_INDEX_ATTEMPTS; attempts++) {
        std::string index = mvu_sql_fmt("zez%.*s%d", (int)part, table, (int)g_index_no++);
        std::string quoted_index;
        if (ident(index.c_str(), quoted_index) != 0) {
            *code = -1;
            goto off;
        }
        std::string text = mvu_sql_fmt("CREATE INDEX %s on %s%s( %s ) %s", quoted_index.c_str(), target.c_str(),
                                       given(owner) ? "" : " ", (" " + column + " ").c_str(), clause.c_str());
        MVU_DBG(kSql1, "SQL %s", text.c_str());
        rt_execute_immediate(text.c_str());
        int32_t sc = rt_sqlca()->sqlcode;
        if (sc == 0 || sc == kIndexExists) {
            built = true;
            break;
        }
        if (sc == kNameTaken) continue;
        if (sc == kNoTempSpace) {
            msg_write(MSG_ERROR, "Please add more temp space and restart the applier");
            msg_write(MSG_ERROR, "using the command [morvist -b -f %s -lapply]", or_empty(arc_config_command_file()));
            *code = kNoTempSpace;
            goto off;
        }
        std::string step = mvu_sql_fmt("CREATE INDEX on %s", table);
        *code = MVU_SQL_CHECK(step.c_str());
        if (*code == 0) *code = -1;
        goto off;
    }
    if (!built) {
        /* The statements find rows without it, only more slowly. */
        msg_write(MSG_WARNING, "No tracking index on %s: ten index names were taken", table);
    }
    if (MVU_SQLUpdateStats(handle) != 0) msg_write(MSG_WARNING, "Unable to run update statistics on %s.", table);

off:
    rt_execute_immediate("SET PDQPRIORITY OFF");
    if (MVU_SQL_CHECK("SET PDQPRIORITY OFF") != 0 && *code == 0) *code = -1;
done:
    return *code != 0 ? -1 : 0;
}

int ll_prepare_delete(char *name, const char *database, const char *owner, const char *table,
                      const char *partnum_col, const char *rowid_col, int32_t *code)
{
    (void)database;
    std::string target, part, rowid;
    *code = -1;
    if (table_text(true, owner, table, target) != 0 || ident(partnum_col, part) != 0 || ident(rowid_col, rowid) != 0)
        return -1;
    std::string text = mvu_sql_fmt("DELETE FROM %s WHERE %s = ? AND %s = ? ", target.c_str(), part.c_str(),
                                   rowid.c_str());
    snprintf(name, LL_STMT_NAME_SIZE, "%.*s_delete_%d", kStmtTablePart, table, (int)++g_delete_no);
    *code = prepare_named(name, text, "Prepare (dynamic)");
    return *code != 0 ? -1 : 0;
}

int ll_exec_delete(const char *name, int32_t partnum, int32_t rowid, int32_t *code)
{
    sqlvar in[2] = {stage_int(&partnum), stage_int(&rowid)};
    stage_execute(name, in, 2);
    *code = MVU_SQL_CHECK("EXECUTE (dynamic delete)");
    if (*code == 0) *code = rt_sqlca()->sqlerrd[2];
    MVU_DBG(kLow1, "ll_exec_delete( %s [%s] rows removed %d)", name, *code < 0 ? "FUNCFAIL" : "FUNCSUCC",
            *code < 0 ? 0 : (int)*code);
    return *code < 0 ? -1 : 0;
}

int ll_exec_delete_before_insert(ll_table_t *tab, int32_t partnum, int32_t rowid)
{
    /* Without a transaction to roll back, a failed delete must be known
    ** before the insert goes: both rows would stay. */
    bool defer = tab->tab_conn != nullptr && tab->tab_conn->state == LL_IN_TRANSACTION;
    int16_t was = ll_defer_replies(defer ? 1 : 0);
    int32_t removed = 0;
    int rc = ll_exec_delete(tab->tab_delete, partnum, rowid, &removed);
    ll_defer_replies(was);
    g_delete_pending = defer && rc == 0 ? tab->tab_conn : nullptr;
    return rc;
}

int ll_exec_insert(ll_table_t *tab)
{
    /* Deferred only on the work database's connection when it is the one
    ** connection: the transaction's COMMIT WORK there ends the targets and
    ** the work tables at once, so an insert's failure that comes back with
    ** a later request still undoes the whole transaction. An insert that a
    ** deferred delete went before reads its reply: the delete's failure is
    ** known at once, as the insert's. */
    bool after_delete = g_delete_pending != nullptr && g_delete_pending == tab->tab_conn;
    g_delete_pending = nullptr;
    bool defer = !after_delete && tab->tab_conn != nullptr && tab->tab_conn == mvu_admin_slot() &&
                 ll_connection_count() == 1 && tab->tab_conn->state == LL_IN_TRANSACTION;
    int16_t was = ll_defer_replies(defer ? 1 : 0);
    int rc = MVU_LL_Next(tab->tab_handle);
    ll_defer_replies(was);
    return rc;
}

int ll_prepare_truncate(ll_table_t *tab, const char *database, const char *owner, const char *table, int32_t *code)
{
    (void)database;
    std::string target;
    *code = -1;
    if (table_text(true, owner, table, target) != 0) return -1;
    static const char *const kShape[2] = {"TRUNCATE TABLE %s DROP STORAGE", "TRUNCATE TABLE %s REUSE STORAGE"};
    for (int i = 0; i < 2; i++) {
        std::string text = mvu_sql_fmt(kShape[i], target.c_str());
        snprintf(tab->tab_truncate[i], LL_STMT_NAME_SIZE, "%.*s_trunc_%d", kStmtTablePart, table, (int)++g_trunc_no);
        *code = prepare_named(tab->tab_truncate[i], text, "Prepare (dynamic)");
        if (*code != 0) return -1;
    }
    /* A TRUNCATE record empties one source partition: a fragment, when the
    ** table is fragmented. The target tells its rows by their partnum
    ** tracking value. */
    std::string part, rowid;
    if (tracking_names(part, rowid) != 0) return -1;
    std::string others = mvu_sql_fmt("SELECT FIRST 1 %s FROM %s WHERE %s <> ? OR %s IS NULL", part.c_str(),
                                     target.c_str(), part.c_str(), part.c_str());
    int32_t n = ++g_trunc_part_no;
    snprintf(tab->tab_trunc_others, LL_STMT_NAME_SIZE, "%.*s_trunc_look_%d", kStmtTablePart, table, (int)n);
    *code = prepare_named(tab->tab_trunc_others, others, "Prepare (dynamic)");
    if (*code != 0) return -1;
    std::string one = mvu_sql_fmt("DELETE FROM %s WHERE %s = ?", target.c_str(), part.c_str());
    snprintf(tab->tab_trunc_part, LL_STMT_NAME_SIZE, "%.*s_trunc_part_%d", kStmtTablePart, table, (int)n);
    *code = prepare_named(tab->tab_trunc_part, one, "Prepare (dynamic)");
    return *code != 0 ? -1 : 0;
}

int ll_exec_truncate(ll_table_t *tab, int32_t partnum, int32_t reuse, int32_t *code, int32_t *whole)
{
    if (whole != nullptr) *whole = -1;
    /* Any row that another partition (or no partition) wrote? */
    int32_t seen = 0;
    int16_t ind = 0;
    sqlvar in = stage_int(&partnum);
    sqlvar out = stage_int(&seen, &ind);
    stage_execute(tab->tab_trunc_others, &in, 1, &out, 1);
    *code = MVU_SQL_CHECK("EXECUTE (dynamic truncate check)");
    if (*code != 0) return -1;
    if (whole != nullptr) *whole = 0;
    bool alone = rt_sqlca()->sqlcode == 100;
    if (alone) {
        const char *name = tab->tab_truncate[reuse != 0 ? 1 : 0];
        MVU_DBG(kLow1, "ll_exec_truncate( %s partnum 0x%X )", name, (unsigned)partnum);
        stage_execute(name, nullptr, 0);
        *code = MVU_SQL_CHECK("EXECUTE (dynamic truncate)");
    } else {
        MVU_DBG(kLow1, "ll_exec_truncate( %s partnum 0x%X: the rows of this partition only )", tab->tab_trunc_part,
                (unsigned)partnum);
        sqlvar key = stage_int(&partnum);
        stage_execute(tab->tab_trunc_part, &key, 1);
        *code = MVU_SQL_CHECK("EXECUTE (dynamic truncate of a partition)");
    }
    if (*code == 0 && whole != nullptr) *whole = alone ? 1 : 0;
    return *code != 0 ? -1 : 0;
}

int ll_prepare_insert(ll_table_t *tab, uint32_t blob_partnum, int32_t *code)
{
    *code = 0;
    if (MVU_Open(&tab->tab_handle, tab->tab_command) != 0 || tab->tab_handle == nullptr) {
        MVU_DBG(kLow1, "MVU_Open failed");
        *code = -1;
    } else if (tab->tab_handle->ah_blobcount > 0 && tab->tab_handle->ah_blobs != nullptr) {
        tab->tab_handle->ah_blobs[0].ptnum = blob_partnum;
    }
    MVU_DBG(kLow1, "ll_prepare_insert( %s )", *code == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return *code != 0 ? -1 : 0;
}

int create_column_list(ll_table_t *tab)
{
    const mvu_table_t *src = tab != nullptr && tab->tab_handle != nullptr ? tab->tab_handle->ah_srctab : nullptr;
    free(tab != nullptr ? tab->tab_upd_cols : nullptr);
    if (tab != nullptr) {
        tab->tab_upd_cols = nullptr;
        tab->tab_upd_colcount = 0;
    }
    if (src == nullptr) {
        msg_write(MSG_ERROR, "Unable to create update column list.");
        return -1;
    }
    int32_t n = 0;
    const mvu_column_t *last = nullptr, *before = nullptr;
    for (const mvu_column_t *c = src->columns; c != nullptr; c = c->next) {
        before = last;
        last = c;
        n++;
    }
    /* The tracking columns are left out only where the table restore put
    ** them: as the last two of the list. */
    auto is = [](const mvu_column_t *c, const char *name) {
        return c != nullptr && c->name != nullptr && name != nullptr && strcasecmp(c->name, name) == 0;
    };
    const char *r = mvu_zez_rowid_colname(), *p = mvu_zez_partnum_colname();
    if (n >= 2 && ((is(before, p) && is(last, r)) || (is(before, r) && is(last, p)))) n -= 2;
    mvu_column_t *cols = nullptr;
    if (n > 0) {
        cols = static_cast<mvu_column_t *>(calloc((size_t)n, sizeof(mvu_column_t)));
        if (cols == nullptr) {
            msg_write(MSG_ERROR, "Unable to create update column list.");
            return -1;
        }
        int32_t i = 0;
        for (const mvu_column_t *c = src->columns; c != nullptr && i < n; c = c->next, i++) {
            cols[i] = *c;
            cols[i].next = nullptr;
        }
        std::stable_sort(cols, cols + n,
                         [](const mvu_column_t &a, const mvu_column_t &b) { return a.number < b.number; });
    }
    tab->tab_upd_cols = cols;
    tab->tab_upd_colcount = n;
    return 0;
}

int ll_prepare_update_select(ll_table_t *tab, int32_t *code)
{
    MVU_DBG(kLow1, "ll_prepare_update BEGIN");
    *code = -1;
    const mvu_object_t *o = target_of(tab);
    if (o == nullptr) return -1;
    mvu_handle_t *h = tab->tab_handle;
    if (create_column_list(tab) != 0) return -1;

    std::string text = "SELECT ";
    bool first = true;
    for (int32_t i = 0; i < tab->tab_upd_colcount; i++) {
        const mvu_column_t &c = tab->tab_upd_cols[i];
        const mvu_colmap_t *m = mapped(h, c.number);
        if (m == nullptr) continue;
        mvu_column_t *dst = nullptr;
        if (MVU_GetColumnByNumber(h->ah_dsttab, (int32_t)m->dst_colno, &dst) != 0 || dst == nullptr) {
            msg_write(MSG_ERROR, "\"%s.%s\" not found in dictionary", or_empty(h->ah_dsttab->name), m->dst_name);
            return -1;
        }
        std::string name;
        if (ident(dst->name, name) != 0) return -1;
        MVU_DBG(kLow2, "srctab phyiscal col(col=%d srccol=%d:%s tarcol=%d:%s )", (int)i, (int)c.number,
                or_empty(c.name), (int)dst->number, or_empty(dst->name));
        text += first ? " " : ",";
        text += name;
        first = false;
    }
    std::string target, part, rowid;
    if (table_text(ansi_owner(tab), o->owner, o->table, target) != 0 || tracking_names(part, rowid) != 0) return -1;
    text += mvu_sql_fmt(" FROM %s WHERE %s = ? and %s = ? ", target.c_str(), rowid.c_str(), part.c_str());
    free(tab->tab_upd_text);
    tab->tab_upd_text = strdup(text.c_str());
    if (tab->tab_upd_text == nullptr) {
        msg_write(MSG_ERROR, "Out of memory");
        return -1;
    }
    snprintf(tab->tab_upd_name, LL_STMT_NAME_SIZE, "%.*s_update_%d", kStmtTablePart, or_empty(o->table),
             (int)++g_update_no);
    if (prepare_named(tab->tab_upd_name, text, "Prepare (dynamic)") != 0) return -1;
    MVU_DBG(kLow2, "SQL prepared name (%s)", tab->tab_upd_name);
    MVU_DBG(kLow2, "SQL  %s", tab->tab_upd_text);
    if (update_allocate_sqlda(tab) == 0) *code = 0;
    MVU_DBG(kLow1, "ll_prepare_insert( %s )", *code == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return *code != 0 ? -1 : 0;
}

int ll_prepare_update_rowid(ll_table_t *tab, int32_t *code)
{
    MVU_DBG(kLow1, "ll_prepare_update BEGIN");
    *code = -1;
    const mvu_object_t *o = target_of(tab);
    if (o == nullptr) return -1;
    std::string db, target, part, rowid;
    if (ident(o->database, db) != 0 || table_text(ansi_owner(tab), o->owner, o->table, target) != 0 ||
        tracking_names(part, rowid) != 0)
        return -1;
    std::string text = mvu_sql_fmt("UPDATE %s:%s SET %s = ?  WHERE %s = ? and %s = ? ", db.c_str(), target.c_str(),
                                   rowid.c_str(), rowid.c_str(), part.c_str());
    snprintf(tab->tab_rowid_name, LL_STMT_NAME_SIZE, "%.*s_update_rowid_%d", kStmtTablePart, or_empty(o->table),
             (int)++g_rowid_no);
    *code = prepare_named(tab->tab_rowid_name, text, "PREPARE rowid_update");
    return *code != 0 ? -1 : 0;
}

int ll_exec_rowid_update(ll_table_t *tab, int32_t partnum, int32_t old_rowid, int32_t new_rowid)
{
    MVU_DBG(kLow1, "ll_prepare_update BEGIN");
    sqlvar in[3] = {stage_int(&new_rowid), stage_int(&old_rowid), stage_int(&partnum)};
    stage_execute(tab->tab_rowid_name, in, 3);
    return MVU_SQL_CHECK("EXECUTE rowid_update") != 0 ? -1 : 0;
}

int ll_prepare_setup(ll_table_t *tab, const char *database, const char *owner, const char *table,
                     uint32_t blob_partnum, int32_t *code)
{
    MVU_DBG(kLow1, "ll_prepare_setup( %s )", or_empty(table));
    *code = 0;
    int rc = use_connection(tab);
    if (rc == 0)
        rc = ll_prepare_delete(tab->tab_delete, database, owner, table, mvu_zez_partnum_colname(),
                               mvu_zez_rowid_colname(), code);
    if (rc == 0) rc = ll_prepare_truncate(tab, database, owner, table, code);
    if (rc == 0) rc = ll_prepare_insert(tab, blob_partnum, code);
    if (rc == 0) rc = ll_prepare_update_select(tab, code);
    if (rc == 0) rc = ll_prepare_update_rowid(tab, code);
    if (rc == 0) rc = MVU_SQLSetupCache(tab->tab_handle);
    if (rc != 0) {
        msg_write(MSG_ERROR, "Unable to prepare recovery statements for table  %s.%s", or_empty(database),
                  or_empty(table));
        if (*code == 0) *code = -1;
        return -1;
    }
    return 0;
}

int mvu_locate_command(mvu_command_t **command, const char *database, const char *owner, const char *table)
{
    (void)owner;
    MVU_DBG(kLow1, "mvu_locate_command( %s )", or_empty(table));
    *command = nullptr;
    for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next) {
        if ((c->flags & MVU_CMD_EXTRACTS) == 0 || (c->flags & MVU_CMD_DISABLED) != 0 || c->source == nullptr) continue;
        const mvu_object_t *s = c->source;
        if (given(database) && given(s->database) && strncmp(database, s->database, kNamePart) != 0) continue;
        if (table == nullptr || s->table == nullptr) continue;
        if (!arc_same_table(0, nullptr, nullptr, table, nullptr, nullptr, s->table)) continue;
        *command = c;
        return 0;
    }
    return -1;
}

int MVU_LL_OpenInsert(mvu_handle_t *handle)
{
    MVU_DBG(kLow1, "Enter MVU_LL_OpenInsert(  )");
    int rc = -1;
    rt_statement_t *stmt = nullptr;
    sqlda *described = nullptr;
    if (handle == nullptr || handle->ah_insert == nullptr) goto done;
    MVU_DBG(kLow1, "Preparing Insert Statement [%s] ", handle->ah_insert);
    stmt = rt_prepare(0, handle->ah_stmtname, handle->ah_insert, nullptr, nullptr, -1, nullptr, 0);
    if (MVU_SQL_CHECK("PREPARE") != 0 || stmt == nullptr) goto done;
    free(handle->ah_sqlda);
    handle->ah_sqlda = nullptr;
    rt_describe(0, stmt, &described, nullptr);
    if (MVU_SQL_CHECK("DESCRIBE") != 0 || described == nullptr) {
        free(described);
        goto done;
    }
    handle->ah_sqlda = described;
    rc = 0;
done:
    MVU_DBG(kLow1, "MVU_LL_OpenInsert( %s )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}

int MVU_LL_CloseInsert(mvu_handle_t *handle)
{
    MVU_DBG(kLow1, "Enter MVU_LL_CloseInsert(  )");
    if (handle == nullptr) return 0;
    if (handle->ah_stmtname[0] != '\0') {
        rt_statement_t *stmt = rt_stmt_locate(0, handle->ah_stmtname, 1);
        if (stmt != nullptr) rt_cursor_free(0, stmt);
        /* A connection that failed took its statements along: nothing is
        ** left to free, and nothing more is wrong than what the run knows. */
        if (stmt == nullptr || rt_sqlca()->sqlcode < 0)
            MVU_DBG(kLow1, "FREE %s: SQLCODE %d", handle->ah_stmtname, (int)rt_sqlca()->sqlcode);
    }
    free(handle->ah_sqlda);
    handle->ah_sqlda = nullptr;
    return 0;
}

int MVU_LL_Next(mvu_handle_t *handle)
{
    int rc = -1;
    rt_statement_t *stmt = handle != nullptr ? rt_stmt_locate(0, handle->ah_stmtname, 1) : nullptr;
    if (stmt == nullptr || handle->ah_sqlda == nullptr) {
        if (rt_sqlca()->sqlcode >= 0) rt_sqlca()->sqlcode = -1;
    } else {
        rt_execute(0, stmt, handle->ah_sqlda, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    }
    if (MVU_SQL_CHECK("EXECUTE INSERT") == 0) rc = 0;
    MVU_DBG(kApply3, "MVU_LL_Next( %s )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}
