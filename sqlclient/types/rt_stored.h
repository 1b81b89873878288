/*
** Typed values to and from the stored form of a column: two dispatch
** tables of 54 entries, indexed by the low byte of the column's type code,
** hold the encoder and the decoder of each column type. Encoders convert
** any convertible value to the column's type and never write past the
** column's stored size; decoders only read, and the bounded entry refuses
** a form that runs past the bytes held (rows from the wire and archived
** pages).
*/
#ifndef SQLCLIENT_TYPES_RT_STORED_H
#define SQLCLIENT_TYPES_RT_STORED_H

#include <cstdint>

#include "sqlclient/types/rt_value.h"

#define RT_STORED_SLOTS 54
/* A stored form cut short of what its column type and its own lengths say. */
#define RT_E_STORED_CUT (-1219)

extern "C" {
typedef int32_t (*value_to_stored_fn)(rt_value_t *value, uint8_t *out, int32_t type, int32_t length);
/* held: the bytes present at bytes (INT32_MAX from the unbounded entry). */
typedef int32_t (*value_from_stored_fn)(const uint8_t *bytes, int32_t held, int32_t type, int32_t length,
                                        rt_value_t *value);

extern value_to_stored_fn value_to_stored_table[RT_STORED_SLOTS];
extern value_from_stored_fn value_from_stored_table[RT_STORED_SLOTS];

/* Writes value as the stored form of a column of the given type (flags
** included: 0x100 NOT NULL) and declared length (characters for CHAR, the
** maximum size for VARCHAR, (p << 8) | s for DECIMAL and MONEY, the
** qualifier for DATETIME and INTERVAL, the maximum for LVARCHAR, 0 meaning
** 2048). out must hold value_stored_size bytes (5 + the limit for the
** variable-length types). 0 or a negative error: -1285 no encoder, -1225
** NULL for NOT NULL, -608, -1260, -1279, -1222, -1223, -1226, -9602, the
** accessors' errors; -406 without client state. A collection source of type
** 9 or a NULL one is made a NULL collection in place. */
int32_t value_to_stored(rt_value_t *value, void *out, int32_t type, int32_t length);
/* Reads the stored form at bytes into value (type = the low byte, xid 0).
** Trusts the form's lengths: for bytes from outside use the bounded form.
** 0, -1285, -406, or an error of the collection decoder. A collection or
** row read is a descriptor in the value storage that owns its image and
** type description: the caller releases them with coll_desc_reset. */
int32_t value_from_stored(const void *bytes, int32_t type, int32_t length, rt_value_t *value);
/* As value_from_stored when held bytes are present: a form that would run
** past them (the column's fixed size, a VARCHAR length byte, a
** variable-length item's length) gives RT_E_STORED_CUT and value untouched. */
int32_t value_from_stored_bounded(const void *bytes, int32_t held, int32_t type, int32_t length,
                                  rt_value_t *value);
/* Bytes of the stored form of a column of that type and length: fixed types
** and CHAR, VARCHAR, DECIMAL, DATETIME, INTERVAL, BYTE and TEXT exactly;
** for LVARCHAR, BOOLEAN and opaque types the largest item; -1 for a type
** whose size the length does not fix (collections, rows) or that has none. */
int32_t value_stored_size(int32_t type, int32_t length);
}

#endif
