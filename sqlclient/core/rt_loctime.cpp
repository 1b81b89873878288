/*
** Date and time formats of a locale state. When a state is set up this
** works out, once, what the DATE and DATETIME text routines read from it:
** the date format in force with the DBDATE element order when it is known,
** whether the calendar is Gregorian, lower-cased month and era names for
** parsing, and the cache of DATETIME formats cut to each qualifier.
**
** DBDATE is translated here into the locale library's format language
** ("MDY4/" becomes "%m/%d/%iY"); the DATE text routines only read the
** result. The translation is bounded by its 19-byte buffer: a value whose
** translation would not fit (three era years, "EY4EY4EY4") is refused as
** malformed rather than written past the buffer.
*/
#include "sqlclient/core/rt_loctime.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "locale/core/gl_create.h"
#include "locale/core/gl_ctype.h"
#include "locale/core/gl_ext.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_query.h"
#include "locale/format/gl_timeinfo.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_locale_deps.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_dtime_deps.h"
#include "sqlclient/types/rt_types.h"

namespace {

// These codes must stay negative, because rt_locale_time_init recognises a failed format set-up by
// a result below zero.
constexpr int32_t E_NOMEM = -1211;
constexpr int32_t E_DBDATE = -1212;
constexpr int32_t E_ARG = -1218;

// Month, day, four-digit year. The default branch of rt_date_format_init stores the order {2, 1,
// 3} next to this text, so the two must change together.
constexpr const char k_builtin_format[] = "%m/%d/%iY";

/* Locale library items. */
constexpr int32_t ITEM_MONTHS = 3;
constexpr int32_t ITEM_MONTHS_SHORT = 4;
constexpr int32_t ITEM_ERAS_B = 5;
constexpr int32_t ITEM_ERAS_A = 6;
constexpr int32_t LANGINFO_DATE_FORMAT = 61;
constexpr int32_t LANGINFO_CALENDAR = 73;

// The names are already lower case because fill_chain pushes them as they stand; only the
// library's own names go through rt_time_name_lower.
const char *const k_months_short[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
const char *const k_months_full[12] = {"january", "february", "march",     "april",   "may",      "june",
                                       "july",    "august",   "september", "october", "november", "december"};

// Selects the year directives: none gives a plain %iy or %iY, full puts %EC before the era year,
// and abbreviated puts %Eg before it.
enum EraForm { ERA_NONE, ERA_FULL, ERA_ABBREV };

/* The format of one element: element 1 day, 2 month, 3 year. */
const char *element_format(int32_t element, int32_t year_digits, EraForm era)
{
    // Only the year depends on the last two arguments. A three-digit year exists only with an era
    // and otherwise gives null, which the caller turns into E_DBDATE. Element 0, a position the
    // value left unfilled, gives an empty string.
    switch (element) {
    case 1: return "%d";
    case 2: return "%m";
    case 3:
        if (era == ERA_NONE) return year_digits == 2 ? "%iy" : year_digits == 4 ? "%iY" : nullptr;
        if (era == ERA_FULL)
            return year_digits == 2 ? "%EC%02.2Ey" : year_digits == 3 ? "%EC%03.3Ey" : "%EC%04.4Ey";
        return year_digits == 2 ? "%Eg%02.2Ey" : year_digits == 3 ? "%Eg%03.3Ey" : "%Eg%04.4Ey";
    default: return "";
    }
}

/* Appends text to buf[*len] within size bytes (terminator included): 0, or
** -1 when it does not fit. */
int32_t append(char *buf, int32_t size, int32_t *len, const char *text)
{
    size_t n = strlen(text);
    // The sum counts the terminator, so with 19 bytes at most 18 characters fit. A text that does
    // not fit leaves both the buffer and the length as they were.
    if ((size_t)*len + n + 1 > (size_t)size) return -1;
    memcpy(buf + *len, text, n + 1);
    *len += (int32_t)n;
    return 0;
}

/* The library's list of item as lower-cased names on top of *head, with
** the English names (when given) pushed above them. */
int32_t fill_chain(rt_time_name_list_t **head, int32_t item, const char *const *english)
{
    // The old chain goes first, so repeated set-ups do not pile up nodes, and a failure below
    // leaves an empty chain rather than names of another locale.
    rt_time_name_list_free(*head);
    *head = nullptr;
    GlLocale *ctx = rt_thread_locale()->context;
    char **list = nullptr;
    int32_t count = 0;
    if (ctx == nullptr || gl_mbstimeinfo_ext(ctx, item, &list, &count, gl_host_malloc, gl_host_free) != 0 ||
        list == nullptr)
        return -1;
    // Each name may be replaced by a larger block here. That block also comes from gl_host_malloc,
    // so the release below matches it.
    for (int32_t i = 0; i < count; i++)
        if (list[i] != nullptr) rt_time_name_lower(&list[i]);
    // The push copies the texts into its own node, which is why the library's list can be freed
    // straight afterwards. An empty list adds no node and is not an error.
    rt_time_name_list_push(head, list, count);
    for (int32_t i = 0; i < count; i++) gl_host_free(list[i]);
    gl_host_free(list);
    // Pushed last, the English names become the head of the chain, ahead of the locale's own. The
    // cast is harmless because the push only reads the names.
    if (english != nullptr) rt_time_name_list_push(head, const_cast<char *const *>(english), 12);
    return 0;
}

} // namespace

// Parses up to three elements, then an optional separator, then an optional era suffix, and writes
// the format from what it collected. The outputs format and era_kind are set only on success,
// while order is zeroed at once and filled at the end. A given buf must hold RT_DBDATE_FORMAT_SIZE
// bytes and becomes *format; with a null buf the result is allocated and the caller frees it.
int32_t rt_dbdate_to_gl_date(const char *dbdate, char **format, int32_t *era_kind, int32_t order[3], char *buf)
{
    int32_t ord[3] = {0, 0, 0};
    if (order != nullptr) order[0] = order[1] = order[2] = 0;
    if (dbdate == nullptr || *dbdate == '\0') return E_DBDATE;
    if (format == nullptr || era_kind == nullptr) return E_ARG;

    int32_t kind = 0;
    EraForm era = ERA_NONE;
    int32_t year_digits = 2;
    char sep = '/';
    const char *p = dbdate;
    int32_t filled = 0;
    // Era letters fill no position, so the loop counts elements and not characters. A separator
    // between elements is refused: "M/D/Y4" fails at the first slash.
    while (filled < 3 && *p != '\0') {
        char c = *p++;
        switch (c) {
        case 'D': case 'd': ord[filled++] = 1; break;
        case 'M': case 'm': ord[filled++] = 2; break;
        case 'Y': case 'y':
            ord[filled++] = 3;
            // The digit count may be left out only after an era letter. "GYMD" takes 2 and becomes
            // "%Eg%02.2Ey/%m/%d", while "YMD" is refused.
            if (*p == '2' || *p == 'Y' || *p == 'y') year_digits = 2, p++;
            else if (*p == '3') year_digits = 3, p++;
            else if (*p == '4') year_digits = 4, p++;
            else if (era != ERA_NONE) year_digits = 2;
            else return E_DBDATE;
            break;
        case 'N': case 'n':
        case 'G': case 'g':
        case 'E': case 'e':
            // This only looks ahead; the Y itself is consumed by the next pass, which records the
            // element and its digits.
            if (*p != 'Y') return E_DBDATE;
            if (c == 'N' || c == 'n') kind = 1, era = ERA_ABBREV;
            else if (c == 'G' || c == 'g') kind = 3, era = ERA_ABBREV;
            else kind = 3, era = ERA_FULL;
            break;
        default: return E_DBDATE;
        }
    }
    if (*p != '\0') {
        char c = *p++;
        // The character at this position is consumed whether or not it is a known separator; an
        // unknown one leaves the slash in force. '0' means no separator at all, so "Y4MD0" becomes
        // "%iY%m%d".
        if (c == ',' || c == '-' || c == '.' || c == '/' || c == '0') sep = c;
    }
    if (*p != '\0') {
        char c = *p++;
        if (c == 'C' || c == 'c') {
            kind = 2;
            // This suffix needs at least three year digits, so a two-digit year is widened.
            // "Y2MD.C1" becomes "%Eg%03.3Ey.%m.%d".
            if (year_digits < 3) year_digits = 3;
        } else if (c == 'J' || c == 'j') {
            kind = 1;
        } else {
            return E_DBDATE;
        }
        if (*p == '1') era = ERA_ABBREV;
        else if (*p == '2') era = ERA_FULL;
        else return E_DBDATE;
    }
    // The test waits until the suffix is read, because only the C suffix sets kind 2 and makes
    // three digits acceptable. "Y3MD/" is refused, "Y3MD/C1" is not.
    if (year_digits == 3 && kind != 2) return E_DBDATE;

    char *out = buf;
    if (out == nullptr) {
        out = static_cast<char *>(malloc(RT_DBDATE_FORMAT_SIZE));
        if (out == nullptr) return E_NOMEM;
    }
    int32_t rc = 0;
    int32_t len = 0;
    out[0] = '\0';
    const char sep_text[2] = {sep, '\0'};
    for (int32_t i = 0; i < 3 && rc == 0; i++) {
        const char *f = element_format(ord[i], year_digits, era);
        // The separator follows only the first two elements. The loop stops at the first failure,
        // so a partial format never reaches the caller.
        if (f == nullptr) rc = E_DBDATE;
        else if (append(out, RT_DBDATE_FORMAT_SIZE, &len, f) != 0) rc = E_DBDATE;
        else if (i < 2 && sep != '0' && append(out, RT_DBDATE_FORMAT_SIZE, &len, sep_text) != 0) rc = E_DBDATE;
    }
    if (rc != 0) {
        // Only a block allocated here is freed; a caller's buffer is emptied instead.
        if (out != buf) free(out);
        else out[0] = '\0';
        return rc;
    }
    *format = out;
    *era_kind = kind;
    if (order != nullptr) memcpy(order, ord, sizeof ord);
    return 0;
}

// Picks the date format of the thread's state in the order DBDATE, GL_DATE, the locale. Flag 0
// takes both values from the settings and ignores the arguments; any other flag uses the
// arguments, and two nulls then select the locale's format.
int32_t rt_date_format_init(const char *dbdate, const char *gl_date, char *buf, int32_t flag)
{
    rt_locale_handle_t *h = rt_thread_locale();
    rt_locale_state_t *st = h->state;
    rt_locale_time_part_t &t = st->time;
    if (flag == 0) {
        dbdate = rt_getenv("DBDATE", -1);
        gl_date = rt_getenv("GL_DATE", -1);
        buf = nullptr;
    }

    if (dbdate != nullptr) {
        char *&ovr = st->overrides[RT_OVR_DBDATE];
        // The settings lookup consults these overrides, so dbdate may be the stored string itself.
        // Equal text keeps the stored copy, and a differing one is duplicated before the old is
        // freed.
        if (ovr == nullptr || strcmp(ovr, dbdate) != 0) {
            char *copy = strdup(dbdate);
            if (copy == nullptr) return E_NOMEM;
            free(ovr);
            ovr = copy;
        }
        char *format = nullptr;
        int32_t kind = 0;
        int32_t order[3];
        int32_t rc = rt_dbdate_to_gl_date(ovr, &format, &kind, order, buf);
        if (rc != 0) return rc;
        // The old format is released only after the translation succeeded, so a refused value
        // leaves the earlier format and element order in force.
        free(t.date_format);
        t.date_format = format;
        memcpy(t.order, order, sizeof order);
        t.era_kind = kind;
        t.format_set = 1;
        t.order_known = 1;
        return 0;
    }

    if (gl_date != nullptr) {
        char *format = strdup(gl_date);
        // Both copies are made before anything is freed: gl_date may point into the override
        // replaced below, and running out of memory then changes nothing in the state.
        char *ovr = strdup(gl_date);
        if (format == nullptr || ovr == nullptr) {
            free(format);
            free(ovr);
            return E_NOMEM;
        }
        free(st->overrides[RT_OVR_GL_DATE]);
        st->overrides[RT_OVR_GL_DATE] = ovr;
        free(t.date_format);
        t.date_format = format;
        t.format_set = 1;
        // A GL_DATE text is stored without being parsed, so its element order counts as unknown.
        t.order_known = 0;
        return 0;
    }

    /* The locale's own format, except for US English, whose order is known
    ** and matches the built-in one. */
    GlLocale *ctx = h->context;
    // A null name asks for the current one, which is an allocated string to be given back. The
    // comparison is case-sensitive and covers five characters, so any code set after "en_us"
    // matches.
    int32_t us = 0;
    const char *locale_format = nullptr;
    if (ctx != nullptr) {
        char *time_name = gl_setlocale_4(ctx, GL_TIME, nullptr);
        us = time_name != nullptr && strncmp(time_name, "en_us", 5) == 0;
        if (time_name != nullptr) gl_destroystring(time_name);
        if (!us) locale_format = gl_nl_langinfo(ctx, LANGINFO_DATE_FORMAT);
    }
    // The built-in format also serves when there is no context or the locale has no date format,
    // and in these cases too the order is known.
    int32_t known = locale_format == nullptr || *locale_format == '\0';
    char *format = strdup(known ? k_builtin_format : locale_format);
    if (format == nullptr) return E_NOMEM;
    free(t.date_format);
    t.date_format = format;
    t.format_set = 1;
    t.order_known = known;
    if (known) {
        t.order[0] = 2;
        t.order[1] = 1;
        t.order[2] = 3;
        t.era_kind = 0;
    }
    return 0;
}

int32_t rt_date_format_default(void) { return rt_date_format_init(nullptr, nullptr, nullptr, 0); }

// Rebuilds the whole date part of the state. The steps depend on each other: the month names read
// the calendar flag, so that flag must be set before them. Only a format error fails the set-up;
// missing month or era names leave their chains empty and the result is still 0.
int32_t rt_locale_time_init(void)
{
    rt_locale_handle_t *h = rt_thread_locale();
    rt_locale_time_part_t &t = h->state->time;
    /* A state not yet ready has no readers: the format of a failed earlier
    ** set-up can go. */
    free(t.date_format);
    t.date_format = nullptr;
    t.format_set = 0;
    t.era_kind = 0;
    t.order_known = 0;
    t.order[0] = t.order[1] = t.order[2] = 0;

    int32_t rc = rt_date_format_default();
    if (rc < 0) {
        rt_set_locale_error(rc);
        return rc;
    }
    const char *calendar = h->context != nullptr ? gl_nl_langinfo(h->context, LANGINFO_CALENDAR) : nullptr;
    t.gregorian = calendar != nullptr && strncmp(calendar, "gregorian", 9) == 0;
    rt_month_names_init();
    rt_era_names_init();
    rt_dtime_format_cache_init();
    return 0;
}

int32_t rt_month_names_init(void)
{
    rt_locale_time_part_t &t = rt_thread_locale()->state->time;
    // English names are added only for a Gregorian calendar. Both chains are filled even if the
    // first fails, and either failure gives -1.
    int32_t a = fill_chain(&t.months_short, ITEM_MONTHS_SHORT, t.gregorian ? k_months_short : nullptr);
    int32_t b = fill_chain(&t.months_full, ITEM_MONTHS, t.gregorian ? k_months_full : nullptr);
    return a != 0 || b != 0 ? -1 : 0;
}

int32_t rt_era_names_init(void)
{
    rt_locale_time_part_t &t = rt_thread_locale()->state->time;
    int32_t a = fill_chain(&t.eras_a, ITEM_ERAS_A, nullptr);
    int32_t b = fill_chain(&t.eras_b, ITEM_ERAS_B, nullptr);
    return a != 0 || b != 0 ? -1 : 0;
}

void rt_dtime_format_cache_clear(void)
{
    rt_locale_handle_t *h = rt_thread_locale();
    for (auto &row : h->format_cache)
        for (char *&slot : row) slot = nullptr;
}

void rt_dtime_format_cache_init(void)
{
    rt_dtime_format_cache_clear();
    // Without this setting the cache stays empty, all slots null.
    if (!rt_use_dtenv()) return;
    rt_locale_handle_t *h = rt_thread_locale();
    char *format = nullptr;
    if (rt_dtime_format_in_force(&format) != 0) format = nullptr;
    static const int32_t k_ends[] = {0, 2, 4, 6, 8, 10, 11, 12, 13, 14, 15};
    // Folds the unit codes into the eleven rows and columns: 0 to 10 in steps of two become 0 to
    // 5, and 11 to 15 become 6 to 10.
    auto index = [](int32_t u) { return u <= 10 ? u / 2 : u - 5; };
    for (int32_t s = 0; s <= 10; s += 2) {
        for (int32_t e : k_ends) {
            // The qualifier packs length, start and end. A start of 0 counts four digits for its
            // first unit, others two: 0 to 10 has length 14 and gives 0xE0A, 6 to 15 has length 11
            // and gives 0xB6F.
            int32_t q = ((e - s + (s == 0 ? 4 : 2)) << 8) | (s << 4) | e;
            h->format_cache[index(s)][index(e)] = rt_dtime_format_for_qual(q, format);
        }
    }
    // Units 11 to 15 as a start get only the slot where start and end agree, with length 2: 13
    // gives 0x2DD in row and column 8.
    for (int32_t s = 11; s <= 15; s++)
        h->format_cache[s - 5][s - 5] = rt_dtime_format_for_qual((2 << 8) | (s << 4) | s, format);
    free(format);
}

// Lowers text in place by way of wide characters. The caller must provide 4 * strlen + 1 bytes, as
// a lower-case character can take more bytes than its upper-case form. Null or empty text is a
// success with nothing done.
int32_t rt_mbs_lower(char *text)
{
    if (text == nullptr || *text == '\0') return 0;
    GlLocale *ctx = rt_thread_locale()->context;
    if (ctx == nullptr || ctx->mbstowcs == nullptr) return -1;
    size_t len = strlen(text);
    // Keeps 4 * len + 1 within the 32-bit size passed to the library.
    if (len > (size_t)INT32_MAX / 4 - 1) return -1;
    // Names of up to 16 bytes avoid an allocation, the seventeenth element being for the
    // terminator.
    gl_wchar_t small[17];
    gl_wchar_t *wide = small;
    if (len + 1 > sizeof small / sizeof small[0]) {
        wide = static_cast<gl_wchar_t *>(malloc((len + 1) * sizeof *wide));
        if (wide == nullptr) return -1;
    }
    int32_t rc = -1;
    int n = ctx->mbstowcs(ctx, wide, text, (int32_t)len + 1);
    // A multibyte text has at most one wide character per byte. The check also keeps the
    // terminator below inside the len + 1 elements.
    if (n >= 0 && (size_t)n <= len) {
        wide[n] = 0;
        for (int i = 0; i < n; i++)
            if (gl_wcclass(ctx, wide[i], GL_CLASS_UPPER)) wide[i] = gl_wclower(ctx, wide[i]);
        int32_t size = (int32_t)(4 * len + 1);
        rc = ctx->single_byte ? _gl_is_wcstombs(ctx, text, wide, size) : gl_full_wcstombs(ctx, text, wide, size);
    }
    if (wide != small) free(wide);
    return rc;
}

// Replaces the string with a copy large enough for rt_mbs_lower. The string must come from
// gl_host_malloc, since it is released through gl_host_free. Without memory the name stays
// unchanged.
void rt_time_name_lower(char **name)
{
    if (name == nullptr || *name == nullptr) return;
    size_t len = strlen(*name);
    char *copy = static_cast<char *>(gl_host_malloc(4 * len + 1));
    if (copy == nullptr) return;
    memcpy(copy, *name, len + 1);
    gl_host_free(*name);
    *name = copy;
    rt_mbs_lower(copy);
}

// Builds the node, its pointer array and all texts in one block, so a single free releases
// everything. The names are copied and stay the caller's. An empty list or a null first name is
// refused and leaves the chain alone.
int32_t rt_time_name_list_push(rt_time_name_list_t **head, char *const *names, int32_t n)
{
    if (head == nullptr || names == nullptr || n <= 0 || names[0] == nullptr) return -1;
    size_t bytes = sizeof(rt_time_name_list_t) + (size_t)n * sizeof(char *);
    for (int32_t i = 0; i < n; i++) bytes += (names[i] != nullptr ? strlen(names[i]) : 0) + 1;
    auto *node = static_cast<rt_time_name_list_t *>(malloc(bytes));
    if (node == nullptr) return -1;
    char *text = reinterpret_cast<char *>(node->names + n);
    for (int32_t i = 0; i < n; i++) {
        // A null name becomes an empty string instead of being skipped, so later names keep their
        // index.
        const char *src = names[i] != nullptr ? names[i] : "";
        size_t len = strlen(src) + 1;
        memcpy(text, src, len);
        node->names[i] = text;
        text += len;
    }
    node->count = n;
    node->next = *head;
    *head = node;
    return 0;
}

void rt_time_name_list_free(rt_time_name_list_t *node)
{
    while (node != nullptr) {
        // The link is read before its node is freed.
        rt_time_name_list_t *next = node->next;
        free(node);
        node = next;
    }
}
