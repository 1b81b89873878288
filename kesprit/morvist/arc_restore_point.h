/*
** The restore-point procedure: reads the restore point's saved reserve
** pages into the descriptor tables, writes zero pages over the physical and
** logical logs, and writes every saved page back into its chunk and the
** chunk's mirror; with -c it removes the restore point's files instead.
*/
#ifndef KESPRIT_MORVIST_ARC_RESTORE_POINT_H
#define KESPRIT_MORVIST_ARC_RESTORE_POINT_H

#include <cstdint>

#include "kesprit/morvist/arc_reserve.h"

/* The restore point's files: reserve pages of chunk 1 and one before-image
** file per chunk ("chunk" with the chunk number as extension). */
#define RP_RESERVED_PAGES "reserved_pages"
#define RP_CHUNK_FILE "chunk"

/* One I/O run: 512 KB, in buffers that start on a 4,096-byte boundary. */
#define RP_RUN_BYTES 0x80000
#define RP_BUFFER_ALLOC (RP_RUN_BYTES + 4096)
#define RP_RESERVE_PAGE 4096

/* Storage-space flags that keep the procedure off a space's chunks. */
#define RP_DBS_SKIP_FLAGS 0x302000

/*
** The whole procedure on the restore-point directory of the configuration:
** reserve pages, the check before the first write, log clearing, page
** restore. 0 on success or when the operator declines; -1 after a failed or
** refused step (its failure line printed), or when no restore-point
** directory is configured (the refused configuration value printed).
*/
int Restore_Point(void);

/* Reads dir's reserve-page file into the descriptor tables: 0, or -1 (the
** reason in the message log). */
int Process_Reserve_Pages(const char *dir);

/*
** Before the first write: opens (and closes) every file the procedure will
** open later, the way it will open it: the before-image file of every chunk
** it restores for reading, each copy of those chunks and of the logs' chunks
** for writing; and checks that every log lies inside its chunk and every
** restored chunk has a usable page size. 0, or -1 after one line per
** problem (file and error) on standard output and in the message log.
*/
int Check_Restore_Files(const char *dir);

/* Writes zero pages over the physical log and every logical log: 0; -1
** when a log's chunk cannot be opened or a log lies outside its chunk (the
** procedure stops); -2 when every log was cleared but a copy of one was not
** written whole (reported on standard output with its file and error). */
int Clear_Recovery_logs(void);

/* Writes count 4 KB units of zeros (at most 512 KB) from unit first_page on
** into chunk's open copies from buf; a copy that fails keeps its error for
** the report. 0, or -1 when no open copy took them. */
int Write_Zero_Pages(uint8_t *buf, int32_t chunk, int32_t first_page, int32_t count);

/* Writes every before-image file of dir back into its chunk pair (with -c,
** deletes the files): 0, or -1 when it stopped early, a page was not
** restored or was rejected, a before-image file could not be read, or a
** copy of a chunk was not written whole (reported on standard output with
** its file and error) or did not reach stable storage. */
int Restore_Pages(const char *dir);

/* Writes the npages pages of buf (current page size each), then reads *io
** bytes into next and leaves the count read (or -1) in *io. -1 when a page
** failed or the read failed. */
int Restore_Buffer_Pages(chunk_desc_t *chunk, chunk_desc_t *mirror, uint8_t *buf, int32_t npages,
                         uint8_t *next, int32_t *io, int32_t *restored, int32_t *not_restored);

/* One page into the open chunk pair: 0 when restored; -1 when rejected (a
** page of another chunk; no counter changes), out of the chunk (counted as
** not restored) or written to no open copy (not restored). */
int Write_Restore_Page(chunk_desc_t *chunk, chunk_desc_t *mirror, uint8_t *page, int32_t *restored,
                       int32_t *not_restored);

/* Opens chunk and mirror (either may be null) for reading and writing and
** makes their chunk the current one: 0, or -1 when neither opens. */
int Open_Chunk_Pair(chunk_desc_t *chunk, chunk_desc_t *mirror);

/* Closes the chunk, mirror and before-image handles; no current chunk. */
void Close_Restore_Files(void);

/* Checks count pages (current page size apart) of chunk: a page that does
** not lie wholly inside the chunk (page numbers and the chunk's size count
** 4 KB units) is reported as a BAD PAGE. For a server
** page-format version of 12 or lower the good pages get the older header.
** 0, or -1 when a page was bad. */
int Check_Restore_Pages(uint8_t *pages, int32_t chunk, int32_t count);

/* Gives count pages of chunk, numbered from first_page, the page header of
** format version 12 and lower. */
void Convert_Page_Header(uint8_t *pages, int32_t chunk, int32_t first_page, int32_t count);

/* Clears the flags, id and last field of every log-file entry of a reserve
** page of chunk 1 (pages 2 and 3) but the one of the kept log id. */
void Convert_Reserve_Slots(uint8_t *page);

/* The current chunk (the open pair's), -1 when none. */
int32_t rp_current_chunk(void);

#endif
