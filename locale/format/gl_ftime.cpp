/*
** The time formatting engine of the locale library: a walk over a wide
** format that copies plain characters and writes each directive's field
** (names, numbers, the fraction, the locale's own formats run as
** sub-formats, and the E and O directives of the era code) into a bounded
** cursor, or, in measuring mode, adds the largest text each directive can
** give to a character and a byte counter. The multibyte front end widens
** the format, runs the engine in a local buffer (the heap beyond) and
** writes the result back only when it fits the caller's buffer in bytes.
**
** Dates reach the engine in the Gregorian calendar; a locale of another
** calendar has the record converted once per call, before the walk, and
** sub-formats work on the converted record. Sub-formats nest at most
** GL_FTIME_MAX_DEPTH deep: a locale format that leads back to itself
** fails instead of recursing until the stack runs out. The depth and the
** measuring table of the current call are kept per thread, since the era
** code re-enters the engine through gl_ftime_run_sub.
*/
#include "locale/format/gl_ftime.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_query.h"
#include "locale/format/gl_calendar.h"
#include "locale/format/gl_era.h"
#include "locale/format/gl_fmt_wide.h"
#include "locale/format/gl_printf.h"

namespace
{

/* Formats and results up to this many wide characters stay on the stack. */
constexpr int32_t LOCAL_CHARS = 256;

/* What the current engine call of this thread shares with the sub-formats
** it runs: their depth and, when measuring, the table of name maxima. */
struct CallState {
    int32_t depth = 0;
    const GlNameMaxima *max = nullptr;
};
thread_local CallState call_state;

/* Saves the thread's call state and starts a fresh one for a top-level
** call; puts the saved one back on every return. */
class TopLevel
{
  public:
    TopLevel() : saved_(call_state) { call_state = CallState{}; }
    ~TopLevel() { call_state = saved_; }
    TopLevel(const TopLevel &) = delete;
    TopLevel &operator=(const TopLevel &) = delete;

  private:
    CallState saved_;
};

struct Engine {
    GlLocale *loc;
    GlOutCursor *cur; /* null when measuring */
    GlCalTime *work;
    int32_t *chars;
    int32_t *bytes;
    int32_t mode;
    const GlNameMaxima *max; /* measuring only */
    bool measuring() const { return cur == nullptr; }
};

int32_t fail(GlLocale *loc, int32_t err)
{
    _gl_set_error(loc, err);
    return -1;
}

/* The same for the entry points, whose failure is 0. */
int32_t fail_entry(GlLocale *loc, int32_t err)
{
    _gl_set_error(loc, err);
    return 0;
}

/* Bytes of one character of the context, 0 when it has none. */
int64_t char_bytes(GlLocale *loc, gl_wchar_t wc)
{
    int32_t saved = (*_gl_ext_errno(loc));
    int32_t n = gl_wclen(loc, wc);
    (*_gl_ext_errno(loc)) = saved;
    return n > 0 ? n : 0;
}

/* Digits of a non-negative value in base 10. */
int32_t decimal_digits(int64_t v)
{
    int32_t n = 1;
    while (v >= 10) {
        v /= 10;
        n++;
    }
    return n;
}

uint32_t field_flags(int32_t just, gl_wchar_t pad)
{
    return (just == -1 ? GL_FF_LEFT : 0) | (pad == '0' ? GL_FF_ZERO : 0);
}

/* The directive being written: its letter and field settings. */
struct Dir {
    int32_t width = 0;
    int32_t precision = -1;
    int32_t just = 0;
    gl_wchar_t pad = ' ';
};

/* One character, written or counted. */
int32_t put_char(Engine &e, gl_wchar_t wc)
{
    if (e.measuring()) {
        gl_ftime_add_measure(e.chars, 1);
        gl_ftime_add_measure(e.bytes, char_bytes(e.loc, wc));
        return 0;
    }
    if (e.cur->count >= e.cur->capacity) return fail(e.loc, GL_E2BIG);
    *e.cur->pos++ = wc;
    e.cur->count++;
    return 0;
}

/* A number field of value (a negative value gets the numeric negative
** sign) with the directive's width, the precision or def when it has none. */
int32_t put_number(Engine &e, int64_t value, const Dir &d, int32_t def)
{
    int32_t precision = d.precision < 0 ? def : d.precision;
    uint32_t magnitude = value < 0 ? static_cast<uint32_t>(-value) : static_cast<uint32_t>(value);
    return gl_format_integer32(e.loc, magnitude, value < 0, 10, e.cur, d.width, precision,
                               field_flags(d.just, d.pad));
}

/* Adds the largest number field of the directive, def its default
** precision. */
void measure_number(Engine &e, const Dir &d, int32_t def, int32_t digits, bool can_be_negative)
{
    gl_ftime_measure_number(e.loc, d.width, d.precision < 0 ? def : d.precision, digits,
                            can_be_negative, e.chars, e.bytes);
}

/* A number directive: measured, or checked by the caller and written. */
int32_t number(Engine &e, int64_t value, const Dir &d, int32_t def, int32_t digits,
               bool can_be_negative = false)
{
    if (e.measuring()) {
        measure_number(e, d, def, digits, can_be_negative);
        return 0;
    }
    return put_number(e, value, d, def);
}

/* A name directive: the entry index of names (count of them) written, or
** the whole list measured. */
int32_t name(Engine &e, const char *const *names, int32_t count, int32_t index, const Dir &d)
{
    if (e.measuring()) {
        gl_ftime_measure_names(e.loc, names, count, d.width, d.precision, d.pad, e.chars, e.bytes);
        return 0;
    }
    return gl_ftime_put_name(e.loc, e.cur, names[index], d.width, d.precision, d.just, d.pad);
}

/* The fraction field of %F and %iF: digits of the fraction (six, cut or
** extended with zeros to the precision), '.' first for %iF. */
int32_t fraction(Engine &e, bool point, Dir d)
{
    int64_t precision = d.precision < 0 ? (point ? 2 : 6) : d.precision;
    if (e.measuring()) {
        int64_t n = point ? std::max<int64_t>({int64_t{d.width}, precision + 1, 6})
                          : std::max<int64_t>({int64_t{d.width}, precision, 6});
        gl_ftime_add_measure(e.chars, n);
        gl_ftime_add_measure(e.bytes, n * std::max<int64_t>(1, char_bytes(e.loc, '0')));
        return 0;
    }
    int32_t f = e.work->fraction;
    if (f < 0 || f > 999999) return fail(e.loc, GL_EFRACTION);
    char six[7];
    for (int i = 5; i >= 0; i--, f /= 10)
        six[i] = static_cast<char>('0' + f % 10);
    int64_t field = precision + (point ? 1 : 0);
    int64_t padding = d.width > field ? d.width - field : 0;
    if (int64_t{e.cur->count} + field + padding > e.cur->capacity) return fail(e.loc, GL_E2BIG);
    GlOutCursor *c = e.cur;
    if (d.just != -1)
        for (int64_t i = 0; i < padding; i++)
            *c->pos++ = d.pad;
    if (point) *c->pos++ = '.';
    for (int64_t i = 0; i < precision; i++)
        *c->pos++ = i < 6 ? six[i] : '0';
    if (d.just == -1)
        for (int64_t i = 0; i < padding; i++)
            *c->pos++ = d.pad;
    c->count += static_cast<int32_t>(field + padding);
    return 0;
}

/* A digit 0 to 5 right after %F or %iF is its precision (the width is
** raised to at least it); 6 to 9 there is 22. */
int32_t fraction_digit(Engine &e, const gl_wchar_t **f, Dir *d)
{
    gl_wchar_t c = **f;
    if (c < '0' || c > '9') return 0;
    if (c > '5') return fail(e.loc, GL_EBADCONV);
    d->precision = static_cast<int32_t>(c - '0');
    d->width = std::max(d->width, d->precision);
    (*f)++;
    return 0;
}

int32_t sub_format(Engine &e, int32_t which)
{
    return gl_ftime_run_sub(e.loc, e.loc->time.wformats[which], e.cur, e.work, e.chars, e.bytes);
}

int32_t walk(Engine &e, const gl_wchar_t *format);

/* One directive after its '%' and settings; *f at its letter, advanced. */
int32_t directive(Engine &e, const gl_wchar_t **f, Dir d)
{
    GlLocale *loc = e.loc;
    const GlTimePart &tp = loc->time;
    const GlCalTime &t = *e.work;
    const bool m = e.measuring();
    const int64_t full_year = int64_t{t.year} + 1900;
    const bool year_ok = t.year >= -1900 && t.year <= 8099;
    const bool mon_ok = t.mon >= 0 && t.mon < tp.mon_count;
    const bool mday_ok = t.mday >= 1 && t.mday <= 99;
    const bool hour_ok = t.hour >= 0 && t.hour <= 23;
    const bool min_ok = t.min >= 0 && t.min <= 59;
    const bool sec_ok = t.sec >= 0 && t.sec <= 60;
    const bool wday_ok = t.wday >= 0 && t.wday <= 6;
    /* The largest month number written, for measuring. */
    const int32_t mon_digits = decimal_digits(std::max(tp.mon_count, 1));

    gl_wchar_t letter = **f;
    if (letter == 0) return fail(loc, GL_EBADCONV);
    (*f)++;
    switch (letter) {
    case '%':
        return put_char(e, '%');
    case 'n':
        return put_char(e, '\n');
    case 't':
        return put_char(e, '\t');
    case 'a':
    case 'A': {
        if (!m && !wday_ok) return fail(loc, GL_EWDAY);
        const char *const *list = letter == 'a' ? tp.abday : tp.day;
        return name(e, list, 7, t.wday, d);
    }
    case 'b':
    case 'h':
    case 'B': {
        const bool abbreviated = letter != 'B';
        const int32_t count = abbreviated ? tp.abmon_count : tp.mon_count;
        const char *const *list = abbreviated ? tp.abmon : tp.mon;
        if (!m && (!mon_ok || t.name_mon < 0 || t.name_mon >= count || list == nullptr))
            return fail(loc, GL_EMONTH);
        return name(e, list, list != nullptr ? count : 0, t.name_mon, d);
    }
    case 'c':
        return sub_format(e, GL_FMT_D_T);
    case 'x':
        return sub_format(e, GL_FMT_D);
    case 'X':
        return sub_format(e, GL_FMT_T);
    case 'r':
        return sub_format(e, GL_FMT_T_AMPM);
    case 'C':
    case 'g':
        if (!m && !year_ok) return fail(loc, GL_EYEAR);
        return number(e, full_year / 100, d, -1, 2);
    case 'd': {
        const bool interval = e.mode == GL_FTIME_INTERVAL;
        if (!m && (interval ? t.mday > 99 : !mday_ok)) return fail(loc, GL_EMDAY);
        return number(e, t.mday, d, 2, interval ? 10 : 2, interval);
    }
    case 'D': {
        if (!m && !mon_ok) return fail(loc, GL_EMONTH);
        if (!m && !mday_ok) return fail(loc, GL_EMDAY);
        if (!m && !year_ok) return fail(loc, GL_EYEAR);
        if (number(e, int64_t{t.mon} + 1, d, 2, mon_digits) != 0 || put_char(e, '/') != 0 ||
            number(e, t.mday, d, 2, 2) != 0 || put_char(e, '/') != 0)
            return -1;
        return number(e, full_year % 100, d, 2, 2);
    }
    case 'e':
        if (m) {
            measure_number(e, d, -1, 2, false);
            return 0;
        }
        if (!mday_ok) return fail(loc, GL_EMDAY);
        if (t.mday < 10 && d.precision < 2) {
            if (put_char(e, ' ') != 0) return -1;
            d.width--;
        }
        return put_number(e, t.mday, d, -1);
    case 'F':
        if (fraction_digit(e, f, &d) != 0) return -1;
        return fraction(e, false, d);
    case 'i': {
        gl_wchar_t which = **f;
        if (which == 0) return fail(loc, GL_EBADCONV);
        (*f)++;
        switch (which) {
        case 'F':
            if (fraction_digit(e, f, &d) != 0) return -1;
            return fraction(e, true, d);
        case 'Y':
            if (!m && !year_ok) return fail(loc, GL_EYEAR);
            return number(e, full_year, d, 4, 4);
        case 'y':
            return number(e, full_year % 100, d, 2, 2, true);
        default:
            return fail(loc, GL_EBADCONV);
        }
    }
    case 'H':
    case 'I': {
        if (!m && !hour_ok) return fail(loc, GL_EHOUR);
        int32_t h = letter == 'I' ? (t.hour % 12 == 0 ? 12 : t.hour % 12) : t.hour;
        return number(e, h, d, 2, 2);
    }
    case 'j':
        if (!m && (t.yday < 0 || t.yday > gl_time_yday_max(loc))) return fail(loc, GL_EYDAY);
        return number(e, int64_t{t.yday} + 1, d, 3, 3);
    case 'm':
        if (!m && !mon_ok) return fail(loc, GL_EMONTH);
        return number(e, int64_t{t.mon} + 1, d, 2, mon_digits);
    case 'M':
        if (!m && !min_ok) return fail(loc, GL_EMINUTE);
        return number(e, t.min, d, 2, 2);
    case 'p': {
        if (!m && !hour_ok) return fail(loc, GL_EHOUR);
        const char *const ampm[2] = {tp.am, tp.pm};
        return name(e, ampm, 2, t.hour < 12 ? 0 : 1, d);
    }
    case 'R':
        if (!m && !hour_ok) return fail(loc, GL_EHOUR);
        if (!m && !min_ok) return fail(loc, GL_EMINUTE);
        if (number(e, t.hour, d, -1, 2) != 0 || put_char(e, ':') != 0) return -1;
        return number(e, t.min, d, -1, 2);
    case 'S':
        if (!m && !sec_ok) return fail(loc, GL_ESECOND);
        return number(e, t.sec, d, 2, 2);
    case 'T':
        if (!m && !sec_ok) return fail(loc, GL_ESECOND);
        if (!m && !min_ok) return fail(loc, GL_EMINUTE);
        if (!m && !hour_ok) return fail(loc, GL_EHOUR);
        if (number(e, t.hour, d, -1, 2) != 0 || put_char(e, ':') != 0 ||
            number(e, t.min, d, -1, 2) != 0 || put_char(e, ':') != 0)
            return -1;
        return number(e, t.sec, d, -1, 2);
    case 'u':
    case 'w':
        if (!m && !wday_ok) return fail(loc, GL_EWDAY);
        return number(e, letter == 'u' && t.wday == 0 ? 7 : t.wday, d, 1, 1);
    case 'y':
        return number(e, full_year % 100, d, 2, 2, true);
    case 'Y':
        if (!m && !year_ok) return fail(loc, GL_EYEAR);
        if (number(e, full_year, d, 4, 4) != 0) return fail(loc, GL_EYEARFIELD);
        return 0;
    case 'E':
    case 'O': {
        /* A second modifier after one skipped ("%OOd" without alternative
        ** digits) has nothing to modify. */
        if (!(letter == 'E' ? gl_time_has_eras(loc) : gl_time_has_alt_digits(loc)))
            return fail(loc, GL_EBADCONV);
        gl_wchar_t which = **f;
        if (which == 0) return fail(loc, GL_EBADCONV);
        (*f)++;
        auto field = letter == 'E' ? gl_ftime_era_field : gl_ftime_alt_field;
        return field(loc, which, e.cur, e.work, d.width, d.precision, d.just, d.pad, e.chars,
                     e.bytes, e.max);
    }
    default:
        return fail(loc, GL_EBADCONV);
    }
}

/* Walks a whole format: 0, or -1 with the error in the cell (the walk
** stops at the first error). */
int32_t walk(Engine &e, const gl_wchar_t *format)
{
    GlLocale *loc = e.loc;
    const bool eras = gl_time_has_eras(loc) != 0;
    const bool alt = gl_time_has_alt_digits(loc) != 0;
    for (const gl_wchar_t *f = format; *f != 0;) {
        if (*f != '%') {
            if (put_char(e, *f++) != 0) return -1;
            continue;
        }
        f++;
        Dir d;
        uint32_t flags = 0;
        if (gl_fmt_directive(loc, &f, &d.just, &d.pad, &d.width, &d.precision, &flags, nullptr,
                             nullptr) != 0) {
            /* A format that ends inside the directive's settings ends
            ** after '%' as far as the time formats go. */
            if ((*_gl_ext_errno(loc)) == GL_EFMTEND) (*_gl_ext_errno(loc)) = GL_EBADCONV;
            return -1;
        }
        /* No argument list reaches a time format: a '*' width has nothing
        ** to take, as a '*' precision has not. */
        if ((flags & GL_FF_STAR) != 0) return fail(loc, GL_EBADDIR);
        if (*f == 'E' && !eras) f++;
        if (*f == 'O' && !alt) f++;
        if (directive(e, &f, d) != 0) return -1;
    }
    return 0;
}

/* The engine's body for a top-level call: the calendar conversion, the
** walk and the terminator. The characters written, or -1. */
int32_t run(GlLocale *loc, GlOutCursor *cur, const gl_wchar_t *format, const GlCalTime *work,
            int32_t *chars, int32_t *bytes, int32_t mode)
{
    GlNameMaxima max{};
    const bool measuring = chars != nullptr || bytes != nullptr;
    if (measuring) {
        gl_time_name_maxima(loc, &max);
        call_state.max = &max;
    }
    if (format == nullptr) return fail(loc, GL_ETIMEFMT);

    /* The record the walk reads: a copy, converted to the locale's
    ** calendar. A measure is the same for every date, so it needs none. */
    GlCalTime record = *work;
    if (!measuring && loc->time.calendar != 1) {
        GlCalTime local{};
        local.mday = 1;
        if (gl_cal_gregorian_to_local(loc, work, &local) != 0) {
            const int32_t cal = loc->time.calendar;
            return fail(loc, cal == 2 || cal == 3 ? GL_EYEAR : GL_ENOCALENDAR);
        }
        record = local;
    }

    Engine e{loc,  measuring ? nullptr : cur, &record, chars, bytes,
             mode, measuring ? &max : nullptr};
    if (walk(e, format) != 0) return -1;
    if (measuring) return 0;
    if (cur->count > cur->capacity) return fail(loc, GL_E2BIG);
    *cur->pos = 0;
    return cur->count - 1;
}

/* The bytes the wide text takes in the context's code set, terminator
** included; -1 with GL_EILSEQ for a character without bytes. */
int64_t multibyte_size(GlLocale *loc, const gl_wchar_t *text)
{
    const bool single = gl_fmt_single_byte(loc);
    const uint8_t *map = single ? nullptr : gl_fmt_ascii_map(loc);
    int64_t total = 0;
    for (const gl_wchar_t *p = text; *p != 0; p++) {
        if (single || (map != nullptr && *p < 0x80 && map[*p] == MBT_END)) {
            total++;
            continue;
        }
        int32_t n = gl_wclen(loc, *p);
        if (n <= 0) return fail(loc, GL_EILSEQ);
        total += n;
    }
    int32_t term = single || map != nullptr ? 1 : gl_mb_loc_min(loc);
    return total + std::max(term, 1);
}

bool usable(GlLocale *loc)
{
    return loc != nullptr && !gl_is_static_locale(loc);
}

int32_t mbs_entry(GlLocale *loc, char *out, int32_t size, const char *format, const GlTime *time,
                  int32_t mode)
{
    if (!usable(loc)) return 0;
    if (out == nullptr || time == nullptr) return fail_entry(loc, GL_EBADCONV);
    GlCalTime work{};
    gl_time_to_engine(time, time->mon, &work);
    return gl_mbsftime_core(loc, out, size, format, &work, nullptr, nullptr, mode);
}

} // namespace

extern "C" {

void gl_ftime_add_measure(int32_t *counter, int64_t n)
{
    if (counter == nullptr || n <= 0) return;
    *counter = static_cast<int32_t>(std::min<int64_t>(int64_t{*counter} + n, INT32_MAX));
}

void gl_ftime_measure_number(GlLocale *loc, int32_t width, int32_t precision, int32_t digits,
                             int32_t can_be_negative, int32_t *chars, int32_t *bytes)
{
    int64_t body = std::max<int64_t>({int64_t{width}, int64_t{precision}, int64_t{digits}});
    int64_t sign_chars = 0, sign_bytes = 0;
    if (can_be_negative) {
        gl_wchar_t buf[GL_NUM_TEXT_MAX];
        const gl_wchar_t *sign = nullptr;
        int32_t len = 0;
        int32_t saved = (*_gl_ext_errno(loc));
        if (gl_numeric_text(loc, GL_NT_MINUS, buf, &sign, &len)) {
            sign_chars = len;
            for (int32_t i = 0; i < len; i++)
                sign_bytes += char_bytes(loc, sign[i]);
        }
        (*_gl_ext_errno(loc)) = saved;
    }
    gl_ftime_add_measure(chars, body + sign_chars);
    gl_ftime_add_measure(bytes, body * std::max<int64_t>(1, char_bytes(loc, '0')) + sign_bytes);
}

void gl_ftime_measure_names(GlLocale *loc, const char *const *names, int32_t count, int32_t width,
                            int32_t precision, gl_wchar_t pad, int32_t *chars, int32_t *bytes)
{
    int32_t saved = (*_gl_ext_errno(loc));
    GlOutCursor widths;
    gl_out_cursor_init(&widths, nullptr, 0);
    const int64_t pad_bytes = std::max<int64_t>(1, char_bytes(loc, pad));
    GlMbstowcsFn convert = loc->mbstowcs != nullptr ? loc->mbstowcs : _gl_im_mbstowcs;
    int64_t most_chars = std::max(width, 0), most_bytes = std::max(width, 0) * pad_bytes;
    std::vector<gl_wchar_t> wide;
    for (int32_t i = 0; names != nullptr && i < count; i++) {
        const char *n = names[i];
        if (n == nullptr || n[0] == 0) continue;
        int32_t len = _gl_im_mbslen(loc, n);
        if (len <= 0) continue;
        wide.assign(static_cast<size_t>(len) + 1, 0);
        int32_t got = convert(loc, wide.data(), n, len + 1);
        if (got < 0) continue;
        wide[static_cast<size_t>(std::min(got, len))] = 0;
        int64_t taken = 0, cols = 0, taken_bytes = 0;
        for (; wide[taken] != 0; taken++) {
            int32_t w = gl_field_wcwidth(loc, &widths, wide[taken]);
            if (precision > 0 && cols + w > precision) break;
            cols += w;
            taken_bytes += char_bytes(loc, wide[taken]);
        }
        int64_t padding = width > cols ? width - cols : 0;
        most_chars = std::max(most_chars, taken + padding);
        most_bytes = std::max(most_bytes, taken_bytes + padding * pad_bytes);
    }
    (*_gl_ext_errno(loc)) = saved;
    gl_ftime_add_measure(chars, most_chars);
    gl_ftime_add_measure(bytes, most_bytes);
}

void gl_time_to_engine(const GlTime *time, int32_t month, GlCalTime *work)
{
    work->fraction = time->fraction;
    work->sec = time->sec;
    work->min = time->min;
    work->hour = time->hour;
    work->mday = time->mday;
    work->mon = time->mon;
    work->name_mon = month;
    work->year = time->year;
    work->wday = time->wday;
    work->yday = time->yday;
    work->isdst = time->isdst;
    work->reserved64 = time->reserved64;
    work->reserved32 = time->reserved32;
}

void gl_time_from_engine(const GlCalTime *work, GlTime *time)
{
    time->fraction = work->fraction;
    time->sec = work->sec;
    time->min = work->min;
    time->hour = work->hour;
    time->mday = work->mday;
    time->mon = work->mon;
    time->year = work->year;
    time->wday = work->wday;
    time->yday = work->yday;
    time->isdst = work->isdst;
    time->reserved64 = work->reserved64;
    time->reserved32 = work->reserved32;
}

int32_t gl_ftime_run_sub(GlLocale *loc, const gl_wchar_t *format, GlOutCursor *cur, GlCalTime *work,
                         int32_t *chars, int32_t *bytes)
{
    if (format == nullptr || format[0] == 0) return 0;
    if (call_state.depth >= GL_FTIME_MAX_DEPTH) return fail(loc, GL_EBADCONV);
    const bool measuring = chars != nullptr || bytes != nullptr;
    GlNameMaxima own{};
    const GlNameMaxima *max = call_state.max;
    if (measuring && max == nullptr) {
        gl_time_name_maxima(loc, &own);
        max = &own;
    }
    call_state.depth++;
    Engine e{loc,
             measuring ? nullptr : cur,
             work,
             chars,
             bytes,
             GL_FTIME_ORDINARY,
             measuring ? max : nullptr};
    int32_t rc = walk(e, format);
    call_state.depth--;
    return rc;
}

int32_t gl_wcsftime_core(GlLocale *loc, gl_wchar_t *out, int32_t size, const gl_wchar_t *format,
                         GlCalTime *work, int32_t *chars, int32_t *bytes, int32_t mode)
{
    if (!usable(loc)) return 0;
    if (work == nullptr) return fail_entry(loc, GL_EBADCONV);
    TopLevel top;
    if (chars != nullptr || bytes != nullptr) {
        run(loc, nullptr, format, work, chars, bytes, mode);
        return 0;
    }
    if (out == nullptr) return fail_entry(loc, GL_EBADCONV);
    GlOutCursor cur;
    gl_out_cursor_init(&cur, out, size);
    int32_t n = run(loc, &cur, format, work, nullptr, nullptr, mode);
    return n < 0 ? 0 : n;
}

int32_t gl_mbsftime_core(GlLocale *loc, char *out, int32_t size, const char *format,
                         GlCalTime *work, int32_t *chars, int32_t *bytes, int32_t mode)
{
    if (format == nullptr || !usable(loc)) return 0;
    const bool measuring = chars != nullptr || bytes != nullptr;
    /* Errors land where the hooks put them (the caller's errno once the
    ** client runtime is in charge), not necessarily in the context. */
    int32_t &error_cell = *_gl_ext_errno(loc);

    /* The format in wide characters. A conversion that fails is -1; no
    ** memory for a long one is a failure like any other (0). */
    gl_wchar_t local_format[LOCAL_CHARS];
    GlWideBuf wformat;
    int32_t saved = error_cell;
    error_cell = 0;
    int64_t flen = gl_fmt_widen(loc, format, local_format, LOCAL_CHARS, &wformat);
    if (flen < 0) return error_cell == GL_ENOMEM ? 0 : -1;
    error_cell = saved;

    if (measuring) return gl_wcsftime_core(loc, nullptr, size, wformat.p, work, chars, bytes, mode);
    if (out == nullptr) return fail_entry(loc, GL_EBADCONV);

    /* The result is made in the local buffer first; only one that outgrows
    ** it is made again in size + 1 characters from the heap. %Y reports a
    ** field that does not fit as 41. */
    gl_wchar_t local_result[LOCAL_CHARS + 1];
    const int32_t first = std::min<int32_t>(size, LOCAL_CHARS);
    error_cell = 0;
    int32_t n = gl_wcsftime_core(loc, local_result, first, wformat.p, work, nullptr, nullptr, mode);
    const gl_wchar_t *result = local_result;
    GlWideBuf heap;
    if (n == 0 && size > LOCAL_CHARS &&
        (error_cell == GL_E2BIG || error_cell == GL_EYEARFIELD)) {
        error_cell = 0;
        if (!heap.take(nullptr, 0, int64_t{size} + 1)) return fail_entry(loc, GL_ENOMEM);
        n = gl_wcsftime_core(loc, heap.p, size, wformat.p, work, nullptr, nullptr, mode);
        result = heap.p;
    }
    if (error_cell == 0) error_cell = saved;
    if (n == 0) return 0;

    /* Written only when the whole text and its terminator fit in bytes: a
    ** cut date must not pass for a whole one. */
    int64_t need = multibyte_size(loc, result);
    if (need < 0) return 0;
    if (need > size) return fail_entry(loc, GL_E2BIG);
    int32_t written = _gl_get_mbstring(loc, out, result, size);
    return written < 0 ? 0 : written;
}

int32_t gl_mbsftime(GlLocale *loc, char *out, int32_t size, const char *format, const GlTime *time)
{
    return mbs_entry(loc, out, size, format, time, GL_FTIME_ORDINARY);
}

int32_t gl_mbsfinterval(GlLocale *loc, char *out, int32_t size, const char *format,
                        const GlTime *time)
{
    return mbs_entry(loc, out, size, format, time, GL_FTIME_INTERVAL);
}

int32_t gl_wcsftime(GlLocale *loc, gl_wchar_t *out, int32_t size, const gl_wchar_t *format,
                    const GlTime *time)
{
    if (!usable(loc)) return 0;
    if (time == nullptr) return fail_entry(loc, GL_EBADCONV);
    GlCalTime work{};
    gl_time_to_engine(time, time->mon, &work);
    return gl_wcsftime_core(loc, out, size, format, &work, nullptr, nullptr, GL_FTIME_ORDINARY);
}

} /* extern "C" */
