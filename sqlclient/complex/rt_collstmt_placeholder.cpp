/*
** PLACEHOLDER until statements on collection variables are built:
** rt_coll_cursor_detach does nothing. No statement gets the collection
** mark yet, so none is attached to a collection variable.
*/
#include "sqlclient/stmt/rt_stmt.h"

void rt_coll_cursor_detach(rt_statement_t *stmt) { (void)stmt; }
