/*
** PLACEHOLDER until the table extraction is built. Its start refuses with an
** error line, so a physical restore ends cleanly with exit code 3 before
** any volume is read; its end extracted nothing (0).
*/
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/tablerestore/mvu_services.h"

int arc_unl_open(void *, struct arc_session *)
{
    msg_write(MSG_ERROR, "The table extraction is not available.");
    return -1;
}

int arc_unl_close(void *) { return 0; }
