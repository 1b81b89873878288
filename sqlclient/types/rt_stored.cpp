/*
** Encoders and decoders of column stored forms, reached through two
** dispatch tables filled on their first use. Every encoder runs the same
** frame: NULL into a NOT NULL column is refused before anything is
** written, the thread's conversion error is cleared, the value is
** converted through the accessors (or rendered as text for the character
** columns) and written, and a written NULL form for a NOT NULL column is
** refused afterwards. An encoder writes at most the column's stored size;
** a decoder reads at most the bytes it is told are present.
*/
#include "sqlclient/types/rt_stored.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "locale/core/gl_nav.h"
#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/rt_varlen.h"
#include "sqlclient/core/rt_blobdesc.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value_as.h"
#include "sqlclient/types/rt_value_text.h"
#include "sqlclient/types/stored_form.h"

namespace {

constexpr int32_t k_e_notsupported = -1285;
constexpr int32_t k_e_notnull = -1225;
constexpr int32_t k_e_toolong = -1279;
constexpr int32_t k_e_smallfloat = -1222;
constexpr int32_t k_e_float = -1223;
constexpr int32_t k_e_precision = -1226;
constexpr int32_t k_e_collection = -9602;
constexpr int32_t k_lvarchar_default = 2048;
// Width of the scratch buffer enc_lvarchar renders non-character values into before it trims them
// to the column's limit.
constexpr int32_t k_text_width = 80;
// Passed as held by the unbounded entry: no size exceeds it, so NEED then refuses negative sizes
// only.
constexpr int32_t k_unbounded = INT32_MAX;

// Type codes carry flags such as NOT NULL above the low byte; comparisons and table indexes must
// use the low byte alone.
inline int32_t low(int32_t t) { return t & 0xff; }
inline bool is_null(const rt_value_t *v) { return v->indicator < 0; }
inline bool not_null_column(int32_t type) { return (type & SQL_FLAG_NOTNULL) != 0; }

bool is_char(int32_t t)
{
    return t == SQL_CHAR || t == SQL_NCHAR || t == SQL_VARCHAR || t == SQL_NVARCHAR;
}
bool is_set_like(int32_t t) { return t == SQL_SET || t == SQL_MULTISET || t == SQL_LIST || t == SQL_COLLECTION; }

/* Stored bytes of a packed DATETIME or INTERVAL under qualifier q. */
inline int32_t qual_stored_len(int32_t q) { return (((q >> 8) & 0xff) + (q & 1) + 3) / 2; }

// enc_lvarchar and value_stored_size both take the limit from here, so the size a caller allocates
// and the size written agree. A length of 0 or less gives 2048.
int32_t varlen_limit(int32_t n) { return n > 0 ? n : k_lvarchar_default; }

/* The bytes of a cut multibyte character at the end of the first k of
** the source's len bytes (0 when none was cut): in a multibyte locale, the
** copied part of a character that continues past byte k. */
int32_t cut_char_bytes(const char *src, int32_t len, int32_t k)
{
    // With k >= len the whole source was copied, so no character can have been cut.
    if (k <= 0 || k >= len || src == nullptr) return 0;
    GlLocale *ctx = rt_thread_locale_context();
    if (ctx == nullptr || rt_context_single_byte(ctx)) return 0;
    int32_t full = 0;
    // Asks for the character that holds the last copied byte: o is that byte's offset inside the
    // character, full the character's length in bytes.
    int32_t o = gl_full_charoffset(ctx, src, src + k - 1, &full);
    if (o < 0) return 0;
    // If a 3-byte character starts at byte k - 2, the last copied byte has o = 1 and full = 3, so
    // 2 bytes belong to a cut character. With o = 2 the character is whole and the result is 0.
    return o + 1 < full ? o + 1 : 0;
}

/* Length without trailing blanks. */
int32_t trimmed(const char *s, int32_t n)
{
    while (n > 0 && s[n - 1] == ' ') n--;
    // Text of blanks alone gives 0.
    return n;
}

/* End of the common frame: a written NULL form for a NOT NULL column with
** no conversion error is refused; otherwise the conversion error. */
int32_t finish(rt_thread_block_t *b, int32_t type, bool wrote_null)
{
    int32_t err = rt_get_conv_error_state(b);
    // A conversion error takes precedence over -1225, so the caller sees the cause and not its
    // effect.
    if (wrote_null && not_null_column(type) && err == 0) return k_e_notnull;
    return err;
}

// Records the code in the thread's state as well as returning it, so both ways of reading the
// error agree.
inline int32_t set_err(rt_thread_block_t *b, int32_t code)
{
    rt_set_conv_error_state(code, b);
    return code;
}

/* Steps 1 to 3 of the frame: -406, -1225, -608, or 0 with the block. */
int32_t begin(rt_value_t *v, int32_t type, rt_thread_block_t **b, bool blob_column)
{
    *b = rt_thread_state();
    if (*b == nullptr) return -406;
    // Tested before the encoder touches its output, so a refused NULL leaves the column's bytes as
    // they were.
    if (is_null(v) && not_null_column(type)) return k_e_notnull;
    int32_t s = low(v->type);
    bool blob_src = s == SQL_BYTE || s == SQL_TEXT;
    // BYTE and TEXT values go only to blob columns, and blob columns take only those. A NULL of
    // any type passes, since there is no content to convert.
    if (!is_null(v) && blob_src != blob_column && (blob_src || blob_column)) return VAL_E_BLOB;
    // finish reads this state back as the outcome, so an error left by an earlier conversion would
    // otherwise be reported for this one.
    rt_set_conv_error_state(0, *b);
    return 0;
}

/* ---- encoders ---- */

int32_t enc_char(rt_value_t *v, uint8_t *out, int32_t type, int32_t n)
{
    rt_thread_block_t *b;
    int32_t rc = begin(v, type, &b, false);
    if (rc != 0) return rc;
    // A column of no characters gets nothing written, not even the NULL mark, because its stored
    // size is 0. An empty character source still counts as NULL for a NOT NULL column.
    if (n <= 0) return finish(b, type, is_null(v) || (is_char(low(v->type)) && v->v.text.length <= 0));
    char *o = reinterpret_cast<char *>(out);
    char fill = (v->v.text.flags & RT_TEXT_FILL_ZERO) ? '\0' : ' ';
    if (is_null(v)) {
        // A zero first byte is the NULL form of CHAR; dec_char tests exactly this byte.
        o[0] = '\0';
        memset(o + 1, fill, (size_t)(n - 1));
        return finish(b, type, true);
    }
    int32_t s = low(v->type);
    if (!is_char(s)) {
        rc = value_to_text(v, o, n, 1);
        if (rc != 0) return set_err(b, rc);
        return finish(b, type, false);
    }
    const char *src = v->v.text.data;
    int32_t len = src != nullptr && v->v.text.length > 0 ? v->v.text.length : 0;
    // Only trailing blanks may be lost in this mode: 'ab   ' fits CHAR(2), while 'abc' gives
    // -1279. With the mode off the text is cut to n.
    if (rt_db_mode_on() && trimmed(src, len) > n) return set_err(b, k_e_toolong);
    int32_t k = len < n ? len : n;
    if (k > 0) memcpy(o, src, (size_t)k);
    memset(o + k, fill, (size_t)(n - k));
    // The tail of a cut character is blanked so that no partial character is stored. Two 3-byte
    // characters into CHAR(4) copy 4 bytes; the last is the first byte of the second character,
    // cut is 1, and that byte becomes a blank.
    int32_t cut = cut_char_bytes(src, len, k);
    if (cut > 0) memset(o + k - cut, ' ', (size_t)cut);
    // An empty source counts as NULL here, so a NOT NULL column gives -1225 even though the
    // padding has been written.
    return finish(b, type, len == 0);
}

int32_t enc_varchar(rt_value_t *v, uint8_t *out, int32_t type, int32_t n)
{
    rt_thread_block_t *b;
    int32_t rc = begin(v, type, &b, false);
    if (rc != 0) return rc;
    // Only the low byte of the declared length is the maximum size, so a stored length always fits
    // the single length byte.
    int32_t m = n & 0xff;
    char *o = reinterpret_cast<char *>(out + 1);
    // NULL is stored as length 1 followed by a zero byte, which tells it apart from the empty
    // string, stored as length 0.
    if (is_null(v)) {
        /* A column of no characters has room for the length byte only. */
        out[0] = 1;
        memset(o, 0, (size_t)m);
        return finish(b, type, true);
    }
    int32_t s = low(v->type);
    if (!is_char(s)) {
        // With no room for characters nothing is rendered; the value is stored as an empty string.
        if (m == 0) {
            out[0] = 0;
            return finish(b, type, false);
        }
        rc = value_to_text(v, o, m, 1);
        if (rc != 0) return set_err(b, rc);
        // Trailing blanks of the rendered text are not counted: '42   ' in a VARCHAR(5) is stored
        // with length 2.
        out[0] = (uint8_t)trimmed(o, m);
        return finish(b, type, false);
    }
    const char *src = v->v.text.data;
    // A null pointer with length 1 is a second way for a source to say NULL, mirroring the stored
    // form. A null pointer with any other length falls through and is stored as an empty string.
    if (src == nullptr && v->v.text.length == 1) {
        out[0] = 0;
        memset(o, 0, (size_t)m);
        return finish(b, type, true);
    }
    int32_t len = src != nullptr && v->v.text.length > 0 ? v->v.text.length : 0;
    // The full length is compared here, trailing blanks included, because a VARCHAR keeps them;
    // enc_char trims before the same test.
    if (rt_db_mode_on() && len > m) return set_err(b, k_e_toolong);
    int32_t k = len < m ? len : m;
    if (k > 0) memcpy(o, src, (size_t)k);
    // The unused part is zeroed, so all 1 + m bytes of the column are defined whatever the text's
    // length.
    memset(o + k, 0, (size_t)(m - k));
    int32_t cut = cut_char_bytes(src, len, k);
    if (cut > 0) memset(o + k - cut, ' ', (size_t)cut);
    // The blanks that replaced a cut character remain part of the stored length.
    out[0] = (uint8_t)k;
    return finish(b, type, false);
}

int32_t enc_lvarchar(rt_value_t *v, uint8_t *out, int32_t type, int32_t n)
{
    rt_thread_block_t *b;
    int32_t rc = begin(v, type, &b, false);
    if (rc != 0) return rc;
    int32_t s = low(v->type);
    bool char_src = is_char(s) || s == SQL_LVARCHAR;
    // A character source without data counts as NULL even when its indicator says otherwise. begin
    // cannot see that case, so finish is what refuses it for a NOT NULL column.
    if (is_null(v) || (char_src && v->v.text.data == nullptr)) {
        rt_pack_varlen(out, nullptr, 0, 1);
        return finish(b, type, true);
    }
    int32_t limit = varlen_limit(n);
    if (char_src) {
        const char *src = v->v.text.data;
        int32_t len = v->v.text.length > 0 ? v->v.text.length : 0;
        if (len > limit && rt_db_mode_on()) return set_err(b, k_e_toolong);
        /* An LVARCHAR source is cut too: the column holds no more. */
        int32_t k = len < limit ? len : limit;
        // A variable-length item can simply end earlier, so the cut character is dropped and not
        // blanked. With a limit of 4 and two 3-byte characters, k goes from 4 to 3.
        k -= cut_char_bytes(src, len, k);
        rt_pack_varlen(out, src, k, 0);
        return finish(b, type, false);
    }
    // Types outside this list are refused before value_to_text is called. The SQL_FLAG_XID flag
    // rules out the listed numbers but not BOOLEAN.
    bool renderable = ((s <= 18 || s == 42 || s == 51 || s == 52 || s == 53) && !(v->type & SQL_FLAG_XID)) ||
                      s == SQL_BOOLEAN;
    if (!renderable) return set_err(b, VAL_E_NOCONV);
    char text[k_text_width];
    rc = value_to_text(v, text, k_text_width, 1);
    if (rc != 0) return set_err(b, rc);
    // The text is rendered at the full 80 characters, so its trailing blanks must go before the
    // limit is applied; otherwise the padding would be stored as content.
    int32_t k = trimmed(text, k_text_width);
    if (k > limit) k = limit;
    rt_pack_varlen(out, text, k, 0);
    return finish(b, type, false);
}

int32_t enc_boolean(rt_value_t *v, uint8_t *out, int32_t type, int32_t n)
{
    (void)n;
    rt_thread_block_t *b;
    int32_t rc = begin(v, type, &b, false);
    if (rc != 0) return rc;
    int32_t s = low(v->type);
    bool char_src = is_char(s) || s == SQL_LVARCHAR;
    if (is_null(v) || (char_src && v->v.text.data == nullptr)) {
        rt_pack_varlen(out, nullptr, 0, 1);
        return finish(b, type, true);
    }
    uint8_t byte;
    if (s == SQL_BOOLEAN) {
        // The truth byte lies behind the text pointer; a BOOLEAN that is not NULL but has no byte
        // has nothing to store.
        if (v->v.text.data == nullptr) return set_err(b, VAL_E_NOCONV);
        byte = (uint8_t)v->v.text.data[0];
    } else if (char_src) {
        // Character sources are parsed into a truth byte; types other than these and BOOLEAN have
        // no conversion here.
        rc = value_as_boolean(v, &byte);
        if (rc != 0) return set_err(b, rc);
    } else {
        return set_err(b, VAL_E_NOCONV);
    }
    rt_pack_varlen(out, &byte, 1, 0);
    return finish(b, type, false);
}

int32_t enc_smallint(rt_value_t *v, uint8_t *out, int32_t type, int32_t n)
{
    (void)n;
    rt_thread_block_t *b;
    int32_t rc = begin(v, type, &b, false);
    if (rc != 0) return rc;
    int32_t x = value_as_smallint(v);
    // The high byte goes first: 258 is stored as 01 02.
    out[0] = (uint8_t)((uint32_t)x >> 8);
    out[1] = (uint8_t)x;
    // The smallest SMALLINT, -32768, is the NULL form. Storing it in a NOT NULL column gives
    // -1225, and dec_smallint reads it back as NULL.
    return finish(b, type, (int16_t)x == INT16_MIN);
}

int32_t enc_integer(rt_value_t *v, uint8_t *out, int32_t type, int32_t n)
{
    (void)n;
    rt_thread_block_t *b;
    int32_t rc = begin(v, type, &b, false);
    if (rc != 0) return rc;
    // DATE shares the four-byte form and this encoder with INTEGER and SERIAL; only the accessor
    // differs.
    int32_t x = low(type) == SQL_DATE ? value_as_date(v) : value_as_int(v);
    st_int4_be(x, out);
    // INT32_MIN is the NULL form that dec_int4 recognises, whichever accessor produced it.
    return finish(b, type, x == INT32_MIN);
}

int32_t enc_bigint(rt_value_t *v, uint8_t *out, int32_t type, int32_t n)
{
    (void)n;
    rt_thread_block_t *b;
    int32_t rc = begin(v, type, &b, false);
    if (rc != 0) return rc;
    int64_t x = value_as_bigint(v);
    st_long8_be(x, out);
    // INT64_MIN plays the same part for the eight-byte form.
    return finish(b, type, x == INT64_MIN);
}

int32_t enc_int8(rt_value_t *v, uint8_t *out, int32_t type, int32_t n)
{
    (void)n;
    rt_thread_block_t *b;
    int32_t rc = begin(v, type, &b, false);
    if (rc != 0) return rc;
    qrv_int8_t x;
    memset(&x, 0, sizeof x);
    value_as_int8(v, &x);
    // Leaves before int8_store, so a failed conversion does not write a half-filled number to the
    // column.
    if (rt_get_conv_error_state(b) != 0) return rt_get_conv_error_state(b);
    int8_store(&x, out);
    // A sign of 0 marks NULL in this type, so no value of the number range is given up for it.
    return finish(b, type, is_null(v) || x.sign == 0);
}

int32_t enc_smallfloat(rt_value_t *v, uint8_t *out, int32_t type, int32_t n)
{
    (void)n;
    rt_thread_block_t *b;
    int32_t rc = begin(v, type, &b, false);
    if (rc != 0) return rc;
    int16_t null_flag = 0;
    double x = value_as_double_null(v, &null_flag);
    // Limits x to what a 4-byte float can hold: 1e39 would become infinite and 1e-46 would become
    // 0, so both give -1222. Zero is exempt because it lies below the smallest magnitude, and an
    // earlier conversion error is kept, not replaced.
    if (rt_get_conv_error_state(b) == 0 && !null_flag && x != 0.0) {
        double a = fabs(x);
        if (!std::isfinite(x) || a > 3.4028234663852886e38 || a < 1.401298464324817e-45)
            return set_err(b, k_e_smallfloat);
    }
    st_float_or_null_ord(x, out, null_flag, rt_float_format_state(b));
    return finish(b, type, null_flag != 0);
}

int32_t enc_float(rt_value_t *v, uint8_t *out, int32_t type, int32_t n)
{
    (void)n;
    rt_thread_block_t *b;
    int32_t rc = begin(v, type, &b, false);
    if (rc != 0) return rc;
    int16_t null_flag = 0;
    double x = value_as_double_null(v, &null_flag);
    // Infinities and NaN have no stored form here and give -1223. The NULL flag is tested first,
    // since x carries no value when it is set.
    if (!null_flag && !std::isfinite(x)) return set_err(b, k_e_float);
    st_double_or_null_ord(x, out, null_flag, rt_float_format_state(b));
    return finish(b, type, null_flag != 0);
}

int32_t enc_decimal(rt_value_t *v, uint8_t *out, int32_t type, int32_t n)
{
    rt_thread_block_t *b;
    int32_t rc = begin(v, type, &b, false);
    if (rc != 0) return rc;
    dec_t d;
    memset(&d, 0, sizeof d);
    if (low(type) == SQL_MONEY)
        value_as_money(v, &d);
    else
        value_as_decimal(v, &d);
    if (rt_get_conv_error_state(b) != 0) return rt_get_conv_error_state(b);
    // The conversion itself can yield NULL, so the result's sign is tested as well as the
    // indicator.
    bool null_form = is_null(v) || d.sign == DEC_NULL_SIGN;
    if (null_form) {
        dec_set_null(&d);
    } else if (dec_fit_precision(&d, n) != 0) {
        return set_err(b, k_e_precision);
    }
    /* A value whose form would read as NULL is refused, never stored. */
    if (dec_store(&d, out, dec_stored_len(n)) != 0) return set_err(b, DEC_E_OVERFLOW);
    return finish(b, type, null_form);
}

int32_t enc_dtime(rt_value_t *v, uint8_t *out, int32_t type, int32_t n)
{
    rt_thread_block_t *b;
    int32_t rc = begin(v, type, &b, false);
    if (rc != 0) return rc;
    dtime_t d;
    memset(&d, 0, sizeof d);
    // Both accessors fill the same local record, and only its packed dt_value part is stored; the
    // qualifier n is known from the column.
    if (low(type) == SQL_INTERVAL)
        value_as_interval(v, reinterpret_cast<intrvl_t *>(&d), n);
    else
        value_as_datetime(v, &d, n);
    if (rt_get_conv_error_state(b) != 0) return rt_get_conv_error_state(b);
    bool null_form = is_null(v) || d.dt_value.sign == DEC_NULL_SIGN;
    if (null_form) dec_set_null(&d.dt_value);
    // The size comes from the qualifier: 0x0E0A gives (14 + 0 + 3) / 2 = 8 bytes, and 0x110D, with
    // its odd low bit, gives (17 + 1 + 3) / 2 = 10.
    if (dec_store(&d.dt_value, out, qual_stored_len(n)) != 0) return set_err(b, DEC_E_OVERFLOW);
    return finish(b, type, null_form);
}

int32_t enc_blob(rt_value_t *v, uint8_t *out, int32_t type, int32_t n)
{
    (void)n;
    rt_thread_block_t *b;
    int32_t rc = begin(v, type, &b, true);
    if (rc != 0) return rc;
    blob_desc_t desc;
    // A NULL may come from a value of another type whose storage holds no descriptor, so a NULL
    // descriptor of the column's type is encoded instead.
    if (is_null(v)) {
        rt_value_t null_value;
        value_init_null(&null_value, type);
        memcpy(&desc, null_value.v.bytes, sizeof desc);
    } else {
        memcpy(&desc, v->v.bytes, sizeof desc);
    }
    blob_desc_encode(&desc, out);
    // finish is not needed: begin has already refused NULL for a NOT NULL column, and this path
    // has no other way to a NULL form.
    return rt_get_conv_error_state(b);
}

int32_t enc_collection(rt_value_t *v, uint8_t *out, int32_t type, int32_t n)
{
    // Must precede begin, which looks at the indicator alone when it refuses NULL for a NOT NULL
    // column.
    if (low(v->type) == SQL_NULL) v->indicator = -1;
    rt_thread_block_t *b;
    int32_t rc = begin(v, type, &b, false);
    if (rc != 0) return rc;
    if (is_null(v)) value_init_null_collection(v, type);
    // Read after the NULL conversion, which changes the source's type. SET, MULTISET, LIST and
    // COLLECTION may be stored in one another's columns; any other type must match exactly.
    int32_t s = low(v->type), c = low(type);
    if (s != c && !(is_set_like(s) && is_set_like(c))) return set_err(b, k_e_collection);
    /* The descriptor lies in the value storage; the column's length, when
    ** it has one, bounds the image as it bounds any other value. */
    coll_desc_t d;
    memcpy(&d, v->v.bytes, sizeof d);
    /* Edits made through the change log are merged into the image first. */
    rc = is_null(v) ? 0 : coll_build_image(&d);
    if (rc == 0) rc = coll_compute_hash(&d);
    // The descriptor is written back before rc is tested, so the value keeps whatever the two
    // calls changed in it even when one of them failed.
    memcpy(v->v.bytes, &d, sizeof d);
    if (rc != 0) return set_err(b, rc);
    // A declared length bounds the image; without one INT32_MAX leaves it unbounded, and the
    // caller must have sized out by other means.
    rc = rt_row_header_build(&d, out, n > 0 ? n : INT32_MAX, rt_long_identifiers_state(b));
    if (rc != 0) return set_err(b, rc);
    return rt_get_conv_error_state(b);
}

int32_t enc_opaque(rt_value_t *v, uint8_t *out, int32_t type, int32_t n)
{
    rt_thread_block_t *b;
    int32_t rc = begin(v, type, &b, false);
    if (rc != 0) return rc;
    // Opaque contents are copied byte for byte, so the source must have the column's own type.
    if (low(v->type) != low(type)) return set_err(b, VAL_E_NOCONV);
    if (is_null(v)) {
        rt_pack_varlen(out, nullptr, 0, 1);
        return finish(b, type, true);
    }
    int32_t len = v->v.text.length > 0 ? v->v.text.length : 0;
    /* The column's length bounds what it holds. */
    if (n > 0 && len > n) return set_err(b, VAL_E_NOCONV);
    rt_pack_varlen(out, v->v.text.data, len, 0);
    return finish(b, type, false);
}

int32_t enc_not_supported(rt_value_t *, uint8_t *, int32_t, int32_t) { return k_e_notsupported; }

/* ---- decoders ---- */

/* Every decoder starts the record afresh: type the low byte, xid 0. */
inline void start(rt_value_t *v, int32_t type)
{
    // Everything is zeroed, so a decoder sets only the fields its type uses and nothing of the
    // value's earlier contents survives.
    memset(v, 0, sizeof *v);
    v->type = (int16_t)low(type);
}

// Reads the enclosing function's held and returns from that function. It stands before start, so a
// form cut short leaves the caller's value untouched; a negative size is refused too.
#define NEED(k)                                                                                    \
    do {                                                                                           \
        if ((k) < 0 || (k) > held) return RT_E_STORED_CUT;                                         \
    } while (0)

int32_t dec_char(const uint8_t *in, int32_t held, int32_t type, int32_t n, rt_value_t *v)
{
    if (n < 0) n = 0;
    NEED(n);
    start(v, type);
    // The text is not copied: the value points into the stored bytes, which must outlive it. The
    // cast only satisfies the field's type.
    v->v.text.data = reinterpret_cast<char *>(const_cast<uint8_t *>(in));
    v->v.text.length = n;
    // The test for n keeps an empty column from being read at its first byte; such a column is
    // never NULL.
    v->indicator = (n > 0 && in[0] == 0) ? -1 : 0;
    return 0;
}

int32_t dec_varchar(const uint8_t *in, int32_t held, int32_t type, int32_t n, rt_value_t *v)
{
    NEED(1);
    int32_t len = in[0];
    int32_t m = n & 0xff;
    // A length byte above the declared maximum is lowered to it: 9 under a maximum of 5 reads 5
    // characters. A maximum of 0 sets no bound, leaving only the check against held.
    if (m != 0 && len > m) len = m;
    NEED(1 + len);
    start(v, type);
    v->v.text.data = reinterpret_cast<char *>(const_cast<uint8_t *>(in + 1));
    v->v.text.length = len;
    // The NULL form written by enc_varchar: length 1 and a zero byte.
    v->indicator = (len == 1 && in[1] == 0) ? -1 : 0;
    return 0;
}

int32_t dec_smallint(const uint8_t *in, int32_t held, int32_t type, int32_t, rt_value_t *v)
{
    NEED(2);
    start(v, type);
    // The cast through int16_t extends the sign: FF FE reads as -2 and not as 65534.
    int32_t x = (int16_t)(uint16_t)((in[0] << 8) | in[1]);
    v->v.i32 = x;
    v->encoded_length = 0x0500;
    v->indicator = x == INT16_MIN ? -1 : 0;
    return 0;
}

int32_t dec_int4(const uint8_t *in, int32_t held, int32_t type, int32_t, rt_value_t *v)
{
    NEED(4);
    start(v, type);
    v->v.i32 = ld_int4_be(in);
    v->encoded_length = 0x0A00;
    v->indicator = v->v.i32 == INT32_MIN ? -1 : 0;
    return 0;
}

int32_t dec_int8(const uint8_t *in, int32_t held, int32_t type, int32_t, rt_value_t *v)
{
    NEED(INT8_STORED_LEN);
    start(v, type);
    qrv_int8_t x;
    int8_load(in, &x);
    memcpy(v->v.bytes, &x, sizeof x);
    v->encoded_length = 0x1300;
    v->indicator = x.sign == 0 ? -1 : 0;
    return 0;
}

int32_t dec_bigint(const uint8_t *in, int32_t held, int32_t type, int32_t, rt_value_t *v)
{
    NEED(8);
    start(v, type);
    ld_long8_be(&v->v.i64, in);
    v->encoded_length = 0x1300;
    v->indicator = v->v.i64 == INT64_MIN ? -1 : 0;
    return 0;
}

int32_t dec_float(const uint8_t *in, int32_t held, int32_t type, int32_t, rt_value_t *v)
{
    NEED(8);
    rt_thread_block_t *b = rt_thread_state();
    // The stored format of floating-point numbers is a setting of the thread, so this decoder
    // cannot work without client state. The test comes before start, leaving the value untouched.
    if (b == nullptr) return -406;
    start(v, type);
    int16_t null_flag = 0;
    v->v.f64 = ld_double_or_null_ord(in, &null_flag, rt_float_format_state(b));
    v->encoded_length = 0x10FF;
    v->indicator = null_flag ? -1 : 0;
    return 0;
}

int32_t dec_smallfloat(const uint8_t *in, int32_t held, int32_t type, int32_t, rt_value_t *v)
{
    NEED(4);
    rt_thread_block_t *b = rt_thread_state();
    if (b == nullptr) return -406;
    start(v, type);
    int16_t null_flag = 0;
    double x = ld_float_or_null_ord(in, &null_flag, rt_float_format_state(b));
    // A NULL leaves the storage with every bit set, which is a NaN, so it does not pass for an
    // ordinary number.
    if (null_flag)
        memset(&v->v.f32, 0xff, sizeof v->v.f32);
    else
        v->v.f32 = (float)x;
    v->encoded_length = 0x08FF;
    v->indicator = null_flag ? -1 : 0;
    return 0;
}

int32_t dec_packed(const uint8_t *in, int32_t held, int32_t type, int32_t n, rt_value_t *v)
{
    int32_t t = low(type);
    // n is a qualifier for DATETIME and INTERVAL but precision and scale for DECIMAL and MONEY, so
    // each kind has its own size rule.
    int32_t size = (t == SQL_DATETIME || t == SQL_INTERVAL) ? qual_stored_len(n) : dec_stored_len(n);
    NEED(size);
    start(v, type);
    dec_t d;
    memset(&d, 0, sizeof d);
    dec_load(in, size, &d);
    memcpy(v->v.bytes, &d, sizeof d);
    // Keeps the qualifier or precision with the value, since the packed bytes do not record it.
    v->encoded_length = (int16_t)n;
    v->indicator = d.sign == DEC_NULL_SIGN ? -1 : 0;
    return 0;
}

int32_t dec_blob(const uint8_t *in, int32_t held, int32_t type, int32_t, rt_value_t *v)
{
    NEED(BLOB_DESC_WIRE_SIZE);
    start(v, type);
    blob_desc_t desc;
    blob_desc_decode(&desc, in);
    memcpy(v->v.bytes, &desc, sizeof desc);
    v->indicator = (desc.f16b[3] & BLOB_FLAG_NULL) ? -1 : 0;
    return 0;
}

int32_t dec_collection(const uint8_t *in, int32_t held, int32_t type, int32_t, rt_value_t *v)
{
    rt_thread_block_t *b = rt_thread_state();
    if (b == nullptr) return -406;
    start(v, type);
    coll_desc_t d;
    memset(&d, 0, sizeof d);
    int32_t rc = coll_typeinfo_decode(in, held, &d, 1, rt_long_identifiers_state(b), 0, nullptr);
    if (rc != 0) return rc;
    memcpy(v->v.bytes, &d, sizeof d);
    v->indicator = (d.cl_flags & COLL_ISNULL) ? -1 : 0;
    return 0;
}

int32_t dec_varlen(const uint8_t *in, int32_t held, int32_t type, int32_t, rt_value_t *v)
{
    // Unpacks into a temporary and copies it over only on success, so a failed form leaves the
    // caller's value unchanged.
    rt_value_t tmp;
    start(&tmp, type);
    if (rt_unpack_varlen_bounded(in, held, &tmp) != 0) return RT_E_STORED_CUT;
    *v = tmp;
    return 0;
}

int32_t dec_not_supported(const uint8_t *, int32_t, int32_t, int32_t, rt_value_t *) { return k_e_notsupported; }

#undef NEED

/* ---- the tables ---- */

int32_t enc_filler(rt_value_t *v, uint8_t *out, int32_t type, int32_t n);
int32_t dec_filler(const uint8_t *in, int32_t held, int32_t type, int32_t n, rt_value_t *v);

// Replaces only slots that still hold the filler, so it must run after the real entries are set.
template <typename F, size_t N> void fill_slots(F (&table)[N], F filler, F none)
{
    for (auto &slot : table)
        if (slot == filler) slot = none;
}

int32_t enc_filler(rt_value_t *v, uint8_t *out, int32_t type, int32_t n)
{
    // Without client state the table is left alone, so a later call comes here again and can still
    // fill it.
    if (rt_thread_state() == nullptr) return -406;
    value_to_stored_fn *t = value_to_stored_table;
    t[0] = t[15] = enc_char;
    t[13] = t[16] = enc_varchar;
    t[43] = enc_lvarchar;
    t[45] = enc_boolean;
    t[1] = enc_smallint;
    t[2] = t[6] = t[7] = enc_integer;
    t[52] = t[53] = enc_bigint;
    t[17] = t[18] = enc_int8;
    t[4] = enc_smallfloat;
    t[3] = enc_float;
    t[5] = t[8] = enc_decimal;
    t[10] = t[14] = enc_dtime;
    t[11] = t[12] = enc_blob;
    t[19] = t[20] = t[21] = t[22] = t[23] = enc_collection;
    t[40] = t[41] = enc_opaque;
    fill_slots(value_to_stored_table, &enc_filler, &enc_not_supported);
    // Dispatches the first call again, now to the real function. It cannot return here, because
    // fill_slots has left no filler in the table.
    return value_to_stored_table[low(type)](v, out, type, n);
}

int32_t dec_filler(const uint8_t *in, int32_t held, int32_t type, int32_t n, rt_value_t *v)
{
    if (rt_thread_state() == nullptr) return -406;
    value_from_stored_fn *t = value_from_stored_table;
    t[0] = t[15] = dec_char;
    t[13] = t[16] = dec_varchar;
    t[1] = dec_smallint;
    t[2] = t[6] = t[7] = dec_int4;
    t[17] = t[18] = dec_int8;
    t[52] = t[53] = dec_bigint;
    t[3] = dec_float;
    t[4] = dec_smallfloat;
    t[5] = t[8] = t[10] = t[14] = dec_packed;
    t[11] = t[12] = dec_blob;
    /* COLLECTION images are read like SET, MULTISET and LIST. */
    t[19] = t[20] = t[21] = t[22] = t[23] = dec_collection;
    // Opaque types, LVARCHAR and BOOLEAN share one variable-length item format, so one decoder
    // serves them all.
    t[40] = t[41] = t[43] = t[45] = dec_varlen;
    fill_slots(value_from_stored_table, &dec_filler, &dec_not_supported);
    return value_from_stored_table[low(type)](in, held, type, n, v);
}

} // namespace

// Every slot starts as the filler, six groups of eight plus six, 54 in all; the first call through
// any of them fills the whole table.
value_to_stored_fn value_to_stored_table[RT_STORED_SLOTS] = {
#define F8 enc_filler, enc_filler, enc_filler, enc_filler, enc_filler, enc_filler, enc_filler, enc_filler
    F8, F8, F8, F8, F8, F8, enc_filler, enc_filler, enc_filler, enc_filler, enc_filler, enc_filler};
#undef F8
value_from_stored_fn value_from_stored_table[RT_STORED_SLOTS] = {
#define F8 dec_filler, dec_filler, dec_filler, dec_filler, dec_filler, dec_filler, dec_filler, dec_filler
    F8, F8, F8, F8, F8, F8, dec_filler, dec_filler, dec_filler, dec_filler, dec_filler, dec_filler};
#undef F8

int32_t value_to_stored(rt_value_t *value, void *out, int32_t type, int32_t length)
{
    if (rt_thread_state() == nullptr) return -406;
    int32_t slot = low(type);
    // The low byte can reach 255 while the table has 54 entries, so this test must come before the
    // lookup.
    if (slot >= RT_STORED_SLOTS) return k_e_notsupported;
    // The full type is passed on, because the encoders need its NOT NULL flag.
    return value_to_stored_table[slot](value, static_cast<uint8_t *>(out), type, length);
}

int32_t value_from_stored_bounded(const void *bytes, int32_t held, int32_t type, int32_t length,
                                  rt_value_t *value)
{
    int32_t slot = low(type);
    if (slot >= RT_STORED_SLOTS) return k_e_notsupported;
    if (bytes == nullptr || held < 0) return RT_E_STORED_CUT;
    // The decoders get the low byte alone: they report a NULL through the indicator and do not
    // enforce NOT NULL.
    return value_from_stored_table[slot](static_cast<const uint8_t *>(bytes), held, slot, length, value);
}

int32_t value_from_stored(const void *bytes, int32_t type, int32_t length, rt_value_t *value)
{
    return value_from_stored_bounded(bytes, k_unbounded, type, length, value);
}

// Has to agree with what the encoders write, since callers size the output buffer by it.
int32_t value_stored_size(int32_t type, int32_t n)
{
    switch (low(type)) {
    case SQL_CHAR: case SQL_NCHAR: return n > 0 ? n : 0;
    // One length byte plus the maximum in the low byte: n = 0x0514 gives 1 + 20 = 21.
    case SQL_VARCHAR: case SQL_NVARCHAR: return 1 + (n & 0xff);
    case SQL_SMALLINT: return 2;
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE: case SQL_SMALLFLOAT: return 4;
    case SQL_FLOAT: case SQL_BIGINT: case SQL_BIGSERIAL: return 8;
    case SQL_INT8: case SQL_SERIAL8: return INT8_STORED_LEN;
    case SQL_DECIMAL: case SQL_MONEY: return dec_stored_len(n);
    case SQL_DATETIME: case SQL_INTERVAL: return qual_stored_len(n);
    case SQL_BYTE: case SQL_TEXT: return BLOB_DESC_WIRE_SIZE;
    case SQL_BOOLEAN: return RT_VARLEN_HEADER + 1;
    case SQL_LVARCHAR: return RT_VARLEN_HEADER + varlen_limit(n);
    // An opaque type without a declared length has no upper bound to report, hence -1.
    case SQL_UDTVAR: case SQL_UDTFIXED: return n > 0 ? RT_VARLEN_HEADER + n : -1;
    default: return -1;
    }
}
