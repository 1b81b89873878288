/*
** The OS layer's host and service names for the connection layer and the
** network drivers: Winsock host and service entries with errno set from the
** Winsock error, and this computer's host name.
*/
#ifndef OSLIB_OS_NET_H
#define OSLIB_OS_NET_H

#include <cstdint>

#include "platform/win_winsock.h"

/* The Winsock host entry of a name, or null with errno = the Winsock error. */
struct hostent *os_gethostbyname(const char *name);
/* A host entry for the address (length bytes of the family), or null with
** errno = the Winsock error. */
struct hostent *os_gethostbyaddr(const char *addr, int32_t length, int32_t family);
/* The Winsock service entry with errno 0, or null with errno = the Winsock
** error (11004 for a name the services file does not hold). */
struct servent *os_getservbyname(const char *name, const char *proto);
/* This computer's host name cut to size - 1 characters and terminated; 0, or
** -1 with errno = the Winsock error (also when size is below 1). */
int32_t os_gethostname(char *buffer, int32_t size);

#endif
