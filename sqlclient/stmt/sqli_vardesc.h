/*
** The host-variable description (message 100): which types and lengths the
** client will receive or send for a statement's values, the recording of
** the agreed types in the statement, and the per-row length table of
** statements whose rows carry their own lengths.
*/
#ifndef SQLCLIENT_STMT_SQLI_VARDESC_H
#define SQLCLIENT_STMT_SQLI_VARDESC_H

#include <cstddef>
#include <cstdint>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_stmt.h"

/* Flags of a call. */
#define SQLI_VD_WRITE 0x01      /* write message 100 */
#define SQLI_VD_RECORDED 0x02   /* with 0x01: describe stmt_valdesc */
#define SQLI_VD_RECEIVE 0x04    /* mode 1: values the client receives */
#define SQLI_VD_RECORD 0x08     /* record the agreed types in stmt_valdesc */
#define SQLI_VD_CHECK 0x10      /* mark shortened variables, check qualifiers */
#define SQLI_VD_FULL_CHAR 0x20  /* character lengths unchanged */
#define SQLI_VD_LVARCHAR 0x40   /* the LVARCHAR length rule */

/* The sqlvflags bit of a variable whose length was described one shorter
** (its terminator). */
#define SQLI_VFLAG_SHORTENED 0x100

#define SQLI_E_HOSTVAR_UNSET (-402)

/* Compares vars (count of them) with stmt's columns and, unless every one
** matches a plain column, writes message 100 (flag 0x01) and records
** (0x08, 0x10). *no_message is set when nothing needed saying. 0 or the
** sqlcode (also set); nothing is written when it fails. */
int32_t sqli_put_var_description(rt_statement_t *stmt, int32_t count, sqlvar *vars, int32_t flags,
                                 int32_t *no_message, rt_sql_state_t *state);

/* The wire type of a variable whose values the client sends (*wire, with
** the null flag 0x8000 kept) and the SQL type it stands for. A
** by-reference variable (type 200 and up, the thread in by-reference mode)
** is described by the values it carries (hostref_value_type) and
** *described (may be null) receives their length; otherwise *described is
** -1 and the variable's own type decides (sqli_wire_type_of). */
int32_t sqli_send_wire_type(const sqlvar *v, rt_sql_state_t *state, int16_t *wire, int32_t *described);

/* Creates stmt's per-row length table (capacity 10) or grows it by 10
** when its last index has reached the capacity: 0 or -406. */
int32_t rt_putlens_grow(rt_statement_t *stmt, rt_sql_state_t *state);

/* The reallocation the length table is made and grown with (a new table
** is asked of it with a null block); null restores realloc. Tests make it
** fail to see what a refused table leaves behind. */
void rt_putlens_alloc_hook_set(void *(*hook)(void *block, size_t size));

#endif
