/*
** Environment settings of the client runtime: one lookup (rt_getenv) over
** the process environment, the overrides of the thread's locale state, the
** two settings records (in-process and registry) and the settings store,
** which holds every known name with its default. Also rt_putenv and
** rt_setenv, the product directory derived from the program's location, the
** "too long" warning and the old copies of the NLS variables.
*/
#ifndef SQLCLIENT_CORE_RT_ENV_H
#define SQLCLIENT_CORE_RT_ENV_H

#include <cstdint>
#include <cstdio>

#include "sqlclient/core/rt_settings_record.h"

/* ---- the known variables ---- */

/* A row of known_env_table; the row's position is the variable's
** identifier. */
typedef struct rt_env_var_t {
    const char *name;
    const char *def;  /* default, or null */
    int32_t max_len;  /* longest value taken from the process environment; 0 no limit */
} rt_env_var_t;

#define RT_ENV_KNOWN_COUNT 343
/* The 343 rows and a final row without a name. */
extern const rt_env_var_t known_env_table[RT_ENV_KNOWN_COUNT + 1];

/* Identifiers of the rows this system reads by identifier. */
#define RT_ENV_BLANK_STRINGS_NOT_NULL 20
#define RT_ENV_CLIENT_LOCALE 66
#define RT_ENV_DBDATE 91
#define RT_ENV_DBDELIMITER 93
#define RT_ENV_DBLANG 98
#define RT_ENV_DBMONEY 101
#define RT_ENV_DBNLS 102
#define RT_ENV_DBPATH 104
#define RT_ENV_DBPRINT 105
#define RT_ENV_DBTIME 112
#define RT_ENV_DB_LOCALE 116
#define RT_ENV_GL_DATE 144
#define RT_ENV_GL_DATETIME 145
#define RT_ENV_HOMEDRIVE 151
#define RT_ENV_HOMEPATH 152
#define RT_ENV_QRV_AUTOFREE 156
#define RT_ENV_QRV_DEFERRED_PREPARE 159
#define RT_ENV_QRV_DISABLE_IPV6 163
#define RT_ENV_QRV_FREE_FD 169
#define RT_ENV_QRV_NETRC_LOOKUP 176
#define RT_ENV_QRV_PAD_VARCHAR 187
#define RT_ENV_DIZUROZAVOR 211
#define RT_ENV_VIZURURISERVER 218
#define RT_ENV_LANG 237
#define RT_ENV_LC_COLLATE 240
#define RT_ENV_LC_CTYPE 241
#define RT_ENV_LC_MONETARY 242
#define RT_ENV_LC_NUMERIC 243
#define RT_ENV_LC_TIME 244

/* ---- the settings held in the settings records ---- */

/* Kinds of rt_setting_t. */
#define RT_SET_TEXT 0       /* in-process field, else registry field */
#define RT_SET_YN 1         /* Y/N flag: character and terminator */
#define RT_SET_POINTER 2    /* the field holds a pointer to the text */
#define RT_SET_LOCAL 3      /* in-process field only */
#define RT_SET_YN_CHAR 4    /* Y/N flag: the character alone */

typedef struct rt_setting_t {
    const char *name;
    int32_t position;  /* offset of the field in the settings record */
    int32_t width;     /* bytes of the field */
    int32_t kind;      /* RT_SET_* */
    int32_t accepted;  /* a value must be shorter than this */
} rt_setting_t;

#define RT_SETTINGS_COUNT 68
extern const rt_setting_t registry_env_table[RT_SETTINGS_COUNT];

/* ---- the runtime's process-wide error cell ---- */

/* Set to 0 by every lookup; also the error cell of the runtime's file and
** path utilities. Not guarded: read it right after the call. */
extern int32_t rt_util_error;

#define RT_ENV_ENOMEM (-2)    /* memory ran out while a store value was set */
#define RT_ENV_TOOLONG (-4)   /* a value longer than the name's maximum */
#define RT_ENV_UNKNOWN (-5)   /* the name is not in the settings store */
#define RT_ENV_NONAME (-7)    /* a null name */

/* ---- lookups: returned texts are never freed by the caller ---- */

/* The value of name, looked up in the process environment (within the
** row's maximum), the thread's locale-state overrides, the settings records
** and the settings store. id is the name's row in known_env_table, or -1.
** Null when none is found; rt_util_error tells why (-7, -4, -5, or 0). */
char *rt_getenv(const char *name, int32_t id);
/* rt_getenv (name, -1); the first is the locale library's getenv hook. */
char *rt_getenv_hook(const char *name);
char *rt_getenv_name(const char *name);
/* As rt_getenv with the settings records before the process environment and
** without the locale-state overrides. */
char *rt_getenv_settings(const char *name, int32_t id);
char *rt_getenv_settings_name(const char *name);
/* The process environment first, without maximum; never a default. */
char *rt_getenv_plain(const char *name);

/* "NAME=VALUE": into the in-process record for the 68 names of
** registry_env_table; any other name goes to the process environment (the
** C library's putenv result). 0, or -1 for a bad text, a value that does
** not fit or a Y/N setting that does not begin with Y, y, N or n. For a
** pointer setting the record keeps a pointer into text. */
int32_t rt_putenv(const char *text);
/* rt_putenv of a new "name=value" buffer (value null: empty); 0, or -2 when
** memory runs out or rt_putenv refuses (the buffer is released then). */
int32_t rt_setenv(const char *name, const char *value);

/* The settings records' value of name (one of the 68, compared without
** regard to case); *mark is 1 for those names, else 0. The _yn form gives
** "n" for a Y/N setting set to N where rt_settings_get gives none. */
char *rt_settings_get(const char *name, int32_t *mark);
char *rt_settings_get_yn(const char *name, int32_t *mark);

/* ---- the settings store ---- */

/* A host's extra variable for the store. */
typedef struct rt_env_pair_t {
    const char *name;
    const char *value;
} rt_env_pair_t;

/* An entry of the settings store (opaque outside this module). */
struct rt_store_entry_t;

/* Sets an entry's value (value null clears it); entry null: found by name.
** 0; -7 no name; -5 no such entry; -4 value longer than the entry's maximum;
** -2 no memory (the old value stays). */
int32_t rt_settings_store_set(const char *name, const char *value, struct rt_store_entry_t *entry);
/* The store's value of name (id: its row, or -1); null with -5 in
** rt_util_error when the store has no such entry. */
char *rt_settings_store_get(const char *name, int32_t id);
/* 0 when the store exists or was just built; -1 otherwise. */
int32_t rt_settings_ready(void);
/* Builds the store (called under rt_settings_mutex): 0; -2 without a
** session block or memory; or the first error of the build steps. */
int32_t rt_settings_init(void);
/* Reads the registry record (mode 1) through the registry layer; 0 or the
** registry layer's code. */
int32_t rt_settings_registry_load(int32_t mode, rt_settings_record_t **record,
                                  rt_settings_resize_fn resize);
/* Releases the store and the registry record; the next lookup builds them
** again. */
void rt_settings_free(void);
/* Keeps the address of a host's list, ended by a null name, for the next
** store build. */
void rt_settings_extra_set(const rt_env_pair_t *list);
/* The in-process record (handed to hosts) and the registry record (null
** until the store is built, or when it could not be allocated). */
rt_settings_record_t *rt_settings_inprocess_record(void);
rt_settings_record_t *rt_settings_registry_record(void);

/* ---- warnings and printing ---- */

/* Prints the "too long" warning (three lines) on stream (null: standard
** error). A maximum of 0 or less is taken from the id's row or by name;
** file null leaves out the third line. */
void env_too_long_warning(FILE *stream, const char *name, int32_t id, int32_t max, const char *file,
                          int32_t line, int32_t status);
void env_too_long_warning_stderr(const char *name, int32_t id, int32_t max, const char *file,
                                 int32_t line, int32_t status);
/* The maximum of name's row; -1 for a null name or a name not in the table. */
int32_t rt_env_max_length(const char *name);
/* Prints the formatted text and "\n" on stream (null: standard error) and
** flushes; nothing for a null or empty format. */
void rt_print_line(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* ---- old NLS copies ---- */

/* Refreshes the copies of DBNLS, LC_CTYPE and LC_COLLATE; with flag set, a
** changed LC_CTYPE or LC_COLLATE rebuilds its tables. 0 or the first
** rebuilding error. */
int32_t rt_nls_refresh(int32_t flag);
/* Sets one copy (LC_CTYPE, LC_COLLATE or DBNLS) and rebuilds its tables. */
int32_t rt_nls_set(const char *name, const char *value);
/* The copy of LC_COLLATE, LC_CTYPE or DBNLS; null for any other name. */
char *rt_nls_get(const char *name);
/* 1 when the LC_CTYPE copy is not empty. */
int32_t rt_nls_ctype_known(void);

#endif
