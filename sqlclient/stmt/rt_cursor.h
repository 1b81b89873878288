/*
** Cursors: DECLARE (on a prepared statement or on a text; nothing is
** sent), OPEN with its request sequences and the deferred OPEN of OPTOFC
** connections, CLOSE with the server's own close and auto-free, FREE,
** closing every cursor of a connection and the auto-free switches.
**
** Results are the thread's SQLCODE unless said otherwise.
*/
#ifndef TREVASK_SQLCLIENT_STMT_RT_CURSOR_H
#define TREVASK_SQLCLIENT_STMT_RT_CURSOR_H

#include <cstdint>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_stmt.h"

struct rt_value_t;

/* Kind bits of DECLARE. */
#define RT_CURSOR_SCROLL 0x20
#define RT_CURSOR_HOLD 0x1000

/* Open modes. */
#define RT_OPEN_PLAIN 0
#define RT_OPEN_USING 1
#define RT_OPEN_BY_FETCH 2

/* DECLARE of cursor on the prepared statement (the two are paired when
** the statement is not paired yet). -1 without client state. */
int32_t rt_cursor_declare(int32_t version, rt_statement_t *cursor, const char *name, rt_statement_t *prepared,
                          int32_t kind_bits, int32_t coll_flag);
int32_t rt_cursor_declare_st(rt_statement_t *cursor, const char *name, rt_statement_t *prepared, int32_t kind_bits,
                             int32_t coll_flag, rt_sql_state_t *state);

/* DECLARE of *cursor on text pieces with default input and output lists.
** A cursor that was declared on a prepared statement and opened is freed
** and looked up again by name: *cursor then names the new entry. -1
** without client state. */
int32_t rt_cursor_declare_text(int32_t version, rt_statement_t **cursor, const char *name,
                               const char *const *pieces, sqlda *in_list, sqlda *out_list, int32_t kind_bits,
                               void *coll_values, void *coll_columns, void *coll_position, int32_t stmt_type,
                               void *coll_value, int32_t coll_flag);
int32_t rt_stmt_build_cursor(rt_statement_t **cursor, const char *name, const char *const *pieces, sqlda *in_list,
                             sqlda *out_list, int32_t kind_bits, void *coll_values, void *coll_columns,
                             void *coll_position, int32_t stmt_type, int32_t coll_flag, rt_sql_state_t *state);

/* OPEN with values from in_list, the system descriptor area in_desc, the
** typed values in_values (when in_list has a count but no entries), or the
** default input list. mode: RT_OPEN_*; variant asks for message 87. */
int32_t rt_cursor_open(int32_t version, rt_statement_t *cursor, sqlda *in_list, const char *in_desc,
                       struct rt_value_t *in_values, int32_t mode, int32_t variant);
int32_t rt_cursor_open_st(rt_statement_t *cursor, sqlda *in_list, const char *in_desc, struct rt_value_t *in_values,
                          int32_t mode, int32_t variant, rt_sql_state_t *state);

int32_t rt_cursor_close(int32_t version, rt_statement_t *cursor);
int32_t rt_cursor_close_st(rt_statement_t *cursor, rt_sql_state_t *state);
/* The server side of CLOSE (4, 10; with release set 4, 11 for a cursor
** with its own statement) and the local part. */
int32_t rt_cursor_close_core(rt_statement_t *cursor, int32_t release, rt_sql_state_t *state);

int32_t rt_cursor_free(int32_t version, rt_statement_t *stmt);
int32_t rt_cursor_free_st(rt_statement_t *stmt, rt_sql_state_t *state);

/* Mode 2 and 3 switch the thread's auto-free default on and off; mode 0
** and others set a statement's own choice. -406 without client state. */
int32_t rt_autofree_set(int32_t version, rt_statement_t *stmt, int32_t mode);
int32_t rt_autofree_set_st(rt_statement_t *stmt, int32_t mode, rt_sql_state_t *state);

/* CLOSE of every open cursor of the current connection. */
void rt_close_all_cursors(rt_sql_state_t *state);

/* The value copy of a deferred OPEN: one allocation in sqlda form kept in
** stmt_open_values (freed with the statement). 0, or -1 with -406 set. */
int32_t rt_open_values_save(rt_statement_t *cursor, const sqlda *list, int32_t with_name, rt_sql_state_t *state);
void rt_open_values_free(rt_statement_t *cursor);
/* 1 for the character host and SQL types (0, 13, 15, 16, 100, 109, 114,
** 116), else 0. */
int32_t rt_is_char_type(int32_t type);

#endif
