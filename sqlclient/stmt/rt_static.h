/*
** Static statements and singleton results: statements run from their text
** with a small cache slot kept by the caller, SELECT ... INTO and EXECUTE
** PROCEDURE ... INTO (from a prepared statement or from a text), and the
** check that character input values are terminated, which EXECUTE and
** OPEN share.
**
** Entries return the thread's SQLCODE, -1 without client state.
*/
#ifndef TREVASK_SQLCLIENT_STMT_RT_STATIC_H
#define TREVASK_SQLCLIENT_STMT_RT_STATIC_H

#include <cstdint>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_stmt.h"

struct rt_value_t;

/* The cache slot of one static statement, kept by the caller and zero at
** start: the statement type reported by the last run (0: never run) and
** the server statement id (-1: none; set back to -1 after every run under
** the connection's release-on-close switch, so each run sends the text). */
typedef struct rt_stmt_slot_t {
    int16_t type;
    int16_t id;
} rt_stmt_slot_t;

/* Runs a static statement: the text (null-terminated pieces) on its first
** run or after a release, else the slot's statement id; count values from
** vars, or typed values when vars is null. With coll_flag the statement
** runs on a collection variable (coll_values, coll_columns, coll_position
** and kind). version and kind2 are ignored. */
int32_t rt_execute_static(int32_t version, rt_stmt_slot_t *slot, const char *const *pieces, int32_t count,
                          sqlvar *vars, struct rt_value_t *values, void *coll_values, void *coll_columns,
                          void *coll_position, int32_t kind, int32_t kind2, int32_t coll_flag);
int32_t rt_execute_static_st(rt_stmt_slot_t *slot, const char *const *pieces, int32_t count, sqlvar *vars,
                             struct rt_value_t *values, void *coll_values, void *coll_columns, void *coll_position,
                             int32_t kind, int32_t coll_flag, rt_sql_state_t *state);

/* Checks the character input values before they are sent, while the
** current connection's sqlwarn2 flag is set: 0, or -766 (set) for a value
** of host type 100, 109 or 114 without its terminator within a positive
** length. NULL values are not read. */
int32_t rt_check_char_inputs(sqlvar *vars, struct rt_value_t *values, int32_t count, rt_sql_state_t *state);
int32_t rt_check_char_inputs_public(sqlvar *vars, struct rt_value_t *values, int32_t count);

/* EXECUTE of a prepared SELECT or EXECUTE PROCEDURE with input and output
** values: the SQLCODE. */
int32_t rt_execute_into(rt_statement_t *stmt, sqlda *in_list, const char *in_desc, struct rt_value_t *in_values,
                        sqlda *out_list, const char *out_desc, int32_t ind_required, rt_sql_state_t *state);

#endif
