/*
** The driver connection of an association, for the layers that reach a
** connection's driver without going through the transport layer.
*/
#ifndef ASF_AL_ASFASSOC_DRIVER_H
#define ASF_AL_ASFASSOC_DRIVER_H

#include "asf/al/asfapi.h"

/* The driver connection inside a's transport record; null for a handle
** that is not a live association or an association without a transport. */
DriverConn *asf_assoc_driver_conn(asf_assoc *a);

#endif
