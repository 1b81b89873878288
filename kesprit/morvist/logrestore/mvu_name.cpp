/*
** The name interface of the logical-log restore: mvu_restore, one row per
** restored table, read by the record filter and the stagers. Distrusted:
** what the server hands back (a failed FETCH never fills an output, names
** are cut to their column width and trimmed) and the server's answers while
** another process alters the table (-710 is retried a bounded number of
** times).
*/
#include "kesprit/morvist/logrestore/mvu_name.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_esql.h"
#include "platform/win_sync.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/qrv_api.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/types/rt_types.h"

int32_t mvu_name_retries = 50;
int32_t mvu_name_retry_ms = 1000;

namespace {

constexpr uint32_t kSql2 = DBG_SQL | DBG_MEDIUM;
constexpr int32_t kChanged = -710;
constexpr int32_t kNotFound = 100;

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    va_list ap, aq;
    va_start(ap, f);
    va_copy(aq, ap);
    int n = vsnprintf(nullptr, 0, f, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        out.resize((size_t)n + 1);
        vsnprintf(out.data(), out.size(), f, aq);
        out.resize((size_t)n);
    }
    va_end(aq);
    return out;
}

int32_t sqlcode() { return rt_sqlca()->sqlcode; }

sqlvar var(int16_t type, void *p, int32_t len, int16_t *ind)
{
    sqlvar v;
    memset(&v, 0, sizeof v);
    v.sqltype = type;
    v.sqllen = len;
    v.sqlvalue = static_cast<char *>(p);
    v.sqlnull = ind;
    return v;
}

rt_statement_t *stmt(const char *name) { return rt_stmt_locate(0, name, 1); }
rt_statement_t *cursor(const char *name) { return rt_stmt_locate(0, name, 0); }

/* EXECUTE name INTO out: the SQLCODE. */
int32_t execute_into(const char *name, sqlvar *out, int32_t nout)
{
    rt_statement_t *s = stmt(name);
    if (s == nullptr) return sqlcode() != 0 ? sqlcode() : -1;
    sqlda outda;
    memset(&outda, 0, sizeof outda);
    outda.sqld = (int16_t)nout;
    outda.sqlvarp = out;
    return rt_execute(0, s, nullptr, nullptr, nullptr, &outda, nullptr, nullptr, 0);
}

/* A name column as the caller gets it: trimmed, at most 128 characters. */
void put_name(char *out, const char *field)
{
    if (out == nullptr) return;
    char buf[MVU_NAME_SIZE + 1];
    memcpy(buf, field, MVU_NAME_SIZE);
    buf[MVU_NAME_SIZE] = '\0';
    qrv_ld_fixchar(buf, MVU_NAME_SIZE, out);
    out[MVU_NAME_SIZE - 1] = '\0';
}

} // namespace

int32_t mvu_name_count(void)
{
    std::string text = fmt("SELECT count(*) FROM %s%s", mvu_admin_prefix(), MVU_NAME_TABLE);
    int32_t count = 0;
    int32_t result = 0;
    mvu_switch_to_admin();
    MVU_DBG(kSql2, "lg_name_ptnum_count %s", text.c_str());
    rt_prepare(0, "lg_name_ptnum_count", text.c_str(), nullptr, nullptr, -1, nullptr, 0);
    if (MVU_SQL_CHECK("Prepare (lg_name_ptnum_count)") != 0) {
        result = sqlcode() != 0 ? sqlcode() : -1;
        mvu_switch_back();
        return result;
    }
    int16_t ind = 0;
    sqlvar out = var(HOST_INT, &count, 4, &ind);
    execute_into("lg_name_ptnum_count", &out, 1);
    for (int32_t retry = 1; sqlcode() == kChanged && retry <= mvu_name_retries; retry++) {
        rt_cursor_free(0, stmt("lg_name_ptnum_count"));
        if (mvu_name_retry_ms > 0) Sleep((DWORD)mvu_name_retry_ms);
        rt_prepare(0, "lg_name_ptnum_count", text.c_str(), nullptr, nullptr, -1, nullptr, 0);
        if (MVU_SQL_CHECK("Prepare (lg_name_ptnum_count)") != 0) {
            result = sqlcode() != 0 ? sqlcode() : -1;
            mvu_switch_back();
            return result;
        }
        MVU_DBG(kSql2, "lg_name_ptnum_count execute retry: %d", (int)retry);
        execute_into("lg_name_ptnum_count", &out, 1);
    }
    if (sqlcode() < 0) {
        result = sqlcode();
        MVU_SQL_CHECK("Execute (lg_name_ptnum_count)");
    } else {
        result = ind < 0 ? 0 : count;
    }
    rt_cursor_free(0, stmt("lg_name_ptnum_count"));
    MVU_SQL_CHECK("FREE (lg_name_ptnum_count)");
    mvu_switch_back();
    return result;
}

int32_t mvu_name_data_cursor(int mode, int32_t *partnum, int32_t *blob_partnum, char *server, char *database,
                             char *owner, char *table, char *rsc_status, char *rsc_table, int32_t *rsc_rowid,
                             int32_t *max_rsize)
{
    int32_t rc = 0;
    mvu_switch_to_admin();
    if (mode & MVU_NAME_CURSOR_OPEN) {
        std::string text = fmt("SELECT                                                        nt_partnum, nt_blobptnum,   "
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
    if ((mode & MVU_NAME_CURSOR_FETCH) && rc == 0) {
        int32_t pn = 0, bpn = 0, rsize = 0, rowid = 0;
        char names[5][MVU_NAME_SIZE + 1];
        char status[2] = {0, 0};
        int16_t ind[10] = {0};
        memset(names, 0, sizeof names);
        sqlvar out[10] = {
            var(HOST_INT, &pn, 4, &ind[0]),
            var(HOST_INT, &bpn, 4, &ind[1]),
            var(HOST_FIXCHAR, names[0], MVU_NAME_SIZE, &ind[2]),
            var(HOST_FIXCHAR, names[1], MVU_NAME_SIZE, &ind[3]),
            var(HOST_FIXCHAR, names[2], MVU_NAME_SIZE, &ind[4]),
            var(HOST_FIXCHAR, names[3], MVU_NAME_SIZE, &ind[5]),
            var(HOST_INT, &rsize, 4, &ind[6]),
            var(HOST_FIXCHAR, status, 1, &ind[7]),
            var(HOST_FIXCHAR, names[4], MVU_NAME_SIZE, &ind[8]),
            var(HOST_INT, &rowid, 4, &ind[9]),
        };
        rt_statement_t *c = cursor("lg_name_data_cursor");
        if (c != nullptr) rt_cursor_fetch_args(c, 10, out, nullptr, RT_FETCH_NEXT, 0, 0, nullptr, nullptr, 0);
        if (c == nullptr || MVU_SQL_CHECK("Fetching (lg_name_data_cursor)") != 0) {
            rc = -1;
        } else if (sqlcode() == kNotFound) {
            rc = kNotFound;
        } else {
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
