/*
** Date and time formatting: the directives against the host C library's
** strftime in en_US.UTF-8 over every day and hour of several years, the
** directives' widths, padding and fractions and every range error, the
** Hebrew and Islamic calendars, the Japanese eras and the Thai and Japanese digits through the engine,
** measures that bound what a year of moments writes in every shipped
** locale, and the guarded cases: a result cut by bytes, a locale format
** that leads back to itself, a calendar without conversion.
*/
#include <gtest/gtest.h>

#include <iconv.h>
#include <time.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_query.h"
#include "locale/core/tests/gl_lcobject_util.h"
#include "locale/core/tests/gl_test_util.h"
#include "locale/format/gl_calendar.h"
#include "locale/format/gl_ftime.h"
#include "locale/format/gl_timeinfo.h"
#include "locale/format/tests/gl_fmt_test_util.h"

namespace
{

using glfmt::Out;

using glfmt::en_us_utf8;
using glfmt::en_us_8859;
using glfmt::en_us_cp1252;
using glfmt::ja_jp_ujis;
using glfmt::ja_jp_sjis;
using glfmt::th_th_thai620;
using glfmt::he_il_utf8;
using glfmt::ar_sa_utf8;

using glfmt::moment;

const char UNTOUCHED = '\x7f';

/* gl_mbsftime (or the interval form) into size bytes of a buffer filled
** with a mark: the text is what the buffer holds up to its terminator, or
** "<untouched>" when the call wrote nothing. */
Out mb(GlLocale *loc, int32_t size, const char *format, const GlTime &t, bool interval = false)
{
    std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 0) + 1, UNTOUCHED);
    loc->error_cell = 0;
    Out o;
    o.result = interval ? gl_mbsfinterval(loc, buf.data(), size, format, &t)
                        : gl_mbsftime(loc, buf.data(), size, format, &t);
    o.error = loc->error_cell;
    EXPECT_EQ(buf.back(), UNTOUCHED) << "written past the size, " << format;
    if (buf[0] == UNTOUCHED)
        o.text = "<untouched>";
    else
        o.text.assign(buf.data(), strnlen(buf.data(), buf.size()));
    return o;
}

Out mb(GlLocale *loc, const char *format, const GlTime &t)
{
    return mb(loc, 256, format, t);
}

Out ok(const std::string &text)
{
    return Out{static_cast<int32_t>(text.size()), text, 0};
}

Out err(int32_t error)
{
    return Out{0, "<untouched>", error};
}

using glfmt::in_code_set;

std::string euc(const std::string &utf8)
{
    return in_code_set("EUC-JP", utf8);
}
std::string tis(const std::string &utf8)
{
    return in_code_set("TIS-620", utf8);
}

/* ---- directives, widths, padding, the fraction ---- */

TEST(Ftime, DirectiveForms)
{
    GlLocale *loc = en_us_utf8();
    EXPECT_EQ(mb(loc, "%Y-%m-%d %H:%M:%S", moment(2024, 3, 5, 14, 7, 9)),
              ok("2024-03-05 14:07:09"));
    const GlTime t = moment(2024, 3, 5, 9, 5, 3);
    EXPECT_EQ(mb(loc, "%T", t), ok("9:5:3"));
    EXPECT_EQ(mb(loc, "%R", t), ok("9:5"));
    EXPECT_EQ(mb(loc, "%.2T", t), ok("09:05:03"));
    EXPECT_EQ(mb(loc, "%H:%M:%S", t), ok("09:05:03"));
    EXPECT_EQ(mb(loc, "%I", moment(2024, 3, 5, 0)), ok("12"));
    EXPECT_EQ(mb(loc, "%I", moment(2024, 3, 5, 12)), ok("12"));
    EXPECT_EQ(mb(loc, "%I", moment(2024, 3, 5, 13)), ok("01"));
    EXPECT_EQ(mb(loc, "%p", moment(2024, 3, 5, 11)), ok("AM"));
    EXPECT_EQ(mb(loc, "%p", moment(2024, 3, 5, 12)), ok("PM"));
    EXPECT_EQ(mb(loc, "%e", moment(2024, 3, 5)), ok(" 5"));
    EXPECT_EQ(mb(loc, "%.2e", moment(2024, 3, 5)), ok("05"));
    EXPECT_EQ(mb(loc, "%e", moment(2024, 3, 15)), ok("15"));
    EXPECT_EQ(mb(loc, "%4e|%-4e|%04e", moment(2024, 3, 5)), ok("   5| 5  | 005"));

    /* Weekday 0: one digit each (the parser reads %u and %w as one digit). */
    GlTime sunday = moment(2024, 3, 3);
    ASSERT_EQ(sunday.wday, 0);
    EXPECT_EQ(mb(loc, "%u %w", sunday), ok("7 0"));
    EXPECT_EQ(mb(loc, "%u %w", moment(2024, 3, 6)), ok("3 3"));
    EXPECT_EQ(mb(loc, "%.2u %3w", sunday), ok("07   0"));

    /* The fraction. */
    GlTime f = t;
    f.fraction = 123456;
    EXPECT_EQ(mb(loc, "%F", f), ok("123456"));
    EXPECT_EQ(mb(loc, "%F3", f), ok("123"));
    EXPECT_EQ(mb(loc, "%iF", f), ok(".12"));
    EXPECT_EQ(mb(loc, "%iF4", f), ok(".1234"));
    EXPECT_EQ(mb(loc, "%.8F|%.0F|%.0iF", f), ok("12345600||."));
    EXPECT_EQ(mb(loc, "%8iF|%-8F3|%08F2", f), ok("     .12|123     |00000012"));
    EXPECT_EQ(mb(loc, "%F0x", f), ok("x"));
    f.fraction = 5000;
    EXPECT_EQ(mb(loc, "%F3", f), ok("005"));
    EXPECT_EQ(mb(loc, "%F9", f), err(22));
    EXPECT_EQ(mb(loc, "%iF6", f), err(22));

    /* Empty formats. */
    std::vector<gl_wchar_t> w(8, 0x7f7f);
    const gl_wchar_t empty[] = {0};
    loc->error_cell = 0;
    EXPECT_EQ(gl_wcsftime(loc, w.data(), 8, empty, &t), 0);
    EXPECT_EQ(w[0], 0u);
    EXPECT_EQ(w[1], 0x7f7fu);
    EXPECT_EQ(loc->error_cell, 0);
    EXPECT_EQ(mb(loc, "", t), err(0));

    /* Sizes 5 and 7 for six characters. */
    EXPECT_EQ(mb(loc, 5, "abcdef", t), err(14));
    EXPECT_EQ(mb(loc, 7, "abcdef", t), ok("abcdef"));
    const gl_wchar_t abcdef[] = {'a', 'b', 'c', 'd', 'e', 'f', 0};
    EXPECT_EQ(gl_wcsftime(loc, w.data(), 5, abcdef, &t), 0);
    EXPECT_EQ(loc->error_cell, 14);
    EXPECT_EQ(gl_wcsftime(loc, w.data(), 7, abcdef, &t), 6);
    EXPECT_EQ(w[6], 0u);

    /* Month 12 of 12, year field 8100. */
    GlTime m12 = t;
    m12.mon = 12;
    for (const char *fmt : {"%m", "%b", "%h", "%B", "%D"})
        EXPECT_EQ(mb(loc, fmt, m12), err(30)) << fmt;
    GlTime y8100 = t;
    y8100.year = 8100;
    for (const char *fmt : {"%Y", "%C", "%D", "%g", "%iY"})
        EXPECT_EQ(mb(loc, fmt, y8100), err(31)) << fmt;
    EXPECT_EQ(mb(loc, "%y|%iy", y8100), ok("00|00"));

    /* The interval form takes day 0 and below; the ordinary one does not. */
    GlTime d0 = t;
    d0.mday = 0;
    EXPECT_EQ(mb(loc, 256, "%d", d0, true), ok("00"));
    EXPECT_EQ(mb(loc, "%d", d0), err(27));
    d0.mday = -5;
    EXPECT_EQ(mb(loc, 256, "%d|%4d", d0, true), ok("-05| -05"));
    d0.mday = 100;
    EXPECT_EQ(mb(loc, 256, "%d", d0, true), err(27));
    d0.mday = 99;
    EXPECT_EQ(mb(loc, 256, "%d", d0, true), ok("99"));
    EXPECT_EQ(mb(loc, 256, "%e", d0, true), ok("99"));

    /* Without eras E is skipped, without alternative digits O. */
    EXPECT_EQ(mb(loc, "%Ey|%EY|%Ex|%Od|%OH|%Oe|%EOd", t), ok("24|2024|03/05/2024|05|09| 5|05"));

    /* Kept: %C without a default precision, %g the century. */
    GlTime y905 = moment(905, 6, 1);
    EXPECT_EQ(mb(loc, "%C|%g|%.2C|%Y", y905), ok("9|9|09|0905"));
    EXPECT_EQ(mb(loc, "%C|%g", moment(2024, 6, 1)), ok("20|20"));

    /* A year before year 0 keeps its sign in %y. */
    GlTime before0 = t;
    before0.year = -1905;
    EXPECT_EQ(mb(loc, "%y|%iy", before0), ok("-05|-05"));
    EXPECT_EQ(mb(loc, "%Y", before0), err(31));
}

TEST(Ftime, RangeErrors)
{
    GlLocale *loc = en_us_utf8();
    struct Case {
        const char *format;
        int32_t GlTime::*field;
        int32_t value;
        int32_t error;
    };
    const Case cases[] = {
        {"%F", &GlTime::fraction, -1, 23}, {"%iF", &GlTime::fraction, 1000000, 23},
        {"%S", &GlTime::sec, 61, 24},      {"%T", &GlTime::sec, -1, 24},
        {"%M", &GlTime::min, 60, 25},      {"%R", &GlTime::min, -1, 25},
        {"%T", &GlTime::min, 60, 25},      {"%H", &GlTime::hour, 24, 26},
        {"%I", &GlTime::hour, -1, 26},     {"%p", &GlTime::hour, 24, 26},
        {"%R", &GlTime::hour, 24, 26},     {"%T", &GlTime::hour, 24, 26},
        {"%d", &GlTime::mday, 0, 27},      {"%e", &GlTime::mday, 100, 27},
        {"%D", &GlTime::mday, 0, 27},      {"%a", &GlTime::wday, 7, 28},
        {"%A", &GlTime::wday, -1, 28},     {"%u", &GlTime::wday, 7, 28},
        {"%w", &GlTime::wday, -1, 28},     {"%j", &GlTime::yday, 366, 29},
        {"%j", &GlTime::yday, -1, 29},     {"%m", &GlTime::mon, -1, 30},
        {"%B", &GlTime::mon, 12, 30},      {"%Y", &GlTime::year, -1901, 31},
        {"%C", &GlTime::year, 8100, 31},   {"%iY", &GlTime::year, -1901, 31},
        {"%D", &GlTime::year, 8100, 31},
    };
    for (const Case &c : cases) {
        GlTime t = moment(2024, 3, 5, 9, 5, 3, 1);
        t.*c.field = c.value;
        EXPECT_EQ(mb(loc, c.format, t), err(c.error)) << c.format << " " << c.value;
    }
    /* Limits that pass. */
    GlTime t = moment(2024, 12, 31, 23, 59, 60, 999999);
    EXPECT_EQ(mb(loc, "%S %j %F", t), ok("60 366 999999"));
    t.year = -1900;
    EXPECT_EQ(mb(loc, "%Y|%C", t), ok("0000|0"));
    t.year = 8099;
    EXPECT_EQ(mb(loc, "%Y|%C", t), ok("9999|99"));

    /* Malformed directives. */
    const GlTime ok_time = moment(2024, 3, 5);
    struct Bad {
        const char *format;
        int32_t error;
    };
    const Bad bad[] = {{"%k", 22},  {"%OOe", 22}, {"%EEy", 22}, {"%i", 22},  {"%iQ", 22},
                       {"%5", 22},  {"ab%", 22},  {"%5.", 22},  {"%E", 22},  {"%O", 22},
                       {"%Eq", 22}, {"%.*d", 45}, {"%*d", 45},  {"%1$d", 45}};
    for (const Bad &b : bad)
        EXPECT_EQ(mb(loc, b.format, ok_time), err(b.error)) << b.format;

    /* A null format: 0 from the front end; 15 from the engine. */
    EXPECT_EQ(gl_mbsftime(loc, nullptr, 10, "%d", &ok_time), 0);
    char buf[16];
    EXPECT_EQ(gl_mbsftime(loc, buf, 16, nullptr, &ok_time), 0);
    gl_wchar_t wbuf[16];
    loc->error_cell = 0;
    EXPECT_EQ(gl_wcsftime(loc, wbuf, 16, nullptr, &ok_time), 0);
    EXPECT_EQ(loc->error_cell, 15);
    EXPECT_EQ(gl_mbsftime(nullptr, buf, 16, "%d", &ok_time), 0);

    /* %Y that does not fit is 41; other fields 14. */
    EXPECT_EQ(mb(loc, 4, "%Y", ok_time), err(41));
    EXPECT_EQ(mb(loc, 2, "%m", ok_time), err(14));
    /* Large sizes and precisions. */
    /* A size at the limit: size + 1 does not wrap (only three bytes are
    ** written here). */
    loc->error_cell = 0;
    EXPECT_EQ(gl_mbsftime(loc, buf, INT32_MAX, "%d", &ok_time), 2);
    EXPECT_STREQ(buf, "05");
    EXPECT_EQ(mb(loc, "%.2000000000F", ok_time), err(14));
    EXPECT_EQ(mb(loc, "%2147483647d", ok_time), err(14));
    EXPECT_EQ(mb(loc, "%2147483648d", ok_time), err(45));
}

/* n times "%A %B|" and its text on 5 March 2024. */
void repeated_names(int n, std::string *format, std::string *expected)
{
    for (int i = 0; i < n; i++) {
        *format += "%A %B|";
        *expected += "Tuesday March|";
    }
}

TEST(Ftime, LongFormatsAndResultsUseTheHeap)
{
    GlLocale *loc = en_us_utf8();
    const GlTime t = moment(2024, 3, 5, 14, 7, 9);
    std::string format, expected;
    repeated_names(100, &format, &expected);
    EXPECT_EQ(mb(loc, 4096, format.c_str(), t), ok(expected));
    EXPECT_EQ(mb(loc, static_cast<int32_t>(expected.size()), format.c_str(), t), err(14));
    EXPECT_EQ(mb(loc, static_cast<int32_t>(expected.size()) + 1, format.c_str(), t), ok(expected));
    EXPECT_EQ(mb(loc, 4096, "%300A|", t), ok(std::string(293, ' ') + "Tuesday|"));
    /* A format that does not convert gives -1. */
    char buf[32];
    EXPECT_EQ(gl_mbsftime(loc, buf, 32, "%d \xff", &t), -1);
}

int32_t g_hooked_cell;
int32_t *hooked_errno(void *) { return &g_hooked_cell; }

/* With the error cell moved by the hook (as the client runtime moves it to
** errno), a result longer than the local buffer is still made on the heap. */
TEST(Ftime, LongResultsWithTheErrorCellHooked)
{
    GlLocale *loc = en_us_utf8();
    const GlTime t = moment(2024, 3, 5, 14, 7, 9);
    std::string format, expected;
    repeated_names(30, &format, &expected);
    gltest::HookGuard hooks;
    int32_t cell = 0;
    ASSERT_EQ(gl_setextfunc(&cell, GL_EXT_ERRNO, reinterpret_cast<gl_extfunc_t>(hooked_errno)), 0);
    std::vector<char> buf(1024);
    g_hooked_cell = 0;
    EXPECT_EQ(gl_mbsftime(loc, buf.data(), 1024, format.c_str(), &t), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::string(buf.data()), expected);
    EXPECT_EQ(g_hooked_cell, 0);
    EXPECT_EQ(gl_mbsftime(loc, buf.data(), static_cast<int32_t>(expected.size()), format.c_str(), &t), 0);
    EXPECT_EQ(g_hooked_cell, GL_E2BIG);
}

/* ---- against the host C library ---- */

/* The host's strftime of the moment in its locale. */
std::string host_strftime(locale_t host, const char *format, const GlTime &t)
{
    struct tm tm {
    };
    tm.tm_sec = t.sec;
    tm.tm_min = t.min;
    tm.tm_hour = t.hour;
    tm.tm_mday = t.mday;
    tm.tm_mon = t.mon;
    tm.tm_year = t.year;
    tm.tm_wday = t.wday;
    tm.tm_yday = t.yday;
    char buf[512];
    size_t n = strftime_l(buf, sizeof buf, format, &tm, host);
    return std::string(buf, n);
}

/* text justified in width columns (ASCII): right with pad, or left with
** blanks when left is set. */
std::string justify(const std::string &text, int width, bool left, char pad)
{
    if (static_cast<int>(text.size()) >= width) return text;
    std::string fill(static_cast<size_t>(width) - text.size(), left ? ' ' : pad);
    return left ? text + fill : fill + text;
}

/* Every hour of every day of seven years against the host's strftime,
** one test for each year so that they run side by side. */
class AgainstTheHostLibrary : public ::testing::TestWithParam<int>
{
};

TEST_P(AgainstTheHostLibrary, EveryHourOfTheYear)
{
    const int year = GetParam();
    glfmt::HostLocale host("en_US.UTF-8");
    ASSERT_TRUE(host.ok());
    const char *all = "%a|%A|%b|%h|%B|%C|%d|%D|%e|%H|%I|%j|%m|%M|%n|%p|%S|%t|%u|%w|%y|%Y|%%|%A, %B "
                      "%e %Y %I:%M:%S %p";
    /* Number directives with their default precision (-1: none), name
    ** directives (precision 0 here). */
    struct Dir {
        char letter;
        int precision;
        bool number;
    };
    const Dir dirs[] = {{'a', 0, false}, {'A', 0, false}, {'b', 0, false}, {'h', 0, false},
                        {'B', 0, false}, {'p', 0, false}, {'C', -1, true}, {'d', 2, true},
                        {'H', 2, true},  {'I', 2, true},  {'j', 3, true},  {'m', 2, true},
                        {'M', 2, true},  {'S', 2, true},  {'u', 1, true},  {'w', 1, true},
                        {'y', 2, true},  {'Y', 4, true}};
    struct Mod {
        const char *flag;
        int width, precision;
    };
    const Mod mods[] = {{"", 7, -1}, {"-", 7, -1}, {"0", 7, -1}, {"", 0, 3},
                        {"", 9, 5},  {"-", 9, 1},  {"0", 12, 4}};
    int64_t moments = 0;
    {
        const int days = gl_is_leap_year(year) ? 366 : 365;
        for (int yday = 0; yday < days; yday++) {
            /* The date of day yday. */
            int month = 1, mday = yday + 1;
            static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            while (mday > lengths[month - 1] + (month == 2 && days == 366 ? 1 : 0)) {
                mday -= lengths[month - 1] + (month == 2 && days == 366 ? 1 : 0);
                month++;
            }
            for (int hour = 0; hour < 24; hour++) {
                GlTime t =
                    moment(year, month, mday, hour, (yday * 7 + hour) % 60, (yday + hour * 3) % 61);
                ASSERT_EQ(t.yday, yday);
                const std::string want = host_strftime(host.get(), all, t);
                moments++;
                for (GlLocale *loc : {en_us_utf8(), en_us_8859()}) {
                    Out got = mb(loc, 512, all, t);
                    ASSERT_EQ(got, ok(want)) << year << "-" << month << "-" << mday << " " << hour;
                }
                /* Widths, precisions and flags on a sample of the moments:
                ** the host writes the plain field, the model adds them. */
                if (hour != yday % 24) continue;
                for (const Dir &d : dirs) {
                    for (const Mod &m : mods) {
                        std::string ours =
                            std::string("%") + m.flag +
                            (m.width > 0 ? std::to_string(m.width) : "") +
                            (m.precision >= 0 ? "." + std::to_string(m.precision) : "") + d.letter;
                        std::string plain;
                        if (d.number) {
                            /* The host's digits without padding, zero-filled
                            ** to the precision. */
                            int p = m.precision >= 0 ? m.precision : d.precision;
                            plain = host_strftime(host.get(),
                                                  (std::string("%-") + d.letter).c_str(), t);
                            if (static_cast<int>(plain.size()) < p)
                                plain.insert(0, static_cast<size_t>(p) - plain.size(), '0');
                        } else {
                            plain =
                                host_strftime(host.get(), (std::string("%") + d.letter).c_str(), t);
                            if (m.precision > 0 && static_cast<int>(plain.size()) > m.precision)
                                plain.resize(static_cast<size_t>(m.precision));
                        }
                        std::string want_field =
                            justify(plain, m.width, m.flag[0] == '-', m.flag[0] == '0' ? '0' : ' ');
                        ASSERT_EQ(mb(en_us_utf8(), 64, ours.c_str(), t), ok(want_field))
                            << ours << " " << year << "/" << yday;
                        ASSERT_EQ(mb(en_us_8859(), 64, ours.c_str(), t), ok(want_field)) << ours;
                    }
                }
            }
        }
    }
    EXPECT_EQ(moments, (gl_is_leap_year(year) ? 366 : 365) * 24);
}

INSTANTIATE_TEST_SUITE_P(Ftime, AgainstTheHostLibrary,
                         ::testing::Values(1000, 1900, 1999, 2000, 2023, 2024, 9999));

/* ---- calendars ---- */

TEST(Ftime, HebrewAndIslamicCalendars)
{
    GlLocale *he = he_il_utf8();
    ASSERT_EQ(he->time.calendar, 2);
    ASSERT_EQ(he->time.mon_count, 14);
    /* 1 Tishri 5784, a Saturday (the caller's weekday is not used). */
    GlTime rosh = moment(2023, 9, 16);
    rosh.wday = 2;
    EXPECT_EQ(mb(he, "%d %B %Y|%m|%w|%j|%A", rosh), ok("01 תשרי 5784|01|6|001|יום שבת"));
    EXPECT_EQ(mb(he, "%d %B %Y|%m|%b", moment(2024, 3, 24)), ok("14 אדר ב׳ 5784|07|אדר ב׳"));
    EXPECT_EQ(mb(he, "%d %B %Y|%m", moment(2024, 4, 9)), ok("01 ניסן 5784|08"));
    EXPECT_EQ(mb(he, "%x", moment(2024, 4, 9)), ok("01 בניסן 5784"));
    /* The last day of a leap year of 383 days is its day 383. */
    EXPECT_EQ(mb(he, "%d %B %Y|%j", moment(2024, 10, 2)), ok("29 אלול 5784|383"));
    EXPECT_EQ(mb(he, "%j", moment(2024, 10, 3)), ok("001"));

    GlLocale *ar = ar_sa_utf8();
    ASSERT_EQ(ar->time.calendar, 3);
    EXPECT_EQ(mb(ar, "%d %B %Y|%m|%w|%j", moment(2024, 3, 11)), ok("02 رمضان 1445|09|1|238"));
    EXPECT_EQ(mb(ar, "%x", moment(2024, 3, 10)), ok("01/09/1445"));

    /* Dates before a calendar's range: 31. */
    GlTime year0 = moment(1, 1, 1);
    year0.year = -1900;
    EXPECT_EQ(mb(he, "%d", year0), err(31));
    EXPECT_EQ(mb(he, "%d", moment(1, 1, 1)), ok("18"));
    EXPECT_EQ(mb(ar, "%d", moment(600, 1, 1)), err(31));
    EXPECT_EQ(mb(ar, "%d", moment(622, 7, 18)), ok("01"));
    /* Literal text alone needs the conversion too. */
    EXPECT_EQ(mb(ar, "x", moment(600, 1, 1)), err(31));
}

/* A locale object whose time section has the calendar, the month-name
** lists and the formats given. */
gllc::Ctx time_fixture(const std::string &calendar, const std::vector<std::string> &abmon,
                       const std::vector<std::string> &mon, const std::string &d_t_fmt,
                       const std::string &d_fmt, const std::string &t_fmt,
                       const std::string &t_fmt_ampm, const std::vector<std::string> &eras = {},
                       const std::string &era_d_fmt = "", const std::string &era_t_fmt = "",
                       const std::string &era_d_t_fmt = "")
{
    gllc::Obj obj;
    obj.time = calendar + "\n" + gllc::Obj::days(3) + gllc::Obj::days(0) + gllc::list(abmon) +
               gllc::list(mon) + gllc::field(d_t_fmt) + gllc::field(d_fmt) + gllc::field(t_fmt) +
               gllc::field("AM") + gllc::field("PM") + gllc::field(t_fmt_ampm) + gllc::list(eras) +
               gllc::field(era_d_fmt) + gllc::field(era_t_fmt) + gllc::field(era_d_t_fmt) +
               gllc::list({});
    gllc::Loaded l = gllc::load_whole(obj.str());
    EXPECT_EQ(l.read, 0);
    EXPECT_EQ(l.finish, 0);
    return std::move(l.ctx);
}

TEST(Ftime, CalendarWithoutConversionAndShortNameLists)
{
    const std::vector<std::string> twelve = gllc::Obj::months(0);
    gllc::Ctx arabic = time_fixture("arabic", gllc::Obj::months(3), twelve, "%c", "%x", "%X", "%r");
    ASSERT_EQ(arabic->time.calendar, 4);
    const GlTime t = moment(2024, 3, 11);
    EXPECT_EQ(mb(arabic.get(), "%d", t), err(50));
    EXPECT_EQ(mb(arabic.get(), "", t), err(50));
    /* A measure needs no date. */
    EXPECT_EQ(gl_mbsfmtexpand(arabic.get(), 1, "%d/%m/%Y"), 10);

    /* A null time category: calendar 0. */
    gllc::Ctx null = time_fixture("gregorian", gllc::Obj::months(3), twelve, "", "", "", "");
    gl_free_category(null.get(), GL_TIME);
    gl_make_null_category(null.get(), GL_TIME);
    ASSERT_EQ(null->time.calendar, 0);
    EXPECT_EQ(mb(null.get(), "%d", t), err(50));

    /* A Hebrew locale with 13 names: Adar II (name month 13) is outside. */
    std::vector<std::string> thirteen = twelve;
    thirteen.push_back("Adar I");
    std::vector<std::string> ab13 = gllc::Obj::months(3);
    ab13.push_back("AdI");
    gllc::Ctx hebrew13 = time_fixture("hebrew", ab13, thirteen, "%c", "%d %B %Y", "%X", "%r");
    ASSERT_EQ(hebrew13->time.mon_count, 13);
    EXPECT_EQ(mb(hebrew13.get(), "%B", moment(2024, 3, 24)), err(30));
    EXPECT_EQ(mb(hebrew13.get(), "%b", moment(2024, 3, 24)), err(30));
    EXPECT_EQ(mb(hebrew13.get(), "%d %m", moment(2024, 3, 24)), ok("14 07"));
    EXPECT_EQ(mb(hebrew13.get(), "%B", moment(2024, 3, 10)), ok("Adar I")); /* 30 Adar I */

    /* Abbreviated names fewer than full ones: a month past them is 30. */
    std::vector<std::string> ab11(ab13.begin(), ab13.begin() + 11);
    gllc::Ctx short_ab = time_fixture("gregorian", ab11, twelve, "", "", "", "");
    EXPECT_EQ(mb(short_ab.get(), "%B|%b", moment(2024, 11, 1)), ok("November|Nov"));
    EXPECT_EQ(mb(short_ab.get(), "%B", moment(2024, 12, 1)), ok("December"));
    EXPECT_EQ(mb(short_ab.get(), "%b", moment(2024, 12, 1)), err(30));
    /* Ten months: the largest month number written is 10, two digits. */
    std::vector<std::string> ten(twelve.begin(), twelve.begin() + 10),
        ab10(ab13.begin(), ab13.begin() + 10);
    gllc::Ctx ten_months = time_fixture("gregorian", ab10, ten, "", "", "", "");
    EXPECT_EQ(mb(ten_months.get(), "%.1m", moment(2024, 10, 1)), ok("10"));
    EXPECT_EQ(gl_mbsfmtexpand(ten_months.get(), 1, "%.1m"), 2);
    EXPECT_EQ(mb(ten_months.get(), "%m", moment(2024, 11, 1)), err(30));
    /* Empty locale formats write nothing and succeed. */
    EXPECT_EQ(mb(short_ab.get(), "<%c%x%X%r>", moment(2024, 12, 1)), ok("<>"));
}

TEST(Ftime, SubFormatsNestAtMostEightDeep)
{
    const GlTime t = moment(2024, 3, 5, 14, 7, 9);
    gllc::Ctx loop = time_fixture("gregorian", gllc::Obj::months(3), gllc::Obj::months(0), "%x %X",
                                  "%x", "%H:%M", "%r");
    EXPECT_EQ(mb(loop.get(), "%x", t), err(22));
    EXPECT_EQ(mb(loop.get(), "%c", t), err(22));
    EXPECT_EQ(mb(loop.get(), "%X", t), ok("14:07"));
    EXPECT_EQ(mb(loop.get(), "%r", t), err(22));
    loop->error_cell = 0;
    int32_t n = gl_mbsfmtexpand(loop.get(), 1, "ab%x");
    EXPECT_EQ(loop->error_cell, 22);
    EXPECT_GE(n, 2);
    EXPECT_LT(n, 100);

    /* Eight levels pass: %c, then the seven other locale formats and an
    ** era's own format, each holding the next. */
    gllc::Ctx chain =
        time_fixture("gregorian", gllc::Obj::months(3), gllc::Obj::months(0), "[%x]", "(%X)",
                     "{%r}", "<%Ec>", {"+:1:1900/01/01:+*:E:e:y%Ey"}, "-%EX-", "=%EY=", "+%Ex+");
    EXPECT_EQ(mb(chain.get(), "%c", t), ok("[({<+-=y125=-+>})]"));
    EXPECT_EQ(mb(chain.get(), "%EC%Eg", t), ok("Ee"));

    /* A sub-format that writes nothing (an empty era name) succeeds. */
    gllc::Ctx unnamed = time_fixture("gregorian", gllc::Obj::months(3), gllc::Obj::months(0),
                                     "%x|%X", "%EC", "%Eg", "", {"+:1:1900/01/01:+*:::%Ey"});
    EXPECT_EQ(mb(unnamed.get(), "<%x>", t), ok("<>"));
    EXPECT_EQ(mb(unnamed.get(), "<%c>", t), ok("<|>"));
}

/* ---- eras and alternative digits through the engine ---- */

TEST(Ftime, JapaneseErasThroughTheEngine)
{
    for (GlLocale *ja : {ja_jp_ujis(), ja_jp_sjis()}) {
        const char *cs = ja == ja_jp_ujis() ? "EUC-JP" : "CP932";
        auto j = [&](const std::string &utf8) { return in_code_set(cs, utf8); };
        struct Case {
            int y, m, d;
            const char *format;
            std::string want; /* UTF-8; empty: fails with 9 */
        };
        const Case cases[] = {
            {1868, 9, 7, "%EC", ""},
            {1868, 9, 7, "%EY", ""},
            {1868, 9, 7, "%Ex", ""},
            {1868, 9, 7, "%Ey", ""},
            {1868, 9, 7, "%Ec", ""},
            {1868, 9, 8, "%EC|%Eg|%Ey|%EY", "明治|M|01|明治01年"},
            {1912, 7, 29, "%EC%Ey|%Ex", "明治44|明治44年07月29日"}, /* years turn on 8 September */
            {1912, 7, 30, "%EC%Ey|%Ex", "大正01|大正01年07月30日"},
            {1926, 12, 24, "%EY", "大正15年"},
            {1926, 12, 25, "%EY|%5Eg|%-5Eg|", "昭和01年|    S|S    |"},
            {1989, 1, 7, "%Ec", "昭和63年01月07日 00:00:00"},
            {1989, 1, 8, "%EX|%6EC|%-6EC|%06EC|%.2EC", "00:00:00|  平成|平成  |00平成|平"},
            {2019, 4, 30, "%EY|%3Ey|%-3Ey|%03Ey", "平成31年| 31|31 |031"},
            {2019, 5, 1, "%EY|%Oy|%EC%Oy", "令和01年|〇一|令和〇一"},
            {2024, 6, 1, "%Ey|%.4Ey|%EC|%Eg", "06|0006|令和|R"},
        };
        for (const Case &c : cases) {
            Out got = mb(ja, c.format, moment(c.y, c.m, c.d));
            if (c.want.empty())
                EXPECT_EQ(got, err(9)) << c.y << c.format;
            else
                EXPECT_EQ(got, ok(j(c.want))) << c.y << "-" << c.m << "-" << c.d << " " << c.format;
        }
        /* Alternative digits: 100 of them. */
        GlTime t = moment(2024, 1, 5, 7, 25, 9);
        t.yday = 98;
        EXPECT_EQ(mb(ja, "%Oj|%Oe|%Om|%OH|%OM", t), ok(j("〇〇九十九|五|〇一|〇七|〇二十五")));
        t.yday = 99;
        EXPECT_EQ(mb(ja, "%Oj", t), ok(j("〇一〇")));
    }
}

TEST(Ftime, ThaiDigitsAndLocalesWithoutEras)
{
    GlLocale *th = th_th_thai620();
    GlTime t = moment(1895, 1, 5, 7, 25, 9);
    t.yday = 98;
    /* Without eras %Ey is %y and %EC is %C. */
    EXPECT_EQ(mb(th, "%Oj|%Oe|%Om|%Oy|%Ey|%EC", t), ok(tis("๐๙๙| ๕|๐๑|๙๕|95|18")));
    EXPECT_EQ(mb(th, "%Ey|%y", moment(2024, 6, 1)), ok("24|24"));
    EXPECT_EQ(mb(th, "%5Oe|%-4Om|%04OH", t), ok(tis("     ๕|๐๑  |๐๐๐๗")));
}

/* ---- measuring ---- */

struct Shipped {
    const char *name;
    GlLocale *(*get)();
};

TEST(Ftime, MeasuresBoundAYearOfMoments)
{
    const Shipped locales[] = {
        {"en_us.utf8", en_us_utf8},           {"en_us.8859-1", en_us_8859}, {"en_us.cp1252", en_us_cp1252},
        {"en_in.utf8", glfmt::en_in_utf8}, {"ja_jp.ujis", ja_jp_ujis},   {"ja_jp.sjis", ja_jp_sjis},
        {"th_th.thai620", th_th_thai620},          {"he_il.utf8", he_il_utf8},     {"ar_sa.utf8", ar_sa_utf8}};
    const char *extra[] = {"%12A",
                           "%-20B",
                           "%12p",
                           "%EY",
                           "%c",
                           "%Ec",
                           "%Ex|%EX",
                           "%012a|%.3B|%-9b|%8h",
                           "%a %b %e %H:%M:%S %Y",
                           "%D %T %R %r %x %X",
                           "%Oj %Oe %OD %OT %Om %Oy",
                           "%20Oe|%12OT|%-9OR|%06OH|%.4OC",
                           "%j %u %w %y %C %g %I %iF %iY %iy %F3 %%%n%t",
                           "%4EC|%-7Eg|%5Ey"};
    for (const Shipped &s : locales) {
        GlLocale *loc = s.get();
        std::vector<std::string> formats(std::begin(extra), std::end(extra));
        for (int item : {0, 61, 62, 63, 67, 68, 69}) {
            const char *f = gl_nl_langinfo(loc, item);
            if (f != nullptr && f[0] != 0) formats.emplace_back(f);
        }
        for (const std::string &f : formats) {
            loc->error_cell = 0;
            const int32_t bytes = gl_mbsfmtexpand(loc, 1, f.c_str());
            ASSERT_EQ(loc->error_cell, 0) << s.name << " " << f;
            std::vector<gl_wchar_t> wf(f.size() + 1, 0);
            ASSERT_GE(loc->mbstowcs(loc, wf.data(), f.c_str(), static_cast<int32_t>(wf.size())), 0);
            const int32_t chars = gl_wcsfmtexpand(loc, 1, wf.data());
            ASSERT_GT(bytes, 0) << s.name << " " << f;
            int32_t most_bytes = 0, most_chars = 0;
            /* A year of days (2019 holds an era change), with every hour. */
            for (int yday = 0; yday < 365; yday++) {
                static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
                int day = yday + 1, month = 0;
                while (day > lengths[month])
                    day -= lengths[month++];
                GlTime t =
                    moment(2019, month + 1, day, yday % 24, yday % 60, yday % 61, yday * 2731);
                Out o = mb(loc, 1024, f.c_str(), t);
                ASSERT_EQ(o.error, 0) << s.name << " " << f << " " << yday;
                most_bytes = std::max(most_bytes, o.result);
                gl_wchar_t wout[1024];
                int32_t n = gl_wcsftime(loc, wout, 1024, wf.data(), &t);
                most_chars = std::max(most_chars, n);
            }
            EXPECT_GE(bytes, most_bytes) << s.name << " " << f;
            EXPECT_GE(chars, most_chars) << s.name << " " << f;
        }
    }
    EXPECT_EQ(gl_mbsfmtexpand(en_us_utf8(), 1, "%d/%m/%Y"), 10);
    EXPECT_EQ(gl_mbsfmtexpand(en_us_utf8(), 1, "%d/%m/%y"), 9); /* %y can carry a sign */
    /* Era years past two digits, and before an era's offset. */
    gllc::Ctx long_era =
        time_fixture("gregorian", gllc::Obj::months(3), gllc::Obj::months(0), "", "", "", "",
                     {"+:2443:1900/01/01:+*:BE:B:%EC %Ey", "-:5:1899/12/31:-*:BC:C:%Ey %EC"});
    const GlTime d2024 = moment(2024, 6, 1), d1890 = moment(1890, 6, 1);
    EXPECT_EQ(mb(long_era.get(), "%EY|%Ey", d2024), ok("BE 2567|2567"));
    EXPECT_EQ(mb(long_era.get(), "%EY|%Ey", d1890), ok("14 BC|14"));
    EXPECT_GE(gl_mbsfmtexpand(long_era.get(), 1, "%Ey"), 5); /* 10542 in the year 9999 */
    EXPECT_GE(gl_mbsfmtexpand(long_era.get(), 1, "%EY"), 7);
    /* A name with its padding: 17 bytes and 3 blanks. */
    EXPECT_EQ(mb(he_il_utf8(), "%12A", moment(2024, 3, 3)).result, 20);
    EXPECT_GE(gl_mbsfmtexpand(he_il_utf8(), 1, "%12A"), 20);
}

/* ---- the decisions ---- */

TEST(Ftime, ResultCutByBytesFailsWhole)
{
    const GlTime sunday = moment(2024, 3, 3);
    GlLocale *ja = ja_jp_ujis();
    const std::string name = euc("日曜日");
    ASSERT_EQ(name.size(), 6u);
    /* Three characters and the terminator fit in 5 characters, not bytes. */
    EXPECT_EQ(mb(ja, 5, "%A", sunday), err(14));
    EXPECT_EQ(mb(ja, 6, "%A", sunday), err(14));
    EXPECT_EQ(mb(ja, 7, "%A", sunday), ok(name));
    GlLocale *he = he_il_utf8();
    const std::string day = "יום ראשון";
    ASSERT_EQ(day.size(), 17u);
    EXPECT_EQ(mb(he, 12, "%A", sunday), err(14));
    EXPECT_EQ(mb(he, 17, "%A", sunday), err(14));
    EXPECT_EQ(mb(he, 18, "%A", sunday), ok(day));
    EXPECT_EQ(mb(he, 21, "%12A", sunday), ok("   " + day));
    EXPECT_EQ(mb(he, 20, "%12A", sunday), err(14));
}

TEST(Ftime, TimeRecordCopies)
{
    GlTime t = moment(2024, 3, 24, 1, 2, 3, 4);
    t.isdst = 1;
    t.reserved64 = INT64_C(0x1122334455667788);
    t.reserved32 = 99;
    GlCalTime w{};
    gl_time_to_engine(&t, 13, &w);
    EXPECT_EQ(w.mon, 2);
    EXPECT_EQ(w.name_mon, 13);
    EXPECT_EQ(w.reserved64, t.reserved64);
    GlTime back{};
    gl_time_from_engine(&w, &back);
    EXPECT_EQ(memcmp(&back, &t, sizeof t), 0);
    /* The caller's record is left as it was, in another calendar too. */
    GlTime before = t;
    mb(he_il_utf8(), "%d %B %Y", t);
    EXPECT_EQ(memcmp(&before, &t, sizeof t), 0);
}

} // namespace
