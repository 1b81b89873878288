/*
** PLACEHOLDER until the smart-large-object restore of the table-level
** restore is built. mvu_sblob_setup_table refuses (-1): a target that maps a
** BLOB or CLOB column fails its set-up with "Unable to setup for smart blob
** column restores [DATABASE:TABLE]", and the other targets load.
** mvu_name_sblob_insert refuses with "Smart large objects cannot be
** restored yet." (-1), so a row holding a smart-blob value fails.
** mvu_name_sblob_init, called by the name interface's set-up, creates
** nothing and answers 0.
*/
#include "kesprit/morvist/tablerestore/mvu_sblob.h"

#include "kesprit/morvist/arc_msg.h"

int mvu_sblob_setup_table(mvu_handle_t *) { return -1; }

int mvu_name_sblob_insert(uint32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t *, mvu_handle_t *)
{
    msg_write(MSG_ERROR, "Smart large objects cannot be restored yet.");
    return -1;
}

int mvu_name_sblob_init(void) { return 0; }
