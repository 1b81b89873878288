/*
** Placeholder for readying a thread's locale state, until the client locale
** layer exists: it readies nothing and reports success.
*/
#include "sqlclient/core/rt_core_calls.h"

int32_t rt_locale_ensure(rt_thread_block_t *block)
{
    (void)block;
    return 0;
}
