/*
** The low-level applier's operations on one target table, as the dispatch
** of a staged record calls them: each takes the table entry (the delete
** its recovery state), the staged record and an out code, and answers 0 or
** -1 with the reason written. The target row of a record is found by its
** tracking values (the staged partnum and rowid), never by its columns.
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
/* Adds the state's counts to its command's and zeroes them (a state
** shared by several entries counts once). */
void MVU_LL_Count(struct ll_table_t *state);
/* Sets *code to 0: 0 (and gives back the inserts' work buffer). */
int MVU_LL_Exit(int32_t *code);
/* Frees the work buffer of assembled insert rows. */
void mvu_ll_record_release(void);
/* HINSERT: the row (the record alone when it is the whole row, else its
** pieces assembled) replaces any row with its tracking values; a repack
** move's insert does nothing. */
int MVU_LL_Insert(la_table_t *table, la_record_t *record, int32_t *code);
/* HDELETE: deletes the row (none there is no failure, nothing counted); a
** repack move changes only the row's rowid tracking value to that of the
** insert that follows. */
int MVU_LL_Delete(struct ll_table_t *state, la_record_t *record, int32_t *code);
/* HUPBEF, HUPAFT (whole images) and HUPDATE (differences applied to the
** row read back): the row is deleted and the new image inserted. A delete
** that fails with an SQL error fails the update. */
int MVU_LL_Update(la_table_t *table, la_record_t *record, int32_t *code);
/* TRUNCATE: REUSE STORAGE when the record's reuse word is set, else DROP
** STORAGE. */
int MVU_LL_Truncate(la_table_t *table, la_record_t *record, int32_t *code);
/* PNCOMPDICTADD: marks the row dictionary (column offset -1) or the blob
** dictionary of that column offset 'M', to be read before the table's
** next record; other offsets and records flagged at 60 are ignored. */
int MVU_LL_CompDictAdd(la_table_t *table, la_record_t *record, int32_t *code);
/* Turns a record to be undone into its inverse in place: HINSERT <->
** HDELETE, HUPAFT -> its HUPBEF (MVU_Rollback_HUpAft); others unchanged. */
int MVU_LL_Rollback(la_table_t *table, la_record_t *record, int32_t *code);
/* Replaces the staged HUPAFT by the transaction's previous record, which
** must be the HUPBEF of the same row, same partnum and rowid ("Unable to
** locate Update Before Image" otherwise), flagged to be undone. The work record's buffer is
** grown when too small and stays the locator's (buffer and size). */
int MVU_Rollback_HUpAft(la_table_t *table, la_record_t *record, int32_t *code);
/* Applies state's difference list to its row image: the before bytes when
** undo is non-zero, else the after bytes. A difference that passes the
** image (or the list's bytes) is refused: -1, nothing written. */
int arc_apply_diffs(struct ll_table_t *state, int32_t undo, int32_t *code);
/* Inserts the state's row image (its length tab_upd_row_bufsize) as the
** record's row; compressed only for an HUPDATE whose old-length word has
** 0x4000. */
int ll_exec_update_insert(la_table_t *table, la_record_t *record, int32_t *code);

#endif
