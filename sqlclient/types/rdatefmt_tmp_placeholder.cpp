/*
** Placeholder, until the DATE text formatting and format-driven parsing
** module in genlib/ replaces it, for the calls the field-order readers
** make of it:
** - date_to_text and date_to_text_cap format under the format in force
**   (so they fail as long as no format is in force);
** - date_format_with_format formats one day through the locale library;
** - date_parse_with_format and its per-call century form parse through
**   the locale library with the caller's letter (0: DBCENTURY's) and map
**   only the field errors (-1204, -1205, -1206, -1237; all else -1218).
*/
#include <cstdlib>
#include <cstring>

#include "genlib/rdatefmt.h"
#include "locale/core/gl_ext.h"
#include "locale/format/gl_ftime.h"
#include "locale/format/gl_ptime.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_dtime_deps.h"

int32_t date_format_with_format(int32_t day, const char *format, char *buf, int32_t capacity)
{
    date_mdy_t mdy;
    int32_t rc = date_to_mdy(day, &mdy);
    if (rc != 0) return rc;
    GlTime tm;
    memset(&tm, 0, sizeof tm);
    tm.mon = mdy.month - 1;
    tm.mday = mdy.day;
    tm.year = mdy.year - 1900;
    tm.wday = date_weekday(day);
    GlLocale *ctx = rt_thread_locale()->context;
    if (gl_mbsftime(ctx, buf, capacity, format, &tm) > 0) return 0;
    return -1218;
}

int32_t date_to_text_cap(int32_t day, char *buf, int32_t capacity)
{
    if (buf == nullptr || capacity <= 0) return -1218;
    buf[0] = '\0';
    if (rt_locale_ready() != 0) return -23108;
    char *format = nullptr;
    int32_t order[3];
    int32_t kind = 0;
    int32_t rc = date_format_in_force(&format, order, &kind);
    if (rc != 0) return rc;
    return date_format_with_format(day, format, buf, capacity);
}

int32_t date_to_text(int32_t day, char *buf) { return date_to_text_cap(day, buf, DATE_TEXT_MAX); }

int32_t date_parse_with_format_century(int32_t *out, const char *format, const char *text, int32_t letter)
{
    while (*text == ' ' || *text == '\t' || *text == '\n') text++;
    if (*text == '\0') {
        *out = DATE_NULL;
        return 0;
    }
    if (letter == 0) letter = rt_dbcentury_letter();
    GlLocale *ctx = rt_thread_locale()->context;
    GlTime tm;
    memset(&tm, 0, sizeof tm);
    tm.mday = 1;
    if (gl_mbsptime(ctx, text, format, &tm, letter) == nullptr) {
        switch (ctx != nullptr ? *_gl_ext_errno(ctx) : 0) {
        case 27: case 37: return -1206;
        case 30: case 40: return -1205;
        case 31: case 41: return -1204;
        case 23: case 43: return -1237;
        default: return -1218;
        }
    }
    *out = DATE_NULL;
    date_mdy_t mdy = {(int16_t)(tm.mon + 1), (int16_t)tm.mday, (int16_t)(tm.year + 1900)};
    return date_from_mdy(&mdy, out);
}

int32_t date_parse_with_format(int32_t *out, const char *format, const char *text)
{
    return date_parse_with_format_century(out, format, text, 0);
}
