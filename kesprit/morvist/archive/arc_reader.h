/*
** What the restore-point utility and the engine session call of the archive
** reader: the chunk page maps, the partition and restart sections, the
** results file, extent files and the tape control pages.
*/
#ifndef KESPRIT_MORVIST_ARCHIVE_ARC_READER_H
#define KESPRIT_MORVIST_ARCHIVE_ARC_READER_H

#include <cstdint>

struct chunk_desc;
struct arc_session;

/* A run of pages of one chunk. */
typedef struct arc_page_run {
    int32_t first;
    int32_t count;
} arc_page_run_t;

/* Creates or refreshes a chunk's page map; returns at once (0) in
** restore-point mode; negative on failure. */
int32_t arc_chunk_update(const struct chunk_desc *chunk, struct arc_session *session);
/* 0 when every page of the run is marked seen; negative otherwise. */
int32_t arc_test_pages(int32_t chunk, const arc_page_run_t *run, int32_t *len);
/* The chunk-map section (CHUNK_BM in the working directory); 0 or -1. */
int32_t arc_chunk_init(void);
/* Syncs and releases the chunk page maps. */
void arc_chunk_close(void);
/* Marks the partition section as set up; 0. */
int32_t arc_partn_init(void);
/* Writes the empty restart page into SAVE; non-zero on failure. */
int32_t arc_restart_init(int flag);
/* The verification results file of a run from a pipe. */
void arc_results_file(int32_t code, const char *text);
/* Appends a chunk free-list page's free extents to the space's extent file. */
int32_t arc_extent_free_list(const uint8_t *page, int32_t space);
/* Processes the saved tape control pages of every storage space. */
int32_t arc_read_tape_control(void);
/* Processes the saved tape control pages of one storage space: -2 when it
** has none, another negative value on failure, else 0 or more. */
int32_t arc_process_tape_control(int32_t space);

#endif
