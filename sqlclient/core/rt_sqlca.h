/*
** Result status of the client runtime: each call's result goes into the
** calling thread's sqlca, its SQLCODE cell and its SQLSTATE text (and a
** diagnostics record, rt_sqlstate.h). Also the copy of a statement's first
** result that survives a deferred server reply, the sqlca dumps, the named
** descriptor areas and two buffer routines. Without client state the
** readers return process-wide fallbacks holding -406 and "S1001".
*/
#ifndef SQLCLIENT_CORE_RT_SQLCA_H
#define SQLCLIENT_CORE_RT_SQLCA_H

#include <cstdint>

#include "sqlclient/core/rt_thread.h"

#define RT_E_REPLY_OUTSTANDING (-439) /* a clear while a reply is outstanding */

/* Records code for the block's SQL state: sqlcode, the SQLCODE cell, a
** diagnostics record and SQLSTATE. A deferred server reply is read first
** (its error stands); the first result after a clear is kept. A success
** (0) right after a clear records nothing. */
void rt_set_sqlcode(int32_t code, rt_thread_block_t *block);
/* rt_set_sqlcode on the calling thread; nothing without client state. */
void rt_set_error(int32_t code);
/* Records code, the secondary code (sqlerrd[1], taken as 16 bits) and, when
** text is given, its first 71 bytes as sqlerrm. No deferred reply is read
** and the first result is not kept. */
void rt_set_error_text(int32_t code, int32_t secondary, const char *text, rt_thread_block_t *block);
void rt_set_error_text_api(int32_t code, int32_t secondary, const char *text);
/* Prepares the places for a new call; returns the SQLCODE cell afterwards:
** 0, -406 (no diagnostics area) or -439 (a reply is outstanding). */
int32_t rt_clear_sqlca(rt_sql_state_t *state);
/* The start of a public call on block's SQL state: the sqlca cleared and
** sqlerrd[2] 0. The state, or null when the call ends at once with *early:
** -1 without client state, else the code the clearing left (-439 while a
** reply is outstanding). */
rt_sql_state_t *rt_call_begin(rt_thread_block_t *block, int32_t *early);
/* code into sqlcode and the SQLCODE cell, "QV001" into SQLSTATE; no
** diagnostics record. */
void rt_set_runtime_error(int32_t code, rt_sql_state_t *state);
/* Adds a diagnostics record for a non-zero code without changing SQLCODE. */
void rt_diag_record_code(int32_t code, rt_sql_state_t *state);

/* Readers: the calling thread's places (or those of block; null means the
** calling thread), or the fallbacks without client state. */
rt_sqlca_t *rt_sqlca(void);
rt_sqlca_t *rt_sqlca_of(rt_thread_block_t *block);
int32_t *rt_sqlcode(void);
int32_t *rt_sqlcode_of(rt_thread_block_t *block);
char *rt_sqlstate(void);
char *rt_sqlstate_of(rt_thread_block_t *block);
/* The calling thread's 500-byte per-statement scratch area, or null. Each
** statement's clear of the sqlca zeroes it, also after bytes written
** through this pointer long after it was given. */
uint8_t *rt_stmt_scratch(void);

/* The first-result copy at the end of a server reply: copied back into the
** sqlca, the SQLCODE cell and (from the last diagnostics record) SQLSTATE,
** and the flag cleared; nothing when no first result is kept. */
void rt_first_result_restore(rt_sql_state_t *state);
/* An insert cursor's row count: into the first-result copy while one is
** kept, else into the live sqlerrd[2]. */
void rt_first_result_rows(rt_sql_state_t *state, int32_t rows);

/* A statement object that was never initialised (statement type 0, as a
** zeroed object in static storage) is made fresh: the runtime-owned input
** and output lists released, every field cleared, type and server id -1.
** Any other object is left alone. 0. The _api form works for the calling
** thread: -1 without client state. */
int32_t rt_stmt_block_init(struct rt_statement_t *stmt, rt_thread_block_t *block);
int32_t rt_stmt_block_init_api(struct rt_statement_t *stmt);
/* Frees the old column-description array of count entries (with the names
** each entry owns) and returns a zeroed array of new_count `sqlvar`
** entries; an array of 0 entries is a valid allocation holding none. Null
** when memory runs out, for a negative new_count, or for one whose array
** would pass 2 GB; the old array is freed in every case. */
struct sqlvar *rt_coldesc_alloc(struct sqlvar *old, int32_t count, int32_t new_count);
/* The number of parameter markers in a null-terminated array of statement
** text pieces (the sum over the pieces); 0 for none or a null array. */
int32_t rt_stmt_marker_count(const char *const *pieces);

/* Dumps of the sqlca on standard error. sqlca_dump returns the result of
** flushing standard error; sqlca_dump_current gives 0 without client
** state. */
int32_t sqlca_dump(rt_thread_block_t *block, const char *caption, int32_t os_errno);
int32_t sqlca_dump_current(const char *caption, int32_t os_errno);
void sqlca_dump_stop_state(rt_thread_block_t *block);
void sqlca_dump_stop(void);

/* Named descriptor areas of a SQL state: add (1, or 0 when memory runs
** out; the newest registration of a name is found first), find (null when
** absent) and remove (returns the area, which stays the caller's). */
int32_t rt_descr_name_add(const char *name, int32_t length, void *descriptor, rt_sql_state_t *state);
void *rt_descr_name_find(const char *name, rt_sql_state_t *state);
void *rt_descr_name_remove(const char *name, rt_sql_state_t *state);

/* Frees buf and returns a new allocation of length bytes (contents not
** kept); null for a length below 1 or no memory. */
void *rt_buffer_renew(void *buf, int32_t length);
/* buf when current >= needed (a new allocation of current when buf is
** null); otherwise frees buf and returns a new allocation of needed. */
void *rt_buffer_ensure(void *buf, int32_t current, int32_t needed);
/* By-reference host types have no SQL type code: always -1. */
int32_t rt_stub_fail(int32_t host_type);

#endif
