/*
** What the client locale layer calls of its neighbours in the runtime: the
** date-format set-up of a locale state, the monetary conventions, the old
** NLS mode and the pattern matcher's collation trie.
*/
#ifndef SQLCLIENT_CORE_RT_LOCALE_DEPS_H
#define SQLCLIENT_CORE_RT_LOCALE_DEPS_H

#include <cstdint>

struct rt_conventions_t;
struct rt_time_name_list_t;

/* Date formats: sets up the date part of the current locale state (0 or a
** date-format code, also left in the thread's locale error); frees a chain
** of name lists. */
int32_t rt_locale_time_init(void);
void rt_time_name_list_free(struct rt_time_name_list_t *node);

/* Value types: the DBNLS mode (0, 1 or 2); loads the current state's
** monetary conventions (0 or an error); sets a record to the built-in
** conventions; a new zero-filled conventions record (null without memory)
** and its release; the two static records of the default state. */
int32_t rt_dbnls_mode(void);
int32_t dbmoney_load(void);
/* The conventions of the state being set up (the current one), loaded
** without asking for it to be ready: the set-up loads them before it marks
** the state ready, as other threads read them from then on without a lock.
** The conventions state (1 or 2) or an error. */
int32_t rt_conventions_load_setup(void);
struct rt_conventions_t *dbmoney_reset(struct rt_conventions_t *conv);
struct rt_conventions_t *rt_conventions_new(void);
void rt_conventions_free(struct rt_conventions_t *conv);
extern struct rt_conventions_t rt_default_conventions;
extern struct rt_conventions_t rt_default_builtin_conventions;

/* Pattern matching: the collation trie is to be built again. */
void rt_coll_trie_reset(void);


#endif
