/*
** The typed value record through which values move between program
** variables, stored forms and text: the SQL type code, the NULL indicator,
** the extended type id, the encoded length and 120 bytes of value storage.
** The record is cleared before it is filled and owns no memory.
*/
#ifndef SQLCLIENT_TYPES_RT_VALUE_H
#define SQLCLIENT_TYPES_RT_VALUE_H

#include <cstddef>
#include <cstdint>

/* The text form of the value storage: character types, LVARCHAR, opaque
** types, BOOLEAN (its one byte). */
typedef struct rt_value_text_t {
    char *data;          /* not owned */
    int32_t length;
    uint16_t flags;      /* RT_TEXT_* */
    uint16_t align;      /* alignment of the packed form (a power of two) */
} rt_value_text_t;

#define RT_TEXT_FILL_ZERO 0x20 /* fill a fixed field with 0x00 instead of blanks */
#define RT_TEXT_NO_LENGTH 0x4  /* collections and rows: packed without a length part */

typedef struct rt_value_t {
    int16_t type;            /* sql_type_code */
    int16_t indicator;       /* negative: NULL */
    int32_t xid;             /* extended type id */
    int16_t encoded_length;
    union {
        int32_t i32;
        int64_t i64;
        float f32;
        double f64;
        rt_value_text_t text;
        uint8_t bytes[120];
    } v;
} rt_value_t;

static_assert(offsetof(rt_value_t, v) == 16, "rt_value_t value storage");
static_assert(sizeof(rt_value_t) == 136, "rt_value_t size");
static_assert(offsetof(rt_value_text_t, flags) == 12 && offsetof(rt_value_text_t, align) == 14,
              "rt_value_text_t layout");

#endif
