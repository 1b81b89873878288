/*
** PLACEHOLDER until descriptor areas are built: sqlda_free_owned releases
** nothing. No descriptor area is ever allocated by the runtime yet, so
** there is nothing of its own to free.
*/
#include "sqlclient/core/rt_core_calls.h"

void sqlda_free_owned(void *list, void *slot)
{
    (void)list;
    (void)slot;
}
