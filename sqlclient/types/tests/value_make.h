/*
** Test helper of the value types: typed value records made in one line
** (character text, 32- and 64-bit integers, FLOAT, DECIMAL from text,
** NULL of a type), in the argument order the stored-form and host-variable
** tests use; the records themselves are made by typed_values.h.
*/
#ifndef SQLCLIENT_TYPES_TESTS_VALUE_MAKE_H
#define SQLCLIENT_TYPES_TESTS_VALUE_MAKE_H

#include "sqlclient/types/tests/typed_values.h"

namespace valtest {

/* len -1: the text's own length. The record points at s. */
inline rt_value_t v_text(const char *s, int32_t type = SQL_CHAR, int32_t len = -1)
{
    return typedvals::v_char(s, type, len);
}
inline rt_value_t v_int(int32_t x, int32_t type = SQL_INTEGER) { return typedvals::v_int(type, x); }
inline rt_value_t v_big(int64_t x) { return typedvals::v_big(x); }
inline rt_value_t v_float(double x) { return typedvals::v_float(x); }
inline rt_value_t v_dec(const char *text, int32_t type = SQL_DECIMAL) { return typedvals::v_dec(text, type); }
/* A zeroed record of the type marked NULL by its indicator only (the
** encoders must not need the type's NULL pattern in the value bytes). */
inline rt_value_t v_null(int32_t type)
{
    rt_value_t v = {};
    v.type = (int16_t)type;
    v.indicator = -1;
    return v;
}

} // namespace valtest

#endif
