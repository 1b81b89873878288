/*
** PLACEHOLDER until the smart-large-object restore of the table-level
** restore is built. mvu_sblob_setup_table refuses (-1): a target that maps a
** BLOB or CLOB column fails its set-up with "Unable to setup for smart blob
** column restores [DATABASE:TABLE]", and the other targets load.
** mvu_name_sblob_init, called by the name interface's set-up, creates
** nothing and answers 0.
*/
#include "kesprit/morvist/tablerestore/mvu_sblob.h"

int mvu_sblob_setup_table(mvu_handle_t *) { return -1; }

int mvu_name_sblob_init(void) { return 0; }
