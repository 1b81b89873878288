/*
** PLACEHOLDER until singleton results are built: rt_execute_into refuses EXECUTE of a prepared SELECT or EXECUTE
** PROCEDURE with -554, sending nothing.
*/
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_static.h"

int32_t rt_execute_into(rt_statement_t *, sqlda *, const char *, struct rt_value_t *, sqlda *, const char *,
                        int32_t, rt_sql_state_t *state)
{
    if (state != nullptr) rt_set_sqlcode(-554, state->back);
    return -554;
}
