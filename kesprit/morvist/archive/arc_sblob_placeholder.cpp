/*
** PLACEHOLDER until the table-level restore follows smart-blob pages. Only
** table-restore mode reaches this, and only when a restore command has
** smart-large-object columns: it takes no page (0), so every page of a
** smart-blob space goes on through the ordinary scan.
*/
#include "kesprit/morvist/archive/arc_scan.h"

int32_t arc_scan_sblobs(const uint8_t *, int32_t, int32_t *taken)
{
    if (taken != nullptr) *taken = 0;
    return 0;
}
