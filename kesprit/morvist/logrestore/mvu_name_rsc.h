/*
** The name interface's record of a table's compression-dictionary copy:
** which copy table holds the dictionaries of a partnum, and which row of it
** is the row dictionary, kept in mvu_restore for the logical-log restore
** that follows a table-level restore.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_MVU_NAME_RSC_H
#define KESPRIT_MORVIST_LOGRESTORE_MVU_NAME_RSC_H

#include <cstdint>

/* Records table as the copy table of partnum: 0, or -1 when the statement
** cannot be prepared. A null table records nothing (0). */
int32_t mvu_name_update_dicttabname(int32_t partnum, const char *table);
/* Records the copy table, the row dictionary's rowid and status ('C'
** current) of partnum: 0, or -1 when the statement cannot be prepared. */
int32_t mvu_name_update_rsc(int32_t partnum, char status, const char *table, int32_t rowid);

#endif
