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

/* Creates or refreshes a chunk's page map; returns at once (0) in
** restore-point mode; negative on failure. */
int32_t arc_chunk_update(const struct chunk_desc *chunk, struct arc_session *session);
/*
** Tests a run of pages of a chunk against its page map. page: in, the first
** page; out, where the test stopped. len: in, the pages to test (null: one);
** out, the pages left after the one that failed. 0 when every page is marked
** seen; -1 invalid chunk, -2 chunk not open, -4 chunk not available or a page
** beyond its end, -5 a page not marked.
*/
int32_t arc_test_pages(int32_t chunk, int32_t *page, int32_t *len);
/* The chunk-map section (CHUNK_BM in the working directory); 0 or -1. */
int32_t arc_chunk_init(void);
/* Releases every chunk page map record (without writing them) and the
** session record itself. */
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
/* Processes the saved tape control pages of the n storage spaces listed
** (numbers outside 1 to 2,047 are passed over); no other space is looked
** for. 0, or the OR of the failures. */
int32_t arc_read_tape_control_of(const int32_t *spaces, int32_t n);
/* Processes the saved tape control pages of one storage space: -2 when it
** has none, another negative value on failure, else 0 or more. */
int32_t arc_process_tape_control(int32_t space);
/* The 16 archive recovery bytes (log id, log position, ...) of the last
** storage space whose tape control pages were loaded. */
extern uint8_t arc_tcp_recovery[16];

#endif
