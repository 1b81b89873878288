/*
** DATE values: every valid day number through the calendar and back and
** against std::chrono's civil calendar (weekday included), the order of
** the range errors, QRV_NOZEROMDY, the DBDATE mask table with the refused
** values, a fixed today set and cleared, and DBDATE from the regional
** settings stored in a per-test registry root.
*/
#include "sqlclient/types/rt_date.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <map>
#include <string>

#include "platform/windows.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/tests/types_child.h"

namespace {

// Creates the key when it does not exist yet, otherwise opens it. A failed ASSERT returns from
// this helper only; the calling test goes on.
void set_regional(const char *name, const char *value)
{
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\International", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &k, nullptr));
    // The size counts the terminating null, which a REG_SZ value is expected to include.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, name, 0, REG_SZ, (const BYTE *)value, (DWORD)strlen(value) + 1));
    RegCloseKey(k);
}

} // namespace

TEST(Date, EveryDayAgainstCivilCalendar)
{
    typestest::in_child({}, [] {
        using namespace std::chrono;
        // Day number 0 is 31 December 1899, so day 1 is 1 January 1900 and negative numbers reach
        // back from there.
        const sys_days day0 = sys_days(year(1899) / December / 31);
        int failures = 0;
        // Both ends of the range are included. The loop gives up at ten failures, because a broken
        // conversion would otherwise repeat its message for millions of days.
        for (int32_t n = DATE_MIN; n <= DATE_MAX && failures < 10; n++) {
            date_mdy_t m;
            if (date_to_mdy(n, &m) != 0) {
                failures++;
                continue;
            }
            year_month_day ref(day0 + days(n));
            if (m.year != (int)ref.year() || m.month != (int)(unsigned)ref.month() ||
                m.day != (int)(unsigned)ref.day()) {
                ADD_FAILURE() << n << ": " << m.year << "-" << m.month << "-" << m.day;
                failures++;
            }
            int32_t back = 0;
            if (date_from_mdy(&m, &back) != 0 || back != n) {
                ADD_FAILURE() << "back " << n << " " << back;
                failures++;
            }
            // c_encoding counts from Sunday as 0 to Saturday as 6, so this also pins the numbering
            // that date_weekday returns.
            if (date_weekday(n) != (int32_t)weekday(day0 + days(n)).c_encoding()) {
                ADD_FAILURE() << "weekday " << n;
                failures++;
            }
        }
    });
}

TEST(Date, EdgesAndErrorOrder)
{
    typestest::in_child({}, [] {
        // 36525 checks the century: 1900 to 1999 has 100 * 365 + 24 leap days = 36524 days, 1900
        // not being a leap year, and counting starts at 1.
        struct Case {
            int32_t n;
            int16_t m, d, y;
        } cases[] = {{0, 12, 31, 1899}, {1, 1, 1, 1900}, {36525, 1, 1, 2000}, {-1, 12, 30, 1899},
                     {DATE_MIN, 1, 1, 1}, {DATE_MAX, 12, 31, 9999}};
        for (const auto &c : cases) {
            date_mdy_t m;
            ASSERT_EQ(date_to_mdy(c.n, &m), 0);
            EXPECT_TRUE(m.month == c.m && m.day == c.d && m.year == c.y) << c.n;
        }
        // Non-zero fields going in show that the failing call itself clears the record.
        date_mdy_t m = {5, 5, 5};
        EXPECT_EQ(date_to_mdy(DATE_MAX + 1, &m), -1210);
        EXPECT_TRUE(m.month == 0 && m.day == 0 && m.year == 0);
        EXPECT_EQ(date_to_mdy(DATE_MIN - 1, &m), -1210);
        EXPECT_EQ(date_to_mdy(DATE_NULL, &m), 0);
        EXPECT_EQ(m.year, 0);
        EXPECT_EQ(date_weekday(1), 1) << "1 January 1900 is a Monday";
        // The NULL date gives 0, the same value as a Sunday, so a caller has to test for DATE_NULL
        // first.
        EXPECT_EQ(date_weekday(DATE_NULL), 0);
        EXPECT_EQ(date_is_leap_year(1900), 0);
        EXPECT_EQ(date_is_leap_year(2100), 0);
        EXPECT_EQ(date_is_leap_year(2000), 1);
        EXPECT_EQ(date_is_leap_year(2400), 1);
        // The year is checked before the month and the month before the day: 13/1/0 gives the
        // year's -1204, and 13/40/2000 the month's -1205 although day 40 is bad too.
        struct Bad {
            int16_t m, d, y;
            int32_t rc;
        } bad[] = {{2, 29, 1900, -1206}, {13, 40, 2000, -1205}, {1, 1, 0, -1204}, {13, 1, 0, -1204},
                   {0, 1, 2000, -1205},  {4, 31, 2000, -1206},  {1, 0, 2000, -1206}};
        for (const auto &b : bad) {
            date_mdy_t in = {b.m, b.d, b.y};
            int32_t out = 77;
            EXPECT_EQ(date_from_mdy(&in, &out), b.rc) << b.m << "/" << b.d << "/" << b.y;
            EXPECT_EQ(out, 77) << "nothing written on failure";
        }
        date_mdy_t feb = {2, 29, 2000};
        int32_t out = 0;
        EXPECT_EQ(date_from_mdy(&feb, &out), 0);
        // All three fields zero mean the NULL date and succeed, whereas a zero year alone, as in
        // 1/1/0 above, is -1204.
        date_mdy_t zero = {0, 0, 0};
        ASSERT_EQ(date_from_mdy(&zero, &out), 0);
        EXPECT_EQ(out, DATE_NULL);
    });
    // With the variable set, the all-zero record is refused with the day's error, not the year's,
    // and the output keeps its 5.
    typestest::in_child({{"QRV_NOZEROMDY", "1"}}, [] {
        date_mdy_t zero = {0, 0, 0};
        int32_t out = 5;
        EXPECT_EQ(date_from_mdy(&zero, &out), -1206);
        EXPECT_EQ(out, 5);
    });
}

TEST(Date, DbdateMasks)
{
    // The year's digit count is required, so YMD is refused and leaves an empty mask. A missing
    // separator becomes a slash (DMY2), while a 0 in its place means none (MDY40).
    struct Case {
        const char *value; /* null: unset */
        int32_t rc;
        const char *mask;
    } cases[] = {{nullptr, 0, "mm/dd/yyyy"},   {"MDY4/", 0, "mm/dd/yyyy"}, {"DMY2-", 0, "dd-mm-yy"},
                 {"Y4MD.", 0, "yyyy.mm.dd"},   {"MDY40", 0, "mmddyyyy"},   {"Y4MD/C1", 0, "gyyyy/mm/dd"},
                 {"DMY2", 0, "dd/mm/yy"},      {"YMD", -1212, ""},         {"DDMY4", -1212, ""},
                 {"Y4MDJ2", 0, "eyyyy/mm/dd"}, {"EYY4/DMC1", 0, "eyy//"},
                 /* Its mask would be "eyy/gyy/gyyyy", 13 characters: refused. */
                 {"EYYGYYY4/DMC1", -1212, ""}};
    for (const auto &c : cases) {
        std::map<std::string, std::string> env;
        if (c.value != nullptr) env["DBDATE"] = c.value;
        typestest::in_child(env, [&] {
            EXPECT_EQ(dbdate_parse(), c.rc) << (c.value ? c.value : "unset");
            // Twelve bytes hold the longest masks accepted here, such as gyyyy/mm/dd: 11
            // characters and the null.
            char buf[12];
            // The filler leaves no null in the buffer, so an empty result must have been written
            // by dbdate_mask.
            memset(buf, '#', sizeof buf);
            dbdate_reset();
            dbdate_mask(buf);
            EXPECT_STREQ(buf, c.mask) << (c.value ? c.value : "unset");
        });
    }
}

TEST(Date, FixedToday)
{
    typestest::in_child({}, [] {
        int32_t fixed = 12345, out = 0;
        date_set_today(&fixed);
        EXPECT_EQ(date_today(&out), 12345);
        EXPECT_EQ(out, 12345);
        // A null pointer drops the fixed day, and date_today follows the clock again.
        date_set_today(nullptr);
        // This reading must come before time(): if midnight falls between them, now is one day
        // behind want, which is the only difference accepted below.
        int32_t now = date_today(&out);
        time_t t = time(nullptr);
        struct tm lt;
        localtime_r(&t, &lt);
        date_mdy_t m = {(int16_t)(lt.tm_mon + 1), (int16_t)lt.tm_mday, (int16_t)(lt.tm_year + 1900)};
        int32_t want = 0;
        ASSERT_EQ(date_from_mdy(&m, &want), 0);
        /* A day boundary may pass between the two readings. */
        EXPECT_TRUE(now == want || now + 1 == want) << now << " " << want;
        EXPECT_EQ(out, now);
    });
}

TEST(Date, DbdateFromRegionalSettings)
{
    // The pattern gives the field order. The year comes out with four digits even for d/M/yy,
    // which yields DMY4/.
    struct Case {
        const char *sdate, *pattern, *dbdate;
    } cases[] = {{"/", "M/d/yyyy", "MDY4/"}, {".", "dd.MM.yyyy", "DMY4."}, {"-", "yyyy-MM-dd", "YMD4-"},
                 {"/", "d/M/yy", "DMY4/"}};
    for (const auto &c : cases) {
        typestest::in_child({}, [&] {
            char buf[6];
            // This has to run before set_regional, which creates the key.
            EXPECT_EQ(dbdate_from_regional(buf), nullptr) << "no regional key";
            set_regional("sDate", c.sdate);
            set_regional("sShortdate", c.pattern);
            char *r = dbdate_from_regional(buf);
            ASSERT_NE(r, nullptr) << c.pattern;
            EXPECT_STREQ(r, c.dbdate);
        });
    }
}
