/*
** SET CONNECTION, DISCONNECT and the end of a thread's session: moving a
** thread between its connections, putting one aside, ending one, the
** default, the current or all of them, the question to the server whether
** a transaction is still open before a connection is left, and the three
** association requests that end or interrupt a connection in the
** connection layer. rt_disconnect_st and rt_disconnect_current_st are
** declared with the reply reader that calls them (sqli_reply.h),
** rt_set_connection and rt_disconnect in rt_session.h.
*/
#ifndef SQLCLIENT_STMT_RT_DISCONNECT_H
#define SQLCLIENT_STMT_RT_DISCONNECT_H

#include <atomic>
#include <cstdint>

#include "sqlclient/core/rt_thread.h"

struct rt_connection_t;
struct asf_assoc;

/* SET CONNECTION kinds. */
#define RT_SETCONN_NAMED 0
#define RT_SETCONN_DEFAULT 1
#define RT_SETCONN_CURRENT 3

/* DISCONNECT kinds. */
#define RT_DISC_NAMED 0
#define RT_DISC_DEFAULT 1
#define RT_DISC_ALL 2
#define RT_DISC_CURRENT 3
#define RT_DISC_IMPLICIT 4     /* the caller holds the list mutex */
#define RT_DISC_TAPE 5

/* SET CONNECTION kind K (name for kind 0), DORMANT when dormant is set, for
** the thread: the SQLCODE. */
int32_t rt_set_connection_st(int32_t kind, const char *name, int32_t dormant,
                             rt_sql_state_t *state);
/* Asks the server whether a transaction is open on conn: 0 when none is
** (or the server cannot be asked and no database is open); otherwise
** non-zero, with error (when not 0) in the sqlca for an open transaction. */
int32_t rt_conn_check_leave(struct rt_connection_t *conn, int32_t error, rt_sql_state_t *state);
/* DISCONNECT ALL's check of one record: 0, or -1 with the sqlca set. */
int32_t rt_conn_check_disconnect(struct rt_connection_t *conn, int32_t is_default,
                                 rt_sql_state_t *state);
/* Leave check (mode 0) and close of one record; the caller holds the list
** mutex. 0, or -1 with the sqlca set. */
int32_t rt_conn_disconnect_one(struct rt_connection_t *conn, int32_t mode, rt_sql_state_t *state);
/* Closes conn's association, orderly (mode 0) or by abort with that mode,
** and frees its statements and savepoints: 0, or -1 with the sqlca set. */
int32_t rt_conn_close(struct rt_connection_t *conn, int32_t mode, rt_sql_state_t *state);
/* DISCONNECT ALL with close mode mode: the SQLCODE. */
int32_t rt_disconnect_all_st(int32_t mode, rt_sql_state_t *state);
/* Rolls back the transaction of the thread's current connection: SQLCODE. */
int32_t rt_rollback_current(rt_sql_state_t *state);

/* Connection-layer request 9 (release): 0, or -1 with the layer's code in
** the sqlca after the association was aborted (mode 1). */
int32_t rt_conn_release(struct asf_assoc *assoc, rt_sql_state_t *state);
/* Connection-layer request 10 (abort) with flags 0 for mode 2, 0x18000 for
** mode 3, 0x8000 otherwise: 0, or -1 with the layer's code in the sqlca. */
int32_t rt_conn_abort(struct asf_assoc *assoc, int32_t mode, rt_sql_state_t *state);

/* Installed by the XA open: called at a thread's end, inside an XA
** association with an open transaction, instead of the rollback. Every
** successful open writes it and every ending thread reads it, on any
** thread, so it is atomic. */
typedef int32_t (*rt_xa_end_fn)(rt_sql_state_t *state);
extern std::atomic<rt_xa_end_fn> rt_xa_end_callback;

#endif
