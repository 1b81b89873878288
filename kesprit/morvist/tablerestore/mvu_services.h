/*
** What the engine's configuration, saved-page handling and page scan call of
** the table-level restore: the DATETIME value of the restore's point in time,
** the end of a storage space's smart-large-object restore, and the page
** entries of the table extraction.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_SERVICES_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_SERVICES_H

#include <cstdint>

#include "kesprit/morvist/tablerestore/mvu_datetime.h"

struct arc_session;
struct mvu_handle;

/* A DATETIME value: the value library's record (dt_malloc, dt_cvasc and
** dt_free are in mvu_datetime.h). */
typedef dtime_t mvu_datetime_t;

/* Finishes the smart-large-object restore of the current storage space. */
int mvu_sblob_close(int flags);
/* Frees the master extent list, or only its entries of one storage space. */
void arc_free_master_extlist(int32_t space);

/* The table extraction's page entries (table-restore mode): a current
** partition page, and a data, remainder or partition-blob page; ctx is the
** extraction's context. 0, or negative on failure. */
int arc_unl_partition_page(void *ctx, uint8_t *page);
int arc_unl_data_page(void *ctx, uint8_t *page);
/* Starts the table extraction for ctx and the engine session before the
** archive is scanned: 0, or non-zero (reported) when it cannot start. */
int arc_unl_open(void *ctx, struct arc_session *session);
/* Ends the table extraction after the scan: positive when tables were
** extracted, 0 when none, negative on failure. */
int arc_unl_close(void *ctx);
/* Restore commands whose tables have smart-large-object columns. */
int mvu_count_sblob_tables(void);
/* The handle's smart-blob columns: for an external target 1 when one is
** mapped, else 0; for other targets their count. */
int mvu_has_sblob_columns(struct mvu_handle *handle);
/* 1 once a compressed fragment was seen in the dbspace being read. */
int mvu_compressed_fragment_seen(void);

#endif
