/*
** Value images of collections and rows: golden images built from the wire
** layout decoded with long and short identifiers, with and without the
** length word, and written back into a room of exactly their size (one
** byte less is refused); the NULL shape; the bare form; every malformed
** image refused with the descriptor unchanged; a typed variable keeping
** its declared description through a load; the image on the SQLI stream
** to a loopback peer; and the collection column of the stored forms.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <atomic>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/tests/coll_images.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/tests/sqli_peer.h"
#include "sqlclient/types/rt_stored.h"
#include "testsupport/trv_cat.h"

namespace
{

using colltest::Ent;
using colltest::image;
using colltest::ints;
using colltest::Type;
using colltest::VarImage;

/* Decodes img from a heap area of exactly its size. */
int32_t decode(const std::string &img, coll_desc_t *d, bool long_ids, bool with_length, int32_t form = 0,
               coll_typeinfo_t *ti = nullptr)
{
    // The image is copied into a heap block of exactly its size, so a memory checker sees a read
    // one byte past it. The block is freed before the result is looked at, which means a
    // descriptor that still pointed into it would be caught as well. An empty image gets a
    // one-byte block and is passed with size 0.
    std::vector<uint8_t> area(img.begin(), img.end());
    uint8_t *p = static_cast<uint8_t *>(malloc(area.size() > 0 ? area.size() : 1));
    if (!area.empty()) memcpy(p, area.data(), area.size());
    int32_t rc = coll_typeinfo_decode(p, (int32_t)area.size(), d, with_length ? 1 : 0, long_ids ? 1 : 0, form, ti);
    free(p);
    return rc;
}

std::string written(coll_desc_t *d, int32_t room, bool long_ids, int32_t *rc)
{
    // One byte more than the room is allotted and filled with 0xEE; the loop finds a write past
    // the room by the change of that byte. The build's return code goes out through rc, and the
    // text returned has no meaning when rc is not 0.
    std::vector<uint8_t> out((size_t)room + 1, 0xEE);
    *rc = rt_row_header_build(d, out.data(), room, long_ids ? 1 : 0);
    for (size_t i = (size_t)room; i < out.size(); i++) EXPECT_EQ(out[i], 0xEE) << "written past the room";
    return std::string(out.begin(), out.begin() + room);
}

class CollImage : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_NE(rt_thread_state(), nullptr); }
};

TEST_F(CollImage, SetOfIntegerLongIdentifiersLengthWord988)
{
    Type t{{{0, 19}, {1, 2, 4}}};
    std::string img = image(t, true, true, ints({1, 2, 3}));
    // The length word does not count itself: 992 - 4 = 988. That is 136 bytes of header (4 + 2 +
    // 128 + 2), two entries of 414, three trailing words (12) and the 12 bytes of data.
    ASSERT_EQ(img.size(), 992u);
    EXPECT_EQ(img.substr(0, 4), colltest::w32(988));
    coll_desc_t d = {};
    ASSERT_EQ(decode(img, &d, true, true), 0);
    EXPECT_EQ(d.cl_cardinality, 3);
    EXPECT_EQ(d.cl_isfixed, 1);
    EXPECT_EQ(d.cl_elsize, 4);
    EXPECT_EQ(d.cl_len, 12);
    EXPECT_EQ(d.cl_svr_typeinfo->ti_count, 2);
    EXPECT_EQ(d.cl_flags & (COLL_OWN_DATA | COLL_OWN_TYPEINFO), COLL_OWN_DATA | COLL_OWN_TYPEINFO);
    EXPECT_EQ((uintptr_t)d.cl_data % 8, 0u);
    EXPECT_EQ(coll_image_size(&d, 1), 992);
    EXPECT_EQ(coll_desc_reset(&d), 0);
}

TEST_F(CollImage, NullShape)
{
    for (bool long_ids : {true, false}) {
        SCOPED_TRACE(long_ids);
        coll_desc_t d = {};
        d.cl_flags = COLL_ISNULL;
        d.cl_handle = 5;
        // 550 is the 136-byte header and one entry of 414; with 18-byte names it is 26 + 84 = 110.
        // The 12 are the handle, the data length and the flags.
        int32_t size = long_ids ? 4 + 550 + 12 : 4 + 110 + 12;
        ASSERT_EQ(coll_image_size(&d, long_ids), size);
        int32_t rc;
        std::string out = written(&d, size, long_ids, &rc);
        ASSERT_EQ(rc, 0);
        int n = long_ids ? 128 : 18;
        // The entry count is written as 0, yet the room of one zeroed entry, 30 + 3 * n bytes,
        // still follows it. The handle 5 and the NULL bit are kept.
        std::string want = colltest::w32((uint32_t)size - 4) + colltest::w32(0) + std::string(2 + (size_t)n + 2, '\0') +
                           std::string((size_t)(30 + 3 * n), '\0') + colltest::w32(5) + colltest::w32(0) +
                           colltest::w32(COLL_ISNULL);
        EXPECT_EQ(out, want);
        written(&d, size - 1, long_ids, &rc);
        EXPECT_EQ(rc, COLL_E_IMAGE);
        /* A NULL value whose length still counts bytes carries none. */
        d.cl_len = 40;
        EXPECT_EQ(coll_image_size(&d, long_ids), size);
    }
}

TEST_F(CollImage, OpaqueEntriesBecomeLvarcharAndBoolean)
{
    // Entry 1 is opaque fixed, 41, with bit 0x100 and id 1; it becomes LVARCHAR, 43, and keeps the
    // bit, so 0x129 turns into 0x12b. The entry with id 5 becomes BOOLEAN. Both lose their id,
    // while the entry with id 77 passes unchanged.
    Type t{{{0, 22}, {1, 0x129, 10, "a", 1}, {1, 40, 1, "b", 5}, {1, 41, 8, "c", 77}}};
    VarImage v;
    v.add("x");
    v.add("y");
    v.add("z");
    coll_desc_t d = {};
    ASSERT_EQ(decode(image(t, false, true, v.finish()), &d, false, true), 0);
    const coll_typeinfo_entry_t *e = d.cl_svr_typeinfo->ti_entries;
    EXPECT_EQ(e[1].type, 0x12b);
    EXPECT_EQ(e[1].xid, 0u);
    EXPECT_EQ(e[2].type, SQL_BOOLEAN);
    EXPECT_EQ(e[2].xid, 0u);
    EXPECT_EQ(e[3].type, SQL_UDTFIXED);
    EXPECT_EQ(e[3].xid, 77u);
    coll_desc_reset(&d);
}

TEST_F(CollImage, SamplesDecodeAndWriteBack)
{
    for (const colltest::Sample &s : colltest::samples()) {
        for (bool long_ids : {true, false}) {
            for (bool with_length : {true, false}) {
                SCOPED_TRACE(std::string(s.what) + (long_ids ? " long" : " short") + (with_length ? " word" : ""));
                std::string img = image(s.type, long_ids, with_length, s.data, 0x100, 77);
                coll_desc_t d = {};
                ASSERT_EQ(decode(img, &d, long_ids, with_length), 0);
                EXPECT_EQ(d.cl_handle, 77);
                EXPECT_EQ(d.cl_datalen, (int32_t)s.data.size());
                EXPECT_EQ(std::string((const char *)d.cl_data, s.data.size()), s.data);
                // The writer puts the length word in front in both cases, so an image read without
                // one grows by 4 bytes when written.
                std::string full = with_length ? img : colltest::w32((uint32_t)img.size()) + img;
                int32_t rc;
                std::string out = written(&d, (int32_t)full.size(), long_ids, &rc);
                ASSERT_EQ(rc, 0);
                /* Byte for byte the image read, but for its flags word: the
                ** received hash bit is dropped (the image carries no hash),
                ** our ownership bits stay in memory. */
                EXPECT_EQ(d.cl_flags, COLL_OWN_DATA | COLL_OWN_TYPEINFO);
                std::string plain = image(s.type, long_ids, true, s.data, 0, 77);
                EXPECT_EQ(out, plain);
                written(&d, (int32_t)full.size() - 1, long_ids, &rc);
                EXPECT_EQ(rc, COLL_E_IMAGE);
                EXPECT_EQ(coll_desc_reset(&d), 0);
            }
        }
    }
}

TEST_F(CollImage, SampleLayouts)
{
    struct Want {
        int32_t card, fixed, elsize;
    };
    const Want want[] = {{3, 1, 4}, {3, 0, 10}, {2, 1, 9}, {3, 0, 9}, {2, 0, 0}, {4, 0, 20}, {2, 0, 0}};
    std::vector<colltest::Sample> all = colltest::samples();
    // The expected values are matched to the samples by position, so a sample added or removed
    // must stop the test before the loop pairs the wrong ones or runs past the table.
    ASSERT_EQ(all.size(), sizeof want / sizeof want[0]);
    for (size_t i = 0; i < all.size(); i++) {
        SCOPED_TRACE(all[i].what);
        coll_desc_t d = {};
        ASSERT_EQ(decode(image(all[i].type, false, false, all[i].data), &d, false, false), 0);
        EXPECT_EQ(d.cl_cardinality, want[i].card);
        EXPECT_EQ(d.cl_isfixed, want[i].fixed);
        EXPECT_EQ(d.cl_elsize, want[i].elsize);
        coll_desc_reset(&d);
    }
}

TEST_F(CollImage, NamesCutToTheirWidth)
{
    // 100 characters fit the 128 of long identifiers and are read whole. Written short, the name
    // is cut to 18 and its length word says 18, as the image built from the shortened name shows;
    // the entries and the data are unaffected.
    std::string longname(100, 'n');
    Type t{{{0, 19}, {1, 2, 4}}, longname};
    coll_desc_t d = {};
    ASSERT_EQ(decode(image(t, true, true, ints({1})), &d, true, true), 0);
    EXPECT_EQ(d.cl_svr_typeinfo->ti_nmlen, 100);
    int32_t size = coll_image_size(&d, 0), rc;
    std::string out = written(&d, size, false, &rc);
    ASSERT_EQ(rc, 0);
    Type shortened{{{0, 19}, {1, 2, 4}}, longname.substr(0, 18)};
    std::string want = image(shortened, false, true, ints({1}));
    EXPECT_EQ(out, want);
    coll_desc_reset(&d);
}

TEST_F(CollImage, BareForm)
{
    Type t{{{0, 19}, {1, 2, 4}}};
    coll_typeinfo_t *ti = nullptr;
    coll_desc_t src = {};
    // An empty SET is decoded first just to obtain a description. It stays the property of src,
    // which is why src is reset last.
    ASSERT_EQ(decode(image(t, false, false, ""), &src, false, false), 0);
    ti = src.cl_svr_typeinfo;
    std::string data = ints({4, 5});
    // The bare form has no description of its own: a status word, a flags word, a data length and
    // the data. The element type must come from ti, and 8 bytes of INTEGER then count as 2.
    std::string bare = colltest::w32(0) + colltest::w32(0) + colltest::w32((uint32_t)data.size()) + data;
    for (bool with_length : {false, true}) {
        coll_desc_t d = {};
        std::string in = with_length ? colltest::w32((uint32_t)bare.size()) + bare : bare;
        ASSERT_EQ(decode(in, &d, false, with_length, 2, ti), 0);
        EXPECT_EQ(d.cl_cardinality, 2);
        EXPECT_NE(d.cl_svr_typeinfo, ti) << "the descriptor owns its own copy";
        EXPECT_EQ(d.cl_handle, 0);
        coll_desc_reset(&d);
    }
    coll_desc_t d = {};
    EXPECT_EQ(decode(colltest::w32(1) + colltest::w32(0), &d, false, false, 2, ti), COLL_E_BARE_STATUS);
    // A NULL ends after the flags word, with no data length behind it. The wire's NULL bit is
    // turned into COLL_ISNULL and does not stay in the descriptor.
    ASSERT_EQ(decode(colltest::w32(0) + colltest::w32(COLL_WIRE_NULL), &d, false, false, 2, ti), 0);
    EXPECT_EQ(d.cl_flags & COLL_ISNULL, COLL_ISNULL);
    EXPECT_EQ(d.cl_flags & COLL_WIRE_NULL, 0u);
    coll_desc_reset(&d);
    EXPECT_EQ(decode(bare.substr(0, bare.size() - 1), &d, false, false, 2, ti), COLL_E_IMAGE);
    EXPECT_EQ(d.magic, 0u);
    coll_desc_reset(&src);
}

/* One image per check; each is refused with the descriptor as it was. */
TEST_F(CollImage, MalformedImagesRefused)
{
    Type set_int{{{0, 19}, {1, 2, 4}}};
    Type set_vc{{{0, 19}, {1, 13, 10}}};
    Type list_set{{{0, 21}, {1, 19}, {2, 2, 4}}};
    Type set_row{{{0, 19}, {1, 22}, {2, 2, 4, "a"}}};
    VarImage good_vc;
    good_vc.add("ab");
    good_vc.add("c");
    std::string vc = good_vc.finish();
    std::string base = image(set_vc, false, true, vc);
    // Positions inside the short-identifier image: the length word (4), another word (4), the name
    // length (2) and the 18-byte name put the entry count at 28. Entry 0 then begins at 30 and, at
    // 84 bytes an entry, entry 1 at 114.
    const size_t after_len = 4, count_at = 4 + 4 + 2 + 18, ent0 = count_at + 2, ent1 = ent0 + 84;
    // Bytes are overwritten in a copy and the size does not change, so a patched image differs
    // from its origin in that field alone.
    auto with = [&](std::string s, size_t at, std::string bytes) { return s.replace(at, bytes.size(), bytes); };
    auto s16 = [](int v) { return std::string{(char)((v >> 8) & 0xff), (char)(v & 0xff)}; };
    size_t data_len_at = colltest::flags_at(set_vc, false, true) - 4;

    struct Bad {
        const char *what;
        std::string img;
        bool with_length = true;
    };
    std::vector<Bad> bad;
    bad.push_back({"cut by one byte", base.substr(0, base.size() - 1)});
    // The right value is the size less 4, so this one claims 4 bytes too many. The case with the
    // size less 5 leaves the last data byte outside.
    bad.push_back({"length word past the bytes", with(base, 0, colltest::w32((uint32_t)base.size()))});
    bad.push_back({"negative length word", with(base, 0, colltest::w32(0xFFFFFFF0u))});
    bad.push_back({"data past the length word", with(base, 0, colltest::w32((uint32_t)base.size() - 5))});
    bad.push_back({"entry count 0", with(base, count_at, s16(0))});
    bad.push_back({"entry count -1", with(base, count_at, s16(-1))});
    bad.push_back({"entry count past the bytes", with(base, count_at, s16(300))});
    bad.push_back({"type name length 19", with(base, after_len + 4, s16(19))});
    bad.push_back({"type name length -1", with(base, after_len + 4, s16(-1))});
    bad.push_back({"field name length 19", with(base, ent1 + 6, s16(19))});
    // Inside an entry the field name's length is at 6, the extended name's at 8 + 18 + 12 = 38 and
    // the owner name's at 38 + 2 + 18 = 58.
    bad.push_back({"extended name length 19", with(base, ent1 + 8 + 18 + 2 + 2 + 2 + 4 + 2, s16(19))});
    bad.push_back({"owner name length -5", with(base, ent1 + 58, s16(-5))});
    bad.push_back({"element on entry 0's level", with(base, ent1 + 2, s16(0))});
    bad.push_back({"data length -1", with(base, data_len_at, colltest::w32(0xFFFFFFFFu))});
    bad.push_back({"data length past the bytes", with(base, data_len_at, colltest::w32((uint32_t)vc.size() + 1))});
    {
        std::string e = image(list_set, false, true, "");
        /* entry 2 two levels below entry 1 */
        bad.push_back({"entry two levels below its predecessor", with(e, ent0 + 2 * 84 + 2, s16(3))});
    }
    bad.push_back({"fixed image not a multiple", image(set_int, false, true, ints({1}) + "xy")});
    bad.push_back({"element size 0", image(Type{{{0, 19}, {1, 0, 0}}}, false, true, "abcd")});
    // Variable elements are followed by a -1 word and then their offsets; without that word the
    // end of the data cannot be found.
    bad.push_back({"no -1 word", image(set_vc, false, true, "ab" + colltest::w32(2) + colltest::w32(0))});
    {
        VarImage v;
        v.add("abc");
        v.add("d");
        std::string d = v.finish();
        // Offsets are stored last element first, so abc and d give 3, 0. This table has 0, 3,
        // which puts the second element at 0 and the first at 3.
        bad.push_back({"decreasing offsets", image(set_vc, false, true, d.substr(0, 4) + colltest::w32(0xFFFFFFFFu) +
                                                                            colltest::w32(0) + colltest::w32(3))});
        // The data is 4 bytes and the -1 word takes bytes 4 to 7, so offset 8 points at the table
        // itself.
        bad.push_back({"offset inside the table", image(set_vc, false, true, d.substr(0, 4) + colltest::w32(0xFFFFFFFFu) +
                                                                                 colltest::w32(8) + colltest::w32(0))});
    }
    // One element, the -1 word and the offset 0 make a well-formed LIST around the nested value,
    // so a refusal comes from the element alone.
    auto list_of = [&](const std::string &elem) {
        std::string s = elem;
        colltest::be32(s, 0xFFFFFFFFu);
        colltest::be32(s, 0);
        return image(list_set, false, true, s);
    };
    // The element needs 8 + 8 + 4 = 20 bytes, and its L says 18 follow the first two; 15 are
    // given.
    bad.push_back({"nested L past its element", list_of(colltest::nested(0, ints({1}), 1).substr(0, 15))});
    bad.push_back({"nested null byte 2", list_of(std::string("\0\1\2", 3))});
    bad.push_back({"nested element of 2 bytes", list_of(std::string("\0\0", 2))});
    // Forms 4 and 8 hold a descriptor or an address in this process's memory. Taken from the wire
    // they would make the reader follow bytes that mean nothing here, such as 0x10 repeated, so
    // they are refused, with bit 0x10 as well.
    bad.push_back({"nested form 4", list_of(colltest::nested(0, ints({1}), 4))});
    bad.push_back({"nested form 8", list_of(colltest::nested(0, std::string(8, '\x10'), 8))});
    bad.push_back({"nested form 0x18", list_of(colltest::nested(0, std::string(8, '\x10'), 0x18))});
    bad.push_back({"nested form 0", list_of(colltest::nested(0, ints({1}), 0))});
    bad.push_back({"nested form 3", list_of(colltest::nested(0, ints({1}), 3))});
    {
        std::string e = colltest::nested(0, ints({1}), 1);
        // L is 18 for 4 bytes of data with P at 8. Less 5 it is 13, below the P + 6 = 14 that the
        // header alone takes.
        e[1] = (char)(e[1] - 5); /* L shorter than P + 6 */
        bad.push_back({"nested L shorter than its header", list_of(e)});
    }
    bad.push_back({"nested image malformed", list_of(colltest::nested(0, "abcdef", 1))});
    // Bit 0x10 makes 0x13 count as inline, and its data is checked all the same: 3 bytes are not a
    // whole INTEGER.
    bad.push_back({"nested inline form 0x13 malformed", list_of(colltest::nested(0, "abc", 0x13))});
    {
        VarImage row;
        row.add(ints({1}));
        row.add(ints({2}));
        std::string s = colltest::nested(0, row.finish(), 1);
        colltest::be32(s, 0xFFFFFFFFu);
        colltest::be32(s, 0);
        bad.push_back({"nested row with more fields than its description", image(set_row, false, true, s)});
    }
    /* VARCHAR(10) slots hold a length byte and at most 10 characters: 12
    ** bytes are refused, in a SET and as a ROW's field; 11 are taken. */
    Type row_vc{{{0, 22}, {1, 2, 4, "a"}, {1, 13, 10, "b"}}};
    auto vc_slots = [](std::initializer_list<std::string> slots) {
        VarImage v;
        for (const std::string &s : slots) v.add(s);
        return v.finish();
    };
    const std::string eleven = std::string(1, '\x0a') + std::string(10, 'v');
    const std::string twelve = eleven + "w";
    bad.push_back({"VARCHAR slot longer than its declared length", image(set_vc, false, true, vc_slots({"ab", twelve}))});
    bad.push_back({"VARCHAR field longer than its declared length", image(row_vc, false, true, vc_slots({ints({1}), twelve}))});
    for (const std::string &good : {image(set_vc, false, true, vc_slots({"ab", eleven})),
                                    image(row_vc, false, true, vc_slots({ints({1}), eleven}))}) {
        coll_desc_t g = {};
        EXPECT_EQ(decode(good, &g, false, true), 0) << "a slot of the declared length is taken";
        coll_desc_reset(&g);
    }

    // Without this check the refusals below would prove little, as a fault in base itself would
    // give the same error.
    coll_desc_t d = {};
    ASSERT_EQ(decode(base, &d, false, true), 0) << "the unbroken image is accepted";
    coll_desc_reset(&d);
    /* The descriptor before: a decoded value of its own. */
    ASSERT_EQ(decode(image(set_int, false, true, ints({9, 8})), &d, false, true), 0);
    coll_desc_t before = d;
    // The descriptor compare covers the pointers and not what they point at, so the data is saved
    // apart. The plain copy in before owns nothing and is not reset.
    std::string before_data((const char *)d.cl_data, (size_t)d.cl_datalen);
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(decode(b.img, &d, false, b.with_length), COLL_E_IMAGE);
        EXPECT_EQ(memcmp(&d, &before, sizeof d), 0);
        EXPECT_EQ(std::string((const char *)d.cl_data, (size_t)d.cl_datalen), before_data);
    }
    coll_desc_reset(&d);

    /* The count of a program's image without a -1 word. */
    coll_typeinfo_t *ti = coll_typeinfo_alloc(2);
    ti->ti_count = 2;
    ti->ti_entries[0].type = SQL_SET;
    ti->ti_entries[1].type = SQL_VARCHAR;
    ti->ti_entries[1].level_no = 1;
    uint8_t nodash[8] = {0, 0, 0, 2, 0, 0, 0, 0};
    EXPECT_EQ(coll_desc_init(&d, ti, 0, nodash, 8), COLL_E_IMAGE);
    EXPECT_EQ(d.cl_cardinality, 0);
    free(ti);
}

TEST_F(CollImage, LoadRefusedWhileRecordsAttached)
{
    Type t{{{0, 19}, {1, 2, 4}}};
    coll_desc_t d = {};
    ASSERT_EQ(decode(image(t, false, false, ints({1, 2})), &d, false, false), 0);
    coll_cursor_t cur;
    // An attached cursor depends on the current value, so a load and a reset are both refused with
    // COLL_E_ATTACHED until it is detached. A second detach finds nothing to release and gives -1.
    ASSERT_EQ(coll_cursor_attach(&d, &cur), 0);
    coll_desc_t before = d;
    EXPECT_EQ(decode(image(t, false, false, ints({3})), &d, false, false), COLL_E_ATTACHED);
    EXPECT_EQ(memcmp(&d, &before, sizeof d), 0);
    EXPECT_EQ(coll_desc_reset(&d), COLL_E_ATTACHED);
    EXPECT_EQ(memcmp(&d, &before, sizeof d), 0);
    ASSERT_EQ(coll_cursor_detach(&d, &cur), 0);
    EXPECT_EQ(coll_cursor_detach(&d, &cur), -1);
    EXPECT_EQ(coll_desc_reset(&d), 0);
}

/* A variable that owns its declared description keeps it through a load
** from the wire (ASan would see the freed description used). */
TEST_F(CollImage, TypedVariableKeepsItsDeclaredDescription)
{
    coll_typeinfo_t *declared = coll_typeinfo_alloc(2);
    declared->ti_count = 2;
    declared->ti_entries[0].type = SQL_SET;
    declared->ti_entries[1].type = SQL_INTEGER;
    declared->ti_entries[1].length = 4;
    declared->ti_entries[1].level_no = 1;
    coll_desc_t d;
    // Third argument 1 puts the description in cl_typeinfo, apart from cl_svr_typeinfo, where a
    // load leaves the received one. The flag set next makes d its owner, so the reset at the end
    // frees it and the test does not.
    ASSERT_EQ(coll_desc_init(&d, declared, 1, nullptr, 0), 0);
    d.cl_flags |= COLL_OWN_TYPEINFO;
    Type t{{{0, 19}, {1, 2, 4}}};
    // The second round loads over a description received in the first, which must be released
    // without touching the declared one.
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(decode(image(t, false, false, ints({1, 2, 3})), &d, false, false), 0);
        EXPECT_EQ(d.cl_typeinfo, declared);
        EXPECT_EQ(d.cl_typed, 1);
        EXPECT_EQ(declared->ti_entries[1].type, SQL_INTEGER);
        EXPECT_EQ(coll_elem_type(&d), SQL_INTEGER);
        EXPECT_EQ(d.cl_cardinality, 3);
    }
    EXPECT_EQ(coll_desc_reset(&d), 0);
}

/* Threads decode, walk and write back values of their own while another
** sets the debug-flags word (a bit no trace of theirs answers to). */
TEST_F(CollImage, ThreadsWorkOnTheirOwnValues)
{
    const int k_threads = 4;
    std::latch start(k_threads + 1);
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < k_threads; t++) {
        workers.emplace_back([&, t] {
            if (rt_thread_state() == nullptr) failures++;
            start.arrive_and_wait();
            std::vector<colltest::Sample> all = colltest::samples();
            for (int round = 0; round < 50; round++) {
                // Adding t puts the workers on different samples in the same round.
                const colltest::Sample &s = all[(size_t)(round + t) % all.size()];
                coll_desc_t d = {};
                std::string img = image(s.type, true, true, s.data);
                if (decode(img, &d, true, true) != 0) failures++;
                coll_cursor_t c;
                coll_cursor_attach(&d, &c);
                for (int32_t n = 1; n <= d.cl_cardinality; n++) {
                    uint8_t *p = nullptr;
                    int32_t len;
                    if (cursor_seek(&c, n, CSEEK_SET) != 0 || coll_cursor_read(&c, &p, &len) != 0) failures++;
                }
                coll_cursor_detach(&d, &c);
                std::vector<uint8_t> out(img.size());
                if (rt_row_header_build(&d, out.data(), (int32_t)out.size(), 1) != 0) failures++;
                coll_desc_reset(&d);
            }
        });
    }
    std::thread setter([&] {
        start.arrive_and_wait();
        for (int i = 0; !done.load(); i++) coll_set_debug_flags((i & 1) != 0 ? 0x10000 : 0);
    });
    for (std::thread &w : workers) w.join();
    // The setter loops until done is set, so this comes after the workers have finished and before
    // the setter's own join, which would otherwise not return.
    done = true;
    setter.join();
    // The debug word is shared by the threads of the process, so it is put back to 0 for the tests
    // that follow.
    coll_set_debug_flags(0);
    EXPECT_EQ(failures.load(), 0);
}

/* The image on the stream, to a scripted peer on loopback. */
class CollStream : public sqlitest::SqliStream
{
};

TEST_F(CollStream, ImageOnTheStreamWithItsPad)
{
    ASSERT_NO_FATAL_FAILURE(open());
    size_t seen = 0;
    /* Two entries, long identifiers, 10 bytes: T = 986, no pad. */
    Type two{{{0, 21}, {1, 0, 10, std::string(140, 'f')}}, std::string(130, 't')};
    coll_desc_t d = {};
    ASSERT_EQ(decode(image(two, true, true, std::string(10, 'x')), &d, true, true), 0);
    // This capability bit selects long identifiers; further down it is cleared to get short ones.
    s->conn->caps[1] |= 0x20;
    ASSERT_EQ(sqli_put_typeinfo_value(&d, s), 0);
    // 136 + 2 * 414 + 12 + 10 = 986, and the length word makes 990. The sum is even, so no pad
    // follows.
    std::string got = sent(990, &seen);
    EXPECT_EQ(got.substr(0, 4), colltest::w32(986));
    Type two_cut{{{0, 21}, {1, 0, 10, std::string(128, 'f')}}, std::string(128, 't')};
    std::string want = image(two_cut, true, true, std::string(10, 'x'));
    EXPECT_EQ(got, want);
    coll_desc_reset(&d);

    /* One entry, short identifiers, 5 bytes: T = 127 and one pad byte. */
    Type one{{{0, 41, 5, std::string(30, 'e')}}, std::string(20, 'u')};
    const std::string five = trvtest::cat("x", colltest::w32(0xFFFFFFFFu));
    // The image is read with long identifiers and sent with short ones, so both names are cut to
    // 18 characters.
    ASSERT_EQ(decode(image(one, true, true, five), &d, true, true), 0);
    EXPECT_EQ(d.cl_isfixed, 0);
    s->conn->caps[1] &= (uint8_t)~0x20;
    ASSERT_EQ(sqli_put_typeinfo_value(&d, s), 0);
    // 26 + 84 + 12 + 5 = 127 is odd, so one zero byte is sent after the image. The length word
    // does not count it: 4 + 127 + 1 = 132.
    got = sent(132, &seen);
    EXPECT_EQ(got.substr(0, 4), colltest::w32(127));
    Type one_cut{{{0, 41, 5, std::string(18, 'e')}}, std::string(18, 'u')};
    EXPECT_EQ(got, image(one_cut, false, true, five) + std::string(1, '\0'));
    coll_desc_reset(&d);
}

/* The collection column of the stored forms. */
TEST_F(CollImage, StoredFormsReadTheColumn)
{
    Type t{{{0, 19}, {1, 2, 4}}};
    std::string img = image(t, false, true, ints({10, 20}));
    // Bytes on both sides of the image show that the reader starts at the pointer and stays within
    // the size given.
    std::string row = "head" + img + "tail";
    std::vector<uint8_t> area(row.begin(), row.end());
    rt_value_t v;
    ASSERT_EQ(value_from_stored_bounded(area.data() + 4, (int32_t)img.size(), SQL_SET, 0, &v), 0);
    EXPECT_EQ(v.indicator, 0);
    coll_desc_t d;
    // The value holds the descriptor as raw bytes. Copying it out gives two views of the same
    // buffers, so just one of them may be reset, and not before v has been written again.
    memcpy(&d, v.v.bytes, sizeof d);
    EXPECT_EQ(d.cl_cardinality, 2);
    EXPECT_EQ(d.cl_datalen, 8);
    EXPECT_EQ(memcmp(d.cl_data, ints({10, 20}).data(), 8), 0);

    /* Written again: the same image. */
    std::vector<uint8_t> out(img.size());
    EXPECT_EQ(value_to_stored(&v, out.data(), SQL_SET, (int32_t)out.size()), 0);
    EXPECT_EQ(std::string((const char *)out.data() + out.size() - 8, 8), ints({10, 20}));
    coll_desc_reset(&d);

    /* An empty SET goes out whole, in a column of exactly its size. */
    std::string empty = image(t, false, true, "");
    ASSERT_EQ(value_from_stored_bounded(empty.data(), (int32_t)empty.size(), SQL_SET, 0, &v), 0);
    std::vector<uint8_t> again(empty.size());
    ASSERT_EQ(value_to_stored(&v, again.data(), SQL_SET, (int32_t)again.size()), 0);
    memcpy(&d, v.v.bytes, sizeof d);
    std::string back(again.begin(), again.end());
    EXPECT_EQ(back, empty);
    EXPECT_EQ(value_to_stored(&v, again.data(), SQL_SET, (int32_t)again.size() - 1), COLL_E_IMAGE);
    coll_desc_reset(&d);

    /* A NULL value read. */
    std::string null_img = image(t, false, true, "", COLL_WIRE_NULL);
    ASSERT_EQ(value_from_stored_bounded(null_img.data(), (int32_t)null_img.size(), SQL_LIST, 0, &v), 0);
    // A NULL shows as indicator -1, yet the value still carries a descriptor that has to be reset.
    EXPECT_EQ(v.indicator, -1);
    memcpy(&d, v.v.bytes, sizeof d);
    coll_desc_reset(&d);

    /* Cut short anywhere: refused. */
    for (size_t n = 0; n < img.size(); n += 7)
        EXPECT_EQ(value_from_stored_bounded(area.data() + 4, (int32_t)n, SQL_SET, 0, &v), COLL_E_IMAGE) << n;
}

} // namespace
