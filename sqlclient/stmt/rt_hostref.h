/*
** By-reference host variables (type codes 200 and up) of the statement
** layer: a variable to a typed value and back.
*/
#ifndef SQLCLIENT_STMT_RT_HOSTREF_H
#define SQLCLIENT_STMT_RT_HOSTREF_H

#include <cstdint>

#include "sqlclient/types/rt_value.h"

/* 0 or a negative error. */
int32_t hostref_to_value(const void *data, int32_t type, rt_value_t *value, int32_t length,
                         const int16_t *indicator);
int32_t value_to_hostref(const rt_value_t *value, void *data, int32_t type, int32_t length, int16_t *indicator);
/* The SQL type of the values a field of by-reference type `type` and length
** word `length` carries, as a host-variable description names them: 2- and
** 4-byte integer fields SMALLINT and INTEGER, zoned, packed and binary
** fields DECIMAL, dates INTEGER, character fields CHAR (240 VARCHAR), 241
** FLOAT. *described the length the description gives (the DECIMAL's
** precision word from the field's digits and scale, a character field's
** bytes). -1 (and 0) for a code that has no values. */
int32_t hostref_value_type(int32_t type, int32_t length, int32_t *described);

#endif
