/*
** The recovery-connection table of the logical-log restore. Each slot is a
** named connection opened with concurrent transactions allowed, so that
** every slot may keep a transaction open while the engine moves between
** them. Names come from the name interface and the environment: a server or
** database that is not a plain identifier, or a database too long for its
** field, is refused before a CONNECT text is built from it. One current
** connection is claimed at a time: taking a slot forgets the pooled one of
** the table restore, and a failed CONNECT or SET CONNECTION leaves none.
** Also the applier's closing lines: the rows each command's target took.
*/
#include "kesprit/morvist/logrestore/mvu_ll_esql.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/logrestore/mvu_log_apply.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_dict.h"
#include "kesprit/morvist/tablerestore/mvu_esql.h"
#include "kesprit/morvist/tablerestore/mvu_sqlname.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_disconnect.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/rt_txn.h"

namespace
{

constexpr uint32_t kDbg = DBG_LOWLEVEL | DBG_LOW;
constexpr int32_t kInTransaction = -535;
constexpr int32_t kNoSuchConnection = -1803;
constexpr int32_t kNothingConnected = -1807;
constexpr int32_t kNoLogging = -256;
constexpr int32_t kNotInTransaction = -255;

ll_conn_t g_slots[LL_MAX_CONNECTIONS];
int g_used = 0;
ll_conn_t *g_current = nullptr;

/* Copies a name known to fit its field. */
void copy_name(char *dst, const char *src)
{
    size_t n = src != nullptr ? strlen(src) : 0;
    if (n >= LL_NAME_SIZE) n = LL_NAME_SIZE - 1;
    if (n > 0) memcpy(dst, src, n);
    dst[n] = '\0';
}

bool slot_matches(const ll_conn_t *s, const char *server, const char *database)
{
    if (strncasecmp(s->database, database, LL_NAME_SIZE - 1) != 0) return false;
    if (server == nullptr || s->server[0] == '\0') return true;
    return strncasecmp(s->server, server, LL_NAME_SIZE - 1) == 0;
}

/* Claims slot as the one current connection of the process. */
void make_current(ll_conn_t *slot)
{
    g_current = slot;
    MVU_SQLClearConnection();
}

/* The options every new slot gets; their outcomes are reported only. */
void set_options(void)
{
    if (getenv("ZEZ_SQEXPLAIN") != nullptr) {
        rt_execute_immediate("set explain on");
        MVU_SQL_CHECK("set explain");
    }
    rt_execute_immediate("set lock mode to wait 15");
    MVU_SQL_CHECK("set lock mode to wait");
    rt_execute_immediate("SET ISOLATION TO DIRTY READ");
    if (rt_sqlca()->sqlcode != kNoLogging) MVU_SQL_CHECK("SET ISOLATION TO DIRTY READ");
}

} // namespace

int ll_connection_count(void) { return g_used; }

int16_t ll_defer_replies(int16_t on)
{
    int16_t *defer = rt_optmsg_defer_address();
    int16_t was = *defer;
    *defer = on != 0 ? 1 : 0;
    return was;
}

int ll_slot_number(const ll_conn_t *slot)
{
    if (slot < g_slots || slot >= g_slots + LL_MAX_CONNECTIONS) return -1;
    return (int)(slot - g_slots);
}

int ll_connection_add(const char *server, const char *database, ll_conn_t **slot, int32_t *code)
{
    MVU_DBG(kDbg, "ll_connection_add( %s, %s ) ", server != nullptr ? server : "Default",
            database != nullptr ? database : "");
    *code = 0;
    *slot = nullptr;
    ll_conn_t *s = nullptr;
    char target[2 * LL_NAME_SIZE + 2];

    /* Both names go into the CONNECT target: plain identifiers only, and a
    ** database that fits its field whole (a cut name could share a slot). */
    if (server != nullptr && !mvu_sql_plain(server)) {
        msg_write(MSG_ERROR, "Invalid name [%.*s] for an SQL statement", 256, server);
        *code = -1;
        goto done;
    }
    if (database == nullptr || !mvu_sql_plain(database)) {
        msg_write(MSG_ERROR, "Invalid name [%.*s] for an SQL statement", 256,
                  database != nullptr ? database : "(null)");
        *code = -1;
        goto done;
    }

    for (int i = 0; i < g_used; i++) {
        if (!slot_matches(&g_slots[i], server, database)) continue;
        /* A shared slot that cannot be made current is no success. */
        if (ll_set_connection(&g_slots[i]) != 0) {
            *code = -1;
            goto done;
        }
        *slot = &g_slots[i];
        MVU_DBG(kDbg, "ll_connection_add( %s ) shared %d", database, i);
        goto done;
    }

    if (g_used >= LL_MAX_CONNECTIONS) {
        msg_write(MSG_ERROR, "Exceeded the maximum number of connection of %d", LL_MAX_CONNECTIONS);
        *code = -1;
        goto done;
    }

    s = &g_slots[g_used];
    memset(s, 0, sizeof *s);
    copy_name(s->server, server);
    copy_name(s->database, database);
    snprintf(s->name, sizeof s->name, "logrecovery_%d", g_used);
    if (s->server[0] != '\0') snprintf(target, sizeof target, "%s@%s", s->database, s->server);
    else snprintf(target, sizeof target, "%s", s->database);

    rt_connect(0, RT_CONNECT_NAMED, target, s->name, nullptr, 1);
    *code = MVU_SQL_CHECK("CONNECT TO");
    {
        const rt_sqlca_t *ca = rt_sqlca();
        uint32_t flags = 0;
        if (ca->sqlwarn[0] == 'W') {
            if (ca->sqlwarn[1] == 'W') flags |= LL_LOGGED;
            if (ca->sqlwarn[2] == 'W') flags |= LL_ANSI;
        }
        if (flags == 0) flags = LL_NO_LOG;
        if (*code != 0) {
            memset(s, 0, sizeof *s);
            g_current = nullptr;
            MVU_SQLClearConnection();
            goto done;
        }
        s->flags = flags;
    }
    s->idle = 1;
    g_used++;
    /* CONNECT made the new connection the runtime's current one. */
    make_current(s);
    *slot = s;
    set_options();

done:
    MVU_DBG(kDbg, "ll_connection_add( %s ) %s", database != nullptr ? database : "",
            *code == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return *code == 0 ? 0 : -1;
}

int ll_set_connection(ll_conn_t *slot)
{
    if (slot == nullptr || ll_slot_number(slot) < 0 || ll_slot_number(slot) >= g_used) return -1;
    if (slot == g_current) return 0;
    rt_set_connection(RT_SETCONN_NAMED, slot->name, 0);
    int rc = MVU_SQL_CHECK("SET CONNECTION");
    if (rc != 0) {
        msg_write(MSG_ERROR, "Unable to set current connection %d max %d error %d", ll_slot_number(slot), g_used,
                  rc);
        g_current = nullptr;
        MVU_SQLClearConnection();
        return -1;
    }
    make_current(slot);
    return 0;
}

void ll_clear_connection(void) { g_current = nullptr; }

int ll_has_connection(void) { return g_current != nullptr ? 1 : 0; }

ll_conn_t *ll_current_connection(void)
{
    if (g_current == nullptr || (g_current->flags & LL_LOGGED) != 0) return nullptr;
    return g_current;
}

ll_conn_t *ll_current_slot(void) { return g_current; }

int ll_begin_work(ll_conn_t *slot)
{
    if (ll_set_connection(slot) != 0) return -1;
    if (slot->state == LL_IN_TRANSACTION || (slot->flags & LL_NO_LOG) != 0) return 0;
    /* A slot that is idle cannot answer -535; only a connection that failed
    ** can refuse its BEGIN, and that fails the next request all the same. */
    int16_t was = ll_defer_replies(slot->idle == 1 ? 1 : 0);
    rt_begin_work(1);
    ll_defer_replies(was);
    int rc = rt_sqlca()->sqlcode == kInTransaction ? 0 : MVU_SQL_CHECK("BEGIN WORK");
    if (rc == 0) slot->state = LL_IN_TRANSACTION;
    slot->idle = 0;
    return rc;
}

/* COMMIT WORK (commit) or ROLLBACK WORK of slot's open transaction; the
** slot counts as outside a transaction whatever the outcome. */
static int end_work(ll_conn_t *slot, bool commit)
{
    if (ll_set_connection(slot) != 0) return -1;
    if (slot->state != LL_IN_TRANSACTION) return 0;
    if (commit) rt_commit_work();
    else rt_rollback_work();
    int rc = MVU_SQL_CHECK(commit ? "COMMIT WORK" : "ROLLBACK WORK");
    slot->state = 0;
    slot->idle = rc == 0 ? 1 : 0;
    /* The error may be a deferred statement's that travelled with it (an
    ** insert, a removal): the server then ran neither the rest of that
    ** request nor the COMMIT or ROLLBACK, and still holds the transaction.
    ** It is rolled back now, so that no later BEGIN WORK finds it open. */
    if (rc != 0 && ll_abandon_work(slot) == 0 && !commit) rc = 0;
    return rc;
}

int ll_commit_work(ll_conn_t *slot) { return end_work(slot, true); }

int ll_rollback_work(ll_conn_t *slot) { return end_work(slot, false); }

int ll_abandon_work(ll_conn_t *slot)
{
    if (ll_set_connection(slot) != 0) return -1;
    rt_rollback_work();
    int rc = rt_sqlca()->sqlcode == kNotInTransaction ? 0 : MVU_SQL_CHECK("ROLLBACK WORK");
    slot->state = 0;
    slot->idle = rc == 0 ? 1 : 0;
    return rc;
}

int ll_begin_all(void)
{
    ll_conn_t *was = g_current;
    for (int i = 0; i < g_used; i++)
        if (ll_begin_work(&g_slots[i]) != 0) msg_write(MSG_ERROR, "Begin work failed");
    if (was != nullptr) ll_set_connection(was);
    return 0;
}

int ll_commit_all(void)
{
    for (int i = 0; i < g_used; i++)
        if (g_slots[i].state == LL_IN_TRANSACTION) ll_commit_work(&g_slots[i]);
    return 0;
}

int ll_commit_all_but(ll_conn_t *skip)
{
    int rc = 0;
    for (int i = 0; i < g_used; i++)
        if (&g_slots[i] != skip && g_slots[i].state == LL_IN_TRANSACTION && ll_commit_work(&g_slots[i]) != 0) rc = -1;
    return rc;
}

int ll_rollback_all(void)
{
    for (int i = 0; i < g_used; i++)
        if (g_slots[i].state == LL_IN_TRANSACTION) ll_rollback_work(&g_slots[i]);
    return 0;
}

int ll_disconnect_all(void)
{
    for (int i = 0; i < g_used; i++) {
        ll_conn_t *s = &g_slots[i];
        if (s->name[0] == '\0') continue;
        /* A connection already closed (the admin connection's owner closes
        ** the current one first) is done: no error lines for it. */
        if (s != g_current) {
            rt_set_connection(RT_SETCONN_NAMED, s->name, 0);
            int32_t sc = rt_sqlca()->sqlcode;
            if (sc == kNoSuchConnection || sc == kNothingConnected) continue;
            if (MVU_SQL_CHECK("SET CONNECTION") != 0) continue;
            g_current = s;
        }
        rt_commit_work();
        rt_disconnect(RT_DISC_NAMED, s->name, 0, 0);
        int32_t sc = rt_sqlca()->sqlcode;
        if (sc != kNothingConnected && sc != kNoSuchConnection) MVU_SQL_CHECK("Failed to disconnect all connections");
    }
    memset(g_slots, 0, sizeof g_slots);
    g_used = 0;
    g_current = nullptr;
    MVU_SQLClearConnection();
    rt_disconnect(RT_DISC_ALL, nullptr, 0, 0);
    return 0;
}

void mvu_print_cmd_stats(int complete)
{
    for (const mvu_command_t *c = mvu_commands; c != nullptr; c = c->next) {
        /* Only the extracting commands of the command file: a disabled one
        ** changed nothing, and a dictionary copy has no target of its own. */
        if (!(c->flags & MVU_CMD_EXTRACTS) || (c->flags & MVU_CMD_DISABLED) || (c->state & MVU_STATE_COMPRESS_COPY))
            continue;
        const mvu_object_t *t = c->target != nullptr ? c->target : c->source;
        const char *db = t != nullptr && t->database != nullptr ? t->database : "";
        const char *tab = t != nullptr && t->table != nullptr ? t->table : "";
        /* A table is called recovered only when every staged record was
        ** applied; otherwise the counts are what this run applied. */
        if (complete)
            msg_write(MSG_STATUS, "Logically recovered %s:%s Inserted %ld Deleted %ld Updated %ld", db, tab,
                      (long)c->ll_inserted, (long)c->ll_deleted, (long)c->ll_updated);
        else
            msg_write(MSG_WARNING,
                      "Not logically recovered %s:%s (the logical restore failed): this run applied Inserted %ld "
                      "Deleted %ld Updated %ld",
                      db, tab, (long)c->ll_inserted, (long)c->ll_deleted, (long)c->ll_updated);
    }
    MVU_DBG(kDbg, "mvu_print_cmd_stats( %s )", "FUNCSUCC");
}
