/*
** Test helper of the value types: typed values (rt_value_t) made from a
** plain C value or from text, the way the runtime's callers fill them.
*/
#ifndef SQLCLIENT_TYPES_TESTS_TYPED_VALUES_H
#define SQLCLIENT_TYPES_TESTS_TYPED_VALUES_H

#include <cstring>
#include <gtest/gtest.h>

#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value.h"
#include "sqlclient/types/tests/dec_text.h"

namespace typedvals
{

/* The value with its encoded_length set to word. */
inline rt_value_t with_word(rt_value_t v, int32_t word)
{
    v.encoded_length = (int16_t)word;
    return v;
}

inline rt_value_t v_int(int32_t type, int32_t x, int32_t word = 0)
{
    rt_value_t v = {};
    v.type = (int16_t)type;
    v.encoded_length = (int16_t)word;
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

/* A FLOAT holds a double, a SMALLFLOAT a single. */
inline rt_value_t v_float(double x, int32_t type = SQL_FLOAT)
{
    rt_value_t v = {};
    v.type = (int16_t)type;
    if (type == SQL_SMALLFLOAT)
        v.v.f32 = (float)x;
    else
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

inline rt_value_t v_int8(int64_t x)
{
    rt_value_t v = {};
    v.type = SQL_INT8;
    qrv_int8_t i;
    EXPECT_EQ(int8_from_long8(x, &i), 0);
    memcpy(v.v.bytes, &i, sizeof i);
    return v;
}

/* length -1: the text's NUL-terminated length. */
inline rt_value_t v_char(const char *text, int32_t type = SQL_CHAR, int32_t length = -1)
{
    rt_value_t v = {};
    v.type = (int16_t)type;
    v.v.text.data = const_cast<char *>(text);
    v.v.text.length = length >= 0 ? length : text != nullptr ? (int32_t)strlen(text) : 0;
    return v;
}

inline rt_value_t v_time(int32_t type, const char *text, int32_t q)
{
    rt_value_t v = {};
    v.type = (int16_t)type;
    v.encoded_length = (int16_t)q;
    dec_t d;
    EXPECT_EQ(type == SQL_DATETIME ? rt_datetime_from_text(text, &d, q)
                                   : rt_interval_from_text(text, &d, q),
              0)
        << text;
    memcpy(v.v.bytes, &d, sizeof d);
    return v;
}

inline rt_value_t v_null(int32_t type, int32_t word = 0)
{
    rt_value_t v;
    value_init_null(&v, type);
    v.encoded_length = (int16_t)word;
    return v;
}

} // namespace typedvals

#endif
