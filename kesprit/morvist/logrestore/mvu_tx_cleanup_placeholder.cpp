/*
** PLACEHOLDER until the clean-up of staged records is built: nothing is
** removed (0), and a debug line says what would have been.
*/
#include "kesprit/morvist/logrestore/mvu_tx_cleanup.h"

#include "kesprit/morvist/arc_msg.h"

int32_t CleanUp_TX_Records(int32_t lc_id)
{
    msg_write(DBG_STAGER | DBG_LOW, "CleanUp_TX_Records(lc_id = %d): nothing removed", (int)lc_id);
    return 0;
}

int32_t RM_TX_Recs_ACP(int32_t lc_id, int before)
{
    msg_write(DBG_STAGER | DBG_LOW, "RM_TX_Recs_ACP(%s, id = %d): nothing removed", before ? "Before" : "After",
              (int)lc_id);
    return 0;
}
