/*
** Entry points of the table-level restore engine that the row path calls
** (kept in mvu_engine: a source whose name ends in _main is a program here).
** The rest of the engine API (the handles' set-up, open and close) is still
** in the engine placeholder.
*/
#include "kesprit/morvist/tablerestore/mvu_engine.h"

#include "kesprit/morvist/tablerestore/mvu_sqlphys.h"

int MVU_InsertNext(struct mvu_handle *handle) { return MVU_SQLNext(handle); }
