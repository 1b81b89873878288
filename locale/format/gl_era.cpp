/*
** Eras and alternative digits of time formatting. Era arithmetic is done
** in 64 bits, since offsets and years of a locale object may be anywhere
** in 32 bits; an era year or year that leaves 32 bits counts as no era.
** The E and O directives either write into the engine's cursor or, with
** counters given, add the largest size they can produce.
*/
#include "locale/format/gl_era.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_query.h"
#include "locale/core/gl_string.h"
#include "locale/format/gl_ftime.h"
#include "locale/format/gl_printf.h"

namespace
{

bool fits32(int64_t v)
{
    return v >= INT32_MIN && v <= INT32_MAX;
}

/* -1, 0 or 1 as (y, m, d) is before, at or after (y2, m2, d2). */
int compare_dates(int64_t y, int64_t m, int64_t d, int64_t y2, int64_t m2, int64_t d2)
{
    if (y != y2) return y < y2 ? -1 : 1;
    if (m != m2) return m < m2 ? -1 : 1;
    if (d != d2) return d < d2 ? -1 : 1;
    return 0;
}

int64_t direction_of(const GlEra *era)
{
    return era->direction < 0 ? -1 : 1;
}

/* 1 when the date comes before the era's anniversary in its year, in the
** era's direction. */
bool before_anniversary(const GlEra *era, int64_t m, int64_t d)
{
    int64_t dir = direction_of(era);
    return dir * m < dir * era->start_month || (m == era->start_month && dir * d < dir * era->start_day);
}

int32_t fail(GlLocale *loc, int32_t err)
{
    _gl_set_error(loc, err);
    return -1;
}

uint32_t field_flags(int32_t justification, gl_wchar_t pad)
{
    return (justification == -1 ? GL_FF_LEFT : 0) | (pad == '0' ? GL_FF_ZERO : 0);
}

bool put_char(GlLocale *loc, GlOutCursor *cur, gl_wchar_t wc)
{
    if (cur->count >= cur->capacity) {
        _gl_set_error(loc, GL_E2BIG);
        return false;
    }
    *cur->pos++ = wc;
    cur->count++;
    return true;
}

/* Runs a wide sub-format on the same record in the space left, or measures
** it into the counters. A null or empty one does nothing. */
int32_t run_sub(GlLocale *loc, const gl_wchar_t *format, GlOutCursor *cur, GlCalTime *work, int32_t *chars,
                int32_t *bytes)
{
    return gl_ftime_run_sub(loc, format, cur, work, chars, bytes);
}

/* The record checks of %EC, %Eg, %Ey and %Oy with eras, then the era. */
int32_t checked_era(GlLocale *loc, const GlCalTime *work, int32_t *index)
{
    if (work->year < -1900 || work->year > 8099) return fail(loc, GL_EYEAR);
    if (work->mon < 0 || work->mon >= loc->time.mon_count) return fail(loc, GL_EMONTH);
    if (work->mday < 1 || work->mday > 99) return fail(loc, GL_EMDAY);
    *index = gl_time_has_eras(loc) ? gl_era_find(loc->time.eras, loc->time.era_count, work) : -1;
    if (*index < 0) return fail(loc, GL_ERANGE);
    return 0;
}

/* Writes the era year of the record as a number field. */
int32_t put_era_year(GlLocale *loc, GlOutCursor *cur, const GlCalTime *work, int32_t width, int32_t precision,
                     int32_t justification, gl_wchar_t pad)
{
    int32_t index = -1;
    if (checked_era(loc, work, &index) != 0) return -1;
    int64_t y = gl_era_year(loc->time.eras, index, work);
    if (!fits32(y)) return fail(loc, GL_ERANGE);
    uint32_t magnitude = y < 0 ? static_cast<uint32_t>(-y) : static_cast<uint32_t>(y);
    return gl_format_integer32(loc, magnitude, y < 0, 10, cur, width, precision < 0 ? 2 : precision,
                               field_flags(justification, pad));
}

/* Digits of v (0 or more) in base n (2 or more). */
int32_t base_digits(int64_t v, int64_t n)
{
    int32_t count = 1;
    while (v >= n) {
        v /= n;
        count++;
    }
    return count;
}

const gl_wchar_t *alt_digit(const GlLocale *loc, int32_t k)
{
    static const gl_wchar_t empty[1] = {0};
    const gl_wchar_t *w = loc->time.walt_digits[k];
    return w != nullptr ? w : empty;
}

/* The largest magnitude an era year of the context reaches for the full
** years the era directives accept (0 to 9999), and whether one can be
** negative. An era year is linear in the year within the era's span, so
** the span's ends (within those years) bound it, one either side for the
** anniversary turn. */
int64_t era_year_limit(const GlLocale *loc, bool *negative)
{
    int64_t most = 0;
    *negative = false;
    for (int32_t i = 0; gl_time_has_eras(loc) && i < loc->time.era_count; i++) {
        const GlEra *era = loc->time.eras[i];
        if (era == nullptr) continue;
        const bool open = int64_t{era->end_kind} * direction_of(era) > 0;
        int64_t lo = era->start_year, hi = era->start_year;
        if (direction_of(era) > 0)
            hi = open ? 9999 : era->end_year;
        else
            lo = open ? 0 : era->end_year;
        lo = std::max<int64_t>(lo, 0);
        hi = std::min<int64_t>(hi, 9999);
        if (lo > hi) continue;
        for (int64_t y : {lo, hi}) {
            int64_t v = (y - era->start_year) * direction_of(era) + era->offset;
            for (int64_t w : {v - 1, v + 1}) {
                if (w < 0) *negative = true;
                most = std::max(most, w < 0 ? -w : w);
            }
        }
    }
    return most;
}

} // namespace

extern "C" {

int32_t gl_era_contains(const GlEra *era, int32_t d, int32_t m, int64_t y)
{
    int64_t dir = direction_of(era);
    if (dir * compare_dates(y, m, d, era->start_year, era->start_month, era->start_day) < 0) return -1;
    if (int64_t{era->end_kind} * dir > 0) return 0;
    if (dir * compare_dates(y, m, d, era->end_year, era->end_month, era->end_day) > 0) return -1;
    return 0;
}

int32_t gl_era_find(GlEra *const *eras, int32_t count, const GlCalTime *work)
{
    if (eras == nullptr) return -1;
    int64_t y = int64_t{work->year} + 1900;
    for (int32_t i = 0; i < count; i++)
        if (eras[i] != nullptr && gl_era_contains(eras[i], work->mday, work->mon + 1, y) == 0) return i;
    return -1;
}

int64_t gl_era_year(GlEra *const *eras, int32_t index, const GlCalTime *work)
{
    const GlEra *era = eras[index];
    int64_t y = (int64_t{work->year} + 1900 - era->start_year) * direction_of(era) + era->offset;
    return before_anniversary(era, work->mon + 1, work->mday) ? y - 1 : y;
}

int32_t gl_era_to_year(GlLocale *loc, int32_t index, int32_t era_year, GlCalTime *work)
{
    if (!gl_time_has_eras(loc) || index < 0 || index >= loc->time.era_count || loc->time.eras[index] == nullptr)
        return fail(loc, GL_ENOERA);
    GlEra *const *eras = loc->time.eras;
    const char *name = eras[index]->name != nullptr ? eras[index]->name : "";
    bool bytewise = gl_mb_loc_min(loc) == 1;
    for (int32_t i = index; i >= 0; i--) {
        const GlEra *era = eras[i];
        if (era == nullptr) continue;
        if (i != index) {
            const char *other = era->name != nullptr ? era->name : "";
            if ((bytewise ? strcmp(name, other) : gl_full_mbscmp(loc, name, other)) != 0) continue;
        }
        int64_t dir = direction_of(era);
        int64_t y = (int64_t{era_year} - era->offset) * dir + era->start_year;
        if (before_anniversary(era, work->mon + 1, work->mday)) y += dir;
        if (gl_era_contains(era, work->mday, work->mon + 1, y) != 0 || !fits32(y - 1900)) continue;
        work->year = static_cast<int32_t>(y - 1900);
        return 0;
    }
    return fail(loc, GL_ENOERA);
}

int32_t gl_ftime_era_field(GlLocale *loc, gl_wchar_t letter, GlOutCursor *cur, GlCalTime *work, int32_t width,
                           int32_t precision, int32_t justification, gl_wchar_t pad, int32_t *chars,
                           int32_t *bytes, const GlNameMaxima *max)
{
    /* Era names are measured whole (with their padding), not from the
    ** table of maxima. */
    (void)max;
    const GlTimePart *tp = &loc->time;
    const gl_wchar_t *sub = nullptr;
    switch (letter) {
    case 'C':
    case 'g':
    case 'y':
    case 'Y': break;
    case 'x': sub = tp->wformats[GL_FMT_ERA_D]; break;
    case 'X': sub = tp->wformats[GL_FMT_ERA_T]; break;
    case 'c': sub = tp->wformats[GL_FMT_ERA_D_T]; break;
    default: return fail(loc, GL_EBADCONV);
    }
    bool measuring = chars != nullptr || bytes != nullptr;
    if (measuring) {
        if (letter == 'C' || letter == 'g') {
            /* The longest name with the padding the width adds to it (a
            ** name's display columns can be fewer than its bytes). */
            std::vector<const char *> names;
            for (int32_t i = 0; gl_time_has_eras(loc) && i < tp->era_count; i++)
                if (tp->eras[i] != nullptr) names.push_back(letter == 'C' ? tp->eras[i]->name : tp->eras[i]->name2);
            gl_ftime_measure_names(loc, names.data(), static_cast<int32_t>(names.size()), width, precision, pad,
                                   chars, bytes);
        } else if (letter == 'y') {
            /* Era years run past two digits (an era counted from long
            ** ago), and one before the era's offset has a sign. */
            bool negative = false;
            int64_t most = era_year_limit(loc, &negative);
            int32_t digits = 1;
            for (; most >= 10; most /= 10) digits++;
            gl_ftime_measure_number(loc, width, precision < 0 ? 2 : precision, digits, negative, chars, bytes);
        } else if (letter == 'Y') {
            int32_t most_chars = 0, most_bytes = 0;
            for (int32_t i = 0; gl_time_has_eras(loc) && i < tp->era_count; i++) {
                if (tp->eras[i] == nullptr) continue;
                int32_t c = 0, b = 0;
                run_sub(loc, tp->eras[i]->wformat, cur, work, &c, &b);
                most_chars = std::max(most_chars, c);
                most_bytes = std::max(most_bytes, b);
            }
            gl_ftime_add_measure(chars, most_chars);
            gl_ftime_add_measure(bytes, most_bytes);
        } else {
            run_sub(loc, sub, cur, work, chars, bytes);
        }
        return 0;
    }
    int32_t index = -1;
    switch (letter) {
    case 'C':
    case 'g': {
        if (checked_era(loc, work, &index) != 0) return -1;
        const char *name = letter == 'C' ? tp->eras[index]->name : tp->eras[index]->name2;
        if (name == nullptr || name[0] == 0) return 0;
        return gl_ftime_put_name(loc, cur, name, width, precision, justification, pad);
    }
    case 'y': return put_era_year(loc, cur, work, width, precision, justification, pad);
    case 'Y':
        index = gl_time_has_eras(loc) ? gl_era_find(tp->eras, tp->era_count, work) : -1;
        if (index < 0) return fail(loc, GL_ERANGE);
        return run_sub(loc, tp->eras[index]->wformat, cur, work, nullptr, nullptr);
    default: return run_sub(loc, sub, cur, work, nullptr, nullptr);
    }
}

int32_t gl_ftime_put_alt_number(GlLocale *loc, int32_t value, GlOutCursor *cur, int32_t width, int32_t precision,
                                int32_t justification, gl_wchar_t pad)
{
    if (!gl_time_has_alt_digits(loc) || value < 0) return fail(loc, GL_ERANGE);
    const int64_t n = loc->time.alt_digit_count;
    int32_t digits[32];
    int32_t ndigits = 0;
    int64_t v = value;
    do {
        digits[ndigits++] = static_cast<int32_t>(v % n);
        v /= n;
    } while (v > 0);
    int64_t len = 0, cols = 0;
    for (int32_t i = 0; i < ndigits; i++)
        for (const gl_wchar_t *p = alt_digit(loc, digits[i]); *p != 0; p++) {
            len++;
            cols += gl_field_wcwidth(loc, cur, *p);
        }
    const gl_wchar_t *zero = alt_digit(loc, 0);
    int64_t zl = 0, zw = 0;
    for (const gl_wchar_t *p = zero; *p != 0; p++) {
        zl++;
        zw += gl_field_wcwidth(loc, cur, *p);
    }
    int64_t zeros = precision > ndigits ? precision - ndigits : 0;
    cols += zeros * zw;
    len += zeros * zl;
    int64_t units = 0, unit_len = 1, blanks = 0;
    bool zero_units = pad == '0' && zw > 0;
    if (width > cols) {
        int64_t diff = width - cols;
        if (zero_units) {
            units = diff / zw;
            blanks = diff % zw;
            unit_len = zl;
        } else {
            units = diff;
        }
    }
    if (cur->count + len + units * unit_len + blanks > cur->capacity) return fail(loc, GL_E2BIG);
    auto put_units = [&] {
        for (int64_t i = 0; i < units; i++) {
            if (zero_units)
                for (const gl_wchar_t *p = zero; *p != 0; p++) *cur->pos++ = *p;
            else
                *cur->pos++ = ' ';
        }
    };
    if (justification != -1) {
        for (int64_t i = 0; i < blanks; i++) *cur->pos++ = ' ';
        put_units();
    }
    for (int64_t i = 0; i < zeros; i++)
        for (const gl_wchar_t *p = zero; *p != 0; p++) *cur->pos++ = *p;
    for (int32_t i = ndigits - 1; i >= 0; i--)
        for (const gl_wchar_t *p = alt_digit(loc, digits[i]); *p != 0; p++) *cur->pos++ = *p;
    if (justification == -1) {
        put_units();
        for (int64_t i = 0; i < blanks; i++) *cur->pos++ = ' ';
    }
    cur->count += static_cast<int32_t>(len + units * unit_len + blanks);
    return 0;
}

int32_t gl_ftime_alt_field(GlLocale *loc, gl_wchar_t letter, GlOutCursor *cur, GlCalTime *work, int32_t width,
                           int32_t precision, int32_t justification, gl_wchar_t pad, int32_t *chars,
                           int32_t *bytes, const GlNameMaxima *max)
{
    int32_t def = -1;
    switch (letter) {
    case 'C':
    case 'D':
    case 'e':
    case 'R':
    case 'T': break;
    case 'd':
    case 'H':
    case 'I':
    case 'm':
    case 'M':
    case 'S':
    case 'u':
    case 'w':
    case 'y': def = 2; break;
    case 'j': def = 3; break;
    default: return fail(loc, GL_EBADCONV);
    }
    int32_t prec = precision < 0 ? def : precision;
    if (chars != nullptr || bytes != nullptr) {
        /* %Oy of an era year: its base-N digits can pass ten. */
        int32_t era_digits = 0;
        if (letter == 'y' && gl_time_has_eras(loc) && gl_time_has_alt_digits(loc)) {
            bool negative = false;
            era_digits = base_digits(era_year_limit(loc, &negative), loc->time.alt_digit_count);
        }
        /* Each number: at most ten base-N digits (more only for an era
        ** year), its precision in zero digits, or its width in columns,
        ** each column at most one digit's text (pad units are the zero
        ** digit); L is the longest digit. %OD and %OT are three numbers and
        ** two separators, %OR two and one, %Oe has its leading blanks. */
        const int64_t units = std::max({int64_t{prec}, int64_t{width}, int64_t{10}, int64_t{era_digits}});
        const int64_t pieces = letter == 'D' || letter == 'T' ? 3 : letter == 'R' ? 2 : 1;
        const int64_t blanks =
            letter == 'e' && gl_time_has_alt_digits(loc) ? base_digits(31, loc->time.alt_digit_count) - 1 : 0;
        for (int side = 0; side < 2; side++) {
            int32_t *counter = side == 0 ? chars : bytes;
            const int64_t l = std::max<int64_t>(
                1, side == 0 ? max->chars[GL_TL_ALT_DIGITS] : max->bytes[GL_TL_ALT_DIGITS]);
            gl_ftime_add_measure(counter, pieces * units * l + (pieces - 1) + blanks);
        }
        return 0;
    }
    /* The engine hands O directives over only with alternative digits;
    ** the digit count is a base below. */
    if (!gl_time_has_alt_digits(loc)) return fail(loc, GL_ERANGE);
    const int64_t full_year = int64_t{work->year} + 1900;
    const bool year_ok = work->year >= -1900 && work->year <= 8099;
    const bool mon_ok = work->mon >= 0 && work->mon < loc->time.mon_count;
    const bool mday_ok = work->mday >= 1 && work->mday <= 99;
    auto num = [&](int64_t v) {
        return gl_ftime_put_alt_number(loc, static_cast<int32_t>(v), cur, width, prec, justification, pad);
    };
    switch (letter) {
    case 'C':
        if (!year_ok) return fail(loc, GL_EYEAR);
        return num(full_year / 100);
    case 'D':
        if (!mon_ok) return fail(loc, GL_EMONTH);
        if (!mday_ok) return fail(loc, GL_EMDAY);
        if (!year_ok) return fail(loc, GL_EYEAR);
        if (num(work->mon + 1) != 0 || !put_char(loc, cur, '/') || num(work->mday) != 0 || !put_char(loc, cur, '/'))
            return -1;
        return num(full_year % 100);
    case 'd':
    case 'e':
        if (!mday_ok) return fail(loc, GL_EMDAY);
        if (letter == 'e') {
            int64_t n = loc->time.alt_digit_count;
            for (int32_t b = base_digits(31, n) - base_digits(work->mday, n); b > 0; b--)
                if (!put_char(loc, cur, ' ')) return -1;
        }
        return num(work->mday);
    case 'H':
    case 'I':
        if (work->hour < 0 || work->hour > 23) return fail(loc, GL_EHOUR);
        if (letter == 'I') return num(work->hour % 12 == 0 ? 12 : work->hour % 12);
        return num(work->hour);
    case 'j':
        if (work->yday < 0 || work->yday > gl_time_yday_max(loc)) return fail(loc, GL_EYDAY);
        return num(work->yday + 1);
    case 'm':
        if (!mon_ok) return fail(loc, GL_EMONTH);
        return num(work->mon + 1);
    case 'M':
        if (work->min < 0 || work->min > 59) return fail(loc, GL_EMINUTE);
        return num(work->min);
    case 'S':
        if (work->sec < 0 || work->sec > 60) return fail(loc, GL_ESECOND);
        return num(work->sec);
    case 'R':
    case 'T':
        if (letter == 'R' && (work->min < 0 || work->min > 59)) return fail(loc, GL_EMINUTE);
        if (work->hour < 0 || work->hour > 23) return fail(loc, GL_EHOUR);
        if (work->min < 0 || work->min > 59) return fail(loc, GL_EMINUTE);
        if (letter == 'T' && (work->sec < 0 || work->sec > 60)) return fail(loc, GL_ESECOND);
        if (num(work->hour) != 0 || !put_char(loc, cur, ':') || num(work->min) != 0) return -1;
        if (letter == 'R') return 0;
        if (!put_char(loc, cur, ':')) return -1;
        return num(work->sec);
    case 'u':
    case 'w':
        if (work->wday < 0 || work->wday > 6) return fail(loc, GL_EWDAY);
        return num(letter == 'u' && work->wday == 0 ? 7 : work->wday);
    default: /* 'y' */
        if (gl_time_has_eras(loc)) {
            int32_t index = -1;
            if (checked_era(loc, work, &index) != 0) return -1;
            int64_t y = gl_era_year(loc->time.eras, index, work);
            if (!fits32(y)) return fail(loc, GL_ERANGE);
            return num(y);
        }
        if (!year_ok) return fail(loc, GL_EYEAR);
        return num(full_year % 100);
    }
}

} /* extern "C" */
