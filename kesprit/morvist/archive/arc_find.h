/*
** The find file (the pages a run should copy out of an archive) and the
** results file a run from a pipe leaves for the program that started it.
*/
#ifndef KESPRIT_MORVIST_ARCHIVE_ARC_FIND_H
#define KESPRIT_MORVIST_ARCHIVE_ARC_FIND_H

#include <cstdint>

/* One run of pages of the find file; 272 bytes. */
typedef struct arc_find_extent {
    int32_t chunk;
    int32_t first;
    int32_t count;
    char name[260];
} arc_find_extent_t;

/* Extents arc_find_file_read returned last. */
extern int32_t arc_find_count;

/*
** Reads the find file (MV_FIND_FILE): one line "chunk first count" per run,
** numbers in decimal, 0x hexadecimal or 0 octal; chunk 1 to 32,766, first
** page 0 or more, a positive count, the run ending below 2^31. A new array
** (free() it) with its length in arc_find_count, or null after the error
** ("Unable to open find file", "Configuration file format error", or an
** allocation failure).
*/
arc_find_extent_t *arc_find_file_read(void);

/*
** 1 when the page lies in one of the count extents, else 0. Sets the current
** page size from the page's size code first. The last extent hit is tried
** first, as the pages of a run come one after another.
*/
int32_t arc_find_extent_match(const uint8_t *page, const arc_find_extent_t *extents, int32_t count);

/* Appends "chunk page 1" to the find file; 0, or -1 after the error. */
int32_t arc_find_file_add(int32_t chunk, int32_t page);

#endif
