/*
** PLACEHOLDER (temporary) until the association requests, the leave check
** and the server list text are built on their own branches: rt_conn_abort
** and rt_conn_release send connection-layer requests 10 and 9 (a failed
** release is followed by an abort, mode 1); rt_conn_check_leave reports no
** open transaction without asking the server; rt_server_list_text gives an
** empty text (no server list asked for), which CONNECT sends as DBPATH.
*/
#include <cstdlib>
#include <cstring>

#include "asf/al/asfapi.h"
#include "sqlclient/stmt/rt_disconnect.h"
#include "sqlclient/stmt/rt_serverlist.h"
#include "sqlclient/stmt/sqli_stream.h"

namespace
{

int32_t one_request(asf_assoc *assoc, AsfRequest *req)
{
    AsfStatus st;
    memset(&st, 0, sizeof st);
    st.flags = ASF_SYNC;
    st.timeout = -1;
    st.ascid = assoc;
    if (asf_request(&st, req) == 0) return 0;
    sqli_status_to_sqlca(&st);
    return -1;
}

} // namespace

int32_t rt_conn_abort(asf_assoc *assoc, int32_t mode, rt_sql_state_t *)
{
    AsfRequest req;
    req_init(ASF_REQ_ABORT, &req);
    req.p.value.value = mode == 2 ? 0 : mode == 3 ? ASF_ABORT_NOW : ASF_ABORT_USUAL;
    return one_request(assoc, &req);
}

int32_t rt_conn_release(asf_assoc *assoc, rt_sql_state_t *state)
{
    AsfRequest req;
    req_init(ASF_REQ_DISCONNECT, &req);
    if (one_request(assoc, &req) == 0) return 0;
    rt_conn_abort(assoc, 1, state);
    return -1;
}

int32_t rt_conn_check_leave(rt_connection_t *, int32_t, rt_sql_state_t *) { return 0; }

char *rt_server_list_text(rt_sql_state_t *) { return strdup(""); }
