/*
** Placeholder for the registry layer's two readers of the environment
** settings, until the registry layer exists: both answer -2 ("the key
** cannot be opened") without touching the record, the buffer or the size,
** so that the client runtime's lookups fall through to their defaults.
** Nothing is read from or written to the registry.
*/
#include "sqlclient/core/rt_settings_record.h"

extern "C" int32_t QrvnRegEnv(HKEY root, int32_t mode, rt_settings_record_t **record,
                              rt_settings_resize_fn resize)
{
    (void)root;
    (void)mode;
    (void)record;
    (void)resize;
    return -2;
}

extern "C" int32_t QrvnRegGetEnv(HKEY root, const char *name, char *buffer, DWORD *size)
{
    (void)root;
    (void)name;
    (void)buffer;
    (void)size;
    return -2;
}
