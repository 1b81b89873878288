/*
** Text to number: the integer parsers used for SMALLINT and INTEGER text
** and for exponents, the locale-aware double reader's entry and the
** digit-by-digit double parser. The integer parsers stop at a blank or a
** newline so that callers can hand them the tail of a longer text.
*/
#include "sqlclient/types/rt_numtext.h"

#include <cmath>
#include <cstring>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/types/rt_conventions.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_value_deps.h"

namespace {

/* The shared integer reader: limit / 10 and the last digit allowed at it,
** with `free_digits` digits taken before any test. */
int32_t read_integer(const char *text, int64_t *out, int64_t null_value, int64_t guard, char last, int32_t free_digits,
                     int32_t range_error)
{
    const char *p = text;
    while (*p == ' ') p++;
    if (*p == '\0') {
        *out = null_value;
        return 0;
    }
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return -1213;
    int64_t v = 0;
    for (int32_t n = 0; *p >= '0' && *p <= '9'; p++, n++) {
        if (n >= free_digits && !(v < guard || (v == guard && *p <= last))) return range_error;
        v = v * 10 + (*p - '0');
    }
    if (*p != '\0' && *p != ' ' && *p != '\n') return -1213;
    *out = negative ? -v : v;
    return 0;
}

} // namespace

int32_t text_to_short(const char *text, int32_t *out)
{
    int64_t v = 0;
    int32_t rc = read_integer(text, &v, -32768, 3276, '7', 0, -1214);
    if (rc == 0) *out = (int32_t)v;
    return rc;
}

int32_t text_to_long(const char *text, int64_t *out)
{
    return read_integer(text, out, -2147483648LL, 214748364, '7', 7, -1215);
}

int32_t text_to_double(const char *text, double *out) { return text_to_double_format(out, text, "%e"); }

int32_t text_to_double_plain(const char *text, double *out)
{
    int32_t rc = rt_locale_ready();
    if (rc != 0) return rc;
    dbmoney_load();
    const rt_conventions_t *conv = rt_thread_locale_state()->money.conventions;
    char point[8] = ".";
    size_t point_len = 1;
    if (conv != nullptr && conv->decimal_point_len > 0 && conv->decimal_point_len < (int32_t)sizeof point) {
        point_len = (size_t)conv->decimal_point_len;
        memcpy(point, conv->decimal_point, point_len);
        point[point_len] = '\0';
    }
    const char *p = text;
    while (*p == ' ') p++;
    if (*p == '\0') {
        memset(out, 0xff, sizeof *out);
        return 0;
    }
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    bool at_point = strncmp(p, point, point_len) == 0;
    if (!(*p >= '0' && *p <= '9') && !at_point) return -1213;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        dec_t d;
        rc = dec_from_text(p, (int32_t)strlen(p), &d);
        if (rc != 0) return rc;
        double x = 0;
        rc = dec_to_double(&d, &x);
        if (rc != 0) return rc;
        /* Hex text wraps to 32 bits, so "-0x80000000" reads as the INTEGER
        ** NULL and gives the FLOAT NULL: negating it would flip the sign bit
        ** of the NULL pattern and leave a NaN no reader takes for NULL. */
        *out = negative && d.sign != DEC_NULL_SIGN ? -x : x;
        return 0;
    }
    while (*p == '0') p++;
    int32_t e10 = -1, scale = 0;
    double m = 0.0;
    /* A double holds about 17 significant digits: digits past the 19th
    ** only move the scale, so m never grows beyond what 10^scale corrects. */
    int32_t taken = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (taken < 19) {
            m = m * 10 + (*p - '0');
            if (m != 0) taken++;
        } else {
            scale++;
        }
        if (e10 < 32767) e10++;
    }
    if (strncmp(p, point, point_len) == 0) p += point_len;
    int32_t pending = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        pending++;
        if (*p == '0') continue;
        if (taken >= 19) {
            pending = 0;
            continue;
        }
        for (int32_t k = 0; k < pending; k++) m *= 10;
        scale -= pending;
        pending = 0;
        m += *p - '0';
        taken++;
    }
    if (*p == 'e' || *p == 'E') {
        int32_t ex = 0;
        if (text_to_short(p + 1, &ex) != 0) return -1216;
        scale += ex;
        e10 += ex;
    } else if (*p != '\0' && *p != ' ' && *p != '\n') {
        return -1213;
    }
    if (e10 > 308 || e10 < -308) return -1223;
    if (negative) m = -m;
    double pw = 10;
    bool divide = scale < 0;
    uint32_t bits = divide ? (uint32_t)-(int64_t)scale : (uint32_t)scale;
    while (bits != 0) {
        if (bits & 1u) m = divide ? m / pw : m * pw;
        bits >>= 1;
        if (bits != 0) pw *= pw;
    }
    if (!std::isfinite(m)) return -1223;
    *out = m;
    return 0;
}
