/*
** The statement object and the statement-list entry around it.
**
** Every cursor and prepared statement of a connection is one entry
** (`rt_stmt_entry_t`) on the connection's statement list; callers hold the
** address of the statement object inside the entry (`rt_statement_t *`).
** The reply readers write the row counters, flags and row buffer fields;
** the registry (lookup by name, reset, release, unlink) is built on top of
** this layout and keeps it.
**
** Flags of `stmt_flags` are the RT_STMT_* values below.
**
** An insert cursor whose rows carry their own lengths (`stmt_rowlens_mode`
** nonzero) keeps them in `stmt_putlens`, an array of 32-bit words indexed
** by the RT_PUTLENS_* values: the last used index (-1 when empty), the
** total of the lengths stored, the capacity, then one length per row in
** the order the rows lie in `stmt_buf` (room for capacity + 1 lengths).
*/
#ifndef TREVASK_SQLCLIENT_STMT_RT_STMT_H
#define TREVASK_SQLCLIENT_STMT_RT_STMT_H

#include <cstdint>

#include "sqlclient/complex/rt_coll.h"

/* An XA transaction id: formatID -1 is the null id. */
typedef struct rt_xid_t {
    int32_t formatID;
    int32_t gtrid_length;
    int32_t bqual_length;
    char data[128];
} rt_xid_t;

/* The statement object. Field order is fixed: callers and the readers of
   replies reach these fields by name, and a zeroed object is a fresh one. */
typedef struct rt_statement_t {
    struct rt_statement_t *stmt_link;   /* paired cursor / prepared statement */
    int16_t stmt_type;                  /* 0 fresh, -1 after initialisation */
    int16_t stmt_id;                    /* server statement id, -1 none */
    int16_t stmt_ncols;
    int16_t stmt_nin;
    int16_t stmt_nout;
    int16_t stmt_nvaldesc;
    int32_t stmt_rows;                  /* rows left to deliver / buffered */
    int32_t stmt_rowlen;
    int32_t stmt_bufsize;
    int32_t stmt_flags;                 /* RT_STMT_* */
    int32_t stmt_fetchpos[2];
    void *stmt_inlist;                  /* default input list (sqlvar array) */
    void *stmt_outlist;                 /* default output list */
    void *stmt_valdesc;                 /* host-value descriptions sent (100) */
    void *stmt_coldesc;                 /* column records of the describe */
    void *stmt_indesc;                  /* describe-input reply, sqlda form */
    char **stmt_text;                   /* null-terminated array of pieces */
    void *stmt_colnames;
    uint8_t *stmt_buf;                  /* row buffer */
    uint8_t *stmt_bufpos;               /* position in stmt_buf */
    char *stmt_name;
    void *stmt_colnames_cv;
    int32_t stmt_coll;                  /* 1: statement on a collection */
    void *stmt_coll_var;                /* the collection variable (coll_desc_t) */
    int32_t stmt_coll_position;         /* insert position into a LIST, 0 at the end */
    int32_t *stmt_putlens;              /* insert cursor per-row lengths */
    void *stmt_coll_values;             /* own copy of the value list (one block) */
    void *stmt_coll_template;           /* placeholder template (one block) */
    int16_t stmt_rowlens_mode;
    int16_t stmt_open_state;
    char *stmt_open_descname;
    void *stmt_open_values;
    void *stmt_view;                    /* statement image, made on demand */
    int32_t stmt_rows_accum;            /* insert cursor: rows the server took */
    uint8_t *stmt_recv_end;             /* end of the row bytes the last fetch
                                           reply stored; null: not known */
    uint8_t *stmt_rowend;               /* end of the row under stmt_bufpos as
                                           FETCH hands it to the unpacker; null:
                                           the fixed row length */
    void *stmt_coll_columns;            /* the program's column list, by reference */
    coll_cursor_t stmt_coll_cursor;     /* a collection cursor's position record */
    uint8_t *stmt_coll_current;         /* element last fetched; null: none */
} rt_statement_t;

/* The fetched-row map of a SELECT: bit r marks buffered row r as flagged
   with a row-level warning by the server. */
typedef struct rt_stmt_rowmap_t {
    uint8_t *bits;
    int16_t initialised;
    int32_t capacity;
    int32_t next;
} rt_stmt_rowmap_t;

/* One entry of a connection's statement list. */
typedef struct rt_stmt_entry_t {
    int32_t stmt_kind;                  /* 0 cursor, 1 statement, 2 either */
    rt_statement_t stmt;
    rt_stmt_rowmap_t rowmap;
    rt_xid_t *stmt_xid;
    struct rt_stmt_entry_t *next;
    uint32_t name_hash;                 /* of stmt_name, never 0; 0: not known */
} rt_stmt_entry_t;

/* Words of the per-row length table `stmt_putlens`. */
enum {
    RT_PUTLENS_LAST = 0,
    RT_PUTLENS_TOTAL = 1,
    RT_PUTLENS_CAPACITY = 2,
    RT_PUTLENS_FIRST = 3
};

enum {
    RT_STMT_DECLARED = 0x1,
    RT_STMT_OPEN = 0x2,
    RT_STMT_END_OF_ROWS = 0x4,
    RT_STMT_HAS_STATEMENT = 0x8,
    RT_STMT_OPEN_NO_NAME = 0x10,
    RT_STMT_SCROLL = 0x20,
    RT_STMT_OWN_ID = 0x40,
    RT_STMT_SCROLL_RESTORED = 0x80,
    RT_STMT_LINKED = 0x100,
    RT_STMT_AUTOFREE_ON = 0x400,
    RT_STMT_AUTOFREE_OFF = 0x800,
    RT_STMT_HOLD = 0x1000,
    RT_STMT_VALDESC_SENT = 0x2000,
    RT_STMT_STATIC_RUN = 0x4000,
    RT_STMT_VALDESC_KEPT = 0x8000,
    RT_STMT_CLOSED = 0x10000,
    RT_STMT_PREPARED = 0x20000,
    RT_STMT_AUTOFREE = 0x40000,
    RT_STMT_DEFERRED_PREPARE = 0x80000,
    RT_STMT_OPEN_VARIANT = 0x100000,
    RT_STMT_SERVER_CLOSED = 0x200000,
    RT_STMT_XA_COPY = 0x400000,
    RT_STMT_XA_REPREPARED = 0x800000,
    RT_STMT_XA_SUSPENDED = 0x1000000,
    RT_STMT_XA_RETIRED = 0x2000000,
    RT_STMT_FREE_LOCAL = 0x4000000,
    RT_STMT_OUTPUT_LIST = 0x10000000
};

/* The marker value of the connection's statement flags word once any
   entry has been unlinked. */
#define RT_STMT_UNLINKED_MARK 0x8000000

/* A suspended XA branch of the thread: its id and the statement entries
** set aside for it (in their list order); newest node first. */
typedef struct rt_xa_branch_t {
    rt_xid_t xid;
    rt_stmt_entry_t *entries;
    struct rt_xa_branch_t *next;
} rt_xa_branch_t;

/* Lookup flags of rt_stmt_locate: the kind asked for in the low bits. */
#define RT_LOCATE_KIND_MASK 0xFF
#define RT_LOCATE_HOSTVAR 0x100   /* the name comes from a host variable */
#define RT_LOCATE_EXACT 0x200     /* with 0x100: the name as given */
/* Without 0x100: the name is rt_ident_check's output for the same
** DELIMIDENT already, and is not checked again (checking it again gives the
** same name; only an empty one is refused). */
#define RT_LOCATE_CHECKED 0x400

/* Room of a resolved statement name, its terminator not counted. */
#define RT_STMT_NAME_MAX 255

struct rt_sql_state_t;
struct rt_thread_block_t;
struct sqlvar;

/* ---- the statement registry ---- */

/* The statement handle of name on the thread's current connection, found
** (moved to the head of the list) or created; null for an invalid name,
** without client state or connection, while SQLCODE holds a lost-connection
** code (sqlca untouched), or with -406 when memory runs out. version is
** ignored. */
rt_statement_t *rt_stmt_locate(int32_t version, const char *name, int32_t flags);
rt_statement_t *rt_stmt_locate_st(int32_t version, const char *name, int32_t flags,
                                  struct rt_sql_state_t *state);
/* Replaces the statement's text by copies of pieces (a null-terminated
** array; a trailing blank run of the last piece is cut): 0, or -1 when
** memory runs out (stmt_text is then null). */
int32_t rt_stmt_set_text(const char *const *pieces, rt_statement_t *stmt);
/* Frees the pieces and the array; null accepted. */
void rt_strvec_free(char **pieces);
/* 0 when both arrays hold equal pieces and end together, else 1. */
int32_t rt_strvec_differ(const char *const *a, const char *const *b);
/* Address of the current connection's list head; null without one. */
rt_stmt_entry_t **rt_conn_stmt_list(struct rt_sql_state_t *state);
/* 1 when stmt is the statement of an entry of the current connection's
** list, else 0. Operations that read a reply ask this before they touch
** the statement again: a reply that gives the connection up frees it. */
int32_t rt_stmt_still_listed(const rt_statement_t *stmt, struct rt_sql_state_t *state);
/* Frees the two owned name strings of each entry, then the array. */
void rt_coldesc_free(struct sqlvar *array, int32_t count);
/* Frees stmt_indesc with the owned buffers of each entry; clears it. */
void rt_inputdesc_free(rt_statement_t *stmt);
/* Drops the described state. A pointer that the partner (stmt_link) holds
** in the same field is forgotten, not freed; the pairing is dissolved. */
void rt_stmt_reset(rt_statement_t *stmt, struct rt_sql_state_t *state);
/* Releases the server statement (4 id, 11; the reply may be deferred
** under OPTMSG by rt_optmsg_defer), then clears flags and text and resets.
** The SQLCODE. A statement that the reply's end freed is not touched. */
int32_t rt_stmt_release(rt_statement_t *stmt, struct rt_sql_state_t *state);
/* The target shares the source's described state: column records, name
** tables, row buffer and (both listed) the row-map bits. */
void rt_stmt_share_desc_public(rt_statement_t *target, rt_statement_t *source);
/* Frees the entry of *handle (on the current connection's list) and sets
** *handle to null; the connection's statement flags word becomes
** RT_STMT_UNLINKED_MARK. */
void rt_stmt_unlink(rt_statement_t **handle, struct rt_sql_state_t *state);
/* A cursor the server freed already: it and its former partner are
** unlinked. */
void rt_cursor_autofree_local(struct rt_sql_state_t *state, rt_statement_t *stmt);
/* 1 when two ids match (gtrid and bqual lengths and bytes), else 0; two
** null ids never match. */
int32_t rt_xid_equal(const rt_xid_t *a, const rt_xid_t *b);
/* Whether the live entry of stmt's name (the first without 0x800000 and
** 0x2000000) is linked (0x100): 1 or 0. */
int32_t rt_stmt_name_linked(const rt_statement_t *stmt, struct rt_sql_state_t *state);
/* The XA copies (0x400000, 0x800000) of statement name get 0x2000000. */
void rt_stmt_retire_xa_copies(const char *name, struct rt_thread_block_t *block);
/* Frees block when kind is 1 to 5. */
void rt_free_kind(void *block, int32_t kind);

/* The process-wide request to defer a release's reply under OPTMSG; the
** program writes it. */
extern int16_t rt_optmsg_defer;

/* Frees a column-record array (with the names the records own). */
void rt_colrecs_free(void *records, int32_t count, int32_t new_form);
/* Detaches a collection statement from its collection variable. */
void rt_coll_cursor_detach(rt_statement_t *stmt);

/* Frees every statement entry of the thread's current connection; nothing
** is sent to the server. Nothing without a current connection. */
void rt_conn_stmts_drop(struct rt_sql_state_t *state);
/* Gives the statement entries set aside for the thread's suspended XA
** branches back to the end of its current connection's statement list (in
** their order, newest branch first) and frees the branch records; the
** state keeps none. Nothing is sent. Nothing without a current
** connection. */
void rt_conn_branches_return(struct rt_sql_state_t *state);
/* The end of a transaction for the current connection's open cursors
** (type 35 COMMIT WORK, 36 ROLLBACK WORK): the SQLCODE, or -1. */
int32_t rt_txn_end_cursors(int32_t type, struct rt_sql_state_t *state);

#endif
