/* Tests of the byte-sequence table: inserts and every lookup over keys of 1
** to 4 bytes, key clashes, the text form (exact runs, round trips in tree
** and shared form) and the refusal of malformed text. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_mbtable.h"
#include "locale/core/gl_read.h"
#include "locale/core/tests/gl_test_util.h"

namespace {

using gltest::HookGuard;
using gltest::TextStream;

/* The locale object loader's value form: four hexadecimal digits. */
int read_u16(FILE *s, void *slot, int32_t)
{
    // The result is 0 whatever gl_read_hex met, so this reader cannot refuse a value. Cases that
    // need a refusal use read_u16_strict.
    uint16_t v = static_cast<uint16_t>(gl_read_hex(s, 4));
    // The slot is an untyped address, so the two bytes are copied rather than stored through a
    // uint16_t pointer. The size 2 has to agree with the value size that make_table gives to
    // mbt_create.
    memcpy(slot, &v, 2);
    return 0;
}

void write_u16(FILE *s, const void *value)
{
    // Values stand in a run without separators, so the width is fixed: 7 becomes 0007 and read_u16
    // takes back exactly those four digits. A shorter form would shift all the text behind it.
    uint16_t v;
    memcpy(&v, value, 2);
    fprintf(s, "%04x", v);
}

/* A value form that refuses anything but hexadecimal digits. */
int read_u16_strict(FILE *s, void *slot, int32_t)
{
    // Digits are gathered from the highest down: "00aa" gives 0, 0, 10 and then 10 * 16 + 10 =
    // 170.
    uint16_t v = 0;
    for (int i = 0; i < 4; i++) {
        int c = _gl_ext_fgetc(s);
        if (!isxdigit(c)) return -1;
        v = static_cast<uint16_t>(v * 16 + (isdigit(c) ? c - '0' : (tolower(c) - 'a' + 10)));
    }
    // The slot is written only after all four digits have passed, so a refused value leaves it as
    // it was.
    memcpy(slot, &v, 2);
    return 0;
}

// The length is the size of the list and the unused bytes stay zero: {0x8F, 0xA2} gives length 2
// and bytes 8F A2 00 00. Copying stops at four bytes, the room in the key, although the length
// would still tell the full count.
MbKey key(std::initializer_list<uint8_t> bytes)
{
    MbKey k{};
    k.len = static_cast<uint32_t>(bytes.size());
    size_t i = 0;
    for (uint8_t b : bytes)
        if (i < 4) k.bytes[i++] = b;
    return k;
}

// Copies the value out of its slot without asking for alignment. The pointer must not be null,
// which is why expect_all_lookups asserts each pointer before it compares the value.
uint16_t u16(const void *v)
{
    uint16_t x;
    memcpy(&x, v, 2);
    return x;
}

// Gives unique_ptr the table's own release call, so a table is also freed when a failed ASSERT
// leaves the test early. unique_ptr does not call it for a null pointer.
struct TableDeleter {
    void operator()(MbTable *t) const { mbt_free(t); }
};
using Table = std::unique_ptr<MbTable, TableDeleter>;

// Makes a table of two-byte values. The default is passed by the address of a parameter that is
// gone after the return, yet later lookups expect 0xDEF from it, so the tests also depend on the
// table holding its own copy.
Table make_table(uint16_t def = 0)
{
    return Table(mbt_create(2, 0, &def));
}

// Turns the 0 of mbt_insert into true, so refusals read as EXPECT_FALSE. The key and the value are
// locals and end with this call.
bool insert(MbTable *t, std::initializer_list<uint8_t> bytes, uint16_t value)
{
    MbKey k = key(bytes);
    return mbt_insert(t, &k, &value) == 0;
}

// Gives the table's text by way of a temporary file. The file is closed before it is read back,
// since buffered output may reach it only then. The checks are EXPECT because the fatal ASSERT
// forms work only in functions that return void.
std::string write_text(MbTable *t)
{
    trvtest::TempDir dir;
    std::string path = dir.file("table");
    FILE *f = fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(mbt_write(f, t, write_u16), 0);
    fclose(f);
    return trvtest::read_file(path);
}

/* Reads text into a new table (default 0); the result and the table. */
int32_t read_text(const std::string &text, Table *out, MbValueReader reader = read_u16)
{
    *out = make_table();
    // The new table is handed out before the read and stays with the caller when the read fails,
    // so mbt_read_error can still be asked about it.
    TextStream s(text);
    return mbt_read(s.get(), out->get(), 4, reader);
}

// One key with its answers. The wide value is the key's bytes packed with the first byte highest:
// 81 40 is 0x8140. The values differ from key to key, so a lookup that ends in a neighbour's slot
// shows.
struct KeyCase {
    std::vector<uint8_t> bytes;
    uint32_t wc;
    uint16_t value;
};

/* Keys of every length, none a prefix of another. */
const std::vector<KeyCase> mixed_keys = {
    {{0x41}, 0x41, 1},
    {{0x7F}, 0x7F, 2},
    {{0x81, 0x40}, 0x8140, 3},
    {{0x81, 0xFE}, 0x81FE, 4},
    {{0x8E, 0xA1, 0xB0}, 0x8EA1B0, 5},
    {{0x8F, 0xA2, 0xB3, 0xC4}, 0x8FA2B3C4, 6},
    {{0x8F, 0xA2, 0xB3, 0xC5}, 0x8FA2B3C5, 7},
    {{0x8F, 0xA3, 0x00, 0x01}, 0x8FA30001, 8},
};

// Builds the table most tests start from. Its default, 0xDEF, is none of the stored values 1 to 8,
// so a lookup that falls back to the default cannot pass for a hit.
Table mixed_table()
{
    Table t = make_table(0xDEF);
    for (const auto &k : mixed_keys) {
        MbKey mk{};
        mk.len = static_cast<uint32_t>(k.bytes.size());
        memcpy(mk.bytes, k.bytes.data(), k.bytes.size());
        EXPECT_EQ(mbt_insert(t.get(), &mk, &k.value), 0);
    }
    return t;
}

/* Every lookup finds every key of mixed_keys in t. */
void expect_all_lookups(const MbTable *t)
{
    // Runs each key through the counted, open, packed and exact-key lookups. They must agree on
    // the value, and those that report a length must give the key's own.
    for (const auto &k : mixed_keys) {
        int32_t cell = 0, n = static_cast<int32_t>(k.bytes.size()), examined = -1;
        std::vector<uint8_t> buf = k.bytes;
        buf.resize(8, 0xEE); /* bytes after the key are never read as part of it */
        const uint8_t *p = buf.data();
        SCOPED_TRACE(k.wc);

        // The count is three more than the key needs. The walk has to stop where the key ends, so
        // examined is n and not n + 3.
        const void *v = mbt_lookup(&cell, t, p, n + 3, &examined);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(u16(v), k.value);
        EXPECT_EQ(examined, n);
        // Here the count is exactly the key's length, the tightest input that still succeeds.
        ASSERT_NE(mbt_lookup_counted(&cell, t, p, n), nullptr);
        EXPECT_EQ(u16(mbt_lookup_counted(&cell, t, p, n)), k.value);
        examined = -1;
        // This form takes no count, so only the key's own end stops it before the padding.
        ASSERT_NE(mbt_lookup_open(&cell, t, p, &examined), nullptr);
        EXPECT_EQ(examined, n);
        EXPECT_EQ(u16(mbt_value(&cell, t, p)), k.value);
        EXPECT_EQ(mbt_length(&cell, t, p), n);
        ASSERT_NE(mbt_lookup_wc(&cell, t, k.wc), nullptr);
        EXPECT_EQ(u16(mbt_lookup_wc(&cell, t, k.wc)), k.value);
        MbKey mk{};
        mk.len = static_cast<uint32_t>(n);
        memcpy(mk.bytes, k.bytes.data(), k.bytes.size());
        ASSERT_NE(mbt_find(t, &mk), nullptr);
        EXPECT_EQ(u16(mbt_find(t, &mk)), k.value);
        // The error cell started at 0 for this key, and none of the successful lookups may have
        // touched it.
        EXPECT_EQ(cell, 0);
    }
}

// The guard is part of the fixture because one test below installs memory hooks and does not take
// them off itself. The cell receives error codes; a success does not clear it, so tests set it to
// 0 between two failures that report the same or a similar code.
class GlMbTable : public ::testing::Test {
  protected:
    HookGuard hooks;
    int32_t cell = 0;
};

TEST_F(GlMbTable, NewTableHasNoKeys)
{
    Table t = make_table(7);
    ASSERT_NE(t, nullptr);
    // The longest and shortest key lengths start at the far ends, 0 and 4, so that the first
    // insert can raise the one and lower the other. A table whose keys all have two bytes thus
    // ends with a shortest length of 2.
    EXPECT_EQ(mbt_max_key(t.get()), 0);
    EXPECT_EQ(mbt_min_key(t.get()), 4);
    EXPECT_EQ(t->flags & MBT_ENDMARKS, MBT_ENDMARKS);
    uint8_t a = 0x41;
    EXPECT_EQ(mbt_value(&cell, t.get(), &a), nullptr);
    EXPECT_EQ(cell, GL_EILSEQ);
    // A value size of 0 or 257 is refused with a null table.
    EXPECT_EQ(mbt_create(0, 0, nullptr), nullptr);
    EXPECT_EQ(mbt_create(257, 0, nullptr), nullptr);
    /* Slots are a power of two apart. */
    for (auto [size, shift] : {std::pair{1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4}}) {
        // The shift is that of the smallest power of two that holds the value: 3 bytes take a slot
        // of 4, shift 2, and 9 bytes take one of 16, shift 4.
        Table s(mbt_create(size, 0, nullptr));
        EXPECT_EQ(s->slot_shift, shift) << size;
    }
}

TEST_F(GlMbTable, InsertAndEveryLookupOnKeysOfOneToFourBytes)
{
    Table t = mixed_table();
    // The mixed keys have lengths 1, 1, 2, 2, 3, 4, 4 and 4, hence the 4 and the 1.
    EXPECT_EQ(mbt_max_key(t.get()), 4);
    EXPECT_EQ(mbt_min_key(t.get()), 1);
    expect_all_lookups(t.get());
}

TEST_F(GlMbTable, LookupFailures)
{
    // Two errors are kept apart here. GL_EINVAL means the input ended while a key could still go
    // on; GL_EILSEQ means a byte that no key has at that place. A caller may fetch more input
    // after the first but not after the second.
    Table t = mixed_table();
    const uint8_t two[] = {0x81, 0x40};
    const uint8_t bad_second[] = {0x81, 0x41, 0};
    const uint8_t no_entry[] = {0x90, 0};
    int32_t examined = -1;

    EXPECT_EQ(mbt_lookup(&cell, t.get(), two, 0, &examined), nullptr);
    EXPECT_EQ(cell, GL_EINVAL);
    EXPECT_EQ(examined, 0);
    // Cleared so that the next check sees a fresh report and not the code left by the call before.
    cell = 0;
    // 81 leads on to a second byte, but the count allows one. The byte was looked at, so examined
    // is 1.
    EXPECT_EQ(mbt_lookup(&cell, t.get(), two, 1, &examined), nullptr);
    EXPECT_EQ(cell, GL_EINVAL);
    EXPECT_EQ(examined, 1);
    cell = 0;
    // The count of 2 does not matter: 90 starts no key, and the walk ends after one byte.
    EXPECT_EQ(mbt_lookup(&cell, t.get(), no_entry, 2, &examined), nullptr);
    EXPECT_EQ(cell, GL_EILSEQ);
    EXPECT_EQ(examined, 1);
    cell = 0;
    // A negative count acts like an empty input.
    EXPECT_EQ(mbt_lookup_counted(&cell, t.get(), two, -5), nullptr);
    EXPECT_EQ(cell, GL_EINVAL);
    cell = 0;
    EXPECT_EQ(mbt_lookup_open(&cell, t.get(), bad_second, &examined), nullptr);
    EXPECT_EQ(cell, GL_EILSEQ);
    EXPECT_EQ(examined, 2); /* up to and including the bad byte */
    cell = 0;
    EXPECT_EQ(mbt_length(&cell, t.get(), bad_second), 0);
    EXPECT_EQ(cell, GL_EILSEQ);
    cell = 0;
    EXPECT_EQ(mbt_lookup_wc(&cell, t.get(), 0x4142), nullptr); /* 41 ends a key at one byte */
    EXPECT_EQ(cell, GL_EILSEQ);
    cell = 0;
    EXPECT_EQ(mbt_lookup_wc(&cell, t.get(), 0x81), nullptr); /* a prefix is no key */
    EXPECT_EQ(cell, GL_EILSEQ);

    // The exact-key search has no error object and answers null in three ways of missing: a key
    // that stops at an inner node, one with an unknown first byte, and one that runs on past the
    // end of 41.
    MbKey prefix = key({0x8F, 0xA2});
    MbKey unknown = key({0x90});
    MbKey longer = key({0x41, 0x42});
    EXPECT_EQ(mbt_find(t.get(), &prefix), nullptr);
    EXPECT_EQ(mbt_find(t.get(), &unknown), nullptr);
    EXPECT_EQ(mbt_find(t.get(), &longer), nullptr);
    /* A null error object receives no report. */
    EXPECT_EQ(mbt_value(nullptr, t.get(), no_entry), nullptr);
}

TEST_F(GlMbTable, ClashingKeysAreRefusedAndRepeatsReplace)
{
    Table t = mixed_table();
    EXPECT_FALSE(insert(t.get(), {0x81}, 9));             /* prefix of 81 40 */
    EXPECT_FALSE(insert(t.get(), {0x8F, 0xA2, 0xB3}, 9)); /* prefix of a 4-byte key */
    EXPECT_FALSE(insert(t.get(), {0x41, 0x42}, 9));       /* extends 41 */
    EXPECT_FALSE(insert(t.get(), {0x8E, 0xA1, 0xB0, 0x01}, 9));
    MbKey empty{};
    // The length says 5 while the key has room for four bytes; both this and the empty key have to
    // be refused on their length.
    MbKey five{5, {1, 2, 3, 4}};
    uint16_t v = 1;
    EXPECT_EQ(mbt_insert(t.get(), &empty, &v), -1);
    EXPECT_EQ(mbt_insert(t.get(), &five, &v), -1);
    // The refused inserts must have left nothing behind: all the old keys still have their old
    // values. This check has to come before the replacement below, as it expects 3 for 81 40.
    expect_all_lookups(t.get());

    ASSERT_TRUE(insert(t.get(), {0x81, 0x40}, 99));
    const uint8_t k[] = {0x81, 0x40};
    EXPECT_EQ(u16(mbt_value(&cell, t.get(), k)), 99);

    /* A key without a value has the default. */
    MbKey bare = key({0x82, 0x01});
    // The null value pointer is allowed and makes 82 01 a key with 0xDEF.
    ASSERT_EQ(mbt_insert(t.get(), &bare, nullptr), 0);
    EXPECT_EQ(u16(mbt_find(t.get(), &bare)), 0xDEF);
}

TEST_F(GlMbTable, WideCharactersUseTheShortestKeyLength)
{
    Table t = make_table();
    // With a shortest key of two bytes, the value 0x41 is looked up as 00 41 and not as the single
    // byte 41.
    ASSERT_TRUE(insert(t.get(), {0x00, 0x41}, 5));
    ASSERT_TRUE(insert(t.get(), {0x30, 0x42}, 6));
    EXPECT_EQ(mbt_min_key(t.get()), 2);
    ASSERT_NE(mbt_lookup_wc(&cell, t.get(), 0x41), nullptr);
    EXPECT_EQ(u16(mbt_lookup_wc(&cell, t.get(), 0x41)), 5);
    EXPECT_EQ(u16(mbt_lookup_wc(&cell, t.get(), 0x3042)), 6);
    // 0x123042 needs three bytes, 12 30 42, and 12 starts no key here. It must not be cut down to
    // 30 42, which would find 6.
    EXPECT_EQ(mbt_lookup_wc(&cell, t.get(), 0x123042), nullptr);
    EXPECT_EQ(cell, GL_EILSEQ);
}

TEST_F(GlMbTable, FixedUnitsInHostByteOrder)
{
    Table t = make_table();
    ASSERT_TRUE(insert(t.get(), {0x30, 0x42}, 6));
    // The unit is a number in memory. On a little-endian host its bytes lie as 42 30, and the
    // lookup still has to find the key 30 42, so it works from the number and not from the order
    // of the bytes.
    uint16_t unit = 0x3042;
    uint8_t bytes[2];
    memcpy(bytes, &unit, 2);
    ASSERT_NE(mbt_lookup_units(&cell, t.get(), bytes, 2, 2, 2), nullptr);
    EXPECT_EQ(u16(mbt_lookup_units(&cell, t.get(), bytes, 2, 1, 4)), 6);
    // One byte cannot hold the two-byte unit, which counts as cut input.
    EXPECT_EQ(mbt_lookup_units(&cell, t.get(), bytes, 1, 2, 2), nullptr);
    EXPECT_EQ(cell, GL_EINVAL);

    Table t4 = make_table();
    ASSERT_TRUE(insert(t4.get(), {0x00, 0x01, 0xF6, 0x00}, 8));
    uint32_t unit4 = 0x0001F600;
    uint8_t b4[4];
    memcpy(b4, &unit4, 4);
    // The cell still holds GL_EINVAL from above; without the reset the last check of this test
    // could pass on that old code.
    cell = 0;
    ASSERT_NE(mbt_lookup_units(&cell, t4.get(), b4, 4, 4, 4), nullptr);
    EXPECT_EQ(u16(mbt_lookup_units(&cell, t4.get(), b4, 4, 4, 4)), 8);
    // Three of the four bytes are a cut unit again.
    EXPECT_EQ(mbt_lookup_units(&cell, t4.get(), b4, 3, 4, 4), nullptr);
    EXPECT_EQ(cell, GL_EINVAL);
}

TEST_F(GlMbTable, WrittenRunsOfASingleByteTable)
{
    Table t = make_table();
    // A run line is two digits of start, three of pattern length, three of repeat count and then
    // the pattern, all hexadecimal. 41 001 004 0007 sets entries 41 to 44 to 7, and 00 001 100 04
    // sets all 256 map entries to 04. A line of seven zeros ends a list.
    for (uint8_t b = 0x41; b <= 0x44; b++) ASSERT_TRUE(insert(t.get(), {b}, 7));
    ASSERT_TRUE(insert(t.get(), {0x50}, 9));
    /* Every byte is marked a key; the page has a repeat run of four 0007
    ** and a literal run of one 0009. */
    EXPECT_EQ(write_text(t.get()), "1 1 1 0000\n"
                                   "1 1\n"
                                   "0000110004\n0000000\n"
                                   "410010040007\n500010010009\n0000000\n");
    // 99 was not inserted, but as its map entry is 04 it is a key with the default value, not an
    // error.
    const uint8_t other = 0x99;
    EXPECT_EQ(u16(mbt_value(&cell, t.get(), &other)), 0);

    Table back;
    ASSERT_EQ(read_text(write_text(t.get()), &back), 0);
    EXPECT_EQ(u16(mbt_value(&cell, back.get(), &other)), 0);
    const uint8_t c = 0x43;
    EXPECT_EQ(u16(mbt_value(&cell, back.get(), &c)), 7);
}

TEST_F(GlMbTable, LiteralRunsKeepUpToThreeEqualEntries)
{
    Table t = make_table();
    /* 1, then 2 four times: a literal run 1 2 2 2, then a run of one 2. */
    uint16_t values[] = {1, 2, 2, 2, 2};
    // The keys are 81 10 to 81 14. The expected text reads as start 10, pattern 004, repeat 001
    // with the values 1 2 2 2, then start 14, pattern 001, repeat 001 with the last 2.
    for (int i = 0; i < 5; i++) ASSERT_TRUE(insert(t.get(), {0x81, static_cast<uint8_t>(0x10 + i)}, values[i]));
    std::string text = write_text(t.get());
    EXPECT_NE(text.find("\n10004001" "0001000200020002\n" "14001001" "0002\n"), std::string::npos) << text;
    Table back;
    ASSERT_EQ(read_text(text, &back), 0);
    // Text read and written again has to come out the same, so the split into runs depends only on
    // the contents.
    EXPECT_EQ(write_text(back.get()), text);
}

TEST_F(GlMbTable, EmptyTableRoundTrip)
{
    Table t = make_table();
    std::string text = write_text(t.get());
    EXPECT_EQ(text, "0 4 1 0000\n0 0\n");
    Table back;
    ASSERT_EQ(read_text(text, &back), 0);
    EXPECT_EQ(mbt_max_key(back.get()), 0);
    EXPECT_EQ(mbt_min_key(back.get()), 4);
}

TEST_F(GlMbTable, TreeFormRoundTrip)
{
    Table t = mixed_table();
    std::string text = write_text(t.get());
    Table back;
    ASSERT_EQ(read_text(text, &back), 0);
    EXPECT_EQ(mbt_read_error(back.get()), 0u);
    EXPECT_EQ(mbt_max_key(back.get()), 4);
    EXPECT_EQ(mbt_min_key(back.get()), 1);
    // read_text starts from a default of 0, so 0xDEF can only have come from the header.
    EXPECT_EQ(u16(back->default_value), 0xDEF);
    expect_all_lookups(back.get());
    EXPECT_EQ(write_text(back.get()), text);
}

TEST_F(GlMbTable, SharedFormKeepsEqualMapsAndPagesOnce)
{
    /* Sixteen lead bytes whose second-byte maps and pages are all equal. */
    Table t = make_table();
    // The value depends on the second byte alone, which makes the sixteen pages equal as well as
    // the sixteen maps.
    for (int lead = 0x81; lead < 0x91; lead++)
        for (int trail = 0x40; trail < 0x48; trail++)
            ASSERT_TRUE(insert(t.get(), {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)},
                               static_cast<uint16_t>(trail)));
    ASSERT_TRUE(insert(t.get(), {0x41}, 1));
    int32_t pages = 0, maps = 0, index_maps = 0;
    mbt_stats(t.get(), &pages, &maps, &index_maps);
    // One map and one page for each of the 16 lead bytes, and one of each for the root, whose page
    // holds the value of 41.
    EXPECT_EQ(maps, 17);
    EXPECT_EQ(pages, 17);
    EXPECT_EQ(index_maps, 1);

    ASSERT_EQ(mbt_share(t.get()), 0);
    mbt_stats(t.get(), &pages, &maps, &index_maps);
    // What remains is the root's own map and page, and one of each that all sixteen lead bytes
    // refer to.
    EXPECT_EQ(maps, 2);
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(t->flags & MBT_SHARED, MBT_SHARED);
    EXPECT_EQ(t->root.map_index, 0);
    EXPECT_EQ(t->root.children[0].map_index, 1);
    EXPECT_EQ(t->root.children[15].map_index, 1);
    EXPECT_EQ(mbt_share(t.get()), 0); /* already shared */
    // A shared table takes no more keys, not even under the new lead byte 91, which clashes with
    // nothing.
    EXPECT_FALSE(insert(t.get(), {0x91, 0x40}, 1));

    const uint8_t k[] = {0x88, 0x45};
    EXPECT_EQ(u16(mbt_value(&cell, t.get(), k)), 0x45);

    std::string text = write_text(t.get());
    // The third header field is 3 here, where the tree form has 1. The next line gives the numbers
    // of maps and pages kept, 2 and 2.
    EXPECT_EQ(text.substr(0, 15), "2 1 3 0000\n2 2\n");
    Table back;
    ASSERT_EQ(read_text(text, &back), 0) << text;
    // Reading the shared form must not unfold it: the counts stay at 2.
    mbt_stats(back.get(), &pages, &maps, &index_maps);
    EXPECT_EQ(maps, 2);
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(u16(mbt_value(&cell, back.get(), k)), 0x45);
    // 48 is one past the last second byte, 47, so the common map has to refuse it.
    const uint8_t a = 0x41, bad[] = {0x88, 0x48};
    EXPECT_EQ(u16(mbt_value(&cell, back.get(), &a)), 1);
    EXPECT_EQ(mbt_value(&cell, back.get(), bad), nullptr);
    EXPECT_EQ(write_text(back.get()), text);
    EXPECT_EQ(mbt_share(nullptr), 0);
}

TEST_F(GlMbTable, MixedTableSurvivesSharing)
{
    Table t = mixed_table();
    ASSERT_EQ(mbt_share(t.get()), 0);
    // Lookups are checked in memory first and then after a round trip, which tells an error in
    // sharing from one in the text form.
    expect_all_lookups(t.get());
    Table back;
    ASSERT_EQ(read_text(write_text(t.get()), &back), 0);
    expect_all_lookups(back.get());
}

TEST_F(GlMbTable, RepeatedPatternRun)
{
    /* Start 0, pattern length 2, repeat 2, pattern 04 01: entries 0 to 3
    ** become 04 01 04 01; bytes 1 and 3 lead to children. */
    std::string text = "2 1 1 0000\n"
                       "1 0\n000020020401\n0000000\n"
                       "1 1\n4100100104\n0000000\n4100100100aa\n0000000\n"
                       "1 0\n4200100104\n0000000\n";
    // The child nodes follow the root in the order of their bytes. The first belongs to byte 1: it
    // ends a key at 41 and has a page with 00aa there. The second belongs to byte 3, ends a key at
    // 42 and has no page.
    Table t;
    ASSERT_EQ(read_text(text, &t), 0);
    const uint8_t k0[] = {0x00}, k1[] = {0x01, 0x41}, k2[] = {0x02}, k3[] = {0x03, 0x42}, k4[] = {0x04},
                  k5[] = {0x03, 0x41};
    EXPECT_EQ(mbt_length(&cell, t.get(), k0), 1);
    EXPECT_EQ(u16(mbt_value(&cell, t.get(), k1)), 0xAA);
    EXPECT_EQ(mbt_length(&cell, t.get(), k2), 1);
    EXPECT_EQ(mbt_length(&cell, t.get(), k3), 2);
    // The run covers entries 0 to 3 only, so 04 starts nothing. 03 41 fails as well, since 41 is
    // an entry of the other child.
    EXPECT_EQ(mbt_value(&cell, t.get(), k4), nullptr);
    EXPECT_EQ(mbt_value(&cell, t.get(), k5), nullptr);
    EXPECT_EQ(t->root.child_count, 2);
}

TEST_F(GlMbTable, MalformedTextIsRefused)
{
    struct Case {
        const char *what;
        // Ranges are overrun by the least amount: ff 002 001 covers entries 255 and 256, 00 001
        // 101 repeats 257 times, and a page run of 17 from f0 ends at 256. In the shared cases a
        // node names index 1 where the count is 1, so only index 0 exists.
        std::string text;
        // The expected code of mbt_read_error. It is 0 for the header that does not end properly,
        // although that read fails with -1 too.
        uint32_t read_error;
    } cases[] = {
        {"header not ended", "1 1 1 0000 x\n1 0\n0000000\n", 0},
        {"keys too long", "5 1 1 0000\n", MBT_READ_TOOLONG},
        {"run past entry 255", "1 1 1 0000\n1 0\nff0020010404\n0000000\n", MBT_READ_FORMAT},
        {"repeat past entry 255", "1 1 1 0000\n1 0\n0000110104\n0000000\n", MBT_READ_FORMAT},
        {"pattern of 257 entries", "1 1 1 0000\n1 0\n0010100004\n0000000\n", MBT_READ_FORMAT},
        {"page run past entry 255", "1 1 1 0000\n0 1\nf00010110001\n0000000\n", MBT_READ_FORMAT},
        {"state entry 2", "1 1 1 0000\n1 0\n4100100102\n0000000\n", MBT_READ_FORMAT},
        {"key longer than the header says", "1 1 1 0000\n1 0\n4100100101\n0000000\n1 0\n0000000\n",
         MBT_READ_FORMAT},
        {"run not ended", "1 1 1 0000\n1 0\n4100100104x\n0000000\n", MBT_READ_FORMAT},
        {"node flag 2", "1 1 1 0000\n2 0\n", MBT_READ_FORMAT},
        {"node line missing", "1 1 1 0000\n", MBT_READ_FORMAT},
        {"children missing", "2 1 1 0000\n1 0\n4100100101\n0000000\n", MBT_READ_FORMAT},
        {"map list cut off", "1 1 1 0000\n1 0\n41001001", MBT_READ_FORMAT},
        {"shared map index beyond the count", "1 1 3 0000\n1 0\n4100100104\n0000000\n1 0 1 0\n",
         MBT_READ_FORMAT},
        {"shared page index beyond the count", "1 1 3 0000\n1 1\n4100100104\n0000000\n0000000\n1 1 0 1\n",
         MBT_READ_FORMAT},
        {"shared counts without text", "1 1 3 0000\n99999999 0\n0000000\n", MBT_READ_FORMAT},
        {"shared negative count", "1 1 3 0000\n-1 0\n", MBT_READ_FORMAT},
        {"min key 0", "1 0 1 0000\n1 0\n0000000\n", MBT_READ_FORMAT},
    };
    for (const auto &c : cases) {
        // A new table for each case keeps an error code from carrying over to the next.
        Table t;
        EXPECT_EQ(read_text(c.text, &t), -1) << c.what;
        EXPECT_EQ(mbt_read_error(t.get()), c.read_error) << c.what;
    }
    /* A value its reader refuses. */
    Table t;
    // zzzz stands where the value of 41 belongs. The refusal by the value reader must end the
    // whole read and count as a format error.
    EXPECT_EQ(read_text("1 1 1 0000\n0 1\n41001001zzzz\n0000000\n", &t, read_u16_strict), -1);
    EXPECT_EQ(mbt_read_error(t.get()), MBT_READ_FORMAT);
}

TEST_F(GlMbTable, InsertIntoATableReadFromText)
{
    /* A node read with two children has room for just those; a new key
    ** under it must grow the array, not write past it. */
    Table t = make_table();
    ASSERT_TRUE(insert(t.get(), {0x81, 0x40}, 1));
    ASSERT_TRUE(insert(t.get(), {0x82, 0x40}, 2));
    Table back;
    ASSERT_EQ(read_text(write_text(t.get()), &back), 0);
    EXPECT_EQ(back->root.child_room, 2);
    // Thirteen more lead bytes, 83 to 8F, go under a root that has room for two children.
    for (int lead = 0x83; lead < 0x90; lead++) ASSERT_TRUE(insert(back.get(), {static_cast<uint8_t>(lead), 0x40}, 3));
    // This adds to a child node that came from the text, where the loop above added to the root.
    ASSERT_TRUE(insert(back.get(), {0x81, 0x41}, 4));
    const uint8_t a[] = {0x81, 0x40}, b[] = {0x8F, 0x40}, c[] = {0x81, 0x41};
    // The first key must still be found after the array of children has grown.
    EXPECT_EQ(u16(mbt_value(&cell, back.get(), a)), 1);
    EXPECT_EQ(u16(mbt_value(&cell, back.get(), b)), 3);
    EXPECT_EQ(u16(mbt_value(&cell, back.get(), c)), 4);
}

TEST_F(GlMbTable, ReadReplacesWhatTheTableHeld)
{
    Table t = mixed_table();
    // The text holds the single key 41. It is read straight into the filled table, because
    // read_text would start with a new one.
    TextStream s("1 1 1 0000\n1 0\n4100100104\n0000000\n");
    ASSERT_EQ(mbt_read(s.get(), t.get(), 4, read_u16), 0);
    const uint8_t two[] = {0x81, 0x40}, a = 0x41;
    EXPECT_EQ(mbt_value(&cell, t.get(), two), nullptr);
    EXPECT_EQ(mbt_length(&cell, t.get(), &a), 1);
    // The longest length falls from 4 to 1, so it is taken from the new text and not merged with
    // the old state.
    EXPECT_EQ(mbt_max_key(t.get()), 1);
}

TEST_F(GlMbTable, TablesGoThroughTheMemoryHooks)
{
    // The counters are static because the member functions of a local struct cannot use the
    // automatic variables around them. They are set to 0 by hand so that a repeated run starts
    // afresh.
    static int allocs;
    static int frees;
    allocs = frees = 0;
    struct Hooks {
        static void *m(size_t n) { return allocs++, malloc(n); }
        static void *c(size_t n, size_t s) { return allocs++, calloc(n, s); }
        // Only a call with a null pointer makes a new block. Resizing a block changes neither
        // count, as it is still freed once.
        static void *r(void *p, size_t n) { return p == nullptr ? (allocs++, realloc(p, n)) : realloc(p, n); }
        static void f(void *p)
        {
            // Freeing null releases nothing and would spoil the balance.
            if (p != nullptr) frees++;
            free(p);
        }
    };
    // All four hooks are in place before the first table is made; a block obtained outside them
    // but freed through them would be counted on one side only.
    gl_setextfunc(&cell, GL_EXT_MALLOC, reinterpret_cast<gl_extfunc_t>(Hooks::m));
    gl_setextfunc(&cell, GL_EXT_CALLOC, reinterpret_cast<gl_extfunc_t>(Hooks::c));
    gl_setextfunc(&cell, GL_EXT_REALLOC, reinterpret_cast<gl_extfunc_t>(Hooks::r));
    gl_setextfunc(&cell, GL_EXT_FREE, reinterpret_cast<gl_extfunc_t>(Hooks::f));
    {
        // The inner block ends the lives of both tables before the counts are compared.
        Table t = mixed_table();
        ASSERT_EQ(mbt_share(t.get()), 0);
        Table back;
        ASSERT_EQ(read_text(write_text(t.get()), &back), 0);
    }
    // Without this check the test would also pass if the hooks were not called at all, with 0
    // equal to 0.
    EXPECT_GT(allocs, 0);
    EXPECT_EQ(allocs, frees);
}

} // namespace
