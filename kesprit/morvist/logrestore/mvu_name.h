/*
** The name interface as the table-level restore calls it: the process lock
** of the restore, the set-up of the name-interface table, and one row per
** restored partition.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_MVU_NAME_H
#define KESPRIT_MORVIST_LOGRESTORE_MVU_NAME_H

#include <cstdint>

/* Takes the process lock, waiting while another process holds it; *held
** tells whether this process holds it now: 0 / -1. */
int32_t mvu_name_lock_or_wait(int32_t *held);
/* Creates the name interface unless it exists; *existed tells whether
** mvu_restore was there already: 0 / -1. */
int32_t mvu_name_setup(int32_t *existed);
/* Releases the process lock when held is not 0: 0 / -1. */
int32_t mvu_name_unlock(int32_t held);
/* Records one restored partition: 0, -239 when the partnum is there
** already, or -1. */
int32_t mvu_name_save(int32_t partnum, int32_t blob_partnum, const char *server, const char *database,
                      const char *owner, const char *table, const char *target_server, const char *target_database,
                      const char *target_owner, const char *target_table, int32_t oldest_log, int32_t log_stream,
                      int32_t log_uid, int32_t log_pos, int32_t level, int32_t max_row_size);

#endif
