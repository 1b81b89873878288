/* Tests of the runtime's local-time conversion. */
#include "sqlclient/types/rt_localtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(RtLocaltime, AgreesWithTheHostAndRefusesNull)
{
    for (int64_t t : {0LL, 86399LL, 951782400LL, 1700000000LL, 4102444800LL}) {
        struct tm mine {}, host {};
        time_t tt = (time_t)t;
        ASSERT_NE(nullptr, localtime_r(&tt, &host));
        ASSERT_EQ(&mine, rt_localtime(&t, &mine));
        EXPECT_EQ(host.tm_year, mine.tm_year);
        EXPECT_EQ(host.tm_yday, mine.tm_yday);
        EXPECT_EQ(host.tm_hour, mine.tm_hour);
        EXPECT_EQ(host.tm_sec, mine.tm_sec);
    }
    struct tm out {};
    int64_t t = 0;
    EXPECT_EQ(nullptr, rt_localtime(nullptr, &out));
    EXPECT_EQ(nullptr, rt_localtime(&t, nullptr));
}

/* The two clock readings: a millisecond reading lies between two readings
** in seconds taken around it, with its milliseconds inside the second; a
** null record is refused. */
TEST(RtLocaltime, ClockReadings)
{
    for (int i = 0; i < 3; i++) {
        int64_t before = rt_time_now();
        rt_timeb_t tb;
        ASSERT_EQ(rt_ftime(&tb), 0);
        int64_t after = rt_time_now();
        EXPECT_GT(before, 1600000000LL);
        EXPECT_LE(before, tb.time);
        EXPECT_LE(tb.time, after);
        EXPECT_GE(tb.millitm, 0);
        EXPECT_LE(tb.millitm, 999);
    }
    EXPECT_EQ(rt_ftime(nullptr), -1);
}

/* Across the turn of a second the reading in seconds never names an
** earlier second than a millisecond reading taken just before it. The
** loop ends at the first turn of the second (at most one second of
** readings), bounded also in count. */
TEST(RtLocaltime, SecondsNeverLagTheMillisecondClockAtTheTurnOfASecond)
{
    rt_timeb_t first;
    ASSERT_EQ(rt_ftime(&first), 0);
    int lagging = 0;
    bool turned = false;
    for (long n = 0; n < 50000000L && !turned; n++) {
        rt_timeb_t tb;
        ASSERT_EQ(rt_ftime(&tb), 0);
        int64_t secs = rt_time_now();
        if (secs < tb.time) lagging++;
        turned = tb.time != first.time;
        /* a few readings past the turn, where a lagging clock shows */
        if (turned)
            for (int k = 0; k < 20000; k++) {
                ASSERT_EQ(rt_ftime(&tb), 0);
                if (rt_time_now() < tb.time) lagging++;
            }
    }
    EXPECT_TRUE(turned);
    EXPECT_EQ(lagging, 0);
}

TEST(RtLocaltime, ThreadsEachGetTheirOwnResult)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; i++) {
        ts.emplace_back([&, i] {
            int64_t t = 1700000000LL + i * 86400LL * 40;
            struct tm want {}, got {};
            time_t tt = (time_t)t;
            localtime_r(&tt, &want);
            for (int n = 0; n < 2000; n++)
                if (rt_localtime(&t, &got) == nullptr || got.tm_yday != want.tm_yday) wrong++;
        });
    }
    for (auto &t : ts) t.join();
    EXPECT_EQ(0, wrong);
}

} // namespace
