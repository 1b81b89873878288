/*
** The bottom of the table-level restore's SQL layer: its start-up, a pool of
** named connections shared by handles of the same server and database, the
** current pooled connection, transactions committed every span rows, the
** switch to the admin connection and back, and each handle's error record.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_ESQL_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_ESQL_H

#include <cstdint>

#include "kesprit/morvist/tablerestore/mvu_handle.h"

/* Log mode bits of a pooled connection. */
#define MVU_LOG_LOGGED 0x1u
#define MVU_LOG_ANSI 0x2u
/* Connection flag: the work-table statements are prepared for it. */
#define MVU_CONN_PREPARED 0x100u
/* Connection names: "mvu_%05d" in 129 bytes. */
#define MVU_CONN_NAME_SIZE 129
/* Nesting of mvu_switch_to_admin. */
#define MVU_SWITCH_DEPTH 8

typedef struct mvu_conn {
    char *server;
    char *database;
    char *name;               /* MVU_CONN_NAME_SIZE bytes */
    uint32_t logmode;         /* MVU_LOG_LOGGED, MVU_LOG_ANSI; 0 no logging */
    uint32_t intrans;         /* 1 while a transaction is open */
    uint32_t flags;           /* MVU_CONN_PREPARED */
    int32_t rows_since_commit;
    int32_t span;
    uint32_t refcount;
    mvu_handle_t *first;      /* handles on it, linked through ah_next */
    struct mvu_conn *next, *prev;
} mvu_conn_t;

/* Reads MVU_CONPOOL, MVU_NORAW, DB_LOCALE and CLIENT_LOCALE, sets the
** violations option to 1 and gives CLIENT_LOCALE the database locale's
** code set when the two differ: 0. */
int MVU_SQLInit(void);
/* Gives handle a pooled connection (shared, or newly opened and then
** current): 0 / -1 with the handle's error code set. */
int MVU_SQLGetConnection(mvu_handle_t *handle);
/* Makes handle's connection current and opens a transaction on a logged
** database: 0 / -1. */
int MVU_SQLSetConnection(mvu_handle_t *handle);
/* Forgets the current pooled connection (nothing is sent): 0. */
int MVU_SQLClearConnection(void);
/* 1 while a pooled connection is current, else 0. */
int MVU_SQLHasConnection(void);
/* Releases handle's connection, disconnecting it with its last handle; the
** caller has made it current. 0 / -1. */
int MVU_SQLDropConnection(mvu_handle_t *handle);
/* Pooling on (non-zero) or off, only before the first connection: 0 / -1. */
int MVU_SQLSetConnectionPool(int on);
/* Reports and forgets every pooled connection (none is disconnected): 0. */
int MVU_SQLExit(void);
/* BEGIN WORK on handle's (current) connection when it is logged and no
** transaction is open: 0 / -1. */
int MVU_SQLBegin(mvu_handle_t *handle);
/* Commits once the span is reached (or, with force, whenever a transaction
** is open), then opens the next with begin_next; counts the row on a
** database without logging: 0 / -1. A failed COMMIT is rolled back and
** the handles that lost rows get an error. */
int MVU_SQLCommit(mvu_handle_t *handle, int begin_next, int force);
/* ROLLBACK WORK of the open transaction on handle's current connection;
** every handle that lost rows gets an error: 0. */
int MVU_SQLRollback(mvu_handle_t *handle);
/* A forced commit on every pooled connection: 0. */
int MVU_SQLCommitAll(void);
/* Makes the admin connection current when the work tables cannot be
** reached from the current connection, remembering where it was (nested
** up to MVU_SWITCH_DEPTH): 0 / -1. Each call is paired with one
** mvu_switch_back, whatever its result. */
int mvu_switch_to_admin(void);
/* Makes current again what the matching mvu_switch_to_admin left: 0 / -1. */
int mvu_switch_back(void);
/* Records code (-1 for 0) and line on handle and disables its commands. */
void mvu_set_error(mvu_handle_t *handle, int32_t code, int32_t line);
/* -1 with *line set when handle has an error recorded, else 0. */
int mvu_get_error(mvu_handle_t *handle, int32_t *line);

/* The pooling and work-table RAW switches, the current pooled connection
** and the head of the pool (for the work tables and the tests). */
int MVU_SQLPooling(void);
int MVU_SQLWorkTablesRaw(void);
mvu_conn_t *MVU_SQLCurrentConnection(void);
mvu_conn_t *MVU_SQLPool(void);

/* Raises the runtime's program-set fetch-buffer size (the size a statement's
** fetch or put buffer gets when the statement is described, unless a
** larger FET_BUF_SIZE is set) to at least size for the guard's life, and
** sets the old value back at its end; with big above 32,767 the 32-bit
** program-set size too (taken on servers with 32-bit fetch sizes, where it
** wins over the 16-bit one). Used around a PREPARE on the thread that runs
** the restore's statements. */
class MvuFetchBuffer
{
  public:
    explicit MvuFetchBuffer(int16_t size, int32_t big = 0);
    ~MvuFetchBuffer();
    MvuFetchBuffer(const MvuFetchBuffer &) = delete;
    MvuFetchBuffer &operator=(const MvuFetchBuffer &) = delete;

  private:
    int16_t old_ = 0;
    int16_t *cell_ = nullptr;
    int32_t old_big_ = 0;
    bool big_set_ = false;
};

/* Puts the layer's process-wide state back as a process starts with it:
** pooling and RAW on, connection names counted from mvu_00001 again, no
** admin switch remembered (for the tests: a new process). Only while no
** pooled connection exists or is current (after MVU_SQLExit): 0, else -1
** and nothing changes. */
int mvu_esql_reset(void);

#endif
