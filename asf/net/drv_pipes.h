/*
** Entry points of the local pipe driver ("ipcpip") and the named pipe
** driver ("ipcnmp") that their operation vectors and protocol rows name.
** Neither driver is built yet: asf/net/pipe_placeholder.cpp and
** asf/net_mt/npipe_placeholder.cpp refuse every connection.
*/
#ifndef ASF_NET_DRV_PIPES_H
#define ASF_NET_DRV_PIPES_H

#include "asf/net/drv_iface.h"

int32_t pipe_init(AsfStatus *st, AsfInitParams *init, int32_t protocol_id,
                  const char *protocol_name);
int32_t pipe_term(AsfStatus *st, void *arg);
int32_t pipe_connect(DriverConn *dc, DrvParams *params, AsfStatus *st);
int32_t pipe_listen(DriverConn *dc, DrvParams *params, int32_t mode, AsfStatus *st);
int32_t pipe_accept(DriverConn *dc, asf_assoc *newassoc, DrvPeerAddress **peer, AsfStatus *st);
int32_t pipe_write(DriverConn *dc, rscbufctl *buf, AsfStatus *st);
int32_t pipe_read(DriverConn *dc, rscbufctl **buf, AsfStatus *st);
int32_t pipe_close(DriverConn *dc, int32_t code, AsfStatus *st);
int32_t pipe_import(DriverConn *dc, asf_pool *pool, AsfStatus *st);
int32_t pipe_server_path(const char *text, DrvAddrArea *out, AsfStatus *st, DriverConn *dc,
                         int32_t retry);
int32_t pipe_address_text(DrvAddrArea *addr, DrvPeerAddress **peer, DriverConn *dc, AsfStatus *st);
int32_t pipe_interrupt_setup(asf_assoc *a, DriverConn *dc);

int32_t npipe_init(AsfStatus *st, AsfInitParams *init, int32_t protocol_id,
                   const char *protocol_name);
int32_t npipe_term(AsfStatus *st, void *arg);
int32_t npipe_connect(DriverConn *dc, DrvParams *params, AsfStatus *st);
int32_t npipe_listen(DriverConn *dc, DrvParams *params, int32_t mode, AsfStatus *st);
int32_t npipe_accept(DriverConn *dc, asf_assoc *newassoc, DrvPeerAddress **peer, AsfStatus *st);
int32_t npipe_write(DriverConn *dc, rscbufctl *buf, AsfStatus *st);
int32_t npipe_read(DriverConn *dc, rscbufctl **buf, AsfStatus *st);
int32_t npipe_close(DriverConn *dc, int32_t code, AsfStatus *st);
int32_t npipe_import(DriverConn *dc, asf_pool *pool, AsfStatus *st);
int32_t npipe_resolve(const char *text, DrvAddrArea *out, AsfStatus *st, DriverConn *dc,
                      int32_t retry);
int32_t npipe_build_name(DrvAddrArea *addr, void *endpoint);

#endif
