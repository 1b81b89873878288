/*
** The logical-restore driver: the log mode word (which phases the run asks
** for, set from the command line's "-l" list or from the command file's
** RESTORE command), whether the physical (table) restore is asked for, the
** logical phase that may follow it (print, stage, apply, or stage and apply
** in two processes), the clean-up of its work tables and the oldest log it
** needs.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_ARC_LOG_DRIVER_H
#define KESPRIT_MORVIST_LOGRESTORE_ARC_LOG_DRIVER_H

#include <cstddef>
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
/* Bit 0x200000: the logical phase has begun. */
void arc_log_set_logical_phase(void);

/* Reads the "-l" value: items separated by ',', each matched without
** regard to case by the first letters of APPLY, STAGE, PHYS, PRINT or
** RESTORE (so "stagex" is STAGE), their bits ORed into the mode; any other
** item is "Argument ignored (%s)" (warning). With the clean-up flag (-d),
** STAGE or APPLY without PHYS is refused (error): 0 / -1. */
int32_t arc_log_args(const char *list);

/* Runs the logical phase: the work-database connection, the check that a
** physical restore left work, the saved control pages, the stager's set-up,
** then print, stage, apply, or stage and apply in two processes. Without a
** logical item and with a tape device it reports the oldest log id only.
** 0, or -1 when a step failed (reported). */
int32_t arc_log_restore(void);

/* Runs the applier, first starting the stager process (start_stager not
** 0), whose end and exit code it waits for and reports at its own end:
** the stager's process id when one was started, 0 when none was, -1 on a
** failure (a stager that cannot be started included). Start-up failures of
** the applier end the run. */
int32_t arc_log_apply(int32_t start_stager);

/* Prepares this process for staging: the staging tables, the device check
** (tape/file or storage manager), the command file's point in time for a
** stager on its own, and the record filter: 0, or -1 (no table to roll
** forward, or a failure). */
int32_t arc_log_stage_setup(void);

/* Drops the work tables of a logical restore (staging tables, the name
** interface, the physical restore's cache tables) and resets the
** connections, stopping at the first failure: 0 / -1 ("Failed in log
** cleanup"). */
int32_t arc_log_cleanup(void);

/* Writes the oldest log id the restore needs (stream 1, rows in state P),
** or that it cannot be told, as a status line. */
void arc_log_oldest_id(void);

/* The chunk-map directory of a log stream into buf (size bytes):
** "WORK/CHUNK_BM/logstreamN", or "WORK/CHUNK_BM" for a stream below 0. 0,
** or -1 (buf emptied) when it does not fit. */
int arc_log_stream_dir(char *buf, size_t size, int32_t stream);

/* The stager process this process started for the logical phase, once it
** has ended: 1 with *exit_code its exit code; 0 while it runs, or when no
** stager was started here. Never waits. */
int arc_log_stager_ended(int32_t *exit_code);
/* 1 while the stager process this process started runs; 0 when it has
** ended, or when no stager was started here. Never waits. */
int arc_log_stager_running(void);

#endif
