/*
** The CONNECT statement of the client runtime, as the restore utility's
** start-up probe calls it.
*/
#ifndef SQLCLIENT_STMT_RT_CONNECT_H
#define SQLCLIENT_STMT_RT_CONNECT_H

#include <cstdint>

struct rt_credentials_t;

/* CONNECT: the first word is not read; kind 0 named, 1 default, 4 implicit
** default; target "@server" or a name, or null; connection name, credentials
** and option flags as the statement takes them. The outcome is the calling
** thread's sqlcode (rt_sqlca): 0 connected, -908 no server listens, -25588 a
** server refused, other negative codes for other failures. Returns 0 when the
** thread has no client state. */
int32_t rt_connect(int32_t ignored, int32_t kind, const char *target, const char *name,
                   const struct rt_credentials_t *credentials, int32_t options);

#endif
