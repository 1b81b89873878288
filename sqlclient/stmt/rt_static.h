/*
** Static statements and singleton results: the calls the statement and
** cursor layer makes into them (the character-value check before values
** are sent, and EXECUTE of a prepared SELECT or EXECUTE PROCEDURE).
*/
#ifndef TREVASK_SQLCLIENT_STMT_RT_STATIC_H
#define TREVASK_SQLCLIENT_STMT_RT_STATIC_H

#include <cstdint>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_sqlda.h"

struct rt_value_t;

/* Checks the character input values before they are sent: 0, or -766
** (set) for a character value without its terminator. */
int32_t rt_check_char_inputs(sqlvar *vars, struct rt_value_t *values, int32_t count, rt_sql_state_t *state);
/* EXECUTE of a prepared SELECT or EXECUTE PROCEDURE with input and output
** values: the SQLCODE. */
int32_t rt_execute_into(rt_statement_t *stmt, sqlda *in_list, const char *in_desc, struct rt_value_t *in_values,
                        sqlda *out_list, const char *out_desc, int32_t ind_required, rt_sql_state_t *state);

#endif
