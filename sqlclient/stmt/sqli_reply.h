/*
** Reading the server's replies. After an operation has written its request
** messages it calls sqli_read_reply, which ends the request with message 12,
** sends it and reads the reply message by message until its end, applying
** each to the thread's sqlca, the statement, the connection or the thread's
** SQL state. A code the client does not expect gives the connection up.
** Also here: the readers of the replies that operations read by hand (the
** rest of a reply after a known code, the database-list reply), the
** warning flags of the sqlca and the OPTMSG deferral of a reply.
**
** Every length taken from a reply is read unsigned and checked against the
** room it is copied into before any byte is stored.
*/
#ifndef SQLCLIENT_STMT_SQLI_REPLY_H
#define SQLCLIENT_STMT_SQLI_REPLY_H

#include <atomic>
#include <cstdint>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_stmt.h"

struct rt_connection_t;
struct qrv_int8_t;

/* Reply codes. */
enum {
    SQLI_REPLY_DESCRIBE = 8,
    SQLI_REPLY_SERVER_CLOSED = 10,
    SQLI_REPLY_END = 12,
    SQLI_REPLY_ERROR = 13,
    SQLI_REPLY_ROW = 14,
    SQLI_REPLY_DONE = 15,
    SQLI_REPLY_ERROR_ROWS = 18,
    SQLI_REPLY_ROW_BASE = 25,
    SQLI_REPLY_NAMES = 26,
    SQLI_REPLY_55 = 55,
    SQLI_REPLY_BYE = 56,
    SQLI_REPLY_NAMES_BYE = 57,
    SQLI_REPLY_REDIRECT = 86,
    SQLI_REPLY_SERIAL8 = 94,
    SQLI_REPLY_FILE_REQUEST = 98,
    SQLI_REPLY_99 = 99,
    SQLI_REPLY_UDR_HANDLE = 101,
    SQLI_REPLY_UDR_VALUES = 103,
    SQLI_REPLY_UDR_INFO = 104,
    SQLI_REPLY_INPUT_DESCRIBE = 125
};

/* Codes this module records. */
#define SQLI_E_PROTOCOL (-408)
#define SQLI_E_SERVER_GONE (-25582)
#define SQLI_E_NO_SQLCODE (-407)
#define SQLI_E_ROW_LENGTH (-403)
#define SQLI_E_ROWMAP (-1812)
#define SQLI_E_LAYER_SKIP (-25594)

/* The thread flag set by a SELECT's describe when the statement has no
** row map: a marked row then raises sqlwarn4. */
#define RT_SF_ROWMAP_MISSING 0x10

/* Where the thread's SQL state keeps this module's per-thread values: the
** 500-byte per-statement area (cleared by every clear of the sqlca) holds
** the long text of the last error reply; the INT8 and BIGINT serial cells
** of reply 94; the re-read mark of DBANSIWARN (1 for a new state); the XA
** association flag (the state's own, saved with its connection),
** resource-manager id (-1 none), by-name flag and the XA connection's
** name. */
#define SQLI_LONG_TEXT_SIZE 500
/* The long text of the last error reply, NUL-terminated (null state: null).
** It lives in the statement scratch area: whoever writes it does so before
** the next clear of the sqlca, which then zeroes it. */
char *sqli_long_text(rt_sql_state_t *state);
/* The last serial values of reply 94 (either out may be null). */
void sqli_serial_values(rt_sql_state_t *state, struct qrv_int8_t *int8_out, int64_t *bigint_out);
#define SQLI_ANSIWARN_REREAD(st) ((st)->stmt_w1)
#define SQLI_XA_FLAG(st) ((st)->xa_assoc)
#define SQLI_XA_RMID(st) ((st)->stmt_w6[1])
#define SQLI_XA_BYNAME(st) ((st)->stmt_w6[2])
#define SQLI_XA_NAME(st) (reinterpret_cast<char *>((st)->stmt_area128))

/* The process-wide DBANSIWARN switch: 1 when DBANSIWARN was found unset at
** the last reading (warning bit 0x10 is then dropped). Threads read and
** write it at any time, so it is atomic. */
extern std::atomic<int32_t> sqli_ansiwarn_unset;

/* ---- reading a reply ---- */

/* Ends the request (message 12, sent) and reads the reply into stmt (a
** zeroed object when the operation has none). With the connection's OPTMSG
** flag on and defer 1 nothing is sent: the request waits in the send buffer
** for the next one. 0, or -1 after a protocol error (the connection is then
** given up) or without a current connection. */
int32_t sqli_read_reply(rt_statement_t *stmt, int32_t defer, rt_sql_state_t *state);

/* Reads the fields of one reply message whose code was read and applies
** them: 0, or -1 for a code the client does not expect (protocol error). */
int32_t sqli_reply_dispatch(rt_statement_t *stmt, int32_t code, rt_sql_state_t *state);

/* A code that has no place in the reply: for 56 the client answers with
** message 56; otherwise sqlcode becomes -408 unless already negative. The
** current connection (or, after a lost XA transaction, the XA connection)
** is disconnected without clearing the sqlca. -25582 for 56, else the
** disconnect's result. */
int32_t sqli_protocol_error(rt_sql_state_t *state, int32_t code);

/* The rest of a reply whose first code is known: errors (13) are read until
** 12, which is the result; 56 and other codes end as protocol errors. */
int32_t sqli_read_reply_end(int32_t code, rt_sql_state_t *state);

/* Message 12, sent, then sqli_read_reply_end on the first code read. */
int32_t sqli_send_end_read(rt_sql_state_t *state);

/* ---- the readers, called with their code already read ----
** Each returns 0, or -1 when the connection is gone or the message was a
** protocol error (recorded). */
int32_t sqli_read_error(rt_statement_t *stmt, rt_sql_state_t *state);
int32_t sqli_read_error_rows(rt_statement_t *stmt, rt_sql_state_t *state);
int32_t sqli_read_done(rt_statement_t *stmt, rt_sql_state_t *state);
int32_t sqli_read_row(rt_statement_t *stmt, rt_sql_state_t *state);
int32_t sqli_read_row_base(rt_statement_t *stmt, rt_sql_state_t *state);
int32_t sqli_read_reply55(rt_sql_state_t *state);
int32_t sqli_read_serial8(rt_sql_state_t *state);
int32_t sqli_read_reply99(rt_sql_state_t *state);
void rt_cursor_mark_server_closed(rt_statement_t *stmt);

/* ---- warnings ---- */

/* Sets sqlwarn0 and the flags of bits 0x01 .. 0x40 (sqlwarn1 .. sqlwarn7)
** and adds the warning SQLSTATEs; bit 0x10 is dropped while DBANSIWARN is
** unset (read once per thread). Flags already set stay. */
void sqlca_set_warnings(int32_t bits, rt_sql_state_t *state);
/* The same for the calling thread; nothing without client state. */
void sqlca_set_warnings_api(int32_t bits);
/* The calling thread keeps bit 0x10 without reading DBANSIWARN. */
void rt_ansiwarn_on(void);

/* ---- the database-list reply ----
** Names are stored in the text area (*area, *space bytes left) as
** NUL-terminated texts with suffix appended; their addresses go into
** names[*count ..], at most max of them in all. */

/* Sends message 12 and reads the reply: 12 when it ended normally, else
** the result of the tail or of the protocol error that ended it. */
int32_t sqli_read_dblist(int32_t *count, char **names, int32_t max, char **area, int32_t *space,
                         const char *suffix, rt_sql_state_t *state);
/* The name list: 0 at its end, -1 after a protocol error (length 0xFFFF or
** a lost connection). Names that do not fit (in the client code set) are
** read and dropped. */
int32_t sqli_read_name_list(int32_t *count, char **names, int32_t max, char **area, int32_t *space,
                            const char *suffix, rt_sql_state_t *state);
/* What follows the server's end of the list when it ends the connection. */
int32_t sqli_read_dblist_tail(rt_sql_state_t *state);

/* ---- OPTMSG deferral ---- */

/* 1 when conn defers replies (OPTMSG) and its send buffer holds request
** bytes not yet sent, else 0. */
int32_t rt_conn_deferred_pending(struct rt_connection_t *conn);
/* Switches conn's deferral off (0) or on (1). */
void rt_conn_set_deferral(struct rt_connection_t *conn, int32_t on);

/* ---- callees of replies handled elsewhere ---- */

int32_t sqli_read_describe(rt_statement_t *stmt, rt_sql_state_t *state);
int32_t sqli_read_input_describe(rt_statement_t *stmt, rt_sql_state_t *state);
int32_t sqli_read_lo_file_request(rt_sql_state_t *state);
int32_t rt_udr_read_handle(rt_statement_t *stmt, rt_sql_state_t *state);
int32_t rt_udr_read_values(rt_statement_t *stmt, rt_sql_state_t *state);
int32_t rt_udr_read_info(rt_statement_t *stmt, rt_sql_state_t *state);
int32_t sqli_read_redirect(rt_sql_state_t *state);
/* The converter that brings texts from the database code set for the
** calling thread, or null when texts are not converted (none in force, or
** the DBAPICODE translation is active). */
struct CvoConverter *sqli_incoming_converter(void);
/* The fetched-row map of the statement's list entry, null when stmt is not
** on the current connection's list. */
rt_stmt_rowmap_t *rt_stmt_rowmap(rt_statement_t *stmt, rt_sql_state_t *state);
/* A cursor takes the described shape of its prepared statement. */
void rt_stmt_share_desc(rt_statement_t *target, rt_statement_t *source, rt_thread_block_t *block);
/* Puts the rows an insert cursor holds as one batch (message 4 with the
** statement id, the values' description when a server that checks them has
** not had it, then 17 or 133), without ending the request or reading its
** reply; the buffer is then empty. The number of rows put (0 when none were
** buffered: nothing is put), or the negative sqlcode of a failure. Built
** with PUT (rt_put.cpp). */
int32_t rt_put_send_rows(rt_statement_t *stmt, rt_sql_state_t *state);
/* DISCONNECT of the thread's current connection (kind 3, no clearing of
** the sqlca) and by kind and name; the sqlcode. */
int32_t rt_disconnect_current_st(rt_sql_state_t *state);
int32_t rt_disconnect_st(int32_t kind, const char *name, int32_t close_mode, int32_t no_clear,
                         rt_sql_state_t *state);

#endif
