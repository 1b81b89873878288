/*
** PLACEHOLDER until the smart-large-object restore of the table-level
** restore is built. mvu_sblob_setup_table refuses (-1): a target that maps a
** BLOB or CLOB column fails its set-up with "Unable to setup for smart blob
** column restores [DATABASE:TABLE]", and the other targets load.
** mvu_name_sblob_insert refuses with "Smart large objects cannot be
** restored yet." (-1), so a row holding a smart-blob value fails.
** mvu_name_sblob_init, called by the name interface's set-up, creates
** nothing and answers 0. mvu_sblob_close (the end of a space's smart-blob
** restore) and mvu_sblob_free_info (a handle's close) have nothing to
** flush or free (0); MVU_Sblob_Next takes no page of a smart-blob space
** (0).
*/
#include "kesprit/morvist/tablerestore/mvu_sblob.h"

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/tablerestore/mvu_services.h"

int mvu_sblob_setup_table(mvu_handle_t *) { return -1; }

int mvu_name_sblob_insert(uint32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t *, mvu_handle_t *)
{
    msg_write(MSG_ERROR, "Smart large objects cannot be restored yet.");
    return -1;
}

int mvu_name_sblob_init(void) { return 0; }

int mvu_sblob_close(int) { return 0; }

int mvu_sblob_free_info(mvu_handle_t *) { return 0; }

int MVU_Sblob_Next(uint32_t, uint32_t, uint32_t, uint8_t *) { return 0; }

/* The shared context and the entries the archive's page scan calls: no
** context, nothing set up, no extent, no object written. */
mvu_sblob_state_t *mvu_sblob_state(void) { return nullptr; }
int mvu_sblob_setup(void) { return -1; }
int sb_extent_cursor(int32_t, int32_t, mvu_sblob_extent_row_t *) { return -1; }
int mvu_sblob_ext_insert(int32_t, int32_t, int32_t, const qrv_int8_t *, const qrv_int8_t *, int32_t, int32_t, int32_t,
                         const qrv_int8_t *, int32_t)
{
    return -1;
}
int sb_insert_sblob(const uint8_t *, int64_t, int64_t, int32_t) { return -1; }
