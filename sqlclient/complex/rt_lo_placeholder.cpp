/*
** Placeholder for the large-object layer's release of cached server-routine
** handles, until that layer exists: nothing caches them yet.
*/
#include "sqlclient/core/rt_core_calls.h"

void rt_lo_forget_routines(rt_sql_state_t *state) { (void)state; }
