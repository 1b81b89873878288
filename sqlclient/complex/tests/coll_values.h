/*
** Collection values for the element-operation tests, the benchmark and the
** edit harness: a descriptor over a type description that the object owns,
** element images in their stored forms, and the reading of an element back
** (a scalar's bytes, or a nested element's hash and data).
*/
#ifndef SQLCLIENT_COMPLEX_TESTS_COLL_VALUES_H
#define SQLCLIENT_COMPLEX_TESTS_COLL_VALUES_H

#include <cstdint>
#include <cstring>
#include <string>

#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/tests/coll_make.h"

namespace colltest
{

/* A value over its own copy of a type description, empty or over an owned
** copy of a data image; reset (records forgotten) when it dies. */
struct Value {
    TiPtr ti;
    coll_desc_t d;
    explicit Value(const Type &t, const std::string &image = std::string(), bool with_image = false)
        : ti(make_ti(t))
    {
        memset(&d, 0, sizeof d);
        coll_desc_init(&d, ti.get(), 0, nullptr, 0);
        if (with_image || !image.empty()) {
            uint8_t *p = coll_data_alloc(&d, (int32_t)image.size());
            if (!image.empty()) memcpy(p, image.data(), image.size());
            d.cl_data = p;
            d.cl_datalen = d.cl_len = (int32_t)image.size();
            d.cl_flags |= COLL_OWN_DATA;
            coll_count_elements(&d);
        }
    }
    ~Value()
    {
        d.cl_curs = nullptr;
        coll_desc_reset(&d);
    }
    Value(const Value &) = delete;
    Value &operator=(const Value &) = delete;
    std::string image() const { return std::string((const char *)d.cl_data, d.cl_data ? (size_t)d.cl_datalen : 0); }
};

inline std::string int_elem(int32_t v) { return w32((uint32_t)v); }
inline std::string varchar_elem(const std::string &s) { return std::string(1, (char)s.size()) + s; }

inline uint32_t rd32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* A nested element as read: NULL, or its hash and the data it describes. */
struct NestedRead {
    bool null = false;
    uint32_t hash = 0;
    std::string data;
};
inline NestedRead read_nested(const uint8_t *p)
{
    NestedRead r;
    if (p[2] == 1) {
        r.null = true;
        return r;
    }
    int pad = coll_elem_pad(p);
    int32_t l = (int16_t)(uint16_t)(p[0] << 8 | p[1]);
    uint32_t form = rd32(p + pad);
    r.hash = rd32(p + pad + 4);
    int32_t n = l - pad - 6;
    const uint8_t *d = p + pad + 8;
    if ((form & 0xF) == COLL_FORM_POINTER) memcpy(&d, p + pad + 8, sizeof d);
    r.data.assign((const char *)d, (size_t)n);
    return r;
}

/* A form-8 element of v (24 bytes, pointing into v's image). */
inline std::string element_of(coll_desc_t *v)
{
    Area a(std::string(32, '\0'));
    if (coll_put_into_element(v, a.data()) != 0) return std::string();
    if (a.data()[2] == 1) return null_element();
    int32_t l = (int16_t)(uint16_t)(a.data()[0] << 8 | a.data()[1]);
    (void)l;
    return std::string((const char *)a.data(), (size_t)coll_elem_pad(a.data()) + 16);
}

} // namespace colltest

#endif
