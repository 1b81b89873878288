/*
** Placeholder for the collection hash and the image rebuild, until they
** exist. coll_compute_hash answers only a NULL or empty value (hash 0,
** marked current) and refuses every other value with -1285;
** coll_build_image answers -9976 for a NULL value and 0 for a value without
** a change log, and refuses a value with one with -1285. So a collection
** with elements is not yet stored into a row nor taken as a nested element.
*/
#include "sqlclient/complex/rt_coll.h"

int32_t coll_compute_hash(coll_desc_t *desc)
{
    if (desc == nullptr) return COLL_E_NOTYPE;
    bool empty = desc->cl_len == 0 && desc->cl_log == nullptr;
    if ((desc->cl_flags & COLL_ISNULL) == 0 && !empty) return COLL_E_NOTYPE;
    desc->cl_hashvalue = 0;
    desc->cl_flags |= COLL_HASH_CURRENT;
    return 0;
}

int32_t coll_build_image(coll_desc_t *desc)
{
    if (desc == nullptr || (desc->cl_flags & COLL_ISNULL) != 0) return COLL_E_BUILDNULL;
    if (desc->cl_log == nullptr) return 0;
    return COLL_E_NOTYPE;
}
