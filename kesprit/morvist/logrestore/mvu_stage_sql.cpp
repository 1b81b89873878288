/*
** The stager's statement calls on the work-database connection. Nothing
** here trusts a name: a statement that was never prepared (or whose
** prepare failed) is answered with -1 rather than executed, and an insert
** cursor that is not open is neither flushed nor closed.
*/
#include "kesprit/morvist/logrestore/mvu_stage_sql.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_put.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/types/rt_types.h"


// Wraps host values and named statements for the stager, so that callers deal in names and never
// hold statement entries. The stage_ value builders fill descriptors that only point at the
// caller's memory; stage_execute and stage_put pass them on to the client library. Insert cursors
// go through open, put, flush and drop, in that order. Outcomes are left in the sqlca, where the
// small readers at the end pick them up.
sqlvar stage_var(int16_t type, void *p, int32_t len, int16_t *ind)
{
    sqlvar v;
    memset(&v, 0, sizeof v);
    v.sqltype = type;
    v.sqllen = len;
    v.sqlvalue = static_cast<char *>(p);
    v.sqlnull = ind;
    return v;
}

sqlvar stage_int(int32_t *p, int16_t *ind) { return stage_var(HOST_INT, p, 4, ind); }

// The length counts the closing NUL, so "C" is passed with length 2. The text must not be null,
// since strlen reads it.
sqlvar stage_text(const char *text)
{
    return stage_var(HOST_STRING, const_cast<char *>(text), (int32_t)strlen(text) + 1, nullptr);
}

// The caller supplies the locator, and the returned value points to it, so both the locator and
// the data must stay in place until the statement has run. A negative length is taken as 0, giving
// an empty value rather than a null one.
sqlvar stage_bytes(loc_t *loc, const uint8_t *data, int32_t length)
{
    memset(loc, 0, sizeof *loc);
    loc->kind = LOC_MEMORY;
    loc->blob_type = SQL_BYTE;
    loc->mem_buffer = reinterpret_cast<char *>(const_cast<uint8_t *>(data));
    loc->mem_size = length > 0 ? length : 0;
    loc->value_size = length > 0 ? length : 0;
    loc->null_ind = 0;
    return stage_var(HOST_LOCATOR, loc, (int32_t)sizeof(loc_t), nullptr);
}

int32_t stage_prepare(const char *name, const std::string &text, const char *check)
{
    MVU_DBG(DBG_SQL | DBG_MEDIUM, "%s %s", name, text.c_str());
    rt_prepare(0, name, text.c_str(), nullptr, nullptr, -1, nullptr, 0);
    return MVU_SQL_CHECK(check) != 0 ? -1 : 0;
}

int32_t stage_execute(const char *name, sqlvar *in, int32_t nin, sqlvar *out, int32_t nout)
{
    rt_statement_t *s = rt_stmt_locate(0, name, 1);
    if (s == nullptr) {
        rt_sqlca_t *ca = rt_sqlca();
        // An error code left by the lookup is kept; only a code of 0 or above is replaced, so that
        // the caller's check sees a failure.
        if (ca->sqlcode >= 0) ca->sqlcode = -1;
        return ca->sqlcode;
    }
    sqlda inda, outda;
    memset(&inda, 0, sizeof inda);
    memset(&outda, 0, sizeof outda);
    inda.sqld = (int16_t)nin;
    inda.sqlvarp = in;
    outda.sqld = (int16_t)nout;
    outda.sqlvarp = out;
    // A side without values is passed as a null descriptor, not as one with a count of 0.
    return rt_execute(0, s, nin > 0 ? &inda : nullptr, nullptr, nullptr, nout > 0 ? &outda : nullptr, nullptr,
                      nullptr, 0);
}

namespace {

/* The cursor's entry when it is open on the current connection. */
rt_statement_t *open_cursor(const char *cursor)
{
    rt_statement_t *c = rt_stmt_locate(0, cursor, 0);
    // Finding an entry is not enough: stage_insert_cursor_open locates one before it declares the
    // cursor, so the open flag decides.
    return c != nullptr && (c->stmt_flags & RT_STMT_OPEN) != 0 ? c : nullptr;
}

/* An sqlca without an error, for the calls that had nothing to do. */
int32_t nothing_done(void)
{
    rt_sqlca_t *ca = rt_sqlca();
    ca->sqlcode = 0;
    // The row count is cleared too, or stage_rows would return the number from an earlier
    // statement.
    ca->sqlerrd[2] = 0;
    return 0;
}

} // namespace

// Both entries must be found before the declare. Only a negative code from the declare prevents
// the open.
int32_t stage_insert_cursor_open(const char *cursor, const char *stmt)
{
    rt_statement_t *prepared = rt_stmt_locate(0, stmt, 1);
    rt_statement_t *c = rt_stmt_locate(0, cursor, 0);
    if (prepared == nullptr || c == nullptr) {
        rt_sqlca_t *ca = rt_sqlca();
        if (ca->sqlcode >= 0) ca->sqlcode = -1;
        return ca->sqlcode;
    }
    rt_cursor_declare(0, c, cursor, prepared, RT_CURSOR_HOLD, 0);
    if (stage_sqlcode() < 0) return stage_sqlcode();
    return rt_cursor_open(0, c, nullptr, nullptr, nullptr, RT_OPEN_PLAIN, 0);
}

int32_t stage_cursor_is_open(const char *cursor) { return open_cursor(cursor) != nullptr ? 1 : 0; }

// The cursor must already be open, because unlike stage_flush this does not look at the open flag;
// stage_cursor_is_open tells the caller.
int32_t stage_put(const char *cursor, sqlvar *in, int32_t nin)
{
    sqlda inda;
    memset(&inda, 0, sizeof inda);
    inda.sqld = (int16_t)nin;
    inda.sqlvarp = in;
    return rt_cursor_put(0, rt_stmt_locate(0, cursor, 0), &inda, nullptr);
}

int32_t stage_flush(const char *cursor)
{
    rt_statement_t *c = open_cursor(cursor);
    if (c == nullptr || rt_put_buffered_rows(c) <= 0) return nothing_done();
    return rt_cursor_flush(0, c);
}

int32_t stage_cursor_drop(const char *cursor)
{
    rt_statement_t *c = open_cursor(cursor);
    if (c == nullptr) return nothing_done();
    int32_t rc = rt_cursor_close(0, c);
    rt_sqlca_t *ca = rt_sqlca();
    // The free below may overwrite the SQLCODE, so the one from the close is saved first and put
    // back if it was negative.
    int32_t saved = ca->sqlcode;
    /* A reply may have freed or moved the entry: it is looked up again. */
    rt_cursor_free(0, rt_stmt_locate(0, cursor, 0));
    if (saved < 0) ca->sqlcode = saved;
    return rc < 0 ? rc : ca->sqlcode;
}

void stage_free(const char *name) { rt_cursor_free(0, rt_stmt_locate(0, name, 1)); }

int32_t stage_sqlcode(void) { return rt_sqlca()->sqlcode; }
// The serial value is in sqlerrd[1] and the row count in sqlerrd[2]; the next statement may
// overwrite both.
int32_t stage_serial(void) { return rt_sqlca()->sqlerrd[1]; }
int32_t stage_rows(void) { return rt_sqlca()->sqlerrd[2]; }
