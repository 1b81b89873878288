/*
** Connection-level calls. They work through the statement layer's
** connection records and the SQLI stream of the thread's current
** connection; opening, switching and closing connections is the connection
** management's, reached through rt_connect, rt_set_connection and
** rt_disconnect_st.
**
** Names handed back to the program are copies kept per thread: the record
** whose name was current may be freed by the very DISCONNECT the call makes.
*/
#include "sqlclient/core/rt_conncalls.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_files.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_stream.h"

namespace
{

// Carries out connection requests for the calling thread: connecting, disconnecting, interrupting,
// registering callbacks, and asking the server for its owner name or databases. The usual path
// fetches the thread's SQL state, gives up with -1 or null if there is none, clears the old
// status, hands the work to a lower layer and reads the outcome back from the state. That outcome
// sits in two places, the sqlcode in sqlca and the separate SQLCODE cell, and each call returns
// one of them. Calls that return a name instead leave the caller to look at the status.
constexpr int32_t E_BUSY = -439;
constexpr int32_t E_BREAK_TIMEOUT = -435;
constexpr int32_t E_BREAK_NO_CALLBACK = -436;
constexpr int32_t E_BREAK_NO_CONNECTION = -437;
constexpr int32_t E_BREAK_CALLBACK_WITHOUT_TIMEOUT = -438;
// Used both as the request code sent and as the first code expected in the reply.
constexpr int32_t CODE_OWNER_NAME = 109;
constexpr uint8_t CAP0_OWNER_NAME = 0x20;
// One byte of the buffer is held back for the terminator.
constexpr int32_t OWNER_NAME_MAX = RT_OWNER_NAME_SIZE - 1;
constexpr int32_t ENV_VIZURURISERVER = 218;

int32_t sqlcode_of(const rt_sql_state_t *state)
{
    // A state without an sqlca reads as 0, the same as success.
    return state->sqlca != nullptr ? state->sqlca->sqlcode : 0;
}

int32_t sqlcode_cell(const rt_sql_state_t *state)
{
    return state->sqlcode != nullptr ? *state->sqlcode : 0;
}

/* Clears sqlcode, the SQLCODE cell and the diagnostics: 0, or the non-zero
** SQLCODE the reset left (the call then returns it). */
int32_t clear_status(rt_sql_state_t *state)
{
    if (state->sqlca != nullptr) state->sqlca->sqlcode = 0;
    if (state->sqlcode != nullptr) *state->sqlcode = 0;
    // The reset runs after both codes are zeroed, so a code it leaves in the cell survives to be
    // returned.
    rt_diag_reset(state);
    return sqlcode_cell(state);
}

/* The number of numbered connections made in this process. */
std::atomic<int32_t> implicit_counter{0};

/* The per-thread copies of the names handed out. */
thread_local std::string name_copy;
// Kept apart from name_copy so that asking for the current name does not overwrite the name
// rt_implicit_connect returned; it lasts until the thread's next successful implicit connect.
thread_local std::string implicit_name;

/* Copies the current connection's name as the program sees it into the
** thread's copy: null for none, "default" for the default connection. */
const char *current_name_copy(rt_sql_state_t *state)
{
    rt_connection_t *conn = state->connection;
    if (conn == nullptr) return nullptr;
    if (conn == rt_default_conn)
        name_copy = "default";
    else
        name_copy = conn->name != nullptr ? conn->name : "";
    // The pointer is good only until the next call on this thread, which reuses the same string.
    return name_copy.c_str();
}

// Accepts either a timeout of 0 or more with a callback, or -1 without one, which removes the
// callback. Examples with a connection: (-1, callback) gives -438, (-5, either) gives -435, (100,
// none) gives -436, and (0, callback) passes. A missing connection is reported ahead of any
// argument error.
int32_t break_checks(int32_t timeout, bool has_callback, rt_sql_state_t *state)
{
    int32_t code = 0;
    if (state->connection == nullptr)
        code = E_BREAK_NO_CONNECTION;
    else if (timeout == -1 && has_callback)
        code = E_BREAK_CALLBACK_WITHOUT_TIMEOUT;
    else if (timeout < -1)
        code = E_BREAK_TIMEOUT;
    else if (timeout != -1 && !has_callback)
        code = E_BREAK_NO_CALLBACK;
    if (code != 0) rt_set_sqlcode(code, state->back);
    return code;
}

} // namespace

int32_t rt_default_connect(void)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    if (rt_clear_sqlca(state) != 0) return sqlcode_of(state);
    rt_connect(0, 4, nullptr, nullptr, nullptr, 0);
    if (sqlcode_of(state) == 0 && state->connection != nullptr) {
        rt_session_set_open(1, state->back);
        // The reply is read only after a successful connect, and sqlcode is fetched again below so
        // that a code stored during the read reaches the caller.
        sqli_read_reply(nullptr, 0, state);
    }
    return sqlcode_of(state);
}

int32_t rt_send_interrupt(void)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    int32_t rc = clear_status(state);
    if (rc != 0) return rc;
    rt_connection_t *conn = state->connection;
    // With no connection or stream there is nothing to interrupt; 1 tells this apart from -1,
    // which means the thread has no SQL state.
    if (conn == nullptr || conn->stream == nullptr) return 1;
    rt_conn_send_interrupt(conn->stream->status.ascid, state->back);
    return sqlcode_cell(state);
}

static int32_t disconnect_kind(int32_t kind, int32_t close_mode)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    if (rt_clear_sqlca(state) != 0) return sqlcode_cell(state);
    rt_disconnect_st(kind, nullptr, close_mode, 0, state);
    // The session is marked closed only when the disconnect left SQLCODE at 0; after a failure the
    // mark stays as it was.
    if (sqlcode_cell(state) == 0) rt_session_set_open(0, state->back);
    return sqlcode_cell(state);
}

int32_t rt_disconnect_current(void) { return disconnect_kind(3, 1); }

int32_t rt_disconnect_all(void) { return disconnect_kind(2, 2); }

// Leaves the status untouched: -439 is only returned, not stored, so asking does not disturb the
// result of an earlier call.
int32_t rt_busy_check(void)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return state->busy != 0 ? E_BUSY : 0;
}

/* The common part of the two break-callback calls: the thread's current
** connection once the status is cleared and the arguments pass the checks,
** else null with the code in *rc. */
static rt_connection_t *break_target(int32_t timeout, bool has_callback, int32_t *rc)
{
    rt_sql_state_t *state = rt_sql_state();
    *rc = -1;
    if (state == nullptr) return nullptr;
    *rc = clear_status(state);
    if (*rc == 0) *rc = break_checks(timeout, has_callback, state);
    // A zero code implies a connection, since break_checks gives -437 without one. Callers
    // therefore need to test only the pointer, and a null one comes with a non-zero code.
    return *rc == 0 ? state->connection : nullptr;
}

int32_t rt_set_break_callback_ex(int32_t timeout, rt_break_ex_fn_t callback, void *user_data)
{
    int32_t rc = 0;
    rt_connection_t *conn = break_target(timeout, callback != nullptr, &rc);
    if (conn == nullptr) return rc;
    conn->break_timeout = timeout;
    // The registration belongs to the connection record, not the thread. A timeout of -1 clears
    // callback, form and user data together, so no stale pointer stays behind.
    conn->break_callback = timeout == -1 ? nullptr : (void *)callback;
    conn->break_form = timeout == -1 ? 0 : 1;
    conn->break_user_data = timeout == -1 ? nullptr : user_data;
    return 0;
}

int32_t rt_set_break_callback(int32_t timeout, rt_break_fn_t callback)
{
    int32_t rc = 0;
    rt_connection_t *conn = break_target(timeout, callback != nullptr, &rc);
    if (conn == nullptr) return rc;
    conn->break_timeout = timeout;
    conn->break_callback = timeout == -1 ? nullptr : (void *)callback;
    return 0;
}

int32_t rt_set_state_callback(rt_state_fn_t callback)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    // Only the two codes are cleared here; the diagnostics are not reset as clear_status would do.
    // No connection is needed, because the callback is stored in the thread's state.
    if (state->sqlca != nullptr) state->sqlca->sqlcode = 0;
    if (state->sqlcode != nullptr) *state->sqlcode = 0;
    state->state_callback = (void *)callback;
    return 0;
}

int32_t rt_set_fetch_mark(int16_t mark, rt_thread_block_t *block)
{
    if (block == nullptr || block->sql_state == nullptr) return -1;
    // Stored as given, without a range check or any change to the status.
    block->sql_state->unpack_mark = mark;
    return 0;
}

int32_t rt_set_fetch_mark_api(int16_t mark)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr || block->sql_state == nullptr) return -1;
    return rt_set_fetch_mark(mark, block);
}

int32_t rt_server_owner_name(char *buffer)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr || buffer == nullptr) return -1;
    if (rt_clear_sqlca(state) != 0) return sqlcode_of(state);
    if (rt_ensure_connection(nullptr, state) != 0 || state->connection == nullptr)
        return sqlcode_of(state);
    rt_connection_t *conn = state->connection;
    // A server that does not set this bit in its first capability byte is not asked at all; the
    // caller gets the fixed name and success.
    if ((conn->caps[0] & CAP0_OWNER_NAME) == 0) {
        snprintf(buffer, RT_OWNER_NAME_SIZE, "%s", "vizururi");
        state->busy = 0;
        return 0;
    }
    memset(buffer, 0, RT_OWNER_NAME_SIZE);
    sqli_stream_t *s = conn->stream;
    int32_t result = -1;
    // The short-circuit chain stops at the first failed write, leaving result at -1 and the buffer
    // zeroed. Busy is raised only once the request has been flushed and is dropped on either
    // outcome.
    if (sqli_put_short(CODE_OWNER_NAME, s) == 0 && sqli_put_short(SQLI_CODE_END, s) == 0 &&
        sqli_flush(s) == 0) {
        state->busy = 1;
        result = rt_owner_name_read(buffer, state);
    }
    state->busy = 0;
    return result;
}

// Expects the owner-name code, a length, the bytes and then the end code. The buffer must hold
// RT_OWNER_NAME_SIZE bytes and is cleared up front.
int32_t rt_owner_name_read(char *buffer, rt_sql_state_t *state)
{
    sqli_stream_t *s = state->connection != nullptr ? state->connection->stream : nullptr;
    if (s == nullptr || buffer == nullptr) return -1;
    memset(buffer, 0, RT_OWNER_NAME_SIZE);
    int32_t code = sqli_get_short(s);
    if (code == CODE_OWNER_NAME) {
        /* The length is an unsigned 16-bit count; only what fits the
        ** buffer is kept, the rest read past with its pad byte. */
        int32_t n = sqli_get_ushort(s);
        int32_t take = n < OWNER_NAME_MAX ? n : OWNER_NAME_MAX;
        int32_t rc = take == n ? sqli_get_padded(buffer, n, s)
                               : (sqli_get_bytes(buffer, take, s) | sqli_skip(n - take, s));
        // Keeps the result terminated even when the name fills all OWNER_NAME_MAX bytes.
        buffer[OWNER_NAME_MAX] = '\0';
        code = rc == 0 ? sqli_get_short(s) : -1;
        // The name counts only if the end code follows it. Otherwise code holds whatever came
        // instead, or -1 for a failed read, and goes on to the protocol error below.
        if (code == SQLI_CODE_END) return 0;
    }
    // Blanks the name so that a partly read one is not taken for a result.
    buffer[0] = '\0';
    if (state->connection != nullptr) sqli_protocol_error(state, code);
    return -1;
}

int32_t rt_list_databases(int32_t *count, char **names, int32_t capacity, char *buffer, int32_t size)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    if (rt_clear_sqlca(state) != 0) return sqlcode_of(state);
    if (count == nullptr) return sqlcode_of(state);
    *count = 0;
    // Unusable arguments yield an empty list and the current sqlcode, not -1.
    if (names == nullptr || buffer == nullptr || capacity <= 0 || size <= 0) return sqlcode_of(state);
    rt_connection_t *conn = state->connection;
    if (conn != nullptr) {
        // With a current connection only its server is listed, and the suffix names it: server
        // "alpha" gives "@alpha". Without one, all servers are queried.
        std::string suffix = "@";
        if (conn->server_name != nullptr) suffix += conn->server_name;
        // The callee takes position and remaining space by address, so it works on local copies of
        // the caller's arguments.
        char *area = buffer;
        int32_t space = size;
        rt_dblist_current(count, names, capacity, &area, &space, suffix.c_str(), 0, state);
    } else {
        rt_dblist_all_servers(count, names, capacity, buffer, size, state);
    }
    // On an error the count goes back to 0, so entries already written to names are not reported;
    // otherwise it becomes the count left after removing duplicates.
    if (sqlcode_of(state) != 0)
        *count = 0;
    else
        *count = rt_strlist_dedup(names, *count);
    return sqlcode_of(state);
}

const char *rt_implicit_connect(void)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return nullptr;
    // fetch_add returns the old value, so the first call gets 1 and the name "Conn1". The atomic
    // step keeps two threads from drawing the same number, and a failed connect still uses its
    // number up.
    int32_t n = implicit_counter.fetch_add(1) + 1;
    char name[32];
    snprintf(name, sizeof name, "Conn%d", n);
    const char *server = rt_getenv("VIZURURISERVER", ENV_VIZURURISERVER);
    // Names a server without a database, for example "@alpha"; with the variable unset the target
    // is just "@".
    std::string target = "@";
    if (server != nullptr) target += server;
    rt_connect(0, 0, target.c_str(), name, nullptr, 1);
    if (sqlcode_of(state) != 0 || state->connection == nullptr) return nullptr;
    // Prefers the name held in the connection record and falls back to the generated one.
    implicit_name = state->connection->name != nullptr ? state->connection->name : name;
    return implicit_name.c_str();
}

const char *rt_current_connection(const char *name)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return nullptr;
    // Taken before the switch, so the caller gets the previous connection's name. A null argument
    // makes the call a pure query.
    const char *before = current_name_copy(state);
    if (name != nullptr) {
        if (strcasecmp(name, "default") == 0)
            rt_set_connection(1, nullptr, 0);
        else
            rt_set_connection(0, name, 0);
    }
    // The same value comes back whether or not the switch worked; success has to be read from the
    // status.
    return before;
}

const char *rt_disconnect_named(const char *name)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return nullptr;
    const char *before = current_name_copy(state);
    // Null disconnects nothing and just returns the current name. "default" in any letter case
    // selects the default connection by kind 1 without a name; other names go through as kind 0.
    if (name != nullptr) {
        if (strcasecmp(name, "default") == 0)
            rt_disconnect(1, nullptr, 0, 0);
        else
            rt_disconnect(0, name, 0, 0);
    }
    return before;
}
