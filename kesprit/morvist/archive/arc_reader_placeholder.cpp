/*
** PLACEHOLDER until the restartable restore of the archive reader is built.
** Each call does the least the engine session and the tape driver need:
** the set-up succeeds without creating anything, there is no restart page
** (no volume completed), no volume is recorded as completed, and a
** restarted validation is refused.
*/
#include "kesprit/morvist/archive/arc_reader.h"

#include "kesprit/morvist/archive/arc_archive.h"

#include "kesprit/morvist/arc_msg.h"

int32_t arc_restart_init(int) { return 0; }

/* No restart page is kept yet: no volume was completed. */
int32_t arc_restart_tapes(int) { return -1; }

int32_t arc_restart_checkpoint(int32_t) { return 0; }

int32_t arc_restart_validate(void)
{
    msg_write(MSG_ERROR | MSG_END_RUN, "Unable to restart");
    return 0;
}
