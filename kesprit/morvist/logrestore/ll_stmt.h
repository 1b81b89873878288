/*
** What the table-level restore calls of the logical-log restore's
** statements: the insert path of a handle in the logical phase, and the
** data of a BYTE/TEXT column of the log record being applied.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_LL_STMT_H
#define KESPRIT_MORVIST_LOGRESTORE_LL_STMT_H

#include <cstdint>

#include "sqlclient/types/rt_types.h"

struct mvu_handle;

/* Prepares and describes the handle's insert text under its statement
** name (the logical phase's insert path, instead of an insert cursor):
** 0 / -1. */
int MVU_LL_OpenInsert(struct mvu_handle *handle);
/* Closes what MVU_LL_OpenInsert opened: the insert statement is freed on
** the current connection (when the handle still names one: a caller that
** cannot make its connection current clears the name first, and a
** connection that is gone took its statements along) and the described
** values go. 0. */
int MVU_LL_CloseInsert(struct mvu_handle *handle);
/* The data of BYTE/TEXT column (desc its descriptor, in the partition-blob
** partition blob_partnum at rowid) of the log record being applied, whose
** applier context is context: into *buffer (grown as needed; *size its
** room), *length the bytes. 0, 100 (no data anywhere) or -1. */
int arc_get_blob(void *context, int32_t column, const blob_desc_t *desc, uint32_t blob_partnum, uint32_t rowid,
                 uint8_t **buffer, int32_t *length, int32_t *size);

#endif
