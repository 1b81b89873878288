/*
** The table-level restore's connection pool and transactions. Handles of
** the same server and database share one named connection ("mvu_NNNNN");
** rows are committed every span rows on logged databases; work-table
** statements reach dizazevo through the admin switch. Server and database
** names come from the command file and VIZURURISERVER: a name that is not
** a plain identifier never reaches a CONNECT text. No failure is reported
** as success: rows lost to a rollback (or to a COMMIT that failed) mark
** every handle that had them with an error.
*/
#include "kesprit/morvist/tablerestore/mvu_esql.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/logrestore/mvu_ll_esql.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_dict.h"
#include "kesprit/morvist/tablerestore/mvu_roz.h"
#include "kesprit/morvist/tablerestore/mvu_sqlname.h"
#include "kesprit/morvist/tablerestore/mvu_sqlopt.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/qrv_api.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_disconnect.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/rt_txn.h"

namespace
{

constexpr uint32_t kMvu = DBG_MVU | DBG_LOW;
constexpr uint32_t kMvu2 = DBG_MVU | DBG_MEDIUM;
constexpr uint32_t kStager = DBG_STAGER | DBG_LOW;
constexpr uint32_t kStager2 = DBG_STAGER | DBG_MEDIUM;
// MVU_SQLBegin takes this sqlcode as success: the server already has a transaction open, so only
// the intrans flag has to catch up.
constexpr int32_t kInTransaction = -535;
/* "CLIENT_LOCALE=" and at most 128 characters of the locale name. */
constexpr size_t kLocaleSettingSize = 160;

// Head of a circular, doubly linked list; null when empty. The head's prev is the last record, and
// no next is ever null, so walks use do/while and stop on coming back to the head.
mvu_conn_t *g_pool = nullptr;
// The pooled connection this layer takes to be the runtime's current one. Null means it claims
// none, so the next MVU_SQLSetConnection sends SET CONNECTION even for the connection used last.
mvu_conn_t *g_current = nullptr;
/* Records MVU_SQLExit forgot: kept, never freed, since handles may still
** point at them. */
mvu_conn_t *g_forgotten = nullptr;
int g_pooling = 1;
int g_raw = 1;
// Number of the next connection name. It is used up before CONNECT runs, so a failed CONNECT
// leaves a gap: if mvu_00001 fails, the next attempt is mvu_00002.
int32_t g_counter = 1;
/* The CLIENT_LOCALE setting handed to the runtime and the environment,
** which keep a pointer to it. */
char g_client_locale[kLocaleSettingSize];

/* The admin switch's remembered states, innermost last. */
struct switch_state {
    int mode; /* 1 pooled handle, 2 recovery slot, 3 no switch */
    mvu_handle_t *handle;
    ll_conn_t *slot;
};
switch_state g_switch[MVU_SWITCH_DEPTH];
// Entries of g_switch in use, which is also the index of the next free one.
int g_switch_depth = 0;
// Calls of mvu_switch_to_admin refused at full depth. They stored no entry, so mvu_switch_back
// must use these up before it pops anything.
int g_switch_refused = 0;

const char *or_empty(const char *s) { return s != nullptr ? s : ""; }

void set_client_locale(const char *locale)
{
    // The 14 characters of the prefix, at most 128 of the locale and the terminator make 143
    // bytes, which fit the 160 of the buffer.
    snprintf(g_client_locale, sizeof g_client_locale, "CLIENT_LOCALE=%.*s", 128, locale);
    /* The runtime's settings first (its cached value), then the process
    ** environment for everything else that reads it. */
    rt_putenv(g_client_locale);
    // putenv keeps the pointer and copies nothing, so the buffer must have static life; a second
    // call of this function changes the environment's value in place.
    putenv(g_client_locale);
}

// Accepts a partly filled record, since calloc left its unset names null. The record must not be
// in the pool, and no handle may still point at it.
void free_conn(mvu_conn_t *c)
{
    if (c == nullptr) return;
    free(c->server);
    free(c->database);
    free(c->name);
    free(c);
}

void pool_append(mvu_conn_t *c)
{
    if (g_pool == nullptr) {
        c->next = c->prev = c;
        g_pool = c;
        return;
    }
    // The old tail is read through g_pool->prev twice, so that field is overwritten last. With A
    // and B in the pool, adding C links B to C and C to A, and A stays the head.
    c->prev = g_pool->prev;
    c->next = g_pool;
    g_pool->prev->next = c;
    g_pool->prev = c;
}

// c must be in the pool. Only the links change: the record stays allocated and its handles are not
// touched.
void pool_unlink(mvu_conn_t *c)
{
    if (c->next == c) {
        g_pool = nullptr;
    } else {
        c->prev->next = c->next;
        c->next->prev = c->prev;
        // The head moves to its neighbour, or g_pool would go on pointing at a record about to be
        // freed.
        if (g_pool == c) g_pool = c->next;
    }
    c->next = c->prev = nullptr;
}

/* The handle's failure code: after a failed statement its sqlcode (-1
** when that says no error), after a failure of ours -1. */
void fail_handle(mvu_handle_t *handle, bool sql)
{
    // The sqlca holds only the latest statement's result, so this must run before another
    // statement is sent. A code of 0 or 100 is stored as -1, which keeps ah_errcode negative after
    // every failure.
    int32_t code = sql ? rt_sqlca()->sqlcode : -1;
    handle->ah_errcode = code < 0 ? code : -1;
}

/* Every handle on c that had rows in the discarded transaction is marked
** failed; the counts restart. */
void rows_lost(mvu_conn_t *c)
{
    for (mvu_handle_t *h = c->first; h != nullptr; h = h->ah_next) {
        // Only handles with uncommitted rows are marked. One that shares the connection but put
        // nothing since the last commit keeps its state and its commands stay enabled.
        if (h->ah_rows_put > 0) {
            const mvu_object_t *o = h->ah_dstobj;
            msg_write(MSG_WARNING, "%g row(s) of %s.%s were rolled back", h->ah_rows_put,
                      o != nullptr ? or_empty(o->database) : "", o != nullptr ? or_empty(o->table) : "");
            mvu_set_error(h, -1, __LINE__);
        }
        h->ah_rows_put = 0;
    }
    c->rows_since_commit = 0;
    // With intrans cleared, the next MVU_SQLBegin on this connection sends a new BEGIN WORK.
    c->intrans = 0;
}

// Null and empty count as equal; case matters, so names that differ only in case get separate
// connections.
bool same(const char *a, const char *b) { return strcmp(or_empty(a), or_empty(b)) == 0; }

} // namespace

int MVU_SQLPooling(void) { return g_pooling; }
int MVU_SQLWorkTablesRaw(void) { return g_raw; }
mvu_conn_t *MVU_SQLCurrentConnection(void) { return g_current; }
mvu_conn_t *MVU_SQLPool(void) { return g_pool; }

int MVU_SQLInit(void)
{
    const char *v = getenv("MVU_CONPOOL");
    // Only the first character counts, and the variable can only turn pooling off; any other value
    // leaves the switch as it was.
    if (v != nullptr && v[0] == '0') g_pooling = 0;
    v = getenv("MVU_NORAW");
    /* Any one-character value turns RAW off; "00" or "10" keep it. */
    if (v != nullptr && (v[0] == '\0' || v[1] != '0')) g_raw = 0;
    MVU_SQLSetViolations(1);

    const char *db = getenv("DB_LOCALE");
    const char *client = getenv("CLIENT_LOCALE");
    if (db != nullptr) MVU_DBG(kMvu, "DB_LOCALE [%s] ", db);
    if (client != nullptr) MVU_DBG(kMvu, "CLIENT_LOCALE [%s] ", client);
    // With neither variable set the environment is left alone; with just one of them set, both
    // branches below put mvu_default_locale() into CLIENT_LOCALE.
    if (db == nullptr && client == nullptr) {
        MVU_DBG(kMvu, "CLIENT_LOCALE and DB_LOCALE not set ");
    } else if (db != nullptr && client != nullptr) {
        // 0 is the answer for equal code sets, and only then is the caller's CLIENT_LOCALE kept.
        if (MVU_ROZ_SameCodeset(db, client) == 0) {
            MVU_DBG(kMvu, "DB_LOCALE(%s) == CLIENT_LOCALE(%s)", db, client);
        } else {
            MVU_DBG(kMvu, "DB_LOCALE(%s) != CLIENT_LOCALE(%s)", db, client);
            msg_write(MSG_STATUS_FILE, "Overriding the value for CLIENT_LOCALE");
            msg_write(MSG_STATUS_FILE, "Setting CLIENT_LOCALE to %s", mvu_default_locale());
            set_client_locale(mvu_default_locale());
        }
    } else if (db != nullptr) {
        set_client_locale(mvu_default_locale());
        msg_write(MSG_STATUS_FILE, "CLIENT_LOCALE not set, assuming [%s] ", mvu_default_locale());
    } else {
        msg_write(MSG_STATUS_FILE, "Setting CLIENT_LOCALE to %s", mvu_default_locale());
        set_client_locale(mvu_default_locale());
    }
    return 0;
}

int MVU_SQLGetConnection(mvu_handle_t *handle)
{
    MVU_DBG(kMvu, "MVU_SQLGetConnection(%p)", (void *)handle);
    mvu_object_t *target = handle != nullptr ? handle->ah_dstobj : nullptr;
    // Declared ahead of the first goto, because C++ does not allow a jump past an initialisation
    // and the code at failed reads both.
    mvu_conn_t *c = nullptr;
    bool sql_failed = false;
    char target_text[2 * MVU_SQL_NAME_MAX + 2];

    if (target == nullptr) goto failed;
    // The default server is written into the target itself, so the pool search below and later
    // calls compare the resolved name. It is a copy, as getenv's string belongs to the environment
    // and the target's name is freed with free().
    if (target->server == nullptr || target->server[0] == '\0') {
        const char *server = getenv("VIZURURISERVER");
        if (server == nullptr) {
            msg_write(MSG_ERROR, "Environment variable VIZURURISERVER not set");
            goto failed;
        }
        char *copy = strdup(server);
        if (copy == nullptr) {
            msg_write(MSG_ERROR, "Out of memory");
            goto failed;
        }
        free(target->server);
        target->server = copy;
    }

    if (g_pooling) {
        mvu_conn_t *p = g_pool;
        if (p != nullptr) do {
                // A shared connection is not made current here and no transaction is opened on it;
                // the handle needs MVU_SQLSetConnection before its statements.
                if (same(p->database, target->database) && same(p->server, target->server)) {
                    MVU_DBG(kMvu, "Using connection \"%s\" (%s@%s) for handle %d", p->name, p->database, p->server,
                            handle->ah_number);
                    handle->ah_conn = p;
                    handle->ah_next = nullptr;
                    p->refcount++;
                    // The handle goes to the end of the chain, so p->first stays the handle that
                    // MVU_SQLCommitAll and the admin switch work through.
                    mvu_handle_t **tail = &p->first;
                    while (*tail != nullptr) tail = &(*tail)->ah_next;
                    *tail = handle;
                    // The smallest non-zero span of the sharing handles wins: a handle with 100
                    // joining a connection with 1000 lowers it to 100, while one with 0 changes
                    // nothing.
                    if (handle->ah_span != 0 && handle->ah_span < p->span) {
                        p->span = handle->ah_span;
                        MVU_DBG(kMvu2, "Transaction span reset to %d", p->span);
                    }
                    MVU_DBG(kMvu, "MVU_SQLGetConnection() FUNCSUCC");
                    return 0;
                }
                p = p->next;
            } while (p != g_pool);
    }

    /* Both names go into the CONNECT target. */
    if (!mvu_sql_plain(target->database) || !mvu_sql_plain(target->server)) {
        msg_write(MSG_ERROR, "Invalid name [%.*s] for an SQL statement", 256,
                  !mvu_sql_plain(target->database) ? or_empty(target->database) : target->server);
        goto failed;
    }
    // Zeroed memory lets the one test below cover all four allocations, and lets free_conn release
    // whichever of them succeeded.
    c = static_cast<mvu_conn_t *>(calloc(1, sizeof *c));
    if (c != nullptr) {
        c->server = strdup(target->server);
        c->database = strdup(target->database);
        c->name = static_cast<char *>(calloc(1, MVU_CONN_NAME_SIZE));
    }
    if (c == nullptr || c->server == nullptr || c->database == nullptr || c->name == nullptr) {
        msg_write(MSG_ERROR, "Out of memory");
        goto failed;
    }
    snprintf(c->name, MVU_CONN_NAME_SIZE, "mvu_%05d", (int)g_counter++);
    MVU_DBG(kMvu, "Creating connection \"%s\" (%s@%s) for handle %d", c->name, c->database, c->server,
            handle->ah_number);
    snprintf(target_text, sizeof target_text, "%s@%s", c->database, c->server);
    rt_connect(0, RT_CONNECT_NAMED, target_text, c->name, nullptr, 1);
    if (MVU_SQL_CHECK("CONNECT") != 0) {
        /* Whatever was current before, nothing is claimed now. */
        g_current = nullptr;
        ll_clear_connection();
        sql_failed = true;
        goto failed;
    }
    {
        // Read straight after CONNECT, before a later statement overwrites the warnings. The first
        // flag says that another is set, the second marks a database with transactions, the third
        // an ANSI one. Without them logmode stays 0, and MVU_SQLBegin and MVU_SQLCommit send
        // nothing.
        const rt_sqlca_t *ca = rt_sqlca();
        if (ca->sqlwarn[0] == 'W') {
            if (ca->sqlwarn[1] == 'W') c->logmode |= MVU_LOG_LOGGED;
            if (ca->sqlwarn[2] == 'W') c->logmode |= MVU_LOG_ANSI;
        }
    }
    if (getenv("ZEZ_SQEXPLAIN") != nullptr) {
        rt_execute_immediate("set explain on");
        MVU_SQL_CHECK("set explain");
    }
    // Statements on this connection wait up to 300 seconds for a lock held by another session
    // before they fail.
    rt_execute_immediate("SET LOCK MODE TO WAIT 300");
    // The record is tied to the handle and the pool only once nothing can fail any more, so the
    // code at failed can free it without unlinking.
    c->refcount = 1;
    c->first = handle;
    handle->ah_next = nullptr;
    c->span = handle->ah_span;
    g_current = c;
    handle->ah_conn = c;
    // The record joins the pool even with pooling off: that switch only skips the search for a
    // connection to share, and MVU_SQLCommitAll and MVU_SQLExit still reach it.
    pool_append(c);
    // CONNECT moved the runtime to the new connection, so the recovery side's claim to a current
    // one no longer holds.
    ll_clear_connection();
    MVU_DBG(kMvu, "MVU_SQLGetConnection() FUNCSUCC");
    return 0;

// c is null or not yet linked anywhere here. sql_failed decides whether the handle gets the
// sqlcode of the CONNECT or a plain -1.
failed:
    free_conn(c);
    if (handle != nullptr) fail_handle(handle, sql_failed);
    MVU_DBG(kMvu, "MVU_SQLGetConnection() FUNCFAIL");
    return -1;
}

int MVU_SQLSetConnection(mvu_handle_t *handle)
{
    mvu_conn_t *c = handle != nullptr ? handle->ah_conn : nullptr;
    MVU_DBG(kMvu, "MVU_SQLSetConnection(%p)", (void *)handle);
    if (c == nullptr) {
        MVU_DBG(kMvu, "MVU_SQLSetConnection() FUNCFAIL");
        return -1;
    }
    if (g_current != c) {
        rt_set_connection(RT_SETCONN_NAMED, c->name, 0);
        if (MVU_SQL_CHECK("SET CONNECTION") != 0) {
            // After a failed switch neither layer claims a connection, so the next call has to
            // select one again.
            g_current = nullptr;
            ll_clear_connection();
            MVU_DBG(kMvu, "MVU_SQLSetConnection() FUNCFAIL");
            return -1;
        }
        g_current = c;
        ll_clear_connection();
    }
    // Runs even when the connection was current already, so each success leaves a transaction open
    // on a logged database.
    int rc = MVU_SQLBegin(handle);
    MVU_DBG(kMvu, "MVU_SQLSetConnection() %s", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc == 0 ? 0 : -1;
}

int MVU_SQLClearConnection(void)
{
    // The pool, the row counts and the open transactions are kept. Code that moves the runtime to
    // a connection outside the pool needs this, or MVU_SQLSetConnection would find its connection
    // still noted as current and send no SET CONNECTION.
    g_current = nullptr;
    return 0;
}

int MVU_SQLHasConnection(void) { return g_current != nullptr ? 1 : 0; }

int MVU_SQLDropConnection(mvu_handle_t *handle)
{
    mvu_conn_t *c = handle != nullptr ? handle->ah_conn : nullptr;
    if (c == nullptr) return 0;
    MVU_DBG(kMvu, "MVU_SQLDropConnection(%s %d)", c->name, (int)c->refcount);
    /* A record left at count 0 by a failed DISCONNECT is disconnected again;
    ** otherwise the handle must be one of its users. */
    if (c->refcount > 0) {
        // Walks the links instead of the handles, so removing the first handle needs no special
        // case.
        mvu_handle_t **link = &c->first;
        while (*link != nullptr && *link != handle) link = &(*link)->ah_next;
        // Nothing has changed at this point: the handle keeps ah_conn and the count stands.
        if (*link == nullptr) {
            msg_write(MSG_WARNING, "Unable to release connection");
            MVU_DBG(kMvu, "MVU_SQLDropConnection() FUNCFAIL");
            return -1;
        }
        *link = handle->ah_next;
        handle->ah_next = nullptr;
        c->refcount--;
        MVU_DBG(kMvu2, "Connection \"%s\" reference count %d", c->name, (int)c->refcount);
    }
    // While other handles remain, the connection and its open transaction stay as they are.
    if (c->refcount == 0) {
        MVU_DBG(kMvu2, "Terminating connection \"%s\"", c->name);
        // In an ANSI database a transaction is open implicitly, and DISCONNECT refuses a
        // connection with an open transaction, so it is ended first.
        if (c->logmode & MVU_LOG_ANSI) rt_commit_work();
        rt_disconnect(RT_DISC_NAMED, c->name, 0, 0);
        if (MVU_SQL_CHECK("DISCONNECT") != 0) {
            MVU_DBG(kMvu, "MVU_SQLDropConnection() FUNCFAIL");
            return -1;
        }
        // Must come before free_conn, or g_current would point at freed memory.
        if (g_current == c) g_current = nullptr;
        pool_unlink(c);
        free_conn(c);
    }
    handle->ah_conn = nullptr;
    MVU_DBG(kMvu, "MVU_SQLDropConnection() FUNCSUCC");
    return 0;
}

int MVU_SQLSetConnectionPool(int on)
{
    // The switch is fixed once a connection exists, so the pool is never a mix of connections made
    // under both settings.
    if (g_current != nullptr || g_pool != nullptr) {
        msg_write(MSG_ERROR, "%s %s", "Unable to change connection pooling, ", "connection already established.");
        return -1;
    }
    g_pooling = on != 0 ? 1 : 0;
    return 0;
}

int mvu_esql_reset(void)
{
    if (g_pool != nullptr || g_current != nullptr) return -1;
    g_pooling = 1;
    g_raw = 1;
    g_counter = 1;
    g_switch_depth = 0;
    g_switch_refused = 0;
    return 0;
}

int MVU_SQLExit(void)
{
    if (g_pool != nullptr) {
        mvu_conn_t *p = g_pool;
        do {
            MVU_DBG(kMvu, "Connection \"%s\" (%s@%s) still open.", p->name, p->database, p->server);
            p = p->next;
        } while (p != g_pool);
        /* Kept reachable on the forgotten list: handles may point at them. */
        if (g_forgotten == nullptr) {
            g_forgotten = g_pool;
        } else {
            // Both tails are read before any link changes. Joining the forgotten ring A-B with the
            // pool C-D gives A-B-C-D and back to A.
            mvu_conn_t *a_last = g_forgotten->prev, *b_last = g_pool->prev;
            a_last->next = g_pool;
            g_pool->prev = a_last;
            b_last->next = g_forgotten;
            g_forgotten->prev = b_last;
        }
    }
    g_pool = nullptr;
    g_current = nullptr;
    return 0;
}

int MVU_SQLBegin(mvu_handle_t *handle)
{
    if (g_current == nullptr) {
        MVU_DBG(kStager, "BEGIN without a connection");
        return -1;
    }
    // BEGIN WORK goes to whatever connection the runtime has current, so a handle of another
    // connection is refused instead of opening a transaction in the wrong database.
    if (handle == nullptr || g_current != handle->ah_conn) {
        msg_write(MSG_ERROR, "BEGIN for wrong connection");
        return -1;
    }
    mvu_conn_t *c = g_current;
    MVU_DBG(kStager, "MVU_SQLBegin logmode %d intrans %d", (int)c->logmode, (int)c->intrans);
    if ((c->logmode & MVU_LOG_LOGGED) == 0 || c->intrans) return 0;
    rt_begin_work(1);
    // Tested ahead of MVU_SQL_CHECK so that this code is not handled as a failed statement.
    if (rt_sqlca()->sqlcode == kInTransaction) {
        c->intrans = 1;
        MVU_DBG(kStager2, "Already in transaction");
        return 0;
    }
    if (MVU_SQL_CHECK("BEGIN WORK") != 0) {
        msg_write(MSG_ERROR, "SQL Begin Work Failed");
        return -1;
    }
    c->intrans = 1;
    MVU_DBG(kStager2, "Transaction started");
    return 0;
}

int MVU_SQLCommit(mvu_handle_t *handle, int begin_next, int force)
{
    if (g_current == nullptr) {
        MVU_DBG(kStager, "COMMIT without a connection");
        return -1;
    }
    if (handle == nullptr || g_current != handle->ah_conn) {
        msg_write(MSG_ERROR, "COMMIT for wrong connection");
        return -1;
    }
    mvu_conn_t *c = g_current;
    MVU_DBG(kStager, "MVU_SQLCommit(%d,%d) logmode %d intrans %d", begin_next, force, (int)c->logmode,
            (int)c->intrans);
    if ((c->logmode & MVU_LOG_LOGGED) == 0) {
        // Without logging a row is final once put, so there is no pending count: a call with
        // begin_next 1 and force 0 stands for one delivered row. A forced call, such as that of
        // MVU_SQLCommitAll, adds none.
        if (begin_next == 1 && force == 0) handle->ah_rows_delivered += 1;
        return 0;
    }
    // With a span of 100, a call at 40 rows does nothing and one at 100 commits; with force 1 the
    // 40 rows are committed too, provided a transaction is open. A span of 0 commits at every
    // call.
    if (!(c->rows_since_commit >= c->span || (c->intrans && force == 1))) return 0;
    rt_commit_work();
    if (MVU_SQL_CHECK("COMMIT WORK") != 0) {
        /* The rows' fate is unknown: end the transaction and count them
        ** lost. */
        rt_rollback_work();
        MVU_SQL_CHECK("ROLLBACK WORK");
        rows_lost(c);
        return -1;
    }
    MVU_DBG(kStager2, "Transaction committed (%d)", (int)c->rows_since_commit);
    // The transaction belongs to the connection, so the pending rows of all its handles become
    // delivered, not just the caller's. ah_rows_put must be cleared with them, or a later rollback
    // would report these rows as lost.
    for (mvu_handle_t *h = c->first; h != nullptr; h = h->ah_next) {
        h->ah_rows_delivered += h->ah_rows_put;
        h->ah_rows_put = 0;
        MVU_DBG(kStager2, "nhp %p count %g ucount %g", (void *)h, h->ah_rows_delivered, h->ah_rows_put);
    }
    c->rows_since_commit = 0;
    c->intrans = 0;
    // A failure here returns -1 although the commit went through and its rows are already counted
    // as delivered.
    if (begin_next == 1 && MVU_SQLBegin(handle) != 0) return -1;
    return 0;
}

int MVU_SQLRollback(mvu_handle_t *handle)
{
    if (g_current != nullptr)
        MVU_DBG(kStager, "MVU_SQLRollback() logmode %d intrans %d", (int)g_current->logmode,
                (int)g_current->intrans);
    // A handle that is not on the current connection, or has no open transaction, is no error:
    // there is nothing to undo and 0 is returned.
    if (handle == nullptr || g_current == nullptr || g_current != handle->ah_conn || !g_current->intrans) return 0;
    MVU_DBG(kStager2, "Rolling back transaction");
    rt_rollback_work();
    MVU_SQL_CHECK("ROLLBACK WORK");
    // Runs whatever ROLLBACK WORK reported, so uncommitted rows are never left counted as pending.
    rows_lost(g_current);
    return 0;
}

int MVU_SQLCommitAll(void)
{
    mvu_conn_t *p = g_pool;
    if (p == nullptr) return 0;
    do {
        mvu_conn_t *next = p->next;
        // A record can be without handles when its DISCONNECT failed; it has no rows to commit.
        if (p->first != nullptr) {
            // MVU_SQLCommit refuses a connection that is not current. Selecting it may open a
            // transaction, which the forced commit then ends. The connection visited last stays
            // current afterwards.
            MVU_SQLSetConnection(p->first);
            MVU_SQLCommit(p->first, 0, 1);
        }
        p = next;
    } while (g_pool != nullptr && p != g_pool);
    return 0;
}

int mvu_switch_to_admin(void)
{
    if (g_switch_depth >= MVU_SWITCH_DEPTH) {
        msg_write(MSG_ERROR, "Admin connection switches nested deeper than %d", MVU_SWITCH_DEPTH);
        g_switch_refused++;
        return -1;
    }
    // The entry is taken before the admin connection is tried, so the paired mvu_switch_back has
    // something to pop even when that fails.
    switch_state &s = g_switch[g_switch_depth++];
    s = switch_state{0, nullptr, nullptr};
    ll_conn_t *slot = ll_current_connection();
    // A current recovery slot takes precedence over the pooled connection.
    if (slot != nullptr) {
        s.mode = 2;
        s.slot = slot;
    } else if (g_current == nullptr || (g_current->logmode & MVU_LOG_LOGGED) != 0) {
        // With no pooled connection, or one to a logged database, the statements run where they
        // are; the entry is kept only so that the paired call finds it.
        s.mode = 3;
        return 0;
    } else {
        s.mode = 1;
        // Any handle on the connection would do, since MVU_SQLSetConnection finds the connection
        // through the handle's ah_conn.
        s.handle = g_current->first;
    }
    return mvu_admin_set_connection();
}

int mvu_switch_back(void)
{
    // Refused calls are the innermost, so they are matched first: when a ninth nested call is
    // refused, its mvu_switch_back returns -1 and leaves the eighth entry for the eighth caller.
    if (g_switch_refused > 0) {
        g_switch_refused--;
        return -1;
    }
    if (g_switch_depth == 0) return -1;
    switch_state s = g_switch[--g_switch_depth];
    switch (s.mode) {
    case 3:
        return 0;
    case 1:
        ll_clear_connection();
        return MVU_SQLSetConnection(s.handle);
    case 2:
        // The recovery slot becomes the current connection, so the pool must not go on claiming
        // one.
        g_current = nullptr;
        return ll_set_connection(s.slot);
    default:
        return -1;
    }
}

void mvu_set_error(mvu_handle_t *handle, int32_t code, int32_t line)
{
    if (handle == nullptr) return;
    handle->ah_errline = line;
    // 0 would read as no error in mvu_get_error, so it is stored as -1.
    handle->ah_errcode = code != 0 ? code : -1;
    // The whole list is walked, as more than one command may point at the same handle.
    for (mvu_command_t *cmd = mvu_commands; cmd != nullptr; cmd = cmd->next)
        if (cmd->handle == handle) cmd->flags |= MVU_CMD_DISABLED;
}

int mvu_get_error(mvu_handle_t *handle, int32_t *line)
{
    // *line is written only when an error is recorded; otherwise the caller's value stays as it
    // was.
    if (handle == nullptr || handle->ah_errcode == 0) return 0;
    if (line != nullptr) *line = handle->ah_errline;
    return -1;
}

MvuFetchBuffer::MvuFetchBuffer(int16_t size, int32_t big)
{
    cell_ = qrv_fetch_buf_size();
    if (cell_ != nullptr) {
        // The old size is saved even when it is large enough already; the guard only raises the
        // size, and its destructor writes the saved value back in either case.
        old_ = *cell_;
        if (*cell_ < size) *cell_ = size;
    }
    // A big of 32,767 or less leaves the 32-bit size alone; 40,000 raises it unless it is already
    // larger.
    if (big > INT16_MAX) {
        old_big_ = rt_big_fetch_buffer_size_get();
        big_set_ = true;
        if (old_big_ < big) rt_big_fetch_buffer_size_set(big);
    }
}

// Nested guards end in reverse order, so each puts back what it found and the outermost restores
// the first value. big_set_ keeps a guard that never read the 32-bit size from writing 0 into it.
MvuFetchBuffer::~MvuFetchBuffer()
{
    if (cell_ != nullptr) *cell_ = old_;
    if (big_set_) rt_big_fetch_buffer_size_set(old_big_);
}
