/*
** FETCH: the process-wide settings that the request encoders read, and the
** row unpacker that stores one fetched row into the program's receivers.
*/
#ifndef SQLCLIENT_STMT_RT_FETCH_H
#define SQLCLIENT_STMT_RT_FETCH_H

#include <cstdint>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_stmt.h"

/* Rows one FETCH delivers into the arrays of a descriptor area when
** positive; 0 (the start value) fetches row by row. Set before requests are
** made and read without a lock; message 9 carries it to servers that take
** an array size (capability byte 1 bit 0x40 or 0x80). */
extern int16_t rt_fetch_array_size;

/* The program-set fetch-buffer sizes (16-bit and 32-bit, both 4096 at
** start): a describe sizes the row buffer by them when they pass the row's
** own need (the 32-bit one on servers with 32-bit fetch sizes). */
extern int16_t rt_fetch_buffer_size;
extern int32_t rt_big_fetch_buffer_size;

/* ---- the row unpacker ----
** A fetched row lies at `stmt_bufpos` as the server sent it: one column
** image after another in the stored form of its column type. The unpacker
** reads no byte at or past the row's end, which rt_fetch_row_end works out
** from what the code that placed the row pointer left in the statement:
**   - `stmt_rowend`, when set and not before `stmt_bufpos`: the end of the
**     row. FETCH sets it whenever it moves the row pointer: to
**     `stmt_bufpos` + `stmt_rowlen` for rows of one length, to
**     `stmt_bufpos` + the row-length table's entry for rows with lengths
**     of their own, and, under the no-padding setting (QRV_PAD_VARCHAR 0,
**     rows of different lengths without a table), to the end of the bytes
**     the last reply stored;
**   - otherwise `stmt_bufpos` + `stmt_rowlen` for rows of one length, and
**     the end of the row buffer for the other two kinds;
**   - rows of one length never run past `stmt_bufpos` + `stmt_rowlen`, and
**     no row runs past `stmt_buf` + `stmt_bufsize` when the row pointer lies
**     in the row buffer.
** A column image that does not fit before that end ends the row with
** -1219. Under the no-padding setting every column of the row is measured,
** also after an error ended the storing, and the sum becomes `stmt_rowlen`
** (the caller steps to the next row by it); a row whose images cannot be
** measured gets the length of all the bytes up to the end. */

/* Call flags of rt_fetch_unpack_row. */
#define RT_UNPACK_COUNTS_DIFFER 0x01 /* set by the unpacker itself */
#define RT_UNPACK_SYSDESC 0x02       /* the receivers are a system descriptor area's */
#define RT_UNPACK_IND_REQUIRED 0x04  /* a NULL into a receiver without indicator is -467 */
#define RT_UNPACK_ARRAY_ROW 0x08     /* a row of an array fetch: BYTE/TEXT left to the exchange */
#define RT_UNPACK_ARRAY_STEP 0x10    /* each receiver moves to its next element first */

/* The allocate-receivers mark (the SQL state's unpack_mark): while it is
** set an LVARCHAR-type receiver without a buffer, or with one too small,
** gets a buffer of the needed size from the runtime. */
inline int16_t rt_alloc_receivers_mark(const rt_sql_state_t *state) { return state != nullptr ? state->unpack_mark : 0; }

/* Unpacks the row at stmt_bufpos into count receivers vars, or into the
** sqld entries of receivers when that is given (flags above; state null:
** the calling thread's). Returns nothing: the outcome is the thread's
** sqlcode (-402, -406, -467, -485, -486, -608, -1219, -1818, -1820, -1821,
** the conversion and code-set errors) and the sqlca warnings (sqlwarn1 a
** value cut, sqlwarn3 the counts differ). The row pointer does not move;
** stmt_rowlen is written under the no-padding setting. */
void rt_fetch_unpack_row(rt_statement_t *stmt, int32_t count, sqlvar *vars, sqlda *receivers, int32_t flags,
                         rt_sql_state_t *state);

/* The end of the row at stmt_bufpos (the rule above); null when there is
** no row pointer. */
const uint8_t *rt_fetch_row_end(const rt_statement_t *stmt, const rt_sql_state_t *state);
/* ---- end of the row unpacker ---- */

#endif
