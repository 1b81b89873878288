/*
** CONNECT: from the public call to a ready connection. The one-time
** initialisation of the connection layer, the checks on the process-wide
** connection state, the connect request handed to the connection layer,
** the check of the server's reply, the names query, the activation of the
** new record, the protocol negotiation and the environment list sent to the
** server. The restore utility's start-up probe takes this road once.
*/
#ifndef SQLCLIENT_STMT_RT_CONNECT_H
#define SQLCLIENT_STMT_RT_CONNECT_H

#include <cstddef>
#include <cstdint>

#include "sqlclient/core/rt_thread.h"

struct rt_credentials_t;
struct rt_connection_t;
struct ConnectPayload;
struct asf_assoc;

/* Connect kinds. */
#define RT_CONNECT_NAMED 0     /* CONNECT TO target [AS name] */
#define RT_CONNECT_DEFAULT 1   /* CONNECT TO DEFAULT */
#define RT_CONNECT_IMPLICIT 4  /* the implicit default connection */
#define RT_CONNECT_TAPE 5      /* the tape tool's connection */

/* Name of a tape-tool connection made without target or name. */
#define RT_TAPE_CONN_NAME "__NULL_VORSEL__"

/* CONNECT: the first word is not read; kind 0 named, 1 default, 4 implicit
** default, 5 tape tool; target "db@server", "@server" or a database name,
** or null; connection name, credentials and option flags (bit 0 the
** concurrent-transaction option, bit 1 the second option) as the statement
** takes them. The outcome is the calling thread's sqlcode (rt_sqlca): 0
** connected, -908 no server listens, -25588 a server refused, other
** negative codes for other failures. Returns rt_connect_st's result, 0 when
** the thread has no client state. */
int32_t rt_connect(int32_t ignored, int32_t kind, const char *target, const char *name,
                   const struct rt_credentials_t *credentials, int32_t options);
/* The body of rt_connect for the thread block. The result is that of the
** trace event or of the environment list sent, or the failing step's; the
** outcome is in the thread's sqlca. */
int32_t rt_connect_st(int32_t ignored, int32_t kind, const char *target, const char *name,
                      const struct rt_credentials_t *credentials, int32_t options,
                      rt_thread_block_t *block);
/* The implicit default connection (kind 4, nothing else given): SQLCODE. */
int32_t rt_connect_default(rt_sql_state_t *state);

/* Initialises the connection layer once per process: 0, or -1 with the
** layer's code (or -1812 for a mutex failure) in the sqlca. */
int32_t rt_asf_init(rt_sql_state_t *state);
/* Before the layer is initialised: the thread's extra init flags become 4
** for mode 0 or 2 and 0 otherwise; returns the thread's SQL state. Once it
** is initialised nothing changes (and a non-zero mode returns null). */
rt_sql_state_t *rt_set_asf_init_flags(int32_t mode);
/* When the layer is initialised: request type 13, and the layer counts as
** not initialised again. */
void rt_asf_exec_prepare(void);

/* The connect request for conn: its target, environment list, service and
** open-options records handed to the connection layer. block, when given,
** is a ready open-options block (a redirection) copied whole. implicit: the
** implicit default connection; tape: a tape-tool connection. 0 with the
** association stored in conn's stream, or -1 with the sqlca set. */
int32_t rt_conn_open_request(struct rt_connection_t *conn, const rt_redirect_t *block,
                             int32_t implicit, rt_sql_state_t *state, int32_t tape);
/* Checks the server's reply record: 0 when it accepts; -1 with its sqlcode,
** ISAM code and text in the sqlca when it refuses, or with the protocol
** error recorded when the record is missing or malformed. */
int32_t rt_conn_check_reply(const struct ConnectPayload *reply, rt_sql_state_t *state);
/* The names query on an association: the server name, host name (both new
** texts for the caller) and edition letter. 0, or -1 with the sqlca set. */
int32_t rt_conn_query_names(struct asf_assoc *assoc, char **server, char **host, char *edition,
                            rt_sql_state_t *state);
/* Makes conn current in the thread and readies its stream: 0, or the
** SQLCODE (then the thread has no current connection). */
int32_t rt_conn_activate(struct rt_connection_t *conn, rt_sql_state_t *state);
/* Sends the session environment list when the server takes it: 0, or the
** SQLCODE. */
int32_t rt_conn_send_env(struct rt_connection_t *conn, rt_sql_state_t *state);
/* After a failed connect-time exchange: -1809, the association aborted, the
** record unregistered (by kind) and freed, the thread without connection,
** the default kind and the state restored to the values given. */
void rt_connect_refused(int32_t kind, struct rt_connection_t *conn, rt_sql_state_t *state,
                        int32_t saved_default_kind, int32_t saved_state);
/* Splits a target into its server part (server_size bytes) and database
** part (db_size bytes). *db_slash: the database part holds a '/';
** *slashslash: the target began with "//". 0, or -1 for a part out of
** bounds. */
int32_t rt_conn_split_target(const char *target, char *server, size_t server_size, char *database,
                             size_t db_size, int32_t *db_slash, int32_t *slashslash);

#endif
