/*
** The stager of the logical-log restore: the work tables mvu_control (one
** row per transaction) and mvu_log_stage (one row per log record), the
** executor that stages the records the filter hands on, the ends of
** transactions with their compensation records and checkpoint-spanning
** rows, and the batch on the work-database connection: one BEGIN WORK
** opened on demand and committed every 100 unforced operations, or at once
** when a commit is forced (after each control-row update, compensation step
** and name-interface state change).
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_MVU_STAGE_H
#define KESPRIT_MORVIST_LOGRESTORE_MVU_STAGE_H

#include <cstdint>

#include "kesprit/morvist/logrestore/arc_log_read.h"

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

/* The insert cursor (a hold cursor on lg_insert_stmt) that stages the
** records: opened by the first record staged, it may hold rows until it is
** flushed, so the stager flushes it before it commits and before any
** statement that reads, updates or deletes staged rows. */
#define MVU_RECORD_CURSOR "lg_insert_cur"
/* Sends the rows the record cursor holds: 0, or -1 (reported) when they
** could not be sent. */
int32_t mvu_stage_flush_records(void);
/* Sends what the record cursor holds and closes it (nothing when it is not
** open): 0 / -1 (reported). */
int32_t mvu_stage_close_records(void);

/* The work tables. */
#define MVU_CONTROL_TABLE "mvu_control"
#define MVU_STAGE_TABLE "mvu_log_stage"

/* ls_flags bits staging adds to the record's lh_flags. */
#define LS_F_BEFORE_ACP 0x40000000
#define LS_F_COMPENSATED 0x20000000
#define LS_F_SPAN_LOW 0x10000000
#define LS_F_SPANNING 0x30000000

/* Creates the work tables and their indexes (a table or index already
** there is tolerated) and updates their statistics: the OR of the results,
** 0 when all went through. */
int32_t mvu_stage_setup(void);
/* Makes the work-database connection current and prepares the staging
** statements: 0, or -1 when one failed (reported). */
int32_t mvu_stage_prepare(void);
/* Drops both work tables (a missing one tolerated): 0 / -1. */
int32_t mvu_stage_drop_tables(void);
/* Ends staging: rolls back the transactions still open, and when
** complete is 1 (the logs were read to their end or to the point in time
** without a failure) moves this stager's mvu_restore rows of the stream
** from "I" to "S" and removes the stream's finished mark; commits: 0 / -1.
** With complete 0 the stream stays in "I": a later stager takes it over. */
int32_t mvu_stage_close(int complete = 1);

/* The STAGE executor of the log scan: 0 go on, 1 the point in time is
** reached (the stream's stop log is set). */
int32_t arc_log_stage_record(log_record_ref_t *ref);

/* Per-record operations; positions are (log id, log position). */
int32_t mvu_stage_begin(uint32_t xid, int32_t stream, uint32_t logid, uint32_t pos);
/* Ends a transaction ("C" / "R" into its control row, "E" when one of its
** records failed to stage): 0, or -1 for a transaction that is not open
** past the minimum archive checkpoint. */
int32_t mvu_stage_commit(uint32_t xid, int32_t stream, uint32_t logid, uint32_t pos);
int32_t mvu_stage_rollback(uint32_t xid, int32_t stream, uint32_t logid, uint32_t pos);
/* Stages one record (length bytes of record) under the transaction's
** control row: 0 (a failure is reported and remembered by the entry). */
int32_t mvu_stage_insert_record(uint32_t xid, int32_t stream, uint32_t logid, uint32_t pos, int32_t lh_flags,
                                int32_t type, int32_t partnum, int32_t rowid, int32_t link, const uint8_t *record,
                                int32_t length);
/* Writes the end of a transaction into its control row (nothing when no
** record was staged since the row was written): 0. */
int32_t mvu_stage_update_control(const char *state, uint32_t xid, int32_t stream, uint32_t logid, uint32_t pos);
/* Rolls back every transaction whose control row is written: 0, -1 without
** a record filter. */
int32_t mvu_stage_close_open_tx(void);
/* mvu_stage_close_open_tx, then empties the transaction array: 0 / -1. */
int32_t mvu_stage_reset_xids(void);
/* Inserts one control row (lc_id id, state, lc_start_loguid value, lc_xid
** -1, the rest 0) with a forced commit: 0. */
int32_t mvu_stage_put_value(int32_t id, const char *state, int32_t value);

/* The stream's finished mark (one control row, lc_xid -1, state "M"):
** the end of the last transaction whose end its stager committed, written
** with that end: 0 / -1 (reported). */
int32_t mvu_stage_write_mark(int32_t stream, uint32_t logid, uint32_t pos);
/* A stream was taken: reads its finished mark, so that the transactions
** ended up to it are not staged again. 0 / -1 (reported). */
int32_t mvu_stage_take_stream(int32_t stream);
/* Removes the records and control rows of the stream's transactions that
** were not ended ("B"): 0 / -1 (reported). */
int32_t mvu_stage_forget_unfinished(int32_t stream);
/* 1 when a transaction ending at (logid, pos) was ended by an earlier
** stager of the stream (at or before its finished mark), else 0. */
int32_t mvu_stage_finished_before(uint32_t logid, uint32_t pos);
/* Removes what this run staged of a transaction that an earlier stager
** already staged whole (its records and control row): 0 / -1. */
int32_t mvu_stage_forget_tx(int32_t lc_id);
/* The transactions in state E (not staged whole, or not applied): their
** count, or -1 (reported). */
int32_t mvu_stage_count_failed(void);
/* Removes the stream's finished mark (its staging is complete): 0 / -1. */
int32_t mvu_stage_drop_mark(int32_t stream);

/* The control row of xid: its lc_id, writing the entry (start (-1, -1)
** when none was begun) and the row first when needed; negative when the
** xid has no entry (out of range) or the row could not be written. */
int32_t mvu_xid_control_id(uint32_t xid);
/* Inserts xid's control row ("B"): 0 / -1. */
int32_t mvu_xid_write_control(uint32_t xid);

/* Compensation records and rows spanning the archive checkpoint, resolved
** when a transaction ends (commit 1, rollback 0): 0 / -1. */
int32_t mvu_stage_clr_compress(uint32_t xid, int commit);
int32_t mvu_stage_clr_commit(int32_t ls_cnt, int32_t lc_id, int32_t partnum, int32_t stream, int32_t clr_logid,
                             int32_t clr_pos, int32_t undo_logid, int32_t undo_pos);
int32_t mvu_stage_clr_rollback(int32_t ls_cnt, int32_t lc_id, int32_t partnum, int32_t stream, int32_t clr_logid,
                               int32_t clr_pos, int32_t undo_logid, int32_t undo_pos);
int32_t mvu_stage_clr_delete(int32_t ls_cnt, int32_t lc_id, int32_t stream, int32_t clr_logid, int32_t clr_pos,
                             int32_t undo_logid, int32_t undo_pos);
int32_t mvu_stage_clr_del_hm(int32_t ls_cnt, int32_t lc_id, int32_t stream, int32_t clr_logid, int32_t clr_pos,
                             int32_t undo_logid, int32_t undo_pos);
int32_t stage_clr_update(int32_t ls_cnt, int32_t lc_id, int32_t stream, int32_t clr_logid, int32_t clr_pos,
                         int32_t undo_logid, int32_t undo_pos);
int32_t Reset_Spanning_Rows(int32_t lc_id, int commit);
int32_t Reset_Spanning_Rows_Dbspace(int32_t space, int32_t lc_id);
int32_t Reset_Spanning_Rows_Dbspace_rb(int32_t space, int32_t lc_id);

/* The pause between two tries of a control-row update (1000 ms; tests
** lower it). */
extern int32_t mvu_stage_retry_ms;

#endif
