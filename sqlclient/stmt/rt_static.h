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

/* EXECUTE of a prepared SELECT or EXECUTE PROCEDURE with input values
** (the named area in_desc, else in_list, else the statement's default
** inputs; typed values when the list has a count but no entries) and
** output values (the named area out_desc, else out_list): the SQLCODE;
** -469 for an unknown area name. */
int32_t rt_execute_into(rt_statement_t *stmt, sqlda *in_list, const char *in_desc, struct rt_value_t *in_values,
                        sqlda *out_list, const char *out_desc, int32_t ind_required, rt_sql_state_t *state);

/* SELECT ... INTO from a text on a temporary statement, released after
** the run: count input values of vars, out_count output values of
** out_vars; ind_required asks for an indicator with every NULL. With
** coll_flag the SELECT reads the collection value coll_data (one sqlvar).
** 100 when no row qualifies (the outputs untouched). version and the two
** ignored arguments are not read. */
int32_t rt_select_into_static(int32_t version, void *ignored, const char *const *pieces, int32_t count,
                              sqlvar *vars, int32_t out_count, sqlvar *out_vars, int32_t ind_required,
                              void *ignored2, void *coll_data, int32_t coll_flag);
int32_t rt_select_into_static_st(const char *const *pieces, int32_t count, sqlvar *vars, int32_t out_count,
                                 sqlvar *out_vars, int32_t ind_required, void *coll_data, int32_t coll_flag,
                                 rt_sql_state_t *state);

/* SELECT ... INTO on stmt (its server id, or the text when it has none)
** with count typed values as inputs. */
int32_t rt_select_into_values(rt_statement_t *stmt, const char *const *pieces, int32_t count,
                              struct rt_value_t *values, int32_t out_count, sqlvar *out_vars);

/* The first half of a singleton request: the statement named (4 id) or
** its text sent (1, 22), and the input values (5): list gets the count
** and array. 0, or the SQLCODE when the request was ended or refused. */
int32_t rt_singleton_begin(rt_statement_t *stmt, const char *const *pieces, int32_t count, sqlda *list,
                           struct rt_value_t *values, sqlvar *vars, rt_sql_state_t *state, int32_t release);

/* SELECT ... INTO: the singleton row request (16) after rt_singleton_begin
** and the row unpacked into the outputs (sysdesc: they are the entries of
** the system descriptor area descname). With release the statement is
** released at the server (11 under the release-on-close switch, else 10)
** and, under the switch, reset. The SQLCODE. */
int32_t rt_singleton_select(rt_statement_t *stmt, const char *const *pieces, int32_t count, sqlvar *vars,
                            int32_t out_count, sqlvar *out_vars, struct rt_value_t *values, int32_t ind_required,
                            int32_t release, rt_sql_state_t *state, int32_t sysdesc, const char *descname);

/* EXECUTE PROCEDURE ... INTO (59) on stmt: -685 when the reply says the
** routine returned fewer columns than output values, -684 for its other
** column-count mismatches, 100 without a row. */
int32_t rt_exec_procedure_into(int32_t version, rt_statement_t *stmt, const char *const *pieces, int32_t count,
                               sqlvar *vars, int32_t out_count, sqlvar *out_vars, int32_t sysdesc,
                               int32_t ind_required, int32_t release);
int32_t rt_exec_procedure_into_st(rt_statement_t *stmt, const char *const *pieces, int32_t count, sqlvar *vars,
                                  int32_t out_count, sqlvar *out_vars, int32_t sysdesc, int32_t ind_required,
                                  int32_t release, rt_sql_state_t *state);
/* The same on a temporary statement object (stmt is not read), and the
** same without system descriptor area. */
int32_t rt_exec_procedure_into_static(int32_t version, rt_statement_t *stmt, const char *const *pieces,
                                      int32_t count, sqlvar *vars, int32_t out_count, sqlvar *out_vars,
                                      int32_t sysdesc, int32_t ind_required, int32_t release);
int32_t rt_exec_procedure_into_plain(int32_t version, rt_statement_t *stmt, const char *const *pieces,
                                     int32_t count, sqlvar *vars, int32_t out_count, sqlvar *out_vars,
                                     int32_t ind_required, int32_t release);

#endif
