/*
** The table-level restore's debug lines: a line is formatted and written
** only when the engine's debug setting selects its level and component, so
** the per-row and per-character paths pay one flag test when debugging is
** off (the message writer itself would open the log to drop the line).
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_DEBUG_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_DEBUG_H

#include <cstdint>

#include "kesprit/morvist/arc_msg.h"

/* True when a debug line of class cls (level | component) is written. */
inline bool mvu_debug_on(uint32_t cls)
{
    uint32_t flags = debug_flags();
    return (flags & DBG_COMPONENTS & cls) != 0 && (flags & MSG_DEBUG_LEVEL) >= (cls & MSG_DEBUG_LEVEL);
}

#define MVU_DBG(cls, ...)                                                                                   \
    do {                                                                                                    \
        if (mvu_debug_on(cls)) msg_write((cls), __VA_ARGS__);                                               \
    } while (0)

#endif
