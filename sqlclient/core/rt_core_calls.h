/*
** What the runtime's thread state calls of the modules around it: the
** settings lookup, the sqlca readers and setters, locale readiness, the hash
** tables, the statement layer, the large-object layer, the registry layer and
** the locale library's ASCII tables.
*/
#ifndef SQLCLIENT_CORE_RT_CORE_CALLS_H
#define SQLCLIENT_CORE_RT_CORE_CALLS_H

#include <cstdint>

#include "locale/core/gl_ctype.h" /* the ASCII class table and case maps */
#include "locale/core/gl_locale_fwd.h"
#include "locale/core/gl_mbwc.h"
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

/* Releases a hash table and its nodes (not the items); nothing for null. */
void rt_hash_free(struct rt_hash_t *table);
/* Hash tables of items whose first field points at their key text: a new
** table (null for a count below 1 or no memory); add an item, newest first
** (1, or 0 without table or memory); the first item with the key; unlink
** and return it (null when absent). */
struct rt_hash_t *rt_hash_new(int32_t buckets);
int32_t rt_hash_add(struct rt_hash_t *table, void *item);
void *rt_hash_find(struct rt_hash_t *table, const char *key);
void *rt_hash_remove(struct rt_hash_t *table, const char *key);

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
}

/* ---- what the settings, status and diagnostics modules call ---- */

struct CvoConverter;

/* Code-set conversion: a new buffer (*out, freed by the caller) holding the
** input converted by cv (a copy without a converter); len null: the input
** is NUL-terminated and so is the result. Bytes written (0 for the copy),
** or -1. */
int32_t rt_cs_convert_alloc(struct CvoConverter *cv, const char *in, int32_t *len, char **out);

/* Rebuild the process-wide byte class tables and the collation category
** after LC_CTYPE or LC_COLLATE changed in the old NLS mode. 0 or an error. */
int32_t rt_nls_set_ctype(const char *value);
int32_t rt_nls_set_collate(const char *value, int32_t *status);

/* Message catalogs: the full path of a data file in the message directories
** of the calling thread's language (empty when no candidate is readable),
** or null; the text of a message number into buf (0, or a failure code with
** a fallback text in buf); the thread's cached text of a number (null
** without client state). */
char *msg_find_file(const char *name);
int32_t msg_get_for_state(int32_t number, char *buf, int32_t size, int32_t *length,
                          rt_thread_block_t *block);
char *msg_text_cached(int32_t number);
/* The catalog text of an error number (a printf format that may take one
** text argument) into buf, bounded by size: 0, non-zero when no text is
** found, -406 without client state. */
int32_t msg_error_text(int32_t number, char *buf, int32_t size, int32_t *length);

/* Statement layer: whether conn defers replies (OPTMSG) and holds request
** bytes not yet sent; switches the deferral off (0) and on (1); reads the
** replies of the current request into a statement object (defer 0) and
** returns the dispatcher's last result. */
int32_t rt_conn_deferred_pending(struct rt_connection_t *conn);
void rt_conn_set_deferral(struct rt_connection_t *conn, int32_t on);
int32_t sqli_read_reply(struct rt_statement_t *stmt, int32_t defer, rt_sql_state_t *state);
/* Descriptor areas: releases a statement's input or output list when the
** runtime allocated it (slot: the matching area cached in the SQL state). */
void sqlda_free_owned(void *list, void *slot);


extern "C" {
/* Locale library: length of the character at s (at most n bytes; 0 for NUL,
** -1 when invalid), its wide code, and its display width (0 for NUL, -1 when
** it does not print). */
int32_t gl_mbwidth(GlLocale *ctx, const char *s);
}

#endif
