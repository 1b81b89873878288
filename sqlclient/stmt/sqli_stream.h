/*
** The SQLI message stream of a connection: the byte stream over the
** connection layer's send and receive buffers that carries every message
** between client and server. Only the stream record lives here for now:
** the connection record owns one, allocated zeroed; the field forms and the
** send/receive calls are still to be built (README, "Not yet built").
*/
#ifndef SQLCLIENT_STMT_SQLI_STREAM_H
#define SQLCLIENT_STMT_SQLI_STREAM_H

#include <cstdint>

#include "asf/al/asfapi.h"

struct rt_connection_t;
struct rt_session_block_t;

typedef struct sqli_stream_t {
    int32_t recv_count;          /* bytes not yet read in the receive buffer */
    int32_t send_room;           /* bytes still free in the send buffer */
    uint8_t *recv_cursor;
    uint8_t *send_cursor;
    uint8_t *recv_data;
    uint8_t *recv_block_start;   /* what the last receive brought (trace) */
    uint8_t *send_data;
    uint8_t *send_start;         /* first byte not yet handed to the layer */
    AsfStatus status;            /* every request of the stream; ascid is the association */
    rscbufctl *send_buf;
    rscbufctl *recv_buf;
    struct rt_connection_t *conn;
    struct rt_session_block_t *trace_id;
    int16_t *pending;            /* the pending-reply mark of the thread holding the connection */
    int32_t data_mode;           /* 1: floats big-endian on the wire; 0, 2: host order */
} sqli_stream_t;

/* The error a connection-layer status block leaves after a failed request.
** A layer failure never reads as success: asfcode as it stands when it is
** negative, else (0, 1 or a positive layer code such as 2, 6, 7, 8, 10, 128)
** SQLI_E_LAYER_FAILED. */
#define SQLI_E_LAYER_FAILED (-27001)
int32_t sqli_status_code(const AsfStatus *status);
/* Records sqli_status_code with the status block's oserr and error text in
** the calling thread's sqlca; returns the code recorded. Null status records
** SQLI_E_LAYER_FAILED without text. */
int32_t sqli_status_to_sqlca(const AsfStatus *status);

#endif
