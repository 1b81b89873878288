/*
** The low-level applier's operations on one target table, as the dispatch
** of a staged record calls them: each takes the table entry (the delete
** its recovery state), the staged record and an out code, and answers 0 or
** -1.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_MVU_LL_MAIN_H
#define KESPRIT_MORVIST_LOGRESTORE_MVU_LL_MAIN_H

#include <cstdint>

#include "kesprit/morvist/logrestore/mvu_log_apply.h"

int MVU_LL_Insert(la_table_t *table, la_record_t *record, int32_t *code);
int MVU_LL_Delete(struct ll_table_t *state, la_record_t *record, int32_t *code);
int MVU_LL_Update(la_table_t *table, la_record_t *record, int32_t *code);
int MVU_LL_Truncate(la_table_t *table, la_record_t *record, int32_t *code);
int MVU_LL_CompDictAdd(la_table_t *table, la_record_t *record, int32_t *code);
/* Turns a record to be undone into its inverse in place. */
int MVU_LL_Rollback(la_table_t *table, la_record_t *record, int32_t *code);

#endif
