/*
** The SQLIDEBUG protocol trace of the SQLI stream: set up once with the
** connection layer, then every client and server message and the connect,
** SET CONNECTION and disconnect events of a thread can be written to that
** thread's trace file.
*/
#ifndef SQLCLIENT_STMT_SQLIDEBUG_H
#define SQLCLIENT_STMT_SQLIDEBUG_H

#include <cstdint>

#include "sqlclient/stmt/sqli_stream.h"

/* The trace mode (0 off, 4 text, 8 binary) and the protocol level that a
** trace file opened later repeats (0 none known yet). */
extern int16_t sqlidebug_mode;
extern int16_t sqlidebug_level;

/* Reads SQLIDEBUG and sets the trace mode; once per process. */
void sqlidebug_init(void);
/* One client message of n bytes, before it is sent. */
void sqlidebug_trace_out(const uint8_t *data, int32_t n, struct rt_session_block_t *identity,
                         sqli_stream_t *stream);
/* One server message of n bytes, after it was received. */
void sqlidebug_trace_in(int32_t n, const uint8_t *data, struct rt_session_block_t *identity,
                        sqli_stream_t *stream);
/* A connect ('p'), SET CONNECTION ('q') or disconnect ('r') event: 0 when
** tracing is off. */
int32_t sqlidebug_trace_event(int32_t event, const char *target, const char *name, int32_t kind);

#endif
