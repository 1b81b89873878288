/*
** Filter expressions of the table-level restore: the WHERE condition of an
** INSERT ... SELECT in the command file, as a tree of nodes whose columns
** are bound to positions of the handle's column map and which is evaluated
** against each restored row's values in the handle's insert SQLDA.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_FILTER_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_FILTER_H

#include <cstdint>

#include "kesprit/morvist/tablerestore/mvu_match.h"

struct sqlvar;

typedef struct mvu_filter_node {
    int32_t op;                   /* operator code (mvu_op_code) */
    int32_t colindex;             /* MVU_OP_COL: position in the column map */
    struct sqlvar *column;        /* MVU_OP_COL: a character constant holding the name */
    struct sqlvar *value;         /* MVU_OP_CONS: the constant */
    struct mvu_filter_node *left;
    struct mvu_filter_node *right;
    struct mvu_filter_node *next; /* next constant of a literal list */
} mvu_filter_node_t;

/* Frees a tree (iteratively: any depth), its constants and lists. */
void mvu_filter_free(mvu_filter_node_t *tree);

struct mvu_handle;
struct dec_t;
struct dtime_t;
struct intrvl_t;
struct qrv_int8_t;

/* sqlvflags of a character constant of ours: its text has a NUL at its
** length. */
#define MVU_SQLVAR_TERMINATED 0x10000

/* Error codes of the conversions. */
#define MVU_E_NOTNUMBER (-1213)
#define MVU_E_RANGE (-1215)
#define MVU_E_TYPES (-1203)

/* Node builders: 0, or -1 ("Out of memory", "Invalid SQL data type %d").
** MVU_OP_CONS keeps only the value, MVU_OP_COL only the column, every other
** operator left and right. The node owns what it is given. */
int MVU_CreateExpressionNode(mvu_filter_node_t **out, int32_t op, struct sqlvar *column, struct sqlvar *value,
                             mvu_filter_node_t *left, mvu_filter_node_t *right);
/* A constant of SQL type 0 (text, taken over), 2 and 7 (int32), 5 (from a
** double), 9 (null), 10 (a copy of the dtime_t), 17 (qrv_int8_t), 52
** (int64) from source. */
int MVU_CreateConstant(struct sqlvar **out, int32_t type, const void *source);
int MVU_CreateConstantNode(mvu_filter_node_t **out, int32_t type, const void *source);
/* A column node of name (taken over). */
int MVU_CreateColumnNode(mvu_filter_node_t **out, char *name);
/* Binds every column of the tree to the handle's column map and checks
** every comparison: a column against a constant (a constant on the left is
** mirrored), a comparison kind for the column's type, a constant that
** converts to it. 0 / -1 with the message. */
int MVU_MapFilter(struct mvu_handle *handle, mvu_filter_node_t *tree);
/* Evaluates the tree on the handle's current row: 0 with *match 0/1, or
** -1. An empty tree matches. */
int MVU_ProcessFilter(struct mvu_handle *handle, mvu_filter_node_t *tree, int *match);
/* Compares left and right under op into result (a BOOLEAN sqlvar with data
** and indicator): 0, or -1 with the message. A NULL, or a value that does
** not convert, gives a null result (no match) and 0. */
int mvu_excmp_sqlvar(const struct sqlvar *left, int32_t op, const struct sqlvar *right, struct sqlvar *result,
                     int32_t *status);
/* The comparison kind of two SQL types (low bytes), negative when none. */
int32_t mvu_compare_kind(int32_t left_type, int32_t right_type);

/* Conversions of a value: 0, or -1 with *status set (-1213 not a number,
** -1215 out of range, -1 a type that does not convert). Text is read up to
** the value's length or its first NUL. sqlvar_to_datetime and
** sqlvar_to_interval convert to the qualifier preset in out. */
int sqlvar_to_long(const struct sqlvar *v, int32_t *out, int32_t *status);
int sqlvar_to_double(const struct sqlvar *v, double *out, int32_t *status);
int sqlvar_to_decimal(const struct sqlvar *v, struct dec_t *out, int32_t *status);
int sqlvar_to_int8(const struct sqlvar *v, struct qrv_int8_t *out, int32_t *status);
int sqlvar_to_bigint(const struct sqlvar *v, int64_t *out, int32_t *status);
int sqlvar_to_boolean(const struct sqlvar *v, int32_t *out, int32_t *status);
int sqlvar_to_date(const struct sqlvar *v, int32_t *out, int32_t *status);
int sqlvar_to_datetime(const struct sqlvar *v, struct dtime_t *out, int32_t *status);
int sqlvar_to_interval(const struct sqlvar *v, struct intrvl_t *out, int32_t *status);

#endif
