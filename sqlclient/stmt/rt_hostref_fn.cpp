/*
** By-reference value functions: DATE conversions and masks, number masks,
** case conversion, error-message texts, the interrupt callback, connection
** shortcuts and DATETIME/INTERVAL qualifier parsing and printing, for a
** host program whose every argument is an address and whose texts are
** blank-padded fields. Every length comes from the program: negative
** lengths count as 0, texts are copied into bounded work copies (256
** characters, 128 for names) before use, and no catalog text is ever used
** as a format.
*/
#include "sqlclient/stmt/rt_hostref_iface.h"

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "genlib/rdatefmt.h"
#include "sqlclient/core/rt_conncalls.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_dtarith.h"
#include "sqlclient/types/rt_dtformat.h"
#include "sqlclient/types/rt_dtime_deps.h"
#include "sqlclient/types/rt_host.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value_as.h"
#include "sqlclient/types/stored_form.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_nls.h"
#include "sqlclient/types/rt_numfmt.h"

namespace {

// Work copies are declared one character larger than this, so a text of exactly 256 characters
// still has room for its NUL.
constexpr int32_t k_text_max = 256;
constexpr int32_t k_name_max = 128;
constexpr int32_t k_e_toolong = -22275;
// host_pad_string returns this after the field has been filled, so it reports a cut text, not an
// untouched field.
constexpr int32_t k_e_padded = -22234;
constexpr int32_t k_e_msg_long = -22240;
constexpr int32_t k_e_msg_cut = -1232;
// The five qualifier codes tell the failures of qualifier_parse apart: a precision outside its
// range, a precision that is not a number, an unknown word, text left over after the qualifier,
// and a wrong shape such as an unclosed parenthesis or fields in the wrong order.
constexpr int32_t k_e_qual_range = -1261;
constexpr int32_t k_e_qual_number = -1262;
constexpr int32_t k_e_qual_word = -1263;
constexpr int32_t k_e_qual_after = -1264;
constexpr int32_t k_e_qual_bad = -1268;
constexpr int32_t k_e_year = -1204;
constexpr int32_t k_e_month = -1205;
constexpr int32_t k_e_day = -1206;
// The longest keyword, "fraction", has 8 letters, so 10 is enough for every valid word; buffers
// for qualifier_next_word need 11 characters.
constexpr int32_t k_word_max = 10;

// A null address and a negative length both become 0, so callers can pass the result to memcpy and
// memset without another check.
int32_t len_of(const int32_t *length) { return length != nullptr && *length > 0 ? *length : 0; }

/* A text field without trailing blanks into a work copy of cap characters
** and a NUL; -22275 when longer. */
int32_t take(const char *field, const int32_t *length, char *out, int32_t cap)
{
    int32_t n = field_text_length(field, length);
    // Returns before anything is written to out, so after an error the work copy is uninitialized
    // and callers must leave without reading it.
    if (n > cap) return k_e_toolong;
    if (n > 0) memcpy(out, field, (size_t)n);
    out[n] = '\0';
    return 0;
}

// The status address is optional. As this returns void, callers write "return set_status(...)" to
// report and leave in one statement.
void set_status(int32_t *status, int32_t code)
{
    if (status != nullptr) *status = code;
}

// For NUL-terminated texts only; a text whose length is known apart from a NUL goes to
// host_pad_string directly.
int32_t pad_out(const char *text, char *field, const int32_t *length)
{
    return host_pad_string(text, (int32_t)strlen(text), field, len_of(length));
}

/* Reads an unsigned number of the precision text; -1 when it is not one. */
int32_t precision_number(const char *text)
{
    // Empty parentheses, as in "fraction()", arrive here as an empty text and count as no number.
    if (*text == '\0') return -1;
    int32_t v = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') return -1;
        v = v * 10 + (*p - '0');
        // Stops before v can overflow on a long run of digits. The 1000 lies outside both accepted
        // ranges, 1 to 9 and 1 to 5, so the caller answers with the range error.
        if (v > 1000) return 1000;
    }
    return v;
}

} // namespace

// Fills the whole field: the text up to the field's length, then blanks, with no NUL written. A
// null text or negative length blanks the field. With a field of 5, "abc" gives "abc" and two
// blanks and returns 0; "abcdefg" gives "abcde" and returns -22234.
int32_t host_pad_string(const char *text, int32_t text_len, char *field, int32_t field_len)
{
    if (field_len < 0) field_len = 0;
    if (text_len < 0 || text == nullptr) text_len = 0;
    int32_t n = text_len < field_len ? text_len : field_len;
    if (n > 0) {
        memcpy(field, text, (size_t)n);
        // Only the last copied character is looked at: a newline there becomes a blank, so a
        // message that ends in a line break pads out evenly, while newlines further inside stay.
        if (field[n - 1] == '\n') field[n - 1] = ' ';
    }
    if (field_len > n) memset(field + n, ' ', (size_t)(field_len - n));
    return text_len > field_len ? k_e_padded : 0;
}

// Copies exactly n characters and adds a NUL, so dst needs n + 1 bytes. Trailing blanks are kept,
// unlike in take.
void hostref_text_nul(char *dst, const char *src, int32_t n)
{
    if (n < 0) n = 0;
    if (n > 0) memcpy(dst, src, (size_t)n);
    dst[n] = '\0';
}

/* ---- dates ---- */

int32_t hostref_date_weekday(const int32_t *date, int32_t *weekday)
{
    int32_t d;
    // The copy puts no alignment demand on the program's address, which a direct load through the
    // pointer would; the other date functions read and write dates the same way.
    memcpy(&d, date, sizeof d);
    int32_t w = date_weekday(d);
    if (weekday != nullptr) *weekday = w;
    return w;
}

// The three numbers come out in the order month, day, year. They are written even when the
// conversion fails, so the program has to look at the status before using them.
void hostref_date_to_mdy(const int32_t *date, int32_t *mdy, int32_t *status)
{
    int32_t d;
    memcpy(&d, date, sizeof d);
    date_mdy_t m = {};
    int32_t rc = date_to_mdy(d, &m);
    mdy[0] = m.month;
    mdy[1] = m.day;
    mdy[2] = m.year;
    set_status(status, rc);
}

void hostref_date_from_mdy(const int32_t *mdy, int32_t *date, int32_t *status)
{
    /* Values beyond 16 bits are refused, not taken by their low bits. */
    if (mdy[0] < INT16_MIN || mdy[0] > INT16_MAX) return set_status(status, k_e_month);
    // Without these checks the casts below could turn a wrong number into a plausible one: 65537
    // narrowed to 16 bits is 1. Each part has its own error code, and the first one out of range,
    // in the order month, day, year, decides the status.
    if (mdy[1] < INT16_MIN || mdy[1] > INT16_MAX) return set_status(status, k_e_day);
    if (mdy[2] < INT16_MIN || mdy[2] > INT16_MAX) return set_status(status, k_e_year);
    date_mdy_t m = {(int16_t)mdy[0], (int16_t)mdy[1], (int16_t)mdy[2]};
    int32_t d = 0;
    int32_t rc = date_from_mdy(&m, &d);
    // The program's date changes only on success; after an error it keeps its old value.
    if (rc == 0) memcpy(date, &d, sizeof d);
    set_status(status, rc);
}

void hostref_date_today(int32_t *date)
{
    int32_t d = 0;
    date_today(&d);
    memcpy(date, &d, sizeof d);
}

// The answer is brought to exactly 1 or 0 and given twice, as the return value and through result
// when that address is not null.
int32_t hostref_leap_year(const int32_t *year, int32_t *result)
{
    int32_t r = date_is_leap_year(*year) ? 1 : 0;
    if (result != nullptr) *result = r;
    return r;
}

void hostref_date_to_text(const int32_t *date, char *field, const int32_t *length)
{
    int32_t d;
    memcpy(&d, date, sizeof d);
    char buf[k_text_max + 1] = "";
    // A date that cannot be converted leaves the field all blanks, since the emptied buffer is
    // still padded out.
    if (date_to_text_cap(d, buf, sizeof buf) != 0) buf[0] = '\0';
    int32_t rc = pad_out(buf, field, length);
    // There is no status argument here, so the padding result, -22234 for a cut text, goes to
    // rt_set_error.
    rt_set_error(rc);
}

void hostref_date_from_mask(int32_t *date, const char *mask, const int32_t *mask_len, const char *text,
                            const int32_t *text_len, int32_t *status)
{
    char m[k_text_max + 1], t[k_text_max + 1];
    // Both texts must fit their work copies before any conversion starts; if either is too long,
    // the date stays as it was.
    if (take(mask, mask_len, m, k_text_max) != 0 || take(text, text_len, t, k_text_max) != 0)
        return set_status(status, k_e_toolong);
    int32_t d = 0;
    int32_t rc = date_from_text_mask(&d, m, t);
    if (rc == 0) memcpy(date, &d, sizeof d);
    set_status(status, rc);
}

void hostref_date_to_mask(const int32_t *date, const char *mask, const int32_t *mask_len, char *field,
                          const int32_t *length, int32_t *status)
{
    char m[k_text_max + 1];
    if (take(mask, mask_len, m, k_text_max) != 0) return set_status(status, k_e_toolong);
    int32_t d;
    memcpy(&d, date, sizeof d);
    /* The mask's text is never longer than a few characters per mask
    ** character. */
    char buf[4 * k_text_max + 64] = "";
    // date_to_text_mask is given no capacity, so buf has to hold the result of the longest mask: 4
    // * 256 + 64 = 1088 characters. A change to k_text_max or to what a mask can produce has to
    // keep that relation.
    int32_t rc = date_to_text_mask(d, m, buf);
    if (rc != 0) return set_status(status, rc);
    // A conversion error above leaves the field untouched, but a result too long for the field is
    // cut into it and reported as -22234.
    set_status(status, pad_out(buf, field, length));
}

void hostref_date_from_text(const char *text, const int32_t *length, int32_t *date, int32_t *status)
{
    char t[k_text_max + 1];
    if (take(text, length, t, k_text_max) != 0) return set_status(status, k_e_toolong);
    int32_t d = 0;
    int32_t rc = date_from_text(t, &d);
    if (rc == 0) memcpy(date, &d, sizeof d);
    set_status(status, rc);
}

/* ---- numbers and texts ---- */

void hostref_long_fmt(const int32_t *value, const char *mask, const int32_t *mask_len, char *field,
                      const int32_t *length, int32_t *status)
{
    char m[k_text_max + 1];
    if (take(mask, mask_len, m, k_text_max) != 0) return set_status(status, k_e_toolong);
    char buf[4 * k_text_max + 64] = "";
    // As with dates, the conversion gets no capacity and relies on the size of buf; the field is
    // written only after it has succeeded.
    int32_t rc = long_to_text_mask(*value, m, buf);
    if (rc != 0) return set_status(status, rc);
    set_status(status, pad_out(buf, field, length));
}

void hostref_float_fmt(const float *value, const char *mask, const int32_t *mask_len, char *field,
                       const int32_t *length, int32_t *status)
{
    char m[k_text_max + 1];
    if (take(mask, mask_len, m, k_text_max) != 0) return set_status(status, k_e_toolong);
    char buf[4 * k_text_max + 64] = "";
    // The float is widened to double, which is exact, so the mask is applied to the stored binary
    // value: 0.1 arrives as about 0.10000000149.
    int32_t rc = double_to_text_mask((double)*value, m, buf);
    if (rc != 0) return set_status(status, rc);
    set_status(status, pad_out(buf, field, length));
}

// Works in place through a bounded copy, because the case functions take a NUL-terminated text and
// the program's field has no NUL. The full length is used, trailing blanks included.
static void change_case(char *field, const int32_t *length, bool upper)
{
    int32_t n = len_of(length);
    if (n > k_text_max) {
        // A field longer than 256 is left as it is, and the error is reachable only through
        // rt_set_error, as the callers have no status argument.
        rt_set_error(k_e_toolong);
        return;
    }
    char work[k_text_max + 1];
    memcpy(work, field, (size_t)n);
    work[n] = '\0';
    if (upper)
        rt_uppercase(work);
    else
        rt_lowercase(work);
    // Exactly n characters go back, so the NUL stays in the work copy and the byte after the field
    // is not touched.
    memcpy(field, work, (size_t)n);
}

void hostref_lower(char *field, const int32_t *length) { change_case(field, length, false); }
void hostref_upper(char *field, const int32_t *length) { change_case(field, length, true); }

// Builds the text for the record's sqlcode, puts the record's parameter into it and pads it into
// the field. If the text lookup fails, its code goes to the status, the parameter is skipped, and
// whatever text was returned is still written, blanks if none.
void hostref_error_message(const host_sqlca_t *record, char *field, const int32_t *length, int32_t *status)
{
    int32_t plen = record->sqlerrml < 0 ? 0 : record->sqlerrml;
    // Tested before the count is limited to the record's 70 characters: 71 to 256 is cut down to
    // 70, while more than 256 is refused and the field stays untouched.
    if (plen > k_text_max) return set_status(status, k_e_toolong);
    /* The record holds 70 characters: a longer count is never read past. */
    if (plen > (int32_t)sizeof record->sqlerrmc) plen = (int32_t)sizeof record->sqlerrmc;
    const char *param = record->sqlerrmc;
    char text[k_text_max + 1] = "";
    int32_t tlen = 0;
    int32_t rc = msg_error_text(record->sqlcode, text, sizeof text, &tlen);
    text[k_text_max] = '\0';
    // Set early because later steps may replace it; when the text fits the field, this code is the
    // one the program sees.
    set_status(status, rc);
    char out[2 * k_text_max + 2];
    const char *result = text;
    if (plen > 0 && rc == 0) {
        int32_t clen = (int32_t)strlen(text);
        // The sum counts the "%s" itself and is tested even if the text has none. A text of 200
        // with a parameter of 57 makes 257 and is refused with the field unwritten. This bound
        // also keeps the joined text well inside out.
        if (clen + plen > k_text_max) return set_status(status, k_e_msg_long);
        /* The parameter takes the place of the first "%s"; the catalog text
        ** is copied, never used as a format. */
        const char *at = strstr(text, "%s");
        // With "Table %s not found" and the parameter "abc", head is 6: "Table " is copied, then
        // "abc", then the rest from two characters past the "%", which brings the NUL along. A
        // text without "%s" is used unchanged and the parameter is dropped.
        if (at != nullptr) {
            size_t head = (size_t)(at - text);
            memcpy(out, text, head);
            // The parameter is copied by its count because sqlerrmc need not end in a NUL.
            memcpy(out + head, param, (size_t)plen);
            strcpy(out + head + (size_t)plen, at + 2);
            result = out;
        }
    }
    int32_t pr = pad_out(result, field, length);
    // A cut message is reported as -1232 instead of the general -22234, and it replaces the
    // lookup's own code set earlier.
    if (pr != 0) set_status(status, k_e_msg_cut);
}

/* ---- connections and the interrupt ---- */

int32_t hostref_default_connect(void) { return rt_default_connect(); }

int32_t hostref_disconnect_all(int32_t *result)
{
    int32_t rc = rt_disconnect_all();
    if (result != nullptr) *result = rc;
    return rc;
}

int32_t hostref_send_interrupt(void) { return rt_send_interrupt(); }

void hostref_busy_check(int32_t *result)
{
    int32_t rc = rt_busy_check();
    if (result != nullptr) *result = rc;
}

void hostref_set_init_flags(const int16_t *mode) { rt_set_asf_init_flags(*mode); }

// Does nothing and returns 0. It stands in as the callback because the program hands over a name,
// not a function address.
static int32_t empty_break(int32_t) { return 0; }

// The name serves as a switch only: any nonblank name registers empty_break with the timeout, a
// blank one passes a null callback. The name itself is not looked up or kept.
void hostref_set_break(const int32_t *timeout, const char *name, const int32_t *name_len, int32_t *status)
{
    char nm[k_name_max + 1];
    if (take(name, name_len, nm, k_name_max) != 0) return set_status(status, k_e_toolong);
    set_status(status, rt_set_break_callback(*timeout, nm[0] == '\0' ? nullptr : empty_break));
}

/* ---- qualifiers ---- */

int32_t qualifier_field_code(const char *word)
{
    static const char *const names[] = {"year", "month", "day", "hour", "minute", "second", "fraction"};
    for (int32_t i = 0; i < 7; i++)
        if (strcmp(word, names[i]) == 0) return 2 * i;
    return -1;
}

// Reads one word and, if one follows, its parenthesized text, both in lower case. word and paren
// each need 11 characters. *pos moves only on success. At the end of the text the word is empty
// and the result is still 0, so the caller has to reject the empty word itself.
int32_t qualifier_next_word(const char **pos, char *word, char *paren, int32_t *has_paren)
{
    const char *p = *pos;
    while (*p == ' ') p++;
    int32_t n = 0;
    while (*p != '\0' && *p != ' ' && *p != '(') {
        if (n >= k_word_max) return k_e_qual_bad;
        // The cast keeps tolower defined for characters above 127, which are negative where char
        // is signed.
        word[n++] = (char)tolower((unsigned char)*p++);
    }
    word[n] = '\0';
    // q looks ahead past blanks, so "fraction (3)" reads like "fraction(3)". If no parenthesis
    // follows, p stays at the end of the word.
    const char *q = p;
    while (*q == ' ') q++;
    *has_paren = 0;
    paren[0] = '\0';
    if (*q == '(') {
        q++;
        int32_t m = 0;
        while (*q != ')') {
            // The end of the text before ")" is an error, as is an eleventh character. Blanks
            // inside the parentheses are kept, so "( 3)" passes here and is refused later by
            // precision_number.
            if (*q == '\0' || m >= k_word_max) return k_e_qual_bad;
            paren[m++] = (char)tolower((unsigned char)*q++);
        }
        paren[m] = '\0';
        *has_paren = 1;
        p = q + 1;
    }
    *pos = p;
    return 0;
}

// Parses "field to field" into a 16-bit qualifier; kind 14 is an INTERVAL, and the callers pass 10
// for a DATETIME. *out is written only on success. A null text counts as empty and ends as an
// unknown word.
int32_t qualifier_parse(int32_t kind, const char *text, int16_t *out)
{
    const char *p = text != nullptr ? text : "";
    char word[k_word_max + 1], paren[k_word_max + 1];
    int32_t has = 0;
    if (qualifier_next_word(&p, word, paren, &has) != 0) return k_e_qual_bad;
    int32_t start = qualifier_field_code(word);
    if (start < 0) return k_e_qual_word;
    bool interval = kind == 14;
    // 0 means that no leading precision was given. The number after the first field counts for
    // intervals only; for a DATETIME it is read over and ignored.
    int32_t lead = 0;
    if (has && interval) {
        lead = precision_number(paren);
        if (lead < 0) return k_e_qual_number;
        if (lead < 1 || lead > 9) return k_e_qual_range;
    }
    if (qualifier_next_word(&p, word, paren, &has) != 0) return k_e_qual_bad;
    if (strcmp(word, "to") != 0) return k_e_qual_word;
    if (qualifier_next_word(&p, word, paren, &has) != 0) return k_e_qual_bad;
    int32_t end = qualifier_field_code(word);
    if (end < 0) return k_e_qual_word;
    if (has) {
        // Only fraction may carry a precision at the end, so "day to second(2)" is refused.
        if (end != 12) return k_e_qual_bad;
        int32_t n = precision_number(paren);
        if (n < 0) return k_e_qual_number;
        if (n < 1 || n > 5) return k_e_qual_range;
        // A fraction's end code is 10 plus its digits: fraction(1) is 11 and fraction(5) is 15,
        // next to second at 10.
        end = 10 + n;
        if (start == 12) start = end;
    } else if (end == 12) {
        // A fraction without a precision gets three digits, code 13.
        end = 13;
    }
    // The first field must not be finer than the last: "day to year" gives 4 and 0 and is refused,
    // while "day to day" is allowed.
    if (start > end) return k_e_qual_bad;
    // An interval lies either within year and month or within day and finer, because a month has
    // no fixed number of days. "year to month" passes, "month to day" does not; a DATETIME may
    // span both.
    if (interval && start <= 2 && end >= 4) return k_e_qual_bad;
    while (*p == ' ') p++;
    if (*p != '\0') return k_e_qual_after;
    int32_t digits;
    // Codes of neighbouring fields up to second differ by 2 and each fraction digit adds 1, so end
    // - start counts the digits after the first field. That field adds its given precision, or 4
    // for a year and 2 otherwise. DATETIME "year to second" is 10 - 0 + 4 = 14, stored as 0x0E0A;
    // INTERVAL "day(3) to second" is 10 - 4 + 3 = 9, stored as 0x094A.
    if (interval && lead > 0)
        digits = end - start + lead;
    else
        digits = end - start + (start == 0 ? 4 : 2);
    *out = (int16_t)((digits << 8) | (start << 4) | end);
    return 0;
}

void hostref_qualifier_parse(const int32_t *interval, const char *text, const int32_t *length, int16_t *qual,
                             int32_t *status)
{
    char t[k_text_max + 1];
    if (take(text, length, t, k_text_max) != 0) return set_status(status, k_e_toolong);
    int16_t q = 0;
    // Any nonzero interval flag selects kind 14. The program's qualifier is replaced only when the
    // parse succeeds.
    int32_t rc = qualifier_parse(*interval != 0 ? 14 : 10, t, &q);
    if (rc == 0) *qual = q;
    set_status(status, rc);
}

void hostref_qualifier_text(const int32_t *interval, const int16_t *qual, char *field, const int32_t *length,
                            int32_t *status)
{
    // rt_qualifier_text's failure is read from the conversion error afterwards, so an error left
    // by an earlier call has to be cleared first or it would be taken for this one.
    rt_set_conv_error(0);
    char buf[QUAL_TEXT_SIZE + 1];
    int32_t n = rt_qualifier_text(*interval != 0 ? 14 : 10, *qual, buf);
    int32_t e = rt_get_conv_error();
    if (e != 0) return set_status(status, e);
    // The length is held within buf before it is used, and host_pad_string takes it as a count, so
    // the text needs no NUL.
    if (n < 0) n = 0;
    if (n > QUAL_TEXT_SIZE) n = QUAL_TEXT_SIZE;
    set_status(status, host_pad_string(buf, n, field, len_of(length)));
}

/* ---- DATETIME and INTERVAL ---- */

namespace {

int32_t read_dtime(const char *text, const int32_t *len, const int16_t *qual, dtime_t *out)
{
    char t[k_text_max + 1];
    if (take(text, len, t, k_text_max) != 0) return k_e_toolong;
    memset(out, 0, sizeof *out);
    // dtime_from_text gets only the text and the record, so the qualifier has to be in the record
    // before the call, and after the memset, which would erase it.
    out->dt_qualifier = *qual;
    return dtime_from_text(t, out);
}

int32_t read_intv(const char *text, const int32_t *len, const int16_t *qual, intrvl_t *out)
{
    char t[k_text_max + 1];
    if (take(text, len, t, k_text_max) != 0) return k_e_toolong;
    memset(out, 0, sizeof *out);
    out->dt_qualifier = *qual;
    return intv_from_text(t, out);
}

// A conversion error comes back with the field untouched; -22234 means that the field holds the
// text, cut to its length.
int32_t write_dtime(const dtime_t *v, char *field, const int32_t *len)
{
    char buf[DTIME_TEXT_SIZE + 1] = "";
    int32_t rc = dtime_to_text(v, buf);
    if (rc != 0) return rc;
    return pad_out(buf, field, len);
}

int32_t write_intv(const intrvl_t *v, char *field, const int32_t *len)
{
    char buf[DTIME_TEXT_SIZE + 1] = "";
    int32_t rc = intv_to_text(v, buf);
    if (rc != 0) return rc;
    return pad_out(buf, field, len);
}

/* The 10-byte packed number (8 decimals) of the INTERVAL arithmetic. */
int32_t read_number(const char *number, dec_t *out)
{
    rt_value_t v;
    // The length word carries the size in its high byte, 0x0A for 10 bytes, and the decimals in
    // its low byte. hostref_intv_ratio writes its result with the same type and length word, so
    // the two must change together.
    int32_t rc = hostref_to_value(number, 207, &v, 0x0A08, nullptr);
    if (rc != 0) return rc;
    return value_as_decimal(&v, out);
}

} // namespace

// Gives a minus b as an interval in the qualifier rq. The rc chain runs each step only if the one
// before succeeded, so the first error is the one reported and records that were not read are not
// used; the other arithmetic functions here work the same way.
void hostref_dtime_diff(const char *a, const int32_t *alen, const int16_t *aq, const char *b, const int32_t *blen,
                        const int16_t *bq, char *field, const int32_t *flen, const int16_t *rq, int32_t *status)
{
    rt_set_conv_error(0);
    dtime_t x, y;
    int32_t rc = read_dtime(a, alen, aq, &x);
    if (rc == 0) rc = read_dtime(b, blen, bq, &y);
    intrvl_t r;
    memset(&r, 0, sizeof r);
    // The result's qualifier is set before the subtraction, as it tells dtime_subtract which
    // fields the interval is to have.
    r.dt_qualifier = *rq;
    if (rc == 0) rc = dtime_subtract(&x, &y, &r);
    if (rc == 0) rc = write_intv(&r, field, flen);
    set_status(status, rc);
}

static void add_or_sub(const char *dt, const int32_t *dlen, const int16_t *dq, const char *iv, const int32_t *ilen,
                       const int16_t *iq, char *field, const int32_t *flen, int32_t *status, bool sub)
{
    dtime_t x, r;
    intrvl_t y;
    int32_t rc = read_dtime(dt, dlen, dq, &x);
    if (rc == 0) rc = read_intv(iv, ilen, iq, &y);
    memset(&r, 0, sizeof r);
    // The result takes the qualifier of the DATETIME operand, so the sum or difference has the
    // same fields as the value it started from.
    r.dt_qualifier = *dq;
    if (rc == 0) rc = sub ? dtime_sub_intv(&x, &y, &r) : dtime_add_intv(&x, &y, &r);
    if (rc == 0) rc = write_dtime(&r, field, flen);
    set_status(status, rc);
}

void hostref_dtime_add(const char *dt, const int32_t *dlen, const int16_t *dq, const char *iv, const int32_t *ilen,
                       const int16_t *iq, char *field, const int32_t *flen, int32_t *status)
{
    add_or_sub(dt, dlen, dq, iv, ilen, iq, field, flen, status, false);
}

void hostref_dtime_sub(const char *dt, const int32_t *dlen, const int16_t *dq, const char *iv, const int32_t *ilen,
                       const int16_t *iq, char *field, const int32_t *flen, int32_t *status)
{
    add_or_sub(dt, dlen, dq, iv, ilen, iq, field, flen, status, true);
}

// Shared body of hostref_intv_mul and hostref_intv_div: number is the address of the 10-byte
// packed field, not a text, and the result takes its own qualifier rq, which may differ from the
// operand's.
static void mul_or_div(const char *iv, const int32_t *ilen, const int16_t *iq, const char *number, char *field,
                       const int32_t *flen, const int16_t *rq, int32_t *status, bool div)
{
    intrvl_t x, r;
    dec_t n;
    int32_t rc = read_intv(iv, ilen, iq, &x);
    if (rc == 0) rc = read_number(number, &n);
    memset(&r, 0, sizeof r);
    r.dt_qualifier = *rq;
    if (rc == 0) rc = div ? intv_div_dec(&x, &n, &r) : intv_mul_dec(&x, &n, &r);
    if (rc == 0) rc = write_intv(&r, field, flen);
    set_status(status, rc);
}

void hostref_intv_mul(const char *iv, const int32_t *ilen, const int16_t *iq, const char *number, char *field,
                      const int32_t *flen, const int16_t *rq, int32_t *status)
{
    mul_or_div(iv, ilen, iq, number, field, flen, rq, status, false);
}

void hostref_intv_div(const char *iv, const int32_t *ilen, const int16_t *iq, const char *number, char *field,
                      const int32_t *flen, const int16_t *rq, int32_t *status)
{
    mul_or_div(iv, ilen, iq, number, field, flen, rq, status, true);
}

void hostref_intv_ratio(const char *a, const int32_t *alen, const int16_t *aq, const char *b, const int32_t *blen,
                        const int16_t *bq, char *number, int32_t *status)
{
    intrvl_t x, y;
    int32_t rc = read_intv(a, alen, aq, &x);
    if (rc == 0) rc = read_intv(b, blen, bq, &y);
    double q = 0;
    if (rc == 0) rc = intv_div_intv(&x, &y, &q);
    // The quotient is a double and reaches the program in two steps, first as a typed value, then
    // as the packed field with 8 decimals. If an interval could not be read or divided, number is
    // left unwritten.
    if (rc == 0) {
        rt_value_t v;
        host_to_value(&q, HOST_DOUBLE, &v, 8, nullptr);
        int16_t ind = 0;
        rc = value_to_hostref(&v, number, 207, 0x0A08, &ind);
    }
    set_status(status, rc);
}

void hostref_dtime_current(char *field, const int32_t *flen, int32_t *status)
{
    dtime_t now;
    memset(&now, 0, sizeof now);
    // 0x110D is year to fraction(3) in the layout of qualifier_parse: 0x11 is 17 digits, from 13 -
    // 0 + 4, the start is 0 for year, and the end is 13.
    now.dt_qualifier = 0x110D;
    rt_dtime_now(&now.dt_value);
    set_status(status, write_dtime(&now, field, flen));
}

void hostref_dtime_extend(const char *dt, const int32_t *dlen, const int16_t *dq, char *field, const int32_t *flen,
                          const int16_t *rq, int32_t *status)
{
    dtime_t x, r;
    int32_t rc = read_dtime(dt, dlen, dq, &x);
    memset(&r, 0, sizeof r);
    // The target qualifier goes into the empty result first; dtime_extend reads the fields wanted
    // from there, as it has no other argument for them.
    r.dt_qualifier = *rq;
    if (rc == 0) rc = dtime_extend(&x, &r);
    if (rc == 0) rc = write_dtime(&r, field, flen);
    set_status(status, rc);
}

void hostref_intv_extend(const char *iv, const int32_t *ilen, const int16_t *iq, char *field, const int32_t *flen,
                         const int16_t *rq, int32_t *status)
{
    intrvl_t x, r;
    int32_t rc = read_intv(iv, ilen, iq, &x);
    memset(&r, 0, sizeof r);
    r.dt_qualifier = *rq;
    // As with dtime_extend, the target fields come from the qualifier already placed in r.
    if (rc == 0) rc = intv_extend(&x, &r);
    if (rc == 0) rc = write_intv(&r, field, flen);
    set_status(status, rc);
}

namespace {

constexpr int32_t k_e_no_text = -1272;
constexpr int32_t k_e_no_field = -1273;
constexpr int32_t k_e_fmt_nomem = -1211;

/* The common frame of the four format conversions: the text and format
** copied into new allocations (NUL-terminated), the conversion run, its
** text padded or cut into the field. */
void fmt_convert(const char *text, const int32_t *tlen, const char *fmt, const int32_t *fmtlen, char *field,
                 const int32_t *flen, int16_t qual, int32_t *status,
                 int32_t (*convert)(const char *text, const char *format, int16_t qual, char *out, int32_t cap))
{
    // Set at the start because the path without errors does not touch the status again.
    set_status(status, 0);
    int32_t n = field_text_length(text, tlen);
    // An all-blank text counts as no text, so these conversions report -1272 for it instead of
    // trying to read it.
    if (text == nullptr || n == 0) return set_status(status, k_e_no_text);
    if (field == nullptr || flen == nullptr || *flen <= 0) return set_status(status, k_e_no_field);
    // A null or blank format becomes a null f, which is passed on to the conversion in place of an
    // empty format.
    int32_t m = fmt != nullptr ? field_text_length(fmt, fmtlen) : 0;
    // The copies are sized from the inputs, so text and format may be longer than the 256
    // characters take would allow; only the result is bounded by out.
    char *t = static_cast<char *>(malloc((size_t)n + 1));
    char *f = m > 0 ? static_cast<char *>(malloc((size_t)m + 1)) : nullptr;
    // One allocation may have succeeded when the other failed. Both are freed, since free ignores
    // a null pointer.
    if (t == nullptr || (m > 0 && f == nullptr)) {
        free(t);
        free(f);
        return set_status(status, k_e_fmt_nomem);
    }
    memcpy(t, text, (size_t)n);
    t[n] = '\0';
    if (f != nullptr) {
        memcpy(f, fmt, (size_t)m);
        f[m] = '\0';
    }
    char out[k_text_max + 1] = "";
    int32_t rc = convert(t, f, qual, out, (int32_t)sizeof out);
    free(t);
    free(f);
    if (rc != 0) return set_status(status, rc);
    out[k_text_max] = '\0';
    // Unlike pad_out, a result longer than the field is reported here as -1273; the cut text is
    // still written below.
    if ((int32_t)strlen(out) > *flen) set_status(status, k_e_no_field);
    st_fixchar(out, field, *flen);
}


} // namespace

/* The standard text of a record read with a caller's format. */
template <typename R, int32_t (*from_fmt)(const char *, const char *, R *), int32_t (*to_text)(const R *, char *)>
int32_t fmt_in_conv(const char *text, const char *format, int16_t qual, char *out, int32_t cap)
{
    // The record type and both library calls are template arguments, so DATETIME and INTERVAL
    // share this body and each instance has the plain signature fmt_convert expects.
    R v;
    memset(&v, 0, sizeof v);
    v.dt_qualifier = qual;
    int32_t rc = from_fmt(text, format, &v);
    if (rc != 0) return rc;
    char buf[DTIME_TEXT_SIZE + 1] = "";
    rc = to_text(&v, buf);
    // The text goes in as an argument to "%s", so a percent sign in it is not interpreted, and cap
    // bounds the copy.
    if (rc == 0) snprintf(out, (size_t)cap, "%s", buf);
    return rc;
}

/* A record's standard text printed with a caller's format. */
template <typename R, int32_t (*from_text)(const char *, R *),
          int32_t (*to_fmt)(const R *, char *, int32_t, const char *)>
int32_t fmt_out_conv(const char *text, const char *format, int16_t qual, char *out, int32_t cap)
{
    R v;
    memset(&v, 0, sizeof v);
    v.dt_qualifier = qual;
    int32_t rc = from_text(text, &v);
    if (rc != 0) return rc;
    // The formatted text is written straight into fmt_convert's buffer, so cap must be passed on
    // as its limit.
    return to_fmt(&v, out, cap, format);
}

void hostref_dtime_fmt_in(const char *text, const int32_t *tlen, const char *fmt, const int32_t *fmtlen, char *field,
                          const int32_t *flen, const int16_t *qual, int32_t *status)
{
    // The format describes the input here, and the field receives the standard text. One qualifier
    // serves both sides, as the same record is read and printed.
    fmt_convert(text, tlen, fmt, fmtlen, field, flen, *qual, status,
                fmt_in_conv<dtime_t, dtime_from_formatted_text, dtime_to_text>);
}

void hostref_intv_fmt_in(const char *text, const int32_t *tlen, const char *fmt, const int32_t *fmtlen, char *field,
                         const int32_t *flen, const int16_t *qual, int32_t *status)
{
    fmt_convert(text, tlen, fmt, fmtlen, field, flen, *qual, status,
                fmt_in_conv<intrvl_t, intv_from_formatted_text, intv_to_text>);
}

void hostref_dtime_fmt_out(const char *text, const int32_t *tlen, const int16_t *qual, const char *fmt,
                           const int32_t *fmtlen, char *field, const int32_t *flen, int32_t *status)
{
    // The opposite direction to hostref_dtime_fmt_in: the input is standard text and the format
    // shapes the output.
    fmt_convert(text, tlen, fmt, fmtlen, field, flen, *qual, status,
                fmt_out_conv<dtime_t, dtime_from_text, dtime_to_formatted_text>);
}

void hostref_intv_fmt_out(const char *text, const int32_t *tlen, const int16_t *qual, const char *fmt,
                          const int32_t *fmtlen, char *field, const int32_t *flen, int32_t *status)
{
    fmt_convert(text, tlen, fmt, fmtlen, field, flen, *qual, status,
                fmt_out_conv<intrvl_t, intv_from_text, intv_to_formatted_text>);
}

// Reads into the program's own record. Unlike read_dtime it neither clears the record nor stores a
// qualifier, so the program must have set dt_qualifier before the call.
int32_t hostref_dtime_in(const char *text, const int32_t *length, dtime_t *record)
{
    char t[k_text_max + 1];
    if (take(text, length, t, k_text_max) != 0) return k_e_toolong;
    return dtime_from_text(t, record);
}

// The same rule as for hostref_dtime_in: the qualifier in the record is the caller's to set
// beforehand.
int32_t hostref_intv_in(const char *text, const int32_t *length, intrvl_t *record)
{
    char t[k_text_max + 1];
    if (take(text, length, t, k_text_max) != 0) return k_e_toolong;
    return intv_from_text(t, record);
}

// The result is returned, not stored through a status address: 0, the conversion's error with the
// field untouched, or -22234 when the text was cut.
int32_t hostref_dtime_out(const dtime_t *record, char *field, const int32_t *length)
{
    return write_dtime(record, field, length);
}

int32_t hostref_intv_out(const intrvl_t *record, char *field, const int32_t *length)
{
    return write_intv(record, field, length);
}
