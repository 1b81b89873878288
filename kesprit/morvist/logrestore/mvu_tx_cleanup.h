/*
** The stager's removal of staged rows: a whole transaction (its control
** row and its records) and the part of one that lies before or after the
** archive checkpoint.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_MVU_TX_CLEANUP_H
#define KESPRIT_MORVIST_LOGRESTORE_MVU_TX_CLEANUP_H

#include <cstdint>

/* Removes the control row lc_id and its staged records: 0 / -1. */
int32_t CleanUp_TX_Records(int32_t lc_id);
/* Removes the records of lc_id before (before 1) or after (0) the archive
** checkpoint: 0 / -1. */
int32_t RM_TX_Recs_ACP(int32_t lc_id, int before);

#endif
