/*
** Test helper of the value types: typed value records made in one line
** (character text, 32- and 64-bit integers, FLOAT, DECIMAL from text,
** NULL of a type).
*/
#ifndef SQLCLIENT_TYPES_TESTS_VALUE_MAKE_H
#define SQLCLIENT_TYPES_TESTS_VALUE_MAKE_H

#include <cstring>

#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/tests/dec_text.h"

namespace valtest {

/* len -1: the text's own length. The record points at s. */
inline rt_value_t v_text(const char *s, int32_t type = SQL_CHAR, int32_t len = -1)
{
    rt_value_t v = {};
    v.type = (int16_t)type;
    v.v.text.data = const_cast<char *>(s);
    v.v.text.length = len >= 0 ? len : (s ? (int32_t)strlen(s) : 0);
    return v;
}
inline rt_value_t v_int(int32_t x, int32_t type = SQL_INTEGER)
{
    rt_value_t v = {};
    v.type = (int16_t)type;
    v.v.i32 = x;
    return v;
}
inline rt_value_t v_big(int64_t x)
{
    rt_value_t v = {};
    v.type = SQL_BIGINT;
    v.v.i64 = x;
    return v;
}
inline rt_value_t v_float(double x)
{
    rt_value_t v = {};
    v.type = SQL_FLOAT;
    v.v.f64 = x;
    return v;
}
inline rt_value_t v_dec(const char *text, int32_t type = SQL_DECIMAL)
{
    rt_value_t v = {};
    v.type = (int16_t)type;
    dec_t d = dectest::dec(text);
    memcpy(v.v.bytes, &d, sizeof d);
    return v;
}
inline rt_value_t v_null(int32_t type)
{
    rt_value_t v = {};
    v.type = (int16_t)type;
    v.indicator = -1;
    return v;
}

} // namespace valtest

#endif
