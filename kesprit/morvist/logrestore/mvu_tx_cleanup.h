/*
** Clean-up of staged records and work tables: the stager's removal of a
** whole transaction (its control row and its records) and of the part of
** one that lies before or after the archive checkpoint; the driver's check
** that a physical restore left work, the oldest log a restore needs and the
** drop of the name interface with its tables; a wait for a table's
** name-interface row and a connection check of the zeviririv database.
** Statements run on the connection current when called.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_MVU_TX_CLEANUP_H
#define KESPRIT_MORVIST_LOGRESTORE_MVU_TX_CLEANUP_H

#include <cstdint>

/* Removes the control row lc_id and its staged records; with QRVN_LEAVE_LOG
** set at the first call (decided once per process) the control row's state
** gets a leading "D" instead and every row stays: 0 / -1. */
int32_t CleanUp_TX_Records(int32_t lc_id);
/* Removes the records of lc_id before (before 1: flags 0x40000000 up to
** 0x60000000, except row and blob pieces) or after (0: flags below
** 0x20000000, except PBDELETE) the archive checkpoint: 0 / -1. */
int32_t RM_TX_Recs_ACP(int32_t lc_id, int before);
/* Forgets the leave-log decision, so that the next CleanUp_TX_Records
** reads QRVN_LEAVE_LOG again (a new stager run in the same process). */
void mvu_tx_cleanup_reset(void);
int32_t RM_TX_Recs_Before_ACP(int32_t lc_id);
int32_t RM_TX_Recs_After_ACP(int32_t lc_id);

/* 0 when a logical restore has work: mvu_restore exists ("Must run physical
** restore before logical restore." otherwise) and holds a row not in state
** C ("No logical recovery required." otherwise); else -1. */
int32_t CheckLogSetup(void);
/* Drops mvu_lock, the dictionary copies mvu_restore names, mvu_restore and
** the smart-blob work tables; missing ones are not errors: 0, or -1 when a
** step failed (the others still run). */
int32_t mvu_name_cleanup(void);
/* The oldest log id, its unique id and position of the rows of stream in
** state: 0 (all 0 when no row matches), or -1. */
int32_t mvu_name_oldest_log(int32_t stream, char state, int32_t *oldest, int32_t *uid, int32_t *pos);

/* Waits (one-second steps, at most wait_table_tries) until the name table
** holds a row for database:[owner.]table: 0; -2 when the table carries the
** rowid tracking column without such a row (altered before); -1 on a
** failure. The names are bound to markers; the database must pass the
** engine's name rule. */
int32_t wait_table_init(const char *database, const char *owner, const char *table, int owner_given);
/* Tries for wait_table_init (120; tests lower it). */
extern int32_t wait_table_tries;

/* Opens and closes the zeviririv database: 1 when the server flagged it
** (seventh warning 'W'), 0 otherwise; -1 when the locale or the open
** failed (reported; the process goes on). */
int32_t mvu_connect_zeviririv(void);

#endif
