/*
** The backup layer's generic list: a singly linked list of element pointers
** with a typed element kind, optional ordering and uniqueness, a cursor, and
** error codes returned through an out-argument. The list never copies or
** frees an element except through the destructor it was given.
*/
#ifndef KESPRIT_MORVIST_ARCHIVE_LLIST_H
#define KESPRIT_MORVIST_ARCHIVE_LLIST_H

#include <cstddef>
#include <cstdint>

/* Element types. */
#define ELEM_TP_INT 0         /* pointer to a 32-bit integer */
#define ELEM_TP_FLOAT 1       /* pointer to a float */
#define ELEM_TP_DOUBLE 2      /* pointer to a double */
#define ELEM_TP_STR 3         /* the text itself */
#define ELEM_TP_STC 4         /* a record, ordered by the list's comparator */
#define ELEM_TP_INT4 5        /* pointer to a 32-bit integer */
#define ELEM_TP_INT8 6        /* pointer to a 64-bit integer */
#define ELEM_TP_LONG_DOUBLE 7 /* pointer to a double */

/* List flags. */
#define LL_F_NONE 0
#define LL_F_UNIQ 1 /* ordered and unique */
#define LL_F_SORT 2 /* ordered */

/* Error codes. */
#define LL_OK 0
#define LL_ENOMEM 1     /* allocation failure */
#define LL_EARGS 2      /* bad arguments */
#define LL_ENOTFOUND 3  /* element not in the list */
#define LL_EPRESENT 4   /* element already present */
#define LL_EEMPTY 5     /* no list or empty list */
#define LL_ENOPREV 6    /* no element before the current one */
#define LL_ENONEXT 7    /* no element after the current one */

/* Called with a reference to an element when it is destroyed. */
typedef void (*llist_destructor_t)(void **elem);
/* Orders two records: -1, 0 or 1. */
typedef int (*llist_compare_t)(const void *a, const void *b);

typedef struct llist_node_t {
    void *elem;
    struct llist_node_t *next;
} llist_node_t;

typedef struct llist_t {
    int32_t type;
    llist_destructor_t destructor;
    llist_compare_t comparator; /* kept only for ELEM_TP_STC */
    int32_t flags;
    llist_node_t *head;
    llist_node_t *current;
} llist_t;

/*
** Makes a list of the type and flags. With a first element the list holds
** it (cursor on it, error 0); without one it is empty (error 5). None with
** error 1 when memory fails, or 2 for an ordered ELEM_TP_STC list without a
** comparator.
*/
llist_t *llist_create(void *first, int32_t type, llist_destructor_t destructor, llist_compare_t comparator,
                      int32_t flags, int *err);
/*
** Inserts elem (the new node becomes the cursor) and returns it; in an
** LL_F_UNIQ list an equal element already held becomes the cursor and is
** returned with error 4 (elem is not taken). Error 2 for no list or element.
*/
void *llist_insert(llist_t *list, void *elem, int *err);
/*
** Removes the node holding elem (the cursor's when elem is null; error 3
** when absent) and returns the element of the new cursor: the next node, or
** the one before when the last was removed, or none when the list emptied.
*/
void *llist_remove(llist_t *list, void *elem, int *err);
/* Cursor moves: the element at the new cursor. No list or an empty list is
** error 5; next at the end 7 and prev at the head 6 (cursor unchanged). */
void *llist_first(llist_t *list, int *err);
void *llist_last(llist_t *list, int *err);
void *llist_next(llist_t *list, int *err);
void *llist_prev(llist_t *list, int *err);
/* The cursor's element; none with error 0 when the list has no cursor. */
void *llist_current(llist_t *list, int *err);
/* The element at position pos (from 1; 1 or less gives the head); error 7
** with the cursor where it was when the list is shorter. */
void *llist_nth(llist_t *list, int32_t pos, int *err);
/* Number of elements; the cursor stays. */
int32_t llist_count(llist_t *list, int *err);
/*
** Frees the list and its nodes and sets *list to none. With destroy set and
** a destructor, the destructor is called on each element first.
*/
void llist_destroy(llist_t **list, int destroy, int *err);
/*
** Moves the elements of source into target (same element type and
** destructor, else error 2). Elements a unique target already holds are
** destroyed and dropped. The source ends empty; the target's cursor is on
** its head.
*/
void llist_merge(llist_t *target, llist_t *source, int *err);
/*
** Sorts the nodes from first's (the head when null) to end's (the last when
** null) in ascending order of cmp (the list's comparator when null) by
** moving nodes; ELEM_TP_STC lists only (else 2). With run_cmp, a node and
** the nodes after it for which run_cmp(previous, node) is non-zero move
** together. Error 3 when either element is absent or end lies before first.
** Returns the error code.
*/
int llist_sort(llist_t *list, void *first, void *end, llist_compare_t cmp, llist_compare_t run_cmp, int *err);
/* Writes the list, one line per element, to standard error. */
void llist_print(llist_t *list, const char *name);
/* Zeroed memory of size bytes (at least 1); none when memory fails. */
void *llist_alloc(size_t size);
/* Frees *ref and sets it to none. */
void llist_free(void **ref);

/* Value comparators (-1, 0, 1) on pointers to the values; an unordered
** floating pair gives 1. */
int llist_cmp_int(const void *a, const void *b);
int llist_cmp_int4(const void *a, const void *b);
int llist_cmp_int8(const void *a, const void *b);
int llist_cmp_float(const void *a, const void *b);
int llist_cmp_double(const void *a, const void *b);
int llist_cmp_long_double(const void *a, const void *b);

#endif
