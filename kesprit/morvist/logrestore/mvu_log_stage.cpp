/*
** The work-database connection of the restore engine and the error lines of
** every SQL statement it sends. The admin connection is a recovery slot on
** dizazevo; its prefix names work tables from any other connection and is
** built once per process. Catalogue texts are read from message files and
** sqlerrm from the server: neither is ever used as a printf format (only
** the first "%s" takes sqlerrm), and the line is bounded by its buffer.
*/
#include "kesprit/morvist/logrestore/mvu_log_stage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/logrestore/mvu_ll_esql.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_esql.h"
#include "sqlclient/core/rt_conncalls.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_prepare.h"

namespace
{

constexpr const char *kWorkDatabase = "dizazevo";
/* "dizazevo@" + a server name of 128 bytes + ":" + NUL. */
constexpr size_t kPrefixSize = 160;

ll_conn_t *g_admin = nullptr;
char g_prefix[kPrefixSize];
bool g_prefix_set = false;

/* Cuts text at its first newline. */
void cut_newline(char *text)
{
    char *nl = strchr(text, '\n');
    if (nl != nullptr) *nl = '\0';
}

/* The text of error number code into out (MVU_SQLERR_LINE_SIZE bytes),
** with arg in place of the catalogue text's first "%s". */
void error_text(int32_t code, const char *arg, char *out)
{
    char text[MVU_SQLERR_TEXT_SIZE];
    int32_t length = 0;
    text[0] = '\0';
    int32_t rc = msg_error_text(code, text, (int32_t)sizeof text, &length);
    mvu_sql_error_line(out, MVU_SQLERR_LINE_SIZE, text, rc, arg);
}

} // namespace

size_t mvu_sql_error_line(char *out, size_t size, const char *text, int32_t rc, const char *arg)
{
    if (out == nullptr || size == 0) return 0;
    if (rc < 0 || text == nullptr) {
        snprintf(out, size, "(rgetlmsg() returned %d)", (int)(rc < 0 ? rc : -1));
        cut_newline(out);
        return strlen(out);
    }
    size_t o = 0;
    bool cut = false;
    bool substituted = false;
    unsigned char excluded = 0; /* the first byte that did not fit */
    /* Appends n bytes of src, stopping at the buffer's end. */
    auto put = [&](const char *src, size_t n) {
        if (cut) return;
        if (o + n >= size) {
            n = size - 1 - o;
            cut = true;
            excluded = (unsigned char)src[n];
        }
        memcpy(out + o, src, n);
        o += n;
    };
    for (const char *p = text; *p != '\0' && !cut; p++) {
        if (!substituted && p[0] == '%' && p[1] == 's') {
            substituted = true;
            if (arg != nullptr) put(arg, strlen(arg));
            else put("%s", 2);
            p++;
            continue;
        }
        put(p, 1);
    }
    /* A cut inside a UTF-8 character drops the character's first bytes
    ** too (at most three of them). */
    for (int back = 0; cut && back < 3 && o > 0 && (excluded & 0xC0) == 0x80; back++)
        excluded = (unsigned char)out[--o];
    out[o] = '\0';
    cut_newline(out);
    return strlen(out);
}

int mvu_sql_check_error(const char *module, int line, const char *step)
{
    const rt_sqlca_t *ca = rt_sqlca();
    int32_t code = ca->sqlcode;
    if (code >= 0) return 0;
    int32_t secondary = ca->sqlerrd[1];
    char sqlerrm[sizeof ca->sqlerrm + 1];
    memcpy(sqlerrm, ca->sqlerrm, sizeof ca->sqlerrm);
    sqlerrm[sizeof ca->sqlerrm] = '\0';

    char line1[MVU_SQLERR_LINE_SIZE];
    error_text(code, sqlerrm, line1);
    msg_set_source(module, line);
    msg_write(MSG_ERROR, "\"%s\" failed", step != nullptr ? step : "");
    msg_set_source(module, line);
    msg_write(MSG_ERROR, "%d: %s", (int)code, line1);
    if (secondary < 0) {
        /* The secondary text is shown unformatted: no sqlerrm in it. */
        char text[MVU_SQLERR_TEXT_SIZE];
        int32_t length = 0;
        text[0] = '\0';
        int32_t rc = msg_error_text(secondary, text, (int32_t)sizeof text, &length);
        char line2[MVU_SQLERR_LINE_SIZE];
        if (rc < 0) snprintf(line2, sizeof line2, "(rgetlmsg() returned %d)", (int)rc);
        else snprintf(line2, sizeof line2, "%s", text);
        cut_newline(line2);
        msg_set_source(module, line);
        msg_write(MSG_ERROR, "%d: %s", (int)secondary, line2);
    }
    return -1;
}

ll_conn_t *mvu_admin_slot(void) { return g_admin; }

int mvu_admin_connect(void)
{
    if (g_admin != nullptr) {
        MVU_DBG(DBG_STAGER | DBG_LOW, "mvu_admin_connect already connected");
        return 0;
    }
    ll_conn_t *slot = nullptr;
    int32_t code = 0;
    if (ll_connection_add(getenv("VIZURURISERVER"), kWorkDatabase, &slot, &code) != 0) {
        msg_write(MSG_ERROR, "Failed to connect to dizazevo (%d)", (int)code);
        return -1;
    }
    g_admin = slot;
    int rc = 0;
    if (getenv("ZEZ_SQEXPLAIN") != nullptr) {
        rt_execute_immediate("set explain on");
        rc |= MVU_SQL_CHECK("set explain");
    }
    rt_execute_immediate("set lock mode to wait 15");
    rc |= MVU_SQL_CHECK("set lock mode to wait");
    return rc;
}

int mvu_admin_set_connection(void)
{
    MVU_SQLClearConnection();
    if (g_admin != nullptr || mvu_admin_connect() == 0) return ll_set_connection(g_admin);
    const char *server = getenv("VIZURURISERVER");
    msg_write(MSG_CRITICAL, "Connection to the database server '%s' has failed (SQLCODE: %d).",
              server != nullptr ? server : "NULL", (int)rt_sqlca()->sqlcode);
    return -1;
}

const char *mvu_admin_prefix(void)
{
    if (g_prefix_set) return g_prefix;
    if (g_admin == nullptr) {
        msg_write(MSG_WARNING, "Admin is not connected");
        mvu_admin_set_connection();
        if (g_admin == nullptr) return "dizazevo:";
    }
    if (g_admin->server[0] != '\0') snprintf(g_prefix, sizeof g_prefix, "dizazevo@%s:", g_admin->server);
    else snprintf(g_prefix, sizeof g_prefix, "dizazevo:");
    g_prefix_set = true;
    return g_prefix;
}

void mvu_admin_prefix_reset(void)
{
    g_prefix_set = false;
    g_prefix[0] = '\0';
}

int mvu_admin_begin(void)
{
    if (mvu_admin_set_connection() != 0) return -1;
    return ll_begin_work(g_admin);
}

int mvu_admin_commit(void)
{
    MVU_SQLClearConnection();
    if (mvu_admin_set_connection() != 0) return -1;
    return ll_commit_work(g_admin);
}

int mvu_admin_rollback(void)
{
    MVU_SQLClearConnection();
    if (g_admin == nullptr) return 0;
    return ll_rollback_work(g_admin);
}

int mvu_admin_disconnect_all(void)
{
    msg_log_close();
    rt_disconnect_current();
    g_admin = nullptr;
    /* The current connection is gone: neither layer may claim it. */
    MVU_SQLClearConnection();
    ll_clear_connection();
    ll_disconnect_all();
    return 0;
}

int mvu_admin_reset(void)
{
    MVU_SQLClearConnection();
    g_admin = nullptr;
    ll_disconnect_all();
    return 0;
}
