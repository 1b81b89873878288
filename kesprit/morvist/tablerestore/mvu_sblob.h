/*
** The smart large objects of the table-level restore as the target set-up
** sees them: the preparation of a handle's smart-blob columns.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_SBLOB_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_SBLOB_H

#include "kesprit/morvist/tablerestore/mvu_handle.h"

/* Prepares the smart-blob columns of handle's target (create
** specifications, the update and select statements): 0 / -1. */
int mvu_sblob_setup_table(mvu_handle_t *handle);
/* Creates the smart-blob work tables and the restore context while the
** name interface is set up: 0, or non-zero on failure. */
int mvu_name_sblob_init(void);

#endif
