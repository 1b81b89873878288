/*
** The public entries of the statement runtime: statements and the fetch
** settings, the stream entries on the current connection's SQLI stream,
** BYTE and TEXT locator files, collection variables, XA, the connection
** layer and the registry layer. A stream entry answers -1 without client
** state or without a current connection, and never reaches a stream that
** is not the thread's own.
*/
#include "sqlclient/stmt/qrv_api.h"



#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_prepare.h"

namespace
{

/* The SQLI stream of the calling thread's current connection, null without
** client state or connection. */
sqli_stream_t *current_stream()
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr || state->connection == nullptr) return nullptr;
    return state->connection->stream;
}

} // namespace

/* ---- Statements ---- */

int32_t qrv_select_into_values(rt_statement_t *stmt, const char *const *pieces, int32_t count,
    struct rt_value_t *values, int32_t out_count, sqlvar *out_vars)
{ return rt_select_into_values(stmt, pieces, count, values, out_count, out_vars); }

int32_t qrv_ansi_reserved_word(const char *word) { return ansi_reserved_word(word); }

int32_t qrv_ensure_connection(void *ignored, rt_sql_state_t *state)
{ return rt_ensure_connection(ignored, state); }

int32_t qrv_sqli_put_fetch(int32_t size, rt_sql_state_t *state, int32_t array_size)
{ return sqli_put_fetch(size, state, array_size); }

int32_t qrv_sqli_put_stmt_id(int32_t id, rt_sql_state_t *state)
{
    return sqli_put_stmt_id(id, state);
}

int32_t qrv_sqli_put_scroll_fetch(int32_t direction, int32_t position, int32_t size,
    rt_sql_state_t *state)
{ return sqli_put_scroll_fetch(direction, position, size, state); }

void qrv_free_kind(void *block, int32_t kind) { rt_free_kind(block, kind); }

/* The very variables FETCH reads (with atomic loads); the same address on
** every call. */
int16_t *qrv_fetch_array_size(void) { return &rt_fetch_array_size; }

int16_t *qrv_fetch_buf_size(void) { return &rt_fetch_buffer_size; }

int16_t *qrv_optmsg_defer(void) { return rt_optmsg_defer_address(); }

const char *qrv_current_conn_name(void) { return rt_current_conn_name(); }

int32_t qrv_qualifier_parse(int32_t kind, const char *text, int16_t *out)
{ return qualifier_parse(kind, text, out); }

/* ---- Stream entries ---- */

int32_t qrv_sqli_get_short(void)
{
    sqli_stream_t *s = current_stream();
    if (s == nullptr) return -1;
    return sqli_get_short(s);
}

int32_t qrv_sqli_flush(void)
{
    sqli_stream_t *s = current_stream();
    if (s == nullptr) return -1;
    sqli_flush(s);
    return 0;
}

int32_t qrv_sqli_put_bytes(const void *bytes, int32_t n)
{
    sqli_stream_t *s = current_stream();
    if (s == nullptr) return -1;
    sqli_put_bytes(bytes, n, s);
    return 0;
}

int32_t qrv_sqli_put_ushort(uint32_t value)
{
    sqli_stream_t *s = current_stream();
    if (s == nullptr) return -1;
    sqli_put_ushort(value, s);
    return 0;
}

int32_t qrv_sqli_put_short(int32_t value)
{
    sqli_stream_t *s = current_stream();
    if (s == nullptr) return -1;
    sqli_put_short(value, s);
    return 0;
}

int32_t qrv_sqli_get_padded(void *dst, int32_t n)
{
    sqli_stream_t *s = current_stream();
    if (s == nullptr) return -1;
    sqli_get_padded(dst, n, s);
    return 0;
}

int32_t qrv_sqli_get_long(void)
{
    sqli_stream_t *s = current_stream();
    if (s == nullptr) return -1;
    return sqli_get_long(s);
}

int32_t qrv_sqli_put_long(int32_t value)
{
    sqli_stream_t *s = current_stream();
    if (s == nullptr) return -1;
    sqli_put_long(value, s);
    return 0;
}

int32_t qrv_sqli_skip_shorts(int32_t n)
{
    sqli_stream_t *s = current_stream();
    if (s == nullptr) return -1;
    sqli_skip_shorts(n, s);
    return 0;
}

int32_t qrv_sqli_skip(int32_t n)
{
    sqli_stream_t *s = current_stream();
    if (s == nullptr) return -1;
    sqli_skip(n, s);
    return 0;
}

int32_t qrv_sqli_put_padded(const void *bytes, int32_t n)
{
    sqli_stream_t *s = current_stream();
    if (s == nullptr) return -1;
    sqli_put_padded(bytes, n, s);
    return 0;
}

/* ---- BYTE and TEXT values ---- */

int32_t qrv_blob_receive_locator(const uint8_t *desc, int32_t coltype, int32_t desclen, loc_t *loc,
    int32_t *indicator, rt_sql_state_t *state, rt_statement_t *stmt)
{ return rt_blob_receive_locator(desc, coltype, desclen, loc, indicator, state, stmt); }

void qrv_set_sqlcode_minus400(int32_t n) { rt_set_sqlcode_minus400(n); }

int32_t qrv_loc_prepare_files(loc_t *locs, int32_t n, struct sqlda *area)
{ return rt_loc_prepare_files(locs, n, area); }

int32_t qrv_loc_remove_files(loc_t *locs, int32_t n) { return rt_loc_remove_files(locs, n); }

char *qrv_mktemp(char *templ) { return rt_mktemp(templ); }

/* ---- Collections and XA ---- */

xa_switch_t *qrv_xa_switch(void) { return &xa_switch; }

int32_t qrv_coll_alloc_entry(coll_desc_t **out, const coll_typeinfo_short_entry_t *desc)
{ return rt_coll_alloc_entry(out, desc); }

int32_t qrv_coll_free_entry(coll_desc_t **desc) { return rt_coll_free_entry(desc); }

int32_t qrv_conn_is_xa(void) { return rt_conn_is_xa(); }

/* ---- Connection layer and registry ---- */

int32_t qrv_asf_request(AsfStatus *status, AsfRequest *req) { return asf_request(status, req); }

int32_t qrv_reg_dll_entry(void) { return reg_dll_entry(nullptr, 0, nullptr); }
