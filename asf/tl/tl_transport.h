/*
** The transport record of an association: the binding of one connection
** to a row of the protocol table and the driver connection through which
** every operation reaches the network driver. Two associations share one
** when their sessions are multiplexed over one connection.
*/
#ifndef ASF_TL_TL_TRANSPORT_H
#define ASF_TL_TL_TRANSPORT_H

#include <cstdint>

#include "asf/net/drv_conn.h"

/* Transport flags. */
#define TL_CONNECT_SIDE 2
#define TL_LISTEN_SIDE 0x11
#define TL_FAILED 4
#define TL_HANDED_OVER 8

/* Transport states. */
#define TL_ST_FAILED 1
#define TL_ST_LISTENING 2
#define TL_ST_CONNECTING 3
#define TL_ST_ACCEPTING 4
#define TL_ST_OPEN 6
#define TL_ST_CLOSED 7
#define TL_ST_HANDED_OVER 8
#define TL_ST_REBUILDING 9

typedef struct TlTransport {
    int32_t flags;
    int32_t state;
    int32_t row;            /* index of the protocol-table row in use */
    DriverConn conn;
    int32_t urgent_count;   /* calls of the urgent-buffer take */
} TlTransport;

#endif
