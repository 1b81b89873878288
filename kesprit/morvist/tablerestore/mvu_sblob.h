/*
** The smart large objects of the table-level restore as the target set-up
** sees them: the preparation of a handle's smart-blob columns, the record
** of each smart-blob value the column decoding meets, the pages of a
** smart-blob space and the release of a handle's smart-blob information.
** (mvu_sblob_close, the end of a space's smart-blob restore, is declared
** in mvu_services.h, where the engine's page scan finds it.)
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_SBLOB_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_SBLOB_H

#include <cstdint>

#include "kesprit/morvist/tablerestore/mvu_handle.h"

/* Prepares the smart-blob columns of handle's target (create
** specifications, the update and select statements): 0 / -1. */
int mvu_sblob_setup_table(mvu_handle_t *handle);
/* Records one smart-large-object value of a restored row (its partnum and
** rowid, the target column number, the smart blob's space, chunk and
** sequence numbers, its 12-byte object id) for the smart-blob restore of
** handle's target: 0 / -1. */
int mvu_name_sblob_insert(uint32_t partnum, uint32_t rowid, int32_t column, int32_t space, int32_t chunk,
                          int32_t sequence, const uint8_t *oid, mvu_handle_t *handle);
/* Creates the smart-blob work tables and the restore context while the
** name interface is set up: 0, or non-zero on failure. */
int mvu_name_sblob_init(void);
/* Frees the handle's smart-blob column information (create
** specifications and the column array) at the handle's close: 0 / -1. */
int mvu_sblob_free_info(mvu_handle_t *handle);
/* Takes one page of a smart-blob space (partnum, the partition flags, its
** logical page number) for the smart-blob restore: 0. */
int MVU_Sblob_Next(uint32_t partnum, uint32_t partition_flags, uint32_t logical_page, uint8_t *page);

#endif
