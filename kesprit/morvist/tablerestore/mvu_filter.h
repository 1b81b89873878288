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

#endif
