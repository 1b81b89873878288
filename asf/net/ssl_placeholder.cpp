/*
** Placeholder for the SSL layer that carries "socssl" connections over the
** socket driver. It is not built: loading the toolkit (ssl_init) refuses
** with -25592 and "socssl: SSL layer not built" in errstr, so a "socssl"
** connect or listen fails before any socket is made and there is never a
** secure socket to read, write or close. ssl_term has nothing to shut down.
*/
#include "asf/net/drv_iface.h"

#define SSL_SRC "ssl"
#define SSL_NOT_BUILT "socssl: SSL layer not built"

int32_t ssl_init(AsfStatus *st)
{
    return drv_not_supported(st, SSL_NOT_BUILT, SSL_SRC, __LINE__);
}

int32_t ssl_term(void)
{
    return 0;
}

int32_t ssl_connect(DriverConn *, int32_t, AsfStatus *st)
{
    return drv_not_supported(st, SSL_NOT_BUILT, SSL_SRC, __LINE__);
}

int32_t ssl_accept(DriverConn *, int32_t, AsfStatus *st)
{
    return drv_not_supported(st, SSL_NOT_BUILT, SSL_SRC, __LINE__);
}

int32_t ssl_read(DriverConn *, uint8_t *, int32_t, AsfStatus *st)
{
    return drv_not_supported(st, SSL_NOT_BUILT, SSL_SRC, __LINE__);
}

int32_t ssl_write(DriverConn *, const uint8_t *, int32_t, AsfStatus *st)
{
    return drv_not_supported(st, SSL_NOT_BUILT, SSL_SRC, __LINE__);
}

int32_t ssl_close(DriverConn *)
{
    return 0;
}
