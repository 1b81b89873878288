/*
** Time information, century rules and today's date. The override of
** today's date is read by the century rules of any thread while the host
** may set or clear it, so flag, month, day and year live in one atomic
** word: a reader sees one whole date or the other.
*/
#include "locale/format/gl_timeinfo.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_query.h"
#include "locale/core/gl_string.h"
#include "locale/format/gl_calendar.h"
#include "locale/format/gl_ftime_fields.h"

namespace
{

/* Bit 48: on; bits 32-47 month, 16-31 day, 0-15 year. */
std::atomic<uint64_t> g_override{0};
constexpr uint64_t OVERRIDE_ON = uint64_t{1} << 48;

// Returned in place of a null format, so callers of gl_get_ltime_fmts can read the result without
// a null test.
const char g_empty[4] = {0, 0, 0, 0};

// Days of a common year before each month, January first: March has 59. The leap day is not in the
// table; day_number_of adds it for months after February.
const int32_t g_days_before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
const int32_t g_month_len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

/* The texts of one time list: n entries; names of eras read through the
** parsed eras. */
struct ListView {
    // One source serves a view: texts, eras, or ampm when both pointers stay null. All are
    // borrowed from the context, which must outlive the view.
    const char *const *texts = nullptr;
    GlEra *const *eras = nullptr;
    bool second = false;
    // AM and PM are two separate fields of the time part, gathered here so they can be indexed
    // like the other lists.
    const char *ampm[2] = {nullptr, nullptr};
    int32_t n = 0;

    // Null means a missing text. Only the ampm branch checks i; for the other two the caller keeps
    // it within 0 to n - 1.
    const char *at(int32_t i) const
    {
        if (eras != nullptr) return eras[i] == nullptr ? nullptr : (second ? eras[i]->name2 : eras[i]->name);
        if (texts != nullptr) return texts[i];
        return i >= 0 && i < 2 ? ampm[i] : nullptr;
    }
};

/* The list of item 1 to 8; false for an empty one. */
bool list_of(const GlLocale *loc, int32_t item, ListView *v)
{
    const GlTimePart *tp = &loc->time;
    switch (item) {
    case 1: v->texts = tp->day; v->n = 7; break;
    case 2: v->texts = tp->abday; v->n = 7; break;
    case 3: v->texts = tp->mon; v->n = tp->mon_count; break;
    case 4: v->texts = tp->abmon; v->n = tp->abmon_count; break;
    case 5:
    case 6:
        if (!gl_time_has_eras(loc)) return false;
        v->eras = tp->eras;
        v->second = item == 6;
        v->n = tp->era_count;
        break;
    case 7: v->texts = tp->alt_digits; v->n = tp->alt_digit_count; break;
    // Item 8: the caller has already turned away numbers outside 1 to 8.
    default:
        v->ampm[0] = tp->am;
        v->ampm[1] = tp->pm;
        v->n = 2;
        break;
    }
    // Item 8 is exempt from the pointer test because its texts sit in ampm.
    return v->n > 0 && (v->texts != nullptr || v->eras != nullptr || item == 8);
}

int32_t fail_date(GlLocale *loc, int32_t err)
{
    _gl_set_error(loc, err);
    return -1;
}

/* The day number of a date given as ints (the low 16 bits are not taken:
** candidates of the century rules may leave 16 bits). */
int32_t day_number_of(GlLocale *loc, int32_t m, int32_t d, int32_t y, int32_t *number)
{
    // Tested before the ranges, which would refuse year 0. INT32_MIN sorts it before every real
    // date.
    if (m == 0 && d == 0 && y == 0) {
        *number = INT32_MIN;
        return 0;
    }
    // The month must pass before it indexes g_month_len, and the year before the leap-year rule
    // sets February's length.
    if (y < 1 || y > 9999) return fail_date(loc, GL_EYEAR);
    if (m < 1 || m > 12) return fail_date(loc, GL_EMONTH);
    int32_t len = g_month_len[m - 1] + (m == 2 && gl_is_leap_year(y) ? 1 : 0);
    // The sum below counts whole centuries and the years within one separately. For 1 January
    // 1900, y - 1 is 1899: 99 * 1461 / 4 = 36159 and 18 * 146097 / 4 = 657436 add up to 693595,
    // which the constant cancels, leaving d = 1.
    if (d < 1 || d > len) return fail_date(loc, GL_EMDAY);
    *number = d + ((y - 1) % 100) * 1461 / 4 + ((y - 1) / 100) * 146097 / 4 - 693595 + g_days_before[m - 1] +
              (m > 2 && gl_is_leap_year(y) ? 1 : 0);
    return 0;
}

} // namespace

extern "C" {

int32_t gl_mbstimeinfo_ext(GlLocale *loc, int32_t item, char ***list, int32_t *count, GlTimeAllocFn alloc,
                           GlTimeReleaseFn release)
{
    if (loc == nullptr || item < 1 || item > 8 || list == nullptr || count == nullptr) return -1;
    if (alloc == nullptr) {
        alloc = gl_mem_alloc;
        // Filled in only together with the default alloc: gl_mem_free must not be given blocks
        // from a caller's allocator.
        if (release == nullptr) release = gl_mem_free;
    }
    *list = nullptr;
    *count = 0;
    ListView v;
    if (!list_of(loc, item, &v)) return -1;
    auto **out = static_cast<char **>(alloc(sizeof(char *) * static_cast<size_t>(v.n)));
    if (out == nullptr) return -1;
    // Nulled before any copy is made: skipped texts stay null, and the cleanup tells made entries
    // from unmade ones.
    for (int32_t i = 0; i < v.n; i++) out[i] = nullptr;
    bool single = loc->single_byte != 0;
    int32_t i = 0;
    for (; i < v.n; i++) {
        const char *text = v.at(i);
        int32_t bytes = text == nullptr ? 0 : gl_mbsbytes(loc, text);
        if (bytes <= 0) continue;
        auto *copy = static_cast<char *>(alloc(static_cast<size_t>(bytes)));
        // Leaving early keeps i below v.n, which is how the test after the loop recognises a
        // failure.
        if (copy == nullptr) break;
        if (single)
            memcpy(copy, text, static_cast<size_t>(bytes));
        else
            gl_full_mbscpy(loc, copy, text);
        out[i] = copy;
    }
    if (i < v.n) {
        /* A list with holes would pass for a whole one. */
        if (release != nullptr) {
            // Entries go before the array, since their only pointers are in it.
            for (int32_t k = 0; k < v.n; k++)
                if (out[k] != nullptr) release(out[k]);
            release(out);
        }
        _gl_set_error(loc, 2);
        return -1;
    }
    *list = out;
    *count = v.n;
    return 0;
}

int32_t gl_mbstimeinfo(GlLocale *loc, int32_t item, char ***list, int32_t *count)
{
    return gl_mbstimeinfo_ext(loc, item, list, count, nullptr, nullptr);
}

const char *gl_get_ltime_fmts(GlLocale *loc, int32_t item)
{
    if (loc == nullptr) return g_empty;
    int32_t f;
    switch (item) {
    case 0: f = GL_FMT_D_T; break;
    case 61: f = GL_FMT_D; break;
    case 62: f = GL_FMT_T; break;
    case 63: f = GL_FMT_T_AMPM; break;
    case 67: f = GL_FMT_ERA_D; break;
    case 68: f = GL_FMT_ERA_D_T; break;
    case 69: f = GL_FMT_ERA_T; break;
    default: return g_empty;
    }
    const char *text = loc->time.formats[f];
    return text != nullptr ? text : g_empty;
}

int32_t gl_get_era_count(const GlLocale *loc)
{
    return loc == nullptr ? -1 : loc->time.era_count;
}

int32_t gl_is_leap_year(int32_t year)
{
    // 1900 divides by 100 but not by 400 and gives 0; 2000 gives 1.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0;
}

int32_t gl_day_number(GlLocale *loc, const GlCurrDate *date, int32_t *number)
{
    // Computed into a local, so *number keeps its old value when the date is refused.
    int32_t n = 0;
    if (day_number_of(loc, date->month, date->day, date->year, &n) != 0) return -1;
    *number = n;
    return 0;
}

int32_t gl_set_current_time(int32_t day, int32_t month, int32_t year)
{
    // The 16-bit casts stop a negative argument from spreading its sign into the neighbouring
    // fields. 5 March 2024 packs as 0x00010003000507E8. The date is stored without a range check.
    uint64_t word = OVERRIDE_ON | (uint64_t{static_cast<uint16_t>(month)} << 32) |
                    (uint64_t{static_cast<uint16_t>(day)} << 16) | uint64_t{static_cast<uint16_t>(year)};
    // Pairs with the acquire load in gl_today.
    g_override.store(word, std::memory_order_release);
    return 0;
}

int32_t gl_reset_time(void)
{
    g_override.store(0, std::memory_order_release);
    return 0;
}

void gl_today(GlCurrDate *date)
{
    // Loaded once, and flag and fields are all taken from this copy; a second load could mix two
    // dates.
    uint64_t word = g_override.load(std::memory_order_acquire);
    if ((word & OVERRIDE_ON) != 0) {
        date->month = static_cast<int16_t>(static_cast<uint16_t>(word >> 32));
        date->day = static_cast<int16_t>(static_cast<uint16_t>(word >> 16));
        date->year = static_cast<int16_t>(static_cast<uint16_t>(word));
        return;
    }
    _gl_ext_currdate(date);
}

int32_t gl_getcenturyloc_internal(GlLocale *loc, int32_t month, int32_t day, int32_t year, int32_t tmonth,
                                  int32_t tday, int32_t tyear, int32_t rule, int32_t mode)
{
    if (loc != nullptr && loc->time.calendar != 1) return gl_alt_getcentury(loc, month, day, year);
    // Such a year needs no today and no rule: 1987 gives 19.
    if (year >= 100) return year / 100;
    const int32_t shift = mode == 2 ? 1911 : 0;
    int32_t tm, td, ty;
    // One zero part discards all three. A tyear given here is counted in the mode's years, so
    // shift makes it Gregorian; gl_today's year already is.
    if (tmonth != 0 && tday != 0 && tyear != 0) {
        tm = tmonth;
        td = tday;
        ty = tyear + shift;
    } else {
        GlCurrDate now{};
        gl_today(&now);
        tm = now.month;
        td = now.day;
        ty = now.year;
    }
    int32_t t = 0;
    if (day_number_of(loc, tm, td, ty, &t) != 0) return -1;
    // Today's century in the mode's own count: in mode 2, 2024 is year 113, so k is 1.
    const int32_t k = (ty - shift) / 100;
    int32_t result = k;
    if (rule != 'R') {
        int32_t m = month != 0 ? month : tm;
        int32_t d = day != 0 ? day : td;
        // With today in 2024 and year 30, the candidates are 2030, 1930 and 2130. In mode 2, year
        // 20 gives 2031, 1931 and 2131.
        int32_t base = k * 100 + year + shift;
        int32_t years[3] = {base, base - 100, base + 100};
        // A candidate the rule never compares is not computed, so it cannot fail the call by
        // leaving years 1 to 9999.
        bool wanted[3] = {true, rule != 'F', rule != 'P'};
        int32_t num[3] = {0, 0, 0};
        for (int i = 0; i < 3; i++) {
            if (!wanted[i]) continue;
            int32_t cm = m, cd = d;
            // 29 February counts as 1 March in a common year; otherwise the day check would refuse
            // it. The change is made on copies, so the next candidate starts from 29 February
            // again.
            if (cm == 2 && cd == 29 && !gl_is_leap_year(years[i])) {
                cm = 3;
                cd = 1;
            }
            if (day_number_of(loc, cm, cd, years[i], &num[i]) != 0) return -1;
        }
        /* Differences in 64 bits: 0/0/0 candidates are INT32_MIN. */
        int64_t s = int64_t{num[0]} - t, e = int64_t{num[1]} - t, l = int64_t{num[2]} - t;
        // With today 15 June 2024 and the same day in year 80, 2080 is 56 years off, 1980 is 44
        // and 2180 is 156, so the result is k - 1 = 19.
        if (rule == 'C') {
            if (std::llabs(s) < std::llabs(e))
                result = std::llabs(s) < std::llabs(l) ? k : k + 1;
            else
                result = std::llabs(e) < std::llabs(l) ? k - 1 : k + 1;
        } else if (rule == 'F') {
            // Today itself is not in the future: a difference of 0 moves on to the next century,
            // and under 'P' back to the previous one.
            result = s > 0 ? k : k + 1;
        } else if (rule == 'P') {
            result = s < 0 ? k : k - 1;
        }
    }
    // Mode 2 can reach a real century of -1, as under 'P' with today in 2005 (k = 0) and year 99;
    // 0 keeps it distinct from the error return.
    if (mode == 2 && result == -1) result = 0;
    return result;
}

int32_t gl_getcentury(GlLocale *loc, int32_t month, int32_t day, int32_t year, int32_t rule)
{
    // The three zeros select gl_today as the reference date.
    return gl_getcenturyloc_internal(loc, month, day, year, 0, 0, 0, rule, 0);
}

int32_t gl_getcenturyloc(GlLocale *loc, int32_t month, int32_t day, int32_t year, int32_t rule, int32_t mode)
{
    return gl_getcenturyloc_internal(loc, month, day, year, 0, 0, 0, rule, mode);
}

int32_t gl_getcentury_internal(GlLocale *loc, int32_t month, int32_t day, int32_t year, int32_t tmonth,
                               int32_t tday, int32_t tyear, int32_t rule)
{
    return gl_getcenturyloc_internal(loc, month, day, year, tmonth, tday, tyear, rule, 0);
}

} /* extern "C" */
