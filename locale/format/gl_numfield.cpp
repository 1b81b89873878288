/*
** Locale number fields: integers and doubles written as fields of wide
** characters with the context's numeric conventions (decimal point,
** thousands separator and grouping, numeric signs) and widths in display
** columns. The digits of a double come from std::to_chars, which follows
** the printf conversion rules and never reads the host's locale.
*/
#include "locale/format/gl_numfield.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "locale/core/gl_ctype.h"
#include "locale/core/gl_ext.h"
#include "locale/core/gl_icu_call.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_nav.h"

namespace
{

/* A numeric text of the context as wide characters. */
struct NumText {
    // Not owned: this points into the context's wide twin, a constant fallback or the caller's
    // buffer, so it is good only as long as that storage is.
    const gl_wchar_t *s;
    int32_t len;
};

/* Longest numeric text taken when the context holds no wide twin of it. */
constexpr int32_t TEXT_MAX = GL_NUM_TEXT_MAX;

constexpr gl_wchar_t W_DOT[] = {'.', 0};
constexpr gl_wchar_t W_EMPTY[] = {0};
constexpr gl_wchar_t W_PLUS[] = {'+', 0};
constexpr gl_wchar_t W_MINUS[] = {'-', 0};

// The context's single-byte flag counts only while ICU does not serve its character data; with
// ICU, bytes must go through the multibyte conversion.
bool single_byte(const GlLocale *loc)
{
    return loc->single_byte != 0 && !glicu::serves_ctype(loc);
}

/* One numeric text: the wide twin the context made when it loaded the
** category; without a loaded category (null text) the C convention
** fallback; a text without its twin is converted here character by
** character (false with GL_EILSEQ when a character does not convert). */
bool num_text(GlLocale *loc, const char *text, const gl_wchar_t *twin, const gl_wchar_t *fallback,
              gl_wchar_t *buf, NumText *out)
{
    // The fallback stands in for a null text, not for a missing twin. With the non-null fallbacks
    // passed here, w can be null below only when text is not, so text can be measured and
    // converted.
    const gl_wchar_t *w = fallback;
    if (text != nullptr) w = twin;
    if (w == nullptr) {
        int32_t n = static_cast<int32_t>(_gl_text_len(text));
        int32_t len = 0, at = 0;
        while (at < n) {
            gl_wchar_t wc = 0;
            int32_t used = 1;
            if (single_byte(loc))
                wc = static_cast<uint8_t>(text[at]);
            else
                used = gl_full_mbtowc(loc, &wc, text + at, n - at);
            // A conversion that uses no bytes would loop forever, so it ends the work like a
            // failed one. A text too long for the buffer gets the same error; the limit of
            // TEXT_MAX - 1 characters keeps room for the terminator, and buf must therefore hold
            // TEXT_MAX characters.
            if (used <= 0 || len >= TEXT_MAX - 1) {
                _gl_set_error(loc, GL_EILSEQ);
                return false;
            }
            buf[len++] = wc;
            at += used;
        }
        buf[len] = 0;
        w = buf;
    }
    out->s = w;
    out->len = gl_wcslen(w);
    return true;
}

bool decimal_point(GlLocale *loc, gl_wchar_t *buf, NumText *out)
{
    return num_text(loc, loc->texts.decimal_point, loc->texts.wdecimal_point, W_DOT, buf, out);
}

// The fallback is empty, so without a loaded category the groups are written with nothing between
// them.
bool separator(GlLocale *loc, gl_wchar_t *buf, NumText *out)
{
    return num_text(loc, loc->texts.thousands_sep, loc->texts.wthousands_sep, W_EMPTY, buf, out);
}

bool positive_sign(GlLocale *loc, gl_wchar_t *buf, NumText *out)
{
    return num_text(loc, loc->texts.num_positive_sign, loc->texts.wnum_positive_sign, W_PLUS, buf, out);
}

bool negative_sign(GlLocale *loc, gl_wchar_t *buf, NumText *out)
{
    return num_text(loc, loc->texts.num_negative_sign, loc->texts.wnum_negative_sign, W_MINUS, buf, out);
}

// Columns, not characters: t.len and this sum differ as soon as one character takes other than one
// column. The cursor is passed only for its width cache.
int32_t text_width(GlLocale *loc, GlOutCursor *cur, const NumText &t)
{
    int32_t w = 0;
    for (int32_t i = 0; i < t.len; i++)
        w += gl_cursor_wcwidth(loc, cur, t.s[i]);
    return w;
}

/* The size of group k (0 nearest the decimal point) of a grouping list; 0
** when there is no such group. After the listed sizes the last one repeats;
** a last 0 repeats the size before it, a last -1 ends the grouping. */
int32_t group_size(const int32_t *g, int32_t k)
{
    // g[0] is the count and the sizes follow from g[1]. {2, 3, 2} gives group 0 the size 3 and all
    // later groups 2, as in 12,34,56,789; {2, 3, 0} gives 3 throughout; {2, 3, -1} gives one group
    // of 3 and leaves the remaining digits together.
    int32_t count = g[0];
    if (count <= 0) return 0;
    // Keeps g[count] inside a list of GL_GROUPING_LEN entries whatever count it carries.
    if (count > GL_GROUPING_LEN - 1) count = GL_GROUPING_LEN - 1;
    int32_t s;
    if (k < count - 1) {
        s = g[1 + k];
    } else {
        s = g[count];
        // With a single listed size, g[count - 1] would be the count itself and not a size, so a
        // lone 0 means no grouping.
        if (s == 0) s = count >= 2 ? g[count - 1] : 0;
    }
    return s > 0 ? s : 0;
}

/* Separators of digits digits and the digits of the leftmost group. */
int32_t group_walk_count(const int32_t *g, int32_t digits, int32_t *leftover)
{
    // Sizes are taken off from the decimal point leftwards until the remaining digits fit in one
    // group. With groups of 3, 7 digits give 2 separators and 1 leftover digit; 6 digits give 1
    // separator and 3 leftover, because the test is <= and no separator may stand before the first
    // digit. A null list gives no separators and all digits as leftover.
    int32_t seps = 0, remaining = digits;
    if (g != nullptr) {
        for (int32_t k = 0;; k++) {
            int32_t s = group_size(g, k);
            if (s <= 0 || remaining <= s) break;
            seps++;
            remaining -= s;
        }
    }
    if (leftover != nullptr) *leftover = remaining;
    return seps;
}

bool put(GlOutCursor *cur, gl_wchar_t wc)
{
    // count starts at 1 for the terminator, so a capacity of n takes n - 1 characters. On a full
    // buffer nothing is written and the cursor stays where it is.
    if (cur->count >= cur->capacity) return false;
    *cur->pos++ = wc;
    cur->count++;
    return true;
}

bool put_text(GlOutCursor *cur, const NumText &t)
{
    for (int32_t i = 0; i < t.len; i++)
        if (!put(cur, t.s[i])) return false;
    return true;
}

// A count of zero or less writes nothing and succeeds, which lets callers pass a computed
// difference directly.
bool put_repeat(GlOutCursor *cur, gl_wchar_t wc, int64_t n)
{
    for (int64_t i = 0; i < n; i++)
        if (!put(cur, wc)) return false;
    return true;
}

// Returns the failure value so that a caller can set the error and leave in one statement.
int32_t full(GlLocale *loc)
{
    _gl_set_error(loc, GL_E2BIG);
    return -1;
}

/* Infinities and NaN: "-Inf" alone; "Inf" and "NaN" padded to the width
** with spaces, before the text or, with GL_FF_LEFT, after it. */
int32_t put_special(GlLocale *loc, double value, GlOutCursor *cur, int32_t width, uint32_t flags)
{
    const char *text = std::isnan(value) ? "NaN" : (value < 0 ? "-Inf" : "Inf");
    // Both padded texts have three characters, hence the 3. The subtraction is made in 64 bits so
    // that a very small width cannot overflow; a width under 3 then gives no padding.
    int64_t pad = value < 0 && !std::isnan(value) ? 0 : static_cast<int64_t>(width) - 3;
    if (pad < 0) pad = 0;
    if ((flags & GL_FF_LEFT) == 0 && !put_repeat(cur, ' ', pad)) return full(loc);
    for (const char *p = text; *p != 0; p++)
        if (!put(cur, static_cast<gl_wchar_t>(*p))) return full(loc);
    if ((flags & GL_FF_LEFT) != 0 && !put_repeat(cur, ' ', pad)) return full(loc);
    return 0;
}

/* The converted text of a double's magnitude, in pieces: integer digits,
** the point, fraction digits, zeros beyond the exact expansion, exponent. */
struct DoubleText {
    // Large enough for the longest fixed form: 309 integer digits of the largest double, the point
    // and FIXED_EXACT fraction digits make 1410 characters.
    char buf[1536];
    int32_t int_len;   /* integer digits at buf[0] */
    int32_t point;     /* 1 when the point is written */
    int32_t frac_at;   /* fraction digits at buf[frac_at] */
    int32_t frac_len;
    // Kept as a count and not stored in buf, so a huge precision costs no buffer space: precision
    // 5000 in fixed form stores 1100 digits and sets 3900 here.
    int64_t extra;     /* zeros after the fraction digits */
    // 0 can mean none because buf[0] holds an integer digit for a finite magnitude.
    int32_t exp_at;    /* exponent letter, sign and digits at buf[exp_at]; 0 none */
    int32_t exp_len;
};

/* Fraction digits beyond these are zeros in any double's exact value
** (2^-1074 has 1074 of them; 767 significant digits make any double exact). */
constexpr int32_t FIXED_EXACT = 1100;
constexpr int32_t SCI_EXACT = 800;

bool convert(char *first, char *last, double mag, std::chars_format fmt, int32_t precision, int32_t *len)
{
    // to_chars writes no terminator, so the length is the only end mark of the text. *len is left
    // alone when the result does not fit.
    std::to_chars_result r = std::to_chars(first, last, mag, fmt, precision);
    if (r.ec != std::errc()) return false;
    *len = static_cast<int32_t>(r.ptr - first);
    return true;
}

/* Formats the magnitude as printf would with the letter (e, f or g, either
** case), the precision (-1: 6) and the alternate form, without a width. */
bool double_text(double mag, int32_t precision, bool alt, char letter, DoubleText *t)
{
    char *first = t->buf;
    char *last = t->buf + sizeof t->buf - 1;
    // Widened so that the sums with the exponent and the differences below cannot overflow for a
    // precision near the 32-bit limit.
    int64_t prec = precision < 0 ? 6 : precision;
    bool upper = letter == 'E' || letter == 'G';
    char lower = static_cast<char>(upper ? letter - 'A' + 'a' : letter);
    bool strip = false;
    int32_t len = 0;
    t->extra = 0;
    if (lower == 'e') {
        int32_t p = static_cast<int32_t>(prec < SCI_EXACT ? prec : SCI_EXACT);
        if (!convert(first, last, mag, std::chars_format::scientific, p, &len)) return false;
        t->extra = prec - p;
    } else if (lower == 'g') {
        // For g the precision counts significant digits, and 0 is taken as 1. The scientific form
        // has one digit before the point, so it is asked for P - 1 fraction digits.
        int64_t P = prec == 0 ? 1 : prec;
        int32_t p = static_cast<int32_t>(P - 1 < SCI_EXACT ? P - 1 : SCI_EXACT);
        if (!convert(first, last, mag, std::chars_format::scientific, p, &len)) return false;
        // The exponent is read from the rounded text and not worked out from the value, because
        // rounding can raise it: 9.9999996 with P = 6 becomes 1.00000e+01, so x is 1 and not 0.
        // from_chars accepts '-' but not '+', so the plus is stepped over first.
        const char *e = static_cast<const char *>(memchr(first, 'e', static_cast<size_t>(len)));
        int32_t x = 0;
        if (e != nullptr) {
            const char *digits = e + 1;
            if (*digits == '+') digits++;
            std::from_chars(digits, first + len, x);
        }
        // The printf rule for choosing the fixed form. 1234.5 with P = 6 has x = 3, so it is
        // converted again with 6 - 1 - 3 = 2 fraction digits to 1234.50, and stripping leaves
        // 1234.5. 0.00001234 has x = -5 and stays scientific. The second conversion overwrites the
        // first in the same buffer.
        if (P > x && x >= -4) {
            int64_t fp = P - 1 - x;
            int32_t q = static_cast<int32_t>(fp < FIXED_EXACT ? fp : FIXED_EXACT);
            if (!convert(first, last, mag, std::chars_format::fixed, q, &len)) return false;
            t->extra = fp - q;
        } else {
            t->extra = P - 1 - p;
        }
        strip = !alt;
    } else {
        int32_t p = static_cast<int32_t>(prec < FIXED_EXACT ? prec : FIXED_EXACT);
        if (!convert(first, last, mag, std::chars_format::fixed, p, &len)) return false;
        t->extra = prec - p;
    }
    int32_t i = 0;
    // The pieces are found by scanning the text, so the same split serves all three forms;
    // whatever follows the digits and the point is the exponent.
    while (i < len && first[i] >= '0' && first[i] <= '9')
        i++;
    t->int_len = i;
    t->point = 0;
    t->frac_at = i;
    t->frac_len = 0;
    if (i < len && first[i] == '.') {
        t->point = 1;
        t->frac_at = ++i;
        while (i < len && first[i] >= '0' && first[i] <= '9')
            i++;
        t->frac_len = i - t->frac_at;
    }
    t->exp_at = 0;
    t->exp_len = 0;
    if (i < len) {
        t->exp_at = i;
        t->exp_len = len - i;
        if (upper) first[i] = 'E';
    }
    // The zeros beyond the buffer go first, since they stand after the stored fraction digits;
    // then the stored trailing zeros, and the point once no fraction digit remains.
    if (strip) {
        t->extra = 0;
        while (t->frac_len > 0 && first[t->frac_at + t->frac_len - 1] == '0')
            t->frac_len--;
        if (t->frac_len == 0) t->point = 0;
    }
    // The alternate form keeps a point even when no fraction digits follow, as with precision 0,
    // where the conversion wrote none.
    if (alt) t->point = 1;
    return true;
}

} // namespace

namespace {

/* The texts other than the separator and the negative sign. */
[[gnu::noinline]] bool other_numeric_text(GlLocale *loc, int32_t kind, gl_wchar_t *buf, NumText *t)
{
    const GlCatTexts &x = loc->texts;
    switch (kind) {
    case GL_NT_POINT: return decimal_point(loc, buf, t);
    case GL_NT_PLUS: return positive_sign(loc, buf, t);
    case GL_NT_MON_POINT: return num_text(loc, x.mon_decimal_point, x.wmon_decimal_point, W_DOT, buf, t);
    case GL_NT_MON_SEP: return num_text(loc, x.mon_thousands_sep, x.wmon_thousands_sep, W_EMPTY, buf, t);
    case GL_NT_MON_PLUS: return num_text(loc, x.positive_sign, x.wpositive_sign, W_EMPTY, buf, t);
    // Any kind not listed above ends here as the monetary negative sign. The monetary signs fall
    // back to an empty text, unlike the numeric ones, which fall back to '+' and '-'.
    default: return num_text(loc, x.negative_sign, x.wnegative_sign, W_EMPTY, buf, t);
    }
}

} // namespace

bool gl_numeric_text(GlLocale *loc, int32_t kind, gl_wchar_t *buf, const gl_wchar_t **text, int32_t *len)
{
    // Starts as an empty text, so on failure the caller still receives a valid pointer and length
    // 0. On success *text may point into buf, which must then outlive it and must hold
    // GL_NUM_TEXT_MAX characters.
    NumText t{W_EMPTY, 0};
    /* The two a grouped integer asks for in turn, by plain tests: a jump
    ** table's one indirect branch alternating between them is mispredicted. */
    bool ok = kind == GL_NT_SEP     ? separator(loc, buf, &t)
              : kind == GL_NT_MINUS ? negative_sign(loc, buf, &t)
                                    : other_numeric_text(loc, kind, buf, &t);
    *text = t.s;
    *len = t.len;
    return ok;
}

extern "C" {

// The two digits of n, for n from 0 to 99, stand at 2n and 2n + 1: for 42 the entries 84 and 85
// are '4' and '2'.
const char gl_digit_pairs[201] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                 "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                 "8081828384858687888990919293949596979899";

void gl_out_cursor_init(GlOutCursor *cur, gl_wchar_t *out, int32_t capacity)
{
    cur->pos = out;
    // One place is counted from the start for the terminator, which the writers here leave to
    // their caller.
    cur->count = 1;
    cur->capacity = capacity;
    // The width table and its known bits stay unset until the first ASCII width is asked for, so
    // they must not be read before widths_ready is 1.
    cur->widths_ready = 0;
}

// Answers ASCII from the cursor's table, filling it as characters are asked for. Other characters,
// and all characters without a cursor, are worked out on each call. The result is not negative, so
// callers can add it up directly.
int32_t gl_field_wcwidth(GlLocale *loc, GlOutCursor *cur, gl_wchar_t wc)
{
    // Stays 0 when the table does not apply, which also keeps the result from being stored at the
    // end.
    uint64_t bit = 0;
    if (wc < 128 && cur != nullptr) {
        if (!cur->widths_ready) {
            bool icu = glicu::serves_ctype(loc);
            // The finished context already holds the 128 widths, so both words of known bits are
            // set and no ASCII character is looked up again.
            if (!icu && loc->ascii_widths_ready) {
                /* Worked out when the context was finished, by this rule. */
                memcpy(cur->widths, loc->ascii_widths, sizeof cur->widths);
                cur->known[0] = cur->known[1] = ~uint64_t{0};
                cur->full_width = loc->full_width_class;
            } else {
                cur->known[0] = cur->known[1] = 0;
                cur->full_width = icu ? 0 : gl_ctype(loc, "full_width");
            }
            /* A single-byte context without the class: printable characters
            ** take one column and the others count one. */
            cur->all_narrow = single_byte(loc) && cur->full_width == 0;
            cur->widths_ready = 1;
        }
        // Each word covers 64 characters: 'A' (65) is bit 1 of word 1.
        bit = uint64_t{1} << (wc & 63);
        if ((cur->known[wc >> 6] & bit) != 0) return cur->widths[wc];
    }
    // Measuring must not disturb the context's error cell, so a change made by the class or width
    // lookup is undone before returning.
    int32_t saved = (*_gl_ext_errno(loc));
    int32_t w;
    if (cur != nullptr && cur->widths_ready && !glicu::serves_ctype(loc)) {
        /* gl_wcwidth's rule, with the class mask looked up once a call. */
        int32_t cls = gl_ascii_class(loc, wc);
        // A negative answer means the ASCII lookup could not decide; the full lookup then asks for
        // both classes at once.
        if (cls < 0) cls = gl_wcclass(loc, wc, GL_CLASS_PRINT | cur->full_width);
        w = (cls & GL_CLASS_PRINT) == 0 ? -1 : (cls & cur->full_width) != 0 ? 2 : 1;
    } else {
        w = gl_wcwidth(loc, wc);
    }
    if ((*_gl_ext_errno(loc)) != saved) (*_gl_ext_errno(loc)) = saved;
    // A character that is not printable still takes one place in a field. A width of 0 is kept as
    // 0.
    if (w < 0) w = 1;
    if (bit != 0 && w < 127) {
        cur->widths[wc] = static_cast<int8_t>(w);
        cur->known[wc >> 6] |= bit;
    }
    return w;
}

// Prepares a walk over digits digits in the direction they will be written. Forward begins with
// the short leftmost group and counts group indexes down; backward begins with group 0 and counts
// them up. For 7 digits in groups of 3, forward starts with left 1 and index 2, backward with left
// 3 and index 0; both expect 2 separators.
void gl_group_start(GlGroupWalk *walk, const int32_t *grouping, int32_t digits, int32_t mode)
{
    int32_t leftover = 0;
    walk->grouping = grouping;
    walk->mode = mode;
    walk->separators = group_walk_count(grouping, digits, &leftover);
    if (walk->separators == 0) {
        walk->left = digits;
        walk->index = 0;
    } else if (mode == GL_GROUP_FORWARD) {
        walk->left = leftover;
        walk->index = walk->separators;
    } else {
        walk->left = group_size(grouping, 0);
        walk->index = 0;
    }
}

// To be called once after each digit written; 1 means that a separator goes next. The check of
// separators comes first, so after the last one the remaining digits pass without another, and a
// walk without grouping answers 0 throughout.
int32_t gl_group_insert(GlGroupWalk *walk)
{
    if (walk->separators <= 0) return 0;
    if (--walk->left > 0) return 0;
    walk->separators--;
    walk->index += walk->mode == GL_GROUP_FORWARD ? -1 : 1;
    walk->left = group_size(walk->grouping, walk->index);
    return 1;
}

// *first receives the digits written before the first separator in the given direction, or all
// digits when there is no separator. For 7 digits in groups of 3 that is 1 forward and 3 backward.
int32_t gl_group_count(GlLocale *loc, int32_t digits, int32_t mode, int32_t *first)
{
    int32_t leftover = 0;
    int32_t seps = group_walk_count(loc->texts.grouping, digits, &leftover);
    if (first != nullptr) *first = mode == GL_GROUP_FORWARD || seps == 0 ? leftover : group_size(loc->texts.grouping, 0);
    return seps;
}

// A negative number gets its sign whatever the flags say. For others GL_FF_PLUS wins over
// GL_FF_SPACE, and the space form writes one space for each character of the positive sign, so
// both forms have the same length.
int32_t gl_put_sign(GlLocale *loc, int32_t negative, uint32_t flags, GlOutCursor *cur)
{
    gl_wchar_t buf[TEXT_MAX];
    NumText sign;
    if (negative) {
        if (!negative_sign(loc, buf, &sign)) return -1;
        return put_text(cur, sign) ? 0 : full(loc);
    }
    if ((flags & (GL_FF_PLUS | GL_FF_SPACE)) == 0) return 0;
    if (!positive_sign(loc, buf, &sign)) return -1;
    if ((flags & GL_FF_PLUS) != 0) return put_text(cur, sign) ? 0 : full(loc);
    return put_repeat(cur, ' ', sign.len) ? 0 : full(loc);
}

int32_t gl_text_display_width(GlLocale *loc, const char *text)
{
    GlOutCursor cur;
    // The cursor has no buffer and serves only as a width cache for this call.
    gl_out_cursor_init(&cur, nullptr, 0);
    int32_t point_w = -1, w = 0;
    for (const char *p = text; p != nullptr && *p != 0; p++) {
        if (*p == '.') {
            // The decimal point is looked up at the first '.' and its width reused for later ones;
            // if it cannot be converted it counts as one column.
            if (point_w < 0) {
                gl_wchar_t buf[TEXT_MAX];
                NumText point;
                point_w = decimal_point(loc, buf, &point) ? text_width(loc, &cur, point) : 1;
            }
            w += point_w;
        } else {
            w += gl_cursor_wcwidth(loc, &cur, static_cast<uint8_t>(*p));
        }
    }
    return w;
}

// Works out every part and the total length first, then fills the text from its right end to its
// left. The digits can thus be used in the order division yields them, and a number that does not
// fit leaves the output and the cursor untouched.
int32_t gl_format_integer(GlLocale *loc, uint64_t magnitude, int32_t negative, int32_t base,
                          GlOutCursor *cur, int32_t width, int32_t precision, uint32_t flags)
{
    if (base < 2 || base > 36) {
        _gl_set_error(loc, GL_ERANGE);
        return -1;
    }
    static const char lower[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    static const char upper[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const char *letters = (flags & GL_FF_UPPER) != 0 ? upper : lower;
    // 64 places are enough for a 64-bit value in base 2, the longest case.
    char digits[64]; /* least significant first */
    int32_t nd = 0;
    /* The usual bases divide by constants. */
    switch (base) {
    case 10: {
        /* Two digits a step, in 32 bits once the value fits. */
        const char *pairs = gl_digit_pairs;
        while (magnitude > UINT32_MAX) {
            uint32_t two = static_cast<uint32_t>(magnitude % 100);
            magnitude /= 100;
            digits[nd++] = pairs[2 * two + 1];
            digits[nd++] = pairs[2 * two];
        }
        uint32_t m = static_cast<uint32_t>(magnitude);
        // 1234567 yields 67, 45 and 23 as pairs, each stored units first, and leaves 1 for the
        // single digit below. A value of 0 reaches that last branch too, so there is at least one
        // digit.
        while (m >= 100) {
            uint32_t two = m % 100;
            m /= 100;
            digits[nd++] = pairs[2 * two + 1];
            digits[nd++] = pairs[2 * two];
        }
        if (m >= 10) {
            digits[nd++] = pairs[2 * m + 1];
            digits[nd++] = pairs[2 * m];
        } else {
            digits[nd++] = static_cast<char>('0' + m);
        }
        break;
    }
    case 16:
        do {
            digits[nd++] = letters[magnitude & 15];
            magnitude >>= 4;
        } while (magnitude != 0);
        break;
    case 8:
        do {
            digits[nd++] = static_cast<char>('0' + (magnitude & 7));
            magnitude >>= 3;
        } while (magnitude != 0);
        break;
    default:
        do {
            digits[nd++] = letters[magnitude % static_cast<uint32_t>(base)];
            magnitude /= static_cast<uint32_t>(base);
        } while (magnitude != 0);
        break;
    }

    int64_t digits_w = -1;
    // Measured on first use and then kept, since a call without a width may not need it. The first
    // digit is measured before all_narrow is read, because that field is unset until the cursor's
    // widths are ready.
    auto digit_width = [&]() {
        if (digits_w < 0) {
            digits_w = gl_cursor_wcwidth(loc, cur, static_cast<gl_wchar_t>(digits[0]));
            if (cur->all_narrow)
                digits_w = nd;
            else
                for (int32_t i = 1; i < nd; i++)
                    digits_w += gl_cursor_wcwidth(loc, cur, static_cast<gl_wchar_t>(digits[i]));
        }
        return digits_w;
    };
    // The octal alternate form gets its leading 0 by raising the precision: 8 is "10", and with a
    // precision of 2 or less it becomes 3 and gives "010". A larger precision already brings a
    // leading zero and is left alone.
    if (base == 8 && (flags & GL_FF_ALT) != 0 && digit_width() >= precision)
        precision = static_cast<int32_t>(digit_width()) + gl_cursor_wcwidth(loc, cur, '0');

    gl_wchar_t sep_buf[TEXT_MAX];
    NumText sep{W_EMPTY, 0};
    GlGroupWalk walk;
    // A null grouping gives a walk without separators, so the code below needs no separate case
    // for ungrouped numbers.
    gl_group_start(&walk, nullptr, nd, GL_GROUP_BACKWARD);
    if ((flags & GL_FF_GROUP) != 0) {
        if (!separator(loc, sep_buf, &sep)) return -1;
        gl_group_start(&walk, loc->texts.grouping, nd, GL_GROUP_BACKWARD);
    }
    int64_t nsep = walk.separators;
    // Precision zeros are not part of the walk, which counts only the nd digits; they go in front
    // of the grouped digits without separators.
    int64_t zeros = precision > nd ? static_cast<int64_t>(precision) - nd : 0;

    gl_wchar_t sign_buf[TEXT_MAX];
    NumText sign{W_EMPTY, 0};
    bool sign_spaces = false;
    if (negative) {
        if (!negative_sign(loc, sign_buf, &sign)) return -1;
    } else if ((flags & (GL_FF_PLUS | GL_FF_SPACE)) != 0) {
        if (!positive_sign(loc, sign_buf, &sign)) return -1;
        sign_spaces = (flags & GL_FF_PLUS) == 0;
    }
    int32_t prefix = base == 16 && (flags & GL_FF_ALT) != 0 ? 2 : 0;
    gl_wchar_t x = (flags & GL_FF_UPPER) != 0 ? 'X' : 'x';
    bool zero_pad = (flags & GL_FF_ZERO) != 0;
    gl_wchar_t pad_char = zero_pad ? '0' : ' ';

    int64_t pad = 0;
    if (width > 0) {
        // The field is measured in display columns, while length below counts characters; the two
        // must not be mixed.
        int64_t d = digit_width() + zeros * gl_cursor_wcwidth(loc, cur, '0') + nsep * text_width(loc, cur, sep);
        d += sign_spaces ? sign.len * gl_cursor_wcwidth(loc, cur, ' ') : text_width(loc, cur, sign);
        if (prefix != 0) d += gl_cursor_wcwidth(loc, cur, '0') + gl_cursor_wcwidth(loc, cur, x);
        int32_t w = gl_cursor_wcwidth(loc, cur, pad_char);
        if (w < 1) w = 1;
        // The padding is rounded to the nearest whole number of pad characters: 5 free columns
        // with a pad character 2 wide give (5 + 1) / 2 = 3. With a width of 1 the division is
        // exact.
        if (width >= d) pad = (width - d + w / 2) / w;
    }
    int64_t length = nd + zeros + nsep * sep.len + sign.len + prefix + pad;
    // The single capacity check for the whole number; the writes below go straight through the
    // pointer and depend on it. count already includes the terminator's place.
    if (static_cast<int64_t>(cur->count) + length > cur->capacity) return full(loc);

    gl_wchar_t *end = cur->pos + length;
    gl_wchar_t *p = end;
    // Zero padding wins over left alignment here; gl_format_double decides the other way round.
    bool left = (flags & GL_FF_LEFT) != 0 && !zero_pad;
    if (left)
        for (int64_t i = 0; i < pad; i++)
            *--p = ' ';
    for (int32_t i = 0; i < nd; i++) {
        *--p = static_cast<gl_wchar_t>(digits[i]);
        // The separator's characters are copied last to first because the text grows leftwards.
        if (walk.separators > 0 && gl_group_insert(&walk))
            for (int32_t k = sep.len - 1; k >= 0; k--)
                *--p = sep.s[k];
    }
    for (int64_t i = 0; i < zeros; i++)
        *--p = '0';
    if (prefix != 0) {
        *--p = x;
        *--p = '0';
    }
    auto put_sign_back = [&]() {
        for (int32_t k = sign.len - 1; k >= 0; k--)
            *--p = sign_spaces ? ' ' : sign.s[k];
    };
    // With spaces the sign is written before the padding, so it ends up next to the digits; with
    // zeros it is written after it and stands in front. -42 in width 6 gives "   -42" or "-00042".
    if (!zero_pad) put_sign_back();
    if (!left)
        for (int64_t i = 0; i < pad; i++)
            *--p = pad_char;
    if (zero_pad) put_sign_back();
    cur->pos = end;
    cur->count += static_cast<int32_t>(length);
    return 0;
}

int32_t gl_format_integer32(GlLocale *loc, uint32_t magnitude, int32_t negative, int32_t base,
                            GlOutCursor *cur, int32_t width, int32_t precision, uint32_t flags)
{
    return gl_format_integer(loc, magnitude, negative, base, cur, width, precision, flags);
}

// Unlike the integer form, this writes from left to right and checks the room character by
// character, so a number that does not fit leaves its first characters in the buffer and the
// cursor moved on.
int32_t gl_format_double(GlLocale *loc, double value, GlOutCursor *cur, int32_t width,
                         int32_t precision, uint32_t flags, int32_t style)
{
    if (width > GL_DOUBLE_WIDTH_MAX) return full(loc);
    if (!std::isfinite(value)) return put_special(loc, value, cur, width, flags);
    // Any style not listed is written in the fixed form.
    char letter = 'f';
    switch (style) {
    case GL_STYLE_E: letter = 'E'; break;
    case GL_STYLE_G: letter = 'G'; break;
    case GL_STYLE_LE: letter = 'e'; break;
    case GL_STYLE_LG: letter = 'g'; break;
    default: break;
    }
    // The sign bit and not a comparison with 0, so that -0.0 keeps its negative sign. The digits
    // are then made from the magnitude alone.
    bool negative = std::signbit(value);
    DoubleText t;
    if (!double_text(std::fabs(value), precision, (flags & GL_FF_ALT) != 0, letter, &t)) return full(loc);

    /* Separators go between the integer digits the conversion wrote. */
    gl_wchar_t sep_buf[TEXT_MAX];
    NumText sep{W_EMPTY, 0};
    GlGroupWalk walk;
    gl_group_start(&walk, nullptr, t.int_len, GL_GROUP_FORWARD);
    if (letter == 'f' && (flags & GL_FF_GROUP) != 0) {
        if (!separator(loc, sep_buf, &sep)) return -1;
        gl_group_start(&walk, loc->texts.grouping, t.int_len, GL_GROUP_FORWARD);
    }
    int32_t nsep = walk.separators;

    gl_wchar_t point_buf[TEXT_MAX];
    NumText point{W_DOT, 1};
    if (t.point && !decimal_point(loc, point_buf, &point)) return -1;

    /* The sign field is as wide as the longer sign. */
    gl_wchar_t pos_buf[TEXT_MAX], neg_buf[TEXT_MAX];
    NumText pos{W_EMPTY, 0}, neg{W_EMPTY, 0};
    bool signed_field = negative || (flags & (GL_FF_PLUS | GL_FF_SPACE)) != 0;
    // Both signs are needed even for an unsigned field when there is an exponent, whose '+' or '-'
    // is written with the context's signs.
    if (signed_field || t.exp_len > 0) {
        if (!positive_sign(loc, pos_buf, &pos) || !negative_sign(loc, neg_buf, &neg)) return -1;
    }
    int32_t sign_field = pos.len > neg.len ? pos.len : neg.len;

    bool left = (flags & GL_FF_LEFT) != 0;
    // Left alignment cancels zero padding, since zeros after the number would change its value.
    bool zero = !left && (flags & GL_FF_ZERO) != 0;
    int64_t body_len = t.int_len + t.point + t.frac_len + t.extra + t.exp_len;
    int64_t pad = 0;
    if (width > 0) {
        int64_t reserved = static_cast<int64_t>(nsep) * text_width(loc, cur, sep);
        if (signed_field) reserved += text_width(loc, cur, negative ? neg : pos);
        // What remains of the width once separators and the sign are taken off; if nothing
        // remains, no padding is added.
        int64_t field = width - reserved;
        if (field >= 1) {
            pad = field - body_len;
            if (pad < 0) pad = 0;
            /* The conversion's text is measured with '.' as wide as the
            ** locale's point; a wider point makes the field narrower. */
            int64_t dw = pad * gl_cursor_wcwidth(loc, cur, zero ? '0' : ' ');
            for (int32_t i = 0; i < t.int_len; i++)
                dw += gl_cursor_wcwidth(loc, cur, static_cast<uint8_t>(t.buf[i]));
            if (t.point) dw += text_width(loc, cur, point);
            for (int32_t i = 0; i < t.frac_len; i++)
                dw += gl_cursor_wcwidth(loc, cur, static_cast<uint8_t>(t.buf[t.frac_at + i]));
            dw += t.extra * gl_cursor_wcwidth(loc, cur, '0');
            for (int32_t i = 0; i < t.exp_len; i++)
                dw += gl_cursor_wcwidth(loc, cur, static_cast<uint8_t>(t.buf[t.exp_at + i]));
            if (dw > field) {
                // The columns in excess of the field are taken off the field and the padding is
                // worked out again: field - (dw - field) - body_len. For "1.50" in a field of 10
                // with a point 2 wide, pad is first 6 and dw 11, so pad becomes 20 - 11 - 4 = 5
                // and the text fills 10 columns.
                pad = 2 * field - dw - body_len;
                if (pad < 0) pad = 0;
            }
        }
    }

    // Space padding goes before the sign, zero padding between the sign and the digits, and
    // left-aligned padding after everything.
    if (!left && !zero && !put_repeat(cur, ' ', pad)) return full(loc);
    if (negative) {
        // The shorter sign is moved right inside the common sign field, so that the digits of
        // positive and negative numbers line up.
        if (!put_repeat(cur, ' ', sign_field - neg.len) || !put_text(cur, neg)) return full(loc);
    } else if ((flags & GL_FF_PLUS) != 0) {
        if (!put_repeat(cur, ' ', sign_field - pos.len) || !put_text(cur, pos)) return full(loc);
    } else if ((flags & GL_FF_SPACE) != 0) {
        if (!put_repeat(cur, ' ', sign_field)) return full(loc);
    }
    if (zero && !put_repeat(cur, '0', pad)) return full(loc);
    for (int32_t i = 0; i < t.int_len; i++) {
        if (!put(cur, static_cast<uint8_t>(t.buf[i]))) return full(loc);
        // The walk runs forward here, so the separator follows the digit that ends its group; the
        // last digit gets none.
        if (gl_group_insert(&walk) && !put_text(cur, sep)) return full(loc);
    }
    if (t.point && !put_text(cur, point)) return full(loc);
    for (int32_t i = 0; i < t.frac_len; i++)
        if (!put(cur, static_cast<uint8_t>(t.buf[t.frac_at + i]))) return full(loc);
    // The digits beyond the stored ones come before the exponent, as they still belong to the
    // fraction.
    if (!put_repeat(cur, '0', t.extra)) return full(loc);
    if (t.exp_len > 0) {
        const char *e = t.buf + t.exp_at;
        if (!put(cur, static_cast<uint8_t>(e[0]))) return full(loc);
        int32_t i = 1;
        // The sign character from the conversion only selects which of the context's sign texts is
        // written; it is not copied itself.
        if (i < t.exp_len && (e[i] == '+' || e[i] == '-')) {
            if (!put_text(cur, e[i] == '+' ? pos : neg)) return full(loc);
            i++;
        }
        for (; i < t.exp_len; i++)
            if (!put(cur, static_cast<uint8_t>(e[i]))) return full(loc);
    }
    if (left && !put_repeat(cur, ' ', pad)) return full(loc);
    return 0;
}

} /* extern "C" */
