/*
** PLACEHOLDER until the table-level restore is built. It does the least the
** engine's configuration and control-page handling need: dt_malloc hands out
** a zeroed value of a placeholder size, dt_cvasc converts nothing and always
** reports an error (so MV_TIME falls back to the latest archive, as for a
** text that does not convert), the two end-of-space calls do nothing, the
** table extraction's page entries take no page (0), no restore command has
** smart-large-object columns (0) and no compressed fragment is seen (0).
*/
#include "kesprit/morvist/tablerestore/mvu_services.h"

#include <cstdlib>

/* Room for a qualifier and a decimal value, until the real layout exists. */
#define MVU_DATETIME_PLACEHOLDER_SIZE 32

mvu_datetime_t *dt_malloc(void) { return (mvu_datetime_t *)calloc(1, MVU_DATETIME_PLACEHOLDER_SIZE); }

int dt_cvasc(const char *, mvu_datetime_t *value)
{
    if (value == nullptr) return -2;
    return -1;
}

int mvu_sblob_close(int) { return 0; }

void arc_free_master_extlist(int32_t) {}

int arc_unl_partition_page(void *, uint8_t *) { return 0; }

int arc_unl_data_page(void *, uint8_t *) { return 0; }

int mvu_count_sblob_tables(void) { return 0; }

int mvu_compressed_fragment_seen(void) { return 0; }
