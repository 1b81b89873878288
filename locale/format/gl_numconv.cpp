/*
** Number conversion under a locale context: texts with the context's
** signs, thousands separator, grouping and decimal point read as 32-bit,
** unsigned 32-bit, unsigned 64-bit and double values, and 32-bit values
** written as text. Integer texts are copied as bytes and converted by the
** C library's strtoll/strtoull or by the library's own 64-bit conversion;
** the 32-bit forms keep their 32-bit meaning on a 64-bit host. Doubles are
** converted by strtod_l in the "C" locale, so the host's current locale
** never matters. Grouped texts are checked backward with the same grouping
** walk that the number fields write with.
*/
#include "locale/format/gl_numconv.h"

#include <locale.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "locale/core/gl_ctype.h"
#include "locale/core/gl_ext.h"
#include "locale/core/gl_icu_call.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_nav.h"
#include "locale/format/gl_fmt_wide.h"
#include "locale/format/gl_numfield.h"

namespace
{

/* Longest copied integer text: the work buffer less its terminator. */
constexpr int32_t COPY_MAX = GL_NUMCONV_TEXT - 1;
/* gl_wcstoul and gl_wcstoull refuse numbers longer than this. */
constexpr int32_t UNSIGNED_MAX_LEN = 254;
/* The grouped integer part of a double takes at most this many characters. */
constexpr int32_t GROUPED_DOUBLE_MAX = 254;
/* The ungrouped integer part of a double takes at most this many digits. */
constexpr int32_t DOUBLE_DIGITS_MAX = 256;

/* Values of the error results. */
constexpr int32_t LONG_ERR = INT32_MAX;
constexpr uint32_t ULONG_ERR = INT32_MAX;
constexpr uint64_t ULLONG_ERR = UINT64_MAX;

struct Text {
    gl_wchar_t buf[GL_NUM_TEXT_MAX];
    const gl_wchar_t *s = nullptr;
    int32_t len = 0;
};

/* A numeric text of the context; an empty one when it does not convert
** (the cell is left as it was: the conversions then read the text without
** that convention). */
void text_of(GlLocale *loc, int32_t kind, Text *t)
{
    int32_t saved = (*_gl_ext_errno(loc));
    if (!gl_numeric_text(loc, kind, t->buf, &t->s, &t->len)) {
        (*_gl_ext_errno(loc)) = saved;
        t->buf[0] = 0;
        t->s = t->buf;
        t->len = 0;
    }
}

bool starts_with(const gl_wchar_t *p, const Text &t)
{
    if (t.len <= 0) return false;
    for (int32_t i = 0; i < t.len; i++)
        if (p[i] != t.s[i]) return false;
    return true;
}

bool ascii_digit(gl_wchar_t c)
{
    return c >= '0' && c <= '9';
}

bool ascii_alnum(gl_wchar_t c)
{
    return ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

const gl_wchar_t *skip_space(GlLocale *loc, const gl_wchar_t *p)
{
    while (*p != 0 && gl_fmt_has_class(loc, *p, GL_CLASS_SPACE))
        p++;
    return p;
}

/* The extent of a grouped number at p: ASCII digits, and separators that a
** digit follows. */
struct Run {
    int32_t chars = 0;
    int32_t digits = 0;
};

Run grouped_run(const gl_wchar_t *p, const Text &sep, int64_t limit)
{
    Run r;
    const gl_wchar_t *q = p;
    for (;;) {
        if (q - p > limit) break;
        if (ascii_digit(*q)) {
            q++;
            r.digits++;
        } else if (r.digits > 0 && starts_with(q, sep) && ascii_digit(q[sep.len])) {
            q += sep.len;
        } else {
            break;
        }
    }
    r.chars = static_cast<int32_t>(q - p);
    return r;
}

/* Reads a grouped run backward, checking each separator against the
** grouping walk, and writes its digits in order to out (r.digits bytes).
** false when a separator is missing or out of place. */
bool ungroup(const gl_wchar_t *p, const Run &r, const Text &sep, const int32_t *grouping, char *out)
{
    GlGroupWalk walk;
    gl_group_start(&walk, grouping, r.digits, GL_GROUP_BACKWARD);
    const gl_wchar_t *q = p + r.chars;
    int32_t k = r.digits;
    while (q > p) {
        if (!ascii_digit(q[-1]) || k <= 0) return false;
        out[--k] = static_cast<char>(q[-1]);
        q--;
        if (gl_group_insert(&walk) && sep.len > 0) {
            if (q - p < sep.len) return false;
            for (int32_t i = 0; i < sep.len; i++)
                if (q[i - sep.len] != sep.s[i]) return false;
            q -= sep.len;
        }
    }
    return k == 0 && walk.separators == 0;
}

enum IntKind { K_LONG, K_ULONG, K_ULLONG };

/* The integer conversions. The value is returned as 64 bits: a 32-bit
** signed result sign-extended, unsigned ones as they are. */
uint64_t convert_int(GlLocale *loc, const gl_wchar_t *text, gl_wchar_t **end, int32_t base,
                     int32_t grouping, IntKind kind)
{
    const uint64_t error_value = kind == K_LONG
                                     ? static_cast<uint64_t>(static_cast<int64_t>(LONG_ERR))
                                 : kind == K_ULONG ? ULONG_ERR
                                                   : ULLONG_ERR;
    if (end != nullptr) *end = const_cast<gl_wchar_t *>(text);
    if (text == nullptr) {
        _gl_set_error(loc, GL_EINVAL);
        return error_value;
    }
    /* A base the conversions do not take converts nothing; the C library
    ** would leave its end pointer unset. */
    if (base < 0 || base == 1 || base > 36) {
        errno = EINVAL;
        return 0;
    }
    const gl_wchar_t *p = skip_space(loc, text);

    /* The buffer is the sign and digits handed to the conversion. */
    char buf[GL_NUMCONV_TEXT + 1];
    int32_t n = 0;
    bool locale_neg = false;
    bool locale_sign = false;
    if (kind == K_LONG) {
        Text minus, plus;
        text_of(loc, GL_NT_MINUS, &minus);
        text_of(loc, GL_NT_PLUS, &plus);
        if (starts_with(p, minus)) {
            locale_neg = locale_sign = true;
            p += minus.len;
        } else if (starts_with(p, plus)) {
            locale_sign = true;
            p += plus.len;
        }
        /* A second sign is no number. */
        if (locale_sign && (*p == '-' || *p == '+')) return 0;
    }
    const gl_wchar_t *digits_at = p;
    if (!locale_sign && (*p == '-' || *p == '+')) {
        buf[n++] = static_cast<char>(*p);
        digits_at = p + 1;
    }

    const gl_wchar_t *after = nullptr; /* end of the text copied */
    if (grouping) {
        Text sep;
        text_of(loc, GL_NT_SEP, &sep);
        Run r = grouped_run(digits_at, sep, GL_NUMCONV_TEXT);
        if (r.chars >= GL_NUMCONV_TEXT || (kind != K_LONG && n + r.chars > UNSIGNED_MAX_LEN)) {
            _gl_set_error(loc, GL_EINVAL);
            return error_value;
        }
        if (!ungroup(digits_at, r, sep, loc->texts.grouping, buf + n)) {
            _gl_set_error(loc, GL_EINVAL);
            return error_value;
        }
        n += r.digits;
        after = digits_at + r.chars;
    } else {
        const gl_wchar_t *q = digits_at;
        while (ascii_alnum(*q))
            q++;
        int64_t len = n + (q - digits_at);
        if (kind != K_LONG && len > UNSIGNED_MAX_LEN) {
            _gl_set_error(loc, GL_EINVAL);
            return error_value;
        }
        if (len > COPY_MAX) {
            _gl_set_error(loc, GL_E2BIG);
            len = COPY_MAX;
        }
        for (const gl_wchar_t *c = digits_at; n < len; c++)
            buf[n++] = static_cast<char>(*c);
    }
    buf[n] = 0;

    /* Where the conversion stopped in buf maps one to one onto the text;
    ** inside a grouped number it is found by counting digits. */
    int saved_errno = errno;
    errno = 0;
    char *stop = buf;
    uint64_t value = 0;
    bool range = false;
    if (kind == K_LONG) {
        int64_t v = strtoll(buf, &stop, base);
        range = errno == ERANGE;
        if (errno == EINVAL) saved_errno = EINVAL;
        if (stop != buf) {
            if (locale_neg) v = v == INT64_MIN ? INT64_MAX : -v;
            if (v > INT32_MAX) {
                v = INT32_MAX;
                range = true;
            } else if (v < INT32_MIN) {
                v = INT32_MIN;
                range = true;
            }
        }
        value = static_cast<uint64_t>(v);
    } else if (kind == K_ULONG) {
        uint64_t v = strtoull(buf, &stop, base);
        range = errno == ERANGE;
        if (errno == EINVAL) saved_errno = EINVAL;
        if (!range && stop != buf) {
            /* strtoul in 32 bits: the magnitude must fit, then '-' negates. */
            uint64_t mag = buf[0] == '-' ? 0 - v : v;
            if (mag > UINT32_MAX) range = true;
        }
        value = range ? UINT32_MAX : static_cast<uint32_t>(v);
    } else {
        value = gl_strtoull_ascii(buf, &stop, base);
        range = errno == ERANGE;
        if (errno == EINVAL) saved_errno = EINVAL;
    }
    errno = range ? ERANGE : saved_errno;
    if (stop == buf) return kind == K_LONG ? 0 : value;
    if (end != nullptr) {
        if (!grouping) {
            *end = const_cast<gl_wchar_t *>(p + (stop - buf));
        } else if (stop == buf + n) {
            *end = const_cast<gl_wchar_t *>(after);
        } else {
            /* Stopped inside a grouped number: after that many digits. */
            int64_t digits = (stop - buf) - (digits_at - p);
            const gl_wchar_t *q = digits_at;
            for (; digits > 0 && q < after; q++)
                if (ascii_digit(*q)) digits--;
            *end = const_cast<gl_wchar_t *>(q);
        }
    }
    return value;
}

/* The "C" locale of the double conversion, made once. */
locale_t c_locale()
{
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

/* Writes the digits of value in base (2 to 36), upper case, behind '-'
** when negative; the text's length. */
int32_t int_text(uint64_t magnitude, bool negative, int32_t base, char *out)
{
    char rev[72];
    int32_t n = 0;
    do {
        uint64_t d = magnitude % static_cast<uint64_t>(base);
        rev[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        magnitude /= static_cast<uint64_t>(base);
    } while (magnitude != 0);
    int32_t len = 0;
    if (negative) out[len++] = '-';
    while (n > 0)
        out[len++] = rev[--n];
    out[len] = 0;
    return len;
}

void empty(gl_wchar_t *out, int32_t size)
{
    if (out != nullptr && size >= 1) out[0] = 0;
}

int32_t to_wcs(GlLocale *loc, gl_wchar_t *out, int32_t size, uint64_t magnitude, bool negative,
               int32_t base, int32_t grouping)
{
    if (out == nullptr || size < 1) return 0;
    if (base < 2 || base > 36) {
        empty(out, size);
        return 0;
    }
    char text[72];
    int32_t len = int_text(magnitude, negative, base, text);
    if (!grouping) {
        if (len > size - 1) {
            empty(out, size);
            return 0;
        }
        for (int32_t i = 0; i <= len; i++)
            out[i] = static_cast<uint8_t>(text[i]);
        return len + 1;
    }
    Text sep;
    text_of(loc, GL_NT_SEP, &sep);
    int32_t sign = negative ? 1 : 0;
    GlGroupWalk walk;
    gl_group_start(&walk, loc->texts.grouping, len - sign, GL_GROUP_FORWARD);
    int64_t total = len + static_cast<int64_t>(walk.separators) * sep.len;
    if (total > COPY_MAX) {
        _gl_set_error(loc, GL_E2BIG);
        empty(out, size);
        return 0;
    }
    if (total + 1 > size) {
        empty(out, size);
        return 0;
    }
    gl_wchar_t *w = out;
    if (negative) *w++ = '-';
    for (int32_t i = sign; i < len; i++) {
        *w++ = static_cast<uint8_t>(text[i]);
        if (gl_group_insert(&walk))
            for (int32_t k = 0; k < sep.len; k++)
                *w++ = sep.s[k];
    }
    *w = 0;
    return 0;
}

/* gl_ltombs and gl_ultombs: the wide text in 256 characters, then its
** multibyte form, copied only when it fits whole with its terminator. */
int32_t to_mbs(GlLocale *loc, char *out, int32_t size, uint64_t magnitude, bool negative,
               int32_t base, int32_t grouping)
{
    if (out == nullptr || size < 1) return 0;
    gl_wchar_t wide[GL_NUMCONV_TEXT];
    to_wcs(loc, wide, GL_NUMCONV_TEXT, magnitude, negative, base, grouping);
    char bytes[GL_NUMCONV_TEXT * 4 + 8];
    int32_t n = gl_fmt_single_byte(loc) ? _gl_is_wcstombs(loc, bytes, wide, sizeof bytes - 4)
                                        : gl_full_wcstombs(loc, bytes, wide, sizeof bytes - 4);
    if (n < 0) {
        out[0] = 0;
        return -1;
    }
    int32_t term = gl_mbsterm(loc, bytes + n);
    if (term < 1) term = 1;
    if (n + term > size) {
        /* A number cut short would read as another number. */
        memset(out, 0, static_cast<size_t>(term <= size ? term : size));
        return 0;
    }
    memcpy(out, bytes, static_cast<size_t>(n + term));
    return n;
}

bool mb_empty(GlLocale *loc, const char *text)
{
    if (gl_fmt_single_byte(loc)) return text[0] == 0;
    return text[0] == 0 && gl_ismbsterm(loc, text) > 0;
}

/* The multibyte integer twins: how the wide call ended. */
enum MbOutcome { MB_VALUE, MB_NOTHING, MB_OVERFLOW };

MbOutcome mb_int(GlLocale *loc, const char *text, char **end, int32_t base, int32_t grouping,
                 IntKind kind, uint64_t *value)
{
    if (end != nullptr) *end = const_cast<char *>(text);
    if (text == nullptr || mb_empty(loc, text)) {
        _gl_set_error(loc, GL_EOVERFLOW);
        return MB_OVERFLOW;
    }
    gl_wchar_t local[GL_NUMCONV_TEXT];
    GlWideBuf wide;
    if (gl_fmt_widen(loc, text, local, GL_NUMCONV_TEXT, &wide) < 0) return MB_NOTHING;
    gl_wchar_t *wend = nullptr;
    int saved_errno = errno;
    errno = 0;
    *value = convert_int(loc, wide.p, &wend, base, grouping, kind);
    bool range = errno == ERANGE;
    if (errno == 0) errno = saved_errno;
    if (wend == wide.p) return MB_NOTHING;
    if (end != nullptr) *end = gl_fmt_mb_advance(loc, text, wend - wide.p);
    if (range) {
        _gl_set_error(loc, GL_EOVERFLOW);
        return MB_OVERFLOW;
    }
    return MB_VALUE;
}

} // namespace

bool gl_fmt_has_class(GlLocale *loc, gl_wchar_t wc, int32_t mask)
{
    if (wc == 0) return false;
    if (loc->class_table != nullptr) return wc <= 0xFF && (loc->class_table[wc] & mask) != 0;
    int32_t cls = gl_ascii_class(loc, wc);
    if (cls >= 0) return (cls & mask) != 0;
    if (!glicu::serves_ctype(loc) && loc->ctype == nullptr) {
        /* No character data: the C rules. */
        if ((mask & GL_CLASS_DIGIT) != 0 && wc >= '0' && wc <= '9') return true;
        if ((mask & GL_CLASS_SPACE) != 0 && (wc == ' ' || (wc >= '\t' && wc <= '\r'))) return true;
        if ((mask & GL_CLASS_BLANK) != 0 && (wc == ' ' || wc == '\t')) return true;
        return false;
    }
    int32_t saved = (*_gl_ext_errno(loc));
    bool r = _gl_im_iswctype(loc, wc, mask) != 0;
    (*_gl_ext_errno(loc)) = saved;
    return r;
}

extern "C" {

uint64_t gl_strtoull_ascii(const char *s, char **end, int32_t base)
{
    if (end != nullptr) *end = const_cast<char *>(s);
    if (s == nullptr) {
        errno = EINVAL;
        return 0;
    }
    const char *p = s;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    bool neg = false, sign = false;
    if (*p == '-' || *p == '+') {
        neg = *p == '-';
        sign = true;
        p++;
    }
    if (base < 0 || base > 36) {
        errno = EINVAL;
        return 0;
    }
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'z') return c - 'a' + 10;
        if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
        return 99;
    };
    bool hex_prefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit(p[2]) < 16;
    if (base == 0) {
        if (sign)
            base = 10;
        else if (hex_prefix)
            base = 16;
        else if (p[0] == '0')
            base = 8;
        else
            base = 10;
    }
    if (base == 16 && hex_prefix) p += 2;
    uint64_t v = 0;
    bool over = false;
    const char *first = p;
    for (int d; (d = digit(*p)) < base; p++) {
        if (over) continue;
        uint64_t b = static_cast<uint64_t>(base);
        /* Exact: value * base + d must not pass the largest value. */
        if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / b)
            over = true;
        else
            v = v * b + static_cast<uint64_t>(d);
    }
    if (p == first) {
        errno = EINVAL;
        return 0;
    }
    if (end != nullptr) *end = const_cast<char *>(p);
    if (over) {
        errno = ERANGE;
        return neg ? 1 : UINT64_MAX;
    }
    return neg ? 0 - v : v;
}

int32_t gl_wcstol(GlLocale *loc, const gl_wchar_t *text, gl_wchar_t **end, int32_t base,
                  int32_t grouping)
{
    if (loc == nullptr) return LONG_ERR;
    return static_cast<int32_t>(convert_int(loc, text, end, base, grouping, K_LONG));
}

uint32_t gl_wcstoul(GlLocale *loc, const gl_wchar_t *text, gl_wchar_t **end, int32_t base,
                    int32_t grouping)
{
    if (loc == nullptr) return ULONG_ERR;
    return static_cast<uint32_t>(convert_int(loc, text, end, base, grouping, K_ULONG));
}

uint64_t gl_wcstoull(GlLocale *loc, const gl_wchar_t *text, gl_wchar_t **end, int32_t base,
                     int32_t grouping)
{
    if (loc == nullptr) return ULLONG_ERR;
    return convert_int(loc, text, end, base, grouping, K_ULLONG);
}

int32_t gl_mbstol(GlLocale *loc, const char *text, char **end, int32_t base, int32_t grouping)
{
    if (loc == nullptr) return LONG_ERR;
    uint64_t v = 0;
    return mb_int(loc, text, end, base, grouping, K_LONG, &v) == MB_VALUE ? static_cast<int32_t>(v)
                                                                          : LONG_ERR;
}

uint32_t gl_mbstoul(GlLocale *loc, const char *text, char **end, int32_t base, int32_t grouping)
{
    if (loc == nullptr) return UINT32_MAX;
    uint64_t v = 0;
    return mb_int(loc, text, end, base, grouping, K_ULONG, &v) == MB_VALUE
               ? static_cast<uint32_t>(v)
               : UINT32_MAX;
}

int32_t gl_ltowcs(GlLocale *loc, gl_wchar_t *out, int32_t size, int32_t value, int32_t base,
                  int32_t grouping)
{
    if (loc == nullptr) return 0;
    uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(value))
                             : static_cast<uint64_t>(value);
    return to_wcs(loc, out, size, mag, value < 0, base, grouping);
}

int32_t gl_ultowcs(GlLocale *loc, gl_wchar_t *out, int32_t size, uint32_t value, int32_t base,
                   int32_t grouping)
{
    if (loc == nullptr) return 0;
    return to_wcs(loc, out, size, value, false, base, grouping);
}

int32_t gl_ltombs(GlLocale *loc, char *out, int32_t size, int32_t value, int32_t base,
                  int32_t grouping)
{
    if (loc == nullptr) return -1;
    uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(value))
                             : static_cast<uint64_t>(value);
    return to_mbs(loc, out, size, mag, value < 0, base, grouping);
}

int32_t gl_ultombs(GlLocale *loc, char *out, int32_t size, uint32_t value, int32_t base,
                   int32_t grouping)
{
    if (loc == nullptr) return -1;
    return to_mbs(loc, out, size, value, false, base, grouping);
}

double gl_wcstod(GlLocale *loc, const gl_wchar_t *text, gl_wchar_t **end, int32_t grouping)
{
    return gl_wcstod_num_mon(loc, text, end, grouping, 0);
}

double gl_wcstod_num_mon(GlLocale *loc, const gl_wchar_t *text, gl_wchar_t **end, int32_t grouping,
                         int32_t monetary)
{
    if (end != nullptr) *end = const_cast<gl_wchar_t *>(text);
    if (loc == nullptr || text == nullptr) return 0;
    const gl_wchar_t *p = skip_space(loc, text);
    Text point, minus, plus;
    text_of(loc, monetary ? GL_NT_MON_POINT : GL_NT_POINT, &point);
    text_of(loc, monetary ? GL_NT_MON_MINUS : GL_NT_MINUS, &minus);
    text_of(loc, monetary ? GL_NT_MON_PLUS : GL_NT_PLUS, &plus);
    bool neg = false;
    if (starts_with(p, minus)) {
        neg = true;
        p += minus.len;
    } else if (starts_with(p, plus)) {
        p += plus.len;
    } else if (*p == '-' || *p == '+') {
        neg = *p == '-';
        p++;
    }

    /* The integer part: where its digits are and how many. */
    const gl_wchar_t *int_at = p;
    Run run;
    if (!(point.len > 0 && *p == point.s[0])) {
        if (grouping) {
            Text sep;
            text_of(loc, monetary ? GL_NT_MON_SEP : GL_NT_SEP, &sep);
            run = grouped_run(p, sep, GROUPED_DOUBLE_MAX);
            if (run.chars > GROUPED_DOUBLE_MAX) {
                _gl_set_error(loc, GL_EINVAL);
                return 0;
            }
            /* Digits without the separators they need are 7 as well. */
            char scratch[GL_NUMCONV_TEXT + 1];
            if (run.digits > 0 &&
                !ungroup(p, run, sep, monetary ? loc->texts.mon_grouping : loc->texts.grouping,
                         scratch)) {
                _gl_set_error(loc, GL_EINVAL);
                return 0;
            }
        } else {
            while (ascii_digit(p[run.chars]) && run.chars <= DOUBLE_DIGITS_MAX)
                run.chars++;
            run.digits = run.chars;
            if (run.chars > DOUBLE_DIGITS_MAX) {
                _gl_set_error(loc, GL_EINVAL);
                return 0;
            }
        }
        p += run.chars;
    }
    const gl_wchar_t *frac_at = nullptr;
    int64_t frac_len = 0;
    if (starts_with(p, point)) {
        frac_at = p + point.len;
        while (ascii_digit(frac_at[frac_len]))
            frac_len++;
    }
    if (run.digits == 0 && frac_len == 0) {
        /* Nothing to convert: a point or an exponent here is 46. */
        if (frac_at != nullptr || *p == 'e' || *p == 'E') _gl_set_error(loc, GL_ENOPOINT);
        return 0;
    }
    if (frac_at != nullptr) p = frac_at + frac_len;
    const gl_wchar_t *exp_at = nullptr;
    int64_t exp_len = 0;
    if (*p == 'e' || *p == 'E') {
        const gl_wchar_t *q = p + 1;
        if (*q == '+' || *q == '-') q++;
        if (ascii_digit(*q)) {
            exp_at = p + 1;
            while (ascii_digit(q[exp_len]))
                exp_len++;
            exp_len += q - exp_at;
            p = exp_at + exp_len;
        }
    }

    /* The collected text: digits, '.', fraction, 'e' and exponent. */
    int64_t need = run.digits + 1 + frac_len + 1 + exp_len + 1;
    char local[512];
    char *buf = local;
    if (need > static_cast<int64_t>(sizeof local)) {
        buf = static_cast<char *>(_gl_ext_malloc(static_cast<size_t>(need)));
        if (buf == nullptr) {
            _gl_set_error(loc, GL_ENOMEM);
            return 0;
        }
    }
    int64_t n = 0;
    for (const gl_wchar_t *c = int_at; c < int_at + run.chars; c++)
        if (ascii_digit(*c)) buf[n++] = static_cast<char>(*c);
    if (frac_at != nullptr) {
        buf[n++] = '.';
        for (int64_t i = 0; i < frac_len; i++)
            buf[n++] = static_cast<char>(frac_at[i]);
    }
    if (exp_at != nullptr) {
        buf[n++] = 'e';
        for (int64_t i = 0; i < exp_len; i++)
            buf[n++] = static_cast<char>(exp_at[i]);
    }
    buf[n] = 0;
    locale_t c = c_locale();
    double v =
        c != static_cast<locale_t>(nullptr) ? strtod_l(buf, nullptr, c) : strtod(buf, nullptr);
    if (buf != local) _gl_ext_free(buf);
    if (end != nullptr) *end = const_cast<gl_wchar_t *>(p);
    return neg ? -v : v;
}

double gl_mbstod(GlLocale *loc, const char *text, char **end, int32_t grouping)
{
    constexpr double ERR = 2147483647.0;
    if (end != nullptr) *end = const_cast<char *>(text);
    if (loc == nullptr) return ERR;
    if (text == nullptr || mb_empty(loc, text)) {
        _gl_set_error(loc, GL_EOVERFLOW);
        return ERR;
    }
    gl_wchar_t local[GL_NUMCONV_TEXT];
    GlWideBuf wide;
    if (gl_fmt_widen(loc, text, local, GL_NUMCONV_TEXT, &wide) < 0) return ERR;
    gl_wchar_t *wend = nullptr;
    int saved_errno = errno;
    errno = 0;
    double v = gl_wcstod(loc, wide.p, &wend, grouping);
    bool range = errno == ERANGE;
    if (errno == 0) errno = saved_errno;
    if (wend == wide.p) return ERR;
    if (end != nullptr) *end = gl_fmt_mb_advance(loc, text, wend - wide.p);
    if (range) {
        _gl_set_error(loc, GL_EOVERFLOW);
        if (std::isinf(v)) return ERR;
    }
    return v;
}

} /* extern "C" */
