/*
** PLACEHOLDER until the external output files are built. MVU_ExternalOpen
** refuses with "External output files are not available." (-1), so a
** command with an external target is disabled at set-up; writing a record
** and closing refuse (-1).
*/
#include "kesprit/morvist/tablerestore/mvu_external.h"

#include "kesprit/morvist/arc_msg.h"

int MVU_ExternalOpen(mvu_handle_t *, mvu_command_t *)
{
    msg_write(MSG_ERROR, "External output files are not available.");
    return -1;
}

int mvu_external_write(mvu_handle_t *, mvu_tuple_t *) { return -1; }

int MVU_ExternalClose(mvu_handle_t *) { return -1; }
