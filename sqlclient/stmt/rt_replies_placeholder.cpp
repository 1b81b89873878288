/*
** PLACEHOLDER until describe replies and client file transfer for large
** objects are built: the readers of reply codes 8 and 125 (describe) and
** 98 (a file operation asked of the client) read none of their fields. Each answers as for a code the
** client does not expect: a protocol error (-408 unless sqlcode is already
** negative), the current connection given up, result -1.
*/
#include "sqlclient/stmt/sqli_reply.h"

int32_t sqli_read_describe(rt_statement_t *stmt, rt_sql_state_t *state)
{
    (void)stmt;
    sqli_protocol_error(state, SQLI_REPLY_DESCRIBE);
    return -1;
}

int32_t sqli_read_input_describe(rt_statement_t *stmt, rt_sql_state_t *state)
{
    (void)stmt;
    sqli_protocol_error(state, SQLI_REPLY_INPUT_DESCRIBE);
    return -1;
}

int32_t sqli_read_lo_file_request(rt_sql_state_t *state)
{
    sqli_protocol_error(state, SQLI_REPLY_FILE_REQUEST);
    return -1;
}
