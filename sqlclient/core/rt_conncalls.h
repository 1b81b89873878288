/*
** Connection-level calls of the client runtime: the calls that act on the
** calling thread's connections as a whole rather than on a statement --
** the default and numbered connections, the interrupt of the running
** request, DISCONNECT of the current or all connections, the break and
** authentication callbacks, the server's owner name, the database list,
** and switching or closing connections by name.
**
** Each returns -1 (or null for the calls that return a name) when the
** calling thread has no client state, and records nothing then.
*/
#ifndef SQLCLIENT_CORE_RT_CONNCALLS_H
#define SQLCLIENT_CORE_RT_CONNCALLS_H

#include <cstdint>

#include "sqlclient/core/rt_thread.h"

/* The break callbacks the stream calls while a request waits: status 1
** when the wait starts, 2 at each time-out of the wait, 0 when it ends;
** the extended form also gets the user data. */
typedef int32_t (*rt_break_fn_t)(int32_t status);
typedef int32_t (*rt_break_ex_fn_t)(int32_t status, void *user_data);
/* The connect-time authentication callback: the server's challenge, the
** buffer for the answer, the exchange kind; non-zero refuses. */
typedef int32_t (*rt_state_fn_t)(const char *challenge, char *answer, int32_t kind);

#define RT_OWNER_NAME_SIZE 129

/* Opens the implicit default connection and reads the server's reply;
** sets the session-open mark when the connect succeeded. The sqlcode. */
int32_t rt_default_connect(void);
/* Asks the connection layer to interrupt the request running on the
** current connection: 1 without a connection (nothing sent), else the
** SQLCODE (the layer's failure recorded). */
int32_t rt_send_interrupt(void);
/* DISCONNECT CURRENT (orderly close) and DISCONNECT ALL (abort close); the
** session-open mark is cleared when SQLCODE is then 0. The SQLCODE. */
int32_t rt_disconnect_current(void);
int32_t rt_disconnect_all(void);
/* -439 while a request of the thread is outstanding, else 0. */
int32_t rt_busy_check(void);
/* Installs the current connection's break callback with time-out t
** (milliseconds; -1 removes the callback). 0, or -437 without a current
** connection, -438 a callback given with -1, -435 a time-out below -1,
** -436 no callback with another time-out (each recorded). The plain form
** leaves the user data and the call form of an earlier extended call. */
int32_t rt_set_break_callback_ex(int32_t timeout, rt_break_ex_fn_t callback, void *user_data);
int32_t rt_set_break_callback(int32_t timeout, rt_break_fn_t callback);
/* Stores the authentication callback in the thread's SQL state; clears
** sqlcode and SQLCODE. 0. */
int32_t rt_set_state_callback(rt_state_fn_t callback);
/* Stores the unpack mark read by row unpacking: 0. */
int32_t rt_set_fetch_mark(int16_t mark, rt_thread_block_t *block);
int32_t rt_set_fetch_mark_api(int16_t mark);
/* The server's owner name into buffer (RT_OWNER_NAME_SIZE bytes, always
** NUL-terminated): "vizururi" without asking when the server does not take
** the request (capability byte 0 bit 0x20 clear). 0, the sqlcode when no
** connection could be had, or -1 after a protocol error. */
int32_t rt_server_owner_name(char *buffer);
/* The reply to the owner-name request, read from state's current
** connection into buffer (RT_OWNER_NAME_SIZE bytes, NUL-terminated): 0
** after code 109 and the end code 12; otherwise -1, the buffer empty and
** the protocol error handled (-408, the connection given up). */
int32_t rt_owner_name_read(char *buffer, rt_sql_state_t *state);
/* The database names of the current connection's server ('@' and the
** server name appended), or of every listed server without a connection,
** into names[0 .. capacity) with their texts in buffer (size bytes),
** sorted, duplicates dropped; *count their number (0 on failure). The
** sqlcode. */
int32_t rt_list_databases(int32_t *count, char **names, int32_t capacity, char *buffer, int32_t size);
/* Opens a connection named "Conn<n>" (n counts the calls of the process,
** from 1) to VIZURURISERVER's server. Its name, or null when it failed. */
const char *rt_implicit_connect(void);
/* The name of the thread's current connection before the call ("default"
** for the default connection, null for none); with a name, makes that
** connection current ("default", in any case, names the default one), or
** disconnects it. The result is the calling thread's own copy, valid until
** its next such call, never a text the disconnect frees. */
const char *rt_current_connection(const char *name);
const char *rt_disconnect_named(const char *name);

#endif
