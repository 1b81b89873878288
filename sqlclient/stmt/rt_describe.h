/*
** DESCRIBE, DESCRIBE OUTPUT and DESCRIBE INPUT: the shape of a prepared
** statement handed to the program, either in a new `sqlda` that the
** runtime allocates as one block (the program frees it with one free), or
** in a named system descriptor area the program allocated. The statement
** type of a non-SELECT is the SQLCODE of a successful DESCRIBE.
*/
#ifndef TREVASK_SQLCLIENT_STMT_RT_DESCRIBE_H
#define TREVASK_SQLCLIENT_STMT_RT_DESCRIBE_H

#include <cstdint>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/sqli_describe.h"

/* Modes of the builders: 0 DESCRIBE, 2 DESCRIBE OUTPUT (entries only for
** SELECT, 3 and EXECUTE PROCEDURE). */
#define RT_DESCRIBE_ALL 0
#define RT_DESCRIBE_OUTPUT 2

/* Entries: with out given a new sqlda is stored in *out, else the system
** descriptor area called descname is filled. -1 without client state. */
int32_t rt_describe(int32_t version, rt_statement_t *stmt, sqlda **out, const char *descname);
int32_t rt_describe_sqlda(rt_statement_t *stmt, sqlda **out);
int32_t rt_describe_st(rt_statement_t *stmt, sqlda **out, const char *descname, rt_sql_state_t *state);
int32_t rt_describe_input(int32_t version, rt_statement_t *stmt, sqlda **out, const char *descname);
int32_t rt_describe_input_sqlda(rt_statement_t *stmt, sqlda **out);
int32_t rt_describe_request(rt_statement_t *stmt, sqlda **out, const char *descname, rt_sql_state_t *state);
int32_t rt_describe_output(int32_t version, rt_statement_t *stmt, sqlda **out, const char *descname);
int32_t rt_describe_output_st(rt_statement_t *stmt, sqlda **out, const char *descname, rt_sql_state_t *state);

/* sqltype and sqllen of one entry from a column record or an input entry
** (the code-set converter of the connection widens character lengths). */
void rt_coldesc_to_sqlvar(const rt_colrec_t *rec, sqlvar *var, rt_sql_state_t *state);
void rt_indesc_to_sqlvar(const sqlvar *in, sqlvar *var, rt_sql_state_t *state);

/* New sqlda blocks: 0, -406 (also for a block above 2^31 - 1 bytes). */
int32_t rt_desc_build_sqlda(rt_statement_t *stmt, sqlda **out, int32_t mode, rt_sql_state_t *state);
int32_t rt_indesc_build_sqlda(rt_statement_t *stmt, sqlda **out, rt_sql_state_t *state);
/* Named areas: 0, -469 (no such area), -479 (too few entries), -406; the
** area is changed only on success. */
int32_t rt_desc_fill_sysdesc(rt_statement_t *stmt, const char *descname, int32_t mode, rt_sql_state_t *state);
int32_t rt_indesc_fill_sysdesc(rt_statement_t *stmt, const char *descname, rt_sql_state_t *state);

#endif
