/* Tests of the numeric, monetary, time and messages sections: text fields
** and grouping lists, the localeconv record built from them, calendars,
** lists, eras and their joined texts, and the refusal of fields that are
** malformed or beyond their bounds. */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "locale/core/gl_lcobject.h"
#include "locale/core/tests/gl_lcobject_util.h"

namespace
{

using namespace gllc;

// A text field is a decimal byte count, a space, that many bytes in hex, and a newline. Too few or
// too many digits for the count give GL_ENOFILE, while a count out of range (-1, 65536) gives
// GL_EBADFILE whatever follows it. The bytes are not checked as characters: e282, an incomplete
// UTF-8 sequence, is taken as it stands.
TEST(LcSections, TextFields)
{
    const struct {
        std::string text;
        const char *bytes; /* null: refused */
        int32_t err;
        const char *rest;
    } cases[] = {
        {"3 414243\nX", "ABC", 0, "X"},
        {"0 \nX", "", 0, "X"},
        {"2 e282\n", "\xE2\x82", 0, ""},
        {"3 4142\nX", nullptr, GL_ENOFILE, nullptr},
        {"2 414243\n", nullptr, GL_ENOFILE, nullptr},
        {"-1 \n", nullptr, GL_EBADFILE, nullptr},
        {"65536 41\n", nullptr, GL_EBADFILE, nullptr},
        {"99999999999 41\n", nullptr, GL_EBADFILE, nullptr},
        {"", nullptr, GL_ENOFILE, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        MemStream in(c.text);
        int32_t err = 0;
        char *t = gl_read_hex_string(in.get(), &err);
        if (c.bytes == nullptr) {
            EXPECT_EQ(t, nullptr);
            EXPECT_EQ(err, c.err);
            continue;
        }
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(std::string(t, strlen(c.bytes)), c.bytes);
        // A text ends in four NUL bytes, not one; text_of relies on that ending to find its
        // length.
        EXPECT_EQ(memcmp(t + strlen(c.bytes), "\0\0\0\0", 4), 0);
        gl_mem_free(t);
        int ch = fgetc(in.get());
        // The next byte shows that the reader took the field's own newline and nothing beyond it,
        // as fields follow one another directly in a section. End of stream counts as an empty
        // rest.
        EXPECT_EQ(ch == EOF ? std::string() : std::string(1, static_cast<char>(ch)), c.rest);
    }
}

// The count is stored in slot 0 and the numbers after it, so "2 3 3" fills list[0] to list[2] with
// 2, 3, 3. Fifteen numbers is the most a list takes, the last one landing in list[15].
TEST(LcSections, GroupingLists)
{
    int32_t list[GL_GROUPING_LEN] = {};
    int32_t err = 0;
    {
        MemStream in("2 3 3\n");
        EXPECT_EQ(gl_read_int_list(in.get(), list, &err), 0);
        EXPECT_EQ(list[0], 2);
        EXPECT_EQ(list[1], 3);
        EXPECT_EQ(list[2], 3);
    }
    {
        MemStream in("15 1 1 1 1 1 1 1 1 1 1 1 1 1 1 9\n");
        EXPECT_EQ(gl_read_int_list(in.get(), list, &err), 0);
        EXPECT_EQ(list[15], 9);
    }
    {
        MemStream in("16 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n");
        err = 0;
        EXPECT_EQ(gl_read_int_list(in.get(), list, &err), -1);
        EXPECT_EQ(err, GL_EGROUPING);
    }
    {
        MemStream in("2 3 3 3\n");
        // Must be cleared here: the reader keeps a non-zero error it finds, so GL_EGROUPING from
        // the block above would hide the GL_EBADFILE of a third number standing where the newline
        // belongs.
        err = 0;
        EXPECT_EQ(gl_read_int_list(in.get(), list, &err), -1);
        EXPECT_EQ(err, GL_EBADFILE);
    }
    {
        /* An earlier number stays. */
        MemStream in("2 3 3 3\n");
        err = GL_ENOFILE;
        EXPECT_EQ(gl_read_int_list(in.get(), list, &err), -1);
        EXPECT_EQ(err, GL_ENOFILE);
    }
}

TEST(LcSections, NumericAndLocaleconv)
{
    Obj o;
    // Comma and point are swapped against the defaults of Obj, so values taken from anywhere but
    // this section would show.
    o.numeric = field(",") + field(".") + "2 3 3\n" + field("+") + field("-");
    Loaded l = load_whole(o.str());
    ASSERT_EQ(l.read, 0) << l.error;
    GlLocale *loc = l.ctx.get();
    EXPECT_STREQ(loc->lconv.decimal_point, ",");
    // localeconv gets the group sizes as chars without the leading count: "2 3 3" becomes the two
    // bytes 3, 3.
    EXPECT_EQ(std::string(loc->lconv.grouping), "\x03\x03");
    EXPECT_EQ(wide_of(loc->lconv.wthousands_sep), ascii_wide("."));
    EXPECT_EQ(wide_of(loc->texts.wnum_negative_sign), ascii_wide("-"));
    EXPECT_STREQ(loc->lconv.num_positive_sign, "+");

    // One number more than a list can take. The refusal reaches the caller as a read result of 1,
    // with the reason in the context's error cell.
    o.numeric = field(",") + field(".") + "16 3 3 3 3 3 3 3 3 3 3 3 3 3 3 3 3\n" + field("+") + field("-");
    Loaded bad = load_whole(o.str());
    EXPECT_EQ(bad.read, 1);
    EXPECT_EQ(bad.error, GL_EGROUPING);
}

TEST(LcSections, MonetaryNumbersAndLongTexts)
{
    Obj o;
    std::string long_symbol(300, 'C');
    o.monetary = field("EUR ") + field(long_symbol) + field(",") + field(".") + "1 3\n" + field("") + field("-") +
                 "2147483647\n-1\n1\n0\n1\n0\n1\n258\n";
    Loaded l = load_whole(o.str());
    ASSERT_EQ(l.read, 0) << l.error;
    GlLocale *loc = l.ctx.get();
    // The category keeps the numbers as full integers, while localeconv narrows them to char.
    // 2147483647 becomes 127 and not its low byte 0xFF; -1 becomes 0xFF; 258, which is 0x102,
    // becomes 2.
    EXPECT_EQ(loc->texts.mon_numbers[0], 2147483647);
    EXPECT_EQ(loc->lconv.int_frac_digits, 127);
    // The cast makes the comparison independent of whether plain char is signed on the platform.
    EXPECT_EQ(static_cast<unsigned char>(loc->lconv.frac_digits), 0xFF);
    EXPECT_EQ(loc->lconv.n_sign_posn, 2);
    /* The category keeps a text of 300 bytes; localeconv has none. */
    EXPECT_EQ(text_of(loc->texts.currency_symbol), long_symbol);
    EXPECT_EQ(loc->lconv.currency_symbol, nullptr);
    EXPECT_STREQ(loc->lconv.int_curr_symbol, "EUR ");
    EXPECT_STREQ(loc->lconv.positive_sign, "");

    /* A text that fails, or a number without its newline. */
    const std::pair<std::string, int32_t> bad[] = {
        {field("EUR ") + "5 45\n" + field(",") + field(".") + "1 3\n" + field("") + field("-") +
             "2\n2\n1\n0\n1\n0\n1\n1\n",
         GL_ENOFILE},
        {field("EUR ") + field("E") + field(",") + field(".") + "1 3\n" + field("") + field("-") +
             "2\n2\n1 0\n1\n0\n1\n1\n",
         GL_EBADFILE},
        {field("EUR ") + field("E") + field(",") + field(".") + "17 3\n" + field("") + field("-") +
             "2\n2\n1\n0\n1\n0\n1\n1\n",
         GL_EGROUPING},
    };
    // In turn: a symbol that announces five bytes and holds one, a number followed by a space
    // instead of its newline, and a grouping count of 17. The last has only one number after it,
    // yet the count is what gets reported.
    for (const auto &c : bad) {
        o.monetary = c.first;
        Loaded f = load_whole(o.str());
        EXPECT_EQ(f.read, 1);
        EXPECT_EQ(f.error, c.second);
    }
}

// Calendar names must match exactly, including case and with no trailing space. An unknown or
// empty name gives error 50, but a line that is too long is refused earlier as GL_EBADFILE.
TEST(LcSections, Calendars)
{
    const struct {
        const char *line;
        int32_t calendar;
        int32_t err;
    } cases[] = {
        {"gregorian\n", 1, 0}, {"hebrew\n", 2, 0},         {"islamic\n", 3, 0}, {"arabic\n", 4, 0},
        {"Hebrew\n", 0, 50},   {"gregorian \n", 0, 50},    {"\n", 0, 50},
        {"gregorian-calendar-of-thirty-two-bytes\n", 0, GL_EBADFILE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        Obj o;
        std::vector<std::string> months = Obj::months(0);
        months.push_back("Adar II");
        o.time = replaced(o.time, "gregorian\n", c.line);
        // The searched text includes the count line, so the count changes from 12 to 13 together
        // with the names. The abbreviated months stay at 12, which shows that the two lists need
        // not have equal lengths.
        o.time = replaced(o.time, list(Obj::months(0)), list(months));
        Loaded l = load_whole(o.str());
        if (c.err != 0) {
            EXPECT_EQ(l.read, 1);
            EXPECT_EQ(l.error, c.err);
            continue;
        }
        ASSERT_EQ(l.read, 0) << l.error;
        EXPECT_EQ(l.ctx->time.calendar, c.calendar);
        EXPECT_EQ(l.ctx->time.mon_count, 13);
        EXPECT_EQ(text_of(l.ctx->time.mon[12]), "Adar II");
    }
}

TEST(LcSections, TimeListsAndTexts)
{
    Obj o;
    o.time = replaced(o.time, list({}) + field("") + field("") + field("") + list({}),
                      list({"+:1:1989/01/08:+*:Heisei:H:%EC%Ey", "+:1:1926/12/25:1989/01/07:Showa:S:%EC%Ey"}) +
                          field("%EC%Ey") + field("%EH") + field("%EC%Ey %EH") + list({"zero", "one", "two"}));
    Loaded l = load_whole(o.str());
    ASSERT_EQ(l.read, 0) << l.error;
    GlTimePart &tp = l.ctx->time;
    EXPECT_EQ(text_of(tp.formats[GL_FMT_D_T]), "%a %d %b %Y");
    EXPECT_EQ(text_of(tp.formats[GL_FMT_D]), "%d.%m.%Y");
    EXPECT_EQ(text_of(tp.formats[GL_FMT_T]), "%H:%M:%S");
    EXPECT_EQ(text_of(tp.formats[GL_FMT_T_AMPM]), "%I:%M:%S %p");
    EXPECT_EQ(text_of(tp.formats[GL_FMT_ERA_D]), "%EC%Ey");
    EXPECT_EQ(text_of(tp.formats[GL_FMT_ERA_T]), "%EH");
    EXPECT_EQ(text_of(tp.formats[GL_FMT_ERA_D_T]), "%EC%Ey %EH");
    EXPECT_EQ(wide_of(tp.wformats[GL_FMT_ERA_T]), ascii_wide("%EH"));
    EXPECT_EQ(wide_of(tp.wpm), ascii_wide("PM"));
    ASSERT_EQ(tp.era_count, 2);
    EXPECT_EQ(tp.eras[1]->end_year, 1989);
    EXPECT_EQ(tp.eras[1]->end_month, 1);
    EXPECT_EQ(tp.eras[1]->end_day, 7);
    EXPECT_EQ(text_of(tp.eras[1]->name), "Showa");
    // Joined texts put a newline between entries and none after the last.
    EXPECT_EQ(text_of(tp.era_joined),
              "+:1:1989/01/08:+*:Heisei:H:%EC%Ey\n+:1:1926/12/25:1989/01/07:Showa:S:%EC%Ey");
    EXPECT_EQ(text_of(tp.alt_joined), "zero\none\ntwo");
    EXPECT_EQ(wide_of(tp.walt_joined), ascii_wide("zero\none\ntwo"));
    EXPECT_EQ(wide_of(tp.walt_digits[2]), ascii_wide("two"));
    const gl_wchar_t showa[] = {'S', 'H', 'O', 'W', 'A', 0};
    int32_t len = 0, value = -1;
    // Matching ignores case, so SHOWA finds Showa. The value is the entry's index in its list: 1
    // for the second era, and likewise 1 for PM after AM.
    ASSERT_EQ(gl_wkeytree_match(l.ctx.get(), tp.trees[GL_TREE_ERA], showa, &len, &value), 0);
    EXPECT_EQ(value, 1);
    const gl_wchar_t pm[] = {'p', 'm', 0};
    ASSERT_EQ(gl_wkeytree_match(l.ctx.get(), tp.trees[GL_TREE_AMPM], pm, &len, &value), 0);
    EXPECT_EQ(value, 1);

    /* Faults of the time section. */
    const std::pair<std::string, int32_t> bad[] = {
        {replaced(o.time, "12\n", "12 \n"), GL_EBADFILE},
        {replaced(o.time, "12\n", "99999\n"), GL_EBADFILE},
        {replaced(o.time, "3 53756e\n", "3 5375\n"), GL_ENOMEM},
        {replaced(o.time, "3 53756e\n", "70000 5375\n"), GL_EBADFILE},
        {replaced(o.time, "5 4d61726368\n", "5 4d617263\n"), GL_ENOMEM},
        {replaced(o.time, field("+:1:1989/01/08:+*:Heisei:H:%EC%Ey"), field("*:1:1989/01/08:+*:Heisei:H:%EC%Ey")),
         GL_EERA},
    };
    // Each text is an edited copy of the valid section above. A day or month name with too few
    // bytes gives GL_ENOMEM, unlike the GL_ENOFILE of a short monetary text, while a bad count
    // stays GL_EBADFILE. A malformed era already fails the read, not the finishing step.
    for (const auto &c : bad) {
        Obj b;
        b.time = c.first;
        Loaded f = load_whole(b.str());
        EXPECT_EQ(f.read, 1);
        EXPECT_EQ(f.error, c.second);
    }
}

TEST(LcSections, NegativeListCountsGiveEmptyLists)
{
    Obj o;
    // The empty field after the count is part of the search because "0\n" alone would first match
    // the end of an earlier hex text, such as the 2570 of "%p".
    o.time = replaced(o.time, list({}) + field(""), "-4\n" + field(""));
    Loaded l = load_whole(o.str());
    ASSERT_EQ(l.read, 0) << l.error;
    EXPECT_EQ(l.ctx->time.era_count, 0);
    EXPECT_EQ(l.ctx->time.era_texts, nullptr);
}

/* ---- eras ---- */

struct EraCase {
    const char *text;
    int32_t result;
    int32_t err;
    // Dates are filled in as day, month, year, the reverse of the text: 1989/01/08 is written 8,
    // 1, 1989. The end kind is 1 for "+*", -1 for "-*" and 0 for a date. The pointers stay null
    // here, as the texts are compared through the strings below.
    GlEra want;
    const char *name, *name2, *format;
};

// Empty numbers read as 0, an offset too large for an int becomes INT_MAX, and the format takes
// everything left, colons included. A wrong sign, separator or end gives GL_EERA; a name or second
// name without its closing colon gives GL_ENOMEM.
TEST(LcSections, EraDefinitions)
{
    const EraCase cases[] = {
        {"+:1:1989/01/08:+*:Heisei:H:%EC%Ey", 0, 0, {1, 1, 8, 1, 1989, 0, 0, 0, 1, {}, {}, {}, {}},
         "Heisei", "H", "%EC%Ey"},
        {"-:-5:2000/1/2:-*:A:B:fmt:with:colons", 0, 0, {-1, -5, 2, 1, 2000, 0, 0, 0, -1, {}, {}, {}, {}},
         "A", "B", "fmt:with:colons"},
        {"+:2:1926/12/25:1989/01/07:Showa::", 0, 0, {1, 2, 25, 12, 1926, 7, 1, 1989, 0, {}, {}, {}, {}},
         "Showa", "", ""},
        {"+:://://:::", 0, 0, {1, 0, 0, 0, 0, 0, 0, 0, 0, {}, {}, {}, {}}, "", "", ""},
        {"+:99999999999:1/1/1:+*:A:B:C", 0, 0, {1, INT_MAX, 1, 1, 1, 0, 0, 0, 1, {}, {}, {}, {}}, "A", "B", "C"},
        {"*:1:1989/01/08:+*:H:H:f", -1, GL_EERA, {}, nullptr, nullptr, nullptr},
        {"+1:1989/01/08:+*:H:H:f", -1, GL_EERA, {}, nullptr, nullptr, nullptr},
        {"+:1:1989-01-08:+*:H:H:f", -1, GL_EERA, {}, nullptr, nullptr, nullptr},
        {"+:1:1989/01/08:+x:H:H:f", -1, GL_EERA, {}, nullptr, nullptr, nullptr},
        {"+:1:1989/01/08:-1989/01/01:H:H:f", -1, GL_EERA, {}, nullptr, nullptr, nullptr},
        {"+:1:1989/01/08:+*", -1, GL_EERA, {}, nullptr, nullptr, nullptr},
        {"+:1:1989/01/08:+*:Heisei", -1, GL_ENOMEM, {}, nullptr, nullptr, nullptr},
        {"+:1:1989/01/08:+*:Heisei:H", -1, GL_ENOMEM, {}, nullptr, nullptr, nullptr},
        {"", -1, GL_EERA, {}, nullptr, nullptr, nullptr},
    };
    Loaded l = load_whole(Obj().str());
    ASSERT_EQ(l.read, 0);
    GlLocale *loc = l.ctx.get();
    GlTimePart &tp = loc->time;
    // The parser takes an index into the context's era texts, not a string, so the test installs
    // an array of one slot and refills it for each case.
    tp.era_texts = static_cast<char **>(gl_mem_alloc(sizeof(char *)));
    tp.era_texts[0] = nullptr;
    tp.era_count = 1;
    for (const EraCase &c : cases) {
        SCOPED_TRACE(c.text);
        gl_mem_free(tp.era_texts[0]);
        // A literal ends in a single NUL, so the four that end a text are added before it is
        // copied.
        tp.era_texts[0] = _gl_text_dup((std::string(c.text) + std::string(4, '\0')).c_str());
        GlEra era{};
        loc->error_cell = 0;
        ASSERT_EQ(gl_parse_era(loc, &era, 0), c.result);
        if (c.result != 0) {
            EXPECT_EQ(loc->error_cell, c.err);
            // After a failure no name is left behind, so there is nothing for the caller to free.
            EXPECT_EQ(era.name, nullptr);
            EXPECT_EQ(era.name2, nullptr);
            continue;
        }
        EXPECT_EQ(era.direction, c.want.direction);
        EXPECT_EQ(era.offset, c.want.offset);
        EXPECT_EQ(era.start_year, c.want.start_year);
        EXPECT_EQ(era.start_month, c.want.start_month);
        EXPECT_EQ(era.start_day, c.want.start_day);
        EXPECT_EQ(era.end_year, c.want.end_year);
        EXPECT_EQ(era.end_month, c.want.end_month);
        EXPECT_EQ(era.end_day, c.want.end_day);
        EXPECT_EQ(era.end_kind, c.want.end_kind);
        EXPECT_EQ(text_of(era.name), c.name);
        EXPECT_EQ(text_of(era.name2), c.name2);
        EXPECT_EQ(text_of(era.format), c.format);
        EXPECT_EQ(era.wformat, nullptr);
        // The parsed era is a local of the test and not part of the context, so its texts are
        // freed here.
        gl_mem_free(era.name);
        gl_mem_free(era.name2);
        gl_mem_free(era.format);
    }
    // Index 1 is just past the single era text, and there is no era to fill either.
    EXPECT_EQ(gl_parse_era(loc, nullptr, 1), -1);
    EXPECT_EQ(loc->error_cell, GL_EERA);
}

TEST(LcSections, InitialisationNeedsCharacters)
{
    /* A character-type table without characters. */
    Obj o;
    o.ctype = "0 4 1 0000\n0 0\n0\n0 4 1 0000\n0 0\n0\n";
    o.collate = "thai_smo\n";
    Loaded l = load_whole(o.str());
    // The refusal comes from the read itself, so load_whole never gets to gl_finish_locale.
    EXPECT_EQ(l.read, 1);
    EXPECT_EQ(l.error, GL_ENOCHARS);
}

} // namespace
