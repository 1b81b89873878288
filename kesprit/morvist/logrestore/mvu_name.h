/*
** The name interface as the table-level restore calls it: the process lock
** of the restore, the set-up of the name-interface table, and one row per
** restored partition.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_MVU_NAME_H
#define KESPRIT_MORVIST_LOGRESTORE_MVU_NAME_H

#include <cstdint>

/* Takes the process lock, waiting while another process holds it; *held
** tells whether this process holds it now (0: another process held it and
** set up the name interface). A holder whose process is gone, or a lock
** table left without a holder, is taken over (at most 10 times): 0 / -1. */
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

/* The name-interface table. */
#define MVU_NAME_TABLE "mvu_restore"
/* Column widths of the names (128 characters and the NUL). */
#define MVU_NAME_SIZE 129

/* The number of rows of mvu_restore, or a negative SQL code. An execution
** that meets -710 (the table changed since the prepare) is prepared and run
** again, up to mvu_name_retries times. */
int32_t mvu_name_count(void);
/* How often mvu_name_count retries, and its pause in milliseconds (50 and
** 1000; tests lower them). */
extern int32_t mvu_name_retries;
extern int32_t mvu_name_retry_ms;

/* The pause between two looks at the process lock, and how long a lock
** table without a holder row is waited on before it counts as left behind
** (1000 and 30000 ms; tests lower them). */
extern int32_t mvu_name_lock_poll_ms;
extern int32_t mvu_name_lock_stale_ms;

/* 1 when mvu_restore exists, else 0 (also on an SQL failure). */
int32_t NameTableExists(void);
/* Rows with a blob partnum plus all rows, or -1. */
int32_t mvu_name_ptnum_count(void);
/* Moves the rows of this process (as stager or applier; of stream when it
** is above 0) from state from to state to, in the staging batch with a
** forced commit: 0. */
int32_t mvu_name_set_state(int32_t stream, char from, char to);
/* nt_applier := 0 for the rows of stream (forced batch commit): 0. */
int32_t mvu_name_clear_applier(int32_t stream);
/* Hands stream back untouched: its rows that this process holds as stager
** in state I go back to P with no stager, so a later stager may take it
** (forced batch commit): 0. */
int32_t mvu_name_give_back_stream(int32_t stream);
/* While on, the staged position of a stream is left where it is
** (mvu_name_update_position does nothing): a print run reads the logs as
** a stager does but stages nothing, and the stager after it must start
** where staging stopped. */
void mvu_name_hold_positions(int on);
/* Forgets the last log stream this process took (the next is taken from
** the lowest) and holds no positions (for the tests: a new process). */
void mvu_name_reset(void);
/* Takes the lock (*held 1) unless another process holds it (*held 0): 0,
** or -1 when the statements failed. */
int32_t mvu_name_lock(int32_t *held);
/* Waits while the lock exists and its holder's process lives: 0 / -1. */
int32_t mvu_name_lock_wait(void);
/* Releases the lock as its holder would: 0 / -1. */
int32_t mvu_name_force_unlock(void);

/* Modes of mvu_name_data_cursor. */
#define MVU_NAME_CURSOR_OPEN 0x1
#define MVU_NAME_CURSOR_FETCH 0x2
#define MVU_NAME_CURSOR_CLOSE 0x4
/*
** Reads the rows of mvu_restore in partnum order: OPEN prepares, declares
** and opens the cursor, FETCH reads one row into the outputs given (null
** outputs are skipped; names are at most 128 characters, lower case,
** without blanks around them, in MVU_NAME_SIZE bytes), CLOSE closes and
** frees. For a dictionary status 'U' the rowid output is 0 and the status
** output is left alone. 0; -1 when a step failed (reported); 100 when a
** FETCH finds no further row (the outputs untouched, nothing reported).
*/
int32_t mvu_name_data_cursor(int mode, int32_t *partnum, int32_t *blob_partnum, char *server, char *database,
                             char *owner, char *table, char *rsc_status, char *rsc_table, int32_t *rsc_rowid,
                             int32_t *max_rsize);

#endif
