/*
** Float, money and localised number text. FLOAT and SMALLFLOAT values are
** written through DECIMAL (so their text has the digits DECIMAL keeps and
** the conventions' decimal point) except at magnitudes DECIMAL cannot hold,
** which take the C library's exponent form with the point made the
** thread's. Number text moves between the plain form ('.' point, no
** thousands separators) and the conventions in use by one rewriter,
** number_text_replace_point; money text adds or removes the DBMONEY
** symbols around it. Every output is bounded by the size its caller gives;
** the two entries whose signatures carry no size (money_text_decorate and
** money_text_strip) state the room they need.
*/
#include "sqlclient/types/rt_floattext.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbwc.h"
#include "locale/format/gl_money.h"
#include "locale/format/gl_printf.h"
#include "locale/format/gl_scanf.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_conventions.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dec_text.h"

namespace {

/* Work buffer of the localising rewrite for short texts. */
constexpr int32_t k_localize_work = 1028;
/* Work buffer of the double reader's rewrite for texts up to 400 bytes. */
constexpr int32_t k_read_work = 400;
/* Work buffer of the printf-style double conversion. */
constexpr int32_t k_format_work = 400;
/* Stripped money text read without a format. */
constexpr int32_t k_money_plain = 96;
/* Widest money text written without a format. */
constexpr int32_t k_money_width = 80;

/* Error cell codes of the locale library. */
constexpr int32_t k_cell_conversion = 9;
constexpr int32_t k_cell_range = 14;
constexpr int32_t k_cell_format = 22;

/* The conventions record in use, loaded first; the built-in one ('.', ','
** and '-') when the state has none. */
const rt_conventions_t *conventions()
{
    dbmoney_load();
    const rt_conventions_t *conv = rt_thread_locale_state()->money.conventions;
    if (conv != nullptr) return conv;
    static rt_conventions_t builtin;
    static const bool ready = (dbmoney_reset(&builtin), true);
    (void)ready;
    return &builtin;
}

/* The decimal point in use differs from the locale's own. */
bool point_differs(const rt_conventions_t *c)
{
    return c->decimal_point_len != c->locale_decimal_point_len ||
           memcmp(c->decimal_point, c->locale_decimal_point, (size_t)c->decimal_point_len) != 0;
}

/* Bytes of the character at s, of which at most avail are there: 1 in a
** single-byte context or for a byte that starts no character. */
int32_t char_bytes(GlLocale *ctx, const char *s, int32_t avail)
{
    if (avail <= 1 || ctx == nullptr || rt_context_single_byte(ctx)) return 1;
    int32_t n = gl_full_mblen(ctx, s, avail < 4 ? avail : 4);
    return n >= 1 && n <= avail ? n : 1;
}

bool at(const char *s, int32_t avail, const char *what, int32_t len)
{
    return len > 0 && len <= avail && memcmp(s, what, (size_t)len) == 0;
}

/* The locale's failure code once rt_locale_ready has refused. */
int32_t locale_failure()
{
    rt_thread_block_t *b = rt_thread_state();
    if (b != nullptr && b->general != nullptr && b->general->locale_error != 0) return b->general->locale_error;
    return -23108;
}

void set_cell(int32_t code)
{
    int32_t *cell = _gl_ext_errno(rt_thread_locale()->context);
    if (cell != nullptr) *cell = code;
}

/* A money format with more than one conversion: error cell 22. */
bool money_format_refused(const char *format)
{
    if (money_format_check(format) == 0) return false;
    set_cell(k_cell_format);
    return true;
}

/* Length of field's first width bytes without trailing blanks. */
int32_t without_trailing_blanks(const char *field, int32_t width)
{
    while (width > 0 && field[width - 1] == ' ') width--;
    return width;
}

/* The position after "%%" pairs and at the next conversion's '%', or null. */
const char *next_conversion(const char *p)
{
    while ((p = strchr(p, '%')) != nullptr) {
        if (p[1] != '%') return p;
        p += 2;
    }
    return nullptr;
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

/* One sign character of the conventions at p (the sign's first character,
** not empty): its length, else 0. */
int32_t sign_at(GlLocale *ctx, const char *p, const char *sign, int32_t sign_len)
{
    if (sign_len <= 0) return 0;
    int32_t n = char_bytes(ctx, sign, sign_len);
    return strncmp(p, sign, (size_t)n) == 0 ? n : 0;
}

/* The shape rules a formatted double text must also pass: one leading sign,
** digits, the point in use once before any exponent, one exponent letter
** with at most one sign right after it, not ending in the letter or a
** sign; blanks may follow the number but nothing after them ("1 2" and
** "1e5-3" are not numbers, though the scan would stop before the rest). */
bool double_text_shape_ok(GlLocale *ctx, const char *text, const rt_conventions_t *c)
{
    const char *p = text;
    while (is_white(*p)) p++;
    int32_t n;
    if ((n = sign_at(ctx, p, c->negative_sign, c->negative_sign_len)) > 0) p += n;
    else if (*p == '-') p++;
    else if ((n = sign_at(ctx, p, c->positive_sign, c->positive_sign_len)) > 0) p += n;
    else if (c->positive_sign_len == 0 && *p == '+') p++;
    bool point = false, exponent = false, exp_sign = false, started = false, trailing = false;
    char last = '0';
    while (*p != '\0') {
        if (is_white(*p)) {
            trailing = started;
            p++;
            continue;
        }
        if (trailing) return false;
        started = true;
        int32_t avail = (int32_t)strnlen(p, 8);
        if (!point && !exponent && at(p, avail, c->decimal_point, c->decimal_point_len)) {
            point = true;
            p += c->decimal_point_len;
            last = '.';
            continue;
        }
        if (*p == 'e' || *p == 'E') {
            if (exponent) return false;
            exponent = true;
            last = 'e';
            p++;
            continue;
        }
        int32_t s = sign_at(ctx, p, c->negative_sign, c->negative_sign_len);
        if (s == 0) s = sign_at(ctx, p, c->positive_sign, c->positive_sign_len);
        if (s == 0 && (*p == '-' || *p == '+')) s = 1;
        if (s > 0) {
            if (!exponent || exp_sign || last != 'e') return false;
            exp_sign = true;
            last = '+';
            p += s;
            continue;
        }
        if (*p < '0' || *p > '9') return false;
        last = '0';
        p++;
    }
    return last != 'e' && last != '+';
}

/* Money text without its symbols, bounded (size 0: unbounded, the caller
** guarantees room). */
char *strip_money(const char *text, int32_t length, char *out, int32_t size)
{
    const rt_conventions_t *c = conventions();
    const rt_locale_state_t *st = rt_thread_locale_state();
    GlLocale *ctx = rt_thread_locale()->context;
    int32_t i = 0, o = 0;
    while (i < length && text[i] == ' ') i++;
    if (i < length && text[i] != '\0') {
        for (const char *f = st->money.front_symbol; *f != '\0' && i < length && text[i] == *f; f++) i++;
        const char back = st->money.back_symbol[0];
        while (i < length && text[i] != '\0' && text[i] != back) {
            int32_t avail = length - i;
            const char *put;
            int32_t put_len, used;
            if (at(text + i, avail, c->mon_decimal_point, c->mon_decimal_point_len)) {
                put = c->decimal_point;
                put_len = c->decimal_point_len;
                used = c->mon_decimal_point_len;
            } else if (at(text + i, avail, c->mon_thousands_sep, c->mon_thousands_sep_len)) {
                put = c->thousands_sep;
                put_len = c->thousands_sep_len;
                used = c->mon_thousands_sep_len;
            } else {
                put = text + i;
                used = put_len = char_bytes(ctx, text + i, (int32_t)strnlen(text + i, (size_t)(avail < 4 ? avail : 4)));
            }
            if (size > 0 && o + put_len >= size) {
                out[o] = '\0';
                return nullptr;
            }
            memcpy(out + o, put, (size_t)put_len);
            o += put_len;
            i += used;
        }
    }
    out[o] = '\0';
    return out + o;
}

} // namespace

/* ---- rewriters ---- */

int32_t number_text_replace_point(const char *src, const char *symbol, int32_t symbol_len, const char *replacement,
                                  int32_t replacement_len, char *dst, int32_t limit)
{
    if (limit <= 0) return -1273;
    const rt_conventions_t *c = conventions();
    GlLocale *ctx = rt_thread_locale()->context;
    int32_t read = 0, out = 0;
    while (read < limit && src[read] != '\0') {
        int32_t clen = char_bytes(ctx, src + read, (int32_t)strnlen(src + read, 4));
        const char *put = src + read;
        int32_t put_len = clen;
        if (symbol_len == 1 ? src[read] == symbol[0]
                            : (symbol_len > 0 && clen == symbol_len && memcmp(src + read, symbol, (size_t)clen) == 0)) {
            if (symbol_len == 1) clen = 1;
            put = replacement;
            put_len = replacement_len;
        } else if (c->thousands_sep_len > 0 && clen == c->thousands_sep_len &&
                   memcmp(src + read, c->thousands_sep, (size_t)clen) == 0) {
            put_len = 0;
        }
        if (out + put_len >= limit) break;
        memcpy(dst + out, put, (size_t)put_len);
        out += put_len;
        read += clen;
    }
    dst[out] = '\0';
    return src[read] != '\0' ? -1273 : 0;
}

int32_t rt_number_text_to_plain(const char *text, char *buf, int32_t limit)
{
    const rt_conventions_t *c = conventions();
    return number_text_replace_point(text, c->decimal_point, c->decimal_point_len, ".", 1, buf, limit);
}

int32_t number_text_localize(char *text, int32_t capacity, int32_t truncate)
{
    const rt_conventions_t *c = conventions();
    if (c->decimal_point_len == 1 && c->decimal_point[0] == '.') return 0;
    char local[k_localize_work];
    char *work = local;
    int32_t limit = k_localize_work;
    if (capacity > k_localize_work) {
        work = static_cast<char *>(malloc((size_t)capacity + 1));
        if (work == nullptr) return -406;
        /* The whole work buffer: a result of exactly capacity bytes fits. */
        limit = capacity + 1;
    }
    int32_t rc = number_text_replace_point(text, ".", 1, c->decimal_point, c->decimal_point_len, work, limit);
    int32_t len = (int32_t)strlen(work);
    if (truncate != 0 && (len > capacity || rc != 0)) {
        char *point = c->decimal_point_len > 0 ? strstr(work, c->decimal_point) : nullptr;
        if (point == nullptr) {
            rc = -1273;
            goto done;
        }
        *point = '\0';
        len = (int32_t)(point - work);
    } else if (rc != 0) {
        goto done;
    }
    if (len > capacity) {
        rc = -1273;
        goto done;
    }
    memcpy(text, work, (size_t)len + 1);
done:
    if (work != local) free(work);
    return rc;
}

/* ---- doubles to text ---- */

char *double_to_text_state(double x, char *buf, int32_t n, int32_t double_flag, rt_thread_block_t *block)
{
    if (block == nullptr) return nullptr;
    rt_set_conv_error_state(0, block);
    if (buf == nullptr || n < 1) {
        rt_set_conv_error_state(-1207, block);
        return nullptr;
    }
    const int32_t w = n - 1;
    const double m = std::fabs(x);
    int32_t rc = 0;
    if (m < 1e-130 || m > 1e124) {
        const rt_conventions_t *c = conventions();
        /* A negative zero prints its '-' too: it is counted like any sign. */
        int32_t overhead = 6 + c->decimal_point_len + (std::signbit(x) ? 1 : 0);
        int32_t p = 15;
        if (w - overhead < 15) p = w - overhead;
        if (p < 0) {
            memset(buf, '*', (size_t)w);
            buf[w] = '\0';
            return buf;
        }
        char format[16];
        snprintf(format, sizeof format, "%%.%de", p);
        int32_t len = snprintf(buf, (size_t)n, format, x);
        if (len < 0) {
            rc = DEC_E_DOUBLE;
        } else if (len > w) {
            /* Only a text the C library writes longer than its precision
            ** promises (not a finite double) gets here. */
            memset(buf, '*', (size_t)w);
            buf[w] = '\0';
            return buf;
        } else {
            int32_t cap = len + 5 < w ? len + 5 : w;
            rc = number_text_localize(buf, cap, 1);
        }
        if (rc == 0) return buf;
    } else {
        dec_t d;
        rc = double_flag != 0 ? dec_from_double(x, &d) : dec_from_float(x, &d);
        if (rc == 0) rc = dec_to_text_state(&d, buf, w, -1, block);
        if (rc == 0) {
            buf[without_trailing_blanks(buf, w)] = '\0';
            return buf;
        }
    }
    rt_set_conv_error_state(rc, block);
    return nullptr;
}

char *double_to_text(double x, char *buf, int32_t n, int32_t double_flag)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return nullptr;
    return double_to_text_state(x, buf, n, double_flag, block);
}

char *double_to_text_width(double x, char *buf, int32_t n)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr || buf == nullptr || n < 1) return nullptr;
    const int32_t w = n - 1;
    const double m = std::fabs(x);
    if (m < 1e-130 || m > 1e124) {
        char format[16];
        snprintf(format, sizeof format, "%%%dle", w);
        int32_t len = snprintf(buf, (size_t)n, format, x);
        if (len < 0 || len > w) {
            memset(buf, '*', (size_t)w);
            buf[w] = '\0';
            return buf;
        }
        char *start = buf;
        while (*start == ' ') start++;
        if (number_text_localize(start, w - (int32_t)(start - buf), 1) != 0) return nullptr;
        return start;
    }
    dec_t d;
    if (dec_from_double(x, &d) != 0 || dec_to_text_state(&d, buf, w, -1, block) != 0) return nullptr;
    buf[without_trailing_blanks(buf, w)] = '\0';
    char *start = buf;
    while (*start == ' ') start++;
    return start;
}

int32_t double_to_text_format(char *buf, int32_t size, double x, const char *format)
{
    if (rt_locale_ready() != 0) return locale_failure();
    if (format != nullptr && float_format_check(format) != 0) return -415;
    char work[k_format_work];
    if (format != nullptr) {
        if (gl_mbsfnum(rt_thread_locale()->context, work, k_format_work, format, x) <= 0) return -415;
    } else {
        errno = 0;
        int len = snprintf(work, sizeof work, "%G", x);
        if (len <= 0 || len >= (int)sizeof work || errno != 0) return -415;
    }
    int32_t len = (int32_t)strlen(work);
    if (buf == nullptr || len > size - 1) return -1207;
    const rt_conventions_t *c = conventions();
    if (point_differs(c))
        return number_text_replace_point(work, c->locale_decimal_point, c->locale_decimal_point_len, c->decimal_point,
                                         c->decimal_point_len, buf, size);
    memcpy(buf, work, (size_t)len + 1);
    return 0;
}

/* ---- text to doubles ---- */

int32_t text_to_double_format(double *out, const char *text, const char *format)
{
    if (rt_locale_ready() != 0) return locale_failure();
    while (*text == ' ') text++;
    if (*text == '\0') {
        memset(out, 0xff, sizeof *out);
        return 0;
    }
    const rt_conventions_t *c = conventions();
    GlLocale *ctx = rt_thread_locale()->context;
    char local[k_read_work + 1];
    char *work = nullptr;
    const char *parse = text;
    int32_t rc = 0;
    double x = 0;
    if (point_differs(c)) {
        size_t len = strlen(text);
        int32_t limit = k_read_work + 1;
        work = local;
        if (len > (size_t)k_read_work) {
            if (len >= (size_t)INT32_MAX) return -1211;
            work = static_cast<char *>(malloc(len + 1));
            if (work == nullptr) return -1211;
            limit = (int32_t)len + 1;
        }
        if (number_text_replace_point(text, c->decimal_point, c->decimal_point_len, c->locale_decimal_point,
                                      c->locale_decimal_point_len, work, limit) != 0) {
            rc = -1213;
            goto done;
        }
        parse = work;
    }
    if (parse[0] == '0' && parse[1] == 'x' && parse[2] != '\0') {
        /* Hexadecimal text is an unsigned 32-bit value; a longer one is no
        ** number rather than a silently wrapped one. What follows the
        ** digits is not looked at. */
        uint64_t v = 0;
        int32_t digits = 0;
        for (const char *p = parse + 2;; p++, digits++) {
            int d = *p >= '0' && *p <= '9' ? *p - '0'
                    : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10
                    : *p >= 'A' && *p <= 'F' ? *p - 'A' + 10
                                             : -1;
            if (d < 0) break;
            v = v * 16 + (uint64_t)d;
            if (v > 0xFFFFFFFFull) {
                rc = -1213;
                goto done;
            }
        }
        if (digits == 0) rc = -1213;
        else x = (double)v;
        goto done;
    }
    if (format == nullptr) {
        errno = 0;
        x = atof(parse);
        if (errno != 0) {
            set_cell(k_cell_conversion);
            rc = -1213;
        }
        goto done;
    }
    if (gl_mbspnum(ctx, parse, format, &x) != 1 || !double_text_shape_ok(ctx, text, c)) rc = -1213;
done:
    if (work != nullptr && work != local) free(work);
    if (rc == 0) *out = x;
    return rc;
}

/* ---- format checks ---- */

int32_t float_format_check(const char *format)
{
    if (format == nullptr) return -1;
    const char *p = next_conversion(format);
    if (p == nullptr) return -1;
    p++;
    while (*p == ' ' || *p == '#' || *p == '\'' || *p == '+' || *p == '-') p++;
    while (*p >= '0' && *p <= '9') p++;
    if (*p == '.') {
        p++;
        while (*p >= '0' && *p <= '9') p++;
    }
    while (*p == 'l') p++;
    if (*p == '\0' || strchr("efgEG", *p) == nullptr) return -1;
    return next_conversion(p + 1) == nullptr ? 0 : -1;
}

int32_t money_format_check(const char *format)
{
    if (format == nullptr) return 0;
    const char *p = next_conversion(format);
    if (p == nullptr) return 0;
    return next_conversion(p + 1) == nullptr ? 0 : -1;
}

/* ---- money text ---- */

int32_t dbmoney_front_length(void)
{
    dbmoney_load();
    return (int32_t)strlen(rt_thread_locale_state()->money.front_symbol);
}

int32_t dbmoney_back_length(void)
{
    dbmoney_load();
    return (int32_t)strlen(rt_thread_locale_state()->money.back_symbol);
}

int32_t money_text_decorated_max(int32_t len)
{
    /* Each byte may become a monetary separator of up to 7 bytes. */
    return (int32_t)sizeof(((rt_locale_state_t *)nullptr)->money.front_symbol) +
           (int32_t)sizeof(((rt_locale_state_t *)nullptr)->money.back_symbol) + (len < 0 ? 0 : len) * 8 + 1;
}

char *money_text_decorate(const char *text, char *buf)
{
    const rt_conventions_t *c = conventions();
    const rt_locale_state_t *st = rt_thread_locale_state();
    GlLocale *ctx = rt_thread_locale()->context;
    char *o = buf;
    size_t front = strlen(st->money.front_symbol);
    memcpy(o, st->money.front_symbol, front);
    o += front;
    for (const char *p = text; *p != '\0';) {
        int32_t avail = (int32_t)strnlen(p, 8);
        if (at(p, avail, c->decimal_point, c->decimal_point_len)) {
            memcpy(o, c->mon_decimal_point, (size_t)c->mon_decimal_point_len);
            o += c->mon_decimal_point_len;
            p += c->decimal_point_len;
        } else if (at(p, avail, c->thousands_sep, c->thousands_sep_len)) {
            memcpy(o, c->mon_thousands_sep, (size_t)c->mon_thousands_sep_len);
            o += c->mon_thousands_sep_len;
            p += c->thousands_sep_len;
        } else {
            int32_t n = char_bytes(ctx, p, avail);
            memcpy(o, p, (size_t)n);
            o += n;
            p += n;
        }
    }
    size_t back = strlen(st->money.back_symbol);
    memcpy(o, st->money.back_symbol, back);
    o += back;
    *o = '\0';
    return o;
}

char *money_text_strip(const char *text, int32_t length, char *out) { return strip_money(text, length, out, 0); }

char *money_text_strip_bounded(const char *text, int32_t length, char *out, int32_t size)
{
    if (size <= 0) return nullptr;
    return strip_money(text, length, out, size);
}

int32_t money_from_text_format(dec_t *out, const char *text, const char *format)
{
    if (rt_locale_ready() != 0) return -1;
    if (format != nullptr) {
        if (money_format_refused(format)) return -1;
        double x = 0;
        if (gl_mbspmon(rt_thread_locale()->context, text, format, &x) == nullptr) return -1;
        if (dec_from_double(x, out) != 0) {
            set_cell(k_cell_conversion);
            return -1;
        }
        return 0;
    }
    char plain[k_money_plain];
    size_t len = strlen(text);
    char *end = strip_money(text, len > (size_t)INT32_MAX ? INT32_MAX : (int32_t)len, plain, k_money_plain);
    if (end == nullptr) {
        set_cell(k_cell_conversion);
        return -1;
    }
    int32_t rc = dec_from_text(plain, (int32_t)(end - plain), out);
    if (rc == 0) return 0;
    set_cell(rc == DEC_E_OVERFLOW || rc == DEC_E_UNDERFLOW ? k_cell_range : k_cell_conversion);
    return -1;
}

int32_t money_to_text_format(char *buf, int32_t size, const dec_t *value, const char *format)
{
    if (rt_locale_ready() != 0) return -1;
    if (format != nullptr) {
        if (money_format_refused(format)) return -1;
        double x = 0;
        if (dec_to_double(value, &x) != 0) {
            set_cell(k_cell_conversion);
            return -1;
        }
        return gl_mbsfmon(rt_thread_locale()->context, buf, size, format, x) < 0 ? -1 : 0;
    }
    if (buf == nullptr || size < 1) {
        set_cell(k_cell_range);
        return -1;
    }
    int32_t width = size <= k_money_width ? size : k_money_width;
    width -= dbmoney_front_length() + dbmoney_back_length() + 1;
    if (width > k_money_width) width = k_money_width;
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return -406;
    char field[k_money_width + 1];
    if (width < 0 || dec_to_text_state(value, field, width, rt_money_frac_digits(), block) != 0) {
        set_cell(k_cell_conversion);
        return -1;
    }
    field[without_trailing_blanks(field, width)] = '\0';
    char decorated[k_money_width * 8 + 2 * 65 + 1];
    char *end = money_text_decorate(field, decorated);
    /* Monetary separators longer than the plain ones can grow the text past
    ** the room its width was made for. */
    if (end - decorated >= size) {
        set_cell(k_cell_range);
        return -1;
    }
    memcpy(buf, decorated, (size_t)(end - decorated) + 1);
    return 0;
}
