/*
** DATETIME and INTERVAL arithmetic: one table of edge cases over every
** operation (month ends and leap days, mismatched qualifiers, the DATE
** range, carries out of the first field, signs, overflowing products,
** truncated quotients, ratios, NULL operands); random YEAR TO SECOND
** values moved by DAY TO SECOND and YEAR TO MONTH spans, and differences
** of such values, checked against std::chrono's civil calendar; INTERVALs
** of many qualifiers through a unit count and back.
*/
#include "sqlclient/types/rt_dtarith.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_dec_text.h"
#include "sqlclient/types/rt_dtime_deps.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_valop_deps.h"
#include "sqlclient/types/tests/dtime_text.h"
#include "sqlclient/types/tests/types_child.h"
#include "testsupport/trv_cat.h"

namespace {

using namespace std::chrono;

// The first argument of TU_QUAL is the digit count of the whole value, not of the first field:
// YEAR TO MONTH is 4 + 2 = 6, and q_d8s is 8 day digits plus two each for hour, minute and second,
// 14 in all.
const int32_t q_ymd = TU_YEAR_TO_DAY, q_ysec = TU_YEAR_TO_SECOND;
const int32_t q_ym = TU_QUAL(6, TU_YEAR, TU_MONTH), q_mm = TU_QUAL(2, TU_MONTH, TU_MONTH);
const int32_t q_dd = TU_QUAL(2, TU_DAY, TU_DAY), q_hh = TU_QUAL(2, TU_HOUR, TU_HOUR);
const int32_t q_d8s = TU_QUAL(14, TU_DAY, TU_SECOND);

// The operation decides which members of a Case are read. ADD and SUB_IV ignore q_out, EXTEND
// ignores b and qb, MUL and DIV take b as a number and ignore qb, and RATIO ignores q_out.
enum Op { ADD, SUB_IV, SUB_DT, EXTEND, MUL, DIV, RATIO };

using typestest::dt_text;
using typestest::iv_text;

/* A value of either type from its text; a NULL one from nullptr. */
dec_t value_of(const char *text, int32_t q, bool datetime)
{
    // The value starts as NULL, so a nullptr text returns before any parsing and its qualifier
    // plays no part. A text that does not parse is reported with EXPECT, which lets the case go
    // on.
    dec_t d;
    dec_set_null(&d);
    if (text == nullptr) return d;
    int32_t rc = datetime ? rt_datetime_from_text(text, &d, q) : rt_interval_from_text(text, &d, q);
    EXPECT_EQ(rc, 0) << text;
    return d;
}

// When rc is not 0, want is not read and may be nullptr; a row with rc 0 needs a text, and ""
// stands for a NULL result.
struct Case {
    const char *what;
    Op op;
    const char *a;
    int32_t qa;
    const char *b; /* second operand's text, or the number for MUL and DIV */
    int32_t qb;
    int32_t q_out;
    int32_t rc;
    const char *want; /* result text, or the ratio's "%g" */
};

/* Runs one case; returns the result text (or "rc N"). */
std::string run(const Case &c)
{
    char num[64];
    switch (c.op) {
    case ADD:
    case SUB_IV: {
        // The result has no qualifier going in, unlike the INTERVAL results below. It has to come
        // back with that of the DATETIME operand.
        dtime_t dt = {(int16_t)c.qa, value_of(c.a, c.qa, true)}, out;
        intrvl_t iv = {(int16_t)c.qb, value_of(c.b, c.qb, false)};
        int32_t rc = c.op == ADD ? dtime_add_intv(&dt, &iv, &out) : dtime_sub_intv(&dt, &iv, &out);
        // Checked before rc is looked at, so the qualifier must be set on the failing and NULL
        // rows too.
        EXPECT_EQ(out.dt_qualifier, c.qa) << c.what;
        return rc != 0 ? "rc " + std::to_string(rc) : dt_text(out.dt_value, c.qa);
    }
    case SUB_DT: {
        dtime_t l = {(int16_t)c.qa, value_of(c.a, c.qa, true)}, r = {(int16_t)c.qb, value_of(c.b, c.qb, true)};
        intrvl_t out;
        // The caller chooses the result's fields: dtime_subtract finds the wanted qualifier in the
        // output, so it must be stored before the call. EXTEND, MUL and DIV work the same way.
        out.dt_qualifier = (int16_t)c.q_out;
        int32_t rc = dtime_subtract(&l, &r, &out);
        return rc != 0 ? "rc " + std::to_string(rc) : iv_text(out.dt_value, c.q_out);
    }
    case EXTEND: {
        intrvl_t in = {(int16_t)c.qa, value_of(c.a, c.qa, false)}, out;
        out.dt_qualifier = (int16_t)c.q_out;
        int32_t rc = intv_extend(&in, &out);
        return rc != 0 ? "rc " + std::to_string(rc) : iv_text(out.dt_value, c.q_out);
    }
    case MUL:
    case DIV: {
        intrvl_t in = {(int16_t)c.qa, value_of(c.a, c.qa, false)}, out;
        out.dt_qualifier = (int16_t)c.q_out;
        // The factor or divisor goes in as a double, so "1.5" scales 50 days to 75, which still
        // fits DAY(2), while "3" gives 150 and is expected to fail with -1265.
        int32_t rc = c.op == MUL ? intv_mul_double(&in, strtod(c.b, nullptr), &out)
                                 : intv_div_double(&in, strtod(c.b, nullptr), &out);
        return rc != 0 ? "rc " + std::to_string(rc) : iv_text(out.dt_value, c.q_out);
    }
    case RATIO: {
        intrvl_t l = {(int16_t)c.qa, value_of(c.a, c.qa, false)}, r = {(int16_t)c.qb, value_of(c.b, c.qb, false)};
        // No row expects -99, so a call that returns 0 without storing a ratio shows up as a
        // mismatch.
        double x = -99;
        int32_t rc = intv_div_intv(&l, &r, &x);
        if (rc != 0) return "rc " + std::to_string(rc);
        snprintf(num, sizeof num, "%g", x);
        return num;
    }
    }
    // Reached only with an op outside the enum, as each case above returns.
    return "?";
}

TEST(DtArith, EdgeCases)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        // These four have a two-digit first field, or two two-digit fields for q_md, q_hm and
        // q_dh. q_ymin counts four year digits and four fields of two, 12 in all.
        const int32_t q_ymin = TU_QUAL(12, TU_YEAR, TU_MINUTE), q_md = TU_QUAL(4, TU_MONTH, TU_DAY);
        const int32_t q_hm = TU_QUAL(4, TU_HOUR, TU_MINUTE), q_dh = TU_QUAL(4, TU_DAY, TU_HOUR);
        // A value that starts at FRACTION counts only its fraction digits, here 3. SECOND TO
        // FRACTION(3) adds two digits of seconds, which makes 5.
        const int32_t q_frac3 = TU_QUAL(3, TU_FRAC, TU_F3), q_sf3 = TU_QUAL(5, TU_SECOND, TU_F3);
        // INTERVAL texts right-align the first field in its digits plus one column for the sign:
        // HOUR(2) gives "  1:15" and DAY(8) gives eight blanks before "0". The sign stays even
        // when that field is zero, as in "-0 12:00:00". Quotients are cut, not rounded: 60 minutes
        // over 7 is 8.57, shown as 0:08.
        const Case cases[] = {
            {"leap day plus a year", ADD, "2024-02-29", q_ymd, "1-00", q_ym, 0, 0, "2025-02-28"},
            {"month end minus two months", SUB_IV, "2024-01-31", q_ymd, "2", q_mm, 0, 0, "2023-11-30"},
            {"Jan 31 plus a month, leap year", ADD, "2024-01-31", q_ymd, "1", q_mm, 0, 0, "2024-02-29"},
            {"Jan 31 plus a month", ADD, "2023-01-31", q_ymd, "1", q_mm, 0, 0, "2023-02-28"},
            {"back over a leap day", ADD, "2024-03-01 00:30", q_ymin, "-1", q_hh, 0, 0, "2024-02-29 23:30"},
            {"over a year end", ADD, "2023-12-31 23:59:59", q_ysec, "0 00:00:01", q_d8s, 0, 0,
             "2024-01-01 00:00:00"},
            {"Dec plus twelve months", ADD, "2023-12", TU_QUAL(6, TU_YEAR, TU_MONTH), "12", q_mm, 0, 0, "2024-12"},
            {"Jan minus one month", ADD, "2024-01", TU_QUAL(6, TU_YEAR, TU_MONTH), "-1", q_mm, 0, 0, "2023-12"},
            {"MONTH TO DAY 12-31 plus a day", ADD, "12-31", q_md, "1", q_dd, 0, -1267, nullptr},
            {"MONTH TO DAY 02-29 kept without a year", ADD, "01-29", q_md, "1", q_mm, 0, 0, "02-29"},
            {"YEAR TO MONTH plus DAY TO HOUR", ADD, "2024-03", q_ym, "1 02", q_dh, 0, -1266, nullptr},
            {"HOUR TO MINUTE plus DAY TO MINUTE", ADD, "10:20", q_hm, "1 02:03", TU_QUAL(6, TU_DAY, TU_MINUTE), 0,
             -1266, nullptr},
            {"last DATE plus a day", ADD, "9999-12-31", q_ymd, "1", q_dd, 0, -1204, nullptr},
            {"last month plus a month", ADD, "9999-12", q_ym, "1", q_mm, 0, -1267, nullptr},
            {"first year minus a year", ADD, "0001-06", q_ym, "-1-00", q_ym, 0, -1267, nullptr},
            {"FRACTION plus SECOND TO FRACTION: seconds unused", ADD, ".100", q_frac3, "7.200", q_sf3, 0, 0,
             ".300"},
            {"FRACTION carry out", ADD, ".900", q_frac3, "0.200", q_sf3, 0, -1267, nullptr},
            {"INTERVAL ending finer than the DATETIME", ADD, "2024-01-01 00:00:00.1", TU_QUAL(15, TU_YEAR, TU_F1),
             "1.25", TU_QUAL(4, TU_SECOND, TU_F2), 0, -1266, nullptr},
            {"fraction carry through to the year", ADD, "2024-12-31 23:59:59.900", TU_YEAR_TO_F3, "0.200", q_sf3, 0,
             0, "2025-01-01 00:00:00.100"},
            {"HOUR carry out of the first field", ADD, "23:30", q_hm, "1:00", q_hm, 0, -1267, nullptr},
            {"NULL DATETIME plus", ADD, nullptr, q_ymd, "1", q_dd, 0, 0, ""},
            {"plus NULL INTERVAL", ADD, "2024-01-01", q_ymd, nullptr, q_dd, 0, 0, ""},
            {"DATETIME minus DATETIME", SUB_DT, "2024-03-10 00:00:00", q_ysec, "2024-03-09 12:00:00", q_ysec, q_d8s,
             0, "        0 12:00:00"},
            {"DATETIME minus DATETIME reversed", SUB_DT, "2024-03-09 12:00:00", q_ysec, "2024-03-10 00:00:00",
             q_ysec, q_d8s, 0, "       -0 12:00:00"},
            {"over a leap day", SUB_DT, "2024-03-01", q_ymd, "2024-02-28", q_ymd, TU_QUAL(8, TU_DAY, TU_DAY), 0,
             "        2"},
            {"YEAR TO MONTH difference", SUB_DT, "2024-01", q_ym, "2022-11", q_ym, q_ym, 0, "    1-02"},
            {"YEAR TO MONTH difference negative", SUB_DT, "2022-11", q_ym, "2024-01", q_ym, q_ym, 0, "   -1-02"},
            {"HOUR TO MINUTE difference", SUB_DT, "10:05", q_hm, "08:50", q_hm, q_hm, 0, "  1:15"},
            {"day-time difference into a year-month INTERVAL", SUB_DT, "2024-03-10", q_ymd, "2024-03-09", q_ymd,
             q_ym, -1266, nullptr},
            {"NULL DATETIME minus", SUB_DT, nullptr, q_ymd, "2024-03-09", q_ymd, TU_QUAL(8, TU_DAY, TU_DAY), 0, ""},
            {"DAY(3) TO HOUR to HOUR(4) TO MINUTE", EXTEND, "2 05", TU_QUAL(5, TU_DAY, TU_HOUR), nullptr, 0,
             TU_QUAL(6, TU_HOUR, TU_MINUTE), 0, "   53:00"},
            {"a coarser end truncates", EXTEND, "1 23:59:59.9", TU_QUAL(9, TU_DAY, TU_F1), nullptr, 0, q_dh, 0,
             "  1 23"},
            {"year-month to day-time", EXTEND, "1-02", q_ym, nullptr, 0, q_dh, -1266, nullptr},
            {"does not fit the first field", EXTEND, "5 00", q_dh, nullptr, 0, q_hm, -1265, nullptr},
            {"negative kept", EXTEND, "-1-06", q_ym, nullptr, 0, TU_QUAL(3, TU_MONTH, TU_MONTH), 0, " -18"},
            {"DAY(2) TO HOUR 50 days times 3", MUL, "50 00", q_dh, "3", 0, q_dh, -1265, nullptr},
            {"DAY(2) TO HOUR 50 days times 1.5", MUL, "50 00", q_dh, "1.5", 0, q_dh, 0, " 75 00"},
            {"1:00 divided by 7", DIV, "1:00", q_hm, "7", 0, q_hm, 0, "  0:08"},
            {"divided by zero", DIV, "1:00", q_hm, "0", 0, q_hm, -1202, nullptr},
            {"NULL INTERVAL times", MUL, nullptr, q_hm, "2", 0, q_hm, 0, ""},
            {"year-month over day-time", RATIO, "1-00", q_ym, "1 00", q_dh, 0, -1268, nullptr},
            {"3:00 over 90 minutes", RATIO, "3:00", q_hm, "90", TU_QUAL(3, TU_MINUTE, TU_MINUTE), 0, 0, "2"},
            {"same qualifier", RATIO, "1-06", q_ym, "-1-00", q_ym, 0, 0, "-1.5"},
            {"ratio over zero", RATIO, "1-06", q_ym, "0-00", q_ym, 0, -1202, nullptr},
        };
        for (const auto &c : cases) {
            // The condition also guards the conversion: a std::string must not be built from the
            // nullptr that failing rows carry in want.
            std::string want = c.rc != 0 ? "rc " + std::to_string(c.rc) : c.want;
            EXPECT_EQ(run(c), want) << c.what;
        }
    });
}

TEST(DtArith, DivmodSmall)
{
    // Quotients are cut toward zero and the remainder is that of the magnitude, never negative:
    // -125 by 12 gives -10 and 5. A fraction is dropped from both, so 12.75 by 5 gives 2 and 2. A
    // zero divisor leaves the value as it was and sets the remainder to 0.
    const struct {
        const char *in;
        int32_t divisor;
        int32_t rc, rem;
        const char *quotient;
    } cases[] = {
        {"3180", 60, 0, 0, "53"},
        {"3185", 60, 0, 5, "53"},
        {"1000000", 24, 0, 16, "41666"},
        {"59", 60, 0, 59, "0"},
        {"-125", 12, 0, 5, "-10"},
        {"123456789012345678901234567890", 7, 0, 0, "17636684144620811271604938270"},
        {"123456789012345678901234567891", 7, 0, 1, "17636684144620811271604938270"},
        {"12.75", 5, 0, 2, "2"},
        {"10", 0, -1202, 0, "10"},
    };
    for (const auto &c : cases) {
        dec_t d, want;
        ASSERT_EQ(dec_from_text_neutral(c.in, (int32_t)strlen(c.in), &d), 0) << c.in;
        ASSERT_EQ(dec_from_text_neutral(c.quotient, (int32_t)strlen(c.quotient), &want), 0) << c.quotient;
        // Preset to a value no row expects, so the zero-divisor row also proves that the remainder
        // is written on failure.
        int32_t rem = -1;
        EXPECT_EQ(dec_divmod_small(&d, c.divisor, &rem), c.rc) << c.in;
        EXPECT_EQ(rem, c.rem) << c.in;
        EXPECT_EQ(dec_compare(&d, &want), 0) << c.in << " / " << c.divisor;
        // Digits are base-100 pairs, so 3180 is 31, 80. Dividing by 60 gives the pairs 0 and 53,
        // and the leading 0 must go. A zero quotient, as in 59 by 60, has no pairs at all, hence
        // the test of ndigits first.
        EXPECT_TRUE(d.ndigits == 0 || d.digits[0] != 0) << "leading zero pairs dropped: " << c.in;
    }
}

/* A random YEAR TO SECOND within years 1..9999 as text and as chrono time. */
struct Moment {
    // Both members are built from the same fields, so the text feeds the code under test while t
    // feeds the reference.
    std::string text;
    sys_seconds t;
};

Moment random_moment(std::mt19937 &rng)
{
    std::uniform_int_distribution<int32_t> year(1, 9999), month(1, 12), hour(0, 23), minsec(0, 59);
    int32_t y = year(rng), m = month(rng);
    // The last day depends on year and month, so both are drawn before the day. This keeps every
    // day valid, as the conversion to sys_days below needs.
    year_month_day_last last{std::chrono::year{y}, month_day_last{std::chrono::month{(unsigned)m}}};
    /* Month ends and leap days come up often. */
    std::uniform_int_distribution<int32_t> dpick(0, 3), dany(1, (int32_t)(unsigned)last.day());
    // One draw in four takes the last day outright; the others may still land on it by chance.
    int32_t d = dpick(rng) == 0 ? (int32_t)(unsigned)last.day() : dany(rng);
    int32_t h = hour(rng), mi = minsec(rng), s = minsec(rng);
    char buf[32];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, mi, s);
    sys_days day = year_month_day{std::chrono::year{y}, std::chrono::month{(unsigned)m}, std::chrono::day{(unsigned)d}};
    return {buf, day + hours{h} + minutes{mi} + seconds{s}};
}

std::string text_of(sys_seconds t)
{
    // Times before 1970 are negative, so the day must be floored. One second before the epoch is
    // day -1 at 23:59:59; a cast would cut to day 0 and leave a negative time of day.
    sys_days day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss<seconds> hms{t - day};
    char buf[32];
    snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", (int)ymd.year(), (unsigned)ymd.month(),
             (unsigned)ymd.day(), (int)hms.hours().count(), (int)hms.minutes().count(), (int)hms.seconds().count());
    return buf;
}

bool in_range(sys_seconds t)
{
    // Flooring matters here too: it keeps the last second of year 0 out of year 1. Year bounds are
    // enough, as the range covers whole years.
    year_month_day ymd{floor<days>(t)};
    return ymd.year() >= std::chrono::year{1} && ymd.year() <= std::chrono::year{9999};
}

TEST(DtArith, SweepAgainstCivilCalendar)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        std::mt19937 rng(20240229);
        // Up to 2000 days either way crosses several leap days. Near years 1 and 9999 it can also
        // leave the range, which reaches the failure branches.
        std::uniform_int_distribution<int64_t> span_secs(-2000LL * 86400, 2000LL * 86400);
        std::uniform_int_distribution<int32_t> span_months(-300, 300);
        for (int32_t i = 0; i < 3000; i++) {
            Moment m = random_moment(rng);
            dtime_t dt = {(int16_t)q_ysec, value_of(m.text.c_str(), q_ysec, true)}, out;

            /* DAY TO SECOND span. */
            int64_t secs = span_secs(rng);
            // The sign is written once in front, so the fields come from the magnitude: -90061
            // seconds becomes "-1 01:01:01".
            int64_t a = secs < 0 ? -secs : secs;
            char ivtext[48];
            snprintf(ivtext, sizeof ivtext, "%s%lld %02lld:%02lld:%02lld", secs < 0 ? "-" : "", (long long)(a / 86400),
                     (long long)(a / 3600 % 24), (long long)(a / 60 % 60), (long long)(a % 60));
            intrvl_t iv = {(int16_t)q_d8s, value_of(ivtext, q_d8s, false)};
            sys_seconds want = m.t + seconds{secs};
            int32_t rc = dtime_add_intv(&dt, &iv, &out);
            if (in_range(want)) {
                ASSERT_EQ(rc, 0) << m.text << " + " << ivtext;
                ASSERT_EQ(dt_text(out.dt_value, q_ysec), text_of(want)) << m.text << " + " << ivtext;
            } else {
                // Any failure is accepted here, without pinning the code. The month step below
                // does pin its code, -1267.
                ASSERT_NE(rc, 0) << m.text << " + " << ivtext;
            }
            rc = dtime_sub_intv(&dt, &iv, &out);
            want = m.t - seconds{secs};
            if (in_range(want)) { ASSERT_EQ(dt_text(out.dt_value, q_ysec), text_of(want)) << m.text << " - " << ivtext; }
            else ASSERT_NE(rc, 0) << m.text << " - " << ivtext;

            /* YEAR TO MONTH span: the day cut to the month's end. */
            int32_t months = span_months(rng), am = months < 0 ? -months : months;
            // Months are split into years and a remainder of 0 to 11: -14 becomes "-1-02".
            snprintf(ivtext, sizeof ivtext, "%s%d-%02d", months < 0 ? "-" : "", am / 12, am % 12);
            intrvl_t ym = {(int16_t)q_ym, value_of(ivtext, q_ym, false)};
            sys_days day = floor<days>(m.t);
            year_month_day ymd{day};
            // Adding months in chrono changes only year and month and keeps the day number, so
            // January 31 plus one month is February 31, which is not ok() until it is cut below.
            year_month_day moved = ymd + std::chrono::months{months};
            rc = dtime_add_intv(&dt, &ym, &out);
            if (moved.year() < std::chrono::year{1} || moved.year() > std::chrono::year{9999}) {
                ASSERT_EQ(rc, -1267) << m.text << " + " << ivtext;
            } else {
                // This must come before the conversion to sys_days, which would carry February 31
                // into March instead of stopping at the month's end.
                if (!moved.ok()) moved = year_month_day_last{moved.year(), month_day_last{moved.month()}};
                ASSERT_EQ(rc, 0) << m.text << " + " << ivtext;
                // The month step works on the date alone, so the time of day, m.t - day, is added
                // back unchanged.
                ASSERT_EQ(dt_text(out.dt_value, q_ysec), text_of(sys_days{moved} + (m.t - day)))
                    << m.text << " + " << ivtext;
            }

            /* Difference of two moments. */
            Moment n = random_moment(rng);
            dtime_t other = {(int16_t)q_ysec, value_of(n.text.c_str(), q_ysec, true)};
            intrvl_t diff;
            diff.dt_qualifier = (int16_t)q_d8s;
            // Two moments lie at most 9999 years apart, about 3.65 million days. That is seven
            // digits, so the eight of q_d8s hold every difference and failure is not allowed.
            ASSERT_EQ(dtime_subtract(&dt, &other, &diff), 0) << m.text << " - " << n.text;
            dec_t units;
            // The unit is the last field of the qualifier, seconds for q_d8s, so the count
            // compares directly with the chrono difference.
            intv_to_units(&diff.dt_value, q_d8s, &units);
            dec_t expect;
            int64_t delta = (m.t - n.t).count();
            char dtext[32];
            snprintf(dtext, sizeof dtext, "%lld", (long long)delta);
            ASSERT_EQ(dec_from_text_neutral(dtext, (int32_t)strlen(dtext), &expect), 0);
            ASSERT_EQ(dec_compare(&units, &expect), 0) << m.text << " - " << n.text << " = " << delta;
        }
    });
}

TEST(DtArith, UnitCountsRoundTrip)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        std::mt19937 rng(7);
        int32_t tried = 0;
        // Field codes go up in steps of two, from YEAR to FRACTION, so this visits each field as a
        // start. Ends above SECOND count by one, one for each fraction digit.
        for (int32_t s = 0; s <= TU_FRAC; s += 2)
            for (int32_t e = s == TU_FRAC ? TU_F1 : s; e <= TU_F5; e++) {
                // An INTERVAL is either year-month or day-time: a start at YEAR or MONTH cannot
                // end at DAY or finer.
                if (s <= TU_MONTH && e > TU_MONTH) continue;
                // Below the fraction ends, odd codes name no field.
                if (s != TU_FRAC && e < TU_F1 && (e & 1)) continue;
                for (int32_t w = 1; w <= (s == TU_FRAC ? 1 : 9); w++) {
                    // Codes two apart match two digits a field, so e - s is the digit count after
                    // the first field. SECOND(2) TO FRACTION(3) gives 2 + 13 - 10 = 5. A start at
                    // FRACTION has only its e - 10 digits, hence a single pass over w.
                    int32_t q = s == TU_FRAC ? TU_QUAL(e - 10, s, e) : TU_QUAL(w + e - s, s, e);
                    uint8_t p[DTIME_PAIRS];
                    dec_t none;
                    dec_set_null(&none);
                    // Combinations that the check refuses, or that cannot be unpacked even for a
                    // NULL, are passed over rather than counted as failures.
                    if (rt_qualifier_check(1, q) != 0 || dtime_unpack_digits(&none, q, p) != 0) continue;
                    for (int32_t k = 0; k < 20; k++) {
                        /* A random valid value: digits text from random fields. */
                        dec_t v, count, back;
                        std::string text = std::uniform_int_distribution<int32_t>(0, 1)(rng) ? "-" : "";
                        int64_t limit = 1;
                        for (int32_t i = 0; i < (s == TU_FRAC ? 0 : w); i++) limit *= 10;
                        // The first field is bounded by its digits alone, not by the clock:
                        // HOUR(3) may be 999. Only later fields keep to their normal range.
                        if (s != TU_FRAC) text += std::to_string(std::uniform_int_distribution<int64_t>(0, limit - 1)(rng));
                        // Indexed by f - 2, the code of the field before. The zero at index 2
                        // would stand between MONTH and DAY, a pair the year-month test above
                        // rules out.
                        static const char k_sep[] = {'-', 0, 0, 0, ' ', 0, ':', 0, ':', 0};
                        // Upper bounds, indexed by field code and not included themselves: months
                        // run 0 to 11, hours 0 to 23, minutes and seconds 0 to 59.
                        static const int32_t k_max[] = {0, 0, 12, 0, 31, 0, 24, 0, 60, 0, 60};
                        // For a start at FRACTION, s + 2 is already past SECOND, so the loop does
                        // nothing and the text is just an optional sign, the point and the digits.
                        for (int32_t f = s + 2; f <= (e < TU_SECOND ? e : TU_SECOND); f += 2) {
                            text += k_sep[f - 2];
                            int32_t x = std::uniform_int_distribution<int32_t>(0, k_max[f] - 1)(rng);
                            text += trvtest::cat(x < 10 ? "0" : "", x);
                        }
                        if (e > TU_SECOND) {
                            text += '.';
                            for (int32_t i = 0; i < e - 10; i++) text += (char)('0' + rng() % 10);
                        }
                        ASSERT_EQ(rt_interval_from_text(text.c_str(), &v, q), 0) << text << " q " << q;
                        intv_to_units(&v, q, &count);
                        // Cleared first so that an error left by an earlier conversion is not
                        // taken for one of intv_from_units, whose outcome is read from this state.
                        rt_set_conv_error(0);
                        intv_from_units(&count, &back, q);
                        ASSERT_EQ(rt_get_conv_error(), 0) << text;
                        EXPECT_EQ(iv_text(back, q), iv_text(v, q)) << text << " q " << q;
                        // The sign is compared apart from the text, since a random value can be a
                        // zero written with a minus.
                        EXPECT_EQ(back.sign, v.sign) << text << " q " << q;
                        tried++;
                    }
                }
            }
        // Skipped qualifiers pass silently, so this makes sure the loops did real work: at 20
        // values each, more than 50 qualifiers must have been accepted.
        EXPECT_GT(tried, 1000);
    });
}

} // namespace
