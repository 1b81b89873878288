/*
** Formatted DATETIME text: the format in force, the dialect rewrite, the
** qualifier of a format, composite expansion and the cut to a qualifier,
** DATETIME digits to and from the locale library's time record, and the
** readers and writers over the locale library's time engine.
**
** Formats are built in std::string and copied into a malloc'd block of
** exactly the length written, so no buffer is ever sized by a guess of
** what a directive will grow into.
*/
#include "sqlclient/types/rt_dtformat.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_query.h"
#include "locale/format/gl_ftime.h"
#include "locale/format/gl_ptime.h"
#include "locale/format/gl_timeinfo.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_dtime_deps.h"
#include "sqlclient/types/rt_dtformat_internal.h"
#include "sqlclient/types/rt_types.h"

namespace {

// Used only when neither the caller, DBTIME, GL_DATETIME nor the locale gives a format. It is
// copied as it stands, without the dialect rewrite.
const char k_default_format[] = "%iY-%m-%d %H:%M:%S";

// The ranges are tested by hand so that the answer does not follow the C library's locale, and a
// byte above 127 matches none of them whether char is signed or not.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

/* A copy of s in a malloc'd block, or null. */
char *dup_block(const std::string &s)
{
    // One byte more than the text, for the terminator that c_str() supplies. The block comes from
    // malloc because callers release it with free.
    char *p = static_cast<char *>(malloc(s.size() + 1));
    if (p != nullptr) memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

/* An environment value, null when unset or empty. */
const char *env_value(const char *name)
{
    const char *v = rt_getenv(name, -1);
    return v != nullptr && v[0] != '\0' ? v : nullptr;
}

/* The rewrite's era suffix at the end of format: era form (0, 1, 2) and
** calendar. */
void era_suffix(const char *format, size_t len, int32_t *form, int32_t *calendar)
{
    *form = 0;
    *calendar = 0;
    // Both of the last two characters are read below, so a shorter format cannot carry a suffix.
    if (len < 2) return;
    char a = format[len - 2], b = format[len - 1];
    // The suffix is two plain characters, not a directive: "%Y-%m-%dC1" gives form 2 and calendar
    // 2, "%y/%m/%dj2" gives form 1 and calendar 1. Other endings, "c2" for example, leave both at
    // 0 and stay part of the text.
    if ((a == 'c' || a == 'C') && b == '1') *form = 2, *calendar = 2;
    else if ((a == 'j' || a == 'J') && b == '1') *form = 2, *calendar = 1;
    else if ((a == 'j' || a == 'J') && b == '2') *form = 1, *calendar = 1;
}

/* The next '%' that starts a directive other than "%%", or end. */
const char *skip_to_directive(const char *p, const char *end)
{
    // "%%" is stepped over as a pair, otherwise the second '%' of "%%d" would be taken for the
    // start of "%d". A single '%' as the last character is still returned, and dtf_read_directive
    // then reports it as incomplete.
    while (p < end) {
        if (*p != '%') p++;
        else if (p + 1 < end && p[1] == '%') p += 2;
        else return p;
    }
    return end;
}

} // namespace

/* ---- shared directive reader ---- */

const char *dtf_read_directive(const char *p, const char *end, dtf_directive_t *d)
{
    // p must point at a '%'. The directive is split into pointers into the format itself, nothing
    // is copied: "%10.3iF4" gives width "10", precision "3", modifier 'i' and letter 'F', and the
    // result points at the '4'. Null means that the text ended before the letter.
    memset(d, 0, sizeof *d);
    d->start = p;
    p++; /* '%' */
    if (p < end && *p == '-') d->minus = 1, p++;
    d->width_b = p;
    while (p < end && is_digit(*p)) p++;
    d->width_e = p;
    if (p < end && *p == '.') {
        d->dot = 1;
        p++;
        d->prec_b = p;
        while (p < end && is_digit(*p)) p++;
        d->prec_e = p;
    } else {
        // Without a dot both precision pointers stand at the end of the width, so the range from
        // start + 1 to prec_e covers minus, width and precision in either case. Expansion and the
        // cut to a qualifier copy exactly that range.
        d->prec_b = d->prec_e = p;
    }
    // The character counts as a modifier only with a letter behind it, so the E of "%E " is itself
    // read as the directive's letter.
    if (p < end && (*p == 'i' || *p == 'E' || *p == 'O') && p + 1 < end && is_letter(p[1])) d->mod = *p++;
    if (p >= end) return nullptr;
    // Whatever character comes next is accepted here, also one that is not a letter. The rewrite
    // makes the stricter test itself.
    d->letter = *p++;
    return p;
}

int32_t dtf_spec_digit(const char *b, const char *e)
{
    // Accepts one digit from 1 to 5, the widths a fraction can have. Empty text, "0", "7" and two
    // digits such as "02" give 0, which the caller takes as no digit given.
    return e - b == 1 && *b >= '1' && *b <= '5' ? *b - '0' : 0;
}

int32_t dtf_map_gl_error(int32_t cell)
{
    // Turns the locale library's error cell into an SQL code. A cell without a case of its own, 0
    // included, ends as DT_E_RANGE, so a failure that left no cell is still reported.
    switch (cell) {
    case 3: return -1211;
    case 12: return DTF_E_NOLOCALE;
    case 14: return DTF_E_BUFFER;
    case 15: case 22: return DTF_E_DIRECTIVE;
    case 42: return -1236;
    case 43: return -1237;
    case 47: return DT_E_FRACFIRST;
    default: break;
    }
    if ((cell >= 33 && cell <= 41) || cell == 46) return DTF_E_NOMATCH;
    return DT_E_RANGE;
}

int32_t dtf_locale_code(void)
{
    // A result of 0 promises a context that is not null, and callers use
    // rt_thread_locale()->context on that promise. Codes below -1 from rt_locale_ready pass
    // through, while other failures become DTF_E_NOLOCALE.
    int32_t rc = rt_locale_ready();
    if (rc == 0) return rt_thread_locale()->context != nullptr ? 0 : DTF_E_NOLOCALE;
    return rc < -1 ? rc : DTF_E_NOLOCALE;
}

extern "C" {

/* ---- the rewrite ---- */

int32_t rt_dtime_format_rewrite(const char *format, int32_t output, char **out, int32_t *calendar, int32_t dot)
{
    if (format == nullptr || out == nullptr) return DTF_E_EMPTY;
    *out = nullptr;
    size_t len = strlen(format);
    int32_t era = 0, cal = 0;
    era_suffix(format, len, &era, &cal);
    // The scan ends before a recognised era suffix, so its two characters never reach the new
    // format.
    const char *end = format + (era != 0 ? len - 2 : len);

    /* First pass: the checks, before anything is written. */
    for (const char *p = skip_to_directive(format, end); p < end; p = skip_to_directive(p, end)) {
        dtf_directive_t d;
        const char *next = dtf_read_directive(p, end, &d);
        bool spec = d.minus || d.width_e > d.width_b || d.dot;
        if (next == nullptr) {
            const char *after = d.prec_e;
            return spec && after < end && !is_letter(*after) ? DTF_E_FRACTION : DTF_E_DIRECTIVE;
        }
        // A minus, width or precision must lead to a letter: "%5/" is refused as a bad fraction.
        // "%/" has no such part, passes, and is copied by the second pass.
        if (spec && !is_letter(d.mod != 0 ? d.mod : d.letter)) return DTF_E_FRACTION;
        p = next;
    }

    /* Second pass: the new format. */
    std::string r;
    // This pass looks at p[1] and uses next without checks, because the first pass has already
    // refused a format that ends inside a directive.
    for (const char *p = format; p < end;) {
        if (*p != '%') {
            r += *p++;
            continue;
        }
        if (p[1] == '%') {
            r += "%%";
            p += 2;
            continue;
        }
        dtf_directive_t d;
        const char *next = dtf_read_directive(p, end, &d);
        char L = d.letter;
        r += '%';
        if (d.minus) r += '-';
        // An explicit width wins over both the precision and the default padding.
        if (d.width_e > d.width_b) {
            r.append(d.width_b, d.width_e);
        } else if (!output && d.dot && d.prec_e > d.prec_b) {
            // For reading, a precision without a width takes the width's place, so "%.3F" becomes
            // "%3F". For writing, the dot and precision are kept further down and it stays "%.3F".
            r.append(d.prec_b, d.prec_e);
        } else if (era == 0) {
            // Numeric fields get fixed zero-padded widths: "%d/%m/%Y" becomes "%02d/%02m/%04Y". R
            // and T are padded too, and expand_into later hands that width to each of their parts.
            // With an era suffix no default width is added.
            if (strchr("HIMRSTdmy", L) != nullptr) r += "02";
            else if (L == 'Y') r += "04";
        }
        if (output && d.dot) {
            r += '.';
            r.append(d.prec_b, d.prec_e);
        }
        if (L == 'F') {
            if (d.mod != 0 && d.mod != 'i') r += d.mod;
            // The 'i' appears once even when the directive had it already, because the branch
            // above leaves it out of the copied modifiers.
            if (dot || d.mod == 'i') r += 'i';
            r += 'F';
            /* F right after '%' or '.' (a modifier aside): two fraction digits
            ** unless a digit after it says otherwise. */
            const char *fpos = next - 1 - (d.mod != 0 ? 1 : 0);
            // With dot set "%F" becomes "%iF2", without it "%F2". In "%F4" the 4 is seen here and
            // then copied by the next round as ordinary text, and "%3F" is not bare because a
            // digit stands before the F.
            bool bare = fpos[-1] == '%' || fpos[-1] == '.';
            if (bare && !(next < end && is_digit(*next))) r += '2';
        } else if ((L == 'Y' || L == 'y') && era != 0) {
            // The '%' is already in r, so each form begins with its letters. "%Y" under form 2
            // becomes "%Eg%04.4Ey" for writing and "%Eg%Ey" for reading, that is, one year
            // directive turns into an era directive and a year within it.
            const char *form = output ? (L == 'Y' ? (era == 2 ? "Eg%04.4Ey" : "EC%04.4Ey")
                                                  : (era == 2 ? "Eg%02.2Ey" : "EC%02.2Ey"))
                                      : (era == 2 ? "Eg%Ey" : "EC%Ey");
            r += form;
        } else {
            if (d.mod != 0) r += d.mod;
            r += L;
        }
        p = next;
    }
    char *block = dup_block(r);
    if (block == nullptr) return -1211;
    *out = block;
    // Both outputs are set only on success; after an error *out is null and *calendar keeps its
    // old value.
    if (calendar != nullptr) *calendar = cal;
    return 0;
}

/* ---- the format in force ---- */

int32_t rt_dtime_format_resolve(char **format, int32_t output, int32_t dot)
{
    // On entry *format is null or a malloc'd block that this function may free and replace. On
    // failure it is left as it was, so the caller frees *format on both paths.
    if (format == nullptr) return DTF_E_EMPTY;
    if (dtf_locale_code() != 0) return DTF_E_NOLOCALE;
    const char *chosen = nullptr;
    if (*format != nullptr) {
        chosen = *format;
        // For a caller's own format the dot request holds only while this variable is set.
        if (rt_getenv("QRV_DATETIME_DOT_IN_FRACTION", -1) == nullptr) dot = 0;
    } else if ((chosen = env_value("DBTIME")) != nullptr) {
    } else if ((chosen = env_value("GL_DATETIME")) != nullptr) {
        // A format from GL_DATETIME never gets the dot form, while one from DBTIME, tried before
        // it, keeps the caller's choice.
        dot = 0;
    } else {
        // The locale's format is returned as it stands: no padding is added, no era suffix is read
        // and dot has no effect.
        const char *loc = gl_nl_langinfo(rt_thread_locale()->context, 0);
        char *copy = dup_block(loc != nullptr && loc[0] != '\0' ? loc : k_default_format);
        if (copy == nullptr) return -1211;
        *format = copy;
        return 0;
    }
    char *rewritten = nullptr;
    int32_t calendar = 0;
    int32_t rc = rt_dtime_format_rewrite(chosen, output, &rewritten, &calendar, dot);
    if (rc != 0) return rc;
    // chosen may point into this block, so it is released only once the rewrite has finished
    // reading it.
    free(*format);
    *format = rewritten;
    return 0;
}

int32_t rt_dtime_format_in_force(char **out)
{
    if (out == nullptr) return DTF_E_EMPTY;
    *out = nullptr;
    // Asks for the writing form with the dot, the same request that dtime_to_formatted_text makes.
    int32_t rc = rt_dtime_format_resolve(out, 1, 1);
    if (rc != 0) {
        free(*out);
        *out = nullptr;
    }
    return rc;
}

/* ---- the qualifier of a format ---- */

int32_t rt_format_qualifier(const char *format)
{
    int32_t rc = dtf_locale_code();
    if (rc != 0) return rc;
    if (format == nullptr) return 0;
    // The range starts inverted, with the start at the fraction and the end at the year, so the
    // first widen sets both ends. Later ones only stretch it, and fields in between count even if
    // not named: "%Y %H" gives YEAR TO HOUR.
    int32_t s = TU_FRAC, e = 0;
    bool any = false;
    const char *end = format + strlen(format);
    auto widen = [&](int32_t lo, int32_t hi) {
        if (lo < s) s = lo;
        if (hi > e) e = hi;
        any = true;
    };
    for (const char *p = skip_to_directive(format, end); p < end; p = skip_to_directive(p, end)) {
        dtf_directive_t d;
        const char *next = dtf_read_directive(p, end, &d);
        if (next == nullptr) break;
        char L = d.letter, M = d.mod;
        if (L == 'F' && (M == 0 || M == 'i')) {
            // The digit count is taken from the digit after the F, then the precision, then the
            // width, and is otherwise 2. "%3F4" therefore has four digits and "%.3F" three. Only a
            // digit after the F can cause an error, and only outside 1 to 5.
            int32_t n = 2;
            if (next < end && is_digit(*next)) {
                n = *next - '0';
                if (n < 1 || n > 5) return DTF_E_FRACTION;
            } else if (int32_t pd = dtf_spec_digit(d.prec_b, d.prec_e)) {
                n = pd;
            } else if (int32_t wd = dtf_spec_digit(d.width_b, d.width_e)) {
                n = wd;
            }
            widen(TU_FRAC, 10 + n);
        } else if (M == 0 && strchr("YyCnt", L) != nullptr) {
            widen(TU_YEAR, TU_YEAR);
        } else if ((M == 'i' || M == 'E' || M == 'O') && (L == 'Y' || L == 'y')) {
            widen(TU_YEAR, TU_YEAR);
        } else if ((M == 0 && strchr("Bbhm", L) != nullptr) || (M == 'O' && L == 'm')) {
            widen(TU_MONTH, TU_MONTH);
        } else if ((M == 0 || M == 'O') && (L == 'd' || L == 'e')) {
            widen(TU_DAY, TU_DAY);
        } else if ((M == 0 && strchr("HIp", L) != nullptr) || (M == 'O' && (L == 'H' || L == 'I'))) {
            widen(TU_HOUR, TU_HOUR);
        } else if ((M == 0 || M == 'O') && L == 'M') {
            widen(TU_MINUTE, TU_MINUTE);
        } else if ((M == 0 || M == 'O') && L == 'S') {
            widen(TU_SECOND, TU_SECOND);
        } else if ((M == 0 && strchr("AauD", L) != nullptr) || (M == 'O' && L == 'w')) {
            // A weekday or a full date cannot be formed from fewer fields than year, month and
            // day.
            widen(TU_YEAR, TU_DAY);
        } else if (M == 0 && L == 'R') {
            widen(TU_HOUR, TU_MINUTE);
        } else if (M == 0 && L == 'T') {
            widen(TU_HOUR, TU_SECOND);
        } else if ((M == 0 && strchr("Xcjrwx", L) != nullptr) || (M == 'E' && strchr("CXcgx", L) != nullptr)) {
            // These get YEAR TO FRACTION(2) without a look at the text the locale holds for them,
            // so the result can be wider than the fields they finally show.
            widen(TU_YEAR, TU_F2);
        }
        p = next;
    }
    // A format of plain text gives 0, which is not an error here. from_formatted refuses it as it
    // yields no value, and dtime_to_formatted_text writes the text without converting the value.
    if (!any) return 0;
    // Field codes advance by two per field, matching two digits each, and the year adds two more.
    // HOUR TO MINUTE has 8 - 6 + 2 = 4 digits, YEAR TO SECOND 10 - 0 + 4 = 14.
    int32_t digits = s == TU_YEAR ? e - s + 4 : e - s + 2;
    return TU_QUAL(digits, s, e);
}

/* ---- composite expansion ---- */

/* Expands format into r; sub-formats of the locale are expanded again, a
** few levels deep at most (a locale whose formats name each other stops
** there, its directive copied as it is). */
static void expand_into(GlLocale *ctx, const char *format, std::string &r, int32_t depth)
{
    const char *end = format + strlen(format);
    for (const char *p = format; p < end;) {
        if (*p != '%') {
            r += *p++;
            continue;
        }
        if (p + 1 < end && p[1] == '%') {
            r += "%%";
            p += 2;
            continue;
        }
        dtf_directive_t d;
        const char *next = dtf_read_directive(p, end, &d);
        if (next == nullptr) {
            // An incomplete directive at the end is copied unchanged; expansion itself reports no
            // format errors.
            r.append(p, end);
            break;
        }
        // Minus, width and precision go to each part of a composite: "%02T" expands to
        // "%02H:%02M:%02S".
        std::string spec(d.start + 1, d.prec_e);
        const char *parts = nullptr;
        if (d.mod == 0 && d.letter == 'D') parts = "mdy";
        else if (d.mod == 0 && d.letter == 'R') parts = "HM";
        else if (d.mod == 0 && d.letter == 'T') parts = "HMS";
        if (parts != nullptr) {
            char sep = d.letter == 'D' ? '/' : ':';
            for (const char *q = parts; *q != '\0'; q++) {
                if (q != parts) r += sep;
                r += '%';
                r += spec;
                r += *q;
            }
            p = next;
            continue;
        }
        int32_t code = -1;
        // The E forms use the locale's era formats only if it has eras; otherwise "%Ec", "%Ex" and
        // "%EX" expand like "%c", "%x" and "%X".
        bool eras = gl_get_era_count(ctx) > 0;
        if (d.mod == 0 || d.mod == 'E') {
            switch (d.letter) {
            case 'c': code = d.mod == 'E' && eras ? 'D' : 0; break;
            case 'x': code = d.mod == 'E' && eras ? 'C' : '='; break;
            case 'X': code = d.mod == 'E' && eras ? 'E' : '>'; break;
            case 'r': code = d.mod == 0 ? '?' : -1; break;
            default: break;
            }
        }
        // The depth limit guarantees an end when formats of the locale refer to each other. A
        // format the locale does not have drops the directive from the result.
        if (code >= 0 && depth < 4) {
            const char *sub = gl_get_ltime_fmts(ctx, code);
            if (sub != nullptr) expand_into(ctx, sub, r, depth + 1);
        } else {
            r.append(p, next);
        }
        p = next;
    }
}

int32_t rt_dtime_format_expand(const char *format, char *out, int32_t size)
{
    if (format == nullptr) return DTF_E_DIRECTIVE;
    GlLocale *ctx = dtf_locale_code() == 0 ? rt_thread_locale()->context : nullptr;
    std::string r;
    expand_into(ctx, format, r, 0);
    if (out != nullptr && size > 0) {
        // size includes the terminator, so at most size - 1 bytes are copied. The return value is
        // the full length even when the text was cut, which lets a first call with a null buffer
        // measure it.
        size_t n = r.size() < (size_t)size - 1 ? r.size() : (size_t)size - 1;
        memcpy(out, r.data(), n);
        out[n] = '\0';
    }
    return (int32_t)r.size();
}

/* ---- the cut to a qualifier ---- */

char *rt_dtime_format_for_qual(int32_t q, const char *format)
{
    char *owned = nullptr;
    if (format == nullptr) {
        if (rt_dtime_format_in_force(&owned) != 0 || owned == nullptr) return nullptr;
        format = owned;
    }
    // The qualifier keeps its first field in bits 4 to 7 and its last in bits 0 to 3.
    int32_t s = (q >> 4) & 0xF, e = q & 0xF;
    std::string expanded;
    {
        int32_t n = rt_dtime_format_expand(format, nullptr, 0);
        if (n < 0) {
            free(owned);
            return nullptr;
        }
        // One byte more for the terminator that the second call writes; the string is then cut
        // back to the text itself.
        expanded.resize((size_t)n + 1);
        rt_dtime_format_expand(format, expanded.data(), n + 1);
        expanded.resize((size_t)n);
    }
    // format may point to this block, so from here on only expanded is read.
    free(owned);
    GlLocale *ctx = rt_thread_locale()->context;
    // The number of directives expected up to the last field: YEAR TO DAY gives (4 - 0) / 2 + 1 =
    // 3. Any fraction counts as one field after the seconds, so YEAR TO FRACTION(3) gives (10 - 0)
    // / 2 + 2 = 7.
    const int32_t keep_fields = e > TU_SECOND ? (10 - s) / 2 + 2 : (e - s) / 2 + 1;
    int32_t count = 0;
    std::string r;
    const char *p = expanded.c_str(), *end = p + expanded.size();
    while (p < end) {
        if (*p != '%') {
            // Text is copied only right behind a kept directive, further down. What is met here,
            // such as text before the first directive or after a dropped one, is left out.
            p++;
            continue;
        }
        dtf_directive_t d;
        const char *next = dtf_read_directive(p, end, &d);
        if (next == nullptr) break;
        p = next;
        char L = d.letter, M = d.mod;
        std::string width(d.start + 1, d.prec_e);
        if (L == '%' || L == 'n' || L == 't') {
            if (M == 0) {
                r += '%';
                r += L;
            }
            continue;
        }
        /* A modifier before a letter outside its list drops the directive. */
        if ((M == 'i' && strchr("FyY", L) == nullptr) || (M == 'E' && strchr("cCgxXyY", L) == nullptr) ||
            (M == 'O' && strchr("eHImSuUVWy", L) == nullptr))
            continue;
        bool kept = false, counted = false;
        int32_t field = -1;
        if (strchr("YyCHI", L) != nullptr) count++; /* counted whether kept or not */
        switch (L) {
        case 'A': case 'a': case 'j': case 'u': case 'w':
            // Weekday and day of the year depend on the whole date, so the qualifier must start at
            // the year and reach at least the day.
            kept = s == TU_YEAR && e >= TU_DAY;
            field = TU_DAY;
            break;
        case 'B': case 'b': case 'h': case 'm':
            kept = s <= TU_MONTH && TU_MONTH <= e;
            counted = true;
            field = TU_MONTH;
            break;
        case 'C': case 'Y': case 'y': case 'g':
            kept = s == TU_YEAR;
            field = TU_YEAR;
            break;
        case 'H': case 'I': case 'p':
            kept = s <= TU_HOUR && TU_HOUR <= e;
            counted = L == 'p';
            field = TU_HOUR;
            break;
        case 'M':
            kept = s <= TU_MINUTE && TU_MINUTE <= e;
            counted = true;
            field = TU_MINUTE;
            break;
        case 'S':
            kept = s <= TU_SECOND && TU_SECOND <= e;
            counted = true;
            field = TU_SECOND;
            break;
        case 'd': case 'e':
            kept = s <= TU_DAY && TU_DAY <= e;
            counted = true;
            field = TU_DAY;
            break;
        case 'F': {
            // A digit behind the F is consumed with it. Without one the count is 2 if text follows
            // and 3 at the end of the format.
            int32_t digit = 3;
            if (p < end && is_digit(*p)) digit = *p++ - '0';
            else if (p < end) digit = 2;
            if (e > TU_SECOND) {
                // The fraction is never wider than the qualifier: "%F5" under FRACTION(3), where e
                // is 13, becomes "%F3".
                int32_t n = e - 10 < digit ? e - 10 : digit;
                if (n < 1) n = 1;
                r += '%';
                r += width;
                if (M == 'i') r += 'i';
                r += 'F';
                r += (char)('0' + n);
                count++;
            }
            continue;
        }
        default:
            continue;
        }
        if (!kept) continue;
        if (counted) count++;
        r += '%';
        r += width;
        if (M == 'O' && strchr("umyHISe", L) != nullptr) r += 'O';
        else if ((M == 'i' || M == 'E') && strchr("CYyg", L) != nullptr) r += M;
        r += L;
        // The separator behind the last field is dropped once enough fields were counted:
        // "%Y-%m-%d %H:%M" cut to YEAR TO DAY gives "%Y-%m-%d" without the blank. Under a fraction
        // qualifier the seconds are not last, so the point after "%S" remains.
        bool last = field >= e;
        if (p < end && *p != '%' && !(last && count >= keep_fields)) {
            // One whole character is copied, so a multibyte separator is not split. A length below
            // 1 counts as one byte, which keeps the loop moving, and the length is also held
            // within the text.
            int32_t n = gl_full_mblen(ctx, p, (int32_t)(end - p));
            if (n < 1) n = 1;
            if (n > end - p) n = (int32_t)(end - p);
            r.append(p, (size_t)n);
            p += n;
        }
    }
    return dup_block(r);
}

/* ---- the time record ---- */

/* Where the fraction's pairs start under q, and the pair of the first
** field after the leading one. */
static int32_t fraction_index(int32_t s) { return s == TU_FRAC ? 0 : (s == TU_YEAR ? 2 : 1) + (TU_SECOND - s) / 2; }

int32_t dtime_to_gltime(GlTime *rec, const dec_t *value, int32_t q)
{
    // Fields outside q keep these defaults: year 0 (1900), month 0 (January), day 1 and midnight.
    // A value that cannot be unpacked leaves just the defaults, and the result is still 0.
    memset(rec, 0, sizeof *rec);
    rec->mday = 1;
    uint8_t pairs[DTIME_PAIRS];
    if (dtime_unpack_digits(value, q, pairs) != 0) return 0;
    int32_t s = (q >> 4) & 0xF, e = q & 0xF;
    int32_t i = 0;
    if (s != TU_FRAC) {
        for (int32_t f = s; f <= TU_SECOND && f <= e; f += 2) {
            switch (f) {
            // The year takes two pairs, 20 and 24 giving 2024 - 1900 = 124. The continue belongs
            // to the loop and skips the i++ below, since i has already moved by two.
            case TU_YEAR: rec->year = pairs[i] * 100 + pairs[i + 1] - 1900; i += 2; continue;
            case TU_MONTH: rec->mon = pairs[i] - 1; break;
            case TU_DAY: rec->mday = pairs[i]; break;
            case TU_HOUR: rec->hour = pairs[i]; break;
            case TU_MINUTE: rec->min = pairs[i]; break;
            default: rec->sec = pairs[i]; break;
            }
            i++;
        }
    }
    if (e > TU_SECOND) {
        // For a start at the year the fraction begins at pair 2 + (10 - 0) / 2 = 7, behind two
        // year pairs and five others; for a start at the hour it is 1 + (10 - 6) / 2 = 3.
        const uint8_t *f = pairs + fraction_index(s);
        switch (e) {
        // The record counts microseconds while the pairs are left-aligned. Three digits .123 are
        // stored as 12 and 30, giving (120 + 3) * 1000 = 123000; five digits .12345 as 12, 34 and
        // 50, giving (12000 + 340 + 5) * 10 = 123450.
        case TU_F1: rec->fraction = f[0] / 10 * 100000; break;
        case TU_F2: rec->fraction = f[0] * 10000; break;
        case TU_F3: rec->fraction = (f[0] * 10 + f[1] / 10) * 1000; break;
        case TU_F4: rec->fraction = (f[0] * 100 + f[1]) * 100; break;
        default: rec->fraction = (f[0] * 1000 + f[1] * 10 + f[2] / 10) * 10; break;
        }
    }
    return 0;
}

int32_t dtime_from_gltime(const GlTime *rec, dec_t *out, int32_t q)
{
    uint8_t pairs[DTIME_PAIRS] = {0};
    int32_t s = (q >> 4) & 0xF, e = q & 0xF;
    if (s > TU_FRAC || e < TU_YEAR || e > TU_F5) return -1;
    int32_t i = 0;
    auto put = [&](int64_t v) {
        // Checks only that the value fits a pair of digits; a month of 13 gets through this test.
        if (v < 0 || v > 99) return false;
        pairs[i++] = (uint8_t)v;
        return true;
    };
    if (s != TU_FRAC) {
        for (int32_t f = s; f <= TU_SECOND && f <= e; f += 2) {
            bool ok = true;
            switch (f) {
            case TU_YEAR: {
                int64_t year = (int64_t)rec->year + 1900;
                // Four digits are available, and year 0 is refused as well.
                if (year <= 0 || year > 9999) return -1;
                ok = put(year / 100) && put(year % 100);
                break;
            }
            case TU_MONTH: ok = put((int64_t)rec->mon + 1); break;
            case TU_DAY: ok = put(rec->mday); break;
            case TU_HOUR: ok = put(rec->hour); break;
            case TU_MINUTE: ok = put(rec->min); break;
            default: ok = put(rec->sec); break;
            }
            if (!ok) return -1;
        }
    }
    if (e > TU_SECOND) {
        int32_t us = rec->fraction;
        if (us < 0 || us > 999999) return -1;
        uint8_t *f = pairs + fraction_index(s);
        // 123456 microseconds split into 12, 34 and 56. The lines below clear the digits beyond
        // the qualifier, so FRACTION(3) keeps 12, 30 and 0. Digits are cut, not rounded.
        f[0] = (uint8_t)(us / 10000);
        f[1] = (uint8_t)(us / 100 % 100);
        f[2] = (uint8_t)(us % 100);
        if (e == TU_F1) f[0] = (uint8_t)(f[0] / 10 * 10);
        if (e <= TU_F2) f[1] = 0;
        if (e == TU_F3) f[1] = (uint8_t)(f[1] / 10 * 10);
        if (e <= TU_F4) f[2] = 0;
        if (e == TU_F5) f[2] = (uint8_t)(f[2] / 10 * 10);
    }
    return dtime_pack_digits(out, q, pairs, 1) == 0 ? 0 : -1;
}

/* ---- reading and writing through the time engine ---- */

/* The engine's reader and writer with the caller's or the DBCENTURY
** letter; the letter is this call's only. */
static int32_t from_formatted(const char *text, const char *format, dtime_t *value, int32_t letter)
{
    int32_t rc = dtf_locale_code();
    if (rc != 0) return rc;
    if (text == nullptr || text[0] == '\0') return DTF_E_EMPTY;
    char *fmt = nullptr;
    // A copy is needed because the resolver frees and replaces the block it is given. A null
    // format stays null and makes it look in the environment and the locale.
    if (format != nullptr && (fmt = strdup(format)) == nullptr) return -1211;
    rc = rt_dtime_format_resolve(&fmt, 0, 1);
    GlLocale *ctx = rt_thread_locale()->context;
    GlTime rec;
    // These are initialised before the first goto, since C++ does not allow a jump past an
    // initialised variable into its scope.
    const char *stop = nullptr;
    int32_t q = 0;
    if (rc != 0) goto done;
    if (fmt == nullptr) {
        rc = DTF_E_DIRECTIVE;
        goto done;
    }
    if (fmt[0] == '\0') {
        rc = DTF_E_NOMATCH;
        goto done;
    }
    q = rt_format_qualifier(fmt);
    if (q < 0) {
        rc = q;
        goto done;
    }
    memset(&rec, 0, sizeof rec);
    // Day 0 does not exist, so a format without a day directive must start from the first of the
    // month.
    rec.mday = 1;
    *_gl_ext_errno(ctx) = 0;
    // The error cell is cleared just before, so after a null result it holds what this call
    // reported and not an older error.
    stop = gl_mbsptime(ctx, text, fmt, &rec, rt_century_letter_override(letter, rt_dbcentury_letter()));
    if (stop == nullptr) {
        rc = dtf_map_gl_error(*_gl_ext_errno(ctx));
        goto done;
    }
    while (is_space(*stop)) stop++;
    // White space may follow the part that was read; any other leftover makes the whole text
    // invalid.
    if (*stop != '\0') {
        rc = DT_E_RANGE;
        goto done;
    }
    {
        dec_t parsed;
        if (q == 0 || dtime_from_gltime(&rec, &parsed, q) != 0) {
            rc = DT_E_RANGE;
            goto done;
        }
        dec_t converted;
        // value->dt_qualifier is an input and must be set by the caller: the value read under the
        // format's qualifier is converted to it. dt_value is replaced only if that succeeds.
        rc = rt_dtime_extend(&parsed, q, &converted, value->dt_qualifier);
        if (rc == 0) value->dt_value = converted;
    }
done:
    free(fmt);
    return rc;
}

int32_t dtime_from_formatted_text(const char *text, const char *format, dtime_t *value)
{
    return from_formatted(text, format, value, 0);
}

int32_t dtime_from_formatted_text_century(const char *text, const char *format, dtime_t *value, int32_t letter)
{
    return from_formatted(text, format, value, letter);
}

/* Weekday of the record's date, Sunday 0; the record keeps 0 when the date
** is not one. */
static void set_weekday(GlTime *rec)
{
    // The record counts months from 0 and years from 1900, while date_mdy_t holds calendar values
    // in the order month, day, year.
    date_mdy_t mdy = {(int16_t)(rec->mon + 1), (int16_t)rec->mday, (int16_t)(rec->year + 1900)};
    int32_t day = 0;
    if (date_from_mdy(&mdy, &day) == 0 && day != DATE_NULL) rec->wday = date_weekday(day);
}

int32_t dtime_to_formatted_text(const dtime_t *value, char *buf, int32_t length, const char *format)
{
    int32_t rc = dtf_locale_code();
    if (rc != 0) return rc;
    // length does not count the terminator: buf must have room for length + 1 bytes, which is also
    // the size given to the engine below.
    if (buf == nullptr || length < 0) return DTF_E_BUFFER;
    buf[0] = '\0';
    char *fmt = nullptr;
    if (format != nullptr && (fmt = strdup(format)) == nullptr) return -1211;
    rc = rt_dtime_format_resolve(&fmt, 1, 1);
    GlLocale *ctx = rt_thread_locale()->context;
    GlTime rec;
    int32_t q = 0, n = 0;
    if (rc != 0) goto done;
    q = rt_format_qualifier(fmt);
    if (q < 0) {
        rc = q;
        goto done;
    }
    // A NULL value gives empty text and 0. The test comes after the format checks, so a bad format
    // is reported for a NULL value too.
    if (value == nullptr || value->dt_value.sign == DEC_NULL_SIGN) goto done;
    memset(&rec, 0, sizeof rec);
    rec.mday = 1;
    if (q != 0) {
        dec_t v;
        // The value is brought to the format's qualifier first, so that its digit pairs line up
        // with the fields dtime_to_gltime unpacks.
        rc = rt_dtime_extend(&value->dt_value, value->dt_qualifier, &v, q);
        if (rc != 0) goto done;
        dtime_to_gltime(&rec, &v, q);
        set_weekday(&rec);
    }
    *_gl_ext_errno(ctx) = 0;
    n = gl_mbsftime(ctx, buf, length + 1, fmt, &rec);
    // A count of 0 is ambiguous: with a clear error cell it is a legitimately empty text, with a
    // set cell it is a failure.
    if (n > 0 || (n == 0 && *_gl_ext_errno(ctx) == 0)) {
        if (n == 0) buf[0] = '\0';
        rc = 0;
    } else {
        int32_t cell = *_gl_ext_errno(ctx);
        rc = cell != 0 ? dtf_map_gl_error(cell) : DTF_E_DIRECTIVE;
        buf[0] = '\0';
    }
done:
    free(fmt);
    return rc;
}

int32_t dtime_to_formatted_text_century(const dtime_t *value, char *buf, int32_t length, const char *format,
                                        int32_t letter)
{
    (void)rt_century_letter_override(letter, rt_dbcentury_letter());
    return dtime_to_formatted_text(value, buf, length, format);
}

int32_t dtime_from_formatted_text_gl(dtime_t *out, const char *text, const char *format)
{
    GlLocale *ctx = dtf_locale_code() == 0 ? rt_thread_locale()->context : nullptr;
    char *fmt = nullptr;
    if (format != nullptr && (fmt = strdup(format)) == nullptr) return -1211;
    // A failed lookup of the format returns its own code, while later failures return -1 and leave
    // the detail in the locale's error cell.
    int32_t rc = rt_dtime_format_resolve(&fmt, 0, 0);
    int32_t q = 0, qq = 0;
    GlTime rec;
    if (rc != 0) goto done;
    q = rt_format_qualifier(fmt);
    if (q < 0) {
        if (ctx != nullptr) *_gl_ext_errno(ctx) = 22;
        rc = -1;
        goto done;
    }
    memset(&rec, 0, sizeof rec);
    rec.mday = 1;
    if (gl_mbsptime(ctx, text, fmt, &rec, rt_dbcentury_letter()) == nullptr) {
        rc = -1;
        goto done;
    }
    // The value always starts at the year, whatever the format starts with: "%H:%M" gives YEAR TO
    // MINUTE with 8 + 4 = 12 digits. Fields the format does not read come from the record prepared
    // above.
    qq = TU_QUAL((q & 0xF) + 4, TU_YEAR, q & 0xF);
    if (dtime_from_gltime(&rec, &out->dt_value, qq) != 0) {
        *_gl_ext_errno(ctx) = 41;
        rc = -1;
        goto done;
    }
    // Unlike the readers above, this one sets the qualifier itself, and only on success.
    out->dt_qualifier = (int16_t)qq;
done:
    free(fmt);
    return rc;
}

int32_t dtime_to_formatted_text_gl(char *buf, int32_t length, const dtime_t *value, const char *format)
{
    GlLocale *ctx = dtf_locale_code() == 0 ? rt_thread_locale()->context : nullptr;
    // Here length includes the terminator, so it must be at least 1.
    if (buf == nullptr || length < 1) return -1;
    buf[0] = '\0';
    char *fmt = nullptr;
    if (format != nullptr && (fmt = strdup(format)) == nullptr) return -1;
    int32_t rc = rt_dtime_format_resolve(&fmt, 0, 0);
    int32_t q = 0, n = 0, e = 0;
    GlTime rec;
    if (rc != 0) {
        rc = -1;
        goto done;
    }
    q = rt_format_qualifier(fmt);
    e = q > 0 ? q & 0xF : 0;
    // The digits are read as YEAR TO the format's last field without consulting
    // value->dt_qualifier, so the value must be laid out that way. One made by
    // dtime_from_formatted_text_gl with the same format is.
    dtime_to_gltime(&rec, &value->dt_value, TU_QUAL(e + 4, TU_YEAR, e));
    set_weekday(&rec);
    {
        static const int32_t k_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        int32_t year = rec.year + 1900;
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        // The day of the year counts from 0. For 1 March of a leap year it is 0 + 31 + 29 = 60.
        int32_t yday = rec.mday - 1;
        for (int32_t m = 0; m < rec.mon && m < 12; m++) yday += k_days[m] + (m == 1 && leap ? 1 : 0);
        rec.yday = yday;
    }
    *_gl_ext_errno(ctx) = 0;
    n = gl_mbsftime(ctx, buf, length, fmt, &rec);
    rc = n == 0 && *_gl_ext_errno(ctx) != 0 ? -1 : n < 0 ? -1 : 0;
done:
    free(fmt);
    return rc;
}

} // extern "C"

/* The longest text of the DATETIME format in force in its parsing form
** (the display width of DATETIME values under USE_DTENV), 0 on failure. */
int32_t rt_dtime_format_width(void)
{
    char *format = nullptr;
    // Starting from null means that only the environment, the locale or the default can supply the
    // format.
    if (rt_dtime_format_resolve(&format, 0, 1) != 0) {
        free(format);
        return 0;
    }
    int32_t n = gl_mbsfmtexpand(rt_thread_locale()->context, 1, format);
    free(format);
    return n > 0 ? n : 0;
}
