/*
** Placeholder for the release of collection and row variables until the
** collection statements are built: rt_coll_free only resets a descriptor
** that this process allocated (no server-side handle is released), frees
** its block and clears the caller's pointer. A system descriptor area's
** value buffer of a collection type is such a block.
*/
#include <cstdlib>

#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/core/rt_thread.h"

int32_t rt_coll_free(coll_desc_t **desc, rt_sql_state_t *state)
{
    (void)state;
    if (desc == nullptr || *desc == nullptr) return 0;
    int32_t rc = coll_desc_reset(*desc);
    if (rc != 0) return rc; /* still attached: the block stays */
    free(*desc);
    *desc = nullptr;
    return 0;
}
