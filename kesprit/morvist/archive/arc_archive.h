/*
** The archive drivers: the read loop that feeds every page of every volume
** to the page scan, and the validation run built on it. Both read through
** the device that arc_select_device made current.
*/
#ifndef KESPRIT_MORVIST_ARCHIVE_ARC_ARCHIVE_H
#define KESPRIT_MORVIST_ARCHIVE_ARC_ARCHIVE_H

#include <cstdint>
#include <functional>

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

/* What a block asks of the volume loop. */
enum class arc_block_action { next, end_volume, end_run };

/*
** The steps of a run over every volume of the current device. block is
** called for every block read (required); the others when given: a volume
** opened, a volume ended (closed: the device close succeeded; false when a
** block ended the whole run), no volume left, and the end of the run before
** the device is closed.
*/
struct arc_volume_calls {
    std::function<arc_block_action(uint8_t *buf, int32_t n)> block;
    std::function<void(int32_t volume)> volume_start;
    std::function<void(int32_t volume, bool closed)> volume_end;
    std::function<void(void)> no_more;
    std::function<void(void)> finish;
};

/*
** Opens every volume of the current device in turn and reads its blocks
** through calls. The last device open result (>= 0); -1 without a device
** ("No device driver selected."), on a failed read or a failed close
** ("Unable to close tape device"). Writes the closing newline of the
** progress dots.
*/
int32_t arc_volume_loop(const arc_volume_calls &calls);

/* Counts a page read by a run and writes the progress dots (one per 12,800
** pages with status and verbose, a newline per 512,000 with verbose).
** MV_DOT_PAGES in the environment (1 to 12,800, read once) sets fewer pages
** per dot, the newline still every 40 dots. */
void arc_count_run_page(void);

/*
** The validation run: the scan, then (with object validation, arc_flags
** 0x4000) the control-page and table checks, and the verdict line. 0 when
** the archive passed, 3 when it failed.
*/
int32_t arc_validate_archive(void);

/*
** The level-0 table extraction: the scan with the table extraction and,
** when asked, the logical restore after it. 0; 3 when the restart, the
** device, the extraction's start, the scan or the control-page checks
** failed.
*/
int32_t arc_physical_restore(void);

/* Reads every block and counts the reads per volume, with time lines: the
** last open result, or -1. */
int32_t arc_performance_scan(void);

/*
** Appends the archive's blocks, after MV_DD_SKIP skipped ones, to
** MV_DD_FILENAME: MV_DD_COUNT 0 ends a volume after its first block written,
** a positive count after count + 1 blocks (each volume one block more),
** a negative count never. The last open result, or -1.
*/
int32_t arc_dd_dump(void);

/* Object validation: tables and control pages are checked after the scan. */
#define ARC_F_OBJECTS 0x00004000u
/* Only the dbspace named by MV_DBSPACES is checked. */
#define ARC_F_ONE_DBSPACE 0x00020000u

/* Checks the tables of one dbspace by name, or of all (name null): the sum
** of the missing pages, 0 when all passed; -1 for an unknown name or when
** any dbspace's check failed (never cancelled by another's count). */
int32_t arc_check_dbspaces(const char *name);
/* Records the volume result as completed on the restart page; 0 or -1. */
int32_t arc_restart_checkpoint(int32_t volume);
/* A restarted validation: reloads what the earlier run saved and reads the
** volumes it did not complete; 0, or -1 when their scan failed. */
int32_t arc_restart_validate(void);
/* A restarted physical restore: reloads the reserve pages (or the tape
** control pages) and hands the saved partition pages on; 0 or -1. */
int32_t arc_restart_reserve(void);
/* Loads the chunk and dbspace descriptors from the saved reserve pages of
** an earlier run; 0, or -1 when there are none. */
int32_t arc_restart_reload_reserve(void);

#endif
