/*
** The rows of an insert cursor on the wire: message 17 (rows of one length,
** or one message per row when each row has its own) and message 133 (rows
** with their lengths, for servers with capability byte 5 bit 0x02).
**
** The rows are taken from the statement's row buffer: `stmt_buf` up to
** `stmt_bufpos`, of `stmt_rowlen` bytes each, or of the lengths in the
** per-row length table `stmt_putlens` (layout in rt_stmt.h). Row bytes go
** through the DBAPICODE outgoing hook when that translation is switched on
** and are never converted. While rows are written the thread's
** outstanding-request mark is 1, so that a wait for the connection layer
** reaches the break callback; it is 0 afterwards.
**
** Every encoder answers 0; -1 without writing when the statement's row
** fields contradict each other (a position before the buffer, lengths that
** pass the bytes stored, a count or length the field cannot carry) or
** there is no connection; -1 when the stream refuses the bytes; -406 (also
** the thread's sqlcode) when no memory is left for the translation.
*/
#ifndef SQLCLIENT_STMT_SQLI_ROWS_H
#define SQLCLIENT_STMT_SQLI_ROWS_H

#include <cstdint>

struct rt_sql_state_t;
struct rt_statement_t;

/* Capability bits the row messages follow. */
#define SQLI_CAP0_LONG_ROWLEN 0x08   /* byte 0: row length of message 17 is i32 */
#define SQLI_CAP2_LONG_COUNT 0x20    /* byte 2: row count of message 17 is i32 */
#define SQLI_CAP5_COUNTED_ROWS 0x02  /* byte 5: rows with lengths go as message 133 */

/* The buffered rows of an insert cursor. With per-row lengths whose total
** is nonzero: sqli_put_rows_counted on a server with capability byte 5 bit
** 0x02, else sqli_put_rows_each. Otherwise one message 17: the row length L
** (i32 with capability byte 0 bit 0x08, else i16), the row count (i32 with
** capability byte 2 bit 0x20, else i16) and, for L > 0, the rows, each with
** its own pad byte when L is odd. The count is the whole rows stored for L
** > 0, else `stmt_rows` (a cursor without columns counts rows only). */
int32_t sqli_put_rows(rt_statement_t *stmt, rt_sql_state_t *state);

/* One message 17 per row of the length table: code, the row's length (i32
** with capability byte 0 bit 0x08, else i16), i16 1, the row and its pad. */
int32_t sqli_put_rows_each(rt_statement_t *stmt, rt_sql_state_t *state);

/* Message 133: i16 row count, then per row its i32 length, the row and its
** pad. */
int32_t sqli_put_rows_counted(rt_statement_t *stmt, rt_sql_state_t *state);

#endif
