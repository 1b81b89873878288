/*
** PLACEHOLDER until the logical-log restore's driver is built. Every run
** asks for the physical restore (so the table extraction's start decides,
** and today refuses), and the logical restore refuses with an error line.
*/
#include "kesprit/morvist/logrestore/arc_log_driver.h"

#include "kesprit/morvist/arc_msg.h"

int32_t arc_log_phys_requested(void) { return 1; }

int32_t arc_log_restore(void)
{
    msg_write(MSG_ERROR, "The logical-log restore is not available.");
    return -1;
}
