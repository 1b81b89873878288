/*
** What the archive drivers and the table-restore engine call of the
** logical-log restore: the log mode word (which phases the run asks for,
** set from the command line or from the command file's RESTORE command),
** whether the physical (table) restore is asked for, and the logical
** restore that may follow it.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_ARC_LOG_DRIVER_H
#define KESPRIT_MORVIST_LOGRESTORE_ARC_LOG_DRIVER_H

#include <cstdint>

/* Bits of the log mode word. */
#define ARC_LOG_PRINT 0x2u
#define ARC_LOG_PHYS 0x8u
#define ARC_LOG_STAGE 0x100u
#define ARC_LOG_APPLY 0x200u
#define ARC_LOG_RESTORE 0x308u          /* PHYS, STAGE and APPLY */
#define ARC_LOG_LOGICAL_PHASE 0x200000u /* the logical phase has begun */
/* A mode is "given" when any of these bits is set. */
#define ARC_LOG_GIVEN_MASK 0xFFFFu

/* Mode := ARC_LOG_RESTORE, and the engine's logical-restore flag
** (ARC_F_LOGICAL) set. */
void arc_log_set_default_mode(void);
/* Mode := bits; the logical-restore flag cleared when bits holds 0x4,
** else set. */
void arc_log_set_mode(uint32_t bits);
/* Mode AND mask. */
uint32_t arc_log_test_mode(uint32_t mask);
/* 1 once the logical phase has begun, else 0. */
int32_t arc_log_is_logical_phase(void);
/* Non-zero when the run is to extract tables from the level-0 archive:
** the PHYS bit of the mode while the logical-restore flag is set, else
** always 1. */
int32_t arc_log_phys_requested(void);
/* Runs the logical-log restore (stager and applier); 0, or negative
** (reported) on failure. */
int32_t arc_log_restore(void);

/* The stager process this process started for the logical phase, once it
** has ended: 1 with *exit_code its exit code; 0 while it runs, or when no
** stager was started here. */
int arc_log_stager_ended(int32_t *exit_code);

#endif
