/*
** The work tables of the table-level restore in dizazevo: mvu_tuple (row
** pieces waiting for their neighbours), mvu_request (which piece waits for
** which), the compression-dictionary copy table comp_dict_N and mvu_rsc
** (blob compression dictionaries kept for a logical restore), with every
** statement the engine sends to them and the lookup of a partition's
** compression dictionaries.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_SQLCACHE_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_SQLCACHE_H

#include <cstdint>

#include "kesprit/morvist/tablerestore/mvu_handle.h"
#include "kesprit/morvist/tablerestore/mvu_request.h"

struct loc_t;

/* Directions of MVU_SQLQueryMerge. */
#define MVU_MERGE_LEFT 0x1000
#define MVU_MERGE_RIGHT 0x2000
/* Room of the compression-dictionary table name. */
#define MVU_DICT_NAME_SIZE 129

/* Makes sure the four work tables exist (each one missing is created; one
** made meanwhile by another process counts as there) and, with a handle,
** that the work-table statements are prepared for its pooled connection
** (once per connection). 0 / -1. */
int MVU_SQLSetupCache(mvu_handle_t *handle);
/* Drops mvu_tuple, mvu_request and mvu_rsc on the current connection; a
** missing table is no error. 0. */
int MVU_SQLCleanupCache(void);

/* Stores piece t; its state gets MVU_TS_STORED. 0 / -1. */
int MVU_SQLInsertTuple(mvu_tuple_t *t);
/* Reads the stored piece (t->ptnum, t->rowid). A row: every field of t
** set, *found 1; its data comes through a copy of loc written back
** afterwards (the buffer is loc's, MVU_TS_OWNED cleared) or, without loc,
** in a buffer of the runtime's that t owns (MVU_TS_OWNED set; free()).
** No row: 0, *found 0, t untouched. A failed fetch: -1, *found 0, t
** untouched. */
int MVU_SQLQueryTuple(mvu_tuple_t *t, int *found, struct loc_t *loc);
/* Rewrites the stored piece's data and state: 0 / -1. */
int MVU_SQLUpdateTuple(mvu_tuple_t *t);
/* Deletes the stored piece; its state loses MVU_TS_STORED: 0 / -1. */
int MVU_SQLDeleteTuple(mvu_tuple_t *t);

/* Stores the request: 0; -2 when it is stored already (nothing reported);
** -1. */
int MVU_SQLInsertRequest(mvu_request_t *r);
/* Reads the request awaiting (r->rq_ptnum, r->rq_rowid): as
** MVU_SQLQueryTuple (r set only from a row). */
int MVU_SQLQueryRequest(mvu_request_t *r, int *found);
/* Deletes the requests awaiting (r->rq_ptnum, r->rq_rowid): 0 / -1. */
int MVU_SQLDeleteRequest(mvu_request_t *r);
/* Deletes from mvu_tuple and mvu_request every piece and link of
** partition partnum, once per partition and process: what an earlier run
** left there (a row it never completed) would clash with the same pieces
** arriving again. Not for a restarted run, which completes them. 0 / -1
** (reported). */
int mvu_sql_forget_pieces(uint32_t partnum);
/* The rows of partition partnum that wait in mvu_tuple for a piece or a
** BYTE/TEXT value that never came: its pieces from data pages (a row's
** home piece, merged with whatever followed it). 0 with *rows, or -1
** (reported). Work tables not made yet hold none. */
int mvu_sql_count_unfinished_rows(uint32_t partnum, int32_t *rows);
/* Moves the requests waiting on right's side to left (its ptnum, rowid,
** chunk, page and piece kind); *count the rows moved. 0 / -1. */
int MVU_SQLTransferRequest(mvu_tuple_t *left, mvu_tuple_t *right, int32_t *count);
/* MVU_MERGE_LEFT: the request awaiting (r->rq_ptnum, r->rq_rowid) of kind
** r->sm_flags and the stored piece waiting on it; MVU_MERGE_RIGHT: the
** request of the waiting piece (r->sm_ptnum, r->sm_rowid) of that kind and
** the stored piece it awaits. A row: r and t set (t's data owned, free()),
** *found 1; none: *found 0; any other direction or a failure: -1 with r
** and t untouched. */
int MVU_SQLQueryMerge(mvu_request_t *r, mvu_tuple_t *t, int direction, int *found);

/* The row (coloffset -1) or blob dictionary of partnum from the copy
** table, as of the archive position of the partnum's space (a logical
** restore: the copy's row rowid); kind 1 or 2 records it for a following
** logical restore. 0 with *expansion and *compression set, or -1. */
int mvu_rsc_get_dictionaries(int32_t partnum, int32_t coloffset, const char *table, int32_t rowid,
                             struct row_dict **expansion, struct row_dict **compression, int kind);
/* Drops the compression-dictionary table name (when given) on a
** connection of its own and forgets the remembered name; afterwards no
** connection is current. 0, or -1 (a failed statement, or a name refused
** and so not dropped); callers may ignore it. */
int mvu_drop_comp_dict_table(const char *name);
/* The compression-dictionary table name ("comp_dict_N"), or null before
** the first MVU_SQLSetupCache. */
const char *mvu_comp_dict_table_name(void);

/* mvu_rsc: a row (partnum, coloffset, table, rowid): 0 / -1 (the admin
** connection's transaction rolled back). */
int mvu_rsc_blob_save(int32_t partnum, int32_t coloffset, const char *table, int32_t rowid);
/* The rows of partnum by column offset: bits 1 open, 2 fetch into the
** outs, 4 close; 0, or -1 when any step failed. */
int mvu_rsc_blob_cursor(int bits, int32_t partnum, int32_t *coloffset, int32_t *rowid);
/* Sets the rowid of row (partnum, coloffset): 0 / -1. */
int mvu_rsc_blob_update(int32_t partnum, int32_t coloffset, int32_t rowid);
/* The number of rows of partnum, or -1. */
int mvu_rsc_blob_count(int32_t partnum);

/* The tables-created state (-1 not probed, 0 absent, else present), and
** its reset to -1 (for the tests: a new process). */
int mvu_sqlcache_created(void);
void mvu_sqlcache_reset(void);

#endif
