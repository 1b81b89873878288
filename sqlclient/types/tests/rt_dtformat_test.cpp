/*
** Formatted DATETIME and INTERVAL text: the dialect rewrite, the qualifier
** of a format and the cut to a qualifier as tables (built with the address
** sanitizer, so a buffer sized shorter than what it receives fails here);
** which format is in force; DATETIME values written and read back through
** several formats, Japanese era formats among them, and their numeric
** fields against the C library's strftime; the clock's date for missing
** leading fields, under DBTODAY; USE_DTENV; INTERVAL text both ways.
*/
#include "sqlclient/types/rt_dtformat.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <random>
#include <string>

#include "locale/core/gl_query.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_dtime_deps.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/tests/dtime_text.h"
#include "sqlclient/types/tests/types_child.h"

namespace {

using typestest::dt_text;
using typestest::iv_text;

std::string rewrite(const char *format, int32_t output, int32_t dot, int32_t *calendar = nullptr)
{
    char *out = nullptr;
    int32_t cal = -1;
    int32_t rc = rt_dtime_format_rewrite(format, output, &out, &cal, dot);
    if (rc != 0) return "rc " + std::to_string(rc);
    std::string r(out);
    free(out);
    if (calendar != nullptr) *calendar = cal;
    return r;
}

std::string cut(int32_t q, const char *format)
{
    char *out = rt_dtime_format_for_qual(q, format);
    if (out == nullptr) return "(null)";
    std::string r(out);
    free(out);
    return r;
}

std::string in_force()
{
    char *f = nullptr;
    int32_t rc = rt_dtime_format_in_force(&f);
    if (rc != 0) return "rc " + std::to_string(rc);
    std::string r(f);
    free(f);
    return r;
}

dtime_t make_dt(const char *text, int32_t q)
{
    dtime_t v;
    v.dt_qualifier = (int16_t)q;
    EXPECT_EQ(rt_datetime_from_text(text, &v.dt_value, q), 0) << text;
    return v;
}

intrvl_t make_iv(const char *text, int32_t q)
{
    intrvl_t v;
    v.dt_qualifier = (int16_t)q;
    EXPECT_EQ(rt_interval_from_text(text, &v.dt_value, q), 0) << text;
    return v;
}

std::string format_dt(const dtime_t &v, const char *format, int32_t length = 80)
{
    std::string buf((size_t)length + 1, 'Z');
    int32_t rc = dtime_to_formatted_text(&v, buf.data(), length, format);
    return rc == 0 ? std::string(buf.c_str()) : "rc " + std::to_string(rc);
}

std::string format_iv(const intrvl_t &v, const char *format, int32_t length = 64)
{
    std::string buf((size_t)length, 'Z');
    int32_t rc = intv_to_formatted_text(&v, buf.data(), length, format);
    return rc == 0 ? std::string(buf.c_str()) : "rc " + std::to_string(rc);
}

std::string parse_iv(const char *text, const char *format, int32_t q)
{
    intrvl_t v;
    v.dt_qualifier = (int16_t)q;
    int32_t rc = intv_from_formatted_text(text, format, &v);
    return rc == 0 ? iv_text(v.dt_value, q) : "rc " + std::to_string(rc);
}

const int32_t k_hour_minute = TU_QUAL(4, TU_HOUR, TU_MINUTE);
const int32_t k_day_hour = TU_QUAL(4, TU_DAY, TU_HOUR);
const int32_t k_year_minute = TU_QUAL(12, TU_YEAR, TU_MINUTE);

} // namespace

TEST(DtFormat, Rewrite)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        struct Row {
            const char *format;
            int32_t output, dot;
            const char *expect;
            int32_t calendar;
        } rows[] = {
            {"%Y-%m-%d %H:%M:%S", 1, 0, "%04Y-%02m-%02d %02H:%02M:%02S", 0},
            {"%Y-%m-%d %H:%M:%S", 0, 1, "%04Y-%02m-%02d %02H:%02M:%02S", 0},
            {"%I%R%T%y", 1, 0, "%02I%02R%02T%02y", 0},
            {"%H:%M:%S%F", 1, 1, "%02H:%02M:%02S%iF2", 0},
            {"%S%F3", 1, 0, "%02S%F3", 0},
            {"%S%.F", 1, 0, "%02S%.F2", 0},
            {"%.3S", 0, 0, "%3S", 0},
            {"%.3S", 1, 0, "%02.3S", 0},
            {"%5.3F", 1, 0, "%5.3F", 0},
            {"%5.3F", 0, 0, "%5F", 0},
            {"%-5d|%%|%A", 1, 0, "%-5d|%%|%A", 0},
            {"%Y-%m-%dc1", 1, 0, "%Eg%04.4Ey-%m-%d", 2},
            {"%Y-%m-%dC1", 0, 0, "%Eg%Ey-%m-%d", 2},
            {"%y/%m/%dj1", 1, 0, "%Eg%02.2Ey/%m/%d", 1},
            {"%Y.%m.%dJ2", 1, 0, "%EC%04.4Ey.%m.%d", 1},
            {"%y.%m.%dj2", 0, 0, "%EC%Ey.%m.%d", 1},
            {"%H%", 1, 0, "rc -1276", 0},
            {"%", 0, 0, "rc -1276", 0},
            {"%5", 1, 0, "rc -1276", 0},
            {"%5/", 1, 0, "rc -1275", 0},
            {"%-.2:", 1, 0, "rc -1275", 0},
        };
        for (const Row &r : rows) {
            int32_t cal = -1;
            EXPECT_EQ(rewrite(r.format, r.output, r.dot, &cal), r.expect) << r.format;
            if (strncmp(r.expect, "rc", 2) != 0) { EXPECT_EQ(cal, r.calendar) << r.format; }
        }
        char *out = nullptr;
        EXPECT_EQ(rt_dtime_format_rewrite(nullptr, 1, &out, nullptr, 0), -1272);
        EXPECT_EQ(rt_dtime_format_rewrite("%H", 1, nullptr, nullptr, 0), -1272);
        /* The new format's block is exactly as long as what was written. */
        ASSERT_EQ(rt_dtime_format_rewrite("%Y-%m-%d %H:%M:%S", 1, &out, nullptr, 0), 0);
        EXPECT_EQ(strlen(out), 29u);
        free(out);
    });
}

TEST(DtFormat, QualifierOfFormat)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        struct Row {
            const char *format;
            int32_t q;
        } rows[] = {
            {"%d/%m", TU_QUAL(4, TU_MONTH, TU_DAY)},
            {"%F3", TU_QUAL(3, TU_FRAC, TU_F3)},
            {"%F1", TU_QUAL(1, TU_FRAC, TU_F1)},
            {"%.4F", TU_QUAL(4, TU_FRAC, TU_F4)},
            {"%A", TU_QUAL(8, TU_YEAR, TU_DAY)},
            {"%F7", -1275},
            {"%F0", -1275},
            {"no fields %%", 0},
            {"", 0},
            {"%H:%M", k_hour_minute},
            {"%T", TU_QUAL(6, TU_HOUR, TU_SECOND)},
            {"%R %p", k_hour_minute},
            {"%c", TU_QUAL(16, TU_YEAR, TU_F2)},
            {"%Eg", TU_QUAL(16, TU_YEAR, TU_F2)},
            {"%iY-%m-%d %H:%M:%S%F3", TU_YEAR_TO_F3},
            {"%iY-%m-%d %H:%M:%S", TU_YEAR_TO_SECOND},
            {"%Oe %OH", k_day_hour},
            {"%Qq", 0},
        };
        for (const Row &r : rows) EXPECT_EQ(rt_format_qualifier(r.format), r.q) << r.format;
    });
}

TEST(DtFormat, ExpandAndCut)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        char buf[64];
        EXPECT_EQ(rt_dtime_format_expand("%5D %R %T", buf, sizeof buf), 26);
        EXPECT_STREQ(buf, "%5m/%5d/%5y %H:%M %H:%M:%S");
        /* A short buffer holds a cut copy; the length says what it needs. */
        char small[6];
        EXPECT_EQ(rt_dtime_format_expand("%T", small, sizeof small), 8);
        EXPECT_STREQ(small, "%H:%M");
        const char *dflt = "%iY-%m-%d %H:%M:%S";
        struct Row {
            int32_t q;
            const char *format;
            const char *expect;
        } rows[] = {
            {k_hour_minute, dflt, "%H:%M"},
            {TU_YEAR_TO_DAY, dflt, "%iY-%m-%d"},
            {k_day_hour, dflt, "%d %H"},
            {TU_YEAR_TO_SECOND, dflt, "%iY-%m-%d %H:%M:%S"},
            {TU_QUAL(4, TU_MINUTE, TU_SECOND), "%H:%M:%S", "%M:%S"},
            {TU_QUAL(4, TU_MINUTE, TU_SECOND), "%T", "%M:%S"},
            {TU_YEAR_TO_F3, "%iY-%m-%d %H:%M:%S%F", "%iY-%m-%d %H:%M:%S%F3"},
            {TU_YEAR_TO_F5, "%F", "%F3"},
            {TU_QUAL(2, TU_FRAC, TU_F2), "%S%iF5", "%iF2"},
            {TU_YEAR_TO_DAY, "%A %d %B %Y", "%A %d %B %Y"},
            {TU_QUAL(2, TU_HOUR, TU_HOUR), "%p%p%p%p%p%p%p%p", "%p%p%p%p%p%p%p%p"},
            {k_hour_minute, "%Ey %OH.%M %Qx", "%OH.%M"},
            /* O before a letter outside its list drops the directive. */
            {k_hour_minute, "%Ey %OH.%OM %Qx", "%OH."},
        };
        for (const Row &r : rows) EXPECT_EQ(cut(r.q, r.format), r.expect) << r.format << " q " << r.q;
    });
}

/* A locale without AM/PM texts: the cut of a run of "%p" still gets a
** block as long as what it writes (the sanitizer build checks it). */
TEST(DtFormat, CutOfAmPmRunWithoutTexts)
{
    for (const char *loc : {"en_us.utf8", "he_il.utf8", "ja_jp.ujis", "th_th.thai620"}) {
        typestest::in_child({{"CLIENT_LOCALE", loc}}, [] {
            ASSERT_EQ(rt_locale_ready(), 0);
            std::string run;
            for (int i = 0; i < 40; i++) run += "%p";
            EXPECT_EQ(cut(TU_QUAL(2, TU_HOUR, TU_HOUR), run.c_str()), run);
            EXPECT_EQ(cut(TU_QUAL(2, TU_HOUR, TU_HOUR), "%p%Q%p%"), "%p%p");
            EXPECT_EQ(cut(TU_YEAR_TO_F5, "%F"), "%F3");
            EXPECT_GE(rt_dtime_format_width(), 0);
        });
    }
}

TEST(DtFormat, FormatInForcePrecedence)
{
    /* Nothing set: the locale's date-and-time format as it is, or the default. */
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        const char *loc = gl_nl_langinfo(rt_thread_locale()->context, 0);
        EXPECT_EQ(in_force(), loc != nullptr && loc[0] != '\0' ? loc : "%iY-%m-%d %H:%M:%S");
    });
    typestest::in_child({{"GL_DATETIME", "%H:%M:%S%F3"}}, [] { EXPECT_EQ(in_force(), "%02H:%02M:%02S%F3"); });
    typestest::in_child({{"DBTIME", "%S%F3"}, {"GL_DATETIME", "%H"}},
                        [] { EXPECT_EQ(in_force(), "%02S%iF3"); });
    /* A caller's format is ahead of DBTIME; its fraction keeps the point only
    ** under QRV_DATETIME_DOT_IN_FRACTION. */
    typestest::in_child({{"DBTIME", "%S"}}, [] {
        char *f = strdup("%S%F3");
        ASSERT_EQ(rt_dtime_format_resolve(&f, 1, 1), 0);
        EXPECT_STREQ(f, "%02S%F3");
        free(f);
    });
    typestest::in_child({{"DBTIME", "%S"}, {"QRV_DATETIME_DOT_IN_FRACTION", "0"}}, [] {
        char *f = strdup("%S%F3");
        ASSERT_EQ(rt_dtime_format_resolve(&f, 1, 1), 0);
        EXPECT_STREQ(f, "%02S%iF3");
        free(f);
        dtime_t v = make_dt("2024-03-05 10:20:30.12345", TU_YEAR_TO_F5);
        EXPECT_EQ(format_dt(v, nullptr), "30");
        EXPECT_EQ(format_dt(v, "%H.%M"), "10.20");
    });
}

TEST(DtFormat, DefaultFormatLeavesFractionOut)
{
    typestest::in_child({{"GL_DATETIME", "%iY-%m-%d %H:%M:%S"}}, [] {
        dtime_t v = make_dt("2024-03-05 10:20:30.123", TU_YEAR_TO_F3);
        EXPECT_EQ(format_dt(v, nullptr), "2024-03-05 10:20:30");
        EXPECT_EQ(format_dt(v, "%H:%M"), "10:20");
        dtime_t n = v;
        dec_set_null(&n.dt_value);
        EXPECT_EQ(format_dt(n, nullptr), "");
        EXPECT_EQ(dtime_to_formatted_text(&v, nullptr, 10, nullptr), -1273);
        /* A buffer too short for the text is refused, never overrun. */
        EXPECT_EQ(format_dt(v, nullptr, 10), "rc -1273");
    });
}

TEST(DtFormat, RoundTripThroughFormats)
{
    for (const char *loc : {"en_us.8859-1", "ja_jp.ujis"}) {
        typestest::in_child({{"CLIENT_LOCALE", loc}}, [loc] {
            ASSERT_EQ(rt_locale_ready(), 0);
            std::vector<const char *> formats = {"%Y-%m-%d %H:%M:%S%F5", "%d.%m.%Y %H.%M.%S%F5",
                                                 "%Y%m%d%H%M%S%F5", "%m/%d/%Y %I:%M:%S%F5 %p",
                                                 "%A %d %B %Y %T%F5"};
            if (strcmp(loc, "ja_jp.ujis") == 0) {
                formats.push_back("%Y-%m-%d %H:%M:%S%F5c1");
                formats.push_back("%Y.%m.%d %H:%M:%S%F5j1");
            }
            std::mt19937 rng(41);
            for (int i = 0; i < 60; i++) {
                char text[40];
                int32_t year = strcmp(loc, "ja_jp.ujis") == 0 ? 1990 + (int32_t)(rng() % 40)
                                                              : 1000 + (int32_t)(rng() % 9000);
                snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%05u", year, (unsigned)(1 + rng() % 12),
                         (unsigned)(1 + rng() % 28), (unsigned)(rng() % 24), (unsigned)(rng() % 60),
                         (unsigned)(rng() % 60), (unsigned)(rng() % 100000));
                dtime_t v = make_dt(text, TU_YEAR_TO_F5);
                for (const char *f : formats) {
                    std::string out = format_dt(v, f);
                    ASSERT_NE(out.substr(0, 2), "rc") << f << " " << text << " " << out;
                    dtime_t back;
                    back.dt_qualifier = TU_YEAR_TO_F5;
                    ASSERT_EQ(dtime_from_formatted_text(out.c_str(), f, &back), 0) << f << " " << out;
                    EXPECT_EQ(dt_text(back.dt_value, TU_YEAR_TO_F5), text) << f << " " << out;
                }
            }
        });
    }
}

TEST(DtFormat, NumericFieldsMatchStrftime)
{
    typestest::in_child({}, [] {
        std::mt19937 rng(7);
        for (int i = 0; i < 200; i++) {
            struct tm tm {};
            tm.tm_year = 1000 + (int)(rng() % 9000) - 1900;
            tm.tm_mon = (int)(rng() % 12);
            tm.tm_mday = 1 + (int)(rng() % 28);
            tm.tm_hour = (int)(rng() % 24);
            tm.tm_min = (int)(rng() % 60);
            tm.tm_sec = (int)(rng() % 60);
            char want[64], text[40];
            strftime(want, sizeof want, "%Y %m %d %H %M %S|%y %I", &tm);
            snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
            dtime_t v = make_dt(text, TU_YEAR_TO_SECOND);
            EXPECT_EQ(format_dt(v, "%Y %m %d %H %M %S|%y %I"), want) << text;
        }
    });
}

TEST(DtFormat, MissingLeadingFieldsFromTheClock)
{
    typestest::in_child({{"DBTODAY", "2001-02-03 04:05:06"}}, [] {
        dtime_t v;
        v.dt_qualifier = (int16_t)k_year_minute;
        ASSERT_EQ(dtime_from_formatted_text("10:20", "%H:%M", &v), 0);
        EXPECT_EQ(dt_text(v.dt_value, k_year_minute), "2001-02-03 10:20");
        ASSERT_EQ(dtime_from_formatted_text_century("10:21 ", "%H:%M", &v, 'P'), 0);
        EXPECT_EQ(dt_text(v.dt_value, k_year_minute), "2001-02-03 10:21");
        /* Trailing fields the format lacks are zero. */
        ASSERT_EQ(dtime_from_formatted_text("2024/03", "%Y/%m", &v), 0);
        EXPECT_EQ(dt_text(v.dt_value, k_year_minute), "2024-03-01 00:00");
        struct Row {
            const char *text, *format;
            int32_t rc;
        } rows[] = {
            {"", "%H:%M", -1272},
            {"10:20", "", -1277},
            {"10:20x", "%H:%M", -1263},
            {"10-20", "%H:%M", -1277},
            {"10:20", "%F7", -1275},
            {"10:20", "%H:%", -1276},
        };
        for (const Row &r : rows) EXPECT_EQ(dtime_from_formatted_text(r.text, r.format, &v), r.rc) << r.text;
        EXPECT_EQ(dtime_from_formatted_text(nullptr, "%H", &v), -1272);
    });
}

TEST(DtFormat, TwoDigitYearsTakeTheCallersLetter)
{
    typestest::in_child({{"DBTODAY", "2050-06-15 00:00:00"}, {"DBCENTURY", "R"}}, [] {
        dtime_t v;
        v.dt_qualifier = TU_YEAR_TO_DAY;
        ASSERT_EQ(dtime_from_formatted_text_century("99-01-02", "%y-%m-%d", &v, 'P'), 0);
        EXPECT_EQ(dt_text(v.dt_value, TU_YEAR_TO_DAY), "1999-01-02");
        /* The letter was this call's only. */
        ASSERT_EQ(dtime_from_formatted_text("99-01-02", "%y-%m-%d", &v), 0);
        EXPECT_EQ(dt_text(v.dt_value, TU_YEAR_TO_DAY), "2099-01-02");
    });
}

TEST(DtFormat, UseDtenvTakesTheCutFormats)
{
    typestest::in_child({{"USE_DTENV", "1"}, {"DBTIME", "%d/%m/%Y %H.%M.%S"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        ASSERT_NE(rt_use_dtenv(), 0);
        dec_t d;
        ASSERT_EQ(rt_datetime_from_text("05/03/2024 10.20", &d, k_year_minute), 0);
        EXPECT_EQ(typestest::dt_text(d, k_year_minute).substr(0, 16), "2024-03-05 10:20");
        ASSERT_EQ(rt_datetime_from_text("10.20", &d, k_hour_minute), 0);
        EXPECT_EQ(rt_format_qualifier(rt_thread_locale()->format_cache[3][4]), k_hour_minute);
        EXPECT_STREQ(rt_thread_locale()->format_cache[3][4], "%02H.%02M");
        EXPECT_EQ(rt_dtime_format_width(), 19);
    });
}

TEST(DtFormat, RestoreEnginePair)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        dtime_t v;
        ASSERT_EQ(dtime_from_formatted_text_gl(&v, "2024-03-05 10:20", "%Y-%m-%d %H:%M"), 0);
        EXPECT_EQ(v.dt_qualifier, k_year_minute);
        EXPECT_EQ(dt_text(v.dt_value, k_year_minute), "2024-03-05 10:20");
        char buf[40];
        ASSERT_EQ(dtime_to_formatted_text_gl(buf, sizeof buf, &v, "%j %a %d.%m.%Y"), 0);
        EXPECT_STREQ(buf, "065 Tue 05.03.2024");
        EXPECT_EQ(dtime_from_formatted_text_gl(&v, "x", "%Y"), -1);
    });
}

TEST(IntvFormat, PartRows)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        const int32_t day3_second = TU_QUAL(9, TU_DAY, TU_SECOND);
        const int32_t year3_month = TU_QUAL(5, TU_YEAR, TU_MONTH);
        const int32_t day3_hour = TU_QUAL(5, TU_DAY, TU_HOUR);
        intrvl_t v = make_iv("5 03:04:05", day3_second);
        EXPECT_EQ(format_iv(v, "%d %H:%M:%S"), "05 03:04:05");
        EXPECT_EQ(format_iv(v, "%d days"), "05 days");
        EXPECT_EQ(format_iv(v, "%d %H:%M:%S", 8), "rc -1273");
        EXPECT_EQ(format_iv(v, "%d %H:%M:%S", 11), "rc -1273");
        EXPECT_EQ(format_iv(v, "%d %H:%M:%S", 12), "05 03:04:05");
        EXPECT_EQ(format_iv(v, "%p %d"), "rc -1276");
        EXPECT_EQ(format_iv(v, "%d%q"), "rc -1276");
        EXPECT_EQ(format_iv(v, "%d%/"), "rc -1275");
        EXPECT_EQ(format_iv(v, "%5d|%-4H|%.3M|%I"), "   05|03  |004|03");
        EXPECT_EQ(format_iv(v, "no fields"), "no fields");
        EXPECT_EQ(format_iv(make_iv("-0 03", day3_hour), "%d %H"), "-00 03");
        EXPECT_EQ(format_iv(make_iv("15 13", day3_hour), "%d %I"), "15 01");
        {
            /* After an F the value has no fraction for, its digit stays as text. */
            char buf[32];
            ASSERT_EQ(intv_print_with_format("   5 03", "%d %H %F3x", buf, sizeof buf, TU_DAY, TU_HOUR,
                                             rt_thread_state()),
                      0);
            EXPECT_STREQ(buf, "05 03 3x");
        }
        const int32_t minute_second = TU_QUAL(5, TU_MINUTE, TU_SECOND);
        struct Row {
            const char *text, *format;
            int32_t q;
            const char *expect;
        } rows[] = {
            {"123-05", "%Y-%m", year3_month, " 123-05"},
            {"-5 03", "%d %H", day3_hour, "  -5 03"},
            {"5 3x", "%d %H", day3_hour, "rc -1277"},
            {"5 3", "%d %B", day3_hour, "rc -1276"},
            {"5 3", "%d %I", day3_hour, "rc -1276"},
            {"5 3", "%d %y", day3_hour, "rc -1276"},
            {"5 3", "%d %/", day3_hour, "rc -1275"},
            {"", "%d %H", day3_hour, "rc -1272"},
            {"5 03", "%d %H%F", day3_hour, "rc -1271"},
            {"5 034", "%d %H5", day3_hour, "rc -1277"},
            {"5 034", "%d %H4", day3_hour, "   5 03"},
            {"5 03 ", "%d %H", day3_hour, "   5 03"},
            {"5:3:7.25", "%M:%S", minute_second, "rc -1277"},
        };
        for (const Row &r : rows) EXPECT_EQ(parse_iv(r.text, r.format, r.q), r.expect) << r.text << " " << r.format;
        intrvl_t n = v;
        dec_set_null(&n.dt_value);
        EXPECT_EQ(format_iv(n, "%d"), "");
        EXPECT_EQ(intv_to_formatted_text(&v, nullptr, 10, "%d"), -1273);
    });
}

TEST(IntvFormat, LeadingFieldBounds)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        const int32_t q = TU_QUAL(9, TU_DAY, TU_HOUR);
        std::string d28(28, '1'), d29(29, '1'), d200(200, '7');
        EXPECT_EQ(parse_iv((d29 + " 03").c_str(), "%d %H", q), "rc -1263");
        EXPECT_EQ(parse_iv((d200 + " 03").c_str(), "%d %H", q), "rc -1263");
        EXPECT_NE(parse_iv((d28 + " 03").c_str(), "%d %H", q), "rc -1263");
        /* A leading directive repeated cannot add up past the buffer. */
        EXPECT_EQ(parse_iv("1111111111 2222222222 3333333333", "%d %d %d", q), "rc -1263");
        char out[INTV_PARSE_SIZE];
        EXPECT_EQ(intv_parse_with_format("5", out, "%d", TU_DAY, TU_DAY, nullptr), -406);
    });
}

TEST(IntvFormat, RoundTripsOfManyQualifiers)
{
    typestest::in_child({{"DBTIME", "%d %H"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        struct Q {
            int32_t q;
            const char *format;
        } qs[] = {
            {TU_QUAL(7, TU_YEAR, TU_MONTH), "%Y-%m"},
            {TU_QUAL(5, TU_YEAR, TU_YEAR), "%Y years"},
            {TU_QUAL(4, TU_MONTH, TU_MONTH), "%m"},
            {TU_QUAL(13, TU_DAY, TU_F3), "%d %H:%M:%S%F3"},
            {TU_QUAL(9, TU_HOUR, TU_SECOND), "%H:%M:%S"},
            {TU_QUAL(9, TU_MINUTE, TU_F5), "%M:%S%F5"},
            {TU_QUAL(8, TU_SECOND, TU_F2), "%S%F"},
            {TU_QUAL(3, TU_FRAC, TU_F3), "%F3"},
            {TU_QUAL(5, TU_DAY, TU_HOUR), nullptr},
        };
        std::mt19937 rng(3);
        for (const Q &x : qs) {
            for (int i = 0; i < 40; i++) {
                int32_t s = (x.q >> 4) & 0xF, e = x.q & 0xF, d = (x.q >> 8) & 0xFF;
                std::string text = (i & 1) ? "-" : "";
                if (s == TU_FRAC) {
                    text += ".";
                    for (int k = 0; k < e - 10; k++) text += (char)('0' + rng() % 10);
                } else {
                    int32_t w = d - (e > TU_SECOND ? (TU_SECOND - s) + (e - 10) : (e - s));
                    for (int k = 0; k < w; k++) text += (char)('0' + rng() % 10);
                    for (int32_t f = s + 2; f <= e && f <= TU_SECOND; f += 2) {
                        int32_t lim = f == TU_MONTH ? 12 : f == TU_HOUR ? 24 : f == TU_DAY ? 28 : 60;
                        char part[8];
                        snprintf(part, sizeof part, "%c%02u", f == TU_MONTH ? '-' : f == TU_HOUR ? ' ' : ':',
                                 (unsigned)(rng() % lim));
                        text += part;
                    }
                    if (e > TU_SECOND) {
                        text += ".";
                        for (int k = 0; k < e - 10; k++) text += (char)('0' + rng() % 10);
                    }
                }
                intrvl_t v = make_iv(text.c_str(), x.q);
                std::string out = format_iv(v, x.format);
                ASSERT_NE(out.substr(0, 2), "rc") << text << " " << out;
                EXPECT_EQ(parse_iv(out.c_str(), x.format, x.q), iv_text(v.dt_value, x.q))
                    << text << " via '" << out << "'";
            }
        }
    });
}
