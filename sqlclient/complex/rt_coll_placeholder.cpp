/*
** Placeholder for the collection and row images, until they exist: the
** collection hash, reading a stored image's type information and building
** a row or collection image all refuse with -1285 (type not supported), so
** no collection or row value is stored or read yet.
*/
#include "sqlclient/complex/rt_coll.h"

int32_t coll_compute_hash(rt_value_t *value)
{
    (void)value;
    return -1285;
}

int32_t coll_typeinfo_decode(const uint8_t *bytes, int32_t held, rt_value_t *value, int32_t long_ids)
{
    (void)bytes;
    (void)held;
    (void)value;
    (void)long_ids;
    return -1285;
}

int32_t rt_row_header_build(rt_value_t *value, uint8_t *out, int32_t long_ids)
{
    (void)value;
    (void)out;
    (void)long_ids;
    return -1285;
}
