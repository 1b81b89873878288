/*
** The table-level restore's insert path: the set-up of each handle's target
** table, its insert cursor described into an SQLDA, the PUT of each row with
** the commits of the span, and the close that gives the target back; the
** statement runner of every SQL part of the engine; the temporary table of
** an external target. Distrusted: what the server describes (counts,
** types, lengths) is checked against the column map and summed in 64 bits
** before any area is sized from it; an index from a caller is checked
** against the SQLDA; no failure of a PUT or COMMIT is left unrecorded, since
** the rows of the open transaction go with it.
*/
#include "kesprit/morvist/tablerestore/mvu_sqlphys.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_dict.h"
#include "kesprit/morvist/tablerestore/mvu_esql.h"
#include "kesprit/morvist/tablerestore/mvu_sblob.h"
#include "kesprit/morvist/tablerestore/mvu_services.h"
#include "kesprit/morvist/tablerestore/mvu_sqlopt.h"
#include "kesprit/morvist/tablerestore/mvu_storage.h"
#include "kesprit/morvist/tablerestore/mvu_tracking.h"
#include "kesprit/morvist/tablerestore/mvu_sqlcache.h"
#include "oslib/nt_security.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/qrv_api.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_describe.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_put.h"
#include "sqlclient/stmt/rt_rowsize.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/types/rt_types.h"

namespace
{

constexpr uint32_t kMvu = DBG_MVU | DBG_LOW;
constexpr uint32_t kMvu2 = DBG_MVU | DBG_MEDIUM;
constexpr uint32_t kSql = DBG_SQL | DBG_LOW;
constexpr uint32_t kSql2 = DBG_SQL | DBG_MEDIUM;
constexpr int32_t kTableExists = -310;
constexpr uint32_t kStmtKind = 1;
constexpr uint32_t kCursorKind = 0;
/* The insert cursor's put buffer: at least the largest 16-bit size, and
** room for a span of rows up to kPutBufferMost where the server takes
** 32-bit sizes (docs/restore-sql.md, "The insert path"). */
constexpr int16_t kPutBuffer = 32767;
constexpr int64_t kPutBufferMost = 256 * 1024;
/* Rows of room beyond the span's: the packer keeps a row's upper bound
** free before it writes a row of varying length. */
constexpr int64_t kPutSpareRows = 8;
/* "EXT_ZEZ_%d" in 129 bytes. */
constexpr size_t kExternalNameSize = 129;
/* "SELECT COUNT(*) FROM %s%s": the admin prefix and a work table. */
constexpr size_t kCountTextSize = 512;

/* Process-wide counter of the external targets' temporary tables. */
int32_t g_external_counter = 0;

const char *or_empty(const char *s) { return s != nullptr ? s : ""; }

/* The type word's low byte: the SQL type without its flags. */
int32_t low_type(int32_t type) { return type & 0xFF; }

/* A column of SQL type 40 or 41 with extended type BLOB (10) or CLOB (11). */
bool is_smart_blob(const mvu_column_t *c)
{
    int32_t t = low_type(c->type);
    return (t == 40 || t == 41) && (c->xtype == 10 || c->xtype == 11);
}

/* 1 when a mapped target column is a smart large object. */
bool maps_smart_blob(const mvu_handle_t *h)
{
    if (h->ah_dsttab == nullptr || h->ah_colmap == nullptr) return false;
    for (int32_t i = 0; i < h->ah_colmapsize; i++) {
        mvu_column_t *c = nullptr;
        if (MVU_GetColumnByNumber(h->ah_dsttab, (int32_t)h->ah_colmap[i].dst_colno, &c) == 0 && c != nullptr &&
            is_smart_blob(c))
            return true;
    }
    return false;
}

bool is_external(const mvu_table_t *t) { return t != nullptr && (t->kind & MVU_TAB_EXTERNAL) != 0; }

/* The handle's error code after a failed statement: its SQLCODE, or -1. */
int32_t failure_code(void)
{
    int32_t code = rt_sqlca()->sqlcode;
    return code < 0 ? code : -1;
}

/* An upper bound of the bytes one row of the handle's insert takes in the
** put buffer: the stored size of each mapped target column (a type that
** carries its own length counts its declared length, at least 256). Known
** before the insert is described, from the command file's columns. */
int64_t insert_row_bound(const mvu_handle_t *h)
{
    int64_t bound = 0;
    if (h->ah_dsttab == nullptr || h->ah_colmap == nullptr) return 0;
    for (int32_t i = 0; i < h->ah_colmapsize; i++) {
        mvu_column_t *c = nullptr;
        if (MVU_GetColumnByNumber(h->ah_dsttab, (int32_t)h->ah_colmap[i].dst_colno, &c) != 0 || c == nullptr)
            continue;
        /* the tracking columns are integers */
        int32_t stored = c->type < 0 ? 4 : rt_stored_length(c->type, (uint16_t)c->length);
        if (stored <= 0) stored = (uint16_t)c->length > 256 ? (uint16_t)c->length : 256;
        bound += stored;
    }
    return bound;
}

/* The 32-bit put-buffer size for the handle's insert cursor: room for the
** span's rows on a logged database (each commit then sends one batch), the
** most otherwise; 0 when the 16-bit size holds that much already. */
int32_t put_buffer_for(const mvu_handle_t *h)
{
    int64_t row = insert_row_bound(h);
    const mvu_conn_t *c = h->ah_conn;
    bool spans = c != nullptr && (c->logmode & MVU_LOG_LOGGED) != 0 && c->span > 0;
    int64_t want = spans && row > 0 ? ((int64_t)c->span + kPutSpareRows) * row : kPutBufferMost;
    if (want > kPutBufferMost) want = kPutBufferMost;
    return want > kPutBuffer ? (int32_t)want : 0;
}

/* The statement or cursor of name on the current connection, or null. */
rt_statement_t *locate(const char *name, uint32_t kind) { return rt_stmt_locate(0, name, (int32_t)kind); }

/* Removes the tracking columns the set-up added; the error line names
** them. */
int unalter(mvu_table_t *t)
{
    if (MVU_SQLUnAlterTable(t) == 0) return 0;
    msg_write(MSG_ERROR, "Failed to remove columns(%s,%s) from table %s.%s", mvu_zez_partnum_colname(),
              mvu_zez_rowid_colname(), or_empty(t->database), or_empty(t->name));
    return -1;
}

/* EXECUTE IMMEDIATE with the tolerated code of MVU_SQLExecute. */
int run_text(const char *text, int32_t *code)
{
    int32_t tolerated = code != nullptr ? *code : 0;
    MVU_DBG(kMvu, "Statement [%s] ", text);
    rt_execute_immediate(text);
    int32_t got = rt_sqlca()->sqlcode;
    if (code != nullptr) *code = got;
    if (got != tolerated && MVU_SQL_CHECK("EXECUTE IMMEDIATE") != 0) {
        MVU_DBG(kMvu, "MVU_SQLExecute(%d) FUNCFAIL", (int)got);
        return -1;
    }
    return 0;
}

/* "SELECT COUNT(*) FROM <prefix><table>" prepared as name and executed into
** a double: 0 with *count, or -1 (reported). */
int work_table_count(const char *table, const char *name, double *count)
{
    char text[kCountTextSize];
    const char *prefix = mvu_admin_prefix();
    if ((size_t)snprintf(text, sizeof text, "SELECT COUNT(*) FROM %s%s", prefix, table) >= sizeof text) {
        msg_write(MSG_ERROR, "Invalid name [%s] for an SQL statement", prefix);
        return -1;
    }
    MVU_DBG(kSql2, "SQL %s", text);
    rt_statement_t *stmt = rt_prepare(0, name, text, nullptr, nullptr, -1, nullptr, 0);
    if (stmt == nullptr || MVU_SQL_CHECK("PREPARE") != 0) return -1;
    double value = 0;
    int16_t ind = 0;
    sqlvar var{};
    var.sqltype = HOST_DOUBLE;
    var.sqllen = (int32_t)sizeof value;
    var.sqlvalue = (char *)&value;
    var.sqlnull = &ind;
    sqlda out{};
    out.sqld = 1;
    out.sqlvarp = &var;
    out.sqldalloc = 1;
    rt_execute(0, stmt, nullptr, nullptr, nullptr, &out, nullptr, nullptr, 0);
    int rc = MVU_SQL_CHECK("SELECT");
    rt_cursor_free(0, stmt);
    if (MVU_SQL_CHECK("FREE") != 0) rc = -1;
    if (rc != 0) return -1;
    *count = ind < 0 ? 0 : value;
    return 0;
}

} // namespace

void mvu_sql_blank_dollars(char *text)
{
    if (text == nullptr) return;
    for (char *p = text; (p = strchr(p, '$')) != nullptr; p++) *p = ' ';
}

int MVU_SQLExecute(char *text, int blank, int32_t *code)
{
    if (text == nullptr) return -1;
    if (blank == 1) mvu_sql_blank_dollars(text);
    return run_text(text, code);
}

int MVU_SQLRunImmediate(const char *text, int32_t *code)
{
    if (text == nullptr) return -1;
    return run_text(text, code);
}

int MVU_SQLSetupPhys(mvu_handle_t *handle, int keep_unique)
{
    MVU_DBG(kMvu, "MVU_SQLSetupPhys( )");
    if (handle == nullptr) return -1;
    mvu_table_t *t = handle->ah_dsttab;
    bool copy = (handle->ah_flags & MVU_AH_COMPRESS_COPY) != 0;
    if (t == nullptr) {
        msg_write(MSG_ERROR, "No target table for handle %d", (int)handle->ah_number);
        mvu_set_error(handle, -1, __LINE__);
        MVU_DBG(kMvu, "MVU_SQLSetupPhys() FUNCFAIL");
        return -1;
    }
    if (MVU_SQLSetConnection(handle) != 0) {
        if (t->server != nullptr && t->server[0] != '\0')
            msg_write(MSG_ERROR, "Unable to make a connection for %s@%s:%s", or_empty(t->database), t->server,
                      or_empty(t->name));
        else
            msg_write(MSG_ERROR, "Unable to make a connection for %s:%s", or_empty(t->database), or_empty(t->name));
        mvu_set_error(handle, -1, __LINE__);
        goto fail;
    }
    {
        /* In an ANSI database tables are per owner: another owner's table of
        ** the same name is not the target. */
        mvu_conn_t *c = handle->ah_conn;
        bool by_owner = c != nullptr && (c->logmode & MVU_LOG_ANSI) != 0 && t->owner != nullptr && t->owner[0] != '\0';
        int count = MVU_Table_Exists(by_owner ? 1 : 0, t->owner, t->name);
        if (count < 1) {
            int32_t code = kTableExists;
            if (MVU_SQLExecute(t->create_text, 1, &code) != 0) {
                mvu_set_error(handle, code < 0 ? code : -1, __LINE__);
                goto fail;
            }
            /* "Exists" after the owner found none: made meanwhile by
            ** another process (found now), or the name is held by another
            ** owner's table, which must not take this target's rows. */
            if (code == kTableExists && by_owner && MVU_Table_Exists(1, t->owner, t->name) < 1) {
                msg_write(MSG_ERROR, "Target table [%s] exists for another owner", or_empty(t->name));
                mvu_set_error(handle, kTableExists, __LINE__);
                goto fail;
            }
        } else if (!copy) {
            t->attributes |= MVU_ATTR_EXISTED;
            msg_write(MSG_STATUS, "Target table [%s] already created", or_empty(t->name));
            /* A run started over (-d) first takes out what an earlier
            ** logical restore left in the target. */
            if ((arc_flags & ARC_F_CLEANUP) && !is_external(t) && MVU_SQLForgetEarlierRestore(handle) != 0) {
                mvu_set_error(handle, -1, __LINE__);
                goto fail;
            }
        }
    }
    if (!is_external(t)) {
        if (t->attributes & MVU_ATTR_TRACK_NEEDED) {
            if (MVU_SQLBegin(handle) != 0 || MVU_SQLAlterTable(handle) != 0 || MVU_SQLCommit(handle, 0, 1) != 0) {
                mvu_set_error(handle, -1, __LINE__);
                MVU_SQLCommit(handle, 0, 1);
                goto fail;
            }
        }
        if (keep_unique == 0) {
            if (MVU_SQLBegin(handle) != 0 || MVU_SQLDisableUniqueObjects(handle) != 0 ||
                MVU_SQLCommit(handle, 0, 1) != 0) {
                msg_write(MSG_WARNING, "Failed to drop unique index/constraints");
                MVU_SQLRollback(handle);
            }
        }
    }
    /* The target's own set-up ends committed, before the smart-blob
    ** set-up moves to the admin connection. A CREATE left in the
    ** transaction that the connection switch opened (an external target's
    ** temporary table, a target kept without the unique-object step) would
    ** hold the target database's writer while the admin connection, in the
    ** same database when the targets are the work database's, waits to
    ** drop its lock table: the run would stall on itself. */
    if (handle->ah_conn != nullptr && handle->ah_conn->intrans && MVU_SQLCommit(handle, 0, 1) != 0) {
        mvu_set_error(handle, -1, __LINE__);
        goto fail;
    }
    if (maps_smart_blob(handle) && mvu_sblob_setup_table(handle) != 0) {
        msg_write(MSG_ERROR, "Unable to setup for smart blob column restores [%s:%s]", or_empty(t->database),
                  or_empty(t->name));
        mvu_set_error(handle, -1, __LINE__);
        goto fail;
    }
    MVU_DBG(kMvu, "MVU_SQLSetupPhys() FUNCSUCC");
    return 0;

fail:
    MVU_DBG(kMvu, "MVU_SQLSetupPhys() FUNCFAIL");
    if (t->attributes & MVU_ATTR_TRACK_ADDED) unalter(t);
    return -1;
}

int MVU_SQLOpen(mvu_handle_t *handle)
{
    MVU_DBG(kMvu, "MVU_SQLOpen(%p)", (void *)handle);
    rt_statement_t *stmt = nullptr, *cur = nullptr;
    sqlda *described = nullptr;
    if (handle == nullptr || handle->ah_insert == nullptr) goto fail;
    if (MVU_SQLSetConnection(handle) != 0) goto fail;
    MVU_DBG(kMvu, "Preparing Insert Statement [%s] ", handle->ah_insert);
    {
        /* The put buffer is sized as the statement is described. Rows go
        ** to the server a buffer at a time, each batch one exchange that
        ** waits for the server's answer; unless the user chose a size
        ** (FET_BUF_SIZE or BIG_FET_BUF_SIZE), the insert cursor gets the
        ** largest a 16-bit setting holds rather than the runtime's 4,096
        ** bytes, and on a server that takes 32-bit sizes room for a span
        ** of rows, so that a span's rows go in one batch, with its commit
        ** (docs/restore-sql.md). */
        bool chosen = sqli_fetch_env_size("FET_BUF_SIZE", SQLI_ENV_FET_BUF_SIZE) > 0 ||
                      sqli_fetch_env_size("BIG_FET_BUF_SIZE", SQLI_ENV_BIG_FET_BUF_SIZE) > 0;
        MvuFetchBuffer fb(chosen ? 0 : kPutBuffer, chosen ? 0 : put_buffer_for(handle));
        stmt = rt_prepare(0, handle->ah_stmtname, handle->ah_insert, nullptr, nullptr, -1, nullptr, 0);
    }
    if (MVU_SQL_CHECK("PREPARE") != 0 || stmt == nullptr) goto fail;
    rt_describe(0, stmt, &described, nullptr);
    if (MVU_SQL_CHECK("DESCRIBE") != 0 || described == nullptr) {
        free(described);
        goto fail;
    }
    free(handle->ah_sqlda);
    handle->ah_sqlda = described;
    cur = locate(handle->ah_cursorname, kCursorKind);
    if (cur == nullptr) {
        MVU_SQL_CHECK("DECLARE");
        goto fail;
    }
    /* A hold cursor: rows are PUT across the commits of the span without a
    ** new OPEN. */
    rt_cursor_declare(0, cur, handle->ah_cursorname, stmt, RT_CURSOR_HOLD, 0);
    if (MVU_SQL_CHECK("DECLARE") != 0) goto fail;
    rt_cursor_open(0, cur, nullptr, nullptr, nullptr, RT_OPEN_PLAIN, 0);
    if (MVU_SQL_CHECK("OPEN CURSOR") != 0) goto fail;
    if (MVU_SQLSetupCache(handle) != 0) goto fail;
    if (MVU_SQLCommit(handle, 0, 1) != 0) goto fail;
    MVU_DBG(kMvu, "MVU_SQLOpen() FUNCSUCC");
    return 0;

fail:
    MVU_DBG(kMvu, "MVU_SQLOpen() FUNCFAIL");
    return -1;
}

int MVU_SQLNext(mvu_handle_t *handle)
{
    if (handle == nullptr) return -1;
    int32_t code = 0;
    rt_statement_t *cur = nullptr;
    if (MVU_SQLSetConnection(handle) != 0) {
        code = -1;
        goto fail;
    }
    cur = locate(handle->ah_cursorname, kCursorKind);
    if (cur == nullptr) {
        code = failure_code();
        MVU_SQL_CHECK("PUT CURSOR");
        goto fail;
    }
    rt_cursor_put(0, cur, handle->ah_sqlda, nullptr);
    if (rt_sqlca()->sqlcode < 0) {
        code = rt_sqlca()->sqlcode;
        MVU_SQL_CHECK("PUT CURSOR");
        goto fail;
    }
    handle->ah_rows_put += 1;
    handle->ah_conn->rows_since_commit += 1;
    if (MVU_SQLCommit(handle, 1, 0) != 0) {
        code = failure_code();
        goto fail;
    }
    return 0;

fail:
    /* The open transaction is gone with the failed row: every handle that
    ** had rows in it is marked, and so is this one whatever the error. */
    if (handle->ah_conn != nullptr && MVU_SQLCurrentConnection() == handle->ah_conn) MVU_SQLRollback(handle);
    mvu_set_error(handle, code, __LINE__);
    MVU_DBG(kMvu, "MVU_SQLNext() FUNCFAIL");
    return -1;
}

int MVU_SQLClose(mvu_handle_t *handle)
{
    MVU_DBG(kMvu, "MVU_SQLClose(%p)", (void *)handle);
    bool switched = false;
    if (handle == nullptr) return -1;
    mvu_table_t *t = handle->ah_dsttab;
    bool copy = (handle->ah_flags & MVU_AH_COMPRESS_COPY) != 0;
    bool logical = (arc_flags & ARC_F_LOGICAL) != 0;
    if (MVU_SQLSetConnection(handle) != 0) goto fail;
    if (mvu_has_sblob_columns(handle) == 0 || (handle->ah_cursorname[0] != '\0' && handle->ah_stmtname[0] != '\0')) {
        rt_statement_t *cur = locate(handle->ah_cursorname, kCursorKind);
        rt_cursor_flush(0, cur);
        if (MVU_SQL_CHECK("FLUSH CURSOR for blobs") != 0) goto fail;
        if (MVU_SQLCommit(handle, 0, 1) != 0) goto fail;
        cur = locate(handle->ah_cursorname, kCursorKind);
        rt_cursor_close(0, cur);
        if (MVU_SQL_CHECK("CLOSE CURSOR") != 0) goto fail;
        cur = locate(handle->ah_cursorname, kCursorKind);
        rt_cursor_free(0, cur);
        if (MVU_SQL_CHECK("FREE CURSOR") != 0) goto fail;
        rt_statement_t *stmt = locate(handle->ah_stmtname, kStmtKind);
        rt_cursor_free(0, stmt);
        if (MVU_SQL_CHECK("FREE STATEMENT") != 0) goto fail;
    } else if (MVU_SQLCommit(handle, 0, 1) != 0) {
        goto fail;
    }
    if (!logical && t != nullptr && (t->attributes & MVU_ATTR_TRACK_ADDED) && maps_smart_blob(handle) &&
        unalter(t) != 0)
        goto fail;
    if (!logical && !copy && t != nullptr && !is_external(t) && MVU_SQLEnableUniqueObjects(handle) != 0) goto fail;
    free(handle->ah_sqlda);
    handle->ah_sqlda = nullptr;
    {
        switched = true;
        if (mvu_switch_to_admin() != 0) goto fail;
        double requests = 0, tuples = 0;
        if (work_table_count("mvu_request", "req_count", &requests) != 0) goto fail;
        if (requests > 0) MVU_DBG(kSql, "%g request(s) remaining in cache", requests);
        if (work_table_count("mvu_tuple", "tuple_count", &tuples) != 0) goto fail;
        if (tuples > 0) MVU_DBG(kSql, "%g tuple(s) remaining in cache", tuples);
        switched = false;
        if (mvu_switch_back() != 0) goto fail;
    }
    if (MVU_SQLDropConnection(handle) != 0) goto fail;
    MVU_DBG(kMvu, "MVU_SQLClose() FUNCSUCC");
    return 0;

fail:
    if (switched) mvu_switch_back();
    MVU_SQLRollback(handle);
    MVU_DBG(kMvu, "MVU_SQLClose() FUNCFAIL");
    return -1;
}

int MVU_SQLCreateExternal(mvu_handle_t *handle)
{
    if (handle == nullptr || handle->ah_dsttab == nullptr) return -1;
    mvu_table_t *t = handle->ah_dsttab;
    nt_pwent_t *pw = nt_getpwuid(nt_geteuid());
    if (pw != nullptr && pw->pw_name != nullptr) {
        char *owner = strdup(pw->pw_name);
        if (owner == nullptr) {
            msg_write(MSG_ERROR, "Out of memory");
            return -1;
        }
        free(t->owner);
        t->owner = owner;
    }
    char name[kExternalNameSize];
    snprintf(name, sizeof name, "EXT_ZEZ_%d", (int)++g_external_counter);
    char *table = strdup(name);
    if (table == nullptr) {
        msg_write(MSG_ERROR, "Out of memory");
        return -1;
    }
    free(t->name);
    t->name = table;
    const char *columns = or_empty(t->column_list_text);
    const char *clause = or_empty(MVU_Temp_Storage_Clause(nullptr));
    static const char kShape[] = "CREATE TEMP TABLE %s %s WITH NO LOG %s ";
    size_t size = sizeof kShape + strlen(name) + strlen(columns) + strlen(clause);
    char *text = (char *)malloc(size);
    if (text == nullptr) {
        msg_write(MSG_ERROR, "Out of memory");
        return -1;
    }
    snprintf(text, size, kShape, name, columns, clause);
    mvu_sql_blank_dollars(text);
    free(t->create_text);
    t->create_text = text;
    MVU_DBG(kMvu, "New external TABLE stmt [%s]", text);
    return 0;
}

int MVU_SQLConvertSQLDA(mvu_handle_t *handle)
{
    if (handle == nullptr || handle->ah_sqlda == nullptr) return -1;
    sqlda *d = handle->ah_sqlda;
    /* The SQLDA is indexed by map entry: a described count that is not the
    ** map's would reach past one or the other. */
    if (d->sqld != handle->ah_colmapsize || d->sqld < 0 || d->sqlvarp == nullptr) {
        msg_write(MSG_ERROR, "ah_colmapsize %d != sqld %d", (int)handle->ah_colmapsize, (int)d->sqld);
        return -1;
    }
    for (int32_t i = 0; i < handle->ah_colmapsize; i++) {
        const mvu_colmap_t &m = handle->ah_colmap[i];
        mvu_column_t *src = nullptr, *dst = nullptr;
        if (MVU_GetColumnByNumber(handle->ah_srctab, (int32_t)m.src_colno, &src) != 0 || src == nullptr ||
            MVU_GetColumnByNumber(handle->ah_dsttab, (int32_t)m.dst_colno, &dst) != 0 || dst == nullptr)
            return -1;
        sqlvar &v = d->sqlvarp[i];
        MVU_DBG(kMvu2, "i = %3d: source col %3d, type 0x%02x, len 0x%04x", (int)i, (int)src->number,
                (unsigned)(uint16_t)src->type, (unsigned)(uint16_t)src->length);
        MVU_DBG(kMvu2, "i = %3d: target col %3d, type 0x%02x, len 0x%04x", (int)i, (int)dst->number,
                (unsigned)(uint16_t)dst->type, (unsigned)(uint16_t)dst->length);
        MVU_DBG(kMvu2, "i = %3d: sqldap col %3d, type 0x%02x, len 0x%04x", (int)i, (int)i,
                (unsigned)(uint16_t)v.sqltype, (unsigned)v.sqllen);
        if (low_type(src->type) != low_type(dst->type) || src->length != dst->length) {
            /* Sent in the source's form: the server converts on insert. */
            v.sqltype = src->type;
            v.sqllen = (uint16_t)src->length;
        }
    }
    return 0;
}

int MVU_SQLSetupSQLDA(mvu_handle_t *handle)
{
    if (MVU_SQLConvertSQLDA(handle) != 0) return -1;
    sqlda *d = handle->ah_sqlda;
    int32_t n = d->sqld;
    int64_t total = 0;
    for (int32_t i = 0; i < n; i++) {
        sqlvar &v = d->sqlvarp[i];
        /* A size is the length and its terminator at most: the largest
        ** length would not have one. */
        if (v.sqllen < 0 || v.sqllen == INT32_MAX) {
            msg_write(MSG_ERROR, "Column \"%s\": bad length %d", or_empty(v.sqlname), (int)v.sqllen);
            return -1;
        }
        int32_t offset = mvu_sqlda_align((int32_t)total, v.sqltype);
        int32_t size = qrv_sql_type_mem_size(v.sqltype, v.sqllen);
        if (offset < total || size < 0 || (int64_t)offset + size > INT32_MAX) {
            msg_write(MSG_ERROR, "SQLDA column data above %d bytes", (int)INT32_MAX);
            return -1;
        }
        MVU_DBG(kMvu, "Column \"%s\" (%s): pos %d len %d", or_empty(v.sqlname), qrv_sql_type_name(v.sqltype),
                (int)offset, (int)size);
        total = (int64_t)offset + size;
    }
    MVU_DBG(kMvu, "Allocating %d bytes for SQLDA column data", (int)total);
    free(handle->ah_coldata);
    handle->ah_coldata = nullptr;
    free(handle->ah_indicators);
    handle->ah_indicators = nullptr;
    char *data = (char *)calloc(1, total > 0 ? (size_t)total : 1);
    if (data == nullptr) {
        msg_write(MSG_ERROR, "Out of memory");
        return -1;
    }
    handle->ah_coldata = data;
    char *end = data + total;
    MVU_DBG(kMvu, "SQLDA column data @ %p - %p", (void *)data, (void *)end);
    int32_t offset = 0;
    for (int32_t i = 0; i < n; i++) {
        sqlvar &v = d->sqlvarp[i];
        offset = mvu_sqlda_align(offset, v.sqltype);
        int32_t size = qrv_sql_type_mem_size(v.sqltype, v.sqllen);
        char *p = data + offset;
        MVU_DBG(kMvu, "Column \"%s\" (%s) data @ %p - %p", or_empty(v.sqlname), qrv_sql_type_name(v.sqltype),
                (void *)p, (void *)(p + size));
        if (offset < 0 || size < 0 || (int64_t)offset + size > total) {
            /* Refused rather than written outside the area. */
            msg_write(MSG_ERROR, "Bad address for \"%s\" @ %p", or_empty(v.sqlname), (void *)p);
            return -1;
        }
        v.sqlvalue = p;
        offset += size;
    }
    MVU_DBG(kMvu, "Allocating %d bytes for SQLDA indicators", (int)(2 * n));
    int16_t *ind = (int16_t *)calloc(n > 0 ? (size_t)n : 1, sizeof(int16_t));
    if (ind == nullptr) {
        msg_write(MSG_ERROR, "Out of memory");
        return -1;
    }
    handle->ah_indicators = ind;
    MVU_DBG(kMvu, "SQLDA indicator data @ %p - %p", (void *)ind, (void *)(ind + n));
    for (int32_t i = 0; i < n; i++) {
        d->sqlvarp[i].sqlnull = &ind[i];
        MVU_DBG(kMvu, "Column \"%s\" (%s) indicator @ %p", or_empty(d->sqlvarp[i].sqlname),
                qrv_sql_type_name(d->sqlvarp[i].sqltype), (void *)&ind[i]);
    }
    return 0;
}

int MVU_SQLValidateColumnInSQLDA(mvu_handle_t *handle, int i, const char *name, int type, int length)
{
    MVU_DBG(kMvu, "MVU_SQLValidateColumnInSQLDA(%p, %d, %s, %d, %d)", (void *)handle, i, or_empty(name), type,
            length);
    if (handle == nullptr || handle->ah_sqlda == nullptr || handle->ah_sqlda->sqlvarp == nullptr) return -1;
    const sqlda *d = handle->ah_sqlda;
    if (i < 0 || i >= d->sqld) {
        msg_write(MSG_ERROR, "i %d >= sqld %d", i, (int)d->sqld);
        return -1;
    }
    if (d->sqld != handle->ah_colmapsize) {
        msg_write(MSG_ERROR, "ah_colmapsize %d != sqld %d", (int)handle->ah_colmapsize, (int)d->sqld);
        return -1;
    }
    /* The tracking columns. */
    if ((type == -1 || type == -2) && length == 4) return 0;
    const sqlvar &v = d->sqlvarp[i];
    int32_t t = low_type(type);
    if (t != low_type(v.sqltype)) {
        msg_write(MSG_ERROR, "Column \"%s\": type %d != sqltype %d", or_empty(name), type, (int)v.sqltype);
        return -1;
    }
    bool general = true;
    switch (t) {
    case 0:
    case 15:
        /* A multibyte locale widens the described length. */
        if (length > 0 && v.sqllen % length == 0) general = false;
        break;
    case 5:
    case 8:
    case 10:
    case 14: {
        auto bytes = [](int32_t len) { return (((len >> 8) & 0xFF) + (len & 1) + 3) / 2; };
        if (bytes(length) != bytes(v.sqllen))
            MVU_DBG(kMvu, "Column \"%s\": len %d != sqllen %d", or_empty(name), length, (int)v.sqllen);
        general = false;
        break;
    }
    case 17:
    case 18:
        if (length != v.sqllen)
            MVU_DBG(kMvu, "Column \"%s\": len %d != sqllen %d", or_empty(name), length, (int)v.sqllen);
        general = false;
        break;
    default:
        break;
    }
    if (general) {
        bool ok = length == v.sqllen;
        if ((t == 13 || t == 16) && (length & 0xFF) != 0 && v.sqllen % (length & 0xFF) == 0) ok = true;
        if (!ok) {
            msg_write(MSG_ERROR, "Column \"%s\": len %d != sqllen %d", or_empty(name), length, (int)v.sqllen);
            return -1;
        }
    }
    if (strcmp(or_empty(name), or_empty(v.sqlname)) != 0) {
        msg_write(MSG_ERROR, "Column \"%s\": name \"%s\" != sqlname \"%s\"", or_empty(name), or_empty(name),
                  or_empty(v.sqlname));
        return -1;
    }
    return 0;
}

