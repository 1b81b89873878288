/*
** Client file transfer for large objects: while a large-object routine
** that names a file of the client runs, the server asks the client (reply
** 98) to open, close, send or receive that file; the client carries the
** operation out, answers and ends its answer with message 12. Failures go
** to the server as client error messages (13); nothing is set in the sqlca.
*/
#ifndef SQLCLIENT_STMT_SQLI_LOFILE_H
#define SQLCLIENT_STMT_SQLI_LOFILE_H

#include <cstdint>

#include "sqlclient/core/rt_thread.h"

/* Client messages of the exchange. */
#define SQLI_LO_SEND 106
#define SQLI_LO_RECEIVE 107
/* The longest file name the client takes (its field holds a terminator). */
#define SQLI_LO_NAME_MAX 499
/* Pieces the client sends in operation 2: at most the server's size P and
** at most these (16-bit lengths without capability byte 1 bit 0x02). */
#define SQLI_LO_PIECE_SHORT 32767
#define SQLI_LO_PIECE_LONG (1024 * 1024)

/* Reads the rest of a reply 98 and answers it: 0, or -1 after a protocol
** error (the connection given up). Served only while the thread runs a
** large-object operation that names a client file; anywhere else the
** request's fields are read and answered with client error -408. */
int32_t sqli_read_lo_file_request(rt_sql_state_t *state);
/* The same for the calling thread: -1 without client state. */
int32_t sqli_read_lo_file_request_api(void);
/* Writes client message 13 carrying error. */
int32_t sqli_put_client_error(rt_sql_state_t *state, int32_t error);
/* The platform open flags (OS_O_*) of the wire's open flags. */
int32_t sqli_lo_open_flags(int32_t wire);
/* Closes the file the thread's exchange left open, if any. */
void sqli_lo_file_close(void);

#endif
