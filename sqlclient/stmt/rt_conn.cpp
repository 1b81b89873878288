/*
** Connection records and the process-wide connection list. A record holds
** what a connection was asked for and what the server told about itself;
** the list, the default connection, its kind, the connection state and the
** in-use marks are shared by all threads and change under
** rt_conn_list_mutex. A thread's current connection, its pending-reply mark
** and its XA values live in its SQL state; switching connections saves them
** into the record left and loads them from the record taken, so each
** connection keeps its own.
*/
#include "sqlclient/stmt/rt_conn.h"

#include <cstdlib>
#include <cstring>

#include "oslib/os_string.h"
#include "oslib/os_thread.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_stmt.h"

// Linked through next, with null at the end. rt_conn_new hands back a record that is not on the
// list yet, and rt_conn_unlink takes one off and frees it. rt_conn_find and rt_conn_unlink walk
// the list without taking the lock, so their callers hold it around the call.
rt_connection_t *rt_conn_list = nullptr;
rt_connection_t *rt_default_conn = nullptr;
// 0 while there is no default connection; 1 is the value rt_conn_is_implicit_default tests for.
// Reset together with rt_default_conn in rt_conn_unlink.
int32_t rt_default_conn_kind = 0;
int32_t rt_conn_state = 0;
// Copied into each record by rt_conn_new, so a later change reaches an existing record only
// through rt_set_conn_exclusive, which updates the calling thread's current one.
int16_t rt_conn_exclusive_default = 1;
int16_t rt_asf_initialised = 0;

namespace {

constexpr int32_t E_NO_MEMORY = -406;
constexpr int32_t E_MUTEX = -1812;
constexpr int32_t E_CONN_BUSY = -1802;
constexpr int32_t E_NO_REPLY99 = -1822;
constexpr int32_t E_NOT_SUPPORTED = -554;

char *dup_text(const char *s, bool *failed)
{
    // A null text is a valid "not given" and no failure. failed is only ever set, never cleared,
    // so a caller can pass one flag through several copies and test it once at the end.
    if (s == nullptr) return nullptr;
    char *copy = strdup(s);
    if (copy == nullptr) *failed = true;
    return copy;
}

int32_t mutex_call(HANDLE mutex, bool lock)
{
    // A failed lock or unlock leaves -1812 as the thread's error, while the caller gets the raw
    // result of the mutex call and needs only to compare it with 0.
    int32_t rc = lock ? os_mutex_lock(mutex) : os_mutex_unlock(mutex);
    if (rc != 0) rt_set_error(E_MUTEX);
    return rc;
}

bool is_lost_connection(int32_t code)
{
    // These codes mean that the server can no longer answer; rt_conn_reply99_take hands them back
    // before it looks at the record.
    return code == -25587 || code == -25586 || code == -25583 || code == -25582 || code == -25580;
}

void free_cursor_chain(rt_savepoint_cursor_t *entry)
{
    while (entry != nullptr) {
        // next is read before the entry is freed, since the entry cannot be touched afterwards.
        rt_savepoint_cursor_t *next = entry->next;
        free(entry->name);
        free(entry);
        entry = next;
    }
}

/* Cuts the chain before entry (which belongs to the chain headed by the
** oldest savepoint of conn) and frees entry and all after it. */
void cut_chain_at(rt_connection_t *conn, rt_savepoint_cursor_t *entry)
{
    // All savepoints of a connection share one cursor chain: the oldest points at its head, each
    // newer one at the first cursor added after it was set. With savepoint A, cursor c1, savepoint
    // B, cursor c2, the chain is c1, c2; A points at c1 and B at c2. Cutting at c2 leaves A with
    // c1 and B with null.
    if (entry == nullptr || conn->savepoints == nullptr) return;
    rt_savepoint_t *oldest = conn->savepoints;
    if (oldest->first_cursor == entry) {
        oldest->first_cursor = nullptr;
    } else {
        // The chain is singly linked, so the entry before the cut has to be searched for from the
        // head.
        for (rt_savepoint_cursor_t *e = oldest->first_cursor; e != nullptr; e = e->next)
            if (e->next == entry) {
                e->next = nullptr;
                break;
            }
    }
    /* Newer savepoints pointing into the freed tail point at nothing now. */
    for (rt_savepoint_t *sp = oldest; sp != nullptr; sp = sp->next) {
        // Must run before the tail is freed: it compares each savepoint's pointer with the entries
        // about to go. It also catches a savepoint older than the one being cut that shares the
        // same first cursor.
        for (rt_savepoint_cursor_t *e = entry; e != nullptr; e = e->next)
            if (sp->first_cursor == e) {
                sp->first_cursor = nullptr;
                break;
            }
    }
    free_cursor_chain(entry);
}

void free_savepoints_from(rt_savepoint_t *sp)
{
    // Frees the savepoint and all newer ones, but not their cursor entries, which belong to the
    // shared chain and are released through cut_chain_at or free_cursor_chain.
    while (sp != nullptr) {
        rt_savepoint_t *next = sp->next;
        free(sp->name);
        free(sp);
        sp = next;
    }
}

} // namespace

rt_credentials_t *rt_credentials_new(const char *user, const char *password)
{
    auto *cred = static_cast<rt_credentials_t *>(calloc(1, sizeof(rt_credentials_t)));
    // A two-pointer array, user first and password second. It holds the caller's pointers and not
    // copies, so both texts must stay valid until rt_conn_new has copied them.
    auto *pair = static_cast<const char **>(calloc(2, sizeof(char *)));
    if (cred == nullptr || pair == nullptr) {
        free(cred);
        free(pair);
        rt_set_error(E_NO_MEMORY);
        return nullptr;
    }
    pair[0] = user;
    pair[1] = password;
    // Kind 1 marks value as a pair allocated here; rt_credentials_free relies on it to decide
    // whether value is its to free.
    cred->kind = 1;
    cred->value = pair;
    return cred;
}

rt_credentials_t *rt_credentials_make(const char *user, const char *password)
{
    return rt_credentials_new(user, password);
}

rt_credentials_t *rt_credentials_opaque_new(void *opaque)
{
    auto *cred = static_cast<rt_credentials_t *>(calloc(1, sizeof(rt_credentials_t)));
    if (cred == nullptr) {
        rt_set_error(E_NO_MEMORY);
        return nullptr;
    }
    // Kind 2 marks value as the caller's own pointer: it is neither copied nor freed with the
    // credentials.
    cred->kind = 2;
    cred->value = opaque;
    return cred;
}

void rt_credentials_free(rt_credentials_t **cred)
{
    if (cred == nullptr || *cred == nullptr) return;
    // Only the pair array is freed, never the texts it points at, and nothing of an opaque value.
    // The caller's pointer is then cleared, so a second call does nothing.
    if ((*cred)->kind == 1) free((*cred)->value);
    free(*cred);
    *cred = nullptr;
}

void rt_free_and_clear(void **p)
{
    if (p == nullptr) return;
    free(*p);
    *p = nullptr;
}

rt_connection_t *rt_conn_new(const char *target, const char *name, const rt_credentials_t *cred,
                             int32_t options, rt_thread_block_t *block)
{
    bool failed = false;
    // Zeroed memory matters here: rt_conn_free can run on a half-built record because each pointer
    // not yet filled is null.
    auto *conn = static_cast<rt_connection_t *>(calloc(1, sizeof(rt_connection_t)));
    if (conn == nullptr) {
        rt_set_error(E_NO_MEMORY);
        return nullptr;
    }
    conn->target = dup_text(target, &failed);
    conn->name = dup_text(name, &failed);
    if (cred != nullptr) {
        if (cred->kind == 1) {
            // The texts are duplicated, so the credentials may be freed once the record exists.
            const char *const *pair = static_cast<const char *const *>(cred->value);
            conn->cred_kind = 1;
            if (pair != nullptr) {
                conn->user = dup_text(pair[0], &failed);
                conn->password = dup_text(pair[1], &failed);
            }
        } else {
            conn->cred_kind = 16;
            // The opaque pointer itself is kept, so what it points at must outlive the record's
            // use of it; rt_conn_free does not free it.
            conn->opaque_cred = cred->value;
        }
    }
    conn->stream = static_cast<sqli_stream_t *>(calloc(1, sizeof(sqli_stream_t)));
    if (conn->stream == nullptr) failed = true;
    // One test covers the failed copies and the stream alike; whatever was allocated goes with the
    // record.
    if (failed) {
        rt_conn_free(conn);
        rt_set_error(E_NO_MEMORY);
        return nullptr;
    }
    conn->stream->conn = conn;
    conn->stream->trace_id = block != nullptr ? block->session : nullptr;
    // Bit 0 of options goes to concurrent_tx and bit 1 to second_option: 2 gives 0 and 1, 3 gives
    // 1 and 1. Higher bits are ignored.
    conn->concurrent_tx = options & 1;
    conn->second_option = (options >> 1) & 1;
    conn->release_on_close = 1;
    conn->break_timeout = -1;
    // A negative first element means that no reply is waiting, which is what rt_conn_reply99_take
    // tests; the zero from calloc would pass for a reply.
    conn->reply99[0] = -1;
    conn->exclusive = rt_conn_exclusive_default;
    return conn;
}

void rt_conn_free(rt_connection_t *conn)
{
    if (conn == nullptr) return;
    free(conn->target);
    free(conn->name);
    free(conn->user);
    free(conn->password);
    free(conn->stream);
    free(conn->server_name);
    free(conn->host_name);
    // Clears the record's fields before its memory is returned. The list is not touched here: a
    // listed record has to go through rt_conn_unlink.
    memset(conn, 0, sizeof(*conn));
    free(conn);
}

rt_connection_t *rt_conn_find(const char *name)
{
    // A null name matches nothing, not even a record without a name, and such records are passed
    // over in the walk.
    if (name == nullptr) return nullptr;
    for (rt_connection_t *c = rt_conn_list; c != nullptr; c = c->next)
        if (c->name != nullptr && str_compare(c->name, name) == 0) return c;
    return nullptr;
}

rt_connection_t *rt_conn_find_locked(const char *name)
{
    if (rt_conn_list_lock() != 0) return nullptr;
    rt_connection_t *found = rt_conn_find(name);
    // A failed unlock drops the record found, so null means not found or a mutex error; in the
    // second case -1812 has been set.
    if (rt_conn_list_unlock() != 0) return nullptr;
    return found;
}

int32_t rt_conn_unlink(rt_connection_t *conn)
{
    if (conn == nullptr) return -1;
    // link points at the pointer that leads to the record, so the head and a middle record are
    // taken out the same way. conn is only compared until it is found: a record not on the list
    // gives -1 and is not freed.
    rt_connection_t **link = &rt_conn_list;
    while (*link != nullptr && *link != conn) link = &(*link)->next;
    if (*link == nullptr) return -1;
    *link = conn->next;
    /* A tape-tool connect may have made a listed record the default: no
    ** pointer to the freed record may stay behind. */
    if (rt_default_conn == conn) {
        rt_default_conn = nullptr;
        rt_default_conn_kind = 0;
    }
    // No thread's state is changed here, so a thread that has this record as current must let go
    // of it first with rt_conn_make_current.
    rt_conn_free(conn);
    return 0;
}

void rt_conn_make_current(rt_connection_t *conn, rt_sql_state_t *state)
{
    // Switching to the connection already held must do nothing: loading the saved values again
    // would overwrite the thread's live ones with those of the last switch.
    if (state == nullptr || state->connection == conn) return;
    if (conn == nullptr) {
        /* The connection the thread lets go of keeps every statement of
        ** its own, those set aside for XA branches too: they are freed
        ** with it. */
        rt_conn_branches_return(state);
        state->connection = nullptr;
        state->busy = 0;
        state->xa_assoc = 0;
        state->xa_branches = nullptr;
        return;
    }
    if (state->connection != nullptr) {
        rt_connection_t *old = state->connection;
        // The live values are stored in the record left before the new record's are loaded over
        // them below. A reply pending on one connection is thus still pending when the thread
        // comes back to it.
        old->saved_pending = state->busy;
        old->saved_xa_assoc = state->xa_assoc;
        old->saved_xa_branches = state->xa_branches;
    }
    state->connection = conn;
    state->busy = conn->saved_pending;
    state->xa_assoc = conn->saved_xa_assoc;
    state->xa_branches = conn->saved_xa_branches;
    /* the thread holds them now: no second pointer stays with the record */
    conn->saved_xa_branches = nullptr;
    if (conn->stream != nullptr) {
        conn->stream->conn = conn;
        // The stream works on the thread's live mark, not on saved_pending, so the pointer has to
        // be set anew at each switch, as the record may have been used from another thread state.
        conn->stream->pending = &state->busy;
        conn->stream->trace_id = state->back != nullptr ? state->back->session : nullptr;
    }
}

int32_t rt_conn_take_busy(rt_connection_t *conn)
{
    if (conn == nullptr) return -1;
    // Only an exclusive record can be refused, with -1802; others may be taken again while in use.
    // The test and the mark are two steps and no lock is taken here.
    if (conn->exclusive == 1 && conn->in_use == 1) {
        rt_set_error(E_CONN_BUSY);
        return -1;
    }
    conn->in_use = 1;
    return 0;
}

void rt_conn_release_busy(rt_connection_t *conn)
{
    if (conn != nullptr && conn->exclusive == 1) conn->in_use = 0;
}

int32_t rt_conn_list_lock(void) { return mutex_call(rt_conn_list_mutex, true); }
int32_t rt_conn_list_unlock(void) { return mutex_call(rt_conn_list_mutex, false); }
int32_t rt_asf_init_lock(void) { return mutex_call(rt_conn_start_mutex, true); }
int32_t rt_asf_init_unlock(void) { return mutex_call(rt_conn_start_mutex, false); }

int32_t rt_set_conn_exclusive(int32_t mode)
{
    if (mutex_call(rt_conn_default_mutex, true) != 0) return *rt_sqlcode();
    // Changed under its own mutex, not the list's. Of the existing records only the caller's
    // current one follows; the others keep the mode they have.
    rt_conn_exclusive_default = static_cast<int16_t>(mode);
    rt_connection_t *conn = rt_current_conn();
    if (conn != nullptr) conn->exclusive = static_cast<int16_t>(mode);
    if (mutex_call(rt_conn_default_mutex, false) != 0) return *rt_sqlcode();
    return 0;
}

rt_connection_t *rt_current_conn(void)
{
    // Null both when the thread has no client state and when it has no connection. The small
    // getters below build on this, and the texts they return belong to the record and end with it.
    rt_sql_state_t *state = rt_sql_state();
    return state != nullptr ? state->connection : nullptr;
}

rt_connection_t *rt_thread_current_conn(rt_thread_block_t *block)
{
    if (block == nullptr || block->sql_state == nullptr) return nullptr;
    return block->sql_state->connection;
}

const char *rt_current_conn_name(void)
{
    rt_connection_t *conn = rt_current_conn();
    return conn != nullptr ? conn->name : nullptr;
}

const char *rt_current_conn_target(void)
{
    rt_connection_t *conn = rt_current_conn();
    return conn != nullptr ? conn->target : nullptr;
}

const char *rt_current_server_name(void)
{
    rt_connection_t *conn = rt_current_conn();
    return conn != nullptr ? conn->server_name : nullptr;
}

asf_assoc *rt_current_association(void)
{
    rt_connection_t *conn = rt_current_conn();
    return conn != nullptr && conn->stream != nullptr ? conn->stream->status.ascid : nullptr;
}

int32_t rt_conn_server_names(char **server, char **host, char *edition)
{
    rt_connection_t *conn = rt_current_conn();
    if (conn == nullptr) return -1;
    // Each output may be null when it is not wanted. server and host get pointers into the record;
    // edition gets one character. Without a connection nothing is written.
    if (server != nullptr) *server = conn->server_name;
    if (host != nullptr) *host = conn->host_name;
    if (edition != nullptr) *edition = conn->edition;
    return 0;
}

int32_t rt_conn_warn4_flag(void)
{
    rt_connection_t *conn = rt_current_conn();
    return conn != nullptr ? conn->sqlwarn4 : 0;
}

int32_t rt_conn_set_cancel_code(int32_t code)
{
    rt_connection_t *conn = rt_current_conn();
    if (conn == nullptr) return -1;
    conn->cancel_code = code;
    return 0;
}

int32_t rt_conn_is_default(void)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return 0;
    return state->connection != nullptr && state->connection == rt_default_conn;
}

int32_t rt_conn_is_implicit_default(void)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return 0;
    return state->connection != nullptr && state->connection == rt_default_conn &&
           rt_default_conn_kind == 1;
}

int32_t rt_conn_reply99_take(int16_t out[3])
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    int32_t code = *rt_sqlcode();
    rt_connection_t *conn = state->connection;
    // A lost connection is reported by its own code, before the capability and reply checks can
    // replace it with another.
    if (is_lost_connection(code) || conn == nullptr) return code;
    // Without this capability bit the answer is -554; with it, but with no reply waiting, it is
    // -1822.
    if ((conn->caps[0] & 0x20) == 0) return E_NOT_SUPPORTED;
    if (out == nullptr || conn->reply99[0] < 0) return E_NO_REPLY99;
    memcpy(out, conn->reply99, sizeof(conn->reply99));
    // The reply is handed out once: a second call finds -1 here and returns -1822 until a new
    // reply is stored.
    conn->reply99[0] = -1;
    rt_diag_record(state);
    return 0;
}

void rt_set_stmt_release(int32_t value)
{
    rt_connection_t *conn = rt_current_conn();
    if (conn != nullptr) conn->release_on_close = value;
}

rt_savepoint_t *rt_savepoint_find(const char *name)
{
    rt_connection_t *conn = rt_current_conn();
    if (conn == nullptr || name == nullptr) return nullptr;
    // The search runs from the oldest savepoint, so the oldest wins if two have the same name;
    // rt_savepoint_add does not refuse a duplicate.
    for (rt_savepoint_t *sp = conn->savepoints; sp != nullptr; sp = sp->next)
        if (sp->name != nullptr && str_compare(sp->name, name) == 0) return sp;
    return nullptr;
}

int32_t rt_savepoint_add(const char *name)
{
    rt_connection_t *conn = rt_current_conn();
    if (conn == nullptr || name == nullptr) return -1;
    auto *sp = static_cast<rt_savepoint_t *>(calloc(1, sizeof(rt_savepoint_t)));
    char *copy = strdup(name);
    // Both allocations are tested together; free accepts the null one, so neither leaks when the
    // other fails.
    if (sp == nullptr || copy == nullptr) {
        free(sp);
        free(copy);
        rt_set_error(E_NO_MEMORY);
        return E_NO_MEMORY;
    }
    sp->name = copy;
    rt_savepoint_t **link = &conn->savepoints;
    rt_savepoint_t *prev = nullptr;
    // Walks to the end, as the list runs from oldest to newest; rollback and release count on
    // everything after a savepoint being newer. The new one starts with no first cursor.
    while (*link != nullptr) {
        prev = *link;
        link = &(*link)->next;
    }
    sp->prev = prev;
    *link = sp;
    return 0;
}

int32_t rt_savepoint_add_cursor(const char *cursor_name)
{
    rt_connection_t *conn = rt_current_conn();
    // Without a savepoint there is nothing to hang a cursor on, and -1 is returned with no error
    // set.
    if (conn == nullptr || conn->savepoints == nullptr || cursor_name == nullptr) return -1;
    rt_savepoint_t *oldest = conn->savepoints;
    rt_savepoint_cursor_t **link = &oldest->first_cursor;
    while (*link != nullptr) {
        // A name already in the chain is refused with -1, so a cursor stays at the place where it
        // was first added.
        if (str_compare((*link)->name, cursor_name) == 0) return -1;
        link = &(*link)->next;
    }
    auto *entry = static_cast<rt_savepoint_cursor_t *>(calloc(1, sizeof(rt_savepoint_cursor_t)));
    char *copy = strdup(cursor_name);
    if (entry == nullptr || copy == nullptr) {
        free(entry);
        free(copy);
        rt_set_error(E_NO_MEMORY);
        return E_NO_MEMORY;
    }
    entry->name = copy;
    *link = entry;
    // Savepoints with no cursor yet get this one as their first; those that have one keep it. With
    // A at c1 and a new B still empty, adding c2 sets B to c2 and leaves A at c1.
    for (rt_savepoint_t *sp = oldest->next; sp != nullptr; sp = sp->next)
        if (sp->first_cursor == nullptr) sp->first_cursor = entry;
    return *rt_sqlcode();
}

void rt_savepoint_rollback_to(rt_savepoint_t *sp)
{
    rt_connection_t *conn = rt_current_conn();
    if (conn == nullptr || sp == nullptr) return;
    // Drops the cursors added since sp was set, then the newer savepoints. sp itself stays in the
    // list and can be rolled back to again.
    cut_chain_at(conn, sp->first_cursor);
    sp->first_cursor = nullptr;
    free_savepoints_from(sp->next);
    sp->next = nullptr;
}

void rt_savepoint_release_from(rt_savepoint_t *sp)
{
    rt_connection_t *conn = rt_current_conn();
    if (conn == nullptr || sp == nullptr) return;
    // The chain is cut while sp is still in the list, because cut_chain_at starts from the
    // connection's oldest savepoint, which may be sp itself.
    cut_chain_at(conn, sp->first_cursor);
    if (sp->prev != nullptr) {
        sp->prev->next = nullptr;
    } else {
        /* The oldest goes: the chain hung from it and is gone with the cut
        ** above, or was empty. */
        free_cursor_chain(sp->first_cursor);
        conn->savepoints = nullptr;
    }
    // Unlike a rollback, sp goes too, along with all newer savepoints. The list was already ended
    // before it, so nothing points at the freed records and the caller's sp is no longer valid.
    free_savepoints_from(sp);
}

void rt_conn_savepoints_free(void)
{
    rt_connection_t *conn = rt_current_conn();
    if (conn == nullptr || conn->savepoints == nullptr) return;
    // The chain is freed once, through the oldest savepoint: the others point into the same chain,
    // and freeing from them as well would free entries twice.
    free_cursor_chain(conn->savepoints->first_cursor);
    free_savepoints_from(conn->savepoints);
    conn->savepoints = nullptr;
}
