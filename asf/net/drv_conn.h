/*
** The driver connection: what a network driver keeps of one connection
** inside its association's transport record, with the 22-slot operation
** vector through which the transport layer and the driver itself reach the
** driver after it is bound.
*/
#ifndef ASF_NET_DRV_CONN_H
#define ASF_NET_DRV_CONN_H

#include <cstdint>

#include "asf/al/asfapi.h"

struct DriverConn;
/* Records of the driver interface that the operations pass along. */
struct DrvParams;       /* transport parameters of a connect or listen */
struct DrvPeerAddress;  /* peer address record {kind, text} of an accept */
struct DrvInquiry;      /* inquiry code and answer of a query */

/* A resolved address in the driver's own form (socket address, pipe
** program and arguments, named-pipe host and name). */
typedef union DrvAddrArea {
    uint8_t bytes[312];
    uint64_t align;
} DrvAddrArea;

static_assert(sizeof(DrvAddrArea) == 312, "DrvAddrArea size");

typedef struct DriverOps {
    int32_t (*init)(AsfStatus *st, AsfInitParams *init, int32_t protocol_id, const char *protocol_name);
    int32_t (*term)(AsfStatus *st, void *arg);
    int32_t (*connect)(DriverConn *dc, DrvParams *params, AsfStatus *st);
    int32_t (*listen)(DriverConn *dc, DrvParams *params, int32_t mode, AsfStatus *st);
    int32_t (*accept)(DriverConn *dc, asf_assoc *newassoc, DrvPeerAddress **peer, AsfStatus *st);
    int32_t (*write)(DriverConn *dc, rscbufctl *buf, AsfStatus *st);
    int32_t (*read)(DriverConn *dc, rscbufctl **buf, AsfStatus *st);
    int32_t (*write_urgent)(DriverConn *dc, rscbufctl *buf, AsfStatus *st);
    int32_t (*take_urgent)(DriverConn *dc, rscbufctl **buf, AsfStatus *st);
    int32_t (*close)(DriverConn *dc, int32_t code, AsfStatus *st);
    int32_t (*export_conn)(DriverConn *dc, asf_pool *pool, AsfStatus *st);
    int32_t (*import_conn)(DriverConn *dc, asf_pool *pool, AsfStatus *st);
    int32_t (*query)(DriverConn *dc, DrvInquiry *inq, AsfStatus *st);
    int32_t (*release)(DriverConn *dc, int32_t code, AsfStatus *st);
    int32_t (*resolve)(const char *text, DrvAddrArea *out, AsfStatus *st, DriverConn *dc, int32_t retry);
    int32_t (*address_text)(DrvAddrArea *addr, DrvPeerAddress **peer, DriverConn *dc, AsfStatus *st);
    int32_t (*spare16)(void);
    int32_t (*to_endpoint)(DrvAddrArea *addr, void *endpoint);
    int32_t (*from_endpoint)(const void *endpoint, DrvAddrArea *addr, int32_t family);
    int32_t (*set_options)(DriverConn *dc, int32_t fd, uint32_t bits);
    int32_t (*interrupt_setup)(asf_assoc *a, DriverConn *dc);
    int32_t (*spare21)(void);
} DriverOps;

static_assert(sizeof(DriverOps) == 22 * sizeof(void *), "DriverOps has 22 slots");

/* Flag bits of a driver connection. */
#define DRV_CLIENT 0x1
#define DRV_ACCEPTED 0x2
#define DRV_KEEPALIVE 0x4
#define DRV_LINGER 0x8
#define DRV_NODELAY 0x10
#define DRV_CLOSED 0x20
#define DRV_LISTENING 0x40
#define DRV_NONBLOCKING 0x80
#define DRV_URGENT_HANDLER 0x100

typedef struct DriverConn {
    uint32_t flags;
    DriverOps ops;              /* copy of the driver's vector */
    void *priv;                 /* the driver's per-connection record */
    int32_t protocol_id;        /* 1, 9, 16 or 19 */
    const char *protocol_name;  /* the row's name */
    const char *driver_name;    /* the row's driver name */
    int32_t bufsize;            /* send and receive buffer size */
    uint8_t start_mark;         /* local pipe driver only */
    DrvAddrArea addr;           /* resolved remote or listening address */
    DrvAddrArea local;          /* local address after connect, peer's after accept */
} DriverConn;

#endif
