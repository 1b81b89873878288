/*
** The number-mask engine. A value is rounded to as many fraction digits as
** the mask has digit positions after its first '.', turned into a digit
** string, and the mask is then filled from its last character to its
** first: digit positions take digits from the right, separators and the
** decimal point come from the locale's conventions (the monetary ones when
** the mask shows a currency symbol or the value is MONEY), and the floating
** characters '$', '@', '(', '+' and '-' carry their symbol just left of the
** first digit. A value whose digits or symbols do not all find a place
** gives a row of '*'.
**
** Everything works in fixed local buffers. The output is built backwards
** in RT_NUMFMT_OUT_MAX bytes; a mask whose output would grow past that
** (long DBMONEY symbols, multibyte separators, each byte of which counts)
** is refused before anything reaches the caller's buffer.
*/
#include "sqlclient/types/rt_numfmt.h"

#include <cstring>

#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbwc.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/types/rt_conventions.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dec_text.h"
#include "sqlclient/types/rt_host.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value_as.h"

namespace {

/* The digit conversion writes into this many bytes (its terminator too). */
constexpr int32_t k_digits_size = 82;

/* A separator or symbol as the output takes it: bytes and their count. */
struct Piece {
    const char *bytes;
    int32_t len;
};

/* The floating kinds, in the order of their placed marks. */
enum Kind { K_DOLLAR, K_AT, K_PAREN, K_PLUS, K_MINUS, K_COUNT };

int32_t kind_of(char c)
{
    switch (c) {
    case '$': return K_DOLLAR;
    case '@': return K_AT;
    case '(': return K_PAREN;
    case '+': return K_PLUS;
    case '-': return K_MINUS;
    default: return -1;
    }
}

bool takes_digit(char c) { return c != '\0' && strchr("#$&(*+-<", c) != nullptr; }

/* Bytes of the mask character at s with left bytes remaining: 1 in a
** single-byte locale (or without one) and for a byte that starts no valid
** character, which is then copied as a literal of its own. */
int32_t char_len(GlLocale *ctx, const char *s, int32_t left)
{
    if (left <= 1 || ctx == nullptr || ctx->single_byte) return 1;
    int32_t n = gl_full_mblen(ctx, s, left < 4 ? left : 4);
    return n >= 1 && n <= left ? n : 1;
}

/* A conventions string of a fixed field: its bytes up to the stated
** length, the field's size and the first NUL; empty gives a single blank. */
Piece convention(const char *field, int32_t len, int32_t size)
{
    if (len > size) len = size;
    if (len > 0) len = (int32_t)strnlen(field, (size_t)len);
    if (len <= 0 || field[0] == '\0') return {" ", 1};
    return {field, len};
}

/* A DBMONEY symbol (NUL-terminated in its field); empty gives a blank. */
Piece symbol_piece(const char *field, size_t size)
{
    int32_t len = (int32_t)strnlen(field, size);
    if (len == 0) return {" ", 1};
    return {field, len};
}

/* The output, built from its end towards its front. */
struct Output {
    char bytes[RT_NUMFMT_OUT_MAX];
    int32_t start = RT_NUMFMT_OUT_MAX;
    bool overflow = false;

    void put(const char *p, int32_t n)
    {
        if (n > start) {
            overflow = true;
            return;
        }
        start -= n;
        memcpy(bytes + start, p, (size_t)n);
    }
    void put(char c) { put(&c, 1); }
    int32_t length() const { return RT_NUMFMT_OUT_MAX - start; }
};

/* One formatting's state once the value has become digits. */
struct Layout {
    /* [0] is the zero byte read when no digit is left; the digits follow,
    ** with room for zeros that the fraction after a later '.' may add. */
    char digits[1 + k_digits_size + RT_NUMFMT_MASK_MAX + 1];
    int32_t cursor; /* index of the next digit; 0: none left */
    bool negative;
    char symbols[RT_NUMFMT_MASK_MAX];
    int32_t nsymbols;
    int placed[K_COUNT];
    Piece point, separator, front, back;

    bool digit_left() const { return cursor > 0; }
};

/* The symbol of a floating kind as it is placed. */
Piece placed_symbol(const Layout &lay, int32_t kind)
{
    switch (kind) {
    case K_DOLLAR: return lay.front;
    case K_AT: return lay.back;
    case K_PAREN: return {lay.negative ? "(" : " ", 1};
    case K_PLUS: return {lay.negative ? "-" : "+", 1};
    default: return {lay.negative ? "-" : " ", 1};
    }
}

/* Places the symbol of kind (a blank when it was placed already). */
void place(Layout &lay, Output &out, int32_t kind)
{
    /* The symbol list holds floating characters only; nothing else is placed. */
    if (kind < 0 || kind >= K_COUNT) return;
    if (lay.placed[kind]) {
        out.put(' ');
        return;
    }
    Piece p = placed_symbol(lay, kind);
    out.put(p.bytes, p.len);
    lay.placed[kind] = 1;
}

void put_digit(Layout &lay, Output &out) { out.put(lay.digits[lay.cursor--]); }

/* A floating character ('$', '@', '(', '+', '-') at its position. */
void floating(Layout &lay, Output &out, int32_t kind)
{
    if (lay.digit_left()) {
        /* A kind already placed leaves the digit unused: the result is
        ** then all '*'. */
        if (lay.placed[kind]) return;
        if (lay.nsymbols > 0 && lay.symbols[lay.nsymbols - 1] == '@') {
            lay.nsymbols--;
            place(lay, out, K_AT);
            return;
        }
        put_digit(lay, out);
        return;
    }
    if (lay.placed[kind]) {
        out.put(' ');
        return;
    }
    if (lay.nsymbols == 0) return;
    place(lay, out, kind_of(lay.symbols[--lay.nsymbols]));
}

/* The output of one mask character (whole: len bytes at c). */
void produce(Layout &lay, Output &out, const char *c, int32_t len)
{
    bool one = len == 1;
    switch (one ? *c : '\0') {
    case '#':
        if (lay.digit_left()) put_digit(lay, out);
        else out.put(' ');
        return;
    case '&':
        if (lay.digit_left()) put_digit(lay, out);
        else out.put('0');
        return;
    case '*':
        if (lay.digit_left()) put_digit(lay, out);
        else out.put('*');
        return;
    case '<':
        if (lay.digit_left()) put_digit(lay, out);
        return;
    case ',':
        /* Only reached with a digit left or with nothing before it to
        ** stand in (the caller replaces it otherwise). */
        if (lay.digit_left()) out.put(lay.separator.bytes, lay.separator.len);
        else out.put(' ');
        return;
    case '.':
        out.put(lay.point.bytes, lay.point.len);
        return;
    case ')':
        out.put(lay.negative ? ')' : ' ');
        return;
    case '$':
    case '@':
    case '(':
    case '+':
    case '-':
        floating(lay, out, kind_of(*c));
        return;
    default:
        out.put(c, len);
        return;
    }
}

/* The value as a DECIMAL, with the separators its mode uses: the monetary
** ones (each where it is set) for a currency mask or a MONEY value. */
int32_t decimal_of(const rt_value_t *value, bool currency, const rt_conventions_t *conv, dec_t *d,
                   Layout &lay)
{
    static const char k_point[] = ".", k_comma[] = ",";
    lay.point = conv != nullptr ? convention(conv->decimal_point, conv->decimal_point_len, sizeof conv->decimal_point)
                                : Piece{k_point, 1};
    lay.separator = conv != nullptr
                        ? convention(conv->thousands_sep, conv->thousands_sep_len, sizeof conv->thousands_sep)
                        : Piece{k_comma, 1};
    dec_set_null(d);
    if (!currency) return value_as_decimal(value, d);
    if (conv != nullptr) {
        if (conv->mon_decimal_point[0] != '\0')
            lay.point = convention(conv->mon_decimal_point, conv->mon_decimal_point_len,
                                   sizeof conv->mon_decimal_point);
        if (conv->mon_thousands_sep[0] != '\0')
            lay.separator = convention(conv->mon_thousands_sep, conv->mon_thousands_sep_len,
                                       sizeof conv->mon_thousands_sep);
    }
    return value_as_money(value, d);
}

/* Fraction digit positions after the mask byte at from (the first '.'). */
int32_t count_fraction(const char *mask, const int32_t *starts, const int32_t *lens, int32_t nchars, int32_t from)
{
    int32_t n = 0;
    for (int32_t i = from + 1; i < nchars; i++)
        if (lens[i] == 1 && takes_digit(mask[starts[i]])) n++;
    return n;
}

} // namespace

int32_t rt_format_number(const rt_value_t *value, const char *mask, char *buffer)
{
    if (value == nullptr || mask == nullptr || buffer == nullptr) return RT_NUMFMT_E_MASK;
    size_t mask_len = strnlen(mask, RT_NUMFMT_MASK_MAX + 1);
    if (mask_len > RT_NUMFMT_MASK_MAX) return RT_NUMFMT_E_MASK;
    if (value->indicator < 0) {
        memset(buffer, ' ', mask_len);
        buffer[mask_len] = '\0';
        return 0;
    }

    int32_t rc = dbmoney_load();
    if (rc < 0) return rc;
    rt_locale_state_t *st = rt_thread_locale_state();
    /* The mask in whole characters, so that a multibyte literal whose
    ** bytes look like mask characters stays a literal. */
    GlLocale *ctx = rt_thread_locale_context();
    int32_t starts[RT_NUMFMT_MASK_MAX], lens[RT_NUMFMT_MASK_MAX], nchars = 0;
    int32_t first_point = -1, last_point = -1;
    bool currency = false;
    for (int32_t pos = 0; pos < (int32_t)mask_len; nchars++) {
        int32_t n = char_len(ctx, mask + pos, (int32_t)mask_len - pos);
        starts[nchars] = pos;
        lens[nchars] = n;
        if (n == 1 && (mask[pos] == '$' || mask[pos] == '@')) currency = true;
        if (n == 1 && mask[pos] == '.') {
            if (first_point < 0) first_point = nchars;
            last_point = nchars;
        }
        pos += n;
    }

    Layout lay;
    memset(&lay, 0, sizeof lay);
    dec_t d;
    rc = decimal_of(value, currency || value->type == SQL_MONEY, st->money.conventions, &d, lay);
    if (rc != 0) return rc;
    if (d.sign == DEC_NULL_SIGN) {
        /* A value whose own bytes hold its type's NULL pattern. */
        memset(buffer, ' ', mask_len);
        buffer[mask_len] = '\0';
        return 0;
    }
    lay.front = symbol_piece(st->money.front_symbol, sizeof st->money.front_symbol);
    lay.back = symbol_piece(st->money.back_symbol, sizeof st->money.back_symbol);

    int32_t fraction = first_point < 0 ? 0 : count_fraction(mask, starts, lens, nchars, first_point);
    int32_t dp = 0, neg = 0;
    char *digits = lay.digits + 1;
    rc = dec_to_digits_frac_buf(&d, fraction, &dp, &neg, digits, k_digits_size);
    if (rc != 0) return rc;
    lay.negative = neg != 0;
    if (dp < 0) {
        /* Zeros between the point and the first digit. More of them than
        ** fraction positions leave nothing that shows but zeros. */
        int32_t zeros = -dp;
        if (zeros > fraction) {
            memset(digits, '0', (size_t)fraction);
            digits[fraction] = '\0';
        } else {
            size_t n = strlen(digits);
            memmove(digits + zeros, digits, n + 1);
            memset(digits, '0', (size_t)zeros);
        }
        dp = 0;
    }

    /* The placed marks and the symbol list, in mask order. */
    for (int &p : lay.placed) p = 1;
    for (int32_t i = 0; i < nchars; i++) {
        int32_t kind = lens[i] == 1 ? kind_of(mask[starts[i]]) : -1;
        if (kind < 0) continue;
        lay.placed[kind] = 0;
        char c = mask[starts[i]];
        if (lay.nsymbols == 0 || lay.symbols[lay.nsymbols - 1] != c) lay.symbols[lay.nsymbols++] = c;
    }

    /* The digit cursor: past the fraction the last '.' lays out, a digit
    ** missing there made '0'; then back onto the last digit taken. */
    int32_t at = 1 + dp;
    if (last_point >= 0) {
        for (int32_t i = last_point + 1; i < nchars; i++) {
            if (lens[i] != 1 || !takes_digit(mask[starts[i]])) continue;
            if (lay.digits[at] == '\0') lay.digits[at] = '0';
            at++;
        }
    }
    lay.cursor = at - 1;

    Output out;
    const char *prev = " ";
    int32_t prev_len = 1;
    for (int32_t i = nchars - 1; i >= 0 && !out.overflow; i--) {
        const char *c = mask + starts[i];
        int32_t len = lens[i];
        if (len == 1 && *c == ',' && !lay.digit_left()) {
            c = prev;
            len = prev_len;
        }
        produce(lay, out, c, len);
        prev = c;
        prev_len = len;
    }
    if (out.overflow) return RT_NUMFMT_E_MASK;

    bool all_placed = true;
    for (int p : lay.placed) all_placed = all_placed && p == 1;
    int32_t n = out.length();
    if (all_placed && !lay.digit_left()) memcpy(buffer, out.bytes + out.start, (size_t)n);
    else memset(buffer, '*', (size_t)n);
    buffer[n] = '\0';
    return 0;
}

namespace {

/* Readies the locale, wraps data of host type in a value and formats it. */
int32_t format_host(const void *data, int32_t type, int32_t length, const char *mask, char *buffer)
{
    int32_t rc = rt_locale_ready();
    if (rc < 0) return rc;
    rt_value_t v;
    rc = host_to_value(data, type, &v, length, nullptr);
    if (rc != 0) return rc;
    return rt_format_number(&v, mask, buffer);
}

} // namespace

int32_t long_to_text_mask(int32_t value, const char *mask, char *buffer)
{
    return format_host(&value, HOST_INT, 0, mask, buffer);
}

int32_t double_to_text_mask(double value, const char *mask, char *buffer)
{
    return format_host(&value, HOST_DOUBLE, 0, mask, buffer);
}

int32_t dec_to_text_mask(const dec_t *value, const char *mask, char *buffer)
{
    if (value == nullptr) return RT_NUMFMT_E_MASK;
    /* A DECIMAL of its own precision: sixteen digits, floating point. */
    return format_host(value, HOST_DECIMAL, 0x10FF, mask, buffer);
}
