/*
** Connection records of the client runtime and the process-wide list they
** sit in: creation and release of a record, the default connection and the
** connection state, the rule that keeps a connection current in one thread
** at a time, the switch of a thread's current connection, the accessors of
** the current connection and the savepoint bookkeeping hanging from it.
** Opening and closing connections over the wire is done elsewhere; this
** file only keeps the records.
*/
#ifndef SQLCLIENT_STMT_RT_CONN_H
#define SQLCLIENT_STMT_RT_CONN_H

#include <cstdint>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/sqli_stream.h"

/* Credentials handed to CONNECT. kind 1: value points at {user, password};
** any other kind: value is an opaque credential passed on untouched. */
typedef struct rt_credentials_t {
    int16_t kind;
    void *value;
} rt_credentials_t;

typedef struct rt_savepoint_cursor_t {
    char *name;                          /* owned */
    struct rt_savepoint_cursor_t *next;
} rt_savepoint_cursor_t;

typedef struct rt_savepoint_t {
    char *name;                          /* owned */
    rt_savepoint_cursor_t *first_cursor; /* into the shared chain, or null */
    struct rt_savepoint_t *next;         /* newer */
    struct rt_savepoint_t *prev;         /* older */
} rt_savepoint_t;

typedef struct rt_timeout_entry_t {
    void *user_data;
    int32_t timeout;
    struct rt_timeout_entry_t *next;
} rt_timeout_entry_t;

typedef int32_t (*rt_break_callback_t)(int32_t state);

typedef struct rt_connection_t {
    char *target;                /* owned, null for the default server */
    char *name;                  /* owned */
    int16_t cred_kind;           /* 0 none, 1 user and password, 16 opaque */
    char *user;                  /* owned (kind 1) */
    char *password;              /* owned (kind 1) */
    void *opaque_cred;           /* not owned (kind 16) */
    int32_t concurrent_tx;       /* bit 0 of the connect options */
    uint8_t caps[16];
    uint32_t server_level;
    char version[9];
    int32_t db_open;
    int16_t sqlwarn1, sqlwarn2, sqlwarn3, sqlwarn4, sqlwarn6, sqlwarn7;
    int16_t optofc;
    int16_t optmsg;
    struct rt_stmt_entry_t *stmt_list; /* owned: the statement registry */
    int32_t stmt_flags;
    int16_t saved_pending;
    int32_t release_on_close;    /* 1 at creation */
    int16_t exclusive;           /* 1: current in one thread at a time */
    sqli_stream_t *stream;       /* owned */
    int32_t connect_word;
    char *server_name;           /* owned */
    char *host_name;             /* owned */
    char edition;
    int32_t saved_xa_assoc;
    void *saved_xa_branches;
    int32_t break_timeout;       /* -1 at creation */
    void *break_callback;        /* null at creation */
    int32_t break_form;          /* 0: one argument, else two */
    void *break_user_data;
    const char *delimident;      /* not owned */
    struct rt_connection_t *next;
    int32_t in_use;
    int16_t reply99[3];          /* reply99[0] -1: nothing to hand out */
    void *locale_state;
    int32_t varchar_pad;
    rt_timeout_entry_t *timeouts;
    int32_t cancel_code;
    rt_savepoint_t *savepoints;  /* oldest first */
    int32_t second_option;       /* bit 1 of the connect options */
} rt_connection_t;

/* Capability byte 1, 0x20: the server takes long identifiers, and type
** descriptions and row images carry the long forms of names. */
#define RT_CAP1_LONG_IDENTS 0x20

/* Capability byte 0, 0x20: 32-bit row lengths, and a reply may carry
** sqlcode 0. Byte 4, 0x04: LVARCHAR values carry their sizes. */
#define RT_CAP0_LONG_ROWS 0x20
#define RT_CAP4_LVARCHAR_SIZES 0x04

/* True when the connection of state (none: false) has bit set in its
** capability byte (0 to 7). */
inline bool rt_state_cap(const rt_sql_state_t *state, int byte, uint8_t bit)
{
    return state != nullptr && state->connection != nullptr && (state->connection->caps[byte] & bit) != 0;
}

/* 1 when the connection's server takes long identifiers, 0 when it does
** not or there is no connection. */
inline int32_t rt_conn_long_idents(const rt_connection_t *c)
{
    return c != nullptr && (c->caps[1] & RT_CAP1_LONG_IDENTS) != 0 ? 1 : 0;
}

/* Process-wide connection state; the list, the default connection, its
** kind, the state and the in-use marks change under rt_conn_list_mutex. */
extern rt_connection_t *rt_conn_list;      /* newest first */
extern rt_connection_t *rt_default_conn;
extern int32_t rt_default_conn_kind;       /* 0 none, 1 implicit, 2 explicit */
extern int32_t rt_conn_state;              /* 0 none, 1 implicit only, 2 explicit */
extern int16_t rt_conn_exclusive_default;  /* 1 initially */
extern int16_t rt_asf_initialised;

/* Credentials. rt_credentials_new: a kind-1 record pointing at the caller's
** texts (not copied); null and -406 when memory runs out.
** rt_credentials_opaque_new: kind 2 holding pointer. rt_credentials_free:
** frees pair and record, clears *cred. rt_free_and_clear: frees *p, clears. */
rt_credentials_t *rt_credentials_new(const char *user, const char *password);
rt_credentials_t *rt_credentials_make(const char *user, const char *password);
rt_credentials_t *rt_credentials_opaque_new(void *opaque);
void rt_credentials_free(rt_credentials_t **cred);
void rt_free_and_clear(void **p);

/* A new record: copies target, name and (kind 1) user and password; takes
** bit 0 and bit 1 of options; the stream allocated zeroed with the
** creating thread's session block (block may be null) as trace identity.
** Null and -406 when memory runs out, nothing left behind. */
rt_connection_t *rt_conn_new(const char *target, const char *name, const rt_credentials_t *cred,
                             int32_t options, rt_thread_block_t *block);
/* Frees the record with its owned texts and stream; not the opaque
** credential, not the DELIMIDENT value. Null does nothing. */
void rt_conn_free(rt_connection_t *conn);
/* First listed record of that name (exact); caller holds the list mutex. */
rt_connection_t *rt_conn_find(const char *name);
/* The same under the list mutex; null and -1812 when the mutex fails. */
rt_connection_t *rt_conn_find_locked(const char *name);
/* Unlinks conn from the list and frees it: 0, or -1 when not listed (then
** nothing happens). A record that is also the default connection stops
** being it: the default and its kind are cleared. Caller holds the mutex. */
int32_t rt_conn_unlink(rt_connection_t *conn);
/* Makes conn (or none) the current connection of state, saving and
** loading the pending mark and XA values per connection. */
void rt_conn_make_current(rt_connection_t *conn, rt_sql_state_t *state);
/* Claims conn: -1 and -1802 when it is held in exclusive mode, else 0.
** Caller holds the list mutex. */
int32_t rt_conn_take_busy(rt_connection_t *conn);
void rt_conn_release_busy(rt_connection_t *conn);
/* The three mutexes: 0, or the failure after -1812 into the sqlca. */
int32_t rt_conn_list_lock(void);
int32_t rt_conn_list_unlock(void);
int32_t rt_asf_init_lock(void);
int32_t rt_asf_init_unlock(void);
/* Sets the process-wide exclusive-use default and the current connection's
** mode: 0 or the SQLCODE (-1812 when the mutex fails). */
int32_t rt_set_conn_exclusive(int32_t mode);

/* Accessors of the calling thread's current connection: null, or -1 for
** numbers, without client state or connection (unless said otherwise). */
rt_connection_t *rt_current_conn(void);
rt_connection_t *rt_thread_current_conn(rt_thread_block_t *block);
const char *rt_current_conn_name(void);
const char *rt_current_conn_target(void);
const char *rt_current_server_name(void);
asf_assoc *rt_current_association(void);
int32_t rt_conn_server_names(char **server, char **host, char *edition);
int32_t rt_conn_warn4_flag(void);            /* 0 without connection */
int32_t rt_conn_set_cancel_code(int32_t code);
int32_t rt_conn_is_default(void);            /* 0 without state */
int32_t rt_conn_is_implicit_default(void);
/* Hands out the reply-99 values once: 0, -1822 when out is null or nothing
** is stored, -554 without capability byte 0 bit 0x20, or the SQLCODE when it
** is a lost-connection code or there is no connection. */
int32_t rt_conn_reply99_take(int16_t out[3]);

/* Stores value as the current connection's release-on-close switch;
** nothing without client state or connection. */
void rt_set_stmt_release(int32_t value);

/* Savepoints of the current connection. */
rt_savepoint_t *rt_savepoint_find(const char *name);
/* Appends a savepoint named name (copied) as the newest: 0 or -406. */
int32_t rt_savepoint_add(const char *name);
/* Records a cursor name in the chain: the SQLCODE, -1 for a name already
** recorded, -406 when memory runs out. */
int32_t rt_savepoint_add_cursor(const char *cursor_name);
void rt_savepoint_rollback_to(rt_savepoint_t *sp);
void rt_savepoint_release_from(rt_savepoint_t *sp);
void rt_conn_savepoints_free(void);

#endif
