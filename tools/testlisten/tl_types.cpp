/*
** The test server's types (tl_types.h): storage forms in SQLite, row
** images, input values and the conversions between them. DECIMAL texts
** and DATE day numbers are worked here on plain digits, so that no
** conversion depends on a client locale or a thread's settings.
*/
#include "tools/testlisten/tl_types.h"

#include <sqlite3.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/stored_form.h"
#include "tools/testlisten/tl_coll.h"
#include "tools/testlisten/tl_stream.h"

namespace testlisten
{

namespace
{

// Tells tl_read_wire_value whether an owner and a name follow the type word: for these types they
// follow only when the word has bit 0x800, for other types whenever the client sends value names.
bool builtin(int32_t t)
{
    return (t >= 0 && t <= 18) || t == 42 || t == 51 || t == 52 || t == 53;
}

// Appends the high byte first and keeps the low 16 bits, so the SMALLINT NULL mark -32768 goes out
// as 80 00.
void put16(std::vector<uint8_t> &o, int32_t v)
{
    o.push_back((uint8_t)(v >> 8));
    o.push_back((uint8_t)v);
}

// Appends four bytes, highest first.
void put32(std::vector<uint8_t> &o, int32_t v)
{
    // The shifts work on an unsigned copy, so a negative value moves no sign bits down; INT32_MIN,
    // the NULL mark of INTEGER and DATE, becomes 80 00 00 00.
    uint32_t u = (uint32_t)v;
    o.push_back((uint8_t)(u >> 24));
    o.push_back((uint8_t)(u >> 16));
    o.push_back((uint8_t)(u >> 8));
    o.push_back((uint8_t)u);
}

// DECIMAL and MONEY pack both numbers in the length word, precision in the high byte and scale in
// the low one: 0x0A02 is precision 10, scale 2. A scale of 255 stands for no fixed scale, and
// callers test for it before they round or count digits.
int32_t precision(const TlType &t) { return (t.length >> 8) & 0xFF; }
int32_t scale(const TlType &t) { return t.length & 0xFF; }

// These types have their value in TlWireValue's s, so the conversions read it as text.
bool is_char(int32_t t)
{
    return t == TL_CHAR || t == TL_NCHAR || t == TL_VARCHAR || t == TL_NVARCHAR || t == TL_LVARCHAR;
}

/* Integer text, with optional sign and blanks around: 0 or -1213. */
int32_t int_from_text(const std::string &text, int64_t *out, bool *overflow)
{
    *overflow = false;
    // Overflow is not an error here: the result is 0 with *overflow set, and tl_to_storage picks
    // -1214, -1215 or -1284 by the column's type.
    const char *p = text.c_str();
    while (*p == ' ') p++;
    {
        /* the usual text, digits with an optional sign and blanks after,
        ** read by hand; what strtoll would read alike (at most 18 digits,
        ** so no overflow) */
        const char *q = p;
        bool neg = *q == '-';
        if (*q == '-' || *q == '+') q++;
        const char *digits = q;
        // Eighteen digits stay below 10^18, well under 2^63, so neither the sum nor the negation
        // below can overflow.
        uint64_t v = 0;
        while (*q >= '0' && *q <= '9' && q - digits < 18) v = v * 10 + (uint64_t)(*q++ - '0');
        const char *e = q;
        while (*e == ' ') e++;
        // Taken only when there was a digit, the loop did not stop at its 18-digit limit, and
        // nothing but blanks follows. "42  " ends here with 42; "12.5" and a 19-digit number go on
        // to strtoll.
        if (q != digits && !(*q >= '0' && *q <= '9') && *e == '\0') {
            *out = neg ? -(int64_t)v : (int64_t)v;
            return 0;
        }
    }
    char *end = nullptr;
    // strtoll sets errno only on failure, so an old ERANGE has to be cleared for the test below to
    // mean anything.
    errno = 0;
    long long v = strtoll(p, &end, 10);
    if (end == p) return -1213;
    while (*end == ' ') end++;
    if (*end != '\0') {
        /* A number with decimals converts by its integer part. */
        dec_t d;
        // The whole text is read again as a decimal, not just the rest: "12.5" becomes 12.5 and
        // the cast cuts it to 12, "-7.9" gives -7, and "1e3" gives 1000.
        if (tl_dec_from_text(text, &d) != 0) return -1213;
        double x = 0;
        dec_to_double(&d, &x);
        /* past the 64-bit range (from 2^63 up, below -2^63): the cast
        ** would be undefined */
        if (!(x < 9223372036854775808.0 && x >= -9223372036854775808.0)) {
            *overflow = true;
            return 0;
        }
        *out = (int64_t)x;
        return 0;
    }
    // On ERANGE strtoll returns the nearest limit, so v is no real value then and the caller must
    // look at *overflow first.
    if (errno == ERANGE) *overflow = true;
    *out = v;
    return 0;
}

/* Any input value as a double: 0 or -1213. */
int32_t as_double(const TlWireValue &v, double *out)
{
    // The integer types, DATE (its day number) and BOOLEAN share the field i, the float types use
    // d and the decimal ones dec; types not listed are read as number text from s.
    switch (v.type) {
    case TL_SMALLINT: case TL_INTEGER: case TL_SERIAL: case TL_DATE: case TL_INT8: case 18: case TL_BIGINT: case 53:
    case TL_BOOLEAN:
        *out = (double)v.i;
        return 0;
    case TL_FLOAT: case TL_SMALLFLOAT:
        *out = v.d;
        return 0;
    case TL_DECIMAL: case TL_MONEY:
        return dec_to_double(&v.dec, out) == 0 ? 0 : -1213;
    default: {
        dec_t d;
        if (tl_dec_from_text(v.s, &d) != 0) return -1213;
        return dec_to_double(&d, out) == 0 ? 0 : -1213;
    }
    }
}

/* Any input value as a DECIMAL: 0 or -1213. */
int32_t as_dec(const TlWireValue &v, dec_t *out)
{
    // The same choice of fields as in as_double.
    switch (v.type) {
    case TL_SMALLINT: case TL_INTEGER: case TL_SERIAL: case TL_DATE: case TL_INT8: case 18: case TL_BIGINT: case 53:
    case TL_BOOLEAN:
        // Integers go through their digits and not through a double, which would lose the low
        // digits of values beyond 2^53.
        return tl_dec_from_text(std::to_string(v.i), out);
    case TL_FLOAT: case TL_SMALLFLOAT:
        return dec_from_double(v.d, out) == 0 ? 0 : -1213;
    case TL_DECIMAL: case TL_MONEY:
        *out = v.dec;
        return 0;
    default:
        return tl_dec_from_text(v.s, out);
    }
}

/* Any input value as text (for character columns). */
std::string as_text(const TlWireValue &v)
{
    // Used by tl_to_storage when a value that is not character goes into a character column; no
    // column width is applied here, the caller cuts the result.
    switch (v.type) {
    case TL_SMALLINT: case TL_INTEGER: case TL_SERIAL: case TL_INT8: case 18: case TL_BIGINT: case 53:
        return std::to_string(v.i);
    case TL_BOOLEAN:
        return v.i != 0 ? "t" : "f";
    case TL_DATE:
        return tl_day_text((int32_t)v.i);
    case TL_FLOAT: case TL_SMALLFLOAT: {
        char b[64];
        // Seventeen significant digits are enough to read the same double back, at the price of
        // texts such as 0.10000000000000001 for 0.1.
        snprintf(b, sizeof b, "%.17g", v.d);
        return b;
    }
    case TL_DECIMAL: case TL_MONEY:
        // -1 asks for the value's own decimal places without trailing zeros.
        return tl_dec_to_text(v.dec, -1);
    default:
        return v.s;
    }
}

/* Days from 1 March of year 0 (proleptic Gregorian). */
int64_t days_from_civil(int64_t y, int64_t m, int64_t d)
{
    // The year is counted from March so that a leap day is its last day; January and February
    // therefore belong to the year before.
    y -= m <= 2;
    // Division in C++ truncates toward zero, so negative years are shifted by 399 first to get the
    // floor and keep yoe in 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // (153 * month + 2) / 5 gives the days before a month counted from March as 0: 0, 31, 61, 92
    // and so on. 31 December is month 9, 275 days, plus 30, so day 305.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days; taking off 719468 moves the zero from 1 March of year 0
    // to 1 January 1970. 31 December 1899 gives 4 * 146097 + 109512 - 719468 = -25568, which is
    // kDayZero.
    return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil: takes a day counted from 1 January 1970 and gives back the
// calendar date.
void civil_from_days(int64_t z, int32_t *y, int32_t *m, int32_t *d)
{
    z += 719468;
    // Floor division again, so that doe stays in 0 to 146096 for days before the era's zero too.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The leap days that passed are taken off before the division by 365; without that the last
    // days of long runs of years would land in the next year.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // The month counted from March: 0 to 9 are March to December, 10 and 11 are January and
    // February, for which the year is raised by one again below.
    const int64_t mp = (5 * doy + 2) / 153;
    *d = (int32_t)(doy - (153 * mp + 2) / 5 + 1);
    *m = (int32_t)(mp < 10 ? mp + 3 : mp - 9);
    *y = (int32_t)(yoe + era * 400 + (*m <= 2));
}

/* Day 1 is 1 January 1900 in the system's numbering. */
const int64_t kDayZero = days_from_civil(1899, 12, 31);

} // namespace

// Types whose value in a row carries its own length, as tl_put_image and tl_read_image show for
// the first four: a flag byte, four length bytes, then the data.
bool tl_type_extended(int32_t type)
{
    return type == TL_LVARCHAR || type == TL_BOOLEAN || type == TL_SBLOB || type == TL_SCLOB || tl_coll_type(type);
}

// One such column is enough for true. LVARCHAR counts only when new_records is set; the other
// extended types count either way.
bool tl_rows_own_lengths(const std::vector<TlColumn> &cols, bool new_records)
{
    for (const TlColumn &c : cols)
        if (tl_type_extended(c.t.type) && (new_records || c.t.type != TL_LVARCHAR)) return true;
    return false;
}

// Bytes a column takes in a row image at its full width. It is the real size for fixed types, but
// only the largest for LVARCHAR and for an unpadded VARCHAR, whose images tl_put_image makes as
// long as the value.
int32_t tl_image_length(const TlType &t)
{
    switch (t.type) {
    case TL_CHAR: case TL_NCHAR: return t.length;
    // The low byte of the length is the largest size; one more byte holds the value's length.
    case TL_VARCHAR: case TL_NVARCHAR: return (t.length & 0xFF) + 1;
    case TL_SMALLINT: return 2;
    case TL_INTEGER: case TL_SERIAL: case TL_DATE: case TL_SMALLFLOAT: return 4;
    case TL_FLOAT: case TL_BIGINT: case TL_BIGSERIAL: return 8;
    case TL_INT8: case TL_SERIAL8: return INT8_STORED_LEN;
    case TL_DECIMAL: case TL_MONEY: return dec_stored_len(t.length);
    // One flag byte and four length bytes come before the text.
    case TL_LVARCHAR: return 5 + t.length;
    case TL_BOOLEAN: return 6;
    case TL_BYTE: case TL_TEXT: return 56;
    case TL_SBLOB: case TL_SCLOB: return 5 + 72;
    case TL_DATETIME: case TL_INTERVAL: return dec_stored_len(t.length);
    case TL_SET: case TL_MULTISET: case TL_LIST: case TL_ROW: return t.length;
    // Zero means no known image: tl_read_image refuses such a column and tl_quick_column leaves it
    // out of the quick way.
    default: return 0;
    }
}

// The column declaration SQLite gets. It has to agree with the kind tl_to_storage gives a value of
// the same type, since both sides of a comparison rely on the same form.
std::string tl_storage_decl(const TlType &t)
{
    switch (t.type) {
    // RTRIM ignores trailing blanks when comparing, which matches tl_to_storage cutting them off:
    // 'ab' equals 'ab  '.
    case TL_CHAR: case TL_NCHAR: return "TEXT COLLATE RTRIM";
    case TL_VARCHAR: case TL_NVARCHAR: case TL_LVARCHAR: case TL_DATE: case TL_DATETIME: case TL_INTERVAL:
        return "TEXT";
    // Compared byte by byte, the text "10.00" would sort before "9.00". TL_DECIMAL is not one of
    // SQLite's built-in collations, so the connection must have it registered before it uses such
    // a column.
    case TL_DECIMAL: case TL_MONEY: return "TEXT COLLATE TL_DECIMAL";
    case TL_FLOAT: case TL_SMALLFLOAT: return "REAL";
    case TL_BYTE: case TL_TEXT: case TL_SBLOB: case TL_SCLOB: case TL_SET: case TL_MULTISET: case TL_LIST: case TL_ROW: return "BLOB";
    default: return "INTEGER";
    }
}

std::string tl_type_text(const TlType &t)
{
    std::string n;
    switch (t.type) {
    case TL_CHAR: n = "char(" + std::to_string(t.length) + ")"; break;
    case TL_NCHAR: n = "nchar(" + std::to_string(t.length) + ")"; break;
    case TL_VARCHAR: case TL_NVARCHAR:
        // VARCHAR packs its largest size in the low byte and a second number in the high one: a
        // length of 1300 is 0x0514 and reads varchar(20,5).
        n = std::string(t.type == TL_VARCHAR ? "varchar(" : "nvarchar(") + std::to_string(t.length & 0xFF) + "," +
            std::to_string((t.length >> 8) & 0xFF) + ")";
        break;
    case TL_LVARCHAR: n = "lvarchar(" + std::to_string(t.length) + ")"; break;
    case TL_SMALLINT: n = "smallint"; break;
    case TL_INTEGER: n = "integer"; break;
    case TL_INT8: n = "int8"; break;
    case TL_BIGINT: n = "bigint"; break;
    case TL_SERIAL: n = "serial"; break;
    case TL_SERIAL8: n = "serial8"; break;
    case TL_BIGSERIAL: n = "bigserial"; break;
    case TL_DATE: n = "date"; break;
    case TL_FLOAT: n = "float"; break;
    case TL_SMALLFLOAT: n = "smallfloat"; break;
    case TL_DECIMAL: case TL_MONEY:
        n = std::string(t.type == TL_DECIMAL ? "decimal(" : "money(") + std::to_string(precision(t));
        // Without a fixed scale only the precision is shown, as in decimal(16).
        if (scale(t) != 255) n += "," + std::to_string(scale(t));
        n += ")";
        break;
    case TL_BOOLEAN: n = "boolean"; break;
    case TL_BYTE: n = "byte"; break;
    case TL_SBLOB: n = "blob"; break;
    case TL_SCLOB: n = "clob"; break;
    case TL_TEXT: n = "text"; break;
    case TL_DATETIME: n = "datetime"; break;
    case TL_INTERVAL: n = "interval"; break;
    case TL_SET: case TL_MULTISET: case TL_LIST: case TL_ROW: n = t.xname; break;
    default: n = "type " + std::to_string(t.type); break;
    }
    return n;
}

/* ---- input values ---- */

int32_t tl_read_wire_value(Stream &s, const TlForms &f, TlWireValue *out)
{
    // Reads one value in the order type word, optional owner and name, indicator, precision, data.
    // -1 means the stream failed or its position is lost, so nothing after it can be read. The
    // other codes returned below come after the value's bytes were consumed, so the next value can
    // still be read.
    out->reset();
    int32_t wire = s.get_short();
    if (s.failed()) return -1;
    // Only the low byte is the type; the higher bits are flags, of which 0x800 is looked at below.
    int32_t low = wire & 0xFF;
    std::string owner, name;
    if (f.value_names && (!builtin(low) || (wire & 0x800) != 0)) {
        if (!s.get_counted(&owner, 0xFFFF, nullptr) || !s.get_counted(&name, 0xFFFF, nullptr)) return -1;
        if (low == TL_UDTFIXED && name == "boolean") low = TL_BOOLEAN;
        /* A handle bound from a host variable travels as a send-receive
        ** value (44) named "blob" or "clob". */
        if ((low == TL_UDTFIXED || low == TL_UDTVAR || low == 44) && (name == "blob" || name == "clob"))
            low = name == "blob" ? TL_SBLOB : TL_SCLOB;
        if (low == TL_UDTVAR && name == "lvarchar") low = TL_LVARCHAR;
    }
    /* -201 with what was wrong in out->s */
    auto refused = [&](std::string why) {
        out->s = std::move(why);
        return -201;
    };
    // The indicator and the precision are read even for a NULL, because they are on the wire in
    // both cases.
    int32_t ind = s.get_short();
    out->prec = s.get_short();
    if (s.failed()) return -1;
    out->type = low;
    // A NULL value has no data after its precision, so this must return before any of the type's
    // bytes are asked for.
    if (ind < 0) {
        out->null = true;
        if (tl_coll_wire_value(low, name)) out->type = low == 44 ? TL_COLLECTION : low;
        return 0;
    }
    if (tl_coll_wire_value(low, name)) return tl_coll_read_value(s, low, name, f.long_names, out);
    uint8_t b[INT8_STORED_LEN];
    switch (low) {
    case TL_CHAR: case TL_NCHAR: case TL_VARCHAR: case TL_NVARCHAR: {
        int32_t n = s.get_ushort();
        // The text is read with its padding, so that the stream stands at the next item also after
        // an odd length.
        if (n < 0 || !s.append_padded(n, &out->s)) return -1;
        return 0;
    }
    case TL_SMALLINT:
        out->i = s.get_short();
        return s.failed() ? -1 : 0;
    case TL_INTEGER: case TL_SERIAL: case TL_DATE:
        out->i = s.get_int();
        return s.failed() ? -1 : 0;
    case TL_FLOAT:
        if (!s.get(b, 8)) return -1;
        // Floats come in the client's byte order, which f tells, unlike the integers.
        out->d = ld_double_ord(b, f.float_msb ? FLOAT_ORDER_MSB_FIRST : 0);
        return 0;
    case TL_SMALLFLOAT:
        if (!s.get(b, 4)) return -1;
        out->d = ld_float_ord(b, f.float_msb ? FLOAT_ORDER_MSB_FIRST : 0);
        return 0;
    case TL_DECIMAL: case TL_MONEY: case TL_DATETIME: case TL_INTERVAL: {
        /* the type's word, for a refusal */
        auto kind = [&] {
            // The type's text cut before its bracket: a length of 0 gives "decimal(0,0)", of which
            // "decimal" is used.
            std::string w = tl_type_text(TlType{low, 0, false});
            return w.substr(0, w.find('('));
        };
        int32_t n = s.get_ushort();
        if (n < 0) return -1;
        // A length of 0xFFFF is another way to send NULL, with no bytes after it.
        if (n == 0xFFFF) {
            out->null = true;
            return 0;
        }
        /* a head byte alone is a value without digit pairs: zero (a zero
        ** DECIMAL, an all-zero DATETIME, a zero INTERVAL go so: the digit
        ** count + 1), or NULL when it is 0 */
        if (n == 1) {
            uint8_t head[2] = {0, 0};
            if (!s.get(head, 1) || !s.get(nullptr, 1)) return -1;
            /* read as the head and a pair of zeros */
            if (dec_load(head, 2, &out->dec) != 0) return -1;
            out->null = out->dec.sign == DEC_NULL_SIGN;
            return 0;
        }
        /* no bytes, or more than the form's pairs, is no form of a value:
        ** refused, with what was wrong, after it is read past */
        if (n > DEC_STORED_MAX - 1 || n < 1) {
            if (!s.skip_padded(n)) return -1;
            return refused(kind() + " value of " + std::to_string(n) + (n == 1 ? " byte" : " bytes"));
        }
        uint8_t d[DEC_STORED_MAX];
        // An odd number of bytes is followed by one filler byte; leaving it would shift everything
        // read afterwards.
        if (!s.get(d, n) || ((n & 1) && !s.get(nullptr, 1))) return -1;
        if (dec_load(d, n, &out->dec) != 0) return refused(kind() + " value with a digit pair over 99");
        if (out->dec.sign == DEC_NULL_SIGN) out->null = true;
        return 0;
    }
    case TL_INT8: case 18: {
        if (!s.get(b, INT8_STORED_LEN)) return -1;
        qrv_int8_t v;
        int8_load(b, &v);
        int64_t x = 0;
        if (int8_is_null(&v)) {
            out->null = true;
            return 0;
        }
        // The INT8 structure can hold magnitudes an int64_t cannot; those are refused with the
        // code for a value out of INT8's range.
        if (int8_to_long8(&v, &x) != 0) return -1284;
        out->i = x;
        return 0;
    }
    case TL_BIGINT: case 53:
        out->i = s.get_long8();
        return s.failed() ? -1 : 0;
    case TL_LVARCHAR: case TL_UDTVAR: case TL_UDTFIXED: case TL_BOOLEAN: case 44: case TL_SBLOB: case TL_SCLOB: {
        int32_t n = s.get_int();
        if (s.failed() || n < 0) return -1;
        if (!s.get_text(n, &out->s, TL_TEXT_MAX, nullptr)) return -1;
        /* refused with the value's bytes kept in out->s: a routine's
        ** argument reads them (tl_routines) */
        if (low == TL_BOOLEAN) {
            // A BOOLEAN is exactly one byte, and anything but zero counts as true.
            if (out->s.size() != 1) return -201;
            out->i = out->s[0] != 0;
        } else if (low == TL_SBLOB || low == TL_SCLOB) {
            if (out->s.size() != 72) return -201;
        } else if (low != TL_LVARCHAR) {
            return -201;
        }
        return 0;
    }
    case TL_BYTE: case TL_TEXT: {
        /* the input descriptor: all zero but its flags; the data follows
        ** in message 41 (or after the PUT rows) */
        uint8_t d[56];
        if (!s.get(d, 56)) return -1;
        // The descriptor's flags are bytes 38 and 39, high byte first, and their lowest bit marks
        // NULL.
        if ((((d[38] << 8) | d[39]) & 0x01) != 0) out->null = true;
        return 0;
    }
    default:
        /* collections, rows: not this server's types; their length cannot
        ** be told, so the request is lost. */
        return -1;
    }
}

// Turns a value as sent into what is bound for a column of type t. A code other than 0 is the
// error to report; tl_quick_bind repeats these rules for the common pairs, so limits and codes
// must be changed in both.
int32_t tl_to_storage(const TlWireValue &v, const TlType &t, bool ansi, TlValue *out)
{
    out->reset();
    // NULL is settled before any conversion, because the other fields of v then hold no value. A
    // nullable column leaves out as reset() made it.
    if (v.null) {
        if (t.notnull) return -391;
        return 0;
    }
    // Collections go their own way whenever either side is one, so the switch below sees only
    // single values.
    if (tl_coll_type(t.type) || (v.type >= TL_SET && v.type <= TL_COLLECTION)) return tl_coll_to_storage(v, t, out);
    switch (t.type) {
    case TL_SMALLINT: case TL_INTEGER: case TL_SERIAL: case TL_INT8: case TL_BIGINT: case TL_SERIAL8:
    case TL_BIGSERIAL: {
        int64_t x = 0;
        bool over = false;
        // Numbers with a fraction are cut toward zero: 2.9 is stored as 2 and -2.9 as -2.
        if (v.type == TL_FLOAT || v.type == TL_SMALLFLOAT || v.type == TL_DECIMAL || v.type == TL_MONEY) {
            double d = 0;
            if (as_double(v, &d) != 0) return -1213;
            // Written as a negated range so that a NaN, for which both comparisons fail, also
            // counts as overflow and never reaches the cast.
            if (!(d < 9223372036854775808.0 && d >= -9223372036854775808.0)) over = true;
            else x = (int64_t)d;
        } else if (is_char(v.type)) {
            int32_t rc = int_from_text(v.s, &x, &over);
            if (rc != 0) return rc;
        } else {
            x = v.i;
        }
        // The smallest number of each width is left out of the range since its bytes are the NULL
        // mark in a row: -32768 in a SMALLINT is refused with -1214 and would otherwise come back
        // as NULL.
        if (t.type == TL_SMALLINT && (over || x < -32767 || x > 32767)) return -1214;
        if ((t.type == TL_INTEGER || t.type == TL_SERIAL) && (over || x < -2147483647LL || x > 2147483647LL)) return -1215;
        // INT64_MIN is the NULL mark of BIGINT in the same way.
        if (over || x == INT64_MIN) return -1284;
        out->kind = TlValue::INT;
        out->i = x;
        return 0;
    }
    case TL_FLOAT: case TL_SMALLFLOAT: {
        double d = 0;
        if (as_double(v, &d) != 0) return -1213;
        // Rounded to four-byte precision here, so that SQLite holds the value the client will get
        // back: 0.1 is kept as about 0.100000001.
        if (t.type == TL_SMALLFLOAT) d = (double)(float)d;
        out->kind = TlValue::REAL;
        out->d = d;
        return 0;
    }
    case TL_DECIMAL: case TL_MONEY: {
        dec_t d;
        if (as_dec(v, &d) != 0) return -1213;
        int32_t p = precision(t), sc = scale(t);
        // Rounding comes before the digit count, because it can add an integer digit: 999.996 in
        // decimal(5,2) becomes 1000.00, which has 4 integer digits where 5 - 2 = 3 are allowed, so
        // -1226.
        if (sc != 255) dec_round(&d, sc);
        if (d.ndigits > 0) {
            // The exponent counts pairs of digits before the point, and a first pair below 10 has
            // only one digit. 123.4 is the pairs 01 23 40 with exponent 2: 2 * 2 - 1 = 3.
            int32_t intdigits = d.exponent > 0 ? 2 * d.exponent - (d.digits[0] < 10 ? 1 : 0) : 0;
            if (intdigits > p - (sc == 255 ? 0 : sc)) return -1226;
        }
        out->kind = TlValue::TEXT;
        // With a fixed scale the places are written out, so 1.5 at scale 2 is stored as "1.50";
        // without one, trailing zeros are dropped.
        tl_dec_text_into(d, sc == 255 ? -1 : sc, &out->s);
        return 0;
    }
    case TL_DATE: {
        int32_t day = 0;
        if (v.type == TL_DATE || v.type == TL_INTEGER || v.type == TL_SMALLINT || v.type == TL_INT8 ||
            v.type == TL_BIGINT) {
            // The day numbers of 1 January of year 1 and 31 December 9999, the same years
            // tl_day_from_ymd accepts, so what is stored here can be read back.
            if (v.i < -693594 || v.i > 2958464) return -1210;
            day = (int32_t)v.i;
        } else if (is_char(v.type)) {
            int32_t rc = tl_day_from_text(v.s, &day);
            if (rc != 0) return rc;
        } else {
            return -1218;
        }
        out->kind = TlValue::TEXT;
        char b[32];
        out->s.assign(b, tl_day_text_into(day, b));
        return 0;
    }
    case TL_DATETIME: case TL_INTERVAL: {
        bool dt = t.type == TL_DATETIME;
        dec_t d;
        if (is_char(v.type)) {
            int32_t rc = tl_dtime_from_text(v.s, t.length, dt, &d);
            if (rc != 0) return rc;
        } else if (v.type == t.type && v.prec == t.length && tl_qualifier_ok(v.prec, dt)) {
            d = v.dec;
        } else if (v.type == t.type && tl_qualifier_ok(v.prec, dt)) {
            /* another qualifier: through the text of the fields both have */
            int32_t rc = tl_dtime_from_text(tl_dtime_to_text(v.dec, v.prec, dt), t.length, dt, &d);
            // Whatever kept the text from fitting the column's qualifier, the client is told the
            // qualifiers do not match.
            if (rc != 0) return -1268;
        } else {
            return -1268;
        }
        out->kind = TlValue::TEXT;
        out->s = tl_dtime_to_text(d, t.length, dt);
        return 0;
    }
    case TL_BOOLEAN: {
        int64_t b = 0;
        if (is_char(v.type)) {
            // Exactly one character is accepted, with no blanks around it; "true" gives -1213.
            if (v.s == "t" || v.s == "T" || v.s == "1") b = 1;
            else if (v.s == "f" || v.s == "F" || v.s == "0") b = 0;
            else return -1213;
        } else {
            b = v.i != 0;
        }
        out->kind = TlValue::INT;
        out->i = b;
        return 0;
    }
    case TL_SBLOB: case TL_SCLOB:
        /* a large object's handle, kept as it came (checked when it is
        ** opened) */
        if (v.type != TL_SBLOB && v.type != TL_SCLOB) return -1260;
        out->kind = TlValue::BLOB;
        out->s = v.s;
        return 0;
    case TL_BYTE: case TL_TEXT:
        /* a descriptor's value comes in pieces later; a character value
        ** is stored byte for byte */
        if (v.type == TL_BYTE || v.type == TL_TEXT) {
            // Nothing is stored yet: tl_bind reserves a zero-filled blob of v.bytes bytes that the
            // pieces can be written into.
            out->kind = TlValue::STAGED;
            return 0;
        }
        if (!is_char(v.type)) return -1260;
        out->kind = TlValue::BLOB;
        out->s = v.s;
        return 0;
    case TL_CHAR: case TL_NCHAR: case TL_VARCHAR: case TL_NVARCHAR: case TL_LVARCHAR: {
        /* a character value is taken as it came, into the room out->s
        ** already has */
        std::string &text = out->s;
        if (is_char(v.type)) text.assign(v.s);
        else text = as_text(v);
        // The largest size in bytes. For VARCHAR only the low byte of the length counts, since the
        // high byte is the second number of its declaration.
        size_t max = t.type == TL_LVARCHAR ? (size_t)t.length
                     : (t.type == TL_VARCHAR || t.type == TL_NVARCHAR) ? (size_t)(t.length & 0xFF)
                                                                        : (size_t)t.length;
        int32_t rc = 0;
        if (t.type == TL_CHAR || t.type == TL_NCHAR) {
            // CHAR loses its trailing blanks before the width is checked, so 'ab   ' fits a
            // char(2). A VARCHAR keeps its blanks and they count.
            size_t n = text.size();
            while (n > 0 && text[n - 1] == ' ') n--;
            text.resize(n);
        }
        if (text.size() > max) {
            // Too long a value is cut in both modes. In an ANSI database -1279 is returned as
            // well, with the cut text still set in out.
            text.resize(max);
            if (ansi) rc = -1279;
        }
        out->kind = TlValue::TEXT;
        return rc;
    }
    default:
        return -554;
    }
}

// Binds what tl_to_storage made and returns SQLite's own result code.
int tl_bind(sqlite3_stmt *st, int index, const TlValue &v, bool kept)
{
    // With kept set SQLite only points into v.s, so v must stay unchanged until the statement has
    // run or the parameter is bound again; otherwise SQLite makes its own copy.
    sqlite3_destructor_type how = kept ? SQLITE_STATIC : SQLITE_TRANSIENT;
    switch (v.kind) {
    case TlValue::INT: return sqlite3_bind_int64(st, index, v.i);
    case TlValue::REAL: return sqlite3_bind_double(st, index, v.d);
    case TlValue::TEXT: return sqlite3_bind_text(st, index, v.s.data(), (int)v.s.size(), how);
    // data() of a std::string is not a null pointer even when it is empty, so an empty value is
    // bound as an empty blob and not as NULL.
    case TlValue::BLOB: return sqlite3_bind_blob64(st, index, v.s.data(), v.s.size(), how);
    case TlValue::STAGED: return sqlite3_bind_zeroblob64(st, index, (sqlite3_uint64)v.bytes);
    default: return sqlite3_bind_null(st, index);
    }
}

/* ---- row images ---- */

/* The DECIMAL or MONEY of result column col of st, of type t, rounded to
** its scale, in its stored form b of *n bytes: 0, or dec_store's -1200 for
** a value whose form would read as NULL. A NULL, or a text that is no
** number, stores as NULL. */
static int32_t dec_image(const TlType &t, sqlite3_stmt *st, int col, uint8_t *b, int32_t *n)
{
    // d starts as NULL, so a NULL column needs no branch of its own.
    dec_t d;
    dec_set_null(&d);
    if (sqlite3_column_type(st, col) != SQLITE_NULL) {
        const unsigned char *p = sqlite3_column_text(st, col);
        std::string text(p != nullptr ? (const char *)p : "");
        if (tl_dec_from_text(text, &d) != 0) dec_set_null(&d);
        else if (scale(t) != 255) dec_round(&d, scale(t));
    }
    *n = dec_stored_len(t.length);
    // The callers' buffers are DEC_STORED_MAX bytes long, so the length is held to that.
    if (*n > DEC_STORED_MAX) *n = DEC_STORED_MAX;
    return dec_store(&d, b, *n);
}

// Run for a row's columns before tl_put_image, which has no way to report an error: it gives the
// code for a value whose image would be cut or would read as NULL, else 0.
int32_t tl_image_check(const TlType &t, sqlite3_stmt *st, int col)
{
    int64_t lo, hi;
    int32_t code;
    switch (t.type) {
    case TL_DECIMAL: case TL_MONEY: {
        /* a value the stored form cannot hold is refused, never sent as
        ** the NULL its bytes would read as */
        uint8_t b[DEC_STORED_MAX];
        int32_t n = 0;
        return dec_image(t, st, col, b, &n);
    }
    // The bounds exclude the lowest value of each width, as tl_to_storage does, because that is
    // the NULL mark.
    case TL_SMALLINT: lo = -32767, hi = 32767, code = -1214; break;
    case TL_INTEGER: case TL_SERIAL: lo = -2147483647LL, hi = 2147483647LL, code = -1215; break;
    case TL_INT8: case TL_SERIAL8: case TL_BIGINT: case TL_BIGSERIAL: lo = -INT64_MAX, hi = INT64_MAX, code = -1284; break;
    default: return 0;
    }
    // The test goes by the type SQLite has for this value, not the column's: an expression or a
    // sum may give a REAL for an integer item.
    switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER: {
        int64_t v = sqlite3_column_int64(st, col);
        return v < lo || v > hi ? code : 0;
    }
    case SQLITE_FLOAT: {
        /* 2^63 is the first double past INT8's range */
        double d = sqlite3_column_double(st, col);
        // -2^63 itself is refused here too, as it would turn into INT64_MIN; a NaN fails both
        // comparisons.
        if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return code;
        // The fraction is cut before the range is tested, so 32767.9 passes as 32767 for a
        // SMALLINT.
        int64_t v = (int64_t)d;
        return v < lo || v > hi ? code : 0;
    }
    default:
        return 0;
    }
}

// Appends the image of one result column to out. Images are laid one after another, so columns
// must be put in the order they are described in; tl_read_image reads the same forms back.
void tl_put_image(std::vector<uint8_t> &out, const TlType &t, sqlite3_stmt *st, int col, const TlForms &f)
{
    if (tl_coll_type(t.type)) return tl_coll_put_image(out, t, st, col, f.long_names);
    // Asked before the value is fetched as text: once SQLite has converted a column, the type it
    // reports is no longer defined.
    bool null = sqlite3_column_type(st, col) == SQLITE_NULL;
    int order = f.float_msb ? FLOAT_ORDER_MSB_FIRST : 0;
    uint8_t b[DEC_STORED_MAX];
    switch (t.type) {
    case TL_CHAR: case TL_NCHAR: {
        size_t n = (size_t)t.length, at = out.size();
        // The field is filled with blanks first, so a shorter value is padded by copying over
        // them. A NULL is a zero byte at the start with the blanks left behind it.
        out.resize(at + n, ' ');
        if (null) {
            out[at] = 0;
            return;
        }
        const unsigned char *p = sqlite3_column_text(st, col);
        // The length is asked after the text, so that it is the length of the converted text.
        size_t k = (size_t)sqlite3_column_bytes(st, col);
        if (p != nullptr) memcpy(out.data() + at, p, k < n ? k : n);
        return;
    }
    case TL_VARCHAR: case TL_NVARCHAR: {
        /* padded: m + 1 bytes whatever the value; unpadded: as long as
        ** the value (a NULL is 1, 0 either way) */
        size_t m = (size_t)(t.length & 0xFF), at = out.size();
        // "abc" in a varchar(10) is 3, a, b, c and seven zeros when padded, 11 bytes; unpadded it
        // is the first 4 bytes. An empty value has length 0 and so differs from NULL, which is
        // length 1 with a zero byte.
        const unsigned char *p = null ? nullptr : sqlite3_column_text(st, col);
        size_t k = null ? 1 : (size_t)sqlite3_column_bytes(st, col);
        if (k > m && !null) k = m;
        out.resize(at + (f.pad_varchar ? m : k) + 1, 0);
        out[at] = (uint8_t)k;
        if (p != nullptr) memcpy(out.data() + at + 1, p, k);
        return;
    }
    case TL_LVARCHAR: {
        if (null) {
            out.push_back(1);
            put32(out, 0);
            return;
        }
        // Cut to the declared length, and the length written is that of the cut text.
        const unsigned char *p = sqlite3_column_text(st, col);
        size_t k = (size_t)sqlite3_column_bytes(st, col);
        if (k > (size_t)t.length) k = (size_t)t.length;
        out.push_back(0);
        put32(out, (int32_t)k);
        if (p != nullptr) out.insert(out.end(), p, p + k);
        return;
    }
    case TL_SBLOB: case TL_SCLOB: {
        /* flag, length 72, the handle (NULL: 72 zero bytes) */
        const uint8_t *p = null ? nullptr : (const uint8_t *)sqlite3_column_blob(st, col);
        size_t k = null || p == nullptr ? 0 : std::min<size_t>(72, (size_t)sqlite3_column_bytes(st, col));
        out.push_back(null ? 1 : 0);
        put32(out, 72);
        if (k > 0) out.insert(out.end(), p, p + k);
        out.insert(out.end(), 72 - k, 0);
        return;
    }
    case TL_BOOLEAN:
        // Flag byte, a length of 1, then the value byte, which is there for NULL too: six bytes,
        // as tl_image_length says.
        out.push_back(null ? 1 : 0);
        put32(out, 1);
        out.push_back(null ? 0 : (sqlite3_column_int64(st, col) != 0 ? 1 : 0));
        return;
    case TL_SMALLINT:
        put16(out, null ? -32768 : (int32_t)sqlite3_column_int64(st, col));
        return;
    case TL_INTEGER: case TL_SERIAL:
        put32(out, null ? INT32_MIN : (int32_t)sqlite3_column_int64(st, col));
        return;
    case TL_BIGINT: case TL_BIGSERIAL: {
        int64_t v = null ? INT64_MIN : sqlite3_column_int64(st, col);
        st_long8_be2(v, b);
        out.insert(out.end(), b, b + 8);
        return;
    }
    case TL_INT8: case TL_SERIAL8: {
        qrv_int8_t v;
        if (null) int8_set_null(&v);
        else int8_from_long8(sqlite3_column_int64(st, col), &v);
        int8_store(&v, b);
        out.insert(out.end(), b, b + INT8_STORED_LEN);
        return;
    }
    case TL_DATE: {
        int32_t day = INT32_MIN;
        if (!null) {
            // A stored DATE is text, but an expression may give a bare day number, which is taken
            // as it is. A text that is no date is sent as NULL.
            if (sqlite3_column_type(st, col) == SQLITE_INTEGER) {
                day = (int32_t)sqlite3_column_int64(st, col);
            } else {
                const unsigned char *p = sqlite3_column_text(st, col);
                std::string text(p != nullptr ? (const char *)p : "");
                if (tl_day_from_text(text, &day) != 0) day = INT32_MIN;
            }
        }
        put32(out, day);
        return;
    }
    case TL_FLOAT:
        // The helper writes its own NULL form when told so; the 0 passed as value then has no
        // meaning.
        st_double_or_null_ord(null ? 0 : sqlite3_column_double(st, col), b, null ? 1 : 0, order);
        out.insert(out.end(), b, b + 8);
        return;
    case TL_SMALLFLOAT:
        st_float_or_null_ord(null ? 0 : sqlite3_column_double(st, col), b, null ? 1 : 0, order);
        out.insert(out.end(), b, b + 4);
        return;
    case TL_DECIMAL: case TL_MONEY: {
        /* tl_image_check refused a value whose form would read as NULL
        ** before the row was built */
        int32_t n = 0;
        (void)dec_image(t, st, col, b, &n);
        out.insert(out.end(), b, b + n);
        return;
    }
    case TL_DATETIME: case TL_INTERVAL: {
        int32_t n = dec_stored_len(t.length);
        dec_t d;
        dec_set_null(&d);
        if (!null) {
            const unsigned char *p = sqlite3_column_text(st, col);
            std::string text(p != nullptr ? (const char *)p : "");
            // The stored text is read under the column's qualifier, and one that does not fit it
            // is sent as NULL.
            if (tl_dtime_from_text(text, t.length, t.type == TL_DATETIME, &d) != 0) dec_set_null(&d);
        }
        if (n > DEC_STORED_MAX) n = DEC_STORED_MAX;
        dec_store(&d, b, n);
        out.insert(out.end(), b, b + n);
        return;
    }
    case TL_BYTE: case TL_TEXT: {
        /* descriptors are the caller's (tl_blob_image): a column of no
        ** known source reads as NULL */
        size_t at = out.size();
        out.resize(at + 56, 0);
        // Sets the NULL bit in the flags at bytes 38 and 39, the bit tl_read_image tests.
        out[at + 39] = 0x01;
        return;
    }
    default:
        out.resize(out.size() + (size_t)tl_image_length(t), 0);
        return;
    }
}

// Reads one column image at at, with left bytes remaining in the row, and returns how many bytes
// it took, so that the caller can step to the next column, or -1 when the row does not hold it.
int32_t tl_read_image(const uint8_t *at, int32_t left, const TlType &t, const TlForms &f, TlWireValue *out)
{
    if (tl_coll_type(t.type)) return tl_coll_read_image(at, left, t, f.long_names, out);
    out->reset();
    out->type = t.type;
    int order = f.float_msb ? FLOAT_ORDER_MSB_FIRST : 0;
    int32_t n = tl_image_length(t);
    // These take the length written in the image, not the type's; it is checked against what is
    // left before any of the data is touched.
    if (t.type == TL_LVARCHAR || t.type == TL_BOOLEAN || t.type == TL_SBLOB || t.type == TL_SCLOB) {
        if (left < 5) return -1;
        int32_t k = ld_int4_be(at + 1);
        if (k < 0 || k > left - 5) return -1;
        out->null = (at[0] & 1) != 0;
        out->s.assign((const char *)at + 5, (size_t)k);
        if (t.type == TL_BOOLEAN) out->i = k > 0 && at[5] != 0;
        return 5 + k;
    }
    // The fixed width must lie wholly inside the row; after this test the cases below can read n
    // bytes without a check of their own.
    if (n <= 0 || n > left) return -1;
    switch (t.type) {
    case TL_CHAR: case TL_NCHAR:
        out->null = at[0] == 0;
        out->s.assign((const char *)at, (size_t)n);
        break;
    case TL_VARCHAR: case TL_NVARCHAR: {
        int32_t k = at[0];
        // A length byte past the column's width is held to it. This also means k can only be 1
        // when there is a byte at at[1] to test for NULL.
        if (k > n - 1) k = n - 1;
        out->null = k == 1 && at[1] == 0;
        out->s.assign((const char *)at + 1, (size_t)k);
        break;
    }
    case TL_SMALLINT:
        // Going through int16_t restores the sign: FF FE is read as -2, not 65534.
        out->i = (int16_t)((at[0] << 8) | at[1]);
        out->null = out->i == -32768;
        break;
    case TL_INTEGER: case TL_SERIAL: case TL_DATE:
        out->i = ld_int4_be(at);
        out->null = out->i == INT32_MIN;
        break;
    case TL_BIGINT: case TL_BIGSERIAL:
        out->i = ld_long8_be2(at);
        out->null = out->i == INT64_MIN;
        break;
    case TL_INT8: case TL_SERIAL8: {
        qrv_int8_t v;
        int8_load(at, &v);
        out->null = int8_is_null(&v) != 0;
        int64_t x = 0;
        if (!out->null && int8_to_long8(&v, &x) != 0) return -1;
        out->i = x;
        break;
    }
    case TL_FLOAT: {
        int16_t isnull = 0;
        out->d = ld_double_or_null_ord(at, &isnull, order);
        out->null = isnull != 0;
        break;
    }
    case TL_SMALLFLOAT: {
        int16_t isnull = 0;
        out->d = ld_float_or_null_ord(at, &isnull, order);
        out->null = isnull != 0;
        break;
    }
    case TL_DECIMAL: case TL_MONEY: case TL_DATETIME: case TL_INTERVAL:
        if (dec_load(at, n, &out->dec) != 0) return -1;
        out->null = out->dec.sign == DEC_NULL_SIGN;
        // For DATETIME and INTERVAL this is the qualifier, which tl_to_storage compares with the
        // column's to decide whether the digits can be used directly.
        out->prec = t.length;
        break;
    case TL_BYTE: case TL_TEXT:
        /* the descriptor; a value not NULL follows the rows in pieces */
        out->null = (((at[38] << 8) | at[39]) & 0x01) != 0;
        break;
    default:
        return -1;
    }
    return n;
}

/* ---- PUT rows the quick way ---- */

namespace
{

// INT8 and SERIAL8 are left out: their images are the INT8 structure and not a plain integer, and
// tl_quick_read has no case for them.
bool quick_int(int32_t t)
{
    return t == TL_SMALLINT || t == TL_INTEGER || t == TL_SERIAL || t == TL_BIGINT || t == TL_BIGSERIAL;
}

// LVARCHAR is left out, because its image has its own length and the quick way steps by fixed
// widths.
bool quick_text(int32_t t)
{
    return t == TL_CHAR || t == TL_NCHAR || t == TL_VARCHAR || t == TL_NVARCHAR;
}

} // namespace

// Decides once for a column how its values are read and bound, so that tl_quick_read and
// tl_quick_bind need not look at both types for each row. A pair that matches no branch keeps the
// kind a new TlQuickColumn has.
TlQuickColumn tl_quick_column(const TlType &sent, const TlType &col)
{
    TlQuickColumn q;
    q.sent = sent.type;
    q.n = tl_image_length(sent);
    q.col = col.type;
    q.length = col.length;
    q.notnull = col.notnull;
    if (q.n <= 0) return q;
    int32_t s = sent.type, c = col.type;
    /* each pair is one branch of tl_to_storage that cannot take another */
    if ((quick_int(c) && (quick_int(s) || s == TL_DATE)) ||
        (c == TL_DATE && (s == TL_DATE || s == TL_INTEGER || s == TL_SMALLINT || s == TL_BIGINT))) {
        // The column decides: a DATE sent to an integer column is stored as its day number, an
        // integer sent to a DATE column as date text.
        q.kind = c == TL_DATE ? TlQuickColumn::DATE : TlQuickColumn::INT;
    } else if ((c == TL_FLOAT || c == TL_SMALLFLOAT) && (s == TL_FLOAT || s == TL_SMALLFLOAT)) {
        q.kind = TlQuickColumn::REAL;
    } else if ((c == TL_DECIMAL || c == TL_MONEY) && (s == TL_DECIMAL || s == TL_MONEY)) {
        q.kind = TlQuickColumn::DEC;
    } else if (quick_text(c) && quick_text(s)) {
        q.kind = TlQuickColumn::TEXT;
        q.max = (c == TL_VARCHAR || c == TL_NVARCHAR) ? (size_t)(col.length & 0xFF) : (size_t)col.length;
    }
    return q;
}

// Splits one row into values without copying text, and returns the bytes used or -1 when the row
// is too short or a column cannot be read. The forms are those of tl_read_image, so the two must
// agree.
int32_t tl_quick_read(const uint8_t *row, int32_t size, const TlQuickColumn *cols, size_t ncols, const TlForms &f,
                      TlQuickValue *out)
{
    int32_t at = 0;
    int order = f.float_msb ? FLOAT_ORDER_MSB_FIRST : 0;
    for (size_t c = 0; c < ncols; c++) {
        const TlQuickColumn &q = cols[c];
        TlQuickValue &v = out[c];
        int32_t n = q.n;
        // Compared with what is left, before p is read.
        if (n > size - at) return -1;
        const uint8_t *p = row + at;
        switch (q.sent) {
        case TL_CHAR: case TL_NCHAR:
            v.null = p[0] == 0;
            // Points into the row itself. tl_quick_bind hands this pointer to SQLite uncopied, so
            // the row must stay in place until the statement has run.
            v.p = (const char *)p;
            // The full width with its padding; tl_quick_bind takes the blanks off when the column
            // is a CHAR.
            v.len = (size_t)n;
            break;
        case TL_VARCHAR: case TL_NVARCHAR: {
            int32_t k = p[0];
            if (k > n - 1) k = n - 1;
            v.null = k == 1 && p[1] == 0;
            v.p = (const char *)p + 1;
            v.len = (size_t)k;
            break;
        }
        case TL_SMALLINT:
            v.i = (int16_t)((p[0] << 8) | p[1]);
            v.null = v.i == -32768;
            break;
        case TL_INTEGER: case TL_SERIAL: case TL_DATE:
            v.i = ld_int4_be(p);
            v.null = v.i == INT32_MIN;
            break;
        case TL_BIGINT: case TL_BIGSERIAL:
            v.i = ld_long8_be2(p);
            v.null = v.i == INT64_MIN;
            break;
        case TL_FLOAT: {
            int16_t isnull = 0;
            v.d = ld_double_or_null_ord(p, &isnull, order);
            v.null = isnull != 0;
            break;
        }
        case TL_SMALLFLOAT: {
            int16_t isnull = 0;
            v.d = ld_float_or_null_ord(p, &isnull, order);
            v.null = isnull != 0;
            break;
        }
        case TL_DECIMAL: case TL_MONEY:
            if (dec_load(p, n, &v.dec) != 0) return -1;
            v.null = v.dec.sign == DEC_NULL_SIGN;
            break;
        default:
            return -1;
        }
        at += n;
    }
    return at;
}

// Binds one value under the rules of tl_to_storage and returns the same codes. DATE and DECIMAL
// texts are built in room, which SQLite then points into: it must live until the statement has
// run, and parameters of one run cannot share it.
int32_t tl_quick_bind(sqlite3_stmt *ps, int index, const TlQuickColumn &q, TlQuickValue &v, bool ansi,
                      std::string *room)
{
    if (v.null) {
        if (q.notnull) return -391;
        sqlite3_bind_null(ps, index);
        return 0;
    }
    switch (q.kind) {
    case TlQuickColumn::INT: {
        int64_t x = v.i;
        if (q.col == TL_SMALLINT && (x < -32767 || x > 32767)) return -1214;
        if ((q.col == TL_INTEGER || q.col == TL_SERIAL) && (x < -2147483647LL || x > 2147483647LL)) return -1215;
        if (x == INT64_MIN) return -1284;
        sqlite3_bind_int64(ps, index, x);
        return 0;
    }
    case TlQuickColumn::DATE: {
        if (v.i < -693594 || v.i > 2958464) return -1210;
        char b[32];
        room->assign(b, tl_day_text_into((int32_t)v.i, b));
        sqlite3_bind_text(ps, index, room->data(), (int)room->size(), SQLITE_STATIC);
        return 0;
    }
    case TlQuickColumn::REAL:
        sqlite3_bind_double(ps, index, q.col == TL_SMALLFLOAT ? (double)(float)v.d : v.d);
        return 0;
    case TlQuickColumn::DEC: {
        // A reference, so rounding changes the caller's value: v holds the rounded number
        // afterwards.
        dec_t &d = v.dec;
        int32_t p = (q.length >> 8) & 0xFF, sc = q.length & 0xFF;
        if (sc != 255) dec_round(&d, sc);
        if (d.ndigits > 0) {
            // The digit count of tl_to_storage: 123.4 has 2 * 2 - 1 = 3 integer digits, so it does
            // not fit decimal(4,2), which leaves room for 2.
            int32_t intdigits = d.exponent > 0 ? 2 * d.exponent - (d.digits[0] < 10 ? 1 : 0) : 0;
            if (intdigits > p - (sc == 255 ? 0 : sc)) return -1226;
        }
        tl_dec_text_into(d, sc == 255 ? -1 : sc, room);
        sqlite3_bind_text(ps, index, room->data(), (int)room->size(), SQLITE_STATIC);
        return 0;
    }
    case TlQuickColumn::TEXT: {
        size_t n = v.len;
        if (q.col == TL_CHAR || q.col == TL_NCHAR)
            while (n > 0 && v.p[n - 1] == ' ') n--;
        int32_t rc = 0;
        if (n > q.max) {
            n = q.max;
            if (ansi) rc = -1279;
        }
        // A value cut in an ANSI database is not bound at all, only reported with -1279; in other
        // databases its first q.max bytes are bound.
        if (rc == 0) sqlite3_bind_text(ps, index, v.p, (int)n, SQLITE_STATIC);
        return rc;
    }
    default:
        return -554;
    }
}

/* ---- decimal and date helpers ---- */

int32_t tl_dec_from_text(const std::string &text, dec_t *out)
{
    const char *p = text.c_str();
    while (*p == ' ') p++;
    int sign = 1;
    if (*p == '-' || *p == '+') {
        // A dec_t's sign is 1 for positive and 0 for negative.
        if (*p == '-') sign = 0;
        p++;
    }
    std::string ip, fp;
    while (*p >= '0' && *p <= '9') ip += *p++;
    if (*p == '.') {
        p++;
        while (*p >= '0' && *p <= '9') fp += *p++;
    }
    // Digits on one side of the point are enough: "5." and ".5" are read, "." is not.
    if (ip.empty() && fp.empty()) return -1213;
    int64_t e10 = 0;
    if (*p == 'e' || *p == 'E') {
        p++;
        char *end = nullptr;
        long v = strtol(p, &end, 10);
        // The exponent is bounded early, so that the sums with it below stay small.
        if (end == p || v > 1000 || v < -1000) return -1213;
        e10 = v;
        p = end;
    }
    while (*p == ' ') p++;
    if (*p != '\0') return -1213;
    /* All digits and the place of the point among them. */
    std::string digits = ip + fp;
    // point is where the decimal point stands, counted in digits from the start. "0.0123" gives
    // the digits 00123 with point 1; without the two leading zeros they are 123 with point -1.
    int64_t point = (int64_t)ip.size() + e10;
    size_t lead = 0;
    while (lead < digits.size() && digits[lead] == '0') lead++;
    digits.erase(0, lead);
    point -= (int64_t)lead;
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    if (digits.empty()) {
        // Zero has no digit pairs and is made positive, so "-0" and "0" are the same value.
        dec_build(out, 1, 0, nullptr, 0);
        return 0;
    }
    /* Align the point on a pair boundary. */
    if (point % 2 != 0) {
        /* g++ 12 -Wrestrict, a false report: the string's own insert of a one-byte literal at its start is
        ** reported as an overlapping copy of more than 2^63 bytes (char_traits' copy, inlined). */
#if defined(__GNUC__) && !defined(__clang__) /* clang has no -Wrestrict */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        // Pairs must not straddle the point, so an odd position gets a zero in front. "123.4" has
        // digits 1234 and point 3, which become 01234 and 4; with the zero added at the end the
        // pairs are 01 23 40 and the exponent is 2.
        digits.insert(0, "0");
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        point++;
    }
    if (digits.size() % 2 != 0) digits += '0';
    if (point / 2 > 70 || point / 2 < -70) return -1213;
    uint8_t pairs[17];   /* on the stack: this runs for every DECIMAL value of a row */
    int32_t npairs = 0;
    // Digits beyond the 17th pair are dropped.
    for (size_t i = 0; i + 1 < digits.size() && npairs < 17; i += 2)
        pairs[npairs++] = (uint8_t)((digits[i] - '0') * 10 + (digits[i + 1] - '0'));
    int32_t rc = dec_build(out, sign, (int32_t)(point / 2), pairs, npairs);
    return rc == 0 ? 0 : -1213;
}

std::string tl_dec_to_text(const dec_t &d, int32_t places)
{
    std::string text;
    tl_dec_text_into(d, places, &text);
    return text;
}

// Writes d with places decimals, or with as many as it has when places is negative. Digits past
// places are cut and not rounded, so callers that want a scale round first. NULL gives an empty
// text.
void tl_dec_text_into(const dec_t &d, int32_t places, std::string *out)
{
    out->clear();
    if (d.sign == DEC_NULL_SIGN) return;
    char digits[2 * DEC_MAX_PAIRS];
    int32_t nd = 0;
    for (int i = 0; i < d.ndigits && i < DEC_MAX_PAIRS; i++) {
        digits[nd++] = (char)('0' + d.digits[i] / 10);
        digits[nd++] = (char)('0' + d.digits[i] % 10);
    }
    // The number of digits before the point, two to a pair; it can be negative or larger than nd.
    int32_t point = d.ndigits == 0 ? 0 : 2 * d.exponent;
    if (d.sign == 0 && d.ndigits > 0) out->push_back('-');
    /* The integer part, then its leading zeros taken off (one kept); the
    ** fraction is zeros zeros followed by digits from..nd. */
    size_t start = out->size();
    int32_t zeros = 0, from = nd;
    // Three cases. Pair 12 with exponent -1 has point -2: "0", two zeros, then 12, so 0.0012. With
    // exponent 2 the point is at 4, past the two digits: 1200. The pairs 01 23 40 with exponent 2
    // split at 4 into 0123 and 40.
    if (point <= 0) {
        out->push_back('0');
        zeros = -point;
        from = 0;
    } else if (point >= nd) {
        out->append(digits, (size_t)nd);
        out->append((size_t)(point - nd), '0');
    } else {
        out->append(digits, (size_t)point);
        from = point;
    }
    // A first pair below 10 leaves a zero in front, as in 0123; the last digit of the whole part
    // is kept even when it is 0.
    size_t lead = 0, whole = out->size() - start;
    while (lead + 1 < whole && (*out)[start + lead] == '0') lead++;
    if (lead > 0) out->erase(start, lead);
    int32_t len = places;
    if (places < 0) {
        /* its own places: the fraction less its trailing zeros */
        int32_t used = nd - from;
        while (used > 0 && digits[from + used - 1] == '0') used--;
        // With the fraction 40 one digit is in use, giving 123.4; when none is, no point is
        // written either.
        len = used > 0 ? zeros + used : 0;
    }
    if (len <= 0) return;
    out->push_back('.');
    /* beyond the fraction's own characters, zeros */
    int32_t own = zeros + (nd - from);
    // 123.40 with 3 places gives .400: the third place lies past the fraction's own two
    // characters.
    for (int32_t k = 0; k < len; k++)
        out->push_back(k < zeros || k >= own ? '0' : digits[from + k - zeros]);
}

int32_t tl_day_from_ymd(int32_t y, int32_t m, int32_t d, int32_t *out)
{
    // February has its leap-year length here, and 29 February in a common year is refused by a
    // separate test. 1900 is such a year, 2000 is not.
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999) return -1204;
    // Has to come before the day's test, which uses the month as an index into kDays.
    if (m < 1 || m > 12) return -1205;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d < 1 || d > kDays[m - 1] || (m == 2 && d == 29 && !leap)) return -1206;
    *out = (int32_t)(days_from_civil(y, m, d) - kDayZero);
    return 0;
}

// Writes YYYY-MM-DD and returns its length. In the usual case no zero byte ends it, so callers
// must use the length. Day 1 is written 1900-01-01.
size_t tl_day_text_into(int32_t day, char (&b)[32])
{
    int32_t y, m, d;
    civil_from_days(kDayZero + day, &y, &m, &d);
    if (y >= 0 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= 31) {
        /* the usual case, written by hand: a formatted print per DATE
        ** value was more than half of a PUT row's value conversion */
        b[0] = (char)('0' + y / 1000);
        b[1] = (char)('0' + y / 100 % 10);
        b[2] = (char)('0' + y / 10 % 10);
        b[3] = (char)('0' + y % 10);
        b[4] = '-';
        b[5] = (char)('0' + m / 10);
        b[6] = (char)('0' + m % 10);
        b[7] = '-';
        b[8] = (char)('0' + d / 10);
        b[9] = (char)('0' + d % 10);
        return 10;
    }
    int k = snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
    // snprintf returns the length it wanted, which may be more than the buffer took, and a
    // negative number on failure; the result is held to what is really in b.
    return k < 0 ? 0 : (size_t)k < sizeof b ? (size_t)k : sizeof b - 1;
}

std::string tl_day_text(int32_t day)
{
    char b[32];
    return std::string(b, tl_day_text_into(day, b));
}

int32_t tl_day_from_text(const std::string &text, int32_t *out)
{
    int y = 0, m = 0, d = 0;
    char c = 0;
    /* The stored form, YYYY-MM-DD exactly, read without a scan (the scan
    ** below reads it to the same three numbers); every other text as
    ** before. */
    const char *t = text.c_str();
    auto digit = [t](int i) { return t[i] >= '0' && t[i] <= '9'; };
    // The size is tested first, so the fixed positions looked at afterwards exist.
    if (text.size() == 10 && t[4] == '-' && t[7] == '-' && digit(0) && digit(1) && digit(2) && digit(3) &&
        digit(5) && digit(6) && digit(8) && digit(9)) {
        y = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
        m = (t[5] - '0') * 10 + (t[6] - '0');
        d = (t[8] - '0') * 10 + (t[9] - '0');
        return tl_day_from_ymd(y, m, d, out);
    }
    // The %c matches only if something follows the day, so a count of exactly 3 means the text
    // ended there. The first '-' must be at offset 4: 2024-5-1 is taken, 24-05-01 is not.
    if (sscanf(text.c_str(), "%d-%d-%d%c", &y, &m, &d, &c) == 3 && text.find('-') == 4)
        return tl_day_from_ymd(y, m, d, out);
    // Month, day, year. The year is used as written, with no century added: 1/2/24 is in the year
    // 24.
    if (sscanf(text.c_str(), "%d/%d/%d%c", &m, &d, &y, &c) == 3) return tl_day_from_ymd(y, m, d, out);
    return -1218;
}

/* ---- DATETIME and INTERVAL ---- */

namespace
{

/* The layout of a qualifier: first field width, its pairs, all pairs. */
struct QualLayout {
    // d is the count of digits in the whole value, s and e are the codes of the first and last
    // field, w the digits of the first field; fp and np count pairs of digits.
    int32_t d, s, e, w, fp, np;
};

// Takes a qualifier apart and checks it; false leaves *L unset, so callers must test the result.
bool layout(int32_t q, bool datetime, QualLayout *L)
{
    // The high byte is the digit count, then four bits each for the first and the last field:
    // 0x0E0A is 14 digits from code 0 to code 10.
    int32_t d = (q >> 8) & 0xFF, s = (q >> 4) & 0xF, e = q & 0xF;
    if (q < 0 || q > 0xFFFF || d > 24 || d < 1) return false;
    if (s == TU_FRAC) {
        // A FRACTION alone has as many digits as its end code is above 10, and the digit count
        // must say the same.
        if (e < TU_F1 || e > TU_F5 || d != e - 10) return false;
    } else if (s > TU_SECOND || (s & 1) != 0 || e < s || e > TU_F5 || (e > TU_SECOND && e < TU_F1)) {
        return false;
    }
    // Each later field adds two to the code and two digits, and a fraction one to the code for
    // each digit, so the difference leaves the first field's width: 14 + 0 - 10 = 4 for 0x0E0A.
    int32_t w = s == TU_FRAC ? 0 : d + s - e;
    if (s != TU_FRAC && w < 1) return false;
    // A DATETIME's first field has a fixed width, four digits for a year and two otherwise; an
    // INTERVAL may choose its own, up to nine.
    if (datetime && s != TU_FRAC && w != (s == TU_YEAR ? 4 : 2)) return false;
    /* an INTERVAL does not mix YEAR/MONTH with finer fields */
    if (!datetime && s <= TU_MONTH && e > TU_MONTH) return false;
    if (!datetime && w > 9) return false;
    *L = {d, s, e, w, (w + 1) / 2, (d + (e & 1) + 1) / 2};
    return true;
}

/* The fields of a layout in order: field code and digit count. */
std::vector<std::pair<int32_t, int32_t>> fields(const QualLayout &L)
{
    std::vector<std::pair<int32_t, int32_t>> f;
    if (L.s == TU_FRAC) {
        f.push_back({TU_FRAC, L.e - 10});
        return f;
    }
    f.push_back({L.s, L.w});
    // Codes of whole fields are two apart; an end code past TU_SECOND stands for a fraction, which
    // is added after the loop.
    for (int32_t c = L.s + 2; c <= TU_SECOND && c <= L.e; c += 2) f.push_back({c, 2});
    if (L.e > TU_SECOND) f.push_back({TU_FRAC, L.e - 10});
    return f;
}

// What stands in front of a field in the text, as in 2024-05-01 10:30:00.123. Callers do not ask
// for the first field, which has nothing before it.
char separator_before(int32_t field)
{
    switch (field) {
    case TU_MONTH: case TU_DAY: return field == TU_DAY ? '-' : '-';
    case TU_HOUR: return ' ';
    case TU_MINUTE: case TU_SECOND: return ':';
    default: return '.';
    }
}

// The largest value of a field that is not the first. An INTERVAL's months stop at 11, since 12
// would be a year; a fraction is limited by its width instead.
int32_t field_max(int32_t field, bool datetime)
{
    switch (field) {
    case TU_MONTH: return datetime ? 12 : 11;
    case TU_DAY: return 31;
    case TU_HOUR: return 23;
    case TU_MINUTE: case TU_SECOND: return 59;
    default: return 99999;
    }
}

} // namespace

bool tl_qualifier_ok(int32_t q, bool datetime)
{
    QualLayout L;
    return layout(q, datetime, &L);
}

int32_t tl_dtime_from_text(const std::string &text, int32_t q, bool datetime, dec_t *out)
{
    QualLayout L;
    // Tested first, because the fields and widths used below come from the layout.
    if (!layout(q, datetime, &L)) return -1268;
    const char *p = text.c_str();
    while (*p == ' ') p++;
    int sign = 1;
    // Only an INTERVAL may be negative; in a DATETIME a '-' here is no digit, and the text is
    // refused with -1262.
    if (!datetime && *p == '-') {
        sign = 0;
        p++;
    }
    /* digits of all fields, each field's to its width (the first field of
    ** a layout as it is, right-aligned in its width) */
    std::string digits;
    bool first = true;
    for (auto [field, width] : fields(L)) {
        if (!first) {
            if (*p != separator_before(field)) return -1262;
            p++;
        }
        std::string f;
        while (*p >= '0' && *p <= '9') f += *p++;
        if (f.empty()) return -1262;
        if (field == TU_FRAC) {
            // A fraction is aligned on the left: at width 3, "5" becomes 500 and "12345" is cut to
            // 123.
            if ((int32_t)f.size() > width) f.resize((size_t)width);
            while ((int32_t)f.size() < width) f += '0';
        } else {
            // Other fields are aligned on the right, so a missing digit is filled with a zero in
            // front, but one too many is an error, since cutting it would change the value.
            if ((int32_t)f.size() > width) return -1263;
            if (!(first && L.s == TU_YEAR) || !datetime) {
                int32_t v = atoi(f.c_str());
                // The first field of an INTERVAL is bounded by its width alone, so 5000 hours fit
                // a four-digit HOUR.
                if (!first && v > field_max(field, datetime)) return -1263;
                if (datetime && (field == TU_MONTH || field == TU_DAY) && v < 1) return -1263;
            }
            f = std::string((size_t)(width - (int32_t)f.size()), '0') + f;
        }
        digits += f;
        first = false;
    }
    while (*p == ' ') p++;
    // Text left over, such as finer fields the qualifier does not have, is refused and not
    // ignored.
    if (*p != '\0') return -1264;
    /* the first field's odd width takes a leading zero; a FRACTION of odd
    ** width a trailing one */
    /* g++ 12 -Wrestrict, a false report: the string's own insert of a one-byte literal at its start is
    ** reported as an overlapping copy of more than 2^63 bytes (char_traits' copy, inlined). */
#if defined(__GNUC__) && !defined(__clang__) /* clang has no -Wrestrict */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    // Fields must begin on a pair: for a three-digit HOUR TO MINUTE, "123:45" gives 12345, then
    // 012345 and the pairs 01 23 45.
    if (L.w % 2 != 0) digits.insert(0, "0");
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    if (digits.size() % 2 != 0) digits += '0';
    uint8_t pairs[DTIME_PAIRS] = {0};
    for (size_t i = 0; i + 1 < digits.size() && i / 2 < DTIME_PAIRS; i += 2)
        pairs[i / 2] = (uint8_t)((digits[i] - '0') * 10 + (digits[i + 1] - '0'));
    return dtime_pack_digits(out, q, pairs, sign) == 0 ? 0 : -1263;
}

// The inverse of tl_dtime_from_text. An invalid qualifier, a NULL or digits that do not unpack
// give an empty text, which a caller cannot tell apart.
std::string tl_dtime_to_text(const dec_t &d, int32_t q, bool datetime)
{
    QualLayout L;
    if (!layout(q, datetime, &L) || d.sign == DEC_NULL_SIGN) return "";
    uint8_t pairs[DTIME_PAIRS] = {0};
    if (dtime_unpack_digits(&d, q, pairs) != 0) return "";
    std::string digits;
    for (int32_t i = 0; i < L.np && i < DTIME_PAIRS; i++) {
        digits += (char)('0' + pairs[i] / 10);
        digits += (char)('0' + pairs[i] % 10);
    }
    // Takes off the zero that was put in front of a first field of odd width: 012345 is 12345
    // again, and the widths 3 and 2 give 123:45.
    if (L.w % 2 != 0) digits.erase(0, 1);
    // A zero INTERVAL gets no minus sign.
    std::string text = !datetime && d.sign == 0 && d.ndigits > 0 ? "-" : "";
    size_t at = 0;
    bool first = true;
    for (auto [field, width] : fields(L)) {
        if (!first) text += separator_before(field);
        // Fields are written at full width, leading zeros kept. The zero that filled up an odd
        // fraction lies behind the last field's width and so is left out.
        text += digits.substr(at, (size_t)width);
        at += (size_t)width;
        first = false;
    }
    return text;
}

} // namespace testlisten
