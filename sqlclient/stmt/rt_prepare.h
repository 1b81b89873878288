/*
** PREPARE, EXECUTE and EXECUTE IMMEDIATE: the statement texts sent to the
** server and run there, the thread's deferred-prepare switch (a PREPARE
** then travels with the statement's first EXECUTE or OPEN), the
** process-wide request to defer EXECUTE's reply under OPTMSG, and what a
** database-level statement changes on the connection afterwards.
**
** Every call reports through the thread's sqlca; the results below are
** its SQLCODE unless said otherwise.
*/
#ifndef TREVASK_SQLCLIENT_STMT_RT_PREPARE_H
#define TREVASK_SQLCLIENT_STMT_RT_PREPARE_H

#include <cstdint>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_stmt.h"

struct rt_value_t;

/* Statement types of the server's numbering that these calls act on. */
#define RT_TYPE_SELECT 2
#define RT_TYPE_INSERT 6
#define RT_TYPE_EXECUTE_PROC 56
#define RT_TYPE_COMMIT 35
#define RT_TYPE_ROLLBACK 36

/* The address through which the program sets rt_optmsg_defer (1: EXECUTE,
** CLOSE and releases leave their reply for the next request under OPTMSG),
** and its value read by any thread (relaxed). */
int16_t *rt_optmsg_defer_address(void);
int32_t rt_optmsg_defer_value(void);

/* mode 1 sets the thread's deferred-prepare bit, 0 clears it, other modes
** leave it. -406 without client state. */
int32_t rt_deferred_prepare_set(int32_t mode);
int32_t rt_deferred_prepare_set_st(int32_t mode, rt_sql_state_t *state);

/* 2 ("select"), 6 ("insert"), 56 ("execute") or -1 from the first word of
** text, compared without regard to case; a null text is -1. */
int32_t rt_stmt_kind(const char *text);

/* PREPARE of text as the statement called name: the statement handle, or
** null with the reason in the sqlca. version is ignored; the collection
** arguments matter only with coll_flag set (client-side statements);
** ordinary callers pass null, null, -1, null and 0. */
rt_statement_t *rt_prepare(int32_t version, const char *name, const char *text, void *coll_values, void *coll_columns,
                           int32_t kind, void *coll_position, int32_t coll_flag);
rt_statement_t *rt_prepare_st(const char *name, const char *text, void *coll_values, void *coll_columns,
                              int32_t kind, void *coll_position, int32_t coll_flag, rt_sql_state_t *state);

/* Sends text as stmt's statement (2, 22 or 111, 49), releasing a server
** statement stmt held before. Under deferred prepare the request stays in
** the send buffer for the next one. A failed PREPARE frees stmt's entry. */
int32_t rt_prepare_text(rt_statement_t *stmt, const char *text, rt_sql_state_t *state);

/* EXECUTE of a prepared statement with input values from in_list, the
** system descriptor area in_desc, or the typed values in_values (used when
** in_list has a count but no entries); a SELECT or EXECUTE PROCEDURE goes
** to the singleton path with the output arguments. -1 without client state.
** A null stmt returns the current SQLCODE. */
int32_t rt_execute(int32_t version, rt_statement_t *stmt, sqlda *in_list, const char *in_desc,
                   struct rt_value_t *in_values, sqlda *out_list, const char *out_desc, void *ignored,
                   int32_t ind_required);
int32_t rt_execute_st(rt_statement_t *stmt, sqlda *in_list, const char *in_desc, struct rt_value_t *in_values,
                      sqlda *out_list, const char *out_desc, int32_t ind_required, rt_sql_state_t *state);
/* EXECUTE with input values only: count entries of vars (or typed values)
** form a temporary list when either is given. */
int32_t rt_execute_using(rt_statement_t *stmt, int32_t count, sqlvar *vars, sqlda *in_list,
                         struct rt_value_t *in_values);
/* The EXECUTE request (4, [5], [41], 7; with immediate set 7 and 11, no
** values) and the connection updates after database-level statements. */
int32_t rt_execute_core(rt_statement_t *stmt, sqlda *in_list, const char *in_desc, struct rt_value_t *in_values,
                        int32_t immediate, rt_sql_state_t *state);

/* What a database-level statement (types 1, 12, 13, 31, 38) that the
** server ran changes on the connection: warning flags, the database-open
** flag, the stream's data mode; most of them drop every statement of the
** connection. The SQLCODE, or the refusal of a pending redirection. */
int32_t rt_execute_db_updates(int32_t type, rt_sql_state_t *state);

/* EXECUTE IMMEDIATE of text. -1 without client state. */
int32_t rt_execute_immediate(const char *text);
int32_t rt_execute_immediate_st(const char *text, rt_sql_state_t *state);

/* ---- shared with the cursor and describe calls ---- */

/* The sqlcode of state (0 without one). */
int32_t rt_state_sqlcode(const rt_sql_state_t *state);
/* The SQLCODE cell of state (0 without one): what the calls return. */
int32_t rt_state_result(const rt_sql_state_t *state);
/* Records code for state's thread (rt_set_sqlcode); nothing without one. */
void rt_state_set_code(rt_sql_state_t *state, int32_t code);
/* stmt is an entry of the current connection's list (rt_stmt_still_listed);
** false for null. */
bool rt_stmt_listed(const rt_statement_t *stmt, rt_sql_state_t *state);
/* 1 for the SQLCODEs of a lost connection. */
int32_t rt_is_lost_connection(int32_t code);
/* Capability byte b of the current connection has a bit of mask: 1, else 0
** (also without a connection). */
int32_t rt_conn_cap(const rt_sql_state_t *state, int32_t b, int32_t mask);
/* The connection's OPTOFC conditions for stmt: OPTOFC on, capability byte
** 0 bit 0x80, and stmt not an INSERT. */
int32_t rt_optofc_holds(const rt_statement_t *stmt, const rt_sql_state_t *state);
/* The thread is in an XA association and the server does not keep
** prepared statements across branches. */
int32_t rt_xa_reprepare_rules(const rt_sql_state_t *state);

#endif
