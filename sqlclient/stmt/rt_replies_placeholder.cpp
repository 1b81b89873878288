/*
** PLACEHOLDER until client file transfer for large objects is built: the
** reader of reply code 98 (a file operation asked of the client) reads none
** of its fields. It answers as for a code the client does not expect: a
** protocol error (-408 unless sqlcode is already negative), the current
** connection given up, result -1.
*/
#include "sqlclient/stmt/sqli_reply.h"

int32_t sqli_read_lo_file_request(rt_sql_state_t *state)
{
    sqli_protocol_error(state, SQLI_REPLY_FILE_REQUEST);
    return -1;
}
