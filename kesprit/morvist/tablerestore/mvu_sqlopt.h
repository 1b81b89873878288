/*
** The restore options of the table-level restore that the command-file
** grammar sets and the SQL layer reads (violations, triggers, indexes,
** truncate, final alter), and the storage-space check of workspaces.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_SQLOPT_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_SQLOPT_H

/* Option setters: each stores its value; 0. */
int MVU_SQLSetViolations(int value);
int MVU_SQLSetTriggers(int value);
int MVU_SQLSetIndexes(int value);
int MVU_SQLSetTruncate(int value);
/* Stores 1 (the final alter is skipped) when called with 0, else 0. */
int MVU_SQLSetFinalAlter(int value);
/* The truncate option, and the violations option. */
int MVU_SQLGetTruncate(void);
int MVU_SQLGetViolations(void);
/* 0 when name is a storage space that exists and is not temporary; -1. */
int MVU_Storage_Validate(const char *name);

#endif
