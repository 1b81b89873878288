/*
** Placeholder for the value types' routines that the type tables, DECIMAL,
** INT8 and DATE values call, until they are built:
** - float_text_whole makes no FLOAT text (-1213), so int8_from_double of
**   magnitudes from 2^31 up fails.
*/
#include "sqlclient/types/rt_value_deps.h"

int32_t float_text_whole(double, char *, int32_t, rt_thread_block_t *) { return -1213; }
