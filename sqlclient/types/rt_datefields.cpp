/*
** Reading DATE text typed by people, by field order.
**
** Two readers serve the text-to-DATE entry points. The numeric short form
** takes digits only ('3/7/2024', '03072024', '030724'); the field scanner
** accepts month names, era names and looser separators ('march 7, 2024').
** Both complete two-digit years with the century rule. Dates the scanner
** cannot build itself (another calendar, an era year) are handed, as a
** normalised text and format, to the format-driven parse.
**
** The century letter of a two-digit year is an argument all the way down
** (0 means DBCENTURY's): a caller's letter is never made process-wide, so
** another thread parsing at the same time keeps DBCENTURY's letter.
**
** The readers keep no state; the month and era name chains of the locale
** state are only read. Every pointer into the text stays inside it: the
** scanners stop at its terminator.
*/
#include "sqlclient/types/rt_datefields.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "genlib/rdatefmt.h"
#include "locale/core/gl_ctype.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbwc.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_loctime.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_dtime_deps.h"

namespace {

constexpr int32_t E_YEAR = -1204;
constexpr int32_t E_MONTH = -1205;
constexpr int32_t E_DAY = -1206;
constexpr int32_t E_SHORT = -1212;
constexpr int32_t E_LEFT = -1218;
constexpr int32_t E_ERA = -1237;

enum { F_DAY = 1, F_MONTH = 2, F_YEAR = 3 };

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

const char *skip_space(const char *p)
{
    while (is_space(*p)) p++;
    return p;
}

const rt_locale_time_part_t *time_part(void)
{
    rt_locale_handle_t *h = rt_thread_locale();
    return h != nullptr && h->state != nullptr ? &h->state->time : nullptr;
}

/* Bytes of the character at p (1 for an undecodable byte); 0 at the end. */
int32_t char_len(GlLocale *ctx, const char *p)
{
    if (*p == '\0') return 0;
    if (ctx == nullptr || ctx->single_byte) return 1;
    gl_wchar_t wc;
    int32_t n = gl_full_mbtowc(ctx, &wc, p, (int32_t)strnlen(p, 4));
    return n > 0 ? n : 1;
}

/* Whether the text at p, each character lower-cased by the locale, begins
** with name (already lower-cased). The text bytes covered, or 0. */
int32_t name_match(GlLocale *ctx, const char *p, const char *name)
{
    const char *start = p;
    while (*name != '\0') {
        if (*p == '\0') return 0;
        if (ctx == nullptr || ctx->single_byte) {
            if (ascii_lower_map[(uint8_t)*p] != (uint8_t)*name) return 0;
            p++, name++;
            continue;
        }
        gl_wchar_t wc;
        int32_t n = gl_full_mbtowc(ctx, &wc, p, (int32_t)strnlen(p, 4));
        if (n <= 0) return 0;
        if (gl_wcclass(ctx, wc, GL_CLASS_UPPER)) wc = gl_wclower(ctx, wc);
        char low[8];
        int32_t m = gl_full_wctomb(ctx, low, wc);
        if (m <= 0 || strncmp(low, name, (size_t)m) != 0) {
            /* A character the locale cannot lower-case again is compared as
            ** it stands. */
            if (strncmp(p, name, (size_t)n) != 0) return 0;
            m = n;
        }
        p += n;
        name += m;
    }
    return (int32_t)(p - start);
}

/* The first name of the chain (blocks in order, names in order) that the
** text at p begins with: its index in its block + 1 and the bytes covered,
** or 0. A single-character name "-" is passed over when skip_dash. */
int32_t chain_match(GlLocale *ctx, const rt_time_name_list_t *chain, const char *p, int32_t *covered,
                    bool skip_dash)
{
    for (const rt_time_name_list_t *node = chain; node != nullptr; node = node->next) {
        for (int32_t i = 0; i < node->count; i++) {
            const char *name = node->names[i];
            if (name == nullptr || *name == '\0') continue;
            if (skip_dash && strcmp(name, "-") == 0) continue;
            int32_t n = name_match(ctx, p, name);
            if (n > 0) {
                *covered = n;
                return i + 1;
            }
        }
    }
    return 0;
}

/* The separator-marker rule once a field is found at field index `field`
** after `skipped` characters: 0 to accept, -1 to refuse. */
int32_t marker_rule(int32_t *marker, bool skipped, int32_t era_flag, int32_t field, int32_t mode)
{
    if (field == 1) {
        *marker = skipped || era_flag ? 1 : 0;
    } else if (field == 2 && mode == DATE_MODE_DBDATE && *marker == 1 && !skipped && !era_flag) {
        *marker = -1;
        return -1;
    }
    return 0;
}

/* The century letter a per-call form uses: the caller's when it is one of
** the four, else DBCENTURY's. */
int32_t effective_letter(int32_t letter) { return rt_century_letter_override(letter, rt_dbcentury_letter()); }

/* year (at most two digits) completed by the century rule; max_century is
** the largest usable century. 0 or an error. */
int32_t complete_year(int32_t month, int32_t day, int32_t *year, int32_t max_century, int32_t letter)
{
    int32_t c = rt_century_of_letter(month, day, *year % 100, letter);
    if (c < 0) return c;
    if (c > max_century) return E_SHORT;
    *year = c * 100 + *year % 100;
    return 0;
}

int32_t finish_mdy(int32_t month, int32_t day, int32_t year, int32_t *out)
{
    date_mdy_t mdy = {(int16_t)month, (int16_t)day, (int16_t)year};
    return date_from_mdy(&mdy, out);
}

int32_t parse_numeric(int32_t *out, const int32_t order[3], const char *text, int32_t mode, int32_t letter)
{
    if (out == nullptr || order == nullptr || text == nullptr) return E_SHORT;
    const char *p = skip_space(text);
    int32_t value[4] = {0, 0, 0, 0}; /* by field code */
    int32_t fields = 0, digits = 0, separators = 0, year_digits = 0, year_pos = -1;
    for (int32_t i = 0; i < 3; i++) {
        if (!is_digit(*p)) {
            if (i == 0 || *p == '\0') break;
            p = skip_space(p);
            if (*p == '\0') break; /* trailing blanks, not a separator */
            if (!is_digit(*p)) p++;
            separators++;
            p = skip_space(p);
            if (!is_digit(*p)) break;
        }
        int32_t code = order[i];
        int32_t max;
        if (code == F_DAY || code == F_MONTH) max = 2;
        else if (code == F_YEAR) max = 4;
        else return E_SHORT;
        int32_t n = 0, v = 0;
        while (n < max && is_digit(*p)) v = v * 10 + (*p++ - '0'), n++;
        value[code] = v;
        if (code == F_YEAR) year_digits = n, year_pos = i;
        fields++;
        digits += n;
    }
    p = skip_space(p);
    if (*p != '\0') return E_SHORT;
    if (mode == DATE_MODE_DBDATE && separators != 0 && separators != 2) return E_SHORT;

    int32_t month = value[F_MONTH], day = value[F_DAY], year = value[F_YEAR];
    if (fields == 3 && (separators == 2 || digits == 6 || digits == 8)) {
        /* as read */
    } else if (fields == 2 && year_digits == 4 && digits == 6) {
        const int32_t last = order[2];
        if (last == F_MONTH && year_pos == 0) { /* Y D M */
            month = day;
            day = year % 100;
        } else if (last == F_MONTH && year_pos == 1) { /* D Y M */
            month = year % 100;
        } else if (last == F_DAY && year_pos == 0) { /* Y M D */
            day = month;
            month = year % 100;
        } else if (last == F_DAY && year_pos == 1) { /* M Y D */
            day = year % 100;
        } else {
            return E_SHORT;
        }
        year /= 100;
        year_digits = 2;
    } else {
        return E_SHORT;
    }
    if (year_digits <= 2) {
        int32_t rc = complete_year(month, day, &year, 99, letter);
        if (rc != 0) return rc;
    }
    return finish_mdy(month, day, year, out);
}

/* One field as the field scanner read it. */
struct Field {
    const char *start = nullptr;
    int32_t count = 0;
    int32_t value = 0;
};

/* A field the text lacks (at index i) taken from a four-digit year that ran
** into it: read just before it, the year's last two digits are the field;
** read two fields before it, when the field between may give its value
** (between_ok), the field between moves into it and the year's last two
** digits into the field between. The year keeps two digits. False when
** neither applies. */
bool take_from_year(Field &missing, Field &between, bool between_ok, Field &year, int32_t *year_digits,
                    int32_t year_pos, int32_t i)
{
    if (*year_digits != 4) return false;
    if (year_pos == i - 1) {
        missing.value = year.value % 100;
    } else if (year_pos == i - 2 && between_ok) {
        missing.value = between.value;
        between.value = year.value % 100;
    } else {
        return false;
    }
    year.value /= 100;
    *year_digits = 2;
    missing.count = 2;
    return true;
}

int32_t parse_fields(int32_t *out, const int32_t order[3], int32_t year_mode, int32_t era_kind, const char *text,
                     date_mdy_t *mdy, int32_t components_only, int32_t mode, int32_t letter)
{
    if (mdy != nullptr) *mdy = date_mdy_t{0, 0, 0};
    if (out == nullptr || order == nullptr || text == nullptr) return E_SHORT;
    const char *p = skip_space(text);
    if (*p == '\0') {
        if (rt_getenv("DHL_RDEFMTDATE", -1) == nullptr) *out = DATE_NULL;
        return 0;
    }
    const rt_locale_time_part_t *tp = time_part();
    const bool eras_defined = tp != nullptr && (tp->eras_a != nullptr || tp->eras_b != nullptr);
    const bool gregorian = tp != nullptr && tp->gregorian;

    Field day, month, year;
    bool month_by_name = false;
    int32_t year_digits = 0, year_pos = -1, month_pos = -1;
    int32_t day_pos = -1;
    bool negative = false;
    bool era_taken = false;
    const char *era_start = nullptr;
    int32_t era_len = 0;
    int32_t marker = 0;
    const char *prev_end = p;
    int32_t prev_code = 0;

    for (int32_t i = 0; i < 3; i++) {
        const int32_t code = order[i];
        if (code == F_DAY) {
            int32_t rc = date_scan_digits(p, 2, &day.start, &day.count, &day.value, &marker, 0, i, mode);
            if (rc != 0) {
                if (marker == -1) return E_LEFT;
                if (!take_from_year(day, month, month_pos == i - 1 && month.count == 2 && !month_by_name, year,
                                    &year_digits, year_pos, i))
                    return E_DAY;
            } else {
                if (day.count == 1 && i != 0 && day.start == prev_end && !(prev_code == F_MONTH && month_by_name))
                    return E_DAY;
                p = day.start + day.count;
            }
            day_pos = i;
        } else if (code == F_MONTH) {
            const char *directive = nullptr;
            int32_t by_name = 0;
            int32_t rc = date_scan_month(p, &month.start, &month.count, &directive, &month.value, &by_name, &marker,
                                         i, mode);
            if (rc != 0) {
                if (marker == -1) return E_LEFT;
                if (!take_from_year(month, day, day_pos == i - 1 && day.count == 2, year, &year_digits, year_pos, i))
                    return E_MONTH;
            } else {
                month_by_name = by_name != 0;
                if (month.count == 1 && !month_by_name && i != 0 && month.start == prev_end) return E_MONTH;
                p = month.start + month.count;
            }
            month_pos = i;
        } else if (code == F_YEAR) {
            if (era_kind == 2 && (i == 0 ? p[0] == '-' : (p[0] != '\0' && p[1] == '-'))) negative = true;
            int32_t era_flag = 0;
            const char *from = p;
            /* Components-only reading scans the era name too: the text it
            ** reads back was written with one, and its year is the era's. */
            if (era_kind >= 1 && era_kind <= 3 && eras_defined) {
                int32_t skipped = 0;
                if (date_scan_era(p, &era_start, &era_len, era_kind, negative ? 1 : 0, &skipped) == 0) {
                    from = era_start + era_len;
                    era_flag = skipped;
                    era_taken = true;
                } else if (era_kind == 2) {
                    era_start = p;
                    era_len = 0;
                    era_taken = true;
                } else {
                    return E_ERA;
                }
            }
            const int32_t max = era_kind == 2 && year_mode == 3 ? 3 : 4;
            if (date_scan_digits(from, max, &year.start, &year.count, &year.value, &marker, era_flag, i, mode) != 0)
                return marker == -1 ? E_LEFT : E_YEAR;
            if ((year.count == 1 || (year.count == 3 && era_kind != 2)) && i != 0 && year.start == prev_end &&
                !(prev_code == F_MONTH && month_by_name))
                return E_YEAR;
            year_digits = year.count;
            year_pos = i;
            p = year.start + year.count;
        }
        prev_end = p;
        prev_code = code;
    }

    for (const char *q = p; *q != '\0'; q++) {
        if (is_digit(*q)) return E_LEFT;
        if (mode == DATE_MODE_DBDATE && !is_space(*q)) return E_LEFT;
    }

    if (components_only) {
        if (mdy != nullptr) {
            mdy->month = (int16_t)month.value;
            mdy->day = (int16_t)day.value;
            mdy->year = (int16_t)(negative ? -year.value : year.value);
        }
        return 0;
    }

    int32_t yv = year.value;
    bool three_digit = false;
    if ((!era_taken || (era_kind == 2 && year_digits <= 2)) && gregorian) {
        if (year_digits <= 2) {
            int32_t rc = complete_year(month.value, day.value, &yv, era_kind == 2 ? 9 : 99, letter);
            if (rc != 0) return rc;
        }
        if (era_kind != 2) return finish_mdy(month.value, day.value, yv, out);
        three_digit = year_digits <= 2;
    }

    /* The format-driven parse takes it from here: the month and day as
    ** read, the era name and year digits as typed. */
    char buf[DATE_TEXT_MAX];
    char format[64];
    int32_t len;
    if (gregorian || !month_by_name) {
        len = snprintf(buf, sizeof buf, "%d %d ", month.value, day.value);
        snprintf(format, sizeof format, "%%m %%d ");
    } else {
        if (month.count > (int32_t)sizeof buf - 32) return E_MONTH;
        memcpy(buf, month.start, (size_t)month.count);
        len = month.count + snprintf(buf + month.count, sizeof buf - (size_t)month.count, " %d ", day.value);
        snprintf(format, sizeof format, "%%b %%d ");
    }
    int32_t fl = (int32_t)strlen(format);
    if (era_taken) {
        if (era_len > (int32_t)sizeof buf - len - 8) return E_ERA;
        memcpy(buf + len, era_start, (size_t)era_len);
        len += era_len;
        int32_t n = three_digit ? 3 : year_digits;
        snprintf(buf + len, sizeof buf - (size_t)len, "%0*d", n, three_digit ? yv : year.value);
        if (n > 0) snprintf(format + fl, sizeof format - (size_t)fl, "%%EC%%0%d.%dEy", n, n);
    } else {
        snprintf(buf + len, sizeof buf - (size_t)len, "%0*d", year_digits, year.value);
        snprintf(format + fl, sizeof format - (size_t)fl, "%s", year_digits == 4 ? "%iY" : "%iy");
    }
    return date_parse_with_format_century(out, format, buf, letter);
}

int32_t parse_fields_or_today(int32_t *out, const int32_t order[3], int32_t year_mode, int32_t era_kind,
                              const char *text, int32_t mode, int32_t letter)
{
    date_mdy_t mdy;
    int32_t rc = parse_fields(out, order, year_mode, era_kind, text, &mdy, 0, mode, letter);
    if (rc != 0 && mode == DATE_MODE_MASK && out != nullptr) date_today(out);
    return rc;
}

} // namespace

int32_t date_scan_digits(const char *pos, int32_t max_digits, const char **start, int32_t *count, int32_t *value,
                         int32_t *marker, int32_t era_flag, int32_t field, int32_t mode)
{
    const char *p = pos;
    while (*p != '\0') {
        if (is_digit(*p)) {
            *start = p;
            int32_t n = 0, v = 0;
            while (n < max_digits && is_digit(*p)) v = v * 10 + (*p++ - '0'), n++;
            *count = n;
            *value = v;
            return marker_rule(marker, *start != pos, era_flag, field, mode);
        }
        if (mode == DATE_MODE_DBDATE) {
            if (p == pos) {
                if (field == 2 && *marker == 0 && !era_flag) return -1;
            } else if (!is_space(*p)) {
                return -1;
            }
        }
        p++;
    }
    return -1;
}

int32_t date_scan_month(const char *pos, const char **start, int32_t *count, const char **directive, int32_t *value,
                        int32_t *by_name, int32_t *marker, int32_t field, int32_t mode)
{
    const rt_locale_time_part_t *tp = time_part();
    if (tp == nullptr || tp->months_full == nullptr || tp->months_short == nullptr) return -1;
    GlLocale *ctx = rt_thread_locale()->context;
    const char *p = pos;
    while (*p != '\0') {
        if (is_digit(*p)) {
            *start = p;
            int32_t v = *p++ - '0', n = 1;
            if (is_digit(*p)) v = v * 10 + (*p - '0'), n++;
            *count = n;
            *value = v;
            *by_name = 0;
            *directive = "%m";
            return marker_rule(marker, *start != pos, 0, field, mode);
        }
        int32_t covered = 0;
        int32_t m = chain_match(ctx, tp->months_full, p, &covered, false);
        *directive = "%B";
        if (m == 0) {
            m = chain_match(ctx, tp->months_short, p, &covered, false);
            *directive = "%b";
        }
        if (m != 0) {
            *start = p;
            *count = covered;
            *value = m;
            *by_name = 1;
            return marker_rule(marker, *start != pos, 0, field, mode);
        }
        if (mode == DATE_MODE_DBDATE && p != pos && !is_space(*p)) return -1;
        p += char_len(ctx, p);
    }
    return -1;
}

int32_t date_scan_era(const char *pos, const char **start, int32_t *length, int32_t era_kind, int32_t negative,
                      int32_t *skipped)
{
    const rt_locale_time_part_t *tp = time_part();
    if (tp == nullptr || tp->eras_a == nullptr || tp->eras_b == nullptr) return -1;
    GlLocale *ctx = rt_thread_locale()->context;
    const bool skip_dash = era_kind == 2 && !negative;
    for (const char *p = pos; *p != '\0'; p += char_len(ctx, p)) {
        int32_t covered = 0;
        if (chain_match(ctx, tp->eras_b, p, &covered, skip_dash) != 0 ||
            chain_match(ctx, tp->eras_a, p, &covered, skip_dash) != 0) {
            *start = p;
            *length = covered;
            *skipped = p != pos ? 1 : 0;
            return 0;
        }
    }
    return -1;
}

int32_t date_parse_numeric(int32_t *out, const int32_t order[3], const char *text, int32_t mode)
{
    return parse_numeric(out, order, text, mode, 0);
}

int32_t date_parse_numeric_century(int32_t *out, const int32_t order[3], const char *text, int32_t mode,
                                   int32_t letter)
{
    return parse_numeric(out, order, text, mode, effective_letter(letter));
}

int32_t date_parse_fields(int32_t *out, const int32_t order[3], int32_t year_mode, int32_t era_kind, const char *text,
                          date_mdy_t *mdy, int32_t components_only, int32_t mode)
{
    return parse_fields(out, order, year_mode, era_kind, text, mdy, components_only, mode, 0);
}

int32_t date_parse_fields_century(int32_t *out, const int32_t order[3], int32_t year_mode, int32_t era_kind,
                                  const char *text, date_mdy_t *mdy, int32_t components_only, int32_t mode,
                                  int32_t letter)
{
    return parse_fields(out, order, year_mode, era_kind, text, mdy, components_only, mode, effective_letter(letter));
}

int32_t date_parse_fields_or_today(int32_t *out, const int32_t order[3], int32_t year_mode, int32_t era_kind,
                                   const char *text, int32_t mode)
{
    return parse_fields_or_today(out, order, year_mode, era_kind, text, mode, 0);
}

int32_t date_parse_fields_or_today_century(int32_t *out, const int32_t order[3], int32_t year_mode,
                                           int32_t era_kind, const char *text, int32_t mode, int32_t letter)
{
    return parse_fields_or_today(out, order, year_mode, era_kind, text, mode, effective_letter(letter));
}

int32_t date_to_calendar_mdy(int32_t day, date_mdy_t *out)
{
    if (out == nullptr) return E_LEFT;
    *out = date_mdy_t{0, 0, 0};
    if (rt_locale_ready() != 0) {
        int32_t e = rt_get_locale_error();
        return e != 0 ? e : -23108;
    }
    char *format = nullptr;
    int32_t order[3] = {0, 0, 0};
    int32_t kind = 0;
    int32_t rc = date_format_in_force(&format, order, &kind);
    if (rc != 0) return rc;
    char text[DATE_TEXT_MAX];
    if (order[0] == 0 && order[1] == 0 && order[2] == 0) {
        /* No field order (GL_DATE or the locale's own format): the
        ** components of the locale's calendar, years counted from the
        ** calendar's epoch. */
        static const int32_t k_mdy[3] = {F_MONTH, F_DAY, F_YEAR};
        rc = date_format_with_format(day, "%m %d %Y", text, (int32_t)sizeof text);
        if (rc != 0) return rc;
        int32_t unused = DATE_NULL;
        return parse_fields(&unused, k_mdy, 0, 0, text, out, 1, DATE_MODE_DBDATE, 0);
    }
    rc = date_to_text_cap(day, text, (int32_t)sizeof text);
    if (rc != 0) return rc;
    int32_t unused = DATE_NULL;
    return parse_fields(&unused, order, 0, kind, text, out, 1, DATE_MODE_DBDATE, 0);
}
