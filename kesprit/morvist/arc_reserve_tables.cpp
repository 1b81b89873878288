/*
** The engine-wide descriptor tables filled from the reserve pages, and their
** release. Every entry owns one separately allocated record.
*/
#include "kesprit/morvist/arc_reserve.h"

#include <cstdlib>

chunk_desc_t *arc_chunk_table[ARC_MAX_CHUNKS];
chunk_desc_t *arc_mirror_table[ARC_MAX_CHUNKS];
dbspace_desc_t *arc_dbspace_table[ARC_MAX_DBSPACES];
logfile_t *arc_logfile_table[ARC_MAX_LOGFILES];
arc_checkpoint_t arc_checkpoint;
uint8_t arc_zero_page[ARC_ZERO_PAGE_SIZE];

void arc_table_free(void **table, int32_t count)
{
    if (table == nullptr) return;
    /* Most slots are empty: only the filled ones are freed (a free of null
    ** per slot costs 100,000 calls a clear under the memory checker). */
    for (int32_t i = 0; i < count; i++) {
        if (table[i] == nullptr) continue;
        free(table[i]);
        table[i] = nullptr;
    }
}

void arc_free_tables(void)
{
    arc_table_free((void **)arc_chunk_table, ARC_MAX_CHUNKS);
    arc_table_free((void **)arc_mirror_table, ARC_MAX_CHUNKS);
    arc_table_free((void **)arc_dbspace_table, ARC_MAX_DBSPACES);
    arc_table_free((void **)arc_logfile_table, ARC_MAX_LOGFILES);
}

/* A second engine start (a validation reset) finds the tables filled:
** their records are released rather than lost. */
void arc_clear_tables(void)
{
    arc_free_tables();
    arc_reserve_state_reset();
}

dbspace_desc_t *arc_dbspace_get(int32_t number)
{
    if (number < 1 || number >= ARC_MAX_DBSPACES) return nullptr;
    return arc_dbspace_table[number];
}
