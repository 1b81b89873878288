/*
** Program variables to typed values and back: host_to_value wraps a
** variable (by its host or SQL type code, declared length and indicator)
** in an rt_value_t, copying numbers and pointing into the program's memory
** for character and binary data; value_to_host writes a value into a
** variable of any host type, with the character shaping rules, range
** checks and the NULL pattern of the type.
*/
#ifndef SQLCLIENT_TYPES_RT_HOST_H
#define SQLCLIENT_TYPES_RT_HOST_H

#include <cstdint>

#include "sqlclient/types/rt_value.h"

/* The descriptor of a HOST_VARBIN or HOST_LVARCHAR_PTR variable. */
typedef struct rt_var_desc_t {
    int16_t flags;      /* RT_VARDESC_* */
    int32_t used;       /* bytes in use */
    int32_t capacity;   /* bytes of buffer */
    char *buffer;
} rt_var_desc_t;
#define RT_VARDESC_REALLOC 0x1 /* the buffer may be reallocated (malloc family) */
#define RT_VARDESC_NULL 0x2

extern "C" {
/* Builds value from the variable at data. type: an SQL code 0..53 or a host
** code 100..125; length: the declared length (characters, precision word,
** qualifier as the type takes it); indicator may be null. 0, or -1 for a
** code outside those ranges, a null data pointer for a non-NULL value or
** for a NULL collection, a decimal, DATETIME or INTERVAL with a digit
** count outside 0..16, and a HOST_LONG outside the INTEGER range (then the
** conversion error is -1215). The value points into the program's memory
** for character and binary data. */
int32_t host_to_value(const void *data, int32_t type, rt_value_t *value, int32_t length, const int16_t *indicator);
/* Writes value into the variable at dst of the given type (host code, or
** SQL code mapped to its host type) and length; indicator may be null.
** blank_rule: above 0 an all-blank HOST_STRING keeps one blank, 0 it
** becomes empty, -1 keeps one when BLANK_STRINGS_NOT_NULL is set. 0 or a
** negative error, also left as the thread's conversion error. */
int32_t value_to_host(const rt_value_t *value, void *dst, int32_t type, int32_t length, int16_t *indicator,
                      int32_t blank_rule);
/* value_to_host with the blank rule -1. */
int32_t value_to_host_var(const rt_value_t *value, void *dst, int32_t type, int32_t length, int16_t *indicator);
}

#endif
