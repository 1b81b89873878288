/*
** The 3128-byte settings record: the environment settings that a host or
** the registry holds for the client runtime, one fixed field per setting.
** The runtime keeps two copies (the in-process record and the one read from
** the registry); the registry layer reads and writes the same layout.
*/
#ifndef SQLCLIENT_CORE_RT_SETTINGS_RECORD_H
#define SQLCLIENT_CORE_RT_SETTINGS_RECORD_H

#include <cstddef>
#include <cstdint>

#include "platform/windows.h"

#include "registry/reg_layer.h"

/* The runtime's settings record is the registry layer's environment record:
** one layout, read and written by QrvnRegEnv, held in-process and from the
** registry. */
typedef EnvRecord rt_settings_record_t;

#define RT_SETTINGS_RECORD_SIZE 3128
static_assert(sizeof(rt_settings_record_t) == RT_SETTINGS_RECORD_SIZE, "settings record size");

/* The resize callback of QrvnRegEnv: realloc's contract. */
typedef RegResizeFn rt_settings_resize_fn;

#endif
