/*
** The by-reference statement interface (rt_hostref_stmt.cpp): per-thread
** input and output host-variable lists, the item list of the descriptor
** statements, and statements, cursors, transactions and connections run by
** blank-padded names whose every argument is an address.
*/
#ifndef SQLCLIENT_STMT_RT_HOSTREF_STMT_H
#define SQLCLIENT_STMT_RT_HOSTREF_STMT_H

#include <cstdint>

#include "sqlclient/stmt/rt_hostref_iface.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_sysdesc.h"

/* Settles an entry's type and its indicator's by length (-430, -431, -432). */
int32_t hostvar_fix_type(sqlvar *entry, int32_t length, rt_sql_state_t *state);
int32_t hostvar_fix_type_cur(sqlvar *entry, int32_t length);
/* Clears an entry and fills it from a host variable, its indicator (null:
** none), type names and source type; then settles its types. */
int32_t hostvar_list_set(sqlvar *entry, int32_t type, void *addr, int32_t len, int32_t ind_type, void *ind_addr,
                         int32_t ind_len, char *type_name, char *owner_name, char *type_name2, int32_t src_type,
                         int32_t src_id);
/* Reserve the calling thread's input or output list for n entries (the
** reserved entries start empty); the list's header as it stands. */
sqlda *hostvar_inputs_begin_cur(int32_t n);
sqlda *hostvar_outputs_begin_cur(int32_t n);

void hostref_inputs_begin(const int32_t *n);
void hostref_outputs_begin(const int32_t *n);
/* Append a host variable (address and indicator address by value). 0, the
** type-settling error, or beyond the reserved count the pending list error
** held before the call (-428 recorded). */
int32_t hostref_bind_input(const int32_t *type, void *addr, const int32_t *len, const int32_t *ind_type,
                           void *ind_addr, const int32_t *ind_len);
int32_t hostref_bind_input_noind(const int32_t *type, void *addr, const int32_t *len);
int32_t hostref_bind_output(const int32_t *type, void *addr, const int32_t *len, const int32_t *ind_type,
                            void *ind_addr, const int32_t *ind_len);
int32_t hostref_bind_output_noind(const int32_t *type, void *addr, const int32_t *len);
/* Start the calling thread's item list for n items; append one. */
void hostref_items_begin(const int32_t *n);
void hostref_item_add(const int16_t *item, const int32_t *host_type, const int16_t *qualifier, void *host_addr,
                      const int32_t *host_len);

/* Statements: each returns the thread's SQLCODE, or -484/-483/-406 set on
** the thread when a name is too long or no room can be had. */
int32_t hostref_prepare(const char *name, const char *text, const int32_t *name_len, const int32_t *text_len);
int32_t hostref_execute(const char *name, const int32_t *in_count, const char *in_desc, const int32_t *out_count,
                        const char *out_desc, const int32_t *name_len, const int32_t *in_desc_len,
                        const int32_t *out_desc_len, const int32_t *ind_required);
int32_t hostref_exec_immediate(const char *text, const int32_t *text_len);
int32_t hostref_declare_text(const char *text, const char *cursor, const int32_t *in_count, const int32_t *out_count,
                             const int32_t *kind_bits, const int32_t *text_len, const int32_t *cursor_len);
int32_t hostref_declare_stmt(const char *cursor, const char *stmt, const int32_t *kind_bits, const int32_t *cursor_len,
                             const int32_t *stmt_len);
int32_t hostref_open(const char *cursor, const int32_t *count, const char *desc, const int32_t *mode,
                     const int32_t *cursor_len, const int32_t *desc_len, const int32_t *variant);
int32_t hostref_fetch(const char *cursor, const int32_t *out_count, const int32_t *pos_count,
                      const int32_t *direction, const int32_t *position, const int32_t *ind_required,
                      const char *desc, const int32_t *cursor_len, const int32_t *desc_len);
int32_t hostref_put(const char *cursor, const int32_t *count, const char *desc, const int32_t *cursor_len,
                    const int32_t *desc_len);
int32_t hostref_close(const char *cursor, const int32_t *length);
int32_t hostref_flush(const char *cursor, const int32_t *length);
int32_t hostref_free(const char *name, const int32_t *length);
int32_t hostref_describe_into(const char *stmt, const char *desc, const int32_t *stmt_len, const int32_t *desc_len);
int32_t hostref_exec_static(const char *text, const int32_t *in_count, const int32_t *text_len);
int32_t hostref_exec_static_into(const char *text, const int32_t *in_count, const int32_t *out_count,
                                 const int32_t *ind_required, const int32_t *text_len);
int32_t hostref_exec_static_ex(const char *text, const int32_t *in_count, const int32_t *out_count,
                               const int32_t *ind_required, const int32_t *text_len);
int32_t hostref_execute_file(const char *file, const int32_t *length);
int32_t hostref_database(const char *name, const int32_t *mode, const int32_t *length);
int32_t hostref_begin_work(void);
int32_t hostref_commit(void);
int32_t hostref_rollback(void);
int32_t hostref_close_database(void);
int32_t hostref_connect(const int32_t *kind, const char *target, const char *name, const char *user,
                        const char *password, const int32_t *options, const int32_t *target_len,
                        const int32_t *name_len, const int32_t *user_len, const int32_t *password_len);
int32_t hostref_disconnect(const int32_t *kind, const char *name, const int32_t *length);
int32_t hostref_set_connection(const int32_t *kind, const char *name, const int32_t *length);
int32_t hostref_descr_allocate(const char *name, const int32_t *count, const int32_t *length);
int32_t hostref_descr_deallocate(const char *name, const int32_t *length);
int32_t hostref_descr_get(const char *name, const int32_t *index, const int32_t *standard, const int32_t *length);
int32_t hostref_descr_set(const char *name, const int32_t *index, const int32_t *standard, const int32_t *length);
int32_t hostref_get_diagnostics(const int32_t *count);
void hostref_whenever_stop(void);

void rt_whenever_stop(void);
rt_thread_block_t *rt_thread_state_api(void);
descr_item_short_t *descr_items_short_alloc(int32_t n);
void descr_item_fill(descr_item_t *item, int16_t code, int16_t host_type, int16_t qualifier, void *addr, int32_t len);
void descr_item_short_fill(descr_item_short_t *item, int16_t code, int16_t host_type, int16_t qualifier, void *addr,
                           int16_t len);
int32_t stmtname_describe_input(const char *name, sqlda **out, const char *descname);
int32_t stmtname_describe_output(const char *name, sqlda **out, const char *descname);

#endif
