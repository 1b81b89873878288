/*
** PLACEHOLDER until the target row read-back is built: no blob before
** image can be had (-1, "Blob before images are not available.").
*/
#include "kesprit/morvist/logrestore/ll_table.h"

#include "kesprit/morvist/arc_msg.h"

int mvu_get_blob_before_image(struct ll_table_t *, int32_t, uint8_t *, int32_t *length, int32_t)
{
    msg_write(MSG_ERROR, "Blob before images are not available.");
    if (length != nullptr) *length = 0;
    return -1;
}
