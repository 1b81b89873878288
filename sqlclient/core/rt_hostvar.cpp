/*
** Host-variable transfer between the statement layer's variable
** descriptors and typed values. The conversions themselves are the value
** types' (host_to_value, value_to_host, value_to_stored); this file picks
** the indicator, the blank rule, the by-reference path and the stored type
** and length of a column image, and reads the connection's flags (VARCHAR
** padding, refused truncation, long LVARCHAR values).
*/
#include "sqlclient/core/rt_hostvar.h"

#include <cstring>

#include "locale/core/gl_mbwc.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_hostref.h"
#include "sqlclient/types/rt_host.h"
#include "sqlclient/types/rt_stored.h"
#include "sqlclient/types/rt_types.h"

namespace {

constexpr int32_t k_e_toolong = -1279;
// Index into the connection's caps bytes and the mask to test there. rt_convert_any_ind uses the
// pair to decide on the length of an LVARCHAR source.
constexpr int32_t k_long_lvarchar_byte = 4;
constexpr uint8_t k_long_lvarchar_bit = 0x04;

// A missing block or SQL state counts as switched off, so callers need no null checks of their own
// before asking.
bool byref_on(const rt_thread_block_t *b)
{
    return b != nullptr && b->sql_state != nullptr && b->sql_state->byref_switch != 0;
}

/* The blank rule of value_to_host from the state's BLANK_STRINGS_NOT_NULL flag. */
int32_t blank_rule(const rt_thread_block_t *b)
{
    return b != nullptr && b->sql_state != nullptr && (b->sql_state->flags & RT_SF_BLANK_NOT_NULL) ? 1 : 0;
}

rt_connection_t *conn_of(const rt_sql_state_t *state) { return state != nullptr ? state->connection : nullptr; }

} // namespace

// With no length, no data or a source that cannot be converted, *out keeps what it held, so the
// caller must initialise it. Otherwise the typed indicator passes through a value and comes out as
// a 16-bit number.
void rt_indicator_read(int32_t type, const void *data, int32_t length, int16_t *out, rt_thread_block_t *block)
{
    if (length == 0 || data == nullptr) return;
    rt_value_t v;
    if (host_to_value(data, type, &v, length, nullptr) != 0) return;
    int16_t x = 0;
    value_to_host(&v, &x, HOST_SHORT, 2, nullptr, blank_rule(block));
    *out = x;
}

void rt_indicator_read_api(int32_t type, const void *data, int32_t length, int16_t *out)
{
    // Without client state for the thread the call does nothing and the caller's *out stands.
    rt_thread_block_t *b = rt_thread_state();
    if (b != nullptr) rt_indicator_read(type, data, length, out, b);
}

// Reads a variable into a typed value. A direct 16-bit indicator takes precedence over one
// described by ind_data. Either way the conversion gets the address of a local copy, and with
// neither it gets null, meaning that no indicator was supplied.
int32_t rt_hostvar_get_value(const rt_hostvar_t *hv, rt_value_t *value, rt_thread_block_t *block)
{
    int16_t ind = 0;
    const int16_t *pass = nullptr;
    if (hv->indicator != nullptr) {
        ind = *hv->indicator;
        pass = &ind;
    } else if (hv->ind_data != nullptr) {
        // With no length the indicator is a single signed byte, so 0xff reads as -1. With a
        // length, the typed reading replaces this first guess, which remains in force if that
        // reading fails.
        ind = (int8_t) * static_cast<const uint8_t *>(hv->ind_data);
        if (hv->ind_length != 0) rt_indicator_read(hv->ind_type, hv->ind_data, hv->ind_length, &ind, block);
        pass = &ind;
    }
    // The bits above the low byte are dropped before choosing a path. Types from RT_HOSTREF_FIRST
    // up are by-reference and are refused with -1 while the connection's switch is off.
    int32_t t = hv->type & 0xff;
    if (t < RT_HOSTREF_FIRST) return host_to_value(hv->data, t, value, hv->length, pass);
    if (!byref_on(block)) return -1;
    return hostref_to_value(hv->data, t, value, hv->length, pass);
}

int32_t rt_hostvar_get_value_api(const rt_hostvar_t *hv, rt_value_t *value)
{
    rt_thread_block_t *b = rt_thread_state();
    return b == nullptr ? -1 : rt_hostvar_get_value(hv, value, b);
}

// Unlike in rt_hostvar_get_value, a by-reference type with the switch off is not refused here but
// handed to value_to_host, whose answer is returned.
int32_t rt_value_to_hostvar(const rt_value_t *value, const rt_hostvar_t *hv, int16_t *indicator,
                            rt_thread_block_t *block)
{
    int32_t t = hv->type & 0xff;
    int32_t rc;
    if (byref_on(block) && t >= RT_HOSTREF_FIRST)
        rc = value_to_hostref(value, hv->data, t, hv->length, indicator);
    else
        rc = value_to_host(value, hv->data, t, hv->length, indicator, blank_rule(block));
    // Recorded on success too, so that a 0 replaces an error left by an earlier conversion.
    rt_set_conv_error_state(rc, block);
    return rc;
}

int32_t rt_value_to_hostvar_api(const rt_value_t *value, const rt_hostvar_t *hv, int16_t *indicator)
{
    rt_thread_block_t *b = rt_thread_state();
    return b == nullptr ? -1 : rt_value_to_hostvar(value, hv, indicator, b);
}

// Writes an indicator value into a variable of any host type. A zero length means there is nowhere
// to store it and counts as success. The 16-, 32- and 64-bit types are written directly, at their
// full width whatever length says, and the rest go through a typed value.
int32_t rt_indicator_store(int32_t value, int32_t type, void *addr, int32_t length)
{
    rt_thread_block_t *b = rt_thread_state();
    if (b == nullptr) return -1;
    if (length == 0) return 0;
    switch (type) {
    case SQL_SMALLINT:
    case HOST_SHORT: {
        /* A value the 16-bit variable cannot hold would read back as
        ** another value, perhaps a negative one that means NULL. */
        if (value < INT16_MIN || value > INT16_MAX) {
            rt_set_conv_error_state(RT_E_IND_RANGE, b);
            return RT_E_IND_RANGE;
        }
        int16_t x = (int16_t)value;
        // Copied by bytes because addr need not be aligned for its type.
        memcpy(addr, &x, sizeof x);
        return 0;
    }
    case SQL_INTEGER:
    case HOST_INT:
        memcpy(addr, &value, sizeof value);
        return 0;
    case HOST_LONG: {
        int64_t x = value;
        memcpy(addr, &x, sizeof x);
        return 0;
    }
    default:
        break;
    }
    rt_value_t v;
    memset(&v, 0, sizeof v);
    v.type = SQL_SMALLINT;
    v.encoded_length = 0x0500;
    v.v.i32 = value;
    // A number whose low 16 bits are those of -32768 is marked as null, so the conversion treats
    // it as a NULL and not as a figure.
    if ((int16_t)value == INT16_MIN) v.indicator = -1;
    int16_t ind = 0;
    int32_t rc;
    if (byref_on(b) && type >= RT_HOSTREF_FIRST)
        rc = value_to_hostref(&v, addr, type, length, &ind);
    else
        rc = value_to_host(&v, addr, type, length, &ind, blank_rule(b));
    rt_set_conv_error_state(rc, b);
    // The conversion can return 0 and still leave a positive indicator. That is turned into a
    // range error, so a caller does not take such a result for a complete one.
    if (rc == 0 && ind > 0) rc = RT_E_IND_RANGE;
    return rc;
}

int32_t rt_convert_any(const void *src, int32_t src_type, int32_t src_len, void *dst, int32_t dst_type,
                       int32_t dst_len, rt_thread_block_t *block)
{
    return rt_convert_any_ind(src, src_type, src_len, dst, dst_type, dst_len, nullptr, block);
}

// Converts in two steps, source to typed value and typed value to destination, so any pair of
// types works without a routine of its own. The outcome goes to the return value and, when not 0,
// to SQLCODE. The caller's indicator is 0 unless the whole conversion succeeds.
int32_t rt_convert_any_ind(const void *src, int32_t src_type, int32_t src_len, void *dst, int32_t dst_type,
                           int32_t dst_len, int16_t *indicator, rt_thread_block_t *block)
{
    if (indicator != nullptr) *indicator = 0;
    if (block == nullptr) block = rt_thread_state();
    if (block == nullptr) return -1;
    int16_t ind = 0;
    rt_value_t v;
    memset(&v, 0, sizeof v);
    int32_t rc = 0;
    /* A conversion error left by an earlier call must not be taken for
    ** this one's. */
    rt_set_conv_error_state(0, block);
    if (src_type == -1 || dst_type == -1 || dst == nullptr) {
        rc = RT_E_CONVERT_ANY;
    } else {
        int32_t r;
        if (src_type < RT_HOSTREF_FIRST) {
            rt_connection_t *conn = conn_of(block->sql_state);
            // On a connection with this capability bit, a positive length for this source type is
            // replaced by 0 before the conversion sees it. Other types and connections keep the
            // caller's length.
            if (src_type == HOST_LVARCHAR_PTR && conn != nullptr &&
                (conn->caps[k_long_lvarchar_byte] & k_long_lvarchar_bit) && src_len > 0)
                src_len = 0;
            r = host_to_value(src, src_type, &v, src_len, &ind);
        } else if (!byref_on(block)) {
            r = RT_E_CONVERT_ANY;
        } else {
            r = hostref_to_value(src, src_type, &v, src_len, &ind);
        }
        if (r != 0) {
            /* A source that could not be read fails the call, with the
            ** conversion's own error when it left one. */
            int32_t e = rt_get_conv_error_state(block);
            rc = e != 0 ? e : RT_E_CONVERT_ANY;
        } else if (dst_type < RT_HOSTREF_FIRST) {
            if (value_to_host(&v, dst, dst_type, dst_len, &ind, blank_rule(block)) != 0)
                rc = rt_get_conv_error_state(block);
        } else if (!byref_on(block)) {
            rc = RT_E_CONVERT_ANY;
        } else if (value_to_hostref(&v, dst, dst_type, dst_len, &ind) != 0) {
            rc = rt_get_conv_error_state(block);
        }
    }
    // Success leaves SQLCODE as it was, and the indicator is handed out just in that case.
    if (rc != 0) rt_set_sqlcode(rc, block);
    else if (indicator != nullptr) *indicator = ind;
    return rc;
}

// Returns the bytes a type takes in storage and puts its length word in *word. For an unlisted
// type it returns 0 without setting the word, so the caller's starting value survives unless the
// declared branch replaced it.
int32_t rt_type_storage_length(int32_t use_declared, int32_t declared_type, int32_t t, int32_t d, int32_t c,
                               int32_t q, int32_t *word)
{
    if (use_declared && declared_type == t) {
        *word = d;
        // The word has the precision in its high byte and the scale in its low byte, two digits to
        // a byte plus overhead. Precision 16 with scale 2 gives (16 + 0 + 3) / 2 = 9, and an odd
        // scale adds a digit: 16 with 255 gives (16 + 1 + 3) / 2 = 10.
        if (t == SQL_DECIMAL || t == SQL_MONEY) return (((d >> 8) & 0xff) + ((d & 0xff) & 1) + 3) / 2;
        // For these types the declared length is not the answer. They fall through to the switch,
        // which works from c or q and overwrites the word set above. Other types return the
        // declared length as it is.
        bool by_type = t == SQL_CHAR || t == SQL_DATETIME || (t >= SQL_VARCHAR && t <= SQL_NVARCHAR) ||
                       (t >= SQL_SET && t <= SQL_COLLECTION);
        if (!by_type) return d;
    }
    int32_t n;
    switch (t) {
    case SQL_CHAR:
    case SQL_NCHAR:
        *word = c;
        return c;
    case SQL_SMALLINT: n = 2; break;
    case SQL_INTEGER: case SQL_SMALLFLOAT: case SQL_SERIAL: case SQL_DATE: n = 4; break;
    case SQL_FLOAT: case SQL_BIGINT: case SQL_BIGSERIAL: n = 8; break;
    case SQL_DECIMAL:
    case SQL_MONEY:
        *word = (32 << 8) | 255;
        return 18;
    case SQL_DATETIME:
    case SQL_INTERVAL:
        *word = q;
        // Same packing, with the digit count in the qualifier's high byte: 14 digits and an even
        // low byte give (14 + 0 + 3) / 2 = 8.
        return (((q >> 8) & 0xff) + (q & 1) + 3) / 2;
    case SQL_BYTE: case SQL_TEXT: n = 56; break;
    case SQL_VARCHAR:
    case SQL_NVARCHAR:
        *word = c > 255 ? 255 : c;
        return *word + 1;
    case SQL_INT8: case SQL_SERIAL8: n = 10; break;
    case SQL_SET: case SQL_MULTISET: case SQL_LIST: case SQL_ROW: case SQL_COLLECTION:
    case SQL_UDTVAR: case SQL_UDTFIXED: case SQL_LVARCHAR: case SQL_BOOLEAN:
        *word = 0;
        return 0;
    default:
        return 0;
    }
    *word = n;
    return n;
}

// Decides whether the value is stored as the column's type or as its own, and with which length
// word, then lets value_to_stored write the image. It may set a fill flag in *value, so the
// caller's value is not left unchanged.
int32_t rt_value_to_column_image(rt_value_t *value, void *dst, int32_t column_type, int32_t a, int32_t length_rule,
                                 int32_t declared_type, int32_t declared_length, int32_t char_length,
                                 rt_sql_state_t *state)
{
    int32_t c = column_type & 0xff, s = value->type & 0xff;
    rt_connection_t *conn = conn_of(state);
    bool pads = conn != nullptr && conn->varchar_pad != 0;
    auto opaque = [](int32_t t) { return t == 40 || t == 41 || t == 43 || t == 45; };
    int32_t chosen = c;
    bool compute = false, padding = false;
    // A value goes directly into the column when the types agree or the column takes the value's
    // type as it is. Otherwise it is stored under its own type with a recomputed length: column 40
    // with value 43 is stored as 43, while column 43 with value 0 stays 43.
    if (opaque(c) || opaque(s) || (c >= SQL_SET && c <= SQL_COLLECTION)) {
        bool direct;
        if (c == 19 || c == 20 || c == 21 || c == 22 || c == 40 || c == 41 || c == 45)
            direct = c == s;
        else if (c == 43)
            direct = s <= 18 || s == 42 || s == 51 || s == 52 || s == 53;
        else
            direct = !(s == 40 || s == 41 || s == 45);
        if (!direct) {
            chosen = s;
            compute = true;
        }
    } else if ((c == SQL_VARCHAR || c == SQL_NVARCHAR) && pads) {
        // A padded VARCHAR column keeps its type but takes the length of the actual text.
        compute = padding = true;
    }
    if (compute) {
        int32_t clen;
        if (padding || ((s == SQL_VARCHAR || s == SQL_NVARCHAR) && pads)) {
            // A null has no usable text length, so 1 stands in for it.
            clen = value->indicator < 0 ? 1 : value->v.text.length;
            value->v.text.flags |= RT_TEXT_FILL_ZERO;
        } else if (s == SQL_CHAR || s == SQL_VARCHAR || s == SQL_NCHAR || s == SQL_NVARCHAR) {
            clen = char_length;
            value->v.text.flags |= RT_TEXT_FILL_ZERO;
        } else {
            clen = value->v.text.length;
        }
        // Starts from the caller's word so that a type rt_type_storage_length does not know leaves
        // it in force.
        int32_t word = a;
        rt_type_storage_length(length_rule, declared_type, s, declared_length, clen, value->encoded_length, &word);
        a = word;
    }
    // The column's not-null bit is carried over even when the value's own type was chosen in place
    // of the column's.
    int32_t rc = value_to_stored(value, dst, (column_type & SQL_FLAG_NOTNULL) | chosen, a);
    if (rc != 0) rt_set_conv_error(rc);
    return rc;
}

// Finds how many of n bytes may be kept in a space of m without splitting a character. Text that
// already fits is kept whole, before any connection flag or locale is consulted.
int32_t rt_mb_truncate_length(const char *text, int32_t n, int32_t m, int32_t *out, rt_sql_state_t *state)
{
    if (n <= m) {
        *out = n;
        return 0;
    }
    rt_connection_t *conn = conn_of(state);
    // This connection refuses truncation: the error is raised as SQLCODE and returned, and *out is
    // not set. Reaching this point implies a non-null state, since the connection was read from
    // it.
    if (conn != nullptr && conn->sqlwarn2 != 0) {
        rt_thread_block_t *b = state->back != nullptr ? state->back : rt_thread_state();
        rt_set_sqlcode(k_e_toolong, b);
        rt_sqlca_t *ca = b != nullptr ? rt_sqlca_of(b) : nullptr;
        return ca != nullptr ? ca->sqlcode : k_e_toolong;
    }
    rt_locale_state_t *ls = rt_thread_locale_state();
    GlLocale *db = ls != nullptr ? ls->db_context : nullptr;
    // Without a multi-byte database locale a byte is a character, so cutting at m is exact.
    if (db == nullptr || rt_context_single_byte(db)) {
        *out = m;
        return 0;
    }
    /* Whole characters from the start while they fit; an invalid sequence
    ** ends the prefix there. For valid text this is the same as stepping
    ** back from the end until the prefix fits. */
    int32_t kept = 0;
    // With m = 4 and two 3-byte characters, the first brings kept to 3 and the second would reach
    // 6, so 3 is the answer. A zero byte counts as one character without asking the library, and
    // the lookahead is limited to what is left of the text.
    while (kept < m) {
        int32_t room = n - kept < 4 ? n - kept : 4;
        int32_t len = text[kept] == '\0' ? 1 : gl_full_mblen(db, text + kept, room);
        if (len <= 0 || kept + len > m) break;
        kept += len;
    }
    *out = kept;
    return 0;
}

// Gives a null variable a new length and reports the old one so that the caller can restore it. A
// variable that is not null yields -1 with nothing changed.
int32_t rt_null_hostvar_relength(void *unused, int32_t *old_length, int16_t *old_qualifier, int32_t new_value,
                                 int32_t type, rt_hostvar_t *hv)
{
    (void)unused;
    bool null_value = hv->indicator != nullptr && *hv->indicator < 0;
    // The data is examined for the type's null pattern just when the indicator has not already
    // settled the question.
    if (!null_value) null_value = hv->data != nullptr && is_null_value(type, hv->data) != 0;
    if (!null_value) return -1;
    *old_length = hv->length;
    hv->length = new_value;
    // Datetime and interval data begin with a 16-bit qualifier, which must change together with
    // the length. The old one is reported if asked for; for other types *old_qualifier stays
    // untouched.
    if ((type == SQL_DATETIME || type == SQL_INTERVAL) && hv->data != nullptr) {
        int16_t q;
        memcpy(&q, hv->data, sizeof q);
        if (old_qualifier != nullptr) *old_qualifier = q;
        q = (int16_t)new_value;
        memcpy(hv->data, &q, sizeof q);
    }
    return 0;
}
