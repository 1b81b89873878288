/*
** Monetary formatting and parsing. A directive's amount is built in a
** bounded piece buffer (GL_MON_PIECE_MAX characters: a longer amount,
** fill or width is refused with GL_E2BIG before anything is written), from
** a decimal text of the magnitude that is rounded half up at the
** precision: amounts come from decimal values, so 2.675 is 2.68 here. The
** integer digits are grouped by the same walk as every other number field
** of the library, over the monetary grouping. The pieces around the
** number (parentheses, currency symbol, sign, a space) follow one table
** of orders that the parser walks too.
*/
#include "locale/format/gl_money.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "locale/core/gl_ctype.h"
#include "locale/core/gl_ext.h"
#include "locale/format/gl_fmt_wide.h"
#include "locale/format/gl_numconv.h"
#include "locale/format/gl_numfield.h"
#include "locale/format/gl_printf.h"

namespace
{

// Turns amounts into monetary text and back, with both directions driven by the same piece orders.
// For output, a directive is parsed, one double is taken from the arguments, the number is built,
// the other pieces are laid round it and the result is appended to the caller's buffer. For input,
// the format is walked against the text, and a directive tries the positive and the negative order
// before storing through a pointer argument. The multibyte entry points widen their arguments and
// call the wide cores. Inner helpers hand back error numbers, which the cores put into the
// context's cell.
const gl_wchar_t W_EMPTY[1] = {0};

/* Piece orders by [cs_precedes][sign_posn * 3 + sep_by_space]. */
const int8_t layouts[2][15][GL_MON_ORDER_LEN - 1] = {
    {
        {1, 3, 2, 6},
        {1, 3, 5, 2, 6},
        {1, 3, 2, 6},
        {4, 3, 2},
        {4, 3, 5, 2},
        {4, 3, 2},
        {3, 2, 4},
        {3, 5, 2, 4},
        {3, 2, 5, 4},
        {3, 4, 2},
        {3, 5, 4, 2},
        {3, 4, 5, 2},
        {3, 2, 4},
        {3, 5, 2, 4},
        {3, 2, 5, 4},
    },
    {
        {1, 2, 3, 6},
        {1, 2, 5, 3, 6},
        {1, 2, 3, 6},
        {4, 2, 3},
        {4, 2, 5, 3},
        {4, 5, 2, 3},
        {2, 3, 4},
        {2, 5, 3, 4},
        {2, 3, 4},
        {4, 2, 3},
        {4, 2, 5, 3},
        {4, 5, 2, 3},
        {2, 4, 3},
        {2, 4, 5, 3},
        {2, 5, 4, 3},
    },
};

int32_t fail(GlLocale *loc, int32_t err)
{
    (*_gl_ext_errno(loc)) = err;
    return -1;
}

// The entry points test this before they touch the error cell, so a null or static context fails
// without a report.
bool usable(GlLocale *loc)
{
    return loc != nullptr && !gl_is_static_locale(loc);
}

/* A monetary number the locale leaves unspecified: the null context's
** 2147483647, or the host convention's CHAR_MAX. */
bool unspecified(int32_t v)
{
    return v == 2147483647 || v == 127;
}

/* A text of the monetary category as wide characters: the context's wide
** twin, or the multibyte text converted here. */
struct MonText {
    // May point at the context's own text or at storage inside this struct, so a loaded MonText
    // must not be copied or outlive its context.
    const gl_wchar_t *s = W_EMPTY;
    int32_t len = 0;
    gl_wchar_t local[128];
    GlWideBuf buf;
};

// A missing or empty text succeeds with length 0; false means that the conversion failed, and
// callers then take the error number from the context's cell.
bool load_text(GlLocale *loc, const gl_wchar_t *twin, const char *mb, MonText *t)
{
    if (twin != nullptr) {
        t->s = twin;
        t->len = 0;
        while (twin[t->len] != 0)
            t->len++;
        return true;
    }
    if (mb == nullptr || mb[0] == 0) return true;
    int64_t n = gl_fmt_widen(loc, mb, t->local, 128, &t->buf);
    if (n < 0) return false;
    t->s = t->buf.p;
    t->len = static_cast<int32_t>(n);
    return true;
}

/* One directive's text, bounded; a write past the bound marks it over. */
struct Piece {
    // Not terminated: len alone marks the end. Once over is set it stays set, so callers can write
    // freely and test it once when the piece is complete.
    gl_wchar_t s[GL_MON_PIECE_MAX + 1];
    int32_t len = 0;
    bool over = false;
    void put(gl_wchar_t c)
    {
        if (len >= GL_MON_PIECE_MAX)
            over = true;
        else
            s[len++] = c;
    }
    void put(const gl_wchar_t *t, int32_t n)
    {
        for (int32_t i = 0; i < n; i++)
            put(t[i]);
    }
    void repeat(gl_wchar_t c, int64_t n)
    {
        // One more than the bound is still enough to set over even on an empty piece, and a huge
        // count costs no long loop. A count of 0 or less writes nothing.
        if (n > GL_MON_PIECE_MAX) n = GL_MON_PIECE_MAX + 1;
        for (int64_t i = 0; i < n; i++)
            put(c);
    }
};

struct Directive {
    gl_wchar_t fill = ' ';
    bool nogroup = false, plus = false, paren = false, nocur = false, left = false;
    // For the two precisions -1 means not given, which differs from 0: a right precision of 0
    // drops the fraction, while -1 leaves the choice to the locale.
    int32_t width = 0, lprec = -1, rprec = -1;
    gl_wchar_t letter = 0;
};

bool ascii_digit(gl_wchar_t c)
{
    return c >= '0' && c <= '9';
}

/* Digits as a number that stops growing past the piece bound. */
int32_t read_digits(const gl_wchar_t **f)
{
    int32_t v = 0;
    while (ascii_digit(**f)) {
        // Growth stops once the value is past the bound, so it cannot overflow, yet the remaining
        // digits are still consumed and the caller resumes at the character after them.
        if (v <= GL_MON_PIECE_MAX) v = v * 10 + static_cast<int32_t>(**f - '0');
        (*f)++;
    }
    return v;
}

/* Reads a directive from *f (after its '%'); 0 or an error number. */
int32_t parse_directive(const gl_wchar_t **fp, Directive *d)
{
    const gl_wchar_t *f = *fp;
    for (bool more = true; more;) {
        switch (*f) {
        case '=':
            // The character after '=' is taken as the fill whatever it is, a flag or a digit
            // included; only the end of the format is refused, since stepping past it would leave
            // the string.
            if (f[1] == 0) return GL_EMONLETTER;
            d->fill = *++f;
            break;
        case '^':
            d->nogroup = true;
            break;
        case '+':
            d->plus = true;
            break;
        case '(':
            d->paren = true;
            break;
        case '!':
            d->nocur = true;
            break;
        case '-':
            d->left = true;
            break;
        default:
            more = false;
            // This continues the for loop, not the switch, and so skips the f++ below: the first
            // character that is no flag stays in place for the width.
            continue;
        }
        f++;
    }
    // Without digits the width is 0. For example "-12#6.2n" gives left, width 12, left precision
    // 6, right precision 2 and the letter n.
    d->width = read_digits(&f);
    if (*f == '#') {
        f++;
        d->lprec = read_digits(&f);
    }
    if (*f == '.') {
        f++;
        d->rprec = read_digits(&f); /* no digit: precision 0 */
    }
    d->letter = *f;
    if (*f != 'i' && *f != 'n') return GL_EMONLETTER;
    *fp = f + 1;
    // Sizes are judged after the letter, so a directive with both a bad letter and an oversized
    // number reports the letter.
    if (d->width > GL_MON_PIECE_MAX || d->lprec > GL_MON_PIECE_MAX || d->rprec > GL_MON_PIECE_MAX)
        return GL_E2BIG;
    return 0;
}

/* The piece order of one sign under the context's numbers and the
** directive's changes of the sign position; false when they are outside
** the table. */
bool order_for(int32_t *order, int32_t cs, int32_t sep, int32_t posn, bool plus, bool paren)
{
    // Unspecified numbers become symbol first, no space, and sign position 1, so a locale without
    // monetary data still gets a row of the table.
    if (unspecified(cs)) cs = 1;
    if (unspecified(sep)) sep = 0;
    if (unspecified(posn)) posn = 1;
    // A '+' asks for a sign text, so position 0, the parentheses, gives way to 1. The paren test
    // comes last and therefore wins when both flags are set.
    if (plus && posn == 0) posn = 1;
    if (paren) posn = 0;
    return gl_mon_layout(order, cs, posn, sep) == 0;
}

// Counts display columns, not characters, because alignment must hold for characters that take two
// columns.
int32_t text_width(GlLocale *loc, GlOutCursor *cur, const gl_wchar_t *s, int32_t len)
{
    int32_t w = 0;
    for (int32_t i = 0; i < len; i++)
        w += gl_cursor_wcwidth(loc, cur, s[i]);
    return w;
}

/* Display widths of the pieces before and after the number in an order. */
void side_widths(const int32_t *order, int32_t cur_w, int32_t sign_w, bool blank, int32_t *pre,
                 int32_t *suf)
{
    bool before = true;
    *pre = *suf = 0;
    for (int32_t i = 0; order[i] != GL_MON_END; i++) {
        int32_t w = 0;
        switch (order[i]) {
        case GL_MON_NUM:
            before = false;
            // Leaves the switch and goes on with the next piece, so the number's own width is
            // added to neither side; later pieces count as suffix.
            continue;
        case GL_MON_OPEN:
        case GL_MON_CLOSE:
            w = 1;
            break;
        case GL_MON_CURR:
            w = cur_w;
            break;
        case GL_MON_SIGN:
            w = sign_w;
            break;
        case GL_MON_SPACE:
            // The space is dropped when the number already starts with a blank, such as a space
            // fill. The writing loop in format_directive applies the same test; if the two
            // differed, the padding would be off by a column.
            w = order[i + 1] == GL_MON_NUM && blank ? 0 : 1;
            break;
        default:
            break;
        }
        (before ? *pre : *suf) += w;
    }
}

/* The number piece: fill, grouped integer digits, point and fraction
** digits of the magnitude. 0 or an error number. */
int32_t number_piece(GlLocale *loc, const Directive &d, double magnitude, int32_t frac, Piece *num)
{
    /* Written with at least six fraction digits and one beyond the
    ** precision, then rounded half up on that text. */
    char txt[GL_MON_PIECE_MAX * 2 + 400];
    // For 2.675 at precision 2 the text is "2.675000": the digit after the kept ones is 5, so it
    // rounds up to 2.68 although the binary value lies slightly below 2.675.
    int32_t digits_out = frac + 1 > 6 ? frac + 1 : 6;
    std::to_chars_result r =
        std::to_chars(txt, txt + sizeof txt - 1, magnitude, std::chars_format::fixed, digits_out);
    if (r.ec != std::errc()) return GL_E2BIG;
    *r.ptr = 0;
    const char *dot = std::strchr(txt, '.');
    if (dot == nullptr) return GL_E2BIG;
    int32_t nint = static_cast<int32_t>(dot - txt);
    // This must come before the copy: dig has room for the carry digit, at most GL_MON_PIECE_MAX
    // integer digits and as many fraction digits.
    if (nint > GL_MON_PIECE_MAX) return GL_E2BIG;

    char dig[GL_MON_PIECE_MAX * 2 + 4];
    dig[0] = '0'; /* room for a carry out of the top digit */
    std::memcpy(dig + 1, txt, static_cast<size_t>(nint));
    std::memcpy(dig + 1 + nint, dot + 1, static_cast<size_t>(frac));
    int32_t total = nint + frac;
    // The carry runs left through the nines and the leading '0' is sure to stop it. 99.995 at
    // precision 2 gives "09999", then "10000"; nint grows from 2 to 3 and the result is 100.00.
    if (dot[1 + frac] >= '5') {
        int32_t i = total;
        while (dig[i] == '9')
            dig[i--] = '0';
        dig[i]++;
    }
    const char *digits = dig + 1;
    if (dig[0] != '0') {
        digits = dig;
        nint++;
    }

    gl_wchar_t sep_buf[GL_NUM_TEXT_MAX], point_buf[GL_NUM_TEXT_MAX];
    const gl_wchar_t *sep = W_EMPTY, *point = W_EMPTY;
    int32_t sep_len = 0, point_len = 0;
    if (!gl_numeric_text(loc, GL_NT_MON_SEP, sep_buf, &sep, &sep_len)) return GL_EILSEQ;
    if (frac > 0 && !gl_numeric_text(loc, GL_NT_MON_POINT, point_buf, &point, &point_len))
        return GL_EILSEQ;
    // With no separator text there is nothing to insert, so the grouping is dropped as it is for
    // the '^' flag, and the fill below then counts digits alone.
    const int32_t *grouping = d.nogroup || sep_len == 0 ? nullptr : loc->texts.mon_grouping;

    GlGroupWalk walk;
    gl_group_start(&walk, grouping, nint, GL_GROUP_FORWARD);
    if (d.lprec >= 0) {
        GlGroupWalk want;
        gl_group_start(&want, grouping, d.lprec, GL_GROUP_FORWARD);
        // The fill makes up for absent separators too. With groups of three and a one-character
        // separator, 1234 at left precision 6 has 5 characters against a target of 7, so two fills
        // go in front. Longer numbers are not cut.
        int64_t target = d.lprec + static_cast<int64_t>(want.separators) * sep_len;
        int64_t have = nint + static_cast<int64_t>(walk.separators) * sep_len;
        if (target > have) num->repeat(d.fill, target - have);
    }
    for (int32_t i = 0; i < nint; i++) {
        num->put(static_cast<gl_wchar_t>(digits[i]));
        // The walk moves on by one digit with each call, so it must be asked exactly once per
        // digit, after that digit is written.
        if (gl_group_insert(&walk)) num->put(sep, sep_len);
    }
    if (frac > 0) {
        num->put(point, point_len);
        // The fraction digits directly follow the integer digits in the same buffer, and nint
        // already includes a carried digit.
        for (int32_t i = 0; i < frac; i++)
            num->put(static_cast<gl_wchar_t>(digits[nint + i]));
    }
    return num->over ? GL_E2BIG : 0;
}

/* One directive's whole text into out. 0 or an error number. */
int32_t format_directive(GlLocale *loc, const Directive &d, double value, Piece *out)
{
    // Infinities and NaN have no digits to lay out and are refused before anything is built.
    if (!std::isfinite(value)) return GL_ERANGE;
    const int32_t *mn = loc->texts.mon_numbers;
    int32_t frac =
        d.rprec >= 0 ? d.rprec : mn[d.letter == 'i' ? GL_MON_INT_FRAC_DIGITS : GL_MON_FRAC_DIGITS];
    // When the directive gives no precision and the locale leaves its own unspecified, the amount
    // gets two fraction digits.
    if (frac < 0 || unspecified(frac)) frac = 2;
    if (frac > GL_MON_PIECE_MAX) return GL_E2BIG;

    int32_t porder[GL_MON_ORDER_LEN], norder[GL_MON_ORDER_LEN];
    // Both orders are built whatever the amount's sign, since alignment compares them; numbers
    // outside the table for one sign therefore fail amounts of the other sign as well. Parentheses
    // apply to the negative order only.
    if (!order_for(porder, mn[GL_MON_P_CS_PRECEDES], mn[GL_MON_P_SEP_BY_SPACE],
                   mn[GL_MON_P_SIGN_POSN], d.plus, false) ||
        !order_for(norder, mn[GL_MON_N_CS_PRECEDES], mn[GL_MON_N_SEP_BY_SPACE],
                   mn[GL_MON_N_SIGN_POSN], d.plus, d.paren))
        return GL_EBADCONV;

    MonText cur, psign, nsign;
    const GlCatTexts &t = loc->texts;
    if (!d.nocur &&
        !(d.letter == 'i' ? load_text(loc, t.wint_curr_symbol, t.int_curr_symbol, &cur)
                          : load_text(loc, t.wcurrency_symbol, t.currency_symbol, &cur)))
        return (*_gl_ext_errno(loc));
    // The positive sign is loaded only for '+', otherwise it stays empty. The negative one is
    // loaded even for positive amounts, because its width enters the alignment.
    if (d.plus && !load_text(loc, t.wpositive_sign, t.positive_sign, &psign))
        return (*_gl_ext_errno(loc));
    if (!load_text(loc, t.wnegative_sign, t.negative_sign, &nsign)) return (*_gl_ext_errno(loc));
    if (cur.len > GL_MON_PIECE_MAX || psign.len > GL_MON_PIECE_MAX || nsign.len > GL_MON_PIECE_MAX)
        return GL_E2BIG;

    Piece num;
    int32_t err = number_piece(loc, d, std::fabs(value), frac, &num);
    if (err != 0) return err;
    bool blank =
        num.len > 0 && (num.s[0] == ' ' || gl_fmt_has_class(loc, num.s[0], GL_CLASS_BLANK));

    // This cursor has no buffer and serves only for measuring widths.
    GlOutCursor wc;
    gl_out_cursor_init(&wc, nullptr, 0);
    int32_t cur_w = text_width(loc, &wc, cur.s, cur.len);
    int32_t psign_w = text_width(loc, &wc, psign.s, psign.len);
    int32_t nsign_w = text_width(loc, &wc, nsign.s, nsign.len);
    // The sign comes from the unrounded amount: -0.001 at precision 2 takes the negative order
    // with digits 0.00, while negative zero counts as positive.
    bool negative = value < 0;
    const int32_t *order = negative ? norder : porder;
    const MonText &sign = negative ? nsign : psign;

    int32_t pad_pre = 0, pad_suf = 0;
    // A left precision lines up positive and negative amounts: each side is padded to the wider of
    // the two orders. If negatives add a one-column parenthesis on each side and positives add
    // nothing, a positive amount gets one space before and one after.
    if (d.lprec >= 0) {
        int32_t pp, ps, np, ns, mine_p, mine_s;
        side_widths(porder, cur_w, psign_w, blank, &pp, &ps);
        side_widths(norder, cur_w, nsign_w, blank, &np, &ns);
        side_widths(order, cur_w, negative ? nsign_w : psign_w, blank, &mine_p, &mine_s);
        pad_pre = (pp > np ? pp : np) - mine_p;
        pad_suf = (ps > ns ? ps : ns) - mine_s;
    }

    Piece text;
    text.repeat(' ', pad_pre);
    for (int32_t i = 0; order[i] != GL_MON_END; i++) {
        switch (order[i]) {
        case GL_MON_OPEN:
            text.put('(');
            break;
        case GL_MON_CLOSE:
            text.put(')');
            break;
        case GL_MON_CURR:
            text.put(cur.s, cur.len);
            break;
        case GL_MON_NUM:
            text.put(num.s, num.len);
            break;
        case GL_MON_SIGN:
            text.put(sign.s, sign.len);
            break;
        case GL_MON_SPACE:
            if (!(order[i + 1] == GL_MON_NUM && blank)) text.put(' ');
            break;
        default:
            break;
        }
    }
    text.repeat(' ', pad_suf);
    // Checked before the field width is applied, as an overfull piece holds cut text whose width
    // would mean nothing.
    if (text.over) return GL_E2BIG;

    int32_t w = text_width(loc, &wc, text.s, text.len);
    if (d.width > w) {
        if (d.left) {
            out->put(text.s, text.len);
            out->repeat(' ', d.width - w);
        } else {
            out->repeat(' ', d.width - w);
            out->put(text.s, text.len);
        }
    } else {
        out->put(text.s, text.len);
    }
    return out->over ? GL_E2BIG : 0;
}

// The terminator is excluded, so the loops that skip white space stop at the end of a string.
bool is_space(GlLocale *loc, gl_wchar_t c)
{
    return c != 0 && gl_fmt_has_class(loc, c, GL_CLASS_SPACE);
}

/* Stores a parsed amount through the next argument. */
void store(va_list *args, double v)
{
    // The argument is consumed even when the pointer is null, which keeps later directives in
    // step. The list is passed by pointer so that the caller's position moves on.
    double *dst = va_arg(*args, double *);
    if (dst != nullptr) *dst = v;
}

} // namespace

extern "C" {

int32_t gl_mon_layout(int32_t *order, int32_t cs_precedes, int32_t sign_posn, int32_t sep_by_space)
{
    // A refused combination thus leaves an empty order, and the last slot, which the copy below
    // does not reach, closes even the longest row.
    for (int32_t i = 0; i < GL_MON_ORDER_LEN; i++)
        order[i] = GL_MON_END;
    if ((cs_precedes != 0 && cs_precedes != 1) || sign_posn < 0 || sign_posn > 4 ||
        sep_by_space < 0 || sep_by_space > 2)
        return -1;
    // Three spacing values per sign position: position 4 with spacing 2 gives 4 * 3 + 2 = 14, the
    // last of the 15 rows.
    const int8_t *row = layouts[cs_precedes][sign_posn * 3 + sep_by_space];
    for (int32_t i = 0; i < GL_MON_ORDER_LEN - 1; i++)
        order[i] = row[i];
    return 0;
}

// Returns the length of mb in wide characters when text starts with it, 0 when mb is empty and -1
// when it differs or does not convert. Callers can add a result of 0 or more to their position.
int32_t _gl_compare_wc_to_mb(GlLocale *loc, const gl_wchar_t *text, const char *mb)
{
    if (mb == nullptr || mb[0] == 0) return 0;
    if (text == nullptr) return -1;
    gl_wchar_t local[128];
    GlWideBuf buf;
    // A text that does not convert is merely no match here, so the error it leaves is removed
    // again.
    int32_t before = (*_gl_ext_errno(loc));
    int64_t n = gl_fmt_widen(loc, mb, local, 128, &buf);
    (*_gl_ext_errno(loc)) = before;
    if (n < 0) return -1;
    // A text that ends early differs at its terminator, so nothing beyond it is read.
    for (int64_t i = 0; i < n; i++)
        if (text[i] != buf.p[i]) return -1;
    return static_cast<int32_t>(n);
}

int32_t gl_mon_match_layout(GlLocale *loc, const int32_t *order, const gl_wchar_t *text,
                            const char *sign, const char *currency, int32_t grouping, double *value,
                            const gl_wchar_t **end)
{
    const gl_wchar_t *p = text;
    bool have_number = false;
    double v = 0;
    // The walk also stops when the text ends, and pieces still due are then not demanded; only the
    // number is, by the test after the loop.
    for (int32_t i = 0; order[i] != GL_MON_END && *p != 0; i++) {
        int32_t n;
        switch (order[i]) {
        case GL_MON_OPEN:
        case GL_MON_CLOSE:
            if (*p != (order[i] == GL_MON_OPEN ? '(' : ')')) return 0;
            p++;
            break;
        case GL_MON_CURR:
            n = _gl_compare_wc_to_mb(loc, p, currency);
            // The currency symbol is optional: without a match the position stays and the walk
            // goes on. A sign that does not match rejects the whole order, but an empty sign
            // matches with length 0.
            if (n > 0) p += n;
            break;
        case GL_MON_SIGN:
            n = _gl_compare_wc_to_mb(loc, p, sign);
            if (n < 0) return 0;
            p += n;
            break;
        case GL_MON_SPACE:
            if (!is_space(loc, *p)) return 0;
            p++;
            break;
        case GL_MON_NUM: {
            gl_wchar_t *e = nullptr;
            v = gl_wcstod_num_mon(loc, p, &e, grouping, 1);
            /* Any number that used characters counts, 2147483647 too. */
            if (e == nullptr || e == p) return 0;
            p = e;
            have_number = true;
            break;
        }
        default:
            return 0;
        }
    }
    // The caller's value and end are written only on success, so a failed try leaves them as they
    // were.
    if (!have_number) return 0;
    *value = v;
    *end = p;
    return 1;
}

// Appends literals and directive texts one after another and terminates after each, so a failure
// in a later directive leaves the earlier text readable; gl_mbsfmon relies on that to hand back
// partial text. The capacity counts the terminator, the result does not.
int32_t gl_wcsfmon_core(GlLocale *loc, gl_wchar_t *out, int32_t capacity, const gl_wchar_t *format,
                        va_list args)
{
    if (!usable(loc)) return -1;
    if (out == nullptr || format == nullptr) return fail(loc, GL_EBADCONV);
    if (capacity < 1) return fail(loc, GL_E2BIG);
    int32_t count = 0;
    out[0] = 0;
    const gl_wchar_t *f = format;
    while (*f != 0) {
        if (*f != '%' || f[1] == '%') {
            // One character and the terminator must fit: with capacity 4 a character is accepted
            // at count 2 and refused at count 3. The 64-bit sum cannot overflow.
            if (static_cast<int64_t>(count) + 2 > capacity) return fail(loc, GL_E2BIG);
            out[count++] = *f;
            out[count] = 0;
            f += *f == '%' ? 2 : 1;
            continue;
        }
        f++;
        Directive d;
        int32_t err = parse_directive(&f, &d);
        if (err != 0) return fail(loc, err);
        // The amount is taken only once the directive has parsed, and each directive consumes
        // exactly one double.
        double value = va_arg(args, double);
        Piece text;
        err = format_directive(loc, d, value, &text);
        if (err != 0) return fail(loc, err);
        if (static_cast<int64_t>(count) + text.len + 1 > capacity) return fail(loc, GL_E2BIG);
        std::memcpy(out + count, text.s, static_cast<size_t>(text.len) * sizeof(gl_wchar_t));
        count += text.len;
        out[count] = 0;
    }
    return count;
}

int32_t gl_wcsfmon(GlLocale *loc, gl_wchar_t *out, int32_t capacity, const gl_wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    int32_t r = gl_wcsfmon_core(loc, out, capacity, format, args);
    va_end(args);
    return r;
}

int32_t gl_mbsfmon(GlLocale *loc, char *out, int32_t capacity, const char *format, ...)
{
    if (!usable(loc)) return -1;
    if (out == nullptr || format == nullptr) return fail(loc, GL_EBADCONV);
    if (capacity < 1) return fail(loc, GL_E2BIG);
    gl_wchar_t local_format[GL_PRINTF_LOCAL_FORMAT];
    GlWideBuf wformat;
    // The widening leaves its own error in the cell, so nothing is set here.
    if (gl_fmt_widen(loc, format, local_format, GL_PRINTF_LOCAL_FORMAT, &wformat) < 0) return -1;
    gl_wchar_t local_result[GL_PRINTF_LOCAL_RESULT];
    GlWideBuf result;
    // The sum is done in 64 bits because a capacity of INT32_MAX plus one would overflow.
    if (!result.take(local_result, GL_PRINTF_LOCAL_RESULT, static_cast<int64_t>(capacity) + 1))
        return fail(loc, GL_ENOMEM);
    va_list args;
    va_start(args, format);
    int32_t r = gl_wcsfmon_core(loc, result.p, capacity, wformat.p, args);
    va_end(args);
    int32_t err = (*_gl_ext_errno(loc));
    /* A failed call's partial text is handed back too, and its error kept. */
    int32_t bytes = _gl_get_mbstring(loc, out, result.p, capacity);
    if (r < 0) {
        (*_gl_ext_errno(loc)) = err;
        return -1;
    }
    return bytes;
}

const gl_wchar_t *gl_wcspmon_core(GlLocale *loc, const gl_wchar_t *input, const gl_wchar_t *format,
                                  va_list args)
{
    if (!usable(loc)) return nullptr;
    if (input == nullptr || format == nullptr) {
        fail(loc, GL_EBADCONV);
        return nullptr;
    }
    va_list ap;
    // The copy is what advances; every exit from here on goes through done, where it is ended and
    // the error is reported.
    va_copy(ap, args);
    const gl_wchar_t *in = input, *f = format, *result = nullptr;
    int32_t err = 0;
    const GlCatTexts &t = loc->texts;
    const int32_t *mn = t.mon_numbers;
    while (*f != 0) {
        // A run of white space in the format matches any run in the input, an empty one included.
        if (is_space(loc, *f)) {
            while (is_space(loc, *f))
                f++;
            while (is_space(loc, *in))
                in++;
            continue;
        }
        if (*f == '%' && f[1] == '%') {
            if (*in == 0) {
                err = GL_EBADCONV;
                goto done;
            }
            in++;
            f += 2;
            continue;
        }
        if (*f != '%') {
            if (*in != *f) {
                err = GL_EBADCONV;
                goto done;
            }
            in++;
            f++;
            continue;
        }
        f++;
        {
            int32_t just = 1, width = 0, precision = -1;
            gl_wchar_t pad = ' ';
            uint32_t flags = 0;
            if (gl_fmt_directive(loc, &f, &just, &pad, &width, &precision, &flags, nullptr,
                                 nullptr) != 0 ||
                *f == 0 || (*f != 'i' && *f != 'n')) {
                err = GL_EBADCONV;
                goto done;
            }
            const char *currency = *f == 'i' ? t.int_curr_symbol : t.currency_symbol;
            f++;
            // Leading white space is skipped only with justification 1, the starting value;
            // otherwise it stays for the layout match to judge.
            if (just == 1)
                while (is_space(loc, *in))
                    in++;
            int32_t porder[GL_MON_ORDER_LEN], norder[GL_MON_ORDER_LEN];
            if (!order_for(porder, mn[GL_MON_P_CS_PRECEDES], mn[GL_MON_P_SEP_BY_SPACE],
                           mn[GL_MON_P_SIGN_POSN], false, false) ||
                !order_for(norder, mn[GL_MON_N_CS_PRECEDES], mn[GL_MON_N_SEP_BY_SPACE],
                           mn[GL_MON_N_SIGN_POSN], false, false)) {
                err = GL_EBADCONV;
                goto done;
            }
            /* With a width, only the characters that fill it are read. */
            gl_wchar_t local[256];
            GlWideBuf slice;
            const gl_wchar_t *text = in;
            if (width > 0) {
                GlOutCursor wc;
                gl_out_cursor_init(&wc, nullptr, 0);
                int64_t k = 0, cols = 0;
                // The test comes before the addition, so the last character may overrun the width:
                // width 3 over two-column characters reads two of them.
                while (in[k] != 0 && cols < width)
                    cols += gl_cursor_wcwidth(loc, &wc, in[k++]);
                // The piece is copied because the matcher knows no length and stops at a
                // terminator. Its end pointers then lie in the copy, so they are turned into
                // offsets before being applied to the input.
                if (!slice.take(local, 256, k + 1)) {
                    err = GL_ENOMEM;
                    goto done;
                }
                std::memcpy(slice.p, in, static_cast<size_t>(k) * sizeof(gl_wchar_t));
                slice.p[k] = 0;
                text = slice.p;
            }
            int32_t group = (flags & GL_FF_GROUP) != 0;
            // Failed tries are normal here, so whatever they leave in the cell is undone after
            // each of them.
            int32_t cell = (*_gl_ext_errno(loc));
            double pv = 0, nv = 0;
            const gl_wchar_t *pe = text, *ne = text;
            // The number itself must not be negative, as the sign is to come from the order's own
            // pieces; a number below 0 is left to the last try further down.
            bool pm = gl_mon_match_layout(loc, porder, text, t.positive_sign, currency, group, &pv,
                                          &pe) &&
                      !(pv < 0);
            bool nm = gl_mon_match_layout(loc, norder, text, t.negative_sign, currency, group, &nv,
                                          &ne) &&
                      !(nv < 0);
            (*_gl_ext_errno(loc)) = cell;
            // The longer match wins, and a tie goes to the positive order. So 3 characters matched
            // as negative beat 2 as positive, while an amount that ends before a trailing negative
            // sign matches both equally and stays positive.
            if (pm && nm) {
                if (ne - text > pe - text)
                    pm = false;
                else
                    nm = false;
            }
            if (pm || nm) {
                store(&ap, pm ? pv : -nv);
                in += (pm ? pe : ne) - text;
                continue;
            }
            // The last try uses the positive order without a sign text and stores the number as
            // read, negative values included. It also ends the parse: the rest of the format is
            // not walked.
            if (gl_mon_match_layout(loc, porder, text, "", currency, group, &pv, &pe)) {
                (*_gl_ext_errno(loc)) = cell;
                store(&ap, pv);
                result = in + (pe - text);
                goto done;
            }
            (*_gl_ext_errno(loc)) = cell;
            err = GL_ERANGE;
            goto done;
        }
    }
    // The format is used up; input left over is no error, and the caller finds it at the returned
    // position.
    result = in;
done:
    va_end(ap);
    // Amounts stored by earlier directives stay stored when a later one fails.
    if (err != 0) {
        fail(loc, err);
        return nullptr;
    }
    return result;
}

const gl_wchar_t *gl_wcspmon(GlLocale *loc, const gl_wchar_t *input, const gl_wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    const gl_wchar_t *r = gl_wcspmon_core(loc, input, format, args);
    va_end(args);
    return r;
}

const char *gl_mbspmon(GlLocale *loc, const char *input, const char *format, ...)
{
    if (!usable(loc)) return nullptr;
    if (input == nullptr || format == nullptr) {
        fail(loc, GL_EBADCONV);
        return nullptr;
    }
    gl_wchar_t local_input[GL_PRINTF_LOCAL_RESULT];
    gl_wchar_t local_format[GL_PRINTF_LOCAL_FORMAT];
    GlWideBuf winput, wformat;
    if (gl_fmt_widen(loc, input, local_input, GL_PRINTF_LOCAL_RESULT, &winput) < 0) return nullptr;
    if (gl_fmt_widen(loc, format, local_format, GL_PRINTF_LOCAL_FORMAT, &wformat) < 0)
        return nullptr;
    va_list args;
    va_start(args, format);
    const gl_wchar_t *end = gl_wcspmon_core(loc, winput.p, wformat.p, args);
    va_end(args);
    if (end == nullptr) return nullptr;
    // The core's position lies in the widened copy, so the count of characters used is walked
    // again over the multibyte input to give a pointer into the caller's own text.
    return gl_fmt_mb_advance(loc, input, end - winput.p);
}

} /* extern "C" */
