/*
** What the stored forms need of the collection and row layer: the hash of
** a collection value, the reading of a stored image's type information
** into a value's collection descriptor, and the building of a row or
** collection image from a value.
*/
#ifndef SQLCLIENT_COMPLEX_RT_COLL_H
#define SQLCLIENT_COMPLEX_RT_COLL_H

#include <cstdint>

#include "sqlclient/types/rt_value.h"

extern "C" {
/* Computes and keeps the value's collection hash: 0 or an error. */
int32_t coll_compute_hash(rt_value_t *value);
/* Reads the image at bytes (held bytes present; INT32_MAX when the caller
** cannot tell) into the value's collection descriptor: 0 or an error. */
int32_t coll_typeinfo_decode(const uint8_t *bytes, int32_t held, rt_value_t *value, int32_t long_ids);
/* Writes the value's row or collection image at out: 0 or an error. */
int32_t rt_row_header_build(rt_value_t *value, uint8_t *out, int32_t long_ids);
}

#endif
