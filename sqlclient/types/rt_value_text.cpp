/*
** Any typed value as character text in a field: the one conversion behind
** every character path (a number fetched into a character variable, a DATE
** stored into a CHAR column, a MONEY value shown in a report). The type's
** own text comes from its module; this file fixes widths, justification,
** the FLOAT text precisions, the asterisk overflow, the VARCHAR blank fill
** and the multibyte cut of character values.
**
** Numbers and dates are first built in a work buffer large enough for the
** longest text any type's writer may produce (a DATE under a long GL_DATE
** writes up to DATE_TEXT_MAX bytes), then placed into the caller's field;
** nothing reaches the caller's buffer on an error other than the overflow.
*/
#include "sqlclient/types/rt_value_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "genlib/rdatefmt.h"
#include "locale/core/gl_nav.h"
#include "locale/format/gl_money.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_conventions.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dec_text.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_dtime_deps.h"
#include "sqlclient/types/rt_floattext.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_stored.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value_deps.h"

int32_t rt_float_text_precision = 16;
int32_t rt_smallfloat_text_precision = -1;

namespace {

constexpr int32_t k_e_fit = -1207;
constexpr int32_t k_e_nonfinite = -1223;
constexpr int32_t k_e_notext = -1260;
constexpr int32_t k_type_lob_string = 116;
/* Widest number field built; a wider request takes this width. */
constexpr int32_t k_field_max = 80;
/* A DATETIME written through a format: at most this many bytes. */
constexpr int32_t k_dtime_text_max = 81;
/* The largest finite doubles print through the exponent form. */
constexpr double k_float_text_top = 1.797693134862315e308;

/* Work buffer: the longest DATE text, or a number with monetary symbols. */
struct work_t {
    char text[DATE_TEXT_MAX + 2 * RT_CURRENCY_SIZE + 16];
};

int32_t read_precision(const int32_t *cell) { return __atomic_load_n(cell, __ATOMIC_RELAXED); }

/* Cuts trailing blanks of a NUL-terminated text. */
void cut_blanks(char *text)
{
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ') n--;
    text[n] = '\0';
}

/* A number field width: the requested one when 1 to 80, else 80. */
int32_t field_width(int32_t width) { return width >= 1 && width <= k_field_max ? width : k_field_max; }

/* printf exponent text of x with d decimals, its '.' made the thread's
** decimal point. 0, or -1223 for a non-finite x (the text still built). */
int32_t exponent_text(double x, int32_t d, char *buf, int32_t size)
{
    snprintf(buf, (size_t)size, "%.*e", d, x);
    if (!std::isfinite(x)) return k_e_nonfinite;
    int32_t len = (int32_t)strlen(buf);
    return number_text_localize(buf, len + 5 < size ? len + 5 : size - 1, 1);
}

/* x as FLOAT text in at most w characters with prec decimals: exponent
** form at the extremes, else fixed through a 17-digit DECIMAL. */
int32_t float_text(double x, int32_t w, int32_t prec, char *buf, int32_t size)
{
    double m = std::fabs(x);
    if (x != 0.0 && (m < 1e-130 || m > 1e124)) {
        int32_t d = prec >= 0 && prec <= 6 ? prec : 6;
        if (w < d + 9) {
            d = x > 0 ? w - 7 : w - 8;
            d = d > 1 ? d - 1 : 0;
        }
        return exponent_text(x, d, buf, size);
    }
    dec_t dv;
    int32_t rc = dec_from_double(x, &dv);
    if (rc != 0) return rc;
    if (w >= size) w = size - 1;
    if (dec_to_text_locale_sign(&dv, buf, w, prec) != 0) return k_e_fit;
    buf[w] = '\0';
    cut_blanks(buf);
    return 0;
}

/* Integer digits of |x| (1 for magnitudes below 1). */
int32_t integer_digits(double x)
{
    double a = std::floor(std::fabs(x));
    int32_t i = 1;
    while (a >= 10.0 && i < 400) {
        a /= 10.0;
        i++;
    }
    return i;
}

/* MONEY text into work: 0, -1207 (asterisks wanted), or a DECIMAL error. */
int32_t money_text(const rt_value_t *value, int32_t width, rt_thread_block_t *block, work_t *work)
{
    dec_t d;
    memcpy(&d, value->v.bytes, sizeof d);
    int32_t w = field_width(width) - dbmoney_front_length() - dbmoney_back_length();
    if (w > k_field_max) w = k_field_max;
    if (w < 1) return k_e_fit;
    int32_t scale = value->encoded_length & 0xff;
    if (scale == 0xff) scale = rt_money_frac_digits();
    char plain[k_field_max + 1];
    if (dbmoney_load() == RT_CONV_DBMONEY) {
        if (dec_to_text_state(&d, plain, w, scale, block) != 0) return k_e_fit;
        plain[w] = '\0';
        cut_blanks(plain);
    } else {
        double x = 0.0;
        dec_to_double(&d, &x);
        int32_t i = integer_digits(x);
        const rt_conventions_t *conv = rt_thread_locale_state()->money.conventions;
        int32_t m = conv != nullptr ? conv->mon_decimal_point_len : 1;
        char format[32];
        /* The digits after the point that still fit the field. */
        if (i == w - m) snprintf(format, sizeof format, "%%^!.0n");
        else if (w - m - i < scale && w - m - i > 0) snprintf(format, sizeof format, "%%^!.%dn", w - m - i);
        else snprintf(format, sizeof format, "%%^!n");
        if (gl_mbsfmon(rt_thread_locale()->context, plain, (int32_t)sizeof plain, format, x) < 0) return k_e_fit;
        plain[sizeof plain - 1] = '\0';
    }
    const char *p = plain;
    while (*p == ' ') p++;
    if (money_text_decorated_max((int32_t)strlen(p)) > (int32_t)sizeof work->text) return k_e_fit;
    money_text_decorate(p, work->text);
    return 0;
}

/* The DATETIME format cache slot of a field code, or -1. */
int32_t cache_index(int32_t f)
{
    int32_t i = f <= 10 ? f / 2 : f - 5;
    return i >= 0 && i < RT_DTFMT_UNITS ? i : -1;
}

int32_t datetime_text(const rt_value_t *value, rt_thread_block_t *block, work_t *work)
{
    dtime_t dt;
    memcpy(&dt.dt_value, value->v.bytes, sizeof dt.dt_value);
    dt.dt_qualifier = value->encoded_length;
    if (!rt_use_dtenv_state(block)) return rt_dtime_to_text(&dt.dt_value, dt.dt_qualifier, work->text);
    int32_t s = cache_index((dt.dt_qualifier >> 4) & 0xf), e = cache_index(dt.dt_qualifier & 0xf);
    const char *format = nullptr;
    if (s >= 0 && e >= 0) {
        rt_locale_handle_t *h = rt_thread_locale();
        if (h->format_cache[s][e] == nullptr) h->format_cache[s][e] = rt_dtime_format_for_qual(dt.dt_qualifier, nullptr);
        format = h->format_cache[s][e];
    }
    /* No cut format: the format in force, whole. */
    return dtime_to_formatted_text(&dt, work->text, k_dtime_text_max, format);
}

/* Text of a value that is neither NULL, character nor BOOLEAN. */
int32_t build_text(const rt_value_t *value, int32_t width, rt_thread_block_t *block, work_t *work)
{
    int32_t w = field_width(width);
    int32_t t = value->type & 0xff;
    work->text[0] = '\0';
    switch (t) {
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_SERIAL:
        snprintf(work->text, sizeof work->text, "%d", value->v.i32);
        return 0;
    case SQL_BIGINT:
    case SQL_BIGSERIAL:
        snprintf(work->text, sizeof work->text, "%lld", (long long)value->v.i64);
        return 0;
    case SQL_FLOAT:
        return float_text(value->v.f64, w, read_precision(&rt_float_text_precision), work->text,
                          (int32_t)sizeof work->text);
    case SQL_SMALLFLOAT: {
        int32_t prec = read_precision(&rt_smallfloat_text_precision);
        if (prec == -1) prec = read_precision(&rt_float_text_precision);
        dec_t d;
        int32_t rc = dec_from_float(value->v.f32, &d);
        if (rc != 0) return rc;
        if (dec_to_text_locale_sign(&d, work->text, w, prec) != 0) return k_e_fit;
        work->text[w] = '\0';
        cut_blanks(work->text);
        return 0;
    }
    case SQL_DECIMAL: {
        dec_t d;
        memcpy(&d, value->v.bytes, sizeof d);
        int32_t scale = value->encoded_length & 0xff;
        if (scale == 0xff) scale = read_precision(&rt_float_text_precision);
        if (dec_to_text_state(&d, work->text, w, scale, block) != 0) return k_e_fit;
        work->text[w] = '\0';
        cut_blanks(work->text);
        return 0;
    }
    case SQL_MONEY:
        return money_text(value, width, block, work);
    case SQL_DATE: {
        static_assert(sizeof work->text >= DATE_TEXT_MAX, "date text room");
        return date_to_text(value->v.i32, work->text);
    }
    case SQL_DATETIME:
        return datetime_text(value, block, work);
    case SQL_INTERVAL: {
        dec_t d;
        memcpy(&d, value->v.bytes, sizeof d);
        return rt_interval_to_text(&d, value->encoded_length, work->text);
    }
    case SQL_INT8:
    case SQL_SERIAL8: {
        qrv_int8_t x;
        memcpy(&x, value->v.bytes, sizeof x);
        int32_t rc = int8_to_cstring(&x, work->text, w);
        work->text[w] = '\0';
        return rc;
    }
    case k_type_lob_string:
        return 0;
    default:
        return k_e_notext;
    }
}

/* Places a built text into the caller's field (step shared by every
** non-character type). */
int32_t place_text(const char *text, char *out, int32_t width, int32_t left)
{
    int32_t t = (int32_t)strlen(text);
    if (width > 0 && t > width) {
        memset(out, '*', (size_t)width);
        return k_e_fit;
    }
    if (width <= 0) {
        memcpy(out, text, (size_t)t + 1);
    } else if (left) {
        memcpy(out, text, (size_t)t);
        memset(out + t, ' ', (size_t)(width - t));
    } else {
        memset(out, ' ', (size_t)(width - t));
        memcpy(out + (width - t), text, (size_t)t);
    }
    return 0;
}

int32_t char_text(const rt_value_t *value, char *out, int32_t width, int32_t t, rt_thread_block_t *block)
{
    const char *src = value->v.text.data;
    int32_t n = src != nullptr && value->v.text.length > 0 ? value->v.text.length : 0;
    int32_t k = width != 0 && width < n ? width : n;
    if (k > 0) memcpy(out, src, (size_t)k);
    if (width <= 0) {
        out[k] = '\0';
        return 0;
    }
    if (k < n) {
        GlLocale *ctx = rt_thread_locale()->context;
        if (ctx != nullptr && !rt_context_single_byte(ctx)) {
            int32_t len = 0;
            int32_t c = gl_full_charoffset(ctx, src, src + k, &len);
            if (c > 0 && c <= k) memset(out + k - c, ' ', (size_t)c);
        }
    }
    bool varchar = t == SQL_VARCHAR || t == SQL_NVARCHAR;
    if (!varchar || rt_pad_varchar_state(block) == 1) {
        memset(out + k, ' ', (size_t)(width - k));
    } else if (k < width) {
        /* The NUL stays inside the field: a text that fills it gets none. */
        out[k] = '\0';
    }
    return 0;
}

/* Steps shared by value_to_text and value_float_to_text; float_own makes
** a FLOAT take the double-to-text conversion. */
int32_t render(const rt_value_t *value, char *out, int32_t width, int32_t left, bool float_own)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return -406;
    int32_t t = value->type & 0xff;
    if (value->indicator < 0) {
        if (width < 1) out[0] = '\0';
        else memset(out, ' ', (size_t)width);
        return 0;
    }
    if (t == SQL_CHAR || t == SQL_NCHAR || t == SQL_VARCHAR || t == SQL_NVARCHAR || t == SQL_LVARCHAR)
        return char_text(value, out, width, t, block);
    if (t == SQL_BOOLEAN) {
        out[0] = value->v.text.data != nullptr && value->v.text.data[0] != 0 ? 't' : 'f';
        if (width > 0) memset(out + 1, ' ', (size_t)(width - 1));
        else out[1] = '\0';
        return 0;
    }
    work_t *work = (work_t *)malloc(sizeof(work_t));
    if (work == nullptr) return -406;
    int32_t rc = 0;
    if (float_own && t == SQL_FLOAT) {
        double x = value->v.f64;
        if (x > k_float_text_top) {
            rc = exponent_text(x, 16, work->text, (int32_t)sizeof work->text);
        } else if (double_to_text_state(x, work->text, k_dtime_text_max, 1, block) == nullptr) {
            rc = rt_get_conv_error();
            if (rc == 0) rc = k_e_fit;
        }
    } else {
        rc = build_text(value, width, block, work);
    }
    if (rc == k_e_fit && t == SQL_MONEY) {
        if (width > 0) memset(out, '*', (size_t)width);
    } else if (rc == 0) {
        work->text[sizeof work->text - 1] = '\0';
        /* The host-variable transfer reads a DATE's text length here. */
        if (t == SQL_DATE) const_cast<rt_value_t *>(value)->v.text.length = (int32_t)strlen(work->text);
        rc = place_text(work->text, out, width, left);
    }
    free(work);
    return rc;
}

} // namespace

int32_t rt_pad_varchar_state(rt_thread_block_t *block)
{
    rt_general_block_t *g = block != nullptr ? block->general : nullptr;
    if (g == nullptr) return 1;
    if (g->last_word == -1) {
        const char *v = rt_getenv("QRV_PAD_VARCHAR", -1);
        g->last_word = v != nullptr && v[0] == '0' ? 0 : 1;
    }
    return g->last_word;
}

int32_t value_to_text(const rt_value_t *value, char *out, int32_t width, int32_t left)
{
    return render(value, out, width, left, false);
}

int32_t value_float_to_text(const rt_value_t *value, char *out, int32_t width, int32_t left)
{
    return render(value, out, width, left, true);
}

int32_t stored_to_text(const void *bytes, int32_t type, int32_t length, char *out, int32_t width, int32_t left)
{
    rt_value_t value;
    memset(&value, 0, sizeof value);
    int32_t rc = value_from_stored(bytes, type, length, &value);
    if (rc != 0) return rc;
    return value_to_text(&value, out, width, left);
}

int32_t float_text_whole(double x, char *out, int32_t size, rt_thread_block_t *block)
{
    if (block == nullptr) return -406;
    if (out == nullptr || size < 2) return k_e_fit;
    int32_t w = field_width(size - 1);
    char buf[k_field_max + 16];
    int32_t rc = float_text(x, w, 0, buf, (int32_t)sizeof buf);
    if (rc != 0) return rc;
    if ((int32_t)strlen(buf) >= size) return k_e_fit;
    memcpy(out, buf, strlen(buf) + 1);
    return 0;
}
