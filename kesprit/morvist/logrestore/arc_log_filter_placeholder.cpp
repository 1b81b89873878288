/*
** PLACEHOLDER until the record filter of the logical-log restore is built:
** every record is handed on (0) and the ref's partnum, rowid and link are
** left as the reader filled them (zero). The log dump never consults the
** filter; a restore's PRINT and STAGE modes do.
*/
#include "kesprit/morvist/logrestore/arc_log_read.h"

int32_t partn_dropped(log_record_ref_t *) { return 0; }
