/*
** Raw connections over the connection layer: a plain byte stream to a host
** and service (family "raw": a transport and nothing above it), opened,
** fed, read and closed through asf_request; and the layer's small
** utilities (hex dump, connection directory, socket selector).
*/
#ifndef ASF_AL_ASF_RAW_H
#define ASF_AL_ASF_RAW_H

#include <cstddef>
#include <cstdint>

#include "asf/al/asfapi.h"
#include "asf/net/drv_iface.h"

/* The connect time-out VIZURURICONTIME gives, in milliseconds: unset, not a
** number or 0: 60000; negative: -1 (none); seconds x 1000 saturated at
** 2^31-1. */
int32_t asf_raw_timeout(void);
/* Connects to host and service with the nettype "raw" + protocol (for
** example rawsoctcp). 0 and the handle; otherwise the failed connect's
** status code (after an abort when it is 7), -1 when that code is 0, 2
** when the link area cannot be had, -25563 for a missing argument. */
int32_t asf_raw_connect(const char *host, const char *service, const char *protocol, asf_assoc **handle);
/* asf_raw_connect with "soctcp" (asf_use_sockets answers 1). */
int32_t asf_raw_connect_tcp(const char *host, const char *service, asf_assoc **handle);
/* Aborts (request 10); 0 or -1; a null handle: 0. */
int32_t asf_raw_abort(asf_assoc *a);
/* Sends length bytes in as many send buffers as it takes, each filled to
** the room the layer lends; the total, or -1 when a request fails. */
int32_t asf_raw_send(asf_assoc *a, const void *bytes, int32_t length);
/* Delivers at most capacity bytes into buf: first what an earlier receive
** could not hand over, else one buffer of the layer received within
** timeout ms (-1 none). *count always receives the bytes delivered; on a
** failed receive *code receives its status code (a time-out: 6). 0 or -1;
** -1 also when the association has no connected transport. */
int32_t asf_raw_receive(asf_assoc *a, void *buf, int32_t capacity, int32_t *count, int32_t *code, int32_t timeout);
/* asf_raw_receive without a time-out. */
int32_t asf_raw_receive_wait(asf_assoc *a, void *buf, int32_t capacity, int32_t *count, int32_t *code);
/* Gives a received buffer back (request 17); no buffer: 0. */
int32_t asf_raw_release_buffer(asf_assoc *a, rscbufctl *buf);
/* Disconnects (request 9), else aborts (request 10); 0 or -1. */
int32_t asf_raw_disconnect(asf_assoc *a);
/* Prints the address, then rows of 20 bytes (offset, five groups of four
** hexadecimal bytes, the printable characters) on standard output; the
** number of rows (none for a length of 0 or less). */
int32_t asf_hexdump(const void *address, int32_t offset, int32_t length);
/* The connection directory of the transport parameters: the entry's cfd
** option (under the install directory when relative), else "QRVNTMP".
** out of size bytes; null when the path does not fit (never cut). */
char *asf_temp_dir(const DrvParams *params, char *out, size_t size);
/* Sockets rather than the other transport interface: 1. */
int32_t asf_use_sockets(void);

#endif
