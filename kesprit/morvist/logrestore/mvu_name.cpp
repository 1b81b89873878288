/*
** The name interface of the logical-log restore: mvu_restore, one row per
** restored table, read by the record filter and the stagers. Distrusted:
** what the server hands back (a failed FETCH never fills an output, names
** are cut to their column width and trimmed) and the server's answers while
** another process alters the table (-710 is retried a bounded number of
** times).
*/
#include "kesprit/morvist/logrestore/mvu_name.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <chrono>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_log_info.h"
#include "kesprit/morvist/archive/arc_process.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/logrestore/mvu_name_rsc.h"
#include "kesprit/morvist/logrestore/mvu_stage.h"
#include "kesprit/morvist/logrestore/mvu_stage_sql.h"
#include "kesprit/morvist/logrestore/mvu_xid.h"
#include "kesprit/morvist/tablerestore/mvu_sblob.h"
#include "kesprit/morvist/tablerestore/mvu_sqlcache.h"
#include "kesprit/morvist/tablerestore/mvu_storage.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_esql.h"
#include "platform/win_sync.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/qrv_api.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/types/rt_types.h"

// The number of further tries count_of makes after an SQLCODE of -710. With 50, a statement is
// executed at most 51 times: the first time and 50 retries. A value of 0 turns the retries off. It
// is a plain global, so a caller may change it at run time.
int32_t mvu_name_retries = 50;
// The pause in milliseconds before each retry in count_of. With 1000 and 50 retries, a table that
// keeps changing holds the caller for about 50 seconds before the error comes back. Zero or less
// retries at once.
int32_t mvu_name_retry_ms = 1000;
// The pause in milliseconds between two looks at the lock in wait_for_lock. Zero or less makes
// that loop spin without sleeping.
int32_t mvu_name_lock_poll_ms = 1000;
// How long the lock table may stay without a readable holder before wait_for_lock gives it up as
// abandoned. A holder that can be read starts the measure afresh, so this is no limit on how long
// a living process may keep the lock.
int32_t mvu_name_lock_stale_ms = 30000;

namespace {

constexpr uint32_t kSql2 = DBG_SQL | DBG_MEDIUM;
constexpr uint32_t kMvu = DBG_MVU | DBG_LOW;
constexpr uint32_t kStager = DBG_STAGER | DBG_LOW;
constexpr int32_t kNoTable = -206;
// Creating the name table or the lock table ends in this code when another process was first. Both
// callers take it as an ordinary outcome, not as a failure.
constexpr int32_t kTableExists = -310;
constexpr int32_t kIndexExists = -316;
constexpr int32_t kDuplicate = -239;
// The existence of this table is the lock itself. Its one column holds the process id of the
// holder, which waiters use to find out whether the holder still lives.
const char kLockTable[] = "mvu_lock";
/* Takeovers of a lock whose holder is gone, before giving up. */
constexpr int kMaxTakeovers = 10;
constexpr int32_t kChanged = -710;
constexpr int32_t kNotFound = 100;

// Reads the shared sqlca, which the next SQL call overwrites, a FREE included. Code that needs the
// result of an EXECUTE must take it before freeing the statement or switching the connection.
int32_t sqlcode() { return rt_sqlca()->sqlcode; }

rt_statement_t *stmt(const char *name) { return rt_stmt_locate(0, name, 1); }
rt_statement_t *cursor(const char *name) { return rt_stmt_locate(0, name, 0); }

/* EXECUTE name INTO out: the SQLCODE. */
int32_t execute_into(const char *name, sqlvar *out, int32_t nout) { return stage_execute(name, nullptr, 0, out, nout); }

/* A string value bound to a marker; a null text is sent as NULL. */
struct bound_text {
    std::string text;
    // The indicator sent with the value: 0 for a real string, -1 for NULL.
    int16_t ind = 0;
};
// Fills b with a copy of value and returns a marker that points into b. The copy makes a temporary
// such as state_text(c).c_str() usable as value, but b must stay in place and unchanged until the
// statement has run. The length passed includes the closing zero.
sqlvar text_var(bound_text *b, const char *value)
{
    b->text = value != nullptr ? value : "";
    b->ind = value != nullptr ? 0 : -1;
    return stage_var(HOST_STRING, b->text.data(), (int32_t)b->text.size() + 1, &b->ind);
}
// The marker points at the caller's integer, so that variable must live until the EXECUTE is done.
sqlvar int_in(int32_t *p) { return stage_var(HOST_INT, p, 4, nullptr); }

/* EXECUTE name USING in [INTO out]: the SQLCODE. */
int32_t execute_using(const char *name, sqlvar *in, int32_t nin, sqlvar *out = nullptr, int32_t nout = 0)
{
    return stage_execute(name, in, nin, out, nout);
}

/* PREPARE name FROM text under the check "Prepare (check)" style name
** given: 0 / -1. */
int prepare(const char *name, const std::string &text, const char *check)
{
    MVU_DBG(kSql2, "%s %s", name, text.c_str());
    rt_prepare(0, name, text.c_str(), nullptr, nullptr, -1, nullptr, 0);
    return MVU_SQL_CHECK(check) != 0 ? -1 : 0;
}

// Frees the prepared statement. With a null check the outcome of the FREE is not looked at, and
// even with a check a failure is reported but does not reach the caller's result.
void free_stmt(const char *name, const char *check)
{
    rt_cursor_free(0, stmt(name));
    if (check != nullptr) MVU_SQL_CHECK(check);
}

std::string state_text(char c) { return std::string(1, c); }

// The id that goes into nt_stager and into the lock table. Ownership is decided by comparing it,
// and arc_process_gone is later asked about the same number.
int32_t my_pid() { return (int32_t)GetCurrentProcessId(); }

/* The count of a SELECT count(*) text, retried on -710: the count, or a
** negative SQL code. */
int32_t count_of(const std::string &text, const char *name, const char *prep_check, const char *exec_check,
                 const char *free_check)
{
    int32_t count = 0;
    int32_t result = 0;
    // From here on each way out has to pass through mvu_switch_back, including the early returns
    // after a failed PREPARE. The error code is saved first, because the switch may run calls of
    // its own.
    mvu_switch_to_admin();
    if (prepare(name, text, prep_check) != 0) {
        result = sqlcode() != 0 ? sqlcode() : -1;
        mvu_switch_back();
        return result;
    }
    int16_t ind = 0;
    sqlvar out = stage_var(HOST_INT, &count, 4, &ind);
    execute_into(name, &out, 1);
    // Code -710 means the table was altered after the statement was prepared, so executing the
    // same statement again is not enough: it is freed, prepared afresh and then executed. Other
    // errors leave the loop at once and are reported below.
    for (int32_t retry = 1; sqlcode() == kChanged && retry <= mvu_name_retries; retry++) {
        rt_cursor_free(0, stmt(name));
        if (mvu_name_retry_ms > 0) Sleep((DWORD)mvu_name_retry_ms);
        if (prepare(name, text, prep_check) != 0) {
            result = sqlcode() != 0 ? sqlcode() : -1;
            mvu_switch_back();
            return result;
        }
        MVU_DBG(kSql2, "%s execute retry: %d", name, (int)retry);
        execute_into(name, &out, 1);
    }
    if (sqlcode() < 0) {
        result = sqlcode();
        MVU_SQL_CHECK(exec_check);
    } else {
        // A NULL count is taken as 0. The result is settled before the FREE, which sets the sqlca
        // again.
        result = ind < 0 ? 0 : count;
    }
    free_stmt(name, free_check);
    mvu_switch_back();
    return result;
}

/* A name column as the caller gets it: trimmed, at most 128 characters. */
void put_name(char *out, const char *field)
{
    // A caller that does not want a column passes null and is passed over. The field is copied
    // first because a fixed-width column need not end in a zero; the copy has one byte more for
    // it.
    if (out == nullptr) return;
    char buf[MVU_NAME_SIZE + 1];
    memcpy(buf, field, MVU_NAME_SIZE);
    buf[MVU_NAME_SIZE] = '\0';
    qrv_ld_fixchar(buf, MVU_NAME_SIZE, out);
    // Forces a zero into the last byte of the result, so out must have room for at least
    // MVU_NAME_SIZE bytes.
    out[MVU_NAME_SIZE - 1] = '\0';
}

} // namespace

// The number of rows in the name table, or a negative SQL code. It shares its statement name with
// mvu_name_ptnum_count, which works because count_of frees the statement before it returns.
int32_t mvu_name_count(void)
{
    return count_of(mvu_sql_fmt("SELECT count(*) FROM %s%s", mvu_admin_prefix(), MVU_NAME_TABLE), "lg_name_ptnum_count",
                    "Prepare (lg_name_ptnum_count)", "Execute (lg_name_ptnum_count)", "FREE (lg_name_ptnum_count)");
}

// Counts partitions, not rows: a row with a blob partition counts twice. With 10 rows of which 3
// have nt_blobptnum above 0 the answer is 3 + 10 = 13. Unlike mvu_name_count it turns every
// failure into -1, so the SQL code is lost to the caller.
int32_t mvu_name_ptnum_count(void)
{
    std::string text = mvu_sql_fmt("SELECT count(*) FROM %s%s WHERE nt_blobptnum > 0", mvu_admin_prefix(), MVU_NAME_TABLE);
    int32_t blobs = count_of(text, "lg_name_ptnum_count", "Prepare (lg_name_ptnum_count)",
                             "Execute (lg_name_ptnum_count)", "FREE (lg_name_ptnum_count)");
    MVU_DBG(kSql2, "mvu_name_ptnum_count( %s )", text.c_str());
    if (blobs < 0) return -1;
    int32_t rows = mvu_name_count();
    return rows < 0 ? -1 : blobs + rows;
}

// Walks the name table in partnum order. The mode bits open, fetch and close may be given together
// or in separate calls; the cursor is found again by its name, so just one walk can be under way
// at a time. Returns 0 with a row, 100 after the last row and -1 on failure. Null output pointers
// are skipped, and when no row comes back no output is written.
int32_t mvu_name_data_cursor(int mode, int32_t *partnum, int32_t *blob_partnum, char *server, char *database,
                             char *owner, char *table, char *rsc_status, char *rsc_table, int32_t *rsc_rowid,
                             int32_t *max_rsize)
{
    int32_t rc = 0;
    mvu_switch_to_admin();
    if (mode & MVU_NAME_CURSOR_OPEN) {
        std::string text = mvu_sql_fmt("SELECT                                                        nt_partnum, nt_blobptnum,   "
                               "                               LOWER(TRIM(nt_server)), LOWER(TRIM(nt_dbsname)),           "
                               "LOWER(TRIM(nt_owner)), LOWER(TRIM(nt_tabname)),            nt_max_rsize, nt_rsc_status,   "
                               "                            LOWER(TRIM(nt_rsc_table)), nt_rsc_rowid                 "
                               "FROM %s%s                                                  ORDER BY nt_partnum                  "
                               "                      ",
                               mvu_admin_prefix(), MVU_NAME_TABLE);
        MVU_DBG(kSql2, "lg_name_data %s", text.c_str());
        rt_statement_t *s = rt_prepare(0, "lg_name_data", text.c_str(), nullptr, nullptr, -1, nullptr, 0);
        if (MVU_SQL_CHECK("Prepare (lg_name_data)") != 0 || s == nullptr) {
            rc = -1;
        } else {
            rt_statement_t *c = cursor("lg_name_data_cursor");
            if (c != nullptr) rt_cursor_declare(0, c, "lg_name_data_cursor", s, 0, 0);
            if (c == nullptr || MVU_SQL_CHECK("Declaring (lg_name_data_cursor)") != 0) {
                rc = -1;
            } else {
                rt_cursor_open(0, c, nullptr, nullptr, nullptr, RT_OPEN_PLAIN, 0);
                if (MVU_SQL_CHECK("Openning (lg_name_data_cursor)") != 0) rc = -1;
            }
        }
    }
    // A fetch in the same call as a failed open is skipped. Without that test it would run on a
    // cursor that was not opened.
    if ((mode & MVU_NAME_CURSOR_FETCH) && rc == 0) {
        int32_t pn = 0, bpn = 0, rsize = 0, rowid = 0;
        char names[5][MVU_NAME_SIZE + 1];
        char status[2] = {0, 0};
        int16_t ind[10] = {0};
        memset(names, 0, sizeof names);
        // The order must match the select list above. The dictionary table name is names[4]
        // although it stands after the row size and the status, so names and columns do not run in
        // step there.
        sqlvar out[10] = {
            stage_var(HOST_INT, &pn, 4, &ind[0]),
            stage_var(HOST_INT, &bpn, 4, &ind[1]),
            stage_var(HOST_FIXCHAR, names[0], MVU_NAME_SIZE, &ind[2]),
            stage_var(HOST_FIXCHAR, names[1], MVU_NAME_SIZE, &ind[3]),
            stage_var(HOST_FIXCHAR, names[2], MVU_NAME_SIZE, &ind[4]),
            stage_var(HOST_FIXCHAR, names[3], MVU_NAME_SIZE, &ind[5]),
            stage_var(HOST_INT, &rsize, 4, &ind[6]),
            stage_var(HOST_FIXCHAR, status, 1, &ind[7]),
            stage_var(HOST_FIXCHAR, names[4], MVU_NAME_SIZE, &ind[8]),
            stage_var(HOST_INT, &rowid, 4, &ind[9]),
        };
        rt_statement_t *c = cursor("lg_name_data_cursor");
        if (c != nullptr) rt_cursor_fetch_args(c, 10, out, nullptr, RT_FETCH_NEXT, 0, 0, nullptr, nullptr, 0);
        if (c == nullptr || MVU_SQL_CHECK("Fetching (lg_name_data_cursor)") != 0) {
            rc = -1;
        } else if (sqlcode() == kNotFound) {
            rc = kNotFound;
        } else {
            // A NULL column is turned into a plain value before it is handed out: columns 0, 1, 6
            // and 9 are integers and become 0, the others are character buffers and are cleared
            // over their whole length.
            for (int i = 0; i < 10; i++)
                if (ind[i] < 0) {
                    if (i < 2 || i == 6 || i == 9) *(int32_t *)out[i].sqlvalue = 0;
                    else memset(out[i].sqlvalue, 0, (size_t)out[i].sqllen);
                }
            if (partnum != nullptr) *partnum = pn;
            if (blob_partnum != nullptr) *blob_partnum = bpn;
            put_name(server, names[0]);
            put_name(database, names[1]);
            put_name(owner, names[2]);
            put_name(table, names[3]);
            if (max_rsize != nullptr) *max_rsize = rsize;
            // An empty or blank status counts as 'U', the default of the column. In that case the
            // row id is given as 0 and *rsc_status is not written, so a caller has to set its own
            // starting value before the call.
            char st = status[0] == '\0' || status[0] == ' ' ? 'U' : status[0];
            if (st == 'U') {
                if (rsc_rowid != nullptr) *rsc_rowid = 0;
            } else {
                if (rsc_status != nullptr) *rsc_status = st;
                if (rsc_rowid != nullptr) *rsc_rowid = rowid;
            }
            put_name(rsc_table, names[4]);
        }
    }
    // Closing runs whatever happened before, so a call with all bits set still releases the cursor
    // and the statement after a failed open or fetch. An error here replaces an earlier result,
    // the 100 for the end of the rows included.
    if (mode & MVU_NAME_CURSOR_CLOSE) {
        rt_cursor_close(0, cursor("lg_name_data_cursor"));
        if (MVU_SQL_CHECK("Close (lg_name_data_cursor)") != 0) rc = -1;
        rt_cursor_free(0, cursor("lg_name_data_cursor"));
        if (MVU_SQL_CHECK("FREE (lg_name_data_cursor)") != 0) rc = -1;
        rt_cursor_free(0, stmt("lg_name_data"));
        if (MVU_SQL_CHECK("FREE (lg_name_data)") != 0) rc = -1;
    }
    mvu_switch_back();
    return rc;
}

/* ---- the table and its set-up ---- */

int32_t NameTableExists(void)
{
    std::string text = mvu_sql_fmt("SELECT count(*) FROM %ssystables WHERE tabname = ? ", mvu_admin_prefix());
    int32_t count = 0;
    int32_t rc = 0;
    mvu_switch_to_admin();
    if (prepare("mvu_name_check", text, "Prepare (name check)") != 0) {
        rc = -1;
    } else {
        bound_text name;
        sqlvar in = text_var(&name, MVU_NAME_TABLE);
        int16_t ind = 0;
        sqlvar out = stage_var(HOST_INT, &count, 4, &ind);
        execute_using("mvu_name_check", &in, 1, &out, 1);
        if (MVU_SQL_CHECK("Execute (name check)") != 0) rc = -1;
        if (ind < 0) count = 0;
        free_stmt("mvu_name_check", nullptr);
    }
    mvu_switch_back();
    MVU_DBG(kMvu, "NameTableExists(rc = %d count %d)", (int)rc, (int)count);
    return rc == 0 && count > 0 ? 1 : 0;
}

// Makes the name table, its indexes, the SQL cache and the named blob interface unless the table
// is already there, then proves the table readable by counting its rows. *existed becomes 1 when
// the catalogue already listed the table. Returns 0 or -1.
int32_t mvu_name_setup(int32_t *existed)
{
    MVU_DBG(kMvu, "Starting Name Interface");
    if (existed != nullptr) *existed = 0;
    int32_t rc = 0;
    if (mvu_admin_begin() != 0) {
        rc = -1;
    } else if (NameTableExists()) {
        if (existed != nullptr) *existed = 1;
    } else {
        // The defaults matter to the rest of the code: mvu_name_save does not name nt_state,
        // nt_stager or nt_applier, so a new row starts in state P with no stager, which is what
        // mvu_name_get_stream looks for.
        std::string create = mvu_sql_fmt(
            "CREATE TABLE %s ( \n\t nt_id         serial(1), \n\t nt_start      datetime year to second  default "
            "CURRENT year to second, \n\t nt_partnum    int,       \n\t nt_blobptnum  int,       \n\t nt_server     "
            "char(129), \n\t nt_dbsname    char(129), \n\t nt_owner      char(129), \n\t nt_tabname    char(129), "
            "\n\t nt_tserver    char(129), \n\t nt_tdbsname   char(129), \n\t nt_towner     char(129), \n\t "
            "nt_ttabname   char(129), \n\t nt_state      char(1) DEFAULT \"P\",   \n\t nt_stager     int     "
            "DEFAULT 0,       \n\t nt_applier    int     DEFAULT 0,       \n\t nt_log_oldest int,       \n\t "
            "nt_log_stream int,       \n\t nt_log_uid    int,       \n\t nt_log_pos    int,       \n\t nt_level      "
            "int,       \n\t nt_max_rsize  int           DEFAULT 0,      \n\t nt_rsc_status char(1)       DEFAULT "
            "'U',    \n\t nt_rsc_table  char(129)     DEFAULT NULL,   \n\t nt_rsc_rowid  int           DEFAULT 0    "
            "   \n\t ) %s LOCK MODE ROW",
            MVU_NAME_TABLE, MVU_Temp_Storage_Clause(nullptr));
        MVU_DBG(kMvu, "TRACE SQL: %s", create.c_str());
        mvu_admin_set_connection();
        rt_execute_immediate(create.c_str());
        // Another process can create the table between the check and this statement. Its creator
        // then also does the remaining set-up, so the indexes, the cache and the blob interface
        // are skipped here.
        if (sqlcode() != kTableExists) {
            if (MVU_SQL_CHECK("Create table name") != 0) rc = -1;
            if (rc == 0) {
                // This index allows one row per partition. It is what makes a second mvu_name_save
                // of the same partnum end in -239.
                rt_execute_immediate(mvu_sql_fmt("CREATE UNIQUE INDEX arc_name_index ON %s  ( nt_partnum ) ",
                                         MVU_NAME_TABLE).c_str());
                if (sqlcode() != kIndexExists && MVU_SQL_CHECK("Create index name (arc_name_index)") != 0) rc = -1;
                rt_execute_immediate(mvu_sql_fmt("CREATE INDEX arc_name_index2 ON %s  ( nt_log_stream,nt_state ) ",
                                         MVU_NAME_TABLE).c_str());
                if (sqlcode() != kIndexExists && MVU_SQL_CHECK("Create index name (arc_name_index2)") != 0) rc = -1;
            }
            if (rc == 0 && MVU_SQLSetupCache(nullptr) != 0) {
                msg_write(MSG_ERROR, "Failed in MVU_SQLSetupCache.");
                rc = -1;
            }
            // The new table is committed before the blob interface is started. The second begin
            // opens the transaction that the commit at the end of the function closes.
            if (mvu_admin_commit() != 0 || mvu_admin_begin() != 0) rc = -1;
            if (rc == 0 && mvu_name_sblob_init() != 0) {
                msg_write(MSG_ERROR, "Failed to start the named blob interface");
                rc = -1;
            }
        }
    }
    int32_t count = mvu_name_count();
    if (count < 0) rc = -1;
    else MVU_DBG(kMvu, "Name interface setup verified (%d)", (int)count);
    if (mvu_admin_commit() != 0) rc = -1;
    return rc;
}

// Adds the row of one restored partition in a transaction of its own. Returns 0, -239 when the
// partition already has a row, or -1. The duplicate is handed back without an error message, so
// the caller decides what it means. The row starts in the default state P.
int32_t mvu_name_save(int32_t partnum, int32_t blob_partnum, const char *server, const char *database,
                      const char *owner, const char *table, const char *target_server, const char *target_database,
                      const char *target_owner, const char *target_table, int32_t oldest_log, int32_t log_stream,
                      int32_t log_uid, int32_t log_pos, int32_t level, int32_t max_row_size)
{
    // The trace splits the log position at bit 12 and prints both parts in hexadecimal: a log_pos
    // of 0x5018 in log 7 appears as 7:5:18.
    MVU_DBG(kMvu, "mvu_name_save(%s.%s ptnum=%d  logpos=%d:%X:%X)", database != nullptr ? database : "",
            table != nullptr ? table : "", (int)partnum, (int)log_uid, (unsigned)log_pos >> 12,
            (unsigned)log_pos & 0xfff);
    if (mvu_admin_begin() != 0) return -1;
    // The numbers are written into the text, but the eight names go through markers, so quotes or
    // other special characters in a name cannot change the statement.
    std::string text =
        mvu_sql_fmt("INSERT INTO %s%s (  nt_partnum, nt_blobptnum,  nt_server,  nt_dbsname,  nt_owner,  nt_tabname,  "
            "nt_tserver, nt_tdbsname, nt_towner, nt_ttabname,  nt_log_oldest, nt_log_stream, nt_log_uid, nt_log_pos,  "
            "nt_level, nt_max_rsize )  VALUES (  %d, %d,  ?,?,?,?,  ?,?,?,?,  %d, %d, %d, %d, %d, %d) ",
            mvu_admin_prefix(), MVU_NAME_TABLE, (int)partnum, (int)blob_partnum, (int)oldest_log, (int)log_stream,
            (int)log_uid, (int)log_pos, (int)level, (int)max_row_size);
    MVU_DBG(kMvu, "Saving name %s", text.c_str());
    int32_t rc = 0;
    if (prepare("mvu_name_save", text, "Prepare (mvu_name_save)") != 0) {
        rc = -1;
    } else {
        const char *values[8] = {server, database, owner, table, target_server, target_database, target_owner,
                                 target_table};
        bound_text b[8];
        sqlvar in[8];
        // A null name is stored as an empty string and not as NULL. The order of values follows
        // the column list: four source names, then four target names.
        for (int i = 0; i < 8; i++) in[i] = text_var(&b[i], values[i] != nullptr ? values[i] : "");
        execute_using("mvu_name_save", in, 8);
        if (sqlcode() == kDuplicate) rc = kDuplicate;
        else if (MVU_SQL_CHECK("Execute (mvu_name_save)") != 0) rc = -1;
        free_stmt("mvu_name_save", nullptr);
    }
    // The commit runs after a failed insert too, to end the transaction. Its own failure is
    // returned only when nothing went wrong earlier, so -239 is not hidden.
    if (mvu_admin_commit() != 0 && rc == 0) rc = -1;
    return rc;
}

/* ---- states, positions and dictionary copies ---- */

int32_t mvu_name_set_state(int32_t stream, char from, char to)
{
    int32_t pid = my_pid();
    std::string text =
        stream > 0 ? mvu_sql_fmt("UPDATE %s SET nt_state = ? WHERE nt_log_stream = %d AND ( nt_stager = %d OR nt_applier = "
                         "%d) AND  nt_state = ? ",
                         MVU_NAME_TABLE, (int)stream, (int)pid, (int)pid)
                   : mvu_sql_fmt("UPDATE %s SET nt_state = ? WHERE  ( nt_stager = %d OR nt_applier = %d) AND  nt_state = ? ",
                         MVU_NAME_TABLE, (int)pid, (int)pid);
    mvu_stage_begin_work();
    mvu_admin_set_connection();
    MVU_DBG(kStager, "Update state [%s]", text.c_str());
    if (prepare("mvu_name_set_state", text, "Prepare (update state)") == 0) {
        bound_text b[2];
        sqlvar in[2] = {text_var(&b[0], state_text(to).c_str()), text_var(&b[1], state_text(from).c_str())};
        execute_using("mvu_name_set_state", in, 2);
        MVU_SQL_CHECK("Execute (update state)");
        free_stmt("mvu_name_set_state", nullptr);
    }
    do_commit(1);
    return 0;
}

int32_t mvu_name_give_back_stream(int32_t stream)
{
    /* The stager column goes back to 0 too: a stream is taken only by its
    ** own stager or by a stager when none is named. */
    std::string text = mvu_sql_fmt("UPDATE %s SET nt_state = ?, nt_stager = 0 WHERE nt_log_stream = %d AND nt_stager = %d "
                                   "AND nt_state = ? ",
                                   MVU_NAME_TABLE, (int)stream, (int)my_pid());
    mvu_stage_begin_work();
    mvu_admin_set_connection();
    MVU_DBG(kStager, "Update state [%s]", text.c_str());
    if (prepare("mvu_name_give_back", text, "Prepare (update state)") == 0) {
        bound_text b[2];
        sqlvar in[2] = {text_var(&b[0], state_text('P').c_str()), text_var(&b[1], state_text('I').c_str())};
        execute_using("mvu_name_give_back", in, 2);
        MVU_SQL_CHECK("Execute (update state)");
        free_stmt("mvu_name_give_back", nullptr);
    }
    do_commit(1);
    return 0;
}

// Sets the applier to 0 in every row of the stream, whichever process was named there and whatever
// the state. Errors are reported, and the result is 0 in either case.
int32_t mvu_name_clear_applier(int32_t stream)
{
    std::string text = mvu_sql_fmt("UPDATE %s SET nt_applier = 0 WHERE nt_log_stream = %d", MVU_NAME_TABLE, (int)stream);
    mvu_stage_begin_work();
    mvu_admin_set_connection();
    MVU_DBG(kStager, "Update state [%s]", text.c_str());
    rt_execute_immediate(text.c_str());
    MVU_SQL_CHECK("Execute (update state)");
    do_commit(1);
    return 0;
}

/* One of the dictionary-copy updates; values bound in order. */
static int32_t update_rsc_row(const char *fn, const char *name, const std::string &text, sqlvar *in, int32_t nin)
{
    // Only a failed PREPARE makes the result -1. A failed EXECUTE is reported by two messages and
    // leaves the result at 0. The markers in the parameter in are sent in array order, which must
    // be the order of the question marks in text.
    int32_t rc = 0;
    mvu_switch_to_admin();
    MVU_DBG(kSql2, "Update BED : [%s]", text.c_str());
    std::string prep = std::string("PREPARE ") + name;
    std::string exec = std::string("EXECUTE ") + name;
    rt_prepare(0, name, text.c_str(), nullptr, nullptr, -1, nullptr, 0);
    if (MVU_SQL_CHECK(prep.c_str()) != 0) {
        msg_write(MSG_ERROR, "%s: Cannot prepare statement '%s'", fn, text.c_str());
        rc = -1;
    } else {
        execute_using(name, in, nin);
        if (MVU_SQL_CHECK(exec.c_str()) != 0) msg_write(MSG_ERROR, "%s: Cannot execute statement", fn);
        free_stmt(name, nullptr);
    }
    mvu_switch_back();
    return rc;
}

// Changes just the dictionary table name and keeps the row id and status. A null name means there
// is nothing to change and returns 0, whereas mvu_name_update_rsc stores a null name as NULL.
int32_t mvu_name_update_dicttabname(int32_t partnum, const char *table)
{
    if (table == nullptr) return 0;
    std::string text = mvu_sql_fmt("UPDATE %s%s                SET                           nt_rsc_table  = ?       WHERE     "
                           "                     nt_partnum = %d        ",
                           mvu_admin_prefix(), MVU_NAME_TABLE, (int)partnum);
    bound_text b;
    sqlvar in = text_var(&b, table);
    return update_rsc_row("mvu_name_update_dicttabname", "update_name_dicttabname", text, &in, 1);
}

int32_t mvu_name_update_rsc(int32_t partnum, char status, const char *table, int32_t rowid)
{
    std::string text = mvu_sql_fmt("UPDATE %s%s                SET                           nt_rsc_table  = ?,         "
                           "nt_rsc_rowid  = ?,         nt_rsc_status = ?       WHERE                          "
                           "nt_partnum = %d        ",
                           mvu_admin_prefix(), MVU_NAME_TABLE, (int)partnum);
    bound_text b[2];
    int32_t rid = rowid;
    // Follows the SET list: table, row id, status. The status text is a temporary, but text_var
    // copies it into b[1], so it is still there when the statement runs.
    sqlvar in[3] = {text_var(&b[0], table), int_in(&rid), text_var(&b[1], state_text(status).c_str())};
    return update_rsc_row("mvu_name_update_rsc", "update_name_rsc", text, in, 3);
}

// While this is set, mvu_name_update_position leaves the table untouched and reports success. It
// belongs to the process and is cleared by mvu_name_reset.
static bool g_hold_positions = false;

void mvu_name_hold_positions(int on) { g_hold_positions = on != 0; }

// Moves the stored position of a stream forward, never back, in its rows in state I. With
// 12:0x5018 stored, a call with 12:0x4000 changes nothing, while 13:0x18 is taken because the log
// id is compared first and the position counts only within the same log. Calling it twice with one
// position is therefore harmless.
int32_t mvu_name_update_position(int32_t stream, int32_t logid, int32_t pos)
{
    if (g_hold_positions) {
        MVU_DBG(kStager, "Position of stream %d kept at %d:0x%X by a print run", (int)stream, (int)logid, (int)pos);
        return 0;
    }
    mvu_stage_begin_work();
    mvu_admin_set_connection();
    std::string text = std::string("UPDATE ") + MVU_NAME_TABLE + " SET nt_log_uid = " + std::to_string(logid) +
                       ", nt_log_pos = " + std::to_string(pos) + " WHERE nt_log_stream = " + std::to_string(stream) +
                       " AND nt_state = ? " + " AND ( nt_log_uid < " + std::to_string(logid) +
                       " OR ( nt_log_uid = " + std::to_string(logid) + " AND  nt_log_pos < " + std::to_string(pos) +
                       " ) )";
    MVU_DBG(kStager, "Update Position [%s]", text.c_str());
    if (prepare("mvu_name_update_position", text, "Prepare (update position)") == 0) {
        bound_text b;
        sqlvar in = text_var(&b, "I");
        execute_using("mvu_name_update_position", &in, 1);
        MVU_SQL_CHECK("Execute (update position)");
        free_stmt("mvu_name_update_position", nullptr);
    }
    do_commit(1);
    return 0;
}

/* ---- log streams ---- */

/* A stream in state I whose stager's process is gone (killed, or ended
** after a failure) is handed back: P, no stager named, so that this
** stager takes it in the same transaction, after what the gone stager
** staged of the transactions it did not end is removed (they are staged
** again whole). Called under the table's exclusive lock: 0 / -1. */
static int32_t hand_back_gone_stager(int32_t pid)
{
    // Streams are visited in rising order, each search starting above the last one seen. The start
    // of -1 lets stream 0 be found. Moving last on is also what passes over a stream whose stager
    // still lives; without it the same row would come back each time. At most 1000 streams are
    // looked at in one call.
    int32_t last = -1;
    for (int n = 0; n < 1000; n++) {
        std::string text = mvu_sql_fmt("SELECT FIRST 1 nt_log_stream, nt_stager FROM %s WHERE nt_state = 'I' AND "
                                       "nt_stager <> %d AND nt_stager <> 0 AND nt_log_stream > %d ORDER BY nt_log_stream",
                                       MVU_NAME_TABLE, (int)pid, (int)last);
        if (prepare("lg_name_gone_stager", text, "Prepare (lg_name_gone_stager)") != 0) return -1;
        int32_t v[2] = {0, 0};
        int16_t ind[2] = {0, 0};
        sqlvar out[2] = {stage_var(HOST_INT, &v[0], 4, &ind[0]), stage_var(HOST_INT, &v[1], 4, &ind[1])};
        execute_into("lg_name_gone_stager", out, 2);
        int32_t code = sqlcode();
        free_stmt("lg_name_gone_stager", nullptr);
        if (code == kNotFound) return 0;
        if (code < 0) {
            MVU_SQL_CHECK("Execute (lg_name_gone_stager)");
            return -1;
        }
        if (ind[0] < 0 || ind[1] < 0) return 0;
        last = v[0];
        if (!arc_process_gone((DWORD)v[1])) continue;
        msg_write(MSG_STATUS, "Log stream %d of stager %d, whose process is gone, is taken over by stager %d", (int)v[0],
                  (int)v[1], (int)pid);
        // The stager and the state are tested again so that only the rows of the gone process
        // change. The update and the removal below belong to the caller's transaction, so other
        // processes see either both or neither.
        rt_execute_immediate(mvu_sql_fmt("UPDATE %s SET nt_state = 'P', nt_stager = 0 WHERE nt_log_stream = %d AND "
                                         "nt_stager = %d AND nt_state = 'I'",
                                         MVU_NAME_TABLE, (int)v[0], (int)v[1])
                                 .c_str());
        if (MVU_SQL_CHECK("Execute (hand back logstream)") != 0) return -1;
        if (mvu_stage_forget_unfinished(v[0]) != 0) return -1;
    }
    return 0;
}

/* The last stream this process took; streams are taken above it. */
static int32_t g_stream = -1;

// Puts the process back to its starting state: the search for streams begins at the lowest again,
// and positions are stored again.
void mvu_name_reset(void)
{
    g_stream = -1;
    g_hold_positions = false;
}

// Takes the lowest free stream above the last one this process took and marks its rows with state
// to and this process id. With streams 1, 2 and 3 free and 1 taken last, it gives 2. *stream is -1
// when there is none, which is a success (0), or when a step failed (-1), so the caller has to
// look at both values.
int32_t mvu_name_get_stream(char from, char to, int32_t *stream)
{
    int32_t pid = my_pid();
    int32_t rc = 0;
    int32_t found = -1;
    /* A stream change rolls back the transactions still open and starts
    ** with an empty transaction array. */
    if (mvu_xid_size() > 0) mvu_stage_reset_xids();
    if (mvu_stage_begin_work() != 0 || mvu_admin_set_connection() != 0) rc = -1;
    // The exclusive lock lasts until the commit and makes choosing and marking one step. Without
    // it two stagers could read the same free stream and both take it.
    rt_execute_immediate(mvu_sql_fmt("LOCK TABLE %s IN EXCLUSIVE MODE", MVU_NAME_TABLE).c_str());
    if (MVU_SQL_CHECK("LOCK TABLE") != 0) rc = -1;
    // Streams of gone stagers are collected only when the caller looks for state P. They are
    // turned into P rows before the search, so the SELECT below can find them at once.
    if (rc == 0 && from == 'P' && hand_back_gone_stager(pid) != 0) rc = -1;
    std::string text = mvu_sql_fmt("SELECT FIRST 1 nt_log_stream  FROM %s \t\n WHERE nt_state = ?  AND (nt_stager = %d OR "
                           "nt_stager = 0)  AND nt_log_stream > %d ORDER BY nt_log_stream",
                           MVU_NAME_TABLE, (int)pid, (int)g_stream);
    if (rc == 0 && prepare("lg_name_get_stream", text, "Prepare (lg_name_get_stream)") != 0) rc = -1;
    if (rc == 0) {
        bound_text b;
        sqlvar in = text_var(&b, state_text(from).c_str());
        int32_t value = 0;
        int16_t ind = 0;
        sqlvar out = stage_var(HOST_INT, &value, 4, &ind);
        execute_using("lg_name_get_stream", &in, 1, &out, 1);
        if (sqlcode() == kNotFound) {
            MVU_DBG(kStager, "No more logstream found above logstream %d", (int)g_stream);
        } else if (MVU_SQL_CHECK("Execute (lg_name_get_stream)") != 0) {
            rc = -1;
        } else if (ind >= 0) {
            found = value;
            MVU_DBG(kStager, "Choosing logs stream %d", (int)found);
            // Marks all rows of the stream and not just the one found, because several restored
            // tables can share a log stream and are staged together.
            std::string mark = mvu_sql_fmt("UPDATE %s SET nt_state = ?, nt_stager = %d WHERE nt_log_stream = %d ",
                                   MVU_NAME_TABLE, (int)pid, (int)found);
            if (prepare("lg_name_take_stream", mark, "Prepare (update logstream)") != 0) {
                rc = -1;
            } else {
                bound_text t;
                sqlvar tin = text_var(&t, state_text(to).c_str());
                execute_using("lg_name_take_stream", &tin, 1);
                if (MVU_SQL_CHECK("Execute (update logstream)") != 0) rc = -1;
                free_stmt("lg_name_take_stream", nullptr);
            }
        }
        free_stmt("lg_name_get_stream", nullptr);
    }
    /* The stream's finished mark is read (and a gone stager's unfinished
    ** transactions removed) in the transaction that takes it. */
    if (rc == 0 && found >= 0 && mvu_stage_take_stream(found) != 0) rc = -1;
    if (do_commit(1) != 0) rc = -1;
    // Nothing is handed out unless the commit succeeded too. g_stream moves on only then, so a
    // stream whose taking failed is looked at again by the next call.
    if (rc != 0) found = -1;
    if (found >= 0) g_stream = found;
    if (stream != nullptr) *stream = found;
    return rc;
}

// Reports the rows in the given state, one message for each row, so a stream shared by three
// tables is named three times. The rows of all stagers are included; the pid in the message is
// simply that of the caller. The answer is in the messages alone: 0 means the list could be read,
// not that it was empty.
int32_t mvu_name_check_streams(char state)
{
    int32_t pid = my_pid();
    int32_t rc = 0;
    std::string text = mvu_sql_fmt("SELECT nt_log_stream FROM %s \t\n WHERE nt_state = ?  ORDER BY nt_log_stream",
                           MVU_NAME_TABLE);
    mvu_switch_to_admin();
    rt_statement_t *s = nullptr;
    MVU_DBG(kSql2, "lg_name_list %s", text.c_str());
    s = rt_prepare(0, "lg_name_list", text.c_str(), nullptr, nullptr, -1, nullptr, 0);
    if (MVU_SQL_CHECK("Prepare (lg_name_list)") != 0 || s == nullptr) {
        mvu_switch_back();
        return -1;
    }
    rt_statement_t *c = cursor("lg_name_list_cursor");
    if (c != nullptr) rt_cursor_declare(0, c, "lg_name_list_cursor", s, 0, 0);
    if (c == nullptr || MVU_SQL_CHECK("Declaring (lg_name_list_cursor)") != 0) {
        rc = -1;
    } else {
        bound_text b;
        sqlvar in = text_var(&b, state_text(state).c_str());
        // The descriptor carries the one input marker into the open. It points at in and through
        // it into b, so all three have to stay in scope until the cursor is open.
        sqlda inda;
        memset(&inda, 0, sizeof inda);
        inda.sqld = 1;
        inda.sqlvarp = &in;
        rt_cursor_open(0, c, &inda, nullptr, nullptr, RT_OPEN_USING, 0);
        if (MVU_SQL_CHECK("Opening (lg_name_list_cursor)") != 0) rc = -1;
        int rows = 0;
        while (rc == 0) {
            int32_t value = 0;
            int16_t ind = 0;
            sqlvar out = stage_var(HOST_INT, &value, 4, &ind);
            rt_cursor_fetch_args(c, 1, &out, nullptr, RT_FETCH_NEXT, 0, 0, nullptr, nullptr, 0);
            if (MVU_SQL_CHECK("Fetching (lg_name_list_cursor)") != 0) rc = -1;
            if (rc != 0 || sqlcode() == kNotFound) break;
            rows++;
            msg_write(MSG_STATUS, "Log stream %d has not been staged by stager %d", (int)value, (int)pid);
        }
        if (rc == 0 && rows == 0) msg_write(MSG_STATUS, "All logstreams have been staged by stager %d", (int)pid);
        rt_cursor_close(0, c);
        rt_cursor_free(0, cursor("lg_name_list_cursor"));
    }
    free_stmt("lg_name_list", nullptr);
    mvu_switch_back();
    return rc;
}

/* One position query of a stream: 0 / -1 (the outputs untouched when no
** row comes back). */
static int32_t position_query(const char *name, const char *prep_check, const std::string &text, int32_t *a,
                              int32_t *b)
{
    int32_t rc = 0;
    if (prepare(name, text, prep_check) != 0) return -1;
    int32_t va = 0, vb = 0;
    int16_t ia = 0, ib = 0;
    sqlvar out[2] = {stage_var(HOST_INT, &va, 4, &ia), stage_var(HOST_INT, &vb, 4, &ib)};
    // With a null b the query has a single column and one output is bound; otherwise the two
    // columns go to a and b.
    execute_into(name, out, b != nullptr ? 2 : 1);
    std::string exec = std::string("Execute (") + name + ")";
    if (MVU_SQL_CHECK(exec.c_str()) != 0) rc = -1;
    else if (sqlcode() != kNotFound) {
        // The indicators are tested because MIN over no rows still returns one row, holding NULL.
        // The caller's value is kept in that case, just as when no row comes back.
        if (a != nullptr && ia >= 0) *a = va;
        if (b != nullptr && ib >= 0) *b = vb;
    }
    std::string fr = std::string("FREE (") + name + ")";
    free_stmt(name, fr.c_str());
    return rc;
}

// Fills the stream's positions from the rows this stager holds. With rows at 12:0x4000, 12:0x5018
// and 13:0x18, start_* and min_acp become 12:0x4000, the lowest, and crp becomes 13:0x18, the
// highest. Fields without a matching row keep their old value, so li must be initialised by the
// caller. All four queries run even when one fails, and the result is then -1.
int32_t mvu_name_recovery_pos(int32_t stream, arc_log_info_t *li)
{
    if (li == nullptr) return -1;
    int32_t pid = my_pid();
    int32_t rc = 0;
    mvu_switch_to_admin();
    rc |= position_query("lg_name_recovery_pos", "Prepare (lg_name_recovery_pos)",
                         mvu_sql_fmt("SELECT FIRST 1 nt_log_uid, nt_log_pos FROM %s  WHERE nt_log_stream = %d AND nt_stager = "
                             "%d  ORDER BY nt_log_uid, nt_log_pos ",
                             MVU_NAME_TABLE, (int)stream, (int)pid),
                         &li->start_logid, &li->start_pos);
    MVU_DBG(kStager, "Choosing oldest recovery pos 0x%X:%X for stream %d", (unsigned)li->start_logid,
            (unsigned)li->start_pos, (int)stream);
    rc |= position_query("lg_name_oldest_log", "Prepare (oldest_log)",
                         mvu_sql_fmt("SELECT MIN(nt_log_oldest) FROM %s  WHERE nt_log_stream = %d AND nt_stager = %d ",
                             MVU_NAME_TABLE, (int)stream, (int)pid),
                         &li->li_oldestlog, nullptr);
    MVU_DBG(kStager, "Choosing the oldest logid %d for log stream %d", (int)li->li_oldestlog, (int)stream);
    rc |= position_query("lg_name_recovery_pos_common", "Prepare (lg_name_recovery_pos_common)",
                         mvu_sql_fmt("SELECT FIRST 1 nt_log_uid, nt_log_pos FROM %s  WHERE nt_log_stream = %d AND nt_stager = "
                             "%d  ORDER BY nt_log_uid DESC, nt_log_pos DESC ",
                             MVU_NAME_TABLE, (int)stream, (int)pid),
                         &li->crp.logid, &li->crp.pos);
    MVU_DBG(kStager, "Choosing common recovery pos 0x%X:%X for stream %d", (unsigned)li->crp.logid,
            (unsigned)li->crp.pos, (int)stream);
    rc |= position_query("lg_name_recovery_pos_minacp", "Prepare (lg_name_recovery_pos_minacp)",
                         mvu_sql_fmt("SELECT FIRST 1 nt_log_uid, nt_log_pos FROM %s  WHERE nt_log_stream = %d AND nt_stager = "
                             "%d  ORDER BY nt_log_uid ASC, nt_log_pos ASC ",
                             MVU_NAME_TABLE, (int)stream, (int)pid),
                         &li->min_acp.logid, &li->min_acp.pos);
    MVU_DBG(kStager, "Choosing Min Archive Checkpoint 0x%X:%X for stream %d", (unsigned)li->min_acp.logid,
            (unsigned)li->min_acp.pos, (int)stream);
    mvu_switch_back();
    return rc;
}

/* ---- the process lock ---- */

int32_t mvu_name_lock(int32_t *held)
{
    int32_t dummy = 0;
    if (held == nullptr) held = &dummy;
    *held = 0;
    int32_t pid = my_pid();
    int32_t rc = 0;
    int32_t rc1 = 0;
    if (mvu_admin_begin() != 0) {
        msg_write(MSG_ERROR, "Unable to begin work");
        return -1;
    }
    /* The table and its holder row are made in one transaction: no process
    ** ever sees a lock without its holder. */
    std::string create = mvu_sql_fmt("CREATE TABLE %s (who integer)", kLockTable);
    MVU_DBG(kMvu, "SQL [%s]", create.c_str());
    rt_execute_immediate(create.c_str());
    if (sqlcode() == kTableExists) {
        rc = 0;
    } else if (MVU_SQL_CHECK("Execute (name lock)") != 0) {
        rc = -1;
    } else {
        std::string info = mvu_sql_fmt("INSERT INTO %s(who) VALUES( %d )", kLockTable, (int)pid);
        MVU_DBG(kMvu, "SQL [%s]", info.c_str());
        rt_execute_immediate(info.c_str());
        rc1 = MVU_SQL_CHECK("Execute (name lock info)");
        if (rc1 != 0) rc = -1;
        else *held = 1;
    }
    // A failure to write the holder row rolls the new table back as well. The lock would otherwise
    // stand without an owner, and the other processes would have to wait until it counts as stale.
    if (rc != 0) {
        mvu_admin_rollback();
        *held = 0;
    } else if (mvu_admin_commit() != 0) {
        msg_write(MSG_ERROR, "Unable to commit work");
        rc = -1;
        *held = 0;
    }
    MVU_DBG(kMvu, "%d = mvu_name_lock(%d) pid=%d rc1=%d", (int)rc, (int)*held, (int)pid, (int)rc1);
    return rc;
}

/* The holder's process id; -1 when the table has no row or cannot be
** read; -2 when the table is gone. */
static int32_t lock_holder(void)
{
    std::string text = mvu_sql_fmt("SELECT who FROM %s ", kLockTable);
    rt_prepare(0, "lg_lock_wait_info", text.c_str(), nullptr, nullptr, -1, nullptr, 0);
    // The table may be dropped at any moment, before the PREPARE or between it and the EXECUTE, so
    // this code is tested after both. It is an answer (-2, lock released) and no error message is
    // written for it.
    if (sqlcode() == kNoTable) return -2;
    if (MVU_SQL_CHECK("Prepare (lg_lock_wait_info)") != 0) return -1;
    int32_t who = -1;
    int16_t ind = 0;
    sqlvar out = stage_var(HOST_INT, &who, 4, &ind);
    execute_into("lg_lock_wait_info", &out, 1);
    int32_t code = sqlcode();
    free_stmt("lg_lock_wait_info", nullptr);
    if (code == kNoTable) return -2;
    if (code != 0 || ind < 0) return -1;
    return who;
}

/* Waits while the lock exists and its holder lives. 0 with *gone 0 when
** the lock was released; 0 with *gone 1 when its holder's process is gone
** (*holder its id) or the table stayed without a holder for longer than
** mvu_name_lock_stale_ms (*holder -1); -1 on an SQL failure. */
static int32_t wait_for_lock(int *gone, int32_t *holder)
{
    *gone = 0;
    *holder = -1;
    MVU_DBG(kMvu, "mvu_name_lock_wait()");
    int32_t rc = 0;
    // The catalogue query is prepared once and executed in every round, while the holder is read
    // afresh each time, since the lock may pass from one process to another during the wait.
    mvu_switch_to_admin();
    if (prepare("lg_lock_wait", "SELECT tabid FROM systables WHERE tabname = ? ", "Prepare (lg_lock_wait)") != 0) {
        mvu_switch_back();
        return -1;
    }
    bound_text b;
    sqlvar in = text_var(&b, kLockTable);
    int32_t tabid = 0;
    int16_t ind = 0;
    sqlvar out = stage_var(HOST_INT, &tabid, 4, &ind);
    auto empty_since = std::chrono::steady_clock::now();
    bool empty = false;
    for (int32_t n = 0;; n++) {
        MVU_DBG(kMvu, "mvu_name_lock_wait(WAITING = %d)", (int)n);
        execute_using("lg_lock_wait", &in, 1, &out, 1);
        MVU_DBG(kMvu, "lock_wait( %d %d )", (int)sqlcode(), 100);
        if (sqlcode() == kNotFound) break;
        if (MVU_SQL_CHECK("EXECUTE (lg_lock_wait)") != 0) {
            rc = -1;
            break;
        }
        int32_t who = lock_holder();
        // The table disappeared between the catalogue query and the reading of the holder. That
        // counts as released, the same as not finding it in the catalogue.
        if (who == -2) break;
        if (who > 0) {
            // A readable holder ends a period without one. The stale time must pass in one
            // unbroken stretch: 20 seconds empty, then a holder, then 15 seconds empty do not add
            // up to the 30.
            empty = false;
            if (arc_process_gone((DWORD)who)) {
                *gone = 1;
                *holder = who;
                break;
            }
        } else if (!empty) {
            empty = true;
            empty_since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - empty_since >= std::chrono::milliseconds(mvu_name_lock_stale_ms)) {
            *gone = 1;
            *holder = -1;
            break;
        }
        if (mvu_name_lock_poll_ms > 0) Sleep((DWORD)mvu_name_lock_poll_ms);
    }
    free_stmt("lg_lock_wait", "FREE (lg_lock_wait)");
    MVU_DBG(kMvu, "lock_wait( rc=%d )", (int)rc);
    mvu_switch_back();
    return rc;
}

// Waits until the lock is released or its holder turns out to be gone. Both give 0, so the caller
// cannot tell them apart, and the lock is neither taken nor removed here.
int32_t mvu_name_lock_wait(void)
{
    int gone = 0;
    int32_t holder = -1;
    return wait_for_lock(&gone, &holder);
}

/* Drops the lock of a holder that is gone (holder -1: a lock without a
** holder row), unless another waiter took it over meanwhile: 0 / -1. */
static int32_t take_over(int32_t holder)
{
    if (mvu_admin_begin() != 0) return -1;
    int32_t rc = 0;
    rt_execute_immediate(mvu_sql_fmt("LOCK TABLE %s IN EXCLUSIVE MODE", kLockTable).c_str());
    // Another waiter has already dropped the table. There is nothing left to do, and 0 sends the
    // caller back to its next attempt to create it.
    if (sqlcode() == kNoTable) {
        mvu_admin_rollback();
        return 0;
    }
    if (MVU_SQL_CHECK("LOCK TABLE") != 0) rc = -1;
    // The holder is read again under the exclusive lock, because several waiters can see the same
    // dead process. If one of them has dropped the table and made its own, the id differs and the
    // new lock is left standing.
    if (rc == 0 && lock_holder() == holder) {
        msg_write(MSG_WARNING, "The restore lock of process %d is taken over by process %d", (int)holder,
                  (int)my_pid());
        std::string drop = mvu_sql_fmt("DROP TABLE %s", kLockTable);
        MVU_DBG(kMvu, "SQL [%s]", drop.c_str());
        rt_execute_immediate(drop.c_str());
        if (MVU_SQL_CHECK("Execute (name unlock)") != 0) rc = -1;
    }
    if (rc != 0) mvu_admin_rollback();
    else if (mvu_admin_commit() != 0) rc = -1;
    return rc;
}

// Takes the lock, or waits for the process that has it. After a normal release it returns 0 with
// *held 0 and does not try again: the caller learns that the other process is finished but does
// not own the lock. Only the lock of a gone holder is removed and tried for again. *held has to be
// passed on to mvu_name_unlock.
int32_t mvu_name_lock_or_wait(int32_t *held)
{
    int32_t dummy = 0;
    if (held == nullptr) held = &dummy;
    *held = 0;
    int32_t pid = my_pid();
    int32_t rc = 0;
    for (int takeovers = 0;; takeovers++) {
        rc = mvu_name_lock(held);
        if (rc != 0) {
            msg_write(MSG_ERROR, "Lock acquired failed rc=%d pid=%d", (int)rc, (int)pid);
            break;
        }
        if (*held) {
            MVU_DBG(kMvu, "Lock acquired by %d", (int)pid);
            break;
        }
        int gone = 0;
        int32_t holder = -1;
        rc = wait_for_lock(&gone, &holder);
        if (rc != 0) {
            msg_write(MSG_ERROR, "Lock wait failed rc=%d pid=%d", (int)rc, (int)pid);
            break;
        }
        if (!gone) break;
        // takeovers counts from 0, so ten takeovers are tried (0 to 9) and the eleventh finding of
        // a gone holder ends in failure. This bounds the loop when the table cannot be dropped or
        // new holders keep dying.
        if (takeovers >= kMaxTakeovers) {
            rc = -1;
            msg_write(MSG_ERROR, "Lock acquired failed rc=%d pid=%d", (int)rc, (int)pid);
            break;
        }
        // The result is not needed here: if the drop failed or another process was faster, the
        // next mvu_name_lock finds the table again and the wait starts over.
        take_over(holder);
    }
    MVU_DBG(kMvu, "mvu_name_lock_or_wait( %s lock=%d)", rc == 0 ? "success" : "failure", (int)*held);
    return rc == 0 ? 0 : -1;
}

// Releases the lock by dropping its table. With held 0 it does nothing, so the value from
// mvu_name_lock_or_wait can be passed on unchanged. The holder's id is not compared, which means
// that a wrong non-zero held would drop the lock of another process.
int32_t mvu_name_unlock(int32_t held)
{
    if (held == 0) return 0;
    if (mvu_admin_begin() != 0) {
        msg_write(MSG_ERROR, "Unable to begin work");
        return -1;
    }
    std::string drop = mvu_sql_fmt("DROP TABLE %s", kLockTable);
    // Up to 11 tries, one directly after the other, stopping at the first success. The check below
    // looks at the sqlca of the last try, so failures before a success are not reported.
    for (int attempt = 0; attempt < 11; attempt++) {
        MVU_DBG(kMvu, "SQL [%s]", drop.c_str());
        rt_execute_immediate(drop.c_str());
        if (sqlcode() == 0) break;
    }
    int32_t rc = MVU_SQL_CHECK("Execute (name unlock)") != 0 ? -1 : 0;
    if (mvu_admin_commit() != 0) {
        msg_write(MSG_ERROR, "Unable to commit work");
        rc = -1;
    }
    return rc;
}

// Drops the lock table whoever holds it, since mvu_name_unlock does not look at the holder. A
// missing table is reported as an error and gives -1.
int32_t mvu_name_force_unlock(void) { return mvu_name_unlock(1); }
