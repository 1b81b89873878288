/* Calendar conversion: known dates of both calendars, the range ends,
** months outside their year, the locale dispatch (calendar 4 of a fixture locale), and
** day-by-day comparisons with ICU's Hebrew calendar and its tabular
** Islamic calendar of the Thursday epoch ("islamic-tbla"), both ways.
**
** ICU 72 starts some Hebrew years a day late (5807 on Tuesday 2 October
** 2046 where the postponement rules give Monday 1 October). In those
** years the dates are compared with a reference written here from the
** rules' textbook form instead, which is checked against ICU in every
** other year.
**
** Every day from 1 January 1 to 31 December 9999 is compared. */
#include <gtest/gtest.h>

#include <unicode/ucal.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "locale/core/tests/gl_lcobject_util.h"
#include "locale/format/gl_calendar.h"

namespace
{

/* ---- Gregorian day numbers (day 1 is 1 January of year 1) ---- */

bool leap(int64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int64_t rd_from_greg(int64_t y, int m /* 0-11 */, int d)
{
    static const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    int64_t p = y - 1;
    return 365 * p + p / 4 - p / 100 + p / 400 + before[m] + (m >= 2 && leap(y) ? 1 : 0) + d;
}

void greg_from_rd(int64_t rd, int64_t *y, int *m, int *d)
{
    int64_t yr = (rd * 400) / 146097 + 1;
    while (rd_from_greg(yr, 0, 1) > rd)
        yr--;
    while (rd_from_greg(yr + 1, 0, 1) <= rd)
        yr++;
    int mo = 11;
    while (rd_from_greg(yr, mo, 1) > rd)
        mo--;
    *y = yr;
    *m = mo;
    *d = static_cast<int>(rd - rd_from_greg(yr, mo, 1) + 1);
}

/* ---- The Hebrew reference: the rules in their textbook form ---- */

/* Days from the epoch to the molad of Tishri of year y, counted in parts
** (1/1080 hour) from the first molad; the molad is moved six hours so
** that one from noon on (molad zaken) lands on the next day, and a new
** year on Sunday, Wednesday or Friday is put off one day. */
int64_t heb_elapsed(int64_t y)
{
    int64_t months = (235 * y - 234) / 19;
    int64_t parts = 12084 + 13753 * months;
    int64_t day = 29 * months + parts / 25920;
    if ((3 * (day + 1)) % 7 < 3) day++;
    return day;
}

/* The two year-length postponements: no year of 356 days (put the next
** one off two days) and no leap year of 382 (put this one off a day). */
int64_t heb_correction(int64_t y)
{
    int64_t ny0 = heb_elapsed(y - 1), ny1 = heb_elapsed(y), ny2 = heb_elapsed(y + 1);
    if (ny2 - ny1 == 356) return 2;
    if (ny1 - ny0 == 382) return 1;
    return 0;
}

const int64_t heb_epoch = -1373427; /* day number of 1 Tishri of year 1 */

int64_t heb_new_year(int64_t y)
{
    return heb_epoch + heb_elapsed(y) + heb_correction(y);
}

struct HebDate {
    int64_t year;
    int month; /* ordinal from Tishri */
    int name;  /* name index */
    int day;
    int yday;
    int len;
};

/* A Hebrew year: its number, its first day, its length in days, and its
** months in order with their lengths and name indexes. */
struct HebYear {
    int64_t year = 0, start = 0;
    int len = 0;
    int lengths[13] = {}, names[13] = {};

    bool holds(int64_t rd) const { return rd >= start && rd < start + len; }
};

/* The Hebrew year that day rd falls in. */
HebYear heb_year_of(int64_t rd)
{
    int64_t y = (rd - heb_epoch) * 98496 / 35975351 + 1;
    while (heb_new_year(y) > rd)
        y--;
    while (heb_new_year(y + 1) <= rd)
        y++;
    HebYear hy;
    hy.year = y;
    hy.start = heb_new_year(y);
    const int len = hy.len = static_cast<int>(heb_new_year(y + 1) - hy.start);
    EXPECT_TRUE((len >= 353 && len <= 355) || (len >= 383 && len <= 385)) << y << " " << len;
    bool lp = len > 355;
    const int first[5] = {30, len % 10 == 5 ? 30 : 29, len % 10 == 3 ? 29 : 30, 29, 30};
    int count = 0;
    for (; count < 5; count++)
        hy.lengths[count] = first[count], hy.names[count] = count;
    if (lp) {
        hy.lengths[count] = 30, hy.names[count++] = 12;
        hy.lengths[count] = 29, hy.names[count++] = 13;
    } else {
        hy.lengths[count] = 29, hy.names[count++] = 5;
    }
    for (int n = 6; n <= 11; n++)
        hy.lengths[count] = n % 2 == 0 ? 30 : 29, hy.names[count++] = n;
    return hy;
}

/* The Hebrew date of day rd, which falls in year hy (heb_year_of). */
HebDate heb_reference(int64_t rd, const HebYear &hy)
{
    HebDate h{};
    int left = static_cast<int>(rd - hy.start);
    h.year = hy.year;
    h.yday = left;
    h.len = hy.len;
    int mo = 0;
    while (left >= hy.lengths[mo])
        left -= hy.lengths[mo++];
    h.month = mo;
    h.name = hy.names[mo];
    h.day = left + 1;
    return h;
}

/* ---- ICU ---- */

class IcuCal
{
  public:
    explicit IcuCal(const char *locale)
    {
        UErrorCode st = U_ZERO_ERROR;
        const UChar utc[] = {'U', 'T', 'C', 0};
        cal_ = ucal_open(utc, -1, locale, UCAL_DEFAULT, &st);
        EXPECT_TRUE(U_SUCCESS(st)) << locale << " " << u_errorName(st);
    }
    ~IcuCal()
    {
        if (cal_ != nullptr) ucal_close(cal_);
    }
    IcuCal(const IcuCal &) = delete;
    IcuCal &operator=(const IcuCal &) = delete;

    struct Fields {
        int year, month, day, wday, yday;
    };
    Fields at(int64_t rd)
    {
        UErrorCode st = U_ZERO_ERROR;
        ucal_setMillis(cal_, static_cast<double>(rd - 719163) * 86400000.0, &st);
        Fields f{};
        f.year = ucal_get(cal_, UCAL_EXTENDED_YEAR, &st);
        f.month = ucal_get(cal_, UCAL_MONTH, &st);
        f.day = ucal_get(cal_, UCAL_DATE, &st);
        f.wday = ucal_get(cal_, UCAL_DAY_OF_WEEK, &st) - 1;
        f.yday = ucal_get(cal_, UCAL_DAY_OF_YEAR, &st) - 1;
        if (!U_SUCCESS(st)) ADD_FAILURE() << "ICU: " << u_errorName(st) << " at " << rd;
        return f;
    }

  private:
    UCalendar *cal_ = nullptr;
};

GlCalTime greg_record(int64_t y, int m, int d)
{
    GlCalTime t;
    std::memset(&t, 0, sizeof t);
    t.mday = d;
    t.mon = m;
    t.name_mon = m;
    t.year = static_cast<int32_t>(y - 1900);
    t.hour = 13;
    t.min = 14;
    t.sec = 15;
    t.fraction = 123456;
    t.isdst = 1;
    t.reserved64 = 0x1122334455667788LL;
    t.reserved32 = 77;
    return t;
}

std::string show(const GlCalTime &t)
{
    std::ostringstream o;
    o << t.mday << "/" << t.mon << "(" << t.name_mon << ")/" << t.year + 1900 << " wd" << t.wday
      << " yd" << t.yday;
    return o.str();
}

/* Compares one Gregorian day with both calendars, both ways; mismatches
** are counted and the first few reported. */
class Sweep
{
  public:
    Sweep() : heb_("en@calendar=hebrew"), isl_("en@calendar=islamic-tbla") {}

    void day(int64_t rd)
    {
        int64_t y;
        int m, d;
        greg_from_rd(rd, &y, &m, &d);
        GlCalTime g = greg_record(y, m, d);
        hebrew(rd, g);
        if (rd >= islamic_first_) islamic(rd, g);
        days_++;
    }

    int64_t days() const { return days_; }
    int64_t failures() const { return failures_; }
    /* Every Hebrew year asked about, and whether ICU places its first day
    ** a day after the rules. */
    const std::map<int64_t, bool> &icu_asked() const { return late_; }

  private:
    void fail(const std::string &what)
    {
        if (failures_++ < 20) ADD_FAILURE() << what;
    }

    bool icu_late(int64_t hy)
    {
        auto it = late_.find(hy);
        if (it != late_.end()) return it->second;
        IcuCal::Fields f = heb_.at(heb_new_year(hy));
        bool late = !(f.year == hy && f.month == 0 && f.day == 1);
        late_[hy] = late;
        return late;
    }

    void hebrew(int64_t rd, const GlCalTime &g)
    {
        GlCalTime h;
        if (gl_cal_greg_to_hebrew(&g, &h) != 0) return fail("hebrew refused " + show(g));
        /* The days of a year share its bounds, and whether ICU is left out
        ** in it: each is worked out on the year's first day of the sweep
        ** (the same years asked about, in the same order, as on every day). */
        if (!year_.holds(rd)) {
            year_ = heb_year_of(rd);
            skip_icu_ = icu_late(year_.year) || icu_late(year_.year + 1);
        }
        HebDate r = heb_reference(rd, year_);
        int wday = static_cast<int>(rd % 7);
        if (h.year + 1900 != r.year || h.mon != r.month || h.name_mon != r.name ||
            h.mday != r.day || h.yday != r.yday || h.wday != wday)
            return fail("hebrew " + show(g) + " gives " + show(h) + " reference " +
                        std::to_string(r.day) + "/" + std::to_string(r.month) + "(" +
                        std::to_string(r.name) + ")/" + std::to_string(r.year));
        if (h.hour != 13 || h.min != 14 || h.sec != 15 || h.fraction != 123456 || h.isdst != 1 ||
            h.reserved64 != 0x1122334455667788LL || h.reserved32 != 77)
            return fail("hebrew copied fields " + show(g));
        /* ICU, except in the years next to a new year it places late. */
        if (!skip_icu_) {
            IcuCal::Fields f = heb_.at(rd);
            bool lp = r.len > 355;
            int name = f.month <= 4   ? f.month
                       : f.month == 5 ? 12
                       : f.month == 6 ? (lp ? 13 : 5)
                                      : f.month - 1;
            int ord = lp || f.month <= 4 ? f.month : f.month - 1;
            if (f.year != h.year + 1900 || ord != h.mon || name != h.name_mon || f.day != h.mday ||
                f.wday != h.wday || f.yday != h.yday)
                return fail("hebrew against ICU " + show(g) + " gives " + show(h));
        }
        back("hebrew", g, h, gl_cal_hebrew_to_greg);
    }

    void islamic(int64_t rd, const GlCalTime &g)
    {
        GlCalTime i;
        if (gl_cal_greg_to_islamic(&g, &i) != 0) return fail("islamic refused " + show(g));
        IcuCal::Fields f = isl_.at(rd);
        if (f.year != i.year + 1900 || f.month != i.mon || i.name_mon != i.mon || f.day != i.mday ||
            f.wday != i.wday || f.yday != i.yday)
            return fail("islamic against ICU " + show(g) + " gives " + show(i));
        back("islamic", g, i, gl_cal_islamic_to_greg);
    }

    /* Back to Gregorian from the month, and from the name month alone. */
    void back(const char *what, const GlCalTime &g, const GlCalTime &local,
              int32_t (*fn)(const GlCalTime *, GlCalTime *))
    {
        for (int by_name = 0; by_name < 2; by_name++) {
            GlCalTime in = local, out;
            if (by_name) in.mon = -1;
            if (fn(&in, &out) != 0 || out.mday != g.mday || out.mon != g.mon ||
                out.name_mon != g.mon || out.year != g.year ||
                out.yday != gl_greg_yday(g.mday, g.mon, g.year + 1900) ||
                out.wday != gl_greg_weekday(g.mday, g.mon, g.year + 1900) || out.hour != 13 ||
                out.reserved32 != 77)
                return fail(std::string(what) + " back " + show(local) + " gives " + show(out) +
                            " not " + show(g));
        }
    }

    IcuCal heb_, isl_;
    std::map<int64_t, bool> late_;
    HebYear year_;          /* the Hebrew year of the last day (none at first) */
    bool skip_icu_ = false; /* ICU is not asked about year_'s days */
    const int64_t islamic_first_ = rd_from_greg(622, 6, 18);
    int64_t days_ = 0;
    int64_t failures_ = 0;
};

struct Date {
    int day, mon, name, year; /* year in full */
};

GlCalTime local_record(const Date &d)
{
    GlCalTime t;
    std::memset(&t, 0, sizeof t);
    t.mday = d.day;
    t.mon = d.mon;
    t.name_mon = d.name;
    t.year = d.year - 1900;
    return t;
}

bool cleared(const GlCalTime &t)
{
    GlCalTime z;
    std::memset(&z, 0, sizeof z);
    return std::memcmp(&t, &z, sizeof t) == 0;
}

} // namespace

TEST(Calendar, GregorianWeekdayAndDayOfYear)
{
    EXPECT_EQ(gl_greg_weekday(1, 0, 1), 1);     /* Monday */
    EXPECT_EQ(gl_greg_weekday(16, 8, 2023), 6); /* Saturday */
    EXPECT_EQ(gl_greg_weekday(29, 1, 2024), 4);
    EXPECT_EQ(gl_greg_yday(1, 0, 2023), 0);
    EXPECT_EQ(gl_greg_yday(1, 2, 2024), 60);
    EXPECT_EQ(gl_greg_yday(1, 2, 2100), 59);
    EXPECT_EQ(gl_greg_yday(31, 11, 2000), 365);
}

TEST(Calendar, KnownHebrewDates)
{
    struct Case {
        Date greg;
        int day, mon, name, year, wday, yday;
    };
    const Case cases[] = {
        {{16, 8, 8, 2023}, 1, 0, 0, 5784, 6, 0},
        {{1, 0, 0, 2024}, 20, 3, 3, 5784, 1, -1},
        {{24, 2, 2, 2024}, 14, 6, 13, 5784, 0, -1},
        {{9, 3, 3, 2024}, 1, 7, 6, 5784, 2, -1},
        {{1, 0, 0, 1}, 18, 3, 3, 3761, 1, -1},
        /* The postponed year of ICU 72's error: the molad falls on Sunday. */
        {{1, 9, 9, 2046}, 1, 0, 0, 5807, 1, 0},
        /* The last day of the range: the rules give 23 Tevet 13760. */
        {{23, 1, 1, 10000}, 23, 3, 3, 13760, 3, -1},
    };
    for (const Case &c : cases) {
        GlCalTime g = local_record(c.greg), h;
        ASSERT_EQ(gl_cal_greg_to_hebrew(&g, &h), 0) << c.greg.year;
        EXPECT_EQ(h.mday, c.day) << show(h);
        EXPECT_EQ(h.mon, c.mon) << show(h);
        EXPECT_EQ(h.name_mon, c.name) << show(h);
        EXPECT_EQ(h.year + 1900, c.year) << show(h);
        if (c.wday >= 0) {
            EXPECT_EQ(h.wday, c.wday) << show(h);
        }
        if (c.yday >= 0) {
            EXPECT_EQ(h.yday, c.yday) << show(h);
        }
    }
    /* 14 Adar II 5784 by its name alone; Adar I in the common year 5783
    ** does not exist. */
    GlCalTime in = local_record({14, -1, 13, 5784}), out;
    ASSERT_EQ(gl_cal_hebrew_to_greg(&in, &out), 0);
    EXPECT_EQ(show(out), "24/2(2)/2024 wd0 yd83");
    in = local_record({14, -1, 12, 5783});
    EXPECT_EQ(gl_cal_hebrew_to_greg(&in, &out), -1);
    EXPECT_TRUE(cleared(out));
}

TEST(Calendar, KnownIslamicDates)
{
    GlCalTime g = local_record({11, 2, 2, 2024}), i;
    ASSERT_EQ(gl_cal_greg_to_islamic(&g, &i), 0);
    EXPECT_EQ(show(i), "2/8(8)/1445 wd1 yd237");
    GlCalTime in = local_record({1, 8, 8, 1445}), out;
    ASSERT_EQ(gl_cal_islamic_to_greg(&in, &out), 0);
    EXPECT_EQ(show(out), "10/2(2)/2024 wd0 yd69");
    g = local_record({18, 6, 6, 622});
    ASSERT_EQ(gl_cal_greg_to_islamic(&g, &i), 0);
    EXPECT_EQ(show(i), "1/0(0)/1 wd4 yd0");
    EXPECT_EQ(gl_islamic_weekday(1, 0, 1), 4);
}

TEST(Calendar, RangeEndsAndBadFieldsClearTheOutput)
{
    struct Case {
        int32_t (*fn)(const GlCalTime *, GlCalTime *);
        Date in;
        int rc;
    };
    const Case cases[] = {
        {gl_cal_greg_to_hebrew, {1, 0, 0, 1}, 0},
        {gl_cal_greg_to_hebrew, {31, 11, 11, 0}, -1},
        {gl_cal_greg_to_hebrew, {23, 1, 1, 10000}, 0},
        {gl_cal_greg_to_hebrew, {24, 1, 1, 10000}, -1},
        {gl_cal_greg_to_hebrew, {1, 12, 12, 2024}, -1}, /* month past December */
        {gl_cal_greg_to_hebrew, {1, -1, 0, 2024}, -1},
        {gl_cal_greg_to_hebrew, {0, 0, 0, 2024}, -1},  /* day before 1 */
        {gl_cal_greg_to_hebrew, {32, 0, 0, 2024}, -1}, /* day past 31 */
        {gl_cal_greg_to_islamic, {18, 6, 6, 622}, 0},
        {gl_cal_greg_to_islamic, {17, 6, 6, 622}, -1},
        {gl_cal_greg_to_islamic, {20, 9, 9, 10323}, 0},
        {gl_cal_greg_to_islamic, {21, 9, 9, 10323}, -1},
        {gl_cal_greg_to_islamic, {1, 12, 12, 2024}, -1},
        {gl_cal_hebrew_to_greg, {18, 3, 3, 3761}, 0},
        {gl_cal_hebrew_to_greg, {17, 3, 3, 3761}, -1},
        {gl_cal_hebrew_to_greg, {29, 12, 11, 14213}, -1}, /* 14213 is common: no month 12 */
        {gl_cal_hebrew_to_greg, {29, 11, 11, 14213}, 0},
        {gl_cal_hebrew_to_greg, {1, 0, 0, 14214}, -1},
        {gl_cal_hebrew_to_greg, {1, 13, 6, 5784}, -1}, /* leap year: months 0 to 12 */
        {gl_cal_hebrew_to_greg, {1, 12, 11, 5784}, 0},
        {gl_cal_hebrew_to_greg, {1, -2, 0, 5784}, -1},
        {gl_cal_hebrew_to_greg, {1, -1, 14, 5784}, -1},
        {gl_cal_hebrew_to_greg, {1, -1, 12, 5783}, -1},
        {gl_cal_islamic_to_greg, {1, 0, 0, 1}, 0},
        {gl_cal_islamic_to_greg, {30, 11, 11, 0}, -1},
        {gl_cal_islamic_to_greg, {29, 11, 11, 9999}, 0},
        {gl_cal_islamic_to_greg, {1, 0, 0, 10000}, -1},
        {gl_cal_islamic_to_greg, {1, 12, 12, 1445}, -1},
        {gl_cal_islamic_to_greg, {1, -1, 12, 1445}, -1},
        {gl_cal_islamic_to_greg, {1, -3, 0, 1445}, -1},
    };
    for (const Case &c : cases) {
        GlCalTime in = local_record(c.in), out;
        in.hour = 5;
        std::memset(&out, 0x5a, sizeof out);
        EXPECT_EQ(c.fn(&in, &out), c.rc) << show(in);
        if (c.rc != 0) {
            EXPECT_TRUE(cleared(out)) << show(in) << " -> " << show(out);
        }
    }
    /* The last day of the Hebrew range, in the autumn of 10453. */
    GlCalTime in = local_record({29, 11, 11, 14213}), out;
    ASSERT_EQ(gl_cal_hebrew_to_greg(&in, &out), 0);
    EXPECT_EQ(out.year + 1900, 10453) << show(out);
    /* Neither month nor name month: -1 with only the copied fields set. */
    for (auto fn : {gl_cal_hebrew_to_greg, gl_cal_islamic_to_greg}) {
        GlCalTime none = local_record({1, -1, -1, 5784});
        none.hour = 9;
        std::memset(&out, 0x5a, sizeof out);
        EXPECT_EQ(fn(&none, &out), -1);
        EXPECT_EQ(out.hour, 9);
        EXPECT_EQ(out.mday, 0);
        EXPECT_EQ(out.year, 0);
    }
    /* A local day past its month's end runs on: 30 Heshvan of a year whose
    ** Heshvan has 29 days is 1 Kislev. */
    GlCalTime a = local_record({30, 1, 1, 5784}), b = local_record({1, 2, 2, 5784}), ga, gb;
    ASSERT_EQ(gl_cal_hebrew_to_greg(&a, &ga), 0);
    ASSERT_EQ(gl_cal_hebrew_to_greg(&b, &gb), 0);
    EXPECT_EQ(show(ga), show(gb));
}

TEST(Calendar, LocaleDispatchAndCenturies)
{
    std::string text = gllc::shipped("en_us/e01c.lco");
    size_t at = gllc::section_at(text, "LC_TIME");
    struct Case {
        const char *line;
        int32_t calendar, century;
    };
    const Case cases[] = {
        {"gregorian\n", 1, 0}, {"hebrew\n", 2, 57}, {"islamic\n", 3, 14}, {"arabic\n", 4, 0}};
    for (const Case &c : cases) {
        gllc::Loaded l = gllc::load_whole(gllc::replaced(text, "gregorian\n", c.line, at));
        ASSERT_EQ(l.read, 0) << c.line;
        GlLocale *loc = l.ctx.get();
        ASSERT_EQ(loc->time.calendar, c.calendar);
        EXPECT_EQ(gl_alt_getcentury(loc, 1, 1, 2024), c.century);
        GlCalTime g = local_record({16, 8, 8, 2023}), out, back;
        std::memset(&out, 0x5a, sizeof out);
        int32_t rc = gl_cal_gregorian_to_local(loc, &g, &out);
        if (c.calendar == 4) {
            /* No conversion, and the output untouched. */
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(out.mday, 0x5a5a5a5a);
            EXPECT_EQ(gl_cal_local_to_gregorian(loc, &g, &out), -1);
            EXPECT_EQ(out.mday, 0x5a5a5a5a);
            continue;
        }
        ASSERT_EQ(rc, 0);
        if (c.calendar == 1) {
            EXPECT_EQ(std::memcmp(&out, &g, sizeof g), 0);
        }
        if (c.calendar == 2) {
            EXPECT_EQ(out.year + 1900, 5784);
        }
        if (c.calendar == 3) {
            EXPECT_EQ(out.year + 1900, 1445);
        }
        ASSERT_EQ(gl_cal_local_to_gregorian(loc, &out, &back), 0);
        EXPECT_EQ(show(back).substr(0, 13), "16/8(8)/2023 ");
    }
    gllc::Ctx null = gllc::null_context();
    GlCalTime g = local_record({1, 0, 0, 2024}), out;
    EXPECT_EQ(gl_cal_gregorian_to_local(null.get(), &g, &out), -1);
    EXPECT_EQ(gl_alt_getcentury(null.get(), 0, 0, 0), 0);
}

/* Year lengths of the conversion's new years are those of the reference
** in every year of the range. */
TEST(Calendar, NewYearsAgreeWithTheRules)
{
    const int64_t offset = heb_new_year(3745) - gl_hebrew_new_year(1);
    for (int32_t a = 0; a <= 10470; a++) {
        ASSERT_EQ(gl_hebrew_new_year(a) + offset, heb_new_year(a + 3744)) << a + 3744;
    }
}

/* Every day from 1 January 1 to 31 December 9999, both calendars, both
** ways, in DAY_PIECES runs of consecutive days of about the same length,
** each its own test so that the suite runs them side by side. Every run
** asks ICU about the Hebrew years of its days and of the years after them,
** so together they ask about every year the whole sweep reaches. */
constexpr int DAY_PIECES = 6;

/* The Hebrew years ICU 72 starts a day late (5807 among them), in the
** whole range of the sweep. */
const std::vector<int64_t> &icu72_late_years()
{
    static const std::vector<int64_t> years = {
        3953, 4051, 4298, 4545, 4643, 4890, 4968, 5137, 5215, 5462, 5560, 5807, 6054,
        6399, 6646, 6893, 6991, 7238, 7316, 7485, 7563, 7810, 7908, 8155, 8402, 8500,
        8747, 8825, 8994, 9072, 9319, 9417, 9664, 9911, 10256, 10503, 10848, 10926,
        11095, 11173, 11342, 11420, 11765, 12012, 12259, 12357, 12604, 12682, 12851,
        12929, 13176, 13274, 13521};
    return years;
}

class AgainstIcuEveryDay : public ::testing::TestWithParam<int>
{
};

TEST_P(AgainstIcuEveryDay, Piece)
{
    const int64_t last = rd_from_greg(9999, 11, 31);
    const int k = GetParam();
    const int64_t from = last * k / DAY_PIECES + 1, to = last * (k + 1) / DAY_PIECES;
    Sweep s;
    for (int64_t rd = from; rd <= to; rd++)
        s.day(rd);
    EXPECT_EQ(s.days(), to - from + 1);
    EXPECT_EQ(s.failures(), 0);
#if U_ICU_VERSION_MAJOR_NUM == 72
    /* Every year asked about is late exactly when the list says so, and
    ** every year of the list that begins among these days was asked about. */
    const std::vector<int64_t> &list = icu72_late_years();
    for (const auto &[year, late] : s.icu_asked())
        EXPECT_EQ(late, std::find(list.begin(), list.end(), year) != list.end()) << year;
    for (int64_t year : list) {
        const int64_t first = heb_new_year(year);
        if (first >= from && first <= to) {
            EXPECT_TRUE(s.icu_asked().count(year)) << year;
        }
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Calendar, AgainstIcuEveryDay, ::testing::Range(0, DAY_PIECES));

/* The pieces cover the range without a gap, and every year of the late
** list begins inside it, so each is checked by one piece. */
TEST(Calendar, EveryDayPiecesCoverTheRange)
{
    const int64_t last = rd_from_greg(9999, 11, 31);
    int64_t next = 1;
    for (int k = 0; k < DAY_PIECES; k++) {
        EXPECT_EQ(last * k / DAY_PIECES + 1, next) << k;
        next = last * (k + 1) / DAY_PIECES + 1;
    }
    EXPECT_EQ(next, last + 1);
    const std::vector<int64_t> &list = icu72_late_years();
    EXPECT_EQ(list.size(), 53u);
    EXPECT_NE(std::find(list.begin(), list.end(), 5807), list.end());
    for (int64_t year : list) {
        EXPECT_GE(heb_new_year(year), 1) << year;
        EXPECT_LE(heb_new_year(year), last) << year;
    }
}

/* The shipped Hebrew and Arabic locales carry their calendars and the
** month names in the library's order. */
TEST(Calendar, ShippedHebrewAndIslamicLocales)
{
    struct Case {
        const char *file;
        int32_t calendar, months, century, year;
    };
    const Case cases[] = {{"he_il/e01c.lco", 2, 14, 57, 5784}, {"ar_sa/e01c.lco", 3, 12, 14, 1445}};
    for (const Case &c : cases) {
        gllc::Loaded l = gllc::load_whole(gllc::shipped(c.file));
        ASSERT_EQ(l.read, 0) << c.file;
        GlLocale *loc = l.ctx.get();
        EXPECT_EQ(loc->time.calendar, c.calendar);
        EXPECT_EQ(loc->time.mon_count, c.months);
        EXPECT_EQ(gl_alt_getcentury(loc, 0, 1, 0), c.century);
        GlCalTime g = local_record({24, 2, 2, 2024}), out;
        ASSERT_EQ(gl_cal_gregorian_to_local(loc, &g, &out), 0);
        EXPECT_EQ(out.year + 1900, c.year);
        if (c.calendar == 2) {
            /* 14 Adar II: its name is the fourteenth. */
            EXPECT_EQ(out.name_mon, 13);
            EXPECT_EQ(std::string(loc->time.mon[13]), "\u05d0\u05d3\u05e8 \u05d1\u05f3");
            EXPECT_EQ(std::string(loc->time.mon[5]), "\u05d0\u05d3\u05e8");
            EXPECT_EQ(std::string(loc->time.mon[12]), "\u05d0\u05d3\u05e8 \u05d0\u05f3");
        } else {
            EXPECT_EQ(out.name_mon, 8); /* Ramadan */
            EXPECT_EQ(std::string(loc->time.mon[8]), "\u0631\u0645\u0636\u0627\u0646");
        }
    }
}
