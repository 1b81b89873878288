/*
** The socket address layer: decides once per process whether new sockets
** use IPv6 (family 23) or IPv4 (family 2), sizes and fills Winsock socket
** addresses for that family, converts numeric address texts both ways, and
** resolves host names, addresses and service names with a bounded retry
** while the resolver answers "try again" (11002).
*/
#ifndef ASF_NET_NET_ADDR_H
#define ASF_NET_NET_ADDR_H

#include <cstddef>
#include <cstdint>

#include "platform/win_winsock.h"

/* Result of host and name lookups. */
typedef struct AddrHostRecord {
    char name[256];      /* host name: the name asked for, or the name found */
    int32_t family;      /* 2 or 23 */
    int32_t addr_len;    /* 4 or 16 */
    uint8_t addr[16];    /* network byte order */
    uint32_t scope_id;   /* IPv6 scope id */
} AddrHostRecord;

static_assert(sizeof(AddrHostRecord) == 284, "AddrHostRecord size");
static_assert(offsetof(AddrHostRecord, family) == 256 && offsetof(AddrHostRecord, addr_len) == 260 &&
                  offsetof(AddrHostRecord, addr) == 264 && offsetof(AddrHostRecord, scope_id) == 280,
              "AddrHostRecord fields");

/* Result of service lookups. */
typedef struct AddrServiceRecord {
    char name[128];      /* official service name */
    int32_t port;        /* the 16-bit port in network order, widened with its sign */
    char protocol[4];    /* "tcp" */
} AddrServiceRecord;

static_assert(sizeof(AddrServiceRecord) == 136, "AddrServiceRecord size");
static_assert(offsetof(AddrServiceRecord, port) == 128 && offsetof(AddrServiceRecord, protocol) == 132,
              "AddrServiceRecord fields");

/* The IPv6 any-address and loopback address, published by
** addr_init_constants when the family is decided. */
extern uint8_t addr_in6_any[16];
extern uint8_t addr_in6_loopback[16];

/* 23 or 2, decided by the first call of the process (under a once-flag, so
** racing first callers all see one value): 2 when addr_ipv6_disabled says
** so or an IPv6 stream socket cannot be made (Winsock 2.2 is started first
** when nobody had started it), else 23. */
int32_t addr_family(void);
/* 1 when QRV_DISABLE_IPV6 is set (any value) or the marker file
** DIZUROZAVOR\etc\QRV_DISABLE_IPV6 exists, else 0. */
int32_t addr_ipv6_disabled(void);
/* Publishes the IPv6 constants; 0. */
int32_t addr_init_constants(void);

/* A zeroed socket address of addr_sockaddr_len() bytes, or null; released
** with addr_sockaddr_free. */
struct sockaddr *addr_sockaddr_new(void);
void addr_sockaddr_free(struct sockaddr *sa);
/* 28 when the family in use is 23, else 16. */
int32_t addr_sockaddr_len(void);
/* 28 when the family in use and family are both 23, else 16. */
int32_t addr_sockaddr_len_for(int32_t family);
/* Clears length bytes of sa, sets the family, with any = 1 the any-address,
** and the port (host order) in network order; 0, or -1 when sa is null or
** length is below the size of that family's socket address. */
int32_t addr_init_sockaddr(struct sockaddr *sa, int32_t family, int32_t any, int32_t port, int32_t length);

/* A numeric address text to 16 address bytes. IPv6 in use: the IPv6
** literal, all zero when the text is none (-1). IPv4 in use: inet_addr of
** the text into the first 4 bytes (0). */
int32_t addr_parse_numeric(const char *text, uint8_t *addr);
/* The numeric text of an address into out (size bytes): IPv6 text when IPv6
** is in use and family is 23, else the dotted text of the first 4 bytes;
** 0 or -1. */
int32_t addr_to_text(int32_t family, const uint8_t *addr, char *out, int32_t size);

/* Host lookups. name may be changed in place (blanks cut at its end).
** addr_resolve_host: addr_lookup_host repeated while the error is 11002,
** at most 31 attempts, pausing a second before each attempt after the
** 17th; 0 or -1. addr_lookup_host: one lookup into out (returned), or null
** with *err the Winsock error (0 with IPv4, whose errno comes from the OS
** layer). addr_getaddrinfo: one getaddrinfo of the name without blanks
** around it for the family, then the other family; a new record (asf_free)
** or null with *err the Winsock error (-1 and errno 12 without memory). */
int32_t addr_resolve_host(char *name, AddrHostRecord *out, int32_t family);
AddrHostRecord *addr_lookup_host(char *name, AddrHostRecord *out, int32_t *err, int32_t family);
AddrHostRecord *addr_getaddrinfo(char *name, int32_t family, int32_t *err);

/* Name of an address (length 0 to 16 bytes). addr_lookup_name: 0 when a
** name was found into out, else -1. addr_name_info: out, or null with errno
** the Winsock error. addr_getnameinfo: a new record (asf_free) or null with
** *err 11001 (-1 and errno 12 without memory). */
int32_t addr_lookup_name(const uint8_t *addr, int32_t length, int32_t family, uint32_t scope_id,
                         AddrHostRecord *out);
AddrHostRecord *addr_name_info(const uint8_t *addr, int32_t length, int32_t family, uint32_t scope_id,
                               AddrHostRecord *out);
AddrHostRecord *addr_getnameinfo(const uint8_t *addr, int32_t length, int32_t family, uint32_t scope_id,
                                 int32_t *err);

/* Service lookups: addr_resolve_service retries only while the lookup fails
** with errno 0 (at most 31 attempts, pausing as for hosts); 0 with out
** filled, or -1 with errno the Winsock error. addr_getservbyname is the OS
** layer's lookup. */
int32_t addr_resolve_service(const char *name, const char *proto, AddrServiceRecord *out);
struct servent *addr_getservbyname(const char *name, const char *proto);

/* Accessors (no caller in the system yet). Ports in host order. */
int32_t addr_get_port(const struct sockaddr *sa);
void addr_set_family(uint16_t *out, int32_t family);
void addr_set_port(struct sockaddr *sa, int32_t port);
void addr_set_port_fam(struct sockaddr *sa, int32_t family, int32_t port); /* family ignored */
void addr_port(int32_t *out, const struct sockaddr *sa);
void addr_port_fam(int32_t *out, const struct sockaddr *sa, int32_t family); /* family ignored */
/* Copies length bytes into the address part of an IPv6 socket address
** (family in use 23) or an IPv4 socket address; -1, copying nothing, when
** length is negative or longer than that part (16 or 4 bytes), else 0. The
** _fam twin takes the IPv6 form only when family is 23 as well. */
int32_t addr_set_bytes(const uint8_t *bytes, struct sockaddr *sa, int32_t length);
int32_t addr_set_bytes_fam(const uint8_t *bytes, struct sockaddr *sa, int32_t length, int32_t family);
/* addr_resolve_host for the record's own name and family; 0 or -1. */
int32_t addr_host_retry(AddrHostRecord *rec);
/* The record's name from its address; 0 or -1. */
int32_t addr_host_name(AddrHostRecord *rec);
/* addr_resolve_service for the record's name and protocol, keeping only the
** port; 0 or -1. */
int32_t addr_service_retry(AddrServiceRecord *rec);
/* Port 0; addr_service_none also clears errno. */
void addr_service_clear(AddrServiceRecord *rec);
void addr_service_none(AddrServiceRecord *rec);

#endif
