/*
** The SQL client runtime's per-thread client state and its one-time library
** initialisation: the eight-word thread block held in one thread-local slot,
** the records in its slots (0 general block, 1 session block, 2 SQL state,
** 4 locale-environment record), the process-wide list of thread blocks, the
** runtime's eleven mutexes and the small accessors over those records. A public entry that cannot
** get its thread's block fails with RT_ENOSTATE (-406).
*/
#ifndef SQLCLIENT_CORE_RT_THREAD_H
#define SQLCLIENT_CORE_RT_THREAD_H

#include <cstddef>
#include <cstdint>

#include "platform/windows.h"

/* No client state could be made for the calling thread. */
#define RT_ENOSTATE (-406)

struct rt_thread_block_t;
struct rt_hash_t;       /* the runtime's hash table (utilities) */
struct rt_connection_t; /* a connection record (statement layer) */

/* The SQL communication area of a thread (116 bytes). */
typedef struct rt_sqlca_t {
    int32_t sqlcode;
    char sqlerrm[72];
    char sqlerrp[8];
    int32_t sqlerrd[6];
    char sqlwarn[8];
} rt_sqlca_t;

static_assert(sizeof(rt_sqlca_t) == 116, "rt_sqlca_t size");
static_assert(offsetof(rt_sqlca_t, sqlerrd) == 84, "rt_sqlca_t.sqlerrd");
static_assert(offsetof(rt_sqlca_t, sqlwarn) == 108, "rt_sqlca_t.sqlwarn");

/* Slot 0: the general block. Work areas are laid out by the value types. */
typedef struct rt_general_block_t {
    uint8_t work_a[64];        /* value types */
    int32_t conv_error;        /* last conversion result of the thread */
    void *owned_a;             /* released with the block */
    int16_t escape_warning;    /* MATCHES/LIKE tolerated an invalid escape */
    uint32_t flags;            /* RT_GF_* */
    int32_t status;            /* 0 after creation */
    int32_t locale_error;      /* last locale or code-set error */
    struct {
        uint8_t bytes[5];      /* one converted character */
        int32_t read_pos;
        int32_t fill;
    } reader;                  /* the converting reader */
    char *product_dir;         /* DIZUROZAVOR found by the catalog path builder */
    uint8_t work_b[64];        /* value types */
    char forced_catalog[276];
    int32_t catalog_fd;        /* open message catalog, -1 when none */
    int32_t catalog_entries;
    char catalog_name[260];
    char catalog_path[260];
    int32_t cached_msg;        /* number whose text the text cache holds */
    void *owned_b;             /* released with the block */
    int16_t long_entries;      /* 1: the open catalog has 10-byte entries */
    int32_t cached_blocks;
    int32_t entry_size;        /* 8 or 10 */
    uint8_t *index_block;      /* owned, 80 bytes */
    char *text_cache;          /* owned, 160 bytes */
    int64_t catalog_size;      /* bytes in the open catalog file */
    int32_t float_format;      /* 0, 1 or 2: the float order flag */
    int32_t arith_mode;        /* see rt_set_arith_mode */
    struct rt_thread_block_t *back;
    int32_t last_word;         /* -1 at creation */
} rt_general_block_t;

#define RT_GF_LONG_IDENTIFIERS 0x10

/* Slot 1: the session block. The statement layer adds its own fields. */
typedef struct rt_session_block_t {
    int32_t words[3];          /* 0, -1, -1 after reset */
    int32_t word3;             /* 0 after reset */
    int32_t session_open;      /* a server session is established */
    int32_t host_word;         /* -1 after reset; rt_session_word_set */
    int32_t nls_capacity;
    void *nls_buffer;          /* owned scratch of the character comparison */
    int32_t word4;             /* -1 after reset */
    uint8_t class_table[258];  /* the ASCII class table, end-of-file entry first */
    uint8_t lower_map[256];
    uint8_t upper_map[256];
    int32_t nls_status;        /* 0x2: DBNLS set the host library's categories */
    int32_t session_status;    /* 0 after reset; rt_session_status */
    struct rt_thread_block_t *back;
} rt_session_block_t;

/* A system descriptor area of the statement layer: its owned entry array
** first. */
typedef struct rt_desc_area_t {
    void *entries;
    uint8_t rest[24];
} rt_desc_area_t;

/* A 48-byte statement-layer area holding one owned pointer. */
typedef struct rt_owned_area_t {
    void *owned;
    uint8_t rest[40];
} rt_owned_area_t;

static_assert(sizeof(rt_owned_area_t) == 48, "rt_owned_area_t size");

/* Slot 2: the SQL state. Fields named stmt_* and coll_* belong to the
** statement layer and the complex types; this module only creates,
** initialises and releases them. */
/* A server's redirection (reply 86) waiting to be followed. Laid out as the
** connect request's open-options block (open kind, flags, six text words),
** so that it can be handed to the connect request whole; the texts are
** owned. */
typedef struct rt_redirect_t {
    int32_t open_kind;
    uint32_t flags;
    char *server;
    char *database;
    char *text3;
    char *text4;
    void *null1;
    void *null2;
} rt_redirect_t;

typedef struct rt_sql_state_t {
    void *buf1;                /* owned */
    void *buf2;                /* owned */
    int32_t stmt_w0;           /* 0 */
    void *stmt_p0;
    int32_t stmt_w1;           /* 1 */
    int32_t stmt_w2;           /* 0 */
    int16_t busy;              /* a request is outstanding */
    struct rt_connection_t *connection; /* the current connection */
    uint8_t stmt_area56[56];
    int16_t stmt_w3;
    int32_t stmt_w4;
    struct rt_hash_t *descr_names;   /* owned: named descriptor areas */
    struct rt_hash_t *routine_cache; /* owned: large-object routine handles */
    int32_t locale_guard;      /* 1 while a failed locale readying is reported */
    int16_t unpack_mark;
    void *diag_area;           /* owned diagnostics area */
    char server_name[256];
    char connection_name[256];
    uint16_t flags;            /* RT_SF_* */
    int16_t connect_stmt;
    int32_t diag_capacity;
    void *buf3;                /* owned */
    int32_t stmt_w5;
    int32_t coll_words[4];     /* 0, -1, -1, 0 */
    int32_t coll_w4;
    uint8_t stmt_area128[128];
    int16_t coll_w5;
    void *list_head;
    int64_t stmt_q0;
    rt_sqlca_t *sqlca;         /* owned */
    int32_t *sqlcode;          /* owned SQLCODE cell */
    char *sqlstate;            /* owned, 6 bytes */
    rt_desc_area_t desc_a;
    rt_desc_area_t desc_b;
    int32_t desc_counts[2];
    rt_owned_area_t area_a;
    rt_owned_area_t area_b;
    int32_t pending_error;     /* first error while a statement is built */
    uint8_t stmt_area12a[12];
    uint8_t stmt_area500[500];
    uint8_t stmt_area12b[12];
    int32_t stmt_w6[3];        /* 0, -1, 0 */
    int32_t first_result_flag;
    rt_sqlca_t first_result;
    uint8_t stmt_scratch[500];
    void *cached_desc[2];
    int32_t byref_switch;
    int32_t conn_request;      /* the runtime itself runs a connection-layer request */
    struct rt_thread_block_t *back;
    void *state_callback;      /* connect-time authentication callback */
    void *stmt_p1;
    uint8_t stmt_area8[8];
    int64_t stmt_q1;
    int32_t xa_assoc;          /* XA association flag of the current connection */
    void *xa_branches;         /* XA branch list of the current connection */
    struct rt_xid_t *xa_current; /* current XA transaction id; null or formatID -1: none */
    rt_redirect_t redirect;    /* the last reply 86 */
    int16_t redirect_pending;  /* 1 while it waits to be followed */
    int32_t asf_init_flags;    /* extra flags of the connection layer's initialisation */
    int32_t scratch_state;     /* stmt_scratch: RT_SCRATCH_* */
} rt_sql_state_t;

#define RT_SF_NON_ANSI 0x1
#define RT_SF_AUTOFREE_ON 0x2
#define RT_SF_AUTOFREE_OFF 0x4
#define RT_SF_DEFERRED_PREPARE 0x8
#define RT_SF_SQLCA_CLEARED 0x80
#define RT_SF_BLANK_NOT_NULL 0x100
#define RT_SF_NO_PAD_VARCHAR 0x200

/* What is known of stmt_scratch, which the clear of the sqlca zeroes: it
** may hold bytes (0), holds only zeros (1), or was handed to a program,
** which may write it at any time, so every clear zeroes it (2). */
#define RT_SCRATCH_MAYBE_WRITTEN 0
#define RT_SCRATCH_ZERO 1
#define RT_SCRATCH_HANDED_OUT 2

/* Slot 4: the locale-environment record. */
#define RT_LOCALE_ENV_STRINGS 15
typedef struct rt_locale_env_t {
    int32_t words[6];
    /* CLIENT_LOCALE, DB_LOCALE, DBNLS, DBLANG, LANG, LC_CTYPE, LC_COLLATE,
    ** LC_NUMERIC, LC_MONETARY, LC_TIME, DBTIME, DBMONEY, DBDATE, GL_DATE,
    ** GL_DATETIME; each owned. */
    char *values[RT_LOCALE_ENV_STRINGS];
    struct rt_thread_block_t *back;
} rt_locale_env_t;

/* The thread block: eight pointer-sized words. */
typedef struct rt_thread_block_t {
    rt_general_block_t *general;  /* slot 0, owned */
    rt_session_block_t *session;  /* slot 1, owned */
    rt_sql_state_t *sql_state;    /* slot 2, owned */
    void *locale;                 /* current locale handle; not owned */
    rt_locale_env_t *locale_env;  /* slot 4, owned */
    void *spare;                  /* owned */
    int16_t complete;             /* 1 once the four owned slots are filled */
    struct rt_thread_block_t *next; /* in rt_block_list */
} rt_thread_block_t;

static_assert(sizeof(void *) != 8 || sizeof(rt_thread_block_t) == 64, "rt_thread_block_t size");
static_assert(sizeof(void *) != 8 || offsetof(rt_thread_block_t, next) == 56,
              "rt_thread_block_t.next");

/* Kinds of rt_tls_block_get. */
#define RT_SLOT_GENERAL 0
#define RT_SLOT_SESSION 1
#define RT_SLOT_SQL_STATE 2
#define RT_SLOT_LOCALE_ENV 4
#define RT_SLOT_BLOCK 5

/* ---- process-wide state ---- */

/* Head of the list of all thread blocks, newest first; changed only under
** the runtime's block-list lock. */
extern rt_thread_block_t *rt_block_list;
/* Level of the LOCK_DEBUG tracker (0 off). */
extern int32_t rt_lock_debug_level;
/* Mark of the current database's mode (rt_set_db_mode_global). Any thread
** that makes a connection current writes it while others read it, so it is
** read and written with relaxed atomic accesses (rt_db_mode_on and
** rt_set_db_mode_global); nothing else is published through it. */
extern int16_t rt_db_mode_mark;
inline bool rt_db_mode_on(void) { return __atomic_load_n(&rt_db_mode_mark, __ATOMIC_RELAXED) != 0; }

/* The runtime's mutexes, created by rt_library_init in this order. */
extern HANDLE rt_conn_list_mutex;
extern HANDLE rt_conn_start_mutex;
extern HANDLE rt_cwd_mutex;
extern HANDLE rt_localtime_mutex;
extern HANDLE rt_trace_mutex;
extern HANDLE rt_settings_mutex;
extern HANDLE rt_sqlstate_map_mutex;
extern HANDLE rt_descriptor_registry_mutex;
extern HANDLE rt_conn_default_mutex;
extern HANDLE rt_locale_init_mutex;
extern HANDLE rt_locale_cache_mutex;

/* ---- core operations ---- */

/* The one-time initialisation: LOCK_DEBUG tracker, the thread-block slot and
** the eleven mutexes. 0 on success and on every call after the first; -1
** when the first run failed (it is not repeated). */
int32_t rt_library_init(void);
/* 1 once rt_library_init has run (also after a failed run). */
int32_t rt_library_initialised(void);
/* Closes the mutexes, the thread package's run-once mutex and the tracker,
** and returns the library to not initialised; the slot stays. 0. */
int32_t rt_library_term(void);
/* Called after the first initialisation; returns 0. */
int32_t rt_init_hook(void);

/* The calling thread's block (kind 5) or the record of one of its slots
** (kinds 0, 1, 2, 4) into *part, made zero-filled when missing; *created is
** 1 when this call made it (always for kind 5), else 0. A new block joins rt_block_list.
** 0, or -1 when memory runs out or the slot does not exist (nothing stored). */
int32_t rt_tls_block_get(int32_t *created, int32_t kind, void **part);

/* The calling thread's complete block, made when missing; null when it
** cannot be made (callers report -406). */
rt_thread_block_t *rt_thread_state(void);
/* The SQL state of rt_thread_state, null without one. */
rt_sql_state_t *rt_sql_state(void);
/* The SQL state's slot record as stored (made zero-filled, not
** initialised, when missing), for readers of the sqlca while a block is being completed. */
rt_sql_state_t *rt_sql_state_part(void);
rt_general_block_t *rt_general_block(void);
rt_session_block_t *rt_session_block(void);
rt_locale_env_t *rt_locale_env_record(void);

/* Resets a session block: words, host word -1, ASCII table copies, session
** status 0. */
void rt_session_block_reset(rt_session_block_t *sb);

/* mode 1: puts block at the head of rt_block_list, 0. Any other mode:
** unlinks and releases it; 0, or -1 when it was not in the list (it is
** released all the same). */
int32_t rt_block_list_link(rt_thread_block_t *block, int32_t mode);
/* Releases a block and the records of its slots; the calling thread's
** thread-local slot is cleared when it held this block. */
void rt_thread_block_free(rt_thread_block_t *block);
/* Releases every block of the list; for the last thread of a process. */
void rt_thread_blocks_free_all(void);
/* Releases the fifteen strings and the record; nothing for null. */
void rt_locale_env_free(rt_locale_env_t *record);

/* 0 without SQL state, 1 while the runtime runs its own connection-layer
** request, else the registry layer's stamp check of the 740-byte login
** settings record (1 for the stamp 740, 87 otherwise). */
int32_t rt_login_record_check(const void *record);

/* ---- accessors; "_state" forms take a block whose slot is filled ---- */

int32_t rt_get_conv_error(void);                                   /* -406 */
int32_t rt_get_conv_error_state(rt_thread_block_t *b);
int32_t rt_set_conv_error(int32_t code);                           /* 0 */
int32_t rt_set_conv_error_state(int32_t code, rt_thread_block_t *b);
int32_t rt_get_locale_error(void);                                 /* -406 */
int32_t rt_get_locale_error_state(rt_thread_block_t *b);
int32_t rt_set_locale_error(int32_t code);                         /* -406 */
int32_t rt_set_locale_error_state(int32_t code, rt_thread_block_t *b);
void rt_set_long_identifiers_api(void);
void rt_set_long_identifiers(rt_thread_block_t *b);
int32_t rt_long_identifiers(void);                                 /* 0 */
int32_t rt_long_identifiers_state(rt_thread_block_t *b);
void rt_set_float_format_api(int32_t format);
int32_t rt_set_float_format(int32_t format, rt_thread_block_t *b); /* 0 without general block */
int32_t rt_float_format(void);                                     /* -1 */
int32_t rt_float_format_state(rt_thread_block_t *b);               /* -1 */
int32_t rt_set_arith_mode(int32_t mode);                           /* previous; -406 */
int32_t rt_set_arith_mode_state(int32_t mode, rt_thread_block_t *b);
void rt_set_db_mode_global(int32_t mark);
int32_t rt_general_status(void);                                   /* -406 */
int32_t rt_general_status_state(rt_thread_block_t *b);             /* 0 */
int32_t rt_session_status(void);                                   /* 0 */
int32_t rt_session_status_state(rt_thread_block_t *b);
int32_t rt_session_is_open_api(void);                              /* 0 */
int32_t rt_session_is_open(rt_thread_block_t *b);
int32_t rt_session_set_open_api(int32_t mark);                     /* 0 */
int32_t rt_session_set_open(int32_t mark, rt_thread_block_t *b);
void rt_session_word_set(int32_t value);
int32_t rt_session_word(void);                                     /* 0 */
int32_t rt_record_second_word(const void *record);
/* The thread's sqlca after making sure SQLCODE and SQLSTATE exist; the
** static fallback without client state. */
rt_sqlca_t *rt_sqlca_ensure(void);
void rt_free_if(void *p);
/* A general block outside any thread block, with its two -1 words; freed by
** the caller. */
rt_general_block_t *rt_general_block_new(void);

/* Test hook: when set, every slot record and block allocation of this
** module goes through fn (count, size) instead of calloc; fn returns zeroed memory that
** free() releases, or null to simulate exhaustion. Null restores calloc. */
void rt_thread_alloc_hook_set(void *(*fn)(size_t count, size_t size));

#endif
