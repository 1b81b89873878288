/*
** The target tables of the table-level restore and their insert path:
** each handle's target is made ready (created from its CREATE text when
** missing, tracking columns added, unique objects disabled), an insert
** cursor is opened and described into an SQLDA whose values the engine
** fills, one row is PUT per restored row with a commit every span rows,
** and the close gives back what the set-up changed. Also the statement
** runner every SQL part of the engine uses, and the temporary table that
** stands for an external target.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_SQLPHYS_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_SQLPHYS_H

#include <cstdint>

#include "kesprit/morvist/tablerestore/mvu_handle.h"
#include "sqlclient/stmt/rt_sqlda.h"

/* Prepares handle's target table: connection, CREATE when it does not
** exist (an ANSI target with an owner is looked up by owner), tracking
** columns, unique objects disabled unless keep_unique (1 for the
** compression-dictionary copy handle), smart-blob set-up. 0, or -1 with
** the handle's error recorded. */
int MVU_SQLSetupPhys(mvu_handle_t *handle, int keep_unique);
/* Prepares the insert text, describes it into the handle's SQLDA, declares
** and opens the hold cursor and readies the work tables: 0 / -1. */
int MVU_SQLOpen(mvu_handle_t *handle);
/* PUTs the values of the handle's SQLDA as one row and commits at the
** span. Any failure rolls the connection's open transaction back (every
** handle that lost rows gets an error) and records the error on handle:
** -1. */
int MVU_SQLNext(mvu_handle_t *handle);
/* Flushes, commits, closes and frees the cursor, gives the target back
** (tracking columns of smart-blob targets, unique objects), reports what
** is left in the work tables and releases the connection: 0 / -1 (the open
** transaction rolled back). */
int MVU_SQLClose(mvu_handle_t *handle);
/* Turns an external target into "EXT_ZEZ_<n>", a temporary table of the
** target's columns owned by the effective user: 0 / -1 (out of memory). */
int MVU_SQLCreateExternal(mvu_handle_t *handle);
/* EXECUTE IMMEDIATE of text ('$' blanked in place first when blank is 1).
** The code in *code (when given) is tolerated; *code receives the SQLCODE.
** 0, or -1 for any other negative SQLCODE (reported). */
int MVU_SQLExecute(char *text, int blank, int32_t *code);
/* MVU_SQLExecute without the '$' replacement. */
int MVU_SQLRunImmediate(const char *text, int32_t *code);
/* Every '$' of text becomes a blank; null accepted. */
void mvu_sql_blank_dollars(char *text);
/* Allocates the column data (each value at its type's alignment) and one
** indicator per value and points the SQLDA's values into them, after
** MVU_SQLConvertSQLDA. -1 for a negative length, a total above 2^31 - 1,
** an address outside the area or no memory. */
int MVU_SQLSetupSQLDA(mvu_handle_t *handle);
/* Gives each SQLDA value the source column's type and length where they
** differ from the target's (the server converts on insert). -1 when a
** column is missing or the SQLDA's count is not the map's. */
int MVU_SQLConvertSQLDA(mvu_handle_t *handle);
/* Checks that value i of the described SQLDA is the target column name of
** SQL type type and length word length: 0 / -1 (error written). */
int MVU_SQLValidateColumnInSQLDA(mvu_handle_t *handle, int i, const char *name, int type, int length);
/* The data and indicator of SQLDA value i; null outside the SQLDA. Every
** column of every restored row asks for both: inline. */
inline char *mvu_get_sqldata(mvu_handle_t *handle, int i)
{
    if (handle == nullptr || handle->ah_sqlda == nullptr || handle->ah_sqlda->sqlvarp == nullptr || i < 0 ||
        i >= handle->ah_sqlda->sqld)
        return nullptr;
    return handle->ah_sqlda->sqlvarp[i].sqlvalue;
}
inline int16_t *mvu_get_sqlind(mvu_handle_t *handle, int i)
{
    if (handle == nullptr || handle->ah_sqlda == nullptr || handle->ah_sqlda->sqlvarp == nullptr || i < 0 ||
        i >= handle->ah_sqlda->sqld)
        return nullptr;
    return handle->ah_sqlda->sqlvarp[i].sqlnull;
}

#endif
