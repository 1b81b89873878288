/*
** Placeholder for what the client locale layer calls of the value types,
** until they are built: the collation trie has nothing to reset.
*/
#include "sqlclient/core/rt_locale_deps.h"

void rt_coll_trie_reset(void) {}
