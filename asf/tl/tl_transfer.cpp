/*
** Whole transfers over a connection's driver: a buffer of any length sent
** or received in pieces no larger than the connection's own buffers, each
** piece through the driver's write or read operation.
*/
#include <cstring>

#include "asf/al/asfassoc_driver.h"
#include "asf/tl/tl_api.h"

namespace
{

/* The bound driver connection of status->ascid for a whole transfer, and
** the request's buffer; null with the status written. */
DriverConn *transfer_conn(AsfStatus *st, AsfRequest *req, rscbufctl **buf)
{
    DriverConn *dc = asf_assoc_driver_conn(st->ascid);
    if (dc == nullptr) return asf_set_error(st, ASF_E_BADASSOC, 0, TL_SRC, __LINE__), nullptr;
    switch (dc->protocol_id) {
    case DRV_PROTO_TCP:
    case DRV_PROTO_PIPE:
    case DRV_PROTO_NPIPE:
    case DRV_PROTO_SSL:
        break;
    default:
        return asf_set_error(st, DRV_E_NOROW, 0, TL_SRC, __LINE__), nullptr;
    }
    *buf = req != nullptr ? req->p.data.buf : nullptr;
    if (*buf == nullptr || (*buf)->size < 0 || ((*buf)->p == nullptr && (*buf)->size > 0))
        return asf_set_error(st, ASF_E_BADARG, 0, TL_SRC, __LINE__), nullptr;
    return dc;
}

/* A piece of the caller's memory, lent to the driver: type -2 tells it the
** buffer is the caller's and is never parked in the association. */
rscbufctl piece(uint8_t *at, int32_t n)
{
    rscbufctl b;
    memset(&b, 0, sizeof b);
    b.p = at;
    b.buff = at;
    b.size = n;
    b.lbuff = n;
    b.type = -2;
    return b;
}

} // namespace

int32_t asf_send_all(AsfStatus *st, AsfRequest *req)
{
    if (st == nullptr) return -1;
    rscbufctl *buf = nullptr;
    DriverConn *dc = transfer_conn(st, req, &buf);
    if (dc == nullptr) return -1;
    if (dc->ops.write == nullptr) return drv_not_supported(st, dc->protocol_name, TL_SRC, __LINE__);
    int32_t chunk = dc->bufsize > 0 ? dc->bufsize : DRV_BUFSIZE_DEFAULT;
    for (int32_t done = 0; done < buf->size;) {
        int32_t n = buf->size - done < chunk ? buf->size - done : chunk;
        rscbufctl b = piece(buf->p + done, n);
        if (dc->ops.write(dc, &b, st) != 0) return -1;
        done += n;
    }
    return 0;
}

int32_t asf_recv_all(AsfStatus *st, AsfRequest *req)
{
    if (st == nullptr) return -1;
    rscbufctl *buf = nullptr;
    DriverConn *dc = transfer_conn(st, req, &buf);
    if (dc == nullptr) return -1;
    if (dc->ops.read == nullptr) return drv_not_supported(st, dc->protocol_name, TL_SRC, __LINE__);
    int32_t chunk = dc->bufsize > 0 ? dc->bufsize : DRV_BUFSIZE_DEFAULT;
    for (int32_t got = 0; got < buf->size;) {
        int32_t room = buf->size - got < chunk ? buf->size - got : chunk;
        /* Each read lands right behind the previous one, and never asks
        ** for more than is still wanted. */
        rscbufctl b = piece(buf->p + got, room);
        rscbufctl *bp = &b;
        if (dc->ops.read(dc, &bp, st) != 0) return -1;
        if (bp != &b || b.size <= 0 || b.size > room)
            return asf_set_error(st, DRV_E_OS, 0, TL_SRC, __LINE__), -1;
        got += b.size;
    }
    return 0;
}
