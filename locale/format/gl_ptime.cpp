/*
** The time parsing engine of the locale library. A walk over a wide format
** reads each directive's field out of the wide input into a parse state
** (what was given, with a flag bit for each field); the locale's formats
** and the era formats run as sub-formats on the same state. When the walk
** ends the state is applied to a copy of the caller's record (hours from
** the clock form, years from a century, a century rule or an era), the
** date is converted from the locale's calendar to Gregorian and checked,
** and only a record that passes reaches the caller.
**
** The walk reads only up to the input's terminator: every field stops
** there, and a field that finds nothing is a read failure with the
** directive's own number. Numbers that grow without a width bound (runs of
** alternative digits, digits of %j or %C) fail with the directive's range
** error as soon as they pass the range, never wrapping.
*/
#include "locale/format/gl_ptime.h"

#include <climits>
#include <initializer_list>
#include <cstring>

#include "locale/core/gl_ctype.h"
#include "locale/core/gl_keytree.h"
#include "locale/core/gl_query.h"
#include "locale/format/gl_calendar.h"
#include "locale/format/gl_era.h"
#include "locale/format/gl_fmt_wide.h"
#include "locale/format/gl_ftime.h"
#include "locale/format/gl_ftime_fields.h"
#include "locale/format/gl_numconv.h"
#include "locale/format/gl_numfield.h"
#include "locale/format/gl_printf.h"
#include "locale/format/gl_scanf.h"
#include "locale/format/gl_timeinfo.h"

namespace
{

/* Formats and inputs up to this many wide characters stay on the stack. */
constexpr int32_t LOCAL_CHARS = 256;

/* The error of a %w, %y or %Y value out of range. */
constexpr int32_t RANGE_ERROR = 9;

const gl_wchar_t *fail(GlLocale *loc, int32_t err)
{
    _gl_set_error(loc, err);
    return nullptr;
}

bool is_blank(GlLocale *loc, gl_wchar_t wc)
{
    return gl_fmt_has_class(loc, wc, GL_CLASS_BLANK);
}

bool is_space(GlLocale *loc, gl_wchar_t wc)
{
    return gl_fmt_has_class(loc, wc, GL_CLASS_SPACE);
}

/* Display columns of one input character, at least... one for a
** character whose width is unknown. */
int32_t columns(GlLocale *loc, GlOutCursor *cur, gl_wchar_t wc)
{
    int32_t w = gl_cursor_wcwidth(loc, cur, wc);
    return w < 0 ? 1 : w;
}

/* The settings of the directive being read. */
struct Dir {
    int32_t width = 0;      /* display columns, 0 none */
    int32_t precision = -1; /* -1 none (taken as 1) */
    bool has_width() const { return width > 0; }
    int32_t least() const { return precision < 0 ? 1 : precision; }
};

struct Walker {
    GlLocale *loc;
    GlPtimeState *st;
    int32_t rule;
    int32_t depth;
    const gl_wchar_t *in;
};

const gl_wchar_t *walk(GlLocale *loc, const gl_wchar_t *in, const gl_wchar_t *format,
                       GlPtimeState *st, int32_t rule, int32_t depth);

/* A decimal number field of the directive into *value: the directive's
** width, or def (0 none) when it has none and no precision; a negative
** number or nothing is read_err, a value outside lo..hi range_err. */
bool number(Walker &w, const Dir &d, int32_t def, int64_t lo, int64_t hi, int32_t read_err,
            int32_t range_err, int32_t *value)
{
    int32_t width = d.has_width() ? d.width : (d.precision < 0 || d.precision == 1 ? def : 0);
    uint32_t v = 0;
    int32_t negative = 0;
    int32_t saved = (*_gl_ext_errno(w.loc));
    const gl_wchar_t *p = w.in;
    if (*p == 0 || gl_scan_integer32(w.loc, &v, &negative, 10, &p, width, d.least()) != 0 ||
        negative) {
        _gl_set_error(w.loc, read_err);
        return false;
    }
    /* An overflow reads as the largest value: out of every range below. */
    (*_gl_ext_errno(w.loc)) = saved;
    if (int64_t{v} < lo || int64_t{v} > hi) {
        _gl_set_error(w.loc, range_err);
        return false;
    }
    w.in = p;
    *value = static_cast<int32_t>(v);
    return true;
}

/* The longest alternative digit of the context that begins p: its index,
** and its length in *len; -1 when none does. A keyword tree would take the
** shortest, and in a list where one digit begins another ("10" and "11"
** written as ten, ten-one) the longer one is meant. */
int32_t alt_digit(GlLocale *loc, const gl_wchar_t *p, int32_t *len)
{
    const GlTimePart &tp = loc->time;
    int32_t best = -1, best_len = 0;
    for (int32_t i = 0; tp.walt_digits != nullptr && i < tp.alt_digit_count; i++) {
        const gl_wchar_t *digit = tp.walt_digits[i];
        if (digit == nullptr || digit[0] == 0) continue;
        int32_t n = 0;
        while (digit[n] != 0 && p[n] == digit[n])
            n++;
        if (digit[n] == 0 && n > best_len) {
            best = i;
            best_len = n;
        }
    }
    *len = best_len;
    return best;
}

/* A number in alternative digits: white space first, every character
** using its display columns of the width (none: unlimited); then digits
** while the width left, one per digit, stays at 0 or more. */
bool alt_number(Walker &w, const Dir &d, int64_t lo, int64_t hi, int32_t read_err,
                int32_t range_err, int32_t *value)
{
    GlLocale *loc = w.loc;
    GlOutCursor cur;
    gl_out_cursor_init(&cur, nullptr, 0);
    const gl_wchar_t *p = w.in;
    const bool bounded = d.has_width();
    int64_t left = d.width;
    while (*p != 0 && is_space(loc, *p)) {
        if (bounded) {
            left -= columns(loc, &cur, *p);
            if (left <= 0) {
                _gl_set_error(loc, read_err);
                return false;
            }
        }
        p++;
    }
    const int64_t base = loc->time.alt_digit_count;
    int64_t v = 0;
    int32_t digits = 0;
    while (*p != 0 && (!bounded || left >= 0)) {
        int32_t len = 0;
        int32_t index = alt_digit(loc, p, &len);
        if (index < 0) break;
        v = v * base + index;
        if (v > hi) {
            _gl_set_error(loc, range_err);
            return false;
        }
        p += len;
        digits++;
        left--;
    }
    if (digits == 0 || digits < d.least()) {
        _gl_set_error(loc, read_err);
        return false;
    }
    if (v < lo) {
        _gl_set_error(loc, range_err);
        return false;
    }
    w.in = p;
    *value = static_cast<int32_t>(v);
    return true;
}

/* A name from the first tree, else the second: its value and the input
** moved past it. */
bool name(Walker &w, int32_t first, int32_t second, int32_t err, int32_t *value)
{
    const GlKeyNode *const *trees = w.loc->time.trees;
    int32_t saved = (*_gl_ext_errno(w.loc));
    int32_t len = 0;
    for (int32_t t : {first, second}) {
        if (t < 0) continue;
        if (gl_wkeytree_match(w.loc, trees[t], w.in, &len, value) == 0 && *value >= 0) {
            (*_gl_ext_errno(w.loc)) = saved;
            w.in += len;
            return true;
        }
    }
    _gl_set_error(w.loc, err);
    return false;
}

/* A digit 0 to 5 right after %F or %iF is its precision (the width is
** raised to at least it); 6 to 9 there is 22. */
bool fraction_digit(Walker &w, const gl_wchar_t **f, Dir *d)
{
    gl_wchar_t c = **f;
    if (c < '0' || c > '9') return true;
    if (c > '5') {
        _gl_set_error(w.loc, GL_EBADCONV);
        return false;
    }
    d->precision = static_cast<int32_t>(c - '0');
    if (d->width < d->precision) d->width = d->precision;
    (*f)++;
    return true;
}

/* The fraction's digits: the first six make the value, further ones are
** read and dropped. */
bool fraction(Walker &w, const Dir &d)
{
    const gl_wchar_t *p = w.in;
    int32_t value = 0;
    int64_t digits = 0;
    while (*p >= '0' && *p <= '9' && (!d.has_width() || digits < d.width)) {
        if (digits < 6) value = value * 10 + static_cast<int32_t>(*p - '0');
        digits++;
        p++;
    }
    if (digits == 0 || digits < d.least()) {
        _gl_set_error(w.loc, GL_EFRACDIGITS);
        return false;
    }
    for (int64_t i = digits; i < 6; i++)
        value *= 10;
    w.in = p;
    w.st->fraction = value;
    w.st->flags |= GL_PT_FRACTION;
    return true;
}

/* A sub-format on the same state; a null one fails without a number of
** its own. */
bool sub(Walker &w, const gl_wchar_t *format)
{
    if (format == nullptr) return false;
    if (w.depth >= GL_FTIME_MAX_DEPTH) {
        _gl_set_error(w.loc, GL_EBADCONV);
        return false;
    }
    const gl_wchar_t *p = walk(w.loc, w.in, format, w.st, w.rule, w.depth + 1);
    if (p == nullptr) return false;
    w.in = p;
    return true;
}

void set_year2(GlPtimeState *st, int32_t v)
{
    st->year2 = v;
    st->flags |= GL_PT_YEAR2;
}

/* The E directive of letter. */
bool era_directive(Walker &w, gl_wchar_t letter, const Dir &d)
{
    GlLocale *loc = w.loc;
    GlPtimeState *st = w.st;
    st->year_form = GL_PT_YEAR_ERA;
    int32_t v = 0;
    switch (letter) {
    case 'C':
    case 'g':
        if (!name(w, GL_TREE_ERA, GL_TREE_ERA2, GL_ENOERA, &v)) return false;
        st->era = v;
        st->flags |= GL_PT_ERA;
        return true;
    case 'y':
        if (!number(w, d, 0, 0, INT32_MAX, GL_EYEARFIELD, GL_EYEARFIELD, &v)) return false;
        st->era_year = v;
        st->flags |= GL_PT_ERA_YEAR;
        return true;
    case 'Y': {
        if (w.depth >= GL_FTIME_MAX_DEPTH) {
            _gl_set_error(loc, GL_EBADCONV);
            return false;
        }
        const GlTimePart &tp = loc->time;
        int32_t saved = (*_gl_ext_errno(loc));
        for (int32_t i = 0; tp.eras != nullptr && i < tp.era_count; i++) {
            const GlEra *era = tp.eras[i];
            if (era == nullptr || era->wformat == nullptr) continue;
            GlPtimeState scratch{};
            if (walk(loc, w.in, era->wformat, &scratch, w.rule, w.depth + 1) == nullptr) continue;
            (*_gl_ext_errno(loc)) = saved;
            return sub(w, era->wformat);
        }
        _gl_set_error(loc, GL_ENOERA);
        return false;
    }
    case 'x':
        return sub(w, loc->time.wformats[GL_FMT_ERA_D]);
    case 'X':
        return sub(w, loc->time.wformats[GL_FMT_ERA_T]);
    case 'c':
        return sub(w, loc->time.wformats[GL_FMT_ERA_D_T]);
    default:
        _gl_set_error(loc, GL_EBADCONV);
        return false;
    }
}

/* A number directive: its letter, default width (0 none), range, read
** failure and range error. The range's top of %m and %Om is the month-name
** count (hi 0 here). */
struct NumDir {
    gl_wchar_t letter;
    int32_t def;
    int32_t lo, hi;
    int32_t read_err, range_err;
};

const NumDir NUM_DIRS[] = {
    {'C', 0, 0, 99, GL_EYEARFIELD, GL_EYEAR},    {'g', 0, 0, 99, GL_EYEARFIELD, GL_EYEAR},
    {'d', 2, 1, 31, GL_ENOMDAY, GL_EMDAY},       {'e', 2, 1, 31, GL_ENOMDAY, GL_EMDAY},
    {'H', 2, 0, 23, GL_ENOHOUR, GL_EHOUR},       {'I', 2, 1, 12, GL_ENOHOUR, GL_EHOUR},
    {'j', 0, 1, 366, GL_EYDAY, GL_EYDAY},        {'m', 2, 1, 0, GL_ENOMON, GL_EMONTH},
    {'M', 2, 0, 59, GL_ENOMIN, GL_EMINUTE},      {'S', 2, 0, 60, GL_ENOSEC, GL_ESECOND},
    {'u', 1, 1, 7, GL_ENOWDAY, GL_EWDAY},        {'w', 1, 0, 6, GL_ENOWDAY, RANGE_ERROR},
    {'y', 2, 0, 99, GL_EYEARFIELD, RANGE_ERROR}, {'Y', 4, 0, 9999, GL_EYEARFIELD, RANGE_ERROR},
};

/* The O forms differ from the plain ones only in %Ow's range error. */
const NumDir ALT_DIRS[] = {
    {'H', 0, 0, 23, GL_ENOHOUR, GL_EHOUR},  {'I', 0, 1, 12, GL_ENOHOUR, GL_EHOUR},
    {'M', 0, 0, 59, GL_ENOMIN, GL_EMINUTE}, {'S', 0, 0, 60, GL_ENOSEC, GL_ESECOND},
    {'d', 0, 1, 31, GL_ENOMDAY, GL_EMDAY},  {'e', 0, 1, 31, GL_ENOMDAY, GL_EMDAY},
    {'m', 0, 1, 0, GL_ENOMON, GL_EMONTH},   {'w', 0, 0, 6, GL_ENOWDAY, GL_EWDAY},
};

template <size_t N> const NumDir *find_num(const NumDir (&table)[N], gl_wchar_t letter)
{
    for (const NumDir &n : table)
        if (n.letter == letter) return &n;
    return nullptr;
}

/* Stores value v of number directive letter in the state. */
void store(GlPtimeState *st, gl_wchar_t letter, int32_t v)
{
    switch (letter) {
    case 'C':
    case 'g':
        st->century = v;
        st->flags |= GL_PT_CENTURY;
        st->year_form = GL_PT_YEAR_CENTURY;
        break;
    case 'd':
    case 'e':
        st->mday = v;
        st->flags |= GL_PT_MDAY;
        break;
    case 'H':
        st->hour24 = v;
        st->flags |= GL_PT_HOUR24;
        st->clock_form = GL_PT_CLOCK_24;
        break;
    case 'I':
        st->hour12 = v;
        st->flags |= GL_PT_HOUR12;
        st->clock_form = GL_PT_CLOCK_12;
        break;
    case 'j':
        st->yday = v - 1;
        st->flags |= GL_PT_YDAY;
        break;
    case 'm':
        st->mon = v - 1;
        st->flags = (st->flags | GL_PT_MON) & ~GL_PT_NAME_MON;
        break;
    case 'M':
        st->min = v;
        st->flags |= GL_PT_MIN;
        break;
    case 'S':
        st->sec = v;
        st->flags |= GL_PT_SEC;
        break;
    case 'u':
    case 'w':
        st->wday = v % 7;
        st->flags |= GL_PT_WDAY;
        break;
    case 'y':
        set_year2(st, v);
        st->year_form = GL_PT_YEAR_CENTURY;
        break;
    case 'Y':
        st->year = v - 1900;
        st->flags |= GL_PT_YEAR;
        st->year_form = GL_PT_YEAR_FULL;
        break;
    default:
        break;
    }
}

/* Reads number directive n, in alternative digits when alt, and stores it. */
bool num_directive(Walker &w, const NumDir &n, const Dir &d, bool alt)
{
    const int32_t hi = n.hi != 0 ? n.hi : w.loc->time.mon_count;
    int32_t v = 0;
    if (!(alt ? alt_number(w, d, n.lo, hi, n.read_err, n.range_err, &v)
              : number(w, d, n.def, n.lo, hi, n.read_err, n.range_err, &v)))
        return false;
    store(w.st, n.letter, v);
    return true;
}

/* The O directive of letter. */
bool alt_directive(Walker &w, gl_wchar_t letter, const Dir &d)
{
    GlLocale *loc = w.loc;
    GlPtimeState *st = w.st;
    if (const NumDir *n = find_num(ALT_DIRS, letter)) return num_directive(w, *n, d, true);
    if (letter != 'y') {
        _gl_set_error(loc, GL_EBADCONV);
        return false;
    }
    int32_t v = 0;
    if (gl_time_has_eras(loc)) {
        if (!alt_number(w, d, 0, INT32_MAX, GL_EYEARFIELD, RANGE_ERROR, &v)) return false;
        st->era_year = v;
        st->flags |= GL_PT_ERA_YEAR;
        st->year_form = GL_PT_YEAR_ERA;
        return true;
    }
    if (!alt_number(w, d, 0, 99, GL_EYEARFIELD, RANGE_ERROR, &v)) return false;
    store(st, 'y', v);
    return true;
}

/* One directive after its '%' and settings; *f at its letter, advanced. */
bool directive(Walker &w, const gl_wchar_t **f, Dir d)
{
    GlLocale *loc = w.loc;
    GlPtimeState *st = w.st;
    const GlTimePart &tp = loc->time;
    gl_wchar_t letter = **f;
    if (letter == 0) {
        _gl_set_error(loc, GL_EBADCONV);
        return false;
    }
    (*f)++;
    if (const NumDir *n = find_num(NUM_DIRS, letter)) return num_directive(w, *n, d, false);
    int32_t v = 0;
    switch (letter) {
    case '%':
        if (*w.in != '%') {
            _gl_set_error(loc, GL_EBADCONV);
            return false;
        }
        w.in++;
        return true;
    case 'a':
    case 'A':
        if (!name(w, GL_TREE_DAY, GL_TREE_ABDAY, GL_ENOWDAY, &v)) return false;
        st->wday = v;
        st->flags |= GL_PT_WDAY;
        return true;
    case 'b':
    case 'B':
    case 'h':
        if (!name(w, GL_TREE_MON, GL_TREE_ABMON, GL_ENOMONNAME, &v)) return false;
        st->name_mon = v;
        st->flags = (st->flags | GL_PT_NAME_MON) & ~GL_PT_MON;
        return true;
    case 'n':
    case 't': {
        const gl_wchar_t *p = w.in;
        while (*p != 0 && is_space(loc, *p))
            p++;
        if (p == w.in) {
            _gl_set_error(loc, GL_ENOPTEXT);
            return false;
        }
        w.in = p;
        return true;
    }
    case 'p':
        if (!name(w, GL_TREE_AMPM, -1, GL_ENOPTEXT, &v)) return false;
        st->ampm = v != 0 ? 1 : 0;
        st->flags |= GL_PT_AMPM;
        st->clock_form = GL_PT_CLOCK_12;
        return true;
    case 'D': {
        static const gl_wchar_t mdy[] = {'%', 'm', '/', '%', 'd', '/', '%', 'y', 0};
        return sub(w, mdy);
    }
    case 'R': {
        static const gl_wchar_t hm[] = {'%', 'H', ':', '%', 'M', 0};
        return sub(w, hm);
    }
    case 'T': {
        static const gl_wchar_t hms[] = {'%', 'H', ':', '%', 'M', ':', '%', 'S', 0};
        return sub(w, hms);
    }
    case 'c':
        return sub(w, tp.wformats[GL_FMT_D_T]);
    case 'x':
        return sub(w, tp.wformats[GL_FMT_D]);
    case 'X':
        return sub(w, tp.wformats[GL_FMT_T]);
    case 'r':
        if (sub(w, tp.wformats[GL_FMT_T_AMPM])) return true;
        _gl_set_error(loc, GL_EBADCONV);
        return false;
    case 'F':
        return fraction_digit(w, f, &d) && fraction(w, d);
    case 'i': {
        gl_wchar_t which = **f;
        if (which == 0) {
            _gl_set_error(loc, GL_EBADCONV);
            return false;
        }
        (*f)++;
        if (which == 'F') {
            if (!fraction_digit(w, f, &d)) return false;
            if (*w.in != '.') {
                _gl_set_error(loc, GL_ENOFRACPOINT);
                return false;
            }
            w.in++;
            return fraction(w, d);
        }
        if (which != 'Y' && which != 'y') {
            _gl_set_error(loc, GL_EBADCONV);
            return false;
        }
        const gl_wchar_t *p = w.in;
        int32_t n = 0;
        while (n < 4 && *p >= '0' && *p <= '9' && gl_fmt_has_class(loc, *p, GL_CLASS_DIGIT)) {
            v = v * 10 + static_cast<int32_t>(*p - '0');
            p++;
            n++;
        }
        if (n == 0) {
            _gl_set_error(loc, GL_EYEARFIELD);
            return false;
        }
        w.in = p;
        store(st, n <= 2 ? 'y' : 'Y', v);
        return true;
    }
    case 'E':
    case 'O': {
        /* A second modifier after one skipped has nothing to modify. */
        if (!(letter == 'E' ? gl_time_has_eras(loc) : gl_time_has_alt_digits(loc))) {
            _gl_set_error(loc, GL_EBADCONV);
            return false;
        }
        gl_wchar_t which = **f;
        if (which == 0) {
            _gl_set_error(loc, GL_EBADCONV);
            return false;
        }
        (*f)++;
        return letter == 'E' ? era_directive(w, which, d) : alt_directive(w, which, d);
    }
    default:
        _gl_set_error(loc, GL_EBADCONV);
        return false;
    }
}

/* Gregorian length of month (0 based) of full year y; February 29 when y
** is a leap year. */
int32_t month_length(int32_t month, int64_t y)
{
    static const int32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 0 || month > 11) return 31;
    if (month == 1 && y >= INT32_MIN && y <= INT32_MAX && gl_is_leap_year(static_cast<int32_t>(y)))
        return 29;
    return days[month];
}

/* The steps that close a format: the current era for an era year without
** one, and the leap-second rule. */
bool end_steps(GlLocale *loc, GlPtimeState *st)
{
    if ((st->flags & GL_PT_ERA_YEAR) && !(st->flags & GL_PT_ERA)) {
        GlCurrDate today{};
        gl_today(&today);
        GlCalTime now{};
        now.mday = today.day;
        now.mon = today.month - 1;
        now.year = today.year - 1900;
        int32_t era = gl_era_find(loc->time.eras, loc->time.era_count, &now);
        if (era >= 0) {
            st->era = era;
            st->flags |= GL_PT_ERA;
        }
    }
    if ((st->flags & GL_PT_SEC) && st->sec == 60) {
        const bool quarter = st->min == 14 || st->min == 29 || st->min == 44 || st->min == 59;
        bool day_ok = !(st->flags & GL_PT_YEAR);
        if (!day_ok) {
            /* The month number; a month given by name stands in for it. */
            int32_t month =
                (st->flags & GL_PT_NAME_MON) && !(st->flags & GL_PT_MON) ? st->name_mon : st->mon;
            int64_t y = int64_t{st->year} + 1900;
            day_ok = st->mday == 1 || st->mday == month_length(month, y);
        }
        if (!quarter || !day_ok) {
            st->sec = 0;
            _gl_set_error(loc, GL_ESECOND);
            return false;
        }
        st->sec = 59;
    }
    return true;
}

const gl_wchar_t *walk(GlLocale *loc, const gl_wchar_t *in, const gl_wchar_t *format,
                       GlPtimeState *st, int32_t rule, int32_t depth)
{
    if (format == nullptr) return fail(loc, GL_ETIMEFMT);
    const bool eras = gl_time_has_eras(loc) != 0;
    const bool alt = gl_time_has_alt_digits(loc) != 0;
    Walker w{loc, st, rule, depth, in};
    for (const gl_wchar_t *f = format; *f != 0;) {
        if (*f != '%') {
            if (is_blank(loc, *f)) {
                f++;
                while (*w.in != 0 && is_blank(loc, *w.in))
                    w.in++;
                while (*f != 0 && is_blank(loc, *f))
                    f++;
                continue;
            }
            while (*w.in != 0 && is_blank(loc, *w.in))
                w.in++;
            if (*w.in != *f) return fail(loc, GL_ENOPTEXT);
            w.in++;
            f++;
            continue;
        }
        f++;
        Dir d;
        int32_t just = 0;
        gl_wchar_t pad = ' ';
        uint32_t flags = 0;
        if (gl_fmt_directive(loc, &f, &just, &pad, &d.width, &d.precision, &flags, nullptr,
                             nullptr) != 0) {
            if ((*_gl_ext_errno(loc)) == GL_EFMTEND) (*_gl_ext_errno(loc)) = GL_EBADCONV;
            return nullptr;
        }
        if ((flags & GL_FF_STAR) != 0) return fail(loc, GL_EBADDIR);
        if (d.width < 0) d.width = 0;
        if (*f == 'E' && !eras) f++;
        if (*f == 'O' && !alt) f++;
        if (!directive(w, &f, d)) return nullptr;
    }
    if (!end_steps(loc, st)) return nullptr;
    return w.in;
}

/* Applies the state to the working record: -1 with the error in the cell
** when the century rule or the era rule fails. */
int32_t apply(GlLocale *loc, GlPtimeState *st, GlCalTime *work, const GlCurrDate *today,
              int32_t rule)
{
    const int32_t fl = st->flags;
    if (fl & GL_PT_FRACTION) work->fraction = st->fraction;
    if (fl & GL_PT_SEC) work->sec = st->sec;
    if (fl & GL_PT_MIN) work->min = st->min;
    if (fl & GL_PT_YDAY) work->yday = st->yday;
    if (fl & GL_PT_MDAY) work->mday = st->mday;
    if (fl & GL_PT_WDAY) work->wday = st->wday;

    if (st->clock_form == GL_PT_CLOCK_12 && (fl & GL_PT_HOUR12)) {
        work->hour = (fl & GL_PT_AMPM) ? st->hour12 % 12 + 12 * st->ampm : st->hour12;
    } else if (fl & GL_PT_HOUR24) {
        work->hour = st->hour24;
    }

    if (loc->time.calendar == 1) {
        if (fl & (GL_PT_MON | GL_PT_NAME_MON)) {
            int32_t m = (fl & GL_PT_MON) ? st->mon : st->name_mon;
            work->mon = m;
            work->name_mon = m;
            st->flags |= GL_PT_MON | GL_PT_NAME_MON;
        }
    } else {
        work->mon = (fl & GL_PT_MON) ? st->mon : -1;
        work->name_mon = (fl & GL_PT_NAME_MON) ? st->name_mon : -1;
    }

    auto century_rule = [&]() -> int32_t {
        const bool month_given = (st->flags & (GL_PT_MON | GL_PT_NAME_MON)) != 0;
        int32_t month = month_given && work->mon >= 0 ? work->mon + 1 : 1;
        int32_t day = (st->flags & GL_PT_MDAY) ? work->mday : 1;
        int32_t c = gl_getcentury_internal(loc, month, day, st->year2, today->month, today->day,
                                           today->year, rule);
        if (c < 0) return -1;
        work->year = c * 100 + st->year2 - 1900;
        st->century = c;
        st->flags |= GL_PT_CENTURY;
        return 0;
    };
    auto both = [&]() { work->year = st->century * 100 + st->year2 - 1900; };
    const int32_t now = st->flags;
    const bool c = now & GL_PT_CENTURY, y2 = now & GL_PT_YEAR2;
    if (st->year_form == GL_PT_YEAR_CENTURY && c && y2) {
        both();
        return 0;
    }
    if (st->year_form == GL_PT_YEAR_CENTURY && y2) return century_rule();
    if (st->year_form == GL_PT_YEAR_FULL) {
        work->year = st->year;
        return 0;
    }
    if (st->year_form == GL_PT_YEAR_ERA) {
        const bool month_day =
            (st->flags & (GL_PT_MON | GL_PT_NAME_MON)) && (now & GL_PT_MDAY) && work->mon >= 0;
        if ((now & GL_PT_ERA) && month_day) {
            int32_t era_year = (now & GL_PT_ERA_YEAR) ? st->era_year : 1;
            if (gl_era_to_year(loc, st->era, era_year, work) != 0) {
                _gl_set_error(loc, GL_ENOERA);
                return -1;
            }
            st->year = work->year;
            st->flags |= GL_PT_YEAR;
            return 0;
        }
    }
    if (now & GL_PT_YEAR)
        work->year = st->year;
    else if (c && y2)
        both();
    else if (y2)
        return century_rule();
    else if (c)
        work->year = st->century * 100 - 1900;
    return 0;
}

/* Checks the Gregorian record where the text gave a whole date, and
** completes its weekday and day of the year. */
int32_t validate(GlLocale *loc, const GlPtimeState *st, GlCalTime *g)
{
    const int32_t fl = st->flags;
    const bool gregorian = loc->time.calendar == 1;
    const bool day = fl & GL_PT_MDAY;
    const bool month = fl & (GL_PT_MON | GL_PT_NAME_MON);
    const bool year = (fl & GL_PT_YEAR) || ((fl & GL_PT_CENTURY) && (fl & GL_PT_YEAR2));
    if (day && month && !year && gregorian) {
        /* No year: the day must fit the month in some year. */
        if (g->mon < 0 || g->mon >= loc->time.mon_count) return _gl_set_error(loc, GL_EMONTH), -1;
        if (g->mday < 1 || g->mday > month_length(g->mon, 2000))
            return _gl_set_error(loc, GL_EMDAY), -1;
        return 0;
    }
    if (!(day && month && year)) return 0;
    if (g->year < -1900 || g->year > 8099) return _gl_set_error(loc, GL_EYEAR), -1;
    if (g->mon < 0 || g->mon >= loc->time.mon_count || g->mon > 11)
        return _gl_set_error(loc, GL_EMONTH), -1;
    const int32_t full = g->year + 1900;
    if (g->mday < 1 || g->mday > month_length(g->mon, full))
        return _gl_set_error(loc, GL_EMDAY), -1;
    GlCurrDate date{};
    date.day = static_cast<int16_t>(g->mday);
    date.month = static_cast<int16_t>(g->mon + 1);
    date.year = static_cast<int16_t>(full);
    int32_t number = 0;
    if (gl_day_number(loc, &date, &number) != 0) return -1;
    const int32_t wday = ((number % 7) + 7) % 7;
    if (gregorian) {
        if ((fl & GL_PT_WDAY) && g->wday != wday) return _gl_set_error(loc, GL_ENOWDAY), -1;
        g->wday = wday;
        if (!(fl & GL_PT_YDAY)) g->yday = gl_greg_yday(g->mday, g->mon, full);
    }
    return 0;
}

bool usable(GlLocale *loc)
{
    return loc != nullptr && !gl_is_static_locale(loc);
}

} // namespace

extern "C" {

const gl_wchar_t *gl_wcsptime_core(GlLocale *loc, const gl_wchar_t *input, const gl_wchar_t *format,
                                   GlPtimeState *state, int32_t rule)
{
    if (!usable(loc)) return nullptr;
    if (input == nullptr || state == nullptr) return fail(loc, GL_EBADCONV);
    return walk(loc, input, format, state, rule, 0);
}

const gl_wchar_t *gl_wcsptime_internal(GlLocale *loc, const gl_wchar_t *input,
                                       const gl_wchar_t *format, GlTime *time,
                                       const GlCurrDate *today, int32_t rule)
{
    if (!usable(loc)) return nullptr;
    if (time == nullptr) return fail(loc, GL_EBADCONV);
    GlPtimeState st{};
    const gl_wchar_t *end = gl_wcsptime_core(loc, input, format, &st, rule);
    if (end == nullptr) return nullptr;
    const GlCurrDate none{};
    GlCalTime work{};
    gl_time_to_engine(time, time->mon, &work);
    if (apply(loc, &st, &work, today != nullptr ? today : &none, rule) != 0) return nullptr;
    GlCalTime greg{};
    greg.mday = 1;
    if (gl_cal_local_to_gregorian(loc, &work, &greg) != 0) return nullptr;
    if (validate(loc, &st, &greg) != 0) return nullptr;
    gl_time_from_engine(&greg, time);
    return end;
}

const gl_wchar_t *gl_wcsptime(GlLocale *loc, const gl_wchar_t *input, const gl_wchar_t *format,
                              GlTime *time, int32_t rule)
{
    const GlCurrDate none{};
    return gl_wcsptime_internal(loc, input, format, time, &none, rule);
}

const char *gl_mbsptime_internal(GlLocale *loc, const char *input, const char *format, GlTime *time,
                                 const GlCurrDate *today, int32_t rule)
{
    if (!usable(loc)) return nullptr;
    if (format == nullptr) {
        _gl_set_error(loc, GL_ETIMEFMT);
        return nullptr;
    }
    if (input == nullptr || time == nullptr) {
        _gl_set_error(loc, GL_EBADCONV);
        return nullptr;
    }
    gl_wchar_t local_format[LOCAL_CHARS];
    gl_wchar_t local_input[LOCAL_CHARS];
    GlWideBuf wformat, winput;
    if (gl_fmt_widen(loc, format, local_format, LOCAL_CHARS, &wformat) < 0) return nullptr;
    if (gl_fmt_widen(loc, input, local_input, LOCAL_CHARS, &winput) < 0) return nullptr;
    const gl_wchar_t *end = gl_wcsptime_internal(loc, winput.p, wformat.p, time, today, rule);
    if (end == nullptr) return nullptr;
    return gl_fmt_mb_advance(loc, input, end - winput.p);
}

const char *gl_mbsptime(GlLocale *loc, const char *input, const char *format, GlTime *time,
                        int32_t rule)
{
    const GlCurrDate none{};
    return gl_mbsptime_internal(loc, input, format, time, &none, rule);
}

} /* extern "C" */
