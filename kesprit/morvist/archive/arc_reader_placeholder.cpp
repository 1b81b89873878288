/*
** PLACEHOLDER until the dbspace checks and the storage-manager driver of
** the archive reader are built. Each call does the least the chunk
** free-list walk and the tape driver need: no extent file receives the free
** extents of a chunk free-list page, and the storage-manager open refuses
** with an error. The validation's table checks are not built: they report
** so and fail, which fails a validation that asks for them (morvist does
** not ask yet).
*/
#include "kesprit/morvist/archive/arc_reader.h"

#include "kesprit/morvist/archive/arc_archive.h"

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_device.h"
#include "kesprit/morvist/archive/arc_log_info.h"


int32_t arc_extent_free_list(const uint8_t *, int32_t) { return 0; }

/* The storage-manager driver is not built: its open refuses. */
int32_t arc_belquad_open(void **, uint8_t **)
{
    msg_write(MSG_ERROR | MSG_CONSOLE, "The storage-manager archive device is not available.");
    return -1;
}

int32_t arc_belquad_read(void *, uint8_t *) { return -1; }

int32_t arc_belquad_close(void *) { return 0; }

const char *arc_belquad_object_name(const void *) { return nullptr; }

int32_t arc_check_dbspaces(const char *)
{
    msg_write(MSG_ERROR, "The table checks are not available.");
    return -1;
}

