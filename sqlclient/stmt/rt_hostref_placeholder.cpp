/*
** Placeholder for the by-reference host variables, until they exist: both
** directions refuse with -1 and touch nothing, so a by-reference variable
** (type 200 and up) cannot be read or written even with the switch on.
*/
#include "sqlclient/stmt/rt_hostref.h"

int32_t hostref_to_value(const void *, int32_t, rt_value_t *, int32_t, const int16_t *) { return -1; }

int32_t value_to_hostref(const rt_value_t *, void *, int32_t, int32_t, int16_t *) { return -1; }
