/*
** PLACEHOLDER until the table-level restore follows smart-blob pages. Only
** table-restore mode reaches this, and only when a restore command has
** smart-large-object columns: it takes no page (0), so every page of a
** smart-blob space goes on through the ordinary scan.
*/
#include "kesprit/morvist/archive/arc_scan.h"
#include "sqlclient/types/rt_int8.h"

int32_t arc_scan_sblobs(const uint8_t *, int32_t, int32_t *taken)
{
    if (taken != nullptr) *taken = 0;
    return 0;
}

int64_t arc_int8_to_bigint(const qrv_int8_t *) { return 0; }
void arc_bigint_to_int8(int64_t, qrv_int8_t *) {}
int32_t arc_sblob_first_extent(int32_t, int32_t, const int32_t *) { return -1; }
