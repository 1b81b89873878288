/*
** The restore options of the table-level restore that the command-file
** grammar sets and the SQL layer reads (violations, triggers, indexes,
** truncate, final alter), the changes made to a target table while rows are
** loaded into it (the tracking columns added and dropped again, a RAW table
** passed through OPERATIONAL, its unique objects and the constraints that
** reference it disabled and enabled) and two catalogue checks. Every
** statement runs on the current connection, which the caller chose.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_SQLOPT_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_SQLOPT_H

#include "kesprit/morvist/tablerestore/mvu_dict.h"

struct mvu_handle;

/* Option setters: each stores its value (triggers, indexes, truncate and
** final alter with a status line in the message log); 0. */
int MVU_SQLSetViolations(int value);
int MVU_SQLSetTriggers(int value);
int MVU_SQLSetIndexes(int value);
int MVU_SQLSetTruncate(int value);
/* Stores 1 (the final alter is skipped) when called with 0, else 0. */
int MVU_SQLSetFinalAlter(int value);
/* The truncate option, and the violations option. */
int MVU_SQLGetTruncate(void);
int MVU_SQLGetViolations(void);

/* Adds the two tracking columns to the handle's target table: 0 when they
** are known present afterwards (added, or already there and empty; the
** table is then marked 0x8000), -1 with the messages otherwise (unmarked). */
int MVU_SQLAlterTable(struct mvu_handle *handle);
/* Switches a RAW table to OPERATIONAL, adds (add 1) or drops (add 0) the
** tracking columns and switches it back to RAW; all three statements are
** always sent. 0 when every step succeeded, else -1. */
int MVU_SQLAlterRAWTable(mvu_table_t *table, int add);
/* Drops the tracking columns again (or, with the final alter skipped,
** writes the statement to the message log and sends nothing): 0 when they
** are gone (mark 0x8000 cleared) or the drop was logged; -1. */
int MVU_SQLUnAlterTable(mvu_table_t *table);
/* For a target that exists when the run starts over (-d): removes what an
** earlier logical restore left in it, the rows carrying tracking values
** (loaded or applied by that restore) and then the tracking columns; rows
** without tracking values (the target's own) stay. 0 when nothing is left
** (or the target has no tracking columns); -1 with the messages. */
int MVU_SQLForgetEarlierRestore(struct mvu_handle *handle);
/* Disables the constraints of other tables that reference the handle's
** target, then the target's own constraints (and, by the options, its
** indexes and triggers), and commits. 0, or -1 when any step failed. */
int MVU_SQLDisableUniqueObjects(struct mvu_handle *handle);
/* Enables the target's indexes, triggers and constraints and those of the
** tables that reference it, and commits when the handle has a connection.
** 0, or -1 when any step failed. */
int MVU_SQLEnableUniqueObjects(struct mvu_handle *handle);
/* UPDATE STATISTICS MEDIUM on the target's tracking columns: 0 / -1. */
int MVU_SQLUpdateStats(struct mvu_handle *handle);
/* The number of tables named table (and, with use_owner and a non-empty
** owner, owned by owner) in the current connection's catalogue; -1 when
** the query failed. */
int MVU_Table_Exists(int use_owner, const char *owner, const char *table);
/* 0 when name is a storage space that exists and is not temporary; -1. */
int MVU_Storage_Validate(const char *name);

#endif
