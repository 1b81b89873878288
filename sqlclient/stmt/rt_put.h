/*
** Insert cursors: PUT adds a row of input values to the cursor's put
** buffer in the stored form of its columns; rows leave in batches (message
** 4 with the statement id, then 17 or 133) when the buffer is full, when a
** row carries BYTE or TEXT values, on FLUSH, on CLOSE, before the cursor
** is opened again and at COMMIT WORK. An insert cursor is a cursor of
** statement type 6 (INSERT) or 56 (EXECUTE PROCEDURE).
**
** The put buffer: `stmt_buf` of `stmt_bufsize` bytes, rows up to
** `stmt_bufpos`. Fixed-length rows lie in slots of `stmt_rowlen` bytes and
** `stmt_rows` counts the free slots; rows with lengths of their own keep
** them in `stmt_putlens` and `stmt_rows` counts them; a cursor without
** columns only counts its rows in `stmt_rows`.
*/
#ifndef TREVASK_SQLCLIENT_STMT_RT_PUT_H
#define TREVASK_SQLCLIENT_STMT_RT_PUT_H

#include <cstddef>
#include <cstdint>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_stmt.h"

struct rt_value_t;
struct qrv_int8_t;

/* Rows one batch carries at most (a 16-bit count on the wire). */
#define RT_PUT_BATCH_MAX 32767
/* The put buffer grows in whole granules of this many bytes. */
#define RT_PUT_GRANULE 1028

/* PUT of one row: the values of list (a positive count), else of the
** named descriptor area descname, else the cursor's default inputs. The
** SQLCODE; -1 without client state. A collection cursor (or none) goes to
** the collection statements. */
int32_t rt_cursor_put(int32_t version, rt_statement_t *cursor, sqlda *list, const char *descname);
int32_t rt_cursor_put_st(rt_statement_t *cursor, sqlda *list, const char *descname, rt_sql_state_t *state);

/* PUT with count values of vars (a temporary list) when list is null, or
** with count typed values standing in for them. The SQLCODE. */
int32_t rt_cursor_put_values(rt_statement_t *cursor, int32_t count, sqlvar *vars, sqlda *list,
                             struct rt_value_t *values);

/* The body of PUT: list's entries (or, with values, list->sqld typed
** values) into the cursor. The SQLCODE. */
int32_t rt_put_row(rt_statement_t *cursor, sqlda *list, struct rt_value_t *values, rt_sql_state_t *state);

/* Packs one row of count values (vars, or typed values) into the put
** buffer and sends the batch when it is due. check: compare each value
** with the kept descriptions. 0 or a negative sqlcode. */
int32_t rt_put_pack_row(rt_statement_t *cursor, int32_t count, sqlvar *vars, struct rt_value_t *values,
                        int32_t check, rt_sql_state_t *state);

/* Makes room for one row with lengths of its own: an upper bound of its
** bytes is computed in 64 bits, buffered rows that would not fit with it
** are sent first (their count into *flushed, may be null), then the buffer
** grows. 0, or -1 with the sqlcode set. */
int32_t rt_put_row_size(rt_statement_t *cursor, int32_t count, sqlvar *vars, struct rt_value_t *values,
                        int32_t *flushed, rt_sql_state_t *state);

/* Room for bytes more after the rows stored (their total in the length
** table, else up to `stmt_bufpos`) and for one more length-table entry.
** A growing buffer takes whole 1028-byte granules; a paired statement
** that shares it takes the new buffer, size and its position at the same
** offset. 0; -1 with -406 set when memory runs out or the size would pass
** 2^31 - 1, the old buffer, its size, rows and length table unchanged. */
int32_t rt_put_buffer_grow(rt_statement_t *stmt, int64_t bytes, rt_sql_state_t *state);

/* The reallocation the put buffer grows with; null restores realloc.
** Tests make it fail to see what a refused growth leaves behind. */
void rt_put_alloc_hook_set(void *(*hook)(void *block, size_t size));

/* The bytes a character value may take before conversion: its string
** length + 1 (the declared length for a fixed text), never past a positive
** declared length + 1. */
int32_t rt_char_value_length(const sqlvar *var, int32_t type);

/* rt_put_send_rows is declared with the reply readers (sqli_reply.h). */

/* Sends the buffered rows (if any) and reads the reply (deferred as
** rt_optmsg_defer asks); then, when the sqlcode is not negative, sets code
** (when not 0) and puts the number of rows sent in sqlerrd[2]. The
** SQLCODE. */
int32_t rt_put_flush_pending(rt_statement_t *cursor, int32_t code, rt_sql_state_t *state);

/* The rows an insert cursor holds: the count of its buffered rows, 0 when
** none (or the fields contradict each other). */
int64_t rt_put_buffered_rows(const rt_statement_t *cursor);

/* FLUSH: sends the buffered rows of an open insert cursor. The SQLCODE;
** -1 without client state. */
int32_t rt_cursor_flush(int32_t version, rt_statement_t *cursor);
int32_t rt_cursor_flush_st(rt_statement_t *cursor, rt_sql_state_t *state);

/* The values of the thread's last serial reply (94), copied out; nothing
** without client state or a null pointer. */
void rt_last_int8_get(struct qrv_int8_t *out);
void rt_last_bigint_get(int64_t *out);

#endif
