/*
** FETCH: the sequential fetch of a cursor (row by row, or several rows
** into the arrays of a descriptor area), the scroll fetch of a scroll
** cursor, the receiving-types description sent before the first request,
** and the process-wide settings the requests read.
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
/* The receivers of a FETCH: the area's entries, else the bound output
** list. */
void rt_fetch_receivers(rt_statement_t *stmt, sqlda *receivers, int32_t *count, sqlvar **vars);

/* The row unpacker: the row at stmt_bufpos (ending at stmt_rowend when
** set) into the receivers. */
void rt_fetch_unpack_row(rt_statement_t *stmt, int32_t count, sqlvar *vars, sqlda *receivers, int32_t flags,
                         rt_sql_state_t *state);

/* Test hook: the array fetch's buffer comes from fn (null: malloc). */
void rt_fetch_alloc_hook_set(void *(*fn)(size_t size));

#endif
