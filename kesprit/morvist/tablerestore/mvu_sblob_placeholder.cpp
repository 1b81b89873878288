/*
** PLACEHOLDER until the smart-large-object restore of the table-level
** restore is built. mvu_sblob_setup_table refuses (-1): a target that maps a
** BLOB or CLOB column fails its set-up with "Unable to setup for smart blob
** column restores [DATABASE:TABLE]", and the other targets load.
*/
#include "kesprit/morvist/tablerestore/mvu_sblob.h"

int mvu_sblob_setup_table(mvu_handle_t *) { return -1; }
