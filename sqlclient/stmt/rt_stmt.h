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
    void *stmt_coll_var;                /* further collection fields */
    int32_t stmt_coll_state;
    int32_t *stmt_putlens;              /* insert cursor per-row lengths */
    void *stmt_coll_buf1;
    void *stmt_coll_buf2;
    int16_t stmt_rowlens_mode;
    int16_t stmt_open_state;
    char *stmt_open_descname;
    void *stmt_open_values;
    void *stmt_view;                    /* statement image, made on demand */
    int32_t stmt_rows_accum;            /* insert cursor: rows the server took */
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

struct rt_sql_state_t;

/* Frees every statement entry of the thread's current connection; nothing
** is sent to the server. Nothing without a current connection. */
void rt_conn_stmts_drop(struct rt_sql_state_t *state);
/* The end of a transaction for the current connection's open cursors
** (type 35 COMMIT WORK, 36 ROLLBACK WORK): the SQLCODE, or -1. */
int32_t rt_txn_end_cursors(int32_t type, struct rt_sql_state_t *state);

#endif
