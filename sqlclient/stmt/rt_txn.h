/*
** Transactions and database statements: BEGIN WORK, COMMIT WORK, ROLLBACK
** WORK, the savepoint statements, DATABASE, CLOSE DATABASE and a statement
** text read from a file, with what the runtime keeps in step with the
** server around them (open cursors and insert-cursor rows at the end of a
** transaction, the connection's savepoint list, the statements dropped
** when a database is opened or closed).
**
** Entries return -1 without client state; otherwise the thread's SQLCODE
** (CLOSE DATABASE and the file statement: its sqlcode).
*/
#ifndef TREVASK_SQLCLIENT_STMT_RT_TXN_H
#define TREVASK_SQLCLIENT_STMT_RT_TXN_H

#include <cstdint>

#include "sqlclient/core/rt_thread.h"

/* BEGIN WORK: message 35 when form is nonzero, else 115 (-1830 and -1 on
** servers without capability byte 1 bit 0x8). The plain form is always 35. */
int32_t rt_begin_work(int32_t form);
int32_t rt_begin_work_st(int32_t form, rt_sql_state_t *state);
int32_t rt_begin_work_plain(void);
int32_t rt_begin_work_plain_st(rt_sql_state_t *state);

/* COMMIT WORK (19) after the insert cursors sent their rows and the other
** cursors but hold cursors were closed; ROLLBACK WORK (20) after the rows
** were dropped and the cursors closed. Success frees the savepoints. */
int32_t rt_commit_work(void);
int32_t rt_commit_work_st(rt_sql_state_t *state);
int32_t rt_rollback_work(void);
int32_t rt_rollback_work_st(rt_sql_state_t *state);

/* SAVEPOINT name (137; option 0 replaces a savepoint of the same name),
** ROLLBACK TO SAVEPOINT (139; cursors opened since are closed, -26076 for
** an unknown name), RELEASE SAVEPOINT (138; -26075 for an unknown name),
** and ROLLBACK TO the newest savepoint. -701 in an XA association. */
int32_t rt_savepoint(const char *name, int32_t option);
int32_t rt_savepoint_st(const char *name, int32_t option, rt_sql_state_t *state);
int32_t rt_rollback_to_savepoint(const char *name);
int32_t rt_rollback_to_savepoint_st(const char *name, rt_sql_state_t *state);
int32_t rt_release_savepoint(const char *name);
int32_t rt_release_savepoint_st(const char *name, rt_sql_state_t *state);
int32_t rt_rollback_to_last_savepoint(void);
int32_t rt_rollback_to_last_savepoint_st(rt_sql_state_t *state);

/* DATABASE name with the caller's mode (36): on success every statement of
** the connection is dropped, the warning flags and the stream's data mode
** are taken from the reply and the database-open flag is set. */
int32_t rt_database_open(const char *name, int32_t mode);
/* CLOSE DATABASE (37) after closing every open cursor; every statement is
** dropped and the database-open flag cleared whatever the server said. */
int32_t rt_database_close(void);
int32_t rt_database_close_st(rt_sql_state_t *state);

/* Runs the statement text of the named file (1, 22, 7 and, under the
** release-on-close switch, 11); -461 to -463 for the file's errors. */
int32_t rt_execute_file(const char *filename);
int32_t rt_execute_file_st(const char *filename, rt_sql_state_t *state);

/* The open cursors of the current connection recorded since savepoint
** name lose their insert rows and, but hold cursors, are closed: 0 (also
** without a connection), -26076 for an unknown name, or the failing
** close's SQLCODE. */
int32_t rt_savepoint_cursors_end(const char *name, rt_sql_state_t *state);

/* 0 when length is 0 or less or a NUL byte lies in the first length bytes
** of buffer, else -1; the _st form then records -766 for the thread. */
int32_t rt_str_terminated(const char *buffer, int32_t length);
int32_t rt_str_terminated_st(const char *buffer, int32_t length, rt_thread_block_t *thread);

#endif
