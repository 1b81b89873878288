/*
** Calls of the connection management that act on a thread's session as a
** whole: making sure a connection exists, switching the current one,
** interrupting the running request and listing databases. The runtime
** core's connection-level calls are built on them.
*/
#ifndef SQLCLIENT_STMT_RT_SESSION_H
#define SQLCLIENT_STMT_RT_SESSION_H

#include <cstdint>

#include "asf/al/asfapi.h"
#include "sqlclient/core/rt_thread.h"

/* Before a statement: a negative SQLCODE is returned at once; a thread
** without a current connection gets the implicit default one opened (or
** -1803/-1811 when that is not allowed). 0, or the SQLCODE. */
int32_t rt_ensure_connection(void *ignored, rt_sql_state_t *state);

/* SET CONNECTION for the calling thread: kind 0 by name, 1 the default
** connection; dormant puts the current one aside. Errors into the sqlca;
** 0 without client state, else the SQLCODE. */
int32_t rt_set_connection(int32_t kind, const char *name, int32_t dormant);

/* DISCONNECT for the calling thread (kinds as rt_disconnect_st): the
** SQLCODE; 0 without client state. */
int32_t rt_disconnect(int32_t kind, const char *name, int32_t close_mode, int32_t no_clear);

/* Connection-layer request 8 for the association: the server is asked to
** interrupt the request it runs. 0, or -1 with the layer's code, OS error
** and text recorded in block's sqlca. */
int32_t rt_conn_send_interrupt(asf_assoc *assoc, rt_thread_block_t *block);

/* The databases of the current connection's server: message 26, the names
** stored with suffix appended into the text area (*area, *space bytes) and
** their addresses into names[*count ..] (at most max in all), then the
** entries from start on sorted in the client locale's order. The SQLCODE. */
int32_t rt_dblist_current(int32_t *count, char **names, int32_t max, char **area, int32_t *space,
                          const char *suffix, int32_t start, rt_sql_state_t *state);
/* The same for every server of the server list, connecting to each. */
int32_t rt_dblist_all_servers(int32_t *count, char **names, int32_t max, char *area, int32_t space,
                              rt_sql_state_t *state);

#endif
