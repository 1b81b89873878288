/*
** Placeholder for the registry layer's size-stamp check of a login settings
** record, until the registry layer exists: 1 when the record's first 32-bit
** word is 740, else 87 (also for no record).
*/
#include "sqlclient/core/rt_core_calls.h"

#include <cstring>

extern "C" int32_t reg_settings_stamp_ok(const void *record)
{
    if (record == nullptr) return 87;
    int32_t stamp;
    memcpy(&stamp, record, sizeof stamp);
    return stamp == 740 ? 1 : 87;
}
