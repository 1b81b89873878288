/*
** The session calls that are built: the interrupt request for an
** association, DISCONNECT for the calling thread, and the database list of
** the current connection's server.
*/
#include "sqlclient/stmt/rt_session.h"

#include <cstdlib>
#include <cstring>

#include "sqlclient/core/rt_namecmp.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_stream.h"

// The interrupt goes out as a request of its own on a status block built for the association, so
// it needs no SQL state. The disconnect call looks up the thread's SQL state and hands on to
// rt_disconnect_st. The database list sends its request on the state's stream, lets the reply
// reader fill the caller's arrays, then sorts what was added.
int32_t rt_conn_send_interrupt(asf_assoc *assoc, rt_thread_block_t *block)
{
    AsfStatus status;
    sqli_status_init(&status, assoc);
    AsfRequest req;
    req_init(ASF_REQ_INTERRUPT, &req);
    req.p.value.value = 0;
    if (asf_request(&status, &req) == 0) return 0;
    rt_set_error_text(sqli_status_code(&status), status.oserr, status.errstr, block);
    return -1;
}

int32_t rt_disconnect(int32_t kind, const char *name, int32_t close_mode, int32_t no_clear)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return 0;
    return rt_disconnect_st(kind, name, close_mode, no_clear, state);
}

int32_t rt_dblist_current(int32_t *count, char **names, int32_t max, char **area, int32_t *space,
                          const char *suffix, int32_t start, rt_sql_state_t *state)
{
    sqli_stream_t *s = state != nullptr ? sqli_state_stream(state) : nullptr;
    if (s == nullptr) return -1;
    if (sqli_put_short(SQLI_REPLY_NAMES, s) == 0)
        sqli_read_dblist(count, names, max, area, space, suffix, state);
    int32_t code = state->sqlcode != nullptr ? *state->sqlcode : -1;
    // Only pointers move, and entries before start keep their places: with start 3 and *count 8,
    // the five from names[3] are sorted.
    if (code >= 0 && *count > start && start >= 0)
        qsort(names + start, (size_t)(*count - start), sizeof(char *), rt_name_compare);
    return code;
}
