/*
** The restore engine's work-database connection and its SQL error lines:
** the admin connection to dizazevo (a recovery-connection slot), the prefix
** that names work tables from other connections, BEGIN/COMMIT/ROLLBACK on
** it, dropping every connection, and mvu_sql_check_error, through which
** every statement of the table-level and logical-log restores reports.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_MVU_LOG_STAGE_H
#define KESPRIT_MORVIST_LOGRESTORE_MVU_LOG_STAGE_H

#include <cstddef>
#include <cstdint>

/* The buffer of a catalogue text, and of the error line built from it. */
#define MVU_SQLERR_TEXT_SIZE 1024
#define MVU_SQLERR_LINE_SIZE 1040

/* 0 when sqlca.sqlcode is 0 or positive; otherwise writes "\"%s\" failed"
** (step), "%d: %s" (sqlcode, its text) and, for a negative sqlerrd[1],
** "%d: %s" (that code, its text) as errors at module:line, and returns -1.
** The sqlca is not changed. */
int mvu_sql_check_error(const char *module, int line, const char *step);

/* The text of an error line: for a negative lookup result rc "(rgetlmsg()
** returned %d)"; otherwise text with its first "%s" replaced by arg (arg
** null: the text unchanged) and every other '%' kept as it stands. Cut to
** fit size bytes without splitting a UTF-8 character, then at its first
** newline. Returns the length written. */
size_t mvu_sql_error_line(char *out, size_t size, const char *text, int32_t rc, const char *arg);

/* Opens the admin connection when there is none, with its options: 0 / -1
** (-1 also when an option failed; the connection is kept then). */
int mvu_admin_connect(void);
/* Makes the admin connection current, opening it first: 0 / -1. */
int mvu_admin_set_connection(void);
/* "dizazevo@SERVER:" or "dizazevo:", cached for the process once the admin
** connection has given it. */
const char *mvu_admin_prefix(void);
/* Forgets the cached prefix, so that the next mvu_admin_prefix builds it
** again, opening the admin connection when there is none (for the tests: a
** new process). */
void mvu_admin_prefix_reset(void);
/* BEGIN, COMMIT, ROLLBACK WORK on the admin connection: 0 / -1. */
int mvu_admin_begin(void);
int mvu_admin_commit(void);
int mvu_admin_rollback(void);
/* Closes the message log and the current connection, forgets the admin
** connection and disconnects every recovery connection: 0. */
int mvu_admin_disconnect_all(void);
/* Forgets the current pooled and the admin connection, disconnects every
** recovery connection: 0. */
int mvu_admin_reset(void);

/* The slot of the admin connection, or null (for the engine's checks). */
struct ll_conn *mvu_admin_slot(void);

#define MVU_SQL_CHECK(step) mvu_sql_check_error(__FILE__, __LINE__, (step))

#endif
