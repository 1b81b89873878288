/*
** BYTE and TEXT transfer: a fetched value asked for by its descriptor and
** received in pieces into a locator or a file; the values of several
** fetched rows asked for in one exchange (array fetch); the data of input
** values sent in pieces after the values of a request. TEXT is converted
** between the client and database code sets piece by piece; BYTE passes
** unchanged.
**
** Every operation runs on the calling thread's current connection with its
** SQL state; its two transfer buffers are made once and live with the
** state.
*/
#ifndef SQLCLIENT_COMPLEX_RT_BLOB_H
#define SQLCLIENT_COMPLEX_RT_BLOB_H

#include <cstdint>

#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_stmt.h"

struct CvoConverter;

/* The transfer buffers: one piece (code, length and 1,024 bytes) and the
** conversion room of a piece. */
#define RT_BLOB_PIECE_BUFFER 1028
#define RT_BLOB_CONV_BUFFER 4101
/* The bytes a sent piece reads from its source. */
#define RT_BLOB_PIECE_DATA 1024
/* An incomplete last character longer than this is not a character. */
#define RT_BLOB_CARRY_MAX 4

/* Makes the thread's two transfer buffers when they are missing: 0, or
** -406 (no memory). */
int32_t rt_blob_buffers_ensure(rt_sql_state_t *state);

/* One conversion step of a TEXT chunk: the carry bytes (*carrylen of them,
** at most 4) and then up to 1,028 bytes of src are converted into dst (4,101
** bytes); *outlen the bytes written. An incomplete last character (at most
** 4 bytes) becomes the new carry. Returns the bytes of src used (fewer than
** len when dst filled up: call again with the rest), or -1 for input that
** is not text of the source code set. */
int32_t rt_blob_convert_chunk(struct CvoConverter *cv, const char *src, int32_t len, char *dst,
                              int32_t *outlen, char *carry, int32_t *carrylen);

/* ---- receiving ---- */

/* Puts message 38 with the descriptor image (desclen bytes, which must be
** 56): 0, or -1 (a protocol error is recorded for another length). */
int32_t rt_blob_request(const uint8_t *desc, int32_t desclen, rt_sql_state_t *state);

/* Asks for the value the descriptor image names (for stmt's id) and
** receives it into loc; coltype 11 BYTE or 12 TEXT. *indicator: -1 NULL,
** 1 cut because the receiver was full, else 0. 0, or -1 (the error is the
** thread's sqlcode; after a protocol error the connection is given up). */
int32_t rt_blob_receive_locator(const uint8_t *desc, int32_t coltype, int32_t desclen, loc_t *loc,
                                int32_t *indicator, rt_sql_state_t *state, rt_statement_t *stmt);
/* The same into the file name (namelen characters, or a terminated text
** when 0; -466 above 260), created or truncated before anything is sent. */
int32_t rt_blob_receive_file(const uint8_t *desc, int32_t desclen, const char *name, int32_t namelen,
                             int32_t *indicator, int32_t coltype, rt_sql_state_t *state, rt_statement_t *stmt);
/* Reads one value already asked for (array fetch) into loc, prepared by
** rt_fetch_decode_blob_columns; *nodata 1 when the value was NULL and
** nothing was read. 0, -1, or the server's error code when it answered 13
** (and 12) instead of the value. */
int32_t rt_blob_receive_next(const uint8_t *desc, int32_t coltype, int32_t desclen, loc_t *loc,
                             int32_t *indicator, int32_t *nodata, rt_sql_state_t *state);

/* ---- array fetch ----
** The rows are the n rows buffered from stmt_buf (fixed length stmt_rowlen,
** or the row-length table's entries); each column image is measured within
** its row from the bytes the server sent. */

/* Prepares element i of each BYTE/TEXT receiver's locator array from row
** i's descriptor and stores its NULL indicator; returns the number of
** values not NULL, or -1 with sqlcode -1219 for a row whose column images
** run past its end (nothing is then requested). */
int32_t rt_fetch_decode_blob_columns(rt_statement_t *stmt, sqlda *receivers, int32_t n);
/* Puts message 38 for each value of the row at stmt_bufpos that is not
** NULL: 0, or the code of a wrong receiver (-402, -608, -999; also set as
** sqlcode) or -1. */
int32_t rt_fetch_request_blobs(rt_statement_t *stmt, int32_t count, sqlvar *vars, sqlda *receivers,
                               rt_sql_state_t *state);
/* Receives the values of the row at stmt_bufpos (row index row, from 0)
** into their locators: the number read, or a negative code. */
int32_t rt_fetch_receive_blobs(rt_statement_t *stmt, int32_t count, sqlvar *vars, sqlda *receivers,
                               int32_t indicator_required, int32_t row, rt_sql_state_t *state);
/* Reads the replies that close an array exchange (10 any number of
** times, then 12, or 13 and 12): 0, or -1 after a protocol error. */
int32_t rt_fetch_end_reply(rt_sql_state_t *state, rt_statement_t *stmt);

/* ---- sending ---- */

/* After the values of a request: message 41 with the count of BYTE/TEXT
** values the value encoder counted, then the data of each (from receivers
** when given, else from inputs). Nothing when the count is 0. 0, or the
** first failure (-406, -453, -454, -461, -462, -463, or a locator's code).
** The caller ends the request with message 59. */
int32_t rt_blob_send_inputs(const sqlda *inputs, const sqlda *receivers, rt_sql_state_t *state);
/* The data of the BYTE/TEXT values among count values of one insert-cursor
** row, without message 41: 0, -406 or the first failure. */
int32_t rt_blob_send_value(int32_t count, const sqlvar *values, rt_sql_state_t *state);
/* The data of one value from loc as pieces of message 39 ending with an
** empty piece: 0, or the failure (message 40 then put): the locator's open
** code, -454 a read or conversion, -453 the close. */
int32_t rt_blob_send_locator(loc_t *loc, rt_sql_state_t *state);
/* The same from the file name (namelen characters, or a terminated text
** when 0): -461 name of 261 characters or more or the open, -463 read or
** conversion, -462 the close. */
int32_t rt_blob_send_file(const char *name, int32_t namelen, int32_t coltype, rt_sql_state_t *state);

#endif
