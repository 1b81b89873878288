/* Tests of the locale queries: every item of a hand-built context in both
** forms, name lists past their count, unknown items, the calendar names,
** the format sizes of shipped locales and their refusals, and the version
** texts. */
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>

#include "locale/core/gl_query.h"
#include "locale/core/tests/gl_lcobject_util.h"
#include "locale/core/tests/gl_locale_fixture.h"

namespace
{

using glfix::Ctx;
using glfix::str;

// Items are plain numbers laid out in ranges: 1 to 7 full day names, 8 to 14 short ones, 15 to 26
// months, 35 to 46 short months. The map holds one narrow text for each item, and the loop asks
// for it through both the narrow and the wide query.
TEST(GlQuery, EveryItemOfAFullContext)
{
    Ctx ctx = glfix::full_context();
    GlLocale *loc = ctx.get();
    std::map<int32_t, std::string> expected = {
        {0, "%a %d %b %Y %T"},
        {55, ","},
        {56, "."},
        {57, "message 3"},
        {58, "message 4"},
        {59, "E"},
        {60, "8859-1"},
        {61, "%d.%m.%Y"},
        {62, "%H:%M:%S"},
        {63, "%I:%M:%S %p"},
        {64, "AM"},
        {65, "PM"},
        {66, "+:1:1989/01/08:+*:Heisei:H:%EC%Ey\n+:1:1926/12/25:1989/01/07:Showa:S:%EC%Ey"},
        {67, "%EC%Ey"},
        {68, "%EC%Ey %T"},
        {69, "%EH"},
        {70, "zero\none\ntwo"},
        {71, "message 1"},
        {72, "message 2"},
        {73, "gregorian\n"},
    };
    // The short names are the first three bytes of the full ones. Day i = 6 fills items 7 and 14,
    // so the two runs meet without a gap.
    for (int i = 0; i < 7; i++) {
        expected[1 + i] = glfix::day_names[i];
        expected[8 + i] = std::string(glfix::day_names[i], 3);
    }
    // Items 27 to 34 and 47 to 54 stay out of the map: they belong to names past the twelfth,
    // which this context does not have.
    for (int i = 0; i < 12; i++) {
        expected[15 + i] = glfix::month_names[i];
        expected[35 + i] = std::string(glfix::month_names[i], 3);
    }
    for (const auto &[item, text] : expected) {
        SCOPED_TRACE("item " + std::to_string(item));
        // Cleared for each item, so that an error left by one query is not charged to the next.
        loc->error_cell = 0;
        EXPECT_EQ(str(gl_nl_langinfo(loc, item)), text);
        EXPECT_EQ(loc->error_cell, 0);
        /* The wide form is the twin of the same field (the fixture's joined
        ** era twin is a short stand-in). */
        const gl_wchar_t *w = gl_wc_nl_langinfo(loc, item);
        EXPECT_EQ(str(w), item == 66 ? "eras" : text);
    }
    /* The texts are views into the context. */
    EXPECT_EQ(gl_nl_langinfo(loc, 55), loc->texts.decimal_point);
    // These comparisons are of addresses, not of contents, so a query that returned a copy would
    // fail here. The name array has no slots for categories 0 and 1, hence the index less 2.
    EXPECT_EQ(gl_nl_langinfo(loc, 60), loc->cs_name[GL_NUMERIC - 2]);
    EXPECT_EQ(gl_wc_nl_langinfo(loc, 60), loc->wcs_name[GL_NUMERIC - 2]);
    EXPECT_EQ(gl_wc_nl_langinfo(loc, 15), loc->time.wmon[0]);
}

TEST(GlQuery, NamesPastTheListCountAndUnknownItems)
{
    Ctx ctx = glfix::full_context();
    GlLocale *loc = ctx.get();
    // The first and last item of each run of extra months: 15 + 12 = 27 up to 34 for full names,
    // 35 + 12 = 47 up to 54 for short ones. They are known items without a name, so they report
    // GL_ERANGE.
    for (int32_t item : {27, 34, 47, 54}) {
        SCOPED_TRACE(item);
        loc->error_cell = 0;
        EXPECT_EQ(gl_nl_langinfo(loc, item), nullptr);
        EXPECT_EQ(loc->error_cell, GL_ERANGE);
        loc->error_cell = 0;
        EXPECT_EQ(gl_wc_nl_langinfo(loc, item), nullptr);
        EXPECT_EQ(loc->error_cell, GL_ERANGE);
    }
    // Unknown items also answer null but must leave the cell alone, which the value 42 shows. 74
    // is the first number past the last item.
    for (int32_t item : {74, -1, 1000, INT32_MIN}) {
        SCOPED_TRACE(item);
        loc->error_cell = 42;
        EXPECT_EQ(gl_nl_langinfo(loc, item), nullptr);
        EXPECT_EQ(gl_wc_nl_langinfo(loc, item), nullptr);
        EXPECT_EQ(loc->error_cell, 42);
    }
    EXPECT_EQ(gl_nl_langinfo(nullptr, 0), nullptr);
    EXPECT_EQ(gl_wc_nl_langinfo(nullptr, 0), nullptr);

    /* Thirteen month names: the thirteenth exists; its twin is missing. */
    GlTimePart &tp = loc->time;
    // Longer arrays take over the twelve existing name pointers. Slot 12 of the wide array is left
    // unset, which makes the missing twin.
    char **mon = glfix::zeroed<char *>(13);
    gl_wchar_t **wmon = glfix::zeroed<gl_wchar_t *>(13);
    for (int i = 0; i < 12; i++) {
        mon[i] = tp.mon[i];
        wmon[i] = tp.wmon[i];
    }
    mon[12] = glfix::text("Adar II");
    // Only the old pointer arrays are freed. The strings are now reached through the new arrays
    // and must stay alive.
    gl_mem_free(tp.mon);
    gl_mem_free(tp.wmon);
    tp.mon = mon;
    tp.wmon = wmon;
    // With 13 names item 27 is index 12 and exists, while item 28 is index 13 and is out of range
    // again.
    tp.mon_count = 13;
    loc->error_cell = 0;
    EXPECT_EQ(str(gl_nl_langinfo(loc, 27)), "Adar II");
    EXPECT_EQ(gl_wc_nl_langinfo(loc, 27), nullptr);
    EXPECT_EQ(gl_nl_langinfo(loc, 28), nullptr);
    EXPECT_EQ(loc->error_cell, GL_ERANGE);
}

TEST(GlQuery, CalendarNames)
{
    Ctx ctx = glfix::full_context();
    GlLocale *loc = ctx.get();
    // Indexed by calendar number. 0 and 5 lie just outside the four named calendars and must give
    // null in both forms.
    const char *names[] = {nullptr, "gregorian\n", "hebrew\n", "islamic\n", "arabic\n", nullptr};
    for (int32_t cal = 0; cal <= 5; cal++) {
        loc->time.calendar = cal;
        EXPECT_EQ(str(gl_nl_langinfo(loc, 73)), str(names[cal]));
        EXPECT_EQ(str(gl_wc_nl_langinfo(loc, 73)), str(names[cal]));
    }
    EXPECT_EQ(gl_calendar_by_number(2)->number, 2);
    EXPECT_EQ(gl_calendar_by_number(-1), nullptr);
}

TEST(GlQuery, NullContextAnswersNullAndEmpty)
{
    GlLocale *loc = nullptr;
    // Checked before the context is handed to its owner, so that the rest never runs on a context
    // that was not created.
    ASSERT_EQ(gl_create_null_locale_4(&loc), 0);
    Ctx ctx(loc);
    for (int32_t item = 0; item <= GL_ITEM_LAST; item++) {
        SCOPED_TRACE(item);
        const char *s = gl_nl_langinfo(loc, item);
        // Item 60 is the exception: it answers with an empty string where the other items answer
        // null.
        if (item == 60)
            EXPECT_STREQ(s, "");
        else
            EXPECT_EQ(s, nullptr);
    }
    // The cell is not cleared in the loop, so this also shows that the items after the name lists
    // do not reset it.
    EXPECT_EQ(loc->error_cell, GL_ERANGE); /* from the empty name lists */
}

TEST(GlQuery, FormatSizeRefusals)
{
    // The same plain format is used in the first calls, so the refusal comes from the second
    // argument, for which 0 and 2 are both turned down.
    Ctx ctx = glfix::ctype_context(glfix::euc_table(), "euc");
    const gl_wchar_t wfmt[] = {'%', 'd', 0};
    EXPECT_EQ(gl_mbsfmtexpand(ctx.get(), 0, "%d"), -1);
    EXPECT_EQ(gl_mbsfmtexpand(ctx.get(), 2, "%d"), -1);
    EXPECT_EQ(gl_wcsfmtexpand(ctx.get(), 0, wfmt), -1);
    EXPECT_EQ(gl_mbsfmtexpand(nullptr, 1, "%d"), -1);
    /* A format that does not convert to wide characters. */
    EXPECT_EQ(gl_mbsfmtexpand(ctx.get(), 1, "%d \x80"), -1);
}

TEST(GlQuery, FormatSizesOfShippedLocales)
{
    gllc::Loaded en = gllc::load_whole(gllc::shipped("en_us/e01c.lco"));
    gllc::Loaded ja = gllc::load_whole(gllc::shipped("ja_jp/e007.lco"));
    ASSERT_EQ(en.finish, 0);
    ASSERT_EQ(ja.finish, 0);
    const gl_wchar_t wday[] = {'%', 'A', 0};
    struct Case {
        GlLocale *loc;
        const char *format;
        int32_t bytes;
    };
    // Each size is the largest that a date can need, not that of one date. A width is a minimum
    // only: %12A pads to 12, the bar adds 1, and %-3B still needs the 9 of September, which makes
    // 22.
    const Case cases[] = {
        {en.ctx.get(), "%d/%m/%Y", 10},       /* 2 + 1 + 2 + 1 + 4 */
        {en.ctx.get(), "%A", 9},              /* Wednesday */
        {en.ctx.get(), "%12A|%-3B", 22},      /* padded Sunday; September */
        {en.ctx.get(), "%x", 10},             /* %m/%d/%Y */
        {en.ctx.get(), "%Ey%Od", 5},          /* %y and %d: a year before 0 has a sign */
        {en.ctx.get(), "", 0},
        {ja.ctx.get(), "%A", 6},              /* three characters of two bytes */
        {ja.ctx.get(), "%EC", 4},             /* era names of two characters */
    };
    for (const Case &c : cases) {
        c.loc->error_cell = 0;
        EXPECT_EQ(gl_mbsfmtexpand(c.loc, 1, c.format), c.bytes) << c.format;
        EXPECT_EQ(c.loc->error_cell, 0) << c.format;
    }
    // The wide form counts characters, not bytes: the Japanese day name that took 6 bytes above
    // counts 3 here, while the English one is 9 in both.
    EXPECT_EQ(gl_wcsfmtexpand(en.ctx.get(), 1, wday), 9);
    EXPECT_EQ(gl_wcsfmtexpand(ja.ctx.get(), 1, wday), 3);
    /* A rejected directive: its error, and the count reached before it. */
    EXPECT_EQ(gl_mbsfmtexpand(en.ctx.get(), 1, "ab%kcd"), 2);
    // The return value is a plausible size and not -1, so only the cell tells the caller that the
    // format was rejected.
    EXPECT_EQ(en.ctx->error_cell, 22);
}

TEST(GlQuery, VersionTexts)
{
    EXPECT_STREQ(gl_version(), "rozlib-6.00.FC7");
    EXPECT_STREQ(gl_cm_version(), "3");
    EXPECT_STREQ(gl_lc_version(), "11");
    EXPECT_STREQ(gl_cv_version(), "9");
}

} // namespace
