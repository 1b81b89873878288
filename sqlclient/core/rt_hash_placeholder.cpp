/*
** Placeholder for releasing the runtime's hash tables, until the utilities
** module exists. Nothing makes a table before that module does, so there is
** nothing to release.
*/
#include "sqlclient/core/rt_core_calls.h"

void rt_hash_free(struct rt_hash_t *table) { (void)table; }
