/*
** mkarchive: tables with rows. The row statements (column, row, rows,
** forward), the encoder of every column type's stored form (big-endian
** integers, packed decimals, host-order floats, count-prefixed varchars,
** 56-byte blob descriptors) and the layout of a table's rows on data pages,
** remainder pages (a row continued through forward rowids) and
** partition-blob pages (BYTE and TEXT values in pieces). This encoder is
** the maker's own: it shares nothing with the reader's decoding, so a test
** that compares what the reader restores with the values it wrote judges
** both.
**
** Distrusted: the description's value texts (each checked against its
** column's type and width) and the layout (a row or piece that does not
** fit its page, rows that need more pages than the extents hold, are
** refused).
*/
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "kesprit/morvist/tablerestore/mvu_rowdict.h"
#include "tools/mkarchive/ma_archive.h"
#include "tools/mkarchive/ma_pages.h"

namespace ma {

namespace {

// One entry of the type vocabulary. parse_type copies code into Column::type and len into
// Column::len, and the length in parentheses then replaces len when a statement gives one.
struct TypeName {
    const char *name;
    int32_t code;
    int32_t len; /* default declared length */
};

// The len of a packed type is a composite word, not a byte count. 0x1002 is precision 16, scale 2.
// For datetime, 3594 is 0x0E0A: 14 digits, start 0 (YEAR), end 10 (SECOND). For interval, 2122 is
// 0x084A: 8 digits, DAY to SECOND. Names must be in lower case, because parse_type lowers the text
// before it compares.
const TypeName k_types[] = {
    {"char", 0, 1},         {"smallint", 1, 2},    {"integer", 2, 4},     {"float", 3, 8},
    {"smallfloat", 4, 4},   {"decimal", 5, 0x1002}, {"serial", 6, 4},     {"date", 7, 4},
    {"money", 8, 0x1002},   {"datetime", 10, 3594}, {"byte", 11, 56},     {"text", 12, 56},
    {"varchar", 13, 255},   {"interval", 14, 2122}, {"nchar", 15, 1},     {"nvarchar", 16, 255},
    {"int8", 17, 10},       {"serial8", 18, 10},    {"lvarchar", 43, 2048}, {"boolean", 45, 2},
    {"bigint", 52, 8},      {"bigserial", 53, 8},   {"blob", 41, 72},      {"clob", 41, 72},
};

// Bytes a BYTE or TEXT column takes in the row itself; the value lies in pieces on other pages.
const int32_t k_blob_desc = 56;
// Bytes before the data of each blob piece. place_blob stores the next piece's rowid at offset 2
// of them and leaves the others zero.
const int32_t k_blob_header = 8;
// Width of the rowid that begins a continuing piece of a forwarded row.
const int32_t k_forward = 4;
// Upper limit of slots on a page. A rowid keeps the slot in its low 8 bits, so a slot 256 would
// carry into the page number.
const int32_t k_max_slots = 255;

// Stores the low 16 bits of v, so a negative value cast to uint32_t comes out in two's complement:
// -2 gives ff fe.
void be16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
void be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}
// High half first, so the eight bytes read as one big-endian number.
void be64(uint8_t *p, uint64_t v)
{
    be32(p, (uint32_t)(v >> 32));
    be32(p + 4, (uint32_t)v);
}

// The whole text must be one number. Base 0 lets the prefix choose the radix: "0x10" is 16 and
// "010" is 8. errno is cleared first because strtoll sets it on overflow but does not reset it on
// success. On failure v keeps its old value.
bool to_int(const std::string &s, int64_t &v)
{
    if (s.empty()) return false;
    char *end = nullptr;
    errno = 0;
    long long x = strtoll(s.c_str(), &end, 0);
    if (errno != 0 || end == s.c_str() || *end != '\0') return false;
    v = x;
    return true;
}

/* Days from 1899-12-31 (day 1 is 1900-01-01) of a proleptic Gregorian date. */
int64_t days_of(int64_t y, int64_t m, int64_t d)
{
    // Counts years from March, so January and February belong to the year before and a leap day
    // falls at the end of its year.
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    // Day of the March-based year: March 1 gives (0 + 2) / 5 + 0 = 0, January 1 gives (1530 + 2) /
    // 5 + 0 = 306.
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1900-01-01: era 4, yoe 299, doe 109513, so 584388 + 109513 - 719468 = -25567, and adding
    // 25568 gives day 1.
    int64_t unix_days = era * 146097 + doe - 719468;
    return unix_days + 25568; /* 1970-01-01 is day 25568 */
}

/* The digit groups of a text ("2026-12-14 10:11:12.5" gives 2026 12 14 10
** 11 12 and the fraction digits "5"). */
std::vector<std::string> digit_groups(const std::string &t)
{
    // Whatever is not a digit ends a group, so signs are lost here; time_number looks for a
    // leading minus on its own.
    std::vector<std::string> g;
    std::string cur;
    for (char c : t) {
        if (c >= '0' && c <= '9') {
            cur.push_back(c);
        } else if (!cur.empty()) {
            g.push_back(cur);
            cur.clear();
        }
    }
    // The last group has no separator after it to push it.
    if (!cur.empty()) g.push_back(cur);
    return g;
}

/*
** A number text "[-]digits[.digits]" packed into n bytes: the exponent
** byte (0x80 | (exponent + 64) for a positive value, its complement for a
** negative one), then base-100 digit pairs (complemented to 100 for a
** negative value). Pairs beyond the room are cut. False for a bad text.
*/
bool pack_decimal(const std::string &text, int32_t n, uint8_t *out)
{
    std::string t = text;
    bool neg = false;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        neg = t[0] == '-';
        t.erase(0, 1);
    }
    size_t dot = t.find('.');
    // Without a point, dot is npos and the integer part takes the whole text.
    std::string ip = t.substr(0, dot), fp = dot == std::string::npos ? "" : t.substr(dot + 1);
    // Refuses an empty text, a lone sign and a lone point, but accepts ".5" and "5.".
    if (ip.empty() && fp.empty()) return false;
    for (char c : ip + fp)
        if (c < '0' || c > '9') return false;
    // Pads away from the decimal point on both sides, so that pairs line up with it: "123.4"
    // becomes "0123" and "40", pairs 1, 23, 40 with exponent 2.
    if (ip.size() % 2) ip = "0" + ip;
    if (fp.size() % 2) fp += "0";
    std::vector<int> pairs;
    for (size_t i = 0; i < ip.size(); i += 2) pairs.push_back((ip[i] - '0') * 10 + (ip[i + 1] - '0'));
    int32_t exp = (int32_t)pairs.size();
    for (size_t i = 0; i < fp.size(); i += 2) pairs.push_back((fp[i] - '0') * 10 + (fp[i + 1] - '0'));
    // Normalises so that the first pair is not zero, lowering the exponent for each pair dropped.
    // "0.0005" starts as pairs 0, 0, 5 with exponent 1 and ends as the single pair 5 with exponent
    // -1.
    while (!pairs.empty() && pairs[0] == 0) {
        pairs.erase(pairs.begin());
        exp--;
    }
    memset(out, 0, (size_t)n);
    if (pairs.empty()) {
        out[0] = 0x80; /* zero: exponent -64, every pair 0 (not the NULL form 0 0) */
        return true;
    }
    // The exponent plus 64 has to fit the seven bits below the sign bit, 0 to 127.
    if (exp < -64 || exp > 63) return false;
    int32_t room = n - 1;
    // Either pads with zero pairs or cuts the surplus without rounding.
    pairs.resize((size_t)room, 0);
    if (neg) {
        /* Base-100 complement: the last non-zero pair from 100, the ones
        ** before it from 99. */
        int32_t last = room - 1;
        while (last >= 0 && pairs[(size_t)last] == 0) last--;
        // For -123.4 in four bytes the pairs 1, 23, 40 become 98, 76, 60 and the exponent byte is
        // 0x7f - 66 = 0x3d. Zero pairs after the last non-zero one stay 0.
        for (int32_t i = 0; i <= last; i++) pairs[(size_t)i] = (i == last ? 100 : 99) - pairs[(size_t)i];
        out[0] = (uint8_t)(0x7f - (exp + 64));
    } else {
        out[0] = (uint8_t)(0x80 | (exp + 64));
    }
    for (int32_t i = 0; i < room; i++) out[1 + i] = (uint8_t)pairs[(size_t)i];
    return true;
}

/* Width in digits of the fields of a DATETIME or INTERVAL qualifier. */
int32_t field_width(int32_t f) { return f == 0 ? 4 : 2; }

/*
** The number text of a DATETIME or INTERVAL value for qualifier q (digits
** << 8 | start << 4 | end; codes 0 YEAR, 2 MONTH, 4 DAY, 6 HOUR, 8 MINUTE,
** 10 SECOND, 11-15 FRACTION(1-5)): the digit groups of the text, one per
** field from the start, the first field taking the digits the qualifier
** leaves it; the units are seconds, the fraction after the point.
*/
bool time_number(const std::string &text, int32_t q, bool interval, std::string &num, std::string &err)
{
    int32_t digits = (q >> 8) & 0xff, start = (q >> 4) & 0xf, end = q & 0xf;
    // The first field may start no later than SECOND (10); codes 11 to 15 can stand as an end, not
    // as a start.
    if (start > 10 || end < start || end > 15) {
        err = "bad qualifier " + std::to_string(q);
        return false;
    }
    std::vector<std::string> g = digit_groups(text);
    std::vector<int32_t> fields;
    // Field codes go up in steps of 2. The loop stops at SECOND even when the qualifier ends in a
    // fraction, which is handled apart.
    for (int32_t f = start; f <= std::min(end, 10); f += 2) fields.push_back(f);
    int32_t others = 0;
    for (size_t i = 1; i < fields.size(); i++) others += field_width(fields[i]);
    int32_t frac = end > 10 ? end - 10 : 0;
    // What the qualifier's digit count leaves for the leading field. For 2122: 8 digits less 6 for
    // HOUR, MINUTE and SECOND leaves 2 for DAY. A DATETIME ignores this and uses the field's own
    // width, 4 for YEAR and 2 for the others.
    int32_t first = digits - others - frac;
    if (!interval) first = field_width(start);
    size_t want = fields.size() + (frac > 0 ? 1 : 0);
    // The number of groups must match exactly; a field left out is refused, not taken as zero. The
    // fraction counts as one more group.
    if (g.size() != want || first < 1) {
        err = "the value '" + text + "' does not have the qualifier's " + std::to_string(want) + " fields";
        return false;
    }
    std::string ip;
    for (size_t i = 0; i < fields.size(); i++) {
        int32_t w = i == 0 ? first : field_width(fields[i]);
        if ((int32_t)g[i].size() > w) {
            err = "field '" + g[i] + "' of '" + text + "' is too wide";
            return false;
        }
        // Zeros on the left keep each field at its fixed digit position, so hour "9" becomes "09".
        // Without them the fields after it would shift in the packed number.
        ip += std::string((size_t)(w - (int32_t)g[i].size()), '0') + g[i];
    }
    /* Fields after the end up to SECOND count as zero: seconds are units. */
    for (int32_t f = (fields.empty() ? start : fields.back() + 2); f <= 10 && end < 10; f += 2) ip += "00";
    std::string fp;
    if (frac > 0) {
        fp = g.back();
        // The fraction is padded on the right, unlike the fields: "5" for FRACTION(3) becomes
        // "500".
        if ((int32_t)fp.size() > frac) {
            err = "fraction of '" + text + "' is too long";
            return false;
        }
        fp += std::string((size_t)(frac - (int32_t)fp.size()), '0');
    }
    // A minus counts when it is the first non-blank character of an INTERVAL. "-3 4:05:06" as DAY
    // TO SECOND gives "-03040506"; in a DATETIME minus signs are mere separators.
    size_t lead = text.find_first_not_of(' ');
    bool neg = interval && lead != std::string::npos && text[lead] == '-';
    num = (neg ? "-" : "") + ip + (fp.empty() ? "" : "." + fp);
    return true;
}

// Bytes of a packed value: one for the exponent, then the digit pairs, with an extra digit when
// the scale is odd. 0x1002 gives (16 + 0 + 3) >> 1 = 9 bytes. The low bit works for time
// qualifiers too, since the end codes 11, 13 and 15 stand for odd fraction lengths.
// row_offset_step repeats this formula and must agree with it.
int32_t packed_width(int32_t len) { return ((len >> 8) + (len & 1) + 3) >> 1; }

// Turns "0x" followed by hex pairs into bytes. "0x" alone is valid and gives an empty value; an
// odd number of digits is refused. The result means something only while ok is true.
std::string hex_of(const std::string &t, bool &ok)
{
    std::string out;
    ok = t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') && t.size() % 2 == 0;
    for (size_t i = 2; ok && i < t.size(); i += 2) {
        char b[3] = {t[i], t[i + 1], 0};
        char *end = nullptr;
        long v = strtol(b, &end, 16);
        if (*end != '\0') ok = false;
        out.push_back((char)v);
    }
    return out;
}

} // namespace

/* ---- values ---- */

bool encode_value(const Column &c, const std::string &text, bool null, Bytes &out, std::string &err)
{
    // The result replaces what out held, so callers that build a row append it themselves.
    out.clear();
    int32_t len = c.len;
    // Puts the column's name and the offending text into err and yields false, so a case can
    // refuse a value in one return.
    auto bad = [&](const std::string &why) {
        err = "column " + c.name + ": " + why + " ('" + text + "')";
        return false;
    };
    int64_t v = 0;
    switch (c.type) {
    case 0:
    case 15: {
        // Values are padded with blanks to the declared width, while a NULL is zero bytes over the
        // same width.
        out.assign((size_t)len, ' ');
        if (null) {
            std::fill(out.begin(), out.end(), 0);
            return true;
        }
        if ((int32_t)text.size() > len) return bad("longer than the column");
        memcpy(out.data(), text.data(), text.size());
        return true;
    }
    case 1:
        out.resize(2);
        // NULL takes the lowest 16-bit pattern, which is why -32768 is refused as a value.
        if (null) return be16(out.data(), 0x8000), true;
        if (!to_int(text, v) || v < -32767 || v > 32767) return bad("not a SMALLINT");
        be16(out.data(), (uint32_t)v);
        return true;
    case 2:
    case 6:
        out.resize(4);
        // The same scheme as SMALLINT: 0x80000000 marks NULL, so the accepted range starts at
        // -2147483647.
        if (null) return be32(out.data(), 0x80000000u), true;
        if (!to_int(text, v) || v < -2147483647LL || v > 2147483647LL) return bad("not an INTEGER");
        be32(out.data(), (uint32_t)v);
        return true;
    case 7: {
        out.resize(4);
        if (null) return be32(out.data(), 0x80000000u), true;
        std::vector<std::string> g = digit_groups(text);
        // A dash that is not the first character marks a calendar date, so "-5" still reads as a
        // day number. "1900-01-02" is stored as 2.
        if (g.size() == 3 && text.find('-') != std::string::npos && text[0] != '-') {
            v = days_of(atoll(g[0].c_str()), atoll(g[1].c_str()), atoll(g[2].c_str()));
        } else if (!to_int(text, v)) {
            return bad("not a DATE (YYYY-MM-DD or a day number)");
        }
        be32(out.data(), (uint32_t)v);
        return true;
    }
    case 3: {
        out.resize(8);
        // NULL is every bit set. Other values are copied in the host's own byte order, not
        // big-endian.
        if (null) return std::fill(out.begin(), out.end(), 0xff), true;
        char *end = nullptr;
        double x = strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0') return bad("not a FLOAT");
        memcpy(out.data(), &x, 8);
        return true;
    }
    case 4: {
        out.resize(4);
        if (null) return std::fill(out.begin(), out.end(), 0xff), true;
        char *end = nullptr;
        float x = strtof(text.c_str(), &end);
        if (text.empty() || *end != '\0') return bad("not a SMALLFLOAT");
        memcpy(out.data(), &x, 4);
        return true;
    }
    case 5:
    case 8:
    case 10:
    case 14: {
        int32_t n = packed_width(len);
        out.assign((size_t)n, 0);
        // All bytes zero is NULL for the packed types; pack_decimal gives a real zero the first
        // byte 0x80 to keep the two apart.
        if (null) return true;
        std::string num = text;
        if (c.type == 10 || c.type == 14) {
            std::string why;
            if (!time_number(text, len, c.type == 14, num, why)) return bad(why);
        } else if ((len & 0xff) != 0xff) {
            /* A fixed scale: the digits after the point beyond it are cut. */
            size_t dot = num.find('.');
            // With scale 2, "1.239" is cut to "1.23". With scale 0, "12.7" becomes "12.", which
            // pack_decimal accepts. A low byte of 0xff means a floating scale and skips this step.
            if (dot != std::string::npos && num.size() - dot - 1 > (size_t)(len & 0xff))
                num.resize(dot + 1 + (size_t)(len & 0xff));
        }
        if (!pack_decimal(num, n, out.data())) return bad("not a number for a packed value");
        return true;
    }
    case 13:
    case 16: {
        // The maximum sits in the low byte of the length word, which also keeps the count within
        // its single byte.
        int32_t max = len & 0xff;
        if (null) {
            // NULL is a count of 1 and a zero byte; an empty string is the count 0 alone.
            out = {1, 0};
            return true;
        }
        if ((int32_t)text.size() > max) return bad("longer than the column's maximum");
        out.push_back((uint8_t)text.size());
        out.insert(out.end(), text.begin(), text.end());
        return true;
    }
    case 17:
    case 18: {
        // Zero in the sign word stands for NULL, since a stored number has 1 or 0xffff there, the
        // number 0 included.
        out.assign(10, 0);
        if (null) return true;
        // The lowest 64-bit value is refused because its magnitude cannot be formed by -v.
        if (!to_int(text, v) || v == INT64_MIN) return bad("not an INT8");
        uint64_t mag = v < 0 ? (uint64_t)(-v) : (uint64_t)v;
        // Sign word, then the low half of the magnitude before the high half, each half
        // big-endian. -5 becomes ff ff 00 00 00 05 00 00 00 00.
        be16(out.data(), v < 0 ? 0xffffu : 1u);
        be32(out.data() + 2, (uint32_t)mag);
        be32(out.data() + 6, (uint32_t)(mag >> 32));
        return true;
    }
    case 52:
    case 53:
        out.resize(8);
        // The lowest 64-bit value is the NULL mark here, so it is refused as data.
        if (null) return be64(out.data(), 0x8000000000000000ULL), true;
        if (!to_int(text, v) || v == INT64_MIN) return bad("not a BIGINT");
        be64(out.data(), (uint64_t)v);
        return true;
    case 43: {
        if (null) {
            // Length 1 covering just the flag byte, and flag 1 for NULL.
            out = {0, 1, 1};
            return true;
        }
        if (text.size() + 1 > 0x7fff) return bad("too long for an LVARCHAR");
        out.resize(3);
        // The length counts the flag byte as well as the text: "ab" is stored as 00 03 00 61 62.
        be16(out.data(), (uint32_t)text.size() + 1);
        out[2] = 0;
        out.insert(out.end(), text.begin(), text.end());
        return true;
    }
    case 45:
        // The first byte is the NULL flag, the second the value.
        out = {0, 0};
        if (null) {
            out[0] = 1;
            return true;
        }
        if (text == "t" || text == "1" || text == "true") out[1] = 1;
        else if (text == "f" || text == "0" || text == "false") out[1] = 0;
        else return bad("not a BOOLEAN (t, f, 1, 0)");
        return true;
    default:
        // Types 11, 12 and 41 end up here; encode_row_values builds their stored form itself and
        // does not pass them on.
        return bad("a type the maker cannot store");
    }
}

// Makes the text of column k (from 0) in generated row i (from 1), or returns false for NULL,
// leaving out as it was. The result depends on nothing but the arguments, so row_texts can produce
// the same values again for a comparison. NULLs move along a diagonal: row 11 in column 0, row 10
// in column 1.
bool generated_value(const Column &c, int32_t k, int64_t i, std::string &out)
{
    if ((i + k) % 11 == 0) return false;
    char b[128];
    switch (c.type) {
    case 0:
    case 15: snprintf(b, sizeof b, "r%lld", (long long)i); out = b; out.resize(std::min<size_t>(out.size(), (size_t)c.len)); break;
    // Stays within -15000 to 14999, inside what encode_value accepts for a SMALLINT.
    case 1: out = std::to_string(i % 30000 - 15000); break;
    case 2: out = std::to_string(i * 3 - 1000); break;
    case 6: out = std::to_string(i); break;
    case 7: out = std::to_string(45000 + i); break;
    case 3: snprintf(b, sizeof b, "%.1f", (double)i * 0.5); out = b; break;
    case 4: snprintf(b, sizeof b, "%.2f", (double)i * 0.25); out = b; break;
    case 5:
    case 8: snprintf(b, sizeof b, "%lld.%02lld", (long long)i, (long long)(i % 100)); out = b; break;
    case 10:
    case 14: {
        /* Every field of the qualifier, from YEAR to FRACTION(5). */
        int32_t start = (c.len >> 4) & 0xf, end = c.len & 0xf;
        // Indexed by half the field code, so YEAR is f[0] and SECOND f[5]. Days stop at 28 to be
        // valid in every month. An INTERVAL's months run from 0 to 11, hence the change to f[1]
        // below.
        long long f[6] = {c.type == 10 ? 2000 + i % 50 : i % 100, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60};
        if (c.type == 14) f[1] = i % 12;
        out.clear();
        for (int32_t x = start; x <= std::min(end, 10); x += 2) {
            out += (out.empty() ? "" : " ") + std::to_string(f[x / 2]);
        }
        // One digit is enough for every FRACTION length, as time_number pads it with zeros.
        if (end > 10) out += "." + std::to_string(i % 10);
        break;
    }
    case 13:
    case 16: snprintf(b, sizeof b, "v%lld", (long long)i); out = b; out.resize(std::min<size_t>(out.size(), (size_t)(c.len & 0xff))); break;
    case 43: snprintf(b, sizeof b, "lv-%lld", (long long)i); out = b; break;
    case 45: out = i % 2 ? "t" : "f"; break;
    case 17:
    case 18:
    case 52:
    case 53: out = std::to_string((i % 2 ? -1 : 1) * i * 1000000007LL); break;
    case 11:
    case 12: {
        // Lengths cycle through 300, 600, 900, 1200 and 0, so empty values occur too.
        size_t n = (size_t)(i % 5) * 300;
        out.clear();
        for (size_t j = 0; j < n; j++) out.push_back((char)('a' + (i + (int64_t)j) % 26));
        break;
    }
    // A smart-blob column gets an empty text; its content in the row comes from the table's
    // handles, not from this text.
    default: out.clear(); break;
    }
    return true;
}

/* ---- statements ---- */

namespace {

/* A type text TYPE[(LEN)] into c's type and declared length word; false
** with a message. */
bool parse_type(const std::string &spec, Column &c, std::string &err)
{
    // Works on a copy, as the type text is cut and lowered while err quotes it as written.
    std::string ty = spec, lenp;
    size_t par = ty.find('(');
    if (par != std::string::npos) {
        if (ty.back() != ')') {
            err = "bad type '" + spec + "'";
            return false;
        }
        lenp = ty.substr(par + 1, ty.size() - par - 2);
        ty.resize(par);
    }
    std::transform(ty.begin(), ty.end(), ty.begin(), ::tolower);
    const TypeName *tn = nullptr;
    for (const TypeName &k : k_types)
        if (ty == k.name) tn = &k;
    if (tn == nullptr) {
        err = "unknown type '" + spec + "'";
        return false;
    }
    c.type = tn->code;
    c.len = tn->len;
    if (!lenp.empty()) {
        int64_t a = 0, b = 0;
        size_t comma = lenp.find(',');
        if (comma != std::string::npos) {
            // Precision and scale go into one word, (16,2) into 0x1002. The scale may not exceed
            // the precision.
            if (!to_int(lenp.substr(0, comma), a) || !to_int(lenp.substr(comma + 1), b) || a < 1 || a > 32 || b < 0 ||
                b > a) {
                err = "bad precision and scale '" + lenp + "'";
                return false;
            }
            c.len = (int32_t)(a << 8 | b);
        } else if (!to_int(lenp, a) || a < 1 || a > 32767) {
            err = "bad length '" + lenp + "'";
            return false;
        } else {
            c.len = (int32_t)a;
            // A DECIMAL or MONEY with a precision alone gets the scale byte 0xff, the floating
            // mark that encode_value tests: DECIMAL(16) becomes 0x10ff. For other types the number
            // is the length word as it stands, so a DATETIME takes its encoded qualifier.
            if ((c.type == 5 || c.type == 8) && a <= 32) c.len = (int32_t)(a << 8 | 0xff);
        }
    }
    // encode_value takes the maximum from the low byte, so a word such as 256, whose low byte is
    // 0, would leave no room for text.
    if ((c.type == 13 || c.type == 16) && (c.len & 0xff) == 0) {
        err = "a VARCHAR needs a maximum of 1 to 255";
        return false;
    }
    return true;
}

// The result points into d.tables itself, so parse_row_statement changes the description through
// it. Null means no such table.
Table *find_table(Desc &d, const std::string &name)
{
    for (Table &t : d.tables)
        if (t.name == name) return &t;
    return nullptr;
}

} // namespace

/* Splits a row's text at unescaped bars; \| and \\ stand for a bar and a
** backslash, \N alone for NULL. */
void split_row(const std::string &text, std::vector<std::string> &vals, std::vector<bool> &nulls)
{
    // Appends to vals and nulls without clearing them, so the caller passes empty vectors. The
    // text a|\N| gives three values: "a", NULL and an empty string; an empty text gives one empty
    // value.
    std::string cur;
    bool escaped_only_n = false;
    // Ends the current value. Both the flag and the text "N" are needed for NULL, so a plain N
    // without the backslash stays the letter.
    auto push = [&]() {
        nulls.push_back(escaped_only_n && cur == "N");
        vals.push_back(nulls.back() ? "" : cur);
        cur.clear();
        escaped_only_n = false;
    };
    for (size_t i = 0; i < text.size(); i++) {
        char ch = text[i];
        // A backslash as the very last character has nothing to escape and is kept as text.
        if (ch == '\\' && i + 1 < text.size()) {
            char n = text[i + 1];
            // The NULL mark has to fill the whole value: it must start it and be followed by a bar
            // or the end. In \Nx the backslash just escapes the letter and the value is "Nx".
            if (n == 'N' && cur.empty() && (i + 2 == text.size() || text[i + 2] == '|')) escaped_only_n = true;
            if (n == 'N' && escaped_only_n) {
                cur.push_back('N');
            } else {
                cur.push_back(n);
            }
            i++;
        } else if (ch == '|') {
            push();
        } else {
            cur.push_back(ch);
        }
    }
    // The last value has no bar after it, so it is pushed here.
    push();
}

bool parse_row_statement(Desc &d, const std::string &word, const std::string &raw, const std::string &at,
                         std::string &err)
{
    // The words are read again from the raw line because a row's values need the original text,
    // with its blanks.
    std::istringstream ws(raw);
    std::string w0, tname;
    ws >> w0 >> tname;
    Table *t = find_table(d, tname);
    if (t == nullptr) {
        err = at + "'" + word + "' names table '" + tname + "', not declared before";
        return false;
    }
    if (word == "row") {
        // The search starts behind the statement word; otherwise a table named "ow" would be found
        // inside "row".
        size_t p = raw.find(tname, raw.find(w0) + w0.size());
        std::string text = raw.substr(p + tname.size());
        size_t s = text.find_first_not_of(" \t");
        text = s == std::string::npos ? "" : text.substr(s);
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
        Row r;
        /* The version whose layout the row has: version=V before the
        ** values, else the version the table has at this line. */
        r.version = (int32_t)t->layouts.size();
        // Version numbers index t->layouts, oldest first, and the number equal to layouts.size()
        // means the current t->columns. After two alterations, versions 0 and 1 are old layouts
        // and 2 is the newest.
        if (text.rfind("version=", 0) == 0) {
            size_t sp = text.find_first_of(" \t");
            int64_t v = 0;
            if (!to_int(text.substr(8, sp == std::string::npos ? std::string::npos : sp - 8), v) || v < 0 ||
                v > (int64_t)t->layouts.size()) {
                err = at + "row of " + tname + ": version=V names a version the table has (0 to " +
                      std::to_string(t->layouts.size()) + ")";
                return false;
            }
            r.version = (int32_t)v;
            size_t from = sp == std::string::npos ? std::string::npos : text.find_first_not_of(" \t", sp);
            text = from == std::string::npos ? "" : text.substr(from);
        }
        // The values must match the columns of the row's own version, which may differ from those
        // the table has now.
        const std::vector<Column> &cols = r.version < (int32_t)t->layouts.size() ? t->layouts[(size_t)r.version]
                                                                                  : t->columns;
        split_row(text, r.values, r.null);
        if (r.values.size() != cols.size()) {
            err = at + "row of " + tname + " has " + std::to_string(r.values.size()) + " values for " +
                  std::to_string(cols.size()) + " columns";
            return false;
        }
        // Encodes each value just to report a bad one with the statement's position; the bytes are
        // dropped, and encode_row makes them again when the pages are laid out.
        for (size_t i = 0; i < r.values.size(); i++) {
            const Column &c = cols[i];
            // NULLs need no check. A BYTE's hex text is checked later, in encode_row_values. A
            // smart-blob column is not skipped, so any text but \N is refused for it by
            // encode_value.
            if (r.null[i] || c.type == 11 || c.type == 12) continue;
            Bytes b;
            std::string why;
            if (!encode_value(c, r.values[i], false, b, why)) {
                err = at + why;
                return false;
            }
        }
        t->rows.push_back(r);
        return true;
    }
    // The other statements are plain words split at blanks: those with an equals sign become
    // options, cut at the first one, and the rest are positional. A type text can therefore hold
    // no blanks.
    std::map<std::string, std::string> kv;
    std::vector<std::string> pos;
    std::string x;
    while (ws >> x) {
        size_t eq = x.find('=');
        if (eq == std::string::npos) pos.push_back(x);
        else kv[x.substr(0, eq)] = x.substr(eq + 1);
    }
    if (word == "column") {
        if (pos.size() != 2) {
            err = at + "column TABLE NAME TYPE[(LEN)]";
            return false;
        }
        Column c;
        c.name = pos[0];
        if (!parse_type(pos[1], c, err)) {
            err = at + err;
            return false;
        }
        // Older layouts are saved copies, so a column declared after an alter would appear in the
        // newest version without an alteration to account for it.
        if (!t->layouts.empty()) {
            err = at + "table " + tname + ": columns come before its alter statements";
            return false;
        }
        t->columns.push_back(c);
        return true;
    }
    if (word == "alter") {
        /* One alteration: the layout so far becomes an older version. */
        if (kv.size() != 1 || !pos.empty()) {
            err = at + "alter TABLE add=NAME:TYPE[(LEN)][:DEFAULT] | drop=NAME | modify=NAME:TYPE[(LEN)] | "
                       "checksum=add@OFF|move@OFF|drop";
            return false;
        }
        // The version number goes into the top byte of a page's word at offset 16 (see row_pages),
        // so 255 is the highest it can hold.
        if (t->columns.empty() || t->compress || t->layouts.size() >= 255) {
            err = at + "table " + tname + ": an altered table has columns, no compression, at most 255 alterations";
            return false;
        }
        const std::string key = kv.begin()->first, val = kv.begin()->second;
        Alter a;
        // The change is made on a copy, so a refused statement leaves the table's columns as they
        // were.
        std::vector<Column> cols = t->columns;
        auto find_col = [&](const std::string &n) {
            for (size_t i = 0; i < cols.size(); i++)
                if (cols[i].name == n) return (int64_t)i;
            return (int64_t)-1;
        };
        if (key == "add" || key == "modify") {
            size_t c1 = val.find(':');
            if (c1 == std::string::npos) {
                err = at + key + "=NAME:TYPE[(LEN)]";
                return false;
            }
            size_t c2 = val.find(':', c1 + 1);
            a.col.name = val.substr(0, c1);
            a.name = a.col.name;
            std::string ty = val.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
            if (!parse_type(ty, a.col, err)) {
                err = at + err;
                return false;
            }
            // The default is everything after the second colon, so it may hold colons of its own.
            if (c2 != std::string::npos) {
                if (key != "add") {
                    err = at + "modify takes no default";
                    return false;
                }
                a.def = val.substr(c2 + 1);
                a.has_def = true;
                // Encoded just to prove that the default suits the new column's type; what is kept
                // is the text.
                Bytes b;
                std::string why;
                if (a.col.type == 11 || a.col.type == 12 || !encode_value(a.col, a.def, false, b, why)) {
                    err = at + "bad default for " + a.col.name + (why.empty() ? "" : ": " + why);
                    return false;
                }
            }
            int64_t i = find_col(a.col.name);
            if (key == "add") {
                if (i >= 0) {
                    err = at + "table " + tname + " has a column " + a.col.name;
                    return false;
                }
                a.kind = 1;
                // A new column goes to the end, whereas modify puts the new type in the old
                // column's place.
                cols.push_back(a.col);
            } else {
                if (i < 0 || a.col.type == 11 || a.col.type == 12 || cols[(size_t)i].type == 11 ||
                    cols[(size_t)i].type == 12) {
                    err = at + "table " + tname + ": modify names a column it has, not BYTE or TEXT";
                    return false;
                }
                a.kind = 4;
                cols[(size_t)i] = a.col;
            }
        } else if (key == "drop") {
            int64_t i = find_col(val);
            // The table must keep at least one column after the drop.
            if (i < 0 || cols.size() < 2) {
                err = at + "table " + tname + ": drop names one of its columns, not its last";
                return false;
            }
            a.kind = 3;
            a.name = val;
            cols.erase(cols.begin() + i);
        } else if (key == "checksum") {
            // A checksum alteration leaves the column list alone, yet it still adds a version
            // below like the others.
            int64_t off = 0;
            a.kind = 5;
            if (val == "drop") {
                a.ck_op = 2;
            } else if ((val.rfind("add@", 0) == 0 || val.rfind("move@", 0) == 0) &&
                       to_int(val.substr(val.find('@') + 1), off) && off >= 0 && off < 32768) {
                // Operation codes: 1 add, 2 drop, 3 move. The first letter is enough here, as the
                // prefix was matched just before.
                a.ck_op = val[0] == 'a' ? 1 : 3;
                a.ck_off = (int32_t)off;
            } else {
                err = at + "checksum=add@OFF|move@OFF|drop";
                return false;
            }
        } else {
            err = at + "alter takes add=, drop=, modify= or checksum=";
            return false;
        }
        // The old columns must be saved before they are replaced. layouts and alters grow
        // together, so alters[i] leads from version i to version i + 1.
        t->layouts.push_back(t->columns);
        t->columns = cols;
        t->alters.push_back(a);
        return true;
    }
    if (word == "rows") {
        int64_t n = 0;
        if (!kv.count("count") || !to_int(kv["count"], n) || n < 0 || n > 100000000) {
            err = at + "rows TABLE count=N";
            return false;
        }
        // Generated rows are numbered after the written ones: with 3 rows written, the first
        // generated row is row 4. A second rows statement replaces the count.
        t->generated = n;
        if (kv.count("versions")) {
            /* versions=V:N,...: the first N generated rows have version V,
            ** and so on; the rest the newest. */
            std::stringstream ls(kv["versions"]);
            std::string item;
            while (std::getline(ls, item, ',')) {
                size_t c = item.find(':');
                int64_t v = 0, k = 0;
                if (c == std::string::npos || !to_int(item.substr(0, c), v) || !to_int(item.substr(c + 1), k) ||
                    v < 0 || v > (int64_t)t->layouts.size() || k < 0) {
                    err = at + "versions=V:N,... with versions the table has";
                    return false;
                }
                // The count belongs to this entry alone: versions=0:10,1:5 gives ten rows of
                // version 0, then five of version 1.
                t->gen_versions.push_back({(int32_t)v, k});
            }
        }
        if (kv.count("blob-piece")) {
            int64_t b = 0;
            // The comma expression sets err and returns false in one statement.
            if (!to_int(kv["blob-piece"], b) || b < 1) return err = at + "bad blob-piece=", false;
            t->blob_piece = (int32_t)b;
        }
        return true;
    }
    if (word == "forward") {
        int64_t r = 0, k = 2;
        // Rows count from 1. The number is not compared with the rows known so far; row_pages
        // looks forwards up by row number, so an entry beyond the last row has no effect. Without
        // pieces= the row is split in two.
        if (!kv.count("row") || !to_int(kv["row"], r) || r < 1 || (kv.count("pieces") && !to_int(kv["pieces"], k)) ||
            k < 2 || k > 64) {
            err = at + "forward TABLE row=R pieces=K (2-64) order=home-first|home-last|shuffled";
            return false;
        }
        Forward f;
        f.pieces = (int32_t)k;
        if (kv.count("order")) f.order = kv["order"];
        if (f.order != "home-first" && f.order != "home-last" && f.order != "shuffled") {
            err = at + "order is home-first, home-last or shuffled";
            return false;
        }
        // Keyed by row, so a later forward for the same row replaces the earlier one.
        t->forwards[r] = f;
        return true;
    }
    err = at + "unknown statement '" + word + "'";
    return false;
}

/* ---- layout ---- */

namespace {

// Tells whether a record of len bytes and its slot still fit. The word at 8 holds the slot count
// in its low 11 bits and the word at 12 the start of free space. Slots take 4 bytes each at the
// page's end, before a 4-byte trailer. With 2048 bytes, free space at 24 and no slots, the longest
// record is 2016: 24 + 2016 + 4 + 4 = 2048.
bool fits(const Bytes &p, int32_t len)
{
    int32_t size = (int32_t)p.size();
    int32_t n = ld16(p.data(), 8) & 0x7ff;
    int32_t fr = ld16(p.data(), 12);
    return n < k_max_slots && fr + len + 4 * (n + 1) + 4 <= size;
}

// Slots count from 1, so this is also the number of the slot added last.
int32_t nslots(const Bytes &p) { return ld16(p.data(), 8) & 0x7ff; }

/* The placed piece: logical page, slot, record offset in its page. */
struct Placed {
    int32_t lpage = 0, slot = 0, off = 0;
};

// The pages of one table in logical order. Rowids are made from indexes into pages, so a page may
// be appended but not moved or removed once something lies on it. cur_data and cur_blob are the
// pages being filled, -1 before the first.
struct Layout {
    int32_t size = 0;
    std::vector<Bytes> pages;
    int32_t cur_data = -1, cur_blob = -1;

    // The page's chunk and address are not known yet; row_pages writes them when it maps logical
    // pages to extents.
    int32_t newpage(uint32_t flags)
    {
        pages.push_back(page_init(size, 0, 0, flags));
        return (int32_t)pages.size() - 1;
    }
    // Appends a record and tells where it went. The offset has to be read before add_slot moves
    // the free-space word, and the slot number after it. Room is not checked here: callers test it
    // first.
    Placed put(int32_t lp, const Bytes &rec)
    {
        Placed pl;
        pl.lpage = lp;
        pl.off = ld16(pages[(size_t)lp].data(), 12);
        add_slot(pages[(size_t)lp], rec.data(), (int32_t)rec.size());
        pl.slot = nslots(pages[(size_t)lp]);
        return pl;
    }
    // The entry of slot s is at size - 4 - 4s: the offset, then the length, whose top bits serve
    // as flags. On a 2048-byte page, slot 1 has its offset at 2040 and its length at 2042. The
    // flag is OR-ed in, so the length and earlier flags survive.
    void set_flag(const Placed &pl, uint32_t flag)
    {
        Bytes &p = pages[(size_t)pl.lpage];
        size_t at = (size_t)(size - 4 - 4 * pl.slot + 2);
        st16(p.data(), at, (uint32_t)(ld16(p.data(), at) | flag));
    }
    // Marks a piece that begins with the rowid of the next one.
    void set_continues(const Placed &pl) { set_flag(pl, 0x8000); }
    // Logical page in the upper bits, slot in the low 8: page 3, slot 2 is 0x302.
    uint32_t rowid(const Placed &pl) const { return ((uint32_t)pl.lpage << 8) + (uint32_t)pl.slot; }
};

// Writes into a record already on its page, because the rowids stored this way become known after
// placing.
void store_be32(Bytes &p, size_t at, uint32_t v) { be32(p.data() + at, v); }

/* A BYTE or TEXT value into partition-blob pieces: the rowid of its first
** piece. */
bool place_blob(Layout &L, const std::string &value, int32_t piece, uint32_t &first, std::string &err)
{
    // The value must not be empty, since the first piece's rowid is read from pl[0].
    // encode_row_values queues no empty value, and row_pages replaces one with its compressed form
    // when that has at least one byte.
    std::vector<Placed> pl;
    for (size_t at = 0; at < value.size(); at += (size_t)piece) {
        size_t n = std::min(value.size() - at, (size_t)piece);
        Bytes rec((size_t)k_blob_header + n, 0);
        memcpy(rec.data() + k_blob_header, value.data() + at, n);
        // 4 bytes of slot, 4 of trailer and 24 of page header go with the record. On 2048-byte
        // pages a record may have 2016 bytes, so blob-piece= can be at most 2008 for a full piece.
        if ((int32_t)rec.size() + 4 + 4 + 24 > L.size) {
            err = "a blob piece does not fit a page (lower blob-piece=)";
            return false;
        }
        // Pieces of different values and rows share a page as long as there is room.
        if (L.cur_blob < 0 || !fits(L.pages[(size_t)L.cur_blob], (int32_t)rec.size())) L.cur_blob = L.newpage(11);
        pl.push_back(L.put(L.cur_blob, rec));
    }
    // Linking waits until all pieces are placed, as a piece's rowid exists after its own placing.
    // 0xffffffff ends the chain.
    for (size_t i = 0; i < pl.size(); i++)
        store_be32(L.pages[(size_t)pl[i].lpage], (size_t)pl[i].off + 2, i + 1 < pl.size() ? L.rowid(pl[i + 1]) : 0xffffffffu);
    first = L.rowid(pl[0]);
    return true;
}

/* A row in pieces on pages of their own, placed in arrival order; each
** continuing piece begins with the rowid of the next. The pieces placed,
** home first. */
std::vector<Placed> place_forwarded(Layout &L, const Bytes &row, int32_t k, const std::string &order)
{
    // at[j] is the page of piece j. With four pieces and base 10, home-first gives 10 11 12 13,
    // home-last 13 12 11 10, and shuffled 13 10 11 12.
    std::vector<int32_t> at((size_t)k);
    int32_t base = (int32_t)L.pages.size();
    for (int32_t j = 0; j < k; j++) {
        if (order == "home-first") at[(size_t)j] = base + j;
        else if (order == "home-last") at[(size_t)j] = base + (k - 1 - j);
        else at[(size_t)j] = j == 0 ? base + k - 1 : base + j - 1;
    }
    // All pages are made first because a piece may go to a later page than the pieces after it.
    // Their flags are set below: 1 for the home page, 9 for the others.
    for (int32_t j = 0; j < k; j++) L.newpage(0);
    std::vector<Placed> pl((size_t)k);
    // Rounded up so that k pieces cover the row: 10 bytes in 3 pieces split into 4, 4 and 2.
    size_t per = (row.size() + (size_t)k - 1) / (size_t)k;
    for (int32_t j = 0; j < k; j++) {
        // Both ends are clamped, since rounding up can use up the row early: 5 bytes in 4 pieces
        // give 2, 2, 1 and 0.
        size_t from = std::min(row.size(), (size_t)j * per), to = std::min(row.size(), from + per);
        Bytes rec;
        // Leaves space for the next rowid, which is filled in by the last loop once every piece
        // has its slot. The final piece has none.
        if (j + 1 < k) rec.resize(k_forward, 0);
        rec.insert(rec.end(), row.begin() + (long)from, row.begin() + (long)to);
        int32_t lp = at[(size_t)j];
        st16(L.pages[(size_t)lp].data(), 10, j == 0 ? 1u : 9u);
        pl[(size_t)j] = L.put(lp, rec);
        if (j + 1 < k) L.set_continues(pl[(size_t)j]);
    }
    for (int32_t j = 0; j + 1 < k; j++) store_be32(L.pages[(size_t)pl[(size_t)j].lpage], (size_t)pl[(size_t)j].off, L.rowid(pl[(size_t)j + 1]));
    return pl;
}

/* The loaded dictionaries of a compressed table: its row dictionary and
** its blob dictionaries by column offset (compression, expansion). */
struct Dicts {
    // Owns the loaded handles and releases them in its destructor, so the early returns of
    // row_pages need no cleanup. A copy would release the same handles again; keep it a single
    // local per table.
    bool have_row = false;
    std::pair<row_dict_t, row_dict_t> row{};
    std::map<int32_t, std::pair<row_dict_t, row_dict_t>> blob;

    // blob is keyed by the column offset that a descriptor carries at bytes 2 and 3, which is how
    // row_pages finds the dictionary.
    bool load(const Table &t, std::string &err)
    {
        if (row_dict_load(t.row_dict.data(), (int32_t)t.row_dict.size(), &row.first, &row.second) != 0) {
            err = "table " + t.name + ": its row dictionary does not load";
            return false;
        }
        have_row = true;
        for (const auto &[off, image] : t.blob_dicts) {
            std::pair<row_dict_t, row_dict_t> h{};
            if (row_dict_load(image.data(), (int32_t)image.size(), &h.first, &h.second) != 0) {
                err = "table " + t.name + ": a blob dictionary does not load";
                return false;
            }
            blob[off] = h;
        }
        return true;
    }
    // Runs for uncompressed tables too, where load was not called and the row handles are still
    // value-initialised.
    ~Dicts()
    {
        row_dict_release(&row.first);
        row_dict_release(&row.second);
        for (auto &[off, h] : blob) {
            row_dict_release(&h.first);
            row_dict_release(&h.second);
        }
    }
};

// A fault without a table argument applies to every table.
bool fault_for(const Fault &f, const char *kind, const std::string &table)
{
    return f.kind == kind && (!f.args.count("table") || f.args.at("table") == table);
}

} // namespace

/* How far a column moves the restore's row offset (varying columns at
** their declared maximum), which aligns smart-blob handles. */
static int32_t row_offset_step(const Column &c, int32_t off)
{
    // Follows the offset as if each varying column were at its maximum, so it can run ahead of the
    // bytes really in the row. A VARCHAR(10) counts 11 whatever its value.
    switch (c.type) {
    case 11: case 12: return 56;
    case 5: case 8: case 10: case 14: return ((c.len >> 8) + (c.len & 1) + 3) >> 1;
    case 13: case 16: return (c.len & 0xff) + 1;
    case 43: return (c.len & 0xffff) + 3;
    case 45: return 2;
    // One flag byte plus padding, 1 to 4 bytes, brings the 72-byte handle to a multiple of 4:
    // offset 5 gives 3 + 72 with the handle at 8, offset 0 gives 4 + 72 with the handle at 4.
    case 41: return 4 - off % 4 + 72;
    default: return c.len & 0xffff;
    }
}

// The values of row r as text, for encoding as well as for comparing. Written rows come first,
// generated ones after them; a number outside 1 to their sum returns false with both vectors
// empty.
bool row_texts(const Table &t, int64_t r, std::vector<std::string> &values, std::vector<bool> &nulls)
{
    values.clear();
    nulls.clear();
    if (r < 1 || r > (int64_t)t.rows.size() + t.generated) return false;
    if (r <= (int64_t)t.rows.size()) {
        values = t.rows[(size_t)r - 1].values;
        nulls = t.rows[(size_t)r - 1].null;
        return true;
    }
    // The columns are those of the row's own version, so an older row has that version's number of
    // values.
    const std::vector<Column> &cols = version_columns(t, row_version(t, r));
    for (size_t k = 0; k < cols.size(); k++) {
        std::string text;
        bool null = !generated_value(cols[k], (int32_t)k, r - (int64_t)t.rows.size(), text);
        values.push_back(null ? "" : text);
        nulls.push_back(null);
    }
    return true;
}

// Encodes row r of the table from its texts. Values of BYTE and TEXT columns do not go into the
// row but are returned through blobs for the caller to place.
bool encode_row(const Table &t, int64_t r, Bytes &row, std::vector<std::pair<size_t, std::string>> *blobs,
                std::string &err)
{
    std::vector<std::string> values;
    std::vector<bool> nulls;
    if (!row_texts(t, r, values, nulls)) {
        err = "table " + t.name + " has no row " + std::to_string(r);
        return false;
    }
    return encode_row_values(t, version_columns(t, row_version(t, r)), values, nulls, row, blobs, err, r);
}

// Turns texts into the stored row, column after column. Each blobs entry pairs the position of a
// descriptor in row with the value's bytes, so that row_pages can fill in the rowid afterwards. A
// null blobs drops the values, and a lo_row of 0 or less makes every smart-blob column NULL.
bool encode_row_values(const Table &t, const std::vector<Column> &cols, const std::vector<std::string> &values,
                       const std::vector<bool> &nulls, Bytes &row, std::vector<std::pair<size_t, std::string>> *blobs,
                       std::string &err, int64_t lo_row)
{
    row.clear();
    if (values.size() != cols.size() || nulls.size() != cols.size()) {
        err = "table " + t.name + ": " + std::to_string(values.size()) + " values for " +
              std::to_string(cols.size()) + " columns";
        return false;
    }
    /* A BYTE/TEXT descriptor carries its column's offset in the full-width
    ** row of the row's version. */
    int32_t fwsize = 0;
    std::vector<ColEntry> fw = full_layout(cols, fwsize);
    int32_t roff = 0;
    for (size_t k = 0; k < cols.size(); k++) {
        const Column &c = cols[k];
        // Needed for each column, not just smart blobs, because the padding depends on all that
        // came before. After a VARCHAR(10) the offset is 11, so a smart blob takes 1 + 72 bytes
        // and its handle is aligned at 12, however short the text is.
        const int32_t step = row_offset_step(c, roff);
        roff += step;
        if (c.type == 41) {
            /* A smart-blob column: flag byte (1 NULL), padding to the
            ** handle's 4-byte alignment, the handle of the `lo` naming it. */
            Bytes v((size_t)step, 0);
            auto h = lo_row > 0 ? t.lo_handles.find({lo_row, c.name}) : t.lo_handles.end();
            if (h == t.lo_handles.end()) v[0] = 1;
            else memcpy(v.data() + step - 72, h->second.data(), 72);
            row.insert(row.end(), v.begin(), v.end());
            continue;
        }
        const std::string &text = values[k];
        const bool null = nulls[k];
        if (c.type == 11 || c.type == 12) {
            // Fields filled here: column offset at 2, value length at 16, NULL flag at 38.
            // row_pages adds the first piece's rowid at 20 and, for a compressed value, the flag
            // at 38 and the stored length at 52.
            uint8_t desc[k_blob_desc] = {0};
            be16(desc + 2, (uint32_t)fw[k].off);
            if (null) {
                be16(desc + 38, 1);
            } else {
                // A BYTE text beginning with 0x is hex; any other is taken as its literal
                // characters.
                std::string value = text;
                bool ok = true;
                if (c.type == 11 && text.rfind("0x", 0) == 0) value = hex_of(text, ok);
                if (!ok) {
                    err = "table " + t.name + ": bad BYTE value '" + text + "'";
                    return false;
                }
                // The length of the plain value, which stays so even when row_pages stores it
                // compressed.
                be32(desc + 16, (uint32_t)value.size());
                // An empty value is not queued: its descriptor keeps length 0 and rowid 0 and no
                // piece is written.
                if (!value.empty() && blobs != nullptr) blobs->push_back({row.size(), value});
            }
            row.insert(row.end(), desc, desc + k_blob_desc);
            continue;
        }
        Bytes b;
        if (!encode_value(c, text, null, b, err)) {
            err = "table " + t.name + ": " + err;
            return false;
        }
        row.insert(row.end(), b.begin(), b.end());
    }
    return true;
}

// Builds the pages of every table in space s. For each table it encodes and places the rows,
// applies the description's faults, pads to the used size, then assigns chunks and addresses.
// Pages go to out by chunk and address, figures per table to rowinfo, and each row's home rowid,
// in row order, to homes when that is not null. On false, out may already hold earlier tables.
bool row_pages(const Desc &d, const Space &s, int32_t gen, std::map<std::pair<int32_t, int64_t>, Bytes> &out,
               std::map<std::string, RowInfo> &rowinfo, std::string &err,
               std::map<std::string, std::vector<uint32_t>> *homes)
{
    // Page addresses count in units of MA_UNIT, so consecutive pages are u apart.
    const int32_t u = s.pagesize / MA_UNIT;
    for (const Table &t : d.tables) {
        if (t.space != s.num || t.columns.empty()) continue;
        Layout L;
        L.size = s.pagesize;
        RowInfo info;
        std::map<int64_t, std::vector<Placed>> split;
        Dicts dicts;
        if (t.compress && !dicts.load(t, err)) return false;
        std::map<int32_t, int32_t> page_version; /* data pages: the version of their rows */
        int64_t total = (int64_t)t.rows.size() + t.generated;
        for (int64_t r = 1; r <= total; r++) {
            Bytes row;
            std::vector<std::pair<size_t, std::string>> blobs;
            // The descriptors need their values' rowids before the row itself is compressed or
            // placed, so the loop below puts the blobs on pages first.
            if (!encode_row(t, r, row, &blobs, err)) return false;
            for (const auto &[at, value] : blobs) {
                uint32_t first = 0;
                /* A compressed table's value goes compressed where its
                ** column's dictionary gives a result: descriptor flag
                ** 0x1000, the compressed length at 52. */
                std::string stored = value;
                // The key is the column offset encode_row_values wrote into the descriptor, put
                // together from its two big-endian bytes.
                auto bd = dicts.blob.find((int32_t)((row[at + 2] << 8) | row[at + 3]));
                if (bd != dicts.blob.end()) {
                    Bytes c(value.size() + 1);
                    int32_t n = row_compress(ROW_FORM_SHORT, &bd->second.first, (const uint8_t *)value.data(),
                                             (int32_t)value.size(), c.data());
                    if (n > 0) {
                        stored.assign((const char *)c.data(), (size_t)n);
                        be16(row.data() + at + 38, 0x1000);
                        be32(row.data() + at + 52, (uint32_t)n);
                    }
                }
                if (!place_blob(L, stored, t.blob_piece, first, err)) return false;
                be32(row.data() + at + 20, first);
            }
            // Drops the last byte of the chosen row before compression, so the damage is in the
            // row's content.
            for (const Fault &f : d.faults)
                if (fault_for(f, "short-row", t.name) && f.num("row", -1) == r && !row.empty()) row.pop_back();
            // Measured before compression, so it is the longest plain row.
            info.maxrow = std::max(info.maxrow, (int32_t)row.size());
            /* A compressed table's row is stored compressed (slot length
            ** bit 0x4000) where its dictionary gives a result. */
            bool compressed = false;
            if (dicts.have_row) {
                Bytes c(row.size() + 1);
                int32_t n = row_compress(ROW_FORM_SHORT, &dicts.row.first, row.data(), (int32_t)row.size(), c.data());
                if (n > 0) {
                    c.resize((size_t)n);
                    // The area is counted without the first byte: 7 bytes have 6 after it and get
                    // one more, 9 have 8 and lose one, 8 already have 7 = 3 * 2 + 1.
                    for (const Fault &f : d.faults)
                        if (fault_for(f, "torn-code", t.name) && f.num("row", -1) == r) {
                            /* A code area of 3n + 1 bytes. */
                            if ((c.size() - 1) % 3 == 0) c.push_back(0);
                            else if ((c.size() - 1) % 3 == 2) c.pop_back();
                        }
                    row = c;
                    compressed = true;
                }
            }
            // Leaves 24 bytes of header, 4 of trailer, 4 of slot and 4 to spare: 2012 bytes on a
            // 2048-byte page.
            int32_t room = L.size - 24 - 4 - 4 - 4;
            auto fw = t.forwards.find(r);
            if (fw != t.forwards.end() || (int32_t)row.size() > room) {
                // Rows too long for one page are split without being asked. Each piece carries up
                // to room - 4 bytes, rounded up: 5000 bytes with room 2012 give 7007 / 2008 = 3
                // pieces.
                int32_t k = fw != t.forwards.end() ? fw->second.pieces : (int32_t)((row.size() + (size_t)room - 5) / (size_t)(room - 4));
                std::string order = fw != t.forwards.end() ? fw->second.order : "home-first";
                // put does not check for room, so this must. The division rounds down while
                // place_forwarded rounds up, a difference of at most one byte that the spare 4
                // bytes in room absorb.
                if ((int64_t)row.size() / k + k_forward > room) {
                    err = "table " + t.name + ": row " + std::to_string(r) + " does not fit " + std::to_string(k) +
                          " pieces";
                    return false;
                }
                split[r] = place_forwarded(L, row, k, order);
                if (homes) (*homes)[t.name].push_back(L.rowid(split[r][0]));
                // Just the home page gets an entry; the remainder pages fall back to the newest
                // version when the pages are stamped.
                page_version[split[r][0].lpage] = row_version(t, r);
                // The flag belongs to the row as a whole, so the home piece alone has it.
                if (compressed) L.set_flag(split[r][0], 0x4000);
                continue;
            }
            /* Rows of another version start a data page of their own: the
            ** version is the page's. */
            int32_t version = row_version(t, r);
            if (L.cur_data < 0 || !fits(L.pages[(size_t)L.cur_data], (int32_t)row.size()) ||
                page_version.count(L.cur_data) == 0 || page_version[L.cur_data] != version) {
                L.cur_data = L.newpage(1);
                page_version[L.cur_data] = version;
            }
            Placed pl = L.put(L.cur_data, row);
            if (homes) (*homes)[t.name].push_back(L.rowid(pl));
            if (compressed) L.set_flag(pl, 0x4000);
        }
        /* Faults on pieces of forwarded rows. */
        for (const Fault &f : d.faults) {
            // Runs after all rows are placed, on rows that were split; a fault naming an unsplit
            // row finds nothing here.
            auto it = split.find(f.num("row", -1));
            if (it == split.end()) continue;
            const std::vector<Placed> &pl = it->second;
            if (fault_for(f, "short-piece", t.name)) {
                Bytes &p = L.pages[(size_t)pl[0].lpage];
                size_t at = (size_t)(L.size - 4 - 4 * pl[0].slot + 2);
                // Length 2 with the continuation bit: the piece claims to go on but is shorter
                // than the 4-byte rowid it should begin with.
                st16(p.data(), at, 0x8000u | 2u);
            }
            if (fault_for(f, "forward-cycle", t.name)) {
                const Placed &last = pl.back();
                Bytes &p = L.pages[(size_t)last.lpage];
                size_t at = (size_t)(L.size - 4 - 4 * last.slot + 2);
                // The last piece is made to point back to the home piece, so following the chain
                // does not end. 0x3fff strips the two flag bits from the length; a piece under 4
                // bytes has no space for a rowid and is left alone.
                if ((ld16(p.data(), at) & 0x3fff) >= k_forward) {
                    store_be32(p, (size_t)last.off, L.rowid(pl[0]));
                    L.set_continues(last);
                }
            }
        }
        int64_t alloc = 0;
        for (const Extent &e : t.extents) alloc += e.pages;
        // A negative t.used means that all pages of the extents are used.
        int64_t used = t.used < 0 ? alloc : std::min<int64_t>(t.used, alloc);
        if ((int64_t)L.pages.size() > used) {
            err = "table " + t.name + ": its rows need " + std::to_string(L.pages.size()) + " pages, its extents hold " +
                  std::to_string(used) + " used pages";
            return false;
        }
        while ((int64_t)L.pages.size() < used) L.newpage(1);
        // Counts pages whose masked flags are exactly 1: home pages and empty padding pages count,
        // remainder pages (9) and blob pages (11) do not.
        for (const Bytes &p : L.pages)
            if ((ld16(p.data(), 10) & 0x111f) == 1) info.data_pages++;
        /* Faults on whole pages, by logical page. */
        for (const Fault &f : d.faults) {
            int64_t lp = f.num("page", -1);
            if (lp < 0 || lp >= (int64_t)L.pages.size()) continue;
            Bytes &p = L.pages[(size_t)lp];
            // The first slot's offset moves to 10 bytes before the page's end, so a record longer
            // than that runs past it.
            if (fault_for(f, "slot-past-page", t.name) && nslots(p) >= 1) st16(p.data(), (size_t)(L.size - 8), (uint32_t)(L.size - 10));
            // Replaces the low 11 bits, the slot count, and keeps the top 5. The default of 300 is
            // above the 255 that fits allows.
            if (fault_for(f, "slot-count", t.name))
                st16(p.data(), 8, (uint32_t)((ld16(p.data(), 8) & 0xf800) | (f.num("count", 300) & 0x7ff)));
        }
        /* Logical pages to their places in the extents. */
        int64_t lp = 0;
        // lp runs on across the extents, so rowids stay logical while the extents may lie anywhere
        // in the chunks.
        for (const Extent &e : t.extents)
            for (int32_t i = 0; i < e.pages && lp < (int64_t)L.pages.size(); i++, lp++) {
                Bytes &p = L.pages[(size_t)lp];
                int64_t phys = e.offset + (int64_t)i * u;
                st32(p.data(), 0, (uint32_t)phys);
                st16(p.data(), 4, (uint32_t)e.chunk);
                // Without alterations every page carries the table's fixed version byte. Otherwise
                // a page has the version of its rows, and pages without an entry, such as blob,
                // remainder and padding pages, the newest.
                int32_t pv = t.alters.empty() ? t.version_byte : (int32_t)t.layouts.size();
                if (page_version.count((int32_t)lp)) pv = t.alters.empty() ? t.version_byte : page_version[(int32_t)lp];
                st32(p.data(), 16, (uint32_t)pv << 24);
                // Comes after every other write to the page, faults included, so the page is
                // sealed as it will be stored. The stamp has gen in the top byte and the low 24
                // bits of the address below: gen 2 at 0x12345 gives 0x02012345.
                seal(p, ((uint32_t)gen << 24) | ((uint32_t)phys & 0xffffff));
                out[{e.chunk, phys}] = p;
            }
        rowinfo[t.name] = info;
    }
    return true;
}

} // namespace ma
