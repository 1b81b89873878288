/*
** Locale queries: the numbered items of a context, its localeconv record,
** the largest output of a time format, the code set's character widths and
** the version texts of the library and of its file formats.
*/
#include "locale/core/gl_query.h"

#include "locale/core/gl_mbwc.h"

namespace
{

// An item number is resolved here to a pair of views, the multibyte text and its wide twin, and
// each of the two langinfo calls hands back one half. The format-size calls run the time
// formatting engine without an output buffer and report one of its counters. Character widths come
// from the ICU bridge or from the context's own ctype table, as the LC_CTYPE flag decides. The
// lookups copy nothing, so what they return from a context lives no longer than it does.
const gl_wchar_t w_gregorian[] = {'g', 'r', 'e', 'g', 'o', 'r', 'i', 'a', 'n', '\n', 0};
const gl_wchar_t w_hebrew[] = {'h', 'e', 'b', 'r', 'e', 'w', '\n', 0};
const gl_wchar_t w_islamic[] = {'i', 's', 'l', 'a', 'm', 'i', 'c', '\n', 0};
const gl_wchar_t w_arabic[] = {'a', 'r', 'a', 'b', 'i', 'c', '\n', 0};

/* Where an item's text and its twin live in a context. */
struct ItemText {
    const char *text;
    const gl_wchar_t *wide;
};

/* Entry index of a name list, or error 9 past its count. */
ItemText list_entry(GlLocale *loc, char *const *list, gl_wchar_t *const *wlist, int32_t count,
                    int32_t index)
{
    // Only the upper bound is tested, because the callers subtract the first number of their
    // range. With a count of 12, item 26 gives index 11, the last month, and item 27 gives index
    // 12 and GL_ERANGE.
    if (index >= count) {
        _gl_set_error(loc, GL_ERANGE);
        return {nullptr, nullptr};
    }
    // Either list may be absent on its own; its half is then null and no error is set.
    return {list != nullptr ? list[index] : nullptr, wlist != nullptr ? wlist[index] : nullptr};
}

ItemText item_text(GlLocale *loc, int32_t item)
{
    const GlTimePart &tp = loc->time;
    const GlCatTexts &t = loc->texts;
    // The ranges themselves keep the day index within 0 to 6, so no count is needed.
    if (item >= 1 && item <= 7) return {tp.day[item - 1], tp.wday[item - 1]};
    if (item >= 8 && item <= 14) return {tp.abday[item - 8], tp.wabday[item - 8]};
    if (item >= 15 && item <= 34) return list_entry(loc, tp.mon, tp.wmon, tp.mon_count, item - 15);
    if (item >= 35 && item <= 54)
        return list_entry(loc, tp.abmon, tp.wabmon, tp.abmon_count, item - 35);
    switch (item) {
    case 0:
        return {tp.formats[GL_FMT_D_T], tp.wformats[GL_FMT_D_T]};
    case 55:
        return {t.decimal_point, t.wdecimal_point};
    case 56:
        return {t.thousands_sep, t.wthousands_sep};
    case 57:
        // The four messages texts lie in two number ranges: 57 and 58 are entries 2 and 3, 71 and
        // 72 are entries 0 and 1.
        return {t.messages[2].text, t.messages[2].wtext};
    case 58:
        return {t.messages[3].text, t.messages[3].wtext};
    case 59:
        return {t.currency_symbol, t.wcurrency_symbol};
    case 60:
        // Per-category arrays are indexed by the category number less 2, as are the bridge's flags
        // and handles.
        return {loc->cs_name[GL_NUMERIC - 2], loc->wcs_name[GL_NUMERIC - 2]};
    case 61:
        return {tp.formats[GL_FMT_D], tp.wformats[GL_FMT_D]};
    case 62:
        return {tp.formats[GL_FMT_T], tp.wformats[GL_FMT_T]};
    case 63:
        return {tp.formats[GL_FMT_T_AMPM], tp.wformats[GL_FMT_T_AMPM]};
    case 64:
        return {tp.am, tp.wam};
    case 65:
        return {tp.pm, tp.wpm};
    case 66:
        return {tp.era_joined, tp.wera_joined};
    case 67:
        return {tp.formats[GL_FMT_ERA_D], tp.wformats[GL_FMT_ERA_D]};
    case 68:
        return {tp.formats[GL_FMT_ERA_D_T], tp.wformats[GL_FMT_ERA_D_T]};
    case 69:
        return {tp.formats[GL_FMT_ERA_T], tp.wformats[GL_FMT_ERA_T]};
    case 70:
        return {tp.alt_joined, tp.walt_joined};
    case 71:
        return {t.messages[0].text, t.messages[0].wtext};
    case 72:
        return {t.messages[1].text, t.messages[1].wtext};
    case 73: {
        const GlCalendar *cal = gl_calendar_by_number(tp.calendar);
        if (cal == nullptr) return {nullptr, nullptr};
        return {cal->name, cal->wname};
    }
    }
    // The callers admit 0 to 73 and every one of these is handled above; an item added without its
    // case would end here as null.
    return {nullptr, nullptr};
}

bool ctype_via_bridge(const GlLocale *loc)
{
    return loc->icu.flag[GL_CTYPE - 2] == 1;
}

/* The bridge's width of the context's LC_CTYPE; -1 when the entry point
** is gone. */
int32_t bridge_width(GlLocale *loc, GluFn index)
{
    // One function type serves both width entry points, so their signatures must stay alike.
    auto fn = reinterpret_cast<glu_mb_loc_max_t>(_gl_glu_fn(index));
    if (fn == nullptr) {
        _gl_set_error(loc, GL_ENOFILE);
        return -1;
    }
    int16_t status = 0;
    int32_t r = fn(loc->icu.handle[GL_CTYPE - 2], &status);
    // Only a positive ICU status is an error; negative ones are warnings. The bridge's result is
    // returned either way, so failure has to be read from the error cell.
    if (status > 0) _gl_set_error(loc, status);
    return r;
}

} // namespace

extern "C" {

// Rows are found by their number field, not by position. Each name and its wide twin must be
// changed together.
const GlCalendar gl_calendar_table[4] = {
    {"gregorian\n", w_gregorian, 1},
    {"hebrew\n", w_hebrew, 2},
    {"islamic\n", w_islamic, 3},
    {"arabic\n", w_arabic, 4},
};

const GlCalendar *gl_calendar_by_number(int32_t number)
{
    for (const GlCalendar &row : gl_calendar_table)
        if (row.number == number) return &row;
    return nullptr;
}

const char *gl_nl_langinfo(GlLocale *loc, int32_t item)
{
    // A wrong number returns before any lookup, so the context's error cell keeps its old value.
    if (loc == nullptr || item < 0 || item > GL_ITEM_LAST) return nullptr;
    return item_text(loc, item).text;
}

const gl_wchar_t *gl_wc_nl_langinfo(GlLocale *loc, int32_t item)
{
    if (loc == nullptr || item < 0 || item > GL_ITEM_LAST) return nullptr;
    return item_text(loc, item).wide;
}

GlLconv *gl_localeconv(GlLocale *loc)
{
    // This points into the context, so a write through it changes the context itself.
    return loc != nullptr ? &loc->lconv : nullptr;
}

int32_t gl_mbsfmtexpand(GlLocale *loc, int32_t mode, const char *format)
{
    if (loc == nullptr || mode != 1) return -1;
    GlCalTime work{};
    int32_t chars = 0, bytes = 0;
    // Null output with size 0 and both counters given makes the engine measure; the zeroed record
    // is its scratch space.
    if (gl_mbsftime_core(loc, nullptr, 0, format, &work, &chars, &bytes, 1) == -1) return -1;
    return bytes;
}

int32_t gl_wcsfmtexpand(GlLocale *loc, int32_t mode, const gl_wchar_t *format)
{
    if (loc == nullptr || mode != 1) return -1;
    GlCalTime work{};
    int32_t chars = 0, bytes = 0;
    gl_wcsftime_core(loc, nullptr, 0, format, &work, &chars, &bytes, 1);
    return chars;
}

int32_t gl_mb_loc_max(GlLocale *loc)
{
    // The context must not be null here, unlike in the item lookups.
    if (ctype_via_bridge(loc)) return bridge_width(loc, GLU_mb_loc_max);
    return loc->ctype != nullptr ? mbt_max_key(loc->ctype) : 1;
}

int32_t gl_mb_loc_min(GlLocale *loc)
{
    if (ctype_via_bridge(loc)) return bridge_width(loc, GLU_mb_loc_min);
    // Without a table the code set counts as single-byte, so minimum and maximum are both 1.
    return loc->ctype != nullptr ? mbt_min_key(loc->ctype) : 1;
}

const char *gl_version(void)
{
    return GL_VERSION_TEXT;
}

const char *gl_cm_version(void)
{
    return GL_CM_VERSION_TEXT;
}

const char *gl_lc_version(void)
{
    return GL_LC_VERSION_TEXT;
}

const char *gl_cv_version(void)
{
    return GL_CV_VERSION_TEXT;
}

} /* extern "C" */
