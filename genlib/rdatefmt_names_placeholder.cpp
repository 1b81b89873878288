/*
** Placeholder for the day and month name lists until the DATE text formats
** are built: there are no names to load, so a load counts as done and
** leaves no error.
*/
#include "genlib/rdatefmt.h"

static int32_t g_loads = 0;

extern "C" int32_t date_names_load(void) { return ++g_loads; }
extern "C" int32_t date_names_load_count(void) { return g_loads; }
