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

struct mvu_command;

/* Loads the command file into *commands: 0, or -1 with *commands null and
** *code -1 ("Unable to initialize extraction"). */
int MVU_LL_Init(const char *cmdfile, struct mvu_command **commands, int32_t *code);
/* Opens the target of table (its command, connection, tracking index and
** recovery statements) and gives the entry its recovery state: 0 / -1 with
** *code. unused is not read. */
int MVU_LL_Open(la_table_t *table, void *unused, const char *database, const char *owner, const char *table_name,
                int32_t *code);
/* Closes the recovery state *state once (its counts to its command, the
** tracking columns removed, constraints enabled): 0 / -1 with *code. A
** state without a connection is left alone. */
int MVU_LL_Close(struct ll_table_t **state, int32_t *code);
/* Sets *code to 0: 0. */
int MVU_LL_Exit(int32_t *code);
int MVU_LL_Insert(la_table_t *table, la_record_t *record, int32_t *code);
int MVU_LL_Delete(struct ll_table_t *state, la_record_t *record, int32_t *code);
int MVU_LL_Update(la_table_t *table, la_record_t *record, int32_t *code);
int MVU_LL_Truncate(la_table_t *table, la_record_t *record, int32_t *code);
int MVU_LL_CompDictAdd(la_table_t *table, la_record_t *record, int32_t *code);
/* Turns a record to be undone into its inverse in place. */
int MVU_LL_Rollback(la_table_t *table, la_record_t *record, int32_t *code);

#endif
