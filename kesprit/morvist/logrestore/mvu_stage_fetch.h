/*
** Single staged records read back from mvu_log_stage: the next or previous
** record of a transaction, the newest record of a row before a log
** position or the oldest after it, the record with a number, the record
** staged at an exact position, and the applier's lookup by link.
**
** Each operation keeps one BYTE locator of its own in static storage; the
** record pointer it hands back points into that locator's buffer, stays
** valid until the next call of the SAME operation, and is never freed by
** the caller. Every operation answers 0 (found, outputs set), 100 (no row;
** outputs zero) or a negative code (outputs zero). All but
** la_get_single_precord make the admin connection current for the call
** and the remembered connection current again before returning.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_MVU_STAGE_FETCH_H
#define KESPRIT_MORVIST_LOGRESTORE_MVU_STAGE_FETCH_H

#include <cstdint>

/* The newest record of row (partnum, rowid) in transaction ls_id strictly
** before (loguniqid, logpos): its bytes, length and ls_cnt. */
int32_t mvu_name_get_records_before(int32_t loguniqid, int32_t logpos, int32_t ls_id, int32_t partnum,
                                    int32_t rowid, uint8_t **record, int32_t *length, int32_t *ls_cnt);
/* The oldest record of that row strictly after the position. */
int32_t mvu_name_get_record_after(int32_t loguniqid, int32_t logpos, int32_t ls_id, int32_t partnum, int32_t rowid,
                                  uint8_t **record, int32_t *length, int32_t *ls_cnt);
/* The record after *ls_cnt in transaction ls_id; *ls_cnt becomes its
** number (unchanged when there is none). */
int32_t mvu_name_get_next_lr(int32_t ls_id, int32_t *ls_cnt, uint8_t **record, int32_t *length);
/* The number of the record after ls_cnt in transaction ls_id (no bytes). */
int32_t mvu_get_next_ls_cnt(int32_t ls_id, int32_t ls_cnt, int32_t *next);
/* The record before *ls_cnt in transaction ls_id with its position;
** *ls_cnt becomes its number (unchanged when there is none). */
int32_t mvu_name_get_prev_lr(int32_t ls_id, int32_t *ls_cnt, int32_t *loguniqid, int32_t *logpos,
                             uint8_t **record, int32_t *length);
/* The record numbered ls_cnt with its position. */
int32_t mvu_name_get_lr(int32_t ls_cnt, int32_t *loguniqid, int32_t *logpos, uint8_t **record, int32_t *length);
/* The record staged at exactly (loguniqid, logpos) of stream, with its
** ls_cnt and ls_flags. */
int32_t mvu_name_get_logpos_lr(int32_t stream, int32_t loguniqid, int32_t logpos, int32_t *ls_cnt,
                               int32_t *ls_flags, uint8_t **record, int32_t *length);
/* The applier's lookup: the oldest record of transaction ls_id with that
** partnum and ls_link strictly after the position. Makes the admin
** connection current and leaves it so; prepares its statement when the
** applier's set-up has not (and again when the server lost it). */
int32_t la_get_single_precord(int32_t loguniqid, int32_t logpos, int32_t ls_id, int32_t partnum, int32_t link,
                              uint8_t **record, int32_t *length);

/* Calls made of each operation so far (its debug lines count them). */
int32_t mvu_stage_fetch_calls(const char *statement);

#endif
