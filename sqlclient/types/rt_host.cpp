/*
** Conversions between program variables and typed values. host_to_value
** decides NULL (by the indicator, or by the type's NULL pattern in program
** memory) and wraps the variable without copying character or binary data;
** value_to_host picks the accessor or the text rendering for each host
** type and shapes character results (terminating NUL, blank fill, trimmed
** strings, the truncation indicator).
*/
#include "sqlclient/types/rt_host.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value_as.h"
#include "sqlclient/types/rt_value_text.h"

namespace {

/* a program's collection variable is a descriptor of this size: reading or
** writing the value record's whole storage would run past it */
constexpr int32_t k_coll_size = RT_COLL_DESC_SIZE;
constexpr int32_t k_locator_size = 112;
constexpr uint32_t k_coll_private_flags = 0x2000000 | 0x1000000;
constexpr int32_t k_e_range = -1215;
constexpr int32_t k_e_smallfloat = -1222;
constexpr int32_t k_e_precision = -1226;
constexpr int32_t k_e_char_small = -1235;
constexpr int32_t k_e_noconv = -1260;
constexpr int32_t k_e_lob = -1269;
constexpr int32_t k_e_bin_small = -1821;
constexpr int32_t k_e_collection = -9602;
constexpr int32_t k_e_nomem = -837;

bool is_char_sql(int32_t t)
{
    return t == SQL_CHAR || t == SQL_NCHAR || t == SQL_VARCHAR || t == SQL_NVARCHAR || t == SQL_LVARCHAR;
}

/* Bytes before the first NUL, at most limit when limit is above 0. */
int32_t text_len(const char *s, int32_t limit)
{
    // A positive limit stops the scan, so a variable filled to its last byte needs no NUL. With 0
    // or less the text must be terminated.
    if (limit > 0) return (int32_t)strnlen(s, (size_t)limit);
    return (int32_t)strlen(s);
}

/* The checked dec_t that follows skip bytes at data: 0 or -1. */
int32_t copy_dec(const void *data, size_t skip, rt_value_t *value)
{
    // Program memory need not be aligned for a dec_t, and skip can move the start, so the number
    // is read through a local copy. The digit count is checked before value is touched.
    dec_t d;
    memcpy(&d, static_cast<const uint8_t *>(data) + skip, sizeof d);
    if (d.ndigits < 0 || d.ndigits > DEC_MAX_PAIRS) return -1;
    memcpy(value->v.bytes, &d, sizeof d);
    return 0;
}

/* A copy of a collection descriptor for a program variable. */
void copy_coll_out(const rt_value_t *value, void *dst)
{
    // The flags are changed in a local copy because value is const and keeps its private bits.
    uint8_t tmp[k_coll_size];
    memcpy(tmp, value->v.bytes, sizeof tmp);
    uint32_t flags;
    memcpy(&flags, tmp + RT_COLL_FLAGS_OFFSET, sizeof flags);
    flags &= ~k_coll_private_flags;
    memcpy(tmp + RT_COLL_FLAGS_OFFSET, &flags, sizeof flags);
    memcpy(dst, tmp, sizeof tmp);
}

inline int32_t fail(int32_t code)
{
    rt_set_conv_error(code);
    return code;
}

} // namespace

// The type code picks the SQL type, NULL is decided next, and only then does the switch read the
// data. Character and binary values and locators keep pointers into program memory, so the
// variable must outlive the value.
int32_t host_to_value(const void *data, int32_t type, rt_value_t *value, int32_t length, const int16_t *indicator)
{
    memset(value, 0, sizeof *value);
    int32_t sql;
    if (type >= 0 && type < SQL_TYPE_COUNT)
        sql = type;
    else if (type == HOST_INT)
        sql = SQL_INTEGER;
    else if (type >= HOST_FIRST && type <= HOST_LAST)
        sql = ctype_to_sql_map[type - HOST_FIRST];
    else
        return -1;
    value->type = (int16_t)sql;
    if (sql < 0) return 0;

    // With length 0 an LVARCHAR variable is a descriptor, not characters in place. From here on
    // code, not type, goes into the NULL test and chooses the case of the switch.
    int32_t code = type;
    int32_t lowb = type & 0xff;
    if ((lowb == SQL_LVARCHAR || lowb == HOST_LVARCHAR || lowb == HOST_LVARCHAR_PTR) && length == 0)
        code = HOST_LVARCHAR_PTR;

    bool vchar = sql == SQL_VARCHAR || sql == SQL_NVARCHAR || sql == SQL_LVARCHAR;
    bool null_value = false;
    // A negative indicator makes the value NULL whatever data holds. For variable-length text in
    // place, a given indicator of 0 or more settles it as not NULL and the NULL pattern is not
    // looked at; other types, and descriptors, are tested for the pattern even then.
    if (indicator != nullptr && *indicator < 0)
        null_value = true;
    else if (data != nullptr && !(vchar && indicator != nullptr && code != HOST_LVARCHAR_PTR))
        null_value = is_null_value(code, data) != 0;

    // A NULL value still gets its storage described: text keeps pointer and length, BYTE and TEXT
    // get an empty descriptor with the NULL flag, and a collection keeps its descriptor, which is
    // why a collection fails without data.
    if (null_value) {
        value->indicator = -1;
        if (is_char_sql(sql)) {
            value->v.text.data = static_cast<char *>(const_cast<void *>(data));
            value->v.text.length = length;
        } else if (sql == SQL_BYTE || sql == SQL_TEXT) {
            blob_desc_t desc = {};
            desc.f16b[3] = BLOB_FLAG_NULL;
            memcpy(value->v.bytes, &desc, sizeof desc);
        } else if (sql_is_collection(sql)) {
            if (data == nullptr) return -1;
            memcpy(value->v.bytes, data, k_coll_size);
        }
        return 0;
    }
    if (data == nullptr) return -1;

    // SQL codes are turned into host codes so that one switch serves both. The character cases
    // differ in how they use length: as an upper limit for the NUL scan, not at all for
    // HOST_STRING, or as the exact size for HOST_FIXCHAR, where blanks and NULs count as data.
    int32_t host = code;
    if (host >= 0 && host < SQL_TYPE_COUNT) host = sql_to_ctype_map[host];
    char *text = static_cast<char *>(const_cast<void *>(data));
    switch (host) {
    case HOST_CHAR:
    case HOST_VARCHAR:
    case HOST_LVARCHAR:
        value->v.text.data = text;
        value->v.text.length = text_len(text, length);
        break;
    case HOST_STRING:
        value->v.text.data = text;
        value->v.text.length = (int32_t)strlen(text);
        break;
    case HOST_FIXCHAR:
    case HOST_FIXBIN:
    case HOST_BOOLEAN:
        value->v.text.data = text;
        value->v.text.length = length;
        break;
    case HOST_LOB_STRING:
        // The host code replaces the SQL type here, because value_to_host looks for
        // HOST_LOB_STRING in value->type.
        value->type = HOST_LOB_STRING;
        value->v.text.data = text;
        value->v.text.length = length;
        break;
    case HOST_SHORT: {
        int16_t x;
        memcpy(&x, data, sizeof x);
        value->v.i32 = x;
        value->encoded_length = 0x0500;
        break;
    }
    case HOST_INT:
    case HOST_DATE: {
        int32_t x;
        memcpy(&x, data, sizeof x);
        value->v.i32 = x;
        value->encoded_length = 0x0A00;
        break;
    }
    case HOST_LONG: {
        if (type == HOST_INT) {
            int32_t x;
            memcpy(&x, data, sizeof x);
            value->v.i32 = x;
        } else {
            /* An 8-byte variable: a value the INTEGER cannot hold is refused
            ** rather than kept by its low 32 bits. */
            int64_t x;
            memcpy(&x, data, sizeof x);
            if (x < INT32_MIN || x > INT32_MAX) {
                rt_set_conv_error(k_e_range);
                return -1;
            }
            value->v.i32 = (int32_t)x;
        }
        value->encoded_length = 0x0A00;
        break;
    }
    case HOST_INT8: {
        qrv_int8_t x;
        memcpy(&x, data, sizeof x);
        memcpy(value->v.bytes, &x, sizeof x);
        value->encoded_length = 0x1300;
        break;
    }
    case HOST_BIGINT:
        memcpy(&value->v.i64, data, sizeof value->v.i64);
        value->encoded_length = 0x1300;
        break;
    case HOST_FLOAT:
        memcpy(&value->v.f32, data, sizeof value->v.f32);
        break;
    case HOST_DOUBLE:
        memcpy(&value->v.f64, data, sizeof value->v.f64);
        break;
    case HOST_DECIMAL:
    case HOST_MONEY:
        // The declared length travels with the number as encoded_length; value_to_host compares it
        // with the target's length to see whether rounding is needed.
        if (copy_dec(data, 0, value) != 0) return -1;
        value->encoded_length = (int16_t)length;
        break;
    case HOST_DATETIME:
    case HOST_INTERVAL: {
        // The qualifier is the first two bytes of the variable and the number follows at dt_value,
        // so the length argument plays no part.
        int16_t q;
        memcpy(&q, data, sizeof q);
        if (copy_dec(data, offsetof(dtime_t, dt_value), value) != 0) return -1;
        value->encoded_length = q;
        break;
    }
    case HOST_LOCATOR:
        // The address itself is stored, not the locator behind it. value_to_host reads this
        // pointer back and copies from it, so the locator must still exist then.
        memcpy(value->v.bytes, &data, sizeof data);
        break;
    case HOST_COLLECTION:
    case HOST_ROW:
        memcpy(value->v.bytes, data, k_coll_size);
        break;
    case HOST_VARBIN:
    case HOST_LVARCHAR_PTR: {
        rt_var_desc_t desc;
        memcpy(&desc, data, sizeof desc);
        value->v.text.data = desc.buffer;
        value->v.text.length = desc.used;
        break;
    }
    default:
        break;
    }
    return 0;
}

namespace {

bool keep_one_blank(int32_t rule)
{
    if (rule > 0) return true;
    if (rule == 0) return false;
    return rt_getenv("BLANK_STRINGS_NOT_NULL", RT_ENV_BLANK_STRINGS_NOT_NULL) != nullptr;
}

int32_t to_char_host(const rt_value_t *value, char *dst, int32_t host, int32_t len, int16_t *indicator,
                     int32_t blank_rule)
{
    if (host != HOST_FIXCHAR) {
        // Length 11 leaves 10 characters and puts the NUL at dst[10] in advance. Length 1 has room
        // for the NUL alone, so len becomes -1 as a mark and the result is -1235 with an empty
        // string. HOST_FIXCHAR has no terminator and uses the whole length.
        if (len > 1) {
            len -= 1;
            dst[len] = '\0';
        } else if (len == 1) {
            dst[0] = '\0';
            len = -1;
        }
    }
    int32_t rc = len < 0 ? k_e_char_small : value_to_text(value, dst, len, 1);
    rt_set_conv_error(rc);
    int32_t t = value->type & 0xff;
    bool char_src = t == SQL_CHAR || t == SQL_NCHAR || t == SQL_VARCHAR || t == SQL_NVARCHAR ||
                    value->type == SQL_LVARCHAR;
    int32_t vlen = value->v.text.length;
    if (indicator != nullptr) {
        // A character value longer than the field reports its full length: 20 characters into
        // length 11 give an indicator of 20. In other cases the indicator is just 1 for an error
        // and 0 for none.
        if (char_src && len > 0 && vlen > len)
            *indicator = (int16_t)vlen;
        else
            *indicator = rc != 0 ? 1 : 0;
    }
    if (rc != 0 || host == HOST_FIXCHAR || len < 0) return rc;
    if (host == HOST_STRING) {
        // The scan starts at the field's end, or at the text's own length when len is 0, and drops
        // trailing blanks: "ab" followed by eight blanks becomes "ab" with the NUL at dst[2].
        int32_t n = len != 0 ? len : char_src ? vlen : (int32_t)strlen(dst);
        while (n > 0 && dst[n - 1] == ' ') n--;
        if (n == 0 && keep_one_blank(blank_rule)) dst[n++] = ' ';
        dst[n] = '\0';
    } else if (host == HOST_VARCHAR || host == HOST_LVARCHAR) {
        // Trailing blanks that belong to the value stay. The NUL goes at the value's own length; a
        // value that fills the field already has the one at dst[len].
        if ((char_src || value->type == SQL_DATE) && vlen < len && vlen >= 0) dst[vlen] = '\0';
    }
    return 0;
}

int32_t to_var_desc(const rt_value_t *value, void *dst, int32_t host)
{
    int32_t t = value->type;
    bool ok = host == HOST_LVARCHAR_PTR ? (t == SQL_LVARCHAR || t == HOST_LVARCHAR || t == HOST_LVARCHAR_PTR)
                                        : (t == SQL_UDTVAR || t == SQL_UDTFIXED);
    if (!ok) return fail(k_e_noconv);
    rt_var_desc_t desc;
    memcpy(&desc, dst, sizeof desc);
    // The same buffer on both sides means the value already lies in this variable, so there is
    // nothing to copy and no buffer to grow.
    if (value->v.text.data == desc.buffer) return 0;
    int32_t n = value->v.text.length > 0 ? value->v.text.length : 0;
    int32_t need = n + (host == HOST_LVARCHAR_PTR ? 1 : 0);
    if (desc.capacity < need) {
        // Only a buffer with this flag may be passed to realloc; any other short one is an error.
        // If realloc fails, the old block is still allocated and desc still points to it, but with
        // capacity 0.
        if (desc.flags & RT_VARDESC_REALLOC) {
            char *grown = static_cast<char *>(realloc(desc.buffer, (size_t)need));
            if (grown == nullptr) {
                desc.capacity = 0;
                desc.used = 0;
                rt_set_conv_error(k_e_nomem);
            } else {
                desc.buffer = grown;
                desc.capacity = need;
            }
        } else {
            rt_set_conv_error(k_e_bin_small);
        }
    }
    // The thread's conversion error is the guard here, so it must be 0 on entry; value_to_host
    // clears it first. For HOST_LVARCHAR_PTR the terminator is counted: 5 characters give used 6.
    if (rt_get_conv_error() == 0 && n != 0) {
        memcpy(desc.buffer, value->v.text.data, (size_t)n);
        desc.used = need;
        desc.flags = (int16_t)(desc.flags & ~RT_VARDESC_NULL);
        if (host == HOST_LVARCHAR_PTR) desc.buffer[n] = '\0';
    }
    // After a successful realloc the program's old pointer may be dead, and after a failed one it
    // must see the capacity of 0, so the descriptor is written back in both cases.
    memcpy(dst, &desc, sizeof desc);
    return rt_get_conv_error();
}

} // namespace

int32_t value_to_host(const rt_value_t *value, void *dst, int32_t type, int32_t length, int16_t *indicator,
                      int32_t blank_rule)
{
    // An error left by an earlier conversion would otherwise be returned as this one's.
    rt_set_conv_error(0);
    int32_t code = type;
    if (code >= 0 && code < SQL_TYPE_COUNT) code = sql_to_ctype_map[code];
    // HOST_INT shares the HOST_LONG case, but its variable has 4 bytes, not 8. narrow remembers
    // that, and set_null_value is given code so that it sees the real type too.
    bool narrow = code == HOST_INT;
    int32_t host = narrow ? HOST_LONG : code;

    if (value->indicator < 0) {
        if ((host & 0x7f) == HOST_COLLECTION || (host & 0x7f) == HOST_ROW) {
            if (sql_is_collection(sql_type_from_ctype(value->type)))
                copy_coll_out(value, dst);
            else
                rt_set_conv_error(k_e_collection);
        }
        set_null_value(code, dst);
        if (indicator != nullptr) *indicator = -1;
        return 0;
    }

    char *out = static_cast<char *>(dst);
    switch (host) {
    case HOST_CHAR:
    case HOST_STRING:
    case HOST_VARCHAR:
    case HOST_LVARCHAR:
    case HOST_FIXCHAR:
        // Returned directly because to_char_host has set the indicator itself; the shared end
        // would replace a truncation length by 0 or 1.
        return to_char_host(value, out, host, length, indicator, blank_rule);
    case HOST_VARBIN:
    case HOST_LVARCHAR_PTR:
        to_var_desc(value, dst, host);
        break;
    case HOST_SHORT: {
        int16_t x = (int16_t)value_as_smallint(value);
        memcpy(dst, &x, sizeof x);
        break;
    }
    case HOST_LONG: {
        int32_t x = value_as_int(value);
        if (narrow) {
            memcpy(dst, &x, sizeof x);
        } else {
            int64_t w = x;
            memcpy(dst, &w, sizeof w);
        }
        break;
    }
    case HOST_FLOAT: {
        double x = value_as_double(value);
        if (rt_get_conv_error() != 0) break;
        double a = fabs(x);
        // The limits are the largest float and the smallest subnormal one, so 1e39 and 1e-46 both
        // give -1222 instead of infinity and 0. Zero is let through before the lower limit could
        // refuse it, and isfinite catches NaN, which fails both comparisons.
        if (x != 0.0 && (!std::isfinite(x) || a > 3.4028234663852886e38 || a < 1.401298464324817e-45)) {
            rt_set_conv_error(k_e_smallfloat);
            break;
        }
        float f = (float)x;
        memcpy(dst, &f, sizeof f);
        break;
    }
    case HOST_DOUBLE: {
        double x = value_as_double(value);
        memcpy(dst, &x, sizeof x);
        break;
    }
    case HOST_DATE: {
        int32_t x = value_as_date(value);
        memcpy(dst, &x, sizeof x);
        break;
    }
    case HOST_BIGINT: {
        int64_t x = value_as_bigint(value);
        memcpy(dst, &x, sizeof x);
        break;
    }
    case HOST_INT8: {
        qrv_int8_t x;
        memset(&x, 0, sizeof x);
        value_as_int8(value, &x);
        memcpy(dst, &x, sizeof x);
        break;
    }
    case HOST_DATETIME:
    case HOST_INTERVAL: {
        dtime_t x;
        memset(&x, 0, sizeof x);
        if (host == HOST_DATETIME)
            value_as_datetime(value, &x, length);
        else
            value_as_interval(value, reinterpret_cast<intrvl_t *>(&x), length);
        memcpy(dst, &x, sizeof x);
        break;
    }
    case HOST_BOOLEAN: {
        uint8_t b = 0xff;
        value_as_boolean(value, &b);
        memcpy(dst, &b, 1);
        break;
    }
    case HOST_DECIMAL:
    case HOST_MONEY: {
        int32_t want = host == HOST_MONEY ? SQL_MONEY : SQL_DECIMAL;
        dec_t d;
        memset(&d, 0, sizeof d);
        // A value already of the wanted type is copied without an accessor, then rounded only when
        // length names another precision. If that rounding fails, break skips the store and dst
        // keeps its old content.
        if ((value->type & 0xff) == want) {
            memcpy(&d, value->v.bytes, sizeof d);
            /* A declared precision other than the value's own: rounded to it. */
            if (length != 0 && length != (int32_t)sizeof(dec_t) && length != value->encoded_length &&
                dec_fit_precision(&d, length) != 0) {
                rt_set_conv_error(k_e_precision);
                break;
            }
        } else if (host == HOST_MONEY) {
            value_as_money(value, &d);
        } else {
            value_as_decimal(value, &d);
        }
        memcpy(dst, &d, sizeof d);
        break;
    }
    case HOST_LOCATOR: {
        int32_t t = sql_type_from_ctype(value->type);
        const void *loc = nullptr;
        memcpy(&loc, value->v.bytes, sizeof loc);
        if ((t != SQL_BYTE && t != SQL_TEXT) || loc == nullptr) {
            rt_set_conv_error(k_e_lob);
            break;
        }
        memcpy(dst, loc, k_locator_size);
        break;
    }
    case HOST_LOB_STRING: {
        if (value->type != HOST_LOB_STRING && sql_type_from_ctype(value->type) != SQL_CHAR) {
            rt_set_conv_error(k_e_lob);
            break;
        }
        int32_t n = value->v.text.length > 0 ? value->v.text.length : 0;
        // Text that is too long is refused, not cut. Shorter text is blank-filled with no NUL: 3
        // characters into length 5 are followed by 2 blanks.
        if (n > length) {
            rt_set_conv_error(k_e_char_small);
            break;
        }
        memset(out, ' ', (size_t)length);
        if (n > 0) memcpy(out, value->v.text.data, (size_t)n);
        break;
    }
    case HOST_COLLECTION:
    case HOST_ROW:
        if (!sql_is_collection(sql_type_from_ctype(value->type))) {
            rt_set_conv_error(k_e_collection);
            break;
        }
        copy_coll_out(value, dst);
        break;
    case HOST_FIXBIN: {
        if ((value->type & 0xff) != SQL_UDTFIXED) {
            rt_set_conv_error(k_e_noconv);
            break;
        }
        int32_t n = value->v.text.length > 0 ? value->v.text.length : 0;
        if (n > length) {
            rt_set_conv_error(k_e_bin_small);
            break;
        }
        if (n > 0) memcpy(out, value->v.text.data, (size_t)n);
        break;
    }
    default:
        return rt_get_conv_error();
    }
    int32_t err = rt_get_conv_error();
    if (indicator != nullptr) *indicator = err != 0 ? 1 : 0;
    return err;
}

int32_t value_to_host_var(const rt_value_t *value, void *dst, int32_t type, int32_t length, int16_t *indicator)
{
    return value_to_host(value, dst, type, length, indicator, -1);
}
