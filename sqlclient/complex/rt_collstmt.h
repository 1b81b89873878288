/*
** Collection and row host variables and the statements on them, carried
** out on the client: allocation and release of a variable, the entries
** through which PREPARE, EXECUTE, DECLARE, OPEN, CLOSE, FREE, DESCRIBE,
** FETCH, PUT, FLUSH and the static statements hand such a statement over,
** and the value lists that carry a statement's values.
*/
#ifndef TREVASK_SQLCLIENT_COMPLEX_RT_COLLSTMT_H
#define TREVASK_SQLCLIENT_COMPLEX_RT_COLLSTMT_H

#include <cstddef>
#include <cstdint>

#include "sqlclient/complex/rt_coll.h"

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_stmt.h"

/* One item of a value list; a list ends with an item whose kind and
** length are 0 and whose data is null. */
typedef struct coll_value_item_t {
    void *data;         /* host storage, literal text, or a coll_desc_t */
    int16_t kind;       /* SQL type code or a COLL_ITEM_* marker */
    int16_t length;
    int16_t qualifier;  /* DATETIME/INTERVAL qualifier; 0x1000: keep empty text */
    int16_t form;       /* 19-22: nonzero opens a constructor; else 1 = literal text */
} coll_value_item_t;

#define COLL_ITEM_END (-1)      /* end of a constructor */
#define COLL_ITEM_NULL (-2)
#define COLL_ITEM_PLACE (-3)    /* placeholder for a host value */
#define COLL_ITEM_FIELDSEP (-4)
#define COLL_ITEM_VALSEP (-5)
#define COLL_ITEM_KEEP_EMPTY 0x1000

/* A column list is an array of these slots, ended by a slot whose first
** byte is 0. */
#define COLL_COLUMN_SLOT 150

/* The short form of a type-description entry (18-byte names). */
typedef struct coll_typeinfo_short_entry_t {
    int16_t seqno;
    int16_t level_no;
    int16_t parent_no;
    int16_t fieldnmlen;
    char fieldname[18];
    int16_t field_no;
    int16_t type;
    int16_t length;
    uint32_t xid;
    int16_t flags;
    int16_t xtype_nm_len;
    char xtype_name[18];
    int16_t xtype_owner_len;
    char xtype_owner_name[18];
    int16_t align;
    uint32_t srctype;
} coll_typeinfo_short_entry_t;

static_assert(sizeof(coll_typeinfo_short_entry_t) == 84, "short entry layout");
static_assert(offsetof(coll_typeinfo_short_entry_t, xid) == 32, "short entry xid");
static_assert(offsetof(coll_typeinfo_short_entry_t, srctype) == 80, "short entry srctype");

/* ---- variables ---- */

/* A new variable in *out: typed over a copy of desc's entries (up to the
** entry whose seqno is 0), or all zero without desc. The first argument
** is not read. sqlcode: 0 or -406 (nothing handed out). */
int32_t rt_coll_alloc(int32_t unused, coll_desc_t **out, const coll_typeinfo_entry_t *desc, rt_sql_state_t *state);
/* rt_coll_alloc on the calling thread; -1 without thread state. */
int32_t rt_coll_alloc_api(int32_t unused, coll_desc_t **out, const coll_typeinfo_entry_t *desc);
/* rt_coll_alloc from a short-form description; -1 without thread state. */
int32_t rt_coll_alloc_entry(coll_desc_t **out, const coll_typeinfo_short_entry_t *desc);
/* rt_coll_free on the calling thread; -1 without thread state. */
int32_t rt_coll_free_entry(coll_desc_t **desc);
/* Releases the server handle of desc alone (message 105): 0 without one,
** else the sqlcode of the release. */
int32_t rt_coll_release_handle(coll_desc_t *desc, rt_sql_state_t *state);
/* cl_cardinality, *isnull 1 for a NULL value else 0; -1814 without desc. */
int32_t rt_coll_card_isnull(const coll_desc_t *desc, int32_t *isnull);

/* PREPARE of a client-side statement (also the deferred PREPARE of an
** ordinary one): the entry, or null with the reason in the sqlca. */
rt_statement_t *rt_coll_prepare(const char *name, const char *text, void *values, void *columns, int32_t kind,
                                void *position, rt_sql_state_t *state);
/* Whether stmt runs as a collection statement with the given values: 1, or
** -1 with -1817 set. */
int32_t rt_check_coll_value(rt_statement_t *stmt, const sqlda *values);
/* EXECUTE of a prepared collection statement: the using values (the
** first the collection variable), the into values for a SELECT. */
int32_t rt_coll_execute(rt_statement_t *stmt, sqlda *in_list, const char *in_desc, sqlda *out_list,
                        const char *out_desc, rt_sql_state_t *state);
int32_t rt_coll_cursor_declare(rt_statement_t *cursor, const char *name, const char *const *pieces, sqlda *in_list,
                               sqlda *out_list, void *values, void *columns, int32_t kind, void *position,
                               rt_sql_state_t *state);
int32_t rt_coll_cursor_declare_stmt(rt_statement_t *cursor, const char *name, rt_statement_t *prepared,
                                    rt_sql_state_t *state);
int32_t rt_coll_cursor_open(rt_statement_t *cursor, sqlda *in_list, const char *in_desc, rt_sql_state_t *state);
int32_t rt_coll_cursor_close(rt_statement_t *cursor, rt_sql_state_t *state);
int32_t rt_coll_cursor_free(rt_statement_t *stmt, rt_sql_state_t *state);
/* DESCRIBE of a collection cursor into a new sqlda (*out, the caller's),
** or into the named system descriptor area. */
int32_t rt_coll_describe(rt_statement_t *cursor, sqlda **out, const char *descname, rt_sql_state_t *state);
/* One sqlvar from a type-description entry; named: the names and a value
** buffer are copied into storage the area owns. 0, -406 or the value
** buffer's error. */
int32_t rt_coll_sqlvar_from_entry(const coll_typeinfo_entry_t *e, sqlvar *v, int32_t named, rt_thread_block_t *block);
/* DESCRIBE's fills: one sqlvar per column-list name (-1816 for a name
** without field), or per element or element field; sqld set. */
int32_t rt_coll_describe_columns(const coll_typeinfo_t *ti, const void *columns, sqlda *out, int32_t named,
                                 rt_thread_block_t *block);
int32_t rt_coll_describe_elements(const coll_typeinfo_t *ti, sqlda *out, int32_t named, rt_thread_block_t *block);
/* Host values into the value list's placeholders: 0, or -1 with -236
** (INSERT) / -505 (other kinds) or -406 set. */
int32_t rt_coll_bind_placeholders(int32_t count, const sqlvar *vars, coll_value_item_t *values, int32_t kind,
                                  coll_value_item_t **tmpl);
/* A copy of the list, closing item included, in one block: 0 or -406. */
int32_t rt_coll_values_copy(const coll_value_item_t *values, coll_value_item_t **out);
int32_t rt_coll_values_template(const coll_value_item_t *values, coll_value_item_t **out);
/* Items of a list up to its closing item (*end gets its address);
** count of items that are not separators up to end. */
int32_t rt_coll_values_end(const coll_value_item_t *values, const coll_value_item_t **end);
int32_t rt_coll_values_count(const coll_value_item_t *values, const coll_value_item_t *end);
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

/* ---- reading ---- */

/* Stores the element elem (len bytes; for a row variable its first field)
** into out_count outputs: 0; a negative code. */
int32_t rt_coll_fetch_element(coll_desc_t *var, coll_cursor_t *cur, uint8_t *elem, int32_t len, const void *columns,
                              int32_t out_count, sqlvar *outs, int32_t named, rt_sql_state_t *state);
/* The walk: from entry 1 of var's type description, the output index
** at *index (-1 first); row_var: elem is the first field of a row
** variable. 0 or a negative code. */
int32_t rt_coll_element_to_hostvars(coll_desc_t *var, coll_cursor_t *cur, uint8_t *elem, int32_t len,
                                    const void *columns, int32_t out_count, sqlvar *outs, int32_t *index,
                                    int32_t row_var, int32_t named, rt_sql_state_t *state);
/* 1 when a field of that name is selected (without a list, every one:
** *index grows by one; with one, *index becomes the name's position). */
int32_t rt_coll_column_index(const char *name, int32_t len, const void *columns, int32_t *index);
int32_t rt_coll_column_count(const void *columns);

/* ---- changing ---- */

/* Applies the host values' indicators to the list (a copy for one call). */
void rt_coll_apply_indicators(int32_t count, const sqlvar *vars, coll_value_item_t *values);
int32_t rt_coll_insert(coll_desc_t *var, const void *columns, coll_value_item_t *values, int32_t position);
int32_t rt_coll_update_current(coll_desc_t *var, const void *columns, coll_value_item_t *values,
                               rt_statement_t *cursor);
int32_t rt_coll_update_all(coll_desc_t *var, const void *columns, coll_value_item_t *values);
int32_t rt_coll_row_element_update(coll_desc_t *var, const uint8_t *elem, coll_cursor_t *cur, const void *columns,
                                   coll_value_item_t *values);
int32_t rt_coll_row_update(coll_desc_t *var, const void *columns, coll_value_item_t *values);

/* ---- value lists ---- */

/* A chained buffer of one converted value. */
typedef struct coll_convert_t {
    struct coll_convert_t *next;
    uint8_t data[];
} coll_convert_t;

int32_t rt_coll_kind_compatible(int32_t entry_type, int32_t kind);
int32_t rt_coll_values_validate(const coll_typeinfo_entry_t *group, const coll_value_item_t *first,
                                const coll_value_item_t **stop, const coll_value_item_t *end, int32_t left,
                                int32_t mode);
int32_t rt_coll_columns_validate(const void *columns, const coll_typeinfo_entry_t *first, int32_t count,
                                 const coll_value_item_t *items, const coll_value_item_t *end);
int32_t rt_coll_values_build(coll_desc_t *target, coll_desc_t *stmt_var, const coll_value_item_t *first,
                             const coll_value_item_t **stop, const coll_value_item_t *end, int32_t position,
                             int32_t row_var);
int32_t rt_coll_value_convert(coll_convert_t **chain, const coll_value_item_t *item,
                              const coll_typeinfo_entry_t *e, uint8_t **buf, int32_t *len, int32_t typed);
void rt_coll_convert_list_free(coll_convert_t **chain);
const coll_value_item_t *rt_coll_value_span(const coll_value_item_t *p, const coll_value_item_t *end);
int32_t rt_coll_insert_columns(const void *columns, coll_desc_t *var, coll_desc_t *stmt_var, coll_value_item_t *values,
                               int32_t count, int32_t row_var);
void rt_coll_values_separate_fields(coll_value_item_t *values, int32_t count);
int32_t rt_coll_values_wrap_row(coll_value_item_t **out, const coll_value_item_t *values);
int32_t rt_coll_values_fill_fields(const void *columns, const coll_typeinfo_t *ti, const coll_value_item_t *values,
                                   int32_t count, coll_value_item_t **out);
/* The values of a column list whose names are out of declared order, in
** declared order: each name takes the next value of the list (one item,
** or a constructor to its -1); the new list holds the named fields'
** values with -4 between them, and *names_out a column list of the same
** names in declared order (both the caller's to free). 0, -236 when the
** values run out or a name is no field, -406. */
int32_t rt_coll_values_reorder(const void *columns, char **names_out, const coll_typeinfo_t *ti,
                               const coll_value_item_t *values, int32_t count, coll_value_item_t **out);
/* The element for entry k made from the value at *pp (moved past it):
** a scalar converted (in *chain), a NULL element, a host variable's
** element, or a constructor built into *tmp (the caller resets and frees
** it after use); nested elements are written at room (48 bytes,
** 8-aligned). 0 or a negative code. */
int32_t rt_coll_value_element(const coll_typeinfo_t *ti, int32_t k, const coll_value_item_t **pp,
                              const coll_value_item_t *end, int32_t typed, coll_convert_t **chain, uint8_t *room,
                              uint8_t **elem, int32_t *len, coll_desc_t **tmp);
int32_t rt_coll_sub_desc(const coll_typeinfo_entry_t *e, coll_desc_t **out, int32_t left);
int32_t rt_coll_element_ref_new(coll_desc_t *var, uint8_t **out);

#endif
