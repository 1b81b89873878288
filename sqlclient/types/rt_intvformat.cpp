/*
** Formatted INTERVAL text. An INTERVAL's leading field can exceed every
** calendar range, so its text is not read or written by the locale
** library's time engine: a formatted text is turned into the unformatted
** INTERVAL text and parsed by the unformatted reader, and a value is
** written as unformatted text whose fields are then laid out by the
** format. Working qualifiers give the leading field 9 digits so that any
** value fits while it is converted.
*/
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "genlib/rdatefmt.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_dtformat.h"
#include "sqlclient/types/rt_dtformat_internal.h"
#include "sqlclient/types/rt_dtime_deps.h"

namespace {

// Used when the caller gives no format and DBTIME is unset or empty.
const char k_intv_default_format[] = "%Y-%m-%d %H:%M:%S";

/* The reading template: 29 places, the fields at fixed places. */
enum { TPL_LEN = 29, LEAD_SIZE = 30, FRAC_AT = 20 };

// These tests cover ASCII only, so the result does not depend on the locale, and a negative char
// just fails them, whereas passing one to the isdigit family is undefined.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/* The field of a reading or writing directive letter, -1 for none. */
int32_t field_of(char letter)
{
    switch (letter) {
    case 'Y': return TU_YEAR;
    case 'm': return TU_MONTH;
    case 'd': return TU_DAY;
    case 'H': return TU_HOUR;
    case 'M': return TU_MINUTE;
    case 'S': return TU_SECOND;
    default: return -1;
    }
}

/* Place of a non-leading field in the template. */
int32_t slot_of(int32_t field) { return field == TU_YEAR ? 0 : 5 + (field - TU_MONTH) / 2 * 3; }

// The separators of unformatted text, chosen by the field alone, so they are the same whatever
// literals the format has. The point after SECOND leads into the fraction.
char separator_after(int32_t field)
{
    switch (field) {
    case TU_YEAR: case TU_MONTH: return '-';
    case TU_DAY: return ' ';
    case TU_HOUR: case TU_MINUTE: return ':';
    default: return '.';
    }
}

/* The number of a width or precision range; ranges longer than 4 digits
** count as 9999, which no field reaches. */
int32_t spec_number(const char *b, const char *e)
{
    // The cap also keeps n from overflowing. An empty range gives 0, which is not the same as no
    // width at all.
    if (e - b > 4) return 9999;
    int32_t n = 0;
    for (; b < e; b++) n = n * 10 + (*b - '0');
    return n;
}

/* The name lists are loaded once before either step runs. */
int32_t ensure_names(rt_thread_block_t *block)
{
    if (date_names_load_count() != 0) return 0;
    // The outcome of the load is read from the thread's error state, so an error left by an
    // earlier conversion must be cleared first.
    rt_set_conv_error_state(0, block);
    date_names_load();
    return rt_get_conv_error_state(block);
}

/* The working qualifier of fields s..e. */
int32_t working_qualifier(int32_t s, int32_t e) { return TU_QUAL(s == TU_FRAC ? e - s + 2 : e - s + 9, s, e); }

} // namespace

extern "C" {

// Fills in a format only where the caller passed a null one; an empty string counts as given and
// is kept. After the call *format is not null, so callers can take its length at once.
int32_t intv_format_in_force(const char **format)
{
    if (format == nullptr || *format != nullptr) return 0;
    const char *dbtime = rt_getenv("DBTIME", -1);
    *format = dbtime != nullptr && dbtime[0] != '\0' ? dbtime : k_intv_default_format;
    return 0;
}

// Walks format and text side by side. The leading field gathers in lead, later fields go to their
// places in tpl, and the two are joined at the end. With "%d days %H:%M", the text "12 days 3:04"
// gives lead "12 " and "03:04" in tpl, so out starts "12 03:04" and ends in blanks. The sign of a
// leading number is dropped here and put back by intv_from_formatted_text.
int32_t intv_parse_with_format(const char *text, char *out, const char *format, int32_t s, int32_t e,
                               rt_thread_block_t *block)
{
    if (block == nullptr) return -406;
    if (text == nullptr || out == nullptr || format == nullptr) return DTF_E_EMPTY;
    int32_t rc = ensure_names(block);
    if (rc != 0) return rc;
    char tpl[TPL_LEN + 1];
    memset(tpl, ' ', TPL_LEN);
    tpl[TPL_LEN] = '\0';
    char lead[LEAD_SIZE];
    int32_t lead_len = 0;
    const char *f = format, *fend = format + strlen(format);
    const char *t = text;
    while (f < fend) {
        if (*f != '%') {
            // A run of white space in the format matches any run in the text, even none.
            if (is_space(*f)) {
                while (f < fend && is_space(*f)) f++;
                while (is_space(*t)) t++;
                continue;
            }
            // This also stops at the end of the text, since the NUL equals no format character, so
            // t cannot run past it.
            if (*t != *f) return DTF_E_NOMATCH;
            f++, t++;
            continue;
        }
        if (f + 1 < fend && f[1] == '%') {
            if (*t != '%') return DTF_E_NOMATCH;
            f += 2, t++;
            continue;
        }
        dtf_directive_t d;
        const char *next = dtf_read_directive(f, fend, &d);
        if (next == nullptr || !is_letter(d.letter) || d.mod != 0) {
            return next != nullptr && is_letter(d.letter) ? DTF_E_DIRECTIVE : DTF_E_FRACTION;
        }
        f = next;
        // A width wins over a precision; -1 means neither was given.
        int32_t n = d.width_e > d.width_b ? spec_number(d.width_b, d.width_e)
                    : d.dot               ? spec_number(d.prec_b, d.prec_e)
                                          : -1;
        int32_t field = field_of(d.letter);
        if (d.letter == 'F') {
            int32_t count = 2;
            // A digit right after F is the number of fraction digits, not literal text; without
            // one the count is 2.
            if (f < fend && is_digit(*f)) {
                count = *f++ - '0';
                if (count < 1 || count > 5) return DTF_E_FRACTION;
            }
            /* A FRACTION-first value has no leading number to carry its
            ** sign, so the sign may stand right before the point. */
            bool minus = s == TU_FRAC && t[0] == '-' && t[1] == '.';
            if (minus) t++;
            if (*t != '.') return DT_E_FRACFIRST;
            t++;
            if (s == TU_FRAC) {
                // Leaves room for a sign, the point and count digits.
                if (lead_len + 2 + count >= LEAD_SIZE) return DT_E_RANGE;
                if (minus) lead[lead_len++] = '-';
                lead[lead_len++] = '.';
                // Fewer digits than count are accepted; more are caught by the digit check at the
                // end of the loop.
                for (int32_t i = 0; i < count && is_digit(*t); i++) lead[lead_len++] = *t++;
            } else {
                for (int32_t i = 0; i < count && is_digit(*t); i++) tpl[FRAC_AT + i] = *t++;
            }
        } else if (field < 0) {
            return DTF_E_DIRECTIVE;
        } else if (field == s) {
            /* The leading field takes the whole next number; a width only
            ** lowers the count or, with '-', skips what pads it after. */
            while (*t != '\0' && !is_digit(*t)) t++;
            int32_t w = 0;
            while (is_digit(t[w])) w++;
            int32_t pad = n > w ? n - w : 0;
            // Digits beyond the width stay in the text. With "%2H%M" and "1234", H takes 12 and M
            // takes 34.
            if (n >= 0 && n < w) w = n;
            if (w == 0) return DTF_E_NOMATCH;
            if (lead_len + w > LEAD_SIZE - 2) return DT_E_RANGE; /* the digits, a separator and the NUL */
            memcpy(lead + lead_len, t, (size_t)w);
            lead_len += w;
            t += w;
            if (d.minus)
                for (int32_t i = 0; i < pad && *t != '\0'; i++) t++;
            if (field < e || field == TU_DAY) lead[lead_len++] = separator_after(field);
        } else {
            // A field outside s..e has no place in the result.
            if (field < s || field > e) return DT_E_RANGE;
            int32_t w = field == TU_YEAR ? 4 : 2;
            // A width above 2 without '-' means padding before the number: for "%4H" the text "
            // 07" loses two characters, then 07 is read.
            if (n > w && !d.minus) {
                for (int32_t i = 0; i < n - w && *t != '\0'; i++) t++;
            } else if (n >= 0 && n < w) {
                w = n;
            }
            char digits[4];
            int32_t got = 0;
            // One digit is enough, alone or after one other character: both "7" and " 7" become
            // "07".
            if (w == 2) {
                if (is_digit(t[0]) && is_digit(t[1])) {
                    digits[0] = t[0], digits[1] = t[1], t += 2;
                } else if (is_digit(t[0])) {
                    digits[0] = '0', digits[1] = t[0], t += 1;
                } else if (t[0] != '\0' && is_digit(t[1])) {
                    digits[0] = '0', digits[1] = t[1], t += 2;
                } else {
                    return DTF_E_NOMATCH;
                }
                got = 2;
            } else {
                while (got < w && is_digit(*t)) digits[got++] = *t++;
                if (got == 0) return DTF_E_NOMATCH;
            }
            int32_t width = field == TU_YEAR ? 4 : 2, at = slot_of(field);
            // Zero fill and right alignment keep the field at full width, so a 7 read with "%1H"
            // is stored as "07".
            for (int32_t i = 0; i < width; i++) tpl[at + i] = '0';
            memcpy(tpl + at + width - got, digits, (size_t)got);
            if (n > (field == TU_YEAR ? 4 : 2) && d.minus) {
                for (int32_t i = 0; i < n - (field == TU_YEAR ? 4 : 2) && *t != '\0'; i++) t++;
            }
            if (field < e || field == TU_DAY) tpl[at + width] = separator_after(field);
        }
        // A digit left after a directive means the number was longer than its field, unless the
        // format goes on with that same digit or with another directive. For "%H:%M" the text
        // "05:123" leaves the 3 and gives DT_E_RANGE.
        if (is_digit(*t) && (f >= fend || *f != *t)) {
            if (f < fend && is_digit(*f)) return DTF_E_NOMATCH;
            if (f >= fend || *f != '%') return DT_E_RANGE;
        }
    }
    while (is_space(*t)) t++;
    if (*t != '\0') return DTF_E_NOMATCH;
    int32_t first = 0;
    while (first < TPL_LEN && tpl[first] == ' ') first++;
    // The blanks before the first used place are skipped so that lead meets the next field
    // directly. With nothing in tpl only its NUL is copied. Lead is at most 29 characters and the
    // template 30 with its NUL, so out needs no more than 59 bytes.
    memcpy(out, lead, (size_t)lead_len);
    memcpy(out + lead_len, tpl + first, (size_t)(TPL_LEN - first) + 1);
    return 0;
}

// The format decides which fields are read; the result is then extended to the qualifier already
// set in value->dt_qualifier, so the caller must fill that in first. Empty text is an error here,
// not NULL.
int32_t intv_from_formatted_text(const char *text, const char *format, intrvl_t *value)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return -406;
    if (text == nullptr || text[0] == '\0') return DTF_E_EMPTY;
    intv_format_in_force(&format);
    int32_t q = rt_format_qualifier(format);
    if (q < 0) return q;
    if (q == 0) return DTF_E_NOMATCH;
    // The low four bits of the qualifier are the last field and the next four the first.
    int32_t s = (q >> 4) & 0xF, e = q & 0xF;
    int32_t wq = working_qualifier(s, e);
    char plain[INTV_PARSE_SIZE];
    int32_t rc = intv_parse_with_format(text, plain, format, s, e, block);
    if (rc != 0) return rc;
    dec_t parsed;
    rc = rt_interval_from_text(plain, &parsed, wq);
    if (rc != 0) return rc;
    // Cleared after the parse so that the state read at the end reflects only the extension.
    rt_set_conv_error_state(0, block);
    const char *p = text;
    while (is_space(*p)) p++;
    // For "-5 03" the plain text begins "5 03", so the minus is taken from the original text. A
    // FRACTION-first value keeps its own sign in plain, which then does not begin with a digit.
    // Testing for sign 1 leaves a NULL alone.
    if (*p == '-' && is_digit(plain[0]) && parsed.sign == 1) parsed.sign = 0;
    rc = rt_interval_extend(&parsed, wq, &value->dt_value, value->dt_qualifier);
    return rc != 0 ? rc : rt_get_conv_error_state(block);
}

// Splits the unformatted text into numbers, then writes them as the format asks. "-12 03:04:05"
// for DAY TO SECOND gives negative and the values 12, 3, 4 and 5. If the buffer fills, the call
// fails with the text so far in buf, blank-padded and still ended by a NUL.
int32_t intv_print_with_format(const char *text, const char *format, char *buf, int32_t length, int32_t s,
                               int32_t e, rt_thread_block_t *block)
{
    if (block == nullptr) return -406;
    if (text == nullptr || format == nullptr || buf == nullptr || length < 1) return DTF_E_BUFFER;
    int32_t rc = ensure_names(block);
    if (rc != 0) return rc;
    memset(buf, ' ', (size_t)length - 1);
    buf[length - 1] = '\0';

    /* The fields of the unformatted text. */
    int64_t values[6] = {0, 0, 0, 0, 0, 0}; /* by field / 2 */
    bool negative = false;
    char frac[6] = "";
    const char *p = text;
    while (*p == ' ') p++;
    if (*p == '-') negative = true, p++;
    if (s != TU_FRAC) {
        for (int32_t field = s; field <= e && field <= TU_SECOND; field += 2) {
            int64_t v = 0;
            // The limit of 18 digits keeps v within 64 bits. A field missing from the text stays
            // 0.
            int32_t digits = 0;
            while (is_digit(*p) && digits < 18) v = v * 10 + (*p++ - '0'), digits++;
            values[field / 2] = v;
            if (*p != '\0' && !is_digit(*p)) p++; /* the separator */
        }
    } else {
        while (*p != '\0' && *p != '.') p++;
        // Only the digits after the point matter when FRACTION comes first.
        if (*p == '.') p++;
    }
    if (e > TU_SECOND) {
        int32_t i = 0;
        while (i < 5 && is_digit(*p)) frac[i++] = *p++;
        frac[i] = '\0';
    }

    int32_t at = 0;
    auto put = [&](const char *s_, size_t n) {
        // One byte is kept back for the closing NUL.
        if (at + (int64_t)n > length - 1) return false;
        memcpy(buf + at, s_, n);
        at += (int32_t)n;
        return true;
    };
    const char *f = format, *fend = format + strlen(format);
    while (f < fend) {
        if (*f != '%') {
            if (!put(f, 1)) return DTF_E_BUFFER;
            f++;
            continue;
        }
        if (f + 1 < fend && f[1] == '%') {
            if (!put("%", 1)) return DTF_E_BUFFER;
            f += 2;
            continue;
        }
        dtf_directive_t d;
        const char *next = dtf_read_directive(f, fend, &d);
        if (next == nullptr || !is_letter(d.letter)) return DTF_E_FRACTION;
        f = next;
        char L = d.letter;
        if (d.mod != 0) return DTF_E_DIRECTIVE;
        if (L == 'F') {
            int32_t count = 2;
            if (f < fend && is_digit(*f)) {
                count = *f - '0';
                if (count < 1 || count > 5) return DTF_E_FRACTION;
            }
            if (e <= TU_SECOND) continue; /* a digit after it stays as text */
            if (f < fend && is_digit(*f)) f++;
            /* A negative FRACTION-first value writes its sign before the point. */
            char out[8];
            int32_t k = 0;
            if (negative && s == TU_FRAC) out[k++] = '-';
            out[k++] = '.';
            size_t have = strlen(frac);
            // Missing digits become zeros and extra ones are cut without rounding: "25" prints as
            // .250 for a count of 3 and as .2 for a count of 1.
            for (int32_t i = 0; i < count; i++) out[k++] = (size_t)i < have ? frac[i] : '0';
            if (!put(out, (size_t)k)) return DTF_E_BUFFER;
            continue;
        }
        int32_t field = L == 'y' ? TU_YEAR : L == 'I' ? TU_HOUR : field_of(L);
        if (field < 0) return DTF_E_DIRECTIVE;
        // A directive for a field the value lacks writes nothing, while the literals around it
        // stay.
        if (field < s || field > e || s == TU_FRAC) continue;
        int64_t v = values[field / 2];
        // Precision is the least number of digits, filled with zeros; a longer number is written
        // whole, so 123456 days are not cut.
        int32_t precision = field == TU_YEAR && L == 'Y' ? 4 : 2;
        int32_t width = 0;
        if (L == 'y') v %= 100;
        // Hour 15 prints as 03, while 0 prints as 00.
        if (L == 'I' && v > 12) v -= 12;
        if (L != 'y' && L != 'I') {
            if (d.dot) precision = spec_number(d.prec_b, d.prec_e);
            width = spec_number(d.width_b, d.width_e);
        }
        // The caps keep the sign, 64 digits and the NUL within digits, and the padded field within
        // out.
        if (width > 64) width = 64;
        if (precision > 64) precision = 64;
        char out[160];
        // Only the leading field shows the sign, and it does so even at zero: minus 3 hours as DAY
        // TO HOUR prints "-00 03".
        bool sign = negative && field == s;
        char digits[80];
        snprintf(digits, sizeof digits, "%s%.*" PRId64, sign ? "-" : "", precision, v);
        // printf writes no digits for a zero with precision 0, which would leave a bare minus.
        if (sign && v == 0 && precision == 0) snprintf(digits, sizeof digits, "-0");
        snprintf(out, sizeof out, d.minus ? "%-*s" : "%*s", width, digits);
        if (!put(out, strlen(out))) return DTF_E_BUFFER;
    }
    buf[at] = '\0';
    return 0;
}

// The value is first extended to the fields the format names, then written as plain text and laid
// out. The format is checked before the value, so a bad format is reported even for NULL, which
// otherwise gives an empty string.
int32_t intv_to_formatted_text(const intrvl_t *value, char *buf, int32_t length, const char *format)
{
    if (buf == nullptr || length < 1) return DTF_E_BUFFER;
    intv_format_in_force(&format);
    if ((int64_t)strlen(format) > length) return DTF_E_BUFFER;
    int32_t q = rt_format_qualifier(format);
    if (q < 0) return q;
    if (value == nullptr || value->dt_value.sign == DEC_NULL_SIGN) {
        buf[0] = '\0';
        return 0;
    }
    // A format that names no field is copied out as it stands.
    if (q == 0) {
        size_t n = strlen(format);
        if ((int64_t)n > length - 1) return DTF_E_BUFFER;
        memcpy(buf, format, n + 1);
        return 0;
    }
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return -406;
    rt_set_conv_error_state(0, block);
    int32_t s = (q >> 4) & 0xF, e = q & 0xF;
    int32_t wq = working_qualifier(s, e);
    dec_t v;
    int32_t rc = rt_interval_extend(&value->dt_value, value->dt_qualifier, &v, wq);
    if (rc != 0) return rc;
    char plain[INTV_TEXT_SIZE];
    rc = rt_interval_to_text(&v, wq, plain);
    if (rc != 0) return rc;
    return intv_print_with_format(plain, format, buf, length, s, e, block);
}

} // extern "C"
