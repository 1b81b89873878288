/*
** Date and time parsing: the directives read into the caller's record, a
** table of malformed inputs with the error each gives (the caller's record
** untouched every time),
** the decisions about alternative digits, unbounded runs and dates
** without a year, and round trips through the formatter: for every test
** locale, its own formats and a table of ours over every day of sample
** years, formatting then parsing gives back what the format carries.
*/
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

#include "locale/core/gl_ext.h"
#include "locale/core/tests/gl_lcobject_util.h"
#include "locale/format/gl_calendar.h"
#include "locale/format/gl_ftime.h"
#include "locale/format/gl_ftime_fields.h"
#include "locale/format/gl_ptime.h"
#include "locale/format/gl_timeinfo.h"
#include "locale/format/tests/gl_fmt_test_util.h"

namespace
{

using glfmt::en_us_utf8;
using glfmt::en_us_8859;
using glfmt::en_us_cp1252;
using glfmt::ja_jp_ujis;
using glfmt::ja_jp_sjis;
using glfmt::th_th_thai620;
using glfmt::he_il_utf8;
using glfmt::ar_sa_utf8;

using glfmt::in_code_set;

using glfmt::moment;

/* A record no parse gives by chance. */
GlTime marked()
{
    // The fields don't agree with each other: 7 July 1977 is day 187 counted from zero and not a
    // Wednesday, but yday is 77 and wday is 3. A parse that recomputed them without cause would
    // therefore show up in same().
    GlTime t{};
    t.fraction = 777;
    t.sec = 7;
    t.min = 7;
    t.hour = 7;
    t.mday = 7;
    t.mon = 6;
    t.year = 77;
    t.wday = 3;
    t.yday = 77;
    t.isdst = 1;
    t.reserved64 = 0x1234;
    t.reserved32 = 99;
    return t;
}

// Compares raw bytes, so the reserved fields count too: a parse that cleared them would be caught
// although no directive names them.
bool same(const GlTime &a, const GlTime &b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

/* One parse: the characters read (-1 for null), the error and the record. */
struct Parsed {
    long used = -1;
    int32_t error = 0;
    GlTime t{};
};

// Today's date is passed in explicitly, so tests that guess a century give the same result
// whatever the real date is.
Parsed parse(GlLocale *loc, const std::string &input, const char *format, int32_t rule = 'R',
             GlTime start = marked(), GlCurrDate today = {6, 1, 2024})
{
    // Cleared first, because the locale object is shared between parses and an earlier error would
    // otherwise be reported for this one.
    loc->error_cell = 0;
    Parsed p;
    p.t = start;
    const char *end = gl_mbsptime_internal(loc, input.c_str(), format, &p.t, &today, rule);
    p.error = loc->error_cell;
    // A null end leaves used at -1 and must leave the record as it was given. Every failing case
    // that goes through this helper gets that check, so the tests themselves need only look at the
    // error number.
    if (end != nullptr)
        p.used = end - input.c_str();
    else
        EXPECT_TRUE(same(p.t, start)) << "record written on failure: " << input << " / " << format;
    return p;
}

/* A locale object whose time section has the calendar, the month-name
** lists and the formats given. */
gllc::Ctx time_fixture(const std::string &d_t_fmt, const std::string &d_fmt,
                       const std::string &t_fmt, const std::string &t_fmt_ampm,
                       const std::vector<std::string> &eras = {}, const std::string &era_d_fmt = "")
{
    gllc::Obj obj;
    // The section is read by position, so the order of these pieces matters. Lists or fields that
    // a test does not need are still written, as empty ones, to keep the later ones in place.
    obj.time = std::string("gregorian\n") + gllc::Obj::days(3) + gllc::Obj::days(0) +
               gllc::list(gllc::Obj::months(3)) + gllc::list(gllc::Obj::months(0)) +
               gllc::field(d_t_fmt) + gllc::field(d_fmt) + gllc::field(t_fmt) + gllc::field("AM") +
               gllc::field("PM") + gllc::field(t_fmt_ampm) + gllc::list(eras) +
               gllc::field(era_d_fmt) + gllc::field("") + gllc::field("") + gllc::list({});
    gllc::Loaded l = gllc::load_whole(obj.str());
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns one.
    EXPECT_EQ(l.read, 0);
    EXPECT_EQ(l.finish, 0);
    // The move is needed because ctx is a member of a local, and returning a member does not move
    // it implicitly.
    return std::move(l.ctx);
}

/* ---- directives read into the caller's record ---- */

TEST(Ptime, DirectivesFillTheRecord)
{
    GlLocale *en = en_us_utf8();
    Parsed p = parse(en, "2024-02-29", "%Y-%m-%d");
    ASSERT_EQ(p.used, 10);
    // Years count from 1900 and months from 0, so 2024 is 124 and February is 1. The day of the
    // year also counts from 0: 31 days of January plus 28 gives 59 for 29 February. The weekday
    // and day of year are not in the text; they are worked out from the date.
    EXPECT_EQ(p.t.year, 124);
    EXPECT_EQ(p.t.mon, 1);
    EXPECT_EQ(p.t.mday, 29);
    EXPECT_EQ(p.t.wday, 4);
    EXPECT_EQ(p.t.yday, 59);
    EXPECT_EQ(p.t.hour, 7); /* not in the text: the caller's */
    EXPECT_EQ(parse(en, "2023-02-29", "%Y-%m-%d").error, 27);

    p = parse(en, "05/03/24", "%d/%m/%y", 'R');
    ASSERT_EQ(p.used, 8);
    // Under rule R the two digits take the century of today's year. The helper's today is in 2024,
    // so 24 gives 2024, stored as 124.
    EXPECT_EQ(p.t.year, 124);
    EXPECT_EQ(p.t.mon, 2);
    EXPECT_EQ(p.t.mday, 5);
    /* Rule R with today's date set process-wide. */
    gl_set_current_time(1, 6, 1987);
    GlTime t = marked();
    ASSERT_NE(gl_mbsptime(en, "05/03/24", "%d/%m/%y", &t, 'R'), nullptr);
    // The same text with today in 1987 falls in the 1900s: 24 is read as 1924, which is stored as
    // 24.
    EXPECT_EQ(t.year, 24);
    gl_reset_time();

    struct Hour {
        const char *text;
        int hour;
    };
    // The edges of the 12-hour clock: 12 AM is hour 0 and 12 PM stays 12, while 1 PM adds twelve.
    // The marker is also accepted in lower case.
    for (Hour h : {Hour{"12 AM", 0}, Hour{"12 PM", 12}, Hour{"1 PM", 13}, Hour{"11 am", 11}}) {
        p = parse(en, h.text, "%I %p");
        EXPECT_EQ(p.used, static_cast<long>(strlen(h.text))) << h.text;
        EXPECT_EQ(p.t.hour, h.hour) << h.text;
    }
    p = parse(en, "23:59:60", "%H:%M:%S");
    ASSERT_EQ(p.used, 8);
    // Second 60 is accepted at 23:59 and stored as 59, so the record never holds 60. At 23:58 the
    // same second is a range error.
    EXPECT_EQ(p.t.sec, 59);
    EXPECT_EQ(parse(en, "23:58:60", "%H:%M:%S").error, 24);
    /* A leap second on the last day of a month with a full year. */
    EXPECT_EQ(parse(en, "2016-12-31 23:59:60", "%Y-%m-%d %T").t.sec, 59);
    // 30 December is not the last day of its month, so a known date rules the leap second out.
    // Without a date, as above, only the time of day is checked.
    EXPECT_EQ(parse(en, "2016-12-30 23:59:60", "%Y-%m-%d %T").error, 24);
    /* With a month name only, the name's month is measured. */
    EXPECT_EQ(parse(en, "30 Jun 2016 23:59:60", "%d %b %Y %T").t.sec, 59);

    EXPECT_EQ(parse(en, "Thu 29 Feb 2024", "%a %d %b %Y").used, 15);
    // A weekday that was read is compared with the one the date gives. 29 February 2024 is a
    // Thursday, so Fri fails with 38, the same error as an unreadable weekday name.
    EXPECT_EQ(parse(en, "Fri 29 Feb 2024", "%a %d %b %Y").error, 38);

    // One space in the format takes the whole run of spaces in the input, and a single digit is
    // enough for a two-digit field.
    p = parse(en, "5   3", "%d %m");
    EXPECT_EQ(p.used, 5);
    EXPECT_EQ(p.t.mday, 5);
    EXPECT_EQ(p.t.mon, 2);

    EXPECT_EQ(parse(en, "13", "%m").error, 30);
    EXPECT_EQ(parse(en, "00", "%m").error, 30);

    // With the i modifier the number of digits decides. Two digits are given a century, as in 24
    // to 2024, but three are taken as they stand: 202 is the year 202, stored as -1698.
    EXPECT_EQ(parse(en, "24", "%iY").t.year, 124);
    EXPECT_EQ(parse(en, "2024", "%iY").t.year, 124);
    EXPECT_EQ(parse(en, "202", "%iY").t.year, 202 - 1900);

    // The fraction is held in millionths and its digits are read from the left, so 5 is 500000 and
    // not 5. A seventh digit does not change the value. With a width, as in %F3, exactly that many
    // digits must be there: 12 is too short.
    EXPECT_EQ(parse(en, "5", "%F").t.fraction, 500000);
    EXPECT_EQ(parse(en, "1234567", "%F").t.fraction, 123456);
    EXPECT_EQ(parse(en, "12", "%F3").error, 33);
    EXPECT_EQ(parse(en, "123", "%F3").t.fraction, 123000);

    p = parse(en, "12:30 and more", "%H:%M");
    // Text left over after the format ends is not an error. The returned pointer shows where
    // reading stopped, and a caller that wants a full match must check it.
    EXPECT_EQ(p.used, 5);

    p = parse(en, "abc", "abc");
    EXPECT_EQ(p.used, 3);
    // A format of plain text alone succeeds and writes nothing, not even a recomputed weekday or
    // day of year.
    EXPECT_TRUE(same(p.t, marked()));

    /* No month in a Hebrew or Islamic parse: the conversion has nothing. */
    for (GlLocale *loc : {he_il_utf8(), ar_sa_utf8()}) {
        if (loc->time.calendar != 2 && loc->time.calendar != 3) continue;
        p = parse(loc, "5 5784", "%d %Y");
        EXPECT_EQ(p.used, -1);
    }
}

/* ---- malformed input ---- */

TEST(Ptime, MalformedInput)
{
    GlLocale *en = en_us_utf8();
    struct Case {
        const char *input;
        const char *format;
        int32_t error;
    };
    // For most numeric fields a value out of range and text that is no number give different
    // errors, the second ten higher: 61 seconds gives 24 and x gives 34. The input 4294967297 is 2
    // to the 32nd plus 1, which would pass as day 1 if the sum wrapped in 32 bits. Plain text that
    // does not match gives 46, so the 22 for %% shows that it is refused as a directive and not
    // compared as a character.
    const Case cases[] = {
        {"2024/01/01", "%Y-%m-%d", 46},
        {"Xyz", "%a", 38},
        {"Xyz", "%b", 48},
        {"XM", "%p", 46},
        {"61", "%S", 24},
        {"60", "%M", 25},
        {"24", "%H", 26},
        {"13", "%I", 26},
        {"00", "%I", 26},
        {"32", "%d", 27},
        {"0", "%u", 28},
        {"8", "%u", 28},
        {"367", "%j", 29},
        {"0", "%j", 29},
        {"4294967297", "%j", 29},
        {"99999999999999999999", "%j", 29},
        {"13", "%m", 30},
        {"100", "%C", 31},
        {"x", "%S", 34},
        {"x", "%M", 35},
        {"x", "%H", 36},
        {"x", "%I", 36},
        {"x", "%d", 37},
        {"x", "%u", 38},
        {"x", "%w", 38},
        {"x", "%m", 40},
        {"x", "%C", 41},
        {"x", "%y", 41},
        {"x", "%Y", 41},
        {"-5", "%d", 37},
        {"x", "%F", 33},
        {"5", "%iF", 47},
        {".x", "%iF", 33},
        {"1", "%F6", 22},
        {"1", "%F9", 22},
        {"x", "%q", 22},
        {"x", "%Eq", 22},
        {"x", "%Oq", 22},
        {"x", "%iq", 22},
        {"x", "%%", 22},
        {"7", "%w", 9},
        {"x", "%iY", 41},
        {"", "%d", 37},
        {"", "%a", 38},
        {"", "%p", 46},
        {"", "%F", 33},
        {"", "x", 46},
        {"12:", "%H:%M", 35},
        {"", "%n", 46},
    };
    for (const Case &c : cases) {
        Parsed p = parse(en, c.input, c.format);
        EXPECT_EQ(p.used, -1) << c.input << " / " << c.format;
        EXPECT_EQ(p.error, c.error) << c.input << " / " << c.format;
    }
    /* A null format. */
    GlTime t = marked();
    en->error_cell = 0;
    EXPECT_EQ(gl_mbsptime(en, "x", nullptr, &t, 'R'), nullptr);
    EXPECT_EQ(en->error_cell, 15);
    EXPECT_TRUE(same(t, marked()));
}

/* ---- eras and alternative digits ---- */

TEST(Ptime, ErasInJapanese)
{
    for (GlLocale *ja : {ja_jp_ujis(), ja_jp_sjis()}) {
        const char *cs = ja == ja_jp_ujis() ? "EUC-JP" : "CP932";
        // The formats are converted as well as the inputs, because their literal characters are
        // matched against text in the locale's own code set.
        auto j = [&](const std::string &utf8) { return in_code_set(cs, utf8); };
        Parsed p = parse(ja, j("平成31年04月30日"), j("%EC%Ey年%m月%d日").c_str());
        ASSERT_GT(p.used, 0);
        // 2019 belongs to two eras. This date is in year 31 of the era that began in 1989, so 1989
        // + 30 = 2019, and the next one is in year 1 of the era that began on 1 May 2019. Both
        // must give 119.
        EXPECT_EQ(p.t.year, 119);
        p = parse(ja, j("令和01年05月01日"), j("%EY%m月%d日").c_str());
        ASSERT_GT(p.used, 0);
        EXPECT_EQ(p.t.year, 119);
        /* No era name; no era format; an era year the era does not hold. */
        EXPECT_EQ(parse(ja, j("X01年"), j("%EC%Ey年").c_str()).error, 42);
        EXPECT_EQ(parse(ja, j("X01年"), j("%EY").c_str()).error, 42);
        // The era begins in 1868, so its year 99 would be 1966, long after the next era began in
        // 1912.
        EXPECT_EQ(parse(ja, j("明治99年01月01日"), j("%EC%Ey年%m月%d日").c_str()).error, 42);
        /* Alternative digits: day 11 is written ten-one; the longer digit
        ** wins over ten. */
        p = parse(ja, j("〇十一"), "%Od");
        ASSERT_GT(p.used, 0) << p.error;
        EXPECT_EQ(p.t.mday, 11);
        /* Long runs fail with the range error, never wrapping. */
        std::string run;
        for (int i = 0; i < 40; i++)
            run += j("九十九");
        EXPECT_EQ(parse(ja, run, "%Od").error, 27);
        EXPECT_EQ(parse(ja, run, "%OH").error, 26);
        EXPECT_EQ(parse(ja, j("x"), "%Od").error, 37);
        /* Unknown letters after modifiers that take effect here. */
        EXPECT_EQ(parse(ja, "x", "%Eq").error, 22);
        EXPECT_EQ(parse(ja, "x", "%Oq").error, 22);
        // The letter j is a directive by itself but does not take the O modifier, so the pair is
        // refused as a whole.
        EXPECT_EQ(parse(ja, "x", "%Oj").error, 22);
    }
}

TEST(Ptime, DayAndMonthWithoutYear)
{
    GlLocale *en = en_us_utf8();
    // Without a year the day is checked against the longest form of the month. 31 February and 31
    // April exist in no year and fail, while 29 February exists in leap years and must pass.
    EXPECT_EQ(parse(en, "02/31", "%m/%d").error, 27);
    EXPECT_EQ(parse(en, "04/31", "%m/%d").error, 27);
    Parsed p = parse(en, "02/29", "%m/%d");
    ASSERT_EQ(p.used, 5);
    EXPECT_EQ(p.t.mday, 29);
    EXPECT_EQ(p.t.year, marked().year); /* no year: the caller's stays */
}

TEST(Ptime, SubFormatsNestAtMostEightDeep)
{
    // The date format is %x itself and the 12-hour format is %r itself, so each expands without
    // end until the depth limit stops it with error 22. The time format is an ordinary one and
    // shows that a single level of expansion still works in the same locale.
    gllc::Ctx loop = time_fixture("%x %X", "%x", "%H:%M", "%r");
    EXPECT_EQ(parse(loop.get(), "1", "%x").error, 22);
    EXPECT_EQ(parse(loop.get(), "1", "%r").error, 22);
    Parsed p = parse(loop.get(), "14:07", "%X");
    EXPECT_EQ(p.used, 5);
    EXPECT_EQ(p.t.hour, 14);
}

/* ---- round trips ---- */

struct Loc {
    const char *name;
    GlLocale *(*get)();
};

/* What a format carries, from its directive letters (locale formats
** expanded). */
struct Carried {
    // hour12 and ampm are kept apart because neither alone gives back the hour; round_trip
    // compares it only when both are present or a 24-hour field is.
    bool year = false, month = false, day = false, hour = false, hour12 = false, ampm = false,
         min = false, sec = false, fraction = false, month_name = false, yday = false;
};

void carried(GlLocale *loc, const char *format, Carried *c, int depth = 0)
{
    // Stops a locale format that refers to itself from recursing for ever.
    if (depth > 8) return;
    for (const char *f = format; *f != 0; f++) {
        if (*f != '%') continue;
        f++;
        // Skips flags, width and precision, so that *f ends up on the modifier or the directive
        // letter.
        while (*f == '-' || *f == '0' || *f == '.' || (*f >= '1' && *f <= '9'))
            f++;
        char mod = 0;
        if (*f == 'E' || *f == 'O' || *f == 'i') mod = *f++;
        // In a locale without eras the E modifier is dropped, so %Ex is expanded from the plain
        // date format and %Ey counts as a plain %y.
        if (mod == 'E' && !gl_time_has_eras(loc)) mod = 0;
        switch (*f) {
        case 'Y':
            c->year = true;
            break;
        case 'y':
            // A plain %y loses the century, which the parser can only guess from today's date, so
            // the year is not compared for it.
            if (mod == 'E' || mod == 'i') c->year = true;
            break;
        case 'm':
            c->month = true;
            break;
        case 'b':
        case 'B':
        case 'h':
            c->month = c->month_name = true;
            break;
        case 'd':
        case 'e':
            c->day = true;
            break;
        case 'H':
            c->hour = true;
            break;
        case 'I':
            c->hour12 = true;
            break;
        case 'p':
            c->ampm = true;
            break;
        case 'M':
            c->min = true;
            break;
        case 'S':
            c->sec = true;
            break;
        case 'F':
            c->fraction = true;
            break;
        case 'j':
            c->yday = true;
            break;
        case 'T':
            c->hour = c->min = c->sec = true;
            break;
        case 'R':
            c->hour = c->min = true;
            break;
        case 'D':
            c->month = c->day = true;
            break;
        case 'c':
            // The composite directives carry whatever the locale's own format holds, so that
            // format is fetched and walked in turn. With E in effect the era format is used
            // instead.
            carried(loc, gl_get_ltime_fmts(loc, mod == 'E' ? 68 : 0), c, depth + 1);
            break;
        case 'x':
            carried(loc, gl_get_ltime_fmts(loc, mod == 'E' ? 67 : 61), c, depth + 1);
            break;
        case 'X':
            carried(loc, gl_get_ltime_fmts(loc, mod == 'E' ? 69 : 62), c, depth + 1);
            break;
        case 'r':
            carried(loc, gl_get_ltime_fmts(loc, 63), c, depth + 1);
            break;
        // The format ended right after a percent sign or modifier. Returning here keeps the loop's
        // increment from stepping past the terminator.
        case 0:
            return;
        default:
            break;
        }
    }
}

/* Formats t and parses it back; failures are reported with the context. */
void round_trip(GlLocale *loc, const char *lname, const char *format, const GlTime &t,
                const GlCurrDate &today, int32_t rule = 'R')
{
    char text[512];
    loc->error_cell = 0;
    int32_t n = gl_mbsftime(loc, text, sizeof text, format, &t);
    if (n <= 0) return; /* nothing to read back (an era-less date, say) */
    Carried c;
    carried(loc, format, &c);
    // Starts from a date and time away from the sample years, so that a field the parser failed to
    // write is unlikely to match by chance.
    GlTime start = moment(1999, 7, 15, 3, 4, 5, 6);
    loc->error_cell = 0;
    GlTime got = start;
    const char *end = gl_mbsptime_internal(loc, text, format, &got, &today, rule);
    if (loc->time.calendar == 2 && c.month_name) {
        /* Adar begins the names of Adar I and Adar II, and a name tree
        ** takes the shortest name: a leap year's two Adars do not read
        ** back. */
        GlCalTime g{}, local{};
        gl_time_to_engine(&t, t.mon, &g);
        // The date is converted to the Hebrew calendar to learn which month name was written; the
        // Gregorian month in t does not tell.
        if (gl_cal_gregorian_to_local(loc, &g, &local) == 0 &&
            (local.name_mon == 12 || local.name_mon == 13)) {
            // The failure is asserted and not merely skipped, so a change that lets either Adar be
            // read back will fail here and this branch must then be revised.
            EXPECT_EQ(end, nullptr) << lname << " " << format << " " << text;
            return;
        }
    }
    if (loc->time.calendar != 1 && !c.month) {
        /* The conversion from the locale's calendar needs a month. */
        EXPECT_EQ(end, nullptr) << lname << " " << format;
        return;
    }
    // ASSERT leaves only this function, so the caller's loops go on with the other dates and
    // formats.
    ASSERT_NE(end, nullptr) << lname << " '" << format << "' on '" << text << "' error "
                            << loc->error_cell;
    // The parser must stop exactly where the formatter did; otherwise a format could pass with
    // part of its text unread.
    EXPECT_EQ(end, text + n) << lname << " " << format << " " << text;
    const bool gregorian = loc->time.calendar == 1;
    const std::string at = std::string(lname) + " '" + format + "' '" + text + "'";
    if (c.year) { EXPECT_EQ(got.year, t.year) << at; }
    if (c.month) { EXPECT_EQ(got.mon, t.mon) << at; }
    if (c.day) { EXPECT_EQ(got.mday, t.mday) << at; }
    if (c.hour || (c.hour12 && c.ampm)) { EXPECT_EQ(got.hour, t.hour) << at; }
    if (c.min) { EXPECT_EQ(got.min, t.min) << at; }
    if (c.sec) { EXPECT_EQ(got.sec, t.sec) << at; }
    if (c.yday) { EXPECT_EQ(got.yday, t.yday) << at; }
    if (c.fraction) { EXPECT_EQ(got.fraction, t.fraction) << at; }
    // These two are not in most of the formats. They are compared only when year, month and day
    // were all read, since the parser can work them out only from a full date.
    if (c.year && c.month && c.day && gregorian) {
        EXPECT_EQ(got.wday, t.wday) << at;
        EXPECT_EQ(got.yday, t.yday) << at;
    }
}

TEST(Ptime, RoundTripsThroughTheFormatter)
{
    const Loc locales[] = {{"en_us.utf8", en_us_utf8},   {"en_us.8859-1", en_us_8859},
                           {"en_us.cp1252", en_us_cp1252}, {"ja_jp.ujis", ja_jp_ujis},
                           {"ja_jp.sjis", ja_jp_sjis},   {"th_th.thai620", th_th_thai620},
                           {"he_il.utf8", he_il_utf8},     {"ar_sa.utf8", ar_sa_utf8}};
    const char *ours[] = {"%Y-%m-%d %H:%M:%S",
                          "%A %d %B %Y",
                          "%a %b %e %H:%M:%S %Y",
                          "%I:%M %p",
                          "%iY-%m-%d %H:%M:%S%iF",
                          "%d/%m/%y",
                          "%u %w %Y-%m-%d",
                          "%x",
                          "%X",
                          "%c",
                          "%r",
                          "%Ex",
                          "%EX",
                          "%Ec",
                          "%j %Y"};
    // Midnight, the last minute before noon, noon and the last minute of the day: the points where
    // the 12-hour clock and its marker change.
    const int times[][2] = {{0, 0}, {11, 59}, {12, 0}, {23, 59}};
    const int years[] = {2024, 2023};
    for (const Loc &l : locales) {
        GlLocale *loc = l.get();
        for (int y : years) {
            for (int yd = 0; yd < 366; yd++) {
                GlCalTime g{};
                int m = 0, d = yd + 1;
                static const int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
                // Turns the day of the year into month and day by taking off whole months. For yd
                // 59, d starts at 60; less January it is 29, which is 29 February in 2024 but goes
                // on to 1 March in 2023.
                while (m < 12 && d > len[m] + (m == 1 && gl_is_leap_year(y)))
                    d -= len[m] + (m == 1 && gl_is_leap_year(y)), m++;
                // Reached for the 366th day of a common year, which does not exist.
                if (m == 12) break;
                (void)g;
                for (const auto &hm : times) {
                    // moment takes months from 1, so the zero-based m is raised by one. The
                    // seconds change with the day: 7 shares no factor with 60, so any 60 days in a
                    // row use every value from 0 to 59.
                    GlTime t = moment(y, m + 1, d, hm[0], hm[1], (yd * 7) % 60, 250000);
                    // Today is put in the year under test, so a locale format with a two-digit
                    // year gets the right century.
                    GlCurrDate today{6, 1, static_cast<int16_t>(y)};
                    for (const char *f : ours)
                        round_trip(loc, l.name, f, t, today);
                }
            }
        }
    }
}

TEST(Ptime, RoundTripsOfErasAndAlternativeDigits)
{
    for (GlLocale *ja : {ja_jp_ujis(), ja_jp_sjis()}) {
        /* Around the era starts and over a whole year. */
        const int starts[][3] = {
            {1868, 9, 8}, {1912, 7, 30}, {1926, 12, 25}, {1989, 1, 8}, {2019, 5, 1}};
        for (const auto &s : starts) {
            for (int k = -2; k < 3; k++) {
                // The days around a start are made by plain addition, so those that fall outside
                // the month are dropped: 32 July, and the two days before 1 May.
                if (s[2] + k < 1 || s[2] + k > 31) continue;
                GlTime t = moment(s[0], s[1], s[2] + k, 12, 0);
                for (const char *f : {"%EC%Ey/%m/%d", "%EY%m/%d", "%Ec", "%Ex", "%Od/%Om/%OH %Y"})
                    round_trip(ja, "ja_jp", f, t, GlCurrDate{6, 1, 2024});
            }
        }
        for (int yd = 0; yd < 365; yd += 1) {
            // Not a true walk through the year: the day cycles through 1 to 28, which every month
            // has, the hour through 0 to 23, and the month goes up every 31 steps. Together they
            // cover the alternative digits for each field.
            GlTime t = moment(2023, 1, 1 + yd % 28, yd % 24, 0);
            t.mon = yd / 31 % 12;
            // moment built the record for January, so after the month is replaced the weekday and
            // day of year must be worked out again to agree with it.
            t.wday = gl_greg_weekday(t.mday, t.mon, 2023);
            t.yday = gl_greg_yday(t.mday, t.mon, 2023);
            round_trip(ja, "ja_jp", "%Od/%Om/%OH %Y", t, GlCurrDate{6, 1, 2024});
        }
    }
    GlLocale *th = th_th_thai620();
    for (int yd = 0; yd < 365; yd++) {
        GlTime t = moment(2023, 1, 1 + yd % 28, yd % 24, 0);
        t.mon = yd / 31 % 12;
        t.wday = gl_greg_weekday(t.mday, t.mon, 2023);
        t.yday = gl_greg_yday(t.mday, t.mon, 2023);
        round_trip(th, "th_th", "%Od/%Om/%OH %Y", t, GlCurrDate{6, 1, 2024});
    }
}

TEST(Ptime, HebrewAndIslamicRoundTrips)
{
    /* Hebrew leap (5784) and common (5783) years; Islamic years. */
    for (GlLocale *loc : {he_il_utf8(), ar_sa_utf8()}) {
        for (int y : {2023, 2024}) {
            for (int yd = 0; yd < 365; yd += 3) {
                int m = yd / 31 % 12, d = 1 + yd % 28;
                GlTime t = moment(y, m + 1, d, 12, 0);
                // Written once with the month's name and once with its number, since the two are
                // read in different ways: in a Hebrew leap year the names of both Adars fail,
                // while the numbers must read back.
                round_trip(loc, "calendar", "%d %B %Y %H:%M", t, GlCurrDate{6, 1, 2024});
                round_trip(loc, "calendar", "%d/%m/%Y", t, GlCurrDate{6, 1, 2024});
            }
        }
        /* The earliest dates each calendar converts, and the days after. */
        for (int k = 0; k < 40; k++) {
            // The Islamic dates start at 18 July 622 and run to the 31st, twice over; the others
            // start at 1 January of year 1. From k = 28 on, both move to 1 to 12 February of the
            // following year.
            GlTime t = loc->time.calendar == 3 ? moment(622, 7, 18 + k % 14, 12, 0)
                                               : moment(1, 1, 1 + k % 28, 12, 0);
            if (k >= 28) t = moment(loc->time.calendar == 3 ? 623 : 2, 2, 1 + k - 28, 12, 0);
            char text[128];
            // Checked here because round_trip returns silently when the formatter gives nothing,
            // which would hide a failure on exactly these earliest dates.
            ASSERT_GT(gl_mbsftime(loc, text, sizeof text, "%d/%m/%Y", &t), 0) << k;
            round_trip(loc, "calendar", "%d/%m/%Y", t, GlCurrDate{6, 1, 2024});
            round_trip(loc, "calendar", "%d %B %Y", t, GlCurrDate{6, 1, 2024});
        }
    }
}

} // namespace
