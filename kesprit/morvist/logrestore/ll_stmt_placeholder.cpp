/*
** PLACEHOLDER until the row images of replayed records are built. Only the
** logical phase reaches this call (the BYTE/TEXT data of a replayed
** record), and that phase never begins in this tree: it refuses with
** "Logical-log restore statements are not available." (-1) and touches
** nothing it is given.
*/
#include "kesprit/morvist/logrestore/ll_stmt.h"

#include "kesprit/morvist/arc_msg.h"

int arc_get_blob(void *, int32_t, const blob_desc_t *, uint32_t, uint32_t, uint8_t **, int32_t *, int32_t *)
{
    msg_write(MSG_ERROR, "Logical-log restore statements are not available.");
    return -1;
}
