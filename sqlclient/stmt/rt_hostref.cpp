/*
** By-reference host variables: fixed-width fields of host type codes 201 to
** 242 (zoned and packed decimal in their sign conventions, binary integers
** sized by digits in either byte order, "mm/dd/yyyy" dates, blank-padded
** characters, doubles) converted into typed values and back, the host form
** of the sqlca, and the thread's scratch buffer of the statement interface.
** Every field comes from a host program: its length word is trusted only
** within the bounds each layout allows, work copies are fixed and bounded,
** and no digit text is built beyond room counted from its inputs.
*/
#include "sqlclient/stmt/rt_hostref_iface.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "genlib/rdatefmt.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/types/rt_conventions.h"
#include "sqlclient/types/rt_host.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value_as.h"
#include "sqlclient/types/rt_value_deps.h"
#include "sqlclient/types/stored_form.h"

namespace {

constexpr int32_t k_work = 256;        /* the numeric work copy */
constexpr int32_t k_max_digits = 255;  /* digits a field can take */
constexpr int64_t k_scratch_step = 256;
constexpr const char *k_date_mask = "mm/dd/yyyy";

int32_t fail_in(int32_t code)
{
    rt_set_conv_error(code);
    rt_set_error(code);
    return code;
}

int32_t fail_out(int32_t code)
{
    rt_set_error(code);
    return code;
}

bool is_zoned(int32_t t) { return (t >= 201 && t <= 205) || (t >= 210 && t <= 215) || (t >= 221 && t <= 225); }
bool is_packed(int32_t t) { return t >= 206 && t <= 208; }
bool is_binary(int32_t t) { return (t >= 217 && t <= 220) || (t >= 235 && t <= 238); }

/* The thread's decimal separator, at its full length (at most 8 bytes). */
void decimal_separator(char *out, int32_t *len)
{
    dbmoney_load();
    rt_locale_state_t *st = rt_thread_locale_state();
    const rt_conventions_t *c = st != nullptr ? st->money.conventions : nullptr;
    if (c != nullptr && c->decimal_point_len > 0 && c->decimal_point_len <= 8) {
        memcpy(out, c->decimal_point, (size_t)c->decimal_point_len);
        *len = c->decimal_point_len;
    } else {
        out[0] = '.';
        *len = 1;
    }
}

/* Reads n digit characters with an implied point before the last scale of
** them (leading zeros implied when scale exceeds n) as a DECIMAL in the
** thread's conventions. 0 or the parser's error. */
int32_t digits_to_dec(const char *digits, int32_t n, int32_t scale, bool negative, dec_t *out)
{
    char sep[8];
    int32_t sep_len = 0;
    decimal_separator(sep, &sep_len);
    /* sign, a leading zero, the separator, implied zeros and every digit */
    char text[1 + 1 + 8 + k_max_digits + k_max_digits + 1];
    int32_t p = 0;
    if (negative) text[p++] = '-';
    if (scale <= 0) {
        memcpy(text + p, digits, (size_t)n);
        p += n;
    } else if (scale >= n) {
        text[p++] = '0';
        memcpy(text + p, sep, (size_t)sep_len);
        p += sep_len;
        memset(text + p, '0', (size_t)(scale - n));
        p += scale - n;
        memcpy(text + p, digits, (size_t)n);
        p += n;
    } else {
        memcpy(text + p, digits, (size_t)(n - scale));
        p += n - scale;
        memcpy(text + p, sep, (size_t)sep_len);
        p += sep_len;
        memcpy(text + p, digits + (n - scale), (size_t)scale);
        p += scale;
    }
    text[p] = '\0';
    if (n == 0) return -1;
    return dec_from_text(text, p, out);
}

int32_t dec_into_value(const dec_t *d, int32_t word, rt_value_t *value)
{
    if (host_to_value(d, HOST_DECIMAL, value, word, nullptr) != 0) return HOSTREF_E_DEC_VALUE;
    return 0;
}

/* A DECIMAL's precision word for a value read from a field of n digits. */
int32_t precision_word(int32_t n, int32_t scale)
{
    int32_t p = n < 1 ? 1 : (n > 32 ? 32 : n);
    int32_t s = scale > p ? p : scale;
    return (p << 8) | s;
}

int32_t zoned_to_value(const uint8_t *field, int32_t type, int32_t word, rt_value_t *value)
{
    int32_t size = (word >> 8) & 0xff;
    int32_t scale = word & 0xff;
    uint8_t copy[k_work];
    int32_t sign = 0;
    if (hostnum_copy_normalize(field, type, copy, size, &sign) != 0) return HOSTREF_E_NUM_LONG;
    int32_t first = 0;
    int32_t last = size;
    if (type == 204 || type == 224) first = 1;
    if (type == 205 || type == 211 || type == 225) last = size - 1;
    char digits[k_work];
    int32_t n = 0;
    for (int32_t i = first; i < last; i++) digits[n++] = (char)('0' + (copy[i] & 0x0f));
    dec_t d;
    if (digits_to_dec(digits, n, scale, sign == HOSTNUM_SIGN_NEG, &d) != 0) return HOSTREF_E_ZONED;
    return dec_into_value(&d, precision_word(n, scale), value);
}

int32_t packed_to_value(const uint8_t *field, int32_t type, int32_t word, rt_value_t *value)
{
    int32_t size = (word >> 8) & 0xff;
    int32_t scale = word & 0xff;
    if (size >= 128) return HOSTREF_E_PACKED_LONG;
    uint8_t copy[k_work];
    int32_t sign = 0;
    if (hostnum_copy_normalize(field, type, copy, size, &sign) != 0) return HOSTREF_E_NUM_LONG;
    int32_t count = type == 208 ? 2 * size : 2 * size - 1;
    char digits[k_work];
    int32_t n = 0;
    for (int32_t i = 0; i < count; i++) {
        uint8_t b = copy[i / 2];
        uint8_t nib = (i % 2 == 0) ? (uint8_t)(b >> 4) : (uint8_t)(b & 0x0f);
        digits[n++] = (char)('0' + nib);
    }
    dec_t d;
    if (n <= 0 || digits_to_dec(digits, n, scale, sign == HOSTNUM_SIGN_NEG, &d) != 0) return HOSTREF_E_PACKED;
    return dec_into_value(&d, precision_word(n, scale), value);
}

/* A generic conversion's result, taken from the thread's last conversion
** error when it left one. */
int32_t generic_result(int32_t rc)
{
    if (rc == 0) return 0;
    int32_t e = rt_get_conv_error();
    return e != 0 ? e : rc;
}

int32_t char_to_value(const uint8_t *field, int32_t type, int32_t length, rt_value_t *value,
                      const int16_t *indicator)
{
    if (length < 0) length = 0;
    const char *text = reinterpret_cast<const char *>(field);
    int32_t start = 0;
    int32_t n = length;
    if (type == 234 || type == 240) {
        while (n > 0 && text[n - 1] == ' ') n--;
        if (type == 234) {
            while (start < n && text[start] == ' ') start++;
        } else if (n == 0 && length > 0) {
            n = 1; /* an all-blank field is one blank */
        }
    }
    int32_t rc = host_to_value(text + start, HOST_FIXCHAR, value, n - start, indicator);
    if (rc != 0) return generic_result(rc);
    /* A field whose first byte is NUL is a value of its bytes, not NULL,
    ** unless the program's indicator says NULL. */
    bool ind_null = indicator != nullptr && *indicator < 0;
    if (value->indicator < 0 && !ind_null) {
        value->indicator = 0;
        value->v.text.data = const_cast<char *>(text + start);
        value->v.text.length = n - start;
    }
    return 0;
}

const int32_t k_size1[][2] = {{2, 1}, {4, 2}, {7, 3}, {9, 4}, {12, 5}, {14, 6}, {16, 7}, {18, 8}};
const int32_t k_size2[][2] = {{2, 1}, {4, 2}, {6, 3}, {9, 4}, {11, 5}, {14, 6}, {16, 7}, {18, 8}};
const int32_t k_size3[][2] = {{4, 2}, {9, 4}, {18, 8}};

bool bin_big_endian(int32_t t) { return t == 217 || t == 218 || t == 235 || t == 236; }
bool bin_signed(int32_t t) { return t == 218 || t == 220 || t == 236 || t == 238; }

/* The field's integer of width w (2 or 4) in host order or big-endian. */
int32_t read_int(const uint8_t *field, int32_t w, bool big_endian)
{
    if (w == 2) {
        int16_t x;
        if (big_endian) {
            x = (int16_t)(uint16_t)((field[0] << 8) | field[1]);
        } else {
            memcpy(&x, field, 2);
        }
        return x;
    }
    if (big_endian) return ld_int4_be(field);
    int32_t x;
    memcpy(&x, field, 4);
    return x;
}

void write_int(uint8_t *field, int32_t w, int32_t x, bool big_endian)
{
    if (w == 2) {
        int16_t s = (int16_t)x;
        if (big_endian) {
            field[0] = (uint8_t)((uint16_t)s >> 8);
            field[1] = (uint8_t)s;
        } else {
            memcpy(field, &s, 2);
        }
    } else if (big_endian) {
        st_int4_be(x, field);
    } else {
        memcpy(field, &x, 4);
    }
}

/* A 2-byte or 4-byte integer into the value as SMALLINT or INTEGER. */
int32_t int_into_value(int64_t x, int32_t w, rt_value_t *value, int32_t fail2, int32_t fail4)
{
    if (w == 2) {
        if (x < INT16_MIN || x > INT16_MAX) return fail2;
        int16_t s = (int16_t)x;
        return host_to_value(&s, HOST_SHORT, value, 2, nullptr) != 0 ? fail2 : 0;
    }
    if (x < INT32_MIN || x > INT32_MAX) return fail4;
    int32_t i = (int32_t)x;
    return host_to_value(&i, HOST_INT, value, 4, nullptr) != 0 ? fail4 : 0;
}

/* A value's integer for a field of width w: SMALLINT values and 2-byte
** fields through value_as_smallint, the rest through value_as_int. The
** conversion's error, or 0. */
int32_t value_int(const rt_value_t *value, int32_t w, bool small_by_type, int64_t *out)
{
    rt_set_conv_error(0);
    int32_t x;
    if (w == 2 || (small_by_type && (value->type & 0xff) == SQL_SMALLINT))
        x = value_as_smallint(value);
    else
        x = value_as_int(value);
    int32_t e = rt_get_conv_error();
    *out = x;
    return e;
}

bool store_fits(int64_t x, int32_t w)
{
    return w == 2 ? (x >= INT16_MIN && x <= INT16_MAX) : (x >= INT32_MIN && x <= INT32_MAX);
}

/* The value's text for type 234: a character value's own bytes, any other
** value formatted into buf. Length into *n, -1 on failure. */
const char *value_text(const rt_value_t *value, char *buf, int32_t cap, int32_t *n)
{
    int32_t t = value->type & 0xff;
    if (t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_NCHAR || t == SQL_NVARCHAR || t == SQL_LVARCHAR) {
        *n = value->v.text.length < 0 ? 0 : value->v.text.length;
        return value->v.text.data != nullptr ? value->v.text.data : "";
    }
    int16_t ind = 0;
    if (value_to_host_var(value, buf, HOST_STRING, cap, &ind) != 0) {
        *n = -1;
        return buf;
    }
    buf[cap - 1] = '\0';
    *n = (int32_t)strlen(buf);
    return buf;
}

int32_t rjust_to_field(const rt_value_t *value, uint8_t *field, int32_t length, int16_t *indicator)
{
    char buf[k_work + 1];
    int32_t n = 0;
    const char *text = value_text(value, buf, sizeof buf, &n);
    if (n < 0) return generic_result(-1);
    while (n > 0 && text[n - 1] == ' ') n--;
    if (n > length) {
        memcpy(field, text + (n - length), (size_t)length);
        if (indicator != nullptr) *indicator = (int16_t)(n > INT16_MAX ? INT16_MAX : n);
        return 0;
    }
    memset(field, ' ', (size_t)length);
    if (n > 0) memcpy(field + (length - n), text, (size_t)n);
    return 0;
}

int32_t zoned_mode(int32_t t)
{
    switch (t) {
    case 210:
        return 0;
    case 202: case 212: case 214: case 222:
        return 2;
    case 205: case 211: case 225:
        return 3;
    case 204: case 224:
        return 4;
    default:
        return 1;
    }
}

rt_owned_area_t *scratch_area(void)
{
    rt_sql_state_t *st = rt_sql_state();
    return st != nullptr ? &st->area_a : nullptr;
}

} // namespace

int32_t hostref_sql_type(int32_t type)
{
    if (type < 201 || type > 242 || type == 209 || type == 239) return -1;
    if (type == 216 || type == 226 || type == 228 || type == 230 || type == 232) return SQL_INTEGER;
    if (type == 227 || type == 229 || type == 231 || type == 242) return SQL_SMALLINT;
    if (type == 233 || type == 234) return SQL_CHAR;
    if (type == 240) return SQL_VARCHAR;
    if (type == 241) return SQL_FLOAT;
    return SQL_DECIMAL;
}

int32_t hostref_value_type(int32_t type, int32_t length, int32_t *described)
{
    int32_t t = hostref_sql_type(type);
    *described = 0;
    if (t < 0) return -1;
    if ((type >= 227 && type <= 232) || type == 242) {
        /* read by the field's width (hostref_absbin_to_value and the rest) */
        t = length == 4 ? SQL_INTEGER : SQL_SMALLINT;
        *described = length == 4 ? 4 : 2;
    } else if (t == SQL_INTEGER) {
        *described = 4;
    } else if (t == SQL_FLOAT) {
        *described = 8;
    } else if (t == SQL_CHAR || t == SQL_VARCHAR) {
        *described = length > 0 ? length : 0;
    } else {
        int32_t size = (length >> 8) & 0xff;
        int32_t digits = size;
        if (is_packed(type)) digits = type == 208 ? 2 * size : 2 * size - 1;
        else if (type == 204 || type == 205 || type == 211 || type == 224 || type == 225) digits = size - 1;
        *described = precision_word(digits, length & 0xff);
    }
    return t;
}

int32_t hostnum_normalize(uint8_t *copy, int32_t length, int32_t type)
{
    if (length <= 0) return HOSTNUM_SIGN_NONE;
    uint8_t &first = copy[0];
    uint8_t &last = copy[length - 1];
    int32_t sign = HOSTNUM_SIGN_NONE;
    switch (type) {
    case 202:
    case 203: {
        uint8_t &b = type == 202 ? first : last;
        sign = (b & 0xf0) == 0xd0 ? HOSTNUM_SIGN_NEG : HOSTNUM_SIGN_POS;
        b &= 0x0f;
        break;
    }
    case 204:
    case 205: {
        uint8_t &b = type == 204 ? first : last;
        sign = b == 0x60 ? HOSTNUM_SIGN_NEG : HOSTNUM_SIGN_POS;
        break;
    }
    case 207:
        sign = (last & 0x0f) == 0x0d ? HOSTNUM_SIGN_NEG : HOSTNUM_SIGN_POS;
        break;
    case 211:
        sign = last == 0x0d ? HOSTNUM_SIGN_NEG : HOSTNUM_SIGN_POS;
        break;
    case 212:
    case 213: {
        uint8_t &b = type == 212 ? first : last;
        if (b >= 'A' && b <= 'I') {
            b = (uint8_t)('1' + (b - 'A'));
            sign = HOSTNUM_SIGN_POS;
        } else if (b >= 'J' && b <= 'R') {
            b = (uint8_t)('1' + (b - 'J'));
            sign = HOSTNUM_SIGN_NEG;
        } else if (b == '{') {
            b = '0';
            sign = HOSTNUM_SIGN_POS;
        } else if (b == '}') {
            b = '0';
            sign = HOSTNUM_SIGN_NEG;
        }
        break;
    }
    case 214:
    case 215: {
        uint8_t &b = type == 214 ? first : last;
        if (b >= 'p' && b <= 'y') {
            b = (uint8_t)('0' + (b - 'p'));
            sign = HOSTNUM_SIGN_NEG;
        } else {
            sign = HOSTNUM_SIGN_POS;
        }
        break;
    }
    case 222:
    case 223: {
        uint8_t &b = type == 222 ? first : last;
        if (b >= 0x20 && b <= 0x29) {
            b = (uint8_t)('0' + (b - 0x20));
            sign = HOSTNUM_SIGN_NEG;
        } else {
            sign = HOSTNUM_SIGN_POS;
        }
        break;
    }
    case 224:
    case 225: {
        uint8_t &b = type == 224 ? first : last;
        sign = b == '-' ? HOSTNUM_SIGN_NEG : HOSTNUM_SIGN_POS;
        break;
    }
    default:
        break;
    }
    uint8_t mask = 0;
    if (type >= 201 && type <= 205) mask = 0xf0;
    if ((type >= 212 && type <= 215) || (type >= 221 && type <= 225)) mask = 0x30;
    if (mask != 0) {
        int32_t from = (type == 204 || type == 224) ? 1 : 0;
        int32_t to = (type == 205 || type == 225) ? length - 1 : length;
        for (int32_t i = from; i < to; i++) copy[i] ^= mask;
    }
    return sign;
}

void hostnum_encode(uint8_t *field, int32_t length, int32_t type, int32_t sign)
{
    if (length <= 0) return;
    bool neg = sign == HOSTNUM_SIGN_NEG;
    uint8_t &first = field[0];
    uint8_t &last = field[length - 1];
    auto or_all = [&](uint8_t m) {
        for (int32_t i = 0; i < length; i++) field[i] |= m;
    };
    switch (type) {
    case 201:
        or_all(0xf0);
        break;
    case 221:
        or_all(0x30);
        break;
    case 202:
    case 203: {
        or_all(0xf0);
        uint8_t &b = type == 202 ? first : last;
        b = (uint8_t)((b & 0x0f) | (neg ? 0xd0 : 0xc0));
        break;
    }
    case 204:
    case 205:
        or_all(0xf0);
        (type == 204 ? first : last) = neg ? 0x60 : 0x4e;
        break;
    case 206:
        last |= 0x0f;
        break;
    case 207:
        last |= neg ? 0x0d : 0x0c;
        break;
    case 211:
        last = neg ? 0x0d : 0x0c;
        break;
    case 212:
    case 213: {
        or_all(0x30);
        uint8_t &b = type == 212 ? first : last;
        if (b >= '1' && b <= '9')
            b = (uint8_t)((neg ? 'J' : 'A') + (b - '1'));
        else if (b == '0')
            b = neg ? '}' : '{';
        break;
    }
    case 214:
    case 215:
        or_all(0x30);
        if (neg) (type == 214 ? first : last) += 0x40;
        break;
    case 222:
    case 223:
        or_all(0x30);
        if (neg) (type == 222 ? first : last) -= 0x10;
        break;
    case 224:
    case 225:
        or_all(0x30);
        (type == 224 ? first : last) = neg ? '-' : '+';
        break;
    default:
        break;
    }
}

int32_t hostnum_copy_normalize(const uint8_t *field, int32_t type, uint8_t *copy, int32_t length, int32_t *sign)
{
    if (length < 0 || length > k_max_digits) return HOSTREF_E_NUM_LONG;
    if (length > 0) memcpy(copy, field, (size_t)length);
    int32_t s = hostnum_normalize(copy, length, type);
    if (sign != nullptr) *sign = s;
    return 0;
}

int32_t hostbin_size(int32_t type, int32_t digits)
{
    const int32_t(*table)[2] = nullptr;
    int32_t rows = 0;
    if (type == 217 || type == 219) {
        table = k_size1;
        rows = 8;
    } else if (type == 218 || type == 220) {
        table = k_size2;
        rows = 8;
    } else if (type >= 235 && type <= 238) {
        table = k_size3;
        rows = 3;
    }
    for (int32_t i = 0; i < rows; i++)
        if (table[i][0] >= digits) return table[i][1];
    return 0;
}

void hostbin_to_dec(const uint8_t *field, int32_t type, int32_t nbytes, int64_t *sval, uint64_t *uval,
                    int32_t *is_signed)
{
    uint64_t u = 0;
    bool big = bin_big_endian(type);
    for (int32_t i = 0; i < nbytes; i++) {
        uint8_t b = big ? field[i] : field[nbytes - 1 - i];
        u = (u << 8) | b;
    }
    *is_signed = bin_signed(type) ? 1 : 0;
    if (*is_signed && nbytes < 8 && nbytes > 0 && (u >> (8 * nbytes - 1)) & 1) u |= ~UINT64_C(0) << (8 * nbytes);
    *uval = u;
    *sval = (int64_t)u;
}

int32_t hostbin_to_value(const uint8_t *field, int32_t type, int32_t length, rt_value_t *value)
{
    int32_t digits = (length >> 8) & 0xff;
    int32_t scale = length & 0xff;
    int32_t nbytes = hostbin_size(type, digits);
    if (digits > 18 || digits < scale || nbytes == 0) return HOSTREF_E_BIN_SIZE;
    int64_t s = 0;
    uint64_t u = 0;
    int32_t is_signed = 0;
    hostbin_to_dec(field, type, nbytes, &s, &u, &is_signed);
    bool neg = is_signed && s < 0;
    uint64_t mag = is_signed ? (neg ? (uint64_t)0 - (uint64_t)s : (uint64_t)s) : u;
    if (scale == 0 && mag < (UINT64_C(1) << 31)) {
        int32_t i = neg ? -(int32_t)mag : (int32_t)mag;
        return host_to_value(&i, HOST_INT, value, 4, nullptr) != 0 ? HOSTREF_E_DEC_VALUE : 0;
    }
    char digs[24];
    int32_t n = snprintf(digs, sizeof digs, "%llu", (unsigned long long)mag);
    dec_t d;
    if (digits_to_dec(digs, n, scale, neg, &d) != 0) return HOSTREF_E_DEC_VALUE;
    return dec_into_value(&d, (digits << 8) | scale, value);
}

int32_t hostref_date_to_value(const uint8_t *field, int32_t length, rt_value_t *value)
{
    if (length > 10) return HOSTREF_E_DATE_LONG;
    char text[11];
    int32_t n = length < 0 ? 0 : length;
    memcpy(text, field, (size_t)n);
    text[n] = '\0';
    int32_t day = 0;
    if (date_from_text_mask(&day, k_date_mask, text) != 0) return HOSTREF_E_DATE_TEXT;
    return host_to_value(&day, HOST_INT, value, 4, nullptr) != 0 ? HOSTREF_E_DATE_VALUE : 0;
}

int32_t hostref_absbin_to_value(const uint8_t *field, int32_t length, rt_value_t *value)
{
    if (length != 2 && length != 4) return HOSTREF_E_IN_BINLEN;
    int64_t x = read_int(field, length, false);
    if (x < 0) x = -x;
    return int_into_value(x, length, value, HOSTREF_E_INT2, HOSTREF_E_INT4);
}

int32_t hostref_bebin_to_value(const uint8_t *field, int32_t type, int32_t length, rt_value_t *value)
{
    if (length != 2 && length != 4) return HOSTREF_E_IN_BINLEN;
    int64_t x = read_int(field, length, true);
    if ((type == 231 || type == 232) && x < 0) x = -x;
    return int_into_value(x, length, value, HOSTREF_E_INT2, HOSTREF_E_INT4_BE);
}

int32_t hostref_bin_to_value(const uint8_t *field, int32_t length, rt_value_t *value)
{
    if (length != 2 && length != 4) return HOSTREF_E_IN_BINLEN;
    int64_t x = read_int(field, length, false);
    return int_into_value(x, length, value, HOSTREF_E_INT2, HOSTREF_E_INT4);
}

int32_t hostref_to_value(const void *data, int32_t type, rt_value_t *value, int32_t length, const int16_t *indicator)
{
    const uint8_t *field = static_cast<const uint8_t *>(data);
    bool generic = type == 216 || type == 233 || type == 234 || type == 240 || type == 241;
    if (type < 201 || type > 242 || type == 209 || type == 239) return fail_in(HOSTREF_E_IN_TYPE);
    if (!generic && indicator != nullptr && *indicator < 0) {
        memset(value, 0, sizeof *value);
        value->type = (int16_t)hostref_sql_type(type);
        value->indicator = -1;
        if (value->type == SQL_DECIMAL) {
            dec_t d;
            dec_set_null(&d);
            memcpy(value->v.bytes, &d, sizeof d);
        }
        return 0;
    }
    if (field == nullptr) return fail_in(-1);
    int32_t rc;
    if (is_zoned(type)) {
        rc = zoned_to_value(field, type, length, value);
    } else if (is_packed(type)) {
        rc = packed_to_value(field, type, length, value);
    } else if (is_binary(type)) {
        rc = hostbin_to_value(field, type, length, value);
    } else if (type == 226) {
        rc = hostref_date_to_value(field, length, value);
    } else if (type == 227 || type == 228) {
        rc = hostref_absbin_to_value(field, length, value);
    } else if (type >= 229 && type <= 232) {
        rc = hostref_bebin_to_value(field, type, length, value);
    } else if (type == 242) {
        rc = hostref_bin_to_value(field, length, value);
    } else if (type == 216) {
        int32_t x = ld_int4_be(field);
        rt_set_conv_error(0);
        rc = generic_result(host_to_value(&x, HOST_INT, value, 4, indicator));
    } else if (type == 241) {
        double x = ld_double(field);
        rt_set_conv_error(0);
        rc = generic_result(host_to_value(&x, HOST_DOUBLE, value, 8, indicator));
    } else {
        rt_set_conv_error(0);
        rc = char_to_value(field, type, length, value, indicator);
    }
    return rc != 0 ? fail_in(rc) : 0;
}

int32_t value_to_digits(const rt_value_t *value, char *out, int32_t scale, int32_t *sign)
{
    out[0] = '\0';
    *sign = HOSTNUM_SIGN_NONE;
    int32_t t = value->type & 0xff;
    if (t > SQL_MONEY || t == SQL_NULL) return HOSTREF_E_NO_DIGITS;
    if (value->indicator < 0) return -1;
    dec_t d;
    memset(&d, 0, sizeof d);
    if (t == SQL_DECIMAL || t == SQL_MONEY) {
        memcpy(&d, value->v.bytes, sizeof d);
        if (d.sign == DEC_NULL_SIGN) return -1;
    } else {
        rt_set_conv_error(0);
        int32_t rc = value_as_decimal(value, &d);
        if (rc != 0) return rc;
        if (d.sign == DEC_NULL_SIGN) return -1;
    }
    if (dec_is_valid(&d) != 0) return HOSTREF_E_DIGITS;
    if (scale < 0) scale = 0;
    dec_round(&d, scale);
    /* value = 0.p1 p2 ... pn x 100^exponent; the integer part of
    ** value x 10^scale has 2 x exponent + scale digit positions. */
    int32_t positions = 2 * (int32_t)d.exponent + scale;
    int32_t n = 0;
    if (d.ndigits > 0 && positions > 0) {
        if (positions > k_max_digits + 1) return HOSTREF_E_FIT;
        for (int32_t i = 0; i < positions; i++) {
            int32_t pair = i / 2;
            int32_t dig = 0;
            if (pair < d.ndigits) dig = (i % 2 == 0) ? d.digits[pair] / 10 : d.digits[pair] % 10;
            if (n == 0 && dig == 0) continue; /* leading zeros */
            if (n >= k_max_digits) return HOSTREF_E_FIT;
            out[n++] = (char)('0' + dig);
        }
    }
    if (n == 0) {
        out[n++] = '0';
        *sign = HOSTNUM_SIGN_POS;
    } else {
        *sign = d.sign == 0 ? HOSTNUM_SIGN_NEG : HOSTNUM_SIGN_POS;
    }
    out[n] = '\0';
    return 0;
}

int32_t value_to_zoned(const char *digits, int32_t sign, uint8_t *field, int32_t size, int32_t mode,
                       int16_t *indicator)
{
    if (size <= 0) return HOSTREF_E_FIT;
    memset(field, 0, (size_t)size);
    int32_t count = (int32_t)strlen(digits);
    int32_t need = count + ((mode == 3 || mode == 4) ? 1 : 0);
    int32_t rc = 0;
    if (size < need) {
        if (indicator != nullptr && *indicator == 0) *indicator = (int16_t)need;
        rc = HOSTREF_E_FIT;
    }
    int32_t lo = mode == 4 ? 1 : 0;
    int32_t end = mode == 3 ? size - 1 : size;
    int32_t pos = end;
    for (int32_t i = count - 1; i >= 0 && pos > lo; i--) field[--pos] = (uint8_t)(digits[i] - '0');
    if (mode == 0 && sign == HOSTNUM_SIGN_NEG) rc = HOSTREF_E_FIT;
    return rc;
}

int32_t value_to_packed(const char *digits, int32_t sign, uint8_t *field, int32_t size, int32_t type)
{
    if (size <= 0) return HOSTREF_E_FIT;
    memset(field, 0, (size_t)size);
    if (type == 208 && sign == HOSTNUM_SIGN_NEG) return HOSTREF_E_FIT;
    int32_t count = (int32_t)strlen(digits);
    int32_t nibbles = 2 * size;
    int32_t pos = type == 208 ? nibbles : nibbles - 1; /* nibble after the last digit */
    int32_t rc = 0;
    for (int32_t i = count - 1; i >= 0; i--) {
        if (pos == 0) {
            rc = HOSTREF_E_FIT;
            break;
        }
        pos--;
        uint8_t dig = (uint8_t)(digits[i] - '0');
        if (pos % 2 == 0)
            field[pos / 2] |= (uint8_t)(dig << 4);
        else
            field[pos / 2] |= dig;
    }
    return rc;
}

int32_t value_to_hostbin(const rt_value_t *value, uint8_t *field, int32_t type, int32_t length)
{
    int32_t digits = (length >> 8) & 0xff;
    int32_t scale = length & 0xff;
    int32_t nbytes = hostbin_size(type, digits);
    if (digits > 18 || digits < scale || nbytes == 0) return HOSTREF_E_BIN_SIZE;
    char digs[k_work];
    int32_t sign = 0;
    int32_t rc = value_to_digits(value, digs, scale, &sign);
    if (rc < 0 && rc != -1) return rc;
    if (rc == -1) return 0;
    bool neg = sign == HOSTNUM_SIGN_NEG;
    if (neg && !bin_signed(type)) return HOSTREF_E_FIT;
    if (strlen(digs) > 20) return HOSTREF_E_FIT;
    uint64_t mag = 0;
    for (const char *p = digs; *p != '\0'; p++) {
        uint64_t next = mag * 10 + (uint64_t)(*p - '0');
        if (mag > (UINT64_MAX - 9) / 10 && (next / 10 != mag)) return HOSTREF_E_FIT;
        mag = next;
    }
    int32_t bits = 8 * nbytes;
    uint64_t word;
    if (bin_signed(type)) {
        uint64_t limit = UINT64_C(1) << (bits - 1);
        if (neg ? mag > limit : mag >= limit) return HOSTREF_E_FIT;
        word = neg ? (uint64_t)0 - mag : mag;
    } else {
        if (bits < 64 && mag >= (UINT64_C(1) << bits)) return HOSTREF_E_FIT;
        word = mag;
    }
    bool big = bin_big_endian(type);
    for (int32_t i = 0; i < nbytes; i++) {
        uint8_t b = (uint8_t)(word >> (8 * i));
        if (big)
            field[nbytes - 1 - i] = b;
        else
            field[i] = b;
    }
    return 0;
}

int32_t value_to_hostdate(const rt_value_t *value, uint8_t *field, int32_t length, int16_t *indicator)
{
    rt_set_conv_error(0);
    int32_t day = value_as_int(value);
    if (rt_get_conv_error() != 0) return rt_get_conv_error();
    char text[64];
    if (date_to_text_mask(day, k_date_mask, text) != 0) return HOSTREF_E_DATE_FMT;
    if (length >= 10) {
        memcpy(field, text, 10);
    } else if (length > 0) {
        memcpy(field, text, (size_t)length);
        if (indicator != nullptr && *indicator == 0) *indicator = 10;
    }
    return 0;
}

int32_t value_to_hostbin_be(const rt_value_t *value, uint8_t *field, int32_t type, int32_t length)
{
    if (length != 2 && length != 4) return HOSTREF_E_OUT_BINLEN;
    int64_t x = 0;
    int32_t e = value_int(value, length, true, &x);
    if (e != 0) return e;
    if ((type == 231 || type == 232) && x < 0) x = -x;
    if (!store_fits(x, length)) return HOSTREF_E_FIT;
    write_int(field, length, (int32_t)x, true);
    return 0;
}

int32_t value_to_hostbin_native(const rt_value_t *value, uint8_t *field, int32_t type, int32_t length)
{
    if (length != 2 && length != 4) return HOSTREF_E_OUT_BINLEN;
    int64_t x = 0;
    int32_t e = value_int(value, length, false, &x);
    if (e != 0) return e;
    if (type == 227 || type == 228) x = x < 0 ? -x : x;
    if (!store_fits(x, length)) return HOSTREF_E_FIT;
    write_int(field, length, (int32_t)x, false);
    return 0;
}

int32_t value_to_hostref(const rt_value_t *value, void *data, int32_t type, int32_t length, int16_t *indicator)
{
    uint8_t *field = static_cast<uint8_t *>(data);
    if (type < 201 || type > 242 || type == 209 || type == 239) return fail_out(HOSTREF_E_OUT_TYPE);
    if (field == nullptr) return fail_out(-1);
    bool text_code = is_zoned(type) || is_packed(type);
    int32_t size = (length >> 8) & 0xff;
    int32_t scale = length & 0xff;
    bool null_value = value->indicator < 0;
    if (text_code && !null_value) {
        char digs[k_work];
        int32_t sign = HOSTNUM_SIGN_NONE;
        int32_t rc = value_to_digits(value, digs, scale, &sign);
        if (rc == -1) {
            null_value = true;
        } else if (rc != 0) {
            hostnum_encode(field, size, type, HOSTNUM_SIGN_POS);
            return fail_out(rc);
        } else {
            if (is_packed(type))
                rc = value_to_packed(digs, sign, field, size, type);
            else
                rc = value_to_zoned(digs, sign, field, size, zoned_mode(type), indicator);
            /* A field without a sign cannot hold a negative value. */
            if (rc == 0 && (type == 201 || type == 206 || type == 221) && sign == HOSTNUM_SIGN_NEG)
                rc = HOSTREF_E_FIT;
            hostnum_encode(field, size, type, sign);
            if (rc != 0) return fail_out(rc);
            if (indicator != nullptr && *indicator < 0) *indicator = 0;
            return 0;
        }
    }
    if (null_value && type != 216 && type != 241) {
        if (indicator != nullptr) *indicator = -1;
        if (type == 233 || type == 234 || type == 240) {
            if (length > 0) memset(field, ' ', (size_t)length);
        } else if (text_code) {
            hostnum_encode(field, size, type, HOSTNUM_SIGN_POS);
        }
        return 0;
    }
    int32_t rc = 0;
    if (is_binary(type)) {
        rc = value_to_hostbin(value, field, type, length);
    } else if (type == 216) {
        int32_t x = 0;
        rc = value_to_host_var(value, &x, HOST_INT, 4, indicator);
        if (rc == 0) st_int4_be(x, field);
    } else if (type == 241) {
        double x = 0;
        rc = value_to_host_var(value, &x, HOST_DOUBLE, 8, indicator);
        if (rc == 0) st_double(x, field);
    } else if (type == 226) {
        rc = value_to_hostdate(value, field, length, indicator);
    } else if (type == 227 || type == 228 || type == 242) {
        rc = value_to_hostbin_native(value, field, type, length);
    } else if (type >= 229 && type <= 232) {
        rc = value_to_hostbin_be(value, field, type, length);
    } else if (type == 234) {
        rc = length > 0 ? rjust_to_field(value, field, length, indicator) : 0;
    } else {
        rc = value_to_host_var(value, field, HOST_FIXCHAR, length, indicator);
    }
    return rc != 0 ? fail_out(rc) : 0;
}

void hostref_get_sqlca(host_sqlca_t *record, int32_t *sqlcode, int32_t *warning, char *sqlstate)
{
    rt_sql_state_t *st = rt_sql_state();
    if (st == nullptr || st->sqlca == nullptr) {
        (void)rt_sqlcode();
        return;
    }
    const rt_sqlca_t *ca = st->sqlca;
    record->sqlcode = ca->sqlcode;
    const void *nul = memchr(ca->sqlerrm, '\0', sizeof ca->sqlerrm);
    int32_t n = nul != nullptr ? (int32_t)(static_cast<const char *>(nul) - ca->sqlerrm) : (int32_t)sizeof ca->sqlerrm;
    if (n > 70) n = 70;
    record->sqlerrml = (int16_t)n;
    memset(record->sqlerrmc, ' ', sizeof record->sqlerrmc);
    memcpy(record->sqlerrmc, ca->sqlerrm, (size_t)n);
    memcpy(record->sqlerrp, ca->sqlerrp, sizeof record->sqlerrp);
    memcpy(record->sqlerrd, ca->sqlerrd, sizeof record->sqlerrd);
    memcpy(record->sqlwarn, ca->sqlwarn, sizeof record->sqlwarn);
    if (sqlcode != nullptr) *sqlcode = ca->sqlcode;
    if (warning != nullptr) *warning = ca->sqlwarn[0] == 'W' ? 1 : 0;
    if (sqlstate != nullptr && st->sqlstate != nullptr) memcpy(sqlstate, st->sqlstate, 5);
}

void hostref_get_sqlca_rec(host_sqlca_t *record) { hostref_get_sqlca(record, nullptr, nullptr, nullptr); }

char *hostref_scratch(int64_t size)
{
    rt_owned_area_t *area = scratch_area();
    if (area == nullptr) {
        rt_set_error(RT_ENOSTATE);
        return nullptr;
    }
    int64_t have = 0;
    memcpy(&have, area->rest, sizeof have);
    if (size < 0) size = 0;
    if (area->owned != nullptr && have >= size && have > 0) return static_cast<char *>(area->owned);
    int64_t want = (size / k_scratch_step + 1) * k_scratch_step;
    void *grown = want <= INT32_MAX ? realloc(area->owned, (size_t)want) : nullptr;
    if (grown == nullptr) {
        free(area->owned);
        area->owned = nullptr;
        int64_t zero = 0;
        memcpy(area->rest, &zero, sizeof zero);
        rt_set_error(RT_ENOSTATE);
        return nullptr;
    }
    area->owned = grown;
    memcpy(area->rest, &want, sizeof want);
    return static_cast<char *>(grown);
}

void hostref_fatal_message(const char *text)
{
    char msg[132];
    size_t n = text != nullptr ? strnlen(text, 130) : 0;
    if (n > 0) memcpy(msg, text, n);
    msg[n] = '\r';
    msg[n + 1] = '\0';
    rt_fatal_exit(msg);
}
