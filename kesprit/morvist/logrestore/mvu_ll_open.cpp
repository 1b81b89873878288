/*
** The low-level applier's target tables: the command file loaded at the
** applier's start, each target opened for the logical restore (its
** command, recovery connection, tracking index and recovery statements)
** and closed at a clean end (its counts added to its command, the tracking
** columns removed, its constraints enabled again). A failed open leaves
** the table entry without a recovery state and gives back what it took.
*/
#include "kesprit/morvist/logrestore/mvu_ll_main.h"

#include <cerrno>
#include <cstdlib>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/logrestore/ll_table.h"
#include "kesprit/morvist/logrestore/mvu_ll_esql.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_engine.h"
#include "kesprit/morvist/tablerestore/mvu_sqlopt.h"
#include "kesprit/morvist/tablerestore/mvu_tracking.h"

namespace
{

constexpr uint32_t kLow = DBG_LOWLEVEL | DBG_LOW;

// Turns a result code into the word for the trace lines; only 0 counts as success, so -1 and
// positive codes alike give FUNCFAIL.
const char *ok(int rc) { return rc == 0 ? "FUNCSUCC" : "FUNCFAIL"; }
// Passing a null pointer to a %s conversion is undefined, so names that may be absent go through
// here before they are printed.
const char *or_empty(const char *s) { return s != nullptr ? s : ""; }

// Needs a non-null tab_handle, which it dereferences unchecked; a missing destination object or
// name gives an empty string.
const char *target_db(const ll_table_t *st)
{
    return st->tab_handle->ah_dstobj != nullptr ? or_empty(st->tab_handle->ah_dstobj->database) : "";
}
const char *target_table(const ll_table_t *st)
{
    return st->tab_handle->ah_dstobj != nullptr ? or_empty(st->tab_handle->ah_dstobj->table) : "";
}

} // namespace

/* ---- a target table's life ---- */

int MVU_LL_Init(const char *cmdfile, struct mvu_command **commands, int32_t *code)
{
    MVU_DBG(kLow, "MVU_LL_Init( %s, %p )", or_empty(cmdfile), static_cast<void *>(commands));
    mvu_command_t *list = nullptr;
    // Any non-zero result is narrowed to -1, so the return value and *code carry the same 0 or -1.
    int rc = MVU_Init(cmdfile, &list) != 0 ? -1 : 0;
    if (rc != 0) {
        msg_write(MSG_ERROR, "Unable to initialize extraction");
        list = nullptr;
    } else {
        MVU_DBG(kLow, "Schema loaded");
    }
    if (commands != nullptr) *commands = list;
    if (code != nullptr) *code = rc;
    MVU_DBG(kLow, "MVU_LL_Init( %s )", ok(rc));
    return rc;
}

int MVU_LL_Open(la_table_t *table, void *unused, const char *database, const char *owner, const char *table_name,
                int32_t *code)
{
    (void)unused;
    MVU_DBG(kLow, "MVU_LL_Open( %p, %s, %s )", static_cast<void *>(table), or_empty(database), or_empty(table_name));
    *code = 0;
    // Zeroed memory matters: a failure further down hands a partly filled state to
    // ll_table_release, and the row counts must start at 0.
    auto *st = static_cast<ll_table_t *>(calloc(1, sizeof(ll_table_t)));
    // These are declared before the first goto because C++ forbids a jump past an initialized
    // variable into its scope.
    mvu_command_t *cmd = nullptr;
    const mvu_object_t *t = nullptr;
    ll_conn_t *conn = nullptr;
    if (st == nullptr) {
        msg_write(MSG_ERROR, "Unable to allocate memory, error %d", errno);
        *code = -1;
        goto done;
    }
    // A lookup that returns 0 but yields no command, or a command without a target, is also a
    // failure, since the target is dereferenced next.
    if (mvu_locate_command(&cmd, database, owner, table_name) != 0 || cmd == nullptr || cmd->target == nullptr) {
        msg_write(MSG_ERROR, "Unable to locate command structure for table  %s.%s", or_empty(database),
                  or_empty(table_name));
        *code = -1;
        goto done;
    }
    t = cmd->target;
    // An empty server name is passed as null, so a missing and a blank name are treated alike.
    if (ll_connection_add(t->server != nullptr && t->server[0] != '\0' ? t->server : nullptr, or_empty(t->database),
                          &conn, code) != 0) {
        msg_write(MSG_ERROR, "Failed to create a connection to %s for table %s, error %d", or_empty(t->database),
                  or_empty(t->table), (int)*code);
        // The return value is derived from *code alone. A call that fails but leaves 0 there would
        // otherwise be reported as a successful open with no recovery state set.
        if (*code == 0) *code = -1;
        goto done;
    }
    if (ll_create_index(cmd->handle, t->owner, or_empty(t->table), code) != 0) {
        msg_write(MSG_ERROR, "Failed to create indexes for table %s.%s, error %d", or_empty(t->database),
                  or_empty(t->table), (int)*code);
        if (*code == 0) *code = -1;
        goto done;
    }
    // The connection and command go into the state before ll_prepare_setup, which gets neither as
    // an argument of its own.
    st->tab_conn = conn;
    st->tab_home = conn;
    st->tab_command = cmd;
    if (ll_prepare_setup(st, or_empty(t->database), t->owner, or_empty(t->table), (uint32_t)table->blobptnum, code) !=
        0) {
        msg_write(MSG_ERROR, "Failed to prepare statements for table %s.%s, error %d", or_empty(t->database),
                  or_empty(t->table), (int)*code);
        if (*code == 0) *code = -1;
        goto done;
    }
    // Ownership passes to the table entry here; clearing st keeps the cleanup below, which success
    // also runs through, from freeing the state just handed over.
    table->recovery = st;
    st = nullptr;
done:
    if (st != nullptr) {
        ll_table_release(st);
        free(st);
    }
    MVU_DBG(kLow, "MVU_LL_Open( %s )", ok(*code));
    return *code == 0 ? 0 : -1;
}

// Zeroing after adding makes repeated calls harmless: with 5 inserts pending, the first call adds
// 5 to the command and a second adds 0. Without a command the counts are simply dropped.
void MVU_LL_Count(struct ll_table_t *st)
{
    if (st == nullptr) return;
    if (st->tab_command != nullptr) {
        st->tab_command->ll_inserted += st->tab_inserted;
        st->tab_command->ll_deleted += st->tab_deleted;
        st->tab_command->ll_updated += st->tab_updated;
    }
    st->tab_inserted = st->tab_deleted = st->tab_updated = 0;
}

int MVU_LL_Close(struct ll_table_t **ref, int32_t *code)
{
    ll_table_t *st = ref != nullptr ? *ref : nullptr;
    // On this early return *code is left as the caller had it, so only the return value tells the
    // outcome.
    if (st == nullptr || st->tab_conn == nullptr) return 0;
    /* Taken from the state first: a state shared by several entries is
    ** closed once. */
    ll_conn_t *conn = st->tab_conn;
    // Since this happens before any work, a close that fails is not retried: the next call finds
    // no connection and returns 0.
    st->tab_conn = nullptr;
    // Traced before MVU_LL_Count, which resets these numbers.
    MVU_DBG(kLow, "Fragment stats( ins %d del %d ,upd %d )", (int)st->tab_inserted, (int)st->tab_deleted,
            (int)st->tab_updated);
    // The counts reach the command even if a later step of the close fails.
    MVU_LL_Count(st);
    *code = 0;
    MVU_DBG(kLow, "MVU_LL_Close( %p )", static_cast<void *>(st));
    mvu_handle_t *h = st->tab_handle;
    // Each step runs only if the one before succeeded, and the commit comes last. A failure to
    // remove the columns or enable the constraints rolls back and skips the rest.
    if (ll_begin_work(conn) != 0) {
        msg_write(MSG_ERROR, "Failed to set the current connection.");
        *code = -1;
    } else if (h == nullptr || h->ah_dsttab == nullptr || MVU_SQLUnAlterTable(h->ah_dsttab) != 0) {
        // The handle may be null in this branch, so it is tested before the name helpers use it;
        // the next branch is reached only with a valid handle.
        msg_write(MSG_ERROR, "Failed to remove columns(%s,%s) from table %s.%s", mvu_zez_partnum_colname(),
                  mvu_zez_rowid_colname(), h != nullptr ? target_db(st) : "", h != nullptr ? target_table(st) : "");
        ll_rollback_work(conn);
        *code = -1;
    } else if (MVU_SQLEnableUniqueObjects(h) != 0) {
        msg_write(MSG_ERROR, "Failed to enable constraints in table %s.%s", target_db(st), target_table(st));
        ll_rollback_work(conn);
        *code = -1;
    } else if (ll_commit_work(conn) != 0) {
        msg_write(MSG_ERROR, "Failed to commit the current connection.");
        *code = -1;
    }
    MVU_DBG(kLow, "MVU_LL_Close( %s , %d )", ok(*code), (int)*code);
    return *code == 0 ? 0 : -1;
}

int MVU_LL_Exit(int32_t *code)
{
    // A null code is accepted here, unlike in MVU_LL_Open, which writes through it
    // unconditionally.
    if (code != nullptr) *code = 0;
    mvu_ll_record_release();
    return 0;
}

