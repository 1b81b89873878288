/*
** The XA requests (messages 65 to 72, 74, 82) and the replies the server
** gives them (73 and a 16-bit result; for recover a count and XIDs).
**
** Distrusts the server: a reply whose first code after any 99s is not 73
** is a protocol error that drops the association and gives the connection
** up; the recover reply's count is read unsigned, at most the caller's
** count of XIDs is stored and the rest read and dropped, and an XID whose
** lengths are out of range, or a count the reply does not hold, is a
** protocol error, so that no such XID reaches the transaction manager.
*/
#include <cstring>

#include "sqlclient/complex/rt_xa.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_stream.h"

namespace
{

constexpr int32_t MSG_XA_CLOSE = 66;
constexpr int32_t MSG_XA_RECOVER = 71;
constexpr int32_t MSG_XA_QUERY = 74;
constexpr int32_t MSG_XA_OPEN = 82;
constexpr int32_t REPLY_XA = 73;
constexpr int32_t REPLY_99 = 99;
constexpr int32_t QUERY_FAILED = 14;

int32_t put_xid(const rt_xid_t *xid, sqli_stream_t *s)
{
    if (sqli_put_long(xid->formatID, s) != 0 || sqli_put_long(xid->gtrid_length, s) != 0 ||
        sqli_put_long(xid->bqual_length, s) != 0)
        return -1;
    return sqli_put_bytes(xid->data, RT_XID_DATA, s);
}

int32_t put_text_request(int32_t code, const char *info, int32_t rmid, int32_t flags, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    if (info == nullptr) info = "";
    size_t n = strlen(info);
    if (n > 0xFFFF) return -1;
    if (sqli_put_short(code, s) != 0 || sqli_put_counted(info, (int32_t)n, s) != 0) return -1;
    if (sqli_put_long(rmid, s) != 0) return -1;
    return sqli_put_long(flags, s);
}

/* The reply is not what an XA request gets: the association goes first
** (so that the connection's disconnect is not refused as one inside an
** association), then the reply reader's protocol error gives the
** connection up. */
void protocol_error(int32_t code, rt_sql_state_t *state)
{
    rt_xa_drop_association(state);
    sqli_protocol_error(state, code);
}

/* The end of the reply after the result: 12, or 13s and 12. */
int32_t read_end(sqli_stream_t *s, rt_sql_state_t *state, int32_t *result)
{
    int32_t code = sqli_get_short(s);
    if (code == SQLI_REPLY_END) return 0;
    if (code == SQLI_REPLY_ERROR) {
        /* the server's error goes to the sqlca; its result stands */
        if (sqli_read_error(nullptr, state) == 0 && state->connection != nullptr) {
            code = sqli_get_short(s);
            if (code == SQLI_REPLY_END) return 0;
        } else {
            code = -1;
        }
    }
    if (state->connection != nullptr) protocol_error(code, state);
    else rt_xa_drop_association(state);
    *result = XAER_RMFAIL;
    return -1;
}

/* Lengths of an XID the wire brings: a transaction manager reads its data
** by them. */
bool wire_xid_in_range(const rt_xid_t *x)
{
    return x->gtrid_length >= 1 && x->gtrid_length <= RT_XID_PART_MAX && x->bqual_length >= 0 &&
           x->bqual_length <= RT_XID_PART_MAX;
}

int32_t get_xid(rt_xid_t *x, sqli_stream_t *s)
{
    uint8_t head[12];
    if (sqli_get_bytes(head, 12, s) != 0) return -1;
    auto be = [](const uint8_t *p) {
        return (int32_t)(((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]);
    };
    x->formatID = be(head);
    x->gtrid_length = be(head + 4);
    x->bqual_length = be(head + 8);
    return sqli_get_bytes(x->data, RT_XID_DATA, s);
}

} // namespace

int32_t sqli_put_xa_xid_request(int32_t code, const rt_xid_t *xid, int32_t rmid, int32_t flags,
                                rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr || xid == nullptr) return -1;
    if (sqli_put_short(code, s) != 0 || put_xid(xid, s) != 0) return -1;
    if (sqli_put_long(rmid, s) != 0) return -1;
    return sqli_put_long(flags, s);
}

int32_t sqli_put_xa_open(const char *info, int32_t rmid, int32_t flags, rt_sql_state_t *state)
{
    return put_text_request(MSG_XA_OPEN, info, rmid, flags, state);
}

int32_t sqli_put_xa_close(const char *info, int32_t rmid, int32_t flags, rt_sql_state_t *state)
{
    return put_text_request(MSG_XA_CLOSE, info, rmid, flags, state);
}

int32_t sqli_put_xa_recover(int32_t count, int32_t rmid, int32_t flags, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    if (sqli_put_short(MSG_XA_RECOVER, s) != 0 || sqli_put_long(count, s) != 0) return -1;
    if (sqli_put_long(rmid, s) != 0) return -1;
    return sqli_put_long(flags, s);
}

int32_t sqli_put_xa_query(const rt_xid_t *xid, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr || xid == nullptr) return -1;
    if (sqli_put_short(MSG_XA_QUERY, s) != 0) return -1;
    return put_xid(xid, s);
}

/* Ends the request and reads its reply up to the 73, past any 99s when
** skip99: the stream, positioned at what follows the 73. Null when there
** is no stream (the association dropped) or the reply is something else
** (a protocol error: the association dropped, the connection given up). */
static sqli_stream_t *begin_reply(rt_sql_state_t *state, bool skip99)
{
    if (state->back != nullptr) rt_set_sqlcode(0, state->back);
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) {
        rt_xa_drop_association(state);
        return nullptr;
    }
    sqli_send_end(state, s);
    int32_t code = sqli_get_short(s);
    state->busy = 0;
    while (skip99 && code == REPLY_99) {
        sqli_read_reply99(state);
        code = sqli_get_short(s);
    }
    if (code == REPLY_XA) return s;
    protocol_error(code, state);
    return nullptr;
}

/* A reply that is 73, a 16-bit result and its end: *result the result,
** or fail when the reply failed. */
static int32_t read_result(bool skip99, int32_t fail, int32_t *result, rt_sql_state_t *state)
{
    *result = fail;
    if (state == nullptr) return -1;
    sqli_stream_t *s = begin_reply(state, skip99);
    if (s == nullptr) return -1;
    int32_t r = sqli_get_short(s);
    if (read_end(s, state, &r) != 0) {
        *result = fail;
        return -1;
    }
    *result = r;
    return 0;
}

int32_t rt_xa_read_reply(int32_t *result, rt_sql_state_t *state)
{
    return read_result(true, XAER_RMFAIL, result, state);
}

int32_t rt_xa_read_recover_reply(rt_xid_t *xids, int32_t count, int32_t *result, rt_sql_state_t *state)
{
    *result = XAER_RMFAIL;
    if (state == nullptr) return -1;
    sqli_stream_t *s = begin_reply(state, false);
    if (s == nullptr) return -1;
    int32_t n = sqli_get_ushort(s);
    int32_t stored = 0;
    for (int32_t i = 0; i < n; i++) {
        rt_xid_t x;
        if (get_xid(&x, s) != 0 || !wire_xid_in_range(&x)) {
            protocol_error(-1, state);
            return -1;
        }
        if (xids != nullptr && stored < count) xids[stored++] = x;
    }
    int32_t r = stored;
    if (read_end(s, state, &r) != 0) {
        *result = XAER_RMFAIL;
        return -1;
    }
    *result = stored;
    return 0;
}

int32_t rt_xa_read_query_reply(int32_t *result, rt_sql_state_t *state)
{
    return read_result(false, QUERY_FAILED, result, state);
}
