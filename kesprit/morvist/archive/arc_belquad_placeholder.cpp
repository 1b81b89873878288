/*
** PLACEHOLDER until the storage-manager archive device is built. Its open
** refuses with an error line, so a run with -b ends cleanly; read and close
** do nothing, and no object has a name.
*/
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_device.h"

int32_t arc_belquad_open(void **, uint8_t **)
{
    msg_write(MSG_ERROR | MSG_CONSOLE, "The storage-manager archive device is not available.");
    return -1;
}

int32_t arc_belquad_read(void *, uint8_t *) { return -1; }

int32_t arc_belquad_close(void *) { return 0; }

const char *arc_belquad_object_name(const void *) { return nullptr; }
