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

#endif
