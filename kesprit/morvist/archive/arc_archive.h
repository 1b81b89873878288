/*
** The archive drivers: the read loop that feeds every page of every volume
** to the page scan, and the validation run built on it. Both read through
** the device that arc_select_device made current.
*/
#ifndef KESPRIT_MORVIST_ARCHIVE_ARC_ARCHIVE_H
#define KESPRIT_MORVIST_ARCHIVE_ARC_ARCHIVE_H

#include <cstdint>

/* Pages the read loop has handed to the page scan in this process. */
extern int64_t arc_run_pages;
/* The last volume result the read loop stored (0 after the last volume). */
extern int32_t arc_last_volume;

/*
** Reads every volume of the current device and hands each whole page of a
** block to arc_page_scan, stepping by the page size the scanned page leaves
** current. Returns the last device open result (>= 0); -1 without a device,
** on a failed read or on a failed close (each reported in the message log).
*/
int32_t arc_scan_archive(void);

/*
** The validation run: the scan, then (with object validation, arc_flags
** 0x4000) the control-page and table checks, and the verdict line. 0 when
** the archive passed, 3 when it failed.
*/
int32_t arc_validate_archive(void);

/* Object validation: tables and control pages are checked after the scan. */
#define ARC_F_OBJECTS 0x00004000u
/* Only the dbspace named by MV_DBSPACES is checked. */
#define ARC_F_ONE_DBSPACE 0x00020000u

/* Checks the tables of one dbspace by name, or of all (name null): the sum
** of the dbspace results, 0 when all passed; -1 for an unknown name. */
int32_t arc_check_dbspaces(const char *name);
/* Records the volume result as completed on the restart page; 0 or -1. */
int32_t arc_restart_checkpoint(int32_t volume);
/* A restarted validation: reloads what the earlier run saved and reads the
** volumes it did not complete; 0, or -1 when their scan failed. */
int32_t arc_restart_validate(void);

#endif
