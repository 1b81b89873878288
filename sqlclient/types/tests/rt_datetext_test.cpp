/*
** DATE text end to end: text read under DBDATE, GL_DATE, a date mask and an
** era DBDATE of the Japanese locale; two-digit years under every DBCENTURY
** rule and under a per-call century letter, also while another thread
** parses with the process-wide one; days written and read back against
** std::chrono's civil calendar; and a GL_DATE whose text is longer than a
** short reader's buffer read back into month, day and year.
**
** Today is pinned by DBTODAY. DBTODAY is evaluated once per thread and a
** forked child inherits the forking thread's state, so every body that
** needs the pinned today runs in a thread of its own inside the child.
**
** The round trips run over boundary years and a fixed-seed sample of days;
** with TRV_DATE_SWEEP=full they run over every day from 0001-01-01 to
** 9999-12-31 (the Release-only ctest label release_sweep).
*/
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <latch>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "genlib/rdatefmt.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_datefields.h"
#include "sqlclient/types/rt_dtime_deps.h"
#include "sqlclient/types/tests/types_child.h"

namespace
{

using typestest::in_child;
using Env = std::map<std::string, std::string>;

/* Today for every body below: 15 June 2024, noon. */
const char *const k_dbtoday = "2024-06-15 12:00:00";

/* EUC-JP era names of the shipped ja_jp.ujis object. */
#define REIWA "\xCE\xE1\xCF\xC2"
#define HEISEI "\xCA\xBF\xC0\xAE"
#define SHOWA "\xBE\xBC\xCF\xC2"

int32_t day_of(int y, unsigned m, unsigned d)
{
    using namespace std::chrono;
    return (int32_t)(sys_days(year(y) / month(m) / day(d)) - sys_days(year(1899) / December / 31))
        .count();
}

std::chrono::year_month_day civil(int32_t n)
{
    using namespace std::chrono;
    return year_month_day(sys_days(year(1899) / December / 31) + days(n));
}

Env with_today(Env env)
{
    env["DBTODAY"] = k_dbtoday;
    return env;
}

/* Runs body in a new thread and waits for it to end. */
void in_fresh_thread(const std::function<void()> &body)
{
    std::thread t(body);
    t.join();
}

/* The thread's locale is ready and its today is the pinned one. */
void expect_pinned_today()
{
    ASSERT_EQ(rt_locale_ready(), 0);
    int32_t today = 0;
    date_today(&today);
    ASSERT_EQ(today, day_of(2024, 6, 15)) << "DBTODAY pins today";
}

std::string text_of(int32_t day)
{
    std::vector<char> buf(DATE_TEXT_MAX, '#');
    int32_t rc = date_to_text(day, buf.data());
    EXPECT_EQ(rc, 0) << day;
    return rc == 0 ? std::string(buf.data()) : std::string();
}

} // namespace

/* ---- reading ---- */

namespace
{

enum Out {
    DAY,   /* the day y-m-d */
    NUL,   /* the NULL DATE */
    TODAY, /* today's date (a mask reader's failure) */
    KEEP,  /* the output as it was */
};

/* The set-ups the reading table runs under, each in a child of its own. */
struct ReadSetup {
    const char *name; /* the rows' key */
    Env env;
};

const ReadSetup k_read_setups[] = {
    {"MDY4/", {{"DBDATE", "MDY4/"}}},
    {"DMY2-", {{"DBDATE", "DMY2-"}}},
    {"Y4MD.", {{"DBDATE", "Y4MD."}}},
    {"ja GY2MD/", {{"CLIENT_LOCALE", "ja_jp.ujis"}, {"DBDATE", "GY2MD/"}}},
    {"GL %d %B %iY", {{"GL_DATE", "%d %B %iY"}}},
    {"GL %m/%d", {{"GL_DATE", "%m/%d"}}},
};

struct ReadRow {
    const char *setup; /* a name of k_read_setups */
    const char *mask;  /* null: date_from_text under the format in force */
    const char *text;
    int32_t rc;
    Out out;
    int y = 0;
    unsigned m = 0, d = 0;
};

/* Era names are EUC-JP. The locale library counts an era year from each
** anniversary of the era's start (Reiwa from 1 May 2019): the era rows
** pick days whose era year does not depend on that, and two show it. */
const ReadRow k_read_rows[] = {
    /* Numeric short form; field scanner with month names; the separator
    ** rule; impossible fields; blank text. */
    {"MDY4/", nullptr, "3/7/2024", 0, DAY, 2024, 3, 7},
    {"MDY4/", nullptr, "03/07/2024", 0, DAY, 2024, 3, 7},
    {"MDY4/", nullptr, "3 7 2024", 0, DAY, 2024, 3, 7},
    {"MDY4/", nullptr, "03072024", 0, DAY, 2024, 3, 7},
    {"MDY4/", nullptr, "030724", 0, DAY, 2024, 3, 7},
    {"MDY4/", nullptr, "3/7/24", 0, DAY, 2024, 3, 7},
    {"MDY4/", nullptr, "  3/7/2024  ", 0, DAY, 2024, 3, 7},
    {"MDY4/", nullptr, "3/7 2024", 0, DAY, 2024, 3, 7},
    {"MDY4/", nullptr, "3/072024", -1218, NUL},
    {"MDY4/", nullptr, "Mar 7 2024", 0, DAY, 2024, 3, 7},
    {"MDY4/", nullptr, "march 7, 2024", 0, DAY, 2024, 3, 7},
    {"MDY4/", nullptr, "MARCH 7 2024", 0, DAY, 2024, 3, 7},
    {"MDY4/", nullptr, "7 Mar 2024", -1206, NUL},
    {"MDY4/", nullptr, "13/01/2024", -1205, NUL},
    {"MDY4/", nullptr, "02/30/2024", -1206, NUL},
    {"MDY4/", nullptr, "02/29/2023", -1206, NUL},
    {"MDY4/", nullptr, "02/29/2024", 0, DAY, 2024, 2, 29},
    {"MDY4/", nullptr, "3/7/2024x", -1218, NUL},
    {"MDY4/", nullptr, "12/31/9999", 0, DAY, 9999, 12, 31},
    {"MDY4/", nullptr, "01/01/0001", 0, DAY, 1, 1, 1},
    {"MDY4/", nullptr, "", 0, NUL},
    {"MDY4/", nullptr, "   ", 0, NUL},
    /* Masks: their own field order whatever DBDATE says, the empty-field
    ** check (nothing written) and a reader's failure leaving today. */
    {"MDY4/", "yyyymmdd", "20240307", 0, DAY, 2024, 3, 7},
    {"MDY4/", "dd/mm/yyyy", "07/03/2024", 0, DAY, 2024, 3, 7},
    {"MDY4/", "dd.mm.yyyy", "7.3.2024", 0, DAY, 2024, 3, 7},
    {"MDY4/", "Mm/DD/YyYy", "03/07/2024", 0, DAY, 2024, 3, 7},
    {"MDY4/", "mmm dd yyyy", "Mar 07 2024", 0, DAY, 2024, 3, 7},
    {"MDY4/", "mm/dd/yy", "03/07/24", 0, DAY, 2024, 3, 7},
    {"MDY4/", "dd/mm/yyyy", "/03/2024", -1206, KEEP},
    {"MDY4/", "dd/mm/yyyy", "07//2024", -1205, KEEP},
    {"MDY4/", "mm/dd/yyyy", "/07/2024", -1205, KEEP},
    {"MDY4/", "mm/yyyy", "03/2024", -1212, KEEP},
    {"MDY4/", "dd/mm/yyyy", "31/02/2024", -1206, TODAY},
    {"MDY4/", "dd/mm/yyyy", "07/13/2024", -1205, TODAY},
    /* Day first; two-digit years in today's century (rule R); any one
    ** separator character in the numeric short form. */
    {"DMY2-", nullptr, "07-03-24", 0, DAY, 2024, 3, 7},
    {"DMY2-", nullptr, "7-3-24", 0, DAY, 2024, 3, 7},
    {"DMY2-", nullptr, "070324", 0, DAY, 2024, 3, 7},
    {"DMY2-", nullptr, "07032024", 0, DAY, 2024, 3, 7},
    {"DMY2-", nullptr, "07-03-2024", 0, DAY, 2024, 3, 7},
    {"DMY2-", nullptr, "07/03/24", 0, DAY, 2024, 3, 7},
    {"DMY2-", nullptr, "31-12-99", 0, DAY, 2099, 12, 31},
    {"DMY2-", nullptr, "31-04-24", -1206, NUL},
    {"DMY2-", nullptr, "07-13-24", -1205, NUL},
    {"DMY2-", nullptr, "07-03", -1204, NUL},
    {"DMY2-", nullptr, "07-03-24 x", -1218, NUL},
    {"DMY2-", nullptr, "", 0, NUL},
    /* Year first; six digits read as a four-digit year whose last two
    ** digits are the month. */
    {"Y4MD.", nullptr, "2024.03.07", 0, DAY, 2024, 3, 7},
    {"Y4MD.", nullptr, "2024.3.7", 0, DAY, 2024, 3, 7},
    {"Y4MD.", nullptr, "20240307", 0, DAY, 2024, 3, 7},
    {"Y4MD.", nullptr, "24.03.07", 0, DAY, 2024, 3, 7},
    {"Y4MD.", nullptr, "240307", 0, DAY, 2024, 3, 7},
    {"Y4MD.", nullptr, "9999.12.31", 0, DAY, 9999, 12, 31},
    {"Y4MD.", nullptr, "0001.01.01", 0, DAY, 1, 1, 1},
    {"Y4MD.", nullptr, "2024.13.07", -1205, NUL},
    {"Y4MD.", nullptr, "2024.02.30", -1206, NUL},
    {"Y4MD.", nullptr, "2024.03.07.", -1218, NUL},
    /* An era DBDATE: the era name (full or its letter) is required; a one-
    ** or two-digit era year is read as typed. */
    {"ja GY2MD/", nullptr, REIWA "06/06/07", 0, DAY, 2024, 6, 7},
    {"ja GY2MD/", nullptr, REIWA "6/6/7", 0, DAY, 2024, 6, 7},
    {"ja GY2MD/", nullptr, REIWA "0006/06/07", 0, DAY, 2024, 6, 7},
    {"ja GY2MD/", nullptr, "R06/06/07", 0, DAY, 2024, 6, 7},
    {"ja GY2MD/", nullptr, "r6/6/7", 0, DAY, 2024, 6, 7},
    {"ja GY2MD/", nullptr, HEISEI "31/04/30", 0, DAY, 2019, 4, 30},
    {"ja GY2MD/", nullptr, "H31/04/30", 0, DAY, 2019, 4, 30},
    {"ja GY2MD/", nullptr, "h5/3/7", 0, DAY, 1993, 3, 7},
    {"ja GY2MD/", nullptr, SHOWA "63/12/31", 0, DAY, 1988, 12, 31},
    /* Before the anniversary, Reiwa 6 is already 2025; Showa 64 would
    ** begin on 25 December 1989, after Showa's end. */
    {"ja GY2MD/", nullptr, "R06/03/07", 0, DAY, 2025, 3, 7},
    {"ja GY2MD/", nullptr, SHOWA "64/01/07", -1236, NUL},
    {"ja GY2MD/", nullptr, "06/06/07", -1237, NUL},
    {"ja GY2MD/", nullptr, "", 0, NUL},
    /* GL_DATE: no field order, the format-driven parse; a format without a
    ** year gives a day of 1900. */
    {"GL %d %B %iY", nullptr, "07 March 2024", 0, DAY, 2024, 3, 7},
    {"GL %d %B %iY", nullptr, "  07 March 2024", 0, DAY, 2024, 3, 7},
    {"GL %d %B %iY", nullptr, "30 February 2024", -1206, NUL},
    {"GL %d %B %iY", nullptr, "", 0, NUL},
    {"GL %m/%d", nullptr, "03/07", 0, DAY, 1900, 3, 7},
};

/* The rows of one set-up, read in a fresh thread of a child under it. */
void run_reads(const char *rows_of, const Env &env)
{
    in_child(with_today(env), [&] {
        in_fresh_thread([&] {
            expect_pinned_today();
            for (const ReadRow &r : k_read_rows) {
                if (strcmp(r.setup, rows_of) != 0) continue;
                std::string what = std::string(r.setup) + " " +
                                   (r.mask ? r.mask : "(format in force)") + " '" + r.text + "'";
                const int32_t sentinel = 777;
                int32_t out = sentinel;
                int32_t rc = r.mask ? date_from_text_mask(&out, r.mask, r.text)
                                    : date_from_text(r.text, &out);
                EXPECT_EQ(rc, r.rc) << what;
                switch (r.out) {
                case DAY:
                    EXPECT_EQ(out, day_of(r.y, r.m, r.d)) << what;
                    break;
                case NUL:
                    EXPECT_EQ(out, DATE_NULL) << what;
                    break;
                case TODAY:
                    EXPECT_EQ(out, day_of(2024, 6, 15)) << what;
                    break;
                case KEEP:
                    EXPECT_EQ(out, sentinel) << what;
                    break;
                }
            }
        });
    });
}

} // namespace

/* One table of (set-up, mask, text, result) read under DBDATE "MDY4/",
** "DMY2-", "Y4MD.", an era DBDATE of the Japanese locale and GL_DATE;
** without DBDATE the built-in month, day, year order reads the "MDY4/"
** rows alike. */
TEST(DateTextRead, Table)
{
    for (const ReadSetup &s : k_read_setups)
        run_reads(s.name, s.env);
    run_reads("MDY4/", {});
}

/* Under the era DBDATE a day is written with the era letter and a two-digit
** era year. */
TEST(DateTextRead, JapaneseEraWrittenBack)
{
    in_child({{"CLIENT_LOCALE", "ja_jp.ujis"}, {"DBDATE", "GY2MD/"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        EXPECT_EQ(text_of(day_of(2024, 6, 7)), "R06/06/07");
        EXPECT_EQ(text_of(day_of(2024, 3, 7)), "R05/03/07");
        EXPECT_EQ(text_of(day_of(1989, 1, 8)), "H01/01/08");
        EXPECT_EQ(text_of(day_of(1989, 1, 7)), "S63/01/07");
    });
}

/* ---- the century of two-digit years ---- */

/* Every DBCENTURY rule with today pinned at 15 June 2024, through the
** numeric short form, the field scanner and a mask. */
TEST(DateTextCentury, EveryRule)
{
    struct Row {
        const char *text;
        int year;
    };
    const struct {
        const char *rule;
        std::vector<Row> rows;
    } sets[] = {
        {"R", {{"1/1/30", 2030}, {"1/1/99", 2099}, {"1/1/10", 2010}}},
        {"F", {{"1/1/30", 2030}, {"1/1/10", 2110}, {"7/1/24", 2024}, {"5/1/24", 2124}}},
        {"P", {{"1/1/30", 1930}, {"1/1/10", 2010}, {"5/1/24", 2024}, {"7/1/24", 1924}}},
        {"C", {{"1/1/30", 2030}, {"1/1/80", 1980}, {"1/1/70", 2070}, {"1/1/75", 1975}}},
    };
    for (const auto &s : sets) {
        in_child(with_today({{"DBCENTURY", s.rule}}), [&] {
            in_fresh_thread([&] {
                expect_pinned_today();
                for (const Row &r : s.rows) {
                    unsigned m = 0, d = 0, y = 0;
                    ASSERT_EQ(sscanf(r.text, "%u/%u/%u", &m, &d, &y), 3);
                    int32_t want = day_of(r.year, m, d);
                    int32_t out = 0;
                    EXPECT_EQ(date_from_text(r.text, &out), 0) << s.rule << " " << r.text;
                    EXPECT_EQ(out, want) << s.rule << " " << r.text;
                    /* The same date through the field scanner (a month name)
                    ** and through a mask. */
                    static const char *const k_months[] = {"Jan", "Feb", "Mar", "Apr",
                                                           "May", "Jun", "Jul", "Aug",
                                                           "Sep", "Oct", "Nov", "Dec"};
                    std::string named = std::string(k_months[m - 1]) + " " + std::to_string(d) +
                                        " " + std::to_string(y);
                    out = 0;
                    EXPECT_EQ(date_from_text(named.c_str(), &out), 0) << s.rule << " " << named;
                    EXPECT_EQ(out, want) << s.rule << " " << named;
                    char masked[16];
                    snprintf(masked, sizeof masked, "%02u-%02u-%02u", d, m, y);
                    out = 0;
                    EXPECT_EQ(date_from_text_mask(&out, "dd-mm-yy", masked), 0)
                        << s.rule << " " << masked;
                    EXPECT_EQ(out, want) << s.rule << " " << masked;
                }
            });
        });
    }
}

/* The caller's letter when it is one of the four, else the default; no
** other value trips the check. */
TEST(DateTextCentury, LetterOverride)
{
    in_child({}, [] {
        const struct {
            int32_t letter, fallback, want;
        } cases[] = {{'P', 'R', 'P'}, {'F', 'R', 'F'}, {'C', 'P', 'C'},
                     {'R', 'F', 'R'}, {'p', 'R', 'R'}, {'X', 'F', 'F'},
                     {0, 'C', 'C'},   {-1, 'P', 'P'},  {0x150, 'R', 'R'}};
        for (const auto &c : cases)
            EXPECT_EQ(rt_century_letter_override(c.letter, c.fallback), c.want) << c.letter;
    });
}

/* A per-call letter rules that one call only: the next call without one,
** and the process-wide letter, keep DBCENTURY's; an unknown letter means
** DBCENTURY's. */
TEST(DateTextCentury, PerCallLetter)
{
    struct Row {
        int32_t letter;
        const char *text;
        int year;
    };
    const struct {
        const char *dbcentury;
        int32_t process_letter;
        int year_1_1_30; /* 1/1/30 under DBCENTURY */
        std::vector<Row> rows;
    } sets[] = {
        {nullptr,
         'R',
         2030,
         {{'P', "1/1/30", 1930},
          {'F', "1/1/10", 2110},
          {'C', "1/1/80", 1980},
          {'R', "1/1/30", 2030},
          {'X', "1/1/30", 2030},
          {0, "1/1/30", 2030},
          {'p', "1/1/30", 2030}}},
        {"P", 'P', 1930, {{'R', "1/1/30", 2030}, {'X', "1/1/30", 1930}, {'F', "1/1/10", 2110}}},
    };
    for (const auto &s : sets) {
        Env env;
        if (s.dbcentury != nullptr) env["DBCENTURY"] = s.dbcentury;
        in_child(with_today(env), [&] {
            in_fresh_thread([&] {
                expect_pinned_today();
                for (const Row &r : s.rows) {
                    unsigned m = 0, d = 0, y = 0;
                    ASSERT_EQ(sscanf(r.text, "%u/%u/%u", &m, &d, &y), 3);
                    int32_t out = 0;
                    EXPECT_EQ(date_from_text_century(r.text, &out, r.letter), 0)
                        << r.letter << " " << r.text;
                    EXPECT_EQ(out, day_of(r.year, m, d)) << r.letter << " " << r.text;
                    char masked[16];
                    snprintf(masked, sizeof masked, "%02u%02u%02u", m, d, y);
                    out = 0;
                    EXPECT_EQ(date_from_text_mask_century(&out, "mmddyy", masked, r.letter), 0)
                        << r.letter << " " << masked;
                    EXPECT_EQ(out, day_of(r.year, m, d)) << r.letter << " " << masked;
                    out = 0;
                    EXPECT_EQ(date_from_text("1/1/30", &out), 0);
                    EXPECT_EQ(out, day_of(s.year_1_1_30, 1, 1)) << "after letter " << r.letter;
                    EXPECT_EQ(rt_dbcentury_letter(), s.process_letter);
                }
            });
        });
    }
}

/* Two threads start together: one reads '1/1/99' with the letter P, the
** other without a letter. The second always gets DBCENTURY's century (R:
** 2099), the first always P's (1999). Also run under ThreadSanitizer. */
TEST(DateTextCentury, PerCallLetterBesideAnotherThread)
{
    in_child(with_today({}), [] {
        constexpr int k_rounds = 2000;
        std::latch start(2);
        std::atomic<int> wrong_p{0}, wrong_default{0};
        std::atomic<int32_t> first_p{0}, first_default{0};
        auto reader = [&](bool with_letter) {
            const int32_t want = with_letter ? day_of(1999, 1, 1) : day_of(2099, 1, 1);
            std::atomic<int> &wrong = with_letter ? wrong_p : wrong_default;
            std::atomic<int32_t> &first = with_letter ? first_p : first_default;
            /* Each thread sets up its own state first, so that the two
            ** loops run side by side from the start. */
            const int32_t ready = rt_locale_ready();
            start.arrive_and_wait();
            EXPECT_EQ(ready, 0);
            for (int i = 0; i < k_rounds; i++) {
                int32_t out = 0;
                int32_t rc = with_letter ? date_from_text_century("1/1/99", &out, 'P')
                                         : date_from_text("1/1/99", &out);
                if (rc != 0 || out != want) {
                    if (wrong.fetch_add(1) == 0) first.store(rc != 0 ? rc : out);
                }
            }
        };
        std::thread a(reader, true);
        std::thread b(reader, false);
        a.join();
        b.join();
        EXPECT_EQ(wrong_p.load(), 0) << "letter P; first wrong result " << first_p.load();
        EXPECT_EQ(wrong_default.load(), 0)
            << "DBCENTURY's letter; first wrong result " << first_default.load();
        EXPECT_EQ(rt_dbcentury_letter(), 'R');
    });
}

/* ---- a long GL_DATE ---- */

/* A GL_DATE whose text is 110 bytes, the date itself after byte 96: the
** whole text is written and read back into month, day and year; a short
** capacity fails inside its buffer. ASan watches both buffers. */
TEST(DateTextLong, GlDateLongerThanAShortBuffer)
{
    const std::string pad(100, ' ');
    in_child({{"GL_DATE", pad + "%m/%d/%iY"}}, [&] {
        ASSERT_EQ(rt_locale_ready(), 0);
        const struct {
            int y;
            unsigned m, d;
            const char *text;
        } cases[] = {{2024, 3, 7, "03/07/2024"},
                     {1, 1, 1, "01/01/0001"},
                     {9999, 12, 31, "12/31/9999"},
                     {1900, 1, 1, "01/01/1900"}};
        for (const auto &c : cases) {
            int32_t day = day_of(c.y, c.m, c.d);
            std::string text = text_of(day);
            EXPECT_EQ(text, pad + c.text);
            date_mdy_t mdy = {-1, -1, -1};
            EXPECT_EQ(date_to_calendar_mdy(day, &mdy), 0) << c.text;
            EXPECT_EQ(mdy.month, (int16_t)c.m) << c.text;
            EXPECT_EQ(mdy.day, (int16_t)c.d) << c.text;
            EXPECT_EQ(mdy.year, (int16_t)c.y) << c.text;
            int32_t back = 0;
            EXPECT_EQ(date_from_text(text.c_str(), &back), 0) << c.text;
            EXPECT_EQ(back, day) << c.text;
        }
        /* A capacity too small for the text: the formatter's "no room"
        ** (-1273), an empty text and nothing written past the buffer (a
        ** heap block of exactly that size). */
        std::vector<char> small(20, '#');
        EXPECT_EQ(date_to_text_cap(day_of(2024, 3, 7), small.data(), (int32_t)small.size()), -1273);
        EXPECT_EQ(small[0], '\0');
    });
}

/* ---- round trips ---- */

namespace
{

struct Sweep {
    const char *name;
    Env env;
    /* The text expected for y-m-d. */
    std::function<std::string(int, unsigned, unsigned)> expect;
};

const char *const k_month_names[] = {"January",   "February", "March",    "April",
                                     "May",       "June",     "July",     "August",
                                     "September", "October",  "November", "December"};

std::string fmt(const char *f, unsigned a, unsigned b, unsigned c)
{
    char buf[64];
    snprintf(buf, sizeof buf, f, a, b, c);
    return buf;
}

bool full_sweep()
{
    const char *v = getenv("TRV_DATE_SWEEP");
    return v != nullptr && strcmp(v, "full") == 0;
}

/* The days to visit between first and last: all of them in a full sweep;
** otherwise every day of the boundary years in range and a fixed-seed
** sample. */
std::vector<int32_t> days_to_visit(int32_t first, int32_t last, const std::vector<int> &years,
                                   int sample)
{
    std::vector<int32_t> out;
    if (full_sweep()) {
        out.reserve((size_t)(last - first + 1));
        for (int32_t n = first; n <= last; n++)
            out.push_back(n);
        return out;
    }
    for (int y : years) {
        for (int32_t n = day_of(y, 1, 1); n <= day_of(y, 12, 31); n++)
            if (n >= first && n <= last) out.push_back(n);
    }
    std::mt19937 gen(20261212u);
    std::uniform_int_distribution<int32_t> pick(first, last);
    for (int i = 0; i < sample; i++)
        out.push_back(pick(gen));
    return out;
}

} // namespace

/* Every day (or the sample) written under several DBDATE and GL_DATE
** formats with four-digit years: the text is the civil calendar's date,
** it reads back to the same day, and the locale calendar's month, day and
** year are the civil calendar's. */
TEST(DateTextRoundTrip, DbdateAndGlDate)
{
    const std::vector<Sweep> sweeps = {
        {"MDY4/",
         {{"DBDATE", "MDY4/"}},
         [](int y, unsigned m, unsigned d) { return fmt("%02u/%02u/%04u", m, d, y); }},
        {"DMY4-",
         {{"DBDATE", "DMY4-"}},
         [](int y, unsigned m, unsigned d) { return fmt("%02u-%02u-%04u", d, m, y); }},
        {"Y4MD.",
         {{"DBDATE", "Y4MD."}},
         [](int y, unsigned m, unsigned d) { return fmt("%04u.%02u.%02u", y, m, d); }},
        {"MDY40",
         {{"DBDATE", "MDY40"}},
         [](int y, unsigned m, unsigned d) { return fmt("%02u%02u%04u", m, d, y); }},
        {"GL_DATE %iY-%m-%d",
         {{"GL_DATE", "%iY-%m-%d"}},
         [](int y, unsigned m, unsigned d) { return fmt("%04u-%02u-%02u", y, m, d); }},
        {"GL_DATE %d %B %iY",
         {{"GL_DATE", "%d %B %iY"}},
         [](int y, unsigned m, unsigned d) {
             return fmt("%02u ", d, 0, 0) + k_month_names[m - 1] + fmt(" %04u", y, 0, 0);
         }},
    };
    const std::vector<int> years = {1,    2,    99,   100,  101,  999,  1000, 1582, 1752, 1899,
                                    1900, 1901, 1999, 2000, 2001, 2024, 2100, 2400, 9998, 9999};
    const std::vector<int32_t> days = days_to_visit(DATE_MIN, DATE_MAX, years, 20000);
    for (const Sweep &s : sweeps) {
        in_child(
            s.env,
            [&] {
                ASSERT_EQ(rt_locale_ready(), 0);
                int failures = 0;
                std::vector<char> buf(DATE_TEXT_MAX);
                for (int32_t n : days) {
                    if (failures >= 10) break;
                    std::chrono::year_month_day ref = civil(n);
                    const int y = (int)ref.year();
                    const unsigned m = (unsigned)ref.month(), d = (unsigned)ref.day();
                    const std::string want = s.expect(y, m, d);
                    if (date_to_text(n, buf.data()) != 0 || want != buf.data()) {
                        ADD_FAILURE() << s.name << " day " << n << ": '" << buf.data()
                                      << "', want '" << want << "'";
                        failures++;
                        continue;
                    }
                    int32_t back = 0;
                    int32_t rc = date_from_text(buf.data(), &back);
                    if (rc != 0 || back != n) {
                        ADD_FAILURE() << s.name << " '" << buf.data() << "': rc " << rc << " day "
                                      << back << ", want " << n;
                        failures++;
                    }
                    date_mdy_t mdy = {0, 0, 0};
                    rc = date_to_calendar_mdy(n, &mdy);
                    if (rc != 0 || mdy.year != y || (unsigned)mdy.month != m ||
                        (unsigned)mdy.day != d) {
                        ADD_FAILURE() << s.name << " calendar of " << want << ": rc " << rc << " "
                                      << mdy.month << "/" << mdy.day << "/" << mdy.year;
                        failures++;
                    }
                }
            },
            full_sweep() ? 3600 : 60);
    }
}

/* The Japanese era DBDATE: every day (or the sample) from the first
** shipped era's start to 2099 reads back to the same day, and the locale
** calendar gives the civil month and day. */
TEST(DateTextRoundTrip, JapaneseEra)
{
    const int32_t first = day_of(1868, 9, 8), last = day_of(2099, 12, 31);
    const std::vector<int32_t> days =
        days_to_visit(first, last, {1868, 1869, 1912, 1926, 1927, 1989, 2019, 2020, 2099}, 3000);
    in_child(
        {{"CLIENT_LOCALE", "ja_jp.ujis"}, {"DBDATE", "GY2MD/"}},
        [&] {
            ASSERT_EQ(rt_locale_ready(), 0);
            int failures = 0;
            std::vector<char> buf(DATE_TEXT_MAX);
            for (int32_t n : days) {
                if (failures >= 10) break;
                std::chrono::year_month_day ref = civil(n);
                int32_t back = 0, rc = date_to_text(n, buf.data());
                if (rc == 0) rc = date_from_text(buf.data(), &back);
                if (rc != 0 || back != n) {
                    ADD_FAILURE() << "day " << n << " '" << buf.data() << "': rc " << rc << " day "
                                  << back;
                    failures++;
                }
                date_mdy_t mdy = {0, 0, 0};
                rc = date_to_calendar_mdy(n, &mdy);
                if (rc != 0 || (unsigned)mdy.month != (unsigned)ref.month() ||
                    (unsigned)mdy.day != (unsigned)ref.day()) {
                    ADD_FAILURE() << "calendar of day " << n << ": rc " << rc << " " << mdy.month
                                  << "/" << mdy.day;
                    failures++;
                }
            }
        },
        full_sweep() ? 3600 : 60);
}
