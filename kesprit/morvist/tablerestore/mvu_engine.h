/*
** The entry points of the table-level restore engine (kept in mvu_main):
** the engine's start from a command file, the per-table handles and their
** insert path, the restore mode, the point in time, the storage spaces of
** the source tables that the archive scan must read, and the engine's
** current time.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_ENGINE_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_ENGINE_H

#include <cstdint>

#include "kesprit/morvist/tablerestore/mvu_datetime.h"
#include "kesprit/morvist/tablerestore/mvu_dict.h"
#include "kesprit/morvist/tablerestore/mvu_handle.h"

struct row_dict;

/* Starts the engine from the command file at path: current time and SQL
** layer, the parse with its checks (skipped when the dictionary already
** holds tables), the restore mode, the handles and the targets. *out = the
** command list. 0, or -1 with the step's message. A table whose set-up
** fails is disabled; that alone does not fail the call. */
int MVU_Init(const char *path, mvu_command_t **out);
/* The parse, the workspace check and the point in time of the configured
** command file, for the log stager: 0 / -1. */
int MVU_Init_Stage(void);
/* Opens the insert path of command's handle: 0 with *out = the handle, or
** -1 with *out null. */
int MVU_Open(mvu_handle_t **out, mvu_command_t *command);
/* Closes *handle's insert path (and external output), frees the handle
** and clears *handle; *rows (when given) = the rows delivered. -1 when a
** close fails: the handle is kept. 0 without a handle. */
int MVU_Close(mvu_handle_t **handle, double *rows);
/* Ends the engine: the SQL layer's pool is reported and forgotten, and the
** command lists MVU_ResetCommands retired are freed. 0. */
int MVU_Exit(void);
/* Forgets the command list and the table dictionary (kept until MVU_Exit:
** handles may still point into them), releases the workspace list and
** resets the command-file scanner: 0. */
int MVU_ResetCommands(void);
/* *out = a new copy (dt_free) of the first RESTORE command's point in
** time, or null when there is none: 0. */
int MVU_GetPIT(dtime_t **out);
/* Replaces the engine's current time by a new value set to now: 0, or -1
** "Out of memory". */
int MVU_SetCurrent(void);
/* Attaches the RESTORE command's point in time to every dictionary table:
** 0, or -1 when there are two RESTORE commands. */
int MVU_StorePIT(void);
/* Creates the handles of all extracting commands not yet set up: 0, or -1
** when a handle cannot be allocated. A command whose set-up fails gets an
** error recorded and is disabled; the others go on. */
int MVU_Setup_Handles(void);
/* The handle's insert text, statement name and cursor name: 0, or -1
** (a refused name, "Out of memory"). */
int MVU_SetupStmt(mvu_handle_t *handle);
/* Allocates the handle's blob slots (one per BYTE/TEXT column of the
** source stored in the table): 0 / -1. */
int MVU_InitPBLOBList(mvu_handle_t *handle);
/* Lock, name interface and SQL set-up of this process's targets not yet
** set up (force is kept for its callers: every process sets up its own
** targets, whoever made the name interface): 0 / -1. */
int MVU_Setup_Restore(int force);
/* Decides from the log mode and the RESTORE command whether a logical
** restore follows the physical one: 0, or -1 for an archive on standard
** input that asks for both physical and staging. */
int MVU_SetupRestoreMode(void);

/* Opens the insert cursor and checks the described SQLDA against the
** target's columns: 0 / -1. */
int MVU_InsertOpen(mvu_handle_t *handle);
/* PUTs the row in the handle's SQLDA into the target (a commit at the
** span): 0 / -1. */
int MVU_InsertNext(mvu_handle_t *handle);
/* Closes the insert cursor and frees the insert text and names: 0 / -1. */
int MVU_InsertClose(mvu_handle_t *handle);

/* The storage-space names of the source tables of every extracting
** command (each once, compared without regard to case), as a new
** null-terminated array (names and array free()d by the caller): 0 / -1. */
int MVU_GetStorage(char ***names);
/* The storage spaces of the handle's source table, as MVU_GetStorage
** gives them: 0 / -1. */
int MVU_GetStorageForTable(mvu_handle_t *handle, char ***names);
/* 1 when the handle's source table lives in space (without regard to
** case), else 0. */
int MVU_IsStorageForTable(mvu_handle_t *handle, const char *space);
/* Appends to *list (null-terminated, made when null) each of names
** (null-terminated) not already in it: 0, or -1 "Out of memory". */
int MVU_AddStorageInternal(char ***list, char *const *names);
/* A new null-terminated copy of table's storage list (which 0) or of its
** smart-blob space list (which 1): 0, or -1. */
int MVU_GetStorageInternal(const mvu_table_t *table, char ***out, int which);
/* Frees a list of names made by the calls above; null accepted. */
void MVU_FreeStorageList(char **list);

/* The engine's current time, a DATETIME YEAR TO FRACTION(5) set to now at
** the first call when MVU_SetCurrent has not run; never null. */
const dtime_t *mvu_current_time(void);

/* The expansion and compression dictionaries of a stored dictionary
** image of length bytes (as the compression-dictionary copy table holds
** it): 0 with both outs set, or -1 with neither. */
int mvu_rsc_build_dictionaries(const uint8_t *image, int32_t length, struct row_dict **expansion,
                               struct row_dict **compression);
/* Frees one dictionary record that mvu_rsc_build_dictionaries made (its
** area too); null accepted. */
void mvu_rsc_free_dictionary(struct row_dict *dict);

#endif
