/*
** The restore options and the target-table schema changes of the
** table-level restore. While rows are loaded the target carries two
** tracking columns, a RAW target passes through OPERATIONAL for each
** change, and its unique objects (and the constraints of tables that
** reference it) are disabled, to be given back at the end.
**
** Distrusted: every name. Table, owner and column names come from command
** files, constraint names from the server's catalogue; a bare name goes
** through mvu_sql_ident (refused: the step fails, nothing is sent), a name
** inside quotes through mvu_sql_literal, and every text is built in a
** string sized from its parts. Also distrusted: the outcome of each
** statement. A schema change reports failure whenever any of its
** statements failed, and the mark 0x8000 ("tracking columns present") is
** set only when they are known to be there, so that nothing later acts on
** columns that may be missing.
*/
#include "kesprit/morvist/tablerestore/mvu_sqlopt.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/logrestore/mvu_ll_esql.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_esql.h"
#include "kesprit/morvist/tablerestore/mvu_handle.h"
#include "kesprit/morvist/tablerestore/mvu_sqlname.h"
#include "kesprit/morvist/tablerestore/mvu_tracking.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/types/rt_types.h"

namespace
{

constexpr uint32_t kSql = DBG_SQL | DBG_LOW;
constexpr uint32_t kSql2 = DBG_SQL | DBG_MEDIUM;
constexpr uint32_t kMvu = DBG_MVU | DBG_LOW;

/* The server's codes these changes react to. */
constexpr int32_t kRangeFragmented = -999;
constexpr int32_t kRawTable = -23857;
constexpr int32_t kColumnExists = -328;
constexpr int32_t kNoSuchColumn = -217;
constexpr int32_t kLongTransaction = -458;
constexpr int32_t kNotFound = 100;
/* The host string a constraint name is fetched into: 300 characters. */
constexpr int32_t kConstraintTextSize = 301;

int g_violations = 0;
int g_triggers = 0;
int g_indexes = 0;
int g_truncate = 0;
int g_final_alter_skipped = 0;

const char *or_empty(const char *s) { return s != nullptr ? s : ""; }

int32_t sqlcode() { return rt_sqlca()->sqlcode; }


/* name as mvu_sql_ident splices it; false (error written) when refused. */
bool ident(const char *name, std::string *out)
{
    char buf[MVU_SQL_IDENT_SIZE];
    if (mvu_sql_ident(or_empty(name), buf) != 0) return false;
    *out = buf;
    return true;
}

/* text between the quotes of kind, its quote doubled. */
std::string literal(const char *text, int kind)
{
    std::string buf(2 * strlen(or_empty(text)) + 3, '\0');
    if (mvu_sql_literal(or_empty(text), kind, &buf[0], buf.size()) != 0) return std::string();
    buf.resize(strlen(buf.c_str()));
    return buf;
}

bool qualified_rule(const mvu_table_t *t)
{
    return (t->attributes & MVU_ATTR_ANSI) && t->owner != nullptr && t->owner[0] != '\0';
}

/* The table as statements name it: "owner".table in an ANSI database with
** an owner, else the table alone. false when the table name is refused. */
bool table_name(const mvu_table_t *t, std::string *out)
{
    std::string name;
    if (!ident(t->name, &name)) return false;
    *out = qualified_rule(t) ? literal(t->owner, MVU_SQL_LIT_OWNER) + "." + name : name;
    return true;
}

/* The table, the rowid and the partnum column as spliced; false when one
** is refused. */
bool alter_names(const mvu_table_t *t, std::string *table, std::string *rowid, std::string *partnum)
{
    return table_name(t, table) && ident(mvu_zez_rowid_colname(), rowid) &&
           ident(mvu_zez_partnum_colname(), partnum);
}

/* The name shown in messages (never sent). */
std::string display_name(const mvu_table_t *t)
{
    return qualified_rule(t) ? mvu_sql_fmt("\"%s\".%s", t->owner, or_empty(t->name)) : std::string(or_empty(t->name));
}

/* EXECUTE IMMEDIATE of text with its debug line; the SQLCODE. */
int32_t run(const std::string &text)
{
    MVU_DBG(kSql, "SQL %s", text.c_str());
    rt_execute_immediate(text.c_str());
    return sqlcode();
}

/* One integer cell of a host list. */
struct int_cell {
    int32_t value = 0;
    int16_t ind = 0;
};

void int_var(sqlvar *v, int_cell *c)
{
    memset(v, 0, sizeof *v);
    v->sqltype = HOST_INT;
    v->sqllen = 4;
    v->sqlvalue = reinterpret_cast<char *>(&c->value);
    v->sqlnull = &c->ind;
}

/* PREPARE name text, EXECUTE into n integers, FREE, each step reported
** under its own text. *found is 1 when the EXECUTE gave a row. The three
** results ORed into the return (-1 when any failed); the EXECUTE's SQLCODE
** into *exec_code when given. */
struct query_steps {
    const char *prepare;
    const char *execute;
    const char *release;
};

int query_ints(const char *name, const std::string &text, int_cell *cells, int n, const query_steps &steps,
               int *found, int32_t *exec_code = nullptr)
{
    *found = 0;
    if (exec_code != nullptr) *exec_code = 0;
    rt_statement_t *stmt = rt_prepare(0, name, text.c_str(), nullptr, nullptr, -1, nullptr, 0);
    if (stmt == nullptr || sqlcode() < 0) {
        MVU_SQL_CHECK(steps.prepare);
        return -1;
    }
    int rc = 0;
    sqlvar vars[2];
    for (int i = 0; i < n; i++) int_var(&vars[i], &cells[i]);
    sqlda out{};
    out.sqld = static_cast<int16_t>(n);
    out.sqlvarp = vars;
    rt_execute(0, stmt, nullptr, nullptr, nullptr, &out, nullptr, nullptr, 0);
    int32_t code = sqlcode();
    if (exec_code != nullptr) *exec_code = code;
    if (code == 0) *found = 1;
    else if (code != kNotFound && steps.execute != nullptr) rc |= MVU_SQL_CHECK(steps.execute);
    rt_cursor_free(0, stmt);
    rc |= MVU_SQL_CHECK(steps.release);
    return rc;
}

/* "owner.constraint" as fetched, split at its dot, each part through
** mvu_sql_ident; false (error written) when a part is refused. */
bool constraint_name(const char *fetched, std::string *out)
{
    const char *dot = strchr(fetched, '.');
    std::string owner = dot != nullptr ? std::string(fetched, static_cast<size_t>(dot - fetched)) : std::string();
    std::string name = dot != nullptr ? std::string(dot + 1) : std::string(fetched);
    std::string o, c;
    if (dot != nullptr && !ident(owner.c_str(), &o)) return false;
    if (!ident(name.c_str(), &c)) return false;
    *out = dot != nullptr ? o + "." + c : c;
    return true;
}

/* The texts of one walk over the constraints that reference a table. */
struct walk_texts {
    const char *stmt;       /* statement name */
    const char *cursor;     /* cursor name */
    const char *prepare, *declare, *open, *fetch, *close, *free_cursor, *free_stmt;
    const char *set_format; /* "SET CONSTRAINTS %s DISABLED;" */
    const char *step_format; /* "Disable constraint (%s) on table(%s)" */
};

/* The table id of t (0 when none was found); the steps' failures ORed. */
int table_id(const mvu_table_t *t, int32_t *tabid)
{
    std::string tab = literal(t->name, MVU_SQL_LIT_VALUE);
    std::string text = qualified_rule(t)
                           ? mvu_sql_fmt("SELECT tabid FROM systables WHERE tabname = %s   AND owner = %s ", tab.c_str(),
                                 literal(t->owner, MVU_SQL_LIT_VALUE).c_str())
                           : mvu_sql_fmt("SELECT tabid FROM systables WHERE tabname = %s ", tab.c_str());
    MVU_DBG(kSql2, "SQL %s", text.c_str());
    int_cell cell;
    int found = 0;
    int rc = query_ints("tabid_unique", text, &cell, 1,
                        {"PREPARE( tabid_unique )", "EXECUTE (tabid_unique)", "FREE (tabid_unique)"}, &found);
    *tabid = found ? cell.value : 0;
    return rc;
}

/* Every constraint of another table that references table id tabid gets
** the statement of w; a failure of any step, or a refused name, counts. */
int walk_constraints(int32_t tabid, const std::string &display, const walk_texts &w)
{
    /* The dot is a string value: in single quotes under DELIMIDENT, where
    ** double quotes would make it a column name. */
    std::string text = mvu_sql_fmt(" SELECT  trim(owner)||%s||trim(constrname) FROM sysconstraints WHERE constrid IN  "
                           "( SELECT constrid FROM sysreferences WHERE ptabid = %d ) ",
                           literal(".", MVU_SQL_LIT_VALUE).c_str(), static_cast<int>(tabid));
    MVU_DBG(kSql2, "SQL %s", text.c_str());
    int rc = 0;
    rt_statement_t *stmt = rt_prepare(0, w.stmt, text.c_str(), nullptr, nullptr, -1, nullptr, 0);
    if (stmt == nullptr || sqlcode() < 0) {
        MVU_SQL_CHECK(w.prepare);
        return -1;
    }
    rt_statement_t *cur = rt_stmt_locate(0, w.cursor, 0);
    if (cur == nullptr) {
        msg_write(MSG_ERROR, "\"%s\" failed", w.declare);
        rc = -1;
    } else {
        rt_cursor_declare(0, cur, w.cursor, stmt, 0, 0);
        rc |= MVU_SQL_CHECK(w.declare);
    }
    if (rc == 0) {
        rt_cursor_open(0, cur, nullptr, nullptr, nullptr, RT_OPEN_PLAIN, 0);
        rc |= MVU_SQL_CHECK(w.open);
    }
    if (rc == 0) {
        char fetched[kConstraintTextSize];
        int16_t ind = 0;
        sqlvar var;
        memset(&var, 0, sizeof var);
        var.sqltype = HOST_STRING;
        var.sqllen = kConstraintTextSize;
        var.sqlvalue = fetched;
        var.sqlnull = &ind;
        sqlda out{};
        out.sqld = 1;
        out.sqlvarp = &var;
        rt_fetch_spec_t spec{};
        spec.direction = RT_FETCH_NEXT;
        for (;;) {
            fetched[0] = '\0';
            rt_cursor_fetch(0, cur, nullptr, &out, nullptr, &spec);
            if (sqlcode() != 0) break;
            std::string name;
            if (ind != 0) {
                /* NULL or cut at the host string's size: no name to send. */
                msg_write(MSG_ERROR, "Invalid name [%s] for an SQL statement", fetched);
                rc = -1;
                continue;
            }
            if (!constraint_name(fetched, &name)) {
                rc = -1;
                continue;
            }
            std::string set = mvu_sql_fmt(w.set_format, name.c_str());
            msg_write(MSG_STATUS_FILE, "SQL [%s]", set.c_str());
            rt_execute_immediate(set.c_str());
            rc |= MVU_SQL_CHECK(mvu_sql_fmt(w.step_format, fetched, display.c_str()).c_str());
        }
        rc |= MVU_SQL_CHECK(w.fetch);
        rt_cursor_close(0, cur);
        rc |= MVU_SQL_CHECK(w.close);
    }
    if (cur != nullptr) {
        rt_cursor_free(0, cur);
        rc |= MVU_SQL_CHECK(w.free_cursor);
    }
    rt_cursor_free(0, stmt);
    rc |= MVU_SQL_CHECK(w.free_stmt);
    return rc;
}

/* The statement head, the table as named and tail, with its status line:
** 0, or -1 when it failed or the table's name was refused. */
int set_table_objects(const mvu_table_t *t, const char *head, const char *tail)
{
    std::string table;
    if (!table_name(t, &table)) return -1;
    std::string text = head + table + tail;
    msg_write(MSG_STATUS_FILE, "SQL [%s]", text.c_str());
    rt_execute_immediate(text.c_str());
    return MVU_SQL_CHECK("EXECUTE IMMEDIATE");
}

/* Stores value in *option and writes line with on (value not 0) or off:
** 0. */
int set_option(int *option, int value, const char *line, const char *on, const char *off)
{
    *option = value;
    msg_write(MSG_STATUS_FILE, line, value != 0 ? on : off);
    return 0;
}

/* Forces a commit on the handle's connection; -1 when it failed. */
int commit(mvu_handle_t *h) { return MVU_SQLCommit(h, 1, 1) != 0 ? -1 : 0; }

} // namespace

/* ---- options ---- */

int MVU_SQLSetViolations(int value)
{
    MVU_DBG(kMvu, "MVU_SQLSetViolations(%d)", value);
    g_violations = value;
    MVU_DBG(kMvu, "MVU_SQLSetViolations() FUNCSUCC");
    return 0;
}

int MVU_SQLSetTriggers(int value)
{
    return set_option(&g_triggers, value, "Target table TRIGGERS will be %s during the restore.", "enabled",
                      "disabled");
}

int MVU_SQLSetIndexes(int value)
{
    return set_option(&g_indexes, value, "Target table INDEXES will be %s during the restore.", "enabled",
                      "disabled");
}

int MVU_SQLSetTruncate(int value)
{
    return set_option(&g_truncate, value, "Truncate table operation set to %s during logical recovery.", "continue",
                      "stop");
}

int MVU_SQLSetFinalAlter(int value)
{
    set_option(&g_final_alter_skipped, value, "Final alter removing the two additional columns will be %s.", "done",
               "skipped");
    g_final_alter_skipped = value == 0 ? 1 : 0;
    return 0;
}

int MVU_SQLGetTruncate(void) { return g_truncate; }

int MVU_SQLGetViolations(void) { return g_violations; }

/* ---- the tracking columns on the target ---- */

/* A DROP of both tracking columns answered -217: one of them is missing and
** the server dropped neither, so the other may still be there. Each is
** dropped alone, a missing one taken as gone: 0 only when neither is left
** (each failure reported). */
int drop_each(const std::string &table, const std::string &rowid, const std::string &partnum)
{
    int rc = 0;
    for (const std::string *column : {&rowid, &partnum}) {
        int32_t code = run(mvu_sql_fmt("ALTER TABLE %s DROP (%s)", table.c_str(), column->c_str()));
        if (code != 0 && code != kNoSuchColumn) {
            MVU_SQL_CHECK("ALTER TABLE to drop a column");
            rc = -1;
        }
    }
    return rc;
}

int MVU_SQLAlterRAWTable(mvu_table_t *t, int add)
{
    int rc = 0;
    std::string table, rowid, partnum;
    if (!alter_names(t, &table, &rowid, &partnum)) {
        rc = -1;
    } else {
        run(mvu_sql_fmt("ALTER TABLE %s TYPE (OPERATIONAL)", table.c_str()));
        rc |= MVU_SQL_CHECK("ALTER TABLE to type OPERATIONAL");
        int32_t code = run(add ? mvu_sql_fmt("ALTER TABLE %s ADD (%s INTEGER, %s INTEGER)", table.c_str(), rowid.c_str(),
                                     partnum.c_str())
                               : mvu_sql_fmt("ALTER TABLE %s DROP (%s,%s)", table.c_str(), rowid.c_str(), partnum.c_str()));
        /* The columns already as asked: present for an ADD. A DROP that
        ** finds a column missing dropped nothing: each goes alone. */
        if (add && code == kColumnExists)
            MVU_DBG(kSql, "Alter already completed for table [%s] ", or_empty(t->name));
        else if (!add && code == kNoSuchColumn)
            rc |= drop_each(table, rowid, partnum);
        else
            rc |= MVU_SQL_CHECK("ALTER TABLE to add columns");
        run(mvu_sql_fmt("ALTER TABLE %s TYPE (RAW)", table.c_str()));
        rc |= MVU_SQL_CHECK("ALTER TABLE to type (RAW)");
    }
    MVU_DBG(kSql, "MVU_SQLAlterRAWTable() %s rc=%d", rc == 0 ? "FUNCSUCC" : "FUNCFAIL", rc);
    return rc;
}

int MVU_SQLAlterTable(mvu_handle_t *h)
{
    mvu_table_t *t = h->ah_dsttab;
    MVU_DBG(kMvu, "MVU_SQLAlterTable(%s)", or_empty(t->name));
    if (t->attributes & MVU_ATTR_TRACK_ADDED) {
        MVU_DBG(kSql, "Alter already completed for table [%s] ", or_empty(t->name));
        return 0;
    }
    int rc = 0;
    bool present = false;
    std::string table, rowid, partnum;
    if (!alter_names(t, &table, &rowid, &partnum)) {
        rc = -1;
    } else {
        int32_t code =
            run(mvu_sql_fmt("ALTER TABLE %s ADD (%s integer, %s integer)", table.c_str(), rowid.c_str(), partnum.c_str()));
        if (code == kRangeFragmented) {
            MVU_SQL_CHECK("ALTER TABLE (partnum,rowid)");
            msg_write(MSG_CRITICAL, "Logical restore not supported on destination tables with range fragmentation.");
            msg_write(MSG_CRITICAL,
                      "Please change the fragmentation scheme for %s:%s or add 'NO LOG RESTORE' to the restore "
                      "command.",
                      or_empty(t->database), or_empty(t->name));
            rc = -1;
        } else if (code == kRawTable) {
            if (MVU_SQLAlterRAWTable(t, 1) != 0) {
                MVU_SQL_CHECK("ALTER TABLE (partnum,rowid)");
                rc = -1;
            } else {
                present = true;
            }
        } else if (code == kColumnExists) {
            std::string text = mvu_sql_fmt("SELECT count(%s), count(%s) from %s", rowid.c_str(), partnum.c_str(),
                                   table.c_str());
            MVU_DBG(kSql, "SQL %s", text.c_str());
            int_cell counts[2];
            int found = 0;
            int32_t exec_code = 0;
            int q = query_ints("rowidpartnumquery", text, counts, 2, {"PREPARE", "EXECUTE", "FREE"}, &found,
                               &exec_code);
            if (q != 0 || !found) {
                /* The columns' state is unknown: not taken as present. */
                if (q == 0) msg_write(MSG_ERROR, "\"%s\" failed", "EXECUTE");
                rc = -1;
            } else if (counts[0].value != 0 || counts[1].value != 0) {
                msg_write(MSG_ERROR, "Columns %s and %s exist already in table %s and have values in them.",
                          mvu_zez_rowid_colname(), mvu_zez_partnum_colname(), or_empty(t->name));
                rc = -1;
            } else {
                MVU_DBG(kSql, "Alter already completed for table [%s] ", or_empty(t->name));
                present = true;
            }
        } else {
            rc = MVU_SQL_CHECK("ALTER TABLE (partnum,rowid)");
            present = rc == 0;
        }
    }
    if (present) t->attributes |= MVU_ATTR_TRACK_ADDED;
    MVU_DBG(kSql, "MVU_SQLAlterTable() %s rc=%d", rc == 0 ? "FUNCSUCC" : "FUNCFAIL", rc);
    return rc;
}

int MVU_SQLUnAlterTable(mvu_table_t *t)
{
    MVU_DBG(kSql, "MVU_SQLUnAlterTable(%s)", or_empty(t->name));
    int rc = 0;
    std::string table, rowid, partnum;
    if (!alter_names(t, &table, &rowid, &partnum)) {
        rc = -1;
    } else {
        std::string text = mvu_sql_fmt("ALTER TABLE %s DROP ( %s, %s )", table.c_str(), rowid.c_str(), partnum.c_str());
        MVU_DBG(kSql, "SQL %s", text.c_str());
        if (g_final_alter_skipped) {
            msg_write(MSG_STATUS_FILE, "Final alter skipped for table(%s).", or_empty(t->name));
            msg_write(MSG_STATUS_FILE, "To remove the extra columns, execute the following command:\n %s",
                      text.c_str());
            MVU_DBG(kSql, "MVU_SQLUnAlterTable() %s rc=%d", "FUNCSUCC", 0);
            return 0;
        }
        rt_execute_immediate(text.c_str());
        int32_t code = sqlcode();
        if (code == kRawTable) {
            if (MVU_SQLAlterRAWTable(t, 0) != 0) {
                MVU_SQL_CHECK("ALTER TABLE (partnum,rowid)");
                rc = -1;
            }
            code = sqlcode();
        }
        if (rc != 0) {
            /* reported above */
        } else if (code == kNoSuchColumn) {
            rc = drop_each(table, rowid, partnum);
        } else if (code == kLongTransaction) {
            msg_write(MSG_ERROR,
                      "SQL Statement: [ %s ] was aborted due to long transaction.  If this is the only error then "
                      "the table/data has been correctly restored.  Add more log space and re-run the alter "
                      "command.",
                      text.c_str());
            /* The server rolled the transaction back: the recovery slot has
            ** none open any more. */
            ll_conn_t *slot = ll_current_slot();
            if (slot != nullptr) slot->state = 0;
            rc = -1;
        } else {
            rc = MVU_SQL_CHECK("ALTER TABLE (partnum,rowid)");
        }
    }
    /* Cleared only when the columns are gone: after a failed drop they are
    ** still there. */
    if (rc == 0) t->attributes &= ~MVU_ATTR_TRACK_ADDED;
    MVU_DBG(kSql, "MVU_SQLUnAlterTable() %s rc=%d", rc == 0 ? "FUNCSUCC" : "FUNCFAIL", rc);
    return rc;
}

int MVU_SQLForgetEarlierRestore(mvu_handle_t *h)
{
    mvu_table_t *t = h->ah_dsttab;
    MVU_DBG(kSql, "MVU_SQLForgetEarlierRestore(%s)", or_empty(t->name));
    std::string table, rowid, partnum;
    if (!alter_names(t, &table, &rowid, &partnum)) return -1;
    if (MVU_SQLBegin(h) != 0) return -1;
    /* Rows the earlier restore loaded or applied carry tracking values;
    ** the target's own rows, there before the columns were added, do not. */
    int32_t code = run(mvu_sql_fmt("DELETE FROM %s WHERE %s IS NOT NULL OR %s IS NOT NULL", table.c_str(),
                                   rowid.c_str(), partnum.c_str()));
    if (code == kNoSuchColumn) {
        MVU_SQLCommit(h, 0, 1);
        return 0; /* no tracking columns: nothing of a logical restore */
    }
    if (MVU_SQL_CHECK("DELETE (partnum,rowid)") != 0) {
        MVU_SQLRollback(h);
        return -1;
    }
    int32_t removed = rt_sqlca()->sqlerrd[2];
    if (MVU_SQLCommit(h, 0, 1) != 0) return -1;
    msg_write(MSG_STATUS, "Target table [%s]: %d row(s) of an earlier logical restore removed", or_empty(t->name),
              (int)removed);
    t->attributes |= MVU_ATTR_TRACK_ADDED;
    int rc = MVU_SQLBegin(h) != 0 || MVU_SQLUnAlterTable(t) != 0 ? -1 : 0;
    if (MVU_SQLCommit(h, 0, 1) != 0) rc = -1;
    if (rc != 0)
        msg_write(MSG_ERROR, "Failed to remove columns(%s,%s) from table %s.%s", mvu_zez_partnum_colname(),
                  mvu_zez_rowid_colname(), or_empty(t->database), or_empty(t->name));
    return rc;
}

/* ---- unique objects ---- */

int MVU_SQLDisableUniqueObjects(mvu_handle_t *h)
{
    mvu_table_t *t = h->ah_dsttab;
    MVU_DBG(kMvu, "MVU_SQLDisableUniqueObjects(%s)", or_empty(t->name));
    std::string display = display_name(t);
    int32_t tabid = 0;
    int rc = table_id(t, &tabid);
    rc |= walk_constraints(tabid, display,
                           {"uniqueobjects", "uniqueobjects_cur", "Prepare (UniqueObjects)",
                            "Declaring (UniqueObjects_cur)", "Openning (UniqueObjects_cur)",
                            "Fetching (UniqueObjects_cur)", "Close (UniqueObjects_cur)", "FREE (UniqueObjects_cur)",
                            "FREE (UniqueObjects)", "SET CONSTRAINTS %s DISABLED;",
                            "Disable constraint (%s) on table(%s)"});
    const char *list = !g_triggers && !g_indexes ? " INDEXES, TRIGGERS, "
                       : !g_indexes              ? " INDEXES,"
                       : !g_triggers             ? " TRIGGERS, "
                                                 : " ";
    rc |= set_table_objects(t, mvu_sql_fmt("SET %s CONSTRAINTS FOR ", list).c_str(), " DISABLED");
    rc |= commit(h);
    MVU_DBG(kSql, "MVU_SQLDisableUniqueObjects( %s )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}

int MVU_SQLEnableUniqueObjects(mvu_handle_t *h)
{
    mvu_table_t *t = h->ah_dsttab;
    MVU_DBG(kMvu, "MVU_SQLEnableUniqueObjects(%s)", or_empty(t->name));
    std::string display = display_name(t);
    int rc = set_table_objects(t, "SET INDEXES, TRIGGERS, CONSTRAINTS FOR ", " ENABLED");
    int32_t tabid = 0;
    rc |= table_id(t, &tabid);
    rc |= walk_constraints(tabid, display,
                           {"uniqobjects", "uniqobjects_cur", "Prepare (UniqObjects)", "Declaring (UniqObjects_cur)",
                            "Openning (UniqObjects_cur)", "Fetching (UniqObjects_cur)", "Close (UniqObjects_cur)",
                            "FREE (UniqObjects_cur)", "FREE (UniqObjects)", "SET CONSTRAINTS %s ENABLED;",
                            "Enable constraint (%s) on table(%s)"});
    if (h->ah_conn != nullptr) rc |= commit(h);
    MVU_DBG(kSql, "MVU_SQLEnableUniqueObjects( %s )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}

int MVU_SQLUpdateStats(mvu_handle_t *h)
{
    mvu_table_t *t = h->ah_dsttab;
    MVU_DBG(kMvu, "MVU_SQLUpdateStats(%s:%s)", or_empty(t->database), or_empty(t->name));
    std::string table, rowid, partnum;
    if (!alter_names(t, &table, &rowid, &partnum)) return -1;
    std::string text = mvu_sql_fmt("UPDATE STATISTICS MEDIUM FOR TABLE %s ( %s, %s)", table.c_str(), rowid.c_str(),
                           partnum.c_str());
    /* As the SQL layer's immediate statements run: debug line, EXECUTE
    ** IMMEDIATE, the step reported. */
    MVU_DBG(kSql, "Statement [%s] ", text.c_str());
    rt_execute_immediate(text.c_str());
    if (MVU_SQL_CHECK("EXECUTE IMMEDIATE") != 0) {
        MVU_DBG(kMvu, "MVU_SQLExecute(%d) FUNCFAIL", static_cast<int>(sqlcode()));
        MVU_DBG(kMvu, "SQL [%s], rc=FUNCFAIL", text.c_str());
        return -1;
    }
    return 0;
}

/* ---- catalogue checks ---- */

int MVU_Table_Exists(int use_owner, const char *owner, const char *table)
{
    std::string tab = literal(table, MVU_SQL_LIT_VALUE);
    std::string text = use_owner == 1 && owner != nullptr && owner[0] != '\0'
                           ? mvu_sql_fmt("SELECT count(*) FROM systables WHERE tabname = %s  AND owner = %s ", tab.c_str(),
                                 literal(owner, MVU_SQL_LIT_VALUE).c_str())
                           : mvu_sql_fmt("SELECT count(*) FROM systables WHERE tabname = %s ", tab.c_str());
    MVU_DBG(kSql2, "PREPARE(table_exists) %s", text.c_str());
    int_cell cell;
    int found = 0;
    int32_t code = 0;
    int q = query_ints("table_exists", text, &cell, 1,
                       {"Prepare (table_exists)", "EXECUTE (dynamic delete)", "FREE"}, &found, &code);
    /* The count is the answer even when only its FREE failed. */
    int result = found ? cell.value : (q != 0 || code != 0 ? -1 : 0);
    MVU_DBG(kSql, "MVU_Table_Exists( %d )", result);
    return result;
}

int MVU_Storage_Validate(const char *name)
{
    std::string text = mvu_sql_fmt(" SELECT dbsnum FROM zeviririv:sysdbspaces  WHERE name = %s  AND is_temp = 0 ",
                           literal(name, MVU_SQL_LIT_VALUE).c_str());
    MVU_DBG(kSql2, "SQL %s", text.c_str());
    int_cell cell;
    int found = 0;
    int q = query_ints("storagequery", text, &cell, 1, {"Prepare (StorageQuery)", "EXECUTE (StorageQuery)", "FREE"},
                       &found);
    int rc = q == 0 && found ? 0 : -1;
    MVU_DBG(kSql, "MVU_Storage_Validate( %s )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}
