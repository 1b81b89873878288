/*
** Time information, day numbers, century rules and today's-date override:
** every day of years 1 to 9999 against std::chrono, the century rules by
** property over every two-digit year, the time lists of every shipped
** locale under an allocator that fails at each block in turn, and the
** override changed by one thread while another completes years.
*/
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/tests/gl_lcobject_util.h"
#include "locale/format/gl_calendar.h"
#include "locale/format/gl_ftime_fields.h"
#include "locale/format/gl_timeinfo.h"
#include "locale/format/tests/gl_fmt_test_util.h"

namespace
{

namespace chr = std::chrono;

/* Resets the override when a test ends, whatever happened. */
struct OverrideGuard {
    ~OverrideGuard() { gl_reset_time(); }
};

// Gives the day number, or -99999999 when the call fails. That marker lies far outside the numbers
// of years 1 to 9999 and differs from INT32_MIN, which is a successful answer for the all-zero
// date. The error cell is cleared first, so err reports this call alone.
int32_t day_number(GlLocale *loc, int m, int d, int y, int32_t *err)
{
    GlCurrDate date{static_cast<int16_t>(m), static_cast<int16_t>(d), static_cast<int16_t>(y)};
    // A call that reports success without storing a number would hand back 12345 and fail the
    // comparison.
    int32_t n = 12345;
    loc->error_cell = 0;
    int32_t rc = gl_day_number(loc, &date, &n);
    *err = loc->error_cell;
    return rc == 0 ? n : -99999999;
}

TEST(TimeInfo, DayNumbersOfEveryDayAgainstChrono)
{
    GlLocale *loc = glfmt::en_us_utf8();
    // Day 0 is 31 December 1899, so 1 January 1900 is day 1 and earlier dates are negative.
    const chr::sys_days epoch = chr::year{1899} / chr::December / 31;
    int32_t err = 0;
    for (int y = 1; y <= 9999; y++) {
        ASSERT_EQ(gl_is_leap_year(y), chr::year{y}.is_leap() ? 1 : 0) << y;
        for (unsigned m = 1; m <= 12; m++) {
            unsigned last = static_cast<unsigned>((chr::year{y} / chr::month{m} / chr::last).day());
            for (unsigned d = 1; d <= last; d++) {
                chr::sys_days day = chr::year{y} / chr::month{m} / chr::day{d};
                int32_t want = static_cast<int32_t>((day - epoch).count());
                int32_t got = day_number(loc, static_cast<int>(m), static_cast<int>(d), y, &err);
                ASSERT_EQ(got, want) << y << "-" << m << "-" << d;
                // Day 0 was a Sunday, which chrono encodes as 0, so the number modulo 7 is the
                // weekday. The added 7 is for dates before the epoch, as % keeps the sign: 30
                // December 1899 is -1, -1 % 7 is -1, and (-1 + 7) % 7 is 6, Saturday.
                ASSERT_EQ(((got % 7) + 7) % 7, static_cast<int32_t>(chr::weekday{day}.c_encoding()));
            }
            /* The day after the month's last. */
            ASSERT_EQ(day_number(loc, static_cast<int>(m), static_cast<int>(last) + 1, y, &err), -99999999);
            ASSERT_EQ(err, 27);
        }
    }
}

TEST(TimeInfo, InvalidDatesAndZero)
{
    GlLocale *loc = glfmt::en_us_utf8();
    struct Case {
        int m, d, y;
        int32_t err;
    };
    // Error 31 is for the year, 30 for the month and 27 for the day. The last case has both month
    // and day 0 and gives 30, so the month is judged before the day.
    const Case cases[] = {{1, 1, 0, 31},  {1, 1, 10000, 31}, {0, 1, 2024, 30}, {13, 1, 2024, 30}, {4, 31, 2024, 27},
                          {2, 29, 2023, 27}, {2, 30, 2024, 27}, {1, 0, 2024, 27},  {0, 0, 2024, 30}};
    int32_t err = 0;
    for (const Case &c : cases) {
        EXPECT_EQ(day_number(loc, c.m, c.d, c.y, &err), -99999999) << c.m << "/" << c.d << "/" << c.y;
        EXPECT_EQ(err, c.err);
    }
    // All three fields zero is no error: it succeeds with the smallest 32-bit value, while a zero
    // in one field of an otherwise filled date fails.
    EXPECT_EQ(day_number(loc, 0, 0, 0, &err), INT32_MIN);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(day_number(loc, 1, 1, 1900, &err), 1);
    EXPECT_EQ(day_number(loc, 12, 31, 1899, &err), 0);
}

// Passes today's date in as tm, td and ty, so the answer depends on neither the clock nor the
// override. In mode 2 the caller gives ty already counted from 1911.
int32_t century(GlLocale *loc, int m, int d, int yy, int rule, int tm, int td, int ty, int mode = 0,
                int32_t *err = nullptr)
{
    loc->error_cell = 0;
    int32_t r = gl_getcenturyloc_internal(loc, m, d, yy, tm, td, ty, rule, mode);
    if (err != nullptr) *err = loc->error_cell;
    return r;
}

TEST(TimeInfo, CenturyTable)
{
    GlLocale *loc = glfmt::en_us_utf8();
    OverrideGuard guard;
    // Against 1 June 2024, 5 March 2024 is already past. R takes the current century, P the latest
    // earlier date and C the nearest one, all 2024; F needs a later date and moves on to 2124.
    EXPECT_EQ(century(loc, 3, 5, 24, 'R', 6, 1, 2024), 20);
    EXPECT_EQ(century(loc, 3, 5, 24, 'P', 6, 1, 2024), 20);
    EXPECT_EQ(century(loc, 3, 5, 24, 'C', 6, 1, 2024), 20);
    EXPECT_EQ(century(loc, 3, 5, 24, 'F', 6, 1, 2024), 21);
    // C weighs the distance in time: 2060 is about 36 years ahead and 1960 about 64 back, so 20.
    // For 80 it is 56 ahead against 44 back, so 19.
    EXPECT_EQ(century(loc, 1, 1, 60, 'C', 6, 1, 2024), 20);
    EXPECT_EQ(century(loc, 1, 1, 80, 'C', 6, 1, 2024), 19);
    // Today's own date counts as neither future nor past: F goes on to 2124 and P back to 1924.
    EXPECT_EQ(century(loc, 6, 1, 24, 'F', 6, 1, 2024), 21);
    EXPECT_EQ(century(loc, 6, 1, 24, 'P', 6, 1, 2024), 19);
    // 2023 has no 29 February, yet this day is accepted for a two-digit year, unlike 31 April
    // below.
    EXPECT_EQ(century(loc, 2, 29, 23, 'C', 6, 1, 2024), 20);
    // A four-digit year carries its own century, so neither the rule letter nor the impossible day
    // matters.
    for (int rule : {'C', 'F', 'P', 'R', 'x'}) EXPECT_EQ(century(loc, 4, 31, 1999, rule, 6, 1, 2024), 19);
    int32_t err = 0;
    for (int rule : {'C', 'F', 'P', 'x'}) {
        EXPECT_EQ(century(loc, 4, 31, 24, rule, 6, 1, 2024, 0, &err), -1) << static_cast<char>(rule);
        EXPECT_EQ(err, 27);
    }
    // R answers from today's century alone and so does not reject 31 April.
    EXPECT_EQ(century(loc, 4, 31, 24, 'R', 6, 1, 2024, 0, &err), 20);
    /* An invalid today fails under every rule. */
    EXPECT_EQ(century(loc, 1, 1, 24, 'R', 13, 1, 2024, 0, &err), -1);
    EXPECT_EQ(err, 30);
    // The override takes day, month, year, while the century calls take the month first. With
    // today at 15 June 2030, 1 July is still ahead in 2030 but 1 June has to wait for 2130.
    gl_set_current_time(15, 6, 2030);
    EXPECT_EQ(gl_getcentury(loc, 7, 1, 30, 'F'), 20);
    EXPECT_EQ(gl_getcentury(loc, 6, 1, 30, 'F'), 21);
    /* Mode 2 counts from 1911: 2024 is year 113 of the count. */
    EXPECT_EQ(century(loc, 1, 1, 13, 'R', 6, 1, 113, 2), 1);
    EXPECT_EQ(century(loc, 1, 1, 13, 'C', 6, 1, 113, 2), 1);
    // From year 13, year 99 is 86 years ahead and year -1 only 14 back, so the nearest century is
    // -1 before the clamp.
    EXPECT_EQ(century(loc, 1, 1, 99, 'C', 6, 1, 13, 2), 0); /* 0 - 1 becomes 0 */
}

/* The Gregorian year of a result in mode 0 or 2. */
TEST(TimeInfo, CenturyRulesByProperty)
{
    GlLocale *loc = glfmt::en_us_utf8();
    OverrideGuard guard;
    struct Today {
        int m, d, y;
    };
    const Today todays[] = {{1, 1, 2024}, {2, 29, 2024}, {12, 31, 2023}, {6, 15, 1950}};
    for (int mode : {0, 2}) {
        const int shift = mode == 2 ? 1911 : 0;
        for (const Today &t : todays) {
            if (mode == 2 && t.y - shift < 100) continue; /* a current century of 0 clamps -1 */
            // The override is set in Gregorian years in both modes; in mode 2 the library has to
            // take off 1911 itself, and k below is what it should arrive at: 2024 gives 113 / 100
            // = 1.
            gl_set_current_time(t.d, t.m, t.y);
            int32_t tn = 0, err = 0;
            tn = day_number(loc, t.m, t.d, t.y, &err);
            const int k = (t.y - shift) / 100;
            for (int yy = 0; yy < 100; yy++) {
                /* The candidate on today's own date and on 1 March. */
                for (int md = 0; md < 2; md++) {
                    int m = md == 0 ? t.m : 3, d = md == 0 ? t.d : 1;
                    auto full = [&](int32_t c) { return (c * 100 + yy) + shift; };
                    auto number = [&](int32_t c) {
                        int y = full(c);
                        int cm = m, cd = d;
                        // Counts 29 February as 1 March in a common year. Without this day_number
                        // would return its failure marker and the comparisons below would mean
                        // nothing.
                        if (cm == 2 && cd == 29 && !gl_is_leap_year(y)) cm = 3, cd = 1;
                        return day_number(loc, cm, cd, y, &err);
                    };
                    int32_t r = gl_getcenturyloc(loc, m, d, yy, 'R', mode);
                    EXPECT_EQ(r, k);
                    int32_t f = gl_getcenturyloc(loc, m, d, yy, 'F', mode);
                    ASSERT_GE(f, 0);
                    EXPECT_GT(number(f), tn) << yy;
                    // Candidates are a century apart, at most 36525 days (100 * 365 + 25 leap
                    // days). A larger distance would mean that a nearer future date was passed
                    // over.
                    EXPECT_LE(number(f) - tn, 36525) << yy;
                    int32_t p = gl_getcenturyloc(loc, m, d, yy, 'P', mode);
                    if (mode == 2 && p == 0 && (k - 1) < 0) continue;
                    EXPECT_LT(number(p), tn) << yy;
                    EXPECT_LE(tn - number(p), 36525) << yy;
                    int32_t c = gl_getcenturyloc(loc, m, d, yy, 'C', mode);
                    // C need only be no farther from today than the neighbouring centuries, so a
                    // tie passes whichever side is chosen.
                    int64_t best = std::llabs(int64_t{number(c)} - tn);
                    for (int32_t other : {k - 1, k, k + 1})
                        if (!(mode == 2 && other < 0)) {
                            EXPECT_LE(best, std::llabs(int64_t{number(other)} - tn)) << yy;
                        }
                }
            }
        }
    }
}

TEST(TimeInfo, FixedCenturiesOfOtherCalendars)
{
    OverrideGuard guard;
    gllc::Obj obj;
    obj.time = gllc::Obj::time_section({}, {}, "arabic");
    gllc::Loaded arabic = gllc::load_whole(obj.str());
    ASSERT_EQ(arabic.read, 0);
    ASSERT_EQ(arabic.ctx->time.calendar, 4);
    struct Case {
        GlLocale *loc;
        int32_t want;
    };
    // These calendars have one fixed century each. The loop shows that nothing else counts: not
    // the rule, not the impossible 31 April, not a four-digit year, not the today passed in.
    const Case cases[] = {{glfmt::he_il_utf8(), 57}, {glfmt::ar_sa_utf8(), 14}, {arabic.ctx.get(), 0}};
    for (const Case &c : cases)
        for (int rule : {'C', 'F', 'P', 'R'}) {
            EXPECT_EQ(gl_getcentury(c.loc, 4, 31, 24, rule), c.want);
            EXPECT_EQ(gl_getcenturyloc(c.loc, 1, 1, 1999, rule, 2), c.want);
            EXPECT_EQ(gl_getcentury_internal(c.loc, 1, 1, 5, 6, 1, 2024, rule), c.want);
        }
}

/* The shipped locale objects of the product. */
std::vector<std::string> shipped_objects()
{
    // Names are built as directory/file, the form shipped_context is given. The order is whatever
    // the file system yields, so tests must not depend on it.
    std::vector<std::string> out;
    for (const auto &dir : std::filesystem::directory_iterator(gllc::LC_DIR)) {
        if (!dir.is_directory()) continue;
        for (const auto &f : std::filesystem::directory_iterator(dir.path()))
            out.push_back(dir.path().filename().string() + "/" + f.path().filename().string());
    }
    return out;
}

/* An allocator that refuses the nth block (counted from 0) and keeps
** count of what is outstanding. */
int g_fail_at = -1;
// Requests made, refused ones included, so after a full run it is the number of blocks to refuse
// in turn. These are globals because the library takes plain function pointers; reset them before
// each measured call.
int g_calls = 0;
int g_live = 0;
void *counting_alloc(size_t n)
{
    // The count is compared before it goes up, so g_fail_at 0 refuses the first request and -1
    // refuses none. A refused request leaves g_live alone.
    if (g_calls++ == g_fail_at) return nullptr;
    g_live++;
    return std::malloc(n);
}
// Lowers the count for a null pointer too, so callers must test for null first or g_live goes
// below zero.
void counting_release(void *p)
{
    g_live--;
    std::free(p);
}

// A null text reads as "(null)", which keeps a missing entry distinct from an empty one in the
// list comparisons.
std::string text(GlLocale *loc, const char *t)
{
    if (t == nullptr) return "(null)";
    int32_t n = gl_mbsbytes(loc, t);
    return n <= 0 ? std::string() : std::string(t, static_cast<size_t>(n));
}

/* The texts the context holds for item. */
std::vector<std::string> expected_list(GlLocale *loc, int item)
{
    const GlTimePart &tp = loc->time;
    std::vector<std::string> out;
    switch (item) {
    case 1: for (char *t : tp.day) out.push_back(text(loc, t)); break;
    case 2: for (char *t : tp.abday) out.push_back(text(loc, t)); break;
    case 3: for (int i = 0; i < tp.mon_count; i++) out.push_back(text(loc, tp.mon[i])); break;
    case 4: for (int i = 0; i < tp.abmon_count; i++) out.push_back(text(loc, tp.abmon[i])); break;
    case 5:
    case 6:
        for (int i = 0; tp.eras != nullptr && i < tp.era_count; i++)
            out.push_back(text(loc, item == 5 ? tp.eras[i]->name : tp.eras[i]->name2));
        break;
    case 7: for (int i = 0; i < tp.alt_digit_count; i++) out.push_back(text(loc, tp.alt_digits[i])); break;
    default:
        out.push_back(text(loc, tp.am));
        out.push_back(text(loc, tp.pm));
    }
    return out;
}

TEST(TimeInfo, ListsOfEveryShippedLocale)
{
    std::vector<std::string> files = shipped_objects();
    // Without a minimum, an empty or misplaced directory would let the loop below pass without
    // testing anything.
    ASSERT_GE(files.size(), 8u);
    for (const std::string &file : files) {
        GlLocale *loc = glfmt::shipped_context(file);
        ASSERT_NE(loc, nullptr);
        EXPECT_EQ(gl_get_era_count(loc), loc->time.era_count);
        for (int item = 1; item <= 8; item++) {
            std::vector<std::string> want = expected_list(loc, item);
            char **list = nullptr;
            // An impossible count, so that the 0 expected for an empty list shows the call wrote
            // it.
            int32_t count = -5;
            g_fail_at = -1;
            g_calls = g_live = 0;
            int32_t rc = gl_mbstimeinfo_ext(loc, item, &list, &count, counting_alloc, counting_release);
            if (want.empty()) {
                EXPECT_EQ(rc, -1) << file << " item " << item;
                EXPECT_EQ(list, nullptr);
                EXPECT_EQ(count, 0);
                EXPECT_EQ(g_live, 0);
                continue;
            }
            ASSERT_EQ(rc, 0) << file << " item " << item;
            ASSERT_EQ(count, static_cast<int32_t>(want.size()));
            for (int32_t i = 0; i < count; i++) {
                EXPECT_EQ(text(loc, list[i]), want[i]) << file << " item " << item << " entry " << i;
                // Entries may be null where the locale has no text. Each other entry is a block of
                // its own, and the array goes last because the entries are read from it.
                if (list[i] != nullptr) counting_release(list[i]);
            }
            counting_release(list);
            EXPECT_EQ(g_live, 0);
            /* Each block refused in turn: nothing left behind, error 2 for an
            ** entry, the list null and the count 0. */
            const int blocks = g_calls;
            for (int at = 0; at < blocks; at++) {
                g_fail_at = at;
                g_calls = g_live = 0;
                // Any non-null address will do; it is never followed, and only shows that the
                // failing call sets the list to null.
                list = reinterpret_cast<char **>(&count);
                count = 7;
                loc->error_cell = 0;
                EXPECT_EQ(gl_mbstimeinfo_ext(loc, item, &list, &count, counting_alloc, counting_release), -1);
                EXPECT_EQ(list, nullptr);
                EXPECT_EQ(count, 0);
                EXPECT_EQ(g_live, 0) << file << " item " << item << " failing block " << at;
                // Block 0 is the array itself, and its refusal leaves the error cell untouched;
                // refusing a later block sets 2.
                EXPECT_EQ(loc->error_cell, at == 0 ? 0 : 2);
            }
        }
        /* The library's allocator, released with gl_mem_free. */
        char **list = nullptr;
        int32_t count = 0;
        ASSERT_EQ(gl_mbstimeinfo(loc, 1, &list, &count), 0);
        EXPECT_EQ(count, 7);
        for (int32_t i = 0; i < count; i++) gl_mem_free(list[i]);
        gl_mem_free(list);
        /* Items outside 1 to 8 leave the outputs alone. */
        for (int item : {0, 9}) {
            list = reinterpret_cast<char **>(&count);
            count = 42;
            EXPECT_EQ(gl_mbstimeinfo(loc, item, &list, &count), -1);
            EXPECT_EQ(count, 42);
            EXPECT_EQ(list, reinterpret_cast<char **>(&count));
        }
        /* The formats by item number. */
        struct Fmt {
            int32_t item, slot;
        };
        // Item 0 is valid here, although the list call above rejects it.
        const Fmt fmts[] = {{0, GL_FMT_D_T},   {61, GL_FMT_D},      {62, GL_FMT_T},     {63, GL_FMT_T_AMPM},
                            {67, GL_FMT_ERA_D}, {68, GL_FMT_ERA_D_T}, {69, GL_FMT_ERA_T}};
        for (const Fmt &f : fmts) {
            // The pointer is the context's own text, compared by address, so the caller must not
            // free it. An absent format gives an empty string, not null.
            const char *got = gl_get_ltime_fmts(loc, f.item);
            if (loc->time.formats[f.slot] != nullptr)
                EXPECT_EQ(got, loc->time.formats[f.slot]) << file << " " << f.item;
            else
                EXPECT_STREQ(got, "");
        }
        EXPECT_STREQ(gl_get_ltime_fmts(loc, 1), "");
    }
}

TEST(TimeInfo, NullContextAndLocalesWithoutEras)
{
    EXPECT_STREQ(gl_get_ltime_fmts(nullptr, 61), "");
    EXPECT_EQ(gl_get_era_count(nullptr), -1);
    GlLocale *loc = glfmt::en_us_utf8();
    EXPECT_EQ(gl_get_era_count(loc), 0);
    char **list = reinterpret_cast<char **>(&loc);
    int32_t count = 3;
    // Item 5 is in range but this locale has no eras, so the call fails and still clears both
    // outputs, unlike an item outside 1 to 8.
    EXPECT_EQ(gl_mbstimeinfo(loc, 5, &list, &count), -1);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(gl_get_ltime_fmts(loc, 61), loc->time.formats[GL_FMT_D]);
}

/* One thread switches the override between 29 February 2024 and 30 April
** 1999 while another completes two-digit years: every answer is the
** century of one of the two dates. A month and day of one with the year of
** the other would be 29 February 1999 (not a date: -1) or 30 April 2024;
** under ThreadSanitizer any unguarded field would also be reported. */
TEST(TimeInfo, OverrideChangedWhileAnotherThreadReads)
{
    OverrideGuard guard;
    GlLocale *loc = glfmt::en_us_utf8();
    // Set before the writer starts, so that even the first read sees one of the two dates.
    gl_set_current_time(29, 2, 2024);
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::atomic<bool> reading{false};
    std::thread writer([&] {
        /* Starts once the reader has read: on a loaded machine the writer
        ** could otherwise finish every round before the reader runs. */
        while (!reading.load() && !stop.load()) std::this_thread::yield();
        // A full run ends on i = 19999, which is odd, leaving 29 February 2024 as the date checked
        // after the join.
        for (int i = 0; i < 20000 && !stop.load(); i++) {
            if (i % 2 == 0)
                gl_set_current_time(30, 4, 1999);
            else
                gl_set_current_time(29, 2, 2024);
            rounds.fetch_add(1);
        }
    });
    int bad = 0, reads = 0, saw19 = 0, saw20 = 0;
    do {
        // For 1 January 50, both rules give 19 under the 1999 date (1950 is about 49 years back,
        // 2050 about 51 ahead) and 20 under the 2024 one. The two calls read today separately, so
        // r and c may differ and are not compared with each other.
        int32_t r = gl_getcentury(loc, 1, 1, 50, 'R');
        int32_t c = gl_getcentury(loc, 1, 1, 50, 'C');
        if (r == 19) saw19++;
        if (r == 20) saw20++;
        if ((r != 19 && r != 20) || (c != 19 && c != 20)) bad++;
        reads++;
        // Releases the writer after the first read; the do loop makes sure this happens at least
        // once.
        reading.store(true);
    } while (rounds.load() < 20000 && reads < 2000000);
    // Both of the writer's loops watch this flag, so the join cannot hang if the read limit was
    // reached first.
    stop.store(true);
    writer.join();
    EXPECT_EQ(bad, 0);
    EXPECT_GT(saw19 + saw20, 0);
    GlCurrDate today{};
    gl_today(&today);
    EXPECT_EQ(today.month, 2);
    EXPECT_EQ(today.day, 29);
    EXPECT_EQ(today.year, 2024);
    // With the override gone, gl_today must agree with the date the currdate hook supplies.
    gl_reset_time();
    GlCurrDate hook{};
    gl_today(&today);
    _gl_ext_currdate(&hook);
    EXPECT_EQ(today.year, hook.year);
    EXPECT_EQ(today.month, hook.month);
}

} // namespace
