/*
** Placeholder for the value types' routines that the type tables, DECIMAL,
** INT8 and DATE values call, until they are built:
** - the decimal point is never replaced (-1273);
** - text_to_double_format reads only without the locale-aware rewrite:
**   blanks skipped, blank text the FLOAT NULL, then the C library's
**   conversion of the whole text (trailing blanks aside), and only when
**   the decimal point in use is the locale's own and is "." (otherwise
**   -1213); the format is not applied;
** - float_text_whole makes no FLOAT text (-1213), so int8_from_double of
**   magnitudes from 2^31 up fails.
*/
#include "sqlclient/types/rt_value_deps.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_conventions.h"

int32_t number_text_replace_point(const char *, const char *, int32_t, const char *, int32_t, char *, int32_t)
{
    return -1273;
}

int32_t text_to_double_format(double *out, const char *text, const char *)
{
    if (rt_locale_ready() != 0) return -1213;
    while (*text == ' ') text++;
    if (*text == '\0') {
        memset(out, 0xff, sizeof *out);
        return 0;
    }
    dbmoney_load();
    const rt_conventions_t *conv = rt_thread_locale_state()->money.conventions;
    if (conv != nullptr && conv->decimal_point_len > 0 &&
        (strcmp(conv->decimal_point, ".") != 0 || strcmp(conv->locale_decimal_point, ".") != 0))
        return -1213;
    errno = 0;
    char *end = nullptr;
    double x = strtod(text, &end);
    if (errno != 0 || end == text) return -1213;
    /* Only blanks may follow the number: "abc" or "1.5x" is no number. */
    while (*end == ' ' || *end == '\n') end++;
    if (*end != '\0') return -1213;
    *out = x;
    return 0;
}

int32_t float_text_whole(double, char *, int32_t, rt_thread_block_t *) { return -1213; }
