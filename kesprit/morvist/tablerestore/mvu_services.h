/*
** What the engine's configuration and saved-page handling call of the
** table-level restore: the DATETIME value of the restore's point in time, and
** the end of a storage space's smart-large-object restore.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_SERVICES_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_SERVICES_H

#include <cstdint>

/* A DATETIME value; its layout belongs to the table-level restore. */
typedef struct mvu_datetime mvu_datetime_t;

/* A new zeroed DATETIME value (release with free()), or null. */
mvu_datetime_t *dt_malloc(void);
/* Converts text into value; 0, or an error number (-2 without a value). */
int dt_cvasc(const char *text, mvu_datetime_t *value);
/* Finishes the smart-large-object restore of the current storage space. */
int mvu_sblob_close(int flags);
/* Frees the master extent list, or only its entries of one storage space. */
void arc_free_master_extlist(int32_t space);

#endif
