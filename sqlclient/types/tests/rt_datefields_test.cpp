/*
** Tests of reading DATE text by field order: the numeric short form and
** the field scanner called directly with explicit field orders and modes
** (as the text-to-DATE entry points call them: short form first, then the
** scanner), two-digit years under each DBCENTURY letter with today pinned
** by DBTODAY, the per-call century letter against a second thread, era
** names in the Japanese locale and the components of a date in the
** locale's calendar. Each case runs in a child process, since the locale,
** DBCENTURY and DBTODAY are read once per process or thread.
*/
#include <barrier>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "genlib/rdatefmt.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_datefields.h"
#include "sqlclient/types/rt_dtime_deps.h"
#include "sqlclient/types/tests/types_child.h"

namespace {

using typestest::in_child;

constexpr int32_t MDY[3] = {2, 1, 3};
constexpr int32_t DMY[3] = {1, 2, 3};
constexpr int32_t YMD[3] = {3, 2, 1};

constexpr const char *k_today = "2024-06-15 12:00:00";

int32_t day_of(int y, int m, int d)
{
    date_mdy_t mdy = {(int16_t)m, (int16_t)d, (int16_t)y};
    int32_t out = 0;
    EXPECT_EQ(date_from_mdy(&mdy, &out), 0) << y << "-" << m << "-" << d;
    return out;
}

/* What reading under a field order does: the short form, then the field
** scanner. */
int32_t read_as(const int32_t order[3], const char *text, int32_t mode, int32_t *out, int32_t letter = 0)
{
    *out = DATE_NULL;
    if (date_parse_numeric_century(out, order, text, mode, letter) == 0) return 0;
    return date_parse_fields_or_today_century(out, order, 0, 0, text, mode, letter);
}

struct Row {
    const char *text;
    int32_t rc;
    int y, m, d; /* y 0: NULL DATE when rc is 0 */
};

void check_rows(const int32_t order[3], int32_t mode, const Row *rows, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        const Row &r = rows[i];
        int32_t got = 0;
        int32_t rc = read_as(order, r.text, mode, &got);
        EXPECT_EQ(rc, r.rc) << "'" << r.text << "'";
        if (rc == 0 && r.rc == 0) {
            EXPECT_EQ(got, r.y == 0 ? DATE_NULL : day_of(r.y, r.m, r.d)) << "'" << r.text << "'";
        }
    }
}

/* The date format in force is another module's; until it is in the build
** the calendar components cannot be had. */
bool format_in_force_available()
{
    trvtest::ChildResult r = trvtest::run_in_child([] {
        if (rt_locale_ready() != 0) return 2;
        char *format = nullptr;
        int32_t order[3] = {0, 0, 0}, kind = 0;
        return date_format_in_force(&format, order, &kind) == 0 ? 0 : 1;
    });
    return r.status == 0;
}

} // namespace

/* The short form and the scanner in DBDATE mode, month-day-year: the
** separators, compact digits, month names and the errors of each field. */
TEST(RtDateFields, MonthDayYearUnderDbdate)
{
    in_child({{"DBTODAY", k_today}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        const int c24 = rt_century_of(3, 7, 24);
        const Row rows[] = {
            {"3/7/2024", 0, 2024, 3, 7},
            {"03/07/2024", 0, 2024, 3, 7},
            {"3 7 2024", 0, 2024, 3, 7},
            {"03072024", 0, 2024, 3, 7},
            {"030724", 0, c24 * 100 + 24, 3, 7},
            {"  3/7 2024  ", 0, 2024, 3, 7},
            {"3/072024", -1218, 0, 0, 0},
            {"0307/2024", -1204, 0, 0, 0}, /* a separator before the third field only */
            {"Mar 7 2024", 0, 2024, 3, 7},
            {"march 7, 2024", 0, 2024, 3, 7},
            {"MARCH 7 2024", 0, 2024, 3, 7},
            {"7 Mar 2024", -1206, 0, 0, 0},
            {"13/01/2024", -1205, 0, 0, 0},
            {"02/30/2024", -1206, 0, 0, 0},
            {"02/29/2023", -1206, 0, 0, 0},
            {"02/29/2024", 0, 2024, 2, 29},
            {"3/7/2024x", -1218, 0, 0, 0},
            {"3/7/2024 5", -1218, 0, 0, 0},
            {"3/7", -1204, 0, 0, 0},
            {"", 0, 0, 0, 0},
            {"   ", 0, 0, 0, 0},
        };
        check_rows(MDY, DATE_MODE_DBDATE, rows, std::size(rows));

        int32_t out = 0;
        EXPECT_EQ(date_parse_numeric(&out, MDY, "3/072024", DATE_MODE_DBDATE), -1212) << "one separator";
        EXPECT_EQ(date_parse_numeric(&out, MDY, "3/7/2024x", DATE_MODE_DBDATE), -1212);
        EXPECT_EQ(date_parse_numeric(&out, MDY, "Mar 7 2024", DATE_MODE_DBDATE), -1212);
        /* Blanks after the last field read are no separator: the short form
        ** stops at the text's end and reads nothing past it. */
        EXPECT_EQ(date_parse_numeric(&out, YMD, "240307 ", DATE_MODE_DBDATE), 0);
        EXPECT_EQ(date_parse_numeric(&out, MDY, "1 ", DATE_MODE_DBDATE), -1212);
        const int32_t bad[3] = {2, 4, 3};
        EXPECT_EQ(date_parse_numeric(&out, bad, "3/7/2024", DATE_MODE_DBDATE), -1212) << "a code outside 1..3";
    });
}

/* Day-month-year and year-month-day orders; a six-digit year-first text
** whose four-digit year took the day's digits is split back. */
TEST(RtDateFields, OtherFieldOrders)
{
    in_child({{"DBTODAY", k_today}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        const int c24 = rt_century_of(3, 7, 24);
        const Row dmy[] = {
            {"07/03/2024", 0, 2024, 3, 7},
            {"7.3.2024", 0, 2024, 3, 7},
            {"07032024", 0, 2024, 3, 7},
            {"070324", 0, c24 * 100 + 24, 3, 7},
            {"7 mar 2024", 0, 2024, 3, 7},
            {"7 March, 2024", 0, 2024, 3, 7},
            {"31/04/2024", -1206, 0, 0, 0},
            {"01/13/2024", -1205, 0, 0, 0},
        };
        check_rows(DMY, DATE_MODE_DBDATE, dmy, std::size(dmy));
        const Row ymd[] = {
            {"2024/03/07", 0, 2024, 3, 7},
            {"2024-3-7", 0, 2024, 3, 7},
            {"20240307", 0, 2024, 3, 7},
            {"240307", 0, c24 * 100 + 24, 3, 7},
            {"240307  ", 0, c24 * 100 + 24, 3, 7},
            {"2024 mar 7", 0, 2024, 3, 7},
            {"2024/03/07/", -1218, 0, 0, 0},
            {"0000/01/01", -1204, 0, 0, 0},
        };
        check_rows(YMD, DATE_MODE_DBDATE, ymd, std::size(ymd));

        /* The scanner alone splits a four-digit year that ran into the
        ** next field: year 2403, then month 07 and no day. */
        int32_t out = 0;
        date_mdy_t mdy;
        EXPECT_EQ(date_parse_fields(&out, YMD, 0, 0, "240307", &mdy, 0, DATE_MODE_DBDATE), 0);
        EXPECT_EQ(out, day_of(c24 * 100 + 24, 3, 7));
        /* The same for each field the year can run into, just after it or
        ** two fields after it. */
        const struct {
            int32_t order[3];
            const char *text;
            int32_t rc;
            int m, d;
        } split[] = {
            {{2, 3, 1}, "mar 2407", 0, 3, 7},    /* day just after the year */
            {{1, 3, 2}, "07 2403", 0, 3, 7},     /* month just after the year */
            {{3, 1, 2}, "2403/07", 0, 7, 3},     /* month two after: the day moves, the year gives the day */
            {{3, 2, 1}, "2403/7", -1206, 0, 0},  /* the month between has one digit */
            {{3, 2, 1}, "2403 mar", -1206, 0, 0}, /* the month between was a name */
            {{2, 1, 3}, "3/7", -1204, 0, 0},     /* no year to take from */
        };
        for (const auto &c : split) {
            out = 0;
            EXPECT_EQ(date_parse_fields(&out, c.order, 0, 0, c.text, nullptr, 0, DATE_MODE_DBDATE), c.rc) << c.text;
            if (c.rc == 0) { EXPECT_EQ(out, day_of(c24 * 100 + 24, c.m, c.d)) << c.text; }
        }
    });
}

/* Mask mode: the mask's order ('yyyymmdd'), one separator allowed where
** DBDATE mode refuses it, anything skipped between fields, and today's
** date left in the output when the scanner fails. */
TEST(RtDateFields, MaskMode)
{
    in_child({{"DBTODAY", k_today}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        const Row rows[] = {
            {"20240307", 0, 2024, 3, 7},
            {"2024/03/07", 0, 2024, 3, 7},
            {"2024x03y07", 0, 2024, 3, 7},
            {"2024/0307", 0, 2024, 3, 7},
            {"2024/03/07 12", -1218, 0, 0, 0},
        };
        check_rows(YMD, DATE_MODE_MASK, rows, std::size(rows));
        int32_t out = 0;
        EXPECT_EQ(read_as(MDY, "3/072024", DATE_MODE_MASK, &out), 0) << "one separator is fine in mask mode";
        EXPECT_EQ(out, day_of(2024, 3, 7));
        EXPECT_EQ(read_as(MDY, "0307/2024", DATE_MODE_MASK, &out), 0);
        EXPECT_EQ(out, day_of(2024, 3, 7));

        int32_t today = 0;
        date_today(&today);
        ASSERT_EQ(today, day_of(2024, 6, 15)) << "DBTODAY pins today";
        out = 0;
        EXPECT_EQ(date_parse_fields_or_today(&out, MDY, 0, 0, "13/01/2024", DATE_MODE_MASK), -1205);
        EXPECT_EQ(out, today) << "mask mode leaves today's date";
        out = 0;
        EXPECT_EQ(date_parse_fields_or_today(&out, MDY, 0, 0, "13/01/2024", DATE_MODE_DBDATE), -1205);
        EXPECT_EQ(out, 0) << "DBDATE mode leaves the output alone";
    });
}

/* Blank text is the NULL DATE, unless DHL_RDEFMTDATE asks to leave the
** output as it was. */
TEST(RtDateFields, BlankTextAndDhlRdefmtdate)
{
    in_child({{"DHL_RDEFMTDATE", "1"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        int32_t out = 1234;
        EXPECT_EQ(date_parse_fields(&out, MDY, 0, 0, "  ", nullptr, 0, DATE_MODE_DBDATE), 0);
        EXPECT_EQ(out, 1234);
    });
}

/* Two-digit years take their century from each DBCENTURY letter, with
** today pinned at 15 June 2024 by DBTODAY in a fresh thread; the short
** form and the scanner agree. */
TEST(RtDateFields, TwoDigitYearsPerDbcentury)
{
    struct Case {
        const char *text; /* month-day-year */
        int year[4];      /* R, C, F, P */
    } cases[] = {
        {"1/1/30", {2030, 2030, 2030, 1930}},
        {"1/1/10", {2010, 2010, 2110, 2010}},
        {"7/1/24", {2024, 2024, 2024, 1924}},
        {"5/1/24", {2024, 2024, 2124, 2024}},
        {"1/1/80", {2080, 1980, 2080, 1980}},
        {"1/1/70", {2070, 2070, 2070, 1970}},
    };
    const char letters[] = {'R', 'C', 'F', 'P'};
    for (int l = 0; l < 4; l++) {
        in_child({{"DBCENTURY", std::string(1, letters[l])}, {"DBTODAY", k_today}}, [&] {
            std::thread t([&] {
                ASSERT_EQ(rt_locale_ready(), 0);
                for (const Case &c : cases) {
                    int m = c.text[0] - '0';
                    int32_t want = day_of(c.year[l], m, 1);
                    int32_t out = 0;
                    EXPECT_EQ(date_parse_numeric(&out, MDY, c.text, DATE_MODE_DBDATE), 0) << c.text;
                    EXPECT_EQ(out, want) << c.text << " under " << letters[l];
                    std::string named = std::string(m == 1 ? "jan" : m == 5 ? "may" : "jul") + " 1 " + (c.text + 4);
                    out = 0;
                    EXPECT_EQ(date_parse_fields(&out, MDY, 0, 0, named.c_str(), nullptr, 0, DATE_MODE_DBDATE), 0)
                        << named;
                    EXPECT_EQ(out, want) << named << " under " << letters[l];
                }
            });
            t.join();
        });
    }
}

/* A per-call letter decides for that call only; a letter outside the
** four is the DBCENTURY letter. */
TEST(RtDateFields, PerCallCenturyLetter)
{
    in_child({{"DBCENTURY", "R"}, {"DBTODAY", k_today}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        int32_t out = 0;
        EXPECT_EQ(date_parse_numeric_century(&out, MDY, "1/1/99", DATE_MODE_DBDATE, 'P'), 0);
        EXPECT_EQ(out, day_of(1999, 1, 1));
        EXPECT_EQ(date_parse_numeric_century(&out, MDY, "1/1/99", DATE_MODE_DBDATE, 'X'), 0);
        EXPECT_EQ(out, day_of(2099, 1, 1)) << "an unknown letter is DBCENTURY's";
        EXPECT_EQ(date_parse_numeric(&out, MDY, "1/1/99", DATE_MODE_DBDATE), 0);
        EXPECT_EQ(out, day_of(2099, 1, 1)) << "the next call sees DBCENTURY again";
        EXPECT_EQ(date_parse_fields_century(&out, MDY, 0, 0, "jan 1 99", nullptr, 0, DATE_MODE_DBDATE, 'F'), 0);
        EXPECT_EQ(out, day_of(2099, 1, 1));
        EXPECT_EQ(date_parse_fields_or_today_century(&out, MDY, 0, 0, "jan 1 10", DATE_MODE_MASK, 'F'), 0);
        EXPECT_EQ(out, day_of(2110, 1, 1));
        EXPECT_EQ(date_parse_fields_or_today_century(&out, MDY, 0, 0, "jan 1 99", DATE_MODE_MASK, 'P'), 0);
        EXPECT_EQ(out, day_of(1999, 1, 1));
    });
}

/* Two threads start together; one parses with the letter 'P', the other
** with none: the second always gets DBCENTURY's century. */
TEST(RtDateFields, PerCallLetterIsNotSeenByAnotherThread)
{
    in_child({{"DBCENTURY", "R"}, {"DBTODAY", k_today}}, [] {
        constexpr int k_rounds = 300;
        std::barrier start(2);
        int wrong_p = 0, wrong_default = 0;
        std::thread with_letter([&] {
            rt_locale_ready();
            const int32_t want = day_of(1999, 1, 1);
            start.arrive_and_wait();
            for (int i = 0; i < k_rounds; i++) {
                int32_t out = 0;
                if (date_parse_numeric_century(&out, MDY, "1/1/99", DATE_MODE_DBDATE, 'P') != 0 || out != want)
                    wrong_p++;
            }
        });
        std::thread without([&] {
            rt_locale_ready();
            const int32_t want = day_of(2099, 1, 1);
            start.arrive_and_wait();
            for (int i = 0; i < k_rounds; i++) {
                int32_t out = 0;
                if (date_parse_numeric(&out, MDY, "1/1/99", DATE_MODE_DBDATE) != 0 || out != want) wrong_default++;
            }
        });
        with_letter.join();
        without.join();
        EXPECT_EQ(wrong_p, 0);
        EXPECT_EQ(wrong_default, 0);
    });
}

/* Era names of the Japanese locale (EUC): a full or abbreviated era name
** before the year, one- and two-digit era years handed on as typed, a
** missing era name, and the era year read back as a component. */
TEST(RtDateFields, JapaneseEras)
{
    in_child({{"CLIENT_LOCALE", "ja_jp.ujis"}, {"DBTODAY", k_today}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        const std::string heisei = "\xCA\xBF\xC0\xAE", reiwa = "\xCE\xE1\xCF\xC2";
        struct Case {
            std::string text;
            int32_t kind, rc;
            int y, m, d;
        } cases[] = {
            {heisei + "05/03/07", 3, 0, 1993, 3, 7},
            {heisei + "5/3/7", 3, 0, 1993, 3, 7},
            {heisei + "5/03/07", 1, 0, 1993, 3, 7},
            {reiwa + "06/06/07", 3, 0, 2024, 6, 7},
            {"r6/6/7", 1, 0, 2024, 6, 7},
            {"R6/6/7", 3, 0, 2024, 6, 7},
            {"r6 jun 7", 3, 0, 2024, 6, 7},
            {"h05.03.07", 3, 0, 1993, 3, 7},
            {"06/03/07", 1, -1237, 0, 0, 0},
            {"06/03/07", 3, -1237, 0, 0, 0},
        };
        for (const Case &c : cases) {
            int32_t out = DATE_NULL;
            int32_t rc = date_parse_fields(&out, YMD, 0, c.kind, c.text.c_str(), nullptr, 0, DATE_MODE_DBDATE);
            EXPECT_EQ(rc, c.rc) << c.text << " kind " << c.kind;
            if (c.rc == 0 && rc == 0) {
                EXPECT_EQ(out, day_of(c.y, c.m, c.d)) << c.text << " kind " << c.kind;
            }
        }
        /* Read back as components, the year is the era's. */
        date_mdy_t mdy = {9, 9, 9};
        int32_t out = 1;
        EXPECT_EQ(date_parse_fields(&out, YMD, 0, 3, (heisei + "05/03/07").c_str(), &mdy, 1, DATE_MODE_DBDATE), 0);
        EXPECT_EQ(mdy.year, 5);
        EXPECT_EQ(mdy.month, 3);
        EXPECT_EQ(mdy.day, 7);
        EXPECT_EQ(out, 1) << "components only: no day number";
    });
}

/* The components of a date in the locale's calendar, under a DBDATE
** order and under a GL_DATE format far longer than 96 bytes. */
TEST(RtDateFields, CalendarComponents)
{
    if (!format_in_force_available()) GTEST_SKIP() << "no date format in force in this build";
    const std::string long_format = "%d %B %iY" + std::string(200, '.');
    const struct {
        const char *var, *value;
    } setups[] = {{"DBDATE", "DMY4/"}, {"DBDATE", "Y2MD-"}, {"GL_DATE", long_format.c_str()}, {nullptr, nullptr}};
    for (const auto &s : setups) {
        std::map<std::string, std::string> env = {{"DBTODAY", k_today}};
        if (s.var != nullptr) env[s.var] = s.value;
        in_child(env, [] {
            ASSERT_EQ(rt_locale_ready(), 0);
            for (const int32_t day : {day_of(2024, 3, 7), day_of(1, 1, 1), day_of(9999, 12, 31), day_of(1900, 2, 28)}) {
                date_mdy_t want, got = {0, 0, 0};
                ASSERT_EQ(date_to_mdy(day, &want), 0);
                EXPECT_EQ(date_to_calendar_mdy(day, &got), 0) << day;
                if (want.year < 100 || getenv("DBDATE") == nullptr || strstr(getenv("DBDATE"), "4") != nullptr) {
                    EXPECT_EQ(got.year, want.year) << day;
                } else {
                    EXPECT_EQ(got.year, want.year % 100) << "a two-digit year reads back as written";
                }
                EXPECT_EQ(got.month, want.month) << day;
                EXPECT_EQ(got.day, want.day) << day;
            }
        });
    }
}

/* Under an era DBDATE the year is the era's; without a field order in a
** locale of another calendar, that calendar's year. */
TEST(RtDateFields, CalendarComponentsOfErasAndOtherCalendars)
{
    if (!format_in_force_available()) GTEST_SKIP() << "no date format in force in this build";
    in_child({{"CLIENT_LOCALE", "ja_jp.ujis"}, {"DBDATE", "EY2MD/"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        date_mdy_t got = {0, 0, 0};
        EXPECT_EQ(date_to_calendar_mdy(day_of(1993, 3, 7), &got), 0);
        EXPECT_EQ(got.year, 5) << "Heisei 5";
        EXPECT_EQ(got.month, 3);
        EXPECT_EQ(got.day, 7);
    });
    in_child({{"CLIENT_LOCALE", "he_il.utf8"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        date_mdy_t got = {0, 0, 0};
        EXPECT_EQ(date_to_calendar_mdy(day_of(2024, 3, 7), &got), 0);
        EXPECT_EQ(got.year, 5784) << "the Hebrew calendar's year";
    });
}
