/*
** Placeholder for the SQLIDEBUG protocol trace, until it is built: the
** trace is always off. sqlidebug_init reads nothing and sets no mode, the
** two message writers write nothing, an event answers 0 (tracing off) and
** closing a thread's trace has no file to close. The mode stays 0; the
** level is only stored.
*/
#include <cstdint>

#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/stmt/sqlidebug.h"

int16_t sqlidebug_mode = 0;
int16_t sqlidebug_level = 0;

void sqlidebug_init(void) {}

void sqlidebug_trace_out(const uint8_t *data, int32_t n, rt_session_block_t *identity,
                         sqli_stream_t *stream)
{
    (void)data;
    (void)n;
    (void)identity;
    (void)stream;
}

void sqlidebug_trace_in(int32_t n, const uint8_t *data, rt_session_block_t *identity,
                        sqli_stream_t *stream)
{
    (void)n;
    (void)data;
    (void)identity;
    (void)stream;
}

int32_t sqlidebug_trace_event(int32_t event, const char *target, const char *name, int32_t kind)
{
    (void)event;
    (void)target;
    (void)name;
    (void)kind;
    return 0;
}

int32_t sqlidebug_close(rt_session_block_t *session)
{
    (void)session;
    return 0;
}
