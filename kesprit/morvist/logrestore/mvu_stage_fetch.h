/*
** Reads of single staged records from mvu_log_stage that the compensation
** step of the stager needs: the record staged at a position, and the
** number of the next record of a transaction.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_MVU_STAGE_FETCH_H
#define KESPRIT_MORVIST_LOGRESTORE_MVU_STAGE_FETCH_H

#include <cstdint>

/* The record staged at exactly (loguniqid, logpos) of stream: 0 with the
** outputs set, 100 when none, negative on failure. *record is owned by the
** caller (free()). */
int32_t mvu_name_get_logpos_lr(int32_t stream, int32_t loguniqid, int32_t logpos, int32_t *ls_cnt,
                               int32_t *ls_flags, uint8_t **record, int32_t *length);
/* The number of the record after ls_cnt in transaction ls_id: 0 with *next
** set, 100 when none, negative on failure. */
int32_t mvu_get_next_ls_cnt(int32_t ls_id, int32_t ls_cnt, int32_t *next);

#endif
