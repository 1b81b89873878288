/*
** The variable-length item: the stored form of LVARCHAR, BOOLEAN and the
** opaque types in rows and parameters. One flag byte (0x1: NULL), a 4-byte
** big-endian length, then that many bytes.
*/
#ifndef SQLCLIENT_COMPLEX_RT_VARLEN_H
#define SQLCLIENT_COMPLEX_RT_VARLEN_H

#include <cstdint>

#include "sqlclient/types/rt_value.h"

#define RT_VARLEN_HEADER 5
#define RT_VARLEN_FLAG_NULL 0x1

extern "C" {
/* Writes the item for len bytes at data into out (5 + len bytes): with
** is_null set the byte 1 and length 0, nothing more. */
void rt_pack_varlen(uint8_t *out, const void *data, int32_t len, int32_t is_null);
/* Fills value (its type already set) from the item at in: the indicator
** from the flag byte; for 40 and 41 the text points past the header with
** the item's length; 43 the same with encoded_length 0; 45 the pointer and
** length 1; other types nothing more. The length argument is not read: the
** item is trusted (use rt_unpack_varlen_bounded for outside input). */
void rt_unpack_varlen(const uint8_t *in, int32_t len, rt_value_t *value);
/* As rt_unpack_varlen over an item of which held bytes are present: 0, or
** -1 (value untouched) when the header or the item's bytes run past held or
** the length is negative. */
int32_t rt_unpack_varlen_bounded(const uint8_t *in, int32_t held, rt_value_t *value);
}

#endif
