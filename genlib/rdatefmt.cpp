/*
** DATE text through date formats. A day is formatted and read through the
** locale library's time formatter and parser, either with the date format
** in force for the thread (DBDATE, GL_DATE or the built-in default, set up
** with the thread's locale) or with a caller's date mask, translated here
** into the library's directive language. Text read under a known field
** order goes to the field readers (sqlclient/types/rt_datefields.h), which
** come back here for the format-driven parse. Also here: the per-call
** century letter, the day and month names of the message catalog, and the
** letter-token formats ('YYYY-MM-DD HH24:MI:SS').
**
** The century letter of a parse travels as an argument, never through
** process-wide state, so a per-call letter is seen by its own call only.
*/
#include "genlib/rdatefmt.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <mutex>
#include <vector>

#include "locale/core/gl_ctype.h"
#include "locale/core/gl_ext.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_query.h"
#include "locale/core/gl_read.h"
#include "locale/format/gl_ftime.h"
#include "locale/format/gl_ptime.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_msgcat.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_clock.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_datefields.h"
#include "sqlclient/types/rt_dtime_deps.h"
#include "sqlclient/types/rt_match.h"
#include "sqlclient/types/rt_nls.h"

namespace {

constexpr int32_t E_NOMEM = -1211;
constexpr int32_t E_BADARG = -1218;
constexpr int32_t E_LOCALE = -23108;

constexpr int32_t LANGINFO_ERAS = 66;

/* Field codes of a field order. */
constexpr int32_t F_DAY = 1, F_MONTH = 2, F_YEAR = 3;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool valid_letter(int32_t c) { return c == 'C' || c == 'F' || c == 'P' || c == 'R'; }

GlLocale *context() { return rt_thread_locale()->context; }

/* 0 when the thread's locale is ready, else the code the SQL-error entries
** return for it. */
int32_t locale_ready_code()
{
    if (rt_locale_ready() == 0) return 0;
    int32_t e = rt_get_locale_error();
    return e != 0 ? e : E_LOCALE;
}

} // namespace

int32_t date_gl_error_to_sql(int32_t gl)
{
    switch (gl) {
    case 15: case 22: return -1276;
    case 14: return -1273;
    case 3: return E_NOMEM;
    case 12: return E_LOCALE;
    case 9: return E_BADARG;
    case 23: case 43: return -1237;
    case 24: case 25: case 26: case 28: case 29: case 32: return -1263;
    case 27: case 37: return DATE_E_DAY;
    case 30: case 40: return DATE_E_MONTH;
    case 31: case 41: return DATE_E_YEAR;
    case 42: return -1236;
    default: return E_BADARG;
    }
}

namespace {

/* Bytes of the character at p (at least 1 for a non-terminator), so that
** a multibyte character is copied or skipped whole. */
int32_t char_bytes(GlLocale *ctx, const char *p)
{
    if ((unsigned char)*p < 0x80 || ctx == nullptr) return 1;
    int32_t n = 0;
    while (n < 4 && p[n] != '\0') n++;
    int32_t len = gl_full_mblen(ctx, p, n);
    return len > 0 ? len : 1;
}

/* The date format in force of the current state; *known says whether the
** field order and era kind were written. */
int32_t format_in_force(char **format, int32_t order[3], int32_t *era_kind, bool *known)
{
    const rt_locale_time_part_t &t = rt_thread_locale_state()->time;
    if (!t.format_set || t.date_format == nullptr) return DATE_E_DBDATE;
    *format = t.date_format;
    *known = t.order_known != 0;
    if (*known) {
        if (order != nullptr) memcpy(order, t.order, sizeof t.order);
        if (era_kind != nullptr) *era_kind = t.era_kind;
    }
    return 0;
}

/* The month, day and year of a parsed record to a day number in *out:
** date_from_mdy's result. Values outside a field's range are refused
** before they are narrowed to the record's 16-bit fields. */
int32_t day_of_record(const GlTime &t, int32_t *out)
{
    int64_t year = (int64_t)t.year + 1900;
    if (year < 1 || year > 9999) return DATE_E_YEAR;
    if (t.mon < 0 || t.mon > 11) return DATE_E_MONTH;
    if (t.mday < 1 || t.mday > 31) return DATE_E_DAY;
    date_mdy_t mdy = {(int16_t)(t.mon + 1), (int16_t)t.mday, (int16_t)year};
    return date_from_mdy(&mdy, out);
}

/* ---- date masks ---- */

/* One token of the mask language. */
struct MaskToken {
    const char *text; /* lower case */
    int32_t field;    /* 0 none, F_DAY, F_MONTH, F_YEAR */
    int32_t era;      /* 1: an era token */
    const char *format; /* null: by the era style (year tokens) */
};

/* In matching order; the era suffixes are handled apart. */
const MaskToken k_mask_tokens[] = {
    {"ddd", 0, 0, "%a"},
    {"dd", F_DAY, 0, "%d"},
    {"ww", 0, 0, "%a"},
    {"mmm", F_MONTH, 0, "%b"},
    {"mm", F_MONTH, 0, "%m"},
    {"eyyyy", F_YEAR, 1, "%EC%04.4Ey"},
    {"eyy", F_YEAR, 1, "%EC%02.2Ey"},
    {"gyyyy", F_YEAR, 1, "%Eg%04.4Ey"},
    {"nyyyy", F_YEAR, 1, "%Eg%04.4Ey"},
    {"gyy", F_YEAR, 1, "%Eg%02.2Ey"},
    {"nyy", F_YEAR, 1, "%Eg%02.2Ey"},
    {"nnnnyyyy", F_YEAR, 1, "%EC%04.4Ey"},
    {"nnnnyy", F_YEAR, 1, "%EC%02.2Ey"},
    {"yyyy", F_YEAR, 0, nullptr},
    {"yyy", F_YEAR, 0, nullptr},
    {"yy", F_YEAR, 0, nullptr},
};

/* Room a token takes in the format (the first pass's count). */
int32_t token_room(const MaskToken &t) { return t.field == F_YEAR ? 10 : 2; }

/* The format of a year token without an era prefix under an era style. */
const char *year_format(size_t letters, int32_t style)
{
    switch (letters) {
    case 4: return style == 1 ? "%EC%04.4Ey" : style == 2 ? "%Eg%04.4Ey" : "%iY";
    case 3: return style == 1 ? "%EC%04.4Ey" : style == 2 ? "%Eg%03.3Ey" : "%iY";
    default: return style == 1 ? "%EC%02.2Ey" : style == 2 ? "%Eg%02.2Ey" : "%iy";
    }
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

/* Whether p begins with token, ASCII letters compared without case. */
bool starts_nocase(const char *p, const char *token)
{
    for (; *token != '\0'; p++, token++)
        if (ascii_lower(*p) != ascii_lower(*token)) return false;
    return true;
}

const MaskToken *mask_token_at(const char *p)
{
    for (const MaskToken &t : k_mask_tokens)
        if (starts_nocase(p, t.text)) return &t;
    return nullptr;
}

/* The era suffix of a mask ('c1', 'j1', 'j2' as its last two characters):
** era kind and style, or kind 0 for none. */
void mask_suffix(const char *mask, size_t len, int32_t *kind, int32_t *style)
{
    *kind = 0;
    *style = 0;
    if (len < 2) return;
    const char *s = mask + len - 2;
    if (starts_nocase(s, "c1")) *kind = 2, *style = 2;
    else if (starts_nocase(s, "j1")) *kind = 1, *style = 2;
    else if (starts_nocase(s, "j2")) *kind = 1, *style = 1;
}

/* ---- the day and month names ---- */

/* The lists and their load count. Loads are serialised; a name once
** loaded stays allocated for the life of the process, so a reader may keep
** a pointer it took. */
std::mutex g_names_mutex;
char *g_day_names[7];
char *g_month_names[12];
char *g_month_abbrevs[12];
int32_t g_names_loads;
/* Every message text loaded, so that earlier texts stay reachable. */
std::vector<char *> g_names_kept;

const char *name_of(char *const *list, int32_t n, int32_t index)
{
    if (index < 0 || index >= n) return nullptr;
    std::lock_guard<std::mutex> lock(g_names_mutex);
    return list[index];
}

/* ---- letter-token formats ---- */

struct TokenRow {
    const char *token;
    const char *replacement;
};

const TokenRow k_letter_tokens[] = {
    {"YYYY", "%iY"}, {"YY", "%iy"},   {"RR", "%iy"},   {"MM", "%m"},    {"MONTH", "%B"}, {"MON", "%b"},
    {"DAY", "%A"},   {"DD", "%e"},    {"DY", "%a"},    {"D", "%w"},     {"AM", "%p"},    {"PM", "%p"},
    {"HH12", "%I"},  {"HH24", "%H"},  {"HH", "%I"},    {"MI", "%M"},    {"SS", "%S"},
};

/* Tokens refused as unsupported, with the length compared. */
const TokenRow k_unsupported[] = {
    {"CC", nullptr},   {"SCC", nullptr},  {"SYYYY", nullptr}, {"Y", nullptr},    {"YYY", nullptr},
    {"IYYY", nullptr}, {"IYY", nullptr},  {"IY", nullptr},    {"I", nullptr},    {"Y,YYY", nullptr},
    {"SYEAR", nullptr}, {"YEAR", nullptr}, {"BC", nullptr},   {"AD", nullptr},   {"B.C", nullptr},
    {"A.D", nullptr},  {"Q", nullptr},    {"RM", nullptr},    {"WW", nullptr},   {"IW", nullptr},
    {"W", nullptr},    {"DDD", nullptr},  {"J", nullptr},     {"A.M.", nullptr}, {"P.M.", nullptr},
    {"SSSSS", nullptr}, {"TH", nullptr},  {"SP", nullptr},    {"SPTH", nullptr}, {"THSP", nullptr},
};

constexpr int32_t TRANSLATE_WORK = 1016;

/* Appends n bytes to the working buffer: false when they do not fit with
** a terminator. */
bool work_append(char *work, int32_t *len, const char *p, int32_t n)
{
    if (*len + n + 1 > TRANSLATE_WORK) return false;
    memcpy(work + *len, p, (size_t)n);
    *len += n;
    return true;
}

} // namespace

extern "C" {

int32_t date_format_in_force(char **format, int32_t order[3], int32_t *era_kind)
{
    if (format == nullptr) return E_BADARG;
    bool known = false;
    return format_in_force(format, order, era_kind, &known);
}

int32_t rt_century_letter_override(int32_t letter, int32_t default_letter)
{
    if (valid_letter(letter)) return letter;
    /* The default is DBCENTURY's letter, which is always one of the four;
    ** anything else falls back to its own default rule. */
    return valid_letter(default_letter) ? default_letter : 'R';
}

int32_t date_format_with_format(int32_t day, const char *format, char *buf, int32_t capacity)
{
    int32_t rc = locale_ready_code();
    if (rc != 0) return rc;
    /* The formatter gives nothing for a null format without a number of
    ** its own; the parser's number for it is 15. */
    if (format == nullptr) return date_gl_error_to_sql(15);
    date_mdy_t mdy;
    rc = date_to_mdy(day, &mdy);
    if (rc != 0) return rc;
    GlTime t;
    memset(&t, 0, sizeof t);
    t.mon = mdy.month - 1;
    t.mday = mdy.day;
    t.year = mdy.year - 1900;
    t.wday = date_weekday(day);
    GlLocale *ctx = context();
    int32_t *cell = _gl_ext_errno(ctx);
    *cell = 0;
    if (gl_mbsftime(ctx, buf, capacity, format, &t) > 0) return 0;
    return date_gl_error_to_sql(*cell);
}

int32_t date_parse_with_format_century(int32_t *out, const char *format, const char *text, int32_t letter)
{
    int32_t rc = locale_ready_code();
    if (rc != 0) return rc;
    if (out == nullptr || text == nullptr) return E_BADARG;
    while (is_space(*text)) text++;
    if (*text == '\0') {
        *out = DATE_NULL;
        return 0;
    }
    rt_dbcentury();
    letter = rt_century_letter_override(letter, rt_dbcentury_letter());
    GlTime t;
    memset(&t, 0, sizeof t);
    t.mday = 1;
    GlLocale *ctx = context();
    int32_t *cell = _gl_ext_errno(ctx);
    *cell = 0;
    if (gl_mbsptime(ctx, text, format, &t, letter) == nullptr) return date_gl_error_to_sql(*cell);
    *out = DATE_NULL;
    return day_of_record(t, out);
}

int32_t date_parse_with_format(int32_t *out, const char *format, const char *text)
{
    return date_parse_with_format_century(out, format, text, 0);
}

int32_t date_mask_to_format(const char *mask, char **format, int32_t *era_kind, int32_t order[3], int32_t mode)
{
    if (mask == nullptr || format == nullptr || era_kind == nullptr || order == nullptr) return DATE_E_DBDATE;
    GlLocale *ctx = context();
    size_t len = strlen(mask);
    int32_t suffix_kind = 0, style = 0;
    mask_suffix(mask, len, &suffix_kind, &style);
    size_t end = suffix_kind != 0 ? len - 2 : len;

    /* First pass: field order, era kind and the room the format needs. */
    int32_t ord[3] = {0, 0, 0}, filled = 0, kind = 0;
    size_t room = 0;
    for (size_t i = 0; i < end;) {
        const MaskToken *t = mask_token_at(mask + i);
        if (t == nullptr) {
            int32_t n = char_bytes(ctx, mask + i);
            room += (size_t)n;
            i += (size_t)n;
            continue;
        }
        if (t->field != 0 && filled < 3) ord[filled++] = t->field;
        if (t->era) {
            const rt_locale_time_part_t &tp = rt_thread_locale_state()->time;
            kind = tp.order_known ? tp.era_kind : 1;
        }
        room += (size_t)token_room(*t);
        i += strlen(t->text);
    }
    if (suffix_kind != 0) kind = suffix_kind;
    if (mode == 1 && filled < 3) return DATE_E_DBDATE;

    char *f = static_cast<char *>(malloc(room + 1));
    if (f == nullptr) return E_NOMEM;
    /* Second pass: the format itself. */
    size_t w = 0;
    for (size_t i = 0; i < end;) {
        const MaskToken *t = mask_token_at(mask + i);
        const char *piece;
        size_t n;
        if (t == nullptr) {
            piece = mask + i;
            n = (size_t)char_bytes(ctx, mask + i);
            i += n;
        } else {
            piece = t->format != nullptr ? t->format : year_format(strlen(t->text), style);
            n = strlen(piece);
            i += strlen(t->text);
        }
        if (w + n > room) { /* cannot happen: the first pass counted it */
            free(f);
            return DATE_E_DBDATE;
        }
        memcpy(f + w, piece, n);
        w += n;
    }
    f[w] = '\0';
    *format = f;
    *era_kind = kind;
    memcpy(order, ord, sizeof ord);
    return 0;
}

int32_t date_to_text_cap(int32_t day, char *buf, int32_t capacity)
{
    if (buf == nullptr || capacity <= 0) return E_BADARG;
    buf[0] = '\0';
    if (capacity > DATE_TEXT_MAX) capacity = DATE_TEXT_MAX;
    int32_t rc = locale_ready_code();
    if (rc != 0) return rc;
    char *format = nullptr;
    bool known = false;
    rc = format_in_force(&format, nullptr, nullptr, &known);
    if (rc != 0) return rc;
    return date_format_with_format(day, format, buf, capacity);
}

int32_t date_to_text(int32_t day, char *buf) { return date_to_text_cap(day, buf, DATE_TEXT_MAX); }

int32_t date_to_text_mask(int32_t day, const char *mask, char *buf)
{
    if (mask == nullptr) return DATE_E_DBDATE;
    if (gl_str_all_space(mask)) return 0;
    if (buf == nullptr) return E_BADARG;
    int32_t rc = locale_ready_code();
    if (rc != 0) return rc;
    char *format = nullptr;
    int32_t kind = 0, order[3];
    rc = date_mask_to_format(mask, &format, &kind, order, 0);
    if (rc != 0) return rc;
    rc = date_format_with_format(day, format, buf, DATE_TEXT_MAX);
    free(format);
    return rc;
}

int32_t date_from_text_century(const char *text, int32_t *out, int32_t letter)
{
    if (out == nullptr) return E_BADARG;
    *out = DATE_NULL;
    if (text == nullptr) return E_BADARG;
    int32_t rc = locale_ready_code();
    if (rc != 0) return rc;
    char *format = nullptr;
    int32_t order[3] = {0, 0, 0}, kind = 0;
    bool known = false;
    rc = format_in_force(&format, order, &kind, &known);
    if (rc != 0) return rc;
    rt_dbcentury();
    letter = rt_century_letter_override(letter, rt_dbcentury_letter());
    if (!known) {
        rc = date_parse_with_format_century(out, format, text, letter);
    } else {
        rc = -1;
        if (kind == 0 && rt_thread_locale_state()->time.gregorian)
            rc = date_parse_numeric_century(out, order, text, DATE_MODE_DBDATE, letter);
        if (rc != 0) rc = date_parse_fields_or_today_century(out, order, 0, kind, text, DATE_MODE_DBDATE, letter);
    }
    if (rc != 0) *out = DATE_NULL;
    return rc;
}

int32_t date_from_text(const char *text, int32_t *out) { return date_from_text_century(text, out, 0); }

int32_t date_from_text_mask_century(int32_t *out, const char *mask, const char *text, int32_t letter)
{
    if (out == nullptr || text == nullptr) return E_BADARG;
    int32_t rc = locale_ready_code();
    if (rc != 0) return rc;
    char *format = nullptr;
    int32_t kind = 0, order[3] = {0, 0, 0};
    rc = date_mask_to_format(mask, &format, &kind, order, 1);
    if (rc != 0) return rc;
    free(format);

    /* An empty first or second field is reported as its own field's error
    ** before any reader looks at the text. */
    static const int32_t k_field_error[4] = {DATE_E_DBDATE, DATE_E_DAY, DATE_E_MONTH, DATE_E_YEAR};
    int32_t field = 0, chars = 0;
    for (const char *p = text; *p != '\0' && field < 2; p++) {
        if (*p == '-' || *p == '/') {
            if (chars == 0) return k_field_error[order[field]];
            field++;
            chars = 0;
        } else if (!is_space(*p)) {
            chars++;
        }
    }

    rt_dbcentury();
    letter = rt_century_letter_override(letter, rt_dbcentury_letter());
    const rt_locale_time_part_t &tp = rt_thread_locale_state()->time;
    if (kind == 0 && tp.gregorian && date_parse_numeric_century(out, order, text, DATE_MODE_MASK, letter) == 0)
        return 0;
    if (kind == 2 && gl_nl_langinfo(context(), LANGINFO_ERAS) != nullptr &&
        date_parse_fields_or_today_century(out, order, 3, kind, text, DATE_MODE_MASK, letter) == 0)
        return 0;
    return date_parse_fields_or_today_century(out, order, 0, kind, text, DATE_MODE_MASK, letter);
}

int32_t date_from_text_mask(int32_t *out, const char *mask, const char *text)
{
    return date_from_text_mask_century(out, mask, text, 0);
}

int32_t date_names_load_one(int32_t msgno, char **list, int32_t n)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return RT_ENOSTATE;
    rt_set_conv_error_state(0, block);
    if (list == nullptr || n <= 0) return 0;
    char small[120];
    int32_t length = 0;
    int32_t rc = msg_get_for_state(msgno, small, sizeof small, &length, block);
    char *text = nullptr;
    if (rc == 0) {
        text = strdup(small);
        if (text == nullptr) rc = E_NOMEM;
    } else if (rc == MSG_E_CUT && length > 0) {
        text = static_cast<char *>(malloc((size_t)length + 1));
        if (text == nullptr) rc = E_NOMEM;
        else if ((rc = msg_get_current(msgno, text, length + 1, &length)) != 0) {
            free(text);
            text = nullptr;
        }
    }
    if (rc != 0) {
        rt_set_conv_error_state(rc, block);
        return rc;
    }
    /* The text stays allocated for good: readers may hold its names. A
    ** name the message lacks is the empty text at its end. */
    char *empty = text + strlen(text);
    std::lock_guard<std::mutex> lock(g_names_mutex);
    try {
        g_names_kept.push_back(text);
    } catch (const std::bad_alloc &) {
        free(text);
        rt_set_conv_error_state(E_NOMEM, block);
        return E_NOMEM;
    }
    char *p = text;
    for (int32_t i = 0; i < n; i++) {
        list[i] = p;
        char *bar = p == empty ? nullptr : strchr(p, '|');
        if (bar == nullptr) {
            for (int32_t j = i + 1; j < n; j++) list[j] = empty;
            return 0;
        }
        *bar = '\0';
        p = bar + 1;
    }
    return n;
}

int32_t date_names_load(void)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return 0;
    struct Part {
        int32_t msgno;
        char **list;
        int32_t n;
    } parts[] = {{1200, g_day_names, 7}, {1201, g_month_names, 12}, {1206, g_month_abbrevs, 6},
                 {1207, g_month_abbrevs + 6, 6}};
    for (const Part &p : parts) {
        date_names_load_one(p.msgno, p.list, p.n);
        int32_t e = rt_get_conv_error_state(block);
        if (e != 0) return e;
    }
    std::lock_guard<std::mutex> lock(g_names_mutex);
    return ++g_names_loads;
}

int32_t date_names_load_count(void)
{
    std::lock_guard<std::mutex> lock(g_names_mutex);
    return g_names_loads;
}

const char *date_day_name(int32_t index) { return name_of(g_day_names, 7, index); }
const char *date_month_name(int32_t index) { return name_of(g_month_names, 12, index); }
const char *date_month_abbrev(int32_t index) { return name_of(g_month_abbrevs, 12, index); }

int32_t date_month_from_name(const char *text, int16_t *month)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return RT_ENOSTATE;
    if (text == nullptr || month == nullptr) return -1;
    if (date_names_load_count() == 0 && date_names_load() <= 0) return -1;
    char *lowered = strdup(text);
    if (lowered == nullptr) return -1;
    rt_lowercase_state(lowered, block);
    GlLocale *ctx = context();
    int32_t rc = -1;
    for (int32_t m = 0; m < 12; m++) {
        const char *name = date_month_name(m);
        /* A missing name would make the pattern "**", which matches
        ** anything. */
        if (name == nullptr || *name == '\0') continue;
        char pattern[2 + 3 * 4 + 1];
        size_t w = 0;
        pattern[w++] = '*';
        const char *p = name;
        for (int32_t c = 0; c < 3 && *p != '\0'; c++) {
            int32_t n = char_bytes(ctx, p);
            for (int32_t k = 0; k < n && k < 4 && *p != '\0'; k++) pattern[w++] = *p++;
        }
        pattern[w++] = '*';
        pattern[w] = '\0';
        rt_lowercase_state(pattern, block);
        int32_t r = wildcard_match_mb_st(lowered, pattern, '*', '?', block);
        if (r == 1) {
            *month = (int16_t)(m + 1);
            rc = 0;
            break;
        }
        if (r != 0) break;
    }
    free(lowered);
    return rc;
}

int32_t date_from_text_gl(int32_t *out, const char *text, const char *format)
{
    if (rt_locale_ready() != 0) return -1;
    GlLocale *ctx = context();
    int32_t *cell = _gl_ext_errno(ctx);
    if (out == nullptr || text == nullptr) {
        *cell = 22;
        return -1;
    }
    int32_t day = DATE_NULL, rc;
    if (format != nullptr) {
        rt_dbcentury();
        GlTime t;
        memset(&t, 0, sizeof t);
        t.mday = 1;
        if (gl_mbsptime(ctx, text, format, &t, rt_dbcentury_letter()) == nullptr) return -1;
        rc = day_of_record(t, &day);
    } else {
        rc = date_from_text(text, &day);
    }
    switch (rc) {
    case 0: *out = day; return 0;
    case E_NOMEM: *cell = 3; break;
    case -1207: *cell = 14; break;
    case DATE_E_DAY: *cell = 37; break;
    case DATE_E_MONTH: *cell = 40; break;
    case DATE_E_YEAR: *cell = 41; break;
    default: *cell = 9; break;
    }
    return -1;
}

int32_t date_to_text_gl(char *buf, int32_t capacity, const int32_t *day, const char *format)
{
    if (rt_locale_ready() != 0) return -1;
    GlLocale *ctx = context();
    int32_t *cell = _gl_ext_errno(ctx);
    if (buf == nullptr || capacity <= 0) {
        *cell = 22;
        return -1;
    }
    buf[0] = '\0';
    if (format == nullptr) {
        char *in_force = nullptr;
        bool known = false;
        if (format_in_force(&in_force, nullptr, nullptr, &known) != 0) {
            *cell = 22;
            return -1;
        }
        format = in_force;
    }
    date_mdy_t mdy;
    /* The NULL DATE converts to all zeros: it has no text either. */
    if (day == nullptr || date_to_mdy(*day, &mdy) != 0 || mdy.month == 0) {
        *cell = 9;
        return -1;
    }
    static const int32_t k_days_before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    GlTime t;
    memset(&t, 0, sizeof t);
    t.mon = mdy.month - 1;
    t.mday = mdy.day;
    t.year = mdy.year - 1900;
    t.wday = date_weekday(*day);
    t.yday = mdy.day - 1 + k_days_before[mdy.month - 1] + (mdy.month > 2 && date_is_leap_year(mdy.year) ? 1 : 0);
    return gl_mbsftime(ctx, buf, capacity, format, &t) >= 1 ? 0 : -1;
}

int32_t date_format_translate(const char *format, char *buf, int32_t length)
{
    if (rt_locale_ready() != 0) return -1;
    if (buf == nullptr || length <= 0) return -5855;
    if (format == nullptr || *format == '\0') {
        buf[0] = '\0';
        return 0;
    }
    GlLocale *ctx = context();
    char work[TRANSLATE_WORK];
    int32_t w = 0;
    const char *p = format;
    while (*p != '\0') {
        const char *pass_start = p;
        /* a. A run of characters that are neither alphanumeric nor a quote. */
        while (*p != '\0' && *p != '"' && _gl_im_ismctype(ctx, p, GL_CLASS_ALNUM) == 0) {
            int32_t n = char_bytes(ctx, p);
            if (!work_append(work, &w, p, n)) return -5855;
            p += n;
        }
        /* b. Quoted text goes as it is, without its quotes. */
        while (*p == '"') {
            const char *close = strchr(p + 1, '"');
            if (close == nullptr) return -5854;
            if (!work_append(work, &w, p + 1, (int32_t)(close - p - 1))) return -5855;
            p = close + 1;
        }
        /* c. One token. */
        if (*p != '\0' && _gl_im_ismctype(ctx, p, GL_CLASS_ALNUM) != 0) {
            if (starts_nocase(p, "DDD") || starts_nocase(p, "SSSSS")) return -5853;
            for (const TokenRow &row : k_letter_tokens) {
                if (!starts_nocase(p, row.token)) continue;
                if (!work_append(work, &w, row.replacement, (int32_t)strlen(row.replacement))) return -5855;
                p += strlen(row.token);
                break;
            }
        }
        if (*p == '\0') break;
        if (p == pass_start) {
            for (const TokenRow &row : k_unsupported)
                if (starts_nocase(p, row.token)) return -5853;
            return -5854;
        }
    }
    work[w] = '\0';
    if (length < w + 1) return -5855;
    memcpy(buf, work, (size_t)w + 1);
    return 0;
}

} // extern "C"
