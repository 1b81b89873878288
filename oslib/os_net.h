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
** errno = the Winsock error. The entry is process-wide, its name in a
** 256-byte buffer with the domain added as os_gethostname adds it. */
struct hostent *os_gethostbyaddr(const char *addr, int32_t length, int32_t family);
/* The Winsock service entry with errno 0, or null with errno = the Winsock
** error (11004 for a name the services file does not hold). */
struct servent *os_getservbyname(const char *name, const char *proto);
/* This computer's host name, with "." and the machine's DNS domain added
** to a name without a dot (whole or not at all within 255 characters), cut
** to size - 1 characters and terminated; 0, or -1 with errno = the Winsock
** error (also when size is below 1). Starts Winsock 1.1 on the process's
** first call; without Winsock the lower-cased computer name serves. */
int32_t os_gethostname(char *buffer, int32_t size);
/* The computer name (16-byte process-wide buffer), or null. */
char *os_computer_name(void);
/* The machine's DNS domain from the registry into buf (*size bytes): 1, or
** 0 with an empty buf when there is none. */
int32_t os_read_tcpip_domain(char *buf, uint32_t *size);

/* Pass-throughs. */
char *os_inet_ntoa(struct in_addr addr);
uint32_t os_htonl(uint32_t v);
uint16_t os_htons(uint16_t v);
int32_t os_WSAGetLastError(void);

#endif
