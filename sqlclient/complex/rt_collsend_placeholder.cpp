/*
** PLACEHOLDER until collection and row host variables can be sent: the
** checks that run before input values go out. rt_coll_check_values refuses
** every collection or row value (host types 118 and 123, SQL types 19 to
** 23) with -1285 and passes every other list; rt_coll_check_short_idents
** passes; rt_coll_type_text has no type text (null).
*/
#include "sqlclient/stmt/sqli_values.h"

#include "sqlclient/core/rt_sqlca.h"

int32_t rt_coll_check_values(int32_t count, const sqlvar *vars, rt_sql_state_t *state)
{
    for (int32_t i = 0; vars != nullptr && i < count; i++) {
        int32_t t = vars[i].sqltype & 0xFF;
        if (t == 118 || t == 123 || (t >= 19 && t <= 23)) {
            if (state != nullptr && state->back != nullptr) rt_set_sqlcode(-1285, state->back);
            return -1285;
        }
    }
    return 0;
}

int32_t rt_coll_check_short_idents(int32_t count, const sqlvar *vars, rt_sql_state_t *state)
{
    (void)count;
    (void)vars;
    (void)state;
    return 0;
}

char *rt_coll_type_text(const sqlvar *var, rt_sql_state_t *state)
{
    (void)var;
    (void)state;
    return nullptr;
}
