/*
** Statements and cursors on collection and row host variables, carried
** out on the client: the entries through which PREPARE, EXECUTE, DECLARE,
** OPEN, CLOSE, FREE and DESCRIBE hand such a statement over.
*/
#ifndef TREVASK_SQLCLIENT_COMPLEX_RT_COLLSTMT_H
#define TREVASK_SQLCLIENT_COMPLEX_RT_COLLSTMT_H

#include <cstdint>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_stmt.h"

/* PREPARE of a client-side statement (also the deferred PREPARE of an
** ordinary one): the entry, or null with the reason in the sqlca. */
rt_statement_t *rt_coll_prepare(const char *name, const char *text, void *values, void *columns, int32_t kind,
                                void *position, rt_sql_state_t *state);
/* Whether stmt runs as a collection statement with the given values: 1, or
** -1 with -1817 set. */
int32_t rt_check_coll_value(rt_statement_t *stmt, const sqlda *values);
int32_t rt_coll_execute(rt_statement_t *stmt, sqlda *in_list, const char *in_desc, rt_sql_state_t *state);
int32_t rt_coll_cursor_declare(rt_statement_t *cursor, const char *name, const char *const *pieces, sqlda *in_list,
                               sqlda *out_list, void *values, void *columns, int32_t kind, void *position,
                               rt_sql_state_t *state);
int32_t rt_coll_cursor_declare_stmt(rt_statement_t *cursor, const char *name, rt_statement_t *prepared,
                                    rt_sql_state_t *state);
int32_t rt_coll_cursor_open(rt_statement_t *cursor, sqlda *in_list, const char *in_desc, rt_sql_state_t *state);
int32_t rt_coll_cursor_close(rt_statement_t *cursor, rt_sql_state_t *state);
int32_t rt_coll_cursor_free(rt_statement_t *stmt, rt_sql_state_t *state);
int32_t rt_coll_describe(rt_statement_t *cursor, sqlda **out, const char *descname, rt_sql_state_t *state);
/* PUT and FLUSH of a cursor on a collection variable (or of no cursor). */
int32_t rt_coll_cursor_put(rt_statement_t *cursor, sqlda *values, rt_sql_state_t *state);
int32_t rt_coll_cursor_flush(rt_statement_t *cursor, rt_sql_state_t *state);
/* A static statement of the given kind on a collection variable: the
** using values (count of vars), the value list, the column list, the
** cursor entry (or null) and the insert position. The sqlcode. */
int32_t rt_coll_execute_kind(int32_t count, sqlvar *vars, void *values, void *columns, rt_statement_t *cursor,
                             int32_t kind, void *position, rt_sql_state_t *state);
/* SELECT ... INTO from a collection host value (one sqlvar) into out_count
** entries of out_vars: 0, 100, -284 or an error. */
int32_t rt_coll_select_into(sqlvar *coll_value, int32_t out_count, sqlvar *out_vars, void *columns,
                            rt_sql_state_t *state);
/* FETCH of a cursor on a collection variable (the general FETCH cleared
** the sqlca): the sqlcode, 100 at the end. */
int32_t rt_coll_cursor_fetch(rt_statement_t *cursor, sqlda *out, const char *descname, rt_sql_state_t *state);

#endif
