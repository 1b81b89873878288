/*
** PLACEHOLDER until the server lists and redirection are built:
** rt_dblist_all_servers lists nothing (count untouched, 0); the reader of
** reply code 86 (redirection) reads none of its fields and answers as for a
** code the client does not expect: a protocol error (-408 unless sqlcode is
** already negative), the current connection given up, result -1.
*/
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/sqli_reply.h"

int32_t rt_dblist_all_servers(int32_t *, char **, int32_t, char *, int32_t, rt_sql_state_t *)
{
    return 0;
}

int32_t sqli_read_redirect(rt_sql_state_t *state)
{
    sqli_protocol_error(state, SQLI_REPLY_REDIRECT);
    return -1;
}
