/*
** PLACEHOLDER until the restartable restore's reloads are built. The write-back
** of a find run needs the chunk descriptors of the archive it copies from,
** so the reserve reload does the least that needs: it takes the saved base
** reserve pages 0 to 11 of chunk 1 into the descriptor tables (continuation
** pages are not reloaded). A restarted physical restore is refused.
*/
#include <cstdlib>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_archive.h"
#include "kesprit/morvist/archive/arc_chunk.h"

int32_t arc_restart_reload_reserve(void)
{
    int32_t saved = arc_page_size;
    arc_page_size = ARC_RSV_SIZE;
    arc_reserve_state_reset();
    int32_t found = 0;
    int32_t rc = 0;
    for (int32_t p = 0; p <= 11 && rc == 0; p++) {
        char path[512];
        snprintf(path, sizeof path, "%s/%s/RS.1_%d", arc_config.work_dir, ARC_SAVE_DIR, (int)p);
        if (arc_access(path) != 0) continue;
        uint8_t *page = arc_read_saved_page("RS", 1, p);
        if (page == nullptr) continue;
        found++;
        if (arc_reserve_page(page, ARC_RSV_SIZE) != 0) rc = -1;
        free(page);
    }
    arc_page_size = saved;
    if (found == 0) {
        msg_write(MSG_STATUS, "Could not find the reserve page.");
        return -1;
    }
    arc_desc_loading |= 1u;
    return rc;
}

int32_t arc_restart_reserve(void)
{
    msg_write(MSG_STATUS, "Restart of previous extraction");
    msg_write(MSG_ERROR, "Failed to read the reserve pages");
    return -1;
}
