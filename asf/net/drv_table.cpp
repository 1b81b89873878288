/*
** The protocol table and the four driver operation vectors. The transport
** layer picks a row by the protocol name that ends an address text and
** enters the driver through it; drv_set_ops copies a vector into a driver
** connection by protocol id. Slots a driver does not fill are null and are
** never called: the transport layer answers -25592 for them. The small
** refusals below are the drivers' own answers for operations they do not
** offer ("-1": refused without a word; -25592: refused with the code).
*/
#include <cerrno>

#include "asf/net/drv_iface.h"
#include "asf/net/drv_pipes.h"

namespace
{

const DrvAddressClass internet_class = {2, "internet"};

/* ---- local pipe: slots that answer -1 and leave the status alone ---- */
int32_t pipe_refuse_buf(DriverConn *, rscbufctl *, AsfStatus *)
{
    return -1;
}
int32_t pipe_refuse_take(DriverConn *, rscbufctl **, AsfStatus *)
{
    return -1;
}
int32_t pipe_refuse_pool(DriverConn *, asf_pool *, AsfStatus *)
{
    return -1;
}
int32_t pipe_refuse_query(DriverConn *, DrvInquiry *, AsfStatus *)
{
    return -1;
}

/* ---- named pipe: slots that answer 0 or -1 without a word ---- */
int32_t npipe_address_text(DrvAddrArea *, DrvPeerAddress **, DriverConn *, AsfStatus *)
{
    return 0;
}
int32_t npipe_from_endpoint(const void *, DrvAddrArea *, int32_t)
{
    return -1;
}
int32_t npipe_set_options(DriverConn *, int32_t, uint32_t)
{
    return 0;
}
int32_t npipe_interrupt_setup(asf_assoc *, DriverConn *)
{
    return -1;
}
int32_t npipe_spare(void)
{
    return 0;
}

const ProtocolRow protocol_table[] = {
    {"ipcpip", DRV_PROTO_PIPE, nullptr, "pipe", pipe_init, pipe_term, pipe_connect, pipe_listen,
     pipe_import, pipe_server_path, pipe_address_text},
    {"ipcnmp", DRV_PROTO_NPIPE, nullptr, "namedpipe", npipe_init, npipe_term, npipe_connect,
     npipe_listen, npipe_import, nullptr, nullptr},
    {"soctcp", DRV_PROTO_TCP, &internet_class, "socket", sock_init, sock_term, sock_connect,
     sock_listen, sock_import, sock_resolve, sock_address_text},
    {"socssl", DRV_PROTO_SSL, &internet_class, "socket", sock_init, sock_term, sock_connect,
     sock_listen, sock_import, sock_resolve, sock_address_text},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

const DriverOps drv_socket_ops = {
    sock_init,
    sock_term,
    sock_connect,
    sock_listen,
    sock_accept,
    sock_write,
    sock_read,
    sock_write_urgent,
    sock_take_urgent,
    sock_close,
    sock_export,
    sock_import,
    sock_query,
    sock_release,
    sock_resolve,
    sock_address_text,
    sock_nop,
    sock_addr_to_sockaddr,
    sock_addr_from_sockaddr,
    sock_set_options,
    sock_interrupt_setup,
    sock_nop,
};

/* The same functions: the driver tells SSL from plain TCP by protocol id. */
const DriverOps drv_ssl_ops = drv_socket_ops;

const DriverOps drv_pipe_ops = {
    pipe_init,
    pipe_term,
    pipe_connect,
    pipe_listen,
    pipe_accept,
    pipe_write,
    pipe_read,
    pipe_refuse_buf,
    pipe_refuse_take,
    pipe_close,
    pipe_refuse_pool,
    pipe_refuse_pool,
    pipe_refuse_query,
    pipe_unsupported,
    pipe_server_path,
    pipe_address_text,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    pipe_interrupt_setup,
    nullptr,
};

const DriverOps drv_npipe_ops = {
    npipe_init,          npipe_term,           npipe_connect,
    npipe_listen,        npipe_accept,         npipe_write,
    npipe_read,          npipe_refuse_write,   npipe_refuse_take,
    npipe_close,         npipe_refuse_export,  npipe_import,
    npipe_refuse_query,  npipe_unsupported,    npipe_resolve,
    npipe_address_text,  npipe_spare,          npipe_build_name,
    npipe_from_endpoint, npipe_set_options,    npipe_interrupt_setup,
    npipe_spare,
};

const ProtocolRow *drv_protocol_table(void)
{
    return protocol_table;
}

int32_t drv_protocol_count(void)
{
    return (int32_t)(sizeof protocol_table / sizeof protocol_table[0]) - 1;
}

int32_t drv_set_ops(DriverConn *dc)
{
    if (dc == nullptr) return -1;
    switch (dc->protocol_id) {
    case DRV_PROTO_TCP:
        dc->ops = drv_socket_ops;
        return 0;
    case DRV_PROTO_SSL:
        dc->ops = drv_ssl_ops;
        return 0;
    case DRV_PROTO_PIPE:
        dc->ops = drv_pipe_ops;
        return 0;
    case DRV_PROTO_NPIPE:
        dc->ops = drv_npipe_ops;
        return 0;
    default:
        return -1;
    }
}

int32_t drv_init_is_all(const AsfInitParams *init)
{
    return init != nullptr && init->nselect == 1 && init->select != nullptr &&
           init->select[0].type[0] == '\0';
}
