/*
** Placeholder for the named pipe driver ("ipcnmp"). It is not built:
** initialisation and termination answer 0 (so that initialising every
** protocol works), and every operation that would make or use a connection
** refuses with -25592 and "ipcnmp: driver not built" in errstr. Nothing is
** created, so close has nothing to free and answers 0.
*/
#include "asf/net/drv_pipes.h"

#define NPIPE_SRC "npipe"
#define NPIPE_NOT_BUILT "ipcnmp: driver not built"

int32_t npipe_init(AsfStatus *, AsfInitParams *, int32_t, const char *)
{
    return 0;
}

int32_t npipe_term(AsfStatus *, void *)
{
    return 0;
}

int32_t npipe_connect(DriverConn *, DrvParams *, AsfStatus *st)
{
    return drv_not_supported(st, NPIPE_NOT_BUILT, NPIPE_SRC, __LINE__);
}

int32_t npipe_listen(DriverConn *, DrvParams *, int32_t, AsfStatus *st)
{
    return drv_not_supported(st, NPIPE_NOT_BUILT, NPIPE_SRC, __LINE__);
}

int32_t npipe_accept(DriverConn *, asf_assoc *, DrvPeerAddress **, AsfStatus *st)
{
    return drv_not_supported(st, NPIPE_NOT_BUILT, NPIPE_SRC, __LINE__);
}

int32_t npipe_write(DriverConn *, rscbufctl *, AsfStatus *st)
{
    return drv_not_supported(st, NPIPE_NOT_BUILT, NPIPE_SRC, __LINE__);
}

int32_t npipe_read(DriverConn *, rscbufctl **, AsfStatus *st)
{
    return drv_not_supported(st, NPIPE_NOT_BUILT, NPIPE_SRC, __LINE__);
}

int32_t npipe_close(DriverConn *, int32_t, AsfStatus *)
{
    return 0;
}

int32_t npipe_import(DriverConn *, asf_pool *, AsfStatus *st)
{
    return drv_not_supported(st, NPIPE_NOT_BUILT, NPIPE_SRC, __LINE__);
}

int32_t npipe_resolve(const char *, DrvAddrArea *, AsfStatus *st, DriverConn *, int32_t)
{
    return drv_not_supported(st, NPIPE_NOT_BUILT, NPIPE_SRC, __LINE__);
}

int32_t npipe_build_name(DrvAddrArea *, void *)
{
    return -1;
}
