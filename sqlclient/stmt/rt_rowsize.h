/*
** Sizes of one column image in a fetched row and of one element of a
** program's host variable. The row unpacker, the array exchange of BYTE and
** TEXT values and the array FETCH step through rows and arrays by them.
** Nothing here reads a row: the variable-length images (collections, rows,
** LVARCHAR and the other items with a length header) are measured from
** their own header by whoever holds the bytes and knows where the row ends.
*/
#ifndef SQLCLIENT_STMT_RT_ROWSIZE_H
#define SQLCLIENT_STMT_RT_ROWSIZE_H

#include <cstdint>

extern "C" {
/* Bytes of the stored image of a column of that type (low byte; column
** flags above it are ignored) and declared length: CHAR and NCHAR the
** length, VARCHAR and NVARCHAR (length & 0xFF) + 1, the fixed types their
** size, DECIMAL, MONEY, DATETIME and INTERVAL from the precision, BYTE and
** TEXT the 56-byte descriptor. 0 for the types whose image carries its own
** length (19 to 23, 40, 41, 43, 45) and for any type without an image. */
int32_t rt_stored_length(int32_t type, int32_t length);
/* Bytes of one element of a host variable of that host or SQL type (low
** byte) and declared length: the length itself for the character types
** 0, 13, 15, 16, 100, 109, 114 and 116, the memory size of the type
** otherwise (decimal records, locators, collection variables, ...). 0 or
** less means no element size; callers stepping arrays treat it as -486. */
int32_t rt_host_var_size(int32_t type, int32_t length);
}

#endif
