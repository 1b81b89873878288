/*
** DATE values and the calendar. Day numbers are converted with the
** 400-year cycle (146097 days) and the 4-year cycle (1461 days) counted
** from 1 January of year 1; month lengths come from one table. Today is
** cached per thread in the general block's work area; the DBDATE mask is
** process-wide and written without a lock (every writer writes the same).
*/
#include "sqlclient/types/rt_date.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "oslib/os_file.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_clock.h"
#include "sqlclient/types/rt_localtime.h"
#include "sqlclient/types/rt_value_deps.h"

namespace {

// February holds its common-year length here; month_length makes it 29 in leap years.
const int32_t MONTH_DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The month must be 1 to 12, since it indexes the table unchecked; date_from_mdy_state tests the
// range before it calls.
int32_t month_length(int32_t month, int32_t year)
{
    return month == 2 && date_is_leap_year(year) ? 29 : MONTH_DAYS[month - 1];
}

// Cells are read and written by byte offset with memcpy, so an offset needs no particular
// alignment. The caller makes sure that the general block exists.
int32_t cell(rt_thread_block_t *b, int32_t offset)
{
    int32_t v;
    memcpy(&v, b->general->work_a + offset, sizeof v);
    return v;
}

void set_cell(rt_thread_block_t *b, int32_t offset, int32_t v) { memcpy(b->general->work_a + offset, &v, sizeof v); }

// Room for a mask of 11 characters and its terminator.
char g_mask[12];
int32_t g_mask_parsed;

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

} // namespace

int32_t date_is_leap_year(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0; }

// 0 is Sunday and 6 Saturday: day 1 (1 January 1900) gives 693596 % 7 = 1, a Monday. A NULL date
// also gives 0. The sum is widened so that a large day number cannot overflow.
int32_t date_weekday(int32_t day)
{
    if (day == DATE_NULL) return 0;
    return (int32_t)(((int64_t)day + 693595) % 7);
}

// A NULL date gives three zeros, which date_from_mdy_state by default turns back into NULL. A day
// outside the range also leaves zeros, but returns an error.
int32_t date_to_mdy(int32_t day, date_mdy_t *out)
{
    out->month = out->day = out->year = 0;
    if (day == DATE_NULL) return 0;
    if (day < DATE_MIN || day > DATE_MAX) return DATE_E_RANGE;
    // From here a counts days from 0 at 1 January of year 1. Day 1 gives a = 693595 and c = 18,
    // leaving 36159; then k = 99 leaves 0, so the year is 1800 + 99 + 1 = 1900 and the day of the
    // year 1.
    int32_t a = day + 693594;
    // The + 3 keeps the extra day of a 400-year cycle in its fourth century: the last day, a =
    // 146096, still gives c = 3.
    int32_t c = (4 * a + 3) / 146097;
    a -= (146097 * c) / 4;
    int32_t k = (4 * a + 3) / 1461;
    a -= (1461 * k) / 4;
    int32_t year = 100 * c + k + 1, doy = a + 1, month = 1;
    while (doy > month_length(month, year)) doy -= month_length(month++, year);
    out->month = (int16_t)month;
    out->day = (int16_t)doy;
    out->year = (int16_t)year;
    return 0;
}

// On any error *out keeps its old value.
int32_t date_from_mdy_state(const date_mdy_t *mdy, int32_t *out, rt_thread_block_t *block)
{
    if (block == nullptr) return -406;
    if (mdy->month == 0 && mdy->day == 0 && mdy->year == 0) {
        const char *v = rt_getenv("QRV_NOZEROMDY", 180);
        // With this setting at 1, three zeros are refused as a bad day instead of meaning NULL.
        if (v != nullptr && atoi(v) == 1) return DATE_E_DAY;
        *out = DATE_NULL;
        return 0;
    }
    if (mdy->year < 1 || mdy->year > 9999) return DATE_E_YEAR;
    // The month has to pass before the day is tested, because month_length uses it as an index.
    if (mdy->month < 1 || mdy->month > 12) return DATE_E_MONTH;
    if (mdy->day < 1 || mdy->day > month_length(mdy->month, mdy->year)) return DATE_E_DAY;
    int32_t y = mdy->year - 1;
    // Whole centuries and the years left over are counted apart, each division dropping the part
    // day. For 1 January 1900, y = 1899 gives 1 + 36159 + 657436 - 693595 = 1.
    int32_t day = mdy->day + ((y % 100) * 1461) / 4 + ((y / 100) * 146097) / 4 - 693595;
    for (int32_t m = 1; m < mdy->month; m++) day += month_length(m, mdy->year);
    *out = day;
    return 0;
}

int32_t date_from_mdy(const date_mdy_t *mdy, int32_t *out) { return date_from_mdy_state(mdy, out, rt_thread_state()); }

// Today comes from the first source that applies: the fixed date, the clock moved by DBTODAY, or
// the real local clock with its cache. Without thread state it returns 0 and leaves *out alone.
int32_t date_today_state(int32_t *out, rt_thread_block_t *block)
{
    if (block == nullptr || block->general == nullptr) return 0;
    rt_general_block_t *g = block->general;
    int32_t today;
    if (g->flags & RT_GF_TODAY_FIXED) {
        today = cell(block, RT_WORK_TODAY);
    } else {
        if ((g->flags & (RT_GF_DBTODAY_CLOCK | RT_GF_DBTODAY_2 | RT_GF_DBTODAY_8)) == 0) rt_dbtoday_setup_state(block);
        // The flag is read again because the set-up just made may have turned it on.
        if (g->flags & RT_GF_DBTODAY_CLOCK) {
            rt_today_refresh_state(block);
            today = cell(block, RT_WORK_DBTODAY);
        } else {
            int64_t t = rt_time_now();
            // The cached date is good for one 900-second slot. Zone offsets in current use are
            // whole quarter hours, so local midnight falls on a slot edge and the date cannot
            // change within a slot.
            int32_t slot = (int32_t)(t / 900);
            if (slot == cell(block, RT_WORK_CLOCK_SLOT)) {
                today = cell(block, RT_WORK_TODAY);
            } else {
                struct tm tmv;
                if (rt_localtime(&t, &tmv) == nullptr) {
                    /* No local time: NULL, and the slot stays as it was so
                    ** that the next reading tries again. */
                    today = DATE_NULL;
                } else {
                    date_mdy_t mdy = {(int16_t)(tmv.tm_mon + 1), (int16_t)tmv.tm_mday, (int16_t)(tmv.tm_year + 1900)};
                    today = DATE_NULL;
                    if (date_from_mdy_state(&mdy, &today, block) != 0) today = DATE_NULL;
                    set_cell(block, RT_WORK_CLOCK_SLOT, slot);
                    set_cell(block, RT_WORK_TODAY, today);
                }
            }
        }
    }
    *out = today;
    return today;
}

int32_t date_today(int32_t *out)
{
    rt_thread_block_t *b = rt_thread_state();
    if (b == nullptr) return 0;
    return date_today_state(out, b);
}

// A day fixes the thread's today until a call with null releases it.
void date_set_today_state(const int32_t *day, rt_thread_block_t *block)
{
    if (block == nullptr || block->general == nullptr) return;
    if (day != nullptr) {
        set_cell(block, RT_WORK_TODAY, *day);
        block->general->flags |= RT_GF_TODAY_FIXED;
    } else {
        block->general->flags &= ~(uint32_t)RT_GF_TODAY_FIXED;
        // The fixed date overwrote the cached one, so the slot is cleared to make the next reading
        // of the real clock compute the date afresh.
        set_cell(block, RT_WORK_CLOCK_SLOT, 0);
    }
}

void date_set_today(const int32_t *day)
{
    rt_thread_block_t *b = rt_thread_state();
    if (b != nullptr) date_set_today_state(day, b);
}

/* ---- DBDATE ---- */

int32_t dbdate_separator_position(const char *value)
{
    // The search runs from the end and stops before index 0, so 0 means that none was found. In
    // MDY4/ the result is 4.
    int32_t n = (int32_t)strlen(value);
    for (int32_t i = n - 1; i >= 1; i--)
        if (strchr("/-.0", value[i]) != nullptr) return i;
    return 0;
}

int32_t dbdate_separator_of(const char *value)
{
    // With no separator found this looks at the first character, so a plain DMY4 falls through to
    // the default slash. A '0' asks for no separator at all.
    char c = value[dbdate_separator_position(value)];
    if (c == ' ' || c == '-' || c == '.' || c == '/') return c;
    if (c == '0') return 0;
    return '/';
}

// 1 makes dbdate_parse put a g before the year, 2 an e.
int32_t dbdate_era_suffix(const char *value)
{
    int32_t n = (int32_t)strlen(value);
    while (n > 0 && is_white(value[n - 1])) n--;
    if (n < 2) return 0;
    char a = value[n - 2], b = value[n - 1];
    if ((a == 'C' || a == 'c' || a == 'J' || a == 'j') && b == '1') return 1;
    if ((a == 'J' || a == 'j') && b == '2') return 2;
    return 0;
}

// Needs exactly one D, one M and one Y followed by 2 or 4, in any order; other characters are
// passed over.
int32_t dbdate_validate(const char *value)
{
    int32_t d = 0, m = 0, y = 0;
    for (const char *p = value; *p != '\0'; p++) {
        if (*p == 'D' || *p == 'd') d++;
        else if (*p == 'M' || *p == 'm') m++;
        else if ((*p == 'Y' || *p == 'y') && (p[1] == '2' || p[1] == '4')) {
            y++;
            p++;
        } else if ((*p == 'Y' || *p == 'y') && y > 0) {
            return -1;
        }
    }
    return d == 1 && m == 1 && y == 1 ? 0 : -1;
}

int32_t dbdate_parse(void)
{
    // Cleared first, so that a refused value leaves an empty mask.
    g_mask[0] = '\0';
    const char *value = rt_getenv("DBDATE", 91);
    if (value == nullptr) value = "MDY4/";
    int32_t sep = dbdate_separator_of(value);
    int32_t era = dbdate_era_suffix(value);
    if (dbdate_validate(value) != 0) return DATE_E_DBDATE;
    /* Build on the side: a value whose mask would not fit the 11
    ** characters is refused as a whole. */
    char mask[32];
    size_t len = 0;
    auto put = [&](const char *s) {
        size_t k = strlen(s);
        if (len + k < sizeof mask) {
            memcpy(mask + len, s, k);
            len += k;
        } else {
            // A piece that does not fit pins len at 32, which the length test after the loop
            // refuses.
            len = sizeof mask;
        }
    };
    const char *p = value;
    // MDY4/ becomes mm/dd/yyyy, 10 characters; MDY4/C1 becomes mm/dd/gyyyy, which just fits 11.
    for (int32_t field = 0; field < 3 && *p != '\0'; field++) {
        char c = *p;
        if (c == 'D' || c == 'd') {
            put("dd");
        } else if (c == 'M' || c == 'm') {
            put("mm");
        } else if (c == 'Y' || c == 'y') {
            if (era == 1) put("g");
            else if (era == 2) put("e");
            put(p[1] == '4' ? "yyyy" : "yy");
            // Steps over the year's digit, but never past the terminator.
            if (p[1] != '\0') p++;
        } else if ((c == 'E' || c == 'e' || c == 'G' || c == 'g' || c == 'n') && (p[1] == 'Y' || p[1] == 'y') &&
                   (p[2] == 'Y' || p[2] == 'y' || (p[2] >= '0' && p[2] <= '9'))) {
            put(c == 'E' || c == 'e' ? "eyy" : "gyy");
            if (p[2] == '4') put("yy");
            p += 2;
        }
        if (field < 2 && sep != 0) {
            char s[2] = {(char)sep, '\0'};
            put(s);
        }
        p++;
    }
    if (len > 11) return DATE_E_DBDATE;
    memcpy(g_mask, mask, len);
    g_mask[len] = '\0';
    // Set only on success; while it is zero, dbdate_mask parses again on each call.
    g_mask_parsed = 1;
    return 0;
}

// buf needs 12 bytes. A refused DBDATE gives an empty string, not an error.
void dbdate_mask(char *buf)
{
    if (g_mask_parsed == 0) (void)dbdate_parse();
    memcpy(buf, g_mask, strlen(g_mask) + 1);
}

void dbdate_reset(void)
{
    g_mask[0] = '\0';
    g_mask_parsed = 0;
}

// Builds a DBDATE-style value in buf, which needs 6 bytes and may be partly written even when null
// is returned. The first and third characters of the order text are taken as delimiters and
// dropped: a quoted "M/D/Y", quotes included, leaves MDY and gives MDY4/.
char *dbdate_from_regional(char *buf)
{
    const char *order = nl_langinfo(OS_NL_DATE_ORDER);
    if (order == nullptr || order[0] == '\0' || strlen(order) < 3) return nullptr;
    char first = order[0], third = order[2];
    size_t n = 0;
    for (const char *p = order; *p != '\0' && n < 3; p++)
        if (*p != first && *p != third) buf[n++] = *p;
    buf[3] = '4';
    buf[4] = third;
    buf[5] = '\0';
    for (int i = 0; i < 3; i++)
        if (i >= (int)n || strchr("DMYdmy", buf[i]) == nullptr) return nullptr;
    return buf;
}
