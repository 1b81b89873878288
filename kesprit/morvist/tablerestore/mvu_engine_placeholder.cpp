/*
** PLACEHOLDER until the table-level restore's engine API is built. Its two
** set-up entries refuse with "The table-restore engine is not available."
** (-1), so the internal compression-dictionary copy cannot be set up; no
** handle is ever created.
*/
#include "kesprit/morvist/tablerestore/mvu_engine.h"

#include "kesprit/morvist/arc_msg.h"

int MVU_Setup_Handles(void)
{
    msg_write(MSG_ERROR, "The table-restore engine is not available.");
    return -1;
}

int MVU_Setup_Restore(int)
{
    msg_write(MSG_ERROR, "The table-restore engine is not available.");
    return -1;
}
