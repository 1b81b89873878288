/*
** DECIMAL text. The parser keeps at most 32 significant digits and their
** decimal exponent, then packs them into pairs and lets dec_build round
** and range-check, so every parsed value is in normal form. The writers
** work from digit strings rounded half up at the wanted digit; those
** strings live in the thread's digit scratch area (a pointer in the
** general block's first owned slot and its capacity in its second work
** area), which only grows and is released with the thread block.
*/
#include "sqlclient/types/rt_dec_text.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "locale/core/gl_ext.h"
#include "locale/format/gl_printf.h"
#include "locale/format/gl_scanf.h"
#include "oslib/os_string.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_conventions.h"
#include "sqlclient/types/rt_dec.h"

namespace {

/* The exponent saturates here: far beyond anything dec_build accepts, far
** from the int range. */
const int32_t EXPONENT_LIMIT = 999999999;

/* Conventions used when a locale state has none (decimal point ".",
** signs "+" and "-", no separator). */
const rt_conventions_t *fallback_conventions()
{
    // Built once, on first use; C++ makes that initialisation thread-safe. The empty initialiser
    // leaves the separator length and the grouping at zero, so starts_with cannot match a
    // separator under these conventions.
    static rt_conventions_t c = [] {
        rt_conventions_t r = {};
        r.decimal_point[0] = '.';
        r.decimal_point_len = 1;
        r.decimal_point_width = 1;
        r.positive_sign[0] = '+';
        r.positive_sign_len = 1;
        r.negative_sign[0] = '-';
        r.negative_sign_len = 1;
        return r;
    }();
    return &c;
}

// Picks the built-in or the current conventions from the thread's locale state. A missing state, a
// null pointer and an empty decimal point all lead to the fallback, so callers can rely on a
// decimal point of at least one byte.
const rt_conventions_t *thread_conventions(bool builtin)
{
    dbmoney_load();
    rt_locale_state_t *st = rt_thread_locale_state();
    const rt_conventions_t *c = nullptr;
    if (st != nullptr) c = builtin ? st->money.builtin_conventions : st->money.conventions;
    return c != nullptr && c->decimal_point_len > 0 ? c : fallback_conventions();
}

// An empty s (n of 0) must not match: the digit loop of the general parser would otherwise take an
// absent separator again and again, advancing by 0 bytes. strncmp stops at the NUL of p, so a text
// shorter than s is not overrun.
bool starts_with(const char *p, const char *s, int32_t n) { return n > 0 && p[0] == s[0] && strncmp(p, s, (size_t)n) == 0; }

void set_zero(dec_t *out) { dec_from_short(0, out); }

/* ---- digit scratch ---- */

int32_t scratch_capacity(rt_thread_block_t *owner)
{
    // The capacity sits in a raw byte area, so it is copied out rather than read through a cast
    // pointer. It has a meaning only once owned_a is set, which scratch_reserve checks first.
    int32_t cap;
    memcpy(&cap, owner->general->work_b, sizeof cap);
    return cap;
}

/* Room for count bytes (at least 80, plus 2), contents kept. */
char *scratch_reserve(rt_thread_block_t *owner, int64_t count)
{
    if (owner == nullptr || owner->general == nullptr) return nullptr;
    rt_general_block_t *g = owner->general;
    // Computed in 64 bits so that the addition cannot wrap before the INT32_MAX test. A count of
    // 10 asks for 82 bytes, a count of 200 for 202.
    int64_t want = (count > 80 ? count : 80) + 2;
    if (want > INT32_MAX) return nullptr;
    int32_t cap = g->owned_a != nullptr ? scratch_capacity(owner) : 0;
    if (cap >= want) return static_cast<char *>(g->owned_a);
    // With no area yet, realloc acts as malloc. If it fails, the old area and its recorded
    // capacity are both still valid, because neither has been changed.
    void *grown = realloc(g->owned_a, (size_t)want);
    if (grown == nullptr) return nullptr;
    // Growing may move the area, so a digit string handed out earlier on this thread must not be
    // used after another reserve. Pointer and capacity have to change together.
    g->owned_a = grown;
    int32_t w = (int32_t)want;
    memcpy(g->work_b, &w, sizeof w);
    return static_cast<char *>(grown);
}

/* The significant digits of a valid non-NULL value as ASCII (at most 32
** and a NUL) with the position of the point; a leading '0' is dropped. */
int32_t value_digits(const dec_t *v, char *out, int32_t *dp)
{
    // The exponent counts pairs, so the point lies at twice that many digits. For 1.5, stored as
    // the pairs 1 and 50 with exponent 1, the text "0150" with point 2 becomes "150" with point 1.
    // Zero has no pairs and gives an empty string with point 0.
    int32_t nd = v->ndigits;
    *dp = nd == 0 ? 0 : v->exponent * 2;
    char *end = dec_pairs_to_ascii(v->digits, nd, out);
    int32_t n = (int32_t)(end - out);
    if (n > 0 && out[0] == '0') {
        // Moving n bytes from the second position takes the n - 1 remaining digits and the NUL.
        memmove(out, out + 1, (size_t)n);
        n--;
        (*dp)--;
    }
    return n;
}

/* Rounds or pads the n significant digits in src to count digits in dst
** (room for count + 2). Returns the new length; a carry out of the first
** digit raises *dp and, when lengthen is set, adds a digit. */
int32_t round_digits(const char *src, int32_t n, int32_t count, char *dst, int32_t *dp, bool lengthen)
{
    // Enough digits are wanted to keep them all: zeros fill the rest and *dp stays as it is. count
    // must not be negative.
    if (count >= n) {
        memcpy(dst, src, (size_t)n);
        memset(dst + n, '0', (size_t)(count - n));
        dst[count] = '\0';
        return count;
    }
    // Only the first dropped digit decides, and the sign plays no part, so halves move away from
    // zero. "996" cut to 2 digits has '6' next: both nines turn to '0', *dp rises by one and the
    // result is "10", or "100" when lengthen is set.
    memcpy(dst, src, (size_t)count);
    if (src[count] >= '5') {
        int32_t i = count - 1;
        while (i >= 0 && dst[i] == '9') dst[i--] = '0';
        if (i >= 0) {
            dst[i]++;
        } else {
            /* Every kept digit was a 9: the value became a power of ten. */
            (*dp)++;
            // With count 0 there is no kept digit to carry into, so the carry itself becomes the
            // single digit: "7" with point 0 (0.7) gives "1" with point 1. This happens even
            // without lengthen, which is why dst needs room for count + 2.
            if (count > 0) dst[0] = '1';
            if (lengthen || count == 0) {
                dst[count] = count == 0 ? '1' : '0';
                count++;
            }
        }
    }
    dst[count] = '\0';
    return count;
}

/* The shared maker of digit strings; dst is given by the caller's
** allocator once the final count is known. */
struct DigitPlan {
    // Holds the unrounded digits apart from the scratch area, so that area may be moved or
    // overwritten while they are still needed.
    char digits[40];
    int32_t n;
    int32_t dp;
    int32_t neg;
};

// The value must be valid and not NULL: a sign of 0 means negative, and any other sign is taken as
// positive here.
void plan_digits(const dec_t *v, DigitPlan *plan)
{
    plan->neg = v->sign == 0 ? 1 : 0;
    plan->n = value_digits(v, plan->digits, &plan->dp);
}

} // namespace

/* ---- parsing ---- */

const char *text_read_exponent(const char *text, int32_t *out)
{
    // Returns the first byte not taken and leaves judging it to the caller. No digits at all gives
    // 0, so "12e" and "12e+" both read as 12.
    const char *p = text;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int32_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        /* Saturate: the exponent only needs to be known as "too big". */
        if (v < EXPONENT_LIMIT) v = v > (EXPONENT_LIMIT - (*p - '0')) / 10 ? EXPONENT_LIMIT : v * 10 + (*p - '0');
    }
    *out = negative ? -v : v;
    return p;
}

// Reads the digits after "0x" as a 32-bit pattern, so FFFFFFFF gives -1. Blanks and then a NUL or
// newline may follow; any other byte returns -1 with *out untouched.
int32_t text_read_hex(const char *text, int32_t *out)
{
    uint32_t v = 0;
    const char *p = text;
    for (;; p++) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else break;
        v = v << 4 | (uint32_t)d;
    }
    while (*p == ' ') p++;
    if (*p != '\0' && *p != '\n') return -1;
    *out = (int32_t)v;
    return 0;
}

// Packs ASCII digits two by two, stopping at DEC_MAX_PAIRS. Pairs are aligned on the decimal
// point, not on the first digit: "12345" gives 1, 23, 45 when odd is set and 12, 34, 50 when it is
// not.
int32_t digits_pack_pairs(const char *digits, uint8_t *pairs, int32_t odd)
{
    int32_t n = 0;
    const char *p = digits;
    if (odd && *p != '\0') pairs[n++] = (uint8_t)(*p++ - '0');
    while (n < DEC_MAX_PAIRS && p[0] != '\0') {
        if (p[1] != '\0') {
            pairs[n++] = (uint8_t)((p[0] - '0') * 10 + (p[1] - '0'));
            p += 2;
        } else {
            // A last digit on its own is the tens of its pair, so '5' is stored as 50. A lone '0'
            // would add an empty pair and is dropped.
            if (p[0] != '0') pairs[n++] = (uint8_t)((p[0] - '0') * 10);
            break;
        }
    }
    return n;
}

// Returns 1 when the separators left of the point sit where conv->grouping wants them, else 0.
// With "," and the sizes 3, 0, the text "1,234,567" loses ",567", then ",234", and the remaining
// "1" is short enough: accepted. "12,34" has no separator three bytes before its end: refused.
int32_t dec_check_grouping(const char *text, const rt_conventions_t *conv)
{
    const char *p = text;
    while (*p == ' ' || *p == '-' || *p == '+') p++;
    const char *start = p, *end = p;
    const char *sep = conv->thousands_sep;
    int32_t sep_len = conv->thousands_sep_len;
    int32_t seps = 0;
    /* The whole point is compared: in a multibyte locale the point and the
    ** separator may share their first byte. */
    const int32_t point_len = conv->decimal_point_len > 0 ? conv->decimal_point_len : 1;
    // Leaves end at the point, or at the NUL when there is none; the fraction takes no part in the
    // check.
    while (*end != '\0' && strncmp(end, conv->decimal_point, (size_t)point_len) != 0) {
        if (sep_len > 0 && *end == sep[0]) seps++;
        end++;
    }
    /* Groups are taken from the point leftwards: the separator before a
    ** group of g bytes ends g bytes before the current end. */
    auto sep_before = [&](int32_t g) {
        // The length test comes first, so that memcmp does not look at bytes before start.
        return end - start >= g + sep_len && sep_len > 0 && memcmp(end - g - sep_len, sep, (size_t)sep_len) == 0;
    };
    int32_t last_size = 0;
    for (int32_t i = 0; i < 3; i++) {
        // The sizes run from the point leftwards, with the first entry for the group next to it.
        // The cast makes a negative entry show as negative whether or not plain char is signed.
        int32_t g = (signed char)conv->grouping[i];
        if (g < 0) {
            if (i == 0) return 0;
            while (end > start) {
                if (end - start < sep_len || sep_len == 0 || memcmp(end - sep_len, sep, (size_t)sep_len) != 0)
                    return 0;
                end -= sep_len;
            }
            return 1;
        }
        if (g == 0) {
            if (i == 0 || last_size == 0) return 0;
            // A 0 entry repeats the previous size for all further groups. The leftmost group may
            // be shorter than that size, so the loop ends as soon as no more than g bytes remain.
            g = last_size;
            while (end - start > g) {
                if (!sep_before(g)) return 0;
                end -= g + sep_len;
            }
            return 1;
        }
        last_size = g;
        if (end - start > g) {
            if (!sep_before(g)) return 0;
            end -= g + sep_len;
        } else {
            return seps == 0 ? 1 : 0;
        }
    }
    return 1;
}

namespace {

/* QRV_NOT_STRICT_THOUS_SEP asked afresh at each use, so that a change of the
** environment holds from the next conversion on. Only a text holding a
** separator needs it. */
bool grouping_is_strict()
{
    const char *flag = rt_getenv("QRV_NOT_STRICT_THOUS_SEP", 179);
    // Only the exact value "1" relaxes the check; an unset variable or any other value keeps it
    // strict.
    return !(flag != nullptr && strcmp(flag, "1") == 0);
}

/* The common shape of a number read straight from the caller's bytes, with
** no copy: blanks, a sign of at most one byte, digits with at most one
** one-byte point, blanks. Returns true when it decided (status in *rc, the
** value in out); false, with out untouched, for everything else (blank
** text, separators, exponents, hexadecimal, conventions of several-byte
** signs or points, any other byte), which the general parser then reads.
** Each step is the general parser's own rule for the bytes it accepts, so
** both give the same value and status. ready: the caller has readied the
** client locale already. */
bool parse_plain(const char *text, int32_t len, dec_t *out, const rt_conventions_t *conv, bool ready, int32_t *rc)
{
    if (conv->decimal_point_len != 1) return false;
    const unsigned char point = (unsigned char)conv->decimal_point[0];
    // The unsigned subtraction turns the digit range test into one comparison, as bytes below '0'
    // wrap to large numbers. A point or separator that looks like a digit depends on the general
    // parser's order of tests, so it is left to that parser.
    if ((unsigned)(point - '0') <= 9 || point == ' ' || point == '\0') return false;
    if (conv->thousands_sep_len > 0 && (unsigned)((unsigned char)conv->thousands_sep[0] - '0') <= 9) return false;
    const char neg = conv->negative_sign[0], pos = conv->positive_sign[0];
    if ((neg != '\0' && conv->negative_sign[1] != '\0') || (pos != '\0' && conv->positive_sign[1] != '\0'))
        return false;
    const char *p = text;
    // The text need not end in a NUL: reading stops at len or at an earlier NUL.
    const char *end = text + strnlen(text, (size_t)len);
    while (p < end && *p == ' ') p++;
    // Blank text means NULL, which the general parser sets. Past this test a non-blank byte stands
    // at p, and that also stops the backward trim of trailing blanks.
    if (p == end) return false;
    while (end[-1] == ' ') end--;
    // A failure is not reported from here: the general parser asks again, sets out to zero and
    // returns the status.
    if (!ready && rt_locale_ready() != 0) return false;
    bool negative = false;
    // The order matters and must match dec_parse_text_general: the configured signs come first, a
    // plain '+' counts only when no positive sign is configured, and a plain '-' is accepted last,
    // whatever the configured negative sign is.
    if (neg != '\0' && *p == neg) {
        negative = true;
        p++;
    } else if (pos != '\0' && *p == pos) {
        p++;
    } else if (pos == '\0' && *p == '+') {
        p++;
    } else if (*p == '-') {
        negative = true;
        p++;
    }
    // A sign with nothing after it goes to the general parser, which answers -1213.
    if (p == end) return false;
    if (p[0] == '0' && end - p > 1 && (p[1] == 'x' || p[1] == 'X')) return false;
    // e10 is the place of the point relative to the first significant digit. "120.5" gives the
    // digits "1205" and 3; "0.0012" gives "12" and -2, one step down for each zero between the
    // point and the 1.
    int64_t e10 = 0;
    char digits[33];
    int32_t nd = 0;
    bool point_seen = false;
    for (; p < end; p++) {
        const unsigned char c = (unsigned char)*p;
        const unsigned d = (unsigned)(c - '0');
        if (c == point) {
            if (point_seen) return false;
            point_seen = true;
        } else if (d > 9) {
            return false;
        } else if (d == 0 && nd == 0) {
            if (point_seen) e10--;
        } else {
            // Digits past the 32nd are not kept, but those before the point still raise e10, so
            // the magnitude stays right.
            if (nd < 32) digits[nd++] = (char)c;
            if (!point_seen) e10++;
        }
    }
    digits[nd] = '\0';
    if (e10 > 1000) e10 = 1000;
    if (e10 < -1000) e10 = -1000;
    uint8_t pairs[DEC_MAX_PAIRS];
    // An odd e10 puts the first digit in a pair of its own, and the exponent is half of e10
    // rounded up. "1205" with 3 packs as 1, 20, 50 with exponent 2 (120.50); "12" with -3 packs as
    // 1, 20 with exponent -1 (0.00012). The remainder is -1 for negative odd values, hence the
    // test against 0.
    int32_t count = digits_pack_pairs(digits, pairs, (int32_t)(e10 % 2 != 0));
    int32_t exponent = (int32_t)(e10 >= 0 ? (e10 + 1) / 2 : -((-e10) / 2));
    *rc = dec_build(out, negative ? 0 : 1, exponent, pairs, count);
    return true;
}

// Tries the short route first and falls back to the general parser, which can start afresh because
// parse_plain leaves out untouched when it declines. Null text and negative lengths skip the short
// route, which does not test for them.
int32_t parse_text(const char *text, int32_t len, dec_t *out, const rt_conventions_t *conv, bool ready)
{
    int32_t rc = 0;
    if (text != nullptr && len >= 0 &&
        parse_plain(text, len, out, conv != nullptr ? conv : fallback_conventions(), ready, &rc))
        return rc;
    return dec_parse_text_general(text, len, out, conv);
}

} // namespace

int32_t dec_parse_text(const char *text, int32_t len, dec_t *out, const rt_conventions_t *conv)
{
    return parse_text(text, len, out, conv, false);
}

// Reads every accepted form from a private, NUL-terminated copy. Each failure found here leaves
// zero in out, never its former contents; blank text gives NULL with status 0.
int32_t dec_parse_text_general(const char *text, int32_t len, dec_t *out, const rt_conventions_t *conv)
{
    if (text == nullptr || len < 0) {
        set_zero(out);
        return -1213;
    }
    char local[40];
    char *copy = local;
    // Up to 39 bytes fit in the local array with their NUL; longer text goes to the heap and is
    // freed at done, which the failure path also runs through.
    if (len + 1 > (int32_t)sizeof local) {
        copy = static_cast<char *>(malloc((size_t)len + 1));
        if (copy == nullptr) {
            set_zero(out);
            return -406;
        }
    }
    size_t n = strnlen(text, (size_t)len);
    memcpy(copy, text, n);
    copy[n] = '\0';

    int32_t rc = 0;
    char *p = copy;
    bool negative = false;
    while (*p == ' ') p++;
    if (*p == '\0') {
        dec_set_null(out);
        goto done;
    }
    p[trimmed_length(p, (int32_t)strlen(p))] = '\0';
    // Comes after the blank test, so blank text gives NULL whatever the state of the locale.
    rc = rt_locale_ready();
    if (rc != 0) goto fail;
    if (conv == nullptr) conv = fallback_conventions();
    // The strings' own lengths serve both the match and the advance, so p moves by exactly what
    // was compared.
    if (conv->negative_sign[0] != '\0' && starts_with(p, conv->negative_sign, (int32_t)strlen(conv->negative_sign))) {
        negative = true;
        p += strlen(conv->negative_sign);
    } else if (conv->positive_sign[0] != '\0' &&
               starts_with(p, conv->positive_sign, (int32_t)strlen(conv->positive_sign))) {
        p += strlen(conv->positive_sign);
    } else if (conv->positive_sign[0] == '\0' && *p == '+') {
        p++;
    } else if (*p == '-') {
        negative = true;
        p++;
    }
    {
        // These locals have a block of their own because C++ forbids the earlier jumps to fail and
        // done from passing initialisations in the same scope.
        const int32_t point_len = conv->decimal_point_len;
        const int32_t sep_len = conv->thousands_sep_len;
        // Refuses a sign with nothing behind it, a second sign, a blank after the sign and a
        // leading separator.
        if (!(*p >= '0' && *p <= '9') && !starts_with(p, conv->decimal_point, point_len)) {
            rc = -1213;
            goto fail;
        }
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            int32_t v = 0;
            if (text_read_hex(p + 2, &v) != 0) {
                rc = -1213;
                goto fail;
            }
            // Negated as unsigned, because the smallest int32_t has no positive counterpart and
            // negating it directly would overflow. "-0x10" gives -16.
            rc = dec_from_long(negative ? (int32_t)(0u - (uint32_t)v) : v, out);
            goto done;
        }
        int64_t e10 = 0;
        char digits[33];
        int32_t nd = 0;
        bool point_seen = false, grouping_done = false;
        // Kept because the grouping check needs the whole number from its first digit, while p is
        // already at the first separator when the check runs.
        const char *after_sign = p;
        for (;;) {
            // The point is tried before the separator and both before the digits; the comparison
            // covers all their bytes, so a shared first byte does not confuse them.
            if (starts_with(p, conv->decimal_point, point_len)) {
                if (point_seen) {
                    rc = -1213;
                    goto fail;
                }
                point_seen = true;
                p += point_len;
            } else if (starts_with(p, conv->thousands_sep, sep_len)) {
                // A separator after the point is an error, except one that begins with a blank.
                if (conv->thousands_sep[0] != ' ' && point_seen) {
                    rc = -1213;
                    goto fail;
                }
                // One check covers all groups left of the point, so it runs at the first separator
                // only, and the environment is asked at most once per text.
                if (!grouping_done) {
                    grouping_done = true;
                    if (grouping_is_strict() && !dec_check_grouping(after_sign, conv)) {
                        rc = -1213;
                        goto fail;
                    }
                }
                p += sep_len;
            } else if (*p == '0' && nd == 0) {
                // Leading zeros are not stored. Before the point they mean nothing; after it each
                // one lowers e10.
                if (point_seen) e10--;
                p++;
            } else if (*p >= '0' && *p <= '9') {
                if (nd < 32) digits[nd++] = *p;
                if (!point_seen) e10++;
                p++;
            } else {
                break;
            }
        }
        digits[nd] = '\0';
        // The range is tested on the sum of the written exponent and the point's place: "1e125"
        // comes to 126 and passes, "1e126" comes to 127 and is an overflow. The sum is 64 bits
        // wide, so a saturated exponent cannot wrap it.
        if (*p == 'e' || *p == 'E') {
            int32_t ex = 0;
            p = const_cast<char *>(text_read_exponent(p + 1, &ex));
            e10 += ex;
            if (e10 < -130) {
                rc = DEC_E_UNDERFLOW;
                goto fail;
            }
            if (e10 > 126) {
                rc = DEC_E_OVERFLOW;
                goto fail;
            }
        }
        while (*p == ' ') p++;
        // A newline ends the number as a NUL does; what follows it is not looked at.
        if (*p != '\0' && *p != '\n') {
            rc = -1213;
            goto fail;
        }
        /* Without an exponent e10 is bounded by the text's length, which
        ** can exceed what dec_build takes: it pins the value. */
        if (e10 > 1000) e10 = 1000;
        if (e10 < -1000) e10 = -1000;
        uint8_t pairs[DEC_MAX_PAIRS];
        int32_t count = digits_pack_pairs(digits, pairs, (int32_t)(e10 % 2 != 0));
        // Half of e10 rounded up, as in parse_plain; the two must stay the same or the two routes
        // would give different values for one text.
        int32_t exponent = (int32_t)(e10 >= 0 ? (e10 + 1) / 2 : -((-e10) / 2));
        rc = dec_build(out, negative ? 0 : 1, exponent, pairs, count);
        goto done;
    }
fail:
    // Reached by the goto failures only; the successful routes jump to done with out already set.
    set_zero(out);
done:
    if (copy != local) free(copy);
    return rc;
}

// Readies the locale before taking the thread's conventions, and so can tell parse_text that this
// is done.
int32_t dec_from_text(const char *text, int32_t len, dec_t *out)
{
    int32_t rc = rt_locale_ready();
    if (rc != 0) {
        dec_from_short(0, out);
        return rc;
    }
    return parse_text(text, len, out, thread_conventions(false), true);
}

// As dec_from_text, but with the built-in conventions, so the thread's current ones have no effect
// on the result.
int32_t dec_from_text_neutral(const char *text, int32_t len, dec_t *out)
{
    int32_t rc = rt_locale_ready();
    if (rc != 0) {
        dec_from_short(0, out);
        return rc;
    }
    return parse_text(text, len, out, thread_conventions(true), true);
}

/* ---- digit strings ---- */

char *dec_digits_core(const dec_t *value, int32_t count, int32_t *dp, int32_t *neg, int32_t mode,
                      rt_thread_block_t *owner)
{
    // Mode 0 takes count as significant digits, modes 1 and 2 as digits after the point. For
    // 123.456 (point 3) and a count of 2, mode 0 gives "12" and mode 1 keeps 2 + 3 digits,
    // "12346". The result lies in the thread's scratch area and lasts until the next call that
    // uses it.
    if (dec_is_valid(value) != 0) return nullptr;
    if (count < 0) count = 0;
    char *area = scratch_reserve(owner, count);
    if (area == nullptr) return nullptr;
    // NULL gives count blanks and leaves *dp and *neg unset, so a caller that reads them must set
    // them beforehand.
    if (value->sign == DEC_NULL_SIGN) {
        memset(area, ' ', (size_t)count);
        area[count] = '\0';
        return area;
    }
    DigitPlan plan;
    plan_digits(value, &plan);
    int64_t c = count;
    // Mode 1 can end up below zero: 0.001 has point -2, and a count of 1 gives -1, which returns
    // nullptr. Mode 2 avoids this by widening the count by the distance of the point instead.
    if (mode == 1) c += plan.dp;
    else if (mode == 2) c = c + plan.dp < 0 ? c - plan.dp : c + plan.dp;
    if (c < 0) return nullptr;
    // Reserved again because the final count may exceed the first one. The pointer must be taken
    // anew, as the area may have moved; the extra byte leaves room for a carry digit.
    area = scratch_reserve(owner, c + 1);
    if (area == nullptr) return nullptr;
    int32_t d = plan.dp;
    round_digits(plan.digits, plan.n, (int32_t)c, area, &d, mode == 1 || mode == 2);
    // Nothing was kept and nothing rounded up, as with 0.004 at 2 places. Mode 2 then shows one
    // '0', so the fixed-point writer has a digit to work with.
    if (mode == 2 && c == 0 && area[0] == '\0') {
        area[0] = '0';
        area[1] = '\0';
    }
    *dp = d;
    *neg = plan.neg;
    return area;
}

char *dec_to_digits_state(const dec_t *value, int32_t count, int32_t *dp, int32_t *neg, int32_t mode,
                          rt_thread_block_t *block)
{
    if (block == nullptr) return nullptr;
    return dec_digits_core(value, count, dp, neg, mode, block);
}

char *dec_to_digits_mode(const dec_t *value, int32_t count, int32_t *dp, int32_t *neg, int32_t mode)
{
    return dec_to_digits_state(value, count, dp, neg, mode, rt_thread_state());
}

char *dec_to_digits(const dec_t *value, int32_t count, int32_t *dp, int32_t *neg)
{
    return dec_to_digits_mode(value, count, dp, neg, 0);
}

char *dec_to_digits_frac(const dec_t *value, int32_t count, int32_t *dp, int32_t *neg)
{
    return dec_to_digits_mode(value, count, dp, neg, 1);
}

// Works in a temporary area and copies only a result that fits, so the thread's scratch strings
// stay intact; the block is merely required to exist. Returns -406 without a block, -1 for an
// invalid value and -1273 when size is too small or memory runs out.
int32_t dec_digits_buf_core(const dec_t *value, int32_t count, int32_t *dp, int32_t *neg, int32_t mode,
                            char *buffer, int32_t size, rt_thread_block_t *block)
{
    if (block == nullptr) return -406;
    if (dec_is_valid(value) != 0) return -1;
    if (size <= 0) return -1273;
    int64_t c = count;
    // Zeroed so that a NULL value, which skips the plan, counts with a point of 0.
    DigitPlan plan = {};
    if (value->sign != DEC_NULL_SIGN) {
        plan_digits(value, &plan);
        if (mode == 1) c += plan.dp;
        else if (mode != 0) c += plan.dp < 0 ? -plan.dp : plan.dp;
    }
    // A negative count becomes 0 here, whereas dec_digits_core returns nullptr in mode 1.
    if (c < 0) c = 0;
    /* A carry may add one digit; the NUL needs one byte more. */
    if (c >= size) return -1273;
    char *area = static_cast<char *>(malloc((size_t)c + 2));
    if (area == nullptr) return -1273;
    int32_t d = plan.dp;
    int32_t n;
    if (value->sign == DEC_NULL_SIGN) {
        memset(area, ' ', (size_t)c);
        area[c] = '\0';
        n = (int32_t)c;
    } else {
        n = round_digits(plan.digits, plan.n, (int32_t)c, area, &d, mode != 0);
        *dp = d;
        *neg = plan.neg;
    }
    int32_t rc = 0;
    // Tested again because rounding may have added a digit: 9.96 at 1 place plans 2 digits but
    // becomes "100", which needs a size of 4. On this failure buffer is untouched, though *dp and
    // *neg are already set.
    if (n >= size) rc = -1273;
    else memcpy(buffer, area, (size_t)n + 1);
    free(area);
    return rc;
}

int32_t dec_to_digits_mode_buf(const dec_t *value, int32_t count, int32_t *dp, int32_t *neg, int32_t mode,
                               char *buffer, int32_t size)
{
    return dec_digits_buf_core(value, count, dp, neg, mode, buffer, size, rt_thread_state());
}

int32_t dec_to_digits_buf(const dec_t *value, int32_t count, int32_t *dp, int32_t *neg, char *buffer, int32_t size)
{
    return dec_to_digits_mode_buf(value, count, dp, neg, 0, buffer, size);
}

int32_t dec_to_digits_frac_buf(const dec_t *value, int32_t count, int32_t *dp, int32_t *neg, char *buffer,
                               int32_t size)
{
    return dec_to_digits_mode_buf(value, count, dp, neg, 1, buffer, size);
}

/* ---- text out ---- */

int32_t dec_format_exponent(const dec_t *value, char *field, int32_t width, int32_t dp, int32_t neg,
                            rt_thread_block_t *owner, const rt_conventions_t *conv)
{
    // Writes d.ddde[-]dd and returns 0, or 1 when the width is too small. It does not pad: the
    // caller must have blanked the field. dp only serves to estimate the exponent's length.
    const int32_t point_len = conv->decimal_point_len;
    const int32_t s = neg ? (int32_t)strlen(conv->negative_sign) : 0;
    // Reserves the sign, the point, 'e' and two exponent digits, then one more each for a minus
    // and for a third exponent digit. In a width of 10 with a one-byte point, a positive value
    // with dp 8 has 10 - 4 = 6 mantissa digits left.
    int32_t overhead = s + 3 + point_len;
    int32_t e = dp - 1;
    if (e < 0) overhead++;
    if (e < -99 || e > 99) overhead++;
    if (overhead >= width) return 1;
    int32_t ndp = 0, nneg = 0;
    const char *digits = dec_digits_core(value, width - overhead, &ndp, &nneg, 0, owner);
    if (digits == nullptr) return 1;
    int32_t n = (int32_t)strlen(digits);
    while (n > 1 && digits[n - 1] == '0') n--;
    // Taken from the digits as rounded for this width, since a carry may have moved the point. It
    // is one less than ndp because one digit stands before the point.
    e = ndp - 1;
    int32_t exp_len = 1 + (e < 0 ? 1 : 0) + (e < -99 || e > 99 ? 3 : 2);
    /* A rounding carry can need one exponent character more than was
    ** reserved (99 becoming 100): it is taken from the mantissa digits. */
    while (n > 1 && s + 1 + (n > 1 ? point_len + n - 1 : 0) + exp_len > width) n--;
    if (s + 1 + (n > 1 ? point_len + n - 1 : 0) + exp_len > width) return 1;
    char *p = field;
    memcpy(p, conv->negative_sign, (size_t)s);
    p += s;
    *p++ = digits[0];
    if (n > 1) {
        memcpy(p, conv->decimal_point, (size_t)point_len);
        p += point_len;
        memcpy(p, digits + 1, (size_t)n - 1);
        p += n - 1;
    }
    *p++ = 'e';
    if (e < 0) {
        *p++ = '-';
        e = -e;
    }
    // At least two exponent digits are written, so 5 appears as "05"; a third appears from 100 on.
    if (e >= 100) {
        *p++ = (char)('0' + e / 100);
        e %= 100;
    }
    *p++ = (char)('0' + e / 10);
    *p++ = (char)('0' + e % 10);
    return 0;
}

int32_t dec_format_exponent_state(const dec_t *value, char *field, int32_t width, int32_t dp, int32_t neg,
                                  rt_thread_block_t *owner, const rt_conventions_t *conv)
{
    return dec_format_exponent(value, field, width, dp, neg, owner, conv);
}

namespace {

// The places needed to show every stored digit, at least one. 1.5 has pairs 1 and 50 with exponent
// 1: one pair after the point makes 2 places, less one for the final zero, so 1. A whole number
// comes out as 1 as well.
int32_t natural_places(const dec_t *v)
{
    if (v->ndigits == 0) return 1;
    int32_t places = (v->ndigits - v->exponent) * 2;
    if (v->digits[v->ndigits - 1] % 10 == 0) places--;
    return places < 1 ? 1 : places;
}

/* The fixed-point writer; locale_sign selects the FLOAT text variant. */
int32_t format_fixed(const dec_t *value, char *field, int32_t width, int32_t places, rt_thread_block_t *owner,
                     const rt_conventions_t *conv, bool locale_sign)
{
    // Writes left-aligned into a blanked field. If the text is too wide it gives up places, then
    // the point, then turns to exponent form, and fills the field with '*' when that does not fit
    // either.
    if (places < 0) places = natural_places(value);
    if (width > 0) memset(field, ' ', (size_t)width);
    const int32_t point_len = conv->decimal_point_len;
    const int32_t sign_len = locale_sign ? (int32_t)strlen(conv->negative_sign) : 1;
    int32_t dp = 0, neg = 0;
    for (;;) {
        // Each pass rounds the value itself again, not the digits of the pass before, so no digit
        // is rounded twice.
        const char *digits = dec_digits_core(value, places, &dp, &neg, 2, owner);
        if (digits == nullptr) return -1;
        // At least one digit stands before the point, so 0.5 needs room for its '0'.
        int32_t need = (neg ? sign_len : 0) + (dp > 1 ? dp : 1) + places + (places > 0 ? point_len : 0);
        if (need <= width) {
            char shown[256];
            const char *src = digits;
            int32_t len = (int32_t)strlen(digits);
            if (locale_sign && dp <= 0) {
                /* Places past the last non-zero digit are left as NULs. */
                int32_t k = len;
                while (k > 0 && digits[k - 1] == '0') k--;
                if (k == 0) k = len < 2 ? len : 2;
                if (k > (int32_t)sizeof shown - 1) k = (int32_t)sizeof shown - 1;
                memcpy(shown, digits, (size_t)k);
                len = k;
                src = shown;
            }
            char *p = field;
            bool show_sign = neg != 0;
            // A negative value whose shown digits are all zero loses its minus: -0.001 at 2 places
            // is written "0.00". The width must still have had room for the sign, as need counted
            // it.
            if (!locale_sign && dp <= 0) {
                int32_t visible = places + dp;
                bool all_zero = true;
                for (int32_t i = 0; i < visible && i < len; i++)
                    if (src[i] != '0') all_zero = false;
                if (visible <= 0 || all_zero) show_sign = false;
            }
            if (show_sign) {
                if (locale_sign) {
                    memcpy(p, conv->negative_sign, (size_t)sign_len);
                    p += sign_len;
                } else {
                    *p++ = '-';
                }
            }
            if (dp > 0) {
                memcpy(p, src, (size_t)dp);
                p += dp;
            } else {
                *p++ = '0';
            }
            if (places > 0) {
                memcpy(p, conv->decimal_point, (size_t)point_len);
                p += point_len;
                int32_t written = 0;
                // Zeros between the point and the first digit: 0.0012 at 4 places has point -2, so
                // "00" comes first and then "12". The count stops at places when the digits lie
                // further right.
                if (dp < 0)
                    for (; written < places && written < -dp; written++) *p++ = '0';
                int32_t from = dp > 0 ? dp : 0;
                for (int32_t i = from; written < places; i++, written++) *p++ = i < len ? src[i] : (locale_sign ? '\0' : '0');
            }
            return 0;
        }
        // For a value this small, fewer places would leave few or no significant digits, so
        // exponent form is used instead.
        if (dp <= -4 || dp <= -places) break;
        // 123.456 at 3 places needs 7 bytes; a width of 6 drops one place and gives "123.46". A
        // carry can call for another pass: 99.96 at 2 places in a width of 4 goes to 1 place,
        // becomes 100.0 and is still too wide, then fits as "100". places falls on every pass, so
        // the loop ends.
        int32_t excess = need - width;
        if (excess <= places) {
            // Giving up all the places and the point as well leaves just the whole part: 123.456
            // in a width of 3 becomes "123".
            places -= excess;
        } else if (excess == places + point_len && places > 0) {
            places = 0;
        } else {
            break;
        }
    }
    if (dec_format_exponent(value, field, width, dp, neg, owner, conv) != 0) {
        if (width > 0) memset(field, '*', (size_t)width);
        return -1;
    }
    return 0;
}

} // namespace

// The field is exactly width bytes and gets no terminating NUL; a caller that wants a string adds
// its own, as dec_to_text_format does. NULL is written as all blanks.
int32_t dec_format_fixed(const dec_t *value, char *field, int32_t width, int32_t places, rt_thread_block_t *owner,
                         const rt_conventions_t *conv)
{
    if (width < 0) return -1;
    if (value->sign == DEC_NULL_SIGN) {
        memset(field, ' ', (size_t)width);
        return 0;
    }
    int32_t rc = rt_locale_ready();
    if (rc != 0) return rc;
    return format_fixed(value, field, width, places, owner, conv, false);
}

// The locale must be ready before the thread's conventions are picked, so it is readied here
// although dec_format_fixed does so again.
int32_t dec_to_text_state(const dec_t *value, char *field, int32_t width, int32_t places, rt_thread_block_t *block)
{
    if (block == nullptr) return -406;
    int32_t rc = rt_locale_ready();
    if (rc != 0) return rc;
    return dec_format_fixed(value, field, width, places, block, thread_conventions(false));
}

int32_t dec_to_text(const dec_t *value, char *field, int32_t width, int32_t places)
{
    return dec_to_text_state(value, field, width, places, rt_thread_state());
}

int32_t dec_to_text_neutral(const dec_t *value, char *field, int32_t width, int32_t places)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return -406;
    int32_t rc = rt_locale_ready();
    if (rc != 0) return rc;
    return dec_format_fixed(value, field, width, places, block, thread_conventions(true));
}

// Writes the negative sign of the thread's conventions, of whatever length, instead of a plain
// '-', and keeps it even when only zeros are shown.
int32_t dec_format_locale_sign(const dec_t *value, char *field, int32_t width, int32_t places,
                               rt_thread_block_t *block)
{
    if (block == nullptr) return -406;
    if (value->sign == DEC_NULL_SIGN) {
        if (width > 0) memset(field, ' ', (size_t)width);
        return 0;
    }
    return format_fixed(value, field, width, places, block, thread_conventions(false), true);
}

int32_t dec_to_text_locale_sign(const dec_t *value, char *field, int32_t width, int32_t places)
{
    return dec_format_locale_sign(value, field, width, places, rt_thread_state());
}

/* ---- format-driven conversions ---- */

int32_t number_format_kind(const char *format)
{
    // Returns 1 for a floating conversion, 2 for an integer one, 0 for none or another kind, and
    // -1 for more than one. "%8.2f" gives 1. "%ld" gives 0, as 'l' is in neither list; this
    // matters because the callers pass a plain double or int.
    const char *p = format;
    int32_t kind = 0;
    bool found = false;
    while ((p = strchr(p, '%')) != nullptr) {
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        if (found) return -1;
        found = true;
        p++;
        while (*p == ' ' || *p == '#' || *p == '\'' || *p == '+' || *p == '-') p++;
        while (*p >= '0' && *p <= '9') p++;
        if (*p == '.') {
            p++;
            while (*p >= '0' && *p <= '9') p++;
        }
        // Must come before the strchr calls: strchr also finds the terminating NUL, so a format
        // ending in "%" would count as floating.
        if (*p == '\0') break;
        kind = strchr("EGefg", *p) != nullptr ? 1 : strchr("Xbdioqux", *p) != nullptr ? 2 : 0;
        p++;
    }
    return kind;
}

int32_t dec_from_text_format(dec_t *out, const char *text, const char *format)
{
    if (rt_locale_ready() != 0) return -1;
    // Without a format the text is parsed as decimal directly and keeps its digits; the floating
    // route below goes through a double, which carries about 17 at most. Either way, a failure is
    // reported as plain -1.
    if (format == nullptr) return dec_from_text(text, (int32_t)strlen(text), out) == 0 ? 0 : -1;
    GlLocale *ctx = rt_thread_locale()->context;
    int32_t *cell = _gl_ext_errno(ctx);
    int32_t kind = number_format_kind(format);
    int32_t rc;
    if (kind == 1) {
        double x = 0;
        // The format was found to hold one conversion, so anything but 1 means that nothing was
        // stored in x.
        if (gl_mbspnum(ctx, text, format, &x) != 1) return -1;
        rc = dec_from_double(x, out);
    } else if (kind == 2) {
        int v = 0;
        if (gl_mbspnum(ctx, text, format, &v) != 1) return -1;
        rc = dec_from_short(v, out);
    } else {
        if (cell != nullptr) *cell = 22;
        return -1;
    }
    if (rc != 0) {
        if (cell != nullptr) *cell = 9;
        return -1;
    }
    return 0;
}

int32_t dec_to_text_format(char *buffer, int32_t size, const dec_t *value, const char *format)
{
    if (rt_locale_ready() != 0 || size <= 0) return -1;
    if (format == nullptr) {
        rt_thread_block_t *block = rt_thread_state();
        if (block == nullptr) return -406;
        // One byte is kept back for the NUL, and -1 places asks for as many as the value needs.
        // The field is blank-padded, so its trimmed length is where the string ends.
        int32_t rc = dec_to_text_state(value, buffer, size - 1, -1, block);
        buffer[trimmed_length(buffer, size - 1)] = '\0';
        return rc;
    }
    GlLocale *ctx = rt_thread_locale()->context;
    int32_t *cell = _gl_ext_errno(ctx);
    int32_t kind = number_format_kind(format);
    int32_t written;
    if (kind == 1) {
        double x = 0;
        if (dec_to_double(value, &x) != 0) {
            if (cell != nullptr) *cell = 9;
            return -1;
        }
        written = gl_mbsfnum(ctx, buffer, size, format, x);
    } else if (kind == 2) {
        int32_t v = 0;
        // The accepted range is symmetric: -32767 passes and -32768 is refused.
        if (dec_to_short(value, &v) != 0 || v < -32767 || v > 32767) {
            if (cell != nullptr) *cell = 9;
            return -1;
        }
        written = gl_mbsfnum(ctx, buffer, size, format, (int)v);
    } else {
        if (cell != nullptr) *cell = 9;
        return -1;
    }
    // An empty result counts as a failure too.
    return written <= 0 ? -1 : 0;
}
