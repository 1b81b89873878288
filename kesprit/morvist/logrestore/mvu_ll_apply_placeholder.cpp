/*
** PLACEHOLDER until the log applier's table lookup is built: no partition
** has a table entry, so every staged record is passed over by the
** dispatch. The apply operations themselves are built (mvu_ll_open.cpp,
** mvu_ll_record.cpp, mvu_ll_update.cpp).
*/
#include "kesprit/morvist/logrestore/mvu_log_apply.h"

/*
** The applier's table lookup, kept apart from the operations above: no
** partition has a table entry yet.
*/

la_table_t *la_find_table(la_context_t *, int32_t) { return nullptr; }
