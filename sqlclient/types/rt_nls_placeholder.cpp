/*
** Placeholder for the old NLS mode's table rebuilds, until the character
** classes and the locale-aware comparison exist: rt_nls_set_ctype and
** rt_nls_set_collate rebuild nothing, set no C library category and report
** success.
*/
#include "sqlclient/core/rt_core_calls.h"

int32_t rt_nls_set_ctype(const char *value)
{
    (void)value;
    return 0;
}

int32_t rt_nls_set_collate(const char *value, int32_t *status)
{
    (void)value;
    if (status != nullptr) *status = 0;
    return 0;
}
