/*
** FETCH: the sequential fetch of a cursor (row by row, or several rows
** into the arrays of a descriptor area), the scroll fetch of a scroll
** cursor, the receiving-types description sent before the first request,
** the process-wide settings the requests read, and the row unpacker that
** stores one fetched row into the program's receivers.
**
** Results are the thread's SQLCODE unless said otherwise.
*/
#ifndef SQLCLIENT_STMT_RT_FETCH_H
#define SQLCLIENT_STMT_RT_FETCH_H

#include <cstddef>
#include <cstdint>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_stmt.h"

/* ---- process-wide settings ----
** Plain 16- and 32-bit variables because the program is handed their
** addresses; FETCH, the describe reply and the request encoders read them
** (and FETCH lowers the array size) through the relaxed accessors below,
** each at most once per request, so a thread storing a new value while
** others fetch is a clean race of whole values. */

/* Rows one FETCH delivers into the arrays of a descriptor area when
** positive; 0 (the start value) fetches row by row. Message 9 carries it to
** servers that take an array size (capability byte 1 bit 0x40 or 0x80). */
extern int16_t rt_fetch_array_size;

/* The program-set fetch-buffer sizes (16-bit and 32-bit, both 4096 at
** start): used when they pass 4096 or the row's own need (the 32-bit one on
** servers with 32-bit fetch sizes). */
extern int16_t rt_fetch_buffer_size;
extern int32_t rt_big_fetch_buffer_size;

inline int16_t rt_fetch_array_size_get() { return __atomic_load_n(&rt_fetch_array_size, __ATOMIC_RELAXED); }
inline void rt_fetch_array_size_set(int16_t v) { __atomic_store_n(&rt_fetch_array_size, v, __ATOMIC_RELAXED); }
inline int16_t rt_fetch_buffer_size_get() { return __atomic_load_n(&rt_fetch_buffer_size, __ATOMIC_RELAXED); }
inline int32_t rt_big_fetch_buffer_size_get()
{
    return __atomic_load_n(&rt_big_fetch_buffer_size, __ATOMIC_RELAXED);
}
/* The program's write of the 32-bit size (as a program writes the 16-bit
** one through qrv_fetch_buf_size). */
inline void rt_big_fetch_buffer_size_set(int32_t v) { __atomic_store_n(&rt_big_fetch_buffer_size, v, __ATOMIC_RELAXED); }

/* ---- the fetch specification ---- */

/* Directions. */
enum {
    RT_FETCH_NEXT = 1,
    RT_FETCH_PREVIOUS = 2,
    RT_FETCH_FIRST = 3,
    RT_FETCH_LAST = 4,
    RT_FETCH_CURRENT = 5,
    RT_FETCH_ABSOLUTE = 6,
    RT_FETCH_RELATIVE = 7
};

typedef struct rt_fetch_spec_t {
    int32_t position;     /* ABSOLUTE row or RELATIVE offset without a host variable */
    int32_t direction;    /* RT_FETCH_* */
    int32_t ind_required; /* a NULL into a receiver without indicator is -467 */
} rt_fetch_spec_t;

/* ---- FETCH ---- */

/* The public FETCH of cursor stmt: position values (first entry the
** ABSOLUTE/RELATIVE position, or null), receivers (null: the statement's
** bound output list), descname (a system descriptor area receiving the row
** instead, or null), spec. -1 without client state. A null stmt returns
** SQLCODE unchanged. */
int32_t rt_cursor_fetch(int32_t ignored, rt_statement_t *stmt, sqlda *pos_values, sqlda *receivers,
                        const char *descname, rt_fetch_spec_t *spec);
int32_t rt_cursor_fetch_st(int32_t ignored, rt_statement_t *stmt, sqlda *pos_values, sqlda *receivers,
                           const char *descname, rt_fetch_spec_t *spec, rt_sql_state_t *state);

/* FETCH from scalar arguments: each list is a one-off area around the
** given sqlvar array (count entries) when the array is given, else the
** given area. -1 without client state. */
int32_t rt_cursor_fetch_args(rt_statement_t *stmt, int32_t nout, sqlvar *outvars, sqlda *out, int32_t direction,
                             int32_t position, int32_t npos, sqlvar *posvars, sqlda *pos, int32_t ind_required);

/* The sequential fetch (direction next) of an open cursor. desc_given:
** receivers is the system descriptor area descname names. */
int32_t rt_fetch_request(rt_statement_t *stmt, sqlda *receivers, int32_t desc_given, int32_t ind_required,
                         const char *descname, rt_sql_state_t *state);
int32_t rt_fetch_request_api(rt_statement_t *stmt, sqlda *receivers, int32_t desc_given, int32_t ind_required,
                             const char *descname);

/* Describes count receivers to the server (message 100) and keeps their
** copy in stmt_valdesc / stmt_nvaldesc; a count of 0 drops the copy. flags
** are those of sqli_put_var_description; 0x01 then sets 0x2000 and 0x08
** sets 0x8000 on the statement. 0 or the sqlcode (-406 for the copy). */
int32_t rt_fetch_save_output_types(rt_statement_t *stmt, rt_sql_state_t *state, int32_t count, sqlvar *vars,
                                   int32_t flags);

/* ---- the scroll fetch ---- */

/* FETCH of a scroll cursor in any direction: served from the buffered rows
** when they hold the wanted row, else by a scroll request (message 23). */
int32_t rt_fetch_scroll_request(rt_statement_t *stmt, sqlda *pos_values, sqlda *receivers, int32_t desc_given,
                                rt_fetch_spec_t *spec, const char *descname, rt_sql_state_t *state);
int32_t rt_fetch_scroll_request_api(rt_statement_t *stmt, sqlda *pos_values, sqlda *receivers, int32_t desc_given,
                                    rt_fetch_spec_t *spec, const char *descname);

/* Whether a scroll move is served from the buffer: 0 (served: row pointer
** and rows left select the wanted row), 1 (a request is needed; direction
** and position may have been rewritten to ABSOLUTE form) or -1 (sqlcode
** set: -404 without a statement, 100 for a position below 1, -403 for a
** buffer that cannot be walked). */
int32_t rt_fetch_scroll_position(rt_statement_t *stmt, int32_t *direction, int32_t *position);

/* ---- shared by the sequential and the scroll fetch ---- */

/* The statement runs in chained mode: deferred prepare on and the OPTOFC
** conditions hold. */
bool rt_fetch_chained(const rt_statement_t *stmt, const rt_sql_state_t *state);
/* Rows lie one after another with no length kept (the no-padding setting
** without a row-length table): each row's length is known only once it is
** unpacked. */
bool rt_fetch_unkept_lengths(const rt_statement_t *stmt, const rt_sql_state_t *state);
/* Message 4 with the statement id unless chained mode leaves it to the
** queued OPEN. */
void rt_fetch_put_stmt_id(rt_statement_t *stmt, rt_sql_state_t *state);
/* The receiving-types step before a request: 0 or the sqlcode. */
int32_t rt_fetch_output_types_step(rt_statement_t *stmt, int32_t count, sqlvar *vars, int32_t extra_flags,
                                   rt_sql_state_t *state);
/* The fetch-buffer size chosen at the first fetch of a chained statement. */
int32_t rt_fetch_first_size(rt_sql_state_t *state);
/* After a reply stored rows: the end of the stored bytes is kept and the
** row pointer goes back to the buffer start (table index 0). */
void rt_fetch_rewind(rt_statement_t *stmt);
/* The length of the row under the row pointer: the fixed length, or the
** table's entry at its index; -1 when that is no sound length. */
int64_t rt_fetch_row_length(const rt_statement_t *stmt, int32_t index);
/* Moves the row pointer by delta bytes (negative: back): 0, or -1 when the
** move leaves the received bytes, which empties the buffer with -403. */
int32_t rt_fetch_move(rt_statement_t *stmt, int64_t delta, rt_sql_state_t *state);
/* Empties the buffer after a bad row walk or length table (-403). */
void rt_fetch_bad_rows(rt_statement_t *stmt, rt_sql_state_t *state);
/* Unpacks the row under the row pointer into the receivers (count, vars,
** or the area) with the unpacker's flags, the row's end given as
** stmt_rowend: its table entry, or the end of the received bytes. 0, or -1
** when the row does not lie in the received bytes (-403, buffer emptied). */
int32_t rt_fetch_deliver(rt_statement_t *stmt, int32_t count, sqlvar *vars, sqlda *area, int32_t flags,
                      rt_sql_state_t *state);
/* In chained mode, while the deferred OPEN goes with this FETCH, the
** statement is first described into the system descriptor area descname,
** whose entries then receive the row (*count, *vars): 0, or -1 when the
** describe failed (sqlcode set). */
int32_t rt_fetch_describe_chained(rt_statement_t *stmt, const char *descname, int32_t *count, sqlvar **vars,
                                  rt_sql_state_t *state);
/* The receivers of a FETCH: the area's entries, else the bound output
** list. */
void rt_fetch_receivers(rt_statement_t *stmt, sqlda *receivers, int32_t *count, sqlvar **vars);

/* Test hook: the array fetch's buffer comes from fn (null: malloc). */
void rt_fetch_alloc_hook_set(void *(*fn)(size_t size));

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
