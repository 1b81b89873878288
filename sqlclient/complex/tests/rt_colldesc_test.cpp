/*
** The collection descriptor over its type description: the element layout
** each kind of description gives, the field lookups and their refusals,
** the extraction of nested descriptions with rebased levels, matching,
** copying a value, image buffers, and descriptions a program builds (none
** or one entry) read only inside their counts.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/tests/coll_make.h"

namespace
{

using colltest::make_ti;
using colltest::TiPtr;
using colltest::Type;

TEST(CollDesc, LayoutByDescription)
{
    // Entries read level, type code, length. DECIMAL and MONEY pack the precision in the high byte
    // and the scale in the low one, and take two digits to a byte plus one more: 0x1002 is 16
    // digits, so 8 + 1 = 9. A ROW element adds up its fields, 4 + 5 = 9. Opaque fixed 8 takes 13
    // as a direct element but 8 inside a ROW.
    struct Case {
        const char *what;
        Type type;
        int32_t fixed, elsize;
    } cases[] = {
        {"SET of INTEGER", {{{0, 19}, {1, 2, 4}}}, 1, 4},
        {"SET of VARCHAR(10)", {{{0, 19}, {1, 13, 10}}}, 0, 10},
        {"LIST of DECIMAL(16,2)", {{{0, 21}, {1, 5, 0x1002}}}, 1, 9},
        {"LIST of DECIMAL(5,3): odd length", {{{0, 21}, {1, 5, 0x0503}}}, 1, 4},
        {"SET of MONEY(8,2)", {{{0, 19}, {1, 8, 0x0802}}}, 1, 5},
        {"SET of ROW(a INTEGER, b CHAR(5))", {{{0, 19}, {1, 22}, {2, 2, 4}, {2, 0, 5}}}, 0, 9},
        {"SET of ROW(x opaque fixed 8): the row rule", {{{0, 19}, {1, 22}, {2, 41, 8}}}, 0, 8},
        {"SET of opaque fixed 8", {{{0, 19}, {1, 41, 8}}}, 0, 13},
        {"SET of LVARCHAR(100)", {{{0, 19}, {1, 43, 100}}}, 0, 105},
        {"LIST of SET of INTEGER", {{{0, 21}, {1, 19}, {2, 2, 4}}}, 0, 20},
        {"ROW", {{{0, 22}, {1, 2, 4}}}, 0, 0},
        {"one entry, opaque variable", {{{0, 40, 9}}}, 0, 0},
        {"one entry, opaque fixed 7", {{{0, 41, 7}}}, 0, 7},
        {"one entry, INTEGER", {{{0, 2, 4}}}, 1, 0},
        {"no entries", {{}}, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TiPtr ti = make_ti(c.type);
        coll_desc_t d;
        ASSERT_EQ(coll_desc_init(&d, ti.get(), 0, nullptr, 0), 0);
        EXPECT_EQ(d.magic, COLL_MAGIC);
        EXPECT_EQ(d.cl_isfixed, c.fixed);
        EXPECT_EQ(d.cl_elsize, c.elsize);
        EXPECT_EQ(d.cl_typelen, c.type.ents.size() * 414 + 304);
        EXPECT_EQ(d.cl_svr_typeinfo, ti.get());
        EXPECT_EQ(d.cl_typeinfo, nullptr);
    }
    // Three entries give 3 * 414 + 304 = 1546. The third argument decides which pointer takes the
    // description: 0 fills cl_svr_typeinfo, a nonzero value such as 0x10001 fills cl_typeinfo, and
    // the other one is null.
    Type three{{{0, 19}, {1, 22}, {2, 2, 4}}};
    TiPtr ti = make_ti(three);
    coll_desc_t d;
    ASSERT_EQ(coll_desc_init(&d, ti.get(), 0x10001, nullptr, 0), 0);
    EXPECT_EQ(d.cl_typelen, 1546u);
    EXPECT_EQ(d.cl_typeinfo, ti.get());
    EXPECT_EQ(d.cl_svr_typeinfo, nullptr);
    EXPECT_EQ(coll_desc_init(nullptr, ti.get(), 0, nullptr, 0), -1);
    EXPECT_EQ(coll_desc_init(&d, nullptr, 0, nullptr, 0), -1);
}

TEST(CollDesc, CountingTheImage)
{
    TiPtr ints = make_ti(Type{{{0, 19}, {1, 2, 4}}});
    colltest::Area a(colltest::ints({1, 2, 3, 4, 5}));
    coll_desc_t d;
    // The count is not passed in: 20 bytes of a fixed 4-byte element give 20 / 4 = 5.
    ASSERT_EQ(coll_desc_init(&d, ints.get(), 0, a.data(), 20), 0);
    EXPECT_EQ(d.cl_cardinality, 5);
    // The INTEGER, the SET and the CHAR are at level 1, so the count is 3. The INTEGER inside the
    // SET is at level 2 and is left out.
    TiPtr row = make_ti(Type{{{0, 22}, {1, 2, 4}, {1, 19}, {2, 2, 4}, {1, 0, 2}}});
    ASSERT_EQ(coll_desc_init(&d, row.get(), 0, a.data(), 20), 0);
    EXPECT_EQ(d.cl_cardinality, 3) << "a ROW counts its direct fields";
    TiPtr zero = make_ti(Type{{{0, 19}, {1, 0, 0}}});
    EXPECT_EQ(coll_desc_init(&d, zero.get(), 0, a.data(), 20), COLL_E_IMAGE) << "element size 0 is not divided by";
    EXPECT_EQ(coll_desc_init(&d, zero.get(), 0, a.data(), 0), 0);
    EXPECT_EQ(d.cl_cardinality, 0);
}

TEST(CollDesc, FieldLookups)
{
    Type row{{{0, 22},
              {1, 0x102, 4, "a"},
              {1, 0, 5, "b"},
              {1, 19, 0, "c"},
              {2, 2, 4},
              {1, 5, 0x1002, "d"},
              {1, 40, 20, "e", 99}}};
    TiPtr ti = make_ti(row);
    ti->ti_entries[2].align = 4;
    ti->ti_entries[2].flags = 0x8000;
    coll_desc_t d;
    ASSERT_EQ(coll_desc_init(&d, ti.get(), 0, nullptr, 0), 0);
    coll_typeinfo_entry_t *e;
    // Field 0 of a ROW is its first field, the same entry as field 1.
    ASSERT_EQ(coll_typeinfo_field(&d, 0, &e), 0);
    EXPECT_EQ(e, &ti->ti_entries[1]);
    // Field numbers are not entry indexes. Entry 4 is the INTEGER inside the SET, at level 2, so
    // fields 4 and 5 are found at entries 5 and 6.
    const int32_t at[] = {0, 1, 2, 3, 5, 6};
    for (int32_t n = 1; n <= 5; n++) {
        ASSERT_EQ(coll_typeinfo_field(&d, n, &e), 0);
        EXPECT_EQ(e, &ti->ti_entries[at[n]]) << n;
    }
    // Past the last field this lookup still returns 0 and reports the miss as a null entry, so
    // callers must test the pointer. For the same number coll_field_info returns -1.
    ASSERT_EQ(coll_typeinfo_field(&d, 6, &e), 0);
    EXPECT_EQ(e, nullptr);

    int32_t type, notnull, size, length;
    ASSERT_EQ(coll_field_info(&d, 1, &type, &notnull, &size, &length), 0);
    // The mask drops bit 0x100, which leaves 2, the INTEGER code. That bit comes back through
    // notnull as 0x100, not as 1.
    EXPECT_EQ(type, 0x102 & 0x78ff);
    EXPECT_EQ(notnull, 0x100);
    EXPECT_EQ(size, 4);
    ASSERT_EQ(coll_field_info(&d, 4, &type, nullptr, &size, &length), 0);
    EXPECT_EQ(size, 9);
    EXPECT_EQ(length, 0x1002);
    ASSERT_EQ(coll_field_info(&d, 5, nullptr, nullptr, &size, nullptr), 0);
    // Opaque variable data of length 20 is sized 20 + 5 = 25, which also makes it the largest
    // field of the row.
    EXPECT_EQ(size, 25);
    EXPECT_EQ(coll_field_info(&d, 6, &type, &notnull, &size, nullptr), -1);
    EXPECT_EQ(type, -1);
    EXPECT_EQ(notnull, 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(coll_field_type(&d, 3), SQL_SET);
    EXPECT_EQ(coll_field_type(&d, 9), -1);
    uint32_t xid = 0;
    EXPECT_EQ(coll_field_xid(&d, 5, &xid), 0);
    EXPECT_EQ(xid, 99u);
    EXPECT_EQ(coll_field_xid(&d, 7, &xid), -1);
    int32_t flags = 0;
    EXPECT_EQ(coll_field_align(&d, 2, &flags), 4);
    // The flags come back sign-extended from 16 bits, so 0x8000 reads as -32768.
    EXPECT_EQ(flags, (int16_t)0x8000);
    EXPECT_EQ(coll_field_align(&d, 8, &flags), -1);
    EXPECT_EQ(coll_max_field_size(&d), 25);

    // VARCHAR keeps its maximum in the low byte of the length: 0x020a means 10 characters, and
    // with the length byte the largest value takes 11. The field lookups answer COLL_E_NOTROW on a
    // SET, a code apart from the -1 of a missing field.
    TiPtr set = make_ti(Type{{{0, 19}, {1, 13, 0x020a}}});
    ASSERT_EQ(coll_desc_init(&d, set.get(), 0, nullptr, 0), 0);
    EXPECT_EQ(coll_typeinfo_field(&d, 1, &e), COLL_E_NOTROW);
    EXPECT_EQ(coll_field_info(&d, 1, &type, nullptr, nullptr, nullptr), COLL_E_NOTROW);
    EXPECT_EQ(coll_field_type(&d, 2), COLL_E_NOTROW);
    EXPECT_EQ(coll_field_xid(&d, 1, &xid), COLL_E_NOTROW);
    EXPECT_EQ(coll_field_align(&d, 1, &flags), COLL_E_NOTROW);
    EXPECT_EQ(coll_elem_type(&d), SQL_VARCHAR);
    EXPECT_EQ(coll_max_field_size(&d), 11);

    /* A program's description of one entry, or none: entry 1 is not read. */
    TiPtr one = make_ti(Type{{{0, 41, 7}}});
    ASSERT_EQ(coll_desc_init(&d, one.get(), 0, nullptr, 0), 0);
    // A single entry leaves no element entry to point at, so field 0 falls back to entry 0.
    // Without entries it gives a null pointer and still returns 0.
    ASSERT_EQ(coll_typeinfo_field(&d, 0, &e), 0);
    EXPECT_EQ(e, &one->ti_entries[0]);
    TiPtr none = make_ti(Type{{}});
    ASSERT_EQ(coll_desc_init(&d, none.get(), 0, nullptr, 0), 0);
    ASSERT_EQ(coll_typeinfo_field(&d, 0, &e), 0);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(coll_elem_type(&d), -1);
    EXPECT_EQ(coll_max_field_size(&d), -1);
}

TEST(CollDesc, TypeIdAndName)
{
    Type named{{{0, 22, 0, "", 4711, 0, "point_t"}, {1, 2, 4, "x"}}, "point_t"};
    TiPtr ti = make_ti(named);
    coll_desc_t d;
    ASSERT_EQ(coll_desc_init(&d, ti.get(), 0, nullptr, 0), 0);
    int32_t count = 0;
    EXPECT_EQ(coll_type_xid(&d, &count), 4711);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::string(coll_type_xname(&d)), "point_t");
    ASSERT_EQ(coll_desc_init(&d, ti.get(), 1, nullptr, 0), 0);
    EXPECT_EQ(coll_type_xid(&d, &count), -1) << "only the received description answers";
    EXPECT_EQ(coll_type_xname(&d), nullptr);
}

std::string levels(const coll_typeinfo_t *t)
{
    // One group per entry: type code, sequence number, level and parent. The mask keeps flag bits
    // such as 0x100 out of the text.
    std::string s;
    for (int32_t k = 0; k < t->ti_count; k++)
        s += std::to_string(t->ti_entries[k].type & 0xff) + ":" + std::to_string(t->ti_entries[k].seqno) + "/" +
             std::to_string(t->ti_entries[k].level_no) + "/" + std::to_string(t->ti_entries[k].parent_no) + " ";
    return s;
}

TEST(CollDesc, Extraction)
{
    Type row{{{0, 22}, {1, 2, 4, "a"}, {1, 19, 0, "s"}, {2, 2, 4}, {1, 22, 0, "t"}, {2, 2, 4, "u"}, {2, 0, 2, "v"}}};
    TiPtr ti = make_ti(row);
    coll_desc_t d;
    ASSERT_EQ(coll_desc_init(&d, ti.get(), 0, nullptr, 0), 0);
    coll_typeinfo_t *out = coll_typeinfo_alloc(3); /* freed by the first extraction */
    /* Parents are reduced by the subtree root's own parent number. */
    ASSERT_EQ(coll_typeinfo_extract(&d, &out, 2), 0);
    // The SET is entry 2 with parent 0, so its element's parent 2 becomes 2 - 0 = 2, not the SET's
    // new index 0.
    EXPECT_EQ(levels(out), "19:0/0/0 2:1/1/2 ");
    ASSERT_EQ(coll_typeinfo_extract(&d, &out, 3), 0);
    EXPECT_EQ(levels(out), "22:0/0/0 2:1/1/4 0:2/1/4 ");
    ASSERT_EQ(coll_typeinfo_extract(&d, &out, 1), 0);
    EXPECT_EQ(levels(out), "2:0/0/0 ");
    ASSERT_EQ(coll_typeinfo_extract(&d, &out, 0), 0);
    EXPECT_EQ(out->ti_count, 7);
    // The row has three fields. A refusal also clears the caller's pointer, so the earlier result
    // is gone.
    EXPECT_EQ(coll_typeinfo_extract(&d, &out, 4), COLL_E_NOSUBTREE);
    EXPECT_EQ(out, nullptr);

    /* A ROW at another level: the n-th field up to its next sibling. */
    Type deep{{{1, 22}, {2, 2, 4, "a"}, {2, 21, 0, "l"}, {3, 0, 3}, {2, 2, 4, "b"}}};
    // This ROW starts at level 1. The LIST moves from level 2 to 0 and its CHAR from 3 to 1. Field
    // 0 is refused here, although it gives the whole description for a ROW at level 0.
    TiPtr dt = make_ti(deep);
    ASSERT_EQ(coll_desc_init(&d, dt.get(), 0, nullptr, 0), 0);
    ASSERT_EQ(coll_typeinfo_extract(&d, &out, 2), 0);
    EXPECT_EQ(levels(out), "21:0/0/0 0:1/1/2 ");
    EXPECT_EQ(coll_typeinfo_extract(&d, &out, 0), COLL_E_NOSUBTREE);
    EXPECT_EQ(coll_typeinfo_extract(&d, &out, 4), COLL_E_NOSUBTREE);

    /* A collection: its element's subtree, rebased on the element. */
    Type list{{{0, 21}, {1, 19}, {2, 2, 4}}};
    TiPtr lt = make_ti(list);
    ASSERT_EQ(coll_desc_init(&d, lt.get(), 0, nullptr, 0), 0);
    ASSERT_EQ(coll_typeinfo_extract(&d, &out, 1), 0);
    EXPECT_EQ(levels(out), "19:0/0/0 2:1/1/1 ");
    // Extraction frees what out points at, so after this free the pointer is nulled before it is
    // passed in again.
    free(out);
    out = nullptr;
    TiPtr lone = make_ti(Type{{{0, 21}}});
    ASSERT_EQ(coll_desc_init(&d, lone.get(), 0, nullptr, 0), 0);
    EXPECT_EQ(coll_typeinfo_extract(&d, &out, 1), COLL_E_NOSUBTREE);
}

TEST(CollDesc, Match)
{
    TiPtr a = make_ti(Type{{{0, 19}, {1, 2, 4}}});
    // 0x113 and 0x102 are SET and INTEGER with bit 0x100 set. Matching ignores that bit and the
    // length, 8 against 4, but not the type code or the number of entries. An empty description
    // does not match even itself.
    TiPtr b = make_ti(Type{{{0, 0x113}, {1, 0x102, 8}}});
    TiPtr c = make_ti(Type{{{0, 19}, {1, 3, 8}}});
    TiPtr d = make_ti(Type{{{0, 19}, {1, 2, 4}, {1, 2, 4}}});
    TiPtr e = make_ti(Type{{}});
    EXPECT_EQ(coll_typeinfo_match(a.get(), b.get()), 0);
    EXPECT_EQ(coll_typeinfo_match(a.get(), c.get()), COLL_E_MISMATCH);
    EXPECT_EQ(coll_typeinfo_match(a.get(), d.get()), COLL_E_MISMATCH);
    EXPECT_EQ(coll_typeinfo_match(e.get(), e.get()), COLL_E_MISMATCH);
    EXPECT_EQ(coll_typeinfo_match(a.get(), nullptr), COLL_E_MISMATCH);
}

TEST(CollDesc, CopyOfAValueWithoutLog)
{
    TiPtr ti = make_ti(Type{{{0, 19}, {1, 2, 4}}});
    colltest::Area a(colltest::ints({1, 2, 3}));
    coll_desc_t src;
    ASSERT_EQ(coll_desc_init(&src, ti.get(), 0, a.data(), 12), 0);
    // A made-up hash marked as current: finding 77 in the copy shows that it is carried over and
    // not computed again, since 1 ^ 2 ^ 3 would give 0.
    src.cl_flags |= COLL_HASH_CURRENT;
    src.cl_hashvalue = 77;
    src.cl_handle = 9;
    coll_desc_t dst = {};
    dst.cl_handle = 5;
    ASSERT_EQ(coll_desc_copy(&dst, &src), 0);
    EXPECT_NE(dst.cl_data, src.cl_data);
    EXPECT_EQ(memcmp(dst.cl_data, a.data(), 12), 0);
    EXPECT_EQ((uintptr_t)dst.cl_data % 8, 0u);
    EXPECT_EQ(dst.magic, COLL_MAGIC);
    EXPECT_EQ(dst.cl_cardinality, 3);
    EXPECT_EQ(dst.cl_len, 12);
    EXPECT_EQ(dst.cl_datalen, 12);
    EXPECT_EQ(dst.cl_elsize, 4);
    EXPECT_EQ(dst.cl_isfixed, 1);
    EXPECT_EQ(dst.cl_hashvalue, 77u);
    EXPECT_EQ(dst.cl_typelen, src.cl_typelen);
    // The copy has a buffer of its own and so gains COLL_OWN_DATA, which the source lacks. The
    // handle stays the destination's 5, and the description is not handed over.
    EXPECT_EQ(dst.cl_flags, COLL_HASH_CURRENT | COLL_OWN_DATA);
    EXPECT_EQ(dst.cl_handle, 5);
    EXPECT_EQ(dst.cl_svr_typeinfo, nullptr);
    EXPECT_EQ(coll_desc_reset(&dst), 0);

    /* A value with a log is rebuilt before it is copied. */
    coll_cursor_t c;
    ASSERT_EQ(coll_cursor_attach(&src, &c), 0);
    // Deleting element 1 leaves 2 and 3. The delete stays in the log until the copy rebuilds the
    // source, which gives 8 bytes and the hash 2 ^ 3 = 1.
    ASSERT_EQ(coll_seek(&src, &c, 1), 0);
    ASSERT_EQ(coll_delete(&src, &c, 0), 0);
    ASSERT_EQ(coll_cursor_detach(&src, &c), 0);
    ASSERT_EQ(coll_desc_copy(&dst, &src), 0);
    EXPECT_EQ(src.cl_log, nullptr);
    EXPECT_EQ(dst.cl_cardinality, 2);
    EXPECT_EQ(dst.cl_datalen, 8);
    EXPECT_EQ(memcmp(dst.cl_data, colltest::ints({2, 3}).data(), 8), 0);
    EXPECT_EQ(dst.cl_hashvalue, 2u ^ 3u);
    EXPECT_EQ(coll_desc_reset(&dst), 0);
    EXPECT_EQ(coll_desc_reset(&src), 0);
}

TEST(CollDesc, ImageBuffersAndReset)
{
    coll_desc_t d = {};
    for (int32_t n : {0, 1, 7, 100}) {
        uint8_t *p = coll_data_alloc(&d, n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((uintptr_t)p % 8, 0u);
        coll_data_free(p, d.cl_flags);
    }
    /* Reset frees what the descriptor owns (the leak check sees the rest). */
    coll_typeinfo_t *owned = colltest::make_ti_raw(Type{{{0, 19}, {1, 2, 4}}});
    ASSERT_EQ(coll_desc_init(&d, owned, 0, nullptr, 0), 0);
    d.cl_data = coll_data_alloc(&d, 16);
    d.cl_datalen = 16;
    d.cl_flags |= COLL_OWN_DATA | COLL_OWN_TYPEINFO;
    int32_t err;
    coll_log_link(&d, coll_log_new(&d, 1, COLL_LOG_DELETE, nullptr, 0, &err), COLL_LINK_AFTER, nullptr);
    EXPECT_EQ(coll_desc_reset(&d), 0);
    coll_desc_t zero = {};
    // Reset leaves the whole descriptor zero, so no pointer to freed memory stays behind.
    EXPECT_EQ(memcmp(&d, &zero, sizeof d), 0);
}

} // namespace
