/*
** The recovery state of one target table of the logical-log restore: its
** recovery connection, its prepared statements and the buffers of the
** update read-back. The state is created by the applier's table open and
** filled by the per-table recovery statements' set-up.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_LL_TABLE_H
#define KESPRIT_MORVIST_LOGRESTORE_LL_TABLE_H

#include <cstdint>

struct ll_table_t;

/* The before image of the BYTE/TEXT value at column (an entry of the
** table's update select, counted from 0) of the row last read back:
** copied into buffer (size bytes of room), *length its bytes. 0; 100 when
** the value is NULL; -1 on failure (index out of range, buffer too small). */
int mvu_get_blob_before_image(struct ll_table_t *table, int32_t column, uint8_t *buffer, int32_t *length,
                              int32_t size);

#endif
