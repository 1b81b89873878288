/*
** What the runtime's thread state calls of the modules around it: the
** settings lookup, the sqlca readers and setters, locale readiness, the hash
** tables, the statement layer, the large-object layer, the registry layer and
** the locale library's ASCII tables. Modules not built yet answer through
** their *_placeholder.cpp files.
*/
#ifndef SQLCLIENT_CORE_RT_CORE_CALLS_H
#define SQLCLIENT_CORE_RT_CORE_CALLS_H

#include <cstdint>

#include "sqlclient/core/rt_thread.h"

/* Settings lookup: the value of a known variable (index: its row, -1 when
** the caller has none), or null when it is not set. */
char *rt_getenv(const char *name, int32_t index);

/* The sqlca: addresses of the calling thread's sqlca, SQLCODE cell and
** SQLSTATE text, or the static fallbacks (-406, "S1001") without client
** state. */
rt_sqlca_t *rt_sqlca(void);
int32_t *rt_sqlcode(void);
char *rt_sqlstate(void);
/* Records code for the calling thread; nothing without client state. */
void rt_set_error(int32_t code);
/* Prepares the places for a new call; the SQLCODE cell afterwards. */
int32_t rt_clear_sqlca(rt_sql_state_t *state);

/* Readies the thread's current locale state: 0 or a negative runtime code. */
int32_t rt_locale_ensure(rt_thread_block_t *block);

/* Releases a hash table and its items; nothing for null. */
void rt_hash_free(struct rt_hash_t *table);

/* Statement layer: drops the ending thread's current connection; closes the
** SQLIDEBUG trace of a session. */
void rt_conn_thread_detach(rt_sql_state_t *state);
int32_t sqlidebug_close(rt_session_block_t *session);

/* Large objects: drops the cached server-routine handles of a SQL state. */
void rt_lo_forget_routines(rt_sql_state_t *state);

extern "C" {
/* Registry layer: 1 when the login settings record's size stamp is 740,
** else 87. */
int32_t reg_settings_stamp_ok(const void *record);

/* The locale library's process-wide ASCII tables: class bits of byte c at
** entry 1 + c (entry 0: end of file), and the case maps. */
extern uint8_t ascii_class_table[257];
extern uint8_t ascii_lower_map[256];
extern uint8_t ascii_upper_map[256];
}

#endif
