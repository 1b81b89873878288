/*
** PLACEHOLDER until the archive reader is built. Each call does the least
** its callers in the engine session and the saved-page handling need: no
** chunk page maps, partition or restart section, results file, extent file
** or tape control processing exists yet. The set-up calls succeed without
** creating anything, arc_chunk_update writes its debug line and returns 0,
** arc_test_pages answers "chunk not open" (-2), and the tape control calls
** process nothing and return 0.
*/
#include "kesprit/morvist/archive/arc_reader.h"

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"

int32_t arc_chunk_update(const struct chunk_desc *chunk, struct arc_session *)
{
    MSGW(DBG_MEDIUM | DBG_CHUNK, "Enter arc_chunk_update(chunknumber = %d)",
         chunk ? (int)chunk->chknum : 0);
    return 0;
}

int32_t arc_test_pages(int32_t, const arc_page_run_t *, int32_t *) { return -2; }

int32_t arc_chunk_init(void) { return 0; }

void arc_chunk_close(void) {}

int32_t arc_partn_init(void) { return 0; }

int32_t arc_restart_init(int) { return 0; }

void arc_results_file(int32_t, const char *) {}

int32_t arc_extent_free_list(const uint8_t *, int32_t) { return 0; }

int32_t arc_read_tape_control(void) { return 0; }

int32_t arc_process_tape_control(int32_t) { return 0; }
