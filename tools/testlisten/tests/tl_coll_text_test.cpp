/*
** The text form of collection and row values and its reading back: value
** images whose data images are written here byte by byte from the image
** layout (elements back to back, the offset table of variable-size values,
** nested elements on the 8-byte grid), the text each gives, the image read
** from that text against the type text, and the refusals of both ways.
*/
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "testsupport/sqli_golden.h"
#include "tools/testlisten/tl_coll.h"

namespace
{

using sqligolden::hex;
using sqligolden::s16;
using sqligolden::s32;
using Bytes = std::string;

/* A nested element at offset a of its holder's data image, its form word
** form. */
Bytes nested(size_t a, const Bytes &data, int32_t form = 1)
{
    // Picks p so that a + p is the first multiple of 8 at or past a + 3, which leaves the
    // element's first three bytes in front of it. With a = 0, (0 + 3) % 8 is 3 and p is 8; with a
    // = 4 the remainder is 7 and p is 4, again grid position 8; with a = 5 the sum is already on
    // the grid and p stays 3.
    size_t p = (a + 3) % 8 == 0 ? 3 : 11 - (a + 3) % 8;
    // Overwrites exactly four bytes, so the element keeps its length and the offsets worked out
    // for whatever follows it still hold.
    return sqligolden::nested_element(a, data).replace(p, 4, s32(form));
}

// One value in both forms. The text has to be spelled exactly as the writer spells it (5.00, not
// 5), because the round trip compares it character for character.
struct Case {
    const char *type_text;
    const char *text;
    Bytes data;   /* the data image the text gives */
};

// Expected data images, without type description or flags, so one entry serves both name widths.
// Elements of variable size are followed by a -1 word and their offsets from the last element to
// the first: 'ab' and 'c' as varchar take 3 and 2 bytes, which gives -1, 3, 0. Lists of fixed-size
// elements carry no table, and an empty list has no data at all.
std::vector<Case> cases()
{
    // The set follows the 4-byte integer, so it starts at 4 and its form word falls on 8. The
    // table then reads -1, 4 for y, 0 for x. These offsets count from the start of the row's own
    // data, not from the list that holds the row.
    Bytes row_in = s32(5) + nested(4, s32(1) + s32(2)) + s32(-1) + s32(4) + s32(0);
    return {
        {"list(integer not null)", "LIST{1,-2,3}", s32(1) + s32(-2) + s32(3)},
        {"set(smallint not null)", "SET{7}", s16(7)},
        {"multiset(int8 not null)", "MULTISET{5}", hex("00010000000500000000")},
        {"list(bigint not null)", "LIST{-7}", hex("FFFFFFFFFFFFFFF9")},
        {"list(float not null)", "LIST{1.5}", hex("3FF8000000000000")},
        {"list(smallfloat not null)", "LIST{2.5}", hex("40200000")},
        {"list(decimal(8,2) not null)", "LIST{12.34,5.00}", hex("c10c220000c105000000")},
        {"list(money(8,2) not null)", "LIST{12.34}", hex("c10c220000")},
        {"list(date not null)", "LIST{'1900-01-01'}", s32(1)},
        {"list(boolean not null)", "LIST{'t','f'}", hex("000000000101000000000100") + s32(-1) + s32(6) + s32(0)},
        {"list(lvarchar(20) not null)", "LIST{'a''b'}", hex("0000000003") + "a'b" + s32(-1) + s32(0)},
        {"set(char(5) not null)", "SET{'ab','cde'}", "ab   cde  "},
        {"multiset(varchar(10) not null)", "MULTISET{'ab','c'}", Bytes("\x02" "ab" "\x01" "c") + s32(-1) + s32(3) + s32(0)},
        {"row(a integer, b varchar(10))", "ROW(7,'x''y')", s32(7) + "\x03x'y" + s32(-1) + s32(4) + s32(0)},
        {"row(a integer, b char(3))", "ROW(NULL,NULL)", s32(INT32_MIN) + Bytes("\0  ", 3) + s32(-1) + s32(4) + s32(0)},
        {"row(a integer, s set(integer not null))", "ROW(1,NULL)", s32(1) + Bytes("\0\1\1", 3) + s32(-1) + s32(4) + s32(0)},
        {"list(row(x integer, y set(integer not null)) not null)", "LIST{ROW(5,SET{1,2})}",
         nested(0, row_in) + s32(-1) + s32(0)},
        {"list(set(integer not null) not null)", "LIST{SET{},SET{3}}",
         nested(0, "") + nested(16, s32(3)) + s32(-1) + s32(16) + s32(0)},
        {"list(integer not null)", "LIST{}", ""},
    };
}

testlisten::TlForms forms(bool long_names = true)
{
    // Sets the name width only; the other members keep the defaults of TlForms. Writing and
    // reading one image must use the same width, since it decides how long a type description
    // entry is.
    testlisten::TlForms f;
    f.long_names = long_names;
    return f;
}

/* The image read from the text, then its text again. */
TEST(TlCollText, EveryElementTypeBothWays)
{
    // The name width changes the length of the type description in front of the data, so the
    // checks below find the data by counting back from the end of the image.
    for (bool long_names : {true, false}) {
        for (const Case &c : cases()) {
            SCOPED_TRACE(std::string(c.type_text) + (long_names ? "" : " (short names)"));
            std::vector<uint8_t> img;
            ASSERT_EQ(testlisten::tl_coll_from_text(c.text, c.type_text, forms(long_names), img), 0);
            Bytes got(img.begin(), img.end());
            // Handle, data length and flags take 12 bytes before the data. Stopping here when the
            // image is shorter keeps the unsigned subtractions below from wrapping around.
            ASSERT_GE(got.size(), c.data.size() + 12);
            EXPECT_EQ(got.substr(got.size() - c.data.size()), c.data);
            /* data length and flags 0 just before the data */
            EXPECT_EQ(got.substr(got.size() - c.data.size() - 8, 8), s32((int32_t)c.data.size()) + s32(0));
            std::string text;
            // Starts as true so that the check for false proves the call set it.
            bool null = true;
            ASSERT_EQ(testlisten::tl_coll_text(img.data(), img.size(), forms(long_names), &text, &null), 0);
            EXPECT_FALSE(null);
            EXPECT_EQ(text, c.text);
        }
    }
}

/* Texts of DATETIME and INTERVAL elements read back to the same value,
** and a text with blanks and a plus sign gives the canonical one. */
TEST(TlCollText, TextsReadBackToTheirValues)
{
    // A null canonical means the spelling is not checked, only that the text written reads back to
    // the same image.
    struct Loose {
        const char *type_text, *text, *canonical;
    } loose[] = {
        {"list(datetime year to day not null)", "LIST{'2026-12-14'}", "LIST{'2026-12-14'}"},
        {"list(datetime hour to fraction(3) not null)", "LIST{'10:11:12.345'}", "LIST{'10:11:12.345'}"},
        {"list(interval day(3) to hour not null)", "LIST{'-12 04'}", nullptr},
        {"list(integer not null)", " LIST { +1 , 2 } ", "LIST{1,2}"},
        {"list(decimal(5,2) not null)", "LIST{-1,+.5,-2.25}", "LIST{-1.00,0.50,-2.25}"},
        {"row(a decimal(10,3), b float)", "ROW(1.5, 1e2)", "ROW(1.500,100)"},
    };
    for (const Loose &c : loose) {
        SCOPED_TRACE(c.type_text);
        std::vector<uint8_t> img, again;
        ASSERT_EQ(testlisten::tl_coll_from_text(c.text, c.type_text, forms(), img), 0);
        std::string text;
        bool null = false;
        ASSERT_EQ(testlisten::tl_coll_text(img.data(), img.size(), forms(), &text, &null), 0);
        if (c.canonical != nullptr) {
            EXPECT_EQ(text, c.canonical);
        }
        // Compares images rather than texts: the loose and the canonical spelling must give
        // identical bytes, so "+.5" and "0.50" are one decimal(5,2) value.
        ASSERT_EQ(testlisten::tl_coll_from_text(text, c.type_text, forms(), again), 0) << text;
        EXPECT_EQ(again, img) << text;
    }
}

TEST(TlCollText, TextsThatAreNoValueOfTheType)
{
    // Broken syntax, a wrong constructor or a wrong number of fields gives -1260, while a
    // well-formed text with an unfit element gives that element's own code: 70000 is beyond a
    // smallint's 32767, hence -1214.
    struct Bad {
        const char *type_text, *text;
        int32_t code;
    } bad[] = {
        {"list(integer not null)", "SET{1}", -1260},
        {"list(integer not null)", "LIST{1,'x'}", -1213},
        {"list(smallint not null)", "LIST{70000}", -1214},
        {"list(integer not null)", "LIST{NULL}", -391},
        {"row(a integer, b integer)", "ROW(1)", -1260},
        {"row(a integer)", "ROW(1,2)", -1260},
        {"list(integer not null)", "LIST{1} x", -1260},
        {"list(integer not null)", "LIST{1", -1260},
        {"list(integer not null)", "LIST{1,,2}", -1260},
        {"list(integer not null)", "LIST{'1}", -1260},
        {"list(integer not null)", "LIST{1;2}", -1260},
        {"list(integer not null)", "LIST{- 1}", -1260},
        {"list(integer not null)", "LIST{1 -- 2\n}", -1260},
        {"list(integer not null)", "LIST{1 /* 2 */}", -1260},
        {"list(integer not null)", "LIST{\"1\"}", -1260},
        {"integer", "LIST{1}", -1260},
        {"", "LIST{1}", -1260},
        {"list(date not null)", "LIST{'1900-02-30'}", -1206},
    };
    for (const Bad &c : bad) {
        SCOPED_TRACE(std::string(c.type_text) + " " + c.text);
        std::vector<uint8_t> img;
        EXPECT_EQ(testlisten::tl_coll_from_text(c.text, c.type_text, forms(), img), c.code);
        // Holds even where an earlier element was good, as in LIST{1,'x'}: no partly built image
        // reaches the caller.
        EXPECT_TRUE(img.empty());
    }
}

/* Images whose data does not read as text: -1260, no text; a NULL value
** is told apart. */
TEST(TlCollText, ImagesWithoutAText)
{
    using sqligolden::coll_entry;
    using sqligolden::coll_image;
    // With 128-byte names an entry is 414 bytes, so the substr calls below cut these strings at
    // 414 and 828 to hand coll_image one entry at a time.
    Bytes ints = coll_entry(0, 0, 0, "", 0, 21, 0, 0) + coll_entry(1, 1, 0, "", 0, 0x102, 4, 0);
    // Describes a list of rows with a single integer field x; its elements are nested, so the data
    // needs both form words and an offset table.
    Bytes rows = coll_entry(0, 0, 0, "", 0, 21, 0, 0) + coll_entry(1, 1, 0, "", 0, 0x116, 0, 0x8000) +
                 coll_entry(2, 2, 1, "x", 1, 2, 4, 0);
    // Each image has a well-formed description and one fault in its data or element type: 5 bytes
    // for 4-byte integers, an offset of 40 in 8 bytes of data, or a nested length of 200 in 24
    // bytes.
    struct Img {
        const char *name;
        Bytes image;
    } imgs[] = {
        {"data not a multiple of the element size", coll_image({ints.substr(0, 414), ints.substr(414)}, s32(1) + "x")},
        {"no -1 word in the offset table", coll_image({rows.substr(0, 414), rows.substr(414, 414), rows.substr(828)},
                                                       Bytes(24, '\x5a'))},
        {"an offset past the table",
         coll_image({rows.substr(0, 414), rows.substr(414, 414), rows.substr(828)}, s32(-1) + s32(40))},
        {"a nested element kept in memory (form 8)",
         coll_image({rows.substr(0, 414), rows.substr(414, 414), rows.substr(828)},
                    nested(0, s32(5) + s32(-1) + s32(0), 8) + s32(-1) + s32(0))},
        {"a nested element longer than its place",
         coll_image({rows.substr(0, 414), rows.substr(414, 414), rows.substr(828)},
                    s16(200) + Bytes(14, '\0') + s32(-1) + s32(0))},
        {"an opaque element", coll_image({coll_entry(0, 0, 0, "", 0, 21, 0, 0), coll_entry(1, 1, 0, "", 0, 0x129, 8, 0)},
                                          Bytes(13, '\0') + s32(-1) + s32(0))},
    };
    for (const Img &c : imgs) {
        SCOPED_TRACE(c.name);
        // Filled beforehand so that the empty string expected below shows the call cleared it on
        // failure.
        std::string text = "unchanged";
        bool null = false;
        EXPECT_EQ(testlisten::tl_coll_text((const uint8_t *)c.image.data(), c.image.size(), forms(), &text, &null),
                  -1260);
        EXPECT_EQ(text, "");
    }
    // The same list of integers with flag 0x04 and no data. Reading it succeeds with 0, so a
    // caller must look at null to tell it from an empty list, which gives LIST{}.
    Bytes null_img = coll_image({ints.substr(0, 414), ints.substr(414)}, "", 0x04);
    std::string text;
    bool null = false;
    EXPECT_EQ(testlisten::tl_coll_text((const uint8_t *)null_img.data(), null_img.size(), forms(), &text, &null), 0);
    EXPECT_TRUE(null);
}

} // namespace
