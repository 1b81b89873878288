/*
** Nested elements: the padding P at every alignment, copies between the
** inline, descriptor and pointer forms with bit 0x10 carried, the refused
** forms, L at its 16-bit limit, NULL elements, writing a descriptor as an
** element and loading a descriptor from one.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/tests/coll_make.h"
#include "sqlclient/core/rt_thread.h"

namespace
{

using colltest::Area;
using colltest::ints;
using colltest::make_ti;
using colltest::TiPtr;
using colltest::Type;

uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
int32_t get_l(const uint8_t *p) { return (int16_t)(uint16_t)(p[0] << 8 | p[1]); }

TEST(CollElem, PadAtEveryAlignment)
{
    Area a(std::string(64, '\0'));
    const int32_t want[8] = {8, 7, 6, 5, 4, 3, 10, 9};
    for (int r = 0; r < 8; r++) {
        EXPECT_EQ(coll_elem_pad(a.data() + r), want[r]) << r;
        EXPECT_EQ(((uintptr_t)(a.data() + r) + (uintptr_t)want[r]) % 8, 0u) << "byte P on an 8-byte boundary";
        EXPECT_EQ(coll_elem_room(a.data() + r, 5), want[r] + 13);
    }
    EXPECT_EQ(colltest::pad_at(5), 3);
}

TEST(CollElem, CopyBetweenForms)
{
    const std::string payload = ints({1, 2, 3});
    Area src(colltest::nested(0, payload, 0x11, 0xABCD));
    TiPtr ti = make_ti(Type{{{0, 19}, {1, 2, 4}}});
    for (int r = 0; r < 8; r++) {
        SCOPED_TRACE(r);
        Area t(std::string(128, '\x5A'));
        uint8_t *at = t.data() + r;
        int32_t p = coll_elem_pad(at);
        /* Inline to inline: the bytes, the hash, and bit 0x10 carried. */
        ASSERT_EQ(collcopy(src.data(), at, nullptr, 0, COLL_FORM_INLINE), 12 + p + 8);
        EXPECT_EQ(get_l(at), 12 + p + 6);
        EXPECT_EQ(at[2], 0);
        for (int k = 3; k < p; k++) EXPECT_EQ(at[k], 0) << k;
        EXPECT_EQ(be32(at + p), 0x11u);
        EXPECT_EQ(be32(at + p + 4), 0xABCDu);
        EXPECT_EQ(std::string((const char *)at + p + 8, 12), payload);
        EXPECT_EQ(at[p + 20], 0x5A) << "nothing written past the element";

        /* To a pointer: only the header and the address of the data. */
        Area q(std::string(48, '\x5A'));
        uint8_t *pt = q.data() + r;
        int32_t pp = coll_elem_pad(pt);
        ASSERT_EQ(collcopy(at, pt, nullptr, 0, COLL_FORM_POINTER), 12 + pp + 8);
        EXPECT_EQ(be32(pt + pp), 0x18u);
        const uint8_t *d;
        memcpy(&d, pt + pp + 8, sizeof d);
        EXPECT_EQ(d, at + p + 8);
        EXPECT_EQ(pt[pp + 16], 0x5A);

        /* And back inline, from the pointer. */
        Area back(std::string(64, '\0'));
        ASSERT_EQ(collcopy(pt, back.data(), nullptr, 0, COLL_FORM_INLINE), 12 + 8 + 8);
        EXPECT_EQ(std::string((const char *)back.data() + 16, 12), payload);
    }

    /* To a descriptor, and from it. */
    Area t(std::string(256, '\0'));
    EXPECT_EQ(collcopy(src.data(), t.data(), nullptr, 0, COLL_FORM_DESC), COLL_E_COPYFORM) << "no type description";
    ASSERT_EQ(collcopy(src.data(), t.data(), ti.get(), 0, COLL_FORM_DESC), (int32_t)sizeof(coll_desc_t) + 16);
    EXPECT_EQ(be32(t.data() + 8), (uint32_t)(COLL_FORM_DESC | 0x10));
    coll_desc_t held;
    memcpy(&held, t.data() + 16, sizeof held);
    EXPECT_EQ(held.cl_data, src.data() + 16);
    EXPECT_EQ(held.cl_len, 12);
    EXPECT_EQ(held.cl_cardinality, 3);
    EXPECT_EQ(held.cl_flags & COLL_OWN_DATA, 0u) << "the image stays the source's";
    Area u(std::string(64, '\0'));
    ASSERT_EQ(collcopy(t.data(), u.data(), nullptr, 0, COLL_FORM_INLINE), 12 + 16);
    EXPECT_EQ(std::string((const char *)u.data() + 16, 12), payload);
    Area w(std::string(256, '\0'));
    ASSERT_EQ(collcopy(t.data(), w.data(), nullptr, 0, COLL_FORM_DESC), (int32_t)sizeof(coll_desc_t) + 16);
    EXPECT_EQ(memcmp(w.data() + 16, t.data() + 16, sizeof(coll_desc_t)), 0);

    /* Forms it does not know. */
    Area zero(colltest::nested(0, payload, 0));
    EXPECT_EQ(collcopy(zero.data(), u.data(), nullptr, 0, COLL_FORM_INLINE), COLL_E_COPYFORM);
    EXPECT_EQ(collcopy(src.data(), u.data(), nullptr, 0, 3), COLL_E_COPYFORM);
    EXPECT_EQ(collcopy(src.data(), u.data(), nullptr, 0, 0), COLL_E_COPYFORM);
    /* A form word without 1, 2, 4 or 8 but with 0x10 carries inline data. */
    Area odd(colltest::nested(0, payload, 0x13));
    ASSERT_EQ(collcopy(odd.data(), u.data(), nullptr, 0, COLL_FORM_INLINE2), 12 + 16);
    EXPECT_EQ(be32(u.data() + 8), 0x12u);

    /* NULL elements. */
    Area n(colltest::null_element());
    ASSERT_EQ(collcopy(n.data(), u.data(), nullptr, 0, COLL_FORM_POINTER), 3);
    EXPECT_EQ(std::string((const char *)u.data(), 3), colltest::null_element());
    coll_set_null_element(nullptr);
}

TEST(CollElem, LengthAtItsLimit)
{
    /* P is 8 at an aligned address: 32,753 bytes give L = 32,767. */
    std::string big(32753, 'b');
    Area src(colltest::nested(0, big, 1));
    Area t(std::string(32800, '\x5A'));
    ASSERT_EQ(collcopy(src.data(), t.data(), nullptr, 0, COLL_FORM_INLINE), 32769);
    EXPECT_EQ(get_l(t.data()), 32767);
    Area over(colltest::nested(0, big + "x", 1));
    Area t2(std::string(32800, '\x5A'));
    EXPECT_EQ(collcopy(over.data(), t2.data(), nullptr, 0, COLL_FORM_INLINE), COLL_E_COPYFORM);
    EXPECT_EQ(t2.data()[0], 0x5A) << "nothing written";

    /* The same limit for a descriptor written as an element. */
    TiPtr ti = make_ti(Type{{{0, 19}, {1, 0, 1}}});
    coll_desc_t d;
    ASSERT_EQ(coll_desc_init(&d, ti.get(), 0, nullptr, 0), 0);
    Area e(std::string(32, '\x5A'));
    ASSERT_EQ(coll_put_into_element(&d, e.data()), 0);
    EXPECT_EQ(get_l(e.data()), 8 + 0 + 6);
    d.cl_flags |= COLL_NESTED_ASIS;
    ASSERT_EQ(coll_put_into_element(&d, e.data()), 0);
    EXPECT_EQ(be32(e.data() + 8), 0x18u);
    d.cl_datalen = 32754;
    EXPECT_EQ(coll_put_into_element(&d, e.data()), -1) << "L past 32,767";
}

TEST(CollElem, PutIntoElement)
{
    TiPtr ti = make_ti(Type{{{0, 19}, {1, 2, 4}}});
    coll_desc_t d;
    ASSERT_EQ(coll_desc_init(&d, ti.get(), 0, nullptr, 0), 0);
    Area e(std::string(32, '\x5A'));
    EXPECT_EQ(coll_put_into_element(nullptr, e.data()), 0);
    EXPECT_EQ(coll_put_into_element(&d, nullptr), 0);
    ASSERT_EQ(coll_put_into_element(&d, e.data()), 0);
    EXPECT_EQ(be32(e.data() + 8), 8u);
    EXPECT_EQ(d.cl_flags & COLL_HASH_CURRENT, COLL_HASH_CURRENT);
    d.cl_flags |= COLL_ISNULL;
    ASSERT_EQ(coll_put_into_element(&d, e.data()), 0);
    EXPECT_EQ(std::string((const char *)e.data(), 3), colltest::null_element());
    /* A value with elements: its hash is computed and carried. */
    Area img(ints({1, 2}));
    ASSERT_EQ(coll_desc_init(&d, ti.get(), 0, img.data(), 8), 0);
    ASSERT_EQ(coll_put_into_element(&d, e.data()), 0);
    EXPECT_EQ(get_l(e.data()), 8 + 8 + 6);
    EXPECT_EQ(be32(e.data() + 8), 8u);
    EXPECT_EQ(be32(e.data() + 12), 1u ^ 2u);
    const uint8_t *at;
    memcpy(&at, e.data() + 16, sizeof at);
    EXPECT_EQ(at, img.data());
}

TEST(CollElem, LoadFromElement)
{
    TiPtr ti = make_ti(Type{{{0, 19}, {1, 2, 4}}});
    coll_desc_t d;
    /* An inline element into an empty descriptor: copied and counted. */
    ASSERT_EQ(coll_desc_init(&d, ti.get(), 0, nullptr, 0), 0);
    Area inl(colltest::nested(0, ints({4, 5, 6}), 1, 0x77));
    ASSERT_EQ(qrv_coll_put_col(&d, inl.data()), 0);
    EXPECT_EQ(d.cl_cardinality, 3);
    EXPECT_EQ(d.cl_len, 12);
    EXPECT_EQ(d.cl_hashvalue, 0x77u);
    EXPECT_NE(d.cl_data, inl.data() + 16);
    EXPECT_EQ(memcmp(d.cl_data, inl.data() + 16, 12), 0);
    EXPECT_EQ(d.cl_flags & COLL_OWN_DATA, COLL_OWN_DATA);

    /* A NULL element releases the image and marks the value. */
    Area n(colltest::null_element());
    ASSERT_EQ(qrv_coll_put_col(&d, n.data()), 0);
    EXPECT_EQ(d.cl_flags & (COLL_ISNULL | COLL_HASH_CURRENT | COLL_OWN_DATA), COLL_ISNULL | COLL_HASH_CURRENT);
    EXPECT_EQ(d.cl_data, nullptr);
    EXPECT_EQ(d.cl_len, 0);
    EXPECT_EQ(d.cl_cardinality, 0);
    EXPECT_EQ(d.cl_hashvalue, 0u);

    /* Form 2 takes no data. */
    Area two(colltest::nested(0, ints({1}), 2, 5));
    ASSERT_EQ(qrv_coll_put_col(&d, two.data()), 0);
    EXPECT_EQ(d.cl_flags & (COLL_NESTED_NODATA | COLL_ISNULL), COLL_NESTED_NODATA);
    EXPECT_EQ(d.cl_data, nullptr);
    EXPECT_EQ(d.cl_datalen, 0);

    /* A pointer element is shared, not owned; 0x10 is kept as 0x20. */
    ASSERT_EQ(coll_desc_init(&d, ti.get(), 0, nullptr, 0), 0);
    Area ptr(std::string(32, '\0'));
    ASSERT_GT(collcopy(inl.data(), ptr.data(), nullptr, 0, COLL_FORM_POINTER | COLL_FORM_ASIS), 0);
    ASSERT_EQ(qrv_coll_put_col(&d, ptr.data()), 0);
    EXPECT_EQ(d.cl_data, inl.data() + 16);
    EXPECT_EQ(d.cl_flags & (COLL_OWN_DATA | COLL_NESTED_ASIS), COLL_NESTED_ASIS);
    EXPECT_EQ(d.cl_cardinality, 3);

    /* Taken as received: not counted. */
    ASSERT_EQ(coll_desc_init(&d, ti.get(), 0, nullptr, 0), 0);
    Area asis(colltest::nested(0, ints({1, 2}), 0x11, 0));
    ASSERT_EQ(qrv_coll_put_col(&d, asis.data()), 0);
    EXPECT_EQ(d.cl_cardinality, 0);
    EXPECT_EQ(d.cl_datalen, 8);
    EXPECT_EQ(d.cl_flags & COLL_NESTED_ASIS, COLL_NESTED_ASIS);

    /* A descriptor element has no branch: refused, nothing changed. */
    coll_desc_t before = d;
    Area desc_form(std::string(256, '\0'));
    ASSERT_GT(collcopy(inl.data(), desc_form.data(), ti.get(), 0, COLL_FORM_DESC), 0);
    EXPECT_EQ(qrv_coll_put_col(&d, desc_form.data()), COLL_E_IMAGE);
    EXPECT_EQ(memcmp(&d, &before, sizeof d), 0);

    /* A descriptor with elements takes another value. */
    EXPECT_EQ(qrv_coll_put_col(&d, inl.data()), 0);
    EXPECT_EQ(d.cl_cardinality, 3);
    EXPECT_EQ(coll_desc_reset(&d), 0);
}

TEST(CollElem, NullTest)
{
    ASSERT_NE(rt_thread_state(), nullptr);
    Area n(colltest::null_element());
    Area inl(colltest::nested(0, ints({1}), 1));
    EXPECT_EQ(coll_elem_is_null(n.data(), 3, SQL_SET), 0);
    EXPECT_EQ(coll_elem_is_null(inl.data(), 20, SQL_ROW), -1);
    EXPECT_EQ(coll_elem_is_null(nullptr, 3, SQL_LIST), -1);
    Area i(ints({INT32_MIN}));
    EXPECT_EQ(coll_elem_is_null(i.data(), 4, SQL_INTEGER), 0);
    Area five(ints({5}));
    EXPECT_EQ(coll_elem_is_null(five.data(), 4, SQL_INTEGER), -1);
    EXPECT_EQ(coll_elem_is_null(five.data(), 2, SQL_INTEGER), -1) << "cut short";
}

} // namespace
