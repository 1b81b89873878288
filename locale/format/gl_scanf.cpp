/*
** The scanf-style engine of the locale library: a walk over a wide format
** that matches literal characters, skips white space and reads each
** directive's field from wide input (integers and doubles through the
** number conversions, strings and characters encoded for the context),
** storing through the caller's pointers. Widths are display columns.
*/
#include "locale/format/gl_scanf.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "locale/core/gl_ctype.h"
#include "locale/core/gl_ext.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_nav.h"
#include "locale/core/gl_query.h"
#include "locale/format/gl_fmt_wide.h"
#include "locale/format/gl_numconv.h"
#include "locale/format/gl_numfield.h"
#include "locale/format/gl_printf.h"

namespace
{

// Gives back -1 so that a caller can record the error and leave in one statement, as in return
// fail(loc, GL_EBADCONV).
int32_t fail(GlLocale *loc, int32_t err)
{
    _gl_set_error(loc, err);
    return -1;
}

// White space is decided by the context's character class, not by a fixed list, so what ends a %s
// field or matches a blank in the format can change with the locale.
bool is_space(GlLocale *loc, gl_wchar_t wc)
{
    return gl_fmt_has_class(loc, wc, GL_CLASS_SPACE);
}

/* Display columns of one input character (one for a character that does
** not print). */
int32_t columns(GlLocale *loc, GlOutCursor *cur, gl_wchar_t wc)
{
    // A negative width must not reach the callers: they subtract the result from the columns left,
    // so it would lengthen the field. A character of zero columns costs nothing, and a field
    // already at its full width still takes it.
    int32_t w = gl_cursor_wcwidth(loc, cur, wc);
    return w < 0 ? 1 : w;
}

/* The value of a digit of base at wc, or -1: the context's digits (ASCII
** ones) and the ASCII letters. */
int32_t base_digit(GlLocale *loc, gl_wchar_t wc, int32_t base)
{
    int32_t d = -1;
    if (wc >= '0' && wc <= '9')
        d = gl_fmt_has_class(loc, wc, GL_CLASS_DIGIT) ? static_cast<int32_t>(wc - '0') : -1;
    else if (wc >= 'a' && wc <= 'z')
        d = static_cast<int32_t>(wc - 'a') + 10;
    else if (wc >= 'A' && wc <= 'Z')
        d = static_cast<int32_t>(wc - 'A') + 10;
    // The one check against base serves digits and letters alike: '8' in base 8 gives 8 and is
    // refused, 'f' in base 16 gives 15 and passes, 'g' gives 16 and does not.
    return d >= 0 && d < base ? d : -1;
}

/* The first k characters at p, terminated, in local (GL_SCANF_LOCAL_DIGITS
** characters) or a buffer from the hook that buf owns; false when there is
** no memory. */
bool copy_field(const gl_wchar_t *p, int64_t k, gl_wchar_t *local, GlWideBuf *buf)
{
    // One more than k leaves room for the terminator. The copy is what enforces the width: the
    // conversions take no length and would otherwise read on into the characters behind the field.
    if (!buf->take(local, GL_SCANF_LOCAL_DIGITS, k + 1)) return false;
    memcpy(buf->p, p, static_cast<size_t>(k) * sizeof(gl_wchar_t));
    buf->p[k] = 0;
    return true;
}

/* The integer field reader behind gl_scan_integer and gl_scan_integer32. */
int32_t scan_integer(GlLocale *loc, uint64_t *value, int32_t *negative, int32_t base,
                     const gl_wchar_t **pos, int32_t width, int32_t precision, bool wide64)
{
    // *pos, *value and *negative are written only at the successful end, so each failure leaves
    // the caller at the start of the field. The work is done on p, num_end and q.
    const gl_wchar_t *start = *pos;
    const gl_wchar_t *p = start;
    gl_wchar_t mbuf[GL_NUM_TEXT_MAX];
    const gl_wchar_t *minus = nullptr;
    int32_t minus_len = 0;
    // The cell is cleared while the number is read, so that a nonzero value can only come from the
    // conversion. The earlier value goes back on success without overflow and on failures that
    // have no number of their own.
    int32_t saved_cell = (*_gl_ext_errno(loc));
    // When the lookup fails only the ASCII '-' counts as a minus. An error it may have left is
    // wiped by the clearing that follows.
    if (!gl_numeric_text(loc, GL_NT_MINUS, mbuf, &minus, &minus_len)) minus_len = 0;
    (*_gl_ext_errno(loc)) = 0;
    auto is_minus = [&](const gl_wchar_t *q) {
        if (minus_len <= 0) return false;
        // The minus text can be several characters long. The comparison stops at the first
        // difference, so a short input ends it at its terminator.
        for (int32_t i = 0; i < minus_len; i++)
            if (q[i] != minus[i]) return false;
        return true;
    };

    GlOutCursor cur;
    gl_out_cursor_init(&cur, nullptr, 0);
    int64_t chars = 0; /* characters of the field, for the precision */
    // Columns still free in the field. It means something only when width is above 0, and each use
    // below is guarded by that test.
    int64_t rem = width;
    bool neg = false;
    // With a width, leading white space belongs to the field: it costs columns and counts as
    // characters for the precision. Engine::run normally skips it beforehand, so this matters when
    // the left or zero flag held that skip back.
    if (width > 0) {
        while (*p != 0 && is_space(loc, *p)) {
            int32_t c = columns(loc, &cur, *p);
            if (c > rem) break;
            rem -= c;
            p++;
            chars++;
        }
    }
    /* The sign, whole. */
    int32_t sign_len = 0;
    // The sign is taken off before the conversion and reported through *negative, since the
    // locale's minus need not be the ASCII one. A '+' is taken here only with a width; without one
    // it stays in the text given to the conversion.
    if (is_minus(p)) {
        sign_len = minus_len;
        neg = true;
    } else if (*p == '-') {
        sign_len = 1;
        neg = true;
    } else if (width > 0 && *p == '+') {
        sign_len = 1;
    }
    if (sign_len > 0) {
        for (int32_t i = 0; i < sign_len; i++)
            rem -= width > 0 ? columns(loc, &cur, p[i]) : 0;
        p += sign_len;
        chars += sign_len;
        /* No width left, a second sign, or anything but a digit after the
        ** sign: no number. */
        if ((width > 0 && rem <= 0) ||
            (!(*p >= '0' && *p <= '9') && !((*p | 0x20) >= 'a' && (*p | 0x20) <= 'z'))) {
            (*_gl_ext_errno(loc)) = saved_cell;
            return -1;
        }
    }

    const gl_wchar_t *num_end = p;
    uint64_t v = 0;
    int saved_errno = errno;
    // The C conversions set errno to ERANGE but do not reset it, so an old value would look like
    // an overflow. The caller's errno is put back on each way out.
    errno = 0;
    if (width <= 0) {
        gl_wchar_t *e = nullptr;
        v = wide64 ? gl_wcstoull(loc, p, &e, base, 0) : gl_wcstoul(loc, p, &e, base, 0);
        // An empty conversion and an error in the cell both mean no number. An error the
        // conversion set stays for the caller; otherwise the earlier cell value returns.
        if (e == p || (*_gl_ext_errno(loc)) != 0) {
            errno = saved_errno;
            if ((*_gl_ext_errno(loc)) == 0) (*_gl_ext_errno(loc)) = saved_cell;
            return -1;
        }
        chars += e - p;
        num_end = e;
    } else {
        /* The digits within the width, copied. */
        int64_t k = 0, cols = 0;
        while (true) {
            gl_wchar_t wc = p[k];
            // The x of a 0x prefix is no digit, so it is let through at index 1 after a '0'.
            // Without this a hexadecimal field would stop after its first zero.
            bool prefix = base == 16 && k == 1 && p[0] == '0' && (wc == 'x' || wc == 'X');
            if (wc == 0 || (!prefix && base_digit(loc, wc, base) < 0)) break;
            int32_t c = columns(loc, &cur, wc);
            if (cols + c > rem) break;
            cols += c;
            k++;
        }
        // local is declared ahead of buf because buf.p may point into it.
        gl_wchar_t local[GL_SCANF_LOCAL_DIGITS];
        GlWideBuf buf;
        if (!copy_field(p, k, local, &buf)) {
            errno = saved_errno;
            return fail(loc, GL_ENOMEM);
        }
        gl_wchar_t *e = nullptr;
        v = wide64 ? gl_wcstoull(loc, buf.p, &e, base, 0) : gl_wcstoul(loc, buf.p, &e, base, 0);
        if (e == buf.p || (*_gl_ext_errno(loc)) != 0) {
            errno = saved_errno;
            if ((*_gl_ext_errno(loc)) == 0) (*_gl_ext_errno(loc)) = saved_cell;
            return -1;
        }
        int64_t used = e - buf.p;
        // Only the characters the conversion used are charged, not all that were copied. What is
        // left of rem can then pay for white space after the number.
        for (int64_t i = 0; i < used; i++)
            rem -= columns(loc, &cur, p[i]);
        chars += used;
        num_end = p + used;
    }
    // Read before errno is restored. Overflow is no failure here: the value is stored, the
    // position moves on, the result is 0, and the cell holds GL_EOVERFLOW.
    bool range = errno == ERANGE;
    errno = saved_errno;

    /* White space after the number: within the width, up to the precision. */
    const gl_wchar_t *q = num_end;
    if (width > 0 || precision >= 0) {
        // A precision is a count of characters the field must reach, padded with blanks. With
        // precision 5 and no width, "12   x" gives 2 digits and 3 blanks and stops at x. With a
        // width alone, white space is taken as far as the columns allow.
        int32_t mask = width > 0 && precision < 0 ? GL_CLASS_SPACE : GL_CLASS_BLANK;
        while (*q != 0 && gl_fmt_has_class(loc, *q, mask) && (precision < 0 || chars < precision)) {
            if (width > 0) {
                int32_t c = columns(loc, &cur, *q);
                if (c > rem) break;
                rem -= c;
            }
            q++;
            chars++;
        }
        // A field that ends short of its precision is refused whole, even though its digits were
        // good.
        if (precision >= 0 && chars < precision) {
            (*_gl_ext_errno(loc)) = saved_cell;
            return -1;
        }
    }
    (*_gl_ext_errno(loc)) = range ? GL_EOVERFLOW : saved_cell;
    *value = v;
    *negative = neg ? 1 : 0;
    *pos = q;
    return 0;
}

/* Slots an integer conversion stores into. */
enum IntSlot { SLOT_SIGNED, SLOT_UNSIGNED, SLOT_BITS };

/* The value stored for magnitude and sign in a slot of bits (16 or 32);
** *clamped when it is the nearest limit of a value outside the slot. */
int64_t slot_value(uint64_t mag, bool neg, IntSlot slot, int32_t bits, bool *clamped)
{
    int64_t smax = bits == 16 ? INT16_MAX : INT32_MAX;
    int64_t smin = bits == 16 ? INT16_MIN : INT32_MIN;
    int64_t umax = bits == 16 ? UINT16_MAX : UINT32_MAX;
    // Bit patterns (b, o, q, x) share the unsigned limit: 40000 in 16 bits is clamped to 32767 for
    // a signed slot but kept for SLOT_BITS, whose int16_t then reads -25536.
    int64_t hi = slot == SLOT_SIGNED ? smax : umax;
    *clamped = false;
    // A negative number has the signed lower limit in whatever slot. The comparison is done in 64
    // bits, so a magnitude of exactly 32768 or 2147483648 still fits.
    if (neg) {
        if (mag > static_cast<uint64_t>(-smin)) {
            *clamped = true;
            return smin;
        }
        return -static_cast<int64_t>(mag);
    }
    if (mag > static_cast<uint64_t>(hi)) {
        *clamped = true;
        return hi;
    }
    return static_cast<int64_t>(mag);
}

/* One scan. */
class Engine
{
  public:
    Engine(GlLocale *loc, const gl_wchar_t *input, va_list *ap) : loc_(loc), in_(input), ap_(ap)
    {
        // The cursor has no buffer behind it; it serves only to measure display columns.
        gl_out_cursor_init(&cur_, nullptr, 0);
    }

    int32_t run(const gl_wchar_t *format);

  private:
    /* The count, with an error cleared earlier for a numeric field put back. */
    int32_t finish()
    {
        // An error of the scan's last steps wins; the saved one returns only to an empty cell. A
        // clamped first number is thus still reported after later fields were read well.
        if (saved_ != 0 && (*_gl_ext_errno(loc_)) == 0) (*_gl_ext_errno(loc_)) = saved_;
        return count_;
    }
    /* A field that failed ends the scan. */
    int32_t field_failed()
    {
        // Lack of memory is the one field failure that discards the count. Other failures give the
        // number of fields stored so far, which may be 0.
        if ((*_gl_ext_errno(loc_)) == GL_ENOMEM) return -1;
        return finish();
    }
    void numeric_field()
    {
        // The number readers clear or overwrite the cell, so an error from an earlier field is
        // moved to saved_ first. A later one replaces it.
        if ((*_gl_ext_errno(loc_)) != 0) {
            saved_ = (*_gl_ext_errno(loc_));
            (*_gl_ext_errno(loc_)) = 0;
        }
    }
    void skip_space()
    {
        while (*in_ != 0 && is_space(loc_, *in_))
            in_++;
    }
    /* 0 the field was read (assigned or not), 1 the scan ends with the
    ** count, -1 it fails with -1. */
    int32_t integer(gl_wchar_t letter, bool shrt, int32_t width, int32_t precision, bool suppress);
    int32_t dbl(int32_t width, int32_t precision, uint32_t flags, bool suppress);
    int32_t string(bool wide, int32_t width, bool suppress);
    int32_t character(bool wide, bool suppress);

    GlLocale *loc_;
    // The next unread character. Each field reader moves it on, and the following directive
    // continues from there.
    const gl_wchar_t *in_;
    // A pointer, not a copy: the field readers each draw arguments, and all must advance the same
    // list.
    va_list *ap_;
    GlOutCursor cur_;
    int32_t count_ = 0;
    int32_t saved_ = 0;
};

int32_t Engine::integer(gl_wchar_t letter, bool shrt, int32_t width, int32_t precision,
                        bool suppress)
{
    int32_t base = 10;
    IntSlot slot = SLOT_SIGNED;
    switch (letter) {
    case 'b':
        base = 2;
        slot = SLOT_BITS;
        break;
    case 'o':
        base = 8;
        slot = SLOT_BITS;
        break;
    // Here q is a conversion of its own, base 4, and not the length modifier some C libraries
    // know.
    case 'q':
        base = 4;
        slot = SLOT_BITS;
        break;
    case 'x':
    case 'X':
        base = 16;
        slot = SLOT_BITS;
        break;
    case 'u':
        slot = SLOT_UNSIGNED;
        break;
    // Only d and i arrive here, as run has refused unknown letters. Both read base 10, so i does
    // not look for 0x or a leading 0 as in C.
    default:
        break;
    }
    numeric_field();
    uint64_t mag = 0;
    int32_t neg = 0;
    if (gl_scan_integer(loc_, &mag, &neg, base, &in_, width, precision) != 0) return 1;
    // Any minus is refused, "-0" included, and the whole scan gives -1. For the bit conversions a
    // minus is allowed: "-1" under x stores all ones.
    if (neg && slot == SLOT_UNSIGNED) return fail(loc_, GL_EBADCONV);
    bool clamped = false;
    int64_t v = slot_value(mag, neg != 0, slot, shrt ? 16 : 32, &clamped);
    // Overflow is noted but does not stop the scan; the nearest limit is stored and the field
    // counts. A suppressed field takes the same checks and only skips the store and the count.
    if (clamped) _gl_set_error(loc_, GL_EOVERFLOW);
    if (suppress) return 0;
    if (shrt) {
        // The step through the unsigned type keeps the low bits, so a bit pattern above the signed
        // limit lands unchanged in the caller's signed object.
        int16_t s = static_cast<int16_t>(static_cast<uint16_t>(v));
        *va_arg(*ap_, int16_t *) = s;
    } else {
        int32_t s = static_cast<int32_t>(static_cast<uint32_t>(v));
        *va_arg(*ap_, int32_t *) = s;
    }
    count_++;
    return 0;
}

// The argument is a double pointer whatever the length letter, unlike C, where a plain %f stores a
// float.
int32_t Engine::dbl(int32_t width, int32_t precision, uint32_t flags, bool suppress)
{
    numeric_field();
    double v = 0;
    if (gl_scan_double(loc_, &v, &in_, width, precision, flags) != 0) return 1;
    if (suppress) return 0;
    *va_arg(*ap_, double *) = v;
    count_++;
    return 0;
}

int32_t Engine::string(bool wide, int32_t width, bool suppress)
{
    // Checked before an argument is drawn, so at the end of the input the caller's buffer is not
    // touched.
    if (*in_ == 0) return 1;
    gl_wchar_t *wout = nullptr;
    char *out = nullptr;
    if (!suppress) {
        if (wide)
            wout = va_arg(*ap_, gl_wchar_t *);
        else
            out = va_arg(*ap_, char *);
    }
    bool single = gl_fmt_single_byte(loc_);
    int64_t cols = 0, taken = 0;
    int32_t rc = 0;
    // The width limits display columns, not bytes or characters. The caller's buffer must hold the
    // encoded form of everything taken, plus the terminator.
    while (*in_ != 0 && !is_space(loc_, *in_)) {
        if (width > 0) {
            int32_t c = columns(loc_, &cur_, *in_);
            if (cols + c > width) break;
            cols += c;
        }
        if (wout != nullptr) {
            *wout++ = *in_;
        } else if (out != nullptr) {
            if (single) {
                *out++ = static_cast<char>(*in_ & 0xFF);
            } else {
                char bytes[16];
                int32_t n = gl_full_wctomb(loc_, bytes, *in_);
                // A character with no encoding in the context ends the scan. What was stored
                // before it is still terminated below, but the field is not counted.
                if (n <= 0) {
                    _gl_set_error(loc_, GL_EILSEQ);
                    rc = 1;
                    break;
                }
                memcpy(out, bytes, static_cast<size_t>(n));
                out += n;
            }
        }
        in_++;
        taken++;
    }
    if (wout != nullptr) *wout = 0;
    if (out != nullptr) gl_mbsterm(loc_, out);
    if (rc != 0) return rc;
    // Nothing is taken when the input stands on white space that was not skipped, or when the
    // first character is wider than the width. The buffer then holds an empty string and the field
    // does not count.
    if (taken == 0) return 1;
    if (!suppress) count_++;
    return 0;
}

int32_t Engine::character(bool wide, bool suppress)
{
    if (*in_ == 0) return 1;
    // The character is consumed before anything can fail, and white space is as good as any other
    // here.
    gl_wchar_t wc = *in_++;
    if (suppress) return 0;
    if (wide) {
        *va_arg(*ap_, uint32_t *) = wc;
    } else {
        char *out = va_arg(*ap_, char *);
        if (gl_fmt_single_byte(loc_)) {
            *out = static_cast<char>(wc & 0xFF);
        } else {
            char bytes[16];
            int32_t n = gl_full_wctomb(loc_, bytes, wc);
            if (n <= 0) {
                _gl_set_error(loc_, GL_EILSEQ);
                return 1;
            }
            // No terminator follows, so the caller must know the length of a multibyte character
            // by other means.
            memcpy(out, bytes, static_cast<size_t>(n));
        }
    }
    count_++;
    return 0;
}

int32_t Engine::run(const gl_wchar_t *format)
{
    const gl_wchar_t *f = format;
    while (*f != 0) {
        if (is_space(loc_, *f)) {
            while (*f != 0 && is_space(loc_, *f))
                f++;
            // White space in the format matches any amount in the input, none included.
            skip_space();
            continue;
        }
        if (*f == '%' && f[1] == '%') {
            /* One input character, whatever it is; none at the end. */
            if (*in_ == 0) return finish();
            f += 2;
            in_++;
            continue;
        }
        if (*f != '%') {
            // A mismatch gives -1 and not the count, unlike C: "%d,%d" on "7;8" stores 7 and then
            // fails. Reaching the end of the input at a literal counts as a mismatch too.
            if (*f != *in_) return fail(loc_, GL_EBADCONV);
            f++;
            in_++;
            continue;
        }
        f++;
        int32_t just = 0, width = 0, precision = -1;
        gl_wchar_t pad = ' ';
        uint32_t flags = 0;
        if (gl_fmt_directive(loc_, &f, &just, &pad, &width, &precision, &flags, nullptr, ap_) != 0)
            return -1;
        if (*f == 0) return fail(loc_, GL_EFMTEND);
        // l matters only to s and c, and h only to the integer conversions, which otherwise store
        // 32 bits with or without l.
        bool lng = false, shrt = false;
        if (*f == 'l' || *f == 'L') {
            lng = true;
            f++;
        } else if (*f == 'h' || *f == 'H') {
            shrt = true;
            f++;
        }
        // Tested again because the format may also stop right after the length letter.
        if (*f == 0) return fail(loc_, GL_EFMTEND);
        gl_wchar_t letter = *f++;
        bool suppress = (flags & GL_FF_STAR) != 0;
        int32_t r;
        // The letter is judged before any input is skipped or argument drawn for the field; the
        // second switch can then treat what remains as integers.
        switch (letter) {
        case 'd':
        case 'i':
        case 'b':
        case 'o':
        case 'q':
        case 'x':
        case 'X':
        case 'u':
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
        case 's':
            break;
        case 'c':
            // From width 2 on, c is read by string, which has no use for a precision, so the
            // combination is refused.
            if (width >= 2 && precision >= 0) return fail(loc_, GL_EBADCONV);
            break;
        default:
            return fail(loc_, GL_EBADCONV);
        }
        // This applies to c as well, where C would not skip: " a" under %c gives 'a'. The left or
        // zero flag keeps the white space, which then counts as part of the field.
        if ((flags & (GL_FF_LEFT | GL_FF_ZERO)) == 0) skip_space();
        switch (letter) {
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
            r = dbl(width, precision, flags, suppress);
            break;
        case 's':
            r = string(lng, width, suppress);
            break;
        case 'c':
            // With a width of 2 or more, c behaves like s: it stops at white space and writes a
            // terminator. Below that exactly one character is read.
            r = width >= 2 ? string(lng, width, suppress) : character(lng, suppress);
            break;
        default:
            r = integer(letter, shrt, width, precision, suppress);
            break;
        }
        if (r < 0) return -1;
        if (r > 0) return field_failed();
    }
    return finish();
}

bool usable(GlLocale *loc)
{
    return loc != nullptr && !gl_is_static_locale(loc);
}

} // namespace

extern "C" {

int32_t gl_scan_integer(GlLocale *loc, uint64_t *value, int32_t *negative, int32_t base,
                        const gl_wchar_t **pos, int32_t width, int32_t precision)
{
    if (loc == nullptr || value == nullptr || negative == nullptr || pos == nullptr ||
        *pos == nullptr)
        return -1;
    return scan_integer(loc, value, negative, base, pos, width, precision, true);
}

int32_t gl_scan_integer32(GlLocale *loc, uint32_t *value, int32_t *negative, int32_t base,
                          const gl_wchar_t **pos, int32_t width, int32_t precision)
{
    if (loc == nullptr || value == nullptr || negative == nullptr || pos == nullptr ||
        *pos == nullptr)
        return -1;
    uint64_t v = 0;
    int32_t r = scan_integer(loc, &v, negative, base, pos, width, precision, false);
    // *value changes only when a number was read, the same rule scan_integer keeps for *negative
    // and *pos.
    if (r == 0) *value = static_cast<uint32_t>(v);
    return r;
}

int32_t gl_scan_double(GlLocale *loc, double *value, const gl_wchar_t **pos, int32_t width,
                       int32_t precision, uint32_t flags)
{
    if (loc == nullptr || value == nullptr || pos == nullptr || *pos == nullptr) return -1;
    const gl_wchar_t *p = *pos;
    // White space must be skipped by the caller; it is refused here, before the cell is touched.
    if (*p == 0 || is_space(loc, *p)) return -1;
    int32_t saved_cell = (*_gl_ext_errno(loc));
    (*_gl_ext_errno(loc)) = 0;
    int32_t grouping = (flags & GL_FF_GROUP) != 0 ? 1 : 0;
    int saved_errno = errno;
    errno = 0;
    double v = 0;
    int64_t used = 0;
    if (width > 0) {
        /* The characters within the width, copied; the input moves past
        ** those the number used. */
        GlOutCursor cur;
        gl_out_cursor_init(&cur, nullptr, 0);
        int64_t k = 0, cols = 0;
        // Unlike the integer reader, this copies whatever fits the width and lets the conversion
        // find the end. Copying "12 ab" for width 5 with only "12" used moves the input by 2.
        while (p[k] != 0) {
            int32_t c = columns(loc, &cur, p[k]);
            if (cols + c > width) break;
            cols += c;
            k++;
        }
        gl_wchar_t local[GL_SCANF_LOCAL_DIGITS];
        GlWideBuf buf;
        if (!copy_field(p, k, local, &buf)) {
            errno = saved_errno;
            return fail(loc, GL_ENOMEM);
        }
        gl_wchar_t *e = nullptr;
        v = gl_wcstod(loc, buf.p, &e, grouping);
        used = e - buf.p;
    } else {
        gl_wchar_t *e = nullptr;
        v = gl_wcstod(loc, p, &e, grouping);
        used = e - p;
    }
    // As with integers, a number out of range is still stored with result 0, and GL_EOVERFLOW goes
    // to the cell.
    bool range = errno == ERANGE;
    errno = saved_errno;
    // This number has to stay in the cell, since Engine::field_failed reads it to turn the result
    // into -1.
    if ((*_gl_ext_errno(loc)) == GL_ENOMEM) return -1;
    if (used == 0 || (*_gl_ext_errno(loc)) != 0) {
        (*_gl_ext_errno(loc)) = 0;
        return -1;
    }
    const gl_wchar_t *q = p + used;
    if (precision >= 0) {
        int64_t chars = used;
        // The precision asks for a minimum of characters: with 6, "1.5   x" uses 3 and takes 3
        // spaces. Falling short is an error, and *value and *pos stay as they were.
        while (chars < precision && *q != 0 && is_space(loc, *q)) {
            q++;
            chars++;
        }
        if (chars < precision) return fail(loc, GL_EBADDIR);
    }
    (*_gl_ext_errno(loc)) = range ? GL_EOVERFLOW : saved_cell;
    *value = v;
    *pos = q;
    return 0;
}

int32_t gl_wcsscanf_core(GlLocale *loc, const gl_wchar_t *input, const gl_wchar_t *format,
                         va_list args)
{
    // A null or static context gets -1 with no error number recorded.
    if (!usable(loc)) return -1;
    if (input == nullptr || format == nullptr) return fail(loc, GL_EBADCONV);
    va_list ap;
    // On platforms where va_list is an array type, a parameter of that type is really a pointer
    // and its address has the wrong type. The copy is a true va_list that Engine can point to.
    va_copy(ap, args);
    Engine e(loc, input, &ap);
    int32_t r = e.run(format);
    va_end(ap);
    return r;
}

int32_t gl_mbsscanf_core(GlLocale *loc, const char *input, const char *format, va_list args)
{
    if (!usable(loc)) return -1;
    if (input == nullptr || format == nullptr) return fail(loc, GL_EBADCONV);
    gl_wchar_t local_input[GL_SCANF_LOCAL_INPUT];
    gl_wchar_t local_format[GL_SCANF_LOCAL_FORMAT];
    // The widened texts live in these buffers or in the local arrays, and must last until the scan
    // returns, since Engine reads the input in place.
    GlWideBuf winput, wformat;
    if (gl_fmt_widen(loc, input, local_input, GL_SCANF_LOCAL_INPUT, &winput) < 0) return -1;
    if (gl_fmt_widen(loc, format, local_format, GL_SCANF_LOCAL_FORMAT, &wformat) < 0) return -1;
    return gl_wcsscanf_core(loc, winput.p, wformat.p, args);
}

/* The wide entry points: the cell cleared first, -1 when it holds 3 at
** the end. */
static int32_t wide_entry(GlLocale *loc, const gl_wchar_t *input, const gl_wchar_t *format,
                          va_list args)
{
    if (!usable(loc)) return -1;
    (*_gl_ext_errno(loc)) = 0;
    int32_t r = gl_wcsscanf_core(loc, input, format, args);
    // Because the cell was cleared on entry, an out-of-memory number found here belongs to this
    // scan and not to an earlier call.
    return (*_gl_ext_errno(loc)) == GL_ENOMEM ? -1 : r;
}

int32_t gl_wcsscanf(GlLocale *loc, const gl_wchar_t *input, const gl_wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    int32_t r = wide_entry(loc, input, format, args);
    va_end(args);
    return r;
}

int32_t gl_wcspnum(GlLocale *loc, const gl_wchar_t *input, const gl_wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    int32_t r = wide_entry(loc, input, format, args);
    va_end(args);
    return r;
}

int32_t gl_mbsscanf(GlLocale *loc, const char *input, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The cell is not cleared first here, as wide_entry does for the wide forms, so a caller who
    // wants to tell a new error from an old one clears it beforehand.
    int32_t r = gl_mbsscanf_core(loc, input, format, args);
    va_end(args);
    return r;
}

int32_t gl_mbspnum(GlLocale *loc, const char *input, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int32_t r = gl_mbsscanf_core(loc, input, format, args);
    va_end(args);
    return r;
}

} /* extern "C" */
