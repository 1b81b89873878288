/*
** Calendar conversion between the Gregorian calendar, in which dates enter
** and leave the library, and the Hebrew and Islamic calendars a locale's
** time category may name. Everything here is arithmetic on day numbers:
** no tables but the month lengths and the leap pattern of the 30-year
** Islamic cycle, no state, no locks.
**
** The Hebrew calendar is the arithmetic one: a new year falls on the day
** of its molad (counted in parts of 1/1080 hour from the first molad),
** put off by the four postponement rules folded into gl_hebrew_new_year;
** a year is 353 to 355 days, or 383 to 385 with its second Adar. Within a
** year the months Shevat to Elul never vary, so a day is placed from the
** year's end when it lies in them, and from its start otherwise, where the
** year's length decides whether Heshvan is long and Kislev short.
**
** The Islamic calendar is the tabular one with the Thursday epoch
** (16 July 622 Julian, 18 July 622 proleptic Gregorian).
*/
#include "locale/format/gl_calendar.h"

#include <cstring>

namespace
{

/* Days before each month of a common Gregorian year. */
const int32_t days_before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
/* Gregorian month lengths; a leap February is handled where it is read. */
const int32_t month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

/* Days between 1 January of year 1 and 1 Muharram of year 1. */
const int32_t islamic_epoch = 227013;
const int32_t islamic_cycle_days = 10631;

bool greg_leap(int32_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

/* Length of the Islamic year at position pos (1 to 30) of its cycle. */
int32_t islamic_year_days(int32_t pos)
{
    switch (pos) {
    case 2:
    case 5:
    case 7:
    case 10:
    case 13:
    case 16:
    case 18:
    case 21:
    case 24:
    case 26:
    case 29:
        return 355;
    default:
        return 354;
    }
}

/* Days of the first count years of a cycle. */
int32_t islamic_cycle_prefix(int32_t count)
{
    int32_t days = 0;
    for (int32_t pos = 1; pos <= count; pos++)
        days += islamic_year_days(pos);
    return days;
}

/* Start of a conversion: the fields that pass through are copied, the
** date fields cleared. */
void start(const GlCalTime *in, GlCalTime *out)
{
    GlCalTime r;
    std::memset(&r, 0, sizeof r);
    r.fraction = in->fraction;
    r.sec = in->sec;
    r.min = in->min;
    r.hour = in->hour;
    r.isdst = in->isdst;
    r.reserved64 = in->reserved64;
    r.reserved32 = in->reserved32;
    *out = r;
}

int32_t refuse(GlCalTime *out)
{
    std::memset(out, 0, sizeof *out);
    return -1;
}

/* Compares (year, month, day) triples: negative, 0 or positive. */
int32_t date_cmp(int32_t y1, int32_t m1, int32_t d1, int32_t y2, int32_t m2, int32_t d2)
{
    if (y1 != y2) return y1 < y2 ? -1 : 1;
    if (m1 != m2) return m1 < m2 ? -1 : 1;
    if (d1 != d2) return d1 < d2 ? -1 : 1;
    return 0;
}

/* Days of a record that the conversions take; a local day past its
** month's end runs on, but never far enough to leave the arithmetic's
** range. */
bool in_days(int32_t day)
{
    return day >= 1 && day <= 31;
}

/* The Gregorian year, month and day of day number n counted from 1 March
** of year 0, as the Hebrew conversion reaches it. */
void greg_from_march_days(int32_t n, int32_t *year, int32_t *month, int32_t *day)
{
    int32_t c = (4 * n + 146100) / 146097 - 1;
    n -= 146097 * (c / 4) + 36524 * (c % 4);
    int32_t y = (4 * n + 1464) / 1461 - 1;
    n -= 1461 * (y / 4) + 365 * (y % 4);
    int32_t yr = 100 * c + y;
    int32_t k = ((n + 245) * 12) / 367 - 7;
    *day = n - (367 * k) / 12 + 31;
    int32_t m = k + 1;
    if (m >= 12) {
        m -= 12;
        yr += 1;
    }
    *month = m;
    *year = yr;
}

} // namespace

extern "C" {

int32_t gl_greg_yday(int32_t day, int32_t month, int32_t year)
{
    if (month < 0 || month > 11) return -1;
    int32_t yday = days_before[month] + day - 1;
    if (month >= 2 && greg_leap(year)) yday++;
    return yday;
}

int32_t gl_greg_weekday(int32_t day, int32_t month, int32_t year)
{
    int64_t y = static_cast<int64_t>(year) - 1;
    int64_t n = 365 * y + y / 4 - y / 100 + y / 400 + gl_greg_yday(day, month, year) + 1;
    return static_cast<int32_t>(((n % 7) + 7) % 7);
}

int32_t gl_hebrew_new_year(int32_t a)
{
    int64_t t = 7 * static_cast<int64_t>(a) + 1;
    int64_t months = 12 * static_cast<int64_t>(a) + t / 19;
    int64_t c = t % 19;
    int64_t parts = 39673 * months + 8339;
    int64_t day = 28 * months + parts / 25920 - 2;
    int64_t r = parts % 181440;
    int64_t e = r / 25920;
    int64_t p = r % 25920;
    if ((c < 12 && e == 3 && p >= 16404) || (c < 7 && e == 2 && p >= 23269)) {
        day++;
        e++;
    }
    if (e == 1 || e == 4 || e == 6) day++;
    return static_cast<int32_t>(day);
}

int32_t gl_islamic_weekday(int32_t day, int32_t month, int32_t year)
{
    int64_t n = static_cast<int64_t>(islamic_cycle_days) * ((year - 1) / 30) +
                islamic_cycle_prefix((year - 1) % 30) + (59 * month + 1) / 2 + day - 1 + 4;
    return static_cast<int32_t>(((n % 7) + 7) % 7);
}

int32_t gl_cal_greg_to_hebrew(const GlCalTime *in, GlCalTime *out)
{
    start(in, out);
    int32_t d = in->mday, m = in->mon;
    int64_t g64 = static_cast<int64_t>(in->year) + 1900;
    if (m < 0 || m > 11 || !in_days(d) || g64 < 1 || g64 > 10000) return refuse(out);
    int32_t g = static_cast<int32_t>(g64);
    if (date_cmp(g, m, d, 10000, 1, 23) > 0) return refuse(out);

    int32_t mm = m - 1;
    if (mm <= 0) {
        mm += 12;
        g -= 1;
    }
    int32_t n = 365 * g + g / 4 - g / 100 + g / 400 + (367 * mm) / 12 + d + 5970;
    int32_t a = g + 16;
    int32_t s = gl_hebrew_new_year(a);
    int32_t t = gl_hebrew_new_year(a + 1);
    while (n >= t) {
        s = t;
        a++;
        t = gl_hebrew_new_year(a + 1);
    }
    int32_t delta = n - s;
    int32_t len = t - s;
    int32_t month, name, day;
    if (delta >= len - 236) {
        int32_t x = delta - (len - 236);
        int32_t k = 2 * x / 59;
        day = x - (59 * k + 1) / 2 + 1;
        month = k + 4;
        name = month;
        if (len >= 383) {
            name = k + 4 <= 5 ? k + 12 : k + 4;
            month = k + 5;
        }
    } else {
        int32_t q = len % 10 + 114;
        month = 4 * delta / q;
        name = month;
        day = delta - (q * month + 3) / 4 + 1;
    }
    out->mday = day;
    out->mon = month;
    out->name_mon = name;
    out->year = a + 3744 - 1900;
    out->wday = (n + 1) % 7;
    out->yday = delta;
    return 0;
}

int32_t gl_cal_hebrew_to_greg(const GlCalTime *in, GlCalTime *out)
{
    start(in, out);
    int64_t y64 = static_cast<int64_t>(in->year) + 1900;
    int32_t d = in->mday;
    if (in->mon == -1 && in->name_mon == -1) return -1;
    if (y64 < 3761 || y64 > 14213 || !in_days(d)) return refuse(out);
    int32_t y = static_cast<int32_t>(y64);
    int32_t s = gl_hebrew_new_year(y - 3744);
    int32_t len = gl_hebrew_new_year(y - 3743) - s;
    bool leap = len > 355;
    int32_t month = in->mon;
    if (month == -1) {
        int32_t name = in->name_mon;
        if (leap) {
            if (name == 12 || name == 13)
                month = name - 7;
            else if (name >= 0 && name <= 5)
                month = name;
            else if (name >= 6 && name <= 11)
                month = name + 1;
            else
                return refuse(out);
        } else {
            if (name >= 0 && name <= 11)
                month = name;
            else
                return refuse(out);
        }
    } else if (month < 0 || month > (leap ? 12 : 11)) {
        return refuse(out);
    }
    if (date_cmp(y, month, d, 3761, 3, 18) < 0) return refuse(out);

    int32_t n;
    if (len >= 383 && month > 5)
        n = d + s + (59 * (month - 1) + 1) / 2 + 30;
    else
        n = d + s + (59 * month + 1) / 2;
    n -= 6002;
    if (len % 10 > 4 && month > 1) n++;
    if (len % 10 < 4 && month > 2) n--;

    int32_t gy, gm, gd;
    greg_from_march_days(n, &gy, &gm, &gd);
    out->mday = gd;
    out->mon = gm;
    out->name_mon = gm;
    out->year = gy - 1900;
    out->wday = gl_greg_weekday(gd, gm, gy);
    out->yday = gl_greg_yday(gd, gm, gy);
    return 0;
}

int32_t gl_cal_greg_to_islamic(const GlCalTime *in, GlCalTime *out)
{
    start(in, out);
    int32_t d = in->mday, m = in->mon;
    int64_t g64 = static_cast<int64_t>(in->year) + 1900;
    if (m < 0 || m > 11 || !in_days(d) || g64 < 622 || g64 > 10323) return refuse(out);
    int32_t g = static_cast<int32_t>(g64);
    if (date_cmp(g, m, d, 622, 6, 18) < 0 || date_cmp(g, m, d, 10323, 9, 20) > 0)
        return refuse(out);

    int32_t y = g - 1;
    int32_t n = 365 * y + y / 4 - y / 100 + y / 400 + gl_greg_yday(d, m, g) - islamic_epoch;
    int32_t year = 30 * (n / islamic_cycle_days) + 1;
    n %= islamic_cycle_days;
    for (int32_t pos = 1; pos <= 30 && n >= islamic_year_days(pos); pos++) {
        n -= islamic_year_days(pos);
        year++;
    }
    int32_t month = 2 * n / 59;
    int32_t day = n - (59 * month + 1) / 2 + 1;
    if (month == 12) {
        month = 11;
        day = 30;
    }
    out->mday = day;
    out->mon = month;
    out->name_mon = month;
    out->year = year - 1900;
    out->wday = gl_islamic_weekday(day, month, year);
    out->yday = n;
    return 0;
}

int32_t gl_cal_islamic_to_greg(const GlCalTime *in, GlCalTime *out)
{
    start(in, out);
    int64_t y64 = static_cast<int64_t>(in->year) + 1900;
    int32_t d = in->mday;
    int32_t month = in->mon == -1 ? in->name_mon : in->mon;
    if (in->mon == -1 && in->name_mon == -1) return -1;
    if (month < 0 || month > 11 || !in_days(d) || y64 < 1 || y64 > 9999) return refuse(out);
    int32_t y = static_cast<int32_t>(y64);

    int32_t n = islamic_cycle_days * ((y - 1) / 30) + islamic_cycle_prefix((y - 1) % 30) +
                (59 * month + 1) / 2 + d - 1 + islamic_epoch;
    int32_t c = (4 * n + 146100) / 146097 - 1;
    n -= 146097 * (c / 4) + 36524 * (c % 4);
    int32_t yy = (4 * n + 1464) / 1461 - 1;
    n -= 1461 * (yy / 4) + 365 * (yy % 4);
    int32_t gy = 100 * c + yy + 1;
    int32_t yday = n;
    n++;
    int32_t gm = 0;
    for (;;) {
        int32_t days = month_days[gm] + (gm == 1 && greg_leap(gy) ? 1 : 0);
        if (n <= days || gm == 11) break;
        n -= days;
        gm++;
    }
    out->mday = n;
    out->mon = gm;
    out->name_mon = gm;
    out->year = gy - 1900;
    out->wday = gl_greg_weekday(n, gm, gy);
    out->yday = yday;
    return 0;
}

int32_t gl_cal_gregorian_to_local(const GlLocale *loc, const GlCalTime *in, GlCalTime *out)
{
    switch (loc == nullptr ? 0 : loc->time.calendar) {
    case 1:
        *out = *in;
        return 0;
    case 2:
        return gl_cal_greg_to_hebrew(in, out);
    case 3:
        return gl_cal_greg_to_islamic(in, out);
    default:
        return -1;
    }
}

int32_t gl_cal_local_to_gregorian(const GlLocale *loc, const GlCalTime *in, GlCalTime *out)
{
    switch (loc == nullptr ? 0 : loc->time.calendar) {
    case 1:
        *out = *in;
        return 0;
    case 2:
        return gl_cal_hebrew_to_greg(in, out);
    case 3:
        return gl_cal_islamic_to_greg(in, out);
    default:
        return -1;
    }
}

int32_t gl_alt_getcentury(const GlLocale *loc, int32_t month, int32_t day, int32_t year)
{
    (void)month;
    (void)day;
    (void)year;
    switch (loc == nullptr ? 0 : loc->time.calendar) {
    case 2:
        return 57;
    case 3:
        return 14;
    default:
        return 0;
    }
}

} /* extern "C" */
