/*
** The transport layer: one transport record per association, bound to a
** row of the protocol table by the protocol name that ends the address
** text, and every later operation passed to the driver through the
** operation vector copied into the record's driver connection.
**
** Each operation works on the transport of the association named by the
** status block's ascid; a missing association or transport gives -25546.
** Results are 0 or -1 with the outcome in the status block (source "tl"
** for the layer's own failures, the driver's source for the driver's). A
** slot the bound driver does not fill, or a transport bound to no driver,
** answers -25592.
*/
#ifndef ASF_TL_TL_API_H
#define ASF_TL_TL_API_H

#include <cstdint>

#include "asf/net/drv_iface.h"
#include "asf/tl/tl_transport.h"

#define TL_SRC "tl"

/* Size of the hand-over record tl_pack writes: seven 32-bit fields. */
#define TL_PACK_SIZE 28

/* Inquiry codes answered by the layer itself. */
#define TL_INQ_CLEAR 1
#define TL_INQ_NONE 257

/* Index of the row named by the text after the last '|' of address, or -1
** (no '|', or no row of that name). */
int32_t tl_protocol_row(const char *address);

/* Creates the transport (connect side, state 3) and, for an address record
** of kind 1, binds the row and calls its connect entry: state 6 on
** success; flags 4 and state 1 on failure. Any other kind: 0, unbound.
** -25507 when no row names the protocol. */
int32_t tl_connect(AsfStatus *st, DrvParams *params);
/* Mode 0: as tl_connect for a listener (state 2). Mode 1: state 1 and the
** driver's close with code 512. Mode 2: state 2 and the driver's listen
** with mode 2 (opens the endpoint again on the address held). Other modes:
** 0. */
int32_t tl_listen(AsfStatus *st, DrvParams *params, int32_t mode);
/* Accepts one connection of the listening transport into a new transport
** of newassoc (a copy of the listener's, state 4, then 6); *peer receives
** the peer address record (made when *peer is null). On failure the
** listener gets flag 4 and the new transport state 1. */
int32_t tl_accept(AsfStatus *st, asf_assoc *newassoc, DrvPeerAddress **peer);
int32_t tl_send(AsfStatus *st, rscbufctl *buf);
int32_t tl_receive(AsfStatus *st, rscbufctl **buf);
int32_t tl_send_urgent(AsfStatus *st, rscbufctl *buf);
int32_t tl_take_urgent(AsfStatus *st, rscbufctl **buf);
/* Writes the hand-over record into pool, then the driver's handle block;
** state 8. -1 with oserr when the pool has no room. */
int32_t tl_pack(AsfStatus *st, asf_pool *pool);
/* Rebuilds the transport from the hand-over record at the pool's used
** mark, importing the driver's handle block when there was one. Data from
** another process is checked first: a row index outside the table
** (-25507), a protocol id that is not the row's (-25503) or a buffer size
** outside 1 to 32768 (-25563) is refused and nothing is made. */
int32_t tl_unpack(AsfStatus *st, asf_pool *pool);
/* Closes through the driver (code | 0x100 for a handed-over transport) and
** frees the transport record; the result is the freeing's. */
int32_t tl_close(AsfStatus *st, int32_t code);
/* Loads the protocol table (init flag 0x10) and initialises the requested
** protocols, or every row for one request with an empty name. -25563 no
** protocol requested, -25507 unknown name, -406 driver set-up failed. */
int32_t tl_init(AsfStatus *st, AsfInitParams *init);
/* Terminates every driver and frees the layer's record. */
int32_t tl_exec_cleanup(AsfStatus *st, void *arg);
int32_t tl_release(AsfStatus *st, int32_t code);
/* Inquiry 1 clears the answer, 257 does nothing, others go to the driver. */
int32_t tl_inquire(AsfStatus *st, DrvInquiry *inq);

/* Whole transfers of a data request's buffer (req->p.data.buf: p and
** size) over the driver of status->ascid, in pieces of at most the
** connection's buffer size. asf_send_all writes size bytes from p and stops
** at the first failed write; asf_recv_all reads until size bytes have
** arrived, placing them at p in the order they came. Only connections of
** the protocols 1, 9, 16 and 19 are served (-25507 otherwise); -25546 for
** an association without a bound transport, -25563 for a missing buffer.
** 0 or -1 (the driver's status then). */
int32_t asf_send_all(AsfStatus *st, AsfRequest *req);
int32_t asf_recv_all(AsfStatus *st, AsfRequest *req);

#endif
