/*
** PLACEHOLDER until server routines by handle are built: the readers of
** the routine replies (codes 101, 103 and 104) read none of their fields
** and answer as for a code the client does not expect: a protocol error
** (-408 unless sqlcode is already negative), the current connection given
** up, result -1.
*/
#include "sqlclient/stmt/sqli_reply.h"

static int32_t unexpected(rt_sql_state_t *state, int32_t code)
{
    sqli_protocol_error(state, code);
    return -1;
}

int32_t rt_udr_read_handle(rt_statement_t *, rt_sql_state_t *state)
{
    return unexpected(state, SQLI_REPLY_UDR_HANDLE);
}

int32_t rt_udr_read_values(rt_statement_t *, rt_sql_state_t *state)
{
    return unexpected(state, SQLI_REPLY_UDR_VALUES);
}

int32_t rt_udr_read_info(rt_statement_t *, rt_sql_state_t *state)
{
    return unexpected(state, SQLI_REPLY_UDR_INFO);
}
