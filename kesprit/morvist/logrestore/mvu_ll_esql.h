/*
** The recovery connections of the logical-log restore: one process-wide
** table of named connections ("logrecovery_N"), shared by every caller that
** asks for the same database on the same server, with the current one and
** each one's transaction state, and BEGIN/COMMIT/ROLLBACK per connection
** and over all of them.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_MVU_LL_ESQL_H
#define KESPRIT_MORVIST_LOGRESTORE_MVU_LL_ESQL_H

#include <cstdint>

/* Connections the table holds. */
#define LL_MAX_CONNECTIONS 130
/* Server and database names: 128 bytes and the NUL. */
#define LL_NAME_SIZE 129
/* Transaction state of a slot inside a transaction begun here. */
#define LL_IN_TRANSACTION 2
/* Logging flags. */
#define LL_NO_LOG 0x1u
#define LL_LOGGED 0x2u
#define LL_ANSI 0x4u

typedef struct ll_conn {
    int32_t state;              /* LL_IN_TRANSACTION, or 0 */
    uint32_t flags;             /* LL_NO_LOG, LL_LOGGED, LL_ANSI */
    char server[LL_NAME_SIZE];  /* empty when the caller named none */
    char database[LL_NAME_SIZE];
    char name[32];              /* "logrecovery_%d" */
    int32_t idle;               /* 1 when no transaction can be open on it: just
                                ** connected, or its last COMMIT or ROLLBACK here
                                ** succeeded */
} ll_conn_t;

/* Finds the slot of database (and server, when both sides name one;
** names compared without regard to case) or connects a new one, and makes
** it current. server may be null. 0 with *slot set; -1 with *code -1 (or
** the failed check's result), the error written and no slot current. A
** server or database that is not a plain identifier, or a database over
** 128 bytes, is refused before anything is sent. */
int ll_connection_add(const char *server, const char *database, ll_conn_t **slot, int32_t *code);
/* Makes slot current (SET CONNECTION unless it already is): 0 / -1. */
int ll_set_connection(ll_conn_t *slot);
/* Forgets the current slot; nothing is sent. */
void ll_clear_connection(void);
/* 1 while a slot is current, else 0. */
int ll_has_connection(void);
/* The current slot, or null when none is current or its database is
** logged. */
ll_conn_t *ll_current_connection(void);
/* The current slot whatever its logging, or null when none is current. */
ll_conn_t *ll_current_slot(void);
/* BEGIN, COMMIT, ROLLBACK WORK on slot after making it current: 0 / -1.
** On a slot known to be idle, BEGIN WORK's reply is left to travel with the
** slot's next request when the connection defers replies (OPTMSG): an
** error of it is then the next statement's. */
int ll_begin_work(ll_conn_t *slot);
int ll_commit_work(ll_conn_t *slot);
int ll_rollback_work(ll_conn_t *slot);
/* ROLLBACK WORK on slot whatever its state says (none open is not an
** error): after a COMMIT WORK that failed the server may still hold the
** transaction, when a statement whose reply was deferred failed and the
** rest of the request, the COMMIT with it, was not run. 0 / -1. */
int ll_abandon_work(ll_conn_t *slot);
/* Over every slot in use (begin: every one, then the former current slot
** again; commit and rollback: those in a transaction). 0. */
int ll_begin_all(void);
int ll_commit_all(void);
int ll_rollback_all(void);
/* Commits every slot in a transaction except skip (the caller commits
** that one after them): 0, or -1 when a commit failed. */
int ll_commit_all_but(ll_conn_t *skip);
/* Commits and disconnects every slot, empties the table, then DISCONNECT
** ALL. 0. */
int ll_disconnect_all(void);

/* Sets the runtime's reply deferral (1: an EXECUTE, CLOSE or statement
** release on a connection with OPTMSG leaves its reply to be read with the
** connection's next request, and its error becomes that request's; 0: every
** reply is read at once) and answers the setting it replaces. */
int16_t ll_defer_replies(int16_t on);

/* The number of slots in use, and the number of a slot (from 0). */
int ll_connection_count(void);
int ll_slot_number(const ll_conn_t *slot);

#endif
