/*
** The runtime as an XA resource manager: the switch record a transaction
** manager drives it through (a 32-byte name, flags, version and ten entry
** pointers), the XA return values and flags, the association a thread
** enters with the open entry and leaves with the close entry, and the
** transaction-branch entries with their requests and replies.
**
** Everything the transaction manager hands in is distrusted: the open
** string is read into bounded buffers (a value that does not fit is
** refused), an XID's lengths are checked before its bytes are read or
** sent, and the recover array is filled only up to the count asked for.
** Everything the server sends back is distrusted as well: a reply that is
** not an XA reply drops the association, and an XID from the wire with
** lengths out of range is never handed to the transaction manager.
*/
#ifndef SQLCLIENT_COMPLEX_RT_XA_H
#define SQLCLIENT_COMPLEX_RT_XA_H

#include <cstddef>
#include <cstdint>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_stmt.h"

/* ---- return values ---- */
#define XA_OK 0
#define XA_RDONLY 3
#define XA_RBOTHER 104
#define XAER_ASYNC (-2)
#define XAER_RMERR (-3)
#define XAER_NOTA (-4)
#define XAER_INVAL (-5)
#define XAER_PROTO (-6)
#define XAER_RMFAIL (-7)

/* ---- flags ---- */
#define TMNOFLAGS 0x0
#define TMNOMIGRATE 0x2
#define TMMIGRATE 0x100000
#define TMJOIN 0x200000
#define TMENDRSCAN 0x800000
#define TMSTARTRSCAN 0x1000000
#define TMSUSPEND 0x2000000
#define TMSUCCESS 0x4000000
#define TMRESUME 0x8000000
#define TMNOWAIT 0x10000000
#define TMFAIL 0x20000000
#define TMONEPHASE 0x40000000
#define TMASYNC ((int32_t)0x80000000u)

/* The open entry's second accepted flag: passed to the server unchanged. */
#define RT_XA_OPEN_FLAG 0x1000

/* The XID's data room and the bounds of its two parts. */
#define RT_XID_DATA 128
#define RT_XID_PART_MAX 64

/* Room of each value of the open string, its terminator counted. */
#define RT_XA_VALUE_SIZE 257
/* Characters of the open string read at most. */
#define RT_XA_OPEN_CHARS 256
/* Room of the name of the connection the open entry makes (prefix and
** thread id), its terminator counted. */
#define RT_XA_CONN_NAME_SIZE 128
/* The prefix of that name when the open string names none. */
#define RT_XA_CONN_PREFIX "Revav"

/* The switch record, in the standard's layout. */
typedef struct xa_switch_t {
    char name[32];
    int32_t flags;
    int32_t version;
    int32_t (*xa_open_entry)(char *info, int32_t rmid, int32_t flags);
    int32_t (*xa_close_entry)(char *info, int32_t rmid, int32_t flags);
    int32_t (*xa_start_entry)(rt_xid_t *xid, int32_t rmid, int32_t flags);
    int32_t (*xa_end_entry)(rt_xid_t *xid, int32_t rmid, int32_t flags);
    int32_t (*xa_rollback_entry)(rt_xid_t *xid, int32_t rmid, int32_t flags);
    int32_t (*xa_prepare_entry)(rt_xid_t *xid, int32_t rmid, int32_t flags);
    int32_t (*xa_commit_entry)(rt_xid_t *xid, int32_t rmid, int32_t flags);
    int32_t (*xa_recover_entry)(rt_xid_t *xids, int32_t count, int32_t rmid, int32_t flags);
    int32_t (*xa_forget_entry)(rt_xid_t *xid, int32_t rmid, int32_t flags);
    int32_t (*xa_complete_entry)(int32_t *handle, int32_t *retval, int32_t rmid, int32_t flags);
} xa_switch_t;

/* The resource manager's switch: "VIZURURI-TARROW", flags TMNOMIGRATE,
** version 0, the entries below. */
extern "C" xa_switch_t xa_switch;

/* ---- the association ---- */

/* Opens the resource manager for the calling thread: connects as the
** open string says (or uses the session's connection), sends the XA open
** request and, on XA_OK, enters the association with id rmid and installs
** the thread-end rollback. XA return value. */
int32_t rt_xa_open(char *info, int32_t rmid, int32_t flags);
/* Sends the XA close request; on XA_OK or XAER_RMFAIL the thread leaves
** the association and its connection is disconnected. */
int32_t rt_xa_close(char *info, int32_t rmid, int32_t flags);
/* Asynchronous operations are not offered: always XAER_PROTO. */
int32_t rt_xa_complete(int32_t *handle, int32_t *retval, int32_t rmid, int32_t flags);

/* Reads open string s (at most 256 characters of the client locale) into
** the five buffers, each of RT_XA_VALUE_SIZE bytes: database, server part
** ('@' and the server name), connection-name prefix, user, password;
** *found 1 when something names a connection to make. 0; -3 for a DB=
** value whose '@' is followed by ';' or the end; -5 when a value does not
** fit its buffer (nothing is written past it). */
int32_t rt_xa_parse_open_string(const char *s, char *db, char *server, char *con, char *user, char *passwd,
                                int32_t *found);

/* 1 inside an XA association, 0 outside, -1 without thread state. */
int32_t rt_conn_is_xa(void);
/* The resource-manager id inside an association; -1 otherwise. */
int32_t rt_xa_rmid(void);
/* After an XA request with result: for XAER_RMFAIL the association is
** dropped (an outstanding request interrupted, -439 then left in the
** sqlca), the branches set aside are given back to be freed with their
** connection, and the connection is disconnected. Anything else: nothing. */
void rt_xa_check_rmfail(int32_t result, rt_sql_state_t *state);
/* The association ends without a word to the server: the flag cleared,
** the id -1, the current branch null and the branches set aside given back
** to the statement list (freed with the connection). The connection is
** left to the caller. */
void rt_xa_drop_association(rt_sql_state_t *state);
/* The thread's current branch (formatID -1: none), kept for the thread. */
rt_xid_t *rt_xa_current_xid(rt_sql_state_t *state);

/* ---- transaction branches ---- */

int32_t rt_xa_start(rt_xid_t *xid, int32_t rmid, int32_t flags);
int32_t rt_xa_end(rt_xid_t *xid, int32_t rmid, int32_t flags);
int32_t rt_xa_prepare(rt_xid_t *xid, int32_t rmid, int32_t flags);
int32_t rt_xa_commit(rt_xid_t *xid, int32_t rmid, int32_t flags);
int32_t rt_xa_rollback(rt_xid_t *xid, int32_t rmid, int32_t flags);
int32_t rt_xa_forget(rt_xid_t *xid, int32_t rmid, int32_t flags);
/* Lists prepared branches into xids (count entries): the number stored,
** or an XA error. */
int32_t rt_xa_recover(rt_xid_t *xids, int32_t count, int32_t rmid, int32_t flags);
/* The server's answer about branch xid; 13 outside an association, 14
** when the question cannot be asked. */
int32_t rt_xa_query_xid(rt_xid_t *xid);
/* The XA end callback: rolls back the thread's current branch at the end
** of a thread inside an association. XA return value. */
int32_t rt_xa_thread_end_rollback(rt_sql_state_t *state);

/* Sets the cursor entries of the connection's statement list aside for
** branch xid (a node at the head of the thread's suspended list); flags
** are those of the start or end call. 0, or -1 with -406. */
int32_t rt_xa_branch_suspend(const rt_xid_t *xid, int32_t flags, rt_sql_state_t *state);
/* The allocation of the record that keeps a branch's cursors set aside
** (calloc's arguments); null restores calloc. Tests make it fail to see
** what start and end do when a branch cannot be set aside. */
void rt_xa_branch_alloc_hook_set(void *(*hook)(size_t count, size_t size));
/* Gives the entries set aside for xid back, at the end of the statement
** list. 0. */
int32_t rt_xa_branch_resume(const rt_xid_t *xid, rt_sql_state_t *state);
/* Frees the statement entries of branch xid that carry a bit of mask. */
void rt_xa_branch_free_statements(const rt_xid_t *xid, int32_t mask, rt_sql_state_t *state);
/* Frees every cursor entry of the connection. */
void rt_xa_free_cursor_entries(rt_sql_state_t *state);

/* 1 when xid's lengths are in range (gtrid 1 to 64, bqual 0 to 64, both
** within the 128 data bytes) and its format is not the null id's. */
int32_t rt_xid_valid(const rt_xid_t *xid);

/* ---- requests and replies ---- */

/* Messages 65, 67, 68, 69, 70, 72: code, the XID, rmid, flags. */
int32_t sqli_put_xa_xid_request(int32_t code, const rt_xid_t *xid, int32_t rmid, int32_t flags,
                                rt_sql_state_t *state);
/* Messages 82 and 66: the information text unconverted, rmid, flags. */
int32_t sqli_put_xa_open(const char *info, int32_t rmid, int32_t flags, rt_sql_state_t *state);
int32_t sqli_put_xa_close(const char *info, int32_t rmid, int32_t flags, rt_sql_state_t *state);
/* Message 71: count, rmid, flags. */
int32_t sqli_put_xa_recover(int32_t count, int32_t rmid, int32_t flags, rt_sql_state_t *state);
/* Message 74: the XID. */
int32_t sqli_put_xa_query(const rt_xid_t *xid, rt_sql_state_t *state);

/* Ends the request (12) and reads its reply: 99s, 73 and the result, then
** 12, or 13s and 12. *result the server's XA result, or XAER_RMFAIL after
** a protocol error (the association then dropped, the connection given
** up). 0, or -1 after a protocol error. */
int32_t rt_xa_read_reply(int32_t *result, rt_sql_state_t *state);
/* The recover reply into xids (room for count entries): *result the number
** stored (at most count; more sent are read and dropped) or XAER_RMFAIL
** for a protocol error, an XID out of range or a count the reply does not
** hold. 0 or -1 as above. */
int32_t rt_xa_read_recover_reply(rt_xid_t *xids, int32_t count, int32_t *result, rt_sql_state_t *state);
/* The reply of message 74: 73 and the answer; another code 14. */
int32_t rt_xa_read_query_reply(int32_t *result, rt_sql_state_t *state);

#endif
