/*
** Entry points of the table-level restore engine that the command model
** calls: the set-up of the per-table handles and of the targets, the
** storage spaces of the source tables and the engine's current time.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_ENGINE_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_ENGINE_H

#include <cstdint>

#include "kesprit/morvist/tablerestore/mvu_datetime.h"

struct row_dict;

/* Creates the handles of all extracting commands not yet set up: 0 / -1. */
int MVU_Setup_Handles(void);
/* Lock, name interface and SQL set-up of the targets: 0 / -1. */
int MVU_Setup_Restore(int force);

/* PUTs the row in the handle's SQLDA into the target (a commit at the
** span): 0 / -1. */
struct mvu_handle;
int MVU_InsertNext(struct mvu_handle *handle);

/* The storage-space names of the source tables of every extracting
** command, as a new null-terminated array (names and array free()d by the
** caller): 0 / -1. */
int MVU_GetStorage(char ***names);
/* The engine's current time, a DATETIME YEAR TO FRACTION(5) set to now at
** its first call (MVU_SetCurrent keeps it); never null. */
const dtime_t *mvu_current_time(void);

/* The expansion and compression dictionaries of a stored dictionary
** image of length bytes (as the compression-dictionary copy table holds
** it): 0 with both outs set, or -1 with neither. */
int mvu_rsc_build_dictionaries(const uint8_t *image, int32_t length, struct row_dict **expansion,
                               struct row_dict **compression);

#endif
