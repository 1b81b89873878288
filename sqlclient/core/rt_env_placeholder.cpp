/*
** Placeholder for the runtime's settings lookup, until the environment
** settings module exists. It answers from the process environment only:
** no known-variable table, no maximum lengths, no locale overrides, no
** settings records or registry, no defaults, no lookup status word.
*/
#include "sqlclient/core/rt_core_calls.h"

#include <cstdlib>

char *rt_getenv(const char *name, int32_t index)
{
    (void)index;
    if (name == nullptr) return nullptr;
    return getenv(name);
}
