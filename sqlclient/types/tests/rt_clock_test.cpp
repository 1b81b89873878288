/*
** Tests of the runtime's clock: readings against the C library's clock, a
** fixed current time, DBTODAY evaluation, a time value as a DATETIME, the
** DBCENTURY letter and the century of a two-digit year under a fixed
** current time. Whatever reads the environment once per process or thread
** runs in a child process.
*/
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <string>

#include "locale/core/gl_ext.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_clock.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_dtime_deps.h"
#include "sqlclient/types/tests/types_child.h"

namespace {

using typestest::in_child;

std::string text_of(const dec_t &v, int32_t q)
{
    char buf[DTIME_TEXT_SIZE] = {};
    EXPECT_EQ(rt_dtime_to_text(&v, q, buf), 0);
    return buf;
}

dec_t datetime(const char *text, int32_t q)
{
    dec_t v;
    EXPECT_EQ(rt_datetime_from_text(text, &v, q), 0) << text;
    return v;
}

uint32_t clock_flags() { return rt_thread_state()->general->flags & 0xE; }

/* Local time of t as "YYYY-MM-DD hh:mm:ss". */
std::string local_text(time_t t)
{
    struct tm tmv;
    localtime_r(&t, &tmv);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv);
    return buf;
}

} // namespace

/* A reading lies between two readings of the C library's clock, to the
** second, and its fraction shows the milliseconds. */
TEST(RtClock, NowBetweenTwoReadingsOfTheCClock)
{
    in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        struct timespec before, after;
        dec_t now;
        clock_gettime(CLOCK_REALTIME, &before);
        rt_dtime_now(&now);
        clock_gettime(CLOCK_REALTIME, &after);
        std::string t = text_of(now, TU_YEAR_TO_F5);
        ASSERT_EQ(t.size(), 25u) << t;
        std::string whole = t.substr(0, 19);
        EXPECT_TRUE(whole == local_text(before.tv_sec) || whole == local_text(after.tv_sec)) << t;
        /* FRACTION(5) holds milliseconds: the last two digits are 0. */
        EXPECT_EQ(t.substr(23), "00") << t;
        if (before.tv_sec == after.tv_sec) {
            int32_t ms = std::stoi(t.substr(20, 3));
            EXPECT_GE(ms, before.tv_nsec / 1000000);
            EXPECT_LE(ms, after.tv_nsec / 1000000);
        }
        EXPECT_EQ(clock_flags(), (uint32_t)RT_GF_DBTODAY_8) << "DBTODAY unset: evaluated, no offset";

        /* dtime_current cuts to the record's qualifier; an invalid one is
        ** replaced by YEAR TO FRACTION(3). */
        dtime_t cur;
        cur.dt_qualifier = 0x7FFF;
        EXPECT_EQ(dtime_current(&cur), 0);
        EXPECT_EQ(cur.dt_qualifier, TU_YEAR_TO_F3);
        EXPECT_EQ(rt_get_conv_error(), 0);
        cur.dt_qualifier = TU_YEAR_TO_DAY;
        EXPECT_EQ(dtime_current(&cur), 0);
        time_t later = time(nullptr);
        std::string day = text_of(cur.dt_value, TU_YEAR_TO_DAY);
        EXPECT_TRUE(day == local_text(after.tv_sec).substr(0, 10) || day == local_text(later).substr(0, 10));
    });
}

/* A fixed current time is returned unchanged by every reading, also by the
** locale library's today; null returns to the clock. */
TEST(RtClock, FixedCurrentTime)
{
    in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        dec_t fixed = datetime("2001-02-03 04:05:06.12345", TU_YEAR_TO_F5);
        rt_set_fixed_now(&fixed);
        for (int i = 0; i < 2; i++) {
            dec_t now;
            rt_dtime_now(&now);
            EXPECT_EQ(dec_compare(&now, &fixed), 0);
        }
        dtime_t cur;
        cur.dt_qualifier = TU_YEAR_TO_SECOND;
        ASSERT_EQ(dtime_current(&cur), 0);
        EXPECT_EQ(text_of(cur.dt_value, TU_YEAR_TO_SECOND), "2001-02-03 04:05:06");
        GlCurrDate d{};
        ASSERT_EQ(gl_host_currdate(&d), 0);
        EXPECT_EQ(d.year, 2001);
        EXPECT_EQ(d.month, 2);
        EXPECT_EQ(d.day, 3);
        /* The pointer is kept, not the value. */
        fixed = datetime("2002-03-04 05:06:07.00000", TU_YEAR_TO_F5);
        dec_t now;
        rt_dtime_now(&now);
        EXPECT_EQ(text_of(now, TU_YEAR_TO_F5), "2002-03-04 05:06:07.00000");
        rt_set_fixed_now(nullptr);
        rt_dtime_now(&now);
        EXPECT_NE(text_of(now, TU_YEAR_TO_F5).substr(0, 4), "2002");
        rt_set_fixed_now_state(&fixed, nullptr); /* no thread state: nothing */
        rt_dtime_now_state(&now, nullptr);
    });
}

/* DBTODAY is evaluated once per thread: a usable setting moves the clock
** by its offset from the real time (flag 0x4), so the clock reads the
** setting (or as much later as the call took); an unusable
** one leaves the real clock (flag 0x8). A two-digit year, whose century
** asks the clock for today, does not start the evaluation again from
** inside it. */
TEST(RtClock, DbtodayEvaluation)
{
    const struct {
        const char *value;
        uint32_t flags;
        const char *reads; /* null: the real clock */
    } cases[] = {
        {"2010-05-06 07:08:09", RT_GF_DBTODAY_CLOCK, "2010-05-06 07:08:"},
        {"10-05-06 07:08:09", RT_GF_DBTODAY_CLOCK, "2010-05-06 07:08:"},
        {"not a time", RT_GF_DBTODAY_8, nullptr},
        {"", RT_GF_DBTODAY_8, nullptr},
    };
    for (const auto &c : cases) {
        in_child({{"DBTODAY", c.value}}, [&] {
            ASSERT_EQ(rt_locale_ready(), 0);
            /* The clock the runtime reads: time() may be served by a coarser
            ** clock that lags it across a second's boundary. */
            auto realtime = [] {
                struct timespec ts;
                clock_gettime(CLOCK_REALTIME, &ts);
                return ts.tv_sec;
            };
            time_t before = realtime();
            dec_t now;
            rt_dtime_now(&now);
            time_t after = realtime();
            EXPECT_EQ(clock_flags(), c.flags) << c.value;
            std::string t = text_of(now, TU_YEAR_TO_F5).substr(0, 19);
            if (c.reads != nullptr) {
                /* The offset is taken when the clock is first read, so the
                ** reading runs ahead of the setting by at most the time the
                ** call took (a loaded machine may take seconds). */
                std::string reads = c.reads;
                ASSERT_EQ(t.size(), 19u) << t;
                EXPECT_EQ(t.substr(0, 17), reads) << c.value << ": " << t;
                int second = std::stoi(t.substr(17, 2));
                EXPECT_GE(second, 9) << c.value << ": " << t;
                EXPECT_LE(second, 10 + (int)(after - before)) << c.value << ": " << t;
            } else {
                EXPECT_TRUE(t >= local_text(before) && t <= local_text(after)) << c.value << ": " << t;
            }
            EXPECT_EQ(rt_dbtoday_setup(), rt_thread_state()->general);
            EXPECT_EQ(clock_flags(), c.flags);
        });
    }
}

/* A time value as a DATETIME in a qualifier from YEAR; a time the C
** library cannot convert gives NULL. */
TEST(RtClock, DtimeFromTime)
{
    in_child({{"TZ", "UTC"}}, [] {
        tzset();
        ASSERT_EQ(rt_locale_ready(), 0);
        dec_t v;
        ASSERT_EQ(rt_dtime_from_time(951782400 + 3723, TU_YEAR_TO_SECOND, &v), 0);
        EXPECT_EQ(text_of(v, TU_YEAR_TO_SECOND), "2000-02-29 01:02:03");
        ASSERT_EQ(rt_dtime_from_time(0, TU_YEAR_TO_F3, &v), 0);
        EXPECT_EQ(text_of(v, TU_YEAR_TO_F3), "1970-01-01 00:00:00.000");
        ASSERT_EQ(rt_dtime_from_time(0, TU_YEAR_TO_DAY, &v), 0);
        EXPECT_EQ(text_of(v, TU_YEAR_TO_DAY), "1970-01-01");
        EXPECT_EQ(rt_dtime_from_time(0, TU_QUAL(4, TU_MONTH, TU_DAY), &v), DT_E_BADQUAL);
        ASSERT_EQ(rt_dtime_from_time(INT64_MAX, TU_YEAR_TO_SECOND, &v), 0);
        EXPECT_EQ(v.sign, DEC_NULL_SIGN) << "no local time: NULL";
    });
}

/* The DBCENTURY letter: one of P, F, C, R exactly, else R. */
TEST(RtClock, DbcenturyLetter)
{
    struct Case {
        const char *value;
        int32_t letter;
    } cases[] = {{nullptr, 'R'}, {"R", 'R'}, {"X", 'R'}, {"PP", 'R'}, {"", 'R'},
                 {"p", 'R'}, {"P", 'P'}, {"F", 'F'}, {"C", 'C'}};
    for (const Case &c : cases) {
        std::map<std::string, std::string> env;
        if (c.value != nullptr) env["DBCENTURY"] = c.value;
        in_child(env, [&] {
            rt_dbcentury();
            EXPECT_EQ(rt_dbcentury_letter(), c.letter) << (c.value ? c.value : "(unset)");
            setenv("DBCENTURY", "F", 1);
            EXPECT_EQ(rt_dbcentury_letter(), c.letter) << "read once per process";
        });
    }
}

/* The century of a two-digit year per letter, today fixed at 15 June
** 2024: years either side of today. */
TEST(RtClock, CenturyPerLetterUnderFixedToday)
{
    in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        dec_t fixed = datetime("2024-06-15 12:00:00.00000", TU_YEAR_TO_F5);
        rt_set_fixed_now(&fixed);
        struct Case {
            int32_t month, day, year, letter, century;
        } cases[] = {
            {1, 1, 30, 'R', 20}, {1, 1, 10, 'R', 20}, {1, 1, 99, 'R', 20},
            {1, 1, 30, 'F', 20}, {1, 1, 10, 'F', 21}, {7, 1, 24, 'F', 20}, {5, 1, 24, 'F', 21},
            {1, 1, 30, 'P', 19}, {1, 1, 10, 'P', 20}, {5, 1, 24, 'P', 20}, {7, 1, 24, 'P', 19},
            {1, 1, 30, 'C', 20}, {1, 1, 80, 'C', 19}, {1, 1, 70, 'C', 20}, {1, 1, 75, 'C', 19},
            {13, 1, 30, 'F', -1205}, {2, 30, 30, 'F', -1206},
        };
        for (const Case &c : cases)
            EXPECT_EQ(rt_century_of_letter(c.month, c.day, c.year, c.letter), c.century)
                << c.month << "/" << c.day << "/" << c.year << " " << (char)c.letter;
        EXPECT_EQ(rt_century_of(1, 1, 10), 20) << "DBCENTURY unset: the current century";
    });
    in_child({{"DBCENTURY", "F"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        dec_t fixed = datetime("2024-06-15 12:00:00.00000", TU_YEAR_TO_F5);
        rt_set_fixed_now(&fixed);
        EXPECT_EQ(rt_century_of(1, 1, 10), 21);
        EXPECT_EQ(rt_century_of(1, 1, 30), 20);
    });
}

/* Today's DATE from the (moved) clock goes into both today cells. */
TEST(RtClock, TodayRefreshFollowsTheClock)
{
    in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        dec_t fixed = datetime("2001-02-03 23:59:59.99999", TU_YEAR_TO_F5);
        rt_set_fixed_now(&fixed);
        rt_today_refresh();
        date_mdy_t mdy = {2, 3, 2001};
        int32_t want = 0;
        ASSERT_EQ(date_from_mdy(&mdy, &want), 0);
        const uint8_t *work = rt_thread_state()->general->work_a;
        int32_t today = 0, dbtoday = 0;
        memcpy(&today, work + RT_WORK_TODAY, sizeof today);
        memcpy(&dbtoday, work + RT_WORK_DBTODAY, sizeof dbtoday);
        EXPECT_EQ(today, want);
        EXPECT_EQ(dbtoday, want);
    });
}
