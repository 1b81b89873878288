/*
** The connection environment: the name/value lists of client settings a
** server session takes part of its behaviour from (date and money formats,
** locale names, optimizer and sort settings ...). The connect request
** carries one list to the connection layer, which reads values from it by
** name; once connected, the full list travels to the server as the
** environment message (code 81).
**
** Names in a list are the static texts of the tables in rt_connenv.cpp and
** are never freed; values are owned copies, converted to the database code
** set when the thread's locale has a converter. A null value lists the name
** alone and is never sent.
*/
#ifndef SQLCLIENT_STMT_RT_CONNENV_H
#define SQLCLIENT_STMT_RT_CONNENV_H

#include <cstdint>

#include "asf/ns/ns_calls.h"

struct rt_sql_state_t;

/* Capacities of the two kinds of list, fixed when they are built. */
#define RT_CONNENV_CONNECT_CAPACITY 32
#define RT_CONNENV_FULL_CAPACITY 71
/* Sizes of the name tables. */
#define RT_CONNENV_CONNECT_NAMES 24
#define RT_CONNENV_LOCALE_NAMES 7
#define RT_CONNENV_SERVER_NAMES 70

extern const char *const rt_connenv_connect_names[RT_CONNENV_CONNECT_NAMES];
extern const char *const rt_connenv_locale_names[RT_CONNENV_LOCALE_NAMES];
extern const char *const rt_connenv_server_names[RT_CONNENV_SERVER_NAMES];

/* The connect list into *list: DBPATH without value, every connect variable
** (null value when unset), then in client locale mode either all seven
** locale variables (DBNLS mode set) or DB_LOCALE alone when it is set.
** 0, or -1 when memory or a conversion fails (nothing left behind, *list
** null). */
int32_t rt_connenv_new(rt_connenv_t **list);
/* As rt_connenv_new with DBPATH given the value dbpath (converted; null
** lists it without value), and only the variables that are set. */
int32_t rt_connenv_new_db(rt_connenv_t **list, const char *dbpath, int32_t ignored);
/* The server-side variables that are set, for the environment message: 0 or
** -1 as above; a list with count 0 when none is set. */
int32_t rt_connenv_full(rt_connenv_t **list);

/* Appends the n names of table to names/values from index *count on, each
** with its value looked up and converted; an unset name only with with_unset
** (null value). Never writes at or past capacity: -1 then, as for a failed
** copy or conversion; the entries appended so far stay (count covers them). */
int32_t rt_connenv_add_table(char **names, char **values, const char *const *table, int32_t n,
                             int32_t *count, int32_t with_unset, int32_t capacity);
/* Appends locale name index (0..6) with a converted copy of value (null
** value: the name alone): 0, or -1 when the copy fails or there is no room. */
int32_t rt_connenv_add_locale(char **names, char **values, int32_t *count, const char *value,
                              int32_t index, int32_t capacity);

/* Replaces the value of the first entry named name with a converted copy of
** value (null: no value): 0, or -1 when the name is not listed or the copy
** fails (nothing changes then). */
int32_t rt_connenv_set(const char *name, const char *value, rt_connenv_t *list);
/* Frees the value of the first entry named name, which stays listed: 0, or
** -1 when it is not listed. */
int32_t rt_connenv_unset(const char *name, rt_connenv_t *list);
/* Every value, both arrays and the list itself; null does nothing. */
void rt_connenv_free(rt_connenv_t *list);
/* The default of a known runtime variable into *value (null when it has
** none; not a copy): 0, or -1 for a name the runtime does not know. */
int32_t rt_connenv_default(const char *name, const char **value);
/* Puts DBNLS=0, DBMONEY=$., DBDATE=MDY4/ and DBPATH=. into the process
** environment (the texts stay in static storage, as putenv needs). */
void rt_connenv_set_defaults(void);

/* The identity the client kit reports of itself. */
#define RT_CLIENT_BANNER_SIZE 80
typedef struct rt_client_identity_t {
    int32_t number;                      /* 900 */
    int32_t word_a;                      /* 0 */
    int32_t word_b;                      /* 1 */
    char banner[RT_CLIENT_BANNER_SIZE];  /* NUL-terminated */
} rt_client_identity_t;
/* Fills record: 0, or -1 for a null record. */
int32_t rt_client_identity_init(rt_client_identity_t *record);

/* The environment message (81) on state's current connection, then the end
** of the request and its reply read to the end. Pairs without value are not
** sent; a pair that would carry the item length past 65535 bytes is left
** out. Nothing is sent for a null list or a count of 0 or less. 0, or -1
** when there is no connection or the request or its reply failed (the
** error is in the sqlca). */
int32_t sqli_send_env(const rt_connenv_t *list, struct rt_sql_state_t *state);

#endif
