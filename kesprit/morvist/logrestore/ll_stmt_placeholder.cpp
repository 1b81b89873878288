/*
** PLACEHOLDER until the logical-log restore's statements are built. Only
** the logical phase reaches this call (the table restore's insert path),
** and that phase never begins in this tree: it refuses with "Logical-log
** restore statements are not available." (-1) and touches nothing it is
** given.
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
