/*
** Nested elements: a collection or row that is an element of a collection
** or a field of a row, inside its holder's data image or change log. Two
** bytes of L, a null byte, zero bytes up to P (the next 8-byte boundary
** after the first three bytes), a form word, the nested value's hash, and
** the payload by form: the data image inline (forms 1 and 2, and any form
** with bit 0x10), a descriptor as it lies in memory (4) or a pointer to the
** data image (8). L is a signed 16-bit count, so an element describes at
** most 32,767 bytes after its first two; writers refuse anything longer.
**
** The elements read here come from images that were checked on arrival or
** that this layer wrote itself; the writers are given buffers of the room
** coll_elem_room computes.
*/
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/types/rt_stored.h"

namespace
{

uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}
int32_t get_l(const uint8_t *p) { return (int16_t)(uint16_t)(p[0] << 8 | p[1]); }
void put_l(uint8_t *p, int32_t l)
{
    p[0] = (uint8_t)(l >> 8);
    p[1] = (uint8_t)l;
}

void release_image(coll_desc_t *d)
{
    if ((d->cl_flags & COLL_OWN_DATA) != 0) coll_data_free(d->cl_data, d->cl_flags);
    d->cl_flags &= ~(COLL_OWN_DATA | COLL_DATA_SHIFTED);
    d->cl_data = nullptr;
}

} // namespace

int32_t coll_elem_pad(const void *at)
{
    uintptr_t a = (uintptr_t)at;
    uint32_t r = (uint32_t)((a + 3) % 8);
    return r == 0 ? 3 : (int32_t)(11 - r);
}

int32_t coll_elem_room(const void *at, int32_t payload) { return coll_elem_pad(at) + 8 + payload; }

void coll_set_null_element(uint8_t *target)
{
    if (target == nullptr) return;
    target[0] = 0;
    target[1] = 1;
    target[2] = 1;
}

int32_t collcopy(const uint8_t *src, uint8_t *target, coll_typeinfo_t *ti, int32_t typed, int32_t form)
{
    if (src[2] == 1) {
        coll_set_null_element(target);
        return 3;
    }
    int32_t ps = coll_elem_pad(src), pt = coll_elem_pad(target);
    uint32_t f = be32(src + ps);
    uint32_t sform = f & 0xF, tform = (uint32_t)form & 0xF;
    if (coll_debug_flags() != 0) printf("in collcopy: srctype = %x, destype = %x\n", sform, tform);
    int32_t ls = get_l(src);
    const uint8_t *d = nullptr;
    int32_t n = 0;
    bool inline_src = sform == COLL_FORM_INLINE || sform == COLL_FORM_INLINE2 ||
                      (sform == COLL_FORM_DESC && tform == COLL_FORM_DESC) ||
                      (sform != COLL_FORM_DESC && sform != COLL_FORM_POINTER && (f & COLL_FORM_ASIS) != 0);
    if (inline_src) {
        d = src + ps + 8;
        n = ls - ps - 6;
    } else if (sform == COLL_FORM_DESC) {
        coll_desc_t held;
        memcpy(&held, src + ps + 8, sizeof held);
        d = held.cl_data;
        n = held.cl_len;
    } else if (sform == COLL_FORM_POINTER) {
        memcpy(&d, src + ps + 8, sizeof d);
        n = ls - ps - 6;
    } else {
        if (coll_debug_flags() != 0) printf("bad flag %d in collcopy\n", (int)f);
        return COLL_E_COPYFORM;
    }
    if (n < 0) return COLL_E_COPYFORM;
    coll_desc_t scratch;
    if (tform == COLL_FORM_DESC && sform != COLL_FORM_DESC) {
        if (ti == nullptr) {
            if (coll_debug_flags() != 0) printf("missing typeinfo in collcopy\n");
            return COLL_E_COPYFORM;
        }
        coll_desc_init(&scratch, ti, typed, const_cast<uint8_t *>(d), n);
    } else if (tform != COLL_FORM_INLINE && tform != COLL_FORM_INLINE2 && tform != COLL_FORM_POINTER &&
               tform != COLL_FORM_DESC) {
        return COLL_E_COPYFORM;
    }
    int32_t tn = tform == COLL_FORM_DESC && sform != COLL_FORM_DESC ? (int32_t)sizeof scratch : n;
    int32_t l = tn + pt + 6;
    if (l > COLL_ELEM_MAX_L) return COLL_E_COPYFORM;
    uint32_t hash = be32(src + ps + 4);
    uint8_t *payload = target + pt + 8;
    switch (tform) {
    case COLL_FORM_INLINE:
    case COLL_FORM_INLINE2:
        if (n > 0) memmove(payload, d, (size_t)n);
        break;
    case COLL_FORM_POINTER:
        memcpy(payload, &d, sizeof d);
        break;
    default:
        if (sform == COLL_FORM_DESC)
            memmove(payload, d, (size_t)n);
        else
            memcpy(payload, &scratch, sizeof scratch);
        break;
    }
    memset(target + 2, 0, (size_t)(pt - 2));
    put_l(target, l);
    put_be32(target + pt, (uint32_t)form | (f & COLL_FORM_ASIS));
    put_be32(target + pt + 4, hash);
    return get_l(target) + 2;
}

int32_t coll_put_into_element(coll_desc_t *desc, uint8_t *target)
{
    if (desc == nullptr || target == nullptr) return 0;
    if ((desc->cl_flags & COLL_ISNULL) != 0) {
        coll_set_null_element(target);
        return 0;
    }
    /* The element points at the image: edits still in the log go in first. */
    if (desc->cl_log != nullptr && coll_build_image(desc) != 0) return -1;
    if (coll_compute_hash(desc) != 0) return -1;
    int32_t p = coll_elem_pad(target);
    int64_t l = (int64_t)p + desc->cl_datalen + 6;
    if (desc->cl_datalen < 0 || l > COLL_ELEM_MAX_L) return -1;
    put_l(target, (int32_t)l);
    memset(target + 2, 0, (size_t)(p - 2));
    put_be32(target + p, (desc->cl_flags & COLL_NESTED_ASIS) != 0 ? 0x18u : 0x8u);
    put_be32(target + p + 4, desc->cl_hashvalue);
    memcpy(target + p + 8, &desc->cl_data, sizeof desc->cl_data);
    return 0;
}

int32_t qrv_coll_put_col(coll_desc_t *desc, const uint8_t *elem)
{
    int32_t rc = 0;
    if (elem[2] == 1) {
        release_image(desc);
        desc->cl_len = desc->cl_datalen = desc->cl_cardinality = 0;
        desc->cl_hashvalue = 0;
        desc->cl_flags |= COLL_HASH_CURRENT | COLL_ISNULL;
    } else {
        int32_t p = coll_elem_pad(elem);
        uint32_t f = be32(elem + p);
        int32_t n = get_l(elem) - p - 6;
        /* Forms without a branch of their own (a descriptor, 4) are not
        ** taken: the descriptor would be left with another value's sizes. */
        if (n < 0 || (f & (COLL_FORM_POINTER | 0x11 | COLL_FORM_INLINE2)) == 0) return COLL_E_IMAGE;
        rc = coll_compute_hash(desc);
        if (rc != 0) return rc;
        uint8_t *copy = nullptr;
        coll_desc_t scratch;
        memset(&scratch, 0, sizeof scratch);
        if ((f & COLL_FORM_POINTER) == 0 && (f & 0x11) != 0 && n > 0) {
            copy = coll_data_alloc(&scratch, n);
            if (copy == nullptr) return COLL_E_NOMEM;
            memcpy(copy, elem + p + 8, (size_t)n);
        }
        desc->cl_flags &= ~COLL_ISNULL;
        if ((f & COLL_FORM_ASIS) != 0) desc->cl_flags |= COLL_NESTED_ASIS;
        desc->cl_len = desc->cl_datalen = n;
        /* Counting leaves an empty image alone: no count of the value the
        ** descriptor held before may survive. */
        desc->cl_cardinality = 0;
        desc->cl_hashvalue = be32(elem + p + 4);
        release_image(desc);
        if ((f & COLL_FORM_POINTER) != 0) {
            memcpy(&desc->cl_data, elem + p + 8, sizeof desc->cl_data);
            rc = coll_count_elements(desc);
        } else if ((f & 0x11) != 0) {
            if (copy != nullptr) {
                desc->cl_data = copy;
                desc->cl_flags |= COLL_OWN_DATA | (scratch.cl_flags & COLL_DATA_SHIFTED);
            }
            if ((f & COLL_FORM_ASIS) == 0) rc = coll_count_elements(desc);
        } else {
            /* Form 2: the value is marked and no data is taken. */
            desc->cl_flags |= COLL_NESTED_NODATA;
            desc->cl_len = desc->cl_datalen = desc->cl_cardinality = 0;
        }
    }
    if ((coll_debug_flags() & COLL_DEBUG_DESC) != 0) coll_dump(desc, "qrv_coll_put_col\n");
    return rc;
}

int32_t coll_elem_is_null(const uint8_t *elem, int32_t len, int32_t type)
{
    int32_t t = type & 0xff;
    if (t >= SQL_SET && t <= SQL_COLLECTION) return elem != nullptr && len >= 3 && elem[2] == 1 ? 0 : -1;
    if (elem == nullptr || len < 0) return -1;
    rt_value_t v;
    if (value_from_stored_bounded(elem, len, t, len, &v) != 0) return -1;
    return v.indicator == -1 ? 0 : -1;
}
