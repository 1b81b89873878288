/*
** Requests that concern servers rather than one connection: the server list
** text that every connect request carries as DBPATH, the sorted list of
** server names, the database names of every known server, and a server's
** redirection of a database to another server (reply 86) with the move of
** the implicit default connection that follows it. The database list of
** the current connection (rt_dblist_current) and the all-server list
** (rt_dblist_all_servers) are declared in rt_session.h, the reader of
** reply 86 (sqli_read_redirect) in sqli_reply.h.
*/
#ifndef SQLCLIENT_STMT_RT_SERVERLIST_H
#define SQLCLIENT_STMT_RT_SERVERLIST_H

#include <cstdint>

#include "sqlclient/core/rt_thread.h"

#define RT_SERVER_NAME_MAX 135

/* One distinct server name. */
typedef struct rt_server_name_t {
    char name[RT_SERVER_NAME_MAX + 1];
    struct rt_server_name_t *next;
} rt_server_name_t;

/* The connection layer's server list as "//srv1://srv2/path" (a new text
** for the caller; empty for an empty list). Null with the layer's code, or
** -406, in the sqlca. */
char *rt_server_list_text(rt_sql_state_t *state);
/* The distinct server names of the server list text in the client locale's
** ascending order; null for an empty list, a failed lookup or -406. */
rt_server_name_t *rt_server_names_sorted(rt_sql_state_t *state);
/* Frees a list of server names. Null does nothing. */
void rt_server_names_free(rt_server_name_t *list);

struct ServerList;
/* The server list text of a lookup answer (null or no entries: ""): per
** entry "//" and the server name, then '/' (unless the path begins with
** one) and the path when the entry has one, entries joined by ':'. A new
** text for the caller, null when memory runs out (nothing recorded). */
char *rt_server_list_format(const struct ServerList *list);
/* The distinct names after each "//" of text (up to ':' or '/'), in the
** client locale's ascending order; null for none. *failed is 1, and null
** returned, when a node cannot be allocated. */
rt_server_name_t *rt_server_names_parse(const char *text, int32_t *failed);

/* Follows a pending redirection after a statement that may open a
** database: 0 when nothing is pending, -1 without a current connection or
** when the move fails, -1808 when explicit connections forbid it, else the
** SQLCODE. */
int32_t rt_follow_redirect(rt_sql_state_t *state);

/* Writes database, then "@" and server when a server is given, into out
** (room for both and a NUL). */
void rt_make_target(const char *server, const char *database, char *out);

#endif
