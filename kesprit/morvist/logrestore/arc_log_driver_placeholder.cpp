/*
** PLACEHOLDER until the logical-log restore's driver is built. The log
** mode word is real (its bits and the engine's logical-restore flag follow
** the driver's rules, so the table restore's restore mode and the physical
** phase's start read it as they will), but the logical phase never begins
** and the logical restore refuses with an error line.
*/
#include "kesprit/morvist/logrestore/arc_log_driver.h"

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"

namespace
{

/* The log mode word: 0 until a mode is set. */
uint32_t g_log_mode = 0;

} // namespace

void arc_log_set_default_mode(void)
{
    arc_flags |= ARC_F_LOGICAL;
    g_log_mode = ARC_LOG_RESTORE;
}

void arc_log_set_mode(uint32_t bits)
{
    if (bits & 0x4u)
        arc_flags &= ~ARC_F_LOGICAL;
    else
        arc_flags |= ARC_F_LOGICAL;
    g_log_mode = bits;
}

uint32_t arc_log_test_mode(uint32_t mask) { return g_log_mode & mask; }

int32_t arc_log_is_logical_phase(void) { return (g_log_mode & ARC_LOG_LOGICAL_PHASE) != 0 ? 1 : 0; }

int32_t arc_log_phys_requested(void)
{
    if (arc_flags & ARC_F_LOGICAL) return (int32_t)(g_log_mode & ARC_LOG_PHYS);
    return 1;
}

int32_t arc_log_restore(void)
{
    msg_write(MSG_ERROR, "The logical-log restore is not available.");
    return -1;
}

int arc_log_stager_ended(int32_t *) { return 0; }
