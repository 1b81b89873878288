/*
** The stager's statement calls: host values bound to markers, EXECUTE of a
** statement prepared by name on the work-database connection, and the
** SQLCODE and serial value the last statement left.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_MVU_STAGE_SQL_H
#define KESPRIT_MORVIST_LOGRESTORE_MVU_STAGE_SQL_H

#include <cstdint>
#include <string>

#include "kesprit/morvist/tablerestore/mvu_sqlname.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/stmt/qrv_api.h"

/* A host value of type (HOST_*) at p, len bytes, with its indicator. */
sqlvar stage_var(int16_t type, void *p, int32_t len, int16_t *ind);
/* Host values: a 32-bit integer, a string (NUL-terminated, sent as
** CHAR), bytes in memory as a BYTE value. The pointers must outlive the
** statement. */
sqlvar stage_int(int32_t *p, int16_t *ind = nullptr);
sqlvar stage_text(const char *text);
sqlvar stage_bytes(loc_t *loc, const uint8_t *data, int32_t length);

/* PREPARE name FROM text, reported under check: 0 / -1. The text is
** written as a debug line first. */
int32_t stage_prepare(const char *name, const std::string &text, const char *check);
/* EXECUTE name USING in INTO out on the current connection: the SQLCODE
** (-1 for a name not prepared). */
int32_t stage_execute(const char *name, sqlvar *in, int32_t nin, sqlvar *out = nullptr, int32_t nout = 0);
/* DECLARE cursor (a hold insert cursor) FOR the prepared statement stmt,
** then OPEN it: the SQLCODE. */
int32_t stage_insert_cursor_open(const char *cursor, const char *stmt);
/* 1 while the insert cursor is open on the current connection, else 0. */
int32_t stage_cursor_is_open(const char *cursor);
/* PUT of nin values on the open insert cursor: the SQLCODE. */
int32_t stage_put(const char *cursor, sqlvar *in, int32_t nin);
/* FLUSH of the rows the insert cursor holds: the SQLCODE (0, and nothing
** sent, when it holds none or is not open). */
int32_t stage_flush(const char *cursor);
/* CLOSE (sending the rows it holds) and FREE of a cursor; nothing for one
** that is not open. The SQLCODE of the CLOSE. */
int32_t stage_cursor_drop(const char *cursor);
/* FREE name (statement or cursor). */
void stage_free(const char *name);
/* The current SQLCODE, the serial value and the rows the last statement
** touched. */
int32_t stage_sqlcode(void);
int32_t stage_serial(void);
int32_t stage_rows(void);

#endif
