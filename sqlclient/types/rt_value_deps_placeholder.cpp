/*
** Placeholder for the value types' routines that the type tables, DECIMAL,
** INT8 and DATE values call, until they are built:
** - the DATETIME format in force has width 0.
*/
#include "sqlclient/types/rt_value_deps.h"

int32_t rt_dtime_format_width(void) { return 0; }
