/*
** PLACEHOLDER until the partition section, the restartable restore and the
** dbspace checks of the archive reader are built. Each call does the least
** the engine session and the chunk free-list walk need: the set-up calls
** succeed without creating anything, no results file is written and no
** extent file receives the free extents of a chunk free-list page.
*/
#include "kesprit/morvist/archive/arc_reader.h"

int32_t arc_partn_init(void) { return 0; }

int32_t arc_restart_init(int) { return 0; }

void arc_results_file(int32_t, const char *) {}

int32_t arc_extent_free_list(const uint8_t *, int32_t) { return 0; }
