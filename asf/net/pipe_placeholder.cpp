/*
** Placeholder for the local pipe driver ("ipcpip"), which starts a server
** program on two anonymous pipes. It is not built: initialisation and
** termination answer 0 (so that initialising every protocol works), and
** every operation that would make or use a connection refuses with -25592
** and "ipcpip: driver not built" in errstr. Nothing is created, so close
** has nothing to free and answers 0.
*/
#include "asf/net/drv_pipes.h"

#define PIPE_SRC "pipe"
#define PIPE_NOT_BUILT "ipcpip: driver not built"

int32_t pipe_init(AsfStatus *, AsfInitParams *, int32_t, const char *)
{
    return 0;
}

int32_t pipe_term(AsfStatus *, void *)
{
    return 0;
}

int32_t pipe_connect(DriverConn *, DrvParams *, AsfStatus *st)
{
    return drv_not_supported(st, PIPE_NOT_BUILT, PIPE_SRC, __LINE__);
}

int32_t pipe_listen(DriverConn *, DrvParams *, int32_t, AsfStatus *st)
{
    return drv_not_supported(st, PIPE_NOT_BUILT, PIPE_SRC, __LINE__);
}

int32_t pipe_accept(DriverConn *, asf_assoc *, DrvPeerAddress **, AsfStatus *st)
{
    return drv_not_supported(st, PIPE_NOT_BUILT, PIPE_SRC, __LINE__);
}

int32_t pipe_write(DriverConn *, rscbufctl *, AsfStatus *st)
{
    return drv_not_supported(st, PIPE_NOT_BUILT, PIPE_SRC, __LINE__);
}

int32_t pipe_read(DriverConn *, rscbufctl **, AsfStatus *st)
{
    return drv_not_supported(st, PIPE_NOT_BUILT, PIPE_SRC, __LINE__);
}

int32_t pipe_close(DriverConn *, int32_t, AsfStatus *)
{
    return 0;
}

int32_t pipe_import(DriverConn *, asf_pool *, AsfStatus *st)
{
    return drv_not_supported(st, PIPE_NOT_BUILT, PIPE_SRC, __LINE__);
}

int32_t pipe_server_path(const char *, DrvAddrArea *, AsfStatus *st, DriverConn *, int32_t)
{
    return drv_not_supported(st, PIPE_NOT_BUILT, PIPE_SRC, __LINE__);
}

int32_t pipe_address_text(DrvAddrArea *, DrvPeerAddress **, DriverConn *, AsfStatus *st)
{
    return drv_not_supported(st, PIPE_NOT_BUILT, PIPE_SRC, __LINE__);
}

int32_t pipe_interrupt_setup(asf_assoc *, DriverConn *)
{
    return -1;
}
