/*
** PLACEHOLDER until the logical-log restore's statements are built. Only
** the logical phase reaches these two calls (the table restore's insert
** path and the BYTE/TEXT data of a replayed record), and that phase never
** begins in this tree: both refuse with "Logical-log restore statements
** are not available." (-1) and touch nothing they are given.
*/
#include "kesprit/morvist/logrestore/ll_stmt.h"

#include "kesprit/morvist/arc_msg.h"

namespace
{

int refuse(void)
{
    msg_write(MSG_ERROR, "Logical-log restore statements are not available.");
    return -1;
}

} // namespace

int MVU_LL_OpenInsert(struct mvu_handle *) { return refuse(); }

int arc_get_blob(void *, int32_t, const blob_desc_t *, uint32_t, uint32_t, uint8_t **, int32_t *, int32_t *)
{
    return refuse();
}
