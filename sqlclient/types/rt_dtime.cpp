/*
** DATETIME and INTERVAL values: the qualifier's layout of base-100 pairs
** inside a dec_t, the unformatted text form in and out, the field range
** check, the qualifier's names, EXTEND and the conversions to and from
** DATE.
**
** Everything works on a 16-pair area laid out from the qualifier: the
** first field in (w + 1) / 2 pairs for its width w, one pair per further
** field up to SECOND, then (n + 1) / 2 fraction pairs; the decimal point
** lies after the SECOND pair. The qualifier comes from column descriptions
** and program records, so qual_layout checks it before any pair index is
** formed from it.
*/
#include "sqlclient/types/rt_dtime.h"

#include <cstdio>
#include <cstring>

#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_dtime_deps.h"
#include "sqlclient/types/rt_types.h"

namespace {

/* A checked qualifier: digits d, start s, end e, first-field width w,
** first-field pairs fp, packed pairs np, pairs before the point E. */
struct qual_layout_t {
    int32_t d, s, e, w, fp, np, E;
};

/* How qual_layout checks: for either type (the pair layout only), as an
** INTERVAL, or as a DATETIME, whose first field has its fixed width. */
enum { Q_ANY = 0, Q_INTERVAL = 1, Q_DATETIME = 2 };

/* Checks q and works out its layout. Beyond the common check, the start
** must be a field code (FRACTION as 12) and a FRACTION-first qualifier
** must hold exactly its n digits, so that every layout fits the 16-pair
** area; a DATETIME's first field must have its width (YEAR 4, others 2),
** so that its text fits the 26 bytes promised. 0 or -1268, also left in
** the conversion status. */
int32_t qual_layout(int32_t q, int32_t how, qual_layout_t *L)
{
    if (rt_qualifier_check(how == Q_INTERVAL ? 1 : 0, q) != 0) return DT_E_BADQUAL;
    int32_t d = (q >> 8) & 0xff, s = (q >> 4) & 0xf, e = q & 0xf;
    bool ok = q <= 0xffff && d <= 24;
    if (s == TU_FRAC) ok = ok && e >= TU_F1 && d == e - 10;
    else ok = ok && s <= TU_SECOND && (s & 1) == 0;
    if (ok && how == Q_DATETIME && s != TU_FRAC) ok = d + s - e == (s == TU_YEAR ? 4 : 2);
    if (!ok) {
        rt_set_conv_error(DT_E_BADQUAL);
        return DT_E_BADQUAL;
    }
    L->d = d;
    L->s = s;
    L->e = e;
    L->w = s == TU_FRAC ? 0 : d + s - e;
    L->fp = (L->w + 1) / 2;
    L->np = (d + (e & 1) + 1) / 2;
    L->E = (d - e + 11) / 2;
    return 0;
}

/* Pair index of field f (s < f <= SECOND) in the layout. */
inline int32_t field_index(const qual_layout_t &L, int32_t f) { return L.fp + (f - L.s) / 2 - 1; }

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

/* The separator written after field f. */
char separator_after(int32_t f)
{
    switch (f) {
    case TU_YEAR: case TU_MONTH: return '-';
    case TU_DAY: return ' ';
    case TU_HOUR: case TU_MINUTE: return ':';
    default: return '.';
    }
}

int32_t month_length(int32_t month, int32_t year_or_leap)
{
    static const int8_t k_len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2) return year_or_leap ? 29 : 28;
    return k_len[month - 1];
}

/* The layout's pairs from the value (already checked layout). */
void unpack_checked(const dec_t *in, const qual_layout_t &L, uint8_t *pairs)
{
    memset(pairs, 0, (size_t)L.np);
    if (in->sign == DEC_NULL_SIGN) return;
    int32_t n = in->ndigits < 0 ? 0 : in->ndigits > DEC_MAX_PAIRS ? DEC_MAX_PAIRS : in->ndigits;
    int32_t pos = L.E - in->exponent;
    if (n == 0 || pos < 0 || pos >= DTIME_PAIRS) return;
    if (n > DTIME_PAIRS - pos) n = DTIME_PAIRS - pos;
    memcpy(pairs + pos, in->digits, (size_t)n);
}

/* Two ASCII digits of pair p at out. */
inline char *put_pair(char *out, uint8_t p)
{
    *out++ = (char)('0' + p / 10 % 10);
    *out++ = (char)('0' + p % 10);
    return out;
}

/* The digits and separators of a value's pairs, NUL-terminated; returns
** the NUL. */
char *digits_text(const uint8_t *pairs, const qual_layout_t &L, char *out)
{
    if (L.s != TU_FRAC) {
        for (int32_t i = 0; i < L.fp; i++) {
            if (i == 0 && (L.w & 1)) *out++ = (char)('0' + pairs[0] % 10);
            else out = put_pair(out, pairs[i]);
        }
        int32_t last = L.e < TU_SECOND ? L.e : TU_SECOND;
        for (int32_t f = L.s + 2; f <= last; f += 2) {
            *out++ = separator_after(f - 2);
            out = put_pair(out, pairs[field_index(L, f)]);
        }
    }
    if (L.e > TU_SECOND) {
        *out++ = '.';
        for (int32_t i = 0; i < L.e - 10; i++) {
            uint8_t p = pairs[L.E + i / 2];
            *out++ = (char)('0' + ((i & 1) ? p % 10 : p / 10 % 10));
        }
    }
    *out = '\0';
    return out;
}

/* The value's digits and separators under a checked layout. */
void value_digits_text(const dec_t *value, const qual_layout_t &L, char *buf)
{
    uint8_t pairs[DTIME_PAIRS];
    unpack_checked(value, L, pairs);
    digits_text(pairs, L, buf);
}

/* Canonical YEAR TO FRACTION(5) pair index of a start field. */
int32_t canonical_index(int32_t f)
{
    switch (f) {
    case TU_YEAR: return 0;
    case TU_MONTH: return 2;
    case TU_DAY: return 3;
    case TU_HOUR: return 4;
    case TU_MINUTE: return 5;
    case TU_SECOND: return 6;
    default: return 7;
    }
}

/* Pairs of the canonical layout a first field occupies. */
inline int32_t canonical_width(int32_t f) { return f == TU_YEAR ? 2 : 1; }

/* Copies the layout's pairs into the canonical 10 pairs (YEAR TO
** FRACTION(5)) from the start field's index on. A first field wider or
** narrower than its canonical pairs keeps its low pairs. */
void to_canonical(const uint8_t *pairs, const qual_layout_t &L, uint8_t *canon)
{
    int32_t at = canonical_index(L.s), src = 0;
    if (L.s != TU_FRAC) {
        int32_t cw = canonical_width(L.s);
        for (int32_t i = 0; i < cw; i++) {
            int32_t from = L.fp - cw + i;
            canon[at + i] = from >= 0 ? pairs[from] : 0;
        }
        at += cw;
        src = L.fp;
    }
    for (; src < L.np && at < 10; src++, at++) canon[at] = pairs[src];
}

/* The reverse: the layout's pairs from the canonical ones. */
void from_canonical(const uint8_t *canon, const qual_layout_t &L, uint8_t *pairs)
{
    memset(pairs, 0, DTIME_PAIRS);
    int32_t at = canonical_index(L.s), dst = 0;
    if (L.s != TU_FRAC) {
        int32_t cw = canonical_width(L.s);
        for (int32_t i = 0; i < cw; i++) {
            int32_t to = L.fp - cw + i;
            if (to >= 0) pairs[to] = canon[at + i];
        }
        at += cw;
        dst = L.fp;
    }
    for (; dst < L.np && at < 10; dst++, at++) pairs[dst] = canon[at];
}

/* The text parser; letter 0 resolves a two-digit year by the DBCENTURY
** rule, another letter by that letter for this call. */
int32_t parse_text(const char *text, dec_t *out, int32_t q, int32_t datetime, rt_thread_block_t *block,
                   int32_t letter)
{
    qual_layout_t L;
    if (qual_layout(q, datetime ? Q_DATETIME : Q_INTERVAL, &L) != 0) return DT_E_BADQUAL;
    if (datetime && rt_use_dtenv_state(block)) {
        dtime_t rec;
        rec.dt_qualifier = (int16_t)q;
        dec_set_null(&rec.dt_value);
        /* The format in force cut to q, from the locale's cache or made once
        ** and kept there. */
        const char *format = nullptr;
        rt_locale_handle_t *h = rt_locale_ready() == 0 ? rt_thread_locale() : nullptr;
        if (h != nullptr) {
            auto index = [](int32_t u) { return u <= TU_SECOND ? u / 2 : u - 5; };
            int32_t s = L.s == TU_FRAC ? L.e : L.s;
            char *&slot = h->format_cache[index(s)][index(L.e)];
            if (slot == nullptr) slot = rt_dtime_format_for_qual(q, nullptr);
            format = slot;
        }
        int32_t rc = letter ? dtime_from_formatted_text_century(text, format, &rec, letter)
                            : dtime_from_formatted_text(text, format, &rec);
        if (rc == 0) *out = rec.dt_value;
        return rc;
    }
    dec_set_null(out);
    const char *p = text;
    while (is_space(*p)) p++;
    if (*p == '\0') return 0;

    uint8_t pairs[DTIME_PAIRS] = {0};
    int32_t pos = 0, century_slot = -1, month = -1, day = -1, yy = -1;
    if (L.s == TU_FRAC) {
        while (*p == '0') p++;
        if (is_digit(*p)) return DT_E_RANGE;
        if (*p != '.') return DT_E_FRACFIRST;
        p++;
    } else {
        int32_t k = 0;
        while (is_digit(p[k])) k++;
        int32_t w = L.w;
        if (k > w) return DT_E_FIRSTWIDTH;
        if (datetime && L.s == TU_YEAR && k <= 2 && w == 4) {
            century_slot = pos++;
        } else {
            while (k + 1 < w) {
                pairs[pos++] = 0;
                w -= 2;
            }
            if (k < w && (w & 1)) pairs[pos++] = 0;
            int32_t lead = k - 2;
            if (lead > 0 && (lead & 1)) {
                pairs[pos++] = (uint8_t)(*p++ - '0');
                lead--;
            }
            for (; lead > 0; lead -= 2, p += 2) pairs[pos++] = (uint8_t)((p[0] - '0') * 10 + (p[1] - '0'));
        }
        int32_t last = L.e < TU_SECOND ? L.e : TU_SECOND;
        for (int32_t f = L.s; f <= last; f += 2) {
            while (is_space(*p)) p++;
            if (!is_digit(*p)) return DT_E_SEPARATOR;
            int32_t v = *p++ - '0';
            if (is_digit(*p)) v = v * 10 + (*p++ - '0');
            /* The first field's zero and leading pairs end just before its
            ** last pair, so every field lands on its own pair. */
            if (pos != L.fp + (f - L.s) / 2 - 1) return DT_E_FIRSTWIDTH;
            pairs[pos++] = (uint8_t)v;
            if (datetime && f == TU_MONTH) month = v;
            if (datetime && f == TU_DAY) day = v;
            if (f == TU_YEAR && century_slot >= 0) yy = v;
            if (*p != separator_after(f)) {
                if (f == L.e || (f == TU_SECOND && *p == '\0')) break;
                return is_digit(*p) ? DT_E_RANGE : DT_E_SEPARATOR;
            }
            p++;
        }
    }
    for (int32_t i = 0; is_digit(*p) && 11 + i <= L.e; i++, p++) {
        int32_t v = *p - '0';
        pairs[L.E + i / 2] = (uint8_t)(pairs[L.E + i / 2] + ((i & 1) ? v : v * 10));
    }
    if (century_slot >= 0) {
        /* The century rule wants a whole date: fields the text lacks are
        ** today's, a day beyond a shorter month its last day. */
        int32_t today = DATE_NULL;
        date_today_state(&today, block);
        date_mdy_t now = {1, 1, 2000};
        if (today != DATE_NULL) date_to_mdy(today, &now);
        if (month < 0) month = now.month;
        if (month > 12 || month < 1) return DT_E_RANGE;
        if (day < 0) {
            day = now.day;
            int32_t len = month_length(month, date_is_leap_year(now.year / 100 * 100 + yy));
            if (day > len) day = len;
        }
        int32_t c = letter ? rt_century_of_letter(month, day, yy, letter) : rt_century_of(month, day, yy);
        if (c < 0) return c;
        if (c > 99) return -1218;
        pairs[century_slot] = (uint8_t)c;
    } else if (datetime && month > 12) {
        return DT_E_RANGE;
    }
    while (is_space(*p)) p++;
    if (*p != '\0') return DT_E_EXTRA;
    int32_t rc = dtime_pack_digits(out, q, pairs, 1);
    if (rc != 0) return rc;
    return rt_dtime_validate(out, q, datetime);
}

/* DATETIME text through the calling thread, with a per-call letter. */
int32_t datetime_text_letter(const char *text, dec_t *out, int32_t q, int32_t letter)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return -406;
    if (letter) letter = rt_century_letter_override(letter, rt_dbcentury_letter());
    return parse_text(text, out, q, 1, block, letter);
}

int32_t dtime_record_from_text(const char *text, dtime_t *out, rt_thread_block_t *block, int32_t letter)
{
    if (block == nullptr) return -406;
    int32_t rc = rt_locale_ready();
    if (rc != 0) return rc;
    if (letter) letter = rt_century_letter_override(letter, rt_dbcentury_letter());
    return parse_text(text, &out->dt_value, out->dt_qualifier, 1, block, letter);
}

} // namespace

extern "C" {

int32_t dtime_pack_digits(dec_t *out, int32_t q, const uint8_t *pairs, int32_t sign)
{
    qual_layout_t L;
    if (qual_layout(q, Q_ANY, &L) != 0) return DT_E_BADQUAL;
    uint8_t work[DTIME_PAIRS];
    memcpy(work, pairs, (size_t)L.np);
    if (L.e & 1) work[L.np - 1] = (uint8_t)(work[L.np - 1] - work[L.np - 1] % 10);
    return dec_build(out, sign, L.E, work, L.np);
}

int32_t dtime_unpack_digits(const dec_t *in, int32_t q, uint8_t *pairs)
{
    qual_layout_t L;
    if (qual_layout(q, Q_ANY, &L) != 0) return DT_E_BADQUAL;
    unpack_checked(in, L, pairs);
    return 0;
}

int32_t rt_dtime_from_text(const char *text, dec_t *out, int32_t q, int32_t datetime, rt_thread_block_t *block)
{
    return parse_text(text, out, q, datetime, block, 0);
}

int32_t rt_dtime_from_text_thread(const char *text, dec_t *out, int32_t q, int32_t datetime)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return -406;
    return parse_text(text, out, q, datetime, block, 0);
}

int32_t rt_datetime_from_text(const char *text, dec_t *out, int32_t q) { return datetime_text_letter(text, out, q, 0); }

int32_t rt_datetime_from_text_state(const char *text, dec_t *out, int32_t q, rt_thread_block_t *block)
{
    return parse_text(text, out, q, 1, block, 0);
}

int32_t rt_datetime_from_text_century(const char *text, dec_t *out, int32_t q, int32_t letter)
{
    return datetime_text_letter(text, out, q, letter);
}

int32_t rt_interval_from_text(const char *text, dec_t *out, int32_t q)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return -406;
    qual_layout_t L;
    if (qual_layout(q, Q_INTERVAL, &L) != 0) return DT_E_BADQUAL;
    const char *p = text;
    while (is_space(*p)) p++;
    bool negative = *p == '-';
    if (negative) p++;
    int32_t rc = parse_text(p, out, q, 0, block, 0);
    if (rc == 0 && negative) {
        if (out->sign == DEC_NULL_SIGN) {
            out->exponent = DEC_MIN_EXP;
            out->ndigits = 0;
        }
        out->sign = 0;
    }
    return rc;
}

int32_t dtime_from_text(const char *text, dtime_t *out)
{
    return dtime_record_from_text(text, out, rt_thread_state(), 0);
}

int32_t dtime_from_text_ctx(const char *text, dtime_t *out, rt_thread_block_t *block)
{
    return dtime_record_from_text(text, out, block, 0);
}

int32_t dtime_from_text_century(const char *text, dtime_t *out, int32_t letter)
{
    return dtime_record_from_text(text, out, rt_thread_state(), letter);
}

int32_t intv_from_text(const char *text, intrvl_t *out)
{
    return rt_interval_from_text(text, &out->dt_value, out->dt_qualifier);
}

int32_t rt_dtime_to_text(const dec_t *value, int32_t q, char *buf)
{
    qual_layout_t L;
    if (qual_layout(q, Q_DATETIME, &L) != 0) return DT_E_BADQUAL;
    const char *gl = rt_getenv("GL_DATETIME", -1);
    if (gl != nullptr && gl[0] != '\0') {
        dtime_t rec;
        rec.dt_qualifier = (int16_t)q;
        rec.dt_value = *value;
        return dtime_to_formatted_text(&rec, buf, DTIME_TEXT_SIZE - 1, nullptr);
    }
    buf[0] = '\0';
    if (value->sign != DEC_NULL_SIGN) value_digits_text(value, L, buf);
    return 0;
}

int32_t rt_interval_digits_to_text(const dec_t *value, int32_t q, char *buf)
{
    qual_layout_t L;
    if (qual_layout(q, Q_INTERVAL, &L) != 0) return DT_E_BADQUAL;
    value_digits_text(value, L, buf);
    return 0;
}

int32_t rt_interval_to_text(const dec_t *value, int32_t q, char *buf)
{
    qual_layout_t L;
    if (qual_layout(q, Q_INTERVAL, &L) != 0) return DT_E_BADQUAL;
    buf[0] = '\0';
    if (value->sign == DEC_NULL_SIGN) return 0;
    buf[0] = ' ';
    rt_interval_digits_to_text(value, q, buf + 1);
    int32_t first = 1;
    if (L.s != TU_FRAC)
        while (first < L.w && buf[first] == '0') buf[first++] = ' ';
    if (value->sign == 0) buf[first - 1] = '-';
    return 0;
}

int32_t dtime_to_text(const dtime_t *value, char *buf)
{
    int32_t rc = rt_locale_ready();
    if (rc != 0) return rc;
    return rt_dtime_to_text(&value->dt_value, value->dt_qualifier, buf);
}

int32_t intv_to_text(const intrvl_t *value, char *buf)
{
    return rt_interval_to_text(&value->dt_value, value->dt_qualifier, buf);
}

const char *rt_qualifier_field_name(int32_t code)
{
    switch (code) {
    case TU_YEAR: return "year";
    case TU_MONTH: return "month";
    case TU_DAY: return "day";
    case TU_HOUR: return "hour";
    case TU_MINUTE: return "minute";
    case TU_SECOND: return "second";
    default: return "fraction";
    }
}

int32_t rt_qualifier_text(int32_t type, int32_t q, char *buf)
{
    bool interval = (type & 0xff) == SQL_INTERVAL;
    qual_layout_t L;
    if (qual_layout(q, interval ? Q_INTERVAL : Q_DATETIME, &L) != 0) return 0;
    char text[QUAL_TEXT_SIZE + 8];
    int32_t n = snprintf(text, sizeof text, "%s", rt_qualifier_field_name(L.s));
    int32_t def = L.s == TU_YEAR ? 4 : 2;
    /* A leading precision above 9 is written in decimal ("day(12)"). */
    if (interval && L.s != TU_FRAC && L.w != def) n += snprintf(text + n, sizeof text - (size_t)n, "(%d)", (int)L.w);
    n += snprintf(text + n, sizeof text - (size_t)n, " to %s", rt_qualifier_field_name(L.e));
    if (L.e > TU_SECOND) n += snprintf(text + n, sizeof text - (size_t)n, "(%d)", (int)(L.e - 10));
    memcpy(buf, text, (size_t)n);
    return n;
}

int32_t rt_dtime_validate(const dec_t *value, int32_t q, int32_t datetime)
{
    qual_layout_t L;
    if (qual_layout(q, datetime ? Q_DATETIME : Q_INTERVAL, &L) != 0) return DT_E_BADQUAL;
    uint8_t pairs[DTIME_PAIRS];
    unpack_checked(value, L, pairs);
    for (int32_t i = 0; i < L.np; i++)
        if (pairs[i] > 99) return DT_E_RANGE;
    int32_t f = L.s;
    int64_t year = -1;
    int32_t month = -1;
    if (!datetime) f = L.s == TU_FRAC ? TU_FRAC + 2 : L.s + 2;
    for (; f <= L.e + 1; f += 2) {
        int64_t v;
        if (f > TU_SECOND) {
            v = pairs[L.E + (f - TU_FRAC) / 2];
        } else if (f == L.s) {
            /* A first field may be up to 24 digits wide; once beyond every
            ** field's range the value stops growing. */
            v = 0;
            for (int32_t i = 0; i < L.fp; i++)
                if (v < 100000000) v = v * 100 + pairs[i];
        } else {
            v = pairs[field_index(L, f)];
        }
        bool ok = true;
        switch (f) {
        case TU_YEAR: ok = v >= 1 && v <= 9999; year = v; break;
        case TU_MONTH: ok = datetime ? v >= 1 && v <= 12 : v <= 11; month = (int32_t)v; break;
        case TU_DAY:
            if (v < 1) ok = false;
            else if (v > 28) {
                int32_t len = 31;
                if (month >= 1 && month <= 12)
                    len = month_length(month, year < 0 ? 1 : date_is_leap_year((int32_t)year));
                ok = v <= len;
            }
            break;
        case TU_HOUR: ok = v < 24; break;
        case TU_MINUTE: case TU_SECOND: ok = v < 60; break;
        default: ok = v < 100; break;
        }
        if (!ok) return DT_E_RANGE;
    }
    return 0;
}

int32_t rt_dtime_extend_state(const dec_t *in, int32_t q_in, dec_t *out, int32_t q_out, rt_thread_block_t *block)
{
    rt_set_conv_error_state(0, block);
    qual_layout_t A, B;
    if (qual_layout(q_in, Q_DATETIME, &A) != 0 || qual_layout(q_out, Q_DATETIME, &B) != 0) return DT_E_BADQUAL;
    if (in->sign == DEC_NULL_SIGN) {
        dec_set_null(out);
        return 0;
    }
    uint8_t canon[DTIME_PAIRS] = {0}, pairs[DTIME_PAIRS];
    int32_t from = canonical_index(A.s);
    if (canonical_index(B.s) < from) {
        dec_t now;
        dec_set_null(&now);
        rt_dtime_now_state(&now, block);
        qual_layout_t N;
        qual_layout(TU_YEAR_TO_F5, Q_DATETIME, &N);
        unpack_checked(&now, N, canon);
        memset(canon + from, 0, (size_t)(DTIME_PAIRS - from));
    }
    unpack_checked(in, A, pairs);
    to_canonical(pairs, A, canon);
    if (B.s <= TU_DAY && B.e >= TU_DAY && A.e < TU_DAY) canon[3] = 1;
    if (B.s <= TU_MONTH && B.e >= TU_MONTH && A.e < TU_MONTH) canon[2] = 1;
    from_canonical(canon, B, pairs);
    return dtime_pack_digits(out, q_out, pairs, in->sign);
}

int32_t rt_dtime_extend(const dec_t *in, int32_t q_in, dec_t *out, int32_t q_out)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return -406;
    return rt_dtime_extend_state(in, q_in, out, q_out, block);
}

int32_t dtime_extend(const dtime_t *in, dtime_t *out)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return -406;
    int32_t rc = rt_locale_ready();
    if (rc != 0) return rc;
    return rt_dtime_extend_state(&in->dt_value, in->dt_qualifier, &out->dt_value, out->dt_qualifier, block);
}

int32_t dtime_to_date(const dec_t *value, int32_t q, int32_t *day)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return -406;
    dec_t ymd;
    int32_t rc = rt_dtime_extend_state(value, q, &ymd, TU_YEAR_TO_DAY, block);
    if (rc != 0) return rc;
    uint8_t p[DTIME_PAIRS];
    dtime_unpack_digits(&ymd, TU_YEAR_TO_DAY, p);
    date_mdy_t mdy = {(int16_t)p[2], (int16_t)p[3], (int16_t)(p[0] * 100 + p[1])};
    return date_from_mdy_state(&mdy, day, block);
}

int32_t dtime_from_date(int32_t day, dec_t *out, int32_t q)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return 0;
    date_mdy_t mdy;
    int32_t rc = date_to_mdy(day, &mdy);
    if (rc != 0) return rc;
    uint8_t p[DTIME_PAIRS] = {(uint8_t)(mdy.year / 100), (uint8_t)(mdy.year % 100), (uint8_t)mdy.month,
                              (uint8_t)mdy.day};
    dec_t ymd;
    rc = dtime_pack_digits(&ymd, TU_YEAR_TO_DAY, p, 1);
    if (rc != 0) return rc;
    return rt_dtime_extend_state(&ymd, TU_YEAR_TO_DAY, out, q, block);
}
}
