/*
** What the archive drivers call of the logical-log restore: whether the
** command asks for the physical (table) restore, and the logical restore
** that may follow it.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_ARC_LOG_DRIVER_H
#define KESPRIT_MORVIST_LOGRESTORE_ARC_LOG_DRIVER_H

#include <cstdint>

/* Non-zero when the run is to extract tables from the level-0 archive. */
int32_t arc_log_phys_requested(void);
/* Runs the logical-log restore (stager and applier); 0, or negative
** (reported) on failure. */
int32_t arc_log_restore(void);

#endif
