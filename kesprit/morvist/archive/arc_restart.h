/*
** Restartable runs of the archive reader. After every volume the read loop
** records the volume as completed on the restart page (SAVE/TP.0_1); a run
** started again with the restart flag (arc_flags 0x80) reloads the
** descriptors from the saved reserve and tape control pages and goes on
** with the volume after the highest one completed.
**
** Declared elsewhere, built here: arc_restart_init (arc_reader.h),
** arc_restart_checkpoint and arc_restart_validate (arc_archive.h),
** arc_restart_tapes (arc_log_info.h).
*/
#ifndef KESPRIT_MORVIST_ARCHIVE_ARC_RESTART_H
#define KESPRIT_MORVIST_ARCHIVE_ARC_RESTART_H

#include <cstdint>

#include "kesprit/morvist/archive/arc_archive.h"
#include "kesprit/morvist/archive/arc_log_info.h"
#include "kesprit/morvist/archive/arc_reader.h"

/* The restart page: one 4,096-byte page, chunk 0, page 1, saved as "TP". */
#define ARC_RESTART_PAGE_SIZE 4096
/* The 32-bit word holding the highest volume recorded so far. */
#define ARC_RESTART_HIGHEST 16

/*
** Whether page (ARC_RESTART_PAGE_SIZE bytes) can be used as a restart page:
** page 1 of chunk 0 with size code 0; the free pointer, the slot table and
** every slot's 4-byte record inside the page and consistent with the free
** count; no recorded volume negative; the highest word equal to the
** largest recorded volume (0 without one). 1 when usable, else 0.
*/
int arc_restart_page_check(const uint8_t *page);

/*
** Records a volume result as completed on the restart page; only for the
** tape/file device. 0 when recorded, already there, or not to be recorded
** (no session, a negative result); -1 when the page cannot be read, is
** damaged, is full or cannot be written back (each reported).
*/
int32_t arc_save_state(int32_t volume);

/*
** The volume a restarted tape/file read begins with: one after the highest
** volume recorded; 0 when the page records that the read loop reached the
** end of the archive (nothing is left to read); -1 when there is no usable
** restart page (reported as "Could not find restart page").
*/
int32_t arc_restart_next_volume(void);

/*
** Reloads the descriptor tables from the saved reserve pages ("RS" pages
** with type bit 0x1000, in chunk and page order) and sets the descriptor
** loading flag for the rest of the run. 0, or -1 when none is saved.
*/
int32_t arc_restart_reload_reserve(void);

/*
** A restarted physical restore: the reserve pages (or, failing them, the
** tape control pages) and the saved partition pages again. 0, or -1 when
** neither the reserve nor the tape control pages can be loaded.
*/
int32_t arc_restart_reserve(void);

/* Hands every saved partition page ("PT") to the table extraction again;
** 0, or -1 when none is saved. */
int32_t arc_restart_partitions(void);

/*
** The restart steps of each device kind of a restarted table extraction.
** A failure ends the run through the message log; otherwise 0.
*/
int32_t arc_restart_tape_device(void);
int32_t arc_restart_pipe_device(void);
int32_t arc_restart_sm_device(void);

#endif
