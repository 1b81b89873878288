/*
** The printf-style engine of the locale library: a walk over a wide format
** that copies plain characters and writes each directive's field through
** the number writers, the character and the string writers; the multibyte
** front end that converts the format to wide characters and the result
** back; the directive parser shared with the other engines.
*/
#include "locale/format/gl_printf.h"

#include <climits>
#include <cstring>

#include "locale/core/gl_ctype.h"
#include "locale/core/gl_ext.h"
#include "locale/core/gl_icu_call.h"
#include "locale/core/gl_mbtable.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_nav.h"
#include "locale/core/gl_query.h"
#include "locale/format/gl_fmt_wide.h"
#include "locale/format/gl_numfield.h"

namespace
{

bool single_byte(const GlLocale *loc)
{
    return loc->single_byte != 0 && !glicu::serves_ctype(loc);
}

int32_t fail(GlLocale *loc, int32_t err)
{
    _gl_set_error(loc, err);
    return -1;
}

/* A digit of a width or precision: an ASCII digit of the context's digit
** class (a context without character data takes the ASCII digits). A class
** test that fails leaves the cell as it was. */
bool is_digit(GlLocale *loc, gl_wchar_t wc)
{
    if (wc < '0' || wc > '9') return false;
    if (loc->class_table != nullptr) return (loc->class_table[wc] & GL_CLASS_DIGIT) != 0;
    if (loc->spec[GL_CTYPE - 2][0] == 0 && !glicu::serves_ctype(loc)) return true;
    /* Kept when the context was finished, by the rule below. */
    if (loc->ascii_widths_ready) return ((loc->ascii_digits >> (wc - '0')) & 1) != 0;
    int32_t cls = gl_ascii_class(loc, wc);
    if (cls >= 0) return (cls & GL_CLASS_DIGIT) != 0;
    int32_t saved = (*_gl_ext_errno(loc));
    bool digit = _gl_im_iswctype(loc, wc, GL_CLASS_DIGIT) != 0;
    if ((*_gl_ext_errno(loc)) != saved) (*_gl_ext_errno(loc)) = saved;
    return digit;
}

bool is_letter(gl_wchar_t wc)
{
    return (wc >= 'a' && wc <= 'z') || (wc >= 'A' && wc <= 'Z');
}

/* A run of digits as a number (*out untouched when there is none): false
** when it goes beyond 32 bits. */
bool read_number(GlLocale *loc, const gl_wchar_t **f, int32_t *out)
{
    int64_t v = 0;
    const gl_wchar_t *p = *f;
    while (is_digit(loc, *p)) {
        v = v * 10 + (*p - '0');
        if (v > INT32_MAX) return false;
        p++;
    }
    if (p != *f) *out = static_cast<int32_t>(v);
    *f = p;
    return true;
}

bool put(GlOutCursor *cur, gl_wchar_t wc)
{
    if (cur->count >= cur->capacity) return false;
    *cur->pos++ = wc;
    cur->count++;
    return true;
}

/* The character field: one character, padded to the width. */
int32_t format_char(GlLocale *loc, GlOutCursor *cur, gl_wchar_t wc, int32_t width, uint32_t flags)
{
    bool left = (flags & GL_FF_LEFT) != 0;
    gl_wchar_t pad_char = !left && (flags & GL_FF_ZERO) != 0 ? '0' : ' ';
    int64_t length = 1;
    if (width > 0) {
        int32_t w = gl_cursor_wcwidth(loc, cur, wc);
        int32_t p = gl_cursor_wcwidth(loc, cur, pad_char);
        if (p < 1) p = 1;
        if (width >= w) length = 1 + (static_cast<int64_t>(width) + p / 2 - w) / p;
    }
    if (static_cast<int64_t>(cur->count) + length > cur->capacity) return fail(loc, GL_E2BIG);
    if (left) {
        *cur->pos++ = wc;
        for (int64_t i = 1; i < length; i++)
            *cur->pos++ = ' ';
    } else {
        for (int64_t i = 1; i < length; i++)
            *cur->pos++ = pad_char;
        *cur->pos++ = wc;
    }
    cur->count += static_cast<int32_t>(length);
    return 0;
}

/* Of a string of len characters, how many the field takes (the precision;
** without one, at most the width) and how many pad characters it needs to
** fill the width in display columns. */
template <typename C>
void string_span(GlLocale *loc, GlOutCursor *cur, const C *chars, int64_t len, int32_t width, int32_t precision,
                 int64_t *taken, int64_t *pad)
{
    *taken = len;
    if (precision >= 0 && precision < *taken) *taken = precision;
    if (precision < 0 && width > 0 && width < *taken) *taken = width;
    *pad = 0;
    if (width > 0) {
        int64_t dw = 0;
        for (int64_t i = 0; i < *taken && dw < width; i++)
            dw += gl_cursor_wcwidth(loc, cur, chars[i]);
        if (width > dw) *pad = width - dw;
    }
}

/* The string field over len wide characters. */
int32_t format_wstring(GlLocale *loc, GlOutCursor *cur, const gl_wchar_t *ws, int64_t len, int32_t width,
                       int32_t precision, uint32_t flags)
{
    int64_t taken = 0, pad = 0;
    string_span(loc, cur, ws, len, width, precision, &taken, &pad);
    if (static_cast<int64_t>(cur->count) + taken + pad > cur->capacity) return fail(loc, GL_E2BIG);
    bool left = (flags & GL_FF_LEFT) != 0;
    gl_wchar_t pad_char = !left && (flags & GL_FF_ZERO) != 0 ? '0' : ' ';
    if (!left)
        for (int64_t i = 0; i < pad; i++)
            *cur->pos++ = pad_char;
    memcpy(cur->pos, ws, static_cast<size_t>(taken) * sizeof(gl_wchar_t));
    cur->pos += taken;
    if (left)
        for (int64_t i = 0; i < pad; i++)
            *cur->pos++ = ' ';
    cur->count += static_cast<int32_t>(taken + pad);
    return 0;
}

/* A multibyte string argument converted to wide characters for the string
** field: a local buffer for short strings, else one from the allocation
** hook, freed after the field. */
int32_t format_mbstring(GlLocale *loc, GlOutCursor *cur, const char *s, int32_t width, int32_t precision,
                        uint32_t flags)
{
    /* (length + 1) x 4 bytes against the local buffer's 128 bytes. */
    gl_wchar_t local[GL_PRINTF_LOCAL_FORMAT];
    GlWideBuf buf;
    int64_t len = gl_fmt_widen(loc, s, local, GL_PRINTF_LOCAL_FORMAT, &buf);
    if (len < 0) return -1;
    return format_wstring(loc, cur, buf.p, len, width, precision, flags);
}

/* Integer arguments: the slot of the length modifier, sign-extended for a
** signed conversion, zero-extended otherwise. */
enum Modifier { MOD_NONE, MOD_LONG, MOD_LLONG, MOD_SHORT, MOD_CHAR };

int64_t signed_arg(va_list *ap, Modifier mod)
{
    switch (mod) {
    case MOD_LLONG: return va_arg(*ap, int64_t);
    case MOD_SHORT: return static_cast<int16_t>(va_arg(*ap, int));
    case MOD_CHAR: return static_cast<int8_t>(va_arg(*ap, int));
    default: return static_cast<int32_t>(va_arg(*ap, int));
    }
}

uint64_t unsigned_arg(va_list *ap, Modifier mod)
{
    switch (mod) {
    case MOD_LLONG: return va_arg(*ap, uint64_t);
    case MOD_SHORT: return static_cast<uint16_t>(va_arg(*ap, unsigned int));
    case MOD_CHAR: return static_cast<uint8_t>(va_arg(*ap, unsigned int));
    default: return static_cast<uint32_t>(va_arg(*ap, unsigned int));
    }
}

/* The length modifier before a conversion letter (l, ll, L, Ll, h, hh, H,
** Hh), f moved past it. */
template <typename C> Modifier read_modifier(const C **f)
{
    const C *p = *f;
    Modifier mod = MOD_NONE;
    if (*p == 'l' || *p == 'L') {
        p++;
        mod = MOD_LONG;
        if (*p == 'l') {
            p++;
            mod = MOD_LLONG;
        }
    } else if (*p == 'h' || *p == 'H') {
        p++;
        mod = MOD_SHORT;
        if (*p == 'h') {
            p++;
            mod = MOD_CHAR;
        }
    }
    *f = p;
    return mod;
}

/* One directive's field; f stands on its conversion letter. */
int32_t directive_field(GlLocale *loc, GlOutCursor *cur, gl_wchar_t letter, Modifier mod, int32_t width,
                        int32_t precision, uint32_t flags, va_list *ap)
{
    int32_t base = 10;
    bool is_signed = false;
    switch (letter) {
    case 'd':
    case 'i': is_signed = true; break;
    case 'b':
        is_signed = true;
        base = 2;
        break;
    case 'u': break;
    case 'o': base = 8; break;
    case 'x': base = 16; break;
    case 'X':
        base = 16;
        flags |= GL_FF_UPPER;
        break;
    case 'q': base = 4; break;
    case 'p': {
        uint64_t v = reinterpret_cast<uintptr_t>(va_arg(*ap, void *));
        return gl_format_integer(loc, v, 0, 16, cur, width == 0 ? 16 : width, precision,
                                 flags | GL_FF_ZERO | GL_FF_UPPER);
    }
    case 'E':
    case 'G':
    case 'e':
    case 'f':
    case 'g': {
        int32_t style = letter == 'E' ? GL_STYLE_E
                        : letter == 'G' ? GL_STYLE_G
                        : letter == 'e' ? GL_STYLE_LE
                        : letter == 'g' ? GL_STYLE_LG
                                        : GL_STYLE_F;
        return gl_format_double(loc, va_arg(*ap, double), cur, width, precision, flags, style);
    }
    case 'c': {
        gl_wchar_t wc = 0;
        if (mod == MOD_LONG) {
            wc = va_arg(*ap, uint32_t);
        } else {
            const char *s = va_arg(*ap, const char *);
            if (s == nullptr) return fail(loc, GL_EBADCONV);
            if (single_byte(loc)) {
                wc = static_cast<uint8_t>(s[0]);
            } else if (gl_ismbsterm(loc, s) == 0) {
                int32_t n = _qrv_gl_full_mbtowc(loc, &wc, s, -1);
                if (n < 0) return -1;
                if (n == 0) wc = 0;
            }
            if (wc == 0) return fail(loc, GL_EBADCONV);
        }
        return format_char(loc, cur, wc, width, flags);
    }
    case 's': {
        if (mod == MOD_LONG) {
            const gl_wchar_t *ws = va_arg(*ap, const gl_wchar_t *);
            if (ws == nullptr) return fail(loc, GL_EBADCONV);
            return format_wstring(loc, cur, ws, gl_wcslen(ws), width, precision, flags);
        }
        const char *s = va_arg(*ap, const char *);
        if (s == nullptr) return fail(loc, GL_EBADCONV);
        return format_mbstring(loc, cur, s, width, precision, flags);
    }
    default: return fail(loc, GL_EBADCONV);
    }
    if (is_signed) {
        int64_t v = signed_arg(ap, mod);
        uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        return gl_format_integer(loc, mag, v < 0, base, cur, width, precision, flags);
    }
    return gl_format_integer(loc, unsigned_arg(ap, mod), 0, base, cur, width, precision, flags);
}

/* The engine walk over a wide format. On failure what was written stays,
** terminated. */
int32_t engine(GlLocale *loc, gl_wchar_t *out, int32_t capacity, const gl_wchar_t *format, va_list *ap)
{
    GlOutCursor cur;
    gl_out_cursor_init(&cur, out, capacity);
    const gl_wchar_t *f = format;
    int32_t rc = 0;
    while (*f != 0) {
        if (*f != '%') {
            const gl_wchar_t *run = f;
            while (*f != 0 && *f != '%')
                f++;
            int64_t n = f - run;
            int64_t room = static_cast<int64_t>(cur.capacity) - cur.count;
            bool fits = n <= room;
            if (!fits) n = room;
            memcpy(cur.pos, run, static_cast<size_t>(n) * sizeof(gl_wchar_t));
            cur.pos += n;
            cur.count += static_cast<int32_t>(n);
            if (!fits) {
                rc = fail(loc, GL_E2BIG);
                break;
            }
            continue;
        }
        if (f[1] == '%') {
            if (!put(&cur, '%')) {
                rc = fail(loc, GL_E2BIG);
                break;
            }
            f += 2;
            continue;
        }
        f++;
        int32_t just = 0, width = 0, precision = -1;
        gl_wchar_t pad = ' ';
        uint32_t flags = GL_FF_ARGS;
        if (gl_fmt_directive(loc, &f, &just, &pad, &width, &precision, &flags, nullptr, ap) != 0) {
            rc = -1;
            break;
        }
        if (*f == 0) {
            rc = fail(loc, GL_EFMTEND);
            break;
        }
        Modifier mod = read_modifier(&f);
        if (*f == 0) {
            rc = fail(loc, GL_EBADCONV);
            break;
        }
        gl_wchar_t letter = *f++;
        if (directive_field(loc, &cur, letter, mod, width, precision, flags, ap) != 0) {
            rc = -1;
            break;
        }
    }
    *cur.pos = 0;
    return rc < 0 ? -1 : cur.count - 1;
}

/* _gl_get_mbstring after its argument checks. Characters that are bytes of
** their own are stored directly; the others go through the context's
** encoder. */
int32_t put_mbstring(GlLocale *loc, char *out, const gl_wchar_t *in, int32_t size)
{
    bool single = single_byte(loc);
    const uint8_t *map = single ? nullptr : gl_fmt_ascii_map(loc);
    int32_t term = map != nullptr || single ? 1 : gl_mb_loc_min(loc);
    if (term < 1) term = 1;
    if (size < term) return fail(loc, GL_E2BIG);
    int64_t total = 0;
    int32_t rc = 0;
    for (const gl_wchar_t *p = in; *p != 0; p++) {
        if (single || (map != nullptr && *p < 0x80 && map[*p] == MBT_END)) {
            if (total + 1 + term > size) {
                rc = fail(loc, GL_E2BIG);
                break;
            }
            out[total++] = static_cast<char>(*p & 0xFF);
            continue;
        }
        char bytes[16];
        int32_t len = gl_full_wctomb(loc, bytes, *p);
        if (len < 0) {
            rc = fail(loc, GL_EILSEQ);
            break;
        }
        if (total + len + term > size) {
            rc = fail(loc, GL_E2BIG);
            break;
        }
        memcpy(out + total, bytes, static_cast<size_t>(len));
        total += len;
    }
    for (int32_t i = 0; i < term; i++)
        out[total + i] = 0;
    return rc < 0 ? -1 : static_cast<int32_t>(total);
}

/* ---- the byte shortcut of the multibyte entry points ----
** A format of plain bytes and the common directives (%d %i %u %x %X %s, %e
** %f %g %E %G and %%, a '-' or '0' flag, width, precision, length modifiers) in a context
** where every byte involved is a character of its own (any byte of a
** single-byte context; an ASCII byte that is a whole character of a
** multibyte one) is written straight as bytes: no wide copy of the format,
** no wide result, no narrowing. Widths are asked of the same cursor as the
** general walk asks, so fields come out the same. Anything else, and every
** failure, leaves the call to the general walk, which then reports it: the
** shortcut writes to the caller's buffer only once the whole result is
** known to fit. */

/* The shortcut serves only what the general walk makes in its local
** buffers (a format and each string of at most this many bytes, a result
** that fits the local result), so that no allocation the general walk
** would have asked for, and could have been refused, is skipped. */
const int64_t BYTES_TEXT_MAX = GL_PRINTF_LOCAL_FORMAT - 2;
const int32_t BYTES_LOCAL = GL_PRINTF_LOCAL_RESULT - 1;

struct ByteOut {
    char buf[BYTES_LOCAL];
    int32_t n = 0;

    bool fill(char c, int64_t count)
    {
        if (count > BYTES_LOCAL - n) return false;
        memset(buf + n, c, static_cast<size_t>(count));
        n += static_cast<int32_t>(count);
        return true;
    }
    bool copy(const char *s, int64_t count)
    {
        if (count > BYTES_LOCAL - n) return false;
        memcpy(buf + n, s, static_cast<size_t>(count));
        n += static_cast<int32_t>(count);
        return true;
    }
};

/* Which bytes are characters of their own, and the cursor that answers
** column widths for the whole call. */
struct ByteCall {
    GlLocale *loc;
    bool single;
    const uint8_t *map;
    /* Every ASCII character takes one column (worked out with the
    ** context). */
    bool narrow;
    GlOutCursor cur;

    bool own(uint8_t c) const { return c != 0 && (single || (c < 0x80 && map[c] == MBT_END)); }
    int32_t width(uint8_t c) { return narrow && c < 0x80 ? 1 : gl_cursor_wcwidth(loc, &cur, c); }
};

/* A run of width or precision digits (at most 4 digits: longer ones take
** the general walk); false when there is none or it is too long. */
bool byte_number(ByteCall *bc, const uint8_t **f, int32_t *out)
{
    const uint8_t *p = *f;
    int32_t v = 0;
    while (is_digit(bc->loc, *p)) {
        if (p - *f == 4) return false;
        v = v * 10 + (*p - '0');
        p++;
    }
    if (p == *f) return false;
    *out = v;
    *f = p;
    return true;
}

/* gl_format_integer's field for bases 10 and 16 without sign flags or the
** alternate form; grouped (flag ') when the separator is ASCII bytes of
** their own. */
bool byte_integer(ByteCall *bc, ByteOut *o, uint64_t mag, bool negative, int32_t base, bool upper, int32_t width,
                  int32_t precision, uint32_t flags)
{
    char digits[24]; /* least significant first */
    int32_t nd = 0;
    if (base == 10) {
        /* Two digits a step. */
        while (mag >= 100) {
            uint32_t two = static_cast<uint32_t>(mag % 100);
            mag /= 100;
            digits[nd++] = gl_digit_pairs[2 * two + 1];
            digits[nd++] = gl_digit_pairs[2 * two];
        }
        if (mag >= 10) {
            digits[nd++] = gl_digit_pairs[2 * mag + 1];
            digits[nd++] = gl_digit_pairs[2 * mag];
        } else {
            digits[nd++] = static_cast<char>('0' + mag);
        }
    } else {
        const char *letters = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        do {
            digits[nd++] = letters[mag & 15];
            mag >>= 4;
        } while (mag != 0);
    }
    char sign[8];
    int32_t sign_len = 0;
    if (negative) {
        gl_wchar_t sbuf[GL_NUM_TEXT_MAX];
        const gl_wchar_t *text = nullptr;
        int32_t len = 0;
        if (!gl_numeric_text(bc->loc, GL_NT_MINUS, sbuf, &text, &len)) return false;
        if (len > static_cast<int32_t>(sizeof sign)) return false;
        for (int32_t i = 0; i < len; i++) {
            if (text[i] >= 0x80 || !bc->own(static_cast<uint8_t>(text[i]))) return false;
            sign[sign_len++] = static_cast<char>(text[i]);
        }
    }
    /* Grouped (flag '): the separators the walk puts between the digits. */
    int64_t nsep = 0;
    int32_t sep_len = 0;
    char sep[8];
    GlGroupWalk walk;
    if ((flags & GL_FF_GROUP) != 0) {
        gl_wchar_t pbuf[GL_NUM_TEXT_MAX];
        const gl_wchar_t *st = nullptr;
        int32_t len = 0;
        if (!gl_numeric_text(bc->loc, GL_NT_SEP, pbuf, &st, &len)) return false;
        if (len > static_cast<int32_t>(sizeof sep)) return false;
        for (int32_t i = 0; i < len; i++) {
            if (st[i] >= 0x80 || !bc->own(static_cast<uint8_t>(st[i]))) return false;
            sep[sep_len++] = static_cast<char>(st[i]);
        }
        gl_group_start(&walk, bc->loc->texts.grouping, nd, GL_GROUP_BACKWARD);
        nsep = walk.separators;
    }
    int64_t text_len = nd + nsep * sep_len;
    int64_t zeros = precision > nd ? static_cast<int64_t>(precision) - nd : 0;
    bool zero_pad = (flags & GL_FF_ZERO) != 0;
    char pad_char = zero_pad ? '0' : ' ';
    int64_t pad = 0;
    if (width > 0 && bc->narrow) {
        /* Digits, separators, sign and pad are ASCII: one column each. */
        int64_t d = text_len + zeros + sign_len;
        if (width >= d) pad = width - d;
    } else if (width > 0) {
        int64_t d = 0;
        for (int32_t i = 0; i < nd; i++)
            d += bc->width(static_cast<uint8_t>(digits[i]));
        int64_t sw = 0;
        for (int32_t i = 0; i < sep_len; i++)
            sw += bc->width(static_cast<uint8_t>(sep[i]));
        d += nsep * sw;
        d += zeros * bc->width('0');
        for (int32_t i = 0; i < sign_len; i++)
            d += bc->width(static_cast<uint8_t>(sign[i]));
        int32_t w = bc->width(static_cast<uint8_t>(pad_char));
        if (w < 1) w = 1;
        if (width >= d) pad = (width - d + w / 2) / w;
    }
    bool left = (flags & GL_FF_LEFT) != 0 && !zero_pad;
    if (zero_pad && !o->copy(sign, sign_len)) return false;
    if (!left && !o->fill(pad_char, pad)) return false;
    if (!zero_pad && !o->copy(sign, sign_len)) return false;
    if (!o->fill('0', zeros)) return false;
    if (text_len > BYTES_LOCAL - o->n) return false;
    if (nsep > 0) {
        /* From the right, as gl_format_integer lays them out. */
        char *p = o->buf + o->n + text_len;
        /* A group's digits in one run, then its separator: the walk is
        ** asked once a group (the calls within a group only count its
        ** digits down), not once a digit. */
        for (int32_t i = 0; i < nd;) {
            int32_t run = walk.separators > 0 && walk.left > 0 && walk.left < nd - i ? walk.left : nd - i;
            for (int32_t end = i + run; i < end; i++)
                *--p = digits[i];
            if (i < nd && walk.separators > 0) {
                walk.left = 1;
                if (gl_group_insert(&walk))
                    for (int32_t k = sep_len - 1; k >= 0; k--)
                        *--p = sep[k];
            }
        }
        o->n += static_cast<int32_t>(text_len);
    } else {
        for (int32_t i = nd - 1; i >= 0; i--)
            o->buf[o->n++] = digits[i];
    }
    return !left || o->fill(' ', pad);
}

/* format_mbstring's field for a string whose every byte is a character of
** its own. */
bool byte_string(ByteCall *bc, ByteOut *o, const char *s, int32_t width, int32_t precision, uint32_t flags)
{
    const auto *b = reinterpret_cast<const uint8_t *>(s);
    int64_t len = 0;
    for (; b[len] != 0; len++)
        if (len == BYTES_TEXT_MAX || !bc->own(b[len])) return false;
    int64_t taken = 0, pad = 0;
    if (bc->narrow && !bc->single) {
        /* string_span's count when every byte is an ASCII character of one
        ** column. */
        taken = len;
        if (precision >= 0 && precision < taken) taken = precision;
        if (precision < 0 && width > 0 && width < taken) taken = width;
        if (width > taken) pad = width - taken;
    } else {
        string_span(bc->loc, &bc->cur, b, len, width, precision, &taken, &pad);
    }
    bool left = (flags & GL_FF_LEFT) != 0;
    char pad_char = !left && (flags & GL_FF_ZERO) != 0 ? '0' : ' ';
    if (!left && !o->fill(pad_char, pad)) return false;
    if (!o->copy(s, taken)) return false;
    return !left || o->fill(' ', pad);
}

/* gl_format_double's field, made in wide characters through the call's
** cursor and kept when every character is a byte of its own. The context's
** error cell is put back when the field is not kept: the general walk then
** makes the field again and reports what it finds. */
bool byte_double(ByteCall *bc, ByteOut *o, double value, int32_t width, int32_t precision, uint32_t flags,
                 int32_t style)
{
    gl_wchar_t wide[BYTES_LOCAL + 1];
    int32_t saved = (*_gl_ext_errno(bc->loc));
    bc->cur.pos = wide;
    bc->cur.count = 1;
    bc->cur.capacity = BYTES_LOCAL + 1 - o->n;
    bool ok = gl_format_double(bc->loc, value, &bc->cur, width, precision, flags, style) == 0;
    int32_t n = bc->cur.count - 1;
    for (int32_t i = 0; ok && i < n; i++) {
        if (wide[i] >= 0x80 || !bc->own(static_cast<uint8_t>(wide[i]))) ok = false;
        else o->buf[o->n + i] = static_cast<char>(wide[i]);
    }
    if (!ok) {
        (*_gl_ext_errno(bc->loc)) = saved;
        return false;
    }
    o->n += n;
    return true;
}

/* A first look at the format alone, so that a call the shortcut cannot
** make costs no more than this walk: short enough, bytes of their own, and
** every directive's conversion one the shortcut writes. */
bool bytes_format(const ByteCall &bc, const uint8_t *f)
{
    const uint8_t *start = f;
    for (; *f != 0; f++) {
        if (f - start == BYTES_TEXT_MAX || !bc.own(*f)) return false;
        if (*f != '%') continue;
        f++;
        while ((*f >= '0' && *f <= '9') || *f == '-' || *f == '\'' || *f == '.' || *f == 'l' || *f == 'L' ||
               *f == 'h' || *f == 'H')
            f++;
        switch (*f) {
        case 'd': case 'i': case 'u': case 'x': case 'X': case 's': case '%':
        case 'e': case 'f': case 'g': case 'E': case 'G': break;
        default: return false;
        }
    }
    return true;
}

/* The whole call through the shortcut: the result's byte count, or -1 when
** the general walk must make it (nothing written to out then). */
int32_t bytes_engine(GlLocale *loc, char *out, int32_t capacity, const char *format, va_list args)
{
    ByteCall bc;
    bc.loc = loc;
    bc.single = single_byte(loc);
    bc.map = bc.single ? nullptr : gl_fmt_ascii_map(loc);
    if (!bc.single && bc.map == nullptr) return -1;
    /* Here the bridge serves no character type: single_byte and the ASCII
    ** map both refuse a context it serves. */
    bc.narrow = loc->ascii_widths_ready != 0 && loc->ascii_narrow != 0;
    if (!bytes_format(bc, reinterpret_cast<const uint8_t *>(format))) return -1;
    gl_out_cursor_init(&bc.cur, nullptr, 0);
    ByteOut o;
    va_list ap;
    va_copy(ap, args);
    const auto *f = reinterpret_cast<const uint8_t *>(format);
    bool ok = true;
    while (ok && *f != 0) {
        if (*f != '%') {
            const uint8_t *run = f;
            while (*f != 0 && *f != '%' && bc.own(*f))
                f++;
            if (*f != 0 && *f != '%') ok = false;
            else ok = o.copy(reinterpret_cast<const char *>(run), f - run);
            continue;
        }
        f++;
        if (*f == '%') {
            ok = o.fill('%', 1);
            f++;
            continue;
        }
        /* The flags as gl_fmt_directive reads them: '-' and ' in any
        ** number and order, then a '0' that ends them (ignored after '-'). */
        uint32_t flags = 0;
        for (;; f++) {
            if (*f == '-') flags |= GL_FF_LEFT;
            else if (*f == '\'') flags |= GL_FF_GROUP;
            else break;
        }
        if (*f == '0') {
            if ((flags & GL_FF_LEFT) == 0) flags |= GL_FF_ZERO;
            f++;
        }
        int32_t width = 0, precision = -1;
        if (is_digit(loc, *f) && !byte_number(&bc, &f, &width)) {
            ok = false;
            break;
        }
        if (*f == '.') {
            f++;
            if (is_digit(loc, *f)) {
                ok = byte_number(&bc, &f, &precision);
            } else if (is_letter(*f)) {
                precision = 0;
            } else {
                ok = false;
            }
            if (!ok) break;
        }
        Modifier mod = read_modifier(&f);
        /* Grouping only for the decimal integers. */
        if ((flags & GL_FF_GROUP) != 0 && *f != 'd' && *f != 'i' && *f != 'u') {
            ok = false;
            break;
        }
        switch (*f++) {
        case 'd':
        case 'i': {
            int64_t v = signed_arg(&ap, mod);
            uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            ok = byte_integer(&bc, &o, mag, v < 0, 10, false, width, precision, flags);
            break;
        }
        case 'u': ok = byte_integer(&bc, &o, unsigned_arg(&ap, mod), false, 10, false, width, precision, flags); break;
        case 'x': ok = byte_integer(&bc, &o, unsigned_arg(&ap, mod), false, 16, false, width, precision, flags); break;
        case 'X': ok = byte_integer(&bc, &o, unsigned_arg(&ap, mod), false, 16, true, width, precision, flags); break;
        case 'E': ok = byte_double(&bc, &o, va_arg(ap, double), width, precision, flags, GL_STYLE_E); break;
        case 'G': ok = byte_double(&bc, &o, va_arg(ap, double), width, precision, flags, GL_STYLE_G); break;
        case 'e': ok = byte_double(&bc, &o, va_arg(ap, double), width, precision, flags, GL_STYLE_LE); break;
        case 'g': ok = byte_double(&bc, &o, va_arg(ap, double), width, precision, flags, GL_STYLE_LG); break;
        case 'f': ok = byte_double(&bc, &o, va_arg(ap, double), width, precision, flags, GL_STYLE_F); break;
        case 's': {
            if (mod != MOD_NONE) {
                ok = false;
                break;
            }
            const char *s = va_arg(ap, const char *);
            ok = s != nullptr && byte_string(&bc, &o, s, width, precision, flags);
            break;
        }
        default: ok = false; break;
        }
    }
    va_end(ap);
    if (!ok || *f != 0 || f - reinterpret_cast<const uint8_t *>(format) > BYTES_TEXT_MAX || o.n + 1 > capacity)
        return -1;
    memcpy(out, o.buf, static_cast<size_t>(o.n));
    out[o.n] = 0;
    return o.n;
}

/* The checks every entry point makes; false when the call goes no further
** (a null or static context is refused without a report). */
bool usable(GlLocale *loc)
{
    return loc != nullptr && !gl_is_static_locale(loc);
}

} // namespace

extern "C" {

int32_t gl_fmt_directive(GlLocale *loc, const gl_wchar_t **format, int32_t *just, gl_wchar_t *pad,
                         int32_t *width, int32_t *precision, uint32_t *flags, int32_t *position,
                         va_list *args)
{
    const gl_wchar_t *f = *format;
    if (position != nullptr) *position = 0;

    /* Positional directives: no engine has a place for the position. */
    if (is_digit(loc, *f)) {
        const gl_wchar_t *p = f;
        while (is_digit(loc, *p))
            p++;
        if (*p == '$') return fail(loc, GL_EBADDIR);
    }

    for (bool more = true; more;) {
        switch (*f) {
        case ' ': *flags |= GL_FF_SPACE; break;
        case '#': *flags |= GL_FF_ALT; break;
        case '\'': *flags |= GL_FF_GROUP; break;
        case '+': *flags |= GL_FF_PLUS; break;
        case '-': *flags |= GL_FF_LEFT; break;
        case '0':
            if ((*flags & GL_FF_LEFT) == 0) *flags |= GL_FF_ZERO;
            more = false;
            break;
        default: more = false; continue;
        }
        f++;
    }

    if (*f == '*') {
        f++;
        if ((*flags & GL_FF_ARGS) != 0 && args != nullptr)
            *width = va_arg(*args, int);
        else
            *flags |= GL_FF_STAR;
    } else if (!read_number(loc, &f, width)) {
        return fail(loc, GL_EBADDIR);
    }

    if (*f == '.') {
        f++;
        if (*f == '*') {
            f++;
            if (args == nullptr) return fail(loc, GL_EBADDIR);
            int32_t p = va_arg(*args, int);
            *precision = p < 0 ? -1 : p;
        } else if (is_digit(loc, *f)) {
            if (!read_number(loc, &f, precision)) return fail(loc, GL_EBADDIR);
        } else if (is_letter(*f)) {
            *precision = 0;
        } else if (*f == 0) {
            return fail(loc, GL_EFMTEND);
        } else {
            return fail(loc, GL_EBADDIR);
        }
    }

    if ((*flags & GL_FF_LEFT) != 0) {
        *just = -1;
        *pad = ' ';
    }
    if ((*flags & GL_FF_ZERO) != 0) {
        *just = 0;
        *pad = '0';
    }
    *format = f;
    return 0;
}

int32_t gl_wcsprintf_core(GlLocale *loc, gl_wchar_t *out, int32_t capacity, const gl_wchar_t *format,
                          va_list args)
{
    if (!usable(loc)) return -1;
    if (out == nullptr || format == nullptr) return fail(loc, GL_EBADCONV);
    if (capacity < 1) return fail(loc, GL_E2BIG);
    va_list ap;
    va_copy(ap, args);
    int32_t r = engine(loc, out, capacity, format, &ap);
    va_end(ap);
    return r;
}

int32_t gl_mbsprintf_core(GlLocale *loc, char *out, int32_t capacity, const char *format, va_list args)
{
    if (!usable(loc)) return -1;
    if (out == nullptr || format == nullptr) return fail(loc, GL_EBADCONV);
    if (capacity < 1) return fail(loc, GL_E2BIG);
    int32_t n = bytes_engine(loc, out, capacity, format, args);
    if (n >= 0) return n;
    return gl_mbsprintf_general(loc, out, capacity, format, args);
}

int32_t gl_mbsprintf_general(GlLocale *loc, char *out, int32_t capacity, const char *format, va_list args)
{
    if (!usable(loc)) return -1;
    if (out == nullptr || format == nullptr) return fail(loc, GL_EBADCONV);
    if (capacity < 1) return fail(loc, GL_E2BIG);

    gl_wchar_t local_format[GL_PRINTF_LOCAL_FORMAT];
    GlWideBuf wformat;
    if (gl_fmt_widen(loc, format, local_format, GL_PRINTF_LOCAL_FORMAT, &wformat) < 0) return -1;

    /* The wide result takes capacity + 1 characters. A short result is
    ** made in the local buffer first whatever the capacity; only a result
    ** that outgrows it is made again in a buffer of the full size. */
    gl_wchar_t local_result[GL_PRINTF_LOCAL_RESULT];
    GlWideBuf result;
    result.p = local_result;
    int32_t first = capacity < GL_PRINTF_LOCAL_RESULT ? capacity : GL_PRINTF_LOCAL_RESULT;
    int32_t before = (*_gl_ext_errno(loc));
    va_list ap;
    va_copy(ap, args);
    int32_t r = engine(loc, result.p, first, wformat.p, &ap);
    va_end(ap);
    if (r < 0 && first < capacity && (*_gl_ext_errno(loc)) == GL_E2BIG) {
        (*_gl_ext_errno(loc)) = before;
        if (!result.take(local_result, GL_PRINTF_LOCAL_RESULT, static_cast<int64_t>(capacity) + 1))
            return fail(loc, GL_ENOMEM);
        va_copy(ap, args);
        r = engine(loc, result.p, capacity, wformat.p, &ap);
        va_end(ap);
    }
    int32_t err = (*_gl_ext_errno(loc));
    /* A failed engine's partial result is copied too, and its error kept. */
    int32_t bytes = put_mbstring(loc, out, result.p, capacity);
    if (r < 0) {
        (*_gl_ext_errno(loc)) = err;
        return -1;
    }
    return bytes;
}

int32_t gl_wcsprintf(GlLocale *loc, gl_wchar_t *out, int32_t capacity, const gl_wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    int32_t r = gl_wcsprintf_core(loc, out, capacity, format, args);
    va_end(args);
    return r;
}

int32_t gl_wcsfnum(GlLocale *loc, gl_wchar_t *out, int32_t capacity, const gl_wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    int32_t r = gl_wcsprintf_core(loc, out, capacity, format, args);
    va_end(args);
    return r;
}

int32_t gl_mbsprintf(GlLocale *loc, char *out, int32_t capacity, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int32_t r = gl_mbsprintf_core(loc, out, capacity, format, args);
    va_end(args);
    return r;
}

int32_t gl_mbsfnum(GlLocale *loc, char *out, int32_t capacity, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int32_t r = gl_mbsprintf_core(loc, out, capacity, format, args);
    va_end(args);
    return r;
}

int32_t _gl_get_mbstring(GlLocale *loc, char *out, const gl_wchar_t *in, int32_t size)
{
    if (!usable(loc)) return -1;
    if (out == nullptr || in == nullptr) return fail(loc, GL_EBADCONV);
    return put_mbstring(loc, out, in, size);
}

} /* extern "C" */
