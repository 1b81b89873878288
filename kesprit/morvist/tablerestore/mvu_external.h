/*
** External output files of the table-level restore: a command whose
** target is a file gets the file opened at set-up, one record per restored
** row, and the file closed at the end.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_EXTERNAL_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_EXTERNAL_H

#include "kesprit/morvist/tablerestore/mvu_dict.h"
#include "kesprit/morvist/tablerestore/mvu_handle.h"
#include "kesprit/morvist/tablerestore/mvu_request.h"

/* Opens the external output of handle for command: 0 / -1. */
int MVU_ExternalOpen(mvu_handle_t *handle, mvu_command_t *command);
/* Appends one record for row: 0 / -1. */
int mvu_external_write(mvu_handle_t *handle, mvu_tuple_t *row);
/* Closes the output: 0; 1 when the last write or the close failed; -1
** for a handle without an external format. */
int MVU_ExternalClose(mvu_handle_t *handle);

#endif
