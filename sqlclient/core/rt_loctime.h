/*
** Date and time formats of a locale state: the date format in force (from
** DBDATE, GL_DATE, the locale or the built-in "%m/%d/%iY"), the DBDATE
** translation into the locale library's format language, the lower-cased
** month and era name lists that the DATE parsers match against, and the
** per-handle cache of DATETIME formats cut to every start and end field.
** Everything here runs while a state is being set up (rt_locale_time_init
** is its last step); readers take no lock afterwards.
*/
#ifndef SQLCLIENT_CORE_RT_LOCTIME_H
#define SQLCLIENT_CORE_RT_LOCTIME_H

#include <cstdint>

/* One node of a name chain, one allocation: the header, count pointers,
** then the strings themselves. */
typedef struct rt_time_name_list_t {
    int32_t count;
    struct rt_time_name_list_t *next;
    char *names[]; /* count entries, pointing into the same block */
} rt_time_name_list_t;

/* Size of the buffer the DBDATE translation writes into. */
#define RT_DBDATE_FORMAT_SIZE 19

/* Sets up the date part of the current locale state: 0, or -1211, -1212,
** -1218 (also left in the thread's locale error). */
int32_t rt_locale_time_init(void);
/* The date format in force from dbdate and gl_date (looked up when flag is
** 0, the only use; buf then unused): 0, -1211, -1212, -1218. */
int32_t rt_date_format_init(const char *dbdate, const char *gl_date, char *buf, int32_t flag);
int32_t rt_date_format_default(void);
/* Translates a DBDATE value. *format gets buf when given (at least
** RT_DBDATE_FORMAT_SIZE bytes) or a new block of that size the caller
** frees; *era_kind 0..3; order[3] 1 day, 2 month, 3 year or 0. 0, -1211
** (no memory), -1212 (empty, malformed, or a translation longer than the
** buffer), -1218 (a missing output). Nothing is returned on failure. */
int32_t rt_dbdate_to_gl_date(const char *dbdate, char **format, int32_t *era_kind, int32_t order[3], char *buf);
/* Fill the month and era chains of the current state: 0, or -1 when the
** locale cannot list the items (the chain is then empty). */
int32_t rt_month_names_init(void);
int32_t rt_era_names_init(void);
/* Empties the current handle's DATETIME format cache (without freeing),
** and refills it under USE_DTENV. */
void rt_dtime_format_cache_init(void);
void rt_dtime_format_cache_clear(void);
/* Lower-cases text in place in the client locale; text lies in a buffer
** of at least four times its length plus one. The new length, or -1 (text
** unchanged) when it cannot be converted. */
int32_t rt_mbs_lower(char *text);
/* Replaces *name by a lower-cased copy with room to grow; keeps it as it
** is when no memory can be had. */
void rt_time_name_lower(char **name);
/* Pushes a node holding copies of names[0..n) onto *head: 0, or -1 (names
** missing, the first null, a bad count, no memory). */
int32_t rt_time_name_list_push(rt_time_name_list_t **head, char *const *names, int32_t n);
void rt_time_name_list_free(rt_time_name_list_t *node);

#endif
