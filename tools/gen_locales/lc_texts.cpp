/*
** The numeric, monetary, time and messages sections: number symbols and
** grouping, currency and its placement, day and month names, date and time
** formats (ICU's patterns rewritten as the library's time directives), eras
** and alternative digits, all from ICU's data for the locale unless the
** locale's data file gives a value; and the messages texts, which only the
** data file gives.
*/
#include <cstring>

#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/numsys.h>
#include <unicode/rbnf.h>
#include <unicode/uchar.h>
#include <unicode/ucal.h>
#include <unicode/ucurr.h>

#include "tools/gen_locales/gen_locales.h"

namespace genlc {

std::string utf8(const icu::UnicodeString &s)
{
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Looks the key up in the locale's own texts first and falls back to the ICU text. Either one must
// be encodable in the target code set: a character without a form there fails the run, so the
// output never holds a substitute for it.
Bytes locale_text(const LocaleDef &def, CodeSet &cs, const std::string &key, const icu::UnicodeString &from_icu)
{
    auto it = def.texts.find(key);
    // The data file's texts are read as UTF-8. An entry that is present but empty still wins over
    // ICU, which is how a locale can blank out a symbol.
    icu::UnicodeString text = it != def.texts.end() ? icu::UnicodeString::fromUTF8(it->second) : from_icu;
    Bytes b;
    if (!cs.encode_text(text, &b))
        fail(def.spec + ": " + key + " \"" + utf8(text) + "\" has no form in " + cs.name() +
             "; give it in the locale's data file");
    return b;
}

Bytes required_text(const LocaleDef &def, CodeSet &cs, const std::string &key)
{
    // Only presence is tested, so an entry with an empty text passes. The empty default handed on
    // below is never used, because the key is known to exist.
    if (def.texts.count(key) == 0) fail(def.spec + ": the locale's data file must give " + key);
    return locale_text(def, cs, key, icu::UnicodeString());
}

// Reads the entry through locale_numbers, so the same range of -1 to 255 holds, then insists on
// exactly one value. An empty entry or "2 3" fails the run. The ICU value is returned unchecked
// when there is no entry.
int locale_number(const LocaleDef &def, const std::string &key, int from_icu)
{
    auto it = def.texts.find(key);
    if (it == def.texts.end()) return from_icu;
    std::vector<int> v = locale_numbers(def, key, {});
    if (v.size() != 1) fail(def.spec + ": " + key + " must be one number");
    return v[0];
}

// Parses blank-separated decimal numbers, so "3 2" gives {3, 2}. An entry with an empty text gives
// an empty list, which for a grouping means no grouping at all, and not ICU's.
std::vector<int> locale_numbers(const LocaleDef &def, const std::string &key, const std::vector<int> &from_icu)
{
    auto it = def.texts.find(key);
    if (it == def.texts.end()) return from_icu;
    std::vector<int> v;
    const char *p = it->second.c_str();
    while (*p != '\0') {
        char *end;
        long n = strtol(p, &end, 10);
        // end == p means no digits were found: in "3;2" the 3 is taken, then ";2" stops the run. A
        // number too large for long comes back from strtol as LONG_MAX or LONG_MIN and so fails
        // the range test too.
        if (end == p || n < -1 || n > 255) fail(def.spec + ": " + key + " holds a bad number");
        v.push_back(static_cast<int>(n));
        // Blanks after a number are skipped here, so that a trailing blank ends the loop and is
        // not taken for a bad number.
        p = end;
        while (*p == ' ') p++;
    }
    return v;
}

// Writes the length in bytes, then two hex digits for each byte: a comma in ASCII becomes "1 2c",
// an empty text "0 ". Hex keeps any byte of any code set, line feeds included, on one line.
void put_text(FILE *f, const Bytes &b)
{
    fprintf(f, "%zu ", b.size());
    for (unsigned char c : b) fprintf(f, "%02x", c);
    fprintf(f, "\n");
}

// The count stands on a line of its own before the entries, so a list may vary in length between
// locales. An empty list is the single line "0".
void put_list(FILE *f, const std::vector<Bytes> &list)
{
    fprintf(f, "%zu\n", list.size());
    for (const Bytes &b : list) put_text(f, b);
}

void put_grouping(FILE *f, const std::vector<int> &g)
{
    /* The library keeps at most 15 group sizes. */
    if (g.size() > 15) fail("a grouping of more than 15 sizes");
    // The count comes first on the same line: a grouping of 3 then 2 is written "2 3 2", no
    // grouping "0".
    fprintf(f, "%zu", g.size());
    for (int n : g) fprintf(f, " %d", n);
    fprintf(f, "\n");
}

namespace {

// A calendar is added as a locale keyword, for example "ja_JP" with "japanese" gives
// "ja_JP@calendar=japanese". Without one, the id is used as the definition gives it.
const icu::Locale icu_locale_of(const LocaleDef &def, const char *calendar = nullptr)
{
    std::string id = def.icu_locale;
    if (calendar != nullptr) id += std::string("@calendar=") + calendar;
    icu::Locale l(id.c_str());
    if (l.isBogus()) fail(def.spec + ": ICU does not know the locale " + id);
    return l;
}

// U_FAILURE is true for errors only. ICU's warnings, such as falling back to a parent locale's
// data, pass.
void check(UErrorCode st, const LocaleDef &def, const char *what)
{
    if (U_FAILURE(st)) fail(def.spec + ": " + what + ": " + u_errorName(st));
}

icu::UnicodeString number_pattern(const icu::NumberFormat *nf)
{
    icu::UnicodeString p;
    // Only DecimalFormat has a pattern to read. The cast gives null for another kind of format,
    // such as a rule-based one, and the run fails.
    const auto *df = dynamic_cast<const icu::DecimalFormat *>(nf);
    if (df == nullptr) fail("a number format without a pattern");
    df->toPattern(p);
    return p;
}

/* Group sizes of a decimal pattern: "#,##0.###" gives 3, "#,##,##0" gives
** 3 then 2; no separator gives none. */
std::vector<int> pattern_grouping(const icu::UnicodeString &pattern)
{
    icu::UnicodeString pos = pattern;
    // Only the positive half, before the semicolon, is measured. The negative half would bring in
    // a second set of separators.
    int32_t semi = pos.indexOf(u';');
    if (semi >= 0) pos.truncate(semi);
    std::vector<int32_t> commas;
    int32_t last_digit = -1;
    for (int32_t i = 0; i < pos.length(); i++) {
        UChar c = pos.charAt(i);
        // Stops at the decimal point so that fraction digits do not move last_digit, from which
        // the primary size is counted.
        if (c == u'.') break;
        if (c == u',') commas.push_back(i);
        if (c == u'#' || c == u'0') last_digit = i;
    }
    std::vector<int> g;
    if (commas.empty() || last_digit < commas.back()) return g;
    // In "#,##0.###" the comma is at 1 and the last integer digit at 4, which gives 3. Only
    // differences are used, so a currency sign in front changes nothing.
    int primary = last_digit - commas.back();
    g.push_back(primary);
    if (commas.size() >= 2) {
        // The digits between the last two separators: in "#,##,##0" they stand at 1 and 4, so 4 -
        // 1 - 1 = 2. A size equal to the primary one is left out, and "#,###,##0" gives just 3.
        int secondary = commas.back() - commas[commas.size() - 2] - 1;
        if (secondary != primary) g.push_back(secondary);
    }
    return g;
}

bool space_like(UChar c)
{
    // The space separator category takes in the no-break spaces U+00A0 and U+202F, which ICU's
    // patterns often use. A tab is not in it.
    return c == u' ' || u_charType(c) == U_SPACE_SEPARATOR;
}

/* Placement of the currency symbol and the sign in a currency pattern. */
struct Placement {
    int cs_precedes = 1;
    int sep_by_space = 0;
    int sign_posn = 1;
};

// Works from positions in one half of a currency pattern: cur is the currency sign, first and last
// bound the number. The sign's position is worked out for the negative half only; the positive one
// keeps the default of 1. The values are those of the C library's struct lconv.
Placement placement(const icu::UnicodeString &sub, bool negative)
{
    Placement p;
    int32_t cur = sub.indexOf(static_cast<UChar>(0x00A4));
    int32_t first = -1, last = -1;
    for (int32_t i = 0; i < sub.length(); i++) {
        UChar c = sub.charAt(i);
        if (c == u'#' || c == u'0' || c == u',' || c == u'.') {
            if (first < 0) first = i;
            last = i;
        }
    }
    // Without a currency sign or a digit there is nothing to place, so the defaults stand.
    if (cur < 0 || first < 0) return p;
    p.cs_precedes = cur < first ? 1 : 0;
    // The range strictly between symbol and number. In "#,##0.00 ¤" last is 7 and cur is 9, so
    // only position 8 is looked at; it is a blank and sep_by_space becomes 1.
    int32_t from = p.cs_precedes ? cur + 1 : last + 1, to = p.cs_precedes ? first : cur;
    for (int32_t i = from; i < to; i++)
        if (space_like(sub.charAt(i))) p.sep_by_space = 1;
    if (!negative) return p;
    int32_t sign = sub.indexOf(u'-');
    // Parentheses are tested first, since such a pattern usually has no minus and would otherwise
    // fall into the next case.
    if (sub.indexOf(u'(') >= 0) {
        p.sign_posn = 0;
    } else if (sign < 0 || (sign < cur && sign < first)) {
        p.sign_posn = 1;
    } else if (sign > cur && sign > last) {
        p.sign_posn = 2;
    } else {
        // The sign is between symbol and number. In "¤-#,##0.00" it follows the symbol, giving 4;
        // in "#,##0.00-¤" it comes just before the symbol, giving 3.
        p.sign_posn = p.cs_precedes ? 4 : 3;
    }
    return p;
}

/* An ICU date pattern as the library's time directives. Letters that have
** no directive fail the run, so that a format never silently loses a field. */
icu::UnicodeString directives(const LocaleDef &def, const icu::UnicodeString &pattern, bool era_years)
{
    icu::UnicodeString out;
    for (int32_t i = 0; i < pattern.length();) {
        UChar c = pattern.charAt(i);
        if (c == u'\'') {
            // Two quotes in a row stand for one literal quote, both here and inside a quoted text.
            if (i + 1 < pattern.length() && pattern.charAt(i + 1) == u'\'') {
                out.append(u'\'');
                i += 2;
                continue;
            }
            for (i++; i < pattern.length(); i++) {
                UChar q = pattern.charAt(i);
                if (q == u'\'') {
                    if (i + 1 < pattern.length() && pattern.charAt(i + 1) == u'\'') {
                        out.append(u'\'');
                        i++;
                        continue;
                    }
                    break;
                }
                // Letters inside quotes are literal text and are copied, not turned into
                // directives. A percent sign is doubled, or it would start a directive in the
                // output.
                out.append(q == u'%' ? icu::UnicodeString(u"%%") : icu::UnicodeString(q));
            }
            // Steps over the closing quote. If the pattern ends without one, i is already past the
            // end and the outer loop stops.
            i++;
            continue;
        }
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
            // The length of the run picks the form: MM is the month's number, MMM its short name
            // and MMMM its full name.
            int32_t n = 1;
            while (i + n < pattern.length() && pattern.charAt(i + n) == c) n++;
            i += n;
            const char16_t *d = nullptr;
            switch (c) {
            case u'G': d = n == 5 ? u"%Eg" : u"%EC"; break;
            case u'y':
            case u'u':
            // A single y means the full year in ICU, so only a run of exactly two gives the
            // two-digit %y.
            case u'Y': d = era_years ? u"%Ey" : n == 2 ? u"%y" : u"%Y"; break;
            case u'M':
            case u'L': d = n <= 2 ? u"%m" : n == 3 ? u"%b" : u"%B"; break;
            case u'd': d = u"%d"; break;
            case u'D': d = u"%j"; break;
            case u'E':
            case u'c':
            case u'e': d = n == 4 ? u"%A" : u"%a"; break;
            case u'H':
            case u'k': d = u"%H"; break;
            case u'h':
            case u'K': d = u"%I"; break;
            case u'm': d = u"%M"; break;
            case u's': d = u"%S"; break;
            case u'a':
            case u'b':
            case u'B': d = u"%p"; break;
            default:
                fail(def.spec + ": the date pattern \"" + utf8(pattern) + "\" has a field without a directive");
            }
            out.append(icu::UnicodeString(d));
            continue;
        }
        if (c == u'%')
            out.append(u"%%");
        else if (space_like(c))
            out.append(u' ');
        else if (u_charType(c) != U_FORMAT_CHAR)
            out.append(c);
        i++;
    }
    return out;
}

// The skeleton names the fields wanted, not their order. ICU returns the locale's own arrangement
// of them, with its separators and quoted words.
icu::UnicodeString best_pattern(const LocaleDef &def, const char *calendar, const char16_t *skeleton)
{
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> g(
        icu::DateTimePatternGenerator::createInstance(icu_locale_of(def, calendar), st));
    // This must come before g is used: on failure there may be no generator behind the pointer.
    check(st, def, "no date patterns");
    icu::UnicodeString p = g->getBestPattern(icu::UnicodeString(skeleton), st);
    check(st, def, "no date pattern");
    return p;
}

icu::UnicodeString format_of(const LocaleDef &def, const char *calendar, const char16_t *skeleton, bool era)
{
    return directives(def, best_pattern(def, calendar, skeleton), era);
}

// One era in Gregorian dates of year, month from 1 to 12, and day. offset is the era's year number
// on its first day, and index is ICU's era number, used to find the names. While open is true the
// era has no end and end holds zeros.
struct Era {
    int offset;
    int start[3];
    int end[3];
    bool open;
    int index;
};

/* The eras of an ICU calendar from 1868 on, found by walking the days:
** every change of era is the start of one. */
std::vector<Era> calendar_eras(const LocaleDef &def)
{
    UErrorCode st = U_ZERO_ERROR;
    std::string id = def.icu_locale + "@calendar=" + def.eras;
    UCalendar *local = ucal_open(u"UTC", -1, id.c_str(), UCAL_DEFAULT, &st);
    UCalendar *greg = ucal_open(u"UTC", -1, "en_US@calendar=gregorian", UCAL_GREGORIAN, &st);
    if (U_FAILURE(st)) {
        ucal_close(local);
        ucal_close(greg);
        fail(def.spec + ": no calendar " + def.eras);
    }
    // Both calendars run in UTC and the walk starts at noon, so every step falls well inside one
    // day in each of them.
    ucal_setDateTime(greg, 1868, UCAL_JANUARY, 1, 12, 0, 0, &st);
    std::vector<Era> eras;
    int prev_era = -1;
    int prev_date[3] = {0, 0, 0};
    // 84000 days is close to 230 years, so the walk ends late in 2097. The first ICU error ends it
    // early and is reported after both calendars are closed.
    for (int day = 0; day < 84000 && U_SUCCESS(st); day++) {
        ucal_setMillis(local, ucal_getMillis(greg, &st), &st);
        int era = ucal_get(local, UCAL_ERA, &st);
        int date[3] = {ucal_get(greg, UCAL_YEAR, &st), ucal_get(greg, UCAL_MONTH, &st) + 1,
                       ucal_get(greg, UCAL_DATE, &st)};
        // The first day only sets prev_era. The era already running on 1 January 1868 is not
        // listed, since its true start was not seen.
        if (day > 0 && era != prev_era) {
            if (!eras.empty()) {
                // The old era ends on the day before the new one starts: with the Japanese
                // calendar, Reiwa starts on 2019/05/01 and Heisei gets the end 2019/04/30. The
                // last era found stays open.
                memcpy(eras.back().end, prev_date, sizeof prev_date);
                eras.back().open = false;
            }
            eras.push_back(Era{ucal_get(local, UCAL_YEAR, &st), {date[0], date[1], date[2]}, {0, 0, 0}, true, era});
        }
        prev_era = era;
        memcpy(prev_date, date, sizeof date);
        ucal_add(greg, UCAL_DATE, 1, &st);
    }
    ucal_close(local);
    ucal_close(greg);
    check(st, def, "walking the calendar failed");
    if (eras.empty()) fail(def.spec + ": the calendar " + def.eras + " has no eras since 1868");
    return eras;
}

// Gives one colon-separated text for each era, oldest first: direction, offset, start, end, name,
// short name, format. The present Japanese era starts "+:1:2019/05/01:+*:", where "+*" marks an
// era without an end. A locale with no era calendar gives an empty list.
std::vector<Bytes> era_texts(const LocaleDef &def, CodeSet &cs)
{
    std::vector<Bytes> out;
    if (def.eras.empty()) return out;
    UErrorCode st = U_ZERO_ERROR;
    icu::DateFormatSymbols sym(icu_locale_of(def), def.eras.c_str(), st);
    check(st, def, "no era names");
    int32_t n_names = 0, n_short = 0;
    const icu::UnicodeString *names = sym.getEraNames(n_names);
    const icu::UnicodeString *short_names = sym.getNarrowEras(n_short);
    // The same year format goes into every era's text. Passing true makes its year field %Ey.
    icu::UnicodeString format = format_of(def, def.eras.c_str(), u"Gy", true);
    for (const Era &e : calendar_eras(def)) {
        // The index must fit both arrays, because the full and the narrow names are counted
        // separately.
        if (e.index < 0 || e.index >= n_names || e.index >= n_short) fail(def.spec + ": an era without a name");
        char head[64];
        snprintf(head, sizeof head, "+:%d:%04d/%02d/%02d:", e.offset, e.start[0], e.start[1], e.start[2]);
        icu::UnicodeString text(head);
        if (e.open) {
            text.append(u"+*:");
        } else {
            snprintf(head, sizeof head, "%04d/%02d/%02d:", e.end[0], e.end[1], e.end[2]);
            text.append(icu::UnicodeString(head));
        }
        text.append(names[e.index]).append(u':').append(short_names[e.index]).append(u':').append(format);
        Bytes b;
        if (!cs.encode_text(text, &b)) fail(def.spec + ": an era has no form in " + cs.name());
        out.push_back(b);
    }
    return out;
}

// Gives 100 texts for "spellout", the ten digits of a named ICU numbering system otherwise, and
// none when the definition names nothing. An entry's place in the list is the number it stands
// for.
std::vector<Bytes> alt_digits(const LocaleDef &def, CodeSet &cs)
{
    std::vector<icu::UnicodeString> digits;
    UErrorCode st = U_ZERO_ERROR;
    if (def.altdigits == "spellout") {
        /* The numbers 0 to 99 in words, as the locale writes them. */
        icu::RuleBasedNumberFormat f(icu::URBNF_SPELLOUT, icu_locale_of(def), st);
        check(st, def, "no spelled-out numbers");
        for (int i = 0; i < 100; i++) {
            icu::UnicodeString s;
            f.format(static_cast<int32_t>(i), s);
            digits.push_back(s);
        }
    } else if (!def.altdigits.empty()) {
        std::unique_ptr<icu::NumberingSystem> ns(icu::NumberingSystem::createInstanceByName(def.altdigits.c_str(), st));
        check(st, def, "no numbering system");
        // An algorithmic system is described by the name of its rules, not by a string of digits,
        // so it cannot be split up below.
        if (ns->isAlgorithmic() || ns->getRadix() != 10) fail(def.spec + ": the numbering system has no digits");
        icu::UnicodeString d = ns->getDescription();
        // Steps by whole code points: digits outside the basic plane take two UTF-16 units, and a
        // step of one would cut them in half.
        for (int32_t i = 0; i < d.length(); i += U16_LENGTH(d.char32At(i)))
            digits.push_back(icu::UnicodeString(d.char32At(i)));
    }
    std::vector<Bytes> out;
    for (const auto &d : digits) {
        Bytes b;
        if (!cs.encode_text(d, &b)) fail(def.spec + ": an alternative digit has no form in " + cs.name());
        out.push_back(b);
    }
    return out;
}

} // namespace

// The lines after the heading carry no key, so their order is the format: decimal point,
// separator, grouping, plus sign, minus sign.
void write_numeric(FILE *f, const LocaleDef &def, CodeSet &cs)
{
    UErrorCode st = U_ZERO_ERROR;
    icu::Locale l = icu_locale_of(def);
    icu::DecimalFormatSymbols sym(l, st);
    check(st, def, "no number symbols");
    std::unique_ptr<icu::NumberFormat> nf(icu::NumberFormat::createInstance(l, st));
    check(st, def, "no number format");

    fprintf(f, "### LC_NUMERIC\n");
    put_text(f, locale_text(def, cs, "decimal_point", sym.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol)));
    put_text(f, locale_text(def, cs, "thousands_sep", sym.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol)));
    put_grouping(f, locale_numbers(def, "grouping", pattern_grouping(number_pattern(nf.get()))));
    put_text(f, locale_text(def, cs, "positive_sign", sym.getSymbol(icu::DecimalFormatSymbols::kPlusSignSymbol)));
    put_text(f, locale_text(def, cs, "negative_sign", sym.getSymbol(icu::DecimalFormatSymbols::kMinusSignSymbol)));
}

void write_monetary(FILE *f, const LocaleDef &def, CodeSet &cs)
{
    UErrorCode st = U_ZERO_ERROR;
    icu::Locale l = icu_locale_of(def);
    icu::DecimalFormatSymbols sym(l, st);
    check(st, def, "no number symbols");
    std::unique_ptr<icu::NumberFormat> cf(icu::NumberFormat::createCurrencyInstance(l, st));
    check(st, def, "no currency format");
    UChar code[4] = {0, 0, 0, 0};
    ucurr_forLocale(def.icu_locale.c_str(), code, 4, &st);
    check(st, def, "no currency");
    int digits = ucurr_getDefaultFractionDigits(code, &st);
    check(st, def, "no currency digits");

    icu::UnicodeString pattern = number_pattern(cf.get());
    icu::UnicodeString pos = pattern, neg;
    int32_t semi = pattern.indexOf(u';');
    if (semi >= 0) {
        pos = icu::UnicodeString(pattern, 0, semi);
        neg = icu::UnicodeString(pattern, semi + 1);
    } else {
        // A pattern without a negative half means a minus in front of the positive one.
        // "¤#,##0.00" is thus read as "-¤#,##0.00", which gives sign position 1.
        neg = icu::UnicodeString(u"-") + pos;
    }
    Placement pp = placement(pos, false), np = placement(neg, true);

    /* The international symbol follows the usual form: the ISO code and the
    ** separator written between it and the amount, a blank. */
    icu::UnicodeString intl = icu::UnicodeString(code, 3) + icu::UnicodeString(u" ");
    icu::UnicodeString local = sym.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol);
    Bytes local_bytes;
    // A trial encoding: a symbol the code set lacks, such as the euro sign in an older one, is
    // replaced by the ISO code instead of failing in locale_text. A symbol from the data file
    // skips the trial and must encode.
    if (def.texts.count("currency_symbol") == 0 && !cs.encode_text(local, &local_bytes))
        local = icu::UnicodeString(code, 3);

    fprintf(f, "### LC_MONETARY\n");
    put_text(f, locale_text(def, cs, "int_curr_symbol", intl));
    put_text(f, locale_text(def, cs, "currency_symbol", local));
    put_text(f, locale_text(def, cs, "mon_decimal_point",
                            sym.getSymbol(icu::DecimalFormatSymbols::kMonetarySeparatorSymbol)));
    put_text(f, locale_text(def, cs, "mon_thousands_sep",
                            sym.getSymbol(icu::DecimalFormatSymbols::kMonetaryGroupingSeparatorSymbol)));
    put_grouping(f, locale_numbers(def, "mon_grouping", pattern_grouping(pattern)));
    put_text(f, locale_text(def, cs, "mon_positive_sign", icu::UnicodeString()));
    put_text(f, locale_text(def, cs, "mon_negative_sign", sym.getSymbol(icu::DecimalFormatSymbols::kMinusSignSymbol)));
    const std::pair<const char *, int> numbers[] = {
        {"int_frac_digits", digits},        {"frac_digits", digits},
        {"p_cs_precedes", pp.cs_precedes},  {"p_sep_by_space", pp.sep_by_space},
        {"n_cs_precedes", np.cs_precedes},  {"n_sep_by_space", np.sep_by_space},
        {"p_sign_posn", pp.sign_posn},      {"n_sign_posn", np.sign_posn},
    };
    // Each number can be replaced on its own by an entry of the same name. The values are written
    // without names, so the order of the table must stay as it is.
    for (const auto &n : numbers) fprintf(f, "%d\n", locale_number(def, n.first, n.second));
}

/* A pattern of a calendar the library cannot write eras of, without its
** era fields and the blanks they leave. */
icu::UnicodeString without_era(const icu::UnicodeString &pattern)
{
    icu::UnicodeString out;
    bool quoted = false;
    for (int32_t i = 0; i < pattern.length(); i++) {
        UChar c = pattern.charAt(i);
        // A doubled quote flips this twice and leaves the state unchanged. The quotes themselves
        // are kept, because directives() reads them afterwards.
        if (c == u'\'') quoted = !quoted;
        if (c == u'G' && !quoted) continue;
        out.append(c);
    }
    icu::UnicodeString tidy;
    for (int32_t i = 0; i < out.length(); i++) {
        UChar c = out.charAt(i);
        // Drops leading blanks and the second of two in a row, then the loop below drops trailing
        // ones. "G y MMM" becomes "y MMM", and "d MMM y G" becomes "d MMM y".
        if (space_like(c) && (tidy.isEmpty() || space_like(tidy.charAt(tidy.length() - 1)))) continue;
        tidy.append(c);
    }
    while (!tidy.isEmpty() && space_like(tidy.charAt(tidy.length() - 1))) tidy.truncate(tidy.length() - 1);
    return tidy;
}

/* The ICU calendar whose names and patterns a locale's time section
** takes, and the calendar line the library reads. */
const char *icu_calendar(const LocaleDef &def) { return def.calendar.empty() ? "gregorian" : def.calendar.c_str(); }

/* A date or time format of the locale's calendar. */
icu::UnicodeString time_format(const LocaleDef &def, const char16_t *skeleton)
{
    if (def.calendar.empty()) return format_of(def, "gregorian", skeleton, false);
    // The era fields must go before the conversion, which would turn them into %EC. Years then
    // come out as plain %Y or %y.
    return directives(def, without_era(best_pattern(def, icu_calendar(def), skeleton)), false);
}

/* The month names in the library's order. ICU's Hebrew calendar lists
** Tishri to Shevat, Adar I, Adar, Nisan to Elul, Adar II; the library
** has Adar at 5, Nisan to Elul at 6 to 11, Adar I at 12, Adar II at 13. */
std::vector<icu::UnicodeString> month_names(const LocaleDef &def, const icu::UnicodeString *months, int32_t n)
{
    std::vector<icu::UnicodeString> v(months, months + n);
    if (def.calendar != "hebrew") return v;
    if (n != 14) fail(def.spec + ": not fourteen Hebrew month names");
    std::vector<icu::UnicodeString> lib(v.begin(), v.begin() + 5);
    // Index 6 moves to 5, 7 to 12 move down to 6 to 11, and 5 moves to 12. The data file's keys
    // follow this order, counted from 1: mon6 is Adar and mon13 is Adar I.
    lib.push_back(v[6]);
    for (int i = 7; i <= 12; i++) lib.push_back(v[i]);
    lib.push_back(v[5]);
    lib.push_back(v[13]);
    return lib;
}

void write_time(FILE *f, const LocaleDef &def, CodeSet &cs)
{
    UErrorCode st = U_ZERO_ERROR;
    icu::DateFormatSymbols sym(icu_locale_of(def), icu_calendar(def), st);
    check(st, def, "no date symbols");
    using DFS = icu::DateFormatSymbols;

    fprintf(f, "### LC_TIME\n");
    fprintf(f, "%s\n", icu_calendar(def));
    int32_t n = 0;
    const icu::UnicodeString *days = sym.getWeekdays(n, DFS::FORMAT, DFS::ABBREVIATED);
    // ICU's array has an unused entry at 0, and its days run from 1, Sunday, to 7. Hence eight
    // entries, and abday1 is Sunday.
    if (n != 8) fail(def.spec + ": not seven day names");
    for (int i = 1; i <= 7; i++) put_text(f, locale_text(def, cs, "abday" + std::to_string(i), days[i]));
    days = sym.getWeekdays(n, DFS::FORMAT, DFS::WIDE);
    if (n != 8) fail(def.spec + ": not seven day names");
    for (int i = 1; i <= 7; i++) put_text(f, locale_text(def, cs, "day" + std::to_string(i), days[i]));
    for (DFS::DtWidthType width : {DFS::ABBREVIATED, DFS::WIDE}) {
        const icu::UnicodeString *months = sym.getMonths(n, DFS::FORMAT, width);
        std::vector<icu::UnicodeString> names = month_names(def, months, n);
        std::vector<Bytes> list;
        // The number of months is taken from the names, so calendars of 12, 13 or 14 entries all
        // work. put_list writes that count for the reader.
        for (size_t i = 0; i < names.size(); i++)
            list.push_back(locale_text(def, cs, (width == DFS::WIDE ? "mon" : "abmon") + std::to_string(i + 1),
                                       names[i]));
        put_list(f, list);
    }
    const icu::UnicodeString *ampm = sym.getAmPmStrings(n);
    if (n != 2) fail(def.spec + ": no AM and PM texts");
    // The j in these skeletons asks for the hour cycle the locale prefers, 12 or 24 hours.
    // t_fmt_ampm below uses h and a to force the 12-hour form.
    put_text(f, locale_text(def, cs, "d_t_fmt", time_format(def, u"yMMMdEEEjmmss")));
    put_text(f, locale_text(def, cs, "d_fmt", time_format(def, u"yMd")));
    put_text(f, locale_text(def, cs, "t_fmt", time_format(def, u"jmmss")));
    put_text(f, locale_text(def, cs, "am_str", ampm[0]));
    put_text(f, locale_text(def, cs, "pm_str", ampm[1]));
    put_text(f, locale_text(def, cs, "t_fmt_ampm", time_format(def, u"hmmssa")));

    put_list(f, era_texts(def, cs));
    // Without an era calendar these three stay empty unless the data file gives them. With one,
    // the patterns come from that calendar, which may differ from the one used for the names
    // above.
    if (def.eras.empty()) {
        put_text(f, locale_text(def, cs, "era_d_fmt", icu::UnicodeString()));
        put_text(f, locale_text(def, cs, "era_t_fmt", icu::UnicodeString()));
        put_text(f, locale_text(def, cs, "era_d_t_fmt", icu::UnicodeString()));
    } else {
        const char *cal = def.eras.c_str();
        put_text(f, locale_text(def, cs, "era_d_fmt", format_of(def, cal, u"GyMMMd", true)));
        put_text(f, locale_text(def, cs, "era_t_fmt", format_of(def, cal, u"jmmss", true)));
        put_text(f, locale_text(def, cs, "era_d_t_fmt", format_of(def, cal, u"GyMMMdjmmss", true)));
    }
    put_list(f, alt_digits(def, cs));
}

void write_messages(FILE *f, const LocaleDef &def, CodeSet &cs)
{
    fprintf(f, "### LC_MESSAGES\n");
    // None of the four has an ICU default, so a locale that leaves one out fails the run. They are
    // written in this order, without their keys.
    for (const char *key : {"yesexpr", "noexpr", "yesstr", "nostr"}) put_text(f, required_text(def, cs, key));
}

} // namespace genlc
