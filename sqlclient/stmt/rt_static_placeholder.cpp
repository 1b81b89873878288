/*
** PLACEHOLDER until static statements and singleton results are built:
** rt_check_char_inputs checks nothing and answers 0 (the value encoder
** already bounds every character value by its declared length), and
** rt_execute_into refuses EXECUTE of a prepared SELECT or EXECUTE
** PROCEDURE with -554, sending nothing.
*/
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_static.h"

int32_t rt_check_char_inputs(sqlvar *, struct rt_value_t *, int32_t, rt_sql_state_t *) { return 0; }

int32_t rt_execute_into(rt_statement_t *, sqlda *, const char *, struct rt_value_t *, sqlda *, const char *,
                        int32_t, rt_sql_state_t *state)
{
    if (state != nullptr) rt_set_sqlcode(-554, state->back);
    return -554;
}
