/*
** The stager's batch on the work-database connection: one BEGIN WORK opened
** on demand and committed every 100 unforced operations, or at once when a
** commit is forced (after each control-row update, compensation step and
** name-interface state change).
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_MVU_STAGE_H
#define KESPRIT_MORVIST_LOGRESTORE_MVU_STAGE_H

#include <cstdint>

/* Operations between two unforced commits. */
#define MVU_STAGE_BATCH 100

/* BEGIN WORK on the admin connection unless the batch has one open: 0, or
** -1 (reported under "BEGIN WORK"). */
int32_t mvu_stage_begin_work(void);
/* One operation of the batch: commits when forced or when the countdown
** runs out, and only while a BEGIN WORK is open. 0, or -1 when the commit
** failed (the batch counts as closed either way). */
int32_t do_commit(int force);
/* 1 while the batch has a BEGIN WORK open. */
int32_t mvu_stage_in_work(void);
/* Forgets the batch (the connection was reset). */
void mvu_stage_batch_reset(void);

#endif
