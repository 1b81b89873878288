/*
** The client runtime's locale layer: the locale handle and state that every
** thread reaches (client and database contexts, the code-set converters,
** category names, the locale-variable overrides that the settings lookup
** consults, the date and monetary parts), readying a state from
** CLIENT_LOCALE, DB_LOCALE, DBNLS and the LC_ variables, the start-up locale
** check, the host hooks the runtime installs into the locale library, and
** the process-wide cache of locale states keyed by locale environment.
*/
#ifndef SQLCLIENT_CORE_RT_LOCALE_H
#define SQLCLIENT_CORE_RT_LOCALE_H

#include <cstddef>
#include <cstdint>

#include "locale/core/gl_locale_fwd.h"
#include "sqlclient/core/rt_thread.h"

struct CvoConverter;
struct GlCurrDate;
struct GlTime;
struct rt_conventions_t;    /* numeric and monetary conventions (value types) */
struct rt_time_name_list_t; /* lower-cased month and era names (date formats) */

/* Positions of the locale-variable overrides; bit i of the supplied bits
** belongs to position i. */
enum {
    RT_OVR_CLIENT_LOCALE, RT_OVR_DB_LOCALE, RT_OVR_DBNLS, RT_OVR_DBLANG, RT_OVR_LANG,
    RT_OVR_LC_CTYPE, RT_OVR_LC_COLLATE, RT_OVR_LC_NUMERIC, RT_OVR_LC_MONETARY, RT_OVR_LC_TIME,
    RT_OVR_DBTIME, RT_OVR_DBMONEY, RT_OVR_DBDATE, RT_OVR_GL_DATE, RT_OVR_GL_DATETIME,
    RT_OVR_COUNT
};
static_assert(RT_OVR_COUNT == RT_LOCALE_ENV_STRINGS, "the overrides are the environment record's values");

/* Categories in the order of the state's name fields. */
enum { RT_CAT_CTYPE, RT_CAT_COLLATE, RT_CAT_NUMERIC, RT_CAT_MONETARY, RT_CAT_TIME, RT_CAT_MESSAGES, RT_CAT_COUNT };

/* A category name: 36 characters and the terminator. */
#define RT_LOCALE_NAME_SIZE 37
/* Longest spec rt_locale_create accepts. */
#define RT_LOCALE_SPEC_MAX 285
/* Room for a built long-form spec: six clauses of a keyword (at most 11),
** " = ", "os/" and a name of up to 39 characters, and " ; ". */
#define RT_LOCALE_SPEC_BUF 512

/* The client locale when nothing names one, and the CLIENT_LOCALE value
** that stands for it. */
#define RT_DEFAULT_LOCALE "en_US.1252"
#define RT_DEFAULT_CLIENT_LOCALE "en_US.CP1252"

/* Ready bits and modes. */
#define RT_LOCALE_CLIENT 1
#define RT_LOCALE_SERVER 2

/* Error codes of the locale layer. */
#define RT_EGLSPEC (-23101)   /* bad spec, refused hook, library codes 8, 9, 11, 21 */
#define RT_EGLNOMEM (-23102)  /* no memory */
#define RT_ECVBADCHAR (-23103) /* a character the converter cannot convert */
#define RT_ECVLOAD (-23104)   /* a converter that cannot be loaded */
#define RT_EDBNLSCTYPE (-23109) /* DBNLS mode without a CTYPE name */
#define RT_EGLINTERNAL (-23110) /* the library's negative codes */
#define RT_ECVFAIL (-23113)   /* any other conversion failure */
#define RT_ECVARG (-23112)    /* a bad argument to a conversion */
#define RT_ECSMIX (-23115)    /* categories of different code sets */
#define RT_EASCII (-34394)    /* a client code set without single-byte ASCII */
#define RT_ELOCNOMEM (-2)     /* the layer's own allocation failure */

/* The date and time part of a state (filled by the date-format set-up). */
typedef struct rt_locale_time_part_t {
    char *date_format;         /* owned; the date format in force */
    int32_t format_set;        /* 1 once a date format is stored */
    int32_t order[3];          /* 1 day, 2 month, 3 year at positions 0..2 */
    int32_t era_kind;
    int32_t order_known;
    struct rt_time_name_list_t *months_short;
    struct rt_time_name_list_t *months_full;
    struct rt_time_name_list_t *eras_a;
    struct rt_time_name_list_t *eras_b;
    int32_t gregorian;
} rt_locale_time_part_t;

/* The monetary part of a state (filled by the conventions loader). */
typedef struct rt_locale_money_part_t {
    char back_symbol[65];
    char front_symbol[65];
    int8_t conventions_state;  /* 0 not loaded, 1 from DBMONEY, 2 from the locale only */
    struct rt_conventions_t *conventions;
    struct rt_conventions_t *builtin_conventions;
} rt_locale_money_part_t;

/* A locale state: set up once, then read by every thread that uses it. */
typedef struct rt_locale_state_t {
    int64_t reserved;
    int16_t mode;                       /* 1 client; 2 server (never made) */
    GlLocale *client_context;           /* the handle's context once set up */
    GlLocale *saved_context;            /* external-context pair only */
    GlLocale *db_context;               /* client_context when no converter is needed */
    struct CvoConverter *client_to_db;
    struct CvoConverter *db_to_client;
    struct CvoConverter *client_to_sys; /* client text to operating-system text */
    struct CvoConverter *sys_to_client; /* operating-system text to client text */
    struct CvoConverter *saved_client_to_sys;
    struct CvoConverter *saved_sys_to_client;
    int16_t ready;                      /* RT_LOCALE_CLIENT / RT_LOCALE_SERVER bits */
    int32_t busy;                       /* 1 while rt_locale_init runs on it */
    rt_locale_time_part_t time;
    int32_t dbnls_mode;                 /* 0, 1 or 2 */
    int16_t setup_flags;                /* 0x1, 0x2 */
    char category[RT_CAT_COUNT][RT_LOCALE_NAME_SIZE];
    int32_t category_flags[RT_CAT_COUNT]; /* 1 from the named locale, 0 from "os/" */
    rt_locale_money_part_t money;
    int32_t supplied;                   /* bit i: override i filled as a default */
    char *overrides[RT_OVR_COUNT];      /* owned; null when absent */
} rt_locale_state_t;

/* A thread's locale handle: the client context first, the state behind it
** and the DATETIME format cache of the date formats. */
#define RT_DTFMT_UNITS 11
typedef struct rt_locale_handle_t {
    GlLocale *context;                  /* client locale context; null until set up */
    int64_t reserved_a;                 /* 1 in the default handle, 0 in cached ones */
    int64_t reserved_b;
    rt_locale_state_t *state;
    uint8_t reserved_area[32];
    char *format_cache[RT_DTFMT_UNITS][RT_DTFMT_UNITS];
} rt_locale_handle_t;

static_assert(offsetof(rt_locale_handle_t, context) == 0, "the context is the handle's first field");

/* ---- the thread's current handle ---- */

/* The process-wide default handle and the count of handles in use (0 none
** asked for yet, 1 only the default); the count only grows, under
** rt_locale_cache_mutex. */
extern rt_locale_handle_t rt_default_locale;
extern int32_t rt_locale_count;

/* The calling thread's current handle: the default until a connection
** installs a cached one. Never null. */
rt_locale_handle_t *rt_thread_locale(void);
/* Makes handle the thread's current one; the handle, or null without client
** state. */
rt_locale_handle_t *rt_thread_locale_set(rt_locale_handle_t *handle);
/* As rt_thread_locale without counting the default; null without client
** state. */
rt_locale_handle_t *rt_thread_locale_peek(void);
/* The context of rt_thread_locale_peek, null without one. */
GlLocale *rt_thread_locale_context(void);
/* The state of the calling thread's current handle (never null). */
rt_locale_state_t *rt_thread_locale_state(void);
/* The context's single-byte flag: 1 when every character is one byte, 0 for
** multibyte code sets; 1 for a null context. */
int32_t rt_context_single_byte(const GlLocale *ctx);

/* The handle that set-up code on this thread works on (taking precedence
** over the current one while set); returns the previous value. */
rt_locale_handle_t *rt_locale_setup_swap(rt_locale_handle_t *handle);

/* ---- readying ---- */

/* 0 when the calling thread's locale is ready (readied now if needed);
** -1 otherwise, with the library's code adjusted in the client context's
** error cell (7 becomes 9, 11 becomes 8). */
int32_t rt_client_locale_check(void);
/* rt_locale_ensure for the calling thread; -1 without client state. */
int32_t rt_locale_ready(void);
/* Readies the current state of block (null: the default) once: 0, the
** library-initialisation code, -1 when the locale mutex cannot be taken,
** or the set-up's code. A thread that finds the state ready finds it whole,
** its monetary conventions loaded. */
int32_t rt_locale_ensure(rt_thread_block_t *block);
/* Sets up the current state in mode (1) and loads its monetary
** conventions, then marks it ready: 0, -1 when the hooks cannot be
** installed, or the mapped set-up error. */
int32_t rt_locale_init(int32_t mode);
/* rt_locale_init, then the monetary conventions' answer: a load that failed
** in the set-up is tried again here and its error returned. */
int32_t rt_locale_init_full(int32_t mode);
/* The client set-up of the current state: 0, -1 (reason in the thread's
** locale error) or a negative code. */
int32_t rt_client_locale_init(void);
/*
** The server set-up of the current state (built for a server-side host;
** rt_locale_init still refuses mode 2, so nothing reaches it through
** readying). Sets the set-up flag 0x1; the handle's context, the category
** names and flags from "en_US.1252"; the state's client context (also its
** database context: no database converter is loaded) from SERVER_LOCALE,
** whose default "en_US.1252" is stored as the settings-store value when the
** variable is unset; the two system converters between SERVER_LOCALE and
** "en_US.1252" (a load failure is ignored); the date part. 0, -1 (the
** reason in the thread's locale error), or the settings store's code.
*/
int32_t rt_server_locale_init(void);
/* Row of SERVER_LOCALE in the settings table. */
#define RT_ENV_SERVER_LOCALE_ROW 297
/* A context set from spec (at most 285 characters) into *out; flags[6] gets
** 1 for each category that came from the named locale. 0, -1 or a negative
** code; the failing step's code is the thread's locale error. */
int32_t rt_locale_create(GlLocale **out, const char *spec, int32_t flags[RT_CAT_COUNT]);
/* The locale spec given to the library for spec: object file names, or "os/"
** names for what does not map (then *fallback is set). out holds
** RT_LOCALE_SPEC_BUF bytes. 0, or -1 when the result would not fit. */
int32_t rt_locale_spec_build(const char *spec, char *out, int32_t flags[RT_CAT_COUNT], int32_t *fallback);
/* Loads the converters of the current state: 0, -23102 or -23104. */
int32_t rt_load_conversions(const char *db_spec, const char *client_spec, const char *first,
                            const char *second);
/* The thread's locale error mapped to a runtime code (stored again). */
int32_t rt_gl_error(void);
/* The short-form spec of name when it maps to a locale object, else name
** cut to 36 characters, into out (37 bytes, always terminated). */
void rt_locale_name_normalize(const char *name, char out[RT_LOCALE_NAME_SIZE]);
/* The current state's category names re-read from ctx: 0 or the mapped error. */
int32_t rt_locale_names_refresh(GlLocale *ctx);
/* The old-variable category names of the current state; *missing counts a
** missing CTYPE name. */
void rt_locale_names_from_lc(int32_t *missing);
/* An external client context and its converters for the current state, and
** the way back (no caller in this system). */
int32_t rt_locale_context_install(int32_t dbnls_mode, GlLocale *client, GlLocale *saved,
                                  struct CvoConverter *client_to_sys,
                                  struct CvoConverter *saved_client_to_sys,
                                  struct CvoConverter *sys_to_client,
                                  struct CvoConverter *saved_sys_to_client);
int32_t rt_locale_context_restore(void);
/* The long-form spec of ctype_name and collate_name over the client locale
** (no caller in this system); out holds RT_LOCALE_SPEC_BUF bytes. */
void rt_locale_spec_compose(const char *ctype_name, const char *collate_name, char *out,
                            int32_t first_flag, int32_t second_flag, int32_t store);
/* The locale spec of an old code-set name, or null. */
const char *rt_old_codeset_locale(const char *name);
/* Reads ROZ8BITFSYS into rt_8bit_filesystem; 0. */
int32_t rt_read_roz8bitfsys(void);
extern int32_t rt_8bit_filesystem;
/* Loads a converter turning source text into target text (gl_cv_load with
** no registry or directory): 0 none needed, 1 loaded, -1. */
int32_t rt_cv_load(struct CvoConverter **out, const char *target, const char *source);

/* ---- the locale library's hooks ---- */

/* Mode 1 fills the runtime's hook slots: 0; -1 for another mode (nothing
** installed); -23101 when the library refuses a slot. */
int32_t rt_install_gl_hooks(int32_t mode);
void *gl_host_malloc(size_t size);
void *gl_host_calloc(size_t count, size_t size);
void *gl_host_realloc(void *block, size_t size);
void gl_host_free(void *block);
int gl_host_currdate(struct GlCurrDate *date);  /* 0 */
int gl_host_currtime(struct GlTime *time);      /* 0, or -1 */
int64_t gl_host_time(int64_t *out);
/* "NAME=value" through rt_setenv: 0, -2, or -1 for a text without "=" or a
** name of 80 characters or more. */
int gl_host_putenv(const char *assignment);

/* ---- the per-environment locale-state cache ---- */

typedef struct rt_locale_cache_node_t {
    struct rt_locale_cache_node_t *next;
    rt_locale_handle_t *handle;
    rt_locale_handle_t own;
} rt_locale_cache_node_t;

/* A snapshot key of the process environment (freed with _free). */
rt_locale_env_t *rt_locale_env_snapshot(void);
void rt_locale_env_snapshot_free(rt_locale_env_t *record);
/* The first cached handle matching key: 0, or -1 (*out null). */
int32_t rt_locale_env_find(const rt_locale_env_t *key, rt_locale_handle_t **out);
/* A new cached handle for key (activated with the flag): 0, -406, -1, or
** the activation's code. */
int32_t rt_locale_env_create(const rt_locale_env_t *key, rt_locale_handle_t **out, int32_t activate);
/* Makes handle current and readies it; on failure the previous handle stays. */
int32_t rt_locale_env_activate(rt_locale_handle_t *handle);
/* Selects the handle of the process environment, creating it when missing. */
int32_t rt_locale_env_select(void);
/* 0 when handle's state matches key, -1 otherwise. */
int32_t rt_locale_env_match(const rt_locale_handle_t *handle, const rt_locale_env_t *key);
int32_t rt_locale_value_match(const char *state_value, int32_t supplied, const char *key_value);
/* Releases the current state's contexts, converters and date part. */
void rt_locale_state_release(void);
/* Releases every cached state and the default state's set-up. */
int32_t rt_locale_cache_free(void);

#endif
