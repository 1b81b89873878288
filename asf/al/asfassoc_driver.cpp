/*
** Where an association's driver connection lies: inside its transport
** record, once the transport layer has made one.
*/
#include "asf/al/asfassoc_driver.h"

#include "asf/tl/tl_transport.h"

DriverConn *asf_assoc_driver_conn(asf_assoc *a)
{
    if (!asf_assoc_valid(a) || a->transport == nullptr) return nullptr;
    return &a->transport->conn;
}
