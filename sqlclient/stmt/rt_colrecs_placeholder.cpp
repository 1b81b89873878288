/*
** PLACEHOLDER until describe replies build column records: rt_colrecs_free
** frees the array only. Nothing builds column records yet, so no record
** owns a name to free.
*/
#include <cstdlib>

#include "sqlclient/stmt/rt_stmt.h"

void rt_colrecs_free(void *records, int32_t count, int32_t new_form)
{
    (void)count;
    (void)new_form;
    free(records);
}
