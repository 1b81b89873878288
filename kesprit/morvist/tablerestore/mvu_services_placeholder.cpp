/*
** PLACEHOLDER until the table-level restore is built. It does the least the
** engine's control-page handling and page scan need: the release of the
** master extent list does nothing, the table extraction's page entries
** take no page (0), no restore command and no handle has smart-large-object
** columns (0) and no compressed fragment is seen (0).
*/
#include "kesprit/morvist/tablerestore/mvu_services.h"

void arc_free_master_extlist(int32_t) {}

int arc_unl_partition_page(void *, uint8_t *) { return 0; }

int arc_unl_data_page(void *, uint8_t *) { return 0; }

int mvu_count_sblob_tables(void) { return 0; }

int mvu_has_sblob_columns(struct mvu_handle *) { return 0; }

int mvu_compressed_fragment_seen(void) { return 0; }
