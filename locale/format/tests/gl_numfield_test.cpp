/* The number fields with numeric conventions the shipped locales do not
** have: fixture locales (the shipped en_us.utf8 object, or the small
** single-byte object of the locale object tests, with another numeric
** section) with two-character signs, a decimal point two columns wide, a
** multibyte thousands separator and grouping lists ending in 0 or -1; and
** the field writers called directly. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "locale/format/tests/gl_fmt_test_util.h"

namespace
{

using glfmt::mbs;
using glfmt::Out;
using glfmt::numeric_section;

/* The wide field a writer leaves in a cursor, as text of ASCII characters. */
struct Field {
    // What the writer returned: 0 once the whole field is written, -1 when it gave up.
    int32_t rc;
    std::string text;
    // The cursor's count starts at 1, not 0, so a field of 10 characters leaves 11 and a field
    // that wrote nothing leaves 1.
    int32_t count;
    int32_t error;
};

// Runs one field writer on a fresh cursor and gathers what it left behind. The text is read from
// the start of the buffer up to the cursor's position, so a field cut short shows the characters
// that did get through. Each wide character is narrowed to a char, so this suits fields of ASCII
// characters.
template <typename Fn> Field field(GlLocale *loc, int32_t capacity, Fn write)
{
    std::vector<gl_wchar_t> buf(static_cast<size_t>(capacity) + 1, 0x7f);
    GlOutCursor cur;
    gl_out_cursor_init(&cur, buf.data(), capacity);
    // The contexts are shared by many tests and keep their last error. Without this reset a field
    // that succeeds would report the error of an earlier call.
    loc->error_cell = 0;
    Field f;
    f.rc = write(&cur);
    f.error = loc->error_cell;
    f.count = cur.count;
    for (gl_wchar_t *p = buf.data(); p < cur.pos; p++) f.text += static_cast<char>(*p);
    return f;
}

TEST(NumField, HexadecimalWithPrefixPrecisionAndWidth)
{
    GlLocale *loc = glfmt::en_us_cp1252();
    struct Case {
        uint32_t flags;
        const char *text;
    };
    // All four cases write 255 with the negative mark set, width 10 and precision 4. The precision
    // makes 00ff, the prefix and sign bring it to 7 characters, and 3 pad characters fill the
    // width. With GL_FF_ZERO those three zeros go between the sign and the prefix: "-", "000",
    // "0x00ff".
    const Case cases[] = {
        {GL_FF_ALT, "   -0x00ff"},
        {GL_FF_ALT | GL_FF_ZERO, "-0000x00ff"},
        {GL_FF_ALT | GL_FF_LEFT, "-0x00ff   "},
        {GL_FF_ALT | GL_FF_UPPER, "   -0X00FF"},
    };
    for (const Case &c : cases) {
        Field f = field(loc, 32, [&](GlOutCursor *cur) { return gl_format_integer(loc, 255, 1, 16, cur, 10, 4, c.flags); });
        EXPECT_EQ(f.rc, 0);
        EXPECT_EQ(f.text, c.text) << c.flags;
        EXPECT_EQ(f.count, 11);
    }
    // Precision 0 does not make a zero value vanish: the digit is still written.
    Field z = field(loc, 32, [&](GlOutCursor *cur) { return gl_format_integer32(loc, 0, 0, 10, cur, 0, 0, 0); });
    EXPECT_EQ(z.text, "0");
    Field base36 = field(loc, 32, [&](GlOutCursor *cur) { return gl_format_integer(loc, 35, 0, 36, cur, 0, -1, GL_FF_UPPER); });
    EXPECT_EQ(base36.text, "Z");
    // The nearest values outside the bases 2 to 36. They are refused before the first character,
    // so the count keeps its starting 1.
    for (int32_t base : {0, 1, 37}) {
        Field bad = field(loc, 32, [&](GlOutCursor *cur) { return gl_format_integer(loc, 5, 0, base, cur, 0, -1, 0); });
        EXPECT_EQ(bad.rc, -1);
        EXPECT_EQ(bad.error, GL_ERANGE) << base;
        EXPECT_EQ(bad.count, 1);
    }
}

TEST(NumField, IntegerFieldThatDoesNotFitLeavesTheCursor)
{
    GlLocale *loc = glfmt::en_us_utf8();
    // The text has 10 characters and the count starts at 1, so it takes a capacity of 11. An
    // integer field is measured as a whole first: when it is too long no part of it appears,
    // unlike the double field in the next test.
    for (int32_t cap = 1; cap <= 9; cap++) {
        Field f = field(loc, cap, [&](GlOutCursor *cur) { return gl_format_integer(loc, 1234567, 1, 10, cur, 0, -1, GL_FF_GROUP); });
        EXPECT_EQ(f.rc, -1) << cap;
        EXPECT_EQ(f.error, GL_E2BIG) << cap;
        EXPECT_EQ(f.count, 1) << cap;
        EXPECT_EQ(f.text, "") << cap;
    }
    Field fit = field(loc, 11, [&](GlOutCursor *cur) { return gl_format_integer(loc, 1234567, 1, 10, cur, 0, -1, GL_FF_GROUP); });
    EXPECT_EQ(fit.text, "-1,234,567");
    EXPECT_EQ(fit.count, 11);
}

TEST(NumField, DoubleFieldChecksEachCharacter)
{
    GlLocale *loc = glfmt::en_us_utf8();
    // A capacity of 5 lets 4 characters through, so the field stops inside "1,234.50" and the
    // cursor keeps the part already written.
    Field f = field(loc, 5, [&](GlOutCursor *cur) { return gl_format_double(loc, 1234.5, cur, 0, 2, GL_FF_GROUP, GL_STYLE_F); });
    EXPECT_EQ(f.rc, -1);
    EXPECT_EQ(f.error, GL_E2BIG);
    EXPECT_EQ(f.text, "1,23");
    EXPECT_EQ(f.count, 5);
    // Precision -1 means six decimals, giving 12 characters after 87 spaces. Width 99 is the
    // widest a double accepts: 100 fails below although the cursor has room for 128.
    Field w99 = field(loc, 128, [&](GlOutCursor *cur) { return gl_format_double(loc, 1.5, cur, 99, -1, 0, GL_STYLE_LE); });
    EXPECT_EQ(w99.text, std::string(87, ' ') + "1.500000e+00");
    Field w100 = field(loc, 128, [&](GlOutCursor *cur) { return gl_format_double(loc, 1.5, cur, 100, -1, 0, GL_STYLE_LE); });
    EXPECT_EQ(w100.rc, -1);
    EXPECT_EQ(w100.error, GL_E2BIG);
    Field other = field(loc, 128, [&](GlOutCursor *cur) { return gl_format_double(loc, 1.5, cur, 0, 1, 0, 42); });
    EXPECT_EQ(other.text, "1.5") << "an unknown style is 'f'";
}

TEST(NumField, GroupCountAndSigns)
{
    GlLocale *in = glfmt::en_in_utf8();
    struct Case {
        int32_t digits, count, backward, forward;
    };
    // The digits are grouped by three and then by twos. Eight digits read 1,23,45,678: three
    // separators, a group of 3 when counted from the right and a group of 1 when written from the
    // left. With no separator both directions give the whole number of digits.
    const Case cases[] = {{0, 0, 0, 0}, {3, 0, 3, 3}, {4, 1, 3, 1}, {5, 1, 3, 2}, {6, 2, 3, 1}, {7, 2, 3, 2}, {8, 3, 3, 1}};
    for (const Case &c : cases) {
        int32_t first = -1;
        EXPECT_EQ(gl_group_count(in, c.digits, GL_GROUP_BACKWARD, &first), c.count) << c.digits;
        EXPECT_EQ(first, c.backward) << c.digits;
        EXPECT_EQ(gl_group_count(in, c.digits, GL_GROUP_FORWARD, &first), c.count) << c.digits;
        EXPECT_EQ(first, c.forward) << c.digits;
    }
    GlLocale *us = glfmt::en_us_cp1252();
    auto sign = [&](int32_t negative, uint32_t flags) {
        return field(us, 8, [&](GlOutCursor *cur) { return gl_put_sign(us, negative, flags, cur); }).text;
    };
    EXPECT_EQ(sign(1, GL_FF_PLUS), "-");
    // When both flags are given, plus wins over space.
    EXPECT_EQ(sign(0, GL_FF_PLUS | GL_FF_SPACE), "+");
    EXPECT_EQ(sign(0, GL_FF_SPACE), " ");
    EXPECT_EQ(sign(0, 0), "");
    EXPECT_EQ(gl_text_display_width(us, "-1.5e+00"), 8);
}

/* ---- fixture locales ---- */

struct Sample {
    const char *format;
    double value;  /* for a double directive */
    int64_t whole; /* for an integer directive */
    const char *text;
};

Out run(GlLocale *loc, const Sample &s)
{
    std::string f = s.format;
    // The kind of argument is guessed from letters found anywhere in the format, so a sample must
    // not use e, f, g, E or G as literal text around an integer directive.
    bool dbl = f.find_first_of("efgEG") != std::string::npos;
    /* The value goes twice: a format may hold two directives ("%+d|% d"),
    ** and a directive without its argument would read whatever follows. */
    if (dbl) return mbs(loc, 128, s.format, s.value, s.value);
    if (f.find("ll") != std::string::npos)
        return mbs(loc, 128, s.format, static_cast<long long>(s.whole), static_cast<long long>(s.whole));
    return mbs(loc, 128, s.format, static_cast<int>(s.whole), static_cast<int>(s.whole));
}

void check(GlLocale *loc, const std::vector<Sample> &samples, const char *what)
{
    for (const Sample &s : samples) {
        Out o = run(loc, s);
        EXPECT_EQ(o.text, s.text) << what << " " << s.format;
        // The result counts bytes, not columns, so it is compared with strlen even when the text
        // holds multibyte characters.
        EXPECT_EQ(o.result, static_cast<int32_t>(strlen(s.text))) << what << " " << s.format;
    }
}

TEST(NumFieldFixture, TwoCharacterPositiveSign)
{
    gllc::Ctx loc = glfmt::utf8_fixture(numeric_section(".", ",", {3}, "++", "-"));
    // The space flag writes as many spaces as the positive sign has characters. A double reserves
    // a sign field as wide as the wider sign, so -1.5 comes out as " -1.5", while the integer -5
    // gets no such space. The exponent takes the positive sign too, as in "e++00", but its minus
    // is not widened.
    check(loc.get(),
          {
              {"%+d", 0, 5, "++5"},
              {"% d", 0, 5, "  5"},
              {"%d", 0, -5, "-5"},
              {"%+5d", 0, 5, "  ++5"},
              {"%+05d", 0, 5, "++005"},
              {"%+f", 1.5, 0, "++1.500000"},
              {"% f", 1.5, 0, "  1.500000"},
              {"%.1f", -1.5, 0, " -1.5"},
              {"%+10.2f", 1.5, 0, "    ++1.50"},
              {"%+e", 1.5, 0, "++1.500000e++00"},
              {"%e", 0.015, 0, "1.500000e-02"},
          },
          "two-character plus");
}

/* An empty positive sign: '+' and space write nothing in an integer; a
** double keeps its one-character sign field (the negative sign's width). */
TEST(NumFieldFixture, EmptyPositiveSign)
{
    gllc::Ctx loc = glfmt::single_byte_fixture(numeric_section(".", ",", {3}, "", "-"));
    check(loc.get(), {{"%+d|% d", 0, 5, "5|5"}, {"%+.1e", 15.0, 0, " 1.5e01"}}, "empty plus");
}

TEST(NumFieldFixture, DecimalPointTwoColumnsWide)
{
    const std::string point = "\xEF\xBC\x8E"; /* the full-width full stop */
    gllc::Ctx loc = glfmt::utf8_fixture(numeric_section(point, ",", {3}, "+", "-"));
    // Padding counts columns: in the second sample 5 spaces, 1 digit, 2 columns of point and 2
    // digits make 10, though the point alone takes 3 bytes.
    check(loc.get(),
          {
              {"%.2f", 1.5, 0, "1\xEF\xBC\x8E" "50"},
              {"%10.2f|", 1.5, 0, "     1\xEF\xBC\x8E" "50|"},
              {"%-10.2f|", 1.5, 0, "1\xEF\xBC\x8E" "50     |"},
              {"%010.2f|", -1.5, 0, "-00001\xEF\xBC\x8E" "50|"},
              {"%'12.1f|", 1234.5, 0, "    1,234\xEF\xBC\x8E" "5|"},
          },
          "two-column point");
    // The ASCII point in the text is measured as the locale's own point: 1 + 2 + 1 columns.
    EXPECT_EQ(gl_text_display_width(loc.get(), "1.5"), 4);
}

TEST(NumFieldFixture, GroupingLists)
{
    struct Case {
        std::vector<int> grouping;
        const char *int_text;
        const char *dbl_text;
    };
    // Group sizes run from the right and the last one repeats, so {3, 2} gives 12,34,567. A final
    // 0 also repeats the size before it, while a final -1 stops grouping and leaves 1234 whole. A
    // 0 with a further size after it stops grouping as well.
    const Case cases[] = {
        {{3, 2}, "12,34,567|123", "12,34,567.5"},
        {{3, -1}, "1234,567|123", "1234,567.5"},
        {{3, 0}, "1,234,567|123", "1,234,567.5"},
        {{}, "1234567|123", "1234567.5"},
        {{1}, "1,2,3,4,5,6,7|1,2,3", "1,2,3,4,5,6,7.5"},
        {{2, 3, 0}, "12,345,67|1,23", "12,345,67.5"},
        {{3, 0, 2}, "1234,567|123", "1234,567.5"},
    };
    for (const Case &c : cases) {
        gllc::Ctx loc = glfmt::single_byte_fixture(numeric_section(".", ",", c.grouping, "+", "-"));
        EXPECT_EQ(mbs(loc.get(), 64, "%'d|%'d", 1234567, 123).text, c.int_text) << c.grouping.size();
        EXPECT_EQ(mbs(loc.get(), 64, "%'.1f", 1234567.5).text, c.dbl_text) << c.grouping.size();
    }
}

TEST(NumFieldFixture, MultibyteSeparator)
{
    const std::string nnbsp = "\xE2\x80\xAF"; /* narrow no-break space, one column */
    gllc::Ctx loc = glfmt::utf8_fixture(numeric_section(".", nnbsp, {3}, "+", "-"));
    const std::string grouped = "1" + nnbsp + "234" + nnbsp + "567";
    EXPECT_EQ(mbs(loc.get(), 64, "%'d", 1234567).text, grouped);
    EXPECT_EQ(mbs(loc.get(), 64, "%'12d|", 1234567).text, "   " + grouped + "|");
    EXPECT_EQ(mbs(loc.get(), 64, "%'-12.2f|", -1234.5).text, "-1" + nnbsp + "234.50   |");
    /* 9 characters fit a capacity of 10; their 13 bytes do not. */
    Out o = mbs(loc.get(), 10, "%'d", 1234567);
    // The text needs 13 bytes and a terminator. The first 7 bytes fit; the next separator would
    // take 3 more, 10 in all, and leave no room for the terminator, so the text ends before it
    // rather than inside it.
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.error, GL_E2BIG);
    EXPECT_EQ(o.text, "1" + nnbsp + "234");
    EXPECT_EQ(mbs(loc.get(), 14, "%'d", 1234567).result, 13);
}

TEST(NumFieldFixture, DecimalPointThatDoesNotDecode)
{
    gllc::Loaded l = gllc::load_whole(glfmt::with_numeric(gllc::shipped("en_us/e01c.lco"),
                                                          numeric_section("\xFF", ",", {3}, "+", "-")));
    ASSERT_EQ(l.read, 0);
    // Reading the object must succeed, but finishing it may already reject the point. In that case
    // there is no context to format with and the rest has nothing to test.
    if (l.finish != 0) GTEST_SKIP() << "the loader refuses the point itself";
    Out o = mbs(l.ctx.get(), 64, "ab%.1f", 1.5);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.error, GL_EILSEQ);
    EXPECT_EQ(o.text, "ab") << "the point is converted before the field is written";
    EXPECT_EQ(mbs(l.ctx.get(), 64, "%d", 15).text, "15") << "integers need no point";
}

} // namespace
